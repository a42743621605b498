/*
 * Maps whole pages so that a block ends where a page without access begins, and writes a known
 * pattern just before its start. An overrun faults at the access itself, while an underrun shows
 * only when the pattern is checked. Moving an object hands over the mapping, so pointers into the
 * block stay valid.
 */
#include "GuardedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

TGuardedBuffer::TGuardedBuffer(size_t size, uint8_t fill) : FSize(size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounded up to hold block and pattern: with 4096-byte pages, 100 bytes take one page, but 4040
  // take two, as 4040 + 64 passes 4096.
  const size_t pages = (size + kFrontGuard + page - 1) / page;
  FMapped = (pages + 1) * page;
  void *base = mmap(nullptr, FMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  FBase = static_cast<uint8_t *>(base);
  if (mprotect(FBase + pages * page, page, PROT_NONE) != 0) {
    // No destructor runs for a constructor that throws, so the mapping is given back here.
    munmap(FBase, FMapped);
    throw std::bad_alloc();
  }
  // Counted back from the protected page, so the size decides the alignment: 100 bytes start at
  // offset 3996.
  FData = FBase + pages * page - size;
  std::memset(FData - kFrontGuard, kGuardByte, kFrontGuard);
  std::memset(FData, fill, size);
}

bool TGuardedBuffer::FrontGuardIntact() const {
  if (!FData) return true;
  for (size_t i = 1; i <= kFrontGuard; ++i)
    if (FData[-static_cast<ptrdiff_t>(i)] != kGuardByte) return false;
  return true;
}

TGuardedBuffer::~TGuardedBuffer() {
  Release();
}

TGuardedBuffer::TGuardedBuffer(TGuardedBuffer &&other) noexcept
    : FBase(std::exchange(other.FBase, nullptr)),
      FMapped(std::exchange(other.FMapped, 0)),
      FData(std::exchange(other.FData, nullptr)),
      FSize(std::exchange(other.FSize, 0)) {}

TGuardedBuffer &TGuardedBuffer::operator=(TGuardedBuffer &&other) noexcept {
  if (this != &other) {
    Release();
    FBase = std::exchange(other.FBase, nullptr);
    FMapped = std::exchange(other.FMapped, 0);
    FData = std::exchange(other.FData, nullptr);
    FSize = std::exchange(other.FSize, 0);
  }
  return *this;
}

void TGuardedBuffer::Release() {
  if (FBase) munmap(FBase, FMapped);
  FBase = FData = nullptr;
  FMapped = FSize = 0;
}

TGuardedPlanes::TGuardedPlanes(const std::vector<std::pair<int, int>> &sizes, uint8_t fill) {
  blocks.reserve(sizes.size());
  // The arrays hold four planes; entries without a pair stay null or zero.
  for (size_t i = 0; i < sizes.size() && i < 4; ++i) {
    const auto [bytes, count] = sizes[i];
    blocks.emplace_back(static_cast<size_t>(bytes) * static_cast<size_t>(count), fill);
    planes[i] = blocks.back().Data();
    strides[i] = bytes;
    rowBytes[i] = bytes;
    rows[i] = count;
  }
}
