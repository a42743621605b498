// The main window on the offscreen platform: loaders, the start's folder,
// the window fit, the panel layout across runs, a failing loader, a
// language switch, the Edit keys, the options that reach the list and the
// favourites, the file named at the start or by a second start, and F5.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QWheelEvent>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

#include "C_FavoritesTree.h"
#include "C_ShellPathEditBar.h"
#include "C_ZELExplorerListview.h"
#include "CustomLog.h"
#include "F_About.h"
#include "F_FrameDetails.h"
#include "F_Lumivue_Main.h"
#include "F_Options.h"
#include "HeldLoader.h"
#include "ListTestSupport.h"
#include "LocaleTestSupport.h"
#include "MainWindowSupport.h"
#include "ModalWindows.h"
#include "RegisteredLoaders.h"
#include "ScopedIdleLimit.h"
#include "SessionEndSignal.h"
#include "TestHelpers.h"
#include "U_Favorites.h"
#include "U_FolderTreeModel.h"
#include "U_GlobalHotKey.h"
#include "U_Localiser.h"
#include "U_StartChoice.h"
#include "U_TreeScrollKeeper.h"
#include "U_TreeWidthKeeper.h"
#include "ZELLoaderOrders.h"
#include "ZelRegistry.h"

namespace {

constexpr auto HKCU = TRegRoot::HKEY_CURRENT_USER;
const QString kKey = QString::fromLatin1(TLumivueData::kSettingsKey);

// The tree's row lies inside its viewport, top to bottom.
bool RowInView(QTreeView &tree, const QModelIndex &index) {
  const QRect r = tree.visualRect(index);
  return index.isValid() && r.height() > 0 && r.top() >= 0 && r.bottom() < tree.viewport()->height();
}

// Where a user clicks a row: on its part in view. The tree's column is as
// wide as its deepest name, so the row's own middle may lie out of view.
QPoint RowPoint(QTreeView &tree, const QModelIndex &index) {
  return tree.visualRect(index).intersected(tree.viewport()->rect()).center();
}

// Folders "one" (a, b, c) and "two" (x, y) of small pictures under root.
std::pair<QString, QString> TwoFoldersOfPictures(const QString &root) {
  const QString one = QDir::cleanPath(root + "/one"), two = QDir::cleanPath(root + "/two");
  QDir().mkpath(one);
  QDir().mkpath(two);
  for (const char *n : {"a.jpg", "b.jpg", "c.jpg"}) MakeJpeg(one + '/' + n, 40, 30);
  for (const char *n : {"x.jpg", "y.jpg"}) MakeJpeg(two + '/' + n, 40, 30);
  return {one, two};
}

// The list shows folder with count items, all listed.
bool Listed(TfrmMain &w, const QString &folder, int count) {
  TZELExplorerListview *list = w.ExplorerListview;
  return QTest::qWaitFor(
      [&] {
        return list->RootFolder() == folder && list->Model()->rowCount() == count && !list->Enumerating();
      },
      kExpectedWithinMs);
}

// Opens the options dialog from the menu item named, lets edit change it
// and confirms it; answers whether it was seen and confirmed.
bool ConfirmOptions(TfrmMain &w, const char *item, const std::function<void(TFrmOptions &)> &edit) {
  bool seen = false;
  WithModal<TFrmOptions>([&] { w.Item(QString::fromLatin1(item))->trigger(); },
                         [&](TFrmOptions &d) {
                           seen = true;
                           edit(d);
                           d.bt_Ok->click();
                         });
  return seen;
}

// File > Exit (or what leave does) inside the program's own event loop, as
// a user leaves it; answers the loop's exit code (-1 when it did not end in
// time).
int ExitThroughTheMenu(TfrmMain &w, const std::function<void()> &leave = {}) {
  QTimer::singleShot(0, &w, [&w, leave] {
    if (leave)
      leave();
    else
      w.Item("xi_close")->trigger();
  });
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
  deadline.start(10000);
  return QApplication::exec();
}

// Shows the window on top, so that its keys reach its shortcuts.
bool Activated(TfrmMain &w) {
  w.activateWindow();
  return QTest::qWaitForWindowActive(&w);
}

// Swaps in a loader class table for one test: each class makes a loader
// that takes no file and notes its name.
struct TLoaderTable {
  std::map<QString, TLoaderMaker> Saved = ImageLoaderClasses();
  QStringList Calls;
  TLoaderTable() {
    for (const char *name : {"TZELWicLoader", "TZELIJL2Loader", "TZELGDIPLoader", "TZELCanonLoader",
                             "TZELiemLoader", "TZELStdLoader"})
      ImageLoaderClasses()[name] = [this, name] {
        Calls << name;
        return std::make_unique<TZELImageLoader>();
      };
  }
  ~TLoaderTable() { ImageLoaderClasses() = Saved; }
};

}  // namespace

TEST(CheckImageLoaders, RegistersTheNamedClassesInTheSettingsOrder) {
  TLoaderTable table;
  struct Case {
    const char *loaders;
    QStringList registered;
  };
  const Case cases[] = {
      {TLumivueData::kDefaultLoaders,
       {"TZELIJL2Loader", "TZELWicLoader", "TZELCanonLoader", "TZELiemLoader", "TZELStdLoader"}},
      {"TZELGDIPLoader=1,TZELIJL2Loader=1", {"TZELGDIPLoader", "TZELIJL2Loader"}},
      {"tzelijl2loader=1,TZELStdLoader=yes,TZELWicLoader=1 ,TZELiemLoader= 1", {}},
      {"TZELUnknown=1,TZELStdLoader=1", {"TZELStdLoader"}},
      {",,=1,TZELStdLoader,TZELStdLoader=,TZELCanonLoader=1,", {"TZELCanonLoader"}},
      {"", {}},
  };
  for (const Case &c : cases) {
    table.Calls.clear();
    EXPECT_EQ(RegisterLoaderOrder(LumivueLoaderOrder(c.loaders)), c.registered) << c.loaders;
    EXPECT_EQ(table.Calls, c.registered) << c.loaders;
  }
}

// The window's creation registers the real loaders of the setting's default.
TEST(CheckImageLoaders, TheDefaultSettingRegistersLumivuesLoaders) {
  TScopedXdgHome home;
  ClearImageLoaders();
  auto w = Started();
  EXPECT_EQ(RegisteredLoaderClasses(), (QStringList{"TZELIJL2Loader", "TZELWicLoader", "TZELCanonLoader",
                                                    "TZELiemLoader", "TZELStdLoader"}));
}

TEST(StartChoice, ArgumentFolderFileOrTheLastFolder) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("shots");
  QDir().mkpath(folder);
  const QString file = folder + "/a b.jpg";
  QFile(file).open(QIODevice::WriteOnly);
  const QString last = "/last/folder";
  struct Case {
    QStringList arguments;
    QString lastFolder;
    TStartChoice expected;
  };
  const Case cases[] = {
      {{folder}, last, {folder, ""}},
      {{folder}, "", {folder, ""}},
      {{file}, last, {folder, file}},
      {{file}, "", {folder, file}},
      {{dir.filePath("missing")}, last, {last, ""}},
      {{dir.filePath("missing")}, "", {"", ""}},
      {{}, last, {last, ""}},
      {{}, "", {"", ""}},
      {{"--quit-after-start", folder}, last, {folder, ""}},  // switches are no arguments
      {{"-co"}, last, {last, ""}},
      {{folder + "/"}, "", {folder, ""}},
      // A stored "folder" that is no folder is passed over.
      {{}, "/dev/zero", {"", ""}},
      {{}, file, {"", ""}},
      {{dir.filePath("missing")}, "/dev/zero", {"", ""}},
  };
  for (const Case &c : cases) {
    const TStartChoice got = ChooseStartFolder(c.arguments, c.lastFolder);
    EXPECT_EQ(got.Folder, c.expected.Folder) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(got.FileToOpen, c.expected.FileToOpen) << c.arguments.join(' ').toStdString();
  }
}

TEST(MainWindow, TheStartShowsTheChosenFolderAndRemembersTheFile) {
  TScopedXdgHome home;
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath("other"));
  QFile(dir.filePath("pic.jpg")).open(QIODevice::WriteOnly);
  ASSERT_TRUE(TZelRegistry::WriteValues(HKCU, kKey, {{"LastFolder", dir.filePath("other")}}));
  auto w = Started({dir.filePath("pic.jpg")});
  EXPECT_EQ(w->StartChoice().Folder, QDir::cleanPath(dir.path()));
  EXPECT_EQ(w->FileToOpen(), dir.filePath("pic.jpg"));
  EXPECT_EQ(w->ShellPathEditBar1->Path(), QDir::cleanPath(dir.path()));
  EXPECT_EQ(w->StatusPanels[2]->text(), " No Camera connected");
}

TEST(MainWindow, FitsTheWorkArea) {
  struct Case {
    QRect window, workArea, expected;
  };
  const Case cases[] = {
      {{100, 50, 964, 608}, {0, 0, 1920, 1050}, {100, 50, 964, 608}},  // fits: unchanged
      {{100, 50, 964, 608}, {0, 0, 800, 1050}, {100, 50, 800, 608}},   // narrower: width only
      {{100, 50, 964, 900}, {0, 0, 1280, 700}, {158, 0, 964, 700}},    // lower: top, height, centred
      {{100, 50, 964, 900}, {0, 30, 801, 700}, {0, 30, 801, 700}},     // both, below a top panel
      {{100, 50, 500, 900}, {0, 0, 1001, 700}, {250, 0, 500, 700}},    // (1001 - 500) div 2
  };
  for (const Case &c : cases) EXPECT_EQ(TfrmMain::FitToWorkArea(c.window, c.workArea), c.expected);

  TScopedXdgHome home;
  auto w = std::make_unique<TfrmMain>(QStringList{});
  w->resize(964, 5000);
  w->showMaximized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->Initialized(); }, kExpectedWithinMs));
  const QRect maximised = w->geometry();
  w->FitWindow();
  EXPECT_EQ(w->geometry(), maximised) << "a maximised window keeps its size and place";
}

