#include "F_Lumivue_Main.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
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
#include "CustomLog.h"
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
#include "U_UnicodeUtils.h"
#include "U_ZELMetaData.h"
#include "Various_utils_Qt.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELLoaderOrders.h"

QStringList LumivueInCodeTexts();

namespace {

const QString kAppTitle = QStringLiteral("Tenvaro Lumivue");

const char *const kSortItems[] = {"mnuSortCustom", "mnuSortName", "mnuSortType",      "mnuSortDate",
                                  "mnuSortRating", "mnuSortSize", "mnuSortResolution"};

struct TItem {
  const char *Name;  // nullptr: a separator
  const char *Text;
  const char *Shortcut = nullptr;
  bool Enabled = false;  // the handlers of most items come with later parts
  bool Checkable = false;
  bool Checked = false;
};

QAction *AddItem(QMenu *menu, const TItem &item) {
  if (!item.Name) return menu->addSeparator();
  QAction *a = menu->addAction(QString::fromUtf8(item.Text));
  a->setObjectName(QString::fromLatin1(item.Name));
  if (item.Shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(item.Shortcut)));
  a->setEnabled(item.Enabled);
  a->setCheckable(item.Checkable);
  a->setChecked(item.Checked);
  return a;
}

QMenu *AddMenu(QWidget *owner, QMenu *parentMenu, const char *name, const char *title,
               std::initializer_list<TItem> items) {
  auto *menu = new QMenu(QString::fromUtf8(title), owner);
  menu->setObjectName(QString::fromLatin1(name));
  if (parentMenu) parentMenu->addMenu(menu);
  for (const TItem &i : items) AddItem(menu, i);
  return menu;
}

constexpr TItem kSep{nullptr, nullptr};

Qt::DockWidgetArea AreaOfDock(const QString &name) {
  if (name == QLatin1String("tbd_left")) return Qt::LeftDockWidgetArea;
  if (name == QLatin1String("tbd_right")) return Qt::RightDockWidgetArea;
  return Qt::NoDockWidgetArea;
}

QString DockOfArea(Qt::DockWidgetArea area) {
  switch (area) {
    case Qt::LeftDockWidgetArea:
      return QStringLiteral("tbd_left");
    case Qt::RightDockWidgetArea:
      return QStringLiteral("tbd_right");
    default:
      return QString();
  }
}

// The folder change's trace for a developer (QT_LOGGING_RULES="lumivue.tree.debug=true"),
// each line stamped with the milliseconds since boot.
Q_LOGGING_CATEGORY(lcTreeChange, "lumivue.tree", QtWarningMsg)

void TreeChangeStep(const char *step) {
  if (!lcTreeChange().isDebugEnabled()) return;
  const qint64 ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
  qCDebug(lcTreeChange).noquote()
      << QStringLiteral("\"%1\" Changing tree : Step %2").arg(ticks).arg(QLatin1String(step));
}

}  // namespace

namespace {
QElapsedTimer &StartClock() {
  static QElapsedTimer clock;
  return clock;
}
}  // namespace

namespace {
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

void StartStartClock() {
  StartClock().start();
}

void ReportStartPhase(const char *name) {
  if (!StartClock().isValid()) return;
  ReportStartEvent(QStringLiteral("phase %1 %2")
                       .arg(QLatin1String(name))
                       .arg(StartClock().nsecsElapsed() / 1e6, 0, 'f', 2));
}

void ReportStartEvent(const QString &what) {
  static const bool report = qEnvironmentVariableIsSet("LUMIVUE_REPORT_START");
  if (!report) return;
  std::fputs(("lumivue: " + what + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
}

TfrmMain::TfrmMain(const QStringList &arguments, QWidget *parent)
    : QMainWindow(parent), FArguments(arguments) {
  CreateComponents();
  FormCreate();
}

TfrmMain::~TfrmMain() {
  FormDestroy();
}

void TfrmMain::CreateComponents() {
  setObjectName(QStringLiteral("frmMain"));
  FHeapTrim = std::make_unique<THeapTrimmer>(300);
  setWindowTitle(kAppTitle);
  setMinimumSize(300, 300);
  resize(964, 608);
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
  Localizer->add_in_code_texts(LumivueInCodeTexts());
  Localizer->OnLocaleFileChanged = [this](TLocaliser *, TLocale_file *) { LocalizerLocaleFileChanged(); };
  Localizer->OnAutoLoadFailed = [this](TLocaliser *, const QString &) { LocalizerLocaleFileChanged(); };

  CreateMenus();
  CreatePopups();

  auto *top = new QToolBar(this);
  top->setObjectName(QStringLiteral("tbd_top"));
  top->setMovable(false);
  top->setFloatable(false);
  top->toggleViewAction()->setVisible(false);
  PanelToolbar = new QWidget(top);
  PanelToolbar->setObjectName(QStringLiteral("PanelToolbar"));
  PanelToolbar->setFixedHeight(41);
  PanelToolbar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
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
  mainLayout->addWidget(ExplorerListview, 1);
  setCentralWidget(pMain);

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
      rename->SetHiddenFiles(ExplorerListview->ShowHidden());
      const QStringList selected = ExplorerListview->SelectedPaths();
      const bool done = selected.size() < 2 ? rename->Execute(ExplorerListview->RootFolder())
                                            : rename->ExecuteSelection(selected);
      if (done) ExplorerListview->Rebuild(false);
    });
  }
  // EXIF statistics of the folder selected in the tree.
  for (const QString &path : ExifStatsDataWidgetPaths()) Localizer->prop_list.excluded.Add(path);
  Item(QStringLiteral("mnuExifStats"))->setEnabled(true);
  connect(Item(QStringLiteral("mnuExifStats")), &QAction::triggered, this, [this] {
    QDialog *stats = ExifStats();
    if (!stats) return;
    SetExifStatsFolder(stats, TreeFolder());
    stats->exec();
  });

  connect(ShellPathEditBar1, &TShellPathEditBar::PathSelected, this, [this](const QString &path) {
    if (!FInitialized) return;
    TreeBrowseTo(path);
  });
  connect(ExplorerListview, &TZELExplorerListview::MetaProgress, this, [this](int loaded, int total) {
    FListProgressLoaded = loaded;
    FListProgressTotal = total;
    ShowListProgress();
  });
  connect(ExplorerListview, &TZELExplorerListview::EnumFinished, this, [this] {
    if (!FCameraTransferBar && !FCameraDownloadBar)
      ProgressBar1->setMaximum(std::max(ExplorerListview->FileCount(), 1));
    UpdateStatusText();
    SelectFileToOpen();
    ReportStartEvent(QStringLiteral("listed %1").arg(ExplorerListview->Model()->rowCount()));
  });
  THeapTrimmer *trim = FHeapTrim.get();
  connect(ExplorerListview, &TZELExplorerListview::EnumFinished, trim, &THeapTrimmer::Poke);
  connect(ExplorerListview, &TZELExplorerListview::ThumbnailArrived, trim, &THeapTrimmer::Poke);
  connect(ExplorerListview, &TZELExplorerListview::MetaProgress, trim, [trim](int loaded, int total) {
    if (loaded >= total) trim->Poke();
  });
  connect(ExplorerListview, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
    (ShopPrinting() ? pm_Duplicates : pm_thumbview)->popup(ExplorerListview->viewport()->mapToGlobal(pos));
  });
  connect(ExplorerListview, &TZELExplorerListview::ManualOrderChanged, this, [this] {
    FData->SortMode = 0;
    ApplySortSettings();
  });
  connect(ExplorerListview, &TZELExplorerListview::DeleteRequested, this, &TfrmMain::DeleteSelectedFiles);
  connect(ExplorerListview, &TZELExplorerListview::RenameFailed, this,
          [](const QString &message) { UniMessageBox(message, kAppTitle, MB_OK | MB_ICONWARNING); });
  connect(ExplorerListview->Model(), &QAbstractItemModel::rowsInserted, this, [this] { UpdateStatusText(); });
  connect(ExplorerListview->Model(), &QAbstractItemModel::rowsRemoved, this, [this] { UpdateStatusText(); });
  connect(ExplorerListview->Model(), &QAbstractItemModel::modelReset, this, [this] { UpdateStatusText(); });
  connect(ExplorerListview, &TZELExplorerListview::SelectionChangedItem, this,
          [this](const QString &path, bool isFolder) {
            UpdateStatusText();
            emit ItemSelected(path, isFolder);
          });
  connect(ExplorerListview, &TZELExplorerListview::ItemOpened, this, [this](const QString &path, bool isFolder) {
    if (isFolder) {
      TreeBrowseTo(path);
    } else {
      emit ItemOpened(path);
      emit OpenFileRequested(path);
    }
  });
}

