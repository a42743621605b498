#include "U_ZelResamplers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "ColorTestSupport.h"
#include "GuardedBuffer.h"
#include "U_AllResamplers.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// A picture on guarded planes (rows exactly their bytes, each plane ending
// at a protected page), fully opaque.
struct TPic {
  TestPicture t;
  TZelPictureBase &p;
  TPic(int w, int h, EPixelFormat f, bool alpha = false) : t(w, h, f, alpha), p(t.pic) { p.main_alpha = 255; }
  uint8_t *Line(int plane, int y) const { return p.data[plane] + int64_t(y) * p.linesize[plane]; }
};

int PlaneLines(const TPic &pic, int plane) {
  const int ys = PixelFormatInfo(pic.p).y_chroma_shift;
  return plane == 1 || plane == 2 ? (pic.p.height + (1 << ys) - 1) >> ys : pic.p.height;
}

void FillRandom(TPic &pic, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int plane = 0; plane < 4; ++plane) {
    if (!pic.p.data[plane]) continue;
    for (int y = 0; y < PlaneLines(pic, plane); ++y)
      for (int x = 0; x < pic.p.linesize[plane]; ++x) pic.Line(plane, y)[x] = uint8_t(rng());
  }
}

// Every line of every plane, padding included.
std::vector<uint8_t> AllPlanes(const TPic &pic) {
  std::vector<uint8_t> bytes;
  for (int plane = 0; plane < 4; ++plane)
    if (pic.p.data[plane])
      for (int y = 0; y < PlaneLines(pic, plane); ++y)
        bytes.insert(bytes.end(), pic.Line(plane, y), pic.Line(plane, y) + pic.p.linesize[plane]);
  return bytes;
}

// Double-precision reference of the same kernel and window rules: for every
// output sample the window of the kernel (stretched by 1/scale when
// reducing), weights normalised in double, indexes clamped to the span.
using TKernelFn = double (*)(double);
double Linear(double x) {
  return std::max(0.0, 1 - std::fabs(x));
}
double CatmullRom(double x) {
  const double a = std::fabs(x);
  if (a < 1) return 1.5 * a * a * a - 2.5 * a * a + 1;
  if (a < 2) return -0.5 * (a * a * a - 5 * a * a + 8 * a - 4);
  return 0;
}
double Sinc(double x) {
  return x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}
double Lanczos3(double x) {
  return std::fabs(x) >= 3 ? 0 : Sinc(x) * Sinc(x / 3);
}

struct TAxis {
  std::vector<std::vector<std::pair<int, double>>> taps;
};

TAxis ReferenceAxis(int srcCount, int dstCount, TKernelFn k, double width) {
  TAxis a;
  const double scale = double(dstCount) / srcCount;
  const bool reducing = scale < 1;
  const double half = reducing ? width / scale : width;
  for (int i = 0; i < dstCount; ++i) {
    const double center = (i + 0.5) / scale - 0.5;
    std::vector<std::pair<int, double>> t;
    double sum = 0;
    for (int s = int(std::floor(center - half)); s <= int(std::ceil(center + half)); ++s) {
      const double w = reducing ? k(scale * (center - s)) : k(center - s);
      t.push_back({std::clamp(s, 0, srcCount - 1), w});
      sum += w;
    }
    for (auto &[p, w] : t) w /= sum;
    a.taps.push_back(t);
  }
  return a;
}

std::vector<double> ReferenceResample(const std::vector<double> &src, int sw, int sh, int dw, int dh,
                                      TKernelFn k, double width) {
  const TAxis ax = ReferenceAxis(sw, dw, k, width), ay = ReferenceAxis(sh, dh, k, width);
  std::vector<double> mid(size_t(sw) * dh), out(size_t(dw) * dh);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < sw; ++x) {
      double v = 0;
      for (auto [p, w] : ay.taps[size_t(y)]) v += w * src[size_t(p) * sw + x];
      mid[size_t(y) * sw + x] = v;
    }
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      double v = 0;
      for (auto [p, w] : ax.taps[size_t(x)]) v += w * mid[size_t(y) * sw + p];
      out[size_t(y) * dw + x] = std::clamp(std::round(v), 0.0, 255.0);
    }
  return out;
}

// One channel of a test image: "natural" (smooth shading, texture, edges)
// or a zone plate whose frequency reaches Nyquist at the corners.
std::vector<double> TestImage(int w, int h, bool zone) {
  std::vector<double> v(size_t(w) * h);
  std::mt19937 rng(5);
  const double rmax2 = double(w) * w / 4 + double(h) * h / 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s;
      if (zone) {
        const double dx = x - w / 2.0, dy = y - h / 2.0;
        s = 127.5 + 127 * std::cos(std::numbers::pi / 2 * (dx * dx + dy * dy) / std::sqrt(rmax2));
      } else {
        s = 120 + 60 * std::sin(5.0 * x / w + 2.0 * y / h) + 25 * std::cos(17.0 * y / h) + double(rng() % 9) -
            4;
        if ((x / 7 + y / 5) % 6 == 0) s += 50;
      }
      v[size_t(y) * w + x] = std::clamp(std::round(s), 0.0, 255.0);
    }
  return v;
}

double Psnr(const std::vector<double> &a, const std::vector<double> &b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// Scales a BGRA picture whose four channels hold `chan` (alpha inverted).
std::vector<double> ScaleChannel(const std::vector<double> &chan, int sw, int sh, int dw, int dh,
                                 TZelKernelBase &k, int c) {
  TPic s(sw, sh, PFMT_BGRA32), d(dw, dh, PFMT_BGRA32);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x)
      for (int i = 0; i < 4; ++i) s.Line(0, y)[4 * x + i] = uint8_t(chan[size_t(y) * sw + x]);
  TResampler_Context ctx(TZelRect{0, 0, sw, sh}, TZelRect{0, 0, dw, dh}, &k, 1, nullptr);
  ctx.Scale(s.p, d.p);
  std::vector<double> out(size_t(dw) * dh);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) out[size_t(y) * dw + x] = d.Line(0, y)[4 * x + c];
  return out;
}

}  // namespace

