/*
 * Reads, writes, removes and lists a file's user attributes through the path-based xattr calls,
 * keeping nothing between calls. Each public operation encodes the path, makes its system call and
 * ends in Fail or Succeed, so a status that was passed in is overwritten on every return, and the
 * return value tells a failure even without one. Reading and listing ask for the size first and
 * fetch afterwards, and start over when the data grew in between.
 */
#include "FileStreams.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/xattr.h>
#include <vector>

namespace {


// The error number comes in as a value, so nothing called here can change it; the constant false
// lets a bool caller return the result directly.
bool Fail(TStreamStatus *status, int err) {
  if (status) {
    status->Errno = err;
    switch (err) {
      case ENODATA: status->Error = EStreamError::NotFound; break;
      case ENOTSUP: status->Error = EStreamError::NotSupported; break;
      case ENOENT:
      case ENOTDIR: status->Error = EStreamError::NoFile; break;
      case E2BIG:
      case ENOSPC:
      case ERANGE: status->Error = EStreamError::TooLarge; break;
      case EACCES:
      case EPERM: status->Error = EStreamError::AccessDenied; break;
      default: status->Error = EStreamError::Other; break;
    }
    status->Message = QString::fromLocal8Bit(std::strerror(err));
  }
  return false;
}

void Succeed(TStreamStatus *status) {
  if (status) *status = TStreamStatus{};
}

}  // namespace

QByteArray FileStreamAttributeName(const QString &stream) { return "user." + stream.toUtf8(); }

std::optional<QByteArray> ReadFileStream(const QString &file, const QString &stream, TStreamStatus *status) {
  const QByteArray path = QFile::encodeName(file);
  const QByteArray name = FileStreamAttributeName(stream);
  // The size can change between the two calls: retry until it fits.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = ::getxattr(path.constData(), name.constData(), nullptr, 0);
    if (size < 0) {
      Fail(status, errno);
      return std::nullopt;
    }
    QByteArray data(size, Qt::Uninitialized);
    ssize_t got = ::getxattr(path.constData(), name.constData(), data.data(), data.size());
    if (got >= 0) {
      // The value may have shrunk since its size was asked: 10 bytes announced and 7 fetched leave
      // 7, with no uninitialised tail.
      data.truncate(got);
      Succeed(status);
      return data;
    }
    if (errno != ERANGE) {
      Fail(status, errno);
      return std::nullopt;
    }
  }
  // Every try found the value larger than the size just given, which callers see as TooLarge.
  Fail(status, ERANGE);
  return std::nullopt;
}

bool WriteFileStream(const QString &file, const QString &stream, const QByteArray &data, TStreamStatus *status) {
  const QByteArray path = QFile::encodeName(file);
  // Flags of 0 create the attribute or replace the one already there.
  if (::setxattr(path.constData(), FileStreamAttributeName(stream).constData(), data.constData(), data.size(), 0) != 0)
    return Fail(status, errno);
  Succeed(status);
  return true;
}

bool RemoveFileStream(const QString &file, const QString &stream, TStreamStatus *status) {
  const QByteArray path = QFile::encodeName(file);
  if (::removexattr(path.constData(), FileStreamAttributeName(stream).constData()) != 0) return Fail(status, errno);
  Succeed(status);
  return true;
}

QStringList ListFileStreams(const QString &file, TStreamStatus *status) {
  const QByteArray path = QFile::encodeName(file);
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = ::listxattr(path.constData(), nullptr, 0);
    if (size < 0) {
      Fail(status, errno);
      return {};
    }
    // The extra byte keeps the buffer from being empty: given a size of 0, listxattr only reports
    // the size needed and fills nothing.
    std::vector<char> buf(size_t(size) + 1);
    ssize_t got = ::listxattr(path.constData(), buf.data(), buf.size());
    if (got < 0) {
      if (errno == ERANGE) continue;
      Fail(status, errno);
      return {};
    }
    QStringList names;
    // The names lie one after another, each ended by a zero byte: "user.ZEL" has len 8, yields
    // "ZEL" and moves i on by 9. Other namespaces and a bare "user." are passed over.
    for (ssize_t i = 0; i < got;) {
      const char *entry = buf.data() + i;
      const size_t len = strnlen(entry, size_t(got - i));
      if (len > 5 && std::strncmp(entry, "user.", 5) == 0)
        names << QString::fromUtf8(entry + 5, qsizetype(len - 5));
      i += ssize_t(len) + 1;
    }
    Succeed(status);
    return names;
  }
  Fail(status, ERANGE);
  return {};
}
