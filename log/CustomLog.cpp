#include "CustomLog.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QThread>
#include <chrono>
#include <cstring>

#include "CrashHandler.h"
#include "LocaliseInCode.h"
#include "ProcessThreads.h"
#include "ZelRegistry.h"

namespace {

std::atomic<TCustomLog *> gApplicationLog{nullptr};
// Calls of the unit-level AddLog in progress; a dying log waits for them.
std::atomic<int> gGlobalCallers{0};
std::mutex gCreateLock;

// How long a worker waits for the main thread to translate for it before it
// takes the built-in translation instead.
constexpr auto kTranslationWait = std::chrono::milliseconds(500);

// A record's text, cut to kMaxRecordLength characters.
QString RecordText(const QString &text) {
  if (text.size() <= TCustomLog::kMaxRecordLength) return text;
  const QString note = QStringLiteral("\u2026 (%1 more characters)");
  qsizetype kept = TCustomLog::kMaxRecordLength - note.size() - 8;
  if (text[kept - 1].isHighSurrogate()) --kept;
  return text.left(kept) + note.arg(text.size() - kept);
}

// What a record holds in memory: its two texts (often one shared text) and
// its rendered lines.
qint64 KeptBytes(const TLogRecord &record) {
  return 2 * (record.Unlocalised.size() + record.localised.size()) + record.LineUtf8[0].size() +
         record.LineUtf8[1].size() + qint64(sizeof(TLogRecord));
}

int64_t PerformanceTicks() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Calls of this thread in progress, counted as well in the shared counters
// below: a handler that stops the log from inside an add must not wait for
// its own call.
thread_local int tAddsHere = 0;
thread_local int tGlobalCallsHere = 0;

void WaitForOtherThreads(const std::atomic<int> &counter, int ownCalls) {
  while (counter.load() > ownCalls) std::this_thread::yield();
}

// A date format in the Pascal style of the translated texts ("dd-mmm
// hh:nn:ss.zzz": "n" minutes, "m" month unless it follows an hour) as a Qt one.
QString QtDateFormat(const QString &pascal) {
  QString out;
  bool afterHour = false;
  for (qsizetype i = 0; i < pascal.size(); ++i) {
    const QChar c = pascal[i];
    if (c == u'\'' || c == u'"') {  // quoted text passes through
      const qsizetype end = pascal.indexOf(c, i + 1);
      const qsizetype stop = end < 0 ? pascal.size() : end;
      out += QLatin1Char('\'') + pascal.mid(i + 1, stop - i - 1) + QLatin1Char('\'');
      i = stop;
      continue;
    }
    const QChar lower = c.toLower();
    qsizetype run = 1;
    while (i + run < pascal.size() && pascal[i + run].toLower() == lower) ++run;
    if (lower == u'm') {
      out += QString(run, afterHour && run <= 2 ? QLatin1Char('m') : QLatin1Char('M'));
      afterHour = false;
    } else if (lower == u'n') {
      out += QString(run, QLatin1Char('m'));
    } else if (lower == u'h' || lower == u'y' || lower == u'd' || lower == u's' || lower == u'z') {
      out += QString(run, lower);
      afterHour = lower == u'h';
    } else {
      out += QString(run, c);
    }
    i += run - 1;
  }
  return out;
}

QString DemangledName(const std::type_info &type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                               std::free);
  return QString::fromUtf8(status == 0 && name ? name.get() : type.name());
}

// A command-line argument that names a secret.
bool NamesSecret(const QString &argument) {
  const QString lower = argument.toLower();
  for (const char *word : {"key", "password", "passwd", "passphrase", "token", "secret", "credential"})
    if (lower.contains(QLatin1String(word))) return true;
  return false;
}

// "/proc/meminfo" values in bytes, by field name.
std::optional<int64_t> MemInfoValue(const QByteArray &meminfo, const char *field) {
  const QByteArray key = QByteArray(field) + ':';
  qsizetype at = meminfo.startsWith(key) ? 0 : meminfo.indexOf("\n" + key);
  if (at < 0) return std::nullopt;
  if (at > 0) ++at;
  const qsizetype end = meminfo.indexOf('\n', at);
  QByteArray value = meminfo.mid(at + key.size(), end < 0 ? -1 : end - at - key.size()).trimmed();
  int64_t scale = 1;
  if (value.endsWith(" kB")) {
    value.chop(3);
    scale = 1024;
  }
  bool ok = false;
  const qlonglong number = value.trimmed().toLongLong(&ok);
  if (!ok || number < 0) return std::nullopt;
  return int64_t(number) * scale;
}

