#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "BitmapTestHelpers.h"
#include "ScalerTestSupport.h"
#include "TBitmap32.h"
#include "U_AllResamplers.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

TBitmap32 Noise(int w, int h, uint32_t seed) {
  TBitmap32 b(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, rng());
  return b;
}

TBitmap32 Filled(int w, int h, TColor32 c) {
  TBitmap32 b(w, h);
  b.Clear(c);
  return b;
}

// Every pixel outside `r` still holds `c`.
bool UnchangedOutside(const TBitmap32 &b, const TZelRect &r, TColor32 c) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      if (!inside && b.Pixel(x, y) != c) return false;
    }
  return true;
}

// The libswscale resize of the whole of `src` into the whole of `dst`.
void SwscaleDirect(const TBitmap32 &src, TBitmap32 &dst, int flags) {
  const AVPixelFormat bgra = av_get_pix_fmt("bgra");
  SwsContext *ctx = sws_getContext(src.Width(), src.Height(), bgra, dst.Width(), dst.Height(), bgra, flags,
                                   nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  const uint8_t *sp[4] = {reinterpret_cast<const uint8_t *>(src.Bits())};
  const int ss[4] = {int(src.Stride())};
  uint8_t *dp[4] = {reinterpret_cast<uint8_t *>(dst.Bits())};
  const int ds[4] = {int(dst.Stride())};
  sws_scale(ctx, sp, ss, 0, src.Height(), dp, ds);
  sws_freeContext(ctx);
}

class CapturedDebugOutput {
 public:
  CapturedDebugOutput() {
    SetScalerDebugOutput([this](const std::string &t) { FText += t + "\n"; });
  }
  ~CapturedDebugOutput() { SetScalerDebugOutput(nullptr); }
  const std::string &Text() const { return FText; }

 private:
  std::string FText;
};

constexpr TColor32 kBackground = 0x5a5a5a5a;

}  // namespace

// An empty destination rectangle is nothing to do, whatever the row and
// whether its library is there.
TEST(BitmapResize, EmptyDestinationRectangle) {
  for (bool libraries : {false, true}) {
    ScopedScalerLibraries libs(libraries, libraries);
    for (EScaler row : {SCALER_ZEL_CUBIC, SCALER_IPP_LINEAR, SCALER_SWS_BILINEAR}) {
      SCOPED_TRACE(ScalerTable[row].name);
      const TBitmap32 src = Noise(30, 20, 1);
      TBitmap32 dst = Filled(10, 10, kBackground);
      for (const TZelRect r : {TZelRect{5, 5, 5, 10}, TZelRect{2, 8, 9, 3}})
        EXPECT_TRUE(ResizeBitmap32Region(src, dst, {0, 0, 30, 20}, r, row, 1, nullptr));
      EXPECT_TRUE(UnchangedOutside(dst, {}, kBackground));
    }
  }
}

// Without its library a row answers false and leaves the destination alone;
// the slideshow's whole-bitmap form too.
TEST(BitmapResize, MissingLibraryAnswersFalse) {
  ScopedScalerLibraries none(false, false);
  const TBitmap32 src = Noise(30, 20, 2);
  for (EScaler row : {SCALER_IPP_LANCZOS, SCALER_IPP_SUPER, SCALER_SWS_AREA, SCALER_SWS_SPLINE}) {
    SCOPED_TRACE(ScalerTable[row].name);
    TBitmap32 dst = Filled(12, 8, kBackground);
    EXPECT_FALSE(ResizeBitmap32Region(src, dst, {0, 0, 30, 20}, {0, 0, 12, 8}, row, 1, nullptr));
    EXPECT_FALSE(ResizeWholeBitmap32(src, dst, row, nullptr, 1));
    EXPECT_TRUE(UnchangedOutside(dst, {}, kBackground));
  }
  TBitmap32 small(4, 4);
  EXPECT_FALSE(
      ResizeBitmap32Region(src, small, {0, 0, 30, 20}, {0, 0, 4, 4}, EScaler(SCALER_COUNT), 1, nullptr))
      << "a row outside the table";
}

