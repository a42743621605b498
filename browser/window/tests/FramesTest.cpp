// The details panel and the thumbnail toolbar on the offscreen platform:
// exposure fractions, preview sizes, rows against exiftool on camera files,
// the in-place editors, the size slider, the hover bar, the image button,
// continuous shooting with a fake camera, and a language switch.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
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
#include "LocaliseInCode.h"
#include "LocaleTestSupport.h"
#include "MetadataEditors.h"
#include "TBitmap32.h"
#include "TestHelpers.h"
#include "U_ExposureFraction.h"
#include "U_Localiser.h"
#include "U_LumivueData.h"
#include "Various_utils_Qt.h"

namespace {

// A list over a folder with both frames on it, in one window.
struct TFramesFixture {
  // The list and both frames are children of window, which deletes them. The JPEG loader is made
  // ready before any file is read, and the toolbar gets the list and the data that its size
  // changes are written to.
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
  // Returns once the folder is listed and each file in it is finished, or false on a timeout.
  // Tests can then read rows, metadata and thumbnails without further waiting.
  bool Browse(const QString &folder, bool metadata = true) {
    list->MetaDataManager().Enabled = metadata;
    // Made before BrowseTo so that no signal is missed. wait() notices signals that arrive while
    // it runs; the count covers one already sent inside BrowseTo.
    QSignalSpy done(list, &TZELExplorerListview::EnumFinished);
    list->BrowseTo(folder);
    if (!(done.wait(kExpectedWithinMs) || done.count() > 0)) return false;
    return QTest::qWaitFor(
        [&] {
          for (int r = 0; r < list->Model()->rowCount(); ++r) {
            const TMyExplorerItem *i = list->Model()->Item(r);
            if (i->IsFolder) continue;
            // Checked only when metadata was asked for. With it switched off this state would not
            // be reached and the wait would run into its limit.
            if (metadata && i->MetaDataState != msLoaded) return false;
            // A thumbnail is settled when it is there or when it failed for the file's present
            // modification time. A failure noted for another time does not count.
            if (i->Thumb.isNull() && i->ThumbFailedMTime != i->MTimeMs) return false;
          }
          return true;
        },
        20000);
  }
  void Select(int row) {
    list->selectionModel()->select(list->Model()->index(row), QItemSelectionModel::ClearAndSelect);
  }
  // Rows depend on how the list sorts, so tests look them up by name. The result is -1 when no
  // item has that name.
  int RowOf(const QString &name) const {
    for (int r = 0; r < list->Model()->rowCount(); ++r)
      if (list->Model()->Item(r)->Name == name) return r;
    return -1;
  }
  // The value cell of a row of a group (0 file, 1 EXIF).
  QModelIndex Value(int group, int row) const {
    // Groups are top-level rows and their values sit in column 1. A row that does not exist gives
    // an invalid index, whose text is empty, so ValueText fails a comparison and does not crash.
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
  // The second number is the APEX value Tv, with time 2^-Tv: 8 gives 1/256 and -2 gives 4/1. It
  // counts when there is no exposure time; with 1/60 and Tv 5 the result is 1/60 and not 1/32. By
  // continued fractions 0.6 is 1/(1 + 1/(1 + 1/2)) = 3/5. Zero for both, a negative time and NaN
  // give an empty text.
  const TCase cases[] = {
      {1.0 / 250, 0, "1/250"}, {0.0025, 0, "1/400"}, {0.6, 0, "3/5"},
      {2.5, 0, "5/2"},         {0, 0, ""},           {0, 8, "1/256"},
      {0, -2, "4/1"},          {1.0 / 3, 0, "1/3"},  {1.0 / 60, 5, "1/60"},
      {30, 0, "30/1"},         {-1, 0, ""},          {std::nan(""), 0, ""},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(TFrameDetails::ExposureText(c.exposure, c.apex), QString::fromLatin1(c.text))
        << c.exposure << " apex " << c.apex;
  // 0.004 has no exact binary form, so the expansion has to stop at the near fraction 1/250 and
  // not chase the rounding error into huge terms. 2^-8 is exact.
  EXPECT_EQ(ToFraction(0.004), (TFraction{1, 250}));
  EXPECT_EQ(ToFraction(std::exp2(-8.0)), (TFraction{1, 256}));
}

// -------------------------------------------------------------- preview

TEST(DetailsPanel, PreviewSizesKeepTheAspectAndNeverVanish) {
  struct TCase {
    int w, h, pw, ph;
  };
  // The longer side becomes 120 and the other follows: 4000 x 3000 gives 3000 * 120 / 4000 = 90.
  // For 12000 x 50 that would be 0.5, so the short side is held at 1. Small pictures are enlarged,
  // 60 x 40 to 120 x 80. A pw of 0 stands for the invalid QSize that an empty picture gives.
  const TCase cases[] = {{4000, 3000, 120, 90}, {3000, 4000, 90, 120}, {500, 500, 120, 120},
                         {12000, 50, 120, 1},   {50, 12000, 1, 120},   {60, 40, 120, 80},
                         {0, 10, 0, 0}};
  TFrameDetails frame;
  for (const TCase &c : cases) {
    EXPECT_EQ(TFrameDetails::PreviewSize(QSize(c.w, c.h)), c.pw ? QSize(c.pw, c.ph) : QSize()) << c.w << "x" << c.h;
    // An empty picture cannot be drawn, and the bound keeps a new table row from allocating a
    // giant bitmap. The product is taken in 64 bits so that it cannot overflow.
    if (c.w == 0 || c.w * qint64(c.h) > 20000000) continue;
    TBitmap32 picture(c.w, c.h);
    picture.Clear(Color32(200, 40, 40));
    frame.UpdateDetailsThumb(picture);
    ASSERT_FALSE(frame.imPreviewM->pixmap().isNull()) << c.w << "x" << c.h;
    EXPECT_EQ(frame.imPreviewM->pixmap().size(), QSize(c.pw, c.ph));
    // Red is 200 and blue 40, so this also fails if the two channels are swapped on the way to the
    // pixmap.
    EXPECT_EQ(frame.imPreviewM->pixmap().toImage().pixelColor(0, 0).red(), 200);
  }
  // An empty bitmap has to clear the preview that the last case left behind.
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
  // Plus and minus move the size by 10 and stop at the ends: 40 goes to 32 and not 30, 508 to 512
  // and not 518. Track positions outside the travel end at 32 or 512 as well. The 274 at x = 56
  // fits a knob centred on the pointer: left edge 51 of 101 steps, 32 + 51 * 480 / 101 = 274.4.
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
    // The requested size is set at once, while the shown size creeps towards it on t_size. So the
    // request is checked first, and size and knob after the timer has stopped.
    EXPECT_EQ(bar.RequestedThumbSize(), c.end) << c.start << " " << c.what << " " << c.x;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar.t_size.isActive(); }, kExpectedWithinMs));
    EXPECT_EQ(bar.ThumbSize(), c.end);
    EXPECT_EQ(bar.i_cursor->x(), bar.KnobLeft(c.end));
  }
  EXPECT_EQ(bar.KnobLeft(32), bar.i_thumbsize->x());
  // At the largest size the knob's left edge is 101 pixels along, so that its right edge meets the
  // end of the track.
  EXPECT_EQ(bar.KnobLeft(512), bar.i_thumbsize->x() + 112 - 11);
}

