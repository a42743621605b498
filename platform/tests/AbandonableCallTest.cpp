// Abandonable calls: run where they are asked without a cancel flag, on a
// thread of their own with one; given up at once when the flag is raised,
// the call ending alone afterwards; the waits that handle the thread's events
// (all of them, or all but the user's input); the watchdog on progress; the
// owners whose calls left behind hold back only their own; tasks that run
// on without their starter; the end of a program, which stops the calls and
// waits for them within a bound; and a process that ends without waiting
// longer for a call left behind.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "AbandonableCall.h"
#include "ProcessProbes.h"
#include "ProcessThreads.h"
#include "ScopedIdleLimit.h"

namespace {

using namespace std::chrono_literals;

// A gate a call waits at until the test opens it (or a minute passes, so a
// failed test still ends), telling when the call has reached it and left.
struct TGate {
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Reached = false, Open = false, Left = false, SawCancel = false;

  // In the call.
  int Pass() {
    std::unique_lock lock(Mutex);
    Reached = true;
    Changed.notify_all();
    Changed.wait_for(lock, 60s, [&] { return Open; });
    SawCancel = CallCancelled();
    Left = true;
    Changed.notify_all();
    return 42;
  }
  void Release() {
    std::lock_guard lock(Mutex);
    Open = true;
    Changed.notify_all();
  }
  bool WaitFor(bool TGate::*what) {
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, 30s, [&] { return this->*what; });
  }
};

TEST(AbandonableCall, WithoutAFlagTheCallRunsWhereItIsAsked) {
  const std::thread::id here = std::this_thread::get_id();
  const std::optional<std::thread::id> ran = RunAbandonable([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, here);
  EXPECT_FALSE(CallCancelled());
}

TEST(AbandonableCall, WithAFlagItRunsOnAThreadOfItsOwnUnderTheSameFlag) {
  const auto flag = std::make_shared<TCancelFlag>();
  const TCancelScope scope(flag);
  const auto ran =
      RunAbandonable([] { return std::make_pair(std::this_thread::get_id(), CurrentCancelFlag()); });
  ASSERT_TRUE(ran);
  EXPECT_NE(ran->first, std::this_thread::get_id());
  EXPECT_EQ(ran->second, flag);
  EXPECT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; }));
}

// Raised from another thread while the call is held: the caller is free at
// once, the call goes on alone, sees the flag raised, and ends.
TEST(AbandonableCall, ARaisedFlagFreesTheCallerAndTheCallEndsAlone) {
  const auto gate = std::make_shared<TGate>();
  const auto flag = std::make_shared<TCancelFlag>();
  std::thread raiser([&] {
    gate->WaitFor(&TGate::Reached);
    flag->Raise();
  });
  std::optional<int> result;
  {
    const TCancelScope scope(flag);
    result = RunAbandonable([gate] { return gate->Pass(); });
  }
  raiser.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(gate->Left) << "the caller waited for the call";
  EXPECT_EQ(AbandonableCallsRunning(), 1);
  gate->Release();
  ASSERT_TRUE(gate->WaitFor(&TGate::Left));
  EXPECT_TRUE(gate->SawCancel);
  EXPECT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; }));

  // Raised before: nothing runs at all.
  bool ran = false;
  const TCancelScope scope(flag);
  EXPECT_FALSE(RunAbandonableCall([&ran] { ran = true; }));
  EXPECT_FALSE(ran);
}

// An object that counts the events it is given.
class TCounter : public QObject {
 public:
  int Keys = 0, Posted = 0;
  bool event(QEvent *e) override {
    if (e->type() == QEvent::KeyPress) ++Keys;
    if (e->type() == QEvent::User) ++Posted;
    return QObject::event(e);
  }
};

