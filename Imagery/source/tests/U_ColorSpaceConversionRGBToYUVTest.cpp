// RGB, grey and palette to YUV: exact values, the double-precision matrix and libswscale as oracles,
// round trips, bit-identical forms, every destination layout and every pixel of odd sizes.

#include <gtest/gtest.h>

#include "ColorTestSupport.h"

using namespace colorconv;

namespace {

// Gives the converter through its base class, so the tests use it only by Ready and Convert. Tests
// that convert back to RGB must pass the same standard to the reverse converter, which is SMPTE
// 170M when none is named here.
std::unique_ptr<TColorConverterBase> ToYUV(EPixelFormat s, EPixelFormat d,
                                           TYUVStandard standard = YUVSTD_SMPTE_170M) {
  return std::make_unique<TRGBToYUVTable>(s, d, 0.0f, 1.0f, 1.0f, standard);
}

// Writes four bytes per pixel in the order B, G, R, A, so the picture must have been made as
// BGRA32.
void FillBGRA(TestPicture &p, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  for (int y = 0; y < p.pic.height; ++y)
    for (int x = 0; x < p.pic.width; ++x) {
      uint8_t *q = p.Line(0, y) + 4 * x;
      q[0] = b, q[1] = g, q[2] = r, q[3] = a;
    }
}

TEST(RGBToYUV, WhiteBlackAndRedAreExact) {
  // Red in full range: Y is 0.299 * 255 = 76.2, so 76; U is 128 - 43.0, so 85; V is 128 + 127.5 =
  // 255.5, which must be held at 255 and not wrap to 0. In video range Y is 16 + 0.299 * 219 =
  // 81.5 (just under), so 81, and V is 128 + 112 = 240.
  const struct {
    EPixelFormat dst;
    uint8_t r, g, b, y, u, v;
  } cases[] = {
      // Rounded to nearest: white stays neutral (truncation gave U 130, V 131).
      {PFMT_YUV420P, 255, 255, 255, 235, 128, 128},  {PFMT_YUV420P, 0, 0, 0, 16, 128, 128},
      {PFMT_YUVJ420P, 255, 255, 255, 255, 128, 128}, {PFMT_YUVJ420P, 0, 0, 0, 0, 128, 128},
      {PFMT_YUVJ420P, 255, 0, 0, 76, 85, 255},       {PFMT_YUV420P, 255, 0, 0, 81, 90, 240},
  };
  for (const auto &c : cases)
    for (TColorConverterForm form : RunnableForms()) {
      SCOPED_TRACE(std::string(FormatName(c.dst)) + " " + FormName(form) + " " + std::to_string(c.r) + "," +
                   std::to_string(c.g) + "," + std::to_string(c.b));
      // The limit holds until the end of the loop body, so it covers both the building and the
      // running of the converter.
      FormLimit limit(form);
      TestPicture src(2, 2, PFMT_BGRA32), dst(2, 2, c.dst);
      FillBGRA(src, c.r, c.g, c.b);
      ASSERT_TRUE(ToYUV(PFMT_BGRA32, c.dst)->Convert(src, dst, 0, 2));
      // The last luma sample shows that the second row and column were written. A 2 x 2 picture
      // has a single sample in each chroma plane.
      EXPECT_EQ(dst.Line(0, 1)[1], c.y);
      EXPECT_EQ(dst.Line(1, 0)[0], c.u);
      EXPECT_EQ(dst.Line(2, 0)[0], c.v);
    }
}

TEST(RGBToYUV, ChromaOfABlockIsTheRoundedMean) {
  TestPicture src(2, 2, PFMT_BGRA32), dst(2, 2, PFMT_YUVJ420P);
  FillBGRA(src, 0, 0, 0);
  src.Line(0, 0)[2] = 255;  // one red pixel
  ASSERT_TRUE(ToYUV(PFMT_BGRA32, PFMT_YUVJ420P)->Convert(src, dst, 0, 2));
  const TRGBToYUVTable::TMatrix m = MakeRGBToYUVMatrix(YUVSTD_SMPTE_170M, true);
  // Matrix rows 1 and 2 are U and V, column 0 is red, and 32768 stands for 1.0. One red pixel in
  // four moves chroma by a quarter: U is about 128 - 43.0 / 4 = 117.2, so 117, and V about 128 +
  // 127.5 / 4 = 159.9, so 160. Adding 0.5 before floor rounds to nearest, also for a negative
  // coefficient.
  EXPECT_EQ(dst.Line(1, 0)[0], int(std::floor(128.0 + 255.0 * m.m[1][0] / 32768.0 / 4 + 0.5)));
  EXPECT_EQ(dst.Line(2, 0)[0], int(std::floor(128.0 + 255.0 * m.m[2][0] / 32768.0 / 4 + 0.5)));
  // Luma is not averaged: the red pixel keeps its 76 and its black neighbour stays 0.
  EXPECT_EQ(dst.Line(0, 0)[0], 76);
  EXPECT_EQ(dst.Line(0, 0)[1], 0);
}

TEST(RGBToYUV, AgreesWithDoubleMatrixAndLibswscale) {
  for (EPixelFormat d : {PFMT_YUV444P, PFMT_YUVJ444P, PFMT_YUV420P, PFMT_YUVJ420P}) {
    SCOPED_TRACE(FormatName(d));
    // The horizontal shift alone decides sub, which is enough here because the formats in this
    // list halve chroma either in both directions or in neither.
    const bool full = PixelFormatInfo(d).color_space == CS_YUVJ, sub = PixelFormatInfo(d).x_chroma_shift;
    TestPicture src(64, 32, PFMT_BGRA32), ours(64, 32, d), peer(64, 32, d);
    src.Fill(9);
    ASSERT_TRUE(ToYUV(PFMT_BGRA32, d)->Convert(src, ours, 0, 32));
    // The largest error of each plane is collected over the whole picture, so a failure reports
    // one number per plane and not one per pixel.
    int worst[3] = {};
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint8_t *p = src.Line(0, y) + 4 * x;
        worst[0] = std::max(worst[0], std::abs(ours.Line(0, y)[x] -
                                               int(std::lround(RGBToYUVDouble(p[2], p[1], p[0], full).y))));
      }
    for (int cy = 0; cy < (sub ? 16 : 32); ++cy)
      for (int cx = 0; cx < (sub ? 32 : 64); ++cx) {
        double u = 0, v = 0;
        // The reference chroma is the mean of an n x n box, taken in double precision and rounded
        // only once at the end. With n = 2, sample (3, 1) averages columns 6 and 7 of rows 2 and
        // 3.
        const int n = sub ? 2 : 1;
        for (int dy = 0; dy < n; ++dy)
          for (int dx = 0; dx < n; ++dx) {
            const uint8_t *p = src.Line(0, cy * n + dy) + 4 * (cx * n + dx);
            const DoubleYUV e = RGBToYUVDouble(p[2], p[1], p[0], full);
            u += e.u / (n * n);
            v += e.v / (n * n);
          }
        worst[1] = std::max(worst[1], std::abs(ours.Line(1, cy)[cx] - int(std::lround(u))));
        worst[2] = std::max(worst[2], std::abs(ours.Line(2, cy)[cx] - int(std::lround(v))));
      }
    EXPECT_LE(worst[0], 1);
    EXPECT_LE(worst[1], 2);
    EXPECT_LE(worst[2], 2);
    if (sub) continue;  // libswscale's chroma filter of 4:2:0 is not a box: compare it at 4:4:4
    ASSERT_TRUE(SwscaleConvert(src, peer, true, full));
    int worstPeer[3] = {};
    // One pair of bounds serves the three planes because only 4:4:4 gets this far; subsampled
    // chroma planes would be read past their end.
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
          worstPeer[p] = std::max(worstPeer[p], std::abs(ours.Line(p, y)[x] - peer.Line(p, y)[x]));
    EXPECT_LE(worstPeer[0], 1);
    EXPECT_LE(worstPeer[1], 2);
    EXPECT_LE(worstPeer[2], 2);
  }
}

