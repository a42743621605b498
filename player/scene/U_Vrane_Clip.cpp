/*
 * Builds the upper levels of the scene tree: a root holds a list of clips, and each clip holds one
 * group that does the work for its children. Each level checks the type of what it is given before
 * taking ownership, so the levels below can rely on it. Render passes go down from the list to
 * each clip in order and on to its group. Sound takes another path, as the root passes it to the
 * first clip alone.
 */
#include "U_Vrane_Clip.h"

#include "SimpleXml.h"

#include <algorithm>

TVrane_Clip::TVrane_Clip() : FGroup(New<TVrane_Group>()) {}

// A null node fails the cast as well. A node refused here is left untouched in the caller's
// pointer.
bool TVrane_Clip::Add(std::unique_ptr<TVrane_Node> &node) {
  if (!dynamic_cast<TVrane_Renderable *>(node.get())) return false;
  return FGroup->Add(node);
}

bool TVrane_Clip::Insert(int index, std::unique_ptr<TVrane_Node> &node) {
  if (!dynamic_cast<TVrane_Renderable *>(node.get())) return false;
  return FGroup->Insert(index, node);
}

std::unique_ptr<TVrane_Node> TVrane_Clip::Extract(TVrane_Node *node) {
  if (!dynamic_cast<TVrane_Renderable *>(node)) return nullptr;
  return FGroup->Extract(node);
}

double TVrane_Clip::GetDuration() const {
  double longest = 0;
  // The first child's duration is taken as it is, so the result is the longest child and not the
  // larger of that and 0. Durations 2, 5 and 3 give 5; a clip without children gives 0.
  for (int i = 0; i < FGroup->GetChildCount(); ++i)
    longest =
        i == 0 ? FGroup->GetChild(i)->GetDuration() : std::max(longest, FGroup->GetChild(i)->GetDuration());
  return longest;
}

std::unique_ptr<TVrane_Node> TVrane_Clip::Clone() const {
  auto clip = New<TVrane_Clip>();
  clip->Assign(*this);
  return clip;
}

void TVrane_Clip::Assign(const TVrane_Clip &clip) {
  FGroup->Assign(*clip.FGroup);
  TVrane_Node::Assign(clip);
}

void TVrane_Clip::AssignXML(const TXmlNode *xml, const TXMLParserInfo &parserInfo) {
  LoadElement(xml, parserInfo, true);
}

// An element named after the group's node type is read into the group the clip already has; other
// elements go to the base class.
void TVrane_Clip::AssignChildXML(const TXmlNode &element, const TXMLParserInfo &info) {
  if (element.Name() == FGroup->GetNodeType())
    FGroup->AssignXML(&element, info);
  else
    TVrane_Renderable::AssignChildXML(element, info);
}

void TVrane_Clip::PreRender(TVrane_StateVar state) {
  if (!state.Device) return;
  // Cleared before the group draws, since a later clear would wipe the group's output.
  state.Device->Clear(VRANE_CLEAR_TARGET, kClearColor, 0.0f, 0);
  FGroup->PreRender(state);
}

void TVrane_Clip::PreRender(TVrane_StateVar state, TVrane_LevelVar level) {
  if (!state.Device) return;
  state.Device->Clear(VRANE_CLEAR_TARGET, kClearColor, 0.0f, 0);
  // Both are saved because level is changed below. From Level 0.5 and LevelScale 0.3, the group
  // runs with scale 0.1 and 0.6 is reported afterwards. The parameter is a copy, so the caller's
  // level does not move.
  const float l0 = level.Level, s0 = level.LevelScale;
  level.LevelScale = s0 / 3;
  FGroup->PreRender(state, level);
  level.Level = l0 + s0 / 3;
  if (level.OnLevel) level.OnLevel(level.Level);
}

void TVrane_Clip::Render(TVrane_StateVar state) {
  if (state.Device) FGroup->Render(state);
}

// Needs no device, unlike the passes before it, so it reaches the group in any case.
void TVrane_Clip::PostRender(VRANE_POSTRENDER_LEVEL level) {
  FGroup->PostRender(level);
}

