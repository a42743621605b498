#pragma once
// The viewer's picture control: a TBitmap32 drawn over a background colour,
// either 1:1 and centred or fitted into the control keeping its proportions,
// with an ordered stack of layers drawn over it (overlays, the crop
// rectangle). The bitmap is opaque and drawn as RGB32, a plain copy.
//
// Changes between BeginUpdate and EndUpdate are drawn once, at the last
// EndUpdate.
//
// Thread contract: GUI thread only. The bitmap is the control's own; the
// viewer fills it from the shared pictures its threads publish.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <vector>

#include "TBitmap32.h"

class QPainter;
class TImage32;

enum TScaleMode { smNormal, smResize };

// The base of everything drawn over the bitmap, in the control's order.
class TCustomLayer {
 public:
  explicit TCustomLayer(TImage32 *owner);
  virtual ~TCustomLayer();
  TCustomLayer(const TCustomLayer &) = delete;
  TCustomLayer &operator=(const TCustomLayer &) = delete;

  TImage32 *Owner() const { return FOwner; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool value);
  // Moves the layer to the top of the stack.
  void BringToFront();
  // Asks the control to draw again.
  void Changed();

  virtual void Paint(QPainter &painter) = 0;
  // Mouse handling in control coordinates; a layer that answers true to
  // HitTest on a press receives the move and release events until then.
  virtual bool HitTest(const QPointF &) const { return false; }
  virtual void MouseDown(const QPointF &) {}
  virtual void MouseMove(const QPointF &) {}
  virtual void MouseUp(const QPointF &) {}
  virtual Qt::CursorShape CursorAt(const QPointF &) const { return Qt::ArrowCursor; }

 private:
  friend class TImage32;
  TImage32 *FOwner;
  bool FVisible = true;
};

// A layer with a place: in control pixels, or with Scaled in the bitmap's
// pixels (it then follows the bitmap wherever the control draws it).
class TPositionedLayer : public TCustomLayer {
 public:
  using TCustomLayer::TCustomLayer;
  QRectF Location() const { return FLocation; }
  void SetLocation(const QRectF &value);
  bool Scaled() const { return FScaled; }
  void SetScaled(bool value) { FScaled = value; }
  // The location in control coordinates.
  QRectF GetAdjustedLocation() const;

 private:
  QRectF FLocation;
  bool FScaled = false;
};

// A positioned layer that draws its own bitmap into its location, blended
// with the bitmap's master alpha when its draw mode is dmBlend.
class TBitmapLayer : public TPositionedLayer {
 public:
  using TPositionedLayer::TPositionedLayer;
  TBitmap32 &Bitmap() { return FBitmap; }
  const TBitmap32 &Bitmap() const { return FBitmap; }
  void Paint(QPainter &painter) override;

 private:
  TBitmap32 FBitmap;
};

class TImage32 : public QWidget {
  Q_OBJECT
 public:
  explicit TImage32(QWidget *parent = nullptr);
  ~TImage32() override;

  // The picture as drawn. After writing it call Changed().
  TBitmap32 &Bitmap() { return FBitmap; }
  const TBitmap32 &Bitmap() const { return FBitmap; }

  QColor Color() const { return FColor; }
  void SetColor(const QColor &value);
  TScaleMode ScaleMode() const { return FScaleMode; }
  void SetScaleMode(TScaleMode value);
  // Smooth (bilinear) or nearest drawing when the control itself resizes.
  bool Smooth() const { return FSmooth; }
  void SetSmooth(bool value);

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }
  // Something changed: draws now, or at the last EndUpdate.
  void Changed();

  // Where the bitmap is drawn, in control coordinates (empty for none).
  QRectF GetBitmapRect() const;
  QPointF ControlToBitmap(const QPointF &p) const;
  QPointF BitmapToControl(const QPointF &p) const;

  // The layers, bottom first.
  const std::vector<TCustomLayer *> &Layers() const { return FLayers; }
  // Renders control and layers into an image of the control's size.
  QImage RenderToImage();
  // How many times the control drew itself (tests count redraws).
  int PaintCount() const { return FPaintCount; }

 signals:
  void Resized();
  // Presses, releases and double clicks no layer took.
  void ImageMouseDown(QPointF position, Qt::MouseButton button);
  void ImageClicked(QPointF position, Qt::MouseButton button);
  void ImageDoubleClicked(QPointF position);
  void ImageWheel(int delta);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;

 private:
  friend class TCustomLayer;
  void DrawInto(QPainter &painter);
  TCustomLayer *LayerAt(const QPointF &p) const;

  TBitmap32 FBitmap;
  QColor FColor = Qt::black;
  TScaleMode FScaleMode = smNormal;
  bool FSmooth = false;
  int FUpdateCount = 0;
  bool FChanged = false;
  int FPaintCount = 0;
  std::vector<TCustomLayer *> FLayers;
  TCustomLayer *FMouseLayer = nullptr;
};
