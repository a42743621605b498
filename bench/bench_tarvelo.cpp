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
//
// The threaded peer is libvips with its thread count set to n
// (vips_concurrency_set), resizing with the same kernel (linear,
// Catmull-Rom, Lanczos 3; no box pre-shrink: gap 0) and the same sizes. On
// that side and on tarvelo's the destination is allocated inside the timed
// loop, as libvips does, and each is warmed up and timed as the median of
// five repetitions:
//   ratio <case>_t<n> vips-<n>-threads <libvips time / tarvelo time>
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <memory>

#include "BenchMedian.h"
#include "BenchVips.h"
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
// The kernels both tarvelo and libvips have, for the threaded race.
struct TVipsKernelCase {
  const char *name;
  int tarvelo;
  VipsKernel vips;
};
constexpr TVipsKernelCase kVipsKernels[] = {
    {"linear", TVL_INTER_LINEAR, VIPS_KERNEL_LINEAR},
    {"catmullrom", TVL_INTER_CATMULLROM, VIPS_KERNEL_CUBIC},  // libvips' cubic is Catmull-Rom
    {"lanczos", TVL_INTER_LANCZOS, VIPS_KERNEL_LANCZOS3},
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

// tarvelo with its destination allocated inside the timed loop, as libvips
// allocates its own.
void TarveloResizeAllocating(benchmark::State &state, TVipsKernelCase k, TSizeCase s, int threads) {
  const auto &src = Source(s.srcW, s.srcH);
  omp_set_num_threads(threads);
  const int mode = k.tarvelo | (threads > 1 ? TVL_INTER_PARALLEL : 0);
  const auto run = [&] {
    std::unique_ptr<uint8_t[]> dst(new uint8_t[static_cast<size_t>(s.dstW) * s.dstH * 4]);
    const int status = ResizeBitmap32omp(src.data(), s.srcW, s.srcH, 0, 0, s.srcW, s.srcH, dst.get(), s.dstW,
                                         s.dstH, 0, 0, s.dstW, s.dstH, double(s.dstW) / s.srcW,
                                         double(s.dstH) / s.srcH, mode);
    benchmark::DoNotOptimize(dst.get());
    return status;
  };
  run();  // warm-up: the thread team
  for (auto _ : state)
    if (run() != 0) state.SkipWithError("ResizeBitmap32omp failed");
}

void VipsResize(benchmark::State &state, TVipsKernelCase k, TSizeCase s, int threads) {
  const auto &src = Source(s.srcW, s.srcH);
  vips_concurrency_set(threads);
  const auto run = [&] {
    return VipsResizeOnce(src.data(), src.size(), s.srcW, s.srcH, s.dstW, s.dstH, k.vips, /*gap=*/0.0);
  };
  if (!run()) {  // warm-up: libvips' worker threads
    state.SkipWithError(vips_error_buffer());
    return;
  }
  for (auto _ : state)
    if (!run()) state.SkipWithError("vips_resize failed");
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
  if (VIPS_INIT(argv[0])) return 1;
  vips_cache_set_max(0);  // every iteration really resizes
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
  // The threaded race against libvips: "<kernel>_<size>_t<n>" on both sides.
  std::vector<std::pair<std::string, int>> vipsCases;
  for (const auto &s : kSizes)
    for (const auto &k : kVipsKernels)
      for (int t : kThreads) {
        const std::string name = CaseName(k.name, s, 1) + "_t" + std::to_string(t);
        vipsCases.push_back({name, t});
        benchmark::RegisterBenchmark(("tarvelo-alloc/" + name).c_str(), TarveloResizeAllocating, k, s, t)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(kRepetitions)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("vips/" + name).c_str(), VipsResize, k, s, t)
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
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto median = [&](const std::string &name) { return reporter.Median(name); };

  // The table may end in a colour reset: start the figures on a fresh line.
  std::fflush(stdout);
  std::cout << std::endl;
  for (const auto &name : cases) {
    const std::string single = SingleThreadCase(name);
    const double ours = median("tarvelo/" + name), theirs = median("swscale/" + single);
    if (ours > 0 && theirs > 0)
      std::cout << "ratio " << name << (single == name ? " swscale " : " swscale-1-thread ")
                << Fixed(theirs / ours) << "\n";
  }
  for (const auto &[name, threads] : vipsCases) {
    const double ours = median("tarvelo-alloc/" + name), theirs = median("vips/" + name);
    if (ours > 0 && theirs > 0)
      std::cout << "ratio " << name << " vips-" << threads << "-threads " << Fixed(theirs / ours) << "\n";
  }
  // Scaling of the threaded tarvelo runs against its own single thread.
  for (const auto &name : cases) {
    const auto at = name.rfind("_t");
    if (at == std::string::npos || name.find_first_not_of("0123456789", at + 2) != std::string::npos)
      continue;
    const int threads = std::stoi(name.substr(at + 2));
    const double one = median("tarvelo/" + name.substr(0, at)), many = median("tarvelo/" + name);
    if (one > 0 && many > 0) std::cout << "efficiency " << name << " " << Fixed(one / (threads * many)) << "\n";
  }
  vips_shutdown();
  return 0;
}
