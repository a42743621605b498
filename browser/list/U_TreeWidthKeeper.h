#pragma once
// Keeps a one-column tree's column as wide as the widest row it shows, and
// never narrower than the view: a deep folder's name is drawn whole, never
// cut to "...". The width follows what the tree shows (rows read, opened or
// closed, scrolled into view) and the view's own width.
//
// The chosen (current) row's name is kept in view without scrolling
// sideways, which would cut the names of the rows above it: when the row
// would end past the view's edge, the levels draw closer together (the
// indentation shrinks from the style's own down to kLeastIndentation) until
// it fits. Only a row so deep that even then its name would start out of
// view is scrolled to. A name that still runs past the view's edge (wider
// than the view) shows whole in its tooltip.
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

  // The closest the levels draw: the branch arrow still fits between them.
  static constexpr int kLeastIndentation = 8;

  // The indentation that lets index's row end in view: the style's own when
  // it does, else less, down to kLeastIndentation.
  static void FitIndentation(QTreeView *tree, const QModelIndex &index);
  // Shows index's name, the tree at its left edge so that every name above
  // it shows from its start (the indentation fitted first); a row that
  // would still start past the view's edge is scrolled to, from its branch
  // line.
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
