/*
 * Lays out, allocates, views and crops pictures whose pixels sit in up to four planes, each with a
 * base pointer and a line size. AllocPicture puts planes 0 to 2 one after another in a single
 * block and a separate alpha plane in a second one. The alloc pointers remember what to free while
 * the data pointers may move, so a picture can be offset or cropped in place and still be released
 * by FreePicture. own_buffer says whether the record may free its blocks. The format's information
 * record drives all size and address arithmetic.
 */
#include "U_ZelPictureBase.h"

#include <algorithm>
#include <cstdlib>

#include "TBitmap32.h"
#include "Various_utils.h"

namespace {

constexpr int64_t kLineAlignment = 16;

// Whole bytes holding `count` samples of `bits` bits: sub-byte rows round up.
constexpr int64_t BytesFor(int64_t count, int bits) {
  // Ten samples of 1 bit give (10 + 7) >> 3 = 2 bytes.
  return (count * bits + 7) >> 3;
}

// Divides by a power of two, rounding up: a width of 5 with shift 1 gives (5 + 1) >> 1 = 3 chroma
// samples.
constexpr int64_t CeilShift(int64_t value, int shift) {
  return (value + (int64_t(1) << shift) - 1) >> shift;
}

uint8_t *AllocateBlock(int64_t bytes) {
  // aligned_alloc expects a size that is a multiple of the alignment.
  const size_t rounded = size_t(AlignUp64(bytes, kPictureAlignment));
  return static_cast<uint8_t *>(std::aligned_alloc(kPictureAlignment, rounded));
}

// Bytes of one sample of a chroma plane: NV12/NV21 keep Cb and Cr together.
int ChromaSampleBytes(const TPixelFormatInformation &info) {
  // Samples above 8 bits take two bytes, and a two-plane layout doubles that for the pair: 10 bits
  // in two planes make 4 bytes.
  return (info.cbits > 8 ? 2 : 1) * (info.nb_planes == 2 ? 2 : 1);
}

int AlphaSampleBytes(const TPixelFormatInformation &info) {
  return info.cbits > 8 ? 2 : 1;
}

// Forgets the blocks without freeing them and leaves pixel_format and own_buffer alone, so callers
// free first and set own_buffer themselves.
void ClearPlanes(TZelPictureBase &pic) {
  std::fill(std::begin(pic.data), std::end(pic.data), nullptr);
  std::fill(std::begin(pic.linesize), std::end(pic.linesize), 0);
  pic.width = 0;
  pic.height = 0;
  pic.buffer_size = 0;
  pic.alloc_block = nullptr;
  pic.alloc_alpha = nullptr;
}

}  // namespace

