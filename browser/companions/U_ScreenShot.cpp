#include "U_ScreenShot.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <vector>

// ZEL_SCREENSHOT_XCB comes from the build when xcb is there.
#if defined(ZEL_SCREENSHOT_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#else
#undef ZEL_SCREENSHOT_XCB
#define ZEL_SCREENSHOT_XCB 0
#endif

#include "Bitmap32Image.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "TBitmap32.h"
#include "Various_utils_Qt.h"
#include "ZELGDIPLoader.h"

bool ScreenCaptureAvailable(QString *why) {
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    if (why) *why = localise_in_code(QStringLiteral("Wayland does not let programs capture the desktop."));
    return false;
  }
  if (QGuiApplication::screens().isEmpty()) {
    if (why) *why = localise_in_code(QStringLiteral("There is no screen to capture."));
    return false;
  }
  return true;
}

bool CaptureDesktop(TBitmap32 &Bitmap, QString *why) {
  Bitmap.SetSize(0, 0);
  if (!ScreenCaptureAvailable(why)) return false;
  QRect desktop;
  for (const QScreen *s : QGuiApplication::screens()) desktop |= s->geometry();
  if (desktop.isEmpty()) {
    if (why) *why = localise_in_code(QStringLiteral("There is no screen to capture."));
    return false;
  }
  if (!Bitmap.SetSize(desktop.width(), desktop.height())) {
    if (why) *why = localise_in_code(QStringLiteral("Not enough memory to capture the desktop."));
    return false;
  }
  QImage canvas = Bitmap32AsQImage(Bitmap);
  canvas.fill(Qt::black);
  bool any = false;
  {
    QPainter painter(&canvas);
    for (QScreen *s : QGuiApplication::screens()) {
      const QPixmap shot = s->grabWindow(0);
      if (shot.isNull()) continue;
      // A screen's picture in device pixels goes into its logical place.
      painter.drawPixmap(s->geometry().translated(-desktop.topLeft()), shot);
      any = true;
    }
  }
  if (!any) {
    Bitmap.SetSize(0, 0);
    if (why) *why = localise_in_code(QStringLiteral("The screen could not be read."));
    return false;
  }
  return true;
}

namespace {

#if ZEL_SCREENSHOT_XCB
xcb_connection_t *XConnection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// The window at the top of w's branch, just under the root: a window
// manager's frame around it, or w itself; 0 when it is gone.
xcb_window_t TopOf(xcb_connection_t *c, xcb_window_t w) {
  for (int depth = 0; depth < 16; ++depth) {
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!tree) return 0;
    const xcb_window_t parent = tree->parent, root = tree->root;
    std::free(tree);
    if (parent == root || parent == XCB_WINDOW_NONE) return w;
    w = parent;
  }
  return w;
}

bool Viewable(xcb_connection_t *c, xcb_window_t w) {
  xcb_get_window_attributes_reply_t *a =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
  if (!a) return false;  // gone
  const bool viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(a);
  return viewable;
}

// Every request sent so far is done, and every event it caused has come in.
void RoundTrip(xcb_connection_t *c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}
#endif

}  // namespace

void WaitForClosedWindowsGone(int timeoutMs) {
  QCoreApplication::processEvents();
#if ZEL_SCREENSHOT_XCB
  xcb_connection_t *c = XConnection();
  if (!c) return;
  // The tops (frames) of our hidden windows that the screen still shows.
  std::vector<xcb_window_t> shown;
  for (QWindow *w : QGuiApplication::allWindows()) {
    if (w->isVisible() || !w->handle() || w->parent()) continue;
    if (const xcb_window_t top = TopOf(c, xcb_window_t(w->winId())); top && Viewable(c, top))
      shown.push_back(top);
  }
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    std::erase_if(shown, [c](xcb_window_t top) { return !Viewable(c, top); });
    if (shown.empty() || clock.elapsed() >= timeoutMs) loop.quit();
  });
  if (!shown.empty()) {
    poll.start(5);
    loop.exec();
  }
  // Our windows beneath were exposed as those went: the exposures are all
  // in once the server has answered, and each is drawn while it is handled
  // (what a capture reads next comes after those drawings).
  RoundTrip(c);
  QCoreApplication::processEvents();
  RoundTrip(c);
#else
  Q_UNUSED(timeoutMs);
#endif
}

QString ScreenshotName(const QString &folder, const QString &base, int n) {
  const QString prefix = folder.endsWith(u'/') ? folder + base : folder + u'/' + base;
  return n == 0 ? prefix + QStringLiteral(".jpg") : prefix + QStringLiteral("(%1).jpg").arg(n);
}

TScreenshotResult TakeScreenshot(const QString &folder, const QString &base, bool prompt,
                                 const std::function<QString(const QString &, const QString &)> &askName) {
  TScreenshotResult result;
  // A stored name that would leave the folder is not used.
  const bool usable = !base.isEmpty() && !base.contains(u'/') && !base.contains(QChar(0)) &&
                      base != QLatin1String(".") && base != QLatin1String("..");
  const QString name = usable ? base : QStringLiteral("Screenshot");
  QString chosen;
  if (prompt) {
    chosen = askName ? askName(folder, name) : QString();
    if (chosen.isEmpty()) return result;
  }
  // Not the menu that started it, nor the dialog that asked.
  WaitForClosedWindowsGone();
  TBitmap32 bitmap;
  QString why;
  if (!CaptureDesktop(bitmap, &why)) {
    result.Error = why;
    return result;
  }
  TZELGDIPLoader writer;
  // A name asked for is written as chosen (the dialog asked before
  // replacing); else the first free name once the picture is whole.
  if (prompt) {
    if (writer.SaveToJpgFile(bitmap, nullptr, chosen, 90, -1) == LOAD_SUCCESS) result.FileName = chosen;
  } else {
    chosen = ScreenshotName(folder, name, 0);
    result.FileName = writer.SaveToFreeName(
        [&](int n) { return ScreenshotName(folder, name, n); }, nullptr,
        [&](QIODevice &s) { return writer.SaveToJpgStream(bitmap, nullptr, s, 90, -1); });
  }
  if (result.FileName.isEmpty())
    result.Error = SafeFormat(localise_in_code(QStringLiteral("Unable to save the screenshot as \"%s\".")),
                              {IsolatedText(chosen)});
  return result;
}
