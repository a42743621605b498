// The viewer's editing commands on the offscreen platform, with real files
// in a scratch folder: naming of saved copies, crops, the save with its
// metadata (checked with exiftool, identify and getfattr), failures, the
// filter buttons, black and white, delete and the slideshow start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <utility>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QRegularExpression>

#include "BWForm.h"
#include "BitmapTestHelpers.h"
#include "F_Image.h"
#include "IJL2.h"
#include "ModalWindows.h"
#include "StopAt.h"
#include "TestHelpers.h"
#include "U_CropLayer.h"
#include "U_FileAccessMutex.h"
#include "U_Filterer.h"
#include "U_FullViewLoader.h"
#include "U_ImageLayer.h"
#include "U_PathListHost.h"
#include "ZELHistogramStretchFilter.h"
#include "ZELImageLoaderFactory.h"

namespace {

// The starting values for each rig. Tests overwrite single entries through values between two
// saves, and the next SaveImage goes by them: SaveFormat 1 gives a .jpg, 3 a .png and 0 a .bmp in
// the first test below.
class TSettings : public TMapViewerSettings {
 public:
  TSettings() : TMapViewerSettings({{"AutoApplyFilters", false}, {"FilterType", 2},     {"FitImageToScreen", true},
                                          {"ReduceOnly", false},       {"BackColor", 0},      {"Interpolation", 2},
                                          {"FullScreen", false},       {"PromptToSave", false}, {"DebugMode", false},
                                          {"SaveFormat", 1},           {"SaveInSameFolder", true}, {"SaveFolder", QString()}}) {}
};

// A list over real files that records the editing calls.
class TEditHost : public TPathListHost {
 public:
  using TPathListHost::TPathListHost;
  // Reports success without turning the file, so a test sees which command reached the host and
  // the picture stays as it was.
  bool RotateImage(const QString &path, int angle) override {
    rotated << QStringLiteral("%1 %2").arg(path).arg(angle);
    return true;
  }
  void RateItem(const QString &path, int rate) override { rated << QStringLiteral("%1 %2").arg(path).arg(rate); }
  void RestoreSelectedFile(const QString &path) override { restored << path; }
  void RefreshFolder(const QString &folder) override { refreshed << folder; }
  // With allowDelete off it stands for a declined deletion: false comes back before the file or
  // the list is touched. Otherwise the file goes first and the list entry second.
  bool DeleteItem(const QString &path) override {
    if (!allowDelete) return false;
    QFile::remove(path);
    Remove(IndexOf(path));
    return true;
  }
  QStringList rotated, rated, restored, refreshed;
  bool allowDelete = true;
};

// Answers every message box that opens while it lives, keeping the texts.
class TBoxAnswerer {
 public:
  // A message box runs its own event loop inside the call that opened it, so the test cannot
  // answer it from the next statement. The timer fires within that loop instead, every 5 ms. It is
  // a member, so the polling and its captured this end together with the object.
  explicit TBoxAnswerer(QMessageBox::StandardButton press = QMessageBox::Ok) {
    QObject::connect(&FTimer, &QTimer::timeout, [this, press] {
      // The cast gives null both when nothing modal is open and when the modal widget is another
      // kind of dialog; either is left alone until the next tick.
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (!box) return;
      texts << box->text();
      // A box without the wanted button is rejected, so that it closes too and the test does not
      // hang in it.
      if (QAbstractButton *b = box->button(press))
        b->click();
      else
        box->reject();
    });
    FTimer.start(5);
  }
  QStringList texts;

 private:
  QTimer FTimer;
};

// Calls act on every paint of widget while it lives.
class TPaintHook : public QObject {
 public:
  // Qt drops an event filter when its object is destroyed, so the widget may outlive the hook; act
  // must stay valid for as long as the hook does.
  TPaintHook(QWidget *widget, std::function<void()> act) : FAct(std::move(act)) { widget->installEventFilter(this); }
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint) FAct();
    // False passes the event on, so the widget still paints itself after act has run.
    return false;
  }

 private:
  std::function<void()> FAct;
};

