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

#include "AbandonableCall.h"
#include "FileLockHolder.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "NamedLock.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"

std::atomic<bool> FileAccessMutexEnabled{false};

namespace {

using TClock = std::chrono::steady_clock;

// Every hold of the suite marks the file it locked with a shared record
// lock on one byte far past any end (open file description locks, dropped
// with the descriptor): a waiter that finds the file's flock taken tells
// the suite's holders from another program's by it.
constexpr off_t kSuiteMark = off_t(1) << 62;

struct flock SuiteMark(short type) {
  struct flock mark {};
  mark.l_type = type;
  mark.l_whence = SEEK_SET;
  mark.l_start = kSuiteMark;
  mark.l_len = 1;
  return mark;
}

void MarkHeldBySuite(int fd) {
  struct flock mark = SuiteMark(F_RDLCK);
  ::fcntl(fd, F_OFD_SETLK, &mark);  // without it the hold only looks like another program's
}

bool HeldBySuite(int fd) {
  struct flock probe = SuiteMark(F_WRLCK);
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_RDLCK && probe.l_start == kSuiteMark &&
         probe.l_len == 1;
}

std::atomic<std::chrono::milliseconds::rep> GOtherProgramWaitMs{kDefaultFileAccessOtherProgramWait.count()};

std::mutex &NoticeLock() {
  static std::mutex lock;
  return lock;
}
TFileAccessWaitNotice &Notice() {
  static TFileAccessWaitNotice notice;
  return notice;
}

void Tell(const QString &path, TFileAccessWaitEvent event, const QString &holder) {
  TFileAccessWaitNotice notice;
  {
    std::lock_guard guard(NoticeLock());
    notice = Notice();
  }
  if (notice) notice(path, event, holder);
}

// Since when another program has been seen holding a file, across the waits
// and looks of this process: a request asked again after the others goes
// on counting where it stopped. A sighting ends when the file is had, or
// when it was last seen long ago.
struct TSighting {
  TClock::time_point First, Last;
  bool Told = false;  // HeldElsewhere said once
};
constexpr std::chrono::seconds kSightingKept{60};

std::mutex &SightingLock() {
  static std::mutex lock;
  return lock;
}
std::map<QString, TSighting> &Sightings() {
  static std::map<QString, TSighting> sightings;
  return sightings;
}

// This look at key found another program holding it: for how long it has.
std::chrono::milliseconds Sighted(const QString &key) {
  const auto now = TClock::now();
  std::lock_guard guard(SightingLock());
  auto [it, made] = Sightings().try_emplace(key, TSighting{now, now});
  if (!made && now - it->second.Last > kSightingKept) it->second = TSighting{now, now};
  it->second.Last = now;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second.First);
}

// Whether this is the first give-up of the sighting of key.
bool FirstToldOf(const QString &key) {
  std::lock_guard guard(SightingLock());
  auto it = Sightings().find(key);
  if (it == Sightings().end() || it->second.Told) return false;
  it->second.Told = true;
  return true;
}

void Unsighted(const QString &key) {
  std::lock_guard guard(SightingLock());
  Sightings().erase(key);
}

// How a wait for a path's locks ended.
enum class TAcquired { Held, Go, Late, Cancelled, HeldElsewhere };

bool HeldByAnotherThread(const QString &key);

// One wait for a path's locks, in slices.
class TWaiter {
 public:
  TWaiter(QString key, std::optional<TClock::time_point> deadline)
      : FKey(std::move(key)), FDeadline(deadline), FStarted(TClock::now()) {}

  // One slice of the wait, after a look found the lock taken: by the suite,
  // or by another program (st: the file it holds, when known). Go, or how
  // the wait ends.
  TAcquired Slice(bool suite, const struct stat *st = nullptr) {
    if (CallCancelled()) return TAcquired::Cancelled;
    const auto now = TClock::now();
    if (FDeadline && now >= *FDeadline) {
      // Who kept it, when another process did.
      if (FHolder.isEmpty()) FHolder = Holders(st);
      return TAcquired::Late;
    }
    if (!FWaiting) FWaiting.emplace();
    // The suite's holds are waited for as long as they take, since they are
    // short or watched on their progress; but a process of the suite that is
    // stopped (Ctrl+Z on a zeltool) makes none, and is given the wait of
    // another program. Threads of this process are never stopped alone.
    const bool counted = !suite || SuiteHolderStopped(now, st);
    if (counted) {
      const auto held = Sighted(FKey);
      if (FHolder.isEmpty()) FHolder = Holders(st);
      if (!FDeadline && held >= FileAccessOtherProgramWait()) return TAcquired::HeldElsewhere;
    }
    if (!FTold && now - FStarted >= kFileAccessWaitNoticeAfter) {
      FTold = true;
      Tell(FKey, counted ? TFileAccessWaitEvent::WaitsForOtherProgram : TFileAccessWaitEvent::WaitsForSuite,
           counted ? FHolder : QString());
    }
    std::this_thread::sleep_for(FPause);
    if (FPause < std::chrono::milliseconds(20)) FPause *= 2;
    return TAcquired::Go;
  }

