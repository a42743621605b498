// The viewer over the main window's thumbnail list, wired as the program
// wires it: an opening records the folder among the recent folders, the
// details panel takes the viewer's picture, and the viewer's "Properties"
// goes to the file manager.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "C_FavoritesTree.h"
#include "C_ZELExplorerListview.h"
#include "F_FrameDetails.h"
#include "F_Image.h"
#include "FakeFileManager.h"
#include "ListTestSupport.h"
#include "MainWindowSupport.h"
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
    QObject::connect(Main.get(), &TfrmMain::ItemSelected, Viewer.get(), [this](const QString &path, bool isFolder) {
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
            if (i->MetaDataState != msLoaded || (i->Thumb.isNull() && i->ThumbFailedMTime != i->MTimeMs)) return false;
          }
          return true;
        },
        30000);
  }
  bool WaitShown(const QString &name) {
    return QTest::qWaitFor([&] { return Shown.contains(Path(name)); }, 30000);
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return v.PreviewColour() == (ViewerColour(path) & 0xFFFFFF); }, 10000))
        << name << ": the preview shows " << std::hex << v.PreviewColour();
  }
}

TEST(ListViewerHost, PropertiesFromTheViewersMenuGoToTheFileManager) {
  if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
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
  EXPECT_EQ(fileManager.Asked(), QStringList{QUrl::fromLocalFile(v.Path("b.jpg")).toString(QUrl::FullyEncoded) + "|"});
  EXPECT_TRUE(boxes.Texts.isEmpty());
}
