// The viewer as the program wires it to the main window (TLazyViewer), with
// the program's own loaders: a file named at start or by a second start
// opens once its folder is listed, through the list.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "C_FavoritesTree.h"
#include "C_ZELExplorerListview.h"
#include "F_Image.h"
#include "FakeFileManager.h"
#include "ListTestSupport.h"
#include "MainWindowSupport.h"
#include "TestHelpers.h"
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return Main->Initialized(); }, 5000));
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
  EXPECT_EQ(viewer->windowTitle(), "b.jpg | 2/3");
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
  EXPECT_EQ(viewer->windowTitle(), "x.jpg | 1/1");
}
