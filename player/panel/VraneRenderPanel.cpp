#include "VraneRenderPanel.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <chrono>
#include <climits>
#include <cmath>

#include "U_Vrane_Renderable.h"
#include "U_Vrane_Sequencer.h"

namespace {

constexpr std::int32_t PRERENDER_ALL = 2147483647;

// How long a seek's preparation may keep the picture of the place sought
// from the screen before the loader scene says it is loading: a picture
// that is ready, or decodes at once, is not preceded by a flash of text.
constexpr std::int64_t kLoaderAfterMs = 250;

std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The sequencers of a scene that are not inside another: those whose
// windows a seek prepares.
void CollectSequencers(TVrane_Node *node, std::vector<TVrane_Sequencer *> &out) {
  if (!node) return;
  if (auto *sequencer = dynamic_cast<TVrane_Sequencer *>(node)) {
    out.push_back(sequencer);
    return;
  }
  for (int k = 0; k < node->GetChildCount(); ++k) CollectSequencers(node->GetChild(k), out);
}

TVraneShiftState ShiftOf(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons = Qt::NoButton,
                         bool dbl = false) {
  TVraneShiftState s = 0;
  if (keys & Qt::ShiftModifier) s |= ssShift;
  if (keys & Qt::AltModifier) s |= ssAlt;
  if (keys & Qt::ControlModifier) s |= ssCtrl;
  if (buttons & Qt::LeftButton) s |= ssLeft;
  if (buttons & Qt::RightButton) s |= ssRight;
  if (buttons & Qt::MiddleButton) s |= ssMiddle;
  if (dbl) s |= ssDouble;
  return s;
}

// The scene's button numbers: 0 left, 1 right, 2 middle.
int ButtonOf(Qt::MouseButton b) {
  switch (b) {
    case Qt::RightButton: return 1;
    case Qt::MiddleButton: return 2;
    default: return 0;
  }
}

// The virtual-key codes the scene's key handlers compare with.
std::uint16_t VirtualKey(int key) {
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
    return std::uint16_t(key);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return std::uint16_t(0x70 + key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    default: return 0;
  }
}

}  // namespace

TVraneRenderPanel::TVraneRenderPanel(QWidget *parent, TVraneTimeSource time)
    : TVraneTimedPanel(parent, std::move(time)),
      FBuffer(std::make_unique<TVrane_AudioBuffer>()),
      FScratch(std::make_unique<std::array<std::uint8_t, VRANE_AUDIO_BLOCK_BYTES>>()) {
  const QSize size = DeviceSize();
  FWidth = size.width();
  FHeight = size.height();
  setMouseTracking(true);
}

TVraneRenderPanel::~TVraneRenderPanel() {
  // The clocks call into this panel: they stop before its members go.
  StopClocks();
}

TCancelFlagPtr TVraneRenderPanel::BeginPreparation() {
  std::lock_guard lk(FPreparationLock);
  if (FPreparationsEnded) return nullptr;
  FPreparation = std::make_shared<TCancelFlag>();
  return FPreparation;
}

void TVraneRenderPanel::EndPreparation() {
  std::lock_guard lk(FPreparationLock);
  FPreparation.reset();
}

void TVraneRenderPanel::CancelPreparation() {
  std::lock_guard lk(FPreparationLock);
  if (FPreparation) FPreparation->Raise();
}

void TVraneRenderPanel::CancelClockWork() {
  std::lock_guard lk(FPreparationLock);
  FPreparationsEnded = true;
  if (FPreparation) FPreparation->Raise();
}

bool TVraneRenderPanel::ShowsLoaderForSeek() const {
  const std::int64_t since = FSeekWaitSince;
  return since >= 0 && SteadyMs() - since >= kLoaderAfterMs;
}

void TVraneRenderPanel::SetSeekWait(bool waiting) {
  if (!waiting) {
    if (FSeekWaitSince.exchange(-1) >= 0) QueueRepaint();
    return;
  }
  FSeekWaitSince = SteadyMs();
  // A paused show draws only when asked: the loader is asked for when it is
  // due, should the picture not be ready by then.
  VranePostToGui(this, [this] { QTimer::singleShot(int(kLoaderAfterMs) + 20, this, [this] { update(); }); });
}

