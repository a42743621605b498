// The thumbnail list's full source, the desktop's thumbnailer service: a
// stand-in service on the test's private session bus makes thumbnails into
// the freedesktop cache (or fails, or stays silent), and the list shows what
// it made for a file the loaders cannot read. Without a service the loaders
// serve as before; the request steps are also checked with doubles.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>

#include "Bitmap32Image.h"
#include "C_ZELExplorerListview.h"
#include "FreedesktopThumbFixtures.h"
#include "ListTestSupport.h"
#include "TestHelpers.h"
#include "U_ListRequestThread.h"
#include "ZELthumbDBMenCache.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");
const QString kObjectPath = QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1");

// Stands in for the desktop's thumbnailer: for files under its folder it
// writes a 16 x 12 green thumbnail into the cache and says Ready, or says
// Error, or says nothing; files of other programs sharing the bus are left
// alone.
class TScriptedThumbnailer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.thumbnails.Thumbnailer1")
 public:
  enum TMode { Make, Fail, Silent };
  TScriptedThumbnailer(TMode mode, QString folder, QString cacheHome)
      : FMode(mode), FFolder(std::move(folder)), FCacheHome(std::move(cacheHome)) {}
  std::atomic<int> Queued{0};

 public slots:
  uint Queue(const QStringList &uris, const QStringList &, const QString &, const QString &, uint) {
    const uint handle = ++FHandle;
    QStringList mine;
    for (const QString &uri : uris)
      if (QUrl::fromEncoded(uri.toUtf8()).toLocalFile().startsWith(FFolder + QLatin1Char('/'))) mine << uri;
    Queued += int(mine.size());
    if (mine.isEmpty() || FMode == Silent) return handle;
    // Answered after the reply, as a real service works.
    QTimer::singleShot(10, this, [this, handle, mine] {
      QDBusConnection bus = QDBusConnection::sessionBus();
      if (FMode == Make) {
        for (const QString &uri : mine) {
          const QString file = QUrl::fromEncoded(uri.toUtf8()).toLocalFile();
          const QByteArray mtime = QByteArray::number(QFileInfo(file).lastModified().toSecsSinceEpoch());
          WriteThumb(FCacheHome, QStringLiteral("normal"), file, uri.toUtf8(), mtime);
        }
        QDBusMessage ready = QDBusMessage::createSignal(kObjectPath, kService, QStringLiteral("Ready"));
        ready << handle << mine;
        bus.send(ready);
      } else {
        QDBusMessage error = QDBusMessage::createSignal(kObjectPath, kService, QStringLiteral("Error"));
        error << handle << mine << 1 << QStringLiteral("cannot make it");
        bus.send(error);
      }
      QDBusMessage finished = QDBusMessage::createSignal(kObjectPath, kService, QStringLiteral("Finished"));
      finished << handle;
      bus.send(finished);
    });
    return handle;
  }

 private:
  TMode FMode;
  QString FFolder, FCacheHome;
  uint FHandle = 0;
};

// The stand-in registered on the session bus for one test; Registered() is
// false when there is no bus or another service holds the name.
class TServiceOnBus {
 public:
  explicit TServiceOnBus(TScriptedThumbnailer *object) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface()->isServiceRegistered(kService).value()) return;
    if (!bus.registerObject(kObjectPath, object, QDBusConnection::ExportAllSlots)) return;
    FRegistered = bus.registerService(kService);
    if (!FRegistered) bus.unregisterObject(kObjectPath);
  }
  ~TServiceOnBus() {
    if (!FRegistered) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(kService);
    bus.unregisterObject(kObjectPath);
  }
  bool Registered() const { return FRegistered; }

 private:
  bool FRegistered = false;
};

// A folder with a picture the loaders read and one only the desktop can
// (bytes no loader accepts behind a picture's name).
struct TFolder {
  TFolder() {
    MakeJpeg(dir.filePath(QStringLiteral("good.jpg")), 300, 200, 3);
    QFile out(dir.filePath(QStringLiteral("only.jpg")));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(3000, '\xff'));
  }
  QTemporaryDir dir;
};

struct TListFixture {
  TListFixture() {
    EnsureJpegLoader();
    view.resize(640, 480);
    view.SetCellSize(96);
    view.MetaDataManager().Enabled = false;
    // The program's own fast source, without the loader factory's start.
    view.Requests().Stop();
    view.Requests().SetFastThumbnail([](TBitmap32 &bitmap, const QString &path) {
      TZELthumbDBMenCache cache;
      return cache.LoadThumbDBFile(bitmap, path);
    });
    view.Requests().Start();
    view.show();
  }
  bool Browse(const QString &folder) {
    QSignalSpy done(&view, &TZELExplorerListview::EnumFinished);
    view.BrowseTo(folder);
    return done.wait(20000) || done.count() > 0;
  }
  const TMyExplorerItem *Find(const QString &name) const {
    for (int r = 0; r < view.Model()->rowCount(); ++r)
      if (view.Model()->Item(r)->Name == name) return view.Model()->Item(r);
    return nullptr;
  }
  // Every file shows a thumbnail or has failed for good.
  bool Settled(int timeoutMs) {
    return QTest::qWaitFor(
        [&] {
          for (int r = 0; r < view.Model()->rowCount(); ++r) {
            const TMyExplorerItem *i = view.Model()->Item(r);
            if (i->DesktopPending || (i->Thumb.isNull() && i->ThumbFailedMTime != i->MTimeMs)) return false;
          }
          return view.Model()->rowCount() > 0;
        },
        timeoutMs);
  }
  TZELExplorerListview view;
};

bool IsTheStandInsThumbnail(const QImage &thumb) {
  return thumb.size() == QSize(16, 12) && thumb.pixelColor(8, 6) == QColor(10, 200, 30);
}

}  // namespace

