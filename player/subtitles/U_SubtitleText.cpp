/*
 * Measures and paints subtitle text in two ways. The Qt engine puts the letter spacing into a copy
 * of the font both for TextExtent and for DrawText, so that painted text advances as it was
 * measured. The fixed engine ignores the font and derives everything from its three stored
 * metrics. Both take y as the top of the line, not the baseline, and paint plain white through the
 * given transform.
 */
#include "U_SubtitleText.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "U_SttBase.h"

namespace {

// Spacing 0 leaves the font's own letter spacing alone instead of forcing it to an absolute zero.
QFont Spaced(const QFont &font, int Spacing) {
  QFont f = font;
  if (Spacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, Spacing);
  return f;
}

class TQtTextEngine : public TTextEngine {
 public:
  QSizeF TextExtent(const QString &text, const QFont &font, int Spacing, bool WholePixels) const override {
    const QFont f = Spaced(font, Spacing);
    if (WholePixels) {
      const QFontMetrics m(f);
      return QSizeF(m.horizontalAdvance(text), m.height());
    }
    const QFontMetricsF m(f);
    return QSizeF(m.horizontalAdvance(text), m.lineSpacing());
  }
  double FontHeight(const QFont &font, bool WholePixels) const override {
    return WholePixels ? double(FontPixelHeight(font)) : QFontMetricsF(font).lineSpacing();
  }
  void DrawText(QImage &mask, const QTransform &transform, double x, double y, const QString &text,
                const QFont &font, int Spacing, bool AntiAlias, bool RightToLeft) const override {
    QFont f = Spaced(font, Spacing);
    if (!AntiAlias) f.setStyleStrategy(QFont::NoAntialias);
    QPainter p(&mask);
    p.setTransform(transform);
    p.setRenderHint(QPainter::TextAntialiasing, AntiAlias);
    p.setRenderHint(QPainter::Antialiasing, AntiAlias);
    p.setFont(f);
    p.setPen(Qt::white);
    p.setLayoutDirection(RightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    // QPainter places text by its baseline, so the ascent turns the line's top into one; otherwise
    // the text would sit an ascent too high.
    const QFontMetricsF m(f);
    p.drawText(QPointF(x, y + m.ascent()), text);
  }
};

}  // namespace

const TTextEngine &QtTextEngine() {
  static const TQtTextEngine engine;
  return engine;
}

QSizeF TFixedTextEngine::TextExtent(const QString &text, const QFont &, int Spacing, bool) const {
  // Spacing counts after the last glyph too: glyphs 10 wide with Spacing 2 make "abc" 3 * 12 = 36
  // wide.
  return QSizeF(double(text.size()) * (FGlyphWidth + Spacing), FAscent + FDescent);
}

double TFixedTextEngine::FontHeight(const QFont &, bool) const {
  return FAscent + FDescent;
}

void TFixedTextEngine::DrawText(QImage &mask, const QTransform &transform, double x, double y, const QString &text,
                                const QFont &, int Spacing, bool, bool) const {
  QPainter p(&mask);
  p.setTransform(transform);
  p.setRenderHint(QPainter::Antialiasing, false);
  for (int i = 0; i < text.size(); ++i) {
    // A blank paints nothing, but its index still moves the next glyph on, in step with
    // TextExtent.
    if (text[i].isSpace()) continue;
    p.fillRect(QRectF(x + i * double(FGlyphWidth + Spacing), y, FGlyphWidth, FAscent + FDescent), Qt::white);
  }
}
