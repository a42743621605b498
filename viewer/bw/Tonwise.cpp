#include "Tonwise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

using ld = long double;

inline int Red(TColor32 p) {
  return int((p >> 16) & 255);
}
inline int Green(TColor32 p) {
  return int((p >> 8) & 255);
}
inline int Blue(TColor32 p) {
  return int(p & 255);
}
inline TColor32 Alpha(TColor32 p) {
  return p & 0xFF000000u;
}

inline int Clamp255(int64_t v) {
  return v < 0 ? 0 : v > 255 ? 255 : int(v);
}
// Clamp(Trunc(v)) without converting values that do not fit an int.
inline int ClampTrunc(ld v) {
  if (!(v < 255)) return 255;  // NaN too
  if (v <= 0) return 0;
  return int(v);
}
inline TColor32 Grey(int v, TColor32 alpha) {
  return alpha | TColor32(v & 255) * 0x010101u;
}

// Trunc(Sqrt(n)) for every sum of three squared bytes, made once per process.
const uint16_t *RootTable() {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(3 * 255 * 255 + 1);
    for (size_t n = 0; n < t.size(); ++n) t[n] = uint16_t(std::sqrt(ld(n)));
    return t;
  }();
  return table.data();
}

inline int SumOfSquares(TColor32 p) {
  const int r = Red(p), g = Green(p), b = Blue(p);
  return r * r + g * g + b * b;
}

// The norm passes with AVX2 where the processor has it. The root is taken
// in single precision: every sum of three squared bytes (below 2^18) is a
// float as it stands, the square root is rounded correctly, and a root that
// is no integer lies at least 1 / 884 below the next one, far more than the
// rounding (2^-15 at most), so truncation gives Trunc(Sqrt(n)) exactly.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");

__attribute__((target("avx2"))) inline __m256i SumsOfSquares8(__m256i p) {
  const __m256i br = _mm256_and_si256(p, _mm256_set1_epi32(0x00FF00FF));  // blue, red as 16-bit lanes
  const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 8), _mm256_set1_epi32(0xFF));
  return _mm256_add_epi32(_mm256_madd_epi16(br, br), _mm256_madd_epi16(g, g));
}

__attribute__((target("avx2"))) inline __m256i Norms8(__m256i sums) {
  return _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(sums)));
}

// The smallest and largest sums of squares of a picture's pixels (not empty).
__attribute__((target("avx2"))) void SumRangeAVX2(const TBitmap32 &src, int &loSum, int &hiSum) {
  const int w = src.Width();
  __m256i lo = _mm256_set1_epi32(INT32_MAX), hi = _mm256_setzero_si256();
  int l = INT32_MAX, h = 0;
  for (int y = 0; y < src.Height(); ++y) {
    const TColor32 *s = src.ScanLine(y);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      const __m256i n = SumsOfSquares8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + x)));
      lo = _mm256_min_epi32(lo, n);
      hi = _mm256_max_epi32(hi, n);
    }
    for (; x < w; ++x) {
      const int n = SumOfSquares(s[x]);
      l = std::min(l, n);
      h = std::max(h, n);
    }
  }
  alignas(32) int32_t los[8], his[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(los), lo);
  _mm256_store_si256(reinterpret_cast<__m256i *>(his), hi);
  for (int j = 0; j < 8; ++j) l = std::min(l, los[j]), h = std::max(h, his[j]);
  loSum = l;
  hiSum = h;
}

// dst := pixel[Trunc(Sqrt(sum of squares))] for every pixel of src; with
// `banks` (8 x kTonwiseNorms), each pixel's norm is counted there too.
// With `grey`, the blue byte of each pixel written goes there too (w bytes a
// row).
__attribute__((target("avx2"))) void NormPixelsAVX2(const TBitmap32 &src, TBitmap32 &dst,
                                                    const int32_t *pixel, const uint16_t *root,
                                                    uint32_t *banks, uint8_t *grey) {
  const int w = src.Width();
  alignas(32) int32_t norms[8];
  // The low byte of each 32-bit lane, gathered into the lane's low 4 bytes.
  const __m256i lowBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                            0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  for (int y = 0; y < src.Height(); ++y) {
    const TColor32 *s = src.ScanLine(y);
    TColor32 *d = dst.ScanLine(y);
    uint8_t *g = grey ? grey + size_t(y) * size_t(w) : nullptr;
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      const __m256i v = Norms8(SumsOfSquares8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + x))));
      const __m256i p = _mm256_i32gather_epi32(pixel, v, 4);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + x), p);
      if (g) {
        const __m256i b = _mm256_shuffle_epi8(p, lowBytes);
        const uint64_t eight = uint64_t(uint32_t(_mm256_cvtsi256_si32(b))) |
                               uint64_t(uint32_t(_mm256_extract_epi32(b, 4))) << 32;
        __builtin_memcpy(g + x, &eight, 8);
      }
      if (banks) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(norms), v);
        for (int j = 0; j < 8; ++j) ++banks[j * kTonwiseNorms + norms[j]];
      }
    }
    for (; x < w; ++x) {
      const int v = root[SumOfSquares(s[x])];
      d[x] = TColor32(pixel[v]);
      if (g) g[x] = uint8_t(pixel[v]);
      if (banks) ++banks[v];
    }
  }
}

// Adds the norms of rows firstRow..endRow - 1 to 8 banks of kTonwiseNorms
// counters (one per lane).
__attribute__((target("avx2"))) void CountNormsAVX2(const TBitmap32 &src, int firstRow, int endRow,
                                                    const uint16_t *root, uint32_t *banks) {
  const int w = src.Width();
  alignas(32) int32_t norms[8];
  for (int y = firstRow; y < endRow; ++y) {
    const TColor32 *s = src.ScanLine(y);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      _mm256_store_si256(reinterpret_cast<__m256i *>(norms),
                         Norms8(SumsOfSquares8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + x)))));
      for (int j = 0; j < 8; ++j) ++banks[j * kTonwiseNorms + norms[j]];
    }
    for (; x < w; ++x) ++banks[root[SumOfSquares(s[x])]];
  }
}

// Trunc(255 / (max - min) x (v - min)) for v - min = 0 .. max - min.
std::vector<uint8_t> RangeTable(int min, int max) {
  std::vector<uint8_t> t(size_t(max - min) + 1);
  const ld scale = ld(255) / ld(max - min);
  for (int d = 0; d <= max - min; ++d) t[size_t(d)] = uint8_t(int(scale * ld(d)) & 255);
  return t;
}

#if defined(__x86_64__) || defined(__i386__)
#define ZEL_TONWISE_AVX2 1