TEST(MainWindow, PanelLayoutSurvivesTwoRuns) {
  TScopedXdgHome home;
  {
    auto w = Started();
    EXPECT_EQ(w->dockWidgetArea(w->tbxFolders), Qt::LeftDockWidgetArea);
    EXPECT_EQ(w->dockWidgetArea(w->tbxDetails), Qt::RightDockWidgetArea);
    EXPECT_TRUE(w->Item("mnuFavPanel")->isChecked());
    w->tbxFavorites->close();  // its own close button
    // The setting follows at once, the menu once the layout is applied.
    EXPECT_FALSE(w->LumivueData().FavoritesPanel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w->Item("mnuFavPanel")->isChecked(); }, kExpectedWithinMs));
    w->tbxDetails->setFloating(true);
    w->tbxDetails->move(300, 200);
    w->tbxDetails->resize(260, 310);
    w->removeDockWidget(w->tbxFolders);
    w->addDockWidget(Qt::RightDockWidgetArea, w->tbxFolders);
    w->tbxFolders->show();
    // Left as a user leaves it: File > Exit, which ends the program; its
    // end closes the windows left, the floating panel among them.
    EXPECT_EQ(ExitThroughTheMenu(*w), 0);
    EXPECT_FALSE(w->isVisible());
  }
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, kKey, "FavoritesPanel", ""), "FALSE");
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, kKey, "TreeviewPanelCurrentDock", ""), "tbd_right");
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, kKey, "DetailPanel", ""), "TRUE");
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, kKey, "DetailPanelFloating", ""), "TRUE");
  EXPECT_FALSE(TZelRegistry::KeyExists(HKCU, "Software\\Tenvaro\\Lumivue\\State")) << "no window-state blob";

  auto w = Started();
  EXPECT_TRUE(w->tbxFavorites->isHidden());
  EXPECT_FALSE(w->Item("mnuFavPanel")->isChecked());
  EXPECT_TRUE(w->tbxDetails->isFloating());
  EXPECT_FALSE(w->tbxDetails->isHidden());
  EXPECT_EQ(w->tbxDetails->pos(), QPoint(300, 200));
  EXPECT_EQ(w->tbxDetails->size(), QSize(260, 310));
  EXPECT_FALSE(w->tbxFolders->isFloating());
  EXPECT_EQ(w->dockWidgetArea(w->tbxFolders), Qt::RightDockWidgetArea);

  // The View menu brings the panel back.
  w->Item("mnuFavPanel")->trigger();
  EXPECT_FALSE(w->tbxFavorites->isHidden());
  EXPECT_TRUE(w->LumivueData().FavoritesPanel);
}

// A panel floated with its own button keeps, as its split size, the size it
// had docked; a run that leaves it floating from start to end keeps that
// size, whatever its floating size.
TEST(MainWindow, AFloatingPanelKeepsItsDockedSplitSize) {
  TScopedXdgHome home;
  const auto stored = [](const char *name) { return TZelRegistry::ReadInteger(HKCU, kKey, name, -1); };
  QSize docked;
  {
    auto w = Started();
    QDockWidget *details = w->tbxDetails;
    ASSERT_TRUE(QTest::qWaitFor([&] { return details->isVisible() && !details->size().isEmpty(); },
                                kExpectedWithinMs));
    ASSERT_FALSE(details->isFloating());
    docked = details->size();
    auto *floatButton = details->findChild<QAbstractButton *>(QStringLiteral("qt_dockwidget_floatbutton"));
    ASSERT_NE(floatButton, nullptr);
    floatButton->click();
    ASSERT_TRUE(details->isFloating());
    details->resize(docked + QSize(50, 40));
    EXPECT_EQ(ExitThroughTheMenu(*w), 0);
  }
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, kKey, "DetailPanelFloating", ""), "TRUE");
  EXPECT_EQ(stored("DetailPanelSplitWidth"), docked.width());
  EXPECT_EQ(stored("DetailPanelSplitHeight"), docked.height());
  EXPECT_EQ(stored("DetailPanelWidth"), docked.width() + 50);
  {
    auto w = Started();
    ASSERT_TRUE(w->tbxDetails->isFloating());
    w->tbxDetails->resize(docked + QSize(90, 70));
    EXPECT_EQ(ExitThroughTheMenu(*w), 0);
  }
  EXPECT_EQ(stored("DetailPanelSplitWidth"), docked.width());
  EXPECT_EQ(stored("DetailPanelSplitHeight"), docked.height());
  EXPECT_EQ(stored("DetailPanelHeight"), docked.height() + 70);
}

// A panel left floating by the last run comes back, docked again with its
// own button, at the height it had docked (its stored split size), not at
// the toolkit's own.
TEST(MainWindow, APanelDockedBackAfterAFloatingRunTakesItsStoredHeight) {
  TScopedXdgHome home;
  const auto stored = [](const char *name) { return TZelRegistry::ReadInteger(HKCU, kKey, name, -1); };
  const auto floatButton = [](QDockWidget *dock) {
    return dock->findChild<QAbstractButton *>(QStringLiteral("qt_dockwidget_floatbutton"));
  };
  int docked = 0;
  {
    auto w = Started();
    QDockWidget *favorites = w->tbxFavorites;
    ASSERT_TRUE(QTest::qWaitFor([&] { return favorites->isVisible() && !favorites->size().isEmpty(); },
                                kExpectedWithinMs));
    ASSERT_EQ(w->dockWidgetArea(favorites), w->dockWidgetArea(w->tbxFolders)) << "two panels share the side";
    // A height of the user's, unlike any the toolkit would choose.
    const int before = favorites->height();
    w->resizeDocks({favorites}, {170}, Qt::Vertical);
    ASSERT_TRUE(QTest::qWaitFor([&] { return favorites->height() != before; }, kExpectedWithinMs)) << before;
    docked = favorites->height();
    ASSERT_NE(floatButton(favorites), nullptr);
    QTest::mouseClick(floatButton(favorites), Qt::LeftButton);
    ASSERT_TRUE(favorites->isFloating());
    EXPECT_EQ(ExitThroughTheMenu(*w), 0);
  }
  ASSERT_EQ(stored("FavoritesPanelSplitHeight"), docked);
  auto w = Started();
  QDockWidget *favorites = w->tbxFavorites;
  ASSERT_TRUE(favorites->isFloating());
  ASSERT_NE(floatButton(favorites), nullptr);
  QTest::mouseClick(floatButton(favorites), Qt::LeftButton);
  ASSERT_FALSE(favorites->isFloating());
  EXPECT_TRUE(QTest::qWaitFor([&] { return favorites->height() == docked; }, kExpectedWithinMs))
      << favorites->height() << " docked back, " << docked << " stored";
  EXPECT_EQ(w->dockWidgetArea(favorites), Qt::LeftDockWidgetArea);
  // Docked again, it keeps that height as its split size at the end.
  EXPECT_EQ(ExitThroughTheMenu(*w), 0);
  w.reset();
  EXPECT_EQ(stored("FavoritesPanelSplitHeight"), docked);
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, kKey, "FavoritesPanelFloating", ""), "FALSE");
}

// A docked panel hidden and shown again comes back at the height it had,
// not at the toolkit's own (some 130 pixels, the rest going to the panel
// below it): hidden by its own close button or from the View menu, shown
// again in the same run, or in the next one when it was hidden at the end.
TEST(MainWindow, APanelHiddenAndShownAgainComesBackAtItsHeight) {
  TScopedXdgHome home;
  int height = 0;
  const auto shownAgain = [&](TfrmMain &w) {
    w.Item("mnuFoldersPanel")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.tbxFolders->isVisible(); }, kExpectedWithinMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.tbxFolders->height() == height; }, kExpectedWithinMs))
        << w.tbxFolders->height() << " shown again, " << height << " before";
    EXPECT_EQ(w.dockWidgetArea(w.tbxFolders), Qt::LeftDockWidgetArea);
  };
  {
    auto w = Started();
    QDockWidget *folders = w->tbxFolders, *favorites = w->tbxFavorites;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return folders->isVisible() && favorites->isVisible() && !folders->size().isEmpty(); },
        kExpectedWithinMs));
    ASSERT_EQ(w->dockWidgetArea(favorites), w->dockWidgetArea(folders)) << "two panels share the side";
    // A height of the user's: two thirds of the side.
    const int side = folders->height() + favorites->height();
    w->resizeDocks({folders, favorites}, {side * 2 / 3, side / 3}, Qt::Vertical);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return std::abs(folders->height() - side * 2 / 3) < 20; }, kExpectedWithinMs))
        << folders->height() << " of " << side;
    height = folders->height();
    for (const bool closeButton : {false, true}) {
      SCOPED_TRACE(closeButton ? "its close button" : "the View menu");
      if (closeButton) {
        auto *close = folders->findChild<QAbstractButton *>(QStringLiteral("qt_dockwidget_closebutton"));
        ASSERT_NE(close, nullptr);
        QTest::mouseClick(close, Qt::LeftButton);
      } else {
        w->Item("mnuFoldersPanel")->trigger();
      }
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return folders->isHidden() && !w->Item("mnuFoldersPanel")->isChecked(); },
                          kExpectedWithinMs));
      shownAgain(*w);
    }
    // Hidden when the program ends.
    w->Item("mnuFoldersPanel")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return folders->isHidden(); }, kExpectedWithinMs));
    EXPECT_EQ(ExitThroughTheMenu(*w), 0);
  }
  SCOPED_TRACE("the next run");
  auto w = Started();
  ASSERT_TRUE(w->tbxFolders->isHidden());
  shownAgain(*w);
}

