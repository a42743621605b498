#pragma once
// Work that may be abandoned. Decoding one picture can take long (a huge
// progressive JPEG, a 16-bit scan, a hostile file at the edge of the pixel
// budget), and the thread that asked for it must stay free to move on: to
// another folder, the next picture, the end of the program.
//
// A TCancelFlag is raised by whoever no longer wants the work. While a
// TCancelScope lives, its flag is the calling thread's: decoders that can
// stop midway ask CallCancelled() and give up.
//
// RunAbandonable runs a call on a thread of its own and waits until the call
// returns or the calling thread's flag is raised, whichever comes first (a
// TAbandonableWorker runs many calls in turn on one thread, the same way). An
// abandoned call finishes alone, under the same flag, with what it owns (it
// must refer to nothing of its caller's), and its result is dropped. Without
// a flag the call simply runs on the calling thread. A program ending tells
// the calls that still run to stop and waits for them within a bound; one
// that does not stop in time is left and the process ends without its
// statics: see EndAbandonableCalls and EndProcessIfCallsLeftBehind.
//
// A call that makes progress is never cut off by a clock. A watched call
// (TCallRules::Watched) runs under a flag of its own, raised with the
// caller's, and tells how far it has come (ReportCallProgress: rows, bands,
// tiles, scans, a library's progress counter); one process-wide watchdog
// gives it up, and raises its flag, once it has made no progress for
// CallIdleLimit(). Time it spends waiting for work not its own
// (TCallWaiting) does not count.
//
// Calls given up that still run may each hold a picture's memory: an owner
// (TCallOwner) starts no further call of its own while a few of its own are
// left behind, and never waits for another owner's.
//
// Given a deadline, a call runs under a flag of its own that is raised when
// the deadline passes (tests and tools that bound a run; a decode is never
// given one).
//
// Thread contract: a flag may be raised from any thread, at any time; a
// scope and the waits of RunAbandonable belong to the thread that made them.
// Progress is reported from any thread that runs under the call's flag.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

class QAbstractEventDispatcher;
struct TCallProgress;

class TCancelFlag {
 public:
  void Raise();
  bool Raised() const { return FRaised.load(std::memory_order_acquire); }

 private:
  friend class TAbandonableCalls;
  std::atomic<bool> FRaised{false};
  std::mutex FMutex;
  std::condition_variable FChanged;
  // The event dispatcher of a thread that waits handling its events.
  QAbstractEventDispatcher *FWaker = nullptr;
  // Flags raised with this one (the flags of watched calls and of calls with
  // a deadline).
  std::vector<std::weak_ptr<TCancelFlag>> FChildren;
  // Where the reports of the watched call under this flag go; null when no
  // watched call runs under it. Set before the flag is shared.
  std::shared_ptr<TCallProgress> FProgress;
};

using TCancelFlagPtr = std::shared_ptr<TCancelFlag>;

// How a thread waits for an abandonable call.
enum class TAbandonWait {
  Block,
  // The GUI thread handles its events meanwhile, as a loop with
  // QCoreApplication::processEvents between its steps does.
  HandleEvents,
  // The same, but the user's input (keys, mouse, drops) is dropped
  // meanwhile, for code that cannot take a command while it waits: its
  // windows are still drawn, and closed.
  HandleEventsButInput,
};

// Makes flag the calling thread's until the scope ends (the one before comes
// back then), and says how the thread waits for RunAbandonable. A null flag
// leaves the thread without one.
class TCancelScope {
 public:
  explicit TCancelScope(TCancelFlagPtr flag, TAbandonWait wait = TAbandonWait::Block);
  ~TCancelScope();
  TCancelScope(const TCancelScope &) = delete;
  TCancelScope &operator=(const TCancelScope &) = delete;

 private:
  TCancelFlagPtr FPrevious;
  TAbandonWait FPreviousWait;
};

// The calling thread's flag; null outside every scope.
TCancelFlagPtr CurrentCancelFlag();
// Whether the calling thread's flag is raised.
bool CallCancelled();
// Tells the calling thread's call how far it has come (rows, bands, tiles,
// scans, a library's own progress counter), for the watchdog that stops a
// call making none. position grows as the work goes on; a report that does
// not pass the furthest position seen in the call is no progress, so a
// decoder looping over the same rows is not kept alive by its reports.
// Outside a watched call it does nothing.
void ReportCallProgress(std::uint64_t position);
// How many reports of the calling thread's call were progress so far (0
// outside a watched call): the work the watchdog saw, counted, for tests.
std::uint64_t CallProgressMoves();
// A new piece of work begins in the calling thread's call (the next loader
// of a chain, which counts its rows from the first again): the positions
// reported so far are forgotten. Moving on counts as progress.
void RestartCallProgress();
// The calling thread's call did work it had not done before that has no
// place among the positions it reports (a block of its file read for the
// first time): progress, whatever those positions say. Outside a watched
// call it does nothing.
void NoteCallProgress();

