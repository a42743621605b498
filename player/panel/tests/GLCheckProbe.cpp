// Prints what the OpenGL check finds on this system, for tests that run it
// under different platforms and driver settings:
//   version=<major.minor or empty> support=<Ready|TooOld|NoCoreContext|NoOpenGL>
// Exits 77 (skipped) when asked for xcb without a display.
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

#include "U_Vrane_Check.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char **argv) {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform == "xcb" && !(std::getenv("DISPLAY") && *std::getenv("DISPLAY"))) return 77;
  QGuiApplication app(argc, argv);
  QString version;
  const TVraneGLSupport s = CheckOpenGL({}, &version);
  const char *name = s == TVraneGLSupport::Ready           ? "Ready"
                     : s == TVraneGLSupport::TooOld        ? "TooOld"
                     : s == TVraneGLSupport::NoCoreContext ? "NoCoreContext"
                                                           : "NoOpenGL";
  std::printf("version=%s support=%s\n", qPrintable(version), name);
  std::fflush(stdout);
#ifdef __SANITIZE_ADDRESS__
  // Leaks are looked for now, while the display is open: Mesa's software
  // driver is unloaded when the application object closes it, and a buffer
  // the driver keeps in its own globals for good would then be reported as
  // a leak from a module that is no longer there.
  __lsan_do_leak_check();
#endif
  return 0;
}
