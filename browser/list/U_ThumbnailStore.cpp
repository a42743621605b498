#include "U_ThumbnailStore.h"

#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>

#include "SafeFileWrite.h"
#include "U_MetaDataManager.h"
#include "UnicodeIniFile.h"

namespace {

const QByteArray kMagic("ZELTHUMBS1");
constexpr quint32 kMaxEntries = 4000000;
constexpr quint32 kMaxPath = 65536;
constexpr quint32 kMaxJpeg = 16 << 20;
constexpr qint64 kMaxFile = qint64(2) << 30;

template <typename T>
void Put(QByteArray &out, T v) {
  char b[sizeof(T)];
  qToLittleEndian(v, b);
  out.append(b, sizeof(T));
}

class TReader {
 public:
  explicit TReader(const QByteArray &b) : FData(b) {}
  template <typename T>
  bool Get(T &v) {
    if (FData.size() - FPos < qsizetype(sizeof(T))) return false;
    v = qFromLittleEndian<T>(FData.constData() + FPos);
    FPos += sizeof(T);
    return true;
  }
  bool Bytes(quint32 n, QByteArray &out) {
    if (FData.size() - FPos < qsizetype(n)) return false;
    out = FData.mid(FPos, n);
    FPos += n;
    return true;
  }

 private:
  const QByteArray &FData;
  qsizetype FPos = 0;
};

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
  return thumb.MTimeMs > 0 && apart <= 1 && thumb.Size > 0 && thumb.Size == fileSize && !thumb.Jpeg.isEmpty();
}

QByteArray WriteThumbStore(const TThumbStore &store) {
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
    Put<qint32>(out, t.Recorded.width());
    Put<qint32>(out, t.Recorded.height());
    Put<quint32>(out, quint32(t.Jpeg.size()));
    out += t.Jpeg;
  }
  return out;
}

TThumbStore ParseThumbStore(const QByteArray &bytes, QString *problem) {
  TThumbStore store;
  auto fail = [&](const QString &why) {
    if (problem) *problem = why;
    return store;
  };
  if (problem) problem->clear();
  if (!bytes.startsWith(kMagic)) return fail(QStringLiteral("the file is no thumbnail store of this program"));
  const QByteArray body = bytes.mid(kMagic.size());
  TReader r(body);
  quint32 count = 0;
  if (!r.Get(count) || count > kMaxEntries) return fail(QStringLiteral("the entry count is missing or too large"));
  for (quint32 i = 0; i < count; ++i) {
    quint32 pathLen = 0, jpegLen = 0;
    QByteArray path;
    TStoredThumb t;
    qint32 w = 0, h = 0;
    if (!r.Get(pathLen) || pathLen == 0 || pathLen > kMaxPath || !r.Bytes(pathLen, path) || !r.Get(t.MTimeMs) ||
        !r.Get(t.Size) || !r.Get(w) || !r.Get(h) || !r.Get(jpegLen) || jpegLen > kMaxJpeg ||
        !r.Bytes(jpegLen, t.Jpeg))
      return fail(QStringLiteral("entry %1 of %2 is cut short or too large").arg(i + 1).arg(count));
    t.Recorded = QSize(std::max(0, w), std::max(0, h));
    store.insert(QString::fromUtf8(path), std::move(t));
  }
  return store;
}

TThumbStore LoadThumbStoreOfFolder(const QString &repository, const QString &folder, QString *problem) {
  if (problem) problem->clear();
  QString listProblem;
  const QString file = AlbumOf(MetaCacheFileForReading(repository, folder, &listProblem));
  if (!listProblem.isEmpty() && problem)
    *problem = QStringLiteral("The thumbnails of %1 were not read: %2").arg(folder, listProblem);
  if (file.isEmpty() || !QFileInfo::exists(file)) return {};
  QByteArray bytes;
  QString why;
  if (!ReadWholeFile(file, bytes, &why, kMaxFile)) {
    if (problem) *problem = QStringLiteral("The thumbnail store %1 was not read: %2").arg(file, why);
    return {};
  }
  TThumbStore store = ParseThumbStore(bytes, &why);
  if (!why.isEmpty() && problem) *problem = QStringLiteral("The thumbnail store %1: %2").arg(file, why);
  return store;
}

bool SaveThumbStoreOfFolder(const QString &repository, const QString &folder, const TThumbStore &store,
                            QString *error) {
  const QString file = AlbumOf(MetaCacheFileForWriting(repository, folder, error));
  if (file.isEmpty()) return false;
  return AtomicWriteFile(file, WriteThumbStore(store), error);
}
