// The details panel and the thumbnail toolbar on the offscreen platform:
// exposure fractions, preview sizes, rows against exiftool on camera files,
// the in-place editors, the size slider, the hover bar, the image button,
// continuous shooting with a fake camera, and a language switch.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <cmath>

#include "C_ImageButton.h"
#include "C_RateBox.h"
#include "C_ZELExplorerListview.h"
#include "F_About.h"
#include "F_FrameDetails.h"
#include "F_FrameToolbar.h"
#include "F_Lumivue_Main.h"
#include "ListTestSupport.h"
#include "LocaleTestSupport.h"
#include "MetadataEditors.h"
#include "TBitmap32.h"
#include "TestHelpers.h"
#include "U_ExposureFraction.h"
#include "U_Localiser.h"
#include "U_LumivueData.h"

namespace {

// A list over a folder with both frames on it, in one window.
struct TFramesFixture {
  // The list, details panel and toolbar are children of window, which deletes them with itself, so
  // the raw pointers below need no delete. Both frames get the list before the window is shown.
  explicit TFramesFixture(int cell = 128) {
    EnsureJpegLoader();
    window.resize(900, 600);
    list = new TZELExplorerListview(&window);
    list->setGeometry(0, 0, 600, 600);
    list->SetCellSize(cell);
    details = new TFrameDetails(&window);
    details->setGeometry(600, 0, 300, 600);
    toolbar = new TFrameToolbar(&window);
    toolbar->setGeometry(0, 0, 10, 10);
    details->SetList(list);
    toolbar->SetList(list);
    toolbar->SetData(&data);
    window.show();
  }
  // Fills the list from folder and returns once its files have settled: metadata loaded when asked
  // for, and a thumbnail present or given up on. False means that one of the two 20 second waits
  // ran out.
  bool Browse(const QString &folder, bool metadata = true) {
    list->MetaDataManager().Enabled = metadata;
    // The spy must exist before BrowseTo, or an enumeration that ends at once would go unseen.
    // wait() answers false for a signal that came before it was called, hence the look at count()
    // as well.
    QSignalSpy done(list, &TZELExplorerListview::EnumFinished);
    list->BrowseTo(folder);
    if (!(done.wait(20000) || done.count() > 0)) return false;
    return QTest::qWaitFor(
        [&] {
          for (int r = 0; r < list->Model()->rowCount(); ++r) {
            const TMyExplorerItem *i = list->Model()->Item(r);
            if (i->IsFolder) continue;
            if (metadata && i->MetaDataState != msLoaded) return false;
            // A missing thumbnail counts as settled when the failure was noted for the file's
            // present modification time; a failure noted for an older state of the file keeps the
            // wait going.
            if (i->Thumb.isNull() && i->ThumbFailedMTime != i->MTimeMs) return false;
          }
          return true;
        },
        20000);
  }
  void Select(int row) {
    list->selectionModel()->select(list->Model()->index(row), QItemSelectionModel::ClearAndSelect);
  }
  int RowOf(const QString &name) const {
    for (int r = 0; r < list->Model()->rowCount(); ++r)
      if (list->Model()->Item(r)->Name == name) return r;
    // No row carries this name; -1 is not a row to pass on to Select.
    return -1;
  }
  // The value cell of a row of a group (0 file, 1 EXIF).
  QModelIndex Value(int group, int row) const {
    // The model is a tree: groups are the top rows, and a group's entries are its children with
    // their value in column 1.
    return details->Model()->index(row, 1, details->Model()->index(group, 0));
  }
  QString ValueText(int group, int row) const { return Value(group, row).data().toString(); }

  QWidget window;
  TLumivueData data;
  TZELExplorerListview *list;
  TFrameDetails *details;
  TFrameToolbar *toolbar;
};

}  // namespace

// ------------------------------------------------------------- exposure

