#include "AbandonableCall.h"

#include <errno.h>
#include <unistd.h>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

#include "ProcessThreads.h"

namespace {

thread_local TCancelFlagPtr tFlag;
thread_local TAbandonWait tWait = TAbandonWait::Block;
thread_local int tHandlingEvents = 0;

std::atomic<int> GRunning{0};
std::atomic<std::chrono::milliseconds::rep> GIdleLimitMs{kDefaultCallIdleLimit.count()};

using TClock = std::chrono::steady_clock;
using TDeadline = std::optional<TClock::time_point>;

// The room of every owner: while an owner's calls given up that still run
// number its limit, a thread that waits blocked starts no further call of
// that owner until one of them ends or its own flag is raised.
std::mutex GLeftMutex;
std::condition_variable GLeftChanged;

// Drops the user's input for every object of the application while it is
// installed. A request to close a window is not input here (the window
// system counts it as such, so it cannot be left to Qt's own exclusion).
class TInputDropper : public QObject {
 public:
  bool eventFilter(QObject *, QEvent *event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::NonClientAreaMouseButtonPress:
      case QEvent::NonClientAreaMouseButtonRelease:
      case QEvent::NonClientAreaMouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::ContextMenu:
      case QEvent::InputMethod:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TouchCancel:
      case QEvent::TabletPress:
      case QEvent::TabletMove:
      case QEvent::TabletRelease:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return true;
      default:
        return false;
    }
  }
};

}  // namespace

// What a watched call has told of its progress. Written by the threads under
// its flag, read by the watchdog.
struct TCallProgress {
  std::atomic<std::uint64_t> Furthest{0};
  // Counts the reports that were progress; the watchdog sees it move.
  std::atomic<std::uint64_t> Moves{0};
  // Threads of the call waiting for work not their own.
  std::atomic<int> Waiting{0};
  // The call returned or was given up: nothing more to watch.
  std::atomic<bool> Over{false};
};

// One call, between its caller, its thread and the watchdog.
struct TAbandonableTask::TState {
  TCancelFlagPtr Flag;  // the call's own, or its caller's
  TCallOwnerPtr Owner;
  std::shared_ptr<TCallProgress> Progress;  // watched calls only
  // Under Flag->FMutex:
  bool Ended = false;       // it returned
  bool LeftBehind = false;  // given up: counted among its owner's until it returns
  bool Late = false;        // its deadline passed
  TCallEnd End = TCallEnd::Returned;
  std::function<void(TCallEnd)> OnEnd;
};

using TCallState = TAbandonableTask::TState;

// What flags, owners, calls and their waiters do under the flags' mutexes.
class TAbandonableCalls {
 public:
  // Wakes every thread waiting on the flag. Under its mutex.
  static void Notify(TCancelFlag &flag) {
    flag.FChanged.notify_all();
    if (flag.FWaker) flag.FWaker->wakeUp();
  }

  static void Raise(TCancelFlag &flag) {
    std::vector<std::weak_ptr<TCancelFlag>> children;
    {
      std::lock_guard lock(flag.FMutex);
      flag.FRaised.store(true, std::memory_order_release);
      Notify(flag);
      children.swap(flag.FChildren);
    }
    // A thread that waits for room among the calls left behind sees it too.
    { std::lock_guard room(GLeftMutex); }
    GLeftChanged.notify_all();
    for (const auto &child : children)
      if (const TCancelFlagPtr raised = child.lock()) raised->Raise();
  }

  // A flag of its own for a call, raised with parent. The call's progress
  // goes to a watch of its own when it is watched, else where parent's goes.
  static TCancelFlagPtr ChildOf(const TCancelFlagPtr &parent, bool watched) {
    auto child = std::make_shared<TCancelFlag>();
    child->FProgress = watched ? std::make_shared<TCallProgress>() : parent ? parent->FProgress : nullptr;
    if (!parent) return child;
    {
      std::lock_guard lock(parent->FMutex);
      if (!parent->Raised()) {
        std::erase_if(parent->FChildren, [](const std::weak_ptr<TCancelFlag> &c) { return c.expired(); });
        parent->FChildren.push_back(child);
        return child;
      }
    }
    child->Raise();
    return child;
  }

