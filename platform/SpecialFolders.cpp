/*
 * Turns a folder kind into a path through Qt's writable locations; ZelFolder builds on that path
 * and creates what is missing, passing a failure on as an empty string.
 */
#include "SpecialFolders.h"

#include <QDir>
#include <QStandardPaths>

QString SpecialFolderPath(TSpecialFolder folder) {
  QStandardPaths::StandardLocation loc = QStandardPaths::GenericDataLocation;
  switch (folder) {
    case TSpecialFolder::AppData: loc = QStandardPaths::GenericDataLocation; break;
    case TSpecialFolder::LocalAppData: loc = QStandardPaths::GenericCacheLocation; break;
    case TSpecialFolder::Temp: loc = QStandardPaths::TempLocation; break;
    case TSpecialFolder::Pictures: loc = QStandardPaths::PicturesLocation; break;
    case TSpecialFolder::Documents: loc = QStandardPaths::DocumentsLocation; break;
    case TSpecialFolder::Fonts: loc = QStandardPaths::FontsLocation; break;
  }
  // Trailing slashes go, so "/data//" becomes "/data"; a lone "/" stays.
  QString path = QStandardPaths::writableLocation(loc);
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

QString ZelFolder(TSpecialFolder folder, const QString &sub) {
  const QString base = SpecialFolderPath(folder);
  // Without this check an empty base would give "/ZEL", at the root of the file system.
  if (base.isEmpty()) return QString();
  QString path = base + QLatin1String("/ZEL");
  if (!sub.isEmpty()) path += QLatin1Char('/') + sub;
  if (!QDir().mkpath(path)) return QString();
  return QDir::cleanPath(path);
}
