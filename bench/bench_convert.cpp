// Colour conversions of whole pictures, ours against libswscale, both on the calling thread. Both
// sides convert once untimed first (the destination's pages, the tables), and each time is the
// median of five repetitions. After the table, one line per case:
// `ratio <case> swscale <swscale time / our time>` (above 1: we are faster). The cases are a table
// that covers every path of every converter; `--every-pair` runs instead each pair the registry and
// libswscale both convert (filter them with --benchmark_filter).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchMedian.h"
#include "U_AllResamplers.h"
#include "U_ColorSpaceConversion.h"
#include "U_ZelPictureBase.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

struct Case {
  std::string name;
  EPixelFormat src, dst;
  int width, height;
  TColorConverterForm form = CCF_AVX512;  // our best form, capped at this one
};

// `<source>_to_<destination>_<width>x<height>` in FFmpeg's names of the formats.
Case Make(EPixelFormat src, EPixelFormat dst, int width = 1920, int height = 1080,
          TColorConverterForm form = CCF_AVX512) {
  std::string name = std::string(SwsPixelFormatName(src)) + "_to_" + SwsPixelFormatName(dst) + "_" +
                     std::to_string(width) + "x" + std::to_string(height);
  if (form < CCF_AVX512) name += "_avx2";
  return {name, src, dst, width, height, form};
}

// At least one pair of every path of every converter class.
std::vector<Case> TableCases() {
  return {
      Make(PFMT_YUV420P, PFMT_BGRA32),
      Make(PFMT_YUV420P, PFMT_BGRA32, 3840, 2160),
      // The same on processors without AVX-512 (the same as above where the machine has none).
      Make(PFMT_YUV420P, PFMT_BGRA32, 1920, 1080, CCF_AVX2),
      Make(PFMT_YUV420P, PFMT_BGRA32, 3840, 2160, CCF_AVX2),
      Make(PFMT_BGRA32, PFMT_YUV420P),
      Make(PFMT_BGRA32, PFMT_YUV420P, 3840, 2160),
      Make(PFMT_NV12, PFMT_YUV420P),
      Make(PFMT_BGRA32, PFMT_RGBA32),
      Make(PFMT_YUV420P, PFMT_RGB24),
      Make(PFMT_RGB24, PFMT_YUV420P),
      Make(PFMT_YUYV422, PFMT_BGRA32),
      Make(PFMT_BGRA32, PFMT_NV12),
      Make(PFMT_YUV444P, PFMT_YUV420P),
      Make(PFMT_RGB565LE, PFMT_BGRA32),
      Make(PFMT_PAL8, PFMT_YUV420P),
      // YUV to RGB
      Make(PFMT_NV12, PFMT_BGRA32),
      Make(PFMT_YUV422P, PFMT_BGRA32),
      Make(PFMT_YUV444P, PFMT_BGRA32),
      Make(PFMT_YUVJ420P, PFMT_RGBA32),
      Make(PFMT_UYVY422, PFMT_RGB24),
      Make(PFMT_YUV420P, PFMT_ARGB32),
      Make(PFMT_YUV420P, PFMT_RGB565LE),
      // RGB and grey to YUV
      Make(PFMT_BGRA32, PFMT_YUV444P),
      Make(PFMT_RGBA32, PFMT_YUV422P),
      Make(PFMT_BGRA32, PFMT_YUYV422),
      Make(PFMT_GRAY8, PFMT_YUV420P),
      Make(PFMT_RGB565LE, PFMT_YUV420P),
      // RGB to RGB
      Make(PFMT_ARGB32, PFMT_BGRA32),
      Make(PFMT_RGB24, PFMT_BGRA32),
      Make(PFMT_BGRA32, PFMT_RGB24),
      Make(PFMT_RGB24, PFMT_BGR24),
      Make(PFMT_RGB555LE, PFMT_BGRA32),
      Make(PFMT_BGRA32, PFMT_RGB565LE),
      Make(PFMT_PAL8, PFMT_BGRA32),
      // YUV to planar 4:2:0
      Make(PFMT_YUV422P, PFMT_YUV420P),
      Make(PFMT_YUVJ420P, PFMT_YUV420P),
      Make(PFMT_YUYV422, PFMT_YUV420P),
      Make(PFMT_NV21, PFMT_YUV420P),
      Make(PFMT_YUV410P, PFMT_YUV420P),
      // Palette to YUV
      Make(PFMT_PAL8, PFMT_YUV444P),
  };
}

