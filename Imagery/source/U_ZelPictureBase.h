#pragma once
// How the imaging code describes a picture in memory: up to four planes with
// their line sizes, the size, a constant opacity, a blending mode and the
// pixel format, plus the constant table that gives each format's layout.
// Converters, the resampler and the scaler take and give pictures in this
// form; TBitmap32 bitmaps are described without copying by Bitmap32ToPicture.
//
// Thread contract: the helpers keep no state and the table is constant.
// Several threads may read one record and write disjoint lines of its planes;
// a record itself is changed by one thread at a time.

#include <cstddef>
#include <cstdint>

class TBitmap32;

enum EPixelFormat : int32_t {
  PFMT_UNKNOWN,
  PFMT_YUV420P,
  PFMT_YUV422P,
  PFMT_YUV440P,
  PFMT_YUV444P,
  PFMT_YUV410P,
  PFMT_YUV411P,
  PFMT_NV12,
  PFMT_NV21,
  PFMT_YUYV422,
  PFMT_UYVY422,
  PFMT_UYYVYY411,
  PFMT_AYUV,
  PFMT_YUVJ420P,
  PFMT_YUVJ422P,
  PFMT_YUVJ440P,
  PFMT_YUVJ444P,
  PFMT_YUVJ411P,
  PFMT_YUV16J422P,
  PFMT_YUV16J411P,
  PFMT_ARGB64BE,
  PFMT_ARGB64LE,
  PFMT_RGB48BE,
  PFMT_RGB48LE,
  PFMT_ARGB32,
  PFMT_RGBA32,
  PFMT_ABGR32,
  PFMT_BGRA32,
  PFMT_RGB24,
  PFMT_BGR24,
  PFMT_RGB565BE,
  PFMT_RGB565LE,
  PFMT_RGB555BE,
  PFMT_RGB555LE,
  PFMT_BGR565BE,
  PFMT_BGR565LE,
  PFMT_BGR555BE,
  PFMT_BGR555LE,
  PFMT_RGB8,
  PFMT_RGB4_BYTE,
  PFMT_BGR8,
  PFMT_BGR4_BYTE,
  PFMT_RGB4,
  PFMT_BGR4,
  PFMT_GRAY16BE,
  PFMT_GRAY16LE,
  PFMT_GRAY8,
  PFMT_MONOWHITE,
  PFMT_MONOBLACK,
  PFMT_PAL16,
  PFMT_PAL8,
  PFMT_PAL4,
  PFMT_PAL2,
  PFMT_YUVPAL16,
  PFMT_YUVPAL8,
  PFMT_YUVPAL4,
  PFMT_YUVPAL2,
  PFMT_YUV420P16LE,
  PFMT_YUV420P16BE,
  PFMT_YUV422P16LE,
  PFMT_YUV422P16BE,
  PFMT_YUV444P16LE,
  PFMT_YUV444P16BE,
  PFMT_DXVA2_VLD,
  PFMT_RGB444BE,
  PFMT_RGB444LE,
  PFMT_BGR444BE,
  PFMT_BGR444LE,
  PFMT_Y400A,
  PFMT_COUNT  // number of formats, not a format
};

enum EBlendingMode : int32_t {
  BM_ALPHAIGNORE,
  BM_ALPHAMASTER,
  BM_ALPHAOVER,
  BM_ALPHAIN,
  BM_ALPHAOUT,
  BM_ALPHATOP,
  BM_ALPHAXOR,
  BM_ALPHAPLUS
};

enum EColorSpace : int32_t { CS_RGB, CS_GRAY, CS_YUV, CS_YUVJ };

enum EPixelType : int32_t { PT_PLANAR, PT_PACKED, PT_PALETTE, PT_HW };

// One row of the pixel-format table. ff_pixfmt is the suite's own FFmpeg
// numbering (the enumeration that ends with Y400A = 66); installed FFmpeg
// builds number differently, so libswscale formats are matched by name.
struct TPixelFormatInformation {
  const char *name;
  const char *desc;
  int32_t ff_pixfmt;
  uint8_t bpp;  // averaged over the planes for subsampled formats
  uint8_t nb_channels;
  uint8_t nb_planes;
  int8_t alpha_plane;  // 0: alpha inside plane 0 or none; 3: optional plane 3
  uint8_t cbits;
  uint8_t x_chroma_shift;
  uint8_t y_chroma_shift;
  EColorSpace color_space;
  EPixelType pixel_type;
};

