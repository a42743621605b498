/*
 * Gets a descriptor from the U_UniFileFunctions calls and hands it to QFile, which closes it with
 * the stream.
 */
#include "U_SpannedFileStream.h"

#include <fcntl.h>
#include <unistd.h>

#include "U_UniFileFunctions.h"

TWFileStream::TWFileStream(const QString &FileName, unsigned Mode, unsigned Rights) : FFileName(FileName) {
  if (Rights != 0) throw EFileStreamError(QStringLiteral("Wrong rights"));
  const bool create = Mode == fmCreate;
  const int handle =
      create ? UniCreateFile(FileName, O_RDWR | O_CREAT | O_TRUNC) : UniFileOpen(FileName, Mode);
  const QString refusal =
      create ? QStringLiteral("Cannot create file %1") : QStringLiteral("Cannot open file %1");
  if (handle < 0) throw EFileStreamError(refusal.arg(FileName));
  static constexpr OpenMode kModes[] = {ReadOnly, WriteOnly, ReadWrite};
  // The access bits pick the mode: 0x20 (fmOpenRead | fmShareDenyWrite) gives 0, ReadOnly. An
  // access of 3 stays out of kModes, since UniFileOpen answers -1 for it.
  if (!open(handle, create ? ReadWrite : kModes[Mode & 3], AutoCloseHandle)) {
    ::close(handle);
    throw EFileStreamError(refusal.arg(FileName));
  }
}

qint64 TWFileStream::Seek(qint64 Offset, TSeekOrigin Origin) {
  const qint64 base = Origin == soFromCurrent ? pos() : Origin == soFromEnd ? size() : 0;
  qint64 target = 0;
  // The checked addition catches a position past the qint64 range before seek sees it.
  if (__builtin_add_overflow(base, Offset, &target) || target < 0 || !seek(target)) return -1;
  return target;
}

void TWFileStream::SetSize(qint64 NewSize) {
  if (!resize(NewSize) || !seek(NewSize)) throw EFileStreamError(errorString());
}