// Size of the process's virtual memory in use ("VmSize" of /proc/self/status).
int64_t ProcessVirtualSize() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  return MemInfoValue(status.readAll(), "VmSize").value_or(0);
}

// The language name of a locale ("English (United States)").
QString LanguageName(const QLocale &locale) {
  return QLocale::languageToString(locale.language()) + QStringLiteral(" (") +
         QLocale::territoryToString(locale.territory()) + QLatin1Char(')');
}

// The machine's default locale as set for all users; C when none is set.
QLocale SystemDefaultLocale() {
  for (const char *path : {"/etc/default/locale", "/etc/locale.conf"}) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray &raw : file.readAll().split('\n')) {
      const QByteArray line = raw.trimmed();
      if (!line.startsWith("LANG=")) continue;
      QByteArray value = line.mid(5);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
        value = value.mid(1, value.size() - 2);
      return QLocale(QString::fromLatin1(value.left(value.indexOf('.'))));
    }
  }
  return QLocale::c();
}

}  // namespace

// Marks an add in progress; false when the log is being destroyed.
class TCustomLog::TAddGuard {
 public:
  explicit TAddGuard(TCustomLog &log) : FLog(log) {
    FLog.FAddsInFlight.fetch_add(1);
    ++tAddsHere;
    FOk = !FLog.FClosing.load();
  }
  ~TAddGuard() {
    --tAddsHere;
    FLog.FAddsInFlight.fetch_sub(1);
  }
  TAddGuard(const TAddGuard &) = delete;
  TAddGuard &operator=(const TAddGuard &) = delete;
  explicit operator bool() const { return FOk; }

 private:
  TCustomLog &FLog;
  bool FOk;
};

TCustomLog *ApplicationLog() {
  return gApplicationLog.load();
}

void AddProgramLogFiles(TCustomLog &log, const QString &program) {
  // In place of the log's own two files, which would write a second log and
  // crash log under the generic folder "log".
  log.Files().Clear();
  TLogFile &main = log.Files().Add();
  main.name = QStringLiteral("main");
  main.path = QStringLiteral("ZEL");
  main.SetFilename(program + QStringLiteral(".log"));
  main.max_line = 5000;
  main.max_bytes = kProgramLogFileBytes;
  main.save_localised = false;
  TLogFile &crash = log.Files().Add();
  crash.name = QStringLiteral("crash");
  crash.path = QStringLiteral("ZEL");
  crash.SetFilename(program + QStringLiteral("_crash.log"));
  crash.storage_style = LSS_OVERWRITE;
  crash.trigger = LST_CRASH_LOG_FILE;
  crash.max_bytes = kProgramLogFileBytes;
  crash.save_localised = false;
}

void GlobalAddLog(TLog_Kind Kind, const QString &Text) {
  gGlobalCallers.fetch_add(1);
  ++tGlobalCallsHere;
  if (TCustomLog *log = gApplicationLog.load()) log->AddLog(Kind, Text);
  --tGlobalCallsHere;
  gGlobalCallers.fetch_sub(1);
}

TCustomLog::TCustomLog(QObject *Owner) : QObject(Owner), FFiles(this) {
  {
    std::lock_guard guard(gCreateLock);
    if (gApplicationLog.load()) throw ELogAlreadyExists();
    gApplicationLog.store(this);
  }
  ForgetCrashLogRecords();
  TLogFile &main = FFiles.Add();
  main.name = QStringLiteral("main");
  main.storage_style = LSS_APPEND_TOP;
  main.trigger = LST_AT_PROGRAM_CLOSE;
  main.max_line = 5000;
  TLogFile &crash = FFiles.Add();
  crash.name = QStringLiteral("crash");
  crash.storage_style = LSS_OVERWRITE;
  crash.trigger = LST_CRASH_LOG_FILE;
}

