#include "C_BrowseFolder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

// Qt's own dialog, whose OK first asks the component.
class TBrowseFolderDialog : public QFileDialog {
 public:
  TBrowseFolderDialog(QWidget *parent, std::function<bool()> accepting)
      : QFileDialog(parent), FAccepting(std::move(accepting)) {}
  void accept() override {
    if (FAccepting()) QFileDialog::accept();
  }

 private:
  std::function<bool()> FAccepting;
};

// Keeps a button disabled while `enabled` says no, whatever else enables it
// (the dialog enables its OK on its own as the name changes).
class TButtonHold : public QObject {
 public:
  TButtonHold(QAbstractButton *button, const bool &enabled) : QObject(button), FEnabled(enabled) {
    button->installEventFilter(this);
  }
  bool eventFilter(QObject *watched, QEvent *event) override {
    auto *button = static_cast<QAbstractButton *>(watched);
    if (event->type() == QEvent::EnabledChange && !FEnabled && button->isEnabled()) button->setEnabled(false);
    return false;
  }

 private:
  const bool &FEnabled;
};

QAbstractButton *OkButton(QFileDialog &dialog) {
  if (auto *box = dialog.findChild<QDialogButtonBox *>())
    for (QAbstractButton *button : box->buttons())
      if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) return button;
  return nullptr;
}

// The status line under the dialog's own rows: a sunken panel a line high,
// there even while it has nothing to say.
QLabel *AddStatusLine(QFileDialog &dialog) {
  auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
  if (!grid) return nullptr;
  auto *line = new QLabel(&dialog);
  line->setObjectName(QStringLiteral("StatusText"));
  line->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  line->setTextFormat(Qt::PlainText);
  line->setMinimumHeight(line->fontMetrics().height() + 2 * line->frameWidth() + 2);
  grid->addWidget(line, grid->rowCount(), 0, 1, grid->columnCount());
  return line;
}

}  // namespace

TBrowseFolder::TBrowseFolder(QObject *AOwner)
    : QObject(AOwner), FFlags(BF_RETURNONLYFSDIRS | BF_STATUSTEXT) {}

void TBrowseFolder::SetPath(const QString &value) {
  FPath = value;
  if (!FDialog || !FInitialised) return;
  const QFileInfo info(value);
  // The dialog leaves its name field as it is while that field has the
  // focus, and takes the field's text on OK: without the focus for the
  // moment, the field shows the new selection, whatever the dialog has
  // listed by then.
  QWidget *focused = FDialog->focusWidget();
  if (focused) focused->clearFocus();
  if (info.isDir()) {
    FDialog->setDirectory(info.absolutePath());
    FDialog->selectFile(info.absoluteFilePath());
  } else if (!value.isEmpty()) {
    FDialog->selectFile(value);
  }
  if (focused) focused->setFocus();
  SelectionChanged(value);
}

void TBrowseFolder::SelectionChanged(const QString &path) {
  if (FInitialised && !path.isEmpty()) FPath = path;
  if (OnEnableOk) {
    bool enable = true;
    try {
      OnEnableOk(this, enable);
      FOkEnabled = enable;
      if (FOkButton) FOkButton->setEnabled(enable);
    } catch (...) {
    }
  }
  if (OnSelChange) OnSelChange(this, FStatus);
}

void TBrowseFolder::SetStatus(const QString &value) {
  FStatus = value;
  if (FStatusLine) FStatusLine->setText(value);
}

void TBrowseFolder::SetCaption(const QString &value) {
  FCaption = value;
  if (FDialog && !value.isEmpty()) FDialog->setWindowTitle(value);
}

bool TBrowseFolder::Accepting() {
  if (!FOkEnabled || !FDialog) return false;
  if (!(FFlags & BF_VALIDATE)) return true;
  const auto *name = FDialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
  const QString typed = name ? name->text() : QString();
  const QString chosen = FDialog->selectedFiles().value(0);
  if (typed.isEmpty() || (!chosen.isEmpty() && QFileInfo::exists(chosen))) return true;
  bool keep = true;
  try {
    if (OnValidateFailed) OnValidateFailed(this, typed, keep);
  } catch (...) {
    keep = true;
  }
  if (!keep) FDialog->reject();
  return false;
}

bool TBrowseFolder::Execute() {
  FInitialised = false;
  FOkEnabled = true;
  TBrowseFolderDialog dialog(QApplication::activeWindow(), [this] { return Accepting(); });
  dialog.setObjectName(QStringLiteral("BrowseFolderDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, !(FFlags & BF_BROWSEINCLUDEFILES));
  dialog.setWindowTitle(FTitle);
  if (!FTitle.isEmpty()) dialog.setLabelText(QFileDialog::LookIn, FTitle);
  FDialog = &dialog;
  FOkButton = OkButton(dialog);
  if (FOkButton) new TButtonHold(FOkButton, FOkEnabled);
  if (FFlags & BF_STATUSTEXT) FStatusLine = AddStatusLine(dialog);
  QString status = FStatus;
  if (OnSelInit) OnSelInit(this, status);
  if (FStatusLine) FStatusLine->setText(status);
  if (!FCaption.isEmpty()) dialog.setWindowTitle(FCaption);
  // Listening first: the folder the dialog opens on is a selection the
  // handlers decide on, as every later one.
  connect(&dialog, &QFileDialog::currentChanged, this, &TBrowseFolder::SelectionChanged);
  // The selection is the path: the dialog opens inside the folder's parent
  // with the folder itself selected (elsewhere, on the folder it shows).
  const QFileInfo start(FPath);
  QString opening = dialog.directory().absolutePath();
  if (!FPath.isEmpty() && start.exists()) {
    dialog.setDirectory(start.absolutePath());
    dialog.selectFile(start.absoluteFilePath());
    opening = start.absoluteFilePath();
  }
  SelectionChanged(opening);
  FInitialised = true;
  const bool ok = dialog.exec() == QDialog::Accepted;
  FDialog = nullptr;
  FOkButton = nullptr;
  FStatusLine = nullptr;
  FInitialised = false;
  if (!ok) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return false;
  FPath = chosen.first();
  return true;
}
