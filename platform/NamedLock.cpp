#include "NamedLock.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

uint64_t Fnv1a64(const std::string &s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  // Spread the last bytes over every bit.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// A folder only this user can enter, owned by this user, not a link.
bool IsPrivateFolder(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

std::string TNamedLock::LockFolder() {
  std::string base;
  if (const char *rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) {
    struct stat st {};
    if (::stat(rt, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) base = rt;
  }
  if (base.empty()) {
    const char *tmp = std::getenv("TMPDIR");
    base = (tmp && *tmp) ? tmp : "/tmp";
    // A shared temporary folder: keep each user's locks apart.
    base += "/zel-locks-" + std::to_string(::geteuid());
  } else {
    base += "/zel-locks";
  }
  // Anyone may have made the folder first in a shared temporary folder: use
  // it only when it is this user's and closed to everybody else.
  ::mkdir(base.c_str(), 0700);
  return IsPrivateFolder(base) ? base : std::string();
}

std::string TNamedLock::LockFile() {
  const std::string folder = LockFolder();
  return folder.empty() ? folder : folder + "/names.lock";
}

int64_t TNamedLock::LockOffsetFor(const std::string &name) {
  // Below 2^62, so that the byte's range stays inside off_t.
  return int64_t(Fnv1a64(name) >> 2);
}

TNamedLock::TNamedLock(std::string name)
    : FName(std::move(name)), FPath(LockFile()), FOffset(LockOffsetFor(FName)) {}

TNamedLock::~TNamedLock() {
  if (FFd >= 0) ::close(FFd);  // closing drops any lock held through it
}

bool TNamedLock::Acquire(short type, bool wait) {
  if (FFd < 0) {
    if (FPath.empty()) return false;
    FFd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FFd < 0) return false;
    struct stat st {};
    if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(FFd);
      FFd = -1;
      return false;
    }
  }
  if (wait && type == F_WRLCK && FHeld && FShared) unlock();
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = FOffset;
  range.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(FFd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
  } while (rc != 0 && errno == EINTR);
  // A failed conversion keeps the hold there was.
  if (rc == 0) {
    FHeld = true;
    FShared = type == F_RDLCK;
  }
  return rc == 0;
}

bool TNamedLock::lock() { return Acquire(F_WRLCK, true); }
bool TNamedLock::lock_shared() { return Acquire(F_RDLCK, true); }
bool TNamedLock::try_lock() { return Acquire(F_WRLCK, false); }
bool TNamedLock::try_lock_shared() { return Acquire(F_RDLCK, false); }

bool TNamedLock::try_lock_for(int timeoutMs, bool shared) {
  // Record locks have no time-out: poll with a growing pause.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (shared ? try_lock_shared() : try_lock()) return true;
    if (FFd < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

void TNamedLock::unlock() {
  if (FFd >= 0 && FHeld) {
    struct flock range {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = FOffset;
    range.l_len = 1;
    ::fcntl(FFd, F_OFD_SETLK, &range);
  }
  FHeld = false;
}
