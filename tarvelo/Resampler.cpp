#include "Resampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <vector>
#include <cstdint>

#include "ResamplerPasses.h"
#include "TarveloRuntime.h"
#include "tarvelo.h"

namespace tarvelo {
namespace {

size_t AlignUp64(size_t v) {
  return (v + 63) & ~size_t{63};
}

double Sinc(double x) {
  if (x == 0) return 1;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// Mitchell-Netravali's two-parameter cubic.
double CubicBC(double b, double c, double x) {
  x = std::fabs(x);
  if (x < 1) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2)
    return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) /
           6;
  return 0;
}

// The cubic through four neighbours (Lagrange): interpolating, like
// Catmull-Rom, but without its continuous slope, and a little sharper.
double CubicLagrange(double x) {
  x = std::fabs(x);
  if (x < 1) return (x - 2) * (x + 1) * (x - 1) / 2;
  if (x < 2) return -(x - 1) * (x - 2) * (x - 3) / 6;
  return 0;
}

// Taps per output sample before padding.
int RawTaps(TKernel kernel, double factor) {
  if (kernel == TKernel::Nearest) return 1;
  if (kernel == TKernel::Super) return static_cast<int>(std::ceil(1 / factor)) + 1;
  const double scale = factor < 1 ? 1 / factor : 1;
  return std::max(1, static_cast<int>(std::ceil(2 * KernelRadius(kernel) * scale)));
}

struct TLayout {
  int xTaps = 1, yTaps = 1;
  bool xAvx2 = false;
  size_t xStart = 0, xWeights = 0, yStart = 0, yWeights = 0;
  size_t bands = 0, bandSize = 0, ringStride = 0;  // ringStride in 16-bit values
  size_t total = 0;
};

TLayout MakeLayout(const TResizeJob &job, int bands) {
  TLayout l;
  if (job.kernel != TKernel::Nearest) {
    // The horizontal AVX2 form takes four taps a step.
    l.xTaps = (RawTaps(job.kernel, job.xFactor) + 3) & ~3;
    if (l.xTaps > job.srcW) l.xTaps = job.srcW;
    l.yTaps = std::min(RawTaps(job.kernel, job.yFactor), job.srcH);
    l.xAvx2 = l.xTaps % 4 == 0;
  }
  const size_t w = static_cast<size_t>(std::max(job.dstW, 0));
  const size_t h = static_cast<size_t>(std::max(job.dstH, 0));
  size_t at = 0;
  l.xStart = at;
  at = AlignUp64(at + w * sizeof(int32_t));
  l.xWeights = at;
  at = AlignUp64(at + (job.kernel == TKernel::Nearest ? 0 : w * l.xTaps * sizeof(int16_t)));
  l.yStart = at;
  at = AlignUp64(at + h * sizeof(int32_t));
  l.yWeights = at;
  at = AlignUp64(at + (job.kernel == TKernel::Nearest ? 0 : h * l.yTaps * sizeof(int16_t)));
  l.bands = at;
  if (job.kernel != TKernel::Nearest) {
    // Per band: the source row held by each ring slot, the row pointers of the
    // vertical kernel and the ring of horizontally filtered rows.
    l.ringStride = AlignUp64(w * job.channels * sizeof(int16_t)) / sizeof(int16_t);
    l.bandSize = AlignUp64(l.yTaps * sizeof(int32_t)) + AlignUp64(l.yTaps * sizeof(int16_t *)) +
                 l.yTaps * l.ringStride * sizeof(int16_t);
  }
  l.total = at + l.bandSize * static_cast<size_t>(std::max(bands, 1));
  return l;
}

// Fills the window start and Q14 weights of `count` output samples from
// `first` along one axis. Samples beyond the source fold onto its edge pixels.
void BuildAxis(TKernel kernel, double factor, int srcLen, int first, int count, int taps, int32_t *start,
               int16_t *weights) {
  if (kernel == TKernel::Nearest) {
    for (int i = 0; i < count; ++i) {
      const double at = std::floor((first + i + 0.5) / factor);
      start[i] = static_cast<int32_t>(std::clamp(at, 0.0, srcLen - 1.0));
    }
    return;
  }
  const int raw = RawTaps(kernel, factor);
  const double scale = factor < 1 ? factor : 1;
  const double radius = KernelRadius(kernel) / scale;
  std::vector<double> folded(taps);
  for (int i = 0; i < count; ++i) {
    const int out = first + i;
    int left;
    std::fill(folded.begin(), folded.end(), 0.0);
    const auto add = [&](int index, double w, int window) {
      const int at = std::clamp(std::clamp(index, 0, srcLen - 1) - window, 0, taps - 1);
      folded[at] += w;
    };
    int window;
    if (kernel == TKernel::Super) {
      // Area average: the overlap of each source pixel with the output pixel.
      const double a = out / factor, b = (out + 1) / factor;
      left = static_cast<int>(std::floor(a));
      window = std::clamp(left, 0, srcLen - taps);
      for (int j = 0; j < raw; ++j) {
        const double lo = std::max(a, double(left + j)), hi = std::min(b, double(left + j + 1));
        if (hi > lo) add(left + j, hi - lo, window);
      }
    } else {
      const double centre = (out + 0.5) / factor - 0.5;
      left = static_cast<int>(std::floor(centre - radius)) + 1;
      window = std::clamp(left, 0, srcLen - taps);
      for (int j = 0; j < raw; ++j) {
        const double d = (left + j - centre) * scale;
        if (std::fabs(d) < KernelRadius(kernel)) add(left + j, KernelValue(kernel, d), window);
      }
    }
    double sum = 0;
    for (double w : folded) sum += w;
    if (sum == 0) {  // cannot happen with these kernels; keep the sample defined
      folded.assign(taps, 0.0);
      folded[std::clamp(left - window, 0, taps - 1)] = 1;
      sum = 1;
    }
    // Quantise the running sum rather than each weight: every weight is off
    // by less than one step, the weights add up to exactly one (flat areas
    // stay exactly flat) and the rounding error never piles up on one tap,
    // however many taps a strong reduction spreads the sample over.
    int16_t *q = weights + static_cast<ptrdiff_t>(i) * taps;
    double running = 0;
    long before = 0;
    for (int k = 0; k < taps; ++k) {
      running += folded[k];
      const long upTo = k + 1 == taps ? 1L << kWeightBits : std::lround(running / sum * (1 << kWeightBits));
      q[k] = static_cast<int16_t>(upTo - before);
      before = upTo;
    }
    start[i] = window;
  }
}

void NearestBand(const TResizeJob &job, const int32_t *xs, const int32_t *ys, TBand band) {
  for (int y = band.first; y < band.first + band.count; ++y) {
    const uint8_t *s = job.src + ys[y] * job.srcStride;
    uint8_t *d = job.dst + (job.dstY + y) * job.dstStride + static_cast<ptrdiff_t>(job.dstX) * job.channels;
    switch (job.channels) {
      case 4:
        for (int x = 0; x < job.dstW; ++x) std::copy_n(s + xs[x] * 4, 4, d + x * 4);
        break;
      case 3:
        for (int x = 0; x < job.dstW; ++x) std::copy_n(s + xs[x] * 3, 3, d + x * 3);
        break;
      default:
        for (int x = 0; x < job.dstW; ++x) d[x] = s[xs[x]];
    }
  }
}

void FilterBand(const TResizeJob &job, const TLayout &l, uint8_t *work, uint8_t *slice, TBand band) {
  const auto *xs = reinterpret_cast<const int32_t *>(work + l.xStart);
  const auto *xw = reinterpret_cast<const int16_t *>(work + l.xWeights);
  const auto *ys = reinterpret_cast<const int32_t *>(work + l.yStart);
  const auto *yw = reinterpret_cast<const int16_t *>(work + l.yWeights);
  auto *tags = reinterpret_cast<int32_t *>(slice);
  auto *rows = reinterpret_cast<const int16_t **>(slice + AlignUp64(l.yTaps * sizeof(int32_t)));
  auto *ring =
      reinterpret_cast<int16_t *>(reinterpret_cast<uint8_t *>(rows) + AlignUp64(l.yTaps * sizeof(int16_t *)));
  std::fill_n(tags, l.yTaps, -1);
  const bool avx2 = UseAvx2();
  const int values = job.dstW * job.channels;
  for (int y = band.first; y < band.first + band.count; ++y) {
    for (int k = 0; k < l.yTaps; ++k) {
      const int r = ys[y] + k;
      const int slot = r % l.yTaps;
      int16_t *row = ring + slot * l.ringStride;
      if (tags[slot] != r) {
        const uint8_t *s = job.src + r * job.srcStride;
        if (avx2 && l.xAvx2)
          (job.channels == 4   ? HorizontalPass4Avx2
           : job.channels == 3 ? HorizontalPass3Avx2
                               : HorizontalPass1Avx2)(s, xs, xw, l.xTaps, job.dstW, row);
        else
          HorizontalPassScalar(job.channels, s, xs, xw, l.xTaps, job.dstW, row);
        tags[slot] = r;
      }
      rows[k] = row;
    }
    uint8_t *d = job.dst + (job.dstY + y) * job.dstStride + static_cast<ptrdiff_t>(job.dstX) * job.channels;
    const int16_t *w = yw + static_cast<ptrdiff_t>(y) * l.yTaps;
    if (avx2)
      VerticalPassAvx2(rows, w, l.yTaps, values, d);
    else
      VerticalPassScalar(rows, w, l.yTaps, values, d);
  }
}

}  // namespace

