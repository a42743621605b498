#pragma once
// The tests' check that no thread is left running. A case ends the threads
// it started before it ends: at the end of each case, a thread that was not
// there when the case began and is still there once given time to end fails
// the case, by name. The threads a process keeps for its whole run
// (TProcessThreadMark: the worker pool, the watchdog) are let be there; the
// end of the test program ends them and checks again, before the leak
// check, which must not meet a live thread of ours.
//
// Threads that libraries start and keep are not the suite's and are not
// counted: those a system library asks for (the OpenMP runtime's teams,
// Mesa's, GLib's, SDL's, Qt WebEngine's; most take the name of the thread
// that made them, so they are known by who asked for them, which the test
// program notes as each thread starts), and Qt's own, known by name (its
// D-Bus connection, its thread pool, its X event reader).
//
// Thread contract: the test program's main thread.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "ProcessThreads.h"

// Whether the thread is one a library started.
bool IsLibraryThread(const TThreadOfProcess &thread);

// Under the thread checker, starts the checker's background thread and
// notes it as a library's. The checker starts that thread by clone, never
// through pthread_create, along with the first thread the program starts,
// which would otherwise be one a case starts: the test main calls this
// before it notes the threads there at its start. Nothing otherwise.
void StartThreadCheckersThread();

// The threads of the suite that are not in `before` (thread ids), other
// than the calling one and the process's own (unless withProcessThreads),
// still running once given until `within` has passed to end.
std::vector<TThreadOfProcess> SuiteThreadsLeft(const std::set<pid_t> &before,
                                               std::chrono::milliseconds within,
                                               bool withProcessThreads = false);

// "name (id), name (id)".
std::string ThreadNames(const std::vector<TThreadOfProcess> &threads);

// Fails each case that leaves a thread of the suite running.
class TThreadsLeftCheck : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo &) override;
  void OnTestEnd(const testing::TestInfo &) override;

 private:
  std::set<pid_t> FBefore;
};

// How long a case's threads are given to end once it is over: a thread
// joined a moment ago is still listed for a moment, and a call given up at
// the end stops at its next step. 30 s, or the milliseconds in
// $ZEL_TEST_THREADS_END_WITHIN_MS (for the tests of this check).
std::chrono::milliseconds ThreadsEndWithin();
