#include "ZELPerfectlyClearBitmapFilter.h"

#include "PerfectlyClearComprehensive.h"

std::unique_ptr<TZELBitmapFilter> TZELPerfectlyClearBitmapFilter::Clone() const {
  auto f = std::make_unique<TZELPerfectlyClearBitmapFilter>();
  f->SetEnabled(Enabled());
  return f;
}

bool TZELPerfectlyClearBitmapFilter::Available() const {
  return PerfectlyClearAvailable();
}

void TZELPerfectlyClearBitmapFilter::Apply() {
  if (!Enabled() || !FBitmap) return;
  // The kit's settings for an automatic correction; s6 points to one value.
  int32_t strength = 80;
  // A failed call leaves the picture as it was (the binding works on a copy
  // and catches what the call throws).
  ApplyPerfectlyClear(FBitmap, 0, 0, 0, 1, 2, &strength, 1, 95, 1, 1.0f, 1, 1, 110, 0, 1.0f, 1, 0, 0);
}
