#include <gtest/gtest.h>

#include <QPainter>
#include <thread>

#include "Bitmap32Image.h"
#include "SpareBitmapMemory.h"
#include "TBitmap32.h"

TEST(TBitmap32, RowsAre64ByteAligned) {
  struct Case {
    int w, h;
    ptrdiff_t stride;
  };
  for (const Case c : {Case{1, 1, 64}, Case{16, 3, 64}, Case{17, 2, 128}, Case{100, 7, 448}, Case{1920, 2, 7680}}) {
    TBitmap32 b(c.w, c.h);
    ASSERT_EQ(b.Width(), c.w);
    EXPECT_EQ(b.Stride(), c.stride) << c.w;
    for (int y = 0; y < c.h; ++y)
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b.ScanLine(y)) % TBitmap32::kRowAlignment, 0u);
    EXPECT_EQ(b.Pixel(c.w - 1, c.h - 1), 0u) << "new pixels are zeroed";
  }
}

TEST(TBitmap32, RefusedAndEmptySizes) {
  TBitmap32 b(4, 4);
  EXPECT_FALSE(b.SetSize(-1, 5));
  EXPECT_TRUE(b.Empty());
  EXPECT_FALSE(b.SetSize(TBitmap32::kMaxSide + 1, 1));
  EXPECT_FALSE(b.SetSize(1 << 16, 1 << 16));  // 2^32 pixels: over the cap
  EXPECT_TRUE(b.SetSize(0, 10));
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.ByteSize(), 0u);
  EXPECT_TRUE(Bitmap32AsQImage(b).isNull());
}

TEST(TBitmap32, CopiesAreDeepAndResizeKeepsTheTopLeft) {
  TBitmap32 a(3, 2);
  a.SetPixel(2, 1, Color32(1, 2, 3));
  a.MasterAlpha = 77;
  a.DrawMode = dmBlend;
  TBitmap32 b = a;
  b.SetPixel(2, 1, 0);
  EXPECT_EQ(a.Pixel(2, 1), Color32(1, 2, 3));
  EXPECT_EQ(b.MasterAlpha, 77);
  EXPECT_EQ(b.DrawMode, dmBlend);

  ASSERT_TRUE(a.Resize(5, 1, Color32(9, 9, 9)));
  EXPECT_EQ(a.Width(), 5);
  EXPECT_EQ(a.Pixel(3, 0), Color32(9, 9, 9));
  a.SetPixel(0, 0, Color32(5, 6, 7));
  ASSERT_TRUE(a.Resize(1, 1));
  EXPECT_EQ(a.Pixel(0, 0), Color32(5, 6, 7));
  EXPECT_EQ(a.MasterAlpha, 77);

  TBitmap32 moved = std::move(b);
  EXPECT_EQ(moved.Width(), 3);
  EXPECT_TRUE(b.Empty());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
}

TEST(TBitmap32, QImageViewSharesThePixels) {
  TBitmap32 b(10, 4);
  QImage view = Bitmap32AsQImage(b);
  ASSERT_EQ(view.format(), QImage::Format_ARGB32);
  EXPECT_EQ(view.constBits(), reinterpret_cast<const uchar *>(b.Bits()));
  EXPECT_EQ(view.bytesPerLine(), b.Stride());
  {
    QPainter p(&view);
    p.fillRect(QRect(2, 1, 3, 2), QColor(10, 20, 30));
  }
  EXPECT_EQ(b.Pixel(2, 1), Color32(10, 20, 30));
  EXPECT_EQ(b.Pixel(1, 1), 0u);
  // BGRA byte order in memory.
  const auto *bytes = reinterpret_cast<const uint8_t *>(b.ScanLine(1) + 2);
  EXPECT_EQ(bytes[0], 30);
  EXPECT_EQ(bytes[2], 10);
  EXPECT_EQ(bytes[3], 255);

  const TBitmap32 round = Bitmap32FromQImage(view.copy());
  EXPECT_EQ(round.Pixel(4, 2), Color32(10, 20, 30));
}

// A large buffer let go on one thread serves the next bitmap of the same
// size on another, zeroed again; one of another size is not handed out.
TEST(TBitmap32, LargeBuffersAreReusedZeroedAtTheirOwnSize) {
  ReleaseSpareBitmapMemory();
  const void *first = nullptr;
  {
    TBitmap32 a(1600, 1200);  // 7.68 MB
    a.Clear(Color32(9, 8, 7));
    first = a.Bits();
  }
  TBitmap32 other(1000, 1200);  // another size leaves it be
  EXPECT_NE(static_cast<const void *>(other.Bits()), first);
  const void *reused = nullptr;
  bool zeroed = false;
  std::thread([&] {
    TBitmap32 b(1600, 1200);
    reused = b.Bits();
    zeroed = b.Pixel(0, 0) == 0 && b.Pixel(1599, 1199) == 0 && b.Pixel(800, 600) == 0;
  }).join();
  EXPECT_EQ(reused, first);
  EXPECT_TRUE(zeroed);
  ReleaseSpareBitmapMemory();
}

TEST(TBitmap32, SizingForOverwriteLeavesThePixelsAndZeroesTheRowTails) {
  // 1601 pixels: 6404 bytes of pixels in rows of 6464, a tail of 60 bytes.
  ReleaseSpareBitmapMemory();
  const void *first = nullptr;
  {
    TBitmap32 a(1601, 1200);
    a.Clear(Color32(9, 8, 7));
    first = a.Bits();
  }
  TBitmap32 b;
  ASSERT_TRUE(b.SetSizeForOverwrite(1601, 1200));
  EXPECT_EQ(static_cast<const void *>(b.Bits()), first);  // the kept buffer, not cleared
  EXPECT_EQ(b.Pixel(800, 600), Color32(9, 8, 7));
  for (int y : {0, 599, 1199}) {
    const uint8_t *row = reinterpret_cast<const uint8_t *>(b.ScanLine(y));
    for (ptrdiff_t i = 1601 * 4; i < b.Stride(); ++i) ASSERT_EQ(row[i], 0) << y << " " << i;
  }
  // The same size again touches nothing; SetSize still clears.
  b.SetPixel(3, 3, Color32(1, 2, 3));
  ASSERT_TRUE(b.SetSizeForOverwrite(1601, 1200));
  EXPECT_EQ(b.Pixel(3, 3), Color32(1, 2, 3));
  ASSERT_TRUE(b.SetSize(1601, 1200));
  EXPECT_EQ(b.Pixel(3, 3), 0u);
  // A copy is whole whatever the buffer held.
  TBitmap32 c;
  c.Assign(b);
  EXPECT_EQ(c.Pixel(800, 600), 0u);
  EXPECT_FALSE(b.SetSizeForOverwrite(-1, 5));
  EXPECT_TRUE(b.Empty());
  ReleaseSpareBitmapMemory();
}
