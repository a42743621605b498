#pragma once
// Turns a JPEG picture by a right angle without re-encoding it where the
// picture allows (the image-file library's lossless rotation), keeping its
// metadata. Only JPEG content is turned, whatever the file's name.
//
// Thread contract: as TFunction; the events are raised on the worker thread.

#include "U_Function.h"

using TOnRotateEvent = std::function<void(const QString &FileName)>;

class TFunctionRotate : public TFunction {
 public:
  TFunctionRotate(const QString &FileName, int Angle);
  void Exec() override;

  int Angle() const { return FAngle; }
  void SetOnRotate(TOnRotateEvent value) { FOnRotate = std::move(value); }

 private:
  int FAngle;
  TOnRotateEvent FOnRotate;
};
