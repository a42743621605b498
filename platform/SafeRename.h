#pragma once
// Renaming that never replaces: the new name must be free, and the check and
// the rename are one step of the kernel (renameat2 with RENAME_NOREPLACE), so
// a file that appears meanwhile is never overwritten. File systems that do
// not know the flag get a hard link and an unlink instead, which fail the same
// way on an existing name; where neither works the rename is refused, or,
// asked for (RenameToFreeName), made after a look that the name is free. A
// name the file system cannot hold (FileSystemKind.h) is refused before
// anything is renamed.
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
  NameNotHeld,  // the file system cannot hold the new name (FAT: "a:b.jpg")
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
// are renamed. A name that differs only in case on a file system that
// ignores case goes through a free temporary name, never onto the file's
// own name in the other case (which some drivers take for another file and
// free: fusefat); the step is recorded (TSetAside, NewFile.h), so a rename
// killed half way leaves the file under its old name after the next write
// in its folder.
bool RenameNoReplace(const QString &from, const QString &to, TRenameStatus *status = nullptr);
// RenameNoReplace, and where the file system knows neither way to keep a
// name (FAT through FUSE: no RENAME_NOREPLACE, no hard links), a look that
// to is free just before a plain rename: a file made under that name
// between the two would be replaced, the one race left, on such file
// systems only.
bool RenameToFreeName(const QString &from, const QString &to, TRenameStatus *status = nullptr);

// Whether the names a and b (full paths) lead to one file: the same device
// and inode, never the same content. Where a file system ignores case but
// numbers its files by the name they were looked up by (FAT and exFAT
// through FUSE), two names in one folder that differ only in case are one
// file when the folder holds a single entry of that name ignoring case.
bool SameFile(const QString &a, const QString &b);
// Whether b is a's own name in another letter case (SameFile, in one
// folder): renaming a to b changes only the case. Two names of one file in
// other folders, or under other names (hard links), are not.
bool SameFileNewCase(const QString &a, const QString &b);
// Whether a and b lead to one file once every symbolic link on the way is
// followed (SameFile of what they lead to): a link and the picture it leads
// to, two links to one picture.
bool LeadsToOneFile(const QString &a, const QString &b);

// path with its last name as its folder lists it: where the file system
// ignores case, the name of the entry that path reaches (what the user
// sees there); path itself when that name is listed or none matches.
QString ListedName(const QString &path);
