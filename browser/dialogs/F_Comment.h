#pragma once
// "Add a comment": asks for the comment of one picture. The edit shows a
// hint while it is empty; Comment is empty while the text still is that
// hint, so confirming without typing gives no comment.
//
// Thread contract: GUI thread only.

#include <QDialog>

class QLineEdit;
class QPushButton;

class TfrmComment : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmComment(QWidget *parent = nullptr);

  QString Comment() const;
  void SetComment(const QString &value) { FComment = value; }
  // Shows the comment (or the hint), runs the dialog and keeps the edit's
  // text whatever the answer; QDialog::Accepted for OK.
  int ShowModal();

  static QString HintText() { return QStringLiteral("<Enter your comment here>"); }

  QLineEdit *ed_comment = nullptr;
  QPushButton *btOK = nullptr;
  QPushButton *btCancel = nullptr;

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  QString FComment;
};
