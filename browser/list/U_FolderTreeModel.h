#pragma once
// The folder tree's model: folders only, one column, its top rows the
// desktop's places (U_DesktopPlaces.h): the home folder, the user's own
// folders, the file system and the volumes mounted for the user, each the
// top of the folders below it. A folder can stand under more than one top
// (Pictures under Home and under its own row); a path reaches the node
// under the top nearest to it. The places follow the mount table (a card
// put in shows up), and are looked at again on setRootPath.
//
// A folder is read when the tree first needs its rows (fetchMore, as a node
// opens) or when index(path) reaches into it. Reading happens on the model's
// own threads: the folder's sub-folders are listed with their kind taken
// from the directory entry (a file costs no stat and leaves no node), and
// each sub-folder is then probed for a first sub-folder of its own, so the
// tree draws an expander only where there is something to open. A probe that
// finds none has read that folder whole: it counts as listed (no rows).
// Rows are in natural order (U_LogicalSort), as the path bar and the list
// sort folders: numbers by value, case ignored.
//
// Listed folders are watched: a folder made, renamed or removed elsewhere
// shows up (or goes) after a short pause that gathers a burst of changes.
// An unreadable folder is shown without rows and without a word.
//
// Thread contract: the model is used from the GUI thread only. Its reading
// tasks run on a private pool, touch nothing of the model and hand their
// results back queued; a result older than the folder's latest request is
// dropped. The tasks read the file system only: icons (themes, styles,
// pixmaps) belong to the GUI thread, which asks the icon provider for a
// row's icon when the row is first drawn, from the folder's details the
// reading found. The destructor waits for running tasks.

#include <QAbstractItemModel>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QIcon>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "U_DesktopPlaces.h"

class QAbstractFileIconProvider;
class QMimeData;
class QSocketNotifier;

class TFolderTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  enum Roles { FilePathRole = Qt::UserRole + 1 };

  explicit TFolderTreeModel(QObject *parent = nullptr);
  ~TFolderTreeModel() override;

  // The node of an existing folder under the top row whose folder holds it
  // most closely, made on the way if its parents were not read yet; invalid
  // for a file or a missing path. Hidden folders on the way are shown from
  // then on, until the filter changes.
  QModelIndex index(const QString &path, int column = 0) const;
  QString filePath(const QModelIndex &index) const;
  // The folder's own name ("/" for the root), whatever its row shows.
  QString fileName(const QModelIndex &index) const;
  // Asks the places again and reads every listed folder anew; answers the
  // file system's row. The tree's tops are the places whatever path is given.
  QModelIndex setRootPath(const QString &path);
  QString rootPath() const { return QStringLiteral("/"); }
  // Where the top rows come from (the session's places unless a test says);
  // asked at once and on every change of the mount table.
  void setPlaceSource(std::function<std::vector<TDesktopPlace>()> source);
  // Whether index is a top row (a place, which is neither renamed nor moved).
  bool isPlace(const QModelIndex &index) const;

  // Only QDir::Hidden matters: folders are always shown, "." and ".." never.
  QDir::Filters filter() const { return FFilters; }
  void setFilter(QDir::Filters filters);
  bool isReadOnly() const { return FReadOnly; }
  void setReadOnly(bool readOnly) { FReadOnly = readOnly; }
  // Not owned; must outlive the model.
  void setIconProvider(QAbstractFileIconProvider *provider);
  QAbstractFileIconProvider *iconProvider() const { return FIconProvider; }

  // True while some folder is still being read.
  bool Reading() const { return FInFlight > 0; }

  QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex &child) const override;
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
  bool canFetchMore(const QModelIndex &parent) const override;
  void fetchMore(const QModelIndex &parent) override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  // Dragged folders travel as file URLs, as from a file manager.
  QStringList mimeTypes() const override;
  QMimeData *mimeData(const QModelIndexList &indexes) const override;
  // Renames the folder on disk (never over an existing name); false when read-only,
  // for an invalid name, a clash, or a refusal of the file system.
  bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  QHash<int, QByteArray> roleNames() const override;

  // What a reading task found in one folder: its sub-folders, sorted.
  struct TEntry {
    QString Name;
    // The sub-folder's details, read on the pool, for the icon provider;
    // empty when the model had no provider.
    QFileInfo Info;
    bool SymLink = false;
    enum TSubs : unsigned char { Unknown, Some, None, Unreadable } Subs = Unknown;
  };

 signals:
  // A folder's listing came in (the first time and after every change).
  void directoryLoaded(const QString &path);
  void fileRenamed(const QString &path, const QString &oldName, const QString &newName);

 private:
  struct TNode {
    QString Name;               // a top's: its folder's whole path
    QString Caption, IconName;  // a top's row
    TNode *Parent = nullptr;
    std::vector<std::unique_ptr<TNode>> Children;  // sorted
    // Asked of the provider when the row is first drawn, with Info: the
    // folder as its parent's latest listing found it.
    QIcon Icon;
    QFileInfo Info;
    unsigned Requested = 0;  // the latest reading asked for, 0 when none is on its way
    bool SymLink = false;
    bool Listed = false;   // Children are the folder's whole content
    bool HasSubs = true;   // the answer until it is listed
    bool Watched = false;
    bool Pinned = false;   // hidden, yet shown: asked for by its path
    mutable size_t RowHint = 0;
    int Row() const;
    bool Opens() const;  // whether the tree draws an expander
  };

  TNode *Node(const QModelIndex &index) const;
  bool IsTop(const TNode *node) const { return node && node->Parent == FRoot.get(); }
  QModelIndex IndexOf(const TNode *node, int column = 0) const;
  QString PathOf(const TNode *node) const;
  TNode *ChildNamed(const TNode *parent, const QString &name) const;
  // The top whose folder holds path most closely, and the rest of the path
  // below it; null for a path that is not absolute.
  TNode *TopFor(const QString &path, QString *rest = nullptr) const;
  // Every node of path there is, under each top that holds it.
  std::vector<TNode *> FindAll(const QString &path) const;
  void UpdatePlaces();
  bool Hides(const QString &name) const;
  int InsertPosition(const TNode *parent, const QString &name, const TNode *exclude = nullptr) const;
  TNode *AddChild(TNode *parent, const QString &name);
  void RemoveRows(TNode *parent, int first, int last);
  void DropHidden(TNode *node);
  // A folder to read, and what the reading found: both cross between the
  // GUI thread and the pool under FHandOverLock, never inside the task or
  // the queued call themselves.
  struct TJob {
    QString Path;
    unsigned Request = 0;
    bool Hidden = false;
    QSet<QString> Pinned;
    bool Details = false;  // read each sub-folder's details for its icon
  };
  struct TResult {
    QString Path;
    unsigned Request = 0;
    bool Readable = false;
    std::vector<TEntry> Entries;
    bool Last = false;
  };
  void Request(TNode *node);
  void Read(const TJob &job);  // on a pool thread
  void TakeResults();
  void RequestAll(TNode *node);
  void RequestPending(TNode *node);
  void Apply(const QString &path, unsigned request, bool readable, std::vector<TEntry> entries, bool last);
  void MarkListed(TNode *node, bool readable);
  // Takes a new listing's details of child; true when its row looks different.
  bool UpdateIcon(TNode *child, TEntry &found);
  void AddWatch(const QString &path);
  void RemoveWatch(const QString &path);
  void Watch(TNode *node);
  void Unwatch(TNode *node);
  void FlushChanges();

  std::unique_ptr<TNode> FRoot;  // invisible; its children are the places
  std::function<std::vector<TDesktopPlace>()> FPlaceSource;
  QTimer FPlacesTimer;
  int FMountTable = -1;
  QSocketNotifier *FMountNotifier = nullptr;
  bool FRooted = false;             // new places are read at once
  QHash<QString, int> FWatchCount;  // a folder under two tops is watched once
  QDir::Filters FFilters = QDir::AllDirs | QDir::NoDotAndDotDot;
  bool FReadOnly = true;
  QAbstractFileIconProvider *FIconProvider = nullptr;
  mutable QIcon FFolderIcon;
  unsigned FNextRequest = 0;
  int FInFlight = 0;
  QFileSystemWatcher FWatcher;
  QSet<QString> FChanged;
  QTimer FChangeTimer;
  std::mutex FHandOverLock;
  std::deque<TJob> FJobs;
  std::deque<TResult> FResults;
  QThreadPool FPool;
};
