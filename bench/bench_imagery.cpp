// Imaging core speed: every form of every line primitive on one 2048-pixel
// line (MB/s, and the ratio to the portable reference), and the worker
// pool's dispatch latency for empty tasks beside starting and joining that
// many threads for each request.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "U_ZelMP.h"
#include "U_ZelPictureLowLevel.h"

namespace {

// Registers one benchmark for each runnable form of each line primitive, all working on the same
// shared buffers, plus two that time empty requests on the worker pool and on fresh threads. The
// reporter prints the usual table and keeps one number per benchmark name. After the run, main
// looks those names up again to print each form's speed against its reference and the pool's gain
// over threads. The name strings therefore tie registration, reporter and summary together. kCount
// is the number of units each kernel call handles.
constexpr uint32_t kCount = 2048;

// Main finds the base of each ratio by the name "reference", so that string must match there.
// Slots 10 to 12 share one name, as do those that reach the default.
const char *FormName(int slot) {
  switch (slot) {
    case 1:
      return "reference";
    case 2:
      return "portable";
    case 9:
      return "ssse3";
    case 10:
    case 11:
    case 12:
      return "sse4.1";
    default:
      return "sse2";
  }
}

// src is the largest because subsampling by 2 and 2 reads 4 rows of 8192 bytes, 32768 in all. The
// fixed seed gives every run the same data.
struct Lines {
  std::vector<uint8_t> src, dst, mask;
  Lines() : src(kCount * 4 * 4 + 64), dst(kCount * 4 + 64), mask(kCount * 4 + 64) {
    std::mt19937 rng(7);
    for (auto &b : src) b = uint8_t(rng());
    for (auto &b : dst) b = uint8_t(rng());
    // Mask bytes 0 to 63 are zero, 64 to 191 random, 192 to 255 zero again, so masked kernels meet
    // empty stretches as well as mixed ones.
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = (i / 64) % 3 == 0 ? 0 : uint8_t(rng());
    // A third of the pixels transparent, a third opaque, the rest between.
    for (size_t i = 0; i < kCount * 4; ++i) {
      // Pixels 0 to 15 get alpha 0, 16 to 31 get 255, and 32 to 47 keep their random value; then
      // the pattern repeats.
      const size_t group = (i / 16) % 3;
      if (group < 2) src[4 * i + 3] = group == 0 ? 0 : 255;
    }
  }
};

Lines &Data() {
  static Lines lines;
  return lines;
}

using Kernel = std::function<void(int slot)>;

// The body runs only later, from RunSpecifiedBenchmarks, so it captures its own copies of the
// kernel and the slot.
void RegisterOp(const char *name, size_t bytes_per_unit, const std::vector<int> &slots, Kernel kernel) {
  for (int slot : slots) {
    const std::string label = std::string(name) + "/" + FormName(slot);
    benchmark::RegisterBenchmark(label.c_str(), [=](benchmark::State &state) {
      for (auto _ : state) {
        kernel(slot);
        // Makes the compiler treat the written line as read, so the stores cannot be dropped.
        benchmark::ClobberMemory();
      }
      // With 4 bytes per unit, one iteration counts as 2048 * 4 = 8192 bytes.
      state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCount * bytes_per_unit));
    });
  }
}