// The false colours' channel values of eight pixels at a time: channel c's
// weights are kFalseMilli[c] thousandths, so its exact sum is n / 1000 for a
// whole n < 2^19. Single precision gives n / 1000 within 2^-14; where n is no
// multiple of 1000 the sum lies at least 1/1000 from every whole number and
// truncates as the long double sum does. Multiples of 1000 (found by
// rounding, which lands on the quotient itself) are marked -1 for the
// caller to take from the long double sums, and the groups of eight that
// hold any are listed in `marked` (their first pixels, `markedCount` of
// them); the other values widen lo..hi. Answers how many pixels it did.
constexpr int kFalseMilli[3][3] = {{393, 769, 189}, {349, 686, 168}, {272, 534, 131}};
__attribute__((target("avx2"))) int FalseColourRowAvx2(const TColor32 *s, int n, int32_t *const (&out)[3], int &lo,
                                                       int &hi, int *marked, int &markedCount) {
  const __m256i byte = _mm256_set1_epi32(255);
  __m256i low = _mm256_set1_epi32(lo), high = _mm256_set1_epi32(hi);
  markedCount = 0;
  const __m256i thousand = _mm256_set1_epi32(1000);
  const __m256i mark = _mm256_set1_epi32(-1);
  const __m256 milli = _mm256_set1_ps(0.001f);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + x));
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, 16), byte);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 8), byte);
    const __m256i b = _mm256_and_si256(p, byte);
    __m256i any = _mm256_setzero_si256();
    for (int c = 0; c < 3; ++c) {
      const __m256i sum = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(kFalseMilli[c][0])),
                           _mm256_mullo_epi32(g, _mm256_set1_epi32(kFalseMilli[c][1]))),
          _mm256_mullo_epi32(b, _mm256_set1_epi32(kFalseMilli[c][2])));
      const __m256 e = _mm256_mul_ps(_mm256_cvtepi32_ps(sum), milli);
      const __m256i nearest = _mm256_cvttps_epi32(_mm256_round_ps(e, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
      const __m256i whole = _mm256_cmpeq_epi32(_mm256_mullo_epi32(nearest, thousand), sum);
      const __m256i v = _mm256_cvttps_epi32(e);
      low = _mm256_min_epi32(low, _mm256_blendv_epi8(v, low, whole));
      high = _mm256_max_epi32(high, _mm256_blendv_epi8(v, high, whole));
      any = _mm256_or_si256(any, whole);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[c] + x), _mm256_blendv_epi8(v, mark, whole));
    }
    if (!_mm256_testz_si256(any, any)) marked[markedCount++] = x;
  }
  alignas(32) int32_t l[8], h[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(l), low);
  _mm256_store_si256(reinterpret_cast<__m256i *>(h), high);
  for (int i = 0; i < 8; ++i) {
    lo = std::min(lo, l[i]);
    hi = std::max(hi, h[i]);
  }
  return x;
}
#endif

// Clamp(Trunc(t[0][R] + t[1][G] + t[2][B])): the channel mix's long double
// sum, kept out of its loop (its truncations reload the x87 control word).
[[gnu::noinline]] int LongDoubleGrey(const ld (&t)[3][256], TColor32 p) {
  return ClampTrunc(t[0][Red(p)] + t[1][Green(p)] + t[2][Blue(p)]);
}

// The smoothing of the steps' histogram: bin i from its two neighbours, the
// left one already replaced. Answers the peak.
int64_t SmoothHistogram(int64_t (&h)[256]) {
  for (int i = 1; i <= 254; ++i) h[i] = (h[i - 1] + h[i + 1]) / 2;
  return *std::max_element(h, h + 256);
}

// The three passes that stretch lo..hi over 0..255.
void StretchTable(TLUT8 &lut, int lo, int hi) {
  for (int i = 0; i < 256; ++i)
    if (i < lo) lut[i] = 0;
  for (int i = 0; i < 256; ++i)
    if (i >= hi - 1) lut[i] = 255;
  if (hi >= lo && hi != lo) {
    const ld scale = ld(255) / ld(hi - lo);
    for (int i = std::max(lo, 0); i <= std::min(hi, 255); ++i)
      lut[i] = uint8_t(ClampTrunc(scale * ld(i - lo)));
  }
}

void ContrastTable(TLUT8 &lut, int c) {
  if (c < 0) {
    const int lo = -c, hi = 255 + c;
    for (int i = 0; i < 256; ++i) lut[i] = uint8_t(ClampTrunc(ld(int64_t(hi - lo) * i) / ld(255) + ld(lo)));
  } else {
    StretchTable(lut, c, 255 - c);
  }
}

void BrightnessTable(TLUT8 &lut, int a) {
  for (int i = 0; i < 256; ++i) lut[i] = uint8_t(Clamp255(int64_t(i) + a));
}

void GammaTable(TLUT8 &lut, int a) {
  const ld exponent = ld(a) / 100;
  for (int i = 0; i < 256; ++i) lut[i] = uint8_t(ClampTrunc(ld(255) * std::pow(ld(i) / 255, exponent)));
}

using TChannelMaps = uint8_t[3][256];  // blue, green, red

// The maps of a step that only passes each channel through a table and
// keeps alpha, in the mode it is in; false for any other step.
bool ChannelMapsOf(const TTonwise &step, TChannelMaps &t) {
  TLUT8 lut;
  switch (step.kind()) {
    case TTonwiseKind::Brightness:
      if (step.mode() != 1) return false;
      BrightnessTable(lut, step.arg1());
      break;
    case TTonwiseKind::Contrast:
      if (step.mode() != 1) return false;
      ContrastTable(lut, step.arg1());
      break;
    case TTonwiseKind::Gamma:
      if (step.mode() != 1) return false;
      GammaTable(lut, step.arg1());
      break;
    case TTonwiseKind::ColorTemp: {
      if (step.mode() != 0 && step.mode() != 1) return false;
      const int64_t temp = step.mode() == 0 ? 12 : step.arg1();
      for (int i = 0; i < 256; ++i) {
        t[0][i] = uint8_t(i);
        t[1][i] = uint8_t(Clamp255(i + temp));
        t[2][i] = uint8_t(Clamp255(i + 2 * temp));
      }
      return true;
    }
    default:
      return false;
  }
  for (auto &c : t) std::copy(lut, lut + 256, c);
  return true;
}

// dst := src through the maps, alpha kept.
void ApplyChannelMaps(const TBitmap32 &src, TBitmap32 &dst, const TChannelMaps &t) {
  uint32_t tr[256], tg[256];
  for (int i = 0; i < 256; ++i) {
    tr[i] = uint32_t(t[2][i]) << 16;
    tg[i] = uint32_t(t[1][i]) << 8;
  }
  for (int y = 0; y < src.Height(); ++y) {
    const TColor32 *s = src.ScanLine(y);
    TColor32 *d = dst.ScanLine(y);
    for (int x = 0; x < src.Width(); ++x) {
      const TColor32 p = s[x];
      d[x] = Alpha(p) | tr[Red(p)] | tg[Green(p)] | t[0][Blue(p)];
    }
  }
}

// The pixel of each grey value g, through the maps when there are any
// (alpha left 0).
void GreyPixels(uint32_t (&pixel)[256], const uint8_t (*maps)[256]) {
  for (int g = 0; g < 256; ++g)
    pixel[g] = maps ? uint32_t(maps[2][g]) << 16 | uint32_t(maps[1][g]) << 8 | maps[0][g]
                    : uint32_t(g) * 0x010101u;
}

// Adds n pixels of value p to the channel counts.
inline void CountPixel(int64_t (*counts)[256], TColor32 p, int64_t n) {
  counts[0][Blue(p)] += n;
  counts[1][Green(p)] += n;
  counts[2][Red(p)] += n;
}

}  // namespace

// ---------------------------------------------------------------- base

TTonwise::TTonwise(const TBitmap32 &Src, int iNArgs, int iArg1, int iArg2, int iArg3)
    : FMode(iNArgs), FArg1(iArg1), FArg2(iArg2), FArg3(iArg3) {
  setSrc(Src);
}

