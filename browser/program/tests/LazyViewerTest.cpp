// The viewer as the program wires it to the main window (TLazyViewer), with
// the program's own loaders: a file named at start or by a second start
// opens once its folder is listed, through the list; the EXIF overlay lists
// what the picture shown says, and a picture that fails to load shows none
// of the one before.
#include <gtest/gtest.h>

#include <QCursor>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "C_FavoritesTree.h"
#include "C_ZELExplorerListview.h"
#include "F_FrameDetails.h"
#include "F_Image.h"
#include "F_Options.h"
#include "FakeFileManager.h"
#include "InstanceLink.h"
#include "ListTestSupport.h"
#include "MainWindowSupport.h"
#include "ModalWindows.h"
#include "TestHelpers.h"
#include "U_Filterer.h"
#include "U_ImageLayer.h"
#include "U_LazyViewer.h"

namespace {

// A main window started on arguments with the program's viewer wired to it
// before its first activation, as the program body does.
struct TProgramViewer {
  explicit TProgramViewer(const QStringList &arguments) {
    EnsureJpegLoader();
    Main = std::make_unique<TfrmMain>(arguments);
    Viewer = std::make_unique<TLazyViewer>(Main.get(), Settings, std::function<TFormTonwise *()>());
    Main->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Main->Initialized(); }, kExpectedWithinMs));
  }
  // The viewer is on screen with path loaded (or failed).
  bool WaitOpened(const QString &path) {
    return QTest::qWaitFor(
        [&] {
          const TfrmImage *v = Viewer->Existing();
          return v && v->isVisible() && v->isImageDisplayed(path) && v->DisplayedBitmapFilename() == path;
        },
        30000);
  }
  bool Recent(const QString &folder) const {
    for (const TFavoriteNode &node : Main->vstFavorites->List().Nodes())
      if (node.Type == ftRecent && QDir::cleanPath(node.Path) == folder) return true;
    return false;
  }

  TScopedXdgHome Home;
  TMapViewerSettings Settings{{{"FitImageToScreen", true}, {"Interpolation", 2}}};
  std::unique_ptr<TfrmMain> Main;
  std::unique_ptr<TLazyViewer> Viewer;
};

// Every file item of the main window's list has its metadata.
bool WaitMetadata(const TfrmMain &main) {
  return QTest::qWaitFor(
      [&] {
        const TZELExplorerListview *list = main.ExplorerListview;
        for (int r = 0; r < list->Model()->rowCount(); ++r)
          if (list->Model()->Item(r)->MetaDataState != msLoaded) return false;
        return list->Model()->rowCount() > 0;
      },
      30000);
}

// The value of a row of the details panel's EXIF group, by the row's name.
QString DetailsExifValue(const TfrmMain &main, const QString &name) {
  const QStandardItemModel *model = main.FFrameDetails->Model();
  const QModelIndex exif = model->index(1, 0);
  for (int r = 0; r < model->rowCount(exif); ++r)
    if (model->index(r, 0, exif).data().toString() == name) return model->index(r, 1, exif).data().toString();
  return QStringLiteral("<no row %1>").arg(name);
}

void SendKey(QWidget *w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

}  // namespace

// "lumivue FILE": the viewer opens the file once the folder is listed, as an
// item of the list: the folder becomes a recent folder, the caption counts
// the list's files, and the popup's Properties reaches the file manager. A
// second start's file in another folder opens the same way.
TEST(LazyViewer, AFileNamedAtStartOpensThroughTheListedFolder) {
  QTemporaryDir dir, other;
  const QString folder = QDir::cleanPath(dir.path()), otherFolder = QDir::cleanPath(other.path());
  for (const char *name : {"a.jpg", "b.jpg", "c.jpg"}) MakeJpeg(folder + '/' + name, 64, 48, name[0]);
  const QString named = folder + "/b.jpg";
  const QString handed = MakeJpeg(otherFolder + "/x.jpg", 64, 48, 9);

  TProgramViewer p({named});
  ASSERT_TRUE(p.WaitOpened(named));
  TfrmImage *viewer = p.Viewer->Existing();
  EXPECT_EQ(p.Main->ExplorerListview->SelectedPaths(), QStringList{named}) << "opened from the list";
  EXPECT_TRUE(p.Recent(folder));
  EXPECT_EQ(viewer->windowTitle(), QStringLiteral("\u2068b.jpg\u2069 | 2/3"));
  // The next picture is the list's next.
  SendKey(viewer, Qt::Key_Right);
  ASSERT_TRUE(p.WaitOpened(folder + "/c.jpg"));

  if (QDBusConnection::sessionBus().isConnected()) {
    TFakeFileManagerOnBus fileManager;
    ASSERT_TRUE(fileManager.Registered());
    TBoxAnswerer boxes;
    viewer->mnuProperties->trigger();
    EXPECT_EQ(fileManager.Asked(),
              QStringList{QUrl::fromLocalFile(folder + "/c.jpg").toString(QUrl::FullyEncoded) + "|"});
    EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join('|').toStdString();
  }

  p.Main->HandOver({handed});
  ASSERT_TRUE(p.WaitOpened(handed));
  EXPECT_EQ(p.Main->ExplorerListview->RootFolder(), otherFolder);
  EXPECT_TRUE(p.Recent(otherFolder));
  EXPECT_EQ(viewer->windowTitle(), QStringLiteral("\u2068x.jpg\u2069 | 1/1"));
}