void TfrmMain::CreateMenus() {
  auto *bar = new QMenuBar(this);
  bar->setObjectName(QStringLiteral("tb_menu"));
  setMenuBar(bar);

  bar->addMenu(AddMenu(this, nullptr, "mnuFile", "&File",
                       {{"mnuPrint", "Print"}, kSep, {"xi_close", "Exit", nullptr, true}}));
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
  QMenu *sortBy = AddMenu(this, view, "mnuSortBy", "Sort by",
                          {{kSortItems[0], "Custom sort", nullptr, true, true},
                           {kSortItems[1], "Name", nullptr, true, true},
                           {kSortItems[2], "Type", nullptr, true, true},
                           {kSortItems[3], "Date", nullptr, true, true},
                           {kSortItems[4], "Rating", nullptr, true, true},
                           {kSortItems[5], "Size", nullptr, true, true},
                           {kSortItems[6], "Resolution", nullptr, true, true}});
  auto *sortGroup = new QActionGroup(sortBy);
  for (QAction *a : sortBy->actions()) sortGroup->addAction(a);
  view->addSeparator();
  AddItem(view, {"mnuAscending", "Ascending", nullptr, false, true, true});
  AddItem(view, {"mnuDescending", "Descending", nullptr, false, true});
  view->addSeparator();
  AddItem(view, {"mnuRefresh", "Refresh", "F5", true});
  view->addSeparator();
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

  connect(Item("xi_close"), &QAction::triggered, this, &QWidget::close);
  for (int i = 0; i < 7; ++i)
    connect(Item(QString::fromLatin1(kSortItems[i])), &QAction::triggered, this, [this, i] {
      FData->SortMode = i;
      ApplySortSettings();
    });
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
  connect(Item("mnuShowFileName"), &QAction::toggled, this,
          [this](bool on) { ExplorerListview->SetShowCaptions(on); });
  connect(Item("mnuAbout"), &QAction::triggered, this, [this] {
    frmAbout()->exec();
  });
  connect(Item("mnuFoldersPanel"), &QAction::triggered, this, [this] { PanelMenuClick("TreeviewPanel"); });
  connect(Item("mnuFavPanel"), &QAction::triggered, this, [this] { PanelMenuClick("FavoritesPanel"); });
  connect(Item("mnuDetailsPanel"), &QAction::triggered, this, [this] { PanelMenuClick("DetailPanel"); });
}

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
    if (amount->findChild<QSpinBox *>(QStringLiteral("dup_Amount"))) return;
    auto *amountBox = new QWidgetAction(amount);
    auto *spin = new QSpinBox(amount);
    spin->setObjectName(QStringLiteral("dup_Amount"));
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
  connect(Item("tv_Rename"), &QAction::triggered, this, [this] { ExplorerListview->EditCurrentName(); });
  connect(Item("tv_Refresh"), &QAction::triggered, this, [this] { ExplorerListview->Rebuild(false); });
  connect(Item("tv_Open"), &QAction::triggered, this, [this] {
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

void TfrmMain::CreateDocks() {
  auto makeDock = [this](const char *name, const char *title) {
    auto *dock = new QDockWidget(QString::fromLatin1(title), this);
    dock->setObjectName(QString::fromLatin1(name));
    dock->installEventFilter(this);
    return dock;
  };
  tbxFolders = makeDock("tbxFolders", "Folders");
  // The folder tree: folders only, from "/", read lazily as nodes open and
  // watched by the model itself (files leave no trace in it).
  FolderModel = NewFolderTreeModel(this);
  Treeview1 = new QTreeView(tbxFolders);
  Treeview1->setObjectName(QStringLiteral("Treeview1"));
  Treeview1->setModel(FolderModel);
  Treeview1->header()->hide();
  for (int c = 1; c < FolderModel->columnCount(); ++c) Treeview1->hideColumn(c);
  Treeview1->setUniformRowHeights(true);
  Treeview1->setContextMenuPolicy(Qt::CustomContextMenu);
  tbxFolders->setWidget(Treeview1);
  connect(Treeview1->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex &current) {
            if (!FInitialized || !current.isValid()) return;
            const QString path = FolderModel->filePath(current);
            // Queued: the handler never runs inside the tree's own event.
            QMetaObject::invokeMethod(this, [this, path] { Treeview1Change(path); }, Qt::QueuedConnection);
          });
  // A double click toggles a node (the default); Enter opens it too.
  // Folders are read and sorted as they open: the target stays in view meanwhile.
  FTreeKeeper = new TTreeScrollKeeper(Treeview1, FolderModel);
  tbxFavorites = makeDock("tbxFavorites", "Favorites");
  vstFavorites = new TFavoritesTree(tbxFavorites);
  vstFavorites->setObjectName(QStringLiteral("vstFavorites"));
  tbxFavorites->setWidget(vstFavorites);
  tbxDetails = makeDock("tbxDetails", "Details");
  tbxDetails->setMinimumSize(140, 140);
  addDockWidget(Qt::LeftDockWidgetArea, tbxFolders, Qt::Vertical);
  addDockWidget(Qt::LeftDockWidgetArea, tbxFavorites, Qt::Vertical);
  addDockWidget(Qt::RightDockWidgetArea, tbxDetails, Qt::Vertical);
}

void TfrmMain::CreateStatusBar() {
  auto *bar = new QStatusBar(this);
  bar->setObjectName(QStringLiteral("TBXStatusBar1"));
  setStatusBar(bar);
  const int widths[5] = {100, 200, 200, 150, 0};
  for (int i = 0; i < 5; ++i) {
    auto *label = new QLabel(bar);
    label->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    if (widths[i]) label->setMinimumWidth(widths[i]);
    if (i != 1) label->setFixedWidth(widths[i] ? widths[i] : 120);
    StatusPanels[i] = label;
  }
  bar->addWidget(StatusPanels[0]);
  bar->addWidget(StatusPanels[1], 1);  // the one that stretches
  bar->addWidget(StatusPanels[2]);
  ProgressBar1 = new QProgressBar(StatusPanels[3]);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setTextVisible(false);
  ProgressBar1->hide();
  auto *progressLayout = new QVBoxLayout(StatusPanels[3]);
  progressLayout->setContentsMargins(2, 2, 2, 2);
  progressLayout->addWidget(ProgressBar1);
  bar->addWidget(StatusPanels[3]);
  bar->addWidget(StatusPanels[4]);
}

QAction *TfrmMain::Item(const QString &name) const {
  return findChild<QAction *>(name);
}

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
  ConnectFrames();
  RegisterNamedEvent(QStringLiteral("WM_DEPOT_FILE_HAS_CHANGED"));
  // The options dialog edits the worker's settings; it is made on first use.
  for (const QString &path : TFrmOptions::DataWidgetPaths()) Localizer->prop_list.excluded.Add(path);
  const std::pair<const char *, const char *> pages[] = {
      {"mnuOptThumbnails", "ts_thumbview"}, {"mnuOptFullView", "ts_fullview"},
      {"mnuOptWindows", "ts_windows"},      {"mnuOptImageProcessing", "ts_filter"},
      {"mnuOptCamera", "ts_camera"},        {"mnuOptLanguage", "ts_language"},
      {"mnuOptFileManagement", "ts_FileManagement"}};
  for (const auto &[item, page] : pages) {
    const QString name = QString::fromLatin1(page);
    Item(QString::fromLatin1(item))->setEnabled(true);
    connect(Item(QString::fromLatin1(item)), &QAction::triggered, this, [this, name] { ShowOptions(name); });
  }
  SetTheme(FData->BlackTheme, 0);
}

void TfrmMain::SetTheme(bool Black, int Stage) {
  if (Stage == 0 || Stage == 2) {
    SetToolbarTheme(Black ? kEosThemeName : kDefaultThemeName);
    // After the switch, so that the default look takes the platform's colours.
    FTheme = MainThemeColors(Black, QApplication::palette());
    QPalette tree = Treeview1->palette();
    tree.setColor(QPalette::Inactive, QPalette::Highlight, FTheme.TreeUnfocusedSelection);
    tree.setColor(QPalette::Inactive, QPalette::HighlightedText, FTheme.FontColor);
    Treeview1->setPalette(tree);
    for (QWidget *shape : {Shape1, Shape2}) {
      QPalette pen = shape->palette();
      pen.setColor(QPalette::Window, FTheme.SeparatorPen);
      shape->setPalette(pen);
    }
    if (Black)
      ShellPathEditBar1->SetMenuLook(&DrawPathBarMenuItem, FTheme.SeparatorPen);
    else
      ShellPathEditBar1->SetMenuLook(nullptr, QColor());
    ShellPathEditBar1->SetButtonDraw(
        [this](QPainter &canvas, const QRect &rect, TPathBarButtonState state, TPathBarPart part) {
          ShellPathEditBar1ButtonDraw(canvas, rect, state, part);
        });
    ApplyFormTheme(this);
  }
  if (Stage == 1 || Stage == 2) ApplyThemeColors();
}

void TfrmMain::ShellPathEditBar1ButtonDraw(QPainter &canvas, const QRect &rect, TPathBarButtonState state,
                                           TPathBarPart part) {
  PathBarButtonDraw(canvas, rect, state, part, FTheme.Black, ShellPathEditBar1->palette().color(QPalette::WindowText),
                    ShellPathEditBar1->style(), ShellPathEditBar1);
}

void TfrmMain::ApplyFormTheme(QWidget *Form) {
  ApplyFormThemeColors(Form, FTheme);
}

void TfrmMain::ApplyThemeColors() {
  auto paint = [this](QWidget *w) {
    QPalette pal = w->palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base}) pal.setColor(role, FTheme.BgColor);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      pal.setColor(role, FTheme.FontColor);
    w->setPalette(pal);
  };
  if (FFrameToolbar) FFrameToolbar->SetColor(FTheme.BgColor, FTheme.FormColor, FTheme.FontColor);
  if (FFrameDetails) {
    paint(FFrameDetails);
    if (FFrameDetails->VirtualStringTree_Metadata) paint(FFrameDetails->VirtualStringTree_Metadata);
  }
  paint(ShellPathEditBar1);
  for (QWidget *w : QApplication::topLevelWidgets()) ApplyDialogTheme(w);
  if (ViewerWindow) ApplyFormTheme(ViewerWindow());
}

void TfrmMain::ApplyDialogTheme(QWidget *window) {
  // The dialogs that take the theme colours, found by their class; the
  // others keep the platform's look.
  static const char *const dialogs[] = {"TFrmSorting",   "TFrm_AllowCheckUpdate", "TfrmSimpleRename",
                                        "TfrmRename",    "TFrmOverwrite",         "TFrmWorking",
                                        "TfrmDeleteDlg", "TfrmFileFormats",       "TfrmAbout"};
  const char *name = window->metaObject()->className();
  if (std::none_of(std::begin(dialogs), std::end(dialogs), [name](const char *d) { return qstrcmp(d, name) == 0; }))
    return;
  ApplyFormTheme(window);
  if (qstrcmp(name, "TfrmRename") == 0)
    for (const char *flow : {"FlowPanel1", "FlowPanel2"})
      if (auto *panel = window->findChild<QWidget *>(QString::fromLatin1(flow))) {
        QPalette pal = panel->palette();
        pal.setColor(QPalette::Window, FTheme.BgColor);
        panel->setPalette(pal);
      }
}

bool TfrmMain::ShowOptions(const QString &page) {
  TFrmOptions *options = FrmOptions();
  options->SetPage(page);
  if (options->ShowModal() != QDialog::Accepted) return false;
  ApplySortSettings();
  if (OnOptionsApplied) OnOptionsApplied(*options);
  ApplyPanelSettings();
  FFrameToolbar->UpdateToolbar();
  // Folders leave the list or come back; a lower count of recent folders
  // takes effect now.
  ExplorerListview->SetShowFolders(!FData->HideFolders);
  CheckMaxRecentFolders();
  // The thumbnail store and the metadata cache as at start.
  SetThumbInterpolation(FData->ThumbInterpolation);
  ExplorerListview->SetStoreThumbnails(FData->StoreThumbnails);
  TMetaDataManager &meta = ExplorerListview->MetaDataManager();
  meta.Enabled = FData->LoadMetadata;
  meta.AutoLoad = FData->StoreMetadata;
  meta.AutoSave = FData->StoreMetadata;
  meta.StorageRepositoryFolder = FData->ZELThumbsCachePath;
  ExplorerListview->LoadAllMetadata();
  SetLoaderDebugLog(FData->DebugMode);
  return true;
}

void TfrmMain::UpdateCodeTexts() {
  const QString units[SIZE_UNIT_COUNT] = {
      localise_in_code(QStringLiteral("byte")), localise_in_code(QStringLiteral("KB")),
      localise_in_code(QStringLiteral("MB")), localise_in_code(QStringLiteral("GB")),
      localise_in_code(QStringLiteral("TB"))};
  for (int i = 0; i < SIZE_UNIT_COUNT; ++i) SetSizeUnitName(i, units[i]);
  FNewFolderName = localise_in_code(QStringLiteral("New Folder"));
  if (FFrameDetails) FFrameDetails->UpdateCodeTexts();
  if (FInitialized && !FCameraPresent && !FCameraConnecting)
    StatusPanels[2]->setText(localise_in_code(QStringLiteral(" No Camera connected")));
  if (FAbout) FAbout->UpdateVersionText();
}

void TfrmMain::LocalizerLocaleFileChanged() {
  UpdateCodeTexts();
  SetTheme(FData->BlackTheme, 2);
}

void TfrmMain::CheckImageLoaders() {
  RegisterLoaderOrder(LumivueLoaderOrder(FData->Loaders));
}

void TfrmMain::ApplySortSettings() {
  for (int i = 0; i < 7; ++i) Item(QString::fromLatin1(kSortItems[i]))->setChecked(FData->SortMode == i);
  const bool ordered = FData->SortMode != 0;
  Item("mnuAscending")->setEnabled(ordered);
  Item("mnuDescending")->setEnabled(ordered);
  Item("mnuAscending")->setChecked(FData->SortAscending);
  Item("mnuDescending")->setChecked(!FData->SortAscending);
  Item("mnuFoldersPanel")->setChecked(FData->TreeviewPanel);
  Item("mnuFavPanel")->setChecked(FData->FavoritesPanel);
  Item("mnuDetailsPanel")->setChecked(FData->DetailPanel);
  Item("mnuDisplayAfterShooting")->setChecked(FData->DisplayPhotoAfterShooting);
  const TMySortType type = TMySortType(std::clamp(int(FData->SortMode), 0, 6));
  const TEasySortDirection direction = FData->SortAscending ? esdAscending : esdDescending;
  TMySortManager &sort = ExplorerListview->Sort();
  if (sort.SortType() != type || sort.SortDirection() != direction) {
    sort.SetSortType(type);
    sort.SetSortDirection(direction);
  }
}

