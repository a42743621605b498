/*
 * Runs a modal form over a name and a folder path and hands both back through the caller's
 * strings. Execute loads the fields through Prepare, shows the dialog and copies the fields out
 * after it was accepted. The OK button goes through CanClose first, while Cancel rejects without a
 * check. The widgets live as long as the dialog, so text from an earlier run stays in them until
 * Prepare overwrites it.
 */
#include "F_EditFavorite.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "LocaliseInCode.h"
#include "U_UnicodeUtils.h"

TfrmEditFavorite::TfrmEditFavorite(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmEditFavorite"));
  setWindowTitle(QStringLiteral("Edit Favorite"));
  lbName = new QLabel(QStringLiteral("Name:"), this);
  lbName->setObjectName(QStringLiteral("lbName"));
  lbPath = new QLabel(QStringLiteral("Path:"), this);
  lbPath->setObjectName(QStringLiteral("lbPath"));
  edName = new QLineEdit(this);
  edName->setObjectName(QStringLiteral("edName"));
  edPath = new QLineEdit(this);
  edPath->setObjectName(QStringLiteral("edPath"));
  lbName->setBuddy(edName);
  lbPath->setBuddy(edPath);
  btnBrowse = new QPushButton(QStringLiteral("..."), this);
  btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
  btnBrowse->setFixedWidth(32);
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));

  auto *grid = new QGridLayout;
  grid->addWidget(lbName, 0, 0);
  grid->addWidget(edName, 0, 1, 1, 2);
  grid->addWidget(lbPath, 1, 0);
  grid->addWidget(edPath, 1, 1);
  grid->addWidget(btnBrowse, 1, 2);
  grid->setColumnStretch(1, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch(1);
  layout->addLayout(buttons);
  // Done after the layout is filled, because the height comes from its size hint.
  resize(420, sizeHint().height());

  connect(btnBrowse, &QPushButton::clicked, this, &TfrmEditFavorite::BrowseClick);
  // OK is not tied to accept directly, so a failed check leaves the dialog open with the typed
  // text.
  connect(btnOK, &QPushButton::clicked, this, [this] {
    if (CanClose()) accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// These paths are built from the object names set in the constructor; renaming a widget there
// means changing it here too.
QStringList TfrmEditFavorite::DataWidgetPaths() {
  return {QStringLiteral("frmEditFavorite"), QStringLiteral("frmEditFavorite.edName"),
          QStringLiteral("frmEditFavorite.edPath")};
}

// For a new entry Name and Path are ignored, and newCaption is shown as passed, without a lookup
// by localise_in_code.
void TfrmEditFavorite::Prepare(const QString &Name, const QString &Path, bool New, const QString &newCaption) {
  setWindowTitle(New ? newCaption : localise_in_code(QStringLiteral("Edit Favorite")));
  edName->setText(New ? QString() : Name);
  edPath->setText(New ? QString() : Path);
  edName->setFocus();
}

// On Cancel the caller's Name and Path stay untouched.
bool TfrmEditFavorite::Execute(QString &Name, QString &Path, bool New, const QString &newCaption) {
  Prepare(Name, Path, New, newCaption);
  if (exec() != QDialog::Accepted) return false;
  Name = edName->text();
  Path = edPath->text();
  return true;
}

bool TfrmEditFavorite::CanClose() {
  const QString title = QStringLiteral("Tenvaro Lumivue");
  if (edName->text().isEmpty()) {
    UniMessageBox(localise_in_code(QStringLiteral("Please specify a name.")), title, MB_OK | MB_ICONWARNING);
    edName->setFocus();
    return false;
  }
  // A path to a plain file is refused as well, with the same message.
  if (edPath->text().isEmpty() || !QFileInfo(edPath->text()).isDir()) {
    UniMessageBox(localise_in_code(QStringLiteral("The specified path does not exist.")), title,
                  MB_OK | MB_ICONWARNING);
    edPath->setFocus();
    return false;
  }
  return true;
}

void TfrmEditFavorite::BrowseClick() {
  const QString start = QFileInfo(edPath->text()).isDir() ? edPath->text() : QString();
  const QString chosen = QFileDialog::getExistingDirectory(this, QString(), start);
  // A cancelled folder choice gives an empty string and must not wipe the typed path.
  if (!chosen.isEmpty()) edPath->setText(chosen);
}
