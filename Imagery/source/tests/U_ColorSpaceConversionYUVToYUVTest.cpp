// YUV to planar 4:2:0 and palette to YUV: range mapping, chroma means, every source layout, forms of
// the chroma split, cropped (unaligned) pictures, alpha, and bands.

#include <gtest/gtest.h>

#include "ColorTestSupport.h"
#include "U_ZelPictureBase.h"

using namespace colorconv;

namespace {

// The converter is returned by value and, under C++17, built directly in the caller's variable, so
// the class needs no copy. Tests create a FormLimit before calling this, since the limit must
// already be in force when the converter is built.
TYUVtoYUVConverter To420(EPixelFormat s) {
  return TYUVtoYUVConverter(s, PFMT_YUV420P, 0.0f, 1.0f, 1.0f, YUVSTD_SMPTE_170M);
}
TPaletteToYUVConverter FromPalette(EPixelFormat s, EPixelFormat d) {
  return TPaletteToYUVConverter(s, d, 0.0f, 1.0f, 1.0f, YUVSTD_SMPTE_170M);
}

TEST(YUVToYUV, FullRangeIsMappedToVideoRange) {
  TestPicture src(4, 2, PFMT_YUVJ420P), dst(4, 2, PFMT_YUV420P);
  const uint8_t luma[4] = {0, 255, 128, 7};
  // Source and destination both have 4:2:0 chroma, so no averaging takes part and each sample
  // shows the range mapping alone. Luma 7, for example, gives 6.01, rounded to 6, and so 22.
  for (int y = 0; y < 2; ++y) std::memcpy(src.Line(0, y), luma, 4);
  src.Line(1, 0)[0] = 0, src.Line(1, 0)[1] = 255;
  src.Line(2, 0)[0] = 255, src.Line(2, 0)[1] = 128;
  ASSERT_TRUE(To420(PFMT_YUVJ420P).Convert(src, dst, 0, 2));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.Line(0, 1)[x], FullToVideoY[luma[x]]);
  EXPECT_EQ(dst.Line(0, 0)[0], 16);
  EXPECT_EQ(dst.Line(0, 0)[1], 235);
  EXPECT_EQ(dst.Line(1, 0)[0], 16);
  EXPECT_EQ(dst.Line(1, 0)[1], 239);
  EXPECT_EQ(dst.Line(2, 0)[0], 239);
  EXPECT_EQ(dst.Line(2, 0)[1], 128);
}

TEST(YUVToYUV, ChromaIsTheRoundedMeanOfItsPixels) {
  // Both sizes are odd, so the last chroma column and row cover blocks that are only partly inside
  // the picture.
  const int w = 9, h = 7;
  for (EPixelFormat s :
       {PFMT_YUV444P, PFMT_YUV422P, PFMT_YUV440P, PFMT_YUV410P, PFMT_YUV411P, PFMT_YUVJ444P}) {
    SCOPED_TRACE(FormatName(s));
    TestPicture src(w, h, s), dst(w, h, PFMT_YUV420P);
    src.Fill(uint32_t(s));
    dst.Set(0x77);
    ASSERT_TRUE(To420(s).Convert(src, dst, 0, 4));
    ASSERT_TRUE(To420(s).Convert(src, dst, 4, 3));
    const TPixelFormatInformation &i = PixelFormatInfo(s);
    const bool full = i.color_space == CS_YUVJ;
    for (int p = 1; p < 3; ++p)
      for (int cy = 0; cy < (h + 1) / 2; ++cy)
        for (int cx = 0; cx < (w + 1) / 2; ++cx) {
          // Only pixels inside the picture are counted: n is 4 in the interior, 2 along the right
          // or bottom edge and 1 in the corner. When the source chroma is coarser than a pixel,
          // the same sample is simply added several times.
          int sum = 0, n = 0;
          for (int y = 2 * cy; y < std::min(h, 2 * cy + 2); ++y)
            for (int x = 2 * cx; x < std::min(w, 2 * cx + 2); ++x, ++n)
              sum += src.Line(p, y >> i.y_chroma_shift)[x >> i.x_chroma_shift];
          // This is the mean with halves rounded up. A sum of 10 over 4 pixels is 2.5 and gives
          // (20 + 4) / 8 = 3; a sum of 9 gives 22 / 8 = 2.
          const int mean = (2 * sum + n) / (2 * n);
          // The full-range mapping comes after the mean. Mapping each sample first would round
          // twice and could give another byte.
          EXPECT_EQ(dst.Line(p, cy)[cx], full ? FullToVideoC[mean] : mean) << p << ": " << cx << "," << cy;
        }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        EXPECT_EQ(dst.Line(0, y)[x], full ? FullToVideoY[src.Line(0, y)[x]] : src.Line(0, y)[x]);
  }
}

