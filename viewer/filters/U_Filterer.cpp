/*
 * Runs the correction chain on a worker thread for the picture last handed over, and on the
 * caller's thread for a single bitmap. A hand-over stores picture and name and wakes the worker,
 * which runs FilterNewest, stores the result and reports it through OnFiltered. Switches and
 * cloning share one mutex, pictures and results another.
 */
#include "U_Filterer.h"

#include "U_NewestRequestWorker.h"
#include "ZELFotoNationRedEyeBitmapFilter.h"
#include "ZELHistogramStretchFilter.h"
#include "ZELPerfectlyClearBitmapFilter.h"
#include "ZELTemperatureFilter.h"

TFilterList MakeViewerFilters() {
  TFilterList filters;
  // The order matters: the constructor picks its named slots by position, 0 to 3.
  filters.push_back(std::make_unique<TZELFotoNationRedEyeBitmapFilter>());
  filters.push_back(std::make_unique<TZELPerfectlyClearBitmapFilter>());
  filters.push_back(std::make_unique<TZELHistogramStretchFilter>());
  filters.push_back(std::make_unique<TZELTemperatureFilter>());
  return filters;
}

TFilterer::TFilterer(TFilterList filters) {
  for (auto &f : filters) FFilterChannel.add(std::move(f));
  FFotoNationRedEyeBitmapFilter = FFilterChannel.Filter(0);
  FPerfectlyClearBitmapFilter = FFilterChannel.Filter(1);
  FZELHistogramStretchFilter = FFilterChannel.Filter(2);
  FZELTemperatureFilter = FFilterChannel.Filter(3);
  if (FZELTemperatureFilter) FZELTemperatureFilter->SetEnabled(false);
  // Created last, so the worker cannot run FilterNewest before the chain and slots are ready.
  FWorker = std::make_unique<TNewestRequestWorker>([this] { FilterNewest(); }, "viewer filter");
}

TFilterer::~TFilterer() {
  // The worker must be told to stop before it is waited for.
  Terminate();
  WaitFor();
}

void TFilterer::SetBitmapToFilter(std::shared_ptr<const TBitmap32> BitmapToFilter, const QString &FilenameToFilter) {
  {
    std::lock_guard lock(BitmapToFilterMutex);
    FBitmapToFilter = std::move(BitmapToFilter);
    FFilenameToFilter = FilenameToFilter;
  }
  FWorker->Wake();
}

void TFilterer::Update() {
  FWorker->Wake();
}

void TFilterer::Filter(TBitmap32 &bitmap) const {
  TZELBitmapFilterChannel clone;
  {
    std::lock_guard lock(FilterMutex);
    // Only the cloning is locked; the filtering works on the clone, apart from the worker's
    // bitmap. Exceptions from it reach the caller.
    clone.Assign(FFilterChannel);
  }
  clone.SetBitmap(bitmap);
  clone.Apply();
  bitmap = clone.TakeBitmap();
}

void TFilterer::SetSlotEnabled(TZELBitmapFilter *f, bool v) {
  std::lock_guard lock(FilterMutex);
  // A filter whose library is missing stays off: no pass for nothing.
  if (f) f->SetEnabled(v && f->Available());
}

bool TFilterer::Enabled() const {
  std::lock_guard lock(FilterMutex);
  return SlotEnabled(FFotoNationRedEyeBitmapFilter) || SlotEnabled(FPerfectlyClearBitmapFilter) ||
         SlotEnabled(FZELHistogramStretchFilter);
}

std::shared_ptr<const TBitmap32> TFilterer::BitmapFiltered() const {
  std::lock_guard lock(BitmapToFilterMutex);
  return FBitmapFiltered;
}

std::shared_ptr<const TBitmap32> TFilterer::BitmapToFilter(QString *filename) const {
  std::lock_guard lock(BitmapToFilterMutex);
  if (filename) *filename = FFilenameToFilter;
  return FBitmapToFilter;
}

void TFilterer::Terminate() {
  FWorker->Terminate();
}

void TFilterer::WaitFor() {
  FWorker->WaitFor();
}

void TFilterer::FilterNewest() {
  // With no filter on, the pass ends without an event, so nobody should wait for one.
  if (!OnFiltered || !FFilterChannel.Enabled()) return;
  QString name;
  std::shared_ptr<const TBitmap32> source;
  {
    std::lock_guard lock(BitmapToFilterMutex);
    name = FFilenameToFilter;
    // The shared pointer keeps this picture alive even if a newer one is handed over during the
    // pass.
    source = FBitmapToFilter;
  }
  if (!source) return;
  std::shared_ptr<const TBitmap32> result;
  try {
    FFilterChannel.SetBitmap(*source);
    FFilterChannel.Apply();
    result = std::make_shared<const TBitmap32>(FFilterChannel.TakeBitmap());
  } catch (...) {
    // Reported as a pass without a picture: the viewer clears its waiting
    // state and keeps what it shows.
    OnFiltered(name, nullptr);
    return;
  }
  {
    std::lock_guard lock(BitmapToFilterMutex);
    // Stored before the event, so a handler that asks BitmapFiltered gets this result. The lock
    // must be released first, or that handler would deadlock. After a failed pass the earlier
    // result stays.
    FBitmapFiltered = result;
  }
  OnFiltered(name, std::move(result));
}
