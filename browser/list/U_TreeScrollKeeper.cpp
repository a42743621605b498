/*
 * Scrolls a folder tree back to a chosen path whenever its rows or its size change. Follow sets
 * the target; model signals and viewport resizes lead to Schedule, which starts a zero timer, and
 * Show does the scrolling when that fires. An empty FTarget means that nothing is followed, and
 * each step checks it first.
 */
#include "U_TreeScrollKeeper.h"

#include <QEvent>
#include <QScrollBar>
#include <QTreeView>

#include "U_FolderTreeModel.h"
#include "U_TreeWidthKeeper.h"

TTreeScrollKeeper::TTreeScrollKeeper(QTreeView *tree, TFolderTreeModel *model)
    : QObject(tree), FTree(tree), FModel(model) {
  FTimer.setSingleShot(true);
  FTimer.setInterval(0);  // one scroll for a burst of inserts
  connect(&FTimer, &QTimer::timeout, this, &TTreeScrollKeeper::Show);
  connect(model, &QAbstractItemModel::rowsInserted, this, &TTreeScrollKeeper::Schedule);
  connect(model, &QAbstractItemModel::layoutChanged, this, &TTreeScrollKeeper::Schedule);
  connect(model, &TFolderTreeModel::directoryLoaded, this, &TTreeScrollKeeper::Schedule);
  // The user's own scrolling ends the following; our own scrollTo raises no action.
  connect(tree->verticalScrollBar(), &QScrollBar::actionTriggered, this, &TTreeScrollKeeper::Release);
  connect(tree->horizontalScrollBar(), &QScrollBar::actionTriggered, this, &TTreeScrollKeeper::Release);
  // Keys arrive at the tree itself, clicks and the wheel at its viewport, so both are watched.
  tree->installEventFilter(this);
  tree->viewport()->installEventFilter(this);
}

void TTreeScrollKeeper::Follow(const QString &path) {
  FTarget = path;
  // Started before Schedule, which reads the elapsed time.
  FSinceChange.start();
  Schedule();
}

void TTreeScrollKeeper::Release() {
  FTarget.clear();
  FTimer.stop();
}

void TTreeScrollKeeper::Schedule() {
  if (FTarget.isEmpty()) return;
  // Changes long after the browse (a folder made elsewhere) leave the tree where it is.
  if (FSinceChange.elapsed() > FQuietMs) {
    Release();
    return;
  }
  FSinceChange.start();
  FTimer.start();
}

void TTreeScrollKeeper::Show() {
  if (FTarget.isEmpty() || !FTree) return;
  const QModelIndex index = FModel->index(FTarget);
  // The folder's row is not there yet; the target stays, and the next insert tries again.
  if (!index.isValid()) return;
  // Scrolling can show or hide a scroll bar and so resize the viewport; without the flag that
  // resize would schedule Show again.
  FAdjusting = true;
  FTree->scrollTo(index, QAbstractItemView::PositionAtCenter);
  TTreeWidthKeeper::ShowAcross(FTree, index);
  FAdjusting = false;
}

bool TTreeScrollKeeper::eventFilter(QObject *watched, QEvent *event) {
  if (!FTarget.isEmpty() && !FAdjusting) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::Wheel:
      case QEvent::KeyPress:
        Release();
        break;
      case QEvent::Resize:
        if (FTree && watched == FTree->viewport()) Schedule();
        break;
      default:
        break;
    }
  }
  // The event is passed on, so the click or key that ends the following still does its work in the
  // tree.
  return QObject::eventFilter(watched, event);
}
