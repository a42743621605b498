#pragma once
// The control on which the player shows a show: a timed panel holding a
// project scene and a loader scene (shown while a project loads). It draws
// the active scene letter-boxed to a fixed aspect ratio with an orthographic
// projection, steps it on the video clock, streams its sound on the audio
// clock and forwards keyboard, mouse and drag input to it.
//
// Threads: Render runs on the GUI thread (paint), Idle on the video clock
// thread, the sound operations on the audio clock thread. Render and Idle
// hold Mutex for their whole run; SetProject, SetLoader and ResetAudio take
// AudioMutex and then Mutex. Clock threads make no GL call: the viewport goes
// into the render state only, and the repaint is a queued update().
//
// No picture is read or decoded while AudioMutex or Mutex is held, so a
// frame is never kept waiting for one. A preparation of the show (ResetAudio
// at a seek on the audio clock, SetProject and PreRender on the GUI thread)
// holds PrepareMutex instead, one at a time, taken before the other two: its
// sequencers prepare their windows without the panel's locks (they may, as
// their pre-render threads do the same), and the locks are taken only to
// take what was decoded in and for the sound. ResetAudio decodes under a
// cancel flag of its own, raised when the show is replaced (SetProject) or
// the clocks stop, so neither waits for a decode; the timed panel holds both
// clocks at the place sought while it runs. While the pictures drawn at that
// place are still being decoded (after a moment), Render draws the loader
// scene in the show's place.

#include <array>
#include <atomic>
#include <memory>

#include "AbandonableCall.h"
#include "U_Vrane_AudioBuffer.h"
#include "VraneTimedPanel.h"

class TVrane_Renderable;

class TVraneRenderPanel : public TVraneTimedPanel {
  Q_OBJECT
 public:
  explicit TVraneRenderPanel(QWidget *parent = nullptr,
                             TVraneTimeSource time = VraneSteadyHundredths);
  ~TVraneRenderPanel() override;

  // The letter-boxed picture area of a W × H panel.
  static TVraneViewport LetterBox(int Width, int Height, float AspectRatio);
  TVraneViewport GetViewport() const;

  float GetAspectRatio() const { return FAspectRatio; }
  void SetAspectRatio(float a) { FAspectRatio = a; }
  TVrane_Renderable *GetProject() const { return FProject; }
  void SetProject(TVrane_Renderable *Value);
  TVrane_Renderable *GetLoader() const { return FLoader; }
  void SetLoader(TVrane_Renderable *Value);
  void UpdateLoader();
  bool GetLoading() const { return FLoading; }
  void SetLoading(bool v) { FLoading = v; }
  float GetOffsetX() const { return FOffsetX; }
  float GetOffsetY() const { return FOffsetY; }
  void SetOffsetX(float v) { FOffsetX = v; }
  void SetOffsetY(float v) { FOffsetY = v; }
  TVraneCustomPanel *GetVraneParent() const { return FVraneParent; }
  void SetVraneParent(TVraneCustomPanel *p) { FVraneParent = p; }
  bool GetZBuffer() const { return FZBuffer; }
  void SetZBuffer(bool v) { FZBuffer = v; }
  TVrane_AudioBuffer &Buffer() { return *FBuffer; }

  TVraneDeviceEvent OnBeforeDXPaint;
  TVraneDeviceEvent OnAfterDXPaint;
  TNotifyEvent OnDblClick;

  void PreRender(const TVranePrerenderLevelEvent &OnLevel) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;
  void Render() override;
  void DragMouseOver(Qt::KeyboardModifiers Shift, int X, int Y) override;
  void GetDropIndex(QPoint Point, int &index, bool &over) override;

  virtual void FillState(TVrane_StateVar &state);
  virtual void ApplyState(const TVrane_StateVar &state);
  void RenderAudio();

  // Tests: draw and idle through a device of their own (a recording one).
  using TVranePanel::UseDevice;
  // The scene step and the sound pass, callable without the clocks (tests).
  void Idle() override;
  void FillAudio() override;
  void ResetAudio() override;

 protected:
  void VideoIdled() override;
  void ResetSoundBuffer() override;
  void CancelClockWork() override;
  void keyPressEvent(QKeyEvent *event) override;
  void keyReleaseEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  TVrane_StateVar BaseState(bool panel_aspect) const;
  void PreRenderAt(double time, const TVranePrerenderLevelEvent &OnLevel);
  // The windows of scene's sequencers, prepared at state.Time on the calling
  // thread with no lock of the panel held (under PrepareMutex): false when
  // the calling thread's cancel flag stopped it. With seek, the loader may
  // stand in meanwhile (SetSeekWait).
  bool PrepareSequencers(TVrane_Renderable &scene, const TVrane_StateVar &state, bool seek);
  // ResetAudio's cancel flag: null when the clocks are stopping.
  TCancelFlagPtr BeginPreparation();
  void EndPreparation();
  // Raises the flag of the preparation in progress, from any thread.
  void CancelPreparation();
  void SetSeekWait(bool waiting);
  bool ShowsLoaderForSeek() const;
  void QueueRepaint();
  void StopShow();
  bool SceneInput() const;

  std::atomic<float> FAspectRatio{4.0f / 3.0f};
  TVrane_Renderable *FProject = nullptr;  // not owned
  TVrane_Renderable *FLoader = nullptr;   // not owned
  std::unique_ptr<TVrane_AudioBuffer> FBuffer;
  std::unique_ptr<std::array<std::uint8_t, VRANE_AUDIO_BLOCK_BYTES>> FScratch;
  std::atomic<bool> FLoading{false};
  std::atomic<float> FOffsetX{0}, FOffsetY{0};
  TVraneCustomPanel *FVraneParent = nullptr;
  std::atomic<bool> FZBuffer{true};
  std::atomic<int> FMouseX{0}, FMouseY{0};
  void SyncSize() const;
  mutable std::atomic<int> FWidth{0}, FHeight{0};  // the size, for the clock threads
  bool FMouseInside = false;

  std::recursive_mutex FPrepareMutex;  // one preparation of the show at a time
  std::mutex FPreparationLock;         // the two below
  TCancelFlagPtr FPreparation;         // ResetAudio's, while it prepares
  bool FPreparationsEnded = false;     // the clocks stop: none starts
  // Since when (steady milliseconds) a seek waits for the pictures drawn at
  // its place; -1 when none does.
  std::atomic<std::int64_t> FSeekWaitSince{-1};
};
