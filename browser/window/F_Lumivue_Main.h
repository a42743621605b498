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
// The command worker (field Lumivue) reports back through typed signals
// of this window: its event handlers run on the worker thread and do
// nothing but emit them, and every connection to them is queued to the GUI
// thread. The one place where the worker waits for this window is the
// overwrite question (WorkerOverwrite): it is answered into a promise from
// the dialog's own end, so this thread never waits for the worker, and the
// window's end answers any open question with Cancel before the worker is
// joined.
//
// Thread contract: GUI thread only, except WorkerOverwrite and the worker's
// event handlers, which run on the worker thread and touch no widget.

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "SaneScanner.h"
#include "U_Lumivue.h"
#include "U_LumivueData.h"
#include "U_MainTheme.h"
#include "U_StartChoice.h"

class QDockWidget;
class QLabel;
class QMenu;
class QProgressBar;
class QTreeView;
class TCompanionHandOver;
class TFavoritesTree;
class TfrmAddCollection;
class TfrmEditFavorite;
class TfrmAbout;
class TfrmComment;
class TfrmFileFormats;
class TfrmScreenshot;
class TFrm_AllowCheckUpdate;
class TFrmSorting;
class TGlobalHotKey;
class THeapTrimmer;
class TNetUpdater;
class TfrmDeleteDlg;
class TfrmRename;
class TFrmOverwrite;
class TFrameDetails;
class TFrameToolbar;
class TFrmOptions;
class TFrmWorking;
class TfrmScanSource;
class TCameraLink;
class QProgressDialog;
class IShootingHost;
class TLocaliser;
class TShellPathEditBar;
class TFolderTreeModel;
class TTreeScrollKeeper;
class TBitmap32;
class TZELExplorerListview;
class Tlog;
struct TMyExplorerItem;

class TfrmMain : public QMainWindow {
  Q_OBJECT
 public:
  // arguments: the command line without the program path.
  explicit TfrmMain(const QStringList &arguments, QWidget *parent = nullptr);
  ~TfrmMain() override;

  TLumivueData &LumivueData() { return *FData; }
  // The command worker; it owns the settings.
  std::unique_ptr<TLumivue> Lumivue;
  // The dialogs, each made when first asked for (an empty start shows none
  // of them) and then kept: the localiser binds it and it takes the theme
  // as it is made. Each is named after the window it answers.
  TFrmOverwrite *FrmOverwrite();
  TFrmWorking *FrmWorking();
  TfrmDeleteDlg *frmDeleteDlg();
  TfrmRename *frmRename();
  TfrmEditFavorite *frmEditFavorite();
  TfrmAddCollection *frmAddCollection();
  TFrmOptions *FrmOptions();
  // Screenshots, file types, comments and the update check.
  TfrmScreenshot *frmScreenshot();
  TfrmFileFormats *frmFileFormats();
  TfrmComment *frmComment();
  TFrm_AllowCheckUpdate *Frm_AllowCheckUpdate();
  TFrmSorting *FrmSorting();
  TfrmScanSource *frmScanSource();
  // The options dialog when it has been made, else null (its unstored
  // switches then hold their defaults).
  TFrmOptions *FrmOptionsIfMade() const { return FFrmOptions; }
  // Makes every dialog above that is not made yet: the original-strings
  // run lists them all.
  void MakeLateWindows();
  // Made by ExifStats() when first asked for, null until then.
  QDialog *frmExifStats = nullptr;
  Tlog *Log = nullptr;
  TLocaliser *Localizer = nullptr;
  TNetUpdater *NetUpdater = nullptr;
  TGlobalHotKey *JvApplicationHotKey1 = nullptr;

  // The About box that "?" > "About..." shows: made on first use unless
  // one was given.
  TfrmAbout *frmAbout();
  void SetAboutBox(TfrmAbout *about);
  // The EXIF statistics dialog, made on first use from its module: its
  // chart brings Qt Charts and the GL libraries, which a start does not
  // need. Null, with the reason shown and logged, when the module cannot
  // be loaded.
  QDialog *ExifStats();
  // For tests: ends the program once the first activation is done.
  void SetQuitAfterStart(bool value) { FQuitAfterStart = value; }
  // The desktop session ends (SIGTERM): the program ends as File > Exit
  // ends it, whatever window is open. Open dialogs are cancelled first.
  void EndSession();

