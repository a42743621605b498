#pragma once
// Keeps a folder tree's chosen folder in view while the tree is still being
// read. The folder model lists folders on its own threads and inserts their
// rows later: a folder scrolled into view when it was chosen drifts out of
// view as its parents' siblings arrive, and the dock's
// final size at start can hide it too. So after a browse the keeper shows the
// target again after every insert, sort and resize of the tree, until the
// user takes the tree in hand (a click, the wheel, a key, the scroll bar) or
// the tree has been quiet for a while.
//
// Thread contract: GUI thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class TFolderTreeModel;
class QTreeView;

class TTreeScrollKeeper : public QObject {
  Q_OBJECT
 public:
  TTreeScrollKeeper(QTreeView *tree, TFolderTreeModel *model);

  // Starts keeping path in view (centred the first time it is reached).
  void Follow(const QString &path);
  // Stops following; the tree keeps its place.
  void Release();
  bool Following() const { return !FTarget.isEmpty(); }
  QString Target() const { return FTarget; }
  // How long the tree must stay quiet before the keeper lets go.
  void SetQuietTime(int ms) { FQuietMs = ms; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void Schedule();
  void Show();

  QPointer<QTreeView> FTree;
  TFolderTreeModel *FModel;
  QString FTarget;
  QTimer FTimer;
  QElapsedTimer FSinceChange;
  int FQuietMs = 3000;
  bool FAdjusting = false;
};
