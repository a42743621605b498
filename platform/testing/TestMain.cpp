// GoogleTest main for tests that need a Qt application object. Built three
// times: with a QCoreApplication, a QGuiApplication or a QApplication.
#include <gtest/gtest.h>

#include "PrivateFolders.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#if ZEL_TEST_APP == 2
#include <QApplication>
using TestApp = QApplication;
#elif ZEL_TEST_APP == 1
#include <QGuiApplication>
using TestApp = QGuiApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Tests draw offscreen unless the caller chose a platform (tests that need
  // a real X server set it themselves).
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Before the application object, which reads some of them once.
  TPrivateFolders folders;
  int result = 0;
  {
    TestApp app(argc, argv);
    result = RUN_ALL_TESTS();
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
