#include "IJL2.h"

#include <QIODevice>

#include "NamedLock.h"
#include "TiffView.h"

namespace {

constexpr quint32 kTagExifIfd = 34665;
constexpr int kMaxEntries = 128;

// One directory as lines; reports the Exif directory's offset.
void WalkIfd(const TTiffView &tiff, quint32 ifd, QStringList &list, quint32 *exifIfd) {
  if (ifd == 0) return;
  quint32 count = 0;
  if (!tiff.U16(ifd, count) || count > kMaxEntries) return;
  for (quint32 i = 0; i < count; ++i) {
    const quint64 e = quint64(ifd) + 2 + 12 * quint64(i);
    quint32 tag = 0, type = 0, n = 0, field = 0;
    // Entries past the end of the segment are not there.
    if (!tiff.U16(e, tag) || !tiff.U16(e + 2, type) || !tiff.U32(e + 4, n) || !tiff.U32(e + 8, field)) return;
    if (tag == kTagExifIfd) {
      if (exifIfd) *exifIfd = field;
      continue;
    }
    QString value;
    switch (type) {
      case 2: {
        const quint64 at = n <= 4 ? e + 8 : field;
        if (!tiff.Fits(at, n)) break;
        QByteArray text;
        for (quint32 k = 0; k < n; ++k)
          if (quint8(tiff.Data(at)[k]) >= 32) text += tiff.Data(at)[k];
        value = QString::fromLatin1(text);
        break;
      }
      case 3:
      case 4: {
        const quint64 size = type == 3 ? 2 : 4;
        if (type == 4 && n <= 1) {
          value = QString::number(field);
          break;
        }
        const quint64 at = n * size <= 4 ? e + 8 : field;
        if (!tiff.Fits(at, quint64(n) * size)) break;
        QStringList values;
        for (quint32 k = 0; k < n; ++k) {
          quint32 v = 0;
          if (type == 3)
            tiff.U16(at + 2 * quint64(k), v);
          else
            tiff.U32(at + 4 * quint64(k), v);
          values << QString::number(v);
        }
        value = values.join(QLatin1Char(','));
        break;
      }
      default:
        break;
    }
    list << QStringLiteral("$%1=%2").arg(QString::number(tag, 16).toUpper(), value);
  }
}

bool ReadExifLines(QIODevice *stream, QStringList &list, qint32 &offset) {
  auto read = [&](qint64 n) { return stream->read(n); };
  if (read(2) != QByteArray("\xFF\xD8", 2)) return false;
  QByteArray marker = read(2);
  if (marker == QByteArray("\xFF\xE0", 2)) {
    // Only a plain 16-byte JFIF segment may stand before the EXIF block.
    const QByteArray app0 = read(16);
    if (app0.size() != 16 || quint8(app0[0]) != 0 || quint8(app0[1]) != 16) return false;
    marker = read(2);
    offset = 18;
  }
  if (marker != QByteArray("\xFF\xE1", 2)) return false;
  const QByteArray lengthBytes = read(2);
  if (lengthBytes.size() != 2) return false;
  const int length = (quint8(lengthBytes[0]) << 8) | quint8(lengthBytes[1]);
  if (length < 2 + 6 + 8) return false;
  // The segment bounds every later read.
  QByteArray payload = read(length - 2);
  if (payload.size() != length - 2 || !payload.startsWith(QByteArray("Exif\0\0", 6))) return false;
  TTiffView tiff(payload.data() + 6, payload.size() - 6);
  tiff.SetLittleEndian(!(payload[6] == 'M' && payload[7] == 'M'));
  quint32 magic = 0, ifd0 = 0;
  if (!tiff.U16(2, magic) || magic != 42 || !tiff.U32(4, ifd0)) return false;
  quint32 exifIfd = 0;
  WalkIfd(tiff, ifd0, list, &exifIfd);
  if (exifIfd == 0) return false;
  quint32 entries = 0, ifd1 = 0;
  if (!tiff.U16(ifd0, entries) || !tiff.U32(quint64(ifd0) + 2 + 12 * quint64(entries), ifd1) || ifd1 == 0)
    return false;
  WalkIfd(tiff, exifIfd, list, nullptr);
  WalkIfd(tiff, ifd1, list, nullptr);
  return true;
}

}  // namespace

bool ReadJpegExifTags(QIODevice *stream, QStringList &list, qint32 &offset) {
  offset = 0;
  list.clear();
  if (!stream || !stream->isReadable() || !stream->seek(0)) return false;
  const bool found = ReadExifLines(stream, list, offset);
  stream->seek(0);
  return found;
}

TZELMutex::TZELMutex(const QString &name) {
  if (!name.isEmpty()) FMutex = std::make_unique<TNamedLock>(name.toStdString());
}

TZELMutex::~TZELMutex() = default;

void TZELMutex::lock() {
  FLocal.lock();
  if (FMutex) FMutex->lock();
}

void TZELMutex::unlock() {
  if (FMutex) FMutex->unlock();
  FLocal.unlock();
}