// The bar's buttons draw 16-pixel icons: of the style's own (used when the
// desktop theme has none) no picture above 32 pixels is kept.
TEST(ToolbarIcons, TheStylesIconsKeepNoPictureAboveThirtyTwoPixels) {
  TFrameToolbar bar;
  const struct {
    QAction *Action;
    const char *Theme;
  } buttons[] = {{bar.btRefresh, "view-refresh"}, {bar.btShowFolders, "folder"}};
  for (const auto &b : buttons) {
    const QIcon icon = b.Action->icon();
    ASSERT_FALSE(icon.isNull()) << b.Theme;
    EXPECT_FALSE(icon.pixmap(16).isNull()) << b.Theme;
    // With a theme icon the pictures belong to the desktop theme, and the limit on sizes does not
    // apply to them.
    if (QIcon::hasThemeIcon(QString::fromLatin1(b.Theme))) continue;
    // Without this an icon that reports no sizes would pass, as the loop below would check
    // nothing.
    ASSERT_FALSE(icon.availableSizes().isEmpty()) << b.Theme;
    for (const QSize &size : icon.availableSizes()) EXPECT_LE(size.width(), 32) << b.Theme;
  }
}

TEST(ToolbarSlider, EachTickHalvesTheDistance) {
  TFrameToolbar bar;
  bar.SetThumbSize(96);
  // The timer is stopped here and again after the click, so that no tick of its own mixes with the
  // ones made by hand.
  bar.t_size.stop();
  QList<int> sizes;
  bar.PlusClick();
  bar.t_size.stop();  // ticked by hand
  // The bound of six ends the loop even if the size did not reach its goal; the comparison below
  // then shows the sizes it went through.
  for (int i = 0; i < 6 && bar.ThumbSize() != bar.RequestedThumbSize(); ++i) {
    bar.SizeTick();
    sizes << bar.ThumbSize();
  }
  // From 96 to 106 the distance is 10, and half of it gives 101. The remaining 5 halves to 2.5,
  // rounded up to 3, for 104; then 2 gives 105 and 1 gives 106. Rounding up is what lets the last
  // pixel be reached.
  EXPECT_EQ(sizes, (QList<int>{101, 104, 105, 106}));
}

// Each change arrives 100 ms after the one before, while the earlier one is still waiting to be
// applied, and puts it off again. Just the last size, 180, may reach the data and the list.
TEST(ToolbarSlider, ABurstOfChangesAppliesOnce) {
  TFramesFixture f;
  QSignalSpy applied(f.toolbar, &TFrameToolbar::ThumbSizeApplied);
  f.toolbar->SetThumbSize(100);
  QTest::qWait(100);
  f.toolbar->SetThumbSize(150);
  QTest::qWait(100);
  f.toolbar->SetThumbSize(180);
  EXPECT_EQ(applied.count(), 0);
  ASSERT_TRUE(applied.wait(kExpectedWithinMs));
  // Time for a second, unwanted signal to turn up before the count is checked.
  QTest::qWait(500);
  ASSERT_EQ(applied.count(), 1);
  EXPECT_EQ(applied.at(0).at(0).toInt(), 180);
  EXPECT_EQ(f.data.ThumbSize, 180);
  EXPECT_EQ(f.list->CellSize(), 180);
}

TEST(ImageButton, PicturesFollowTheState) {
  TZelImageButton button;
  // Each state gets a picture of one plain colour, so a single pixel tells which picture is in
  // use.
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
  // Disabled comes first and ignores both other flags. The four enabled cases cover each mix of
  // checked and over.
  const TCase cases[] = {{false, true, true, Qt::gray},   {true, true, true, Qt::darkRed},
                         {true, true, false, Qt::red},    {true, false, true, Qt::darkGreen},
                         {true, false, false, Qt::green}};
  // Raised for each hover, so the pointer really changes position and the button gets a mouse
  // event.
  int x = 3;
  for (const TCase &c : cases) {
    button.setEnabled(c.enabled);
    button.SetChecked(c.checked);
    // Clears the hover state left by the case before; the test pointer itself is not moved off the
    // button.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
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
  // The checked look lasts as long as the press does. SetChecked(false) was called before, and the
  // release goes back to that.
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

// Answers the toolbar from plain fields and writes down what it asks for. A test sets Connected or
// Folder, clicks, and then reads the shots, connects, warnings and marks.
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
  // The clock has to run before the first shot, as elapsed() means nothing on a timer that was not
  // started.
  TFakeCamera() { Clock.start(); }
  bool CameraConnected() override { return Connected; }
  void ConnectCamera() override { ++Connects; }
  bool TakeShot(const QString &folder) override {
    Shots << folder;
    ShotTimes << Clock.elapsed();
    return Succeeds;
  }
  // Keeps the latest mark, not a history, so tests look at it while shooting and again afterwards.
  void SetShotChecked(bool checked) override { Checked = checked; }
  QString TreeFolder() override { return Folder; }
  void Warn(const QString &text) override { Warnings << text; }
};

}  // namespace

