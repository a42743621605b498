/*
 * Counts brightness levels, finds the range to stretch and rewrites the pixels through a 256-level
 * table. The filter's Apply chains the steps: intensity counts, running sums in the same array,
 * ZELStretchTable on those sums, then ZELApplyTable with the bitmap as both source and target. The
 * colour conversions stand apart: RGB goes through white-relative XYZ to Lab, but the way back
 * carries XYZ times 255, so XYZToRGB cannot take what RGBToXYZ returns.
 */
#include "ZELHistogramStretchFilter.h"

#include <algorithm>
#include <cmath>

void ZELHistogram(const TBitmap32 &bitmap, TZELHistogram &hist) {
  for (auto &level : hist) level.fill(0);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const TColor32 *row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      const TColor32 c = row[x];
      ++hist[c & 0xFF][0];
      ++hist[(c >> 8) & 0xFF][1];
      ++hist[(c >> 16) & 0xFF][2];
      ++hist[c >> 24][3];
    }
  }
}

void ZELCumulate(TZELHistogram &hist) {
  // Going upward, each row adds the row before it, which is already a sum: counts 2, 3, 1 become
  // 2, 5, 6.
  for (size_t i = 1; i < hist.size(); ++i)
    for (size_t j = 0; j < 4; ++j) hist[i][j] += hist[i - 1][j];
}

void ZELApplyTable(TBitmap32 &dst, const TBitmap32 &src, const TZELLookupTable &table, bool alphaFromTable) {
  if (&dst != &src) dst.SetSize(src.Width(), src.Height());
  // Columns as plain arrays, so each lookup is one load.
  std::array<uint8_t, 256> col[4];
  for (size_t i = 0; i < 256; ++i)
    for (size_t j = 0; j < 4; ++j) col[j][i] = table[i][j];
  for (int y = 0; y < src.Height(); ++y) {
    // In place, both rows are the same memory. That works because out[x] depends on in[x] alone,
    // which is read before it is overwritten.
    const TColor32 *in = src.ScanLine(y);
    TColor32 *out = dst.ScanLine(y);
    const int w = src.Width();
    if (alphaFromTable) {
      for (int x = 0; x < w; ++x) {
        const TColor32 c = in[x];
        out[x] = TColor32(col[0][c & 0xFF]) | TColor32(col[1][(c >> 8) & 0xFF]) << 8 |
                 TColor32(col[2][(c >> 16) & 0xFF]) << 16 | TColor32(col[3][c >> 24]) << 24;
      }
    } else {
      for (int x = 0; x < w; ++x) {
        const TColor32 c = in[x];
        out[x] = TColor32(col[0][c & 0xFF]) | TColor32(col[1][(c >> 8) & 0xFF]) << 8 |
                 TColor32(col[2][(c >> 16) & 0xFF]) << 16 | 0xFF000000u;
      }
    }
  }
}

void ZELIntensityHistogram(const TBitmap32 &bitmap, std::array<uint64_t, 256> &counts) {
  counts.fill(0);
  // Four 32-bit sub-counts so that runs of one level do not wait on the
  // same counter; folded into the 64-bit counts before any can overflow.
  std::array<std::array<uint32_t, 256>, 4> sub{};
  uint64_t sinceFold = 0;
  const auto fold = [&] {
    for (auto &s : sub) {
      for (size_t i = 0; i < 256; ++i) counts[i] += s[i];
      s.fill(0);
    }
    sinceFold = 0;
  };
  const int w = bitmap.Width();
  for (int y = 0; y < bitmap.Height(); ++y) {
    // sinceFold bounds each sub-counter even if all pixels fell on one level, so folding before a
    // row could push it past 32 bits keeps the counters from wrapping.
    if (sinceFold + uint64_t(w) > 0xFFFFFFFFull) fold();
    const TColor32 *row = bitmap.ScanLine(y);
    int x = 0;
    for (; x + 4 <= w; x += 4) {
      ++sub[0][ZELIntensity(row[x])];
      ++sub[1][ZELIntensity(row[x + 1])];
      ++sub[2][ZELIntensity(row[x + 2])];
      ++sub[3][ZELIntensity(row[x + 3])];
    }
    for (; x < w; ++x) ++sub[0][ZELIntensity(row[x])];
    sinceFold += uint64_t(w);
  }
  // The loop folds only when an overflow is near, so for ordinary pictures the whole count is
  // still in sub here.
  fold();
}

uint64_t ZELOnePercent(uint64_t N) {
  uint64_t q = N / 100;
  // 150 gives q = 1 and r = 50, and the odd q goes up to 2; 250 gives q = 2, which is even and
  // stays.
  const uint64_t r = N % 100;
  if (r > 50 || (r == 50 && (q & 1))) ++q;
  return q;
}

