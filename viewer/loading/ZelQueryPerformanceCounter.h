#pragma once
// The viewer's stopwatch: elapsed seconds between Start and Stop, read back
// rounded to a number of decimals.
//
// The clock is steady_clock unless a test hands in its own (nanoseconds).
// steady_clock always exists, so creation cannot fail.
//
// Thread contract: one thread at a time; the viewer uses it on the GUI
// thread only.

#include <cstdint>
#include <functional>

class TZelQueryPerformanceCounter {
 public:
  // Nanoseconds from any fixed origin.
  using TClock = std::function<int64_t()>;

  explicit TZelQueryPerformanceCounter(TClock clock = {});

  void Start();
  void Stop();
  // (Stop - Start) in seconds, 0 when not positive, rounded to Round
  // decimals with halves away from zero. Also kept as Elapsed().
  double GetChronoResult(int Round);
  double Elapsed() const { return FElapsed; }

  // Halves away from zero at `decimals` decimals.
  static double RoundTo(double value, int decimals);

 private:
  TClock FClock;
  int64_t FFrequency = 1000000000;  // counts per second
  int64_t FStart = 0;
  int64_t FStop = 0;
  double FElapsed = 0;
};
