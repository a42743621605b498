/*
 * Lets the user pick one collection by its caption. The owner fills the list with SetCollections
 * and then calls Execute, which runs the dialog and hands back the chosen caption. The OK button
 * follows the selection, so it can be pressed only while a row is selected.
 */
#include "F_AddCollection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

TfrmAddCollection::TfrmAddCollection(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmAddCollection"));
  setWindowTitle(QStringLiteral("Add to Collection"));
  lbPrompt = new QLabel(QStringLiteral("Choose a collection:"), this);
  lbPrompt->setObjectName(QStringLiteral("lbPrompt"));
  FModel = new QStringListModel(this);
  lbCollection = new QListView(this);
  lbCollection->setObjectName(QStringLiteral("lbCollection"));
  lbCollection->setModel(FModel);
  lbCollection->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lbCollection->setSelectionMode(QAbstractItemView::SingleSelection);
  lbPrompt->setBuddy(lbCollection);
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(lbPrompt);
  layout->addWidget(lbCollection, 1);
  layout->addLayout(buttons);
  resize(320, 300);
  // Must come after setModel, which gives the view a new selection model; a connection to the
  // earlier one would miss later changes.
  connect(lbCollection->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { btnOK->setEnabled(!Selected().isEmpty()); });
  connect(lbCollection, &QAbstractItemView::doubleClicked, this, [this] {
    if (!Selected().isEmpty()) accept();
  });
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  btnOK->setEnabled(false);
}

QStringList TfrmAddCollection::DataWidgetPaths() {
  return {QStringLiteral("frmAddCollection.lbCollection")};
}

void TfrmAddCollection::SetCollections(const QStringList &captions) {
  FModel->setStringList(captions);
  // Replacing the strings resets the selection without a selectionChanged signal, so the button
  // has to be disabled here.
  btnOK->setEnabled(false);
}

QStringList TfrmAddCollection::Collections() const {
  return FModel->stringList();
}

QString TfrmAddCollection::Selected() const {
  const QModelIndexList rows = lbCollection->selectionModel()->selectedRows();
  return rows.isEmpty() ? QString() : rows.first().data().toString();
}

bool TfrmAddCollection::Execute(QString &Name) {
  // The dialog can be run repeatedly, and a choice from the previous run must not count as the new
  // one.
  lbCollection->clearSelection();
  btnOK->setEnabled(false);
  // Name is written only after OK with a row selected; otherwise the caller's string stays as it
  // was.
  if (exec() != QDialog::Accepted || Selected().isEmpty()) return false;
  Name = Selected();
  return true;
}
