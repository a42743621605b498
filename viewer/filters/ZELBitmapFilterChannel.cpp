/*
 * Runs a list of filters over one shared bitmap: Apply points each enabled filter at FBitmap and
 * lets it work there, so a later filter sees what the earlier ones left. add and insert drop null,
 * which is why the loops dereference entries without a check.
 */
#include "ZELBitmapFilterChannel.h"

#include <algorithm>

void TZELBitmapFilterChannel::add(std::unique_ptr<TZELBitmapFilter> filter) {
  if (filter) FFilter.push_back(std::move(filter));
}

void TZELBitmapFilterChannel::insert(int index, std::unique_ptr<TZELBitmapFilter> filter) {
  if (!filter) return;
  // An index outside the list is pulled to the nearest end: with 3 filters, -1 inserts at the
  // front and 9 appends.
  index = std::clamp(index, 0, Count());
  FFilter.insert(FFilter.begin() + index, std::move(filter));
}

void TZELBitmapFilterChannel::remove(const TZELBitmapFilter *filter) {
  const auto it = std::find_if(FFilter.begin(), FFilter.end(), [&](const auto &f) { return f.get() == filter; });
  if (it != FFilter.end()) FFilter.erase(it);
}

void TZELBitmapFilterChannel::clear() {
  FFilter.clear();
  FBitmap.SetSize(2, 2);
  FBitmap.Clear(Color32(0, 0, 0));
}

void TZELBitmapFilterChannel::Assign(const TZELBitmapFilterChannel &FilterChannel) {
  if (&FilterChannel == this) return;
  clear();
  for (const auto &f : FilterChannel.FFilter) add(f->Clone());
}

void TZELBitmapFilterChannel::Apply() {
  for (const auto &f : FFilter) {
    if (!f->Enabled()) continue;
    f->SetBitmap(&FBitmap);
    f->Apply();
  }
}

bool TZELBitmapFilterChannel::Enabled() const {
  return std::any_of(FFilter.begin(), FFilter.end(), [](const auto &f) { return f->Enabled(); });
}

TZELBitmapFilter *TZELBitmapFilterChannel::Filter(int index) const {
  return index >= 0 && index < Count() ? FFilter[size_t(index)].get() : nullptr;
}
