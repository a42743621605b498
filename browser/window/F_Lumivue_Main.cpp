// The main window's life cycle: its parts made and wired, the dialogs made
// on first use, the events of the window, its end.
#include "F_Lumivue_Main.h"
#include "F_Lumivue_Parts.h"

#include <sys/statvfs.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Bitmap32Image.h"
#include "C_FavoritesTree.h"
#include "C_ShellPathEditBar.h"
#include "C_ZELExplorerListview.h"
#include "CallsEnd.h"
#include "CustomLog.h"
#include "FileNameText.h"
#include "C_NetUpdater.h"
#include "F_About.h"
#include "F_Comment.h"
#include "F_DeleteDlg.h"
#include "F_FileFormats.h"
#include "F_Screenshot.h"
#include "F_Sorting.h"
#include "F_allowcheckupdate.h"
#include "F_AddCollection.h"
#include "F_EditFavorite.h"
#include "F_FrameDetails.h"
#include "F_FrameToolbar.h"
#include "F_Options.h"
#include "TBXEosTheme_ZEL.h"
#include "F_Rename.h"
#include "U_FolderIcons.h"
#include "U_FolderTreeModel.h"
#include "U_HeapTrim.h"
#include "F_Overwrite.h"
#include "F_Working.h"
#include "LocaliseInCode.h"
#include "SessionEndClose.h"
#include "ThumbCacheFolder.h"
#include "U_GlobalHotKey.h"
#include "U_ScreenShot.h"
#include "U_CommandLine.h"
#include "U_CameraLink.h"
#include "U_CommandNames.h"
#include "U_Companions.h"
#include "U_ImageFileList.h"
#include "U_Localiser.h"
#include "U_OpenWith.h"
#include "U_ExifStatsModule.h"
#include "U_PrintModule.h"
#include "U_ProgramModule.h"
#include "U_SystemUtils.h"
#include "U_TreeScrollKeeper.h"
#include "U_TreeWidthKeeper.h"
#include "U_UnicodeUtils.h"
#include "U_ZELMetaData.h"
#include "Various_utils_Qt.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELLoaderOrders.h"


// Builds the program's main window in two steps and takes it down again in reverse.
// CreateComponents makes the log, the localiser, the menus, the central list, the docks and the
// status bar. FormCreate then starts the command worker, points FData at the worker's settings and
// hooks the commands. Menu entries are made from tables and found again by object name through
// Item, so most of the wiring depends on names and on the menus existing first. FInitialized holds
// back many handlers until the start is done. FormDestroy stops the worker before the child
// widgets go.
QStringList LumivueInCodeTexts();

namespace {


// One row of a menu table. A row that gives a name and a text alone makes a greyed-out entry
// without a shortcut, because the other fields fall back to their defaults. The fields are
// positional, so reordering them changes the meaning of the tables below.
struct TItem {
  const char *Name;  // nullptr: a separator
  const char *Text;
  const char *Shortcut = nullptr;
  bool Enabled = false;  // enabled where its handler is hooked
  bool Checkable = false;
  bool Checked = false;
};

// Turns one row into an action owned by the menu. The object name set here is what Item searches
// for later. A separator returns early, without a name, so it cannot be looked up.
QAction *AddItem(QMenu *menu, const TItem &item) {
  if (!item.Name) return menu->addSeparator();
  QAction *a = menu->addAction(QString::fromUtf8(item.Text));
  a->setObjectName(QString::fromLatin1(item.Name));
  if (item.Shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(item.Shortcut)));
  a->setEnabled(item.Enabled);
  // Checkable comes before checked, since a check mark belongs to a checkable action.
  a->setCheckable(item.Checkable);
  a->setChecked(item.Checked);
  return a;
}

// Makes a named menu and fills it in table order. The owner is the window even for a submenu;
// parentMenu merely shows it. With a null parentMenu the caller places the result itself, in the
// menu bar or as a context popup.
QMenu *AddMenu(QWidget *owner, QMenu *parentMenu, const char *name, const char *title,
               std::initializer_list<TItem> items) {
  auto *menu = new QMenu(QString::fromUtf8(title), owner);
  menu->setObjectName(QString::fromLatin1(name));
  if (parentMenu) parentMenu->addMenu(menu);
  for (const TItem &i : items) AddItem(menu, i);
  return menu;
}

constexpr TItem kSep{nullptr, nullptr};

}  // namespace


namespace {
// The clock is created on first use and starts out invalid. Its isValid() therefore tells whether
// StartStartClock has run, and the reports below rely on that.
QElapsedTimer &StartClock() {
  static QElapsedTimer clock;
  return clock;
}
}  // namespace

namespace {
// Sets up the model behind the folder tree, rooted at "/". The filter admits directories and
// drives without the "." and ".." entries, so files do not show up as nodes. Read-only mode keeps
// the model from renaming or moving folders through in-place edits.
TFolderTreeModel *NewFolderTreeModel(QObject *parent) {
  auto *model = new TFolderTreeModel(parent);
  model->setObjectName(QStringLiteral("FolderModel"));
  model->setIconProvider(new TFolderIconProvider(parent));
  model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model->setReadOnly(true);
  model->setRootPath(QStringLiteral("/"));
  return model;
}
}  // namespace

// Sets the zero point for the timings. Without this call ReportStartPhase prints nothing, and the
// window's "exposed" event is reported without a time.
void StartStartClock() {
  StartClock().start();
}

// Reports the time since StartStartClock in milliseconds with two decimals. For example,
// 1234567890 ns after the start the phase "log" prints "lumivue: phase log 1234.57".
void ReportStartPhase(const char *name) {
  if (!StartClock().isValid()) return;
  ReportStartEvent(QStringLiteral("phase %1 %2")
                       .arg(QLatin1String(name))
                       .arg(StartClock().nsecsElapsed() / 1e6, 0, 'f', 2));
}

// Read once and kept for the life of the process, so changing the variable later has no effect.
// Its presence is what counts: set to an empty value, it still turns the reports on.
bool ReportingStart() {
  static const bool report = qEnvironmentVariableIsSet("LUMIVUE_REPORT_START");
  return report;
}

