// tarvelo against libswscale, side by side in one run.
//
// Cases: ResizeBitmap32omp on BGRA 6000x4000 -> 1620x1080 and 1920x1080 ->
// 960x540 with the linear, cubic (Mitchell-Netravali B=0.5, C=0.3 on both
// sides) and Lanczos kernels on 1, 2, 4 and 8 threads, and tvl_scale YUV
// 4:2:0 -> BGRA at 1920x1080 (and back, BGRA -> YUV 4:2:0). Each side is
// warmed up, its destination made once, and timed as the median of five
// repetitions. After the table it prints, per case,
//   ratio <case> swscale <libswscale time / tarvelo time>
// and, for the threaded tarvelo runs, efficiency <case> <t1 / (n * tn)>.
//
// libswscale 6 takes a thread count but scales on the calling thread only:
// it is timed once per case, on one thread, and the lines of the threaded
// cases say so, "ratio <case>_t<n> swscale-1-thread <libswscale time on one
// thread / tarvelo time on n threads>". They show what the threads buy
// against the peer a caller would otherwise use, not a like-for-like race.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "tarvelo.h"

namespace {

struct TKernelCase {
  const char *name;
  int tarvelo;  // interpolation mode
  int swscale;  // flag
};
constexpr TKernelCase kKernels[] = {
    {"linear", TVL_INTER_LINEAR, SWS_BILINEAR},
    {"cubic", TVL_INTER_B05C03, SWS_BICUBIC},  // B and C set on the libswscale side too
    {"lanczos", TVL_INTER_LANCZOS, SWS_LANCZOS},
};
struct TSizeCase {
  int srcW, srcH, dstW, dstH;
};
constexpr TSizeCase kSizes[] = {{6000, 4000, 1620, 1080}, {1920, 1080, 960, 540}};
constexpr int kThreads[] = {1, 2, 4, 8};
constexpr int kRepetitions = 5;

std::vector<uint8_t> Picture(int w, int h, int channels) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * channels; ++x)
      p[static_cast<size_t>(y) * w * channels + x] =
          static_cast<uint8_t>(128 + 100 * std::sin(x * 0.013 + y * 0.021) + ((x * 7 + y * 13) & 15));
  return p;
}

const std::vector<uint8_t> &Source(int w, int h) {
  static std::map<std::pair<int, int>, std::vector<uint8_t>> cache;
  auto &p = cache[{w, h}];
  if (p.empty()) p = Picture(w, h, 4);
  return p;
}

std::string CaseName(const char *kernel, const TSizeCase &s, int threads) {
  std::string name = std::string(kernel) + "_" + std::to_string(s.srcW) + "x" + std::to_string(s.srcH) +
                     "_to_" + std::to_string(s.dstW) + "x" + std::to_string(s.dstH);
  return threads > 1 ? name + "_t" + std::to_string(threads) : name;
}

SwsContext *SwscaleContext(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                           AVPixelFormat dstFormat, int flags, int threads) {
  SwsContext *c = sws_alloc_context();
  av_opt_set_int(c, "srcw", srcW, 0);
  av_opt_set_int(c, "srch", srcH, 0);
  av_opt_set_int(c, "src_format", srcFormat, 0);
  av_opt_set_int(c, "dstw", dstW, 0);
  av_opt_set_int(c, "dsth", dstH, 0);
  av_opt_set_int(c, "dst_format", dstFormat, 0);
  av_opt_set_int(c, "sws_flags", flags, 0);
  av_opt_set_int(c, "threads", threads, 0);
  if (flags & SWS_BICUBIC) {
    // The kernel the bicubic flag of a tarvelo context selects.
    av_opt_set_double(c, "param0", 0.5, 0);
    av_opt_set_double(c, "param1", 0.3, 0);
  }
  if (sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return nullptr;
  }
  return c;
}

