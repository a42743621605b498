/*
 * Moves sound from the audio buffer to an output sink, scaling it by the volume on the way.
 * FeedVraneAudioSink tops the sink's queue up towards one block, using the caller's scratch array
 * for each piece. The sink is an SDL device in push mode, or a silent one when no device opens;
 * the memory sink records what it is given and plays only when told to. The memory sink guards its
 * state with its own lock, while the SDL sink hands its calls straight to SDL.
 */
#include "VraneAudioSink.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "CustomLog.h"
#include "DynamicLibrary.h"

namespace {

// ALSA's library writes every failed probe on a machine without a sound
// card to stderr ("ALSA lib confmisc.c:855:(parse_card) cannot find card
// '0'" and seven more lines) as SDL tries it. Those lines go to the log
// instead: the library is opened before SDL opens it, its message handler
// set, and it stays open, so SDL's own opening finds it with the handler in
// place. Without the library SDL does not try ALSA either.
void AlsaMessage(const char *, int, const char *function, int, const char *fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  // Longer messages are cut to fit the array, with the terminating zero kept.
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  GlobalAddLog(
      LK_VERBOSE,
      QStringLiteral("ALSA (%1): %2").arg(QString::fromLocal8Bit(function), QString::fromLocal8Bit(text)));
}

void SendAlsaMessagesToTheLog() {
  // Static, so loading is tried once, and a failed try is not repeated.
  static const std::unique_ptr<TDynamicLibrary> alsa = [] {
    auto library = TDynamicLibrary::LoadFirst("libasound.so.2", TDynamicLibrary::SystemFolders());
    using THandler = void (*)(const char *, int, const char *, int, const char *, ...);
    if (library)
      if (auto set = reinterpret_cast<int (*)(THandler)>(library->Symbol("snd_lib_error_set_handler")))
        set(&AlsaMessage);
    return library;
  }();
}

}  // namespace

std::uint32_t TVraneMemoryAudioSink::QueuedSize() {
  std::lock_guard lock(FLock);
  return FQueued;
}

void TVraneMemoryAudioSink::Queue(const void *data, std::uint32_t size) {
  std::lock_guard lock(FLock);
  const auto *bytes = static_cast<const std::uint8_t *>(data);
  FRecorded.insert(FRecorded.end(), bytes, bytes + size);
  FQueued += size;
}

void TVraneMemoryAudioSink::Clear() {
  std::lock_guard lock(FLock);
  // The queued bytes are the tail of the recording, so cutting them leaves what was played: 1000
  // recorded with 300 queued keeps 700. This relies on FQueued never exceeding the recorded size.
  FRecorded.resize(FRecorded.size() - FQueued);
  FQueued = 0;
  ++FClears;
}

void TVraneMemoryAudioSink::Pause(bool paused) {
  std::lock_guard lock(FLock);
  FPaused = paused;
}

void TVraneMemoryAudioSink::Play(std::uint32_t bytes) {
  std::lock_guard lock(FLock);
  // Playing more than is queued stops at 0; the unsigned count would otherwise wrap around.
  FQueued -= std::min(bytes, FQueued);
}

std::vector<std::uint8_t> TVraneMemoryAudioSink::Recorded() const {
  std::lock_guard lock(FLock);
  return FRecorded;
}

bool TVraneMemoryAudioSink::Paused() const {
  std::lock_guard lock(FLock);
  return FPaused;
}

int TVraneMemoryAudioSink::Clears() const {
  std::lock_guard lock(FLock);
  return FClears;
}

std::unique_ptr<TVraneSDLAudioSink> TVraneSDLAudioSink::Open(QString *error) {
  // Must come before SDL starts its audio, or the probing would write its messages before the
  // handler is set.
  SendAlsaMessagesToTheLog();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (error) *error = QString::fromUtf8(SDL_GetError());
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = VRANE_AUDIO_RATE;
  want.format = AUDIO_S16LSB;
  want.channels = VRANE_AUDIO_CHANNELS;
  want.samples = 1024;
  want.callback = nullptr;  // push mode: SDL_QueueAudio
  // No changes allowed: SDL converts to whatever the device takes.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device == 0) {
    if (error) *error = QString::fromUtf8(SDL_GetError());
    // Balances the successful init above, since no sink exists whose destructor would do it.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  return std::unique_ptr<TVraneSDLAudioSink>(new TVraneSDLAudioSink(device));
}

