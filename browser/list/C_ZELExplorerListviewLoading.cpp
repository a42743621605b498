// The thumbnail list's loading: a folder's listing off the GUI thread, merged
// in batches; the pictures' metadata; the thumbnails of the visible rows,
// from the request thread, the store and the desktop's thumbnailer.
#include "C_ZELExplorerListview.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTimeZone>
#include <QUrl>
#include <algorithm>
#include <iterator>

#include "CustomLog.h"
#include "FileNameText.h"
#include "FolderEntries.h"
#include "LocaliseInCode.h"
#include "NewFile.h"
#include "ProcessThreads.h"
#include "SafeRename.h"
#include "Trash.h"
#include "U_LogicalSort.h"
#include "U_XmpData.h"
#include "Various_utils_Qt.h"
#include "ZELImageLoaderFactory.h"
#include "ZELthumbDBMenCache.h"

namespace {

constexpr int kBatchSize = 2000;  // items per hand-over while a folder is listed

}  // namespace

struct TZELExplorerListview::TEnumResult {
  std::vector<std::unique_ptr<TMyExplorerItem>> Items;
  TThumbStore Store;
  bool HasStore = false;
  QString StoreProblem;
  quint64 SortVersion = 0;  // the order the items were sorted under
};

// --- listing ----------------------------------------------------------------

void TZELExplorerListview::StopEnumeration() {
  if (FEnumCancel) FEnumCancel->store(true);
  if (FEnumThread.joinable()) FEnumThread.join();
  if (FCacheThread.joinable()) FCacheThread.join();
  FCacheArrived = true;  // a cache cut short never comes: the files are read instead
  FStorePending = false;
  FEnumCancel.reset();
  FEnumerating = false;
}

void TZELExplorerListview::BrowseTo(const QString &folder) {
  StopEnumeration();
  SaveThumbStore();
  FStore.clear();
  ++FGeneration;
  FRequests->DropBefore(FGeneration);
  FRequests->SetThumbRequests({});
  FDesktopWaiting.clear();
  FDesktopTimer.stop();
  if (!FWatcher.directories().isEmpty()) FWatcher.removePaths(FWatcher.directories());
  FRoot = folder;
  // The selection goes with the items, without a word from the selection
  // model: so does the order it was made in.
  FSelectionOrder.clear();
  FModel->Clear();
  FThumbOrder.clear();
  FMetaLoaded = 0;
  FFileCount = 0;
  FAddCounter = 0;
  FMetaDataManager.Close();
  emit MetaProgress(0, 0);
  if (folder.isEmpty()) return;
  WatchRoot();
  StartEnumeration({folder}, TEnumMode::Browse);
}

void TZELExplorerListview::Rebuild(bool) {
  if (FRoot.isEmpty()) return;
  // A listing (or the store and cache read beside it) under way is left to finish; the new one follows it.
  if (FEnumerating || !FCacheArrived || FStorePending) {
    FChangeTimer.start();
    return;
  }
  StartEnumeration({FRoot}, TEnumMode::Merge);
}

void TZELExplorerListview::Refresh() {
  std::vector<TMyExplorerItem *> reread;
  for (int row = 0; row < FModel->rowCount(); ++row) {
    TMyExplorerItem *item = FModel->Item(row);
    TGivenUpFile *record = item->IsFolder ? nullptr : GivenUpRecord(*item);
    // Asked for again once; given up again, it waits for a change.
    if (!record || record->Refreshed) continue;
    record->Refreshed = true;
    if (record->Thumb && item->Thumb.isNull()) {
      item->ThumbGivenUp = false;
      item->ThumbFailedMTime = -1;
    }
    if (record->Meta && item->MetaDataState == msLoaded && !item->MetaData) reread.push_back(item);
    record->Thumb = record->Meta = false;
    FModel->ItemChanged(row);
  }
  for (TMyExplorerItem *item : reread) ReloadMetadata(*item);
  ScheduleThumbRequests();
  Rebuild(false);
}

TZELExplorerListview::TGivenUpFile *TZELExplorerListview::GivenUpRecord(const TMyExplorerItem &item) {
  const auto it = FGivenUp.find(item.Path);
  if (it == FGivenUp.end()) return nullptr;
  if (it->Size == item.Size && it->MTimeMs == item.MTimeMs) return &*it;
  FGivenUp.erase(it);  // the file changed: asked for as any other
  return nullptr;
}

