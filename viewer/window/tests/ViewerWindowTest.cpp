// The viewer window on the offscreen platform, over a fake list and fake
// settings, with an injected load function (and the real loader chain for
// the sample files).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImageWriter>
#include <QCursor>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QActionGroup>
#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Bitmap32Image.h"
#include "F_Image.h"
#include "FileNameText.h"
#include "IJL2.h"
#include "ShownText.h"
#include "TestHelpers.h"
#include "U_CropLayer.h"
#include "U_Filterer.h"
#include "U_FullViewLoader.h"
#include "U_ImageLayer.h"
#include "U_Localiser.h"
#include "U_PathListHost.h"
#include "ZELFileMetaData.h"
#include "ZELImageLoaderFactory.h"

using namespace std::chrono_literals;

namespace {

// Feeds the viewer a fixed map of settings. The tests write to values directly, so a change made
// after the viewer is built counts only when the viewer next reads that key. With these values a
// picture smaller than the view is enlarged to fit, since FitImageToScreen is on and ReduceOnly is
// off.
class TFakeSettings : public TMapViewerSettings {
 public:
  TFakeSettings() : TMapViewerSettings({{"AutoApplyFilters", false},    {"FilterType", 1},          {"FitImageToScreen", true},
                                          {"ReduceOnly", false},          {"BackColor", 0},           {"Interpolation", 2},
                                          {"FullViewShowComments", false}, {"FullViewShowExif", false}, {"FullScreen", false},
                                          {"PromptToSave", false},        {"DebugMode", false}}) {}
};

// A picture list held in memory that also records what the viewer asks of it. Most calls only
// leave a trace for the test to compare; SelectItem alone calls back into the viewer, which closes
// the loop between a key press and the next picture.
class TFakeHost : public IViewerHost {
 public:
  // "F:" marks a folder.
  explicit TFakeHost(const QStringList &names) {
    // IsFolder is set first because the two lines after it depend on it: "F:sub" becomes a folder
    // with the path /pics/sub and the name "sub", while "a.jpg" keeps its whole name.
    for (const QString &n : names) {
      TViewerItem item;
      item.IsFolder = n.startsWith(QLatin1String("F:"));
      item.Path = QStringLiteral("/pics/") + (item.IsFolder ? n.mid(2) : n);
      item.DisplayName = item.IsFolder ? n.mid(2) : n;
      items.push_back(item);
    }
  }
  int ItemCount() const override { return int(items.size()); }
  // at() throws for an index outside the list, and a negative index becomes a huge size_t and
  // throws as well. A wrong index from the viewer therefore ends the test instead of reading stray
  // memory.
  TViewerItem Item(int index) const override { return items.at(size_t(index)); }
  bool IsFolder(int index) const override { return items.at(size_t(index)).IsFolder; }
  // An exact comparison of paths, first match wins. The -1 is what the viewer gets once a test has
  // erased its current item from the list.
  int IndexOf(const QString &path) const override {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].Path == path) return int(i);
    return -1;
  }
  int FileCount() const override {
    return int(std::count_if(items.begin(), items.end(), [](const TViewerItem &i) { return !i.IsFolder; }));
  }
  // The index is recorded before the viewer is told, so the record has the order of the requests
  // even if SetMyItem leads to another one. A host without a viewer just records.
  void SelectItem(int index) override {
    selected << index;
    if (viewer) viewer->SetMyItem(items.at(size_t(index)).Path);
  }
  void AddRecentCurrentFolder() override { ++recent; }
  void UpdateDetails(const QString &, const std::shared_ptr<const TBitmap32> &) override { ++details; }
  void ShowProperties(const QString &path) override { properties << path; }
  // Turns nothing and reports success, so a test sees only the request, for example "/pics/a.jpg
  // -90".
  bool RotateImage(const QString &path, int angle) override {
    rotated << QStringLiteral("%1 %2").arg(path).arg(angle);
    return true;
  }
  void RateItem(const QString &path, int rate) override { rated << QStringLiteral("%1 %2").arg(path).arg(rate); }
  QString CurrentFolder() const override { return QStringLiteral("/pics"); }
  // Stands in for the save dialog: the proposed name is kept for the test, and the answer is
  // whatever saveAs holds. An empty saveAs plays a cancelled dialog.
  QString ScreenshotSaveName(const QString &, const QString &proposed) override {
    proposedSave = proposed;
    return saveAs;
  }

  std::vector<TViewerItem> items;
  // Not owned. It is null until the rig has built the viewer, because the host has to exist first.
  TfrmImage *viewer = nullptr;
  QList<int> selected;
  int recent = 0, details = 0;
  QStringList properties, rotated, rated;
  QString proposedSave, saveAs;
};

// Loads named fake pictures: "WxH" in the name sets the size, the rest of
// the name picks the colour; "bad" fails. A name can be held back.
class TFakeLoads {
 public:
  // Runs on the viewer's loading side while the test goes on in its own thread. A load is counted
  // and listed as started before it waits, so WaitStarted can return while the same load is still
  // held. The name it gets is the full path, as the tests pass to Hold.
  E_LOAD_RESULT Load(TBitmap32 &bitmap, const QString &name) {
    {
      std::unique_lock l(m);
      ++count;
      started << name;
      cv.notify_all();
      // The wait gives up the mutex while it blocks; otherwise Release could not clear the list
      // and the load would never end. The condition is tested again at each wake-up, so a wake-up
      // meant for another name does not let this one through.
      cv.wait(l, [&] { return !held.contains(name); });
    }
    // From here on the lock is gone, so filling a large bitmap does not hold up other loads or the
    // test's questions. The search covers the whole path, so any name containing "bad" fails.
    if (name.contains(QLatin1String("bad"))) return LOAD_INVALID_FILE_FORMAT;
    // The size for names without one: "a.jpg" is 400 x 300, "tall40x400.jpg" is 40 x 400. The EXIF
    // test of the overlays counts on the 400 x 300.
    int w = 400, h = 300;
    const QRegularExpressionMatch m2 = QRegularExpression(QStringLiteral("(\\d+)x(\\d+)")).match(name);
    if (m2.hasMatch()) w = m2.captured(1).toInt(), h = m2.captured(2).toInt();
    bitmap.SetSize(w, h);
    bitmap.Clear(ColorOf(name));
    return LOAD_SUCCESS;
  }
  static TColor32 ColorOf(const QString &name) {
    // The three low bytes of the hash become the three colour channels, so 0x00332211 gives 0x11,
    // 0x22 and 0x33. The same path gives the same colour each time, which lets a test tell from
    // one pixel whose picture is on screen.
    const uint hash = qHash(name);
    return Color32(uint8_t(hash), uint8_t(hash >> 8), uint8_t(hash >> 16));
  }
  // Must come before the picture is opened. A load that has already passed its wait is not stopped
  // by a later Hold.
  void Hold(const QString &name) {
    std::lock_guard l(m);
    held << name;
  }
  // Lets all held names go at once, not just one. The notification comes after the lock is
  // dropped, so the woken loads can take the mutex straight away.
  void Release() {
    {
      std::lock_guard l(m);
      held.clear();
    }
    cv.notify_all();
  }
  // Gives up after five seconds and returns false. Names stay in the list of started loads, so for
  // a picture loaded a second time this returns at once. It blocks without running Qt events,
  // unlike the rig's waits.
  bool WaitStarted(const QString &name) {
    std::unique_lock l(m);
    return cv.wait_for(l, 5s, [&] { return started.contains(name); });
  }
  int Count() {
    std::lock_guard l(m);
    return count;
  }
  // Guards held, started and count, which the loading threads and the test both touch.
  std::mutex m;
  std::condition_variable cv;
  QStringList held, started;
  int count = 0;
};

// One viewer with its fakes, wired together. The viewer keeps pointers to settings and host, so it
// is declared after them and destroyed before them; keep that order when adding members.
struct TRig {
  TFakeSettings settings;
  // Shared with the loads it hands out: a load the viewer gave up runs on
  // after the rig is gone, and must find what it uses.
  std::shared_ptr<TFakeLoads> loads = std::make_shared<TFakeLoads>();
  TFakeHost host;
  std::unique_ptr<TfrmImage> viewer;
  QStringList shown, failed;

  // Host and viewer point at each other before anything is opened. The two signal handlers hold
  // this, so a rig has to stay where it was built. The window gets its size here but is not shown:
  // a test that needs a laid-out view calls Show.
  explicit TRig(const QStringList &names, QSize size = QSize(1000, 700)) : host(names) {
    viewer = std::make_unique<TfrmImage>(&settings,
                                         [loads = loads](TBitmap32 &b, const QString &n) { return loads->Load(b, n); });
    host.viewer = viewer.get();
    viewer->SetHost(&host);
    QObject::connect(viewer.get(), &TfrmImage::PictureShown, [this](const QString &n) { shown << n; });
    QObject::connect(viewer.get(), &TfrmImage::LoadFailed, [this](const QString &n) { failed << n; });
    viewer->resize(size);
  }
  QString Path(const QString &name) const { return QStringLiteral("/pics/") + name; }
  // Generous: a 4000x3000 picture fitted under ThreadSanitizer on a busy
  // machine takes several seconds; the wait ends as soon as it is shown.
  bool WaitShown(const QString &name) {
    // Looks for the name anywhere in the list, which is not emptied between pictures. The wait
    // runs the event loop, so finished loads can be delivered meanwhile.
    return QTest::qWaitFor([&] { return shown.contains(Path(name)); }, 30000);
  }
  bool WaitFailed(const QString &name) {
    return QTest::qWaitFor([&] { return failed.contains(Path(name)); }, 30000);
  }
  // Goes to the viewer directly and not through the host's SelectItem. That keeps host.selected
  // down to the choices the viewer made itself, by keys or the wheel.
  void Open(const QString &name) {
    viewer->SetMyItem(Path(name));
  }
  // Waits for a width as well as for visibility, because the tests compute their expected
  // positions from the size of the picture control and would otherwise start from an unfinished
  // layout.
  void Show() {
    viewer->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer->isVisible() && viewer->imImage->width() > 0; },
                                kExpectedWithinMs));
  }
};

// Sends the press and the release, as the viewer answers some keys only at the release. sendEvent
// returns after the event is handled, so the result can be checked on the next line. The event
// goes straight to the given widget and skips the window's own key delivery; tests about focus use
// the window handle instead.
void SendKey(QWidget *w, int key, bool autoRepeat = false) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
  QApplication::sendEvent(w, &release);
}

}  // namespace