inline constexpr TPixelFormatInformation PixelFormatTable[PFMT_COUNT] = {
    // clang-format off
  {"unknown", "unknown pixel format", -1, 0, 0, 0, 0, 0, 0, 0, CS_RGB, PT_PLANAR},
  {"YUV420P", "planar YUVA 4:2:0, 12bpp, 1 Cr & Cb sample per 2x2 Y samples, optionnal Alpha", 0, 12, 3, 3, 3, 8, 1, 1, CS_YUV, PT_PLANAR},
  {"YUV422P", "planar YUVA 4:2:2, 16bpp, 1 Cr & Cb sample per 2x1 Y samples, optionnal Alpha", 4, 16, 3, 3, 3, 8, 1, 0, CS_YUV, PT_PLANAR},
  {"YUV440P", "planar YUVA 4:4:0, 16bpp, 1 Cr & Cb sample per 1x2 Y samples, optionnal Alpha", 33, 16, 3, 3, 3, 8, 0, 1, CS_YUV, PT_PLANAR},
  {"YUV444P", "planar YUVA 4:4:4, 24bpp, 1 Cr & Cb sample per 1x1 Y samples, optionnal Alpha", 5, 24, 3, 3, 3, 8, 0, 0, CS_YUV, PT_PLANAR},
  {"YUV410P", "planar YUVA 4:1:0, 9bpp, 1 Cr & Cb sample per 4x4 Y samples, optionnal Alpha", 6, 9, 3, 3, 3, 8, 2, 2, CS_YUV, PT_PLANAR},
  {"YUV411P", "planar YUVA 4:1:1, 12bpp, 1 Cr & Cb sample per 4x1 Y samples, optionnal Alpha", 7, 12, 3, 3, 3, 8, 2, 0, CS_YUV, PT_PLANAR},
  {"YUV420 NV12", "planar YUVA 4:2:0, 12bpp, 1 plane for Y and 1 for UV, optionnal Alpha", 25, 12, 3, 2, 3, 8, 1, 1, CS_YUV, PT_PLANAR},
  {"YUV420 NV21", "planar YUVA 4:2:0, 12bpp, 1 plane for Y and 1 for VU, optionnal Alpha", 26, 12, 3, 2, 3, 8, 1, 1, CS_YUV, PT_PLANAR},
  {"YUYV422", "packed YUVA 4:2:2, 16bpp, Y0 Cb Y1 Cr, Optionnal Alpha", 1, 16, 3, 1, 3, 8, 1, 0, CS_YUV, PT_PACKED},
  {"UYVY422", "packed YUVA 4:2:2, 16bpp, Cb Y0 Cr Y1, Optionnal Alpha", 17, 16, 3, 1, 3, 8, 1, 0, CS_YUV, PT_PACKED},
  {"UYYVYY411", "packed YUVA 4:1:1,   12bpp, Cb Y0 Y1 Cr Y2 Y3, Optionnal Alpha", 18, 12, 3, 1, 3, 8, 2, 0, CS_YUV, PT_PACKED},
  {"AYUV", "packed AYUV 4:4:4,   32bpp, AA Y0 Cb Cr", -1, 32, 4, 1, 0, 8, 0, 0, CS_YUV, PT_PACKED},
  {"YUVJ420P", "planar YUVA 4:2:0, 12bpp, full scale (JPEG), 1 U & V sample per 2x2 Y samples", 12, 12, 3, 3, 3, 8, 1, 1, CS_YUVJ, PT_PLANAR},
  {"YUVJ422P", "planar YUVA 4:2:2, 16bpp, full scale (JPEG), 1 Cr & Cb sample per 2x1 Y samples", 13, 16, 3, 3, 3, 8, 1, 0, CS_YUVJ, PT_PLANAR},
  {"YUVJ440P", "planar YUV 4:4:0, 16bpp, full scale (JPEG), 1 Cr & Cb sample per 1x2 Y samples", 34, 16, 3, 3, 3, 8, 0, 1, CS_YUVJ, PT_PLANAR},
  {"YUVJ444P", "planar YUV 4:4:4, 24bpp, full scale (JPEG), 1 Cr & Cb sample per 1x1 Y samples", 14, 24, 3, 3, 3, 8, 0, 0, CS_YUVJ, PT_PLANAR},
  {"YUVJ411P", "planar YUV 4:1:1, 12bpp, full scale (JPEG), 1 Cr & Cb sample per 4x1 Y samples", -1, 12, 3, 3, 3, 8, 2, 0, CS_YUVJ, PT_PLANAR},
  {"YUV16J422P", "planar YUV 4:2:2, 24bpp, full scale (JPEG), 1 Cr & Cb sample per 2x1 Y samples", -1, 24, 3, 3, 3, 16, 1, 0, CS_YUVJ, PT_PLANAR},
  {"YUV16J411P", "planar YUV 4:1:1, 20bpp, full scale (JPEG), 1 Cr & Cb sample per 4x1 Y samples", -1, 20, 3, 3, 3, 16, 2, 0, CS_YUVJ, PT_PLANAR},
  {"ARGB64BE", "packed RGB 16:16:16:16, 64bpp, 16A, 16R, 16G, 16B big-endian", -1, 64, 4, 1, 0, 16, 0, 0, CS_RGB, PT_PACKED},
  {"ARGB64LE", "packed RGB 16:16:16:16, 64bpp, 16A, 16R, 16G, 16B little-endian", -1, 64, 4, 1, 0, 16, 0, 0, CS_RGB, PT_PACKED},
  {"RGB48BE", "packed RGB 16:16:16, 48bpp, 16R, 16G, 16B big-endian", 41, 48, 3, 1, 3, 16, 0, 0, CS_RGB, PT_PACKED},
  {"RGB48LE", "packed RGB 16:16:16, 48bpp, 16R, 16G, 16B little-endian", 42, 48, 3, 1, 3, 16, 0, 0, CS_RGB, PT_PACKED},
  {"ARGB32", "packed ARGB 8:8:8:8, 32bpp, A R G B  A R G B ...", 27, 32, 4, 1, 0, 8, 0, 0, CS_RGB, PT_PACKED},
  {"RGBA32", "packed RGBA 8:8:8:8, 32bpp, R G B A  R G B A ...", 28, 32, 4, 1, 0, 8, 0, 0, CS_RGB, PT_PACKED},
  {"ABGR32", "packed ABGR 8:8:8:8, 32bpp, A B G R  A B G R ...", 29, 32, 4, 1, 0, 8, 0, 0, CS_RGB, PT_PACKED},
  {"BGRA32", "packed BGRA 8:8:8:8, 32bpp, B G R A  B G R A ...", 30, 32, 4, 1, 0, 8, 0, 0, CS_RGB, PT_PACKED},
  {"RGB24", "packed RGB 8:8:8, 24bpp, R G B  R G B ...", 2, 24, 3, 1, 3, 8, 0, 0, CS_RGB, PT_PACKED},
  {"BGR24", "packed RGB 8:8:8, 24bpp, B G R  B G R ...", 3, 24, 3, 1, 3, 8, 0, 0, CS_RGB, PT_PACKED},
  {"RGB565BE", "packed RGB 5:6:5, 16bpp, (msb)   5R 6G 5B(lsb), big-endian", 43, 16, 3, 1, 3, 6, 0, 0, CS_RGB, PT_PACKED},
  {"RGB565LE", "packed RGB 5:6:5, 16bpp, (msb)   5R 6G 5B(lsb), little-endian", 44, 16, 3, 1, 3, 6, 0, 0, CS_RGB, PT_PACKED},
  {"RGB555BE", "packed RGB 5:5:5, 16bpp, (msb)1A 5R 5G 5B(lsb), big-endian, most significant bit to 0", 45, 16, 3, 1, 3, 5, 0, 0, CS_RGB, PT_PACKED},
  {"RGB555LE", "packed RGB 5:5:5, 16bpp, (msb)1A 5R 5G 5B(lsb), little-endian, most significant bit to 0", 46, 16, 3, 1, 3, 5, 0, 0, CS_RGB, PT_PACKED},
  {"BGR565BE", "packed BGR 5:6:5, 16bpp, (msb)   5R 6G 5B(lsb), big-endian", 47, 16, 3, 1, 3, 6, 0, 0, CS_RGB, PT_PACKED},
  {"BGR565LE", "packed BGR 5:6:5, 16bpp, (msb)   5R 6G 5B(lsb), little-endian", 48, 16, 3, 1, 3, 6, 0, 0, CS_RGB, PT_PACKED},
  {"BGR555BE", "packed BGR 5:5:5, 16bpp, (msb)1A 5R 5G 5B(lsb), big-endian, most significant bit to 1", 49, 16, 3, 1, 3, 5, 0, 0, CS_RGB, PT_PACKED},
  {"BGR555LE", "packed BGR 5:5:5, 16bpp, (msb)1A 5R 5G 5B(lsb), little-endian, most significant bit to 1", 50, 16, 3, 1, 3, 5, 0, 0, CS_RGB, PT_PACKED},
  {"RGB8", "packed RGB 3:3:2,  8bpp, (msb)2R 3G 3B(lsb)", 22, 8, 3, 1, 3, 3, 0, 0, CS_RGB, PT_PACKED},
  {"RGB4 BYTE", "packed RGB 1:2:1,  8bpp, (msb)1R 2G 1B(lsb)", 24, 8, 3, 1, 3, 2, 0, 0, CS_RGB, PT_PACKED},
  {"BGR8", "packed RGB 3:3:2,  8bpp, (msb)2B 3G 3R(lsb)", 19, 8, 3, 1, 3, 3, 0, 0, CS_RGB, PT_PACKED},
  {"BGR4 BYTE", "packed RGB 1:2:1,  8bpp, (msb)1B 2G 1R(lsb)", 21, 8, 3, 1, 3, 2, 0, 0, CS_RGB, PT_PACKED},
  {"RGB4", "packed RGB 1:2:1,  4bpp, (msb)1R 2G 1B(lsb)", 23, 4, 3, 1, 3, 2, 0, 0, CS_RGB, PT_PACKED},
  {"BGR4", "packed RGB 1:2:1,  4bpp, (msb)1B 2G 1R(lsb)", 20, 4, 3, 1, 3, 2, 0, 0, CS_RGB, PT_PACKED},
  {"GRAY16BE", "Y, 16bpp, big-endian", 31, 16, 1, 1, 3, 16, 0, 0, CS_GRAY, PT_PACKED},
  {"GRAY16LE", "Y, 16bpp, little-endian", 32, 16, 1, 1, 3, 16, 0, 0, CS_GRAY, PT_PACKED},
  {"GRAY8", "Y, 8bpp", 8, 8, 1, 1, 3, 8, 0, 0, CS_GRAY, PT_PACKED},
  {"MONOWHITE", "Y,  1bpp, 0 is white, 1 is black", 9, 1, 1, 1, 3, 1, 0, 0, CS_GRAY, PT_PACKED},
  {"MONOBLACK", "Y,  1bpp, 0 is black, 1 is white", 10, 1, 1, 1, 3, 1, 0, 0, CS_GRAY, PT_PACKED},
  {"RGBPAL16", "16 bit with 65536 * ARGB (4 bytes) palette", -1, 16, 4, 2, 0, 16, 0, 0, CS_RGB, PT_PALETTE},
  {"RGBPAL8", "8 bit with 256 * ARGB (4 bytes) palette", 11, 8, 4, 2, 0, 8, 0, 0, CS_RGB, PT_PALETTE},
  {"RGBPAL4", "4 bit with 16 * ARGB (4 bytes) palette", -1, 4, 4, 2, 0, 4, 0, 0, CS_RGB, PT_PALETTE},
  {"RGBPAL2", "4 bit with 4 * ARGB (4 bytes) palette", -1, 2, 4, 2, 0, 2, 0, 0, CS_RGB, PT_PALETTE},
  {"YUVPAL16", "16 bit with 65536 * AVUY (4 bytes) palette", -1, 16, 4, 2, 0, 16, 0, 0, CS_RGB, PT_PALETTE},
  {"YUVPAL8", "8 bit with 256 * AVUY (4 bytes) palette", -1, 8, 4, 2, 0, 8, 0, 0, CS_RGB, PT_PALETTE},
  {"YUVPAL4", "4 bit with 16 * AVUY (4 bytes) palette", -1, 4, 4, 2, 0, 4, 0, 0, CS_RGB, PT_PALETTE},
  {"YUVPAL2", "4 bit with 4 * AVUY (4 bytes) palette", -1, 2, 4, 2, 0, 2, 0, 0, CS_RGB, PT_PALETTE},
  {"YUV420P16LE", "planar YUV 4:2:0, 24bpp, (1 Cr & Cb sample per 2x2 Y samples), little-endian", 54, 24, 3, 3, 3, 16, 1, 1, CS_YUV, PT_PLANAR},
  {"YUV420P16BE", "planar YUV 4:2:0, 24bpp, (1 Cr & Cb sample per 2x2 Y samples), big-endian", 55, 24, 3, 3, 3, 16, 1, 1, CS_YUV, PT_PLANAR},
  {"YUV422P16LE", "planar YUV 4:2:2, 32bpp, (1 Cr & Cb sample per 2x1 Y samples), little-endian", 56, 32, 3, 3, 3, 16, 1, 0, CS_YUV, PT_PLANAR},
  {"YUV422P16BE", "planar YUV 4:2:2, 32bpp, (1 Cr & Cb sample per 2x1 Y samples), big-endian", 57, 32, 3, 3, 3, 16, 1, 0, CS_YUV, PT_PLANAR},
  {"YUV444P16LE", "planar YUV 4:4:4, 48bpp, (1 Cr & Cb sample per 1x1 Y samples), little-endian", 58, 48, 3, 3, 3, 16, 0, 0, CS_YUV, PT_PLANAR},
  {"YUV444P16BE", "planar YUV 4:4:4, 48bpp, (1 Cr & Cb sample per 1x1 Y samples), big-endian", 59, 48, 3, 3, 3, 16, 0, 0, CS_YUV, PT_PLANAR},
  {"DXVA2_VLD", "HW decoding through DXVA2, contain Direct3D Surface 9", 61, 8, 4, 1, 0, 8, 0, 0, CS_RGB, PT_HW},
  {"RGB444BE", "packed RGB 4:4:4, 16bpp, (msb)4A 4R 4G 4B(lsb), big-endian, most significant bits to 0", 62, 16, 4, 1, 0, 4, 0, 0, CS_RGB, PT_PACKED},
  {"RGB444LE", "packed RGB 4:4:4, 16bpp, (msb)4A 4R 4G 4B(lsb), little-endian, most significant bits to 0", 63, 16, 4, 1, 0, 4, 0, 0, CS_RGB, PT_PACKED},
  {"BGR444BE", "packed BGR 4:4:4, 16bpp, (msb)4A 4B 4G 4R(lsb), big-endian, most significant bits to 1", 64, 16, 4, 1, 0, 4, 0, 0, CS_RGB, PT_PACKED},
  {"BGR444LE", "packed BGR 4:4:4, 16bpp, (msb)4A 4B 4G 4R(lsb), little-endian, most significant bits to 1", 65, 16, 4, 1, 0, 4, 0, 0, CS_RGB, PT_PACKED},
  {"Y400A", "packed 8bit gray, 8bit alpha, 16 bpp", 66, 16, 2, 1, 0, 8, 0, 0, CS_GRAY, PT_PACKED},
    // clang-format on
};

