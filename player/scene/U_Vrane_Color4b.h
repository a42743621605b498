#pragma once
// Two helpers of the scene's colour type.

#include "U_Vrane_Types.h"

inline TColor4b MakeColor4b(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return TColor4b(r, g, b, a);
}
// True when r, g, b or a differ; the spare Color slot is not compared.
inline bool Color4bDiffer(const TColor4b &c1, const TColor4b &c2) {
  return !(c1 == c2);
}
