// The thumbnail list: sort orders, thumbnail sizes and sources, the request
// thread's order and dropping, and the view over real folders (listing,
// visible rows first, a folder changing under it, broken files, progress).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <tuple>

#include "Bitmap32Image.h"
#include "C_ZELExplorerListview.h"
#include "CardMount.h"
#include "CustomLog.h"
#include "EndlessFixtures.h"
#include "FileNameText.h"
#include "HeldLoader.h"
#include "ListTestSupport.h"
#include "NewFile.h"
#include "ProcessProbes.h"
#include "ReceivedSignals.h"
#include "ScopedIdleLimit.h"
#include "StopAt.h"
#include "TestHelpers.h"
#include "U_ListRequestThread.h"
#include "U_MetaDataManager.h"
#include "U_ThumbnailStore.h"
#include "U_FileAccessMutex.h"
#include "ZELLoaderOrders.h"

namespace {

std::unique_ptr<TMyExplorerItem> Item(const QString &name, int add, bool folder = false, qint64 size = 0,
                                      qint64 mtime = 0, int rating = -1, QSize res = {}) {
  auto i = std::make_unique<TMyExplorerItem>();
  i->Name = name;
  i->Path = QStringLiteral("/p/") + name;
  i->Type = name.section(u'.', -1).toLower();
  i->IsFolder = folder;
  i->Size = size;
  i->MTimeMs = mtime;
  i->AddIndex = add;
  if (rating >= 0) {
    i->MetaData = std::make_unique<TZELMetaData>();
    i->MetaData->SetInterest(rating);
    i->MetaData->ImageData().FWidth = res.width();
    i->MetaData->ImageData().FHeight = res.height();
  }
  return i;
}

QStringList Sorted(std::vector<std::unique_ptr<TMyExplorerItem>> &items, TMySortType type,
                   TEasySortDirection dir, const QStringList &custom = {}) {
  std::vector<TMyExplorerItem *> v;
  for (auto &i : items) v.push_back(i.get());
  auto rank = [&](const TMyExplorerItem &i) { return int(custom.indexOf(i.Name)); };
  std::stable_sort(v.begin(), v.end(),
                   [&](auto *a, auto *b) { return CompareItems(*a, *b, type, dir, rank) < 0; });
  QStringList names;
  for (auto *i : v) names << i->Name;
  return names;
}

}  // namespace

TEST(ExplorerSort, EveryOrderInBothDirections) {
  auto make = [] {
    std::vector<std::unique_ptr<TMyExplorerItem>> v;
    v.push_back(Item("b.jpg", 0, false, 300, 30, 2, {400, 300}));
    v.push_back(Item("zdir", 1, true));
    v.push_back(Item("a10.png", 2, false, 100, 10, 5, {400, 200}));
    v.push_back(Item("a9.jpg", 3, false, 200, 20));  // no metadata
    v.push_back(Item("adir", 4, true));
    v.push_back(Item("c.jpg", 5, false, 100, 20, 2, {100, 900}));
    return v;
  };
  struct TCase {
    TMySortType Type;
    TEasySortDirection Dir;
    QStringList Want;
  } cases[] = {
      {stName, esdAscending, {"adir", "zdir", "a9.jpg", "a10.png", "b.jpg", "c.jpg"}},
      {stName, esdDescending, {"zdir", "adir", "c.jpg", "b.jpg", "a10.png", "a9.jpg"}},
      {stType, esdAscending, {"adir", "zdir", "a9.jpg", "b.jpg", "c.jpg", "a10.png"}},
      {stType, esdDescending, {"zdir", "adir", "a10.png", "c.jpg", "b.jpg", "a9.jpg"}},
      {stDate, esdAscending, {"adir", "zdir", "a10.png", "a9.jpg", "c.jpg", "b.jpg"}},
      {stDate, esdDescending, {"zdir", "adir", "b.jpg", "c.jpg", "a9.jpg", "a10.png"}},
      {stSize, esdAscending, {"adir", "zdir", "a10.png", "c.jpg", "a9.jpg", "b.jpg"}},
      {stSize, esdDescending, {"zdir", "adir", "b.jpg", "a9.jpg", "c.jpg", "a10.png"}},
      // Equal ratings by name; the item without metadata last in both directions.
      {stRating, esdAscending, {"adir", "zdir", "b.jpg", "c.jpg", "a10.png", "a9.jpg"}},
      {stRating, esdDescending, {"zdir", "adir", "a10.png", "c.jpg", "b.jpg", "a9.jpg"}},
      // The wider later; at equal width the taller.
      {stResolution, esdAscending, {"adir", "zdir", "c.jpg", "a10.png", "b.jpg", "a9.jpg"}},
      {stResolution, esdDescending, {"zdir", "adir", "b.jpg", "a10.png", "c.jpg", "a9.jpg"}},
      // Listed files first in list order, the rest by name without regard to case.
      {stCustom, esdAscending, {"adir", "zdir", "c.jpg", "a9.jpg", "a10.png", "b.jpg"}},
  };
  for (const TCase &c : cases) {
    auto items = make();
    EXPECT_EQ(Sorted(items, c.Type, c.Dir, {"c.jpg", "a9.jpg"}), c.Want) << int(c.Type) << " " << int(c.Dir);
  }
}

TEST(ExplorerSort, EveryOrderIsAStrictWeakOrdering) {
  std::mt19937 rng(7);
  std::vector<std::unique_ptr<TMyExplorerItem>> items;
  const QStringList names = {"a", "A", "b", "a1", "a01", "a2", "a10", "x y", "", "é", "E"};
  for (int i = 0; i < 60; ++i) {
    const QString name = names[rng() % names.size()] + QString::number(rng() % 3) + QStringLiteral(".jpg");
    items.push_back(Item(name, i, rng() % 5 == 0, rng() % 4, rng() % 4, rng() % 3 ? int(rng() % 3) : -1,
                         QSize(int(rng() % 3), int(rng() % 3))));
  }
  const QStringList custom = {items[3]->Name, items[9]->Name};
  auto rank = [&](const TMyExplorerItem &i) { return int(custom.indexOf(i.Name)); };
  for (int t = stCustom; t <= stResolution; ++t)
    for (TEasySortDirection d : {esdAscending, esdDescending}) {
      auto cmp = [&](const TMyExplorerItem &a, const TMyExplorerItem &b) {
        return CompareItems(a, b, TMySortType(t), d, rank);
      };
      for (auto &a : items) {
        EXPECT_EQ(cmp(*a, *a), 0);
        for (auto &b : items) {
          const int ab = cmp(*a, *b), ba = cmp(*b, *a);
          ASSERT_EQ(ab<0, ba> 0) << "asymmetry, order " << t;
          if (a != b) {
            ASSERT_NE(ab, 0) << "distinct items tie, order " << t;  // a total order
          }
          for (auto &c : items) {
            if (ab < 0 && cmp(*b, *c) < 0) {
              ASSERT_LT(cmp(*a, *c), 0) << "intransitive, order " << t;
            }
          }
        }
      }
    }
}

TEST(ExplorerSort, BatchesMergedInGiveTheOrderOfOneSortAndKeepTheSelection) {
  // A folder arrives in sorted batches that the model merges in: the rows
  // end as one sort of them all would leave them, the selection following.
  std::mt19937 rng(11);
  TExplorerModel model;
  QItemSelectionModel selection(&model);
  const auto less = [](const TMyExplorerItem &a, const TMyExplorerItem &b) {
    return CompareItems(a, b, stName, esdAscending) < 0;
  };
  std::vector<std::unique_ptr<TMyExplorerItem>> all;
  int add = 0;
  quint64 id = 1;
  QString selectedName;
  for (int batch = 0; batch < 6; ++batch) {
    std::vector<std::unique_ptr<TMyExplorerItem>> items;
    for (int i = 0; i < 40; ++i) {
      auto item = Item(QStringLiteral("p%1_%2.jpg").arg(rng() % 500).arg(add), add, rng() % 9 == 0);
      item->Id = id++;
      ++add;
      all.push_back(Item(item->Name, item->AddIndex, item->IsFolder));
      items.push_back(std::move(item));
    }
    std::stable_sort(items.begin(), items.end(), [&](const auto &x, const auto &y) { return less(*x, *y); });
    const int first = model.rowCount();
    model.Append(std::move(items));
    model.MergeTail(first, less);
    if (batch == 2) {
      selection.select(model.index(17), QItemSelectionModel::Select);
      selectedName = model.Item(17)->Name;
    }
  }
  std::vector<TMyExplorerItem *> expected;
  for (auto &i : all) expected.push_back(i.get());
  std::stable_sort(expected.begin(), expected.end(), [&](auto *x, auto *y) { return less(*x, *y); });
  ASSERT_EQ(model.rowCount(), int(expected.size()));
  for (int r = 0; r < model.rowCount(); ++r) ASSERT_EQ(model.Item(r)->Name, expected[size_t(r)]->Name) << r;
  EXPECT_EQ(model.RowOf(model.Item(5)->Id), 5);
  EXPECT_FALSE(selectedName.isEmpty());
  ASSERT_EQ(selection.selectedIndexes().size(), 1);
  EXPECT_EQ(model.ItemOf(selection.selectedIndexes()[0])->Name, selectedName);
}

