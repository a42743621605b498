#include "U_FunctionRate.h"

#include "U_ZELMetaData.h"

TFunctionRate::TFunctionRate(const QString &FileName, int Rate) : TFunction(FileName), FRate(Rate) {
  FCommand = QStringLiteral("Rate File : ");
}

void TFunctionRate::Exec() {
  // SetRating writes the interest, EXIF stars and percent and both XMP values.
  if (RewriteMetaData([this](TZELMetaData &meta) { meta.SetRating(FRate); })) {
    if (FOnRated) FOnRated(FFilename, FRate);
  } else if (FOnRateFailed) {
    FOnRateFailed(FFilename);
  }
}
