/*
 * Lets the user move and resize a rectangle over a picture and darkens what lies outside it. A
 * drag runs from MouseDown through MouseMove, which proposes a rectangle to the virtual Resizing;
 * the crop layer slides it inside the picture and stores it through SetLocationClamped. The
 * location is kept in bitmap pixels, possibly fractional, while FCropRect holds whole pixels. The
 * darkening lives in a separate bitmap layer in control pixels, so UpdateSpotLayer must match it
 * to the drawn picture before PaintSpot cuts the hole. FNeedUpdate stays set while the hole lags
 * behind the rectangle.
 */
#include "U_CropLayer.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Bitmap32Image.h"

// ---------------------------------------------------------------- geometry

TCropRect TCropGeometry::InitialRect(int imageWidth, int imageHeight) {
  // For 800 x 600, 600 / 1.33 rounds to 451, and halving with integers gives left 400 - 225 = 175,
  // top 75, right 626 and bottom 526.
  const int c = int(std::nearbyint(std::min(imageWidth, imageHeight) / 1.33));
  const int left = imageWidth / 2 - c / 2, top = imageHeight / 2 - c / 2;
  return {left, top, left + c, top + c};
}

int TCropGeometry::MinimumSide(int imageWidth, int imageHeight) {
  return InitialRect(imageWidth, imageHeight).Width() / 4;
}

TCropRect TCropGeometry::Clamp(const TCropRect &r, int imageWidth, int imageHeight) {
  // Edges are cut, not moved, so a rectangle reaching past the image gets smaller. SlideInside is
  // the one that keeps the size.
  return {std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, imageWidth), std::min(r.Bottom, imageHeight)};
}

TCropRectF TCropGeometry::Clamp(const TCropRectF &r, int imageWidth, int imageHeight) {
  return {std::max(r.Left, 0.0), std::max(r.Top, 0.0), std::min(r.Right, double(imageWidth)),
          std::min(r.Bottom, double(imageHeight))};
}

TCropRect TCropGeometry::RoundInwards(const TCropRectF &r) {
  return {int(std::ceil(r.Left)), int(std::ceil(r.Top)), int(std::floor(r.Right)), int(std::floor(r.Bottom))};
}

TCropRectF TCropGeometry::SlideInside(const TCropRectF &proposed, int imageWidth, int imageHeight) {
  TCropRectF n = proposed;
  // The size is taken before any edge moves. In an image 800 wide, -30..170 becomes 0..200 and
  // 700..900 becomes 600..800; a rectangle wider than the image ends as 0..800.
  const double w = std::fabs(n.Right - n.Left), h = std::fabs(n.Bottom - n.Top);
  const double W = imageWidth, H = imageHeight;
  if (n.Left < 0) n.Left = 0, n.Right = std::min(w, W);
  if (n.Top < 0) n.Top = 0, n.Bottom = std::min(h, H);
  if (n.Right > W) n.Right = W, n.Left = std::max(0.0, W - w);
  if (n.Bottom > H) n.Bottom = H, n.Top = std::max(0.0, H - h);
  return n;
}

TCropRectF TCropGeometry::Scale(const TCropRectF &r, QSize oldSize, QSize newSize) {
  // An empty old size gives no ratio to scale by, so the rectangle is returned unchanged.
  if (oldSize.width() <= 0 || oldSize.height() <= 0) return r;
  const float sx = float(newSize.width()) / float(oldSize.width());
  const float sy = float(newSize.height()) / float(oldSize.height());
  return {r.Left * sx, r.Top * sy, r.Right * sx, r.Bottom * sy};
}

// ---------------------------------------------------------------- rubber band

TRubberbandLayer::TRubberbandLayer(TImage32 *owner) : TPositionedLayer(owner) {
  SetScaled(true);
}