  static TCallProgress *ProgressOf(const TCancelFlag *flag) { return flag ? flag->FProgress.get() : nullptr; }
  static std::shared_ptr<TCallProgress> SharedProgressOf(const TCancelFlag *flag) {
    return flag ? flag->FProgress : nullptr;
  }

  static int LeftBehind(const TCallOwner &owner) {
    std::lock_guard room(GLeftMutex);
    return owner.FLeftBehind;
  }

  // False when the flag was raised, or `until` passed, first.
  static bool WaitForRoom(const TCallOwner &owner, const TCancelFlag &flag, const TDeadline &until) {
    std::unique_lock room(GLeftMutex);
    const auto ready = [&] { return owner.FLeftBehind < owner.FMaxLeftBehind || flag.Raised(); };
    if (!until)
      GLeftChanged.wait(room, ready);
    else if (!GLeftChanged.wait_until(room, *until, ready))
      return false;
    return !flag.Raised();
  }

  // Gives the call up for why, unless it has returned or was given up
  // already; under its flag's mutex. Answers what the call's onEnd was
  // (null when it had none, or was not given up now); the flag is the
  // caller's to raise, outside the mutex.
  static std::function<void(TCallEnd)> GiveUpLocked(TCallState &state, TCallEnd why, bool *gaveUp = nullptr) {
    if (gaveUp) *gaveUp = false;
    if (state.Ended || state.LeftBehind) return nullptr;
    if (gaveUp) *gaveUp = true;
    state.LeftBehind = true;
    state.End = why;
    if (state.Progress) state.Progress->Over.store(true, std::memory_order_release);
    {
      std::lock_guard room(GLeftMutex);
      ++state.Owner->FLeftBehind;
    }
    return std::exchange(state.OnEnd, nullptr);
  }

  static std::function<void(TCallEnd)> GiveUp(TCallState &state, TCallEnd why) {
    std::function<void(TCallEnd)> onEnd;
    bool gaveUp;
    {
      std::lock_guard lock(state.Flag->FMutex);
      onEnd = GiveUpLocked(state, why, &gaveUp);
    }
    if (gaveUp) state.Flag->Raise();
    return onEnd;
  }

  // The end of the call's thread part: tells the caller (or onEnd) and frees
  // the room of a call left behind.
  static void Ended(const std::shared_ptr<TCallState> &state) {
    std::function<void(TCallEnd)> onEnd;
    bool leftBehind;
    {
      std::lock_guard lock(state->Flag->FMutex);
      state->Ended = true;
      leftBehind = state->LeftBehind;
      onEnd = std::exchange(state->OnEnd, nullptr);
      Notify(*state->Flag);
    }
    if (state->Progress) state->Progress->Over.store(true, std::memory_order_release);
    if (onEnd) onEnd(TCallEnd::Returned);
    onEnd = nullptr;
    if (leftBehind) {
      {
        std::lock_guard room(GLeftMutex);
        --state->Owner->FLeftBehind;
      }
      GLeftChanged.notify_all();
    }
  }

  // Runs the thread's part of a call (its scope, its end, its count) on a
  // thread that start provides.
  using TStart = std::function<void(std::function<void()>)>;

  // Starts call under flag; null when it does not start (the flag raised, or
  // no room before roomUntil when waitForRoom).
  static std::shared_ptr<TCallState> Start(std::function<void()> call, const TCancelFlagPtr &flag,
                                           const TCallRules &rules, const TStart &start, bool waitForRoom,
                                           const TDeadline &roomUntil, std::function<void(TCallEnd)> onEnd);

  static TCallEnd Run(std::function<void()> call, const TCallRules &rules, const TStart &start);

  // The call has returned (or did not start): it no longer counts.
  static void Forget(const TCallState &state);
  // Gives up every call that has not returned.
  static void GiveUpAll();
};