int KernelFromMode(int mode, TKernel *kernel) {
  switch (mode) {
    case TVL_INTER_NN:
      *kernel = TKernel::Nearest;
      return 0;
    case TVL_INTER_LINEAR:
      *kernel = TKernel::Linear;
      return 0;
    case TVL_INTER_CUBIC:
      *kernel = TKernel::Cubic;
      return 0;
    case TVL_INTER_BSPLINE:
    case TVL_INTER_BSPLINE | TVL_INTER_SMOOTH_EDGE:
      *kernel = TKernel::BSpline;
      return 0;
    case TVL_INTER_CATMULLROM:
      *kernel = TKernel::CatmullRom;
      return 0;
    case TVL_INTER_B05C03:
      *kernel = TKernel::B05C03;
      return 0;
    case TVL_INTER_SUPER:
      *kernel = TKernel::Super;
      return 0;
    case TVL_INTER_LANCZOS:
      *kernel = TKernel::Lanczos3;
      return 0;
    default:
      return TVL_STS_INTERPOLATION;
  }
}

double KernelRadius(TKernel kernel) {
  switch (kernel) {
    case TKernel::Nearest:
    case TKernel::Super:
      return 0.5;
    case TKernel::Linear:
      return 1;
    case TKernel::Lanczos3:
      return 3;
    default:
      return 2;
  }
}

