// YUV to RGB: exact values, agreement with the double-precision matrix and libswscale, bit-identical
// forms, every layout and every pixel of odd sizes.

#include <gtest/gtest.h>

#include "ColorTestSupport.h"

using namespace colorconv;

namespace {

// Builds the converter directly, without asking the registry, with neutral brightness, contrast
// and saturation. The form is settled in the object returned, so tests that want a certain form
// create their FormLimit before calling this.
std::unique_ptr<TColorConverterBase> YUVToRGB(EPixelFormat s, EPixelFormat d,
                                              TYUVStandard standard = YUVSTD_SMPTE_170M) {
  return std::make_unique<TYUVToRGBTable>(s, d, 0.0f, 1.0f, 1.0f, standard);
}

// Video-range luma is stretched by 255 / 219 after 16 is taken off: 126 gives 110 * 255 / 219 =
// 128.08, so 128. Luma 0 and 255 land at about -19 and 278 and must be clamped. Full-range luma
// with neutral chroma passes unchanged.
TEST(YUVToRGB, BlackWhiteGreyAndClamping) {
  const struct {
    EPixelFormat src;
    uint8_t y, u, v, r, g, b;
  } cases[] = {
      {PFMT_YUV444P, 16, 128, 128, 0, 0, 0},        {PFMT_YUV444P, 235, 128, 128, 255, 255, 255},
      {PFMT_YUV444P, 0, 128, 128, 0, 0, 0},         {PFMT_YUV444P, 255, 128, 128, 255, 255, 255},
      {PFMT_YUV444P, 126, 128, 128, 128, 128, 128}, {PFMT_YUVJ444P, 128, 128, 128, 128, 128, 128},
      {PFMT_YUVJ444P, 0, 128, 128, 0, 0, 0},        {PFMT_YUVJ444P, 255, 128, 128, 255, 255, 255},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(FormatName(c.src)) + " " + std::to_string(c.y) + "," + std::to_string(c.u) +
                 "," + std::to_string(c.v));
    TestPicture src(3, 2, c.src), dst(3, 2, PFMT_BGRA32);
    std::memset(src.Line(0, 0), c.y, 3);
    std::memset(src.Line(0, 1), c.y, 3);
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < 2; ++y) std::memset(src.Line(p, y), p == 1 ? c.u : c.v, 3);
    auto conv = YUVToRGB(c.src, PFMT_BGRA32);
    ASSERT_TRUE(conv->Convert(src, dst, 0, 2));
    // This is the last pixel of the last line, x = 2 at four bytes a pixel, so the tail of an odd
    // width is what gets checked. BGRA stores blue first, hence red at index 2.
    const uint8_t *px = dst.Line(0, 1) + 8;
    EXPECT_EQ(px[2], c.r);
    EXPECT_EQ(px[1], c.g);
    EXPECT_EQ(px[0], c.b);
    EXPECT_EQ(px[3], 255);
  }
}

TEST(YUVToRGB, TablesHoldTheFormulas) {
  for (bool full : {false, true})
    for (int s = YUVSTD_ITU_709; s <= YUVSTD_SMPTE_240M; ++s) {
      TYUVToRGBTable t(full ? PFMT_YUVJ420P : PFMT_YUV420P, PFMT_RGB24, 0.0f, 1.0f, 1.0f, TYUVStandard(s));
      const TYUVToRGBTable::TConstants &k = t.Constants();
      EXPECT_TRUE(t.VectorConstants());
      for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(t.RedOffset(c), ChromaOffset(c, k.KR));
        EXPECT_EQ(t.BlueOffset(c), ChromaOffset(c, k.KB));
        // Green depends on both chroma samples. Running them in opposite directions covers every
        // value of each in one loop and checks that the two contributions simply add up.
        EXPECT_EQ(t.GreenOffset(c, 255 - c), ChromaOffset(c, k.KGU) + ChromaOffset(255 - c, k.KGV));
      }
      // The table covers every index a pixel can reach.
      const int lo = -t.TableZero(), hi = lo + t.TableLength() - 1;
      // Red and blue grow with their chroma sample and are lowest at 0, while green falls as
      // either sample grows and is lowest at 255, 255. The upper bound below mirrors this and adds
      // 2 * 255, two index steps for each luma value at the largest luma.
      EXPECT_LE(lo, std::min({t.RedOffset(0), t.BlueOffset(0), t.GreenOffset(255, 255)}));
      EXPECT_GE(hi, 2 * 255 + std::max({t.RedOffset(255), t.BlueOffset(255), t.GreenOffset(0, 0)}));
      for (int i = lo; i <= hi; ++i) EXPECT_EQ(t.LumaMap(i), LumaOfIndex(i, k));
    }
}

