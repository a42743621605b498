/*
 * Checks the pixel format table and the picture functions built on it: allocation, release, pixel
 * addressing, cropping and chroma rectangles. The format's plane count, shifts and bit depth
 * decide line sizes and plane offsets, and the same figures later turn a pixel position into an
 * address. Many tests therefore allocate a picture first and compare pointers within its planes.
 * Pictures are plain structs that may own their block or only view one, so the tests also follow
 * who releases the memory.
 */
#include "U_ZelPictureBase.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "TBitmap32.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// Releases the picture at the end of the scope, also when an ASSERT leaves the test early. Copies
// of the inner struct share its block and must not be freed as well.
struct OwnedPicture {
  TZelPictureBase pic{};
  ~OwnedPicture() { FreePicture(pic); }
};

// Byte distance from the first plane; it has meaning only when both planes lie in the same block.
ptrdiff_t Offset(const TZelPictureBase &pic, int plane) {
  return pic.data[plane] - pic.data[0];
}

TEST(PixelFormatTable, RowsAgreeWithLibavutilByName) {
  // The table's numbers are the suite's own; the layout must still match the
  // installed FFmpeg wherever a format of the same name exists there.
  int matched = 0;
  // Catches two rows with the same name, which would make the lookup by name ambiguous.
  std::set<std::string> names;
  for (int f = 0; f < PFMT_COUNT; ++f) {
    const TPixelFormatInformation &info = PixelFormatInfo(EPixelFormat(f));
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
    // Hardware formats and the unknown entry are left out of the layout comparison.
    if (info.pixel_type == PT_HW || f == PFMT_UNKNOWN) continue;
    std::string lower = info.name;
    // FFmpeg's names are lower case. The cast matters because tolower is undefined for negative
    // char values.
    for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(av_get_pix_fmt(lower.c_str()));
    if (!desc) continue;
    ++matched;
    EXPECT_EQ(desc->log2_chroma_w, info.x_chroma_shift) << info.name;
    EXPECT_EQ(desc->log2_chroma_h, info.y_chroma_shift) << info.name;
    EXPECT_EQ(av_get_padded_bits_per_pixel(desc), info.bpp) << info.name;
  }
  // Names FFmpeg lacks are skipped silently, so this floor keeps the test from passing when nearly
  // every lookup fails.
  EXPECT_GE(matched, 40);
}

TEST(PixelFormatTable, FFmpegNumbersAndOutOfRangeFormats) {
  const struct {
    EPixelFormat format;
    int32_t ff;
  } cases[] = {{PFMT_BGRA32, 30}, {PFMT_RGBA32, 28}, {PFMT_YUV420P, 0},
               {PFMT_AYUV, -1},   {PFMT_PAL16, -1},  {PFMT_Y400A, 66}};
  for (const auto &c : cases) {
    TZelPictureBase pic{};
    pic.pixel_format = c.format;
    EXPECT_EQ(PixelFormatToFFmpeg(pic), c.ff) << PixelFormatInfo(c.format).name;
  }
  // PFMT_COUNT is one past the last row and -3 is before the first; both must answer with the
  // unknown entry instead of reading outside the table.
  EXPECT_STREQ(PixelFormatInfo(EPixelFormat(PFMT_COUNT)).name, "unknown");
  EXPECT_STREQ(PixelFormatInfo(EPixelFormat(-3)).name, "unknown");
}

// Expected result of one allocation. An offset of 0 means that the test does not check it.
struct LayoutCase {
  const char *what;
  EPixelFormat format;
  int width, height;
  bool alpha, unaligned;
  int linesize[4];
  size_t buffer_size;
  ptrdiff_t offset1, offset2;
};

