#pragma once
// A button drawn from pictures alone: one for disabled, and one each for
// checked and unchecked, with and without the pointer over it. Pressing
// shows the checked picture until the button is released; the click then
// comes through OnClick (and the clicked signal). Used on the hover bar of
// the thumbnails and in the viewer.
//
// Thread contract: GUI thread only.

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

  QPixmap PictureDisabled() const { return FPictureDisabled; }
  void SetPictureDisabled(const QPixmap &value) { FPictureDisabled = value, update(); }
  QPixmap PictureChecked() const { return FPictureChecked; }
  void SetPictureChecked(const QPixmap &value) { FPictureChecked = value, update(); }
  QPixmap PictureUnchecked() const { return FPictureUnchecked; }
  void SetPictureUnchecked(const QPixmap &value) { FPictureUnchecked = value, update(); }
  QPixmap PictureCheckedOver() const { return FPictureCheckedOver; }
  void SetPictureCheckedOver(const QPixmap &value) { FPictureCheckedOver = value, update(); }
  QPixmap PictureUncheckedOver() const { return FPictureUncheckedOver; }
  void SetPictureUncheckedOver(const QPixmap &value) { FPictureUncheckedOver = value, update(); }

  bool Checked() const { return FChecked; }
  // Sets the state and the one a press falls back to.
  void SetChecked(bool value);
  bool Over() const { return FOver; }

  // The picture a paint draws now.
  const QPixmap &CurrentPicture() const;
  // The five pictures of one icon: the icon on a plain, a lit and a pressed
  // background, and greyed.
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
  void SetOver(bool value);
  QPixmap FPictureDisabled, FPictureChecked, FPictureUnchecked, FPictureCheckedOver, FPictureUncheckedOver;
  bool FChecked = false;
  bool FOver = false;
  bool FCheckedBeforeDown = false;
};
