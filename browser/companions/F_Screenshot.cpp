/*
 * Holds the screenshot options while the user edits them. SetValues loads the widgets before a
 * showing, and the getters are read after OK; accepting stores nothing by itself. FHotKey, not the
 * key editor, is the hot key handed out, and the editor is rewritten from it after each edit.
 * Cancel does not restore the earlier values, so SetValues has to run again before the next
 * showing.
 */
#include "F_Screenshot.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "U_DialogButtons.h"

#include "U_GlobalHotKey.h"

// The answer is never Intermediate: "a/b" is refused outright, while "a.b" and an empty name are
// acceptable. QLineEdit drops a refused key or paste and emits inputRejected, which the dialog
// turns into a beep.
QValidator::State TFileNameValidator::validate(QString &input, int &pos) const {
  Q_UNUSED(pos);
  return input.contains(u'/') || input.contains(QChar(0)) ? Invalid : Acceptable;
}

TfrmScreenshot::TfrmScreenshot(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmScreenshot"));
  setWindowTitle(QStringLiteral("Screenshot Options"));
  gbFilename = new QGroupBox(QStringLiteral("Filename"), this);
  gbFilename->setObjectName(QStringLiteral("gbFilename"));
  rbPrompt = new QRadioButton(QStringLiteral("Prompt"), gbFilename);
  rbPrompt->setObjectName(QStringLiteral("rbPrompt"));
  rbPrompt->setChecked(true);
  rbAutomatic = new QRadioButton(QStringLiteral("Automatic"), gbFilename);
  rbAutomatic->setObjectName(QStringLiteral("rbAutomatic"));
  edFilename = new QLineEdit(QStringLiteral("Screenshot"), gbFilename);
  edFilename->setObjectName(QStringLiteral("edFilename"));
  edFilename->setValidator(new TFileNameValidator(edFilename));
  connect(edFilename, &QLineEdit::inputRejected, this, [] { QApplication::beep(); });
  auto *names = new QVBoxLayout(gbFilename);
  names->addWidget(rbPrompt);
  auto *automatic = new QHBoxLayout;
  automatic->addWidget(rbAutomatic);
  automatic->addWidget(edFilename, 1);
  names->addLayout(automatic);

  gbHotkey = new QGroupBox(QStringLiteral("Hotkey"), this);
  gbHotkey->setObjectName(QStringLiteral("gbHotkey"));
  HotKey1 = new QKeySequenceEdit(gbHotkey);
  HotKey1->setObjectName(QStringLiteral("HotKey1"));
  btClearHotkey = new QPushButton(QStringLiteral("None"), gbHotkey);
  btClearHotkey->setObjectName(QStringLiteral("btClearHotkey"));
  auto *keys = new QHBoxLayout(gbHotkey);
  keys->addWidget(HotKey1, 1);
  keys->addWidget(btClearHotkey);
  // With the group hidden, the hot key given to SetValues comes back from HotKey() unchanged.
  gbHotkey->setVisible(TGlobalHotKey::Available());

  QHBoxLayout *buttons = OkCancelRow(this, btOK, btCancel);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(gbFilename);
  layout->addWidget(gbHotkey);
  layout->addStretch(1);
  layout->addLayout(buttons);
  setMinimumWidth(320);

  // clicked comes from the user's clicks and not from setChecked, which is why SetValues calls
  // UpdateEnabled itself.
  connect(rbPrompt, &QRadioButton::clicked, this, &TfrmScreenshot::UpdateEnabled);
  connect(rbAutomatic, &QRadioButton::clicked, this, &TfrmScreenshot::UpdateEnabled);
  connect(HotKey1, &QKeySequenceEdit::editingFinished, this, &TfrmScreenshot::HotKeyEdited);
  // Emptying the editor alone would not be enough: FHotKey would keep the old key, and HotKey()
  // would still return it. Zero stands for no hot key.
  connect(btClearHotkey, &QPushButton::clicked, this, [this] {
    HotKey1->clear();
    FHotKey = 0;
  });
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Both radio calls are needed. The buttons exclude each other, and Qt refuses to uncheck the
// checked one directly: going from Prompt to Automatic, the first call does nothing and the second
// checks rbAutomatic, which unchecks rbPrompt.
void TfrmScreenshot::SetValues(bool prompt, const QString &fileName, int hotKey) {
  rbPrompt->setChecked(prompt);
  rbAutomatic->setChecked(!prompt);
  edFilename->setText(fileName);
  FHotKey = hotKey;
  HotKey1->setKeySequence(HotKeyToSequence(hotKey));
  UpdateEnabled();
}

bool TfrmScreenshot::Prompt() const { return rbPrompt->isChecked(); }

QString TfrmScreenshot::FileName() const { return edFilename->text(); }

void TfrmScreenshot::UpdateEnabled() { edFilename->setEnabled(rbAutomatic->isChecked()); }

void TfrmScreenshot::HotKeyEdited() {
  // A key alone, with Shift or with Alt is not taken: Ctrl is added. A key
  // without a code here leaves the previous value.
  const int value = HotKeyFromSequence(HotKey1->keySequence());
  if (value != 0) FHotKey = value;
  // Writing the kept value back makes the editor show what HotKey() will return, including the
  // earlier key when the new one was not taken. setKeySequence does not emit editingFinished, so
  // this does not call itself again.
  HotKey1->setKeySequence(HotKeyToSequence(FHotKey));
}