bool TVraneRenderPanel::PrepareSequencers(TVrane_Renderable &scene, const TVrane_StateVar &state, bool seek) {
  std::vector<TVrane_Sequencer *> sequencers;
  CollectSequencers(&scene, sequencers);
  bool done = true;
  // What draws at the time first, for every sequencer; then the rest of
  // their windows.
  if (seek) SetSeekWait(true);
  for (TVrane_Sequencer *sequencer : sequencers) done = done && sequencer->PrepareAt(state, true);
  if (seek) SetSeekWait(false);
  for (TVrane_Sequencer *sequencer : sequencers) done = done && sequencer->PrepareAt(state, false);
  // Given up: the threads go on as they were (the scene is being let go).
  if (!done)
    for (TVrane_Sequencer *sequencer : sequencers) sequencer->ResumePreRenderer();
  return done;
}

TVraneViewport TVraneRenderPanel::LetterBox(int Width, int Height, float AspectRatio) {
  TVraneViewport vp;
  vp.MinZ = -100;
  vp.MaxZ = 100;
  int w, h;
  if (AspectRatio < 0) {
    w = Width;
    h = Height;
  } else if (Height <= 0 || Width < 0) {
    w = h = 1;
  } else if (double(Width) / Height > AspectRatio) {
    h = Height;
    w = int(std::nearbyint(double(Height) * AspectRatio));
  } else {
    w = Width;
    // Aspect 0 divides to infinity: the height is then the whole panel's.
    const double hh = AspectRatio > 0 ? std::nearbyint(double(Width) / AspectRatio) : double(Height);
    h = int(std::min<double>(hh, INT_MAX / 2));
  }
  vp.X = std::uint32_t((Width - w) / 2);
  vp.Y = std::uint32_t((Height - h) / 2);
  vp.Width = std::uint32_t(std::max(w, 1));
  vp.Height = std::uint32_t(std::max(h, 1));
  return vp;
}

void TVraneRenderPanel::SyncSize() const {
  // The GUI thread owns the geometry (a hidden widget hears of a resize only
  // when shown); the clock threads read the copy.
  if (QThread::currentThread() == thread()) {
    const QSize size = DeviceSize();
    FWidth = size.width();
    FHeight = size.height();
  }
}

TVraneViewport TVraneRenderPanel::GetViewport() const {
  SyncSize();
  return LetterBox(FWidth, FHeight, FAspectRatio);
}

// What every entry point hands the scene: the device, the sound buffer, the
// position, the letter-boxed viewport and "pre-render everything".
TVrane_StateVar TVraneRenderPanel::BaseState(bool panel_aspect) const {
  SyncSize();
  TVrane_StateVar state;
  state.Device = Direct3DDevice();
  state.ViewPort = GetViewport();
  state.Alpha = 1.0f;
  state.Buffer = FBuffer.get();
  state.Synchronize = false;
  state.Time = GetSeek();
  state.Font.Family = QStringLiteral("Arial");
  state.Font.Size = 20;
  state.Font.FontStyle = 0;
  state.Font.Color = TColor4b{0, 0, 0, 255};
  state.PrerenderLevel = PRERENDER_ALL;
  state.AspectRatio = panel_aspect ? (FHeight > 0 ? float(FWidth) / float(FHeight) : 0.0f)
                                   : FAspectRatio.load();
  return state;
}

void TVraneRenderPanel::resizeEvent(QResizeEvent *event) {
  LockAll();
  const QSize size = DeviceSize();
  FWidth = size.width();
  FHeight = size.height();
  UnlockAll();
  TVraneTimedPanel::resizeEvent(event);
}