// ---------------------------------------------------------------------------

bool TVrane_Clips::AddClip(std::unique_ptr<TVrane_Clip> &clip) {
  // On success the caller's pointer is left empty, so a caller that still needs the clip must keep
  // a plain pointer beforehand.
  if (!clip) return false;
  FClips.push_back(std::move(clip));
  return true;
}

// Destroys the clip, so pointers to it obtained from GetClip are dangling afterwards.
bool TVrane_Clips::RemoveLast() {
  if (FClips.empty()) return false;
  FClips.pop_back();
  return true;
}

TVrane_Clip *TVrane_Clips::GetClip(int index) const {
  return index >= 0 && index < Count() ? FClips[size_t(index)].get() : nullptr;
}

std::unique_ptr<TVrane_Node> TVrane_Clips::Clone() const {
  auto clips = New<TVrane_Clips>();
  clips->Assign(*this);
  return clips;
}

void TVrane_Clips::Assign(const TVrane_Clips &clips) {
  // Without this test, clear() below would destroy the source clips before they are cloned.
  if (&clips == this) return;
  TVrane_Node::Assign(clips);
  FClips.clear();
  // Clones keep the kind: later kinds of clip derive from this one.
  for (const auto &clip : clips.FClips) {
    std::unique_ptr<TVrane_Node> copy = clip->Clone();
    // Ownership is released only once the cast has succeeded; a copy that is no clip is freed by
    // its own pointer.
    if (dynamic_cast<TVrane_Clip *>(copy.get()))
      FClips.emplace_back(static_cast<TVrane_Clip *>(copy.release()));
  }
}

void TVrane_Clips::PreRender(TVrane_StateVar state) {
  for (const auto &clip : FClips) clip->PreRender(state);
}

void TVrane_Clips::Render(TVrane_StateVar state) {
  for (const auto &clip : FClips) clip->Render(state);
}

void TVrane_Clips::PostRender(VRANE_POSTRENDER_LEVEL level) {
  for (const auto &clip : FClips) clip->PostRender(level);
}

void TVrane_Clips::PreRender(TVrane_StateVar state, TVrane_LevelVar level) {
  VraneLevelledPreRender(Count(), level, [&](int i, const TVrane_LevelVar &part) {
    FClips[size_t(i)]->PreRender(state, part);
    return true;
  });
}

// ---------------------------------------------------------------------------

TVrane_Root::TVrane_Root() : FClips(New<TVrane_Clips>()) {}

// Clips of derived kinds pass too. The cast has ruled out null by the time AddClip is called.
bool TVrane_Root::Add(std::unique_ptr<TVrane_Node> &node) {
  if (!dynamic_cast<TVrane_Clip *>(node.get())) return false;
  std::unique_ptr<TVrane_Clip> clip(static_cast<TVrane_Clip *>(node.release()));
  return FClips->AddClip(clip);
}

std::unique_ptr<TVrane_Node> TVrane_Root::Clone() const {
  auto root = New<TVrane_Root>();
  root->Assign(*this);
  return root;
}

void TVrane_Root::Assign(const TVrane_Root &root) {
  TVrane_Node::Assign(root);
  // Copies into the existing list object; the clips it held are destroyed, so pointers to them
  // must not be kept.
  FClips->Assign(*root.FClips);
}

void TVrane_Root::PreRenderAudio(TVrane_StateVar state) {
  if (TVrane_Clip *first = FClips->GetClip(0)) first->PreRenderAudio(state);
}

// Clips after the first are not asked for sound. A root without clips answers 0, as GetClip gives
// null for an index out of range.
int TVrane_Root::RenderAudio(TVrane_StateVar state) {
  if (TVrane_Clip *first = FClips->GetClip(0)) return first->RenderAudio(state);
  return 0;
}

void TVrane_Root::PostRenderAudio(TVrane_StateVar state) {
  if (TVrane_Clip *first = FClips->GetClip(0)) first->PostRenderAudio(state);
}
