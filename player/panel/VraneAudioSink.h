#pragma once
// Where the panel's sound goes: a queue of 44.1 kHz 16-bit stereo frames that
// a device plays out. The SDL form streams to the system's sound device in
// push mode; the null form stands in when no device opens (the show goes on
// silently); the memory form records what was queued, for tests.
//
// Threads: created and destroyed on the GUI thread; Queue, QueuedSize, Clear
// and Pause are called from the audio clock thread under the panel's
// AudioMutex. The SDL device does its own locking against its mixer thread.

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "U_Vrane_AudioBuffer.h"

class TVraneAudioSink {
 public:
  virtual ~TVraneAudioSink() = default;
  // Bytes queued and not yet played.
  virtual std::uint32_t QueuedSize() = 0;
  virtual void Queue(const void *data, std::uint32_t size) = 0;
  // Drops everything queued.
  virtual void Clear() = 0;
  virtual void Pause(bool paused) = 0;
  // True when sound really reaches a device or a recording.
  virtual bool Audible() const = 0;
};

// No device: reports itself full, so nothing is ever taken from the buffer.
class TVraneNullAudioSink final : public TVraneAudioSink {
 public:
  std::uint32_t QueuedSize() override { return VRANE_AUDIO_BLOCK_BYTES; }
  void Queue(const void *, std::uint32_t) override {}
  void Clear() override {}
  void Pause(bool) override {}
  bool Audible() const override { return false; }
};

// Records every queued byte; `Play` lets a test consume part of the queue.
class TVraneMemoryAudioSink final : public TVraneAudioSink {
 public:
  std::uint32_t QueuedSize() override;
  void Queue(const void *data, std::uint32_t size) override;
  void Clear() override;
  void Pause(bool paused) override;
  bool Audible() const override { return true; }

  void Play(std::uint32_t bytes);
  std::vector<std::uint8_t> Recorded() const;
  bool Paused() const;
  int Clears() const;

 private:
  mutable std::mutex FLock;
  std::vector<std::uint8_t> FRecorded;
  std::uint32_t FQueued = 0;
  bool FPaused = true;
  int FClears = 0;
};

// The system's sound device through SDL2 (audio subsystem only), paused at
// first. `Open` answers nullptr when SDL has no driver or no device.
class TVraneSDLAudioSink final : public TVraneAudioSink {
 public:
  static std::unique_ptr<TVraneSDLAudioSink> Open(QString *error = nullptr);
  ~TVraneSDLAudioSink() override;

  std::uint32_t QueuedSize() override;
  void Queue(const void *data, std::uint32_t size) override;
  void Clear() override;
  void Pause(bool paused) override;
  bool Audible() const override { return true; }

 private:
  explicit TVraneSDLAudioSink(std::uint32_t device) : FDevice(device) {}
  std::uint32_t FDevice;
};

// The SDL sink, or the null sink (with the reason logged) when none opens.
std::unique_ptr<TVraneAudioSink> OpenVraneAudioSink();

// Volume in hundredths of a decibel (0 full, -10000 silence) as a factor.
double VraneVolumeGain(int volume);

// Scales 16-bit samples in place by the volume's gain, saturating.
void ApplyVraneVolume(std::uint8_t *samples, std::uint32_t size, int volume);

// Moves whole frames from the double buffer into the sink until the sink holds
// one second or the buffer has no filled block left; returns the bytes queued.
// An unfilled block queues nothing: the device then plays silence rather than
// old samples.
std::uint32_t FeedVraneAudioSink(TVrane_AudioBuffer &buffer, TVraneAudioSink &sink, int volume,
                                 std::array<std::uint8_t, VRANE_AUDIO_BLOCK_BYTES> &scratch);
