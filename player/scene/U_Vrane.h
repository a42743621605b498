#pragma once
// The scene engine: it owns the projects, keeps one bound for editing, makes
// nodes from kind records and edits the bound project. Making an engine
// registers the player's node kinds in the global registry, so the projects
// it loads hold their nodes.
//
// Thread contract: main thread only.

#include "U_Vrane_Projects.h"

#include <QStringList>

class TVrane;

using TCheckNodeEvent = std::function<void(TVrane *sender, TVrane_NodeInfo *nodeInfo)>;
using TCheckEntryEvent = std::function<void(const QString &entry)>;
using TVraneInitEvent = std::function<void(TVrane *sender, const TCheckEntryEvent &checkEntry)>;
using TVraneNotifyEvent = std::function<void(TVrane *sender)>;
using TUpdateEvent = std::function<void(TVrane *sender)>;

class TVrane {
 public:
  TVrane();
  virtual ~TVrane();
  TVrane(const TVrane &) = delete;
  TVrane &operator=(const TVrane &) = delete;

  // Raises OnVraneInit with this engine and its OnCheckEntry.
  virtual void init();
  // Loads a project file into a new project, binds and answers it; on
  // failure the new project is dropped, the previous one bound again, and
  // the answer is null.
  virtual TVrane_Project *Load(const QString &fileName, const TXMLParserInfo &parserInfo = {});
  // A new project named "New Project #n" (the smallest n free), placed after
  // the bound one, given the engine's edit events, and bound.
  virtual TVrane_Project *AddProject();
  virtual bool BindProject(TVrane_Project *project);
  virtual bool RemoveProject(TVrane_Project *project);
  // A node of the kind, added as a clip to the bound project when it is one.
  virtual TVrane_Clip *AddClip(const TVrane_NodeInfo *info);
  virtual bool BindClip(int index);
  virtual void RemoveClip();
  // A node of the kind, added to the bound project's bound node; null when
  // nothing took it (the node is then freed).
  virtual TVrane_Node *AddNode(const TVrane_NodeInfo *info);
  virtual TVrane_Node *InsertNode(const TVrane_NodeInfo *info, int index);
  virtual bool BindNode(TVrane_Node *node);
  virtual bool RemoveNode();
  // The selection takes the name, opacity, enabled flag and clones of the
  // children of `selection`; its previous copies are freed.
  virtual void CopyNodes(const TVrane_Group &selection);
  virtual bool PasteNodes();
  virtual bool PasteNodes(TVrane_Node *dst, int index, TVrane_Node *src);
  virtual void MoveNodes();
  // Set a field of a node through its setter; false when the node has no
  // field of that name and kind.
  virtual bool SetFieldb(TVrane_Node *node, bool value, const QString &fieldName);
  virtual bool SetFieldd(TVrane_Node *node, double value, const QString &fieldName);
  virtual bool SetFieldi(TVrane_Node *node, int32_t value, const QString &fieldName);
  virtual bool SetFields(TVrane_Node *node, const QString &value, const QString &fieldName);
  virtual bool SetFieldc4b(TVrane_Node *node, const TColor4b &value, const QString &fieldName);
  virtual bool SetFieldv3f(TVrane_Node *node, const TVector3f &value, const QString &fieldName);
  virtual bool SetFieldrf(TVrane_Node *node, const TRotationf &value, const QString &fieldName);
  // No field kind holds a list of texts: always false.
  bool SetFieldsv(TVrane_Node *node, const QStringList &value, const QString &fieldName);

  // A clone of the kind's prototype; null without one.
  static std::unique_ptr<TVrane_Node> GenInstance(const TVrane_NodeInfo *info);
  // The kind looked up by class name, then node type.
  static std::unique_ptr<TVrane_Node> GenInstance(const QString &classType);

  bool Save(const QString &fileName);
  void PreRender() {}
  void Render() {}
  void PostRender() {}

  TVrane_Project *BindedProject() const { return FProjects->Binded(); }
  TVrane_Node *Node() const { return nullptr; }
  int Count() const { return FProjects->Count(); }
  TVrane_Projects &Projects() const { return *FProjects; }
  TVrane_Group &Selection() const { return *FSelection; }

  // Setting one of the six edit events also sets it on every project.
  void SetOnInsertClip(TInsertClipEvent event);
  void SetOnRemoveClip(TRemoveClipEvent event);
  void SetOnInsertNode(TUpdateNodeEvent event);
  void SetOnExtractNode(TUpdateNodeEvent event);
  void SetOnBindNode(TBindNodeEvent event);
  void SetOnMoveNode(TMoveNodeEvent event);
  TCheckNodeEvent OnNodeChecked;
  TCheckEntryEvent OnCheckEntry;
  TVraneInitEvent OnVraneInit;
  TVraneNotifyEvent OnBinded;
  TUpdateEvent OnUpdate;

 private:
  template <class F, class T>
  bool SetField(TVrane_Node *node, const T &value, const QString &fieldName);
  void CopyEventsInto(TVrane_Project &project) const;

  std::unique_ptr<TVrane_Projects> FProjects;
  std::unique_ptr<TVrane_Group> FSelection;
  TInsertClipEvent FOnInsertClip;
  TRemoveClipEvent FOnRemoveClip;
  TUpdateNodeEvent FOnInsertNode;
  TUpdateNodeEvent FOnExtractNode;
  TBindNodeEvent FOnBindNode;
  TMoveNodeEvent FOnMoveNode;
};
