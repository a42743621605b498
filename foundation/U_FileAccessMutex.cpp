#include "U_FileAccessMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "NamedLock.h"
#include "U_UnicodeUtils.h"

std::atomic<bool> FileAccessMutexEnabled{false};

namespace {

using TClock = std::chrono::steady_clock;

// The two locks of one thread's hold on one path (see the header). Only the
// thread of the hold uses it.
class TPathLock {
 public:
  explicit TPathLock(const QString &key)
      : FName("fileaccess:" + key.toStdString()), FPath(QFile::encodeName(key)) {}
  ~TPathLock() { CloseFile(); }
  TPathLock(const TPathLock &) = delete;
  TPathLock &operator=(const TPathLock &) = delete;

  // Both locks; false (nothing held) only when the deadline passed first.
  bool Acquire(bool exclusive, std::optional<TClock::time_point> deadline) {
    if (!FName.FilePath().empty()) {
      if (!deadline) {
        // Without a lock file the name is not excluded; the file's lock still is.
        exclusive ? FName.lock() : FName.lock_shared();
      } else if (!FName.try_lock_for(MillisecondsUntil(*deadline), !exclusive) && TClock::now() >= *deadline) {
        return false;
      }
    }
    if (LockFile(exclusive, deadline)) return true;
    FName.unlock();
    return false;
  }

  // Exclusive to shared, with no moment free of either in between: the
  // record lock of the name is converted in one call, and so is the flock
  // (Linux swaps the two under one lock of the file's lock list; no other
  // holder can exist while this one is exclusive).
  void Downgrade() {
    FName.lock_shared();
    if (FFd >= 0) ::flock(FFd, LOCK_SH);
  }

  void Release() {
    FName.unlock();
    CloseFile();
  }

  void Adopt(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    struct stat st {};
    if (copy < 0 || ::fstat(copy, &st) != 0) {
      if (copy >= 0) ::close(copy);
      return;
    }
    CloseFile();
    FFd = copy;
    FState = TWrittenFile::Locked;
    FHeld = FileIdentityOf(st);
  }

  // Our own attribute write moved the held file's change time: that time is
  // taken as the held one as long as the content still looks as held.
  void TakeOwnAttributeChange() {
    struct stat st {};
    if (FFd < 0 || ::fstat(FFd, &st) != 0) return;
    if (IsExpectedFile(st, FHeld, false)) FHeld.Changed = st.st_ctim;
  }

  TWrittenFile State(TFileIdentity *held) const {
    if (held) *held = FHeld;
    return FState;
  }

 private:
  static int MillisecondsUntil(TClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return int(std::clamp<long long>(left, 0, 1 << 30));
  }

  // flock, waiting without end or until deadline; 0 or an errno (ETIMEDOUT).
  static int Flock(int fd, bool exclusive, std::optional<TClock::time_point> deadline) {
    const int op = exclusive ? LOCK_EX : LOCK_SH;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
      if (::flock(fd, deadline ? op | LOCK_NB : op) == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || !deadline) return errno;
      if (TClock::now() >= *deadline) return ETIMEDOUT;
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
  }

