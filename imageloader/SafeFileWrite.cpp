#include "SafeFileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "FileSystemKind.h"
#include "RegularFile.h"

namespace {

// Copies every extended attribute the process may read and set. Attributes of
// name spaces that need privileges (trusted., security.) are skipped quietly
// when the system refuses them; user attributes and access lists must come
// through, since losing them would lose the user's data.
bool CopyAttributes(const QByteArray &from, int toFd, int &err) {
  std::vector<char> names;
  for (int attempt = 0;; ++attempt) {
    ssize_t size = ::listxattr(from.constData(), nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return true;
      err = errno;
      return false;
    }
    if (size == 0) return true;
    names.resize(size_t(size));
    ssize_t got = ::listxattr(from.constData(), names.data(), names.size());
    if (got >= 0) {
      names.resize(size_t(got));
      break;
    }
    if (errno != ERANGE || attempt > 3) {
      err = errno;
      return false;
    }
  }
  std::vector<char> value;
  for (size_t i = 0; i < names.size();) {
    const char *name = names.data() + i;
    const size_t len = strnlen(name, names.size() - i);
    i += len + 1;
    if (len == 0) continue;
    const bool required =
        std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "system.posix_acl", 16) == 0;
    ssize_t size = ::getxattr(from.constData(), name, nullptr, 0);
    if (size >= 0) {
      value.resize(size_t(size) + 1);
      size = ::getxattr(from.constData(), name, value.data(), size_t(size));
    }
    if (size < 0 || ::fsetxattr(toFd, name, value.data(), size_t(size), 0) != 0) {
      if (required) {
        err = errno;
        return false;
      }
    }
  }
  return true;
}

bool SetError(QString *error, const QString &text) {
  if (error) *error = text;
  return false;
}

// A file system full while target's new content was written: a card said
// as such.
QString NoRoomError(const QString &target) {
  const QString folder = QFileInfo(target).path();
  const TFileSystemFamily family = FileSystemFamilyOf(folder);
  return family == TFileSystemFamily::Other
             ? QStringLiteral("cannot write the new content of %1: the file system of %2 is full")
                   .arg(target, folder)
             : QStringLiteral("cannot write the new content of %1: the %2 card at %3 is full")
                   .arg(target, FamilyName(family), folder);
}

}  // namespace

QString AttributeWriteError(const QString &fileName, int err, qsizetype size) {
  if (err == ENOSPC || err == E2BIG || err == ERANGE)
    return QStringLiteral(
               "the per-image record of %1 (%2 bytes) is larger than the file system allows for "
               "an extended attribute")
        .arg(fileName)
        .arg(size);
  if (err == ENOTSUP) return QStringLiteral("%1: the file system keeps no extended attributes").arg(fileName);
  return QStringLiteral("cannot store the per-image record of %1: %2")
      .arg(fileName, QString::fromLocal8Bit(std::strerror(err)));
}

bool ReadWholeFile(const QString &fileName, QByteArray &data, QString *error, qint64 maxSize) {
  return ReadRegularFile(fileName, data, maxSize, error);
}