// In the first case 100 luma bytes round up to 112 and 75 lines to 76, so plane 1 starts at 112 *
// 76 = 8512. Chroma lines of 50 bytes become 64, and 38 of them take 2432, which puts plane 2 at
// 10944 and the end at 13376. A separate alpha plane is not counted in buffer_size, and its lines
// are rounded to 16 even in unaligned layouts: 10 pixels give 16.
TEST(AllocPicture, Layouts) {
  const LayoutCase cases[] = {
      {"yuv420p aligned", PFMT_YUV420P, 100, 75, false, false, {112, 64, 64, 0}, 13376, 8512, 10944},
      {"bgra32 alpha inside", PFMT_BGRA32, 100, 75, true, false, {400, 0, 0, 0}, 30400, 0, 0},
      {"yuyv odd width", PFMT_YUYV422, 101, 10, false, false, {208, 0, 0, 0}, 2080, 0, 0},
      {"rgb24 unaligned", PFMT_RGB24, 10, 10, false, true, {30, 0, 0, 0}, 300, 0, 0},
      {"rgb24 unaligned alpha", PFMT_RGB24, 10, 10, true, true, {30, 0, 0, 16}, 300, 0, 0},
      {"pal8", PFMT_PAL8, 10, 3, false, false, {16, 1024, 0, 0}, 1072, 48, 0},
      // Odd sizes: chroma and sub-byte lines round up, never down.
      {"yuv420p odd unaligned",
       PFMT_YUV420P,
       101,
       75,
       false,
       true,
       {101, 51, 51, 0},
       101 * 76 + 2 * 38 * 51,
       101 * 76,
       101 * 76 + 38 * 51},
      {"yuv410p odd unaligned", PFMT_YUV410P, 9, 5, false, true, {9, 3, 3, 0}, 9 * 8 + 2 * 2 * 3, 72, 78},
      {"nv12 odd unaligned",
       PFMT_NV12,
       101,
       75,
       false,
       true,
       {101, 102, 0, 0},
       101 * 76 + 38 * 102,
       101 * 76,
       0},
      {"nv12 aligned", PFMT_NV12, 100, 75, false, false, {112, 112, 0, 0}, 112 * 76 + 38 * 112, 112 * 76, 0},
      {"yuv420p16 unaligned",
       PFMT_YUV420P16LE,
       11,
       3,
       true,
       true,
       {22, 12, 12, 32},
       22 * 4 + 2 * 2 * 12,
       88,
       112},
      {"monowhite unaligned", PFMT_MONOWHITE, 10, 3, false, true, {2, 0, 0, 0}, 8, 0, 0},
      {"rgb4 unaligned", PFMT_RGB4, 5, 1, false, true, {3, 0, 0, 0}, 6, 0, 0},
      {"uyyvyy411", PFMT_UYYVYY411, 5, 1, false, true, {12, 0, 0, 0}, 24, 0, 0},
      {"pal4 unaligned", PFMT_PAL4, 3, 2, false, true, {2, 64, 0, 0}, 68, 4, 0},
  };
  for (const LayoutCase &c : cases) {
    SCOPED_TRACE(c.what);
    OwnedPicture o;
    // Set before the call to show that allocation keeps the blend mode.
    o.pic.blend_mode = BM_ALPHAXOR;
    ASSERT_TRUE(AllocPicture(o.pic, c.width, c.height, c.format, c.alpha, c.unaligned));
    EXPECT_EQ(o.pic.width, c.width);
    EXPECT_EQ(o.pic.height, c.height);
    EXPECT_TRUE(o.pic.own_buffer);
    EXPECT_EQ(o.pic.blend_mode, BM_ALPHAXOR);
    EXPECT_EQ(o.pic.buffer_size, c.buffer_size);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(o.pic.linesize[p], c.linesize[p]) << "plane " << p;
      EXPECT_EQ(o.pic.data[p] != nullptr, c.linesize[p] != 0) << "plane " << p;
    }
    // Holds for the unaligned layouts too: that flag affects line sizes, not the start of the
    // block.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(o.pic.data[0]) % 16, 0u);
    if (c.offset1) {
      EXPECT_EQ(Offset(o.pic, 1), c.offset1);
    }
    if (c.offset2) {
      EXPECT_EQ(Offset(o.pic, 2), c.offset2);
    }
    // Alpha is present if it was asked for or if the format carries it in plane 0, as BGRA32 does
    // without a fourth plane.
    EXPECT_EQ(PictureHasAlpha(o.pic), c.alpha || PixelFormatInfo(c.format).alpha_plane == 0);
  }
}