  // Registers the loaders of the setting "Loaders" in its order.
  void CheckImageLoaders();
  void ApplySortSettings();
  void ApplyPanelSettings();
  // Restores and stores the three panels from and to the settings.
  void ApplyDockLayout();
  void StoreDockLayout();
  // The window's new geometry when it must fit the work area.
  static QRect FitToWorkArea(const QRect &window, const QRect &workArea);
  // A floating panel's stored place held to the screens: the work area of
  // the screen its middle is on (else `home`, the main window's screen's),
  // its size no larger than that area, and moved inside it.
  static QRect HeldFloatingPlace(const QRect &stored, const QList<QRect> &workAreas, const QRect &home);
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
  TFavoritesTree *vstFavorites = nullptr;
  TZELExplorerListview *ExplorerListview = nullptr;
  TFolderTreeModel *FolderModel = nullptr;
  QWidget *PanelToolbar = nullptr;
  TFrameToolbar *FFrameToolbar = nullptr;
  TFrameDetails *FFrameDetails = nullptr;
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
  // Status panel 1: the item count, or the selected count (and how many of
  // those have names that are not valid UTF-8).
  void UpdateStatusText();
  // A sweep of folder left files hidden that an interrupted change had set
  // aside (it could not bring them back): the log names them, status panel
  // 0 says so while folder is shown.
  void SayFilesLeftHidden(const QString &folder, const QStringList &hidden);
  // View > Refresh: the tree and the list again.
  void mnuRefreshClick();
  // The file named at the start or by a second start, once the list holds
  // it: made the one selected item, focused and scrolled into view, and
  // opened in the viewer. Answers whether it was found; until then it stays
  // pending (a file the list never admits is never opened).
  bool SelectFileToOpen();
  // The file to select when the list next shows its folder (a picture the
  // viewer saved beside the one it shows), empty when none.
  QString RestoreSelectedFile;
  // Makes RestoreSelectedFile the one selected item, focused and in view,
  // once the list of its folder holds it; until then it stays pending.
  void RestoreSelection();
  // Edit > "Invert Selection".
  void InvertSelection();
  // The selected files to the trash; those that cannot go are named.
  void DeleteSelectedFiles();
  // Whether a command on the selection is refused (the user told why)
  // because the selection holds items whose names are not valid UTF-8:
  // nothing but renaming works on those.
  bool RefuseUnreadableSelection();
  // Queue a turn of one file (angles in degrees, clockwise; the toolbar and
  // the viewer pass 90 and -90). A name that is not a JPEG one is refused
  // with a message; a queued turn records the folder shown as recent.
  void RotateImage(TMyExplorerItem *Item, int Angle);
  // The same for a file by name; true when the turn was queued.
  bool RotateFile(const QString &path, int angle);
  // Queue a turn of the selected JPEG files (others are left out silently),
  // behind the Working dialog.
  void RotateSelectedImages(int Angle);
  // Queue a rating of one file. The item itself learns the new rating only
  // from the worker's success (FileRated reloads its metadata, so the
  // folder's cache takes the file's new time and size); a failed write
  // comes back as FileRateFailed.
  void RateItem(TMyExplorerItem *Item, int Rate);
  // Queue a rating of the selected files, behind the Working dialog.
  void RateSelectedImages(int Rate);
  // Files dropped on a folder of the list or the tree: copied or moved
  // there by the worker.
  void DropFiles(const QStringList &paths, const QString &folder, Qt::DropAction action);
  // The selected files to the clipboard, for moving (cut) or copying.
  void CutSelectedFiles(bool cut);
  // The clipboard's files (or picture) into the folder shown.
  void PasteIntoFolder();
  // Copy or move the selection into a folder the user picks.
  void TransferSelectedFiles(bool move);
  // The folder the tree has selected (the list's folder when the tree does
  // not show it), empty when none.
  QString TreeFolder() const;
  // The tree's folder when it may be moved or deleted (no place on top).
  QString MovableTreeFolder() const;
  // Edit > Cut, Copy and Delete: the tree's folder when the tree has the
  // focus, else the list's selection.
  bool TreeHasFocus() const;
  void EditCut(bool cut);
  void EditDelete();
  // The tree's selected folder to the trash, after asking.
  void DeleteTreeFolder();
  // A folder to paste into and files or a picture on the clipboard.
  bool CanPaste() const;
  // Enables the file commands by the selection. Paste follows the
  // clipboard as a menu opens (clipboard true); otherwise, for its keys,
  // it is enabled wherever there is a folder to paste into.
  void UpdateFileCommands(bool clipboard = true);