void ReportStartEvent(const QString &what) {
  if (!ReportingStart()) return;
  std::fputs(("lumivue: " + what + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
  // Flushed line by line. Standard output is usually buffered in full when it goes to a pipe, and
  // a program reading the reports would otherwise get them late and in one lump.
  std::fflush(stdout);
}

// The order is fixed: FormCreate looks up menu items and fills docks that CreateComponents made.
// The arguments are stored first because CreateComponents passes them to the localiser.
TfrmMain::TfrmMain(const QStringList &arguments, QWidget *parent)
    : QMainWindow(parent), FArguments(arguments) {
  CreateComponents();
  FormCreate();
}

// The clean-up runs here, in the destructor's body, while the child widgets still exist. The
// QObject base deletes them afterwards, and FormDestroy still needs the list, the log and the
// dialogs.
TfrmMain::~TfrmMain() {
  FormDestroy();
}

// Makes everything that does not need the settings. FData is not set yet during this call, so code
// here may use it inside handlers that run later, but not directly.
void TfrmMain::CreateComponents() {
  setObjectName(QStringLiteral("frmMain"));
  FHeapTrim = std::make_unique<THeapTrimmer>(300);
  setWindowTitle(kAppTitle);
  setMinimumSize(300, 300);
  resize(964, 608);
  // Centres the window on the usable part of the primary screen. On a 1920 x 1080 area at the
  // origin the centre is (959, 539), and taking away (482, 304) puts the corner at (477, 235).
  if (const QScreen *s = QGuiApplication::primaryScreen())
    move(s->availableGeometry().center() - QPoint(964 / 2, 608 / 2));
  setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);

  // The log first, so that everything after it can report.
  Log = new Tlog(this);
  Log->setObjectName(QStringLiteral("Log"));
  AddProgramLogFiles(*Log, QStringLiteral("Lumivue"));

  Localizer = new TLocaliser(this);
  Localizer->setObjectName(QStringLiteral("Localizer"));
  Localizer->folder_origin = SP_EXELOCATION;
  Localizer->folder_name = QStringLiteral("Lang");
  Localizer->file_prefix = QStringLiteral("LUM_");
  Localizer->reg_key = QStringLiteral("Software\\Tenvaro\\Lumivue");
  Localizer->revision = 5;
  Localizer->set_auto_load(true);
  Localizer->set_command_line(FArguments);
  // Widgets that show data stay out of the localiser; so do the window's
  // own title and the maker's line of the About box.
  for (const char *path :
       {"frmMain", "frmMain.StatusPanel0", "frmMain.StatusPanel1", "frmMain.StatusPanel2",
        "frmMain.StatusPanel3", "frmMain.StatusPanel4", "frmMain.ShellPathEditBar1", "frmMain.ProgressBar1",
        "frmAbout.lbAppName", "frmAbout.lbVersion", "frmAbout.lbMaker", "frmImage.cbInterpolation",
        "FrmOptions.cb_imagefilter", "FrmOptions.cb_ThumbFilter", "frmDeleteDlg", "frmDeleteDlg.lbText"})
    Localizer->prop_list.excluded.Add(QString::fromLatin1(path));
  // Texts built in code belong to no widget, so the localiser cannot find them by walking the
  // windows. They are handed over as a list instead.
  Localizer->add_in_code_texts(LumivueInCodeTexts());
  // Loading a language file and failing to load one end in the same handler, so the window updates
  // its texts either way.
  Localizer->OnLocaleFileChanged = [this](TLocaliser *, TLocale_file *) { LocalizerLocaleFileChanged(); };
  Localizer->OnAutoLoadFailed = [this](TLocaliser *, const QString &) { LocalizerLocaleFileChanged(); };

  CreateMenus();
  CreatePopups();

  auto *top = new QToolBar(this);
  top->setObjectName(QStringLiteral("tbd_top"));
  top->setMovable(false);
  top->setFloatable(false);
  // QMainWindow offers each toolbar's toggle action in its own context menu. Hidden, it gives the
  // user no way to switch this bar off there.
  top->toggleViewAction()->setVisible(false);
  PanelToolbar = new QWidget(top);
  PanelToolbar->setObjectName(QStringLiteral("PanelToolbar"));
  PanelToolbar->setFixedHeight(41);
  PanelToolbar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The layout installs itself on the panel, which is why layout() is valid on the next line. It
  // stays empty until FormCreate puts the toolbar frame into it.
  new QVBoxLayout(PanelToolbar);
  PanelToolbar->layout()->setContentsMargins(0, 0, 0, 0);
  top->addWidget(PanelToolbar);
  addToolBar(Qt::TopToolBarArea, top);

  auto *pMain = new QWidget(this);
  pMain->setObjectName(QStringLiteral("p_main"));
  auto *mainLayout = new QVBoxLayout(pMain);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);
  auto *panel1 = new QWidget(pMain);
  panel1->setObjectName(QStringLiteral("Panel1"));
  auto *panel1Layout = new QVBoxLayout(panel1);
  panel1Layout->setContentsMargins(0, 0, 0, 0);
  panel1Layout->setSpacing(0);
  // Makes a separator strip one pixel high. A plain QWidget paints no background of its own, so
  // without the auto-fill the strip would take its parent's look and not show.
  auto line = [](QWidget *parent, const char *name) {
    auto *w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setFixedHeight(1);
    w->setAutoFillBackground(true);
    return w;
  };
  Shape1 = line(panel1, "Shape1");
  panel1Layout->addWidget(Shape1);
  ShellPathEditBar1 = new TShellPathEditBar(panel1);
  ShellPathEditBar1->setObjectName(QStringLiteral("ShellPathEditBar1"));
  ShellPathEditBar1->setAutoFillBackground(true);
  panel1Layout->addWidget(ShellPathEditBar1);
  Shape2 = line(panel1, "Shape2");
  panel1Layout->addWidget(Shape2);
  mainLayout->addWidget(panel1);
  ExplorerListview = new TZELExplorerListview(pMain);
  ExplorerListview->setObjectName(QStringLiteral("ExplorerListview"));
  ExplorerListview->setContextMenuPolicy(Qt::CustomContextMenu);
  ExplorerListview->SetBackgroundDrop(true);
  // The stretch factor gives the list all the height that the path bar above it leaves over.
  mainLayout->addWidget(ExplorerListview, 1);
  setCentralWidget(pMain);

  // The menus, docks and status bar must exist before CreateDesktopComponents and the connections
  // below, which look their items up by name.
  CreateDocks();
  CreateStatusBar();
  // The dialogs are made on first use, live as long as the window and are
  // reused; what shows data in them stays out of the localiser.
  for (const QString &path : TfrmRename::DataWidgetPaths()) Localizer->prop_list.excluded.Add(path);
  CreateDesktopComponents();
  for (const QString &path : TfrmEditFavorite::DataWidgetPaths() + TfrmAddCollection::DataWidgetPaths())
    Localizer->prop_list.excluded.Add(path);
  // Batch rename: the selection when it holds two items or more, else the
  // folder shown.
  for (const char *name : {"tv_PowerRename", "ft_PowerRename"}) {
    Item(QString::fromLatin1(name))->setEnabled(true);
    connect(Item(QString::fromLatin1(name)), &QAction::triggered, this, [this] {
      AddRecentCurrentFolder();
      TfrmRename *rename = frmRename();
      // The dialog is reused between calls, so the list's setting for hidden files is passed to it
      // again each time.
      rename->SetHiddenFiles(ExplorerListview->ShowHidden());
      const QStringList selected = ExplorerListview->SelectedPaths();
      // Checked only when the selection itself will be renamed. With one item or none selected the
      // dialog works on the folder shown, and the names selected do not matter.
      if (selected.size() >= 2 && RefuseUnreadableSelection()) return;
      const bool done = selected.size() < 2 ? rename->Execute(ExplorerListview->RootFolder())
                                            : rename->ExecuteSelection(selected);
      // The list is rebuilt only after a rename that reports success; a cancelled dialog leaves it
      // as it is.
      if (done) ExplorerListview->Rebuild(false);
    });
  }
  // EXIF statistics of the folder selected in the tree.
  for (const QString &path : ExifStatsDataWidgetPaths()) Localizer->prop_list.excluded.Add(path);
  Item(QStringLiteral("mnuExifStats"))->setEnabled(true);
  connect(Item(QStringLiteral("mnuExifStats")), &QAction::triggered, this, [this] {
    QDialog *stats = ExifStats();
    // A null window means its module did not load. ExifStats has told the user by then, so there
    // is nothing more to say here.
    if (!stats) return;
    SetExifStatsFolder(stats, TreeFolder());
    stats->exec();
  });

  connect(ShellPathEditBar1, &TShellPathEditBar::PathSelected, this, [this](const QString &path) {
    // A path that arrives while the window is still starting is ignored, so it cannot move the
    // tree before the start has chosen its folder.
    if (!FInitialized) return;
    TreeBrowseTo(path);
  });
  connect(ExplorerListview, &TZELExplorerListview::MetaProgress, this, [this](int loaded, int total) {
    // Both numbers are kept in members because ShowListProgress takes no arguments and can then be
    // called from elsewhere with the last known state.
    FListProgressLoaded = loaded;
    FListProgressTotal = total;
    ShowListProgress();
  });
  connect(ExplorerListview, &TZELExplorerListview::EnumFinished, this, [this] {
    // A running camera transfer or download owns the progress bar, so its range is left alone
    // then. The maximum is at least 1 because QProgressBar shows a moving busy bar for the range 0
    // to 0, which an empty folder would give.
    if (!FCameraTransferBar && !FCameraDownloadBar)
      ProgressBar1->setMaximum(std::max(ExplorerListview->FileCount(), 1));
    UpdateStatusText();
    // A file the program was asked to open comes first. The earlier selection is restored only
    // when there was no such file to select.
    if (!SelectFileToOpen()) RestoreSelection();
    ReportStartEvent(QStringLiteral("listed %1").arg(ExplorerListview->Model()->rowCount()));
  });
  // The trimmer is the receiver in these three connections, so they end with it. It is a member of
  // the window and is destroyed before the list, which is a child widget and goes later.
  THeapTrimmer *trim = FHeapTrim.get();
  connect(ExplorerListview, &TZELExplorerListview::EnumFinished, trim, &THeapTrimmer::Poke);
  connect(ExplorerListview, &TZELExplorerListview::ThumbnailArrived, trim, &THeapTrimmer::Poke);
  connect(ExplorerListview, &TZELExplorerListview::MetaProgress, trim, [trim](int loaded, int total) {
    // Metadata arrives in many small steps, and the trimmer is poked only by the last one: 3 of 10
    // does nothing, 10 of 10 does.
    if (loaded >= total) trim->Poke();
  });
  // For a scroll area the position is given in viewport coordinates, so it is mapped from the
  // viewport and not from the list itself. In shop printing mode the popup for amounts takes the
  // place of the usual one.
  connect(ExplorerListview, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
    (ShopPrinting() ? pm_Duplicates : pm_thumbview)->popup(ExplorerListview->viewport()->mapToGlobal(pos));
  });
  // The folder read again (a file written into it): the file waited for may be there now.
  connect(ExplorerListview, &TZELExplorerListview::Relisted, this, &TfrmMain::RestoreSelection);
  // Dragging items switches to sort mode 0, the custom order. Unlike the "Custom sort" menu entry,
  // this does not load FFileList back into the list, which would undo the drag.
  connect(ExplorerListview, &TZELExplorerListview::ManualOrderChanged, this, [this] {
    FData->SortMode = 0;
    ApplySortSettings();
  });
  connect(ExplorerListview, &TZELExplorerListview::DeleteRequested, this, &TfrmMain::DeleteSelectedFiles);
  connect(ExplorerListview, &TZELExplorerListview::RenameFailed, this,
          [](const QString &message) { UniMessageBox(message, kAppTitle, MB_OK | MB_ICONWARNING); });
  connect(ExplorerListview, &TZELExplorerListview::FilesLeftHidden, this, &TfrmMain::SayFilesLeftHidden);
  // The item counts in the status bar follow the model directly, so additions, removals and resets
  // all show, whatever caused them.
  connect(ExplorerListview->Model(), &QAbstractItemModel::rowsInserted, this, [this] { UpdateStatusText(); });
  connect(ExplorerListview->Model(), &QAbstractItemModel::rowsRemoved, this, [this] { UpdateStatusText(); });
  connect(ExplorerListview->Model(), &QAbstractItemModel::modelReset, this, [this] { UpdateStatusText(); });
  connect(ExplorerListview, &TZELExplorerListview::SelectionChangedItem, this,
          [this](const QString &path, bool isFolder) {
            UpdateStatusText();
            emit ItemSelected(path, isFolder);
          });
  connect(ExplorerListview, &TZELExplorerListview::ItemOpened, this, [this](const QString &path, bool isFolder) {
    // A name that fails IsTextFileName is not opened, be it a file or a folder; the message shows
    // it in a displayable form instead.
    if (!IsTextFileName(path)) {
      UniMessageBox(UnreadableNamesText({FileNameForDisplay(path)}), kAppTitle, MB_OK | MB_ICONWARNING);
      return;
    }
    if (isFolder) {
      // A folder is opened by moving the tree to it. The tree's change of current folder then
      // leads to Treeview1Change, which keeps tree and list in step.
      TreeBrowseTo(path);
    } else {
      emit ItemOpened(path);
      emit OpenFileRequested(path);
    }
  });
}

