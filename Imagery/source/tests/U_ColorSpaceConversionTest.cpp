// Registry, start-up tables, the channel-layout table and the calling contract of the converters.

#include "U_ColorSpaceConversion.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "ColorTestSupport.h"
#include "U_ColorSpaceConversionLines.h"
#include "U_ZelMP.h"

extern "C" {
#include <libavutil/imgutils.h>
}

using namespace colorconv;

namespace {

// Converter() takes the first class that accepts a pair, so the registration order decides between
// classes whose pairs overlap. The size is asserted before the names are compared because the loop
// indexes classes directly.
TEST(ColorConverters, RegistrationOrderAndFirstAcceptingClassWins) {
  const std::vector<TColorConverterClass> classes = TColorConverters::Classes();
  ASSERT_EQ(classes.size(), 5u);
  const char *order[] = {"TYUVToRGBTable", "TPaletteToYUVConverter", "TRGBToYUVTable", "TRGBtoRGBConverter",
                         "TYUVtoYUVConverter"};
  for (size_t i = 0; i < 5; ++i) EXPECT_STREQ(classes[i]->name, order[i]);

  // Each row names the class expected to serve the pair. GRAY8 shows that acceptance belongs to
  // the pair and not to the format: it is served towards YUV444P but has no converter to BGRA32.
  const struct {
    EPixelFormat src, dst;
    const char *cls;  // nullptr: no converter
  } cases[] = {
      {PFMT_YUV420P, PFMT_BGRA32, "TYUVToRGBTable"},
      {PFMT_YUVJ444P, PFMT_RGB565LE, "TYUVToRGBTable"},
      {PFMT_GRAY8, PFMT_BGRA32, nullptr},
      {PFMT_YUV420P, PFMT_YUV422P, nullptr},
      {PFMT_BGRA32, PFMT_GRAY8, nullptr},
      {PFMT_YUV420P, PFMT_PAL8, nullptr},
      // Palette sources are RGB too: the palette converter is asked before the RGB one.
      {PFMT_PAL8, PFMT_YUV420P, "TPaletteToYUVConverter"},
      {PFMT_PAL8, PFMT_BGRA32, "TRGBtoRGBConverter"},
      {PFMT_BGRA32, PFMT_YUV420P, "TRGBToYUVTable"},
      {PFMT_GRAY8, PFMT_YUV444P, "TRGBToYUVTable"},
      {PFMT_RGB24, PFMT_BGRA32, "TRGBtoRGBConverter"},
      // YUV420P is also a YUV source of the YUV to YUV class, which comes last.
      {PFMT_NV12, PFMT_YUV420P, "TYUVtoYUVConverter"},
      {PFMT_YUVJ420P, PFMT_YUV420P, "TYUVtoYUVConverter"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(FormatName(c.src)) + " -> " + FormatName(c.dst));
    auto conv = TColorConverters::Converter(c.src, c.dst);
    EXPECT_EQ(TColorConverters::CanConvert(c.src, c.dst), c.cls != nullptr);
    if (!c.cls) {
      EXPECT_EQ(conv, nullptr);
      continue;
    }
    ASSERT_NE(conv, nullptr);
    EXPECT_TRUE(conv->Ready());
    // The converter does not report its class, so the casts recover it. The last name is what
    // remains when the four casts fail, so an object of a sixth class would also be reported as
    // TYUVtoYUVConverter.
    const char *name = dynamic_cast<TYUVToRGBTable *>(conv.get())           ? "TYUVToRGBTable"
                       : dynamic_cast<TPaletteToYUVConverter *>(conv.get()) ? "TPaletteToYUVConverter"
                       : dynamic_cast<TRGBToYUVTable *>(conv.get())         ? "TRGBToYUVTable"
                       : dynamic_cast<TRGBtoRGBConverter *>(conv.get())     ? "TRGBtoRGBConverter"
                                                                            : "TYUVtoYUVConverter";
    EXPECT_STREQ(name, c.cls);
    EXPECT_EQ(conv->src_pix, c.src);
    EXPECT_EQ(conv->dst_pix, c.dst);
    EXPECT_EQ(conv->SrcXShift, PixelFormatInfo(c.src).x_chroma_shift);
    EXPECT_EQ(conv->DstYShift, PixelFormatInfo(c.dst).y_chroma_shift);
  }
}

// This test changes the registry that the other tests share. Registration appends at the end, so
// removing a class and adding it again moves it behind the rest. The steps use EXPECT and not
// ASSERT, which lets the restoring calls at the end run even after a failed check.
TEST(ColorConverters, RegisterTwiceAndUnregister) {
  TColorConverterClass rgb = ConverterClassOf<TRGBtoRGBConverter>();
  EXPECT_FALSE(TColorConverters::RegisterConverter(rgb));
  EXPECT_EQ(TColorConverters::Classes().size(), 5u);
  EXPECT_TRUE(TColorConverters::UnRegisterConverter(rgb));
  EXPECT_FALSE(TColorConverters::UnRegisterConverter(rgb));
  EXPECT_EQ(TColorConverters::Converter(PFMT_RGB24, PFMT_BGRA32), nullptr);
  EXPECT_TRUE(TColorConverters::RegisterConverter(rgb));
  EXPECT_EQ(TColorConverters::Classes().back(), rgb);
  EXPECT_NE(TColorConverters::Converter(PFMT_RGB24, PFMT_BGRA32), nullptr);
  // Put the order back for the other tests.
  EXPECT_TRUE(TColorConverters::UnRegisterConverter(ConverterClassOf<TYUVtoYUVConverter>()));
  // After the RGB class came back, the order ended in YUV to YUV, RGB to RGB. Taking YUV to YUV
  // out and appending it again makes it last, as the order test requires.
  EXPECT_TRUE(TColorConverters::RegisterConverter(ConverterClassOf<TYUVtoYUVConverter>()));
  EXPECT_FALSE(TColorConverters::RegisterConverter(nullptr));
}

TEST(ColorConverters, StartUpTables) {
  // Aligned 16-byte SSE loads fault on an address that is not a multiple of 16, so the alignment
  // is checked along with the contents: eight values of 512, then eight of 255.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(SimdConstants) % 16, 0u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(SimdConstants[i], 512);
    EXPECT_EQ(SimdConstants[8 + i], 255);
  }
  for (int i = 0; i < 256; ++i) {
    // Luma is rounded to nearest. For i = 128, 128 * 219 / 255 is 109.93, adding 0.5 and
    // truncating gives 110, and the offset makes it 126.
    EXPECT_EQ(FullToVideoY[i], int(std::trunc(i * 219.0 / 255.0 + 0.5)) + 16) << i;
    // Chroma is truncated towards zero around 128, without rounding. For i = 255, 127 * 224 / 255
    // is 111.56, which becomes 111 and then 239, so full-range input never reaches 240. For i = 0,
    // -112.44 becomes -112 and then 16.
    EXPECT_EQ(FullToVideoC[i], int(std::trunc((i - 128) * 224.0 / 255.0)) + 128) << i;
  }
  EXPECT_EQ(FullToVideoY[0], 16);
  EXPECT_EQ(FullToVideoY[255], 235);
  EXPECT_EQ(FullToVideoC[0], 16);
  EXPECT_EQ(FullToVideoC[128], 128);
  EXPECT_EQ(FullToVideoC[255], 239);
}

