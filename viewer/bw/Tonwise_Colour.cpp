// The steps that make grey from colour: the channel mix, the L2 norm, the
// colour temperature and the false colours.
#include "Tonwise.h"
#include "Tonwise_Parts.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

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