namespace {

// Writes data into file, to take the place of target: with the owner,
// permissions and extended attributes of original (null for a new file,
// which gets the mode of a new file) and attributes, flushed to disk.
bool FillNewFile(TNewFile &file, const QString &target, const QByteArray &data, const struct stat *original,
                 const QList<TNewAttribute> &attributes, QString *error) {
  auto systemError = [&](const QString &what, int err) {
    return SetError(
        error, QStringLiteral("%1 %2: %3").arg(what, target, QString::fromLocal8Bit(std::strerror(err))));
  };
  const int fd = file.Fd();
  int err = 0;
  // A full card's driver may say "Operation not permitted" (fusefat).
  auto full = [&](int e) {
    return WriteFoundNoRoom(e, fd, data.size() - std::max<qint64>(::lseek(fd, 0, SEEK_CUR), 0));
  };
  if (!file.Write(data, err)) {
    if (full(err)) return SetError(error, NoRoomError(target));
    return systemError(QStringLiteral("cannot write the new content of"), err);
  }
  if (original) {
    // Owner first: changing it may clear set-id bits that fchmod then
    // restores. A file the user cannot hand back to its owner is refused:
    // replacing it would quietly make it the user's own.
    struct stat made {};
    if (::fstat(fd, &made) != 0)
      return systemError(QStringLiteral("cannot inspect the new content of"), errno);
    if ((made.st_uid != original->st_uid || made.st_gid != original->st_gid) &&
        ::fchown(fd, original->st_uid, original->st_gid) != 0)
      return SetError(error,
                      QStringLiteral("cannot replace %1: its owner or group (%2:%3) could not be kept, and "
                                     "the file would become yours (%4)")
                          .arg(target)
                          .arg(original->st_uid)
                          .arg(original->st_gid)
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Where the file system keeps no permission bits (FAT through FUSE), the
    // new content has the file system's own, as the original had.
    if (::fchmod(fd, original->st_mode & 07777) != 0 && !KeepsNoPermissions(errno, fd))
      return systemError(QStringLiteral("cannot keep the permissions of"), errno);
    if (!CopyAttributes(QFile::encodeName(target), fd, err))
      return systemError(QStringLiteral("cannot keep the attributes of"), err);
  } else if (::fchmod(fd, NewFileMode()) != 0 && !KeepsNoPermissions(errno, fd)) {
    return systemError(QStringLiteral("cannot set the permissions of"), errno);
  }
  for (const TNewAttribute &a : attributes) {
    if (::fsetxattr(fd, a.Name.constData(), a.Value.constData(), size_t(a.Value.size()), 0) == 0) continue;
    if (errno == ENOTSUP) continue;
    return SetError(error, AttributeWriteError(target, errno, a.Value.size()));
  }
  if (::fsync(fd) != 0) {
    err = errno;
    if (full(err)) return SetError(error, NoRoomError(target));
    return systemError(QStringLiteral("cannot flush the new content of"), err);
  }
  return true;
}

}  // namespace

bool ReplaceFileContents(const QString &fileName, const QByteArray &data, QString *error,
                         const QList<TNewAttribute> &attributes, const TFileIdentity *read) {
  QString target = fileName;
  const QFileInfo info(fileName);
  if (info.isSymLink()) {
    target = info.canonicalFilePath();
    if (target.isEmpty()) return SetError(error, QStringLiteral("cannot resolve link %1").arg(fileName));
  }
  const QByteArray targetPath = QFile::encodeName(target);
  auto systemError = [&](const QString &what, int err) {
    return SetError(
        error, QStringLiteral("%1 %2: %3").arg(what, target, QString::fromLocal8Bit(std::strerror(err))));
  };

  // The file to replace, as it was when it was read: the one the caller
  // read, else the one the caller's write lock holds, as it was locked,
  // else the one there now.
  TFileIdentity expected;
  struct stat original {};
  const bool exists = ::stat(targetPath.constData(), &original) == 0;
  if (!exists && errno != ENOENT) return systemError(QStringLiteral("cannot inspect"), errno);
  if (read)
    expected = *read;
  else if (FileAccessWrittenFile(target, &expected) == TWrittenFile::Unknown && exists)
    expected = FileIdentityOf(original);
  if (exists != expected.Exists || (exists && !IsExpectedFile(original, expected)))
    return SetError(error, NotExpectedText(target, expected));
  // A link to a device or a pipe (a cache file linked to /dev/zero) must
  // not have its target replaced by a file.
  if (exists && !S_ISREG(original.st_mode))
    return SetError(error, QStringLiteral("%1 is no regular file; it is left as it is").arg(target));
  // Renaming would replace a file that its owner made read-only; writing in
  // place would not, and neither does this.
  if (exists && ::access(targetPath.constData(), W_OK) != 0)
    return systemError(QStringLiteral("cannot write"), errno);

  TNewFile file;
  if (!file.Create(target, error) ||
      !FillNewFile(file, target, data, exists ? &original : nullptr, attributes, error))
    return false;
  const int fd = file.Fd();
  if (file.Place(expected, error) != TNewFile::TPlaced::Placed) return false;
  // The new file is locked through fd since it was made: the caller's write
  // lock moves over to it before the old file is let go.
  FileAccessAdoptReplacement(target, fd);
  return file.Close(error);
}

QString WriteNewFile(const std::function<QString(int n)> &candidate, const QByteArray &data, QString *error,
                     const QList<TNewAttribute> &attributes) {
  const QString first = candidate(0);
  TNewFile file;
  if (!file.Create(first, error) || !FillNewFile(file, first, data, nullptr, attributes, error))
    return QString();
  const QString name = file.PlaceAtFreeName(candidate, error);
  return !name.isEmpty() && file.Close(error) ? name : QString();
}
