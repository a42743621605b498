#pragma once
// The pre-render thread of a sequencer: it prepares (pre-renders) and
// releases (post-renders) the renderables queued by the sequencer's idle
// pass, one of each per pass, so that the drawing thread never loads a
// picture, and frees the renderables handed to it for removal.
//
// The thread starts with the first piece of work.
//
// Thread contract: PreRender, PostRender, Remove, Extract, Clear, SetLoop
// and Pause are called from the clock threads and the GUI thread; the thread
// runs the queued work outside the locks, each pass under a cancel flag of
// its own (AbandonableCall.h). Lock order: ExtractMutex before Mutex.
// Extract waits until the thread no longer works on the node, so the caller
// may free what it gets back. Pause waits for the pass in work, but not
// beyond its caller's cancel flag: raised, the pass is given up (its decode
// stops, what it prepared is released again) and the wait ends with it. The
// destructor does not wait for a picture in decode: that decode is given up
// and left to end alone.

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AbandonableCall.h"
#include "U_Vrane_Renderable.h"

// A queued piece of work: the node (not owned) and the state it was asked
// with.
struct TVrane_PreRendererNode {
  TVrane_Renderable *FNode = nullptr;
  TVrane_StateVar FState;
};

// A queue in Dim buckets by the entry's pre-render level: an entry goes into
// bucket min(level, Dim) - 1 (levels below 1 count as 1); lower buckets are
// served first, each in order of arrival.
class TVrane_PreRendererNodeList {
 public:
  explicit TVrane_PreRendererNodeList(int Dim = 2) : FList(size_t(std::max(Dim, 1))) {}
  void Add(const TVrane_PreRendererNode &node);
  bool Empty() const { return FCount == 0; }
  int Count() const { return FCount; }
  // Takes the first entry of the lowest non-empty bucket out; false when empty.
  bool TakeFirst(TVrane_PreRendererNode &node);
  // Drops every entry of the node; with a level, only those whose level is
  // greater.
  void ExtractAll(const TVrane_Renderable *node);
  void ExtractAll(const TVrane_Renderable *node, int level);
  void Clear();

 private:
  std::vector<std::deque<TVrane_PreRendererNode>> FList;
  int FCount = 0;
};

class TVrane_PreRenderer {
 public:
  using TOnPrerenderedEvent = std::function<void(TVrane_Renderable *Node)>;

  TVrane_PreRenderer();
  ~TVrane_PreRenderer();  // stops and joins the thread, frees what waits for removal
  TVrane_PreRenderer(const TVrane_PreRenderer &) = delete;
  TVrane_PreRenderer &operator=(const TVrane_PreRenderer &) = delete;

  void PreRender(TVrane_Renderable *node, const TVrane_StateVar &state);
  void PostRender(TVrane_Renderable *node, const TVrane_StateVar &state);
  // The thread frees the node (after its work on it, when it is busy with it).
  void Remove(std::unique_ptr<TVrane_Renderable> node);
  // Drops every queued entry of the node (or of the nodes), waiting for the
  // one in work.
  void Extract(const TVrane_Renderable *node);
  void Extract(const std::vector<const TVrane_Renderable *> &nodes);
  // Drops every queued entry.
  void Clear();

  bool Loop() const { return FLoop; }
  // False: the thread finishes its pass and waits; true wakes it.
  void SetLoop(bool value);
  bool Looping() const { return FLooping; }
  // SetLoop(false), then waits (1 ms naps) until the thread is out of its
  // pass. With giveUp, or once the calling thread's cancel flag is raised
  // meanwhile, the pass in work is given up first. False when that flag was
  // raised: the caller gives up too.
  bool Pause(bool giveUp = false);

  // Set before the first piece of work; the destructor clears them.
  TOnPrerenderedEvent OnPreRender, OnPreRendered, OnPostRendered;

  // Test view: entries waiting.
  int QueuedPreRenders();
  int QueuedPostRenders();

 private:
  void Execute();
  bool HasWork() const { return !FToPrerender.Empty() || !FToPostRender.Empty(); }
  bool IsCurrent(const TVrane_Renderable *node) const;
  // Marks work and wakes the thread, starting it on first use (prototypes
  // of the kind registry never start one).
  void Wake();

  std::mutex Mutex;         // the two queues, the wake flag
  std::mutex ExtractMutex;  // the removal list and the current entries
  std::condition_variable FWake;
  bool FUnlock = false;  // "there is work"
  bool FDone = false;    // "stop"
  TVrane_PreRendererNodeList FToPrerender{2}, FToPostRender{2};
  std::vector<std::unique_ptr<TVrane_Renderable>> FToRemove;
  std::vector<std::unique_ptr<TVrane_Renderable>> FDeleteAfterWork;
  const TVrane_Renderable *FCurrentPre = nullptr, *FCurrentPost = nullptr;
  std::atomic<bool> FLoop{true};
  std::atomic<bool> FLooping{false};
  std::once_flag FStarted;
  std::atomic<bool> FThreadStarted{false};
  // The flag of the pass in work, under Mutex; null between passes. Raised
  // at the end and by a Pause that gives the pass up: its decode stops
  // (AbandonableCall.h).
  TCancelFlagPtr FPass;
  std::thread FThread;
};
