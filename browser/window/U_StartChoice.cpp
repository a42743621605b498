#include "U_StartChoice.h"

#include <QDir>
#include <QFileInfo>

#include "U_CommandLine.h"

TStartChoice ChooseStartFolder(const QStringList &arguments, const QString &lastFolder) {
  const TCmdLine cmd(arguments);
  QString first;
  for (int i = 0; i < cmd.Count(); ++i)
    if (!cmd.IsSwitch(i)) {
      first = cmd[i];
      break;
    }
  TStartChoice choice;
  if (!first.isEmpty()) {
    const QFileInfo info(first);
    if (info.exists() && !info.isDir()) {
      choice.Folder = QDir::cleanPath(info.absolutePath());
      choice.FileToOpen = QDir::cleanPath(info.absoluteFilePath());
      return choice;
    }
    if (info.isDir()) {
      choice.Folder = QDir::cleanPath(info.absoluteFilePath());
      return choice;
    }
  }
  // A stored folder that is there but no folder (a device, a file) is none;
  // one that is missing (a card not in) stays the choice.
  const QFileInfo last(lastFolder);
  if (!lastFolder.isEmpty() && (last.isDir() || !(last.exists() || last.isSymLink())))
    choice.Folder = lastFolder;
  return choice;
}
