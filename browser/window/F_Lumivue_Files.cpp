// The main window's file commands: the worker's hub, delete, cut, copy,
// paste and move, the menu commands and the cache.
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
#include "C_NetUpdater.h"
#include "C_ShellPathEditBar.h"
#include "C_ZELExplorerListview.h"
#include "CustomLog.h"
#include "F_About.h"
#include "F_AddCollection.h"
#include "F_Comment.h"
#include "F_DeleteDlg.h"
#include "F_EditFavorite.h"
#include "F_FileFormats.h"
#include "F_FrameDetails.h"
#include "F_FrameToolbar.h"
#include "F_Options.h"
#include "F_Overwrite.h"
#include "F_Rename.h"
#include "F_Screenshot.h"
#include "F_Sorting.h"
#include "F_Working.h"
#include "F_allowcheckupdate.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "TBXEosTheme_ZEL.h"
#include "ThumbCacheFolder.h"
#include "U_CameraLink.h"
#include "U_CommandLine.h"
#include "U_CommandNames.h"
#include "U_Companions.h"
#include "U_ExifStatsModule.h"
#include "U_FolderIcons.h"
#include "U_FolderTreeModel.h"
#include "U_GlobalHotKey.h"
#include "U_HeapTrim.h"
#include "U_ImageFileList.h"
#include "U_Localiser.h"
#include "U_OpenWith.h"
#include "U_PrintModule.h"
#include "U_ProgramModule.h"
#include "U_ScreenShot.h"
#include "U_SystemUtils.h"
#include "U_TreeScrollKeeper.h"
#include "U_UnicodeUtils.h"
#include "U_ZELMetaData.h"
#include "Various_utils_Qt.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELLoaderOrders.h"

// Answers true when the caller must stop, after a box has named the unreadable entries. An empty
// selection has no such names and gives false, so callers still test for an empty selection
// themselves. Delete, cut, copy, transfer and properties ask this first, which means one
// unreadable name holds back the whole selection and not just itself.
bool TfrmMain::RefuseUnreadableSelection() {
  const QStringList names = ExplorerListview->SelectedUnreadableNames();
  if (names.isEmpty()) return false;
  UniMessageBox(UnreadableNamesText(names), kAppTitle, MB_OK | MB_ICONWARNING);
  return true;
}

void TfrmMain::DeleteSelectedFiles() {
  if (RefuseUnreadableSelection()) return;
  QStringList reasons;
  const QStringList failed = ExplorerListview->SelectedFilesDelete(&reasons);
  if (failed.isEmpty()) return;
  // Nothing that cannot go to the trash is deleted outright. Each name with
  // why it stayed (another program holding it, among others).
  QStringList lines;
  // Entry i of reasons belongs to entry i of failed. QStringList::value gives an empty string past
  // the end, so a name without a reason is listed alone, with no colon after it.
  for (qsizetype i = 0; i < failed.size(); ++i)
    lines << (reasons.value(i).isEmpty() ? failed[i] : failed[i] + QStringLiteral(": ") + reasons.value(i));
  UniMessageBox(
      localise_in_code(QStringLiteral("These files could not be moved to the trash and were kept:")) +
          QLatin1Char('\n') + lines.join(QLatin1Char('\n')),
      kAppTitle, MB_OK | MB_ICONWARNING);
}

void TfrmMain::mnuRefreshClick() {
  // Every folder the tree has read is read again, also while a collection
  // is shown.
  FolderModel->setRootPath(QStringLiteral("/"));
  // A collection is laid over the folder shown last: the list is that
  // folder's again.
  if (ExplorerListview->RootFolder().isEmpty() && !FData->LastFolder.isEmpty()) {
    // An empty RootFolder marks a collection. Browsing to the last folder already fills the list,
    // so the Refresh below is left out. With no last folder known, the collection itself is
    // refreshed.
    TreeBrowseTo(FData->LastFolder);
    return;
  }
  ExplorerListview->Refresh();
}

// ---------------------------------------------------------------- the hub

