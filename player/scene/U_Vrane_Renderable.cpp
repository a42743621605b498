/*
 * Gives renderables do-nothing defaults, so a kind overrides just the operations it needs, and
 * passes each render operation from a node list to the renderables in it. State goes to most
 * operations by value; the light calls take a reference, which lets one node's light reach its
 * siblings. Levelled pre-rendering splits the caller's progress span evenly over the list.
 */
#include "U_Vrane_Renderable.h"

void TVrane_Renderable::PreRender(TVrane_StateVar) {}
void TVrane_Renderable::Render(TVrane_StateVar) {}
void TVrane_Renderable::PostRender(VRANE_POSTRENDER_LEVEL) {}
// Falls back to the plain overload through virtual dispatch, so a kind that overrides only that
// one is still prepared in a levelled pass.
void TVrane_Renderable::PreRender(TVrane_StateVar state, TVrane_LevelVar) {
  PreRender(state);
}
void TVrane_Renderable::RenderLightON(TVrane_StateVar &) {}
void TVrane_Renderable::RenderLightOFF(TVrane_StateVar &) {}
void TVrane_Renderable::PreRenderAudio(TVrane_StateVar) {}
int TVrane_Renderable::RenderAudio(TVrane_StateVar) {
  return 0;
}
void TVrane_Renderable::PostRenderAudio(TVrane_StateVar) {}
void TVrane_Renderable::KeyDown(TVrane_StateVar &, uint16_t &, TVraneShiftState) {}
void TVrane_Renderable::KeyUp(TVrane_StateVar &, uint16_t &, TVraneShiftState) {}
void TVrane_Renderable::KeyPress(TVrane_StateVar &, char16_t &) {}
void TVrane_Renderable::MouseDown(TVrane_StateVar &, int, TVraneShiftState, int, int) {}
void TVrane_Renderable::MouseMove(TVrane_StateVar &, TVraneShiftState, int, int) {}
void TVrane_Renderable::MouseUp(TVrane_StateVar &, int, TVraneShiftState, int, int) {}
void TVrane_Renderable::MouseLeave(TVrane_StateVar &, int, int) {}
void TVrane_Renderable::MouseWheel(TVrane_StateVar &, TVraneShiftState, float, int, int) {}
void TVrane_Renderable::DragMouseOver(TVrane_StateVar &, TVraneShiftState, int, int) {}
void TVrane_Renderable::DragMouseOver(TVrane_StateVar &, TVraneShiftState, int, int, int &, bool &) {}

void VraneLevelledPreRender(
    int n, TVrane_LevelVar level,
    const std::function<bool(int index, const TVrane_LevelVar &level)> &preRenderPart) {
  const float l0 = level.Level, s0 = level.LevelScale;
  // The guard avoids dividing by zero; with no parts the loop below does not run either.
  if (n > 0) level.LevelScale = s0 / float(n);
  for (int i = 0; i < n; ++i) {
    // A skipped part raises no progress and leaves Level as it was, though its share of the scale
    // stays counted.
    if (!preRenderPart(i, level)) continue;
    // With four parts, Level 0 and LevelScale 1, each part gets a scale of 0.25 and the reports
    // are 0, 0.25, 0.5 and 0.75.
    level.Level = l0 + float(i) * s0 / float(n);
    if (level.OnLevel) level.OnLevel(level.Level);
  }
  // The caller's record is a copy; nothing more is raised.
  level.Level = l0 + s0;
  level.LevelScale = s0;
}

// ---------------------------------------------------------------------------

namespace {
// The callback must not add or remove nodes, since that would invalidate the iterators of this
// loop.
template <class F>
void ForEachRenderable(const std::vector<std::unique_ptr<TVrane_Node>> &nodes, F &&f) {
  for (const auto &node : nodes)
    if (auto *r = dynamic_cast<TVrane_Renderable *>(node.get())) f(*r);
}
}  // namespace

void TVrane_Renderables::PreRender(TVrane_StateVar state) {
  ForEachRenderable(FNodes, [&](TVrane_Renderable &r) { r.PreRender(state); });
}

void TVrane_Renderables::Render(TVrane_StateVar state) {
  // A light turned on by one node lights its later siblings too: the passes
  // share this copy of the state.
  ForEachRenderable(FNodes, [&](TVrane_Renderable &r) { r.RenderLightON(state); });
  // Render takes its own copy of the state, so what one node changes while drawing does not reach
  // the next.
  ForEachRenderable(FNodes, [&](TVrane_Renderable &r) { r.Render(state); });
  // Reverse order unwinds the lights like a stack: the last one turned on is the first turned off.
  for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it)
    if (auto *r = dynamic_cast<TVrane_Renderable *>(it->get())) r->RenderLightOFF(state);
}

void TVrane_Renderables::PostRender(VRANE_POSTRENDER_LEVEL level) {
  ForEachRenderable(FNodes, [&](TVrane_Renderable &r) { r.PostRender(level); });
}

void TVrane_Renderables::PreRender(TVrane_StateVar state, TVrane_LevelVar level) {
  // Parts are counted over all nodes, so one plain node among three leaves each renderable a third
  // of the scale, not half.
  VraneLevelledPreRender(Count(), level, [&](int i, const TVrane_LevelVar &part) {
    auto *r = dynamic_cast<TVrane_Renderable *>(FNodes[size_t(i)].get());
    if (!r) return false;
    r->PreRender(state, part);
    return true;
  });
}

void TVrane_Renderables::PreRenderAudio(TVrane_StateVar state) {
  ForEachRenderable(FNodes, [&](TVrane_Renderable &r) { r.PreRenderAudio(state); });
}

int TVrane_Renderables::RenderAudio(TVrane_StateVar state) {
  // The children's answers are dropped; the result is 0 whatever they return.
  ForEachRenderable(FNodes, [&](TVrane_Renderable &r) { r.RenderAudio(state); });
  return 0;
}

void TVrane_Renderables::PostRenderAudio(TVrane_StateVar state) {
  ForEachRenderable(FNodes, [&](TVrane_Renderable &r) { r.PostRenderAudio(state); });
}

// Stops at the first renderable that is not ready. One with both levels still at 0 counts as ready
// under the base test, since 0 >= 0.
bool TVrane_Renderables::isFullyPrerendered() const {
  for (const auto &node : FNodes)
    if (auto *r = dynamic_cast<const TVrane_Renderable *>(node.get()))
      if (!r->GetFullyPrerendered()) return false;
  return true;
}
