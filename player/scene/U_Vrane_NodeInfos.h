#pragma once
// The registry of node kinds: it turns the element name of a project file
// back into a node, by cloning the registered prototype of that kind. One
// global registry exists, empty until someone registers kinds; the player's
// own kinds are added by RegisterVraneNodeKinds (U_Vrane_NodeKinds.h).
//
// Thread contract: filled and read on the main thread only.

#include "U_Vrane_NodeInfo.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class TVrane_NodeInfos {
 public:
  TVrane_NodeInfos();
  ~TVrane_NodeInfos();
  TVrane_NodeInfos(const TVrane_NodeInfos &) = delete;
  TVrane_NodeInfos &operator=(const TVrane_NodeInfos &) = delete;

  // Registers a prototype under the entry of its record; the registry owns
  // it from now on. Null is ignored.
  void Add(std::unique_ptr<TVrane_Node> prototype);
  // The record whose prototype has this class name (exact); only when none
  // has, the record whose prototype's node type is the name. Null otherwise.
  TVrane_NodeInfo *Find(const QString &name) const;
  // Frees every prototype.
  void Clear();
  bool IsEmpty() const { return FPrototypes.empty(); }
  const QStringList &Entries() const { return FNameList; }

 private:
  TVrane_NodeInfo *Search(const QString &name) const;

  // One inner list per entry, in registration order; the records belong to
  // the prototypes below.
  std::vector<std::vector<TVrane_NodeInfo *>> FNodeInfos;
  QStringList FNameList;
  std::vector<std::unique_ptr<TVrane_Node>> FPrototypes;
  // What Find found by name, so a project file's thousands of elements of a
  // few kinds do not each walk the lists; only names of registered kinds
  // are kept, and registering or clearing forgets them.
  mutable QHash<QString, TVrane_NodeInfo *> FFound;
};

// The global registry.
TVrane_NodeInfos &VraneNodeInfos();
// Find on the global registry.
TVrane_NodeInfo *FindNodeInfo(const QString &name);
