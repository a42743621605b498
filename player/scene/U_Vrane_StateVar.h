#pragma once
// The render state that every render operation passes down the scene tree,
// and the level record of the levelled pre-render. The state is passed by
// value, so a change a node makes reaches only its own subtree; operations
// that must report back to their caller take it by reference.

#include "U_Vrane_Font.h"
#include "U_Vrane_Types.h"
#include "VraneDevice.h"

#include <cstdint>
#include <functional>

class TVrane_AudioBuffer;  // the panel's sound double buffer

// Pressed modifier keys and mouse buttons of an input event.
enum TVraneShiftFlag : uint32_t {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32,
  ssDouble = 64,
};
using TVraneShiftState = uint32_t;

struct TVrane_StateVar {
  TVraneDevice *Device = nullptr;  // null: no device, nothing is drawn or cleared
  TVraneViewport ViewPort;
  float Alpha = 1.0f;  // opacity inherited from the parents, 0..1
  double Time = 0.0;   // play position in seconds
  TVrane_AudioBuffer *Buffer = nullptr;
  bool Synchronize = false;
  TVrane_Font Font;
  float OffsetX = 0.0f;
  float OffsetY = 0.0f;
  int32_t Animated = 0;
  int32_t MouseX = 0;
  int32_t MouseY = 0;
  bool Refresh = false;
  int32_t LightOn = 0;
  float AspectRatio = 0.0f;  // width / height of the output
  int32_t PrerenderLevel = 0;
};

using TVraneStateLevelEvent = std::function<void(float level)>;

struct TVrane_LevelVar {
  TVraneStateLevelEvent OnLevel;
  float Level = 0.0f;       // progress reached, 0..1
  float LevelScale = 1.0f;  // share of the whole the receiving node stands for
  int64_t MemoryLimit = 0;  // bytes the receiving subtree may use
};

// How far a post-render releases what a pre-render prepared.
enum VRANE_POSTRENDER_LEVEL { PRL_LOW, PRL_HIGH };
