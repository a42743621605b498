// The main window's navigation and hand-over: the folder tree and the
// shown folder, a second start's arguments, drops, favourites and the
// companion programs.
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
#include <utility>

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

namespace {

// The folder change's trace for a developer (QT_LOGGING_RULES="lumivue.tree.debug=true"),
// each line stamped with the milliseconds since boot.
Q_LOGGING_CATEGORY(lcTreeChange, "lumivue.tree", QtWarningMsg)

void TreeChangeStep(const char *step) {
  // The category starts at warning level, so unless debug output is switched on for it a step ends
  // here, before the clock is read or any text is built.
  if (!lcTreeChange().isDebugEnabled()) return;
  // The steady clock never runs backwards, so the difference between two lines is the time a step
  // took even if the system time is set in between.
  const qint64 ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
  qCDebug(lcTreeChange).noquote()
      << QStringLiteral("\"%1\" Changing tree : Step %2").arg(ticks).arg(QLatin1String(step));
}

}  // namespace

// Moves the tree and the list to one folder in a single call. The list is changed directly through
// Treeview1Change rather than by waiting for the tree's event, so callers such as HandOver can
// look for a file in it straight afterwards.
void TfrmMain::TreeBrowseTo(const QString &path) {
  // The paths below are compared as plain strings, so a trailing slash or a ".." must be gone
  // first: "/a/b/" and "/a/b" have to count as the same folder.
  const QString target = QDir::cleanPath(path);
  if (target.isEmpty()) return;
  // The previous target collapses first, so the tree never grows without end;
  // the places on top stay as the user left them.
  if (!FTreeTarget.isEmpty() && FTreeTarget != target && !target.startsWith(FTreeTarget + u'/')) {
    // Climbs from the old target until a folder that also holds the new one. From /a/b/c to /a/d
    // it collapses c and b, then stops at /a because "/a/d" starts with "/a/". Going up to /a/b
    // collapses b as well, and the expand further down opens it again. A new target below the old
    // one skips the climb altogether.
    for (QModelIndex i = FolderModel->index(FTreeTarget); i.isValid(); i = i.parent()) {
      if (target.startsWith(FolderModel->filePath(i) + u'/') || FolderModel->isPlace(i)) break;
      Treeview1->collapse(i);
    }
  }
  // The target is kept even when the tree has no node for it. A later climb from such a path gets
  // an invalid index at once and collapses nothing.
  FTreeTarget = target;
  const QModelIndex index = FolderModel->index(target);
  if (!index.isValid()) {
    FTreeKeeper->Release();
    Treeview1Change(target);  // a folder the tree does not show (hidden): the list goes there all the same
    return;
  }
  // Each folder above the target is opened, from the innermost outwards, so that the target's row
  // can be seen.
  for (QModelIndex i = index.parent(); i.isValid(); i = i.parent()) Treeview1->expand(i);
  Treeview1->expand(index);
  // The tree's own change event comes later, queued, and finds the list there already.
  Treeview1->setCurrentIndex(index);
  FTreeKeeper->Follow(target);
  Treeview1Change(target);
}