TCustomLog::~TCustomLog() {
  // The unit-level AddLog must not find a log that is going away: unpublish
  // it first and let calls already inside finish.
  TCustomLog *self = this;
  if (gApplicationLog.load() == this) TZelRegistry::SetRefusalLog(nullptr);
  if (gApplicationLog.compare_exchange_strong(self, nullptr))
    WaitForOtherThreads(gGlobalCallers, tGlobalCallsHere);
  BeforeDestruction();
  FClosing.store(true);
  WaitForOtherThreads(FAddsInFlight, tAddsHere);
  StopDeferredSaves();
  SetThreadSave(false);
  FFiles.Clear();  // each file does its closing handling again
  Clear();
}

void TCustomLog::BeforeDestruction() {
  {
    std::lock_guard guard(FHandlerLock);
    FOnLogAdded = nullptr;
    FOnTranslationRequest = nullptr;
  }
  Stop();
}

void TCustomLog::Start() {
  if (FStarted.load()) return;
  bool needEnglish = false, needTranslated = false;
  for (const auto &file : FFiles) (file->save_localised ? needTranslated : needEnglish) = true;
  FNeed_Unloc.store(needEnglish);
  FNeed_Loc.store(needTranslated);
  ProcessLogFiles();
  // The fatal-signal handler is set up here, on the main thread, where its
  // alternate stack belongs.
  for (const auto &file : FFiles)
    if (file->trigger == LST_CRASH_LOG_FILE) InstallCrashHandler();
  FStarted.store(true);
  AddBanner(QStringLiteral("Log session start"), 1);
  // Settings files left alone, also those met before the log started.
  if (ApplicationLog() == this)
    TZelRegistry::SetRefusalLog([](const QString &text) { GlobalAddLog(LK_WARNING, text); });
}

void TCustomLog::Stop() {
  if (!FStarted.load()) return;
  // "stop" is one letter shorter: a second blank keeps both banners one width.
  AddBanner(QStringLiteral("Log session stop"), 2);
  // Refuse new records, let adds already accepted finish, then close the files.
  FStarted.store(false);
  WaitForOtherThreads(FAddsInFlight, tAddsHere);
  StopDeferredSaves();
  for (const auto &file : FFiles) file->SaveAtClose();
}

void TCustomLog::ProcessLogFiles() {
  if (!OnCrashFilePresent) return;
  for (const auto &file : FFiles) {
    QString crashFile;
    if (file->crashfile_exists(crashFile)) OnCrashFilePresent(this, crashFile, file.get());
  }
}

void TCustomLog::Clear() {
  std::lock_guard guard(FListLock);
  FLogEvents.clear();
  FKeptBytes = 0;
}

int TCustomLog::SaveLog() {
  if (!FStarted.load()) return 0;
  int saved = 0;
  for (const auto &file : FFiles)
    if (file->SaveRequired(false) && file->Save(true)) ++saved;
  return saved;
}

void TCustomLog::AddBanner(const QString &word, int blanksAfter) {
  TAddGuard guard(*this);
  if (!guard) return;
  const QDateTime now = LogClockNow();
  const QString stars(20, QLatin1Char('*'));
  const QString pad(blanksAfter, QLatin1Char(' '));
  const QString pid = QStringLiteral(" PID ") + QString::number(::getpid());
  const QString englishText = stars + QLatin1Char(' ') + word + pad +
                              now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + pid + stars;
  const QString format = QtDateFormat(localise_in_code(QStringLiteral("dd-mmm hh:nn:ss.zzz")));
  const QString translatedText = stars + QLatin1Char(' ') + localise_in_code(word) + pad +
                                 QLocale::system().toString(now, format) + pid + stars;
  AddLogRecord(this, LK_DECORATION, translatedText, englishText);
}

void TCustomLog::AddLog(const void *Sender, TLog_Kind Kind, const QString &Text) {
  if (!Accepted(Kind)) return;
  TAddGuard guard(*this);
  if (!guard) return;
  AddLogRecord(Sender, Kind, DoGetTranslation(Kind, Text), Text);
}

