#pragma once
// Tints a picture towards a warm or a cool colour. A positive Factor tints
// towards WarmColor, a negative one towards CoolColor with strength
// |Factor|; 0 leaves the picture alone. The default (mode 3) works in
// L*a*b* and tints dark pixels more than bright ones; modes 0/1 scale each
// channel, mode 2 is a per-channel two-segment curve.
//
// The viewer's chain holds one, switched off: nothing in the program
// switches it on.
//
// Thread contract: as every filter, one channel (one thread) at a time; the
// settings are set before the filter is handed to a channel.

#include "TBitmap32.h"
#include "ZELBitmapFilter.h"

class TZELTemperatureFilter : public TZELBitmapFilter {
 public:
  TZELTemperatureFilter() : TZELBitmapFilter(false) {}
  std::unique_ptr<TZELBitmapFilter> Clone() const override;
  void Apply() override { ApplyMode3(); }
  QString ClassName() const override { return QStringLiteral("TZELTemperatureFilter"); }

  void ApplyMode0();
  void ApplyMode1() { ApplyMode0(); }
  void ApplyMode2();
  void ApplyMode3();

  TColor32 CoolColor() const { return FCoolColor; }
  void SetCoolColor(TColor32 value) { FCoolColor = value; }
  TColor32 WarmColor() const { return FWarmColor; }
  void SetWarmColor(TColor32 value) { FWarmColor = value; }
  float Factor() const { return FFactor; }
  void SetFactor(float value) { FFactor = value; }

 private:
  // False when there is nothing to do; else the tint and its strength.
  bool Tint(TColor32 &tint, float &f) const;

  TColor32 FCoolColor = Color32(0, 109, 255);
  TColor32 FWarmColor = Color32(236, 138, 0);
  float FFactor = 1.0f;
};
