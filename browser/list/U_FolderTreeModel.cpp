#include "U_FolderTreeModel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractFileIconProvider>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QSocketNotifier>
#include <QUrl>
#include <algorithm>

#include "FileNameText.h"
#include "ProcessThreads.h"
#include "U_LogicalSort.h"

namespace {

// A reading task hands over what it has after this long and goes on probing.
constexpr int kFirstHandOverMs = 150;
// Changes reported within this time are read together.
constexpr int kChangePauseMs = 120;

// Whether folder holds path (or is it), and what of path lies below it.
bool Holds(const QString &folder, const QString &path, QString &rest) {
  if (path == folder) {
    rest.clear();
    return true;
  }
  const qsizetype skip = folder.endsWith(u'/') ? folder.size() : folder.size() + 1;
  if (!path.startsWith(folder) ||
      (!folder.endsWith(u'/') && path.size() > folder.size() && path[folder.size()] != u'/'))
    return false;
  rest = path.mid(skip);
  return true;
}

QString Join(const QString &folder, const QString &name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

bool IsHiddenName(const char *name) {
  return name[0] == '.';
}

// Whether a directory entry is a folder (a link counts when it leads to one);
// the entry's own type saves a stat for every file.
bool EntryIsFolder(int dirFd, const dirent *entry, bool *symLink) {
  *symLink = false;
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
  struct stat st{};
  if (entry->d_type == DT_UNKNOWN) {
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    if (!S_ISLNK(st.st_mode)) return false;
  }
  *symLink = true;
  return fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Calls found(name, symLink) for each sub-folder until it answers false;
// hidden ones only with hidden, or when named in shown. False when the folder
// cannot be read.
template <class F>
bool ForEachSubFolder(const QString &folder, bool hidden, F found, const QSet<QString> &shown = {}) {
  DIR *dir = opendir(QFile::encodeName(folder).constData());
  if (!dir) return false;
  while (const dirent *entry = readdir(dir)) {
    const char *name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    // A name that is not valid UTF-8 cannot be browsed to: Qt's text of it
    // names another folder. The list shows it, to be renamed.
    const QString text = FileNameFromBytes(QByteArray(name));
    if (!IsTextFileName(text)) continue;
    if (!hidden && IsHiddenName(name) && !shown.contains(text)) continue;
    bool symLink = false;
    if (!EntryIsFolder(dirfd(dir), entry, &symLink)) continue;
    if (!found(text, symLink)) break;
  }
  closedir(dir);
  return true;
}

TFolderTreeModel::TEntry::TSubs Probe(const QString &folder, bool hidden) {
  bool some = false;
  if (!ForEachSubFolder(folder, hidden, [&](const QString &, bool) { return !(some = true); }))
    return TFolderTreeModel::TEntry::Unreadable;
  return some ? TFolderTreeModel::TEntry::Some : TFolderTreeModel::TEntry::None;
}

}  // namespace

int TFolderTreeModel::TNode::Row() const {
  if (!Parent) return 0;
  // Rows move only as siblings come and go: the last answer is mostly still right.
  const auto &siblings = Parent->Children;
  if (RowHint < siblings.size() && siblings[RowHint].get() == this) return int(RowHint);
  const auto at = std::find_if(siblings.begin(), siblings.end(), [this](const auto &c) { return c.get() == this; });
  RowHint = size_t(at - siblings.begin());
  return int(RowHint);
}

bool TFolderTreeModel::TNode::Opens() const {
  return !Children.empty() || (!Listed && HasSubs);
}

TFolderTreeModel::TFolderTreeModel(QObject *parent)
    : QAbstractItemModel(parent), FRoot(std::make_unique<TNode>()) {
  FRoot->Listed = true;
  FPool.setMaxThreadCount(2);
  FPool.setExpiryTimeout(1000);  // no idle threads kept at rest
  FChangeTimer.setSingleShot(true);
  FChangeTimer.setInterval(kChangePauseMs);
  connect(&FChangeTimer, &QTimer::timeout, this, &TFolderTreeModel::FlushChanges);
  connect(&FWatcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString &path) {
    FChanged.insert(path);
    if (!FChangeTimer.isActive()) FChangeTimer.start();
  });
  // The kernel marks the mount table changed (an exceptional condition for
  // poll) on every mount and unmount.
  FPlacesTimer.setSingleShot(true);
  FPlacesTimer.setInterval(kChangePauseMs);
  connect(&FPlacesTimer, &QTimer::timeout, this, &TFolderTreeModel::UpdatePlaces);
  FMountTable = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
  if (FMountTable >= 0) {
    FMountNotifier = new QSocketNotifier(FMountTable, QSocketNotifier::Exception, this);
    connect(FMountNotifier, &QSocketNotifier::activated, this, [this] {
      if (!FPlacesTimer.isActive()) FPlacesTimer.start();
    });
  }
  setPlaceSource([] { return DesktopPlaces(SessionPlaceSources()); });
}

TFolderTreeModel::~TFolderTreeModel() {
  delete FMountNotifier;
  if (FMountTable >= 0) ::close(FMountTable);
  FPlacesTimer.stop();
  FChangeTimer.stop();
  FPool.waitForDone();
  // The tasks have ended; what they left is let go under the lock they
  // used, so the hand-over stays ordered for every checker.
  const std::lock_guard<std::mutex> lock(FHandOverLock);
  FJobs.clear();
  FResults.clear();
}

TFolderTreeModel::TNode *TFolderTreeModel::Node(const QModelIndex &index) const {
  return index.isValid() ? static_cast<TNode *>(index.internalPointer()) : FRoot.get();
}

QModelIndex TFolderTreeModel::IndexOf(const TNode *node, int column) const {
  if (!node || node == FRoot.get()) return QModelIndex();
  return createIndex(node->Row(), column, const_cast<TNode *>(node));
}

QString TFolderTreeModel::PathOf(const TNode *node) const {
  if (!node || node == FRoot.get()) return QString();
  if (IsTop(node)) return node->Name;
  return Join(PathOf(node->Parent), node->Name);
}

TFolderTreeModel::TNode *TFolderTreeModel::ChildNamed(const TNode *parent, const QString &name) const {
  for (const auto &child : parent->Children)
    if (child->Name == name) return child.get();
  return nullptr;
}

TFolderTreeModel::TNode *TFolderTreeModel::TopFor(const QString &path, QString *rest) const {
  TNode *best = nullptr;
  QString below;
  for (const auto &top : FRoot->Children)
    if (Holds(top->Name, path, below) && (!best || top->Name.size() > best->Name.size())) {
      best = top.get();
      if (rest) *rest = below;
    }
  return best;
}

std::vector<TFolderTreeModel::TNode *> TFolderTreeModel::FindAll(const QString &path) const {
  std::vector<TNode *> found;
  QString rest;
  for (const auto &top : FRoot->Children) {
    if (!Holds(top->Name, path, rest)) continue;
    TNode *node = top.get();
    for (const QString &name : rest.split(u'/', Qt::SkipEmptyParts))
      if (!(node = ChildNamed(node, name))) break;
    if (node) found.push_back(node);
  }
  return found;
}

bool TFolderTreeModel::Hides(const QString &name) const {
  return !(FFilters & QDir::Hidden) && name.startsWith(u'.');
}

int TFolderTreeModel::InsertPosition(const TNode *parent, const QString &name, const TNode *exclude) const {
  int position = 0;
  for (const auto &child : parent->Children)
    if (child.get() != exclude && LogicalCompareText(child->Name, name) < 0) ++position;
  return position;
}

TFolderTreeModel::TNode *TFolderTreeModel::AddChild(TNode *parent, const QString &name) {
  const int row = InsertPosition(parent, name);
  auto node = std::make_unique<TNode>();
  node->Name = name;
  node->Parent = parent;
  TNode *added = node.get();
  beginInsertRows(IndexOf(parent), row, row);
  parent->Children.insert(parent->Children.begin() + row, std::move(node));
  endInsertRows();
  return added;
}

void TFolderTreeModel::RemoveRows(TNode *parent, int first, int last) {
  for (int r = first; r <= last; ++r) Unwatch(parent->Children[size_t(r)].get());
  beginRemoveRows(IndexOf(parent), first, last);
  parent->Children.erase(parent->Children.begin() + first, parent->Children.begin() + last + 1);
  endRemoveRows();
}

void TFolderTreeModel::AddWatch(const QString &path) {
  if (FWatchCount[path]++ == 0) FWatcher.addPath(path);
}

void TFolderTreeModel::RemoveWatch(const QString &path) {
  const auto it = FWatchCount.find(path);
  if (it == FWatchCount.end() || --*it > 0) return;
  FWatchCount.erase(it);
  FWatcher.removePath(path);
}

void TFolderTreeModel::Watch(TNode *node) {
  if (node->Watched) AddWatch(PathOf(node));
  for (const auto &child : node->Children) Watch(child.get());
}

void TFolderTreeModel::Unwatch(TNode *node) {
  if (node->Watched) RemoveWatch(PathOf(node));
  for (const auto &child : node->Children) Unwatch(child.get());
}

void TFolderTreeModel::MarkListed(TNode *node, bool readable) {
  node->Listed = true;
  if (readable && !node->Watched) {
    node->Watched = true;
    AddWatch(PathOf(node));
  }
}

QModelIndex TFolderTreeModel::index(const QString &path, int column) const {
  if (!path.startsWith(u'/')) return QModelIndex();
  const QString clean = QDir::cleanPath(path);
  auto *self = const_cast<TFolderTreeModel *>(this);
  QString rest;
  TNode *node = TopFor(clean, &rest);
  if (!node) return QModelIndex();
  QString reached = node->Name;
  for (const QString &name : rest.split(u'/', Qt::SkipEmptyParts)) {
    reached = Join(reached, name);
    TNode *child = ChildNamed(node, name);
    // A folder not read yet (or made since): one stat, and it has a node.
    // A hidden folder asked for by its path is shown all the same, as long
    // as the filter stays.
    if (!child) {
      if (!QFileInfo(reached).isDir()) return QModelIndex();
      child = self->AddChild(node, name);
      child->Pinned = Hides(name);
      // A reading on its way may predate the folder: it is read again.
      if (node->Requested) self->Request(node);
    }
    node = child;
  }
  return IndexOf(node, column);
}

QString TFolderTreeModel::filePath(const QModelIndex &index) const {
  return index.isValid() ? PathOf(Node(index)) : QString();
}

QString TFolderTreeModel::fileName(const QModelIndex &index) const {
  if (!index.isValid()) return QString();
  const TNode *node = Node(index);
  if (!IsTop(node)) return node->Name;
  return node->Name == QLatin1String("/") ? node->Name : QFileInfo(node->Name).fileName();
}

QModelIndex TFolderTreeModel::setRootPath(const QString &) {
  FRooted = true;
  UpdatePlaces();
  for (const auto &top : FRoot->Children) {
    if (top->Listed)
      RequestAll(top.get());
    else if (!top->Requested)
      Request(top.get());
  }
  return IndexOf(TopFor(QStringLiteral("/")));
}

void TFolderTreeModel::setPlaceSource(std::function<std::vector<TDesktopPlace>()> source) {
  FPlaceSource = std::move(source);
  UpdatePlaces();
}

bool TFolderTreeModel::isPlace(const QModelIndex &index) const {
  return index.isValid() && IsTop(Node(index));
}

void TFolderTreeModel::UpdatePlaces() {
  const std::vector<TDesktopPlace> places = FPlaceSource ? FPlaceSource() : std::vector<TDesktopPlace>();
  auto &tops = FRoot->Children;
  for (size_t i = 0; i < places.size(); ++i) {
    const TDesktopPlace &place = places[i];
    size_t at = i;
    while (at < tops.size() && tops[at]->Name != place.Path) ++at;
    if (at < tops.size()) {
      // Rows between are no longer places, or no longer here.
      if (at > i) RemoveRows(FRoot.get(), int(i), int(at) - 1);
      TNode *top = tops[i].get();
      if (top->Caption != place.Caption || top->IconName != place.IconName) {
        top->Caption = place.Caption;
        top->IconName = place.IconName;
        top->Icon = QIcon();
        const QModelIndex changed = IndexOf(top);
        emit dataChanged(changed, changed);
      }
      continue;
    }
    auto top = std::make_unique<TNode>();
    top->Name = place.Path;
    top->Caption = place.Caption;
    top->IconName = place.IconName;
    top->Parent = FRoot.get();
    TNode *added = top.get();
    beginInsertRows(QModelIndex(), int(i), int(i));
    tops.insert(tops.begin() + qsizetype(i), std::move(top));
    endInsertRows();
    if (FRooted) Request(added);
  }
  if (tops.size() > places.size()) RemoveRows(FRoot.get(), int(places.size()), int(tops.size()) - 1);
}

void TFolderTreeModel::RequestAll(TNode *node) {
  if (node->Listed) Request(node);
  for (const auto &child : node->Children) RequestAll(child.get());
}

void TFolderTreeModel::RequestPending(TNode *node) {
  if (node->Requested) Request(node);
  for (const auto &child : node->Children) RequestPending(child.get());
}

void TFolderTreeModel::DropHidden(TNode *node) {
  for (int r = int(node->Children.size()) - 1; r >= 0; --r)
    if (Hides(node->Children[size_t(r)]->Name)) RemoveRows(node, r, r);
  for (const auto &child : node->Children) DropHidden(child.get());
}

void TFolderTreeModel::setFilter(QDir::Filters filters) {
  const bool hiddenBefore = FFilters & QDir::Hidden;
  FFilters = filters;
  if (hiddenBefore == bool(filters & QDir::Hidden)) return;
  // Listings and probes both depend on it: every folder read is read again.
  for (const auto &top : FRoot->Children) {
    DropHidden(top.get());
    RequestAll(top.get());
  }
}

void TFolderTreeModel::setIconProvider(QAbstractFileIconProvider *provider) {
  FIconProvider = provider;
  FFolderIcon = QIcon();
  for (const auto &top : FRoot->Children) top->Icon = QIcon();
}

void TFolderTreeModel::Request(TNode *node) {
  const unsigned request = ++FNextRequest;
  node->Requested = request;
  ++FInFlight;
  TJob job;
  job.Path = PathOf(node);
  job.Request = request;
  job.Hidden = FFilters & QDir::Hidden;
  for (const auto &child : node->Children)
    if (child->Pinned) job.Pinned.insert(child->Name);
  job.Details = FIconProvider != nullptr;
  {
    const std::lock_guard<std::mutex> lock(FHandOverLock);
    FJobs.push_back(std::move(job));
  }
  // One task per job, each taking the oldest one waiting.
  FPool.start([this] {
    NameThisThread("folder tree");
    TJob next;
    {
      const std::lock_guard<std::mutex> lock(FHandOverLock);
      next = std::move(FJobs.front());
      FJobs.pop_front();
    }
    Read(next);
  });
}

void TFolderTreeModel::Read(const TJob &job) {
  QElapsedTimer clock;
  clock.start();
  std::vector<TEntry> entries;
  const bool readable = ForEachSubFolder(job.Path, job.Hidden, [&](const QString &name, bool symLink) {
    entries.push_back(TEntry{name, QFileInfo(), symLink});
    return true;
  }, job.Pinned);
  std::sort(entries.begin(), entries.end(),
            [](const TEntry &a, const TEntry &b) { return LogicalCompareText(a.Name, b.Name) < 0; });
  // Read here so that the GUI thread, asking for the icon, waits on no disk.
  if (job.Details)
    for (TEntry &e : entries) {
      e.Info = QFileInfo(Join(job.Path, e.Name));
      e.Info.stat();
    }
  const auto handOver = [&](std::vector<TEntry> found, bool last) {
    {
      const std::lock_guard<std::mutex> lock(FHandOverLock);
      FResults.push_back(TResult{job.Path, job.Request, readable, std::move(found), last});
    }
    QMetaObject::invokeMethod(this, &TFolderTreeModel::TakeResults, Qt::QueuedConnection);
  };
  bool handedOver = false;
  for (TEntry &e : entries) {
    // A slow folder among the sub-folders (a sleeping disk, a lost
    // mount) leaves the rows in the tree meanwhile.
    if (!handedOver && clock.elapsed() > kFirstHandOverMs) {
      handOver(entries, false);
      handedOver = true;
    }
    e.Subs = Probe(Join(job.Path, e.Name), job.Hidden);
  }
  handOver(std::move(entries), true);
}

void TFolderTreeModel::TakeResults() {
  std::deque<TResult> results;
  {
    const std::lock_guard<std::mutex> lock(FHandOverLock);
    results.swap(FResults);
  }
  for (TResult &r : results) Apply(r.Path, r.Request, r.Readable, std::move(r.Entries), r.Last);
}

void TFolderTreeModel::Apply(const QString &path, unsigned request, bool readable, std::vector<TEntry> entries,
                             bool last) {
  if (last) --FInFlight;
  TNode *node = nullptr;
  for (TNode *n : FindAll(path))
    if (n->Requested == request) node = n;
  if (!node) return;  // gone, or a newer reading is on its way
  if (last) node->Requested = 0;
  const QModelIndex parent = IndexOf(node);

  // Gone: rows the listing no longer has, in runs from the end. A folder
  // that cannot be read keeps the rows made for paths through it.
  QHash<QString, TEntry *> found;
  found.reserve(qsizetype(entries.size()));
  for (TEntry &e : entries) found.insert(e.Name, &e);
  for (int r = int(node->Children.size()) - 1; readable && r >= 0;) {
    if (found.contains(node->Children[size_t(r)]->Name)) {
      --r;
      continue;
    }
    int first = r;
    while (first > 0 && !found.contains(node->Children[size_t(first - 1)]->Name)) --first;
    RemoveRows(node, first, r);
    r = first - 1;
  }

  // New: rows and listing are in the same order, so one walk finds where
  // each run of new folders goes (a first reading is one run).
  auto &rows = node->Children;
  for (size_t i = 0, j = 0; j < entries.size();) {
    if (i < rows.size() && rows[i]->Name == entries[j].Name) {
      ++i, ++j;
    } else if (i < rows.size() && LogicalCompareText(rows[i]->Name, entries[j].Name) < 0) {
      ++i;  // a row an unreadable folder keeps
    } else {
      size_t k = j + 1;
      while (k < entries.size() && (i == rows.size() || LogicalCompareText(entries[k].Name, rows[i]->Name) < 0)) ++k;
      beginInsertRows(parent, int(i), int(i + k - j) - 1);
      std::vector<std::unique_ptr<TNode>> run;
      run.reserve(k - j);
      for (size_t e = j; e < k; ++e) {
        run.push_back(std::make_unique<TNode>());
        run.back()->Name = entries[e].Name;
        run.back()->Info = std::move(entries[e].Info);
        run.back()->Parent = node;
      }
      rows.insert(rows.begin() + qsizetype(i), std::make_move_iterator(run.begin()), std::make_move_iterator(run.end()));
      endInsertRows();
      i += k - j;
      j = k;
    }
  }

  bool answersChanged = false;
  for (size_t r = 0; r < node->Children.size(); ++r) {
    TNode *child = node->Children[r].get();
    TEntry *e = found.value(child->Name);
    if (!e) continue;
    if (UpdateIcon(child, *e)) {
      const QModelIndex at = createIndex(int(r), 0, child);
      emit dataChanged(at, at, {Qt::DecorationRole});
    }
    if (child->Listed || e->Subs == TEntry::Unknown) continue;
    const bool opened = child->Opens();
    if (e->Subs == TEntry::Some) {
      child->HasSubs = true;
    } else if (child->Children.empty()) {
      // The probe read the whole folder: there is nothing to open.
      child->HasSubs = false;
      MarkListed(child, e->Subs == TEntry::None);
    } else {
      Request(child);  // rows made earlier that the probe no longer finds
    }
    answersChanged |= opened != child->Opens();
  }

  if (!node->Listed) {
    MarkListed(node, readable);
  } else if (readable && !node->Watched) {
    MarkListed(node, true);
  }
  // Expanders drawn before a late probe: the view asks again.
  if (answersChanged) {
    emit layoutAboutToBeChanged({parent});
    emit layoutChanged({parent});
  }
  emit directoryLoaded(path);
}

bool TFolderTreeModel::UpdateIcon(TNode *child, TEntry &found) {
  bool changed = child->SymLink != found.SymLink;
  child->SymLink = found.SymLink;
  if (found.Info.filePath().isEmpty()) return changed;  // read without details
  if (!child->Icon.isNull() && FIconProvider) {
    // Drawn already: asked again, as the folder may look different now.
    const QIcon now = FIconProvider->icon(found.Info);
    changed |= now.cacheKey() != child->Icon.cacheKey();
    child->Icon = now;
  } else {
    // A row made before its parent was read draws the generic folder meanwhile.
    changed |= child->Info.filePath().isEmpty();
  }
  child->Info = std::move(found.Info);
  return changed;
}

void TFolderTreeModel::FlushChanges() {
  const QSet<QString> changed = std::exchange(FChanged, {});
  for (const QString &path : changed)
    for (TNode *node : FindAll(path))
      if (node->Listed) Request(node);
}

QModelIndex TFolderTreeModel::index(int row, int column, const QModelIndex &parent) const {
  const TNode *node = Node(parent);
  if (row < 0 || column != 0 || row >= int(node->Children.size())) return QModelIndex();
  return createIndex(row, column, node->Children[size_t(row)].get());
}

QModelIndex TFolderTreeModel::parent(const QModelIndex &child) const {
  if (!child.isValid()) return QModelIndex();
  return IndexOf(Node(child)->Parent);
}

int TFolderTreeModel::rowCount(const QModelIndex &parent) const {
  if (parent.column() > 0) return 0;
  return int(Node(parent)->Children.size());
}

int TFolderTreeModel::columnCount(const QModelIndex &) const {
  return 1;
}

bool TFolderTreeModel::hasChildren(const QModelIndex &parent) const {
  return parent.column() <= 0 && Node(parent)->Opens();
}

bool TFolderTreeModel::canFetchMore(const QModelIndex &parent) const {
  if (!parent.isValid()) return false;
  const TNode *node = Node(parent);
  return !node->Listed && !node->Requested;
}

void TFolderTreeModel::fetchMore(const QModelIndex &parent) {
  if (canFetchMore(parent)) Request(Node(parent));
}

QVariant TFolderTreeModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid()) return QVariant();
  const TNode *node = Node(index);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return IsTop(node) ? node->Caption : node->Name;
    case Qt::ToolTipRole:
      // A volume's path holds its label: text, never markup.
      return IsTop(node) ? QVariant(LiteralText(node->Name)) : QVariant();
    case Qt::DecorationRole:
      if (!node->Icon.isNull()) return node->Icon;
      if (IsTop(node)) {
        // The desktop theme's icon of the place, else the folder's own.
        const QIcon own = FIconProvider ? FIconProvider->icon(QFileInfo(node->Name)) : QIcon();
        const_cast<TNode *>(node)->Icon = QIcon::fromTheme(node->IconName, own);
        return node->Icon;
      }
      if (!FIconProvider) return QVariant();
      if (!node->Info.filePath().isEmpty()) {
        const_cast<TNode *>(node)->Icon = FIconProvider->icon(node->Info);
        if (!node->Icon.isNull()) return node->Icon;
      }
      // Until the parent's listing brings the folder's details.
      if (FFolderIcon.isNull()) FFolderIcon = FIconProvider->icon(QAbstractFileIconProvider::Folder);
      return FFolderIcon;
    case FilePathRole:
      return PathOf(node);
    default:
      return QVariant();
  }
}