TEST(ExplorerThumbnails, ScaledSizesAndDrawing) {
  struct TCase {
    QSize Picture;
    int Request;
    QSize Want;
  } cases[] = {
      {{4000, 3000}, 96, {128, 96}},
      {{90, 60}, 96, {90, 60}},
      {{300, 200}, 96, {144, 96}},
      {{80, 60}, 96, {80, 60}},
      {{3000, 4000}, 96, {96, 128}},
      // A thin strip: the short side meets the request only until the long side reaches four times it.
      {{10, 20000}, 96, {1, 384}},
      {{20000, 100}, 96, {384, 2}},
      {{97, 1}, 96, {384, 4}},
      {{0, 10}, 96, {}},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(ThumbnailScaledSize(c.Picture, c.Request), c.Want) << c.Picture.width();
  const QRect cell(0, 0, 96, 96);
  EXPECT_EQ(ThumbnailDrawRect({80, 60}, cell, false), QRect(8, 18, 80, 60));
  EXPECT_EQ(ThumbnailDrawRect({80, 60}, cell, true), QRect(0, 12, 96, 72));
  EXPECT_EQ(ThumbnailDrawRect({128, 96}, cell, false), QRect(0, 12, 96, 72));
  EXPECT_EQ(ThumbnailDrawRect({1, 500}, cell, false).width(), 2);  // never thinner than 2
}

TEST(ExplorerThumbnails, SourcesAndFailures) {
  // Our JPEG loader alone: Qt's reader, which the main window's tests
  // register, hands out the readable part of a cut file.
  ClearImageLoaders();
  EnsureJpegLoader();
  QTemporaryDir dir;
  const QString jpg = MakeJpeg(dir.filePath("a.jpg"), 300, 200, 1);
  QFile::copy(jpg, dir.filePath("cut.jpg"));
  QFile::resize(dir.filePath("cut.jpg"), QFileInfo(jpg).size() / 3);
  QFile junk(dir.filePath("junk.jpg"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray("\xFF\xD8\xFF\xE0 not a picture at all", 26) + QByteArray(5000, '\x7f'));
  junk.close();

  // A desktop with a thumbnailer service whose cache holds a thumbnail of size.
  auto fastGives = [](QSize size) {
    TThumbSources sources;
    sources.Running = [] { return true; };
    sources.Fast = [size](TBitmap32 &b, const QString &) { return b.SetSize(size.width(), size.height()); };
    return sources;
  };
  TThumbRequest q;
  q.Path = jpg;
  q.Width = q.Height = 96;
  // The desktop's thumbnail first; a large one is scaled, its picture size unknown.
  TThumbResult r = MakeThumbnail(q, fastGives({4000, 3000}));
  EXPECT_EQ(r.Source, tsFastExtract);
  EXPECT_EQ(r.Image.size(), QSize(128, 96));
  EXPECT_EQ(r.Recorded, QSize(1024, 1024));
  r = MakeThumbnail(q, fastGives({90, 60}));
  EXPECT_EQ(r.Image.size(), QSize(90, 60));
  EXPECT_EQ(r.Recorded, QSize(90, 60));
  // No desktop service: the loaders, scaled with the picture's size recorded.
  r = MakeThumbnail(q, TThumbSources{});
  EXPECT_EQ(r.Source, tsZEL);
  EXPECT_EQ(r.Image.size(), QSize(144, 96));
  EXPECT_EQ(r.Recorded, QSize(300, 200));
  // Broken and cut-off files give no picture, whatever the source says.
  for (const char *bad : {"cut.jpg", "junk.jpg", "missing.jpg"}) {
    q.Path = dir.filePath(bad);
    r = MakeThumbnail(q, {});
    EXPECT_TRUE(r.Image.isNull()) << bad;
    EXPECT_EQ(ReadItemMetaData(q.Path), nullptr) << bad;
  }
  EXPECT_NE(ReadItemMetaData(jpg), nullptr);

  // A stored thumbnail is taken when it is a sound JPEG of a thumbnail's size;
  // a header stating 32000 x 32000 over a few bytes, or a picture larger than
  // the list stores, is passed over for the file's own.
  const auto jpegOf = [](QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return out;
  };
  QByteArray bomb = jpegOf({16, 16});
  const qsizetype sof = bomb.indexOf("\xFF\xC0");
  ASSERT_GT(sof, 0);
  for (int at : {5, 7}) {
    bomb[sof + at] = char(32000 >> 8);
    bomb[sof + at + 1] = char(32000 & 0xFF);
  }
  q.Path = jpg;
  for (const auto &[stored, fromStore] : std::vector<std::pair<QByteArray, bool>>{
           {jpegOf({144, 96}), true}, {bomb, false}, {jpegOf({5000, 40}), false}}) {
    q.Stored = stored;
    q.StoredRecorded = QSize(300, 200);
    r = MakeThumbnail(q, {});
    EXPECT_EQ(r.FromStore, fromStore) << stored.size();
    EXPECT_EQ(r.Image.size(), QSize(144, 96)) << stored.size();
  }
}

TEST(ExplorerThumbnails, OrientationsMatchTheTurnedDecode) {
  if (!HaveExifTool()) GTEST_SKIP() << "exiftool missing";
  EnsureJpegLoader();
  QTemporaryDir dir;
  for (int o = 1; o <= 8; ++o) {
    const QString path = MakeJpeg(dir.filePath(QStringLiteral("o%1.jpg").arg(o)), 240, 120, o);
    ASSERT_TRUE(ExifTool({QStringLiteral("-Orientation#=%1").arg(o), path}));
    // The plain decode turned by the file's orientation, scaled as a thumbnail is.
    TBitmap32 plain;
    ASSERT_EQ(ZELLoadImageFromFile(&plain, nullptr, path, LM_FULLVIEW, 0), LOAD_SUCCESS);
    ApplyExifOrientation(plain, o);
    const QImage want =
        Bitmap32AsQImage(plain).scaled(ThumbnailScaledSize({plain.Width(), plain.Height()}, 96));
    TThumbRequest q;
    q.Path = path;
    const TThumbResult r = MakeThumbnail(q, {});
    ASSERT_EQ(r.Image.size(), want.size()) << o;
    EXPECT_EQ(r.Recorded, QSize(plain.Width(), plain.Height())) << o;
    // The four corners land where the turned picture has them.
    for (const QPoint p : {QPoint(2, 2), QPoint(want.width() - 3, 2), QPoint(2, want.height() - 3),
                           QPoint(want.width() - 3, want.height() - 3)}) {
      const QRgb a = r.Image.pixel(p), b = want.pixel(p);
      EXPECT_LE(std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)),
                60)
          << "orientation " << o << " at " << p.x() << "," << p.y();
    }
  }
}

TEST(ExplorerRequests, ThumbnailsInViewRunBeforeQueuedMetadataAndScrolledAwayOnesAreDropped) {
  TListRequestThread thread;
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> ran;
  thread.SetFastThumbnail([](TBitmap32 &, const QString &) { return false; });
  thread.OnRun = [&](const char *kind, quint64 id) {
    std::unique_lock g(m);
    ran.push_back(std::string(kind) + std::to_string(id));
    // The first read holds the thread until the test has queued the rest.
    if (ran.size() == 1) cv.wait(g, [&] { return open; });
  };
  thread.Start();
  std::vector<TMetaRequest> metas;
  for (quint64 id = 1; id <= 4; ++id) metas.push_back({id, 1, QStringLiteral("/nonexistent/%1.jpg").arg(id)});
  thread.AddMetaRequests(metas);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        std::lock_guard g(m);
        return !ran.empty();
      },
      kExpectedWithinMs));
  auto thumbs = [](std::initializer_list<quint64> ids) {
    std::vector<TThumbRequest> v;
    for (quint64 id : ids) {
      TThumbRequest q;
      q.Id = id;
      q.Generation = 1;
      q.Path = QStringLiteral("/nonexistent/t%1.jpg").arg(id);
      v.push_back(q);
    }
    return v;
  };
  thread.SetThumbRequests(thumbs({10, 11, 12}));
  // The view moved before they ran: the list takes back the ones not
  // started, and only the new screen's requests remain.
  EXPECT_EQ(thread.TakeThumbRequests(), (std::vector<quint64>{10, 11, 12}));
  EXPECT_TRUE(thread.TakeThumbRequests().empty());
  thread.SetThumbRequests(thumbs({20, 21}));
  thread.DropBefore(1);  // same generation: nothing dropped
  {
    std::lock_guard g(m);
    open = true;
  }
  cv.notify_all();
  ASSERT_TRUE(QTest::qWaitFor([&] { return thread.Idle(); }, kExpectedWithinMs));
  thread.Stop();
  EXPECT_EQ(ran, (std::vector<std::string>{"meta1", "thumb20", "thumb21", "meta2", "meta3", "meta4"}));
}

TEST(ExplorerRequests, ANewFolderDropsTheOldOnesQueue) {
  TListRequestThread thread;
  std::vector<quint64> ran;
  std::mutex m;
  thread.OnRun = [&](const char *, quint64 id) {
    std::lock_guard g(m);
    ran.push_back(id);
  };
  std::vector<TMetaRequest> metas;
  for (quint64 id = 1; id <= 50; ++id) metas.push_back({id, 1, QStringLiteral("/nonexistent/x")});
  thread.AddMetaRequests(metas);  // queued before the thread starts
  thread.AddMetaRequests({{99, 2, QStringLiteral("/nonexistent/y")}});
  thread.DropBefore(2);
  thread.Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return thread.Idle(); }, kExpectedWithinMs));
  thread.Stop();
  EXPECT_EQ(ran, std::vector<quint64>{99});
}

namespace {

// A request thread (the desktop's thumbnails off) beside a file whose decode
// does not end (a huge or hostile picture, in a decoder that cannot be
// stopped) and a plain JPEG of 64 x 48. The decodes held go at the end.
struct THeldRequests {
  THeldRequests() {
    // A held loader an earlier case registered in this process would take
    // the file first, its gate long open.
    ClearImageLoaders();
    RegisterImageLoader(std::make_unique<THeldLoader>(Gate));
    EnsureJpegLoader();
    QFile(Held).open(QIODevice::WriteOnly);
    Thread.SetFastThumbnail([](TBitmap32 &, const QString &) { return false; });
  }
  ~THeldRequests() {
    Thread.Stop();
    EXPECT_TRUE(Gate->ReleaseAll());
  }
  static TThumbRequest Request(quint64 id, quint64 generation, const QString &path) {
    TThumbRequest q;
    q.Id = id;
    q.Generation = generation;
    q.Path = path;
    return q;
  }
  TThumbResult Result(int i) { return Done[i][0].value<TThumbResult>(); }
  // The first two results: the held file's (1) without a picture while its
  // decode is still held, then the plain one's (2).
  void ExpectHeldGivenUpAndPlainMade() {
    EXPECT_EQ(Gate->Waiting(), 1);
    EXPECT_EQ(Result(0).Id, 1u);
    EXPECT_TRUE(Result(0).Image.isNull());
    EXPECT_EQ(Result(1).Id, 2u);
    EXPECT_EQ(Result(1).Image.size(), QSize(64, 48));
  }

  const std::shared_ptr<THeldGate> Gate = std::make_shared<THeldGate>();
  QTemporaryDir Dir;
  const QString Held = Dir.filePath("huge.held");
  const QString Plain = MakeJpeg(Dir.filePath("plain.jpg"), 64, 48);
  TListRequestThread Thread;
  // Received on this thread, as the list receives them.
  TReceivedSignals Done{&Thread, &TListRequestThread::ThumbnailDone};
};

}  // namespace

// A thumbnail whose decode does not end holds nothing: the list leaving its
// folder gives it up, and the next folder's thumbnail comes while it is
// still held; stopping the thread does not wait for one either. Given up, a
// decode ends alone later and its result goes nowhere.
TEST(ExplorerRequests, ADecodeThatDoesNotEndIsLeftToEndAlone) {
  THeldRequests f;
  f.Thread.Start();
  f.Thread.SetThumbRequests({f.Request(1, 1, f.Held)});
  ASSERT_TRUE(f.Gate->WaitForArrivals(1));
  // The list shows another folder.
  f.Thread.DropBefore(2);
  f.Thread.SetThumbRequests({f.Request(2, 2, f.Plain)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Done.count() == 2; }, kExpectedWithinMs))
      << "the new folder waits for the decode";
  f.ExpectHeldGivenUpAndPlainMade();
  // Another decode held when the list goes.
  f.Thread.SetThumbRequests({f.Request(3, 2, f.Held)});
  ASSERT_TRUE(f.Gate->WaitForArrivals(2));
  f.Thread.Stop();
  EXPECT_EQ(f.Gate->Waiting(), 2) << "stopping waited for the decode";
}

// A decode held without progress is given up by the watchdog, in the
// background, while the next requests run; while the list's decodes given up
// still run (two of them), its next decode does not start: the item is to be
// asked for again, not taken as failed.
TEST(ExplorerRequests, TheListsDecodesLeftBehindHoldBackItsNextOneWhichIsAskedForAgain) {
  THeldRequests f;
  const TScopedIdleLimit idle(std::chrono::milliseconds(300));
  f.Thread.SetPatience(std::chrono::milliseconds(100));
  f.Thread.Start();
  f.Thread.SetThumbRequests({f.Request(1, 1, f.Held), f.Request(2, 1, f.Held), f.Request(3, 1, f.Plain)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Done.count() == 3; }, 30000));
  EXPECT_EQ(f.Result(0).Id, 3u);
  EXPECT_EQ(f.Result(0).Image.size(), QSize(64, 48));
  for (const int i : {1, 2}) {
    EXPECT_TRUE(f.Result(i).GivenUp);
    EXPECT_TRUE(f.Result(i).Image.isNull());
  }
  EXPECT_EQ(f.Gate->Waiting(), 2);
  EXPECT_EQ(ThumbnailCallOwner()->LeftBehind(), 2);
  f.Thread.SetThumbRequests({f.Request(4, 1, f.Plain)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Done.count() == 4; }, 30000));
  EXPECT_EQ(f.Result(3).Id, 4u);
  EXPECT_TRUE(f.Result(3).Image.isNull());
  EXPECT_TRUE(f.Result(3).AskAgain);
  EXPECT_FALSE(f.Result(3).GivenUp);
}

// A request thread beside files whose decodes take long (".paced"
// files, TPacedLoader) and a plain JPEG of 64 x 48.
struct TPacedRequests {
  TPacedRequests() {
    ClearImageLoaders();
    RegisterImageLoader(std::make_unique<TPacedLoader>());
    EnsureJpegLoader();
    Thread.SetFastThumbnail([](TBitmap32 &, const QString &) { return false; });
    Thread.SetPatience(std::chrono::milliseconds(100));
    Log.Files().Clear();
    Log.SetThread_Translation_Requests(false);
    Log.Start();
  }
  ~TPacedRequests() {
    Thread.Stop();
    EXPECT_TRUE(QTest::qWaitFor([] { return AbandonableCallsRunning() == 0; }, 60000));
  }
  QString Paced(const QString &name, const QByteArray &script) {
    const QString path = Dir.filePath(name);
    EXPECT_TRUE(TPacedLoader::Write(path, script));
    return path;
  }
  static TThumbRequest Request(quint64 id, const QString &path) {
    return THeldRequests::Request(id, 1, path);
  }
  TThumbResult Result(int i) { return Done[i][0].value<TThumbResult>(); }
  std::vector<quint64> Ids() {
    std::vector<quint64> ids;
    for (int i = 0; i < Done.count(); ++i) ids.push_back(Result(i).Id);
    return ids;
  }
  int LogLinesWith(const QString &text) {
    int n = 0;
    for (const TLogRecordPtr &r : Log.LogEvents()) n += r->Unlocalised.contains(text) ? 1 : 0;
    return n;
  }