// The fit takes the smaller of the two ratios. For 4000x3000 in 1000x700 that is 700 / 3000,
// giving 933 x 700. For 800x600 it is 700 / 600, which enlarges to the same 933 x 700, unless
// ReduceOnly keeps the picture at its own size.
TEST(ViewerWindow, FitsThePictureAsTheSettingsSay) {
  struct {
    const char *name;
    bool reduceOnly;
    QSize drawn;
  } cases[] = {
      {"p4000x3000.jpg", false, {933, 700}},
      {"p800x600.jpg", true, {800, 600}},
      {"p800x600.jpg", false, {933, 700}},
  };
  for (const auto &c : cases) {
    TRig rig({QString::fromLatin1(c.name)});
    rig.settings.values["ReduceOnly"] = c.reduceOnly;
    // The viewer was built with ReduceOnly still at its default, so it is told to take up the
    // changed setting before the picture is opened.
    rig.viewer->UpdateView();
    rig.Show();
    ASSERT_EQ(rig.viewer->imImage->size(), QSize(1000, 700));
    rig.Open(QString::fromLatin1(c.name));
    ASSERT_TRUE(rig.WaitShown(QString::fromLatin1(c.name)));
    const TBitmap32 &view = rig.viewer->imImage->Bitmap();
    EXPECT_EQ(QSize(view.Width(), view.Height()), c.drawn) << c.name;
    // The view shows the picture's colour, centred.
    EXPECT_EQ(view.Pixel(view.Width() / 2, view.Height() / 2) | 0xFF000000u,
              TFakeLoads::ColorOf(rig.Path(QString::fromLatin1(c.name))) | 0xFF000000u);
    // The bitmap may hold the right picture and still be painted in the wrong place, so the
    // rendered control is checked too. (500, 350) is the middle of the 1000 x 700 view and lies
    // inside the picture in all three cases. The top byte is masked out since only the colour
    // counts.
    const QImage screen = rig.viewer->imImage->RenderToImage();
    EXPECT_EQ(screen.pixel(500, 350) & 0xFFFFFF, TFakeLoads::ColorOf(rig.Path(QString::fromLatin1(c.name))) & 0xFFFFFF);
  }
}

TEST(ViewerWindow, AViewOfNoSizeDrawsNothing) {
  TRig rig({"p4000x3000.jpg"});
  rig.viewer->imImage->resize(0, 0);  // never shown: the size stays
  rig.Open(QStringLiteral("p4000x3000.jpg"));
  // The load still finishes and reports the picture as shown although there is no area to fit it
  // to. The scaled view stays empty, while the loaded picture is kept at its full 4000 pixels for
  // when the view gets a size.
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("p4000x3000.jpg")));
  EXPECT_TRUE(rig.viewer->imImage->Bitmap().Empty());
  ASSERT_TRUE(rig.viewer->DisplayedBitmap());
  EXPECT_EQ(rig.viewer->DisplayedBitmap()->Width(), 4000);
}

TEST(ViewerWindow, ABurstOfSelectionsEndsOnTheNewestWithNoStalePictureAfterIt) {
  QStringList names;
  for (int i = 0; i < 12; ++i) names << QStringLiteral("n%1.jpg").arg(i);
  TRig rig(names);
  rig.Show();
  // Holding n0 guarantees that its load is still under way when the keys arrive, so its result is
  // sure to come back stale.
  rig.loads->Hold(rig.Path("n0.jpg"));
  rig.Open(QStringLiteral("n0.jpg"));
  ASSERT_TRUE(rig.loads->WaitStarted(rig.Path("n0.jpg")));
  // Eleven steps lead from n0 to n11, the last of the twelve. All but the first are marked as
  // repeats, as when a key is held down, so repeats must keep moving the selection.
  for (int i = 0; i < 11; ++i) SendKey(rig.viewer.get(), Qt::Key_Right, i > 0);
  EXPECT_EQ(rig.viewer->MyItem(), rig.Path("n11.jpg"));
  rig.loads->Release();
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("n11.jpg")));
  // Gives a stale picture time to arrive after the newest one. Without the pause the list could be
  // compared before a wrong late entry gets into it.
  QTest::qWait(100);
  // n0's picture came back after the keys moved on: it was never drawn.
  // (A slow machine's loader may start a load between two keys; the next
  // key gives it up, so it is never drawn either.)
  EXPECT_EQ(rig.shown, QStringList({rig.Path("n11.jpg")}));
  EXPECT_EQ(rig.viewer->imImage->Bitmap().Pixel(10, 10) | 0xFF000000u,
            TFakeLoads::ColorOf(rig.Path("n11.jpg")) | 0xFF000000u);
  // The name is wrapped by IsolatedText so that its own writing direction cannot affect the
  // position after it.
  EXPECT_EQ(rig.viewer->windowTitle(), IsolatedText(QStringLiteral("n11.jpg")) + QStringLiteral(" | 12/12"));
}

TEST(ViewerWindow, AFailureForAnotherFileIsIgnoredAndForTheCurrentOneSaysErrorLoading) {
  TRig rig({"good.jpg", "bad.jpg", "other.jpg"});
  rig.Show();
  rig.Open(QStringLiteral("good.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("good.jpg")));
  const auto goodPicture = rig.viewer->DisplayedBitmap();
  // A failure that arrives after the user moved on changes nothing.
  rig.loads->Hold(rig.Path("bad.jpg"));
  rig.Open(QStringLiteral("bad.jpg"));
  // Only once the bad load has really started can its failure arrive late. Moving on before that
  // might cancel it without testing anything.
  ASSERT_TRUE(rig.loads->WaitStarted(rig.Path("bad.jpg")));
  rig.Open(QStringLiteral("other.jpg"));
  rig.loads->Release();
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("other.jpg")));
  // Runs the event loop a little longer, so a failure delivered late would still be caught by the
  // two checks below.
  QTest::qWait(50);
  EXPECT_TRUE(rig.failed.isEmpty());
  EXPECT_NE(rig.viewer->LoadLayer->Text(), QStringLiteral("Error loading"));
  // The current file failing: an empty view, the message, the old picture
  // untouched (a new black one replaces it).
  const auto shownBefore = rig.viewer->DisplayedBitmap();
  rig.Open(QStringLiteral("bad.jpg"));
  ASSERT_TRUE(rig.WaitFailed(QStringLiteral("bad.jpg")));
  EXPECT_TRUE(rig.viewer->imImage->Bitmap().Empty());
  EXPECT_EQ(rig.viewer->LoadLayer->Text(), QStringLiteral("Error loading"));
  EXPECT_TRUE(rig.viewer->LoadLayer->Visible());
  ASSERT_TRUE(rig.viewer->DisplayedBitmap());
  // shownBefore keeps the old picture alive, so its address cannot be used again and different
  // pointers really mean different pictures.
  EXPECT_NE(rig.viewer->DisplayedBitmap(), shownBefore);
  // Opaque black is what the viewer now holds, while the old picture still has its colour.
  // Clearing the old one in place would have changed it for everyone else who shares it.
  EXPECT_EQ(rig.viewer->DisplayedBitmap()->Pixel(0, 0), 0xFF000000u);
  EXPECT_NE(shownBefore->Pixel(0, 0), 0xFF000000u);
  (void)goodPicture;
}

