/*
 * Shows a rating as a row of stars and lets the pointer choose one. FRate is the stored rating and
 * FDrawRate the one painted: moving the pointer changes just the painted one, a left click stores
 * it, and leaving the control goes back to the stored one.
 */
#include "C_RateBox.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

TRateBox::TRateBox(QWidget *parent)
    : QWidget(parent), FPictureOn(DefaultStar(true)), FPictureOff(DefaultStar(false)) {
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
}

QPixmap TRateBox::DefaultStar(bool on) {
  QPixmap star(16, 16);
  star.fill(Qt::transparent);
  QPainter p(&star);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  for (int i = 0; i < 10; ++i) {
    const double r = i % 2 ? 3.2 : 7.5;
    // Ten points 36 degrees apart, starting at the top, alternate between the outer and inner
    // radius and so form five tips.
    const double a = -M_PI / 2 + i * M_PI / 5;
    const QPointF pt(8 + r * std::cos(a), 8.3 + r * std::sin(a));
    if (i == 0)
      path.moveTo(pt);
    else
      path.lineTo(pt);
  }
  path.closeSubpath();
  p.setPen(QPen(on ? QColor(190, 130, 0) : QColor(130, 130, 130), 1));
  p.setBrush(on ? QColor(255, 200, 40) : QColor(225, 225, 225));
  p.drawPath(path);
  return star;
}

void TRateBox::SetPictureOn(const QPixmap &value) {
  FPictureOn = value;
  update();
}

void TRateBox::SetPictureOff(const QPixmap &value) {
  FPictureOff = value;
  // The size hint is computed from this picture, so the layout has to ask again.
  updateGeometry();
  update();
}

void TRateBox::SetRate(int value) {
  FRate = value;
  FDrawRate = value;
  update();
}

void TRateBox::SetDrawRate(int value) {
  if (value == FDrawRate) return;
  FDrawRate = value;
  update();
}

QSize TRateBox::sizeHint() const {
  return QSize(FPictureOff.width() * std::max(FRateMax, 0), FPictureOff.height());
}

void TRateBox::paintEvent(QPaintEvent *) {
  QPainter p(this);
  // A stored rate above the star count lights every star, never more.
  const int lit = std::min(FDrawRate, FRateMax);
  int x = 0;
  for (int i = 0; i < FRateMax; ++i) {
    const QPixmap &picture = i < lit ? FPictureOn : FPictureOff;
    p.drawPixmap(QRect(QPoint(x, 0), FPictureOff.size()), picture);
    x += picture.width();
  }
}

void TRateBox::FollowPointer(double position) {
  const int w = FPictureOn.width();
  if (w <= 0) return;
  // With stars 16 wide, x from 4 to 15 gives 1 and 16 gives 2. The first quarter of the first
  // star, x below 4, gives 0, so a rating can be cleared.
  const int x = int(std::floor(position));
  int rate = x / w + 1;
  if (x / w == 0 && x < w / 4) rate = 0;
  // A control wider than its stars must not let the pointer reach beyond them.
  SetDrawRate(std::clamp(rate, 0, std::max(FRateMax, 0)));
}

void TRateBox::mouseMoveEvent(QMouseEvent *event) {
  FollowPointer(event->position().x());
  QWidget::mouseMoveEvent(event);
}

void TRateBox::mouseReleaseEvent(QMouseEvent *event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  // The press may come without a move before it (a touch, a test).
  FollowPointer(event->position().x());
  // Stores the previewed rating before OnClick, so the handler reads the new value.
  SetRate(FDrawRate);
  if (OnClick) OnClick(this);
}

void TRateBox::leaveEvent(QEvent *event) {
  SetDrawRate(FRate);
  QWidget::leaveEvent(event);
  if (OnMouseLeave) OnMouseLeave(this);
}
