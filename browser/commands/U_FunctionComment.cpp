/*
 * Changes a picture's comment by handing RewriteMetaData a function that edits the metadata, then
 * reports the outcome through one of two events.
 */
#include "U_FunctionComment.h"

#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "U_ZELMetaData.h"
#include "Various_utils_Qt.h"

TFunctionComment::TFunctionComment(const QString &FileName, const QString &Comment)
    : TFunction(FileName), FComment(Comment) {
  FCommand = QStringLiteral("Comment File : ");
}

void TFunctionComment::Exec() {
  QString why;
  if (RewriteMetaData([this](TZELMetaData &meta) { meta.Comment = FComment; }, &why)) {
    // Raised only once the rewrite has succeeded, with the text that was written.
    if (FOnCommented) FOnCommented(FFilename, FComment);
    return;
  }
  Failed(SafeFormat(localise_in_code(QStringLiteral("The comment of \"%s\" was not saved:")),
                    {IsolatedText(FFilename)}) +
         QLatin1Char('\n') + why);
}
