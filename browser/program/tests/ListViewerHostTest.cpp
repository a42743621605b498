// The viewer over the main window's thumbnail list, wired as the program
// wires it: an opening records the folder among the recent folders, the
// details panel takes the viewer's picture, the viewer's "Properties" goes
// to the file manager, the main window's dialogs that the viewer opens leave
// it in front, and the black-and-white settings read in both looks.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <cmath>

#include "BWForm.h"
#include "BWFullImageForm.h"
#include "BWSettingsForm.h"
#include "C_FavoritesTree.h"
#include "C_ZELExplorerListview.h"
#include "F_DeleteDlg.h"
#include "F_FrameDetails.h"
#include "F_Image.h"
#include "FakeFileManager.h"
#include "ListTestSupport.h"
#include "MainWindowSupport.h"
#include "ModalWindows.h"
#include "TestHelpers.h"
#include "U_ListViewerHost.h"

namespace {

// The viewer draws each file in a colour of its own, so that its picture
// and the list's thumbnail (the file's own colours) never agree.
QRgb ViewerColour(const QString &path) {
  return path.endsWith(QLatin1String("a.jpg")) ? qRgb(255, 0, 0) : qRgb(0, 0, 255);
}

struct TViewerOverList {
  TViewerOverList() {
    EnsureJpegLoader();
    Folder = QDir::cleanPath(Dir.path());
    MakeJpeg(Path("a.jpg"), 320, 240, 3);
    MakeJpeg(Path("b.jpg"), 320, 240, 4);
    Main = Started({Folder});
    Host = std::make_unique<TListViewerHost>(Main.get());
    Viewer = std::make_unique<TfrmImage>(&Settings, [](TBitmap32 &bitmap, const QString &path) {
      bitmap.SetSize(400, 300);
      bitmap.Clear(0xFF000000u | ViewerColour(path));
      return LOAD_SUCCESS;
    });
    Viewer->SetHost(Host.get());
    // As the program does: the viewer follows the list's selection.
    QObject::connect(Main.get(), &TfrmMain::ItemSelected, Viewer.get(),
                     [this](const QString &path, bool isFolder) {
                       if (!isFolder && !path.isEmpty()) Viewer->SetMyItem(path);
                     });
    QObject::connect(Viewer.get(), &TfrmImage::PictureShown, [this](const QString &path) { Shown << path; });
  }
  QString Path(const QString &name) const { return Folder + QLatin1Char('/') + name; }
  // The folder listed with its metadata and thumbnails, which then change
  // no more.
  bool Listed() const {
    const TZELExplorerListview *list = Main->ExplorerListview;
    return QTest::qWaitFor(
        [&] {
          if (list->RootFolder() != Folder || list->FileCount() != 2) return false;
          for (int r = 0; r < list->Model()->rowCount(); ++r) {
            const TMyExplorerItem *i = list->Model()->Item(r);
            if (i->MetaDataState != msLoaded || (i->Thumb.isNull() && i->ThumbFailedMTime != i->MTimeMs))
              return false;
          }
          return true;
        },
        30000);
  }
  bool WaitShown(const QString &name) {
    return QTest::qWaitFor([&] { return Shown.contains(Path(name)); }, 30000);
  }
  // The black-and-white converter's windows as the program makes them (the
  // main window's), for the viewer's "Tonwise...".
  TFormTonwise *MakeConverter() {
    BWSettings = new TFrmSettings(Main.get());
    FullView = new TfrmFullImage(BWSettings, Main.get());
    auto *chooser = new TFormTonwise(Main.get());
    chooser->SetSettingsWindows(FullView, BWSettings);
    Viewer->SetTonwise(chooser);
    return chooser;
  }
  // The colour in the middle of the details panel's preview.
  QRgb PreviewColour() const {
    const QImage preview = Main->FFrameDetails->imPreviewM->pixmap().toImage();
    return preview.isNull() ? 0 : preview.pixel(preview.width() / 2, preview.height() / 2) & 0xFFFFFF;
  }

  TScopedXdgHome Home;
  QTemporaryDir Dir;
  QString Folder;
  TMapViewerSettings Settings{{{"FitImageToScreen", true}, {"Interpolation", 2}}};
  std::unique_ptr<TfrmMain> Main;
  std::unique_ptr<TListViewerHost> Host;
  std::unique_ptr<TfrmImage> Viewer;
  QStringList Shown;
  TFrmSettings *BWSettings = nullptr;
  TfrmFullImage *FullView = nullptr;
};

}  // namespace

TEST(ListViewerHost, OpeningAPictureRecordsItsFolderAmongTheRecentFolders) {
  TViewerOverList v;
  ASSERT_TRUE(v.Listed());
  auto recent = [&] {
    for (const TFavoriteNode &node : v.Main->vstFavorites->List().Nodes())
      if (node.Type == ftRecent && QDir::cleanPath(node.Path) == v.Folder) return true;
    return false;
  };
  ASSERT_FALSE(recent());
  ASSERT_TRUE(v.Viewer->Execute(v.Path("a.jpg")));
  EXPECT_TRUE(recent());
  EXPECT_TRUE(v.Viewer->isVisible());
}