  // The dark (Black) or the default look. Stage 0: this window only;
  // stage 1: the frames and the dialogs only; stage 2: both.
  void SetTheme(bool Black, int Stage);
  // The frames, the path bar and the dialogs made so far take the theme
  // colours.
  void ApplyThemeColors();
  // One form and its widgets (nothing for null).
  void ApplyFormTheme(QWidget *Form);
  const TMainThemeColors &ThemeColors() const { return FTheme; }
  // The path bar's buttons, in both looks.
  void ShellPathEditBar1ButtonDraw(QPainter &canvas, const QRect &rect, TPathBarButtonState state,
                                   TPathBarPart part);
  // The viewer window, when the program has made one (themed with the
  // dialogs).
  std::function<QWidget *()> ViewerWindow;
  // The 1-pixel lines under the toolbar panel and under the path bar.
  QWidget *Shape1 = nullptr;
  QWidget *Shape2 = nullptr;

  // The Options menu's pages: the options dialog on the page of that name
  // (ts_thumbview, ts_fullview...); after OK the window takes the new
  // settings. Answers whether OK closed it.
  bool ShowOptions(const QString &page);
  // After the options dialog's OK, for the viewer the program made.
  std::function<void(TFrmOptions &options)> OnOptionsApplied;

  // Options > "Clear cache files": asks, then removes the suite's own files
  // from the thumbnail cache folder and nothing else (ThumbCacheFolder.h,
  // as Tallyscan does); "/", home or above it, and a folder that is neither
  // the default cache folder nor marked with a CACHEDIR.TAG are refused
  // with the reason. Answers whether files were cleared.
  bool ClearCacheFiles();
  // Paste of a picture: "Clipboard.jpg" (or the first free "Clipboard (n).jpg")
  // in folder, JPEG of quality 90 without metadata or resolution. Answers
  // the file written, empty on failure (shown and logged).
  QString PastePicture(const QImage &image, const QString &folder);
  // "Open With..." on the first selected file.
  void OpenWithSelected();
  // File > "Print": the print dialog, then one page per selected picture.
  void PrintSelected();
  // "Tonwise...": the selected picture through the black-and-white chooser
  // (TonwiseChooser, set by the program when the viewer is there), saved
  // beside it as "<name>_copy.jpg" (or the first free "<name>_copy(n).jpg").
  // Answers the file written, empty when nothing was.
  QString TonwiseSelected();
  std::function<bool(const TBitmap32 *Src, TBitmap32 *Dst, const QString &Caption, int Color)> TonwiseChooser;
  // "Geo Tag": the selected paths to the geotag window (GeotagWindow, set by
  // the program when it is built with the map window). The list's popup
  // lists the item disabled, so no click reaches it. With nothing selected
  // it warns and opens nothing, so no earlier selection is ever worked on.
  void GeoTagSelected();
  std::function<void(const QStringList &Files)> GeotagWindow;
  // Shop printing: the mode, the amounts and the copies.
  bool ShopPrinting() const;
  void SetShopPrinting(bool on);
  void SetSelectionAmount(int amount);
  void ResetAmounts();
  // Queues the copies of every file item with an amount into folder, as
  // one batch; answers their number (0: a warning was shown). The batch's
  // end shows "Images have been copied to %s." or "Error copying images to
  // %s.".
  int CopyShopImages(const QString &folder);
  // The frames' requests: rate one file, rotate the toolbar's item (or the
  // selection), delete it (or the selection).
  void FrameRate(const QString &path, int rate);
  void FrameRotate(const QString &path, int angle, bool selection);
  void FrameDelete(const QString &path, bool selection);
  // Action > Screenshot > Capture (and the hot key): the desktop into a
  // JPEG in the folder shown. Answers the file written, empty when none
  // (cancelled, or a failure that was shown).
  QString mnuTakeScreenshotClick();
  void mnuScreenshotOptionsClick();
  // Asks for the file of a prompted screenshot (folder, base name); empty
  // when cancelled. Tests replace it.
  std::function<QString(const QString &folder, const QString &base)> ScreenshotSaveName;
  // "Add a comment ": one selected picture whose metadata is loaded.
  void CommentSelected();
  // The update checker's request and report handlers (its failures are
  // not shown).
  void NetUpdaterUpdateCheckRequest(bool &CanUpdate);
  void NetUpdaterUpdateCheckReport(bool UpdateAvail);