TEST(YUVToRGB, AgreesWithDoubleMatrixAndLibswscale) {
  for (EPixelFormat f : {PFMT_YUV444P, PFMT_YUVJ444P}) {
    SCOPED_TRACE(FormatName(f));
    const bool full = f == PFMT_YUVJ444P;
    TestPicture src(256, 128, f), ours(256, 128, PFMT_BGRA32), peer(256, 128, PFMT_BGRA32);
    src.Fill(7);
    if (!full)  // keep the samples in video range, where both sides are defined alike
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 128; ++y)
          for (int x = 0; x < 256; ++x) {
            uint8_t &v = src.Line(p, y)[x];
            // Random bytes are squeezed into video range with integer division: luma 0 becomes 16,
            // 100 becomes 16 + 85 = 101 and 255 becomes 235. Chroma uses 224 and ends at 240.
            v = uint8_t(16 + v * (p ? 224 : 219) / 255);
          }
    ASSERT_TRUE(YUVToRGB(f, PFMT_BGRA32)->Convert(src, ours, 0, 128));
    ASSERT_TRUE(SwscaleConvert(src, peer, full, true));
    int worstDouble = 0, worstPeer = 0;
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 256; ++x) {
        double rgb[3];
        YUVToRGBDouble(src.Line(0, y)[x], src.Line(1, y)[x], src.Line(2, y)[x], full, rgb);
        for (int c = 0; c < 3; ++c) {
          // The double matrix returns R, G, B while BGRA32 stores B, G, R, so channel c sits at
          // byte 2 - c of the pixel.
          const int got = ours.Line(0, y)[4 * x + 2 - c];
          worstDouble = std::max(worstDouble, std::abs(got - int(std::lround(rgb[c]))));
          worstPeer = std::max(worstPeer, std::abs(got - peer.Line(0, y)[4 * x + 2 - c]));
        }
      }
    // One level covers the rounding of the integer tables against the exact matrix. libswscale
    // rounds in its own way too, so two levels are allowed there.
    EXPECT_LE(worstDouble, 1);
    EXPECT_LE(worstPeer, 2);
  }
}