double KernelValue(TKernel kernel, double d) {
  const double x = std::fabs(d);
  switch (kernel) {
    case TKernel::Nearest:
    case TKernel::Super:
      return x < 0.5 ? 1 : 0;
    case TKernel::Linear:
      return x < 1 ? 1 - x : 0;
    case TKernel::Cubic:
      return CubicLagrange(x);
    case TKernel::BSpline:
      return CubicBC(1, 0, x);
    case TKernel::CatmullRom:
      return CubicBC(0, 0.5, x);
    case TKernel::B05C03:
      return CubicBC(0.5, 0.3, x);
    case TKernel::Lanczos3:
      return x < 3 ? Sinc(x) * Sinc(x / 3) : 0;
  }
  return 0;
}

int CheckResize(const TResizeJob &job) {
  if (!job.src || !job.dst) return TVL_STS_NULL_PTR;
  if (job.channels != 1 && job.channels != 3 && job.channels != 4) return TVL_STS_BAD_ARG;
  if (job.srcW <= 0 || job.srcH <= 0 || job.dstW < 0 || job.dstH < 0) return TVL_STS_SIZE;
  // Rows of bytes and of 16-bit values are counted in int.
  if (int64_t{std::max(job.srcW, job.dstW)} * job.channels * 2 + 64 > INT32_MAX) return TVL_STS_SIZE;
  if (!(std::isfinite(job.xFactor) && std::isfinite(job.yFactor) && job.xFactor > 0 && job.yFactor > 0))
    return TVL_STS_RESIZE_FACTOR;
  // Extreme reductions would want kernels of millions of taps; factors
  // beyond the same bound the other way enlarge no picture there is.
  constexpr double kMaxFactor = 1 << 20;
  if (job.xFactor * kMaxFactor < 1 || job.yFactor * kMaxFactor < 1 || job.xFactor > kMaxFactor ||
      job.yFactor > kMaxFactor)
    return TVL_STS_RESIZE_FACTOR;
  // Super-sampling averages areas: it only reduces.
  if (job.kernel == TKernel::Super && (job.xFactor > 1 || job.yFactor > 1)) return TVL_STS_RESIZE_FACTOR;
  return 0;
}

