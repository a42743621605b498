#pragma once
// How far one decode has come, told to the watchdog of the call it runs in
// (ReportCallProgress, AbandonableCall.h): the decoders count the work they
// finish (a row, a tile, a band, a pass of the JPEG library over an iMCU
// row) and each step reports the count so far, which only grows. A decode
// split over the worker pool shares one counter between its pieces, so
// whichever piece reports, the position passes every earlier one.
//
// Thread contract: a TDecodeProgress may be stepped from any thread (the
// pool's threads run their piece under the caller's flag). A
// TDecodeProgressWatch belongs to the thread that made it and sees the
// reports of every thread while it lives; one at a time.

#include <atomic>
#include <cstdint>

class TDecodeProgress {
 public:
  // A new decode counts from its own start, whatever one before it in the
  // same call reached (an embedded thumbnail's, then the picture's).
  TDecodeProgress();
  // units more are done: reports the count so far.
  void Step(std::uint64_t units = 1);
  std::uint64_t Done() const { return FDone.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> FDone{0};
};

// Sees every report made while it lives (tests of the decoders, which must
// keep reporting all through a long decode); the decodes it watches end
// before it does.
class TDecodeProgressWatch {
 public:
  TDecodeProgressWatch();
  ~TDecodeProgressWatch();
  TDecodeProgressWatch(const TDecodeProgressWatch &) = delete;
  TDecodeProgressWatch &operator=(const TDecodeProgressWatch &) = delete;

  // Reports seen, and the furthest position among them.
  std::uint64_t Reports() const;
  std::uint64_t Furthest() const;

 private:
  friend class TDecodeProgress;
  void Seen(std::uint64_t position);
  std::atomic<std::uint64_t> FReports{0}, FFurthest{0};
};
