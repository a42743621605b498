/*
 * Builds the About box in its constructor and fills in the running program's version there. The
 * two name labels hold placeholder text until init copies a window's caption into them, which the
 * main window does once its engine is up and before the box is opened from a menu.
 */
#include "F_Slidora_About.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "C_VersionInfo.h"

TFrm_About::TFrm_About(QWidget *parent) : QDialog(parent) {
  // The main window's localiser excludes paths such as Frm_About.lb_version, so a name changed
  // here must change in that list too.
  setObjectName(QStringLiteral("Frm_About"));
  setWindowTitle(QStringLiteral("About..."));
  resize(375, 207);
  auto *layout = new QVBoxLayout(this);
  lb_applicationName = new QLabel(QStringLiteral("ApplicationName"), this);
  lb_applicationName->setObjectName(QStringLiteral("lb_applicationName"));
  QFont big = lb_applicationName->font();
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  lb_applicationName->setFont(big);
  lb_copyright = new QLabel(QStringLiteral("Copyright Tenvaro"), this);
  lb_copyright->setObjectName(QStringLiteral("lb_copyright"));
  lb_link = new QLabel(this);
  lb_link->setObjectName(QStringLiteral("lb_link"));
  // One arg call replaces both %1 marks, making the address the target and the visible text.
  lb_link->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(QLatin1String(kLink)));
  lb_link->setTextFormat(Qt::RichText);
  lb_link->setCursor(Qt::PointingHandCursor);
  // Opened by the desktop's browser, never by a shell command.
  lb_link->setOpenExternalLinks(false);
  // QLabel emits linkActivated only while it does not open links itself, so this handler depends
  // on the setting above.
  connect(lb_link, &QLabel::linkActivated, this,
          [](const QString &url) { QDesktopServices::openUrl(QUrl(url)); });
  for (QLabel *l : {lb_applicationName, lb_copyright, lb_link}) layout->addWidget(l, 0, Qt::AlignHCenter);

  auto *group = new QGroupBox(QStringLiteral("Version"), this);
  group->setObjectName(QStringLiteral("gb_version"));
  auto *row = new QHBoxLayout(group);
  lb_applicationN = new QLabel(QStringLiteral("ApplicationName"), group);
  lb_applicationN->setObjectName(QStringLiteral("lb_applicationN"));
  lb_version = new QLabel(QStringLiteral("###"), group);
  lb_version->setObjectName(QStringLiteral("lb_version"));
  row->addWidget(lb_applicationN);
  // The stretch takes the spare width, keeping the name at the left and the version at the right.
  row->addStretch();
  row->addWidget(lb_version);
  layout->addWidget(group);

  bt_close = new QPushButton(QStringLiteral("Close"), this);
  bt_close->setObjectName(QStringLiteral("bt_close"));
  connect(bt_close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(bt_close, 0, Qt::AlignRight);

  TVersionInfo info;
  // Without this call info has no file name and loads nothing. If no version is found, the label
  // becomes empty.
  info.GetProcessInfos();
  lb_version->setText(info.FileVersion());
}

void TFrm_About::init(QWidget *Parent) {
  // Without a window the placeholders stay. The caption is read once, so later title changes need
  // another call.
  if (!Parent) return;
  lb_applicationName->setText(Parent->windowTitle());
  lb_applicationN->setText(Parent->windowTitle());
}
