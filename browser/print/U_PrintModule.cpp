/*
 * Binds the print entry point on the first call, then reuses the stored pointer.
 */
#include "U_PrintModule.h"

#include "U_ProgramModule.h"

namespace {

using TPrintFiles = void (*)(QWidget *, const QStringList &, QStringList *);

TPrintFiles PrintFilesEntry = nullptr;

}  // namespace

bool PrintFiles(QWidget *parent, const QStringList &files, QStringList *failed, QString *error) {
  static TProgramModule module(kPrintModuleName);
  if (!PrintFilesEntry &&
      !module.Bind({{"LumivuePrintFiles", reinterpret_cast<void **>(&PrintFilesEntry)}}, error))
    return false;
  // True means the entry ran, so a cancelled dialog also gives true.
  PrintFilesEntry(parent, files, failed);
  return true;
}
