// The main window's picture commands: rotate and rate, open with, print,
// geotag, the shop's amounts, the details panel and toolbar, screenshots
// and comments.
#include "F_Lumivue_Main.h"
#include "F_Lumivue_Parts.h"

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

namespace {
// JPEG files, for rotation, by their extension in lower case; the worker
// still judges the content.
bool IsJpegName(const QString &path) {
  // Only the last extension counts and case does not: "A.JPG" passes, "a.jpg.png" and a name
  // without an extension do not. The file itself is not opened here.
  const QString ext = QFileInfo(path).suffix().toLower();
  return ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("jpe");
}
}  // namespace

// A null item or a folder is ignored without a message. A file that is not a JPEG goes on to
// RotateFile, which tells the user.
void TfrmMain::RotateImage(TMyExplorerItem *Item, int Angle) {
  if (!Item || Item->IsFolder) return;
  RotateFile(Item->Path, Angle);
}

// Turns the JPEG files of the selection as one order. Other files and folders are dropped
// silently, unlike in RotateFile, which warns: with three JPEGs and two PNGs selected, three files
// are sent and the working display is told three.
void TfrmMain::RotateSelectedImages(int Angle) {
  if (RefuseUnreadableSelection()) return;
  AddRecentCurrentFolder();
  QStringList files = ExplorerListview->SelectedPaths();
  files.removeIf([](const QString &path) { return !IsJpegName(path); });
  if (files.isEmpty()) return;
  // Each turned file reloads its thumbnail when the worker reports it.
  ShowWorking(int(files.size()));
  Lumivue->Rotate(files, Angle);
}

// Unlike rotation, rating does not look at the file type; only null items and folders are passed
// over.
void TfrmMain::RateItem(TMyExplorerItem *Item, int Rate) {
  if (!Item || Item->IsFolder) return;
  Lumivue->Rate(Item->Path, Rate);
}

void TfrmMain::RateSelectedImages(int Rate) {
  if (RefuseUnreadableSelection()) return;
  QStringList files;
  // The list hands out folders as well as files, and the disk is asked which is which. The count
  // given to ShowWorking must be taken after this filter, so that it matches the number of files
  // sent.
  for (const QString &path : ExplorerListview->SelectedPaths())
    if (!QFileInfo(path).isDir()) files << path;
  if (files.isEmpty()) return;
  ShowWorking(int(files.size()));
  Lumivue->Rate(files, Rate);
}

// Acts on the first selected item alone, however many are selected. A false answer from OpenWith
// shows up only as text in the status bar, not as a message box.
void TfrmMain::OpenWithSelected() {
  if (RefuseUnreadableSelection()) return;
  const TMyExplorerItem *item = ExplorerListview->FirstSelected();
  if (!item) return;
  if (!OpenWith(this, item->Path))
    StatusPanels[0]->setText(localise_in_code(QStringLiteral("No program was started")));
}

// Prints the selected files and leaves out folders. Two kinds of failure are kept apart: printing
// that could not start at all, and single pictures that failed while the others went through.
void TfrmMain::PrintSelected() {
  if (RefuseUnreadableSelection()) return;
  QStringList files = ExplorerListview->SelectedPaths();
  files.removeIf([](const QString &path) { return QFileInfo(path).isDir(); });
  if (files.isEmpty()) return;
  // The desktop's print dialog stands where the photo printing wizard was.
  QStringList failed;
  QString error;
  // False means the printing itself was not available, so the list of failed pictures says nothing
  // then and the method ends here.
  if (!PrintFiles(this, files, &failed, &error)) {
    ReportModuleFailure(localise_in_code(QStringLiteral("Printing could not be loaded: %s")), error,
                        kAppTitle);
    return;
  }
  // Printing ran, but some pictures did not make it; they are named one per line.
  if (!failed.isEmpty())
    UniMessageBox(localise_in_code(QStringLiteral("These pictures could not be printed:")) +
                      QLatin1Char('\n') + failed.join(QLatin1Char('\n')),
                  kAppTitle, MB_OK | MB_ICONWARNING);
}