void RegisterPrimitives() {
  const TPictureLowLevelTables &t = PictureLowLevel();
  // The kernels keep a reference to these buffers after this function returns, which works because
  // Data() holds them in a static. dst is not reset between iterations, so blends go over their
  // own earlier results.
  Lines &d = Data();
  RegisterOp("FillLine32", 4, RunnableCpuSlots(t.FillLine32),
             [&](int s) { t.FillLine32[s](d.dst.data(), kCount, 0x80402010); });
  RegisterOp("FillLine24", 3, RunnableCpuSlots(t.FillLine24),
             [&](int s) { t.FillLine24[s](d.dst.data(), kCount, 0x402010); });
  RegisterOp("FillLine16", 2, RunnableCpuSlots(t.FillLine16),
             [&](int s) { t.FillLine16[s](d.dst.data(), kCount, 0x20102010); });
  RegisterOp("BlendBytesConst", 1, RunnableCpuSlots(t.BlendBytesConst),
             [&](int s) { t.BlendBytesConst[s](d.src.data(), d.dst.data(), kCount, 100); });
  RegisterOp("BlendLineARGB", 4, RunnableCpuSlots(t.BlendLineARGB),
             [&](int s) { t.BlendLineARGB[s](d.src.data(), d.dst.data(), kCount); });
  RegisterOp("BlendLineRGBA", 4, RunnableCpuSlots(t.BlendLineRGBA),
             [&](int s) { t.BlendLineRGBA[s](d.src.data(), d.dst.data(), kCount); });
  RegisterOp("BlendLineConst", 4, RunnableCpuSlots(t.BlendLineConst),
             [&](int s) { t.BlendLineConst[s](d.src.data(), d.dst.data(), kCount, 100); });
  RegisterOp("BlendLineARGBMaster", 4, RunnableCpuSlots(t.BlendLineARGBMaster),
             [&](int s) { t.BlendLineARGBMaster[s](d.src.data(), d.dst.data(), kCount, 200); });
  RegisterOp("BlendLineRGBAMaster", 4, RunnableCpuSlots(t.BlendLineRGBAMaster),
             [&](int s) { t.BlendLineRGBAMaster[s](d.src.data(), d.dst.data(), kCount, 200); });
  RegisterOp("ScaleAlphaARGB", 4, RunnableCpuSlots(t.ScaleAlphaARGB),
             [&](int s) { t.ScaleAlphaARGB[s](d.src.data(), d.dst.data(), kCount, 200); });
  RegisterOp("ScaleAlphaRGBA", 4, RunnableCpuSlots(t.ScaleAlphaRGBA),
             [&](int s) { t.ScaleAlphaRGBA[s](d.src.data(), d.dst.data(), kCount, 200); });
  RegisterOp("MaskMergeLine", 1, RunnableCpuSlots(t.MaskMergeLine),
             [&](int s) { t.MaskMergeLine[s](d.src.data(), d.dst.data(), kCount, d.mask.data()); });
  RegisterOp("MaskMergeLineMaster", 1, RunnableCpuSlots(t.MaskMergeLineMaster), [&](int s) {
    t.MaskMergeLineMaster[s](d.src.data(), d.dst.data(), kCount, d.mask.data(), 200);
  });
  const struct {
    const char *name;
    int xs, ys;
  } pairs[] = {{"SubsampleLine01", 0, 1},
               {"SubsampleLine10", 1, 0},
               {"SubsampleLine11", 1, 1},
               {"SubsampleLine20", 2, 0},
               {"SubsampleLine22", 2, 2}};
  for (const auto &p : pairs) {
    // Counted in output bytes.
    RegisterOp(p.name, 1, RunnableCpuSlots(t.SubsampleLine), [&t, &d, p](int s) {
      // p is captured by value because pairs is gone when the benchmark runs. Rows lie kCount * 4
      // bytes apart, the widest row that a horizontal shift of 2 needs.
      t.SubsampleLine[s](d.src.data(), d.dst.data(), kCount, kCount * 4, p.xs, p.ys);
    });
  }
}

void BM_PoolDispatch(benchmark::State &state) {
  const auto &pool = GlobalMP();
  // At least two tasks are asked for, even with a single usable processor; the peer below uses the
  // same count so the two times compare.
  const int tasks = std::max(2, pool->UsableProcessorCount());
  for (auto _ : state) pool->Process([](int, int) {}, tasks);
  // One item is one request, not one task. No byte count is set, so the reporter stores a time for
  // this benchmark.
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel(std::to_string(tasks) + " tasks");
}

// The peer: a thread per task started and joined for every request.
void BM_ThreadsPerRequest(benchmark::State &state) {
  const int tasks = std::max(2, GlobalMP()->UsableProcessorCount());
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int i = 0; i < tasks; ++i) threads.emplace_back([] {});
    for (auto &t : threads) t.join();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel(std::to_string(tasks) + " tasks");
}

// Keeps each run's rate so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> FRates;
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const auto bytes = run.counters.find("bytes_per_second");
      // Holds bytes per second where a benchmark set them, otherwise the real time per iteration
      // in its time unit, nanoseconds by default. A later run of the same name replaces the
      // earlier value.
      FRates[run.benchmark_name()] =
          bytes != run.counters.end() ? double(bytes->second) : run.GetAdjustedRealTime();
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RegisterPrimitives();
  // Wall time is measured because the work happens on other threads. UseRealTime also adds
  // "/real_time" to the name, which the lookups after the run include.
  benchmark::RegisterBenchmark("PoolDispatch/empty", BM_PoolDispatch)->UseRealTime();
  benchmark::RegisterBenchmark("ThreadsPerRequest/empty", BM_ThreadsPerRequest)->UseRealTime();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-32s %12s %10s\n", "form", "MB/s", "x ref");
  for (const auto &[name, rate] : reporter.FRates) {
    const size_t slash = name.find('/');
    const std::string op = name.substr(0, slash);
    // These two entries hold times, not rates, and are printed separately below.
    if (op == "PoolDispatch" || op == "ThreadsPerRequest") continue;
    const auto ref = reporter.FRates.find(op + "/reference");
    // The ratio is 0 when the reference did not run, for instance when a filter on the command
    // line left it out.
    const double ratio = ref != reporter.FRates.end() && ref->second > 0 ? rate / ref->second : 0;
    std::printf("%-32s %12.0f %10.2f\n", name.c_str(), rate / 1e6, ratio);
  }
  const auto pool = reporter.FRates.find("PoolDispatch/empty/real_time");
  const auto threads = reporter.FRates.find("ThreadsPerRequest/empty/real_time");
  if (pool != reporter.FRates.end() && threads != reporter.FRates.end()) {
    // Dividing nanoseconds by 1e3 gives microseconds, so both benchmarks must keep the default
    // time unit. Times of 5000 and 100000 print as 5.0 us, 100.0 us and 20.0x.
    std::printf("\npool dispatch %.1f us per request, a thread per task %.1f us: %.1fx faster\n",
                pool->second / 1e3, threads->second / 1e3, threads->second / pool->second);
  }
  benchmark::Shutdown();
  return 0;
}
