#pragma once
// A lock shared by every process of the user that names it, the suite's
// counterpart of a named mutex. All names share one lock file in
// $XDG_RUNTIME_DIR/zel-locks (else a private folder in the temporary
// folder); a name stands for one byte of that file, at an offset hashed from
// the name, taken with an open-file-description record lock (F_OFD_SETLK).
// So taking any number of names leaves no file behind, and the kernel drops
// the lock when its holder dies, so a crashed process never leaves it taken.
//
// The lock folder must be a real folder of this user that nobody else may
// enter; otherwise no lock can be taken (lock answers false).
//
// Thread contract: one object is owned by one thread at a time. Separate
// objects with the same name exclude each other, in one process as across
// processes, because each holds its own open file description. One that
// waits to turn its shared hold into an exclusive one lets go of the shared
// hold first (two such waiters would otherwise wait for each other forever),
// so another writer may come in between; the non-blocking forms and turning
// an exclusive hold into a shared one keep the hold throughout.

#include <cstdint>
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
  // Whether the lock file is open: false when it could not be, so that no
  // wait for the lock will ever end with it taken.
  bool Opened() const { return FFd >= 0; }
  const std::string &Name() const { return FName; }
  const std::string &FilePath() const { return FPath; }
  int64_t Offset() const { return FOffset; }

  // The folder that holds the lock file; empty when it cannot be made or is
  // not safe to use (not a folder, another user's, open to others).
  static std::string LockFolder();
  // The lock file every name shares; empty without a lock folder.
  static std::string LockFile();
  // The byte of the lock file that stands for a name.
  static int64_t LockOffsetFor(const std::string &name);

 private:
  bool Acquire(short type, bool wait);

  std::string FName;
  std::string FPath;
  int64_t FOffset = 0;
  int FFd = -1;
  bool FHeld = false;
  bool FShared = false;
};
