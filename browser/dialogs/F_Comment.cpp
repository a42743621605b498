#include "F_Comment.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "U_DialogButtons.h"

TfrmComment::TfrmComment(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmComment"));
  setWindowTitle(QStringLiteral("Add a comment"));
  ed_comment = new QLineEdit(this);
  ed_comment->setObjectName(QStringLiteral("ed_comment"));
  // The hint is the edit's placeholder: it shows while the edit is empty and
  // the localiser translates it like any text.
  ed_comment->setPlaceholderText(HintText());
  QHBoxLayout *buttons = OkCancelRow(this, btOK, btCancel);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(ed_comment);
  layout->addLayout(buttons);
  setMinimumWidth(380);
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TfrmComment::Comment() const {
  // The hint typed back (or from an old dialog) is no comment either.
  return FComment == HintText() || FComment == ed_comment->placeholderText() ? QString() : FComment;
}

int TfrmComment::ShowModal() {
  ed_comment->setText(FComment == HintText() ? QString() : FComment);
  const int result = exec();
  FComment = ed_comment->text();
  return result;
}

void TfrmComment::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  ed_comment->selectAll();
  ed_comment->setFocus();
}