// The library path: what it hands the library, and the cases it handles
// without it.
TEST(BitmapResize, LibraryPath) {
  ScopedScalerLibraries libs(true, false);
  const TBitmap32 src = Noise(37, 21, 3);  // rows padded: 37 pixels in a 48-pixel row
  const FakeBitmapCall &call = libs.LastCall();
  {
    // Equal sizes over the whole bounds: copied without the library.
    TBitmap32 dst = Filled(37, 21, kBackground);
    const int calls = call.calls;
    EXPECT_TRUE(IppResizeBitmap32(src, dst, {0, 0, 37, 21}, {0, 0, 37, 21}, 16, false));
    EXPECT_TRUE(SamePixels(src, dst));
    EXPECT_EQ(call.calls, calls);
  }
  {
    // A 1 x 1 destination takes the first pixel of the source rectangle.
    TBitmap32 dst = Filled(1, 1, kBackground);
    const int calls = call.calls;
    EXPECT_TRUE(ResizeBitmap32Region(src, dst, {3, 2, 30, 20}, {0, 0, 1, 1}, SCALER_IPP_LANCZOS, 1, nullptr));
    EXPECT_EQ(dst.Pixel(0, 0), src.Pixel(3, 2));
    EXPECT_EQ(call.calls, calls);
  }
  struct ModeCase {
    int dw, dh, threads;
    EScaler row;
    int mode;
  };
  const ModeCase modes[] = {{20, 10, 1, SCALER_IPP_SUPER, 8},
                            {50, 10, 1, SCALER_IPP_SUPER, 5},  // enlarging across: cubic B-spline
                            {20, 30, 1, SCALER_IPP_SUPER, 5},
                            {20, 10, 2, SCALER_IPP_LANCZOS, 16 | 0x10000},
                            {20, 10, 1, SCALER_IPP_CATMULLROM, 6}};
  for (const ModeCase &m : modes) {
    SCOPED_TRACE(std::to_string(m.dw) + "x" + std::to_string(m.dh) + " " + ScalerTable[m.row].name);
    TBitmap32 dst = Filled(m.dw, m.dh, kBackground);
    EXPECT_TRUE(
        ResizeBitmap32Region(src, dst, {0, 0, 37, 21}, {0, 0, m.dw, m.dh}, m.row, m.threads, nullptr));
    EXPECT_EQ(call.interpolation, m.mode);
    // The padded row length goes as the width; the regions stay in the real one.
    EXPECT_EQ(call.srcW, int(src.Stride() / 4));
    EXPECT_EQ(call.srcRoiW, 37);
    EXPECT_DOUBLE_EQ(call.xFactor, m.dw / 37.0);
    // The stand-in's nearest neighbour, computed here on the real rows.
    for (int y = 0; y < m.dh; ++y)
      for (int x = 0; x < m.dw; ++x) {
        const int sx = std::min(int((x + 0.5) / call.xFactor), 36),
                  sy = std::min(int((y + 0.5) / call.yFactor), 20);
        ASSERT_EQ(dst.Pixel(x, y), src.Pixel(sx, sy)) << x << "," << y;
      }
  }
  {
    // A source rectangle reaching left of the bitmap: only its visible part
    // is resized, into the part of the destination it maps onto.
    TBitmap32 dst = Filled(37, 21, kBackground);
    EXPECT_TRUE(ResizeBitmap32Region(src, dst, {-10, 0, 27, 21}, {0, 0, 37, 21}, SCALER_IPP_NN, 1, nullptr));
    EXPECT_EQ(call.srcX, 0);
    EXPECT_EQ(call.srcRoiW, 27);
    EXPECT_EQ(call.dstRoiW, 27);
    EXPECT_TRUE(UnchangedOutside(dst, {10, 0, 37, 21}, kBackground));
    for (int x = 10; x < 37; ++x) EXPECT_EQ(dst.Pixel(x, 5), src.Pixel(x - 10, 5));
  }
  {
    // A failing library: false, the status on the debug output.
    CapturedDebugOutput out;
    libs.ForceStatus(-5);
    TBitmap32 dst = Filled(20, 10, kBackground);
    EXPECT_FALSE(
        ResizeBitmap32Region(src, dst, {0, 0, 37, 21}, {0, 0, 20, 10}, SCALER_IPP_CUBIC, 1, nullptr));
    EXPECT_NE(out.Text().find("ResizeBitmap32Omp has returned a status -5"), std::string::npos) << out.Text();
    libs.ForceStatus(0);
  }
}