  // The watchdog gives up a decode a second after its last progress, which
  // the paced decodes report every few milliseconds.
  const TScopedIdleLimit Idle{std::chrono::seconds(1)};
  TCustomLog Log;
  QTemporaryDir Dir;
  const QString Plain = MakeJpeg(Dir.filePath("plain.jpg"), 64, 48);
  TListRequestThread Thread;
  TReceivedSignals Done{&Thread, &TListRequestThread::ThumbnailDone};
};

// A decode that progresses is never cut off, however long it takes (here
// three times the watchdog's idle limit): past the thread's patience it goes
// on in the background, a bounded number at a time, the next requests run,
// and its thumbnail comes when it is done.
TEST(ExplorerRequests, ASlowDecodeGoesOnInTheBackgroundAndItsThumbnailComes) {
  TPacedRequests f;
  f.Thread.SetBackgroundDecodes(1);
  const QString slow = f.Paced("slow.paced", TPacedLoader::Progress(3000, 300, 200));
  const QString slower = f.Paced("slower.paced", TPacedLoader::Progress(6000, 300, 200));
  f.Thread.Start();
  f.Thread.SetThumbRequests({f.Request(1, slow), f.Request(2, slower), f.Request(3, f.Plain)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Done.count() == 3; }, 60000)) << f.Done.count();
  // The first slow one went to the background; the second waited for its
  // room there, then went too, and the plain one followed.
  EXPECT_EQ(f.Ids(), (std::vector<quint64>{1, 3, 2}));
  EXPECT_EQ(f.Result(0).Image.size(), QSize(144, 96));
  EXPECT_EQ(f.Result(0).Recorded, QSize(300, 200));
  EXPECT_EQ(f.Result(1).Image.size(), QSize(64, 48));
  EXPECT_EQ(f.Result(2).Image.size(), QSize(144, 96));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(f.Result(i).GivenUp);
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.Thread.Idle(); }, kExpectedWithinMs));
  EXPECT_EQ(f.LogLinesWith("given up"), 0);
}

// With the background full, a decode that only waits for another decode's
// lock (a raw develop, here or in another program) is set aside and asked
// for again later, so the next items, which need no lock, are not held for
// as long as the develop runs.
TEST(ExplorerRequests, ADecodeWaitingForALockWithTheBackgroundFullIsAskedForAgainLater) {
  TPacedRequests f;
  f.Thread.SetBackgroundDecodes(1);
  const QString develop = f.Paced("develop.paced", TPacedLoader::Progress(60000));
  const QString waits = f.Paced("waits.paced", "wait 60000");
  f.Thread.Start();
  f.Thread.SetThumbRequests({f.Request(1, develop), f.Request(2, waits), f.Request(3, f.Plain)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Done.count() == 2; }, 60000)) << f.Done.count();
  EXPECT_EQ(f.Thread.BackgroundDecodes(), 1) << "the develop ended first";
  EXPECT_EQ(f.Ids(), (std::vector<quint64>{2, 3}));
  EXPECT_TRUE(f.Result(0).AskAgain);
  EXPECT_TRUE(f.Result(0).Later);
  EXPECT_FALSE(f.Result(0).GivenUp);
  EXPECT_TRUE(f.Result(0).Image.isNull());
  EXPECT_EQ(f.Result(1).Image.size(), QSize(64, 48));
  // With room in the background, a wait is waited for as any slow decode.
  f.Thread.DropBefore(2);
  const QString shortWait = f.Paced("short-wait.paced", "wait 1500");
  f.Thread.SetThumbRequests({THeldRequests::Request(4, 2, shortWait)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Done.count() == 3; }, 60000)) << f.Done.count();
  EXPECT_FALSE(f.Result(2).AskAgain);
  EXPECT_EQ(f.Result(2).Image.size(), QSize(64, 48));
  EXPECT_EQ(f.LogLinesWith("given up"), 0);
}

// A decode that makes no progress is given up once the idle limit passes,
// in the background or in the foreground: its result says so (not a broken
// file), the log names it, and the next requests are not held.
TEST(ExplorerRequests, ADecodeThatMakesNoProgressIsGivenUpAndLogged) {
  TPacedRequests f;
  const QString early = f.Paced("early.paced", "stall");
  const QString late = f.Paced("late.paced", "stall");
  f.Thread.Start();
  // Past the patience of 100 ms it goes on in the background, and the plain
  // picture comes first.
  f.Thread.SetThumbRequests({f.Request(1, early), f.Request(2, f.Plain)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Done.count() == 2; }, 60000));
  // Waited for in the foreground (a patience longer than the idle limit).
  f.Thread.SetPatience(std::chrono::minutes(1));
  f.Thread.SetThumbRequests({f.Request(3, late), f.Request(4, f.Plain)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Done.count() == 4; }, 60000));
  EXPECT_EQ(f.Ids(), (std::vector<quint64>{2, 1, 3, 4}));
  for (const int i : {1, 2}) {
    EXPECT_TRUE(f.Result(i).Image.isNull());
    EXPECT_TRUE(f.Result(i).GivenUp);
  }
  for (const int i : {0, 3}) {
    EXPECT_FALSE(f.Result(i).GivenUp);
    EXPECT_EQ(f.Result(i).Image.size(), QSize(64, 48));
  }
  for (const QString &file : {early, late})
    EXPECT_EQ(f.LogLinesWith(QStringLiteral("The thumbnail of %1 was given up").arg(file)), 1);
  EXPECT_TRUE(QTest::qWaitFor([] { return AbandonableCallsRunning() == 0; }, 30000))
      << "the decodes given up were not told to stop";
}

// A folder left while decodes of it run in the background gives them up
// (they say nothing more) and frees their room for the next folder's.
TEST(ExplorerRequests, AFolderLeftGivesUpItsDecodesInTheBackground) {
  TPacedRequests f;
  const QString slow = f.Paced("slow.paced", TPacedLoader::Progress(60000));
  f.Thread.Start();
  f.Thread.SetThumbRequests({f.Request(1, slow)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Thread.BackgroundDecodes() == 1; }, 30000));
  f.Thread.DropBefore(2);
  EXPECT_EQ(f.Thread.BackgroundDecodes(), 0);
  f.Thread.SetThumbRequests({THeldRequests::Request(2, 2, f.Plain)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Done.count() == 1; }, 30000));
  EXPECT_EQ(f.Result(0).Id, 2u);
  EXPECT_TRUE(QTest::qWaitFor([] { return AbandonableCallsRunning() == 0; }, 30000))
      << "the decode of the folder left was not told to stop";
  EXPECT_EQ(f.Done.count(), 1);
  EXPECT_TRUE(f.Thread.Idle());
}

// A metadata read runs beside the thumbnails, never before them: one that
// takes long (three times the watchdog's idle limit, progressing) holds no
// thumbnail and its metadata comes; one that makes no progress is given up,
// logged and said to be; one of a folder left stops.
TEST(ExplorerRequests, AMetadataReadHoldsNoThumbnailAndIsWatched) {
  TPacedRequests f;
  TReceivedSignals metas{&f.Thread, &TListRequestThread::MetaDataDone};
  const QString slow = f.Paced("slow-meta.paced", "progress 0\nmeta progress 3000");
  const QString stalls = f.Paced("stalled-meta.paced", "progress 0\nmeta stall");
  const QString endless = f.Paced("endless-meta.paced", "progress 0\nmeta progress 60000");
  f.Thread.Start();
  f.Thread.AddMetaRequests({{1, 1, slow}, {2, 1, stalls}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Thread.RunningMetaReads() == 1; }, kExpectedWithinMs));
  f.Thread.SetThumbRequests({f.Request(3, f.Plain)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Done.count() == 1; }, kExpectedWithinMs));
  EXPECT_EQ(metas.count(), 0) << "the thumbnail waited for the metadata read";
  EXPECT_EQ(f.Result(0).Image.size(), QSize(64, 48));
  ASSERT_TRUE(QTest::qWaitFor([&] { return metas.count() == 2; }, 60000));
  const TMetaResult read = metas[0][0].value<TMetaResult>(), stalled = metas[1][0].value<TMetaResult>();
  EXPECT_EQ(read.Id, 1u);
  EXPECT_FALSE(read.GivenUp);
  ASSERT_TRUE(read.MetaData);
  EXPECT_EQ(read.MetaData->ImageData().FWidth, 64);
  EXPECT_EQ(stalled.Id, 2u);
  EXPECT_TRUE(stalled.GivenUp);
  EXPECT_FALSE(stalled.MetaData);
  EXPECT_EQ(f.LogLinesWith(QStringLiteral("The metadata of %1 was given up").arg(stalls)), 1);

  f.Thread.AddMetaRequests({{4, 1, endless}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Thread.RunningMetaReads() == 1; }, kExpectedWithinMs));
  f.Thread.DropBefore(2);
  EXPECT_EQ(f.Thread.RunningMetaReads(), 0);
  EXPECT_TRUE(QTest::qWaitFor([] { return AbandonableCallsRunning() == 0; }, kExpectedWithinMs))
      << "the read of the folder left was not told to stop";
  EXPECT_TRUE(f.Thread.Idle());
  EXPECT_EQ(metas.count(), 2);
}

namespace {

// A list view over a folder, shown at a known size.
struct TViewFixture {
  TViewFixture(int width = 640, int height = 480) {
    EnsureJpegLoader();
    view.resize(width, height);
    view.SetCellSize(96);
    view.show();
  }
  bool Browse(const QString &folder) {
    QSignalSpy done(&view, &TZELExplorerListview::EnumFinished);
    view.BrowseTo(folder);
    return done.wait(20000) || done.count() > 0;
  }
  bool AllVisibleHaveThumbs(int timeoutMs = 20000) {
    return QTest::qWaitFor(
        [&] {
          const auto [first, last] = view.VisibleRows();
          if (first < 0) return false;
          for (int r = first; r <= last; ++r) {
            const TMyExplorerItem *i = view.Model()->Item(r);
            if (!i->IsFolder && i->Thumb.isNull() && i->ThumbFailedMTime != i->MTimeMs) return false;
          }
          return true;
        },
        timeoutMs);
  }
  TZELExplorerListview view;
};

}  // namespace

TEST(ExplorerView, ListsAFolderAndFillsTheVisibleRowsFirst) {
  QTemporaryDir dir;
  for (int i = 0; i < 300; ++i)
    MakeJpeg(dir.filePath(QStringLiteral("p%1.jpg").arg(i, 4, 10, QLatin1Char('0'))), 64, 48, i);
  QDir(dir.path()).mkdir(QStringLiteral("sub"));
  QFile(dir.filePath("notes.txt")).open(QIODevice::WriteOnly);  // not a picture: left out
  TViewFixture f;
  f.view.MetaDataManager().Enabled = false;
  ASSERT_TRUE(f.Browse(dir.path()));
  EXPECT_EQ(f.view.Model()->rowCount(), 301);
  EXPECT_EQ(f.view.FolderCount(), 1);
  EXPECT_EQ(f.view.PathAt(0), dir.filePath("sub"));  // folders first
  const auto [first, last] = f.view.VisibleRows();
  ASSERT_EQ(first, 0);
  ASSERT_GT(last, 4);
  ASSERT_LT(last, 100);
  // The rows computed as visible are the ones the view shows.
  EXPECT_TRUE(f.view.viewport()->rect().intersects(f.view.visualRect(f.view.Model()->index(last))));
  EXPECT_FALSE(f.view.viewport()->rect().intersects(f.view.visualRect(f.view.Model()->index(last + 20))));
  ASSERT_TRUE(f.AllVisibleHaveThumbs());
  // Far below the view nothing was made.
  QTest::qWait(200);
  EXPECT_TRUE(f.view.Model()->Item(300)->Thumb.isNull());
  EXPECT_FALSE(f.view.Model()->Item(300)->ThumbExtracting);
  // Scrolled to the end, the last screen fills.
  f.view.scrollToBottom();
  ASSERT_TRUE(f.AllVisibleHaveThumbs());
  EXPECT_FALSE(f.view.Model()->Item(300)->Thumb.isNull());
}

