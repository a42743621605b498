// RGB to RGB repacking: byte orders, copies, exact round trips, palettes read at their own width,
// bit-identical forms, and the dither independent of how a picture is cut into bands.

#include <gtest/gtest.h>

#include "ColorTestSupport.h"

using namespace colorconv;

namespace {

TRGBtoRGBConverter Repack(EPixelFormat s, EPixelFormat d) {
  return TRGBtoRGBConverter(s, d, 0.0f, 1.0f, 1.0f, YUVSTD_SMPTE_170M);
}

TEST(RGBToRGB, ByteOrders) {
  const struct {
    EPixelFormat src, dst;
    uint8_t in[4], out[4];
  } cases[] = {
      {PFMT_BGRA32, PFMT_RGBA32, {10, 20, 30, 40}, {30, 20, 10, 40}},
      {PFMT_ARGB32, PFMT_ABGR32, {1, 2, 3, 4}, {1, 4, 3, 2}},
      {PFMT_ARGB32, PFMT_BGRA32, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {PFMT_RGBA32, PFMT_ARGB32, {1, 2, 3, 4}, {4, 1, 2, 3}},
      {PFMT_ABGR32, PFMT_BGRA32, {1, 2, 3, 4}, {2, 3, 4, 1}},
      {PFMT_RGB24, PFMT_ARGB32, {7, 8, 9}, {255, 7, 8, 9}},
      {PFMT_BGR24, PFMT_RGBA32, {7, 8, 9}, {9, 8, 7, 255}},
      {PFMT_BGRA32, PFMT_RGB24, {7, 8, 9, 1}, {9, 8, 7}},
      {PFMT_RGB24, PFMT_BGR24, {7, 8, 9}, {9, 8, 7}},
      {PFMT_RGB555LE, PFMT_BGRA32, {0xFF, 0x7F}, {255, 255, 255, 255}},
      {PFMT_RGB555LE, PFMT_BGRA32, {0x00, 0x7C}, {0, 0, 255, 255}},
      {PFMT_RGB565LE, PFMT_BGRA32, {0x1F, 0x00}, {255, 0, 0, 255}},
      {PFMT_BGR565BE, PFMT_RGB24, {0xF8, 0x00}, {0, 0, 255}},
  };
  for (const auto &c : cases)
    for (int w : {1, 3, 4, 5, 16, 19, 37}) {
      SCOPED_TRACE(std::string(FormatName(c.src)) + " -> " + FormatName(c.dst) + " width " +
                   std::to_string(w));
      const int sb = PixelFormatInfo(c.src).bpp / 8, db = PixelFormatInfo(c.dst).bpp / 8;
      for (TColorConverterForm form : RunnableForms()) {
        FormLimit limit(form);
        // Lines of exact size (one run of pixels for the shuffles) and padded ones.
        TestPicture src(w, 2, c.src, false, w % 2 == 1), dst(w, 2, c.dst, false, w % 2 == 1);
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < w; ++x) std::memcpy(src.Line(0, y) + sb * x, c.in, sb);
        ASSERT_TRUE(Repack(c.src, c.dst).Convert(src, dst, 0, 2));
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < w; ++x)
            EXPECT_EQ(std::memcmp(dst.Line(0, y) + db * x, c.out, db), 0) << FormName(form) << " pixel " << x;
      }
    }
}

