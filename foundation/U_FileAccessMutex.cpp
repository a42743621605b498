#include "U_FileAccessMutex.h"

#include <QDir>
#include <QFileInfo>
#include <map>
#include <mutex>
#include <utility>

#include "NamedLock.h"
#include "U_UnicodeUtils.h"

std::atomic<bool> FileAccessMutexEnabled{false};

namespace {

// One thread's holds on one path, all through one lock: shared while it only
// reads, exclusive while it writes.
struct TThreadHold {
  std::shared_ptr<TNamedLock> Lock;
  int Reads = 0;
  int Writes = 0;
};

struct TPathEntry {
  int Reading = 0;  // readers of the whole process
  std::map<std::thread::id, TThreadHold> Threads;
};

// The table's mutex is held only for the table; waiting for a path's lock
// always happens outside it, so one busy path never delays another. Both are
// made on first use, so the lock works from static constructors too.
std::mutex &TableLock() {
  static std::mutex lock;
  return lock;
}
using TTable = std::map<QString, TPathEntry>;
TTable &Table() {
  static TTable table;
  return table;
}

std::shared_ptr<TNamedLock> NewLock(const QString &key) {
  return std::make_shared<TNamedLock>("fileaccess:" + key.toStdString());
}

// Drops the hold of a thread that neither reads nor writes any more, and the
// path's entry with its last hold. Called with the table locked.
void DropIdle(TTable::iterator entry, std::thread::id thread) {
  auto hold = entry->second.Threads.find(thread);
  if (hold == entry->second.Threads.end() || hold->second.Reads > 0 || hold->second.Writes > 0) return;
  hold->second.Lock->unlock();  // never blocks
  entry->second.Threads.erase(hold);
  if (entry->second.Threads.empty()) Table().erase(entry);
}

}  // namespace

QString FileAccessKey(const QString &path) {
  const QFileInfo file(path);
  if (file.exists()) {
    const QString canonical = file.canonicalFilePath();
    if (!canonical.isEmpty()) return canonical;
  }
  const QString absolute = QDir::cleanPath(file.absoluteFilePath());
  // A file being created: its folder's real path and its name.
  const QString folder = QFileInfo(PathFolder(absolute, false)).canonicalFilePath();
  if (folder.isEmpty()) return absolute;
  return AddTrailingBackslash(folder) + PathFileName(absolute);
}

TFileAccessHandle BeginFileAccess(const QString &path, bool write) {
  if (!FileAccessMutexEnabled.load()) return {};
  const QString key = FileAccessKey(path);
  const auto self = std::this_thread::get_id();
  std::shared_ptr<TNamedLock> lock;
  {
    std::lock_guard guard(TableLock());
    TPathEntry &entry = Table()[key];
    TThreadHold &hold = entry.Threads[self];
    // A thread that holds the path exclusively may also read it. One that
    // only reads it cannot write it: turning its shared lock into an
    // exclusive one would let another writer in between.
    if (write && hold.Writes == 0 && hold.Reads > 0) {
      TFileAccessHandle refused;
      refused.FRefused = true;
      return refused;
    }
    const bool held = hold.Reads > 0 || hold.Writes > 0;
    ++(write ? hold.Writes : hold.Reads);
    if (held) {
      if (!write) ++entry.Reading;
      return TFileAccessHandle(key, write);
    }
    if (!hold.Lock) hold.Lock = NewLock(key);
    lock = hold.Lock;
  }
  // Without a lock file nothing is excluded, but the file work goes on
  // rather than failing.
  if (write) {
    lock->lock();
  } else {
    lock->lock_shared();
    std::lock_guard guard(TableLock());
    ++Table()[key].Reading;
  }
  return TFileAccessHandle(key, write);
}

TFileAccessHandle::TFileAccessHandle(TFileAccessHandle &&other) noexcept
    : FKey(std::exchange(other.FKey, QString())),
      FThread(other.FThread),
      FWrite(other.FWrite),
      FRefused(other.FRefused) {}

TFileAccessHandle &TFileAccessHandle::operator=(TFileAccessHandle &&other) noexcept {
  if (this != &other) {
    End();
    FKey = std::exchange(other.FKey, QString());
    FThread = other.FThread;
    FWrite = other.FWrite;
    FRefused = other.FRefused;
  }
  return *this;
}

void TFileAccessHandle::End() {
  if (FKey.isEmpty()) return;
  const QString key = std::exchange(FKey, QString());
  std::shared_ptr<TNamedLock> downgrade;
  {
    std::lock_guard guard(TableLock());
    auto entry = Table().find(key);
    if (entry == Table().end()) return;
    auto hold = entry->second.Threads.find(FThread);
    if (hold == entry->second.Threads.end()) return;
    if (FWrite) {
      if (--hold->second.Writes == 0 && hold->second.Reads > 0) downgrade = hold->second.Lock;
    } else {
      --hold->second.Reads;
      --entry->second.Reading;
    }
    if (!downgrade) DropIdle(entry, FThread);
  }
  // The thread still reads what it wrote: keep other writers out until that
  // read ends too. The lock is still held exclusively here, and taking it
  // shared through the same open file description converts the record lock
  // in one step, so no waiting writer gets in between.
  if (downgrade) downgrade->lock_shared();
}

int FileAccessReaderCount(const QString &path) {
  const QString key = FileAccessKey(path);
  std::lock_guard guard(TableLock());
  auto entry = Table().find(key);
  return entry == Table().end() ? 0 : entry->second.Reading;
}