int TRubberbandLayer::DragKindAt(const QPointF &p) const {
  const QRectF r = GetAdjustedLocation();
  // Half a handle plus two pixels, 6 in all, measured in control pixels, so the grab zone stays
  // the same at any zoom. It runs along the whole edge, not just at the handles.
  const double grab = kHandleSize / 2.0 + 2;
  const bool nearL = std::fabs(p.x() - r.left()) <= grab, nearR = std::fabs(p.x() - r.right()) <= grab;
  const bool nearT = std::fabs(p.y() - r.top()) <= grab, nearB = std::fabs(p.y() - r.bottom()) <= grab;
  const bool inX = p.x() >= r.left() - grab && p.x() <= r.right() + grab;
  const bool inY = p.y() >= r.top() - grab && p.y() <= r.bottom() + grab;
  if (!inX || !inY) return 0;
  int kind = 0;
  if (nearL) kind |= 1;
  if (nearT) kind |= 2;
  // On a rectangle so small that both edges are in reach, left wins over right and top over
  // bottom. Opposite bits are therefore never set together, which leaves 15 free to mean a move.
  if (nearR && !nearL) kind |= 4;
  if (nearB && !nearT) kind |= 8;
  if (kind) return kind;
  return r.contains(p) ? 15 : 0;
}

bool TRubberbandLayer::HitTest(const QPointF &p) const {
  return DragKindAt(p) != 0;
}

Qt::CursorShape TRubberbandLayer::CursorAt(const QPointF &p) const {
  switch (DragKindAt(p)) {
    case 1: case 4: return Qt::SizeHorCursor;
    case 2: case 8: return Qt::SizeVerCursor;
    case 3: case 12: return Qt::SizeFDiagCursor;
    case 6: case 9: return Qt::SizeBDiagCursor;
    case 15: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
  }
}

void TRubberbandLayer::MouseDown(const QPointF &p) {
  FDragKind = DragKindAt(p);
  FDragging = FDragKind != 0;
  FDragStart = Owner() ? Owner()->ControlToBitmap(p) : p;
  // Each move is computed from this saved start rather than from the previous move, so limits hit
  // on the way add up to no drift.
  FStartLocation = Location();
}

void TRubberbandLayer::MouseMove(const QPointF &p) {
  if (!FDragging) return;
  const QPointF d = (Owner() ? Owner()->ControlToBitmap(p) : p) - FDragStart;
  QRectF n = FStartLocation;
  if (FDragKind == 15) {
    n.translate(d);
  } else {
    // A floor of one pixel keeps an edge from crossing its opposite. std::clamp needs its lower
    // bound not above the upper, so a minimum must not exceed its maximum. With edges 100 and 300,
    // minimum 112 and maximum 800, the left edge may go from -500 to 188.
    const double minW = std::max(MinWidth, 1.0), minH = std::max(MinHeight, 1.0);
    const double maxW = MaxWidth > 0 ? MaxWidth : 1e9, maxH = MaxHeight > 0 ? MaxHeight : 1e9;
    const QRectF s = FStartLocation;
    if (FDragKind & 1) n.setLeft(std::clamp(s.left() + d.x(), s.right() - maxW, s.right() - minW));
    if (FDragKind & 4) n.setRight(std::clamp(s.right() + d.x(), s.left() + minW, s.left() + maxW));
    if (FDragKind & 2) n.setTop(std::clamp(s.top() + d.y(), s.bottom() - maxH, s.bottom() - minH));
    if (FDragKind & 8) n.setBottom(std::clamp(s.bottom() + d.y(), s.top() + minH, s.top() + maxH));
  }
  Resizing(n);
}

void TRubberbandLayer::MouseUp(const QPointF &) {
  FDragging = false;
  FDragKind = 0;
}

