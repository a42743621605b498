#pragma once
// Asks before files go to the trash (or, without recycling, are deleted):
// one file by name, or several by count. Created once and reused; each
// question sizes the box to its text.
//
// Thread contract: GUI thread only.

#include <QDialog>

class QLabel;
class QPushButton;

class TfrmDeleteDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmDeleteDlg(QWidget *parent = nullptr);

  // Sets the question up for one file (only its name is shown) and asks.
  bool Execute(const QString &Filename, bool Recycle);
  bool Execute(int FileCount, bool Recycle);
  // The same set-up without showing (the Execute forms call it; tests read
  // the texts it leaves).
  void Prepare(const QString &Filename, bool Recycle);
  void Prepare(int FileCount, bool Recycle);

  QLabel *imIcon = nullptr;
  QLabel *lbText = nullptr;
  QLabel *imRecycle = nullptr;
  QLabel *imDelete = nullptr;
  QPushButton *btYes = nullptr;
  QPushButton *btNo = nullptr;

 private:
  // The question's line: 340 pixels at least, and at most twice that or
  // half the screen, whichever is less.
  static constexpr int kTextWidth = 340;
  int TextWidthLimit() const;
  void SetIcon(bool Recycle);
  void FitText();
};