void TCustomLog::AddFormatted(const void *Sender, TLog_Kind Kind, const QString &Format,
                              const TFormatter &format) {
  TAddGuard guard(*this);
  if (!guard) return;
  // A format that does not fit its values is written as it stands; a
  // translated format that does not fit (a faulty locale file) gives way to
  // the English one.
  std::optional<QString> english;
  auto englishText = [&]() -> const QString & {
    if (!english) english = format(Format).value_or(Format);
    return *english;
  };
  const QString translatedFormat = DoGetTranslation(Kind, Format);
  std::optional<QString> translated = format(translatedFormat);
  if (!translated) translated = englishText();
  AddLogRecord(Sender, Kind, *translated, FNeed_Unloc.load() ? englishText() : QString());
}

void TCustomLog::AddLogComposed(const void *Sender, TLog_Kind Kind, const QString &Template,
                                const QStringList &Values) {
  if (!Accepted(Kind)) return;
  AddFormatted(Sender, Kind, Template, [&Values](const QString &fmt) -> std::optional<QString> {
    return FillPlaceholders(fmt, Values);
  });
}

void TCustomLog::AddBoolean(const void *Sender, const QString &Text, bool Value, TLog_Kind Kind) {
  TAddGuard guard(*this);
  if (!guard) return;
  const QString box = Value ? QStringLiteral("[x] %s") : QStringLiteral("[ ] %s");
  const QString translatedText = DoGetTranslation(Kind, Text);
  const QString translated =
      TryFormat(localise_in_code(box), {translatedText}).value_or(SafeFormat(box, {translatedText}));
  AddLogRecord(Sender, Kind, translated, SafeFormat(box, {Text}));
}

void TCustomLog::AddWinError() {
  const int code = errno;
  if (code == 0) return;
  char buffer[256];
  const char *message = strerror_r(code, buffer, sizeof buffer);
  AddLog(LK_ERROR, QStringLiteral("System Error %d - \"%s\""), code, QString::fromLocal8Bit(message));
}

void TCustomLog::AddException(const std::exception &E) {
  if (const auto *external = dynamic_cast<const EExternalException *>(&E)) {
    AddException(&external->Record);
    return;
  }
  AddLog(LK_ERROR, QStringLiteral("Exception \"%s\" : \"%s\""), DemangledName(typeid(E)),
         QString::fromUtf8(E.what()));
}

void TCustomLog::AddException(const TExceptionRecord *P) {
  for (int depth = 0; P && depth < 64; P = P->ExceptionRecord, ++depth) {
    const QString name = QString::fromLatin1(ExceptionCodeName(P->ExceptionCode));
    const auto address = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(P->ExceptionAddress));
    if (P->ExceptionFlags & EXCEPTION_NONCONTINUABLE)
      AddLog(LK_ERROR,
             QStringLiteral("Non continuable external exception 0x%.8x [%s] raised at address 0x%.8x"),
             P->ExceptionCode, name, address);
    else
      AddLog(LK_ERROR, QStringLiteral("Continuable external exception 0x%.8x [%s] raised at address 0x%.8x"),
             P->ExceptionCode, name, address);
    const uint32_t count = std::min<uint32_t>(P->NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS);
    if (count > 0) {
      AddLog(LK_ERROR, QStringLiteral("Number of parameters %d"), int(count));
      for (uint32_t i = 0; i < count; ++i)
        AddLog(LK_ERROR, QStringLiteral(" %d - 0x%.8x"), int(i),
               static_cast<unsigned long long>(P->ExceptionInformation[i]));
    }
    if (P->ExceptionRecord)
      AddLog(LK_ERROR, QStringLiteral("Linked to exception record 0x%.8x"),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(P->ExceptionRecord)));
  }
}

