#pragma once
// The favourites list of the main window, without any widget: favourite
// folders, collections and recent folders, in that order, with the rules that
// place new entries, their storage in the settings store, the collection
// files and the node stream that carries dragged entries.
//
// Nodes are addressed by their position in the list; -1 stands for "none".
// Paths compare exactly (Linux names are case-sensitive).
//
// Thread contract: GUI thread only (the free functions for files and streams
// may be called from any thread).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

enum TFavoriteType : int { ftFavorite = 0, ftRecent = 1, ftCollection = 2 };

struct TFavoriteNode {
  QString Caption;
  QString Path;  // folder (favourite, recent) or collection file
  int Type = ftFavorite;
  bool operator==(const TFavoriteNode &) const = default;
};

// Where a node goes relative to its target.
enum TAttachMode { amInsertBefore, amInsertAfter };

class TFavoritesList {
 public:
  static const QString RegistryKey;  // "Software\Tenvaro\Lumivue\Favorites"

  const std::vector<TFavoriteNode> &Nodes() const { return FNodes; }
  int Count() const { return int(FNodes.size()); }
  const TFavoriteNode &At(int index) const { return FNodes[size_t(index)]; }
  void SetNodes(std::vector<TFavoriteNode> nodes) { FNodes = std::move(nodes); }

  // A favourite folder (placement rules of favourites; see the .cpp). The
  // caption, when empty, is the folder's name. Answers the new node's
  // position, -1 when an existing entry was reused.
  int AddFavorite(const QString &path, int target, const QString &caption, TAttachMode mode);
  // A recent folder, kept to maxRecent entries, newest first, after the
  // favourites and collections. Answers the new node's position, -1 when
  // none was added (maxRecent 0, a favourite of that path, or an existing
  // recent entry moved to the top).
  int AddRecentFolder(const QString &path, const QString &caption, int maxRecent);
  // Drops recent folders from the end until at most maxRecent are left.
  void CheckMaxRecentFolders(int maxRecent);
  int RecentCount() const;
  // The first node with exactly this caption and type, -1 when none.
  int FindFavoriteNode(const QString &caption, int type) const;
  // Where a new collection goes: after the last favourite or collection.
  int CollectionInsertPlace() const;
  // The first free name "New Collection", "New Collection (1)"... among the
  // collections (base is the translated "New Collection").
  QString FreeCollectionName(const QString &base) const;
  int Insert(int index, TFavoriteNode node);
  void Remove(int index);
  // Moves the node at from next to target (which must differ); answers the
  // node's new position.
  int Move(int from, int target, TAttachMode mode);
  // The node dropped at target with mode: a node of the stream that matches a
  // present one (same type and path) moves there, others are inserted.
  // Answers the position of the first node placed.
  int PlaceNodes(const std::vector<TFavoriteNode> &nodes, int target, TAttachMode mode);

  // The settings store, read and written in one pass each. Load replaces the
  // list (subkeys in numeric order; a subkey without "Path", or without a
  // "Type" this program knows, gives no node but is kept as it is); false
  // (list unchanged) when the store cannot be read. Save writes every node
  // and every kept entry (each after as many nodes as it followed when read,
  // renumbered with them) and removes stale or non-numeric subkeys; false
  // when something could not be written.
  bool Load();
  bool Save() const;

 private:
  int InsertAt(int target, TAttachMode mode, TFavoriteNode node);
  std::vector<TFavoriteNode> FNodes;
  // Stored entries this program cannot read, with all their values.
  struct TKeptEntry {
    int After;  // nodes before it
    std::vector<std::pair<QString, QVariant>> Values;
  };
  std::vector<TKeptEntry> FKept;
};

// Collection files: UTF-16 little-endian with FF FE, one path a line, CR LF.
QString CollectionsFolder();  // the application-data folder + "/Tenvaro/Lumivue"
// Creates a new empty collection file "collection_{GUID}.txt" in folder,
// creating the folder when missing. Empty (with the reason) on failure.
QString CreateCollectionFile(const QString &folder, QString *error = nullptr);
// The lines of a collection file (any byte-order mark, UTF-8 without one);
// nullopt when it cannot be read.
std::optional<QStringList> ReadCollectionFile(const QString &path);
QByteArray CollectionBytes(const QStringList &paths);
// False (with the reason) also when a path cannot be listed one a line
// (U_PathLists.h).
bool WriteCollectionFile(const QString &path, const QStringList &paths, QString *error = nullptr);
// Adds the paths not yet in the file (exact compare, also among the new
// ones); the file is replaced atomically. A missing file is created.
bool AddToCollectionFile(const QString &path, const QStringList &paths, QString *error = nullptr);

// The node stream of dragged entries: per node, Int32 byte length, caption
// in UTF-16 LE, Int32 byte length, path in UTF-16 LE, Int32 type, all
// little-endian. The MIME type is our own.
extern const char *const kFavoritesMimeType;
QByteArray WriteNodeStream(const std::vector<TFavoriteNode> &nodes);
// nullopt for a stream that is not exactly a sequence of well-formed nodes:
// negative, odd or over-long lengths, a type outside 0..2, trailing bytes.
std::optional<std::vector<TFavoriteNode>> ReadNodeStream(const QByteArray &bytes);
