// The fitter of whole pictures: a grey, opaque picture scaled as one 8-bit
// plane gives the bytes of the four-channel scaling, for every own-kernel
// row, up and down, on odd sizes and sides of 1 and 2; any other picture
// takes the four-channel path unchanged; 8-bit grey scales like each channel
// of 24-bit pixels.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Bitmap32Fitter.h"
#include "TBitmap32.h"
#include "U_ZelMP.h"
#include "U_ZelPictureBase.h"

namespace {

TBitmap32 GreyPicture(int w, int h, uint32_t seed) {
  std::mt19937 gen(seed);
  TBitmap32 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Smooth ramps with noise and some extremes, so that the filters
      // overshoot and clip at both ends.
      uint32_t g = (x * 255 / std::max(w - 1, 1) + (gen() & 63)) & 255;
      if (gen() % 9 == 0) g = (gen() & 1) ? 255 : 0;
      b.SetPixel(x, y, 0xFF000000u | g * 0x010101u);
    }
  return b;
}

// The four-channel scaling as the callers did it before the fitter.
TBitmap32 ColourFit(const TBitmap32 &src, int w, int h, EScaler row, int threads) {
  TBitmap32 dst(w, h);
  TZelPictureBase s, d;
  Bitmap32ToPicture(src, s);
  Bitmap32ToPicture(dst, d);
  TZelScaler scaler(s, d, row, threads, GlobalMP());
  EXPECT_TRUE(scaler.scale());
  return dst;
}

std::vector<TColor32> Pixels(const TBitmap32 &b) {
  std::vector<TColor32> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) v.push_back(b.Pixel(x, y));
  return v;
}

struct TSizes {
  int sw, sh, dw, dh;
};
const TSizes kSizes[] = {{37, 23, 20, 11},  {23, 37, 41, 70},  {1, 9, 3, 4},     {9, 1, 4, 2},
                         {2, 2, 5, 3},      {2, 7, 1, 1},      {1, 1, 7, 5},     {101, 3, 17, 2},
                         {64, 33, 101, 50}, {401, 301, 297, 233}, {7, 200, 7, 61}, {130, 9, 130, 9}};

}  // namespace

TEST(Bitmap32Fitter, GreyPlaneOnlyOfGreyOpaquePictures) {
  TBitmap32 grey = GreyPicture(13, 5, 1);
  std::vector<uint8_t> plane(16 * 5, 0);
  ASSERT_TRUE(Bitmap32GreyPlane(grey, plane.data(), 16));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(plane[size_t(y * 16 + x)], grey.Pixel(x, y) & 255);
  for (const TColor32 odd : {0xFE808080u, 0xFF808081u, 0xFF818080u, 0xFF807F80u, 0x00000000u}) {
    TBitmap32 b = grey;
    b.SetPixel(12, 4, odd);  // the very last pixel
    EXPECT_FALSE(Bitmap32GreyPlane(b, plane.data(), 16)) << std::hex << odd;
  }
  EXPECT_TRUE(Bitmap32GreyPlane(TBitmap32(), plane.data(), 16));
}

TEST(Bitmap32Fitter, GreyPathGivesTheBytesOfTheColourPath) {
  uint32_t seed = 10;
  for (int threads : {1, 4}) {
    TBitmap32Fitter fitter(threads);
    for (int row = SCALER_ZEL_BOX; row <= SCALER_ZEL_SINSH; ++row)
      for (const TSizes &z : kSizes) {
        const TBitmap32 src = GreyPicture(z.sw, z.sh, seed++);
        const TBitmap32 want = ColourFit(src, z.dw, z.dh, EScaler(row), threads);
        TBitmap32 got(z.dw, z.dh);
        got.Clear(0x12345678u);  // every pixel gets written
        ASSERT_TRUE(fitter.Fit(src, got, EScaler(row)));
        const bool sameSize = z.sw == z.dw && z.sh == z.dh;
        EXPECT_EQ(fitter.LastFitWasGrey(), !sameSize);
        ASSERT_EQ(Pixels(got), Pixels(want)) << "row " << row << " " << z.sw << "x" << z.sh << " -> " << z.dw
                                             << "x" << z.dh << " threads " << threads;
        // The caller's own grey bytes give the same.
        std::vector<uint8_t> plane(size_t(z.sw + 5) * size_t(z.sh));
        ASSERT_TRUE(Bitmap32GreyPlane(src, plane.data(), z.sw + 5));
        TBitmap32 hinted(z.dw, z.dh);
        ASSERT_TRUE(fitter.Fit(src, hinted, EScaler(row), plane.data(), z.sw + 5));
        ASSERT_EQ(Pixels(hinted), Pixels(want)) << "row " << row << " hinted";
      }
  }
}

