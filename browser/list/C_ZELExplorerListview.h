#pragma once
// The thumbnail list of the main window: a QListView in icon mode over our
// own model of the folder's items (in display order; the model sorts them
// itself, since the custom order needs positions it owns) and a delegate
// that paints each cell from the item alone, so a folder of ten thousand
// pictures lists at once and scrolls without reading a file.
//
// Work off the GUI thread:
// - the folder is listed, and each file admitted by the loaders, on an
//   enumeration thread, which also reads the folder's metadata cache; the
//   items arrive in batches, names first;
// - thumbnails and metadata come from the list's one request thread
//   (U_ListRequestThread), the rows in view first, each result delivered to
//   its item by id. Where the desktop runs a thumbnailer service, an item's
//   first request reads the freedesktop cache only, the next one (at once
//   for rows in view) asks the service, and the loaders serve what it
//   cannot make; without a service the loaders serve every item;
// - the folder is watched (QFileSystemWatcher, inotify underneath): a change
//   lists it again and merges the difference, keeping what is still valid;
// - a folder whose listing holds names that writers leave is swept on a
//   thread of its own (U_FolderSweeper), so what a killed writer set aside
//   there is put right before the user looks, and listed again when the
//   sweep changed it.
//
// Thread contract: GUI thread only. The enumeration thread touches nothing
// of the view: it hands its results over with a queued call, and a browse
// (or the view's end) cancels and joins it.

#include <QAbstractListModel>
#include <QFileSystemWatcher>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QRubberBand>
#include <QStyledItemDelegate>
#include <QTimer>
#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "U_DesktopThumbnailer.h"
#include "U_FolderSweeper.h"
#include "U_ListRequestThread.h"
#include "U_MetaDataManager.h"
#include "U_ThumbnailStore.h"
#include "U_ZELMetaData.h"

enum TMySortType { stCustom, stName, stType, stDate, stRating, stSize, stResolution };
enum TMyMetaDataState { msNotLoaded, msLoading, msLoaded };
enum TEasySortDirection { esdNone, esdAscending, esdDescending };

// One entry of the list: a file or a folder of the folder shown.
struct TMyExplorerItem {
  quint64 Id = 0;  // unique for the list's life; results find their item by it
  QString Path;
  QString Name;
  QString Type;  // lower-case extension
  bool IsFolder = false;
  bool Hidden = false;
  qint64 Size = 0;
  qint64 MTimeMs = 0;
  qint64 CTimeMs = 0;    // the change time, which attribute changes move too
  QString SidecarStamp;  // its sidecar's times and size (SidecarStamp), part of its metadata
  int AddIndex = 0;      // order of addition, for the custom order
  // The name is not valid UTF-8 (Path escapes it, Name shows it): the item
  // is listed and can be renamed, but nothing reads it.
  bool UnreadableName = false;

  std::unique_ptr<TZELMetaData> MetaData;
  TMyMetaDataState MetaDataState = msNotLoaded;
  TMyThumbSource ThumbSource = tsNone;
  TMyThumbSource LoadedThumbSource = tsNone;
  bool ThumbExtracting = false;  // a request is queued or running
  bool DesktopPending = false;   // queued with the desktop's thumbnailer, waiting for its answer
  bool DesktopReady = false;     // it answered Ready: the next request reads its thumbnail
  bool FullWanted = false;       // shown from the cache while in view: the full source is asked next
  bool BetterRequested = false;
  int Duplicates = 0;
  QImage Thumb;
  QSize Recorded;                // the picture's own size, for the better request
  qint64 ThumbFailedMTime = -1;  // a failed thumbnail is not asked again for this mtime
  // The failure was a decode given up for making no progress: a refresh may
  // ask again (TZELExplorerListview::Refresh).
  bool ThumbGivenUp = false;
  // Its decode was set aside while it waited for another decode's lock: it
  // is asked for again after the items that need no wait.
  bool ThumbLater = false;
};

// The comparison of two items under a sort order, negative when a goes
// first: folders before files in either direction; rating and resolution
// compare items that both have metadata, the others go last by name; a tie
// falls back to the name (and to the order of addition), so every order is a
// strict weak ordering. customRank gives a file's place in the custom order
// (-1: unlisted); the unlisted ones follow the listed, by name without
// regard to case (ListingOrderLess), and so do folders.
int CompareItems(const TMyExplorerItem &a, const TMyExplorerItem &b, TMySortType type,
                 TEasySortDirection direction,
                 const std::function<int(const TMyExplorerItem &)> &customRank = {});

class TZELExplorerListview;