size_t ResizeWorkSize(const TResizeJob &job, int bands) {
  return MakeLayout(job, bands).total;
}

int Resize(const TResizeJob &job, int bands, void *work) {
  if (const int status = CheckResize(job)) return status;
  if (!work) return TVL_STS_NULL_PTR;
  if (job.dstW == 0 || job.dstH == 0) return 0;
  bands = std::clamp(bands, 1, job.dstH);
  const TLayout l = MakeLayout(job, bands);
  auto *base = static_cast<uint8_t *>(work);
  // The tables first, shared out like the rows (Lanczos reductions spend a
  // few percent of the resize on them).
  RunBands(bands, [&](int t, int count) {
    const TBand xs = BandRows(job.dstW, count, t), ys = BandRows(job.dstH, count, t);
    BuildAxis(job.kernel, job.xFactor, job.srcW, job.dstX + xs.first, xs.count, l.xTaps,
              reinterpret_cast<int32_t *>(base + l.xStart) + xs.first,
              reinterpret_cast<int16_t *>(base + l.xWeights) + static_cast<ptrdiff_t>(xs.first) * l.xTaps);
    BuildAxis(job.kernel, job.yFactor, job.srcH, job.dstY + ys.first, ys.count, l.yTaps,
              reinterpret_cast<int32_t *>(base + l.yStart) + ys.first,
              reinterpret_cast<int16_t *>(base + l.yWeights) + static_cast<ptrdiff_t>(ys.first) * l.yTaps);
  });
  // The rows go out in pieces to whichever thread comes free, so that a
  // thread the system holds back (a busy machine) leaves its rows to the
  // others rather than keeping the whole team waiting at the end. Each piece
  // restarts the ring of horizontal rows, so there are few: one big piece per
  // thread first, then the last quarter in small ones.
  const int big = job.dstH * 3 / (4 * bands), rest = job.dstH - big * bands;
  const int small = bands > 1 ? std::min(2 * bands, rest) : 0;
  const auto piece = [&](int i) {
    if (i < bands) return TBand{i * big, big};
    const TBand b = BandRows(rest, small, i - bands);
    return TBand{big * bands + b.first, b.count};
  };
  std::atomic<int> next{0};
  const auto runBand = [&](int t, int) {
    for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < bands + small;) {
      const TBand band = bands == 1 ? TBand{0, job.dstH} : piece(i);
      if (job.kernel == TKernel::Nearest)
        NearestBand(job, reinterpret_cast<const int32_t *>(base + l.xStart),
                    reinterpret_cast<const int32_t *>(base + l.yStart), band);
      else
        FilterBand(job, l, base, base + l.bands + l.bandSize * t, band);
    }
  };
  RunBands(bands, runBand);
  return 0;
}

}  // namespace tarvelo