// Byte layouts, byte palettes, 8-bit and 16-bit fields and 16-bit channels into byte, field, nibble
// and 16-bit channel layouts: every form gives, pixel by pixel, what the canonical reader and writer
// give (ARGB32 into 3-3-2 dithered at the picture line), at widths around the steps of the shuffles,
// packers and look-ups, in two bands.
TEST(RGBToRGB, LayoutsAndPalettesEveryFormGivesTheReferenceBytes) {
  const EPixelFormat bytes[] = {PFMT_ARGB32, PFMT_RGBA32, PFMT_ABGR32, PFMT_BGRA32, PFMT_RGB24, PFMT_BGR24};
  std::vector<EPixelFormat> sources(std::begin(bytes), std::end(bytes)), dests = sources;
  for (EPixelFormat f : {PFMT_PAL8, PFMT_RGB8, PFMT_BGR4_BYTE, PFMT_RGB565BE, PFMT_BGR555LE, PFMT_RGB48LE})
    sources.push_back(f);
  for (EPixelFormat f : {PFMT_RGB565LE, PFMT_BGR555BE, PFMT_RGB444LE, PFMT_RGB8, PFMT_BGR8, PFMT_BGR4_BYTE,
                         PFMT_RGB4, PFMT_RGB48BE, PFMT_BGR565BE})
    dests.push_back(f);
  for (EPixelFormat s : sources)
    for (EPixelFormat d : dests)
      for (int w : {1, 5, 6, 7, 16, 21, 37, 64, 100, 143}) {
        const TRGBChannelLayout &sl = RGBChannelLayout(s), &dl = RGBChannelLayout(d);
        if (s == d || (sl.packing == CP_WORDS && dl.packing == CP_WORDS)) continue;  // copies, or refused
        SCOPED_TRACE(std::string(FormatName(s)) + " -> " + FormatName(d) + " width " + std::to_string(w));
        TestPicture src(w, 3, s), expect(w, 3, d), dst(w, 3, d);
        src.Fill(uint32_t(s * 64 + d + w));
        std::vector<uint8_t> palette(256 * 4), rgba(size_t(w) * 4);
        if (s == PFMT_PAL8) PaletteToRGBA(s, src.pic.data[1], palette.data());
        expect.Set(0x5A);
        for (int y = 0; y < 3; ++y) {
          ReadRGBLine(sl, src.Line(0, y), w, palette.data(), rgba.data());
          WriteRGBLine(dl, rgba.data(), w, expect.Line(0, y), s == PFMT_ARGB32 ? y : -1);
        }
        for (TColorConverterForm form : RunnableForms()) {
          FormLimit limit(form);
          dst.Set(0x5A);
          auto conv = Repack(s, d);
          ASSERT_TRUE(conv.Convert(src, dst, 1, 2));
          ASSERT_TRUE(conv.Convert(src, dst, 0, 1));
          std::string where;
          EXPECT_TRUE(dst.SameAs(expect, &where)) << FormName(form) << " " << where;
        }
      }
}

// 16-bit fields into 32-bit pixels: every form widens each field by repeating its bits and ignores the
// unused bit, at widths around the SIMD steps.
TEST(RGBToRGB, SixteenBitFieldsWidenInEveryForm) {
  int layouts = 0;
  for (int f = 1; f < PFMT_COUNT; ++f) {
    const EPixelFormat s = EPixelFormat(f);
    const TRGBChannelLayout &sl = RGBChannelLayout(s);
    if (sl.packing != CP_FIELDS16) continue;
    ++layouts;
    for (EPixelFormat d : {PFMT_BGRA32, PFMT_RGBA32, PFMT_ARGB32, PFMT_ABGR32})
      for (int w : {1, 15, 16, 17, 47, 100}) {
        SCOPED_TRACE(std::string(FormatName(s)) + " -> " + FormatName(d) + " width " + std::to_string(w));
        const TRGBChannelLayout &dl = RGBChannelLayout(d);
        TestPicture src(w, 3, s), dst(w, 3, d);
        src.Fill(uint32_t(f * w));
        for (TColorConverterForm form : RunnableForms()) {
          FormLimit limit(form);
          dst.Set(0x5A);
          ASSERT_TRUE(Repack(s, d).Convert(src, dst, 0, 3));
          for (int y = 0; y < 3; ++y)
            for (int x = 0; x < w; ++x) {
              const uint8_t *p = src.Line(0, y) + 2 * x, *o = dst.Line(0, y) + 4 * x;
              const uint32_t v = sl.big_endian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
              for (int c = 0; c < 3; ++c)
                ASSERT_EQ(o[dl.pos[c]], WidenField((v >> sl.pos[c]) & ((1u << sl.bits[c]) - 1), sl.bits[c]))
                    << FormName(form) << " pixel " << x << "," << y << " channel " << c;
              ASSERT_EQ(o[dl.pos[CH_A]], 255) << FormName(form) << " pixel " << x << "," << y;
            }
        }
      }
  }
  EXPECT_EQ(layouts, 12);
}

