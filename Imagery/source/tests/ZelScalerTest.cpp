#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "ColorTestSupport.h"
#include "ScalerTestSupport.h"
#include "U_AllResamplers.h"
#include "U_ZelResamplers.h"

namespace {

TZelRect Offset(const TZelRect &r, int dx, int dy) {
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// The reference of a rescale and convert: the resampler alone into a picture
// of the rectangle's size in the source format, then the converter over it.
void ResampleThenConvert(const TZelPictureBase &src, const TZelRect &srcRect, const TZelPictureBase &dst,
                         const TZelRect &dstRect, EScaler row) {
  TestPicture temp(dstRect.Width(), dstRect.Height(), src.pixel_format);
  auto kernel = CreateKernel(ScalerTable[row].enum_);
  TResampler_Context ctx(srcRect, {0, 0, src.width, src.height}, Offset(dstRect, -dstRect.left, -dstRect.top),
                         {0, 0, dstRect.Width(), dstRect.Height()}, kernel.get(), 1, nullptr);
  ctx.Scale(src, temp.pic);
  auto csc = TColorConverters::Converter(src.pixel_format, dst.pixel_format);
  ASSERT_TRUE(csc && csc->Ready());
  TZelPictureBase d = dst;
  CropPicture(d, dstRect);
  ASSERT_TRUE(csc->Convert(temp, d, 0, d.height));
}

class ZelScalerTest : public ::testing::Test {
 protected:
  void SetUp() override { FreeResamplerLibraries(); }
};

}  // namespace

// The scaler gives the bytes of resample-then-convert, in one band and in
// bands that do not start on multiples of 4 lines, and writes nothing outside
// the destination rectangle.
TEST_F(ZelScalerTest, RescaleAndConvertEqualsResampleThenConvert) {
  struct Case {
    EPixelFormat sf;
    int sw, sh;
    TZelRect sr;
    EPixelFormat df;
    int dw, dh;
    TZelRect dr;
    EScaler row;
  };
  const Case cases[] = {
      // Enlarging odd rectangles; 4 bands of 62 lines.
      {PFMT_YUV420P, 97, 83, {3, 5, 93, 80}, PFMT_BGRA32, 300, 270, {7, 9, 290, 259}, SCALER_ZEL_CUBIC},
      // Into 4:2:0: bands of 51 lines, chroma rows shared by two bands.
      {PFMT_BGRA32, 120, 90, {1, 1, 119, 89}, PFMT_YUV420P, 240, 220, {4, 6, 230, 210}, SCALER_ZEL_LANCZOS},
      // Reducing, 24-bit to 32-bit.
      {PFMT_RGB24, 301, 257, {0, 0, 301, 257}, PFMT_BGRA32, 150, 140, {5, 3, 148, 139}, SCALER_ZEL_LINEAR},
  };
  for (const Case &c : cases) {
    for (int cores : {1, 4}) {
      SCOPED_TRACE(std::string(FormatName(c.sf)) + " to " + FormatName(c.df) + ", " + std::to_string(cores) +
                   " bands");
      TestPicture src(c.sw, c.sh, c.sf), dst(c.dw, c.dh, c.df), expected(c.dw, c.dh, c.df);
      src.Fill(11);
      dst.Fill(12);
      expected.Fill(12);
      TZelScaler scaler(src, c.sr, dst, c.dr, c.row, cores);
      ASSERT_TRUE(scaler.Initialized()) << scaler.LastError();
      EXPECT_TRUE(scaler.scale());
      ResampleThenConvert(src, c.sr, expected, c.dr, c.row);
      std::string where;
      EXPECT_TRUE(dst.SameAs(expected, &where)) << where;
    }
  }
}

// Same size, other format: conversion only, in bands of at least 64 lines
// that together cover every line.
TEST_F(ZelScalerTest, ConversionOnlyBands) {
  struct Case {
    int height, cores, bands;
  };
  for (const Case c : {Case{200, 4, 2}, Case{201, 2, 2}, Case{63, 8, 1}, Case{130, 3, 1}, Case{257, 3, 3}}) {
    SCOPED_TRACE(std::to_string(c.height) + " lines, " + std::to_string(c.cores) + " cores");
    TestPicture src(70, c.height, PFMT_YUV420P), dst(70, c.height, PFMT_BGRA32),
        expected(70, c.height, PFMT_BGRA32);
    src.Fill(3);
    dst.Set(0);
    expected.Set(0);
    TZelScaler scaler(src, dst, SCALER_ZEL_CUBIC, c.cores);
    EXPECT_EQ(scaler.CoreCount(), c.bands);
    EXPECT_TRUE(scaler.scale());
    TColorConverters::Converter(PFMT_YUV420P, PFMT_BGRA32)->Convert(src, expected, 0, c.height);
    EXPECT_TRUE(dst.SameAs(expected));
  }
}

// Rows of a missing library scale with their own-kernel alternative; present
// libraries are used. The image scaling library's older file name binds the
// bitmap entry points only, never the scaler front.
TEST_F(ZelScalerTest, PresenceDecidesTheRow) {
  struct Case {
    const char *name;
    const char *library;  // stand-in folder, "" for none
    bool swscale;
  };
  const Case cases[] = {{"none", "", false},
                        {"tarvelo only", "working/libtarvelo.so", false},
                        {"libswscale only", "", true},
                        {"both", "working/libtarvelo.so", true},
                        {"korvax only", "korvax/libkorvax.so", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFolder folder;
    const std::string library = c.library;
    if (!library.empty())
      folder.Add(std::string(ZEL_FAKE_SCALER_DIR) + "/" + library, library.substr(library.find('/') + 1));
    if (c.swscale) folder.Link(SystemSwscale(), kSwscaleLibraryName);
    SetResamplerLibraryFolders({folder.Path()});
    LoadResamplerLibraries();
    const bool tarvelo = library.find("tarvelo") != std::string::npos;
    TestPicture src(40, 30, PFMT_BGRA32), dst(20, 15, PFMT_BGRA32);
    src.Fill(5);
    for (EScaler row :
         {SCALER_ZEL_CUBIC, SCALER_IPP_LANCZOS, SCALER_IPP_NN, SCALER_SWS_AREA, SCALER_SWS_SPLINE}) {
      const EScalerProvider provider = ScalerTable[row].provider;
      const bool present = provider == SCALER_PROVIDER_ZEL || (provider == SCALER_PROVIDER_IPP && tarvelo) ||
                           (provider == SCALER_PROVIDER_SWS && c.swscale);
      TZelScaler scaler(src, dst, row, 1);
      EXPECT_TRUE(scaler.Initialized()) << ScalerTable[row].name;
      EXPECT_EQ(scaler.Scaler(), present ? row : ScalerTable[row].alternative) << ScalerTable[row].name;
      EXPECT_TRUE(scaler.scale()) << ScalerTable[row].name;
    }
    FreeResamplerLibraries();
    SetResamplerLibraryFolders({});
  }
}

// A fallen-back row scales exactly as its alternative does.
TEST_F(ZelScalerTest, MissingLibraryScalesWithTheAlternative) {
  TestPicture src(64, 48, PFMT_BGRA32), viaLibraryRow(41, 29, PFMT_BGRA32), viaOwnRow(41, 29, PFMT_BGRA32);
  src.Fill(8);
  TZelScaler a(src, viaLibraryRow, SCALER_IPP_LANCZOS, 1), b(src, viaOwnRow, SCALER_ZEL_LANCZOS, 1);
  EXPECT_EQ(a.Scaler(), SCALER_ZEL_LANCZOS);
  EXPECT_TRUE(a.scale());
  EXPECT_TRUE(b.scale());
  EXPECT_TRUE(viaLibraryRow.SameAs(viaOwnRow));
}

// libswscale rows give libswscale's own picture, also for rectangles.
TEST_F(ZelScalerTest, SwscaleRowsEqualLibswscale) {
  ScopedScalerLibraries libs(false, true);
  struct Case {
    EPixelFormat sf, df;
    EScaler row;
    TZelRect sr, dr;
  };
  const Case cases[] = {{PFMT_BGRA32, PFMT_BGRA32, SCALER_SWS_BICUBIC, {0, 0, 64, 48}, {0, 0, 40, 30}},
                        {PFMT_YUV420P, PFMT_BGRA32, SCALER_SWS_LANCZOS, {0, 0, 64, 48}, {0, 0, 40, 30}},
                        {PFMT_BGRA32, PFMT_RGB24, SCALER_SWS_AREA, {2, 4, 62, 44}, {4, 2, 36, 26}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(ScalerTable[c.row].name);
    TestPicture src(64, 48, c.sf), dst(40, 30, c.df), expected(40, 30, c.df);
    src.Fill(21);
    dst.Set(7);
    expected.Set(7);
    TZelScaler scaler(src, c.sr, dst, c.dr, c.row, 1);
    ASSERT_EQ(scaler.Scaler(), c.row);
    EXPECT_TRUE(scaler.scale());

    TZelPictureBase s = src, d = expected;
    CropPicture(s, c.sr);
    CropPicture(d, c.dr);
    SwsContext *ctx = sws_getContext(s.width, s.height, AVFormatOf(c.sf), d.width, d.height, AVFormatOf(c.df),
                                     ScalerTable[c.row].enum_, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    const uint8_t *sp[4] = {s.data[0], s.data[1], s.data[2], s.data[3]};
    sws_scale(ctx, sp, s.linesize, 0, s.height, d.data, d.linesize);
    sws_freeContext(ctx);
    EXPECT_TRUE(dst.SameAs(expected));
  }
}

// BGRA to BGRA at scale 1 through a library row is a copy of the rectangle.
TEST_F(ZelScalerTest, LibraryRowAtScaleOneCopies) {
  ScopedScalerLibraries libs(true, true);
  for (EScaler row : {SCALER_IPP_LINEAR, SCALER_IPP_SUPER, SCALER_SWS_BILINEAR, SCALER_SWS_POINT}) {
    SCOPED_TRACE(ScalerTable[row].name);
    TestPicture src(37, 21, PFMT_BGRA32), dst(40, 25, PFMT_BGRA32);
    src.Fill(4);
    dst.Set(9);
    const TZelRect sr{3, 2, 33, 19}, dr{5, 6, 35, 23};
    TZelScaler scaler(src, sr, dst, dr, row, 1);
    ASSERT_TRUE(scaler.Initialized());
    EXPECT_TRUE(scaler.scale());
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 40; ++x) {
        const bool inside = x >= dr.left && x < dr.right && y >= dr.top && y < dr.bottom;
        const uint8_t *got = PicturePixelPtr(dst, 0, x, y);
        const uint8_t *want =
            inside ? PicturePixelPtr(src, 0, x - dr.left + sr.left, y - dr.top + sr.top) : nullptr;
        if (inside)
          ASSERT_EQ(std::memcmp(got, want, 4), 0) << x << "," << y;
        else
          ASSERT_EQ(got[0], 9) << x << "," << y;
      }
  }
}

// The library rows hand the library the libswscale flag of their mode, and
// rectangles reaching out of the pictures are clipped before any path sizes
// its work (AddressSanitizer watches every path).
TEST_F(ZelScalerTest, ClippedRectanglesOnEveryPath) {
  ScopedScalerLibraries libs(true, true);
  const TZelRect sr{-10, -6, 50, 40}, dr{-7, -5, 70, 52};
  for (EScaler row : {SCALER_ZEL_LANCZOS, SCALER_IPP_NN, SCALER_SWS_BICUBIC}) {
    for (EPixelFormat df : {PFMT_BGRA32, PFMT_RGB24}) {
      SCOPED_TRACE(std::string(ScalerTable[row].name) + " to " + FormatName(df));
      TestPicture src(40, 30, PFMT_BGRA32), dst(60, 45, df);
      src.Fill(1);
      dst.Set(3);
      TZelScaler scaler(src, sr, dst, dr, row, 2);
      ASSERT_TRUE(scaler.Initialized()) << scaler.LastError();
      EXPECT_TRUE(scaler.scale()) << scaler.LastError();
      if (row == SCALER_IPP_NN && df == PFMT_BGRA32) {
        EXPECT_EQ(scaler.Scaler(), row);
        EXPECT_EQ(libs.LastCall().contextFlags, LibraryContextFlag(row));
      }
      // Something landed, and the picture outside the rectangle's visible part
      // (none here: it covers the picture) stays in bounds.
      EXPECT_NE(PicturePixelPtr(dst, 0, 30, 20)[0], 3);
    }
  }
  // A rectangle wholly outside the destination scales nothing and is no failure.
  TestPicture src(40, 30, PFMT_BGRA32), dst(20, 20, PFMT_BGRA32), untouched(20, 20, PFMT_BGRA32);
  src.Fill(2);
  dst.Set(5);
  untouched.Set(5);
  TZelScaler outside(src, {0, 0, 40, 30}, dst, {25, 25, 60, 60}, SCALER_ZEL_CUBIC, 1);
  EXPECT_TRUE(outside.scale());
  EXPECT_TRUE(dst.SameAs(untouched));
}

// A library that cannot make a context for the formats gives way to the
// alternative; a scaler whose Init failed scales nothing and says why.
TEST_F(ZelScalerTest, FailuresNeverCrash) {
  ScopedScalerLibraries libs(true, false);
  TestPicture rgb(32, 32, PFMT_RGB24), bgra(32, 32, PFMT_BGRA32), expected(32, 32, PFMT_BGRA32);
  rgb.Fill(6);
  bgra.Set(0);
  expected.Set(0);
  {
    TZelScaler scaler(rgb, bgra, SCALER_IPP_LINEAR, 1);
    EXPECT_TRUE(scaler.Initialized());
    EXPECT_EQ(scaler.Scaler(), SCALER_ZEL_FASTLINEAR);
    EXPECT_NE(scaler.LastError().find("cannot scale RGB24"), std::string::npos) << scaler.LastError();
    EXPECT_TRUE(scaler.scale());
    TColorConverters::Converter(PFMT_RGB24, PFMT_BGRA32)->Convert(rgb, expected, 0, 32);
    EXPECT_TRUE(bgra.SameAs(expected));
  }
  {
    // No converter for a hardware surface: Init fails, scale does nothing.
    TZelPictureBase surface{};
    surface.width = 32;
    surface.height = 32;
    surface.pixel_format = PFMT_DXVA2_VLD;
    TZelScaler scaler(surface, bgra, SCALER_ZEL_CUBIC, 1);
    EXPECT_FALSE(scaler.Initialized());
    EXPECT_NE(scaler.LastError().find("No colour converter"), std::string::npos);
    TZelPlaneSet planes = PlanesOf(rgb);
    EXPECT_FALSE(scaler.scale(&planes, nullptr));
    EXPECT_TRUE(bgra.SameAs(expected));
  }
  {
    // The resampler has no 16-bit grey: reported at the first scale.
    TestPicture grey(32, 32, PFMT_GRAY16LE), small(16, 16, PFMT_GRAY16LE);
    TZelScaler scaler(grey, small, SCALER_ZEL_CUBIC, 1);
    EXPECT_TRUE(scaler.Initialized());
    EXPECT_FALSE(scaler.scale());
    EXPECT_NE(scaler.LastError().find("not implemented"), std::string::npos);
  }
  {
    // The library fails at scale time.
    TestPicture small(16, 16, PFMT_BGRA32);
    TZelScaler scaler(bgra, small, SCALER_IPP_CUBIC, 1);
    ASSERT_EQ(scaler.Scaler(), SCALER_IPP_CUBIC);
    libs.ForceStatus(-1);
    EXPECT_FALSE(scaler.scale());
  }
  {
    // Sizes only: without planes there is nothing to scale.
    TZelScaler scaler(32, 32, PFMT_BGRA32, 16, 16, PFMT_BGRA32, EScaler(99), 1);
    EXPECT_EQ(scaler.Scaler(), SCALER_ZEL_LINEAR) << "a stored ordinal outside the table";
    EXPECT_FALSE(scaler.scale());
  }
}

// Planes given with every call; other line sizes than the first call's get
// banks of their own instead of reading with the old offsets.
TEST_F(ZelScalerTest, PlanesPerCallAndChangingLineSizes) {
  TestPicture a(40, 30, PFMT_BGRA32), wide(64, 30, PFMT_BGRA32);
  a.Fill(12);
  for (int y = 0; y < 30; ++y) std::memcpy(wide.Line(0, y), a.Line(0, y), 40 * 4);
  TestPicture first(23, 17, PFMT_BGRA32), second(23, 17, PFMT_BGRA32);
  TZelScaler scaler(40, 30, PFMT_BGRA32, 23, 17, PFMT_BGRA32, SCALER_ZEL_LANCZOS, 2);
  const TZelPlaneSet pa = PlanesOf(a), pw = PlanesOf(wide), p1 = PlanesOf(first), p2 = PlanesOf(second);
  EXPECT_TRUE(scaler.scale(&pa, &p1));
  EXPECT_TRUE(scaler.scale(&pw, &p2));
  EXPECT_TRUE(first.SameAs(second));
}

// Own rows read their kernel's parameters from the lines given.
TEST_F(ZelScalerTest, KernelParametersFromLines) {
  TestPicture src(30, 30, PFMT_BGRA32), plain(71, 71, PFMT_BGRA32), tuned(71, 71, PFMT_BGRA32);
  src.Fill(30);
  const std::vector<std::string> params{"TZelCubicKernel.Coeff=0"};
  TZelScaler a(src, plain, SCALER_ZEL_CUBIC, 1), b(src, tuned, SCALER_ZEL_CUBIC, 1, nullptr, &params);
  a.scale();
  b.scale();
  EXPECT_FALSE(plain.SameAs(tuned));
}

TEST_F(ZelScalerTest, Equal) {
  TestPicture s(40, 30, PFMT_BGRA32), d(20, 15, PFMT_BGRA32), y(20, 15, PFMT_YUV420P);
  const std::vector<std::string> p1{"TZelCubicKernel.Coeff=0"}, p2{"TZelCubicKernel.Coeff=-1"};
  TZelScaler base(s, d, SCALER_ZEL_CUBIC, 1, nullptr, &p1);
  TZelScaler same(s, d, SCALER_ZEL_CUBIC, 4), withSame(s, d, SCALER_ZEL_CUBIC, 1, nullptr, &p1);
  TZelScaler otherParams(s, d, SCALER_ZEL_CUBIC, 1, nullptr, &p2), otherRow(s, d, SCALER_ZEL_HANN, 1);
  TZelScaler otherFormat(s, y, SCALER_ZEL_CUBIC, 1),
      otherRect(s, {0, 0, 20, 15}, d, {0, 0, 20, 15}, SCALER_ZEL_CUBIC, 1);
  // A fallen-back row compares as the row it scales with.
  TZelScaler fallen(s, d, SCALER_IPP_CUBIC, 1);
  EXPECT_TRUE(base.Equal(same)) << "one list missing does not matter";
  EXPECT_TRUE(base.Equal(withSame));
  EXPECT_FALSE(base.Equal(otherParams));
  EXPECT_FALSE(base.Equal(otherRow));
  EXPECT_FALSE(base.Equal(otherFormat));
  EXPECT_FALSE(base.Equal(otherRect));
  EXPECT_TRUE(same.Equal(fallen));
  EXPECT_TRUE(base.Initialized());
}

// Comparing is only reading: it neither prepares the receiver again (which
// would forget why it fell back or failed) nor needs it to be writable.
TEST_F(ZelScalerTest, EqualChangesNeitherScaler) {
  EXPECT_TRUE((std::is_invocable_r_v<bool, decltype(&TZelScaler::Equal), const TZelScaler &, const TZelScaler &>));
  ScopedScalerLibraries libs(true, false);
  TestPicture rgb(32, 32, PFMT_RGB24), bgra(32, 32, PFMT_BGRA32);
  TZelScaler fell(rgb, bgra, SCALER_IPP_LINEAR, 1), other(rgb, bgra, SCALER_ZEL_CUBIC, 1);
  ASSERT_EQ(fell.Scaler(), SCALER_ZEL_FASTLINEAR);
  const std::string why = fell.LastError();
  ASSERT_NE(why.find("cannot scale RGB24"), std::string::npos) << why;
  EXPECT_FALSE(fell.Equal(other));
  EXPECT_EQ(fell.LastError(), why);

  TestPicture grey(32, 32, PFMT_GRAY16LE), small(16, 16, PFMT_GRAY16LE);
  TZelScaler failed(grey, small, SCALER_ZEL_CUBIC, 1);
  EXPECT_FALSE(failed.scale());
  const std::string failure = failed.LastError();
  ASSERT_FALSE(failure.empty());
  EXPECT_TRUE(failed.Equal(failed));
  EXPECT_EQ(failed.LastError(), failure);
}

// libswscale is given its own format numbers, found by name (Debian's differ
// from the suite's), and every name stands for a format of the same size.
TEST_F(ZelScalerTest, SwscaleFormatsByName) {
  EXPECT_EQ(SwsPixelFormat(PFMT_BGRA32), -1) << "libswscale not bound";
  ScopedScalerLibraries libs(false, true);
  EXPECT_EQ(SwsPixelFormat(PFMT_BGRA32), int(AV_PIX_FMT_BGRA));
  EXPECT_NE(SwsPixelFormat(PFMT_BGRA32), PixelFormatTable[PFMT_BGRA32].ff_pixfmt);
  for (int f = 0; f < PFMT_COUNT; ++f) {
    const EPixelFormat format = EPixelFormat(f);
    const char *name = SwsPixelFormatName(format);
    if (!name) {
      EXPECT_EQ(SwsPixelFormat(format), -1);
      continue;
    }
    SCOPED_TRACE(name);
    ASSERT_EQ(SwsPixelFormat(format), int(av_get_pix_fmt(name)));
    ASSERT_GE(SwsPixelFormat(format), 0);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(SwsPixelFormat(format)));
    EXPECT_EQ(av_get_padded_bits_per_pixel(desc), PixelFormatTable[f].bpp);
  }
}

// A blending source is scaled into the scratch picture as it is, so a call
// never depends on what the call before left there.
TEST_F(ZelScalerTest, RescaleAndConvertDependsOnItsSourceOnly) {
  TestPicture first(40, 30, PFMT_BGRA32), second(40, 30, PFMT_BGRA32);
  first.Fill(41);
  second.Fill(42);
  first.pic.blend_mode = second.pic.blend_mode = BM_ALPHAOVER;
  first.pic.main_alpha = second.pic.main_alpha = 255;
  TestPicture reused(25, 19, PFMT_RGB24), fresh(25, 19, PFMT_RGB24);
  TZelScaler a(first, reused, SCALER_ZEL_HANN, 1);
  EXPECT_TRUE(a.scale());
  const TZelPlaneSet secondPlanes = PlanesOf(second);
  EXPECT_TRUE(a.scale(&secondPlanes, nullptr));
  TZelScaler b(second, fresh, SCALER_ZEL_HANN, 1);
  EXPECT_TRUE(b.scale());
  EXPECT_TRUE(reused.SameAs(fresh));
}
