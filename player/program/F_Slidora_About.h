#pragma once
// The player's About box: its name, the maker's lines and its version.
//
// Thread contract: GUI thread only.

#include <QDialog>

class QLabel;
class QPushButton;

class TFrm_About : public QDialog {
  Q_OBJECT
 public:
  explicit TFrm_About(QWidget *parent = nullptr);
  // Both name labels take the window's caption.
  void init(QWidget *Parent);

  QLabel *lb_applicationName = nullptr;
  QLabel *lb_copyright = nullptr;
  QLabel *lb_link = nullptr;
  QLabel *lb_applicationN = nullptr;
  QLabel *lb_version = nullptr;
  QPushButton *bt_close = nullptr;

  static constexpr const char *kLink = "https://www.tenvaro.example/slidora";
};