TEST(RGBToYUV, RoundTripThrough444StaysWithinTwoLevels) {
  for (EPixelFormat d : {PFMT_YUV444P, PFMT_YUVJ444P})
    for (int standard = YUVSTD_ITU_709; standard <= YUVSTD_SMPTE_240M; ++standard) {
      SCOPED_TRACE(std::string(FormatName(d)) + " standard " + std::to_string(standard));
      TestPicture src(128, 64, PFMT_RGB24), yuv(128, 64, d), back(128, 64, PFMT_RGB24);
      src.Fill(uint32_t(standard));
      ASSERT_TRUE(ToYUV(PFMT_RGB24, d, TYUVStandard(standard))->Convert(src, yuv, 0, 64));
      // The way back must use the same standard, or the matrices would not cancel. At 4:4:4 no
      // chroma is averaged, so what remains is the rounding of the two steps.
      ASSERT_TRUE(TYUVToRGBTable(d, PFMT_RGB24, 0, 1, 1, TYUVStandard(standard)).Convert(yuv, back, 0, 64));
      int worst = 0;
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 3 * 128; ++x)
          worst = std::max(worst, std::abs(src.Line(0, y)[x] - back.Line(0, y)[x]));
      EXPECT_LE(worst, 2);
    }
}

TEST(RGBToYUV, EveryFormGivesTheSameBytes) {
  for (EPixelFormat s : {PFMT_BGRA32, PFMT_RGBA32, PFMT_ARGB32, PFMT_ABGR32, PFMT_RGB24, PFMT_BGR24})
    for (EPixelFormat d : {PFMT_YUV420P, PFMT_YUVJ420P, PFMT_NV12, PFMT_NV21})
      for (int w : {1, 2, 7, 8, 9, 16, 17, 31, 32, 33, 66})
        for (int standard : {YUVSTD_ITU_709, YUVSTD_SMPTE_170M, YUVSTD_SMPTE_240M}) {
          SCOPED_TRACE(std::string(FormatName(s)) + " -> " + FormatName(d) + " width " + std::to_string(w));
          TestPicture src(w, 5, s, false, true), ref(w, 5, d, true, true);  // exact-size lines
          src.Fill(uint32_t(w + standard));
          {
            FormLimit plain(CCF_PLAIN);
            ASSERT_TRUE(ToYUV(s, d, TYUVStandard(standard))->Convert(src, ref, 0, 5));
          }
          for (TColorConverterForm form : RunnableForms()) {
            FormLimit limit(form);
            TestPicture out(w, 5, d, true, true);
            ASSERT_TRUE(ToYUV(s, d, TYUVStandard(standard))->Convert(src, out, 0, 5));
            std::string where;
            EXPECT_TRUE(out.SameAs(ref, &where)) << FormName(form) << " " << where;
          }
        }
}

