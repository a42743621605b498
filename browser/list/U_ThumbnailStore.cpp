/*
 * Turns a folder's thumbnails into one block of bytes and back, and finds the file that holds
 * them. Saving asks the metadata cache for the folder's file name, registering the folder when
 * needed, derives the store's name from it, and hands the whole text to the atomic writer. Loading
 * takes the same name, checks the file's size, then reads entry by entry straight from the device.
 * WriteThumbStore and ParseThumbStore must keep the same field order and widths, since nothing in
 * the file names a field.
 */
#include "U_ThumbnailStore.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>

#include "RegularFile.h"
#include "SafeFileWrite.h"
#include "U_MetaDataManager.h"
#include "UnicodeIniFile.h"

namespace {

const QByteArray kMagic("ZELTHUMBS1");
constexpr quint32 kMaxEntries = 4000000;
constexpr quint32 kMaxPath = 65536;
constexpr quint32 kMaxJpeg = 4 << 20;

// The callers name T, which fixes the width in the file: a container's size goes out as 4 bytes
// whatever its own type.
template <typename T>
void Put(QByteArray &out, T v) {
  char b[sizeof(T)];
  qToLittleEndian(v, b);
  out.append(b, sizeof(T));
}

// Reads the store as it comes, so no more than the entries themselves is
// ever held: every length is checked against what is left first.
class TReader {
 public:
  explicit TReader(QIODevice &d) : FDevice(d) {}
  template <typename T>
  bool Get(T &v) {
    char b[sizeof(T)];
    if (FDevice.read(b, qint64(sizeof(T))) != qint64(sizeof(T))) return false;
    v = qFromLittleEndian<T>(b);
    return true;
  }
  bool Bytes(quint32 n, QByteArray &out) {
    // Compared before the read, so a false length cannot make it allocate memory for bytes the
    // file does not have. This needs a device that knows its size.
    if (FDevice.size() - FDevice.pos() < qint64(n)) return false;
    out = FDevice.read(n);
    return out.size() == qsizetype(n);
  }

 private:
  QIODevice &FDevice;
};

// An entry no file of the list can match (StoredThumbIsValid) is dropped.
bool EntryCanServe(const QString &path, const TStoredThumb &t) {
  return path.startsWith(u'/') && t.MTimeMs > 0 && t.Size > 0 && !t.Jpeg.isEmpty();
}

// "/r/Trip.meta" gives "/r/Trip.album". An empty name stays empty, which both callers take to mean
// that there is no file.
QString AlbumOf(const QString &metaFile) {
  if (metaFile.isEmpty()) return QString();
  QString f = metaFile;
  if (f.endsWith(QLatin1String(".meta"))) f.chop(5);
  return f + QStringLiteral(".album");
}

}  // namespace

bool StoredThumbIsValid(const TStoredThumb &thumb, qint64 fileMTimeMs, qint64 fileSize) {
  // The distance taken without a signed subtraction, which a stored time
  // at either end of the range would overflow.
  const quint64 apart = thumb.MTimeMs > fileMTimeMs ? quint64(thumb.MTimeMs) - quint64(fileMTimeMs)
                                                     : quint64(fileMTimeMs) - quint64(thumb.MTimeMs);
  // A stored time of 1000 serves files of 999 to 1001 ms, not 1002; the size must match exactly.
  return thumb.MTimeMs > 0 && apart <= 1 && thumb.Size > 0 && thumb.Size == fileSize && !thumb.Jpeg.isEmpty();
}

QByteArray WriteThumbStore(const TThumbStore &store) {
  // A hash has no fixed order; sorting makes equal stores give equal bytes.
  QStringList paths = store.keys();
  std::sort(paths.begin(), paths.end());
  QByteArray out = kMagic;
  Put<quint32>(out, quint32(paths.size()));
  for (const QString &path : paths) {
    const TStoredThumb &t = store[path];
    const QByteArray p = path.toUtf8();
    Put<quint32>(out, quint32(p.size()));
    out += p;
    Put<qint64>(out, t.MTimeMs);
    Put<qint64>(out, t.Size);
    // An unset QSize goes out as -1 by -1; the reader raises it to 0 by 0.
    Put<qint32>(out, t.Recorded.width());
    Put<qint32>(out, t.Recorded.height());
    Put<quint32>(out, quint32(t.Jpeg.size()));
    out += t.Jpeg;
  }
  return out;
}

