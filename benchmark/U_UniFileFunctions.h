#pragma once
// Tallyscan's file functions: opening and creating files over open(2) (the
// file stream of U_SpannedFileStream reads through them), a thin find-first
// / find-next reader over opendir/readdir that reports each entry as it is
// (links not followed), and CollectFiles, which walks a folder tree with it.
//
// Names travel as the file system's bytes: a name that is not valid UTF-8
// still leads to its folder, and only the final list turns into text, where
// such a name keeps its own bytes (FileNameText.h) rather than becoming
// another file's name.
//
// Thread contract: no shared state; any thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

// The runtime's file-open modes: the low two bits choose the access, bits 4
// to 7 the sharing; fmCreate makes the file.
enum : unsigned {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFFFF,
};

// Opens an existing file for the access Mode's low two bits ask (0 read, 1
// write, 2 both): its descriptor, or -1. An empty name or an access of 3
// gives -1 without touching the file system. The sharing, (Mode and $F0) shr
// 4, must be 0 to 4 (above, std::out_of_range is thrown) and binds nothing:
// Linux has no share modes, and other programs open the file all the same.
// A name that leads to no regular file (a pipe, a device, a folder) gives -1
// at once, as does a missing file.
int UniFileOpen(const QString &FileName, unsigned Mode);

// Opens FileName with open(2)'s Flags (an access, O_CREAT, O_TRUNC...) and,
// for a file it makes, Permissions less the umask: its descriptor, or -1.
// Names of two characters or fewer give -1 without touching the file
// system; like UniFileOpen, only a regular file is opened.
int UniCreateFile(const QString &FileName, int Flags, mode_t Permissions = 0666);

struct TUniFindData {
  QByteArray Name;        // as the file system spells it
  mode_t Mode = 0;        // of the entry itself (a link is a link)
  mode_t TargetMode = 0;  // of what a link points to; 0 when it is broken
  int64_t Size = 0;
  dev_t Device = 0;
  ino_t Inode = 0;
  bool IsDirectory() const { return S_ISDIR(Mode); }
  // A regular file, or a link to one.
  bool IsRegularFile() const { return S_ISREG(Mode) || (S_ISLNK(Mode) && S_ISREG(TargetMode)); }
};

class TUniFindHandle;
struct TUniFindHandleDeleter {
  void operator()(TUniFindHandle *handle) const;
};
using TUniFind = std::unique_ptr<TUniFindHandle, TUniFindHandleDeleter>;

// Pattern is a folder, "/" and a mask; "*.*" and "*" match every entry
// (names without a dot too), other masks match as shell patterns. Answers
// the open search with its first matching entry in FindData, or null when
// the folder cannot be read or nothing matches (errno then tells why).
// "." and ".." are entries like the others.
TUniFind UniFindFirstFile(const QByteArray &Pattern, TUniFindData &FindData);
TUniFind UniFindFirstFile(const QString &Pattern, TUniFindData &FindData);
// The next matching entry; false at the end or on a read error.
bool UniFindNextFile(TUniFindHandle &Handle, TUniFindData &FindData);

// Appends to Files every regular file (or link to one) of Folder whose name
// matches Mask ("" is "*.*"), and with Recursive those of its sub-folders,
// depth first in the order the file system lists them: a sub-folder's files
// come where its entry is met. Names starting with "." are skipped, files
// and folders alike; links to folders are not followed, a folder met twice
// (by its device and inode) is walked once, and the walk keeps its own
// stack, so no tree can exhaust the call stack. A folder that cannot be read
// is skipped. Answers the number of files appended.
int CollectFiles(const QString &Folder, const QString &Mask, bool Recursive, QStringList &Files);
