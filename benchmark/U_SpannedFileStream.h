#pragma once
// A file stream over a file descriptor that keeps its file's name: what
// Tallyscan's JPEG loader reads its files through. Any mode but fmCreate
// opens an existing file with UniFileOpen; fmCreate makes the file with
// UniCreateFile, for reading and writing, emptied when it was there (for
// scratch files: the suite writes its own files by replacing them whole).
//
// Thread contract: one thread at a time per stream.

#include <QFile>
#include <QString>
#include <stdexcept>

// The stream's refusals: "Wrong rights", "Cannot create file %s", "Cannot
// open file %s".
class EFileStreamError : public std::runtime_error {
 public:
  explicit EFileStreamError(const QString &message)
      : std::runtime_error(message.toStdString()), FMessage(message) {}
  const QString &Message() const { return FMessage; }

 private:
  QString FMessage;
};

class TWFileStream : public QFile {
 public:
  enum TSeekOrigin { soFromBeginning, soFromCurrent, soFromEnd };

  // Opens FileName in Mode (U_UniFileFunctions.h). Throws EFileStreamError
  // for Rights other than 0 and when the file cannot be made or opened.
  TWFileStream(const QString &FileName, unsigned Mode, unsigned Rights = 0);

  const QString &FileName() const { return FFileName; }
  // Moves by Offset from the start, the current position or the end; the
  // new position, or -1 (the position kept) where it would lie before the
  // start or the move fails.
  qint64 Seek(qint64 Offset, TSeekOrigin Origin);
  // Cuts or extends the file to NewSize and moves there. Throws
  // EFileStreamError with the system's words when that fails.
  void SetSize(qint64 NewSize);

 private:
  QString FFileName;  // a QFile opened on a descriptor has none of its own
};
