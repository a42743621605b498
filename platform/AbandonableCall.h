#pragma once
// Work that may be abandoned. Decoding one picture can take long (a huge
// progressive JPEG, a hostile file at the edge of the pixel budget), and the
// thread that asked for it must stay free to move on: to another folder, the
// next picture, the end of the program.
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
// a flag the call simply runs on the calling thread. A program ending while
// abandoned calls still run does not wait for them: see
// EndProcessIfCallsLeftBehind.
//
// Given a deadline as well, the call runs under a flag of its own, raised
// with the caller's or when the deadline passes: the caller then goes on,
// and a decoder that asks CallCancelled() stops. One that cannot be stopped
// runs on alone.
//
// Thread contract: a flag may be raised from any thread, at any time; a
// scope and the waits of RunAbandonable belong to the thread that made them.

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
  // Flags raised with this one (the flags of calls with a deadline).
  std::vector<std::weak_ptr<TCancelFlag>> FChildren;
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
void ReportCallProgress(std::uint64_t position);

// Marks the calling thread's call, while it lives, as waiting for work that
// is not its own (a lock that another decode holds, perhaps in another
// program): the watchdog on progress does not count that time against it.
class TCallWaiting {
 public:
  TCallWaiting();
  ~TCallWaiting();
  TCallWaiting(const TCallWaiting &) = delete;
  TCallWaiting &operator=(const TCallWaiting &) = delete;
};

// Runs call as described above; false when it was abandoned (or the flag was
// raised, or the deadline passed, before it started, when it does not run at
// all).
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

// For the end of a program's main: when abandoned calls still run, ends the
// process at once with status code, without the ends of its static objects
// and libraries, which those calls may still be using (standard output and
// error are flushed first). Returns when none runs.
void EndProcessIfCallsLeftBehind(int code);
