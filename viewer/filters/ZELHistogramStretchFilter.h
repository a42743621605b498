#pragma once
// Automatic levels: the brightness histogram of the picture, 1 % of the
// pixels cut at each end, and the range between stretched to 0..255 with one
// table applied to blue, green and red alike (alpha becomes 255).
//
// Brightness is I = (61 R + 174 G + 21 B) >> 8. With N pixels,
// low = round(N / 100) (halves to even) and high = N - low; lo is the
// darkest level whose cumulated count reaches low, hi the brightest whose
// cumulated count stays within high; level i maps to
// round((i - lo) / (hi - lo) * 255) clamped to 0..255. A picture without
// such a range (hi <= lo, or no level within high) keeps its colours.
//
// The same unit holds the histogram, cumulation and table helpers, and the
// L*a*b* conversions the temperature filter uses.
//
// Thread contract: the helpers are pure; a filter object belongs to one
// channel (one thread at a time).

#include <array>
#include <cstdint>

#include "TBitmap32.h"
#include "ZELBitmapFilter.h"

// Four counters per level, one per byte position in memory order (blue,
// green, red, alpha).
using TZELHistogram = std::array<std::array<uint64_t, 4>, 256>;
// Four bytes per level, one per byte position.
using TZELLookupTable = std::array<std::array<uint8_t, 4>, 256>;

// Counts every byte of every pixel: hist[value of byte j][j] += 1.
void ZELHistogram(const TBitmap32 &bitmap, TZELHistogram &hist);
// Running sums: entry i becomes the sum of entries 0..i, per position.
void ZELCumulate(TZELHistogram &hist);
// dst takes src's size; blue, green and red go through columns 0..2, alpha
// through column 3 when alphaFromTable, else 255. dst may be src.
void ZELApplyTable(TBitmap32 &dst, const TBitmap32 &src, const TZELLookupTable &table, bool alphaFromTable);
// The brightness of a pixel as the grey conversion computes it.
inline uint8_t ZELIntensity(TColor32 c) {
  return uint8_t((61 * ((c >> 16) & 0xFF) + 174 * ((c >> 8) & 0xFF) + 21 * (c & 0xFF)) >> 8);
}
// The brightness counts of a picture (the grey copy's blue column), in one
// pass without the copy.
void ZELIntensityHistogram(const TBitmap32 &bitmap, std::array<uint64_t, 256> &counts);
// The stretch table for N pixels and the cumulated brightness counts;
// identity when there is no range to stretch.
TZELLookupTable ZELStretchTable(uint64_t N, const std::array<uint64_t, 256> &cumulated);
// round(N / 100) with halves going to the even neighbour.
uint64_t ZELOnePercent(uint64_t N);

// CIE L*a*b* of a colour (red in bits 16..23) and back, in single precision
// over the bytes as they are (no gamma expansion), D65 white.
struct TZELLab {
  float L = 0, a = 0, b = 0;
};
struct TZELXYZ {
  float X = 0, Y = 0, Z = 0;
};
// The two halves of each conversion. RGBToXYZ gives X, Y, Z relative to the
// white (white is 1, 1, 1); LabToXYZ gives them times 255 as the inverse
// matrix takes them.
TZELXYZ RGBToXYZ(TColor32 color);
TZELLab XYZToLab(TZELXYZ xyz);
TZELXYZ LabToXYZ(TZELLab lab);
TColor32 XYZToRGB(TZELXYZ xyz255);
TZELLab RGBToLab(TColor32 color);
TColor32 LabToRGB(float L, float a, float b);

class TZELHistogramStretchFilter : public TZELBitmapFilter {
 public:
  TZELHistogramStretchFilter() : TZELBitmapFilter(false) {}
  std::unique_ptr<TZELBitmapFilter> Clone() const override;
  void Apply() override;
  QString ClassName() const override { return QStringLiteral("TZELHistogramStretchFilter"); }
};