void TRubberbandLayer::Paint(QPainter &painter) {
  const QRectF r = GetAdjustedLocation();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(255, 255, 255, 220), 1));
  // A one pixel pen draws on the right and bottom coordinates too, so one is taken off to stay
  // within the exclusive edges. The dashed black over white shows on both light and dark pictures.
  painter.drawRect(r.adjusted(0, 0, -1, -1));
  painter.setPen(QPen(QColor(0, 0, 0, 160), 1, Qt::DashLine));
  painter.drawRect(r.adjusted(0, 0, -1, -1));
  const double h = kHandleSize / 2.0;
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::white);
  for (const QPointF &c : {r.topLeft(), QPointF(r.center().x(), r.top()), r.topRight(),
                           QPointF(r.right(), r.center().y()), r.bottomRight(), QPointF(r.center().x(), r.bottom()),
                           r.bottomLeft(), QPointF(r.left(), r.center().y())})
    painter.drawRect(QRectF(c.x() - h, c.y() - h, kHandleSize, kHandleSize));
  painter.restore();
}

// ---------------------------------------------------------------- crop layer

TCropLayer::TCropLayer(TImage32 *owner) : TRubberbandLayer(owner) {
  FOldImageRect = ImageBounds();
  FImageWidth = FOldImageRect.Width();
  FImageHeight = FOldImageRect.Height();
  // Must exist before SetCrop, which paints into it. It is added above this layer in the stack,
  // hence the BringToFront at the end, which puts the frame and handles over the darkening.
  FBitLayer = new TBitmapLayer(owner);
  UpdateSpotLayer();
  const TCropRect initial = TCropGeometry::InitialRect(FImageWidth, FImageHeight);
  SetCrop(initial);
  MinWidth = MinHeight = initial.Width() / 4;
  MaxWidth = FImageWidth;
  MaxHeight = FImageHeight;
  BringToFront();
}

TCropLayer::~TCropLayer() {
  // The owner is null if the control was destroyed first.
  if (Owner()) Owner()->SetSmooth(true);
  delete FBitLayer;
}

TCropRect TCropLayer::ImageBounds() const {
  if (!Owner()) return {};
  return {0, 0, Owner()->Bitmap().Width(), Owner()->Bitmap().Height()};
}

void TCropLayer::SetDisplayThirdLines(bool value) {
  FDisplayThirdLines = value;
  Changed();
}

void TCropLayer::UpdateSpotLayer() {
  if (!Owner()) return;
  // Rounded outwards to whole control pixels, so the layer covers the drawn picture completely and
  // its bitmap is drawn 1:1.
  const QRect r = Owner()->GetBitmapRect().toAlignedRect();
  FBitLayer->SetLocation(r);
  FBitLayer->Bitmap().SetSize(r.width(), r.height());
  FBitLayer->Bitmap().Clear(0);
  FBitLayer->Bitmap().DrawMode = dmBlend;
}

void TCropLayer::PaintSpot() {
  TBitmap32 &bmp = FBitLayer->Bitmap();
  bmp.Clear(Color32(0, 0, 0, 150));
  const QRectF origin = FBitLayer->Location();
  // Turns control coordinates into the spot bitmap's own: with the picture drawn from x = 50, a
  // rectangle at 150..350 clears columns 100..300.
  const QRectF loc = GetAdjustedLocation().translated(-origin.topLeft());
  const int l = std::max(0, int(std::lround(loc.left()))), t = std::max(0, int(std::lround(loc.top())));
  const int r = std::min(bmp.Width(), int(std::lround(loc.right())));
  const int b = std::min(bmp.Height(), int(std::lround(loc.bottom())));
  // The end is never before the start, so a rectangle with no visible width clears nothing.
  for (int y = t; y < b; ++y) std::fill(bmp.ScanLine(y) + l, bmp.ScanLine(y) + std::max(l, r), TColor32(0));
  FNeedUpdate = false;
  FBitLayer->Changed();
}

void TCropLayer::SetCrop(const TCropRect &R) {
  FNeedUpdate = true;
  FCropRect = TCropGeometry::Clamp(R, FImageWidth, FImageHeight);
  FCropWidth = FCropRect.Width();
  FCropHeight = FCropRect.Height();
  SetLocation(QRectF(QPointF(FCropRect.Left, FCropRect.Top), QPointF(FCropRect.Right, FCropRect.Bottom)));
  // With the spot switched off during moves this is skipped and FNeedUpdate stays true, which
  // tells MouseUp to catch up.
  if (FSpotOnMove || !isMoving()) PaintSpot();
  if (OnChanged) OnChanged();
}

