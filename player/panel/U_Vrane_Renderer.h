#pragma once
// The play clock: a thread that keeps a play position in hundredths of a
// second, turns run, pause, stop and seek requests into events and calls an
// idle handler in a loop while it runs.
//
// Threads: the setters and getters may be called from any thread (in the
// player, the GUI thread and the clock's own handlers). Every event fires on
// the clock thread (or, for a clock made without a thread, on the thread that
// drives it) after the clock's lock is released, so a handler may take other
// locks and call any setter of any clock without a lock-order cycle. Every
// request wakes the clock, so a stop or pause made while it waits takes
// effect at once, and so does a seek made while paused.
//
// A clock may be held (Hold, from any thread): its passes go on, and seeks
// are taken over, but its position does not run until Release, from where
// it stands then. The panel holds its play clock while the place sought is
// prepared, so the show goes on from that place, not from later.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Sender is the object that raises the event (Delphi's TNotifyEvent).
using TNotifyEvent = std::function<void(void *Sender)>;
using TVraneOnIdleEvent = TNotifyEvent;
using TVraneOnSeekEvent = TNotifyEvent;
using TVraneOnStateEvent = TNotifyEvent;

// "Now" in hundredths of a second since any fixed origin.
using TVraneTimeSource = std::function<std::int64_t()>;

// The program's time source: the monotonic clock.
std::int64_t VraneSteadyHundredths();

class TVrane_Renderer {
 public:
  enum : int { STATE_STOPPED = 0, STATE_RUNNING = 1, STATE_PAUSED = 2 };

  // With `start_thread` false no thread runs: the owner drives the clock with
  // ApplyStateRequest, UpdateTime and RunPass (tests do).
  // name: its thread's ("video clock", "audio clock").
  explicit TVrane_Renderer(TVraneTimeSource time = VraneSteadyHundredths, bool start_thread = true,
                           const char *name = "render clock");
  virtual ~TVrane_Renderer();
  TVrane_Renderer(const TVrane_Renderer &) = delete;
  TVrane_Renderer &operator=(const TVrane_Renderer &) = delete;

  // Ends the thread and waits for it; the destructor does it too.
  void Terminate();
  bool Terminated() const { return FDone.load(); }

  double GetSeek() const { return double(ifseek.load()) / 100.0; }
  void SetSeek(double seconds);
  int GetState() const { return FState.load(); }
  void SetState(int value);
  unsigned GetSleepTime() const;
  void SetSleepTime(unsigned ms);

  void SetOnIdle(TVraneOnIdleEvent e) { set_event(FOnIdle, std::move(e)); }
  void SetOnSeek(TVraneOnSeekEvent e) { set_event(FOnSeek, std::move(e)); }
  void SetOnState(TVraneOnStateEvent e) { set_event(FOnState, std::move(e)); }
  void SetOnStart(TNotifyEvent e) { set_event(FOnStart, std::move(e)); }
  void SetOnStop(TNotifyEvent e) { set_event(FOnStop, std::move(e)); }
  void SetOnPause(TNotifyEvent e) { set_event(FOnPause, std::move(e)); }
  TNotifyEvent GetOnStart() const { return get_event(FOnStart); }
  TNotifyEvent GetOnStop() const { return get_event(FOnStop); }
  TNotifyEvent GetOnPause() const { return get_event(FOnPause); }

  // Hundredths of the pending seek, -1 when none.
  std::int64_t SeekRequest() const;

  // Holds the position where it stands. With at >= 0 and no seek pending,
  // the position goes (back) to at first, as a seek there does.
  void Hold(std::int64_t at = -1);
  // The position runs on from where it stands. Nothing when not held.
  void Release();
  bool Held() const;
  // The state asked for last (the current one once it is taken over).
  int StateRequest() const;

  // The steps of one pass; each raises its events after unlocking.
  void ApplyStateRequest();
  void UpdateTime();
  // One pass of the run loop: take a request over, update the time, idle.
  void RunPass();
  // Paused with a seek pending: the position moves there at once, and one
  // idle pass lets the host show the new place. Nothing otherwise.
  void SeekWhilePaused();
  // Passes while running, sleeping SleepTime between them.
  virtual void RunLoop();

 private:
  enum class TEventKind : std::uint8_t { Seek, Start, Stop, Pause, State };
  struct TEvents {
    TEventKind kinds[4];
    int count = 0;
    void add(TEventKind k) { kinds[count++] = k; }
  };

  void Execute();
  void wake();
  void apply_state_request_locked(TEvents &ev);
  void update_time_locked(TEvents &ev);
  void fire(const TEvents &ev);
  void set_event(TNotifyEvent &field, TNotifyEvent e);
  TNotifyEvent get_event(const TNotifyEvent &field) const;

  mutable std::mutex Mutex;
  TVraneTimeSource FTime;
  std::int64_t istart = 0;
  std::atomic<std::int64_t> ifseek{0};
  std::int64_t ifseekrequest = -1;
  std::atomic<int> FState{STATE_STOPPED};
  int FStateRequest = STATE_STOPPED;
  bool FHeld = false;
  unsigned FSleepTime = 0;
  TNotifyEvent FOnIdle, FOnSeek, FOnState, FOnStart, FOnStop, FOnPause;

  // Wake-up of the waiting thread; guarded by FWakeLock.
  std::mutex FWakeLock;
  std::condition_variable FWakeCv;
  bool FWake = false;
  std::atomic<bool> FDone{false};
  std::thread FThread;
};
