/*
 * Checks that the thumbnail lookup of TZELthumbDBMenCache accepts and refuses the cached
 * thumbnails of the freedesktop cache on the same grounds as GLib. Tests write a small dummy file,
 * plant a thumbnail for it with chosen attributes and then ask the cache object for it; the
 * table-driven test also puts the question to the gio tool. The last test plays the thumbnailer
 * service on the session bus to see what a miss sends out. The fixture prepares the test's thread
 * with InitThreadShell beforehand, and lookups on a thread without that are expected to fail.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <thread>

#include "FreedesktopThumbFixtures.h"
#include "TestHelpers.h"
#include "ZELImageLoaderFactory.h"
#include "ZELthumbDBMenCache.h"

namespace {

// Ran tells "gio could not be asked" from "gio knows no thumbnail": in the second case Ran is true
// and Path is empty.
struct TGioAnswer {
  bool Ran = false;
  QString Path;
  bool Valid = false;
};

// What GLib's own lookup says about the file's cached thumbnail.
TGioAnswer AskGio(const QString &file) {
  TGioAnswer answer;
  const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
  if (gio.isEmpty()) return answer;
  QProcess process;
  process.start(gio, {QStringLiteral("info"), QStringLiteral("-a"),
                      QStringLiteral("thumbnail::path,thumbnail::is-valid"), file});
  // A timeout or a non-zero exit leaves Ran false, so the caller skips the comparison and does not
  // take it for a refusal.
  if (!process.waitForFinished(20000) || process.exitCode() != 0) return answer;
  answer.Ran = true;
  for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
    const QString text = line.trimmed();
    // 17 is the length of the prefix with its blank, so the rest is the path whole, even with
    // blanks or colons in it.
    if (text.startsWith(QLatin1String("thumbnail::path: "))) answer.Path = text.mid(17);
    if (text.startsWith(QLatin1String("thumbnail::is-valid: ")))
      answer.Valid = text.endsWith(QLatin1String("TRUE"));
  }
  return answer;
}

// The content is 20 bytes of plain text, so a thumbnail can only come from the cache, and a
// recorded size of "1" is certain to differ.
QString MakePicture(const QTemporaryDir &dir, const QString &name) {
  const QString file = dir.filePath(name);
  QFile f(file);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not really a picture");
  return file;
}

// Stands in for the desktop's thumbnailer service and notes what it is asked.
class TFakeThumbnailer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.thumbnails.Thumbnailer1")
 public:
  // The three lists run in parallel: the same index gives the URI, type and flavor of one file.
  QStringList Uris, Mimes, Flavors;  // one entry per queued file

 public slots:
  // The parameter types make up the D-Bus signature (two string lists, two strings, an unsigned
  // number), so changing one changes which calls reach this slot. A call brings one flavor for all
  // its files, hence the loop that repeats it per URI.
  uint Queue(const QStringList &uris, const QStringList &mimes, const QString &flavor, const QString &,
             uint) {
    Uris += uris;
    Mimes += mimes;
    for (qsizetype i = 0; i < uris.size(); ++i) Flavors << flavor;
    return 1;
  }
};

class SystemThumbnails : public ::testing::Test {
 protected:
  void SetUp() override { InitThreadShell(); }
  void TearDown() override { DoneThreadShell(); }
};

TEST_F(SystemThumbnails, FreedesktopCacheAgreesWithGio) {
  TScopedXdgHome home;
  const QString cache = home.CacheHome();
  QTemporaryDir pictures;
  struct Case {
    const char *Label;
    const char *Name;
    const char *Folder;  // where the thumbnail goes
    // Names the one attribute that is spoiled; the failure mark is Valid too, so only its folder
    // can get it refused.
    enum { Valid, StaleTime, WrongUri, WrongSize } Kind;
    bool Expected;
  } cases[] = {
      {"valid", "a.png", "normal", Case::Valid, true},
      {"stale modification time", "b.png", "normal", Case::StaleTime, false},
      {"another file's URI", "c.png", "normal", Case::WrongUri, false},
      {"size that differs", "d.png", "normal", Case::WrongSize, false},
      {"only a failure mark", "e.png", "fail/gnome-thumbnail-factory", Case::Valid, false},
      {"only the large size", "f.png", "large", Case::Valid, true},
      {"blanks", "with some blanks.png", "normal", Case::Valid, true},
      {"non-ASCII", "Zürich 東京.png", "normal", Case::Valid, true},
      {"punctuation", "a;b[c]#d%e?f&g=h+i$j,k'l(m)n!o~p@q.png", "normal", Case::Valid, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Label);
    const QString file = MakePicture(pictures, QString::fromUtf8(c.Name));
    const QFileInfo info(file);
    QByteArray uri = ThumbnailUriOfFile(file);
    QByteArray mtime = QByteArray::number(info.lastModified().toSecsSinceEpoch());
    QByteArray size = QByteArray::number(info.size());
    // Times are compared in whole seconds, so the stale one is set a full minute back.
    if (c.Kind == Case::StaleTime) mtime = QByteArray::number(info.lastModified().toSecsSinceEpoch() - 60);
    if (c.Kind == Case::WrongUri) uri += "x";
    if (c.Kind == Case::WrongSize) size = "1";
    const QString thumb = WriteThumb(cache, QString::fromLatin1(c.Folder), file, uri, mtime, size);

    TBitmap32 bitmap(1, 1);
    TZELthumbDBMenCache front;
    EXPECT_EQ(front.push(bitmap, file), c.Expected);
    EXPECT_EQ(bitmap.Width(), c.Expected ? 16 : 1);  // untouched on failure
    EXPECT_FALSE(front.read(bitmap, file));          // nothing kept

    const TGioAnswer gio = AskGio(file);
    if (!gio.Ran) continue;
    // A path alone is not agreement, since gio can name a thumbnail and still call it invalid;
    // both must hold.
    EXPECT_EQ(gio.Path.isEmpty() == false && gio.Valid, c.Expected) << gio.Path.toStdString();
    if (c.Expected) {
      EXPECT_EQ(gio.Path, thumb);
    }
  }
}

TEST_F(SystemThumbnails, NormalSizeFirst) {
  TScopedXdgHome home;
  QTemporaryDir pictures;
  const QString file = MakePicture(pictures, QStringLiteral("p.jpg"));
  const QByteArray uri = ThumbnailUriOfFile(file);
  // Only the large thumbnail gets this time. The normal one gets "1", a second after the epoch,
  // which a file just made cannot have.
  const QByteArray mtime = QByteArray::number(QFileInfo(file).lastModified().toSecsSinceEpoch());
  // A stale normal one does not hide a valid large one.
  WriteThumb(home.CacheHome(), QStringLiteral("normal"), file, uri, "1");
  WriteThumb(home.CacheHome(), QStringLiteral("large"), file, uri, mtime);
  TZELthumbDBMenCache front;
  TBitmap32 bitmap;
  EXPECT_TRUE(front.LoadThumbDBFile(bitmap, file));
  EXPECT_EQ(bitmap.Height(), 12);
  EXPECT_EQ(uri, QByteArray("file://") + QFile::encodeName(file));
}

TEST_F(SystemThumbnails, MissingFilesAndUnpreparedThreads) {
  TScopedXdgHome home;
  QTemporaryDir pictures;
  const QString file = MakePicture(pictures, QStringLiteral("p.png"));
  WriteThumb(home.CacheHome(), QStringLiteral("normal"), file, ThumbnailUriOfFile(file),
             QByteArray::number(QFileInfo(file).lastModified().toSecsSinceEpoch()));
  TZELthumbDBMenCache front;
  TBitmap32 bitmap;
  // pushr is expected to return true even for a null bitmap or an empty path, so its result does
  // not say that a thumbnail was found; push's does.
  EXPECT_TRUE(front.pushr(nullptr, QStringLiteral("/no/such/file")));
  EXPECT_TRUE(front.pushr(&bitmap, QString()));
  EXPECT_FALSE(front.push(bitmap, pictures.filePath(QStringLiteral("gone.png"))));
  EXPECT_FALSE(front.push(bitmap, QString()));
  EXPECT_EQ(front.MaxThumbs(), 512);
  // Both start as true, so the checks below pass only if the calls on the other thread really
  // returned false.
  bool other = true, otherPush = true;
  std::thread([&] {
    TBitmap32 mine;
    other = front.LoadThumbDBFile(mine, file);
    otherPush = front.push(mine, file);
  }).join();
  EXPECT_FALSE(other);
  EXPECT_FALSE(otherPush);
  // The same file succeeds on the prepared thread, which pins the two failures above on the thread
  // and not on the thumbnail.
  EXPECT_TRUE(front.push(bitmap, file));
  // TearDown calls this once more, so it has to bear a second call on the same thread.
  DoneThreadShell();
  EXPECT_FALSE(front.push(bitmap, file));
}

TEST_F(SystemThumbnails, MissingThumbnailsAreQueuedWithTheThumbnailer) {
  QDBusConnection bus = ThumbnailerSessionBus();
  if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
  const QString service = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");
  if (bus.interface()->isServiceRegistered(service).value()) GTEST_SKIP() << "a real thumbnailer runs";
  TScopedXdgHome home;
  QTemporaryDir pictures;
  const QString file = MakePicture(pictures, QStringLiteral("new picture.png"));
  TZELthumbDBMenCache front;
  TBitmap32 bitmap;
  // Without a thumbnailer nothing is sent and nothing waits.
  EXPECT_FALSE(front.push(bitmap, file));

  TFakeThumbnailer thumbnailer;
  // The object is exported before the name is claimed, so whoever sees the service also finds the
  // object.
  ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1"), &thumbnailer,
                                 QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(bus.registerService(service));
  EXPECT_FALSE(front.push(bitmap, file));
  QElapsedTimer timer;
  timer.start();
  // The session bus is shared with other test programs running at the same
  // time, whose own missing thumbnails may reach this stand-in as well.
  const QString uri = QString::fromUtf8(ThumbnailUriOfFile(file));
  // Queue runs on this thread from the event loop, so the request arrives only while events are
  // processed; the wait ends after about 10 seconds.
  while (!thumbnailer.Uris.contains(uri) && timer.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const qsizetype at = thumbnailer.Uris.indexOf(uri);
  ASSERT_GE(at, 0);
  // Two pushes missed, but the first came before the service existed, so exactly one request is
  // due.
  EXPECT_EQ(thumbnailer.Uris.count(uri), 1);
  EXPECT_EQ(thumbnailer.Mimes.value(at), QStringLiteral("image/png"));
  EXPECT_EQ(thumbnailer.Flavors.value(at), QStringLiteral("normal"));
  bus.unregisterService(service);
  bus.unregisterObject(QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1"));
}

}  // namespace

#include "SystemThumbnailTest.moc"
