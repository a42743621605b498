#pragma once
// The threads of a process, and how they end.
//
// Every thread the suite starts has a name (NameThisThread, or a QThread's
// objectName), which is what ps, top, a debugger and the tests' check for
// threads left running show.
//
// A service that keeps threads for the whole run of the process (the worker
// pool, the watchdog on abandonable calls) marks them as the process's
// (TProcessThreadMark) and registers how they end (AddProcessThreadsEnd).
// The end of main runs those ends (EndProcessThreads in AbandonableCall.h
// first ends the abandonable calls, then runs them), so that no thread of
// the suite runs while the static objects and the libraries are torn down.
//
// Plain C++ with no library of the suite beneath it: test programs of any
// folder check their threads with it.
//
// Thread contract: any thread; RunProcessThreadsEnds on the thread that ends
// the process, once nothing starts new work.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Names the calling thread; the system keeps the first 15 bytes.
void NameThisThread(const char *name);

struct TThreadOfProcess {
  pid_t Id = 0;
  std::string Name;
};
// The threads of this process as the system lists them now, the calling one
// among them.
std::vector<TThreadOfProcess> ThreadsOfProcess();

// While it lives, marks the calling thread as one its process keeps for the
// whole run (ended by EndProcessThreads, not by the work that started it).
class TProcessThreadMark {
 public:
  TProcessThreadMark();
  ~TProcessThreadMark();
  TProcessThreadMark(const TProcessThreadMark &) = delete;
  TProcessThreadMark &operator=(const TProcessThreadMark &) = delete;

 private:
  pid_t FId;
};
bool IsProcessThread(pid_t id);

// How a service's threads end; run once by RunProcessThreadsEnds, the last
// one registered first. A service that starts its threads again afterwards
// registers again.
void AddProcessThreadsEnd(std::function<void()> end);
void RunProcessThreadsEnds();
