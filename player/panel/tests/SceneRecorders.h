#pragma once
// Test doubles for the render panel: a device that records what it is asked
// and a scene that records the calls it receives and can play a running
// frame counter as sound.

#include <QString>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "U_Vrane_AudioBuffer.h"
#include "U_Vrane_Renderable.h"
#include "VraneDevice.h"

class TRecordingDevice final : public TVraneDevice {
 public:
  void Clear(uint32_t flags, uint32_t color, float z, uint32_t) override {
    std::lock_guard g(FLock);
    Clears.push_back({flags, color, z, FViewport});
  }
  void SetViewport(const TVraneViewport &vp) override {
    std::lock_guard g(FLock);
    FViewport = vp;
  }
  void SetTransform(TVraneTransform which, const TMatrixf &m) override {
    std::lock_guard g(FLock);
    if (which == TVraneTransform::Projection) Projection = m;
  }
  struct TClear {
    uint32_t flags, color;
    float z;
    TVraneViewport viewport;
  };
  std::vector<TClear> Clears;
  TMatrixf Projection;

 private:
  std::mutex FLock;
  TVraneViewport FViewport;
};

// Frame n of the counter: left sample the low 16 bits, right the high ones.
inline uint32_t CounterFrame(const uint8_t *frame) {
  uint16_t l, r;
  std::memcpy(&l, frame, 2);
  std::memcpy(&r, frame + 2, 2);
  return uint32_t(l) | (uint32_t(r) << 16);
}

class TRecordingScene : public TVrane_Renderable {
 public:
  // The calls received, as "name;" texts.
  std::string Log() {
    std::lock_guard g(FLogLock);
    return FLog;
  }
  void ClearLog() {
    std::lock_guard g(FLogLock);
    FLog.clear();
  }
  std::string *SharedLog = nullptr;  // another log to append to (order across scenes)
  QString Tag;

  std::atomic<double> Duration{-1};
  std::atomic<int> Animate{0};  // what idle puts into state.Animated
  std::atomic<int> Idles{0};
  std::atomic<int> DropIndex{-1};
  std::atomic<bool> Counter{false};  // write a running frame counter as sound
  // The state of the last call that received one.
  TVrane_StateVar LastState() {
    std::lock_guard g(FLogLock);
    return FLastState;
  }

  // The times the scene was pre-rendered for and idled at, in order.
  std::vector<double> PreRenderTimes() {
    std::lock_guard g(FLogLock);
    return FPreRenderTimes;
  }
  std::vector<double> IdleTimes() {
    std::lock_guard g(FLogLock);
    return FIdleTimes;
  }

  double GetDuration() const override { return Duration; }
  void PreRender(TVrane_StateVar state) override {
    add("prerender");
    keep(state);
    time(FPreRenderTimes, state);
  }
  void PreRender(TVrane_StateVar state, TVrane_LevelVar) override {
    add("prerender-levelled");
    keep(state);
    time(FPreRenderTimes, state);
  }
  void PostRender(VRANE_POSTRENDER_LEVEL level) override {
    add(level == PRL_HIGH ? "postrender-high" : "postrender-low");
  }
  void Render(TVrane_StateVar state) override {
    add("render");
    keep(state);
  }
  void idle(TVrane_StateVar &state) override {
    ++Idles;
    state.Animated = Animate;
    keep(state);
    time(FIdleTimes, state);
  }
  int RenderAudio(TVrane_StateVar state) override {
    TVrane_AudioBuffer *buffer = state.Buffer;
    if (!buffer) return 0;
    // Both blocks empty: the panel reset the sound, start again at the position.
    if (buffer->FrontBuffer().Size == 0 && buffer->BackBuffer().Size == 0)
      FNextFrame = uint32_t(state.Time * VRANE_AUDIO_RATE + 0.5);
    for (TAudioBuf *block : {&buffer->FrontBuffer(), &buffer->BackBuffer()}) {
      if (block->isFilled()) continue;
      if (!Counter) {
        block->fill();
        continue;
      }
      for (int f = 0; f < VRANE_AUDIO_RATE; ++f) {
        const uint32_t n = FNextFrame++;
        const uint16_t l = uint16_t(n), r = uint16_t(n >> 16);
        std::memcpy(block->Buffer.data() + f * 4, &l, 2);
        std::memcpy(block->Buffer.data() + f * 4 + 2, &r, 2);
      }
      block->Size = VRANE_AUDIO_BLOCK_BYTES;
      block->Rendered = 0;
    }
    return 0;
  }
  void KeyDown(TVrane_StateVar &state, uint16_t &key, TVraneShiftState) override {
    add("keydown " + std::to_string(key));
    keep(state);
  }
  void MouseDown(TVrane_StateVar &state, int button, TVraneShiftState, int x, int y) override {
    add("mousedown " + std::to_string(button) + " " + std::to_string(x) + "," + std::to_string(y));
    keep(state);
  }
  void MouseMove(TVrane_StateVar &state, TVraneShiftState, int x, int y) override {
    add("mousemove " + std::to_string(x) + "," + std::to_string(y));
    state.Animated = Animate;
    keep(state);
  }
  void MouseLeave(TVrane_StateVar &state, int, int) override {
    add("mouseleave");
    keep(state);
  }
  void DragMouseOver(TVrane_StateVar &state, TVraneShiftState, int x, int y, int &index,
                     bool &over) override {
    add("dropindex " + std::to_string(x) + "," + std::to_string(y));
    index = DropIndex;
    over = true;
    keep(state);
  }

 private:
  void add(const std::string &what) {
    std::lock_guard g(FLogLock);
    const std::string entry = (Tag.isEmpty() ? "" : Tag.toStdString() + " ") + what + ";";
    FLog += entry;
    if (SharedLog) *SharedLog += entry;
  }
  void keep(const TVrane_StateVar &state) {
    std::lock_guard g(FLogLock);
    FLastState = state;
  }
  void time(std::vector<double> &times, const TVrane_StateVar &state) {
    std::lock_guard g(FLogLock);
    times.push_back(state.Time);
  }
  std::mutex FLogLock;
  std::string FLog;
  TVrane_StateVar FLastState;
  std::vector<double> FPreRenderTimes, FIdleTimes;
  uint32_t FNextFrame = 0;  // audio clock thread, under the panel's audio lock
};