// Waiting handling events, the thread's events are handled: a handler among
// them may give the call up. Where the user's input is left out, a key sent
// meanwhile is dropped, the other events are not.
TEST(AbandonableCall, WaitsThatHandleTheThreadsEvents) {
  for (const TAbandonWait wait : {TAbandonWait::HandleEvents, TAbandonWait::HandleEventsButInput}) {
    SCOPED_TRACE(int(wait));
    const auto gate = std::make_shared<TGate>();
    const auto flag = std::make_shared<TCancelFlag>();
    TCounter counter;
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&counter, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));
    // Posted after them: by then the others were handled.
    QTimer::singleShot(0, [&] {
      EXPECT_TRUE(InAbandonableWait());
      flag->Raise();
    });
    std::optional<int> result;
    {
      const TCancelScope scope(flag, wait);
      result = RunAbandonable([gate] { return gate->Pass(); });
    }
    EXPECT_FALSE(result);
    EXPECT_FALSE(InAbandonableWait());
    EXPECT_EQ(counter.Posted, 1);
    EXPECT_EQ(counter.Keys, wait == TAbandonWait::HandleEvents ? 1 : 0);
    gate->Release();
    EXPECT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; }));
  }
  // A call that ends wakes the waiting thread by itself.
  const auto flag = std::make_shared<TCancelFlag>();
  const TCancelScope scope(flag, TAbandonWait::HandleEventsButInput);
  const std::optional<int> result = RunAbandonable([] {
    std::this_thread::sleep_for(20ms);
    return 7;
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 7);
}

// A call given a deadline is given up when it passes, as when its caller's
// flag is raised: the caller goes on, and the call, under a flag of its own,
// is told to stop; the caller's own flag stays as it was. A call that ends
// in time gives its result.
TEST(AbandonableCall, PastItsDeadlineACallIsGivenUpAndToldToStop) {
  // Runs until it is told to stop (or a minute passes, so a failed test
  // still ends).
  const auto stoppable = [] { return WaitUntil([] { return CallCancelled(); }, 60000); };
  const struct {
    const char *Label;
    bool Flag;
    TAbandonWait Wait;
  } cases[] = {{"no flag", false, TAbandonWait::Block},
               {"a flag, blocking", true, TAbandonWait::Block},
               {"a flag, handling events", true, TAbandonWait::HandleEvents}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Label);
    const auto flag = c.Flag ? std::make_shared<TCancelFlag>() : nullptr;
    const TCancelScope scope(flag, c.Wait);
    const auto start = std::chrono::steady_clock::now();
    // Told to stop, the call may end before its caller looks.
    const std::optional<bool> result = RunAbandonable(stoppable, 100ms);
    EXPECT_TRUE(!result || *result);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 30s);
    EXPECT_FALSE(CallCancelled());
    EXPECT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; })) << "the call was not told to stop";
    const std::optional<int> quick = RunAbandonable([] { return 5; }, 60s);
    ASSERT_TRUE(quick);
    EXPECT_EQ(*quick, 5);
  }
  // The caller's flag raised before the deadline stops the call too.
  const auto flag = std::make_shared<TCancelFlag>();
  const TCancelScope scope(flag);
  // Raised once the call runs.
  std::thread raiser([flag] {
    WaitUntil([] { return AbandonableCallsRunning() > 0; });
    flag->Raise();
  });
  const auto start = std::chrono::steady_clock::now();
  const std::optional<bool> result = RunAbandonable(stoppable, 60s);
  EXPECT_TRUE(!result || *result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  raiser.join();
  EXPECT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; }));
  // Raised already: nothing runs.
  bool ran = false;
  EXPECT_FALSE(RunAbandonable([&ran] { return ran = true; }, 60s));
  EXPECT_FALSE(ran);
}

