// The library rows against the real image scaling library, when this build
// has one (or ZEL_TARVELO_DIR names a folder holding libtarvelo.so): its
// pictures must be close to those of the own rows the table falls back to.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ColorTestSupport.h"
#include "TBitmap32.h"
#include "U_AllResamplers.h"

namespace {

// The environment variable wins over the folder compiled into the build. The result is empty when
// neither names one, and a variable that is set but empty also gives an empty result, which SetUp
// takes as a reason to skip.
std::string RealLibraryFolder() {
  if (const char *env = std::getenv("ZEL_TARVELO_DIR")) return env;
#ifdef ZEL_TARVELO_DIR
  return ZEL_TARVELO_DIR;
#else
  return std::string();
#endif
}

// Averages the absolute byte difference over `bytes` times `lines`. The strides only step from row
// to row, so padding after the first `bytes` of a row never counts. Both counts must be above
// zero: an empty area divides 0 by 0, and the resulting NaN fails an EXPECT_LT. The product is
// taken in double, so large pictures cannot overflow an int.
double MeanDifference(const uint8_t *a, int strideA, const uint8_t *b, int strideB, int bytes, int lines) {
  double sum = 0;
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < bytes; ++x)
      sum += std::abs(a[ptrdiff_t(y) * strideA + x] - b[ptrdiff_t(y) * strideB + x]);
  return sum / (double(bytes) * lines);
}

// Skips each test when the library file is absent, but fails it when the file is there and does
// not load. Library bindings and search folders are shared by the whole process, so TearDown
// resets both; googletest runs it after a skipped SetUp too.
class RealScalerLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = RealLibraryFolder();
    if (folder.empty() || !std::filesystem::exists(folder + "/" + kScalerLibraryName))
      GTEST_SKIP() << "no image scaling library in this build";
    // Repeated loads are answered by a library that is already bound, so drop any binding before
    // the folder changes.
    FreeResamplerLibraries();
    SetResamplerLibraryFolders({folder});
    ASSERT_TRUE(LoadScalerLibrary()) << ScalerLibraryError();
  }
  void TearDown() override {
    FreeResamplerLibraries();
    SetResamplerLibraryFolders({});
  }
};

// Each entry indexes ScalerTable, whose `alternative` gives the own row it is compared with.
const EScaler kLibraryRows[] = {SCALER_IPP_NN,         SCALER_IPP_LINEAR, SCALER_IPP_CUBIC,
                                SCALER_IPP_CATMULLROM, SCALER_IPP_SUPER,  SCALER_IPP_LANCZOS};

}  // namespace

// Bitmaps with padded rows (203 pixels in rows of 208), reduced and enlarged,
// whole and through rectangles reaching outside both bitmaps.
TEST_F(RealScalerLibrary, BitmapRowsMatchTheirAlternatives) {
  TBitmap32 src(203, 157);
  for (int y = 0; y < 157; ++y)
    for (int x = 0; x < 203; ++x) {
      // The wave stays within 28 to 228, so neither v nor 255 - v wraps, and x ends at 202. One
      // period takes about 126 pixels across and 90 down; such smooth content leaves little for
      // slightly different filter kernels to disagree on.
      const auto v = uint8_t(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07));
      src.SetPixel(x, y, Color32(v, uint8_t(255 - v), uint8_t(x), 255));
    }
  for (EScaler row : kLibraryRows) {
    // The first size reduces the picture to under a third, the second enlarges it by about one
    // half.
    for (const auto &[w, h] : {std::pair{61, 47}, std::pair{301, 211}}) {
      SCOPED_TRACE(std::string(ScalerTable[row].name) + " to " + std::to_string(w));
      TBitmap32 viaLibrary(w, h), viaOwn(w, h);
      ASSERT_TRUE(ResizeBitmap32Region(src, viaLibrary, {0, 0, 203, 157}, {0, 0, w, h}, row, 2, nullptr));
      ASSERT_TRUE(ResizeBitmap32Region(src, viaOwn, {0, 0, 203, 157}, {0, 0, w, h},
                                       ScalerTable[row].alternative, 1, nullptr));
      // Compares 4 * w bytes a row, so alpha counts and row padding does not. The limit is on the
      // mean over all bytes, not on any single pixel.
      EXPECT_LT(
          MeanDifference(reinterpret_cast<const uint8_t *>(viaLibrary.Bits()), int(viaLibrary.Stride()),
                         reinterpret_cast<const uint8_t *>(viaOwn.Bits()), int(viaOwn.Stride()), 4 * w, h),
          2.0);
      TBitmap32 clipped(w, h);
      // Both rectangles start left of and above their bitmaps. Only success is checked here, not
      // the pixels.
      EXPECT_TRUE(
          ResizeBitmap32Region(src, clipped, {-20, -10, 190, 170}, {-5, -7, w + 9, h + 3}, row, 1, nullptr));
    }
  }
}

