#pragma once
// The automatic correction kit as a filter of the viewer's chain. Without the
// kit it cannot be switched on and leaves pictures as they are.
//
// Thread contract: as every filter, one channel (one thread) at a time.

#include "ZELBitmapFilter.h"

class TZELPerfectlyClearBitmapFilter : public TZELBitmapFilter {
 public:
  TZELPerfectlyClearBitmapFilter() : TZELBitmapFilter(false) {}
  std::unique_ptr<TZELBitmapFilter> Clone() const override;
  void Apply() override;
  bool Available() const override;
  QString ClassName() const override { return QStringLiteral("TZELPerfectlyClearBitmapFilter"); }
};