TEST(Bitmap32Fitter, OtherPicturesTakeTheColourPath) {
  TBitmap32Fitter fitter;
  const EScaler row = SCALER_ZEL_LANCZOS;
  std::vector<TBitmap32> pictures;
  TBitmap32 colour = GreyPicture(45, 31, 3);
  colour.SetPixel(44, 30, 0xFF102030u);
  pictures.push_back(colour);
  TBitmap32 translucent = GreyPicture(45, 31, 4);
  translucent.SetPixel(0, 0, 0x80808080u);
  pictures.push_back(translucent);
  // Grey and opaque, but blended over the destination.
  TBitmap32 blended = GreyPicture(45, 31, 5);
  blended.DrawMode = dmBlend;
  pictures.push_back(blended);
  TBitmap32 faded = GreyPicture(45, 31, 6);
  faded.DrawMode = dmTransparent;
  faded.MasterAlpha = 100;
  pictures.push_back(faded);
  for (size_t i = 0; i < pictures.size(); ++i) {
    TBitmap32 want(30, 20), got(30, 20);
    want.Clear(0xFF405060u);
    got.Clear(0xFF405060u);
    {
      TZelPictureBase s, d;
      Bitmap32ToPicture(pictures[i], s);
      Bitmap32ToPicture(want, d);
      TZelScaler scaler(s, d, row, 1, GlobalMP());
      ASSERT_TRUE(scaler.scale());
    }
    ASSERT_TRUE(fitter.Fit(pictures[i], got, row));
    EXPECT_FALSE(fitter.LastFitWasGrey()) << i;
    EXPECT_EQ(Pixels(got), Pixels(want)) << i;
  }
  // A grey picture drawn opaque through a fully opaque master alpha is
  // written straight: the grey path serves it.
  TBitmap32 opaque = GreyPicture(45, 31, 7);
  opaque.DrawMode = dmTransparent;
  TBitmap32 got(30, 20);
  ASSERT_TRUE(fitter.Fit(opaque, got, row));
  EXPECT_TRUE(fitter.LastFitWasGrey());
  EXPECT_EQ(Pixels(got), Pixels(ColourFit(opaque, 30, 20, row, 1)));
  // Empty pictures write nothing.
  TBitmap32 none;
  EXPECT_FALSE(fitter.Fit(TBitmap32(), got, row));
  EXPECT_FALSE(fitter.Fit(opaque, none, row));
}