void TCustomLog::AddMemory(TLog_Kind Kind) {
  // Physical memory, the process's address space and the commit space
  // (memory plus swap) stand where the Windows memory status had them.
  QFile file(QStringLiteral("/proc/meminfo"));
  const QByteArray meminfo = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  std::optional<int64_t> total = MemInfoValue(meminfo, "MemTotal");
  std::optional<int64_t> available = MemInfoValue(meminfo, "MemAvailable");
  const bool extended = total && available && *total > 0;
  if (!extended) {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return;
    total = int64_t(info.totalram) * info.mem_unit;
    available = int64_t(info.freeram + info.bufferram) * info.mem_unit;
  }
  rlimit limit{};
  int64_t addressSpace = int64_t(1) << 47;  // x86-64 user address space
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    addressSpace = std::min<int64_t>(addressSpace, int64_t(limit.rlim_cur));
  const int64_t addressFree = std::max<int64_t>(0, addressSpace - ProcessVirtualSize());
  const int load = *total > 0 ? int(100 - (*available * 100) / *total) : 0;

  AddLog(Kind, QStringLiteral("Total Physical Memory : %s"), SizeToMegabytesText(*total));
  AddLog(Kind, QStringLiteral("Available Physical Memory : %s"), SizeToMegabytesText(*available));
  AddLog(Kind, QStringLiteral("Memory Load  : %d%%"), load);
  AddLog(Kind, QStringLiteral("Total Virtual Memory : %s"), SizeToMegabytesText(addressSpace));
  AddLog(Kind, QStringLiteral("Available Virtual Memory : %s"), SizeToMegabytesText(addressFree));
  if (!extended) return;
  const int64_t swapTotal = MemInfoValue(meminfo, "SwapTotal").value_or(0);
  const int64_t swapFree = MemInfoValue(meminfo, "SwapFree").value_or(0);
  AddLog(Kind, QStringLiteral("Available extended Virtual Memory : %s"), SizeToMegabytesText(0));
  AddLog(Kind, QStringLiteral("Total Memory : %s"), SizeToMegabytesText(*total + swapTotal));
  AddLog(Kind, QStringLiteral("Available Memory : %s"), SizeToMegabytesText(*available + swapFree));
}

void TCustomLog::AddBasicInfo(TLog_Kind Kind) {
  AddLog(Kind, QStringLiteral("OS : %s"), WindowsVersionText());
  const QString program = ModuleFileName(nullptr);
  AddLog(Kind, QStringLiteral("ExeName : %s"), program);
  QString version;
  if (GetFileVersionText(QString(), version)) AddLog(Kind, QStringLiteral("Version : %s"), version);
  const QString module = ModuleFileName(reinterpret_cast<const void *>(&GlobalAddLog));
  if (!module.isEmpty() && module != program) {
    AddLog(Kind, QStringLiteral("DLL : %s"), module);
    QString moduleVersion;
    if (GetFileVersionText(module, moduleVersion))
      AddLog(Kind, QStringLiteral("DLL Version : %s"), moduleVersion);
  }
  AddLog(Kind, QStringLiteral("User default language   : %s"), LanguageName(QLocale::system()));
  AddLog(Kind, QStringLiteral("System default language : %s"), LanguageName(SystemDefaultLocale()));
}

void TCustomLog::AddCommandLine(bool HideKey, TLog_Kind Kind) {
  QStringList arguments;
  if (QCoreApplication::instance()) {
    arguments = QCoreApplication::arguments();
  } else {
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly))
      for (const QByteArray &arg : cmdline.readAll().split('\0')) arguments << QString::fromLocal8Bit(arg);
    if (!arguments.isEmpty() && arguments.back().isEmpty()) arguments.removeLast();
  }
  AddCommandLine(arguments, HideKey, Kind);
}

void TCustomLog::AddCommandLine(const QStringList &Arguments, bool HideKey, TLog_Kind Kind) {
  bool hideNext = false;
  for (int i = 0; i < Arguments.size(); ++i) {
    const QString &argument = Arguments[i];
    if (HideKey && i > 0) {
      if (hideNext) {
        hideNext = false;
        continue;
      }
      if (NamesSecret(argument)) {
        // "--api-key value": the value follows the switch.
        hideNext = argument.startsWith(QLatin1Char('-')) && !argument.contains(QLatin1Char('='));
        continue;
      }
    }
    AddLog(Kind, QStringLiteral("Paramstr #%.2d : \"%s\""), i, argument);
  }
}