  // Locks the file the path names, if any; false only when the deadline
  // passed. A file that cannot be locked (no read permission, a special
  // file, a file system without locks) is left unlocked: the work goes on,
  // as it does without the name's lock file.
  bool LockFile(bool exclusive, std::optional<TClock::time_point> deadline) {
    CloseFile();
    for (;;) {
      int fd = ::open(FPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      if (fd < 0) {
        FState = errno == ENOENT || errno == ENOTDIR ? TWrittenFile::Missing : TWrittenFile::Unknown;
        return true;
      }
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        ::close(fd);
        return true;
      }
      int rc = Flock(fd, exclusive, deadline);
      if (rc == EBADF && exclusive && S_ISREG(st.st_mode)) {
        // NFS lends flock its byte-range locks, whose exclusive kind needs a
        // descriptor open for writing.
        ::close(fd);
        fd = ::open(FPath.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0 || ::fstat(fd, &st) != 0) {
          if (fd >= 0) ::close(fd);
          return true;
        }
        rc = Flock(fd, exclusive, deadline);
      }
      if (rc != 0) {
        ::close(fd);
        return rc != ETIMEDOUT;
      }
      // The name may have gone to another file while this one was waited
      // for (a writer replaced it): then that file is the one to lock.
      // Its state is taken now that no writer of ours can change it: what
      // the caller reads next is what a later write must still find.
      struct stat named {};
      if (::stat(FPath.constData(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
        FFd = fd;
        FState = TWrittenFile::Locked;
        FHeld = FileIdentityOf(named);
        return true;
      }
      ::close(fd);
    }
  }

  void CloseFile() {
    if (FFd >= 0) ::close(FFd);  // closing drops the flock
    FFd = -1;
    FState = TWrittenFile::Unknown;
    FHeld = {};
  }

  TNamedLock FName;
  QByteArray FPath;
  int FFd = -1;
  TWrittenFile FState = TWrittenFile::Unknown;
  TFileIdentity FHeld;
};

// One thread's holds on one path, all through one pair of locks: shared
// while it only reads, exclusive while it writes.
struct TThreadHold {
  std::shared_ptr<TPathLock> Lock;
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

// Drops the hold of a thread that neither reads nor writes any more, and the
// path's entry with its last hold. Called with the table locked.
void DropIdle(TTable::iterator entry, std::thread::id thread) {
  auto hold = entry->second.Threads.find(thread);
  if (hold == entry->second.Threads.end() || hold->second.Reads > 0 || hold->second.Writes > 0) return;
  hold->second.Lock->Release();  // never blocks
  entry->second.Threads.erase(hold);
  if (entry->second.Threads.empty()) Table().erase(entry);
}

// The lock of this thread's write of path; null without one.
std::shared_ptr<TPathLock> WriteLockOfThisThread(const QString &path) {
  const QString key = FileAccessKey(path);
  std::lock_guard guard(TableLock());
  auto entry = Table().find(key);
  if (entry == Table().end()) return nullptr;
  auto hold = entry->second.Threads.find(std::this_thread::get_id());
  if (hold == entry->second.Threads.end() || hold->second.Writes == 0) return nullptr;
  return hold->second.Lock;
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

TFileAccessHandle BeginFileAccess(const QString &path, bool write, int timeoutMs) {
  if (!FileAccessMutexEnabled.load()) return {};
  const QString key = FileAccessKey(path);
  const auto self = std::this_thread::get_id();
  std::shared_ptr<TPathLock> lock;
  {
    std::lock_guard guard(TableLock());
    TPathEntry &entry = Table()[key];
    TThreadHold &hold = entry.Threads[self];
    // A thread that holds the path exclusively may also read it. One that
    // only reads it cannot write it: turning its shared locks into exclusive
    // ones would let another writer in between.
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
    if (!hold.Lock) hold.Lock = std::make_shared<TPathLock>(key);
    lock = hold.Lock;
  }
  std::optional<TClock::time_point> deadline;
  if (timeoutMs >= 0) deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  const bool had = lock->Acquire(write, deadline);
  std::lock_guard guard(TableLock());
  if (!had) {
    auto entry = Table().find(key);
    TThreadHold &hold = entry->second.Threads[self];
    --(write ? hold.Writes : hold.Reads);
    DropIdle(entry, self);
    TFileAccessHandle timedOut;
    timedOut.FTimedOut = true;
    return timedOut;
  }
  if (!write) ++Table()[key].Reading;
  return TFileAccessHandle(key, write);
}

TFileAccessHandle::TFileAccessHandle(TFileAccessHandle &&other) noexcept
    : FKey(std::exchange(other.FKey, QString())),
      FThread(other.FThread),
      FWrite(other.FWrite),
      FRefused(other.FRefused),
      FTimedOut(other.FTimedOut) {}

TFileAccessHandle &TFileAccessHandle::operator=(TFileAccessHandle &&other) noexcept {
  if (this != &other) {
    End();
    FKey = std::exchange(other.FKey, QString());
    FThread = other.FThread;
    FWrite = other.FWrite;
    FRefused = other.FRefused;
    FTimedOut = other.FTimedOut;
  }
  return *this;
}

void TFileAccessHandle::End() {
  if (FKey.isEmpty()) return;
  const QString key = std::exchange(FKey, QString());
  std::shared_ptr<TPathLock> downgrade;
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
  // read ends too, while other readers may come in.
  if (downgrade) downgrade->Downgrade();
}

TWrittenFile FileAccessWrittenFile(const QString &path, TFileIdentity *held) {
  const std::shared_ptr<TPathLock> lock = WriteLockOfThisThread(path);
  return lock ? lock->State(held) : TWrittenFile::Unknown;
}

void FileAccessTakeOwnAttributeChange(const QString &path) {
  if (const std::shared_ptr<TPathLock> lock = WriteLockOfThisThread(path)) lock->TakeOwnAttributeChange();
}

void FileAccessAdoptReplacement(const QString &path, int fd) {
  if (const std::shared_ptr<TPathLock> lock = WriteLockOfThisThread(path)) lock->Adopt(fd);
}

int FileAccessReaderCount(const QString &path) {
  const QString key = FileAccessKey(path);
  std::lock_guard guard(TableLock());
  auto entry = Table().find(key);
  return entry == Table().end() ? 0 : entry->second.Reading;
}
