#pragma once
// The row of stars with which the user sees and sets a picture's rating (the
// details panel, the thumbnail toolbar, the viewer). One picture per star;
// the stars under the pointer light up, a click takes them as the new
// rating and raises OnClick, leaving shows the stored rating again.
//
// Thread contract: GUI thread only.

#include <QPixmap>
#include <QWidget>
#include <functional>

class TRateBox : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QPixmap PictureOn READ PictureOn WRITE SetPictureOn)
  Q_PROPERTY(QPixmap PictureOff READ PictureOff WRITE SetPictureOff)
  Q_PROPERTY(int MaxRate READ MaxRate WRITE SetMaxRate)
  Q_PROPERTY(int Rate READ Rate WRITE SetRate)
 public:
  explicit TRateBox(QWidget *parent = nullptr);

  QPixmap PictureOn() const { return FPictureOn; }
  void SetPictureOn(const QPixmap &value);
  QPixmap PictureOff() const { return FPictureOff; }
  void SetPictureOff(const QPixmap &value);
  int MaxRate() const { return FRateMax; }
  // Stored without a repaint, as the star count only matters at the next one.
  void SetMaxRate(int value) { FRateMax = value; }
  int Rate() const { return FRate; }
  void SetRate(int value);
  // The stars drawn lit (follows the pointer).
  int DrawRate() const { return FDrawRate; }

  // The stars the control shows by default: a lit and an unlit 16-pixel star.
  static QPixmap DefaultStar(bool on);

  std::function<void(TRateBox *)> OnClick;
  std::function<void(TRateBox *)> OnMouseLeave;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void leaveEvent(QEvent *event) override;

 private:
  void SetDrawRate(int value);
  void FollowPointer(double x);

  QPixmap FPictureOn;
  QPixmap FPictureOff;
  int FRateMax = 5;
  int FRate = 0;
  int FDrawRate = 0;
};