TTonwise::~TTonwise() = default;

void TTonwise::setSrc(const TBitmap32 &Src) {
  FIn = &FSrc;
  FSrc = Src;
  FDst.SetSize(FSrc.Width(), FSrc.Height());
}

void TTonwise::takeSrc(TBitmap32 &&Src) {
  FIn = &FSrc;
  FSrc = std::move(Src);
  FDst.SetSize(FSrc.Width(), FSrc.Height());
}

void TTonwise::cleanSrc() {
  FIn = &FSrc;
  FSrc = TBitmap32();
  FDst = TBitmap32();
}

bool TTonwise::compute(TBitmap32 *Dst) { return Deliver(Dst, false); }

bool TTonwise::computeReference(TBitmap32 *Dst) { return Deliver(Dst, true); }

bool TTonwise::Deliver(TBitmap32 *Dst, bool reference) {
  if (!Dst) return kind() == TTonwiseKind::Void;
  switch (Run(reference)) {
    case TOutcome::UseDst: Dst->Assign(FDst); break;
    case TOutcome::UseSrc: Dst->Assign(FSrc); break;
    case TOutcome::Leave: break;
  }
  return true;
}

std::unique_ptr<TTonwise> TTonwise::Clone() const {
  return MakeTonwise(kind(), TBitmap32(), FMode, FArg1, FArg2, FArg3);
}

TTonwiseRandom &TTonwise::RandomGenerator() {
  if (FRandom) return *FRandom;
  FOwnRandom = std::make_unique<TTonwiseRandom>();
  return *FOwnRandom;
}

void TTonwise::allocColorMatrix(bool reference) {
  for (auto &m : FMatIm) m.Alloc(In().Width(), In().Height(), reference);
}
void TTonwise::allocGreyMatrix(bool reference) {
  FMatIMBW.Alloc(In().Width(), In().Height(), reference);
}
void TTonwise::allocEdgeMatrix(bool reference) {
  MatEdgeDetection.Alloc(In().Width(), In().Height(), reference);
}

void TTonwise::fillColorMatrix() {
  for (int x = 0; x < In().Width(); ++x)
    for (int y = 0; y < In().Height(); ++y) {
      const TColor32 p = In().Pixel(x, y);
      FMatIm[0].At(x, y) = Red(p);
      FMatIm[1].At(x, y) = Green(p);
      FMatIm[2].At(x, y) = Blue(p);
    }
}

void TTonwise::fillGreyMatrix() {
  for (int x = 0; x < In().Width(); ++x)
    for (int y = 0; y < In().Height(); ++y) FMatIMBW.At(x, y) = Red(In().Pixel(x, y));
}

void TTonwise::greyMatrixToDst() {
  for (int x = 0; x < In().Width(); ++x)
    for (int y = 0; y < In().Height(); ++y) FDst.SetPixel(x, y, Grey(FMatIMBW.At(x, y), 0xFF000000u));
}

int TTonwise::buildHistogram() {
  int64_t h[256] = {};
  for (int32_t v : FMatIMBW.Cells)
    if (v >= 0 && v <= 255) ++h[v];
  const int64_t peak = SmoothHistogram(h);
  for (int i = 0; i < 256; ++i) FHistogram[i] = int32_t(h[i]);
  return int(peak);
}

void TTonwise::convolve(int divisor) {
  TTonwiseMatrix &g = FMatIMBW, &e = MatEdgeDetection;
  const int w = g.Width, h = g.Height;
  if (w < 3 || h < 3) {
    // No interior to smooth: the picture stands for its own smoothed form.
    e.Cells = g.Cells;
    return;
  }
  int lo = 0, hi = 255;
  for (int x = 1; x <= w - 2; ++x)
    for (int y = 1; y <= h - 2; ++y) {
      int sum = 0;
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) sum += g.At(x + k - 1, y + l - 1) * FKernel[k * 3 + l];
      const int v = sum / divisor;
      e.At(x, y) = v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  for (int x = 0; x < w; ++x) {
    e.At(x, 0) = e.At(x, 1);
    e.At(x, h - 1) = e.At(x, h - 2);
  }
  for (int y = 0; y < h; ++y) {
    e.At(0, y) = e.At(1, y);
    e.At(w - 1, y) = e.At(w - 2, y);
  }
  if (lo < 0 || hi > 255) {
    const ld scale = ld(255) / ld(hi - lo);
    for (int32_t &v : e.Cells) v = int32_t(scale * ld(v - lo));
  }
}

void TTonwise::applyTable(bool reference) {
  const int w = In().Width(), h = In().Height();
  if (reference) {
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        const TColor32 p = In().Pixel(x, y);
        FDst.SetPixel(
            x, y, Alpha(p) | TColor32(FLUT[Red(p)]) << 16 | TColor32(FLUT[Green(p)]) << 8 | FLUT[Blue(p)]);
      }
    return;
  }
  uint32_t tr[256], tg[256];
  for (int i = 0; i < 256; ++i) {
    tr[i] = uint32_t(FLUT[i]) << 16;
    tg[i] = uint32_t(FLUT[i]) << 8;
  }
  for (int y = 0; y < h; ++y) {
    const TColor32 *s = In().ScanLine(y);
    TColor32 *d = FDst.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const TColor32 p = s[x];
      d[x] = Alpha(p) | tr[Red(p)] | tg[Green(p)] | FLUT[Blue(p)];
    }
  }
}

void TTonwise::testPattern() {
  for (int y = 0; y < FDst.Height(); ++y)
    for (int x = 0; x < FDst.Width(); ++x) FDst.SetPixel(x, y, Color32(x % 255, y % 255, (x + y) % 255));
}

// ---------------------------------------------------------------- kinds