void TVraneRenderPanel::Render() {
  std::lock_guard lk(Mutex);
  TVraneDevice *dev = Direct3DDevice();
  if (!dev) return;
  SyncSize();
  const int W = FWidth, H = FHeight;
  TVraneViewport whole;
  whole.Width = std::uint32_t(std::max(W, 1));
  whole.Height = std::uint32_t(std::max(H, 1));
  whole.MinZ = -100;
  whole.MaxZ = 100;
  dev->SetViewport(whole);
  dev->Clear(VRANE_CLEAR_TARGET | VRANE_CLEAR_ZBUFFER | VRANE_CLEAR_STENCIL, 0xFF141414, 0.0f, 0);

  const TVraneViewport vp = GetViewport();
  dev->SetViewport(vp);
  const std::uint32_t c = 0xFF000000u | (Color().rgb() & 0xFFFFFFu);
  if (FZBuffer) {
    dev->SetZEnable(true);
    dev->Clear(VRANE_CLEAR_TARGET | VRANE_CLEAR_ZBUFFER, c, 1.0f, 0);
  } else {
    dev->SetZEnable(false);
    dev->Clear(VRANE_CLEAR_TARGET, c, 1.0f, 0);
  }
  if (OnBeforeDXPaint) OnBeforeDXPaint(this, dev);

  TVrane_StateVar state = BaseState(false);
  state.OffsetX = FOffsetX;
  state.OffsetY = FOffsetY;
  state.LightOn = 0;
  dev->SetTransform(TVraneTransform::Texture0, MatrixfIdentity());
  dev->SetTransform(TVraneTransform::View, MatrixfIdentity());
  const float a = FAspectRatio > 0 ? FAspectRatio.load() : (H > 0 ? float(W) / float(H) : 1.0f);
  TMatrixf projection;  // zero but the diagonal
  projection.m[0][0] = 2.0f;
  projection.m[1][1] = 2.0f * a;
  projection.m[2][2] = -0.1f;
  projection.m[3][3] = 1.0f;
  dev->SetTransform(TVraneTransform::Projection, projection);
  state.ViewPort = vp;

  // The loader scene also stands in for a place sought whose pictures are
  // still being decoded.
  if (FLoader && (FLoading || ShowsLoaderForSeek()))
    FLoader->Render(state);
  else if (FProject)
    FProject->Render(state);
  if (OnDXPaint) OnDXPaint(this, dev);
  if (OnAfterDXPaint) OnAfterDXPaint(this, dev);
}

void TVraneRenderPanel::StopShow() {
  // The pass in which the clock takes the stop over idles once more: the
  // show is stopped already and the host has heard of it. A stop the host
  // asked for is no end of the show.
  const TVrane_Renderer *clock = VideoClock();
  if (!clock || GetRun() == VRANETP_STOP || clock->StateRequest() == TVrane_Renderer::STATE_STOPPED) return;
  SetRun(VRANETP_STOP);
  // The host hears of the end now, with the panel as Sender, and once more
  // when the clock takes the stop over.
  if (TNotifyEvent stop = GetOnStop()) stop(this);
}

void TVraneRenderPanel::Idle() {
  std::lock_guard lk(Mutex);
  TVrane_StateVar state;
  FillState(state);
  if (FLoading && FLoader) {
    FLoader->idle(state);
    return;
  }
  // Nothing to play: the show is over as soon as it starts.
  if (!FProject) {
    StopShow();
    return;
  }
  if (!state.Device) return;
  const double duration = FProject->GetDuration();
  if (duration >= 0) {
    if (GetSeek() > duration) StopShow();
    FProject->idle(state);
  } else {
    FProject->idle(state);
    if (state.Animated == 0) StopShow();
  }
  ApplyState(state);
}

void TVraneRenderPanel::VideoIdled() { QueueRepaint(); }

void TVraneRenderPanel::QueueRepaint() {
  // From a clock thread: the paint itself runs on the GUI thread.
  VranePostToGui(this, [this] { update(); });
}

void TVraneRenderPanel::FillState(TVrane_StateVar &state) {
  // Sound plays no part here: without a sound device the show idles, takes
  // input and stops like any other.
  if (!Direct3DDevice() || !FProject) return;
  state = BaseState(true);
  state.OffsetX = FOffsetX;
  state.OffsetY = FOffsetY;
  state.Animated = 0;
  state.Refresh = false;
  state.LightOn = 0;
  state.MouseX = FMouseX;
  state.MouseY = FMouseY;
}

void TVraneRenderPanel::ApplyState(const TVrane_StateVar &state) {
  if (!FVraneParent) return;
  if (state.OffsetX == FOffsetX && state.OffsetY == FOffsetY) return;
  FOffsetX = state.OffsetX;
  FOffsetY = state.OffsetY;
  QMetaObject::invokeMethod(FVraneParent, [p = FVraneParent] { p->VraneUpdate(); },
                            Qt::AutoConnection);
}

void TVraneRenderPanel::RenderAudio() {
  std::lock_guard lk(AudioMutex);
  if (!Direct3DDevice() || !FProject) return;
  TVrane_StateVar state = BaseState(false);
  // The sound follows the audio clock, which takes a seek over on its own
  // pass; the video clock may not have reached the new place yet.
  if (AudioClock()) state.Time = AudioClock()->GetSeek();
  TVrane_Renderable *scene = FLoading && FLoader ? FLoader : FProject;
  scene->PreRenderAudio(state);
  scene->RenderAudio(state);
}