  const QString &Holder() const { return FHolder; }

 private:
  // The holders of the file st is (or of the file the path names now).
  QString Holders(const struct stat *st, bool *stopped = nullptr) const {
    struct stat named {};
    if (!st) {
      if (::stat(QFile::encodeName(FKey).constData(), &named) != 0) return QString();
      st = &named;
    }
    return FileLockHolders(st->st_dev, st->st_ino, stopped);
  }

  // Whether a process of the suite that holds the path is stopped, looked
  // at every so often (the process list costs more than a slice).
  bool SuiteHolderStopped(TClock::time_point now, const struct stat *st) {
    if (now < FNextLook) return FStopped;
    FNextLook = now + std::chrono::milliseconds(200);
    bool stopped = false;
    const QString holders = HeldByAnotherThread(FKey) ? QString() : Holders(st, &stopped);
    FStopped = stopped;
    if (stopped) FHolder = holders;
    return FStopped;
  }

  QString FKey;
  std::optional<TClock::time_point> FDeadline;
  TClock::time_point FStarted;
  TClock::time_point FNextLook{};
  std::optional<TCallWaiting> FWaiting;
  std::chrono::microseconds FPause{200};
  QString FHolder;
  bool FTold = false;
  bool FStopped = false;
};

// The two locks of one thread's hold on one path (see the header). Only the
// thread of the hold uses it.
class TPathLock {
 public:
  explicit TPathLock(const QString &key)
      : FName("fileaccess:" + key.toStdString()), FPath(QFile::encodeName(key)) {}
  ~TPathLock() { CloseFile(); }
  TPathLock(const TPathLock &) = delete;
  TPathLock &operator=(const TPathLock &) = delete;

  // Both locks, waited for with waiter: Held, or how the wait ended with
  // nothing held; HeldElsewhere with the file's lock not held, and the
  // name's held unless a stopped process of the suite keeps it (the caller
  // keeps or lets go of what it has).
  TAcquired Acquire(bool exclusive, TWaiter &waiter) {
    // Without a lock file the name is not excluded; the file's lock still is.
    if (!FName.FilePath().empty()) {
      while (!(exclusive ? FName.try_lock() : FName.try_lock_shared()) && FName.Opened()) {
        // Only the suite takes the names' locks.
        const TAcquired how = waiter.Slice(true);
        if (how != TAcquired::Go) return Had(how);
      }
    }
    const TAcquired how = LockFile(exclusive, waiter);
    if (how != TAcquired::Held && how != TAcquired::HeldElsewhere) FName.unlock();
    return Had(how);
  }

  // Whether this hold has what it waited for (a read held elsewhere counts:
  // it goes on), so that the threads of this process that wait for it know
  // it is one of theirs.
  bool IsHad() const { return FHad.load(std::memory_order_acquire); }

  // Exclusive to shared, with no moment free of either in between: the
  // record lock of the name is converted in one call, and so is the flock
  // (Linux swaps the two under one lock of the file's lock list; no other
  // holder can exist while this one is exclusive).
  void Downgrade() {
    FName.lock_shared();
    if (FFd >= 0) ::flock(FFd, LOCK_SH);
  }

  void Release() {
    FHad.store(false, std::memory_order_release);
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
    MarkHeldBySuite(FFd);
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
  TAcquired Had(TAcquired how) {
    FHad.store(how == TAcquired::Held || how == TAcquired::HeldElsewhere, std::memory_order_release);
    return how;
  }

  // flock without waiting, again after each slice of waiter; Held, or how
  // the wait ended (EBADF: the kind of lock cannot be had through fd).
  static TAcquired Flock(int fd, bool exclusive, const struct stat &st, TWaiter &waiter, int &err) {
    const int op = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (;;) {
      if (::flock(fd, op) == 0) return TAcquired::Held;
      err = errno;
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK) return TAcquired::Go;
      const TAcquired how = waiter.Slice(HeldBySuite(fd), &st);
      if (how != TAcquired::Go) return how;
    }
  }

