// Pixel format conversion between planar YUV and packed RGB pictures.
//
// YUV is ITU-R BT.601: video range (Y 16-235, chroma 16-240) for the plain
// formats, full range (JFIF: Y and chroma 0-255) for the "J" formats. Chroma
// planes hold width >> shiftX by height >> shiftY samples (rounded down, as
// the callers lay them out); a destination whose size does not divide leaves
// its last odd row or column out of the chroma and answers TVL_STS_DOUBLE_SIZE.
// Subsampled chroma is made by averaging each block and read back by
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

// False for formats the library does not know.
bool FormatInfo(int format, TFormatInfo *info);
bool CanConvert(int srcFormat, int dstFormat);
// Rows that each band must start on: chroma rows are never split.
int ConvertRowAlign(int srcFormat, int dstFormat);
size_t ConvertWorkSize(int width, int bands);
// Converts the whole source into the destination (same size) on `bands`
// threads. Answers 0, TVL_STS_DOUBLE_SIZE, TVL_STS_UNSUPPORTED or an error.
int Convert(const ZelsPicture &src, const ZelsPicture &dst, int bands, void *work);

}  // namespace tarvelo
