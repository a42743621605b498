/*
 * Fits text to a picture control, draws it into the layer's bitmap and places the box. A change of
 * text, font or inner spacing runs Measure, which cuts the text to the room there is, then
 * RenderBitmap, which sizes and paints the bitmap and ends in Align. Align goes back to Measure
 * and RenderBitmap when the room differs from FFittedTo; Measure has stored the new room by then,
 * so the second Align only places the box. While FUpdateCount is above zero drawing and placing
 * return at once, and the outermost EndUpdate does the work.
 */
#include "U_ImageLayer.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <limits>

#include "Bitmap32Image.h"
#include "FileNameText.h"

namespace {

// A line of the box on one line: its breaks, tabs and other control
// characters as blanks.
QString OnOneLine(QString text) {
  for (QChar &c : text)
    if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F) || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      c = u' ';
  return text;
}

}  // namespace

// The halves are taken apart, W / 2 - w / 2, and not as (W - w) / 2: a box 3 wide in a control 4
// wide goes to 2 - 1 = 1, where the other form gives 0. The spacing counts only on the sides that
// touch an edge.
QPoint AlignPosition(TLayerAlignment alignment, QSize control, QSize box, int spacing, QPoint custom) {
  const int W = control.width(), H = control.height(), w = box.width(), h = box.height(), s = spacing;
  switch (alignment) {
    case laTopLeft: return {s, s};
    case laTopCenter: return {W / 2 - w / 2, s};
    case laTopRight: return {W - w - s, s};
    case laCenterLeft: return {s, H / 2 - h / 2};
    case laCenter: return {W / 2 - w / 2, H / 2 - h / 2};
    case laCenterRight: return {W - w - s, H / 2 - h / 2};
    case laBottomLeft: return {s, H - h - s};
    case laBottomCenter: return {W / 2 - w / 2, H - h - s};
    case laBottomRight: return {W - w - s, H - h - s};
    case laCustom: break;
  }
  return custom;
}

// ---------------------------------------------------------------- TAlignLayer

TAlignLayer::TAlignLayer(TImage32 *owner) : TBitmapLayer(owner) {
  FFont = QFont(QStringLiteral("DejaVu Sans"));
  FFont.setPointSize(12);
}

// No Measure is needed here: Room depends on the alignment, so Align sees a changed room and fits
// the text again.
void TAlignLayer::SetAlignment(TLayerAlignment value) {
  FAlignment = value;
  Align();
}

void TAlignLayer::SetLeft(int value) {
  FLeft = value;
  Align();
}

void TAlignLayer::SetTop(int value) {
  FTop = value;
  Align();
}

void TAlignLayer::SetOuterSpacing(int value) {
  FOuterSpacing = value;
  Align();
}

void TAlignLayer::SetText(const QString &value) {
  FText = value;
  Measure();
  RenderBitmap();
}

void TAlignLayer::SetInnerSpacing(int value) {
  FInnerSpacing = value;
  Measure();
  RenderBitmap();
}

void TAlignLayer::SetAntialiasing(int value) {
  FAntialiasing = value;
  RenderBitmap();
}

void TAlignLayer::SetBackground(TColor32 value) {
  FBackground = value;
  RenderBitmap();
}

void TAlignLayer::SetFont(const QFont &value) {
  FFont = value;
  Measure();
  RenderBitmap();
}

void TAlignLayer::SetFontColor(const QColor &value) {
  FFontColor = value;
  RenderBitmap();
}

// The text is emptied here too, because LinesChange returns before its own clear during an update;
// a text left behind would win over the lines in Measure.
void TAlignLayer::SetLines(const QStringList &value) {
  FLines = value;
  FText.clear();
  LinesChange();
}

// Pairs may be nested and only the last EndUpdate draws. One call too many leaves the counter at
// zero and simply draws again.
void TAlignLayer::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount > 0) return;
  Measure();
  RenderBitmap();
  Align();
}