// The parts share one toolbar, data and camera, and each builds on the state left by the last.
// Shots is cleared where a part counts afresh, and continuous mode stays on from the series to the
// end.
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
  // Outside continuous mode one shot is taken with an empty folder name; the folder of the tree is
  // not used.
  EXPECT_EQ(camera.Shots, QStringList{QString()});
  EXPECT_FALSE(camera.Checked);

  // Three shots, one a second although 0.2 s was asked for.
  camera.Shots.clear();
  // Cleared along with Shots, so that index 0 is the first shot of the series and not the single
  // shot from before.
  camera.ShotTimes.clear();
  data.ContinuiousMode = true;
  data.NumberOfShoot = 3;
  data.InfiniteShoot = false;
  data.AutoShotTime = 0.2;
  // The trailing slash is put there on purpose: the shots below are expected with the plain path,
  // so the toolbar has to strip it.
  camera.Folder = dir.path() + "/";
  bar.CameraReleaseClick();
  EXPECT_TRUE(camera.Checked);
  EXPECT_TRUE(bar.btCameraRelease->isChecked());
  // The 0.2 s asked for would be 200 ms; the interval is raised to one second.
  EXPECT_EQ(bar.t_autoshot.interval(), 1000);
  // Two seconds of shots; the deadline only catches a timer that never ends.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.t_autoshot.isActive(); }, 60000));
  EXPECT_EQ(camera.Shots, QStringList(3, dir.path()));
  ASSERT_EQ(camera.ShotTimes.size(), 3);
  // Three shots have two intervals between them, 2000 ms in all. The 100 ms less allows for timers
  // that fire a little early.
  EXPECT_GE(camera.ShotTimes[2] - camera.ShotTimes[0], 1900);
  EXPECT_FALSE(camera.Checked);
  EXPECT_FALSE(bar.btCameraRelease->isChecked());

  // No folder: the warning, and the marks stay cleared.
  camera.Shots.clear();
  // Continuous mode is still on, so the folder is checked before the first shot: there is a
  // warning, and no picture is taken.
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
  // The delay is given in seconds and the timer runs in milliseconds, so 5 becomes 5000. The test
  // does not sit it out: the second release comes at once, which is why Shots stays empty.
  EXPECT_EQ(bar.t_delay.interval(), 5000);
  EXPECT_TRUE(camera.Checked);
  bar.CameraReleaseClick();
  EXPECT_FALSE(bar.t_delay.isActive());
  EXPECT_FALSE(camera.Checked);
  EXPECT_TRUE(camera.Shots.isEmpty());
}

// -------------------------------------------------------- details panel

namespace {

// exiftool's values for one file, as printed and as numbers.
QJsonObject ExifToolJson(const QString &file, bool numbers) {
  // Dates are printed in ISO form, so they compare directly with Qt::ISODate. The EXIF: prefix
  // keeps tags of the same name in other groups out of the answer.
  QProcess p;
  QStringList args{"-j", "-Model", "-EXIF:ModifyDate", "-FNumber", "-ExposureTime", "-ShutterSpeedValue",
                   "-EXIF:ISO", "-d", "%Y-%m-%dT%H:%M:%S"};
  // Turns off exiftool's print formatting, so the f-number and ISO come as plain numbers.
  if (numbers) args.prepend("-n");
  p.start("exiftool", args << file);
  p.waitForFinished(30000);
  // exiftool prints an array with one object for each file. If it fails or runs out of time, the
  // result is an empty object and no error is raised here.
  return QJsonDocument::fromJson(p.readAllStandardOutput()).array().at(0).toObject();
}

}  // namespace

