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
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "RegularFile.h"
#include "SafeRename.h"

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

// The names writers before this one gave their temporaries, which they did
// not lock: "." + target name + ".zel-" + six characters, and a copy's
// ".zel-copy-" + sixteen hexadecimal digits.
bool IsOlderTemporaryName(const QByteArray &name) {
  static constexpr char kCopy[] = ".zel-copy-";
  if (name.startsWith(kCopy) && name.size() == int(sizeof kCopy) - 1 + kHashDigits)
    return std::all_of(name.begin() + sizeof kCopy - 1, name.end(), [](char c) { return std::isxdigit(quint8(c)); });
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

// The new content's file: unnamed where the file system allows (and
// /proc can give it a name later), locked either way; tempPath is set for a
// named one.
int CreateTemporary(const QByteArray &folder, const QByteArray &stem, QByteArray &tempPath) {
  int fd = -1;
  tempPath.clear();
  if (::access("/proc/self/fd", X_OK) == 0) {
    fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  if (fd < 0) {
    tempPath = folder + '/' + stem + "XXXXXX";
    fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0) {
      tempPath.clear();
      return -1;
    }
  }
  ::flock(fd, LOCK_EX | LOCK_NB);  // fresh, so nobody else can hold it
  return fd;
}

QByteArray ProcPath(int fd) {
  return "/proc/self/fd/" + QByteArray::number(fd);
}

// Gives an unnamed temporary a name: name itself when stem is empty (fails
// with EEXIST on a taken name), else a free short name of stem.
bool LinkUnnamed(int fd, const QByteArray &folder, const QByteArray &stem, QByteArray &name) {
  if (stem.isEmpty())
    return ::linkat(AT_FDCWD, ProcPath(fd).constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + '/' + stem + RandomSuffix();
    if (::linkat(AT_FDCWD, ProcPath(fd).constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) break;
  }
  name.clear();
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

bool IsExpected(const struct stat &st, const TFileIdentity &expected) {
  return expected.Exists && st.st_dev == expected.Device && st.st_ino == expected.Inode;
}

bool IsExpected(const QByteArray &path, const TFileIdentity &expected) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return !expected.Exists && errno == ENOENT;
  return IsExpected(st, expected);
}

// renameat2 without replacing; errno EINVAL where the file system cannot.
int RenameNoReplace(const QByteArray &from, const QByteArray &to) {
  return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
}

bool Unsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

bool SetError(QString *error, const QString &text) {
  if (error) *error = text;
  return false;
}

QString NotExpectedText(const QByteArray &target, const TFileIdentity &expected) {
  const QString name = QFile::decodeName(target);
  return expected.Exists ? QStringLiteral("%1 was moved, replaced or removed by another program while it was "
                                          "being written; nothing was written, every file is left as it is")
                               .arg(name)
                         : QStringLiteral("%1 was created by another program while it was being written; "
                                          "nothing was written, that file is left as it is")
                               .arg(name);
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


TNewFile::~TNewFile() {
  Discard();
}

void TNewFile::Discard() {
  // Only a name that still leads to this file goes: after a swap that was
  // undone halfway it might lead to another program's file.
  struct stat mine {};
  if (!FTempPath.isEmpty() && ::fstat(FFd, &mine) == 0 && IsExpected(FTempPath, {true, mine.st_dev, mine.st_ino}))
    ::unlink(FTempPath.constData());
  FTempPath.clear();
  FOldPath.clear();
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

bool TNewFile::Create(const QString &target, QString *error) {
  Discard();
  FTarget = QFile::encodeName(target);
  FFolder = QFile::encodeName(QFileInfo(target).absolutePath());
  FStem = TempStem(QFile::encodeName(QFileInfo(target).fileName()));
  RemoveStaleTemporaries(FFolder);
  FFd = CreateTemporary(FFolder, FStem, FTempPath);
  if (FFd >= 0) return true;
  return SetError(error, QStringLiteral("cannot create a temporary file beside %1: %2")
                             .arg(target, QString::fromLocal8Bit(std::strerror(errno))));
}

TNewFile::TPlaced TNewFile::Place(const TFileIdentity &expected, QString *error) {
  const QString target = QFile::decodeName(FTarget);
  auto failed = [&](int err) {
    SetError(error, QStringLiteral("cannot replace %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(err))));
    return TPlaced::Failed;
  };
  auto notExpected = [&] {
    SetError(error, NotExpectedText(FTarget, expected));
    return TPlaced::NotExpected;
  };
  if (!expected.Exists) {
    // A new file takes a free name only: an unnamed one is linked there
    // directly, which fails on a name taken meanwhile.
    if (FTempPath.isEmpty()) {
      QByteArray name = FTarget;
      if (LinkUnnamed(FFd, FFolder, QByteArray(), name)) return TPlaced::Placed;
      if (errno == EEXIST) return notExpected();
      if (!LinkUnnamed(FFd, FFolder, FStem, FTempPath)) return failed(errno);
    }
    if (RenameNoReplace(FTempPath, FTarget) == 0) {
      FTempPath.clear();
      return TPlaced::Placed;
    }
    if (errno == EEXIST) return notExpected();
    if (!Unsupported(errno)) return failed(errno);
    // Without the flag a hard link cannot replace either; without both, a
    // look just before the rename is all there is.
    if (::link(FTempPath.constData(), FTarget.constData()) == 0) return TPlaced::Placed;  // the temporary goes
    if (errno == EEXIST) return notExpected();
    if (!IsExpected(FTarget, expected)) return notExpected();
    if (::rename(FTempPath.constData(), FTarget.constData()) != 0) return failed(errno);
    FTempPath.clear();
    return TPlaced::Placed;
  }

  // Before anything moves: the common case of a file moved or replaced
  // while the content was made leaves every file untouched.
  if (!IsExpected(FTarget, expected)) return notExpected();
  if (FTempPath.isEmpty() && !LinkUnnamed(FFd, FFolder, FStem, FTempPath)) return failed(errno);
  if (::renameat2(AT_FDCWD, FTempPath.constData(), AT_FDCWD, FTarget.constData(), RENAME_EXCHANGE) == 0) {
    // The temporary's name now holds what the target's held. Anything but
    // the file read gets its name back at once.
    if (IsExpected(FTempPath, expected)) {
      FOldPath = std::exchange(FTempPath, QByteArray());  // removed by Close
      return TPlaced::Placed;
    }
    ::renameat2(AT_FDCWD, FTempPath.constData(), AT_FDCWD, FTarget.constData(), RENAME_EXCHANGE);
    return notExpected();
  }
  if (errno == ENOENT) return notExpected();
  if (!Unsupported(errno)) return failed(errno);

  // No swapping here: the old file steps aside under a name that tells what
  // it is, is checked there, and the new content takes the free name.
  const QByteArray tag = "~replacing-" + RandomSuffix();
  const QByteArray aside = FFolder + '/' + QFile::encodeName(QFileInfo(target).fileName()).left(255 - tag.size()) + tag;
  if (RenameNoReplace(FTarget, aside) == 0) {
    if (!IsExpected(aside, expected)) {
      RenameNoReplace(aside, FTarget);
      return notExpected();
    }
    if (RenameNoReplace(FTempPath, FTarget) == 0) {
      FTempPath.clear();
      ::unlink(aside.constData());
      return TPlaced::Placed;
    }
    const int err = errno;
    RenameNoReplace(aside, FTarget);
    return err == EEXIST ? notExpected() : failed(err);
  }
  if (errno == ENOENT) return notExpected();
  if (!Unsupported(errno)) return failed(errno);
  if (!IsExpected(FTarget, expected)) return notExpected();
  if (::rename(FTempPath.constData(), FTarget.constData()) != 0) return failed(errno);
  FTempPath.clear();
  return TPlaced::Placed;
}

bool TNewFile::Close(QString *error) {
  if (!FOldPath.isEmpty()) ::unlink(FOldPath.constData());  // the file replaced
  if (!FTempPath.isEmpty()) ::unlink(FTempPath.constData());  // a second name of the new file
  FTempPath.clear();
  FOldPath.clear();
  const int closed = FFd >= 0 ? ::close(FFd) : 0;
  const int err = errno;
  FFd = -1;
  // Make the new name durable.
  const int dirFd = ::open(FFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  if (closed == 0) return true;
  return SetError(error, QStringLiteral("cannot close the new content of %1: %2")
                             .arg(QFile::decodeName(FTarget), QString::fromLocal8Bit(std::strerror(err))));
}

bool ReplaceFileContents(const QString &fileName, const QByteArray &data, QString *error,
                         const QList<TNewAttribute> &attributes) {
  QString target = fileName;
  const QFileInfo info(fileName);
  if (info.isSymLink()) {
    target = info.canonicalFilePath();
    if (target.isEmpty()) return SetError(error, QStringLiteral("cannot resolve link %1").arg(fileName));
  }
  const QByteArray targetPath = QFile::encodeName(target);
  auto systemError = [&](const QString &what, int err) {
    return SetError(error, QStringLiteral("%1 %2: %3").arg(what, target, QString::fromLocal8Bit(std::strerror(err))));
  };

  // The file to replace: the one the caller's write lock holds, else the one
  // there now.
  TFileIdentity expected;
  struct stat original {};
  const bool exists = ::stat(targetPath.constData(), &original) == 0;
  if (!exists && errno != ENOENT) return systemError(QStringLiteral("cannot inspect"), errno);
  switch (FileAccessWrittenFile(target, &expected.Device, &expected.Inode)) {
    case TWrittenFile::Locked:
      expected.Exists = true;
      break;
    case TWrittenFile::Missing:
      break;
    case TWrittenFile::Unknown:
      expected = {exists, original.st_dev, original.st_ino};
      break;
  }
  if (exists != expected.Exists || (exists && !IsExpected(original, expected)))
    return SetError(error, NotExpectedText(targetPath, expected));
  // A link to a device or a pipe (a cache file linked to /dev/zero) must
  // not have its target replaced by a file.
  if (exists && !S_ISREG(original.st_mode))
    return SetError(error, QStringLiteral("%1 is no regular file; it is left as it is").arg(target));
  // Renaming would replace a file that its owner made read-only; writing in
  // place would not, and neither does this.
  if (exists && ::access(targetPath.constData(), W_OK) != 0)
    return systemError(QStringLiteral("cannot write"), errno);

  TNewFile file;
  if (!file.Create(target, error)) return false;
  const int fd = file.Fd();
  int err = 0;
  if (!WriteAll(fd, data, err)) return systemError(QStringLiteral("cannot write the new content of"), err);
  if (exists) {
    // Owner first: changing it may clear set-id bits that fchmod then
    // restores. A file the user cannot hand back to its owner is refused:
    // replacing it would quietly make it the user's own.
    struct stat made {};
    if (::fstat(fd, &made) != 0) return systemError(QStringLiteral("cannot inspect the new content of"), errno);
    if ((made.st_uid != original.st_uid || made.st_gid != original.st_gid) &&
        ::fchown(fd, original.st_uid, original.st_gid) != 0)
      return SetError(error, QStringLiteral("cannot replace %1: its owner or group (%2:%3) could not be kept, and "
                                            "the file would become yours (%4)")
                                 .arg(target)
                                 .arg(original.st_uid)
                                 .arg(original.st_gid)
                                 .arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (::fchmod(fd, original.st_mode & 07777) != 0)
      return systemError(QStringLiteral("cannot keep the permissions of"), errno);
    if (!CopyAttributes(targetPath, fd, err)) return systemError(QStringLiteral("cannot keep the attributes of"), err);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) return systemError(QStringLiteral("cannot set the permissions of"), errno);
  }
  for (const TNewAttribute &a : attributes) {
    if (::fsetxattr(fd, a.Name.constData(), a.Value.constData(), size_t(a.Value.size()), 0) == 0) continue;
    if (errno == ENOTSUP) continue;
    return SetError(error, AttributeWriteError(target, errno, a.Value.size()));
  }
  if (::fsync(fd) != 0) return systemError(QStringLiteral("cannot flush the new content of"), errno);
  if (file.Place(expected, error) != TNewFile::TPlaced::Placed) return false;
  // The new file is locked through fd since it was made: the caller's write
  // lock moves over to it before the old file is let go.
  FileAccessAdoptReplacement(target, fd);
  return file.Close(error);
}

QString ReserveNameToWrite(const std::function<QString(int n)> &candidate, TFileAccessHandle &lock) {
  // A file put under the name between its making and its lock is another
  // program's: the next free name is taken instead.
  for (int attempt = 0; attempt < 8; ++attempt) {
    TFileIdentity made{true};
    const QString name = ReserveFreeName(candidate, &made.Device, &made.Inode);
    if (name.isEmpty()) return name;
    lock = BeginFileWrite(name);
    TFileIdentity held{true};
    switch (FileAccessWrittenFile(name, &held.Device, &held.Inode)) {
      case TWrittenFile::Unknown:
        return name;
      case TWrittenFile::Locked:
        if (held.Device == made.Device && held.Inode == made.Inode) return name;
        break;
      case TWrittenFile::Missing:
        break;
    }
    lock.End();
  }
  return QString();
}