TEST(ViewerWindow, ReopeningTheShownItemReloadsAndResetsTheCrop) {
  TRig rig({"a.jpg"});
  rig.Show();
  rig.Open(QStringLiteral("a.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("a.jpg")));
  EXPECT_EQ(rig.loads->Count(), 1);
  rig.viewer->StartCrop();
  ASSERT_NE(rig.viewer->CropLayer, nullptr);
  EXPECT_TRUE(rig.viewer->btCrop->isChecked());
  // Execute on a file that does not exist reloads but does not show.
  rig.viewer->hide();
  // The path is in the list but not on disk, hence the false. The reload, the end of the crop and
  // the entry among the recent folders all happen nevertheless; only showing the window is left
  // out.
  EXPECT_FALSE(rig.viewer->Execute(rig.Path("a.jpg")));
  EXPECT_EQ(rig.viewer->CropLayer, nullptr);
  EXPECT_FALSE(rig.viewer->btCrop->isChecked());
  // The second load starts in its own time, so the count is waited for rather than read once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return rig.loads->Count() == 2; }, kExpectedWithinMs));
  EXPECT_EQ(rig.host.recent, 1);
  EXPECT_FALSE(rig.viewer->isVisible());
  // Selecting the same item again (not Execute) loads nothing.
  rig.Open(QStringLiteral("a.jpg"));
  // Time for an unwanted load to start. The count has to remain 2, as selecting the current item
  // again is not a request to reload it.
  QTest::qWait(50);
  EXPECT_EQ(rig.loads->Count(), 2);
}

TEST(ViewerWindow, AfterTheItemLeftTheListNothingDangles) {
  TRig rig({"a.jpg", "b.jpg"});
  rig.Show();
  rig.loads->Hold(rig.Path("a.jpg"));
  rig.Open(QStringLiteral("a.jpg"));
  ASSERT_TRUE(rig.loads->WaitStarted(rig.Path("a.jpg")));
  // The item goes while its load is held, so from here the host answers -1 for the viewer's
  // current path.
  rig.host.items.erase(rig.host.items.begin());  // a folder change
  rig.loads->Release();
  QTest::qWait(100);
  // The load ended normally, but a picture whose item is no longer listed is not shown.
  EXPECT_TRUE(rig.shown.isEmpty());
  rig.viewer->NextImage(1);
  rig.viewer->NextImage(-1);
  SendKey(rig.viewer.get(), Qt::Key_Right);
  // With no place in the list there is no neighbour to go to. Neither the direct calls nor the key
  // may turn the -1 into an index, and the viewer keeps its old path.
  EXPECT_TRUE(rig.host.selected.isEmpty());
  EXPECT_EQ(rig.viewer->MyItem(), rig.Path("a.jpg"));
}

TEST(ViewerWindow, CaptionCountsFilesOnlyAndTheWalkSkipsFolders) {
  TRig rig({"F:sub", "a.jpg", "F:other", "b.jpg", "c.jpg"});
  rig.Show();
  rig.Open(QStringLiteral("b.jpg"));
  // b.jpg has index 3 in the list but is the second of three files, as the two folders are not
  // counted.
  EXPECT_EQ(rig.viewer->windowTitle(), IsolatedText(QStringLiteral("b.jpg")) + QStringLiteral(" | 2/3"));
  EXPECT_EQ(rig.viewer->ImgNum, 2);
  EXPECT_EQ(rig.viewer->ImgCount, 3);
  struct {
    int key;
    const char *expected;
  } walk[] = {{Qt::Key_Left, "a.jpg"}, {Qt::Key_Down, "c.jpg"}, {Qt::Key_Right, "a.jpg"}, {Qt::Key_Up, "b.jpg"}};
  // Left and Down go back, Right and Up go forward, and both ends wrap round. From b: Left passes
  // over the folder to a, Down goes back from the first file to c, Right goes on from the last to
  // a, and Up goes to b. Each step starts where the one before ended, so the order of the table
  // matters.
  for (const auto &w : walk) {
    SendKey(rig.viewer.get(), w.key);
    EXPECT_EQ(rig.viewer->MyItem(), rig.Path(QString::fromLatin1(w.expected)));
  }
  // The wheel: towards the user is next.
  emit rig.viewer->imImage->ImageWheel(-120);
  EXPECT_EQ(rig.viewer->MyItem(), rig.Path("c.jpg"));
  emit rig.viewer->imImage->ImageWheel(120);
  EXPECT_EQ(rig.viewer->MyItem(), rig.Path("b.jpg"));
}

// Unlike the keys, the menu items do not wrap: Previous is off at the first file and Next at the
// last, so with a single file both are off.
TEST(ViewerWindow, PopupItemsFollowThePosition) {
  struct {
    QStringList list;
    const char *open;
    bool previous, next;
  } cases[] = {
      {{"a.jpg"}, "a.jpg", false, false},
      {{"a.jpg", "b.jpg"}, "a.jpg", false, true},
      {{"a.jpg", "b.jpg"}, "b.jpg", true, false},
      {{"a.jpg", "b.jpg", "c.jpg"}, "b.jpg", true, true},
  };
  for (const auto &c : cases) {
    TRig rig(c.list);
    rig.Open(QString::fromLatin1(c.open));
    // The items are brought up to date when the menu is about to open. Emitting the signal does
    // that without a menu on screen; reading the items without it would give an older state.
    emit rig.viewer->SpTBXPopupMenu1->aboutToShow();
    EXPECT_EQ(rig.viewer->mnuPrevious->isEnabled(), c.previous) << c.open;
    EXPECT_EQ(rig.viewer->mnuNext->isEnabled(), c.next) << c.open;
  }
}

TEST(ViewerWindow, FullScreenAndBackRestoresGeometryAndState) {
  TRig rig({"a.jpg"});
  rig.Show();
  rig.viewer->move(40, 30);
  rig.viewer->resize(800, 500);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rig.viewer->size() == QSize(800, 500); }, kExpectedWithinMs));
  // Taken after the resize has settled, since this is the geometry that leaving full screen has to
  // bring back.
  const QRect before = rig.viewer->geometry();
  SendKey(rig.viewer.get(), Qt::Key_F11);
  EXPECT_TRUE(rig.viewer->FullScreen());
  EXPECT_TRUE(rig.settings.values["FullScreen"].toBool());
  EXPECT_TRUE(rig.viewer->windowState() & Qt::WindowFullScreen);
  EXPECT_FALSE(rig.viewer->StatusBar1->isVisible());
  // A double click on the picture is the second way to switch, here used to leave the mode that
  // F11 entered. Window, setting and status bar have to agree whichever way is used.
  emit rig.viewer->imImage->ImageDoubleClicked(QPointF(10, 10));
  EXPECT_FALSE(rig.viewer->FullScreen());
  EXPECT_FALSE(rig.settings.values["FullScreen"].toBool());
  EXPECT_FALSE(rig.viewer->windowState() & Qt::WindowFullScreen);
  EXPECT_TRUE(QTest::qWaitFor([&] { return rig.viewer->geometry() == before; }, kExpectedWithinMs));
  EXPECT_EQ(rig.viewer->geometry().size(), before.size());
  EXPECT_EQ(rig.viewer->geometry().topLeft(), before.topLeft());
  // A key release that repeats does nothing.
  QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_F11, Qt::NoModifier, QString(), true);
  // The key's release does the switching, and a held key sends releases marked as repeats. If
  // those counted, holding F11 would make the window flicker between the two states.
  QApplication::sendEvent(rig.viewer.get(), &repeat);
  EXPECT_FALSE(rig.viewer->FullScreen());
  // The popup item is checked as the state.
  rig.viewer->mnuFullscreen->trigger();
  EXPECT_TRUE(rig.viewer->FullScreen());
  EXPECT_TRUE(rig.viewer->mnuFullscreen->isChecked());
  // Escape closes the window: it is only hidden, and the full-screen
  // choice stays for the next opening.
  SendKey(rig.viewer.get(), Qt::Key_Escape);
  EXPECT_FALSE(rig.viewer->isVisible());
  EXPECT_TRUE(rig.settings.values["FullScreen"].toBool());
}

TEST(ViewerWindow, SizeMenuKeepsItsCheckUntilAHandResize) {
  TRig rig({"a.jpg"});
  rig.settings.values["DebugMode"] = true;
  rig.Show();
  EXPECT_TRUE(rig.viewer->StatusBar1->isVisible());
  // The sizes in the menu are those of the picture control, not of the window, which needs extra
  // room for the status bar that debug mode shows. Entry 5 is 1280 x 720 and entry 0 is 160 x 120.
  rig.viewer->ChooseSize(5);
  const auto actions = rig.viewer->SizeGroup->actions();
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return rig.viewer->imImage->size() == QSize(1280, 720); }, kExpectedWithinMs))
      << rig.viewer->imImage->width() << "x" << rig.viewer->imImage->height();
  EXPECT_TRUE(actions[5]->isChecked());
  rig.viewer->ChooseSize(0);  // lowers the minimum size
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return rig.viewer->imImage->size() == QSize(160, 120); }, kExpectedWithinMs))
      << rig.viewer->imImage->width() << "x" << rig.viewer->imImage->height();
  EXPECT_TRUE(actions[0]->isChecked());
  rig.viewer->resize(700, 400);
  EXPECT_TRUE(QTest::qWaitFor([&] { return rig.viewer->size() == QSize(700, 400); }, kExpectedWithinMs));
  // Choosing a size also resizes the window, and that must keep the check mark. Only a resize from
  // elsewhere, as here to 700 x 400, clears it, so the viewer has to tell the two apart.
  for (QAction *a : actions) {
    EXPECT_FALSE(a->isChecked());
  }
}

