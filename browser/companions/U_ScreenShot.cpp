#include "U_ScreenShot.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include "Bitmap32Image.h"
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
    result.Error =
        SafeFormat(localise_in_code(QStringLiteral("Unable to save the screenshot as \"%s\".")), {chosen});
  return result;
}
