#pragma once
// The application log: a non-visual component of which each program has at
// most one (`ApplicationLog`). It keeps the records of the session in memory,
// translates each record's text for display, tells its owner about each new
// record on the main thread and hands the records to its log files, which save
// them by their own rules.
//
// What it keeps is bounded in bytes, not only in records: a record's text is
// cut to kMaxRecordLength characters (a note of how many more were left out
// ends it), and past MaxKeptBytes the oldest records are let go, a quarter
// of them at a time, far beyond what the files write of a session.
//
// Thread contract: any thread may add records. Ids come from the record lock,
// so they follow list order. `OnLogAdded` runs on the main thread, handed a
// copy of the record through the event loop; an adding thread never waits for
// the main thread, so a main thread that waits for a worker cannot deadlock
// with it. Translation handlers run on the adding thread unless
// Thread_Translation_Requests is false; then a worker asks the main thread and
// waits a bounded time, falling back to the built-in translation. Lifecycle
// calls (Start, Stop, destruction, settings) belong to the main thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ExceptionRecord.h"
#include "LogFile.h"
#include "U_LogBase.h"
#include "Various_utils_Qt.h"

using TLogRecordPtr = std::shared_ptr<const TLogRecord>;

// Raised for a second log component in one program.
class ELogAlreadyExists : public std::runtime_error {
 public:
  ELogAlreadyExists() : std::runtime_error("Log component can be only added once per application") {}
};

// A processor or system fault carried as a C++ exception.
class EExternalException : public std::exception {
 public:
  explicit EExternalException(const TExceptionRecord &record) : Record(record) {}
  const char *what() const noexcept override { return "External exception"; }
  TExceptionRecord Record;
};

class TCustomLog : public QObject {
  Q_OBJECT
 public:
  // The longest text a record keeps, in characters.
  static constexpr qsizetype kMaxRecordLength = 8192;
  // The records kept in memory, in bytes of their texts and lines.
  static constexpr qint64 kDefaultMaxKeptBytes = 16 << 20;

  using TLogTranslationEvent = std::function<void(TCustomLog *Sender, TLog_Kind Kind, QString &Text)>;
  using TLogAddedEvent = std::function<void(TCustomLog *Sender, const TLogRecord &LogRec)>;
  using TCrashFilePresentEvent =
      std::function<void(TCustomLog *Sender, const QString &crashFile, TLogFile *logFile)>;

  // Throws ELogAlreadyExists when the program has a log already.
  explicit TCustomLog(QObject *Owner = nullptr);
  ~TCustomLog() override;

  // After the owner's settings are in: starts the log.
  void Loaded() { Start(); }
  void Start();
  void Stop();
  // Drops the owner's handlers, then stops.
  void BeforeDestruction();
  // Frees every record; ids and the kinds seen so far go on.
  void Clear();
  // Saves every file whose trigger asks for it; the number of files saved.
  int SaveLog();

  bool Started() const { return FStarted.load(); }

  // Adding. A call is accepted while the log runs and its kind is in
  // Accept_kinds; anything else is dropped silently.
  void AddLog(const void *Sender, TLog_Kind Kind, const QString &Text);
  void AddLog(TLog_Kind Kind, const QString &Text) { AddLog(nullptr, Kind, Text); }
  template <typename... Args>
  void AddLog(const void *Sender, TLog_Kind Kind, const QString &Format, const Args &...args) {
    if (!Accepted(Kind)) return;
    const std::vector<TFormatArg> values{TFormatArg(args)...};
    AddFormatted(Sender, Kind, Format, [&values](const QString &fmt) { return TryFormat(fmt, values); });
  }
  template <typename... Args>
  void AddLog(TLog_Kind Kind, const QString &Format, const Args &...args) {
    AddLog(static_cast<const void *>(nullptr), Kind, Format, args...);
  }
  void AddLogComposed(const void *Sender, TLog_Kind Kind, const QString &Template, const QStringList &Values);
  void AddLogComposed(TLog_Kind Kind, const QString &Template, const QStringList &Values) {
    AddLogComposed(nullptr, Kind, Template, Values);
  }
  // Always added, whatever the kind: "[x] text" or "[ ] text".
  void AddBoolean(const void *Sender, const QString &Text, bool Value, TLog_Kind Kind = LK_INFO);
  void AddBoolean(const QString &Text, bool Value, TLog_Kind Kind = LK_INFO) {
    AddBoolean(nullptr, Text, Value, Kind);
  }
  // The calling thread's errno, when set, with the system's message.
  void AddWinError();
  void AddException(const std::exception &E);
  void AddException(const TExceptionRecord *P);
  void AddMemory(TLog_Kind Kind = LK_INFO);
  void AddBasicInfo(TLog_Kind Kind = LK_INFO);
  // One line per argument; HideKey hides keys, passwords and tokens, and the
  // value given after such a switch.
  void AddCommandLine(bool HideKey, TLog_Kind Kind = LK_INFO);
  void AddCommandLine(const QStringList &Arguments, bool HideKey, TLog_Kind Kind = LK_INFO);

  // Settings.
  qint64 MaxKeptBytes() const { return FMaxKeptBytes.load(); }
  void SetMaxKeptBytes(qint64 value) { FMaxKeptBytes.store(value); }
  TLog_Kinds Accept_kinds() const { return FAccept_kinds.load(); }
  void SetAccept_kinds(TLog_Kinds kinds) { FAccept_kinds.store(kinds); }
  bool Thread_Translation_Requests() const { return FThread_Translation_Requests.load(); }
  void SetThread_Translation_Requests(bool value) { FThread_Translation_Requests.store(value); }
  bool ThreadSave() const { return FThreadSave.load(); }
  void SetThreadSave(bool value);
  TLogfiles &Files() { return FFiles; }
  const TLogfiles &Files() const { return FFiles; }

