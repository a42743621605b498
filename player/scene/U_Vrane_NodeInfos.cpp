/*
 * Groups the records of registered kinds by entry and resolves names by walking those groups,
 * remembering each hit. FNameList and FNodeInfos run in parallel, so an entry's position in one is
 * its index in the other.
 */
#include "U_Vrane_NodeInfos.h"

#include "U_Vrane_Node.h"

TVrane_NodeInfos::TVrane_NodeInfos() = default;

TVrane_NodeInfos::~TVrane_NodeInfos() {
  Clear();
}

void TVrane_NodeInfos::Add(std::unique_ptr<TVrane_Node> prototype) {
  if (!prototype || !prototype->NodeInfo()) return;
  TVrane_NodeInfo *info = prototype->NodeInfo();
  qsizetype index = FNameList.indexOf(info->entry);
  if (index < 0) {
    FNameList.append(info->entry);
    FNodeInfos.emplace_back();
    index = FNameList.size() - 1;
  }
  FNodeInfos[size_t(index)].push_back(info);
  FPrototypes.push_back(std::move(prototype));
  // A remembered node-type match could now lose to the new kind's class name, so the lookups start
  // over.
  FFound.clear();
}

TVrane_NodeInfo *TVrane_NodeInfos::Find(const QString &name) const {
  if (const auto it = FFound.constFind(name); it != FFound.constEnd()) return it.value();
  TVrane_NodeInfo *info = Search(name);
  if (info) FFound.insert(name, info);
  return info;
}

TVrane_NodeInfo *TVrane_NodeInfos::Search(const QString &name) const {
  for (const auto &list : FNodeInfos)
    for (TVrane_NodeInfo *info : list)
      if (info->instance && info->instance->GetClassName() == name) return info;
  // A separate pass, so that a class name in a later entry still beats a node type in an earlier
  // one.
  for (const auto &list : FNodeInfos)
    for (TVrane_NodeInfo *info : list)
      if (info->instance && info->instance->GetNodeType() == name) return info;
  return nullptr;
}

void TVrane_NodeInfos::Clear() {
  FNodeInfos.clear();
  FNameList.clear();
  FPrototypes.clear();
  FFound.clear();
}

TVrane_NodeInfos &VraneNodeInfos() {
  static TVrane_NodeInfos registry;
  return registry;
}

TVrane_NodeInfo *FindNodeInfo(const QString &name) {
  return VraneNodeInfos().Find(name);
}