// A watched call runs as long as it progresses, however long that is; one
// that makes no progress (nothing reported, or the same rows again) is given
// up once the idle limit passes, and told to stop. A chain's next loader
// counts its rows from the start again; time spent waiting for work not its
// own does not count.
TEST(AbandonableCall, AWatchedCallRunsWhileItProgressesAndIsGivenUpWhenItStalls) {
  const TScopedIdleLimit idle(400ms);
  const auto busy = [](std::chrono::milliseconds length, const std::function<void(std::uint64_t)> &step) {
    const auto until = std::chrono::steady_clock::now() + length;
    for (std::uint64_t row = 1; std::chrono::steady_clock::now() < until; ++row) {
      if (CallCancelled()) return false;
      step(row);
      std::this_thread::sleep_for(5ms);
    }
    return true;
  };
  // Runs until told to stop (or a minute passes, so a failed test still ends).
  const auto untilStopped = [busy](const std::function<void(std::uint64_t)> &step) {
    return busy(60s, step);
  };
  const struct {
    const char *Label;
    std::function<bool()> Call;
    TCallEnd End;
  } cases[] = {
      {"rows reported for three idle limits", [busy] { return busy(1200ms, ReportCallProgress); },
       TCallEnd::Returned},
      {"the next loader counts from the start",
       [busy] {
         for (std::uint64_t row = 1; row <= 1000; ++row) ReportCallProgress(row);
         RestartCallProgress();
         return busy(1200ms, ReportCallProgress);
       },
       TCallEnd::Returned},
      {"waiting for another decode's lock",
       [] {
         const TCallWaiting waiting;
         std::this_thread::sleep_for(1200ms);
         return true;
       },
       TCallEnd::Returned},
      {"nothing reported", [untilStopped] { return untilStopped([](std::uint64_t) {}); }, TCallEnd::Stalled},
      {"the same rows again and again",
       [untilStopped] { return untilStopped([](std::uint64_t row) { ReportCallProgress(row % 16); }); },
       TCallEnd::Stalled},
  };
  TCallRules rules;
  rules.Watched = true;
  for (const auto &c : cases) {
    for (const bool withFlag : {false, true}) {
      SCOPED_TRACE(std::string(c.Label) + (withFlag ? ", under a flag" : ", without a flag"));
      const TCancelScope scope(withFlag ? std::make_shared<TCancelFlag>() : nullptr);
      TCallEnd end = TCallEnd::NotStarted;
      const std::optional<bool> result = RunAbandonable(c.Call, rules, &end);
      EXPECT_EQ(int(end), int(c.End));
      EXPECT_EQ(result.has_value(), c.End == TCallEnd::Returned);
      EXPECT_TRUE(result.value_or(true));
      EXPECT_FALSE(CallCancelled());
      EXPECT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; }))
          << "the call was not told to stop";
    }
  }
}

// The calls an owner gave up that still run hold back that owner's next
// call (it does not start before the idle limit passes), never another
// owner's; once they end, its calls start again.
TEST(AbandonableCall, AnOwnersCallsLeftBehindHoldBackOnlyItsOwn) {
  const TScopedIdleLimit idle(300ms);
  const auto slideshow = std::make_shared<TCallOwner>(), viewer = std::make_shared<TCallOwner>();
  std::vector<std::shared_ptr<TGate>> gates;
  for (int i = 0; i < TCallOwner::kDefaultMaxLeftBehind; ++i) {
    gates.push_back(std::make_shared<TGate>());
    TCallRules late;
    late.Owner = slideshow;
    late.Deadline = 20ms;
    TCallEnd end = TCallEnd::Returned;
    EXPECT_FALSE(RunAbandonable([gate = gates.back()] { return gate->Pass(); }, late, &end));
    EXPECT_EQ(int(end), int(TCallEnd::Late));
  }
  const auto release = [&] {
    for (const auto &gate : gates) gate->Release();
  };
  EXPECT_EQ(slideshow->LeftBehind(), TCallOwner::kDefaultMaxLeftBehind);
  EXPECT_EQ(viewer->LeftBehind(), 0);
  EXPECT_EQ(ProcessCallOwner()->LeftBehind(), 0);
  TCallRules rules;
  rules.Watched = true;
  for (const TCallOwnerPtr &owner : {viewer, TCallOwnerPtr()}) {
    rules.Owner = owner;
    TCallEnd end = TCallEnd::NotStarted;
    const std::optional<int> other = RunAbandonable([] { return 5; }, rules, &end);
    EXPECT_EQ(int(end), int(TCallEnd::Returned)) << "another owner's call waited for the room of the first";
    EXPECT_EQ(other.value_or(0), 5);
  }
  rules.Owner = slideshow;
  bool ran = false;
  TCallEnd end = TCallEnd::Returned;
  EXPECT_FALSE(RunAbandonable([&ran] { return ran = true; }, rules, &end));
  EXPECT_EQ(int(end), int(TCallEnd::NotStarted));
  EXPECT_FALSE(ran);
  release();
  ASSERT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; }));
  EXPECT_EQ(slideshow->LeftBehind(), 0);
  EXPECT_EQ(RunAbandonable([] { return 6; }, rules, &end).value_or(0), 6);
}

