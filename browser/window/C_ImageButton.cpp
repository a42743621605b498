/*
 * Draws a 20 by 20 button from one of five pictures and turns mouse events into clicks. The
 * enabled, checked and over states choose the picture. A press shows the checked state for a while
 * and keeps the former one in FCheckedBeforeDown, to which a release or the pointer's leaving
 * returns. Pictures given as an icon are drawn when first needed.
 */
#include "C_ImageButton.h"

#include <QIcon>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <utility>

TZelImageButton::TZelImageButton(QWidget *parent) : QWidget(parent) {
  setMouseTracking(true);
  setFixedSize(20, 20);
}

void TZelImageButton::SetChecked(bool value) {
  // Both are compared because during a press FChecked is true already; SetChecked(true) must then
  // still change the state that the release restores.
  if (FChecked == value && FCheckedBeforeDown == value) return;
  FChecked = value;
  FCheckedBeforeDown = value;
  update();
}

const QPixmap &TZelImageButton::CurrentPicture() const {
  const TPictures &pictures = Pictures();
  if (!isEnabled()) return pictures.Disabled;
  if (FChecked) return FOver ? pictures.CheckedOver : pictures.Checked;
  return FOver ? pictures.UncheckedOver : pictures.Unchecked;
}

void TZelImageButton::SetPicturesFromIcon(const QIcon &icon) {
  FIcon = icon;
  update();
}

const TZelImageButton::TPictures &TZelImageButton::Pictures() const {
  if (FIcon.isNull()) return FPictures;
  // Taking the icon out leaves FIcon null, so the drawing happens once and later calls return the
  // stored pictures.
  const QIcon icon = std::exchange(FIcon, QIcon());
  auto make = [&](QColor background, QIcon::Mode mode) {
    // Drawn on an image: the painter's engine goes with it.
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (background.isValid()) {
      p.setPen(background.darker(140));
      p.setBrush(background);
      // The half-pixel inset centres the 1-pixel outline on pixels, which keeps it sharp and
      // inside the image.
      p.drawRoundedRect(QRectF(0.5, 0.5, 19, 19), 3, 3);
    }
    icon.paint(&p, QRect(2, 2, 16, 16), Qt::AlignCenter, mode);
    p.end();
    return QPixmap::fromImage(std::move(image));
  };
  FPictures.Unchecked = make(QColor(), QIcon::Normal);
  FPictures.UncheckedOver = make(QColor(255, 255, 255, 120), QIcon::Active);
  FPictures.Checked = make(QColor(0, 0, 0, 90), QIcon::Selected);
  FPictures.CheckedOver = make(QColor(0, 0, 0, 130), QIcon::Selected);
  FPictures.Disabled = make(QColor(), QIcon::Disabled);
  return FPictures;
}

void TZelImageButton::SetPicture(QPixmap TPictures::*picture, const QPixmap &value) {
  // Draws a pending icon first; done later, it would overwrite the picture set here.
  Pictures();
  FPictures.*picture = value;
  update();
}

void TZelImageButton::paintEvent(QPaintEvent *) {
  const QPixmap &picture = CurrentPicture();
  if (picture.isNull()) return;
  QPainter p(this);
  p.drawPixmap(QRect(0, 0, picture.width(), picture.height()), picture);
}

void TZelImageButton::SetOver(bool value) {
  if (FOver == value) return;
  FOver = value;
  update();
}

void TZelImageButton::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  FCheckedBeforeDown = FChecked;
  FChecked = true;
  FOver = true;
  update();
}

void TZelImageButton::mouseMoveEvent(QMouseEvent *event) {
  SetOver(rect().contains(event->position().toPoint()));
  QWidget::mouseMoveEvent(event);
}

void TZelImageButton::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  // The state goes back before the click is announced, so a handler sees the value from before the
  // press and can toggle it.
  if (FChecked != FCheckedBeforeDown) {
    FChecked = FCheckedBeforeDown;
    update();
  }
  // Releasing outside the button cancels the click.
  if (!rect().contains(event->position().toPoint()) || !isEnabled()) return;
  emit clicked();
  if (OnClick) OnClick(this);
}

void TZelImageButton::enterEvent(QEnterEvent *event) {
  SetOver(true);
  QWidget::enterEvent(event);
}

void TZelImageButton::leaveEvent(QEvent *event) {
  FOver = false;
  FChecked = FCheckedBeforeDown;
  update();
  QWidget::leaveEvent(event);
  if (OnMouseLeave) OnMouseLeave(this);
}