TEST(ExplorerView, BrokenFilesShowThePlaceholderAndCountAsDone) {
  QTemporaryDir dir;
  for (int i = 0; i < 8; ++i) MakeJpeg(dir.filePath(QStringLiteral("ok%1.jpg").arg(i)), 120, 80, i);
  QFile::copy(dir.filePath("ok0.jpg"), dir.filePath("cut.jpg"));
  QFile::resize(dir.filePath("cut.jpg"), 600);
  for (const auto &[name, bytes] : std::vector<std::pair<const char *, QByteArray>>{
           {"empty.jpg", QByteArray()},
           {"junk.jpg", QByteArray(3000, '\xff')},
           {"huge.jpg", QByteArray::fromHex("FFD8FFC0001108FFFFFFFF03012200021101031101FFD9")}}) {
    QFile out(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  TViewFixture f;
  QSignalSpy progress(&f.view, &TZELExplorerListview::MetaProgress);
  ASSERT_TRUE(f.Browse(dir.path()));
  const int files = f.view.FileCount();
  ASSERT_EQ(files, 12);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view.MetaLoaded() == files; }, kExpectedWithinMs));
  ASSERT_TRUE(f.AllVisibleHaveThumbs());
  int failed = 0, placeholders = 0;
  for (int r = 0; r < f.view.Model()->rowCount(); ++r) {
    const TMyExplorerItem *i = f.view.Model()->Item(r);
    EXPECT_EQ(i->MetaDataState, msLoaded) << i->Name.toStdString();
    failed += !i->MetaData;
    placeholders += i->Thumb.isNull() && i->ThumbFailedMTime == i->MTimeMs;
  }
  EXPECT_EQ(failed, 3);  // a bare header with an end marker has a readable size
  EXPECT_EQ(placeholders, 4);
  // A failed thumbnail is not asked for again while the file stays the same.
  QSignalSpy arrived(&f.view, &TZELExplorerListview::ThumbnailArrived);
  f.view.UpdateThumbRequests();
  f.view.viewport()->repaint();
  QTest::qWait(300);
  EXPECT_EQ(arrived.count(), 0);
  EXPECT_EQ(progress.last().at(0).toInt(), files);
}

// A file whose decode never ends (an MNG whose loop never runs out, named as
// a PNG) between two ordinary JPEGs: both of theirs appear, and it shows the
// placeholder.
TEST(ExplorerView, AnEndlessFileBetweenTwoPicturesHoldsNoThumbnail) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  QTemporaryDir dir;
  MakeJpeg(dir.filePath("a.jpg"), 120, 80, 1);
  QFile endless(dir.filePath("b.png"));
  ASSERT_TRUE(endless.open(QIODevice::WriteOnly));
  endless.write(endless::Mng());
  endless.close();
  MakeJpeg(dir.filePath("c.jpg"), 120, 80, 2);
  TViewFixture f;
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(f.Browse(dir.path()));
  ASSERT_EQ(f.view.FileCount(), 3);
  const auto item = [&](const char *name) {
    for (int r = 0; r < f.view.Model()->rowCount(); ++r)
      if (f.view.Model()->Item(r)->Name == QLatin1String(name)) return f.view.Model()->Item(r);
    return static_cast<TMyExplorerItem *>(nullptr);
  };
  ASSERT_TRUE(item("a.jpg") && item("b.png") && item("c.jpg"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !item("a.jpg")->Thumb.isNull() && !item("c.jpg")->Thumb.isNull(); }, 60000))
      << "an ordinary thumbnail waits behind the endless file";
  std::printf("[ MEASURE  ] two ordinary thumbnails beside an endless file: %lld ms\n",
              static_cast<long long>(clock.elapsed()));
  ASSERT_TRUE(f.AllVisibleHaveThumbs(60000));
  const TMyExplorerItem *stuck = item("b.png");
  EXPECT_TRUE(stuck->Thumb.isNull());
  EXPECT_EQ(stuck->ThumbFailedMTime, stuck->MTimeMs);
}

TEST(ExplorerView, FollowsAFolderThatChangesUnderIt) {
  QTemporaryDir dir;
  for (int i = 0; i < 5; ++i) MakeJpeg(dir.filePath(QStringLiteral("f%1.jpg").arg(i)), 80, 60, i);
  TViewFixture f;
  ASSERT_TRUE(f.Browse(dir.path()));
  ASSERT_TRUE(f.AllVisibleHaveThumbs());
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view.MetaLoaded() == 5; }, kExpectedWithinMs));
  const int row2 = f.view.Model()->RowOfPath(dir.filePath("f2.jpg"));
  const quint64 keptId = f.view.Model()->Item(row2)->Id;
  // One file goes, one comes, one is rewritten with another size.
  ASSERT_TRUE(QFile::remove(dir.filePath("f0.jpg")));
  MakeJpeg(dir.filePath("new.jpg"), 80, 60, 9);
  MakeJpeg(dir.filePath("f1.jpg"), 200, 100, 3);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const int r1 = f.view.Model()->RowOfPath(dir.filePath("f1.jpg"));
        const TMyExplorerItem *i1 = f.view.Model()->Item(r1);
        return f.view.Model()->RowOfPath(dir.filePath("f0.jpg")) < 0 &&
               f.view.Model()->RowOfPath(dir.filePath("new.jpg")) >= 0 && i1 && i1->MetaData &&
               i1->MetaData->ImageData().FWidth == 200 && f.view.MetaLoaded() == 5;
      },
      kExpectedWithinMs));
  EXPECT_EQ(f.view.Model()->rowCount(), 5);
  // An unchanged item stays the same item, thumbnail and all.
  const int again = f.view.Model()->RowOfPath(dir.filePath("f2.jpg"));
  EXPECT_EQ(f.view.Model()->Item(again)->Id, keptId);
  ASSERT_TRUE(f.AllVisibleHaveThumbs());
  const TMyExplorerItem *changed = f.view.Model()->Item(f.view.Model()->RowOfPath(dir.filePath("f1.jpg")));
  EXPECT_GT(changed->Thumb.width(), changed->Thumb.height());
  EXPECT_EQ(changed->Recorded, QSize(200, 100));
}

TEST(ExplorerView, TenPicturesGiveProgressOneToTenAndRatingOrderAtTheEnd) {
  if (!HaveExifTool()) GTEST_SKIP() << "exiftool missing";
  QTemporaryDir dir;
  QStringList names;
  for (int i = 0; i < 10; ++i) {
    const QString p = MakeJpeg(dir.filePath(QStringLiteral("r%1.jpg").arg(i)), 64, 48, i);
    names << p;
  }
  ASSERT_TRUE(ExifTool({QStringLiteral("-XMP:Rating=5"), names[3]}));
  ASSERT_TRUE(ExifTool({QStringLiteral("-XMP:Rating=3"), names[7]}));
  TViewFixture f;
  f.view.Sort().SetSortType(stRating);
  f.view.Sort().SetSortDirection(esdDescending);
  QSignalSpy progress(&f.view, &TZELExplorerListview::MetaProgress);
  ASSERT_TRUE(f.Browse(dir.path()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view.MetaLoaded() == 10; }, kExpectedWithinMs));
  QList<int> values;
  for (const QList<QVariant> &p : progress)
    if (p.at(1).toInt() == 10 && p.at(0).toInt() > 0) values << p.at(0).toInt();
  EXPECT_EQ(values, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(f.view.PathAt(0), names[3]);
  EXPECT_EQ(f.view.PathAt(1), names[7]);
}

TEST(ExplorerView, MetadataComesFromTheCacheOnTheSecondVisit) {
  TScopedXdgHome home;
  QTemporaryDir dir, repo;
  for (int i = 0; i < 6; ++i) MakeJpeg(dir.filePath(QStringLiteral("c%1.jpg").arg(i)), 64, 48, i);
  MakeJpeg(dir.filePath("cut.jpg"), 64, 48, 9);
  QFile::resize(dir.filePath("cut.jpg"), 300);
  auto visit = [&](TViewFixture &f, int *requests) {
    f.view.MetaDataManager().AutoLoad = f.view.MetaDataManager().AutoSave = true;
    f.view.MetaDataManager().StorageRepositoryFolder = repo.path();
    f.view.Requests().OnRun = [requests](const char *kind, quint64) {
      if (std::string(kind) == "meta") ++*requests;
    };
    ASSERT_TRUE(f.Browse(dir.path()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view.MetaLoaded() == 7 && f.view.Requests().Idle(); },
                                kExpectedWithinMs));
  };
  int first = 0, second = 0;
  {
    TViewFixture f;
    visit(f, &first);
  }
  const QString cache = MetaCacheFileForReading(repo.path(), dir.path());
  ASSERT_FALSE(cache.isEmpty());
  const TLoadedMetaCache loaded = LoadMetaCacheOfFolder(repo.path(), dir.path());
  EXPECT_EQ(loaded.Table.size(), 6);  // the cut-off file stays out
  EXPECT_FALSE(loaded.Table.contains(dir.filePath("cut.jpg")));
  // The file as written: replaced atomically, a new write is a new file.
  const auto stamp = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(cache).constData(), &st), 0);
    return std::tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  const auto written = stamp();
  {
    TViewFixture f;
    visit(f, &second);
  }
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, 1);  // only the cut-off file is read again
  // Every entry a hit (the cut-off file has none): the file is left as it is.
  EXPECT_EQ(stamp(), written);
  // A picture changed since: its entry is new, and the file is written.
  MakeJpeg(dir.filePath(QStringLiteral("c2.jpg")), 80, 60, 2);
  int third = 0;
  {
    TViewFixture f;
    visit(f, &third);
  }
  EXPECT_EQ(third, 2);
  EXPECT_NE(stamp(), written);
  EXPECT_EQ(LoadMetaCacheOfFolder(repo.path(), dir.path()).Table.size(), 6);
}

// A rating kept in the file's extended attribute changes neither its size
// nor its modification time, only its change time: a cache entry from
// before it is not used, and a list that shows the folder follows it.
TEST(ExplorerView, ARatingOfAnotherProgramIsSeenThroughTheCache) {
  TScopedXdgHome home;
  ASSERT_FALSE(
      RegisterLoaderOrder(LumivueLoaderOrder(QString::fromLatin1(kLumivueDefaultLoaders))).isEmpty());
  QTemporaryDir dir, repo;
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(qRgb(30, 160, 90));
  const QString png = dir.filePath(QStringLiteral("a.png"));
  ASSERT_TRUE(picture.save(png, "PNG"));
  MakeJpeg(dir.filePath(QStringLiteral("b.jpg")), 40, 30);
  auto zeltoolRate = [&](int stars) {
    QProcess p;
    p.start(QStringLiteral(ZEL_ZELTOOL), {QStringLiteral("rate"), png, QString::number(stars)});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  };
  auto rating = [](TViewFixture &f, const QString &path) {
    const TMyExplorerItem *item = f.view.Model()->Item(f.view.Model()->RowOfPath(path));
    return item && item->MetaDataState == msLoaded && item->MetaData ? item->MetaData->Rating() : -1;
  };
  auto open = [&](TViewFixture &f) {
    f.view.MetaDataManager().AutoLoad = f.view.MetaDataManager().AutoSave = true;
    f.view.MetaDataManager().StorageRepositoryFolder = repo.path();
    ASSERT_TRUE(f.Browse(dir.path()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view.MetaLoaded() == 2 && f.view.Requests().Idle(); },
                                kExpectedWithinMs));
  };
  ASSERT_TRUE(zeltoolRate(1));
  {
    TViewFixture f;
    open(f);
    EXPECT_EQ(rating(f, png), 1);
  }
  ASSERT_TRUE(LoadMetaCacheOfFolder(repo.path(), dir.path()).Table.contains(png));
  const QFileInfo before(png);
  ASSERT_TRUE(zeltoolRate(5));
  const QFileInfo after(png);
  ASSERT_EQ(after.lastModified(), before.lastModified());
  ASSERT_EQ(after.size(), before.size());
  TViewFixture f;
  int requests = 0;
  f.view.Requests().OnRun = [&requests](const char *kind, quint64) {
    requests += std::string(kind) == "meta";
  };
  open(f);
  EXPECT_EQ(rating(f, png), 5);
  EXPECT_EQ(requests, 1);  // the unchanged picture still comes from the cache
  // While the folder is shown.
  ASSERT_TRUE(zeltoolRate(2));
  EXPECT_TRUE(QTest::qWaitFor([&] { return rating(f, png) == 2; }, kExpectedWithinMs)) << rating(f, png);
}

