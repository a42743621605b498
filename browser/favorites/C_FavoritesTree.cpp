/*
 * Presents a flat list of favourites, recent folders and collections, and turns clicks, keys,
 * edits and drops into changes of that list or signals to open something. The model owns the list;
 * the tree changes it through Change, which resets the views, or through SetNode, which refreshes
 * one row. In-place edits run from setData to RenameNode and back before anything is stored. Drops
 * pass CanDrop while the mouse moves and again in DropData, which runs from the event queue after
 * the drag has ended. Rows are plain positions in the list, so code that runs later has to check
 * them again.
 */
#include "C_FavoritesTree.h"

#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMimeData>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <memory>

#include "F_AddCollection.h"
#include "F_EditFavorite.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"
#include "ZelRegistry.h"

namespace {

const QString kTitle = QStringLiteral("Tenvaro Lumivue");

// The type is the index into both tables, so it must be 0 to 2 and the tables must keep the order
// of the node types. The style's own icon steps in when the desktop theme lacks the named one.
QIcon TypeIcon(int type) {
  static const char *const names[] = {"folder-bookmark", "folder-recent", "folder-pictures"};
  static const QStyle::StandardPixmap fallbacks[] = {QStyle::SP_DirLinkIcon, QStyle::SP_DirIcon,
                                                    QStyle::SP_FileDialogDetailedView};
  QIcon icon = QIcon::fromTheme(QString::fromLatin1(names[type]));
  if (icon.isNull()) icon = QApplication::style()->standardIcon(fallbacks[type]);
  return icon;
}

// The folders of a drop, in order (local files only).
QStringList DroppedPaths(const QMimeData *data) {
  return data ? UniDragQueryFiles(data) : QStringList();
}

// The one folder of a drop, empty unless it holds exactly one and that is a
// folder.
QString OneFolder(const QMimeData *data) {
  const QStringList paths = DroppedPaths(data);
  return paths.size() == 1 && QFileInfo(paths[0]).isDir() ? paths[0] : QString();
}

}  // namespace

// ---------------------------------------------------------------- the model

int TFavoritesModel::rowCount(const QModelIndex &parent) const {
  // Zero rows below a valid index keep the list flat.
  return parent.isValid() ? 0 : FList.Count();
}

QVariant TFavoritesModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= FList.Count()) return {};
  const TFavoriteNode &n = FList.At(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return n.Caption;
    case Qt::DecorationRole:
      return TypeIcon(n.Type);
    case Qt::ToolTipRole:
      return n.Type == ftCollection ? QVariant() : QVariant(LiteralText(n.Path));
    default:
      return {};
  }
}

// The order matters: OnRename is asked while the list still holds the old caption, and a refusal
// returns before anything is stored.
bool TFavoritesModel::setData(const QModelIndex &index, const QVariant &value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.row() >= FList.Count()) return false;
  const QString caption = value.toString();
  if (OnRename && !OnRename(index.row(), caption)) return false;
  SetCaption(index.row(), caption);
  return true;
}

void TFavoritesModel::SetCaption(int row, const QString &caption) {
  TFavoriteNode node = FList.At(row);
  node.Caption = caption;
  SetNode(row, node);
}

// Refreshes one row instead of resetting the model as Change does, so the selection and the
// current row survive a rename or an edit of properties. The row must already exist.
void TFavoritesModel::SetNode(int row, const TFavoriteNode &node) {
  std::vector<TFavoriteNode> nodes = FList.Nodes();
  nodes[size_t(row)] = node;
  FList.SetNodes(std::move(nodes));
  Changed(row);
}

Qt::ItemFlags TFavoritesModel::flags(const QModelIndex &index) const {
  // The invalid index stands for the space outside the nodes; without this flag the view would not
  // offer it as a place to drop.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemNeverHasChildren;
  // Recent folders are the program's: neither renamed nor dragged.
  if (index.row() < FList.Count() && FList.At(index.row()).Type != ftRecent)
    f |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
  return f;
}