  // Opens the Working dialog for count queued commands; each finished
  // command advances it.
  void ShowWorking(int count);
  // Favourites, recent folders and collections (the panel does the work;
  // positions in the list, -1 for none).
  bool LoadFavorites();
  bool SaveFavorites();
  int AddFavorite(const QString &Path, int TargetNode, const QString &Caption, bool After);
  int AddRecentFolder(const QString &Path, const QString &Caption);
  // The folder tree's folder as a recent folder; the commands that work in
  // a folder call it first.
  void AddRecentCurrentFolder();
  void CheckMaxRecentFolders();
  int FindFavoriteNode(const QString &Caption, int Type) const;
  int NewCollection(const QString &Name);
  bool AddToCollection(const QStringList &Paths, int Node);
  // Ctrl+1..9: the n-th entry when it is a favourite folder; false otherwise.
  bool OpenFavoriteByNumber(int N);
  // What Ctrl+1..9 does when nothing opens (tests listen here).
  std::function<void()> Beep;

  // Hand-over to the companion programs (its seams are for tests).
  std::unique_ptr<TCompanionHandOver> Companions;
  // The paths a depot file gets: the selection in its order, or with All
  // the files listed (folders left out) in list order.
  QStringList DepotPaths(bool All) const;
  void pumBurnClick();
  void xi_burnClick();
  void pumCreateSlideshowClick();
  void xi_CreateSlideshowClick();
  void pumPublishOnWebClick();
  void pumResizeClick();
  void xi_ResizeClick();
  void pumSeamCarvingClick();

  // Called on the worker thread: asks the user through the GUI thread and
  // waits for the answer (Cancel once the window is closing).
  E_AUTO_FUNCTION WorkerOverwrite(const QStringList &targets);

  // The camera (Action > Camera and the toolbar's release). The camera
  // object lives on the camera link's threads; these only ask, and the
  // answers (typed, queued) finish the commands, so this thread never
  // waits for the camera.
  void ConnectCamera(bool ShowErrors);
  // Frees the camera object (its own teardown closes the session).
  void RefreshCameraState();
  // One shot into Path: false when a shot is under way, no camera is
  // connected or Path is no folder. A shot whose picture never comes (the
  // release failed, the download failed, the camera went) ends too.
  bool Shot(const QString &Path);
  bool CameraConnected() const { return FCameraPresent; }
  bool Shooting() const { return FShoting; }
  QString CamLastImage() const { return FCamLastImage; }

  // Action > Scanner. Both ask the scanner for its devices first, on its
  // own thread; the answer goes on with the command. Acquire saves the
  // picture as the next free "scan_NNN.jpg" in the tree's folder.
  void ScannerAcquire();
  void ScannerSelectSource();
  // Made at the first scanner command, never at start.
  TSaneScanner &Scanner();
  // Options set before each scan (none: the device's own).
  TSaneOptions ScanOptions;

 signals:
  // A second start handed over its arguments (values absolute).
  void SecondStart(const QStringList &arguments);
  // An item of the list was selected (empty path: none) or opened; the
  // details panel and the viewer subscribe.
  void ItemSelected(const QString &path, bool isFolder);
  void ItemOpened(const QString &path);
  // A file of the list is to be shown in the viewer (opened by the user,
  // named at start or by a second start, or a new picture).
  void OpenFileRequested(const QString &file);