// Another program keeps one photo locked (flock -x X.jpg sleep ...) beside
// a free one, as the program runs with its file lock on. The free photo's
// thumbnail and metadata come while the lock is kept, however long the held
// photo's wait may be; once the wait another program is given has passed,
// the held photo is read without the lock, its thumbnail and rating shown,
// and the log says once which program held it.
TEST(ExplorerView, APhotoAnotherProgramKeepsLockedHoldsNoOtherBackAndIsShownAfterItsWait) {
  TScopedXdgHome home;
  ASSERT_FALSE(
      RegisterLoaderOrder(LumivueLoaderOrder(QString::fromLatin1(kLumivueDefaultLoaders))).isEmpty());
  QTemporaryDir dir;
  const QString x = MakeJpeg(dir.filePath(QStringLiteral("X.jpg")), 120, 80, 1),
                y = MakeJpeg(dir.filePath(QStringLiteral("Y.jpg")), 120, 80, 2);
  QFile sidecar(dir.filePath(QStringLiteral("X.xmp")));
  ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
  sidecar.write(
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"><xmp:Rating>5</xmp:Rating>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>");
  sidecar.close();
  TOtherProgramsLock other(x);
  if (!other.Holds()) GTEST_SKIP() << "flock (util-linux) did not take the lock";
  FileAccessMutexEnabled = true;
  SetFileAccessOtherProgramWait(std::chrono::minutes(10));
  const auto restore = qScopeGuard([] {
    FileAccessMutexEnabled = false;
    SetFileAccessOtherProgramWait(kDefaultFileAccessOtherProgramWait);
  });
  TCustomLog log;
  log.Files().Clear();
  log.SetThread_Translation_Requests(false);
  log.Start();
  TViewFixture f;
  ASSERT_TRUE(f.Browse(dir.path()));
  ASSERT_EQ(f.view.FileCount(), 2);
  const auto item = [&](const QString &path) { return f.view.Model()->Item(f.view.Model()->RowOfPath(path)); };
  const auto shown = [&](const QString &path) {
    const TMyExplorerItem *i = item(path);
    return i && !i->Thumb.isNull() && i->MetaDataState == msLoaded && i->MetaData;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(y); }, kExpectedWithinMs))
      << "the free photo waits behind the held one";
  EXPECT_FALSE(shown(x));
  EXPECT_NE(item(x)->MetaDataState, msLoaded);
  // The wait another program is given passes.
  SetFileAccessOtherProgramWait(std::chrono::milliseconds(0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(x); }, kExpectedWithinMs));
  EXPECT_EQ(item(x)->MetaData->Rating(), 5);
  EXPECT_EQ(item(x)->Thumb.size(), item(y)->Thumb.size());
  const QString said = IsolatedText(x) + QStringLiteral(" is locked by another program (%1, process %2)")
                                            .arg(IsolatedText(QStringLiteral("flock")))
                                            .arg(other.Pid());
  int lines = 0;
  for (const TLogRecordPtr &r : log.LogEvents()) lines += r->Unlocalised.startsWith(said) ? 1 : 0;
  EXPECT_EQ(lines, 1);
  other.Let();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view.Requests().Idle() && AbandonableCallsRunning() == 0; },
                              kExpectedWithinMs));
}

// A picture's sidecar is part of its metadata: another program's change to
// it (exiftool rewriting the rating, the sidecar removed or added) leaves the
// picture's own times and size alone, yet a cache entry from before it is
// not used, after a restart as after a refresh of the folder shown.
TEST(ExplorerView, ASidecarChangedByAnotherProgramIsSeenThroughTheCache) {
  if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
    GTEST_SKIP() << "exiftool missing";
  TScopedXdgHome home;
  ASSERT_FALSE(
      RegisterLoaderOrder(LumivueLoaderOrder(QString::fromLatin1(kLumivueDefaultLoaders))).isEmpty());
  auto exiftool = [](const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral("exiftool"), QStringList{QStringLiteral("-q")} + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  };
  auto rating = [](TViewFixture &f, const QString &path) {
    const TMyExplorerItem *item = f.view.Model()->Item(f.view.Model()->RowOfPath(path));
    return item && item->MetaDataState == msLoaded && item->MetaData ? item->MetaData->Rating() : -1;
  };
  enum TChange { Rewritten, Removed, Added };
  struct TCase {
    const char *Name;
    const char *Picture;
    TChange Change;
    int Before, After;
  } cases[] = {
      {"PNG, exiftool rewrites the sidecar's rating", "s.png", Rewritten, 2, 5},
      {"CR2, exiftool rewrites the sidecar's rating", "c.cr2", Rewritten, 2, 5},
      {"JPEG without XMP, exiftool rewrites the sidecar's rating", "j.jpg", Rewritten, 2, 5},
      {"PNG, the sidecar removed", "s.png", Removed, 2, 0},
      {"PNG, a sidecar added", "s.png", Added, 0, 4},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir, repo;
    const QString picture = dir.filePath(QLatin1String(c.Picture));
    if (picture.endsWith(QLatin1String(".cr2"))) {
      ZEL_REQUIRE_TESTDATA();
      ASSERT_TRUE(QFile::copy(TestDataFile("CanonRaw.cr2"), picture));
    } else if (picture.endsWith(QLatin1String(".png"))) {
      QImage image(40, 30, QImage::Format_RGB32);
      image.fill(qRgb(30, 160, 90));
      ASSERT_TRUE(image.save(picture, "PNG"));
    } else {
      MakeJpeg(picture, 40, 30);
    }
    const QString sidecar = QFileInfo(picture).path() + u'/' + QFileInfo(picture).completeBaseName() + ".xmp";
    if (c.Change != Added) {
      ASSERT_TRUE(
          exiftool({QStringLiteral("-XMP-xmp:Rating=%1").arg(c.Before), QStringLiteral("-o"), sidecar}));
    }
    auto open = [&](TViewFixture &f) {
      f.view.MetaDataManager().AutoLoad = f.view.MetaDataManager().AutoSave = true;
      f.view.MetaDataManager().StorageRepositoryFolder = repo.path();
      ASSERT_TRUE(f.Browse(dir.path()));
      ASSERT_TRUE(QTest::qWaitFor([&] { return f.view.MetaLoaded() == 1 && f.view.Requests().Idle(); },
                                  kExpectedWithinMs));
    };
    auto change = [&](int stars) {
      switch (c.Change) {
        case Rewritten:
          return exiftool({QStringLiteral("-overwrite_original"),
                           QStringLiteral("-XMP-xmp:Rating=%1").arg(stars), sidecar});
        case Removed:
          return stars == c.After ? QFile::remove(sidecar)
                                  : exiftool({QStringLiteral("-XMP-xmp:Rating=%1").arg(stars),
                                              QStringLiteral("-o"), sidecar});
        case Added:
          QFile::remove(sidecar);
          return stars == c.Before ||
                 exiftool({QStringLiteral("-XMP-xmp:Rating=%1").arg(stars), QStringLiteral("-o"), sidecar});
      }
      return false;
    };
    {
      TViewFixture f;
      open(f);
      EXPECT_EQ(rating(f, picture), c.Before);
    }
    ASSERT_TRUE(LoadMetaCacheOfFolder(repo.path(), dir.path()).Table.contains(picture));
    const QFileInfo before(picture);
    ASSERT_TRUE(change(c.After));
    const QFileInfo after(picture);
    ASSERT_EQ(after.lastModified(), before.lastModified());
    ASSERT_EQ(after.metadataChangeTime(), before.metadataChangeTime());
    // A restart.
    TViewFixture f;
    open(f);
    EXPECT_EQ(rating(f, picture), c.After);
    // A refresh of the folder shown, after the sidecar changed back.
    ASSERT_TRUE(change(c.Before));
    f.view.Rebuild(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rating(f, picture) == c.Before; }, kExpectedWithinMs))
        << rating(f, picture);
  }
}

TEST(ExplorerView, ManualMovesKeepTheirDistanceWithinTheList) {
  QTemporaryDir dir;
  for (int i = 0; i < 8; ++i) MakeJpeg(dir.filePath(QStringLiteral("m%1.jpg").arg(i)), 16, 16, i);
  TViewFixture f;
  f.view.MetaDataManager().Enabled = false;
  ASSERT_TRUE(f.Browse(dir.path()));
  auto names = [&] {
    QStringList out;
    for (int r = 0; r < f.view.Model()->rowCount(); ++r) out << f.view.Model()->Item(r)->Name.left(2);
    return out;
  };
  auto ids = [&](std::initializer_list<int> rows) {
    QList<quint64> out;
    for (int r : rows) out << f.view.Model()->Item(r)->Id;
    return out;
  };
  QSignalSpy manual(&f.view, &TZELExplorerListview::ManualOrderChanged);
  // Rows 5 and 6 onto the place before row 2: both move by -3.
  f.view.MoveItems(ids({5, 6}), 2);
  EXPECT_EQ(names(), (QStringList{"m0", "m1", "m5", "m6", "m2", "m3", "m4", "m7"}));
  EXPECT_EQ(f.view.Sort().SortType(), stCustom);
  EXPECT_EQ(manual.count(), 1);
  // Past the end: each move stops at the last place, the order of the two kept.
  f.view.MoveItems(ids({0, 1}), 20);
  EXPECT_EQ(names(), (QStringList{"m5", "m6", "m2", "m3", "m4", "m7", "m0", "m1"}));
  // Before the start likewise: the later item moved ends in front.
  f.view.MoveItems(ids({7, 5}), -9);
  EXPECT_EQ(names(), (QStringList{"m7", "m1", "m5", "m6", "m2", "m3", "m4", "m0"}));
  // The custom sort keeps the hand-made order.
  f.view.ResortAll();
  EXPECT_EQ(names(), (QStringList{"m7", "m1", "m5", "m6", "m2", "m3", "m4", "m0"}));
}

TEST(ExplorerView, TheThumbnailStoreServesTheSecondVisit) {
  TScopedXdgHome home;
  QTemporaryDir dir, repo;
  for (int i = 0; i < 12; ++i)
    MakeJpeg(dir.filePath(QStringLiteral("s%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), 300, 200, i);
  auto visit = [&](std::atomic<int> &madeCount) {
    TViewFixture f;
    // Counts the thumbnails made anew (not served by the store).
    QObject::connect(
        &f.view.Requests(), &TListRequestThread::ThumbnailDone, &f.view,
        [&madeCount](const TThumbResult &r) {
          if (!r.FromStore && !r.Image.isNull()) ++madeCount;
        },
        Qt::DirectConnection);
    f.view.SetStoreThumbnails(true);
    f.view.MetaDataManager().AutoLoad = f.view.MetaDataManager().AutoSave = true;
    f.view.MetaDataManager().StorageRepositoryFolder = repo.path();
    EXPECT_TRUE(f.Browse(dir.path()));
    EXPECT_TRUE(f.AllVisibleHaveThumbs());
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.view.MetaLoaded() == 12 && f.view.Requests().Idle(); },
                                kExpectedWithinMs));
    return std::make_pair(f.view.Model()->Item(0)->Thumb, f.view.Model()->Item(0)->Recorded);
  };
  std::atomic<int> firstMade{0}, secondMade{0};
  const auto [a, aSize] = visit(firstMade);
  EXPECT_EQ(a.size(), QSize(144, 96));
  EXPECT_EQ(aSize, QSize(300, 200));
  const QString album = MetaCacheFileForReading(repo.path(), dir.path()).replace(".meta", ".album");
  ASSERT_TRUE(QFileInfo::exists(album));
  const auto [b, bSize] = visit(secondMade);
  EXPECT_EQ(bSize, QSize(300, 200));
  EXPECT_EQ(firstMade.load(), 12);
  EXPECT_EQ(secondMade.load(), 0);  // every visible thumbnail came from the store
  EXPECT_EQ(b.size(), a.size());
  // A changed file is made anew.
  MakeJpeg(dir.filePath("s00.jpg"), 200, 300, 7);
  std::atomic<int> thirdMade{0};
  const auto [c, cSize] = visit(thirdMade);
  EXPECT_EQ(cSize, QSize(200, 300));
  EXPECT_EQ(thirdMade.load(), 1);
  EXPECT_EQ(c.size(), QSize(96, 144));
}