namespace {

// The threads that calls run on. Each is kept joinable until it has ended:
// a later start joins those that have, and the end of the program waits for
// the others (EndAbandonableCalls), so that no thread of a call outlives
// main. A worker's thread (TAbandonableWorker) is waited for there only once
// it is retired with a call given up; idle, it is its worker's to end.
class TCallThreads {
 public:
  using TKey = std::uint64_t;

  // Starts part on a thread of its own, named for what it runs.
  TKey Start(std::function<void()> part, bool waitedAtEnd) {
    std::vector<std::thread> ended;
    TKey key;
    {
      std::lock_guard lock(FMutex);
      TakeEnded(ended);
      key = ++FLastKey;
      FThreads[key].WaitedAtEnd = waitedAtEnd;
    }
    Join(ended);
    try {
      std::thread thread([this, key, part = std::move(part)]() mutable {
        NameThisThread("abandonable");
        part();
        part = nullptr;  // what it holds goes before the thread counts as ended
        {
          std::lock_guard lock(FMutex);
          FThreads[key].Ended = true;
        }
        FChanged.notify_all();
      });
      std::lock_guard lock(FMutex);
      FThreads[key].Thread = std::move(thread);
    } catch (...) {
      std::lock_guard lock(FMutex);
      FThreads.erase(key);
      throw;
    }
    return key;
  }

  // From now on the end of the program waits for it.
  void WaitAtEnd(TKey key) {
    std::lock_guard lock(FMutex);
    if (const auto found = FThreads.find(key); found != FThreads.end()) found->second.WaitedAtEnd = true;
  }

  // Waits until the thread has ended, and joins it.
  void Join(TKey key) {
    std::thread thread;
    {
      std::unique_lock lock(FMutex);
      const auto found = FThreads.find(key);
      if (found == FThreads.end()) return;
      FChanged.wait(lock, [&] { return found->second.Ended && found->second.Thread.joinable(); });
      thread = std::move(found->second.Thread);
      FThreads.erase(found);
    }
    thread.join();
  }

  // Waits until every thread waited for at the end has ended, joining them,
  // or until bound has passed since each was first waited for so: a thread
  // that outlasted one end's wait is not waited for again. Answers how many
  // still run.
  int JoinAll(std::chrono::milliseconds bound) {
    std::vector<std::thread> ended;
    int left = 0;
    {
      std::unique_lock lock(FMutex);
      TClock::time_point until = TClock::now();
      const TClock::time_point newUntil = until + bound;
      for (auto &[key, entry] : FThreads) {
        if (!entry.WaitedAtEnd || entry.Ended) continue;
        if (!entry.EndBy) entry.EndBy = newUntil;
        until = std::max(until, *entry.EndBy);
      }
      const auto running = [&] {
        return std::count_if(FThreads.begin(), FThreads.end(),
                             [](const auto &e) { return e.second.WaitedAtEnd && !e.second.Ended; });
      };
      FChanged.wait_until(lock, until, [&] { return running() == 0; });
      left = int(running());
      TakeEnded(ended);
    }
    Join(ended);
    return left;
  }

 private:
  struct TEntry {
    std::thread Thread;
    bool WaitedAtEnd = true;
    bool Ended = false;
    std::optional<TClock::time_point> EndBy;
  };

  // Under FMutex.
  void TakeEnded(std::vector<std::thread> &ended) {
    for (auto e = FThreads.begin(); e != FThreads.end();) {
      if (!e->second.Ended || !e->second.Thread.joinable()) {
        ++e;
        continue;
      }
      ended.push_back(std::move(e->second.Thread));
      e = FThreads.erase(e);
    }
  }

