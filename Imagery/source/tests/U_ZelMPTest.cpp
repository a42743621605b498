#include "U_ZelMP.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A processor this process may run on, so pools made of it also run under
// `taskset -c N`.
int AllowedProcessor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) return cpu;
    }
  }
  return 0;
}

struct TaskRecord {
  explicit TaskRecord(int n) : runs(size_t(n)), counts(size_t(n)) {}
  std::vector<std::atomic<int>> runs;
  std::vector<std::atomic<int>> counts;
  std::mutex lock;
  std::set<std::thread::id> threads;

  TMpThreadProc Proc() {
    return [this](int index, int count) {
      runs[size_t(index)]++;
      counts[size_t(index)] = count;
      std::lock_guard guard(lock);
      threads.insert(std::this_thread::get_id());
    };
  }
};

// Pools of 2 and 5 workers on the allowed processor, the machine's own pool,
// and one that cannot start (a single processor).
std::vector<std::unique_ptr<TZelMP>> TestPools() {
  const int cpu = AllowedProcessor();
  std::vector<std::unique_ptr<TZelMP>> pools;
  pools.push_back(std::make_unique<TZelMP>(std::vector<int>{cpu, cpu}));
  pools.push_back(std::make_unique<TZelMP>(std::vector<int>(5, cpu)));
  pools.push_back(std::make_unique<TZelMP>());
  pools.push_back(std::make_unique<TZelMP>(std::vector<int>{cpu}));
  return pools;
}

TEST(ZelMP, EveryTaskRunsExactlyOnce) {
  for (auto &pool : TestPools()) {
    const int workers = pool->UsableProcessorCount();
    EXPECT_EQ(pool->Init(), workers >= 2);
    EXPECT_EQ(pool->Initialized(), workers >= 2);
    for (int asked : {0, 1, 2, workers, workers + 1, 100}) {
      SCOPED_TRACE("workers " + std::to_string(workers) + ", tasks " + std::to_string(asked));
      const int n = asked ? asked : std::max(1, workers);
      TaskRecord record(n);
      ASSERT_TRUE(pool->Process(record.Proc(), asked));
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(record.runs[size_t(i)], 1) << "task " << i;
        EXPECT_EQ(record.counts[size_t(i)], n) << "task " << i;
      }
      if (n == 1 || !pool->Initialized()) {
        EXPECT_EQ(record.threads, std::set<std::thread::id>{std::this_thread::get_id()});
      }
      EXPECT_FALSE(pool->processing());
    }
  }
}

// A pool started on first request keeps no threads until work needs them:
// single tasks run on the caller, the first request of several starts the
// workers, and Done ends the arrangement.
TEST(ZelMP, StartOnFirstRequestWaitsForWork) {
  const int cpu = AllowedProcessor();
  TZelMP pool(std::vector<int>{cpu, cpu, cpu});
  pool.StartOnFirstRequest();
  EXPECT_FALSE(pool.Initialized());
  TaskRecord one(1);
  ASSERT_TRUE(pool.Process(one.Proc(), 1));
  EXPECT_FALSE(pool.Initialized());
  TaskRecord several(6);
  ASSERT_TRUE(pool.Process(several.Proc(), 6));
  EXPECT_TRUE(pool.Initialized());
  for (int runs : several.runs) EXPECT_EQ(runs, 1);
  EXPECT_TRUE(pool.Done());
  TaskRecord after(4);
  ASSERT_TRUE(pool.Process(after.Proc(), 4));
  EXPECT_FALSE(pool.Initialized());
  EXPECT_EQ(after.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ZelMP, WorkersShareTheTasksAndStayOnTheirProcessor) {
  TZelMP pool;
  if (!pool.Init()) GTEST_SKIP() << "fewer than two usable processors";
  std::mutex lock;
  std::map<std::thread::id, std::set<int>> cpus;
  ASSERT_TRUE(pool.Process(
      [&](int, int) {
        size_t threads;
        {
          std::lock_guard guard(lock);
          cpus[std::this_thread::get_id()].insert(sched_getcpu());
          threads = cpus.size();
        }
        // Each task waits, up to a limit, for a second thread to join, so a
        // busy machine cannot leave every task to the caller.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (threads < 2 && std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
          std::lock_guard guard(lock);
          threads = cpus.size();
        }
      },
      64));
  EXPECT_GE(cpus.size(), 2u);
  for (const auto &[thread, seen] : cpus) {
    // Pinned workers never move; the caller may.
    if (thread != std::this_thread::get_id()) {
      EXPECT_EQ(seen.size(), 1u);
    }
  }
  EXPECT_EQ(std::popcount(pool.ProcessMask()), std::min(pool.UsableProcessorCount(), 64));
}