TEST(ListViewerHost, TheDetailsPanelTakesThePictureTheViewerShows) {
  TViewerOverList v;
  ASSERT_TRUE(v.Listed());
  for (const char *name : {"a.jpg", "b.jpg"}) {
    const QString path = v.Path(QString::fromLatin1(name));
    // A click on the thumbnail: the panel shows the file, the viewer loads it.
    TZELExplorerListview *list = v.Main->ExplorerListview;
    const int row = list->Model()->RowOfPath(path);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->ThumbRect(row).center());
    ASSERT_TRUE(v.WaitShown(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(v.Main->FFrameDetails->isImageDisplayed(path)) << name;
    EXPECT_TRUE(QTest::qWaitFor([&] { return v.PreviewColour() == (ViewerColour(path) & 0xFFFFFF); },
                                kExpectedWithinMs))
        << name << ": the preview shows " << std::hex << v.PreviewColour();
  }
}

TEST(ListViewerHost, PropertiesFromTheViewersMenuGoToTheFileManager) {
  if (!QDBusConnection::sessionBus().isConnected())
    GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  TViewerOverList v;
  ASSERT_TRUE(v.Listed());
  ASSERT_TRUE(v.Viewer->Execute(v.Path("b.jpg")));
  ASSERT_TRUE(v.WaitShown(QStringLiteral("b.jpg")));
  {
    // No file manager on the bus: the user is told.
    TBoxAnswerer boxes;
    v.Viewer->mnuProperties->trigger();
    EXPECT_EQ(boxes.Texts, QStringList{QStringLiteral("No file manager answered")});
  }
  TFakeFileManagerOnBus fileManager;
  ASSERT_TRUE(fileManager.Registered());
  TBoxAnswerer boxes;
  v.Viewer->mnuProperties->trigger();
  EXPECT_EQ(fileManager.Asked(),
            QStringList{QUrl::fromLocalFile(v.Path("b.jpg")).toString(QUrl::FullyEncoded) + "|"});
  EXPECT_TRUE(boxes.Texts.isEmpty());
}

// The viewer's delete question and the black-and-white chooser it opens are
// the viewer's while they show: a window manager keeps them, and the window
// they belong to, together (raising one raises the other, and closing one
// gives the activation back to the other), so the main window, whose dialogs
// they are otherwise, never comes up over the viewer.
TEST(ListViewerHost, TheMainWindowStaysBehindTheViewerAfterItsQuestionsAndTheChooser) {
  TViewerOverList v;
  ASSERT_TRUE(v.Listed());
  TFormTonwise *chooser = v.MakeConverter();
  ASSERT_TRUE(v.Viewer->Execute(v.Path("a.jpg")));
  ASSERT_TRUE(v.WaitShown(QStringLiteral("a.jpg")));
  // Every window that takes the activation from here on.
  QList<QWindow *> activated;
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, v.Viewer.get(),
                   [&](QWindow *w) { activated << w; });
  // The viewer is in front, as the window manager puts it after each dialog.
  auto viewerInFront = [&] {
    v.Viewer->activateWindow();
    return QTest::qWaitForWindowActive(v.Viewer.get());
  };
  // The window a dialog stands over while it shows.
  auto over = [](QWidget &dialog) {
    QWindow *parent = dialog.windowHandle() ? dialog.windowHandle()->transientParent() : nullptr;
    return parent ? parent->objectName() : QStringLiteral("none");
  };
  const QString viewer = v.Viewer->windowHandle()->objectName();

  // Delete in the viewer: the question, answered No, then Yes.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "the delete question answered Yes" : "the delete question answered No");
    ASSERT_TRUE(viewerInFront());
    QString shownOver;
    WithModal<TfrmDeleteDlg>([&] { QTest::keyClick(v.Viewer->windowHandle(), Qt::Key_Delete); },
                             [&](TfrmDeleteDlg &d) {
                               shownOver = over(d);
                               QTest::keyClick(d.windowHandle(), yes ? Qt::Key_Return : Qt::Key_Escape);
                             });
    EXPECT_EQ(shownOver, viewer);
    EXPECT_FALSE(activated.contains(v.Main->windowHandle())) << "the main window came up";
    EXPECT_EQ(v.Main->frmDeleteDlg()->parentWidget(), v.Main.get()) << "the main window's dialog again";
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(v.Path("a.jpg")); }, kExpectedWithinMs));
  ASSERT_TRUE(v.WaitShown(QStringLiteral("b.jpg")));

  // "Tonwise..." from the viewer's popup: a preset clicked, then OK.
  ASSERT_TRUE(viewerInFront());
  QString chooserOver;
  QMenu *popup = v.Viewer->SpTBXPopupMenu1;
  TModalWatch watch(
      QStringLiteral("the chooser with its previews"),
      [&](QWidget &w) { return &w == chooser && chooser->ReadyCount() == TFormTonwise::kPresetCount; },
      [&](QWidget &) {
        chooserOver = over(*chooser);
        QWidget *preset = chooser->findChild<QWidget *>(QStringLiteral("ImageSW"));
        QTest::mouseClick(chooser->windowHandle(), Qt::LeftButton, {},
                          preset->mapTo(chooser, preset->rect().center()));
        QTest::keyClick(chooser->windowHandle(), Qt::Key_Return);
      },
      60000);
  QTest::mouseClick(v.Viewer->windowHandle(), Qt::RightButton, {}, v.Viewer->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, kExpectedWithinMs));
  QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {},
                    popup->actionGeometry(v.Viewer->mnuTonwise).center());
  EXPECT_EQ(chooserOver, viewer);
  EXPECT_FALSE(activated.contains(v.Main->windowHandle())) << "the main window came up";
  EXPECT_EQ(chooser->parentWidget(), v.Main.get());
}

