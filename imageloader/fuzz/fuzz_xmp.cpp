// The XMP packet parser, property edits and the packet writer, and the
// per-image record parser, over arbitrary text.

#include "U_ZELMetaData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray packet(reinterpret_cast<const char *>(data), qsizetype(size));
  TZELMetaData m;
  if (m.XmpData.LoadPacket(packet)) {
    (void)m.Rating();
    m.SetRating(4);
    m.XmpData.DeleteSchema(xmpns::Xmp);
    m.XmpData.SetMSPhotoRating(-1);
    const QByteArray rebuilt = m.XmpData.BuildPacket();
    TXmpData again;
    if (!rebuilt.isEmpty() && !again.LoadPacket(rebuilt)) __builtin_trap();  // our own output must parse
  }
  m.ReadFromStream(packet);
  return 0;
}