TTonwise::TOutcome TBWChannelMixer::Run(bool reference) {
  if (FMode != 3) {
    testPattern();
    return TOutcome::UseDst;
  }
  const ld wr = ld(FArg1) / 100, wg = ld(FArg2) / 100, wb = ld(FArg3) / 100;
  const int w = In().Width(), h = In().Height();
  if (reference) {
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        const TColor32 p = In().Pixel(x, y);
        const ld v = ld(Red(p)) * wr + ld(Green(p)) * wg + ld(Blue(p)) * wb;
        FDst.SetPixel(x, y, Grey(ClampTrunc(v), Alpha(p)));
      }
    return TOutcome::UseDst;
  }
  ld t[3][256];
  for (int i = 0; i < 256; ++i) {
    t[0][i] = ld(i) * wr;
    t[1][i] = ld(i) * wg;
    t[2][i] = ld(i) * wb;
  }
  // The weights are whole hundredths: the exact sum is n / 100 with
  // n = arg1 R + arg2 G + arg3 B. Where n is no multiple of 100, that sum
  // lies at least 1/100 from every whole number, and the long double sum
  // (weights up to 2^20, sums below 2^23) within 2^-35 of it, so both
  // truncate and clamp alike. Multiples of 100 take the long double sum
  // itself, unless every weight is a multiple of 25: the tables then hold
  // whole quarters and the long double sums are exact.
  constexpr int kWholeLimit = 1 << 20;
  const auto small = [](int a) { return a >= -kWholeLimit && a <= kWholeLimit; };
  const bool whole = small(FArg1) && small(FArg2) && small(FArg3);
  const bool quarters = whole && FArg1 % 25 == 0 && FArg2 % 25 == 0 && FArg3 % 25 == 0;
  int32_t nr[256], ng[256], nb[256];
  for (int i = 0; i < 256; ++i) {
    nr[i] = whole ? FArg1 * i : 0;
    ng[i] = whole ? FArg2 * i : 0;
    nb[i] = whole ? FArg3 * i : 0;
  }
  const auto grey = [&](TColor32 p) {
    if (whole) {
      const int n = nr[Red(p)] + ng[Green(p)] + nb[Blue(p)], q = n / 100;
      if (quarters || q * 100 != n) return n < 0 ? 0 : n > 25500 ? 255 : q;
    }
    return LongDoubleGrey(t, p);
  };
  uint32_t pixel[256];
  GreyPixels(pixel, FPost);
  FPostApplied = FPost != nullptr;
  // Four banks of counts, one per pixel of a group of four: runs of one
  // value do not wait on one counter.
  std::vector<uint32_t> n(FCounts ? 4 * 256 : 0, 0);
  for (int y = 0; y < h; ++y) {
    const TColor32 *s = In().ScanLine(y);
    TColor32 *d = FDst.ScanLine(y);
    if (!FCounts) {
      for (int x = 0; x < w; ++x) {
        const TColor32 p = s[x];
        d[x] = Alpha(p) | pixel[grey(p)];
      }
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const TColor32 p = s[x];
      const int v = grey(p);
      d[x] = Alpha(p) | pixel[v];
      ++n[size_t((x & 3) * 256 + v)];
    }
  }
  if (FCounts) {
    for (int v = 0; v < 256; ++v) CountPixel(FCounts, pixel[v], int64_t(n[v]) + n[256 + v] + n[512 + v] + n[768 + v]);
    FCounted = true;
  }
  return TOutcome::UseDst;
}

TTonwise::TOutcome TBWL2Norm::Run(bool reference) {
  const int w = In().Width(), h = In().Height();
  if (w == 0 || h == 0) return TOutcome::UseSrc;
  if (reference) {
    allocGreyMatrix(true);
    int lo = int(std::sqrt(ld(SumOfSquares(In().Pixel(0, 0))))), hi = lo;
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        const int v = int(std::sqrt(ld(SumOfSquares(In().Pixel(x, y)))));
        FMatIMBW.At(x, y) = v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    if (lo == hi) return TOutcome::UseSrc;
    const ld scale = ld(255) / ld(hi - lo);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) FMatIMBW.At(x, y) = int(scale * ld(FMatIMBW.At(x, y) - lo));
    greyMatrixToDst();
    return TOutcome::UseDst;
  }
  // The root grows with the sum of squares: the smallest and largest sums
  // give the range, and the second pass takes each root again from the table.
  const uint16_t *root = RootTable();
  // The input's norms, counted by an earlier replay or to be counted now
  // (by the vector form).
  TTonwiseInputNorms *const norms = kHasAvx2 ? FInputNorms : nullptr;
  int lo = 0, hi = 0;
  if (norms && norms->known) {
    lo = kTonwiseNorms - 1;
    for (int v = 0; v < kTonwiseNorms; ++v)
      if (norms->counts[size_t(v)]) lo = std::min(lo, v), hi = std::max(hi, v);
  } else {
    int loSum = SumOfSquares(In().Pixel(0, 0)), hiSum = loSum;
    if (kHasAvx2) {
      SumRangeAVX2(In(), loSum, hiSum);
    } else {
      for (int y = 0; y < h; ++y) {
        const TColor32 *s = In().ScanLine(y);
        for (int x = 0; x < w; ++x) {
          const int n = SumOfSquares(s[x]);
          loSum = std::min(loSum, n);
          hiSum = std::max(hiSum, n);
        }
      }
    }
    lo = root[loSum];
    hi = root[hiSum];
  }
  if (lo == hi) return TOutcome::UseSrc;
  // The pixel of every norm lo..hi, through the maps that follow if any.
  const std::vector<uint8_t> range = RangeTable(lo, hi);
  uint32_t grey[256];
  GreyPixels(grey, FPost);
  FPostApplied = FPost != nullptr;
  std::vector<uint32_t> pixels(size_t(hi - lo) + 1);
  for (int v = lo; v <= hi; ++v) pixels[size_t(v - lo)] = 0xFF000000u | grey[range[size_t(v - lo)]];
  const uint32_t *pixel = pixels.data() - lo;
  if (kHasAvx2) {
    // The pixel of every norm, indexed by the norm itself.
    int32_t byNorm[kTonwiseNorms] = {};
    for (int v = lo; v <= hi; ++v) byNorm[v] = int32_t(pixel[v]);
    const bool known = norms && norms->known;
    const bool count = !known && (FCounts || norms);
    std::vector<uint32_t> banks(count ? 8 * size_t(kTonwiseNorms) : 0, 0);
    if (FGrey) FGrey->resize(size_t(w) * size_t(h));
    NormPixelsAVX2(In(), FDst, byNorm, root, count ? banks.data() : nullptr, FGrey ? FGrey->data() : nullptr);
    FGreyWritten = FGrey != nullptr;
    TTonwiseNormCounts counted{};
    if (count)
      for (int v = lo; v <= hi; ++v)
        for (int j = 0; j < 8; ++j) counted[size_t(v)] += banks[size_t(j) * kTonwiseNorms + size_t(v)];
    if (norms && !known) {
      norms->counts = counted;
      norms->known = true;
    }
    if (FCounts) {
      const TTonwiseNormCounts &n = known ? norms->counts : counted;
      for (int v = lo; v <= hi; ++v) CountPixel(FCounts, pixel[v], n[size_t(v)]);
      FCounted = true;
    }
    return TOutcome::UseDst;
  }
  if (!FCounts) {
    for (int y = 0; y < h; ++y) {
      const TColor32 *s = In().ScanLine(y);
      TColor32 *d = FDst.ScanLine(y);
      for (int x = 0; x < w; ++x) d[x] = pixel[root[SumOfSquares(s[x])]];
    }
    return TOutcome::UseDst;
  }
  // Counting the norms (four banks, see the mixer) gives the result's counts.
  const size_t span = size_t(hi - lo) + 1;
  std::vector<uint32_t> n(4 * span, 0);
  for (int y = 0; y < h; ++y) {
    const TColor32 *s = In().ScanLine(y);
    TColor32 *d = FDst.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const int v = root[SumOfSquares(s[x])];
      d[x] = pixel[v];
      ++n[size_t(x & 3) * span + size_t(v - lo)];
    }
  }
  for (size_t v = 0; v < span; ++v)
    CountPixel(FCounts, pixels[v], int64_t(n[v]) + n[span + v] + n[2 * span + v] + n[3 * span + v]);
  FCounted = true;
  return TOutcome::UseDst;
}