// Each file is read by the panel and by exiftool, and the rows are compared one by one. The rows
// are addressed by number, so a new or moved row in the panel means changing the numbers here.
TEST(DetailsPanel, RowsAgreeWithExifToolOnCameraFiles) {
  if (!HaveExifTool()) GTEST_SKIP() << "exiftool is not installed";
  QTemporaryDir dir;
  const QStringList names{"Canon.jpg",  "Nikon.jpg",   "NikonD70.jpg",  "Olympus.jpg", "Pentax.jpg",
                          "Sony.jpg",   "FujiFilm.jpg", "Panasonic.jpg", "Ricoh.jpg",  "Apple.jpg",
                          "GoPro.jpg", "Canon1DmkIII.jpg"};
  for (const QString &name : names) ASSERT_TRUE(QFile::copy(TestDataFile(name), dir.filePath(name)));
  TFramesFixture f;
  ASSERT_TRUE(f.Browse(dir.path()));
  int exposures = 0;
  for (const QString &name : names) {
    SCOPED_TRACE(name.toStdString());
    const QString path = dir.filePath(name);
    f.Select(f.RowOf(name));
    ASSERT_TRUE(f.details->DetailsShown());
    ASSERT_TRUE(f.details->isImageDisplayed(path));
    ASSERT_EQ(f.details->Model()->rowCount(), 2);
    ASSERT_EQ(f.details->Model()->item(0)->rowCount(), TFrameDetails::kFileRows);
    ASSERT_EQ(f.details->Model()->item(1)->rowCount(), TFrameDetails::kExifRows);
    // Two runs for each file: the printed form for model, date and exposure, the numeric form for
    // f-number and ISO.
    const QJsonObject text = ExifToolJson(path, false), number = ExifToolJson(path, true);
    EXPECT_EQ(f.ValueText(0, 0), path);
    EXPECT_EQ(f.ValueText(0, 1), dir.path());
    // Goes through QVariant because exiftool writes a value that looks like a number as a JSON
    // number, for which toString() on the JSON value would be empty. Padding around the name is
    // trimmed.
    EXPECT_EQ(f.ValueText(1, 3), text["Model"].toVariant().toString().trimmed());
    // The panel shows the date in the user's format, so it is parsed back before the comparison
    // and the test does not depend on the locale.
    EXPECT_EQ(UserDateTimeFromText(f.ValueText(1, 2)).toString(Qt::ISODate), text["ModifyDate"].toString());
    if (number.contains("FNumber")) {
      // One decimal in any case, so an f-number of 4 has to read "4.0".
      EXPECT_EQ(f.ValueText(1, 8), QString::asprintf("%.1f", number["FNumber"].toDouble()));
    }
    // A file without the tag would give 0 here, so the panel would have to show "0" for it.
    EXPECT_EQ(f.ValueText(1, 10), QString::number(number["ISO"].toInt()));
    // The exposure row: the exposure time, else 2^-Tv, as exiftool writes
    // them, but for whole seconds, which read n/1 as every fraction does.
    QString exposure = text.contains("ExposureTime") ? text["ExposureTime"].toVariant().toString()
                                                     : text["ShutterSpeedValue"].toVariant().toString();
    // "1/250" does not parse as an integer and stays as it is; a bare "2" does and becomes "2/1".
    bool whole = false;
    exposure.toInt(&whole);
    if (whole) exposure += QStringLiteral("/1");
    if (!exposure.isEmpty()) {
      ++exposures;
      EXPECT_EQ(f.ValueText(1, 9), exposure);
    }
    // Root and editable rows bold, read-only ones not; the icons differ.
    EXPECT_TRUE(f.details->Model()->item(1)->font().bold());
    EXPECT_TRUE(f.Value(1, 5).data(Qt::FontRole).value<QFont>().bold());             // Artist
    EXPECT_FALSE(f.Value(1, 3).data(Qt::FontRole).value<QFont>().bold());            // CameraModel
    EXPECT_TRUE(f.Value(1, 5).flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(f.Value(1, 3).flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(f.Value(1, 5).siblingAtColumn(0).flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(f.details->imPreviewM->pixmap().isNull());
  }
  // Each file must have had an exposure to compare. Otherwise an exiftool that returned nothing
  // would let the row go unchecked without a word.
  EXPECT_EQ(exposures, int(names.size()));
}

// With metadata off the two groups are still there with their captions and open, but hold no rows.
// The preview does not depend on metadata and is shown all the same.
TEST(DetailsPanel, WithoutMetadataTwoGroupsAndNoStarsAndAFolderHidesIt) {
  QTemporaryDir dir;
  MakeJpeg(dir.filePath("a.jpg"), 300, 200);
  QDir(dir.path()).mkdir("sub");
  TFramesFixture f;
  ASSERT_TRUE(f.Browse(dir.path(), false));
  f.Select(f.RowOf("a.jpg"));
  ASSERT_TRUE(f.details->DetailsShown());
  EXPECT_EQ(f.details->Model()->rowCount(), 2);
  EXPECT_EQ(f.details->Model()->item(0)->rowCount(), 0);
  EXPECT_EQ(f.details->Model()->item(1)->rowCount(), 0);
  EXPECT_EQ(f.details->Model()->item(0)->text(), "File Information");
  EXPECT_EQ(f.details->Model()->item(1)->text(), "EXIF Information");
  for (int g = 0; g < 2; ++g)
    EXPECT_TRUE(f.details->VirtualStringTree_Metadata->isExpanded(f.details->Model()->index(g, 0))) << g;
  EXPECT_EQ(f.details->RateBox1->Rate(), 0);
  // 300 x 200 is scaled by 120 / 300, so the height becomes 80.
  EXPECT_EQ(f.details->imPreviewM->pixmap().size(), QSize(120, 80));
  f.Select(f.RowOf("sub"));
  EXPECT_FALSE(f.details->DetailsShown());
  EXPECT_EQ(f.details->MyItem(), nullptr);
  f.list->selectionModel()->clearSelection();
  EXPECT_FALSE(f.details->DetailsShown());
}

// The row names show whole beside the values, a cut value shows whole in
// its tool tip, and a narrow panel still leaves the values some room.
TEST(DetailsPanel, NamesShowWholeAndACutValueShowsInItsTip) {
  QTemporaryDir dir;
  const QString file = dir.filePath("a_long_name_that_no_narrow_panel_shows_whole.jpg");
  ASSERT_TRUE(QFile::copy(TestDataFile("Canon.jpg"), file));
  TFramesFixture f;
  ASSERT_TRUE(f.Browse(dir.path()));
  f.Select(0);
  ASSERT_TRUE(f.details->DetailsShown());
  QTreeView *tree = f.details->VirtualStringTree_Metadata;
  ASSERT_GT(f.details->Model()->item(1)->rowCount(), 0);
  // The width the names need, as the tree measures its rows.
  const int names = static_cast<QAbstractItemView *>(tree)->sizeHintForColumn(0);
  // Measured in bold, the wider face, which the panel uses for rows that can be edited.
  QFont bold = tree->font();
  bold.setBold(true);
  EXPECT_GE(f.details->sizeHint().width(), names + QFontMetrics(bold).horizontalAdvance(f.ValueText(0, 4)))
      << "a panel of its own width shows the names and a date beside them";
  EXPECT_GE(tree->columnWidth(0), names) << "no name is cut";

  const QModelIndex path = f.Value(0, 0);
  ASSERT_EQ(path.data().toString(), file);
  const QRect cell = tree->visualRect(path);
  // Makes sure the precondition holds: if the path fitted the cell, the tip would prove nothing
  // about cut values.
  ASSERT_LT(cell.width(), tree->fontMetrics().horizontalAdvance(file)) << "the path is cut";
  QHelpEvent help(QEvent::ToolTip, cell.center(), tree->viewport()->mapToGlobal(cell.center()));
  // Sent to the viewport and not to the tree, since Qt's item views receive their tool tip events
  // there, in viewport coordinates.
  QApplication::sendEvent(tree->viewport(), &help);
  EXPECT_TRUE(QToolTip::isVisible());
  // The tip is the path turned into rich text, so characters such as & or < in a file name are
  // shown and not read as markup.
  EXPECT_EQ(QToolTip::text(), Qt::convertFromPlainText(file));
  QToolTip::hideText();

  f.details->resize(170, 600);
  // The tree gets its new width through the layout, so the columns are measured once the viewport
  // has really shrunk.
  ASSERT_TRUE(QTest::qWaitFor([&] { return tree->viewport()->width() < 170; }, kExpectedWithinMs));
  EXPECT_GE(tree->viewport()->width() - tree->columnWidth(0), 8 * tree->fontMetrics().averageCharWidth())
      << "the values keep some room";
}

// A panel made hidden (as at start) measures nothing: its groups open when
// it first shows.
TEST(DetailsPanel, AHiddenPanelOpensItsGroupsWhenItShows) {
  // Built without the fixture: no list is attached, so nothing but SetSelectedCount below can make
  // the panel appear.
  QWidget window;
  auto *details = new TFrameDetails(&window);
  window.resize(300, 600);
  window.show();
  QTreeView *tree = details->VirtualStringTree_Metadata;
  // The groups are in the model from the start; what waits for the first show is opening them,
  // spanning their row and showing the header.
  ASSERT_EQ(details->Model()->rowCount(), 2);
  EXPECT_FALSE(details->DetailsShown());
  EXPECT_FALSE(tree->isExpanded(details->Model()->index(0, 0)));
  EXPECT_TRUE(tree->header()->isHidden());
  details->SetSelectedCount(1);
  ASSERT_TRUE(details->DetailsShown());
  EXPECT_TRUE(tree->header()->isVisible());
  for (int g = 0; g < 2; ++g) {
    EXPECT_TRUE(tree->isExpanded(details->Model()->index(g, 0))) << g;
    EXPECT_TRUE(tree->isFirstColumnSpanned(g, QModelIndex())) << g;
    EXPECT_TRUE(details->Model()->item(g)->font().bold()) << g;
  }
}

TEST(DetailsPanel, StarsAskForARatingAndFollowTheAnswer) {
  QTemporaryDir dir;
  MakeJpeg(dir.filePath("a.jpg"), 300, 200);
  TFramesFixture f;
  ASSERT_TRUE(f.Browse(dir.path()));
  f.Select(f.RowOf("a.jpg"));
  QSignalSpy asked(f.details, &TFrameDetails::RateRequested);
  // Stars are 16 pixels wide, so x = 56 is the middle of the fourth one, which asks for a rating
  // of 4.
  QTest::mouseClick(f.details->RateBox1, Qt::LeftButton, {}, QPoint(16 * 3 + 8, 8));
  ASSERT_EQ(asked.count(), 1);
  EXPECT_EQ(asked.at(0).at(0).toString(), dir.filePath("a.jpg"));
  EXPECT_EQ(asked.at(0).at(1).toInt(), 4);
  // The stars show the wish before anything is written. RateFailed has to take it back to the
  // file's own rating, here 0.
  EXPECT_EQ(f.details->RateBox1->Rate(), 4);
  // The write failed: back to the file's rating.
  f.details->RateFailed(dir.filePath("a.jpg"));
  EXPECT_EQ(f.details->RateBox1->Rate(), 0);
  f.details->FileRated(dir.filePath("a.jpg"), 2);
  EXPECT_EQ(f.details->RateBox1->Rate(), 2);
  // An answer about another file must leave the stars alone, as it may arrive after the selection
  // has moved on.
  f.details->FileRated(dir.filePath("other.jpg"), 5);
  EXPECT_EQ(f.details->RateBox1->Rate(), 2);
}

TEST(DetailsPanel, EditsStayInThePanelAndTheKeysWork) {
  QTemporaryDir dir;
  const QString file = dir.filePath("Canon.jpg");
  ASSERT_TRUE(QFile::copy(TestDataFile("Canon.jpg"), file));
  QFile in(file);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  // Read before the panel sees the file, to be compared at the end: edits live in the model until
  // something else saves them.
  const QByteArray before = in.readAll();
  in.close();
  TFramesFixture f;
  ASSERT_TRUE(f.Browse(dir.path()));
  f.Select(f.RowOf("Canon.jpg"));
  QTreeView *tree = f.details->VirtualStringTree_Metadata;
  tree->setFocus();
  // The open editor: a child of the viewport that is shown.
  auto editor = [&]() -> QWidget * {
    // Visibility is checked because a closed editor stays a child of the viewport until the event
    // loop deletes it. Without that check the test could type into the previous editor.
    for (QWidget *w : tree->viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
      if (w->isVisible() && (qobject_cast<QLineEdit *>(w) || qobject_cast<QDateTimeEdit *>(w))) return w;
    return nullptr;
  };

  // Artist: type, Enter: the cell holds it, marked as changed.
  const QModelIndex artist = f.Value(1, 5);
  tree->setCurrentIndex(artist);
  tree->edit(artist);
  auto *line = qobject_cast<QLineEdit *>(editor());
  ASSERT_NE(line, nullptr);
  // The typed text has to replace the name in the file, not be added to it.
  line->selectAll();
  QTest::keyClicks(line, "Jane Roe");
  QTest::keyClick(line, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return artist.data().toString() == "Jane Roe"; }, kExpectedWithinMs));
  // This role is what tells an edited cell from one filled from the file; a new fill sets it back
  // to 0.
  EXPECT_EQ(artist.data(ChangedRole).toInt(), 1);

  // Escape cancels.
  tree->edit(artist);
  line = qobject_cast<QLineEdit *>(editor());
  ASSERT_NE(line, nullptr);
  QTest::keyClicks(line, "xyz");
  QTest::keyClick(line, Qt::Key_Escape);
  // Gives a wrongly queued commit the time to arrive before the cell is checked.
  QTest::qWait(20);
  EXPECT_EQ(artist.data().toString(), "Jane Roe");

  // Down ends the edit and moves to the next row.
  tree->edit(artist);
  line = qobject_cast<QLineEdit *>(editor());
  ASSERT_NE(line, nullptr);
  line->setText("Jo");
  QTest::keyClick(line, Qt::Key_Down);
  // The edit is committed first, the move follows.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return artist.data().toString() == "Jo" && tree->currentIndex().row() == 6; }, kExpectedWithinMs))
      << artist.data().toString().toStdString() << ", row " << tree->currentIndex().row();  // 6: Copyright

  // A read-only row opens no editor.
  EXPECT_FALSE(f.Value(1, 3).flags() & Qt::ItemIsEditable);

  // The modified date: an editor over the date, changed by a key.
  const QModelIndex modified = f.Value(0, 5);
  // The cell holds text in the user's format; parsed back, it is the reference for the editor's
  // date and for the day taken off below.
  const QDateTime was = UserDateTimeFromText(modified.data().toString());
  ASSERT_TRUE(was.isValid());
  tree->setCurrentIndex(modified);
  tree->edit(modified);
  auto *date = qobject_cast<QDateTimeEdit *>(editor());
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->dateTime(), was);
  date->setDateTime(was.addDays(-1));
  QTest::keyClick(date, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return UserDateTimeFromText(modified.data().toString()) == was.addDays(-1); }, kExpectedWithinMs))
      << modified.data().toString().toStdString();

  // An empty date opens empty and stays empty.
  const QModelIndex exifDate = f.Value(1, 2);
  // Empties the cell through the model, with no editor involved, whatever date the file holds.
  f.details->Model()->setData(exifDate, QString());
  tree->setCurrentIndex(exifDate);
  tree->edit(exifDate);
  date = qobject_cast<QDateTimeEdit *>(editor());
  ASSERT_NE(date, nullptr);
  // A QDateTimeEdit holds some date at all times, so an empty value cannot be seen in dateTime()
  // and the text has to be asked for.
  EXPECT_TRUE(TPropertyEditLink::EditorText(date).isEmpty());
  // Enter without a change must not commit the date that the editor holds behind its empty text.
  QTest::keyClick(date, Qt::Key_Return);
  QTest::qWait(20);
  EXPECT_EQ(exifDate.data().toString(), QString());

  // Nothing reached the file.
  QFile after(file);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  // Compared inside EXPECT_TRUE, so a failure does not print two whole pictures.
  EXPECT_TRUE(after.readAll() == before);
  after.close();
  QProcess cmp;
  // Compares with the original test file and not with the bytes read above. cmp exits with 0 when
  // the files are equal.
  cmp.start("cmp", {TestDataFile("Canon.jpg"), file});
  ASSERT_TRUE(cmp.waitForFinished(10000));
  EXPECT_EQ(cmp.exitCode(), 0);
  // A new fill drops the edits.
  f.details->UpdateDetails();
  EXPECT_EQ(f.Value(1, 5).data(ChangedRole).toInt(), 0);
}