TEST(ViewerWindow, DebugLoopWalksToTheLastFileAndStops) {
  TRig rig({"a.jpg", "F:sub", "b.jpg", "c.jpg"});
  rig.Show();
  rig.Open(QStringLiteral("a.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("a.jpg")));
  rig.viewer->mnuLoop->trigger();
  EXPECT_TRUE(rig.viewer->DebugModeLoop());
  EXPECT_EQ(rig.viewer->mnuLoop->text(), QStringLiteral("Stop Loop"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.viewer->DebugModeLoop(); }, kExpectedWithinMs));
  // The loop goes on from the picture already shown, so a.jpg is there once, the folder is passed
  // over, and the walk ends at c.jpg without wrapping as the keys do.
  EXPECT_EQ(rig.shown, QStringList({rig.Path("a.jpg"), rig.Path("b.jpg"), rig.Path("c.jpg")}));
  EXPECT_EQ(rig.viewer->mnuLoop->text(), QStringLiteral("Start Loop"));
  EXPECT_TRUE(rig.viewer->lbTiming->text().endsWith(QLatin1Char('s')));
}

TEST(ViewerWindow, DebugSaveProposesTheNameWithTheViewSizeAndScaler) {
  TRig rig({"p800x600.jpg"});
  rig.settings.values["DebugMode"] = true;
  rig.Show();
  rig.Open(QStringLiteral("p800x600.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("p800x600.jpg")));
  rig.host.saveAs.clear();  // the dialog is cancelled: nothing is written
  rig.viewer->mnuSave->trigger();
  // The proposal is the path without its extension, then the size of the view, not of the picture,
  // then the scaler's name. The size is read from the control because the debug bar takes part of
  // the window's height.
  EXPECT_EQ(rig.host.proposedSave,
            QStringLiteral("/pics/p800x600__%1x%2_%3")
                .arg(rig.viewer->imImage->width())
                .arg(rig.viewer->imImage->height())
                .arg(rig.viewer->cbInterpolation->currentText()));
  EXPECT_FALSE(rig.viewer->cbInterpolation->currentText().isEmpty());
}

TEST(ViewerWindow, FilteringShowsTheFilteredPictureForTheCurrentItemOnly) {
  TRig rig({"a.jpg", "b.jpg"});
  rig.settings.values["AutoApplyFilters"] = true;
  rig.settings.values["FilterType"] = 2;
  rig.Show();
  rig.Open(QStringLiteral("a.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("a.jpg")));
  // FilterType 2 selects this filter. It is on by the time the picture shows, but its result comes
  // later, which is why the test waits again below.
  EXPECT_TRUE(rig.viewer->BitmapFilterer().ZELHistogramStretchFilterEnabled());
  // No red-eye library here: its filter stays off.
  EXPECT_FALSE(rig.viewer->BitmapFilterer().FotoNationRedEyeBitmapFilterEnabled());
  EXPECT_FALSE(rig.viewer->BitmapFilterer().PerfectlyClearBitmapFilterEnabled());
  // The pass publishes a new picture, which becomes the one displayed.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return rig.viewer->DisplayedBitmap() != rig.viewer->BitmapLoader().BitmapLoaded(); },
      kExpectedWithinMs));
  // The loaded picture and the filtered one are separate objects: the loader keeps the first
  // unchanged, so filtering can be switched off without loading again. The overlay must be gone as
  // soon as the result is displayed.
  EXPECT_FALSE(rig.viewer->FilterLayer->Visible());
  EXPECT_EQ(rig.viewer->LatestResult(), rig.viewer->DisplayedBitmap());
  // Switched off by the settings: the next load shows the loaded picture.
  rig.settings.values["AutoApplyFilters"] = false;
  rig.Open(QStringLiteral("b.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("b.jpg")));
  // Had the filter stayed on, its result would replace the loaded picture a moment later. The
  // pause gives it the chance, so that equal pointers mean something.
  QTest::qWait(50);
  EXPECT_EQ(rig.viewer->DisplayedBitmap(), rig.viewer->BitmapLoader().BitmapLoaded());
  EXPECT_FALSE(rig.viewer->BitmapFilterer().Enabled());
  EXPECT_EQ(rig.viewer->BmpThumb, rig.viewer->DisplayedBitmap());
  // A lower limit, one for each of the two pictures, because a filter pass may report details as
  // well.
  EXPECT_GE(rig.host.details, 2);
}

TEST(ViewerWindow, WithLayersOffNoOverlayAppearsAndCommentAndExifKeysOnlyChangeSettings) {
  TRig rig({"a.jpg", "bad.jpg"});
  auto meta = std::make_shared<TZELMetaData>();
  meta->Comment = QStringLiteral("Hello");
  // Set before the item is opened. Item returns a copy, but the copy shares this metadata through
  // the pointer.
  rig.host.items[0].MetaData = meta;
  rig.viewer->EnableLayers = false;
  rig.Show();
  rig.Open(QStringLiteral("a.jpg"));
  EXPECT_FALSE(rig.viewer->LoadLayer->Visible());
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("a.jpg")));
  // With layers off the keys still flip the two settings from false to true, though nothing is
  // drawn for them.
  SendKey(rig.viewer.get(), Qt::Key_C);
  SendKey(rig.viewer.get(), Qt::Key_X);
  EXPECT_TRUE(rig.settings.values["FullViewShowComments"].toBool());
  EXPECT_TRUE(rig.settings.values["FullViewShowExif"].toBool());
  for (TCustomLayer *layer : rig.viewer->imImage->Layers()) {
    EXPECT_FALSE(layer->Visible());
  }
  // With layers on the same keys show the two overlays.
  rig.viewer->EnableLayers = true;
  // Each key is pressed twice since the settings are already on: the first press turns them off
  // and the second turns them on again, this time with layers allowed, so the overlays appear.
  SendKey(rig.viewer.get(), Qt::Key_C);
  SendKey(rig.viewer.get(), Qt::Key_C);
  SendKey(rig.viewer.get(), Qt::Key_X);
  SendKey(rig.viewer.get(), Qt::Key_X);
  EXPECT_TRUE(rig.viewer->CommentLayer->Visible());
  EXPECT_EQ(rig.viewer->CommentLayer->Text(), QStringLiteral("Hello"));
  EXPECT_TRUE(rig.viewer->ExifLayer->Visible());
  EXPECT_TRUE(rig.viewer->ExifLayer->Lines().contains(QStringLiteral("Filename:  a.jpg")));
  EXPECT_TRUE(rig.viewer->ExifLayer->Lines().contains(QStringLiteral("Dimensions:  400 x 300")));
}

// Values of any length from the picture (10, 10,000, 64,000 characters of
// description and comment, one with a direction override): each line of
// the EXIF and comment layers is one line cut with an ellipsis to the view,
// the layers' bitmaps are never larger than the view, and a smaller view
// fits them again. The title keeps its own words after a name that
// reverses what follows it.
TEST(ViewerWindow, LongValuesAreCutToTheViewAndNamesKeepTheTitlesOrder) {
  // U+202E makes the text after it read from right to left. In a title without protection the " |
  // 1/1" after the name would be turned round too.
  const QString name = QStringLiteral("ok \u202ETXT.exe .jpg");
  for (const int length : {10, 10000, 64000}) {
    // The values are tried with and without the override in front, as cutting a line must not lose
    // the protection that keeps the label before the value.
    for (const QString &lead : {QString(), QStringLiteral("\u202E")}) {
      SCOPED_TRACE(std::to_string(length) + (lead.isEmpty() ? "" : " after an override"));
      TRig rig({name});
      auto meta = std::make_shared<TZELMetaData>();
      const QString value = lead + QString(length, u'W');
      meta->Comment = value + QStringLiteral("\nsecond line");
      meta->ExifData().FDescription = value;
      rig.host.items[0].MetaData = meta;
      rig.Show();
      rig.Open(name);
      ASSERT_TRUE(rig.WaitShown(name));
      TfrmImage &v = *rig.viewer;
      SendKey(&v, Qt::Key_C);
      SendKey(&v, Qt::Key_X);
      ASSERT_TRUE(v.CommentLayer->Visible());
      ASSERT_TRUE(v.ExifLayer->Visible());
      EXPECT_TRUE(ReadsLeftToRight(ShownTitle(v), QStringLiteral(" | 1/1"), v.font()))
          << v.windowTitle().toStdString();
      for (const QSize size : {QSize(1000, 700), QSize(420, 260)}) {
        SCOPED_TRACE(size.width());
        v.resize(size);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
              // The window may not go below its minimum size, so the expected size is the larger
              // of the two in each direction. The picture control must also have followed, or the
              // overlays would be measured against the old view.
              return v.size() == size.expandedTo(v.minimumSize()) && v.imImage->width() > 0 &&
                     v.imImage->width() <= v.width();
            },
            kExpectedWithinMs))
            << v.width() << "x" << v.height();
        // Handles events still queued after the resize, so the layers are fitted to the new view
        // before they are measured.
        QApplication::processEvents();
        const QSize view = v.imImage->size();
        for (TAlignLayer *layer : {v.CommentLayer, v.ExifLayer}) {
          EXPECT_LE(layer->Bitmap().Width(), view.width());
          EXPECT_LE(layer->Bitmap().Height(), view.height());
          const QRectF place = layer->GetAdjustedLocation();
          EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(view)).contains(place)) << place.x() << "," << place.y();
        }
        QFont font = v.ExifLayer->Font();
        const QFontMetrics metrics(font);
        const QStringList lines = v.ExifLayer->ShownLines();
        const QStringList described = lines.filter(QStringLiteral("Description:  "));
        ASSERT_EQ(described.size(), 1) << lines.join('\n').toStdString();
        // Measured with the layer's own font, because the cut is made by pixel width and not by a
        // number of characters.
        for (const QString &line : lines) EXPECT_LE(metrics.horizontalAdvance(line), view.width());
        // Ten characters may fit without being cut, so the ellipsis is required only of the long
        // values.
        if (length > 10) {
          EXPECT_TRUE(described[0].endsWith(QChar(0x2026)));
        }
        EXPECT_TRUE(ReadsLeftToRight(described[0], QStringLiteral("Description:  "), font));
        const QString comment = v.CommentLayer->ShownText();
        // The comment has two lines in the metadata but is shown as one, so its line break has to
        // be gone.
        EXPECT_FALSE(comment.contains(u'\n'));
        if (length > 10) {
          EXPECT_TRUE(comment.endsWith(QChar(0x2026))) << comment.size();
        }
        // Drawn: the picture control shows the box over the picture.
        const QImage drawn = v.imImage->RenderToImage();
        EXPECT_EQ(drawn.size(), view);
      }
    }
  }
}