bool AllocPicture(TZelPictureBase &pic, int width, int height, EPixelFormat format, bool add_alpha,
                  bool unaligned) {
  if (format < PFMT_UNKNOWN || format >= PFMT_COUNT) return false;
  // PFMT_UNKNOWN keeps the format already in the record, which is why the code below reads
  // pic.pixel_format and not the argument.
  if (format != PFMT_UNKNOWN) pic.pixel_format = format;
  if (width < 0 || height < 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
    ClearPlanes(pic);
    pic.own_buffer = false;
    return false;
  }
  if (pic.pixel_format == PFMT_UNKNOWN || width == 0 || height == 0) return true;

  // Pointers from an earlier allocation are dropped here, not freed; call FreePicture before
  // reusing a picture that owns its blocks.
  ClearPlanes(pic);
  pic.main_alpha = 0;
  const TPixelFormatInformation &info = PixelFormatInfo(pic.pixel_format);
  auto line = [unaligned](int64_t bytes) { return unaligned ? bytes : AlignUp64(bytes, kLineAlignment); };

  // Heights round up to the chroma subsampling (and packed ones to even) so
  // routines that work on pairs of lines never leave the block.
  int64_t sizes[3] = {0, 0, 0};  // bytes of planes 0, 1 and 2
  int64_t lines[3] = {0, 0, 0};
  switch (info.pixel_type) {
    case PT_PLANAR: {
      // Other plane counts leave all sizes at 0 and end in the branch for layouts without pixels.
      if (info.nb_planes != 3 && info.nb_planes != 2) break;
      // For 5 x 5 at 8 bits, three planes, both shifts 1 and unaligned lines: h is 6, luma takes 5
      // * 6 = 30 bytes and each chroma plane 3 * 3 = 9, 48 in total.
      const int64_t h = AlignUp64(height, 1u << info.y_chroma_shift);
      const int64_t chroma_width = CeilShift(width, info.x_chroma_shift);
      lines[0] = line(BytesFor(width, info.cbits));
      lines[1] = line(chroma_width * ChromaSampleBytes(info));
      sizes[0] = lines[0] * h;
      sizes[1] = (h >> info.y_chroma_shift) * lines[1];
      if (info.nb_planes == 3) {
        lines[2] = lines[1];
        sizes[2] = sizes[1];
      }
      break;
    }
    case PT_PACKED: {
      // The width is rounded up so that the last group of pixels sharing chroma is stored whole.
      const int64_t w = AlignUp64(width, 1u << info.x_chroma_shift);
      lines[0] = line(BytesFor(w, info.bpp));
      sizes[0] = lines[0] * AlignUp64(height, 2);
      break;
    }
    case PT_PALETTE:
      lines[0] = line(BytesFor(width, info.bpp));
      sizes[0] = lines[0] * height;
      // The palette travels as plane 1, four bytes an entry: 8 bits give 4 << 8 = 1024 bytes.
      lines[1] = int64_t(4) << info.cbits;
      sizes[1] = lines[1];
      break;
    case PT_HW:
      break;
  }

  const int64_t total = sizes[0] + sizes[1] + sizes[2];
  if (total == 0) {
    // Layouts without pixels of their own: the record describes the size only.
    pic.width = width;
    pic.height = height;
    pic.own_buffer = true;
    return false;
  }
  if (total > kMaxPictureBytes) {
    pic.own_buffer = false;
    return false;
  }
  uint8_t *block = AllocateBlock(total);
  if (!block) {
    pic.own_buffer = false;
    return false;
  }
  pic.alloc_block = block;
  pic.buffer_size = size_t(total);
  uint8_t *next = block;
  for (int p = 0; p < 3; ++p) {
    // An unused plane keeps its null pointer, which PicturePixelPtr and OffsetPicture rely on.
    if (sizes[p] == 0) continue;
    pic.data[p] = next;
    pic.linesize[p] = int(lines[p]);
    next += sizes[p];
  }

  // Only formats with alpha in plane 3 get this second block. If it cannot be had, the call still
  // succeeds with data[3] null, so ask PictureHasAlpha before using it.
  if (add_alpha && info.alpha_plane == 3 && !pic.data[3]) {
    // The alpha plane always gets aligned lines.
    const int64_t a = AlignUp64(int64_t(width) * AlphaSampleBytes(info), kLineAlignment);
    uint8_t *alpha = a * height <= kMaxPictureBytes ? AllocateBlock(a * height) : nullptr;
    if (alpha) {
      pic.alloc_alpha = alpha;
      pic.data[3] = alpha;
      pic.linesize[3] = int(a);
    }
  }
  pic.width = width;
  pic.height = height;
  pic.own_buffer = true;
  return true;
}

void FreePicture(TZelPictureBase &pic) {
  // A borrowed view is only forgotten. The alloc pointers are freed rather than data, which
  // OffsetPicture may have moved; free accepts the null ones.
  if (pic.own_buffer) {
    std::free(pic.alloc_block);
    std::free(pic.alloc_alpha);
  }
  ClearPlanes(pic);
  pic.own_buffer = false;
}

// Resets every field and frees nothing, so a picture that owns its blocks needs FreePicture
// instead.
void ClearPicture(TZelPictureBase &pic) {
  pic = TZelPictureBase{};
}

// Makes a view that copies no pixels: data[0] points into the bitmap and is valid only as long as
// the bitmap keeps that buffer. Whatever the record held before is overwritten without being
// freed.
void Bitmap32ToPicture(TBitmap32 &bitmap, TZelPictureBase &pic) {
  pic = TZelPictureBase{};
  pic.data[0] = reinterpret_cast<uint8_t *>(bitmap.Bits());
  // The bitmap's rows are cache-line aligned, so its stride can exceed 4 x width.
  pic.linesize[0] = int(bitmap.Stride());
  pic.width = bitmap.Width();
  pic.height = bitmap.Height();
  pic.pixel_format = PFMT_BGRA32;
  pic.main_alpha = bitmap.MasterAlpha;
  switch (bitmap.DrawMode) {
    case dmOpaque:
      pic.blend_mode = BM_ALPHAIGNORE;
      break;
    case dmBlend:
      pic.blend_mode = BM_ALPHAOVER;
      break;
    case dmCustom:
      pic.blend_mode = BM_ALPHAPLUS;
      break;
    case dmTransparent:
      pic.blend_mode = BM_ALPHAMASTER;
      break;
  }
}

