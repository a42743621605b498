/*
 * Tints the bitmap in place in one of three ways. Each mode first asks Tint, which refuses when
 * there is nothing to do and otherwise picks the colour and a positive strength. Modes 0 and 2
 * then handle blue, green and red independently, while mode 3 moves each pixel's a and b towards
 * the tint's.
 */
#include "ZELTemperatureFilter.h"

#include <algorithm>
#include <cmath>

#include "ZELHistogramStretchFilter.h"

namespace {

int Channel(TColor32 c, int shift) {
  return int((c >> shift) & 0xFF);
}

}  // namespace

std::unique_ptr<TZELBitmapFilter> TZELTemperatureFilter::Clone() const {
  auto f = std::make_unique<TZELTemperatureFilter>();
  f->FCoolColor = FCoolColor;
  f->FWarmColor = FWarmColor;
  f->FFactor = FFactor;
  f->SetEnabled(Enabled());
  return f;
}

bool TZELTemperatureFilter::Tint(TColor32 &tint, float &f) const {
  if (!Enabled() || FFactor == 0 || !FBitmap || FBitmap->Width() <= 0 || FBitmap->Height() <= 0) return false;
  if (FFactor > 0) {
    tint = FWarmColor;
    f = FFactor;
  } else {
    tint = FCoolColor;
    f = -FFactor;
  }
  return true;
}

void TZELTemperatureFilter::ApplyMode0() {
  TColor32 tint;
  float f;
  if (!Tint(tint, f)) return;
  int m[3];  // blue, green, red
  // The multiplier goes from 255 (no change) at strength 0 to the tint's own channel at 1: green
  // 138 at 0.5 gives 196.5, rounded to 196.
  for (int j = 0; j < 3; ++j)
    m[j] = std::clamp(int(std::nearbyint((Channel(tint, 8 * j) - 255) * double(f) + 255)), 0, 255);
  for (int y = 0; y < FBitmap->Height(); ++y) {
    TColor32 *row = FBitmap->ScanLine(y);
    for (int x = 0; x < FBitmap->Width(); ++x) {
      TColor32 c = row[x] & 0xFF000000u;
      for (int j = 0; j < 3; ++j) c |= TColor32(m[j] * Channel(row[x], 8 * j) / 255) << (8 * j);
      row[x] = c;
    }
  }
}

void TZELTemperatureFilter::ApplyMode2() {
  TColor32 tint;
  float f;
  if (!Tint(tint, f)) return;
  uint8_t table[3][256];
  for (int j = 0; j < 3; ++j) {
    const double m = std::clamp(double(f) * (Channel(tint, 8 * j) - 127) + 127, 0.0, 255.0);
    // The lower line starts at 0; the upper one passes through m at v = 127 and ends at 255. With
    // m = 127, g is about 0.996, t = 1 and o = 0, so little changes.
    const double g = 2 * m / 255, t = (255 - m) / 128, o = (1 - t) * 255;
    for (int v = 0; v < 256; ++v) {
      const double r = v < 127 ? v * g : o + v * t;
      table[j][v] = uint8_t(std::nearbyint(std::clamp(r, 0.0, 255.0)));
    }
  }
  for (int y = 0; y < FBitmap->Height(); ++y) {
    TColor32 *row = FBitmap->ScanLine(y);
    for (int x = 0; x < FBitmap->Width(); ++x) {
      TColor32 c = row[x] & 0xFF000000u;
      for (int j = 0; j < 3; ++j) c |= TColor32(table[j][Channel(row[x], 8 * j)]) << (8 * j);
      row[x] = c;
    }
  }
}

void TZELTemperatureFilter::ApplyMode3() {
  TColor32 tint;
  float f;
  if (!Tint(tint, f)) return;
  const TZELLab t = RGBToLab(tint);
  for (int y = 0; y < FBitmap->Height(); ++y) {
    TColor32 *row = FBitmap->ScanLine(y);
    for (int x = 0; x < FBitmap->Width(); ++x) {
      TZELLab p = RGBToLab(row[x]);
      // White (L = 100) gets weight 0 and black the full f. At L = 40 and f = 1, a and b go 0.6 of
      // the way.
      const float w = (1 - p.L / 100) * f;
      p.b = p.b + (t.b - p.b) * w;
      p.a = p.a + (t.a - p.a) * w;
      row[x] = LabToRGB(p.L, p.a, p.b);
    }
  }
}
