/*
 * Start and Stop only store raw clock counts; GetChronoResult does the arithmetic at each read, so
 * one interval can be read at several precisions.
 */
#include "ZelQueryPerformanceCounter.h"

#include <chrono>
#include <cmath>

TZelQueryPerformanceCounter::TZelQueryPerformanceCounter(TClock clock) : FClock(std::move(clock)) {
  // Calling an empty std::function would throw in Start or Stop.
  if (!FClock)
    FClock = [] {
      return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count());
    };
}

void TZelQueryPerformanceCounter::Start() {
  FStart = FClock();
}

void TZelQueryPerformanceCounter::Stop() {
  FStop = FClock();
}

double TZelQueryPerformanceCounter::RoundTo(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // 1.23456 at 3 decimals: 1234.56 + 0.5 truncates to 1235, giving 1.235.
  const double scaled = value * scale + (value < 0 ? -0.5 : 0.5);
  return std::trunc(scaled) / scale;
}

double TZelQueryPerformanceCounter::GetChronoResult(int Round) {
  const int64_t diff = FStop - FStart;
  // FElapsed keeps the unrounded seconds; only the returned value is rounded.
  FElapsed = (diff <= 0 || FFrequency <= 0) ? 0.0 : double(diff) / double(FFrequency);
  return RoundTo(FElapsed, Round);
}