// A task runs on without its starter: it tells its end once, returned on its
// own thread or stalled by the watchdog; one given up tells nothing, counts
// among its owner's calls left behind until it returns, and is told to stop.
TEST(AbandonableCall, ATaskTellsHowItEndedUnlessItsStarterGaveItUp) {
  const TScopedIdleLimit idle(300ms);
  struct TEnds {
    std::mutex Mutex;
    std::vector<TCallEnd> Ends;
    std::vector<std::thread::id> Threads;
    std::size_t Count() {
      std::lock_guard lock(Mutex);
      return Ends.size();
    }
  };
  const auto owner = std::make_shared<TCallOwner>();
  TCallRules rules;
  rules.Owner = owner;
  rules.Watched = true;
  const auto start = [&](std::function<void()> call, const std::shared_ptr<TEnds> &ends) {
    return TAbandonableTask::Start(
        std::move(call), rules,
        [ends](TCallEnd end) {
          std::lock_guard lock(ends->Mutex);
          ends->Ends.push_back(end);
          ends->Threads.push_back(std::this_thread::get_id());
        },
        std::chrono::steady_clock::now() + 10s);
  };
  // Returns after a while: told on its own thread.
  {
    const auto ends = std::make_shared<TEnds>();
    std::thread::id ranOn;
    const auto gate = std::make_shared<TGate>();
    const auto task = start(
        [gate, &ranOn] {
          ranOn = std::this_thread::get_id();
          gate->Pass();
          ReportCallProgress(1);
        },
        ends);
    ASSERT_TRUE(task);
    ASSERT_TRUE(gate->WaitFor(&TGate::Reached));
    gate->Release();
    ASSERT_TRUE(WaitUntil([&] { return ends->Count() == 1; }));
    EXPECT_EQ(int(ends->Ends[0]), int(TCallEnd::Returned));
    EXPECT_EQ(ends->Threads[0], ranOn);
    EXPECT_NE(ranOn, std::this_thread::get_id());
  }
  // Makes no progress: given up by the watchdog, told once, and stopped.
  {
    const auto ends = std::make_shared<TEnds>();
    ASSERT_TRUE(start([] { WaitUntil([] { return CallCancelled(); }, 60000); }, ends));
    ASSERT_TRUE(WaitUntil([&] { return ends->Count() == 1; }));
    EXPECT_EQ(int(ends->Ends[0]), int(TCallEnd::Stalled));
    ASSERT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; }));
    EXPECT_EQ(ends->Count(), 1u);
  }
  // Given up by its starter: nothing told, left behind until it returns.
  {
    const auto ends = std::make_shared<TEnds>();
    const auto gate = std::make_shared<TGate>();
    const auto task = start([gate] { gate->Pass(); }, ends);
    ASSERT_TRUE(task);
    ASSERT_TRUE(gate->WaitFor(&TGate::Reached));
    task->GiveUp();
    EXPECT_TRUE(task->Flag()->Raised());
    EXPECT_EQ(owner->LeftBehind(), 1);
    gate->Release();
    ASSERT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; }));
    EXPECT_TRUE(gate->SawCancel);
    EXPECT_EQ(owner->LeftBehind(), 0);
    EXPECT_EQ(ends->Count(), 0u);
  }
  // Started under a raised flag: not at all.
  const auto raised = std::make_shared<TCancelFlag>();
  raised->Raise();
  const TCancelScope scope(raised);
  EXPECT_FALSE(start([] {}, std::make_shared<TEnds>()));
}

int ThreadsNamed(const std::string &name) {
  const auto threads = ThreadsOfProcess();
  return int(std::count_if(threads.begin(), threads.end(), [&](const auto &t) { return t.Name == name; }));
}

// A thread joined a moment ago may still be listed for a moment.
bool NoneNamed(const std::string &name) {
  return WaitUntil([&] { return ThreadsNamed(name) == 0; });
}