  // The command worker's results (emitted on its thread, always received
  // queued). WM_COMMAND_DONE:
  void CommandDone();
  // WM_FILE_ROTATED
  void FileRotated(const QString &path);
  // WM_FILE_RATED
  void FileRated(const QString &path, int rate);
  // WM_FILE_COMMENTED
  void FileCommented(const QString &path, const QString &comment);
  // WM_FOLDER_REFRESH
  void FolderRefresh(const QString &folder);
  // WM_FILE_DELETED, WM_FILE_MOVED, WM_FILE_INSERTED, WM_FOLDER_INSERTED,
  // WM_FOLDER_MOVED, WM_FOLDER_CREATED
  void FileDeleted(const QString &path);
  void FileMoved(const QString &path);
  void FileInserted(const QString &path, int rate);
  void FolderInserted(const QString &path, int rate);
  void FolderMoved(const QString &oldPath, const QString &newPath);
  void FolderCreated(const QString &path, bool rename);
  // A rating was not written: rate boxes showing it fall back to rate, the
  // value the item still holds.
  void FileRateFailed(const QString &path, int rate);
  // A command failed with a message for the user.
  void CommandFailed(const QString &path, const QString &message);
  // A batch of copies or moves ended (WM_FOLDER_REFRESH comes with its end
  // block).
  void TransferReported(std::shared_ptr<const TTransferReport> report);
  // The overwrite question was put on screen (tests answer it).
  void OverwriteAsked();
  // A scanner command ended: the file written, empty when none was.
  void ScanEnded(const QString &file);
  // The camera object was made (or freed: present false), a transfer ended.
  void CameraStateChanged(bool present);
  void CameraTransferEnded(quint32 error);

 public slots:
  void HandOver(const QStringList &arguments);

 public:
  // What a second start handed over, for the log: "COUNT arguments: " and
  // the first three, then " and N more" (a start may name thousands).
  static QString HandOverText(const QStringList &arguments);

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

  void HookWorker();
  // The folder tree's in-place editor and drop target.
  void HookFolderTree();
  bool FolderTreeDropEvent(QEvent *event);
  void ConnectFrames();
  void ShowOverwriteDialog();
  void ShowTransferReport(const TTransferReport &report);
  // The commands of this window that need no window of their own.
  void HookCommands();
  // Screenshots, file types, comments and the update checker.
  void CreateDesktopComponents();
  void HookFavorites();
  void HookCompanions();
  void ShowFavoritesPopup(const QPoint &pos);
  // Answers the open overwrite question, if any.
  void AnswerOverwrite(E_AUTO_FUNCTION answer);
  // The scanner's commands and their steps (F_Lumivue_Scanner.cpp).
  enum class TScanStep { None, Acquire, SelectSource, Scanning };
  void HookScanner();
  void ScannerDevicesListed(const QList<TSaneDevice> &devices, const QString &error);
  void StartScan(const QString &device);
  void ScannerFinished(std::shared_ptr<const TBitmap32> picture, TScanResult result, const QString &message);
  void ShowScannedImage(const QString &file);
  // A new picture of the folder shown: the list reads the folder again; once
  // it holds the picture, it is selected and opened as asked.
  void ShowNewPicture(const QString &file, bool select, bool open);
  // The camera's commands and answers (F_Lumivue_Camera.cpp).
  void HookCamera();
  void CameraRelease();
  void CameraTransfer();
  void CameraLinkConnected(bool present, const QString &model, quint32 error);
  void CameraPictureReceived(const QString &file);
  void ShotEnded(bool failed);
  std::unique_ptr<TCameraLink> FCameraLink;
  bool FCameraObject = false;  // FAppMaster is not nil
  bool FCameraPresent = false;
  bool FCameraConnecting = false;
  bool FConnectShowErrors = false;
  bool FShoting = false;
  bool FShotFromMenu = false;
  // The status bar's progress bar serves the camera while a picture or a
  // transfer comes in, and the list's metadata progress otherwise.
  bool FCameraTransferBar = false;
  bool FCameraDownloadBar = false;
  int FListProgressLoaded = 0;
  int FListProgressTotal = 0;
  void ShowListProgress();
  void CameraBarDone();
  QString FCamLastImage;
  std::unique_ptr<TSaneScanner> FScanner;
  TScanStep FScanStep = TScanStep::None;
  QString FScanFolder;
  QProgressDialog *FScanProgress = nullptr;
  // A capture runs (its name may be being asked for, while the hot key
  // comes again).
  bool FScreenshotBusy = false;

