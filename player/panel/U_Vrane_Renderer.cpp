/*
 * Runs the play clock: requests are stored under Mutex, and a pass takes them over, moves the
 * position and then fires the events. While running, the position is the current time minus the
 * origin istart, so seeking, resuming and releasing all work by moving that origin. Functions
 * ending in _locked expect the caller to hold Mutex and only collect events, which fire raises
 * after unlocking. A second lock, FWakeLock, serves just the thread's waiting and ending.
 */
#include "U_Vrane_Renderer.h"

#include <chrono>
#include <cmath>

#include "ProcessThreads.h"

std::int64_t VraneSteadyHundredths() {
  using namespace std::chrono;
  return duration_cast<duration<std::int64_t, std::centi>>(steady_clock::now().time_since_epoch())
      .count();
}

TVrane_Renderer::TVrane_Renderer(TVraneTimeSource time, bool start_thread, const char *name)
    : FTime(std::move(time)) {
  if (start_thread)
    FThread = std::thread([this, name] {
      NameThisThread(name);
      Execute();
    });
}

TVrane_Renderer::~TVrane_Renderer() { Terminate(); }

void TVrane_Renderer::Terminate() {
  {
    // Set under the lock so that a thread between testing its condition and going to sleep cannot
    // miss the notification.
    std::lock_guard lk(FWakeLock);
    FDone = true;
  }
  FWakeCv.notify_all();
  // A handler may end its own clock; a thread joining itself would deadlock.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TVrane_Renderer::wake() {
  {
    std::lock_guard lk(FWakeLock);
    FWake = true;
  }
  FWakeCv.notify_all();
}

// Stores the place in hundredths, so 1.5 becomes 150, and a later seek replaces one not yet taken
// over. A negative place counts as no request.
void TVrane_Renderer::SetSeek(double seconds) {
  {
    std::lock_guard lk(Mutex);
    // nearbyint rounds halves to even in the default rounding mode.
    ifseekrequest = static_cast<std::int64_t>(std::nearbyint(seconds * 100.0));
  }
  wake();
}

void TVrane_Renderer::SetState(int value) {
  {
    std::lock_guard lk(Mutex);
    FStateRequest = value;
  }
  wake();
}

unsigned TVrane_Renderer::GetSleepTime() const {
  std::lock_guard lk(Mutex);
  return FSleepTime;
}

void TVrane_Renderer::SetSleepTime(unsigned ms) {
  std::lock_guard lk(Mutex);
  FSleepTime = ms;
}

std::int64_t TVrane_Renderer::SeekRequest() const {
  std::lock_guard lk(Mutex);
  return ifseekrequest;
}

int TVrane_Renderer::StateRequest() const {
  std::lock_guard lk(Mutex);
  return FStateRequest;
}

void TVrane_Renderer::set_event(TNotifyEvent &field, TNotifyEvent e) {
  std::lock_guard lk(Mutex);
  field = std::move(e);
}

// Returns a copy made under the lock, so the handler can be called, or replaced meanwhile, with
// the lock free.
TNotifyEvent TVrane_Renderer::get_event(const TNotifyEvent &field) const {
  std::lock_guard lk(Mutex);
  return field;
}

void TVrane_Renderer::Hold(std::int64_t at) {
  bool seek = false;
  {
    std::lock_guard lk(Mutex);
    FHeld = true;
    // A pending seek is newer than the place to hold at and wins; being at that place already
    // needs no seek.
    if (at >= 0 && ifseekrequest < 0 && ifseek != at) {
      ifseekrequest = at;
      seek = true;
    }
  }
  if (seek) wake();
}

void TVrane_Renderer::Release() {
  std::lock_guard lk(Mutex);
  // Without this test, releasing a clock that is not held would drop the time passed since its
  // last update.
  if (!FHeld) return;
  FHeld = false;
  // On from here: the time spent held is not counted.
  istart = FTime() - ifseek;
}

bool TVrane_Renderer::Held() const {
  std::lock_guard lk(Mutex);
  return FHeld;
}

// With the origin at 400 and the time at 1000 the position is 600. A seek to 50 then sets the
// origin to 950, so at 1010 the position is 60.
void TVrane_Renderer::update_time_locked(TEvents &ev) {
  const std::int64_t now = FTime();
  if (ifseekrequest < 0) {
    // Held, the position stands: the origin moves with the time instead.
    if (FHeld)
      istart = now - ifseek;
    else
      ifseek = now - istart;
    return;
  }
  // Seeking to the current position raises no event but still resets the origin.
  if (ifseek != ifseekrequest) {
    ifseek = ifseekrequest;
    ev.add(TEventKind::Seek);
  }
  istart = now - ifseek;
  ifseekrequest = -1;
}

