#pragma once
// Sets a picture's comment (kept in the program's own record).
//
// Thread contract: as TFunction; OnCommented (written) or OnFailed (not
// written, with the reason) is raised on the worker thread.

#include "U_Function.h"

using TOnCommentdEvent = std::function<void(const QString &FileName, const QString &FComment)>;

class TFunctionComment : public TFunction {
 public:
  TFunctionComment(const QString &FileName, const QString &Comment);
  void Exec() override;

  QString Comment() const { return FComment; }
  void SetOnCommented(TOnCommentdEvent value) { FOnCommented = std::move(value); }

 private:
  QString FComment;
  TOnCommentdEvent FOnCommented;
};