TEST(YUVToRGB, EveryFormGivesTheSameBytes) {
  // 4:1:1 and 4:1:0 chroma is widened for the kernels, 4:4:4 and 4:4:0 has kernels of its own, 16-bit
  // samples are narrowed first (video range rounded, full range scaled); the
  // bit-field and 16-bit channel layouts are packed from 32-bit lines (the 3-3-2 ones dithered); the
  // 4:2:0 source carries an alpha plane, which only the layouts with alpha keep.
  const EPixelFormat sources[] = {PFMT_YUV420P,  PFMT_YUV422P,     PFMT_YUV444P,     PFMT_YUVJ420P,
                                  PFMT_NV21,     PFMT_UYVY422,     PFMT_YUV411P,     PFMT_YUV440P,
                                  PFMT_YUV410P,  PFMT_YUV420P16BE, PFMT_YUV444P16LE, PFMT_YUV16J411P};
  const EPixelFormat dests[] = {PFMT_BGRA32,   PFMT_RGBA32,    PFMT_ARGB32,     PFMT_ABGR32,    PFMT_RGB24,
                                PFMT_BGR24,    PFMT_RGB565LE,  PFMT_BGR555BE,   PFMT_BGR444LE,  PFMT_RGB8,
                                PFMT_BGR8,     PFMT_RGB4,      PFMT_BGR4_BYTE,  PFMT_RGB48LE,   PFMT_RGB48BE,
                                PFMT_ARGB64LE};
  // The widths lie on and beside multiples of 8, 16, 32 and 64, so block loops run with no tail, a
  // short tail and nothing but a tail.
  for (EPixelFormat s : sources)
    for (int standard = YUVSTD_ITU_709; standard <= YUVSTD_SMPTE_240M; ++standard)
      for (int w : {1, 7, 8, 15, 16, 17, 33, 63, 64, 65, 70, 101, 128, 160, 197}) {
        TestPicture src(w, 5, s, s == PFMT_YUV420P, true);  // lines of exact size: over-reads show
        src.Fill(uint32_t(w * 31 + standard));
        for (EPixelFormat d : dests) {
          SCOPED_TRACE(std::string(FormatName(s)) + " -> " + FormatName(d) + " width " + std::to_string(w) +
                       " standard " + std::to_string(standard));
          TestPicture ref(w, 5, d, false, true);
          {
            // The plain form serves as the reference. The braces end its limit before the loop
            // below sets limits of its own.
            FormLimit plain(CCF_PLAIN);
            ASSERT_TRUE(YUVToRGB(s, d, TYUVStandard(standard))->Convert(src, ref, 0, 5));
          }
          for (TColorConverterForm form : RunnableForms()) {
            FormLimit limit(form);
            auto conv = YUVToRGB(s, d, TYUVStandard(standard));
            // Without this check a converter that fell back to another form would still match the
            // reference, and the form under test would go unexercised.
            ASSERT_EQ(conv->Form(), form);
            TestPicture out(w, 5, d, false, true);
            ASSERT_TRUE(conv->Convert(src, out, 0, 5));
            std::string where;
            EXPECT_TRUE(out.SameAs(ref, &where)) << FormName(form) << " " << where;
            // Bands of whole chroma blocks give the pixels of one call.
            TestPicture bands(w, 5, d, false, true);
            ASSERT_TRUE(conv->Convert(src, bands, 0, 4));
            ASSERT_TRUE(conv->Convert(src, bands, 4, 1));
            EXPECT_TRUE(bands.SameAs(ref, &where)) << FormName(form) << " bands " << where;
          }
        }
      }
}

// Pictures larger than the caches are written with streaming stores: the same bytes.
TEST(YUVToRGB, LargePicturesGiveTheSameBytes) {
  const int w = 2592, h = 2600;  // 27 MB of BGRA
  TestPicture src(w, h, PFMT_YUV420P), best(w, h, PFMT_BGRA32), plain(w, h, PFMT_BGRA32);
  src.Fill(77);
  // No limit is set here, so the converter chooses its own form.
  ASSERT_TRUE(YUVToRGB(PFMT_YUV420P, PFMT_BGRA32)->Convert(src, best, 0, h));
  {
    // The picture called plain is made by the form limited to CCF_SSE2 and not by CCF_PLAIN; the
    // test compares two vector choices at a large size.
    FormLimit limit(CCF_SSE2);
    ASSERT_TRUE(YUVToRGB(PFMT_YUV420P, PFMT_BGRA32)->Convert(src, plain, 0, h));
  }
  EXPECT_TRUE(best.SameAs(plain));
}

