#pragma once
// Picks the collection that pictures are added to. The caller fills the
// list with the collections' captions; OK is enabled once one is selected.
// The list is a view over a string model, so the localiser never takes the
// captions (data) for texts. Created once and reused.
//
// Thread contract: GUI thread only.

#include <QDialog>
#include <QStringList>

class QLabel;
class QListView;
class QPushButton;
class QStringListModel;

class TfrmAddCollection : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmAddCollection(QWidget *parent = nullptr);

  void SetCollections(const QStringList &captions);
  QStringList Collections() const;
  // True on OK, with the selected caption in Name.
  bool Execute(QString &Name);
  QString Selected() const;
  static QStringList DataWidgetPaths();

  QLabel *lbPrompt = nullptr;
  QListView *lbCollection = nullptr;
  QPushButton *btnOK = nullptr;
  QPushButton *btnCancel = nullptr;

 private:
  QStringListModel *FModel = nullptr;
};