TEST(ExplorerThumbnails, HostileStoresFailCleanly) {
  TThumbStore store;
  store.insert(QStringLiteral("/a/b.jpg"), TStoredThumb{5, 6, QSize(7, 8), QByteArray("jpeg")});
  store.insert(QStringLiteral("/a/\n\"=].jpg"), TStoredThumb{1, 2, QSize(3, 4), QByteArray(100, 'x')});
  const QByteArray good = WriteThumbStore(store);
  QString problem;
  const TThumbStore back = ParseThumbStore(good, &problem);
  EXPECT_TRUE(problem.isEmpty());
  ASSERT_EQ(back.size(), 2);
  EXPECT_EQ(back.value(QStringLiteral("/a/b.jpg")).Recorded, QSize(7, 8));
  EXPECT_TRUE(StoredThumbIsValid(back.value(QStringLiteral("/a/b.jpg")), 6, 6));
  EXPECT_FALSE(StoredThumbIsValid(back.value(QStringLiteral("/a/b.jpg")), 8, 6));
  // Times at the ends of the range (a damaged store, a file dated before
  // 1970): not valid, and no overflow.
  const qint64 most = std::numeric_limits<qint64>::max(), least = std::numeric_limits<qint64>::min();
  for (const auto &[stored, file] :
       {std::pair{most, qint64(-5)}, std::pair{most, least}, std::pair{qint64(5), least}})
    EXPECT_FALSE(StoredThumbIsValid(TStoredThumb{stored, 6, QSize(7, 8), QByteArray("jpeg")}, file, 6))
        << stored << " " << file;
  // Every cut of the file, and huge counts and lengths, fail with a reason.
  for (qsizetype n = 0; n < good.size(); ++n) {
    ParseThumbStore(good.left(n), &problem);
    EXPECT_FALSE(problem.isEmpty()) << n;
  }
  QByteArray huge = good;
  huge[10] = huge[11] = huge[12] = huge[13] = char(0xff);
  EXPECT_TRUE(ParseThumbStore(huge, &problem).isEmpty());
  EXPECT_FALSE(problem.isEmpty());
  QByteArray longPath = good.left(14) + QByteArray("\xff\xff\xff\x7f", 4) + good.mid(18);
  ParseThumbStore(longPath, &problem);
  EXPECT_FALSE(problem.isEmpty());
}

// "x\xFF.jpg" and "x\xFE.jpg" beside "x\xEF\xBF\xBD.jpg", the replacement
// character's own name, which Qt makes of both: three entries, each its own
// file. The two whose names are not UTF-8 show a warning, say why, and are
// never read (no thumbnail; their metadata is done with nothing) nor
// dragged out. Renamed in place, one becomes readable and shows its own
// picture; the file with the replacement character keeps its own.
TEST(ExplorerView, NamesThatAreNotUtf8AreListedEachAsItselfAndCanBeRenamed) {
  QTemporaryDir dir;
  TByteNamedEntries odd;
  const QString twin = MakeJpeg(dir.filePath(QString::fromUtf8("x\uFFFD.jpg")), 40, 30, 1);
  const QByteArray stray = [&] {
    QFile f(MakeJpeg(dir.filePath("made.jpg"), 64, 48, 2));
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    f.remove();
    return bytes;
  }();
  const QByteArray twinBytes = [&] {
    QFile f(twin);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  ASSERT_FALSE(odd.File(dir.path(), "x\xFF.jpg", stray).isEmpty());
  ASSERT_FALSE(odd.File(dir.path(), "x\xFE.jpg", stray).isEmpty());
  TViewFixture f;
  ASSERT_TRUE(f.Browse(dir.path()));
  TExplorerModel *m = f.view.Model();
  ASSERT_EQ(m->rowCount(), 3);
  QSet<QByteArray> bytes;
  int unreadable = 0;
  for (int r = 0; r < 3; ++r) {
    const TMyExplorerItem *i = m->Item(r);
    bytes.insert(FileNameToBytes(i->Path));
    EXPECT_EQ(i->Name, QString::fromUtf8("x\uFFFD.jpg"));
    EXPECT_EQ(i->UnreadableName, !IsTextFileName(i->Path));
    if (!i->UnreadableName) continue;
    ++unreadable;
    EXPECT_TRUE(m->data(m->index(r), Qt::ToolTipRole).toString().contains("not valid UTF-8"));
    EXPECT_FALSE(m->flags(m->index(r)) & Qt::ItemIsDragEnabled);
  }
  const QByteArray folder = QFile::encodeName(dir.path());
  EXPECT_EQ(bytes,
            (QSet<QByteArray>{folder + "/x\xFF.jpg", folder + "/x\xFE.jpg", folder + "/x\xEF\xBF\xBD.jpg"}));
  EXPECT_EQ(unreadable, 2);
  const int twinRow = m->RowOfPath(twin);
  ASSERT_GE(twinRow, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view.MetaLoaded() == 3 && !m->Item(twinRow)->Thumb.isNull(); },
                              kExpectedWithinMs));
  EXPECT_EQ(m->Item(twinRow)->MetaData->ImageData().FWidth, 40);
  for (int r = 0; r < 3; ++r) {
    const TMyExplorerItem *i = m->Item(r);
    if (!i->UnreadableName) continue;
    EXPECT_TRUE(i->Thumb.isNull());
    EXPECT_FALSE(i->ThumbExtracting);
    EXPECT_EQ(i->MetaDataState, msLoaded);
    EXPECT_EQ(i->MetaData, nullptr);
  }
  f.view.selectAll();
  EXPECT_EQ(f.view.SelectedUnreadableNames(),
            (QStringList{QString::fromUtf8("x\uFFFD.jpg"), QString::fromUtf8("x\uFFFD.jpg")}));

  // Renaming is the way out: the file of those very bytes takes the name.
  const int row = m->RowOfPath(FileNameFromBytes(folder + "/x\xFF.jpg"));
  ASSERT_GE(row, 0);
  const quint64 id = m->Item(row)->Id;
  EXPECT_TRUE(m->setData(m->index(row), QStringLiteral("fixed.jpg")));
  QFile fixed(dir.filePath("fixed.jpg"));
  ASSERT_TRUE(fixed.open(QIODevice::ReadOnly));
  EXPECT_EQ(fixed.readAll(), stray);
  QFile kept(twin);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), twinBytes);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const TMyExplorerItem *i = m->Item(m->RowOf(id));
        return i && !i->UnreadableName && !i->Thumb.isNull() && i->MetaData &&
               i->MetaData->ImageData().FWidth == 64;
      },
      kExpectedWithinMs))
      << "the renamed file is read as itself";
}

TEST(ExplorerView, RenamesInPlaceWithoutEverReplacing) {
  QTemporaryDir dir;
  for (const char *n : {"a.jpg", "b.jpg", "c.jpg"}) MakeJpeg(dir.filePath(n), 40, 30);
  TViewFixture f;
  f.view.MetaDataManager().Enabled = false;
  ASSERT_TRUE(f.Browse(dir.path()));
  ASSERT_TRUE(f.AllVisibleHaveThumbs());
  QSignalSpy failed(&f.view, &TZELExplorerListview::RenameFailed);
  QSignalSpy renamed(&f.view, &TZELExplorerListview::ItemRenamed);
  TExplorerModel *m = f.view.Model();
  const QByteArray bBytes = [&] {
    QFile b(dir.filePath("b.jpg"));
    return b.open(QIODevice::ReadOnly) ? b.readAll() : QByteArray();
  }();
  struct TCase {
    const char *Name;
    bool Ok;
  } cases[] = {{"b.jpg", false}, {"", false}, {"x/y.jpg", false}, {"..", false}, {"z.jpg", true}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const int row = m->RowOfPath(dir.filePath("a.jpg"));
    ASSERT_GE(row, 0);
    const int before = int(failed.count());
    EXPECT_EQ(m->setData(m->index(row), QString::fromUtf8(c.Name)), c.Ok);
    EXPECT_EQ(failed.count(), before + (c.Ok ? 0 : 1));
    if (!c.Ok) {
      EXPECT_FALSE(failed.last().first().toString().isEmpty());
    }
  }
  // The taken name kept its own file; the item moved with its thumbnail.
  QFile b(dir.filePath("b.jpg"));
  ASSERT_TRUE(b.open(QIODevice::ReadOnly));
  EXPECT_EQ(b.readAll(), bBytes);
  EXPECT_FALSE(QFile::exists(dir.filePath("a.jpg")));
  ASSERT_EQ(renamed.count(), 1);
  EXPECT_EQ(renamed[0][1].toString(), dir.filePath("z.jpg"));
  // The re-sort after the editor closes.
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.view.PathAt(2) == dir.filePath("z.jpg"); }, kExpectedWithinMs))
      << f.view.PathAt(2).toStdString();
  EXPECT_FALSE(m->Item(2)->Thumb.isNull());
  // The folder's change notice finds the renamed item, not a new one.
  const quint64 id = m->Item(2)->Id;
  QTest::qWait(600);
  EXPECT_EQ(m->rowCount(), 3);
  EXPECT_EQ(m->Item(m->RowOfPath(dir.filePath("z.jpg")))->Id, id);

  // F2 opens the editor on the current item with the name before the extension selected.
  f.view.setCurrentIndex(m->index(0));
  f.view.setFocus();
  QTest::keyClick(f.view.viewport(), Qt::Key_F2);
  auto *edit = f.view.findChild<QLineEdit *>();
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return edit->selectedText() == QStringLiteral("b"); }, kExpectedWithinMs))
      << edit->selectedText().toStdString();
  EXPECT_EQ(edit->text(), QStringLiteral("b.jpg"));
  // Enter in the editor takes the name and opens nothing: the item's old
  // path has gone by the time an opener would look.
  QSignalSpy opened(&f.view, &TZELExplorerListview::ItemOpened);
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("entered.jpg"));
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(dir.filePath("entered.jpg")); }, kExpectedWithinMs));
  EXPECT_EQ(opened.count(), 0);
}

