/*
 * Draws a 20 by 20 pixel button from five stored pixmaps and turns left-button presses into
 * clicks. The mouse handlers change FChecked and FOver and request a repaint; paintEvent then asks
 * CurrentPicture which pixmap fits. A press borrows FChecked for the pressed look, while
 * FCheckedBeforeDown keeps the real state until release or leave puts it back.
 */
#include "C_ImageButton.h"

#include <QIcon>
#include <QMouseEvent>
#include <QPainter>

TZelImageButton::TZelImageButton(QWidget *parent) : QWidget(parent) {
  setMouseTracking(true);
  setFixedSize(20, 20);
}

void TZelImageButton::SetChecked(bool value) {
  // Both fields must match before returning: during a press on an unchecked button FChecked is
  // already true, yet SetChecked(true) must still reach FCheckedBeforeDown or the release would
  // undo it.
  if (FChecked == value && FCheckedBeforeDown == value) return;
  FChecked = value;
  FCheckedBeforeDown = value;
  update();
}

const QPixmap &TZelImageButton::CurrentPicture() const {
  if (!isEnabled()) return FPictureDisabled;
  if (FChecked) return FOver ? FPictureCheckedOver : FPictureChecked;
  return FOver ? FPictureUncheckedOver : FPictureUnchecked;
}

void TZelImageButton::SetPicturesFromIcon(const QIcon &icon) {
  const QSize size(20, 20);
  auto make = [&](QColor background, QIcon::Mode mode) {
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (background.isValid()) {
      p.setPen(background.darker(140));
      p.setBrush(background);
      // The one-pixel outline is centred on 0.5 and 19.5, so it fills pixels 0 and 19 exactly
      // instead of blurring over two.
      p.drawRoundedRect(QRectF(0.5, 0.5, 19, 19), 3, 3);
    }
    icon.paint(&p, QRect(2, 2, 16, 16), Qt::AlignCenter, mode);
    return pm;
  };
  FPictureUnchecked = make(QColor(), QIcon::Normal);
  FPictureUncheckedOver = make(QColor(255, 255, 255, 120), QIcon::Active);
  FPictureChecked = make(QColor(0, 0, 0, 90), QIcon::Selected);
  FPictureCheckedOver = make(QColor(0, 0, 0, 130), QIcon::Selected);
  FPictureDisabled = make(QColor(), QIcon::Disabled);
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
  if (FChecked != FCheckedBeforeDown) {
    // The real state returns before the click is announced, so a handler that reads or toggles
    // Checked works on it and not on the pressed look.
    FChecked = FCheckedBeforeDown;
    update();
  }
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
