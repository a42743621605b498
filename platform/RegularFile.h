#pragma once
// Opening a file named from outside (a picture, a cache, an order, profile,
// locale or project file) for reading, without hanging and without reading
// on for ever: the name must lead, after its links, to a regular file. A
// named pipe would hold the open until some writer comes, a device such as
// /dev/zero never ends, a socket cannot be read as a file and a folder is no
// file; each is refused at once with a reason. The open never blocks (it is
// made with O_NONBLOCK, cleared once the opened file is known to be a regular
// one), and a whole read stops at a cap whatever size the file claims. A
// name that is not valid UTF-8 (FileNameText.h) is refused with that reason,
// never read through the name Qt would make of it.
// Thread contract: stateless; any thread may call at any time.

#include <sys/types.h>

#include <QByteArray>
#include <QString>

class QFile;

// An open regular file, read-only, closed with the object.
class TRegularFile {
 public:
  TRegularFile() = default;
  // Opens fileName; IsOpen() and Error() tell how it went.
  explicit TRegularFile(const QString &fileName);
  TRegularFile(TRegularFile &&other) noexcept;
  TRegularFile &operator=(TRegularFile &&other) noexcept;
  TRegularFile(const TRegularFile &) = delete;
  TRegularFile &operator=(const TRegularFile &) = delete;
  ~TRegularFile();

  bool IsOpen() const { return FFd >= 0; }
  int Handle() const { return FFd; }
  // The size when it was opened.
  qint64 Size() const { return FSize; }
  // Why the open or the last read failed, naming the file.
  const QString &Error() const { return FError; }
  // A name for this very file ("/proc/self/fd/N"), for libraries that open
  // by name: whatever the original name leads to by now, it stays this file.
  QByteArray ProcPath() const;
  // Reads from the current position to the end, at most maxSize bytes in
  // all; false with Error() set when there are more or a read fails.
  bool ReadAll(QByteArray &data, qint64 maxSize);
  // Hands the descriptor over to file, opened read-only (file closes it).
  // The QFile then has no file name of its own.
  bool MoveInto(QFile &file);

 private:
  void Close();
  int FFd = -1;
  qint64 FSize = 0;
  QString FName;
  QString FError;
};

// Why fileName cannot be opened as a regular file, in the words of
// TRegularFile's errors ("... is a named pipe, not a file that can be read",
// "cannot open ...: No such file or directory"); empty when the name leads,
// after its links, to a regular file. Nothing is opened.
QString RegularFileRefusal(const QString &fileName);

// Opens fileName with open(2)'s flags (an access mode, and O_CREAT, O_EXCL
// or O_TRUNC where wanted; O_CLOEXEC is added) as TRegularFile opens: only a
// name that leads to a regular file, or to nothing when O_CREAT makes one
// (with mode's permissions, less the umask), and never blocking. The
// descriptor, or -1 with the reason in error.
int OpenRegularFileHandle(const QString &fileName, int flags, mode_t mode = 0666, QString *error = nullptr);

// Reads the whole regular file, refusing one above maxSize bytes; false with
// a message naming the file.
bool ReadRegularFile(const QString &fileName, QByteArray &data, qint64 maxSize, QString *error = nullptr);

// Opens file (its name already set) read-only as TRegularFile does; false
// with a message naming the file.
bool OpenRegularFile(QFile &file, QString *error = nullptr);
