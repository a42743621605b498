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

// True when the two fonts draw differently: family (exact case), size,
// style number, the r, g, b, a of both colours, or the outline size.
inline bool FontDiffer(const TVrane_Font &a, const TVrane_Font &b) {
  return a.Family != b.Family || a.Size != b.Size || a.FontStyle != b.FontStyle || !(a.Color == b.Color) ||
         !(a.OutLineColor == b.OutLineColor) || a.OutlineSize != b.OutlineSize;
}