// Against the double-precision reference, on a natural-looking image and a
// zone plate: no sample more than one level off, no bias in brightness, and
// a PSNR no lower than what the kernels reach today (the least of the two
// images, less 1 dB; 99 stands for no difference at all), so that a drop in
// quality shows.
TEST(ResamplerQuality, PsnrAgainstDoubleReference) {
  TZelLinearKernel linear;
  TZelCubicKernel cubic;
  TZelLanczosKernel lanczos;
  struct K {
    TZelKernelBase *k;
    TKernelFn f;
    double width;
  };
  const K kernels[] = {{&linear, Linear, 1}, {&cubic, CatmullRom, 2}, {&lanczos, Lanczos3, 3}};
  struct R {
    int sw, sh, dw, dh;
    double min[3];  // dB, per kernel in the order above
  };
  const R ratios[] = {{512, 384, 8, 6, {63.5, 98, 98}},
                      {512, 384, 16, 12, {69.5, 63.5, 62}},
                      {512, 384, 64, 48, {63, 65, 62.5}},
                      {500, 320, 160, 102, {73.5, 67.5, 67}},
                      {256, 192, 128, 96, {98, 70.5, 68}},
                      {256, 192, 197, 148, {72, 70, 69.5}},
                      {64, 48, 96, 72, {62, 71.5, 69}},
                      {64, 48, 128, 96, {98, 69, 68.5}},
                      {40, 30, 320, 240, {98, 71, 69.5}},
                      // wide enough for the vertical passes to run in several strips
                      {1600, 120, 50, 10, {71, 54, 52.5}}};
  for (bool zone : {false, true}) {
    for (const R &r : ratios) {
      const std::vector<double> src = TestImage(r.sw, r.sh, zone);
      for (size_t ki = 0; ki < std::size(kernels); ++ki) {
        const K &k = kernels[ki];
        const std::vector<double> ref = ReferenceResample(src, r.sw, r.sh, r.dw, r.dh, k.f, k.width);
        const std::vector<double> ours = ScaleChannel(src, r.sw, r.sh, r.dw, r.dh, *k.k, 1);
        double worst = 0;
        for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(ref[i] - ours[i]));
        EXPECT_LE(worst, 1) << k.k->Name() << (zone ? " zone plate " : " natural ") << r.sw << "x" << r.sh
                            << " to " << r.dw << "x" << r.dh;
        EXPECT_GE(Psnr(ref, ours), r.min[ki]) << k.k->Name() << (zone ? " zone plate " : " natural ") << r.sw
                                          << "x" << r.sh << " to " << r.dw << "x" << r.dh;
        // rounding, not truncation: no systematic darkening
        double bias = 0;
        for (size_t p = 0; p < ref.size(); ++p) bias += ours[p] - ref[p];
        EXPECT_LT(std::fabs(bias / double(ref.size())), 0.1) << k.k->Name() << " " << r.dw << "x" << r.dh;
      }
    }
  }
}

// Reductions by thousands give every tap a weight of a step or two: the
// rounding must not pile up on one tap. Within one level of the reference.
TEST(ResamplerQuality, StrongReductionsWithinOneLevel) {
  TZelLinearKernel linear;
  TZelCubicKernel cubic;
  TZelLanczosKernel lanczos;
  const std::pair<TZelKernelBase *, std::pair<TKernelFn, double>> kernels[] = {
      {&linear, {Linear, 1}}, {&cubic, {CatmullRom, 2}}, {&lanczos, {Lanczos3, 3}}};
  const std::array<int, 4> sizes[] = {{10000, 2, 1, 1}, {10000, 3, 3, 2}, {3, 6000, 2, 1}, {1200, 1200, 1, 1}};
  for (const auto &[sw, sh, dw, dh] : sizes)
    for (bool zone : {false, true}) {
      const std::vector<double> src = TestImage(sw, sh, zone);
      for (const auto &[k, f] : kernels) {
        const std::vector<double> ref = ReferenceResample(src, sw, sh, dw, dh, f.first, f.second);
        const std::vector<double> ours = ScaleChannel(src, sw, sh, dw, dh, *k, 1);
        double worst = 0;
        for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(ref[i] - ours[i]));
        EXPECT_LE(worst, 1) << k->Name() << (zone ? " zone plate " : " natural ") << sw << "x" << sh << " to "
                            << dw << "x" << dh;
      }
    }
}

TEST(ResamplerQuality, FlatFieldsStayExactlyFlat) {
  for (int ki : {0, 2, 5, 6, 7, 9, 11, 12, 13, 14}) {
    auto k = CreateKernel(ki);
    for (auto [sw, sh, dw, dh] : {std::array{97, 61, 13, 200}, std::array{31, 17, 300, 5}}) {
      for (EPixelFormat f : {PFMT_BGRA32, PFMT_RGB24, PFMT_YUVJ420P}) {
        TPic s(sw, sh, f), d(dw, dh, f);
        const uint8_t value[4] = {3, 128, 250, 77};
        for (int plane = 0; plane < 3; ++plane)
          if (s.p.data[plane])
            for (int y = 0; y < (plane ? (sh + 1) / 2 : sh); ++y)
              for (int x = 0; x < s.p.linesize[plane]; ++x)
                s.Line(plane, y)[x] = value[f == PFMT_YUVJ420P ? plane : x % (f == PFMT_RGB24 ? 3 : 4)];
        TResampler_Context ctx(TZelRect{0, 0, sw, sh}, TZelRect{0, 0, dw, dh}, k.get(), 1, nullptr);
        ctx.Scale(s.p, d.p);
        const int bytes = f == PFMT_BGRA32 ? 4 : f == PFMT_RGB24 ? 3 : 1;
        for (int y = 0; y < dh; ++y)
          for (int x = 0; x < dw * bytes; ++x)
            ASSERT_EQ(d.Line(0, y)[x], value[f == PFMT_YUVJ420P ? 0 : x % bytes]) << k->Name() << " " << f;
      }
    }
  }
}