TThumbStore ParseThumbStore(QIODevice &device, QString *problem) {
  TThumbStore store;
  // Returns a copy of the store as filled so far, so entries read before a fault are kept.
  auto fail = [&](const QString &why) {
    if (problem) *problem = why;
    return store;
  };
  if (problem) problem->clear();
  if (device.read(kMagic.size()) != kMagic)
    return fail(QStringLiteral("the file is no thumbnail store of this program"));
  TReader r(device);
  quint32 count = 0;
  // The count only bounds the loop; no memory is reserved from it.
  if (!r.Get(count) || count > kMaxEntries) return fail(QStringLiteral("the entry count is missing or too large"));
  quint32 dropped = 0;
  for (quint32 i = 0; i < count; ++i) {
    quint32 pathLen = 0, jpegLen = 0;
    QByteArray path;
    TStoredThumb t;
    qint32 w = 0, h = 0;
    // The tests run in file order and stop at the first failure, each length being checked before
    // its bytes are read. An empty path ends the reading, while an empty thumbnail passes here and
    // only drops its own entry below.
    if (!r.Get(pathLen) || pathLen == 0 || pathLen > kMaxPath || !r.Bytes(pathLen, path) || !r.Get(t.MTimeMs) ||
        !r.Get(t.Size) || !r.Get(w) || !r.Get(h) || !r.Get(jpegLen) || jpegLen > kMaxJpeg ||
        !r.Bytes(jpegLen, t.Jpeg))
      return fail(QStringLiteral("entry %1 of %2 is cut short or too large").arg(i + 1).arg(count));
    t.Recorded = QSize(std::max(0, w), std::max(0, h));
    const QString name = QString::fromUtf8(path);
    if (!EntryCanServe(name, t)) {
      ++dropped;
      continue;
    }
    // When a path occurs twice, the later entry replaces the earlier.
    store.insert(name, std::move(t));
  }
  // Called only to set the reason; the store is returned as it is.
  if (dropped) fail(QStringLiteral("%1 entries that are not valid were dropped").arg(dropped));
  return store;
}

TThumbStore ParseThumbStore(const QByteArray &bytes, QString *problem) {
  QBuffer buffer;
  // The data must be set before the buffer is opened, as an open QBuffer refuses it.
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  return ParseThumbStore(buffer, problem);
}

TThumbStore LoadThumbStoreOfFolder(const QString &repository, const QString &folder, QString *problem) {
  if (problem) problem->clear();
  QString listProblem;
  const QString file = AlbumOf(MetaCacheFileForReading(repository, folder, &listProblem));
  if (!listProblem.isEmpty() && problem)
    *problem = QStringLiteral("The thumbnails of %1 were not read: %2").arg(folder, listProblem);
  // A store not written yet is no problem: the result is just empty.
  if (file.isEmpty() || !QFileInfo::exists(file)) return {};
  QFile device(file);
  QString why;
  if (OpenRegularFile(device, &why) && device.size() > kMaxThumbStoreSize)
    why = QStringLiteral("it holds %1 bytes, more than %2").arg(device.size()).arg(kMaxThumbStoreSize);
  if (!why.isEmpty()) {
    if (problem) *problem = QStringLiteral("The thumbnail store %1 was not read: %2").arg(file, why);
    return {};
  }
  TThumbStore store = ParseThumbStore(device, &why);
  // Unlike the refusals above, a problem found while parsing still returns the entries that were
  // read.
  if (!why.isEmpty() && problem) *problem = QStringLiteral("The thumbnail store %1: %2").arg(file, why);
  return store;
}

bool SaveThumbStoreOfFolder(const QString &repository, const QString &folder, const TThumbStore &store,
                            QString *error) {
  const QString file = AlbumOf(MetaCacheFileForWriting(repository, folder, error));
  if (file.isEmpty()) return false;
  return AtomicWriteFile(file, WriteThumbStore(store), error);
}
