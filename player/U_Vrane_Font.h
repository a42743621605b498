#pragma once
// The font record the render state carries down the tree.

#include "U_Vrane_Types.h"

#include <QString>

enum TVrane_Alignment { AlignmentNear = 0, AlignmentCenter = 1, AlignmentFar = 2 };

struct TVrane_Font {
  QString Family;
  int32_t Size = 0;
  int32_t FontStyle = 0;  // stored and compared, not used in drawing
  TColor4b Color;
  float OutlineSize = 0.0f;  // 0 or less: no outline
  TColor4b OutLineColor;
};
