#pragma once
// An SSA/ASS override block: "{" codes "}", each code starting with "\".
// It records the codes it understands (bold, italic, underline, strike-out,
// alignment, position, rotation, scales, spacing, font name and size) and
// stops reading at the first code it does not know (colours, borders,
// karaoke...). Alignment and position are read by the layout; the others
// change the drawing state of the text the block covers.
//
// Values are clamped to sound ranges: scales 1..1000 percent, font sizes
// 1..750 points, spacing 0..255 pixels, rotation folded into -360..360
// degrees, positions within +-65535 pixels.
//
// Thread contract: as the block tree.

#include "U_SrtTag.h"

class TSsaTag : public TSrtTag {
 public:
  bool Match(const QString &Text, int i, int m) override;
  std::unique_ptr<TSrtTag> Clone() const override;
  int Size() const override { return FSize; }
  int TagKind() const override { return tkSsa; }
  void Transform(TDrawContext &context) const override;

  static constexpr int kMaxScale = 1000;
  static constexpr int kMaxFontSize = 750;
  static constexpr int kMaxSpacing = 255;
  static constexpr int kMaxPosition = 65535;

  int FSize = 2;
  bool Align = false;
  int AlignValue = 0;
  bool Bold = false, BoldValue = false;
  bool Italic = false, ItalicValue = false;
  bool PosX = false;
  int PosXValue = 0;
  bool PosY = false;
  int PosYValue = 0;
  bool Rotation = false;
  int RotationValue = 0;
  bool ScaleX = false;
  int ScaleXValue = 100;
  bool ScaleY = false;
  int ScaleYValue = 100;
  bool Spacing = false;
  int SpacingValue = 0;
  bool Strikeout = false, StrikeoutValue = false;
  bool Underline = false, UnderlineValue = false;
  bool FontName = false;
  QString FontNameValue;
  bool FontSize = false;
  int FontSizeValue = 0;
};

// A number written with "." or "," as decimal separator among stray
// characters: digits and "-" are kept, the last separator counts, the rest
// is dropped ("1.000,5" reads 1000.5); Fallback when nothing readable is left.
double SsaNumber(const QString &Text, double Fallback);