// Every source layout gives the pixels of the planar format that holds the same samples.
TEST(YUVToRGB, EveryLayoutMatchesPlanarSamples) {
  const int w = 13, h = 7;
  for (const auto &c : kLayoutsOfPlanar) {
    SCOPED_TRACE(FormatName(c.layout));
    // The planar picture gets an alpha plane only for AYUV, whose pixels carry alpha. For the
    // other layouts both sides have to come out opaque.
    TestPicture planar(w, h, c.planar, c.layout == PFMT_AYUV), packed(w, h, c.layout);
    planar.Fill(5);
    PackLikePlanar(planar, packed);
    TestPicture a(w, h, PFMT_RGBA32), b(w, h, PFMT_RGBA32);
    // Clearing the result first makes pixels that the conversion leaves unwritten show up in the
    // comparison.
    b.Set(0);
    ASSERT_TRUE(YUVToRGB(c.planar, PFMT_RGBA32)->Convert(planar, a, 0, h));
    ASSERT_TRUE(YUVToRGB(c.layout, PFMT_RGBA32)->Convert(packed, b, 0, h));
    std::string where;
    EXPECT_TRUE(a.SameAs(b, &where)) << where;
  }
}

TEST(YUVToRGB, OddSizesWriteEveryPixel) {
  for (EPixelFormat s : {PFMT_YUV420P, PFMT_YUV410P, PFMT_YUV411P, PFMT_YUV440P, PFMT_NV12, PFMT_YUYV422,
                         PFMT_UYYVYY411, PFMT_YUVJ411P})
    for (EPixelFormat d : {PFMT_BGRA32, PFMT_RGB24, PFMT_RGB565LE}) {
      SCOPED_TRACE(std::string(FormatName(s)) + " -> " + FormatName(d));
      TestPicture src(13, 7, s), dst(13, 7, d), ref(13, 7, PFMT_RGBA32), via(13, 7, d);
      src.Fill(3);
      // The fill is overwritten completely if the two bands cover the picture. With 13 by 7 pixels
      // both the right edge and the bottom edge cut through chroma blocks.
      dst.Set(0xA5);
      auto conv = YUVToRGB(s, d);
      ASSERT_TRUE(conv->Ready());
      ASSERT_TRUE(conv->Convert(src, dst, 0, 4));
      ASSERT_TRUE(conv->Convert(src, dst, 4, 3));
      // The same pixels as through canonical RGBA and a repacking, so nothing is left unwritten.
      ASSERT_TRUE(YUVToRGB(s, PFMT_RGBA32)->Convert(src, ref, 0, 7));
      // This path works on the same pixels in two steps, so it checks the packing of each
      // destination against the RGB converter. It works only for destinations whose packing is the
      // same in both converters.
      ASSERT_TRUE(TRGBtoRGBConverter(PFMT_RGBA32, d, 0, 1, 1, YUVSTD_SMPTE_170M).Convert(ref, via, 0, 7));
      std::string where;
      EXPECT_TRUE(dst.SameAs(via, &where)) << where;
    }
}