// Brings the list, the path bar, the custom order and the camera to a folder. It is reached from
// TreeBrowseTo and from the tree's own change event, and does nothing until FInitialized is set.
void TfrmMain::Treeview1Change(const QString &path) {
  TreeChangeStep("1, before FInitialized");
  if (!FInitialized || path.isEmpty()) return;
  const QString folder = QDir::cleanPath(path);
  // TreeBrowseTo causes two calls for one folder, its own and the tree's queued one. The second
  // stops here, so the order file is not read again and the sorting is not applied twice.
  if (folder == ExplorerListview->RootFolder()) return;
  SetShopPrinting(false);  // a folder change leaves shop printing
  // No nested event loop: the
  // tree's own change reaches this handler queued, after its event is done.
  TreeChangeStep("2, before process messaged");
  TreeChangeStep("3, before Save last images list");
  TreeChangeStep("4, before load custom sort for new path");
  // Set here as well because a click in the tree does not pass through TreeBrowseTo. The next
  // TreeBrowseTo then collapses from the folder the user really left.
  FTreeTarget = folder;
  // The custom order of the new folder; a folder without one keeps the
  // previous list, whose paths match none of its files.
  const QString orderFile = CustomOrderFileName(folder);
  // An empty name means the cache has no place for this folder, which is treated like a folder
  // without a custom order.
  if (!orderFile.isEmpty() && QFileInfo::exists(orderFile)) {
    const TCustomOrder order = ReadCustomOrderFile(orderFile, folder);
    if (order.Found) {
      FFileList.clear();
      // The file holds bare names while the list compares full paths: in /a/b the name x.jpg
      // becomes /a/b/x.jpg. The root already ends in a slash, and a second one would give //x.jpg,
      // which is not the path of any listed file.
      const QString prefix = folder == QLatin1String("/") ? folder : folder + u'/';
      for (const QString &name : order.Names) FFileList << prefix + name;
    }
  }
  // Handed over before BrowseTo, so the view already has the order of the new folder when it turns
  // to it.
  ExplorerListview->SetCustomOrder(FFileList);
  TreeChangeStep("5, before synchronize breadcrumb bar");
  ShellPathEditBar1->SetPath(folder);
  FData->LastFolder = folder;
  TreeChangeStep("6, before make sure listview is updated");
  ExplorerListview->BrowseTo(folder);
  TreeChangeStep("7, before set capture folder for camera");
  // The camera's capture folder follows the folder shown.
  if (FCameraObject && FCameraLink) FCameraLink->SetFolder(folder);
  // The list now shows a folder from the tree, so a favourite or collection opened earlier must
  // not stay marked as if it were the one shown.
  vstFavorites->clearSelection();
  ApplySortSettings();
  UpdateStatusText();
  UpdateFileCommands(false);
  TreeChangeStep("n, before exiting");
  ReportStartEvent(QStringLiteral("folder ") + folder);
}

// Finds where a folder's custom order is kept by asking the thumbnail cache for the place of an
// invented file in that folder. Only the directory of the answer is used, so no file of that name
// has to exist.
QString TfrmMain::CustomOrderFileName(const QString &folder) {
  const QString mapped = ThumbCacheFileName(QDir::cleanPath(folder) + QStringLiteral("/file"));
  if (mapped.isEmpty()) return QString();
  QString dir = QFileInfo(mapped).path();
  while (dir.size() > 1 && dir.endsWith(u'/')) dir.chop(1);
  // The suffix goes on the directory's own name, so the order file lies beside that directory and
  // not in it: a mapped /c/x/file gives /c/x.ZELLumivue.
  return dir + QStringLiteral(".ZELLumivue");
}

// Shows the size of the whole list while nothing is selected, and otherwise the size of the
// selection alone. The note about unreadable names is added behind either text, as in "3 items
// selected", a dot and then "1 with a name that is not valid UTF-8".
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
  // Why commands will refuse what is selected.
  if (const qsizetype unreadable = ExplorerListview->SelectedUnreadableNames().size(); unreadable > 0)
    text +=
        QStringLiteral(" \u00b7 ") +
        SafeFormat(
            localise_in_code(QStringLiteral("%d with a name that is not valid UTF-8: rename to work on it")),
            {int(unreadable)});
  StatusPanels[1]->setText(text);
}

// Opens the file a start asked for once its row is in the list. Until then it returns false and
// keeps FFileToOpen, so it can be called again whenever more of the folder has been listed.
bool TfrmMain::SelectFileToOpen() {
  if (!FInitialized || FFileToOpen.isEmpty()) return false;
  const int row = ExplorerListview->Model()->RowOfPath(FFileToOpen);
  if (row < 0) return false;
  const QModelIndex index = ExplorerListview->Model()->index(row, 0);
  ExplorerListview->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  ExplorerListview->scrollTo(index);
  // The waiting name is cleared before the signal goes out. A slot that leads back into this
  // method finds nothing to open, and the file is not opened twice.
  const QString file = std::exchange(FFileToOpen, QString());
  emit OpenFileRequested(file);
  return true;
}