static_assert(PFMT_COUNT == 69);
static_assert(PixelFormatTable[PFMT_BGRA32].ff_pixfmt == 30 && PixelFormatTable[PFMT_Y400A].ff_pixfmt == 66);

// Row of a format; values outside the enumeration answer the "unknown" row.
constexpr const TPixelFormatInformation &PixelFormatInfo(EPixelFormat format) {
  return PixelFormatTable[(format >= 0 && format < PFMT_COUNT) ? format : PFMT_UNKNOWN];
}

// Coordinates beyond this bound are no picture's: rectangles reaching past
// it are refused wherever they are scaled, so that sizes, differences and
// sums of coordinates stay well inside int.
inline constexpr int kMaxRectCoordinate = 1 << 29;

// A rectangle in pixels, right and bottom exclusive.
struct TZelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  // Sizes saturate at the limits of int rather than overflow.
  constexpr int Width() const { return Span(left, right); }
  constexpr int Height() const { return Span(top, bottom); }
  constexpr bool InRange() const {
    return Within(left) && Within(top) && Within(right) && Within(bottom);
  }
  constexpr bool Empty() const { return right <= left || bottom <= top; }
  friend constexpr bool operator==(const TZelRect &, const TZelRect &) = default;

 private:
  static constexpr int Span(int from, int to) {
    const int64_t d = int64_t(to) - from;
    return d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : int(d);
  }
  static constexpr bool Within(int v) { return v >= -kMaxRectCoordinate && v <= kMaxRectCoordinate; }
};