// With X on, the overlay of a JPEG with EXIF colour space 1 lists the colour
// space by name and by number, and the EXIF and memory sizes; stepping onto
// a camera raw file whose data is cut leaves "Error loading" and the raw
// file's own lines, nothing of the JPEG.
TEST(LazyViewer, TheOverlayListsThePictureShownAndNothingOfOneBeforeAFailedLoad) {
  ZEL_REQUIRE_TESTDATA();
  if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
    GTEST_SKIP() << "exiftool missing";
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  const QString jpeg = MakeJpeg(folder + "/a.jpg", 64, 48, 3);
  ASSERT_TRUE(ExifTool({"-ColorSpace#=1", "-Model=Lakeside One", "-Artist=Jane Lakeside",
                        "-IFD0:ImageWidth=64", "-IFD0:ImageHeight=48", "-overwrite_original", jpeg}));
  QFile raw(TestDataFile("CanonRaw.cr2"));
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  const QByteArray bytes = raw.readAll();
  QFile cut(folder + "/b.cr2");
  ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
  cut.write(bytes.left(bytes.size() / 2));
  cut.close();

  TProgramViewer p({jpeg});
  ASSERT_TRUE(p.WaitOpened(jpeg));
  TfrmImage *viewer = p.Viewer->Existing();
  // The list's metadata of the picture, which the overlay reads.
  ASSERT_TRUE(WaitMetadata(*p.Main));
  SendKey(viewer, Qt::Key_X);
  ASSERT_TRUE(viewer->ExifLayer->Visible());
  const QStringList lines = viewer->ExifLayer->Lines();
  const auto starting = [](const QStringList &all, const QString &start) {
    return all.filter(QRegularExpression("^" + QRegularExpression::escape(start)));
  };
  EXPECT_EQ(starting(lines, "Color space:"), (QStringList{"Color space:  sRGB", "Color space:  1"}))
      << lines.join('\n').toStdString();
  EXPECT_EQ(starting(lines, "Dimensions:"),
            (QStringList{"Dimensions:  64x48", "Dimensions:  64 x 48", "Dimensions:  64 x 48"}))
      << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.contains("Memory:  ---------")) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.contains("Camera Model:  Lakeside One")) << lines.join('\n').toStdString();

  QStringList failed;
  QObject::connect(viewer, &TfrmImage::LoadFailed, viewer, [&](const QString &f) { failed << f; });
  SendKey(viewer, Qt::Key_Right);
  ASSERT_TRUE(QTest::qWaitFor([&] { return failed.contains(folder + "/b.cr2"); }, 30000))
      << viewer->LoadLayer->Text().toStdString();
  EXPECT_EQ(viewer->LoadLayer->Text(), "Error loading");
  EXPECT_TRUE(viewer->ExifLayer->Visible());
  const QStringList after = viewer->ExifLayer->Lines();
  EXPECT_TRUE(after.contains("Filename:  b.cr2")) << after.join('\n').toStdString();
  for (const QString &line : after) {
    EXPECT_FALSE(line.contains("a.jpg") || line.contains("Lakeside") || line.startsWith("Memory:"))
        << line.toStdString() << "\n"
        << after.join('\n').toStdString();
  }
  EXPECT_EQ(viewer->UnconvertedBitmap(), nullptr) << "nothing of the JPEG to convert to black and white";
}