void TfrmMain::ApplyPanelSettings() {
  tbxFolders->setVisible(FData->TreeviewPanel);
  tbxFavorites->setVisible(FData->FavoritesPanel);
  tbxDetails->setVisible(FData->DetailPanel);
  ShellPathEditBar1->SetAutoNext(FData->ShellbarAutoNext);
  ShellPathEditBar1->SetAutoPopup(FData->ShellbarAutoPopup);
  ShellPathEditBar1->SetShowIcons(FData->ShellbarShowIcons);
  ShellPathEditBar1->LeaveEditMode();
}

void TfrmMain::PanelMenuClick(const char *setting) {
  const QString name = QString::fromLatin1(setting);
  FData->SetValue(name, !Setting(name).toBool());
  ApplySortSettings();
  ApplyPanelSettings();
}

std::vector<TfrmMain::TPanel> TfrmMain::Panels() const {
  return {{tbxFolders, "TreeviewPanel", Qt::LeftDockWidgetArea},
          {tbxFavorites, "FavoritesPanel", Qt::LeftDockWidgetArea},
          {tbxDetails, "DetailPanel", Qt::RightDockWidgetArea}};
}

QRect TfrmMain::FitToWorkArea(const QRect &window, const QRect &workArea) {
  QRect r = window;
  r.setWidth(std::min(window.width(), workArea.width()));
  if (workArea.height() < window.height()) {
    r.moveTop(workArea.top());
    r.setHeight(workArea.height());
    r.moveLeft(workArea.left() + (workArea.width() - r.width()) / 2);
  }
  return r;
}

void TfrmMain::FitWindow() {
  if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
  const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect frame = frameGeometry();
  const QRect fitted = FitToWorkArea(frame, s->availableGeometry());
  if (fitted == frame) return;
  // Frame to client: the window manager's borders stay what they are.
  const QMargins borders(geometry().left() - frame.left(), geometry().top() - frame.top(),
                         frame.right() - geometry().right(), frame.bottom() - geometry().bottom());
  setGeometry(fitted.marginsRemoved(borders));
}

void TfrmMain::ApplyDockLayout() {
  struct TPlaced {
    TPanel Panel;
    Qt::DockWidgetArea Area;
    int Pos;
  };
  std::vector<TPlaced> placed;
  for (const TPanel &p : Panels()) {
    const QString pre = QString::fromLatin1(p.Prefix);
    const Qt::DockWidgetArea area = AreaOfDock(Setting(pre + "CurrentDock").toString());
    placed.push_back({p, area, Setting(pre + "DockPos").toInt()});
  }
  // Docked panels in each area in the order of their positions.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const TPlaced &a, const TPlaced &b) { return a.Pos < b.Pos; });
  for (const TPlaced &p : placed) {
    removeDockWidget(p.Panel.Dock);
    // A panel that names no dock floats; its home is its usual side.
    addDockWidget(p.Area == Qt::NoDockWidgetArea ? p.Panel.DefaultArea : p.Area, p.Panel.Dock, Qt::Vertical);
  }
  for (const TPlaced &p : placed) {
    const QString pre = QString::fromLatin1(p.Panel.Prefix);
    QDockWidget *d = p.Panel.Dock;
    const bool floating = Setting(pre + "Floating").toBool() || p.Area == Qt::NoDockWidgetArea;
    const int w = Setting(pre + "Width").toInt(), h = Setting(pre + "Height").toInt();
    d->setFloating(floating);
    if (floating) {
      if (w > 0 && h > 0) d->resize(w, h);
      d->move(Setting(pre + "X").toInt(), Setting(pre + "Y").toInt());
    }
    d->setVisible(Setting(pre).toBool());
  }
  // Docked sizes: the width of each side, the height of each panel in its stack.
  for (const Qt::DockWidgetArea area : {Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea}) {
    QList<QDockWidget *> wide, tall;
    QList<int> widths, heights;
    for (const TPlaced &p : placed) {
      QDockWidget *d = p.Panel.Dock;
      if (d->isFloating() || d->isHidden() || dockWidgetArea(d) != area) continue;
      const QString pre = QString::fromLatin1(p.Panel.Prefix);
      const int w = Setting(pre + "Width").toInt();
      const int split = Setting(pre + "SplitHeight").toInt();
      const int h = split > 0 ? split : Setting(pre + "Height").toInt();
      if (w > 0) {
        wide << d;
        widths << w;
      }
      if (h > 0) {
        tall << d;
        heights << h;
      }
    }
    if (!wide.isEmpty()) resizeDocks(wide, widths, Qt::Horizontal);
    if (!tall.isEmpty()) resizeDocks(tall, heights, Qt::Vertical);
  }
}

void TfrmMain::StoreDockLayout() {
  for (const TPanel &p : Panels()) {
    const QString pre = QString::fromLatin1(p.Prefix);
    QDockWidget *d = p.Dock;
    FData->SetValue(pre, !d->isHidden());
    const bool floating = d->isFloating();
    FData->SetValue(pre + "CurrentDock", floating ? QString() : DockOfArea(dockWidgetArea(d)));
    FData->SetValue(pre + "Floating", floating);
    FData->SetValue(pre + "Height", d->height());
    FData->SetValue(pre + "Width", d->width());
    if (floating) {
      FData->SetValue(pre + "X", d->x());
      FData->SetValue(pre + "Y", d->y());
    } else {
      FData->SetValue(pre + "SplitHeight", d->height());
      FData->SetValue(pre + "SplitWidth", d->width());
    }
    // Position among the visible panels of the same side, top to bottom.
    int pos = 0;
    if (!floating)
      for (const TPanel &o : Panels())
        if (o.Dock != d && !o.Dock->isFloating() && !o.Dock->isHidden() &&
            dockWidgetArea(o.Dock) == dockWidgetArea(d) && o.Dock->y() < d->y())
          ++pos;
    FData->SetValue(pre + "DockPos", pos);
  }
}

void TfrmMain::tbxResize() {
  const int limit = width() / 2 - 64;
  for (QDockWidget *d : {tbxFavorites, tbxFolders, tbxDetails})
    if (!d->isFloating() && !d->isHidden() && d->width() > limit)
      resizeDocks({d}, {std::max(limit, 0)}, Qt::Horizontal);
}

void TfrmMain::FirstActivation() {
  if (FInitialized) return;
  const TCmdLine cmd(FArguments);
  if (cmd.FindSwitch(QStringLiteral("co"))) {
    QCoreApplication::quit();
    return;
  }
  ShellPathEditBar1->SetAutoNext(FData->ShellbarAutoNext);
  ShellPathEditBar1->SetAutoPopup(FData->ShellbarAutoPopup);
  ShellPathEditBar1->SetShowIcons(FData->ShellbarShowIcons);
  Item("mnuKeepInCamera")->setChecked(FData->KeepPicturesInCamera);
  // The camera connection comes with its own part: until then, none.
  StatusPanels[2]->setText(localise_in_code(QStringLiteral(" No Camera connected")));
  ApplySortSettings();
  ApplyPanelSettings();
  // The frames and dialogs exist now: they take the theme whether or not a
  // language was loaded.
  SetTheme(FData->BlackTheme, 1);

  FStartChoice = ChooseStartFolder(FArguments, FData->LastFolder);
  FFileToOpen = FStartChoice.FileToOpen;
  FitWindow();
  ApplyDockLayout();
  SetUpdateXmpRatings(FData->UpdateExifXmpRating);
  // The screenshot hot key; where the session has no global keys the stored
  // one is kept for a session that has.
  if (TGlobalHotKey::Available()) JvApplicationHotKey1->SetHotKey(FData->ScreenshotHotkey);

  // The list takes its settings before the first folder.
  TMetaDataManager &meta = ExplorerListview->MetaDataManager();
  meta.Enabled = FData->LoadMetadata;
  meta.AutoLoad = FData->StoreMetadata;
  meta.AutoSave = FData->StoreMetadata;
  meta.StorageRepositoryFolder = FData->ZELThumbsCachePath;
  ExplorerListview->SetShowHidden(FData->HiddedFiles);
  ExplorerListview->SetShowFolders(!FData->HideFolders);
  ExplorerListview->SetStoreThumbnails(FData->StoreThumbnails);
  ExplorerListview->SetCellSize(FData->ThumbSize);
  ExplorerListview->SetShowCaptions(Item("mnuShowFileName")->isChecked());
  SetThumbInterpolation(FData->ThumbInterpolation);
  if (FData->HiddedFiles) FolderModel->setFilter(FolderModel->filter() | QDir::Hidden);

  LoadFavorites();
  FInitialized = true;
  if (!FStartChoice.Folder.isEmpty()) TreeBrowseTo(FStartChoice.Folder);
  if (FData->ConnectCameraAtStartup) ConnectCamera(false);
  Log->AddLog(LK_VERBOSE, QStringLiteral("Main window ready"));
  ReportStartPhase("first_activation");
  if (!FFileToOpen.isEmpty()) emit OpenFileRequested(FFileToOpen);
  // Once, unforced: a no-op until the machine's settings name the hosts.
  NetUpdater->CheckUpdate(false);
  FHeapTrim->Poke();
  if (FQuitAfterStart) QTimer::singleShot(0, this, &QWidget::close);
}

void TfrmMain::TreeBrowseTo(const QString &path) {
  const QString target = QDir::cleanPath(path);
  if (target.isEmpty()) return;
  // The previous target collapses first, so the tree never grows without end.
  if (!FTreeTarget.isEmpty() && FTreeTarget != target && !target.startsWith(FTreeTarget + u'/')) {
    for (QModelIndex i = FolderModel->index(FTreeTarget); i.isValid(); i = i.parent()) {
      if (target.startsWith(FolderModel->filePath(i) + u'/') || FolderModel->filePath(i) == QLatin1String("/"))
        break;
      Treeview1->collapse(i);
    }
  }
  FTreeTarget = target;
  const QModelIndex index = FolderModel->index(target);
  if (!index.isValid()) {
    FTreeKeeper->Release();
    Treeview1Change(target);  // a folder the tree does not show (hidden): the list goes there all the same
    return;
  }
  for (QModelIndex i = index.parent(); i.isValid(); i = i.parent()) Treeview1->expand(i);
  Treeview1->expand(index);
  // The tree's own change event comes later, queued, and finds the list there already.
  Treeview1->setCurrentIndex(index);
  FTreeKeeper->Follow(target);
  Treeview1Change(target);
}

void TfrmMain::Treeview1Change(const QString &path) {
  TreeChangeStep("1, before FInitialized");
  if (!FInitialized || path.isEmpty()) return;
  const QString folder = QDir::cleanPath(path);
  if (folder == ExplorerListview->RootFolder()) return;
  SetShopPrinting(false);  // a folder change leaves shop printing
  if (FCameraObject && FCameraLink) FCameraLink->SetFolder(folder);  // the capture folder follows
  // No nested event loop: the
  // tree's own change reaches this handler queued, after its event is done.
  TreeChangeStep("2, before process messaged");
  TreeChangeStep("3, before Save last images list");
  TreeChangeStep("4, before load custom sort for new path");
  FTreeTarget = folder;
  // The custom order of the new folder; a folder without one keeps the
  // previous list, whose paths match none of its files.
  const QString orderFile = CustomOrderFileName(folder);
  if (!orderFile.isEmpty() && QFileInfo::exists(orderFile)) {
    const TCustomOrder order = ReadCustomOrderFile(orderFile, folder);
    if (order.Found) {
      FFileList.clear();
      const QString prefix = folder == QLatin1String("/") ? folder : folder + u'/';
      for (const QString &name : order.Names) FFileList << prefix + name;
    }
  }
  ExplorerListview->SetCustomOrder(FFileList);
  TreeChangeStep("5, before synchronize breadcrumb bar");
  ShellPathEditBar1->SetPath(folder);
  FData->LastFolder = folder;
  TreeChangeStep("6, before make sure listview is updated");
  ExplorerListview->BrowseTo(folder);
  TreeChangeStep("7, before set capture folder for camera");
  vstFavorites->clearSelection();
  // The camera's capture folder follows here once the camera part is in.
  ApplySortSettings();
  UpdateStatusText();
  UpdateFileCommands(false);
  TreeChangeStep("n, before exiting");
  ReportStartEvent(QStringLiteral("folder ") + folder);
}