TEST(ExposureFraction, ContinuedFractionsAndTheApexShutterSpeed) {
  struct TCase {
    double exposure, apex;
    const char *text;
  };
  // The apex value counts when the exposure is 0: apex 8 gives 2^-8 = 1/256 and -2 gives 2^2 = 4,
  // while 1/60 with apex 5 stays 1/60 and does not become 1/32. Both at 0 mean no exposure known,
  // so the text is empty, as it is for negative and NaN exposures.
  const TCase cases[] = {
      {1.0 / 250, 0, "1/250"}, {0.0025, 0, "1/400"}, {0.6, 0, "3/5"},   {2.5, 0, "5/2"},
      {0, 0, ""},              {0, 8, "1/256"},      {0, -2, "4"},      {1.0 / 3, 0, "1/3"},
      {1.0 / 60, 5, "1/60"},   {30, 0, "30"},        {-1, 0, ""},       {std::nan(""), 0, ""},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(TFrameDetails::ExposureText(c.exposure, c.apex), QString::fromLatin1(c.text))
        << c.exposure << " apex " << c.apex;
  EXPECT_EQ(ToFraction(0.004), (TFraction{1, 250}));
  EXPECT_EQ(ToFraction(std::exp2(-8.0)), (TFraction{1, 256}));
}

// -------------------------------------------------------------- preview

TEST(DetailsPanel, PreviewSizesKeepTheAspectAndNeverVanish) {
  struct TCase {
    int w, h, pw, ph;
  };
  // The longer side becomes 120, also for small pictures: 60 x 40 grows to 120 x 80. For 12000 x
  // 50 the short side would be 120 * 50 / 12000 = 0.5, which is held at 1 so that a pixmap can
  // still be made. A zero width gives an invalid QSize.
  const TCase cases[] = {{4000, 3000, 120, 90}, {3000, 4000, 90, 120}, {500, 500, 120, 120},
                         {12000, 50, 120, 1},   {50, 12000, 1, 120},   {60, 40, 120, 80},
                         {0, 10, 0, 0}};
  TFrameDetails frame;
  for (const TCase &c : cases) {
    EXPECT_EQ(TFrameDetails::PreviewSize(QSize(c.w, c.h)), c.pw ? QSize(c.pw, c.ph) : QSize()) << c.w << "x" << c.h;
    // The empty case has no bitmap to draw, and the area limit keeps a very large case added to
    // the table from allocating its pixels. The product is taken in 64 bits so that it cannot
    // overflow first.
    if (c.w == 0 || c.w * qint64(c.h) > 20000000) continue;
    TBitmap32 picture(c.w, c.h);
    picture.Clear(Color32(200, 40, 40));
    frame.UpdateDetailsThumb(picture);
    ASSERT_FALSE(frame.imPreviewM->pixmap().isNull()) << c.w << "x" << c.h;
    EXPECT_EQ(frame.imPreviewM->pixmap().size(), QSize(c.pw, c.ph));
    EXPECT_EQ(frame.imPreviewM->pixmap().toImage().pixelColor(0, 0).red(), 200);
  }
  // An empty bitmap must clear the preview left by the last case, not keep showing it.
  frame.UpdateDetailsThumb(TBitmap32());
  EXPECT_TRUE(frame.imPreviewM->pixmap().isNull());
}

// ------------------------------------------------------------- toolbar

TEST(ToolbarSlider, ClicksAndDragsEndWhereTheTableSays) {
  struct TCase {
    int start;
    const char *what;
    int x;
    int end;
  };
  // Plus and minus move by 10 and stop at 32 and 512, so 40 - 10 ends at 32 and 508 + 10 at 512.
  // For the track, x counts from its left edge and names the knob's middle: with a knob 11 wide on
  // a track of 112, x = 56 gives 32 + (56 - 5) * 480 / 101, about 274. Positions beyond the ends
  // are clamped; x is unused for the buttons.
  const TCase cases[] = {{96, "plus", 0, 106},   {96, "minus", 0, 86},   {40, "minus", 0, 32},
                         {508, "plus", 0, 512},  {200, "track", -5, 32}, {200, "track", 0, 32},
                         {200, "track", 112, 512}, {200, "track", 5, 32}, {32, "track", 56, 274}};
  TFrameToolbar bar;
  for (const TCase &c : cases) {
    bar.SetThumbSize(c.start);
    const QString what = QString::fromLatin1(c.what);
    if (what == "plus")
      bar.PlusClick();
    else if (what == "minus")
      bar.MinusClick();
    else
      bar.TrackAt(c.x);
    // The requested size is there at once, while the shown size follows by timer; it is compared
    // after t_size has stopped.
    EXPECT_EQ(bar.RequestedThumbSize(), c.end) << c.start << " " << c.what << " " << c.x;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar.t_size.isActive(); }, 3000));
    EXPECT_EQ(bar.ThumbSize(), c.end);
    EXPECT_EQ(bar.i_cursor->x(), bar.KnobLeft(c.end));
  }
  // The knob's left edge travels from the track's start to its width less the knob's own 11
  // pixels, so the knob stays within the track at both ends.
  EXPECT_EQ(bar.KnobLeft(32), bar.i_thumbsize->x());
  EXPECT_EQ(bar.KnobLeft(512), bar.i_thumbsize->x() + 112 - 11);
}

