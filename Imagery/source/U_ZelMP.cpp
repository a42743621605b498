#include "U_ZelMP.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>

#include "ProcessThreads.h"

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

// One request. Workers and the caller claim task indices from `next`, so a
// worker that wakes late finds nothing left and never touches the work,
// which may be gone by then; it only holds this record alive.
struct TZelMP::TMpRequest {
  const TMpThreadProc *work = nullptr;
  int count = 0;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::atomic<bool> failed{false};
  std::mutex failure_lock;
  std::exception_ptr failure;         // the first exception of a task
  std::binary_semaphore finished{0};  // released by whoever completes the last task

  int Claim() {
    const int index = next.fetch_add(1);
    return index < count ? index : -1;
  }
  void Complete() {
    if (done.fetch_add(1) + 1 == count) finished.release();
  }
};

// One worker, asleep until handed a request.
class TZelMP::TZelMpThread {
 public:
  std::thread FHandle;
  std::mutex FLock;
  std::condition_variable FStart;
  std::shared_ptr<TMpRequest> FRequest;  // handed over under FLock
  bool FTerminated = false;              // under FLock

  void Resume(std::shared_ptr<TMpRequest> request) {
    {
      std::lock_guard lock(FLock);
      FRequest = std::move(request);
    }
    FStart.notify_one();
  }
  void Terminate() {
    {
      std::lock_guard lock(FLock);
      FTerminated = true;
    }
    FStart.notify_one();
  }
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
      worker->Terminate();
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
  FStartOnDemand = false;
  if (!Finitialized) return false;
  for (auto &worker : FThreads) worker->Terminate();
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
  if (n > 1 && !Finitialized && FStartOnDemand && !InsideThisPool()) Init();
  // One task, no workers, or a request from inside this pool: this thread
  // runs the tasks itself, in index order.
  if (n == 1 || !Finitialized || InsideThisPool()) {
    RunOnCaller(proc, n);
    return true;
  }

  // Inside a task of another pool, waiting for this one could close a circle
  // (its running request waiting, through that pool, for this thread): when
  // this pool is busy, such a request runs here instead.
  std::unique_lock lock(FProcessProtect, std::defer_lock);
  if (tls_pool && !lock.try_lock()) {
    RunOnCaller(proc, n);
    return true;
  }
  if (!lock.owns_lock()) lock.lock();
  if (!Finitialized) {  // Done ran while this thread waited for the lock
    lock.unlock();
    RunOnCaller(proc, n);
    return true;
  }
  TPoolScope scope(this);
  FProcessing = 1;
  Ftask_count = n;
  auto request = std::make_shared<TMpRequest>();
  request->work = &proc;
  request->count = n;
  // The caller takes part, so n tasks need n - 1 workers. A pinned worker
  // whose processor is busy with other work wakes only when the scheduler
  // gives it a turn there (milliseconds later), so twice as many workers are
  // woken and the tasks go to the first to come; the others find nothing
  // left and sleep again. The next request starts with the following ones.
  const int workers = int(FThreads.size());
  const int woken = std::min(2 * n, workers);
  for (int k = 0; k < woken; ++k) FThreads[size_t((FCurrentSlot + k) % workers)]->Resume(request);
  FCurrentSlot = (FCurrentSlot + woken) % workers;

  Serve(*request);
  // Tasks still running on workers finish before this returns; no task is
  // handed out twice, so the time-out only bounds each sleep.
  while (!request->finished.try_acquire_for(std::chrono::milliseconds(Fwait_timeout.load()))) {
  }
  FProcessing = 0;
  lock.unlock();
  // Taken out of the record: a late worker may be the one that frees it.
  std::exception_ptr failure;
  {
    std::lock_guard guard(request->failure_lock);
    failure = std::exchange(request->failure, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
  return true;
}

void TZelMP::TaskCompleted(TMpRequest &request, int &next) {
  request.Complete();
  next = request.Claim();
}

void TZelMP::Serve(TMpRequest &request) {
  int index = request.Claim();
  while (index >= 0) {
    if (!request.failed) {  // after a failure the remaining tasks are moot
      try {
        (*request.work)(index, request.count);
      } catch (...) {
        std::lock_guard lock(request.failure_lock);
        if (!request.failure) request.failure = std::current_exception();
        request.failed = true;
      }
    }
    TaskCompleted(request, index);
  }
}

void TZelMP::KeepForTheProcess() {
  FProcessLong = true;
  AddProcessThreadsEnd([this] { Done(); });
}

void TZelMP::WorkerLoop(TZelMpThread &worker) {
  NameThisThread("worker pool");
  std::optional<TProcessThreadMark> mark;
  if (FProcessLong) mark.emplace();
  TPoolScope scope(this);
  for (;;) {
    std::shared_ptr<TMpRequest> request;
    {
      std::unique_lock lock(worker.FLock);
      worker.FStart.wait(lock, [&] { return worker.FRequest || worker.FTerminated; });
      if (worker.FTerminated) break;
      request = std::move(worker.FRequest);
    }
    Serve(*request);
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
    mp->StartOnFirstRequest();
    mp->KeepForTheProcess();
    return std::shared_ptr<IZelMP>(std::move(mp));
  }();
  return pool;
}