QString TfrmMain::CustomOrderFileName(const QString &folder) {
  const QString mapped = ThumbCacheFileName(QDir::cleanPath(folder) + QStringLiteral("/file"));
  if (mapped.isEmpty()) return QString();
  QString dir = QFileInfo(mapped).path();
  while (dir.size() > 1 && dir.endsWith(u'/')) dir.chop(1);
  return dir + QStringLiteral(".ZELLumivue");
}

void TfrmMain::UpdateStatusText() {
  const int selected = ExplorerListview->selectionModel()->selectedIndexes().size();
  const int count = ExplorerListview->Model()->rowCount();
  QString text;
  if (selected == 0)
    text = SafeFormat(count == 1 ? localise_in_code(QStringLiteral("%d item"))
                                 : localise_in_code(QStringLiteral("%d items")),
                      {count});
  else
    text = SafeFormat(selected == 1 ? localise_in_code(QStringLiteral("%d item selected"))
                                    : localise_in_code(QStringLiteral("%d items selected")),
                      {selected});
  StatusPanels[1]->setText(text);
}

void TfrmMain::DeleteSelectedFiles() {
  const QStringList failed = ExplorerListview->SelectedFilesDelete();
  if (failed.isEmpty()) return;
  // Nothing that cannot go to the trash is deleted outright.
  UniMessageBox(localise_in_code(QStringLiteral("These files could not be moved to the trash and were kept:")) +
                    QLatin1Char('\n') + failed.join(QLatin1Char('\n')),
                kAppTitle, MB_OK | MB_ICONWARNING);
}

void TfrmMain::mnuRefreshClick() {
  // Every folder the tree has read is read again, also while a collection
  // is shown.
  FolderModel->setRootPath(QStringLiteral("/"));
  ExplorerListview->Rebuild(false);
}

bool TfrmMain::SelectFileToOpen() {
  if (!FInitialized || FFileToOpen.isEmpty()) return false;
  const int row = ExplorerListview->Model()->RowOfPath(FFileToOpen);
  if (row < 0) return false;
  const QModelIndex index = ExplorerListview->Model()->index(row, 0);
  ExplorerListview->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  ExplorerListview->scrollTo(index);
  FFileToOpen.clear();
  return true;
}

void TfrmMain::InvertSelection() {
  const TExplorerModel *model = ExplorerListview->Model();
  if (model->rowCount() == 0) return;
  ExplorerListview->selectionModel()->select(
      QItemSelection(model->index(0, 0), model->index(model->rowCount() - 1, 0)), QItemSelectionModel::Toggle);
}

void TfrmMain::HandOver(const QStringList &arguments) {
  Log->AddLog(LK_INFO, QStringLiteral("A second start handed over: ") + arguments.join(QLatin1Char(' ')));
  ReportStartEvent(QStringLiteral("handover ") + arguments.join(QLatin1Char('\t')));
  emit SecondStart(arguments);
  const TStartChoice choice = ChooseStartFolder(arguments, QString());
  if (choice.Folder.isEmpty() && !arguments.isEmpty())
    Log->AddLog(LK_WARNING, QStringLiteral("A second start named nothing that exists: ") +
                                arguments.join(QLatin1Char(' ')));
  if (!choice.FileToOpen.isEmpty()) FFileToOpen = choice.FileToOpen;
  if (FInitialized && !choice.Folder.isEmpty()) TreeBrowseTo(choice.Folder);
  // A folder listed already holds it now; another one when it is listed.
  SelectFileToOpen();
  if (!choice.FileToOpen.isEmpty()) emit OpenFileRequested(choice.FileToOpen);
}

void TfrmMain::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  FWindowClosing = false;
  FLayoutStored = false;
  if (!FExposedReported && windowHandle()) windowHandle()->installEventFilter(this);
  if (!FActivationQueued) {
    FActivationQueued = true;
    QTimer::singleShot(0, this, &TfrmMain::FirstActivation);
  }
}

void TfrmMain::closeEvent(QCloseEvent *event) {
  if (FInitialized) {
    SaveFavorites();
    // Now, while the panels are as the user left them: closing the window
    // closes its floating panels next.
    StoreDockLayout();
    FLayoutStored = true;
  }
  FWindowClosing = true;
  QMainWindow::closeEvent(event);
}