// Red rises to the right, green downwards, and blue repeats along the diagonal every 256 pixels,
// so a shifted crop or a grey conversion shows in the pixels. At (300, 20) of a 320 x 200 picture
// the colour is red 239, green 25, blue 64, before JPEG loss. A failed assertion here leaves this
// helper only; the calling test goes on.
void MakeJpeg(const QString &path, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, (x + y) % 256));
  ASSERT_TRUE(image.save(path, "JPEG", 95));
}

// Starts the program directly, without a shell, so spaces and signs such as # or < in an argument
// reach it unchanged. Only standard output is returned; a program that cannot be started gives an
// empty string, which the caller's comparison then reports.
QString Tool(const QString &program, const QStringList &args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Owns what a viewer needs in order to run. The viewer is given plain pointers to settings and
// host, so both are declared before it and outlive it. The files in dir are made by each test,
// after the rig and before Open.
struct TEditRig {
  TScopedXdgHome home;
  QTemporaryDir dir;
  TSettings settings;
  std::unique_ptr<TEditHost> host;
  std::unique_ptr<TfrmImage> viewer;
  QStringList shown;

  // The loader is registered before the viewer exists, and the host is set before anything can be
  // opened. The names need no files yet: only paths are built here.
  explicit TEditRig(const QStringList &files) {
    StartImageLoaderFactory();
    RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
    QStringList paths;
    for (const QString &f : files) paths << dir.filePath(f);
    host = std::make_unique<TEditHost>(paths, dir.path());
    viewer = std::make_unique<TfrmImage>(&settings);
    viewer->SetHost(host.get());
    // Closes the loop between list and viewer: a file the host selects, for instance after a
    // deletion, is handed back to the viewer as its new item.
    host->OnSelected = [this](const QString &p) { viewer->SetMyItem(p); };
    QObject::connect(viewer.get(), &TfrmImage::PictureShown, [this](const QString &n) { shown << n; });
    viewer->resize(1000, 700);
    viewer->show();
    // The picture area has no width until the window has been laid out, which happens in the event
    // loop, so the constructor waits for it before a test opens a picture.
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer->imImage->width() > 0; }, kExpectedWithinMs));
  }
  // The viewer goes first, while the loaders, the host and the list its signal writes to still
  // exist. Left to the members' own order, shown would be destroyed before the viewer.
  ~TEditRig() {
    viewer.reset();
    ClearImageLoaders();
    EndImageLoaderFactory();
  }
  QString Path(const QString &name) const { return dir.filePath(name); }
  // Clears the record first, so that an earlier showing of the same file cannot end the wait.
  // Returns false when the picture is not shown in time.
  bool Open(const QString &name) {
    shown.clear();
    viewer->Execute(Path(name));
    return QTest::qWaitFor([&] { return shown.contains(Path(name)); }, kExpectedWithinMs);
  }
  // Waits until the filter thread's result for the current item is shown.
  bool WaitFiltered() {
    // Compares which bitmap is current, not its pixels. It is true at once if a filtered result is
    // already there, so it tells something only when called after a switch from the unfiltered
    // picture.
    return QTest::qWaitFor([&] { return viewer->LatestResult() != viewer->BitmapLoader().BitmapLoaded(); },
                           kExpectedWithinMs);
  }
  // Takes r in pixels of the fitted view, not of the full picture, and goes the way the user does:
  // start, set the rectangle, apply. StartCrop makes no layer for an empty view; the assertion
  // then returns before the null pointer is used.
  void Crop(const TCropRect &r) {
    viewer->StartCrop();
    ASSERT_NE(viewer->CropLayer, nullptr);
    viewer->CropLayer->SetCrop(r);
    viewer->btApplyOpClick();
  }
};

}  // namespace