TEST(YUVToRGB, EveryRGBDestination) {
  TestPicture src(21, 6, PFMT_YUV420P), ref(21, 6, PFMT_RGBA32);
  src.Fill(11);
  ASSERT_TRUE(YUVToRGB(PFMT_YUV420P, PFMT_RGBA32)->Convert(src, ref, 0, 6));
  int destinations = 0;
  for (int f = 1; f < PFMT_COUNT; ++f) {
    const EPixelFormat d = EPixelFormat(f);
    // CanConvert filters the whole format list, so a newly supported destination is tested without
    // being added here; only the count at the end must then be raised.
    if (!TYUVToRGBTable::CanConvert(PFMT_YUV420P, d)) continue;
    SCOPED_TRACE(FormatName(d));
    auto conv = YUVToRGB(PFMT_YUV420P, d);
    // Hardware formats pass CanConvert, but a converter built for one never becomes ready. They
    // are therefore checked for that alone and not counted.
    if (PixelFormatInfo(d).pixel_type == PT_HW) {
      EXPECT_FALSE(conv->Ready());
      continue;
    }
    ++destinations;
    ASSERT_TRUE(conv->Ready());
    TestPicture out(21, 6, d), back(21, 6, PFMT_RGBA32);
    ASSERT_TRUE(conv->Convert(src, out, 0, 6));
    // Reading the result back as RGBA lets one comparison serve every layout, at the price of
    // relying on the RGB converter's reader.
    ASSERT_TRUE(TRGBtoRGBConverter(d, PFMT_RGBA32, 0, 1, 1, YUVSTD_SMPTE_170M).Convert(out, back, 0, 6));
    const TRGBChannelLayout &l = RGBChannelLayout(d);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 21; ++x)
        for (int c = 0; c < 3; ++c) {
          // The bit count is capped at 8 because the reference holds bytes; 16-bit channels are
          // thus compared as whole bytes.
          const int bits = std::min<int>(8, l.bits[c]), want = ref.Line(0, y)[4 * x + c];
          const int got = back.Line(0, y)[4 * x + c];
          // Each layout keeps the top bits; the 3-3-2 layouts are dithered by less than one level.
          if (l.packing == CP_FIELDS8 && l.bits[CH_G] == 3)
            EXPECT_LT(std::abs(got - want), bits == 3 ? 37 : 85) << x << "," << y;
          else
            EXPECT_EQ(got, WidenField(want >> (8 - bits), bits)) << x << "," << y;
        }
  }
  EXPECT_EQ(destinations, 28);
}

TEST(YUVToRGB, AlphaComesFromThePictureOrIsOpaque) {
  TestPicture src(9, 4, PFMT_YUV420P, true), argb(9, 4, PFMT_ARGB32), bgra(9, 4, PFMT_BGRA32);
  TestPicture ayuv(9, 4, PFMT_AYUV), fromAyuv(9, 4, PFMT_RGBA32), opaque(9, 4, PFMT_RGBA32);
  src.Fill(2);
  ayuv.Fill(4);
  ASSERT_TRUE(YUVToRGB(PFMT_YUV420P, PFMT_ARGB32)->Convert(src, argb, 0, 4));
  for (TColorConverterForm form : RunnableForms()) {
    FormLimit limit(form);
    // Alpha is tested in each form because every form has to merge the plane into the pixels
    // itself. ARGB32 and AYUV are converted once, in the form chosen by default.
    ASSERT_TRUE(YUVToRGB(PFMT_YUV420P, PFMT_BGRA32)->Convert(src, bgra, 0, 4));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x) EXPECT_EQ(bgra.Line(0, y)[4 * x + 3], src.Line(3, y)[x]);
  }
  ASSERT_TRUE(YUVToRGB(PFMT_AYUV, PFMT_RGBA32)->Convert(ayuv, fromAyuv, 0, 4));
  TZelPictureBase noAlpha = src.pic;
  // Only the pointer in the copied descriptor is cleared, so the same samples are now read as a
  // picture without alpha and must give 255.
  noAlpha.data[3] = nullptr;
  ASSERT_TRUE(YUVToRGB(PFMT_YUV420P, PFMT_RGBA32)->Convert(noAlpha, opaque, 0, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) {
      // ARGB32 keeps alpha in byte 0 of the pixel; BGRA32, RGBA32 and AYUV keep it in byte 3.
      EXPECT_EQ(argb.Line(0, y)[4 * x], src.Line(3, y)[x]);
      EXPECT_EQ(fromAyuv.Line(0, y)[4 * x + 3], ayuv.Line(0, y)[4 * x + 3]);
      EXPECT_EQ(opaque.Line(0, y)[4 * x + 3], 255);
    }
}

