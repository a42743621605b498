#include "F_Slidora_Options.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "U_locale_choice.h"

TfrmOptions::TfrmOptions(TLocaliser *localiser, QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmOptions"));
  setWindowTitle(QStringLiteral("Options"));
  setFixedSize(330, 349);
  auto *layout = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl1"));
  ts_Language = new QWidget(PageControl);
  ts_Language->setObjectName(QStringLiteral("ts_Language"));
  auto *page = new QVBoxLayout(ts_Language);
  LocaleListBox = new TLocaleListBox(ts_Language);
  LocaleListBox->setObjectName(QStringLiteral("LocaleListBox1"));
  // The list applies a choice itself.
  LocaleListBox->set_localiser(localiser);
  page->addWidget(LocaleListBox);
  PageControl->addTab(ts_Language, QStringLiteral("Language"));
  layout->addWidget(PageControl);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  bt_Ok = new QPushButton(QStringLiteral("OK"), this);
  bt_Ok->setObjectName(QStringLiteral("bt_Ok"));
  bt_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
  bt_Cancel->setObjectName(QStringLiteral("bt_Cancel"));
  connect(bt_Ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(bt_Cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(bt_Ok);
  buttons->addWidget(bt_Cancel);
  layout->addLayout(buttons);
}