void TZELExplorerListview::NoteGivenUp(const TMyExplorerItem &item, bool thumb, bool givenUp) {
  TGivenUpFile *record = GivenUpRecord(item);
  if (!givenUp) {
    if (!record) return;
    (thumb ? record->Thumb : record->Meta) = false;
    // Made after all: a later give-up is a new one, which a refresh asks for
    // again. (A refresh's metadata read alone does not say the decode that
    // the refresh asked for again goes through.)
    if (!record->Thumb && !record->Meta && (thumb || !record->Refreshed)) FGivenUp.remove(item.Path);
    return;
  }
  // Few files stall; a list that somehow meets many starts afresh.
  if (!record && FGivenUp.size() >= 4096) FGivenUp.clear();
  if (!record) {
    record = &FGivenUp[item.Path];
    record->Size = item.Size;
    record->MTimeMs = item.MTimeMs;
  }
  (thumb ? record->Thumb : record->Meta) = true;
}

bool TZELExplorerListview::MetaGivenUpBefore(TMyExplorerItem &item) {
  const TGivenUpFile *record = GivenUpRecord(item);
  if (!record || !record->Meta) return false;
  MetaFinished(item);
  return true;
}

void TZELExplorerListview::SetShowFolders(bool value) {
  if (FShowFolders == value) return;
  FShowFolders = value;
  Rebuild(false);
}

void TZELExplorerListview::WatchRoot() {
  if (!FRoot.isEmpty() && QFileInfo(FRoot).isDir()) FWatcher.addPath(FRoot);
}

