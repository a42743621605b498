// The thumbnail list's sources where the desktop runs a thumbnailer
// service: a stand-in service on the test's private session bus makes
// thumbnails into the freedesktop cache (or fails, or stays silent). An
// item's first request reads the cache only, the next asks the service, and
// the loaders serve what it cannot make; without a service the loaders serve
// every item as before. The request steps are also checked with doubles.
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
// writes a 16 x 12 green thumbnail into the cache folder of the size asked
// for and says Ready, or says Error, or says nothing. Files of other
// programs sharing the bus get an Error at once, so their lists go on to
// their loaders.
class TScriptedThumbnailer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.thumbnails.Thumbnailer1")
 public:
  enum TMode { Make, Fail, Silent };
  TScriptedThumbnailer(TMode mode, QString folder, QString cacheHome)
      : FMode(mode), FFolder(std::move(folder)), FCacheHome(std::move(cacheHome)) {}
  std::atomic<int> Queued{0};
  // "name size" of each file of its folder queued, in order (GUI thread).
  QStringList Asked;

 public slots:
  uint Queue(const QStringList &uris, const QStringList &, const QString &size, const QString &, uint) {
    const uint handle = ++FHandle;
    QStringList mine, others;
    for (const QString &uri : uris) {
      const QString file = QUrl::fromEncoded(uri.toUtf8()).toLocalFile();
      if (file.startsWith(FFolder + QLatin1Char('/'))) {
        mine << uri;
        Asked << QFileInfo(file).fileName() + QLatin1Char(' ') + size;
      } else {
        others << uri;
      }
    }
    Queued += int(mine.size());
    // Answered after the reply, as a real service works.
    QTimer::singleShot(10, this, [this, handle, mine, others, size] {
      if (!others.isEmpty()) Answer(handle, others, false);
      if (mine.isEmpty() || FMode == Silent) return;
      if (FMode == Make) {
        for (const QString &uri : mine) {
          const QString file = QUrl::fromEncoded(uri.toUtf8()).toLocalFile();
          const QByteArray mtime = QByteArray::number(QFileInfo(file).lastModified().toSecsSinceEpoch());
          WriteThumb(FCacheHome, size, file, uri.toUtf8(), mtime);
        }
      }
      Answer(handle, mine, FMode == Make);
    });
    return handle;
  }

 private:
  static void Answer(uint handle, const QStringList &uris, bool ready) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (ready) {
      QDBusMessage message = QDBusMessage::createSignal(kObjectPath, kService, QStringLiteral("Ready"));
      message << handle << uris;
      bus.send(message);
    } else {
      QDBusMessage message = QDBusMessage::createSignal(kObjectPath, kService, QStringLiteral("Error"));
      message << handle << uris << 1 << QStringLiteral("cannot make it");
      bus.send(message);
    }
    QDBusMessage finished = QDBusMessage::createSignal(kObjectPath, kService, QStringLiteral("Finished"));
    finished << handle;
    bus.send(finished);
  }

  TMode FMode;
  QString FFolder, FCacheHome;
  uint FHandle = 0;
};

// Waits while another test program's stand-in holds the name on the shared
// bus (its tests take seconds); false when it is still held after a minute.
bool NoThumbnailerOnBus() {
  return QTest::qWaitFor(
      [] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value(); }, 60000);
}

// The stand-in registered on the session bus for one test; Registered() is
// false when there is no bus or another service keeps the name.
class TServiceOnBus {
 public:
  explicit TServiceOnBus(TScriptedThumbnailer *object) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !NoThumbnailerOnBus()) return;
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
            if (i->DesktopPending || i->DesktopReady || i->FullWanted ||
                (i->Thumb.isNull() && i->ThumbFailedMTime != i->MTimeMs))
              return false;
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