// One band and many bands, and every processor slot, give the same bytes.
TEST(ResamplerContext, BandsAndSlotsGiveIdenticalBytes) {
  TZelLanczosKernel lanczos;
  for (EPixelFormat f : {PFMT_BGRA32, PFMT_RGB24, PFMT_YUV420P}) {
    for (auto [sw, sh, dw, dh] : {std::array{300, 200, 97, 301}, std::array{101, 75, 350, 260}}) {
      TPic s(sw, sh, f);
      FillRandom(s, 9);
      std::vector<std::vector<uint8_t>> results;
      auto run = [&](int bands, int slot) {
        ASSERT_TRUE(ForceCpuLevelSlot(slot));
        TPic d(dw, dh, f);
        TResampler_Context ctx(TZelRect{0, 0, sw, sh}, TZelRect{0, 0, dw, dh}, &lanczos, bands,
                               bands > 1 ? GlobalMP() : nullptr);
        ctx.Scale(s.p, d.p);
        ForceCpuLevelSlot(0);
        results.push_back(AllPlanes(d));
      };
      run(1, 1);
      for (int bands : {2, 3, 4, 8}) run(bands, 0);
      for (int slot = 2; slot <= 12; ++slot)
        if (CpuSlotRunnable(slot)) run(1, slot);
      for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[0], results[i]) << f << " run " << i;
    }
  }
}

TEST(ResamplerContext, BandSplit) {
  struct Case {
    EPixelFormat f;
    int dh, threads;
    std::vector<std::array<int, 4>> bands;  // start, count, chroma start, chroma count
  };
  const Case cases[] = {
      {PFMT_BGRA32, 63, 4, {{0, 63, 0, 0}}},
      {PFMT_BGRA32, 64, 4, {{0, 32, 0, 0}, {32, 32, 0, 0}}},
      // the odd last luma line's chroma line goes with the last band
      {PFMT_YUV420P, 101, 2, {{0, 50, 0, 25}, {50, 51, 25, 26}}},
      // 4x4 chroma: rounded band heights would reach past 528 lines; trimmed
      {PFMT_YUV410P, 528, 16, {}},
  };
  for (const Case &c : cases) {
    TPic s(40, 40, c.f), d(20, c.dh, c.f);
    TResampler_Context ctx(TZelRect{0, 0, 40, 40}, TZelRect{0, 0, 20, c.dh}, c.threads, GlobalMP());
    ctx.Scale(s.p, d.p);
    ASSERT_TRUE(ctx.Initialized());
    const auto &b = ctx.Buffers();
    if (!c.bands.empty()) {
      ASSERT_EQ(b.size(), c.bands.size()) << c.dh;
      for (size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(b[i].start_line, c.bands[i][0]);
        EXPECT_EQ(b[i].line_count, c.bands[i][1]);
        if (c.f != PFMT_BGRA32) {
          EXPECT_EQ(b[i].ss_start_line, c.bands[i][2]);
          EXPECT_EQ(b[i].ss_line_count, c.bands[i][3]);
        }
      }
    }
    int next = 0;
    for (const TBufferContext &band : b) {
      EXPECT_EQ(band.start_line, next);
      EXPECT_GT(band.line_count, 0);
      next += band.line_count;
    }
    EXPECT_EQ(next, c.dh);
    EXPECT_EQ(int(b.size()), ctx.ThreadMax());
  }
}

TEST(ResamplerContext, ClippingAndEmptyRectangles) {
  float sx = 0, sy = 0;
  TZelRect sc{0, 0, 100, 100}, dc{0, 0, 50, 50};
  EXPECT_TRUE(ClipScaleRects(TZelRect{0, 0, 100, 100}, TZelRect{0, 0, 50, 50}, sc, dc, sx, sy));
  EXPECT_EQ(sx, 0.5f);
  // a destination clip of the right half maps to the source's right half
  sc = {0, 0, 100, 100};
  dc = {25, 0, 50, 50};
  EXPECT_TRUE(ClipScaleRects(TZelRect{0, 0, 100, 100}, TZelRect{0, 0, 50, 50}, sc, dc, sx, sy));
  EXPECT_EQ(sc, (TZelRect{50, 0, 100, 100}));
  // clips that miss their rectangles, and empty rectangles
  sc = {200, 200, 300, 300};
  dc = {0, 0, 50, 50};
  EXPECT_FALSE(ClipScaleRects(TZelRect{0, 0, 100, 100}, TZelRect{0, 0, 50, 50}, sc, dc, sx, sy));
  TResampler_Context missed(TZelRect{0, 0, 100, 100}, TZelRect{200, 200, 300, 300}, TZelRect{0, 0, 50, 50},
                            TZelRect{0, 0, 50, 50}, 1, nullptr);
  EXPECT_TRUE(missed.Empty());
  TResampler_Context empty(TZelRect{0, 0, 0, 10}, TZelRect{0, 0, 5, 5}, 1, nullptr);
  EXPECT_TRUE(empty.Empty());
  TPic s(10, 10, PFMT_BGRA32), d(5, 5, PFMT_BGRA32);
  empty.Scale(s.p, d.p);
  EXPECT_FALSE(empty.Initialized());
  EXPECT_TRUE(SizesDiffer(TZelRect{0, 0, 5, 5}, TZelRect{1, 1, 6, 7}));
  EXPECT_FALSE(SizesDiffer(TZelRect{0, 0, 5, 5}, TZelRect{1, 1, 6, 6}));

  // Scaling into a clipped destination writes only the clip.
  FillRandom(s, 4);
  std::fill(d.Line(0, 0), d.Line(0, 5), 0xAB);
  TResampler_Context part(TZelRect{0, 0, 10, 10}, TZelRect{0, 0, 10, 10}, TZelRect{0, 0, 5, 5},
                          TZelRect{1, 1, 4, 3}, 1, nullptr);
  part.Scale(s.p, d.p);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
      if (!inside) {
        EXPECT_EQ(d.Line(0, y)[4 * x], 0xAB) << x << "," << y;
      }
    }
}