// The window sees the keys before the focused control: with the debug bar
// shown its interpolation box may have the focus, and the viewer's keys,
// delivered through the window to that box, still act on the picture and
// leave the box's choice alone.
TEST(ViewerWindow, KeysReachTheWindowBeforeTheFocusedInterpolationBox) {
  TRig rig({"a.jpg", "b.jpg"});
  rig.settings.values["DebugMode"] = true;
  rig.settings.values["FilterType"] = 2;  // the program's own correction
  TfrmImage &v = *rig.viewer;
  // Replaces the beep for the rating and filter keys pressed below, which this test does not
  // count.
  v.Beep = [] {};
  rig.Show();
  rig.Open(QStringLiteral("a.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("a.jpg")));
  // Keys sent to the window handle go to the focused widget of an active window, so the window
  // must be active before the box can have the focus.
  v.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
  ASSERT_TRUE(v.cbInterpolation->isVisible());
  v.cbInterpolation->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(v.cbInterpolation->hasFocus());
  // Remembered because a combo box takes typed characters as a search among its own entries. If a
  // key got through to it, the choice and with it the scaler could change unnoticed.
  const int choice = v.cbInterpolation->currentIndex();
  const QVariant interpolation = rig.settings.values["Interpolation"];

  // Sent to the window handle, as the platform delivers keys, so it goes through the window's
  // handling before the focused box. Sending it to the viewer widget would skip the very step
  // under test.
  QTest::keyClick(v.windowHandle(), Qt::Key_X);
  EXPECT_TRUE(rig.settings.values["FullViewShowExif"].toBool());
  QTest::keyClick(v.windowHandle(), Qt::Key_B);
  EXPECT_TRUE(v.btFilter->isChecked());
  EXPECT_TRUE(v.BitmapFilterer().ZELHistogramStretchFilterEnabled());
  QTest::keyClick(v.windowHandle(), Qt::Key_3);
  EXPECT_EQ(v.rbRate->Rate(), 3);
  QTest::keyClick(v.windowHandle(), Qt::Key_Right);
  // Right moved from index 0 to 1. It is the only entry, as the first picture was opened without
  // the host.
  EXPECT_EQ(rig.host.selected, QList<int>{1});

  EXPECT_EQ(v.cbInterpolation->currentIndex(), choice);
  EXPECT_EQ(rig.settings.values["Interpolation"], interpolation);
  // Keys the window leaves alone still reach the box.
  QTest::keyClick(v.windowHandle(), Qt::Key_End);
  EXPECT_EQ(v.cbInterpolation->currentIndex(), v.cbInterpolation->count() - 1);
}

// A crop applied with the EXIF lines shown: their size of the picture in
// memory is the cropped one at once; the file's own sizes stay.
TEST(ViewerWindow, ACropShowsItsSizeInTheExifLinesAtOnce) {
  TRig rig({"p800x600.jpg"});
  rig.Show();
  rig.Open(QStringLiteral("p800x600.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("p800x600.jpg")));
  TfrmImage &v = *rig.viewer;
  SendKey(&v, Qt::Key_X);
  ASSERT_TRUE(v.ExifLayer->Visible());
  // The size in memory is the last line, so the same place can be read again after the crop.
  ASSERT_EQ(v.ExifLayer->Lines().last(), QStringLiteral("Dimensions:  800 x 600"));
  // The crop button of the toolbar, which the mouse near the bottom shows.
  QCursor::setPos(v.imImage->mapToGlobal(QPoint(v.imImage->width() / 2, v.imImage->height() - 40)));
  // Makes the viewer look at the mouse position now instead of waiting for its next turn. The
  // button has to be visible for the click to count.
  v.PollMouse();
  ASSERT_TRUE(v.btCrop->isVisible());
  QTest::mouseClick(v.btCrop, Qt::LeftButton);
  ASSERT_NE(v.CropLayer, nullptr);
  // Return applies the crop, which ends the layer and puts a new, smaller picture in place.
  SendKey(&v, Qt::Key_Return);
  ASSERT_EQ(v.CropLayer, nullptr);
  ASSERT_TRUE(v.Cropped());
  const auto cropped = v.DisplayedBitmap();
  ASSERT_TRUE(cropped);
  // If the crop had left the size at 800 x 600, the check of the last line would pass without the
  // line having been renewed.
  ASSERT_NE(QSize(cropped->Width(), cropped->Height()), QSize(800, 600));
  const QStringList lines = v.ExifLayer->Lines();
  EXPECT_EQ(lines.last(), QStringLiteral("Dimensions:  %1 x %2").arg(cropped->Width()).arg(cropped->Height()))
      << lines.join('\n').toStdString();
}

TEST(ViewerWindow, LayoutCentresTheRowAndTheStatusAndPlacesTheArrowsAtThePicture) {
  // The first view is larger than the 800 x 600 picture and the second is smaller in both
  // directions, so the arrows are checked beside an unscaled picture and beside a reduced one. The
  // odd width also brings out the rounding.
  for (QSize size : {QSize(1000, 700), QSize(743, 488)}) {
    TRig rig({"p800x600.jpg"}, size);
    rig.settings.values["ReduceOnly"] = true;
    rig.settings.values["FilterType"] = 2;  // the program's own correction
    rig.viewer->UpdateView();  // as after the options dialog
    rig.Show();
    rig.Open(QStringLiteral("p800x600.jpg"));
    ASSERT_TRUE(rig.WaitShown(QStringLiteral("p800x600.jpg")));
    TfrmImage &v = *rig.viewer;
    const int W = v.imImage->width(), H = v.imImage->height();
    // The row: 599 pixels wide, less the red-eye button (no library here),
    // 60 above the bottom, the cross 4 lower.
    const int left = (W - 567) / 2;
    // 599 less the 32 pixels of the red-eye button is 567. In a view 1000 wide the row starts at
    // (1000 - 567) / 2 = 216, rounded down, so the rating control is at 251 and the left arrow of
    // the cross at 481.
    EXPECT_EQ(v.imImage->findChild<QWidget *>(QStringLiteral("imleft"))->pos(), QPoint(left, H - 60));
    EXPECT_EQ(v.rbRate->pos(), QPoint(left + 35, H - 60));
    EXPECT_EQ(v.btL->pos(), QPoint(left + 265, H - 56));
    EXPECT_EQ(v.btR->pos(), QPoint(left + 313, H - 56));
    EXPECT_EQ(v.btT->pos(), QPoint(left + 289, H - 80));
    EXPECT_EQ(v.btB->pos(), QPoint(left + 289, H - 32));
    EXPECT_EQ(v.btFilter->pos(), QPoint(left + 471, H - 60));
    EXPECT_EQ(v.btSave->pos(), QPoint(left + 503, H - 60));
    EXPECT_FALSE(v.btRedeyes->isVisible());
    EXPECT_EQ(v.lbStatus->pos(), QPoint(W / 2 - 150, H / 2 - 10));
    // The integer division matters: with a height of 700 the block starts at 350 - 41 / 2 = 330,
    // and the bar is 25 below that, at 355.
    EXPECT_EQ(v.pbStatus->pos(), QPoint(W / 2 - 100, (H / 2 - (20 + 16 + 5) / 2) + 25));
    // The picture at 1:1 when it fits (ReduceOnly), centred; arrows at its edges.
    const QRectF picture = v.imImage->GetBitmapRect();
    // In the larger view the picture keeps its 800 pixels and begins at (1000 - 800) / 2 = 100.
    // Its right edge is then at 900, and the right arrow, 32 wide and inside the edge, at 868.
    const int pictureLeft = size.width() >= 800 && size.height() >= 600 ? (W - 800) / 2 : int(picture.left());
    EXPECT_EQ(v.btArrowLeft->pos(), QPoint(pictureLeft, H / 2 - 16));
    EXPECT_EQ(v.btArrowRight->x(), int(picture.right()) - 32);
  }
}

// The overlays stay clear of the buttons. The arrows at the edges of a
// narrow picture go round "Loading" in the middle while the next one loads;
// with no picture to show they keep to the view's sides, not over "Error
// loading". The comment at the bottom rises above the navigation cross
// while the toolbar shows, and goes back down when it hides.
TEST(ViewerWindow, OverlaysStayClearOfTheArrowsAndTheNavigationCross) {
  TRig rig({"a.jpg", "tall40x400.jpg", "held.jpg", "bad.jpg", "z.jpg"}, QSize(743, 488));
  auto meta = std::make_shared<TZELMetaData>();
  meta->Comment = QStringLiteral("A comment under the picture");
  rig.host.items[0].MetaData = meta;
  // Set before the window is shown, so the comment comes up with the first picture and no key is
  // needed.
  rig.settings.values["FullViewShowComments"] = true;
  rig.Show();
  rig.Open(QStringLiteral("a.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("a.jpg")));
  TfrmImage &v = *rig.viewer;
  const int W = v.imImage->width(), H = v.imImage->height();
  // Moves the real cursor and polls at once, so showing and hiding the toolbar does not depend on
  // a timer's timing.
  const auto mouseAt = [&](int y) {
    QCursor::setPos(v.imImage->mapToGlobal(QPoint(W / 2, y)));
    v.PollMouse();
  };
  ASSERT_TRUE(v.CommentLayer->Visible());
  mouseAt(H / 4);
  ASSERT_FALSE(v.rbRate->isVisible());
  // The resting place, 8 pixels above the bottom, taken while the toolbar is hidden. It serves as
  // the reference both for the raised position and for the way back.
  const QRectF low = v.CommentLayer->Location();
  EXPECT_EQ(int(low.bottom()), H - 8);
  mouseAt(H - 10);
  ASSERT_TRUE(v.rbRate->isVisible());
  const QRectF raised = v.CommentLayer->Location();
  EXPECT_EQ(raised.size(), low.size());
  for (QWidget *w :
       {static_cast<QWidget *>(v.btT), static_cast<QWidget *>(v.btL), static_cast<QWidget *>(v.btPlay),
        static_cast<QWidget *>(v.btR), static_cast<QWidget *>(v.btB), static_cast<QWidget *>(v.rbRate)})
    EXPECT_FALSE(raised.intersects(QRectF(w->geometry()))) << w->objectName().toStdString();
  // The top button of the cross is 80 above the bottom, so the comment has to end at least 88
  // above it instead of 8. Its size stays the same; it moves and is not fitted anew.
  EXPECT_LE(raised.bottom(), v.btT->y() - 8);
  mouseAt(H / 4);
  // Exactly the first position again. A small difference here would add up each time the toolbar
  // comes and goes.
  EXPECT_EQ(v.CommentLayer->Location(), low);

  // Buttons and layers are both placed in the coordinates of the picture control, so their
  // rectangles can be compared directly.
  const auto clear = [&](const QRectF &message) {
    for (QWidget *w : {static_cast<QWidget *>(v.btArrowLeft), static_cast<QWidget *>(v.btArrowRight)})
      EXPECT_FALSE(message.intersects(QRectF(w->geometry()))) << w->objectName().toStdString();
  };
  rig.Open(QStringLiteral("tall40x400.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("tall40x400.jpg")));
  // A height of 488 scales the 40 x 400 picture by 1.22 to about 49 pixels wide. Arrows at its
  // edges thus stand in the middle of the view, just where the message goes.
  const QRectF narrow = v.imImage->GetBitmapRect();
  ASSERT_LT(narrow.width(), 100);
  EXPECT_EQ(v.btArrowLeft->x(), int(narrow.left()));
  rig.loads->Hold(rig.Path("held.jpg"));
  rig.Open(QStringLiteral("held.jpg"));
  // The held load keeps "Loading" on screen while the arrows still belong to the narrow picture
  // shown before.
  ASSERT_TRUE(rig.loads->WaitStarted(rig.Path("held.jpg")));
  ASSERT_TRUE(v.LoadLayer->Visible());
  ASSERT_EQ(v.LoadLayer->Text(), QStringLiteral("Loading"));
  clear(v.LoadLayer->Location());
  rig.loads->Release();
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("held.jpg")));

  // Back to the narrow picture first, so the arrows start from the middle and must move out to the
  // sides when the next load fails.
  rig.Open(QStringLiteral("tall40x400.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("tall40x400.jpg")));
  rig.Open(QStringLiteral("bad.jpg"));
  ASSERT_TRUE(rig.WaitFailed(QStringLiteral("bad.jpg")));
  ASSERT_EQ(v.LoadLayer->Text(), QStringLiteral("Error loading"));
  ASSERT_TRUE(v.LoadLayer->Visible());
  const QRectF message = v.LoadLayer->Location();
  // Without a picture there are no edges to follow, so the arrows take the edges of the view: 0 on
  // the left and the width less their own 32 on the right.
  EXPECT_EQ(v.btArrowLeft->pos(), QPoint(0, H / 2 - 16));
  EXPECT_EQ(v.btArrowRight->pos(), QPoint(W - 32, H / 2 - 16));
  clear(message);
  // Either arrow shows on its side of the view.
  QCursor::setPos(v.imImage->mapToGlobal(QPoint(20, H / 2)));
  v.PollMouse();
  EXPECT_TRUE(v.btArrowLeft->isVisible());
  QCursor::setPos(v.imImage->mapToGlobal(QPoint(W - 20, H / 2)));
  v.PollMouse();
  EXPECT_TRUE(v.btArrowRight->isVisible());
}

// The digits of the main keyboard rate; the keypad's, whatever their value,
// do not.
TEST(ViewerWindow, MainKeyboardDigitsRateAndKeypadDigitsDoNot) {
  // The keypad sends the same key codes as the main digits, and only the modifier tells them
  // apart. For the keypad's 0 the rate would be 0 either way, so the empty list, the missing beep
  // and the idle timer are what show that it was left alone.
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int rate;  // afterwards
    QStringList rated;
  } cases[] = {
      {Qt::Key_3, Qt::NoModifier, 3, {"/pics/a.jpg 3"}},
      {Qt::Key_3, Qt::KeypadModifier, 0, {}},
      {Qt::Key_0, Qt::KeypadModifier, 0, {}},
      {Qt::Key_5, Qt::KeypadModifier, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(QStringLiteral("key %1%2").arg(c.key - Qt::Key_0).arg(c.modifiers ? " of the keypad" : "").toStdString());
    TRig rig({"a.jpg"});
    int beeps = 0;
    rig.viewer->Beep = [&] { ++beeps; };
    rig.Show();
    rig.Open(QStringLiteral("a.jpg"));
    ASSERT_TRUE(rig.WaitShown(QStringLiteral("a.jpg")));
    QTest::keyClick(rig.viewer->windowHandle(), c.key, c.modifiers);
    EXPECT_EQ(rig.viewer->rbRate->Rate(), c.rate);
    EXPECT_EQ(rig.host.rated, c.rated);
    EXPECT_EQ(beeps, c.rated.size());
    // A rating starts the timer that keeps the toolbar up; a key that does nothing must not bring
    // the toolbar out.
    EXPECT_EQ(rig.viewer->KeyTimer->isActive(), !c.rated.isEmpty());
  }
}

TEST(ViewerWindow, DigitsRateAndKeepTheToolbarUp) {
  TRig rig({"a.jpg"});
  rig.Show();
  rig.Open(QStringLiteral("a.jpg"));
  // Comes right after Open without waiting for the picture, since a rating belongs to the file and
  // not to what has been drawn so far. The 0 below takes the rating away again.
  SendKey(rig.viewer.get(), Qt::Key_4);
  EXPECT_EQ(rig.viewer->rbRate->Rate(), 4);
  EXPECT_TRUE(rig.viewer->KeyTimer->isActive());
  SendKey(rig.viewer.get(), Qt::Key_0);
  EXPECT_EQ(rig.viewer->rbRate->Rate(), 0);
}

TEST(ViewerWindow, RotationAndFilterKeysActWithABeepOnlyWhileAPictureShows) {
  // R turns by -90 and by 90 with Alt. keyWindow says whether the toolbar is held up afterwards,
  // which the filter and rating keys do but rotation does not. The last two rows press the keys
  // over a failed file, where neither may act or beep.
  struct {
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char *turn;  // the host's turn, null: none
    bool filter, keyWindow;
    int beeps;
  } cases[] = {
      {"a.jpg", Qt::Key_R, Qt::NoModifier, "-90", false, false, 1},
      {"a.jpg", Qt::Key_R, Qt::AltModifier, "90", false, false, 1},
      {"a.jpg", Qt::Key_B, Qt::NoModifier, nullptr, true, true, 1},
      {"a.jpg", Qt::Key_3, Qt::NoModifier, nullptr, false, true, 1},
      {"bad.jpg", Qt::Key_R, Qt::NoModifier, nullptr, false, false, 0},
      {"bad.jpg", Qt::Key_B, Qt::NoModifier, nullptr, false, false, 0},
  };
  for (const auto &c : cases) {
    const QString name = QString::fromLatin1(c.name);
    TRig rig({name});
    rig.settings.values["FilterType"] = 2;  // the program's own correction
    int beeps = 0;
    rig.viewer->Beep = [&] { ++beeps; };
    rig.Show();
    rig.Open(name);
    // A bad file never reports as shown, so each kind has its own signal to wait for. Pressing the
    // key earlier would test the loading state instead.
    ASSERT_TRUE(name == QLatin1String("bad.jpg") ? rig.WaitFailed(name) : rig.WaitShown(name));
    QTest::keyClick(rig.viewer.get(), c.key, c.modifiers);
    const QString what = QStringLiteral("%1 %2 %3").arg(name).arg(int(c.key)).arg(int(c.modifiers));
    EXPECT_EQ(beeps, c.beeps) << qPrintable(what);
    EXPECT_EQ(rig.host.rotated, c.turn ? QStringList{rig.Path(name) + QLatin1Char(' ') + QLatin1String(c.turn)}
                                       : QStringList())
        << qPrintable(what);
    EXPECT_EQ(rig.viewer->BitmapFilterer().ZELHistogramStretchFilterEnabled(), c.filter) << qPrintable(what);
    EXPECT_EQ(rig.viewer->btFilter->isChecked(), c.filter) << qPrintable(what);
    EXPECT_EQ(rig.viewer->KeyTimer->isActive(), c.keyWindow) << qPrintable(what);
  }
}

TEST(ViewerWindow, TheFilterKeyShowsTheToolbarForTheKeyWindowWhereverTheMouseIs) {
  TRig rig({"a.jpg"});
  rig.settings.values["FilterType"] = 2;
  rig.Show();
  rig.Open(QStringLiteral("a.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("a.jpg")));
  TfrmImage &v = *rig.viewer;
  EXPECT_EQ(v.KeyTimer->interval(), 5000);
  EXPECT_TRUE(v.KeyTimer->isSingleShot());
  // The mouse over the picture's upper part, far from the toolbar's place.
  QCursor::setPos(v.imImage->mapToGlobal(QPoint(v.imImage->width() / 2, v.imImage->height() / 4)));
  // Confirms that the mouse alone does not show the toolbar here, so its later appearance can only
  // come from the key.
  v.PollMouse();
  ASSERT_FALSE(v.rbRate->isVisible());
  // The window's length is checked above; a short one is waited out.
  v.KeyTimer->setInterval(300);
  QTest::keyClick(&v, Qt::Key_B);
  // This poll finds the mouse still far away, and the toolbar must stay because the key's timer is
  // running. Without that rule the next poll would hide it at once.
  v.PollMouse();
  EXPECT_TRUE(v.rbRate->isVisible());
  EXPECT_TRUE(v.btFilter->isVisible());
  EXPECT_TRUE(v.btFilter->isChecked());
  // The test does not poll during this wait: the window itself has to hide the toolbar once the
  // 300 ms are over.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !v.rbRate->isVisible(); }, kExpectedWithinMs))
      << "the toolbar stays after the key window";
  EXPECT_FALSE(v.KeyTimer->isActive());
}

TEST(ViewerWindow, EscapeThatClosesThePopupMenuLeavesTheWindowOpen) {
  TRig rig({"a.jpg", "b.jpg"});
  rig.Show();
  rig.viewer->activateWindow();
  // The keys below are sent without naming a widget, so Qt gives them to an open popup or else to
  // the active window. That only works if the viewer is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(rig.viewer.get()));
  rig.Open(QStringLiteral("a.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("a.jpg")));
  QMenu *menu = rig.viewer->SpTBXPopupMenu1;
  // A right click on the picture, through the window as the mouse gives it.
  const QPoint at = rig.viewer->imImage->mapTo(rig.viewer.get(), QPoint(100, 100));
  QTest::mouseClick(rig.viewer->windowHandle(), Qt::RightButton, {}, at);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == menu; }, kExpectedWithinMs));
  // Escape as the keyboard delivers it: the press to the open menu, which
  // closes; the release then to the window with the focus.
  QTest::keyPress(static_cast<QWidget *>(nullptr), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, kExpectedWithinMs));
  // The viewer closes at the release of Escape, and this release reaches it although the press
  // went to the menu. It must close only for an Escape whose press it got as well.
  QTest::keyRelease(static_cast<QWidget *>(nullptr), Qt::Key_Escape);
  ASSERT_TRUE(rig.viewer->isVisible()) << "the Escape that closed the menu closed the viewer too";
  // A whole Escape of the window's own closes it.
  QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_Escape);
  EXPECT_FALSE(rig.viewer->isVisible());
}

TEST(ViewerWindow, PropertiesAskTheHostForTheFileShown) {
  TRig rig({"a.jpg", "b.jpg"});
  rig.Open(QStringLiteral("b.jpg"));
  // Needs neither a visible window nor a finished load: the path of the current item is enough.
  rig.viewer->mnuProperties->trigger();
  EXPECT_EQ(rig.host.properties, QStringList{rig.Path("b.jpg")});
}

TEST(ViewerWindow, AutomaticFiltersEndTheirOverlayAndWaitCursorOnEveryPath) {
  // In the first case the filter is wanted but no pass can run, so nothing would report an end; in
  // the second the end comes from the pass. Both have to leave the window in the same state.
  struct {
    int filterType;
    const char *what;
  } cases[] = {
      {1, "the add-on's library is missing: nothing to run"},
      {2, "the program's own stretch: after its pass"},
  };
  for (const auto &c : cases) {
    TRig rig({"a.jpg", "b.jpg"});
    rig.settings.values["AutoApplyFilters"] = true;
    rig.settings.values["FilterType"] = c.filterType;
    rig.Show();
    rig.Open(QStringLiteral("a.jpg"));
    ASSERT_TRUE(rig.WaitShown(QStringLiteral("a.jpg"))) << c.what;
    TfrmImage &v = *rig.viewer;
    // All three signs must be gone: the "Applying Filter" layer, the wait cursor of the picture
    // control and a cursor set for the whole program. Any one left behind makes the viewer look
    // busy for good.
    auto settled = [&] {
      return !v.FilterLayer->Visible() && v.imImage->cursor().shape() != Qt::WaitCursor &&
             !QApplication::overrideCursor();
    };
    EXPECT_TRUE(QTest::qWaitFor(settled, kExpectedWithinMs))
        << c.what << ": \"Applying Filter\" or the wait cursor stays";
    // Switched by hand, off and on again: each pass that runs reports.
    for (int press = 0; press < 2; ++press) {
      QTest::keyClick(&v, Qt::Key_B);
      EXPECT_TRUE(QTest::qWaitFor(settled, kExpectedWithinMs)) << c.what << ", press " << press;
    }
    // The next picture, with the filter as the settings say.
    rig.Open(QStringLiteral("b.jpg"));
    ASSERT_TRUE(rig.WaitShown(QStringLiteral("b.jpg"))) << c.what;
    EXPECT_TRUE(QTest::qWaitFor(settled, kExpectedWithinMs)) << c.what << ", next picture";
  }
}

// ---------------------------------------------------------------- overlays

TEST(ViewerOverlay, SizesComeFromTheFontAndOneRenderPerUpdate) {
  TImage32 control;
  control.resize(743, 461);
  TAlignLayer layer(&control);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(12);
  // The font is not handed to the layer. The measurements below agree only while the layer's own
  // default is this same font and size, so a change there has to be made here too.
  const QFontMetrics fm(font);
  // Empty: a box of twice the inner spacing, all background.
  layer.SetText(QString());
  // With no text the box is the default inner spacing of 5 on each side, 10 in all.
  EXPECT_EQ(layer.Bitmap().Width(), 10);
  EXPECT_EQ(layer.Bitmap().Height(), 10);
  EXPECT_EQ(layer.Bitmap().Pixel(3, 3), 0xFF000000u);
  const int before = layer.RenderCount();
  // Between BeginUpdate and EndUpdate the four setters only store their values, and the layer is
  // drawn once at the end. Drawn at each setter, the counter would rise by more than one.
  layer.BeginUpdate();
  layer.SetAlignment(laBottomCenter);
  layer.SetOuterSpacing(8);
  layer.SetLines({QStringLiteral("one"), QStringLiteral("a longer line")});
  layer.SetInnerSpacing(4);
  layer.EndUpdate();
  EXPECT_EQ(layer.RenderCount(), before + 1);
  EXPECT_EQ(layer.TextWidth(), fm.horizontalAdvance(QStringLiteral("a longer line")));
  // Each line set through SetLines gets 2 pixels on top of the font's height. A text set through
  // SetText, further down, gets none.
  EXPECT_EQ(layer.TextHeight(), 2 * (fm.height() + 2));
  const int w = layer.TextWidth() + 8, h = layer.TextHeight() + 8;
  EXPECT_EQ(layer.Bitmap().Width(), w);
  // Centred with whole pixels and 8 above the bottom: a box 40 high would start at 461 - 40 - 8 =
  // 413.
  EXPECT_EQ(layer.Location(), QRectF(743 / 2 - w / 2, 461 - h - 8, w, h));
  // Text afterwards: the text, not the lines.
  layer.SetText(QStringLiteral("Hi"));
  EXPECT_EQ(layer.TextWidth(), fm.horizontalAdvance(QStringLiteral("Hi")));
  EXPECT_EQ(layer.TextHeight(), fm.height());
  // White stands for no background: the box is transparent where no text is.
  layer.SetBackground(0xFFFFFFFF);
  EXPECT_EQ(layer.Bitmap().Pixel(0, 0) >> 24, 0u);
  layer.SetBackground(0xFF000000);
  EXPECT_EQ(layer.Bitmap().Pixel(0, 0), 0xFF000000u);
  EXPECT_EQ(layer.Bitmap().MasterAlpha, 150);
  EXPECT_EQ(layer.Bitmap().DrawMode, dmBlend);
  // Text is drawn in white.
  bool white = false;
  // Where the letters fall depends on the font, so the test looks for one pure white pixel
  // anywhere instead of at a fixed place. The outer loop stops after the first row that has one.
  for (int y = 0; y < layer.Bitmap().Height() && !white; ++y)
    for (int x = 0; x < layer.Bitmap().Width(); ++x)
      if ((layer.Bitmap().Pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) white = true;
  EXPECT_TRUE(white);
}

// With no control there is no area to align to, so neither a position nor a new text may give the
// layer a place, and nothing may reach through the null pointer.
TEST(ViewerOverlay, ALayerWithoutAControlNeverMoves) {
  TAlignLayer layer(nullptr);
  layer.SetLeft(3);
  layer.SetAlignment(laCenter);
  layer.SetText(QStringLiteral("x"));
  EXPECT_EQ(layer.Location(), QRectF());
}

TEST(ViewerOverlay, ExifLinesFromJpegsMadeWithExiftool) {
  if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty()) GTEST_SKIP() << "exiftool missing";
  QTemporaryDir dir;
  // The colour space has two lines, its name then its number (none for 0);
  // the decoded size, the EXIF size and the size in memory one line each,
  // also where they agree.
  struct {
    // Arguments for exiftool. The "#" after a tag name writes the raw number instead of a name.
    // The description made of a single control character has to count as no description at all.
    QStringList tags;
    QSize memory;  // the picture in memory (empty: none)
    QStringList expected, absent;
    QStringList colourSpace;
  } cases[] = {
      {{"-ExposureTime=1/250", "-FNumber=2.8", "-FocalLength=50", "-ColorSpace#=1", "-ImageDescription=Lake",
        "-IFD0:ImageWidth=64", "-IFD0:ImageHeight=48"},
       {64, 48},
       {"Exposure Time:  1/250", "Aperture:  F/2.8", "Focal Length:  50.00 mm", "Description:  Lake",
        "EXIF:  ---------", "Dimensions:  64 x 48", "Memory:  ---------"},
       {"IPTC:  "},
       {"Color space:  sRGB", "Color space:  1"}},
      {{"-ColorSpace#=65535", "-IPTC:Headline=Big news", "-IPTC:City=Lyon", "-IFD0:ImageWidth=4000",
        "-IFD0:ImageHeight=3000"},
       {32, 24},
       {"IPTC:  ---------", "Headline:  Big news", "City:  Lyon", "Dimensions:  4000 x 3000",
        "Memory:  ---------", "Dimensions:  32 x 24"},
       {"Exposure Time:  ", "Aperture:  "},
       {"Color space:  Uncalibrated", "Color space:  65535"}},
      {{"-ColorSpace#=0", "-ImageDescription=\x05"},
       {},
       {"Filename:  t2.jpg"},
       {"Description:  ", "Memory:  "},
       {}},
      {{"-ColorSpace#=2"}, {}, {}, {}, {"Color space:  Unknown", "Color space:  2"}},
  };
  int n = 0;
  for (const auto &c : cases) {
    const QString file = dir.filePath(QStringLiteral("t%1.jpg").arg(n++));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(file, "JPEG"));
    QStringList args = c.tags;
    // Without -overwrite_original exiftool would leave a backup copy beside each file. The
    // arguments go to the program as a list with no shell between, so spaces and "#" need no
    // quoting.
    args << QStringLiteral("-overwrite_original") << file;
    ASSERT_EQ(QProcess::execute(QStringLiteral("exiftool"), args), 0);
    TZELMetaData meta;
    TMetaDataType kinds = kMetaDataAllKinds;
    ASSERT_TRUE(LoadFileMetaData(file, meta, kinds));
    const TBitmap32 memory(c.memory.width(), c.memory.height());
    const QStringList lines =
        TfrmImage::ExifInfoLines(file, &meta, QStringLiteral("Linear"), c.memory.isEmpty() ? nullptr : &memory);
    for (const QString &e : c.expected) {
      EXPECT_TRUE(lines.contains(e)) << qPrintable(e) << "\n" << qPrintable(lines.join('\n'));
    }
    // Compared by the start of the line, so a forbidden label is caught whatever value follows it.
    for (const QString &a : c.absent)
      for (const QString &l : lines) {
        EXPECT_FALSE(l.startsWith(a)) << qPrintable(l);
      }
    // Compared as a whole list, which also fixes the order, name before number, and rules out
    // further lines. An empty list requires that there is no such line.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^Color space:"))), c.colourSpace)
        << qPrintable(lines.join('\n'));
    EXPECT_EQ(lines.first(), QStringLiteral("SYSTEM:  ---------"));
    // The decoded size is written without spaces and the other two with them, so it can be told
    // apart even where the numbers agree.
    EXPECT_TRUE(lines.contains(QStringLiteral("Dimensions:  64x48")));
    EXPECT_TRUE(lines.contains(QStringLiteral("image filter:  Linear")));
  }
  // The EXIF size and the size in memory both listed where they agree:
  // Dimensions three times for the first file.
  const QString first = dir.filePath(QStringLiteral("t0.jpg"));
  TZELMetaData meta;
  TMetaDataType kinds = kMetaDataAllKinds;
  ASSERT_TRUE(LoadFileMetaData(first, meta, kinds));
  const TBitmap32 memory(64, 48);
  const QStringList lines = TfrmImage::ExifInfoLines(first, &meta, QStringLiteral("Linear"), &memory);
  EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^Dimensions:"))),
            (QStringList{"Dimensions:  64x48", "Dimensions:  64 x 48", "Dimensions:  64 x 48"}))
      << qPrintable(lines.join('\n'));
}

// ---------------------------------------------------------------- crop

TEST(ViewerCropLayer, DragsSlideThirdLinesShowOnlyWhileDraggingAndTheOutsideIsDimmed) {
  for (bool thirds : {true, false}) {
    TImage32 control;
    control.resize(600, 400);
    control.Bitmap().SetSize(600, 400);
    control.Bitmap().Clear(Color32(200, 200, 200));
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    TCropLayer crop(&control);
    crop.SetDisplayThirdLines(thirds);
    // A square of 301 centred in 600 x 400. The right and bottom values lie just outside it: 451 -
    // 150 is 301, pixel 150 is clear and pixel 149 is dimmed.
    EXPECT_EQ(crop.CropRect(), (TCropRect{150, 50, 451, 351}));
    EXPECT_EQ(crop.MinWidth, 75);
    // Dimmed outside, clear inside.
    const TBitmap32 &spot = crop.SpotLayer()->Bitmap();
    EXPECT_EQ(spot.Pixel(10, 10), Color32(0, 0, 0, 150));
    EXPECT_EQ(spot.Pixel(300, 200), 0u);
    EXPECT_EQ(spot.Pixel(150, 50), 0u);
    EXPECT_EQ(spot.Pixel(149, 50), Color32(0, 0, 0, 150));
    const QImage idle = control.RenderToImage();
    // Press inside and drag far to the right: the rectangle slides to the edge.
    QTest::mousePress(&control, Qt::LeftButton, {}, QPoint(300, 200));
    QTest::mouseMove(&control, QPoint(320, 200));
    EXPECT_TRUE(crop.isMoving());
    const QImage dragging = control.RenderToImage();
    // The thirds line at x = 170 + 301 / 3 (an untouched pixel when idle).
    const int x = 170 + 301 / 3;
    // The first comparison sees a change from the idle picture, the second a difference from a
    // pixel 3 further right. Row 120 is above the upper horizontal third, 50 + 100 = 150, so only
    // an upright line can make those two pixels differ.
    const bool lineSeen = dragging.pixel(x, 200) != idle.pixel(x, 200) ||
                          dragging.pixel(x, 120) != dragging.pixel(x + 3, 120);
    EXPECT_EQ(lineSeen, thirds);
    // A shift by 400 would put the left side at 550 and part of the square outside the view. It
    // stops at 600 - 301 = 299 with its width unchanged: moving must not shrink it.
    QTest::mouseMove(&control, QPoint(700, 200));
    QTest::mouseRelease(&control, Qt::LeftButton, {}, QPoint(700, 200));
    EXPECT_FALSE(crop.isMoving());
    EXPECT_EQ(crop.CropRect(), (TCropRect{299, 50, 600, 351}));
    EXPECT_EQ(crop.CropWidth(), 301);
    EXPECT_EQ(spot.Pixel(298, 200), Color32(0, 0, 0, 150));
    EXPECT_EQ(spot.Pixel(450, 200), 0u);
    const QImage after = control.RenderToImage();
    EXPECT_EQ(after.pixel(x, 120), after.pixel(x + 3, 120));  // no thirds once released
  }
}

TEST(ViewerCropLayer, ResizingByAHandleKeepsTheMinimumAndTheViewDoublingDoublesIt) {
  TImage32 control;
  control.resize(600, 400);
  control.Bitmap().SetSize(600, 400);
  control.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
  TCropLayer crop(&control);
  // The bottom-right handle dragged far up-left stops at the minimum size.
  QTest::mousePress(&control, Qt::LeftButton, {}, QPoint(451, 351));
  // The pointer goes beyond the opposite corner. The top left stays at (150, 50) and the size
  // stops at the minimum of 75, giving 225 and 125, so the rectangle neither turns over nor
  // becomes empty.
  QTest::mouseMove(&control, QPoint(100, 20));
  QTest::mouseRelease(&control, Qt::LeftButton, {}, QPoint(100, 20));
  EXPECT_EQ(crop.CropRect(), (TCropRect{150, 50, 225, 125}));
  // The view doubles: the rectangle doubles and stays over the same part.
  control.resize(1200, 800);
  control.Bitmap().SetSize(1200, 800);
  // The layer has to be told once the control and its bitmap have their new size, as it scales
  // from the old view to the new one. By a factor of 2, 150 becomes 300 and 225 becomes 450.
  crop.Resized();
  EXPECT_EQ(crop.CropRect(), (TCropRect{300, 100, 450, 250}));
}

// ---------------------------------------------------------------- real files

TEST(ViewerRealFiles, EveryFileShowsOrSaysErrorLoading) {
  ZEL_REQUIRE_TESTDATA();
  TScopedXdgHome home;
  StartImageLoaderFactory();
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  QTemporaryDir copy;
  const QDir source(TestDataFolder());
  QStringList paths;
  for (const QString &name : source.entryList(QDir::Files, QDir::Name)) {
    // The viewer works on copies in a temporary folder, so the source folder stays unchanged and
    // the damaged files below can lie beside the good ones.
    const QString target = copy.filePath(name);
    ASSERT_TRUE(QFile::copy(source.filePath(name), target));
    paths << target;
  }
  // Cut-off and hostile copies of a real JPEG beside them.
  QFile original(source.filePath(QStringLiteral("Canon.jpg")));
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray bytes = original.readAll();
  // From almost nothing to almost everything: two bytes, 100 bytes, half the file, and all but the
  // last three bytes. A decoder may fail early, fail in the middle of the picture or still
  // succeed, and the loop below accepts either result.
  for (int cut : {2, 100, int(bytes.size() / 2), int(bytes.size()) - 3}) {
    QFile f(copy.filePath(QStringLiteral("cut%1.jpg").arg(cut)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes.left(cut));
    paths << f.fileName();
  }
  {
    QFile f(copy.filePath(QStringLiteral("noise.jpg")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray noise = bytes.left(20);
    // A real start of 20 bytes is followed by a fixed pattern, 0, 239, 222 and so on, and not by
    // random bytes, so a failure can be repeated.
    for (int i = 0; i < 5000; ++i) noise.append(char((i * 7919) & 0xFF));
    f.write(noise);
    paths << f.fileName();
  }
  TFakeSettings settings;
  settings.values["FullViewShowExif"] = true;
  TPathListHost host(paths, copy.path());
  TfrmImage viewer(&settings);
  viewer.SetHost(&host);
  // The viewer selects through the host, and the host must pass the choice back for the viewer to
  // move on.
  host.OnSelected = [&](const QString &p) { viewer.SetMyItem(p); };
  QStringList done;
  // Success and failure go into the same list, so the wait below ends with either one and only a
  // load that never reports makes the test fail.
  QObject::connect(&viewer, &TfrmImage::PictureShown, [&](const QString &n) { done << n; });
  QObject::connect(&viewer, &TfrmImage::LoadFailed, [&](const QString &n) { done << n; });
  viewer.resize(800, 600);
  viewer.show();
  int pictures = 0;
  // One viewer takes all the files in turn, so whatever a damaged file leaves behind would show up
  // with the next one.
  for (const QString &path : paths) {
    ASSERT_TRUE(viewer.Execute(path) || !QFile::exists(path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.contains(path); }, kExpectedWithinMs)) << qPrintable(path);
    // The message and the view must agree: an error leaves no picture, and a picture leaves no
    // error text from the file before.
    if (viewer.LoadLayer->Text() == QLatin1String("Error loading")) {
      EXPECT_TRUE(viewer.imImage->Bitmap().Empty()) << qPrintable(path);
    } else {
      EXPECT_FALSE(viewer.imImage->Bitmap().Empty()) << qPrintable(path);
      ++pictures;
    }
  }
  EXPECT_GE(pictures, 20);  // the JPEGs
  EXPECT_TRUE(viewer.ExifLayer->Visible());
  ClearImageLoaders();
  EndImageLoaderFactory();
}

// ---------------------------------------------------------------- language

TEST(ViewerLanguage, ASwitchChangesHintsNotData) {
  TScopedXdgHome xdg;
  QTemporaryDir dir;
  TRig rig({"a.jpg", "b.jpg"});
  rig.settings.values["DebugMode"] = true;
  rig.Show();
  rig.Open(QStringLiteral("a.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("a.jpg")));
  // The timing and the scaler's name are data, not wording. They are noted before any translation
  // so the switch can be shown to leave them alone.
  const QString timing = rig.viewer->lbTiming->text();
  const QString scaler = rig.viewer->cbInterpolation->itemText(0);
  TLocaliser localiser;
  localiser.revision = 5;
  localiser.folder_origin = SP_ABSOLUTE;
  localiser.folder_name = dir.filePath(QStringLiteral("Lang"));
  localiser.file_prefix = QStringLiteral("TST_");
  localiser.reg_key = QStringLiteral("Software\\ZelTest\\Viewer");
  localiser.program_folder = dir.path();
  localiser.set_command_line({});
  // As the program body sets them up.
  for (const char *path : {"frmImage", "frmImage.lbTiming", "frmImage.lbStatus", "frmImage.cbInterpolation"})
    localiser.prop_list.excluded.Add(QString::fromLatin1(path));
  // Comes after the exclusions, so the excluded texts are not taken in for translation. The viewer
  // already exists, as the test is about switching an open window.
  localiser.Start();
  for (TStored_Strings *store : {static_cast<TStored_Strings *>(&localiser.in_code),
                                 static_cast<TStored_Strings *>(&localiser.in_comps)})
    for (int i = 0; i < store->Count(); ++i) {
      // Each text is given a made-up translation, "FR " before the original. Setting its revision
      // to the current one marks it as up to date.
      store->Item(i)->set_locale(QStringLiteral("FR ") + store->Item(i)->original());
      store->Item(i)->set_locale_rev(store->Item(i)->revision());
    }
  localiser.Generate_translation_file(1036);
  // Drops the translations from memory, so the "FR " texts seen below can only have been read back
  // from the file just written.
  localiser.clear_localisation();
  localiser.HotLanguageSwitch();
  ASSERT_EQ(localiser.locale_files.Count(), 1);
  ASSERT_TRUE(localiser.locale_files.Select(QStringLiteral("TST_France.ini")));
  EXPECT_EQ(rig.viewer->btCW->toolTip(), QStringLiteral("FR Rotate clockwise"));
  EXPECT_EQ(rig.viewer->mnuNext->text(), QStringLiteral("FR Next >"));
  // The title is built from the file's name and position, so it stays as it was while the hints
  // and menus change.
  EXPECT_EQ(rig.viewer->windowTitle(), IsolatedText(QStringLiteral("a.jpg")) + QStringLiteral(" | 1/2"));
  EXPECT_EQ(rig.viewer->cbInterpolation->itemText(0), scaler);
  EXPECT_EQ(rig.viewer->lbTiming->text(), timing);
  // New data, then back to English: the data stays the new one.
  rig.Open(QStringLiteral("b.jpg"));
  ASSERT_TRUE(rig.WaitShown(QStringLiteral("b.jpg")));
  // No selected file means the original texts. The title must now be that of b.jpg: putting back
  // the text remembered from before the switch would bring a.jpg's title back.
  localiser.set_selected(nullptr);
  EXPECT_EQ(rig.viewer->btCW->toolTip(), QStringLiteral("Rotate clockwise"));
  EXPECT_EQ(rig.viewer->windowTitle(), IsolatedText(QStringLiteral("b.jpg")) + QStringLiteral(" | 2/2"));
  EXPECT_EQ(rig.viewer->cbInterpolation->itemText(0), scaler);
}

// The pictures beside a file opened alone: "x\xFF.jpg" and "x\xFE.jpg",
// whose names are not UTF-8, are left out, and "x\xEF\xBF\xBD.jpg", which
// Qt's listing makes of all three, comes once.
TEST(ViewerPathList, PicturesWhoseNamesAreNotUtf8AreLeftOutNeverShownAsAnother) {
  TScopedXdgHome home;
  StartImageLoaderFactory();
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  QTemporaryDir dir;
  // The twin's name holds U+FFFD itself and is valid UTF-8. Qt puts the same character in place of
  // bytes it cannot decode, which is why the two odd names below look the same as this one in a
  // listing.
  const QString twin = dir.filePath(QString::fromUtf8("x\uFFFD.jpg")), a = dir.filePath("a.jpg");
  for (const QString &path : {twin, a}) {
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(path, "JPEG"));
  }
  TByteNamedEntries odd;
  // These names are given as raw bytes, since no QString could express them. Each must really have
  // been created, or the listing would have nothing to leave out.
  for (const char *name : {"x\xFF.jpg", "x\xFE.jpg"}) ASSERT_FALSE(odd.File(dir.path(), name, "stray").isEmpty());
  // The opened file is part of the result, and the twin comes once although three entries of the
  // folder read alike.
  EXPECT_EQ(TPathListHost::FolderPictures(a), (QStringList{a, twin}));
  EndImageLoaderFactory();
}
