// The box reducer against the mean of each block, in every order a decoder
// hands its rows over, for every kind of input.

#include <gtest/gtest.h>

#include <QImage>
#include <vector>

#include "ReducedFixtures.h"
#include "ZELBoxReducer.h"

namespace {

// How a decoder hands over its rows.
enum TOrder { TopDown, BottomUp, Tiles, Interlaced };

// Plays the part of a decoder: hands the picture to a reducer in the given order and returns what
// Finish makes of it. The setup is a copy whose size, and for two of the orders OpenRows, are
// filled in here, so callers set the remaining fields only.
TBitmap32 Reduce(const QImage &image, TBoxReducer::TSetup setup, TOrder order) {
  const int w = image.width(), h = image.height();
  setup.Width = w;
  setup.Height = h;
  const int tile = 16;
  // A band of 16 rows can straddle block edges at both ends. With factor 50, rows 48 to 63 touch
  // reduced rows 0 and 1, and 15 / 50 + 2 gives 2; with factor 1 the band needs 16 and gets 17.
  if (order == Tiles) setup.OpenRows = (tile - 1) / setup.Factor + 2;
  // The first pass already runs to the bottom of the picture and later passes come back to the
  // top, so every reduced row must stay open until the end.
  if (order == Interlaced) setup.OpenRows = TBoxReducer::ReducedSide(h, setup.Factor);
  TBoxReducer reducer;
  EXPECT_TRUE(reducer.Start(setup));
  std::vector<TColor32> colours(static_cast<size_t>(w));
  std::vector<uint8_t> grays(static_cast<size_t>(w)), bits(static_cast<size_t>(w));
  // Pixels x, x + step, ... of row y.
  const auto feed = [&](int y, int x, int step, int count) {
    // The buffers are packed: element i holds pixel x + i * step, and the reducer gets the step to
    // put it back in place.
    for (int i = 0; i < count; ++i) {
      const QRgb p = image.pixel(x + i * step, y);
      colours[size_t(i)] = p;
      grays[size_t(i)] = uint8_t(qRed(p));
    }
    // The loop below only sets bits, so those left by the previous call must go first.
    std::fill(bits.begin(), bits.end(), 0);
    // The leftmost pixel is the highest bit: i = 10 sets 0x20 in byte 1. The step is ignored here,
    // as bits are fed with step 1 only.
    for (int i = 0; i < count; ++i)
      if (qRed(image.pixel(x + i, y)) > 127) bits[size_t(i / 8)] |= uint8_t(0x80 >> (i % 8));
    switch (setup.Input) {
      case TBoxReducer::riColour:
        reducer.AddColour(y, x, step, colours.data(), count);
        break;
      case TBoxReducer::riGray:
        reducer.AddGray(y, x, step, grays.data(), count);
        break;
      case TBoxReducer::riBits:
        reducer.AddBits(y, x, bits.data(), count);
        break;
    }
  };
  switch (order) {
    case TopDown:
      for (int y = 0; y < h; ++y) {
        feed(y, 0, 1, w);
        reducer.RowDone(y);
      }
      break;
    case BottomUp:
      for (int y = h - 1; y >= 0; --y) {
        feed(y, 0, 1, w);
        reducer.RowDone(y);
      }
      break;
    case Tiles:
      for (int top = 0; top < h; top += tile) {
        // No row is complete until the last tile of the band is in, so RowDone waits for the whole
        // band.
        for (int left = 0; left < w; left += tile)
          for (int y = top; y < std::min(h, top + tile); ++y) feed(y, left, 1, std::min(tile, w - left));
        for (int y = top; y < std::min(h, top + tile); ++y) reducer.RowDone(y);
      }
      break;
    case Interlaced: {
      // The seven passes of an interlaced PNG, as x and y of the first pixel and the distance to
      // the next.
      static const int kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
      static const int kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
      // The count rounds up: pass 1 of a row 37 wide has (37 - 4 + 7) / 8 = 5 pixels, at 4, 12,
      // 20, 28 and 36. Passes starting right of a narrow picture are skipped. RowDone is not
      // called, which leaves every row to Finish.
      for (int pass = 0; pass < 7; ++pass)
        for (int y = kStart[pass][1]; y < h; y += kStep[pass][1])
          if (kStart[pass][0] < w)
            feed(y, kStart[pass][0], kStep[pass][0],
                 (w - kStart[pass][0] + kStep[pass][0] - 1) / kStep[pass][0]);
      break;
    }
  }
  return reducer.Finish();
}

TEST(BoxReducer, EveryPixelIsTheMeanOfItsBlockInEveryRowOrder) {
  struct Case {
    const char *Name;
    TBoxReducer::TInput Input;
    bool Alpha;
  };
  const Case cases[] = {{"colour with alpha", TBoxReducer::riColour, true},
                        {"opaque colour", TBoxReducer::riColour, false},
                        {"grey", TBoxReducer::riGray, false},
                        {"bits", TBoxReducer::riBits, false}};
  // 37 x 23 leaves partial blocks at the right and bottom for factors 2, 3 and 8, and shrinks to
  // one pixel at 50.
  for (const Case &c : cases)
    for (const QSize size : {QSize(37, 23), QSize(1, 40), QSize(64, 64)})
      for (int factor : {1, 2, 3, 8, 50})
        for (TOrder order : {TopDown, BottomUp, Tiles, Interlaced}) {
          if (c.Input == TBoxReducer::riBits && order == Interlaced) continue;  // bits come in whole rows
          SCOPED_TRACE(QStringLiteral("%1 %2x%3 /%4 order %5")
                           .arg(QLatin1String(c.Name))
                           .arg(size.width())
                           .arg(size.height())
                           .arg(factor)
                           .arg(int(order))
                           .toStdString());
          QImage image = Sample(size.width(), size.height(), c.Alpha, quint32(factor * 7 + order));
          TBoxReducer::TSetup setup;
          setup.Factor = factor;
          setup.Input = c.Input;
          setup.Alpha = c.Alpha;
          // What the reducer is given, as the reference must see it.
          if (c.Input == TBoxReducer::riGray)
            for (int y = 0; y < image.height(); ++y)
              for (int x = 0; x < image.width(); ++x) {
                // Reduce feeds the red channel as the grey value, so the reference gets red in all
                // three channels.
                const int v = qRed(image.pixel(x, y));
                image.setPixel(x, y, qRgb(v, v, v));
              }
          if (c.Input == TBoxReducer::riBits) {
            // The reference below is painted with the same two colours and the same threshold of
            // 127 that Reduce uses to set its bits.
            setup.Zero = Color32(10, 20, 30, 255);
            setup.One = Color32(200, 100, 50, 128);
            for (int y = 0; y < image.height(); ++y)
              for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y,
                               qRed(image.pixel(x, y)) > 127 ? qRgba(200, 100, 50, 128) : qRgb(10, 20, 30));
          }
          // The detour through RGB32 sets every alpha to 255.
          if (!c.Alpha && c.Input == TBoxReducer::riColour)
            image = image.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
          const TBitmap32 reduced = Reduce(image, setup, order);
          EXPECT_LE(Difference(reduced, BlockMeans(image, factor)), 1);
        }
}

