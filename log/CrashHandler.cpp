#include "CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>
#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ExceptionRecord.h"
#include "U_LogBase.h"

namespace {

constexpr int kSlots = 8;
constexpr int kPathMax = 4096;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

struct TCrashSlot {
  std::atomic<bool> used{false};
  std::atomic<uint32_t> savedId{0};
  uint16_t kinds = 0;
  char path[kPathMax] = {};
};

// The newest records' lines, by id modulo the ring size. A writer makes seq
// odd while it copies, so the handler can skip an entry caught half-written.
constexpr int kRecentLines = 1024;
constexpr int kRecentLineMax = 512;  // longer lines are cut
struct TRecentLine {
  std::atomic<uint32_t> seq{0};
  uint32_t id = 0;
  uint8_t kind = 0;
  uint32_t length = 0;
  char text[kRecentLineMax] = {};
};
// Both tables start wholly zero, so the loader gives them untouched pages that
// cost no memory until used; constinit keeps start-up code from writing them
// (the ring is half a megabyte, of which a run mostly needs a few lines).
constinit TRecentLine gRecent[kRecentLines];
std::mutex gRecentWriters;
uint32_t gHighestNoted = 0;  // the highest id noted since the last forgetting; under gRecentWriters
std::atomic<int> gRegistered{0};
std::atomic<int> gReplacing{0};

constinit TCrashSlot gSlots[kSlots];
std::atomic<long> gUtcOffset{0};
std::atomic<int> gInCrash{0};
struct sigaction gPrevious[NSIG];
std::once_flag gInstallOnce;

// Fixed-size line builder with no allocation.
class TLineBuf {
 public:
  void Add(const char *s) {
    while (*s && FLen < sizeof FBuf) FBuf[FLen++] = *s++;
  }
  void AddChar(char c) {
    if (FLen < sizeof FBuf) FBuf[FLen++] = c;
  }
  void AddDec(unsigned long long v, int minDigits = 1) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = char('0' + v % 10);
      v /= 10;
    } while (v);
    while (n < minDigits) tmp[n++] = '0';
    while (n) AddChar(tmp[--n]);
  }
  void AddHex(unsigned long long v, int minDigits) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = "0123456789ABCDEF"[v & 15];
      v >>= 4;
    } while (v);
    while (n < minDigits) tmp[n++] = '0';
    while (n) AddChar(tmp[--n]);
  }
  const char *Data() const { return FBuf; }
  size_t Size() const { return FLen; }
  void Reset() { FLen = 0; }

 private:
  char FBuf[1024];
  size_t FLen = 0;
};

// "yyyy-mm-dd hh:nn:ss" of local time from the clock and the cached offset
// (days-to-civil after Howard Hinnant's algorithm).
void AddStamp(TLineBuf &b) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  long long t = ts.tv_sec + gUtcOffset.load(std::memory_order_relaxed);
  long long days = t / 86400, secs = t % 86400;
  if (secs < 0) secs += 86400, --days;
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = unsigned(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = yoe + era * 400 + (m <= 2);
  b.AddDec(static_cast<unsigned long long>(y), 4);
  b.AddChar('-');
  b.AddDec(m, 2);
  b.AddChar('-');
  b.AddDec(d, 2);
  b.AddChar(' ');
  b.AddDec(static_cast<unsigned long long>(secs / 3600), 2);
  b.AddChar(':');
  b.AddDec(static_cast<unsigned long long>(secs / 60 % 60), 2);
  b.AddChar(':');
  b.AddDec(static_cast<unsigned long long>(secs % 60), 2);
}

void StartLine(TLineBuf &b) {
  b.Reset();
  AddStamp(b);
  b.AddChar('\t');
  b.Add(KindDisplayNameLatin1(LK_ERROR));
  b.AddChar('\t');
}

void WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= size_t(n);
  }
}

// Writes one finished line to every crash log.
void Emit(int *fds, int count, TLineBuf &b) {
  b.Add("\r\n");
  for (int i = 0; i < count; ++i) WriteAll(fds[i], b.Data(), b.Size());
}

