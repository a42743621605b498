#pragma once
// The crop rectangle of the viewer: a rubber band (frame, eight handles,
// moving and resizing by mouse, size limits) over the view's bitmap, a
// dimming layer that darkens everything outside it, and thirds lines inside
// it while the user drags. The rectangle always stays inside the picture:
// dragged against an edge it keeps its size and slides along it.
//
// Rectangles are (Left, Top, Right, Bottom) with Right and Bottom exclusive,
// in the view bitmap's pixels. The clamping and rounding are TCropGeometry's,
// a pure struct.
//
// Thread contract: GUI thread only.

#include <functional>

#include "C_Image32.h"

struct TCropRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TCropRect &) const = default;
};

struct TCropRectF {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
  double Width() const { return Right - Left; }
  double Height() const { return Bottom - Top; }
  bool operator==(const TCropRectF &) const = default;
  QRectF ToQRectF() const { return QRectF(QPointF(Left, Top), QPointF(Right, Bottom)); }
  static TCropRectF From(const QRectF &r) { return {r.left(), r.top(), r.right(), r.bottom()}; }
};

struct TCropGeometry {
  // The first rectangle: a centred square of side round(min(w, h) / 1.33).
  static TCropRect InitialRect(int imageWidth, int imageHeight);
  // The smallest side the user may drag to.
  static int MinimumSide(int imageWidth, int imageHeight);
  // Left and top raised to 0, right and bottom lowered to the image's size.
  static TCropRect Clamp(const TCropRect &r, int imageWidth, int imageHeight);
  static TCropRectF Clamp(const TCropRectF &r, int imageWidth, int imageHeight);
  // Left and top up, right and bottom down.
  static TCropRect RoundInwards(const TCropRectF &r);
  // A proposed rectangle past an edge is moved back inside keeping its size
  // (as far as the image allows).
  static TCropRectF SlideInside(const TCropRectF &proposed, int imageWidth, int imageHeight);
  // The rectangle stretched with the image from oldSize to newSize.
  static TCropRectF Scale(const TCropRectF &r, QSize oldSize, QSize newSize);
};

// A rectangle the user moves and resizes by its frame and eight handles; its
// location is in the control's bitmap pixels (a scaled layer).
class TRubberbandLayer : public TPositionedLayer {
 public:
  explicit TRubberbandLayer(TImage32 *owner);

  double MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;  // 0: no limit
  bool isMoving() const { return FDragging; }

  bool HitTest(const QPointF &p) const override;
  void MouseDown(const QPointF &p) override;
  void MouseMove(const QPointF &p) override;
  void MouseUp(const QPointF &p) override;
  Qt::CursorShape CursorAt(const QPointF &p) const override;
  void Paint(QPainter &painter) override;

  static constexpr int kHandleSize = 8;

 protected:
  // A drag proposes a new location (bitmap pixels); the default takes it.
  virtual void Resizing(const QRectF &proposed) { SetLocation(proposed); }
  // Which of the edges a point grabs (bit 0 left, 1 top, 2 right, 3 bottom;
  // 15 = the whole rectangle, 0 = nothing).
  int DragKindAt(const QPointF &p) const;

 private:
  bool FDragging = false;
  int FDragKind = 0;
  QPointF FDragStart;     // bitmap pixels
  QRectF FStartLocation;  // bitmap pixels
};

class TCropLayer : public TRubberbandLayer {
 public:
  explicit TCropLayer(TImage32 *owner);
  ~TCropLayer() override;

  bool DisplayThirdLines() const { return FDisplayThirdLines; }
  void SetDisplayThirdLines(bool value);
  bool SpotOnMove() const { return FSpotOnMove; }
  void SetSpotOnMove(bool value) { FSpotOnMove = value; }
  TCropRect CropRect() const { return FCropRect; }
  int CropWidth() const { return FCropWidth; }
  int CropHeight() const { return FCropHeight; }
  TBitmapLayer *SpotLayer() const { return FBitLayer; }

  // The view's bitmap changed size: the rectangle follows it.
  void Resized();
  void SetCrop(const TCropRect &R);
  void SetLocationClamped(const QRectF &F);

  void MouseDown(const QPointF &p) override;
  void MouseUp(const QPointF &p) override;
  void Paint(QPainter &painter) override;

  // Called after every change of the rectangle (the viewer moves its
  // buttons).
  std::function<void()> OnChanged;

 protected:
  void Resizing(const QRectF &proposed) override;

 private:
  TCropRect ImageBounds() const;
  void UpdateSpotLayer();
  void PaintSpot();

  bool FDisplayThirdLines = true;
  bool FSpotOnMove = true;
  TCropRect FCropRect;
  int FCropWidth = 0, FCropHeight = 0;
  int FImageWidth = 0, FImageHeight = 0;
  TBitmapLayer *FBitLayer = nullptr;  // owned
  bool FNeedUpdate = false;
  TCropRect FOldImageRect;
};