// In-place rename that would drop or change a picture's extension asks
// first, as desktop file managers do: keep the extension (the default, so
// Enter), use the new name as typed, or rename nothing (Escape). A name
// that keeps the extension, in any letter case, and a folder's new name
// are taken without a word.
TEST(ExplorerView, RenamingAwayAPicturesExtensionAsksFirst) {
  QTemporaryDir dir;
  for (const char *n : {"IMG_0005.jpg", "IMG_0006.jpg", "IMG_0007.jpg", "IMG_0008.JPG"})
    MakeJpeg(dir.filePath(QLatin1String(n)), 40, 30);
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("album")));
  TViewFixture f;
  f.view.MetaDataManager().Enabled = false;
  ASSERT_TRUE(f.Browse(dir.path()));
  TExplorerModel *m = f.view.Model();
  // Types a new name over the whole of an item's, as a user who selects it
  // all, and ends the edit with Enter.
  const auto rename = [&](const QString &path, const QString &typed) {
    const int row = m->RowOfPath(path);
    ASSERT_GE(row, 0) << path.toStdString();
    f.view.setCurrentIndex(m->index(row));
    f.view.setFocus();
    QTest::keyClick(f.view.viewport(), Qt::Key_F2);
    auto *edit = f.view.findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasSelectedText(); }, kExpectedWithinMs));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, typed);
    // The item changing meanwhile (its thumbnail or metadata arriving)
    // leaves what was typed.
    m->ItemChanged(row);
    QCoreApplication::processEvents();
    ASSERT_EQ(edit->text(), typed);
    QTest::keyClick(edit, Qt::Key_Return);
  };
  // Answers the next question box with input through it, and keeps what
  // it said.
  struct TAsked {
    QString Text;
    QStringList Buttons;
  };
  std::optional<TAsked> asked;
  QTimer answerer;
  std::function<void(QMessageBox &)> answer;
  answerer.setInterval(10);
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || asked) return;
    TAsked a{box->text(), {}};
    for (QAbstractButton *b : box->buttons()) a.Buttons << b->text();
    asked = a;
    answer(*box);
  });
  answerer.start();
  const auto click = [](const QString &text) {
    return [text](QMessageBox &box) {
      for (QAbstractButton *b : box.buttons())
        if (b->text() == text) QTest::mouseClick(b, Qt::LeftButton);
    };
  };
  const QChar lri(0x2068), pdi(0x2069);
  const auto quoted = [&](const QString &name) {
    return QStringLiteral("\"") + lri + name + pdi + QStringLiteral("\"");
  };

  struct TCase {
    const char *Old, *Typed;
    std::function<void(QMessageBox &)> Answer;
    const char *Question;  // nullptr: none is asked
    const char *Result;    // the file's name afterwards
  } cases[] = {
      {"IMG_0005.jpg", "Sunset", [](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Escape); },
       "Remove the extension %1 from %2?", "IMG_0005.jpg"},
      {"IMG_0005.jpg", "Sunset", [](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Return); },
       "Remove the extension %1 from %2?", "Sunset.jpg"},
      {"IMG_0006.jpg", "Dawn.png", click(QStringLiteral("Use ") + quoted(QStringLiteral(".png"))),
       "Change the extension of %2 from %1 to %3?", "Dawn.png"},
      {"IMG_0007.jpg", "Dusk", click(QStringLiteral("Remove ") + quoted(QStringLiteral(".jpg"))),
       "Remove the extension %1 from %2?", "Dusk"},
      {"IMG_0008.JPG", "Noon.jpg", nullptr, nullptr, "Noon.jpg"},
      {"album", "trip.2024", nullptr, nullptr, "trip.2024"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Old) + " to " + c.Typed);
    asked.reset();
    answer = c.Answer ? c.Answer : [](QMessageBox &box) { box.reject(); };
    rename(dir.filePath(QLatin1String(c.Old)), QLatin1String(c.Typed));
    // A question is answered; without one the rename happens at once. The
    // name kept is renamed to nothing new, so the answer is waited for.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return (!c.Question || asked) && QFile::exists(dir.filePath(QLatin1String(c.Result))) &&
                 !QApplication::activeModalWidget();
        },
        kExpectedWithinMs))
        << c.Result;
    if (c.Question) {
      ASSERT_TRUE(asked);
      const QString name = QLatin1String(c.Old);
      const QString before = quoted(QLatin1Char('.') + QFileInfo(name).suffix()),
                    after = quoted(QLatin1Char('.') + QFileInfo(QLatin1String(c.Typed)).suffix());
      const QString question = QString::fromLatin1(c.Question);
      EXPECT_EQ(asked->Text, question.contains(QLatin1String("%3"))
                                 ? question.arg(before, quoted(name), after)
                                 : question.arg(before, quoted(name)));
      EXPECT_EQ(asked->Buttons.size(), 3) << asked->Buttons.join(u'|').toStdString();
    } else {
      EXPECT_FALSE(asked) << asked->Text.toStdString();
    }
    if (QLatin1String(c.Result) != QLatin1String(c.Old)) {
      EXPECT_FALSE(QFile::exists(dir.filePath(QLatin1String(c.Old))));
    }
  }
  // A picture without its extension is no picture of the list any more.
  EXPECT_TRUE(QTest::qWaitFor([&] { return m->RowOfPath(dir.filePath("Dusk")) < 0; }, kExpectedWithinMs));
}

TEST(ExplorerView, TheRightButtonDrawsASelectionRectangle) {
  QTemporaryDir dir;
  for (int i = 0; i < 12; ++i)
    MakeJpeg(dir.filePath(QStringLiteral("r%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), 16, 16, i);
  TViewFixture f(640, 480);
  f.view.MetaDataManager().Enabled = false;
  f.view.setContextMenuPolicy(Qt::CustomContextMenu);
  ASSERT_TRUE(f.Browse(dir.path()));
  QSignalSpy menu(&f.view, &QWidget::customContextMenuRequested);
  QWidget *vp = f.view.viewport();
  // From the empty space right of the last cell of the first line, up and left over two cells.
  const QRect second = f.view.visualRect(f.view.Model()->index(1));
  const int cols = vp->width() / f.view.gridSize().width();
  ASSERT_LT(cols, 12);
  const QPoint start(cols * f.view.gridSize().width() + 2, second.bottom() + f.view.gridSize().height() / 2);
  ASSERT_FALSE(f.view.indexAt(start).isValid());
  QTest::mousePress(vp, Qt::RightButton, Qt::NoModifier, start);
  QMouseEvent move(QEvent::MouseMove, QPointF(second.center()), vp->mapToGlobal(QPointF(second.center())),
                   Qt::NoButton, Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(vp, &move);
  QTest::mouseRelease(vp, Qt::RightButton, Qt::NoModifier, second.center());
  // The band ran over the second cell onwards of the first two lines.
  EXPECT_TRUE(f.view.selectionModel()->isSelected(f.view.Model()->index(1)));
  EXPECT_TRUE(f.view.selectionModel()->isSelected(f.view.Model()->index(cols + 1)));
  EXPECT_FALSE(f.view.selectionModel()->isSelected(f.view.Model()->index(0)));
  EXPECT_EQ(menu.count(), 0);  // a drag is no click
  // A right click without a drag on the background: no selection, the popup.
  QTest::mousePress(vp, Qt::RightButton, Qt::NoModifier, start);
  QTest::mouseRelease(vp, Qt::RightButton, Qt::NoModifier, start);
  EXPECT_TRUE(f.view.selectionModel()->selectedIndexes().isEmpty());
  EXPECT_EQ(menu.count(), 1);
}

TEST(ExplorerView, DropsOfFilesGoToTheFolderUnderThePointerOrTheFolderShown) {
  QTemporaryDir dir, outside;
  QDir(dir.path()).mkdir("inner");
  MakeJpeg(dir.filePath("own.jpg"), 16, 16);
  const QString foreign = MakeJpeg(outside.filePath("x.jpg"), 16, 16);
  // Drag events reach a widget through a running drag only: the handlers are called directly.
  struct TDropList : TZELExplorerListview {
    using TZELExplorerListview::dragEnterEvent;
    using TZELExplorerListview::dragMoveEvent;
    using TZELExplorerListview::dropEvent;
  };
  struct {
    TDropList view;
  } f;
  EnsureJpegLoader();
  f.view.resize(640, 480);
  f.view.show();
  f.view.MetaDataManager().Enabled = false;
  QSignalSpy listed(&f.view, &TZELExplorerListview::EnumFinished);
  f.view.BrowseTo(dir.path());
  ASSERT_TRUE(listed.wait(kExpectedWithinMs));
  const QRect folderCell = f.view.visualRect(f.view.Model()->index(0));
  const QPoint background(f.view.viewport()->width() - 5, f.view.viewport()->height() - 5);
  auto drop = [&](const QStringList &files, QPoint at, Qt::DropAction action = Qt::CopyAction) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &p : files) urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    QDragEnterEvent enter(at, action, &data, Qt::LeftButton, Qt::NoModifier);
    f.view.dragEnterEvent(&enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at, action, &data, Qt::LeftButton, Qt::NoModifier);
    f.view.dragMoveEvent(&move);
    if (!move.isAccepted()) return false;
    QDropEvent dropped(at, action, &data, Qt::LeftButton, Qt::NoModifier);
    f.view.dropEvent(&dropped);
    return dropped.isAccepted();
  };
  // Nobody takes the files yet: drops are refused.
  EXPECT_FALSE(drop({foreign}, folderCell.center()));
  QSignalSpy dropped(&f.view, &TZELExplorerListview::FilesDropped);
  EXPECT_TRUE(drop({foreign}, folderCell.center()));
  ASSERT_EQ(dropped.count(), 1);
  EXPECT_EQ(dropped[0][0].toStringList(), QStringList{foreign});
  EXPECT_EQ(dropped[0][1].toString(), dir.filePath("inner"));
  // The background is the folder shown only with BackgroundDrop.
  EXPECT_FALSE(drop({foreign}, background));
  f.view.SetBackgroundDrop(true);
  EXPECT_TRUE(drop({foreign}, background, Qt::MoveAction));
  ASSERT_EQ(dropped.count(), 2);
  EXPECT_EQ(dropped[1][1].toString(), QDir::cleanPath(dir.path()));
  EXPECT_EQ(dropped[1][2].value<Qt::DropAction>(), Qt::MoveAction);
  // Never into itself, nor back into the folder it lies in.
  EXPECT_FALSE(drop({dir.filePath("inner")}, folderCell.center()));
  EXPECT_FALSE(drop({dir.filePath("own.jpg")}, background));
  EXPECT_EQ(dropped.count(), 2);
  // Nothing was copied or moved by the list itself.
  EXPECT_TRUE(QFile::exists(foreign));
  EXPECT_FALSE(QFile::exists(dir.filePath("x.jpg")));
}

TEST(ExplorerView, CustomListsTakeFilesAndFoldersWithOrWithoutTheirSubfolders) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("a/deep/deeper");
  QDir(dir.path()).mkpath("b");
  MakeJpeg(dir.filePath("top.jpg"), 16, 16);
  MakeJpeg(dir.filePath("a/a1.jpg"), 16, 16);
  MakeJpeg(dir.filePath("a/deep/d1.jpg"), 16, 16);
  MakeJpeg(dir.filePath("a/deep/deeper/d2.jpg"), 16, 16);
  MakeJpeg(dir.filePath("b/b1.jpg"), 16, 16);
  QFile(dir.filePath("a/notes.txt")).open(QIODevice::WriteOnly);
  auto listed = [&](const QStringList &paths, bool recursive) {
    TViewFixture f;
    f.view.MetaDataManager().Enabled = false;
    f.view.BrowseTo(QString());
    QSignalSpy done(&f.view, &TZELExplorerListview::EnumFinished);
    f.view.AddCustomShellIDList(paths, recursive);
    EXPECT_TRUE(done.wait(kExpectedWithinMs));
    QStringList names;
    for (int r = 0; r < f.view.Model()->rowCount(); ++r) names << f.view.Model()->Item(r)->Name;
    names.sort();
    return names;
  };
  EXPECT_EQ(listed({dir.filePath("a"), dir.filePath("top.jpg")}, false), (QStringList{"a1.jpg", "top.jpg"}));
  EXPECT_EQ(listed({dir.filePath("a"), dir.filePath("b")}, true),
            (QStringList{"a1.jpg", "b1.jpg", "d1.jpg", "d2.jpg"}));
  EXPECT_EQ(listed({dir.filePath("a/notes.txt"), dir.filePath("gone.jpg")}, true), QStringList{});
}

TEST(ExplorerView, AnInactiveListIsVeiledInItsOwnColour) {
  QTemporaryDir dir;
  QImage red(64, 64, QImage::Format_RGB32);
  red.fill(Qt::red);
  red.save(dir.filePath("red.jpg"), "JPG", 95);
  TViewFixture f;
  f.view.MetaDataManager().Enabled = false;
  ASSERT_TRUE(f.Browse(dir.path()));
  ASSERT_TRUE(f.AllVisibleHaveThumbs());
  const QPoint centre = f.view.visualRect(f.view.Model()->index(0)).center() - QPoint(0, 10);
  auto pixel = [&] { return f.view.viewport()->grab().toImage().pixelColor(centre); };
  const QColor active = pixel();
  EXPECT_GT(active.red(), 200);
  EXPECT_LT(active.green(), 60);
  f.view.setEnabled(false);
  const QColor veiled = pixel();
  const QColor base = f.view.palette().color(QPalette::Base);
  // 198 of 255 of the list's colour over the red.
  EXPECT_NEAR(veiled.green(), base.green() * 198 / 255 + active.green() * 57 / 255, 6);
  f.view.setEnabled(true);
  EXPECT_EQ(pixel(), active);
}

namespace {

// The dead writer of the next cases, in the child: in ZEL_TEST_FOLDER
// ("shown", with "src" beside it), ZEL_TEST_WRITER "replace" moves src's
// p.jpg over the pair p.jpg and p.xmp there as a transfer does (what comes
// recorded, the pair set aside, the new sidecar placed ahead, the picture
// moved in, the old pair removed); "rename" renames the pair to q.jpg and
// q.xmp through hidden names as a batch rename does; "write" writes p.jpg
// anew where the file system cannot swap (the old photo moved aside).
void WriteAsTheDeadWriter() {
  const QString shown = qEnvironmentVariable("ZEL_TEST_FOLDER"), src = shown + "/../src";
  const QString kind = qEnvironmentVariable("ZEL_TEST_WRITER");
  QString error;
  if (kind == "replace") {
    TSetAside aside;
    ASSERT_TRUE(aside.Expect(shown + "/p.jpg", src + "/p.jpg", &error)) << error.toStdString();
    const QString picture = aside.Take(shown + "/p.jpg", &error),
                  sidecar = aside.Take(shown + "/p.xmp", &error);
    ASSERT_FALSE(picture.isEmpty() || sidecar.isEmpty()) << error.toStdString();
    ASSERT_TRUE(aside.ExpectCopy(shown + "/p.xmp", src + "/p.xmp", &error)) << error.toStdString();
    ASSERT_TRUE(QFile::copy(src + "/p.xmp", shown + "/p.xmp"));
    ASSERT_EQ(::rename(QFile::encodeName(src + "/p.jpg").constData(),
                       QFile::encodeName(shown + "/p.jpg").constData()),
              0);
    ASSERT_TRUE(QFile::remove(picture) && QFile::remove(sidecar));
    aside.Done();
  } else if (kind == "rename") {
    TSetAside record;
    const QString picture = TSetAside::HiddenName(shown);
    ASSERT_TRUE(record.ExpectMove(shown + "/p.jpg", picture, shown + "/q.jpg", &error))
        << error.toStdString();
    const QString sidecar = TSetAside::HiddenName(shown);
    ASSERT_TRUE(record.ExpectMove(shown + "/p.xmp", sidecar, shown + "/q.xmp", &error))
        << error.toStdString();
    ASSERT_TRUE(record.Commit(&error)) << error.toStdString();
    ASSERT_TRUE(QFile::rename(shown + "/p.jpg", picture) && QFile::rename(shown + "/p.xmp", sidecar));
    ASSERT_TRUE(QFile::rename(picture, shown + "/q.jpg") && QFile::rename(sidecar, shown + "/q.xmp"));
    record.Done();
  } else {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(shown + "/p.jpg").constData(), &st), 0);
    TNewFile out;
    ASSERT_TRUE(out.Create(shown + "/p.jpg", &error)) << error.toStdString();
    ASSERT_EQ(::write(out.Fd(), "new", 3), 3);
    ASSERT_EQ(out.Place(FileIdentityOf(st), &error), TNewFile::TPlaced::Placed) << error.toStdString();
    ASSERT_TRUE(out.Close(&error)) << error.toStdString();
  }
}

