#include "RegularFile.h"

#include "FileNameText.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

QString SystemError(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

// What a file that is not a regular one is, in the user's words.
QString KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  if (S_ISFIFO(mode)) return QStringLiteral("a named pipe");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
  return QStringLiteral("no regular file");
}

QString NotRegular(const QString &fileName, mode_t mode) {
  return QStringLiteral("%1 is %2, not a file that can be read").arg(fileName, KindOf(mode));
}

// Empty when path leads to a regular file (or to nothing, when that is
// fine); the refusal otherwise.
QString Refusal(const QString &fileName, const QByteArray &path, bool missingIsFine = false) {
  // Qt's encoding would name another file.
  if (!IsTextFileName(fileName)) return NotTextFileNameError(fileName);
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) {
    if (missingIsFine && errno == ENOENT) return QString();
    return QStringLiteral("cannot open %1: %2").arg(fileName, SystemError(errno));
  }
  return S_ISREG(st.st_mode) ? QString() : NotRegular(fileName, st.st_mode);
}

// The name is looked at first so that no device is ever opened (opening
// some has effects of its own); the opened file is looked at again, as the
// name may lead elsewhere by then.
int OpenRegular(const QString &fileName, int flags, mode_t mode, QString &error, struct stat &st) {
  const QByteArray path = QFile::encodeName(fileName);
  error = Refusal(fileName, path, flags & O_CREAT);
  if (!error.isEmpty()) return -1;
  const int fd = ::open(path.constData(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    error = QStringLiteral("cannot open %1: %2").arg(fileName, SystemError(errno));
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = NotRegular(fileName, st.st_mode);
    ::close(fd);
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    error = QStringLiteral("cannot open %1: %2").arg(fileName, SystemError(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

QString RegularFileRefusal(const QString &fileName) {
  return Refusal(fileName, QFile::encodeName(fileName));
}

int OpenRegularFileHandle(const QString &fileName, int flags, mode_t mode, QString *error) {
  QString why;
  struct stat st {};
  const int fd = OpenRegular(fileName, flags, mode, why, st);
  if (error) *error = why;
  return fd;
}

TRegularFile::TRegularFile(const QString &fileName) : FName(fileName) {
  struct stat st {};
  FFd = OpenRegular(fileName, O_RDONLY, 0, FError, st);
  if (FFd >= 0) FSize = qint64(st.st_size);
}

TRegularFile::TRegularFile(TRegularFile &&other) noexcept
    : FFd(std::exchange(other.FFd, -1)),
      FSize(other.FSize),
      FName(std::move(other.FName)),
      FError(std::move(other.FError)) {}

TRegularFile &TRegularFile::operator=(TRegularFile &&other) noexcept {
  if (this != &other) {
    Close();
    FFd = std::exchange(other.FFd, -1);
    FSize = other.FSize;
    FName = std::move(other.FName);
    FError = std::move(other.FError);
  }
  return *this;
}

TRegularFile::~TRegularFile() { Close(); }

void TRegularFile::Close() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

QByteArray TRegularFile::ProcPath() const {
  return FFd < 0 ? QByteArray() : "/proc/self/fd/" + QByteArray::number(FFd);
}

bool TRegularFile::ReadAll(QByteArray &data, qint64 maxSize) {
  if (FFd < 0) return false;
  const auto tooLarge = [&](qint64 size) {
    FError = QStringLiteral("%1 is too large (%2 bytes, at most %3)").arg(FName).arg(size).arg(maxSize);
    return false;
  };
  if (FSize > maxSize) return tooLarge(FSize);
  // The size given at the open is only a first guess: the file may have
  // grown or shrunk since. One byte more than the cap tells a larger file.
  QByteArray out(qsizetype(std::min(FSize, maxSize) + 1), Qt::Uninitialized);
  qint64 have = 0;
  for (;;) {
    if (have == out.size()) {
      if (have > maxSize) return tooLarge(have);
      out.resize(qsizetype(std::min(std::max(have * 2, qint64(4096)), maxSize + 1)));
    }
    const ssize_t got = ::read(FFd, out.data() + have, size_t(out.size() - have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      FError = QStringLiteral("cannot read %1: %2").arg(FName, SystemError(errno));
      return false;
    }
    if (got == 0) break;
    have += got;
  }
  if (have > maxSize) return tooLarge(have);
  out.truncate(qsizetype(have));
  data = std::move(out);
  return true;
}

bool TRegularFile::MoveInto(QFile &file) {
  if (FFd < 0) return false;
  if (!file.open(FFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    FError = QStringLiteral("cannot open %1: %2").arg(FName, file.errorString());
    return false;
  }
  FFd = -1;
  return true;
}

bool ReadRegularFile(const QString &fileName, QByteArray &data, qint64 maxSize, QString *error) {
  TRegularFile file(fileName);
  if (file.IsOpen() && file.ReadAll(data, maxSize)) return true;
  if (error) *error = file.Error();
  return false;
}

bool OpenRegularFile(QFile &file, QString *error) {
  TRegularFile opened(file.fileName());
  if (opened.IsOpen() && opened.MoveInto(file)) return true;
  if (error) *error = opened.Error();
  return false;
}
