/*
 * Builds a modal list of scanners and answers the device name of the chosen row. Each row shows a
 * caption and keeps the device name as user data, which is what preselection compares and what the
 * caller gets back. OK is enabled only while the current row carries a name.
 */
#include "F_ScanSource.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "FileNameText.h"

TfrmScanSource::TfrmScanSource(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmScanSource"));
  setWindowTitle(QStringLiteral("Select Source"));
  auto *layout = new QVBoxLayout(this);
  lbPrompt = new QLabel(QStringLiteral("Sources:"), this);
  lbPrompt->setObjectName(QStringLiteral("lbPrompt"));
  layout->addWidget(lbPrompt);
  lvSources = new QListView(this);
  lvSources->setObjectName(QStringLiteral("lvSources"));
  // Items of this model are editable by default, and a double click is meant to accept the row,
  // not to edit it.
  lvSources->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvSources->setSelectionMode(QAbstractItemView::SingleSelection);
  FModel = new QStandardItemModel(this);
  lvSources->setModel(FModel);
  lbPrompt->setBuddy(lvSources);
  layout->addWidget(lvSources, 1);
  auto *buttons = new QDialogButtonBox(this);
  btOK = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setDefault(true);
  btCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(lvSources, &QAbstractItemView::doubleClicked, this, &QDialog::accept);
  // Connected after setModel, which gives the view a new selection model.
  connect(lvSources->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { btOK->setEnabled(!SelectedDevice().isEmpty()); });
  resize(420, 260);
}

void TfrmScanSource::SetDevices(const QList<TSaneDevice> &devices, const QString &preselect) {
  FModel->clear();
  int current = 0;
  for (const TSaneDevice &device : devices) {
    auto *item = new QStandardItem(device.Caption());
    item->setData(device.Name, Qt::UserRole);
    item->setToolTip(LiteralText(device.Type));
    // The row count before the append is this device's row: 2 for the third one. Without a match
    // row 0 stays chosen.
    if (device.Name == preselect) current = FModel->rowCount();
    FModel->appendRow(item);
  }
  if (FModel->rowCount() > 0) lvSources->setCurrentIndex(FModel->index(current, 0));
  // Needed for an empty list too, where no row is made current above.
  btOK->setEnabled(!SelectedDevice().isEmpty());
}

QString TfrmScanSource::SelectedDevice() const {
  return lvSources->currentIndex().data(Qt::UserRole).toString();
}

bool TfrmScanSource::Execute(const QList<TSaneDevice> &devices, const QString &preselect, QString &chosen) {
  SetDevices(devices, preselect);
  lvSources->setFocus();
  // A double click accepts without going through the OK button, so the name is checked again;
  // chosen stays untouched on false.
  if (exec() != QDialog::Accepted || SelectedDevice().isEmpty()) return false;
  chosen = SelectedDevice();
  return true;
}