QStringList TFavoritesModel::mimeTypes() const {
  return {QString::fromLatin1(kFavoritesMimeType), QStringLiteral("text/uri-list")};
}

// Packs the nodes into the private stream alone, without URLs. Null means there was nothing to
// pack, which startDrag takes as the sign not to begin a drag.
QMimeData *TFavoritesModel::mimeData(const QModelIndexList &indexes) const {
  std::vector<TFavoriteNode> nodes;
  for (const QModelIndex &i : indexes)
    if (i.isValid() && i.row() < FList.Count()) nodes.push_back(FList.At(i.row()));
  if (nodes.empty()) return nullptr;
  auto *data = new QMimeData;
  data->setData(QString::fromLatin1(kFavoritesMimeType), WriteNodeStream(nodes));
  return data;
}

Qt::DropActions TFavoritesModel::supportedDropActions() const {
  return Qt::MoveAction | Qt::CopyAction | Qt::LinkAction;
}

bool TFavoritesModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &) const {
  // The view decides by source and place; the model only knows the formats.
  return data && (data->hasFormat(QString::fromLatin1(kFavoritesMimeType)) || data->hasUrls());
}

// ---------------------------------------------------------------- the tree

TFavoritesTree::TFavoritesTree(QWidget *parent) : QTreeView(parent) {
  FModel = new TFavoritesModel(this);
  setModel(FModel);
  header()->hide();
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The platform's edit key starts a rename; clicks stay free for opening nodes.
  setEditTriggers(QAbstractItemView::EditKeyPressed);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  setDropIndicatorShown(true);
  setContextMenuPolicy(Qt::CustomContextMenu);
  // Lets the tree judge captions typed into the model's editor, since the check needs the list and
  // its refusal needs the tree's hint.
  FModel->OnRename = [this](int row, const QString &caption) { return RenameNode(row, caption); };
  connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) { OpenNode(index.row()); });
}

// The result can go straight to OpenNode or RemoveNode, which both ignore -1.
int TFavoritesTree::CurrentRow() const {
  const QModelIndex i = currentIndex();
  return i.isValid() ? i.row() : -1;
}

bool TFavoritesTree::LoadFavorites() {
  // Reads into a separate list first, so a failed load leaves the present entries untouched.
  const bool ok = FModel->Change([](TFavoritesList &l) {
    TFavoritesList read;
    if (!read.Load()) return false;
    l = read;
    return true;
  });
  if (!ok) UniMessageBox(localise_in_code(QStringLiteral("Exception in LoadFavorites")), kTitle, MB_OK | MB_ICONERROR);
  // Runs after a failed load too, as the limit applies to whatever list is now in place.
  CheckMaxRecentFolders();
  return ok;
}

bool TFavoritesTree::SaveFavorites() {
  const bool ok = List().Save();
  // A settings file left alone was logged when it was met.
  const auto stored = TZelRegistry::Locate(TRegRoot::HKEY_CURRENT_USER, TFavoritesList::RegistryKey);
  // Stays silent when the stored file has a refusal on record, but still returns false; other
  // failures to save bring up the message.
  if (!ok && !(stored && !TZelRegistry::FileRefusal(stored->FileName).isEmpty()))
    UniMessageBox(localise_in_code(QStringLiteral("Exception in SaveFavorites")), kTitle,
                  MB_OK | MB_ICONERROR);
  return ok;
}

int TFavoritesTree::AddFavorite(const QString &path, int target, const QString &caption, TAttachMode mode) {
  if (path.isEmpty()) return -1;
  return FModel->Change([&](TFavoritesList &l) { return l.AddFavorite(path, target, caption, mode); });
}

int TFavoritesTree::AddRecentFolder(const QString &path, const QString &caption) {
  if (path.isEmpty()) return -1;
  return FModel->Change([&](TFavoritesList &l) { return l.AddRecentFolder(path, caption, Recent()); });
}

