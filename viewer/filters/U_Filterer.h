#pragma once
// The viewer's background correction: a thread that owns the filter chain,
// filters the last picture handed to it and reports the result. Pictures
// handed over while a pass runs are not queued: the next pass takes the
// newest. A save filters a picture on its own thread with a clone of the
// chain (Filter).
//
// The chain's four slots, in order: red-eye, the automatic correction
// add-on, histogram stretch and colour temperature (the last off and never
// switched on by the viewer).
//
// Every pass publishes a new bitmap as shared_ptr<const>; nothing writes it
// again. A pass that throws is reported with a null bitmap, so the viewer
// can clear its "filtering" state; the thread keeps serving.
//
// Thread contract: SetBitmapToFilter, Update, Filter, the switches and
// Terminate from any thread. OnFiltered runs on the filter thread, must be
// set before the first hand-over and should only pass the result on. The
// destructor terminates and joins. Lock order: FilterMutex and
// BitmapToFilterMutex are never held together, and neither while a filter
// runs or the event is called.

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "TBitmap32.h"
#include "ZELBitmapFilterChannel.h"

class TNewestRequestWorker;

using TFilterList = std::vector<std::unique_ptr<TZELBitmapFilter>>;

// The four filters of the viewer's chain, all off.
TFilterList MakeViewerFilters();

class TFilterer {
 public:
  using TOnFilteredEvent = std::function<void(const QString &filename, std::shared_ptr<const TBitmap32> bitmap)>;

  // The chain's filters in order (the first four fill the named slots).
  explicit TFilterer(TFilterList filters = MakeViewerFilters());
  ~TFilterer();
  TFilterer(const TFilterer &) = delete;
  TFilterer &operator=(const TFilterer &) = delete;

  // Keeps the picture (no copy) and its file name and wakes the thread.
  void SetBitmapToFilter(std::shared_ptr<const TBitmap32> BitmapToFilter, const QString &FilenameToFilter);
  // Filters the last handed-over picture again with the current switches.
  void Update();
  // Filters bitmap on the caller's thread with a clone of the chain.
  void Filter(TBitmap32 &bitmap) const;

  bool PerfectlyClearBitmapFilterEnabled() const { return SlotEnabled(FPerfectlyClearBitmapFilter); }
  void SetPerfectlyClearBitmapFilterEnabled(bool v) { SetSlotEnabled(FPerfectlyClearBitmapFilter, v); }
  bool ZELHistogramStretchFilterEnabled() const { return SlotEnabled(FZELHistogramStretchFilter); }
  void SetZELHistogramStretchFilterEnabled(bool v) { SetSlotEnabled(FZELHistogramStretchFilter, v); }
  bool FotoNationRedEyeBitmapFilterEnabled() const { return SlotEnabled(FFotoNationRedEyeBitmapFilter); }
  void SetFotoNationRedEyeBitmapFilterEnabled(bool v) { SetSlotEnabled(FFotoNationRedEyeBitmapFilter, v); }
  // False when the filter's library is missing (it then stays off).
  bool PerfectlyClearBitmapFilterAvailable() const { return FPerfectlyClearBitmapFilter && FPerfectlyClearBitmapFilter->Available(); }
  bool FotoNationRedEyeBitmapFilterAvailable() const {
    return FFotoNationRedEyeBitmapFilter && FFotoNationRedEyeBitmapFilter->Available();
  }
  // Red-eye, add-on or histogram stretch on (temperature not counted).
  bool Enabled() const;

  std::shared_ptr<const TBitmap32> BitmapFiltered() const;
  // The last handed-over picture with its file name, taken together.
  std::shared_ptr<const TBitmap32> BitmapToFilter(QString *filename) const;

  void Terminate();
  void WaitFor();

  TOnFilteredEvent OnFiltered;

 private:
  static bool SlotEnabled(const TZELBitmapFilter *f) { return f && f->Enabled(); }
  void SetSlotEnabled(TZELBitmapFilter *f, bool v);
  void FilterNewest();

  TZELBitmapFilterChannel FFilterChannel;
  TZELBitmapFilter *FFotoNationRedEyeBitmapFilter = nullptr;  // the slots point into the channel
  TZELBitmapFilter *FPerfectlyClearBitmapFilter = nullptr;
  TZELBitmapFilter *FZELHistogramStretchFilter = nullptr;
  TZELBitmapFilter *FZELTemperatureFilter = nullptr;

  mutable std::mutex FilterMutex;  // guards the cloning of the chain
  mutable std::mutex BitmapToFilterMutex;
  std::shared_ptr<const TBitmap32> FBitmapToFilter;
  QString FFilenameToFilter;
  std::shared_ptr<const TBitmap32> FBitmapFiltered;
  std::unique_ptr<TNewestRequestWorker> FWorker;  // last: stops first
};
