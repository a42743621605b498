#pragma once
// Text measuring and drawing for the subtitle typesetting, and the drawing
// state that travels through a subtitle's block tree.
//
// TTextEngine is the seam between the typesetting and the font machinery:
// the Qt form measures with QFontMetricsF and draws with QPainter (fonts from
// fontconfig); the fixed-metrics form gives every glyph the same width and
// draws glyphs as full rectangles, so layouts can be checked exactly.
// Two text paths: the whole-pixel path (Bitmap32Mode) measures in whole
// pixels and draws without anti-aliasing unless AntiAlias asks; the other
// measures in fractions and anti-aliases per AntiAlias.
//
// Thread contract: engines are immutable and may be shared; a drawing state
// belongs to one thread.

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <functional>
#include <vector>

#include "TBitmap32.h"

class TTextEngine {
 public:
  virtual ~TTextEngine() = default;
  // Advance width and line height of a text, with Spacing extra pixels after
  // every character; whole pixels in the whole-pixel path.
  virtual QSizeF TextExtent(const QString &text, const QFont &font, int Spacing, bool WholePixels) const = 0;
  // The font's line height in pixels.
  virtual double FontHeight(const QFont &font, bool WholePixels) const = 0;
  // Draws the text's coverage (white, alpha = coverage) on a cleared ARGB32
  // premultiplied mask, its top-left at (x, y) mapped through transform.
  virtual void DrawText(QImage &mask, const QTransform &transform, double x, double y, const QString &text,
                        const QFont &font, int Spacing, bool AntiAlias, bool RightToLeft) const = 0;
};

// Qt's text rendering over the fonts fontconfig knows.
const TTextEngine &QtTextEngine();

// Every glyph GlyphWidth pixels wide and Ascent + Descent high, whatever
// the font; non-blank glyphs draw as full rectangles.
class TFixedTextEngine : public TTextEngine {
 public:
  TFixedTextEngine(int GlyphWidth, int Ascent, int Descent)
      : FGlyphWidth(GlyphWidth), FAscent(Ascent), FDescent(Descent) {}
  QSizeF TextExtent(const QString &text, const QFont &font, int Spacing, bool WholePixels) const override;
  double FontHeight(const QFont &font, bool WholePixels) const override;
  void DrawText(QImage &mask, const QTransform &transform, double x, double y, const QString &text,
                const QFont &font, int Spacing, bool AntiAlias, bool RightToLeft) const override;

 private:
  int FGlyphWidth, FAscent, FDescent;
};

struct TLine {
  int X = 0, Y = 0;  // top-left
  int Width = 0;
  int Height = 0;      // font height of the line
  int FullHeight = 0;  // measured text height of the line
};

using TOnGetColorEvent = std::function<TColor32(TColor32 new_color)>;

struct TDrawContext {
  const TTextEngine *Engine = nullptr;
  bool Bitmap32Mode = false;
  TBitmap32 *FrameBuffer = nullptr;
  // Where FrameBuffer's top-left pixel lies in the picture: a layer may
  // cover only part of it.
  QPoint Origin;
  // While set, drawing adds the picture rectangles it would write (clipped
  // to FrameBuffer) here and writes nothing.
  QRect *Reach = nullptr;
  TBitmap32 *OffscreenBuffer = nullptr;
  QFont Font;
  TColor32 FontColor = 0;  // the current font's colour
  int X = 0, Y = 0;        // pen: top-left of the next text
  std::vector<TLine> lines;
  int linescount = 0;
  int line = -1;  // current line; -1 while measuring
  TOnGetColorEvent OnGetColor;
  QString SplitCharset = QStringLiteral("\t\n\r !#*,.:;?|");
  int Spacing = 0;
  double Rotation = 0;
  int RotationX = 0, RotationY = 0;
  int ScaleX = 100, ScaleY = 100;
  int AntiAlias = 0;
  bool RightToLeft = false;

  const TTextEngine &TextEngine() const { return Engine ? *Engine : QtTextEngine(); }
  bool Transformed() const { return Rotation != 0 || ScaleX != 100 || ScaleY != 100; }
};
