#pragma once
// "Screenshot Options": whether a file name is asked for, the base name of
// automatic names, and the hot key (Ctrl is always part of it). The hot-key
// group is hidden where the session has no global keys (Wayland).
//
// Thread contract: GUI thread only.

#include <QDialog>
#include <QValidator>

class QGroupBox;
class QKeySequenceEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;

// A file name without a folder: "/" and NUL are refused, typed or pasted.
class TFileNameValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString &input, int &pos) const override;
};

class TfrmScreenshot : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmScreenshot(QWidget *parent = nullptr);

  // What the dialog shows when it opens next.
  void SetValues(bool prompt, const QString &fileName, int hotKey);
  // What it holds (read after OK).
  bool Prompt() const;
  QString FileName() const;
  int HotKey() const { return FHotKey; }

  QGroupBox *gbFilename = nullptr;
  QRadioButton *rbPrompt = nullptr;
  QRadioButton *rbAutomatic = nullptr;
  QLineEdit *edFilename = nullptr;
  QGroupBox *gbHotkey = nullptr;
  QKeySequenceEdit *HotKey1 = nullptr;
  QPushButton *btClearHotkey = nullptr;
  QPushButton *btOK = nullptr;
  QPushButton *btCancel = nullptr;

 private:
  void UpdateEnabled();
  void HotKeyEdited();
  int FHotKey = 0;
};