TEST(DesktopThumbnailer, TheListShowsWhatTheServiceMadeOrTheLoadersOrThePlaceholder) {
  struct Case {
    const char *Label;
    TScriptedThumbnailer::TMode Mode;
    bool WithService;
    bool OnlyShown;             // only.jpg ends with the service's thumbnail
    TMyThumbSource OnlySource;  // and this source
  } cases[] = {
      {"a service that makes it", TScriptedThumbnailer::Make, true, true, tsExtract},
      {"a service that fails", TScriptedThumbnailer::Fail, true, false, tsCannotExtract},
      {"a silent service", TScriptedThumbnailer::Silent, true, false, tsCannotExtract},
      {"no service", TScriptedThumbnailer::Make, false, false, tsZEL},
  };
  if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Label);
    TScopedXdgHome home;
    TFolder folder;
    TScriptedThumbnailer thumbnailer(c.Mode, QDir(folder.dir.path()).canonicalPath(), home.CacheHome());
    std::unique_ptr<TServiceOnBus> service;
    if (c.WithService) {
      service = std::make_unique<TServiceOnBus>(&thumbnailer);
      if (!service->Registered()) GTEST_SKIP() << "another thumbnailer holds the name";
    } else if (QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value()) {
      continue;  // another program's stand-in is on the shared bus
    }
    TListFixture f;
    // A silent service is given up on; the others answer long before.
    f.view.SetDesktopTimeout(c.Mode == TScriptedThumbnailer::Silent ? 1500 : 60000);
    ASSERT_TRUE(f.Browse(QDir(folder.dir.path()).canonicalPath()));
    ASSERT_TRUE(f.Settled(20000));
    const TMyExplorerItem *only = f.Find(QStringLiteral("only.jpg"));
    const TMyExplorerItem *good = f.Find(QStringLiteral("good.jpg"));
    ASSERT_TRUE(only && good);
    EXPECT_EQ(IsTheStandInsThumbnail(only->Thumb), c.OnlyShown);
    EXPECT_EQ(only->Thumb.isNull(), !c.OnlyShown);
    EXPECT_EQ(only->ThumbSource, c.OnlySource);
    if (c.OnlyShown) {
      EXPECT_EQ(only->LoadedThumbSource, tsExtract);
    }
    // The picture the loaders read is theirs in every case.
    EXPECT_EQ(good->Thumb.size(), QSize(144, 96));
    EXPECT_EQ(good->LoadedThumbSource, tsZEL);
    if (c.WithService) {
      EXPECT_GE(thumbnailer.Queued.load(), 1);
    }
    // Settled for good: painting asks nothing more.
    QSignalSpy arrived(&f.view, &TZELExplorerListview::ThumbnailArrived);
    f.view.UpdateThumbRequests();
    f.view.viewport()->repaint();
    QTest::qWait(300);
    EXPECT_EQ(arrived.count(), 0);
  }
}

TEST(DesktopThumbnailer, RequestStepsWithDoubles) {
  EnsureJpegLoader();
  QTemporaryDir dir;
  const QString good = MakeJpeg(dir.filePath(QStringLiteral("good.jpg")), 300, 200, 1);
  const QString junk = dir.filePath(QStringLiteral("junk.jpg"));
  {
    QFile out(junk);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(3000, '\xff'));
  }
  // A landscape desktop thumbnail, never turned again.
  QImage desktop(40, 20, QImage::Format_RGB32);
  desktop.fill(QColor(0, 0, 255));
  struct Case {
    const char *Label;
    QString Path;
    TMyThumbSource Source;
    bool FastHas, FullTakes;
    bool Queued;
    TMyThumbSource Result;
    QSize Size;  // 0 x 0: no image
    int FullCalls;
  } cases[] = {
      {"loaders fail, service takes it", junk, tsNone, false, true, true, tsFastExtract, {0, 0}, 1},
      {"loaders fail, no service", junk, tsNone, false, false, false, tsZEL, {0, 0}, 1},
      {"loaders read it: no service asked", good, tsNone, false, true, false, tsZEL, {144, 96}, 0},
      {"cache hit first", junk, tsNone, true, true, false, tsFastExtract, {40, 20}, 0},
      {"after the answer: cache hit", junk, tsExtract, true, true, false, tsExtract, {40, 20}, 0},
      {"after the answer: miss, loaders fail", junk, tsExtract, false, true, false, tsCannotExtract, {0, 0}, 0},
      {"after the answer: miss, loaders read it", good, tsExtract, false, true, false, tsZEL, {144, 96}, 0},
      {"failed before: never queued again", junk, tsCannotExtract, true, true, false, tsZEL, {0, 0}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Label);
    int fullCalls = 0;
    TThumbRequest q;
    q.Path = c.Path;
    q.Source = c.Source;
    const TThumbResult r = MakeThumbnail(
        q,
        [&](TBitmap32 &bitmap, const QString &) {
          if (c.FastHas) bitmap = Bitmap32FromQImage(desktop);
          return c.FastHas;
        },
        [&](const QString &path) {
          ++fullCalls;
          EXPECT_EQ(path, c.Path);
          return c.FullTakes;
        });
    EXPECT_EQ(r.Queued, c.Queued);
    EXPECT_EQ(r.Source, c.Result);
    EXPECT_EQ(r.Image.size(), c.Size);
    EXPECT_EQ(fullCalls, c.FullCalls);
    if (c.Size == QSize(40, 20)) {
      EXPECT_EQ(r.Image.pixelColor(30, 10), QColor(0, 0, 255));
    }
  }
}

#include "DesktopThumbnailerTest.moc"
