#pragma once
// Bitmap comparisons shared by the suite's tests.

#include <algorithm>

#include "TBitmap32.h"

// Same size and the same pixels, alpha included (row padding is not looked at).
inline bool SamePixels(const TBitmap32 &a, const TBitmap32 &b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (!std::equal(a.ScanLine(y), a.ScanLine(y) + a.Width(), b.ScanLine(y))) return false;
  return true;
}
