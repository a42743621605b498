#pragma once
// Timers: a node that holds timed children (timables) and idles them; it is
// not drawn. A group that holds a timer reports it through getTimer.
//
// Thread contract: as every node; idle runs on the panel's clock thread.

#include "U_Vrane_Node.h"

#include <memory>
#include <vector>

// The kind a timer holds.
class TVrane_Timable : public TVrane_Node {
 public:
  static QString ClassName() { return QStringLiteral("TVrane_Timable"); }
  QString GetClassName() const override { return ClassName(); }
  std::unique_ptr<TVrane_Node> Clone() const override;
};

// An owning list that holds timables only.
class TVrane_Timables {
 public:
  int Count() const { return int(FNodes.size()); }
  // Take timables only; anything else stays the caller's.
  bool Add(std::unique_ptr<TVrane_Node> &node);
  bool Insert(int index, std::unique_ptr<TVrane_Node> &node);
  // Frees the node when it is in the list; answers whether it was.
  bool Remove(TVrane_Node *node);
  std::unique_ptr<TVrane_Node> Extract(TVrane_Node *node);
  // Throws std::out_of_range outside the list.
  TVrane_Node *GetItem(int index) const;
  int IndexOf(const TVrane_Node *node) const;
  void Assign(const TVrane_Timables &other);
  void Idle(TVrane_StateVar &state);

 private:
  std::vector<std::unique_ptr<TVrane_Node>> FNodes;
};

class TVrane_Timer : public TVrane_Node {
 public:
  static QString ClassName() { return QStringLiteral("TVrane_Timer"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Timer"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;

  int GetChildCount() const override { return FChildren.Count(); }
  TVrane_Node *GetChild(int index) const override;
  bool Add(std::unique_ptr<TVrane_Node> &node) override { return FChildren.Add(node); }
  bool Insert(int index, std::unique_ptr<TVrane_Node> &node) override {
    return FChildren.Insert(index, node);
  }
  bool Remove(TVrane_Node *node) override { return FChildren.Remove(node); }
  std::unique_ptr<TVrane_Node> Extract(TVrane_Node *node) override { return FChildren.Extract(node); }
  bool Accept(const TVrane_Node *node) const override;
  void idle(TVrane_StateVar &state) override { FChildren.Idle(state); }
  bool isTimer() const override { return true; }
  TVrane_Node *getTimer() override { return this; }
  // The longest child; -1 without children.
  double GetDuration() const override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  void Assign(const TVrane_Timer &timer);

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }

 protected:
  void CreateFields() override;

  TVrane_Timables FChildren;
  bool FEnabled = true;
};