// Every RGB and grey layout reads what libavutil's own reader reads from the same bytes.
TEST(ChannelLayout, EveryFormatMeansWhatItsFFmpegNameMeans) {
  // Formats whose name libavutil does not know are skipped silently. The count compared at the end
  // keeps a broken name mapping from turning the test into one that checks nothing.
  int checked = 0;
  for (int f = 1; f < PFMT_COUNT; ++f) {
    const EPixelFormat format = EPixelFormat(f);
    const TRGBChannelLayout &l = RGBChannelLayout(format);
    if (l.packing == CP_NONE || l.packing == CP_PALETTE) continue;
    std::string name = FormatName(format);
    // Lower case and underscores turn most names into FFmpeg's spelling; the names that differ
    // beyond that are replaced one by one below.
    for (char &c : name) c = char(c == ' ' ? '_' : std::tolower(static_cast<unsigned char>(c)));
    if (name == "rgba32") name = "rgba";
    if (name == "bgra32") name = "bgra";
    if (name == "argb32") name = "argb";
    if (name == "abgr32") name = "abgr";
    if (name == "y400a") name = "ya8";
    if (name == "monowhite") name = "monow";
    if (name == "monoblack") name = "monob";
    const AVPixelFormat av = av_get_pix_fmt(name.c_str());
    if (av == AV_PIX_FMT_NONE) continue;  // ARGB64, which FFmpeg does not have
    SCOPED_TRACE(name);
    ++checked;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(av);
    // An odd width makes the sub-byte formats end inside a byte: 37 one-bit pixels fill four bytes
    // and five bits of a fifth.
    const int w = 37;
    TestPicture pic(w, 1, format);
    pic.Fill(uint32_t(f));
    std::vector<uint8_t> rgba(4 * w);
    ReadRGBLine(l, pic.Line(0, 0), w, nullptr, rgba.data());
    const uint8_t *data[4] = {pic.pic.data[0]};
    const int linesize[4] = {pic.pic.linesize[0]};
    const bool grey = desc->nb_components <= 2;
    for (int c = 0; c < desc->nb_components; ++c) {
      const int depth = desc->comp[c].depth;
      // av_read_image_line2 writes w elements of four bytes here, as its last argument says, so w
      // must stay at or below 64.
      uint32_t values[64];
      av_read_image_line2(values, data, linesize, desc, 0, 0, c, w, 0, 4);
      // Our channel index of FFmpeg's component c: R, G, B(, A) or grey(, alpha).
      const int ours = grey ? (c == 0 ? CH_R : CH_A) : c;
      for (int x = 0; x < w; ++x) {
        // Sixteen-bit samples are scaled to 8 bits with rounding: 32768 * 255 + 32767 is 8388607,
        // and dividing by 65535 gives 128. The largest product, 65535 * 255, still fits in 32
        // bits. Narrower samples are widened instead.
        uint32_t expect = depth == 16 ? (values[x] * 255 + 32767) / 65535 : WidenField(values[x], depth);
        // For one-bit grey the layout's invert flag decides which bit value is white. With invert
        // set, a sample of 1 is expected as 0 and a sample of 0 as 255.
        if (grey && depth == 1) expect = (values[x] != 0) != l.invert ? 255 : 0;
        EXPECT_EQ(rgba[4 * x + ours], expect) << "component " << c << " pixel " << x;
      }
    }
  }
  // A new RGB or grey format that FFmpeg also knows changes this count, and the number has to
  // follow it.
  EXPECT_EQ(checked, 32);
}

