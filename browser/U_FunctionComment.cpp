/*
 * Writes a comment into a file's metadata through RewriteMetaData and calls FOnCommented only when
 * that rewrite reports success.
 */
#include "U_FunctionComment.h"

#include "U_ZELMetaData.h"

TFunctionComment::TFunctionComment(const QString &FileName, const QString &Comment)
    : TFunction(FileName), FComment(Comment) {
  FCommand = QStringLiteral("Comment File : ");
}

void TFunctionComment::Exec() {
  if (RewriteMetaData([this](TZELMetaData &meta) { meta.Comment = FComment; }) && FOnCommented)
    FOnCommented(FFilename, FComment);
}
