#include "U_ZelResampleBase.h"

#include "U_ZelMP.h"

#include <strings.h>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

void TZelKernelBase::SetWidth_Clip(int Value) {
  FWidth_Clip = Value > 0 ? Value : 0;
}

std::string FormatKernelParameter(float Value) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof(text), double(Value), std::chars_format::general, 15);
  return std::string(text, r.ptr);
}

bool ParseKernelParameter(const std::string &Text, float &Value) {
  std::string t = Text;
  std::replace(t.begin(), t.end(), ',', '.');
  const char *first = t.data();
  const char *last = t.data() + t.size();
  while (first < last && *first == ' ') ++first;
  if (first < last && *first == '+') ++first;
  double v = 0;
  const auto r = std::from_chars(first, last, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) return false;
  Value = float(v);
  return true;
}

void TZelKernelBase::WriteParameters(const std::string &Prefix, std::vector<std::string> &List) const {
  for (int i = 0; i < ParameterCount(); ++i) {
    const std::string text = FormatKernelParameter(GetParameter(i));
    if (!text.empty()) List.push_back(Prefix + ParameterName(i) + "=" + text);
  }
}

// Value of the first line "Name=..." of List (names compare without case, as
// a string list's values do); empty when there is none.
static std::string ListValue(const std::vector<std::string> &List, const std::string &Name) {
  for (const std::string &line : List) {
    const size_t eq = line.find('=');
    if (eq == Name.size() && strncasecmp(line.c_str(), Name.c_str(), eq) == 0) return line.substr(eq + 1);
  }
  return {};
}

void TZelKernelBase::ReadParameters(const std::string &Prefix, const std::vector<std::string> &List) {
  for (int i = 0; i < ParameterCount(); ++i) {
    const std::string text = ListValue(List, Prefix + ParameterName(i));
    float v = 0;
    if (!text.empty() && ParseKernelParameter(text, v)) SetParameter(i, v);
  }
}

const std::vector<std::string> &TZelKernelBase::Parameters() {
  FParameters.clear();
  WriteParameters(std::string(ClassName()) + ".", FParameters);
  return FParameters;
}

void TZelKernelBase::SetParameters(const std::vector<std::string> *Value) {
  if (Value) ReadParameters(std::string(ClassName()) + ".", *Value);
}

int64_t TZelKernelBase::AddBuildTime(int64_t Ts, int64_t Te) {
  FBuild_Time += Te - Ts;
  return FBuild_Time;
}

// ---------------------------------------------------------------------------
// Filter banks

bool AllocFilterBank(TFilterBank &Bank, int Count, int Taps, int FiltersPerDesc, bool ZeroFill) {
  if (Count <= 0) {
    Bank = TFilterBank{};
    return true;
  }
  const int per = std::max(1, FiltersPerDesc);
  const int64_t descs = (int64_t(Count) + per - 1) / per;
  const int64_t descTaps = int64_t(std::max(Taps, 0)) * per;
  // The descriptor array is padded to 64 bytes so every tap area starts on a
  // 64-byte boundary (the vector kernels load tap rows aligned).
  const int64_t descBytes = (descs * int64_t(sizeof(TFilterDescriptor)) + 63) & ~int64_t(63);
  const int64_t areaBytes = 2 * descTaps * int64_t(sizeof(int32_t));
  // One-filter descriptors get room for their weights in 16 bits as well.
  const int64_t weights16Bytes =
      per == 1 ? (int64_t(std::max(Taps, 0)) + 3) / 4 * 4 * int64_t(sizeof(int16_t)) : 0;
  const int64_t size = descBytes + descs * (areaBytes + weights16Bytes);
  if (size + kFilterBankSlack > std::numeric_limits<int32_t>::max()) return false;
  const size_t blockSize = size_t((size + kFilterBankSlack + 63) & ~int64_t(63));
  void *block = std::aligned_alloc(64, blockSize);
  if (!block) return false;
  if (ZeroFill)
    std::memset(block, 0, blockSize);
  else
    std::memset(static_cast<char *>(block) + size, 0, blockSize - size_t(size));

  Bank.filter_per_desc = per;
  Bank.desc_count = int32_t(descs);
  Bank.filter_tap_count = Taps;
  Bank.desc_tap_count = int32_t(descTaps);
  Bank.alloc_size = int32_t(size);
  Bank.min_tap_count = Bank.max_tap_count = Bank.min_weight = Bank.max_weight = 0;
  Bank.filters = static_cast<TFilterDescriptor *>(block);
  char *area = static_cast<char *>(block) + descBytes;
  for (int64_t d = 0; d < descs; ++d) {
    TFilterDescriptor &D = Bank.filters[d];
    D.alloc_count = int32_t(2 * descTaps);
    D.n_filter = per;
    if (ZeroFill) D.max_tap = 0;
    D.flags = 0;
    D.pos_weight = reinterpret_cast<int32_t *>(area + d * areaBytes);
    D.weights16 = nullptr;
  }
  return true;
}