TEST(ToolbarSlider, EachTickHalvesTheDistance) {
  TFrameToolbar bar;
  bar.SetThumbSize(96);
  // The timer is stopped here and again after the click, so that no tick of its own can slip in
  // between the counted ones.
  bar.t_size.stop();
  QList<int> sizes;
  bar.PlusClick();
  bar.t_size.stop();  // ticked by hand
  for (int i = 0; i < 6 && bar.ThumbSize() != bar.RequestedThumbSize(); ++i) {
    bar.SizeTick();
    sizes << bar.ThumbSize();
  }
  // From 96 to 106 the distances are 10, 5, 2 and 1, and the steps 5, 3, 1 and 1. Halves round up;
  // rounded down, the last distance of 1 would give a step of 0 and the size would not arrive.
  EXPECT_EQ(sizes, (QList<int>{101, 104, 105, 106}));
}

TEST(ToolbarSlider, ABurstOfChangesAppliesOnce) {
  TFramesFixture f;
  QSignalSpy applied(f.toolbar, &TFrameToolbar::ThumbSizeApplied);
  f.toolbar->SetThumbSize(100);
  QTest::qWait(100);
  f.toolbar->SetThumbSize(150);
  QTest::qWait(100);
  f.toolbar->SetThumbSize(180);
  // 200 ms after the first change nothing has been applied, so a later change must put off the one
  // waiting.
  EXPECT_EQ(applied.count(), 0);
  ASSERT_TRUE(applied.wait(1000));
  // Time for a second, unwanted signal to show up before the count is checked.
  QTest::qWait(500);
  ASSERT_EQ(applied.count(), 1);
  EXPECT_EQ(applied.at(0).at(0).toInt(), 180);
  EXPECT_EQ(f.data.ThumbSize, 180);
  EXPECT_EQ(f.list->CellSize(), 180);
}

TEST(ImageButton, PicturesFollowTheState) {
  TZelImageButton button;
  auto picture = [](QColor c) {
    QPixmap pm(20, 20);
    pm.fill(c);
    return pm;
  };
  button.SetPictureDisabled(picture(Qt::gray));
  button.SetPictureChecked(picture(Qt::red));
  button.SetPictureUnchecked(picture(Qt::green));
  button.SetPictureCheckedOver(picture(Qt::darkRed));
  button.SetPictureUncheckedOver(picture(Qt::darkGreen));
  button.show();
  struct TCase {
    bool enabled, checked, over;
    Qt::GlobalColor colour;
  };
  // Disabled wins over both other states; otherwise checked picks the pair of pictures and the
  // mouse picks one of the two.
  const TCase cases[] = {{false, true, true, Qt::gray},   {true, true, true, Qt::darkRed},
                         {true, true, false, Qt::red},    {true, false, true, Qt::darkGreen},
                         {true, false, false, Qt::green}};
  int x = 3;
  for (const TCase &c : cases) {
    button.setEnabled(c.enabled);
    button.SetChecked(c.checked);
    // Clears the hover state left by the previous case, which would otherwise carry over into a
    // case without the mouse.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    // The position moves on by a pixel for each hover, since a move to the same place may bring no
    // event.
    if (c.over) QTest::mouseMove(&button, QPoint(++x, 10));
    EXPECT_EQ(button.CurrentPicture().toImage().pixelColor(5, 5), QColor(c.colour))
        << c.enabled << c.checked << c.over;
  }
  // A press shows the pressed (checked) picture; the release falls back and clicks.
  button.setEnabled(true);
  button.SetChecked(false);
  int clicks = 0;
  button.OnClick = [&](TZelImageButton *) { ++clicks; };
  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(button.Checked());
  EXPECT_TRUE(button.Over());
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(button.Checked());
  EXPECT_EQ(clicks, 1);
  // Released outside: no click.
  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(40, 40));
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(button.Checked());
}

