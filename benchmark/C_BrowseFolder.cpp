#include "C_BrowseFolder.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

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
}

void TBrowseFolder::SetCaption(const QString &value) {
  FCaption = value;
  if (FDialog && !value.isEmpty()) FDialog->setWindowTitle(value);
}

bool TBrowseFolder::Execute() {
  FInitialised = false;
  QFileDialog dialog(QApplication::activeWindow());
  dialog.setObjectName(QStringLiteral("BrowseFolderDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, !(FFlags & BF_BROWSEINCLUDEFILES));
  dialog.setWindowTitle(!FCaption.isEmpty() ? FCaption : FTitle);
  if (!FTitle.isEmpty()) dialog.setLabelText(QFileDialog::LookIn, FTitle);
  FDialog = &dialog;
  // The selection is the path: the dialog opens inside the folder's parent
  // with the folder itself selected.
  const QFileInfo start(FPath);
  if (!FPath.isEmpty() && start.exists()) {
    dialog.setDirectory(start.absolutePath());
    dialog.selectFile(start.absoluteFilePath());
  }
  connect(&dialog, &QFileDialog::currentChanged, this, [this](const QString &path) {
    if (!FInitialised || path.isEmpty()) return;
    FPath = path;
    if (OnSelChange) OnSelChange(this, FStatus);
  });
  QString status = FStatus;
  if (OnSelInit) OnSelInit(this, status);
  FStatus = status;
  FInitialised = true;
  const bool ok = dialog.exec() == QDialog::Accepted;
  FDialog = nullptr;
  FInitialised = false;
  if (!ok) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return false;
  FPath = chosen.first();
  return true;
}