void TfrmMain::resizeEvent(QResizeEvent *event) {
  QMainWindow::resizeEvent(event);
  if (FFrameToolbar) FFrameToolbar->HideBar();
  if (FInitialized) tbxResize();
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event) {
  if (Treeview1 && watched == Treeview1->viewport() && FolderTreeDropEvent(event)) return true;
  if (watched == windowHandle() && event->type() == QEvent::Expose && !FExposedReported &&
      windowHandle()->isExposed()) {
    FExposedReported = true;
    ReportStartEvent(StartClock().isValid()
                         ? QStringLiteral("exposed %1").arg(StartClock().nsecsElapsed() / 1e6, 0, 'f', 2)
                         : QStringLiteral("exposed"));
  } else if (event->type() == QEvent::Close && FInitialized && !FWindowClosing) {
    // A panel closed by its own button: the setting follows.
    if (watched == tbxFolders || watched == tbxFavorites) {
      FData->SetValue(watched == tbxFolders ? "TreeviewPanel" : "FavoritesPanel", false);
      QTimer::singleShot(0, this, [this] {
        ApplySortSettings();
        ApplyPanelSettings();
      });
    } else if (watched == tbxDetails) {
      FData->DetailPanel = false;
      Item("mnuDetailsPanel")->setChecked(false);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::FormDestroy() {
  // A window freed without being closed stores its layout here.
  if (FInitialized && !FLayoutStored) StoreDockLayout();
  if (FInitialized && TGlobalHotKey::Available()) FData->ScreenshotHotkey = JvApplicationHotKey1->HotKey();
  // The viewer's bounds join here with their part.
  // A question the worker waits on is answered first, so the join below
  // cannot wait for a dialog that will never be answered.
  Lumivue->Terminate();
  {
    std::lock_guard guard(FAskLock);
    FClosing = true;
  }
  AnswerOverwrite(EAF_CANCEL);
  if (FFrmOverwrite && FFrmOverwrite->isVisible()) FFrmOverwrite->reject();
  // The worker finishes its running command, then saves the settings.
  Lumivue.reset();
  FData = nullptr;
  Log->AddLog(LK_VERBOSE, QStringLiteral("Main window closed"));
}

// ---------------------------------------------------------------- the hub

void TfrmMain::HookWorker() {
  TLumivue &w = *Lumivue;
  // Each handler runs on the worker thread and only emits.
  w.SetOnPushLog([](TLumivue *, const QString &text) { GlobalAddLog(LK_VERBOSE, text); });
  w.SetOnPopLog([this](TLumivue *, const QString &) { emit CommandDone(); });
  w.SetOnDeleteFile([this](const QString &file) { emit FileDeleted(file); });
  w.SetOnInsertFile([this](const QString &file, int rate) { emit FileInserted(file, rate); });
  w.SetOnMoveFolder([this](const QString &from, const QString &to) { emit FolderMoved(from, to); });
  w.SetOnMoveFile([this](const QString &file) { emit FileMoved(file); });
  w.SetOnInsertFolder([this](const QString &folder, int rate) { emit FolderInserted(folder, rate); });
  w.SetOnNewFolder([this](const QString &folder, bool rename) { emit FolderCreated(folder, rename); });
  w.SetOnRotate([this](const QString &file) { emit FileRotated(file); });
  w.SetOnRated([this](const QString &file, int rate) { emit FileRated(file, rate); });
  w.SetOnRateFailed([this](const QString &file) {
    // The value to fall back to is read on the GUI thread, where the item lives.
    QMetaObject::invokeMethod(
        this,
        [this, file] {
          const TMyExplorerItem *item =
              ExplorerListview->Model()->Item(ExplorerListview->Model()->RowOfPath(file));
          const int stored =
              item && item->MetaData && item->MetaDataState == msLoaded ? item->MetaData->Rating() : 0;
          emit FileRateFailed(file, std::max(stored, 0));
        },
        Qt::QueuedConnection);
  });
  w.SetOncommented([this](const QString &file, const QString &comment) { emit FileCommented(file, comment); });
  w.SetOnRefresh([this](const QString &folder) { emit FolderRefresh(folder); });
  w.SetOnFailed([this](const QString &file, const QString &message) { emit CommandFailed(file, message); });
  w.SetOnOverwrite([this] { return WorkerOverwrite(); });
  w.SetOnTransferReport([this](std::shared_ptr<const TTransferReport> report) { emit TransferReported(report); });

  // The GUI side, always queued.
  connect(this, &TfrmMain::CommandDone, this, [this] {
    if (FFrmWorking && FFrmWorking->isVisible()) FFrmWorking->Advance();
  }, Qt::QueuedConnection);
  connect(this, &TfrmMain::FileRotated, this, [this](const QString &file) {
    ExplorerListview->ReloadItem(file, true);
  }, Qt::QueuedConnection);
  connect(this, &TfrmMain::FileRated, this, [this](const QString &file, int) {
    ExplorerListview->ReloadItem(file, false);
  }, Qt::QueuedConnection);
  connect(this, &TfrmMain::FolderRefresh, this, [this](const QString &folder) {
    if (!folder.isEmpty() && QDir::cleanPath(folder) == ExplorerListview->RootFolder()) ExplorerListview->Rebuild(false);
  }, Qt::QueuedConnection);
  connect(this, &TfrmMain::CommandFailed, this, [this](const QString &, const QString &message) {
    FFailures << message;
    if (FShowingFailures) return;  // the open box's loop delivered it; it goes into the next box
    FShowingFailures = true;
    while (!FFailures.isEmpty()) {
      const QStringList shown = std::exchange(FFailures, {});
      constexpr int kListed = 5;
      QString text = shown.mid(0, kListed).join(QStringLiteral("\n\n"));
      if (shown.size() > kListed)
        text += QStringLiteral("\n\n") +
                SafeFormat(localise_in_code(QStringLiteral("%d more commands failed; the log names them.")),
                           {int(shown.size() - kListed)});
      UniMessageBox(text, kAppTitle, MB_OK | MB_ICONWARNING);
    }
    FShowingFailures = false;
  }, Qt::QueuedConnection);

  connect(
      this, &TfrmMain::TransferReported, this,
      [this](std::shared_ptr<const TTransferReport> report) {
        if (!report) return;
        if (report->Kind == TTransferKind::Copy && !FShopTarget.isEmpty()) {
          // The shop copies' batch: one box, success or not.
          const QString folder = std::exchange(FShopTarget, QString());
          const bool ok = report->Failed.isEmpty() && !report->Cancelled && report->Kept.isEmpty();
          UniMessageBox(SafeFormat(ok ? localise_in_code(QStringLiteral("Images have been copied to %s."))
                                      : localise_in_code(QStringLiteral("Error copying images to %s.")),
                                   {folder}),
                        kAppTitle, MB_OK | MB_ICONWARNING);
          return;
        }
        ShowTransferReport(*report);
      },
      Qt::QueuedConnection);

  // The clipboard and the file commands of the Edit menu and the list's popup.
  connect(Item("mnuCut"), &QAction::triggered, this, [this] { EditCut(true); });
  connect(Item("mnuCopy"), &QAction::triggered, this, [this] { EditCut(false); });
  connect(Item("tv_Cut"), &QAction::triggered, this, [this] { CutSelectedFiles(true); });
  connect(Item("tv_Copy"), &QAction::triggered, this, [this] { CutSelectedFiles(false); });
  for (const char *name : {"mnuPaste", "tv_Paste", "ft_Paste"})
    connect(Item(QString::fromLatin1(name)), &QAction::triggered, this, &TfrmMain::PasteIntoFolder);
  connect(Item("mnuDelete"), &QAction::triggered, this, &TfrmMain::EditDelete);
  connect(Item("tv_CopyToFolder"), &QAction::triggered, this, [this] { TransferSelectedFiles(false); });
  connect(Item("tv_MoveToFolder"), &QAction::triggered, this, [this] { TransferSelectedFiles(true); });
  connect(Item("tv_Properties"), &QAction::triggered, this, [this] {
    if (const TMyExplorerItem *item = ExplorerListview->FirstSelected())
      if (!Lumivue->PropertiesDialog(item->Path))
        StatusPanels[0]->setText(localise_in_code(QStringLiteral("No file manager answered")));
  });
  // Enabled by the selection, and checked again with the clipboard as a menu
  // opens. (The clipboard is asked only then: asking it may wait for another
  // program.) Once the menu is gone, Paste is offered to its keys again
  // wherever there is a folder: what was copied since is pasted.
  connect(ExplorerListview, &TZELExplorerListview::SelectionChangedItem, this,
          [this] { UpdateFileCommands(false); });
  for (QMenu *menu : {findChild<QMenu *>(QStringLiteral("mnuEdit")),
                      findChild<QMenu *>(QStringLiteral("mnuFile")), pm_thumbview, pm_FileTree})
    if (menu) {
      connect(menu, &QMenu::aboutToShow, this, [this] { UpdateFileCommands(); });
      connect(menu, &QMenu::aboutToHide, this, [this] { UpdateFileCommands(false); });
    }

  // Files dropped on a folder go to the worker's copy or move.
  connect(ExplorerListview, &TZELExplorerListview::FilesDropped, this, &TfrmMain::DropFiles);
  HookFolderTree();

  // The Photo menu's commands act on the selected pictures.
  for (const auto &[name, angle] : {std::pair{"mnuRotateCW", 90}, std::pair{"mnuRotateCCW", -90}}) {
    QAction *rotate = Item(QString::fromLatin1(name));
    rotate->setEnabled(true);
    connect(rotate, &QAction::triggered, this, [this, angle] { RotateSelectedImages(angle); });
  }
  for (int i = 0; i <= 5; ++i) {
    QAction *rate = Item(QStringLiteral("mnuRate%1").arg(i));
    rate->setEnabled(true);
    connect(rate, &QAction::triggered, this, [this, i] { RateSelectedImages(i); });
  }
  connect(ExplorerListview, &TZELExplorerListview::SelectionChangedItem, this,
          [this](const QString &path, bool isFolder) {
            if (QMenu *photo = findChild<QMenu *>(QStringLiteral("mnuPhoto")))
              photo->setEnabled(!path.isEmpty() && !isFolder);
          });
}

E_AUTO_FUNCTION TfrmMain::WorkerOverwrite() {
  std::future<E_AUTO_FUNCTION> answer;
  {
    std::lock_guard guard(FAskLock);
    if (FClosing) return EAF_CANCEL;
    FAnswer = std::make_shared<std::promise<E_AUTO_FUNCTION>>();
    answer = FAnswer->get_future();
  }
  // WM_ASK_OVERWRITE
  QMetaObject::invokeMethod(this, &TfrmMain::ShowOverwriteDialog, Qt::QueuedConnection);
  return answer.get();
}

void TfrmMain::ShowOverwriteDialog() {
  {
    std::lock_guard guard(FAskLock);
    if (!FAnswer) return;  // answered meanwhile (the window is closing)
  }
  // Not exec(): the answer arrives with the dialog's end, and nothing here
  // waits for it.
  FrmOverwrite()->open();
  emit OverwriteAsked();
}

void TfrmMain::AnswerOverwrite(E_AUTO_FUNCTION answer) {
  std::shared_ptr<std::promise<E_AUTO_FUNCTION>> open;
  {
    std::lock_guard guard(FAskLock);
    open = std::move(FAnswer);
    FAnswer.reset();
  }
  if (open) open->set_value(answer);
}

void TfrmMain::ShowWorking(int count) {
  if (count <= 0) return;
  TFrmWorking *working = FrmWorking();
  working->SetMax(count);
  working->pb_progress->setValue(0);
  working->SetPosition(0);
  working->open();
}

namespace {
// JPEG files, for rotation, by their extension in lower case; the worker
// still judges the content.
bool IsJpegName(const QString &path) {
  const QString ext = QFileInfo(path).suffix().toLower();
  return ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("jpe");
}
}  // namespace

void TfrmMain::RotateImage(TMyExplorerItem *Item, int Angle) {
  if (!Item || Item->IsFolder) return;
  // The recent folders join here with the favourites.
  RotateFile(Item->Path, Angle);
}

void TfrmMain::RotateSelectedImages(int Angle) {
  AddRecentCurrentFolder();
  QStringList files = ExplorerListview->SelectedPaths();
  files.removeIf([](const QString &path) { return !IsJpegName(path); });
  if (files.isEmpty()) return;
  // Each turned file reloads its thumbnail when the worker reports it.
  ShowWorking(int(files.size()));
  Lumivue->Rotate(files, Angle);
}

void TfrmMain::RateItem(TMyExplorerItem *Item, int Rate) {
  if (!Item || Item->IsFolder) return;
  Lumivue->Rate(Item->Path, Rate);
}

namespace {
// The folder tree's in-place editor hands the new name over instead of
// writing it into the model: the worker renames, never replacing a folder
// unasked.
class TFolderRenameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  std::function<void(const QModelIndex &, const QString &)> OnRename;
  void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override {
    if (const auto *line = qobject_cast<QLineEdit *>(editor); line && OnRename) OnRename(index, line->text());
  }
};
}  // namespace

void TfrmMain::HookFolderTree() {
  // Renaming (F2 or the popup) goes to the worker; a double click still
  // opens and closes a node.
  FolderModel->setReadOnly(false);
  Treeview1->setEditTriggers(QAbstractItemView::EditKeyPressed);
  auto *delegate = new TFolderRenameDelegate(Treeview1);
  delegate->OnRename = [this](const QModelIndex &index, const QString &name) {
    const QString old = FolderModel->filePath(index);
    if (name.isEmpty() || name == FolderModel->fileName(index)) return;
    const QString problem = RenameNameProblem(name);
    if (!problem.isEmpty()) {
      UniMessageBox(problem, kAppTitle, MB_OK | MB_ICONWARNING);
      return;
    }
    Lumivue->Rename(old, name);
  };
  Treeview1->setItemDelegate(delegate);
  // So does the list's own editor: the worker renames, and the folder's
  // refresh brings the new name in.
  ExplorerListview->Model()->SetRenameHook([this](int row, const QString &name) {
    const TMyExplorerItem *item = ExplorerListview->Model()->Item(row);
    if (!item || name.isEmpty() || name == item->Name) return false;
    const QString problem = RenameNameProblem(name);
    if (!problem.isEmpty()) {
      UniMessageBox(problem, kAppTitle, MB_OK | MB_ICONWARNING);
      return false;
    }
    Lumivue->Rename(item->Path, name);
    return false;
  });
  // A folder renamed or moved while the list shows it (or a folder in it):
  // the list follows it.
  connect(
      this, &TfrmMain::FolderMoved, this,
      [this](const QString &from, const QString &to) {
        const QString root = ExplorerListview->RootFolder();
        if (root == from || root.startsWith(from + u'/')) TreeBrowseTo(to + root.mid(from.size()));
      },
      Qt::QueuedConnection);

  // Drops on a folder node: the worker copies or moves.
  Treeview1->setAcceptDrops(true);
  Treeview1->viewport()->setAcceptDrops(true);
  Treeview1->viewport()->installEventFilter(this);

  // The tree's popup.
  connect(Treeview1, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
    UpdateFileCommands();
    pm_FileTree->popup(Treeview1->viewport()->mapToGlobal(pos));
  });
  connect(Item("ft_Expand"), &QAction::triggered, this, [this] {
    if (Treeview1->currentIndex().isValid()) Treeview1->expand(Treeview1->currentIndex());
  });
  connect(Item("ft_Cut"), &QAction::triggered, this, [this] {
    if (!TreeFolder().isEmpty()) Lumivue->Cut(QStringList{TreeFolder()});
  });
  connect(Item("ft_Copy"), &QAction::triggered, this, [this] {
    if (!TreeFolder().isEmpty()) Lumivue->Copy(QStringList{TreeFolder()});
  });
  connect(Item("ft_Delete"), &QAction::triggered, this, &TfrmMain::DeleteTreeFolder);
  connect(Item("ft_Rename"), &QAction::triggered, this, [this] {
    if (Treeview1->currentIndex().isValid()) Treeview1->edit(Treeview1->currentIndex());
  });
  connect(Item("ft_NewFolder"), &QAction::triggered, this, [this] {
    const QString folder = TreeFolder();
    if (folder.isEmpty()) return;
    if (Lumivue->NewFolder(folder).isEmpty())
      UniMessageBox(
          SafeFormat(localise_in_code(QStringLiteral("No new folder could be made in \"%s\".")), {folder}),
          kAppTitle, MB_OK | MB_ICONWARNING);
  });
  for (const char *name : {"ft_Expand", "ft_Cut", "ft_Copy", "ft_Delete", "ft_Rename", "ft_NewFolder"})
    Item(QString::fromLatin1(name))->setEnabled(true);
  // Del works in the tree itself (the Edit menu's Cut and Copy follow the focus).
  Item("ft_Delete")->setShortcutContext(Qt::WidgetShortcut);
  Treeview1->addAction(Item("ft_Delete"));
}

bool TfrmMain::FolderTreeDropEvent(QEvent *event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
  auto *drop = static_cast<QDropEvent *>(event);
  const QStringList paths = ReadClipboardFiles(drop->mimeData()).Paths;
  const QModelIndex at = Treeview1->indexAt(drop->position().toPoint());
  const QString folder = at.isValid() ? FolderModel->filePath(at) : QString();
  // Never into itself or one of its own folders.
  const bool wanted = !paths.isEmpty() && !folder.isEmpty() &&
                      std::none_of(paths.begin(), paths.end(), [&](const QString &p) {
                        return folder == p || folder.startsWith(p + u'/');
                      });
  if (!wanted) {
    drop->ignore();
    return true;
  }
  if (type == QEvent::Drop) {
    DropFiles(paths, folder, drop->proposedAction() == Qt::MoveAction ? Qt::MoveAction : Qt::CopyAction);
    drop->setDropAction(Qt::CopyAction);  // nothing for the source to remove
    drop->accept();
  } else {
    drop->acceptProposedAction();
  }
  return true;
}

void TfrmMain::DropFiles(const QStringList &paths, const QString &folder, Qt::DropAction action) {
  if (paths.isEmpty() || folder.isEmpty()) return;
  const int queued = action == Qt::MoveAction ? Lumivue->Move(paths, folder) : Lumivue->Copy(paths, folder);
  if (queued > 1) ShowWorking(queued);
}

void TfrmMain::RateSelectedImages(int Rate) {
  QStringList files;
  for (const QString &path : ExplorerListview->SelectedPaths())
    if (!QFileInfo(path).isDir()) files << path;
  if (files.isEmpty()) return;
  ShowWorking(int(files.size()));
  Lumivue->Rate(files, Rate);
}

void TfrmMain::CutSelectedFiles(bool cut) {
  const QStringList paths = ExplorerListview->SelectedPaths();
  if (paths.isEmpty()) return;
  if (cut)
    Lumivue->Cut(paths);
  else
    Lumivue->Copy(paths);
}

void TfrmMain::PasteIntoFolder() {
  const QString folder = TreeFolder();
  if (folder.isEmpty()) return;
  const QMimeData *data = QGuiApplication::clipboard()->mimeData();
  if (data && ReadClipboardFiles(data).Paths.isEmpty() && data->hasImage()) {
    const QString written = PastePicture(qvariant_cast<QImage>(data->imageData()), folder);
    if (!written.isEmpty() && QDir::cleanPath(folder) == ExplorerListview->RootFolder())
      ExplorerListview->Rebuild(false);
    return;
  }
  // Files: the worker's paste (moved after a cut, else copied).
  const int queued = Lumivue->Paste(folder);
  if (queued > 1) ShowWorking(queued);
}

void TfrmMain::TransferSelectedFiles(bool move) {
  const QStringList paths = ExplorerListview->SelectedPaths();
  if (paths.isEmpty()) return;
  QString title;
  if (paths.size() == 1)
    title = SafeFormat(move ? localise_in_code(QStringLiteral("Select the place where \"%s\" shall be moved."))
                            : localise_in_code(QStringLiteral("Select the place where \"%s\" shall be copied.")),
                       {PathFileName(paths.first())});
  else
    title = SafeFormat(move ? localise_in_code(QStringLiteral("Select the place where %d files shall be moved."))
                            : localise_in_code(QStringLiteral("Select the place where %d files shall be copied.")),
                       {int(paths.size())});
  const QString folder = QFileDialog::getExistingDirectory(this, title, ExplorerListview->RootFolder());
  if (folder.isEmpty()) return;
  const int queued = move ? Lumivue->Move(paths, folder) : Lumivue->Copy(paths, folder);
  if (queued > 1) ShowWorking(queued);
}

void TfrmMain::ShowTransferReport(const TTransferReport &report) {
  // Only what went wrong or was stopped is worth a box.
  if (report.Failed.isEmpty() && !report.Cancelled && report.Warnings.isEmpty()) return;
  const int total = int(report.Done.size() + report.Kept.size() + report.Failed.size());
  QString text = SafeFormat(report.Kind == TTransferKind::Copy
                                ? localise_in_code(QStringLiteral("%d of %d items were copied."))
                                : localise_in_code(QStringLiteral("%d of %d items were moved.")),
                            {int(report.Done.size()), total});
  if (report.Cancelled) text += QLatin1Char('\n') + localise_in_code(QStringLiteral("Stopped: an existing file was kept."));
  for (const QString &line : report.Failed + report.Warnings) text += QLatin1Char('\n') + line;
  UniMessageBox(text, kAppTitle, MB_OK | (report.Failed.isEmpty() ? MB_ICONINFORMATION : MB_ICONWARNING));
}

void TfrmMain::UpdateFileCommands(bool clipboard) {
  const qsizetype count = ExplorerListview->SelectedPaths().size();
  const bool selected = count > 0;
  for (const char *name : {"tv_Open", "tv_OpenWith", "tv_Print", "mnuPrint", "tv_Cut", "tv_Copy", "tv_Delete",
                           "tv_CopyToFolder", "tv_MoveToFolder", "tv_Properties"})
    Item(QString::fromLatin1(name))->setEnabled(selected);
  Item("tv_Rename")->setEnabled(count == 1);
  Item("tv_Comment")->setEnabled(count == 1);
  // The chooser window comes with the viewer; without it the item waits.
  Item("tv_Tonwise")->setEnabled(count == 1 && TonwiseChooser);
  Item("tv_GeoTag")->setEnabled(selected && GeotagWindow);
  const bool edit = (TreeHasFocus() && !TreeFolder().isEmpty()) || selected;
  for (const char *name : {"mnuCut", "mnuCopy", "mnuDelete"})
    Item(QString::fromLatin1(name))->setEnabled(edit);
  const bool paste = clipboard ? CanPaste() : !TreeFolder().isEmpty();
  for (const char *name : {"mnuPaste", "tv_Paste", "ft_Paste"})
    Item(QString::fromLatin1(name))->setEnabled(paste);
}

bool TfrmMain::CanPaste() const {
  // A folder to paste into, and files or a picture on the clipboard.
  if (TreeFolder().isEmpty()) return false;
  const QMimeData *data = QGuiApplication::clipboard()->mimeData();
  return data && (!ReadClipboardFiles(data).Paths.isEmpty() || data->hasImage());
}

QString TfrmMain::TreeFolder() const {
  const QModelIndex current = Treeview1->currentIndex();
  return current.isValid() ? FolderModel->filePath(current) : ExplorerListview->RootFolder();
}

bool TfrmMain::TreeHasFocus() const {
  return Treeview1->hasFocus() && Treeview1->currentIndex().isValid();
}

void TfrmMain::EditCut(bool cut) {
  if (!TreeHasFocus()) {
    CutSelectedFiles(cut);
    return;
  }
  const QString folder = TreeFolder();
  if (folder.isEmpty()) return;
  if (cut)
    Lumivue->Cut(QStringList{folder});
  else
    Lumivue->Copy(QStringList{folder});
}

void TfrmMain::EditDelete() {
  if (TreeHasFocus())
    DeleteTreeFolder();
  else
    DeleteSelectedFiles();
}

void TfrmMain::DeleteTreeFolder() {
  const QString folder = TreeFolder();
  if (folder.isEmpty() || folder == QLatin1String("/")) return;
  if (!frmDeleteDlg()->Execute(folder, true)) return;
  if (!Lumivue->Delete(folder)) {
    UniMessageBox(
        localise_in_code(QStringLiteral("These files could not be moved to the trash and were kept:")) +
            QLatin1Char('\n') + folder,
        kAppTitle, MB_OK | MB_ICONWARNING);
    return;
  }
  // The tree's model sees the folder go; the list leaves it for its parent.
  if (ExplorerListview->RootFolder() == folder || ExplorerListview->RootFolder().startsWith(folder + u'/'))
    TreeBrowseTo(QFileInfo(folder).path());
}

// ---------------------------------------------------------------- commands

void TfrmMain::HookCommands() {
  connect(Item("mnuClearCache"), &QAction::triggered, this, &TfrmMain::ClearCacheFiles);
  connect(Item("tv_OpenWith"), &QAction::triggered, this, &TfrmMain::OpenWithSelected);
  for (const char *name : {"mnuPrint", "tv_Print"})
    connect(Item(QString::fromLatin1(name)), &QAction::triggered, this, &TfrmMain::PrintSelected);
  connect(Item("tv_Tonwise"), &QAction::triggered, this, &TfrmMain::TonwiseSelected);
  connect(Item("tv_GeoTag"), &QAction::triggered, this, &TfrmMain::GeoTagSelected);
  connect(Item("mnuShopPrinting"), &QAction::toggled, this, &TfrmMain::SetShopPrinting);
  connect(Item("dup_Exit"), &QAction::triggered, this, [this] { SetShopPrinting(false); });
  connect(Item("dup_Apply"), &QAction::triggered, this, [this] {
    if (const auto *spin = findChild<QSpinBox *>(QStringLiteral("dup_Amount")))
      SetSelectionAmount(spin->value());
  });
  connect(Item("dup_ResetAmounts"), &QAction::triggered, this, &TfrmMain::ResetAmounts);
  connect(Item("dup_CopyToFolder"), &QAction::triggered, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(
        this, localise_in_code(QStringLiteral("Select the folder to export the files to:")), TreeFolder());
    if (!folder.isEmpty()) CopyShopImages(folder);
  });
  for (const char *name :
       {"mnuClearCache", "mnuShopPrinting", "dup_CopyToFolder", "dup_Apply", "dup_ResetAmounts", "dup_Exit"})
    Item(QString::fromLatin1(name))->setEnabled(true);
}