void TarveloResize(benchmark::State &state, TKernelCase k, TSizeCase s, int threads) {
  const auto &src = Source(s.srcW, s.srcH);
  std::vector<uint8_t> dst(static_cast<size_t>(s.dstW) * s.dstH * 4);
  omp_set_num_threads(threads);
  const int mode = k.tarvelo | (threads > 1 ? TVL_INTER_PARALLEL : 0);
  const auto run = [&] {
    return ResizeBitmap32omp(src.data(), s.srcW, s.srcH, 0, 0, s.srcW, s.srcH, dst.data(), s.dstW, s.dstH, 0,
                             0, s.dstW, s.dstH, double(s.dstW) / s.srcW, double(s.dstH) / s.srcH, mode);
  };
  run();  // warm-up: the destination's pages and the thread team
  for (auto _ : state) {
    if (run() != 0) state.SkipWithError("ResizeBitmap32omp failed");
    benchmark::DoNotOptimize(dst.data());
  }
}

void SwscaleResize(benchmark::State &state, TKernelCase k, TSizeCase s, int threads) {
  const auto &src = Source(s.srcW, s.srcH);
  std::vector<uint8_t> dst(static_cast<size_t>(s.dstW) * s.dstH * 4);
  SwsContext *c =
      SwscaleContext(s.srcW, s.srcH, AV_PIX_FMT_BGRA, s.dstW, s.dstH, AV_PIX_FMT_BGRA, k.swscale, threads);
  if (!c) {
    state.SkipWithError("no libswscale context");
    return;
  }
  const uint8_t *srcPlanes[4] = {src.data()};
  const int srcStrides[4] = {s.srcW * 4}, dstStrides[4] = {s.dstW * 4};
  uint8_t *dstPlanes[4] = {dst.data()};
  sws_scale(c, srcPlanes, srcStrides, 0, s.srcH, dstPlanes, dstStrides);  // warm-up
  for (auto _ : state) {
    sws_scale(c, srcPlanes, srcStrides, 0, s.srcH, dstPlanes, dstStrides);
    benchmark::DoNotOptimize(dst.data());
  }
  sws_freeContext(c);
}

// A 1920x1080 picture as YUV 4:2:0 planes and as BGRA, converted one way
// (toBgra) or the other.
struct TYuvCase {
  static constexpr int kW = 1920, kH = 1080;
  bool toBgra;
  std::vector<uint8_t> y = Picture(kW, kH, 1), u = Picture(kW / 2, kH / 2, 1), v = Picture(kW / 2, kH / 2, 1);
  std::vector<uint8_t> bgra = Picture(kW, kH, 4);
  uint8_t *yuvPlanes[4] = {y.data(), u.data(), v.data(), nullptr};
  int yuvStrides[4] = {kW, kW / 2, kW / 2, 0};
  uint8_t *bgraPlanes[4] = {bgra.data(), nullptr, nullptr, nullptr};
  int bgraStrides[4] = {kW * 4, 0, 0, 0};

  const uint8_t *const *Source() const { return toBgra ? yuvPlanes : bgraPlanes; }
  const int *SourceStrides() const { return toBgra ? yuvStrides : bgraStrides; }
  uint8_t *const *Destination() const { return toBgra ? bgraPlanes : yuvPlanes; }
  const int *DestinationStrides() const { return toBgra ? bgraStrides : yuvStrides; }
};

