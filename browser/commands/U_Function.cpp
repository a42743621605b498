#include "U_Function.h"

#include "CustomLog.h"
#include "MetaDataUpdate.h"

TFunction::TFunction(const QString &FileName) : FFilename(FileName) {}

TFunction::~TFunction() = default;

E_AUTO_FUNCTION TFunction::AskOverwrite(const QStringList &targets) {
  if (FAutoFunction == EAF_NONE) FAutoFunction = FOnOverWriteFile ? FOnOverWriteFile(targets) : EAF_CANCEL;
  return FAutoFunction;
}

bool TFunction::RewriteMetaData(const std::function<void(TZELMetaData &)> &edit, QString *error) {
  // The command-line tool changes files through the same function, so the
  // two never disagree on what a rating or comment writes.
  if (UpdateFileMetaData(
          FFilename,
          [&edit](TZELMetaData &meta, QString *) {
            edit(meta);
            return true;
          },
          error))
    return true;
  GlobalAddLog(LK_WARNING, *error);
  return false;
}

void TFunction::Failed(const QString &message) {
  if (FOnFailed) FOnFailed(FFilename, message);
}