bool TfrmMain::ClearCacheFiles() {
  // The same scan and clearing as Tallyscan's: only the default cache folder
  // or one marked with a CACHEDIR.TAG is cleared, and only of the files the
  // suite writes there, so a photo folder chosen as the cache loses nothing.
  const QString noFiles = localise_in_code(QStringLiteral("No cache files found in folder."));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const TCacheFolderScan scan = ScanCacheFolder(ThumbPath(), DefaultThumbPath(), ThumbExt());
  QApplication::restoreOverrideCursor();
  if (scan.State == TCacheFolderState::Refused) {
    GlobalAddLog(LK_WARNING, QStringLiteral("The cache folder is not cleared: ") + scan.Refusal);
    UniMessageBox(scan.Refusal, kAppTitle, MB_OK | MB_ICONWARNING);
    return false;
  }
  if (scan.State == TCacheFolderState::Missing || scan.Count == 0) {
    UniMessageBox(scan.FirstError.isEmpty() ? noFiles : noFiles + QLatin1Char('\n') + scan.FirstError,
                  kAppTitle, MB_OK | MB_ICONINFORMATION);
    return false;
  }
  if (UniMessageBox(SafeFormat(localise_in_code(QStringLiteral(
                                   "Delete the thumbnails and metadata files Lumivue keeps in \"%s\"?")),
                               {scan.Resolved}),
                    kAppTitle, MB_YESNO | MB_ICONQUESTION) != IDYES)
    return false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const TCacheClearResult result = DeleteCacheFiles(scan);
  QApplication::restoreOverrideCursor();
  GlobalAddLog(
      LK_INFO,
      QStringLiteral("Cache cleared: %1 files deleted, %2 failed").arg(result.Deleted).arg(result.Stayed));
  if (!result.Complete()) {
    UniMessageBox(SafeFormat(localise_in_code(
                                 QStringLiteral("%d cache files were deleted, %d could not be deleted.\n%s")),
                             {qint64(result.Deleted), qint64(result.Stayed), result.FirstError}),
                  kAppTitle, MB_OK | MB_ICONWARNING);
    return false;
  }
  UniMessageBox(result.Deleted > 0 ? localise_in_code(QStringLiteral("Cache files deleted.")) : noFiles,
                kAppTitle, MB_OK | MB_ICONINFORMATION);
  return result.Deleted > 0;
}

QString TfrmMain::PastePicture(const QImage &image, const QString &folder) {
  if (image.isNull() || folder.isEmpty()) return QString();
  const QString target = ReserveClipboardPictureName(folder);
  const TBitmap32 bitmap = Bitmap32FromQImage(image.convertToFormat(QImage::Format_ARGB32));
  // No metadata and no resolution: the picture alone.
  if (!target.isEmpty() && bitmap.Width() > 0 &&
      TZELGDIPLoader().SaveToJpgFile(bitmap, nullptr, target, 90, -1) == LOAD_SUCCESS)
    return target;
  if (!target.isEmpty()) QFile::remove(target);  // the empty reservation
  const QString message =
      SafeFormat(localise_in_code(QStringLiteral("Unable to save the pasted picture in \"%s\"")), {folder});
  GlobalAddLog(LK_ERROR, message);
  UniMessageBox(message, kAppTitle, MB_OK | MB_ICONWARNING);
  return QString();
}

void TfrmMain::OpenWithSelected() {
  const TMyExplorerItem *item = ExplorerListview->FirstSelected();
  if (!item) return;
  if (!OpenWith(this, item->Path))
    StatusPanels[0]->setText(localise_in_code(QStringLiteral("No program was started")));
}

void TfrmMain::PrintSelected() {
  QStringList files = ExplorerListview->SelectedPaths();
  files.removeIf([](const QString &path) { return QFileInfo(path).isDir(); });
  if (files.isEmpty()) return;
  // The desktop's print dialog stands where the photo printing wizard was.
  QStringList failed;
  QString error;
  if (!PrintFiles(this, files, &failed, &error)) {
    ReportModuleFailure(localise_in_code(QStringLiteral("Printing could not be loaded: %s")), error,
                        kAppTitle);
    return;
  }
  if (!failed.isEmpty())
    UniMessageBox(localise_in_code(QStringLiteral("These pictures could not be printed:")) +
                      QLatin1Char('\n') + failed.join(QLatin1Char('\n')),
                  kAppTitle, MB_OK | MB_ICONWARNING);
}

void TfrmMain::GeoTagSelected() {
  if (!GeotagWindow) return;
  const QStringList paths = ExplorerListview->SelectedPaths();
  if (paths.isEmpty()) {
    UniMessageBox(localise_in_code(QStringLiteral("No photo selected")), kAppTitle, MB_OK | MB_ICONWARNING);
    return;
  }
  GeotagWindow(paths);
}

