/*
 * Looks up ready-made thumbnails in the desktop's shared cache and, when none fits, asks a
 * thumbnailer on the session bus to make one. A lookup turns the file name into an escaped file
 * URI, hashes that URI into the name of a PNG and tries the size folders from small to large. A
 * hit counts only if the text stored in the PNG agrees with the file's URI, modification time and,
 * when given, size. The class's fetch works only on a thread that ran the set-up;
 * FindSystemThumbnail does not need it.
 */
#include "ZELthumbDBMenCache.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <sys/stat.h>

#include <algorithm>

#include "Bitmap32Image.h"
#include "FileNameText.h"
#include "RegularFile.h"

namespace {

thread_local bool ThreadPrepared = false;

// Larger pictures are no thumbnails (the largest size folder holds 1024).
constexpr int kMaxThumbnailSide = 2048;

const QString kThumbnailerService = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");

// Plain ranges keep the answer independent of the locale; bytes from 0x80 up match nothing here,
// so they get escaped.
bool IsUriSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // GLib leaves these unescaped in the path of a file URI.
  static const char kKeep[] = "-_.!~*'()/:@&=+$,";
  for (const char *k = kKeep; *k; ++k)
    if (c == static_cast<unsigned char>(*k)) return true;
  return false;
}

}  // namespace

bool ThumbnailerRuns() {
  if (!QCoreApplication::instance()) return false;
  QDBusConnection bus = ThumbnailerSessionBus();
  if (!bus.isConnected()) return false;
  QDBusConnectionInterface *names = bus.interface();
  return names && names->isServiceRegistered(kThumbnailerService).value();
}

bool QueueWithThumbnailer(const QString &path, const QByteArray &uri, const QString &size) {
  if (!ThumbnailerRuns()) return false;
  const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
  QDBusConnection bus = ThumbnailerSessionBus();
  QDBusMessage call = QDBusMessage::createMethodCall(
      kThumbnailerService, QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1"), kThumbnailerService,
      QStringLiteral("Queue"));
  call << QStringList{QString::fromUtf8(uri)} << QStringList{mime} << size
       << QStringLiteral("background") << quint32(0);
  // Should the service exit between the check above and this call, the bus must not launch it for
  // the request.
  call.setAutoStartService(false);
  return bus.send(call);
}

QDBusConnection ThumbnailerSessionBus() {
  return QDBusConnection::sessionBus();
}

QByteArray ThumbnailUriOfFile(const QString &filename) {
  // The URI is hashed, so "/a/./b.jpg" and "/a/b.jpg" must give the same text. Symbolic links are
  // not resolved.
  const QString absolute = QDir::cleanPath(QFileInfo(filename).absoluteFilePath());
  const QByteArray bytes = QFile::encodeName(absolute);
  QByteArray uri("file://");
  static const char kHex[] = "0123456789ABCDEF";
  for (const char ch : bytes) {
    // A negative char would index before the start of kHex below.
    const auto c = static_cast<unsigned char>(ch);
    if (IsUriSafe(c)) {
      uri += char(c);
    } else {
      // Byte 0x20 becomes "%20". The hex digits must be capitals, as the URI is hashed and
      // compared byte by byte.
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

QStringList SystemThumbnailFolders() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  // Without a cache location there are no folders, and a lookup finds nothing instead of searching
  // "/thumbnails" at the root.
  if (base.isEmpty()) return {};
  base += QStringLiteral("/thumbnails/");
  // Keep this order in step with SystemThumbnailSizeName: FindSystemThumbnail uses its index
  // `from` on this list.
  return {base + QStringLiteral("normal"), base + QStringLiteral("large"), base + QStringLiteral("x-large"),
          base + QStringLiteral("xx-large")};
}

bool TZELthumbDBMenCache::push(TBitmap32 &bitmap, const QString &filename) {
  std::lock_guard guard(FCrit);
  return LoadThumbDBFile(bitmap, filename);
}

bool TZELthumbDBMenCache::LoadThumbDBFile(TBitmap32 &bitmap, const QString &filename) {
  if (!ThreadPrepared || filename.isEmpty()) return false;
  if (FindSystemThumbnail(bitmap, filename)) return true;
  try {
    const QFileInfo file(filename);
    // A stale thumbnail also leads here, so a changed file is queued again, not just one never
    // seen.
    if (file.exists() && !file.isDir()) QueueWithThumbnailer(file.absoluteFilePath(), ThumbnailUriOfFile(filename));
  } catch (...) {
  }
  return false;
}

QString SystemThumbnailSizeName(int index) {
  static const char *const kNames[] = {"normal", "large", "x-large", "xx-large"};
  return QString::fromLatin1(kNames[std::clamp(index, 0, 3)]);
}

// The limit doubles from 128 to 256 to 512: side 128 gives 0, 129 gives 1, and 600 passes all
// three and gives 3.
int SystemThumbnailSizeFor(int side) {
  int index = 0;
  while (index < 3 && side > (128 << index)) ++index;
  return index;
}

bool FindSystemThumbnail(TBitmap32 &bitmap, const QString &filename, int from) {
  // Qt's text of a name that is not valid UTF-8 names another file, whose
  // thumbnail this would be.
  if (filename.isEmpty() || !IsTextFileName(filename)) return false;
  try {
    const QFileInfo file(filename);
    if (!file.exists() || file.isDir()) return false;
    const QByteArray uri = ThumbnailUriOfFile(filename);
    // Seconds since the epoch straight from the file system: a local-time
    // date would only be turned back into them (and reread the time zone).
    struct stat st {};
    if (::stat(QFile::encodeName(filename).constData(), &st) != 0) return false;
    const QByteArray mtime = QByteArray::number(qint64(st.st_mtim.tv_sec));
    const QByteArray size = QByteArray::number(file.size());
    const QString name = QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
                         QStringLiteral(".png");
    const QStringList folders = SystemThumbnailFolders();
    for (qsizetype i = std::max(0, from); i < folders.size(); ++i) {
      const QString candidate = folders[i] + QLatin1Char('/') + name;
      QFile file(candidate);
      if (!OpenRegularFile(file)) continue;
      QImageReader reader(&file, "png");
      // The size comes from the PNG header, so an oversized picture is refused before its pixels
      // are decoded.
      const QSize dims = reader.size();
      if (!dims.isValid() || dims.width() > kMaxThumbnailSide || dims.height() > kMaxThumbnailSide) continue;
      const QImage image = reader.read();
      if (image.isNull()) continue;
      if (image.text(QStringLiteral("Thumb::URI")).toUtf8() != uri) continue;
      // Tested for equality, not for age: a file restored with an earlier date makes the thumbnail
      // stale too.
      if (image.text(QStringLiteral("Thumb::MTime")).trimmed().toLatin1() != mtime) continue;
      const QString thumbSize = image.text(QStringLiteral("Thumb::Size")).trimmed();
      if (!thumbSize.isEmpty() && thumbSize.toLatin1() != size) continue;
      TBitmap32 thumb = Bitmap32FromQImage(image);
      if (thumb.Empty()) continue;
      bitmap = std::move(thumb);
      return true;
    }
  } catch (...) {
  }
  return false;
}

bool InitThreadThumbnailObjects() {
  ThreadPrepared = true;
  return true;
}

// Set-ups are not counted: one release undoes them all, and a second release in a row answers
// false.
bool DoneThreadThumbnailObjects() {
  const bool was = ThreadPrepared;
  ThreadPrepared = false;
  return was;
}