TEST(MainWindow, PanelsOfOneSideKeepTheirOrder) {
  TScopedXdgHome home;
  ASSERT_TRUE(TZelRegistry::WriteValues(HKCU, kKey,
                                        {{"TreeviewPanelDockPos", 1},
                                         {"FavoritesPanelDockPos", 0},
                                         {"DetailPanelCurrentDock", "tbd_nowhere"},
                                         {"DetailPanelX", 40},
                                         {"DetailPanelY", 60}}));
  {
    auto w = Started();
    EXPECT_LT(w->tbxFavorites->y(), w->tbxFolders->y());
    EXPECT_TRUE(w->tbxDetails->isFloating()) << "a dock name that names no dock: no dock at all";
    EXPECT_EQ(w->tbxDetails->pos(), QPoint(40, 60));
  }
  EXPECT_EQ(TZelRegistry::ReadInteger(HKCU, kKey, "TreeviewPanelDockPos", -1), 1);
  EXPECT_EQ(TZelRegistry::ReadInteger(HKCU, kKey, "FavoritesPanelDockPos", -1), 0);
}

// The log's lines that hold a text.
static QStringList LoggedLines(TfrmMain &w, const QString &part) {
  QStringList lines;
  for (const TLogRecordPtr &r : w.Log->LogEvents())
    if (r->Unlocalised.contains(part)) lines << r->Unlocalised;
  return lines;
}

// Stored panel sizes and places are held to the screens' work area, panel
// by panel, floating or docked (an edited store made a 32767 x 32767 window
// that covered the screen, took gigabytes and was stored again at the
// close): the window the user gets fits the screen, the log says what was
// held, and what is stored at the close fits too.
TEST(MainWindow, StoredPanelSizesAndPlacesAreHeldToTheWorkArea) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char *What;
    const char *Panel;
    std::vector<std::pair<QString, QVariant>> Stored;
    bool Floating;
  } cases[] = {
      {"a floating panel of 40000 x 40000",
       "FavoritesPanel",
       {{"FavoritesPanelFloating", "TRUE"}, {"FavoritesPanelWidth", 40000}, {"FavoritesPanelHeight", 40000}},
       true},
      {"a floating panel far above and left of the screen",
       "DetailPanel",
       {{"DetailPanelFloating", "TRUE"},
        {"DetailPanelX", -29490},
        {"DetailPanelY", -29490},
        {"DetailPanelWidth", 260},
        {"DetailPanelHeight", 310}},
       true},
      {"a floating panel beyond every screen",
       "TreeviewPanel",
       {{"TreeviewPanelFloating", "TRUE"},
        {"TreeviewPanelX", 50000},
        {"TreeviewPanelY", 50000},
        {"TreeviewPanelWidth", 300},
        {"TreeviewPanelHeight", 200}},
       true},
      {"a docked panel 40000 wide and high, split as high",
       "DetailPanel",
       {{"DetailPanelWidth", 40000}, {"DetailPanelHeight", 40000}, {"DetailPanelSplitHeight", 40000}},
       false},
      {"a floating panel whose docked size is 40000 x 40000",
       "FavoritesPanel",
       {{"FavoritesPanelFloating", "TRUE"},
        {"FavoritesPanelSplitWidth", 40000},
        {"FavoritesPanelSplitHeight", 40000}},
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    TScopedXdgHome home;
    ASSERT_TRUE(TZelRegistry::WriteValues(HKCU, kKey, c.Stored));
    const QString pre = QString::fromLatin1(c.Panel);
    {
      auto w = Started();
      QDockWidget *dock = pre == "FavoritesPanel" ? w->tbxFavorites
                          : pre == "DetailPanel"  ? w->tbxDetails
                                                  : w->tbxFolders;
      ASSERT_EQ(dock->isFloating(), c.Floating);
      ASSERT_TRUE(QTest::qWaitFor([&] { return dock->isVisible(); }, kExpectedWithinMs));
      EXPECT_LE(dock->width(), area.width());
      EXPECT_LE(dock->height(), area.height());
      if (c.Floating) {
        // Its place as stored: the frame's corner and the panel's size.
        EXPECT_TRUE(area.contains(QRect(dock->pos(), dock->size())))
            << dock->x() << "," << dock->y() << " " << dock->width() << "x" << dock->height();
        // Docked again with its own button, it takes a size that fits too.
        auto *floatButton = dock->findChild<QAbstractButton *>(QStringLiteral("qt_dockwidget_floatbutton"));
        ASSERT_NE(floatButton, nullptr);
        QTest::mouseClick(floatButton, Qt::LeftButton);
        ASSERT_FALSE(dock->isFloating());
        QApplication::processEvents();
        EXPECT_LE(dock->height(), area.height());
        EXPECT_LE(dock->width(), w->width());
        QTest::mouseClick(floatButton, Qt::LeftButton);
        ASSERT_TRUE(dock->isFloating());
      } else {
        EXPECT_LE(dock->width(), w->width() / 2);
      }
      EXPECT_LE(w->frameGeometry().height(), area.height());
      EXPECT_FALSE(LoggedLines(*w, QStringLiteral("Setting ") + pre).isEmpty())
          << "the log says what was held";
      EXPECT_EQ(ExitThroughTheMenu(*w), 0);
    }
    for (const char *size : {"Width", "Height", "SplitWidth", "SplitHeight"}) {
      const int stored = TZelRegistry::ReadInteger(HKCU, kKey, pre + QLatin1String(size), -1);
      EXPECT_LE(stored, std::max(area.width(), area.height())) << size;
    }
    for (const char *place : {"X", "Y"}) {
      const int stored = TZelRegistry::ReadInteger(HKCU, kKey, pre + QLatin1String(place), -1);
      EXPECT_GE(stored, std::min(area.x(), area.y()) - 1) << place;
    }
  }
  EXPECT_EQ(TfrmMain::HeldFloatingPlace(QRect(0, 0, 40000, 40000), {QRect(0, 0, 1920, 1050)},
                                        QRect(0, 0, 1920, 1050)),
            QRect(0, 0, 1920, 1050));
  EXPECT_EQ(TfrmMain::HeldFloatingPlace(QRect(2000, 100, 300, 200),
                                        {QRect(0, 0, 1920, 1050), QRect(1920, 0, 1280, 1000)},
                                        QRect(0, 0, 1920, 1050)),
            QRect(2000, 100, 300, 200))
      << "a place on the second screen stays";
  EXPECT_EQ(TfrmMain::HeldFloatingPlace(QRect(-29490, -29490, 300, 200), {QRect(0, 30, 1920, 1020)},
                                        QRect(0, 30, 1920, 1020)),
            QRect(0, 30, 300, 200));
}

