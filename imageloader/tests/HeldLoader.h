#pragma once
// A loader of ".held" files whose every decode stops at a gate until the
// test opens it, paying no heed to the cancel flag (as the decoders of Qt's
// plugins and of the other libraries cannot): a decode of a huge or hostile
// picture that runs as long as the test wants. What a program does meanwhile
// shows whether it waits for the decode. Its metadata reads (the picture's
// size) answer at once. The gate outlives the loader, so a decode left to
// end alone never reaches a test that has ended.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "AbandonableCall.h"
#include "U_ZELMetaData.h"
#include "ZELImageLoader.h"

struct THeldGate {
  std::mutex Mutex;
  std::condition_variable Changed;
  int Arrived = 0, Left = 0;
  bool Open = false;

  // A decode: arrives, waits until the gate opens (or two minutes pass, so
  // a failed test still ends), leaves.
  void Pass() {
    std::unique_lock lock(Mutex);
    ++Arrived;
    Changed.notify_all();
    Changed.wait_for(lock, std::chrono::minutes(2), [&] { return Open; });
    ++Left;
    Changed.notify_all();
  }
  // Opens the gate and waits (up to a minute) until every decode that
  // reached it has left, and every call left behind has ended.
  bool ReleaseAll() {
    std::unique_lock lock(Mutex);
    Open = true;
    Changed.notify_all();
    const bool left = Changed.wait_for(lock, std::chrono::minutes(1), [&] { return Left == Arrived; });
    lock.unlock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (AbandonableCallsRunning() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return left && AbandonableCallsRunning() == 0;
  }
  // Waits (up to timeoutMs) until `count` decodes have reached the gate.
  bool WaitForArrivals(int count, int timeoutMs = 30000) {
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return Arrived >= count; });
  }
  int Waiting() {
    std::lock_guard lock(Mutex);
    return Arrived - Left;
  }
};

class THeldLoader : public TZELImageLoader {
 public:
  explicit THeldLoader(std::shared_ptr<THeldGate> gate) : FGate(std::move(gate)) {}

  bool IsValidFormat(const QString &filename) override { return HasFileExtension(filename, {".held"}); }
  E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &, E_LOAD_MODE) override {
    const std::shared_ptr<THeldGate> gate = FGate;
    gate->Pass();
    bitmap.SetSize(8, 8);
    bitmap.Clear(0xFF808080u);
    return LOAD_SUCCESS;
  }
  E_LOAD_RESULT LoadMetaDataFromValidFile(TZELMetaData &meta, const QString &filename,
                                          TMetaDataType &kinds) override {
    TZELImageLoader::LoadMetaDataFromValidFile(meta, filename, kinds);
    meta.ImageData().FWidth = meta.ImageData().FHeight = 8;
    kinds &= TMetaDataType(~mtImage);
    return kinds ? LOAD_INCOMPLETE : LOAD_SUCCESS;
  }

 private:
  std::shared_ptr<THeldGate> FGate;
};