// ------------------------------------------------------------ hover bar

TEST(HoverBar, FollowsThePointerOverTheThumbnails) {
  QTemporaryDir dir;
  MakeJpeg(dir.filePath("a.jpg"), 300, 200, 1);
  MakeJpeg(dir.filePath("b.jpg"), 200, 300, 2);
  TFramesFixture f;
  // Keeps the hint window out of this test, which is about the bar and the rating panel alone.
  f.toolbar->DisplayHint = false;
  ASSERT_TRUE(f.Browse(dir.path()));
  QWidget *viewport = f.list->viewport();
  const int a = f.RowOf("a.jpg"), b = f.RowOf("b.jpg");
  const QRect ra = f.list->ThumbRect(a), rb = f.list->ThumbRect(b);
  ASSERT_TRUE(viewport->rect().contains(ra));

  QTest::mouseMove(viewport, ra.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.toolbar->pnlToolbar->isVisible(); }, kExpectedWithinMs));
  EXPECT_TRUE(f.toolbar->isImageDisplayed(dir.filePath("a.jpg")));
  EXPECT_TRUE(f.toolbar->pnlRate->isVisible());
  // As a child of the viewport the bar shares its coordinates, so the geometry below can be
  // compared with ThumbRect directly.
  EXPECT_EQ(f.toolbar->pnlToolbar->parentWidget(), viewport);
  // Rating panel 7 pixels below the top, button bar 4 above the bottom, both centred.
  EXPECT_EQ(f.toolbar->pnlRate->geometry().top(), ra.top() + 7);
  // QRect::bottom() is the last row inside, so 1 is added to get the edge. The 128 is the
  // fixture's default cell size.
  EXPECT_EQ(f.toolbar->pnlToolbar->geometry().bottom() + 1, ra.top() + 128 - 4);
  EXPECT_EQ(f.toolbar->pnlToolbar->geometry().center().x(), ra.center().x());
  // Resting there keeps it.
  QTest::qWait(400);
  EXPECT_TRUE(f.toolbar->pnlToolbar->isVisible());

  // Onto the next picture: the bar follows.
  QTest::mouseMove(viewport, rb.center());
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return f.toolbar->isImageDisplayed(dir.filePath("b.jpg")); }, kExpectedWithinMs));

  // The buttons speak for the bar's item (not selected: that item alone).
  QSignalSpy rotate(f.toolbar, &TFrameToolbar::RotateRequested);
  QTest::mouseClick(f.toolbar->btRotateCounterclockwise1, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_EQ(rotate.count(), 1);
  // The arguments are path, angle and whether the picture is in the selection. The last one turns
  // true in the next click, after b has been selected.
  EXPECT_EQ(rotate.at(0), (QVariantList{dir.filePath("b.jpg"), -90, false}));
  f.Select(b);
  QTest::mouseClick(f.toolbar->btRotateClockwise1, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(rotate.at(1), (QVariantList{dir.filePath("b.jpg"), 90, true}));
  QSignalSpy rate(f.toolbar, &TFrameToolbar::RateRequested);
  // x = 24 is the middle of the second 16-pixel star, so a rating of 2 is asked for.
  QTest::mouseClick(f.toolbar->RateBox1, Qt::LeftButton, {}, QPoint(16 + 8, 8));
  EXPECT_EQ(rate.at(0), (QVariantList{dir.filePath("b.jpg"), 2}));

  // Off every picture: it goes.
  QTest::mouseMove(viewport, QPoint(viewport->width() - 5, viewport->height() - 5));
  // Two pictures leave the lower right corner of the list empty, so this point lies on no
  // thumbnail.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.toolbar->BarShown(); }, kExpectedWithinMs));
  EXPECT_EQ(f.toolbar->BarItem(), nullptr);

  // A hide that comes before the bar does (the program lost the focus for a
  // moment) does not keep it from the picture the pointer then rests on.
  QTest::mouseMove(viewport, rb.center());
  // The bar comes with a delay after the move. That it is not there yet proves that the HideBar
  // below falls into that gap.
  ASSERT_FALSE(f.toolbar->BarShown());
  f.toolbar->HideBar();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return f.toolbar->isImageDisplayed(dir.filePath("b.jpg")); }, kExpectedWithinMs));
  QTest::mouseMove(viewport, QPoint(viewport->width() - 5, viewport->height() - 5));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.toolbar->BarShown(); }, kExpectedWithinMs));

  // Back on a picture, then out of the list.
  QTest::mouseMove(viewport, ra.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.toolbar->BarShown(); }, kExpectedWithinMs));
  QTest::mouseMove(f.details, QPoint(50, 50));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.toolbar->BarShown(); }, kExpectedWithinMs));

  // Delete hides the bar at once.
  QTest::mouseMove(viewport, ra.center() + QPoint(1, 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.toolbar->BarShown(); }, kExpectedWithinMs));
  QSignalSpy del(f.toolbar, &TFrameToolbar::DeleteRequested);
  QTest::mouseClick(f.toolbar->btDelete1, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(del.at(0), (QVariantList{dir.filePath("a.jpg"), false}));
  // Checked without waiting: the bar has to be gone by the time the click returns, as its picture
  // may be about to go.
  EXPECT_FALSE(f.toolbar->BarShown());
}

