/*
 * Passes each call on to the child list, with the node's opacity multiplied into the state on the
 * visual passes. The state is a copy, so the product holds for the subtree alone. A switch sends
 * preparing, drawing, sound and input to its chosen child, but releases through the whole list,
 * because the choice may have moved since a child was prepared. FEnabled is tested when drawing,
 * and by the switch also before it prepares or plays sound.
 */
#include "U_Vrane_Group.h"

#include "U_Vrane_Timer.h"

std::unique_ptr<TVrane_NodeInfo> TVrane_Group::CreateNodeInfo() {
  auto info = TVrane_Renderable::CreateNodeInfo();
  info->objectName = QStringLiteral("AudioGroup");
  return info;
}

void TVrane_Group::CreateFields() {
  TVrane_Renderable::CreateFields();
  RegisterFieldd(
      QStringLiteral("Alpha"), [this](const double &v) { FAlpha = v; }, [this] { return FAlpha; });
  RegisterFieldb(
      QStringLiteral("Enabled"), [this](const bool &v) { FEnabled = v; }, [this] { return FEnabled; });
}

// A null node fails both casts and is refused. Timers are let in by name, so code that walks the
// children can't take each one for a renderable.
bool TVrane_Group::Accept(const TVrane_Node *node) const {
  return dynamic_cast<const TVrane_Renderable *>(node) || dynamic_cast<const TVrane_Timer *>(node);
}

// Looks at direct children only; a timer inside a nested group is not found.
bool TVrane_Group::isTimer() const {
  for (int i = 0; i < FChildren.Count(); ++i)
    if (dynamic_cast<const TVrane_Timer *>(FChildren.GetItem(i))) return true;
  return false;
}

// The first timer in child order, or null; it stays the list's.
TVrane_Node *TVrane_Group::getTimer() {
  for (int i = 0; i < FChildren.Count(); ++i)
    if (auto *timer = dynamic_cast<TVrane_Timer *>(FChildren.GetItem(i))) return timer;
  return nullptr;
}

std::unique_ptr<TVrane_Node> TVrane_Group::Clone() const {
  auto group = New<TVrane_Group>();
  group->Assign(*this);
  return group;
}

void TVrane_Group::Assign(const TVrane_Group &group) {
  TVrane_Node::Assign(group);
  FChildren.Assign(group.FChildren);
  FAlpha = group.FAlpha;
  FEnabled = group.FEnabled;
}

void TVrane_Group::PreRender(TVrane_StateVar state) {
  // Opacities multiply down the tree: 0.5 from above and 0.5 here give the children 0.25. Render
  // repeats the product because it starts from a state of its own.
  state.Alpha *= float(FAlpha);
  FChildren.PreRender(state);
}

void TVrane_Group::Render(TVrane_StateVar state) {
  if (!FEnabled) return;
  state.Alpha *= float(FAlpha);
  FChildren.Render(state);
}

void TVrane_Group::PostRender(VRANE_POSTRENDER_LEVEL level) {
  FChildren.PostRender(level);
}

void TVrane_Group::PreRender(TVrane_StateVar state, TVrane_LevelVar level) {
  state.Alpha *= float(FAlpha);
  FChildren.PreRender(state, level);
}

void TVrane_Group::PreRenderAudio(TVrane_StateVar state) {
  // Opacity plays no part in sound: the state goes on unchanged.
  FChildren.PreRenderAudio(state);
}
int TVrane_Group::RenderAudio(TVrane_StateVar state) {
  return FChildren.RenderAudio(state);
}
void TVrane_Group::PostRenderAudio(TVrane_StateVar state) {
  FChildren.PostRenderAudio(state);
}

// ---------------------------------------------------------------------------

std::unique_ptr<TVrane_NodeInfo> TVrane_Switch::CreateNodeInfo() {
  auto info = TVrane_Group::CreateNodeInfo();
  info->objectName = QStringLiteral("Switch");
  return info;
}

void TVrane_Switch::CreateFields() {
  TVrane_Group::CreateFields();
  RegisterFieldi(
      QStringLiteral("Switch"), [this](const int32_t &v) { FWhichChoice = v; },
      [this] { return FWhichChoice; });
}

std::unique_ptr<TVrane_Node> TVrane_Switch::Clone() const {
  auto node = New<TVrane_Switch>();
  node->Assign(*this);
  return node;
}

void TVrane_Switch::Assign(const TVrane_Switch &other) {
  TVrane_Group::Assign(other);
  FWhichChoice = other.FWhichChoice;
}

// The default choice of -1 gives null, and so does 3 in a list of three. A chosen timer that is no
// renderable fails the cast, so the passes and input calls skip it without a test of their own.
TVrane_Renderable *TVrane_Switch::Chosen() const {
  if (FWhichChoice < 0 || FWhichChoice >= FChildren.Count()) return nullptr;
  return dynamic_cast<TVrane_Renderable *>(FChildren.GetItem(FWhichChoice));
}

