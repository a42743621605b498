#pragma once
// The sequencer plays a list of sequences one after another on the scene's
// time line: it draws only the current one and keeps a window around it
// prepared on its own pre-render thread while it releases the others.
//
// Thread contract: the list is changed on the GUI thread; idle runs on the
// video clock thread (it only queues work), Render on the GUI thread, the
// synchronous PreRender, PrepareAt and PostRender on the caller's thread
// with the pre-render thread paused, one caller at a time (the render panel
// sees to it). They prepare what the thread would, so they may run while
// idle and Render do: each sequence guards what it draws with its own lock.
// A caller whose cancel flag (AbandonableCall.h) is raised stops them midway
// and keeps nothing of a picture whose decode was given up. Removing or
// extracting a sequence withdraws its queued work first.

#include <memory>

#include "U_Vrane_PreRenderer.h"
#include "U_Vrane_Sequence.h"

// The ordered, owning list of sequences; keeps Back and Next linked.
class TVrane_Sequences {
 public:
  int Count() const { return int(FNodes.size()); }
  TVrane_Sequence *Item(int index) const;
  int IndexOf(const TVrane_Node *node) const;
  void Assign(const TVrane_Sequences &sequences);
  // False for null or a node that is no sequence (it stays the caller's).
  bool Add(std::unique_ptr<TVrane_Node> &node);
  bool Insert(int index, std::unique_ptr<TVrane_Node> &node);
  // Frees the node; true when it was in the list.
  bool Remove(TVrane_Node *node);
  // Hands the node back; null when it was not in the list.
  std::unique_ptr<TVrane_Sequence> Extract(TVrane_Node *node);
  double TotalDuration() const;
  // How many times a sequence's links have been written: the work that
  // keeps them, a few writes for each change of the list.
  int64_t LinkWrites() const { return FLinkWrites; }

  void PreRender(TVrane_StateVar state);
  void Render(TVrane_StateVar state);
  void PostRender(VRANE_POSTRENDER_LEVEL level);

 private:
  void Relink();
  // Links the sequence at index to its neighbours.
  void LinkAround(int index);
  std::vector<std::unique_ptr<TVrane_Sequence>> FNodes;
  int64_t FLinkWrites = 0;
};

// The most sequences a show may keep prepared ahead of the one playing: each
// holds its pictures in video memory.
inline constexpr int32_t kMostBufferedSequences = 10000;

class TVrane_Sequencer : public TVrane_Renderable {
 public:
  TVrane_Sequencer();
  ~TVrane_Sequencer() override;
  static QString ClassName() { return QStringLiteral("TVrane_Sequencer"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Sequencer"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;

  int GetChildCount() const override { return FChildren.Count(); }
  TVrane_Node *GetChild(int index) const override { return FChildren.Item(index); }
  // The sum of the children's; -1 when that is 0.
  double GetDuration() const override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  void Assign(const TVrane_Sequencer &sequencer);
  bool Add(std::unique_ptr<TVrane_Node> &node) override { return FChildren.Add(node); }
  bool Insert(int index, std::unique_ptr<TVrane_Node> &node) override {
    return FChildren.Insert(index, node);
  }
  bool Remove(TVrane_Node *node) override;
  std::unique_ptr<TVrane_Node> Extract(TVrane_Node *node) override;
  bool Accept(const TVrane_Node *node) const override;
  void idle(TVrane_StateVar &state) override;

  bool GetFullyPrerendered() const override { return false; }
  void PreRender(TVrane_StateVar state) override;
  void Render(TVrane_StateVar state) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;
  void PreRender(TVrane_StateVar state, TVrane_LevelVar level) override;
  int RenderAudio(TVrane_StateVar state) override;

  // The synchronous PreRender(state) in two parts, for a caller that holds
  // locks which the drawing thread needs: the first, PrepareAt, does the
  // decodes without them. It pauses the pre-render thread, releases the
  // sequences outside the window at state.Time and prepares those inside it
  // on the calling thread, those drawn at that time (the current one and
  // its neighbours) first; with currentOnly, only those. False when the
  // calling thread's cancel flag was raised meanwhile (the rest is not
  // prepared). The thread stays paused: PreRender(state), the second part,
  // then finds the pictures ready and resumes it; or ResumePreRenderer.
  bool PrepareAt(TVrane_StateVar state, bool currentOnly);
  void ResumePreRenderer();

  int BufferSize() const { return FBufferSize; }
  void SetBufferSize(int value) { FBufferSize = value; }
  bool Loop() const { return FLoop; }
  void SetLoop(bool value) { FLoop = value; }
  double Time() const { return FTime; }
  TVrane_PreRenderer &PreRenderer() { return *FPrerenderer; }
  TVrane_Sequences &Children() { return FChildren; }

  // The current sequence at a time and the local time inside it: a time at
  // a sequence's end belongs to it. With wrap, the time line repeats (a list
  // whose durations add up to 0 or less then has no current sequence: -1).
  // Without wrap, Count means past the end.
  int Locate(double &t, bool wrap) const;

 protected:
  void CreateFields() override;

 private:
  // False once the calling thread's cancel flag is raised.
  bool PrepareWindow(TVrane_StateVar state, int i, double t, bool currentOnly);
  bool PrepareAll(TVrane_StateVar state, int i, double t);
  bool PrepareOne(int k, TVrane_StateVar &state, double time);

  TVrane_Sequences FChildren;
  std::atomic<double> FTime{0.0};
  int32_t FBufferSize = 6;  // sequences prepared ahead; negative: all of them
  const int FDelta = 4;
  bool FLoop = true;
  std::unique_ptr<TVrane_PreRenderer> FPrerenderer;
};
