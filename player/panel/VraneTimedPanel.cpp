#include "VraneTimedPanel.h"

#include <cmath>

TVraneTimedPanel::TVraneTimedPanel(QWidget *parent, TVraneTimeSource time)
    : TVranePanel(parent),
      FAudioGL(std::make_unique<TVraneWorkerGL>()),
      FRenderAudioThread(std::make_unique<TVrane_Renderer>(time, true, "audio clock")),
      FRenderThread(std::make_unique<TVrane_Renderer>(time, true, "video clock")) {
  FRenderThread->SetOnIdle([this](void *) { VideoIdle(); });
  FRenderThread->SetOnSeek([this](void *) {
    if (OnSeek) OnSeek(this, GetSeek());
  });
  FRenderThread->SetSleepTime(10);

  FRenderAudioThread->SetOnIdle([this](void *) { FillAudio(); });
  FRenderAudioThread->SetOnSeek([this](void *) {
    // The place sought is prepared before the show goes on from it: both
    // clocks stand there meanwhile. The play clock goes back to it when it
    // has run on since it took the seek over, unless a later seek waits.
    const std::int64_t at = std::llround(FRenderAudioThread->GetSeek() * 100.0);
    FRenderAudioThread->Hold();
    FRenderThread->Hold(FRenderAudioThread->SeekRequest() < 0 ? at : -1);
    {
      // The reset pre-renders the scene, which may upload textures.
      TVraneWorkerGLScope gl(*this, *FAudioGL);
      ResetAudio();
    }
    FillAudio();
    FRenderThread->Release();
    FRenderAudioThread->Release();
    if (OnSeek) OnSeek(this, GetSeek());
  });
  FRenderAudioThread->SetOnStart([this](void *) { AudioStart(); });
  FRenderAudioThread->SetOnStop([this](void *) { AudioStop(true); });
  FRenderAudioThread->SetOnPause([this](void *) { AudioStop(false); });
  FRenderAudioThread->SetSleepTime(10);
}

TVraneTimedPanel::~TVraneTimedPanel() { StopClocks(); }

void TVraneTimedPanel::StopClocks() {
  // Work a clock is busy with gives up first: a preparation's decodes.
  CancelClockWork();
  // Both stop before either is freed: the video clock's idle step may still
  // ask the audio clock to stop.
  if (FRenderThread) FRenderThread->Terminate();
  if (FRenderAudioThread) FRenderAudioThread->Terminate();
  FRenderAudioThread.reset();
  FRenderThread.reset();
  // The audio clock's thread has ended: its context is current nowhere.
  FAudioGL.reset();
}

void TVraneTimedPanel::SetRun(VRANETP_STATE Value) {
  if (!FRenderThread) return;
  int state;
  switch (Value) {
    case VRANETP_STOP: state = TVrane_Renderer::STATE_STOPPED; break;
    case VRANETP_PAUSE: state = TVrane_Renderer::STATE_PAUSED; break;
    case VRANETP_RUN: state = TVrane_Renderer::STATE_RUNNING; break;
    default: return;
  }
  FRenderThread->SetState(state);
  FRenderAudioThread->SetState(state);
}

VRANETP_STATE TVraneTimedPanel::GetRun() const {
  if (!FRenderThread) return VRANETP_STOP;
  switch (FRenderThread->GetState()) {
    case TVrane_Renderer::STATE_RUNNING: return VRANETP_RUN;
    case TVrane_Renderer::STATE_PAUSED: return VRANETP_PAUSE;
    default: return VRANETP_STOP;
  }
}

void TVraneTimedPanel::SetSeek(double seconds) {
  if (!FRenderThread) return;
  FRenderThread->SetSeek(seconds);
  FRenderAudioThread->SetSeek(seconds);
}

double TVraneTimedPanel::GetSeek() const { return FRenderThread ? FRenderThread->GetSeek() : 0.0; }

double TVraneTimedPanel::GetSeekTarget() const {
  if (!FRenderThread) return 0.0;
  // The clock moves the position before it drops the request: read in this
  // order, a request taken over in between is seen as the position.
  const std::int64_t pending = FRenderThread->SeekRequest();
  return pending >= 0 ? double(pending) / 100.0 : FRenderThread->GetSeek();
}

void TVraneTimedPanel::SetAudio(bool Value) {
  std::lock_guard lk(AudioMutex);
  FAudio = Value;
  if (!FDSB) return;
  if (Value) {
    FVolume = FCuttedVolume;
  } else {
    FCuttedVolume = FVolume;
    FVolume = -10000;
  }
}

bool TVraneTimedPanel::GetAudio() const { return FAudio; }

int TVraneTimedPanel::GetVolume() const { return FVolume; }

void TVraneTimedPanel::SetVolume(int volume) {
  std::lock_guard lk(AudioMutex);
  FVolume = volume;
}

void TVraneTimedPanel::LockAll() {
  AudioMutex.lock();
  Mutex.lock();
}

void TVraneTimedPanel::UnlockAll() {
  Mutex.unlock();
  AudioMutex.unlock();
}

void TVraneTimedPanel::SetAudioSink(std::unique_ptr<TVraneAudioSink> sink) {
  std::lock_guard lk(AudioMutex);
  FDSB = sink ? std::move(sink) : std::make_unique<TVraneNullAudioSink>();
}

void TVraneTimedPanel::VideoIdle() {
  Idle();
  VideoIdled();
  if (OnSeek) OnSeek(this, GetSeek());
}

void TVraneTimedPanel::AudioStart() {
  std::lock_guard lk(AudioMutex);
  // After a stop the queue and the double buffer hold the old run's sound:
  // they are emptied so the scene renders afresh for the new position. After
  // a pause the queue is exactly what follows the paused moment and stays.
  if (FSoundStale) {
    if (FDSB) FDSB->Clear();
    ResetSoundBuffer();
    FSoundStale = false;
  }
  FillAudio();
  if (FDSB) FDSB->Pause(false);
}

void TVraneTimedPanel::AudioStop(bool stopped) {
  std::lock_guard lk(AudioMutex);
  if (FDSB) FDSB->Pause(true);
  if (stopped) FSoundStale = true;
}
