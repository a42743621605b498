#include "NewFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

#include "SafeRename.h"

namespace {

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

constexpr char kAsideTag[] = "~replacing-";

// The name a replaced file steps aside to where the file system cannot swap:
// its own name, the tag and the inode of the content replacing it, so that
// whoever finds it can tell whether that content took the name.
QByteArray AsideName(const QByteArray &fileName, ino_t replacement) {
  const QByteArray tag = kAsideTag +
                         QByteArray::number(quint64(replacement), 16).rightJustified(kHashDigits, '0') + '-' +
                         RandomSuffix();
  return fileName.left(NAME_MAX - tag.size()) + tag;
}

// A file moved aside by AsideName: the name it came from (unless cut to
// fit) and the inode of the content that was to replace it. Writers before
// AsideName tagged with six random characters alone: the replacement is
// not Known then.
struct TAside {
  QByteArray Original;
  bool Known = false;
  ino_t Replacement = 0;
};

bool ParseAside(const QByteArray &name, TAside &aside) {
  const qsizetype at = name.lastIndexOf(kAsideTag);
  if (at <= 0 || name.size() >= NAME_MAX) return false;
  const QByteArray tag = name.mid(at + qsizetype(sizeof kAsideTag) - 1);
  aside.Original = name.left(at);
  if (tag.size() == kRandomChars)
    return std::all_of(tag.begin(), tag.end(), [](char c) { return std::isalnum(quint8(c)); });
  if (tag.size() != kHashDigits + 1 + kRandomChars || tag[kHashDigits] != '-') return false;
  aside.Replacement = ino_t(tag.left(kHashDigits).toULongLong(&aside.Known, 16));
  return aside.Known;
}

bool Locked(int dirFd, const char *name) {
  const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

// Seconds a writer may need between making a name and locking it (or, for a
// copied link, renaming it), and the age at which a temporary of a writer
// that took no lock at all is clearly abandoned.
constexpr time_t kNamingGrace = 10, kUnlockedGrace = 3600;

// A file that a writer killed between its two renames left aside: the
// photo goes back to its name when nothing has taken that name, and goes
// once the content that replaced it holds the name (what its writer would
// have done next). A writer still at work holds its new content locked;
// for an aside that does not name its replacement, any locked temporary
// of the name counts.
void RestoreAside(int dirFd, const QByteArray &folder, const QByteArray &name,
                  const QList<QByteArray> &names) {
  TAside aside;
  struct stat st {};
  if (!ParseAside(name, aside) || ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return;
  struct stat there {};
  if (::fstatat(dirFd, aside.Original.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    if (aside.Known && there.st_dev == st.st_dev && there.st_ino == aside.Replacement)
      ::unlinkat(dirFd, name.constData(), 0);
    return;
  }
  if (errno != ENOENT) return;
  const QByteArray stem = TempStem(aside.Original);
  for (const QByteArray &other : names) {
    struct stat temp {};
    if (other.startsWith(stem) && IsReplacementTemporaryName(other) &&
        ::fstatat(dirFd, other.constData(), &temp, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!aside.Known || temp.st_ino == aside.Replacement) && Locked(dirFd, other.constData()))
      return;
  }
  RenameNoReplace(QFile::decodeName(folder + '/' + name), QFile::decodeName(folder + '/' + aside.Original));
}

// The name of a copy's temporary: ".zel-copy-" and sixteen hexadecimal
// digits.
bool IsCopyTemporaryName(const QByteArray &name) {
  static constexpr char kCopy[] = ".zel-copy-";
  return name.startsWith(kCopy) && name.size() == int(sizeof kCopy) - 1 + kHashDigits &&
         std::all_of(name.begin() + sizeof kCopy - 1, name.end(),
                     [](char c) { return std::isxdigit(quint8(c)); });
}

// The names writers before this one gave their temporaries, which they did
// not lock: "." + target name + ".zel-" + six characters, and a copy's
// ".zel-copy-" name.
bool IsOlderTemporaryName(const QByteArray &name) {
  if (IsCopyTemporaryName(name)) return true;
  const qsizetype tag = name.size() - kRandomChars - 5;
  return name.startsWith('.') && tag > 1 && name.mid(tag, 5) == ".zel-";
}

// A temporary of ours that no writer holds any more (a writer keeps its
// temporary locked until the rename) goes. Older temporaries came from
// writers that took no lock: those go only once they are clearly abandoned.
void RemoveIfStale(int dirFd, const QByteArray &name, time_t now) {
  const bool current = IsReplacementTemporaryName(name);
  if (!current && !IsOlderTemporaryName(name)) return;
  struct stat st {};
  if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) return;
  if (S_ISLNK(st.st_mode)) {
    // Nothing can lock a link: a copy's link still there after the instant
    // its rename takes was left by a killed copy.
    if (IsCopyTemporaryName(name) && now - st.st_mtime >= kNamingGrace)
      ::unlinkat(dirFd, name.constData(), 0);
    return;
  }
  // A named temporary is locked from before it has a name, except for the
  // instant a writer without O_TMPFILE needs between making and locking it.
  if (!S_ISREG(st.st_mode) || now - st.st_mtime < (current ? kNamingGrace : kUnlockedGrace)) return;
  const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(dirFd, name.constData(), 0);
  ::close(fd);
}

// Puts right what killed writers left in the folder: first what they moved
// aside, so no photo is lost with the temporaries (its new content among
// them), then the temporaries. Only the user's own files are touched.
void SweepFolder(const QByteArray &folder) {
  const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR *dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  QList<QByteArray> names;
  while (const dirent *entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name.contains(kAsideTag) || name.startsWith('.')) names.append(name);
  }
  const time_t now = ::time(nullptr);
  for (const QByteArray &name : names)
    if (name.contains(kAsideTag)) RestoreAside(dirFd, folder, name, names);
  for (const QByteArray &name : names) RemoveIfStale(dirFd, name, now);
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

bool IsExpected(const QByteArray &path, const TFileIdentity &expected, bool withChangeTime = true) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return !expected.Exists && errno == ENOENT;
  return IsExpectedFile(st, expected, withChangeTime);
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

}  // namespace

TFileIdentity FileIdentityOf(const struct stat &st) {
  return {true, st.st_dev, st.st_ino, true, st.st_size, st.st_mtim, st.st_ctim};
}

bool IsExpectedFile(const struct stat &st, const TFileIdentity &expected, bool withChangeTime) {
  if (!expected.Exists || st.st_dev != expected.Device || st.st_ino != expected.Inode) return false;
  const auto same = [](const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return !expected.Stated || (st.st_size == expected.Size && same(st.st_mtim, expected.Modified) &&
                              (!withChangeTime || same(st.st_ctim, expected.Changed)));
}

QString NotExpectedText(const QString &name, const TFileIdentity &expected) {
  return expected.Exists ? QStringLiteral(
                               "%1 was changed, moved, replaced or removed by another program while it "
                               "was being written; nothing was written, every file is left as it is")
                               .arg(name)
                         : QStringLiteral(
                               "%1 was created by another program while it was being written; "
                               "nothing was written, that file is left as it is")
                               .arg(name);
}

mode_t NewFileMode() {
  mode_t mask = 022;
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray &line : status.readAll().split('\n')) {
      bool ok = false;
      const uint value = line.startsWith("Umask:") ? line.mid(6).trimmed().toUInt(&ok, 8) : 0;
      if (ok) mask = mode_t(value & 0777);
    }
  }
  return 0666 & ~mask;
}

bool IsReplacementTemporaryName(const QByteArray &name) {
  if (name.size() != int(sizeof kTempPrefix) - 1 + kHashDigits + 1 + kRandomChars ||
      !name.startsWith(kTempPrefix))
    return false;
  const qsizetype dash = sizeof kTempPrefix - 1 + kHashDigits;
  for (qsizetype i = sizeof kTempPrefix - 1; i < dash; ++i)
    if (!std::isxdigit(quint8(name[i]))) return false;
  return name[dash] == '-';
}

TNewFile::~TNewFile() {
  Discard();
}

void TNewFile::Discard() {
  // Only a name that still leads to this file goes: after a swap that was
  // undone halfway it might lead to another program's file.
  struct stat mine {};
  if (!FTempPath.isEmpty() && ::fstat(FFd, &mine) == 0 &&
      IsExpected(FTempPath, {true, mine.st_dev, mine.st_ino}))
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
  SweepFolder(FFolder);
  FFd = CreateTemporary(FFolder, FStem, FTempPath);
  if (FFd >= 0) return true;
  return SetError(error, QStringLiteral("cannot create a temporary file beside %1: %2")
                             .arg(target, QString::fromLocal8Bit(std::strerror(errno))));
}

TNewFile::TPlaced TNewFile::Place(const TFileIdentity &expected, QString *error) {
  const QString target = QFile::decodeName(FTarget);
  auto failed = [&](int err) {
    SetError(error,
             QStringLiteral("cannot replace %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(err))));
    return TPlaced::Failed;
  };
  auto notExpected = [&] {
    SetError(error, NotExpectedText(target, expected));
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
    if (::link(FTempPath.constData(), FTarget.constData()) == 0)
      return TPlaced::Placed;  // the temporary goes
    if (errno == EEXIST) return notExpected();
    if (!IsExpected(FTarget, expected)) return notExpected();
    if (::rename(FTempPath.constData(), FTarget.constData()) != 0) return failed(errno);
    FTempPath.clear();
    return TPlaced::Placed;
  }

  if (FTempPath.isEmpty() && !LinkUnnamed(FFd, FFolder, FStem, FTempPath)) return failed(errno);
  // Before anything moves: the common case of a file moved, replaced or
  // changed while the content was made leaves every file untouched. This is
  // the last look at the change time, which the move itself changes.
  if (!IsExpected(FTarget, expected)) return notExpected();
  if (::renameat2(AT_FDCWD, FTempPath.constData(), AT_FDCWD, FTarget.constData(), RENAME_EXCHANGE) == 0) {
    // The temporary's name now holds what the target's held. Anything but
    // the file read gets its name back at once.
    if (IsExpected(FTempPath, expected, false)) {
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
  struct stat mine {};
  if (::fstat(FFd, &mine) != 0) return failed(errno);
  const QByteArray aside =
      FFolder + '/' + AsideName(QFile::encodeName(QFileInfo(target).fileName()), mine.st_ino);
  if (RenameNoReplace(FTarget, aside) == 0) {
    if (!IsExpected(aside, expected, false)) {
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

QString TNewFile::PlaceAtFreeName(const std::function<QString(int n)> &candidate, QString *error) {
  for (int n = 0; n < 100000; ++n) {
    const QString name = candidate(n);
    FTarget = QFile::encodeName(name);
    switch (Place(TFileIdentity(), error)) {
      case TPlaced::Placed:
        return name;
      case TPlaced::NotExpected:
        continue;
      case TPlaced::Failed:
        return QString();
    }
  }
  SetError(error, QStringLiteral("no free name is left for %1").arg(candidate(0)));
  return QString();
}

bool TNewFile::Write(const QByteArray &data, int &err) {
  for (qsizetype done = 0; done < data.size();) {
    const ssize_t n = ::write(FFd, data.constData() + done, size_t(data.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    done += n;
  }
  return true;
}

bool TNewFile::PlaceOver(QString *error) {
  if ((FTempPath.isEmpty() && !LinkUnnamed(FFd, FFolder, FStem, FTempPath)) ||
      ::rename(FTempPath.constData(), FTarget.constData()) != 0)
    return SetError(error,
                    QStringLiteral("cannot replace %1: %2")
                        .arg(QFile::decodeName(FTarget), QString::fromLocal8Bit(std::strerror(errno))));
  FTempPath.clear();
  return true;
}

bool TNewFile::Close(QString *error) {
  if (!FOldPath.isEmpty()) ::unlink(FOldPath.constData());    // the file replaced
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
