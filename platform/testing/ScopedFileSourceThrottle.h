#pragma once
// The file sources' throttle (FileSource.h) for a test, taken off at its end:
// every read in small blocks, each after a wait, so that a small file read
// slowly stands in for a large one on a slow disk.

#include <chrono>

#include "FileSource.h"

class TScopedThrottle {
 public:
  TScopedThrottle(std::chrono::microseconds perBlock, qint64 block) {
    SetFileSourceThrottle(perBlock, block);
  }
  ~TScopedThrottle() { SetFileSourceThrottle(std::chrono::microseconds(0), TFileSource::kBlockSize); }
  TScopedThrottle(const TScopedThrottle &) = delete;
  TScopedThrottle &operator=(const TScopedThrottle &) = delete;
};