TEST(DesktopThumbnailer, TheServiceFirstThenTheLoaders) {
  struct Case {
    const char *Label;
    TScriptedThumbnailer::TMode Mode;
    bool WithService;
    bool Made;                  // both files end with the service's thumbnail, source tsExtract
    TMyThumbSource OnlySource;  // otherwise: only.jpg, which no loader reads, keeps none and ends here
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
      if (!service->Registered()) GTEST_SKIP() << "another thumbnailer keeps the name";
    } else if (!NoThumbnailerOnBus()) {
      GTEST_SKIP() << "another thumbnailer keeps the name";
    }
    TListFixture f;
    // A silent service is given up on; the others answer long before.
    f.view.SetDesktopTimeout(c.Mode == TScriptedThumbnailer::Silent ? 1500 : 60000);
    ASSERT_TRUE(f.Browse(QDir(folder.dir.path()).canonicalPath()));
    ASSERT_TRUE(f.Settled(20000));
    const TMyExplorerItem *only = f.Find(QStringLiteral("only.jpg"));
    const TMyExplorerItem *good = f.Find(QStringLiteral("good.jpg"));
    ASSERT_TRUE(only && good);
    if (c.Made) {
      // The service's thumbnail for the picture the loaders read too.
      for (const TMyExplorerItem *item : {only, good}) {
        EXPECT_TRUE(IsTheStandInsThumbnail(item->Thumb)) << item->Name.toStdString();
        EXPECT_EQ(item->ThumbSource, tsExtract);
        EXPECT_EQ(item->LoadedThumbSource, tsExtract);
      }
      EXPECT_EQ(thumbnailer.Asked.size(), 2);
      EXPECT_TRUE(thumbnailer.Asked.contains(QStringLiteral("good.jpg normal")));
    } else {
      // The loaders' thumbnail where they read the file; the placeholder else.
      EXPECT_EQ(good->Thumb.size(), QSize(144, 96));
      EXPECT_EQ(good->ThumbSource, tsZEL);
      EXPECT_EQ(good->LoadedThumbSource, tsZEL);
      EXPECT_TRUE(only->Thumb.isNull());
      EXPECT_EQ(only->ThumbFailedMTime, only->MTimeMs);
      EXPECT_EQ(only->ThumbSource, c.OnlySource);
      // Asked once each, and never again after failing.
      EXPECT_EQ(thumbnailer.Queued.load(), c.WithService ? 2 : 0);
    }
    // Settled for good: painting asks nothing more.
    const int queued = thumbnailer.Queued.load();
    QSignalSpy arrived(&f.view, &TZELExplorerListview::ThumbnailArrived);
    f.view.UpdateThumbRequests();
    f.view.viewport()->repaint();
    QTest::qWait(300);
    EXPECT_EQ(arrived.count(), 0);
    EXPECT_EQ(thumbnailer.Queued.load(), queued);
  }
}

TEST(DesktopThumbnailer, ACachedThumbnailShowsAtOnceThenTheFullOneFollowsInView) {
  enum TCached { None, Fresh, Stale };
  struct Case {
    const char *Label;
    TCached Cached;  // good.jpg's thumbnail in the "normal" folder beforehand
    int Cell;
    std::vector<TMyThumbSource> Shown;  // good.jpg's thumbnails as they arrive
    QStringList Asked;                  // what the service was asked for good.jpg
  } cases[] = {
      // Fresh and of the size the service makes for the cell: not made again.
      {"fresh, of the cell's size", Fresh, 96, {tsFastExtract, tsExtract}, {}},
      {"fresh, smaller than the cell", Fresh, 200, {tsFastExtract, tsExtract}, {"good.jpg large"}},
      {"stale", Stale, 96, {tsExtract}, {"good.jpg normal"}},
      {"none", None, 96, {tsExtract}, {"good.jpg normal"}},
  };
  if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Label);
    TScopedXdgHome home;
    TFolder folder;
    const QString root = QDir(folder.dir.path()).canonicalPath();
    const QString good = root + QStringLiteral("/good.jpg");
    if (c.Cached != None) {
      const qint64 mtime = QFileInfo(good).lastModified().toSecsSinceEpoch() + (c.Cached == Stale ? -5 : 0);
      WriteThumb(home.CacheHome(), QStringLiteral("normal"), good, ThumbnailUriOfFile(good),
                 QByteArray::number(mtime));
    }
    TScriptedThumbnailer thumbnailer(TScriptedThumbnailer::Make, root, home.CacheHome());
    TServiceOnBus service(&thumbnailer);
    if (!service.Registered()) GTEST_SKIP() << "another thumbnailer keeps the name";
    TListFixture f;
    f.view.SetCellSize(c.Cell);
    std::vector<TMyThumbSource> shown;
    QObject::connect(&f.view, &TZELExplorerListview::ThumbnailArrived, &f.view, [&](int row) {
      const TMyExplorerItem *item = f.view.Model()->Item(row);
      if (item && item->Name == QStringLiteral("good.jpg")) {
        EXPECT_TRUE(IsTheStandInsThumbnail(item->Thumb));
        shown.push_back(item->LoadedThumbSource);
      }
    });
    ASSERT_TRUE(f.Browse(root));
    ASSERT_TRUE(f.Settled(20000));
    EXPECT_EQ(shown, c.Shown);
    EXPECT_EQ(thumbnailer.Asked.filter(QStringLiteral("good.jpg")), c.Asked);
    EXPECT_EQ(f.Find(QStringLiteral("good.jpg"))->ThumbSource, tsExtract);
  }
}