// Fills the menu bar. Entries appear in the order of the calls, submenus included, so moving an
// AddMenu or AddItem call moves the entry. Those that start disabled wait for the code that
// handles them to enable them.
void TfrmMain::CreateMenus() {
  auto *bar = new QMenuBar(this);
  bar->setObjectName(QStringLiteral("tb_menu"));
  setMenuBar(bar);

  bar->addMenu(AddMenu(this, nullptr, "mnuFile", "&File",
                       {{"mnuPrint", "Print"}, kSep, {"xi_close", "Exit", "Ctrl+Q", true}}));
  bar->addMenu(AddMenu(this, nullptr, "mnuEdit", "&Edit",
                       {{"mnuCut", "Cut", "Ctrl+X"},
                        {"mnuCopy", "Copy", "Ctrl+C"},
                        {"mnuPaste", "Paste", "Ctrl+V"},
                        {"mnuDelete", "Delete"},
                        kSep,
                        {"mnuSelectAll", "Select All", "Ctrl+A", true},
                        {"mnuInvertSelection", "Invert Selection", "Ctrl+I", true},
                        kSep,
                        {"mnuAddToCollection", "Add to Collection"}}));

  // The submenus are appended behind the rows given here, which is why the table ends with a
  // separator.
  QMenu *action = AddMenu(this, nullptr, "mnuAction", "&Action",
                          {{"mnuBurn", "Burn"},
                           {"mnuCreateDVD", "Create DVD slideshow"},
                           {"mnuWebAlbum", "Create web album"},
                           {"mnuResize", "Resize"},
                           kSep});
  AddMenu(this, action, "mnuCamera", "Camera",
          {{"mnuCameraRelease", "Camera Release"},
           kSep,
           {"mnuConnect", "Connect"},
           {"mnuDisconnect", "Disconnect"},
           kSep,
           {"mnuDisplayAfterShooting", "Display picture after shooting", nullptr, false, true},
           kSep,
           {"mnuRelease", "Release"},
           {"mnuTransfer", "Transfer"},
           {"mnuKeepInCamera", "Keep pictures in camera", nullptr, false, true}});
  AddMenu(this, action, "mnuScanner", "Scanner",
          {{"mnuAcquire", "Acquire"},
           {"mnuSelectSource", "Select Source..."},
           kSep,
           {"mnuDisplayScanned", "Display Image after Scanning", nullptr, false, true}});
  AddMenu(this, action, "mnuScreenshot", "Screenshot",
          {{"mnuCapture", "Capture"}, {"mnuScreenshotOptions", "Options..."}});
  action->addSeparator();
  AddItem(action, {"mnuExifStats", "EXIF statistics"});
  AddItem(action, {"mnuShopPrinting", "Direct shop printing", nullptr, false, true});
  bar->addMenu(action);

  QMenu *view = AddMenu(this, nullptr, "mnuView", "&View",
                        {{"mnuFoldersPanel", "Folder Panel", nullptr, true, true},
                         {"mnuFavPanel", "Favorites Panel", nullptr, true, true},
                         {"mnuDetailsPanel", "Details Panel", nullptr, true, true},
                         kSep,
                         {"mnuShowFileName", "Show FileName", nullptr, true, true, true}});
  // The rows follow kSortItems, and the index of a name there is the SortMode value stored when it
  // is chosen. "Date" is row 3 and stores 3, so rows and array must keep the same order.
  QMenu *sortBy = AddMenu(this, view, "mnuSortBy", "Sort by",
                          {{kSortItems[0], "Custom sort", nullptr, true, true},
                           {kSortItems[1], "Name", nullptr, true, true},
                           {kSortItems[2], "Type", nullptr, true, true},
                           {kSortItems[3], "Date", nullptr, true, true},
                           {kSortItems[4], "Rating", nullptr, true, true},
                           {kSortItems[5], "Size", nullptr, true, true},
                           {kSortItems[6], "Resolution", nullptr, true, true}});
  // An action group is exclusive by default, so checking one sort key clears the mark of the one
  // before it.
  auto *sortGroup = new QActionGroup(sortBy);
  for (QAction *a : sortBy->actions()) sortGroup->addAction(a);
  view->addSeparator();
  AddItem(view, {"mnuAscending", "Ascending", nullptr, false, true, true});
  AddItem(view, {"mnuDescending", "Descending", nullptr, false, true});
  view->addSeparator();
  AddItem(view, {"mnuRefresh", "Refresh", "F5", true});
  view->addSeparator();
  // Hidden but still created, so looking it up by name gives an action and not null.
  AddItem(view, {"mnuBrowseSubfolders", "Browse subfolders"})->setVisible(false);
  bar->addMenu(view);

  QMenu *photo = AddMenu(this, nullptr, "mnuPhoto", "&Photo", {});
  AddMenu(this, photo, "mnuRetouch", "Retouch",
          {{"mnuRotateCW", "Rotate Clockwise"}, {"mnuRotateCCW", "Rotate Counterclockwise"}});
  AddItem(photo, {"mnuAdditionalEditing", "Additional editing"});
  AddMenu(this, photo, "mnuSetRate", "Set rate",
          {{"mnuRate0", "0"},
           {"mnuRate1", "1"},
           {"mnuRate2", "2"},
           {"mnuRate3", "3"},
           {"mnuRate4", "4"},
           {"mnuRate5", "5"}});
  photo->setEnabled(false);  // enabled while the details frame shows a picture
  bar->addMenu(photo);

  bar->addMenu(AddMenu(this, nullptr, "mnuOptions", "&Options",
                       {{"mnuOptThumbnails", "Thumbnails"},
                        {"mnuOptFullView", "Full View"},
                        {"mnuOptWindows", "Windows"},
                        {"mnuOptImageProcessing", "Image Processing"},
                        {"mnuOptCamera", "Camera"},
                        {"mnuOptLanguage", "Language"},
                        {"mnuOptFileManagement", "File Management"},
                        kSep,
                        {"mnuClearCache", "Clear cache files"},
                        {"mnuFileFormats", "File Formats..."}}));
  bar->addMenu(AddMenu(this, nullptr, "mnuHelp", "?", {{"mnuAbout", "About...", nullptr, true}}));

  // Goes through close() and so through closeEvent, where the favourites and the panel layout are
  // stored.
  connect(Item("xi_close"), &QAction::triggered, this, &QWidget::close);
  for (int i = 0; i < 7; ++i)
    connect(Item(QString::fromLatin1(kSortItems[i])), &QAction::triggered, this, [this, i] {
      FData->SortMode = i;
      if (i == 0) {
        // Chosen again, the custom order is the folder's order file once
        // more, whatever a drag made of it since; the list sorts anew even
        // when it was in custom order already.
        ExplorerListview->SetCustomOrder(FFileList);
        if (ExplorerListview->Sort().SortType() == stCustom) ExplorerListview->ResortAll();
      }
      ApplySortSettings();
    });
  // Ascending and descending are in no action group. Each handler stores the direction and leaves
  // the rest to ApplySortSettings.
  connect(Item("mnuAscending"), &QAction::triggered, this, [this] {
    FData->SortAscending = true;
    ApplySortSettings();
  });
  connect(Item("mnuDescending"), &QAction::triggered, this, [this] {
    FData->SortAscending = false;
    ApplySortSettings();
  });
  connect(Item("mnuRefresh"), &QAction::triggered, this, &TfrmMain::mnuRefreshClick);
  connect(Item("mnuSelectAll"), &QAction::triggered, this, [this] { ExplorerListview->selectAll(); });
  connect(Item("mnuInvertSelection"), &QAction::triggered, this, &TfrmMain::InvertSelection);
  // This one listens to toggled, so a check mark set by code reaches the list as well as a click
  // does.
  connect(Item("mnuShowFileName"), &QAction::toggled, this,
          [this](bool on) { ExplorerListview->SetShowCaptions(on); });
  connect(Item("mnuAbout"), &QAction::triggered, this, [this] {
    frmAbout()->exec();
  });
  // The panel entries listen to triggered, which setChecked does not emit. Code can therefore
  // correct their marks, as eventFilter does for the details panel, without starting
  // PanelMenuClick.
  connect(Item("mnuFoldersPanel"), &QAction::triggered, this, [this] { PanelMenuClick("TreeviewPanel"); });
  connect(Item("mnuFavPanel"), &QAction::triggered, this, [this] { PanelMenuClick("FavoritesPanel"); });
  connect(Item("mnuDetailsPanel"), &QAction::triggered, this, [this] { PanelMenuClick("DetailPanel"); });
}

