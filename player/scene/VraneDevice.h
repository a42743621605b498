#pragma once
// The render device as the scene nodes see it. The panel that renders owns
// the real device (OpenGL behind it) and hands a pointer to it down the tree
// in the render state; a state without a device means "do not touch the
// screen" (pre-renders made without a window, tests).
//
// Thread contract: a device draws on the thread that owns its context (the
// GUI thread); textures and vertex buffers may also be made, filled and
// released on a thread whose own context shares with it (a pre-render
// thread). The nodes call it only from the render operations the panel
// drives.

#include <cstdint>

#include "U_Vrane_Types.h"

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

// --- The GL form's further state, set by the panels and the drawing nodes.
// The defaults do nothing, so a recording device overrides only what it
// watches.

// The 24-byte vertex of every shape: position, 0xAARRGGBB colour, one
// texture pair.
struct TVraneVertex {
  float x, y, z;
  uint32_t color;
  float u, v;
};
static_assert(sizeof(TVraneVertex) == 24);

enum class TVraneTransform { View, Projection, Texture0 };
// Where stage 0 takes colour or alpha from; Disable keeps the diffuse value.
enum class TVraneStageOp { Diffuse, Texture, Modulate, Disable };
enum class TVraneFilter { None, Point, Linear, Anisotropic };

struct TVraneCaps {
  int MaxTextureSize = 0;
  bool Anisotropic = false;
  float MaxAnisotropy = 1.0f;
  int DepthBits = 0, StencilBits = 0;
};

using TVraneTextureId = uint32_t;  // 0: none
using TVraneBufferId = uint32_t;   // 0: none

class TVraneDevice {
 public:
  virtual ~TVraneDevice() = default;

  // Clears the parts named by flags (VRANE_CLEAR_*) of the current render
  // target inside the viewport: colour as 0xAARRGGBB, depth z, stencil value.
  virtual void Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil) = 0;

  // The GL form's further operations. The defaults do nothing (a device of
  // a test overrides what it watches).
  virtual TVraneCaps GetCaps() const { return {}; }
  virtual void SetViewport(const TVraneViewport &) {}
  virtual void SetZEnable(bool) {}
  // Matrices are row-major for row vectors (p × M).
  virtual void SetTransform(TVraneTransform, const TMatrixf &) {}
  virtual TMatrixf GetTransform(TVraneTransform) const { return MatrixfIdentity(); }
  // Makes the transform M × current.
  virtual void MultiplyTransform(TVraneTransform, const TMatrixf &) {}
  virtual void SetStage0(TVraneStageOp /*color*/, TVraneStageOp /*alpha*/) {}
  virtual void SetTexture(TVraneTextureId) {}
  virtual void SetFilters(TVraneFilter /*min*/, TVraneFilter /*mag*/, TVraneFilter /*mip*/) {}
  // 32-bit BGRA rows of `stride` bytes; levels other than 1 ask for mip-maps.
  virtual TVraneTextureId CreateTexture(int, int, const void *, int, int) { return 0; }
  virtual void UpdateTexture(TVraneTextureId, const void *, int) {}
  virtual void ReleaseTexture(TVraneTextureId) {}
  virtual TVraneBufferId CreateVertexBuffer(const TVraneVertex (&)[4]) { return 0; }
  virtual void UpdateVertexBuffer(TVraneBufferId, const TVraneVertex (&)[4]) {}
  virtual void ReleaseVertexBuffer(TVraneBufferId) {}
  // Draws the buffer's four vertices as a triangle fan.
  virtual void DrawFan(TVraneBufferId) {}
};