// A picture of 4 x 4 blocks of one colour loses nothing to any chroma subsampling, odd edges included,
// so every destination layout must give back the colours it was given.
// Byte layouts into one chroma row per line, any layout into chroma blocks of planar layouts (4:4:0,
// 4:1:1, 4:1:0, and every sampling from the other layouts), and every grey layout into planar and
// packed 4:2:2 layouts, take paths of their own: the bytes of the plain form (the line writer) in
// every form, alpha plane included, in two bands.
TEST(RGBToYUV, RowBlockAndGreyPathsGiveTheReferenceBytes) {
  for (EPixelFormat s : {PFMT_BGRA32, PFMT_ARGB32, PFMT_RGB24, PFMT_GRAY8, PFMT_RGB565LE, PFMT_RGB48BE, PFMT_BGR8,
                         PFMT_RGB4_BYTE, PFMT_GRAY16BE, PFMT_Y400A, PFMT_MONOBLACK, PFMT_MONOWHITE})
    for (EPixelFormat d : {PFMT_YUV444P, PFMT_YUVJ444P, PFMT_YUV422P, PFMT_YUVJ422P, PFMT_YUYV422, PFMT_UYVY422,
                           PFMT_YUV420P, PFMT_YUVJ420P, PFMT_YUV410P, PFMT_YUV440P, PFMT_YUVJ411P, PFMT_NV21})
      for (const auto &[w, h] : {std::pair{1, 1}, {7, 5}, {64, 8}, {33, 9}, {17, 6}}) {
        SCOPED_TRACE(std::string(FormatName(s)) + " -> " + FormatName(d) + " " + std::to_string(w) + "x" +
                     std::to_string(h));
        TestPicture src(w, h, s), ref(w, h, d, true);
        src.Fill(uint32_t(w * h + d + 7 * s));
        {
          FormLimit plain(CCF_PLAIN);
          ASSERT_TRUE(ToYUV(s, d)->Convert(src, ref, 0, h));
        }
        for (TColorConverterForm form : RunnableForms()) {
          FormLimit limit(form);
          TestPicture out(w, h, d, true);
          // A byte that a path forgets keeps 0x33 and shows up as a difference from the reference.
          out.Set(0x33);
          auto conv = ToYUV(s, d);
          // The last two arguments are the first row and the number of rows. Here h rows from row
          // 4 reach past the bottom, and at height 1 the band starts below the picture; Convert is
          // still expected to return true and leave the right bytes. Splitting at row 4 keeps the
          // four-row chroma blocks of 4:1:0 whole, and running the lower band first shows that the
          // order does not matter.
          ASSERT_TRUE(conv->Convert(src, out, 4, h));
          ASSERT_TRUE(conv->Convert(src, out, 0, 4));
          std::string where;
          EXPECT_TRUE(out.SameAs(ref, &where)) << FormName(form) << " " << where;
        }
      }
}

