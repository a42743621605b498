#pragma once
// The worker pool: runs one piece of work as numbered tasks (bands of lines)
// on one worker per usable processor, each pinned to its processor and asleep
// between requests; the call returns when every task has run.
//
// Thread contract: any thread may make requests; the requesting thread takes
// part in its own request, and tasks go to whichever thread is free first.
// Requests from different threads are serialised; a request made from inside a task of the same pool
// (on a worker or on the requesting thread) runs its tasks on that thread, so
// it can never deadlock. Every task of a request runs exactly once before
// Process returns, also when there are more tasks than workers and when the
// pool has no workers (then the calling thread runs them). The first
// exception thrown by a task reaches the caller once all tasks have finished.
// Keeping tasks on disjoint data is the caller's.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TZelMP;

// One task: Index runs from 0 to Count - 1.
using TMpThreadProc = std::function<void(int Index, int Count)>;
using TMpThreadCallback = std::function<void(TZelMP *Sender, int Index, int Count)>;

class IZelMP {
 public:
  virtual ~IZelMP() = default;
  virtual void set_wait_timeout(uint32_t milliseconds) = 0;
  virtual bool processing() const = 0;
  virtual int UsableProcessorCount() const = 0;
  virtual int AvailableProcessorCount() const = 0;
  virtual uint32_t wait_timeout() const = 0;
  virtual int task_count() const = 0;
  // Starts the workers; true when the pool has workers.
  virtual bool Init() = 0;
  // Runs the tasks 0 to n - 1, n being nb_task or, for 0, one per usable
  // processor. True when the work ran; false, with nothing run, for an
  // unassigned routine or a negative count.
  virtual bool Process(const TMpThreadCallback &callback, int nb_task) = 0;
  virtual bool Process(const TMpThreadProc &proc, int nb_task) = 0;
};

class TZelMP final : public IZelMP {
 public:
  // Reads the process's affinity mask: one worker per allowed processor, at
  // most kMaxWorkers, none with fewer than two. Creates no thread.
  TZelMP();
  // Workers pinned to the given processors (repeats allowed), in place of
  // the affinity mask: lets tests and benchmarks choose the worker count.
  explicit TZelMP(std::vector<int> processors);
  ~TZelMP() override;
  TZelMP(const TZelMP &) = delete;
  TZelMP &operator=(const TZelMP &) = delete;

  static constexpr int kMaxWorkers = 32;

  void set_wait_timeout(uint32_t milliseconds) override;
  bool processing() const override { return FProcessing.load() != 0; }
  int UsableProcessorCount() const override { return int(FProcess_Affinity.size()); }
  int AvailableProcessorCount() const override { return int(FProcess_Affinity.size()); }
  uint32_t wait_timeout() const override { return Fwait_timeout.load(); }
  int task_count() const override { return Ftask_count.load(); }
  bool Init() override;
  bool Process(const TMpThreadCallback &callback, int nb_task) override;
  bool Process(const TMpThreadProc &proc, int nb_task) override;

  // Bits of the processors the workers use (those below 64).
  uint64_t ProcessMask() const;
  // Bits of the processors the system has configured (those below 64).
  uint64_t SystemMask() const;
  bool Initialized() const { return Finitialized.load(); }
  // Stops and joins the workers; true when there were any. Waits for a
  // running request; refused (false) from inside a task of this pool. Also
  // ends a start on first request.
  bool Done();
  // Starts the workers with the first request of more than one task rather
  // than now, so a process that never scales keeps no idle threads.
  void StartOnFirstRequest() { FStartOnDemand = true; }
  // Its workers live as long as the process (the process's pool): they end
  // with the process's threads (RunProcessThreadsEnds), not with a piece of
  // work. Before the workers start.
  void KeepForTheProcess();

 private:
  class TZelMpThread;
  struct TMpRequest;

  bool InsideThisPool() const;
  void RunOnCaller(const TMpThreadProc &proc, int count);
  // Claims and runs tasks of `request` until none is left.
  void Serve(TMpRequest &request);
  // Counts a task of `request` as run and sets `next` to the next task for
  // the same thread, or -1. Only the thread that ran the task may count it:
  // a completion counted twice would let Process return while tasks still
  // run.
  static void TaskCompleted(TMpRequest &request, int &next);
  void WorkerLoop(TZelMpThread &worker);

  std::vector<int> FProcess_Affinity;  // processor of worker i
  std::atomic<int> Ftask_count{0};
  std::vector<std::unique_ptr<TZelMpThread>> FThreads;
  std::atomic<bool> Finitialized{false};
  std::atomic<bool> FStartOnDemand{false};
  bool FProcessLong = false;
  std::atomic<uint32_t> Fwait_timeout{1800};
  int FCurrentSlot = 0;  // first worker woken for the next request
  std::mutex FProcessProtect;
  std::atomic<int> FProcessing{0};
};

// The process-wide pool, made on first use; its workers start with its
// first request of more than one task and end with the process's threads.
const std::shared_ptr<IZelMP> &GlobalMP();