// A plain record, copied by value, all zero when made. A copy of an owning record must never be
// freed: only the record AllocPicture filled gives its planes back.
struct TZelPictureBase {
  uint8_t *data[4] = {};
  int linesize[4] = {};  // bytes from one line of the plane to the next
  int width = 0;
  int height = 0;
  uint8_t main_alpha = 0;
  EBlendingMode blend_mode = BM_ALPHAIGNORE;
  bool own_buffer = false;
  EPixelFormat pixel_format = PFMT_UNKNOWN;
  size_t buffer_size = 0;  // bytes of the main block from AllocPicture; 0 otherwise
  // The blocks AllocPicture took, kept apart from data[] so that a record
  // whose origin was moved still gives back what it allocated.
  uint8_t *alloc_block = nullptr;
  uint8_t *alloc_alpha = nullptr;
};
using PZelPictureBase = TZelPictureBase *;

// Largest picture AllocPicture accepts: each side at most 2^20 pixels and
// the main block at most 2^34 bytes (16 GiB). Larger requests answer false;
// an optional alpha plane beyond that cap is left out.
inline constexpr int kMaxPictureSide = 1 << 20;
inline constexpr int64_t kMaxPictureBytes = int64_t(1) << 34;
// Start alignment of allocated planes; line sizes are multiples of 16 unless
// unaligned lines are asked for.
inline constexpr size_t kPictureAlignment = 64;

