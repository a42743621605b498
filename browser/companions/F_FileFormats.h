#pragma once
// "File Formats": one checkable row per group of extensions; OK makes
// Lumivue the default application of the checked groups' MIME types and
// gives the unchecked ones back (see U_FileAssociations). Each showing reads
// the rows from the files again. Created once and reused.
//
// Thread contract: GUI thread only.

#include <QDialog>
#include <memory>

#include "U_FileAssociations.h"

class QLabel;
class QPushButton;
class QTreeWidget;

class TfrmFileFormats : public QDialog {
  Q_OBJECT
 public:
  // program: what the desktop entry starts (default: this program).
  explicit TfrmFileFormats(QWidget *parent = nullptr, const QString &program = QString());

  // Appends one group and one checked row.
  void AddFormat(const TFormatGroup &group);
  void CheckAll(bool checked);
  // Each row from the files, whatever it showed before.
  void ReadRows();
  // The rows into the files; false (after saying so) when a file could not
  // be written.
  bool ApplyRows();
  const TFileAssociations &Associations() const { return FAssociations; }

  QLabel *lbText = nullptr;
  QTreeWidget *lvFileTypes = nullptr;
  QPushButton *btOK = nullptr;
  QPushButton *btCancel = nullptr;
  QPushButton *btAll = nullptr;
  QPushButton *btNone = nullptr;

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  QList<TFormatGroup> FileFormats;
  TFileAssociations FAssociations;
};
