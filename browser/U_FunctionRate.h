#pragma once
// Sets a picture's star rating in every place it is stored: the program's
// own record, EXIF (stars and percent) and XMP (stars and Microsoft's
// percent).
//
// Thread contract: as TFunction; OnRated is raised on the worker thread.

#include "U_Function.h"

using TOnRatedEvent = std::function<void(const QString &FileName, int FRate)>;

class TFunctionRate : public TFunction {
 public:
  TFunctionRate(const QString &FileName, int Rate);
  void Exec() override;

  int Rate() const { return FRate; }
  void SetOnRated(TOnRatedEvent value) { FOnRated = std::move(value); }

 private:
  int FRate;
  TOnRatedEvent FOnRated;
};