class TMySortManager {
 public:
  explicit TMySortManager(TZELExplorerListview *owner) : FOwner(owner) {}
  TMySortType SortType() const { return FSortType; }
  TEasySortDirection SortDirection() const { return FSortDirection; }
  // Each setter stores the value and sorts the whole list at once.
  void SetSortType(TMySortType value);
  void SetSortDirection(TEasySortDirection value);

 private:
  TZELExplorerListview *FOwner;
  TMySortType FSortType = stName;
  TEasySortDirection FSortDirection = esdAscending;
};

class TExplorerModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum { ItemRole = Qt::UserRole + 1 };
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex &parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : int(FItems.size());
  }
  QVariant data(const QModelIndex &index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  // A new name typed in place: handed to the rename hook, which renames the
  // file and answers whether it did.
  bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
  void SetRenameHook(std::function<bool(int row, const QString &name)> hook) {
    FRenameHook = std::move(hook);
  }

  TMyExplorerItem *Item(int row) const {
    return row >= 0 && row < int(FItems.size()) ? FItems[size_t(row)].get() : nullptr;
  }
  TMyExplorerItem *ItemOf(const QModelIndex &index) const { return Item(index.row()); }
  // The row of an item id, -1 when it has left the list.
  int RowOf(quint64 id) const { return FRowOf.value(id, -1); }
  int RowOfPath(const QString &path) const;

  void Clear();
  void Append(std::vector<std::unique_ptr<TMyExplorerItem>> items);
  void Remove(int row);
  using TLess = std::function<bool(const TMyExplorerItem &, const TMyExplorerItem &)>;
  // Sorts with the comparison; persistent indexes (the selection) follow.
  void Sort(const TLess &less);
  // The rows from first on are sorted, and so are those before: one merge
  // puts them all in order (linear, where a sort of the whole list is not).
  void MergeTail(int first, const TLess &less);
  void ItemChanged(int row);
  // Moves row `from` to position `to` (after removal), for manual order.
  void Move(int from, int to);
  // Dragging out: the items' files as URLs.
  QStringList mimeTypes() const override;
  QMimeData *mimeData(const QModelIndexList &indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

 private:
  void Reindex();
  // Reorders FItems with fn between the layout signals; persistent indexes follow.
  void Relayout(const std::function<void()> &fn);
  std::vector<std::unique_ptr<TMyExplorerItem>> FItems;
  QHash<quint64, int> FRowOf;
  std::function<bool(int, const QString &)> FRenameHook;
};

class TExplorerDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  TExplorerDelegate(TZELExplorerListview *owner);
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  // In-place rename: a line edit over the caption, the name without its
  // extension selected.
  QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                        const QModelIndex &index) const override;
  void setEditorData(QWidget *editor, const QModelIndex &index) const override;
  // A file's new name that drops or changes its extension is asked about
  // first (TZELExplorerListview::AskAboutExtension); any other is taken.
  void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
  void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const override;

 private:
  TZELExplorerListview *FOwner;
};

// Why a new name typed for an item cannot be used, empty when it can (a
// single name: not empty, no "/" or NUL, not "." or "..").
QString RenameNameProblem(const QString &name);

// A file name's extension: what follows its last dot, when that dot is not
// its first character; empty when it has none.
QString NameExtension(const QString &name);
// How a file's new name treats the old one's extension (letter case aside).
enum class TExtensionChange { Kept, Dropped, Changed };
TExtensionChange ExtensionChange(const QString &oldName, const QString &newName);
// The new name as typed, with the old name's extension kept after it.
QString NameKeepingExtension(const QString &oldName, const QString &newName);

// Why no command but renaming works on items whose names are not valid
// UTF-8 (the names as shown), in the user's language.
QString UnreadableNamesText(const QStringList &names);

// Fits a thumbnail into a cell keeping its aspect ratio: shrunk (or, with
// stretch, enlarged) to the cell, then placed centred.
QRect ThumbnailDrawRect(QSize thumb, const QRect &cell, bool stretch);

class TZELExplorerListview : public QListView {
  Q_OBJECT
 public:
  explicit TZELExplorerListview(QWidget *parent = nullptr);
  ~TZELExplorerListview() override;
  // Ends the listing and the requests for good, once the thumbnails still to
  // be stored are written; the decodes running are given up. For the end of
  // the program (the destructor does it too).
  void EndWork();

  TExplorerModel *Model() const { return FModel; }
  TMetaDataManager &MetaDataManager() { return FMetaDataManager; }
  TMySortManager &Sort() { return FSort; }
  TListRequestThread &Requests() { return *FRequests; }