TTonwise::TOutcome TBWColorTemp::Run(bool reference) {
  if (FMode != 0 && FMode != 1) {
    testPattern();
    return TOutcome::Leave;
  }
  const int64_t t = FMode == 0 ? 12 : FArg1;
  const int w = In().Width(), h = In().Height();
  if (reference) {
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        const TColor32 p = In().Pixel(x, y);
        FDst.SetPixel(x, y,
                      Alpha(p) | TColor32(Clamp255(Red(p) + 2 * t)) << 16 |
                          TColor32(Clamp255(Green(p) + t)) << 8 | TColor32(Blue(p)));
      }
    return TOutcome::UseDst;
  }
  uint32_t tr[256], tg[256];
  for (int i = 0; i < 256; ++i) {
    tr[i] = uint32_t(Clamp255(i + 2 * t)) << 16;
    tg[i] = uint32_t(Clamp255(i + t)) << 8;
  }
  for (int y = 0; y < h; ++y) {
    const TColor32 *s = In().ScanLine(y);
    TColor32 *d = FDst.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const TColor32 p = s[x];
      d[x] = (p & 0xFF0000FFu) | tr[Red(p)] | tg[Green(p)];
    }
  }
  return TOutcome::UseDst;
}

TTonwise::TOutcome TBWFalseColor::Run(bool reference) {
  static constexpr ld k[3][3] = {
      {0.393L, 0.769L, 0.189L}, {0.349L, 0.686L, 0.168L}, {0.272L, 0.534L, 0.131L}};
  const int w = In().Width(), h = In().Height();
  int lo = 1000000, hi = 0;
  if (reference) {
    allocColorMatrix(true);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        const TColor32 p = In().Pixel(x, y);
        const ld r = Red(p), g = Green(p), b = Blue(p);
        for (int c = 0; c < 3; ++c) {
          const int v = int(k[c][0] * r + k[c][1] * g + k[c][2] * b);
          FMatIm[c].At(x, y) = v;
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
    if (lo == hi) return TOutcome::UseSrc;
    const ld scale = ld(255) / ld(hi - lo);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        int c3[3];
        for (int c = 0; c < 3; ++c) c3[c] = ClampTrunc(scale * ld(FMatIm[c].At(x, y) - lo));
        FDst.SetPixel(x, y, Color32(uint8_t(c3[0]), uint8_t(c3[1]), uint8_t(c3[2])));
      }
    return TOutcome::UseDst;
  }
  if (w == 0 || h == 0) return TOutcome::UseDst;
  ld t[3][3][256];
  for (int c = 0; c < 3; ++c)
    for (int s = 0; s < 3; ++s)
      for (int i = 0; i < 256; ++i) t[c][s][i] = k[c][s] * ld(i);
  // The sums in fixed point first: each product truncated to a multiple of
  // 2^-32 lies less than one unit below it, so their sum S lies less than 3
  // units below the exact sum, and the long double sum within 2^-23 units
  // of that. Where S is at least 1 unit above a whole number and 5 below the
  // next, the long double sum truncates to the same integer; elsewhere (the
  // rare sums that come within 2^-30 of a whole number) it is taken itself.
  // S is 0 only for black, whose long double sum is 0 as well.
  int64_t f[3][3][256];
  for (int c = 0; c < 3; ++c)
    for (int s = 0; s < 3; ++s)
      for (int i = 0; i < 256; ++i) f[c][s][i] = int64_t(t[c][s][i] * 4294967296.0L);
  const auto value = [&](int c, int r, int g, int b) {
    const int64_t sum = f[c][0][r] + f[c][1][g] + f[c][2][b];
    const uint32_t fraction = uint32_t(uint64_t(sum) & 0xFFFFFFFFu);
    return sum == 0 || (fraction >= 1 && fraction <= 0xFFFFFFFBu) ? int(sum >> 32)
                                                                  : int(t[c][0][r] + t[c][1][g] + t[c][2][b]);
  };
  // The values of a row, channel by channel, widening lo..hi; the sums are
  // cheap, so the second pass takes them again rather than keeping them.
  std::vector<int32_t> rowValues(3 * size_t(w));
  int32_t *const row[3] = {rowValues.data(), rowValues.data() + w, rowValues.data() + 2 * size_t(w)};
  std::vector<int> marked(size_t(w) / 8 + 1);
  const auto values = [&](const TColor32 *s) {
    int x = 0;
#if defined(ZEL_TONWISE_AVX2)
    static_assert(kFalseMilli[0][0] == 393 && kFalseMilli[2][2] == 131);
    int markedCount = 0;
    if (kHasAvx2) x = FalseColourRowAvx2(s, w, row, lo, hi, marked.data(), markedCount);
    for (int k = 0; k < markedCount; ++k)
      for (int i = marked[size_t(k)]; i < marked[size_t(k)] + 8; ++i)
        for (int c = 0; c < 3; ++c)
          if (row[c][i] < 0) {
            row[c][i] = value(c, Red(s[i]), Green(s[i]), Blue(s[i]));
            lo = std::min(lo, row[c][i]);
            hi = std::max(hi, row[c][i]);
          }
#endif
    for (; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        row[c][x] = value(c, Red(s[x]), Green(s[x]), Blue(s[x]));
        lo = std::min(lo, row[c][x]);
        hi = std::max(hi, row[c][x]);
      }
  };
  for (int y = 0; y < h; ++y) values(In().ScanLine(y));
  if (lo == hi) return TOutcome::UseSrc;
  std::vector<uint8_t> range(size_t(hi - lo) + 1);
  const ld scale = ld(255) / ld(hi - lo);
  for (int d = 0; d <= hi - lo; ++d) range[size_t(d)] = uint8_t(ClampTrunc(scale * ld(d)));
  for (int y = 0; y < h; ++y) {
    values(In().ScanLine(y));
    TColor32 *d = FDst.ScanLine(y);
    for (int x = 0; x < w; ++x)
      d[x] = Color32(range[size_t(row[0][x] - lo)], range[size_t(row[1][x] - lo)], range[size_t(row[2][x] - lo)]);
  }
  return TOutcome::UseDst;
}

TTonwise::TOutcome TBWContrast::Run(bool reference) {
  switch (FMode) {
    case 0:
      testPattern();
      return TOutcome::Leave;
    case 2:
      FDst.Clear(Color32(0, 0, 0));
      return TOutcome::Leave;
    case 1:
      ContrastTable(FLUT, FArg1);
      applyTable(reference);
      return TOutcome::UseDst;
    case 3: {
      int32_t counts[256] = {};
      if (reference) {
        allocGreyMatrix(true);
        fillGreyMatrix();
        for (int32_t v : FMatIMBW.Cells) ++counts[v];
      } else {
        for (int y = 0; y < In().Height(); ++y) {
          const TColor32 *s = In().ScanLine(y);
          for (int x = 0; x < In().Width(); ++x) ++counts[Red(s[x])];
        }
      }
      const TTonwiseStretch stretch = TonwiseStretchFromHistogram(counts, FArg3);
      StretchTable(FLUT, stretch.lo, stretch.hi);
      applyTable(reference);
      FArg1 = stretch.arg1;
      FArg2 = stretch.arg2;
      return TOutcome::UseDst;
    }
    default:
      return TOutcome::Leave;
  }
}

TTonwise::TOutcome TBWBrightness::Run(bool reference) {
  if (FMode == 1) {
    BrightnessTable(FLUT, FArg1);
    applyTable(reference);
    return TOutcome::UseDst;
  }
  if (FMode < 0 || FMode > 3) return TOutcome::Leave;
  testPattern();
  return TOutcome::UseDst;
}

TTonwise::TOutcome TBWGamma::Run(bool reference) {
  if (FMode != 1) {
    testPattern();
    return TOutcome::UseDst;
  }
  GammaTable(FLUT, FArg1);
  applyTable(reference);
  return TOutcome::UseDst;
}

