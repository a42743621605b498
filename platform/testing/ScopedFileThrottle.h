#pragma once
// The file sources' throttle (FileSource.h) for a test: every source reads
// in blocks of `block` bytes and waits perBlock before each, so a small file
// read slowly stands in for a large one on a slow disk. At its end the
// sources read as usual again.

#include <chrono>

#include "FileSource.h"

class TScopedFileThrottle {
 public:
  TScopedFileThrottle(std::chrono::microseconds perBlock, qint64 block) {
    SetFileSourceThrottle(perBlock, block);
  }
  ~TScopedFileThrottle() { SetFileSourceThrottle(std::chrono::microseconds(0), TFileSource::kBlockSize); }
  TScopedFileThrottle(const TScopedFileThrottle &) = delete;
  TScopedFileThrottle &operator=(const TScopedFileThrottle &) = delete;
};
