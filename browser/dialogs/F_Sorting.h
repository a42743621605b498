#pragma once
// "Sorting": a note that the picture list is being sorted, with OK.
//
// Thread contract: GUI thread only.

#include <QDialog>

class QLabel;
class QPushButton;

class TFrmSorting : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmSorting(QWidget *parent = nullptr);

  QLabel *lb_sorting = nullptr;
  QPushButton *bt_OK = nullptr;
};
