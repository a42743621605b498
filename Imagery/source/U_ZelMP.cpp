#include "U_ZelMP.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The pool whose request (or task) this thread is running, so that a request
// made from inside one runs on this thread instead of waiting for itself.
thread_local const TZelMP *tls_pool = nullptr;

class TPoolScope {
 public:
  explicit TPoolScope(const TZelMP *pool) : FSaved(std::exchange(tls_pool, pool)) {}
  ~TPoolScope() { tls_pool = FSaved; }
  TPoolScope(const TPoolScope &) = delete;
  TPoolScope &operator=(const TPoolScope &) = delete;

 private:
  const TZelMP *FSaved;
};

std::vector<int> AffinityProcessors() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && int(cpus.size()) < TZelMP::kMaxWorkers; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

}  // namespace

// One worker: sleeps on FStart, then runs task FIndex and whatever further
// tasks TaskCompleted hands it.
class TZelMP::TZelMpThread {
 public:
  std::thread FHandle;
  std::binary_semaphore FStart{0};
  int FIndex = -1;  // first task of the request it was woken for
  std::atomic<bool> FTerminated{false};
};

TZelMP::TZelMP() : TZelMP(AffinityProcessors()) {}

TZelMP::TZelMP(std::vector<int> processors) : FProcess_Affinity(std::move(processors)) {
  if (int(FProcess_Affinity.size()) > kMaxWorkers) FProcess_Affinity.resize(kMaxWorkers);
}

TZelMP::~TZelMP() {
  Done();
}

void TZelMP::set_wait_timeout(uint32_t milliseconds) {
  Fwait_timeout = std::max<uint32_t>(milliseconds, 1);
}

bool TZelMP::Init() {
  std::lock_guard lock(FProcessProtect);
  if (Finitialized) return true;
  if (FProcess_Affinity.size() < 2) return false;
  try {
    for (size_t i = 0; i < FProcess_Affinity.size(); ++i) {
      auto worker = std::make_unique<TZelMpThread>();
      worker->FHandle = std::thread(&TZelMP::WorkerLoop, this, std::ref(*worker));
      const int cpu = FProcess_Affinity[i];
      if (cpu >= 0 && cpu < CPU_SETSIZE) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        // Pinning is a preference: a processor taken away meanwhile just
        // leaves the worker free to move.
        pthread_setaffinity_np(worker->FHandle.native_handle(), sizeof(set), &set);
      }
      FThreads.push_back(std::move(worker));
    }
  } catch (const std::system_error &) {
    for (auto &worker : FThreads) {
      worker->FTerminated = true;
      worker->FStart.release();
      worker->FHandle.join();
    }
    FThreads.clear();
    return false;
  }
  Ftask_count = int(FThreads.size());
  FCurrentSlot = 0;
  Finitialized = true;
  return true;
}

bool TZelMP::Done() {
  if (InsideThisPool()) return false;  // a worker cannot wait for itself to end
  std::lock_guard lock(FProcessProtect);
  if (!Finitialized) return false;
  for (auto &worker : FThreads) {
    worker->FTerminated = true;
    worker->FStart.release();
  }
  for (auto &worker : FThreads) worker->FHandle.join();
  FThreads.clear();
  Ftask_count = 0;
  Finitialized = false;
  return true;
}

bool TZelMP::InsideThisPool() const {
  return tls_pool == this;
}

void TZelMP::RunOnCaller(const TMpThreadProc &proc, int count) {
  TPoolScope scope(this);
  for (int i = 0; i < count; ++i) proc(i, count);
}

bool TZelMP::Process(const TMpThreadCallback &callback, int nb_task) {
  if (!callback) return false;
  return Process(TMpThreadProc([this, &callback](int index, int count) { callback(this, index, count); }),
                 nb_task);
}

bool TZelMP::Process(const TMpThreadProc &proc, int nb_task) {
  if (!proc || nb_task < 0) return false;
  const int n = nb_task ? nb_task : std::max(1, AvailableProcessorCount());
  // One task, no workers, or a request from inside this pool: this thread
  // runs the tasks itself, in index order.
  if (n == 1 || !Finitialized || InsideThisPool()) {
    RunOnCaller(proc, n);
    return true;
  }

  std::unique_lock lock(FProcessProtect);
  if (!Finitialized) {  // Done ran while this thread waited for the lock
    lock.unlock();
    RunOnCaller(proc, n);
    return true;
  }
  TPoolScope scope(this);
  FProcessing = 1;
  FMpThreadProc = &proc;
  FFailure = nullptr;
  FFailed = false;
  Ftask_count = n;
  FCompleteCount = 0;
  const int workers = int(FThreads.size());
  const int woken = std::min(n, workers);
  FNextTask = woken;
  FActiveWorkers = woken;
  int slot = FCurrentSlot;
  for (int k = 0; k < woken; ++k) {
    TZelMpThread &worker = *FThreads[size_t(slot)];
    worker.FIndex = k;
    worker.FStart.release();
    slot = (slot + 1) % workers;
  }
  FCurrentSlot = slot;  // the next request starts on the following processors

  // The request ends only when every woken worker has left it, so no task
  // runs after this returns and none runs twice; the time-out only bounds
  // each sleep.
  while (!FCompleteEvent.try_acquire_for(std::chrono::milliseconds(Fwait_timeout.load()))) {
  }
  FMpThreadProc = nullptr;
  std::exception_ptr failure = std::exchange(FFailure, nullptr);
  FProcessing = 0;
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
  return true;
}

void TZelMP::TaskCompleted(int &next) {
  FCompleteCount.fetch_add(1);
  const int candidate = FNextTask.fetch_add(1);
  next = candidate < Ftask_count.load() ? candidate : -1;
}

void TZelMP::RunTask(int index) {
  if (FFailed) return;  // the request has failed: its remaining tasks are moot
  try {
    (*FMpThreadProc)(index, Ftask_count.load());
  } catch (...) {
    std::lock_guard lock(FFailureLock);
    if (!FFailure) FFailure = std::current_exception();
    FFailed = true;
  }
}

void TZelMP::WorkerLoop(TZelMpThread &worker) {
  TPoolScope scope(this);
  for (;;) {
    worker.FStart.acquire();
    if (worker.FTerminated) break;
    int next = worker.FIndex;
    while (next >= 0) {
      RunTask(next);
      TaskCompleted(next);
    }
    if (FActiveWorkers.fetch_sub(1) == 1) FCompleteEvent.release();
  }
}

uint64_t TZelMP::ProcessMask() const {
  uint64_t mask = 0;
  for (int cpu : FProcess_Affinity) {
    if (cpu >= 0 && cpu < 64) mask |= uint64_t(1) << cpu;
  }
  return mask;
}

uint64_t TZelMP::SystemMask() const {
  const long count = std::clamp<long>(sysconf(_SC_NPROCESSORS_CONF), 1, 64);
  return count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
}

const std::shared_ptr<IZelMP> &GlobalMP() {
  static const std::shared_ptr<IZelMP> pool = [] {
    auto mp = std::make_shared<TZelMP>();
    mp->Init();
    return std::shared_ptr<IZelMP>(std::move(mp));
  }();
  return pool;
}