  // Lists folder (the old items go at once; the new ones arrive in batches).
  void BrowseTo(const QString &folder);
  QString RootFolder() const { return FRoot; }
  // Lists the folder again, keeping items that did not change.
  void Rebuild(bool RestoreTopNode = false);
  // The user's refresh: the folder listed again, and the thumbnails and
  // metadata whose decodes or reads were given up asked for again, once: a
  // file given up again is not asked for by the next refresh.
  void Refresh();
  // Every file's metadata: from the cache where it is valid, the rest queued.
  void LoadAllMetadata();
  void LoadItemMetadata(TMyExplorerItem &item);
  // Forgets an item's metadata and loads it again.
  void ReloadMetadata(TMyExplorerItem &item);
  // A file of the list was rewritten (turned, rated): its thumbnail and
  // metadata are asked for again. False when the file is not in the list.
  bool ReloadItem(const QString &path, bool thumbnail);
  // The rating of path was written into its sidecar ("name.xmp"), which
  // other pictures of the same name read too: theirs is read again, past
  // the cache (their own times did not change).
  void ReloadSidecarSharers(const QString &path);
  // Moves the selected files to the trash; those that cannot be trashed are
  // named in the answer and left where they are, and why each stayed goes to
  // reasons (one a name, in the same order) when given. A file another
  // program keeps locked is waited for (TTrashWait) and then stays.
  QStringList SelectedFilesDelete(QStringList *reasons = nullptr);
  // Renames the item's file or folder in place, never replacing an existing
  // one; the item keeps its thumbnail and metadata. On failure the reason
  // goes to RenameFailed and the answer is false.
  bool RenameItem(int row, const QString &newName);
  // Starts the in-place editor on the current item.
  void EditCurrentName();
  // The editor's new name for a file drops or changes its extension: once
  // the editor has closed, asks whether to keep the extension, take the new
  // name as typed, or rename nothing, and renames as answered.
  void AskAboutExtension(quint64 id, const QString &newName);
  // Adds a file as an item, or a folder's files (its subfolders' too when
  // Recursive), to the list shown: a list of pictures from several folders.
  // The files go through the admission test; the listing runs off the GUI
  // thread like a folder's.
  void AddCustomPIDL(const QString &path, bool Recursive);
  void AddCustomShellIDList(const QStringList &paths, bool Recursive);
  // Files dropped from outside (or dragged onto a folder item) go to the
  // folder under the pointer or, over the background with BackgroundDrop
  // set, to the folder shown: FilesDropped carries them to the file
  // operations. Without a receiver such drops are refused.
  bool BackgroundDrop() const { return FBackgroundDrop; }
  void SetBackgroundDrop(bool value) { FBackgroundDrop = value; }
  // The list drawn as inactive (while it is disabled): every cell under a
  // veil of the list's colour.
  bool ShowInactive() const { return FShowInactive || !isEnabled(); }
  void SetShowInactive(bool value);
  // Re-sorts with the sort manager's order.
  void ResortAll();
  // Manual order: the custom order takes the rows as they stand, then each
  // item (in the order given) moves by the distance of the first one to
  // target, each move held within the list. False, with nothing changed,
  // when the first item is not in the list.
  bool MoveItems(const QList<quint64> &ids, int target);
  // The selected items, in the order they were selected (those whose order
  // is not known after them, by row).
  QList<quint64> SelectionInOrder() const;
  // While items of the list are dragged over it, the insert mark shows where
  // they will land: before or after the marked item (Row -1: no mark).
  struct TInsertMark {
    int Row = -1;
    bool After = false;
    bool operator==(const TInsertMark &) const = default;
  };
  TInsertMark InsertMark() const { return FInsertMark; }
  // The mark's bar in viewport co-ordinates, empty without a mark.
  QRect InsertMarkRect() const;
  // The folder item that takes the files dragged over it, -1 when none.
  int DropHighlightRow() const { return FDropHighlight; }

  int FolderCount() const;
  int FileCount() const;
  int MetaLoaded() const { return FMetaLoaded; }
  bool Enumerating() const { return FEnumerating; }