TEST(ViewerEdit, SavedCopiesAreNamedBesideTheSourceOrInTheChosenFolder) {
  TEditRig rig({"a.jpg"});
  MakeJpeg(rig.Path("a.jpg"), 320, 200);
  ASSERT_TRUE(rig.Open("a.jpg"));
  // The folder already holds a.jpg, so the first copy becomes a_copy.jpg, and the second, finding
  // that taken too, a_copy(1).jpg.
  EXPECT_TRUE(rig.viewer->SaveImage(false));
  EXPECT_TRUE(rig.viewer->SaveImage(false));
  EXPECT_TRUE(QFile::exists(rig.Path("a_copy.jpg")));
  EXPECT_TRUE(QFile::exists(rig.Path("a_copy(1).jpg")));
  EXPECT_EQ(rig.host->restored, (QStringList{rig.Path("a_copy.jpg"), rig.Path("a_copy(1).jpg")}));
  EXPECT_EQ(rig.host->refreshed.size(), 2);
  // With another extension the plain name is free, so the copy is a.png without a suffix.
  rig.settings.values["SaveFormat"] = 3;
  EXPECT_TRUE(rig.viewer->SaveImage(false));
  EXPECT_TRUE(QFile::exists(rig.Path("a.png")));
  // No folder chosen: the source's folder, not the working folder.
  rig.settings.values["SaveInSameFolder"] = false;
  rig.settings.values["SaveFormat"] = 0;
  EXPECT_TRUE(rig.viewer->SaveImage(false));
  EXPECT_TRUE(QFile::exists(rig.Path("a.bmp")));
  // A chosen folder.
  QDir(rig.dir.path()).mkdir(QStringLiteral("out"));
  rig.settings.values["SaveFolder"] = rig.Path("out");
  rig.settings.values["SaveFormat"] = 1;
  EXPECT_TRUE(rig.viewer->SaveImage(false));
  EXPECT_TRUE(QFile::exists(rig.Path("out/a.jpg")));
  // Five saves were made; the four beside the source (two .jpg, one .png, one .bmp) were reported,
  // and the one into out was not.
  EXPECT_EQ(rig.host->restored.size(), 4);  // not for another folder
}

TEST(ViewerEdit, AFileThatAppearsUnderTheNameDuringTheSaveIsNeverWrittenOver) {
  // Another program (an import, a copy) puts its file under the name the
  // save would take while the save is under way, with a rename that takes a
  // free name only or with one that replaces. Its file stays as it is: the
  // save names its picture only once it is whole, with the first name then
  // free.
  FileAccessMutexEnabled = true;  // as in the program
  // Each pass has a rig and a folder of its own, so a_copy.jpg is free again when the second
  // begins.
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "taking a free name only");
    TEditRig rig({"a.jpg"});
    MakeJpeg(rig.Path("a.jpg"), 320, 200);
    ASSERT_TRUE(rig.Open("a.jpg"));
    QFile theirs(rig.Path("incoming.tmp"));
    ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
    theirs.write("their photo");
    theirs.close();
    // The save draws its overlay before it writes: the other program moves
    // its file then.
    bool drawn = false;
    // Starts at -1, which is also what a failed rename returns, so that only a rename that ran and
    // succeeded gives 0.
    int moved = -1;  // the result of their rename
    TPaintHook hook(rig.viewer->imImage, [&] {
      // Only the first paint acts. A later one would find incoming.tmp gone, and its failure would
      // overwrite the result in moved.
      if (std::exchange(drawn, true)) return;
      const QByteArray from = QFile::encodeName(rig.Path("incoming.tmp")), to = QFile::encodeName(rig.Path("a_copy.jpg"));
      // RENAME_NOREPLACE fails if the target exists, so in that pass a result of 0 shows that the
      // save had not yet put even an empty file under the name. Plain rename replaces silently;
      // there the file's contents, read below, are what counts.
      moved = replacing ? ::rename(from.constData(), to.constData())
                        : ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    });
    TBoxAnswerer boxes;
    EXPECT_TRUE(rig.viewer->SaveImage(false));
    ASSERT_TRUE(drawn) << "the save drew no overlay";
    EXPECT_EQ(moved, 0) << "the name was taken before the picture was whole";
    QFile kept(rig.Path("a_copy.jpg"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("their photo"));
    // The picture went to the next name, whole, and the host hears of that name only.
    EXPECT_EQ(QImage(rig.Path("a_copy(1).jpg")).size(), QSize(320, 200));
    EXPECT_EQ(rig.host->restored, QStringList{rig.Path("a_copy(1).jpg")});
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(' ').toStdString();
  }
  // The flag is not part of the rig, so it is put back for tests that run later in the same
  // process.
  FileAccessMutexEnabled = false;
}

