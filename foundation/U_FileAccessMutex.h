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
// A wait goes on in slices: it ends as soon as the calling thread's stop
// flag is raised (CallCancelled, AbandonableCall.h), and while it lasts the
// thread's watched call counts as waiting for work not its own
// (TCallWaiting). Whoever holds the file decides how long it is waited for.
// Every hold of the suite marks the file it locked (a record lock far past
// its end that nothing else takes), so that its processes, also those that
// see another runtime folder, are told from other programs: the suite's own
// holds are waited for to their end, as they are short or watched on their
// progress. A lock that another program keeps on the file without the mark
// (flock -x photo.jpg ...), and a hold of a process of the suite that is
// stopped (a zeltool the user stopped with Ctrl+Z makes no progress), is
// waited for FileAccessOtherProgramWait() at most, counted across the waits
// of this process for that file: then a write gives up (HeldElsewhere,
// nothing held) and a read goes on without the file's lock (HeldElsewhere,
// the read registered), which is safe for the reads the suite makes to show
// a picture or its metadata (whose cached copies are checked against the
// file's time and size). Code that reads to copy or keep the file refuses
// such a read instead.
//
// Switched off until the program sets FileAccessMutexEnabled: then every
// call returns at once and the handles are empty.
//
// Thread contract: any thread may begin and end reads and writes; a handle is
// ended on the thread that began it.

#include <sys/types.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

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
  // The wait ended because the thread's stop flag was raised: nothing held.
  bool Cancelled() const { return FCancelled; }
  // Another program held the file past the wait it is given: a write holds
  // nothing, a read holds all but the file's own lock.
  bool HeldElsewhere() const { return FHeldElsewhere; }
  // Who holds it, as far as the system tells ("flock, process 4242"): after
  // HeldElsewhere, and after a time-out when another program held it.
  const QString &Holder() const { return FHolder; }
  // The first time that holding was found, since the file was last free:
  // the moment to tell the user.
  bool FirstHeldElsewhere() const { return FFirstHeldElsewhere; }
  void End();

 private:
  friend TFileAccessHandle BeginFileAccess(const QString &path, bool write, int timeoutMs);
  TFileAccessHandle(QString key, bool write) : FKey(std::move(key)), FWrite(write) {}

  QString FKey;
  std::thread::id FThread = std::this_thread::get_id();
  bool FWrite = false;
  bool FRefused = false;
  bool FTimedOut = false;
  bool FCancelled = false;
  bool FHeldElsewhere = false;
  bool FFirstHeldElsewhere = false;
  QString FHolder;
};

// Begins a read (write false) or a write of path; a timeoutMs of 0 or more
// gives up after that many milliseconds, whoever holds the file (the wait for
// another program is then that long too).
[[nodiscard]] TFileAccessHandle BeginFileAccess(const QString &path, bool write, int timeoutMs = -1);

// How long a lock that another program keeps on a file is waited for, one
// value for the process (tests shorten it).
inline constexpr std::chrono::milliseconds kDefaultFileAccessOtherProgramWait{5000};
std::chrono::milliseconds FileAccessOtherProgramWait();
void SetFileAccessOtherProgramWait(std::chrono::milliseconds wait);

// What a wait for path tells, on the waiting thread, to the one who wants to
// know (a command-line tool on its standard error): that it has waited a
// moment (kFileAccessWaitNoticeAfter) for the suite or for another program,
// and whether, past the wait another program is given, a read goes on
// without the file's lock or a write gives up. holder: as Holder().
enum class TFileAccessWaitEvent { WaitsForSuite, WaitsForOtherProgram, ReadsWithoutLock, GivesUp };
inline constexpr std::chrono::milliseconds kFileAccessWaitNoticeAfter{1000};
using TFileAccessWaitNotice =
    std::function<void(const QString &path, TFileAccessWaitEvent event, const QString &holder)>;
void SetFileAccessWaitNotice(TFileAccessWaitNotice notice);

// For how long another program has been seen holding path so that reading
// it would wait (across this process's waits and looks), found without
// waiting; nothing when the file is free, held by the suite, or the lock is
// switched off. A thread that must not be held up by one file (the list's
// request thread) looks first and comes back to the file later.
std::optional<std::chrono::milliseconds> FileAccessHeldElsewhereFor(const QString &path);

// The user's words for a file held by another program past its wait:
// "photo.jpg is locked by another program (flock, process 4242), which did
// not let go of it within 5 s", the path isolated (IsolatedText), holder as
// Holder() gives it.
QString FileHeldElsewhereText(const QString &path, const QString &holder);

// A command's holds on the files it works on: those it copies (write
// false: a read that another program keeps waiting past its wait is refused
// rather than made without the file's lock, a copy of a file half rewritten
// being no copy) and those it changes, moves, replaces or removes (write
// true). Each is waited for as BeginFileAccess waits, timeoutMs as there.
// They are taken in one order (by FileAccessKey), whatever the order they
// were added in, so that two commands of the suite that want the same files
// never wait for each other; a file added twice is held once, for writing
// when either asked so.
class TCommandFileHolds {
 public:
  void Add(const QString &path, bool write);
  // Every file held, or none: false with the user's words for the first
  // that could not be had (FileHeldElsewhereText when another program, or
  // a stopped process of the suite, held it).
  bool Begin(QString &why, int timeoutMs = -1);
  void End();

 private:
  struct TPath {
    QString Key, Path;  // Path: as first added, for the user's words
    bool Write;
  };
  std::vector<TPath> FPaths;
  std::vector<TFileAccessHandle> FHolds;
};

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
