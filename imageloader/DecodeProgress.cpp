#include "DecodeProgress.h"

#include <algorithm>

#include "AbandonableCall.h"

namespace {

std::atomic<TDecodeProgressWatch *> GWatch{nullptr};

}  // namespace

void TDecodeProgress::Step(std::uint64_t units) {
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
  const std::lock_guard<std::mutex> lock(FMutex);
  return FReports;
}

std::uint64_t TDecodeProgressWatch::Furthest() const {
  const std::lock_guard<std::mutex> lock(FMutex);
  return FFurthest;
}

void TDecodeProgressWatch::Seen(std::uint64_t position) {
  const std::lock_guard<std::mutex> lock(FMutex);
  ++FReports;
  FFurthest = std::max(FFurthest, position);
}