TEST(ViewerEdit, ASaveKilledBeforeItsPictureIsWholeLeavesNoFile) {
  // The save runs in a process of its own, stopped as it flushes its
  // encoded picture and killed there: nothing is left under any name, so
  // the next save takes the name the killed one would have had.
  const QString folder = qEnvironmentVariable("ZEL_TEST_FOLDER");
  // The source lies in the rig's own folder and the copy goes to into, so a listing of into shows
  // only what the save left there. With no a.jpg in it, the copy takes that plain name.
  auto save = [&](const QString &into) {
    TEditRig rig({"a.jpg"});
    MakeJpeg(rig.Path("a.jpg"), 320, 200);
    EXPECT_TRUE(rig.Open("a.jpg"));
    rig.settings.values["SaveInSameFolder"] = false;
    rig.settings.values["SaveFolder"] = into;
    return rig.viewer->SaveImage(false);
  };
  // In the child the same test body runs again: it does the save it is to be stopped in and
  // returns before it would start a child of its own.
  if (TStoppedChild::Inside()) {
    save(folder);
    return;
  }
  QTemporaryDir out;
  TStoppedChild killed;
  // The child gets the folder twice: once to know at which flush to stop, once as the place to
  // save into.
  ASSERT_TRUE(killed.Start({{"ZEL_STOP_BEFORE", "fsync:" + out.path()}, {"ZEL_TEST_FOLDER", out.path()}}))
      << killed.Output().constData();
  killed.Kill();
  // Hidden and System are listed too, so a temporary dot file or a dangling link left behind would
  // also fail the test.
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
  EXPECT_TRUE(save(out.path()));
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList({"a.jpg"}));
  EXPECT_EQ(QImage(out.filePath("a.jpg")).size(), QSize(320, 200));
}

TEST(ViewerEdit, CropsComposeInTheUncroppedPicture) {
  TEditRig rig({"big.jpg"});
  MakeJpeg(rig.Path("big.jpg"), 2000, 1400);
  ASSERT_TRUE(rig.Open("big.jpg"));
  // The view shows the picture at half size: a = d = 2.
  ASSERT_EQ(rig.viewer->imImage->Bitmap().Width() * 2, rig.viewer->DisplayedBitmap()->Width());
  rig.Crop({10, 10, 110, 60});
  EXPECT_TRUE(rig.viewer->Cropped());
  EXPECT_TRUE(rig.viewer->Modified());
  // The view's 10, 10, 110, 60 drawn in by one view pixel on each side is 11, 11, 109, 59; times 2
  // that is 22, 22, 218, 118. Hence the size of 196 x 96 below.
  EXPECT_EQ(rig.viewer->CropBox(), (TCropBox{22, 22, 218, 118}));
  EXPECT_EQ(rig.viewer->DisplayedBitmap()->Width(), 196);
  EXPECT_EQ(rig.viewer->DisplayedBitmap()->Height(), 96);
  // Holding the pointer keeps the full picture for the pixel comparison after the second crop.
  const std::shared_ptr<const TBitmap32> untouched = rig.viewer->LatestResult();
  EXPECT_EQ(untouched->Width(), 2000);  // the thread's picture is not rewritten
  // A second crop of the cropped picture lies inside the first, and what is
  // shown is that part of the uncropped picture.
  const TBitmap32 &view = rig.viewer->imImage->Bitmap();
  // The middle half of what the view shows now. The rectangle is computed before Crop runs, so the
  // change it makes to the view does not affect it.
  rig.Crop({view.Width() / 4, view.Height() / 4, view.Width() * 3 / 4, view.Height() * 3 / 4});
  const TCropBox second = rig.viewer->CropBox();
  EXPECT_GT(second.Left, 22);
  EXPECT_LT(second.Right, 218);
  EXPECT_GT(second.Top, 22);
  EXPECT_LT(second.Bottom, 118);
  const TBitmap32 &shown = *rig.viewer->DisplayedBitmap();
  ASSERT_EQ(shown.Width(), second.Width());
  ASSERT_EQ(shown.Height(), second.Height());
  // Equal pixels at this offset show that the second box counts from the corner of the uncropped
  // picture, not from that of the first crop.
  for (int y = 0; y < shown.Height(); ++y)
    for (int x = 0; x < shown.Width(); ++x)
      ASSERT_EQ(shown.Pixel(x, y), untouched->Pixel(second.Left + x, second.Top + y));
  // The save reloads at full size (the same here) and writes that part.
  ASSERT_TRUE(rig.viewer->SaveImage(false));
  EXPECT_EQ(Tool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h"), rig.Path("big_copy.jpg")}),
            QStringLiteral("%1 %2").arg(second.Width()).arg(second.Height()));
  EXPECT_FALSE(rig.viewer->Modified());
}