// A stored loader order that names no loader (or nothing at all) would
// leave every folder empty: unknown names are dropped and logged, and an
// order with no loader left is the default order, logged too. The folder
// then lists its pictures.
TEST(CheckImageLoaders, UnknownNamesAreDroppedAndAnEmptyOrderFallsBackToTheDefault) {
  const QStringList defaults{"TZELIJL2Loader", "TZELWicLoader", "TZELCanonLoader", "TZELiemLoader",
                             "TZELStdLoader"};
  const struct {
    const char *Loaders;
    QStringList Registered;
    QStringList Logged;
  } cases[] = {
      {"garbage", defaults, {"\"garbage\" is no name=value pair", "names no loader to use"}},
      {"TZELFooLoader=1,TZELBarLoader=1",
       defaults,
       {"\"TZELFooLoader\" names no loader", "\"TZELBarLoader\" names no loader", "names no loader to use"}},
      {"", defaults, {"names no loader to use"}},
      {"TZELGDIPLoader=0,TZELStdLoader=0", defaults, {"names no loader to use"}},
      {"TZELNope=1,TZELStdLoader=1,TZELGDIPLoader=yes",
       {"TZELStdLoader"},
       {"\"TZELNope\" names no loader", "\"yes\" of TZELGDIPLoader"}},
      {"TZELGDIPLoader=1,TZELIJL2Loader=1", {"TZELGDIPLoader", "TZELIJL2Loader"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Loaders);
    TScopedXdgHome home;
    ClearImageLoaders();
    ASSERT_TRUE(TZelRegistry::WriteValues(HKCU, kKey, {{"Loaders", QString::fromLatin1(c.Loaders)}}));
    const QString one = QDir::cleanPath(home.Path() + "/one");
    QDir().mkpath(one);
    for (const char *n : {"a.jpg", "b.jpg"}) MakeJpeg(one + '/' + n, 40, 30);
    auto w = Started({one});
    EXPECT_EQ(RegisteredLoaderClasses(), c.Registered);
    const QStringList logged = LoggedLines(*w, QStringLiteral("Setting Loaders"));
    EXPECT_EQ(logged.size(), c.Logged.size()) << logged.join('\n').toStdString();
    for (const QString &part : c.Logged)
      EXPECT_EQ(logged.filter(part).size(), 1) << part.toStdString() << "\n"
                                               << logged.join('\n').toStdString();
    if (c.Registered.contains("TZELIJL2Loader") || c.Registered.contains("TZELGDIPLoader")) {
      EXPECT_TRUE(Listed(*w, one, 2));
      EXPECT_TRUE(QTest::qWaitFor([&] { return w->StatusPanels[1]->text() == QStringLiteral("2 items"); },
                                  kExpectedWithinMs))
          << w->StatusPanels[1]->text().toStdString();
    }
  }
  ClearImageLoaders();
}

// A stored screenshot key the options do not offer is none, said in the
// log, and no box asks anything at the start.
TEST(MainWindow, AStoredScreenshotKeyTheOptionsDoNotOfferIsNone) {
  const struct {
    int Stored, Kept;
  } cases[] = {
      {2147483647, 0}, {-1, 0}, {0x2C, 0}, {0x4000 | 0x2C, 0x4000 | 0x2C}, {0x4000 | 0x2000 | 'S', 0x6053},
      {0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Stored);
    TScopedXdgHome home;
    ASSERT_TRUE(TZelRegistry::WriteValues(HKCU, kKey, {{"ScreenshotHotkey", c.Stored}}));
    TBoxAnswerer boxes;
    auto w = Started();
    EXPECT_EQ(w->LumivueData().ScreenshotHotkey, c.Kept);
    EXPECT_EQ(LoggedLines(*w, QStringLiteral("Setting ScreenshotHotkey")).size(), c.Stored == c.Kept ? 0 : 1);
    EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join('|').toStdString();
  }
  for (const int offered : {0x4000 | 'A', 0x4000 | 0x8000 | 0x70, 0x4000 | 0x2000 | 0x8000 | '9'})
    EXPECT_TRUE(IsOfferedHotKey(offered)) << offered;
  for (const int refused : {1, int('A'), 0x2000 | 'A', 0x4000 | 0xFF, 0x10000 | 0x4000 | 'A', -1})
    EXPECT_FALSE(IsOfferedHotKey(refused)) << refused;
}

TEST(MainWindow, AFailingLoaderIsReportedAndTheWindowStillWorks) {
  TScopedXdgHome home;
  TLoaderTable table;
  ImageLoaderClasses()["TZELBoomLoader"] = []() -> std::unique_ptr<TZELImageLoader> {
    throw std::runtime_error("boom");
  };
  ASSERT_TRUE(TZelRegistry::WriteValues(HKCU, kKey, {{"Loaders", "TZELStdLoader=1,TZELBoomLoader=1"}}));
  QString boxText;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      boxText = box->text();
      box->accept();
    }
  });
  answer.start(5);
  auto w = Started();
  answer.stop();
  EXPECT_EQ(boxText, "Exception during CheckImageLoaders");
  EXPECT_EQ(table.Calls, QStringList{"TZELStdLoader"});
  bool logged = false;
  for (const TLogRecordPtr &r : w->Log->LogEvents())
    logged |= r->Unlocalised.contains("Exception during CheckImageLoaders");
  EXPECT_TRUE(logged);
  ASSERT_NE(w->FFrameToolbar, nullptr);
  ASSERT_NE(w->FFrameDetails, nullptr);
  EXPECT_EQ(w->tbxDetails->widget(), static_cast<QWidget *>(w->FFrameDetails));
  w->Item("mnuDetailsPanel")->trigger();
  EXPECT_TRUE(w->tbxDetails->isHidden());
  EXPECT_FALSE(w->LumivueData().DetailPanel);
}

TEST(MainWindow, MenusCarryTheirTextsAndShortcuts) {
  TScopedXdgHome home;
  TfrmMain w({});
  struct Case {
    const char *name, *text, *shortcut;
    bool enabled;
  };
  const Case cases[] = {
      {"mnuPrint", "Print", "", false},
      {"xi_close", "Exit", "Ctrl+Q", true},
      {"mnuCut", "Cut", "Ctrl+X", false},
      {"mnuSelectAll", "Select All", "Ctrl+A", true},
      {"mnuInvertSelection", "Invert Selection", "Ctrl+I", true},
      {"mnuCameraRelease", "Camera Release", "", true},
      {"mnuRefresh", "Refresh", "F5", true},
      {"mnuFoldersPanel", "Folder Panel", "", true},
      {"mnuAbout", "About...", "", true},
      {"ft_Rename", "Rename", "F2", true},
      {"ft_Delete", "Delete", "Del", true},
      {"tv_GeoTag", "Geo Tag", "", false},
  };
  for (const Case &c : cases) {
    QAction *a = w.Item(c.name);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->text(), c.text) << c.name;
    EXPECT_EQ(a->shortcut().toString(), c.shortcut) << c.name;
    EXPECT_EQ(a->isEnabled(), c.enabled) << c.name;
  }
  QStringList titles;
  for (QAction *a : w.menuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&Action", "&View", "&Photo", "&Options", "?"}));
  EXPECT_FALSE(w.Item("mnuBrowseSubfolders")->isVisible());
  EXPECT_TRUE(w.Item("mnuShowFileName")->isChecked());
}

TEST(MainWindow, ALocaleFileTranslatesMenusStatusTextsAndTheAboutBox) {
  TScopedXdgHome home;
  QTemporaryDir lang;
  TfrmMain w({});
  auto *about = new TfrmAbout(&w);
  w.SetAboutBox(about);
  TLocaliser &loc = *w.Localizer;
  ASSERT_TRUE(SelectTestLanguage(loc, lang.path()));

  EXPECT_EQ(w.Item("xi_close")->text(), "FR:Exit");
  EXPECT_EQ(w.findChild<QMenu *>("mnuView")->title(), "FR:&View");
  EXPECT_EQ(w.Item("tv_Properties")->text(), "FR:Properties");
  EXPECT_EQ(w.tbxFolders->windowTitle(), "FR:Folders");
  EXPECT_EQ(w.windowTitle(), "Tenvaro Lumivue") << "the window's own title stays";
  EXPECT_EQ(about->lbVersion->text(), "FR:Version 4.2.0");
  EXPECT_EQ(about->windowTitle(), "FR:About");
  EXPECT_EQ(about->lbMaker->text(), "Tenvaro Software");
  EXPECT_EQ(w.NewFolderName(), "FR:New Folder");
  w.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.Initialized(); }, kExpectedWithinMs));
  EXPECT_EQ(w.StatusPanels[2]->text(), "FR: No Camera connected");
  // Back to English: the data widgets keep their data.
  w.ShellPathEditBar1->SetPath("/tmp");
  loc.set_selected(nullptr);
  EXPECT_EQ(w.Item("xi_close")->text(), "Exit");
  EXPECT_EQ(w.StatusPanels[2]->text(), " No Camera connected");
  EXPECT_EQ(w.ShellPathEditBar1->Path(), "/tmp");
}

TEST(PathBar, CrumbsDropDownsAndEditMode) {
  QTemporaryDir dir;
  for (const char *sub : {"b/deep", "a", "c10", "c9", ".hidden"}) QDir().mkpath(dir.filePath(sub));
  TShellPathEditBar bar;
  QStringList chosen;
  QObject::connect(&bar, &TShellPathEditBar::PathSelected, [&](const QString &p) { chosen << p; });
  bar.SetPath(dir.path());
  const int depth = int(QDir::cleanPath(dir.path()).split('/', Qt::SkipEmptyParts).size());
  ASSERT_EQ(bar.Crumbs().size(), depth + 1);
  EXPECT_EQ(bar.Crumbs().first()->text(), "/");
  EXPECT_EQ(bar.Crumbs().last()->text(), QFileInfo(dir.path()).fileName());
  EXPECT_TRUE(chosen.isEmpty()) << "setting the path announces nothing";

  QMenu *menu = bar.CrumbMenu(depth);
  QStringList names;
  for (QAction *a : menu->actions()) names << a->text();
  EXPECT_EQ(names, (QStringList{"a", "b", "c9", "c10"})) << "sorted by number, hidden folders left out";
  menu->actions()[1]->trigger();
  EXPECT_EQ(chosen, QStringList{dir.filePath("b")});
  EXPECT_EQ(bar.Path(), dir.filePath("b"));
  bar.Crumbs()[1]->click();
  EXPECT_EQ(chosen.last(), "/" + QDir::cleanPath(dir.path()).split('/', Qt::SkipEmptyParts)[0]);

  bar.EnterEditMode();
  EXPECT_TRUE(bar.EditMode());
  auto *edit = bar.findChild<QLineEdit *>();
  edit->setText(dir.filePath("missing"));
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(bar.EditMode()) << "a path that is no folder keeps the field open";
  edit->setText(dir.filePath("b/deep"));
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_FALSE(bar.EditMode());
  EXPECT_EQ(chosen.last(), dir.filePath("b/deep"));
  bar.EnterEditMode();
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_FALSE(bar.EditMode());
  EXPECT_EQ(bar.Path(), dir.filePath("b/deep"));

  bar.SetShowIcons(true);
  EXPECT_FALSE(bar.Crumbs().last()->icon().isNull());
}

