/*
 * Each change of the edit's text is copied into FPowerRenamer, so after the dialog closes, by
 * Enter or Escape alike, PowerRenamer() holds the last text typed.
 */
#include "F_SimpleRename.h"

#include <QKeyEvent>
#include <QLineEdit>

#include "FileNameText.h"
#include "U_UnicodeUtils.h"

TfrmSimpleRename::TfrmSimpleRename(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("frmSimpleRename"));
  setFixedSize(97, 18);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setFrame(false);
  Edit1->setGeometry(1, 1, 95, 16);
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(8);
  Edit1->setFont(font);
  QPalette pal = Edit1->palette();
  pal.setColor(QPalette::Text, Qt::black);
  Edit1->setPalette(pal);
  connect(Edit1, &QLineEdit::textChanged, this, [this](const QString &text) { FPowerRenamer.SetBaseName(text); });
}

void TfrmSimpleRename::SetFileName(const QString &path) {
  // A name that is not valid UTF-8 is edited as shown; its file is renamed
  // by the path.
  const QString name = FileNameForDisplay(PathFileName(path));
  // Set directly because textChanged stays silent when the edit already holds this text, as with
  // an empty name in a new dialog.
  FPowerRenamer.SetBaseName(name);
  Edit1->setText(name);
}

void TfrmSimpleRename::keyPressEvent(QKeyEvent *event) {
  // Key_Return is the main key, Key_Enter the keypad's; both must accept.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(event);
}