// Packed and semi-planar sources give what their planar counterparts give.
TEST(YUVToYUV, EveryLayoutMatchesItsPlanarCounterpart) {
  const int w = 13, h = 7;
  for (const auto &c : kLayoutsOfPlanar)
    for (TColorConverterForm form : RunnableForms()) {
      SCOPED_TRACE(std::string(FormatName(c.layout)) + " " + FormName(form));
      FormLimit limit(form);
      TestPicture planar(w, h, c.planar, c.layout == PFMT_AYUV), packed(w, h, c.layout);
      planar.Fill(uint32_t(c.layout));
      PackLikePlanar(planar, packed);
      TestPicture a(w, h, PFMT_YUV420P, true), b(w, h, PFMT_YUV420P, true);
      // The fill differs from what a fresh picture might hold, so a sample that is never written
      // does not match by chance. Both results have an alpha plane, which must agree as well.
      b.Set(0x11);
      ASSERT_TRUE(To420(c.planar).Convert(planar, a, 0, h));
      ASSERT_TRUE(To420(c.layout).Convert(packed, b, 0, h));
      std::string where;
      EXPECT_TRUE(a.SameAs(b, &where)) << where;
    }
}

// The SIMD and block forms give the bytes of the plain form (the reference) for every source (16-bit
// planar ones narrowed a row at a time), at sizes around their steps, odd ones included, converted in
// two bands.
TEST(YUVToYUV, EveryFormGivesTheReferenceBytes) {
  for (EPixelFormat s : {PFMT_YUV444P, PFMT_YUV422P, PFMT_YUV440P, PFMT_YUV410P, PFMT_YUV411P, PFMT_YUVJ444P,
                         PFMT_YUVJ422P, PFMT_YUVJ420P, PFMT_YUYV422, PFMT_UYVY422, PFMT_NV12, PFMT_NV21,
                         PFMT_YUV420P16BE, PFMT_YUV422P16LE, PFMT_YUV444P16BE, PFMT_YUV16J411P})
    for (const auto &[w, h] : {std::pair{1, 1}, {7, 5}, {64, 6}, {97, 9}, {130, 4}}) {
      SCOPED_TRACE(std::string(FormatName(s)) + " " + std::to_string(w) + "x" + std::to_string(h));
      TestPicture src(w, h, s), ref(w, h, PFMT_YUV420P, true);
      src.Fill(uint32_t(s * w + h));
      {
        FormLimit plain(CCF_PLAIN);
        ASSERT_TRUE(To420(s).Convert(src, ref, 0, h));
      }
      for (TColorConverterForm form : RunnableForms()) {
        FormLimit limit(form);
        TestPicture out(w, h, PFMT_YUV420P, true);
        out.Set(0x33);
        auto conv = To420(s);
        // The lower band goes first, and its count reaches past the end and is clipped. For
        // heights of 4 or less it starts at or beyond the last line, so it is an empty stripe that
        // must succeed without writing; the second call then does the whole picture.
        ASSERT_TRUE(conv.Convert(src, out, 4, h));
        ASSERT_TRUE(conv.Convert(src, out, 0, 4));
        std::string where;
        EXPECT_TRUE(out.SameAs(ref, &where)) << FormName(form) << " " << where;
      }
    }
}

TEST(YUVToYUV, CroppedPicturesAndWideLines) {
  // Lines of a crop start anywhere: the streaming copy, which large planes take, must fall back to
  // ordinary moves on them. 6000 x 4400 is above the streaming size.
  const int w = 6000, h = 4400;
  for (EPixelFormat s : {PFMT_YUV420P, PFMT_NV12}) {
    SCOPED_TRACE(FormatName(s));
    TestPicture big(w, h, s), full(w, h, PFMT_YUV420P), out(w - 3, h - 2, PFMT_YUV420P, false, true);
    big.Fill(3);
    TZelPictureBase crop = big.pic;
    // The rectangle leaves 5997 by 4398 pixels. Its left and top are even, so the 4:2:0 chroma
    // still lines up and moves by one sample and one row, while the luma lines now start two bytes
    // further on.
    CropPicture(crop, TZelRect{2, 2, w - 1, h});
    // Guards the premise of the test: if the streaming threshold rose above this plane size, the
    // copy in question would no longer be reached.
    ASSERT_TRUE(StreamPlane(int64_t(w) * h));
    ASSERT_TRUE(To420(s).Convert(big, full, 0, h));
    ASSERT_TRUE(To420(s).Convert(crop, out, 0, h - 2));
    // Comparing every 97th line is enough to spot a wrong copy and keeps the test quick at this
    // size.
    for (int y = 0; y < h - 2; y += 97)
      EXPECT_EQ(std::memcmp(out.Line(0, y), full.Line(0, y + 2) + 2, w - 3), 0) << y;
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < h / 2 - 1; y += 51)
        EXPECT_EQ(std::memcmp(out.Line(p, y), full.Line(p, y + 1) + 1, (w - 3 + 1) / 2), 0);
  }
}

