// The tone steps: contrast, brightness, gamma and the histogram's stretch.
#include "Tonwise.h"
#include "Tonwise_Parts.h"

// ---------------------------------------------------------------- tones

TTonwise::TOutcome TBWContrast::Run(bool reference) {
  switch (FMode) {
    case 0:
      testPattern();
      return TOutcome::Leave;
    case 2:
      FDst.Clear(Color32(0, 0, 0));
      return TOutcome::Leave;
    case 1:
      // A negative FArg1 narrows the range and a positive one widens it: -20 maps 0 to 20 and 255
      // to 235, while 102 spreads 102..153 over 0..255, five levels per step.
      ContrastTable(FLUT, FArg1);
      applyTable(reference);
      return TOutcome::UseDst;
    case 3: {
      int32_t counts[256] = {};
      if (reference) {
        allocGreyMatrix(true);
        fillGreyMatrix();
        for (int32_t v : FMatIMBW.Cells) ++counts[v];
      } else {
        for (int y = 0; y < In().Height(); ++y) {
          const TColor32 *s = In().ScanLine(y);
          // Red alone stands for the grey, so the picture must already be grey here.
          for (int x = 0; x < In().Width(); ++x) ++counts[Red(s[x])];
        }
      }
      const TTonwiseStretch stretch = TonwiseStretchFromHistogram(counts, FArg3);
      StretchTable(FLUT, stretch.lo, stretch.hi);
      applyTable(reference);
      // The stretch found is handed back through arg1() and arg2(); FArg3, the threshold, stays as
      // it was.
      FArg1 = stretch.arg1;
      FArg2 = stretch.arg2;
      return TOutcome::UseDst;
    }
    default:
      return TOutcome::Leave;
  }
}

TTonwise::TOutcome TBWBrightness::Run(bool reference) {
  if (FMode == 1) {
    // Sums are clamped, not wrapped: with 40, a level of 230 becomes 255.
    BrightnessTable(FLUT, FArg1);
    applyTable(reference);
    return TOutcome::UseDst;
  }
  if (FMode < 0 || FMode > 3) return TOutcome::Leave;
  testPattern();
  return TOutcome::UseDst;
}

TTonwise::TOutcome TBWGamma::Run(bool reference) {
  if (FMode != 1) {
    testPattern();
    return TOutcome::UseDst;
  }
  // FArg1 is the exponent in hundredths: 50 turns 64 into 127, and 0 turns every level, even 0,
  // into 255.
  GammaTable(FLUT, FArg1);
  applyTable(reference);
  return TOutcome::UseDst;
}

TTonwise::TOutcome TBWHistNorm::Run(bool reference) {
  if (FMode != 0) {
    testPattern();
    return TOutcome::Leave;
  }
  allocGreyMatrix(reference);
  fillGreyMatrix();
  buildHistogram();
  const int64_t total = int64_t(In().Width()) * In().Height();
  int64_t c[256];
  c[0] = FHistogram[0];
  for (int i = 1; i < 256; ++i) c[i] = c[i - 1] + FHistogram[i];
  // Pixels of level 0 are left out, so 0 stays 0 and the brightest level present reaches 255. With
  // 100 pixels, c[0] = 20 and c[i] = 60, level i becomes 40 / 80 x 255, truncated to 127.
  const int64_t divisor = total - c[0];
  for (int i = 0; i < 256; ++i)
    // Every grey 0: nothing to spread, the identity.
    FLUT[i] = divisor == 0 ? uint8_t(i) : uint8_t(ClampTrunc(ld(c[i] - c[0]) / ld(divisor) * 255));
  applyTable(reference);
  return TOutcome::UseDst;
}
