#include "NamedLock.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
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
  return h;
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
    // A shared temp folder: keep each user's locks apart.
    base += "/zel-locks-" + std::to_string(::geteuid());
  } else {
    base += "/zel-locks";
  }
  ::mkdir(base.c_str(), 0700);
  return base;
}

std::string TNamedLock::LockFileFor(const std::string &name) {
  // A readable prefix for people looking at the folder, and a hash of the
  // whole name so long names and names that differ only in dropped
  // characters stay distinct.
  std::string readable;
  for (unsigned char c : name) {
    if (readable.size() >= 64) break;
    readable += (std::isalnum(c) || c == '-' || c == '.') ? char(c) : '_';
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a64(name)));
  return LockFolder() + "/" + readable + "-" + hash + ".lock";
}

TNamedLock::TNamedLock(std::string name) : FName(std::move(name)), FPath(LockFileFor(FName)) {}

TNamedLock::~TNamedLock() {
  if (FFd >= 0) ::close(FFd);  // closing drops any flock held through it
}

bool TNamedLock::Acquire(int operation) {
  if (FFd < 0) {
    FFd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FFd < 0) return false;
  }
  int rc;
  do {
    rc = ::flock(FFd, operation);
  } while (rc != 0 && errno == EINTR);
  FHeld = rc == 0;
  return FHeld;
}

bool TNamedLock::lock() { return Acquire(LOCK_EX); }
bool TNamedLock::lock_shared() { return Acquire(LOCK_SH); }
bool TNamedLock::try_lock() { return Acquire(LOCK_EX | LOCK_NB); }
bool TNamedLock::try_lock_shared() { return Acquire(LOCK_SH | LOCK_NB); }

bool TNamedLock::try_lock_for(int timeoutMs, bool shared) {
  // flock has no time-out: poll with a growing pause.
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
  if (FFd >= 0 && FHeld) ::flock(FFd, LOCK_UN);
  FHeld = false;
}
