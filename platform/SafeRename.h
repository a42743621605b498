#pragma once
// Renaming that never replaces: the new name must be free, and the check and
// the rename are one step of the kernel (renameat2 with RENAME_NOREPLACE), so
// a file that appears meanwhile is never overwritten. File systems that do
// not know the flag get a hard link and an unlink instead, which fail the same
// way on an existing name; where neither works the rename is refused.
//
// Thread contract: any thread.

#include <sys/types.h>

#include <QString>
#include <functional>

enum class ERenameError {
  None,
  Exists,
  NotFound,
  AccessDenied,
  CrossDevice,
  NameTooLong,
  NotSupported,
  Other
};

struct TRenameStatus {
  ERenameError Error = ERenameError::None;
  int Errno = 0;
  QString Message;  // the system's words, for logs
  bool Ok() const { return Error == ERenameError::None; }
};

// Renames from to to (both full paths) unless to exists. Either may hold
// names that are not valid UTF-8 (FileNameText.h): the bytes they stand for
// are renamed. A name that differs
// only in case on a file system that ignores case goes through a free
// temporary name.
bool RenameNoReplace(const QString &from, const QString &to, TRenameStatus *status = nullptr);

// Claims the first free name of a series: tries candidate(0), candidate(1)...
// and creates the first that is free, empty, with O_EXCL, so a file made
// meanwhile by anyone else is never taken over; the caller then writes the
// reservation (a write that replaces only the file it found, as
// ReplaceFileContents, fails if the reservation was swapped meanwhile) and
// removes it when that fails. Empty when creating fails for another reason
// than a taken name.
// device and inode, when given, receive the reservation's.
QString ReserveFreeName(const std::function<QString(int n)> &candidate, dev_t *device = nullptr,
                        ino_t *inode = nullptr);

// Removes a name ReserveFreeName gave once the write meant for it failed, as
// long as it still holds the empty file it was given: a file another program
// put there meanwhile stays.
void RemoveReservation(const QString &name);
