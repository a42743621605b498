#include "U_Function.h"

#include "CustomLog.h"
#include "U_FileAccessMutex.h"
#include "U_ZELMetaData.h"
#include "ZELImageLoaderFactory.h"

TFunction::TFunction(const QString &FileName) : FFilename(FileName) {}

TFunction::~TFunction() = default;

E_AUTO_FUNCTION TFunction::AskOverwrite() {
  if (FAutoFunction == EAF_NONE) FAutoFunction = FOnOverWriteFile ? FOnOverWriteFile() : EAF_CANCEL;
  return FAutoFunction;
}

bool TFunction::RewriteMetaData(const std::function<void(TZELMetaData &)> &edit, QString *error) {
  const auto fail = [&](const QString &why) {
    GlobalAddLog(LK_WARNING, why);
    *error = why;
    return false;
  };
  const TFileAccessHandle lock = BeginFileWrite(FFilename);
  if (lock.Refused())
    return fail(QStringLiteral("%1: the file is being read here; nothing written").arg(FFilename));
  TZELMetaData meta;
  const E_LOAD_RESULT read = ZELLoadImageFromFile(nullptr, &meta, FFilename, LM_PREVIEW, kMetaDataAllKinds);
  // A file whose picture header or own record could not be read is not
  // understood well enough to be written back: the write would carry
  // empty values over what is stored.
  const TMetaDataType needed = mtSystem | mtImage | mtZEL;
  if ((read != LOAD_SUCCESS && read != LOAD_INCOMPLETE) || (meta.MetaDataType() & needed) != needed ||
      meta.RecordUnreadable())
    return fail(QStringLiteral("%1: the metadata could not be read; nothing written").arg(FFilename));
  edit(meta);
  QString why;
  if (UpdateImageMetaData(meta, FFilename, &why) != LOAD_SUCCESS) return fail(why);
  return true;
}

void TFunction::Failed(const QString &message) {
  if (FOnFailed) FOnFailed(FFilename, message);
}
