#pragma once
// Blocks for tests whose last byte sits right before a page that can be
// neither read nor written: a read or write one byte past the end faults at
// once, whatever the sanitizer, and picture rows laid out tightly in such a
// block end at the protected page. In front of each block lie guard bytes of
// a known pattern: a write before the block changes them, which
// FrontGuardIntact() tells in every build.

#include <cstddef>
#include <cstdint>
#include <vector>

class TGuardedBuffer {
 public:
  static constexpr size_t kFrontGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;

  explicit TGuardedBuffer(size_t size, uint8_t fill = 0);
  ~TGuardedBuffer();
  TGuardedBuffer(const TGuardedBuffer &) = delete;
  TGuardedBuffer &operator=(const TGuardedBuffer &) = delete;
  TGuardedBuffer(TGuardedBuffer &&other) noexcept;
  TGuardedBuffer &operator=(TGuardedBuffer &&other) noexcept;

  uint8_t *Data() const { return FData; }
  size_t Size() const { return FSize; }
  // Whether the guard bytes in front of the block are as they were made.
  bool FrontGuardIntact() const;

 private:
  void Release();
  uint8_t *FBase = nullptr;  // the mapping, guard page included
  size_t FMapped = 0;
  uint8_t *FData = nullptr;
  size_t FSize = 0;
};

// The planes of a picture, each in a guarded block of its own with rows of
// exactly their bytes (line size = row bytes), so that the last row of every
// plane ends at a protected page.
struct TGuardedPlanes {
  std::vector<TGuardedBuffer> blocks;
  uint8_t *planes[4] = {};
  int strides[4] = {};
  int rowBytes[4] = {};
  int rows[4] = {};

  // One plane per (row bytes, rows) pair, filled with `fill`.
  TGuardedPlanes(const std::vector<std::pair<int, int>> &sizes, uint8_t fill = 0);
  uint8_t *Row(int plane, int y) const { return planes[plane] + static_cast<ptrdiff_t>(y) * strides[plane]; }
};