// One photo, one exposure time: the details panel and the viewer's EXIF lines
// write the Nikon file's 5/1067 s as a photographer reads it, 1/213 (as
// exiftool does too).
TEST(LazyViewer, ThePanelAndTheOverlayWriteOneExposureTime) {
  ZEL_REQUIRE_TESTDATA();
  QTemporaryDir dir;
  const QString nikon = QDir::cleanPath(dir.path()) + "/Nikon.jpg";
  ASSERT_TRUE(QFile::copy(TestDataFile("Nikon.jpg"), nikon));

  TProgramViewer p({nikon});
  ASSERT_TRUE(p.WaitOpened(nikon));
  ASSERT_TRUE(WaitMetadata(*p.Main));
  TfrmImage *viewer = p.Viewer->Existing();
  SendKey(viewer, Qt::Key_X);
  ASSERT_TRUE(viewer->ExifLayer->Visible());
  const QStringList lines = viewer->ExifLayer->Lines().filter(QRegularExpression("^Exposure Time:"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.Main->FFrameDetails->DetailsShown(); }, kExpectedWithinMs));
  EXPECT_EQ(DetailsExifValue(*p.Main, "ExposureTime"), "1/213");
  EXPECT_EQ(lines, QStringList{"Exposure Time:  1/213"})
      << viewer->ExifLayer->Lines().join('\n').toStdString();
}

namespace {

// The viewer's settings as the program body gives them: the main window's.
class TSettingsOfMain : public IViewerSettings {
 public:
  explicit TSettingsOfMain(TfrmMain &main) : FMain(main) {}
  QVariant Value(const QString &name) const override { return FMain.LumivueData().Value(name); }
  void SetValue(const QString &name, const QVariant &value) override {
    FMain.LumivueData().SetValue(name, value);
  }

 private:
  TfrmMain &FMain;
};

// The program's viewer is on screen with picture drawn.
bool ShownIn(const TLazyViewer &lazy, const QString &picture) {
  return QTest::qWaitFor(
      [&] {
        const TfrmImage *v = lazy.Existing();
        return v && v->isVisible() && v->DisplayedBitmapFilename() == picture;
      },
      30000);
}

}  // namespace

// The correction add-on is missing and its kind chosen: the viewer's toolbar
// has no correction button. Choosing "ZEL method" in Options puts the button
// in its place in the toolbar at once, and B switches the correction.
TEST(LazyViewer, ChoosingTheSuitesCorrectionPlacesItsButtonInTheToolbar) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  QTemporaryDir dir;
  const QString picture = MakeJpeg(QDir::cleanPath(dir.path()) + "/a.jpg", 640, 480, 4);
  auto main = std::make_unique<TfrmMain>(QStringList{picture});
  main->LumivueData().FilterType = 1;
  main->LumivueData().ZELThumbsCachePath = home.Path() + QStringLiteral("/thumbs/");
  TSettingsOfMain settings(*main);
  TLazyViewer lazy(main.get(), settings, std::function<TFormTonwise *()>());
  main->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return main->Initialized(); }, kExpectedWithinMs));
  ASSERT_TRUE(ShownIn(lazy, picture));
  TfrmImage &v = *lazy.Existing();
  ASSERT_FALSE(v.BitmapFilterer().PerfectlyClearBitmapFilterAvailable()) << "no add-on here";
  // The mouse near the bottom shows the toolbar, without the button.
  const auto hover = [&] {
    QCursor::setPos(v.imImage->mapToGlobal(QPoint(v.imImage->width() / 2, v.imImage->height() - 40)));
    v.PollMouse();
  };
  hover();
  ASSERT_TRUE(v.btCrop->isVisible());
  EXPECT_FALSE(v.btFilter->isVisible());

  ASSERT_TRUE(WithModal<TFrmOptions>([&] { return main->ShowOptions(QStringLiteral("ts_filter")); },
                                     [](TFrmOptions &d) {
                                       QTest::mouseClick(d.rb_zelmethod, Qt::LeftButton, {},
                                                         QPoint(8, d.rb_zelmethod->height() / 2));
                                       QTest::mouseClick(d.bt_Ok, Qt::LeftButton);
                                     }));
  EXPECT_EQ(main->LumivueData().FilterType, 2);
  hover();
  ASSERT_TRUE(v.btFilter->isVisible());
  // In the row, right after the crop button, not over the overlay.
  EXPECT_EQ(v.btFilter->pos(), v.btCrop->pos() + QPoint(v.btCrop->width(), 0))
      << "crop at " << v.btCrop->x() << "," << v.btCrop->y() << ", correction at " << v.btFilter->x() << ","
      << v.btFilter->y();
  EXPECT_EQ(v.btFilter->toolTip(), "Repair or enhance pictures automatically");
  QTest::keyClick(&v, Qt::Key_B);
  EXPECT_TRUE(v.BitmapFilterer().ZELHistogramStretchFilterEnabled());
  EXPECT_TRUE(v.btFilter->isChecked());
  lazy.Free();
}