QString TfrmMain::TonwiseSelected() {
  const QStringList selected = ExplorerListview->SelectedPaths();
  if (selected.size() != 1 || QFileInfo(selected.first()).isDir() || !TonwiseChooser) return QString();
  AddRecentCurrentFolder();
  const QString source = selected.first();
  TBitmap32 picture;
  TZELMetaData meta;
  if (LoadImageFileOriented(picture, source, &meta, QString(), LM_FULLVIEW, mtOrientation) != LOAD_SUCCESS) {
    GlobalAddLog(LK_ERROR, QStringLiteral("Loading failed: ") + source);
    UniMessageBox(localise_in_code(QStringLiteral("Loading failed")), kAppTitle, MB_OK | MB_ICONERROR);
    return QString();
  }
  TBitmap32 result;
  if (!TonwiseChooser(
          &picture, &result,
          localise_in_code(QStringLiteral(
              "Tonwise - Click to select - Double click to edit - Close window to keep selected")),
          0x808080))
    return QString();
  // The name is taken by creating it: an existing file is never written over.
  const QString target = ReserveTonwiseCopyName(source);
  if (target.isEmpty() || TZELGDIPLoader().SaveToJpgFile(result, &meta, target, 90, -1) != LOAD_SUCCESS) {
    if (!target.isEmpty()) QFile::remove(target);
    GlobalAddLog(LK_ERROR, QStringLiteral("Saving failed: ") + target);
    UniMessageBox(localise_in_code(QStringLiteral("Saving failed")), kAppTitle, MB_OK | MB_ICONERROR);
    return QString();
  }
  if (QFileInfo(target).path() == ExplorerListview->RootFolder()) ExplorerListview->Rebuild(false);
  return target;
}

bool TfrmMain::ShopPrinting() const {
  return Item("mnuShopPrinting")->isChecked();
}

void TfrmMain::SetShopPrinting(bool on) {
  QAction *mode = Item("mnuShopPrinting");
  if (mode->isChecked() != on) mode->setChecked(on);  // comes back here through toggled
}

void TfrmMain::SetSelectionAmount(int amount) {
  TExplorerModel *model = ExplorerListview->Model();
  for (const QModelIndex &index : ExplorerListview->selectionModel()->selectedIndexes())
    if (TMyExplorerItem *item = model->ItemOf(index)) {
      item->Duplicates = amount;
      model->ItemChanged(index.row());
    }
}

void TfrmMain::ResetAmounts() {
  TExplorerModel *model = ExplorerListview->Model();
  for (int row = 0; row < model->rowCount(); ++row)
    if (TMyExplorerItem *item = model->Item(row); item && item->Duplicates != 0) {
      item->Duplicates = 0;
      model->ItemChanged(row);
    }
}

int TfrmMain::CopyShopImages(const QString &folder) {
  QList<QPair<QString, int>> amounts;
  const TExplorerModel *model = ExplorerListview->Model();
  for (int row = 0; row < model->rowCount(); ++row)
    if (const TMyExplorerItem *item = model->Item(row); item && !item->IsFolder && item->Duplicates > 0)
      amounts.append({item->Path, item->Duplicates});
  const QList<QPair<QString, QString>> pairs = ShopCopyPairs(amounts, QDir::cleanPath(folder));
  if (pairs.isEmpty()) {
    UniMessageBox(localise_in_code(QStringLiteral("No images to copy.")), kAppTitle, MB_OK | MB_ICONWARNING);
    return 0;
  }
  FShopTarget = QDir::cleanPath(folder);
  const int queued = Lumivue->CopyPairs(pairs, FShopTarget);
  if (queued > 1) ShowWorking(queued);
  return queued;
}

// ------------------------------------------------- details panel and toolbar

namespace {

// Continuous shooting against this window's camera commands: without a
// connected camera the release asks to connect.
class TMainShootingHost : public IShootingHost {
 public:
  explicit TMainShootingHost(TfrmMain *main) : FMain(main) {}
  bool CameraConnected() override { return FMain->CameraConnected(); }
  void ConnectCamera() override {
    if (QAction *connect = FMain->Item(QStringLiteral("mnuConnect"))) connect->trigger();
  }
  bool TakeShot(const QString &folder) override {
    return FMain->Shot(folder.isEmpty() ? FMain->TreeFolder() : folder);
  }
  void SetShotChecked(bool checked) override {
    if (QAction *shot = FMain->Item(QStringLiteral("mnuCameraRelease"))) {
      shot->setCheckable(true);
      shot->setChecked(checked);
    }
  }
  QString TreeFolder() override { return FMain->ExplorerListview->RootFolder(); }
  void Warn(const QString &text) override { UniMessageBox(text, kAppTitle, MB_OK | MB_ICONWARNING); }

 private:
  TfrmMain *FMain;
};

}  // namespace

void TfrmMain::ConnectFrames() {
  FShootingHost = std::make_unique<TMainShootingHost>(this);
  TFrameToolbar &bar = *FFrameToolbar;
  bar.SetData(FData);
  bar.SetHost(FShootingHost.get());
  bar.SetList(ExplorerListview);
  bar.SetSortMenu(findChild<QMenu *>(QStringLiteral("mnuSortBy")));
  bar.UpdateToolbar();
  connect(&bar, &TFrameToolbar::RefreshClicked, this, &TfrmMain::mnuRefreshClick);
  connect(bar.btShowFolders, &QAction::triggered, this, [this] { PanelMenuClick("TreeviewPanel"); });
  connect(tbxFolders, &QDockWidget::visibilityChanged, bar.btShowFolders,
          [action = bar.btShowFolders, dock = tbxFolders] { action->setChecked(!dock->isHidden()); });
  const std::pair<QAction *, const char *> actions[] = {{bar.xi_burn, "mnuBurn"},
                                                        {bar.xi_createdvdslideshow, "mnuCreateDVD"},
                                                        {bar.xi_PublishOnWeb, "mnuWebAlbum"},
                                                        {bar.xi_resize, "mnuResize"}};
  for (const auto &[action, item] : actions)
    if (QAction *menu = Item(QString::fromLatin1(item))) {
      connect(action, &QAction::triggered, menu, &QAction::trigger);
      action->setEnabled(menu->isEnabled());
      connect(menu, &QAction::changed, action, [action, menu] { action->setEnabled(menu->isEnabled()); });
    }
  if (QAction *shop = Item(QStringLiteral("mnuShopPrinting")))
    connect(shop, &QAction::toggled, &bar, [toolbar = &bar](bool on) {
      toolbar->DuplicatesMode = on;
      toolbar->HideBar();
    });
  // The hover bar and its hint go when the program loses the focus.
  connect(qApp, &QGuiApplication::applicationStateChanged, &bar, [toolbar = &bar](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) toolbar->HideBar();
  });
  connect(&bar, &TFrameToolbar::RotateRequested, this, &TfrmMain::FrameRotate);
  connect(&bar, &TFrameToolbar::DeleteRequested, this, &TfrmMain::FrameDelete);
  connect(&bar, &TFrameToolbar::RateRequested, this, &TfrmMain::FrameRate);

  TFrameDetails &details = *FFrameDetails;
  // The dock shows what it is given; the panel waits for a selection.
  details.HideDetails();
  details.SetList(ExplorerListview);
  details.SetInterpolation(FData->Interpolation);
  connect(&details, &TFrameDetails::RateRequested, this, &TfrmMain::FrameRate);
  connect(this, &TfrmMain::FileRated, &details, &TFrameDetails::FileRated, Qt::QueuedConnection);
  connect(this, &TfrmMain::CommandFailed, &details,
          [panel = &details](const QString &path, const QString &) { panel->RateFailed(path); },
          Qt::QueuedConnection);
  connect(this, &TfrmMain::FileRateFailed, &details,
          [panel = &details](const QString &path, int) { panel->RateFailed(path); });
  connect(this, &TfrmMain::FileRateFailed, &bar, &TFrameToolbar::RateFailed);
}

void TfrmMain::FrameRate(const QString &path, int rate) {
  // The list takes the new rating from the worker's answer.
  if (Lumivue && !path.isEmpty()) Lumivue->Rate(path, rate);
}

void TfrmMain::FrameRotate(const QString &path, int angle, bool selection) {
  if (selection) {
    if (QAction *rotate = Item(QLatin1String(angle > 0 ? "mnuRotateCW" : "mnuRotateCCW"))) rotate->trigger();
    return;
  }
  RotateFile(path, angle);
}

bool TfrmMain::RotateFile(const QString &path, int angle) {
  if (!IsJpegName(path)) {
    UniMessageBox(localise_in_code(QStringLiteral("Only JPG rotation are currently allowed")), kAppTitle,
                  MB_OK | MB_ICONWARNING);
    return false;
  }
  if (!Lumivue) return false;
  Lumivue->Rotate(path, angle);
  return true;
}

void TfrmMain::FrameDelete(const QString &path, bool selection) {
  if (selection) return DeleteSelectedFiles();
  if (Lumivue && !Lumivue->Delete(path))
    UniMessageBox(localise_in_code(QStringLiteral("These files could not be moved to the trash and were kept:")) +
                      QLatin1Char('\n') + path,
                  kAppTitle, MB_OK | MB_ICONWARNING);
}