  // Thumbnail cell size (square) and captions.
  int CellSize() const { return FCellSize; }
  void SetCellSize(int size);
  bool ShowCaptions() const { return FShowCaptions; }
  void SetShowCaptions(bool value);
  bool ShowHidden() const { return FShowHidden; }
  void SetShowHidden(bool value) { FShowHidden = value; }
  // Sub-folders listed beside the files; a change reads the folder again.
  bool ShowFolders() const { return FShowFolders; }
  void SetShowFolders(bool value);
  // The custom order: full paths in order (exact compare).
  void SetCustomOrder(const QStringList &paths);
  // The admission test of files (default: some loader accepts the name).
  void SetFileFilter(std::function<bool(const QString &)> filter) { FFileFilter = std::move(filter); }
  // Keep made thumbnails in the folder's thumbnail store (in the metadata
  // manager's repository) and take them from there on the next visit.
  void SetStoreThumbnails(bool value) { FStoreThumbnails = value; }
  bool StoreThumbnails() const { return FStoreThumbnails; }
  // Writes the thumbnail store when it has new entries.
  void SaveThumbStore();
  // Thumbnails kept in memory at most; those far from view go first.
  void SetThumbBudget(int count) { FThumbBudget = count; }

  // The rows whose cells meet a rectangle in content co-ordinates.
  QItemSelection RowsInRect(const QRect &content) const;
  // The rows in view (first, last), -1 when none.
  std::pair<int, int> VisibleRows() const;
  // How long the desktop's thumbnailer may take for one file before it
  // counts as failed (the loaders then serve it).
  void SetDesktopTimeout(int ms) { FDesktopTimeoutMs = ms; }
  // Asks for the thumbnails of the rows in view and the next screen now.
  void UpdateThumbRequests();
  QString PathAt(int row) const;
  // Where a row's thumbnail is drawn (viewport co-ordinates).
  QRect ThumbRect(int row) const;
  QStringList SelectedPaths() const;
  // The names (as shown) of the selected items whose names are not valid
  // UTF-8.
  QStringList SelectedUnreadableNames() const;
  TMyExplorerItem *FirstSelected() const;