// Allocates the planes of `format` (PFMT_UNKNOWN keeps the record's own) for
// width x height pixels. An unknown format or an empty size allocates nothing
// and answers true. Answers false, with no planes and a 0 x 0 size, when the
// size is negative or beyond the cap or memory runs out; false also for the
// layouts that hold no pixels of their own (hardware surfaces), which keep the
// size. Line sizes are bytes, rounded up to whole bytes (and to 16 unless
// `unaligned`). Planes the record owned before are not released.
bool AllocPicture(TZelPictureBase &pic, int width, int height, EPixelFormat format = PFMT_UNKNOWN,
                  bool add_alpha = false, bool unaligned = false);
// Gives back what AllocPicture took (nothing for views) and clears planes,
// line sizes and size; main_alpha, blend_mode and pixel_format are kept.
void FreePicture(TZelPictureBase &pic);
// Every field zero, nil or false.
void ClearPicture(TZelPictureBase &pic);
// A view of the bitmap's pixels as PFMT_BGRA32 (owning nothing), valid while
// the bitmap keeps its size.
void Bitmap32ToPicture(TBitmap32 &bitmap, TZelPictureBase &pic);
void Bitmap32ToPicture(const TBitmap32 &bitmap, TZelPictureBase &pic);
void PictureBoundsRect(const TZelPictureBase &pic, TZelRect &rect);
// First byte of the sample of `plane` (taken modulo 4) at column x, line y;
// nil when the plane is absent. Columns count samples, also for 16-bit ones.
uint8_t *PicturePixelPtr(const TZelPictureBase &pic, int plane, int x, int y);
// Moves the origin of every present plane to pixel (x, y); sizes unchanged.
void OffsetPicture(TZelPictureBase &pic, int x, int y);
// Clips `rect` to the picture, moves the origin there and shrinks the size.
void CropPicture(TZelPictureBase &pic, const TZelRect &rect);
// The chroma samples that the pixel rectangle touches: left and top rounded
// down, right and bottom rounded up, so odd edges keep their last sample.
void ChromaRect(const TZelPictureBase &pic, const TZelRect &rect, TZelRect &chroma);
bool PictureHasAlpha(const TZelPictureBase &pic);
int32_t PixelFormatToFFmpeg(const TZelPictureBase &pic);
const TPixelFormatInformation &PixelFormatInfo(const TZelPictureBase &pic);
