/*
 * Edits a scene through whichever project is bound: a kind record is cloned into a fresh node, and
 * the bound project is asked to take it. The engine owns that node until the project accepts it,
 * so a refusal frees it and the caller gets null. With no project bound, node edits and saving
 * answer null or false. Edit event handlers are kept here and copied out to the projects in the
 * list. Field edits bypass the project and go straight to the setter held by the node's field.
 */
#include "U_Vrane.h"

#include "U_Vrane_NodeInfos.h"
#include "U_Vrane_NodeKinds.h"

TVrane::TVrane()
    : FProjects(std::make_unique<TVrane_Projects>()), FSelection(TVrane_Node::New<TVrane_Group>()) {
  // Lookup by class name can only find registered kinds, so this has to run before a project is
  // loaded or a node is made by name.
  RegisterVraneNodeKinds(VraneNodeInfos());
}

TVrane::~TVrane() = default;

// A handler has to be assigned before this call, which otherwise does nothing. OnCheckEntry is
// passed on even when it is empty, so the handler must test it before calling it.
void TVrane::init() {
  if (OnVraneInit) OnVraneInit(this, OnCheckEntry);
}

std::unique_ptr<TVrane_Node> TVrane::GenInstance(const TVrane_NodeInfo *info) {
  return info ? info->Clone() : nullptr;
}

std::unique_ptr<TVrane_Node> TVrane::GenInstance(const QString &classType) {
  return GenInstance(FindNodeInfo(classType));
}

void TVrane::CopyEventsInto(TVrane_Project &project) const {
  project.OnInsertClip = FOnInsertClip;
  project.OnRemoveClip = FOnRemoveClip;
  project.OnInsertNode = FOnInsertNode;
  project.OnExtractNode = FOnExtractNode;
  project.OnBindNode = FOnBindNode;
}

TVrane_Project *TVrane::AddProject() {
  QString name;
  // Counts up to the first free name: with #0 and #2 taken, n stops at 1. The search runs before
  // Add, so the new project is not among those searched.
  for (int n = 0;; ++n) {
    name = QStringLiteral("New Project #%1").arg(n);
    if (!FProjects->GetProject(name)) break;
  }
  TVrane_Project *project = FProjects->Add();
  project->SetName(name);
  // Done before the bind, so a listener of OnBinded meets a project that already carries these
  // handlers.
  CopyEventsInto(*project);
  BindProject(project);
  return project;
}

bool TVrane::BindProject(TVrane_Project *project) {
  const bool inList = FProjects->Bind(project);
  // A bind the list refuses raises no event.
  if (inList && OnBinded) OnBinded(this);
  return inList;
}

bool TVrane::RemoveProject(TVrane_Project *project) {
  return FProjects->Remove(project);
}

TVrane_Project *TVrane::Load(const QString &fileName, const TXMLParserInfo &parserInfo) {
  // Must be read before AddProject, which binds the new project and so replaces the answer.
  // OnBinded is therefore raised once before the file is read, and again for the loaded project
  // or, after a failure, for the previous one.
  TVrane_Project *previous = FProjects->Binded();
  TVrane_Project *project = AddProject();
  if (!project->Load(fileName, parserInfo)) {
    FProjects->Remove(project);
    if (previous) BindProject(previous);
    return nullptr;
  }
  // Replaces the "New Project #n" name that AddProject gave.
  project->SetName(QStringLiteral("loaded"));
  CopyEventsInto(*project);
  BindProject(project);
  return project;
}

bool TVrane::Save(const QString &fileName) {
  TVrane_Project *project = FProjects->Binded();
  return project && project->Save(fileName);
}

TVrane_Clip *TVrane::AddClip(const TVrane_NodeInfo *info) {
  TVrane_Project *project = FProjects->Binded();
  if (!project) return nullptr;
  std::unique_ptr<TVrane_Node> node = GenInstance(info);
  // A null kind gives a null node, which fails the cast too. A node that is no clip is freed on
  // return.
  if (!dynamic_cast<TVrane_Clip *>(node.get())) return nullptr;
  std::unique_ptr<TVrane_Clip> clip(static_cast<TVrane_Clip *>(node.release()));
  // The plain pointer is taken first because the project receives the owning pointer by reference
  // and may empty it. It is answered only on success, since after a refusal the clip dies with
  // this scope.
  TVrane_Clip *added = clip.get();
  return project->AddClip(clip) ? added : nullptr;
}

bool TVrane::BindClip(int) {
  return true;
}
void TVrane::RemoveClip() {}

TVrane_Node *TVrane::AddNode(const TVrane_NodeInfo *info) {
  TVrane_Project *project = FProjects->Binded();
  if (!project) return nullptr;
  std::unique_ptr<TVrane_Node> node = GenInstance(info);
  TVrane_Node *added = node.get();
  // The test groups as (node && AddNode) ? added : nullptr, so the project is never handed a null
  // node.
  return node && project->AddNode(node) ? added : nullptr;
}

