#pragma once
// Sets a picture's star rating in every place it is stored: the program's
// own record, EXIF (stars and percent) and XMP (stars and Microsoft's
// percent).
//
// Thread contract: as TFunction; OnRated, OnRateFailed and OnFailed are
// raised on the worker thread.

#include "U_Function.h"

using TOnRatedEvent = std::function<void(const QString &FileName, int FRate)>;
// The rating was not written, or not all of it could be kept (unreadable,
// read-only or locked file, a file system without user attributes), so
// whoever showed it ahead of time can show the stored one again; OnFailed
// follows with the reason.
using TOnRateFailedEvent = std::function<void(const QString &FileName)>;

class TFunctionRate : public TFunction {
 public:
  TFunctionRate(const QString &FileName, int Rate);
  void Exec() override;

  int Rate() const { return FRate; }
  void SetOnRated(TOnRatedEvent value) { FOnRated = std::move(value); }
  void SetOnRateFailed(TOnRateFailedEvent value) { FOnRateFailed = std::move(value); }

 private:
  int FRate;
  TOnRatedEvent FOnRated;
  TOnRateFailedEvent FOnRateFailed;
};
