#pragma once
// Named data streams attached to a file, kept as the file's extended
// attributes in the "user." namespace (stream "ZEL" is attribute "user.ZEL").
// They travel with the file on copies that keep attributes (cp -a, rsync -X)
// and need no privileges. Not every file system has user attributes (some
// network and pseudo file systems, FAT): calls then fail with NotSupported.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

enum class EStreamError { None, NotFound, NotSupported, NoFile, TooLarge, AccessDenied, Other };

struct TStreamStatus {
  EStreamError Error = EStreamError::None;
  int Errno = 0;
  QString Message;  // for logs: the system's words for Errno
  bool Ok() const { return Error == EStreamError::None; }
};

std::optional<QByteArray> ReadFileStream(const QString &file, const QString &stream,
                                         TStreamStatus *status = nullptr);
bool WriteFileStream(const QString &file, const QString &stream, const QByteArray &data,
                     TStreamStatus *status = nullptr);
bool RemoveFileStream(const QString &file, const QString &stream, TStreamStatus *status = nullptr);
// The extended attribute that holds a stream ("user." + name).
QByteArray FileStreamAttributeName(const QString &stream);
// Stream names (without "user.") of the file.
QStringList ListFileStreams(const QString &file, TStreamStatus *status = nullptr);
