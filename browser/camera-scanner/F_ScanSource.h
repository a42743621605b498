#pragma once
// Action > Scanner's source dialog: the scanners SANE found, the one last
// chosen preselected. The list holds device names (data): it is a view over
// a model of its own, which the localiser never reads. Created once and
// reused.
//
// Thread contract: GUI thread only.

#include <QDialog>

#include "SaneScanner.h"

class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;

class TfrmScanSource : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmScanSource(QWidget *parent = nullptr);

  // Fills the list and preselects the device named preselect (else the first).
  void SetDevices(const QList<TSaneDevice> &devices, const QString &preselect);
  // The device name selected, empty when none.
  QString SelectedDevice() const;
  // SetDevices, then asks; true with chosen set on OK.
  bool Execute(const QList<TSaneDevice> &devices, const QString &preselect, QString &chosen);

  QLabel *lbPrompt = nullptr;
  QListView *lvSources = nullptr;
  QPushButton *btOK = nullptr;
  QPushButton *btCancel = nullptr;

 private:
  QStandardItemModel *FModel = nullptr;
};
