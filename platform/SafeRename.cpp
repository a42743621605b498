#include "SafeRename.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool SameFile(const QByteArray &a, const QByteArray &b) {
  struct stat sa, sb;
  return ::lstat(a.constData(), &sa) == 0 && ::lstat(b.constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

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
  if (err == EEXIST && SameFile(f, t)) {
    const QString dir = QFileInfo(from).path();
    for (int attempt = 0; attempt < 8; ++attempt) {
      const QByteArray temp = FileNameToBytes(
          dir + QStringLiteral("/.rename-%1.tmp")
                    .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
      if (RenameOnce(f, temp) != 0) {
        if (errno == EEXIST) continue;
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