// A deep path in a bar too narrow for it: the upper folders' buttons give
// way, the shown folder's stays whole in sight, and the bar asks its window
// for no room; a wide bar shows every button again.
TEST(PathBar, ADeepPathGivesWayFromTheTop) {
  const QString path = QStringLiteral(
      "/photos/Family archive of holiday photographs 2019-2024/Summer holidays by the sea in northern "
      "Portugal/Day three walking along the coastal path near the lighthouse");
  TShellPathEditBar bar;
  bar.SetPath(path);
  bar.resize(700, 26);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  EXPECT_LT(bar.minimumSizeHint().width(), 100);
  const QList<QToolButton *> crumbs = bar.Crumbs();
  ASSERT_EQ(crumbs.size(), 5);
  const auto shown = [&] {
    QStringList names;
    for (QToolButton *b : crumbs)
      if (b->isVisible()) names << b->text();
    return names;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return crumbs.last()->isVisible(); }, kExpectedWithinMs));
  EXPECT_EQ(shown().join('|').toStdString(), crumbs.last()->text().toStdString());
  const QRect last(crumbs.last()->mapTo(&bar, QPoint(0, 0)), crumbs.last()->size());
  EXPECT_TRUE(bar.rect().contains(last)) << last.x() << "+" << last.width();
  EXPECT_GE(last.width(), crumbs.last()->sizeHint().width()) << "the shown folder's name whole";

  // Narrower than the shown folder's name: its button takes the bar's
  // width, not more.
  bar.resize(200, 26);
  ASSERT_TRUE(QTest::qWaitFor([&] { return crumbs.last()->width() <= 200; }, kExpectedWithinMs))
      << crumbs.last()->width();
  EXPECT_TRUE(crumbs.last()->isVisible());
  EXPECT_TRUE(bar.rect().contains(QRect(crumbs.last()->mapTo(&bar, QPoint(0, 0)), crumbs.last()->size())));

  bar.resize(1900, 26);
  ASSERT_TRUE(QTest::qWaitFor([&] { return crumbs.first()->isVisible(); }, kExpectedWithinMs))
      << shown().join('|').toStdString();
  EXPECT_EQ(shown().size(), 5);
}

// A window started on a deep folder keeps its folder panel as wide as on a
// shallow one: the path bar does not take the panel's room.
TEST(MainWindow, ADeepFolderLeavesTheFolderPanelItsWidth) {
  TScopedXdgHome home;
  QTemporaryDir dir;
  const QString deep = dir.filePath(
      QStringLiteral("Family archive of holiday photographs 2019-2024/Summer holidays by the sea in northern "
                     "Portugal/Day three walking along the coastal path near the lighthouse"));
  ASSERT_TRUE(QDir().mkpath(deep));
  const auto panelWidth = [](const QString &folder) {
    auto w = Started({folder});
    w->setGeometry(20, 20, 1000, 700);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->ShellPathEditBar1->Path() == QDir::cleanPath(folder); },
                                kExpectedWithinMs));
    const QWidget *bar = w->ShellPathEditBar1;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return bar->mapTo(w.get(), QPoint(bar->width(), 0)).x() <= w->width() &&
                 w->ShellPathEditBar1->Crumbs().last()->isVisible();
        },
        kExpectedWithinMs))
        << "the bar ends inside the window, the shown folder's button in sight";
    return w->tbxFolders->width();
  };
  const int shallow = panelWidth(dir.path());
  EXPECT_GT(shallow, 150);
  EXPECT_EQ(panelWidth(deep), shallow);
}

TEST(MainWindow, TheListFollowsTheTreeThePathBarAndTheCustomOrder) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  QTemporaryDir dir;
  const auto folders = TwoFoldersOfPictures(dir.path());
  const QString one = folders.first, two = folders.second;
  QDir().mkpath(two + "/inner");
  // The browser's own shape: full paths, one a line (a path from elsewhere is ignored).
  const QString orderOne = TfrmMain::CustomOrderFileName(one);
  ASSERT_FALSE(orderOne.isEmpty());
  QDir().mkpath(QFileInfo(orderOne).path());
  QFile f1(orderOne);
  ASSERT_TRUE(f1.open(QIODevice::WriteOnly));
  f1.write((one + "/b.jpg\r\n/elsewhere/z.jpg\r\n" + one + "/a.jpg\r\n").toUtf8());
  f1.close();
  // The image list's shape: sort mode, crease mode, bare names, UTF-16 with a mark.
  const QString orderTwo = TfrmMain::CustomOrderFileName(two);
  QDir().mkpath(QFileInfo(orderTwo).path());
  QFile f2(orderTwo);
  ASSERT_TRUE(f2.open(QIODevice::WriteOnly));
  const QString body = QStringLiteral("0\r\n1\r\ny.jpg\r\nx.jpg\r\n");
  f2.write(QByteArray("\xFF\xFE", 2) +
           QByteArray(reinterpret_cast<const char *>(body.utf16()), body.size() * 2));
  f2.close();

  auto w = Started({one});
  TZELExplorerListview *list = w->ExplorerListview;
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->Model()->rowCount() == 3 && !list->Enumerating(); },
                              kExpectedWithinMs));
  EXPECT_EQ(w->ShellPathEditBar1->Path(), one);
  EXPECT_EQ(w->FolderModel->filePath(w->Treeview1->currentIndex()), one);
  EXPECT_TRUE(QTest::qWaitFor([&] { return RowInView(*w->Treeview1, w->Treeview1->currentIndex()); },
                              kExpectedWithinMs));
  EXPECT_EQ(w->StatusPanels[1]->text(), QStringLiteral("3 items"));
  w->Item("mnuSortCustom")->trigger();
  EXPECT_EQ(list->PathAt(0), one + "/b.jpg");
  EXPECT_EQ(list->PathAt(1), one + "/a.jpg");
  EXPECT_EQ(list->PathAt(2), one + "/c.jpg");
  w->Item("mnuSortName")->trigger();
  EXPECT_EQ(list->PathAt(0), one + "/a.jpg");
  list->selectionModel()->select(list->Model()->index(1), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(w->StatusPanels[1]->text(), QStringLiteral("1 item selected"));
  list->selectAll();
  EXPECT_EQ(w->StatusPanels[1]->text(), QStringLiteral("3 items selected"));

  // The path bar chooses a folder: tree, list and the remembered folder follow.
  emit w->ShellPathEditBar1->PathSelected(two);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->Model()->rowCount() == 3 && !list->Enumerating(); },
                              kExpectedWithinMs));
  EXPECT_EQ(list->RootFolder(), two);
  EXPECT_EQ(w->LumivueData().LastFolder, two);
  EXPECT_EQ(w->FolderModel->filePath(w->Treeview1->currentIndex()), two);
  EXPECT_EQ(list->PathAt(0), two + "/inner");  // folders first
  w->Item("mnuSortCustom")->trigger();
  EXPECT_EQ(list->PathAt(1), two + "/y.jpg");
  EXPECT_EQ(list->PathAt(2), two + "/x.jpg");

  // Enter on a folder item browses into it.
  list->setCurrentIndex(list->Model()->index(0));
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->RootFolder() == two + "/inner" && !list->Enumerating(); },
                              kExpectedWithinMs));
  EXPECT_EQ(w->StatusPanels[1]->text(), QStringLiteral("0 items"));
  EXPECT_EQ(w->ShellPathEditBar1->Path(), two + "/inner");
}

// In custom sort the files the folder's order file does not name follow
// the named ones by name without regard to case, never in the order the
// file system keeps (which no user could tell from the names), and the same
// after the program is started again.
TEST(MainWindow, CustomSortListsTheUnnamedFilesByNameWithoutRegardToCase) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  const QString folder = QDir::cleanPath(home.Path() + "/pictures");
  QDir().mkpath(folder + "/Zeta");
  QDir().mkpath(folder + "/alpha");
  // Made in an order that is none of the ones asked for.
  for (const char *name : {"E.jpg", "b.jpg", "d.jpg", "A.jpg", "C.jpg", "f.jpg"})
    MakeJpeg(folder + '/' + name, 40, 30, name[0]);
  const QString order = TfrmMain::CustomOrderFileName(folder);
  QDir().mkpath(QFileInfo(order).path());
  QFile file(order);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write((folder + "/d.jpg\r\n").toUtf8());
  file.close();
  const QStringList expected{"alpha", "Zeta", "d.jpg", "A.jpg", "b.jpg", "C.jpg", "E.jpg", "f.jpg"};
  auto names = [](const TfrmMain &w) {
    QStringList out;
    const TExplorerModel *model = w.ExplorerListview->Model();
    for (int r = 0; r < model->rowCount(); ++r) out << model->Item(r)->Name;
    return out;
  };
  {
    auto w = Started({folder});
    ASSERT_TRUE(Listed(*w, folder, 8));
    w->Item("mnuSortCustom")->trigger();
    EXPECT_EQ(names(*w), expected);
    EXPECT_EQ(ExitThroughTheMenu(*w), 0);
  }
  auto w = Started({folder});
  ASSERT_TRUE(Listed(*w, folder, 8));
  EXPECT_TRUE(w->Item("mnuSortCustom")->isChecked());
  EXPECT_EQ(names(*w), expected) << "after a new start";
}

// A picture whose decode does not end (a huge or hostile one, in a decoder
// that cannot be stopped) holds neither the list nor the window: while its
// thumbnail is held, a click on another folder in the tree lists that folder
// with its thumbnails, and File > Exit closes the window and ends the list
// without waiting for the decode, which ends alone afterwards.
TEST(MainWindow, ADecodeThatDoesNotEndHoldsNeitherAFolderChangeNorTheClose) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  const auto gate = std::make_shared<THeldGate>();
  const auto release = qScopeGuard([gate] { EXPECT_TRUE(gate->ReleaseAll()); });
  RegisterImageLoader(std::make_unique<THeldLoader>(gate));
  QTemporaryDir dir;
  const auto [one, two] = TwoFoldersOfPictures(dir.path());
  QFile(one + "/huge.held").open(QIODevice::WriteOnly);

  auto w = Started({one});
  ASSERT_TRUE(Listed(*w, one, 4));
  ASSERT_TRUE(gate->WaitForArrivals(1)) << "the list never decoded the held picture";
  QTreeView *tree = w->Treeview1;
  const QModelIndex second = w->FolderModel->index(two);
  ASSERT_TRUE(QTest::qWaitFor([&] { return RowInView(*tree, second); }, kExpectedWithinMs));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, RowPoint(*tree, second));
  ASSERT_TRUE(Listed(*w, two, 2));
  TZELExplorerListview *list = w->ExplorerListview;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return !list->Model()->Item(0)->Thumb.isNull() && !list->Model()->Item(1)->Thumb.isNull(); },
      kExpectedWithinMs))
      << "the new folder's thumbnails wait for the old folder's decode";
  EXPECT_EQ(gate->Waiting(), 1);

  EXPECT_EQ(ExitThroughTheMenu(*w), 0);
  w.reset();
  EXPECT_EQ(gate->Waiting(), 1) << "the close waited for the decode";
}

