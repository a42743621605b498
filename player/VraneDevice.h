#pragma once
// The render device as the scene nodes see it. The panel that renders owns
// the real device (OpenGL behind it) and hands a pointer to it down the tree
// in the render state; a state without a device means "do not touch the
// screen" (pre-renders made without a window, tests).
//
// Thread contract: a device is used by the thread that owns its context; the
// nodes call it only from the render operations the panel drives.

#include <cstdint>

// Area of the render target being drawn, in pixels, with the depth range.
struct TVraneViewport {
  uint32_t X = 0;
  uint32_t Y = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  float MinZ = 0.0f;
  float MaxZ = 1.0f;
};

// What a Clear touches.
enum TVraneClearFlags : uint32_t {
  VRANE_CLEAR_TARGET = 1,
  VRANE_CLEAR_ZBUFFER = 2,
  VRANE_CLEAR_STENCIL = 4,
};

class TVraneDevice {
 public:
  virtual ~TVraneDevice() = default;

  // Clears the parts named by flags (VRANE_CLEAR_*) of the current render
  // target inside the viewport: colour as 0xAARRGGBB, depth z, stencil value.
  virtual void Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil) = 0;
};
