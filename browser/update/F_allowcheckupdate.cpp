/*
 * Builds the permission dialog in code and turns a click on either button into two stored settings
 * and a modal result. Both buttons go through Answer, which writes before it closes; closing the
 * window another way stores nothing and gives QDialog's own rejected result.
 */
#include "F_allowcheckupdate.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "U_SystemUtils.h"

TFrm_AllowCheckUpdate::TFrm_AllowCheckUpdate(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Frm_AllowCheckUpdate"));
  setWindowTitle(QStringLiteral("Check update"));
  lbQuestion = new QLabel(QStringLiteral("Do you want to check for a new version ?"), this);
  lbQuestion->setObjectName(QStringLiteral("lbQuestion"));
  CkdontAskAgain = new QCheckBox(QStringLiteral("Do not ask again"), this);
  CkdontAskAgain->setObjectName(QStringLiteral("CkdontAskAgain"));
  BtYes = new QPushButton(QStringLiteral("Yes"), this);
  BtYes->setObjectName(QStringLiteral("BtYes"));
  // Enter answers Yes unless the other button has the focus.
  BtYes->setDefault(true);
  BtNo = new QPushButton(QStringLiteral("No"), this);
  BtNo->setObjectName(QStringLiteral("BtNo"));
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(CkdontAskAgain);
  buttons->addStretch(1);
  buttons->addWidget(BtYes);
  buttons->addWidget(BtNo);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(lbQuestion);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // a fixed border
  connect(BtYes, &QPushButton::clicked, this, [this] { Answer(true); });
  connect(BtNo, &QPushButton::clicked, this, [this] { Answer(false); });
}

// The settings are written before done(), so code that resumes when the dialog closes already
// finds them. The check box is stored inverted: ticked writes 0 to ShowAllowCheckUpdate, and this
// holds for No as well as Yes.
void TFrm_AllowCheckUpdate::Answer(bool yes) {
  RegistryWriteInteger(TRegRoot::HKEY_CURRENT_USER, QStringLiteral("Software\\Tenvaro\\Lumivue\\Update"),
                       QStringLiteral("AllowCheck"), yes ? 1 : 0);
  RegistryWriteInteger(TRegRoot::HKEY_CURRENT_USER, QStringLiteral("Software\\Tenvaro\\Lumivue"),
                       QStringLiteral("ShowAllowCheckUpdate"), CkdontAskAgain->isChecked() ? 0 : 1);
  done(yes ? mrYes : mrNo);
}