// Every pair the registry converts and libswscale converts too (--every-pair).
std::vector<Case> EveryPair() {
  std::vector<Case> cases;
  for (int s = 1; s < PFMT_COUNT; ++s)
    for (int d = 1; d < PFMT_COUNT; ++d) {
      const EPixelFormat src = EPixelFormat(s), dst = EPixelFormat(d);
      if (src == dst || !SwsPixelFormatName(src) || !SwsPixelFormatName(dst)) continue;
      const AVPixelFormat as = av_get_pix_fmt(SwsPixelFormatName(src)), ad = av_get_pix_fmt(SwsPixelFormatName(dst));
      if (as == AV_PIX_FMT_NONE || ad == AV_PIX_FMT_NONE || !sws_isSupportedInput(as) || !sws_isSupportedOutput(ad))
        continue;
      auto conv = TColorConverters::Converter(src, dst);
      if (conv && conv->Ready()) cases.push_back(Make(src, dst));
    }
  return cases;
}

// Source and destination pictures of one case, the source filled with a gradient and some noise.
struct Pictures {
  TZelPictureBase src{}, dst{};
  explicit Pictures(const Case &c) {
    AllocPicture(src, c.width, c.height, c.src);
    AllocPicture(dst, c.width, c.height, c.dst);
    uint32_t seed = 12345;
    for (int p = 0; p < 3; ++p) {
      if (!src.data[p]) continue;
      const TPixelFormatInformation &info = PixelFormatInfo(c.src);
      const int lines = p == 0 ? c.height
                        : info.pixel_type == PT_PALETTE
                            ? 1
                            : (c.height + (1 << info.y_chroma_shift) - 1) >> info.y_chroma_shift;
      for (int y = 0; y < lines; ++y)
        for (int x = 0; x < src.linesize[p]; ++x) {
          seed = seed * 1664525u + 1013904223u;
          src.data[p][ptrdiff_t(y) * src.linesize[p] + x] = uint8_t((x + y) / 8 + (seed >> 28));
        }
    }
  }
  ~Pictures() {
    FreePicture(src);
    FreePicture(dst);
  }
};

void BM_Ours(benchmark::State &state, const Case &c) {
  Pictures pics(c);
  const TColorConverterForm limit = ColorConverterFormLimit();
  SetColorConverterFormLimit(c.form);
  auto conv = TColorConverters::Converter(c.src, c.dst);
  SetColorConverterFormLimit(limit);
  if (!conv || !conv->Ready()) {
    state.SkipWithError("no converter");
    return;
  }
  conv->Convert(pics.src, pics.dst, 0, c.height);  // warm-up
  for (auto _ : state) {
    conv->Convert(pics.src, pics.dst, 0, c.height);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * c.width * c.height);
}

void BM_Swscale(benchmark::State &state, const Case &c) {
  Pictures pics(c);
  SwsContext *ctx = sws_getContext(c.width, c.height, av_get_pix_fmt(SwsPixelFormatName(c.src)), c.width,
                                   c.height, av_get_pix_fmt(SwsPixelFormatName(c.dst)), SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
  if (!ctx) {
    state.SkipWithError("no swscale context");
    return;
  }
  const uint8_t *const src[4] = {pics.src.data[0], pics.src.data[1], pics.src.data[2], nullptr};
  sws_scale(ctx, src, pics.src.linesize, 0, c.height, pics.dst.data, pics.dst.linesize);  // warm-up
  for (auto _ : state) {
    sws_scale(ctx, src, pics.src.linesize, 0, c.height, pics.dst.data, pics.dst.linesize);
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
  state.SetItemsProcessed(int64_t(state.iterations()) * c.width * c.height);
}

}  // namespace

int main(int argc, char **argv) {
  bool every = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--every-pair") == 0) {
      every = true;
      std::copy(argv + i + 1, argv + argc, argv + i);
      --argc;
      break;
    }
  benchmark::Initialize(&argc, argv);
  // Registered benchmarks keep a reference to their case.
  static const std::vector<Case> cases = every ? EveryPair() : TableCases();
  for (const Case &c : cases) {
    benchmark::RegisterBenchmark((std::string("ours/") + c.name).c_str(), BM_Ours, c)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("swscale/") + c.name).c_str(), BM_Swscale, c)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->UseRealTime();
  }
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  // The medians of the repetitions are compared.
  for (const Case &c : cases) {
    const double ours = reporter.Median(std::string("ours/") + c.name),
                 peer = reporter.Median(std::string("swscale/") + c.name);
    if (ours > 0 && peer > 0) std::printf("ratio %s swscale %.2f\n", c.name.c_str(), peer / ours);
  }
  benchmark::Shutdown();
  return 0;
}