void TZELExplorerListview::StartEnumeration(const QStringList &roots, TEnumMode mode, bool recursive) {
  StopEnumeration();
  FEnumerating = true;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  FEnumCancel = cancel;
  const quint64 generation = FGeneration;
  const bool hidden = FShowHidden;
  const bool folders = FShowFolders;
  const auto filter = FFileFilter;
  const bool browse = mode == TEnumMode::Browse, merge = mode == TEnumMode::Merge,
             custom = mode == TEnumMode::Custom;
  const QString folder = roots.value(0);
  const QString repository = browse && FMetaDataManager.Enabled && FMetaDataManager.AutoLoad
                                 ? FMetaDataManager.StorageRepositoryFolder
                                 : QString();
  const QString storeRepository =
      browse && FStoreThumbnails ? FMetaDataManager.StorageRepositoryFolder : QString();

  // The folder's thumbnail store, then its metadata cache, are read on a
  // thread of their own while the folder is listed: the names never wait for
  // them. Until the store is in, the rows in view wait for it rather than
  // decode pictures it may hold.
  if (browse) {
    FCacheArrived = repository.isEmpty();
    FStorePending = !storeRepository.isEmpty();
  }
  if (!FCacheArrived || FStorePending)
    FCacheThread = std::thread([this, repository, storeRepository, folder, cancel, generation] {
      NameThisThread("folder cache");
      if (!storeRepository.isEmpty()) {
        auto stored = std::make_shared<TEnumResult>();
        stored->Store = LoadThumbStoreOfFolder(storeRepository, folder, &stored->StoreProblem);
        stored->HasStore = true;
        if (cancel->load()) return;
        QMetaObject::invokeMethod(
            this, [this, generation, stored] { EnumBatch(generation, stored); }, Qt::QueuedConnection);
      }
      if (repository.isEmpty()) return;
      auto cache = std::make_shared<TLoadedMetaCache>(LoadMetaCacheOfFolder(repository, folder));
      if (cancel->load()) return;
      QMetaObject::invokeMethod(
          this, [this, generation, cache] { CacheLoaded(generation, cache); }, Qt::QueuedConnection);
    });

  // Each batch comes sorted under the order in force now, so the GUI thread
  // only merges it in; the items' places of addition count from here.
  const TMySortType sortType = FSort.SortType();
  const TEasySortDirection sortDirection = FSort.SortDirection();
  const QHash<QString, int> customRank = FCustomRank;
  const quint64 sortVersion = FSortVersion;
  const int firstAdd = FAddCounter;
  TFolderSweeper *sweeper = FSweeper.get();
  FEnumThread = std::thread([this, roots, merge, custom, recursive, cancel, generation, hidden, folders,
                             filter, sortType, sortDirection, customRank, sortVersion, firstAdd, sweeper] {
    NameThisThread("folder listing");
    int addIndex = firstAdd;
    const auto rank = [&customRank](const TMyExplorerItem &i) { return customRank.value(i.Path, -1); };
    auto sortBatch = [&](TEnumResult &b) {
      std::stable_sort(b.Items.begin(), b.Items.end(), [&](const auto &x, const auto &y) {
        return CompareItems(*x, *y, sortType, sortDirection, rank) < 0;
      });
      b.SortVersion = sortVersion;
    };
    auto batch = std::make_shared<TEnumResult>();
    QElapsedTimer clock;
    clock.start();
    auto add = [&](const QString &path, const TFolderEntry &e) {
      auto item = std::make_unique<TMyExplorerItem>();
      item->IsFolder = e.IsFolder;
      item->Path = path;
      // A custom list holds files only; its folders are entered, not shown.
      if (item->IsFolder ? custom || !folders : (!e.IsFile || (filter && !filter(item->Path)))) return;
      item->UnreadableName = !IsTextFileName(e.Name);
      item->Name = FileNameForDisplay(e.Name);
      item->Type = item->IsFolder ? QString() : QFileInfo(item->Name).suffix().toLower();
      item->Hidden = e.Name.startsWith(u'.');
      item->Size = item->IsFolder ? 0 : e.Size;
      item->MTimeMs = e.MTimeMs;
      item->CTimeMs = e.CTimeMs;
      if (!item->IsFolder) item->SidecarStamp = SidecarStamp(path);
      item->AddIndex = addIndex++;
      batch->Items.push_back(std::move(item));
      // Names first: a large folder shows its first batch at once.
      if (!merge && (batch->Items.size() >= kBatchSize || clock.elapsed() > 100)) {
        sortBatch(*batch);
        QMetaObject::invokeMethod(
            this, [this, generation, batch] { EnumBatch(generation, batch); }, Qt::QueuedConnection);
        batch = std::make_shared<TEnumResult>();
        clock.restart();
      }
    };
    for (const QString &root : roots) {
      const QFileInfo rootInfo(root);
      if (custom && !rootInfo.isDir()) {
        if (rootInfo.exists()) {
          TFolderEntry e;
          e.Name = rootInfo.fileName();
          e.IsFile = rootInfo.isFile();
          e.Size = rootInfo.size();
          e.MTimeMs = rootInfo.lastModified().toMSecsSinceEpoch();
          add(root, e);
        }
        continue;
      }
      // Read by the names' own bytes, so a name that is not valid UTF-8 is
      // listed as itself (not as the file Qt's text of it would name).
      // Sub-folders of a custom list are entered unless hidden or links.
      std::vector<QString> pending{root};
      while (!pending.empty()) {
        const QString folder = pending.back();
        pending.pop_back();
        bool leftByWriters = false;
        ForEachFolderEntry(folder, [&](const TFolderEntry &e) {
          if (cancel->load()) return false;
          leftByWriters = leftByWriters || IsWritersWorkName(e.Name);
          if (!hidden && e.Name.startsWith(u'.')) return true;
          const QString path = folder.endsWith(u'/') ? folder + e.Name : folder + u'/' + e.Name;
          if (custom && recursive && e.IsFolder && !e.IsLink) pending.push_back(path);
          add(path, e);
          return true;
        });
        if (cancel->load()) return;
        // What a killed writer left is put right beside the listing, never
        // before it: the folder is listed again if that changed it.
        if (leftByWriters) sweeper->Ask(folder);
      }
    }
    if (cancel->load()) return;
    sortBatch(*batch);
    if (merge)
      QMetaObject::invokeMethod(
          this,
          [this, generation, batch] {
            if (generation == FGeneration) Merge(batch);
          },
          Qt::QueuedConnection);
    else
      QMetaObject::invokeMethod(
          this, [this, generation, batch] { EnumDone(generation, batch); }, Qt::QueuedConnection);
  });
}

void TZELExplorerListview::AddCustomPIDL(const QString &path, bool Recursive) {
  AddCustomShellIDList({path}, Recursive);
}

void TZELExplorerListview::AddCustomShellIDList(const QStringList &paths, bool Recursive) {
  if (paths.isEmpty()) return;
  QStringList roots;
  for (const QString &p : paths) roots << QDir::cleanPath(p);
  StartEnumeration(roots, TEnumMode::Custom, Recursive);
}

