/*
 * Runs the red-eye correction in place on the bitmap it was given, doing nothing while switched
 * off or without a bitmap.
 */
#include "ZELFotoNationRedEyeBitmapFilter.h"

#include "RedEye.h"

std::unique_ptr<TZELBitmapFilter> TZELFotoNationRedEyeBitmapFilter::Clone() const {
  auto f = std::make_unique<TZELFotoNationRedEyeBitmapFilter>();
  f->SetEnabled(Enabled());
  return f;
}

bool TZELFotoNationRedEyeBitmapFilter::Available() const {
  return RedEyeAvailable();
}

void TZELFotoNationRedEyeBitmapFilter::Apply() {
  if (!Enabled() || !FBitmap) return;
  RedEyeCorrectBitmap(FBitmap, 0, 0, 0, 0);
}
