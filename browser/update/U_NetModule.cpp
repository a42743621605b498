/*
 * Binds the network module's entry point on first use and forwards requests to it; while the
 * pointer is still null, the next request tries the binding again.
 */
#include "U_NetModule.h"

#include "U_ProgramModule.h"

namespace {

using TNetGet = QObject *(*)(const TNetGetRequest &, QObject *, const TNetGetDone &);

TNetGet NetGetEntry = nullptr;

}  // namespace

QObject *StartNetGet(const TNetGetRequest &request, QObject *parent, TNetGetDone done, QString *error) {
  static TProgramModule module(kNetModuleName);
  if (!NetGetEntry && !module.Bind({{"LumivueNetGet", reinterpret_cast<void **>(&NetGetEntry)}}, error))
    return nullptr;
  return NetGetEntry(request, parent, done);
}
