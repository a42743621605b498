#pragma once
// Parts of Lumivue that only one window or command needs live in modules
// beside the program (lib<name>.so, in the program's folder or its "lib"
// sub-folder, so the build tree and an install both work) and are loaded
// when first used: a start then neither maps nor relocates the libraries
// they bring (Qt Charts, Qt Print Support, Qt WebEngine). A module takes
// the log, the localiser and the settings store from the program, which
// exports what the modules import, and stays loaded until the process
// ends: Qt classes of its own may be alive anywhere until then.
//
// Thread contract: GUI thread only.

#include <QString>
#include <memory>
#include <vector>

#include "DynamicLibrary.h"

class TProgramModule {
 public:
  explicit TProgramModule(const char *fileName) : FFileName(fileName) {}
  TProgramModule(const TProgramModule &) = delete;
  TProgramModule &operator=(const TProgramModule &) = delete;

  // Loads the module on the first call and binds entries, all or none; a
  // module that failed is tried again on the next call. False with the
  // reason in error.
  bool Bind(const std::vector<TDynamicLibrary::TEntry> &entries, QString *error);

  const char *FileName() const { return FFileName; }

 private:
  const char *FFileName;
  TDynamicLibrary *FLibrary = nullptr;  // never closed, see above
};

// A module that could not be loaded: the log gets an error and the user a
// message box, both saying `message` with "%s" replaced by the reason.
void ReportModuleFailure(const QString &message, const QString &error, const QString &caption);
