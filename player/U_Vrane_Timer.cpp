/*
 * Keeps the children of a timer in an owning list and passes edits, idling and duration queries on
 * to them. The list checks the type of a node before taking it over, so a refused node stays with
 * its caller. Copying goes the same way down: the timer copies its base part, then has the list
 * clone each child.
 */
#include "U_Vrane_Timer.h"

#include <algorithm>
#include <stdexcept>

std::unique_ptr<TVrane_Node> TVrane_Timable::Clone() const {
  auto node = New<TVrane_Timable>();
  // The kind adds no fields of its own, so copying the base part copies the whole node.
  node->TVrane_Node::Assign(*this);
  return node;
}

// ---------------------------------------------------------------------------

bool TVrane_Timables::Add(std::unique_ptr<TVrane_Node> &node) {
  // A null node fails the cast too, so the list gains no empty entry here.
  if (!dynamic_cast<TVrane_Timable *>(node.get())) return false;
  FNodes.push_back(std::move(node));
  return true;
}

bool TVrane_Timables::Insert(int index, std::unique_ptr<TVrane_Node> &node) {
  // An index equal to Count() is valid and appends.
  if (!dynamic_cast<TVrane_Timable *>(node.get()) || index < 0 || index > Count()) return false;
  FNodes.insert(FNodes.begin() + index, std::move(node));
  return true;
}

int TVrane_Timables::IndexOf(const TVrane_Node *node) const {
  if (!node) return -1;
  for (size_t i = 0; i < FNodes.size(); ++i)
    if (FNodes[i].get() == node) return int(i);
  return -1;
}

bool TVrane_Timables::Remove(TVrane_Node *node) {
  // The extracted pointer is a temporary, so the node is destroyed when this statement ends.
  return Extract(node) != nullptr;
}

std::unique_ptr<TVrane_Node> TVrane_Timables::Extract(TVrane_Node *node) {
  const int index = IndexOf(node);
  if (index < 0) return nullptr;
  // Ownership is moved out first; erasing the slot while it still held the node would destroy it.
  std::unique_ptr<TVrane_Node> taken = std::move(FNodes[size_t(index)]);
  FNodes.erase(FNodes.begin() + index);
  return taken;
}

TVrane_Node *TVrane_Timables::GetItem(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("timable index outside the list");
  return FNodes[size_t(index)].get();
}

void TVrane_Timables::Assign(const TVrane_Timables &other) {
  // Copying onto itself would clear the source before it is read.
  if (&other == this) return;
  FNodes.clear();
  for (const auto &node : other.FNodes)
    if (auto copy = node->Clone()) FNodes.push_back(std::move(copy));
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

TVrane_Node *TVrane_Timer::GetChild(int index) const {
  // The range is tested here because GetItem throws outside it, while a bad index here gives null.
  return index >= 0 && index < FChildren.Count() ? FChildren.GetItem(index) : nullptr;
}

bool TVrane_Timer::Accept(const TVrane_Node *node) const {
  return dynamic_cast<const TVrane_Timable *>(node);
}

double TVrane_Timer::GetDuration() const {
  if (FChildren.Count() == 0) return -1;
  // Starting from the first child, not from 0, lets a negative duration through when no child has
  // a larger one.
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