TEST(ChannelLayout, WritingThenReadingKeepsEveryRepresentableValue) {
  for (int f = 1; f < PFMT_COUNT; ++f) {
    const TRGBChannelLayout &l = RGBChannelLayout(EPixelFormat(f));
    // The comparison relies on the enum order: everything from CP_GRAY8 on is left out, because
    // three independent colour values cannot come back from a single grey one.
    if (l.packing == CP_NONE || l.packing == CP_PALETTE || l.packing >= CP_GRAY8) continue;
    SCOPED_TRACE(FormatName(EPixelFormat(f)));
    const int w = 33;
    // Eight bytes a pixel hold the widest layout, four channels of 16 bits; the extra eight bytes
    // are slack at the end.
    std::vector<uint8_t> in(4 * w), out(4 * w), line(8 * w + 8);
    std::mt19937 rng(f);
    for (auto &b : in) b = uint8_t(rng());
    // Keep only what the layout can hold: the top bits of each channel, widened back.
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        uint8_t &v = in[4 * x + c];
        const int bits = l.bits[c] > 8 ? 8 : l.bits[c];
        // A channel the layout lacks has 0 bits and must read back as 255, which is why it is
        // handled before the shift. With 5 bits, 181 is cut to 181 >> 3 = 22 and widened again.
        // Channels of 8 bits or more keep the whole byte.
        v = bits == 0 ? 255 : WidenField(v >> (8 - bits), bits);
      }
    WriteRGBLine(l, in.data(), w, line.data());
    ReadRGBLine(l, line.data(), w, nullptr, out.data());
    EXPECT_EQ(in, out);
  }
}

TEST(ColorConverterContract, RefusesMismatchedPicturesAndEmptyStripes) {
  auto conv = TColorConverters::Converter(PFMT_YUV420P, PFMT_BGRA32);
  ASSERT_TRUE(conv && conv->Ready());
  TestPicture src(16, 16, PFMT_YUV420P), dst(16, 16, PFMT_BGRA32), untouched(16, 16, PFMT_BGRA32),
      whole(16, 16, PFMT_BGRA32), small(8, 16, PFMT_BGRA32), other(16, 16, PFMT_RGBA32);
  src.Fill(1);
  // Both pictures get the same fill, so the later comparison with untouched reveals any write made
  // by an empty or refused call.
  dst.Set(0xAB);
  untouched.Set(0xAB);
  // A stripe with no lines counts as success and not as an error: zero lines, a negative count, or
  // a start at the end of the picture.
  EXPECT_TRUE(conv->Convert(src, dst, 0, 0));
  EXPECT_TRUE(conv->Convert(src, dst, 0, -5));
  EXPECT_TRUE(conv->Convert(src, dst, 16, 4));
  EXPECT_FALSE(conv->Convert(src, small, 0, 16));
  EXPECT_FALSE(conv->Convert(src, other, 0, 16));
  EXPECT_FALSE(conv->Convert(dst, src, 0, 16));
  // A band that starts inside a chroma block would share that chroma row with another band.
  EXPECT_FALSE(conv->Convert(src, dst, 1, 4));
  EXPECT_FALSE(conv->Convert(src, dst, 0, 3));
  // This copies the descriptor and not the pixels, so clearing its plane pointer leaves src usable
  // for the conversions below.
  TZelPictureBase noPlane = src.pic;
  noPlane.data[2] = nullptr;
  EXPECT_FALSE(conv->Convert(noPlane, dst, 0, 16));
  EXPECT_TRUE(dst.SameAs(untouched));
  // Lines beyond the picture are clipped; two bands give the pixels of one call.
  EXPECT_TRUE(conv->Convert(src, dst, 8, 100));
  // The lower band was written first, so the comparison also shows that bands do not depend on
  // their order.
  EXPECT_TRUE(conv->Convert(src, dst, 0, 8));
  EXPECT_TRUE(conv->Convert(src, whole, 0, 16));
  EXPECT_TRUE(dst.SameAs(whole));
}

}  // namespace

