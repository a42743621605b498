/*
 * Binds entry points from a library loaded on first use, and reports a failure to both the log and
 * the user.
 */
#include "U_ProgramModule.h"

#include "CustomLog.h"
#include "U_UnicodeUtils.h"

bool TProgramModule::Bind(const std::vector<TDynamicLibrary::TEntry> &entries, QString *error) {
  std::string why;
  if (!FLibrary) {
    std::unique_ptr<TDynamicLibrary> library =
        TDynamicLibrary::LoadFirst(FFileName, TDynamicLibrary::ProgramFolders(), &why);
    if (library) {
      // Ownership is given up on purpose: no destructor closes the library. Later calls find
      // FLibrary set and only bind.
      FLibrary = library.release();
      GlobalAddLog(LK_INFO, QStringLiteral("Module loaded: ") + QString::fromStdString(FLibrary->Path()));
    }
  }
  // Also reached after a failed load, with the reason in why.
  if (FLibrary && FLibrary->BindAll(entries, &why)) return true;
  if (error) *error = QString::fromStdString(why);
  return false;
}

void ReportModuleFailure(const QString &message, const QString &error, const QString &caption) {
  const QString text = SafeFormat(message, {error});
  GlobalAddLog(LK_ERROR, text);
  UniMessageBox(text, caption, MB_OK | MB_ICONERROR);
}
