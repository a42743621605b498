// Override blocks from anywhere: recognised or not, a block answers sizes
// within its text and values within their ranges.

#include <cstdlib>

#include "U_SsaTag.h"
#include "U_SubtitleText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = QStringLiteral("{") + QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
  TSsaTag tag;
  if (!tag.parse(text, 0, int(text.size()))) return 0;
  if (tag.Size() < 2 || tag.Size() > text.size() + 1) __builtin_trap();
  if (tag.ScaleX && (tag.ScaleXValue < 1 || tag.ScaleXValue > TSsaTag::kMaxScale)) __builtin_trap();
  if (tag.ScaleY && (tag.ScaleYValue < 1 || tag.ScaleYValue > TSsaTag::kMaxScale)) __builtin_trap();
  if (tag.FontSize && (tag.FontSizeValue < 1 || tag.FontSizeValue > TSsaTag::kMaxFontSize)) __builtin_trap();
  if (tag.Rotation && std::abs(tag.RotationValue) >= 360) __builtin_trap();
  if (tag.PosY && tag.PosYValue < 0) __builtin_trap();
  auto clone = tag.Clone();
  TDrawContext context;
  clone->Transform(context);
  return 0;
}