TTonwise::TOutcome TBWHistNorm::Run(bool reference) {
  if (FMode != 0) {
    testPattern();
    return TOutcome::Leave;
  }
  allocGreyMatrix(reference);
  fillGreyMatrix();
  buildHistogram();
  const int64_t total = int64_t(In().Width()) * In().Height();
  int64_t c[256];
  c[0] = FHistogram[0];
  for (int i = 1; i < 256; ++i) c[i] = c[i - 1] + FHistogram[i];
  const int64_t divisor = total - c[0];
  for (int i = 0; i < 256; ++i)
    // Every grey 0: nothing to spread, the identity.
    FLUT[i] = divisor == 0 ? uint8_t(i) : uint8_t(ClampTrunc(ld(c[i] - c[0]) / ld(divisor) * 255));
  applyTable(reference);
  return TOutcome::UseDst;
}

TTonwise::TOutcome TBWNoise::Run(bool) {
  // Both forms are this one loop: the draws must happen column by column.
  const int mode = FMode;
  if (mode < 0 || (mode > 4 && mode != 10 && mode != 13)) return TOutcome::Leave;
  if (mode <= 4 && FArg3 == 0) return TOutcome::UseSrc;
  const int divisor = mode <= 4 ? FArg2 : mode == 10 ? 5 : FArg3;
  if (divisor == 0) return TOutcome::UseSrc;
  TTonwiseRandom &random = RandomGenerator();
  const int special = int(ld(100 - FArg1) / 100 * 255);
  const int level13 = int(ld(FArg2) / 100 * 255);
  const int w = In().Width(), h = In().Height();
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      const TColor32 p = In().Pixel(x, y);
      const bool touched = mode == 10 ? random.Random(2) == 0 : random.Random(100) < FArg1;
      if (!touched) {
        FDst.SetPixel(x, y, p);
        continue;
      }
      const int m = (Red(p) + Green(p) + Blue(p)) / 3;
      int e = 0;
      switch (mode) {
        case 0:
          e = random.Random(255) / divisor;
          if (random.Random(2) != 1) e = -e;
          break;
        case 1:
          e = random.Random(std::abs(special - m)) / divisor;
          break;
        case 2:
          e = random.Random(255 - m) / divisor;
          break;
        case 3:
          e = -(random.Random(m) / divisor);
          break;
        case 4:
          e = random.Random(m) / divisor;
          break;
        case 10:
          e = random.Random(255 - m) / divisor;
          break;
        case 13:
          e = random.Random(std::abs(level13 - m)) / divisor;
          break;
      }
      FDst.SetPixel(x, y,
                    Alpha(p) | TColor32(Clamp255(Red(p) + e)) << 16 | TColor32(Clamp255(Green(p) + e)) << 8 |
                        TColor32(Clamp255(Blue(p) + e)));
    }
  return TOutcome::UseDst;
}

TTonwise::TOutcome TBWUnSharpen::Run(bool reference) {
  if (FMode != 1) {
    testPattern();
    return TOutcome::UseDst;
  }
  const float k = float(ld(FArg1) / 10);
  static constexpr int32_t kernel[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  std::copy(kernel, kernel + 9, FKernel);
  const int w = In().Width(), h = In().Height();
  if (reference) {
    allocEdgeMatrix(true);
    allocGreyMatrix(true);
    fillGreyMatrix();
    convolve(16);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        const int g = FMatIMBW.At(x, y), d = g - MatEdgeDetection.At(x, y);
        FMatIMBW.At(x, y) = ClampTrunc(ld(d) * ld(k) + ld(g));
      }
    greyMatrixToDst();
    return TOutcome::UseDst;
  }
  // Row order: the grey bytes of three rows give each smoothed row; the
  // border copies and the rescale of the reference never apply here because
  // the kernel's weights sum to the divisor (values stay within 0..255).
  if (w == 0 || h == 0) return TOutcome::UseDst;
  ld dk[511];
  for (int d = -255; d <= 255; ++d) dk[d + 255] = ld(d) * ld(k);
  const auto grey = std::make_unique_for_overwrite<uint8_t[]>(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    const TColor32 *s = In().ScanLine(y);
    uint8_t *g = grey.get() + size_t(y) * w;
    for (int x = 0; x < w; ++x) g[x] = uint8_t(Red(s[x]));
  }
  const bool smooth = w >= 3 && h >= 3;
  std::vector<int> blurred(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    const uint8_t *g = grey.get() + size_t(y) * w;
    if (smooth) {
      // The border rows and columns take the smoothed values of their
      // interior neighbours.
      const int cy = std::clamp(y, 1, h - 2);
      const uint8_t *a = grey.get() + size_t(cy - 1) * w, *b = a + w, *c = b + w;
      for (int x = 1; x <= w - 2; ++x)
        blurred[size_t(x)] = (a[x - 1] + 2 * a[x] + a[x + 1] + 2 * (b[x - 1] + 2 * b[x] + b[x + 1]) +
                              c[x - 1] + 2 * c[x] + c[x + 1]) /
                             16;
      blurred[0] = blurred[1];
      blurred[size_t(w - 1)] = blurred[size_t(w - 2)];
    } else {
      for (int x = 0; x < w; ++x) blurred[size_t(x)] = g[x];
    }
    TColor32 *d = FDst.ScanLine(y);
    for (int x = 0; x < w; ++x)
      d[x] = Grey(ClampTrunc(dk[g[x] - blurred[size_t(x)] + 255] + ld(g[x])), 0xFF000000u);
  }
  return TOutcome::UseDst;
}

TTonwise::TOutcome TBWVoid::Run(bool) {
  return TOutcome::UseSrc;
}

// ---------------------------------------------------------------- lists

std::unique_ptr<TTonwise> MakeTonwise(TTonwiseKind kind, const TBitmap32 &Src, int iNArgs, int iArg1,
                                      int iArg2, int iArg3) {
  switch (kind) {
    case TTonwiseKind::ChannelMixer:
      return std::make_unique<TBWChannelMixer>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::L2Norm:
      return std::make_unique<TBWL2Norm>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::ColorTemp:
      return std::make_unique<TBWColorTemp>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::FalseColor:
      return std::make_unique<TBWFalseColor>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::Contrast:
      return std::make_unique<TBWContrast>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::Brightness:
      return std::make_unique<TBWBrightness>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::Gamma:
      return std::make_unique<TBWGamma>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::HistNorm:
      return std::make_unique<TBWHistNorm>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::Noise:
      return std::make_unique<TBWNoise>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::UnSharpen:
      return std::make_unique<TBWUnSharpen>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::Void:
      break;
  }
  return std::make_unique<TBWVoid>(Src, iNArgs, iArg1, iArg2, iArg3);
}

TTonwiseList CloneTonwiseList(const TTonwiseList &list) {
  TTonwiseList copy;
  copy.reserve(list.size());
  for (const auto &step : list) copy.push_back(step->Clone());
  return copy;
}

