#pragma once
// Lumivue's main window: menus, the path bar, the thumbnail list's place, the
// three dockable panels (Folders, Favorites, Details), the toolbar panel and
// the status bar. It owns the settings, the log and the localiser, registers
// the image loaders named in the settings, and restores the panel layout and
// the first folder at its first activation.
//
// The panel layout is kept as named settings (<panel>Visible, CurrentDock,
// DockPos, Floating, Height, Width, X, Y, SplitHeight, SplitWidth), never as
// a window-state blob, so the options dialog and other programs can read it.
//
// Thread contract: GUI thread only.

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <memory>

#include "U_LumivueData.h"
#include "U_StartChoice.h"

class QDockWidget;
class QFileSystemModel;
class QLabel;
class QMenu;
class QProgressBar;
class QTreeView;
class TfrmAbout;
class TLocaliser;
class TShellPathEditBar;
class TTreeScrollKeeper;
class TZELExplorerListview;
class Tlog;

class TfrmMain : public QMainWindow {
  Q_OBJECT
 public:
  // arguments: the command line without the program path.
  explicit TfrmMain(const QStringList &arguments, QWidget *parent = nullptr);
  ~TfrmMain() override;

  TLumivueData &LumivueData() { return *FData; }
  Tlog *Log = nullptr;
  TLocaliser *Localizer = nullptr;

  // The About box the program body made; "?" > "About..." shows it.
  void SetAboutBox(TfrmAbout *about) { FAbout = about; }
  // For tests: ends the program once the first activation is done.
  void SetQuitAfterStart(bool value) { FQuitAfterStart = value; }

  // Registers the loaders of the setting "Loaders" in its order.
  void CheckImageLoaders();
  void ApplySortSettings();
  void ApplyPanelSettings();
  // Restores and stores the three panels from and to the settings.
  void ApplyDockLayout();
  void StoreDockLayout();
  // The window's new geometry when it must fit the work area.
  static QRect FitToWorkArea(const QRect &window, const QRect &workArea);
  void FitWindow();
  // Docked panels never take more than half the window less 64 pixels.
  void tbxResize();
  // Runs once, from the first show (a window may never be activated).
  void FirstActivation();

  bool Initialized() const { return FInitialized; }
  const TStartChoice &StartChoice() const { return FStartChoice; }
  QString FileToOpen() const { return FFileToOpen; }
  // The name new folders get, in the language in use.
  QString NewFolderName() const { return FNewFolderName; }

  // Widgets, named as the localiser and the settings know them.
  QDockWidget *tbxFolders = nullptr;
  QDockWidget *tbxFavorites = nullptr;
  QDockWidget *tbxDetails = nullptr;
  QTreeView *Treeview1 = nullptr;
  QTreeView *vstFavorites = nullptr;
  TZELExplorerListview *ExplorerListview = nullptr;
  QFileSystemModel *FolderModel = nullptr;
  QWidget *PanelToolbar = nullptr;
  QWidget *FFrameToolbar = nullptr;
  QWidget *FFrameDetails = nullptr;
  TShellPathEditBar *ShellPathEditBar1 = nullptr;
  QLabel *StatusPanels[5] = {};
  QProgressBar *ProgressBar1 = nullptr;
  QMenu *pm_thumbview = nullptr;
  QMenu *pm_FileTree = nullptr;
  QMenu *pm_Favorites = nullptr;
  QMenu *pm_Duplicates = nullptr;

  // A menu item by objectName, null when none.
  QAction *Item(const QString &name) const;

  // The folder tree goes to path: the previous target collapses, the new
  // one is expanded, selected and shown; the list follows.
  void TreeBrowseTo(const QString &path);
  // The folder shown changed: path bar, LastFolder, custom order, list.
  void Treeview1Change(const QString &path);
  // The custom order file of a folder in the thumbnail cache, empty when the
  // folder does not map there.
  static QString CustomOrderFileName(const QString &folder);
  // Status panel 1: the item count, or the selected count.
  void UpdateStatusText();
  // View > Refresh: the tree and the list again.
  void mnuRefreshClick();
  // The selected files to the trash; those that cannot go are named.
  void DeleteSelectedFiles();

 signals:
  // A second start handed over its arguments (values absolute).
  void SecondStart(const QStringList &arguments);
  // An item of the list was selected (empty path: none) or opened; the
  // details panel and the viewer subscribe.
  void ItemSelected(const QString &path, bool isFolder);
  void ItemOpened(const QString &path);
  // A file named on the command line (or by a second start) is to be shown
  // in the viewer.
  void OpenFileRequested(const QString &file);

 public slots:
  void HandOver(const QStringList &arguments);

 protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  struct TPanel {
    QDockWidget *Dock;
    const char *Prefix;
    Qt::DockWidgetArea DefaultArea;
  };
  void CreateComponents();
  void CreateMenus();
  void CreatePopups();
  void CreateDocks();
  void CreateStatusBar();
  void FormCreate();
  void FormDestroy();
  void LocalizerLocaleFileChanged();
  void UpdateCodeTexts();
  void PanelMenuClick(const char *setting);
  std::vector<TPanel> Panels() const;
  QVariant Setting(const QString &name) const { return FData->Value(name); }

  std::unique_ptr<TLumivueData> FData;
  QStringList FArguments;
  QPointer<TfrmAbout> FAbout;
  bool FInitialized = false;
  bool FActivationQueued = false;
  bool FQuitAfterStart = false;
  bool FExposedReported = false;
  bool FWorking = false;
  QString FFileToOpen;
  QString FNewFolderName;
  QString FTreeTarget;
  TTreeScrollKeeper *FTreeKeeper = nullptr;  // shows FTreeTarget while the tree is read
  QStringList FFileList;  // the custom order of the folder shown, full paths
  TStartChoice FStartChoice;
};

// Prints "lumivue: <what>" on stdout when $LUMIVUE_REPORT_START is set: the
// moments a start benchmark and the process tests wait for.
void ReportStartEvent(const QString &what);
// The start clock, from the program body's first line; "lumivue: phase
// <name> <ms since then>" under the same variable.
void StartStartClock();
void ReportStartPhase(const char *name);