TEST(HoverBar, NoBarInCellsOfNinetyPixelsOrLessAndTheAmountBoxInShopMode) {
  QTemporaryDir dir;
  MakeJpeg(dir.filePath("a.jpg"), 300, 200, 1);
  struct TCase {
    int cell;
    bool shop, bar;
  };
  // 90 and 91 sit on either side of the limit: a cell has to be larger than 90 pixels to get the
  // bar. The last case turns on the amount box in a cell that would be large enough for the bar.
  for (const TCase c : {TCase{90, false, false}, TCase{91, false, true}, TCase{64, false, false},
                        TCase{128, true, true}}) {
    SCOPED_TRACE(c.cell);
    // A new fixture for each case, so seDuplicates has not been made yet when the shop case
    // begins.
    TFramesFixture f(c.cell);
    f.toolbar->DisplayHint = false;
    f.toolbar->DuplicatesMode = c.shop;
    ASSERT_TRUE(f.Browse(dir.path()));
    const int row = f.RowOf("a.jpg");
    // Set before the pointer arrives, because the box takes its value from the item as it is
    // shown.
    f.list->Model()->Item(row)->Duplicates = 3;
    QTest::mouseMove(f.list->viewport(), f.list->ThumbRect(row).center());
    // Where no bar is due there is nothing visible to wait for. So the test waits until the item
    // is known and the show timer has run out, and then a little longer for a bar that should not
    // come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.toolbar->BarItem() && !f.toolbar->ShowTimer.isActive(); },
                                kExpectedWithinMs));
    QTest::qWait(150);
    if (c.shop) {
      ASSERT_NE(f.toolbar->seDuplicates, nullptr) << "made as the bar first shows it";
      EXPECT_TRUE(f.toolbar->seDuplicates->isVisible());
      EXPECT_FALSE(f.toolbar->pnlToolbar->isVisible());
      EXPECT_EQ(f.toolbar->seDuplicates->value(), 3);
      f.toolbar->seDuplicates->setValue(7);
      // Changing the box writes straight back to the item under the pointer, with no step to
      // confirm it.
      EXPECT_EQ(f.list->Model()->Item(row)->Duplicates, 7);
    } else {
      EXPECT_EQ(f.toolbar->pnlToolbar->isVisible(), c.bar);
      EXPECT_EQ(f.toolbar->pnlRate->isVisible(), c.bar);
    }
  }
}

