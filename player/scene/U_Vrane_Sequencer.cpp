#include "U_Vrane_Sequencer.h"

#include <algorithm>
#include <cmath>

#include "U_Vrane_AudioBuffer.h"

TVrane_Sequence *TVrane_Sequences::Item(int index) const {
  return index >= 0 && index < Count() ? FNodes[size_t(index)].get() : nullptr;
}

int TVrane_Sequences::IndexOf(const TVrane_Node *node) const {
  for (int i = 0; i < Count(); ++i)
    if (FNodes[size_t(i)].get() == node) return i;
  return -1;
}

void TVrane_Sequences::Relink() {
  for (int i = 0; i < Count(); ++i) LinkAround(i);
}

void TVrane_Sequences::LinkAround(int index) {
  if (index < 0 || index >= Count()) return;
  ++FLinkWrites;
  FNodes[size_t(index)]->SetBack(index > 0 ? FNodes[size_t(index - 1)].get() : nullptr);
  FNodes[size_t(index)]->SetNext(index + 1 < Count() ? FNodes[size_t(index + 1)].get() : nullptr);
}

void TVrane_Sequences::Assign(const TVrane_Sequences &sequences) {
  if (&sequences == this) return;
  FNodes.clear();
  for (const auto &s : sequences.FNodes) {
    std::unique_ptr<TVrane_Node> copy = s->Clone();
    if (dynamic_cast<TVrane_Sequence *>(copy.get()))
      FNodes.emplace_back(static_cast<TVrane_Sequence *>(copy.release()));
  }
  Relink();
}

bool TVrane_Sequences::Add(std::unique_ptr<TVrane_Node> &node) {
  return Insert(Count(), node);
}

bool TVrane_Sequences::Insert(int index, std::unique_ptr<TVrane_Node> &node) {
  if (!dynamic_cast<TVrane_Sequence *>(node.get()) || index < 0 || index > Count()) return false;
  FNodes.emplace(FNodes.begin() + index, static_cast<TVrane_Sequence *>(node.release()));
  // Only the neighbours change: relinking the whole list made loading a long
  // one take the square of its length.
  for (int i = index - 1; i <= index + 1; ++i) LinkAround(i);
  return true;
}

bool TVrane_Sequences::Remove(TVrane_Node *node) {
  return Extract(node) != nullptr;
}

std::unique_ptr<TVrane_Sequence> TVrane_Sequences::Extract(TVrane_Node *node) {
  const int i = IndexOf(node);
  if (i < 0) return nullptr;
  std::unique_ptr<TVrane_Sequence> s = std::move(FNodes[size_t(i)]);
  FNodes.erase(FNodes.begin() + i);
  s->SetBack(nullptr);
  s->SetNext(nullptr);
  LinkAround(i - 1);
  LinkAround(i);
  return s;
}

double TVrane_Sequences::TotalDuration() const {
  double sum = 0;
  for (const auto &s : FNodes) sum += s->Duration();
  return sum;
}

void TVrane_Sequences::PreRender(TVrane_StateVar state) {
  for (const auto &s : FNodes) s->PreRender(state);
}
void TVrane_Sequences::Render(TVrane_StateVar state) {
  for (const auto &s : FNodes) s->Render(state);
}
void TVrane_Sequences::PostRender(VRANE_POSTRENDER_LEVEL level) {
  for (const auto &s : FNodes) s->PostRender(level);
}

// ---------------------------------------------------------------------------

TVrane_Sequencer::TVrane_Sequencer() : FPrerenderer(std::make_unique<TVrane_PreRenderer>()) {}

TVrane_Sequencer::~TVrane_Sequencer() {
  // The thread goes first: it may be working on a child.
  FPrerenderer.reset();
}

std::unique_ptr<TVrane_NodeInfo> TVrane_Sequencer::CreateNodeInfo() {
  auto info = TVrane_Renderable::CreateNodeInfo();
  info->objectName = QStringLiteral("Sequencer");
  return info;
}

void TVrane_Sequencer::CreateFields() {
  TVrane_Renderable::CreateFields();
  RegisterFieldd(
      QStringLiteral("Time"), [this](const double &v) { FTime = v; }, [this] { return FTime.load(); });
  RegisterFieldb(
      QStringLiteral("Loop"), [this](const bool &v) { FLoop = v; }, [this] { return FLoop; });
  RegisterFieldi(
      QStringLiteral("BufferSize"), [this](const int32_t &v) { FBufferSize = v; },
      [this] { return FBufferSize; }, -1, kMostBufferedSequences);
}