TEST(ViewerEdit, SavingACroppedPortraitKeepsEveryKindOfMetadataUpright) {
  ZEL_REQUIRE_TESTDATA();
  TEditRig rig({"p.jpg"});
  // Stored 600 x 400, shown as a 400 x 600 portrait (orientation 6).
  MakeJpeg(rig.Path("p.jpg"), 600, 400);
  // The # makes exiftool take the number as the raw value instead of a description, and <= fills
  // the profile from a file. The keywords are given twice because the list must keep both.
  Tool(QStringLiteral("exiftool"),
      {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Orientation#=6"),
       QStringLiteral("-GPSLatitude=48.5"), QStringLiteral("-GPSLatitudeRef=N"), QStringLiteral("-GPSLongitude=2.25"),
       QStringLiteral("-GPSLongitudeRef=E"), QStringLiteral("-XMP:Rating=4"), QStringLiteral("-XMP-tiff:Orientation#=6"), QStringLiteral("-ExifImageWidth=600"), QStringLiteral("-ExifImageHeight=400"), QStringLiteral("-IPTC:Keywords=alpha"),
       QStringLiteral("-IPTC:Keywords=beta"), QStringLiteral("-ICC_Profile<=") + TestDataFile(QStringLiteral("ICC_Profile.icc")),
       rig.Path("p.jpg")});
  {
    // Reads the kinds already in the file first, then adds the program's own comment and writes
    // the record, so the source carries that as well as the tags from exiftool.
    TZELMetaData meta;
    ZELLoadImageFromFile(nullptr, &meta, rig.Path("p.jpg"), LM_FULLVIEW, kMetaDataAllKinds);
    meta.Comment = QStringLiteral("own record");
    ASSERT_EQ(UpdateImageMetaData(meta, rig.Path("p.jpg")), LOAD_SUCCESS);
  }
  ASSERT_TRUE(rig.Open("p.jpg"));
  // A width of 400 shows that the load has turned the picture, so the crop that follows is made in
  // the upright one.
  ASSERT_EQ(rig.viewer->DisplayedBitmap()->Width(), 400);
  const TBitmap32 &view = rig.viewer->imImage->Bitmap();
  rig.Crop({0, 0, view.Width() / 2, view.Height() / 2});
  const TCropBox box = rig.viewer->CropBox();
  ASSERT_TRUE(rig.viewer->SaveImage(false));
  const QString out = rig.Path("p_copy.jpg");
  EXPECT_EQ(Tool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h"), out}),
            QStringLiteral("%1 %2").arg(box.Width()).arg(box.Height()));
  // With -n the values are printed as numbers, which the patterns below rely on; -s prints tag
  // names in place of descriptions.
  const QString tags = Tool(QStringLiteral("exiftool"),
                           {QStringLiteral("-s"), QStringLiteral("-n"), QStringLiteral("-EXIF:Orientation"),
                            QStringLiteral("-XMP-tiff:Orientation"), QStringLiteral("-GPSLatitude"), QStringLiteral("-XMP:Rating"), QStringLiteral("-IPTC:Keywords"),
                            QStringLiteral("-ICC_Profile:ProfileDescription"), QStringLiteral("-ExifImageWidth"),
                            QStringLiteral("-ExifImageHeight"), out});
  // Both orientations say the copy is upright: exiftool prints the EXIF
  // one, then the XMP one, under the same name.
  EXPECT_EQ(tags.count(QRegularExpression(QStringLiteral("Orientation\\s*:\\s*1\\b"))), 2) << qPrintable(tags);
  EXPECT_TRUE(tags.contains(QStringLiteral("48.5"))) << qPrintable(tags);
  EXPECT_TRUE(tags.contains(QRegularExpression(QStringLiteral("Rating\\s*:\\s*4")))) << qPrintable(tags);
  EXPECT_TRUE(tags.contains(QStringLiteral("alpha")) && tags.contains(QStringLiteral("beta"))) << qPrintable(tags);
  EXPECT_TRUE(tags.contains(QStringLiteral("ProfileDescription"))) << qPrintable(tags);
  // The tag must give the size of the crop, not the 600 that was written into the source.
  EXPECT_TRUE(tags.contains(QRegularExpression(QStringLiteral("ExifImageWidth\\s*:\\s*%1\\b").arg(box.Width()))))
      << qPrintable(tags);
  // getfattr -d prints nothing for a file without user attributes, so a match means that the copy
  // has some of its own.
  EXPECT_TRUE(Tool(QStringLiteral("getfattr"), {QStringLiteral("-d"), out}).contains(QStringLiteral("user.")));
}