// A picture saved under a new name beside the one shown: once the list holds
// the new file it is the list's one selected item, and the viewer shows it
// with its place among the files the list holds now. A file that arrives
// later changes the count at once.
TEST(LazyViewer, ASavedCopyIsSelectedAndTheViewerCountsTheFilesListedNow) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  for (const char *name : {"a.jpg", "b.jpg", "c.jpg"}) MakeJpeg(folder + '/' + name, 64, 48, name[0]);
  auto main = std::make_unique<TfrmMain>(QStringList{folder + "/b.jpg"});
  main->LumivueData().SaveFormat = 1;
  main->LumivueData().SaveInSameFolder = true;
  main->LumivueData().PromptToSave = false;
  TSettingsOfMain settings(*main);
  TLazyViewer lazy(main.get(), settings, std::function<TFormTonwise *()>());
  main->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return main->Initialized(); }, kExpectedWithinMs));
  ASSERT_TRUE(ShownIn(lazy, folder + "/b.jpg"));
  TfrmImage &v = *lazy.Existing();
  TZELExplorerListview *list = main->ExplorerListview;
  EXPECT_EQ(v.windowTitle(), QStringLiteral("\u2068b.jpg\u2069 | 2/3"));
  // The save button of the toolbar the mouse brings up.
  QCursor::setPos(v.imImage->mapToGlobal(QPoint(v.imImage->width() / 2, v.imImage->height() - 40)));
  v.PollMouse();
  ASSERT_TRUE(v.btSave->isVisible());
  QTest::mouseClick(v.btSave, Qt::LeftButton);
  const QString copy = folder + "/b_copy.jpg";
  ASSERT_TRUE(QFile::exists(copy));
  EXPECT_TRUE(QTest::qWaitFor([&] { return list->SelectedPaths() == QStringList{copy}; }, kExpectedWithinMs))
      << "selected: " << list->SelectedPaths().join(", ").toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return v.DisplayedBitmapFilename() == copy; }, 30000));
  // Its place by the list's order (no folders here).
  const auto title = [&](int files) {
    return QStringLiteral("\u2068b_copy.jpg\u2069 | %1/%2")
        .arg(list->Model()->RowOfPath(copy) + 1)
        .arg(files);
  };
  EXPECT_EQ(v.windowTitle(), title(4));

  ASSERT_TRUE(QFile::copy(folder + "/a.jpg", folder + "/0.jpg"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return list->FileCount() == 5 && v.windowTitle() == title(5); },
                              kExpectedWithinMs))
      << v.windowTitle().toStdString();
  lazy.Free();
}

