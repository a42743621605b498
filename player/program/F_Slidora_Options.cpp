/*
 * Builds a fixed-size dialog with one tab page that stacks the language list above a note for an
 * empty list. The list holds the localiser and applies a choice itself, so the two buttons only
 * end the dialog as accepted or rejected. The note is worked out again at each showing, from the
 * list's count at that moment.
 */
#include "F_Slidora_Options.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "U_Localiser.h"
#include "U_locale_choice.h"
#include "Various_utils_Qt.h"

TfrmOptions::TfrmOptions(TLocaliser *localiser, QWidget *parent) : QDialog(parent), FLocaliser(localiser) {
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
  lb_NoLanguage = new QLabel(ts_Language);
  lb_NoLanguage->setObjectName(QStringLiteral("lb_NoLanguage"));
  lb_NoLanguage->setWordWrap(true);
  // Hidden until UpdateLanguageNote finds the list empty.
  lb_NoLanguage->hide();
  page->addWidget(lb_NoLanguage);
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

void TfrmOptions::UpdateLanguageNote() {
  const bool none = LocaleListBox->count() == 0;
  lb_NoLanguage->setVisible(none);
  if (!none || !FLocaliser) return;
  // Only the folder of the returned path is used, so "x" is a placeholder name: a path such as
  // /a/lang/x.ext would put /a/lang in the note.
  const QString folder = QDir::toNativeSeparators(
      QFileInfo(FLocaliser->locale_path(QStringLiteral("x"))).absolutePath());
  // The sentence is translated before the folder replaces %s, so the lookup text is the same for
  // every folder.
  lb_NoLanguage->setText(SafeFormat(localise_in_code(QStringLiteral("No language file was found in %s.")),
                                    {IsolatedText(folder)}));
}

void TfrmOptions::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  UpdateLanguageNote();
}
