#include "Trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <climits>
#include <cstring>

#include "FileNameText.h"

namespace {

bool Fail(QString *error, const QString &message) {
  if (error) *error = message;
  return false;
}

QString SystemError(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

// Path= as the trash wants it: the bytes, every one but the unreserved
// characters of a URL and "/" written as %XX.
QByteArray EscapedPath(const QByteArray &path) {
  static const char kHex[] = "0123456789ABCDEF";
  QByteArray out;
  for (const char c : path) {
    const uchar u = uchar(c);
    const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

QByteArray ParentOf(const QByteArray &path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The file system of path, or of the nearest folder above it that exists.
bool DeviceOf(QByteArray path, dev_t &device) {
  for (;;) {
    struct stat st;
    if (::stat(path.constData(), &st) == 0) {
      device = st.st_dev;
      return true;
    }
    if (path == "/") return false;
    path = ParentOf(path);
  }
}

// The highest folder above folder (itself on device) that is still on device:
// the top of its mount.
QByteArray TopFolder(QByteArray folder, dev_t device) {
  while (folder != "/") {
    const QByteArray parent = ParentOf(folder);
    struct stat st;
    if (::stat(parent.constData(), &st) != 0 || st.st_dev != device) break;
    folder = parent;
  }
  return folder;
}

// A folder, made (0700) when missing, that is a real folder and not a link;
// owned by the user as well when owned is set, as a trash on a shared mount
// must be.
bool UsableFolder(const QByteArray &path, bool owned) {
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return !owned || st.st_uid == ::getuid();
}

bool UsableTrash(const QByteArray &trash, bool owned) {
  return UsableFolder(trash, owned) && UsableFolder(trash + "/files", owned) &&
         UsableFolder(trash + "/info", owned);
}

// The trash of a mount other than the home trash's.
QByteArray MountTrash(const QByteArray &top) {
  const QByteArray base = top == "/" ? QByteArray() : top;
  const QByteArray uid = QByteArray::number(::getuid());
  // The administrator's shared folder counts only as a real, sticky folder:
  // otherwise any user could have made it to read what others throw away.
  const QByteArray shared = base + "/.Trash";
  struct stat st;
  if (::lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
      UsableTrash(shared + '/' + uid, true))
    return shared + '/' + uid;
  const QByteArray own = base + "/.Trash-" + uid;
  return UsableTrash(own, true) ? own : QByteArray();
}

// The name in the trash for the n-th try: the entry's own name, then with
// ".2", ".3"... before its extension; cut so that "<name>.trashinfo" fits a
// folder entry (a cut never splits a UTF-8 sequence).
QByteArray TrashName(const QByteArray &name, int n) {
  const QByteArray number = n > 1 ? '.' + QByteArray::number(n) : QByteArray();
  const qsizetype fits = NAME_MAX - qsizetype(sizeof ".trashinfo" - 1) - number.size();
  const qsizetype dot = name.lastIndexOf('.');
  // The extension stays ahead of the number, unless it would leave no stem.
  const bool keepExtension = dot > 0 && name.size() - dot < fits / 2;
  QByteArray stem = keepExtension ? name.left(dot) : name;
  const QByteArray extension = keepExtension ? name.mid(dot) : QByteArray();
  const qsizetype room = fits - extension.size();
  if (stem.size() > room) {
    qsizetype cut = room;
    while (cut > 1 && (uchar(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.truncate(cut);
  }
  return stem + number + extension;
}

bool WriteAll(int fd, const QByteArray &data) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// A rename that never replaces: the trash's files/ entry was seen free, and
// the flag keeps it so where the file system knows it.
int RenameIntoTrash(const QByteArray &from, const QByteArray &to) {
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  return ::rename(from.constData(), to.constData());
}

}  // namespace

bool MoveToTrash(const QString &path, QString *error, const QString &asName) {
  // Qt's encoding of such a name would trash another file.
  if (!IsTextFileName(path)) return Fail(error, NotTextFileNameError(path));
  const QFileInfo info(path);
  const QString name = info.fileName();
  // The folder is taken with its links resolved (where the entry really
  // lies); the entry itself is never followed.
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || folder.isEmpty())
    return Fail(error, QStringLiteral("%1: no such file or folder").arg(path));
  const QByteArray folderBytes = QFile::encodeName(folder);
  const QByteArray nameBytes = QFile::encodeName(name);
  const QByteArray entry = (folderBytes == "/" ? QByteArray() : folderBytes) + '/' + nameBytes;
  const QByteArray listedName = asName.isEmpty() ? nameBytes : QFile::encodeName(asName);
  const QByteArray listed = (folderBytes == "/" ? QByteArray() : folderBytes) + '/' + listedName;
  struct stat st, folderStat;
  if (::lstat(entry.constData(), &st) != 0)
    return Fail(error, QStringLiteral("%1: %2").arg(path, SystemError(errno)));
  if (::stat(folderBytes.constData(), &folderStat) != 0 || folderStat.st_dev != st.st_dev)
    return Fail(error, QStringLiteral("%1 is a mount point and cannot go to the trash").arg(path));

  // The home trash for its own file system, the mount's trash for any other.
  const QByteArray dataHome =
      QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  const QByteArray homeTrash = dataHome + "/Trash";
  dev_t homeDevice = 0;
  QByteArray trash, recorded;
  if (!dataHome.isEmpty() && DeviceOf(homeTrash, homeDevice) && homeDevice == st.st_dev) {
    if (!QDir().mkpath(QFile::decodeName(dataHome)) || !UsableTrash(homeTrash, false))
      return Fail(error,
                  QStringLiteral("the trash folder %1 cannot be made").arg(QFile::decodeName(homeTrash)));
    trash = homeTrash;
    recorded = listed;
  } else {
    const QByteArray top = TopFolder(folderBytes, st.st_dev);
    trash = MountTrash(top);
    if (trash.isEmpty())
      return Fail(
          error, QStringLiteral("no trash folder can be made on the file system of %1 (its top folder is %2)")
                     .arg(path, QFile::decodeName(top)));
    recorded = top == "/" ? listed.mid(1) : listed.mid(top.size() + 1);
  }

  const QByteArray body =
      "[Trash Info]\nPath=" + EscapedPath(recorded) + "\nDeletionDate=" +
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + '\n';
  for (int n = 1; n < 10000; ++n) {
    const QByteArray trashName = TrashName(listedName, n);
    const QByteArray infoFile = trash + "/info/" + trashName + ".trashinfo";
    // The information claims the name: made exclusively, before the move.
    const int fd = ::open(infoFile.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(error,
                  QStringLiteral("cannot write %1: %2").arg(QFile::decodeName(infoFile), SystemError(errno)));
    }
    const QByteArray target = trash + "/files/" + trashName;
    struct stat taken;
    if (::lstat(target.constData(), &taken) == 0) {  // an entry left without its information
      ::close(fd);
      ::unlink(infoFile.constData());
      continue;
    }
    const bool written = WriteAll(fd, body) && ::fsync(fd) == 0;
    const int err = errno;
    if (::close(fd) != 0 || !written) {
      ::unlink(infoFile.constData());
      return Fail(error,
                  QStringLiteral("cannot write %1: %2").arg(QFile::decodeName(infoFile), SystemError(err)));
    }
    if (RenameIntoTrash(entry, target) != 0) {
      const int renameErr = errno;
      ::unlink(infoFile.constData());
      if (renameErr == EEXIST) continue;
      return Fail(error, QStringLiteral("cannot move %1 to the trash: %2").arg(path, SystemError(renameErr)));
    }
    return true;
  }
  return Fail(error,
              QStringLiteral("the trash %1 has no free name for %2").arg(QFile::decodeName(trash), path));
}
