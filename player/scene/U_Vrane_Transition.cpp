/*
 * Cross-fades two neighbouring sequences by rendering each with its own opacity and with the
 * fade's local time converted to that neighbour's time. The previous sequence is drawn first, so
 * the next one comes out on top.
 */
#include "U_Vrane_Transition.h"

#include <algorithm>

std::unique_ptr<TVrane_Node> TVrane_Transition::Clone() const {
  auto t = New<TVrane_Transition>();
  t->Assign(*this);
  return t;
}

void TVrane_Transition::PreRender(TVrane_StateVar) {
  std::lock_guard lk(Mutex);
  FPreRenderedMaxLevel = 1;
}

void TVrane_Transition::Render(TVrane_StateVar) {}

void TVrane_Transition::PostRender(VRANE_POSTRENDER_LEVEL) {
  std::lock_guard lk(Mutex);
  FPreRenderedMaxLevel = 0;
}

std::unique_ptr<TVrane_NodeInfo> TVrane_FadeTransition::CreateNodeInfo() {
  auto info = TVrane_Transition::CreateNodeInfo();
  info->objectName = QStringLiteral("Transition");
  return info;
}

std::unique_ptr<TVrane_Node> TVrane_FadeTransition::Clone() const {
  auto t = New<TVrane_FadeTransition>();
  t->Assign(*this);
  return t;
}

void TVrane_FadeTransition::PreRender(TVrane_StateVar state) {
  FPreRenderedLevel = state.PrerenderLevel;
}
void TVrane_FadeTransition::PostRender(VRANE_POSTRENDER_LEVEL) {
  FPreRenderedLevel = 0;
}

// With D = 4, t = 1 gives 1.5, capped to 1, and t = 3 gives 0.5; the end gives 0.
float TVrane_FadeTransition::BackAlpha(float t, double D) {
  return std::min(1.0f, float(2.0 - 2.0 * t / D));
}
// With D = 4, t = 1 gives 0.5, and from t = 2 on the cap holds it at 1.
float TVrane_FadeTransition::NextAlpha(float t, double D) {
  return std::min(1.0f, float(2.0 * t / D));
}

void TVrane_FadeTransition::Render(TVrane_StateVar state) {
  const float t = float(state.Time);
  const double D = GetDuration();
  // A neighbour that is itself a transition is not drawn: it would draw this
  // one back, without end.
  const auto drawn = [](TVrane_Sequence *s) { return dynamic_cast<TVrane_Transition *>(s) ? nullptr : s; };
  // A missing neighbour stays null through the cast and is skipped.
  if (TVrane_Sequence *back = drawn(FBack)) {
    // Without a positive duration the incoming opacity stands, which also avoids dividing by zero.
    if (D > 0) state.Alpha = BackAlpha(t, D);
    state.Time = back->Duration() + t;
    back->Render(state);
  }
  if (TVrane_Sequence *next = drawn(FNext)) {
    if (D > 0) state.Alpha = NextAlpha(t, D);
    // Counts up to the next sequence's start: with D = 4, t = 1 gives -3. It uses the saved t,
    // since state.Time may already hold the previous sequence's time.
    state.Time = double(t) - D;
    next->Render(state);
  }
}
