/*
 * Stores a star rating through RewriteMetaData and tells its listeners whether the rating was kept
 * or why it was not.
 */
#include "U_FunctionRate.h"

#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "U_ZELMetaData.h"
#include "Various_utils_Qt.h"

TFunctionRate::TFunctionRate(const QString &FileName, int Rate) : TFunction(FileName), FRate(Rate) {
  FCommand = QStringLiteral("Rate File : ");
}

void TFunctionRate::Exec() {
  // SetRating writes the interest, EXIF stars and percent and both XMP values.
  QString why;
  if (RewriteMetaData([this](TZELMetaData &meta) { meta.SetRating(FRate); }, &why)) {
    if (FOnRated) FOnRated(FFilename, FRate);
    return;
  }
  // Raised before Failed, so that a display can go back to the stored rating before the reason is
  // reported.
  if (FOnRateFailed) FOnRateFailed(FFilename);
  Failed(SafeFormat(localise_in_code(QStringLiteral("The rating of \"%s\" was not saved:")),
                    {IsolatedText(FFilename)}) +
         QLatin1Char('\n') + why);
}
