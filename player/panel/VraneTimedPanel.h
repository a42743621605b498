#pragma once
// The panel with the two playback clocks: the video clock steps the scene
// and asks for a repaint, the audio clock keeps the sound sink fed. It offers
// one play state and one position for both.
//
// Threads: Run, Seek, Audio and the event setters are called on the GUI
// thread. The clocks call Idle, VideoIdled, FillAudio and ResetAudio on their
// own threads; the clock events fire after the clock's lock is released. The
// panel's locks are always taken AudioMutex first, then Mutex. A seek taken
// over by the audio clock holds both clocks at the place sought (the video
// clock set back to it when it ran on) while ResetAudio prepares it, and
// lets them run on from there after. StopClocks first asks the clocks' work
// to give up (CancelClockWork), then stops and joins them before anything
// they use is freed.

#include <atomic>
#include <mutex>

#include "U_Vrane_Renderer.h"
#include "VranePanel.h"

enum VRANETP_STATE { VRANETP_STOP, VRANETP_PAUSE, VRANETP_RUN };

using TVraneNotifySingleEvent = std::function<void(void *Sender, double Value)>;

class TVraneTimedPanel : public TVranePanel {
  Q_OBJECT
 public:
  // `time` is the clocks' time source (tests pass a fake one).
  explicit TVraneTimedPanel(QWidget *parent = nullptr,
                            TVraneTimeSource time = VraneSteadyHundredths);
  ~TVraneTimedPanel() override;

  virtual void SetRun(VRANETP_STATE Value);
  VRANETP_STATE GetRun() const;
  void SetSeek(double seconds);
  double GetSeek() const;
  // Where the show is going: the seek asked for and not yet taken over, else
  // the position. Steps made in quick succession add up from it.
  double GetSeekTarget() const;
  void SetAudio(bool Value);
  bool GetAudio() const;
  // The sink's volume in hundredths of a decibel (0 full, -10000 silence).
  int GetVolume() const;
  void SetVolume(int volume);

  TVraneNotifySingleEvent OnSeek;
  void SetOnStart(TNotifyEvent e) { FRenderThread->SetOnStart(std::move(e)); }
  void SetOnStop(TNotifyEvent e) { FRenderThread->SetOnStop(std::move(e)); }
  void SetOnPause(TNotifyEvent e) { FRenderThread->SetOnPause(std::move(e)); }
  TNotifyEvent GetOnStart() const { return FRenderThread->GetOnStart(); }
  TNotifyEvent GetOnStop() const { return FRenderThread->GetOnStop(); }
  TNotifyEvent GetOnPause() const { return FRenderThread->GetOnPause(); }

  void LockAll();
  void UnlockAll();
  void Lock() { Mutex.lock(); }
  void Unlock() { Mutex.unlock(); }
  void LockAudio() { AudioMutex.lock(); }
  void UnlockAudio() { AudioMutex.unlock(); }

  // Replaces the sound sink (a memory sink in tests, none for the null one).
  void SetAudioSink(std::unique_ptr<TVraneAudioSink> sink);
  TVraneAudioSink *AudioSink() const { return FDSB.get(); }

  // Stops and joins both clocks. The owner calls it before destroying the
  // panel: the clocks make virtual calls into it, which must not meet its
  // destructors. The destructors call it too, as a last resort.
  void StopClocks();

  TVrane_Renderer *VideoClock() const { return FRenderThread.get(); }
  TVrane_Renderer *AudioClock() const { return FRenderAudioThread.get(); }
  // The audio clock's GL context (its seek pre-renders the scene), for tests.
  const TVraneWorkerGL *AudioClockGL() const { return FAudioGL.get(); }

 protected:
  void LockScene() override { LockAll(); }
  void UnlockScene() override { UnlockAll(); }
  virtual void VideoIdled() {}
  virtual void FillAudio() {}
  virtual void ResetAudio() {}
  virtual void Idle() {}
  // Empties the sound double buffer (the render panel owns one).
  virtual void ResetSoundBuffer() {}
  // Asks the clocks' work in progress (ResetAudio's preparation) to give
  // up, from any thread; StopClocks calls it before it joins them.
  virtual void CancelClockWork() {}


  std::recursive_mutex Mutex;       // the scene
  std::recursive_mutex AudioMutex;  // the sound sink and the double buffer
  std::atomic<bool> FAudio{true};
  int FCuttedVolume = 0;  // GUI thread
  std::atomic<int> FVolume{0};
  bool FSoundStale = true;  // under AudioMutex: the queue holds a stopped run's sound

 private:
  void VideoIdle();
  void AudioStart();
  void AudioStop(bool stopped);

  std::unique_ptr<TVraneWorkerGL> FAudioGL;  // used on the audio clock's thread only
  std::unique_ptr<TVrane_Renderer> FRenderAudioThread;
  std::unique_ptr<TVrane_Renderer> FRenderThread;
};