TEST(AllocPicture, EveryFormatHoldsItsLastSampleOfEveryPlane) {
  // Writes the last sample of every plane through PicturePixelPtr, so the
  // address sanitizer catches any layout that leaves its block.
  for (int f = 1; f < PFMT_COUNT; ++f) {
    for (bool unaligned : {false, true}) {
      // All sides are odd, so subsampled and sub-byte formats have to round up to fit the last
      // sample.
      for (const auto &[w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{33, 17}}) {
        SCOPED_TRACE(std::string(PixelFormatInfo(EPixelFormat(f)).name) + " " + std::to_string(w) + "x" +
                     std::to_string(h) + (unaligned ? " unaligned" : ""));
        OwnedPicture o;
        const bool ok = AllocPicture(o.pic, w, h, EPixelFormat(f), true, unaligned);
        const TPixelFormatInformation &info = PixelFormatInfo(EPixelFormat(f));
        if (info.pixel_type == PT_HW) {
          EXPECT_FALSE(ok);
          continue;
        }
        ASSERT_TRUE(ok);
        const int sample = info.cbits > 8 ? 2 : 1;
        // Bytes to write per plane. Packed formats use whole pixels but at least one byte, since 1
        // bpp / 8 would give 0; with two planes, plane 1 holds interleaved chroma pairs and needs
        // two samples.
        const int bytes[4] = {info.pixel_type == PT_PLANAR ? sample : std::max(1, info.bpp / 8),
                              sample * (info.nb_planes == 2 ? 2 : 1), sample, sample};
        for (int p = 0; p < 4; ++p) {
          // Plane 1 of a palette format holds colours, not pixels, so the whole table is written
          // instead of one position.
          if (p == 1 && info.pixel_type == PT_PALETTE) {
            // A null pointer means that the layout has no such plane.
            std::memset(o.pic.data[1], 0, size_t(o.pic.linesize[1]));
          } else if (uint8_t *last = PicturePixelPtr(o.pic, p, w - 1, h - 1)) {
            std::memset(last, 0x5A, size_t(bytes[p]));
          }
        }
      }
    }
  }
}

// Separates three outcomes: success without a block for empty or unknown pictures, failure that
// still records the size for hardware formats, and failure that leaves the picture empty for
// refused sizes.
TEST(AllocPicture, EmptyUnknownHardwareAndRefusedSizes) {
  TZelPictureBase pic{};
  EXPECT_TRUE(AllocPicture(pic, 0, 10, PFMT_RGB24));
  EXPECT_EQ(pic.pixel_format, PFMT_RGB24);
  EXPECT_EQ(pic.data[0], nullptr);
  EXPECT_FALSE(pic.own_buffer);

  TZelPictureBase unknown{};
  EXPECT_TRUE(AllocPicture(unknown, 10, 10));
  EXPECT_EQ(unknown.data[0], nullptr);

  TZelPictureBase hw{};
  EXPECT_FALSE(AllocPicture(hw, 64, 32, PFMT_DXVA2_VLD));
  EXPECT_EQ(hw.width, 64);
  EXPECT_EQ(hw.height, 32);
  // The picture is marked as owning although it has no block, so FreePicture must cope with a null
  // plane.
  EXPECT_TRUE(hw.own_buffer);
  EXPECT_EQ(hw.data[0], nullptr);
  FreePicture(hw);

  // The last pair has both sides within the limit, so it is the total size that gets refused.
  for (const auto &[w, h] : {std::pair{-1, 10}, std::pair{10, -1}, std::pair{kMaxPictureSide + 1, 1},
                             std::pair{kMaxPictureSide, kMaxPictureSide}}) {
    TZelPictureBase big{};
    EXPECT_FALSE(AllocPicture(big, w, h, PFMT_ARGB64LE)) << w << "x" << h;
    EXPECT_EQ(big.data[0], nullptr);
    EXPECT_EQ(big.width, 0);
    EXPECT_EQ(big.buffer_size, 0u);
    FreePicture(big);
  }
}