TZELLookupTable ZELStretchTable(uint64_t N, const std::array<uint64_t, 256> &cum) {
  TZELLookupTable table;
  for (size_t i = 0; i < 256; ++i) table[i].fill(uint8_t(i));
  const uint64_t low = ZELOnePercent(N);
  const uint64_t high = N - low;
  // Up to 50 pixels low is 0, so lo stays 0, hi stays 255 and the formula below yields the
  // identity by itself.
  int lo = 0;
  while (lo < 255 && cum[size_t(lo)] < low) ++lo;
  int hi = 255;
  while (hi >= 0 && cum[size_t(hi)] > high) --hi;
  // No level within high (most pixels black), or a flat picture: nothing to
  // stretch, the colours stay.
  if (hi < 0 || hi <= lo) return table;
  const double span = double(hi - lo);
  // Levels outside lo..hi leave the byte range, so the clamp must come before the cast: with lo =
  // 41 and hi = 198, level 30 gives -18 and becomes 0.
  for (int i = 0; i < 256; ++i) {
    const double t = std::nearbyint(double(i - lo) / span * 255.0);
    table[size_t(i)].fill(uint8_t(std::clamp(t, 0.0, 255.0)));
  }
  return table;
}

std::unique_ptr<TZELBitmapFilter> TZELHistogramStretchFilter::Clone() const {
  auto f = std::make_unique<TZELHistogramStretchFilter>();
  f->SetEnabled(Enabled());
  return f;
}

void TZELHistogramStretchFilter::Apply() {
  if (!Enabled() || !FBitmap || FBitmap->Empty()) return;
  // The grey copy's blue column is the brightness; counting it directly
  // gives the same numbers without the copy.
  std::array<uint64_t, 256> cum;
  ZELIntensityHistogram(*FBitmap, cum);
  for (size_t i = 1; i < 256; ++i) cum[i] += cum[i - 1];
  const uint64_t N = uint64_t(FBitmap->Width()) * uint64_t(FBitmap->Height());
  ZELApplyTable(*FBitmap, *FBitmap, ZELStretchTable(N, cum), false);
}

// ---------------------------------------------------------------- L*a*b*

namespace {

constexpr float kXn255 = 242.36629f;  // 255 times the D65 white's X
constexpr float kZn255 = 277.63226f;  // and Z

// Both branches give about 0.2069 at 0.008856, so the curve has no jump there. LabToXYZ splits at
// 0.207, the same point seen from the other side.
float LabF(float t) {
  return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f;
}

// A Lab colour moved by a tint can lie outside RGB, giving values below 0 or above 255; the clamp
// keeps them from wrapping in the cast.
uint8_t RoundByte(float v) {
  return uint8_t(std::clamp(std::nearbyint(v), 0.0f, 255.0f));
}

}  // namespace

TZELXYZ RGBToXYZ(TColor32 color) {
  const float R = float((color >> 16) & 0xFF), G = float((color >> 8) & 0xFF), B = float(color & 0xFF);
  TZELXYZ r;
  r.X = (0.412453f * R + 0.357580f * G + 0.180423f * B) / kXn255;
  r.Y = (0.212671f * R + 0.715160f * G + 0.072169f * B) / 255.0f;
  r.Z = (0.019334f * R + 0.119193f * G + 0.950227f * B) / kZn255;
  return r;
}

TZELLab XYZToLab(TZELXYZ xyz) {
  TZELLab lab;
  const float fy = LabF(xyz.Y);
  lab.L = xyz.Y > 0.008856f ? 116.0f * std::cbrt(xyz.Y) - 16.0f : 903.3f * xyz.Y;
  lab.a = 500.0f * (LabF(xyz.X) - fy);
  lab.b = 200.0f * (fy - LabF(xyz.Z));
  return lab;
}

TZELXYZ LabToXYZ(TZELLab lab) {
  TZELXYZ r;
  const float fy = (lab.L + 16.0f) / 116.0f;
  // At L = 8 both branches give about 0.008856 * 255, which matches the split in XYZToLab.
  r.Y = lab.L > 8.0f ? fy * fy * fy * 255.0f : lab.L * 255.0f / 903.3f;
  const float fx = fy + lab.a / 500.0f;
  r.X = fx > 0.207f ? fx * fx * fx * kXn255 : (116.0f * fx - 16.0f) / 903.3f * kXn255;
  const float fz = fy - lab.b / 200.0f;
  r.Z = fz > 0.207f ? fz * fz * fz * kZn255 : (116.0f * fz - 16.0f) / 903.3f * kZn255;
  return r;
}

TColor32 XYZToRGB(TZELXYZ v) {
  const uint8_t R = RoundByte(3.240479f * v.X - 1.537150f * v.Y - 0.498535f * v.Z);
  const uint8_t G = RoundByte(-0.969256f * v.X + 1.875991f * v.Y + 0.041556f * v.Z);
  const uint8_t B = RoundByte(0.055648f * v.X - 0.204043f * v.Y + 1.057311f * v.Z);
  return Color32(R, G, B);
}

TZELLab RGBToLab(TColor32 color) {
  return XYZToLab(RGBToXYZ(color));
}

TColor32 LabToRGB(float L, float a, float b) {
  return XYZToRGB(LabToXYZ({L, a, b}));
}
