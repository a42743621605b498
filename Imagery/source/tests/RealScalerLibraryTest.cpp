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

std::string RealLibraryFolder() {
  if (const char *env = std::getenv("ZEL_TARVELO_DIR")) return env;
#ifdef ZEL_TARVELO_DIR
  return ZEL_TARVELO_DIR;
#else
  return std::string();
#endif
}

double MeanDifference(const uint8_t *a, int strideA, const uint8_t *b, int strideB, int bytes, int lines) {
  double sum = 0;
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < bytes; ++x)
      sum += std::abs(a[ptrdiff_t(y) * strideA + x] - b[ptrdiff_t(y) * strideB + x]);
  return sum / (double(bytes) * lines);
}

class RealScalerLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = RealLibraryFolder();
    if (folder.empty() || !std::filesystem::exists(folder + "/" + kScalerLibraryName))
      GTEST_SKIP() << "no image scaling library in this build";
    FreeResamplerLibraries();
    SetResamplerLibraryFolders({folder});
    ASSERT_TRUE(LoadScalerLibrary()) << ScalerLibraryError();
  }
  void TearDown() override {
    FreeResamplerLibraries();
    SetResamplerLibraryFolders({});
  }
};

const EScaler kLibraryRows[] = {SCALER_IPP_NN,         SCALER_IPP_LINEAR, SCALER_IPP_CUBIC,
                                SCALER_IPP_CATMULLROM, SCALER_IPP_SUPER,  SCALER_IPP_LANCZOS};

}  // namespace

// Bitmaps with padded rows (203 pixels in rows of 208), reduced and enlarged,
// whole and through rectangles reaching outside both bitmaps.
TEST_F(RealScalerLibrary, BitmapRowsMatchTheirAlternatives) {
  TBitmap32 src(203, 157);
  for (int y = 0; y < 157; ++y)
    for (int x = 0; x < 203; ++x) {
      const auto v = uint8_t(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07));
      src.SetPixel(x, y, Color32(v, uint8_t(255 - v), uint8_t(x), 255));
    }
  for (EScaler row : kLibraryRows) {
    for (const auto &[w, h] : {std::pair{61, 47}, std::pair{301, 211}}) {
      SCOPED_TRACE(std::string(ScalerTable[row].name) + " to " + std::to_string(w));
      TBitmap32 viaLibrary(w, h), viaOwn(w, h);
      ASSERT_TRUE(ResizeBitmap32Region(src, viaLibrary, {0, 0, 203, 157}, {0, 0, w, h}, row, 2, nullptr));
      ASSERT_TRUE(ResizeBitmap32Region(src, viaOwn, {0, 0, 203, 157}, {0, 0, w, h},
                                       ScalerTable[row].alternative, 1, nullptr));
      EXPECT_LT(
          MeanDifference(reinterpret_cast<const uint8_t *>(viaLibrary.Bits()), int(viaLibrary.Stride()),
                         reinterpret_cast<const uint8_t *>(viaOwn.Bits()), int(viaOwn.Stride()), 4 * w, h),
          2.0);
      TBitmap32 clipped(w, h);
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
      ASSERT_EQ(a.Provider(), SCALER_PROVIDER_IPP) << a.LastError();
      EXPECT_TRUE(a.scale());
      EXPECT_TRUE(b.scale());
      EXPECT_LT(MeanDifference(viaLibrary.Line(0, 0), viaLibrary.pic.linesize[0], viaOwn.Line(0, 0),
                               viaOwn.pic.linesize[0], 400, 80),
                2.0);
      TZelScaler c(src, {-3, 5, 150, 170}, viaLibrary, {10, -4, 120, 70}, row, 2);
      EXPECT_TRUE(c.scale()) << c.LastError();
    }
  }
}