// Makes the context menus. They are not added to the menu bar, but as children of the window their
// actions are found by Item like all the others.
void TfrmMain::CreatePopups() {
  pm_thumbview = AddMenu(this, nullptr, "pm_thumbview", "",
                         {{"tv_Open", "Open"},
                          {"tv_OpenWith", "Open With..."},
                          {"tv_Print", "Print"},
                          kSep,
                          {"tv_Cut", "Cut"},
                          {"tv_Copy", "Copy"},
                          {"tv_Paste", "Paste"},
                          kSep,
                          {"tv_Delete", "Delete"},
                          {"tv_Rename", "Rename"},
                          {"tv_PowerRename", "Power Rename..."},
                          {"tv_CopyToFolder", "Copy to folder..."},
                          {"tv_MoveToFolder", "Move to folder..."},
                          {"tv_Refresh", "Refresh"},
                          kSep,
                          {"tv_Burn", "Burn to CD or DVD"},
                          {"tv_DVD", "Create DVD Slideshow"},
                          {"tv_WebAlbum", "Create a web album"},
                          {"tv_Resize", "Resize or Convert"},
                          {"tv_SeamCarving", "Retarget with seam carving"},
                          {"tv_Tonwise", "Tonwise..."},
                          kSep,
                          {"tv_Comment", "Add a comment "},
                          {"tv_GeoTag", "Geo Tag"},
                          kSep,
                          {"tv_Properties", "Properties"}});
  pm_FileTree = AddMenu(this, nullptr, "pm_FileTree", "",
                        {{"ft_Expand", "Expand"},
                         {"ft_AddToFavorites", "Add to Favorites"},
                         kSep,
                         {"ft_Cut", "Cut", "Ctrl+X"},
                         {"ft_Copy", "Copy", "Ctrl+C"},
                         {"ft_Paste", "Paste", "Ctrl+V"},
                         kSep,
                         {"ft_Delete", "Delete", "Del"},
                         {"ft_Rename", "Rename", "F2"},
                         {"ft_PowerRename", "Power Rename..."},
                         kSep,
                         {"ft_NewFolder", "New Folder"},
                         kSep,
                         {"ft_Burn", "Burn to CD or DVD"},
                         {"ft_DVD", "Create DVD Slideshow"},
                         {"ft_WebAlbum", "Create a web album"},
                         {"ft_Resize", "Resize or Convert"}});
  pm_Favorites = AddMenu(this, nullptr, "pm_Favorites", "",
                         {{"fav_Open", "Open"},
                          {"fav_Rename", "Rename"},
                          {"fav_Remove", "Remove"},
                          {"fav_Properties", "Properties"},
                          kSep,
                          {"fav_NewFavorite", "New Favorite"},
                          {"fav_NewCollection", "New Collection"}});
  pm_Duplicates =
      AddMenu(this, nullptr, "pm_Duplicates", "", {{"dup_CopyToFolder", "Copy images to folder..."}, kSep});
  QMenu *amount = AddMenu(this, pm_Duplicates, "dup_SetAmount", "Set amount for selection to...", {});
  AddItem(amount, {"dup_Apply", "Apply"});
  // The amount box, above "Apply", is made when its menu first opens.
  connect(amount, &QMenu::aboutToShow, this, [this, amount] {
    // Later openings find the box by name and stop here, so there is one box and it keeps the
    // amount entered last.
    if (amount->findChild<QSpinBox *>(QStringLiteral("dup_Amount"))) return;
    auto *amountBox = new QWidgetAction(amount);
    auto *spin = new QSpinBox(amount);
    spin->setObjectName(QStringLiteral("dup_Amount"));
    // The lower limit is 1, so this box cannot be used to set a selection to zero copies.
    spin->setRange(1, 100);
    spin->setValue(1);
    amountBox->setDefaultWidget(spin);
    amount->insertAction(Item(QStringLiteral("dup_Apply")), amountBox);
  });
  AddItem(pm_Duplicates, {"dup_ResetAmounts", "Reset all amounts"});
  pm_Duplicates->addSeparator();
  AddItem(pm_Duplicates, {"dup_Exit", "Exit shop printing mode"});
  for (const char *name : {"tv_Open", "tv_Delete", "tv_Rename", "tv_Refresh"})
    Item(QString::fromLatin1(name))->setEnabled(true);
  // One item is renamed in place (the item is enabled for one only); the
  // folder shown becomes a recent folder.
  connect(Item("tv_Rename"), &QAction::triggered, this, [this] {
    // With nothing selected there is no name to edit, and the folder is not added to the recent
    // ones either.
    if (ExplorerListview->SelectedPaths().isEmpty()) return;
    AddRecentCurrentFolder();
    ExplorerListview->EditCurrentName();
  });
  connect(Item("tv_Refresh"), &QAction::triggered, this, [this] { ExplorerListview->Rebuild(false); });
  connect(Item("tv_Open"), &QAction::triggered, this, [this] {
    // The whole selection is checked for unreadable names, although only its first item is opened
    // below.
    if (RefuseUnreadableSelection()) return;
    if (const TMyExplorerItem *item = ExplorerListview->FirstSelected()) {
      if (item->IsFolder) {
        TreeBrowseTo(item->Path);
      } else {
        emit ItemOpened(item->Path);
        emit OpenFileRequested(item->Path);
      }
    }
  });
  connect(Item("tv_Delete"), &QAction::triggered, this, &TfrmMain::DeleteSelectedFiles);
}

