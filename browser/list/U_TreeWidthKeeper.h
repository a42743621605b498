#pragma once
// Keeps a one-column tree's column as wide as the widest row it shows, and
// never narrower than the view: a deep folder's name is drawn whole and the
// tree scrolls sideways to it, where a column cut to the view's width would
// end it in "...". The width follows what the tree shows (rows read, opened
// or closed, scrolled into view) and the view's own width.
//
// Thread contract: GUI thread only.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QModelIndex;
class QTreeView;

class TTreeWidthKeeper : public QObject {
  Q_OBJECT
 public:
  explicit TTreeWidthKeeper(QTreeView *tree);

  // Scrolls sideways as little as shows index's name whole; a name wider
  // than the view shows from its start, with its branch line.
  static void ShowAcross(QTreeView *tree, const QModelIndex &index);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void Schedule();
  void Fit();

  QPointer<QTreeView> FTree;
  QPointer<QWidget> FViewport;
  QTimer FTimer;
};