void TFavoritesTree::CheckMaxRecentFolders() {
  // Leaving early avoids a needless model reset, which would clear the selection and the current
  // row.
  if (List().RecentCount() <= Recent()) return;
  FModel->Change([&](TFavoritesList &l) { l.CheckMaxRecentFolders(Recent()); });
}

int TFavoritesTree::FindFavoriteNode(const QString &caption, int type) const {
  return List().FindFavoriteNode(caption, type);
}

// Works in a fixed order: the file, then the node that points to it, then the selection and
// perhaps the editor. A failure at the first step therefore leaves the list as it was.
int TFavoritesTree::NewCollection(const QString &name) {
  QString error;
  const QString file = CreateCollectionFile(CollectionsFolder(), &error);
  if (file.isEmpty()) {
    // No node without its file: it could never hold a picture.
    UniMessageBox(SafeFormat(localise_in_code(QStringLiteral("The collection could not be created: %s")), {error}),
                  kTitle, MB_OK | MB_ICONWARNING);
    return -1;
  }
  const QString caption =
      name.isEmpty() ? List().FreeCollectionName(localise_in_code(QStringLiteral("New Collection"))) : name;
  const int row = FModel->Change([&](TFavoritesList &l) {
    return l.Insert(l.CollectionInsertPlace(), {caption, file, ftCollection});
  });
  // The reset inside Change cleared the current index, so the new row is made current afterwards,
  // from a fresh index.
  setCurrentIndex(FModel->index(row));
  if (name.isEmpty()) edit(FModel->index(row));
  return row;
}

// A negative row is first turned into a real one by a dialog or by NewCollection; after that both
// ways share the same check and the same write to the collection's file.
bool TFavoritesTree::AddToCollection(const QStringList &paths, int row) {
  if (paths.isEmpty()) return false;
  if (row < 0) {
    QStringList captions;
    for (const TFavoriteNode &n : List().Nodes())
      if (n.Type == ftCollection) captions << n.Caption;
    // Without a collection to choose from, or without a dialog to choose in, the user is asked for
    // a name. OK on an empty name is accepted: NewCollection then picks a free one and opens the
    // editor.
    if (captions.isEmpty() || !AddCollection) {
      bool ok = false;
      const QString name = QInputDialog::getText(
          this, localise_in_code(QStringLiteral("New Collection")),
          localise_in_code(QStringLiteral("Enter a name for the collection:")), QLineEdit::Normal, QString(), &ok);
      if (!ok) return false;
      row = NewCollection(name);
    } else {
      TfrmAddCollection *dialog = AddCollection();
      dialog->SetCollections(captions);
      QString chosen;
      if (!dialog->Execute(chosen)) return false;
      // The dialog hands back a caption, which has to be looked up to get the row.
      row = FindFavoriteNode(chosen, ftCollection);
    }
  }
  // Catches -1 from a failed creation or lookup as well as a caller's row that is out of range or
  // belongs to another kind of node.
  if (row < 0 || row >= List().Count() || List().At(row).Type != ftCollection) return false;
  QString error;
  if (!AddToCollectionFile(List().At(row).Path, paths, &error)) {
    UniMessageBox(error, kTitle, MB_OK | MB_ICONERROR);
    return false;
  }
  return true;
}

// Numbers count all nodes, not just favourites: 1 is row 0, and if row 1 holds a recent folder, 2
// returns false and leaves the current row unchanged.
bool TFavoritesTree::OpenFavoriteByNumber(int n) {
  if (n < 1 || n > List().Count() || List().At(n - 1).Type != ftFavorite) return false;
  const QModelIndex index = FModel->index(n - 1);
  setCurrentIndex(index);
  OpenNode(n - 1);
  return true;
}