TEST(ViewerEdit, FailedReloadOrWriteIsReportedAndWritesNothing) {
  TEditRig rig({"a.jpg"});
  MakeJpeg(rig.Path("a.jpg"), 320, 200);
  ASSERT_TRUE(rig.Open("a.jpg"));
  rig.Crop({10, 10, 100, 100});
  ASSERT_TRUE(rig.viewer->Modified());
  const QStringList before = QDir(rig.dir.path()).entryList(QDir::Files);
  // The cases run in order on one rig and each undoes the setting that made the one before fail:
  // the second puts the format back, the third the folder. Spoiling the source comes last, since
  // it cannot be undone.
  struct Case {
    const char *what;
    std::function<void()> arrange;
  } cases[] = {
      {"unknown format", [&] { rig.settings.values["SaveFormat"] = 7; }},
      {"missing folder",
       [&] {
         rig.settings.values["SaveFormat"] = 1;
         rig.settings.values["SaveInSameFolder"] = false;
         rig.settings.values["SaveFolder"] = rig.Path("no/such/folder");
       }},
      {"unreadable source",
       [&] {
         rig.settings.values["SaveInSameFolder"] = true;
         // Opening for writing empties the file. The cropped picture is still in memory, so the
         // failure comes from the reload the save makes. The name stays, so the folder listing is
         // still equal to before.
         QFile f(rig.Path("a.jpg"));
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("not a picture any more");
       }},
  };
  for (const Case &c : cases) {
    c.arrange();
    TBoxAnswerer boxes;
    EXPECT_FALSE(rig.viewer->SaveImage(false)) << c.what;
    // Exactly one box per failure: neither silence nor a second message on top of the first.
    EXPECT_EQ(boxes.texts.size(), 1) << c.what;
    // The crop still counts as unsaved, so the user can try the save again.
    EXPECT_TRUE(rig.viewer->Modified()) << c.what;
    EXPECT_FALSE(rig.viewer->Locked()) << c.what;  // the toolbar stays reachable
    EXPECT_EQ(QDir(rig.dir.path()).entryList(QDir::Files), before) << c.what;
    EXPECT_TRUE(rig.host->restored.isEmpty()) << c.what;
  }
}