void TZELExplorerListview::EnumBatch(quint64 generation, std::shared_ptr<TEnumResult> batch) {
  if (generation != FGeneration) return;
  if (batch->HasStore) {
    if (!batch->StoreProblem.isEmpty()) GlobalAddLog(LK_WARNING, batch->StoreProblem);
    FStore = std::move(batch->Store);
    batch->HasStore = false;
    FStorePending = false;
    ScheduleThumbRequests();
  }
  if (batch->Items.empty()) return;
  for (auto &i : batch->Items) {
    i->Id = FNextId++;
    FAddCounter = std::max(FAddCounter, i->AddIndex + 1);
  }
  InsertSorted(std::move(batch->Items), batch->SortVersion == FSortVersion);
}

void TZELExplorerListview::EnumDone(quint64 generation, std::shared_ptr<TEnumResult> rest) {
  if (generation != FGeneration) return;
  if (FEnumThread.joinable()) FEnumThread.join();
  FEnumerating = false;
  EnumBatch(generation, rest);
  FFileCount = FileCount();
  emit MetaProgress(FMetaLoaded, FFileCount);
  if (FCacheArrived) LoadAllMetadata();  // else when the cache comes
  emit EnumFinished();
  ScheduleThumbRequests();
}

void TZELExplorerListview::CacheLoaded(quint64 generation, std::shared_ptr<TLoadedMetaCache> cache) {
  if (generation != FGeneration) return;
  if (FCacheThread.joinable()) FCacheThread.join();
  if (!cache->Problem.isEmpty()) GlobalAddLog(LK_WARNING, cache->Problem);
  FMetaDataManager.Open(std::move(*cache));
  FCacheArrived = true;
  if (!FEnumerating) LoadAllMetadata();
}

void TZELExplorerListview::Merge(std::shared_ptr<TEnumResult> listing) {
  if (FEnumThread.joinable()) FEnumThread.join();
  FEnumerating = false;
  QHash<QString, TMyExplorerItem *> byPath;
  for (auto &i : listing->Items) byPath.insert(i->Path, i.get());
  std::vector<std::unique_ptr<TMyExplorerItem>> added;
  bool changedSome = false;
  // Gone or changed items first, last row to first.
  for (int row = FModel->rowCount() - 1; row >= 0; --row) {
    TMyExplorerItem *old = FModel->Item(row);
    TMyExplorerItem *now = byPath.value(old->Path);
    if (!now || now->IsFolder != old->IsFolder) {
      if (old->MetaDataState == msLoaded && !old->IsFolder) --FMetaLoaded;
      FMetaDataManager.RemoveItem(old->Path);
      FModel->Remove(row);
      continue;
    }
    byPath.remove(old->Path);
    const bool contentSame = now->MTimeMs == old->MTimeMs && now->Size == old->Size;
    if (contentSame && now->CTimeMs == old->CTimeMs && now->SidecarStamp == old->SidecarStamp &&
        now->Hidden == old->Hidden)
      continue;
    changedSome = true;
    old->CTimeMs = now->CTimeMs;
    old->SidecarStamp = now->SidecarStamp;
    old->Hidden = now->Hidden;
    if (contentSame) {
      // Attributes or the sidecar only (the per-image record, the XMP): the
      // metadata is read again, the thumbnail stays.
      if (!old->IsFolder && old->MetaDataState == msLoaded) {
        --FMetaLoaded;
        old->MetaData.reset();
        old->MetaDataState = msNotLoaded;
      }
      FModel->ItemChanged(row);
      continue;
    }
    old->MTimeMs = now->MTimeMs;
    old->Size = now->Size;
    old->Thumb = QImage();
    old->ThumbGivenUp = false;
    old->BetterRequested = false;
    old->ThumbSource = tsNone;
    old->DesktopPending = old->DesktopReady = old->FullWanted = false;
    if (!old->IsFolder && old->MetaDataState == msLoaded) {
      --FMetaLoaded;
      old->MetaData.reset();
      old->MetaDataState = msNotLoaded;
    }
    FModel->ItemChanged(row);
  }
  // The listing came sorted; what is new keeps that order and merges in.
  for (auto &i : listing->Items)
    if (byPath.contains(i->Path)) {
      i->Id = FNextId++;
      i->AddIndex = FAddCounter++;
      added.push_back(std::move(i));
    }
  // Changed items may have lost their metadata, and with it their place.
  if (changedSome) FRowsSorted = false;
  InsertSorted(std::move(added), listing->SortVersion == FSortVersion);
  if (!FRowsSorted) ResortAll();
  FFileCount = FileCount();
  emit MetaProgress(FMetaLoaded, FFileCount);
  LoadAllMetadata();
  ScheduleThumbRequests();
  emit Relisted();
}