TEST(YUVToYUV, AlphaIsCopiedOrOpaque) {
  for (EPixelFormat s : {PFMT_YUV420P, PFMT_YUV422P, PFMT_AYUV}) {
    SCOPED_TRACE(FormatName(s));
    TestPicture withAlpha(7, 5, s, true), dst(7, 5, PFMT_YUV420P, true);
    withAlpha.Fill(6);
    ASSERT_TRUE(To420(s).Convert(withAlpha, dst, 0, 5));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x)
        EXPECT_EQ(dst.Line(3, y)[x],
                  s == PFMT_AYUV ? withAlpha.Line(0, y)[4 * x + 3] : withAlpha.Line(3, y)[x]);
    // AYUV stores alpha inside each pixel, so there is no separate plane whose pointer could be
    // cleared.
    if (s == PFMT_AYUV) continue;
    TZelPictureBase noAlpha = withAlpha.pic;
    noAlpha.data[3] = nullptr;
    // dst still holds the alpha copied above, so 255 appears only if the converter really writes
    // the plane when the source has none.
    ASSERT_TRUE(To420(s).Convert(noAlpha, dst, 0, 5));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) EXPECT_EQ(dst.Line(3, y)[x], 255);
  }
}

TEST(PaletteToYUV, BlackEntryInBothRanges) {
  for (EPixelFormat d : {PFMT_YUV444P, PFMT_YUVJ444P}) {
    TestPicture src(3, 1, PFMT_PAL8), dst(3, 1, d, true);
    src.Set(0);
    // Byte 3 of palette entry 0 is its alpha. The colour bytes stay 0, so every pixel looks up
    // opaque black, which is luma 16 in video range and 0 in full range, with chroma 128 in both.
    src.pic.data[1][3] = 255;
    ASSERT_TRUE(FromPalette(PFMT_PAL8, d).Convert(src, dst, 0, 1));
    EXPECT_EQ(dst.Line(0, 0)[2], d == PFMT_YUV444P ? 16 : 0);
    EXPECT_EQ(dst.Line(1, 0)[2], 128);
    EXPECT_EQ(dst.Line(2, 0)[2], 128);
    EXPECT_EQ(dst.Line(3, 0)[2], 255);
  }
}

// Through the palette or through its colours, the same bytes: the palette converter is the RGB
// converter with the colours looked up.
TEST(PaletteToYUV, EveryPaletteAndDestinationMatchesTheRGBPath) {
  const int w = 11, h = 6;
  int pairs = 0;
  for (EPixelFormat s : {PFMT_PAL16, PFMT_PAL8, PFMT_PAL4, PFMT_PAL2, PFMT_YUVPAL8, PFMT_YUVPAL2})
    for (int f = 1; f < PFMT_COUNT; ++f) {
      const EPixelFormat d = EPixelFormat(f);
      if (!TPaletteToYUVConverter::CanConvert(s, d) || PixelFormatInfo(d).cbits == 16) continue;
      // A YUV palette going to a video-range YUV format keeps its entries as they are. The detour
      // through RGB would round them, so these pairs are left out here and checked by
      // YUVPaletteKeepsItsSamples.
      const bool direct = RGBChannelLayout(s).yuv_palette && PixelFormatInfo(d).color_space == CS_YUV;
      if (direct) continue;
      SCOPED_TRACE(std::string(FormatName(s)) + " -> " + FormatName(d));
      ++pairs;
      TestPicture src(w, h, s), rgba(w, h, PFMT_RGBA32), a(w, h, d, true), b(w, h, d, true);
      src.Fill(uint32_t(f));
      auto conv = FromPalette(s, d);
      ASSERT_TRUE(conv.Ready());
      ASSERT_TRUE(conv.Convert(src, a, 0, 4));
      ASSERT_TRUE(conv.Convert(src, a, 4, 2));
      ASSERT_TRUE(TRGBtoRGBConverter(s, PFMT_RGBA32, 0, 1, 1, YUVSTD_SMPTE_170M).Convert(src, rgba, 0, h));
      // The reference first resolves the indices to RGBA and then runs the ordinary RGB to YUV
      // converter, including its alpha and chroma averaging.
      ASSERT_TRUE(TRGBToYUVTable(PFMT_RGBA32, d, 0, 1, 1, YUVSTD_SMPTE_170M).Convert(rgba, b, 0, h));
      std::string where;
      EXPECT_TRUE(a.SameAs(b, &where)) << where;
    }
  // Four RGB palettes reach 17 destinations each. The two YUV palettes are left with 5, because
  // their direct pairs were skipped above. The total shows that the filters did not quietly drop
  // pairs.
  EXPECT_EQ(pairs, 4 * 17 + 2 * 5);
}

