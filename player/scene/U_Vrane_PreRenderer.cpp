/*
 * Runs a background thread that works through two queues, one of nodes to prepare and one of nodes
 * to release. Callers change the queues under Mutex and then wake the thread, which takes at most
 * one entry of each per pass, publishes them as the current nodes and works on them with no lock
 * held. Removing or extracting a node looks at the current nodes under ExtractMutex to learn
 * whether it may be freed yet. A pass is given up by raising its cancel flag.
 */
#include "U_Vrane_PreRenderer.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "ProcessThreads.h"

namespace {
// A negative level ranks above every other: -1 becomes INT_MAX.
int LevelOf(const TVrane_StateVar &state) {
  return state.PrerenderLevel < 0 ? INT_MAX : state.PrerenderLevel;
}
}  // namespace

// With two buckets, levels 0 and 1 go to the first, and 2, 5 and INT_MAX to the second.
void TVrane_PreRendererNodeList::Add(const TVrane_PreRendererNode &node) {
  const int level = std::max(1, LevelOf(node.FState));
  FList[size_t(std::min<int64_t>(level, int64_t(FList.size())) - 1)].push_back(node);
  ++FCount;
}

bool TVrane_PreRendererNodeList::TakeFirst(TVrane_PreRendererNode &node) {
  for (auto &bucket : FList)
    if (!bucket.empty()) {
      node = bucket.front();
      bucket.pop_front();
      --FCount;
      return true;
    }
  return false;
}

void TVrane_PreRendererNodeList::ExtractAll(const TVrane_Renderable *node) {
  // LevelOf never returns less than 0, so this bound matches every entry of the node.
  ExtractAll(node, INT_MIN);
}

void TVrane_PreRendererNodeList::ExtractAll(const TVrane_Renderable *node, int level) {
  for (auto &bucket : FList) {
    const auto end = std::remove_if(bucket.begin(), bucket.end(), [&](const TVrane_PreRendererNode &e) {
      return e.FNode == node && LevelOf(e.FState) > level;
    });
    // Counted before the erase, which takes away the leftovers behind end.
    FCount -= int(bucket.end() - end);
    bucket.erase(end, bucket.end());
  }
}

void TVrane_PreRendererNodeList::Clear() {
  for (auto &bucket : FList) bucket.clear();
  FCount = 0;
}

// ---------------------------------------------------------------------------

TVrane_PreRenderer::TVrane_PreRenderer() = default;

void TVrane_PreRenderer::Wake() {
  std::call_once(FStarted, [this] {
    FThread = std::thread([this] { Execute(); });
    FThreadStarted = true;
  });
  {
    std::lock_guard lk(Mutex);
    // Set under Mutex so the thread cannot miss it between testing its condition and falling
    // asleep. Callers must not hold Mutex.
    FUnlock = true;
  }
  FWake.notify_all();
}

TVrane_PreRenderer::~TVrane_PreRenderer() {
  {
    // The thread takes its copies of the handlers under this lock.
    std::lock_guard lk(Mutex);
    OnPreRender = OnPreRendered = OnPostRendered = nullptr;
    FDone = true;
    // A picture in decode is left to end alone.
    if (FPass) FPass->Raise();
  }
  FWake.notify_all();
  // The thread uses the members, so it must end before they go; if it was never started there is
  // nothing to join.
  if (FThread.joinable()) FThread.join();
}

void TVrane_PreRenderer::PreRender(TVrane_Renderable *node, const TVrane_StateVar &state) {
  if (!node) return;
  TVrane_StateVar copy = state;
  const int level = LevelOf(copy);
  copy.PrerenderLevel = level;
  if (node->PreRenderedLevel() >= level) return;
  {
    std::lock_guard lk(Mutex);
    FToPostRender.ExtractAll(node);
    // An entry asking for more than is wanted now gives way: one at 3 is dropped when 1 is asked.
    // One at 1 stays when 3 is asked, and no second entry joins it.
    FToPrerender.ExtractAll(node, level);
    bool queued = false;
    // The list has no lookup, so a copy is emptied to search it.
    TVrane_PreRendererNodeList probe = FToPrerender;
    TVrane_PreRendererNode e;
    while (probe.TakeFirst(e))
      if (e.FNode == node) queued = true;
    if (!queued) FToPrerender.Add({node, copy});
  }
  Wake();
}

void TVrane_PreRenderer::PostRender(TVrane_Renderable *node, const TVrane_StateVar &state) {
  if (!node) return;
  {
    std::lock_guard lk(Mutex);
    // Together with PreRender's own removal this keeps a node in at most one queue.
    FToPostRender.ExtractAll(node);
    FToPrerender.ExtractAll(node);
    if (node->PreRenderedLevel() > 0) FToPostRender.Add({node, state});
  }
  Wake();
}

bool TVrane_PreRenderer::IsCurrent(const TVrane_Renderable *node) const {
  return node && (node == FCurrentPre || node == FCurrentPost);
}