void TFavoritesTree::OpenNode(int row) {
  if (row < 0 || row >= List().Count()) return;
  // A copy, because the path is handed to slots: if one of them changes the list, a reference into
  // it would no longer be valid.
  const TFavoriteNode node = List().At(row);
  if (node.Type != ftCollection) {
    if (QFileInfo(node.Path).isDir())
      emit FolderOpenRequested(node.Path);
    else
      UniMessageBox(
          SafeFormat(localise_in_code(QStringLiteral("Unable to open folder. Path \"%s\" not found!")),
                     {IsolatedText(node.Path)}),
          kTitle, MB_OK | MB_ICONWARNING);
    return;
  }
  // A path that is not a file and a file that cannot be read both end as an empty optional, and so
  // in the same warning.
  const std::optional<QStringList> lines = QFileInfo(node.Path).isFile() ? ReadCollectionFile(node.Path) : std::nullopt;
  if (!lines) {
    UniMessageBox(
        SafeFormat(localise_in_code(QStringLiteral("Filelist \"%s\" not found!")), {IsolatedText(node.Path)}),
        kTitle, MB_OK | MB_ICONWARNING);
    return;
  }
  // Entries whose files are gone are left out of the signal but stay in the collection file. Of
  // three lines with one missing, two are sent; if none is left, an empty list is still sent.
  QStringList present;
  for (const QString &line : *lines)
    if (QFileInfo::exists(line)) present << line;
  emit CollectionOpenRequested(present);
}

void TFavoritesTree::RemoveNode(int row) {
  if (row < 0 || row >= List().Count()) return;
  // The copy keeps caption and path usable while the question is open and events go on being
  // handled.
  const TFavoriteNode node = List().At(row);
  if (node.Type == ftFavorite || node.Type == ftCollection) {
    const QString question = node.Type == ftFavorite
                                 ? localise_in_code(QStringLiteral("Are you sure you want to delete favorite \"%s\"?"))
                                 : localise_in_code(QStringLiteral("Are you sure you want to delete collection \"%s\"?"));
    if (UniMessageBox(SafeFormat(question, {IsolatedText(node.Caption)}), kTitle,
                      MB_YESNO | MB_ICONQUESTION) != IDYES)
      return;
    if (node.Type == ftCollection && QFileInfo(node.Path).isFile()) QFile::remove(node.Path);
  }
  FModel->Change([&](TFavoritesList &l) { l.Remove(row); });
}

void TFavoritesTree::EditProperties(int row) {
  if (!EditFavorite || row < 0 || row >= List().Count() || List().At(row).Type != ftFavorite) return;
  // The dialog edits this copy, so cancelling it leaves the list unchanged.
  TFavoriteNode node = List().At(row);
  if (!EditFavorite()->Execute(node.Caption, node.Path, false)) return;
  FModel->SetNode(row, node);
}

void TFavoritesTree::NewFavorite() {
  if (!EditFavorite) return;
  QString name, path;
  if (!EditFavorite()->Execute(name, path, true, NewFavoriteCaption ? NewFavoriteCaption() : QString())) return;
  // Target -1 with amInsertAfter is the same pair that a drop on the empty area produces.
  AddFavorite(path, -1, name, amInsertAfter);
}

