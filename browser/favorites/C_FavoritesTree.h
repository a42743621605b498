#pragma once
// The favourites panel: a flat tree over the favourites list, with in-place
// renaming, drags that move entries, drops from the folder tree and the
// thumbnail list, the questions and warnings of its commands, and the
// storage at start and end.
//
// Drops are taken only from the favourites tree itself (its own node
// stream), the folder tree and the thumbnail list named by the main window;
// anything dragged in from elsewhere is refused.
//
// Thread contract: GUI thread only.

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QPointer>
#include <QTreeView>
#include <functional>

#include "U_Favorites.h"

class QMimeData;
class TfrmAddCollection;
class TfrmEditFavorite;

class TFavoritesModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit TFavoritesModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

  const TFavoritesList &List() const { return FList; }
  // Every change of the list goes through here, so views follow.
  template <class F>
  auto Change(F &&fn) {
    beginResetModel();
    struct TEnd {
      TFavoritesModel *M;
      ~TEnd() { M->endResetModel(); }
    } end{this};
    return fn(FList);
  }
  void Changed(int row) { emit dataChanged(index(row), index(row)); }
  void SetCaption(int row, const QString &caption);
  void SetNode(int row, const TFavoriteNode &node);

  // Asked before a new caption is taken; false keeps the old one.
  std::function<bool(int row, const QString &caption)> OnRename;

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  bool setData(const QModelIndex &index, const QVariant &value, int role) override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  QStringList mimeTypes() const override;
  QMimeData *mimeData(const QModelIndexList &indexes) const override;
  Qt::DropActions supportedDropActions() const override;
  bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                       const QModelIndex &parent) const override;

 private:
  TFavoritesList FList;
};

class TFavoritesTree : public QTreeView {
  Q_OBJECT
 public:
  explicit TFavoritesTree(QWidget *parent = nullptr);

  TFavoritesModel *Model() const { return FModel; }
  const TFavoritesList &List() const { return FModel->List(); }

  // What the main window lends the panel.
  QPointer<QWidget> FolderTree, ThumbList;  // the drag sources taken
  // The two dialogs, asked for when a command needs them (the main window
  // makes them then).
  std::function<TfrmEditFavorite *()> EditFavorite;
  std::function<TfrmAddCollection *()> AddCollection;
  std::function<int()> MaxRecentFolders;
  // The text of the menu item "New Favorite" (the new favourite's caption).
  std::function<QString()> NewFavoriteCaption;

  // The list's operations (positions; -1 for none), each reporting its
  // failures to the user.
  bool LoadFavorites();
  bool SaveFavorites();
  int AddFavorite(const QString &path, int target, const QString &caption, TAttachMode mode);
  int AddRecentFolder(const QString &path, const QString &caption);
  void CheckMaxRecentFolders();
  int FindFavoriteNode(const QString &caption, int type) const;
  // A new collection and its empty file; with an empty name "New Collection"
  // (numbered when taken) and the editor opened on it. -1, after a warning,
  // when its file cannot be made.
  int NewCollection(const QString &name);
  // Adds paths to the collection at row; with row -1 the user picks one
  // (or names a new one when there is none). False when nothing was added.
  bool AddToCollection(const QStringList &paths, int row);
  // The n-th node (from 1) opened when it is a favourite folder.
  bool OpenFavoriteByNumber(int n);
  void OpenNode(int row);
  // "Remove": asks for favourites and collections (a collection's file goes
  // with it); recent folders go at once.
  void RemoveNode(int row);
  // "Properties" of a favourite and "New Favorite".
  void EditProperties(int row);
  void NewFavorite();
  int CurrentRow() const;

  // Drag and drop, as the view runs it and as tests drive it: the data,
  // its source widget and the place (row -1: the empty area).
  enum TDropPlace { dpAbove, dpBelow, dpOnItem, dpEmptyArea };
  bool CanDrop(const QMimeData *data, const QObject *source, int row, TDropPlace place) const;
  bool DropData(const QMimeData *data, const QObject *source, int row, TDropPlace place);

  // The last refusal of a rename (tests read it; the user sees it as a hint
  // at the node for 5 s).
  QString LastHint() const { return FLastHint; }

 signals:
  // An entry was opened: a folder to show, or a collection's paths to list.
  void FolderOpenRequested(const QString &path);
  void CollectionOpenRequested(const QStringList &paths);

 protected:
  bool viewportEvent(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;

 private:
  bool RenameNode(int row, const QString &caption);
  TDropPlace Place() const;
  int Recent() const { return MaxRecentFolders ? MaxRecentFolders() : 5; }
  TFavoritesModel *FModel = nullptr;
  QString FLastHint;
  QElapsedTimer FHintShown;
};
