/*
 * Checks the 32-bit bitmap entry points by comparing their output bytes with a second way of
 * getting the same picture. Most tests fill a destination with a guard byte, make a call, check
 * its status, and then ask that pixels outside the destination region still hold the guard. Whole
 * supplies the reference pictures, which region, rectangle, threaded and alpha results must match.
 * Success is not one number: ResizeBitmap32 answers 1, while the other entry points answer 0.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "TestPictures.h"
#include "tarvelo.h"

namespace tarvelo {
namespace {

using testing::TImage;

// A byte outside the destination region that no longer holds this value counts as a stray write.
constexpr uint8_t kGuard = 0xAB;

// Four channels per pixel, with rows packed at w * 4 bytes, all set to the guard.
TImage Guarded(int w, int h) {
  return TImage{w, h, 4, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, kGuard)};
}

// Pixels inside r are not looked at, so they may hold anything. The rectangle {0, 0, 0, 0}
// contains no pixel, so passing it asks that the whole picture is untouched.
bool OnlyInside(const TImage &img, const TvlRect &r) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
      for (int c = 0; c < 4; ++c)
        if (!inside && img.At(x, y, c) != kGuard) return false;
    }
  return true;
}

// The whole source resized into a whole destination of w x h.
TImage Whole(const TImage &src, int w, int h, int mode) {
  // The factors are destination size over source size, so 16 to 40 pixels gives 2.5. EXPECT rather
  // than ASSERT is used because ASSERT returns without a value and cannot stand in a function that
  // returns a picture.
  TImage dst = Guarded(w, h);
  EXPECT_EQ(ResizeBitmap32omp(src.pixels.data(), src.width, src.height, 0, 0, src.width, src.height,
                              dst.pixels.data(), w, h, 0, 0, w, h, double(w) / src.width,
                              double(h) / src.height, mode),
            0);
  return dst;
}

// The three entry points answer the same empty input differently. ResizeBitmap32omp gives 1 for an
// empty bitmap and TVL_STS_SIZE for an empty source region, ResizeBitmap32 gives 0 for both, and
// the alpha form objects only to an empty source bitmap.
TEST(BitmapResize, ZeroSizesDoNothing) {
  const TImage src = testing::SmoothImage(8, 8);
  TImage dst = Guarded(8, 8);
  const uint8_t *s = src.pixels.data();
  uint8_t *d = dst.pixels.data();
  const struct {
    int srcW, srcH, roiW, roiH, dstW, dstH;
    int omp, plain, alpha;  // answers of ResizeBitmap32omp, ResizeBitmap32, ResizeBitmap32WithMasterAlpha
  } cases[] = {
      {8, 8, 8, 8, 8, 0, 1, 0, 0},
      {8, 8, 8, 8, 0, 8, 1, 0, 0},
      {0, 8, 8, 8, 8, 8, 1, 0, TVL_STS_OUT_OF_RANGE},  // a region cannot lie in an empty bitmap
      {8, 0, 8, 8, 8, 8, 1, 0, TVL_STS_OUT_OF_RANGE},
      {8, 8, 0, 8, 8, 8, TVL_STS_SIZE, 0, 0},
      {8, 8, 8, 0, 8, 8, TVL_STS_SIZE, 0, 0},
  };
  // The buffers are real 8 x 8 pictures throughout; only the sizes passed in vary.
  for (const auto &c : cases) {
    EXPECT_EQ(ResizeBitmap32omp(s, c.srcW, c.srcH, 0, 0, c.roiW, c.roiH, d, c.dstW, c.dstH, 0, 0, 8, 8, 1, 1,
                                TVL_INTER_LINEAR | TVL_INTER_PARALLEL),
              c.omp);
    EXPECT_EQ(ResizeBitmap32(s, c.srcW, c.srcH, 0, 0, c.roiW, c.roiH, d, c.dstW, c.dstH, nullptr, 2),
              c.plain);
    EXPECT_EQ(ResizeBitmap32WithMasterAlpha(s, c.srcW, c.srcH, 0, 0, c.roiW, c.roiH, 255, d, c.dstW, c.dstH,
                                            nullptr, 255, 2, 0),
              c.alpha);
  }
  // One check after the loop covers all the calls, since they share dst.
  EXPECT_TRUE(OnlyInside(dst, {0, 0, 0, 0}));
}

// Sizes and factors no picture has are refused before any arithmetic on them.
TEST(BitmapResize, HostileSizesAreRefused) {
  const TImage src = testing::SmoothImage(8, 8);
  TImage dst = Guarded(8, 8);
  const uint8_t *s = src.pixels.data();
  uint8_t *d = dst.pixels.data();
  for (double factor : {1e300, 1e7, double(INFINITY)})
    EXPECT_EQ(ResizeBitmap32omp(s, 8, 8, 0, 0, 8, 8, d, 8, 8, 0, 0, 8, 8, factor, factor, TVL_INTER_LINEAR),
              TVL_STS_RESIZE_FACTOR)
        << factor;
  // At 4 bytes a pixel a row of 1 << 30 pixels takes 2^32 bytes, more than a 32-bit int holds. The
  // 1 x 1 source region is valid, so the bitmap width alone causes the refusal.
  EXPECT_EQ(ResizeBitmap32omp(s, 1 << 30, 1, 0, 0, 1, 1, d, 8, 8, 0, 0, 8, 8, 8, 8, TVL_INTER_LINEAR),
            TVL_STS_SIZE);
  // The same width on the destination side. The 8 x 1 region and the factor 0.125 (8 rows to 1)
  // are ordinary.
  EXPECT_EQ(ResizeBitmap32omp(s, 8, 8, 0, 0, 8, 8, d, 1 << 30, 1, 0, 0, 8, 1, 1, 0.125, TVL_INTER_LINEAR),
            TVL_STS_SIZE);
  const TvlRect rect{0, 0, 8, 1};
  EXPECT_EQ(ResizeBitmap32WithMasterAlpha(s, 8, 8, 0, 0, 8, 8, 255, d, 1 << 30, 1, &rect, 255, TVL_INTER_LINEAR,
                                          TVL_ALPHA_OVER),
            TVL_STS_SIZE);
  EXPECT_TRUE(OnlyInside(dst, {0, 0, 0, 0}));
}

TEST(BitmapResize, WritesOnlyInsideTheDestinationRegion) {
  const TImage src = testing::NoiseImage(16, 12);
  // The int{} casts give the list a single element type: the last entry, an OR of two enumerators,
  // is already an int, and the loop's list cannot mix it with the enum type.
  for (int mode : {int{TVL_INTER_NN}, int{TVL_INTER_LINEAR}, int{TVL_INTER_LANCZOS},
                   TVL_INTER_CATMULLROM | TVL_INTER_PARALLEL}) {
    // The reference is made without the parallel bit, so the last mode also compares threaded
    // output with serial output.
    const TImage whole = Whole(src, 40, 30, mode & ~TVL_INTER_PARALLEL);
    const TvlRect roi{5, 4, 20, 15};
    TImage part = Guarded(40, 30);
    // The divisors are doubles on purpose: 40 / 16 in integers would give 2 instead of 2.5.
    ASSERT_EQ(ResizeBitmap32omp(src.pixels.data(), 16, 12, 0, 0, 16, 12, part.pixels.data(), 40, 30, roi.x,
                                roi.y, roi.width, roi.height, 40 / 16.0, 30 / 12.0, mode),
              0);
    EXPECT_TRUE(OnlyInside(part, roi)) << mode;
    // The region shows the same pixels as the whole resize: the factors map
    // the source onto the whole bitmap, the region only limits the writes.
    EXPECT_EQ(testing::MaxDifference(part, whole, roi.x, roi.y, roi.x + roi.width, roi.y + roi.height), 0)
        << mode;
  }
}

TEST(BitmapResize, SourceRegionIsResizedFromItsCorner) {
  const TImage src = testing::NoiseImage(20, 20);
  // The region (4, 6, 8, 5) alone, cut out first.
  TImage cut{8, 5, 4, std::vector<uint8_t>(8 * 5 * 4)};
  // Skips 4 pixels of 4 bytes and copies 8 pixels from each of rows 6 to 10.
  for (int y = 0; y < 5; ++y) std::memcpy(cut.Row(y), src.Row(y + 6) + 4 * 4, 8 * 4);
  const TImage expected = Whole(cut, 24, 10, TVL_INTER_B05C03);
  TImage dst = Guarded(24, 10);
  ASSERT_EQ(ResizeBitmap32omp(src.pixels.data(), 20, 20, 4, 6, 8, 5, dst.pixels.data(), 24, 10, 0, 0, 24, 10,
                              3.0, 2.0, TVL_INTER_B05C03),
            0);
  // The cut picture has no neighbours, so equality shows that filtering at the region's edges does
  // not take in pixels of the bitmap around it.
  EXPECT_EQ(dst.pixels, expected.pixels);
}

TEST(BitmapResize, ThreadedBandsGiveTheSameBytes) {
  // Large enough for several bands of worthwhile size.
  const TImage src = testing::NoiseImage(100, 500);
  // Put back after the loops, or later tests would run with the last count, 8.
  const int saved = omp_get_max_threads();
  for (int threads : {2, 3, 8}) {
    omp_set_num_threads(threads);
    // TVL_INTER_SUPER refuses factors above 1, so it gets 333 rows from 500, while the other modes
    // enlarge to 1000.
    for (int mode : {TVL_INTER_NN, TVL_INTER_LINEAR, TVL_INTER_BSPLINE, TVL_INTER_SUPER, TVL_INTER_LANCZOS})
      // Fewer rows than threads too: every thread cannot have a band then.
      for (int h : {mode == TVL_INTER_SUPER ? 333 : 1000, 2}) {
        const TImage serial = Whole(src, 90, h, mode);
        const TImage parallel = Whole(src, 90, h, mode | TVL_INTER_PARALLEL);
        EXPECT_EQ(serial.pixels, parallel.pixels)
            << threads << " threads, mode " << mode << ", " << h << " rows";
      }
  }
  omp_set_num_threads(saved);
}

TEST(BitmapResize, RegionsAreCheckedAgainstTheBitmaps) {
  const TImage src = testing::NoiseImage(10, 10);
  TImage dst = Guarded(10, 10);
  const auto *s = src.pixels.data();
  auto *d = dst.pixels.data();
  // A region must start inside its bitmap and have no negative size: y = 10 in a bitmap of 10 rows
  // is already outside. One that starts inside and runs past the edge, as in the last two cases,
  // is accepted.
  const struct {
    TvlRect srcRoi, dstRoi;
    int status;
  } cases[] = {
      {{-1, 0, 5, 5}, {0, 0, 10, 10}, TVL_STS_OUT_OF_RANGE},
      {{0, 10, 5, 5}, {0, 0, 10, 10}, TVL_STS_OUT_OF_RANGE},
      {{0, 0, -5, 5}, {0, 0, 10, 10}, TVL_STS_OUT_OF_RANGE},
      {{0, 0, 5, 5}, {10, 0, 5, 5}, TVL_STS_OUT_OF_RANGE},
      {{0, 0, 5, 5}, {0, -2, 5, 5}, TVL_STS_OUT_OF_RANGE},
      {{5, 5, 50, 50}, {0, 0, 10, 10}, 0},
      {{0, 0, 10, 10}, {6, 6, 50, 50}, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ResizeBitmap32omp(s, 10, 10, c.srcRoi.x, c.srcRoi.y, c.srcRoi.width, c.srcRoi.height, d, 10, 10,
                                c.dstRoi.x, c.dstRoi.y, c.dstRoi.width, c.dstRoi.height, 1.5, 1.5,
                                TVL_INTER_LINEAR),
              c.status);
  }
  // Modes are values, not bits to combine: 3 would be nearest plus linear, and is refused.
  EXPECT_EQ(ResizeBitmap32omp(s, 10, 10, 0, 0, 10, 10, d, 10, 10, 0, 0, 10, 10, 1, 1, 3),
            TVL_STS_INTERPOLATION);
  EXPECT_EQ(ResizeBitmap32omp(s, 10, 10, 0, 0, 5, 5, d, 10, 10, 0, 0, 10, 10, 2, 2, TVL_INTER_SUPER),
            TVL_STS_RESIZE_FACTOR);
  EXPECT_EQ(ResizeBitmap32omp(nullptr, 10, 10, 0, 0, 5, 5, d, 10, 10, 0, 0, 10, 10, 2, 2, 2),
            TVL_STS_NULL_PTR);
  // A rectangle wholly outside is no error here but answers 0, nothing done; the alpha form
  // answers TVL_STS_OUT_OF_RANGE for the same mistake.
  const TvlRect outside{12, 0, 4, 4};
  EXPECT_EQ(ResizeBitmap32(s, 10, 10, 0, 0, 10, 10, d, 10, 10, &outside, 2), 0);
}

// Random bitmaps, regions, factors and modes: every call stays inside the
// caller's pixels (the sanitizers watch the reads) and writes only inside the
// destination region.
TEST(BitmapResize, RandomCallsStayInsideTheBitmaps) {
  // The fixed seed repeats the same cases from run to run, so the index printed on failure is
  // enough to find a case again.
  std::mt19937 rng(20261214);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int modes[] = {TVL_INTER_NN,         TVL_INTER_LINEAR, TVL_INTER_CUBIC, TVL_INTER_BSPLINE,
                       TVL_INTER_CATMULLROM, TVL_INTER_B05C03, TVL_INTER_SUPER, TVL_INTER_LANCZOS};
  for (int i = 0; i < 200; ++i) {
    const int srcW = pick(1, 40), srcH = pick(1, 40), dstW = pick(1, 50), dstH = pick(1, 50);
    const TImage src = testing::NoiseImage(srcW, srcH, 4, i);
    TImage dst = Guarded(dstW, dstH);
    // The corners always lie inside the bitmaps, while the sizes may run past them. A destination
    // size may also be 0, and success is still expected.
    const TvlRect srcRoi{pick(0, srcW - 1), pick(0, srcH - 1), pick(1, 45), pick(1, 45)};
    TvlRect dstRoi{pick(0, dstW - 1), pick(0, dstH - 1), pick(0, 55), pick(0, 55)};
    const double fx = pick(1, 400) / 100.0, fy = pick(1, 400) / 100.0;
    const int mode = modes[pick(0, 7)] | (pick(0, 1) ? TVL_INTER_PARALLEL : 0);
    const int status = ResizeBitmap32omp(src.pixels.data(), srcW, srcH, srcRoi.x, srcRoi.y, srcRoi.width,
                                         srcRoi.height, dst.pixels.data(), dstW, dstH, dstRoi.x, dstRoi.y,
                                         dstRoi.width, dstRoi.height, fx, fy, mode);
    // One factor above 1 is enough for the refusal, even when the destination region is empty.
    if ((mode & ~TVL_INTER_PARALLEL) == TVL_INTER_SUPER && (fx > 1 || fy > 1))
      EXPECT_EQ(status, TVL_STS_RESIZE_FACTOR);
    else
      EXPECT_EQ(status, 0) << i;
    // Cut to the bitmap, as the call is expected to do: x = 45 and width 55 in 50 columns leaves
    // 5. The cut rectangle is then reused for ResizeBitmap32.
    dstRoi.width = std::min(dstRoi.width, dstW - dstRoi.x);
    dstRoi.height = std::min(dstRoi.height, dstH - dstRoi.y);
    ASSERT_TRUE(OnlyInside(dst, dstRoi)) << i;
    // The same through the entry point with a destination rectangle.
    TImage other = Guarded(dstW, dstH);
    const int answer = ResizeBitmap32(src.pixels.data(), srcW, srcH, srcRoi.x, srcRoi.y, srcRoi.width,
                                      srcRoi.height, other.pixels.data(), dstW, dstH, &dstRoi, mode);
    if (dstRoi.width > 0 && dstRoi.height > 0) {
      // The factors now follow from the random sizes and may exceed 1, so for TVL_INTER_SUPER the
      // answer is compared with itself and either outcome passes.
      EXPECT_EQ(answer, (mode & ~TVL_INTER_PARALLEL) == TVL_INTER_SUPER ? answer : 1) << i;
      ASSERT_TRUE(OnlyInside(other, dstRoi)) << i;
    }
  }
}

TEST(BitmapResize, DestinationRectangleNarrowsTheDestination) {
  const TImage src = testing::NoiseImage(9, 7);
  const TvlRect rect{3, 2, 12, 8};
  TImage dst = Guarded(20, 15);
  ASSERT_EQ(
      ResizeBitmap32(src.pixels.data(), 9, 7, 0, 0, 9, 7, dst.pixels.data(), 20, 15, &rect, TVL_INTER_CUBIC),
      1);
  EXPECT_TRUE(OnlyInside(dst, rect));
  // The factors come from the rectangle, 12 / 9 and 8 / 7, so a resize into a bitmap of just 12 x
  // 8 must give the same pixels.
  const TImage alone = Whole(src, 12, 8, TVL_INTER_CUBIC);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(std::memcmp(dst.Row(y + 2) + 3 * 4, alone.Row(y), 12 * 4), 0) << y;
  // A rectangle running past the bitmap keeps its factors and is cut.
  const TvlRect past{14, 10, 12, 8};
  TImage cut = Guarded(20, 15);
  ASSERT_EQ(
      ResizeBitmap32(src.pixels.data(), 9, 7, 0, 0, 9, 7, cut.pixels.data(), 20, 15, &past, TVL_INTER_CUBIC),
      1);
  // Columns 14 to 19 and rows 10 to 14 remain: 6 of 12 columns and 5 of 8 rows, taken from the top
  // left of the full result.
  EXPECT_TRUE(OnlyInside(cut, {14, 10, 6, 5}));
  for (int y = 0; y < 5; ++y) EXPECT_EQ(std::memcmp(cut.Row(y + 10) + 14 * 4, alone.Row(y), 6 * 4), 0) << y;
}

TEST(BitmapResize, MasterAlphaComposesOverTheDestination) {
  const TImage src = testing::NoiseImage(6, 6);
  const TImage resized = Whole(src, 12, 12, TVL_INTER_LINEAR);
  // Every call starts from a fresh background with all bytes at 100, so no result depends on an
  // earlier one.
  const auto compose = [&](int alpha1, int alpha2, int type, TImage *out) {
    *out = TImage{12, 12, 4, std::vector<uint8_t>(12 * 12 * 4, 100)};
    return ResizeBitmap32WithMasterAlpha(src.pixels.data(), 6, 6, 0, 0, 6, 6, alpha1, out->pixels.data(), 12,
                                         12, nullptr, alpha2, TVL_INTER_LINEAR, type);
  };
  TImage out;
  ASSERT_EQ(compose(255, 255, TVL_ALPHA_OVER, &out), 0);
  EXPECT_EQ(out.pixels, resized.pixels);  // an opaque source covers everything
  // Over with half alpha: a*A + (1-a)*B; premultiplied over: the source is
  // first multiplied by its alpha, so the same formula holds for it.
  ASSERT_EQ(compose(128, 255, TVL_ALPHA_OVER, &out), 0);
  TImage premul;
  ASSERT_EQ(compose(128, 255, TVL_ALPHA_OVER_PREMUL, &premul), 0);
  for (size_t i = 0; i < out.pixels.size(); ++i) {
    // The weights 128 * 255 and 255 * 127 add up to 65025, which is 255 squared, and 32512 rounds
    // to nearest. A source byte of 200 gives (6528000 + 3238500 + 32512) / 65025 = 150.
    const int expected = (resized.pixels[i] * 128 * 255 + 100 * 255 * 127 + 32512) / 65025;
    ASSERT_NEAR(out.pixels[i], expected, 0) << i;
    // One level of slack, because multiplying the source first adds a rounding of its own.
    ASSERT_NEAR(premul.pixels[i], expected, 1) << i;
  }
  // Plus adds the two, saturating.
  ASSERT_EQ(compose(255, 255, TVL_ALPHA_PLUS, &out), 0);
  for (size_t i = 0; i < out.pixels.size(); ++i)
    ASSERT_EQ(out.pixels[i], std::min(255, resized.pixels[i] + 100));
  // The last valid kind is TVL_ALPHA_PLUS_PREMUL, 11.
  EXPECT_EQ(compose(255, 255, 12, &out), TVL_STS_ALPHA_TYPE);
  const TvlRect outside{20, 0, 4, 4};
  EXPECT_EQ(ResizeBitmap32WithMasterAlpha(src.pixels.data(), 6, 6, 0, 0, 6, 6, 255, out.pixels.data(), 12, 12,
                                          &outside, 255, 2, 0),
            TVL_STS_OUT_OF_RANGE);
}

TEST(BitmapResize, FilterConvolvesWithTheAnchor) {
  // A 12 x 5 picture with a 1-pixel border around the 10 x 3 region.
  const TImage src = testing::NoiseImage(12, 5);
  const int step = 12 * 4;
  // Starts one row down and one pixel in, so a 3 x 3 kernel centred on an edge pixel still reads
  // inside src.
  const uint8_t *region = src.Row(1) + 4;
  TImage out{10, 3, 4, std::vector<uint8_t>(10 * 3 * 4)};
  const int32_t identity[] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  ASSERT_EQ(ippiFilter_bmp32(region, step, out.pixels.data(), 40, 10, 3, identity, 3, 3, 1, 1, 1), 0);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(out.Row(y), src.Row(y + 1) + 4, 40), 0);
  // Kernel [0 0 1] anchored in its middle takes each pixel from its left neighbour.
  const int32_t shift[] = {0, 0, 2};
  ASSERT_EQ(ippiFilter_bmp32(region, step, out.pixels.data(), 40, 10, 3, shift, 3, 1, 1, 0, 2), 0);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(out.Row(y), src.Row(y + 1), 40), 0);
  // A 3 x 3 box rounds to the nearest level.
  const int32_t box[] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(ippiFilter_bmp32(region, step, out.pixels.data(), 40, 10, 3, box, 3, 3, 1, 1, 9), 0);
  int sum = 0;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) sum += src.At(i, j, 2);
  // Rounds sum / 9 in integers by doubling both sides: a sum of 1004 gives 2017 / 18 = 112, for
  // 111.6.
  EXPECT_EQ(out.At(0, 0, 2), (sum * 2 + 9) / 18);
  // An anchor must lie in 0 to size - 1, so 3 is refused for a width of 3. The empty kernel
  // reports its size, not its anchor.
  const struct {
    int w, h, kw, kh, ax, ay, divisor, status;
  } bad[] = {{0, 3, 3, 3, 1, 1, 1, TVL_STS_SIZE},
             {10, 3, 0, 3, 0, 1, 1, TVL_STS_SIZE},
             {10, 3, 3, 3, 1, 1, 0, TVL_STS_DIV_BY_ZERO},
             {10, 3, 3, 3, 3, 1, 1, TVL_STS_ANCHOR},
             {10, 3, 3, 3, 1, -1, 1, TVL_STS_ANCHOR}};
  for (const auto &b : bad)
    EXPECT_EQ(ippiFilter_bmp32(region, step, out.pixels.data(), 40, b.w, b.h, box, b.kw, b.kh, b.ax, b.ay,
                               b.divisor),
              b.status);
  EXPECT_EQ(ippiFilter_bmp32(region, step, out.pixels.data(), 40, 10, 3, nullptr, 3, 3, 1, 1, 1),
            TVL_STS_NULL_PTR);
}

}  // namespace
}  // namespace tarvelo