TEST(ResamplerContext, FormatsCopiesAndPasses) {
  // formats the resampler cannot scale are refused with the format's name
  for (EPixelFormat f : {PFMT_NV12, PFMT_YUYV422, PFMT_UYVY422, PFMT_GRAY16LE}) {
    TPic s(16, 16, f), d(8, 8, f);
    TResampler_Context ctx(TZelRect{0, 0, 16, 16}, TZelRect{0, 0, 8, 8}, 1, nullptr);
    try {
      ctx.Scale(s.p, d.p);
      ADD_FAILURE() << "no error for " << f;
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("rescale of ") + PixelFormatInfo(f).name + " not implemented");
    }
  }
  // pictures the line routines would overrun are refused: other layouts,
  // missing planes, rectangles outside their picture
  {
    TPic bgra(16, 16, PFMT_BGRA32), rgb(8, 8, PFMT_RGB24), small(8, 8, PFMT_BGRA32);
    TResampler_Context ctx(TZelRect{0, 0, 16, 16}, TZelRect{0, 0, 8, 8}, 1, nullptr);
    EXPECT_THROW(ctx.Scale(bgra.p, rgb.p), std::runtime_error);
    TResampler_Context outside(TZelRect{0, 0, 16, 16}, TZelRect{4, 4, 12, 12}, 1, nullptr);
    EXPECT_THROW(outside.Scale(bgra.p, small.p), std::runtime_error);
    TZelPictureBase none = small.p;
    none.data[0] = nullptr;
    EXPECT_THROW(ctx.Scale(bgra.p, none), std::runtime_error);
    EXPECT_NO_THROW(ctx.Scale(bgra.p, small.p));
  }
  // equal sizes copy the rectangle exactly, packed and planar, and build no bank
  for (EPixelFormat f : {PFMT_BGRA32, PFMT_RGB24, PFMT_YUV420P}) {
    TPic s(30, 20, f), d(30, 20, f);
    FillRandom(s, 2);
    TZelCubicKernel unused;
    TResampler_Context ctx(TZelRect{0, 0, 30, 20}, TZelRect{0, 0, 30, 20}, &unused, 4, GlobalMP());
    ctx.Scale(s.p, d.p);
    EXPECT_EQ(unused.Build_Time(), 0);
    const int bytes = f == PFMT_BGRA32 ? 4 : f == PFMT_RGB24 ? 3 : 1;
    for (int y = 0; y < 20; ++y)
      EXPECT_TRUE(std::equal(s.Line(0, y), s.Line(0, y) + 30 * bytes, d.Line(0, y))) << f;
    for (int y = 0; f == PFMT_YUV420P && y < 10; ++y) {
      EXPECT_TRUE(std::equal(s.Line(1, y), s.Line(1, y) + 15, d.Line(1, y)));
    }
  }
  // horizontal scale 1 with vertical 2 takes the copy pass, 24-bit included
  const TResampleKernelTables &T = ResampleKernels();
  const int slot = CpuLevelSlot();
  for (EPixelFormat f : {PFMT_BGRA32, PFMT_RGB24, PFMT_YUV420P}) {
    TPic s(20, 10, f), d(20, 20, f);
    TResampler_Context ctx(TZelRect{0, 0, 20, 10}, TZelRect{0, 0, 20, 20}, 1, nullptr);
    ctx.Scale(s.p, d.p);
    const TVLineProc expected = f == PFMT_BGRA32  ? T.VLineCopy32[slot]
                                : f == PFMT_RGB24 ? T.VLineCopy24[slot]
                                                  : T.VLineCopy8[slot];
    EXPECT_EQ(ctx.HorizontalPass(), expected) << f;
  }
}

TEST(ResamplerContext, LimitedRangeYuvStaysInRange) {
  TZelLanczosKernel lanczos;
  for (EPixelFormat f : {PFMT_YUV420P, PFMT_YUVJ420P}) {
    TPic s(64, 64, f), d(150, 130, f);
    // a hard checkerboard makes the lobes overshoot both ways
    for (int plane = 0; plane < 3; ++plane)
      for (int y = 0; y < (plane ? 32 : 64); ++y)
        for (int x = 0; x < s.p.linesize[plane]; ++x) s.Line(plane, y)[x] = ((x / 3 + y / 3) % 2) ? 255 : 0;
    TResampler_Context ctx(TZelRect{0, 0, 64, 64}, TZelRect{0, 0, 150, 130}, &lanczos, 1, nullptr);
    ctx.Scale(s.p, d.p);
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int plane = 0; plane < 3; ++plane)
      for (int y = 0; y < (plane ? 65 : 130); ++y)
        for (int x = 0; x < (plane ? 75 : 150); ++x) {
          lo[plane] = std::min<int>(lo[plane], d.Line(plane, y)[x]);
          hi[plane] = std::max<int>(hi[plane], d.Line(plane, y)[x]);
        }
    if (f == PFMT_YUV420P) {
      EXPECT_EQ(lo[0], 16);
      EXPECT_EQ(hi[0], 235);
      for (int p : {1, 2}) {
        EXPECT_EQ(lo[p], 16);
        EXPECT_EQ(hi[p], 239);
      }
    } else {
      EXPECT_EQ(lo[0], 0);
      EXPECT_EQ(hi[0], 255);
    }
  }
}

