// Colour conversions of whole pictures, ours against libswscale, both on the calling thread. Both
// sides convert once untimed first (the destination's pages, the tables), and each time is the
// median of five repetitions. After the table, one line per case:
// `ratio <case> swscale <swscale time / our time>` (above 1: we are faster).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "BenchMedian.h"
#include "U_ColorSpaceConversion.h"
#include "U_ZelPictureBase.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

struct Case {
  const char *name;
  EPixelFormat src, dst;
  const char *avSrc, *avDst;
  int width, height;
  TColorConverterForm form = CCF_AVX512;  // our best form, capped at this one
};

const Case kCases[] = {
    {"yuv420p_to_bgra_1920x1080", PFMT_YUV420P, PFMT_BGRA32, "yuv420p", "bgra", 1920, 1080},
    {"yuv420p_to_bgra_3840x2160", PFMT_YUV420P, PFMT_BGRA32, "yuv420p", "bgra", 3840, 2160},
    // The same on processors without AVX-512 (the same as above where the machine has none).
    {"yuv420p_to_bgra_1920x1080_avx2", PFMT_YUV420P, PFMT_BGRA32, "yuv420p", "bgra", 1920, 1080, CCF_AVX2},
    {"yuv420p_to_bgra_3840x2160_avx2", PFMT_YUV420P, PFMT_BGRA32, "yuv420p", "bgra", 3840, 2160, CCF_AVX2},
    {"bgra_to_yuv420p_1920x1080", PFMT_BGRA32, PFMT_YUV420P, "bgra", "yuv420p", 1920, 1080},
    {"bgra_to_yuv420p_3840x2160", PFMT_BGRA32, PFMT_YUV420P, "bgra", "yuv420p", 3840, 2160},
    {"nv12_to_yuv420p_1920x1080", PFMT_NV12, PFMT_YUV420P, "nv12", "yuv420p", 1920, 1080},
    {"bgra_to_rgba_1920x1080", PFMT_BGRA32, PFMT_RGBA32, "bgra", "rgba", 1920, 1080},
    // Paths without SIMD forms of their own, for reference.
    {"yuv420p_to_rgb24_1920x1080", PFMT_YUV420P, PFMT_RGB24, "yuv420p", "rgb24", 1920, 1080},
    {"rgb24_to_yuv420p_1920x1080", PFMT_RGB24, PFMT_YUV420P, "rgb24", "yuv420p", 1920, 1080},
    {"yuyv422_to_bgra_1920x1080", PFMT_YUYV422, PFMT_BGRA32, "yuyv422", "bgra", 1920, 1080},
    {"bgra_to_nv12_1920x1080", PFMT_BGRA32, PFMT_NV12, "bgra", "nv12", 1920, 1080},
    {"yuv444p_to_yuv420p_1920x1080", PFMT_YUV444P, PFMT_YUV420P, "yuv444p", "yuv420p", 1920, 1080},
    {"rgb565le_to_bgra_1920x1080", PFMT_RGB565LE, PFMT_BGRA32, "rgb565le", "bgra", 1920, 1080},
    {"pal8_to_yuv420p_1920x1080", PFMT_PAL8, PFMT_YUV420P, "pal8", "yuv420p", 1920, 1080},
};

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
  SwsContext *ctx = sws_getContext(c.width, c.height, av_get_pix_fmt(c.avSrc), c.width, c.height,
                                   av_get_pix_fmt(c.avDst), SWS_BILINEAR, nullptr, nullptr, nullptr);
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
  benchmark::Initialize(&argc, argv);
  for (const Case &c : kCases) {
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
  for (const Case &c : kCases) {
    const double ours = reporter.Median(std::string("ours/") + c.name),
                 peer = reporter.Median(std::string("swscale/") + c.name);
    if (ours > 0 && peer > 0) std::printf("ratio %s swscale %.2f\n", c.name, peer / ours);
  }
  benchmark::Shutdown();
  return 0;
}