// Makes the panels at the sides. The folder tree is complete here, while the details dock stays
// empty until FormCreate gives it its frame.
void TfrmMain::CreateDocks() {
  auto makeDock = [this](const char *name, const char *title) {
    auto *dock = new QDockWidget(QString::fromLatin1(title), this);
    dock->setObjectName(QString::fromLatin1(name));
    // The window watches each dock's events: eventFilter records its docked size, follows it being
    // shown or hidden, and notices its close button.
    dock->installEventFilter(this);
    connect(dock, &QDockWidget::topLevelChanged, this,
            [this, dock](bool floating) { DockFloatingChanged(dock, floating); });
    return dock;
  };
  tbxFolders = makeDock("tbxFolders", "Folders");
  // The folder tree: folders only, under the desktop's places (home, the
  // user's folders, the file system, mounted volumes), read lazily as nodes
  // open and watched by the model itself (files leave no trace in it).
  FolderModel = NewFolderTreeModel(this);
  Treeview1 = new QTreeView(tbxFolders);
  Treeview1->setObjectName(QStringLiteral("Treeview1"));
  Treeview1->setModel(FolderModel);
  Treeview1->header()->hide();
  // Column 0 holds the name. The other columns of the model are hidden, however many there are.
  for (int c = 1; c < FolderModel->columnCount(); ++c) Treeview1->hideColumn(c);
  // With equal row heights the view measures one row instead of all of them, which matters in a
  // tree with many folders.
  Treeview1->setUniformRowHeights(true);
  Treeview1->setContextMenuPolicy(Qt::CustomContextMenu);
  tbxFolders->setWidget(Treeview1);
  // Connected after setModel, because setModel gives the view a new selection model. A connection
  // made earlier would stay on the old one and hear nothing.
  connect(Treeview1->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex &current) {
            if (!FInitialized || !current.isValid()) return;
            // The path is taken now and travels with the queued call. The index may no longer be
            // valid by the time that call runs, since folders can come and go in between.
            const QString path = FolderModel->filePath(current);
            // Queued: the handler never runs inside the tree's own event.
            QMetaObject::invokeMethod(this, [this, path] { Treeview1Change(path); }, Qt::QueuedConnection);
          });
  // A click on the folder that is already the tree's current one shows it
  // again when the list shows something else (a collection).
  connect(Treeview1, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
    if (!FInitialized || !index.isValid()) return;
    const QString path = FolderModel->filePath(index);
    // cleanPath drops a trailing slash and the like, so "/photos/" and "/photos" count as the same
    // folder and a click on the folder already shown does not load it again.
    if (QDir::cleanPath(path) != ExplorerListview->RootFolder())
      QMetaObject::invokeMethod(
          this, [this, path] { Treeview1Change(path); }, Qt::QueuedConnection);
  });
  // A double click toggles a node (the default); Enter opens it too.
  // Folders are read and sorted as they open: the target stays in view meanwhile.
  FTreeKeeper = new TTreeScrollKeeper(Treeview1, FolderModel);
  // Deep names are drawn whole; the chosen one stays in view with the names
  // above it, the levels drawn closer where it would not.
  new TTreeWidthKeeper(Treeview1);
  tbxFavorites = makeDock("tbxFavorites", "Favorites");
  vstFavorites = new TFavoritesTree(tbxFavorites);
  vstFavorites->setObjectName(QStringLiteral("vstFavorites"));
  tbxFavorites->setWidget(vstFavorites);
  tbxDetails = makeDock("tbxDetails", "Details");
  tbxDetails->setMinimumSize(140, 140);
  // Docks added to one area with vertical orientation are stacked: the folders above the
  // favourites on the left, the details alone on the right.
  addDockWidget(Qt::LeftDockWidgetArea, tbxFolders, Qt::Vertical);
  addDockWidget(Qt::LeftDockWidgetArea, tbxFavorites, Qt::Vertical);
  addDockWidget(Qt::RightDockWidgetArea, tbxDetails, Qt::Vertical);
}

// Builds five panels from left to right. The fourth one, index 3, carries the progress bar inside
// its label, so the label must exist before the bar is made.
void TfrmMain::CreateStatusBar() {
  auto *bar = new QStatusBar(this);
  bar->setObjectName(QStringLiteral("TBXStatusBar1"));
  setStatusBar(bar);
  // The entry for panel 1 is not used, as that panel stretches. A width of 0 stands for 120, so
  // panels 2, 3 and 4 become 200, 150 and 120 pixels wide.
  const int widths[5] = {100, 200, 200, 150, 0};
  for (int i = 0; i < 5; ++i) {
    auto *label = new QLabel(bar);
    label->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    // The panels show names (a camera's model): text, never markup.
    label->setTextFormat(Qt::PlainText);
    // Panel 0 carries the commands' short reports ("No file manager
    // answered"): it widens to say them whole, taking the room from panel 1
    // (the count, which stretches) in a narrow window.
    if (i == 0) label->setMinimumWidth(widths[i]);
    if (i != 0 && i != 1) label->setFixedWidth(widths[i] ? widths[i] : 120);
    StatusPanels[i] = label;
  }
  bar->addWidget(StatusPanels[0]);
  bar->addWidget(StatusPanels[1], 1);  // the one that stretches
  bar->addWidget(StatusPanels[2]);
  ProgressBar1 = new QProgressBar(StatusPanels[3]);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setTextVisible(false);
  // Hidden until there is progress to show, which leaves the panel empty when nothing is loading.
  ProgressBar1->hide();
  auto *progressLayout = new QVBoxLayout(StatusPanels[3]);
  progressLayout->setContentsMargins(2, 2, 2, 2);
  progressLayout->addWidget(ProgressBar1);
  bar->addWidget(StatusPanels[3]);
  bar->addWidget(StatusPanels[4]);
}