// Odd and tiny sizes in every layout, with alpha planes, under the sanitizers.
TEST(ResamplerContext, OddSizesStayInsideTheirPlanes) {
  TZelCubicKernel cubic;
  const std::array<int, 4> sizes[] = {{1, 50, 7, 3},      {50, 1, 3, 9},       {1, 1, 5, 5},
                                      {101, 75, 37, 200}, {101, 75, 202, 151}, {7, 5, 1, 1}};
  for (EPixelFormat f : {PFMT_BGRA32, PFMT_ARGB32, PFMT_BGR24, PFMT_YUV420P, PFMT_YUV410P, PFMT_YUV422P}) {
    for (const auto &[sw, sh, dw, dh] : sizes) {
      SCOPED_TRACE(std::to_string(int(f)) + ": " + std::to_string(sw) + "x" + std::to_string(sh) + " to " +
                   std::to_string(dw) + "x" + std::to_string(dh));
      TPic s(sw, sh, f, true), d(dw, dh, f, true);
      FillRandom(s, 1);
      const std::vector<uint8_t> source = AllPlanes(s);
      TResampler_Context ctx(TZelRect{0, 0, sw, sh}, TZelRect{0, 0, dw, dh}, &cubic, 3, GlobalMP());
      ctx.Scale(s.p, d.p);
      const std::vector<uint8_t> first = AllPlanes(d);
      ctx.Scale(s.p, d.p);  // the second call reuses banks and buffers
      // Past its end a plane meets a protected page; in front of it, guard
      // bytes that no write may change.
      EXPECT_TRUE(s.t.GuardsIntact());
      EXPECT_TRUE(d.t.GuardsIntact());
      EXPECT_EQ(AllPlanes(s), source);
      EXPECT_EQ(AllPlanes(d), first);
    }
  }
}

// Same-size alpha-over of a planar picture whose alpha plane ends at a
// protected page (rows of exactly its width): the chroma of an odd last
// column averages that column repeated, as the scaled path does, and no
// byte past a row is read.
TEST(ResamplerContext, SameSizePlanarAlphaOverOnTightAlpha) {
  const TPictureLowLevelTables &L = PictureLowLevel();
  for (auto [w, h] : {std::pair{25, 17}, std::pair{25, 18}, std::pair{1, 1}, std::pair{3, 2}}) {
    for (int M : {255, 140}) {
      const int cw = (w + 1) / 2, ch = (h + 1) / 2;
      TPic s(w, h, PFMT_YUVJ420P, true), d(w, h, PFMT_YUVJ420P, false);
      FillRandom(s, 41);
      FillRandom(d, 42);
      TGuardedBuffer alpha(size_t(w) * h);
      for (int y = 0; y < h; ++y) std::copy(s.Line(3, y), s.Line(3, y) + w, alpha.Data() + y * w);
      s.p.data[3] = alpha.Data();
      s.p.linesize[3] = w;
      s.p.blend_mode = BM_ALPHAOVER;
      s.p.main_alpha = uint8_t(M);
      auto merge = [&](const uint8_t *from, uint8_t *to, int n, const uint8_t *mask) {
        if (M == 255)
          L.MaskMergeLine[0](from, to, uint32_t(n), mask);
        else
          L.MaskMergeLineMaster[0](from, to, uint32_t(n), mask, M);
      };
      std::vector<std::vector<uint8_t>> expected(3);
      for (int plane = 0; plane < 3; ++plane) {
        const int lines = plane ? ch : h, n = plane ? cw : w;
        for (int y = 0; y < lines; ++y) {
          std::vector<uint8_t> line(d.Line(plane, y), d.Line(plane, y) + n);
          if (plane == 0) {
            merge(s.Line(0, y), line.data(), n, alpha.Data() + y * w);
          } else {
            // The box of each chroma sample: its alpha lines (one below an
            // odd last line), the odd last column repeated.
            std::vector<uint8_t> mask(static_cast<size_t>(n));
            const uint8_t *a0 = alpha.Data() + 2 * y * w;
            const uint8_t *a1 = 2 * y + 1 < h ? a0 + w : a0;
            for (int x = 0; x < n; ++x) {
              const int x1 = std::min(2 * x + 1, w - 1);
              mask[size_t(x)] = uint8_t((a0[2 * x] + a0[x1] + a1[2 * x] + a1[x1]) >> 2);
            }
            merge(s.Line(plane, y), line.data(), n, mask.data());
          }
          expected[size_t(plane)].insert(expected[size_t(plane)].end(), line.begin(), line.end());
        }
      }
      TResampler_Context ctx(TZelRect{0, 0, w, h}, TZelRect{0, 0, w, h}, 2, GlobalMP());
      ctx.Scale(s.p, d.p);
      for (int plane = 0; plane < 3; ++plane) {
        const int lines = plane ? ch : h, n = plane ? cw : w;
        for (int y = 0; y < lines; ++y)
          EXPECT_TRUE(std::equal(d.Line(plane, y), d.Line(plane, y) + n,
                                 expected[size_t(plane)].begin() + ptrdiff_t(y) * n))
              << w << "x" << h << " M " << M << " plane " << plane << " line " << y;
      }
      s.p.data[3] = nullptr;  // the TPic gives back its own alpha block
    }
  }
}