// Selects a remembered file again without opening it. The name is kept while another folder is
// shown or the row is still to come, and is dropped only once the row is found, so repeated calls
// do no harm.
void TfrmMain::RestoreSelection() {
  if (RestoreSelectedFile.isEmpty() ||
      QFileInfo(RestoreSelectedFile).path() != ExplorerListview->RootFolder())
    return;
  const int row = ExplorerListview->Model()->RowOfPath(RestoreSelectedFile);
  if (row < 0) return;
  RestoreSelectedFile.clear();
  const QModelIndex index = ExplorerListview->Model()->index(row, 0);
  ExplorerListview->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  ExplorerListview->scrollTo(index);
}

void TfrmMain::InvertSelection() {
  const TExplorerModel *model = ExplorerListview->Model();
  // An empty list has no last row: the range below would run to row -1, an invalid index.
  if (model->rowCount() == 0) return;
  // One range over all rows is toggled in a single step, so the selection changes once and not row
  // by row.
  ExplorerListview->selectionModel()->select(
      QItemSelection(model->index(0, 0), model->index(model->rowCount() - 1, 0)),
      QItemSelectionModel::Toggle);
}

// Names at most three arguments. Five of them, a to e, give "5 arguments: a b c and 2 more", a
// single one gives "1 argument: a", and none at all still gives a valid line with a count of 0.
QString TfrmMain::HandOverText(const QStringList &arguments) {
  constexpr int kNamed = 3;
  QString text = arguments.mid(0, kNamed).join(QLatin1Char(' '));
  if (arguments.size() > kNamed) text += QStringLiteral(" and %1 more").arg(arguments.size() - kNamed);
  if (arguments.size() == 1) return SafeFormat(QStringLiteral("1 argument: %s"), {text});
  return SafeFormat(QStringLiteral("%d arguments: %s"), {int(arguments.size()), text});
}

void TfrmMain::HandOver(const QStringList &arguments) {
  // A close goes first: what a second start asked for no longer matters.
  if (FWindowClosing) return;
  // A start may name thousands of files: the log names how many, and the
  // first few.
  Log->AddLog(LK_INFO, QStringLiteral("A second start handed over ") + HandOverText(arguments));
  // The report puts all arguments on one line with tabs between them, so each is first made to fit
  // on one line by itself.
  if (ReportingStart()) {
    QStringList lines;
    for (const QString &argument : arguments) lines << OneLineText(argument);
    ReportStartEvent(QStringLiteral("handover ") + lines.join(QLatin1Char('\t')));
  }
  // Sent for every hand-over that gets past the closing check, even when the arguments name
  // nothing that exists or there are none.
  emit SecondStart(arguments);
  const TStartChoice choice = ChooseStartFolder(arguments, QString());
  if (choice.Folder.isEmpty() && !arguments.isEmpty())
    Log->AddLog(LK_WARNING,
                QStringLiteral("A second start named nothing that exists: ") + HandOverText(arguments));
  // Set before the folder is changed, so the name is already waiting when rows arrive. A start
  // that names no file leaves an earlier waiting one in place.
  if (!choice.FileToOpen.isEmpty()) FFileToOpen = choice.FileToOpen;
  // Before FInitialized the folder is not browsed to. A file named then stays in FFileToOpen,
  // because SelectFileToOpen returns early as well.
  if (FInitialized && !choice.Folder.isEmpty()) TreeBrowseTo(choice.Folder);
  // A folder listed already holds it now; another one when it is listed.
  SelectFileToOpen();
}

namespace {
// The folder tree's in-place editor hands the new name over instead of
// writing it into the model: the worker renames, never replacing a folder
// unasked.
class TFolderRenameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Gets the edited node and the text typed. While it is not set, finishing an edit changes
  // nothing.
  std::function<void(const QModelIndex &, const QString &)> OnRename;
  // The base class would write the text into the model, and a writable file system model renames
  // on disk at once. The model argument is therefore left unused, and the tree shows the old name
  // until the rename has really happened.
  void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override {
    if (const auto *line = qobject_cast<QLineEdit *>(editor); line && OnRename) OnRename(index, line->text());
  }
};
}  // namespace

