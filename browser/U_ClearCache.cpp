#include "U_ClearCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "U_MetaDataManager.h"

namespace {

// The folder without links in its path, or empty when it is none.
QString RealFolder(const QString &folder) {
  const QFileInfo info(folder);
  if (!info.exists() || !info.isDir()) return QString();
  return info.canonicalFilePath();
}

void Clean(const QString &folder, const QString &thumbExt, bool top, TClearCacheResult &result) {
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo &entry : entries) {
    const QString path = entry.absoluteFilePath();
    struct stat st {};
    // lstat: a link is looked at, never through.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      Clean(path, thumbExt, false, result);
    } else if (S_ISREG(st.st_mode) && IsSuiteCacheName(entry.fileName(), thumbExt)) {
      if (::unlink(QFile::encodeName(path).constData()) == 0)
        ++result.Deleted;
      else
        result.Failures << path;
    }
  }
  // A folder the cleaning emptied goes; rmdir never takes one with content.
  if (!top) ::rmdir(QFile::encodeName(folder).constData());
}

}  // namespace

bool CacheFolderAllowed(const QString &folder, const QString &home) {
  const QString real = RealFolder(folder);
  if (real.isEmpty() || real == QLatin1String("/")) return false;
  // The folder must be one as named, not a link to somewhere else.
  if (QFileInfo(QDir::cleanPath(folder)).isSymLink()) return false;
  for (const QString &h : {QDir::cleanPath(home), RealFolder(home)}) {
    if (h.isEmpty()) continue;
    if (real == h || h.startsWith(real + u'/')) return false;
  }
  return true;
}

bool IsSuiteCacheName(const QString &name, const QString &thumbExt) {
  if (name == QLatin1String(kAlbumListName)) return true;
  if (name.size() > 6 && name.endsWith(QLatin1String(".album"))) return true;
  if (name.size() > 5 && name.endsWith(QLatin1String(".meta"))) return true;
  // A mapped thumbnail: the picture's own name, which has an extension,
  // then the cache's extension ("IMG_1.JPG" alone is not one of ours).
  if (thumbExt.isEmpty() || !name.endsWith(thumbExt)) return false;
  const QString own = name.chopped(thumbExt.size());
  const qsizetype dot = own.lastIndexOf(u'.');
  return dot > 0 && dot < own.size() - 1;
}

TClearCacheResult ClearCacheFolder(const QString &folder, const QString &thumbExt, const QString &home) {
  TClearCacheResult result;
  if (!QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink()) return result;  // Missing
  if (!CacheFolderAllowed(folder, home)) {
    result.Kind = TClearCacheResult::Refused;
    return result;
  }
  Clean(QDir::cleanPath(folder), thumbExt, true, result);
  result.Kind = result.Failures.isEmpty() ? TClearCacheResult::Cleared : TClearCacheResult::Failed;
  return result;
}
