#pragma once
// The timed unit a sequencer plays: a renderable with a duration and links
// to its neighbours in the sequencer's list (kept by the list, not owned).
//
// Thread contract: see TVrane_Renderable; the links change only on the GUI
// thread while the show does not play.

#include "U_Vrane_Renderable.h"

class TVrane_Sequence : public TVrane_Renderable {
 public:
  static QString ClassName() { return QStringLiteral("TVrane_Sequence"); }
  QString GetClassName() const override { return ClassName(); }
  std::unique_ptr<TVrane_Node> Clone() const override;

  double GetDuration() const override { return FDuration; }
  // Values above 0 as they are; 0 and below become 0.
  virtual void SetDuration(double value) { FDuration = value > 0 ? value : 0.0; }

  TVrane_Sequence *Back() const { return FBack; }
  TVrane_Sequence *Next() const { return FNext; }
  void SetBack(TVrane_Sequence *s) { FBack = s; }
  void SetNext(TVrane_Sequence *s) { FNext = s; }

 protected:
  void CreateFields() override;

  double FDuration = 4.0;
  TVrane_Sequence *FBack = nullptr;
  TVrane_Sequence *FNext = nullptr;
};