// Where a hidden viewer comes, from the stored size: held inside the work
// area, 0.8 of it when nothing sane is stored, at least its minimum, over
// the middle of the main window as it stands and moved inside the area
// where the main window stands near an edge or off it.
TEST(LazyViewer, AHiddenViewerComesAtASaneSizeOverTheMainWindow) {
  const QMargins openbox(1, 24, 1, 5), none;
  const QSize minimum(620, 340);
  const QRect area(0, 0, 1920, 1050), besideDock(64, 0, 1856, 1080);
  const QRect main(300, 200, 966, 637);
  const struct {
    const char *What;
    QSize Stored;
    QMargins Frame;
    QRect Owner, Area, Placed;
  } cases[] = {
      {"ordinary", {800, 600}, openbox, main, area, {383, 228, 800, 600}},
      {"ordinary, no frame", {800, 600}, none, main, area, {383, 218, 800, 600}},
      {"huge", {1000000000, 1000000000}, openbox, main, area, {1, 24, 1918, 1021}},
      {"wider than the area", {5000, 600}, openbox, main, area, {1, 228, 1918, 600}},
      {"zero", {0, 0}, openbox, main, area, {15, 108, 1536, 840}},
      {"negative", {-5, 700}, openbox, main, area, {15, 108, 1536, 840}},
      {"below the minimum", {100, 100}, openbox, main, area, {473, 358, 620, 340}},
      {"main window near the right and bottom edges",
       {800, 600},
       openbox,
       {1500, 600, 966, 637},
       area,
       {1119, 445, 800, 600}},
      {"main window partly off the top left",
       {800, 600},
       openbox,
       {-400, -100, 966, 637},
       area,
       {1, 24, 800, 600}},
      {"main window on another monitor",
       {800, 600},
       openbox,
       {4000, 200, 966, 637},
       area,
       {1119, 228, 800, 600}},
      {"beside a dock", {800, 600}, openbox, {0, 0, 966, 637}, besideDock, {83, 28, 800, 600}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    const QRect placed = TLazyViewer::ViewerBounds(c.Stored, c.Frame, minimum, c.Owner, c.Area);
    EXPECT_EQ(placed, c.Placed);
    EXPECT_TRUE(c.Area.contains(placed.marginsAdded(c.Frame)));
  }
}

// Stored bounds no screen has (a place on a monitor that is gone, a size of
// a billion pixels): the viewer opens inside the screen's work area, and
// what is stored back at the end is what it was.
TEST(LazyViewer, StoredBoundsOffTheScreenAndHugeOpenInsideTheWorkArea) {
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  const QString file = MakeJpeg(folder + "/a.jpg", 64, 48, 1);
  TProgramViewer p({folder});
  p.Settings.values.insert({{"FullviewLeft", 4000},
                            {"FullviewTop", -3000},
                            {"FullviewWidth", 1000000000},
                            {"FullviewHeight", 1000000000}});
  p.Viewer->Open(file);
  ASSERT_TRUE(p.WaitOpened(file));
  TfrmImage *viewer = p.Viewer->Existing();
  const QRect area = p.Main->screen()->availableGeometry();
  EXPECT_TRUE(area.contains(viewer->frameGeometry()))
      << viewer->frameGeometry().x() << "," << viewer->frameGeometry().y() << " " << viewer->width() << "x"
      << viewer->height();
  p.Viewer->Free();
  EXPECT_LE(p.Settings.Value("FullviewWidth").toInt(), area.width());
  EXPECT_LE(p.Settings.Value("FullviewHeight").toInt(), area.height());
  EXPECT_TRUE(area.contains(
      QPoint(p.Settings.Value("FullviewLeft").toInt(), p.Settings.Value("FullviewTop").toInt())));
}

// A second start opens its file in a viewer over the middle of the main
// window where it stands now, not where it stood when the program started;
// so does the next one after the main window moved on.
TEST(LazyViewer, ASecondStartsViewerComesOverTheMainWindowWhereItStandsNow) {
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  const QString a = MakeJpeg(folder + "/a.jpg", 64, 48, 1), b = MakeJpeg(folder + "/b.jpg", 64, 48, 2);
  TProgramViewer p({folder});
  p.Settings.values.insert({{"FullviewWidth", 620}, {"FullviewHeight", 340}});
  TInstanceLink link(QStringLiteral("LumivueViewerPlace"));
  ASSERT_EQ(link.Claim({}, folder), TInstanceLink::IR_FIRST) << link.Error().toStdString();
  QObject::connect(&link, &TInstanceLink::ArgumentsReceived, p.Main.get(), &TfrmMain::HandOver);
  p.Main->resize(400, 300);
  const QPoint centre = p.Main->screen()->availableGeometry().center();
  for (const auto &[file, offset] : {std::pair{a, QPoint(-50, -40)}, std::pair{b, QPoint(50, 40)}}) {
    SCOPED_TRACE(file.toStdString());
    p.Main->move(centre - QPoint(200, 150) + offset);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.Main->pos() == centre - QPoint(200, 150) + offset; },
                                kExpectedWithinMs));
    TInstanceLink second(QStringLiteral("LumivueViewerPlace"));
    ASSERT_EQ(second.Claim({file}, folder), TInstanceLink::IR_HANDED_OVER);
    ASSERT_TRUE(p.WaitOpened(file));
    const TfrmImage *viewer = p.Viewer->Existing();
    EXPECT_EQ(viewer->size(), QSize(620, 340));
    EXPECT_LE((viewer->frameGeometry().center() - p.Main->frameGeometry().center()).manhattanLength(), 1)
        << "viewer at " << viewer->frameGeometry().x() << "," << viewer->frameGeometry().y() << ", main at "
        << p.Main->frameGeometry().x() << "," << p.Main->frameGeometry().y();
    p.Viewer->Existing()->close();
  }
}
