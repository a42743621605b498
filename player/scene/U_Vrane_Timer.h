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
class TVrane_Timables : public TVrane_NodeList {
 public:
  void Idle(TVrane_StateVar &state);

 protected:
  bool Accepts(const TVrane_Node *node) const override;
};

class TVrane_Timer : public TVrane_ListOwner<TVrane_Node, TVrane_Timables> {
 public:
  static QString ClassName() { return QStringLiteral("TVrane_Timer"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Timer"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;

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

  bool FEnabled = true;
};