namespace {

// The room for descriptor d's 16-bit weights: after the last tap area.
int16_t *Weights16Room(const TFilterBank &Bank, int d) {
  const TFilterDescriptor &last = Bank.filters[Bank.desc_count - 1];
  int16_t *room = reinterpret_cast<int16_t *>(last.pos_weight + last.alloc_count);
  return room + int64_t(d) * ((Bank.filter_tap_count + 3) / 4 * 4);
}

}  // namespace

void FreeFilterBank(TFilterBank &Bank) {
  if (Bank.filters) std::free(Bank.filters);
  Bank.filters = nullptr;
  Bank.desc_count = Bank.alloc_size = Bank.filter_tap_count = Bank.desc_tap_count = Bank.filter_per_desc = 0;
}

namespace {

int64_t CounterNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Taps of one filter while it is being built.
struct TFilterBuilder {
  int32_t *pos;
  int32_t *weight;
  int stride;  // entries between one tap row and the next
  int capacity;
  int count = 0;
  int64_t sum = 0;

  int32_t &Pos(int k) { return pos[k * stride]; }
  int32_t &Weight(int k) { return weight[k * stride]; }

  void Add(int32_t p, int32_t w) {
    sum += w;
    if (count > 0 && Pos(count - 1) == p) {
      Weight(count - 1) += w;
    } else if (count < capacity) {
      Pos(count) = p;
      Weight(count) = w;
      ++count;
    } else {
      // A rounding edge case can put one index more in the window than the
      // capacity; its weight is tiny and goes to the last tap.
      Weight(count - 1) += w;
    }
  }
};

void MarkRunsOf16(TFilterDescriptor &D, int SrcLast, int PosStep) {
  const int64_t end = (int64_t(SrcLast) + 16) * PosStep;
  const int64_t block = (int64_t(D.max_tap) + 15) / 16 * 16;
  for (int j = 0; j < D.n_filter; ++j) {
    const int64_t first = FilterTapPos(D, 0, j);
    if (first + (block - 1) * PosStep > end) return;
    for (int t = 1; t < D.max_tap; ++t)
      if (FilterTapWeight(D, t, j) != 0 && FilterTapPos(D, t, j) != first + int64_t(t) * PosStep) return;
  }
  D.flags |= kFilterRunsOf16;
}

// Fills the 16-bit weights of a one-filter descriptor (their room lies after
// the last tap area) when its taps are a run that the rounded-up read keeps
// within the span.
void SetWeights16(TFilterDescriptor &D, int16_t *Room, int SrcLast, int PosStep) {
  const int n = D.max_tap;
  const int padded = (n + 3) / 4 * 4;
  const int64_t first = FilterTapPos(D, 0, 0);
  if (n < 1 || D.n_filter != 1 || first + int64_t(padded - 1) * PosStep > int64_t(SrcLast) * PosStep) return;
  for (int t = 0; t < n; ++t) {
    const int32_t w = FilterTapWeight(D, t, 0);
    if (FilterTapPos(D, t, 0) != first + int64_t(t) * PosStep || w < -32768 || w > 32767) return;
    Room[t] = int16_t(w);
  }
  std::fill(Room + n, Room + padded, int16_t(0));
  D.weights16 = Room;
}

// Fewer taps than this per run cost more to hand out than to build.
constexpr int64_t kMinTapsPerRun = 8192;

// Round to nearest, halves to even, as the bank weights are defined.
inline int32_t RoundEven(double v) {
  return int32_t(std::nearbyint(v));
}

}  // namespace