// Measure and RenderBitmap both take their font from here, so the widths measured belong to the
// glyphs drawn.
QFont TAlignLayer::DrawFont() const {
  QFont font = FFont;
  font.setStyleStrategy(FAntialiasing == 0 ? QFont::NoAntialias : QFont::PreferAntialias);
  return font;
}

// With a spacing of 8, a control of 743 x 461 leaves 727 x 445. Under laCustom a negative Left or
// Top takes nothing off: (17, -3) leaves 726 x 461. The result can be negative in a small control,
// and RenderBitmap allows for that.
QSize TAlignLayer::Room() const {
  if (!Owner()) return {};
  if (FAlignment == laCustom) return Owner()->size() - QSize(std::max(FLeft, 0), std::max(FTop, 0));
  return Owner()->size() - QSize(2 * FOuterSpacing, 2 * FOuterSpacing);
}

// The extra pixel is the one by which RenderBitmap shifts a single text to the right.
int TAlignLayer::TextRoom(QSize room) const {
  return room.width() - 2 * FInnerSpacing - 1;
}

void TAlignLayer::Measure() {
  const QFontMetrics fm(DrawFont());
  const QSize room = Room();
  FFittedTo = room;
  // Without a control (none to fit) the text is measured whole.
  const int width = Owner() ? TextRoom(room) : std::numeric_limits<int>::max() / 2;
  FShownText.clear();
  FShownLines.clear();
  FTextWidth = 0;
  FTextHeight = 0;
  if (!FText.isEmpty()) {
    FShownText = ElidedLineText(fm, OnOneLine(FText), width);
    FTextWidth = fm.horizontalAdvance(FShownText);
    FTextHeight = fm.height();
    return;
  }
  const int height = Owner() ? room.height() - 2 * FInnerSpacing : std::numeric_limits<int>::max() / 2;
  for (const QString &line : FLines) {
    if (FTextHeight + fm.height() > height) break;  // below the control
    FShownLines << ElidedLineText(fm, OnOneLine(line), width);
    FTextWidth = std::max(FTextWidth, fm.horizontalAdvance(FShownLines.last()));
    FTextHeight += fm.height() + 2;
  }
}

void TAlignLayer::LinesChange() {
  if (Updating()) return;
  FText.clear();
  Measure();
  RenderBitmap();
}

void TAlignLayer::RenderBitmap() {
  if (Updating()) return;
  TBitmap32 &bmp = Bitmap();
  QSize box(FTextWidth + 2 * FInnerSpacing, FTextHeight + 2 * FInnerSpacing);
  // A negative room becomes an empty box first, so SetSize never gets a negative size.
  if (Owner()) box = box.boundedTo(Room().expandedTo(QSize(0, 0)));
  bmp.SetSize(box.width(), box.height());
  // Opaque white stands for "no background".
  bmp.Clear(FBackground != 0xFFFFFFFF ? FBackground : 0);
  bmp.DrawMode = dmBlend;
  bmp.MasterAlpha = uint8_t(FAlpha);
  ++FRenderCount;
  if (!bmp.Empty()) {
    // Nothing copies the image back, so the drawing relies on it sharing the pixels of bmp; bmp
    // must keep its size while the painter works.
    QImage image = Bitmap32AsQImage(bmp);
    QPainter painter(&image);
    const QFont font = DrawFont();
    painter.setFont(font);
    painter.setPen(FFontColor);
    const QFontMetrics fm(font);
    if (!FText.isEmpty()) {
      painter.drawText(QPoint(FInnerSpacing + 1, FInnerSpacing - 1 + fm.ascent()), FShownText);
    } else {
      int y = FInnerSpacing;
      for (const QString &line : FShownLines) {
        painter.drawText(QPoint(FInnerSpacing, y + fm.ascent()), line);
        y += fm.height() + 2;
      }
    }
  }
  Align();
  Changed();
}