double TVrane_Sequencer::GetDuration() const {
  const double sum = FChildren.TotalDuration();
  return sum == 0 ? -1.0 : sum;
}

std::unique_ptr<TVrane_Node> TVrane_Sequencer::Clone() const {
  auto s = New<TVrane_Sequencer>();
  s->Assign(*this);
  return s;
}

void TVrane_Sequencer::Assign(const TVrane_Sequencer &sequencer) {
  TVrane_Node::Assign(sequencer);
  FTime = sequencer.FTime.load();
  FLoop = sequencer.FLoop;
  FBufferSize = sequencer.FBufferSize;
  FChildren.Assign(sequencer.FChildren);
}

bool TVrane_Sequencer::Accept(const TVrane_Node *node) const {
  return dynamic_cast<const TVrane_Sequence *>(node) != nullptr;
}

bool TVrane_Sequencer::Remove(TVrane_Node *node) {
  std::unique_ptr<TVrane_Sequence> s = FChildren.Extract(node);
  if (!s) return false;
  // The thread frees it once no queued or running work names it.
  FPrerenderer->Remove(std::move(s));
  return true;
}

std::unique_ptr<TVrane_Node> TVrane_Sequencer::Extract(TVrane_Node *node) {
  if (FChildren.IndexOf(node) < 0) return nullptr;
  FPrerenderer->Extract(dynamic_cast<TVrane_Renderable *>(node));
  return FChildren.Extract(node);
}

int TVrane_Sequencer::Locate(double &t, bool wrap) const {
  const int n = FChildren.Count();
  if (wrap) {
    const double total = FChildren.TotalDuration();
    if (n == 0 || !(total > 0)) return -1;
    if (t > total) {
      t = std::fmod(t, total);
      if (t == 0) t = total;
    }
  }
  int i = 0;
  while (i < n && FChildren.Item(i)->Duration() < t) {
    t -= FChildren.Item(i)->Duration();
    ++i;
  }
  if (wrap && i >= n) {  // rounding at the very end of the cycle
    i = n - 1;
    t = FChildren.Item(i)->Duration();
  }
  return i;
}

void TVrane_Sequencer::idle(TVrane_StateVar &state) {
  const double saved = state.Time;
  FTime = state.Time;
  double t = state.Time;
  const int n = FChildren.Count();
  const int i = Locate(t, false);
  state.Time = t;
  if (i < n) FChildren.Item(i)->idle(state);
  if (FBufferSize > 0) {
    const int d = std::min(FDelta, i);
    const int ahead = int(std::min<int64_t>(n, int64_t(i) + FBufferSize));
    for (int k = 0; k < std::min(n, i - d); ++k) FPrerenderer->PostRender(FChildren.Item(k), state);
    for (int k = i - d; k < ahead; ++k) FPrerenderer->PreRender(FChildren.Item(k), state);
    for (int k = ahead; k < n; ++k) FPrerenderer->PostRender(FChildren.Item(k), state);
  }
  state.Time = saved;
}

bool TVrane_Sequencer::PrepareOne(int k, TVrane_StateVar &state, double time) {
  if (CallCancelled()) return false;
  TVrane_Sequence *sequence = FChildren.Item(k);
  const bool had = sequence->PreRenderedLevel() >= state.PrerenderLevel;
  state.Time = time;
  sequence->PreRender(state);
  if (!CallCancelled()) return true;
  // Given up midway: what a decode given up left (a blank) is not kept as
  // the picture.
  if (!had) sequence->PostRender(PRL_HIGH);
  return false;
}

bool TVrane_Sequencer::PrepareWindow(TVrane_StateVar state, int i, double t, bool currentOnly) {
  // The same window as the idle pass keeps: also the sequences just behind
  // the current one, which a current transition draws. (Releasing them here
  // would blank the picture a seek into a fade lands on until the thread
  // has loaded it again.)
  const int n = FChildren.Count();
  const int first = i - std::min(FDelta, i);
  const int ahead = int(std::min<int64_t>(n, int64_t(i) + FBufferSize));
  // Released first: their memory is given back before new pictures take it.
  for (int k = 0; k < std::min(n, first); ++k) FChildren.Item(k)->PostRender(PRL_LOW);
  for (int k = std::max(first, ahead); k < n; ++k) FChildren.Item(k)->PostRender(PRL_LOW);
  // The local time each is prepared with: that of the current one behind
  // it, the time left after the ones before it (at least 0) from it on.
  std::vector<double> times;
  for (int k = first; k < ahead; ++k) {
    if (k <= i) {
      times.push_back(t);
    } else {
      times.push_back(std::max(0.0, times.back() - FChildren.Item(k - 1)->Duration()));
    }
  }
  std::vector<bool> done(times.size(), false);
  const auto prepare = [&](int k) {
    if (k < first || k >= ahead || done[size_t(k - first)]) return true;
    done[size_t(k - first)] = true;
    return PrepareOne(k, state, times[size_t(k - first)]);
  };
  // What draws at the time first: the current sequence and its neighbours
  // (a transition draws them).
  for (int k : {i, i + 1, i - 1})
    if (!prepare(k)) return false;
  if (currentOnly) return true;
  for (int k = first; k < ahead; ++k)
    if (!prepare(k)) return false;
  return true;
}