// Together with the update in RunPass this collects at most three events, for instance Stop, State
// and Seek, which fit the four slots of TEvents.
void TVrane_Renderer::apply_state_request_locked(TEvents &ev) {
  const int from = FState, to = FStateRequest;
  if (from == to) return;
  if (from == STATE_STOPPED && (to == STATE_RUNNING || to == STATE_PAUSED)) {
    // A seek made while stopped is kept: starting somewhere else than 0 is
    // asked for by seeking first. It is taken over before the start is
    // announced, so the sound is reset for the new place before it plays.
    if (ifseekrequest < 0) ifseekrequest = 0;
    update_time_locked(ev);
    ev.add(to == STATE_RUNNING ? TEventKind::Start : TEventKind::Pause);
  } else if (from == STATE_RUNNING && to == STATE_STOPPED) {
    // In RunPass the time update that follows takes this over, so Seek comes after Stop and State.
    ifseekrequest = 0;
    ev.add(TEventKind::Stop);
  } else if (from == STATE_RUNNING && to == STATE_PAUSED) {
    ev.add(TEventKind::Pause);
  } else if (from == STATE_PAUSED && to == STATE_STOPPED) {
    // No pass follows a stop from pause: back to 0 here.
    ifseekrequest = 0;
    update_time_locked(ev);
    ev.add(TEventKind::Stop);
  } else if (from == STATE_PAUSED && to == STATE_RUNNING) {
    // Requesting the present position moves the origin past the pause without a Seek event: paused
    // at 600 and resumed at time 5000, the origin becomes 4400.
    if (ifseekrequest < 0) ifseekrequest = ifseek;
    update_time_locked(ev);
    ev.add(TEventKind::Start);
  } else {
    return;  // not a clock state: ignored
  }
  FState = to;
  ev.add(TEventKind::State);
}

void TVrane_Renderer::fire(const TEvents &ev) {
  for (int i = 0; i < ev.count; ++i) {
    // Fetched anew for each event, so a handler set by an earlier one is already used.
    TNotifyEvent handler;
    switch (ev.kinds[i]) {
      case TEventKind::Seek: handler = get_event(FOnSeek); break;
      case TEventKind::Start: handler = get_event(FOnStart); break;
      case TEventKind::Stop: handler = get_event(FOnStop); break;
      case TEventKind::Pause: handler = get_event(FOnPause); break;
      case TEventKind::State: handler = get_event(FOnState); break;
    }
    if (handler) handler(this);
  }
}

void TVrane_Renderer::ApplyStateRequest() {
  TEvents ev;
  {
    std::lock_guard lk(Mutex);
    apply_state_request_locked(ev);
  }
  fire(ev);
}

void TVrane_Renderer::UpdateTime() {
  TEvents ev;
  {
    std::lock_guard lk(Mutex);
    update_time_locked(ev);
  }
  fire(ev);
}

void TVrane_Renderer::RunPass() {
  TEvents ev;
  {
    std::lock_guard lk(Mutex);
    apply_state_request_locked(ev);
    update_time_locked(ev);
  }
  fire(ev);
  if (TNotifyEvent idle = get_event(FOnIdle)) idle(this);
}

void TVrane_Renderer::SeekWhilePaused() {
  TEvents ev;
  {
    std::lock_guard lk(Mutex);
    if (FState != STATE_PAUSED || ifseekrequest < 0) return;
    update_time_locked(ev);
  }
  fire(ev);
  if (TNotifyEvent idle = get_event(FOnIdle)) idle(this);
}

void TVrane_Renderer::RunLoop() {
  // A start request must be taken over first, as the loop below tests the state reached, not the
  // one requested.
  ApplyStateRequest();
  SeekWhilePaused();
  while (FState == STATE_RUNNING && !Terminated()) {
    RunPass();
    const unsigned sleep = GetSleepTime();
    if (sleep > 0) {
      std::unique_lock lk(FWakeLock);
      // Waiting on the condition instead of plainly sleeping lets Terminate cut the pause short.
      FWakeCv.wait_for(lk, std::chrono::milliseconds(sleep), [this] { return FDone.load(); });
    }
  }
}

void TVrane_Renderer::Execute() {
  std::unique_lock lk(FWakeLock);
  for (;;) {
    FWakeCv.wait(lk, [this] { return FWake || FDone; });
    if (FDone) break;
    // Cleared before the loop runs, so a request arriving during RunLoop sets it again and causes
    // another round instead of being lost. The lock is released meanwhile so that wake does not
    // block.
    FWake = false;
    lk.unlock();
    RunLoop();
    lk.lock();
  }
}