TVrane_Node *TVrane::InsertNode(const TVrane_NodeInfo *info, int index) {
  TVrane_Project *project = FProjects->Binded();
  if (!project) return nullptr;
  std::unique_ptr<TVrane_Node> node = GenInstance(info);
  TVrane_Node *added = node.get();
  return node && project->InsertNode(index, node) ? added : nullptr;
}

bool TVrane::BindNode(TVrane_Node *node) {
  TVrane_Project *project = FProjects->Binded();
  return project && project->BindNode(node);
}

bool TVrane::RemoveNode() {
  TVrane_Project *project = FProjects->Binded();
  return project && project->RemoveNode(nullptr);
}

void TVrane::CopyNodes(const TVrane_Group &selection) {
  // Selection() hands out this same object, so a caller can pass it back; it is then left as it
  // is.
  if (&selection == FSelection.get()) return;
  FSelection->Assign(selection);
}

bool TVrane::PasteNodes() {
  return false;
}
bool TVrane::PasteNodes(TVrane_Node *, int, TVrane_Node *) {
  return false;
}
void TVrane::MoveNodes() {}

// F is the field class to look for, T the value type deduced from the argument. The cast doubles
// as the type check: a missing field and one of another class both end as null, and no value is
// converted to fit. A field without a setter also answers false.
template <class F, class T>
bool TVrane::SetField(TVrane_Node *node, const T &value, const QString &fieldName) {
  if (!node) return false;
  auto *field = dynamic_cast<F *>(node->GetField(fieldName));
  if (!field || !field->setMethod) return false;
  field->setMethod(value);
  return true;
}

bool TVrane::SetFieldb(TVrane_Node *node, bool value, const QString &fieldName) {
  return SetField<TFieldb>(node, value, fieldName);
}
bool TVrane::SetFieldd(TVrane_Node *node, double value, const QString &fieldName) {
  return SetField<TFieldd>(node, value, fieldName);
}
bool TVrane::SetFieldi(TVrane_Node *node, int32_t value, const QString &fieldName) {
  return SetField<TFieldi>(node, value, fieldName);
}
bool TVrane::SetFields(TVrane_Node *node, const QString &value, const QString &fieldName) {
  return SetField<TFields>(node, value, fieldName);
}
bool TVrane::SetFieldc4b(TVrane_Node *node, const TColor4b &value, const QString &fieldName) {
  return SetField<TFieldc4b>(node, value, fieldName);
}
bool TVrane::SetFieldv3f(TVrane_Node *node, const TVector3f &value, const QString &fieldName) {
  return SetField<TFieldv3f>(node, value, fieldName);
}
bool TVrane::SetFieldrf(TVrane_Node *node, const TRotationf &value, const QString &fieldName) {
  return SetField<TFieldrf>(node, value, fieldName);
}
bool TVrane::SetFieldsv(TVrane_Node *, const QStringList &, const QString &) {
  return false;
}

// The handler is moved into the member first, so the loop must copy from FOnInsertClip and not
// from the emptied argument. An empty handler clears the event on the projects in the same way.
void TVrane::SetOnInsertClip(TInsertClipEvent event) {
  FOnInsertClip = std::move(event);
  for (int i = 0; i < FProjects->Count(); ++i) FProjects->Item(i)->OnInsertClip = FOnInsertClip;
}
void TVrane::SetOnRemoveClip(TRemoveClipEvent event) {
  FOnRemoveClip = std::move(event);
  for (int i = 0; i < FProjects->Count(); ++i) FProjects->Item(i)->OnRemoveClip = FOnRemoveClip;
}
void TVrane::SetOnInsertNode(TUpdateNodeEvent event) {
  FOnInsertNode = std::move(event);
  for (int i = 0; i < FProjects->Count(); ++i) FProjects->Item(i)->OnInsertNode = FOnInsertNode;
}
void TVrane::SetOnExtractNode(TUpdateNodeEvent event) {
  FOnExtractNode = std::move(event);
  for (int i = 0; i < FProjects->Count(); ++i) FProjects->Item(i)->OnExtractNode = FOnExtractNode;
}
void TVrane::SetOnBindNode(TBindNodeEvent event) {
  FOnBindNode = std::move(event);
  for (int i = 0; i < FProjects->Count(); ++i) FProjects->Item(i)->OnBindNode = FOnBindNode;
}
void TVrane::SetOnMoveNode(TMoveNodeEvent event) {
  FOnMoveNode = std::move(event);
  for (int i = 0; i < FProjects->Count(); ++i) FProjects->Item(i)->OnMoveNode = FOnMoveNode;
}