TEST(ViewerEdit, FilterButtonsRedrawAndKeepBlackAndWhite) {
  TEditRig rig({"a.jpg"});
  MakeJpeg(rig.Path("a.jpg"), 320, 200);
  TFormTonwise chooser;
  rig.viewer->SetTonwise(&chooser);
  ASSERT_TRUE(rig.Open("a.jpg"));
  const std::shared_ptr<const TBitmap32> loaded = rig.viewer->LatestResult();
  EXPECT_TRUE(rig.viewer->mnuTonwise->isEnabled());
  // Stretch on: a pass, the stretched picture.
  rig.viewer->btFilterClick();
  EXPECT_TRUE(rig.viewer->btFilter->isChecked());
  ASSERT_TRUE(rig.WaitFiltered());
  // The expected picture is made here from a copy of the loaded one with the viewer's own
  // filterer, so that both go by the same parameters.
  TBitmap32 expected(*loaded);
  rig.viewer->BitmapFilterer().Filter(expected);
  EXPECT_TRUE(SamePixels(*rig.viewer->DisplayedBitmap(), expected));
  // Black and white chosen (OK on the first preset), then the stretch off:
  // the unfiltered picture comes back converted, without a pass.
  {
    // The menu command blocks while the chooser is open, so the watch is set up first and acts
    // from inside that loop. It waits for the presets to be ready before it picks one and presses
    // OK.
    TModalWatch watch(
        QStringLiteral("chooser with its nine previews"),
        [&](QWidget &w) { return &w == &chooser && chooser.ReadyCount() == TFormTonwise::kPresetCount; },
        [&](QWidget &) {
          chooser.ImageAllClick(0);
          chooser.findChild<QPushButton *>(QStringLiteral("btOK"))->click();
        });
    rig.viewer->mnuTonwiseClick();
  }
  ASSERT_TRUE(rig.viewer->TonwiseUsed());
  const TBitmap32 &bw = *rig.viewer->DisplayedBitmap();
  const TColor32 p = bw.Pixel(100, 100);
  // Red and blue are compared. In the source this pixel has about red 79 and blue 200, so they
  // agree only after the conversion.
  EXPECT_EQ((p >> 16) & 0xFF, p & 0xFF);  // grey
  rig.viewer->btFilterClick();
  EXPECT_FALSE(rig.viewer->BitmapFilterer().Enabled());
  // Not just equal pixels but the very bitmap that was loaded: switching the stretch off goes back
  // to it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return rig.viewer->LatestResult() == loaded; }, kExpectedWithinMs));
  TBitmap32 converted;
  // Repeats the chosen conversion on the loaded picture, to show that it survived the change of
  // filter and was applied to the unstretched pixels.
  ASSERT_TRUE(chooser.compute(loaded.get(), &converted));
  EXPECT_TRUE(SamePixels(*rig.viewer->DisplayedBitmap(), converted));
  EXPECT_TRUE(SamePixels(*rig.viewer->UnconvertedBitmap(), *loaded));
  // Cancelled: the unconverted picture shows, and the save writes it.
  WithModal<TFormTonwise>([&] { rig.viewer->mnuTonwiseClick(); }, [](TFormTonwise &form) { form.reject(); });
  EXPECT_FALSE(rig.viewer->TonwiseUsed());
  // Once the conversion is dropped, both calls give the same bitmap, not a copy of it.
  EXPECT_EQ(rig.viewer->DisplayedBitmap(), rig.viewer->UnconvertedBitmap());
  ASSERT_TRUE(rig.viewer->SaveImage(false));
  const QImage saved(rig.Path("a_copy.jpg"));
  const QRgb s = saved.pixel(300, 20);
  // Red 239 against blue 64 in the source; the margin of 40 leaves ample room for JPEG loss, while
  // a grey pixel would have next to no difference.
  EXPECT_GT(qRed(s), qBlue(s) + 40);  // colour, not grey
}

