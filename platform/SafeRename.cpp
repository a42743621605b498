#include "SafeRename.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "FileNameText.h"
#include "FileSystemKind.h"
#include "NewFile.h"

namespace {

bool Fail(TRenameStatus *status, int err) {
  if (!status) return false;
  status->Errno = err;
  status->Message = QString::fromLocal8Bit(strerror(err));
  switch (err) {
    case EEXIST:
    case ENOTEMPTY:
      status->Error = ERenameError::Exists;
      break;
    case ENOENT:
      status->Error = ERenameError::NotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      status->Error = ERenameError::AccessDenied;
      break;
    case EXDEV:
      status->Error = ERenameError::CrossDevice;
      break;
    case ENAMETOOLONG:
      status->Error = ERenameError::NameTooLong;
      break;
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
      status->Error = ERenameError::NotSupported;
      break;
    default:
      status->Error = ERenameError::Other;
      break;
  }
  return false;
}

// One rename that never replaces; errno set on failure.
int RenameOnce(const QByteArray &from, const QByteArray &to) {
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  // Without the flag: a hard link claims the new name or fails on an existing one.
  struct stat st;
  if (::lstat(from.constData(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (::link(from.constData(), to.constData()) != 0) {
    // No hard links here (FAT and the like).
    if (errno == EPERM || errno == EMLINK || errno == ENOSYS) errno = EOPNOTSUPP;
    return -1;
  }
  if (::unlink(from.constData()) != 0) {
    const int err = errno;
    ::unlink(to.constData());  // leave things as they were
    errno = err;
    return -1;
  }
  return 0;
}

// How many entries of folder are named name, letter case ignored, and
// whether one of them is name exactly; -1 when the folder cannot be read.
int EntriesIgnoringCase(const QByteArray &folder, const QString &name, bool &exact) {
  exact = false;
  DIR *dir = ::opendir(folder.constData());
  if (!dir) return -1;
  int found = 0;
  while (const dirent *e = ::readdir(dir)) {
    const QString entry = QString::fromUtf8(e->d_name);
    if (entry.compare(name, Qt::CaseInsensitive) != 0) continue;
    ++found;
    if (entry == name) exact = true;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

bool SameFile(const QString &a, const QString &b) {
  const QByteArray x = FileNameToBytes(a), y = FileNameToBytes(b);
  struct stat sa, sb;
  if (x.isEmpty() || y.isEmpty() || ::lstat(x.constData(), &sa) != 0 || ::lstat(y.constData(), &sb) != 0 ||
      sa.st_dev != sb.st_dev)
    return false;
  if (sa.st_ino == sb.st_ino) return true;
  // A file system that ignores case and numbers its files by the name they
  // were looked up by (FAT and exFAT through FUSE): two names that differ
  // only in case are one file when their folder is one and holds a single
  // entry of that name, which one of them (or both) reached only by
  // ignoring case.
  const QString na = QFileInfo(a).fileName(), nb = QFileInfo(b).fileName();
  if (na == nb || na.compare(nb, Qt::CaseInsensitive) != 0) return false;
  const QString fa = QFileInfo(a).path(), fb = QFileInfo(b).path();
  if (QDir::cleanPath(fa) != QDir::cleanPath(fb) && !SameFile(fa, fb)) return false;
  bool exactA = false, exactB = false;
  if (EntriesIgnoringCase(FileNameToBytes(fa), na, exactA) != 1) return false;
  EntriesIgnoringCase(FileNameToBytes(fa), nb, exactB);
  return !(exactA && exactB);
}

bool SameFileNewCase(const QString &a, const QString &b) {
  const QFileInfo x(a), y(b);
  if (x.fileName() == y.fileName() || x.fileName().compare(y.fileName(), Qt::CaseInsensitive) != 0) return false;
  if (QDir::cleanPath(x.path()) != QDir::cleanPath(y.path()) && !SameFile(x.path(), y.path())) return false;
  return SameFile(a, b);
}

bool LeadsToOneFile(const QString &a, const QString &b) {
  if (SameFile(a, b)) return true;
  char ra[PATH_MAX], rb[PATH_MAX];
  if (!::realpath(FileNameToBytes(a).constData(), ra) || !::realpath(FileNameToBytes(b).constData(), rb))
    return false;
  const QString x = FileNameFromBytes(ra), y = FileNameFromBytes(rb);
  return x == y || SameFile(x, y);
}

namespace {

// One rename onto a free name; a look just before a plain rename where the
// file system knows no rename that keeps one. errno set on failure.
int RenameWhileFree(const QByteArray &from, const QByteArray &to) {
  if (RenameOnce(from, to) == 0) return 0;
  if (errno != EOPNOTSUPP) return -1;
  struct stat st;
  if (::lstat(to.constData(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return ::rename(from.constData(), to.constData());
}

// "a.jpg" to "A.jpg" where case does not count: the name "taken" is the
// file's own, so it steps aside under a free name first, recorded for a
// sweep should the program be killed in between.
bool RenameThroughTemporary(const QString &from, const QString &to, TRenameStatus *status) {
  TSetAside record;
  QString why;
  QString temp;
  if (record.Expect(to, from, &why)) temp = record.Take(from, &why);
  if (temp.isEmpty()) {
    record.Done();
    const bool failed = Fail(status, EIO);
    if (status) status->Message = why;
    return failed;
  }
  const QByteArray t = FileNameToBytes(temp);
  if (RenameWhileFree(t, FileNameToBytes(to)) == 0) {
    record.Done();
    return true;
  }
  const int err = errno;
  if (RenameWhileFree(t, FileNameToBytes(from)) == 0) record.Done();  // back to the old name
  return Fail(status, err);
}

bool Rename(const QString &from, const QString &to, TRenameStatus *status, bool lookWhereNeeded) {
  if (status) *status = TRenameStatus();
  // By their own bytes: a name that is not valid UTF-8 is renamed too (the
  // user's way to make it one).
  const QByteArray f = FileNameToBytes(from), t = FileNameToBytes(to);
  if (f.isEmpty() || t.isEmpty()) return Fail(status, ENOENT);
  if (f == t) return true;
  const TFileSystemFamily refusing = FamilyRefusingName(to);
  if (refusing != TFileSystemFamily::Other) {
    Fail(status, EINVAL);
    if (status) {
      status->Error = ERenameError::NameNotHeld;
      status->Message = QStringLiteral("the %1 file system cannot hold the name %2")
                            .arg(FamilyName(refusing), FileNameForDisplay(QFileInfo(to).fileName()));
    }
    return false;
  }
  if ((lookWhereNeeded ? RenameWhileFree(f, t) : RenameOnce(f, t)) == 0) return true;
  const int err = errno;
  if (err == EEXIST && SameFile(from, to)) return RenameThroughTemporary(from, to, status);
  return Fail(status, err);
}

}  // namespace

bool RenameNoReplace(const QString &from, const QString &to, TRenameStatus *status) {
  return Rename(from, to, status, false);
}

bool RenameToFreeName(const QString &from, const QString &to, TRenameStatus *status) {
  return Rename(from, to, status, true);
}

QString ListedName(const QString &path) {
  const QFileInfo info(path);
  const QString name = info.fileName();
  DIR *dir = ::opendir(FileNameToBytes(info.path()).constData());
  if (!dir) return path;
  QString listed;
  int found = 0;
  while (const dirent *e = ::readdir(dir)) {
    const QString entry = QString::fromUtf8(e->d_name);
    if (entry == name) {
      found = 0;
      break;
    }
    if (entry.compare(name, Qt::CaseInsensitive) == 0 && ++found == 1) listed = entry;
  }
  ::closedir(dir);
  return found == 1 ? info.path() + u'/' + listed : path;
}