TEST(RGBToRGB, SameFormatCopiesTheLineOnly) {
  for (EPixelFormat f : {PFMT_BGRA32, PFMT_RGB4, PFMT_RGB565BE, PFMT_RGB48LE}) {
    SCOPED_TRACE(FormatName(f));
    // The destination's rows are padded here, so a byte written past a row
    // stays there to be seen.
    TestPicture src(11, 3, f), dst(11, 3, f, false, false, TestPicture::Padded);
    src.Fill(1);
    std::memset(dst.pic.data[0], 0xEE, size_t(dst.pic.linesize[0]) * 3);
    ASSERT_TRUE(Repack(f, f).Convert(src, dst, 0, 3));
    EXPECT_TRUE(dst.SameAs(src));
    const int bytes = (11 * PixelFormatInfo(f).bpp + 7) / 8;
    for (int y = 0; y < 3; ++y) EXPECT_EQ(dst.Line(0, y)[bytes], 0xEE);
  }
}

// Every layout of 8 bits or less per channel survives a trip through BGRA32 unchanged.
TEST(RGBToRGB, EveryPackedLayoutRoundTripsThroughBGRA) {
  int layouts = 0;
  for (int f = 1; f < PFMT_COUNT; ++f) {
    const EPixelFormat x = EPixelFormat(f);
    const TRGBChannelLayout &l = RGBChannelLayout(x);
    if (PixelFormatInfo(x).color_space != CS_RGB || l.packing == CP_NONE || l.packing == CP_PALETTE ||
        l.packing == CP_WORDS)
      continue;
    SCOPED_TRACE(FormatName(x));
    ++layouts;
    const int w = 23, h = 3;
    TestPicture src(w, h, x), mid(w, h, PFMT_BGRA32), back(w, h, x);
    // Written through the layout so that unused bits are zero, as the converters write them.
    std::vector<uint8_t> rgba(4 * w);
    std::mt19937 rng(f);
    for (int y = 0; y < h; ++y) {
      for (auto &b : rgba) b = uint8_t(rng());
      if (l.packing == CP_NIBBLES) std::memset(src.Line(0, y), 0, src.pic.linesize[0]);
      WriteRGBLine(l, rgba.data(), w, src.Line(0, y));
    }
    back.Set(0);
    ASSERT_TRUE(Repack(x, PFMT_BGRA32).Convert(src, mid, 0, h));
    ASSERT_TRUE(Repack(PFMT_BGRA32, x).Convert(mid, back, 0, h));
    std::string where;
    EXPECT_TRUE(back.SameAs(src, &where)) << where;
  }
  EXPECT_EQ(layouts, 24);
}