TEST(Bitmap32Fitter, KeptScalersFollowChangesOfSizeRowAndPicture) {
  // One fitter for a run of fits whose sizes, rows and paths change: each
  // fit gives what a fresh scaler gives.
  TBitmap32Fitter fitter;
  struct TFit {
    int sw, sh, dw, dh;
    EScaler row;
    bool grey;
  } fits[] = {{60, 40, 30, 20, SCALER_ZEL_LANCZOS, true}, {60, 40, 30, 20, SCALER_ZEL_LANCZOS, true},
              {60, 40, 31, 20, SCALER_ZEL_LANCZOS, true}, {60, 40, 31, 20, SCALER_ZEL_LINEAR, true},
              {61, 40, 31, 20, SCALER_ZEL_LINEAR, false}, {60, 40, 30, 20, SCALER_ZEL_LANCZOS, false},
              {60, 40, 30, 20, SCALER_ZEL_LANCZOS, true}, {3, 2, 30, 20, SCALER_ZEL_CUBIC, true}};
  uint32_t seed = 40;
  for (const TFit &f : fits) {
    TBitmap32 src = GreyPicture(f.sw, f.sh, seed++);
    if (!f.grey) src.SetPixel(0, 0, 0xFF00FF00u);
    TBitmap32 got(f.dw, f.dh);
    ASSERT_TRUE(fitter.Fit(src, got, f.row));
    EXPECT_EQ(fitter.LastFitWasGrey(), f.grey);
    EXPECT_EQ(Pixels(got), Pixels(ColourFit(src, f.dw, f.dh, f.row, 1))) << f.sw << " " << f.dw;
  }
}

TEST(Bitmap32Fitter, GreyBytesScaleLikeEachChannelOfRgb) {
  // 8-bit grey through the resampler against 24-bit pixels whose three
  // channels hold the same bytes: straight, through a master alpha, and at
  // equal sizes (a copy or a blend).
  std::mt19937 gen(5);
  for (const TSizes &z : kSizes) {
    TZelPictureBase grey, rgb, greyOut, rgbOut;
    ASSERT_TRUE(AllocPicture(grey, z.sw, z.sh, PFMT_GRAY8));
    ASSERT_TRUE(AllocPicture(rgb, z.sw, z.sh, PFMT_RGB24));
    for (int y = 0; y < z.sh; ++y)
      for (int x = 0; x < z.sw; ++x) {
        const uint8_t v = uint8_t(gen());
        grey.data[0][y * grey.linesize[0] + x] = v;
        for (int c = 0; c < 3; ++c) rgb.data[0][y * rgb.linesize[0] + 3 * x + c] = v;
      }
    for (const auto &[mode, alpha] : {std::pair{BM_ALPHAIGNORE, 0}, std::pair{BM_ALPHAMASTER, 255},
                                      std::pair{BM_ALPHAMASTER, 90}, std::pair{BM_ALPHAOVER, 200}}) {
      for (const bool same : {false, true}) {
        const int dw = same ? z.sw : z.dw, dh = same ? z.sh : z.dh;
        ASSERT_TRUE(AllocPicture(greyOut, dw, dh, PFMT_GRAY8));
        ASSERT_TRUE(AllocPicture(rgbOut, dw, dh, PFMT_RGB24));
        for (int y = 0; y < dh; ++y) {
          for (int x = 0; x < dw; ++x) greyOut.data[0][y * greyOut.linesize[0] + x] = uint8_t(x * 7 + y);
          for (int x = 0; x < 3 * dw; ++x) rgbOut.data[0][y * rgbOut.linesize[0] + x] = uint8_t(x / 3 * 7 + y);
        }
        grey.blend_mode = rgb.blend_mode = mode;
        grey.main_alpha = rgb.main_alpha = uint8_t(alpha);
        TZelScaler a(grey, greyOut, SCALER_ZEL_LANCZOS, 1, GlobalMP());
        TZelScaler b(rgb, rgbOut, SCALER_ZEL_LANCZOS, 1, GlobalMP());
        ASSERT_TRUE(a.scale()) << a.LastError();
        ASSERT_TRUE(b.scale()) << b.LastError();
        for (int y = 0; y < dh; ++y)
          for (int x = 0; x < dw; ++x)
            for (int c = 0; c < 3; ++c)
              ASSERT_EQ(greyOut.data[0][y * greyOut.linesize[0] + x], rgbOut.data[0][y * rgbOut.linesize[0] + 3 * x + c])
                  << z.sw << "x" << z.sh << " -> " << dw << "x" << dh << " mode " << mode << " alpha " << alpha;
        FreePicture(greyOut);
        FreePicture(rgbOut);
      }
    }
    FreePicture(grey);
    FreePicture(rgb);
  }
}