bool BuildFilterBank(int SrcFirst, int SrcLast, int DstCount, float Scale, TZelKernelBase &Kernel,
                     int PosStep, int FiltersPerDesc, TFilterBank &Bank, int Precision, IZelMP *Pool,
                     int Runs) {
  std::unique_lock<std::mutex> lock(Kernel.Cs());
  const int64_t ts = CounterNow();
  if (DstCount <= 0) {
    AllocFilterBank(Bank, 0, 0, 0, true);
    return false;
  }
  // Positions are 32-bit byte offsets: refuse spans whose offsets overflow.
  if (SrcLast < SrcFirst || int64_t(std::max(std::abs(SrcFirst), std::abs(SrcLast))) * PosStep >
                                std::numeric_limits<int32_t>::max()) {
    AllocFilterBank(Bank, 0, 0, 0, true);
    return false;
  }
  const int32_t unit = int32_t(1u << (Precision & 31));
  const int per = std::max(1, FiltersPerDesc);

  auto finish = [&](bool result) {
    Kernel.AddBuildTime(ts, CounterNow());
    return result;
  };

  if (SrcFirst == SrcLast) {
    if (!AllocFilterBank(Bank, DstCount, 1, per, true)) return finish(false);
    for (int i = 0; i < DstCount; ++i) {
      TFilterDescriptor &D = Bank.filters[i / per];
      D.pos_weight[i % per] = SrcFirst * PosStep;
      D.pos_weight[per + i % per] = unit;
      D.max_tap = 1;
    }
    Bank.min_tap_count = Bank.max_tap_count = 1;
    Bank.min_weight = Bank.max_weight = unit;
    return finish(true);
  }
  if (Scale == 0) {
    AllocFilterBank(Bank, 0, 0, 0, true);
    return true;
  }

  const float inv = 1.0f / Scale;
  const bool reducing = Scale < 1;
  // Reducing stretches the kernel over 1/Scale source pixels; enlarging keeps
  // it at its own width in source pixels (a window that shrank with the zoom
  // would cut the kernel's lobes off).
  float half = reducing ? Kernel.Width() * inv : Kernel.Width();
  int taps = int(std::ceil(2 * half)) + (reducing ? 1 : 2);
  const int clip = Kernel.Width_Clip();
  if (reducing) {
    if (clip > 0 && clip < taps) {
      taps = clip;
      half = clip / 2.0f - 1;
    }
  } else if (clip > 0) {
    const int c = std::max(clip, 2);
    if (c < taps) {
      taps = c;
      half = c / 2.0f - 1;
    }
  }
  if (!AllocFilterBank(Bank, DstCount, taps, per, true)) return finish(false);

  // The descriptors are built in independent runs (on the pool when one is
  // given): every filter depends only on its own index, and the runs' ranges
  // of taps and weights are merged at the end.
  struct TRange {
    int minTaps = std::numeric_limits<int>::max(), maxTaps = 0;
    int32_t minW = std::numeric_limits<int32_t>::max(), maxW = std::numeric_limits<int32_t>::min();
  };
  const int descs = Bank.desc_count;
  const int runs =
      Pool
          ? int(std::clamp<int64_t>(int64_t(DstCount) * taps / kMinTapsPerRun, 1, std::clamp(Runs, 1, descs)))
          : 1;
  std::vector<TRange> ranges(static_cast<size_t>(runs));
  auto buildRun = [&](int run, int) {
    const int d0 = int(int64_t(descs) * run / runs), d1 = int(int64_t(descs) * (run + 1) / runs);
    TRange &r = ranges[size_t(run)];
    std::vector<float> raw;
    for (int i = d0 * per; i < std::min(d1 * per, DstCount); ++i) {
      TFilterDescriptor &D = Bank.filters[i / per];
      const int j = i % per;
      TFilterBuilder f{D.pos_weight + j, D.pos_weight + per + j, 2 * per, taps};
      const float center = (float(i) + 0.5f) * inv + (float(SrcFirst) - 0.5f);
      const int first = int(std::floor(center - half));
      int last = int(std::ceil(center + half));
      if (reducing) last = std::max(first, last);
      // The sampled kernel rarely sums to exactly 1 (a stretched bilinear
      // kernel can be off by several percent), so the window is normalised
      // before rounding. The running sum is rounded rather than each weight:
      // the weights then add up to exactly one and each is off by less than
      // one step, however many taps a strong reduction has.
      raw.clear();
      double rawSum = 0;
      for (int s = first; s <= last; ++s) {
        raw.push_back(reducing ? Kernel.Filter(Scale * (center - float(s))) * Scale
                               : Kernel.Filter(center - float(s)));
        rawSum += raw.back();
      }
      const double norm = std::fabs(rawSum) > 1e-6 ? double(unit) / rawSum : 0;
      double running = 0;
      int32_t before = 0;
      for (int s = first; s <= last; ++s) {
        running += double(raw[size_t(s - first)]);
        const int32_t upTo = s == last && norm != 0 ? unit : RoundEven(running * norm);
        const int32_t w = upTo - before;
        before = upTo;
        if (w == 0) continue;
        f.Add(std::clamp(s, SrcFirst, SrcLast) * PosStep, w);
      }
      if (f.count == 0) {
        f.Add(std::clamp(int(std::floor(center)), SrcFirst, SrcLast) * PosStep, unit);
      } else if (f.sum != unit) {
        f.Weight((f.count - 1) / 2) -= int32_t(f.sum - unit);
      }
      D.max_tap = std::max(D.max_tap, f.count);
      r.minTaps = std::min(r.minTaps, f.count);
      r.maxTaps = std::max(r.maxTaps, f.count);
      for (int k = 0; k < f.count; ++k) {
        r.minW = std::min(r.minW, f.Weight(k));
        r.maxW = std::max(r.maxW, f.Weight(k));
      }
    }
    if (PosStep > 0)
      for (int d = d0; d < d1; ++d) {
        MarkRunsOf16(Bank.filters[d], SrcLast, PosStep);
        if (per == 1) SetWeights16(Bank.filters[d], Weights16Room(Bank, d), SrcLast, PosStep);
      }
  };
  bool pooled = false;
  if (runs > 1) {
    // Not held while waiting for the pool: a task of a busy pool that builds
    // a bank of this kernel would otherwise wait for this thread, which
    // waits for that pool. The runs only call Filter, which reads.
    lock.unlock();
    pooled = Pool->Process(buildRun, runs);
    lock.lock();
  }
  if (!pooled)
    for (int run = 0; run < runs; ++run) buildRun(run, runs);
  TRange all;
  for (const TRange &r : ranges) {
    all.minTaps = std::min(all.minTaps, r.minTaps);
    all.maxTaps = std::max(all.maxTaps, r.maxTaps);
    all.minW = std::min(all.minW, r.minW);
    all.maxW = std::max(all.maxW, r.maxW);
  }
  Bank.min_tap_count = all.minTaps;
  Bank.max_tap_count = all.maxTaps;
  Bank.min_weight = all.minW;
  Bank.max_weight = all.maxW;
  return finish(true);
}