TEST(RGBToYUV, EveryDestinationWritesEveryPixel) {
  const int w = 13, h = 7;
  TestPicture src(w, h, PFMT_RGBA32);
  std::mt19937 rng(17);
  uint8_t colours[4][4][3];
  for (auto &row : colours)
    for (auto &c : row)
      for (auto &v : c) v = uint8_t(rng());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Only the colour bytes are copied. At 13 x 7 the indices reach column 3 and row 1, and the
      // last block is one pixel wide and three rows high.
      std::memcpy(src.Line(0, y) + 4 * x, colours[y / 4][x / 4], 3);
      // Alpha differs at every pixel, up to 12 * 16 + 6 = 198, because it is not subsampled and
      // can be checked pixel by pixel.
      src.Line(0, y)[4 * x + 3] = uint8_t(x * 16 + y);
    }
  // Counting the formats tested keeps the loop from passing by skipping them; a newly writable
  // destination needs the total below changed.
  int destinations = 0;
  for (int f = 1; f < PFMT_COUNT; ++f) {
    const EPixelFormat d = EPixelFormat(f);
    if (!TRGBToYUVTable::CanConvert(PFMT_RGBA32, d)) continue;
    SCOPED_TRACE(FormatName(d));
    auto conv = ToYUV(PFMT_RGBA32, d);
    // For these formats CanConvert says yes while Ready says no, so a caller has to ask Ready
    // before converting.
    if (PixelFormatInfo(d).cbits == 16) {  // 16-bit YUV is read, not written
      EXPECT_FALSE(conv->Ready());
      continue;
    }
    ++destinations;
    ASSERT_TRUE(conv->Ready());
    TestPicture yuv(w, h, d, true), back(w, h, PFMT_RGBA32);
    yuv.Set(0x5A);
    ASSERT_TRUE(conv->Convert(src, yuv, 0, 4));
    // The second band has three rows, so the bottom chroma block is incomplete in layouts that
    // share chroma over two or four rows.
    ASSERT_TRUE(conv->Convert(src, yuv, 4, 3));
    ASSERT_TRUE(TYUVToRGBTable(d, PFMT_RGBA32, 0, 1, 1, YUVSTD_SMPTE_170M).Convert(yuv, back, 0, h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(back.Line(0, y)[4 * x + c], src.Line(0, y)[4 * x + c], 2) << x << "," << y;
        }
        // Alpha comes back only if the layout has a fourth plane or, as AYUV does, holds it within
        // the pixel. It passes through no matrix, so it must match exactly, unlike the colours.
        if (yuv.pic.data[3] || d == PFMT_AYUV) {
          EXPECT_EQ(back.Line(0, y)[4 * x + 3], src.Line(0, y)[4 * x + 3]) << x << "," << y;
        }
      }
  }
  EXPECT_EQ(destinations, 17);
}

