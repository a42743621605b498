#pragma once
// One background thread that runs a job whenever it is woken, where only the
// newest request matters: wakes that arrive while the job runs are folded
// into one further run, which then reads whatever request is newest. The
// viewer's loader and its filter thread both run on one of these.
//
// The job is called with no lock held and should catch its own failures; an
// exception that still leaves it is dropped so the thread goes on serving
// (one leaving a std::thread would end the program).
//
// Thread contract: Wake and Terminate from any thread; the job on the worker
// thread only. The destructor terminates and
// joins; the owner must keep whatever the job reads alive until then.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TNewestRequestWorker {
 public:
  // name: the thread's name as the system shows it (at most 15 bytes).
  explicit TNewestRequestWorker(std::function<void()> job, const char *name = nullptr);
  ~TNewestRequestWorker();
  TNewestRequestWorker(const TNewestRequestWorker &) = delete;
  TNewestRequestWorker &operator=(const TNewestRequestWorker &) = delete;

  // Asks for one more run of the job (an auto-reset event: several wakes
  // before the thread looks count as one).
  void Wake();
  // Ends the thread after the run in progress, if any; a pending wake is
  // dropped.
  void Terminate();
  // Joins the thread; Terminate first.
  void WaitFor();
  bool Terminated() const;

 private:
  void Execute(const char *name);

  std::function<void()> FJob;
  mutable std::mutex FMutex;
  std::condition_variable FWake;
  bool FPending = false;
  bool FDone = false;
  std::thread FThread;
};