void WriteFiles(const QList<std::pair<QString, QByteArray>> &files) {
  for (const auto &[name, data] : files) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(data) == data.size()) << name.toStdString();
  }
}

// The files of folder with their content; hidden ones by name only, so
// that the test holds none of a sweep's files open while it works on them
// (fusefat then loses the sweep's removals and renames of them).
QMap<QString, QByteArray> FolderFiles(const QString &folder) {
  QMap<QString, QByteArray> files;
  for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    QFile f(folder + u'/' + name);
    files.insert(name, name.startsWith(u'.')         ? QByteArray("<hidden>")
                       : f.open(QIODevice::ReadOnly) ? f.readAll()
                                                     : QByteArray("<unreadable>"));
  }
  return files;
}

// A writer killed after each of its steps in a folder, which is then only
// shown in the list: before the user looks, what the writer set aside there
// is put right (the old pair back under its names, or the new pair whole),
// nothing stays hidden, and the list shows the picture. In folder.
void ShowAfterAKillAtEachStep(const QString &folder, const QString &where, const QStringList &writers) {
  using TFiles = QMap<QString, QByteArray>;
  const TFiles oldPair{{"p.jpg", "old"}, {"p.xmp", "old sidecar"}};
  for (const QString &writer : writers) {
    const TFiles newPair = writer == "replace"  ? TFiles{{"p.jpg", "new"}, {"p.xmp", "new sidecar"}}
                           : writer == "rename" ? TFiles{{"q.jpg", "old"}, {"q.xmp", "old sidecar"}}
                                                : TFiles{{"p.jpg", "new"}, {"p.xmp", "old sidecar"}};
    int steps = 0;
    for (int step = 1; step < 50; ++step) {
      SCOPED_TRACE((where + ", the writer of a " + writer + " killed after step " + QString::number(step))
                       .toStdString());
      const QString root = folder + QStringLiteral("/%1-%2").arg(writer).arg(step), shown = root + "/shown";
      ASSERT_TRUE(QDir().mkpath(shown) && QDir().mkpath(root + "/src"));
      WriteFiles({{shown + "/p.jpg", "old"},
                  {shown + "/p.xmp", "old sidecar"},
                  {root + "/src/p.jpg", "new"},
                  {root + "/src/p.xmp", "new sidecar"}});
      TStoppedChild child;
      const bool stopped = child.Start({{"ZEL_STOP_AFTER", "*:/shown/"},
                                        {"ZEL_STOP_NTH", QString::number(step)},
                                        {"ZEL_NO_RENAME_EXCHANGE", "1"},
                                        {"ZEL_TEST_WRITER", writer},
                                        {"ZEL_TEST_FOLDER", shown}});
      if (!stopped) {
        EXPECT_TRUE(child.Finish()) << child.Output().constData();
        steps = step - 1;
        break;
      }
      child.Kill();
      TViewFixture f;
      f.view.MetaDataManager().Enabled = false;
      ASSERT_TRUE(f.Browse(shown));
      // The picture shows once the sweep has put the folder right; its
      // last removals may follow.
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            return f.view.Model()->RowOfPath(shown + "/p.jpg") >= 0 ||
                   f.view.Model()->RowOfPath(shown + "/q.jpg") >= 0;
          },
          kExpectedWithinMs))
          << "the list shows no picture: " << QStringList(FolderFiles(shown).keys()).join(' ').toStdString();
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            const TFiles now = FolderFiles(shown);
            return now == oldPair || now == newPair;
          },
          kExpectedWithinMs))
          << QStringList(FolderFiles(shown).keys()).join(' ').toStdString();
    }
    EXPECT_GT(steps, 2) << "the writer was not stopped at its steps";
    std::printf("[ MEASURE  ] %s, the writer of a %s: killed after each of %d steps\n", qPrintable(where),
                qPrintable(writer), steps);
  }
}

// The list over a card of kind.
void ShowOnACardAfterAKillAtEachStep(TCardMount::TKind kind) {
  TCardMount card(kind, TCardMount::Fuse);
  ZEL_CARD_OR_SKIP(card);
  ::testing::Test::RecordProperty(kind == TCardMount::Fat ? "fat_card0" : "exfat_card0",
                                  card.What().toStdString());
  ShowAfterAKillAtEachStep(card.Folder(), card.What(), {"replace", "rename"});
  QString why;
  EXPECT_TRUE(card.Remount(&why)) << why.toStdString();
}

}  // namespace

TEST(ExplorerView, AFolderShownIsPutRightAfterAWriterKilledAtEachStep) {
  if (TStoppedChild::Inside()) return WriteAsTheDeadWriter();
  QTemporaryDir dir;
  ShowAfterAKillAtEachStep(dir.path(), "the local disk", {"replace", "rename", "write"});
}

// The same on cards through FUSE (where a photo written anew takes its name
// by a plain rename: nothing is set aside).
TEST(ExplorerView, AFolderOnAFatCardShownIsPutRightAfterAWriterKilledAtEachStep) {
  if (TStoppedChild::Inside()) return WriteAsTheDeadWriter();
  ShowOnACardAfterAKillAtEachStep(TCardMount::Fat);
}

TEST(ExplorerView, AFolderOnAnExFatCardShownIsPutRightAfterAWriterKilledAtEachStep) {
  if (TStoppedChild::Inside()) return WriteAsTheDeadWriter();
  ShowOnACardAfterAKillAtEachStep(TCardMount::ExFat);
}

// The list never waits for a sweep: while another program sweeps the folder
// shown (it holds the folder's lock), the list lists it at once, the pair a
// dead writer set aside still hidden; once that sweep has ended, the next
// listing (a refresh) puts the pair back and shows it.
TEST(ExplorerView, ASweepOfAnotherProgramHoldsNoListingBack) {
  QTemporaryDir dir;
  const QString shown = dir.filePath("shown"), src = dir.filePath("src");
  ASSERT_TRUE(QDir().mkpath(shown) && QDir().mkpath(src));
  WriteFiles({{shown + "/p.jpg", "old"},
              {shown + "/p.xmp", "old sidecar"},
              {shown + "/other.jpg", "other"},
              {src + "/p.jpg", "new"}});
  {
    TSetAside aside;  // a writer killed with the pair aside
    QString error;
    ASSERT_TRUE(aside.Expect(shown + "/p.jpg", src + "/p.jpg", &error)) << error.toStdString();
    ASSERT_FALSE(aside.Take(shown + "/p.jpg", &error).isEmpty()) << error.toStdString();
    ASSERT_FALSE(aside.Take(shown + "/p.xmp", &error).isEmpty()) << error.toStdString();
  }
  const int sweeping = ::open(QFile::encodeName(shown).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(sweeping, 0);
  ASSERT_EQ(::flock(sweeping, LOCK_EX), 0);
  TViewFixture f;
  f.view.MetaDataManager().Enabled = false;
  ASSERT_TRUE(f.Browse(shown));
  EXPECT_GE(f.view.Model()->RowOfPath(shown + "/other.jpg"), 0);
  EXPECT_LT(f.view.Model()->RowOfPath(shown + "/p.jpg"), 0);
  ::close(sweeping);
  f.view.Refresh();
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return f.view.Model()->RowOfPath(shown + "/p.jpg") >= 0; }, kExpectedWithinMs));
  EXPECT_EQ(FolderFiles(shown),
            (QMap<QString, QByteArray>{{"p.jpg", "old"}, {"p.xmp", "old sidecar"}, {"other.jpg", "other"}}));
}

// A file whose decode the watchdog gave up is not decoded again while it
// stays as it is: not in its folder, not when the folder is shown again. A
// refresh asks for it once more; given up again, the next refresh leaves it.
// Once it changes, it is asked for again.
TEST(ExplorerView, AStalledFileIsAskedForAgainOnlyOnceByRefreshOrWhenItChanges) {
  ClearImageLoaders();
  RegisterImageLoader(std::make_unique<TPacedLoader>());
  EnsureJpegLoader();
  const TScopedIdleLimit idle(std::chrono::milliseconds(500));
  QTemporaryDir dir;
  const QString one = dir.filePath("one"), two = dir.filePath("two");
  ASSERT_TRUE(QDir().mkpath(one) && QDir().mkpath(two));
  const QString stalls = one + "/stalls.paced", plain = MakeJpeg(one + "/plain.jpg", 64, 48);
  ASSERT_TRUE(TPacedLoader::Write(stalls, "stall"));
  MakeJpeg(two + "/other.jpg", 64, 48);
  TViewFixture f;
  const auto item = [&](const QString &path) {
    return f.view.Model()->Item(f.view.Model()->RowOfPath(path));
  };
  // Everything asked for has come, and the stalling file shows it was
  // given up.
  const auto settled = [&] {
    return QTest::qWaitFor(
        [&] {
          const TMyExplorerItem *s = item(stalls), *p = item(plain);
          return s && p && !p->Thumb.isNull() && s->ThumbGivenUp && s->ThumbFailedMTime == s->MTimeMs &&
                 f.view.Requests().Idle();
        },
        60000);
  };
  ASSERT_TRUE(f.Browse(one));
  ASSERT_TRUE(settled());
  EXPECT_EQ(TPacedLoader::Decodes(stalls), 1);

  ASSERT_TRUE(f.Browse(two));
  ASSERT_TRUE(f.AllVisibleHaveThumbs());
  ASSERT_TRUE(f.Browse(one));
  ASSERT_TRUE(settled());
  EXPECT_EQ(TPacedLoader::Decodes(stalls), 1) << "the folder shown again decoded it again";

  const auto refreshed = [&] {
    QSignalSpy relisted(&f.view, &TZELExplorerListview::Relisted);
    f.view.Refresh();
    return (relisted.wait(20000) || relisted.count() > 0) && settled();
  };
  ASSERT_TRUE(refreshed());
  EXPECT_EQ(TPacedLoader::Decodes(stalls), 2) << "the refresh did not ask for it again";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(refreshed());
  EXPECT_EQ(TPacedLoader::Decodes(stalls), 2) << "every refresh decoded it again";

  // Changed (its time moved on): asked for again, and given up again.
  QFile changed(stalls);
  ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
  ASSERT_TRUE(
      changed.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
  changed.close();
  QSignalSpy relisted(&f.view, &TZELExplorerListview::Relisted);
  f.view.Rebuild();
  ASSERT_TRUE(relisted.wait(20000) || relisted.count() > 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return TPacedLoader::Decodes(stalls) == 3; }, 60000));
  ASSERT_TRUE(settled());
}
