// The JPEG decoder (every scale, the restart split included), the EXIF
// adapter and the line-form EXIF reader over arbitrary bytes.

#include <QBuffer>

#include "IJL2.h"
#include "ZELExifAdapter.h"
#include "ZELJpegDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TJpegHeaderInfo info;
  // Small pictures only, so one input cannot take seconds.
  if (TZELJpegDecoder::ReadHeader(data, size, info) && int64_t(info.Width) * info.Height <= 4096 * 4096) {
    for (int denominator : {1, 8}) {
      TBitmap32 bitmap;
      TZELJpegDecoder::Decode(data, size, denominator, bitmap);
    }
  }
  TExifList list;
  TZELExifAdapter::DecodeTiffBlock(reinterpret_cast<const char *>(data), qsizetype(size), list);
  TZELExifAdapter::EncodeTiffBlock(list);
  QByteArray copy(reinterpret_cast<const char *>(data), qsizetype(size));
  QBuffer device(&copy);
  device.open(QIODevice::ReadOnly);
  QStringList lines;
  qint32 offset = 0;
  ReadJpegExifTags(&device, lines, offset);
  return 0;
}