  // They have ended or end at once: their part has returned.
  static void Join(std::vector<std::thread> &ended) {
    for (std::thread &thread : ended) thread.join();
  }

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::map<TKey, TEntry> FThreads;
  TKey FLastKey = 0;
};

// Made once and never destroyed: a thread may still run while the statics go.
TCallThreads &CallThreads() {
  static TCallThreads *const threads = new TCallThreads;
  return *threads;
}

// The calls that have not returned, to be told to stop at the end.
std::mutex GRunningMutex;
std::map<const TCallState *, std::weak_ptr<TCallState>> &RunningCalls() {
  static auto *const running = new std::map<const TCallState *, std::weak_ptr<TCallState>>;
  return *running;
}

// Gives up watched calls that make no progress. One thread for the process,
// started with the first watched call and ended with the others at the end
// of the program (EndAbandonableCalls); a later watched call starts it again.
class TWatchdog {
 public:
  void Watch(const std::shared_ptr<TCallState> &state) {
    {
      std::lock_guard lock(FMutex);
      FEntries.push_back(TEntry{state, state->Progress, state->Progress->Moves.load(), TClock::now()});
      if (!FThread.joinable()) {
        FStop = false;
        FThread = std::thread([this] { Loop(); });
      }
    }
    FChanged.notify_one();
  }

  // Its thread ends; the calls it watched are watched no more.
  void Stop() {
    std::thread thread;
    {
      std::lock_guard lock(FMutex);
      FStop = true;
      FEntries.clear();
      thread = std::move(FThread);
    }
    FChanged.notify_one();
    if (thread.joinable()) thread.join();
  }

 private:
  struct TEntry {
    std::weak_ptr<TCallState> State;
    std::shared_ptr<TCallProgress> Progress;
    std::uint64_t Moves;
    TClock::time_point Since;  // of its last progress
  };

