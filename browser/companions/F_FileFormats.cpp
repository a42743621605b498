/*
 * Shows one checkable row per format group and carries the check marks to and from the file
 * associations. The constructor builds the widgets and adds the rows; each show event then sets
 * the marks from the current associations, and OK writes them back, closing the dialog only on
 * success. FileFormats and the tree's top-level items are parallel lists: index i means the same
 * group in both, so a row must not be sorted, inserted or removed on one side alone.
 */
#include "F_FileFormats.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "LocaliseInCode.h"
#include "U_DialogButtons.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"

TfrmFileFormats::TfrmFileFormats(QWidget *parent, const QString &program)
    : QDialog(parent), FAssociations(program) {
  setObjectName(QStringLiteral("frmFileFormats"));
  setWindowTitle(QStringLiteral("File Formats"));
  lbText = new QLabel(this);
  lbText->setObjectName(QStringLiteral("lbText"));
  lbText->setWordWrap(true);
  lbText->setText(SafeFormat(QStringLiteral("Please select the file formats you want to be associated with %s:"),
                             {QStringLiteral("Tenvaro Lumivue")}));
  lvFileTypes = new QTreeWidget(this);
  lvFileTypes->setObjectName(QStringLiteral("lvFileTypes"));
  lvFileTypes->setColumnCount(2);
  lvFileTypes->setHeaderHidden(true);
  lvFileTypes->setRootIsDecorated(false);
  lvFileTypes->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvFileTypes->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvFileTypes->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  lvFileTypes->header()->setStretchLastSection(true);
  QHBoxLayout *buttons = OkCancelRow(this, btOK, btCancel);
  btAll = new QPushButton(QStringLiteral("All"), this);
  btAll->setObjectName(QStringLiteral("btAll"));
  btNone = new QPushButton(QStringLiteral("None"), this);
  btNone->setObjectName(QStringLiteral("btNone"));
  // Positions 0 and 1 put All and None ahead of whatever the row already holds.
  buttons->insertWidget(0, btAll);
  buttons->insertWidget(1, btNone);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(lbText);
  layout->addWidget(lvFileTypes, 1);
  layout->addLayout(buttons);
  resize(440, 340);

  for (const TFormatGroup &group : FileFormatGroups()) AddFormat(group);
  connect(btAll, &QPushButton::clicked, this, [this] { CheckAll(true); });
  connect(btNone, &QPushButton::clicked, this, [this] { CheckAll(false); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  // A failed save leaves the dialog open with the marks as they were, so the user can try again or
  // cancel.
  connect(btOK, &QPushButton::clicked, this, [this] {
    if (ApplyRows()) accept();
  });
}

// The group needs at least one extension, because first() on an empty list is undefined.
// Extensions JPG and JPEG with the description "JPEG images" give "JPG" in column 0 and "JPEG
// images (*.jpg; *.jpeg)" in column 1.
void TfrmFileFormats::AddFormat(const TFormatGroup &group) {
  FileFormats << group;
  QStringList patterns;
  for (const QString &ext : group.Extensions) patterns << QStringLiteral("*.") + ext.toLower();
  // Constructing the item with the tree as parent appends it as the last top-level row and makes
  // the tree its owner, which matches the append to FileFormats above.
  auto *item = new QTreeWidgetItem(lvFileTypes);
  item->setText(0, group.Extensions.first().toUpper());
  item->setText(1, QStringLiteral("%1 (%2)").arg(group.Description, patterns.join(QStringLiteral("; "))));
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(0, Qt::Checked);
}

void TfrmFileFormats::CheckAll(bool checked) {
  for (int i = 0; i < lvFileTypes->topLevelItemCount(); ++i)
    lvFileTypes->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

// Marks changed but not saved are overwritten here, so a cancelled edit does not come back at the
// next showing.
void TfrmFileFormats::ReadRows() {
  for (int i = 0; i < FileFormats.size(); ++i)
    lvFileTypes->topLevelItem(i)->setCheckState(
        0, FAssociations.IsAssociated(FileFormats[i]) ? Qt::Checked : Qt::Unchecked);
}

bool TfrmFileFormats::ApplyRows() {
  QList<bool> on;
  // Apply gets one flag per group, in the order of FileFormats.
  for (int i = 0; i < FileFormats.size(); ++i)
    on << (lvFileTypes->topLevelItem(i)->checkState(0) == Qt::Checked);
  QString error;
  if (FAssociations.Apply(FileFormats, on, &error)) return true;
  UniMessageBox(SafeFormat(localise_in_code(QStringLiteral("The file associations could not be saved: %s")),
                           {error}),
                QStringLiteral("Tenvaro Lumivue"), MB_OK | MB_ICONWARNING);
  return false;
}

void TfrmFileFormats::showEvent(QShowEvent *event) {
  ReadRows();
  QDialog::showEvent(event);
}
