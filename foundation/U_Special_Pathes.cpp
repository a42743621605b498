/*
 * Builds full file paths from a base folder, a sub folder and a file name, and puts text into file
 * names. SpecialPath gets the root of a kind from BaseFolder and takes an empty answer as failure,
 * so its result is then empty and not a relative path.
 */
#include "U_Special_Pathes.h"

#include <QDir>
#include <QStandardPaths>

#include "DynamicLibrary.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"

namespace {

QString BaseFolder(Tspecial_Path kind) {
  switch (kind) {
    case SP_NONE:
      return QDir::currentPath();
    case SP_EXELOCATION:
      return PathFolder(ModuleFileName(), false);
    case SP_MYDOCUMENTS:
      return SpecialFolderPath(CSIDL_PERSONAL);
    case SP_COMMONDOCUMENTS:
      return SpecialFolderPath(CSIDL_COMMON_DOCUMENTS);
    case SP_APPDATA:
      return SpecialFolderPath(CSIDL_APPDATA);
    case SP_COMMONAPPDATA:
      return SpecialFolderPath(CSIDL_COMMON_APPDATA);
    case SP_WINDOWS:
      return QStringLiteral("/usr/share");
    case SP_SYSTEM: {
      const auto folders = TDynamicLibrary::SystemFolders();
      return folders.empty() ? QString() : QString::fromStdString(folders.front());
    }
    case SP_ABSOLUTE:
      break;
  }
  return QString();
}

}  // namespace

QString SpecialPath(Tspecial_Path kind, const QString &subFolder, const QString &fileName) {
  QString base;
  if (kind == SP_ABSOLUTE) {
    base = subFolder;
  } else {
    // An int cast to the enum can hold a value that no case names, so the range is checked before
    // the switch.
    if (int(kind) < int(SP_NONE) || int(kind) > int(SP_ABSOLUTE)) return QString();
    const QString folder = BaseFolder(kind);
    if (folder.isEmpty()) return QString();
    base = AddTrailingBackslash(folder) + subFolder;
  }
  return AddTrailingBackslash(base) + fileName;
}

QString InsertBeforeExtension(const QString &fileName, const QString &text) {
  const qsizetype dot = fileName.lastIndexOf(u'.');
  // In "/a.b/log" the last dot (2) lies before the last slash (4), so the text is appended.
  if (dot < 0 || dot < fileName.lastIndexOf(u'/')) return fileName + text;
  return fileName.left(dot) + text + fileName.mid(dot);
}
