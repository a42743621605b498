#pragma once
// The red-eye library as a filter of the viewer's chain. Without the library
// it cannot be switched on and leaves pictures as they are.
//
// Thread contract: as every filter, one channel (one thread) at a time.

#include "ZELBitmapFilter.h"

class TZELFotoNationRedEyeBitmapFilter : public TZELBitmapFilter {
 public:
  TZELFotoNationRedEyeBitmapFilter() : TZELBitmapFilter(false) {}
  std::unique_ptr<TZELBitmapFilter> Clone() const override;
  void Apply() override;
  bool Available() const override;
  QString ClassName() const override { return QStringLiteral("TZELFotoNationRedEyeBitmapFilter"); }
};
