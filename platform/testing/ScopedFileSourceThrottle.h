#pragma once
// The file sources' throttle (FileSource.h) for a test, ended at its end: a
// small file read slowly stands in for a large one on a slow disk.

#include <chrono>

#include "FileSource.h"

class TScopedFileSourceThrottle {
 public:
  TScopedFileSourceThrottle(std::chrono::microseconds perBlock, qint64 block) {
    SetFileSourceThrottle(perBlock, block);
  }
  ~TScopedFileSourceThrottle() {
    SetFileSourceThrottle(std::chrono::microseconds(0), TFileSource::kBlockSize);
  }
  TScopedFileSourceThrottle(const TScopedFileSourceThrottle &) = delete;
  TScopedFileSourceThrottle &operator=(const TScopedFileSourceThrottle &) = delete;
};