void TVraneRenderPanel::FillAudio() {
  {
    // The scene is swapped under both locks: either suffices to read it.
    std::lock_guard lk(AudioMutex);
    if (!Direct3DDevice() || !FProject) return;
  }
  RenderAudio();
  {
    std::lock_guard lk(AudioMutex);
    if (FDSB) FeedVraneAudioSink(*FBuffer, *FDSB, FVolume, *FScratch);
  }
  RenderAudio();
}

void TVraneRenderPanel::ResetSoundBuffer() { FBuffer->reset(); }

void TVraneRenderPanel::ResetAudio() {
  // One preparation of the show at a time: a change of the show gives this
  // one up and waits for it to end.
  std::lock_guard prep(FPrepareMutex);
  // Prepared for where the audio clock has gone: the video clock may not
  // have taken the same seek over yet.
  const double time = AudioClock() ? AudioClock()->GetSeek() : GetSeek();
  TVrane_Renderable *project;
  TVrane_StateVar state;
  {
    // The show is replaced under both locks: either suffices to read it.
    std::lock_guard lk(AudioMutex);
    project = FProject;
    state = BaseState(false);
    FillState(state);
    state.Time = time;
  }
  if (!Direct3DDevice() || !project) return;
  // The pictures of the place are read and decoded first, with no lock of
  // the panel held, under a flag of this preparation's own: the frames go on
  // being drawn meanwhile, and a close gives the decodes up.
  bool prepared = false;
  if (const TCancelFlagPtr flag = BeginPreparation()) {
    const TCancelScope scope(flag);
    prepared = PrepareSequencers(*project, state, true);
  }
  EndPreparation();
  if (!prepared) return;
  // The locks for what is left: taking the pictures in (ready now) and the
  // sound.
  LockAll();
  if (FDSB) FDSB->Clear();
  FBuffer->reset();
  FSoundStale = false;
  PreRenderAt(time, nullptr);
  FillAudio();
  UnlockAll();
  // The pictures of the new place are ready now: a paused show draws no
  // other frame that would show them.
  QueueRepaint();
}

void TVraneRenderPanel::SetProject(TVrane_Renderable *Value) {
  // Only this thread writes it.
  if (Value == FProject) return;
  // A preparation of the old show is given up: its pictures are not wanted.
  CancelPreparation();
  std::lock_guard prep(FPrepareMutex);
  TVrane_StateVar state;
  LockAll();
  state = BaseState(false);
  if (FProject) FProject->PostRender(PRL_HIGH);
  FProject = Value;
  update();
  UnlockAll();
  if (!Value) return;
  // The new show's first pictures are decoded with no lock of the panel held
  // (under the caller's cancel flag), then taken in under both.
  if (!PrepareSequencers(*Value, state, false)) return;
  LockAll();
  if (FProject == Value) Value->PreRender(state);
  UnlockAll();
}

void TVraneRenderPanel::SetLoader(TVrane_Renderable *Value) {
  LockAll();
  if (Direct3DDevice() && Value != FLoader) {
    TVrane_StateVar state = BaseState(true);
    FLoader = Value;
    if (FLoader) {
      TVrane_LevelVar level;
      level.Level = 0;
      level.LevelScale = 1;
      FLoader->PreRender(state, level);
    }
    update();
  }
  UnlockAll();
}

void TVraneRenderPanel::UpdateLoader() {
  if (!Direct3DDevice() || !FLoading || !FLoader) return;
  TVrane_StateVar state = BaseState(true);
  state.Synchronize = true;
  FLoader->PreRender(state);
  repaint();
}

void TVraneRenderPanel::PreRender(const TVranePrerenderLevelEvent &OnLevel) {
  std::lock_guard prep(FPrepareMutex);
  PreRenderAt(GetSeek(), OnLevel);
}

void TVraneRenderPanel::PreRenderAt(double time, const TVranePrerenderLevelEvent &OnLevel) {
  if (!Direct3DDevice()) return;
  TVrane_StateVar state = BaseState(false);
  FillState(state);
  state.Time = time;
  if (!FProject) return;
  {
    // The audio clock may be filling it.
    std::lock_guard lk(AudioMutex);
    FBuffer->reset();
  }
  if (OnLevel) {
    TVrane_LevelVar level;
    level.OnLevel = OnLevel;
    level.Level = 0;
    level.LevelScale = 1;
    FProject->PreRender(state, level);
  } else {
    FProject->PreRender(state);
  }
}

void TVraneRenderPanel::PostRender(VRANE_POSTRENDER_LEVEL level) {
  if (FProject) FProject->PostRender(level);
}

bool TVraneRenderPanel::SceneInput() const { return Direct3DDevice() && FProject; }

