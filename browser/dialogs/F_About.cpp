/*
 * Builds the About box in code: an icon beside the name, version, maker and note labels, with an
 * OK button below that closes the box through accept. The constructor leaves the version label
 * empty until its last step, which calls UpdateVersionText. That method rewrites just the one
 * label, so it can run again at a later time without rebuilding the box.
 */
#include "F_About.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "LocaliseInCode.h"
#include "Various_utils_Qt.h"

TfrmAbout::TfrmAbout(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(QStringLiteral("About"));
  auto *grid = new QGridLayout(this);
  auto *icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
  grid->addWidget(icon, 0, 0, 4, 1, Qt::AlignTop);

  lbAppName = new QLabel(this);
  lbAppName->setObjectName(QStringLiteral("lbAppName"));
  QFont big = lbAppName->font();
  // The name stands out relative to the label's own font: 10 points become 14.
  big.setPointSizeF(big.pointSizeF() * 1.4);
  big.setBold(true);
  lbAppName->setFont(big);
  lbAppName->setText(QApplication::applicationDisplayName());
  lbVersion = new QLabel(this);
  lbVersion->setObjectName(QStringLiteral("lbVersion"));
  lbMaker = new QLabel(QStringLiteral("Tenvaro Software"), this);
  lbMaker->setObjectName(QStringLiteral("lbMaker"));
  lbNote = new QLabel(QStringLiteral("Browse, sort and rate your photographs."), this);
  lbNote->setObjectName(QStringLiteral("lbNote"));
  grid->addWidget(lbAppName, 0, 1);
  grid->addWidget(lbVersion, 1, 1);
  grid->addWidget(lbMaker, 2, 1);
  grid->addWidget(lbNote, 3, 1);

  auto *buttons = new QDialogButtonBox(this);
  QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("btOK"));
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  grid->addWidget(buttons, 4, 0, 1, 2);
  UpdateVersionText();
}

void TfrmAbout::UpdateVersionText() {
  QString version;
  GetFileVersionText(QString(), version);
  // The constant pattern is translated first and the number filled in afterwards, so the lookup
  // key does not change from version to version.
  lbVersion->setText(SafeFormat(localise_in_code(QStringLiteral("Version %s")), {version}));
}
