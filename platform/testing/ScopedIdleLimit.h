#pragma once
// The watchdog's idle limit (AbandonableCall.h) for a test, the one before
// put back at its end: tests shorten it so that a decode that stalls is
// given up quickly.

#include <chrono>

#include "AbandonableCall.h"

class TScopedIdleLimit {
 public:
  explicit TScopedIdleLimit(std::chrono::milliseconds limit) : FBefore(CallIdleLimit()) {
    SetCallIdleLimit(limit);
  }
  ~TScopedIdleLimit() { SetCallIdleLimit(FBefore); }
  TScopedIdleLimit(const TScopedIdleLimit &) = delete;
  TScopedIdleLimit &operator=(const TScopedIdleLimit &) = delete;

 private:
  const std::chrono::milliseconds FBefore;
};