  // Locks the file the path names, if any: Held, or how the wait ended. A
  // file that cannot be locked (no read permission, a special file, a file
  // system without locks) is left unlocked: the work goes on, as it does
  // without the name's lock file.
  TAcquired LockFile(bool exclusive, TWaiter &waiter) {
    CloseFile();
    for (;;) {
      int fd = ::open(FPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      if (fd < 0) {
        FState = errno == ENOENT || errno == ENOTDIR ? TWrittenFile::Missing : TWrittenFile::Unknown;
        return TAcquired::Held;
      }
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        ::close(fd);
        return TAcquired::Held;
      }
      int err = 0;
      TAcquired how = Flock(fd, exclusive, st, waiter, err);
      if (how == TAcquired::Go && err == EBADF && exclusive && S_ISREG(st.st_mode)) {
        // NFS lends flock its byte-range locks, whose exclusive kind needs a
        // descriptor open for writing.
        ::close(fd);
        fd = ::open(FPath.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0 || ::fstat(fd, &st) != 0) {
          if (fd >= 0) ::close(fd);
          return TAcquired::Held;
        }
        how = Flock(fd, exclusive, st, waiter, err);
      }
      if (how != TAcquired::Held) {
        ::close(fd);
        // A lock that cannot be had at all holds nobody back.
        return how == TAcquired::Go ? TAcquired::Held : how;
      }
      // The name may have gone to another file while this one was waited
      // for (a writer replaced it): then that file is the one to lock.
      // Its state is taken now that no writer of ours can change it: what
      // the caller reads next is what a later write must still find.
      struct stat named {};
      if (::stat(FPath.constData(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
        FFd = fd;
        MarkHeldBySuite(FFd);
        FState = TWrittenFile::Locked;
        FHeld = FileIdentityOf(named);
        return TAcquired::Held;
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
  std::atomic<bool> FHad{false};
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

// Whether a process that holds the file st is is stopped.
bool HolderStopped(const struct stat &st) {
  bool stopped = false;
  FileLockHolders(st.st_dev, st.st_ino, &stopped);
  return stopped;
}

bool HeldByAnotherThread(const QString &key) {
  const auto self = std::this_thread::get_id();
  std::lock_guard guard(TableLock());
  const auto entry = Table().find(key);
  if (entry == Table().end()) return false;
  for (const auto &[thread, hold] : entry->second.Threads)
    if (thread != self && hold.Lock && hold.Lock->IsHad()) return true;
  return false;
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
  TWaiter waiter(key, deadline);
  const TAcquired how = lock->Acquire(write, waiter);
  if (how == TAcquired::Held) Unsighted(key);
  // A read goes on without the lock another program keeps; a write does not.
  const bool had = how == TAcquired::Held || (how == TAcquired::HeldElsewhere && !write);
  TFileAccessHandle handle;
  {
    std::lock_guard guard(TableLock());
    if (had) {
      if (!write) ++Table()[key].Reading;
      handle = TFileAccessHandle(key, write);
    } else {
      auto entry = Table().find(key);
      TThreadHold &hold = entry->second.Threads[self];
      --(write ? hold.Writes : hold.Reads);
      DropIdle(entry, self);
    }
  }
  handle.FTimedOut = how == TAcquired::Late;
  handle.FCancelled = how == TAcquired::Cancelled;
  if (how == TAcquired::Late) handle.FHolder = waiter.Holder();
  if (how == TAcquired::HeldElsewhere) {
    handle.FHeldElsewhere = true;
    handle.FHolder = waiter.Holder();
    handle.FFirstHeldElsewhere = FirstToldOf(key);
    Tell(key, write ? TFileAccessWaitEvent::GivesUp : TFileAccessWaitEvent::ReadsWithoutLock, waiter.Holder());
  }
  return handle;
}

std::chrono::milliseconds FileAccessOtherProgramWait() {
  return std::chrono::milliseconds(GOtherProgramWaitMs.load(std::memory_order_relaxed));
}

void SetFileAccessOtherProgramWait(std::chrono::milliseconds wait) {
  GOtherProgramWaitMs.store(std::max<std::chrono::milliseconds::rep>(wait.count(), 0), std::memory_order_relaxed);
}

void SetFileAccessWaitNotice(TFileAccessWaitNotice notice) {
  std::lock_guard guard(NoticeLock());
  Notice() = std::move(notice);
}

std::optional<std::chrono::milliseconds> FileAccessHeldElsewhereFor(const QString &path) {
  if (!FileAccessMutexEnabled.load()) return std::nullopt;
  const QString key = FileAccessKey(path);
  const int fd = ::open(QFile::encodeName(key).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::chrono::milliseconds> held;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
      Unsighted(key);
    else if (errno == EWOULDBLOCK && (!HeldBySuite(fd) || HolderStopped(st)))
      held = Sighted(key);
  }
  ::close(fd);  // drops the look's own lock
  return held;
}

QString FileHeldElsewhereText(const QString &path, const QString &holder) {
  const QString seconds = QString::number(double(FileAccessOtherProgramWait().count()) / 1000.0);
  return holder.isEmpty()
             ? SafeFormat(localise_in_code(QStringLiteral(
                              "%s is locked by another program, which did not let go of it within %s s")),
                          {IsolatedText(path), seconds})
             : SafeFormat(localise_in_code(QStringLiteral("%s is locked by another program (%s), which did not "
                                                          "let go of it within %s s")),
                          {IsolatedText(path), holder, seconds});
}

void TCommandFileHolds::Add(const QString &path, bool write) {
  const QString key = FileAccessKey(path);
  for (TPath &known : FPaths)
    if (known.Key == key) {
      known.Write = known.Write || write;
      return;
    }
  FPaths.push_back({key, path, write});
}

bool TCommandFileHolds::Begin(QString &why, int timeoutMs) {
  std::sort(FPaths.begin(), FPaths.end(), [](const TPath &a, const TPath &b) { return a.Key < b.Key; });
  for (const TPath &p : FPaths) {
    TFileAccessHandle hold = BeginFileAccess(p.Key, p.Write, timeoutMs);
    QString refusal;
    if (hold.Refused())
      refusal = SafeFormat(localise_in_code(QStringLiteral(
                               "%s is being read by this task, which must end that before it changes it")),
                           {IsolatedText(p.Path)});
    else if (hold.HeldElsewhere() || (hold.TimedOut() && !hold.Holder().isEmpty()))
      refusal = FileHeldElsewhereText(p.Path, hold.Holder());
    else if (hold.TimedOut())
      refusal = SafeFormat(localise_in_code(QStringLiteral(
                               "%s is in use by another task of this program, which did not let go of it in time")),
                           {IsolatedText(p.Path)});
    else if (hold.Cancelled())
      refusal = SafeFormat(localise_in_code(QStringLiteral("the wait for %s was given up")), {IsolatedText(p.Path)});
    if (!refusal.isEmpty()) {
      why = refusal;
      End();
      return false;
    }
    FHolds.push_back(std::move(hold));
  }
  return true;
}

void TCommandFileHolds::End() {
  // The last taken goes first.
  while (!FHolds.empty()) FHolds.pop_back();
}

TFileAccessHandle::TFileAccessHandle(TFileAccessHandle &&other) noexcept
    : FKey(std::exchange(other.FKey, QString())),
      FThread(other.FThread),
      FWrite(other.FWrite),
      FRefused(other.FRefused),
      FTimedOut(other.FTimedOut),
      FCancelled(other.FCancelled),
      FHeldElsewhere(other.FHeldElsewhere),
      FFirstHeldElsewhere(other.FFirstHeldElsewhere),
      FHolder(std::move(other.FHolder)) {}

TFileAccessHandle &TFileAccessHandle::operator=(TFileAccessHandle &&other) noexcept {
  if (this != &other) {
    End();
    FKey = std::exchange(other.FKey, QString());
    FThread = other.FThread;
    FWrite = other.FWrite;
    FRefused = other.FRefused;
    FTimedOut = other.FTimedOut;
    FCancelled = other.FCancelled;
    FHeldElsewhere = other.FHeldElsewhere;
    FFirstHeldElsewhere = other.FFirstHeldElsewhere;
    FHolder = std::move(other.FHolder);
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
