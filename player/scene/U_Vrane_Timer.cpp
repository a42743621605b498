/*
 * Keeps timed children in a list that admits timables only, passes each idle call on to them in
 * list order, and answers the longest child's duration as the timer's own.
 */
#include "U_Vrane_Timer.h"

#include <algorithm>

std::unique_ptr<TVrane_Node> TVrane_Timable::Clone() const {
  auto node = New<TVrane_Timable>();
  // The class adds no fields, so the node's own Assign copies all there is.
  node->TVrane_Node::Assign(*this);
  return node;
}

// ---------------------------------------------------------------------------

bool TVrane_Timables::Accepts(const TVrane_Node *node) const {
  return dynamic_cast<const TVrane_Timable *>(node) != nullptr;
}

void TVrane_Timables::Idle(TVrane_StateVar &state) {
  for (const auto &node : FNodes) node->idle(state);
}

// ---------------------------------------------------------------------------

std::unique_ptr<TVrane_NodeInfo> TVrane_Timer::CreateNodeInfo() {
  auto info = TVrane_Node::CreateNodeInfo();
  info->objectName = GetNodeType();
  return info;
}

void TVrane_Timer::CreateFields() {
  TVrane_Node::CreateFields();
  RegisterFieldb(
      QStringLiteral("Enabled"), [this](const bool &v) { FEnabled = v; }, [this] { return FEnabled; });
}

bool TVrane_Timer::Accept(const TVrane_Node *node) const {
  // A null node fails the cast and is refused as well.
  return dynamic_cast<const TVrane_Timable *>(node);
}

double TVrane_Timer::GetDuration() const {
  if (FChildren.Count() == 0) return -1;
  // Starting from the first child instead of 0 lets a negative answer stand: -1 and 4 give 4, a
  // lone -1 gives -1.
  double longest = FChildren.GetItem(0)->GetDuration();
  for (int i = 1; i < FChildren.Count(); ++i)
    longest = std::max(longest, FChildren.GetItem(i)->GetDuration());
  return longest;
}

std::unique_ptr<TVrane_Node> TVrane_Timer::Clone() const {
  auto timer = New<TVrane_Timer>();
  timer->Assign(*this);
  return timer;
}

void TVrane_Timer::Assign(const TVrane_Timer &timer) {
  TVrane_Node::Assign(timer);
  FChildren.Assign(timer.FChildren);
  FEnabled = timer.FEnabled;
}