// The libswscale path gives libswscale's picture; equal sizes are copied by
// line, never by libswscale's whole-line-size copy.
TEST(BitmapResize, SwscalePath) {
  ScopedScalerLibraries libs(false, true);
  const TBitmap32 src = Noise(64, 48, 4);
  for (EScaler row : {SCALER_SWS_BICUBIC, SCALER_SWS_AREA, SCALER_SWS_LANCZOS}) {
    SCOPED_TRACE(ScalerTable[row].name);
    TBitmap32 dst(40, 30), expected(40, 30);
    EXPECT_TRUE(ResizeBitmap32Region(src, dst, {0, 0, 64, 48}, {0, 0, 40, 30}, row, 1, nullptr));
    SwscaleDirect(src, expected, ScalerTable[row].enum_);
    EXPECT_TRUE(SamePixels(dst, expected));
  }
  // A rectangle at the bottom right at scale 1.
  TBitmap32 dst = Filled(64, 48, kBackground);
  EXPECT_TRUE(
      ResizeBitmap32Region(src, dst, {30, 20, 64, 48}, {30, 20, 64, 48}, SCALER_SWS_BILINEAR, 1, nullptr));
  EXPECT_TRUE(UnchangedOutside(dst, {30, 20, 64, 48}, kBackground));
  for (int y = 20; y < 48; ++y)
    for (int x = 30; x < 64; ++x) ASSERT_EQ(dst.Pixel(x, y), src.Pixel(x, y));
  // Parameters: B = 1/2 and C = 0 change the bicubic.
  TBitmap32 plain(40, 30), tuned(40, 30);
  const std::vector<std::string> params{"0.5", "0"};
  EXPECT_TRUE(
      ResizeBitmap32Region(src, plain, {0, 0, 64, 48}, {0, 0, 40, 30}, SCALER_SWS_BICUBIC, 1, nullptr));
  EXPECT_TRUE(
      ResizeBitmap32Region(src, tuned, {0, 0, 64, 48}, {0, 0, 40, 30}, SCALER_SWS_BICUBIC, 1, &params));
  EXPECT_FALSE(SamePixels(plain, tuned));
}

TEST(BitmapResize, SwscaleParameterLines) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<double> values;
  };
  const Case cases[] = {{{"0.5", "half"}, {0.5, 0}},
                        {{"2"}, {2, 123456}},  // libswscale always reads two
                        {{" 0.25 ", "0,5", "-1e-1"}, {0.25, 0, -0.1}},
                        {{}, {123456, 123456}}};
  for (const Case &c : cases) EXPECT_EQ(SwsParameterArray(c.lines), c.values);
}

// Rectangles reaching outside both bitmaps on every side, through each
// provider: only the visible part of the destination rectangle is written
// (AddressSanitizer watches the reads and writes).
TEST(BitmapResize, ClippingOnEveryPath) {
  ScopedScalerLibraries libs(true, true);
  const TBitmap32 src = Noise(50, 40, 5);
  struct Case {
    TZelRect sr, dr;
  };
  const Case cases[] = {{{-5, -7, 60, 45}, {-3, -4, 33, 27}},
                        {{10, 10, 40, 30}, {20, 15, 80, 70}},
                        {{-20, -20, 5, 5}, {0, 0, 30, 25}},
                        {{0, 0, 50, 40}, {-40, -30, 10, 10}}};
  for (EScaler row : {SCALER_ZEL_LANCZOS, SCALER_ZEL_BOX, SCALER_IPP_LINEAR, SCALER_SWS_BICUBIC}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(ScalerTable[row].name) + " dst " + std::to_string(c.dr.left) + "," +
                   std::to_string(c.dr.top));
      TBitmap32 dst = Filled(30, 25, kBackground);
      const TZelRect visible{std::max(c.dr.left, 0), std::max(c.dr.top, 0), std::min(c.dr.right, 30),
                             std::min(c.dr.bottom, 25)};
      EXPECT_TRUE(ResizeBitmap32Region(src, dst, c.sr, c.dr, row, 2, nullptr));
      EXPECT_TRUE(UnchangedOutside(dst, visible, kBackground));
    }
  }
}

// The slideshow's form: the whole source into the whole destination.
TEST(BitmapResize, WholeBitmaps) {
  ScopedScalerLibraries libs(true, true);
  const TBitmap32 src = Noise(45, 33, 6);
  for (EScaler row : {SCALER_ZEL_SPLINE, SCALER_IPP_NN, SCALER_SWS_GAUSS}) {
    SCOPED_TRACE(ScalerTable[row].name);
    TBitmap32 whole(20, 17), region(20, 17);
    EXPECT_TRUE(ResizeWholeBitmap32(src, whole, row, nullptr, 1));
    EXPECT_TRUE(ResizeBitmap32Region(src, region, {0, 0, 45, 33}, {0, 0, 20, 17}, row, 1, nullptr));
    EXPECT_TRUE(SamePixels(whole, region));
  }
}
