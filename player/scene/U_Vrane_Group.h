#pragma once
// Groups and switches: a group holds renderables (and timers) and passes its
// opacity down to them; a disabled group draws nothing but still prepares,
// releases and plays sound. A switch works on one chosen child only.
//
// Thread contract: see TVrane_Renderable.

#include "U_Vrane_Renderable.h"

class TVrane_Group : public TVrane_ListOwner<TVrane_Renderable, TVrane_Renderables> {
 public:
  static QString ClassName() { return QStringLiteral("TVrane_Group"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Group"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;

  bool Accept(const TVrane_Node *node) const override;
  bool isTimer() const override;
  TVrane_Node *getTimer() override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  // Name, display name, clones of the children, opacity and enabled flag.
  void Assign(const TVrane_Group &group);

  bool GetFullyPrerendered() const override { return FChildren.isFullyPrerendered(); }
  using TVrane_Renderable::PreRender;
  void PreRender(TVrane_StateVar state) override;
  void Render(TVrane_StateVar state) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;
  void PreRender(TVrane_StateVar state, TVrane_LevelVar level) override;
  void PreRenderAudio(TVrane_StateVar state) override;
  int RenderAudio(TVrane_StateVar state) override;
  void PostRenderAudio(TVrane_StateVar state) override;

  double Alpha() const { return FAlpha; }
  void SetAlpha(double value) { FAlpha = value; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  TVrane_Renderables &Children() { return FChildren; }

 protected:
  void CreateFields() override;

  double FAlpha = 1.0;
  bool FEnabled = true;
};

class TVrane_Switch : public TVrane_Group {
 public:
  static QString ClassName() { return QStringLiteral("TVrane_Switch"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Switch"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;

  std::unique_ptr<TVrane_Node> Clone() const override;
  void Assign(const TVrane_Switch &other);
  // The chosen child's; -1 when nothing valid is chosen.
  double GetDuration() const override;

  using TVrane_Group::PreRender;
  void PreRender(TVrane_StateVar state) override;
  void Render(TVrane_StateVar state) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;
  void PreRender(TVrane_StateVar state, TVrane_LevelVar level) override;
  void PreRenderAudio(TVrane_StateVar state) override;
  int RenderAudio(TVrane_StateVar state) override;
  void PostRenderAudio(TVrane_StateVar state) override;
  void KeyDown(TVrane_StateVar &state, uint16_t &key, TVraneShiftState shift) override;
  void KeyUp(TVrane_StateVar &state, uint16_t &key, TVraneShiftState shift) override;
  void KeyPress(TVrane_StateVar &state, char16_t &key) override;
  void MouseDown(TVrane_StateVar &state, int button, TVraneShiftState shift, int x, int y) override;
  void MouseMove(TVrane_StateVar &state, TVraneShiftState shift, int x, int y) override;
  void MouseUp(TVrane_StateVar &state, int button, TVraneShiftState shift, int x, int y) override;
  void MouseLeave(TVrane_StateVar &state, int x, int y) override;
  void MouseWheel(TVrane_StateVar &state, TVraneShiftState shift, float wheelDelta, int x, int y) override;
  void DragMouseOver(TVrane_StateVar &state, TVraneShiftState shift, int x, int y) override;
  void DragMouseOver(TVrane_StateVar &state, TVraneShiftState shift, int x, int y, int &index,
                     bool &over) override;

  int WhichChoice() const { return FWhichChoice; }
  void SetWhichChoice(int value) { FWhichChoice = value; }
  // The chosen child when the choice is a valid index and the child draws.
  TVrane_Renderable *Chosen() const;

 protected:
  void CreateFields() override;

  int32_t FWhichChoice = -1;
};