  void Loop() {
    NameThisThread("call watchdog");
    const TProcessThreadMark mark;
    std::unique_lock lock(FMutex);
    for (;;) {
      FChanged.wait(lock, [&] { return !FEntries.empty() || FStop; });
      if (FStop) return;
      const std::chrono::milliseconds idle = CallIdleLimit();
      // A call is given up between idle and an eighth more after its last
      // progress.
      const auto tick = std::clamp(idle / 8, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
      if (FChanged.wait_for(lock, tick, [&] { return FStop; })) return;
      const auto now = TClock::now();
      std::vector<std::shared_ptr<TCallState>> stalled;
      std::erase_if(FEntries, [&](TEntry &e) {
        if (e.Progress->Over.load(std::memory_order_acquire)) return true;
        const std::uint64_t moves = e.Progress->Moves.load(std::memory_order_relaxed);
        if (moves != e.Moves || e.Progress->Waiting.load(std::memory_order_relaxed) > 0) {
          e.Moves = moves;
          e.Since = now;
          return false;
        }
        if (now - e.Since < idle) return false;
        if (std::shared_ptr<TCallState> state = e.State.lock()) stalled.push_back(std::move(state));
        return true;
      });
      if (stalled.empty()) continue;
      lock.unlock();
      for (const auto &state : stalled)
        if (const auto onEnd = TAbandonableCalls::GiveUp(*state, TCallEnd::Stalled)) onEnd(TCallEnd::Stalled);
      stalled.clear();
      lock.lock();
    }
  }

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TEntry> FEntries;
  bool FStop = false;
  std::thread FThread;
};

TWatchdog &Watchdog() {
  static TWatchdog *const watchdog = new TWatchdog;
  return *watchdog;
}

}  // namespace

void TAbandonableCalls::Forget(const TCallState &state) {
  {
    std::lock_guard running(GRunningMutex);
    RunningCalls().erase(&state);
  }
  GRunning.fetch_sub(1, std::memory_order_acq_rel);
}

void TAbandonableCalls::GiveUpAll() {
  std::vector<std::shared_ptr<TCallState>> calls;
  {
    std::lock_guard running(GRunningMutex);
    for (const auto &[key, call] : RunningCalls())
      if (std::shared_ptr<TCallState> state = call.lock()) calls.push_back(std::move(state));
  }
  // What a call given up here would have been told goes nowhere: its
  // starter is ending.
  for (const auto &state : calls) GiveUp(*state, TCallEnd::Cancelled);
}

std::shared_ptr<TCallState> TAbandonableCalls::Start(std::function<void()> call, const TCancelFlagPtr &flag,
                                                     const TCallRules &rules, const TStart &start,
                                                     bool waitForRoom, const TDeadline &roomUntil,
                                                     std::function<void(TCallEnd)> onEnd) {
  const TCallOwnerPtr &owner = rules.Owner ? rules.Owner : ProcessCallOwner();
  if (flag->Raised() || (waitForRoom && !WaitForRoom(*owner, *flag, roomUntil))) return nullptr;
  auto state = std::make_shared<TCallState>();
  state->Flag = flag;
  state->Owner = owner;
  if (rules.Watched) state->Progress = flag->FProgress;
  state->OnEnd = std::move(onEnd);
  GRunning.fetch_add(1, std::memory_order_acq_rel);
  {
    std::lock_guard running(GRunningMutex);
    RunningCalls().emplace(state.get(), state);
  }
  try {
    start([state, call = std::move(call)]() mutable {
      {
        const TCancelScope scope(state->Flag);
        try {
          call();
        } catch (...) {
          // The call catches what it means to; nothing may leave a thread.
        }
        call = nullptr;  // what it holds goes while it is still counted
      }
      Ended(state);
      Forget(*state);
    });
  } catch (...) {
    Forget(*state);
    throw;
  }
  if (state->Progress) Watchdog().Watch(state);
  return state;
}

TCallEnd TAbandonableCalls::Run(std::function<void()> call, const TCallRules &rules, const TStart &start) {
  const TCancelFlagPtr parent = tFlag;
  const bool own = rules.Watched || rules.Deadline;
  if (!parent && !own) {
    call();
    return TCallEnd::Returned;
  }
  const auto now = TClock::now();
  const TDeadline deadline = rules.Deadline ? TDeadline(now + *rules.Deadline) : std::nullopt;
  TDeadline roomUntil = deadline;
  if (rules.Watched)
    roomUntil = std::min(roomUntil.value_or(TClock::time_point::max()), now + CallIdleLimit());
  const TCancelFlagPtr flag = own ? ChildOf(parent, rules.Watched) : parent;
  const bool blocks = tWait == TAbandonWait::Block || tHandlingEvents > 0 || !QCoreApplication::instance();
  const std::shared_ptr<TCallState> state = Start(std::move(call), flag, rules, start, blocks, roomUntil, {});
  if (!state) return TCallEnd::NotStarted;
  // A watched call that waits for one of its own: the time is not its own.
  std::optional<TCallWaiting> waiting;
  if (rules.Watched && ProgressOf(parent.get())) waiting.emplace();
  // Under the flag's mutex: why the call, not returned, is given up now.
  const auto end = [&](std::unique_lock<std::mutex> &lock) {
    if (state->LeftBehind) return state->End;
    if (state->Ended) return TCallEnd::Returned;
    const TCallEnd why = state->Late || !flag->Raised() ? TCallEnd::Late : TCallEnd::Cancelled;
    GiveUpLocked(*state, why);
    lock.unlock();
    flag->Raise();
    return why;
  };
  std::unique_lock lock(flag->FMutex);
  if (blocks) {
    const auto over = [&] { return state->Ended || flag->Raised(); };
    if (deadline)
      flag->FChanged.wait_until(lock, *deadline, over);
    else
      flag->FChanged.wait(lock, over);
    return end(lock);
  }
  // The thread's events are handled until the call ends or the flag is
  // raised (by a handler among them, by the watchdog, or by another thread).
  QAbstractEventDispatcher *const previous = flag->FWaker;
  flag->FWaker = QAbstractEventDispatcher::instance();
  ++tHandlingEvents;
  lock.unlock();
  {
    TInputDropper dropper;
    if (tWait == TAbandonWait::HandleEventsButInput)
      QCoreApplication::instance()->installEventFilter(&dropper);
    QTimer timer;
    if (deadline) {
      timer.setSingleShot(true);
      timer.setTimerType(Qt::PreciseTimer);
      QObject::connect(&timer, &QTimer::timeout, [state, flag] {
        {
          std::lock_guard late(flag->FMutex);
          state->Late = true;
        }
        flag->Raise();
      });
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - TClock::now());
      timer.start(std::max(left, std::chrono::milliseconds(0)));
    }
    for (;;) {
      {
        std::lock_guard check(flag->FMutex);
        if (state->Ended || flag->Raised()) break;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
  }
  lock.lock();
  --tHandlingEvents;
  flag->FWaker = previous;
  return end(lock);
}

void TCancelFlag::Raise() {
  TAbandonableCalls::Raise(*this);
}

TCancelScope::TCancelScope(TCancelFlagPtr flag, TAbandonWait wait)
    : FPrevious(std::move(tFlag)), FPreviousWait(tWait) {
  tFlag = std::move(flag);
  tWait = wait;
}

TCancelScope::~TCancelScope() {
  tFlag = std::move(FPrevious);
  tWait = FPreviousWait;
}

TCancelFlagPtr CurrentCancelFlag() {
  return tFlag;
}

bool CallCancelled() {
  const TCancelFlag *flag = tFlag.get();
  return flag && flag->Raised();
}

void ReportCallProgress(std::uint64_t position) {
  TCallProgress *const progress = TAbandonableCalls::ProgressOf(tFlag.get());
  if (!progress) return;
  std::uint64_t furthest = progress->Furthest.load(std::memory_order_relaxed);
  while (position > furthest)
    if (progress->Furthest.compare_exchange_weak(furthest, position, std::memory_order_relaxed)) {
      progress->Moves.fetch_add(1, std::memory_order_relaxed);
      return;
    }
}

std::uint64_t CallProgressMoves() {
  const TCallProgress *const progress = TAbandonableCalls::ProgressOf(tFlag.get());
  return progress ? progress->Moves.load(std::memory_order_relaxed) : 0;
}

void RestartCallProgress() {
  TCallProgress *const progress = TAbandonableCalls::ProgressOf(tFlag.get());
  if (!progress) return;
  progress->Furthest.store(0, std::memory_order_relaxed);
  progress->Moves.fetch_add(1, std::memory_order_relaxed);
}

void NoteCallProgress() {
  if (TCallProgress *const progress = TAbandonableCalls::ProgressOf(tFlag.get()))
    progress->Moves.fetch_add(1, std::memory_order_relaxed);
}

TCallWaiting::TCallWaiting() : FProgress(TAbandonableCalls::SharedProgressOf(tFlag.get())) {
  if (FProgress) FProgress->Waiting.fetch_add(1, std::memory_order_relaxed);
}

TCallWaiting::~TCallWaiting() {
  if (!FProgress) return;
  // The time after the wait counts from its end.
  FProgress->Moves.fetch_add(1, std::memory_order_relaxed);
  FProgress->Waiting.fetch_sub(1, std::memory_order_relaxed);
}

std::chrono::milliseconds CallIdleLimit() {
  return std::chrono::milliseconds(GIdleLimitMs.load(std::memory_order_relaxed));
}

void SetCallIdleLimit(std::chrono::milliseconds limit) {
  GIdleLimitMs.store(std::max<std::chrono::milliseconds::rep>(limit.count(), 1), std::memory_order_relaxed);
}

int TCallOwner::LeftBehind() const {
  return TAbandonableCalls::LeftBehind(*this);
}

const TCallOwnerPtr &ProcessCallOwner() {
  static const TCallOwnerPtr owner = std::make_shared<TCallOwner>();
  return owner;
}

namespace {

// A thread made for one call, which may be left to end alone.
void StartCallThread(std::function<void()> part) {
  CallThreads().Start(std::move(part), true);
}

}  // namespace

TCallEnd RunAbandonableCall(std::function<void()> call, const TCallRules &rules) {
  return TAbandonableCalls::Run(std::move(call), rules, StartCallThread);
}

bool RunAbandonableCall(std::function<void()> call) {
  return RunAbandonableCall(std::move(call), TCallRules{}) == TCallEnd::Returned;
}

bool RunAbandonableCall(std::function<void()> call, std::chrono::milliseconds deadline, bool *started) {
  TCallRules rules;
  rules.Deadline = deadline;
  const TCallEnd end = RunAbandonableCall(std::move(call), rules);
  if (started) *started = end != TCallEnd::NotStarted;
  return end == TCallEnd::Returned;
}

std::shared_ptr<TAbandonableTask> TAbandonableTask::Start(std::function<void()> call, const TCallRules &rules,
                                                          std::function<void(TCallEnd)> onEnd,
                                                          std::chrono::steady_clock::time_point roomUntil) {
  const TCancelFlagPtr flag = TAbandonableCalls::ChildOf(tFlag, rules.Watched);
  std::shared_ptr<TState> state = TAbandonableCalls::Start(std::move(call), flag, rules, StartCallThread,
                                                           true, roomUntil, std::move(onEnd));
  if (!state) return nullptr;
  return std::shared_ptr<TAbandonableTask>(new TAbandonableTask(std::move(state)));
}

TAbandonableTask::~TAbandonableTask() = default;

void TAbandonableTask::GiveUp() {
  TAbandonableCalls::GiveUp(*FState, TCallEnd::Cancelled);
}

const TCancelFlagPtr &TAbandonableTask::Flag() const {
  return FState->Flag;
}

bool TAbandonableTask::Waiting() const {
  return FState->Progress && FState->Progress->Waiting.load(std::memory_order_relaxed) > 0;
}

// The worker's thread: it runs the parts handed to it in turn until it is
// retired, and then ends once the part in hand (a call given up) returns.
class TAbandonableWorker::TThread {
 public:
  static std::shared_ptr<TThread> Start() {
    auto t = std::make_shared<TThread>();
    t->FKey = CallThreads().Start([t] { t->Loop(); }, false);
    return t;
  }

  void Hand(std::function<void()> part) {
    {
      std::lock_guard lock(FMutex);
      FPart = std::move(part);
    }
    FChanged.notify_one();
  }

  // wait: the thread is idle and ends now; else it ends alone, after its
  // part in hand, and the end of the program waits for it.
  void Retire(bool wait) {
    {
      std::lock_guard lock(FMutex);
      FRetired = true;
    }
    FChanged.notify_one();
    if (wait)
      CallThreads().Join(FKey);
    else
      CallThreads().WaitAtEnd(FKey);
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> part;
      {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [&] { return FPart || FRetired; });
        if (!FPart) return;
        part = std::move(FPart);
        FPart = nullptr;
      }
      part();
    }
  }

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::function<void()> FPart;
  bool FRetired = false;
  TCallThreads::TKey FKey = 0;
};