void TfrmMain::GeoTagSelected() {
  if (RefuseUnreadableSelection()) return;
  // GeotagWindow is a hook that may be unset; the command then does nothing, not even the check
  // for an empty selection.
  if (!GeotagWindow) return;
  const QStringList paths = ExplorerListview->SelectedPaths();
  if (paths.isEmpty()) {
    UniMessageBox(localise_in_code(QStringLiteral("No photo selected")), kAppTitle, MB_OK | MB_ICONWARNING);
    return;
  }
  GeotagWindow(paths);
}

// Makes an edited copy of the one selected picture and returns the path of the new file. Every
// other outcome returns an empty string: no single file selected, no chooser set, a failed load or
// save, or a chooser that was turned down. Only the load and save failures are logged and shown
// here.
QString TfrmMain::TonwiseSelected() {
  if (RefuseUnreadableSelection()) return QString();
  const QStringList selected = ExplorerListview->SelectedPaths();
  if (selected.size() != 1 || QFileInfo(selected.first()).isDir() || !TonwiseChooser) return QString();
  AddRecentCurrentFolder();
  const QString source = selected.first();
  TBitmap32 picture;
  TZELMetaData meta;
  // The metadata read here is kept in meta and handed to the writer below, so that the copy is
  // saved with it.
  if (LoadImageFileOriented(picture, source, &meta, QString(), LM_FULLVIEW, mtOrientation) != LOAD_SUCCESS) {
    GlobalAddLog(LK_ERROR, QStringLiteral("Loading failed: ") + source);
    UniMessageBox(localise_in_code(QStringLiteral("Loading failed")), kAppTitle, MB_OK | MB_ICONERROR);
    return QString();
  }
  TBitmap32 result;
  // A false answer means no result was chosen. That is no error, so nothing is logged and no file
  // is made.
  if (!TonwiseChooser(
          &picture, &result,
          localise_in_code(QStringLiteral(
              "Tonwise - Click to select - Double click to edit - Close window to keep selected")),
          0x808080))
    return QString();
  // The first free name once the picture is whole: an existing file is
  // never written over.
  TZELGDIPLoader writer;
  // The first function gives the candidate name for a number, the second writes the picture to the
  // device it is given. The answer is the name really used, which may differ from the one for 0,
  // so the code below must use target and not work the name out again.
  const QString target =
      writer.SaveToFreeName([&](int n) { return TonwiseCopyName(source, n); }, &meta,
                            [&](QIODevice &s) { return writer.SaveToJpgStream(result, &meta, s, 90, -1); });
  if (target.isEmpty()) {
    // No name was settled when saving failed, so the log gives the candidate for 0.
    GlobalAddLog(LK_ERROR, QStringLiteral("Saving failed: ") + TonwiseCopyName(source, 0));
    UniMessageBox(localise_in_code(QStringLiteral("Saving failed")), kAppTitle, MB_OK | MB_ICONERROR);
    return QString();
  }
  // The list is read again only when the copy landed in the folder it shows.
  if (QFileInfo(target).path() == ExplorerListview->RootFolder()) ExplorerListview->Rebuild(false);
  return target;
}

// The check mark of the menu item is the state itself; there is no second flag to keep in step
// with it.
bool TfrmMain::ShopPrinting() const {
  return Item("mnuShopPrinting")->isChecked();
}

void TfrmMain::SetShopPrinting(bool on) {
  QAction *mode = Item("mnuShopPrinting");
  if (mode->isChecked() != on) mode->setChecked(on);  // comes back here through toggled
}

// Writes the amount into each selected item as it is, with no check of its range and none for
// folders. CopyShopImages sorts that out later: it takes files with an amount above 0 only.
void TfrmMain::SetSelectionAmount(int amount) {
  TExplorerModel *model = ExplorerListview->Model();
  for (const QModelIndex &index : ExplorerListview->selectionModel()->selectedIndexes())
    if (TMyExplorerItem *item = model->ItemOf(index)) {
      item->Duplicates = amount;
      model->ItemChanged(index.row());
    }
}

