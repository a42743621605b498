#pragma once
// The full view of a black-and-white preset: the result at scale 1 with the
// settings docked at its right edge (or floating beside it).
//
// Thread contract: GUI thread only.

#include <QDialog>

class QMainWindow;
class TImage32;
class TFrmSettings;

class TfrmFullImage : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kDockWidth = 260;

  explicit TfrmFullImage(TFrmSettings *settings, QWidget *parent = nullptr);

  // Centres the window on the screen and shows it modally.
  int Execute();
  TImage32 *IFullView = nullptr;
  TFrmSettings *Settings() const { return FSettings; }
  bool isDocked = true;
  bool isResizing = false;
  int inWidth = 0, inHeight = 0;

  void done(int r) override;

 protected:
  void showEvent(QShowEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void DockChanged(bool floating);

  int FAskedWidth = -1;
  QMainWindow *FMain = nullptr;
  TFrmSettings *FSettings = nullptr;
};
