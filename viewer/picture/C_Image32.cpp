/*
 * Draws a bitmap centred in a widget, paints a stack of layers over it and routes the mouse to
 * them. The setters end in Changed(), which schedules a repaint or, between BeginUpdate and
 * EndUpdate, only records that one is due. paintEvent and RenderToImage share DrawInto, which
 * paints background, bitmap and then the layers bottom first, while LayerAt searches top first.
 * GetBitmapRect gives the bitmap's place both for drawing and for the coordinate conversions.
 * Layers enter and leave FLayers in their own constructor and destructor; the control never
 * deletes them.
 */
#include "C_Image32.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "Bitmap32Image.h"
#include "U_ViewerRules.h"

// ---------------------------------------------------------------- layers

TCustomLayer::TCustomLayer(TImage32 *owner) : FOwner(owner) {
  if (FOwner) FOwner->FLayers.push_back(this);
}

TCustomLayer::~TCustomLayer() {
  if (!FOwner) return;
  auto &layers = FOwner->FLayers;
  layers.erase(std::remove(layers.begin(), layers.end(), this), layers.end());
  // Gives up the mouse as well, or the next move or release would call a deleted layer.
  if (FOwner->FMouseLayer == this) FOwner->FMouseLayer = nullptr;
  FOwner->Changed();
}

void TCustomLayer::SetVisible(bool value) {
  if (FVisible == value) return;
  FVisible = value;
  Changed();
}

void TCustomLayer::BringToFront() {
  if (!FOwner) return;
  auto &layers = FOwner->FLayers;
  layers.erase(std::remove(layers.begin(), layers.end(), this), layers.end());
  layers.push_back(this);
  Changed();
}

void TCustomLayer::Changed() {
  if (FOwner) FOwner->Changed();
}

void TPositionedLayer::SetLocation(const QRectF &value) {
  if (FLocation == value) return;
  FLocation = value;
  Changed();
}

QRectF TPositionedLayer::GetAdjustedLocation() const {
  if (!FScaled || !Owner()) return FLocation;
  const QPointF tl = Owner()->BitmapToControl(FLocation.topLeft());
  const QPointF br = Owner()->BitmapToControl(FLocation.bottomRight());
  return QRectF(tl, br);
}

void TBitmapLayer::Paint(QPainter &painter) {
  if (FBitmap.Empty()) return;
  const QImage image = Bitmap32AsQImage(std::as_const(FBitmap));
  painter.save();
  if (FBitmap.DrawMode == dmBlend) painter.setOpacity(FBitmap.MasterAlpha / 255.0);
  const QRectF target = GetAdjustedLocation();
  if (target.size() == QSizeF(image.size()))
    painter.drawImage(target.topLeft(), image);
  else
    painter.drawImage(target, image);
  painter.restore();
}

// ---------------------------------------------------------------- control

TImage32::TImage32(QWidget *parent) : QWidget(parent) {
  // Qt no longer erases the background, so DrawInto has to fill the whole control itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Delivers moves with no button down, which the hover cursor in mouseMoveEvent needs.
  setMouseTracking(true);
}

TImage32::~TImage32() {
  // Layers still here belong to their owners' objects; they must not call
  // back into a control that is gone.
  for (TCustomLayer *layer : FLayers) layer->FOwner = nullptr;
  FLayers.clear();
}

void TImage32::SetColor(const QColor &value) {
  if (FColor == value) return;
  FColor = value;
  Changed();
}

void TImage32::SetScaleMode(TScaleMode value) {
  if (FScaleMode == value) return;
  FScaleMode = value;
  Changed();
}

void TImage32::SetSmooth(bool value) {
  if (FSmooth == value) return;
  FSmooth = value;
  Changed();
}

void TImage32::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  // Nested updates repaint only when the outermost one ends, and only if Changed() ran meanwhile.
  if (FUpdateCount == 0 && FChanged) {
    FChanged = false;
    update();
  }
}

void TImage32::Changed() {
  if (FUpdateCount > 0)
    FChanged = true;
  else
    update();
}

