// The marker walker and the segment readers and writers over arbitrary bytes.

#include <QBuffer>

#include "U_ZELMetaData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray stream(reinterpret_cast<const char *>(data), qsizetype(size));
  qint64 offset = 0;
  int length = 0;
  // The explicit length 6 keeps the two zero bytes, which a plain C string would drop.
  FindJpegSegment(stream, 0xE1, QByteArray("Exif\0\0", 6), offset, length);
  QBuffer device;
  device.setData(stream);
  device.open(QIODevice::ReadOnly);
  FindJpegSegment(&device, 0xE2, QByteArray(), offset, length);

  TZELMetaData m;
  TExifList tags;
  if (ReadJpegExifTags(stream, tags))
    for (int i = 0; i < tags.Count(); ++i) m.FillExifData(&tags.At(i));
  m.IccProfile.ReadIccFromJpeg(stream);
  m.SetHasEXIF(true);
  m.SetRating(3);
  QByteArray copy = stream;
  m.XmpData.PatchExifRatings(copy);
  // Starts again from the input, so the ICC writer gets it without the rating patch.
  copy = stream;
  // 70000 bytes exceed the 65535 a segment's 16-bit length can state, so one segment cannot hold
  // this profile.
  m.IccProfile.SetIccData(QByteArray(70000, 'p'));
  m.IccProfile.AddJpegICC(copy);
  return 0;
}