 signals:
  // The count of files whose metadata is done (loaded or failed), of total.
  void MetaProgress(int loaded, int total);
  void EnumFinished();
  // The folder shown was listed again and the changes merged in.
  void Relisted();
  void SelectionChangedItem(const QString &path, bool isFolder);
  // Double click or Enter on an item.
  void ItemOpened(const QString &path, bool isFolder);
  void ThumbnailArrived(int row);
  // Items were put into a new order by hand (the sort is custom now).
  void ManualOrderChanged();
  // The Delete key: the owner asks and reports (SelectedFilesDelete).
  void DeleteRequested();
  void ItemRenamed(const QString &oldPath, const QString &newPath);
  // A rename did not happen; message says why, in the user's language.
  void RenameFailed(const QString &message);
  // The sweep of folder, a folder shown, left files hidden that a killed
  // writer had set aside, by their names: it could not put them right (a
  // card mounted read-only). Said each time the folder is swept.
  void FilesLeftHidden(const QString &folder, const QStringList &hidden);
  // Files dropped onto folder (copy or move as action); nothing is done with
  // them here.
  void FilesDropped(const QStringList &paths, const QString &folder, Qt::DropAction action);

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  bool viewportEvent(QEvent *event) override;
  void changeEvent(QEvent *event) override;
  void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dragLeaveEvent(QDragLeaveEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  friend class TExplorerDelegate;
  struct TEnumResult;
  enum class TEnumMode { Browse, Merge, Custom };
  void StartEnumeration(const QStringList &roots, TEnumMode mode, bool recursive = false);
  void StopEnumeration();
  void EnumBatch(quint64 generation, std::shared_ptr<TEnumResult> batch);
  void EnumDone(quint64 generation, std::shared_ptr<TEnumResult> rest);
  void CacheLoaded(quint64 generation, std::shared_ptr<TLoadedMetaCache> cache);
  void Merge(std::shared_ptr<TEnumResult> listing);
  void OnThumbnail(const TThumbResult &r);
  // The desktop's thumbnailer answered for uri (ready: its thumbnail is in
  // the cache), or gave no answer in time.
  void OnDesktopAnswer(const QByteArray &uri, bool ready);
  void DesktopTimeouts();
  void OnMetaData(const TMetaResult &r);
  void MetaFinished(TMyExplorerItem &item);
  // The files whose decode or metadata read the watchdog gave up, by path,
  // with the size and time they had then: not asked for again, here or when
  // their folder is shown again, until either changes, or a refresh asks
  // once more. A stalling file costs its decode's time once, not at every
  // visit. Kept for the list's life.
  struct TGivenUpFile {
    qint64 Size = 0, MTimeMs = 0;
    bool Thumb = false, Meta = false;  // what was given up
    bool Refreshed = false;            // a refresh asked for it again already
  };
  QHash<QString, TGivenUpFile> FGivenUp;
  // The item's record, when it has one for the size and time it has now
  // (one for other ones is forgotten).
  TGivenUpFile *GivenUpRecord(const TMyExplorerItem &item);
  // Records what of the item was given up, or (givenUp false) that it was
  // read after all.
  void NoteGivenUp(const TMyExplorerItem &item, bool thumb, bool givenUp);
  // Whether the item's metadata is not to be read now: done, with nothing.
  bool MetaGivenUpBefore(TMyExplorerItem &item);
  void SaveAlbum();
  void ScheduleThumbRequests();
  void EvictThumbs(int first, int last);
  void WatchRoot();
  bool Less(const TMyExplorerItem &a, const TMyExplorerItem &b) const;
  // Adds items to the list in order: sorted ones (sorted off the GUI thread
  // under the order still in force) are merged in, others sorted with all.
  void InsertSorted(std::vector<std::unique_ptr<TMyExplorerItem>> items, bool sorted);
  friend class TMySortManager;
  // Changes whenever the order's rules do (type, direction, custom ranks).
  quint64 FSortVersion = 0;
  // The rows are in the order of the rules now in force (metadata arriving
  // under the rating or resolution order leaves them unsorted until the end).
  bool FRowsSorted = true;
  // The place a drop at pos inserts before, -1 when none; the mark that
  // shows it (none over an item that is itself dragged).
  int DropTarget(const QPoint &pos) const;
  TInsertMark MarkAt(const QPoint &pos) const;
  void SetDropMarks(TInsertMark mark, int folderRow);
  // What a drag of the list's items shows under the pointer: the item's cell
  // (with the count when more go).
  QPixmap DragPixmap(const QModelIndex &shown, int count) const;
  // The folder a drop of files at pos goes to, empty when none: a folder
  // item under the pointer (not one of the dragged), else the folder shown
  // over the background when BackgroundDrop is set.
  QString DropFolder(const QPoint &pos, const QStringList &dragged) const;
  static QStringList DroppedFiles(const QMimeData *data);
  bool DropsWanted() const;
  QList<quint64> FSelectionOrder;  // selected items in the order they were selected
  // The custom order becomes the rows as they stand (files; the rest by
  // the listing's order).
  void RankRowsAsTheyStand();

  TExplorerModel *FModel;
  TMetaDataManager FMetaDataManager;
  TMySortManager FSort;
  std::unique_ptr<TListRequestThread> FRequests;
  std::unique_ptr<TFolderSweeper> FSweeper;
  TDesktopThumbnailer *FDesktop;
  struct TDesktopWait {
    quint64 Id = 0;
    qint64 Deadline = 0;  // ms since the epoch
  };
  QHash<QByteArray, TDesktopWait> FDesktopWaiting;  // by file URI
  // Answers that came before their file's queued result: URI -> ready.
  QHash<QByteArray, bool> FDesktopAnswers;
  QTimer FDesktopTimer;
  QFileSystemWatcher FWatcher;
  QTimer FThumbTimer;
  QTimer FChangeTimer;
  QString FRoot;
  quint64 FGeneration = 0;
  quint64 FNextId = 1;
  int FAddCounter = 0;
  int FMetaLoaded = 0;
  int FFileCount = 0;
  bool FEnumerating = false;
  int FCellSize = 96;
  bool FShowCaptions = true;
  bool FShowHidden = false;
  bool FShowFolders = true;
  int FThumbBudget = 1500;
  int FDesktopTimeoutMs = 30000;
  bool FStoreThumbnails = false;
  TThumbStore FStore;
  bool FStoreDirty = false;
  std::deque<quint64> FThumbOrder;  // items with a thumbnail, oldest first
  QHash<QString, int> FCustomRank;
  std::function<bool(const QString &)> FFileFilter;
  std::thread FEnumThread;
  std::thread FCacheThread;  // reads the folder's thumbnail store and metadata cache beside the listing
  bool FCacheArrived = true;
  bool FStorePending = false;
  std::shared_ptr<std::atomic<bool>> FEnumCancel;
  bool FBackgroundDrop = false;
  TInsertMark FInsertMark;
  int FDropHighlight = -1;
  bool FShowInactive = false;
  // The rubber band of the right button (the left one is Qt's own).
  QRubberBand *FRightBand = nullptr;
  QPoint FRightBandOrigin;        // in content co-ordinates
  QItemSelection FRightBandBase;  // the selection the band adds to
  bool FRightPressed = false;
  bool FRightBandMoved = false;
  QPoint FRightPressPos;
  bool FMenuDeferred = false;
};
