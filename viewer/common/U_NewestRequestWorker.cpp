/*
 * Callers set a flag under FMutex and notify; the loop in Execute sleeps until a flag is set, then
 * runs the job or ends.
 */
#include "U_NewestRequestWorker.h"

#include "ProcessThreads.h"

TNewestRequestWorker::TNewestRequestWorker(std::function<void()> job, const char *name) : FJob(std::move(job)) {
  // Started in the body, once the flags, mutex and condition variable exist. The new thread reads
  // name later, so the string must outlive this constructor; a literal does.
  FThread = std::thread([this, name] { Execute(name); });
}

TNewestRequestWorker::~TNewestRequestWorker() {
  Terminate();
  WaitFor();
}

void TNewestRequestWorker::Wake() {
  {
    std::lock_guard lock(FMutex);
    FPending = true;
  }
  FWake.notify_one();
}

void TNewestRequestWorker::Terminate() {
  {
    std::lock_guard lock(FMutex);
    FDone = true;
  }
  FWake.notify_one();
}

void TNewestRequestWorker::WaitFor() {
  // A thread cannot join itself, so a call from within the job returns at once.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

bool TNewestRequestWorker::Terminated() const {
  std::lock_guard lock(FMutex);
  return FDone;
}

void TNewestRequestWorker::Execute(const char *name) {
  if (name) NameThisThread(name);
  for (;;) {
    {
      std::unique_lock lock(FMutex);
      // Testing the flags under the lock catches a wake sent before the wait began, and ignores
      // spurious wakeups.
      FWake.wait(lock, [this] { return FPending || FDone; });
      if (FDone) return;
      // Cleared before the job runs, so three wakes during a run set it again and cause one more
      // run.
      FPending = false;
    }
    try {
      FJob();
    } catch (...) {
    }
  }
}