void TCropLayer::SetLocationClamped(const QRectF &F) {
  FNeedUpdate = true;
  const TCropRectF c = TCropGeometry::Clamp(TCropRectF::From(F), FImageWidth, FImageHeight);
  SetLocation(c.ToQRectF());
  // The location keeps its fractions for smooth dragging, while the crop takes only whole pixels
  // inside it: 10.4..110.4 gives 11..110, a width of 99.
  FCropRect = TCropGeometry::RoundInwards(c);
  FCropWidth = FCropRect.Width();
  FCropHeight = FCropRect.Height();
  if (FSpotOnMove || !isMoving()) PaintSpot();
  if (OnChanged) OnChanged();
}

void TCropLayer::Resizing(const QRectF &proposed) {
  SetLocationClamped(
      TCropGeometry::SlideInside(TCropRectF::From(proposed), FImageWidth, FImageHeight).ToQRectF());
}

void TCropLayer::MouseDown(const QPointF &p) {
  TRubberbandLayer::MouseDown(p);
  // The base class has already started the drag, so this repaint shows the thirds lines before the
  // mouse moves.
  if (FDisplayThirdLines) Changed();
  if (!FSpotOnMove) {
    FBitLayer->Bitmap().Clear(0);
    FBitLayer->Changed();
  }
}

void TCropLayer::MouseUp(const QPointF &p) {
  // Has to come first: it ends the drag, and SetCrop below repaints the spot only if isMoving() is
  // false or the spot follows moves.
  TRubberbandLayer::MouseUp(p);
  if (FDisplayThirdLines) Changed();
  if (FNeedUpdate) SetCrop(FCropRect);
}

void TCropLayer::Paint(QPainter &painter) {
  TRubberbandLayer::Paint(painter);
  if (!FDisplayThirdLines || !isMoving()) return;
  const QRectF f = GetAdjustedLocation();
  const int L = int(std::lround(f.left())), T = int(std::lround(f.top()));
  const int R = int(std::lround(f.right())), B = int(std::lround(f.bottom()));
  const int w = R - L, h = B - T;
  painter.save();
  painter.setPen(QPen(QColor(255, 255, 255, 200), 1, Qt::DotLine));
  // Dividing before doubling keeps the first two gaps equal; a height of 100 puts the lines at 33
  // and 66, and the last third takes the remainder.
  painter.drawLine(L, T + h / 3, R, T + h / 3);
  painter.drawLine(L, T + 2 * (h / 3), R, T + 2 * (h / 3));
  painter.drawLine(L + w / 3, T, L + w / 3, B);
  painter.drawLine(L + 2 * (w / 3), T, L + 2 * (w / 3), B);
  painter.restore();
}

void TCropLayer::Resized() {
  // Reads the control's bitmap, so call Resized() after the bitmap has its new size.
  const TCropRect B = ImageBounds();
  FImageWidth = B.Width();
  FImageHeight = B.Height();
  MaxWidth = FImageWidth;
  MaxHeight = FImageHeight;
  if (FOldImageRect.Right != 0 && FOldImageRect.Bottom != 0) {
    const TCropRectF scaled = TCropGeometry::Scale(TCropRectF::From(Location()),
                                                   QSize(FOldImageRect.Right, FOldImageRect.Bottom),
                                                   QSize(B.Right, B.Bottom));
    // Going from 800 to 400 wide turns 175..626 into 87.5..313, with a crop of 88..313.
    // UpdateSpotLayer then resizes and empties the spot bitmap, so it has to be painted again
    // afterwards.
    SetLocationClamped(scaled.ToQRectF());
    UpdateSpotLayer();
    PaintSpot();
  }
  // Stored last, because the scaling above needs the previous size.
  FOldImageRect = B;
}