// The first part fills an item by hand and reads the text that HintText makes of it, with no
// window at all. The second part hovers over a real file and looks at the tip window.
TEST(HoverBar, TheHintNamesTheFileAndItsFacts) {
  TMyExplorerItem item;
  item.Path = "/photos/IMG 1.jpg";
  item.Name = "IMG 1.jpg";
  item.Size = 2048;
  item.MetaData = std::make_unique<TZELMetaData>();
  TZELMetaData &m = *item.MetaData;
  m.SystemData().FSize = 2048;
  m.SystemData().FDateCreated = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5));
  m.ImageData().FWidth = 640;
  m.ImageData().FHeight = 480;
  const QString created = UserDateTimeText(m.SystemData().FDateCreated);
  QStringList lines = TFrameToolbar::HintText(item).split('\n');
  // Name, dimensions, type, size and date. Splitting into exactly five comes before the indexing,
  // which would otherwise run past the end.
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], " Name: \u2068IMG 1.jpg\u2069 ");
  EXPECT_EQ(lines[1], " Dimensions: 640 x 480 ");
  // Just the label is compared, since the description of the type can differ from system to
  // system.
  EXPECT_TRUE(lines[2].startsWith(" Type: ")) << lines[2].toStdString();
  EXPECT_EQ(lines[3], " Size: " + SizeToText(2048) + " ");
  EXPECT_EQ(lines[4], " Date: " + created + " ");
  // EXIF size and date win over the decoded ones.
  m.SetHasEXIF(true);
  m.ExifData().FImageWidth = 4000;
  m.ExifData().FImageHeight = 3000;
  m.ExifData().FDate = QDateTime(QDate(2019, 5, 6), QTime(7, 8, 9));
  // The decoded 640 x 480 and the creation date are still set in the item, so this shows which
  // source is preferred and not merely which one is filled.
  lines = TFrameToolbar::HintText(item).split('\n');
  EXPECT_EQ(lines[1], " Dimensions: 4000 x 3000 ");
  EXPECT_EQ(lines[4], " Date: " + UserDateTimeText(m.ExifData().FDate) + " ");

  // Shown beside the thumbnail in a frameless tip window, sized to fit.
  QTemporaryDir dir;
  MakeJpeg(dir.filePath("a.jpg"), 300, 200, 1);
  TFramesFixture f;
  ASSERT_TRUE(f.Browse(dir.path()));
  f.window.activateWindow();
  QTest::mouseMove(f.list->viewport(), f.list->ThumbRect(f.RowOf("a.jpg")).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.toolbar->HintWnd->isVisible(); }, kExpectedWithinMs));
  EXPECT_TRUE(f.toolbar->HintWnd->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(f.toolbar->HintWnd->WideCaption().startsWith(QStringLiteral(" Name: \u2068a.jpg\u2069 ")));
  EXPECT_LE(f.toolbar->HintWnd->width(), 206);
  // The hint also goes by itself after a while, so this timer has to be running as long as it is
  // shown.
  EXPECT_TRUE(f.toolbar->hintHideTimer.isActive());
  // Leaving the cell closes it.
  f.toolbar->LeaveThumb();
  EXPECT_FALSE(f.toolbar->HintWnd->isVisible());
}

