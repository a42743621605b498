// The resampler against libswscale and libvips on BGRA 8-bit pictures, each
// case with the same kernel on every side. Context creation and the
// destination's allocation are inside the timed loop on every side (libvips
// allocates the memory it writes to; the others get a fresh block each time
// too). Peers run on one thread; ours on 1 band and on 2, 4 and 8 bands of
// the worker pool. After the runs one line per case and peer: "ratio <case>
// <peer> <peer time / our 1-band time>", and the scaling efficiency of the
// bands (1-band time / (bands x n-band time)). Every side is warmed up by one
// untimed run, and each figure is the median of five repetitions.

#include <benchmark/benchmark.h>
#include <vips/vips.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchMedian.h"
#include "BenchVips.h"
#include "U_ZelMP.h"
#include "U_ZelResamplers.h"

namespace {

struct TSize {
  int w, h;
};

struct TKernelCase {
  const char *name;
  int swsFlag;
  VipsKernel vips;
  std::unique_ptr<TZelKernelBase> (*make)();
};

std::unique_ptr<TZelKernelBase> MakeLinear() {
  return std::make_unique<TZelLinearKernel>();
}
std::unique_ptr<TZelKernelBase> MakeCubic() {
  return std::make_unique<TZelCubicKernel>();
}  // Catmull-Rom
std::unique_ptr<TZelKernelBase> MakeLanczos3() {
  return std::make_unique<TZelLanczosKernel>();
}

const TKernelCase kKernels[] = {{"linear", SWS_BILINEAR, VIPS_KERNEL_LINEAR, MakeLinear},
                                {"cubic", SWS_BICUBIC, VIPS_KERNEL_CUBIC, MakeCubic},
                                {"lanczos3", SWS_LANCZOS, VIPS_KERNEL_LANCZOS3, MakeLanczos3}};

const std::pair<TSize, TSize> kSizes[] = {{{6000, 4000}, {1920, 1280}},
                                          {{6000, 4000}, {256, 171}},
                                          {{1000, 750}, {4000, 3000}},
                                          {{1920, 1080}, {1919, 1080}}};

// A natural-looking picture: smooth gradients, texture and hard edges.
struct TPicture {
  int w = 0, h = 0;
  std::vector<uint8_t> bits;
};

const TPicture &Source(TSize s) {
  static std::map<std::pair<int, int>, TPicture> cache;
  TPicture &p = cache[{s.w, s.h}];
  if (p.bits.empty()) {
    p.w = s.w;
    p.h = s.h;
    p.bits.resize(size_t(s.w) * s.h * 4);
    uint32_t noise = 12345;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const double u = double(x) / s.w, v = double(y) / s.h;
        const double base = 110 + 70 * std::sin(6.0 * u + 3 * v) * std::cos(4.0 * v);
        const int edge = ((x / 97 + y / 61) % 5 == 0) ? 60 : 0;
        uint8_t *px = &p.bits[(size_t(y) * s.w + x) * 4];
        for (int c = 0; c < 3; ++c)
          px[c] = uint8_t(std::clamp(base + edge + c * 15 + int(noise >> 28) - 8, 0.0, 255.0));
        px[3] = 255;
      }
  }
  return p;
}

std::string CaseName(const TKernelCase &k, TSize a, TSize b) {
  return std::string(k.name) + "_" + std::to_string(a.w) + "x" + std::to_string(a.h) + "_to_" +
         std::to_string(b.w) + "x" + std::to_string(b.h);
}

void RunOurs(benchmark::State &state, const TKernelCase *k, TSize a, TSize b, int bands) {
  const TPicture &src = Source(a);
  TZelPictureBase s, d;
  s.data[0] = const_cast<uint8_t *>(src.bits.data());
  s.linesize[0] = 4 * a.w;
  s.width = a.w;
  s.height = a.h;
  s.pixel_format = PFMT_BGRA32;
  s.main_alpha = 255;
  d = s;
  d.linesize[0] = 4 * b.w;
  d.width = b.w;
  d.height = b.h;
  auto kernel = k->make();
  const auto run = [&] {
    std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(b.w) * b.h * 4]);
    d.data[0] = out.get();
    TResampler_Context ctx(TZelRect{0, 0, a.w, a.h}, TZelRect{0, 0, b.w, b.h}, kernel.get(), bands,
                           bands > 1 ? GlobalMP() : nullptr);
    ctx.Scale(s, d);
    benchmark::DoNotOptimize(out.get());
  };
  run();
  for (auto _ : state) run();
}

void RunSwscale(benchmark::State &state, const TKernelCase *k, TSize a, TSize b) {
  const TPicture &src = Source(a);
  const double catmullRom[2] = {0.0, 0.5};
  const auto run = [&] {
    std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(b.w) * b.h * 4]);
    SwsContext *ctx = sws_getContext(a.w, a.h, AV_PIX_FMT_BGRA, b.w, b.h, AV_PIX_FMT_BGRA, k->swsFlag,
                                     nullptr, nullptr, k->swsFlag == SWS_BICUBIC ? catmullRom : nullptr);
    const uint8_t *srcPlanes[4] = {src.bits.data()};
    const int srcStride[4] = {4 * a.w};
    uint8_t *dstPlanes[4] = {out.get()};
    const int dstStride[4] = {4 * b.w};
    sws_scale(ctx, srcPlanes, srcStride, 0, a.h, dstPlanes, dstStride);
    sws_freeContext(ctx);
    benchmark::DoNotOptimize(out.get());
  };
  run();
  for (auto _ : state) run();
}

void RunVips(benchmark::State &state, const TKernelCase *k, TSize a, TSize b) {
  const TPicture &src = Source(a);
  const auto run = [&] { return VipsResizeOnce(src.bits.data(), src.bits.size(), a.w, a.h, b.w, b.h, k->vips); };
  if (!run()) {
    state.SkipWithError(vips_error_buffer());
    return;
  }
  for (auto _ : state) run();
}

}  // namespace

int main(int argc, char **argv) {
  if (VIPS_INIT(argv[0])) return 1;
  vips_concurrency_set(1);
  vips_cache_set_max(0);  // every iteration really resizes
  std::vector<std::string> cases;
  for (const auto &[a, b] : kSizes) {
    for (const TKernelCase &k : kKernels) {
      const std::string name = CaseName(k, a, b);
      cases.push_back(name);
      for (int bands : {1, 2, 4, 8})
        benchmark::RegisterBenchmark((name + "/ours/bands:" + std::to_string(bands)).c_str(), RunOurs, &k, a,
                                     b, bands)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->UseRealTime();
      benchmark::RegisterBenchmark((name + "/swscale").c_str(), RunSwscale, &k, a, b)
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(5)
          ->UseRealTime();
      benchmark::RegisterBenchmark((name + "/vips").c_str(), RunVips, &k, a, b)
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(5)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const std::string &c : cases) {
    const double ours = reporter.Median(c + "/ours/bands:1");
    if (ours <= 0) continue;
    for (const char *peer : {"swscale", "vips"}) {
      const double p = reporter.Median(c + "/" + peer);
      if (p > 0) std::printf("ratio %s %s %.2f\n", c.c_str(), peer, p / ours);
    }
    for (int bands : {2, 4, 8}) {
      const double m = reporter.Median(c + "/ours/bands:" + std::to_string(bands));
      if (m > 0) std::printf("efficiency %s bands:%d %.2f\n", c.c_str(), bands, ours / m / bands);
    }
  }
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
