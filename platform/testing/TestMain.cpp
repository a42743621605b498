// GoogleTest main of the suite's tests. Built four times: with a
// QCoreApplication, a QGuiApplication or a QApplication, and with no Qt at
// all for tests of code that has none.
//
// Every case is checked for threads it leaves running (ThreadsLeft.h); at
// the end the process's own threads are ended and checked too, before the
// leak check, so a thread left running fails by name, never by a crash of
// the leak checker that meets it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "ThreadsLeft.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#if ZEL_TEST_APP >= 0
#include "AbandonableCall.h"
#include "PrivateFolders.h"
#endif

#if ZEL_TEST_APP == 2
#include <QApplication>
using TestApp = QApplication;
#elif ZEL_TEST_APP == 1
#include <QGuiApplication>
using TestApp = QGuiApplication;
#elif ZEL_TEST_APP == 0
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  StartThreadCheckersThread();
  std::set<pid_t> before;
  for (const TThreadOfProcess &thread : ThreadsOfProcess()) before.insert(thread.Id);
  ::testing::UnitTest::GetInstance()->listeners().Append(new TThreadsLeftCheck);
  int result = 0;
#if ZEL_TEST_APP >= 0
  // Tests draw offscreen unless the caller chose a platform (tests that need
  // a real X server set it themselves).
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Before the application object, which reads some of them once.
  TPrivateFolders folders;
  {
    TestApp app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  // Calls given up that still run are told to stop and waited for; the
  // process's services end their threads.
  const int callsLeft = EndProcessThreads(ThreadsEndWithin());
#else
  result = RUN_ALL_TESTS();
  RunProcessThreadsEnds();
  const int callsLeft = 0;
#endif
  // Those it cannot end are named, and the process ends without the leak
  // check and the ends of its statics, which they may be using.
  if (const auto left = SuiteThreadsLeft(before, ThreadsEndWithin(), true); !left.empty() || callsLeft > 0) {
    std::fprintf(stderr, "threads still running at the end of the test program: %s",
                 ThreadNames(left).c_str());
    if (callsLeft > 0) std::fprintf(stderr, " (%d calls given up that did not stop among them)", callsLeft);
    std::fprintf(stderr, "\n");
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(1);
  }
#ifdef __SANITIZE_ADDRESS__
  // The leak check runs here, once the tests and the application object are
  // gone, rather than after the program's end. There Qt's own threads (the
  // D-Bus connection's, for one) end as the program's statics are torn
  // down. They run detached, so a thread that is still ending may hold the
  // last reference to its thread data, and the check would report that as a
  // leak now and then.
  __lsan_do_leak_check();
#endif
  return result;
}