// The hint stays above every window, so any dialog or menu that opens
// closes it at once: also one that leaves the pointer's window alone (on
// X11 a menu that grabs the pointer, or a dialog opened from a menu, tells
// the list nothing; here a dialog that is not modal).
TEST(HoverBar, ADialogOrAMenuThatOpensClosesTheHint) {
  QTemporaryDir dir;
  MakeJpeg(dir.filePath("a.jpg"), 300, 200, 1);
  TFramesFixture f;
  ASSERT_TRUE(f.Browse(dir.path()));
  const QPoint onA = f.list->ThumbRect(f.RowOf("a.jpg")).center();
  QWidget *viewport = f.list->viewport();
  // Off the picture until the bar goes, then onto it until the hint shows.
  const auto hintShown = [&] {
    f.window.activateWindow();
    if (!QTest::qWaitForWindowActive(&f.window)) return false;
    // Starts from a state with neither bar nor item, so that the move onto the picture counts as a
    // fresh arrival and brings up the hint again.
    QTest::mouseMove(viewport, QPoint(viewport->width() - 5, viewport->height() - 5));
    if (!QTest::qWaitFor([&] { return !f.toolbar->BarShown() && !f.toolbar->BarItem(); }, kExpectedWithinMs))
      return false;
    QTest::mouseMove(viewport, onA);
    return QTest::qWaitFor([&] { return f.toolbar->HintWnd->isVisible(); }, kExpectedWithinMs);
  };
  for (const bool modal : {false, true}) {
    SCOPED_TRACE(modal ? "modal" : "not modal");
    ASSERT_TRUE(hintShown());
    QDialog dialog(&f.window);
    dialog.setModal(modal);
    dialog.show();
    // No event loop turn lies between show() and this check, so the hint has to close as part of
    // the dialog's opening. The dialog is destroyed at the end of each pass, which lets the next
    // hintShown activate the window again.
    EXPECT_FALSE(f.toolbar->HintWnd->isVisible()) << "the dialog closed the hint";
  }
  ASSERT_TRUE(hintShown());
  QMenu menu(&f.window);
  menu.addAction(QStringLiteral("Open"));
  // popup() returns while the menu is open, so the hint can be checked; exec() would block until
  // the menu closed.
  menu.popup(viewport->mapToGlobal(onA));
  EXPECT_FALSE(f.toolbar->HintWnd->isVisible()) << "the menu closed the hint";
  menu.close();
}

// ------------------------------------------------------------- language

TEST(Frames, ALocaleFileTranslatesThePanelAndTheToolbar) {
  TScopedXdgHome home;
  QTemporaryDir lang;
  TfrmMain w({});
  // The test language puts "FR:" in front of each source text, so a caption that was not
  // translated shows up by the missing prefix.
  ASSERT_TRUE(SelectTestLanguage(*w.Localizer, lang.path()));
  TFrameToolbar &bar = *w.FFrameToolbar;
  EXPECT_EQ(bar.btRefresh->text(), "FR:Refresh");
  EXPECT_EQ(bar.btShowFolders->text(), "FR:Toggle Folder Pane");
  EXPECT_EQ(bar.scSortBy->text(), "FR:Sort by");
  EXPECT_EQ(bar.xi_PublishOnWeb->text(), "FR:Publish on Web");
  EXPECT_EQ(bar.btDelete1->toolTip(), "FR:Delete");
  TFrameDetails &details = *w.FFrameDetails;
  EXPECT_EQ(details.RateBox1->toolTip(), "FR:Rating");
  EXPECT_EQ(details.Model()->headerData(0, Qt::Horizontal).toString(), "FR:Properties");
  EXPECT_EQ(details.Model()->item(0)->text(), "FR:File Information");
  // An item with a name and no metadata: the hint shrinks to its one name line, here with the
  // label translated and the file name left alone.
  TMyExplorerItem item;
  item.Name = "x.jpg";
  EXPECT_EQ(TFrameToolbar::HintText(item), QStringLiteral(" FR:Name: \u2068x.jpg\u2069 "));
  EXPECT_EQ(localise_in_code("Please select a folder to store pictures in."),
            "FR:Please select a folder to store pictures in.");
  // No language selected means the source texts again. Widgets already made have to follow, both
  // an action of the toolbar and a group in the panel's model.
  w.Localizer->set_selected(nullptr);
  EXPECT_EQ(bar.btRefresh->text(), "Refresh");
  EXPECT_EQ(details.Model()->item(1)->text(), "EXIF Information");
}

TEST(Frames, InTheMainWindowThePanelWaitsForASelection) {
  TScopedXdgHome home;
  TfrmMain w({});
  EXPECT_TRUE(!w.FFrameDetails->DetailsShown());
  w.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.Initialized(); }, kExpectedWithinMs));
  // Time for a late start step to show the panel by mistake; with nothing selected it has to stay
  // hidden.
  QTest::qWait(200);
  EXPECT_TRUE(!w.FFrameDetails->DetailsShown());
  // The toolbar takes its size from the window's settings at the start, so the slider and the
  // stored value agree before anyone touches it.
  EXPECT_EQ(w.FFrameToolbar->ThumbSize(), w.LumivueData().ThumbSize);
}
