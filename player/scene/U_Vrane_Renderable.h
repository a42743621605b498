#pragma once
// The base of every node that draws or plays, and the owning child list the
// grouping kinds keep their renderables in.
//
// The render protocol: the panel pre-renders a scene (prepares what drawing
// at state.Time needs, optionally in levels with progress), renders it frame
// by frame (lights on, draw, lights off), plays its sound blocks, and
// post-renders it (releases what was prepared). The state travels by value,
// so a node's change reaches only its subtree.
//
// Thread contract: render operations run on the panel's clock threads and on
// the pre-render thread while the main thread may edit the tree; a node's
// Mutex guards its own prepared resources, and the panel and the sequencer
// lock around their walks. The lists here take no lock.

#include "U_Vrane_Mutex.h"
#include "U_Vrane_Node.h"

#include <atomic>
#include <memory>
#include <vector>

class TVrane_Renderable : public TVrane_Node {
 public:
  static QString ClassName() { return QStringLiteral("TVrane_Renderable"); }
  QString GetClassName() const override { return ClassName(); }

  void lock() { Mutex.lock(); }
  void unlock() { Mutex.unlock(); }

  int PreRenderedLevel() const { return FPreRenderedLevel; }
  int PreRenderedMaxLevel() const { return FPreRenderedMaxLevel; }
  bool FullyPrerendered() const { return GetFullyPrerendered(); }

  virtual bool GetFullyPrerendered() const { return FPreRenderedLevel >= FPreRenderedMaxLevel; }
  // Prepares what drawing at state.Time needs.
  virtual void PreRender(TVrane_StateVar state);
  // Draws at state.Time.
  virtual void Render(TVrane_StateVar state);
  // Releases what the pre-render prepared, as far as the level says.
  virtual void PostRender(VRANE_POSTRENDER_LEVEL level);
  // The pre-render in levels with progress; this base ignores the level.
  virtual void PreRender(TVrane_StateVar state, TVrane_LevelVar level);
  virtual void RenderLightON(TVrane_StateVar &state);
  virtual void RenderLightOFF(TVrane_StateVar &state);
  virtual void PreRenderAudio(TVrane_StateVar state);
  // Fills the state's sound block; answers 0.
  virtual int RenderAudio(TVrane_StateVar state);
  virtual void PostRenderAudio(TVrane_StateVar state);
  virtual void KeyDown(TVrane_StateVar &state, uint16_t &key, TVraneShiftState shift);
  virtual void KeyUp(TVrane_StateVar &state, uint16_t &key, TVraneShiftState shift);
  virtual void KeyPress(TVrane_StateVar &state, char16_t &key);
  virtual void MouseDown(TVrane_StateVar &state, int button, TVraneShiftState shift, int x, int y);
  virtual void MouseMove(TVrane_StateVar &state, TVraneShiftState shift, int x, int y);
  virtual void MouseUp(TVrane_StateVar &state, int button, TVraneShiftState shift, int x, int y);
  virtual void MouseLeave(TVrane_StateVar &state, int x, int y);
  virtual void MouseWheel(TVrane_StateVar &state, TVraneShiftState shift, float wheelDelta, int x, int y);
  virtual void DragMouseOver(TVrane_StateVar &state, TVraneShiftState shift, int x, int y);
  // With the drop position: the child index and whether the pointer is over it.
  virtual void DragMouseOver(TVrane_StateVar &state, TVraneShiftState shift, int x, int y, int &index,
                             bool &over);

  // Const readers of guarded fields lock it too.
  mutable TVrane_Mutex Mutex;

 protected:
  // Written by the thread that prepares the node, read by the clock thread
  // that queues the work.
  std::atomic<int32_t> FPreRenderedLevel{0};
  std::atomic<int32_t> FPreRenderedMaxLevel{0};
};

// Runs the levelled pre-render over n parts: each part gets an n-th of the
// level scale, and OnLevel hears the progress after each part.
// preRenderPart(i, level) pre-renders part i; false skips it.
void VraneLevelledPreRender(
    int n, TVrane_LevelVar level,
    const std::function<bool(int index, const TVrane_LevelVar &level)> &preRenderPart);

// An owning list of nodes that takes any node; the render operations reach
// the renderables in it and skip the others.
class TVrane_Renderables : public TVrane_NodeList {
 public:
  void PreRender(TVrane_StateVar state);
  // Lights on in index order, draw in index order, lights off in reverse.
  void Render(TVrane_StateVar state);
  void PostRender(VRANE_POSTRENDER_LEVEL level);
  void PreRender(TVrane_StateVar state, TVrane_LevelVar level);
  void PreRenderAudio(TVrane_StateVar state);
  int RenderAudio(TVrane_StateVar state);
  void PostRenderAudio(TVrane_StateVar state);
  // True when every renderable is (an empty list is).
  bool isFullyPrerendered() const;
};