// Rectangles reaching beyond any picture's coordinates are refused, not
// measured with overflowing arithmetic.
TEST(ResamplerContext, ExtremeRectanglesAreRefused) {
  static_assert(TZelRect{INT32_MIN, 0, INT32_MAX, 1}.Width() == INT32_MAX);
  static_assert(TZelRect{0, INT32_MAX, 1, INT32_MIN}.Height() == INT32_MIN);
  const TZelRect extreme[] = {{INT32_MIN, 0, INT32_MAX, 10},
                              {0, -2000000000, 10, 2000000000},
                              {INT32_MAX - 1, 0, INT32_MAX, 10}};
  TPic s(16, 16, PFMT_BGRA32), d(8, 8, PFMT_BGRA32);
  for (const TZelRect &r : extreme) {
    TZelRect sc{0, 0, 16, 16}, dc{0, 0, 8, 8};
    float sx = 1, sy = 1;
    EXPECT_FALSE(ClipScaleRects(r, TZelRect{0, 0, 8, 8}, sc, dc, sx, sy));
    sc = {0, 0, 16, 16}, dc = {0, 0, 8, 8};
    EXPECT_FALSE(ClipScaleRects(TZelRect{0, 0, 16, 16}, r, sc, dc, sx, sy));
    TResampler_Context a(r, TZelRect{0, 0, 8, 8}, 1, nullptr);
    EXPECT_THROW(a.Scale(s.p, d.p), std::runtime_error);
    TResampler_Context b(TZelRect{0, 0, 16, 16}, TZelRect{0, 0, 16, 16}, TZelRect{0, 0, 8, 8}, r, 1, nullptr);
    EXPECT_THROW(b.Scale(s.p, d.p), std::runtime_error);
    TZelScaler scaler(s.p, r, d.p, TZelRect{0, 0, 8, 8}, SCALER_ZEL_LINEAR, 1);
    EXPECT_FALSE(scaler.scale());
    EXPECT_FALSE(scaler.LastError().empty());
  }
}

// Blend modes and master alpha: the scaled band is blended into the
// destination with the primitive that the mode and master alpha name; modes
// without a scaling meaning leave the destination unchanged.
TEST(ResamplerContext, BlendModesAndMasterAlpha) {
  const TPictureLowLevelTables &L = PictureLowLevel();
  using TExpect = std::function<void(const uint8_t *scaled, uint8_t *dst, uint32_t n, int M)>;
  auto none = [](const uint8_t *, uint8_t *, uint32_t, int) {};
  auto copy = [](const uint8_t *s, uint8_t *d, uint32_t n, int) { std::copy(s, s + n, d); };
  struct Case {
    EPixelFormat f;
    EBlendingMode mode;
    int M;
    TExpect expect;  // n counts pixels for packed layouts
  };
  const Case cases[] = {
      {PFMT_BGRA32, BM_ALPHAIGNORE, 77, [&](auto s, auto d, auto n, int) { copy(s, d, 4 * n, 0); }},
      {PFMT_BGRA32, BM_ALPHAMASTER, 255, [&](auto s, auto d, auto n, int) { copy(s, d, 4 * n, 0); }},
      {PFMT_BGRA32, BM_ALPHAMASTER, 128,
       [&](auto s, auto d, auto n, int M) { L.BlendLineConst[0](s, d, n, M); }},
      {PFMT_BGRA32, BM_ALPHAOVER, 255, [&](auto s, auto d, auto n, int) { L.BlendLineARGB[0](s, d, n); }},
      {PFMT_ARGB32, BM_ALPHAOVER, 255, [&](auto s, auto d, auto n, int) { L.BlendLineRGBA[0](s, d, n); }},
      {PFMT_BGRA32, BM_ALPHAOVER, 90,
       [&](auto s, auto d, auto n, int M) { L.BlendLineARGBMaster[0](s, d, n, M); }},
      {PFMT_ABGR32, BM_ALPHAOVER, 90,
       [&](auto s, auto d, auto n, int M) { L.BlendLineRGBAMaster[0](s, d, n, M); }},
      {PFMT_BGRA32, BM_ALPHAOVER, 0, none},
      {PFMT_BGRA32, BM_ALPHAIN, 128, none},
      {PFMT_BGRA32, BM_ALPHAPLUS, 128, none},
      {PFMT_RGB24, BM_ALPHAMASTER, 60,
       [&](auto s, auto d, auto n, int M) { L.BlendBytesConst[0](s, d, 3 * n, M); }},
      {PFMT_RGB24, BM_ALPHAOVER, 255, [&](auto s, auto d, auto n, int) { copy(s, d, 3 * n, 0); }},
      {PFMT_RGB24, BM_ALPHAXOR, 60, none},
  };
  TZelCubicKernel cubic;
  for (bool scaling : {true, false}) {
    for (const Case &c : cases) {
      const int sw = 45, sh = 33, dw = scaling ? 70 : 45, dh = scaling ? 20 : 33;
      TPic s(sw, sh, c.f), plain(dw, dh, c.f), d(dw, dh, c.f);
      FillRandom(s, 21);
      FillRandom(d, 22);
      s.p.blend_mode = BM_ALPHAIGNORE;
      TResampler_Context ref(TZelRect{0, 0, sw, sh}, TZelRect{0, 0, dw, dh}, &cubic, 1, nullptr);
      ref.Scale(s.p, plain.p);
      std::vector<uint8_t> expected(d.Line(0, 0), d.Line(0, dh));
      for (int y = 0; y < dh; ++y)
        c.expect(plain.Line(0, y), expected.data() + int64_t(y) * d.p.linesize[0], uint32_t(dw), c.M);
      s.p.blend_mode = c.mode;
      s.p.main_alpha = uint8_t(c.M);
      TResampler_Context ctx(TZelRect{0, 0, sw, sh}, TZelRect{0, 0, dw, dh}, &cubic, 2, GlobalMP());
      ctx.Scale(s.p, d.p);
      for (int y = 0; y < dh; ++y)
        EXPECT_TRUE(std::equal(d.Line(0, y), d.Line(0, y) + dw * (c.f == PFMT_RGB24 ? 3 : 4),
                               expected.data() + int64_t(y) * d.p.linesize[0]))
            << "format " << c.f << " mode " << c.mode << " M " << c.M << (scaling ? " scaling" : " copy")
            << " line " << y;
    }
  }
}

