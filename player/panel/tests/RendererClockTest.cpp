// The play clock: its transitions, its time keeping against a fake time
// source, and its thread taking every request over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "U_Vrane_Renderer.h"
#include "WaitFor.h"

namespace {

using namespace std::chrono_literals;

// A time source the test moves by hand, in hundredths of a second.
struct TFakeTime {
  std::atomic<std::int64_t> now{100000};
  TVraneTimeSource Source() {
    return [this] { return now.load(); };
  }
};

// Records the clock's events as one text ("start,state,...").
struct TRecorder {
  std::mutex lock;
  std::string log;
  void Attach(TVrane_Renderer &clock) {
    auto add = [this](const char *name) {
      return [this, name](void *) {
        std::lock_guard g(lock);
        if (!log.empty()) log += ',';
        log += name;
      };
    };
    clock.SetOnStart(add("start"));
    clock.SetOnStop(add("stop"));
    clock.SetOnPause(add("pause"));
    clock.SetOnSeek(add("seek"));
    clock.SetOnState(add("state"));
  }
  std::string Take() {
    std::lock_guard g(lock);
    return std::exchange(log, {});
  }
};

void Bring(TVrane_Renderer &clock, int state) {
  clock.SetState(state);
  clock.ApplyStateRequest();
}

}  // namespace