TEST(ZelMP, AFailingTaskReachesTheCallerAndThePoolGoesOn) {
  for (auto &pool : TestPools()) {
    pool->Init();
    std::atomic<int> ran{0};
    try {
      pool->Process(
          [&](int index, int) {
            ran++;
            if (index == 3) throw std::runtime_error("band 3 failed");
          },
          10);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(e.what(), "band 3 failed");
    }
    EXPECT_LE(ran, 10);  // tasks not yet started when one fails may be skipped
    EXPECT_FALSE(pool->processing());
    TaskRecord record(7);
    ASSERT_TRUE(pool->Process(record.Proc(), 7));
    for (auto &r : record.runs) EXPECT_EQ(r, 1);
  }
}

TEST(ZelMP, NestedRequestsRunOnTheRequestingThread) {
  for (auto &pool : TestPools()) {
    pool->Init();
    std::atomic<int> inner_runs{0};
    std::atomic<int> foreign{0};
    ASSERT_TRUE(pool->Process(
        [&](int, int) {
          const auto outer = std::this_thread::get_id();
          EXPECT_TRUE(pool->Process(
              [&](int, int) {
                inner_runs++;
                if (std::this_thread::get_id() != outer) foreign++;
              },
              4));
        },
        3));
    EXPECT_EQ(inner_runs, 12);
    EXPECT_EQ(foreign, 0);
  }
}

TEST(ZelMP, RequestsCrossingBetweenPoolsComplete) {
  const int cpu = AllowedProcessor();
  TZelMP first(std::vector<int>(2, cpu)), second(std::vector<int>(2, cpu));
  ASSERT_TRUE(first.Init());
  ASSERT_TRUE(second.Init());
  std::atomic<int> innermost{0};
  // first -> second -> first: the last request finds the first pool busy.
  ASSERT_TRUE(first.Process(
      [&](int, int) {
        second.Process([&](int, int) { first.Process([&](int, int) { innermost++; }, 3); }, 4);
      },
      5));
  EXPECT_EQ(innermost, 5 * 4 * 3);
}

TEST(ZelMP, ConcurrentRequestsFromSeveralThreads) {
  const int cpu = AllowedProcessor();
  TZelMP pool(std::vector<int>(3, cpu));
  ASSERT_TRUE(pool.Init());
  std::atomic<int> total{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int r = 0; r < 20; ++r) pool.Process([&](int, int) { total++; }, 5);
    });
  }
  for (auto &caller : callers) caller.join();
  EXPECT_EQ(total, 4 * 20 * 5);
}

TEST(ZelMP, CallbacksBadArgumentsAndShutdown) {
  const int cpu = AllowedProcessor();
  TZelMP pool(std::vector<int>{cpu, cpu, cpu});
  ASSERT_TRUE(pool.Init());
  EXPECT_TRUE(pool.Init());
  EXPECT_EQ(pool.task_count(), 3);

  std::atomic<int> calls{0};
  std::atomic<TZelMP *> sender{nullptr};
  ASSERT_TRUE(pool.Process(TMpThreadCallback([&](TZelMP *from, int, int) {
                             calls++;
                             sender = from;
                           }),
                           6));
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(sender, &pool);
  EXPECT_FALSE(pool.Process(TMpThreadCallback(), 4));
  EXPECT_FALSE(pool.Process(TMpThreadProc(), 4));
  EXPECT_FALSE(pool.Process([&](int, int) { calls++; }, -1));
  EXPECT_EQ(calls, 6);

  std::atomic<int> refused{0};
  pool.Process([&](int, int) { refused += pool.Done() ? 0 : 1; }, 3);
  EXPECT_EQ(refused, 3);

  pool.set_wait_timeout(5);
  EXPECT_EQ(pool.wait_timeout(), 5u);
  EXPECT_TRUE(pool.Done());
  EXPECT_FALSE(pool.Done());
  TaskRecord record(4);
  EXPECT_TRUE(pool.Process(record.Proc(), 4));  // no workers left: the caller runs them
  EXPECT_EQ(record.threads.size(), 1u);
  EXPECT_TRUE(pool.Init());
}

// A completion counted by anybody but the thread that ran the task would let
// Process return while tasks still run: nothing outside the pool can count
// one.
template <class Pool>
concept CountsCompletionsFromOutside = requires(Pool &pool, int &next) { pool.TaskCompleted(next); };

TEST(ZelMP, CompletionsAreCountedOnlyInsideThePool) {
  EXPECT_FALSE(CountsCompletionsFromOutside<IZelMP>);
  EXPECT_FALSE(CountsCompletionsFromOutside<TZelMP>);
}

TEST(ZelMP, GlobalPool) {
  const auto &mp = GlobalMP();
  ASSERT_TRUE(mp);
  EXPECT_EQ(&mp, &GlobalMP());
  EXPECT_LE(mp->UsableProcessorCount(), TZelMP::kMaxWorkers);
  std::atomic<int> runs{0};
  EXPECT_TRUE(mp->Process([&](int, int) { runs++; }, 9));
  EXPECT_EQ(runs, 9);
}

}  // namespace
