#include "U_TreeWidthKeeper.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeView>
#include <algorithm>

TTreeWidthKeeper::TTreeWidthKeeper(QTreeView *tree) : QObject(tree), FTree(tree) {
  QHeaderView *header = tree->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Fixed);
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  tree->setTextElideMode(Qt::ElideNone);
  FTimer.setSingleShot(true);
  FTimer.setInterval(0);  // one measure for a burst of changes
  connect(&FTimer, &QTimer::timeout, this, &TTreeWidthKeeper::Fit);
  if (QAbstractItemModel *model = tree->model()) {
    connect(model, &QAbstractItemModel::rowsInserted, this, &TTreeWidthKeeper::Schedule);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TTreeWidthKeeper::Schedule);
    connect(model, &QAbstractItemModel::layoutChanged, this, &TTreeWidthKeeper::Schedule);
    connect(model, &QAbstractItemModel::modelReset, this, &TTreeWidthKeeper::Schedule);
    connect(model, &QAbstractItemModel::dataChanged, this, &TTreeWidthKeeper::Schedule);
  }
  connect(tree, &QTreeView::expanded, this, &TTreeWidthKeeper::Schedule);
  connect(tree, &QTreeView::collapsed, this, &TTreeWidthKeeper::Schedule);
  // The rows measured are those around the view: scrolling brings others.
  connect(tree->verticalScrollBar(), &QScrollBar::valueChanged, this, &TTreeWidthKeeper::Schedule);
  FViewport = tree->viewport();
  FViewport->installEventFilter(this);
  Schedule();
}

void TTreeWidthKeeper::Schedule() {
  if (!FTimer.isActive()) FTimer.start();
}

void TTreeWidthKeeper::Fit() {
  if (!FTree) return;
  // The view's own measure of the rows it shows (public on the base class).
  const QAbstractItemView *view = FTree;
  const int width = std::max(FTree->viewport()->width(), view->sizeHintForColumn(0));
  if (FTree->columnWidth(0) != width) FTree->setColumnWidth(0, width);
}

void TTreeWidthKeeper::ShowAcross(QTreeView *tree, const QModelIndex &index) {
  if (!tree || !index.isValid()) return;
  QScrollBar *bar = tree->horizontalScrollBar();
  // The row's place without the scrolling, from its start to the end of its name.
  const QRect row = tree->visualRect(index).translated(bar->value(), 0);
  const int nameEnd = row.left() + tree->sizeHintForIndex(index).width();
  const int view = tree->viewport()->width();
  if (tree->columnWidth(0) < nameEnd) {
    // The keeper widens it too, later: the scroll range must hold the name now.
    tree->setColumnWidth(0, nameEnd);
    tree->doItemsLayout();
  }
  // Scrolled so the name ends in view, unless that hides its start (and
  // the branch line before it); where it shows already, it stays.
  const int least = std::max(0, nameEnd - view), most = std::max(0, row.left() - tree->indentation());
  bar->setValue(least <= most ? std::clamp(bar->value(), least, most) : most);
}

bool TTreeWidthKeeper::eventFilter(QObject *watched, QEvent *event) {
  // The viewport's events reach here while the tree is taken down too: the
  // tree itself is not looked at.
  if (event->type() == QEvent::Resize && watched == FViewport.data()) Schedule();
  return QObject::eventFilter(watched, event);
}
