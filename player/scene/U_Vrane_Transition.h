#pragma once
// Transitions stand between two sequences and draw both neighbours
// themselves; the fade cross-fades them.
//
// Thread contract: Render on the GUI thread while the pre-render thread may
// prepare or release the neighbours (each guards its own state).

#include "U_Vrane_Sequence.h"

class TVrane_Transition : public TVrane_Sequence {
 public:
  TVrane_Transition() { FPreRenderedMaxLevel = 1; }
  static QString ClassName() { return QStringLiteral("TVrane_Transition"); }
  QString GetClassName() const override { return ClassName(); }
  std::unique_ptr<TVrane_Node> Clone() const override;

  using TVrane_Sequence::PreRender;
  void PreRender(TVrane_StateVar state) override;
  void Render(TVrane_StateVar state) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;
};

class TVrane_FadeTransition : public TVrane_Transition {
 public:
  static QString ClassName() { return QStringLiteral("TVrane_FadeTransition"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("FadeTransition"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;
  std::unique_ptr<TVrane_Node> Clone() const override;

  using TVrane_Transition::PreRender;
  void PreRender(TVrane_StateVar state) override;
  // The previous sequence past its end, fading out over the second half;
  // then the next one before its start, fading in over the first half.
  void Render(TVrane_StateVar state) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;

  // The opacities at local time t of a fade of duration D (D > 0).
  static float BackAlpha(float t, double D);
  static float NextAlpha(float t, double D);
};
