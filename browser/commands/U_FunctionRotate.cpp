#include "U_FunctionRotate.h"

#include "ZELJpegRotate.h"

TFunctionRotate::TFunctionRotate(const QString &FileName, int Angle) : TFunction(FileName), FAngle(Angle) {
  FCommand = QStringLiteral("Rotate File : ");
}

void TFunctionRotate::Exec() {
  // The angle is brought into 0..359 there (450 is 90, -90 is 270); no turn
  // at all, or one that is not a right angle, writes nothing and says
  // nothing. The rotation logs which path ran and why a file was refused.
  const TRotateOutcome out = RotateJpegFile(FFilename, FAngle);
  if (out.Result == TRotateResult::Turned) {
    if (FOnRotate) FOnRotate(FFilename);
  } else if (!out.Message.isEmpty()) {
    Failed(out.Message);
  }
}