// Meant to run once: the connections are added and not replaced, so a second run would make each
// command act twice.
void TfrmMain::HookFolderTree() {
  // Renaming (F2 or the popup) goes to the worker; a double click still
  // opens and closes a node.
  FolderModel->setReadOnly(false);
  Treeview1->setEditTriggers(QAbstractItemView::EditKeyPressed);
  // The view does not take ownership of a delegate set on it, so the delegate gets the view as its
  // parent and is deleted with it.
  auto *delegate = new TFolderRenameDelegate(Treeview1);
  delegate->OnRename = [this](const QModelIndex &index, const QString &name) {
    const QString old = FolderModel->filePath(index);
    // Leaving the editor without a change also ends here, and must not queue a rename of a folder
    // to its own name.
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
    // False even though the rename was asked for: the model must not take the new name itself,
    // since the worker may still fail or be refused.
    return false;
  });
  // A folder renamed or moved while the list shows it (or a folder in it):
  // the list follows it.
  connect(
      this, &TfrmMain::FolderMoved, this,
      [this](const QString &from, const QString &to) {
        // The slash keeps a mere likeness of names out: moving /a/b must not affect /a/bc. With
        // /a/b moved to /a/c and /a/b/x shown, the rest "/x" is put behind the new path and the
        // list goes to /a/c/x.
        const QString root = ExplorerListview->RootFolder();
        if (root == from || root.startsWith(from + u'/')) TreeBrowseTo(to + root.mid(from.size()));
      },
      Qt::QueuedConnection);

  // Drops on a folder node: the worker copies or moves.
  Treeview1->setAcceptDrops(true);
  Treeview1->viewport()->setAcceptDrops(true);
  // An item view gets its drag and drop events on the viewport, so a filter on the tree itself
  // would not see them.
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
    // Cut asks for a folder that may be moved, while Copy takes any folder, because copying leaves
    // the source where it is.
    if (const QString folder = MovableTreeFolder(); !folder.isEmpty()) Lumivue->Cut(QStringList{folder});
  });
  connect(Item("ft_Copy"), &QAction::triggered, this, [this] {
    if (!TreeFolder().isEmpty()) Lumivue->Copy(QStringList{TreeFolder()});
  });
  connect(Item("ft_Delete"), &QAction::triggered, this, &TfrmMain::DeleteTreeFolder);
  connect(Item("ft_Rename"), &QAction::triggered, this, [this] {
    // Opens the editor directly, whatever the edit triggers are. The name typed comes back through
    // the delegate's OnRename, just as with F2.
    if (Treeview1->currentIndex().isValid()) Treeview1->edit(Treeview1->currentIndex());
  });
  connect(Item("ft_NewFolder"), &QAction::triggered, this, [this] {
    const QString folder = TreeFolder();
    if (folder.isEmpty()) return;
    // An empty result is the sign of failure, and the only case the user is told about here.
    if (Lumivue->NewFolder(folder).isEmpty())
      UniMessageBox(SafeFormat(localise_in_code(QStringLiteral("No new folder could be made in \"%s\".")),
                               {IsolatedText(folder)}),
                    kAppTitle, MB_OK | MB_ICONWARNING);
  });
  for (const char *name : {"ft_Expand", "ft_Cut", "ft_Copy", "ft_Delete", "ft_Rename", "ft_NewFolder"})
    Item(QString::fromLatin1(name))->setEnabled(true);
  // Del works in the tree itself (the Edit menu's Cut and Copy follow the focus).
  Item("ft_Delete")->setShortcutContext(Qt::WidgetShortcut);
  // A widget shortcut fires only for a widget that holds the action, so without this Del would do
  // nothing in the tree.
  Treeview1->addAction(Item("ft_Delete"));
}