void TVrane_PreRenderer::Remove(std::unique_ptr<TVrane_Renderable> node) {
  if (!node) return;
  {
    // The queues let go of the pointer first, or the thread could still take it up after the node
    // is freed.
    std::lock_guard lk(Mutex);
    FToPostRender.ExtractAll(node.get());
    FToPrerender.ExtractAll(node.get());
  }
  {
    std::lock_guard lk(ExtractMutex);
    if (IsCurrent(node.get()))
      FDeleteAfterWork.push_back(std::move(node));
    else
      FToRemove.push_back(std::move(node));
  }
  Wake();
}

void TVrane_PreRenderer::Extract(const TVrane_Renderable *node) {
  Extract(std::vector{node});
}

void TVrane_PreRenderer::Extract(const std::vector<const TVrane_Renderable *> &nodes) {
  for (;;) {
    {
      // The nodes are dropped from the queues on each round, as they may be queued anew during the
      // nap. A handler must not extract the node it is called for: the thread would wait for
      // itself.
      std::lock_guard ex(ExtractMutex);
      std::lock_guard lk(Mutex);
      bool busy = false;
      for (const TVrane_Renderable *node : nodes) {
        FToPostRender.ExtractAll(node);
        FToPrerender.ExtractAll(node);
        busy = busy || IsCurrent(node);
      }
      // The caller may free what it extracts: wait until the thread is done
      // with it.
      if (!busy) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TVrane_PreRenderer::Clear() {
  std::lock_guard ex(ExtractMutex);
  std::lock_guard lk(Mutex);
  FToPrerender.Clear();
  FToPostRender.Clear();
}

void TVrane_PreRenderer::SetLoop(bool value) {
  FLoop = value;
  if (value && FThreadStarted) Wake();
}

bool TVrane_PreRenderer::Pause(bool giveUp) {
  // Must come before the wait, or the thread would go on to its next entry.
  SetLoop(false);
  const auto giveUpPass = [this] {
    std::lock_guard lk(Mutex);
    if (FPass) FPass->Raise();
  };
  if (giveUp) giveUpPass();
  bool cancelled = false;
  while (FLooping) {
    if (!cancelled && CallCancelled()) {
      cancelled = true;
      giveUpPass();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return !cancelled && !CallCancelled();
}

int TVrane_PreRenderer::QueuedPreRenders() {
  std::lock_guard lk(Mutex);
  return FToPrerender.Count();
}

int TVrane_PreRenderer::QueuedPostRenders() {
  std::lock_guard lk(Mutex);
  return FToPostRender.Count();
}

void TVrane_PreRenderer::Execute() {
  NameThisThread("pre-render");
  for (;;) {
    {
      std::unique_lock lk(Mutex);
      FWake.wait(lk, [this] { return FUnlock || FDone; });
      if (FDone) break;
      FUnlock = false;
      FLooping = FLoop && HasWork();
    }
    for (;;) {
      std::vector<std::unique_ptr<TVrane_Renderable>> removed;
      {
        std::lock_guard ex(ExtractMutex);
        // Swapped out so the nodes are freed without the lock, and before the FLooping test so
        // removal also works while paused.
        removed.swap(FToRemove);
      }
      removed.clear();
      if (!FLooping) break;

      TVrane_PreRendererNode pre, post;
      bool hasPre = false, hasPost = false;
      TOnPrerenderedEvent onPreRender, onPreRendered, onPostRendered;
      // A fresh flag each pass, so giving one up does not touch the next.
      const TCancelFlagPtr pass = std::make_shared<TCancelFlag>();
      {
        std::lock_guard ex(ExtractMutex);
        std::lock_guard lk(Mutex);
        // Told to end, or paused, since the pass was decided on: none starts.
        if (FDone || !FLoop) {
          FLooping = false;
          break;
        }
        FPass = pass;
        hasPre = FToPrerender.TakeFirst(pre);
        hasPost = FToPostRender.TakeFirst(post);
        FCurrentPre = hasPre ? pre.FNode : nullptr;
        FCurrentPost = hasPost ? post.FNode : nullptr;
        onPreRender = OnPreRender;
        onPreRendered = OnPreRendered;
        onPostRendered = OnPostRendered;
      }
      // A state without a device: the node keeps its level and is asked again.
      if (hasPre && pre.FState.Device) {
        {
          const TCancelScope scope(pass);
          pre.FNode->PreRender(pre.FState);
        }
        // Given up: what the decode left (a blank) is not kept as the
        // picture; the node is prepared again when it is asked for.
        if (pass->Raised()) pre.FNode->PostRender(PRL_HIGH);
        if (onPreRender) onPreRender(pre.FNode);
        if (onPreRendered) onPreRendered(pre.FNode);
      }
      if (hasPost && post.FState.Device) {
        post.FNode->PostRender(PRL_HIGH);
        if (onPostRendered) onPostRendered(post.FNode);
      }
      std::vector<std::unique_ptr<TVrane_Renderable>> deleted;
      {
        // Clearing the current nodes and taking the list under one lock keeps Remove from adding a
        // node to a pass that is over.
        std::lock_guard ex(ExtractMutex);
        FCurrentPre = FCurrentPost = nullptr;
        deleted.swap(FDeleteAfterWork);
        std::lock_guard lk(Mutex);
        FPass.reset();
      }
      deleted.clear();
      std::lock_guard lk(Mutex);
      FLooping = FLoop && !FDone && HasWork();
    }
  }
  FLooping = false;
}