// Marks the calling thread's call, while it lives, as waiting for work that
// is not its own (a lock that another decode holds, perhaps in another
// program): the watchdog on progress does not count that time against it.
class TCallWaiting {
 public:
  TCallWaiting();
  ~TCallWaiting();
  TCallWaiting(const TCallWaiting &) = delete;
  TCallWaiting &operator=(const TCallWaiting &) = delete;

 private:
  std::shared_ptr<TCallProgress> FProgress;
};

// How long a watched call may go without progress before the watchdog gives
// it up, one value for the process (tests shorten it). The default leaves
// room for the longest step of an ordinary picture that reports nothing (a
// library decoding a whole picture in one call, on a slow machine under a
// sanitizer).
inline constexpr std::chrono::milliseconds kDefaultCallIdleLimit{30000};
std::chrono::milliseconds CallIdleLimit();
void SetCallIdleLimit(std::chrono::milliseconds limit);

// Whose calls these are: the calls an owner gave up that still run hold back
// only that owner's next calls. A slideshow's pictures given up never stop
// the list's thumbnails or the viewer's picture.
class TCallOwner {
 public:
  static constexpr int kDefaultMaxLeftBehind = 2;
  explicit TCallOwner(int maxLeftBehind = kDefaultMaxLeftBehind) : FMaxLeftBehind(maxLeftBehind) {}
  TCallOwner(const TCallOwner &) = delete;
  TCallOwner &operator=(const TCallOwner &) = delete;
  // Its calls given up that have not returned yet.
  int LeftBehind() const;

 private:
  friend class TAbandonableCalls;
  const int FMaxLeftBehind;
  int FLeftBehind = 0;  // under the lock of every owner's room
};

using TCallOwnerPtr = std::shared_ptr<TCallOwner>;
// The owner of the calls that name none.
const TCallOwnerPtr &ProcessCallOwner();

// How a call is run.
struct TCallRules {
  // Null: ProcessCallOwner().
  TCallOwnerPtr Owner;
  // Given up once it makes no progress for CallIdleLimit(). Before it starts,
  // its caller waits at most that long for room among its owner's calls left
  // behind.
  bool Watched = false;
  // Given up once this much time has passed (the wait for room included).
  std::optional<std::chrono::milliseconds> Deadline;
};

// How a call ended for its caller.
enum class TCallEnd {
  Returned,    // it returned; its result is the caller's
  NotStarted,  // the caller's flag was raised, or no room came in time, before it started
  Cancelled,   // given up when the caller's flag was raised
  Stalled,     // given up by the watchdog: no progress for CallIdleLimit()
  Late,        // given up at its deadline
};

// Runs call as described above.
TCallEnd RunAbandonableCall(std::function<void()> call, const TCallRules &rules);
// The same with the process's owner: false when it was abandoned (or the flag
// was raised, or the deadline passed, before it started, when it does not run
// at all).
bool RunAbandonableCall(std::function<void()> call);
// started, when given, says whether the call began at all: past the deadline
// without room among the calls left behind, it did not.
bool RunAbandonableCall(std::function<void()> call, std::chrono::milliseconds deadline,
                        bool *started = nullptr);

// Whether the calling thread handles events inside a wait of
// RunAbandonableCall: a handler that would pull down what the waiting code
// stands on (a window closed) must wait for it to return. Nested waits there
// block.
bool InAbandonableWait();

// A call with a result through run (RunAbandonableCall, or a worker's):
// empty when abandoned.
template <typename Call, typename Run>
auto RunForResult(Call call, Run run) -> std::optional<std::invoke_result_t<Call &>> {
  using TResult = std::invoke_result_t<Call &>;
  // Shared: an abandoned call still writes its result here.
  auto result = std::make_shared<std::optional<TResult>>();
  if (!run([result, call = std::move(call)]() mutable { result->emplace(call()); })) return std::nullopt;
  return std::move(*result);
}

// The same for a call with a result: empty when abandoned. started: as
// above, with a deadline.
template <typename Call>
auto RunAbandonable(Call call, std::optional<std::chrono::milliseconds> deadline = std::nullopt,
                    bool *started = nullptr) {
  return RunForResult(std::move(call), [&](std::function<void()> run) {
    return deadline ? RunAbandonableCall(std::move(run), *deadline, started)
                    : RunAbandonableCall(std::move(run));
  });
}

