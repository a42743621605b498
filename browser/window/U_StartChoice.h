#pragma once
// Which folder the browser shows first, and which file it opens there.
//
// The first value of the command line (switches do not count) wins when it
// names an existing file (its folder is shown and the file opened once the
// folder is listed) or an existing folder; otherwise the folder shown when
// the program last ran, when there is one and it is a folder or is missing
// (a stored name of a file or a device such as /dev/zero is passed over).
//
// Thread contract: a pure function of its inputs and the file system.

#include <QString>
#include <QStringList>

struct TStartChoice {
  QString Folder;      // empty: nothing to browse to
  QString FileToOpen;  // empty: nothing to open
  bool operator==(const TStartChoice &) const = default;
};

TStartChoice ChooseStartFolder(const QStringList &arguments, const QString &lastFolder);