TVraneSDLAudioSink::~TVraneSDLAudioSink() {
  // The device is closed while the audio subsystem is still up; the quit then gives back the init
  // made in Open.
  SDL_CloseAudioDevice(FDevice);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::uint32_t TVraneSDLAudioSink::QueuedSize() { return SDL_GetQueuedAudioSize(FDevice); }

void TVraneSDLAudioSink::Queue(const void *data, std::uint32_t size) {
  SDL_QueueAudio(FDevice, data, size);
}

void TVraneSDLAudioSink::Clear() { SDL_ClearQueuedAudio(FDevice); }

void TVraneSDLAudioSink::Pause(bool paused) { SDL_PauseAudioDevice(FDevice, paused ? 1 : 0); }

// Falls back to the null sink, so callers get a sink to work with even when no device opens.
std::unique_ptr<TVraneAudioSink> OpenVraneAudioSink() {
  QString error;
  if (auto sink = TVraneSDLAudioSink::Open(&error)) return sink;
  GlobalAddLog(LK_WARNING, QStringLiteral("No sound device, the show plays silently: ") + error);
  return std::make_unique<TVraneNullAudioSink>();
}

// The volume is in hundredths of a decibel: -2000 is -20 dB and gives 0.1. From -10000 down it is
// full silence, and from 0 up the samples stay unchanged.
double VraneVolumeGain(int volume) {
  if (volume <= -10000) return 0.0;
  if (volume >= 0) return 1.0;
  return std::pow(10.0, volume / 2000.0);
}

void ApplyVraneVolume(std::uint8_t *samples, std::uint32_t size, int volume) {
  const double gain = VraneVolumeGain(volume);
  if (gain == 1.0) return;
  if (gain == 0.0) {
    std::memset(samples, 0, size);
    return;
  }
  // Fixed-point factor: 16 fractional bits are finer than the 16-bit output.
  const auto factor = static_cast<std::int32_t>(std::lround(gain * 65536.0));
  // The bound leaves a single odd byte at the end untouched instead of reading past the block.
  for (std::uint32_t i = 0; i + 1 < size; i += 2) {
    std::int16_t s;
    std::memcpy(&s, samples + i, 2);
    std::int32_t v = (std::int32_t(s) * factor + 32768) >> 16;
    v = std::clamp<std::int32_t>(v, -32768, 32767);
    s = static_cast<std::int16_t>(v);
    std::memcpy(samples + i, &s, 2);
  }
}

std::uint32_t FeedVraneAudioSink(TVrane_AudioBuffer &buffer, TVraneAudioSink &sink, int volume,
                                 std::array<std::uint8_t, VRANE_AUDIO_BLOCK_BYTES> &scratch) {
  std::uint32_t total = 0;
  // Repeats because a take may yield less than the free room, and a playing device drains the
  // queue meanwhile.
  for (;;) {
    const std::uint32_t queued = sink.QueuedSize();
    if (queued >= std::uint32_t(VRANE_AUDIO_BLOCK_BYTES)) break;
    // Rounded down to whole frames so that the channels stay aligned; with frames of 4 bytes, 1023
    // free bytes would give 1020.
    std::uint32_t size = (VRANE_AUDIO_BLOCK_BYTES - queued) / VRANE_AUDIO_FRAME_BYTES *
                         VRANE_AUDIO_FRAME_BYTES;
    size = buffer.take(scratch.data(), size) / VRANE_AUDIO_FRAME_BYTES * VRANE_AUDIO_FRAME_BYTES;
    // Reached when the buffer gives less than a frame or the free room is smaller than one;
    // without it the loop would spin.
    if (size == 0) break;
    ApplyVraneVolume(scratch.data(), size, volume);
    sink.Queue(scratch.data(), size);
    buffer.invalidate(0);
    total += size;
  }
  return total;
}
