#include "SafeFileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool SetError(QString *error, const QString &what, const QString &file, int err) {
  if (error) *error = QStringLiteral("%1 %2: %3").arg(what, file, QString::fromLocal8Bit(std::strerror(err)));
  return false;
}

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

}  // namespace

bool ReadWholeFile(const QString &fileName, QByteArray &data, QString *error, qint64 maxSize) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("cannot open %1: %2").arg(fileName, file.errorString());
    return false;
  }
  if (file.size() > maxSize) {
    if (error) *error = QStringLiteral("%1 is too large").arg(fileName);
    return false;
  }
  data = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    if (error) *error = QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString());
    return false;
  }
  return true;
}

bool ReplaceFileContents(const QString &fileName, const QByteArray &data, QString *error) {
  QString target = fileName;
  const QFileInfo info(fileName);
  if (info.isSymLink()) {
    target = info.canonicalFilePath();
    if (target.isEmpty()) return SetError(error, QStringLiteral("cannot resolve link"), fileName, ENOENT);
  }
  const QByteArray targetPath = QFile::encodeName(target);
  struct stat original {};
  const bool exists = ::stat(targetPath.constData(), &original) == 0;
  if (!exists && errno != ENOENT) return SetError(error, QStringLiteral("cannot inspect"), target, errno);
  // Renaming would replace a file that its owner made read-only; writing in
  // place would not, and neither does this.
  if (exists && ::access(targetPath.constData(), W_OK) != 0)
    return SetError(error, QStringLiteral("cannot write"), target, errno);

  const QString folder = QFileInfo(target).absolutePath();
  QByteArray tempPath = QFile::encodeName(folder + QLatin1String("/.") + QFileInfo(target).fileName() +
                                          QLatin1String(".zel-XXXXXX"));
  const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
  if (fd < 0) return SetError(error, QStringLiteral("cannot create a temporary file beside"), target, errno);

  int err = 0;
  auto fail = [&](const QString &what) {
    ::close(fd);
    ::unlink(tempPath.constData());
    return SetError(error, what, target, err);
  };

  for (qsizetype done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return fail(QStringLiteral("cannot write the new content of"));
    }
    done += n;
  }
  if (exists) {
    // Owner first: changing it may clear set-id bits that fchmod then restores.
    if (::fchown(fd, original.st_uid, original.st_gid) != 0 && errno != EPERM) {
      err = errno;
      return fail(QStringLiteral("cannot keep the owner of"));
    }
    if (::fchmod(fd, original.st_mode & 07777) != 0) {
      err = errno;
      return fail(QStringLiteral("cannot keep the permissions of"));
    }
    if (!CopyAttributes(targetPath, fd, err)) return fail(QStringLiteral("cannot keep the attributes of"));
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) {
      err = errno;
      return fail(QStringLiteral("cannot set the permissions of"));
    }
  }
  if (::fsync(fd) != 0) {
    err = errno;
    return fail(QStringLiteral("cannot flush the new content of"));
  }
  if (::close(fd) != 0) {
    err = errno;
    ::unlink(tempPath.constData());
    return SetError(error, QStringLiteral("cannot close the new content of"), target, err);
  }
  if (::rename(tempPath.constData(), targetPath.constData()) != 0) {
    err = errno;
    ::unlink(tempPath.constData());
    return SetError(error, QStringLiteral("cannot replace"), target, err);
  }
  // Make the rename itself durable.
  const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}