// A picture whose decode made no progress and was given up is not taken as
// broken for good: F5 asks for its thumbnail again. Its folder shown again
// does not (a stalling file would cost its decode at every visit). Beside
// it, a slow picture whose decode progresses (three times the watchdog's
// idle limit here) shows its thumbnail when it comes.
TEST(MainWindow, AThumbnailGivenUpIsAskedForAgainOnRefreshNotWhenItsFolderIsShownAgain) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  RegisterImageLoader(std::make_unique<TPacedLoader>());
  const TScopedIdleLimit idle(std::chrono::seconds(1));
  QTemporaryDir dir;
  const auto [one, two] = TwoFoldersOfPictures(dir.path());
  // Each stalls the first time it is decoded, and delivers after.
  ASSERT_TRUE(TPacedLoader::Write(one + "/stalls.paced", "stall-once"));
  ASSERT_TRUE(TPacedLoader::Write(two + "/stalls.paced", "stall-once"));
  ASSERT_TRUE(TPacedLoader::Write(one + "/slow.paced", TPacedLoader::Progress(3000)));

  auto w = Started({one});
  ASSERT_TRUE(Listed(*w, one, 5));
  ASSERT_TRUE(Activated(*w));
  TZELExplorerListview *list = w->ExplorerListview;
  const auto item = [list](const QString &path) {
    return list->Model()->Item(list->Model()->RowOfPath(path));
  };
  const auto givenUp = [&](const QString &path) {
    return QTest::qWaitFor(
        [&] {
          const TMyExplorerItem *i = item(path);
          return i && i->Thumb.isNull() && i->ThumbFailedMTime == i->MTimeMs && i->ThumbGivenUp;
        },
        60000);
  };
  const auto shown = [&](const QString &path) {
    return QTest::qWaitFor(
        [&] {
          const TMyExplorerItem *i = item(path);
          return i && !i->Thumb.isNull();
        },
        60000);
  };
  ASSERT_TRUE(givenUp(one + "/stalls.paced"));
  EXPECT_TRUE(shown(one + "/slow.paced")) << "the slow picture's thumbnail never came";
  QTest::keyClick(w->windowHandle(), Qt::Key_F5);
  EXPECT_TRUE(shown(one + "/stalls.paced")) << "F5 did not ask again";

  QTreeView *tree = w->Treeview1;
  const auto browse = [&](const QString &folder, int count) {
    const QModelIndex index = w->FolderModel->index(folder);
    return QTest::qWaitFor(
               [&] {
                 tree->scrollTo(index);
                 return RowInView(*tree, index);
               },
               kExpectedWithinMs) &&
           (QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, RowPoint(*tree, index)),
            Listed(*w, folder, count));
  };
  ASSERT_TRUE(browse(two, 3));
  ASSERT_TRUE(givenUp(two + "/stalls.paced"));
  ASSERT_TRUE(browse(one, 5));
  ASSERT_TRUE(browse(two, 3));
  ASSERT_TRUE(givenUp(two + "/stalls.paced"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->Requests().Idle(); }, kExpectedWithinMs));
  EXPECT_EQ(TPacedLoader::Decodes(two + "/stalls.paced"), 1) << "the folder shown again asked again";
  QTest::keyClick(w->windowHandle(), Qt::Key_F5);
  EXPECT_TRUE(shown(two + "/stalls.paced")) << "F5 did not ask again";
}

// A first start with no folder remembered: the tree shows what a file
// dialog shows, the home folder, the user's folders (Pictures first, where
// the user's folder settings put it), the file system; a click on one of
// them lists its pictures.
TEST(FolderTree, AFirstStartShowsThePlaces) {
  TScopedXdgHome xdg;
  const QString home = QDir::cleanPath(QDir::homePath());
  const QString pictures = home + "/Bilder";
  ASSERT_TRUE(QDir().mkpath(pictures + "/2024") && QDir().mkpath(home + "/Documents"));
  QFile dirs(xdg.ConfigHome() + "/user-dirs.dirs");
  ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
  dirs.write("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  dirs.close();
  MakeJpeg(pictures + "/a.jpg", 40, 30);
  MakeJpeg(pictures + "/b.jpg", 30, 40);

  auto w = Started();
  EXPECT_TRUE(w->LumivueData().LastFolder.isEmpty());
  QTreeView *tree = w->Treeview1;
  QStringList top;
  for (int r = 0; r < w->FolderModel->rowCount(); ++r) top << w->FolderModel->index(r, 0).data().toString();
  ASSERT_GE(top.size(), 4);
  EXPECT_EQ(top.mid(0, 4), QStringList({"Home", "Bilder", "Documents", "File System"}))
      << top.join(u',').toStdString();
  for (int r = 0; r < 4; ++r) {
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return RowInView(*tree, w->FolderModel->index(r, 0)); }, kExpectedWithinMs))
        << r;
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return w->FolderModel->hasChildren(w->FolderModel->index(1, 0)); },
                              kExpectedWithinMs));
  EXPECT_FALSE(tree->currentIndex().isValid()) << "nothing chosen for the user";

  // The user clicks Pictures.
  const QModelIndex bilder = w->FolderModel->index(1, 0);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, RowPoint(*tree, bilder));
  TZELExplorerListview *list = w->ExplorerListview;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return list->RootFolder() == pictures && list->Model()->rowCount() == 3 && !list->Enumerating();
      },
      kExpectedWithinMs))
      << list->RootFolder().toStdString() << " " << list->Model()->rowCount();
  EXPECT_EQ(list->PathAt(0), pictures + "/2024");  // folders first
  EXPECT_EQ(w->ShellPathEditBar1->Path(), pictures);
  EXPECT_EQ(w->LumivueData().LastFolder, pictures);

  // A place is neither deleted nor cut: no question, nothing on the clipboard.
  {
    TUnwantedModals boxes;
    tree->setCurrentIndex(bilder);
    w->Item("ft_Delete")->trigger();
    w->Item("ft_Cut")->trigger();
    EXPECT_TRUE(boxes.Seen().isEmpty()) << boxes.Seen().join(u'\n').toStdString();
  }
  EXPECT_TRUE(QFileInfo(pictures).isDir());
  const QMimeData *clipboard = QApplication::clipboard()->mimeData();
  EXPECT_FALSE(clipboard && clipboard->urls().contains(QUrl::fromLocalFile(pictures)));

  // A place dragged from the tree becomes a favourite.
  const std::unique_ptr<QMimeData> dragged(w->FolderModel->mimeData({bilder}));
  const int favourites = w->vstFavorites->List().Count();
  ASSERT_TRUE(w->vstFavorites->CanDrop(dragged.get(), tree, -1, TFavoritesTree::dpEmptyArea));
  ASSERT_TRUE(w->vstFavorites->DropData(dragged.get(), tree, -1, TFavoritesTree::dpEmptyArea));
  ASSERT_EQ(w->vstFavorites->List().Count(), favourites + 1);
  bool found = false;
  for (int i = 0; i < w->vstFavorites->List().Count(); ++i)
    found |=
        w->vstFavorites->List().At(i).Path == pictures && w->vstFavorites->List().At(i).Type == ftFavorite;
  EXPECT_TRUE(found);
}