  void SetOnTranslationRequest(TLogTranslationEvent handler);
  void SetOnLogAdded(TLogAddedEvent handler);
  bool HasOnLogAdded() const;
  TCrashFilePresentEvent OnCrashFilePresent;

  // State.
  QString LastLogEntry() const;
  std::vector<TLogRecordPtr> LogEvents() const;
  int RecordCount() const;
  uint32_t CurrentId() const { return FCurrent_ID.load(); }
  TLog_Kinds LogContent() const { return FLogContent.load(); }

 private:
  friend class TLogFile;
  using TFormatter = std::function<std::optional<QString>(const QString &)>;

  bool Accepted(TLog_Kind kind) const { return FStarted.load() && KindIn(kind, FAccept_kinds.load()); }
  void AddFormatted(const void *Sender, TLog_Kind Kind, const QString &Format, const TFormatter &format);
  QString DoGetTranslation(TLog_Kind Kind, const QString &Src);
  void AddLogRecord(const void *Sender, TLog_Kind Kind, const QString &Translated, const QString &English);
  void DoLogAdded(const TLogRecordPtr &record);
  // Queues work for the main thread under FQueueLock and asks it to run
  // DeliverQueued, which does the queued translations and notifications.
  void PostToMainThread(const std::function<void()> &enqueue);
  Q_INVOKABLE void DeliverQueued();
  void RunLogAdded(const TLogRecord &record);
  void AddBanner(const QString &word, int blanksAfter);
  void ProcessLogFiles();
  void SaveThreadLoop();
  // Runs SaveLog at `when` (or earlier, when asked so) on the deferred-save thread.
  void ScheduleSave(std::chrono::steady_clock::time_point when);
  void StopDeferredSaves();
  // The records of the given kinds, and the id of the newest record.
  std::vector<TLogRecordPtr> Snapshot(TLog_Kinds kinds, uint32_t &lastId) const;

  // Counts adds in progress, so destruction can wait for them.
  class TAddGuard;
  std::atomic<int> FAddsInFlight{0};
  std::atomic<bool> FClosing{false};

  mutable std::mutex FListLock;
  std::vector<TLogRecordPtr> FLogEvents;
  qint64 FKeptBytes = 0;  // of FLogEvents, under FListLock
  std::atomic<qint64> FMaxKeptBytes{kDefaultMaxKeptBytes};
  QString FLastLogEntry;
  std::atomic<TLog_Kinds> FLogContent{0};
  std::atomic<uint32_t> FCurrent_ID{0};

  std::atomic<TLog_Kinds> FAccept_kinds{LOG_KINDS_ALL_BUT_DBG5};
  std::atomic<bool> FThread_Translation_Requests{true};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FNeed_Unloc{false};
  std::atomic<bool> FNeed_Loc{true};
  std::atomic<bool> FMainThreadLate{false};

  // A worker's translation request served by the main thread.
  struct TTranslationRequest {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    TLog_Kind kind = LK_INFO;
    QString text;
  };
  std::mutex FQueueLock;
  std::deque<std::shared_ptr<TTranslationRequest>> FPendingTranslations;
  std::deque<TLogRecord> FPendingNotifications;

  mutable std::mutex FHandlerLock;
  TLogTranslationEvent FOnTranslationRequest;
  TLogAddedEvent FOnLogAdded;

  TLogfiles FFiles;
  std::recursive_mutex FLogSaveLock;

  // The save thread, with a wake-up of its own.
  std::atomic<bool> FThreadSave{false};
  std::thread FSaveThread;
  std::mutex FSaveWakeLock;
  std::condition_variable FSaveWake;
  bool FSavePending = false;
  bool FSaveThreadStop = false;

  // The deferred saves of paced files, on a thread started when first needed.
  std::thread FDeferredThread;
  std::mutex FDeferredLock;
  std::condition_variable FDeferredWake;
  std::optional<std::chrono::steady_clock::time_point> FDeferredDue;
  bool FDeferredStop = false;
};

// The form placed on a main window: the same log with its settings published.
class Tlog : public TCustomLog {
  Q_OBJECT
  Q_PROPERTY(
      bool Thread_Translation_Requests READ Thread_Translation_Requests WRITE SetThread_Translation_Requests)
  Q_PROPERTY(int Accept_kinds READ AcceptKindsValue WRITE SetAcceptKindsValue)
  Q_PROPERTY(bool ThreadSave READ ThreadSave WRITE SetThreadSave)
  Q_PROPERTY(QString LastLogEntry READ LastLogEntry)
 public:
  using TCustomLog::TCustomLog;
  int AcceptKindsValue() const { return Accept_kinds(); }
  void SetAcceptKindsValue(int value) { SetAccept_kinds(TLog_Kinds(value)); }
};

// A program's two files in the suite's folder "ZEL", in place of the log's
// own two: "<program>.log", at most 5000 lines, and the crash log
// "<program>_crash_PID<pid>.log", rewritten on every change; both in the
// original English, and each of kProgramLogFileBytes at most. Called before
// the log starts.
constexpr qint64 kProgramLogFileBytes = 2 << 20;
void AddProgramLogFiles(TCustomLog &log, const QString &program);

// The one log of the program, or null.
TCustomLog *ApplicationLog();

// Adds a line to the program's log; does nothing in a program without one.
void GlobalAddLog(TLog_Kind Kind, const QString &Text);
inline void AddLog(TLog_Kind Kind, const QString &Text) {
  GlobalAddLog(Kind, Text);
}