bool ReplayTonwise(const TTonwiseList &list, const TBitmap32 &P, TBitmap32 &R, TTonwiseRandom &random,
                   const std::atomic<bool> *cancel, bool reference, TTonwisePictures *pictures,
                   int64_t (*counts)[3][256], std::vector<uint8_t> *grey, TTonwiseInputNorms *norms) {
  // The first step reads P where it is; a later step's input is the result
  // so far, taken over rather than copied, and given back when the step
  // leaves its destination alone. The picture a step is done with becomes
  // the next step's destination: every step that delivers its destination
  // writes all of its pixels, so it is neither cleared nor made anew. The
  // caller's pictures serve first and get the ones left over; without them
  // a small one stays with the thread (a pool thread runs one preview after
  // another) and large ones go back to the bitmaps' own store of spare
  // buffers.
  static constexpr size_t kKeptBytes = size_t(4) << 20;
  thread_local TBitmap32 kept;
  struct TSpares {
    TTonwisePictures *pictures;
    TBitmap32 local[2];
    TBitmap32 Take(int w, int h) {
      for (TBitmap32 &s : local)
        if (s.Width() == w && s.Height() == h) return std::move(s);
      if (pictures) {
        TBitmap32 b = pictures->Take();
        if (!b.Empty()) return b;
      }
      for (TBitmap32 &s : local)
        if (!s.Empty()) return std::move(s);
      return TBitmap32();
    }
    void Give(TBitmap32 &&b) {
      if (b.Empty()) return;
      for (TBitmap32 &s : local)
        if (s.Empty()) {
          s = std::move(b);
          return;
        }
      if (pictures) pictures->Give(std::move(b));
    }
    ~TSpares() {
      for (TBitmap32 &s : local) {
        if (s.Empty()) continue;
        if (pictures)
          pictures->Give(std::move(s));
        else if (kept.Empty() && s.ByteSize() < kKeptBytes)
          kept = std::move(s);
      }
    }
  } spares{pictures, {std::move(kept), TBitmap32()}};
  if (counts)
    for (auto &c : *counts) std::fill(c, c + 256, 0);
  bool counted = false, greyWritten = false;
  const auto runs = [&](size_t j) { return j == 0 || list[j]->arg1() != 0; };
  for (size_t i = 0; i < list.size(); ++i) {
    TTonwise &step = *list[i];
    if (!runs(i)) continue;
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      if (grey) grey->clear();
      return false;
    }
    // The fast forms: the table steps that follow become maps that this
    // step writes through, or one pass after it.
    TChannelMaps maps, own;
    bool mapped = false;
    size_t last = i;
    const bool tableStep = ChannelMapsOf(step, own);
    const TTonwiseKind kind = step.kind();
    if (!reference && (tableStep || kind == TTonwiseKind::L2Norm || kind == TTonwiseKind::ChannelMixer)) {
      for (size_t j = i + 1; j < list.size(); ++j) {
        if (!runs(j)) continue;
        TChannelMaps next;
        if (!ChannelMapsOf(*list[j], next)) break;
        if (!mapped)
          for (auto &c : maps)
            for (int v = 0; v < 256; ++v) c[v] = uint8_t(v);
        for (int c = 0; c < 3; ++c)
          for (int v = 0; v < 256; ++v) maps[c][v] = next[c][maps[c][v]];
        mapped = true;
        last = j;
      }
    }
    bool endsList = true;
    for (size_t j = last + 1; j < list.size() && endsList; ++j) endsList = !runs(j);
    if (i == 0) {
      step.FSrc = TBitmap32();
      step.FIn = &P;
    } else {
      step.FSrc = std::move(R);
      step.FIn = &step.FSrc;
    }
    step.FDst = spares.Take(step.In().Width(), step.In().Height());
    step.FDst.SetSizeForOverwrite(step.In().Width(), step.In().Height());
    step.FDst.MasterAlpha = 255;
    step.FDst.DrawMode = dmOpaque;
    step.setRandom(&random);
    step.FPost = mapped ? maps : nullptr;
    step.FPostApplied = false;
    step.FCounts = counts && endsList ? *counts : nullptr;
    step.FCounted = false;
    const bool alike = !mapped || (std::equal(maps[0], maps[0] + 256, maps[1]) &&
                                   std::equal(maps[0], maps[0] + 256, maps[2]));
    step.FGrey = grey && endsList && alike ? grey : nullptr;
    step.FGreyWritten = false;
    step.FInputNorms = i == 0 ? norms : nullptr;
    TTonwise::TOutcome outcome;
    if (tableStep && !reference) {
      // A table step and the ones after it: one pass of the composed maps.
      if (mapped)
        for (int c = 0; c < 3; ++c)
          for (int v = 0; v < 256; ++v) own[c][v] = maps[c][own[c][v]];
      ApplyChannelMaps(step.In(), step.FDst, own);
      step.FPostApplied = true;
      outcome = TTonwise::TOutcome::UseDst;
    } else {
      outcome = step.Run(reference);
    }
    step.setRandom(nullptr);
    const bool postApplied = step.FPostApplied;
    counted = step.FCounted;
    greyWritten = step.FGreyWritten && outcome == TTonwise::TOutcome::UseDst;
    step.FPost = nullptr;
    step.FCounts = nullptr;
    step.FGrey = nullptr;
    step.FInputNorms = nullptr;
    switch (outcome) {
      case TTonwise::TOutcome::UseDst:
        R = std::move(step.FDst);
        spares.Give(std::move(step.FSrc));
        break;
      case TTonwise::TOutcome::UseSrc:
        if (i == 0) {
          // The copy goes into a buffer of the right size when there is one.
          TBitmap32 copy = spares.Take(P.Width(), P.Height());
          copy.Assign(P);
          R = std::move(copy);
        } else {
          R = std::move(step.FSrc);
        }
        spares.Give(std::move(step.FDst));
        break;
      case TTonwise::TOutcome::Leave:
        if (i > 0) R = std::move(step.FSrc);
        spares.Give(std::move(step.FDst));
        break;
    }
    step.cleanSrc();
    if (mapped && !postApplied) {
      // The step did not write through the maps (a copied source, a
      // pattern): they run as one pass over its outcome.
      TBitmap32 out = spares.Take(R.Width(), R.Height());
      out.SetSizeForOverwrite(R.Width(), R.Height());
      out.MasterAlpha = 255;
      out.DrawMode = dmOpaque;
      ApplyChannelMaps(R, out, maps);
      spares.Give(std::move(R));
      R = std::move(out);
      counted = false;
      greyWritten = false;
    }
    for (size_t j = i + 1; j <= last; ++j) list[j]->cleanSrc();
    i = last;
  }
  if (counts && !counted) TonwiseCountChannels(R, *counts);
  if (grey && !greyWritten) grey->clear();
  return true;
}

void TonwiseCountChannels(const TBitmap32 &picture, int64_t (&counts)[3][256]) {
  // Four banks, one per pixel of a group of four: runs of equal values (a
  // grey picture has three per pixel) then do not wait on the same counter.
  std::vector<uint32_t> banks(4 * 3 * 256, 0);
  uint32_t *const k = banks.data();
  const int w = picture.Width();
  for (int y = 0; y < picture.Height(); ++y) {
    const TColor32 *s = picture.ScanLine(y);
    int x = 0;
    for (; x + 4 <= w; x += 4)
      for (int j = 0; j < 4; ++j) {
        uint32_t *bank = k + j * 768;
        const TColor32 p = s[x + j];
        ++bank[Blue(p)];
        ++bank[256 + Green(p)];
        ++bank[512 + Red(p)];
      }
    for (; x < w; ++x) {
      const TColor32 p = s[x];
      ++k[Blue(p)];
      ++k[256 + Green(p)];
      ++k[512 + Red(p)];
    }
  }
  for (int j = 0; j < 4; ++j)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) counts[c][i] += k[j * 768 + c * 256 + i];
}

