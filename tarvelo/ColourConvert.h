// Pixel format conversion between planar YUV and packed RGB pictures.
//
// YUV is ITU-R BT.601: video range (Y 16-235, chroma 16-240) for the plain
// formats, full range (JFIF: Y and chroma 0-255) for the "J" formats. Chroma
// planes hold ChromaSize(width, shiftX) by ChromaSize(height, shiftY)
// samples: rounded up, as libavutil lays pictures out, so that a last odd row
// or column has samples of its own. Subsampled chroma is made by averaging
// the pixels of each block that lie inside the picture and read back by
// repeating each sample over its block.
//
// Thread contract: Convert only reads the source and writes the destination;
// its bands run on OpenMP threads, each with its own slice of the work buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// A picture as the library handles it: four planes with their line sizes.
struct ZelsPicture {
  uint8_t *planes[4];
  int32_t strides[4];
  int32_t format;
  int32_t width;
  int32_t height;
};

namespace tarvelo {

struct TFormatInfo {
  bool planar = false;  // planar YUV; otherwise packed RGB
  int shiftX = 0;       // chroma subsampling of planar formats, as shifts
  int shiftY = 0;
  bool fullRange = false;
  int bytesPerPixel = 0;  // packed formats
};

// Samples of a chroma plane along a side of n pixels subsampled by `shift`.
inline int ChromaSize(int n, int shift) {
  return static_cast<int>((int64_t{n} + (int64_t{1} << shift) - 1) >> shift);
}

// False for formats the library does not know.
bool FormatInfo(int format, TFormatInfo *info);
bool CanConvert(int srcFormat, int dstFormat);
// Rows that each band must start on: chroma rows are never split.
int ConvertRowAlign(int srcFormat, int dstFormat);
size_t ConvertWorkSize(int width, int bands);
// Converts the whole source into the destination (same size) on `bands`
// threads. Answers 0, TVL_STS_UNSUPPORTED or an error.
int Convert(const ZelsPicture &src, const ZelsPicture &dst, int bands, void *work);

}  // namespace tarvelo