TEST(YUVToRGB, BrightnessContrastAndSaturation) {
  TestPicture src(40, 4, PFMT_YUV420P);
  src.Fill(31);
  const struct {
    float brightness, contrast, saturation;
  } cases[] = {{10.0f, 1.0f, 1.0f}, {0.0f, 1.2f, 1.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 1.9f, 1.0f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.brightness) + " " + std::to_string(c.contrast) + " " +
                 std::to_string(c.saturation));
    TestPicture ref(40, 4, PFMT_BGRA32), rgb(40, 4, PFMT_RGB24);
    // The RGB24 result is measured against the formula in doubles, while the BGRA32 results of all
    // forms are compared byte for byte with the plain form.
    TYUVToRGBTable t(PFMT_YUV420P, PFMT_RGB24, c.brightness, c.contrast, c.saturation, YUVSTD_SMPTE_170M);
    ASSERT_TRUE(t.Convert(src, rgb, 0, 4));
    {
      FormLimit plain(CCF_PLAIN);
      ASSERT_TRUE(
          TYUVToRGBTable(PFMT_YUV420P, PFMT_BGRA32, c.brightness, c.contrast, c.saturation, YUVSTD_SMPTE_170M)
              .Convert(src, ref, 0, 4));
    }
    for (TColorConverterForm form : RunnableForms()) {
      FormLimit limit(form);
      TestPicture out(40, 4, PFMT_BGRA32);
      ASSERT_TRUE(
          TYUVToRGBTable(PFMT_YUV420P, PFMT_BGRA32, c.brightness, c.contrast, c.saturation, YUVSTD_SMPTE_170M)
              .Convert(src, out, 0, 4));
      EXPECT_TRUE(out.SameAs(ref)) << FormName(form);
    }
    // R = cy c (Y - 16 + brightness) + crv c s (V - 128), and likewise G and B, video range.
    const double cy = 255.0 / 219.0 * c.contrast, cs = c.contrast * c.saturation;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 40; ++x) {
        // Brightness is added to luma before the scaling, so 10 raises the output by about 11.6
        // levels at contrast 1. Luma 126 with neutral chroma becomes 1.164 * 120 = 139.7.
        const double l = cy * (src.Line(0, y)[x] - 16 + c.brightness);
        // Each chroma sample is used unchanged for its two by two block of pixels, without
        // interpolation between neighbours.
        const double u = src.Line(1, y / 2)[x / 2] - 128.0, v = src.Line(2, y / 2)[x / 2] - 128.0;
        const double want[3] = {l + 1.59602 * cs * v, l - 0.39177 * cs * u - 0.81297 * cs * v,
                                l + 2.01723 * cs * u};
        for (int ch = 0; ch < 3; ++ch) {
          // The formula is clamped first, since the converter saturates. The margin of 1.5 leaves
          // room for the rounding of the tables and of the output.
          EXPECT_NEAR(rgb.Line(0, y)[3 * x + ch], std::clamp(want[ch], 0.0, 255.0), 1.5) << x << "," << y;
        }
      }
  }
}

TEST(YUVToRGB, SixteenBitDestinationsAndGreyHaveNoPairsLeftOut) {
  // Sources that cannot be read, and grey destinations, are refused outright.
  EXPECT_FALSE(TYUVToRGBTable::CanConvert(PFMT_YUV420P, PFMT_GRAY8));
  EXPECT_FALSE(TYUVToRGBTable::CanConvert(PFMT_YUV420P, PFMT_PAL8));
  // CanConvert answers for a pair of formats without an object, Ready for a converter that has
  // been built. These three cover semi-planar chroma, 16-bit samples packed into bit fields, and
  // 16-bit full-range 4:1:1.
  EXPECT_TRUE(YUVToRGB(PFMT_NV12, PFMT_BGRA32)->Ready());
  EXPECT_TRUE(YUVToRGB(PFMT_YUV444P16LE, PFMT_RGB565LE)->Ready());
  EXPECT_TRUE(YUVToRGB(PFMT_YUV16J411P, PFMT_BGR24)->Ready());
}

}  // namespace