// Answers setData: true lets the caption be stored, false keeps the old one. Captions are compared
// within the node's own type, so a favourite and a collection may share one. The row must be
// valid, as setData has checked.
bool TFavoritesTree::RenameNode(int row, const QString &caption) {
  const TFavoriteNode &node = List().At(row);
  if (node.Type == ftRecent) return false;
  // The node itself counts: typing its own caption again gets the hint too.
  if (FindFavoriteNode(caption, node.Type) < 0) return true;
  const QString text =
      node.Type == ftFavorite
          ? localise_in_code(QStringLiteral("A favorite named \"%s\" already exists. Choose a different name."))
          : localise_in_code(QStringLiteral("A collection named \"%s\" already exists. Choose a different name."));
  FLastHint = SafeFormat(text, {IsolatedText(caption)});
  // Shown once the editor has closed and the key that ended it is up: a
  // tool tip goes at any key or focus change. No rectangle, so it stays its
  // 5 s wherever the pointer is.
  QTimer::singleShot(300, this, [this, row, hint = FLastHint] {
    // The list may have become shorter during the 300 ms wait.
    if (row >= List().Count()) return;
    const QRect rect = visualRect(FModel->index(row));
    QToolTip::showText(viewport()->mapToGlobal(rect.bottomLeft()), LiteralText(hint), viewport(), QRect(),
                       5000);
    // Starts the period in which viewportEvent holds back other tips; its 5000 ms must match the
    // display time given above.
    FHintShown.start();
  });
  return false;
}

bool TFavoritesTree::viewportEvent(QEvent *event) {
  // The nodes' own tips would replace the hint while it is up.
  if (event->type() == QEvent::ToolTip && FHintShown.isValid() && FHintShown.elapsed() < 5000) return true;
  return QTreeView::viewportEvent(event);
}

void TFavoritesTree::keyPressEvent(QKeyEvent *event) {
  // While an editor is open, Enter and Delete belong to the edit, so a key that reaches the tree
  // then must not open or remove the node.
  if (state() != QAbstractItemView::EditingState) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      OpenNode(CurrentRow());
      return;
    }
    if (event->key() == Qt::Key_Delete) {
      RemoveNode(CurrentRow());
      return;
    }
  }
  QTreeView::keyPressEvent(event);
}

// ---------------------------------------------------------------- drag and drop

void TFavoritesTree::startDrag(Qt::DropActions) {
  // The view's own drag would remove the rows after a move; the drop moves
  // them here instead.
  const QModelIndexList rows = selectionModel()->selectedRows();
  QMimeData *data = FModel->mimeData(rows);
  if (!data) return;
  auto *drag = new QDrag(this);
  // The drag takes ownership of the data, so it is not deleted here.
  drag->setMimeData(data);
  drag->exec(Qt::MoveAction);
}

// Reads the mark left by the latest dragMoveEvent, so it is meaningful during a drag and up to its
// drop.
TFavoritesTree::TDropPlace TFavoritesTree::Place() const {
  switch (dropIndicatorPosition()) {
    case AboveItem:
      return dpAbove;
    case BelowItem:
      return dpBelow;
    case OnItem:
      return dpOnItem;
    default:
      return dpEmptyArea;
  }
}

bool TFavoritesTree::CanDrop(const QMimeData *data, const QObject *source, int row, TDropPlace place) const {
  // A drag from another application has no source object and is refused here.
  if (!data || !source) return false;
  const bool onNode = row >= 0 && row < List().Count();
  if (source == this) {
    // Entries move among their own kind only.
    const std::optional<std::vector<TFavoriteNode>> nodes =
        ReadNodeStream(data->data(QString::fromLatin1(kFavoritesMimeType)));
    // The first node speaks for the whole drag, since single selection puts just one in it. A node
    // under the pointer is required, so the tree's own entries cannot go to the empty area.
    return nodes && onNode && (*nodes)[0].Type == List().At(row).Type;
  }
  if (source != FolderTree.data() && source != ThumbList.data()) return false;
  // Dropping right onto a node means adding to it, which works for files from the thumbnail list
  // on a collection. A folder from the folder tree has to go between nodes or into the empty area.
  if (onNode && place == dpOnItem) return List().At(row).Type == ftCollection && source == ThumbList.data() &&
                                           !DroppedPaths(data).isEmpty();
  if (source == FolderTree.data()) return !OneFolder(data).isEmpty();
  return !DroppedPaths(data).isEmpty();
}