namespace {

// The contrast ratio of the lightest and the darkest pixel of a part of a
// widget as it paints itself: its ground and its text (whose strokes reach
// the text's colour). 1 when they are the same, 21 for black on white.
double PaintedContrast(QWidget *w, const QRect &part) {
  const QImage image = w->grab(part).toImage();
  auto luminance = [](QRgb c) {
    auto linear = [](int v) {
      const double x = v / 255.0;
      return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
  };
  double lo = 1, hi = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const double l = luminance(image.pixel(x, y));
      lo = std::min(lo, l);
      hi = std::max(hi, l);
    }
  return hi < lo ? 1 : (hi + 0.05) / (lo + 0.05);
}

// Where a group box writes its title.
QRect TitleRect(QGroupBox *box) {
  QStyleOptionGroupBox option;
  option.initFrom(box);
  option.text = box->title();
  option.lineWidth = 1;
  option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
  option.textAlignment = box->alignment();
  return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
}

}  // namespace

// The black-and-white settings panel, opened as a user opens it (the
// viewer's "Tonwise...", a double click on a preset), reads in both looks:
// every title and label stands out from its ground.
TEST(ListViewerHost, TheBlackAndWhiteSettingsReadInBothLooks) {
  TViewerOverList v;
  ASSERT_TRUE(v.Listed());
  TFormTonwise *chooser = v.MakeConverter();
  TFrmSettings *settings = v.BWSettings;
  TfrmFullImage *full = v.FullView;
  ASSERT_TRUE(v.Viewer->Execute(v.Path("a.jpg")));
  ASSERT_TRUE(v.WaitShown(QStringLiteral("a.jpg")));
  const auto restore = qScopeGuard([&] { v.Main->SetTheme(v.Main->LumivueData().BlackTheme, 2); });
  for (const bool black : {true, false}) {
    SCOPED_TRACE(black ? "the dark look (the default)" : "the platform's look");
    v.Main->SetTheme(black, 2);
    std::vector<std::pair<std::string, double>> contrasts;
    TModalWatch watch(
        QStringLiteral("the chooser with its previews"),
        [&](QWidget &w) { return &w == chooser && chooser->ReadyCount() == TFormTonwise::kPresetCount; },
        [&](QWidget &) {
          QWidget *preset = chooser->findChild<QWidget *>(QStringLiteral("ImageSW"));
          WithModal(
              *full,
              [&] {
                QTest::mouseDClick(chooser->windowHandle(), Qt::LeftButton, {},
                                   preset->mapTo(chooser, preset->rect().center()));
              },
              [&] {
                EXPECT_TRUE(QTest::qWaitForWindowExposed(full));
                for (QLabel *label : settings->findChildren<QLabel *>())
                  if (label->isVisible() && !label->text().isEmpty())
                    contrasts.emplace_back(label->text().toStdString(),
                                           PaintedContrast(label, label->contentsRect()));
                for (QGroupBox *box : settings->findChildren<QGroupBox *>())
                  contrasts.emplace_back(box->title().toStdString(), PaintedContrast(box, TitleRect(box)));
                QStyleOptionButton option;
                option.initFrom(settings->cbNoiseActivate);
                option.text = settings->cbNoiseActivate->text();
                contrasts.emplace_back(
                    option.text.toStdString(),
                    PaintedContrast(settings->cbNoiseActivate,
                                    settings->cbNoiseActivate->style()->subElementRect(
                                        QStyle::SE_CheckBoxContents, &option, settings->cbNoiseActivate)));
                QTest::mouseClick(full->windowHandle(), Qt::LeftButton, {},
                                  settings->btOK->mapTo(full, settings->btOK->rect().center()));
              });
          QTest::keyClick(chooser->windowHandle(), Qt::Key_Return);
        },
        60000);
    QTest::mouseClick(v.Viewer->windowHandle(), Qt::RightButton, {}, v.Viewer->rect().center());
    QMenu *popup = v.Viewer->SpTBXPopupMenu1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, kExpectedWithinMs));
    QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {},
                      popup->actionGeometry(v.Viewer->mnuTonwise).center());
    ASSERT_GE(contrasts.size(), 10u);
    for (const auto &[text, contrast] : contrasts) EXPECT_GE(contrast, 4.5) << text;
  }
}