namespace {

// Bands on the worker pool give the bytes of one call, for every kind of converter.
TEST(ColorConverterBands, PoolBandsGiveTheBytesOfOneCall) {
  TZelMP pool(std::vector<int>{0, 0, 0, 0});
  ASSERT_TRUE(pool.Init());
  const struct {
    EPixelFormat src, dst;
  } cases[] = {{PFMT_YUV420P, PFMT_BGRA32}, {PFMT_NV21, PFMT_RGB8},       {PFMT_BGRA32, PFMT_YUV420P},
               {PFMT_RGB24, PFMT_YUV410P},  {PFMT_ARGB32, PFMT_RGB8},     {PFMT_PAL8, PFMT_YUV420P},
               {PFMT_NV12, PFMT_YUV420P},   {PFMT_YUYV422, PFMT_YUV420P}, {PFMT_PAL16, PFMT_BGR24}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(FormatName(c.src)) + " -> " + FormatName(c.dst));
    auto conv = TColorConverters::Converter(c.src, c.dst);
    ASSERT_TRUE(conv && conv->Ready());
    // 203 is not a multiple of 2 or 4, so the last band ends inside a chroma block for 4:2:0 and
    // 4:1:0 alike. The three results come from one Convert call, from the pool passed in, and from
    // ConvertPicture without a pool argument.
    TestPicture src(150, 203, c.src), one(150, 203, c.dst), bands(150, 203, c.dst), global(150, 203, c.dst);
    src.Fill(42);
    ASSERT_TRUE(conv->Convert(src, one, 0, 203));
    ASSERT_TRUE(conv->ConvertPicture(src, bands, &pool));
    ASSERT_TRUE(conv->ConvertPicture(src, global));
    std::string where;
    EXPECT_TRUE(one.SameAs(bands, &where)) << where;
    EXPECT_TRUE(one.SameAs(global, &where)) << where;
  }
  TestPicture a(8, 8, PFMT_YUV420P), b(8, 8, PFMT_RGB24);
  // ConvertPicture must pass on the refusal of a mismatched destination, here RGB24 for a BGRA32
  // converter, when a pool is given too.
  EXPECT_FALSE(TColorConverters::Converter(PFMT_YUV420P, PFMT_BGRA32)->ConvertPicture(a, b, &pool));
}

}  // namespace

namespace {

TEST(ColorConverterContract, LinesTooShortForTheWidthAreRefused) {
  auto conv = TColorConverters::Converter(PFMT_YUV420P, PFMT_BGRA32);
  TestPicture src(64, 8, PFMT_YUV420P, true), dst(64, 8, PFMT_BGRA32);
  src.Fill(1);
  TZelPictureBase shortDst = dst.pic, shortChroma = src.pic, shortAlpha = src.pic, upward = dst.pic;
  // Each copy is just below its minimum: 252 bytes where 64 BGRA pixels need 256, 31 where a
  // chroma row needs 32, and 63 where an alpha row needs 64.
  shortDst.linesize[0] = 4 * 64 - 4;
  shortChroma.linesize[2] = 31;
  shortAlpha.linesize[3] = 63;
  EXPECT_FALSE(conv->Convert(src, shortDst, 0, 8));
  EXPECT_FALSE(conv->Convert(shortChroma, dst, 0, 8));
  EXPECT_FALSE(conv->Convert(shortAlpha, dst, 0, 8));
  // A picture stored bottom-up: the first line last, walked with a negative line size.
  TestPicture down(64, 8, PFMT_BGRA32), flipped(64, 8, PFMT_BGRA32);
  ASSERT_TRUE(conv->Convert(src, down, 0, 8));
  // The length check has to look at the magnitude of the line size, since a negative value is
  // numerically smaller than the 256 bytes required and must still be accepted.
  upward.data[0] = flipped.Line(0, 7);
  upward.linesize[0] = -flipped.pic.linesize[0];
  ASSERT_TRUE(conv->Convert(src, upward, 0, 8));
  for (int y = 0; y < 8; ++y) EXPECT_EQ(std::memcmp(down.Line(0, y), flipped.Line(0, 7 - y), 4 * 64), 0);
}

}  // namespace
