#pragma once
// A borderless one-line edit for renaming a file in place: the caller places
// it over the item, sets FileName and shows it modally; Enter accepts,
// Escape cancels. The typed name, numbered by PowerRenamer, gives the new
// names of several files.
//
// Thread contract: GUI thread only.

#include <QDialog>

#include "U_PowerRenamer.h"

class QLineEdit;

class TfrmSimpleRename : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSimpleRename(QWidget *parent = nullptr);

  // Takes the text after the last "/" as the name to edit (a name that is
  // not valid UTF-8 as shown, FileNameText.h).
  void SetFileName(const QString &path);
  const TPowerRenamer &PowerRenamer() const { return FPowerRenamer; }

  QLineEdit *Edit1 = nullptr;

 protected:
  void keyPressEvent(QKeyEvent *event) override;

 private:
  TPowerRenamer FPowerRenamer;
};