// Reports files that stay set aside after an interrupted change. It first finds out why, then
// writes the details to the log and, for the folder on view, a short note to the status bar.
void TfrmMain::SayFilesLeftHidden(const QString &folder, const QStringList &hidden) {
  // Nothing the user can see tells of them otherwise: the log names them,
  // the status bar points there.
  struct statvfs fs {};
  // The folder counts as read-only only when statvfs succeeds and reports the flag. If the call
  // fails, for instance because the folder has gone, the more general reason is given.
  const bool readOnly =
      ::statvfs(QFile::encodeName(folder).constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
  QStringList names;
  for (const QString &name : hidden) names << IsolatedText(name);
  const QString why =
      readOnly ? localise_in_code(QStringLiteral("its file system is mounted read-only; mounted for writing, the "
                                                 "folder shown again brings them back"))
               : localise_in_code(QStringLiteral("they could not be brought back"));
  GlobalAddLog(LK_WARNING,
               SafeFormat(localise_in_code(QStringLiteral(
                              "%d files that an interrupted change set aside in \"%s\" stay hidden there: %s: %s")),
                          {int(hidden.size()), IsolatedText(folder), why, names.join(QStringLiteral(", "))}));
  // The log entry above is written in any case. The status bar speaks of "here", so it is left
  // alone when the list has moved on to another folder by now.
  if (QDir::cleanPath(folder) != QDir::cleanPath(ExplorerListview->RootFolder())) return;
  StatusPanels[0]->setText(
      readOnly ? SafeFormat(localise_in_code(QStringLiteral("%d files stay hidden here (read-only); see the log")),
                            {int(hidden.size())})
               : SafeFormat(localise_in_code(QStringLiteral("%d files stay hidden here; see the log")),
                            {int(hidden.size())}));
}

// Searches all descendants of the window, so it finds actions in submenus and popups as well. An
// unknown name gives null, and callers in this file use the result directly: a name must match its
// table row exactly, and its menu must exist.
QAction *TfrmMain::Item(const QString &name) const {
  return findChild<QAction *>(name);
}

// Second half of the construction: starts the worker, hooks the commands to it, then fills the
// toolbar and the details panel. The phases reported in between show where the starting time goes.
void TfrmMain::FormCreate() {
  FInitialized = false;
  FFileToOpen.clear();
  FWorking = false;
  // The settings: loaded here until the command worker owns them.
  ReportStartPhase("components");
  Log->Loaded();
  ReportStartPhase("log");
  // The command worker owns the settings and loads them as it starts.
  Lumivue = std::make_unique<TLumivue>();
  // FData points into the worker object and is valid only as long as that object lives. The Hook
  // calls below come after it, so they can rely on both.
  FData = &Lumivue->LumivueData();
  HookWorker();
  HookCommands();
  HookFavorites();
  HookCompanions();
  HookScanner();
  HookCamera();
  ReportStartPhase("settings");
  SetLoaderDebugLog(FData->DebugMode);
  QApplication::setApplicationDisplayName(kAppTitle);
  UpdateCodeTexts();
  // A failing image loader does not stop the start. It is logged and shown to the user, and the
  // window is built to the end. The second handler does the same for exceptions that carry no
  // description.
  try {
    CheckImageLoaders();
  } catch (const std::exception &e) {
    Log->AddLog(LK_ERROR, QStringLiteral("Exception during CheckImageLoaders"));
    Log->AddException(e);
    UniMessageBox(localise_in_code(QStringLiteral("Exception during CheckImageLoaders")), kAppTitle,
                  MB_OK | MB_ICONERROR);
  } catch (...) {
    Log->AddLog(LK_ERROR, QStringLiteral("Exception during CheckImageLoaders"));
    UniMessageBox(localise_in_code(QStringLiteral("Exception during CheckImageLoaders")), kAppTitle,
                  MB_OK | MB_ICONERROR);
  }
  ReportStartPhase("loaders");
  // The toolbar and details frames take these places; they exist whatever
  // the loaders did, since the rest of the window uses them.
  FFrameToolbar = new TFrameToolbar(PanelToolbar);
  // Its parts made on first use join the localiser as windows do.
  FFrameToolbar->OnPartMade = [this](QWidget *part) { WindowMade(part); };
  PanelToolbar->layout()->addWidget(FFrameToolbar);
  FFrameDetails = new TFrameDetails(tbxDetails);
  tbxDetails->setWidget(FFrameDetails);
  // Called once both frames exist, since it joins the toolbar and the details panel to the window.
  ConnectFrames();
  RegisterNamedEvent(QStringLiteral("WM_DEPOT_FILE_HAS_CHANGED"));
  // The options dialog edits the worker's settings; it is made on first use.
  for (const QString &path : TFrmOptions::DataWidgetPaths()) Localizer->prop_list.excluded.Add(path);
  const std::pair<const char *, const char *> pages[] = {
      {"mnuOptThumbnails", "ts_thumbview"}, {"mnuOptFullView", "ts_fullview"},
      {"mnuOptWindows", "ts_windows"},      {"mnuOptImageProcessing", "ts_filter"},
      {"mnuOptCamera", "ts_camera"},        {"mnuOptLanguage", "ts_language"},
      {"mnuOptFileManagement", "ts_FileManagement"}};
  // Each entry opens the same options dialog on its own page: "mnuOptCamera", for instance, calls
  // ShowOptions with "ts_camera". The page name is copied into the handler because the table is
  // local to this method.
  for (const auto &[item, page] : pages) {
    const QString name = QString::fromLatin1(page);
    Item(QString::fromLatin1(item))->setEnabled(true);
    connect(Item(QString::fromLatin1(item)), &QAction::triggered, this, [this, name] { ShowOptions(name); });
  }
  // The stored colour scheme is applied after the frames are in place, so that they get it too.
  SetTheme(FData->BlackTheme, 0);
}

void TfrmMain::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  // A window closed and shown again counts as open once more: its panels' close buttons change the
  // settings again, and the next close stores the layout anew.
  FWindowClosing = false;
  FLayoutStored = false;
  // The native window exists only once the widget is being shown, so the filter cannot be
  // installed earlier. After the first exposure has been reported it is not needed again.
  if (!FExposedReported && windowHandle()) windowHandle()->installEventFilter(this);
  // Queued so that it runs from the event loop, after this event has been handled. The flag keeps
  // later shows, such as a return from being minimised, from starting it a second time.
  if (!FActivationQueued) {
    FActivationQueued = true;
    QTimer::singleShot(0, this, &TfrmMain::FirstActivation);
  }
}

void TfrmMain::closeEvent(QCloseEvent *event) {
  // Before the start is complete the panels do not reflect the user's settings yet, so storing
  // them would overwrite the real layout.
  if (FInitialized) {
    SaveFavorites();
    // Now, while the panels are as the user left them: closing the window
    // closes its floating panels next.
    StoreDockLayout();
    FLayoutStored = true;
  }
  // Set before the base class handles the event. The docks may get close events of their own next,
  // and eventFilter must not take those for the user switching panels off.
  FWindowClosing = true;
  QMainWindow::closeEvent(event);
}

void TfrmMain::EndSession() {
  Log->AddLog(LK_INFO, QStringLiteral("The session ends: the program closes"));
  CloseAsTheSessionEnds(this);
  // Every loop ends, the dialogs' ones included; one opened later returns at
  // once.
  QCoreApplication::quit();
}

void TfrmMain::resizeEvent(QResizeEvent *event) {
  QMainWindow::resizeEvent(event);
  // Resize events can arrive before FormCreate has made the toolbar frame, hence the test.
  if (FFrameToolbar) FFrameToolbar->HideBar();
  if (FInitialized) tbxResize();
}

