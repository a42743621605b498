// The IPTC reader and writer over arbitrary Photoshop resources.

#include "U_XmpData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray resources(reinterpret_cast<const char *>(data), qsizetype(size));
  TIptcData iptc;
  iptc.ReadIptcFromResources(resources);
  // The same bytes inside a minimal JPEG, then rewritten.
  if (resources.size() <= 65000) {
    const QByteArray payload = QByteArray("Photoshop 3.0\0", 14) + resources;
    QByteArray jpeg = QByteArray("\xFF\xD8", 2) + MakeJpegSegment(0xED, payload) +
                      QByteArray("\xFF\xDB\x00\x02\xFF\xDA\x00\x02", 8);
    TIptcData other;
    other.ReadIptcFromJpeg(jpeg);
    other.SetCity("City");
    other.AddJpegITPC(jpeg);
    TIptcData back;
    back.ReadIptcFromJpeg(jpeg);
  }
  return 0;
}