TTonwiseStretch TonwiseStretchFromHistogram(const int32_t (&rawCounts)[256], int arg3) {
  int64_t h[256];
  std::copy(rawCounts, rawCounts + 256, h);
  const int64_t peak = SmoothHistogram(h);
  const ld t = ld(peak) / 100 * ld(arg3);
  TTonwiseStretch s;
  for (int i = 0; i < 256; ++i)
    if (ld(h[i]) > t) {
      s.lo = i == 0 ? 0 : i - 1;
      break;
    }
  for (int i = 255; i >= 0; --i)
    if (ld(h[i]) > t) {
      s.hi = i == 255 ? 255 : i + 1;
      break;
    }
  int b = s.lo, e = s.hi;
  while (255 - e > b) ++b, ++e;
  while (255 - e < b) --b, --e;
  s.arg1 = e - s.hi;
  s.arg2 = 255 - e;
  return s;
}

static_assert(TBitmap32::kMaxPixels <= (int64_t(1) << 32));

TTonwiseNormBanks::TTonwiseNormBanks() : FBanks(8 * size_t(kTonwiseNorms), 0) {}

void TTonwiseNormBanks::Count(const TBitmap32 &Src, int firstRow, int endRow) {
  firstRow = std::max(firstRow, 0);
  endRow = std::min(endRow, Src.Height());
  const uint16_t *root = RootTable();
  uint32_t *const n = FBanks.data();
  if (kHasAvx2) {
    CountNormsAVX2(Src, firstRow, endRow, root, n);
    return;
  }
  const int w = Src.Width();
  for (int y = firstRow; y < endRow; ++y) {
    const TColor32 *s = Src.ScanLine(y);
    int x = 0;
    for (; x + 4 <= w; x += 4)
      for (int j = 0; j < 4; ++j) ++n[j * kTonwiseNorms + root[SumOfSquares(s[x + j])]];
    for (; x < w; ++x) ++n[root[SumOfSquares(s[x])]];
  }
}

void TTonwiseNormBanks::AddTo(TTonwiseNormCounts &counts) const {
  for (int v = 0; v < kTonwiseNorms; ++v) {
    int64_t sum = 0;
    for (int j = 0; j < 8; ++j) sum += FBanks[size_t(j) * kTonwiseNorms + size_t(v)];
    counts[size_t(v)] += sum;
  }
}

void TonwiseCountNorms(const TBitmap32 &Src, int firstRow, int endRow, TTonwiseNormCounts &counts) {
  TTonwiseNormBanks banks;
  banks.Count(Src, firstRow, endRow);
  banks.AddTo(counts);
}

TTonwiseStretch TonwiseL2StretchFromNorms(const TBitmap32 &Src, const TTonwiseNormCounts &norms, int arg3) {
  // The L2 step's result is never made: the histogram of its grey values is
  // the histogram of the norms mapped through the same range table, or the
  // red bytes of the source when the range is empty (the step then passes
  // the source through).
  int32_t counts[256] = {};
  int lo = kTonwiseNorms, hi = -1;
  for (int v = 0; v < kTonwiseNorms; ++v)
    if (norms[size_t(v)]) lo = std::min(lo, v), hi = std::max(hi, v);
  if (hi < 0) {
    // An empty picture: no counts.
  } else if (lo == hi) {
    // One norm everywhere (rare): a second pass for the red bytes.
    for (int y = 0; y < Src.Height(); ++y) {
      const TColor32 *s = Src.ScanLine(y);
      for (int x = 0; x < Src.Width(); ++x) ++counts[Red(s[x])];
    }
  } else {
    const std::vector<uint8_t> range = RangeTable(lo, hi);
    int64_t mapped[256] = {};
    for (int v = lo; v <= hi; ++v) mapped[range[size_t(v - lo)]] += norms[size_t(v)];
    for (int i = 0; i < 256; ++i) counts[i] = int32_t(mapped[i]);
  }
  return TonwiseStretchFromHistogram(counts, arg3);
}

bool TonwiseCountAllNorms(const TBitmap32 &Src, IZelMP *pool, TTonwiseNormCounts &counts,
                          const std::atomic<bool> *cancel) {
  // Bands of rows taken in turn by each lane, the cancel flag looked at
  // between bands; a pool that declines leaves the lanes to this thread.
  constexpr int kBandRows = 32;
  const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
  const int h = Src.Height();
  const int lanes = pool ? std::max(1, pool->UsableProcessorCount()) : 1;
  std::vector<TTonwiseNormCounts> partial(size_t(lanes), TTonwiseNormCounts{});
  std::atomic<int> next{0};
  const auto lane = [&](int index) {
    TTonwiseNormBanks banks;
    for (int first = next.fetch_add(kBandRows); first < h && !cancelled(); first = next.fetch_add(kBandRows))
      banks.Count(Src, first, std::min(first + kBandRows, h));
    banks.AddTo(partial[size_t(index)]);
  };
  if (!(pool && lanes > 1 && pool->Process(TMpThreadProc([&](int index, int) { lane(index); }), lanes)))
    for (int i = 0; i < lanes; ++i) lane(i);
  if (cancelled()) return false;
  for (const TTonwiseNormCounts &p : partial)
    for (size_t v = 0; v < counts.size(); ++v) counts[v] += p[v];
  return true;
}

TTonwiseStretch TonwiseL2StretchOf(const TBitmap32 &Src, int arg3, IZelMP *pool) {
  TTonwiseNormCounts norms{};
  TonwiseCountAllNorms(Src, pool, norms);
  return TonwiseL2StretchFromNorms(Src, norms, arg3);
}

TBitmap32 TTonwisePictures::Take() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FKept.empty()) return TBitmap32();
  TBitmap32 b = std::move(FKept.back());
  FKept.pop_back();
  b.MasterAlpha = 255;
  b.DrawMode = dmOpaque;
  return b;
}

void TTonwisePictures::Give(TBitmap32 &&picture) {
  if (picture.Empty()) return;
  std::vector<TBitmap32> others;  // freed after the lock
  std::lock_guard<std::mutex> lock(FLock);
  if (!FKept.empty() && (FKept.front().Width() != picture.Width() || FKept.front().Height() != picture.Height()))
    others.swap(FKept);
  if (FKept.size() < kMaxKept) FKept.push_back(std::move(picture));
}

std::shared_ptr<const TBitmap32> TTonwisePictures::Share(TBitmap32 &&picture) {
  return Lend(std::move(picture));
}

std::shared_ptr<TBitmap32> TTonwisePictures::Lend(TBitmap32 &&picture) {
  std::weak_ptr<TTonwisePictures> home = weak_from_this();
  return std::shared_ptr<TBitmap32>(new TBitmap32(std::move(picture)), [home](TBitmap32 *p) {
    std::unique_ptr<TBitmap32> owned(p);
    if (const std::shared_ptr<TTonwisePictures> pictures = home.lock()) pictures->Give(std::move(*owned));
  });
}

void TTonwisePictures::Clear() {
  std::vector<TBitmap32> kept;
  std::lock_guard<std::mutex> lock(FLock);
  kept.swap(FKept);
}