void TfrmMain::HookWorker() {
  // The worker's handlers turn its events into signals of this window, and the queued connections
  // further down bring them back on the GUI thread. Widgets and items may be touched only there,
  // so a new handler has to take the same two steps.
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
          // The item is looked up by path when the queued call runs, not when the rating failed,
          // because the list may have changed in between. A file no longer listed, or one whose
          // metadata is not loaded, falls back to 0.
          const TMyExplorerItem *item =
              ExplorerListview->Model()->Item(ExplorerListview->Model()->RowOfPath(file));
          const int stored =
              item && item->MetaData && item->MetaDataState == msLoaded ? item->MetaData->Rating() : 0;
          // A negative stored rating is raised to 0, so -1 goes out as 0 and 3 stays 3. Receivers
          // get a number of stars they can show.
          emit FileRateFailed(file, std::max(stored, 0));
        },
        Qt::QueuedConnection);
  });
  w.SetOncommented(
      [this](const QString &file, const QString &comment) { emit FileCommented(file, comment); });
  w.SetOnRefresh([this](const QString &folder) { emit FolderRefresh(folder); });
  w.SetOnFailed([this](const QString &file, const QString &message) { emit CommandFailed(file, message); });
  // Unlike the handlers around it, this one returns a value: the worker stands still inside it
  // until the user has answered or the window closes.
  w.SetOnOverwrite([this](const QStringList &targets) { return WorkerOverwrite(targets); });
  // The report travels as a shared pointer to const, so the queued signal carries no copy of its
  // lists and neither thread can change it while the other reads.
  w.SetOnTransferReport(
      [this](std::shared_ptr<const TTransferReport> report) { emit TransferReported(report); });

  // The GUI side, always queued.
  connect(
      this, &TfrmMain::CommandDone, this,
      [this] {
        // A single pasted or transferred file opens no progress window, yet its command still ends
        // here, hence the test for a visible one.
        if (FFrmWorking && FFrmWorking->isVisible()) FFrmWorking->Advance();
      },
      Qt::QueuedConnection);
  connect(
      this, &TfrmMain::FileRotated, this,
      [this](const QString &file) { ExplorerListview->ReloadItem(file, true); }, Qt::QueuedConnection);
  connect(
      this, &TfrmMain::FileRated, this,
      [this](const QString &file, int) {
        ExplorerListview->ReloadItem(file, false);
        ExplorerListview->ReloadSidecarSharers(file);
      },
      Qt::QueuedConnection);
  connect(
      this, &TfrmMain::FolderRefresh, this,
      [this](const QString &folder) {
        // The folder is cleaned before the comparison because RootFolder is compared as plain
        // text: "/photos/" would otherwise not match "/photos". A refresh for a folder that is not
        // on show is dropped.
        if (!folder.isEmpty() && QDir::cleanPath(folder) == ExplorerListview->RootFolder())
          ExplorerListview->Rebuild(false);
      },
      Qt::QueuedConnection);
  connect(
      this, &TfrmMain::CommandFailed, this,
      [this](const QString &, const QString &message) {
        // Failures are collected while a box is open. If one command fails and seven more follow
        // before the user closes its box, the first box shows one message and the second shows
        // five and "2 more commands failed".
        FFailures << message;
        if (FShowingFailures) return;  // the open box's loop delivered it; it goes into the next box
        FShowingFailures = true;
        while (!FFailures.isEmpty()) {
          // The list is emptied before the box opens. Messages that arrive while it is open then
          // land in a fresh list, and the loop shows them next without repeating the old ones.
          const QStringList shown = std::exchange(FFailures, {});
          constexpr int kListed = 5;
          QString text = shown.mid(0, kListed).join(QStringLiteral("\n\n"));
          if (shown.size() > kListed)
            text +=
                QStringLiteral("\n\n") +
                SafeFormat(localise_in_code(QStringLiteral("%d more commands failed; the log names them.")),
                           {int(shown.size() - kListed)});
          UniMessageBox(text, kAppTitle, MB_OK | MB_ICONWARNING);
        }
        FShowingFailures = false;
      },
      Qt::QueuedConnection);

  connect(
      this, &TfrmMain::TransferReported, this,
      [this](std::shared_ptr<const TTransferReport> report) {
        if (!report) return;
        if (report->Kind == TTransferKind::Copy && !FShopTarget.isEmpty()) {
          // The shop copies' batch: one box, success or not.
          const QString folder = std::exchange(FShopTarget, QString());
          // A kept file counts as an error here, although ShowTransferReport does not open a box
          // for kept files alone: the shop's folder has to hold the whole batch.
          const bool ok = report->Failed.isEmpty() && !report->Cancelled && report->Kept.isEmpty();
          UniMessageBox(SafeFormat(ok ? localise_in_code(QStringLiteral("Images have been copied to %s."))
                                      : localise_in_code(QStringLiteral("Error copying images to %s.")),
                                   {IsolatedText(folder)}),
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
    if (RefuseUnreadableSelection()) return;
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
  // findChild gives null for a menu that does not exist under that name, so each entry is tested
  // before it is connected.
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
  for (const auto &[name, turn] : {std::pair{"mnuRotateCW", 90}, std::pair{"mnuRotateCCW", -90}}) {
    QAction *rotate = Item(QString::fromLatin1(name));
    rotate->setEnabled(true);
    // A copy: clang 14 cannot capture a structured binding.
    connect(rotate, &QAction::triggered, this, [this, angle = turn] { RotateSelectedImages(angle); });
  }
  // The menu items mnuRate0 to mnuRate5 carry their rating in their name. The lambda copies i, so
  // each item keeps its own number after the loop has moved on.
  for (int i = 0; i <= 5; ++i) {
    QAction *rate = Item(QStringLiteral("mnuRate%1").arg(i));
    rate->setEnabled(true);
    connect(rate, &QAction::triggered, this, [this, i] { RateSelectedImages(i); });
  }
  connect(ExplorerListview, &TZELExplorerListview::SelectionChangedItem, this,
          [this](const QString &path, bool isFolder) {
            // The menu is switched off as a whole for an empty path or a folder, so its rotate and
            // rate items can stay enabled one by one.
            if (QMenu *photo = findChild<QMenu *>(QStringLiteral("mnuPhoto")))
              photo->setEnabled(!path.isEmpty() && !isFolder);
          });
}

// Runs on the worker thread. It publishes a promise, asks the GUI thread to show the dialog and
// sleeps on the future until AnswerOverwrite fills it. Called on the GUI thread it would hang,
// because the queued dialog could then never open.
E_AUTO_FUNCTION TfrmMain::WorkerOverwrite(const QStringList &targets) {
  std::future<E_AUTO_FUNCTION> answer;
  {
    // The closing flag is read under the same lock that publishes the promise. A window marked as
    // closing gets EAF_CANCEL at once, and no new question is left waiting for a dialog.
    std::lock_guard guard(FAskLock);
    if (FClosing) return EAF_CANCEL;
    FAnswer = std::make_shared<std::promise<E_AUTO_FUNCTION>>();
    FAskedTargets = targets;
    // The future is taken while the lock is held: once it is released, AnswerOverwrite may move
    // the promise out of FAnswer.
    answer = FAnswer->get_future();
  }
  // WM_ASK_OVERWRITE
  QMetaObject::invokeMethod(this, &TfrmMain::ShowOverwriteDialog, Qt::QueuedConnection);
  // The wait must stay outside the lock. AnswerOverwrite needs FAskLock to reach the promise, so
  // waiting with it held would block both threads for good.
  return answer.get();
}

void TfrmMain::ShowOverwriteDialog() {
  QStringList targets;
  {
    // The targets are copied under the lock and the dialog is opened without it, so the lock is
    // held only for the copy and never while a window is being set up.
    std::lock_guard guard(FAskLock);
    if (!FAnswer) return;  // answered meanwhile (the window is closing)
    targets = FAskedTargets;
  }
  // Not exec(): the answer arrives with the dialog's end, and nothing here
  // waits for it.
  FrmOverwrite()->SetTargets(targets);
  FrmOverwrite()->open();
  emit OverwriteAsked();
}

// Hands the answer to the waiting worker. The promise is moved out under the lock, so only the
// first caller gets it; a later call finds null and does nothing. Setting a std::promise twice
// would throw.
void TfrmMain::AnswerOverwrite(E_AUTO_FUNCTION answer) {
  std::shared_ptr<std::promise<E_AUTO_FUNCTION>> open;
  {
    std::lock_guard guard(FAskLock);
    open = std::move(FAnswer);
    FAnswer.reset();
  }
  // The value is set after the lock is released, so the worker does not wake only to wait for it.
  // The local pointer keeps the promise alive until then.
  if (open) open->set_value(answer);
}

// Opens the progress window for count queued commands; each CommandDone moves it one step. Those
// signals are queued, so commands that finish before the window is open are still counted once
// control is back in the event loop. It uses open() and not exec(), so the caller goes on at once.
void TfrmMain::ShowWorking(int count) {
  if (count <= 0) return;
  TFrmWorking *working = FrmWorking();
  working->SetMax(count);
  working->pb_progress->setValue(0);
  working->SetPosition(0);
  working->open();
}

void TfrmMain::CutSelectedFiles(bool cut) {
  if (RefuseUnreadableSelection()) return;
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
  // Files win over a picture: a program may put both on the clipboard, and then the files are
  // pasted. Only an image without any file paths is written as a new picture.
  if (data && ReadClipboardFiles(data).Paths.isEmpty() && data->hasImage()) {
    const QString written = PastePicture(qvariant_cast<QImage>(data->imageData()), folder);
    // PastePicture writes the file on this thread without a worker command, so no worker signal
    // announces it and the list is rebuilt here, if it shows that folder.
    if (!written.isEmpty() && QDir::cleanPath(folder) == ExplorerListview->RootFolder())
      ExplorerListview->Rebuild(false);
    return;
  }
  // Files: the worker's paste (moved after a cut, else copied).
  const int queued = Lumivue->Paste(folder);
  if (queued > 1) ShowWorking(queued);
}

void TfrmMain::TransferSelectedFiles(bool move) {
  if (RefuseUnreadableSelection()) return;
  const QStringList paths = ExplorerListview->SelectedPaths();
  if (paths.isEmpty()) return;
  QString title;
  if (paths.size() == 1)
    title =
        SafeFormat(move ? localise_in_code(QStringLiteral("Select the place where \"%s\" shall be moved."))
                        : localise_in_code(QStringLiteral("Select the place where \"%s\" shall be copied.")),
                   {IsolatedText(PathFileName(paths.first()))});
  else
    title = SafeFormat(
        move ? localise_in_code(QStringLiteral("Select the place where %d files shall be moved."))
             : localise_in_code(QStringLiteral("Select the place where %d files shall be copied.")),
        {int(paths.size())});
  // Cancelling the chooser gives an empty string, and nothing is queued.
  const QString folder = QFileDialog::getExistingDirectory(this, title, ExplorerListview->RootFolder());
  if (folder.isEmpty()) return;
  const int queued = move ? Lumivue->Move(paths, folder) : Lumivue->Copy(paths, folder);
  if (queued > 1) ShowWorking(queued);
}

void TfrmMain::ShowTransferReport(const TTransferReport &report) {
  // Only what went wrong or was stopped is worth a box.
  if (report.Failed.isEmpty() && !report.Cancelled && report.Warnings.isEmpty()) return;
  // The total is made up of the items the report accounts for. With 7 done, 2 kept and 1 failed
  // the box says "7 of 10 items were copied."
  const int total = int(report.Done.size() + report.Kept.size() + report.Failed.size());
  QString text = SafeFormat(report.Kind == TTransferKind::Copy
                                ? localise_in_code(QStringLiteral("%d of %d items were copied."))
                                : localise_in_code(QStringLiteral("%d of %d items were moved.")),
                            {int(report.Done.size()), total});
  if (report.Cancelled)
    text += QLatin1Char('\n') + localise_in_code(QStringLiteral("Stopped: an existing file was kept."));
  for (const QString &line : report.Failed + report.Warnings) text += QLatin1Char('\n') + line;
  // Only a failed item makes the box a warning; a stopped transfer or mere warnings are shown as
  // information.
  UniMessageBox(text, kAppTitle, MB_OK | (report.Failed.isEmpty() ? MB_ICONINFORMATION : MB_ICONWARNING));
}

// With clipboard true, Paste is enabled by what the clipboard holds; with false, by the folder
// alone, which leaves the clipboard untouched. The other commands depend on the selection and the
// tree's focus in both cases.
void TfrmMain::UpdateFileCommands(bool clipboard) {
  const qsizetype count = ExplorerListview->SelectedPaths().size();
  const bool selected = count > 0;
  // "Add a comment " works on one item only, and says nothing otherwise.
  for (const char *name : {"tv_Open", "tv_OpenWith", "tv_Print", "mnuPrint", "tv_Cut", "tv_Copy", "tv_Delete",
                           "tv_CopyToFolder", "tv_MoveToFolder", "tv_Comment", "tv_Properties"})
    Item(QString::fromLatin1(name))->setEnabled(selected);
  Item("tv_Rename")->setEnabled(count == 1);
  // The chooser window comes with the viewer; without it the item waits.
  Item("tv_Tonwise")->setEnabled(count == 1 && TonwiseChooser);
  // "Geo Tag" is listed but stays disabled.
  const bool edit = (TreeHasFocus() && !TreeFolder().isEmpty()) || selected;
  // These three act on the tree's folder when the tree has the focus and on the selected files
  // otherwise, as EditCut and EditDelete do, so either one is enough to enable them.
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
  // Must accept what PasteIntoFolder can handle, file paths or an image; otherwise Paste would be
  // offered for nothing or withheld wrongly.
  return data && (!ReadClipboardFiles(data).Paths.isEmpty() || data->hasImage());
}

// Without a current row in the tree, the list's folder stands in. That is empty while a collection
// is shown, so callers test the result before they use it.
QString TfrmMain::TreeFolder() const {
  const QModelIndex current = Treeview1->currentIndex();
  return current.isValid() ? FolderModel->filePath(current) : ExplorerListview->RootFolder();
}

// Gives an empty string for a tree row the model calls a place, which makes cut and delete do
// nothing there. Copying harms no place, so EditCut uses TreeFolder for it.
QString TfrmMain::MovableTreeFolder() const {
  return FolderModel->isPlace(Treeview1->currentIndex()) ? QString() : TreeFolder();
}

bool TfrmMain::TreeHasFocus() const {
  return Treeview1->hasFocus() && Treeview1->currentIndex().isValid();
}

void TfrmMain::EditCut(bool cut) {
  if (!TreeHasFocus()) {
    CutSelectedFiles(cut);
    return;
  }
  const QString folder = cut ? MovableTreeFolder() : TreeFolder();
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

// Refuses places and the root, then asks before deleting. The list leaves the deleted folder also
// when it shows one below it. The slash added for that test matters: after "/a/photos" is deleted,
// "/a/photos/may" is left but "/a/photos2" is not.
void TfrmMain::DeleteTreeFolder() {
  const QString folder = MovableTreeFolder();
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
  // Items that need a selection are not in this list, since UpdateFileCommands switches them;
  // tv_GeoTag is connected above but not enabled here.
  for (const char *name :
       {"mnuClearCache", "mnuShopPrinting", "dup_CopyToFolder", "dup_Apply", "dup_ResetAmounts", "dup_Exit"})
    Item(QString::fromLatin1(name))->setEnabled(true);
}

// True only when at least one file was deleted and none failed. A refused, missing or empty
// folder, a "No" and a partial clearing all give false, each but the "No" after its own box.
bool TfrmMain::ClearCacheFiles() {
  // The same scan and clearing as Tallyscan's: only the default cache folder
  // or one marked with a CACHEDIR.TAG is cleared, and only of the files the
  // suite writes there, so a photo folder chosen as the cache loses nothing.
  const QString noFiles = localise_in_code(QStringLiteral("No cache files found in folder."));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const TCacheFolderScan scan = ScanCacheFolder(ThumbPath(), DefaultThumbPath(), ThumbExt());
  // Override cursors are stacked, so each one set needs one restore. It comes before any box
  // opens, or the user would have to answer under a wait cursor.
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
                               {IsolatedText(scan.Resolved)}),
                    kAppTitle, MB_YESNO | MB_ICONQUESTION) != IDYES)
    return false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Deletes by the scan the user was asked about, so the folder named in the question is the one
  // cleared.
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
  // A complete run may still have deleted nothing, for instance when the files went away while the
  // question was open; the box then says that there were none.
  UniMessageBox(result.Deleted > 0 ? localise_in_code(QStringLiteral("Cache files deleted.")) : noFiles,
                kAppTitle, MB_OK | MB_ICONINFORMATION);
  return result.Deleted > 0;
}

// Gives the path written, or an empty string. A null image or an empty folder ends silently; a
// failed write is logged and shown here, so the caller need not report it again.
QString TfrmMain::PastePicture(const QImage &image, const QString &folder) {
  if (image.isNull() || folder.isEmpty()) return QString();
  const TBitmap32 bitmap = Bitmap32FromQImage(image.convertToFormat(QImage::Format_ARGB32));
  // No metadata and no resolution: the picture alone, under the first free
  // name once it is whole.
  TZELGDIPLoader writer;
  // A bitmap that came out with no width skips the writer and takes the same error path as a
  // failed save. The first lambda offers a name for each number n, the second writes the JPEG data
  // to the stream it is given.
  const QString target =
      bitmap.Width() > 0
          ? writer.SaveToFreeName(
                [&](int n) { return ClipboardPictureName(folder, n); }, nullptr,
                [&](QIODevice &s) { return writer.SaveToJpgStream(bitmap, nullptr, s, 90, -1); })
          : QString();
  if (!target.isEmpty()) return target;
  const QString message =
      SafeFormat(localise_in_code(QStringLiteral("Unable to save the pasted picture in \"%s\"")),
                 {IsolatedText(folder)});
  GlobalAddLog(LK_ERROR, message);
  UniMessageBox(message, kAppTitle, MB_OK | MB_ICONWARNING);
  return QString();
}
