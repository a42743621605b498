// The chooser's preview source in one read of the picture: the box reduction
// into the inset and the counts of the norms, byte for byte and count for
// count what the scaler front and the plain count give separately.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <random>

#include "BitmapTestHelpers.h"
#include "Bitmap32Image.h"
#include "TestHelpers.h"
#include "TonwisePreviewSource.h"
#include "U_AllResamplers.h"

namespace {

TBitmap32 RandomPicture(int w, int h, uint32_t seed) {
  std::mt19937 gen(seed);
  TBitmap32 b(w, h);
  for (int y = 0; y < h; ++y) {
    TColor32 *row = b.ScanLine(y);
    for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | (gen() & 0xFFFFFFu);
  }
  return b;
}

// Smooth areas with some noise, like a photo: long runs of equal norms.
TBitmap32 PhotoLike(int w, int h, uint32_t seed) {
  std::mt19937 gen(seed);
  TBitmap32 b(w, h);
  for (int y = 0; y < h; ++y) {
    TColor32 *row = b.ScanLine(y);
    for (int x = 0; x < w; ++x)
      row[x] = 0xFF000000u |
               (Color32(uint8_t(x * 200 / w), uint8_t(y * 200 / h), uint8_t((x ^ y) & 127)) + (gen() & 0x030303u));
  }
  return b;
}

struct TSource {
  TBitmap32 preview;
  TTonwiseNormCounts norms{};
  bool ok = false;
};

// The preview of the chooser's size, its 14-pixel inset and a grey ground
// that the reduction must leave outside the inset.
TSource Fused(const TBitmap32 &src, int pw, int ph, IZelMP *pool) {
  TSource s;
  s.preview.SetSize(pw, ph);
  s.preview.Clear(0xFF404040u);
  s.ok = TonwisePreviewSource(src, s.preview, TZelRect{14, 14, pw - 14, ph - 14}, pool, s.norms);
  return s;
}

TSource Separate(const TBitmap32 &src, int pw, int ph) {
  TSource s;
  s.preview.SetSize(pw, ph);
  s.preview.Clear(0xFF404040u);
  const TZelRect inset{14, 14, pw - 14, ph - 14};
  s.ok = ResizeBitmap32Region(src, s.preview, TZelRect{0, 0, src.Width(), src.Height()}, inset, SCALER_ZEL_BOX, 3,
                              nullptr);
  TonwiseCountNorms(src, 0, src.Height(), s.norms);
  return s;
}

void ExpectSame(const TSource &fused, const TSource &separate, const std::string &what) {
  EXPECT_EQ(fused.ok, separate.ok) << what;
  EXPECT_TRUE(SamePixels(fused.preview, separate.preview)) << what;
  EXPECT_EQ(fused.norms, separate.norms) << what;
}

}  // namespace

TEST(TonwisePreviewSource, SameAsSeparatePassesOnOddSizes) {
  // Reductions of odd factors on both axes, a reduction by a hair, and the
  // pictures the one pass leaves to the scaler front: enlargements, equal
  // sizes, sides of 1 and 2, insets that are empty.
  struct TCase {
    int w, h, pw, ph;
  };
  const TCase cases[] = {{3001, 1999, 500, 333}, {1001, 667, 500, 333}, {731, 419, 500, 286},
                         {2003, 4001, 250, 500}, {529, 361, 500, 341}, {7, 5003, 29, 500},
                         {5003, 7, 500, 29},     {300, 200, 500, 333}, {472, 305, 500, 333},
                         {1, 400, 1, 500},       {3000, 2, 500, 1},    {2, 1, 500, 250}};
  uint32_t seed = 1;
  for (const TCase &c : cases) {
    for (const bool photo : {false, true}) {
      const TBitmap32 src = photo ? PhotoLike(c.w, c.h, seed) : RandomPicture(c.w, c.h, seed);
      ++seed;
      const TSource separate = Separate(src, c.pw, c.ph);
      const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + (photo ? " photo" : " noise");
      ExpectSame(Fused(src, c.pw, c.ph, GlobalMP().get()), separate, what + " pool");
      ExpectSame(Fused(src, c.pw, c.ph, nullptr), separate, what + " one thread");
    }
  }
}