void TfrmMain::CreateDesktopComponents() {
  // The name box holds the user's data.
  Localizer->prop_list.excluded.Add(QStringLiteral("frmScreenshot.edFilename"));

  JvApplicationHotKey1 = new TGlobalHotKey(this);
  JvApplicationHotKey1->OnHotKey = [this] { mnuTakeScreenshotClick(); };
  JvApplicationHotKey1->OnRegisterFailed = [](int) {
    UniMessageBox(localise_in_code(QStringLiteral("Unable to set hotkey")), kAppTitle, MB_OK | MB_ICONWARNING);
  };
  ScreenshotSaveName = [this](const QString &folder, const QString &base) {
    QFileDialog dialog(this, localise_in_code(QStringLiteral("Save Screenshot")), folder,
                       localise_in_code(QStringLiteral("JPEG Files (*.jpg)")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("jpg"));
    dialog.selectFile(base);
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                   : QString();
  };

  // The update checker: its hosts come from the machine's settings, which a
  // packager fills; without them it never asks the network.
  NetUpdater = new TNetUpdater(this);
  NetUpdater->setObjectName(QStringLiteral("NetUpdater"));
  const QString updateKey = QStringLiteral("Software\\Tenvaro\\Lumivue\\Update");
  NetUpdater->SetControlFile(QStringLiteral("lumivue.htm"));
  NetUpdater->SetSaveKey(updateKey);
  NetUpdater->SetWebBaseForUpdateFiles(
      RegistryReadString(TRegRoot::HKEY_LOCAL_MACHINE, updateKey, QStringLiteral("WebBaseForUpdateFiles"), QString()));
  NetUpdater->SetDownloadPage(
      RegistryReadString(TRegRoot::HKEY_LOCAL_MACHINE, updateKey, QStringLiteral("DownloadPage"), QString()));
  NetUpdater->OnUpdateCheckRequest = [this](TNetUpdater *, bool &can) { NetUpdaterUpdateCheckRequest(can); };
  NetUpdater->OnUpdateCheckReport = [this](TNetUpdater *, bool avail) { NetUpdaterUpdateCheckReport(avail); };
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

QDialog *TfrmMain::ExifStats() {
  if (frmExifStats) return frmExifStats;
  QString error;
  frmExifStats = CreateExifStatsWindow(this, [this] { return FData->DebugMode; }, &error);
  if (!frmExifStats) {
    ReportModuleFailure(localise_in_code(QStringLiteral("The statistics window could not be loaded: %s")),
                        error, kAppTitle);
    return nullptr;
  }
  WindowMade(frmExifStats);
  return frmExifStats;
}

void TfrmMain::WindowMade(QWidget *window) {
  // Before the start, the start itself finds the window.
  if (Localizer->started()) Localizer->bind_window(window);
  ApplyDialogTheme(window);
}

TFrmOverwrite *TfrmMain::FrmOverwrite() {
  return MadeOnFirstUse(FFrmOverwrite, [this] {
    auto *dialog = new TFrmOverwrite(this);
    connect(dialog, &QDialog::finished, this, [this](int result) {
      AnswerOverwrite(result == TFrmOverwrite::mrYes ? EAF_OVERRITE : EAF_CANCEL);
    });
    return dialog;
  });
}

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

QString TfrmMain::mnuTakeScreenshotClick() {
  if (FScreenshotBusy) return QString();
  FScreenshotBusy = true;
  const auto done = qScopeGuard([this] { FScreenshotBusy = false; });
  QString folder = ExplorerListview->RootFolder();
  if (folder.isEmpty()) folder = QDir::homePath();
  const TScreenshotResult result =
      TakeScreenshot(folder, FData->ScreenshotFilename, FData->ScreenshotPrompt, ScreenshotSaveName);
  if (!result.Error.isEmpty()) {
    GlobalAddLog(LK_WARNING, QStringLiteral("Screenshot not saved: ") + result.Error);
    UniMessageBox(result.Error, kAppTitle, MB_OK | MB_ICONWARNING);
    return QString();
  }
  if (!result.FileName.isEmpty() && QFileInfo(result.FileName).absolutePath() == ExplorerListview->RootFolder())
    ExplorerListview->Rebuild(false);
  return result.FileName;
}

void TfrmMain::mnuScreenshotOptionsClick() {
  TfrmScreenshot *dialog = frmScreenshot();
  dialog->SetValues(FData->ScreenshotPrompt, FData->ScreenshotFilename, JvApplicationHotKey1->HotKey());
  if (dialog->exec() != QDialog::Accepted) return;
  FData->ScreenshotPrompt = dialog->Prompt();
  FData->ScreenshotFilename = dialog->FileName();
  if (TGlobalHotKey::Available() && dialog->HotKey() != JvApplicationHotKey1->HotKey())
    JvApplicationHotKey1->SetHotKey(dialog->HotKey());
}

void TfrmMain::CommentSelected() {
  const QStringList selected = ExplorerListview->SelectedPaths();
  if (selected.size() != 1) return;
  TMyExplorerItem *item = ExplorerListview->FirstSelected();
  if (!item || item->IsFolder || !item->MetaData || item->MetaDataState != msLoaded) return;
  TfrmComment *dialog = frmComment();
  dialog->SetComment(item->MetaData->Comment);
  if (dialog->ShowModal() != QDialog::Accepted) return;
  Lumivue->Comment(item->Path, dialog->Comment());
}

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
  close();
}

// ---------------------------------------------------------------- favourites

void TfrmMain::HookFavorites() {
  TFavoritesTree *tree = vstFavorites;
  tree->FolderTree = Treeview1;
  tree->ThumbList = ExplorerListview;
  tree->EditFavorite = [this] { return frmEditFavorite(); };
  tree->AddCollection = [this] { return frmAddCollection(); };
  tree->MaxRecentFolders = [this] { return FData ? int(FData->RecentFolders) : 0; };
  tree->NewFavoriteCaption = [this] { return Item("fav_NewFavorite")->text().remove(u'&'); };
  // Folders are dragged from the tree to the favourites.
  Treeview1->setDragEnabled(true);
  connect(tree, &TFavoritesTree::FolderOpenRequested, this, [this](const QString &path) {
    if (QDir::cleanPath(path) != ExplorerListview->RootFolder()) TreeBrowseTo(path);
  });
  connect(tree, &TFavoritesTree::CollectionOpenRequested, this, [this](const QStringList &paths) {
    // The tree no longer leads the list: its target is let go.
    FTreeKeeper->Release();
    Treeview1->clearSelection();
    FTreeTarget.clear();
    ExplorerListview->BrowseTo(QString());
    ExplorerListview->AddCustomShellIDList(paths, false);
    Treeview1->clearSelection();
    UpdateStatusText();
  });
  connect(tree, &QWidget::customContextMenuRequested, this, &TfrmMain::ShowFavoritesPopup);
  connect(Item("fav_Open"), &QAction::triggered, this, [tree] { tree->OpenNode(tree->CurrentRow()); });
  connect(Item("fav_Rename"), &QAction::triggered, this, [tree] {
    if (tree->currentIndex().isValid()) tree->edit(tree->currentIndex());
  });
  connect(Item("fav_Remove"), &QAction::triggered, this, [tree] { tree->RemoveNode(tree->CurrentRow()); });
  connect(Item("fav_Properties"), &QAction::triggered, this, [tree] { tree->EditProperties(tree->CurrentRow()); });
  connect(Item("fav_NewFavorite"), &QAction::triggered, tree, &TFavoritesTree::NewFavorite);
  connect(Item("fav_NewCollection"), &QAction::triggered, this, [this] { NewCollection(QString()); });
  for (QAction *a : pm_Favorites->actions()) a->setEnabled(true);
  Item("ft_AddToFavorites")->setEnabled(true);
  connect(Item("ft_AddToFavorites"), &QAction::triggered, this, [this] {
    const QString folder = TreeFolder();
    if (!folder.isEmpty()) AddFavorite(folder, -1, QString(), true);
  });
  Item("mnuAddToCollection")->setEnabled(true);
  connect(Item("mnuAddToCollection"), &QAction::triggered, this,
          [this] { AddToCollection(ExplorerListview->SelectedPaths(), -1); });
  Beep = [] { QApplication::beep(); };
  for (int n = 1; n <= 9; ++n) {
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + n)), this);
    shortcut->setObjectName(QStringLiteral("scFavorite%1").arg(n));
    connect(shortcut, &QShortcut::activated, this, [this, n] {
      if (!OpenFavoriteByNumber(n) && Beep) Beep();
    });
  }
}

void TfrmMain::ShowFavoritesPopup(const QPoint &pos) {
  // A right click selects the node under the pointer.
  const QModelIndex at = vstFavorites->indexAt(pos);
  if (at.isValid()) vstFavorites->setCurrentIndex(at);
  const int row = at.isValid() ? at.row() : -1;
  const int type = row >= 0 ? vstFavorites->List().At(row).Type : -1;
  Item("fav_Open")->setVisible(row >= 0);
  Item("fav_Rename")->setVisible(type == ftCollection);
  Item("fav_Remove")->setVisible(row >= 0);
  Item("fav_Properties")->setVisible(type == ftFavorite);
  pm_Favorites->popup(vstFavorites->viewport()->mapToGlobal(pos));
}

bool TfrmMain::LoadFavorites() {
  return vstFavorites->LoadFavorites();
}

bool TfrmMain::SaveFavorites() {
  return vstFavorites->SaveFavorites();
}

int TfrmMain::AddFavorite(const QString &Path, int TargetNode, const QString &Caption, bool After) {
  return vstFavorites->AddFavorite(Path, TargetNode, Caption, After ? amInsertAfter : amInsertBefore);
}

int TfrmMain::AddRecentFolder(const QString &Path, const QString &Caption) {
  return vstFavorites->AddRecentFolder(Path, Caption);
}

void TfrmMain::AddRecentCurrentFolder() {
  const QString folder = TreeFolder();
  if (!folder.isEmpty()) AddRecentFolder(folder, QString());
}

void TfrmMain::CheckMaxRecentFolders() {
  vstFavorites->CheckMaxRecentFolders();
}

int TfrmMain::FindFavoriteNode(const QString &Caption, int Type) const {
  return vstFavorites->FindFavoriteNode(Caption, Type);
}

int TfrmMain::NewCollection(const QString &Name) {
  return vstFavorites->NewCollection(Name);
}

bool TfrmMain::AddToCollection(const QStringList &Paths, int Node) {
  return vstFavorites->AddToCollection(Paths, Node);
}

bool TfrmMain::OpenFavoriteByNumber(int N) {
  return vstFavorites->OpenFavoriteByNumber(N);
}

// ---------------------------------------------------------------- companions

void TfrmMain::HookCompanions() {
  Companions = std::make_unique<TCompanionHandOver>();
  struct TCommand {
    const char *Name;
    void (TfrmMain::*Handler)();
  };
  const TCommand commands[] = {
      {"tv_Burn", &TfrmMain::pumBurnClick},           {"ft_Burn", &TfrmMain::xi_burnClick},
      {"tv_DVD", &TfrmMain::pumCreateSlideshowClick}, {"ft_DVD", &TfrmMain::xi_CreateSlideshowClick},
      {"tv_WebAlbum", &TfrmMain::pumPublishOnWebClick}, {"ft_WebAlbum", &TfrmMain::pumPublishOnWebClick},
      {"tv_Resize", &TfrmMain::pumResizeClick},       {"ft_Resize", &TfrmMain::xi_ResizeClick},
      {"tv_SeamCarving", &TfrmMain::pumSeamCarvingClick}};
  for (const TCommand &c : commands) {
    Item(QString::fromLatin1(c.Name))->setEnabled(true);
    connect(Item(QString::fromLatin1(c.Name)), &QAction::triggered, this, c.Handler);
  }
  // The Action menu: the folder when the folder tree has the focus, else the
  // selection. The web album has no folder form.
  struct TAction {
    const char *Name;
    void (TfrmMain::*Files)();
    void (TfrmMain::*Folder)();
  };
  const TAction actions[] = {{"mnuBurn", &TfrmMain::pumBurnClick, &TfrmMain::xi_burnClick},
                             {"mnuCreateDVD", &TfrmMain::pumCreateSlideshowClick, &TfrmMain::xi_CreateSlideshowClick},
                             {"mnuWebAlbum", &TfrmMain::pumPublishOnWebClick, nullptr},
                             {"mnuResize", &TfrmMain::pumResizeClick, &TfrmMain::xi_ResizeClick}};
  for (const TAction &a : actions) {
    Item(QString::fromLatin1(a.Name))->setEnabled(true);
    connect(Item(QString::fromLatin1(a.Name)), &QAction::triggered, this, [this, a] {
      if (!TreeHasFocus())
        (this->*a.Files)();
      else if (a.Folder)
        (this->*a.Folder)();
    });
  }
}

QStringList TfrmMain::DepotPaths(bool All) const {
  if (!All) return ExplorerListview->SelectedPaths();
  QStringList paths;
  const TExplorerModel *model = ExplorerListview->Model();
  for (int row = 0; row < model->rowCount(); ++row)
    if (const TMyExplorerItem *item = model->Item(row); item && !item->IsFolder) paths << item->Path;
  return paths;
}

void TfrmMain::pumBurnClick() {
  AddRecentCurrentFolder();
  Companions->BurnFiles(DepotPaths(false));
}

void TfrmMain::xi_burnClick() {
  const bool listed = ExplorerListview->Model()->rowCount() > 0;
  Companions->BurnFolder(listed ? ExplorerListview->RootFolder() : QString());
}

void TfrmMain::pumCreateSlideshowClick() {
  AddRecentCurrentFolder();
  Companions->SlideshowFiles(DepotPaths(false));
}

void TfrmMain::xi_CreateSlideshowClick() {
  Companions->SlideshowFolder(DepotPaths(true));
}

void TfrmMain::pumPublishOnWebClick() {
  AddRecentCurrentFolder();
  Companions->WebAlbum(DepotPaths(false));
}

void TfrmMain::pumResizeClick() {
  AddRecentCurrentFolder();
  Companions->ResizeFiles(DepotPaths(false));
}

void TfrmMain::xi_ResizeClick() {
  Companions->ResizeFolder(DepotPaths(true));
}

void TfrmMain::pumSeamCarvingClick() {
  AddRecentCurrentFolder();
  const QStringList selected = DepotPaths(false);
  if (!selected.isEmpty()) Companions->SeamCarving(selected.first());
}
