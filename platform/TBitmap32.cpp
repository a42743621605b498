/*
 * Manages the pixel memory of a bitmap and recycles large buffers between bitmaps. Size checks the
 * dimensions and gets memory from Allocate, which tries the shared spare buffers before the heap.
 * When a bitmap lets its memory go, FreeDeleter offers it to the same spares and frees it only if
 * refused. The spares are shared by all threads under one mutex; the bitmaps themselves take no
 * lock.
 */
#include "TBitmap32.h"

#include "SpareBitmapMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The large buffers kept for reuse (see SpareBitmapMemory.h), newest last,
// by usable size. Any thread (one mutex).
class TSpareBuffers {
 public:
  static constexpr size_t kMinBytes = size_t(4) << 20;
  static constexpr size_t kMaxBuffers = 2;
  static constexpr size_t kMaxBytes = size_t(256) << 20;

  void *Take(size_t bytes) {
    std::lock_guard lock(FMutex);
    // Newest first. A request of 16 MB is served by a kept buffer of 16 to 17 MB, no larger.
    for (size_t i = FBuffers.size(); i-- > 0;)
      if (Fits(FBuffers[i].Bytes, bytes)) {
        void *p = FBuffers[i].Data;
        FBytes -= FBuffers[i].Bytes;
        FBuffers.erase(FBuffers.begin() + ptrdiff_t(i));
        return p;
      }
    return nullptr;
  }
  // Keeps the buffer, or answers false when it is not worth keeping.
  bool Give(void *p, size_t bytes) {
    if (bytes < kMinBytes || bytes > kMaxBytes) return false;
    // Freed after the lock is released, so other threads don't wait while large blocks go back.
    std::vector<void *> dropped;
    {
      std::lock_guard lock(FMutex);
      FBuffers.push_back({p, bytes});
      FBytes += bytes;
      // Drops the oldest first. With 100 and 120 MB kept, giving 60 MB makes three buffers: the
      // 100 MB one goes and 180 MB stay. The new buffer survives, as it alone is within both
      // limits.
      while (FBuffers.size() > kMaxBuffers || FBytes > kMaxBytes) {
        dropped.push_back(FBuffers.front().Data);
        FBytes -= FBuffers.front().Bytes;
        FBuffers.erase(FBuffers.begin());
      }
    }
    for (void *d : dropped) std::free(d);
    return true;
  }
  void Release() {
    std::vector<TBuffer> buffers;
    {
      std::lock_guard lock(FMutex);
      buffers.swap(FBuffers);
      FBytes = 0;
    }
    for (const TBuffer &b : buffers) std::free(b.Data);
  }

 private:
  // A kept buffer of `usable` bytes serves a request of `bytes` when it is
  // large enough and wastes at most a sixteenth.
  static bool Fits(size_t usable, size_t bytes) { return usable >= bytes && usable - bytes <= bytes / 16; }
  struct TBuffer {
    void *Data;
    size_t Bytes;
  };
  std::mutex FMutex;
  std::vector<TBuffer> FBuffers;
  // Sum of Bytes over FBuffers; both change together under FMutex.
  size_t FBytes = 0;
};

// Never destroyed: bitmaps may still be freed by other static destructors.
TSpareBuffers &SpareBuffers() {
  static auto *spares = new TSpareBuffers;
  return *spares;
}

}  // namespace

// The usable size can exceed what was asked for, and it is what Take later compares. A refused
// buffer still belongs to the deleter.
void TBitmap32::FreeDeleter::operator()(uint8_t *p) const {
  if (p && !SpareBuffers().Give(p, malloc_usable_size(p))) std::free(p);
}

void ReleaseSpareBitmapMemory() { SpareBuffers().Release(); }

std::unique_ptr<uint8_t[], TBitmap32::FreeDeleter> TBitmap32::Allocate(int width, int height,
                                                                        ptrdiff_t &stride, bool clear) {
  // Rounds the row up to 64 bytes: width 16 gives 64, width 17 (68 bytes) gives 128. The mask
  // needs a power of two.
  stride = ptrdiff_t((size_t(width) * 4 + kRowAlignment - 1) & ~(kRowAlignment - 1));
  const size_t bytes = size_t(stride) * size_t(height);
  void *p = SpareBuffers().Take(bytes);
  if (!p) p = std::aligned_alloc(kRowAlignment, bytes);
  if (p && clear) {
    std::memset(p, 0, bytes);
  } else if (p && size_t(stride) > size_t(width) * 4) {
    // Neither a spare nor a fresh block comes zeroed, so the row padding is cleared here: 60 bytes
    // a row at width 17.
    for (int y = 0; y < height; ++y)
      std::memset(static_cast<uint8_t *>(p) + size_t(y) * size_t(stride) + size_t(width) * 4, 0,
                  size_t(stride) - size_t(width) * 4);
  }
  return std::unique_ptr<uint8_t[], FreeDeleter>(static_cast<uint8_t *>(p));
}