TEST(ViewerEdit, DeleteShowsThePreviousFileOrClosesAndCommandsGoToTheHost) {
  TEditRig rig({"a.jpg", "b.jpg"});
  MakeJpeg(rig.Path("a.jpg"), 64, 48);
  MakeJpeg(rig.Path("b.jpg"), 64, 48);
  ASSERT_TRUE(rig.Open("b.jpg"));
  // Both commands only reach the recording host, as 90 and -90; the file itself is not turned.
  rig.viewer->btCWClick();
  rig.viewer->btCCWClick();
  EXPECT_EQ(rig.host->rotated, (QStringList{rig.Path("b.jpg") + QStringLiteral(" 90"), rig.Path("b.jpg") + QStringLiteral(" -90")}));
  rig.viewer->rbRate->SetRate(3);
  EXPECT_TRUE(rig.host->rated.isEmpty());  // setting the stars is no command
  rig.viewer->rbRateClick();
  EXPECT_EQ(rig.host->rated, QStringList{rig.Path("b.jpg") + QStringLiteral(" 3")});
  // Declined: nothing moves.
  rig.host->allowDelete = false;
  rig.viewer->btDeleteClick();
  EXPECT_EQ(rig.viewer->MyItem(), rig.Path("b.jpg"));
  rig.host->allowDelete = true;
  rig.viewer->btDeleteClick();
  // b.jpg was the last in the list, so the viewer moves back to a.jpg. With that deleted too there
  // is nothing left to show, and the window closes.
  EXPECT_TRUE(QTest::qWaitFor([&] { return rig.viewer->MyItem() == rig.Path("a.jpg"); }, kExpectedWithinMs));
  EXPECT_TRUE(rig.viewer->isVisible());
  rig.viewer->btDeleteClick();
  EXPECT_FALSE(rig.viewer->isVisible());
}

TEST(ViewerEdit, SlideshowGetsTheFolderAsOneArgument) {
  TEditRig rig({"a.jpg"});
  // The spaces and quotes would split or alter the name if the command were put together as one
  // string and parsed again.
  QDir(rig.dir.path()).mkdir(QStringLiteral("a \"b\" c"));
  const QString folder = rig.Path("a \"b\" c");
  MakeJpeg(folder + QStringLiteral("/x.jpg"), 64, 48);
  // This host is a local declared after the rig, so it is destroyed first. That is why the rig's
  // own host is set again at the end of the test.
  auto host = std::make_unique<TEditHost>(QStringList{folder + QStringLiteral("/x.jpg")}, folder);
  rig.viewer->SetHost(host.get());
  host->OnSelected = [&](const QString &p) { rig.viewer->SetMyItem(p); };
  rig.shown.clear();
  rig.viewer->Execute(folder + QStringLiteral("/x.jpg"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.shown.isEmpty(); }, kExpectedWithinMs));
  // Missing player: a message, nothing started.
  rig.viewer->SlidoraPath = rig.Path("nothing-here");
  {
    TBoxAnswerer boxes;
    rig.viewer->btPlayClick();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Cant find slidora!")});
  }
  // A stub that writes its arguments one per line.
  const QString stub = rig.Path("slidora");
  {
    QFile f(stub);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The number of arguments becomes part of the output's name: one argument writes
    // slidora.args.1, two write slidora.args.2. The two starts below therefore do not overwrite
    // each other.
    f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.$#\"\n");
  }
  // Without the execute right the system would refuse to start the script.
  QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  rig.viewer->SlidoraPath = stub;
  rig.viewer->btPlayClick();
  rig.viewer->SetFullScreen(true);
  rig.viewer->btPlayClick();
  rig.viewer->SetFullScreen(false);
  // The player runs as a separate process, so its output is waited for; n picks the start by its
  // number of arguments.
  auto args = [&](int n) {
    QFile f(stub + QStringLiteral(".args.%1").arg(n));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.exists() && f.size() > 0; }, kExpectedWithinMs));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
  };
  // One line in the file for one argument shows that the whole folder name, quotes and spaces
  // included, arrived in one piece.
  EXPECT_EQ(args(1), folder + QLatin1Char('\n'));
  EXPECT_EQ(args(2), folder + QStringLiteral("\nFullScreen=true\n"));
  rig.viewer->SetHost(rig.host.get());
}