// Scale contexts: 32-bit and 4:2:0 sources into 32-bit pictures, whole and
// through clipped rectangles.
TEST_F(RealScalerLibrary, ScalerRowsMatchTheirAlternatives) {
  for (EPixelFormat sf : {PFMT_BGRA32, PFMT_YUV420P}) {
    TestPicture src(203, 157, sf), viaLibrary(100, 80, PFMT_BGRA32), viaOwn(100, 80, PFMT_BGRA32);
    src.Set(128);  // neutral chroma: the two converters may round saturated colours apart
    for (int y = 0; y < 157; ++y)
      for (int x = 0; x < src.PlaneBytes(0); ++x) src.Line(0, y)[x] = uint8_t(x / 2 + y);
    for (EScaler row : {SCALER_IPP_LINEAR, SCALER_IPP_CUBIC, SCALER_IPP_LANCZOS}) {
      SCOPED_TRACE(std::string(ScalerTable[row].name) + " from " + FormatName(sf));
      TZelScaler a(src, viaLibrary, row, 1), b(src, viaOwn, ScalerTable[row].alternative, 1);
      // Without this check a scaler that fell back to the own rows would be compared with itself
      // and pass.
      ASSERT_EQ(a.Provider(), SCALER_PROVIDER_IPP) << a.LastError();
      EXPECT_TRUE(a.scale());
      EXPECT_TRUE(b.scale());
      // 400 is the row length in bytes: 100 pixels of four bytes.
      EXPECT_LT(MeanDifference(viaLibrary.Line(0, 0), viaLibrary.pic.linesize[0], viaOwn.Line(0, 0),
                               viaOwn.pic.linesize[0], 400, 80),
                2.0);
      TZelScaler c(src, {-3, 5, 150, 170}, viaLibrary, {10, -4, 120, 70}, row, 2);
      EXPECT_TRUE(c.scale()) << c.LastError();
    }
  }
}

