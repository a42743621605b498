#pragma once
// A lock shared by every process of the user that names it, the suite's
// counterpart of a named mutex: flock() on a lock file in $XDG_RUNTIME_DIR
// (else the temporary folder). The kernel drops the lock when its holder
// dies, so a crashed process never leaves it taken.
//
// Thread contract: one object is owned by one thread at a time. Separate
// objects with the same name exclude each other, in one process as across
// processes, because each holds its own open file description.

#include <string>

class TNamedLock {
 public:
  explicit TNamedLock(std::string name);
  ~TNamedLock();
  TNamedLock(const TNamedLock &) = delete;
  TNamedLock &operator=(const TNamedLock &) = delete;

  // Blocking; false only when the lock file cannot be opened.
  bool lock();
  bool lock_shared();
  // Non-blocking; false when another holder has it.
  bool try_lock();
  bool try_lock_shared();
  // Waits at most timeoutMs milliseconds.
  bool try_lock_for(int timeoutMs, bool shared = false);
  void unlock();

  bool IsHeld() const { return FHeld; }
  const std::string &Name() const { return FName; }
  const std::string &FilePath() const { return FPath; }

  // The folder that holds the lock files.
  static std::string LockFolder();
  // The lock file that stands for a name.
  static std::string LockFileFor(const std::string &name);

 private:
  bool Acquire(int operation);

  std::string FName;
  std::string FPath;
  int FFd = -1;
  bool FHeld = false;
};