// The block loop of byte indices, and the RGB converter's paths for the other layouts, give the bytes
// of the plain form (the reference).
TEST(PaletteToYUV, EveryFormGivesTheReferenceBytes) {
  for (EPixelFormat s : {PFMT_PAL8, PFMT_YUVPAL8, PFMT_PAL4})
    for (EPixelFormat d : {PFMT_YUV420P, PFMT_YUVJ420P, PFMT_YUV444P, PFMT_YUVJ444P, PFMT_YUV422P, PFMT_YUVJ440P,
                           PFMT_YUV410P, PFMT_NV12, PFMT_YUYV422})
      for (const auto &[w, h] : {std::pair{1, 1}, {7, 5}, {64, 6}, {33, 9}}) {
        SCOPED_TRACE(std::string(FormatName(s)) + " -> " + FormatName(d) + " " + std::to_string(w) + "x" +
                     std::to_string(h));
        TestPicture src(w, h, s), ref(w, h, d, true);
        // The seed depends on size and destination but not on the form, so all forms convert the
        // same indices and palette.
        src.Fill(uint32_t(w * h + d));
        {
          FormLimit plain(CCF_PLAIN);
          ASSERT_TRUE(FromPalette(s, d).Convert(src, ref, 0, h));
        }
        for (TColorConverterForm form : RunnableForms()) {
          FormLimit limit(form);
          TestPicture out(w, h, d, true);
          out.Set(0x33);
          auto conv = FromPalette(s, d);
          ASSERT_TRUE(conv.Convert(src, out, 4, h));
          ASSERT_TRUE(conv.Convert(src, out, 0, 4));
          std::string where;
          EXPECT_TRUE(out.SameAs(ref, &where)) << FormName(form) << " " << where;
        }
      }
}

TEST(PaletteToYUV, YUVPaletteKeepsItsSamples) {
  TestPicture src(4, 2, PFMT_YUVPAL8), dst(4, 2, PFMT_YUV444P);
  src.Fill(9);
  ASSERT_TRUE(FromPalette(PFMT_YUVPAL8, PFMT_YUV444P).Convert(src, dst, 0, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      // A palette entry takes four bytes, and its first three go unchanged to planes 0, 1 and 2.
      // The 4:4:4 destination has no chroma averaging that could hide a changed sample.
      const uint8_t *e = src.pic.data[1] + 4 * src.Line(0, y)[x];
      for (int p = 0; p < 3; ++p) EXPECT_EQ(dst.Line(p, y)[x], e[p]);
    }
}

TEST(PaletteToYUV, StripesGiveTheSamePlanesAsOneCall) {
  TestPicture src(64, 128, PFMT_PAL8), one(64, 128, PFMT_YUV420P), two(64, 128, PFMT_YUV420P);
  src.Fill(10);
  auto conv = FromPalette(PFMT_PAL8, PFMT_YUV420P);
  ASSERT_TRUE(conv.Convert(src, one, 0, 128));
  // Converting the lower half before the upper one shows that a stripe needs nothing left behind
  // by the lines above it.
  ASSERT_TRUE(conv.Convert(src, two, 64, 64));
  ASSERT_TRUE(conv.Convert(src, two, 0, 64));
  EXPECT_TRUE(one.SameAs(two));
  EXPECT_TRUE(FromPalette(PFMT_PAL8, PFMT_NV12).Ready());
}

}  // namespace
