#pragma once
// Keeps the code that writes a file and the code that reads it out of each
// other's way, by the file's path alone, inside one process and across
// processes: any number of readers, or one writer.
//
// Each path has a lock shared by every process of the user (a lock file in
// the runtime folder): readers hold it shared, a writer exclusively. One
// thread's holds on one path share a single lock, so a thread that writes a
// path may also read it without waiting for itself. A thread that reads a
// path cannot begin writing it: the shared lock would have to be let go
// before the exclusive one is had, and another writer could change the file
// in between, so code that reads in order to write takes the write from the
// start. Such a write is refused (an empty handle that says Refused). Paths are compared after making them
// absolute and resolving the folder's links, so "./a.jpg" and "/photos/a.jpg" are one path; case matters, as
// it does to the file system.
//
// Switched off until the program sets FileAccessMutexEnabled: then every
// call returns at once and the handles are empty.
//
// Thread contract: any thread may begin and end reads and writes; a handle is
// ended on the thread that began it.

#include <QString>
#include <atomic>
#include <memory>
#include <thread>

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
  void End();

 private:
  friend TFileAccessHandle BeginFileAccess(const QString &path, bool write);
  TFileAccessHandle(QString key, bool write) : FKey(std::move(key)), FWrite(write) {}

  QString FKey;
  std::thread::id FThread = std::this_thread::get_id();
  bool FWrite = false;
  bool FRefused = false;
};

// Begins a read (write false) or a write of path.
[[nodiscard]] TFileAccessHandle BeginFileAccess(const QString &path, bool write);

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
inline void EndFileWrite(TFileAccessHandle &handle) {
  handle.End();
}

// Readers of path registered in this process.
int FileAccessReaderCount(const QString &path);

// The text that stands for path in the lock: absolute, cleaned, the folder's
// links resolved.
QString FileAccessKey(const QString &path);
