#pragma once
// Small files that state huge pictures, made at test time (a few hundred
// bytes each): what a decoder does with one shows whether it holds the
// picture to the pixel budget, decodes thumbnails reduced and keeps no
// second copy. They are the fuzz targets' seeds too.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtEndian>

#include "PixelBudget.h"
#include "U_XmpData.h"

namespace bomb {

inline QByteArray BigEndian16(int v) {
  return QByteArray(1, char(v >> 8)) + char(v & 0xFF);
}

inline QByteArray BigEndian32(quint32 v) {
  QByteArray out(4, '\0');
  qToBigEndian(v, out.data());
  return out;
}

inline QByteArray LittleEndian16(int v) {
  return QByteArray(1, char(v & 0xFF)) + char(v >> 8);
}

inline QByteArray LittleEndian32(quint32 v) {
  QByteArray out(4, '\0');
  qToLittleEndian(v, out.data());
  return out;
}

}  // namespace bomb

// The pixel budget set for one test, and the old one back afterwards.
class TPixelBudgetScope {
 public:
  explicit TPixelBudgetScope(int64_t pixels) : FOld(PixelBudget()) { SetPixelBudget(pixels); }
  ~TPixelBudgetScope() { SetPixelBudget(FOld); }
  TPixelBudgetScope(const TPixelBudgetScope &) = delete;
  TPixelBudgetScope &operator=(const TPixelBudgetScope &) = delete;

 private:
  int64_t FOld;
};

// An arithmetic-coded (SOF9) grey JPEG of width x height pixels whose scan
// holds `data` (none by default): its decoder reads zeros past the data, as
// past the end of any arithmetic-coded scan, and decodes a whole picture
// from them. A restart interval above 0 adds the DRI segment (the data then
// needs its restart markers).
inline QByteArray ArithmeticJpeg(int width, int height, int restartInterval = 0,
                                 const QByteArray &data = {}) {
  QByteArray dqt(65, char(1));
  dqt[0] = 0;
  const QByteArray sof = QByteArray(1, char(8)) + bomb::BigEndian16(height) + bomb::BigEndian16(width) +
                         QByteArray("\x01\x01\x11\x00", 4);
  QByteArray jpeg = QByteArray("\xFF\xD8", 2) + MakeJpegSegment(0xDB, dqt) + MakeJpegSegment(0xC9, sof);
  if (restartInterval > 0) jpeg += MakeJpegSegment(0xDD, bomb::BigEndian16(restartInterval));
  return jpeg + MakeJpegSegment(0xDA, QByteArray("\x01\x01\x00\x00\x3F\x00", 6)) + data +
         QByteArray("\xFF\xD9", 2);
}

// A real width x height JPEG of a flat colour, as Qt writes it.
inline QByteArray FlatJpeg(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(qRgb(70, 130, 180));
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return out;
}

// jpeg with an EXIF block after its start (and its JFIF segment, when it
// has one): IFD0 holds the orientation, IFD1 the JPEG thumbnail.
inline QByteArray WithExifThumbnail(const QByteArray &jpeg, const QByteArray &thumbnail,
                                    int orientation = 1) {
  using namespace bomb;
  const auto entry = [](int tag, int type, quint32 value) {
    return LittleEndian16(tag) + LittleEndian16(type) + LittleEndian32(1) +
           (type == 3 ? LittleEndian16(int(value)) + LittleEndian16(0) : LittleEndian32(value));
  };
  const quint32 ifd1 = 8 + 2 + 12 + 4, pixels = ifd1 + 2 + 2 * 12 + 4;
  const QByteArray tiff = QByteArray("II*\0", 4) + LittleEndian32(8) + LittleEndian16(1) +
                          entry(274, 3, quint32(orientation)) + LittleEndian32(ifd1) + LittleEndian16(2) +
                          entry(513, 4, pixels) + entry(514, 4, quint32(thumbnail.size())) +
                          LittleEndian32(0) + thumbnail;
  const TJpegLayout layout = JpegLayout(jpeg);
  const qint64 at = !layout.Segments.isEmpty() && layout.Segments.first().Marker == 0xE0
                        ? layout.Segments.first().End()
                        : 2;
  QByteArray out = jpeg;
  out.insert(at, MakeJpegSegment(0xE1, QByteArray("Exif\0\0", 6) + tiff));
  return out;
}

// A JPEG 2000 codestream of width x height grey pixels in one tile with
// `levels` wavelet levels and no coded data (every packet empty): it
// decodes to flat grey at any resolution.
inline QByteArray EmptyJpeg2000(int width, int height, int levels = 5) {
  using namespace bomb;
  const auto segment = [](int marker, const QByteArray &payload) {
    return QByteArray(1, char(0xFF)) + char(marker) + BigEndian16(int(payload.size()) + 2) + payload;
  };
  const QByteArray siz = BigEndian16(0) + BigEndian32(quint32(width)) + BigEndian32(quint32(height)) +
                         BigEndian32(0) + BigEndian32(0) + BigEndian32(quint32(width)) +
                         BigEndian32(quint32(height)) + BigEndian32(0) + BigEndian32(0) + BigEndian16(1) +
                         QByteArray("\x07\x01\x01", 3);
  // One layer, no colour transform; 64 x 64 code-blocks, the reversible
  // wavelet, one unquantised band value per sub-band.
  const QByteArray cod = QByteArray("\x00\x00", 2) + BigEndian16(1) + QByteArray(1, '\0') + char(levels) +
                         QByteArray("\x04\x04\x00\x01", 4);
  const QByteArray qcd = QByteArray(1, char(0x40)) + QByteArray(3 * levels + 1, char(0x48));
  const QByteArray packets(levels + 1, '\0');
  const QByteArray sot =
      BigEndian16(0) + BigEndian32(quint32(12 + 2 + packets.size())) + QByteArray("\x00\x01", 2);
  return QByteArray("\xFF\x4F", 2) + segment(0x51, siz) + segment(0x52, cod) + segment(0x5C, qcd) +
         segment(0x90, sot) + QByteArray("\xFF\x93", 2) + packets + QByteArray("\xFF\xD9", 2);
}
