#pragma once
// A button drawn from pictures alone: one for disabled, and one each for
// checked and unchecked, with and without the pointer over it. Pressing
// shows the checked picture until the button is released; the click then
// comes through OnClick (and the clicked signal). Used on the hover bar of
// the thumbnails and in the viewer.
//
// Thread contract: GUI thread only.

#include <QIcon>
#include <QPixmap>
#include <QWidget>
#include <functional>

class TZelImageButton : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QPixmap PictureDisabled READ PictureDisabled WRITE SetPictureDisabled)
  Q_PROPERTY(QPixmap PictureChecked READ PictureChecked WRITE SetPictureChecked)
  Q_PROPERTY(QPixmap PictureUnchecked READ PictureUnchecked WRITE SetPictureUnchecked)
  Q_PROPERTY(QPixmap PictureCheckedOver READ PictureCheckedOver WRITE SetPictureCheckedOver)
  Q_PROPERTY(QPixmap PictureUncheckedOver READ PictureUncheckedOver WRITE SetPictureUncheckedOver)
  Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
 public:
  explicit TZelImageButton(QWidget *parent = nullptr);

  QPixmap PictureDisabled() const { return Pictures().Disabled; }
  void SetPictureDisabled(const QPixmap &value) { SetPicture(&TPictures::Disabled, value); }
  QPixmap PictureChecked() const { return Pictures().Checked; }
  void SetPictureChecked(const QPixmap &value) { SetPicture(&TPictures::Checked, value); }
  QPixmap PictureUnchecked() const { return Pictures().Unchecked; }
  void SetPictureUnchecked(const QPixmap &value) { SetPicture(&TPictures::Unchecked, value); }
  QPixmap PictureCheckedOver() const { return Pictures().CheckedOver; }
  void SetPictureCheckedOver(const QPixmap &value) { SetPicture(&TPictures::CheckedOver, value); }
  QPixmap PictureUncheckedOver() const { return Pictures().UncheckedOver; }
  void SetPictureUncheckedOver(const QPixmap &value) { SetPicture(&TPictures::UncheckedOver, value); }

  bool Checked() const { return FChecked; }
  // Sets the state and the one a press falls back to.
  void SetChecked(bool value);
  bool Over() const { return FOver; }

  // The picture a paint draws now.
  const QPixmap &CurrentPicture() const;
  // The five pictures of one icon: the icon on a plain, a lit and a pressed
  // background, and greyed. They are drawn when first asked for (a button
  // that stays hidden draws none).
  void SetPicturesFromIcon(const QIcon &icon);

  std::function<void(TZelImageButton *)> OnClick;
  std::function<void(TZelImageButton *)> OnMouseLeave;

  QSize sizeHint() const override { return {20, 20}; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;

 private:
  struct TPictures {
    QPixmap Disabled, Checked, Unchecked, CheckedOver, UncheckedOver;
  };
  // The pictures, drawn first from the icon given when there is one.
  const TPictures &Pictures() const;
  void SetPicture(QPixmap TPictures::*picture, const QPixmap &value);
  void SetOver(bool value);
  mutable TPictures FPictures;
  mutable QIcon FIcon;  // pictures still to draw from it, when not null
  bool FChecked = false;
  bool FOver = false;
  bool FCheckedBeforeDown = false;
};