TEST(RendererClock, TransitionTable) {
  using R = TVrane_Renderer;
  const struct {
    int from, to;
    const char *events;
    std::int64_t seek_request;  // after the request is taken over
  } cases[] = {
      {R::STATE_STOPPED, R::STATE_RUNNING, "start,state", -1},
      {R::STATE_STOPPED, R::STATE_PAUSED, "pause,state", -1},
      {R::STATE_RUNNING, R::STATE_STOPPED, "stop,state", 0},
      {R::STATE_RUNNING, R::STATE_PAUSED, "pause,state", -1},
      {R::STATE_PAUSED, R::STATE_STOPPED, "stop,state", -1},
      {R::STATE_PAUSED, R::STATE_RUNNING, "start,state", -1},
      {R::STATE_RUNNING, R::STATE_RUNNING, "", -1},
      {R::STATE_RUNNING, 7, "", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    TFakeTime time;
    TVrane_Renderer clock(time.Source(), false);
    if (c.from != R::STATE_STOPPED) {
      if (c.from == R::STATE_PAUSED) Bring(clock, R::STATE_RUNNING);
      Bring(clock, c.from);
      clock.UpdateTime();
    }
    TRecorder rec;
    rec.Attach(clock);
    Bring(clock, c.to);
    EXPECT_EQ(rec.Take(), c.events);
    EXPECT_EQ(clock.SeekRequest(), c.seek_request);
    EXPECT_EQ(clock.GetState(), c.to == 7 ? c.from : c.to);
  }
}

TEST(RendererClock, PositionFollowsTheTimeSourceAcrossPauseAndSeek) {
  TFakeTime time;
  TVrane_Renderer clock(time.Source(), false);
  TRecorder rec;
  rec.Attach(clock);

  clock.SetState(TVrane_Renderer::STATE_RUNNING);
  clock.RunPass();
  EXPECT_EQ(rec.Take(), "start,state") << "from 0 to 0 is no seek";
  EXPECT_DOUBLE_EQ(clock.GetSeek(), 0.0);
  time.now += 150;
  clock.RunPass();
  EXPECT_DOUBLE_EQ(clock.GetSeek(), 1.5);

  // Pausing for five seconds and resuming continues from the paused position.
  clock.SetState(TVrane_Renderer::STATE_PAUSED);
  time.now += 2;
  clock.RunPass();  // the pass that takes the pause over still updates the time
  EXPECT_DOUBLE_EQ(clock.GetSeek(), 1.52);
  time.now += 500;
  clock.SetState(TVrane_Renderer::STATE_RUNNING);
  clock.RunPass();
  EXPECT_EQ(rec.Take(), "pause,state,start,state");
  EXPECT_DOUBLE_EQ(clock.GetSeek(), 1.52);
  time.now += 10;
  clock.RunPass();
  EXPECT_DOUBLE_EQ(clock.GetSeek(), 1.62);

  // A seek moves the position and re-bases the clock on it.
  clock.SetSeek(3.0);
  time.now += 7;
  clock.RunPass();
  EXPECT_EQ(rec.Take(), "seek");
  EXPECT_DOUBLE_EQ(clock.GetSeek(), 3.0);
  time.now += 25;
  clock.RunPass();
  EXPECT_DOUBLE_EQ(clock.GetSeek(), 3.25);

  // A seek to the current position fires nothing but still re-bases.
  clock.SetSeek(3.25);
  time.now += 40;
  clock.RunPass();
  EXPECT_EQ(rec.Take(), "");
  EXPECT_DOUBLE_EQ(clock.GetSeek(), 3.25);

  // Seconds round to hundredths, halves to even.
  clock.SetSeek(0.125);
  EXPECT_EQ(clock.SeekRequest(), 12);
  clock.SetSeek(0.375);
  EXPECT_EQ(clock.SeekRequest(), 38);

  // Stopping goes back to 0 in the pass that takes the stop over.
  clock.SetState(TVrane_Renderer::STATE_STOPPED);
  clock.RunPass();
  EXPECT_EQ(rec.Take(), "stop,state,seek");
  EXPECT_DOUBLE_EQ(clock.GetSeek(), 0.0);
}

// The thread takes every request over, also while it waits between runs.
TEST(RendererClock, RequestsMadeWhileWaitingTakeEffect) {
  TFakeTime time;
  TVrane_Renderer clock(time.Source());
  clock.SetSleepTime(1);
  using R = TVrane_Renderer;

  // A seek made while stopped is where playback starts.
  clock.SetSeek(4.0);
  clock.SetState(R::STATE_RUNNING);
  ASSERT_TRUE(WaitFor([&] { return clock.GetState() == R::STATE_RUNNING; }));
  ASSERT_TRUE(WaitFor([&] { return clock.GetSeek() == 4.0; }));

  clock.SetState(R::STATE_PAUSED);
  ASSERT_TRUE(WaitFor([&] { return clock.GetState() == R::STATE_PAUSED; }));
  // Now the clock waits. A stop made here takes effect and goes back to 0.
  clock.SetState(R::STATE_STOPPED);
  ASSERT_TRUE(WaitFor([&] { return clock.GetState() == R::STATE_STOPPED; }));
  ASSERT_TRUE(WaitFor([&] { return clock.GetSeek() == 0.0; }))
      << clock.GetSeek();

  // The player's start position: pause, seek, run, in quick succession.
  clock.SetState(R::STATE_PAUSED);
  clock.SetSeek(7.5);
  clock.SetState(R::STATE_RUNNING);
  ASSERT_TRUE(WaitFor([&] { return clock.GetState() == R::STATE_RUNNING; }));
  ASSERT_TRUE(WaitFor([&] { return clock.GetSeek() == 7.5; }));
  time.now += 100;
  ASSERT_TRUE(WaitFor([&] { return clock.GetSeek() == 8.5; }));

  // A pause made while stopped waits paused, a run from there starts at 0.
  clock.SetState(R::STATE_STOPPED);
  ASSERT_TRUE(WaitFor([&] { return clock.GetState() == R::STATE_STOPPED; }));
  clock.SetState(R::STATE_PAUSED);
  ASSERT_TRUE(WaitFor([&] { return clock.GetState() == R::STATE_PAUSED; }));
  clock.SetState(R::STATE_RUNNING);
  ASSERT_TRUE(WaitFor([&] { return clock.GetState() == R::STATE_RUNNING; }));
  ASSERT_TRUE(WaitFor([&] { return clock.GetSeek() == 0.0; }));
}

// Paused, a seek is taken over at once: the position moves, the seek is
// announced and one idle pass runs for the host to show the new place; the
// show then plays on from there. A pause alone moves nothing.
TEST(RendererClock, ASeekWhilePausedMovesThePositionAtOnce) {
  TFakeTime time;
  TVrane_Renderer clock(time.Source());
  clock.SetSleepTime(1);
  using R = TVrane_Renderer;
  // Only the clock's thread changes its state, so an idle sees the state
  // its own pass left. The pass that takes the pause over ends with an idle
  // too, which may come after the state already reads paused.
  std::atomic<int> idles{0}, pausedIdles{0}, seeks{0};
  clock.SetOnIdle([&](void *) {
    if (clock.GetState() == R::STATE_PAUSED) ++pausedIdles;
    ++idles;
  });
  clock.SetOnSeek([&](void *) { ++seeks; });
  clock.SetState(R::STATE_RUNNING);
  ASSERT_TRUE(WaitFor([&] { return idles > 0; }));
  time.now += 150;
  ASSERT_TRUE(WaitFor([&] { return clock.GetSeek() == 1.5; }));
  clock.SetState(R::STATE_PAUSED);
  ASSERT_TRUE(WaitFor([&] { return clock.GetState() == R::STATE_PAUSED; }));
  ASSERT_TRUE(WaitFor([&] { return pausedIdles == 1; })) << pausedIdles << " idle passes of the pause";

  for (double to : {12.5, 3.25}) {
    const int before = pausedIdles, seeksBefore = seeks;
    time.now += 500;  // paused time does not count
    clock.SetSeek(to);
    ASSERT_TRUE(WaitFor([&] { return clock.GetSeek() == to; })) << "paused at " << clock.GetSeek() << ", not " << to;
    ASSERT_TRUE(WaitFor([&] { return pausedIdles > before; })) << "no idle pass after the seek to " << to;
    EXPECT_EQ(pausedIdles, before + 1);
    EXPECT_EQ(seeks, seeksBefore + 1);
    EXPECT_EQ(clock.SeekRequest(), -1);
    EXPECT_EQ(clock.GetState(), R::STATE_PAUSED);
  }
  EXPECT_EQ(pausedIdles, 3);

  clock.SetState(R::STATE_RUNNING);
  ASSERT_TRUE(WaitFor([&] { return clock.GetState() == R::STATE_RUNNING; }));
  EXPECT_EQ(clock.GetSeek(), 3.25);
  time.now += 100;
  ASSERT_TRUE(WaitFor([&] { return clock.GetSeek() == 4.25; })) << clock.GetSeek();
}

// Events fire after the clock's lock is released: a handler that waits for
// another thread's request to the same clock does not hang.
TEST(RendererClock, EventsFireWithoutTheClockLock) {
  TVrane_Renderer clock;
  std::promise<void> done;
  clock.SetOnStart([&](void *sender) {
    EXPECT_EQ(sender, &clock);
    std::thread other([&] {
      clock.SetSeek(2.0);
      clock.SetSleepTime(3);
    });
    other.join();
    clock.SetState(TVrane_Renderer::STATE_STOPPED);  // a handler may call its own clock
    done.set_value();
  });
  clock.SetState(TVrane_Renderer::STATE_RUNNING);
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready) << "handler hung";
  ASSERT_TRUE(WaitFor([&] { return clock.GetState() == TVrane_Renderer::STATE_STOPPED; }));
}