bool TVrane_Sequencer::PrepareAll(TVrane_StateVar state, int i, double t) {
  const int n = FChildren.Count();
  const double D = FChildren.TotalDuration();
  if (FLoop && D > 0 && t >= D) t = std::fmod(t, D);
  for (int k = i; k < n; ++k) {
    if (!PrepareOne(k, state, t)) return false;
    t -= FChildren.Item(k)->Duration();
  }
  if (FLoop) {
    if (D > 0 && t >= D) t = std::fmod(t, D);
    for (int k = 0; k < i; ++k) {
      if (!PrepareOne(k, state, t)) return false;
      t -= FChildren.Item(k)->Duration();
    }
  }
  return true;
}

bool TVrane_Sequencer::PrepareAt(TVrane_StateVar state, bool currentOnly) {
  if (!FPrerenderer->Pause()) return false;
  const int n = FChildren.Count();
  double t = state.Time;
  const int i = Locate(t, FLoop);
  if (i < 0 || n == 0) return true;
  if (FBufferSize >= 0) return PrepareWindow(state, i, t, currentOnly);
  return currentOnly || PrepareAll(state, i, t);
}

void TVrane_Sequencer::ResumePreRenderer() {
  FPrerenderer->SetLoop(true);
}

void TVrane_Sequencer::PreRender(TVrane_StateVar state) {
  // Everything of the window, unless the caller gave up meanwhile.
  if (PrepareAt(state, false) && FBufferSize < 0 && !FLoop && state.Buffer) {
    double t = state.Time;
    if (Locate(t, FLoop) >= 0 && FChildren.Count() > 0) state.Buffer->fill();
  }
  FPrerenderer->SetLoop(true);
}

void TVrane_Sequencer::PreRender(TVrane_StateVar state, TVrane_LevelVar level) {
  const int n = FChildren.Count();
  if (FBufferSize >= 0) {
    double t = state.Time;
    const int i = Locate(t, false);
    if (FPrerenderer->Pause()) PrepareWindow(state, i, t, false);
    FPrerenderer->SetLoop(true);
    return;
  }
  const float base = level.Level, span = level.LevelScale;
  if (n > 0) level.LevelScale = span / float(n);
  for (int j = 0; j < n; ++j) {
    FChildren.Item(j)->PreRender(state, level);
    state.Time = std::max(0.0, state.Time - FChildren.Item(j)->Duration());
    level.Level = base + float(j) * span / float(n);
    if (level.OnLevel) level.OnLevel(level.Level);
  }
}

void TVrane_Sequencer::Render(TVrane_StateVar state) {
  const int n = FChildren.Count();
  if (n == 0) return;
  double t = state.Time;
  const int i = Locate(t, FLoop);
  if (i < 0 || i >= n) return;
  state.Time = t;
  FChildren.Item(i)->Render(state);
}

void TVrane_Sequencer::PostRender(VRANE_POSTRENDER_LEVEL level) {
  // The thread pauses: a pre-render in flight would otherwise rebuild what
  // is released here. Its decode is given up: all of it goes.
  FPrerenderer->Pause(true);
  FPrerenderer->Clear();
  FChildren.PostRender(level);
  FPrerenderer->SetLoop(true);
}

int TVrane_Sequencer::RenderAudio(TVrane_StateVar state) {
  const int n = FChildren.Count();
  if (n == 0 || !state.Buffer) return 0;
  double t = FTime;
  int i = Locate(t, FLoop);
  // Each sequence is asked once a pass; what they leave unfilled is silence
  // (no sequence kind of the player makes sound).
  for (int asked = 0; i >= 0 && i < n && asked < n && !state.Buffer->filled(); ++asked) {
    if (FChildren.Item(i)->RenderAudio(state) == 0) {
      ++i;
      if (FLoop && i >= n) i = 0;
    }
  }
  if (!state.Buffer->filled()) state.Buffer->fill();
  return 0;
}
