#include "SafeRename.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "FileNameText.h"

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
    if (errno == EPERM || errno == EMLINK) errno = EOPNOTSUPP;  // no hard links here (FAT and the like)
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

bool RenameNoReplace(const QString &from, const QString &to, TRenameStatus *status) {
  if (status) *status = TRenameStatus();
  // By their own bytes: a name that is not valid UTF-8 is renamed too (the
  // user's way to make it one).
  const QByteArray f = FileNameToBytes(from), t = FileNameToBytes(to);
  if (f.isEmpty() || t.isEmpty()) return Fail(status, ENOENT);
  if (f == t) return true;
  if (RenameOnce(f, t) == 0) return true;
  int err = errno;
  // "a.jpg" to "A.jpg" where case does not count: the "existing" file is the file itself.
  if (err == EEXIST && SameFile(from, to)) {
    const QString dir = QFileInfo(from).path();
    for (int attempt = 0; attempt < 8; ++attempt) {
      const QByteArray temp = FileNameToBytes(
          dir + QStringLiteral("/.rename-%1.tmp")
                    .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
      if (RenameOnce(f, temp) != 0) {
        if (errno == EEXIST) continue;
        // No rename that keeps a name (FAT through FUSE): the only file under
        // the new name is this one, and such a file system renames it in place.
        if (errno == EOPNOTSUPP && ::rename(f.constData(), t.constData()) == 0) return true;
        return Fail(status, errno);
      }
      if (RenameOnce(temp, t) == 0) return true;
      err = errno;
      RenameOnce(temp, f);  // back to the old name
      return Fail(status, err);
    }
  }
  return Fail(status, err);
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