// A folder chosen deep down with long names, in a folder panel as a user may
// leave it (260 pixels): its name is drawn whole, never cut to "...", and so
// are the names above it, from the top rows down: the tree is not scrolled
// sideways, the levels draw closer where the name would not fit otherwise.
// Only a folder so deep that even then its name would start out of view is
// scrolled to. The scroll bar reaches every name the tree shows.
TEST(FolderTree, TheChosenFolderShowsWholeWithTheNamesAboveIt) {
  enum TKind { AsItIs, Closer, Cut, Scrolled };
  const struct {
    const char *Name;
    int Levels;        // below "pictures", each "level <n> of a name"
    const char *Last;  // the chosen folder's own name, when not the last level's
    TKind Kind;
  } cases[] = {
      {"a few levels", 0, nullptr, AsItIs},
      {"deep", 7, nullptr, Closer},
      {"a name wider than the panel", 1,
       "Day three walking along the coastal path near the lighthouse, then back by the harbour", Cut},
      {"deeper than the panel holds", 40, nullptr, Scrolled},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TScopedXdgHome home;
    EnsureJpegLoader();
    QString deep = QDir::cleanPath(home.Path() + "/pictures");
    for (int level = 1; level <= c.Levels; ++level) deep += QStringLiteral("/level %1 of a name").arg(level);
    if (c.Last) deep += u'/' + QString::fromUtf8(c.Last);
    ASSERT_TRUE(QDir().mkpath(deep));
    MakeJpeg(deep + "/a.jpg", 40, 30);
    auto w = Started({deep});
    ASSERT_TRUE(Listed(*w, deep, 1));
    w->tbxFolders->setFixedWidth(260);
    QTreeView *tree = w->Treeview1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->viewport()->width() >= 200; }, kExpectedWithinMs))
        << "a view " << tree->viewport()->width() << " wide";
    const QModelIndex target = w->FolderModel->index(deep);
    ASSERT_TRUE(target.isValid());
    ASSERT_EQ(tree->currentIndex(), target);
    // The room the row asks for: an indentation for each level above it and
    // for its own branch arrow, then its icon and name.
    int levels = 1;
    for (QModelIndex up = target.parent(); up.isValid(); up = up.parent()) ++levels;
    const int nameWidth = tree->sizeHintForIndex(target).width();
    const int full = tree->style()->pixelMetric(QStyle::PM_TreeViewIndentation, nullptr, tree);
    const int least = TTreeWidthKeeper::kLeastIndentation;
    QScrollBar *across = tree->horizontalScrollBar();
    const auto inView = [&](const QModelIndex &index) {
      const QRect r = tree->visualRect(index);
      return r.left() >= 0 && r.left() + tree->sizeHintForIndex(index).width() <= tree->viewport()->width();
    };
    const auto shown = [&] {
      const int view = tree->viewport()->width();
      // The case is what it says on this machine's fonts and folders.
      const QRect r = tree->visualRect(target);
      const TKind kind = levels * full + nameWidth <= view                              ? AsItIs
                         : levels * least + nameWidth <= view                           ? Closer
                         : levels * least + std::min(nameWidth, 4 * r.height()) <= view ? Cut
                                                                                        : Scrolled;
      if (kind != c.Kind) return false;
      if (r.top() < 0 || r.bottom() >= tree->viewport()->height()) return false;
      if (kind == Scrolled) return across->value() > 0 && r.left() >= 0 && r.left() < view / 2;
      if (across->value() != 0 || (kind != Cut && !inView(target))) return false;
      if ((tree->indentation() < full) != (kind != AsItIs)) return false;
      // Every name above it shows from its start: the top rows and the
      // folders on its way.
      for (int row = 0; row < w->FolderModel->rowCount(); ++row)
        if (tree->visualRect(w->FolderModel->index(row, 0)).left() < 0) return false;
      for (QModelIndex up = target.parent(); up.isValid(); up = up.parent())
        if (!inView(up)) return false;
      return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(shown, kExpectedWithinMs))
        << "the row at " << tree->visualRect(target).left() << " of a view " << tree->viewport()->width()
        << " wide, scrolled by " << across->value() << ", " << levels << " levels of " << tree->indentation()
        << " (" << full << " as the style has it), the name " << nameWidth << " wide";
    EXPECT_GE(tree->indentation(), least);
    // A name that runs past the view's edge shows whole where the pointer
    // rests on it, as plain text; one in view keeps the tree's own tip.
    QToolTip::hideText();
    const QPoint onName = tree->visualRect(target).intersected(tree->viewport()->rect()).center();
    QHelpEvent help(QEvent::ToolTip, onName, tree->viewport()->mapToGlobal(onName));
    QCoreApplication::sendEvent(tree->viewport(), &help);
    QTextDocument tip;
    tip.setHtml(QToolTip::isVisible() ? QToolTip::text() : QString());
    EXPECT_EQ(tip.toPlainText().toStdString(), c.Kind == Cut ? target.data().toString().toStdString() : "");
    QToolTip::hideText();
    // The column holds the whole name: its end is reached by the scroll bar.
    const int nameEnd = tree->visualRect(target).left() + across->value() + nameWidth;
    EXPECT_GE(tree->columnWidth(0), nameEnd);
    EXPECT_GE(across->maximum() + tree->viewport()->width(), nameEnd);
  }
}

TEST(FolderTree, TheChosenFolderStaysInViewWhileTheTreeIsRead) {
  // Hundreds of siblings arrive and sort after the folder was chosen: it stays in view.
  QTemporaryDir dir;
  const QString root = QDir::cleanPath(dir.path());
  for (int i = 0; i < 400; ++i) QDir().mkpath(root + QStringLiteral("/d%1").arg(i, 3, 10, QLatin1Char('0')));
  const QString target = root + "/d377/inner";
  QDir().mkpath(target);
  TFolderTreeModel model;
  model.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  model.setRootPath("/");
  QTreeView tree;
  tree.setModel(&model);
  tree.setUniformRowHeights(true);
  tree.resize(240, 160);
  tree.show();
  TTreeScrollKeeper keeper(&tree, &model);
  const QModelIndex index = model.index(target);
  ASSERT_TRUE(index.isValid());
  for (QModelIndex i = index.parent(); i.isValid(); i = i.parent()) tree.expand(i);
  tree.setCurrentIndex(index);
  keeper.Follow(target);
  // Until every sibling is in and sorted, and then for good.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount(model.index(root)) == 400; }, kExpectedWithinMs));
  // The model sorts on its own timer after the last rows came in; on a busy
  // machine that can be well after they arrive.
  const auto sorted = [&] {
    const QModelIndex parent = model.index(root);
    for (int r = 0; r < 400; ++r)
      if (model.index(r, 0, parent).data().toString() !=
          QStringLiteral("d%1").arg(r, 3, 10, QLatin1Char('0')))
        return false;
    return true;
  };
  ASSERT_TRUE(QTest::qWaitFor(sorted, kExpectedWithinMs));
  QTest::qWait(300);
  EXPECT_TRUE(RowInView(tree, model.index(target)));
  // The dock takes its final size after the browse.
  tree.resize(240, 70);
  QTest::qWait(50);
  EXPECT_TRUE(RowInView(tree, model.index(target)));

  // The user's wheel takes the tree over: later changes leave it where it is.
  QWheelEvent wheel(QPointF(10, 10), tree.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(tree.viewport(), &wheel);
  EXPECT_FALSE(keeper.Following());
  tree.scrollToTop();
  QDir().mkpath(root + "/d000a");
  QTest::qWait(300);
  EXPECT_EQ(tree.verticalScrollBar()->value(), 0);
}

// Ctrl+Q leaves the program as File > Exit does, wherever the focus is.
TEST(MainWindow, CtrlQLeavesAsExitDoes) {
  TScopedXdgHome home;
  auto w = Started();
  ASSERT_TRUE(Activated(*w));
  w->Treeview1->setFocus();
  EXPECT_EQ(ExitThroughTheMenu(*w, [&] { QTest::keyClick(w->Treeview1, Qt::Key_Q, Qt::ControlModifier); }),
            0);
  EXPECT_FALSE(w->isVisible());
}

// The session ends (SIGTERM, as the program body catches it) while the
// Options dialog is open: the dialog goes as if cancelled, the window closes
// as File > Exit closes it (favourites and panel layout kept), and the
// program's loop ends with 0.
TEST(MainWindow, TheSessionsEndClosesOpenDialogsAndTheWindow) {
  TScopedXdgHome home;
  auto w = Started();
  TSessionEndSignal sessionEnd;
  ASSERT_TRUE(sessionEnd.Active());
  QObject::connect(&sessionEnd, &TSessionEndSignal::Received, w.get(), &TfrmMain::EndSession);
  w->LumivueData().ZELThumbsCachePath = home.Path() + QStringLiteral("/thumbs/");
  w->LumivueData().FavoritesPanel = true;
  bool accepted = true, dialogShown = false;
  EXPECT_EQ(ExitThroughTheMenu(*w,
                               [&] {
                                 accepted = WithModal<TFrmOptions>(
                                     [&] { return w->ShowOptions(QStringLiteral("ts_windows")); },
                                     [&](TFrmOptions &d) {
                                       dialogShown = true;
                                       d.cb_favorites->setChecked(false);
                                       ::kill(::getpid(), SIGTERM);
                                     });
                               }),
            0);
  EXPECT_TRUE(dialogShown);
  EXPECT_FALSE(accepted) << "cancelled, not confirmed";
  EXPECT_TRUE(w->LumivueData().FavoritesPanel) << "nothing of the cancelled dialog stored";
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, kKey, "TreeviewPanelCurrentDock", ""), "")
      << "saved at destruction";
  w.reset();
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, kKey, "TreeviewPanelCurrentDock", ""), "tbd_left");
}

// Ctrl+A and Ctrl+I select all of the list and invert its selection,
// wherever the focus is; Ctrl+C, then Ctrl+V pastes (no menu opened in
// between).
TEST(MainWindow, TheEditKeysSelectAllInvertCopyAndPaste) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  const QString a = MakeJpeg(folder + "/a.jpg", 20, 20, 1), b = MakeJpeg(folder + "/b.jpg", 20, 20, 2);
  auto w = Started({folder});
  ASSERT_TRUE(Listed(*w, folder, 2));
  ASSERT_TRUE(Activated(*w));
  TZELExplorerListview *list = w->ExplorerListview;
  w->Treeview1->setFocus();
  QTest::keyClick(w->Treeview1, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(list->SelectedPaths().size(), 2);
  EXPECT_EQ(w->StatusPanels[1]->text(), "2 items selected");
  QTest::keyClick(w->Treeview1, Qt::Key_I, Qt::ControlModifier);
  EXPECT_TRUE(list->SelectedPaths().isEmpty());
  list->setFocus();
  list->selectionModel()->select(list->Model()->index(list->Model()->RowOfPath(b)),
                                 QItemSelectionModel::Select);
  QTest::keyClick(list, Qt::Key_I, Qt::ControlModifier);
  EXPECT_EQ(list->SelectedPaths(), QStringList{a});
  list->clearSelection();
  w->Item("mnuSelectAll")->trigger();
  EXPECT_EQ(list->SelectedPaths().size(), 2);

  list->selectionModel()->setCurrentIndex(list->Model()->index(list->Model()->RowOfPath(a)),
                                          QItemSelectionModel::ClearAndSelect);
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(
      QTest::qWaitFor([] { return QGuiApplication::clipboard()->mimeData()->hasUrls(); }, kExpectedWithinMs))
      << "Ctrl+C put the file on the clipboard";
  QTest::keyClick(list, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return QDir(folder).entryList(QDir::Files).size() == 3; }, kExpectedWithinMs))
      << "Ctrl+V pasted a copy: " << QDir(folder).entryList(QDir::Files).join(' ').toStdString();
  ASSERT_TRUE(Listed(*w, folder, 3));
}