// --- metadata ---------------------------------------------------------------

void TZELExplorerListview::LoadItemMetadata(TMyExplorerItem &item) {
  if (item.IsFolder || item.MetaDataState != msNotLoaded || !FMetaDataManager.Enabled) return;
  if (item.UnreadableName) {
    MetaFinished(item);  // done, with nothing read
    return;
  }
  auto meta = std::make_unique<TZELMetaData>();
  if (FMetaDataManager.Lookup(item.Path, item.MTimeMs, item.CTimeMs, item.Size, item.SidecarStamp, *meta)) {
    item.MetaData = std::move(meta);
    MetaFinished(item);
    return;
  }
  if (MetaGivenUpBefore(item)) return;
  item.MetaDataState = msLoading;
  FRequests->AddMetaRequests({TMetaRequest{item.Id, FGeneration, item.Path}});
}

void TZELExplorerListview::LoadAllMetadata() {
  if (!FMetaDataManager.Enabled || !FMetaDataManager.LoadAllAtOnce) return;
  std::vector<TMetaRequest> queued;
  // Cache hits complete here; a re-sort they cause must not move rows under the loop.
  std::vector<TMyExplorerItem *> items;
  for (int r = 0; r < FModel->rowCount(); ++r) items.push_back(FModel->Item(r));
  for (TMyExplorerItem *item : items) {
    if (FMetaDataManager.Updating()) break;
    if (item->IsFolder || item->MetaDataState != msNotLoaded) continue;
    if (item->UnreadableName) {
      MetaFinished(*item);
      continue;
    }
    auto meta = std::make_unique<TZELMetaData>();
    if (FMetaDataManager.Lookup(item->Path, item->MTimeMs, item->CTimeMs, item->Size, item->SidecarStamp,
                                *meta)) {
      item->MetaData = std::move(meta);
      MetaFinished(*item);
    } else if (!MetaGivenUpBefore(*item)) {
      item->MetaDataState = msLoading;
      queued.push_back(TMetaRequest{item->Id, FGeneration, item->Path});
    }
  }
  FRequests->AddMetaRequests(std::move(queued));
}

void TZELExplorerListview::ReloadMetadata(TMyExplorerItem &item) {
  if (item.MetaDataState == msLoading) return;
  if (item.MetaDataState == msLoaded && !item.IsFolder) --FMetaLoaded;
  item.MetaData.reset();
  item.MetaDataState = msNotLoaded;
  LoadItemMetadata(item);
}

bool TZELExplorerListview::ReloadItem(const QString &path, bool thumbnail) {
  TMyExplorerItem *item = FModel->Item(FModel->RowOfPath(path));
  if (!item || item->IsFolder) return false;
  const QFileInfo info(path);
  item->MTimeMs = info.lastModified().toMSecsSinceEpoch();
  item->CTimeMs = info.metadataChangeTime().toMSecsSinceEpoch();
  item->Size = info.size();
  item->SidecarStamp = SidecarStamp(path);
  if (thumbnail) {
    if (!item->Thumb.isNull())
      FThumbOrder.erase(std::remove(FThumbOrder.begin(), FThumbOrder.end(), item->Id), FThumbOrder.end());
    item->Thumb = QImage();
    item->ThumbSource = tsNone;
    item->LoadedThumbSource = tsNone;
    item->ThumbFailedMTime = -1;
    item->ThumbGivenUp = false;
    item->DesktopPending = item->DesktopReady = item->FullWanted = false;
    item->BetterRequested = false;
    if (FStore.remove(path) > 0) FStoreDirty = true;
    ScheduleThumbRequests();
  }
  ReloadMetadata(*item);
  FModel->ItemChanged(FModel->RowOf(item->Id));
  return true;
}

void TZELExplorerListview::ReloadSidecarSharers(const QString &path) {
  const qsizetype dot = path.lastIndexOf(u'.');
  if (dot <= path.lastIndexOf(u'/') || !QFileInfo::exists(TXmpData::SidecarName(path))) return;
  const QStringView stem = QStringView(path).left(dot + 1);
  for (int row = 0; row < FModel->rowCount(); ++row) {
    TMyExplorerItem *item = FModel->Item(row);
    if (item->IsFolder || item->Path == path || !item->Path.startsWith(stem) ||
        item->Path.lastIndexOf(u'.') != dot)
      continue;
    FMetaDataManager.RemoveItem(item->Path);
    ReloadMetadata(*item);
    FModel->ItemChanged(row);
  }
}

