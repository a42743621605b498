#pragma once
// Keeps the code that writes a file and the code that reads it out of each
// other's way, inside one process and across processes: any number of
// readers, or one writer.
//
// Each hold takes two locks, readers shared, a writer exclusively:
// - the lock of the file itself (flock on the file the path names, checked
//   to be still named by the path once had). It depends on nothing of the
//   caller's environment, so a cron job, a program started with another
//   runtime folder and the desktop exclude each other alike;
// - the lock of the name, shared by the processes of the user that see the
//   same runtime folder (TNamedLock). It alone covers a path that names no
//   file yet.
// A write that replaces the file (ReplaceFileContents) hands its hold over
// to the new file at the instant it takes the name, so the name is never
// left unlocked in between.
//
// One thread's holds on one path share its locks, so a thread that writes a
// path may also read it without waiting for itself. A thread that reads a
// path cannot begin writing it: the shared locks would have to be let go
// before the exclusive ones are had, and another writer could change the
// file in between, so code that reads in order to write takes the write
// from the start. Such a write is refused (an empty handle that says
// Refused). Paths are compared after making them absolute and resolving
// their links, so "./a.jpg" and "/photos/a.jpg" are one path; case matters,
// as it does to the file system.
//
// Switched off until the program sets FileAccessMutexEnabled: then every
// call returns at once and the handles are empty.
//
// Thread contract: any thread may begin and end reads and writes; a handle is
// ended on the thread that began it.

#include <sys/types.h>

#include <QString>
#include <atomic>
#include <memory>
#include <thread>

#include "NewFile.h"

extern std::atomic<bool> FileAccessMutexEnabled;

// One begun read or write. Ends itself when destroyed.
class TFileAccessHandle {
 public:
  TFileAccessHandle() = default;
  TFileAccessHandle(TFileAccessHandle &&other) noexcept;
  TFileAccessHandle &operator=(TFileAccessHandle &&other) noexcept;
  ~TFileAccessHandle() { End(); }

  // False for the handle of a switched-off lock (or one already ended).
  explicit operator bool() const { return !FKey.isEmpty(); }
  // A write begun by a thread that reads the path (see above).
  bool Refused() const { return FRefused; }
  // A write that gave up waiting (BeginFileWriteWithin).
  bool TimedOut() const { return FTimedOut; }
  void End();

 private:
  friend TFileAccessHandle BeginFileAccess(const QString &path, bool write, int timeoutMs);
  TFileAccessHandle(QString key, bool write) : FKey(std::move(key)), FWrite(write) {}

  QString FKey;
  std::thread::id FThread = std::this_thread::get_id();
  bool FWrite = false;
  bool FRefused = false;
  bool FTimedOut = false;
};

// Begins a read (write false) or a write of path; a timeoutMs of 0 or more
// gives up after that many milliseconds.
[[nodiscard]] TFileAccessHandle BeginFileAccess(const QString &path, bool write, int timeoutMs = -1);

// Returns once no other thread or process writes path, registered as one of
// its readers.
[[nodiscard]] inline TFileAccessHandle BeginFileRead(const QString &path) {
  return BeginFileAccess(path, false);
}
inline void EndFileRead(TFileAccessHandle &handle) {
  handle.End();
}

// Returns once no other thread or process reads or writes path, holding it.
[[nodiscard]] inline TFileAccessHandle BeginFileWrite(const QString &path) {
  return BeginFileAccess(path, true);
}
// The same, waiting at most timeoutMs milliseconds (code on the GUI thread
// asks the user rather than waiting for another program without end).
[[nodiscard]] inline TFileAccessHandle BeginFileWriteWithin(const QString &path, int timeoutMs) {
  return BeginFileAccess(path, true, timeoutMs);
}
inline void EndFileWrite(TFileAccessHandle &handle) {
  handle.End();
}

// What this thread's write of path holds: nothing known (no write begun, the
// lock switched off, or a file that could not be locked), no file (the path
// named none when the write began), or the file it locked then, as it was
// once locked (held), so that a change another program made since, in
// place or not, shows.
enum class TWrittenFile { Unknown, Missing, Locked };
TWrittenFile FileAccessWrittenFile(const QString &path, TFileIdentity *held = nullptr);

// This thread's write of path has just changed the extended attributes of
// the file it holds, which moves the file's change time: the held state
// takes that time, so the write's own change is not taken for another
// program's. Only while size and modification time are still those held.
void FileAccessTakeOwnAttributeChange(const QString &path);

// The file open as fd, locked exclusively through it (flock), has just taken
// the place of the file this thread's write of path holds: the write holds
// the new file from now on (the old one is let go). Does nothing without such
// a write.
void FileAccessAdoptReplacement(const QString &path, int fd);

// Readers of path registered in this process.
int FileAccessReaderCount(const QString &path);

// The text that stands for path in the lock: absolute, cleaned, the folder's
// links resolved.
QString FileAccessKey(const QString &path);