// Planar pictures with an alpha plane: alpha-over blends luma through the
// scaled alpha and chroma through that alpha subsampled to chroma size.
TEST(ResamplerContext, PlanarAlphaOver) {
  const TPictureLowLevelTables &L = PictureLowLevel();
  TZelLinearKernel linear;
  for (int M : {255, 140}) {
    const int sw = 40, sh = 30, dw = 25, dh = 17;
    TPic s(sw, sh, PFMT_YUVJ420P, true), plain(dw, dh, PFMT_YUVJ420P, true), d(dw, dh, PFMT_YUVJ420P, false);
    FillRandom(s, 31);
    FillRandom(d, 32);
    TResampler_Context ref(TZelRect{0, 0, sw, sh}, TZelRect{0, 0, dw, dh}, &linear, 1, nullptr);
    ref.Scale(s.p, plain.p);
    std::vector<uint8_t> luma(d.Line(0, 0), d.Line(0, 0) + int64_t(dh) * d.p.linesize[0]);
    std::vector<uint8_t> u(d.Line(1, 0), d.Line(1, 0) + int64_t((dh + 1) / 2) * d.p.linesize[1]);
    for (int y = 0; y < dh; ++y)
      L.MaskMergeLineMaster[0](plain.Line(0, y), luma.data() + y * d.p.linesize[0], dw, plain.Line(3, y), M);
    std::vector<uint8_t> ss(16);
    for (int c = 0; c < (dh + 1) / 2; ++c) {
      // the last chroma line of an odd height has only one alpha line
      const ptrdiff_t stride = 2 * c + 1 < dh ? plain.p.linesize[3] : 0;
      std::vector<uint8_t> alpha(plain.Line(3, 2 * c), plain.Line(3, 2 * c) + dw);
      alpha.push_back(alpha[24]);  // the odd right edge repeats its last column
      std::vector<uint8_t> below =
          stride ? std::vector<uint8_t>(plain.Line(3, 2 * c + 1), plain.Line(3, 2 * c + 1) + dw) : alpha;
      if (below.size() == size_t(dw)) below.push_back(below[24]);
      for (int x = 0; x < 13; ++x)
        ss[size_t(x)] = uint8_t((alpha[2 * x] + alpha[2 * x + 1] + below[2 * x] + below[2 * x + 1]) >> 2);
      L.MaskMergeLineMaster[0](plain.Line(1, c), u.data() + c * d.p.linesize[1], 13, ss.data(), M);
    }
    s.p.blend_mode = BM_ALPHAOVER;
    s.p.main_alpha = uint8_t(M);
    TResampler_Context ctx(TZelRect{0, 0, sw, sh}, TZelRect{0, 0, dw, dh}, &linear, 1, nullptr);
    ctx.Scale(s.p, d.p);
    for (int y = 0; y < dh; ++y)
      EXPECT_TRUE(std::equal(d.Line(0, y), d.Line(0, y) + dw, luma.data() + y * d.p.linesize[0]))
          << M << " " << y;
    for (int y = 0; y < (dh + 1) / 2; ++y)
      EXPECT_TRUE(std::equal(d.Line(1, y), d.Line(1, y) + 13, u.data() + y * d.p.linesize[1]))
          << M << " " << y;
  }
}

TEST(ResamplerContext, ThreadSlotFollowsEveryBand) {
  TPic s(64, 64, PFMT_BGRA32), d(40, 130, PFMT_BGRA32);
  TResampler_Context ctx(TZelRect{0, 0, 64, 64}, TZelRect{0, 0, 40, 130}, 4, GlobalMP());
  std::mutex m;
  std::vector<std::array<int, 4>> calls;
  ctx.Scale(s.p, d.p, [&](int index, int count, int start, int lines) {
    std::lock_guard<std::mutex> lock(m);
    calls.push_back({index, count, start, lines});
  });
  std::sort(calls.begin(), calls.end());
  ASSERT_EQ(calls.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[size_t(i)][0], i);
    EXPECT_EQ(calls[size_t(i)][1], 4);
    EXPECT_EQ(calls[size_t(i)][2], 32 * i);
    EXPECT_EQ(calls[size_t(i)][3], i < 3 ? 32 : 34);
  }
}

// A pool that runs the tasks of a request on the calling thread, last task
// first: that worker finishes its own band and then takes every piece of the
// other bands, as a worker does whose neighbours are held up.
class TLastFirstPool final : public IZelMP {
 public:
  void set_wait_timeout(uint32_t) override {}
  bool processing() const override { return false; }
  int UsableProcessorCount() const override { return 8; }
  int AvailableProcessorCount() const override { return 8; }
  uint32_t wait_timeout() const override { return 0; }
  int task_count() const override { return 8; }
  bool Init() override { return true; }
  bool Process(const TMpThreadCallback &, int) override { return false; }
  bool Process(const TMpThreadProc &proc, int count) override {
    for (int i = count - 1; i >= 0; --i) proc(i, count);
    return true;
  }
};

