#pragma once
// One log file of the application log: which file, which kinds it keeps, how it
// orders them, how a save merges with what the file holds, how long the file may
// grow and when it is written. A crash log (LST_CRASH_LOG_FILE) is rewritten
// after every record under a name that carries the process id and deleted at a
// normal close, so one still present later marks a session that did not end.
// Such a file is rewritten whole, so past 256 KiB its saves are paced (the
// next waits four times as long as the last took) and a deferred save brings
// it up to date when records stop coming: adding stays linear in the session.
//
// Thread contract: settings are changed on the main thread before the log
// starts. Saves may run on any thread; they take a snapshot of the records
// under the log's record lock and do the file work under the log's save lock,
// so saves of different threads never interleave in one file. Files are
// replaced atomically (temporary file, then rename), and a lock named after the
// file keeps other processes from rewriting it at the same time.

#include <QDateTime>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "U_LogBase.h"
#include "U_Special_Pathes.h"

class TCustomLog;
class TNamedLock;

class TLogFile {
 public:
  TLogFile(TCustomLog *log, int position);
  ~TLogFile();
  TLogFile(const TLogFile &) = delete;
  TLogFile &operator=(const TLogFile &) = delete;

  // Settings, with the constructor's values.
  QString path = QStringLiteral("log");
  Tspecial_Path location = SP_APPDATA;
  QString name;  // "logfile" + position from 1
  TLog_Storage_Style storage_style = LSS_APPEND_TOP;
  int max_line = 0;  // 0 or less: no limit
  // The file's size limit in bytes, applied as the line limit is (the
  // oldest end goes); 0 or less: no limit.
  qint64 max_bytes = 0;
  TLog_Kinds save_in_logfile = LOG_KINDS_STANDARD;
  TLog_Kinds save_if_contains = LOG_KINDS_STANDARD;
  TLog_Save_Trigger trigger = LST_AT_PROGRAM_CLOSE;
  TLog_Sorting sort_style = LS_MOST_RECENT_FIRST;
  bool save_localised = true;

  // Empty means `name` + ".log". Setting it to `name` while empty keeps it empty.
  QString filename() const { return Ffilename; }
  void SetFilename(const QString &value);
  QString EffectiveFileName() const;

  TCustomLog *Log() const { return FLog; }

  // The full path: base folder of `location`, `path`, the file name; a crash
  // log gets "_PID<pid>" before the extension, a timed file "_<start stamp>".
  QString FqFileName() const;
  // Makes the file absolute: location SP_ABSOLUTE, path the folder, filename the name.
  void SetFqFileName(const QString &value);

  // Copies every setting except save_localised.
  void AssignTo(TLogFile &other) const;

  bool SaveRequired(bool AppClosing) const;
  bool DoSave();
  void SaveAtClose();
  // Crash log of an earlier session at this place: true and its path in fn.
  bool crashfile_exists(QString &fn);

  // The number of lines this session's block had at the last save.
  int SavedLineCount() const { return FNbSavedLine; }

 private:
  friend class TCustomLog;
  QString BasePath() const;  // SpecialPath of location, path and file name
  // paced (the saves after each record): skip when another thread's save
  // already holds every record, and defer while slow saves are being paced.
  bool Save(bool paced);
  QByteArray BuildContent(const std::vector<std::shared_ptr<const TLogRecord>> &records,
                          const QString &file) const;

  TCustomLog *FLog;
  QString Ffilename;
  std::unique_ptr<TNamedLock> FMutex;      // held by a crash log after its start check
  std::unique_ptr<TNamedLock> FWriteLock;  // keeps other processes out while saving
  QString FWriteLockFor;
  QDateTime FStartDate = QDateTime::currentDateTime();
  std::atomic<qint64> FSaveDateMs{QDateTime::currentMSecsSinceEpoch()};
  std::atomic<uint32_t> FSaveID{0};
  int FNbSavedLine = 0;  // guarded by the log's save lock, as is the next line
  std::chrono::steady_clock::time_point FNextPacedSave{};
  int FCrashSlot = -1;  // slot of the fatal-signal handler, crash logs only
  QString FCrashSlotFor;
};

// The owned collection of log files of one log.
class TLogfiles {
 public:
  explicit TLogfiles(TCustomLog *log) : FLog(log) {}
  TLogFile &Add();
  int Count() const { return int(FItems.size()); }
  TLogFile &operator[](int i) const { return *FItems[size_t(i)]; }
  TLogFile *Find(const QString &name) const;
  void Clear() { FItems.clear(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  TCustomLog *FLog;
  std::vector<std::unique_ptr<TLogFile>> FItems;
};