namespace {

// Stands in for the main window as the toolbar's host: it answers from its fields and notes the
// calls made to it, so a test sets the fields, clicks and reads the notes. A shot is noted even
// when Succeeds makes it fail, with its time in ms since construction.
struct TFakeCamera : IShootingHost {
  bool Connected = true;
  bool Succeeds = true;
  QString Folder;
  int Connects = 0;
  QStringList Shots;
  QList<qint64> ShotTimes;
  QElapsedTimer Clock;
  bool Checked = false;
  QStringList Warnings;
  TFakeCamera() { Clock.start(); }
  bool CameraConnected() override { return Connected; }
  void ConnectCamera() override { ++Connects; }
  bool TakeShot(const QString &folder) override {
    Shots << folder;
    ShotTimes << Clock.elapsed();
    return Succeeds;
  }
  void SetShotChecked(bool checked) override { Checked = checked; }
  QString TreeFolder() override { return Folder; }
  void Warn(const QString &text) override { Warnings << text; }
};

}  // namespace

TEST(ContinuousShooting, CountsShotsAndStopsWithAFakeCamera) {
  QTemporaryDir dir;
  TFrameToolbar bar;
  TLumivueData data;
  TFakeCamera camera;
  bar.SetData(&data);
  bar.SetHost(&camera);

  // No camera: the release connects.
  camera.Connected = false;
  bar.CameraReleaseClick();
  EXPECT_EQ(camera.Connects, 1);
  EXPECT_TRUE(camera.Shots.isEmpty());
  camera.Connected = true;

  // A single shot without continuous mode.
  data.ContinuiousMode = false;
  bar.CameraReleaseClick();
  // One shot with an empty folder name: outside continuous mode the toolbar passes no folder to
  // the host.
  EXPECT_EQ(camera.Shots, QStringList{QString()});
  EXPECT_FALSE(camera.Checked);

  // Three shots, one a second although 0.2 s was asked for.
  camera.Shots.clear();
  camera.ShotTimes.clear();
  data.ContinuiousMode = true;
  data.NumberOfShoot = 3;
  data.InfiniteShoot = false;
  data.AutoShotTime = 0.2;
  // The trailing slash must be gone in the folder that reaches TakeShot, as the comparison with
  // dir.path() below checks.
  camera.Folder = dir.path() + "/";
  bar.CameraReleaseClick();
  EXPECT_TRUE(camera.Checked);
  EXPECT_TRUE(bar.btCameraRelease->isChecked());
  EXPECT_EQ(bar.t_autoshot.interval(), 1000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.t_autoshot.isActive(); }, 5000));
  EXPECT_EQ(camera.Shots, QStringList(3, dir.path()));
  ASSERT_EQ(camera.ShotTimes.size(), 3);
  // Three shots have two gaps of 1000 ms between them; 100 ms are allowed for timers that fire a
  // little early.
  EXPECT_GE(camera.ShotTimes[2] - camera.ShotTimes[0], 1900);
  EXPECT_FALSE(camera.Checked);
  EXPECT_FALSE(bar.btCameraRelease->isChecked());

  // No folder: the warning, and the marks stay cleared.
  camera.Shots.clear();
  // Continuous mode is still on from the step above, which is why the folder is checked here.
  // Comparing the whole warning list also shows that the earlier releases warned of nothing.
  camera.Folder = dir.filePath("missing");
  bar.CameraReleaseClick();
  EXPECT_EQ(camera.Warnings, QStringList{"Please select a folder to store pictures in."});
  EXPECT_TRUE(camera.Shots.isEmpty());
  EXPECT_FALSE(camera.Checked);

  // A delay toggles its timer and the marks; a second release stops it.
  data.DelayTime = 5;
  camera.Folder = dir.path();
  bar.CameraReleaseClick();
  EXPECT_TRUE(bar.t_delay.isActive());
  EXPECT_EQ(bar.t_delay.interval(), 5000);
  EXPECT_TRUE(camera.Checked);
  bar.CameraReleaseClick();
  EXPECT_FALSE(bar.t_delay.isActive());
  EXPECT_FALSE(camera.Checked);
  // The second release came before the 5 seconds were over, so the delayed series must not have
  // started.
  EXPECT_TRUE(camera.Shots.isEmpty());
}