TBitmap32::TBitmap32(int width, int height) { SetSize(width, height); }

TBitmap32::TBitmap32(const TBitmap32 &other) { Assign(other); }

TBitmap32 &TBitmap32::operator=(const TBitmap32 &other) {
  if (this != &other) Assign(other);
  return *this;
}

// The source is left empty with size 0 x 0, matching its null FData.
TBitmap32::TBitmap32(TBitmap32 &&other) noexcept
    : MasterAlpha(other.MasterAlpha),
      DrawMode(other.DrawMode),
      FData(std::move(other.FData)),
      FWidth(std::exchange(other.FWidth, 0)),
      FHeight(std::exchange(other.FHeight, 0)),
      FStride(std::exchange(other.FStride, 0)) {}

TBitmap32 &TBitmap32::operator=(TBitmap32 &&other) noexcept {
  if (this != &other) {
    FData = std::move(other.FData);
    FWidth = std::exchange(other.FWidth, 0);
    FHeight = std::exchange(other.FHeight, 0);
    FStride = std::exchange(other.FStride, 0);
    MasterAlpha = other.MasterAlpha;
    DrawMode = other.DrawMode;
  }
  return *this;
}

bool TBitmap32::SetSize(int width, int height) { return Size(width, height, true); }

bool TBitmap32::SetSizeForOverwrite(int width, int height) { return Size(width, height, false); }

bool TBitmap32::Size(int width, int height, bool clear) {
  if (width == FWidth && height == FHeight && (FData || Empty())) {
    if (clear) Clear(0);
    return true;
  }
  // Let go before Allocate, so the old buffer can serve the new size if it was kept. A refused
  // size therefore loses the old pixels too.
  FData.reset();
  FWidth = FHeight = 0;
  FStride = 0;
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide ||
      int64_t(width) * height > kMaxPixels)
    return false;
  if (width == 0 || height == 0) return true;
  ptrdiff_t stride = 0;
  auto data = Allocate(width, height, stride, clear);
  if (!data) return false;
  FData = std::move(data);
  // Set only once the memory is there, so a failed allocation leaves an empty bitmap.
  FWidth = width;
  FHeight = height;
  FStride = stride;
  return true;
}

// Works on a second bitmap, so on failure this one keeps its pixels.
bool TBitmap32::Resize(int width, int height, TColor32 fill) {
  TBitmap32 next;
  if (!next.SetSize(width, height)) return false;
  next.Clear(fill);
  const int w = std::min(width, FWidth), h = std::min(height, FHeight);
  // Row by row, since strides differ: going from 100 x 50 to 80 x 60 copies 80 pixels from each of
  // 50 rows, and the last 10 rows keep the fill.
  for (int y = 0; y < h; ++y) std::memcpy(next.ScanLine(y), ScanLine(y), size_t(w) * 4);
  next.MasterAlpha = MasterAlpha;
  next.DrawMode = DrawMode;
  *this = std::move(next);
  return true;
}

void TBitmap32::Assign(const TBitmap32 &other) {
  if (this == &other) return;
  if (FWidth != other.FWidth || FHeight != other.FHeight || !FData)
    SetSizeForOverwrite(other.FWidth, other.FHeight);
  // Runs to this bitmap's own height, which is 0 if the memory was refused.
  for (int y = 0; y < FHeight; ++y) std::memcpy(ScanLine(y), other.ScanLine(y), size_t(FWidth) * 4);
  MasterAlpha = other.MasterAlpha;
  DrawMode = other.DrawMode;
}

void TBitmap32::Clear(TColor32 color) {
  // Fills only the visible pixels, so the padding stays zero whatever the colour.
  for (int y = 0; y < FHeight; ++y) std::fill_n(ScanLine(y), FWidth, color);
}
