#pragma once
// Names a favourite folder: a new one ("New Favorite") or an existing one
// ("Properties"). OK is refused until the name is not empty and the path is
// an existing folder. Created once and reused.
//
// Thread contract: GUI thread only.

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmEditFavorite : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmEditFavorite(QWidget *parent = nullptr);

  // New: the caption is newCaption (the menu item's text) and both fields
  // start empty; otherwise "Edit Favorite" with Name and Path. True on OK,
  // with both written back.
  bool Execute(QString &Name, QString &Path, bool New, const QString &newCaption = QString());
  // Sets the dialog up as Execute does, without showing it.
  void Prepare(const QString &Name, const QString &Path, bool New, const QString &newCaption = QString());
  // The checks of OK: a warning and the focus on the field at fault.
  bool CanClose();
  // The fields that hold data, kept out of the localiser.
  static QStringList DataWidgetPaths();

  QLabel *lbName = nullptr;
  QLabel *lbPath = nullptr;
  QLineEdit *edName = nullptr;
  QLineEdit *edPath = nullptr;
  QPushButton *btnBrowse = nullptr;
  QPushButton *btnOK = nullptr;
  QPushButton *btnCancel = nullptr;

 private:
  void BrowseClick();
};