// Goes through the whole list, not just the selection. Rows that already stand at 0 are skipped,
// so no change is reported for them.
void TfrmMain::ResetAmounts() {
  TExplorerModel *model = ExplorerListview->Model();
  for (int row = 0; row < model->rowCount(); ++row)
    if (TMyExplorerItem *item = model->Item(row); item && item->Duplicates != 0) {
      item->Duplicates = 0;
      model->ItemChanged(row);
    }
}

// Collects the files with an amount above 0, turns them into source and target pairs and queues
// the copies. Returns the number queued, or 0 after a message when nothing was sent.
int TfrmMain::CopyShopImages(const QString &folder) {
  QList<QPair<QString, int>> amounts;
  QStringList unreadable;
  const TExplorerModel *model = ExplorerListview->Model();
  for (int row = 0; row < model->rowCount(); ++row)
    if (const TMyExplorerItem *item = model->Item(row); item && !item->IsFolder && item->Duplicates > 0) {
      if (item->UnreadableName) unreadable << FileNameForDisplay(item->Path);
      amounts.append({item->Path, item->Duplicates});
    }
  // One unreadable name stops the whole order, so the user never gets a partial set without
  // noticing. All such names are gathered first and shown in a single message.
  if (!unreadable.isEmpty()) {
    UniMessageBox(UnreadableNamesText(unreadable), kAppTitle, MB_OK | MB_ICONWARNING);
    return 0;
  }
  const QList<QPair<QString, QString>> pairs = ShopCopyPairs(amounts, QDir::cleanPath(folder));
  if (pairs.isEmpty()) {
    UniMessageBox(localise_in_code(QStringLiteral("No images to copy.")), kAppTitle, MB_OK | MB_ICONWARNING);
    return 0;
  }
  // The same cleaned form of the folder that the pairs were built from is remembered and passed
  // on, so the two can be compared as text.
  FShopTarget = QDir::cleanPath(folder);
  const int queued = Lumivue->CopyPairs(pairs, FShopTarget);
  // The working display is for several files: one queued copy runs without it, two show it with a
  // count of 2.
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
    // Triggers the menu command instead of connecting directly, so a click here and one in the
    // menu take the same path.
    if (QAction *connect = FMain->Item(QStringLiteral("mnuConnect"))) connect->trigger();
  }
  bool TakeShot(const QString &folder) override {
    // An empty folder stands for "no special target": the shot then goes to the folder of the
    // tree.
    return FMain->Shot(folder.isEmpty() ? FMain->TreeFolder() : folder);
  }
  void SetShotChecked(bool checked) override {
    if (QAction *shot = FMain->Item(QStringLiteral("mnuCameraRelease"))) {
      // Qt ignores setChecked on an action that is not checkable, so this must come first.
      shot->setCheckable(true);
      shot->setChecked(checked);
    }
  }
  QString TreeFolder() override { return FMain->ExplorerListview->RootFolder(); }
  void Warn(const QString &text) override { UniMessageBox(text, kAppTitle, MB_OK | MB_ICONWARNING); }

 private:
  // Not owned. The window owns this host through FShootingHost, so the pointer holds as long as
  // the host does.
  TfrmMain *FMain;
};

}  // namespace

