/*
 * Loads the statistics module on the first request for a window and forwards calls to its two
 * entry points through function pointers. The pointers stay null until loading has bound them, so
 * a folder can be set only after a window was created.
 */
#include "U_ExifStatsModule.h"

#include "U_ProgramModule.h"

namespace {

using TCreateWindow = QDialog *(*)(QWidget *, const std::function<bool()> &);
using TSetFolder = void (*)(QDialog *, const QString &);

TCreateWindow CreateWindowEntry = nullptr;
TSetFolder SetFolderEntry = nullptr;

bool LoadModule(QString *error) {
  if (CreateWindowEntry) return true;
  // A static local, so the module object lives on after this call and the bound pointers keep
  // their target.
  static TProgramModule module(kExifStatsModuleName);
  return module.Bind({{"LumivueStatsCreateWindow", reinterpret_cast<void **>(&CreateWindowEntry)},
                      {"LumivueStatsSetFolder", reinterpret_cast<void **>(&SetFolderEntry)}},
                     error);
}

}  // namespace

QStringList ExifStatsDataWidgetPaths() {
  return {QStringLiteral("frmExifStats.ed_Path"), QStringLiteral("frmExifStats.lb_debug"),
          QStringLiteral("frmExifStats.cb_Category")};
}

QDialog *CreateExifStatsWindow(QWidget *parent, const std::function<bool()> &debugMode, QString *error) {
  return LoadModule(error) ? CreateWindowEntry(parent, debugMode) : nullptr;
}

void SetExifStatsFolder(QDialog *window, const QString &folder) {
  if (window && SetFolderEntry) SetFolderEntry(window, folder);
}
