#pragma once
// One-dimensional interpolation kernels and the fixed-point filter banks built
// from them. A bank lists, for every output sample of one axis, a few
// (position, weight) taps in integer arithmetic, so the line kernels do no
// index arithmetic and no floating point.
//
// Thread contract: a kernel is configured before use, and Filter only reads it
// (several threads may call it at once). BuildFilterBank holds the kernel's
// lock while it runs, except while its filters are built on a pool. A built
// bank is read-only and may be read by any number of threads.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class IZelMP;

// Abstract kernel: a function of the signed distance, in source pixels,
// between an output sample and a source sample.
class TZelKernelBase {
 public:
  TZelKernelBase() = default;
  virtual ~TZelKernelBase() = default;
  TZelKernelBase(const TZelKernelBase &) = delete;
  TZelKernelBase &operator=(const TZelKernelBase &) = delete;

  virtual void SetWidth_Clip(int Value);
  virtual bool GetRange_Check() const { return false; }
  // Half-width of the support in source pixels at scale 1.
  virtual float GetWidth() const = 0;
  virtual std::string GetName() const = 0;
  virtual float Filter(float Value) const = 0;
  // The class name that prefixes the parameter lines.
  virtual const char *ClassName() const = 0;

  std::string Name() const { return GetName(); }
  float Width() const { return GetWidth(); }
  int Width_Clip() const { return FWidth_Clip; }
  bool Range_Check() const { return GetRange_Check(); }
  int64_t Build_Time() const { return FBuild_Time; }
  std::mutex &Cs() { return FCs; }

  // Published parameters: one "Class.Property=value" line each, numbers always
  // written with "." so lists travel between locales; read with "." or ",".
  // The list stays the kernel's and is rebuilt at every call.
  const std::vector<std::string> &Parameters();
  // Lines of other kernel classes are ignored; nullptr does nothing.
  void SetParameters(const std::vector<std::string> *Value);

  int64_t AddBuildTime(int64_t Ts, int64_t Te);
  void ResetBuildTime() { FBuild_Time = 0; }

  // The published (single-precision) properties, in name order.
  virtual int ParameterCount() const { return 0; }
  virtual const char *ParameterName(int) const { return ""; }
  virtual float GetParameter(int) const { return 0; }
  virtual void SetParameter(int, float) {}

 protected:
  virtual void WriteParameters(const std::string &Prefix, std::vector<std::string> &List) const;
  virtual void ReadParameters(const std::string &Prefix, const std::vector<std::string> &List);

  std::vector<std::string> FParameters;
  int64_t FBuild_Time = 0;  // nanoseconds of the steady clock
  std::mutex FCs;
  int FWidth_Clip = 0;
};

// Formats a parameter value: general format, up to 15 significant digits, ".".
std::string FormatKernelParameter(float Value);
// Parses a parameter value written with "." or ","; false when it is no number.
bool ParseKernelParameter(const std::string &Text, float &Value);

// A group of consecutive filters of a bank. The tap area holds max_tap rows
// (of the bank's filter_tap_count); row k holds the n_filter positions of tap
// k, then their n_filter weights.
struct TFilterDescriptor {
  int32_t alloc_count;
  int32_t n_filter;
  int32_t max_tap;
  int32_t flags;  // kFilterRunsOf16 when set by BuildFilterBank
  int32_t *pos_weight;
  // The weights again as 16-bit values, max_tap rounded up to 4 of them (the
  // rest 0), where BuildFilterBank finds that a one-filter descriptor reads
  // consecutive source indexes from its first tap and that reading that many
  // indexes from there stays within the span; else nullptr. A quarter of the
  // bytes of the tap area, and whole groups of four taps: the horizontal
  // passes of packed pixels read them instead.
  const int16_t *weights16 = nullptr;
};

// Every filter of the descriptor reads consecutive source indexes from its
// first tap (rows of weight 0 aside), and reading max_tap rounded up to 16
// indexes from there stays within 16 indexes past the span: vector forms
// may then load each filter's samples as whole blocks.
constexpr int32_t kFilterRunsOf16 = 1;
using PFilterDescriptor = TFilterDescriptor *;

// All filters of one axis of one plane, in one block: the descriptors, then
// one tap area per descriptor. min/max fields describe the built filters.
struct TFilterBank {
  int32_t desc_count = 0;
  int32_t filter_per_desc = 0;
  int32_t filter_tap_count = 0;
  int32_t desc_tap_count = 0;
  int32_t alloc_size = 0;
  int32_t min_tap_count = 0;
  int32_t max_tap_count = 0;
  int32_t min_weight = 0;
  int32_t max_weight = 0;
  TFilterDescriptor *filters = nullptr;
};

// Bytes read past the end of a bank by the vector line kernels (they load
// whole tap rows); the block always carries this much zeroed slack.
constexpr int kFilterBankSlack = 64;

bool AllocFilterBank(TFilterBank &Bank, int Count, int Taps, int FiltersPerDesc, bool ZeroFill);
void FreeFilterBank(TFilterBank &Bank);
// Builds the filters of DstCount outputs over source indexes SrcFirst..SrcLast
// (inclusive), Scale = destination size / source size. Positions are source
// indexes times PosStep; weights have Precision fraction bits and sum to
// exactly 2^Precision per filter. With a pool, the filters are built in up to
// Runs runs on it (Filter is then called from several threads at once); the
// bank is the same.
bool BuildFilterBank(int SrcFirst, int SrcLast, int DstCount, float Scale, TZelKernelBase &Kernel,
                     int PosStep, int FiltersPerDesc, TFilterBank &Bank, int Precision,
                     IZelMP *Pool = nullptr, int Runs = 1);

// Position and weight of tap k of filter j in a descriptor.
inline int32_t FilterTapPos(const TFilterDescriptor &D, int k, int j) {
  return D.pos_weight[k * 2 * D.n_filter + j];
}
inline int32_t FilterTapWeight(const TFilterDescriptor &D, int k, int j) {
  return D.pos_weight[k * 2 * D.n_filter + D.n_filter + j];
}