// Ties the toolbar and the details panel to the window: first the data and objects they work on,
// then the signals in both directions. The frames, the list and the menus must exist by now, and a
// second call would connect everything twice.
void TfrmMain::ConnectFrames() {
  // The window keeps the host; the toolbar gets a bare pointer, so FShootingHost must not be
  // replaced without calling SetHost again.
  FShootingHost = std::make_unique<TMainShootingHost>(this);
  TFrameToolbar &bar = *FFrameToolbar;
  bar.SetData(FData);
  bar.SetHost(FShootingHost.get());
  bar.SetList(ExplorerListview);
  bar.SetSortMenu(findChild<QMenu *>(QStringLiteral("mnuSortBy")));
  bar.UpdateToolbar();
  connect(&bar, &TFrameToolbar::RefreshClicked, this, &TfrmMain::mnuRefreshClick);
  connect(bar.btShowFolders, &QAction::triggered, this, [this] { PanelMenuClick("TreeviewPanel"); });
  // The signal's own argument is not used: Qt also reports a dock as not visible when it lies
  // behind another tab. isHidden tells whether it was really closed.
  connect(tbxFolders, &QDockWidget::visibilityChanged, bar.btShowFolders,
          [action = bar.btShowFolders, dock = tbxFolders] { action->setChecked(!dock->isHidden()); });
  // Toolbar buttons on the left, the menu items they stand for on the right. A button has no logic
  // of its own; it triggers its item.
  const std::pair<QAction *, const char *> actions[] = {{bar.xi_burn, "mnuBurn"},
                                                        {bar.xi_createdvdslideshow, "mnuCreateDVD"},
                                                        {bar.xi_PublishOnWeb, "mnuWebAlbum"},
                                                        {bar.xi_resize, "mnuResize"}};
  for (const auto &[action, item] : actions)
    if (QAction *menu = Item(QString::fromLatin1(item))) {
      connect(action, &QAction::triggered, menu, &QAction::trigger);
      // The changed signal reports later changes only, so the present state is copied once by
      // hand.
      action->setEnabled(menu->isEnabled());
      // A copy: clang 14 cannot capture a structured binding.
      connect(menu, &QAction::changed, action, [button = action, menu] { button->setEnabled(menu->isEnabled()); });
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
  // The toolbar only asks. The handlers below decide whether a request concerns one file or the
  // whole selection.
  connect(&bar, &TFrameToolbar::RotateRequested, this, &TfrmMain::FrameRotate);
  connect(&bar, &TFrameToolbar::DeleteRequested, this, &TfrmMain::FrameDelete);
  connect(&bar, &TFrameToolbar::RateRequested, this, &TfrmMain::FrameRate);

  TFrameDetails &details = *FFrameDetails;
  // The dock shows what it is given; the panel waits for a selection.
  details.HideDetails();
  details.SetList(ExplorerListview);
  details.SetInterpolation(FData->Interpolation);
  connect(&details, &TFrameDetails::RateRequested, this, &TfrmMain::FrameRate);
  // Queued, so the panel takes the news after the code that sent it has returned.
  connect(this, &TfrmMain::FileRated, &details, &TFrameDetails::FileRated, Qt::QueuedConnection);
  connect(this, &TfrmMain::CommandFailed, &details,
          [panel = &details](const QString &path, const QString &) { panel->RateFailed(path); },
          Qt::QueuedConnection);
  // Both failure signals end in the panel's RateFailed with the path alone; the message of the one
  // and the rating of the other are dropped.
  connect(this, &TfrmMain::FileRateFailed, &details,
          [panel = &details](const QString &path, int) { panel->RateFailed(path); });
  connect(this, &TfrmMain::FileRateFailed, &bar, &TFrameToolbar::RateFailed);
}

// Shared by the toolbar and the details panel. Without a worker or a path the request is dropped
// silently.
void TfrmMain::FrameRate(const QString &path, int rate) {
  // The list takes the new rating from the worker's answer.
  if (Lumivue && !path.isEmpty()) Lumivue->Rate(path, rate);
}

void TfrmMain::FrameRotate(const QString &path, int angle, bool selection) {
  if (selection) {
    // For a selection only the sign of the angle matters: 90 triggers mnuRotateCW, -90 triggers
    // mnuRotateCCW. For a single file the angle is passed on unchanged.
    if (QAction *rotate = Item(QLatin1String(angle > 0 ? "mnuRotateCW" : "mnuRotateCCW"))) rotate->trigger();
    return;
  }
  RotateFile(path, angle);
}

// True means the order was handed to the worker, not that the file has been turned. False means it
// was refused, with a message for a file that is not a JPEG and without one when there is no
// worker.
bool TfrmMain::RotateFile(const QString &path, int angle) {
  if (!IsJpegName(path)) {
    UniMessageBox(localise_in_code(QStringLiteral("Only JPG rotation are currently allowed")), kAppTitle,
                  MB_OK | MB_ICONWARNING);
    return false;
  }
  if (!Lumivue) return false;
  AddRecentCurrentFolder();
  Lumivue->Rotate(path, angle);
  return true;
}

void TfrmMain::FrameDelete(const QString &path, bool selection) {
  // The selection has its own command; path is not used then.
  if (selection) return DeleteSelectedFiles();
  QString why;
  // Only a refusal is reported here, with the reason after the path when the worker gave one.
  if (Lumivue && !Lumivue->Delete(path, &why))
    UniMessageBox(localise_in_code(QStringLiteral("These files could not be moved to the trash and were kept:")) +
                      QLatin1Char('\n') + (why.isEmpty() ? path : path + QStringLiteral(": ") + why),
                  kAppTitle, MB_OK | MB_ICONWARNING);
}

QString TfrmMain::mnuTakeScreenshotClick() {
  // A second call while a screenshot is still being taken, for instance from the hot key, returns
  // empty at once instead of starting another one.
  if (FScreenshotBusy) return QString();
  FScreenshotBusy = true;
  // Clears the flag on every way out, the early return after an error included; otherwise one
  // failure would block all later screenshots.
  const auto done = qScopeGuard([this] { FScreenshotBusy = false; });
  QString folder = ExplorerListview->RootFolder();
  // With no folder shown in the list, the picture goes to the home folder.
  if (folder.isEmpty()) folder = QDir::homePath();
  const TScreenshotResult result =
      TakeScreenshot(folder, FData->ScreenshotFilename, FData->ScreenshotPrompt, ScreenshotSaveName);
  if (!result.Error.isEmpty()) {
    GlobalAddLog(LK_WARNING, QStringLiteral("Screenshot not saved: ") + result.Error);
    UniMessageBox(result.Error, kAppTitle, MB_OK | MB_ICONWARNING);
    return QString();
  }
  // The result may carry neither an error nor a file name; that passes quietly and returns empty.
  if (!result.FileName.isEmpty() && QFileInfo(result.FileName).absolutePath() == ExplorerListview->RootFolder())
    ExplorerListview->Rebuild(false);
  return result.FileName;
}

void TfrmMain::mnuScreenshotOptionsClick() {
  TfrmScreenshot *dialog = frmScreenshot();
  dialog->SetValues(FData->ScreenshotPrompt, FData->ScreenshotFilename, JvApplicationHotKey1->HotKey());
  // Nothing has been changed up to here, so leaving the dialog any other way keeps the old
  // settings.
  if (dialog->exec() != QDialog::Accepted) return;
  FData->ScreenshotPrompt = dialog->Prompt();
  FData->ScreenshotFilename = dialog->FileName();
  // The hot key is set again only when it differs and the system can offer one at all.
  if (TGlobalHotKey::Available() && dialog->HotKey() != JvApplicationHotKey1->HotKey())
    JvApplicationHotKey1->SetHotKey(dialog->HotKey());
}

// Edits the comment of exactly one selected file. The new text goes to the worker; the item in the
// list is not changed here.
void TfrmMain::CommentSelected() {
  if (RefuseUnreadableSelection()) return;
  const QStringList selected = ExplorerListview->SelectedPaths();
  if (selected.size() != 1) return;
  AddRecentCurrentFolder();
  TMyExplorerItem *item = ExplorerListview->FirstSelected();
  // The metadata must be fully loaded. Otherwise the dialog would open without the comment the
  // file already has, and accepting it could overwrite that comment.
  if (!item || item->IsFolder || !item->MetaData || item->MetaDataState != msLoaded) return;
  TfrmComment *dialog = frmComment();
  dialog->SetComment(item->MetaData->Comment);
  if (dialog->ShowModal() != QDialog::Accepted) return;
  Lumivue->Comment(item->Path, dialog->Comment());
}