TEST(RendererClock, OneSecondOfRealTimeIsAHundredHundredths) {
  // Each idle pass notes the position with the real time around the update
  // that set it: after the previous pass ended and before this idle began.
  // The clock's hundredths are judged against those brackets, so a loaded
  // machine that wakes the clock late widens them and fails nothing.
  struct TSample {
    double seek;
    std::chrono::steady_clock::time_point after, before;
  };
  std::mutex lock;
  std::vector<TSample> samples;
  std::chrono::steady_clock::time_point passEnded{};
  int stoppedIdles = 0;
  TVrane_Renderer clock;
  clock.SetSleepTime(10);
  clock.SetOnIdle([&](void *) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lk(lock);
    if (clock.GetState() == TVrane_Renderer::STATE_STOPPED) ++stoppedIdles;
    if (passEnded != std::chrono::steady_clock::time_point{})
      samples.push_back({clock.GetSeek(), passEnded, now});
    passEnded = std::chrono::steady_clock::now();
  });
  const auto count = [&] {
    std::lock_guard lk(lock);
    return samples.size();
  };
  clock.SetState(TVrane_Renderer::STATE_RUNNING);
  ASSERT_TRUE(WaitFor([&] { return count() > 0; }));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lk(lock);
    return samples.back().after - samples.front().before >= 1s;
  })) << "the clock stopped idling";
  clock.SetState(TVrane_Renderer::STATE_STOPPED);
  // The pass that takes the stop over idles once more, already stopped.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lk(lock);
    return stoppedIdles > 0;
  }));
  EXPECT_EQ(clock.GetState(), TVrane_Renderer::STATE_STOPPED);
  std::vector<TSample> seen;
  {
    std::lock_guard lk(lock);
    seen = samples;
  }
  // The last sample running: the stopping pass's already shows position 0.
  const TSample &first = seen.front(), &last = seen[seen.size() - 2];
  const auto hundredths = [](std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count() * 100;
  };
  const double elapsed = (last.seek - first.seek) * 100;
  // Whole hundredths on both sides: one of rounding either way.
  EXPECT_GE(elapsed, hundredths(last.after - first.before) - 1);
  EXPECT_LE(elapsed, hundredths(last.before - first.after) + 1);
  EXPECT_GE(hundredths(last.before - first.after), 99);
  EXPECT_EQ(seen.back().seek, 0);
  // Room for a clock that kept idling to show it.
  std::this_thread::sleep_for(50ms);
  std::lock_guard lk(lock);
  EXPECT_EQ(samples.size(), seen.size()) << "a stopped clock does not idle";
  EXPECT_EQ(stoppedIdles, 1);
}
