/*
 * Plays sound from two blocks in turn: reading takes from the front block until it is played out,
 * then from the back one. Reading only moves the Rendered count; the blocks change places in
 * invalidate, which also empties a spent block so that it can be filled again.
 */
#include "U_Vrane_AudioBuffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

TAudioBuf::TAudioBuf() { reset(); }

void TAudioBuf::reset() {
  Buffer.fill(0);
  Rendered = 0;
  Size = 0;
}

void TAudioBuf::fill() {
  Buffer.fill(0);
  Size = VRANE_AUDIO_BLOCK_BYTES;
}

void TVrane_AudioBuffer::swap() { std::swap(FFrontBuffer, FBackBuffer); }

// The front and back pointers stay as they are, so the front may still be bufferB afterwards.
void TVrane_AudioBuffer::reset() {
  bufferA.reset();
  bufferB.reset();
}

void TVrane_AudioBuffer::fill() {
  bufferA.fill();
  bufferB.fill();
}

std::uint32_t TVrane_AudioBuffer::copy_out(TAudioBuf &block, void *buffer, std::uint32_t size) {
  // Widened to signed 64 bits so that a Rendered beyond Size gives 0 instead of wrapping. With
  // Size 176400, Rendered 176000 and 1000 bytes asked for, 400 are copied.
  const std::int64_t left = std::max<std::int64_t>(0, std::int64_t(block.Size) - block.Rendered);
  const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(size, left));
  if (count > 0) {
    std::memcpy(buffer, block.Buffer.data() + block.Rendered, count);
    block.Rendered += count;
  }
  return count;
}

std::uint32_t TVrane_AudioBuffer::take(void *buffer, std::uint32_t size) {
  TAudioBuf &block = FFrontBuffer->isRendered() ? *FBackBuffer : *FFrontBuffer;
  if (!block.isFilled()) return 0;
  return copy_out(block, buffer, size);
}

void TVrane_AudioBuffer::move(void *buffer, std::uint32_t &size) {
  const TAudioBuf &block = FFrontBuffer->isRendered() ? *FBackBuffer : *FFrontBuffer;
  if (!block.isFilled()) return;
  // The count copied is reported for either block: a caller that queued the
  // requested size after a short copy would play bytes nobody wrote.
  size = take(buffer, size);
}

void TVrane_AudioBuffer::move(void *buffer1, std::uint32_t &size1, void *buffer2,
                              std::uint32_t &size2) {
  // If the first region drains the front block, the second goes on with the back one.
  if (size1 > 0) move(buffer1, size1);
  if (size2 > 0) move(buffer2, size2);
}

void TVrane_AudioBuffer::move(TVrane_AudioBuffer &buffer) {
  for (TAudioBuf *target : {buffer.FFrontBuffer, buffer.FBackBuffer}) {
    if (target->isFilled()) continue;
    // Each take advances this buffer's Rendered, so the second target continues where the first
    // stopped. Nothing to take leaves the target with Size 0.
    const std::uint32_t moved = take(target->Buffer.data(), VRANE_AUDIO_BLOCK_BYTES);
    target->Rendered = 0;
    target->Size = static_cast<std::int32_t>(moved);
  }
}

void TVrane_AudioBuffer::invalidate(std::uint32_t s) {
  if (FFrontBuffer->isFilled()) {
    FFrontBuffer->Rendered += s;
    // With Rendered at 174000, an s of 4000 gives 178000, past 176400, so the block is emptied and
    // swapped. A block already drained by take is swapped even for an s of 0.
    if (FFrontBuffer->isRendered()) {
      FFrontBuffer->Rendered = 0;
      FFrontBuffer->Size = 0;
      swap();
      // The other block may be played out too; Size 0 stops it from counting as filled.
      if (FFrontBuffer->isRendered()) {
        FFrontBuffer->Rendered = 0;
        FFrontBuffer->Size = 0;
      }
    }
  } else if (FFrontBuffer->isRendered()) {
    swap();
  }
}