void TZELExplorerListview::OnMetaData(const TMetaResult &r) {
  if (r.Generation != FGeneration) return;
  const int row = FModel->RowOf(r.Id);
  TMyExplorerItem *item = FModel->Item(row);
  if (!item || item->MetaDataState != msLoading) return;
  if (r.GivenUp || r.MetaData) NoteGivenUp(*item, false, r.GivenUp);
  if (r.MetaData) {
    item->MetaData = std::make_unique<TZELMetaData>();
    item->MetaData->Assign(*r.MetaData);
    if (FMetaDataManager.AutoSave)
      FMetaDataManager.SaveItem(item->Path, *item->MetaData, r.CTimeMs, r.SidecarStamp);
  }
  // A failed read counts as done too, with no metadata and nothing cached.
  MetaFinished(*item);
}

void TZELExplorerListview::MetaFinished(TMyExplorerItem &item) {
  if (FSort.SortType() == stRating || FSort.SortType() == stResolution) FRowsSorted = false;
  item.MetaDataState = msLoaded;
  ++FMetaLoaded;
  FModel->ItemChanged(FModel->RowOf(item.Id));
  emit MetaProgress(FMetaLoaded, FFileCount);
  if (FMetaLoaded == FFileCount && !FEnumerating) {
    if (FSort.SortType() == stRating || FSort.SortType() == stResolution) ResortAll();
    if (FMetaDataManager.AutoSave) SaveAlbum();
  }
}

void TZELExplorerListview::SaveAlbum() {
  SaveThumbStore();
  // A visit whose every entry was a hit leaves the file as it is.
  if (!FMetaDataManager.Changed() || !FMetaDataManager.HasEntries() || FRoot.isEmpty()) return;
  const QString repository = FMetaDataManager.StorageRepositoryFolder;
  if (repository.isEmpty()) return;
  const QString folder = FRoot;
  const TMetaCacheTable table = FMetaDataManager.Snapshot();
  FMetaDataManager.MarkSaved();
  FRequests->AddJob([repository, folder, table] {
    QString error;
    if (!SaveMetaCacheOfFolder(repository, folder, table, &error))
      GlobalAddLog(LK_WARNING,
                   QStringLiteral("The metadata cache of %1 was not saved: %2").arg(folder, error));
  });
}

// --- thumbnails -------------------------------------------------------------

std::pair<int, int> TZELExplorerListview::VisibleRows() const {
  const int n = FModel->rowCount();
  const QSize grid = gridSize();
  if (n == 0 || grid.isEmpty() || viewport()->width() <= 0) return {-1, -1};
  const int cols = std::max(1, viewport()->width() / grid.width());
  const int top = verticalOffset();
  const int firstLine = std::max(0, top / grid.height());
  const int lastLine = std::max(firstLine, (top + viewport()->height() - 1) / grid.height());
  const int first = std::min(n - 1, firstLine * cols);
  const int last = std::min(n - 1, lastLine * cols + cols - 1);
  return {first, last};
}

QItemSelection TZELExplorerListview::RowsInRect(const QRect &content) const {
  // The cells lie on a fixed grid, line after line: the rectangle's lines
  // and columns give the rows without asking every item.
  QItemSelection selection;
  const int n = FModel->rowCount();
  const QSize grid = gridSize();
  if (n == 0 || grid.isEmpty() || content.isEmpty()) return selection;
  const int cols = std::max(1, viewport()->width() / grid.width());
  const int firstCol = std::max(0, content.left() / grid.width());
  const int lastCol = std::min(cols - 1, content.right() / grid.width());
  if (content.right() < 0 || firstCol > lastCol) return selection;
  const int firstLine = std::max(0, content.top() / grid.height());
  const int lastLine = std::min((n - 1) / cols, content.bottom() / grid.height());
  for (int line = firstLine; line <= lastLine; ++line) {
    const int from = line * cols + firstCol, to = std::min(n - 1, line * cols + lastCol);
    if (from <= to) selection.select(FModel->index(from), FModel->index(to));
  }
  return selection;
}

