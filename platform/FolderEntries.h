#pragma once
// A folder's entries as the file system spells them. QDir and QDirIterator
// give a name that is not valid UTF-8 with U+FFFD for its stray bytes: that
// text names another file (or none), and several such names become one.
// Here each entry keeps a name of its own (FileNameText.h) that turns back
// into its bytes, and what it is comes from the entry itself, never from a
// look-up by a name Qt made.
//
// Thread contract: stateless; any thread.

#include <sys/types.h>

#include <QString>
#include <functional>

struct TFolderEntry {
  QString Name;            // stray bytes escaped (FileNameText.h)
  bool IsLink = false;     // a symbolic link; the rest describes its target
  bool IsFolder = false;   // a folder, or a link to one
  bool IsFile = false;     // a regular file, or a link to one
  qint64 Size = 0;
  qint64 MTimeMs = 0;      // milliseconds since the epoch
  qint64 CTimeMs = 0;      // the last change of content or attributes, as MTimeMs
  dev_t Device = 0;        // of the entry itself (a link's own)
  ino_t Inode = 0;
};

// Calls visit for each entry of folder ("." and ".." left out), in the order
// the file system lists them, until it answers false. A link that leads
// nowhere is an entry that is neither file nor folder; an entry removed
// while the folder is read is passed over. False when the folder cannot be
// read.
bool ForEachFolderEntry(const QString &folder, const std::function<bool(const TFolderEntry &)> &visit);
