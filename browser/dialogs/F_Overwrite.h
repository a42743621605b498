#pragma once
// The question whether an existing file may be replaced: "Yes" or "Cancel".
// Created once with the main window and reused; each question names the
// files it is about (a picture and the sidecar that goes with it).
//
// Thread contract: GUI thread only.

#include <QDialog>

class QLabel;
class QPushButton;

class TFrmOverwrite : public QDialog {
  Q_OBJECT
 public:
  // The results, as the message boxes number them.
  enum { mrYes = 6, mrCancel = 2 };
  explicit TFrmOverwrite(QWidget *parent = nullptr);
  // The full paths of the files the next question is about, one a line.
  void SetTargets(const QStringList &targets);

  QLabel *Label1 = nullptr;
  QLabel *Targets = nullptr;
  QPushButton *Button1 = nullptr;  // Cancel
  QPushButton *Button2 = nullptr;  // Yes
};