// Odd sizes through the library rows, in pictures laid out as the suite lays
// them out (chroma rounded up): at the same size every sample is within one
// level of the double-precision conversion; resized, every chroma sample is
// written and the pictures stay near libswscale's.
TEST_F(RealScalerLibrary, OddSizesThroughTheLibraryRows) {
  for (auto [w, h] : {std::pair{101, 75}, std::pair{3, 5}, std::pair{1, 1}, std::pair{34, 9}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    TestPicture yuv(w, h, PFMT_YUV420P), bgra(w, h, PFMT_BGRA32);
    yuv.Fill(3);
    // Video-range samples, chroma kept where no colour clips.
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < yuv.PlaneLines(p); ++y)
        for (int x = 0; x < yuv.PlaneBytes(p); ++x) {
          uint8_t &v = yuv.Line(p, y)[x];
          // Folds the noise into 40 to 199 for luma and 96 to 159 for chroma. A noise byte of 250
          // becomes 40 + 90 = 130 in plane 0 and 96 + 58 = 154 in the others.
          v = uint8_t(p ? 96 + v % 64 : 40 + v % 160);
        }
    TZelScaler toBgra(yuv, bgra, SCALER_IPP_LINEAR, 1);
    ASSERT_EQ(toBgra.Provider(), SCALER_PROVIDER_IPP) << toBgra.LastError();
    ASSERT_TRUE(toBgra.scale()) << toBgra.LastError();
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double rgb[3];
        // The reference repeats one chroma sample over its 2x2 block, without interpolation. In
        // the 3x5 picture, pixel (2, 4) takes chroma (1, 2), the last sample of the rounded-up
        // plane.
        YUVToRGBDouble(yuv.Line(0, y)[x], yuv.Line(1, y / 2)[x / 2], yuv.Line(2, y / 2)[x / 2], false, rgb);
        // BGRA stores blue first, so red, c = 0, is at byte offset 2 and blue, c = 2, at offset 0.
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, int(std::fabs(bgra.Line(0, y)[4 * x + 2 - c] - std::round(rgb[c]))));
      }
    EXPECT_LE(worst, 1) << "4:2:0 to BGRA";

    TestPicture back(w, h, PFMT_YUV420P);
    back.Set(0);  // no level a video-range conversion writes
    // Starts from the BGRA picture just produced, and the reference below is computed from those
    // same bytes, so rounding in the first conversion does not add to this error.
    TZelScaler toYuv(bgra, back, SCALER_IPP_LINEAR, 1);
    ASSERT_TRUE(toYuv.scale()) << toYuv.LastError();
    worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t *p = bgra.Line(0, y) + 4 * x;
        worst = std::max(worst, int(std::fabs(back.Line(0, y)[x] -
                                              std::round(RGBToYUVDouble(p[2], p[1], p[0], false).y))));
      }
    for (int cy = 0; cy < back.PlaneLines(1); ++cy)
      for (int cx = 0; cx < back.PlaneBytes(1); ++cx) {
        // The block's pixels inside the picture, averaged.
        double sum[3] = {};
        // Counts the pixels really summed, since blocks at an odd edge are cut. At width 101,
        // block 50 has only column 100. Chroma sizes round up, so each block keeps at least one
        // pixel and n is never 0.
        int n = 0;
        for (int y = 2 * cy; y < std::min(h, 2 * cy + 2); ++y)
          for (int x = 2 * cx; x < std::min(w, 2 * cx + 2); ++x, ++n)
            for (int c = 0; c < 3; ++c) sum[c] += bgra.Line(0, y)[4 * x + 2 - c];
        const DoubleYUV ref = RGBToYUVDouble(sum[0] / n, sum[1] / n, sum[2] / n, false);
        worst = std::max(worst, int(std::fabs(back.Line(1, cy)[cx] - std::round(ref.u))));
        worst = std::max(worst, int(std::fabs(back.Line(2, cy)[cx] - std::round(ref.v))));
      }
    EXPECT_LE(worst, 1) << "BGRA to 4:2:0";
  }

  // The odd target sizes make chroma planes that round up: 321x241 needs 161x121 samples and
  // 203x151 needs 102x76.
  const struct {
    EPixelFormat from;
    int sw, sh;
    EPixelFormat to;
    int dw, dh;
  } resized[] = {{PFMT_BGRA32, 640, 480, PFMT_YUV420P, 321, 241},
                 {PFMT_YUV420P, 101, 75, PFMT_BGRA32, 51, 37},
                 {PFMT_YUV420P, 101, 75, PFMT_YUV420P, 203, 151}};
  for (const auto &c : resized) {
    SCOPED_TRACE(std::string(FormatName(c.from)) + " " + std::to_string(c.sw) + "x" + std::to_string(c.sh) +
                 " to " + FormatName(c.to) + " " + std::to_string(c.dw) + "x" + std::to_string(c.dh));
    TestPicture src(c.sw, c.sh, c.from), ours(c.dw, c.dh, c.to), theirs(c.dw, c.dh, c.to);
    src.Set(128);
    // Gives each plane a smooth wave between 58 and 198, shifted in phase by its number. BGRA has
    // only plane 0, where x steps through bytes and alpha follows the wave too.
    for (int p = 0; p < 3; ++p)
      if (src.pic.data[p])
        for (int y = 0; y < src.PlaneLines(p); ++y)
          for (int x = 0; x < src.PlaneBytes(p); ++x)
            src.Line(p, y)[x] = uint8_t(128 + 70 * std::sin(x * 0.05 + p) * std::cos(y * 0.04));
    ours.Set(0);
    TZelScaler scaler(src, ours, SCALER_IPP_LINEAR, 2);
    ASSERT_EQ(scaler.Provider(), SCALER_PROVIDER_IPP) << scaler.LastError();
    ASSERT_TRUE(scaler.scale()) << scaler.LastError();
    // SwscaleConvert samples by point, so a resize needs its own bilinear context as reference.
    SwsContext *sws = sws_getContext(c.sw, c.sh, AVFormatOf(c.from), c.dw, c.dh, AVFormatOf(c.to),
                                     SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    ASSERT_TRUE(sws);
    const uint8_t *planes[4] = {src.pic.data[0], src.pic.data[1], src.pic.data[2], nullptr};
    sws_scale(sws, planes, src.pic.linesize, 0, c.sh, theirs.pic.data, theirs.pic.linesize);
    sws_freeContext(sws);
    for (int p = 0; p < 3; ++p) {
      if (!ours.pic.data[p]) continue;
      // Zero marks an unwritten sample only in the 4:2:0 targets; in BGRA a clipped colour can
      // truly be 0.
      if (c.to == PFMT_YUV420P) {
        EXPECT_FALSE(ours.AnyByteIs(0, p)) << "unwritten samples in plane " << p;
      }
      EXPECT_LT(MeanDifference(ours.Line(p, 0), ours.pic.linesize[p], theirs.Line(p, 0), theirs.pic.linesize[p],
                               ours.PlaneBytes(p), ours.PlaneLines(p)),
                2.0)
          << "plane " << p;
    }
  }
}
