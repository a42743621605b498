#pragma once
// The sound double buffer: two one-second blocks of 44.1 kHz 16-bit stereo
// PCM. The scene's nodes fill them, the panel's audio clock copies them out
// to the sound device.
//
// Threads: the audio clock thread fills and drains the blocks under the
// panel's AudioMutex; nothing here locks. The blocks are fixed arrays, so
// streaming allocates nothing.

#include <array>
#include <cstdint>

inline constexpr int VRANE_AUDIO_RATE = 44100;
inline constexpr int VRANE_AUDIO_CHANNELS = 2;
inline constexpr int VRANE_AUDIO_FRAME_BYTES = 4;  // two 16-bit samples
inline constexpr int VRANE_AUDIO_BLOCK_BYTES = VRANE_AUDIO_RATE * VRANE_AUDIO_FRAME_BYTES;  // 176400

// One block of one second.
class TAudioBuf {
 public:
  TAudioBuf();

  std::array<std::uint8_t, VRANE_AUDIO_BLOCK_BYTES> Buffer{};
  std::uint32_t Rendered = 0;  // bytes already handed to the sound device
  std::int32_t Size = 0;       // bytes of valid samples; filled at 176400

  bool isFilled() const { return Size > VRANE_AUDIO_BLOCK_BYTES - 1; }
  // An empty block counts as rendered.
  bool isRendered() const { return static_cast<std::int64_t>(Rendered) >= Size; }
  void reset();
  // A block of silence; Rendered is left as it is.
  void fill();
};

class TVrane_AudioBuffer {
 public:
  TVrane_AudioBuffer() = default;
  TVrane_AudioBuffer(const TVrane_AudioBuffer &) = delete;
  TVrane_AudioBuffer &operator=(const TVrane_AudioBuffer &) = delete;

  TAudioBuf &FrontBuffer() { return *FFrontBuffer; }
  TAudioBuf &BackBuffer() { return *FBackBuffer; }

  void swap();
  void reset();
  void fill();
  bool filled() const { return FFrontBuffer->isFilled() && FBackBuffer->isFilled(); }
  void prerender() {}

  // Copies up to `size` bytes out of the block being played (or the one
  // behind it once the front is played out) and sets `size` to the bytes
  // actually copied. An unfilled block gives nothing and leaves `size` alone.
  void move(void *buffer, std::uint32_t &size);
  // The two-region form: each region in turn when it is not empty.
  void move(void *buffer1, std::uint32_t &size1, void *buffer2, std::uint32_t &size2);
  // Hands up to one block of samples to another double buffer's unfilled blocks.
  void move(TVrane_AudioBuffer &buffer);
  // `move` answering the bytes copied: 0 when the block to play is unfilled.
  std::uint32_t take(void *buffer, std::uint32_t size);
  // Advances the front block by `s` bytes and swaps blocks played out.
  void invalidate(std::uint32_t s);

 private:
  std::uint32_t copy_out(TAudioBuf &block, void *buffer, std::uint32_t size);

  TAudioBuf bufferA;
  TAudioBuf bufferB;
  TAudioBuf *FFrontBuffer = &bufferA;
  TAudioBuf *FBackBuffer = &bufferB;
};