TEST(RGBToYUV, ByteOrderDoesNotChangeTheResult) {
  TestPicture rgba(19, 6, PFMT_RGBA32), argb(19, 6, PFMT_ARGB32), bgr(19, 6, PFMT_BGR24);
  rgba.Fill(21);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 19; ++x) {
      const uint8_t *p = rgba.Line(0, y) + 4 * x;
      uint8_t *q = argb.Line(0, y) + 4 * x, *b = bgr.Line(0, y) + 3 * x;
      // The same pixel is stored as A, R, G, B here and as B, G, R below, so the three sources
      // differ in layout only.
      q[0] = p[3], q[1] = p[0], q[2] = p[1], q[3] = p[2];
      b[0] = p[2], b[1] = p[1], b[2] = p[0];
    }
  for (EPixelFormat d : {PFMT_YUV420P, PFMT_YUVJ422P, PFMT_NV21, PFMT_UYVY422, PFMT_YUV410P}) {
    SCOPED_TRACE(FormatName(d));
    // No alpha plane is asked for, so the BGR24 source, which has no alpha to give, can still
    // match the other two byte for byte.
    TestPicture a(19, 6, d), b(19, 6, d), c(19, 6, d);
    ASSERT_TRUE(ToYUV(PFMT_RGBA32, d)->Convert(rgba, a, 0, 6));
    ASSERT_TRUE(ToYUV(PFMT_ARGB32, d)->Convert(argb, b, 0, 6));
    ASSERT_TRUE(ToYUV(PFMT_BGR24, d)->Convert(bgr, c, 0, 6));
    EXPECT_TRUE(a.SameAs(b));
    EXPECT_TRUE(a.SameAs(c));
  }
}

TEST(RGBToYUV, SemiPlanarHoldsThePlanarSamples) {
  for (EPixelFormat s : {PFMT_BGRA32, PFMT_RGB24, PFMT_RGB565LE})
    for (EPixelFormat d : {PFMT_NV12, PFMT_NV21}) {
      SCOPED_TRACE(std::string(FormatName(s)) + " -> " + FormatName(d));
      TestPicture src(37, 9, s), planar(37, 9, PFMT_YUV420P), semi(37, 9, d);
      src.Fill(5);
      ASSERT_TRUE(ToYUV(s, PFMT_YUV420P)->Convert(src, planar, 0, 9));
      ASSERT_TRUE(ToYUV(s, d)->Convert(src, semi, 0, 9));
      for (int y = 0; y < 9; ++y) EXPECT_EQ(std::memcmp(planar.Line(0, y), semi.Line(0, y), 37), 0);
      // Chroma sizes round up: 9 rows give 5 and 37 columns give 19, so the last sample of an odd
      // edge is compared too.
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 19; ++x) {
          // NV12 stores each pair as U, V and NV21 as V, U; the offset picks the byte that belongs
          // to each planar sample.
          EXPECT_EQ(semi.Line(1, y)[2 * x + (d == PFMT_NV12 ? 0 : 1)], planar.Line(1, y)[x]);
          EXPECT_EQ(semi.Line(1, y)[2 * x + (d == PFMT_NV12 ? 1 : 0)], planar.Line(2, y)[x]);
        }
    }
}