void EmitException(int *fds, int count, const TExceptionRecord &rec) {
  TLineBuf b;
  for (const TExceptionRecord *r = &rec; r; r = r->ExceptionRecord) {
    StartLine(b);
    b.Add((r->ExceptionFlags & EXCEPTION_NONCONTINUABLE) ? "Non continuable" : "Continuable");
    b.Add(" external exception 0x");
    b.AddHex(r->ExceptionCode, 8);
    b.Add(" [");
    b.Add(ExceptionCodeName(r->ExceptionCode));
    b.Add("] raised at address 0x");
    b.AddHex(reinterpret_cast<uintptr_t>(r->ExceptionAddress), 8);
    Emit(fds, count, b);
    if (r->NumberParameters > 0) {
      StartLine(b);
      b.Add("Number of parameters ");
      b.AddDec(r->NumberParameters);
      Emit(fds, count, b);
      for (uint32_t i = 0; i < r->NumberParameters && i < EXCEPTION_MAXIMUM_PARAMETERS; ++i) {
        StartLine(b);
        b.AddChar(' ');
        b.AddDec(i);
        b.Add(" - 0x");
        b.AddHex(r->ExceptionInformation[i], 8);
        Emit(fds, count, b);
      }
    }
    if (r->ExceptionRecord) {
      StartLine(b);
      b.Add("Linked to exception record 0x");
      b.AddHex(reinterpret_cast<uintptr_t>(r->ExceptionRecord), 8);
      Emit(fds, count, b);
    }
  }
}

// The symbolised frames come from backtrace_symbols_fd, which writes without
// allocating; a pipe turns its output into lines we can stamp.
void EmitBacktrace(int *fds, int count) {
  void *frames[64];
  const int n = backtrace(frames, 64);
  int pipefd[2];
  TLineBuf b;
  if (pipe2(pipefd, O_CLOEXEC | O_NONBLOCK) != 0) return;
  backtrace_symbols_fd(frames, n, pipefd[1]);
  close(pipefd[1]);
  char chunk[512];
  int frame = 0;
  bool atStart = true;
  ssize_t got;
  while ((got = read(pipefd[0], chunk, sizeof chunk)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      if (atStart) {
        StartLine(b);
        b.Add("Stack #");
        b.AddDec(unsigned(frame++), 2);
        b.Add(" ");
        atStart = false;
      }
      if (chunk[i] == '\n') {
        Emit(fds, count, b);
        atStart = true;
      } else {
        b.AddChar(chunk[i]);
      }
    }
  }
  if (!atStart) Emit(fds, count, b);
  close(pipefd[0]);
}

// The records a crash log did not hold yet, newest first as in the file.
void EmitUnsaved(int fd, const TCrashSlot &slot) {
  static char copy[kRecentLineMax];
  const uint32_t saved = slot.savedId.load(std::memory_order_acquire);
  uint32_t newest = 0;
  for (const TRecentLine &line : gRecent) newest = line.id > newest ? line.id : newest;
  bool headerDone = false;
  for (uint32_t id = newest; id > saved && newest - id < uint32_t(kRecentLines); --id) {
    const TRecentLine &line = gRecent[id % kRecentLines];
    const uint32_t before = line.seq.load(std::memory_order_acquire);
    if ((before & 1) || line.id != id || !(slot.kinds & (1u << line.kind))) continue;
    const uint32_t length = line.length < kRecentLineMax ? line.length : kRecentLineMax;
    std::memcpy(copy, line.text, length);
    if (line.seq.load(std::memory_order_acquire) != before) continue;
    if (!headerDone) {
      TLineBuf b;
      StartLine(b);
      b.Add("Records not yet written when the program failed:");
      b.Add("\r\n");
      WriteAll(fd, b.Data(), b.Size());
      headerDone = true;
    }
    WriteAll(fd, copy, length);
  }
}

