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
  if (!lastFolder.isEmpty()) choice.Folder = lastFolder;
  return choice;
}