// A view borrows the bitmap's pixels with own_buffer false, so freeing it clears the pointers and
// leaves the bitmap usable.
TEST(FreePicture, ViewsReleaseNothingAndMovedOwnersReleaseTheirBlocks) {
  TBitmap32 bitmap(13, 4);
  bitmap.MasterAlpha = 128;
  bitmap.DrawMode = dmBlend;
  TZelPictureBase view{};
  Bitmap32ToPicture(bitmap, view);
  EXPECT_EQ(view.data[0], reinterpret_cast<uint8_t *>(bitmap.Bits()));
  EXPECT_EQ(view.linesize[0], bitmap.Stride());
  EXPECT_EQ(view.pixel_format, PFMT_BGRA32);
  EXPECT_EQ(view.blend_mode, BM_ALPHAOVER);
  EXPECT_EQ(view.main_alpha, 128);
  EXPECT_FALSE(view.own_buffer);
  EXPECT_EQ(view.buffer_size, 0u);
  FreePicture(view);  // the sanitizer fails the test if this released the bitmap
  EXPECT_EQ(view.data[0], nullptr);
  EXPECT_EQ(view.main_alpha, 128);
  // Writes to the pixels after the view was freed, which would show if they had been released.
  bitmap.Clear(0xFF00FF00);

  const struct {
    TDrawMode mode;
    EBlendingMode blend;
  } modes[] = {{dmOpaque, BM_ALPHAIGNORE}, {dmCustom, BM_ALPHAPLUS}, {dmTransparent, BM_ALPHAMASTER}};
  for (const auto &m : modes) {
    bitmap.DrawMode = m.mode;
    Bitmap32ToPicture(static_cast<const TBitmap32 &>(bitmap), view);
    EXPECT_EQ(view.blend_mode, m.blend);
  }

  TZelPictureBase owner{};
  ASSERT_TRUE(AllocPicture(owner, 20, 20, PFMT_YUV420P, true));
  // Cropping moves the plane pointers away from the start of the block, so the release cannot rely
  // on data[0].
  CropPicture(owner, {3, 5, 20, 20});
  FreePicture(owner);
  EXPECT_FALSE(owner.own_buffer);
}

TEST(PicturePixelPtr, PlanesWrapAndAbsentPlanesAnswerNil) {
  OwnedPicture o;
  ASSERT_TRUE(AllocPicture(o.pic, 100, 80, PFMT_YUV420P));
  // Plane numbers wrap at four, so 5 means plane 1.
  EXPECT_EQ(PicturePixelPtr(o.pic, 5, 10, 10), PicturePixelPtr(o.pic, 1, 10, 10));
  // Both coordinates are halved, rounding down: 11 becomes 5 and 9 becomes 4.
  EXPECT_EQ(PicturePixelPtr(o.pic, 1, 11, 9), o.pic.data[1] + 4 * o.pic.linesize[1] + 5);
  EXPECT_EQ(PicturePixelPtr(o.pic, 3, 0, 0), nullptr);
  EXPECT_FALSE(PictureHasAlpha(o.pic));

  OwnedPicture nv;
  ASSERT_TRUE(AllocPicture(nv.pic, 10, 10, PFMT_NV21));
  EXPECT_EQ(PicturePixelPtr(nv.pic, 1, 5, 3), nv.pic.data[1] + nv.pic.linesize[1] + 4);

  OwnedPicture mono;
  ASSERT_TRUE(AllocPicture(mono.pic, 20, 2, PFMT_MONOBLACK));
  // Eight pixels share a byte, so pixel 17 is in byte 2.
  EXPECT_EQ(PicturePixelPtr(mono.pic, 0, 17, 1), mono.pic.data[0] + mono.pic.linesize[0] + 2);
}

