#pragma once
// An ordered, owning list of filters plus the working bitmap they run on:
// Apply runs every switched-on filter in list order on that bitmap.
//
// Thread contract: one thread at a time (the filter thread owns its
// channel; a save works on a clone made under the filter thread's lock).

#include <memory>
#include <vector>

#include "TBitmap32.h"
#include "ZELBitmapFilter.h"

class TZELBitmapFilterChannel {
 public:
  TZELBitmapFilterChannel() = default;
  virtual ~TZELBitmapFilterChannel() = default;
  TZELBitmapFilterChannel(const TZELBitmapFilterChannel &) = delete;
  TZELBitmapFilterChannel &operator=(const TZELBitmapFilterChannel &) = delete;

  TBitmap32 &Bitmap() { return FBitmap; }
  const TBitmap32 &Bitmap() const { return FBitmap; }
  // Copies the picture into the working bitmap.
  void SetBitmap(const TBitmap32 &bitmap) { FBitmap.Assign(bitmap); }
  // Hands the working bitmap out without a copy (the channel's becomes empty).
  TBitmap32 TakeBitmap() { return std::move(FBitmap); }

  void add(std::unique_ptr<TZELBitmapFilter> filter);
  void insert(int index, std::unique_ptr<TZELBitmapFilter> filter);
  // Removes and frees the first occurrence.
  void remove(const TZELBitmapFilter *filter);
  // Frees every filter; the working bitmap becomes 2 x 2 opaque black.
  void clear();
  // clear, then a clone of each filter of the other channel in its order
  // (its working bitmap is not copied).
  virtual void Assign(const TZELBitmapFilterChannel &FilterChannel);
  // Each enabled filter in order on the working bitmap.
  void Apply();

  // At least one filter is on.
  bool Enabled() const;
  int Count() const { return int(FFilter.size()); }
  // Null outside the list.
  TZELBitmapFilter *Filter(int index) const;

 private:
  TBitmap32 FBitmap;
  std::vector<std::unique_ptr<TZELBitmapFilter>> FFilter;
};