// Blocks of more than 256 x 256 pixels, whose sums keep less of each colour.
TEST(BoxReducer, LargeBlocks) {
  for (bool alpha : {false, true}) {
    const QImage image = Sample(601, 301, alpha, 9);
    TBoxReducer::TSetup setup;
    // A full block holds 90000 pixels, above 65536. The 601 x 301 picture also leaves a last
    // column and a last row of blocks one pixel thick.
    setup.Factor = 300;
    setup.Alpha = alpha;
    EXPECT_LE(Difference(Reduce(image, setup, TopDown), BlockMeans(image, 300)), 1) << alpha;
  }
}

// Runs of one colour add as the same pixels one by one would.
TEST(BoxReducer, OneColourRuns) {
  for (int factor : {3, 300})
    for (bool alpha : {false, true}) {
      TBoxReducer::TSetup setup;
      setup.Width = 700;
      setup.Height = 5;
      setup.Factor = factor;
      setup.Alpha = alpha;
      TBoxReducer runs, pixels;
      ASSERT_TRUE(runs.Start(setup) && pixels.Start(setup));
      // Rows alternate between a translucent and an opaque colour, so blocks mix alphas; with one
      // colour only, a wrong weighting would not show.
      const TColor32 colours[2] = {Color32(200, 30, 90, 77), Color32(10, 250, 128, 255)};
      for (int y = 0; y < 5; ++y) {
        const TColor32 c = colours[y % 2];
        const std::vector<TColor32> row(700, c);
        runs.AddSolid(y, 0, 333, c);
        // The second run reaches past the row's 700 pixels and must be cut there. The join at 333
        // is a block edge for factor 3 and lies inside a block for factor 300.
        runs.AddSolid(y, 333, 1000, c);
        pixels.AddColour(y, 0, 1, row.data(), 700);
        runs.RowDone(y);
        pixels.RowDone(y);
      }
      const TBitmap32 a = runs.Finish(), b = pixels.Finish();
      ASSERT_EQ(a.Width(), b.Width());
      // Both reducers see the same pixels, so the results must be equal, with no allowance for
      // rounding.
      for (int x = 0; x < a.Width(); ++x)
        for (int y = 0; y < a.Height(); ++y)
          EXPECT_EQ(a.Pixel(x, y), b.Pixel(x, y)) << factor << " " << alpha;
    }
}