TEST(TonwisePreviewSource, BlendedPicturesTakeTheScalerFront) {
  // A picture drawn blended mixes into the preview's ground: the same as the
  // scaler front, also for a master alpha below 255.
  TBitmap32 src = PhotoLike(1203, 801, 9);
  for (const auto &[mode, alpha] : std::vector<std::pair<TDrawMode, uint8_t>>{
           {dmBlend, 255}, {dmTransparent, 128}, {dmTransparent, 255}, {dmCustom, 255}}) {
    src.DrawMode = mode;
    src.MasterAlpha = alpha;
    ExpectSame(Fused(src, 500, 333, GlobalMP().get()), Separate(src, 500, 333),
               "mode " + std::to_string(int(mode)) + " alpha " + std::to_string(alpha));
  }
}

TEST(TonwisePreviewSource, EveryColourHasItsNorm) {
  // Every colour once: the roots of every sum of three squares, taken eight
  // at a time and one at a time (a width of 4095 leaves 7 at each row end),
  // against a count of roots in long double.
  std::vector<int> root(3 * 255 * 255 + 1);
  for (size_t n = 0; n < root.size(); ++n) root[n] = int(std::sqrt(static_cast<long double>(n)));
  for (const int w : {4096, 4095}) {
    TBitmap32 all(w, (1 << 24) / w + 1);
    TTonwiseNormCounts plain{}, fast{};
    uint32_t c = 0;
    for (int y = 0; y < all.Height(); ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t p = c++ & 0xFFFFFFu, r = p >> 16, g = (p >> 8) & 255, b = p & 255;
        all.ScanLine(y)[x] = 0xFF000000u | p;
        ++plain[size_t(root[r * r + g * g + b * b])];
      }
    TonwiseCountNorms(all, 0, all.Height(), fast);
    EXPECT_EQ(fast, plain) << w;
    // Rows outside the picture count nothing.
    TTonwiseNormCounts none{};
    TonwiseCountNorms(all, all.Height(), all.Height() + 5, none);
    TonwiseCountNorms(all, -3, 0, none);
    EXPECT_EQ(none, TTonwiseNormCounts{});
  }
}

namespace {

// The photo, each pixel repeated `times` times on both axes.
TBitmap32 Enlarged(const TBitmap32 &photo, int times) {
  TBitmap32 big(photo.Width() * times, photo.Height() * times);
  for (int y = 0; y < big.Height(); ++y)
    for (int x = 0; x < big.Width(); ++x) big.ScanLine(y)[x] = photo.ScanLine(y / times)[x / times];
  return big;
}

}  // namespace

TEST(TonwisePreviewSource, RealPhotos) {
  // The sample photos as they are (smaller than a preview: the scaler
  // front enlarges them) and enlarged past 2000 pixels, so that the one
  // pass reduces their colours.
  ZEL_REQUIRE_TESTDATA();
  int tried = 0;
  for (const char *name : {"GPS.jpg", "NikonD70.jpg", "ExifTool.tif", "Canon.jpg", "BMP.bmp", "PNG.png"}) {
    const QImage image(TestDataFile(QString::fromLatin1(name)));
    if (image.isNull()) continue;
    ++tried;
    const TBitmap32 photo = Bitmap32FromQImage(image);
    for (const TBitmap32 &src : {photo, Enlarged(photo, 2001 / std::max(photo.Width(), photo.Height()) + 1)}) {
      const bool wide = src.Width() >= src.Height();
      const int pw = wide ? 500 : std::max(1, src.Width() * 500 / src.Height());
      const int ph = wide ? std::max(1, src.Height() * 500 / src.Width()) : 500;
      ExpectSame(Fused(src, pw, ph, GlobalMP().get()), Separate(src, pw, ph),
                 std::string(name) + " " + std::to_string(src.Width()));
    }
  }
  EXPECT_GT(tried, 0);
}

TEST(TonwisePreviewSource, CancelStopsTheBands) {
  const TBitmap32 src = PhotoLike(2000, 1500, 4);
  std::atomic<bool> cancel{true};
  TBitmap32 preview(500, 375);
  TTonwiseNormCounts norms{};
  EXPECT_FALSE(TonwisePreviewSource(src, preview, TZelRect{14, 14, 486, 361}, GlobalMP().get(), norms, &cancel));
  EXPECT_EQ(norms, TTonwiseNormCounts{});
  // An empty picture: nothing to read, nothing written.
  cancel = false;
  EXPECT_TRUE(TonwisePreviewSource(TBitmap32(), preview, TZelRect{14, 14, 486, 361}, GlobalMP().get(), norms,
                                   &cancel));
  EXPECT_EQ(norms, TTonwiseNormCounts{});
}