// Pieces of a band done by another band's worker, with that worker's buffers,
// give the bytes of one band, and every band is reported once, whole, by the
// thread that finished it: scaled and copied, with and without blending,
// with chroma lines of 1, 2 and 4 luma lines.
TEST(ResamplerContext, PiecesTakenByAnotherWorkerGiveIdenticalBytes) {
  TZelCubicKernel cubic;
  struct Case {
    EPixelFormat f;
    bool alpha;
    EBlendingMode mode;
    int sw, sh, dw, dh;
  };
  const Case cases[] = {{PFMT_BGRA32, false, BM_ALPHAIGNORE, 300, 400, 97, 301},
                        {PFMT_BGRA32, false, BM_ALPHAOVER, 90, 70, 97, 203},
                        {PFMT_RGB24, false, BM_ALPHAMASTER, 120, 90, 130, 150},
                        {PFMT_YUV420P, true, BM_ALPHAOVER, 101, 75, 77, 261},
                        {PFMT_YUV410P, false, BM_ALPHAIGNORE, 64, 300, 61, 199},
                        {PFMT_YUV420P, true, BM_ALPHAOVER, 77, 261, 77, 261}};
  for (const Case &c : cases) {
    TPic s(c.sw, c.sh, c.f, c.alpha);
    FillRandom(s, 21);
    s.p.blend_mode = c.mode;
    s.p.main_alpha = 200;
    std::vector<uint8_t> want;
    for (int bands : {1, 3, 4}) {
      TPic d(c.dw, c.dh, c.f, c.alpha);
      FillRandom(d, 5);
      TResampler_Context ctx(TZelRect{0, 0, c.sw, c.sh}, TZelRect{0, 0, c.dw, c.dh}, &cubic, bands,
                             std::make_shared<TLastFirstPool>());
      std::vector<std::array<int, 3>> calls;
      ctx.Scale(s.p, d.p, [&](int index, int, int start, int lines) {
        calls.push_back({index, start, lines});
      });
      ASSERT_EQ(calls.size(), ctx.Buffers().size()) << c.f << " " << bands;
      std::sort(calls.begin(), calls.end());
      for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i], (std::array{int(i), ctx.Buffers()[i].start_line, ctx.Buffers()[i].line_count}));
      const std::vector<uint8_t> got = AllPlanes(d);
      if (bands == 1) {
        want = got;
      } else {
        EXPECT_GT(ctx.ThreadMax(), 1) << c.f;
        EXPECT_EQ(got, want) << c.f << " " << c.mode << " bands " << bands;
      }
    }
  }
}

// A check against a real tool: libswscale's Lanczos-3 and Catmull-Rom on a
// grey plane agree with ours to within rounding (about 70 dB; its own fixed
// point keeps them from being identical).
TEST(ResamplerQuality, CloseToLibswscale) {
  TZelLanczosKernel lanczos;
  TZelCubicKernel cubic;
  struct Case {
    TZelKernelBase *k;
    int flag;
    int sw, sh, dw, dh;
    double minPsnr;
  };
  // What the two reach today, less 1 dB.
  const Case cases[] = {{&lanczos, SWS_LANCZOS, 300, 200, 180, 120, 68},
                        {&lanczos, SWS_LANCZOS, 120, 90, 204, 153, 66.5},
                        {&cubic, SWS_BICUBIC, 300, 200, 131, 87, 69}};
  const double catmullRom[2] = {0.0, 0.5};
  for (const Case &c : cases) {
    const std::vector<double> src = TestImage(c.sw, c.sh, false);
    TPic s(c.sw, c.sh, PFMT_YUVJ444P), d(c.dw, c.dh, PFMT_YUVJ444P);
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x) s.Line(0, y)[x] = uint8_t(src[size_t(y) * c.sw + x]);
    TResampler_Context ctx(TZelRect{0, 0, c.sw, c.sh}, TZelRect{0, 0, c.dw, c.dh}, c.k, 1, nullptr);
    ctx.Scale(s.p, d.p);

    std::vector<uint8_t> peer(size_t(c.dw) * c.dh);
    SwsContext *sws =
        sws_getContext(c.sw, c.sh, AV_PIX_FMT_GRAY8, c.dw, c.dh, AV_PIX_FMT_GRAY8, c.flag | SWS_ACCURATE_RND,
                       nullptr, nullptr, c.flag == SWS_BICUBIC ? catmullRom : nullptr);
    ASSERT_TRUE(sws);
    const uint8_t *srcPlanes[4] = {s.p.data[0]};
    const int srcStride[4] = {s.p.linesize[0]};
    uint8_t *dstPlanes[4] = {peer.data()};
    const int dstStride[4] = {c.dw};
    sws_scale(sws, srcPlanes, srcStride, 0, c.sh, dstPlanes, dstStride);
    sws_freeContext(sws);
    std::vector<double> a, b;
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        a.push_back(d.Line(0, y)[x]);
        b.push_back(peer[size_t(y) * c.dw + x]);
      }
    const double psnr = Psnr(a, b);
    EXPECT_GE(psnr, c.minPsnr) << c.k->Name() << " " << c.dw << "x" << c.dh;
  }
}

// A later source with other line sizes gets banks of its own: the result is
// that of a fresh context.
TEST(ResamplerContext, LaterSourceWithOtherLineSizes) {
  TZelLanczosKernel lanczos;
  for (int dw : {23, 40}) {
    TPic a(40, 30, PFMT_BGRA32), wide(64, 30, PFMT_BGRA32), d1(dw, 17, PFMT_BGRA32), d2(dw, 17, PFMT_BGRA32);
    FillRandom(a, 1);
    FillRandom(wide, 2);
    TResampler_Context ctx(TZelRect{0, 0, 40, 30}, TZelRect{0, 0, dw, 17}, &lanczos, 1, nullptr);
    ctx.Scale(a.p, d1.p);
    ctx.Scale(wide.p, d1.p);
    TResampler_Context fresh(TZelRect{0, 0, 40, 30}, TZelRect{0, 0, dw, 17}, &lanczos, 1, nullptr);
    fresh.Scale(wide.p, d2.p);
    for (int y = 0; y < 17; ++y)
      EXPECT_TRUE(std::equal(d1.Line(0, y), d1.Line(0, y) + 4 * dw, d2.Line(0, y))) << dw;
  }
}