// Colours already multiplied by alpha come out as the same picture with
// straight alpha.
TEST(BoxReducer, PremultipliedColours) {
  const QImage image = Sample(29, 17, true, 5);
  const QImage premultiplied = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  TBoxReducer::TSetup setup;
  setup.Width = 29;
  setup.Height = 17;
  setup.Factor = 4;
  setup.Alpha = setup.Premultiplied = true;
  TBoxReducer reducer;
  ASSERT_TRUE(reducer.Start(setup));
  for (int y = 0; y < 17; ++y) {
    reducer.AddColour(y, 0, 1, reinterpret_cast<const TColor32 *>(premultiplied.constScanLine(y)), 29);
    reducer.RowDone(y);
  }
  // Premultiplying to 8 bits has already rounded the colours, hence a tolerance of 2 instead of 1.
  EXPECT_LE(Difference(reducer.Finish(), BlockMeans(image, 4)), 2);
}

// Rows a hostile file sends twice, out of order or outside the picture go
// nowhere outside the sums; a decoder that stops early still gets a picture
// of the full reduced size.
TEST(BoxReducer, RowsOutOfOrderOrMissing) {
  TBoxReducer::TSetup setup;
  setup.Width = 40;
  setup.Height = 30;
  setup.Factor = 4;
  TBoxReducer reducer;
  ASSERT_TRUE(reducer.Start(setup));
  // The row is longer than the picture is wide, so even a start at 0 runs over the right edge.
  const std::vector<TColor32> row(100, Color32(255, 255, 255));
  // Rows 0 and 3 come twice, and -5, 30 and 1000 lie outside the 30 rows. Column 39 is the last
  // one, 40 and -1 are just outside, and each row is declared done four times.
  for (int y : {0, 29, 1, 0, -5, 30, 1000, 12, 3, 3})
    for (int x : {0, 39, 40, -1}) {
      reducer.AddColour(y, x, 1, row.data(), 100);
      reducer.RowDone(y);
    }
  const TBitmap32 reduced = reducer.Finish();
  // Partial blocks count as whole ones: 40 / 4 = 10 columns, and 30 / 4 = 7.5 becomes 8 rows.
  EXPECT_EQ(reduced.Width(), 10);
  EXPECT_EQ(reduced.Height(), 8);
  TBoxReducer refused;
  setup.Factor = TBoxReducer::kMaxFactor + 1;
  EXPECT_FALSE(refused.Start(setup));
}

}  // namespace