// Asks the child by index, not through Chosen, so a child that does not draw can still give its
// duration.
double TVrane_Switch::GetDuration() const {
  if (FWhichChoice < 0 || FWhichChoice >= FChildren.Count()) return -1;
  return FChildren.GetItem(FWhichChoice)->GetDuration();
}

// Prepares the chosen child alone. SetWhichChoice only stores the index, so a child chosen later
// has to be prepared by a further pass before it can rely on its resources.
void TVrane_Switch::PreRender(TVrane_StateVar state) {
  state.Alpha *= float(FAlpha);
  if (TVrane_Renderable *c = Chosen()) c->PreRender(state);
}

void TVrane_Switch::Render(TVrane_StateVar state) {
  if (!FEnabled) return;
  state.Alpha *= float(FAlpha);
  if (TVrane_Renderable *c = Chosen()) c->Render(state);
}

// Goes to every child: one that was prepared and then switched away from would otherwise keep its
// resources.
void TVrane_Switch::PostRender(VRANE_POSTRENDER_LEVEL level) {
  FChildren.PostRender(level);
}

void TVrane_Switch::PreRender(TVrane_StateVar state, TVrane_LevelVar level) {
  state.Alpha *= float(FAlpha);
  if (TVrane_Renderable *c = Chosen()) c->PreRender(state, level);
}

// Unlike the group, the switch tests FEnabled for sound, here and in RenderAudio.
void TVrane_Switch::PreRenderAudio(TVrane_StateVar state) {
  if (TVrane_Renderable *c = Chosen(); c && FEnabled) c->PreRenderAudio(state);
}

int TVrane_Switch::RenderAudio(TVrane_StateVar state) {
  if (TVrane_Renderable *c = Chosen(); c && FEnabled) c->RenderAudio(state);
  return 0;
}

// Ends sound for the whole list whatever FEnabled says, so a child that was playing before the
// choice moved is ended too.
void TVrane_Switch::PostRenderAudio(TVrane_StateVar state) {
  FChildren.PostRenderAudio(state);
}

// The input calls below follow the choice and not FEnabled, so a disabled switch still passes them
// on. State and key are references: what the child changes in them reaches the caller.
void TVrane_Switch::KeyDown(TVrane_StateVar &state, uint16_t &key, TVraneShiftState shift) {
  if (TVrane_Renderable *c = Chosen()) c->KeyDown(state, key, shift);
}
void TVrane_Switch::KeyUp(TVrane_StateVar &state, uint16_t &key, TVraneShiftState shift) {
  if (TVrane_Renderable *c = Chosen()) c->KeyUp(state, key, shift);
}
void TVrane_Switch::KeyPress(TVrane_StateVar &state, char16_t &key) {
  if (TVrane_Renderable *c = Chosen()) c->KeyPress(state, key);
}
void TVrane_Switch::MouseDown(TVrane_StateVar &state, int button, TVraneShiftState shift, int x, int y) {
  if (TVrane_Renderable *c = Chosen()) c->MouseDown(state, button, shift, x, y);
}
void TVrane_Switch::MouseMove(TVrane_StateVar &state, TVraneShiftState shift, int x, int y) {
  if (TVrane_Renderable *c = Chosen()) c->MouseMove(state, shift, x, y);
}
void TVrane_Switch::MouseUp(TVrane_StateVar &state, int button, TVraneShiftState shift, int x, int y) {
  if (TVrane_Renderable *c = Chosen()) c->MouseUp(state, button, shift, x, y);
}
void TVrane_Switch::MouseLeave(TVrane_StateVar &state, int x, int y) {
  if (TVrane_Renderable *c = Chosen()) c->MouseLeave(state, x, y);
}
void TVrane_Switch::MouseWheel(TVrane_StateVar &state, TVraneShiftState shift, float wheelDelta, int x,
                               int y) {
  if (TVrane_Renderable *c = Chosen()) c->MouseWheel(state, shift, wheelDelta, x, y);
}
void TVrane_Switch::DragMouseOver(TVrane_StateVar &state, TVraneShiftState shift, int x, int y) {
  if (TVrane_Renderable *c = Chosen()) c->DragMouseOver(state, shift, x, y);
}
// The child answers through index and over; with nothing chosen both keep the caller's values.
void TVrane_Switch::DragMouseOver(TVrane_StateVar &state, TVraneShiftState shift, int x, int y, int &index,
                                  bool &over) {
  if (TVrane_Renderable *c = Chosen()) c->DragMouseOver(state, shift, x, y, index, over);
}