QString TCustomLog::DoGetTranslation(TLog_Kind Kind, const QString &Src) {
  TLogTranslationEvent handler;
  {
    std::lock_guard guard(FHandlerLock);
    handler = FOnTranslationRequest;
  }
  if (!handler) return localise_in_code(Src);
  if (!FThread_Translation_Requests.load() && QThread::currentThread() != thread()) {
    // Ask the main thread, but never wait on it unbounded: it may be waiting
    // for this very thread. Once it has been late, workers stop asking until
    // it has caught up.
    if (FMainThreadLate.load()) return localise_in_code(Src);
    auto request = std::make_shared<TTranslationRequest>();
    request->kind = Kind;
    request->text = Src;
    PostToMainThread([&] { FPendingTranslations.push_back(request); });
    std::unique_lock lock(request->lock);
    if (request->done.wait_for(lock, kTranslationWait, [&] { return request->finished; }))
      return request->text;
    FMainThreadLate.store(true);
    return localise_in_code(Src);
  }
  QString text = Src;
  try {
    handler(this, Kind, text);
  } catch (...) {
    return localise_in_code(Src);
  }
  return text;
}

void TCustomLog::AddLogRecord(const void *Sender, TLog_Kind Kind, const QString &Translated,
                              const QString &English) {
  auto record = std::make_shared<TLogRecord>();
  record->Ticks = PerformanceTicks();
  record->Source = Sender;
  record->When = LogClockNow();
  record->localised = RecordText(Translated);
  record->Unlocalised = RecordText(English);
  record->Kind = Kind;
  record->RenderLines(FNeed_Unloc.load(), FNeed_Loc.load());
  const qint64 bytes = KeptBytes(*record);
  {
    std::lock_guard guard(FListLock);
    record->Id = FCurrent_ID.fetch_add(1) + 1;
    FLogEvents.push_back(record);
    FKeptBytes += bytes;
    FLogContent.fetch_or(KindBit(Kind));
    FLastLogEntry = record->localised;
    const qint64 limit = FMaxKeptBytes.load();
    if (limit > 0 && FKeptBytes > limit) {
      // The oldest go, until a quarter of the room is free again: letting
      // them go one at a time would move the whole list with every record.
      auto last = FLogEvents.begin();
      while (last != FLogEvents.end() - 1 && FKeptBytes > limit - limit / 4)
        FKeptBytes -= KeptBytes(**last++);
      FLogEvents.erase(FLogEvents.begin(), last);
    }
  }
  if (CrashLogsRegistered())
    NoteRecordForCrashLog(record->Id, record->Kind, record->LineUtf8[record->LineUtf8[1].isEmpty() ? 0 : 1]);
  DoLogAdded(record);
}

void TCustomLog::DoLogAdded(const TLogRecordPtr &record) {
  if (FThreadSave.load()) {
    std::lock_guard guard(FSaveWakeLock);
    FSavePending = true;
    FSaveWake.notify_one();
  } else {
    SaveLog();
  }
  if (!HasOnLogAdded()) return;
  if (QThread::currentThread() == thread()) {
    RunLogAdded(*record);
  } else {
    // A copy travels to the main thread; this thread goes on at once.
    QMetaObject::invokeMethod(
        this, [this, copy = *record] { RunLogAdded(copy); }, Qt::QueuedConnection);
  }
}

void TCustomLog::PostToMainThread(const std::function<void()> &enqueue) {
  {
    std::lock_guard guard(FQueueLock);
    enqueue();
  }
  // Only the call crosses the event queue; what it carries stays in queues
  // guarded by our own lock.
  QMetaObject::invokeMethod(this, "DeliverQueued", Qt::QueuedConnection);
}

void TCustomLog::DeliverQueued() {
  std::deque<std::shared_ptr<TTranslationRequest>> translations;
  std::deque<TLogRecord> notifications;
  {
    std::lock_guard guard(FQueueLock);
    translations.swap(FPendingTranslations);
    notifications.swap(FPendingNotifications);
  }
  for (const auto &request : translations) {
    FMainThreadLate.store(false);
    TLogTranslationEvent handler;
    {
      std::lock_guard guard(FHandlerLock);
      handler = FOnTranslationRequest;
    }
    std::unique_lock lock(request->lock);
    const QString source = request->text;
    lock.unlock();
    QString text = source;
    if (handler) {
      try {
        handler(this, request->kind, text);
      } catch (...) {
        text = localise_in_code(source);
      }
    }
    lock.lock();
    request->text = text;
    request->finished = true;
    request->done.notify_all();
  }
  for (const TLogRecord &record : notifications) RunLogAdded(record);
}

