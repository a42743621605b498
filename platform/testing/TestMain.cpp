// GoogleTest main for tests that need a Qt application object. Built three
// times: with a QCoreApplication, a QGuiApplication or a QApplication.
#include <gtest/gtest.h>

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
  TestApp app(argc, argv);
  return RUN_ALL_TESTS();
}
