#include "U_ScreenShot.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include "Bitmap32Image.h"
#include "LocaliseInCode.h"
#include "TBitmap32.h"
#include "U_CommandNames.h"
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

QString ReserveScreenshotName(const QString &folder, const QString &base) {
  const QString prefix = folder.endsWith(u'/') ? folder + base : folder + u'/' + base;
  return ReserveFreeName([&](int n) {
    return n == 0 ? prefix + QStringLiteral(".jpg") : prefix + QStringLiteral("(%1).jpg").arg(n);
  });
}

TScreenshotResult TakeScreenshot(const QString &folder, const QString &base, bool prompt,
                                 const std::function<QString(const QString &, const QString &)> &askName) {
  TScreenshotResult result;
  // A stored name that would leave the folder is not used.
  const bool usable = !base.isEmpty() && !base.contains(u'/') && !base.contains(QChar(0)) &&
                      base != QLatin1String(".") && base != QLatin1String("..");
  const QString name = usable ? base : QStringLiteral("Screenshot");
  QString target;
  bool reserved = false;
  if (prompt) {
    target = askName ? askName(folder, name) : QString();
    if (target.isEmpty()) return result;
  } else {
    target = ReserveScreenshotName(folder, name);
    reserved = !target.isEmpty();
    if (!reserved) {
      result.Error = SafeFormat(localise_in_code(QStringLiteral("Unable to create a file for the screenshot in \"%s\".")),
                                {folder});
      return result;
    }
  }
  TBitmap32 bitmap;
  QString why;
  if (!CaptureDesktop(bitmap, &why)) {
    if (reserved) QFile::remove(target);
    result.Error = why;
    return result;
  }
  if (TZELGDIPLoader().SaveToJpgFile(bitmap, nullptr, target, 90, -1) != LOAD_SUCCESS) {
    if (reserved) QFile::remove(target);
    result.Error = SafeFormat(localise_in_code(QStringLiteral("Unable to save the screenshot as \"%s\".")), {target});
    return result;
  }
  result.FileName = target;
  return result;
}