void TarveloYuv(benchmark::State &state, bool toBgra, int threads) {
  TYuvCase p{toBgra};
  const int flags = threads > 1 ? TVL_THREADS | threads << TVL_THREAD_COUNT_SHIFT : 0;
  ZelsContext *c = tvl_getContext(p.kW, p.kH, toBgra ? TVL_FMT_YUV420P : TVL_FMT_BGRA, p.kW, p.kH,
                                  toBgra ? TVL_FMT_BGRA : TVL_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
  tvl_scale(c, p.Source(), p.SourceStrides(), 0, p.kH, p.Destination(), p.DestinationStrides());  // warm-up
  for (auto _ : state) {
    if (tvl_scale(c, p.Source(), p.SourceStrides(), 0, p.kH, p.Destination(), p.DestinationStrides()) != 0)
      state.SkipWithError("tvl_scale failed");
    benchmark::DoNotOptimize(p.y.data());
    benchmark::DoNotOptimize(p.bgra.data());
  }
  tvl_freeContext(c);
}

void SwscaleYuv(benchmark::State &state, bool toBgra, int threads) {
  TYuvCase p{toBgra};
  SwsContext *c = SwscaleContext(p.kW, p.kH, toBgra ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGRA, p.kW, p.kH,
                                 toBgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P, SWS_BILINEAR, threads);
  sws_scale(c, p.Source(), p.SourceStrides(), 0, p.kH, p.Destination(), p.DestinationStrides());  // warm-up
  for (auto _ : state) {
    sws_scale(c, p.Source(), p.SourceStrides(), 0, p.kH, p.Destination(), p.DestinationStrides());
    benchmark::DoNotOptimize(p.y.data());
    benchmark::DoNotOptimize(p.bgra.data());
  }
  sws_freeContext(c);
}

// Keeps each case's time per iteration by its name: the median when the
// runs are repeated, else the single run.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const auto &r : runs) {
      if (r.error_occurred) continue;
      const std::string &name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        times[name] = r.GetAdjustedRealTime(), medians.insert(name);
      else if (r.run_type == Run::RT_Iteration && !medians.count(name))
        times[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  std::set<std::string> medians;
};

// The name of a case without its "_t<n>" thread count.
std::string SingleThreadCase(const std::string &name) {
  const auto at = name.rfind("_t");
  if (at == std::string::npos || at + 2 >= name.size() ||
      name.find_first_not_of("0123456789", at + 2) != std::string::npos)
    return name;
  return name.substr(0, at);
}

std::string Fixed(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> cases;
  for (const auto &s : kSizes)
    for (const auto &k : kKernels)
      for (int t : kThreads) {
        const std::string name = CaseName(k.name, s, t);
        cases.push_back(name);
        benchmark::RegisterBenchmark(("tarvelo/" + name).c_str(), TarveloResize, k, s, t)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(kRepetitions)
            ->UseRealTime();
        if (t == 1)  // libswscale runs on one thread whatever it is told
          benchmark::RegisterBenchmark(("swscale/" + name).c_str(), SwscaleResize, k, s, 1)
              ->Unit(benchmark::kMillisecond)
              ->Repetitions(kRepetitions)
              ->UseRealTime();
      }
  for (bool toBgra : {true, false})
    for (int t : {1, 4}) {
      const std::string name =
          std::string(toBgra ? "yuv420p_to_bgra_1920x1080" : "bgra_to_yuv420p_1920x1080") +
          (t > 1 ? "_t" + std::to_string(t) : "");
      cases.push_back(name);
      benchmark::RegisterBenchmark(("tarvelo/" + name).c_str(), TarveloYuv, toBgra, t)
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(kRepetitions)
          ->UseRealTime();
      if (t == 1)
        benchmark::RegisterBenchmark(("swscale/" + name).c_str(), SwscaleYuv, toBgra, 1)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(kRepetitions)
            ->UseRealTime();
    }
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The table may end in a colour reset: start the figures on a fresh line.
  std::fflush(stdout);
  std::cout << std::endl;
  for (const auto &name : cases) {
    const std::string single = SingleThreadCase(name);
    const auto ours = reporter.times.find("tarvelo/" + name), theirs = reporter.times.find("swscale/" + single);
    if (ours != reporter.times.end() && theirs != reporter.times.end() && ours->second > 0)
      std::cout << "ratio " << name << (single == name ? " swscale " : " swscale-1-thread ")
                << Fixed(theirs->second / ours->second) << "\n";
  }
  // Scaling of the threaded tarvelo runs against its own single thread.
  for (const auto &name : cases) {
    const auto at = name.rfind("_t");
    if (at == std::string::npos || name.find_first_not_of("0123456789", at + 2) != std::string::npos)
      continue;
    const int threads = std::stoi(name.substr(at + 2));
    const auto one = reporter.times.find("tarvelo/" + name.substr(0, at)),
               many = reporter.times.find("tarvelo/" + name);
    if (one != reporter.times.end() && many != reporter.times.end() && many->second > 0)
      std::cout << "efficiency " << name << " " << Fixed(one->second / (threads * many->second)) << "\n";
  }
  return 0;
}