void TZELExplorerListview::ScheduleThumbRequests() {
  if (!FThumbTimer.isActive()) FThumbTimer.start();
}

void TZELExplorerListview::UpdateThumbRequests() {
  if (FStorePending) return;  // the store's arrival asks again
  // Requests not yet started are replaced; a started one's result is
  // awaited, so no item is ever asked for twice at once.
  for (const quint64 id : FRequests->TakeThumbRequests())
    if (TMyExplorerItem *item = FModel->Item(FModel->RowOf(id))) {
      item->ThumbExtracting = false;
      // A dropped better request may be asked again (a full one always is).
      if (!item->Thumb.isNull()) item->BetterRequested = item->FullWanted;
    }
  const auto [first, last] = VisibleRows();
  std::vector<TThumbRequest> wanted, later;
  if (first >= 0) {
    const int n = FModel->rowCount();
    const int page = last - first + 1;
    const int ahead = std::min(n - 1, last + page);
    const int behind = std::max(0, first - page / 2);
    const int want = FCellSize;
    auto Request = [&](const TMyExplorerItem &item, bool better) {
      TThumbRequest q;
      q.Id = item.Id;
      q.Generation = FGeneration;
      q.Path = item.Path;
      q.MTimeMs = item.MTimeMs;
      q.Width = q.Height = want;
      q.Better = better;
      q.Source = item.ThumbSource;
      q.DesktopReady = item.DesktopReady;
      return q;
    };
    auto consider = [&](int row) {
      TMyExplorerItem *item = FModel->Item(row);
      if (!item || item->IsFolder || item->UnreadableName || item->DesktopPending || item->ThumbExtracting)
        return;
      if (item->Thumb.isNull()) {
        if (item->ThumbFailedMTime == item->MTimeMs) return;
        if (const TGivenUpFile *record = GivenUpRecord(*item); record && record->Thumb) {
          // Given up before, in this folder or on an earlier visit.
          item->ThumbFailedMTime = item->MTimeMs;
          item->ThumbGivenUp = true;
          FModel->ItemChanged(row);
          return;
        }
        TThumbRequest q = Request(*item, false);
        if (FStoreThumbnails) {
          const auto stored = FStore.constFind(item->Path);
          if (stored != FStore.constEnd() && StoredThumbIsValid(*stored, item->MTimeMs, item->Size) &&
              std::max(stored->Recorded.width(), stored->Recorded.height()) > 0) {
            q.Stored = stored->Jpeg;
            q.StoredRecorded = stored->Recorded;
          }
          q.Encode = true;
        }
        (item->ThumbLater ? later : wanted).push_back(std::move(q));
      } else if (item->FullWanted) {
        wanted.push_back(Request(*item, true));
      } else if (!item->BetterRequested && item->Thumb.width() < want && item->Thumb.height() < want &&
                 item->Recorded.width() > item->Thumb.width() &&
                 item->Recorded.height() > item->Thumb.height()) {
        item->BetterRequested = true;
        wanted.push_back(Request(*item, true));
      }
    };
    for (int r = first; r <= last; ++r) consider(r);
    for (int r = last + 1; r <= ahead; ++r) consider(r);
    for (int r = first - 1; r >= behind; --r) consider(r);
  }
  std::move(later.begin(), later.end(), std::back_inserter(wanted));
  for (const TThumbRequest &q : wanted)
    if (TMyExplorerItem *item = FModel->Item(FModel->RowOf(q.Id))) item->ThumbExtracting = true;
  FRequests->SetThumbRequests(std::move(wanted));
}

