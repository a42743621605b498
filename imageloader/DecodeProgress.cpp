/*
 * Adds finished work to a decode's counter and passes the new total to the call's watchdog and,
 * while one is registered, to the watch found through a single global pointer.
 */
#include "DecodeProgress.h"

#include "AbandonableCall.h"

namespace {

std::atomic<TDecodeProgressWatch *> GWatch{nullptr};

}  // namespace

TDecodeProgress::TDecodeProgress() {
  RestartCallProgress();
}

void TDecodeProgress::Step(std::uint64_t units) {
  // fetch_add returns the total before the addition, so units is added again: 5 done and a step of
  // 3 report 8.
  const std::uint64_t position = FDone.fetch_add(units, std::memory_order_relaxed) + units;
  ReportCallProgress(position);
  if (TDecodeProgressWatch *watch = GWatch.load(std::memory_order_acquire)) watch->Seen(position);
}

TDecodeProgressWatch::TDecodeProgressWatch() {
  GWatch.store(this, std::memory_order_release);
}

TDecodeProgressWatch::~TDecodeProgressWatch() {
  GWatch.store(nullptr, std::memory_order_release);
}

std::uint64_t TDecodeProgressWatch::Reports() const {
  return FReports.load(std::memory_order_acquire);
}

std::uint64_t TDecodeProgressWatch::Furthest() const {
  return FFurthest.load(std::memory_order_acquire);
}

void TDecodeProgressWatch::Seen(std::uint64_t position) {
  FReports.fetch_add(1, std::memory_order_acq_rel);
  std::uint64_t furthest = FFurthest.load(std::memory_order_relaxed);
  // A failed exchange reloads furthest, so the loop ends as soon as another thread has stored an
  // equal or greater position.
  while (furthest < position &&
         !FFurthest.compare_exchange_weak(furthest, position, std::memory_order_acq_rel,
                                          std::memory_order_relaxed)) {
  }
}