// The same under rules; end, when given, says how it ended.
template <typename Call>
auto RunAbandonable(Call call, const TCallRules &rules, TCallEnd *end) {
  return RunForResult(std::move(call), [&](std::function<void()> run) {
    const TCallEnd how = RunAbandonableCall(std::move(run), rules);
    if (end) *end = how;
    return how == TCallEnd::Returned;
  });
}

// A call that its starter need not wait for: it runs on a thread of its own
// under a flag of its own (raised with the starting thread's), under the
// rules given (a deadline among them is not kept). onEnd says how it ended,
// once: Returned, on the call's thread, when it returns; Stalled, on the
// watchdog's thread, when it is given up for making no progress (it may
// still run on, left behind). A task its starter gives up says nothing more.
// Thread contract: GiveUp and Flag from any thread.
class TAbandonableTask {
 public:
  // Null when it does not start: the starting thread's flag was raised, or
  // no room came among its owner's calls left behind before roomUntil.
  static std::shared_ptr<TAbandonableTask> Start(std::function<void()> call, const TCallRules &rules,
                                                 std::function<void(TCallEnd)> onEnd,
                                                 std::chrono::steady_clock::time_point roomUntil);
  ~TAbandonableTask();
  TAbandonableTask(const TAbandonableTask &) = delete;
  TAbandonableTask &operator=(const TAbandonableTask &) = delete;

  // No longer wanted: its flag is raised, and until it returns it counts
  // among its owner's calls left behind. Nothing when it has ended.
  void GiveUp();
  const TCancelFlagPtr &Flag() const;
  // Whether a thread of the call waits at this moment for work not its own
  // (TCallWaiting: a lock another decode holds). Watched calls only.
  bool Waiting() const;

  struct TState;

 private:
  explicit TAbandonableTask(std::shared_ptr<TState> state) : FState(std::move(state)) {}
  std::shared_ptr<TState> FState;
};

// A thread of its own that runs abandonable calls one after another, for a
// caller that makes many of them: each call runs where the one before ran
// (its caches, its allocator arena, its core), not on a thread made for it,
// so that what a call costs is what it does. The waits and the flag are those
// of RunAbandonableCall. A call given up keeps the thread, which ends once
// that call returns; the next call gets a new thread.
//
// Thread contract: made, used and destroyed by one thread.
class TAbandonableWorker {
 public:
  TAbandonableWorker();
  // Ends the thread (a call given up is not waited for: it has its own).
  ~TAbandonableWorker();
  TAbandonableWorker(const TAbandonableWorker &) = delete;
  TAbandonableWorker &operator=(const TAbandonableWorker &) = delete;

  // As RunAbandonableCall, on this worker's thread.
  bool RunCall(std::function<void()> call);

  // As RunAbandonable.
  template <typename Call>
  auto Run(Call call) {
    return RunForResult(std::move(call), [this](std::function<void()> c) { return RunCall(std::move(c)); });
  }

 private:
  class TThread;
  std::shared_ptr<TThread> FThread;
};

// Abandonable calls that have not returned yet, abandoned or waited for.
int AbandonableCallsRunning();

// How long the end of a program waits for the calls it gave up to stop: they
// look at their flag in every read and step, so this is ample on a loaded
// machine.
inline constexpr std::chrono::milliseconds kCallsEndBound{5000};

// For the end of a program (its windows closing): gives up every call that
// has not returned and waits until their threads have ended, or until bound
// has passed since each was first waited for at an end (a call that outlasted
// one end's wait is not waited for again); ends the watchdog. Answers how
// many calls still run, for the caller to report.
int EndAbandonableCalls(std::chrono::milliseconds bound = kCallsEndBound);

// Ends the threads of the suite that live beyond the objects that started
// them: the abandonable calls (EndAbandonableCalls, with bound), then those
// of the process's services (RunProcessThreadsEnds in ProcessThreads.h).
// Answers how many calls still run.
int EndProcessThreads(std::chrono::milliseconds bound = kCallsEndBound);

// For the end of a program's main: ends the process's threads
// (EndProcessThreads, with bound); when calls still run
// after that, says so on standard error and ends the process at once with
// status code, without the ends of its static objects and libraries, which
// those calls may still be using (standard output and error are flushed
// first). Returns when none runs.
void EndProcessIfCallsLeftBehind(int code, std::chrono::milliseconds bound = kCallsEndBound);