void TAlignLayer::Align() {
  if (Updating() || !Owner()) return;
  // The control changed size: the text is fitted to it again (drawing
  // aligns the box).
  if (Room() != FFittedTo) {
    Measure();
    RenderBitmap();
    return;
  }
  const QSize box(Bitmap().Width(), Bitmap().Height());
  const QPoint p = AlignPosition(FAlignment, Owner()->size(), box, FOuterSpacing, QPoint(FLeft, FTop));
  SetLocation(QRectF(p, QSizeF(box)));
}

// ---------------------------------------------------------------- TImageLayer

TImageLayer::TImageLayer(TImage32 *owner) : TAlignLayer(owner) {}

// The 8 pixels are the shift of the text past the left picture in RenderBitmap. With ends of 12
// and 20, a room of 200 leaves 160.
int TImageLayer::TextRoom(QSize room) const {
  return room.width() - FImageLeft.Width() - FImageRight.Width() - 8;
}

// Draws FShownText only, not the lines or the background. The text starts 8 pixels into the
// middle, so it ends over the right picture: with ends of 12 and 20 and a text of 100, the text
// runs from 20 to 120 and the right end starts at 112.
void TImageLayer::RenderBitmap() {
  if (Updating()) return;
  const int lw = FImageLeft.Width(), rw = FImageRight.Width();
  const int H = std::max(FImageLeft.Height(), FTextHeight);
  TBitmap32 &bmp = Bitmap();
  bmp.SetSize(lw + FTextWidth + rw, H);
  bmp.Clear(0);
  ++FRenderCount;
  if (!bmp.Empty()) {
    QImage image = Bitmap32AsQImage(bmp);
    QPainter painter(&image);
    if (!FImageLeft.Empty()) painter.drawImage(QPoint(0, 0), Bitmap32AsQImage(std::as_const(FImageLeft)));
    if (!FImageRight.Empty())
      painter.drawImage(QPoint(lw + FTextWidth, 0), Bitmap32AsQImage(std::as_const(FImageRight)));
    if (!FImageMiddle.Empty() && FTextWidth > 0) {
      // The middle is written with its own alpha instead of being blended. The mode must go back
      // before the text, or the soft edges of the glyphs would replace the frame's pixels.
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.drawImage(QRect(lw, 0, FTextWidth, H), Bitmap32AsQImage(std::as_const(FImageMiddle)));
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    const QFont font = DrawFont();
    painter.setFont(font);
    painter.setPen(FFontColor);
    const QFontMetrics fm(font);
    painter.drawText(QPoint(lw + 8, (H - FTextHeight) / 2 - 1 + fm.ascent()), FShownText);
  }
  bmp.DrawMode = dmBlend;
  bmp.MasterAlpha = uint8_t(FAlpha);
  Align();
  Changed();
}

void MakeFramePictures(TBitmap32 &left, TBitmap32 &middle, TBitmap32 &right, int h) {
  const int radius = h / 3;
  const QColor fill(24, 24, 24, 230);
  const QColor edge(255, 255, 255, 90);
  auto paintEnd = [&](TBitmap32 &bmp, int w, bool isLeft) {
    bmp.SetSize(w, h);
    bmp.Clear(0);
    QImage image = Bitmap32AsQImage(bmp);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A rounded rectangle twice as wide, cut at the joint with the middle.
    const QRectF r = isLeft ? QRectF(0.5, 0.5, 2.0 * w, h - 1.0) : QRectF(-double(w), 0.5, 2.0 * w - 0.5, h - 1.0);
    // The far corners fall outside the bitmap: the left end, 12 wide, cuts a rectangle that runs
    // from 0.5 to 24.5. The half pixels put the 1 pixel outline on pixel centres.
    path.addRoundedRect(r, radius, radius);
    painter.fillPath(path, fill);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(path);
  };
  paintEnd(left, 12, true);
  paintEnd(right, 20, false);
  middle.SetSize(1, h);
  QImage image = Bitmap32AsQImage(middle);
  image.fill(fill);
  // The first and last rows carry the outline on from the two ends when the single column is
  // stretched under the text.
  image.setPixelColor(0, 0, edge);
  image.setPixelColor(0, h - 1, edge);
}