// The rectangle is clipped to the picture first: 90 to 120 on a width of 100 leaves 10 columns.
// One that lies outside or is inverted gives size 0 with the planes left at the origin.
TEST(CropPicture, ClipsMovesEveryPlaneAndShrinks) {
  OwnedPicture o;
  ASSERT_TRUE(AllocPicture(o.pic, 100, 80, PFMT_YUV420P, true));
  const struct {
    TZelRect rect;
    int x, y, w, h;
  } cases[] = {{{90, 70, 120, 100}, 90, 70, 10, 10},
               {{-5, -5, 10, 10}, 0, 0, 10, 10},
               {{31, 17, 32, 18}, 31, 17, 1, 1},
               {{200, 10, 300, 20}, 0, 0, 0, 0},
               {{50, 50, 40, 60}, 0, 0, 0, 0}};
  for (const auto &c : cases) {
    // A shallow copy, so the crop moves its pointers only and the original still serves as the
    // reference.
    TZelPictureBase copy = o.pic;
    CropPicture(copy, c.rect);
    EXPECT_EQ(copy.width, c.w);
    EXPECT_EQ(copy.height, c.h);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(copy.data[p], PicturePixelPtr(o.pic, p, c.x, c.y)) << p;
  }

  OwnedPicture pal;
  ASSERT_TRUE(AllocPicture(pal.pic, 16, 16, PFMT_PAL4));
  TZelPictureBase copy = pal.pic;
  OffsetPicture(copy, 5, 2);
  // Four bits per pixel put pixel 5 in byte 2. The palette must stay where it is, because it does
  // not depend on position.
  EXPECT_EQ(copy.data[0], pal.pic.data[0] + 2 * pal.pic.linesize[0] + 2);
  EXPECT_EQ(copy.data[1], pal.pic.data[1]);
}

// Left and top round down while right and bottom round up, so partly covered chroma samples are
// included: 1 to 5 in YUV420P becomes 0 to 3. YUV422P halves only the horizontal edges.
TEST(ChromaRect, CoversEverySampleTheRectangleTouches) {
  const struct {
    EPixelFormat format;
    TZelRect rect, chroma;
  } cases[] = {{PFMT_YUV420P, {1, 1, 5, 5}, {0, 0, 3, 3}}, {PFMT_YUV420P, {0, 0, 101, 75}, {0, 0, 51, 38}},
               {PFMT_YUV420P, {2, 2, 6, 6}, {1, 1, 3, 3}}, {PFMT_YUV410P, {3, 1, 9, 5}, {0, 0, 3, 2}},
               {PFMT_YUV422P, {1, 1, 4, 3}, {0, 1, 2, 3}}, {PFMT_YUV444P, {1, 2, 3, 4}, {1, 2, 3, 4}},
               {PFMT_BGRA32, {7, 7, 9, 9}, {7, 7, 9, 9}}};
  for (const auto &c : cases) {
    TZelPictureBase pic{};
    // Only the format is set; the picture has no size, so the result is not clipped to its bounds.
    pic.pixel_format = c.format;
    TZelRect out;
    ChromaRect(pic, c.rect, out);
    EXPECT_EQ(out, c.chroma) << PixelFormatInfo(c.format).name << " " << c.rect.left << "," << c.rect.right;
  }
  TZelPictureBase pic{};
  pic.width = 7;
  pic.height = 3;
  TZelRect bounds;
  PictureBoundsRect(pic, bounds);
  EXPECT_EQ(bounds, (TZelRect{0, 0, 7, 3}));
}

}  // namespace