// At the end of a program, every call that still runs is given up, and those
// that stop at their flag are waited for: their threads have ended when the
// end returns, and so has the watchdog's (a later watched call starts it
// again). A call that pays no heed to its flag is waited for until the
// bound and reported; a later end does not wait for it again, and once it
// returns none is left.
TEST(AbandonableCall, TheEndStopsTheCallsAndWaitsForThemWithinABound) {
  TCallRules watched;
  watched.Watched = true;
  const auto stopsWhenTold = [] {
    while (!CallCancelled()) {
      ReportCallProgress(1);
      std::this_thread::sleep_for(1ms);
    }
  };
  const auto running = TAbandonableTask::Start(stopsWhenTold, watched, {}, std::chrono::steady_clock::now());
  const auto givenUp = TAbandonableTask::Start(stopsWhenTold, watched, {}, std::chrono::steady_clock::now());
  ASSERT_TRUE(running && givenUp);
  givenUp->GiveUp();
  EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("call watchdog") == 1; }));
  EXPECT_EQ(EndAbandonableCalls(60s), 0);
  EXPECT_EQ(AbandonableCallsRunning(), 0);
  EXPECT_TRUE(NoneNamed("abandonable"));
  EXPECT_TRUE(NoneNamed("call watchdog"));

  // The watchdog again, for the calls that come after.
  {
    const TScopedIdleLimit idle(200ms);
    TCallEnd end = TCallEnd::Returned;
    RunAbandonable(
        [] {
          while (!CallCancelled()) std::this_thread::sleep_for(1ms);
          return 0;
        },
        watched, &end);
    EXPECT_EQ(int(end), int(TCallEnd::Stalled));
  }

  const auto gate = std::make_shared<TGate>();
  ASSERT_TRUE(TAbandonableTask::Start([gate] { gate->Pass(); }, {}, {}, std::chrono::steady_clock::now()));
  ASSERT_TRUE(gate->WaitFor(&TGate::Reached));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(EndAbandonableCalls(300ms), 1);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 30s);
  EXPECT_FALSE(gate->Left);
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(EndAbandonableCalls(60s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - again, 30s) << "waited again for the call that did not stop";
  gate->Release();
  ASSERT_TRUE(gate->WaitFor(&TGate::Left));
  EXPECT_TRUE(gate->SawCancel);
  // Past its wait it is not waited for again: it is joined once it has
  // ended, a moment after its part returned.
  EXPECT_TRUE(WaitUntil([] { return EndAbandonableCalls(0ms) == 0; }));
  EXPECT_TRUE(NoneNamed("abandonable"));
}

// A worker's idle thread is its worker's to end, not waited for at the
// program's end; the one it leaves with a call given up is.
TEST(AbandonableCall, TheEndWaitsForAWorkersThreadOnlyWithACallGivenUp) {
  TAbandonableWorker worker;
  const auto flag = std::make_shared<TCancelFlag>();
  const TCancelScope scope(flag);
  EXPECT_EQ(worker.Run([] { return 1; }), std::optional<int>(1));
  EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("abandonable") == 1; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(EndAbandonableCalls(60s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "waited for the idle worker";
  EXPECT_EQ(ThreadsNamed("abandonable"), 1);

  const auto gate = std::make_shared<TGate>();
  std::thread raiser([&] {
    gate->WaitFor(&TGate::Reached);
    flag->Raise();
  });
  EXPECT_FALSE(worker.Run([gate] { return gate->Pass(); }));
  raiser.join();
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);
    gate->Release();
  });
  EXPECT_EQ(EndAbandonableCalls(60s), 0);
  opener.join();
  EXPECT_TRUE(gate->Left);
  EXPECT_TRUE(NoneNamed("abandonable"));
}

// A program ending while a call it left behind still runs ends, once the
// bound has passed, with its status; with none left it goes on to its own
// end.
TEST(AbandonableCall, AProcessEndsWithoutWaitingForACallLeftBehind) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer starts no thread in a child forked from threads";
#endif
  for (const bool leaveOne : {true, false}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (leaveOne) {
        const auto flag = std::make_shared<TCancelFlag>();
        const TCancelScope scope(flag);
        std::thread([flag] {
          std::this_thread::sleep_for(50ms);
          flag->Raise();
        }).detach();
        RunAbandonableCall([] { std::this_thread::sleep_for(600s); });
      }
      EndProcessIfCallsLeftBehind(7, 100ms);
      ::_exit(3);
    }
    int status = 0;
    const bool ended = WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 30000);
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the process waited for the call";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), leaveOne ? 7 : 3);
  }
}

}  // namespace
