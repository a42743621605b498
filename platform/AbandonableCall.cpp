#include "AbandonableCall.h"

#include <pthread.h>
#include <unistd.h>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

thread_local TCancelFlagPtr tFlag;
thread_local TAbandonWait tWait = TAbandonWait::Block;
thread_local int tHandlingEvents = 0;

std::atomic<int> GRunning{0};

using TDeadline = std::optional<std::chrono::steady_clock::time_point>;

// Calls given up that still run. Each may hold a picture's memory, so while
// kMaxLeftBehind of them run, a thread that waits blocked starts no further
// call until one of them ends or its own flag is raised.
constexpr int kMaxLeftBehind = 2;
std::mutex GLeftMutex;
std::condition_variable GLeftChanged;
int GLeftBehind = 0;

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

// What a flag's waiters and the calls they wait for do under its mutex.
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

  // A flag of its own for a call with a deadline, raised with parent.
  static TCancelFlagPtr ChildOf(const TCancelFlagPtr &parent) {
    auto child = std::make_shared<TCancelFlag>();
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

  // False when the flag was raised, or the deadline passed, first.
  static bool WaitForRoom(const TCancelFlag &flag, const TDeadline &deadline) {
    std::unique_lock room(GLeftMutex);
    const auto ready = [&] { return GLeftBehind < kMaxLeftBehind || flag.Raised(); };
    if (!deadline)
      GLeftChanged.wait(room, ready);
    else if (!GLeftChanged.wait_until(room, *deadline, ready))
      return false;
    return !flag.Raised();
  }

  // Runs the thread's part of a call (its scope, its end, its count) on a
  // thread that start provides.
  using TStart = std::function<void(std::function<void()>)>;

  static bool Run(std::function<void()> call, const TStart &start, const TDeadline &deadline,
                  bool *started = nullptr) {
    const TCancelFlagPtr flag = deadline ? ChildOf(tFlag) : tFlag;
    if (!flag) {
      call();
      return true;
    }
    const bool blocks = tWait == TAbandonWait::Block || tHandlingEvents > 0 || !QCoreApplication::instance();
    if (flag->Raised() || (blocks && !WaitForRoom(*flag, deadline))) return false;
    if (started) *started = true;
    // What the call's thread and its caller share, guarded by the flag's
    // mutex: whether the call has ended, and whether its caller gave it up.
    auto state = std::make_shared<std::pair<bool, bool>>(false, false);
    GRunning.fetch_add(1, std::memory_order_acq_rel);
    try {
      start([flag, state, call = std::move(call)]() mutable {
        {
          const TCancelScope scope(flag);
          try {
            call();
          } catch (...) {
            // The call catches what it means to; nothing may leave a thread.
          }
          call = nullptr;  // what it holds goes while it is still counted
        }
        bool givenUp;
        {
          std::lock_guard lock(flag->FMutex);
          state->first = true;
          givenUp = state->second;
          Notify(*flag);
        }
        if (givenUp) {
          {
            std::lock_guard room(GLeftMutex);
            --GLeftBehind;
          }
          GLeftChanged.notify_all();
        }
        GRunning.fetch_sub(1, std::memory_order_acq_rel);
      });
    } catch (...) {
      GRunning.fetch_sub(1, std::memory_order_acq_rel);
      throw;
    }
    bool &done = state->first;
    std::unique_lock lock(flag->FMutex);
    // Under the flag's mutex: the call has not ended, and now ends alone.
    const auto giveUp = [&] {
      state->second = true;
      std::lock_guard room(GLeftMutex);
      ++GLeftBehind;
      return false;
    };
    if (blocks) {
      const auto ended = [&] { return done || flag->Raised(); };
      if (deadline)
        flag->FChanged.wait_until(lock, *deadline, ended);
      else
        flag->FChanged.wait(lock, ended);
      if (done) return true;
      giveUp();
      lock.unlock();
      // Past the deadline: a decoder that asks stops.
      flag->Raise();
      return false;
    }
    // The thread's events are handled until the call ends or the flag is
    // raised (by a handler among them, or by another thread).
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
        QObject::connect(&timer, &QTimer::timeout, [flag] { flag->Raise(); });
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        timer.start(std::max(left, std::chrono::milliseconds(0)));
      }
      for (;;) {
        {
          std::lock_guard check(flag->FMutex);
          if (done || flag->Raised()) break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      }
    }
    lock.lock();
    --tHandlingEvents;
    flag->FWaker = previous;
    return done || giveUp();
  }
};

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

void ReportCallProgress(std::uint64_t) {}

TCallWaiting::TCallWaiting() = default;
TCallWaiting::~TCallWaiting() = default;

namespace {

// A thread made for one call, left to end alone.
void StartDetached(std::function<void()> part) {
  std::thread([part = std::move(part)] {
    pthread_setname_np(pthread_self(), "abandonable");
    part();
  }).detach();
}

}  // namespace

bool RunAbandonableCall(std::function<void()> call) {
  return TAbandonableCalls::Run(std::move(call), StartDetached, std::nullopt);
}

bool RunAbandonableCall(std::function<void()> call, std::chrono::milliseconds deadline, bool *started) {
  if (started) *started = false;
  return TAbandonableCalls::Run(std::move(call), StartDetached, std::chrono::steady_clock::now() + deadline,
                                started);
}

// The worker's thread: it runs the parts handed to it in turn until it is
// retired, and then ends once the part in hand (a call given up) returns.
class TAbandonableWorker::TThread {
 public:
  static std::shared_ptr<TThread> Start() {
    auto t = std::make_shared<TThread>();
    t->FThread = std::thread([t] { t->Loop(); });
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
  // part in hand.
  void Retire(bool wait) {
    {
      std::lock_guard lock(FMutex);
      FRetired = true;
    }
    FChanged.notify_one();
    if (wait)
      FThread.join();
    else
      FThread.detach();
  }

 private:
  void Loop() {
    pthread_setname_np(pthread_self(), "abandonable");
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
  std::thread FThread;
};

TAbandonableWorker::TAbandonableWorker() = default;

TAbandonableWorker::~TAbandonableWorker() {
  if (FThread) FThread->Retire(true);
}

bool TAbandonableWorker::RunCall(std::function<void()> call) {
  bool handed = false;
  const bool done = TAbandonableCalls::Run(
      std::move(call),
      [&](std::function<void()> part) {
        if (!FThread) FThread = TThread::Start();
        FThread->Hand(std::move(part));
        handed = true;
      },
      std::nullopt);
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

void EndProcessIfCallsLeftBehind(int code) {
  if (AbandonableCallsRunning() == 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}
