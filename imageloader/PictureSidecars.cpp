/*
 * Finds the sidecar of a picture, the pictures that share it, and moves both to the trash in an
 * order that leaves no remaining picture without its sidecar. Readers of a sidecar are found by
 * matching base names in a folder listing that TSidecarReaders keeps between calls, so one object
 * can serve a whole batch of deletes.
 */
#include "PictureSidecars.h"

#include <sys/stat.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "CustomLog.h"
#include "Trash.h"
#include "U_FileAccessMutex.h"
#include "U_UnicodeUtils.h"
#include "U_XmpData.h"
#include "ZELImageLoader.h"
#include "ZELImageLoaderFactory.h"

namespace {

bool IsSidecarName(const QString &path) {
  return HasFileExtension(path, {".xmp"});
}

bool IsPicture(const QString &path) {
  return !IsSidecarName(path) && IsSupportedImageFile(path);
}

// A file of its own, neither a link nor a folder: what the trash holds while
// it takes it.
bool IsRegularFileItself(const QString &path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

QString ExistingSidecar(const QString &path) {
  if (!IsPicture(path)) return QString();
  const QString sidecar = TXmpData::SidecarName(path);
  return QFileInfo(sidecar).isFile() ? sidecar : QString();
}

bool SameFileContent(const QString &a, const QString &b) {
  QFile x(a), y(b);
  if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly) || x.size() != y.size()) return false;
  while (!x.atEnd()) {
    const QByteArray chunk = x.read(1 << 16);
    // An empty chunk before the end is a failed read and counts as different; two empty files
    // never enter the loop and are equal.
    if (chunk.isEmpty() || chunk != y.read(chunk.size())) return false;
  }
  return true;
}

QStringList TSidecarReaders::Of(const QString &sidecar) {
  const QString folder = PathFolder(sidecar, true);
  auto known = FFolders.find(folder);
  if (known == FFolders.end()) {
    // The listing is kept for the object's life, so a picture added to the folder later is not
    // counted.
    QHash<QString, QStringList> bases;
    for (const QString &name :
         QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
      bases[PathFileNameWithoutExt(name)] << name;
    known = FFolders.insert(folder, bases);
  }
  const QString sidecarName = PathFileName(sidecar);
  QStringList readers;
  for (const QString &name : known->value(PathFileNameWithoutExt(sidecarName))) {
    const QString path = folder + name;
    if (name != sidecarName && IsPicture(path)) readers << path;
  }
  return readers;
}

bool MoveToTrashWithSidecar(const QString &path, TSidecarReaders &readers, QString *error, int lockWaitMs) {
  const QString sidecar = ExistingSidecar(path);
  // The picture and the sidecar that goes with it are held while they go:
  // a file another program keeps locked stays, said so.
  TCommandFileHolds holds;
  if (IsRegularFileItself(path)) holds.Add(path, true);
  if (!sidecar.isEmpty() && IsRegularFileItself(sidecar)) {
    QStringList others = readers.Of(sidecar);
    // The picture is still in place here and counts as a reader itself. With a.jpg and a.png
    // sharing a.xmp, deleting a.jpg leaves a.png in the list and a.xmp is not held; deleting a.png
    // next empties it.
    others.removeAll(QDir::cleanPath(path));
    if (others.isEmpty()) holds.Add(sidecar, true);
  }
  QString notHeld;
  if (!holds.Begin(notHeld, lockWaitMs)) {
    if (error) *error = notHeld;
    return false;
  }
  if (!MoveToTrash(path, error)) return false;
  QString why;
  // Asked again after the move, when the picture itself no longer counts.
  if (!sidecar.isEmpty() && readers.Of(sidecar).isEmpty() && !MoveToTrash(sidecar, &why))
    GlobalAddLog(LK_WARNING, QStringLiteral("The sidecar of %1 stayed where it was: %2").arg(path, why));
  return true;
}

TTrashWait::TTrashWait() : FEnd(std::chrono::steady_clock::now() + FileAccessOtherProgramWait()) {}

int TTrashWait::LeftMs() const {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(FEnd - std::chrono::steady_clock::now()).count();
  return int(std::max<std::chrono::milliseconds::rep>(left, 0));
}

// Two passes, because a sidecar may stand before its picture: a.xmp, a.jpg gives a.jpg. A sidecar
// whose picture is not in paths is kept.
QStringList WithoutCarriedSidecars(const QStringList &paths) {
  QSet<QString> carried;
  for (const QString &path : paths) {
    const QString sidecar = ExistingSidecar(QDir::cleanPath(path));
    if (!sidecar.isEmpty()) carried.insert(sidecar);
  }
  QStringList kept;
  for (const QString &path : paths)
    if (!carried.contains(QDir::cleanPath(path))) kept << path;
  return kept;
}