// Handles the drag events of the folder tree. True means the event is dealt with and must not
// reach the tree's own handling; false lets any other event pass.
bool TfrmMain::FolderTreeDropEvent(QEvent *event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
  // Valid for all three types let through, since the enter and move events derive from QDropEvent.
  // A leave event does not, so it must not be added to the test above.
  auto *drop = static_cast<QDropEvent *>(event);
  const QStringList paths = ReadClipboardFiles(drop->mimeData()).Paths;
  // The position is relative to the viewport, which is what indexAt expects. Below the last node
  // the index is invalid, the folder stays empty and the drop is refused.
  const QModelIndex at = Treeview1->indexAt(drop->position().toPoint());
  const QString folder = at.isValid() ? FolderModel->filePath(at) : QString();
  // Never into itself or one of its own folders.
  const bool wanted = !paths.isEmpty() && !folder.isEmpty() &&
                      std::none_of(paths.begin(), paths.end(), [&](const QString &p) {
                        // Dropping /a on /a/b is refused, dropping /a on /ab is not. One such path
                        // among many refuses the whole drop, so nothing is done by halves.
                        return folder == p || folder.startsWith(p + u'/');
                      });
  if (!wanted) {
    drop->ignore();
    return true;
  }
  if (type == QEvent::Drop) {
    // Only a proposed move moves; any other action, a link for instance, becomes a copy. The event
    // then reports a copy in both cases, because a source told of a move might delete files the
    // worker is still to move.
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
  // The progress display appears from two queued items on; a single one runs without it.
  if (queued > 1) ShowWorking(queued);
}

// ---------------------------------------------------------------- favourites

void TfrmMain::HookFavorites() {
  // Hands the favourites tree the two views and a set of callbacks. The callbacks are asked at the
  // moment of use, so a changed option or caption counts without hooking up again.
  TFavoritesTree *tree = vstFavorites;
  tree->FolderTree = Treeview1;
  tree->ThumbList = ExplorerListview;
  tree->EditFavorite = [this] { return frmEditFavorite(); };
  tree->AddCollection = [this] { return frmAddCollection(); };
  // Without FData the limit is 0.
  tree->MaxRecentFolders = [this] { return FData ? int(FData->RecentFolders) : 0; };
  // The menu text may carry an ampersand that marks its access key, and a favourite's caption must
  // not show it: "&New" becomes "New".
  tree->NewFavoriteCaption = [this] { return Item("fav_NewFavorite")->text().remove(u'&'); };
  // Folders are dragged from the tree to the favourites.
  Treeview1->setDragEnabled(true);
  connect(tree, &TFavoritesTree::FolderOpenRequested, this, [this](const QString &path) {
    // Opening the favourite of the folder already shown would only move the tree about. The path
    // is cleaned because the stored one may be written differently from the list's root.
    if (QDir::cleanPath(path) != ExplorerListview->RootFolder()) TreeBrowseTo(path);
  });
  connect(tree, &TFavoritesTree::CollectionOpenRequested, this, [this](const QStringList &paths) {
    // The tree no longer leads the list: its target is let go.
    FTreeKeeper->Release();
    // No folder stays marked in the tree: a click on any folder shows it.
    Treeview1->setCurrentIndex(QModelIndex());
    Treeview1->clearSelection();
    // With no target left, the next TreeBrowseTo has no earlier folder to collapse.
    FTreeTarget.clear();
    // Nor in the path bar: what is shown is no folder.
    ShellPathEditBar1->SetPath(QString());
    // The list lets go of its folder first, and the collection's paths are added to it afterwards.
    ExplorerListview->BrowseTo(QString());
    ExplorerListview->AddCustomShellIDList(paths, false);
    Treeview1->clearSelection();
    UpdateStatusText();
  });
  connect(tree, &QWidget::customContextMenuRequested, this, &TfrmMain::ShowFavoritesPopup);
  // The row is read when the command runs, not when it is hooked up, so it acts on the node that
  // is current at that moment.
  connect(Item("fav_Open"), &QAction::triggered, this, [tree] { tree->OpenNode(tree->CurrentRow()); });
  connect(Item("fav_Rename"), &QAction::triggered, this, [tree] {
    if (tree->currentIndex().isValid()) tree->edit(tree->currentIndex());
  });
  connect(Item("fav_Remove"), &QAction::triggered, this, [tree] { tree->RemoveNode(tree->CurrentRow()); });
  connect(Item("fav_Properties"), &QAction::triggered, this,
          [tree] { tree->EditProperties(tree->CurrentRow()); });
  connect(Item("fav_NewFavorite"), &QAction::triggered, tree, &TFavoritesTree::NewFavorite);
  connect(Item("fav_NewCollection"), &QAction::triggered, this, [this] { NewCollection(QString()); });
  // All entries are enabled for good; which of them fit the node clicked is settled by visibility
  // in ShowFavoritesPopup.
  for (QAction *a : pm_Favorites->actions()) a->setEnabled(true);
  Item("ft_AddToFavorites")->setEnabled(true);
  connect(Item("ft_AddToFavorites"), &QAction::triggered, this, [this] {
    const QString folder = TreeFolder();
    if (!folder.isEmpty()) AddFavorite(folder, -1, QString(), true);
  });
  Item("mnuAddToCollection")->setEnabled(true);
  connect(Item("mnuAddToCollection"), &QAction::triggered, this, [this] {
    // One unreadable name stops the command for the whole selection, so a collection is not filled
    // with only part of what was chosen.
    if (!RefuseUnreadableSelection()) AddToCollection(ExplorerListview->SelectedPaths(), -1);
  });
  Beep = [] { QApplication::beep(); };
  for (int n = 1; n <= 9; ++n) {
    // The digit keys have consecutive codes, so n = 3 gives Ctrl+3. Zero has no shortcut.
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
  // The popup's commands work on the current row, so without this a right click could remove a
  // node other than the one clicked.
  if (at.isValid()) vstFavorites->setCurrentIndex(at);
  // On empty space row and type are both -1, which hides all four node commands. A collection
  // shows Open, Rename and Remove; a favourite shows Open, Remove and Properties. The row is used
  // directly as a place in the list, so the two must stay in step.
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

// Records the tree's folder, if it has one, as recent. The companion commands that work on
// selected files call it first.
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
  // Made before the commands are connected, because the click handlers use it without a check.
  Companions = std::make_unique<TCompanionHandOver>();
  // Pairs a menu entry with its handler. The tv_ entries act on the selected files and the ft_
  // entries on the folder, except ft_WebAlbum, which shares the handler for the selection.
  struct TCommand {
    const char *Name;
    void (TfrmMain::*Handler)();
  };
  const TCommand commands[] = {{"tv_Burn", &TfrmMain::pumBurnClick},
                               {"ft_Burn", &TfrmMain::xi_burnClick},
                               {"tv_DVD", &TfrmMain::pumCreateSlideshowClick},
                               {"ft_DVD", &TfrmMain::xi_CreateSlideshowClick},
                               {"tv_WebAlbum", &TfrmMain::pumPublishOnWebClick},
                               {"ft_WebAlbum", &TfrmMain::pumPublishOnWebClick},
                               {"tv_Resize", &TfrmMain::pumResizeClick},
                               {"ft_Resize", &TfrmMain::xi_ResizeClick},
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
  const TAction actions[] = {
      {"mnuBurn", &TfrmMain::pumBurnClick, &TfrmMain::xi_burnClick},
      {"mnuCreateDVD", &TfrmMain::pumCreateSlideshowClick, &TfrmMain::xi_CreateSlideshowClick},
      {"mnuWebAlbum", &TfrmMain::pumPublishOnWebClick, nullptr},
      {"mnuResize", &TfrmMain::pumResizeClick, &TfrmMain::xi_ResizeClick}};
  for (const TAction &a : actions) {
    Item(QString::fromLatin1(a.Name))->setEnabled(true);
    // The entry is captured by value: the table is local and long gone when the action is
    // triggered.
    connect(Item(QString::fromLatin1(a.Name)), &QAction::triggered, this, [this, a] {
      // The focus is checked at the click. With the tree focused, an entry whose folder handler is
      // null does nothing, so the web album does not fall back to the selection.
      if (!TreeHasFocus())
        (this->*a.Files)();
      else if (a.Folder)
        (this->*a.Folder)();
    });
  }
}

// Gathers what a companion gets. Without All it is the selection as it stands; with All it is the
// files in the order of the rows, with subfolders left out and the selection ignored.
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
  // With nothing listed, an empty path is passed on in place of the folder.
  const bool listed = ExplorerListview->Model()->rowCount() > 0;
  Companions->BurnFolder(listed ? ExplorerListview->RootFolder() : QString());
}

void TfrmMain::pumCreateSlideshowClick() {
  AddRecentCurrentFolder();
  Companions->SlideshowFiles(DepotPaths(false));
}

void TfrmMain::xi_CreateSlideshowClick() {
  // Passes the listed files one by one and not the folder's path, unlike burning, so what is in
  // subfolders is not included.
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
  // Takes one file only: with several selected the first path is used, and with none the program
  // is not called, though the folder has been noted as recent by then.
  if (!selected.isEmpty()) Companions->SeamCarving(selected.first());
}