TEST(RGBToRGB, PalettesAreReadAtTheirOwnWidth) {
  // Palette entries are the 32-bit word ARGB, stored B, G, R, A.
  const struct {
    EPixelFormat format;
    uint8_t line[2];
    int indices[4];
  } cases[] = {{PFMT_PAL8, {3, 250}, {3, 250, -1, -1}},
               {PFMT_PAL4, {0x3C, 0x51}, {3, 12, 5, 1}},
               {PFMT_PAL2, {0x1B, 0}, {0, 1, 2, 3}},
               {PFMT_PAL16, {0x34, 0x12}, {0x1234, -1, -1, -1}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(FormatName(c.format));
    const int n = 1 << PixelFormatInfo(c.format).cbits;
    int w = 0;
    while (w < 4 && c.indices[w] >= 0) ++w;
    TestPicture src(w, 1, c.format), dst(w, 1, PFMT_RGB24);
    // The row holds only its own bytes (one for four 2-bit indices).
    for (int b = 0; b < src.PlaneBytes(0); ++b) src.Line(0, 0)[b] = c.line[b];
    for (int i = 0; i < n; ++i) {
      uint8_t *e = src.pic.data[1] + 4 * i;
      e[0] = uint8_t(i), e[1] = uint8_t(i >> 8), e[2] = uint8_t(i * 7), e[3] = 255;
    }
    ASSERT_TRUE(Repack(c.format, PFMT_RGB24).Convert(src, dst, 0, 1));
    for (int x = 0; x < w; ++x) {
      const int i = c.indices[x];
      EXPECT_EQ(dst.Line(0, 0)[3 * x], uint8_t(i * 7)) << x;
      EXPECT_EQ(dst.Line(0, 0)[3 * x + 1], uint8_t(i >> 8)) << x;
      EXPECT_EQ(dst.Line(0, 0)[3 * x + 2], uint8_t(i)) << x;
    }
  }
}

TEST(RGBToRGB, PaletteAgreesWithLibswscaleAndYUVPalettesAreDecoded) {
  TestPicture src(17, 4, PFMT_PAL8), ours(17, 4, PFMT_RGB24), peer(17, 4, PFMT_RGB24);
  src.Fill(12);
  ASSERT_TRUE(Repack(PFMT_PAL8, PFMT_RGB24).Convert(src, ours, 0, 4));
  ASSERT_TRUE(SwscaleConvert(src, peer, true, true));
  EXPECT_TRUE(ours.SameAs(peer));

  TestPicture yuv(2, 1, PFMT_YUVPAL8), rgb(2, 1, PFMT_RGBA32);
  yuv.Line(0, 0)[0] = 0;
  yuv.Line(0, 0)[1] = 1;
  const uint8_t entries[2][4] = {{235, 128, 128, 200}, {16, 128, 128, 255}};  // Y, U, V, A
  std::memcpy(yuv.pic.data[1], entries, 8);
  ASSERT_TRUE(Repack(PFMT_YUVPAL8, PFMT_RGBA32).Convert(yuv, rgb, 0, 1));
  const uint8_t expect[8] = {255, 255, 255, 200, 0, 0, 0, 255};
  EXPECT_EQ(std::memcmp(rgb.Line(0, 0), expect, 8), 0);
}

TEST(RGBToRGB, DitherDoesNotDependOnBands) {
  TestPicture src(37, 12, PFMT_ARGB32), whole(37, 12, PFMT_RGB8), bands(37, 12, PFMT_BGR8),
      bandsRGB(37, 12, PFMT_RGB8);
  src.Fill(4);
  auto conv = Repack(PFMT_ARGB32, PFMT_RGB8);
  ASSERT_TRUE(conv.Convert(src, whole, 0, 12));
  ASSERT_TRUE(conv.Convert(src, bandsRGB, 8, 4));
  ASSERT_TRUE(conv.Convert(src, bandsRGB, 0, 8));
  EXPECT_TRUE(whole.SameAs(bandsRGB));
  EXPECT_TRUE(Repack(PFMT_ARGB32, PFMT_BGR8).Convert(src, bands, 0, 12));
}

TEST(RGBToRGB, ReadyPairs) {
  EXPECT_TRUE(Repack(PFMT_RGB565LE, PFMT_BGRA32).Ready());
  EXPECT_TRUE(Repack(PFMT_RGB555LE, PFMT_ARGB32).Ready());
  EXPECT_TRUE(Repack(PFMT_RGB8, PFMT_RGB4).Ready());
  EXPECT_TRUE(Repack(PFMT_PAL4, PFMT_RGB565LE).Ready());
  EXPECT_TRUE(Repack(PFMT_BGRA32, PFMT_ARGB64BE).Ready());
  EXPECT_FALSE(Repack(PFMT_BGRA32, PFMT_PAL8).Ready());
  EXPECT_FALSE(Repack(PFMT_RGB48LE, PFMT_ARGB64LE).Ready());  // would lose the low bytes
  EXPECT_FALSE(Repack(PFMT_DXVA2_VLD, PFMT_BGRA32).Ready());
  EXPECT_FALSE(TRGBtoRGBConverter::CanConvert(PFMT_GRAY8, PFMT_BGRA32));
}

}  // namespace