  // A window made on first use: bound to the localiser once it has
  // started (before, its start finds the window), themed like the dialogs.
  template <class T, class TMake>
  T *MadeOnFirstUse(T *&window, TMake make) {
    if (!window) {
      window = make();
      WindowMade(window);
    }
    return window;
  }
  void WindowMade(QWidget *window);
  // The dialogs that take the theme colours, by class.
  void ApplyDialogTheme(QWidget *window);
  TFrmOverwrite *FFrmOverwrite = nullptr;
  TFrmWorking *FFrmWorking = nullptr;
  TfrmDeleteDlg *FfrmDeleteDlg = nullptr;
  TfrmRename *FfrmRename = nullptr;
  TfrmEditFavorite *FfrmEditFavorite = nullptr;
  TfrmAddCollection *FfrmAddCollection = nullptr;
  TFrmOptions *FFrmOptions = nullptr;
  TfrmScreenshot *FfrmScreenshot = nullptr;
  TfrmFileFormats *FfrmFileFormats = nullptr;
  TfrmComment *FfrmComment = nullptr;
  TFrm_AllowCheckUpdate *FFrm_AllowCheckUpdate = nullptr;
  TFrmSorting *FFrmSorting = nullptr;
  TfrmScanSource *FfrmScanSource = nullptr;

  TLumivueData *FData = nullptr;  // the worker's
  TMainThemeColors FTheme;        // FMenuColor, FBgColor, FFormColor, FFontColor
  // The open overwrite question: the worker waits on its future.
  std::mutex FAskLock;
  std::shared_ptr<std::promise<E_AUTO_FUNCTION>> FAnswer;
  QStringList FAskedTargets;  // the names the open question is about
  bool FClosing = false;
  // Failed commands' messages not shown yet: while one box is open, the
  // failures that follow (a batch on a file system that keeps no ratings)
  // are gathered into the next box instead of stacking boxes.
  QStringList FFailures;
  bool FShowingFailures = false;
  QStringList FArguments;
  QPointer<TfrmAbout> FAbout;
  bool FInitialized = false;
  // The window is being closed: its floating panels' close events are not
  // the user's. The layout is stored as the close begins, before them.
  bool FWindowClosing = false;
  bool FLayoutStored = false;
  // Each panel's size while docked, as it last was.
  QHash<const QDockWidget *, QSize> FDockedSizes;
  // A floating panel's split size: the docked size it goes back to when it
  // is docked again (the one it had when it was floated, or the stored one
  // when it floats from the start); empty where none is known.
  QHash<const QDockWidget *, QSize> FSplitSizes;
  bool FApplyingLayout = false;
  bool FHotKeyAtStart = false;  // the stored hot key is being set at start
  // A panel floated or docked again by the user.
  void DockFloatingChanged(QDockWidget *dock, bool floating);
  // The height a docked panel had when the user hid it; it comes back at it
  // (the toolkit would give it a height of its own).
  QHash<const QDockWidget *, int> FHiddenHeights;
  void DockShownOrHidden(QDockWidget *dock, bool shown);
  // One docked panel to a height, the others of its side as they are but
  // the one that gives or takes the room.
  void ResizeDockHeight(QDockWidget *dock, int height);
  bool FActivationQueued = false;
  bool FQuitAfterStart = false;
  bool FExposedReported = false;
  // The start, a listing, the metadata or a batch of thumbnails has ended:
  // the free heap goes back to the system once the window has been quiet.
  std::unique_ptr<THeapTrimmer> FHeapTrim;
  bool FWorking = false;
  QString FFileToOpen;
  QString FNewFolderName;
  QString FTreeTarget;
  TTreeScrollKeeper *FTreeKeeper = nullptr;  // shows FTreeTarget while the tree is read
  QStringList FFileList;                     // the custom order of the folder shown, full paths
  QString FShopTarget;                       // the folder of the shop copies on their way
  TStartChoice FStartChoice;
  std::unique_ptr<IShootingHost> FShootingHost;
};

// Prints "lumivue: <what>" on stdout when $LUMIVUE_REPORT_START is set: the
// moments a start benchmark and the process tests wait for.
void ReportStartEvent(const QString &what);
bool ReportingStart();
// The start clock, from the program body's first line; "lumivue: phase
// <name> <ms since then>" under the same variable.
void StartStartClock();
void ReportStartPhase(const char *name);