void TZELExplorerListview::OnThumbnail(const TThumbResult &r) {
  if (r.Generation != FGeneration) return;
  const int row = FModel->RowOf(r.Id);
  TMyExplorerItem *item = FModel->Item(row);
  if (!item) return;  // the item has left the list
  item->ThumbExtracting = false;
  if (r.MTimeMs != item->MTimeMs) {
    ScheduleThumbRequests();  // the file changed meanwhile: ask again
    return;
  }
  item->ThumbSource = r.Source;
  if (r.Queued) {
    // The desktop's thumbnailer has the file: its answer asks again.
    const QByteArray uri = ThumbnailUriOfFile(item->Path);
    item->DesktopPending = true;
    item->DesktopReady = false;
    FDesktopWaiting.insert(uri,
                           TDesktopWait{item->Id, QDateTime::currentMSecsSinceEpoch() + FDesktopTimeoutMs});
    if (!FDesktopTimer.isActive()) FDesktopTimer.start();
    const auto answered = FDesktopAnswers.constFind(uri);
    if (answered != FDesktopAnswers.constEnd()) OnDesktopAnswer(uri, *answered);
    return;
  }
  item->DesktopReady = false;
  if (r.AskAgain) {
    // The cache had nothing: the next request asks the thumbnailer; or the
    // decode waited behind another's lock: the other items go first.
    item->ThumbLater = r.Later;
    ScheduleThumbRequests();
    return;
  }
  item->ThumbLater = false;
  item->FullWanted = false;
  if (r.Image.isNull()) {
    // Not asked again until the file changes, or, for a decode given up,
    // until the user refreshes; a failed better request keeps the thumbnail
    // shown.
    if (item->Thumb.isNull()) {
      item->ThumbFailedMTime = r.MTimeMs;
      item->ThumbGivenUp = r.GivenUp;
      if (r.GivenUp) NoteGivenUp(*item, true, true);
    }
  } else {
    item->ThumbGivenUp = false;
    NoteGivenUp(*item, true, false);
    if (item->Thumb.isNull()) FThumbOrder.push_back(item->Id);
    if (FStoreThumbnails && !r.Encoded.isEmpty() && !r.Better) {
      FStore.insert(item->Path, TStoredThumb{item->MTimeMs, item->Size, r.Recorded, r.Encoded});
      FStoreDirty = true;
    }
    item->Thumb = r.Image;
    item->Recorded = r.Recorded;
    item->LoadedThumbSource = r.Source;
    if (r.Source == tsFastExtract) {
      // In view, the full source is asked next; out of view the cache's
      // thumbnail stays until a better one is wanted there.
      const auto [first, last] = VisibleRows();
      if (row >= first && row <= last) {
        item->FullWanted = item->BetterRequested = true;
        ScheduleThumbRequests();
      }
    }
  }
  FModel->ItemChanged(row);
  emit ThumbnailArrived(row);
  if (int(FThumbOrder.size()) > FThumbBudget) {
    const auto [first, last] = VisibleRows();
    EvictThumbs(first, last);
  }
}

void TZELExplorerListview::OnDesktopAnswer(const QByteArray &uri, bool ready) {
  const auto waiting = FDesktopWaiting.find(uri);
  if (waiting == FDesktopWaiting.end()) {
    // Perhaps an answer that overtook its item's queued result.
    if (FDesktopAnswers.size() >= 1024) FDesktopAnswers.clear();
    FDesktopAnswers.insert(uri, ready);
    return;
  }
  const quint64 id = waiting->Id;
  FDesktopWaiting.erase(waiting);
  FDesktopAnswers.remove(uri);
  if (FDesktopWaiting.isEmpty()) FDesktopTimer.stop();
  TMyExplorerItem *item = FModel->Item(FModel->RowOf(id));
  if (!item || !item->DesktopPending) return;
  item->DesktopPending = false;
  // Ready: the next request reads the cache the thumbnailer wrote. Failed
  // (or given up on): the loaders serve it from now on.
  if (ready)
    item->DesktopReady = true;
  else
    item->ThumbSource = tsCannotExtract;
  ScheduleThumbRequests();
}

void TZELExplorerListview::DesktopTimeouts() {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  QList<QByteArray> late;
  for (auto it = FDesktopWaiting.cbegin(); it != FDesktopWaiting.cend(); ++it)
    if (it->Deadline <= now) late << it.key();
  for (const QByteArray &uri : late) OnDesktopAnswer(uri, false);
}

void TZELExplorerListview::EvictThumbs(int first, int last) {
  const int page = std::max(1, last - first + 1);
  const int keepFrom = first - page, keepTo = last + 2 * page;
  size_t guard = FThumbOrder.size();
  while (int(FThumbOrder.size()) > FThumbBudget && guard-- > 0) {
    const quint64 id = FThumbOrder.front();
    FThumbOrder.pop_front();
    const int row = FModel->RowOf(id);
    TMyExplorerItem *item = FModel->Item(row);
    if (!item || item->Thumb.isNull()) continue;
    if (row >= keepFrom && row <= keepTo) {
      FThumbOrder.push_back(id);  // near the view: keep, look at the next
      continue;
    }
    item->Thumb = QImage();
    item->BetterRequested = item->FullWanted = false;
  }
}
