#pragma once
// Renaming that never replaces: the new name must be free, and the check and
// the rename are one step of the kernel (renameat2 with RENAME_NOREPLACE), so
// a file that appears meanwhile is never overwritten. File systems that do
// not know the flag get a hard link and an unlink instead, which fail the same
// way on an existing name; where neither works the rename is refused.
//
// Thread contract: any thread.

#include <QString>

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

// Whether the names a and b (full paths) lead to one file: the same device
// and inode, never the same content. Where a file system ignores case but
// numbers its files by the name they were looked up by (FAT and exFAT
// through FUSE), two names in one folder that differ only in case are one
// file when the folder holds a single entry of that name ignoring case.
bool SameFile(const QString &a, const QString &b);

// path with its last name as its folder lists it: where the file system
// ignores case, the name of the entry that path reaches (what the user
// sees there); path itself when that name is listed or none matches.
QString ListedName(const QString &path);
