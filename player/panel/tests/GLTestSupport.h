#pragma once
// Shared by the tests that draw: they need a real X server (xvfb-run) and
// Mesa's software renderer. Without a display they skip.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLWidget>
#include <QWindow>

#include <cstdlib>

#include <dlfcn.h>

#include "ZELthumbDBMenCache.h"

// Runs before main: the test main keeps a platform chosen here. With a
// display the panels draw through xcb and Mesa's llvmpipe; without one the
// tests skip.
inline bool ChooseGLPlatform() {
  if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    // Kept loaded to the end, so the leak checker can name Mesa's own
    // allocations (and the suppression list skip them).
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    return true;
  }
  return false;
}

inline bool HasDisplay() {
  static const bool has = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
  return has;
}

// Shows a top-level widget at the given size and waits until it is on screen.
inline bool ShowAndWait(QWidget &w, int width, int height) {
  // Qt's accessibility bridge opens the session bus at the first show, which
  // starts Qt's D-Bus thread. Opened here first, the thread is started from
  // the function by which the race checker knows it (scripts/tsan.supp).
  static const bool busOpened = ThumbnailerSessionBus().isConnected() || true;
  (void)busOpened;
  w.resize(width, height);
  w.show();
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (w.windowHandle() && w.windowHandle()->isExposed() && w.width() == width &&
        w.height() == height)
      return true;
  }
  return false;
}

template <class Pred>
bool SpinUntil(Pred pred, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

inline QRgb Pixel(const QImage &img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }
