#pragma once
// The viewer's overlays: TAlignLayer, a semi-transparent box of white text
// (one text, or a list of lines when the text is empty) placed at one of
// nine positions of the picture control; and TImageLayer, a one-line
// message on a frame of three pictures ("Loading", "Applying Filter",
// "Saving"). Each redraws its own bitmap when a property changes, once per
// BeginUpdate/EndUpdate pair; the control composes it over the picture.
//
// The box never outgrows its control: each line is one line (its breaks
// and tabs shown as blanks), cut with an ellipsis where it is wider than the
// control, and the lines that fall below the control are left out. Values
// come from the pictures (a description of 64,000 characters), and the box
// is drawn again, fitted anew, when the control changes size.
//
// Thread contract: GUI thread only.

#include <QFont>
#include <QStringList>

#include "C_Image32.h"

enum TLayerAlignment {
  laTopLeft,
  laTopCenter,
  laTopRight,
  laCenterLeft,
  laCenter,
  laCenterRight,
  laBottomLeft,
  laBottomCenter,
  laBottomRight,
  laCustom
};

// Top-left corner of a w x h box in a W x H control (integer division toward
// zero, s the spacing from the edges; laCustom answers `custom`).
QPoint AlignPosition(TLayerAlignment alignment, QSize control, QSize box, int spacing, QPoint custom);

class TAlignLayer : public TBitmapLayer {
 public:
  explicit TAlignLayer(TImage32 *owner);

  TLayerAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TLayerAlignment value);
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  void SetLeft(int value);
  void SetTop(int value);
  int OuterSpacing() const { return FOuterSpacing; }
  void SetOuterSpacing(int value);
  QString Text() const { return FText; }
  void SetText(const QString &value);
  int InnerSpacing() const { return FInnerSpacing; }
  void SetInnerSpacing(int value);
  int Antialiasing() const { return FAntialiasing; }
  void SetAntialiasing(int value);
  TColor32 Background() const { return FBackground; }
  void SetBackground(TColor32 value);
  QFont Font() const { return FFont; }
  void SetFont(const QFont &value);
  QColor FontColor() const { return FFontColor; }
  void SetFontColor(const QColor &value);
  unsigned Alpha() const { return FAlpha; }
  void SetAlpha(unsigned value) { FAlpha = std::min(value, 255u); }
  const QStringList &Lines() const { return FLines; }
  // Replaces the lines and empties the text.
  void SetLines(const QStringList &value);
  // What the box shows of the text, or of the lines: fitted to the control.
  QString ShownText() const { return FShownText; }
  const QStringList &ShownLines() const { return FShownLines; }

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }

  // Places the layer in its control.
  void Align();
  int TextWidth() const { return FTextWidth; }
  int TextHeight() const { return FTextHeight; }
  // How many times the bitmap was drawn (one per settled change).
  int RenderCount() const { return FRenderCount; }

 protected:
  virtual void RenderBitmap();
  void Measure();
  void LinesChange();
  QFont DrawFont() const;
  // The room of the box in its control: the control less the spacing around
  // the box (or, placed by Left and Top, what lies right of and below them).
  QSize Room() const;
  // The width the text may take in a box of `room`.
  virtual int TextRoom(QSize room) const;

  TLayerAlignment FAlignment = laCustom;
  int FLeft = 0, FTop = 0;
  QString FText;
  int FTextWidth = 0, FTextHeight = 0;
  QStringList FLines;
  QString FShownText;
  QStringList FShownLines;
  QSize FFittedTo{-1, -1};  // the room Measure fitted the text to
  int FInnerSpacing = 5;
  int FOuterSpacing = 0;
  unsigned FAlpha = 150;
  QFont FFont;
  QColor FFontColor = Qt::white;
  int FAntialiasing = 1;
  TColor32 FBackground = 0xFF000000;
  int FUpdateCount = 0;
  int FRenderCount = 0;
};

class TImageLayer : public TAlignLayer {
 public:
  explicit TImageLayer(TImage32 *owner);
  TBitmap32 &ImageLeft() { return FImageLeft; }
  TBitmap32 &ImageMiddle() { return FImageMiddle; }
  TBitmap32 &ImageRight() { return FImageRight; }

 protected:
  void RenderBitmap() override;
  int TextRoom(QSize room) const override;

 private:
  TBitmap32 FImageLeft, FImageMiddle, FImageRight;
};

// The viewer's frame pictures for the message layers: rounded dark ends and
// a flat middle, h pixels high.
void MakeFramePictures(TBitmap32 &left, TBitmap32 &middle, TBitmap32 &right, int h);