// Options > "Hide Folders" is read at the start and after OK; a lower count
// of recent folders trims the favourites at once.
TEST(MainWindow, HideFoldersAndRecentFoldersTakeEffect) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  QDir().mkpath(folder + "/sub");
  MakeJpeg(folder + "/a.jpg", 20, 20);
  ASSERT_TRUE(TZelRegistry::WriteValues(HKCU, kKey, {{"HideFolders", "TRUE"}}));
  auto w = Started({folder});
  w->LumivueData().ZELThumbsCachePath = home.Path() + "/thumbs/";
  ASSERT_TRUE(Listed(*w, folder, 1)) << "folders hidden from the start";
  EXPECT_EQ(w->ExplorerListview->PathAt(0), folder + "/a.jpg");

  for (int i = 0; i < 4; ++i) {
    QDir().mkpath(folder + QStringLiteral("/r%1").arg(i));
    w->AddRecentFolder(folder + QStringLiteral("/r%1").arg(i), QString());
  }
  ASSERT_EQ(w->vstFavorites->List().RecentCount(), 4);
  ASSERT_TRUE(ConfirmOptions(*w, "mnuOptThumbnails", [](TFrmOptions &d) {
    d.cb_hidefolders->setChecked(false);
    d.se_recentfolders->setValue(2);
  }));
  EXPECT_FALSE(w->LumivueData().HideFolders);
  EXPECT_EQ(w->vstFavorites->List().RecentCount(), 2) << "trimmed after OK, not at the next start";
  ASSERT_TRUE(Listed(*w, folder, 6)) << "the folders came back";
  EXPECT_EQ(w->ExplorerListview->FolderCount(), 5);

  ASSERT_TRUE(
      ConfirmOptions(*w, "mnuOptThumbnails", [](TFrmOptions &d) { d.cb_hidefolders->setChecked(true); }));
  ASSERT_TRUE(Listed(*w, folder, 1)) << "and went again";
}

// A file named on the command line, or by a second start, becomes the list's
// one selected item in the list's own order, and the details panel shows it;
// it is opened in the viewer then, once, through the list.
TEST(MainWindow, TheFileOfTheStartOrASecondStartIsSelectedInTheSortedList) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  QTemporaryDir dir;
  const auto folders = TwoFoldersOfPictures(dir.path());
  const QString one = folders.first, two = folders.second;
  // By name, descending: c, b, a.
  ASSERT_TRUE(TZelRegistry::WriteValues(HKCU, kKey, {{"SortMode", 1}, {"SortAscending", "FALSE"}}));
  auto w = std::make_unique<TfrmMain>(QStringList{one + "/a.jpg"});
  QSignalSpy selected(w.get(), &TfrmMain::ItemSelected);
  TZELExplorerListview *list = w->ExplorerListview;
  // Each opening asked for, with what the list held and selected then.
  QStringList opened;
  QObject::connect(w.get(), &TfrmMain::OpenFileRequested, w.get(), [&](const QString &file) {
    opened << file + (list->Model()->RowOfPath(file) >= 0 ? " listed" : " not listed") +
                  (list->SelectedPaths() == QStringList{file} ? " selected" : "");
  });
  w->show();
  const auto selectedOnly = [&](const QString &path) {
    return QTest::qWaitFor([&] { return !list->Enumerating() && list->SelectedPaths() == QStringList{path}; },
                           kExpectedWithinMs);
  };
  ASSERT_TRUE(selectedOnly(one + "/a.jpg")) << list->SelectedPaths().join(' ').toStdString();
  EXPECT_EQ(list->PathAt(2), one + "/a.jpg") << "the list keeps its order";
  EXPECT_EQ(list->currentIndex().row(), 2);
  EXPECT_TRUE(w->FileToOpen().isEmpty());
  ASSERT_FALSE(selected.isEmpty());
  EXPECT_EQ(selected.last(), (QVariantList{one + "/a.jpg", false}));
  EXPECT_TRUE(w->FFrameDetails->isImageDisplayed(one + "/a.jpg"));
  EXPECT_TRUE(w->FFrameDetails->DetailsShown());
  EXPECT_EQ(w->StatusPanels[1]->text(), "1 item selected");
  EXPECT_EQ(opened, QStringList{one + "/a.jpg listed selected"});

  // A second start: another folder, then a file of the folder shown.
  w->HandOver({two + "/y.jpg"});
  ASSERT_TRUE(selectedOnly(two + "/y.jpg"));
  EXPECT_EQ(list->RootFolder(), two);
  EXPECT_TRUE(w->FFrameDetails->isImageDisplayed(two + "/y.jpg"));
  w->HandOver({two + "/x.jpg"});
  EXPECT_EQ(list->SelectedPaths(), QStringList{two + "/x.jpg"}) << "a folder listed already: at once";
  EXPECT_EQ(selected.last(), (QVariantList{two + "/x.jpg", false}));
  EXPECT_EQ(opened, (QStringList{one + "/a.jpg listed selected", two + "/y.jpg listed selected",
                                 two + "/x.jpg listed selected"}));
}

// A collection shown in the list gives way to a folder: a click on the
// folder the tree showed before, or F5, lists that folder again. While the
// collection shows, the path bar names no folder.
TEST(MainWindow, ACollectionGivesWayToTheFolderClickedOrRefreshed) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  const auto [one, two] = TwoFoldersOfPictures(home.Path() + "/pictures");
  auto w = Started({one});
  ASSERT_TRUE(Listed(*w, one, 3));
  ASSERT_TRUE(Activated(*w));
  TZELExplorerListview *list = w->ExplorerListview;
  const int node = w->NewCollection("Set");
  ASSERT_TRUE(w->AddToCollection({two + "/y.jpg"}, node));
  // Clicks go to the window, which passes them to the widget under them.
  auto click = [&](QAbstractItemView *view, const QModelIndex &index) {
    // The part of the row in sight (a tree's row may reach past its view).
    const QRect r = view->visualRect(index).intersected(view->viewport()->rect());
    if (!index.isValid() || r.isEmpty()) return false;
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, view->viewport()->mapTo(w.get(), r.center()));
    return true;
  };
  auto openCollection = [&] {
    ASSERT_TRUE(click(w->vstFavorites, w->vstFavorites->model()->index(node, 0)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return list->RootFolder().isEmpty() && list->SelectedPaths().isEmpty() &&
                 list->Model()->rowCount() == 1 && list->PathAt(0) == two + "/y.jpg";
        },
        kExpectedWithinMs))
        << "the collection is listed";
  };

  openCollection();
  // No folder is shown: the path bar names none.
  EXPECT_EQ(w->ShellPathEditBar1->Path(), QString());
  EXPECT_TRUE(w->ShellPathEditBar1->Crumbs().isEmpty());
  const QModelIndex folder = w->FolderModel->index(one);
  // Where the user sees it (the tree may have scrolled meanwhile).
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        w->Treeview1->scrollTo(folder);
        return RowInView(*w->Treeview1, folder);
      },
      kExpectedWithinMs));
  ASSERT_TRUE(click(w->Treeview1, folder));
  EXPECT_TRUE(Listed(*w, one, 3)) << "a click on the folder lists it";
  EXPECT_EQ(w->ShellPathEditBar1->Path(), one);

  openCollection();
  EXPECT_EQ(w->ShellPathEditBar1->Path(), QString());
  QTest::keyClick(w->windowHandle(), Qt::Key_F5);
  EXPECT_TRUE(Listed(*w, one, 3)) << "F5 lists the folder shown before";
  EXPECT_EQ(w->ShellPathEditBar1->Path(), one);
  EXPECT_EQ(w->FolderModel->filePath(w->Treeview1->currentIndex()), one);
}

// F5 reads the folder tree again, also while a collection is shown, and
// the list.
TEST(MainWindow, RefreshReadsTheTreeAgain) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  // Where nothing else changes (the watcher would read a busy folder again
  // on its own).
  const QString folder = home.Path() + "/pictures/shown";
  QDir().mkpath(folder);
  MakeJpeg(folder + "/a.jpg", 20, 20);
  auto w = Started({folder});
  ASSERT_TRUE(Listed(*w, folder, 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->FolderModel->Reading(); }, kExpectedWithinMs));
  ASSERT_TRUE(Activated(*w));
  const QString parent = QFileInfo(folder).path();
  for (const bool collection : {false, true}) {
    SCOPED_TRACE(collection ? "a collection shown" : "a folder shown");
    if (collection) {
      const int node = w->NewCollection("Set");
      ASSERT_TRUE(w->AddToCollection({folder + "/a.jpg"}, node));
      w->vstFavorites->OpenNode(node);
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return w->ExplorerListview->RootFolder().isEmpty(); }, kExpectedWithinMs));
    }
    QSignalSpy loaded(w->FolderModel, &TFolderTreeModel::directoryLoaded);
    QTest::keyClick(w.get(), Qt::Key_F5);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          for (const QList<QVariant> &l : loaded)
            if (l.first().toString() == parent) return true;
          return false;
        },
        kExpectedWithinMs))
        << "the folder holding the one shown was read again";
  }
}
