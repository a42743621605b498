// Subtitle texts from anywhere: the tag tree with its cleaning, the
// character and pixel wrapping under every wrap style, the layout and the
// 32-bit drawing, on the fixed-metrics text engine (the same paths as a real
// font, without the font machinery's cost). The first byte chooses the
// style; the rest is the text, as UTF-8.

#include <QGuiApplication>

#include "U_SubtitleMap32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int argc = 3;
  static char arg0[] = "fuzz", arg1[] = "-platform", arg2[] = "offscreen";
  static char *argv[] = {arg0, arg1, arg2, nullptr};
  static QGuiApplication app(argc, argv);
  static const TFixedTextEngine engine(7, 12, 3);
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
  TTypeSettingEntry style;
  style.SetWrapStyle(pick % 5);
  style.SetLineBreak((pick >> 3) % 4 == 0 ? 0 : 1 + (pick >> 3) % 40);
  style.SetRenderResX(160);
  style.SetRenderResY(90);
  style.SetLeftMargin(8);
  style.SetRightMargin(8);
  style.SetVertMargin(4);
  style.SetShadowRadius(pick >> 7);
  TSubtitleMap32 map(&style);
  map.SetTextEngine(&engine);
  map.SetText(text);
  map.Render32(true);
  if (map.Bitmap().Width() != 160 || map.Bitmap().Height() != 90) __builtin_trap();
  return 0;
}
