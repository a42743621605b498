#pragma once
// The desktop's trash, laid out as freedesktop.org desktops share it, so
// that every file manager lists and restores what the suite puts there:
//   - an entry on the file system of the home trash ($XDG_DATA_HOME/Trash)
//     goes there, its restore information naming it by absolute path;
//   - an entry on any other mount goes to that mount's own trash, named
//     relative to the mount's top folder: $topdir/.Trash/$uid when the
//     administrator made $topdir/.Trash (a real folder with the sticky
//     bit), else $topdir/.Trash-$uid; entries never cross file systems.
// The restore information (info/<name>.trashinfo) is created exclusively
// before the entry moves into files/<name>, and removed again when the move
// fails, so the entry is either back where it was or in the trash with its
// information. Path= holds the file system's bytes, URL-escaped, so "%", a
// space or a line break in a name restores as it was.
//
// Thread contract: no state; any thread.

#include <QString>

// Moves the file, folder or link at path (a link itself, never its target)
// into the trash of its file system. False with a message when it could not
// be trashed (missing, no trash folder could be made, no permission, a name
// that is not valid UTF-8): the entry is then where it was.
// asName, when given, is the name the entry is listed and restored under
// (in the same folder), for a file the suite keeps under a name of its own.
bool MoveToTrash(const QString &path, QString *error = nullptr, const QString &asName = QString());