// Sees the events of the docks, the native window and the folder tree's viewport. Apart from drops
// that the tree handles itself, events are noted here and passed on.
bool TfrmMain::eventFilter(QObject *watched, QEvent *event) {
  // Treeview1 is tested first because the folders dock has this filter installed before the tree
  // is made.
  if (Treeview1 && watched == Treeview1->viewport() && FolderTreeDropEvent(event)) return true;
  // Reports the first moment the window is really visible on the screen. FExposedReported limits
  // it to one report, as expose events come again and again.
  if (watched == windowHandle() && event->type() == QEvent::Expose && !FExposedReported &&
      windowHandle()->isExposed()) {
    FExposedReported = true;
    ReportStartEvent(StartClock().isValid()
                         ? QStringLiteral("exposed %1").arg(StartClock().nsecsElapsed() / 1e6, 0, 'f', 2)
                         : QStringLiteral("exposed"));
  } else if (event->type() == QEvent::Resize) {
    // Only the size of a docked panel is remembered. One that floats has a size of its own, which
    // must not replace the docked one.
    if (auto *dock = qobject_cast<QDockWidget *>(watched); dock && !dock->isFloating())
      FDockedSizes[dock] = static_cast<QResizeEvent *>(event)->size();
  } else if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
    if (auto *dock = qobject_cast<QDockWidget *>(watched))
      DockShownOrHidden(dock, event->type() == QEvent::Show);
  } else if (event->type() == QEvent::Close && FInitialized && !FWindowClosing) {
    // A panel closed by its own button: the setting follows.
    if (watched == tbxFolders || watched == tbxFavorites) {
      FData->SetValue(watched == tbxFolders ? "TreeviewPanel" : "FavoritesPanel", false);
      // Applied from the event loop, after the dock has finished closing, because
      // ApplyPanelSettings works on the very panels whose event is being handled here.
      QTimer::singleShot(0, this, [this] {
        ApplySortSettings();
        ApplyPanelSettings();
      });
    } else if (watched == tbxDetails) {
      FData->DetailPanel = false;
      // Clears the mark without running PanelMenuClick, which listens to triggered and not to
      // toggled.
      Item("mnuDetailsPanel")->setChecked(false);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// Shuts down in a strict order: store what is read from widgets, release the worker from any open
// question, join it, and then let the list's own work end. The log is used up to the last line and
// so must outlive all of it.
void TfrmMain::FormDestroy() {
  // A window freed without being closed stores its layout here.
  if (FInitialized && !FLayoutStored) StoreDockLayout();
  // Written into the settings before the worker is released, since the worker saves them as it
  // ends. A value set after the reset below would be lost.
  if (FInitialized && TGlobalHotKey::Available()) FData->ScreenshotHotkey = JvApplicationHotKey1->HotKey();
  // The viewer stores its own bounds as the program frees it, before this
  // window goes.
  // A question the worker waits on is answered first, so the join below
  // cannot wait for a dialog that will never be answered.
  Lumivue->Terminate();
  {
    // The flag is set under the lock that guards the questions to the user. The block ends the
    // lock before AnswerOverwrite is called.
    std::lock_guard guard(FAskLock);
    FClosing = true;
  }
  AnswerOverwrite(EAF_CANCEL);
  // The member is tested instead of calling FrmOverwrite(), which would create the dialog during
  // shutdown. Rejecting it sends its finished signal, and that answers with a cancel once more.
  if (FFrmOverwrite && FFrmOverwrite->isVisible()) FFrmOverwrite->reject();
  // The worker finishes its running command, then saves the settings.
  Lumivue.reset();
  // FData pointed into the worker just destroyed. Handlers that still run after this must not read
  // the settings.
  FData = nullptr;
  // The list's decodes are given up, and every decode given up (the
  // viewer's too, freed before) is waited for while the log still writes.
  if (ExplorerListview) ExplorerListview->EndWork();
  EndAbandonableCallsLogged();
  Log->AddLog(LK_VERBOSE, QStringLiteral("Main window closed"));
}

// Sets up the parts that deal with the desktop and the network: the screenshot hot key, the save
// dialog for screenshots and the update checker. It needs the menus, as it connects their items.
void TfrmMain::CreateDesktopComponents() {
  // The name box holds the user's data.
  Localizer->prop_list.excluded.Add(QStringLiteral("frmScreenshot.edFilename"));

  JvApplicationHotKey1 = new TGlobalHotKey(this);
  JvApplicationHotKey1->OnHotKey = [this] { mnuTakeScreenshotClick(); };
  // A hot key that fails while the program starts is only logged, so that a start is not held up
  // by a message box. When the user has just chosen the key, a message says so at once.
  JvApplicationHotKey1->OnRegisterFailed = [this](int hotKey) {
    if (FHotKeyAtStart)
      Log->AddLog(LK_WARNING,
                  QStringLiteral("The screenshot hot key %1 could not be set: another program holds it")
                      .arg(HotKeyToSequence(hotKey).toString()));
    else
      UniMessageBox(localise_in_code(QStringLiteral("Unable to set hotkey")), kAppTitle,
                    MB_OK | MB_ICONWARNING);
  };
  // Returns the path chosen, or an empty string when the dialog is cancelled; callers must treat
  // empty as "do not save".
  ScreenshotSaveName = [this](const QString &folder, const QString &base) {
    QFileDialog dialog(this, localise_in_code(QStringLiteral("Save Screenshot")), folder,
                       localise_in_code(QStringLiteral("JPEG Files (*.jpg)")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets one: "shot" becomes "shot.jpg".
    dialog.setDefaultSuffix(QStringLiteral("jpg"));
    dialog.selectFile(base);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    // The capture follows: the dialog must be off the screen first.
    WaitForClosedWindowsGone();
    return dialog.selectedFiles().first();
  };

  // The update checker: its hosts come from the machine's settings, which a
  // packager fills; without them it never asks the network.
  NetUpdater = new TNetUpdater(this);
  NetUpdater->setObjectName(QStringLiteral("NetUpdater"));
  const QString updateKey = QStringLiteral("Software\\Tenvaro\\Lumivue\\Update");
  NetUpdater->SetControlFile(QStringLiteral("lumivue.htm"));
  NetUpdater->SetSaveKey(updateKey);
  // Read from the machine-wide settings, with an empty string when the value is missing.
  NetUpdater->SetWebBaseForUpdateFiles(
      RegistryReadString(TRegRoot::HKEY_LOCAL_MACHINE, updateKey, QStringLiteral("WebBaseForUpdateFiles"), QString()));
  NetUpdater->SetDownloadPage(
      RegistryReadString(TRegRoot::HKEY_LOCAL_MACHINE, updateKey, QStringLiteral("DownloadPage"), QString()));
  // The handler gives its answer through the bool reference, which the updater reads after the
  // call.
  NetUpdater->OnUpdateCheckRequest = [this](TNetUpdater *, bool &can) { NetUpdaterUpdateCheckRequest(can); };
  NetUpdater->OnUpdateCheckReport = [this](TNetUpdater *, bool avail) { NetUpdaterUpdateCheckReport(avail); };
  // A failed check is passed over in silence; the empty handler is deliberate in effect, as no
  // message or log entry follows.
  NetUpdater->OnUpdateCheckFailure = [](TNetUpdater *, const QString &, int) {};

  connect(Item("mnuCapture"), &QAction::triggered, this, [this] { mnuTakeScreenshotClick(); });
  connect(Item("mnuScreenshotOptions"), &QAction::triggered, this, &TfrmMain::mnuScreenshotOptionsClick);
  connect(Item("mnuFileFormats"), &QAction::triggered, this, [this] { frmFileFormats()->exec(); });
  connect(Item("tv_Comment"), &QAction::triggered, this, &TfrmMain::CommentSelected);
  // The item learns its new comment from the file, once the worker wrote it.
  connect(this, &TfrmMain::FileCommented, this, [this](const QString &file, const QString &) {
    ExplorerListview->ReloadItem(file, false);
  }, Qt::QueuedConnection);
  for (const char *name : {"mnuCapture", "mnuScreenshotOptions", "mnuFileFormats"})
    Item(QString::fromLatin1(name))->setEnabled(true);
}

// Makes the statistics window on first use. As it comes from a module that may fail to load, it
// can return null, unlike the other dialogs here. A failure is not remembered, so the next call
// tries again.
QDialog *TfrmMain::ExifStats() {
  if (frmExifStats) return frmExifStats;
  QString error;
  // Debug mode is passed as a function and not as a value, so the window sees the setting as it is
  // at the moment it asks.
  frmExifStats = CreateExifStatsWindow(this, [this] { return FData->DebugMode; }, &error);
  if (!frmExifStats) {
    ReportModuleFailure(localise_in_code(QStringLiteral("The statistics window could not be loaded: %s")),
                        error, kAppTitle);
    return nullptr;
  }
  WindowMade(frmExifStats);
  return frmExifStats;
}

// Brings a window made late into line with the rest, giving it the current language and theme. Any
// part made on first use has to pass through here, or it stays untranslated and unthemed.
void TfrmMain::WindowMade(QWidget *window) {
  // Before the start, the start itself finds the window.
  if (Localizer->started()) Localizer->bind_window(window);
  ApplyDialogTheme(window);
}

// The finished signal is connected where the dialog is made, so it is connected once however often
// the dialog is shown. Any result other than mrYes, closing with Escape included, counts as a
// cancel, so the waiting worker gets an answer in each case.
TFrmOverwrite *TfrmMain::FrmOverwrite() {
  return MadeOnFirstUse(FFrmOverwrite, [this] {
    auto *dialog = new TFrmOverwrite(this);
    connect(dialog, &QDialog::finished, this, [this](int result) {
      AnswerOverwrite(result == TFrmOverwrite::mrYes ? EAF_OVERRITE : EAF_CANCEL);
    });
    return dialog;
  });
}

// Takes over an About box made elsewhere. Set before the first call of frmAbout, it is used as it
// is, and no second one is made. WindowMade is not called for it here.
void TfrmMain::SetAboutBox(TfrmAbout *about) {
  FAbout = about;
}

TfrmAbout *TfrmMain::frmAbout() {
  if (!FAbout) {
    FAbout = new TfrmAbout(this);
    WindowMade(FAbout);
  }
  return FAbout;
}

TFrmWorking *TfrmMain::FrmWorking() {
  return MadeOnFirstUse(FFrmWorking, [this] { return new TFrmWorking(this); });
}

TfrmDeleteDlg *TfrmMain::frmDeleteDlg() {
  return MadeOnFirstUse(FfrmDeleteDlg, [this] { return new TfrmDeleteDlg(this); });
}

TfrmRename *TfrmMain::frmRename() {
  return MadeOnFirstUse(FfrmRename, [this] {
    auto *rename = new TfrmRename(this);
    // The rename dialog can still exist after FormDestroy has freed the worker, so the pointer is
    // tested on each call; without a worker, no commands are pending.
    rename->PendingCommands = [this](const QStringList &paths) { return Lumivue ? Lumivue->CommandsOn(paths) : 0; };
    return rename;
  });
}

TfrmEditFavorite *TfrmMain::frmEditFavorite() {
  return MadeOnFirstUse(FfrmEditFavorite, [this] { return new TfrmEditFavorite(this); });
}

TfrmAddCollection *TfrmMain::frmAddCollection() {
  return MadeOnFirstUse(FfrmAddCollection, [this] { return new TfrmAddCollection(this); });
}

TFrmOptions *TfrmMain::FrmOptions() {
  return MadeOnFirstUse(FFrmOptions, [this] {
    // The dialog gets a reference to the live settings, so it must not be created before
    // FormCreate has set FData.
    auto *dialog = new TFrmOptions(*FData, Localizer, this);
    dialog->OnThemeChange = [this](bool black) { SetTheme(black, 2); };
    return dialog;
  });
}

TfrmScreenshot *TfrmMain::frmScreenshot() {
  return MadeOnFirstUse(FfrmScreenshot, [this] { return new TfrmScreenshot(this); });
}

TfrmFileFormats *TfrmMain::frmFileFormats() {
  return MadeOnFirstUse(FfrmFileFormats, [this] { return new TfrmFileFormats(this); });
}

TfrmComment *TfrmMain::frmComment() {
  return MadeOnFirstUse(FfrmComment, [this] { return new TfrmComment(this); });
}

TFrm_AllowCheckUpdate *TfrmMain::Frm_AllowCheckUpdate() {
  return MadeOnFirstUse(FFrm_AllowCheckUpdate, [this] { return new TFrm_AllowCheckUpdate(this); });
}

TFrmSorting *TfrmMain::FrmSorting() {
  return MadeOnFirstUse(FFrmSorting, [this] { return new TFrmSorting(this); });
}

// Creates the dialogs that are otherwise made on first use, simply by calling their getters. A
// dialog that exists already is returned and not made again. The statistics window is left out, as
// it depends on a module that may not load.
void TfrmMain::MakeLateWindows() {
  frmAbout();
  // And the shop printing's copies box, which the list shows.
  if (FFrameToolbar) FFrameToolbar->DuplicatesBox();
  FrmOverwrite();
  FrmWorking();
  frmDeleteDlg();
  frmRename();
  frmEditFavorite();
  frmAddCollection();
  FrmOptions();
  frmScreenshot();
  frmFileFormats();
  frmComment();
  Frm_AllowCheckUpdate();
  FrmSorting();
  frmScanSource();
}

// Decides whether the updater may use the network. While ShowAllowCheckUpdate is 1, also its
// default, the user is asked and that answer counts. Otherwise the stored AllowCheck decides: 0
// forbids the check, and 1 or a missing value allows it.
void TfrmMain::NetUpdaterUpdateCheckRequest(bool &CanUpdate) {
  const QString key = QStringLiteral("Software\\Tenvaro\\Lumivue");
  if (RegistryReadInteger(TRegRoot::HKEY_CURRENT_USER, key, QStringLiteral("ShowAllowCheckUpdate"), 1) == 1) {
    CanUpdate = Frm_AllowCheckUpdate()->exec() == TFrm_AllowCheckUpdate::mrYes;
    return;
  }
  CanUpdate = RegistryReadInteger(TRegRoot::HKEY_CURRENT_USER, key + QStringLiteral("\\Update"),
                                  QStringLiteral("AllowCheck"), 1) == 1;
}

void TfrmMain::NetUpdaterUpdateCheckReport(bool UpdateAvail) {
  // A value of 0 or below silences both messages, so neither a new version nor its absence is
  // announced.
  if (RegistryReadInteger(TRegRoot::HKEY_CURRENT_USER, QStringLiteral("Software\\Tenvaro\\Lumivue"),
                          QStringLiteral("ShowAllowCheckUpdate"), 1) <= 0)
    return;
  if (!UpdateAvail) {
    UniMessageBox(localise_in_code(QStringLiteral("No new version is available")), kAppTitle,
                  MB_OK | MB_ICONINFORMATION);
    return;
  }
  if (UniMessageBox(localise_in_code(QStringLiteral("An updated version is available on Internet.")) +
                        QLatin1Char('\n') + localise_in_code(QStringLiteral("Do you want to open the download page ?")),
                    kAppTitle, MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  NetUpdater->JumpToUpdateSite();
  // The program closes once the download page has been requested. close() takes the usual way
  // through closeEvent, so the layout and the favourites are still stored.
  close();
}