void TVraneRenderPanel::keyPressEvent(QKeyEvent *event) {
  if (SceneInput()) {
    TVrane_StateVar state;
    FillState(state);
    std::uint16_t key = VirtualKey(event->key());
    FProject->KeyDown(state, key, ShiftOf(event->modifiers()));
    ApplyState(state);
    const QString text = event->text();
    if (!text.isEmpty()) {
      FillState(state);
      char16_t ch = text.at(0).unicode();
      FProject->KeyPress(state, ch);
      ApplyState(state);
    }
  }
  TVraneTimedPanel::keyPressEvent(event);
}

void TVraneRenderPanel::keyReleaseEvent(QKeyEvent *event) {
  if (SceneInput()) {
    TVrane_StateVar state;
    FillState(state);
    std::uint16_t key = VirtualKey(event->key());
    FProject->KeyUp(state, key, ShiftOf(event->modifiers()));
    ApplyState(state);
  }
  TVraneTimedPanel::keyReleaseEvent(event);
}

void TVraneRenderPanel::mousePressEvent(QMouseEvent *event) {
  const QPoint p = DevicePoint(event->position());
  FMouseX = p.x();
  FMouseY = p.y();
  if (!SceneInput()) return;
  setFocus(Qt::MouseFocusReason);
  TVrane_StateVar state;
  FillState(state);
  FProject->MouseDown(state, ButtonOf(event->button()),
                      ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
  ApplyState(state);
  TVranePanel::mousePressEvent(event);  // keeps the drag start
}

void TVraneRenderPanel::mouseDoubleClickEvent(QMouseEvent *event) {
  // The second press of a double click reaches neither the scene nor the
  // drag start (QWidget's default would send it on as a press); the host's
  // double click (full screen) still fires.
  if (OnDblClick) OnDblClick(this);
  event->accept();
}

void TVraneRenderPanel::mouseMoveEvent(QMouseEvent *event) {
  const QPoint p = DevicePoint(event->position());
  FMouseX = p.x();
  FMouseY = p.y();
  FMouseInside = true;
  if (SceneInput()) {
    TVrane_StateVar state;
    FillState(state);
    FProject->MouseMove(state, ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
    if (state.Animated > 0 && GetRun() != VRANETP_RUN) SetRun(VRANETP_RUN);
    if (state.Refresh) update();
  }
  TVraneTimedPanel::mouseMoveEvent(event);
}

void TVraneRenderPanel::mouseReleaseEvent(QMouseEvent *event) {
  const QPoint p = DevicePoint(event->position());
  if (SceneInput()) {
    TVrane_StateVar state;
    FillState(state);
    FProject->MouseUp(state, ButtonOf(event->button()),
                      ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
    ApplyState(state);
  }
  TVraneTimedPanel::mouseReleaseEvent(event);
}

void TVraneRenderPanel::wheelEvent(QWheelEvent *event) {
  if (SceneInput()) {
    setFocus(Qt::MouseFocusReason);
    const QPoint p = DevicePoint(event->position());
    TVrane_StateVar state;
    FillState(state);
    FProject->MouseWheel(state, ShiftOf(event->modifiers(), event->buttons()),
                         float(event->angleDelta().y()), p.x(), p.y());
    ApplyState(state);
  }
  TVraneTimedPanel::wheelEvent(event);
}

void TVraneRenderPanel::leaveEvent(QEvent *event) {
  // Reported once per leave, with where the pointer went.
  if (SceneInput() && FMouseInside) {
    FMouseInside = false;
    const QPoint p = DevicePoint(mapFromGlobal(QCursor::pos()));
    TVrane_StateVar state;
    FillState(state);
    FProject->MouseLeave(state, p.x(), p.y());
  }
  TVraneTimedPanel::leaveEvent(event);
}

void TVraneRenderPanel::DragMouseOver(Qt::KeyboardModifiers Shift, int X, int Y) {
  FMouseInside = true;
  if (!SceneInput()) return;
  TVrane_StateVar state;
  FillState(state);
  FProject->DragMouseOver(state, ShiftOf(Shift), X, Y);
  ApplyState(state);
  if (state.Animated > 0 && GetRun() != VRANETP_RUN) SetRun(VRANETP_RUN);
}

void TVraneRenderPanel::GetDropIndex(QPoint Point, int &index, bool &over) {
  if (!SceneInput()) return;
  TVrane_StateVar state;
  FillState(state);
  FProject->DragMouseOver(state, 0, Point.x(), Point.y(), index, over);
}