TEST(RGBToYUV, GreyGivesNeutralChroma) {
  // Video range maps grey g to 16 + g * 219 / 255, so 128 gives 125.9, stored as 126, and 200
  // gives 187.8, stored as 188. The 16-bit value 0xFF00 must give 254 in full range, as 65280 *
  // 255 / 65535 is 254.0; taking its high byte alone would give 255. The first pixel of the 1-bit
  // formats is the top bit, and a set bit is white in MONOBLACK but black in MONOWHITE.
  const struct {
    EPixelFormat src;
    uint8_t bytes[2];  // the first pixel
    uint8_t video, full;
  } cases[] = {{PFMT_GRAY8, {0}, 16, 0},
               {PFMT_GRAY8, {255}, 235, 255},
               {PFMT_GRAY8, {128}, 126, 128},
               {PFMT_GRAY16BE, {0xFF, 0x00}, 234, 254},
               {PFMT_GRAY16LE, {0xFF, 0xFF}, 235, 255},
               {PFMT_MONOBLACK, {0x80}, 235, 255},
               {PFMT_MONOWHITE, {0x80}, 16, 0},
               {PFMT_Y400A, {200, 7}, 188, 200}};
  for (const auto &c : cases)
    for (EPixelFormat d : {PFMT_YUV420P, PFMT_YUVJ420P, PFMT_NV12, PFMT_YUYV422, PFMT_AYUV}) {
      SCOPED_TRACE(std::string(FormatName(c.src)) + " -> " + FormatName(d));
      TestPicture src(1, 1, c.src), dst(1, 1, d);
      // A one-pixel row of the 8-bit and 1-bit formats holds one byte, so the second array byte is
      // copied only for the 16-bit ones.
      std::memcpy(src.Line(0, 0), c.bytes, PixelFormatInfo(c.src).bpp >= 16 ? 2 : 1);
      // None of the expected values is 0x33, so a sample left unwritten cannot pass.
      dst.Set(0x33);
      ASSERT_TRUE(ToYUV(c.src, d)->Convert(src, dst, 0, 1));
      // YUVJ420P is the only full-range destination in this list; the others are held to the video
      // column.
      const bool full = d == PFMT_YUVJ420P;
      uint8_t y, u, v;
      if (d == PFMT_AYUV) {
        // AYUV is read here as V, U, Y, A in memory. Its alpha is the source's 7 for Y400A and
        // opaque for greys that carry none.
        v = dst.Line(0, 0)[0], u = dst.Line(0, 0)[1], y = dst.Line(0, 0)[2];
        EXPECT_EQ(dst.Line(0, 0)[3], c.src == PFMT_Y400A ? 7 : 255);
      } else if (d == PFMT_YUYV422) {
        // Even a single pixel fills a whole four-byte group, Y, U, Y, V, so V is found at byte 3.
        y = dst.Line(0, 0)[0], u = dst.Line(0, 0)[1], v = dst.Line(0, 0)[3];
      } else if (d == PFMT_NV12) {
        y = dst.Line(0, 0)[0], u = dst.Line(1, 0)[0], v = dst.Line(1, 0)[1];
      } else {
        y = dst.Line(0, 0)[0], u = dst.Line(1, 0)[0], v = dst.Line(2, 0)[0];
      }
      EXPECT_EQ(y, full ? c.full : c.video);
      EXPECT_EQ(u, 128);
      EXPECT_EQ(v, 128);
    }
}

TEST(RGBToYUV, AlphaGoesToThePlaneOrIsOpaque) {
  TestPicture src(11, 5, PFMT_ABGR32), rgb(11, 5, PFMT_RGB24);
  src.Fill(8);
  rgb.Fill(8);
  for (TColorConverterForm form : RunnableForms()) {
    FormLimit limit(form);
    TestPicture dst(11, 5, PFMT_YUV420P, true), fromRGB(11, 5, PFMT_YUV444P, true);
    ASSERT_TRUE(ToYUV(PFMT_ABGR32, PFMT_YUV420P)->Convert(src, dst, 0, 5));
    ASSERT_TRUE(ToYUV(PFMT_RGB24, PFMT_YUV444P)->Convert(rgb, fromRGB, 0, 5));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 11; ++x) {
        // ABGR32 keeps alpha in its first byte. The alpha plane has full size even though the
        // chroma of YUV420P is halved, so every pixel has its own value.
        EXPECT_EQ(dst.Line(3, y)[x], src.Line(0, y)[4 * x]) << FormName(form);
        // RGB24 has no alpha, yet the plane must still be filled, with 255.
        EXPECT_EQ(fromRGB.Line(3, y)[x], 255);
      }
  }
}

TEST(RGBToYUV, PairsWithoutRoutinesBefore) {
  // 4-bit, 1-bit and 16-bit sources and YUVJ411P destinations now convert.
  for (EPixelFormat s :
       {PFMT_RGB4, PFMT_BGR4_BYTE, PFMT_MONOWHITE, PFMT_RGB565BE, PFMT_BGR444LE, PFMT_RGB48LE})
    for (EPixelFormat d : {PFMT_YUVJ411P, PFMT_UYYVYY411, PFMT_YUV420P}) {
      SCOPED_TRACE(std::string(FormatName(s)) + " -> " + FormatName(d));
      // Only readiness is asked here; no picture is converted.
      EXPECT_TRUE(ToYUV(s, d)->Ready());
    }
  // The static check refuses a palette source before any converter is built.
  EXPECT_FALSE(TRGBToYUVTable::CanConvert(PFMT_PAL8, PFMT_YUV420P));
}

}  // namespace
