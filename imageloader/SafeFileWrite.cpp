#include "SafeFileWrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "RegularFile.h"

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

constexpr char kTempPrefix[] = ".zel-";
constexpr int kHashDigits = 16;
constexpr int kRandomChars = 6;

// A short, stable stand-in for the target's name: names near the file
// system's limit still leave room for the temporary's.
QByteArray TempStem(const QByteArray &targetName) {
  quint64 hash = 14695981039346656037ull;  // FNV-1a
  for (char c : targetName) hash = (hash ^ quint8(c)) * 1099511628211ull;
  return kTempPrefix + QByteArray::number(hash, 16).rightJustified(kHashDigits, '0') + '-';
}

QByteArray RandomSuffix() {
  static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QByteArray out(kRandomChars, Qt::Uninitialized);
  for (char &c : out) c = chars[QRandomGenerator::global()->bounded(int(sizeof chars - 1))];
  return out;
}

// The name the writers before this one gave their temporaries:
// "." + target name + ".zel-" + six characters.
bool IsOlderTemporaryName(const QByteArray &name) {
  const qsizetype tag = name.size() - kRandomChars - 5;
  return name.startsWith('.') && tag > 1 && name.mid(tag, 5) == ".zel-";
}

// Removes temporaries of ours in the folder that no writer holds any more
// (a writer keeps its temporary locked until the rename). Older temporaries
// came from writers that took no lock: those go only once they are clearly
// abandoned. Only the user's own files are touched.
void RemoveStaleTemporaries(const QByteArray &folder) {
  const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR *dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  const time_t now = ::time(nullptr);
  while (const dirent *entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    const bool current = IsReplacementTemporaryName(name);
    if (!current && !IsOlderTemporaryName(name)) continue;
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    // A named temporary is locked from before it has a name, except for the
    // instant a writer without O_TMPFILE needs between making and locking it.
    if (now - st.st_mtime < (current ? 10 : 3600)) continue;
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(dirFd, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

// The new content's file: unnamed where the file system allows, locked
// either way. named tells which kind it is.
int CreateTemporary(const QByteArray &folder, const QByteArray &stem, QByteArray &tempPath, bool tryUnnamed,
                    bool &named) {
  int fd = -1;
  named = false;
  if (tryUnnamed) {
    fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  if (fd < 0) {
    tempPath = folder + '/' + stem + "XXXXXX";
    fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    named = true;
  }
  ::flock(fd, LOCK_EX | LOCK_NB);  // fresh, so nobody else can hold it
  return fd;
}

// Gives an unnamed temporary its short name in the folder.
bool LinkTemporary(int fd, const QByteArray &folder, const QByteArray &stem, QByteArray &tempPath) {
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = folder + '/' + stem + RandomSuffix();
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, tempPath.constData(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

bool WriteAll(int fd, const QByteArray &data, int &err) {
  for (qsizetype done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

bool IsReplacementTemporaryName(const QByteArray &name) {
  if (name.size() != int(sizeof kTempPrefix) - 1 + kHashDigits + 1 + kRandomChars ||
      !name.startsWith(kTempPrefix))
    return false;
  const qsizetype dash = sizeof kTempPrefix - 1 + kHashDigits;
  for (qsizetype i = sizeof kTempPrefix - 1; i < dash; ++i)
    if (!std::isxdigit(quint8(name[i]))) return false;
  return name[dash] == '-';
}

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

bool ReplaceFileContents(const QString &fileName, const QByteArray &data, QString *error,
                         const QList<TNewAttribute> &attributes) {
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
  // A link to a device or a pipe (a cache file linked to /dev/zero) must
  // not have its target replaced by a file.
  if (exists && !S_ISREG(original.st_mode)) {
    if (error) *error = QStringLiteral("%1 is no regular file; it is left as it is").arg(target);
    return false;
  }
  // Renaming would replace a file that its owner made read-only; writing in
  // place would not, and neither does this.
  if (exists && ::access(targetPath.constData(), W_OK) != 0)
    return SetError(error, QStringLiteral("cannot write"), target, errno);

  const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
  const QByteArray stem = TempStem(QFile::encodeName(QFileInfo(target).fileName()));
  RemoveStaleTemporaries(folder);

  for (bool tryUnnamed = true;; tryUnnamed = false) {
    bool named = false;
    QByteArray tempPath;
    const int fd = CreateTemporary(folder, stem, tempPath, tryUnnamed, named);
    if (fd < 0)
      return SetError(error, QStringLiteral("cannot create a temporary file beside"), target, errno);

    int err = 0;
    auto fail = [&](const QString &what) {
      ::close(fd);
      if (!tempPath.isEmpty()) ::unlink(tempPath.constData());
      return SetError(error, what, target, err);
    };
    if (!WriteAll(fd, data, err)) return fail(QStringLiteral("cannot write the new content of"));
    if (exists) {
      // Owner first: changing it may clear set-id bits that fchmod then
      // restores. A file the user cannot hand back to its owner is refused:
      // replacing it would quietly make it the user's own.
      struct stat made {};
      if (::fstat(fd, &made) != 0) {
        err = errno;
        return fail(QStringLiteral("cannot inspect the new content of"));
      }
      if ((made.st_uid != original.st_uid || made.st_gid != original.st_gid) &&
          ::fchown(fd, original.st_uid, original.st_gid) != 0) {
        err = errno;
        ::close(fd);
        if (!tempPath.isEmpty()) ::unlink(tempPath.constData());
        if (error)
          *error = QStringLiteral(
                       "cannot replace %1: its owner or group (%2:%3) could not be kept, and the "
                       "file would become yours (%4)")
                       .arg(target)
                       .arg(original.st_uid)
                       .arg(original.st_gid)
                       .arg(QString::fromLocal8Bit(std::strerror(err)));
        return false;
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
    for (const TNewAttribute &a : attributes) {
      if (::fsetxattr(fd, a.Name.constData(), a.Value.constData(), size_t(a.Value.size()), 0) == 0) continue;
      if (errno == ENOTSUP) continue;
      err = errno;
      ::close(fd);
      if (!tempPath.isEmpty()) ::unlink(tempPath.constData());
      if (error) *error = AttributeWriteError(target, err, a.Value.size());
      return false;
    }
    if (::fsync(fd) != 0) {
      err = errno;
      return fail(QStringLiteral("cannot flush the new content of"));
    }
    if (!named && !LinkTemporary(fd, folder, stem, tempPath)) {
      // No /proc, or a file system that cannot link an unnamed file: start
      // again with a named temporary.
      ::close(fd);
      tempPath.clear();
      continue;
    }
    if (::rename(tempPath.constData(), targetPath.constData()) != 0) {
      err = errno;
      return fail(QStringLiteral("cannot replace"));
    }
    // Closing ends the temporary's lock; it has no name of its own any more.
    const int closed = ::close(fd);
    err = errno;
    // Make the rename itself durable.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
    if (closed != 0) return SetError(error, QStringLiteral("cannot close the new content of"), target, err);
    return true;
  }
}