TEST(DesktopThumbnailer, OnlyTheRowsInViewAskForMoreThanTheCache) {
  if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
  TScopedXdgHome home;
  QTemporaryDir dir;
  const QString root = QDir(dir.path()).canonicalPath();
  for (int i = 0; i < 80; ++i) {
    const QString file = MakeJpeg(root + QStringLiteral("/p%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 64, 48, i);
    WriteThumb(home.CacheHome(), QStringLiteral("normal"), file, ThumbnailUriOfFile(file),
               QByteArray::number(QFileInfo(file).lastModified().toSecsSinceEpoch()));
  }
  TScriptedThumbnailer thumbnailer(TScriptedThumbnailer::Make, root, home.CacheHome());
  TServiceOnBus service(&thumbnailer);
  if (!service.Registered()) GTEST_SKIP() << "another thumbnailer keeps the name";
  TListFixture f;
  ASSERT_TRUE(f.Browse(root));
  const auto [first, last] = f.view.VisibleRows();
  ASSERT_EQ(first, 0);
  ASSERT_LT(last, 40);
  // The rows in view end with the full source; the next screen, made
  // ahead from the cache, keeps the cache's thumbnails.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (int r = first; r <= last; ++r)
          if (f.view.Model()->Item(r)->LoadedThumbSource != tsExtract) return false;
        return f.view.Requests().Idle() && !f.view.Model()->Item(last + 1)->Thumb.isNull();
      },
      kExpectedWithinMs));
  QTest::qWait(200);
  for (int r = first; r <= last; ++r) EXPECT_TRUE(IsTheStandInsThumbnail(f.view.Model()->Item(r)->Thumb)) << r;
  int ahead = 0;
  for (int r = last + 1; r < f.view.Model()->rowCount(); ++r) {
    const TMyExplorerItem *item = f.view.Model()->Item(r);
    if (item->Thumb.isNull()) continue;
    ++ahead;
    EXPECT_EQ(item->LoadedThumbSource, tsFastExtract) << r;
    EXPECT_EQ(item->ThumbSource, tsFastExtract) << r;
  }
  EXPECT_GT(ahead, 0);
  // Every cached thumbnail was fresh and of the size wanted: nothing was made again.
  EXPECT_EQ(thumbnailer.Queued.load(), 0);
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
    bool Ready;                         // the service said Ready
    bool Running, FastHas, CachedHas, FullTakes;
    bool Queued, AskAgain;
    TMyThumbSource Result;
    QSize Size;  // 0 x 0: no image
    int FullCalls;
    bool LookedUp;  // the cache was read
  } cases[] = {
      {"first: the cache's thumbnail", junk, tsNone, false, true, true, true, true,
       false, false, tsFastExtract, {40, 20}, 0, true},
      {"first: nothing cached ends without one, though the loaders could",
       good, tsNone, false, true, false, false, true, false, true, tsFastExtract, {0, 0}, 0, true},
      {"no service: the loaders at once", good, tsNone, false, false, true, true, true,
       false, false, tsZEL, {144, 96}, 0, false},
      {"no service, the loaders fail", junk, tsNone, false, false, true, true, true,
       false, false, tsZEL, {0, 0}, 0, false},
      {"full: fresh in the cache at the size, the service not asked", junk, tsFastExtract, false, true,
       false, true, true, false, false, tsExtract, {40, 20}, 0, true},
      {"full: queued with the service", junk, tsFastExtract, false, true, true, false, true,
       true, false, tsFastExtract, {0, 0}, 1, true},
      {"full: the service refuses, the loaders", good, tsExtract, false, true, false, false, false,
       false, false, tsZEL, {144, 96}, 1, true},
      {"full: the service has gone, the loaders", good, tsFastExtract, false, false, true, true, true,
       false, false, tsZEL, {144, 96}, 0, false},
      {"after Ready: the cache", junk, tsFastExtract, true, true, false, true, true,
       false, false, tsExtract, {40, 20}, 0, true},
      {"after Ready: another size of the cache", junk, tsExtract, true, true, true, false, true,
       false, false, tsExtract, {40, 20}, 0, true},
      {"after Ready, nothing cached: the loaders", good, tsFastExtract, true, true, false, false, true,
       false, false, tsZEL, {144, 96}, 0, true},
      {"after Ready, nothing cached, the loaders fail", junk, tsExtract, true, true, false, false, true,
       false, false, tsCannotExtract, {0, 0}, 0, true},
      {"failed before: the loaders, never queued again", good, tsCannotExtract, false, true, true, true,
       true, false, false, tsZEL, {144, 96}, 0, false},
      {"failed before, the loaders fail", junk, tsCannotExtract, false, true, true, true, true,
       false, false, tsCannotExtract, {0, 0}, 0, false},
      {"the loaders' own: the loaders again", good, tsZEL, false, true, true, true, true,
       false, false, tsZEL, {144, 96}, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Label);
    int fullCalls = 0, lookUps = 0;
    TThumbRequest q;
    q.Path = c.Path;
    q.Source = c.Source;
    q.DesktopReady = c.Ready;
    TThumbSources sources;
    sources.Running = [&] { return c.Running; };
    sources.Fast = [&](TBitmap32 &bitmap, const QString &) {
      ++lookUps;
      if (c.FastHas) bitmap = Bitmap32FromQImage(desktop);
      return c.FastHas;
    };
    sources.Cached = [&](TBitmap32 &bitmap, const QString &, int side) {
      ++lookUps;
      EXPECT_EQ(side, 96);
      if (c.CachedHas) bitmap = Bitmap32FromQImage(desktop);
      return c.CachedHas;
    };
    sources.Full = [&](const QString &path, int side) {
      ++fullCalls;
      EXPECT_EQ(path, c.Path);
      EXPECT_EQ(side, 96);
      return c.FullTakes;
    };
    const TThumbResult r = MakeThumbnail(q, sources);
    EXPECT_EQ(r.Queued, c.Queued);
    EXPECT_EQ(r.AskAgain, c.AskAgain);
    EXPECT_EQ(r.Source, c.Result);
    EXPECT_EQ(r.Image.size(), c.Size);
    EXPECT_EQ(fullCalls, c.FullCalls);
    EXPECT_EQ(lookUps > 0, c.LookedUp);
    if (c.Size == QSize(40, 20)) {
      EXPECT_EQ(r.Image.pixelColor(30, 10), QColor(0, 0, 255));
      EXPECT_EQ(r.Recorded, QSize(40, 20));
    }
  }
}

#include "DesktopThumbnailerTest.moc"