bool TFavoritesTree::DropData(const QMimeData *data, const QObject *source, int row, TDropPlace place) {
  // Checked again because the call comes late: the list may have changed, and a source destroyed
  // meanwhile arrives as null and is refused.
  if (!CanDrop(data, source, row, place)) return false;
  const bool onNode = row >= 0 && row < List().Count();
  const int target = onNode ? row : -1;
  // Below a node, or below them all: after; above or onto one: before.
  const TAttachMode mode = place == dpBelow || place == dpEmptyArea ? amInsertAfter : amInsertBefore;
  if (source == this) {
    const std::optional<std::vector<TFavoriteNode>> nodes =
        ReadNodeStream(data->data(QString::fromLatin1(kFavoritesMimeType)));
    if (!nodes) return false;
    const int placed = FModel->Change([&](TFavoritesList &l) { return l.PlaceNodes(*nodes, target, mode); });
    // PlaceNodes reports where the nodes ended up; selecting that row makes up for the selection
    // lost in the reset.
    setCurrentIndex(FModel->index(placed));
    return true;
  }
  const QStringList paths = DroppedPaths(data);
  if (source == ThumbList.data()) {
    if (onNode && place == dpOnItem && List().At(row).Type == ftCollection) return AddToCollection(paths, row);
    // A single folder among the thumbnails becomes a favourite named after its last path part.
    // Pictures or several items cannot, so the user is offered a collection instead.
    if (paths.size() == 1 && QFileInfo(paths[0]).isDir()) {
      AddFavorite(paths[0], target, PathFileName(RemoveTrailingBackslash(paths[0])), mode);
      return true;
    }
    if (UniMessageBox(localise_in_code(QStringLiteral(
                          "The dropped items cannot be added as favorite. Do you want to add them to a collection?")),
                      kTitle, MB_YESNO | MB_ICONQUESTION) != IDYES)
      return false;
    return AddToCollection(paths, -1);
  }
  AddFavorite(OneFolder(data), target, QString(), mode);
  return true;
}

void TFavoritesTree::dragEnterEvent(QDragEnterEvent *event) {
  QTreeView::dragEnterEvent(event);
  const QObject *source = event->source();
  // Judges the source alone; whether the place fits is decided on each move. This comes after the
  // base call so that it overrides the view's own answer.
  if (source == this || (source && (source == FolderTree.data() || source == ThumbList.data())))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TFavoritesTree::dragMoveEvent(QDragMoveEvent *event) {
  QTreeView::dragMoveEvent(event);  // places the drop mark
  const QModelIndex at = indexAt(event->position().toPoint());
  if (CanDrop(event->mimeData(), event->source(), at.isValid() ? at.row() : -1, Place())) {
    event->setDropAction(event->source() == this ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void TFavoritesTree::dropEvent(QDropEvent *event) {
  const QModelIndex at = indexAt(event->position().toPoint());
  const int row = at.isValid() ? at.row() : -1;
  // Taken now, while the drop mark still stands, because the queued call runs too late to ask for
  // it.
  const TDropPlace place = Place();
  // The source keeps its items (Copy: nothing for it to remove).
  event->setDropAction(event->source() == this ? Qt::MoveAction : Qt::CopyAction);
  event->accept();
  // The base dropEvent is not called, so the view's dragging state and the drop mark are cleared
  // by hand.
  setState(NoState);
  viewport()->update();
  // Handled once the drag is over, with a copy of its data: the questions a
  // drop may ask never run inside the drag's own loop.
  auto copy = std::make_shared<QMimeData>();
  // The event's data does not outlive the drag, so each format is copied; the shared pointer keeps
  // the copy alive until the queued call has run.
  for (const QString &format : event->mimeData()->formats()) copy->setData(format, event->mimeData()->data(format));
  // Turns null if the source widget is destroyed before the queued call.
  const QPointer<QObject> source(event->source());
  QMetaObject::invokeMethod(
      this, [this, copy, source, row, place] { DropData(copy.get(), source.data(), row, place); },
      Qt::QueuedConnection);
}