void OnFatalSignal(int sig, siginfo_t *info, void *context) {
  if (gInCrash.exchange(1) != 0) {
    for (;;) pause();  // another thread is writing; its re-raise ends the process
  }
  const int savedErrno = errno;
  // Let a crash log replacement under way finish, so it cannot replace the
  // file after our lines went in; the faulting thread may be that saver, so
  // not for long.
  for (int waited = 0; gReplacing.load() > 0 && waited < 200; ++waited) {
    const timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  int fds[kSlots];
  const TCrashSlot *logSlots[kSlots];
  int count = 0;
  for (TCrashSlot &slot : gSlots) {
    if (!slot.used.load(std::memory_order_acquire)) continue;
    const int fd = open(slot.path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    logSlots[count] = &slot;
    fds[count++] = fd;
  }
  for (int i = 0; i < count; ++i) EmitUnsaved(fds[i], *logSlots[i]);
  if (count > 0) {
    const void *ip = nullptr;
    int write = 0;
#if defined(__x86_64__)
    if (context) {
      const auto *uc = static_cast<const ucontext_t *>(context);
      ip = reinterpret_cast<const void *>(uc->uc_mcontext.gregs[REG_RIP]);
      write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
    }
#else
    (void)context;
#endif
    TLineBuf b;
    StartLine(b);
    b.Add("Fatal signal ");
    b.AddDec(unsigned(sig));
    b.Add(" (");
    b.Add(sigabbrev_np(sig) ? sigabbrev_np(sig) : "?");
    b.Add(") in thread ");
    b.AddDec(unsigned(gettid()));
    Emit(fds, count, b);
    EmitException(
        fds, count,
        ExceptionRecordFromSignal(sig, info ? info->si_code : 0, info ? info->si_addr : nullptr, ip, write));
    EmitBacktrace(fds, count);
    for (int i = 0; i < count; ++i) close(fds[i]);
  }
  // Hand the signal on: the previous handler (a sanitizer's, say) or the
  // default action, which ends the process with this signal.
  struct sigaction previous = gPrevious[sig];
  if (previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
  sigaction(sig, &previous, nullptr);
  errno = savedErrno;
  if (!info || info->si_code <= 0) raise(sig);  // sent, not a fault: send it again
  // A fault repeats when the instruction runs again on return.
}

// Room for a sanitizer's report too, since the previous handler may run on it.
alignas(16) char gAltStack[256 * 1024];

void SetAlternateStack() {
  // A sanitizer gives every thread a stack of its own and frees it at the
  // thread's end: keep one that is there.
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= 64 * 1024)
    return;
  stack_t ss{};
  ss.ss_sp = gAltStack;
  ss.ss_size = sizeof gAltStack;
  sigaltstack(&ss, nullptr);
}

}  // namespace

void InstallCrashHandler() {
  std::call_once(gInstallOnce, [] {
    // The first backtrace loads the unwinder, which allocates: do it now.
    void *warm[2];
    backtrace(warm, 2);
    RefreshCrashClock();
    SetAlternateStack();
    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaction(sig, &sa, &gPrevious[sig]);
  });
}

int RegisterCrashLog(const QString &path, uint16_t kinds) {
  InstallCrashHandler();
  const QByteArray encoded = QFile::encodeName(path);
  if (encoded.isEmpty() || encoded.size() >= kPathMax) return -1;
  static std::mutex registerLock;
  std::lock_guard guard(registerLock);
  for (int i = 0; i < kSlots; ++i) {
    if (gSlots[i].used.load(std::memory_order_acquire)) continue;
    std::memcpy(gSlots[i].path, encoded.constData(), size_t(encoded.size()) + 1);
    gSlots[i].kinds = kinds;
    gSlots[i].savedId.store(0, std::memory_order_relaxed);
    gSlots[i].used.store(true, std::memory_order_release);
    gRegistered.fetch_add(1);
    return i;
  }
  return -1;
}

void UnregisterCrashLog(int slot) {
  if (slot >= 0 && slot < kSlots && gSlots[slot].used.exchange(false)) gRegistered.fetch_sub(1);
}

bool BeginCrashLogReplace() {
  gReplacing.fetch_add(1);
  if (gInCrash.load() == 0) return true;
  gReplacing.fetch_sub(1);
  return false;
}

void EndCrashLogReplace() {
  gReplacing.fetch_sub(1);
}

bool CrashLogsRegistered() {
  return gRegistered.load(std::memory_order_relaxed) > 0;
}

void NoteRecordForCrashLog(uint32_t id, uint8_t kind, const QByteArray &line) {
  TRecentLine &entry = gRecent[id % kRecentLines];
  std::lock_guard guard(gRecentWriters);
  gHighestNoted = std::max(gHighestNoted, id);
  entry.seq.fetch_add(1, std::memory_order_acq_rel);  // odd: being written
  entry.id = id;
  entry.kind = kind;
  entry.length = uint32_t(std::min<qsizetype>(line.size(), kRecentLineMax));
  std::memcpy(entry.text, line.constData(), entry.length);
  entry.seq.fetch_add(1, std::memory_order_release);
}

void ForgetCrashLogRecords() {
  std::lock_guard guard(gRecentWriters);
  // Only the entries of the ids noted so far: reading the others would make
  // their pages resident as surely as writing them.
  const uint32_t written = std::min<uint32_t>(gHighestNoted, uint32_t(kRecentLines));
  for (uint32_t id = 1; id <= written; ++id) {
    TRecentLine &entry = gRecent[id % kRecentLines];
    entry.seq.fetch_add(1, std::memory_order_acq_rel);
    entry.id = 0;
    entry.seq.fetch_add(1, std::memory_order_release);
  }
  gHighestNoted = 0;
}

void NoteCrashLogSaved(int slot, uint32_t lastId) {
  if (slot >= 0 && slot < kSlots) gSlots[slot].savedId.store(lastId, std::memory_order_release);
}

void RefreshCrashClock() {
  gUtcOffset.store(LogClockNow().offsetFromUtc(), std::memory_order_relaxed);
}