bool TFolderTreeModel::setData(const QModelIndex &index, const QVariant &value, int role) {
  if (!index.isValid() || role != Qt::EditRole || FReadOnly) return false;
  TNode *node = Node(index);
  if (IsTop(node)) return false;
  const QString name = value.toString();
  if (name == node->Name) return true;
  if (name.isEmpty() || name == u'.' || name == QLatin1String("..") || name.contains(u'/') ||
      name.contains(QChar(0)))
    return false;
  const QString folder = PathOf(node->Parent);
  const QString target = Join(folder, name);
  const QFileInfo there(target);
  if (there.exists() || there.isSymLink()) return false;
  const QString old = node->Name;
  if (!QDir(folder).rename(old, name)) return false;

  TNode *parentNode = node->Parent;
  const QModelIndex parent = IndexOf(parentNode);
  const int from = node->Row();
  if (Hides(name)) {
    RemoveRows(parentNode, from, from);
  } else {
    Unwatch(node);
    const int to = InsertPosition(parentNode, name, node);
    const int destination = to >= from ? to + 1 : to;
    const bool moves = destination != from && destination != from + 1;
    if (moves) beginMoveRows(parent, from, from, parent, destination);
    auto owned = std::move(parentNode->Children[size_t(from)]);
    parentNode->Children.erase(parentNode->Children.begin() + from);
    owned->Name = name;
    parentNode->Children.insert(parentNode->Children.begin() + to, std::move(owned));
    if (moves) endMoveRows();
    Watch(node);
    RequestPending(node);  // readings on their way name the old path
    const QModelIndex at = IndexOf(node);
    emit dataChanged(at, at);
  }
  emit fileRenamed(folder, old, name);
  return true;
}

Qt::ItemFlags TFolderTreeModel::flags(const QModelIndex &index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
  if (!FReadOnly) {
    flags |= Qt::ItemIsDropEnabled;
    if (!IsTop(Node(index))) flags |= Qt::ItemIsEditable;
  }
  return flags;
}

QStringList TFolderTreeModel::mimeTypes() const {
  return {QStringLiteral("text/uri-list")};
}

QMimeData *TFolderTreeModel::mimeData(const QModelIndexList &indexes) const {
  QList<QUrl> urls;
  for (const QModelIndex &index : indexes) {
    const QUrl url = QUrl::fromLocalFile(filePath(index));
    if (index.isValid() && !urls.contains(url)) urls << url;
  }
  auto *data = new QMimeData;
  data->setUrls(urls);
  return data;
}

QHash<int, QByteArray> TFolderTreeModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
  names.insert(FilePathRole, QByteArrayLiteral("filePath"));
  return names;
}