QRectF TImage32::GetBitmapRect() const {
  if (FBitmap.Empty()) return QRectF();
  QSize size(FBitmap.Width(), FBitmap.Height());
  if (FScaleMode == smResize) size = FitSize(size, this->size());
  // Integer division keeps the offset on whole pixels: a control 101 wide and a bitmap 50 wide
  // give 51 / 2 = 25. In smNormal a larger bitmap gets a negative offset, so its middle stays in
  // view.
  return QRectF((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
}

QPointF TImage32::ControlToBitmap(const QPointF &p) const {
  const QRectF r = GetBitmapRect();
  if (r.isEmpty()) return p;
  // A bitmap 400 wide drawn 200 wide from x = 50 maps control x 100 to 50 * 400 / 200 = 100.
  // Nothing is clamped: points outside the drawn bitmap give coordinates outside it.
  return QPointF((p.x() - r.left()) * FBitmap.Width() / r.width(), (p.y() - r.top()) * FBitmap.Height() / r.height());
}

QPointF TImage32::BitmapToControl(const QPointF &p) const {
  const QRectF r = GetBitmapRect();
  if (r.isEmpty()) return p;
  return QPointF(r.left() + p.x() * r.width() / FBitmap.Width(), r.top() + p.y() * r.height() / FBitmap.Height());
}

void TImage32::DrawInto(QPainter &painter) {
  painter.fillRect(rect(), FColor);
  if (!FBitmap.Empty()) {
    // Opaque pixels: drawn as RGB32, which is a plain copy at 1:1.
    const QImage image(reinterpret_cast<const uchar *>(FBitmap.Bits()), FBitmap.Width(), FBitmap.Height(),
                       qsizetype(FBitmap.Stride()), QImage::Format_RGB32);
    const QRectF target = GetBitmapRect();
    if (target.size() == QSizeF(image.size())) {
      painter.drawImage(target.topLeft(), image);
    } else {
      painter.setRenderHint(QPainter::SmoothPixmapTransform, FSmooth);
      painter.drawImage(target, image);
    }
  }
  // Iterates over a copy, since a Paint that reorders the stack would invalidate iterators into
  // FLayers.
  const std::vector<TCustomLayer *> layers = FLayers;
  for (TCustomLayer *layer : layers)
    if (layer->Visible()) layer->Paint(painter);
}

void TImage32::paintEvent(QPaintEvent *) {
  ++FPaintCount;
  QPainter painter(this);
  DrawInto(painter);
}

QImage TImage32::RenderToImage() {
  QImage image(size(), QImage::Format_RGB32);
  QPainter painter(&image);
  DrawInto(painter);
  return image;
}

void TImage32::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  emit Resized();
}

TCustomLayer *TImage32::LayerAt(const QPointF &p) const {
  for (auto it = FLayers.rbegin(); it != FLayers.rend(); ++it)
    if ((*it)->Visible() && (*it)->HitTest(p)) return *it;
  return nullptr;
}

void TImage32::mousePressEvent(QMouseEvent *event) {
  const QPointF p = event->position();
  // Only a left press chooses a layer. Other buttons go to the layer already holding the mouse, or
  // out as a signal if there is none.
  if (event->button() == Qt::LeftButton) FMouseLayer = LayerAt(p);
  if (FMouseLayer) {
    FMouseLayer->MouseDown(p);
    return;
  }
  emit ImageMouseDown(p, event->button());
}

void TImage32::mouseMoveEvent(QMouseEvent *event) {
  const QPointF p = event->position();
  if (FMouseLayer) {
    FMouseLayer->MouseMove(p);
    return;
  }
  const TCustomLayer *over = LayerAt(p);
  setCursor(over ? over->CursorAt(p) : Qt::ArrowCursor);
}

void TImage32::mouseReleaseEvent(QMouseEvent *event) {
  const QPointF p = event->position();
  if (FMouseLayer) {
    TCustomLayer *layer = FMouseLayer;
    // Cleared before the call, so the control no longer refers to the layer while MouseUp runs.
    FMouseLayer = nullptr;
    layer->MouseUp(p);
    return;
  }
  if (rect().contains(p.toPoint())) emit ImageClicked(p, event->button());
}

void TImage32::mouseDoubleClickEvent(QMouseEvent *event) {
  // Qt's default handler would treat the second press as a normal press; this override does not,
  // so a double click on a layer starts no drag.
  if (LayerAt(event->position())) return;
  emit ImageDoubleClicked(event->position());
}

void TImage32::wheelEvent(QWheelEvent *event) {
  const int delta = event->angleDelta().y();
  if (delta != 0) emit ImageWheel(delta);
  // Accepted even for a purely horizontal turn, which emits nothing, so the event does not travel
  // on to the parent widget.
  event->accept();
}