TAbandonableWorker::TAbandonableWorker() = default;

TAbandonableWorker::~TAbandonableWorker() {
  if (FThread) FThread->Retire(true);
}

bool TAbandonableWorker::RunCall(std::function<void()> call) {
  bool handed = false;
  const bool done = TAbandonableCalls::Run(std::move(call), TCallRules{}, [&](std::function<void()> part) {
                      if (!FThread) FThread = TThread::Start();
                      FThread->Hand(std::move(part));
                      handed = true;
                    }) == TCallEnd::Returned;
  // The thread stays with the call given up; the next call gets another.
  if (handed && !done) {
    FThread->Retire(false);
    FThread.reset();
  }
  return done;
}

bool InAbandonableWait() {
  return tHandlingEvents > 0;
}

int AbandonableCallsRunning() {
  return GRunning.load(std::memory_order_acquire);
}

int EndAbandonableCalls(std::chrono::milliseconds bound) {
  TAbandonableCalls::GiveUpAll();
  const int left = CallThreads().JoinAll(bound);
  Watchdog().Stop();
  return left;
}

int EndProcessThreads(std::chrono::milliseconds bound) {
  const int left = EndAbandonableCalls(bound);
  RunProcessThreadsEnds();
  return left;
}

void EndProcessIfCallsLeftBehind(int code, std::chrono::milliseconds bound) {
  const int left = EndProcessThreads(bound);
  if (left == 0) return;
  std::fprintf(stderr,
               "%s: %d decode%s given up did not stop in time; the program ends without waiting for %s\n",
               program_invocation_short_name, left, left == 1 ? "" : "s", left == 1 ? "it" : "them");
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}
