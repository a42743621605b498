#include "U_TreeWidthKeeper.h"

#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeView>
#include <algorithm>

namespace {

// The indentations before index's row: one per level above it, and one for
// its own branch arrow where the top rows have one.
int LevelsBefore(const QTreeView *tree, const QModelIndex &index) {
  int levels = tree->rootIsDecorated() ? 1 : 0;
  for (QModelIndex p = index.parent(); p.isValid() && p != tree->rootIndex(); p = p.parent()) ++levels;
  return levels;
}

}  // namespace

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
  // The chosen row decides the indentation.
  if (QItemSelectionModel *selection = tree->selectionModel())
    connect(selection, &QItemSelectionModel::currentChanged, this, &TTreeWidthKeeper::Schedule);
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
  FitIndentation(FTree, FTree->currentIndex());
  // The view's own measure of the rows it shows (public on the base class).
  const QAbstractItemView *view = FTree;
  const int width = std::max(FTree->viewport()->width(), view->sizeHintForColumn(0));
  if (FTree->columnWidth(0) != width) FTree->setColumnWidth(0, width);
}

void TTreeWidthKeeper::FitIndentation(QTreeView *tree, const QModelIndex &index) {
  if (!tree) return;
  const int full = tree->style()->pixelMetric(QStyle::PM_TreeViewIndentation, nullptr, tree);
  int indentation = full;
  if (index.isValid()) {
    const int levels = LevelsBefore(tree, index);
    const int room = tree->viewport()->width() - tree->sizeHintForIndex(index).width();
    if (levels > 0 && levels * full > room)
      indentation = std::clamp(room / levels, std::min(kLeastIndentation, full), full);
  }
  if (tree->indentation() != indentation) tree->setIndentation(indentation);
}

void TTreeWidthKeeper::ShowAcross(QTreeView *tree, const QModelIndex &index) {
  if (!tree || !index.isValid()) return;
  FitIndentation(tree, index);
  QScrollBar *bar = tree->horizontalScrollBar();
  // The row's place without the scrolling, from its start to the end of its name.
  const QRect row = tree->visualRect(index).translated(bar->value(), 0);
  const int nameWidth = tree->sizeHintForIndex(index).width();
  const int nameEnd = row.left() + nameWidth;
  const int view = tree->viewport()->width();
  if (tree->columnWidth(0) < nameEnd) {
    // The keeper widens it too, later: the scroll range must hold the name now.
    tree->setColumnWidth(0, nameEnd);
    tree->doItemsLayout();
  }
  // At the left edge, where every name shows from its start, as long as the
  // row shows its icon and the start of its name there.
  const bool startInView = row.left() + std::min(nameWidth, 4 * row.height()) <= view;
  bar->setValue(startInView ? 0 : std::max(0, row.left() - tree->indentation()));
}

bool TTreeWidthKeeper::eventFilter(QObject *watched, QEvent *event) {
  // The viewport's events reach here while the tree is taken down too: the
  // tree itself is not looked at.
  if (watched != FViewport.data()) return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::Resize) Schedule();
  if (event->type() == QEvent::ToolTip && FTree) {
    // A name that runs past either edge of the view shows whole, as plain text.
    const auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = FTree->indexAt(help->pos());
    const QRect row = FTree->visualRect(index);
    const QString name = index.data().toString();
    if (!name.isEmpty() &&
        (row.left() < 0 || row.left() + FTree->sizeHintForIndex(index).width() > FViewport->width())) {
      QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(name), FViewport,
                         row.intersected(FViewport->rect()));
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}