void Bitmap32ToPicture(const TBitmap32 &bitmap, TZelPictureBase &pic) {
  // Read-only callers get the same view; writing through it is theirs to avoid.
  Bitmap32ToPicture(const_cast<TBitmap32 &>(bitmap), pic);
}

void PictureBoundsRect(const TZelPictureBase &pic, TZelRect &rect) {
  rect = {0, 0, pic.width, pic.height};
}

uint8_t *PicturePixelPtr(const TZelPictureBase &pic, int plane, int x, int y) {
  // Keeps the index within the four planes; 4 wraps to 0.
  plane &= 3;
  uint8_t *base = pic.data[plane];
  if (!base) return nullptr;
  const TPixelFormatInformation &info = PixelFormatInfo(pic);
  const ptrdiff_t stride = pic.linesize[plane];
  switch (plane) {
    case 0:
      if (info.pixel_type == PT_PLANAR) return base + stride * y + ptrdiff_t(x) * (info.cbits > 8 ? 2 : 1);
      // Formats below 8 bits get the byte that holds the pixel: at 1 bit, x = 10 gives byte 1, and
      // the caller picks the bit.
      return base + stride * y + ((int64_t(info.bpp) * x) >> 3);
    case 3:
      return base + stride * y + ptrdiff_t(x) * AlphaSampleBytes(info);
    default:
      if (info.pixel_type == PT_PALETTE) return base + ptrdiff_t(x) * 4;  // palette entry x
      // Coordinates are in full-size pixels and round down to the chroma sample: with shift 1 and
      // 8-bit pairs, x = 5 gives sample 2, at byte 4.
      return base + stride * (y >> info.y_chroma_shift) +
             ptrdiff_t(x >> info.x_chroma_shift) * ChromaSampleBytes(info);
  }
}

// Moves the plane pointers so that pixel (x, y) becomes the origin. Size, line sizes and alloc
// pointers stay, so the caller adjusts width and height, as CropPicture does.
void OffsetPicture(TZelPictureBase &pic, int x, int y) {
  const TPixelFormatInformation &info = PixelFormatInfo(pic);
  if (info.pixel_type == PT_HW) return;
  // Work on the planes as they stand, then store them all at once.
  uint8_t *moved[4];
  for (int p = 0; p < 4; ++p) moved[p] = PicturePixelPtr(pic, p, x, y);
  // Plane 1 is the colour table here, not pixels; moving it by x would shift every colour index.
  if (info.pixel_type == PT_PALETTE) moved[1] = pic.data[1];
  std::copy(std::begin(moved), std::end(moved), std::begin(pic.data));
}

void CropPicture(TZelPictureBase &pic, const TZelRect &rect) {
  // The rectangle is first cut to the picture: with width 100, left 20 and right 150 become 20 and
  // 100, leaving 80 columns.
  TZelRect clip{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, pic.width),
                std::min(rect.bottom, pic.height)};
  if (clip.Empty()) clip = {};
  OffsetPicture(pic, clip.left, clip.top);
  pic.width = std::min(pic.width, clip.Width());
  pic.height = std::min(pic.height, clip.Height());
}

// Rounds outwards, left and top down, right and bottom up, so each chroma sample touched is
// covered: with shift 1, columns 3 to 5 become 1 to 3.
void ChromaRect(const TZelPictureBase &pic, const TZelRect &rect, TZelRect &chroma) {
  const TPixelFormatInformation &info = PixelFormatInfo(pic);
  const int xs = info.x_chroma_shift;
  const int ys = info.y_chroma_shift;
  chroma = {rect.left >> xs, rect.top >> ys, int(CeilShift(rect.right, xs)), int(CeilShift(rect.bottom, ys))};
}

bool PictureHasAlpha(const TZelPictureBase &pic) {
  const int plane = PixelFormatInfo(pic).alpha_plane;
  // The range test comes first because it guards the index into data; a format may name a plane
  // that this picture did not get.
  return plane >= 0 && plane < 4 && pic.data[plane] != nullptr;
}

int32_t PixelFormatToFFmpeg(const TZelPictureBase &pic) {
  return PixelFormatInfo(pic).ff_pixfmt;
}

const TPixelFormatInformation &PixelFormatInfo(const TZelPictureBase &pic) {
  return PixelFormatInfo(pic.pixel_format);
}