void TCustomLog::RunLogAdded(const TLogRecord &record) {
  TLogAddedEvent handler;
  {
    std::lock_guard guard(FHandlerLock);
    handler = FOnLogAdded;
  }
  if (!handler) return;
  QString message;
  try {
    handler(this, record);
    return;
  } catch (const std::exception &e) {
    message = QString::fromUtf8(e.what());
  } catch (...) {
    message = QStringLiteral("unknown exception");
  }
  {
    std::lock_guard guard(FHandlerLock);
    FOnLogAdded = nullptr;
  }
  AddLog(LK_CRITICAL, QStringLiteral("Exception raised during log notification. Message \"%s\""), message);
}

void TCustomLog::SetOnTranslationRequest(TLogTranslationEvent handler) {
  std::lock_guard guard(FHandlerLock);
  FOnTranslationRequest = std::move(handler);
}

void TCustomLog::SetOnLogAdded(TLogAddedEvent handler) {
  std::lock_guard guard(FHandlerLock);
  FOnLogAdded = std::move(handler);
}

bool TCustomLog::HasOnLogAdded() const {
  std::lock_guard guard(FHandlerLock);
  return bool(FOnLogAdded);
}

QString TCustomLog::LastLogEntry() const {
  std::lock_guard guard(FListLock);
  return FLastLogEntry;
}

std::vector<TLogRecordPtr> TCustomLog::LogEvents() const {
  std::lock_guard guard(FListLock);
  return FLogEvents;
}

int TCustomLog::RecordCount() const {
  std::lock_guard guard(FListLock);
  return int(FLogEvents.size());
}

std::vector<TLogRecordPtr> TCustomLog::Snapshot(TLog_Kinds kinds, uint32_t &lastId) const {
  std::vector<TLogRecordPtr> copy;
  std::lock_guard guard(FListLock);
  lastId = FCurrent_ID.load();
  copy.reserve(FLogEvents.size());
  for (const TLogRecordPtr &record : FLogEvents)
    if (KindIn(record->Kind, kinds)) copy.push_back(record);
  return copy;
}

void TCustomLog::SetThreadSave(bool value) {
  if (value == FThreadSave.load()) return;
  if (value) {
    {
      std::lock_guard guard(FSaveWakeLock);
      FSavePending = false;
      FSaveThreadStop = false;
    }
    FThreadSave.store(true);
    FSaveThread = std::thread([this] {
      NameThisThread("log save");
      SaveThreadLoop();
    });
  } else {
    FThreadSave.store(false);
    {
      std::lock_guard guard(FSaveWakeLock);
      FSaveThreadStop = true;
      FSaveWake.notify_one();
    }
    FSaveThread.join();
  }
}

void TCustomLog::SaveThreadLoop() {
  for (;;) {
    bool stop;
    {
      std::unique_lock lock(FSaveWakeLock);
      FSaveWake.wait(lock, [this] { return FSavePending || FSaveThreadStop; });
      stop = FSaveThreadStop;
      FSavePending = false;
    }
    SaveLog();  // the last one when switched off
    if (stop) return;
  }
}

void TCustomLog::ScheduleSave(std::chrono::steady_clock::time_point when) {
  std::lock_guard guard(FDeferredLock);
  if (FDeferredStop) return;
  if (!FDeferredDue || when < *FDeferredDue) FDeferredDue = when;
  if (!FDeferredThread.joinable()) {
    FDeferredThread = std::thread([this] {
      NameThisThread("log saves later");
      std::unique_lock lock(FDeferredLock);
      while (!FDeferredStop) {
        if (!FDeferredDue) {
          FDeferredWake.wait(lock);
        } else if (std::chrono::steady_clock::now() < *FDeferredDue) {
          FDeferredWake.wait_until(lock, *FDeferredDue);
        } else {
          FDeferredDue.reset();
          lock.unlock();
          SaveLog();
          lock.lock();
        }
      }
    });
  }
  FDeferredWake.notify_one();
}

void TCustomLog::StopDeferredSaves() {
  {
    std::lock_guard guard(FDeferredLock);
    FDeferredStop = true;
    FDeferredWake.notify_one();
  }
  if (FDeferredThread.joinable()) FDeferredThread.join();
  std::lock_guard guard(FDeferredLock);
  FDeferredStop = false;
  FDeferredDue.reset();
}
