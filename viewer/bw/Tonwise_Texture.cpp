// The steps on the picture's grain: noise, unsharp masking, and the step
// that leaves the picture as it is.
#include "Tonwise.h"
#include "Tonwise_Parts.h"

#include <algorithm>
#include <cmath>
#include <memory>

// ---------------------------------------------------------------- texture

TTonwise::TOutcome TBWNoise::Run(bool) {
  // Both forms are this one loop: the draws must happen column by column.
  const int mode = FMode;
  if (mode < 0 || (mode > 4 && mode != 10 && mode != 13)) return TOutcome::Leave;
  if (mode <= 4 && FArg3 == 0) return TOutcome::UseSrc;
  const int divisor = mode <= 4 ? FArg2 : mode == 10 ? 5 : FArg3;
  if (divisor == 0) return TOutcome::UseSrc;
  TTonwiseRandom &random = RandomGenerator();
  const int special = int(ld(100 - FArg1) / 100 * 255);
  const int level13 = int(ld(FArg2) / 100 * 255);
  const int w = In().Width(), h = In().Height();
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      const TColor32 p = In().Pixel(x, y);
      const bool touched = mode == 10 ? random.Random(2) == 0 : random.Random(100) < FArg1;
      if (!touched) {
        FDst.SetPixel(x, y, p);
        continue;
      }
      const int m = (Red(p) + Green(p) + Blue(p)) / 3;
      int e = 0;
      switch (mode) {
        case 0:
          e = random.Random(255) / divisor;
          if (random.Random(2) != 1) e = -e;
          break;
        case 1:
          e = random.Random(std::abs(special - m)) / divisor;
          break;
        case 2:
          e = random.Random(255 - m) / divisor;
          break;
        case 3:
          e = -(random.Random(m) / divisor);
          break;
        case 4:
          e = random.Random(m) / divisor;
          break;
        case 10:
          e = random.Random(255 - m) / divisor;
          break;
        case 13:
          e = random.Random(std::abs(level13 - m)) / divisor;
          break;
      }
      FDst.SetPixel(x, y,
                    Alpha(p) | TColor32(Clamp255(Red(p) + e)) << 16 | TColor32(Clamp255(Green(p) + e)) << 8 |
                        TColor32(Clamp255(Blue(p) + e)));
    }
  return TOutcome::UseDst;
}

TTonwise::TOutcome TBWUnSharpen::Run(bool reference) {
  if (FMode != 1) {
    testPattern();
    return TOutcome::UseDst;
  }
  const float k = float(ld(FArg1) / 10);
  static constexpr int32_t kernel[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  std::copy(kernel, kernel + 9, FKernel);
  const int w = In().Width(), h = In().Height();
  if (reference) {
    allocEdgeMatrix(true);
    allocGreyMatrix(true);
    fillGreyMatrix();
    convolve(16);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        const int g = FMatIMBW.At(x, y), d = g - MatEdgeDetection.At(x, y);
        FMatIMBW.At(x, y) = ClampTrunc(ld(d) * ld(k) + ld(g));
      }
    greyMatrixToDst();
    return TOutcome::UseDst;
  }
  // Row order: the grey bytes of three rows give each smoothed row; the
  // border copies and the rescale of the reference never apply here because
  // the kernel's weights sum to the divisor (values stay within 0..255).
  if (w == 0 || h == 0) return TOutcome::UseDst;
  ld dk[511];
  for (int d = -255; d <= 255; ++d) dk[d + 255] = ld(d) * ld(k);
  const auto grey = std::make_unique_for_overwrite<uint8_t[]>(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    const TColor32 *s = In().ScanLine(y);
    uint8_t *g = grey.get() + size_t(y) * w;
    for (int x = 0; x < w; ++x) g[x] = uint8_t(Red(s[x]));
  }
  const bool smooth = w >= 3 && h >= 3;
  std::vector<int> blurred(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    const uint8_t *g = grey.get() + size_t(y) * w;
    if (smooth) {
      // The border rows and columns take the smoothed values of their
      // interior neighbours.
      const int cy = std::clamp(y, 1, h - 2);
      const uint8_t *a = grey.get() + size_t(cy - 1) * w, *b = a + w, *c = b + w;
      for (int x = 1; x <= w - 2; ++x)
        blurred[size_t(x)] = (a[x - 1] + 2 * a[x] + a[x + 1] + 2 * (b[x - 1] + 2 * b[x] + b[x + 1]) +
                              c[x - 1] + 2 * c[x] + c[x + 1]) /
                             16;
      blurred[0] = blurred[1];
      blurred[size_t(w - 1)] = blurred[size_t(w - 2)];
    } else {
      for (int x = 0; x < w; ++x) blurred[size_t(x)] = g[x];
    }
    TColor32 *d = FDst.ScanLine(y);
    for (int x = 0; x < w; ++x)
      d[x] = Grey(ClampTrunc(dk[g[x] - blurred[size_t(x)] + 255] + ld(g[x])), 0xFF000000u);
  }
  return TOutcome::UseDst;
}

TTonwise::TOutcome TBWVoid::Run(bool) {
  return TOutcome::UseSrc;
}
