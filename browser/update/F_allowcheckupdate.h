#pragma once
// "Check update": may the program look for a new version? Each button
// stores the answer ("AllowCheck") and the "do not ask again" choice
// ("ShowAllowCheckUpdate") before the dialog closes.
//
// Thread contract: GUI thread only.

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

class TFrm_AllowCheckUpdate : public QDialog {
  Q_OBJECT
 public:
  // The answers, as modal results.
  enum { mrYes = 6, mrNo = 7 };

  explicit TFrm_AllowCheckUpdate(QWidget *parent = nullptr);

  QLabel *lbQuestion = nullptr;
  QCheckBox *CkdontAskAgain = nullptr;
  QPushButton *BtYes = nullptr;
  QPushButton *BtNo = nullptr;

 private:
  void Answer(bool yes);
};
