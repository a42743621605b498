#include "U_ZelResamplersLowLevel.h"

#include <immintrin.h>

#include <algorithm>
#include <mutex>

namespace {

constexpr int kVShift = kResampleWeightBits - kResampleMidBits;  // vertical pass
constexpr int kHShift = kResampleWeightBits + kResampleMidBits;  // horizontal pass
constexpr int32_t kVRound = 1 << (kVShift - 1);
constexpr int32_t kHRound = 1 << (kHShift - 1);
constexpr int32_t kCopyRound = 1 << (kResampleMidBits - 1);

inline int16_t Saturate16(int32_t v) {
  return int16_t(std::clamp(v, -32768, 32767));
}
inline uint8_t Clip(int32_t v, int ClipL, int ClipH) {
  return uint8_t(std::clamp(v, ClipL, ClipH));
}

// ---------------------------------------------------------------------------
// Reference forms: a loop over elements and taps, any grouping.

void HLine8Ref(const uint8_t *Src, int16_t *Dst, int Width, const TFilterDescriptor *ClusterH) {
  const TFilterDescriptor &D = *ClusterH;
  for (int c = 0; c < Width; ++c) {
    int32_t sum = 0;
    for (int t = 0; t < D.max_tap; ++t) sum += FilterTapWeight(D, t, 0) * Src[FilterTapPos(D, t, 0) + c];
    Dst[c] = Saturate16((sum + kVRound) >> kVShift);
  }
}

template <int Channels>
void VLineRef(const int16_t *Src, uint8_t *Dst, int Width, const TFilterDescriptor *ClusterW, int ClipL,
              int ClipH) {
  const int g = ClusterW->n_filter;
  for (int x = 0; x < Width; ++x) {
    const TFilterDescriptor &D = ClusterW[x / g];
    const int j = x % g;
    for (int k = 0; k < Channels; ++k) {
      int32_t sum = 0;
      for (int t = 0; t < D.max_tap; ++t) sum += FilterTapWeight(D, t, j) * Src[FilterTapPos(D, t, j) + k];
      Dst[Channels * x + k] = Clip((sum + kHRound) >> kHShift, ClipL, ClipH);
    }
  }
}

void VLineCopy8Ref(const int16_t *Src, uint8_t *Dst, int Width, const TFilterDescriptor *, int ClipL,
                   int ClipH) {
  for (int i = 0; i < Width; ++i) Dst[i] = Clip((Src[i] + kCopyRound) >> kResampleMidBits, ClipL, ClipH);
}

// ---------------------------------------------------------------------------
// Integer forms: scalar, with the per-filter work hoisted out of the element
// loops. They accept any grouping.

constexpr int kMaxStackTaps = 1024;

void HLine8Int(const uint8_t *Src, int16_t *Dst, int Width, const TFilterDescriptor *ClusterH) {
  const TFilterDescriptor &D = *ClusterH;
  const int n = D.max_tap;
  if (n > kMaxStackTaps) return HLine8Ref(Src, Dst, Width, ClusterH);
  const uint8_t *rows[kMaxStackTaps];
  int32_t w[kMaxStackTaps];
  for (int t = 0; t < n; ++t) {
    rows[t] = Src + FilterTapPos(D, t, 0);
    w[t] = FilterTapWeight(D, t, 0);
  }
  if (n == 1 && w[0] == (1 << kResampleWeightBits)) {
    for (int c = 0; c < Width; ++c) Dst[c] = int16_t(rows[0][c] << kResampleMidBits);
    return;
  }
  int c = 0;
  for (; c + 4 <= Width; c += 4) {
    int32_t s0 = kVRound, s1 = kVRound, s2 = kVRound, s3 = kVRound;
    for (int t = 0; t < n; ++t) {
      const uint8_t *r = rows[t] + c;
      s0 += w[t] * r[0];
      s1 += w[t] * r[1];
      s2 += w[t] * r[2];
      s3 += w[t] * r[3];
    }
    Dst[c] = Saturate16(s0 >> kVShift);
    Dst[c + 1] = Saturate16(s1 >> kVShift);
    Dst[c + 2] = Saturate16(s2 >> kVShift);
    Dst[c + 3] = Saturate16(s3 >> kVShift);
  }
  for (; c < Width; ++c) {
    int32_t s = kVRound;
    for (int t = 0; t < n; ++t) s += w[t] * rows[t][c];
    Dst[c] = Saturate16(s >> kVShift);
  }
}

template <int Channels>
void VLineInt(const int16_t *Src, uint8_t *Dst, int Width, const TFilterDescriptor *ClusterW, int ClipL,
              int ClipH) {
  const int g = ClusterW->n_filter;
  for (int x = 0; x < Width; ++x) {
    const TFilterDescriptor &D = ClusterW[x / g];
    const int32_t *pw = D.pos_weight + x % g;
    int32_t sum[Channels];
    for (int k = 0; k < Channels; ++k) sum[k] = kHRound;
    for (int t = 0; t < D.max_tap; ++t, pw += 2 * g) {
      const int16_t *s = Src + pw[0];
      const int32_t w = pw[g];
      for (int k = 0; k < Channels; ++k) sum[k] += w * s[k];
    }
    for (int k = 0; k < Channels; ++k) Dst[Channels * x + k] = Clip(sum[k] >> kHShift, ClipL, ClipH);
  }
}

// ---------------------------------------------------------------------------
// Vector forms. The vertical pass pairs taps so that one multiply-add of
// 16-bit lanes sums two source lines in 32 bits; a tap count that is odd gets
// a last pair whose second weight is 0.

struct TTapPairs {
  const uint8_t *row[kMaxStackTaps + 1];
  int32_t weights[kMaxStackTaps / 2 + 1];  // (w0 & 0xffff) | w1 << 16
  int pairs;
};

inline void PrepareTapPairs(const uint8_t *Src, const TFilterDescriptor &D, TTapPairs &P) {
  const int n = std::max(D.max_tap, 0);
  P.pairs = (n + 1) / 2;
  for (int t = 0; t < n; ++t) P.row[t] = Src + FilterTapPos(D, t, 0);
  P.row[n] = n > 0 ? P.row[n - 1] : Src;  // partner of an odd last tap
  for (int p = 0; p < P.pairs; ++p) {
    const int32_t w0 = FilterTapWeight(D, 2 * p, 0);
    const int32_t w1 = 2 * p + 1 < n ? FilterTapWeight(D, 2 * p + 1, 0) : 0;
    P.weights[p] = int32_t((uint32_t(w0) & 0xffff) | (uint32_t(w1) << 16));
  }
}

inline void HLineTail(const TTapPairs &P, int16_t *Dst, int From, int Width) {
  for (int c = From; c < Width; ++c) {
    int32_t s = kVRound;
    for (int p = 0; p < P.pairs; ++p)
      s += int16_t(P.weights[p] & 0xffff) * P.row[2 * p][c] + (P.weights[p] >> 16) * P.row[2 * p + 1][c];
    Dst[c] = Saturate16(s >> kVShift);
  }
}

void HLine8SSE2(const uint8_t *Src, int16_t *Dst, int Width, const TFilterDescriptor *ClusterH) {
  if (ClusterH->max_tap > kMaxStackTaps) return HLine8Int(Src, Dst, Width, ClusterH);
  TTapPairs P;
  PrepareTapPairs(Src, *ClusterH, P);
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(kVRound);
  int c = 0;
  for (; c + 16 <= Width; c += 16) {
    __m128i a0 = round, a1 = round, a2 = round, a3 = round;
    for (int p = 0; p < P.pairs; ++p) {
      const __m128i w = _mm_set1_epi32(P.weights[p]);
      const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i *>(P.row[2 * p] + c));
      const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(P.row[2 * p + 1] + c));
      const __m128i al = _mm_unpacklo_epi8(ra, zero), ah = _mm_unpackhi_epi8(ra, zero);
      const __m128i bl = _mm_unpacklo_epi8(rb, zero), bh = _mm_unpackhi_epi8(rb, zero);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(al, bl), w));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(al, bl), w));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi16(ah, bh), w));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi16(ah, bh), w));
    }
    const __m128i lo = _mm_packs_epi32(_mm_srai_epi32(a0, kVShift), _mm_srai_epi32(a1, kVShift));
    const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(a2, kVShift), _mm_srai_epi32(a3, kVShift));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(Dst + c), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(Dst + c + 8), hi);
  }
  HLineTail(P, Dst, c, Width);
}

__attribute__((target("avx2"))) void HLine8AVX2(const uint8_t *Src, int16_t *Dst, int Width,
                                                const TFilterDescriptor *ClusterH) {
  if (ClusterH->max_tap > kMaxStackTaps) return HLine8Int(Src, Dst, Width, ClusterH);
  TTapPairs P;
  PrepareTapPairs(Src, *ClusterH, P);
  const __m256i round = _mm256_set1_epi32(kVRound);
  int c = 0;
  // 32 columns per step: four accumulators of eight 32-bit sums. After the
  // in-lane unpacks, packing lo with hi restores column order.
  for (; c + 32 <= Width; c += 32) {
    __m256i a0 = round, a1 = round, a2 = round, a3 = round;
    for (int p = 0; p < P.pairs; ++p) {
      const __m256i w = _mm256_set1_epi32(P.weights[p]);
      const uint8_t *ra = P.row[2 * p] + c;
      const uint8_t *rb = P.row[2 * p + 1] + c;
      // A filter walks up to dozens of lines at once, more streams than the
      // hardware prefetcher follows; asking a few lines ahead hides L2 latency.
      _mm_prefetch(reinterpret_cast<const char *>(ra + 384), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char *>(rb + 384), _MM_HINT_T0);
      const __m256i x0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ra)));
      const __m256i y0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rb)));
      const __m256i x1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ra + 16)));
      const __m256i y1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rb + 16)));
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(x0, y0), w));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(x0, y0), w));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(x1, y1), w));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(x1, y1), w));
    }
    const __m256i r0 = _mm256_packs_epi32(_mm256_srai_epi32(a0, kVShift), _mm256_srai_epi32(a1, kVShift));
    const __m256i r1 = _mm256_packs_epi32(_mm256_srai_epi32(a2, kVShift), _mm256_srai_epi32(a3, kVShift));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(Dst + c), r0);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(Dst + c + 16), r1);
  }
  for (; c + 16 <= Width; c += 16) {
    __m256i a0 = round, a1 = round;
    for (int p = 0; p < P.pairs; ++p) {
      const __m256i w = _mm256_set1_epi32(P.weights[p]);
      const __m256i x0 =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(P.row[2 * p] + c)));
      const __m256i y0 =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(P.row[2 * p + 1] + c)));
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(x0, y0), w));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(x0, y0), w));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(Dst + c),
                        _mm256_packs_epi32(_mm256_srai_epi32(a0, kVShift), _mm256_srai_epi32(a1, kVShift)));
  }
  HLineTail(P, Dst, c, Width);
}

// 64 columns per step with 512-bit registers; the multiply-add of a tap
// pair accumulates in the same instruction. The last columns take the same
// step with masked loads and stores, so they get exactly the vector sums.
#define RESAMPLE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni")))
// GCC 12's AVX-512 intrinsics pass an undefined operand that its own
// uninitialised-variable warning takes for a fault.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

RESAMPLE_AVX512 inline void HLineStep64(const TTapPairs &P, int c, __mmask64 m, int16_t *Dst) {
  const __m512i round = _mm512_set1_epi32(kVRound);
  __m512i a0 = round, a1 = round, a2 = round, a3 = round;
  for (int p = 0; p < P.pairs; ++p) {
    const __m512i w = _mm512_set1_epi32(P.weights[p]);
    const uint8_t *ra = P.row[2 * p] + c;
    const uint8_t *rb = P.row[2 * p + 1] + c;
    _mm_prefetch(reinterpret_cast<const char *>(ra + 384), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(rb + 384), _MM_HINT_T0);
    const __m512i x0 = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(__mmask32(m), ra));
    const __m512i y0 = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(__mmask32(m), rb));
    const __m512i x1 = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(__mmask32(m >> 32), ra + 32));
    const __m512i y1 = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(__mmask32(m >> 32), rb + 32));
    a0 = _mm512_dpwssd_epi32(a0, _mm512_unpacklo_epi16(x0, y0), w);
    a1 = _mm512_dpwssd_epi32(a1, _mm512_unpackhi_epi16(x0, y0), w);
    a2 = _mm512_dpwssd_epi32(a2, _mm512_unpacklo_epi16(x1, y1), w);
    a3 = _mm512_dpwssd_epi32(a3, _mm512_unpackhi_epi16(x1, y1), w);
  }
  // In-lane unpacks and packs cancel out: the columns come back in order.
  const __m512i r0 = _mm512_packs_epi32(_mm512_srai_epi32(a0, kVShift), _mm512_srai_epi32(a1, kVShift));
  const __m512i r1 = _mm512_packs_epi32(_mm512_srai_epi32(a2, kVShift), _mm512_srai_epi32(a3, kVShift));
  _mm512_mask_storeu_epi16(Dst + c, __mmask32(m), r0);
  _mm512_mask_storeu_epi16(Dst + c + 32, __mmask32(m >> 32), r1);
}

RESAMPLE_AVX512 void HLine8AVX512(const uint8_t *Src, int16_t *Dst, int Width,
                                  const TFilterDescriptor *ClusterH) {
  if (ClusterH->max_tap > kMaxStackTaps) return HLine8Int(Src, Dst, Width, ClusterH);
  TTapPairs P;
  PrepareTapPairs(Src, *ClusterH, P);
  int c = 0;
  for (; c + 64 <= Width; c += 64) HLineStep64(P, c, ~__mmask64(0), Dst);
  if (c < Width) HLineStep64(P, c, (uint64_t(1) << (Width - c)) - 1, Dst);
}
#pragma GCC diagnostic pop

// Horizontal pass of 32-bit pixels, one output pixel at a time. Two taps
// share one multiply-add: the samples of pixel t and t+1 are interleaved per
// channel and multiplied by the weight pair.
inline __m128i PairWeights(const int32_t *pw) {
  // [p0 w0 p1 w1] -> 16-bit (w0, w1) in every 32-bit lane.
  const __m128i v = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pw)), 0xdd);
  return _mm_packs_epi32(v, v);
}

inline __m128i SumTaps32Gather(const int16_t *Src, const int32_t *pw, int n) {
  __m128i acc = _mm_setzero_si128();
  int t = 0;
  for (; t + 2 <= n; t += 2, pw += 4) {
    const __m128i s = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(Src + pw[0])),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(Src + pw[2])));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(s, PairWeights(pw)));
  }
  if (t < n) {
    const __m128i s = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(Src + pw[0])),
                                         _mm_setzero_si128());
    acc = _mm_add_epi32(acc, _mm_madd_epi16(s, _mm_set1_epi32(pw[1] & 0xffff)));
  }
  return acc;
}

inline void StorePixel32(__m128i acc, uint8_t *Dst, __m128i clipL, __m128i clipH) {
  acc = _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(kHRound)), kHShift);
  __m128i b = _mm_packus_epi16(_mm_packs_epi32(acc, acc), acc);
  b = _mm_min_epu8(_mm_max_epu8(b, clipL), clipH);
  const int32_t v = _mm_cvtsi128_si32(b);
  __builtin_memcpy(Dst, &v, 4);
}

void VLine32SSE2(const int16_t *Src, uint8_t *Dst, int Width, const TFilterDescriptor *ClusterW, int ClipL,
                 int ClipH) {
  if (Width > 0 && ClusterW->n_filter != 1) return VLineInt<4>(Src, Dst, Width, ClusterW, ClipL, ClipH);
  const __m128i clipL = _mm_set1_epi8(char(ClipL)), clipH = _mm_set1_epi8(char(ClipH));
  for (int x = 0; x < Width; ++x)
    StorePixel32(SumTaps32Gather(Src, ClusterW[x].pos_weight, ClusterW[x].max_tap), Dst + 4 * x, clipL,
                 clipH);
}

// 24-bit pixels: the same pairing over the three channels; the fourth lane
// (the next pixel's first channel, within the line's slack) is dropped.
void VLine24SSE2(const int16_t *Src, uint8_t *Dst, int Width, const TFilterDescriptor *ClusterW, int ClipL,
                 int ClipH) {
  if (Width > 0 && ClusterW->n_filter != 1) return VLineInt<3>(Src, Dst, Width, ClusterW, ClipL, ClipH);
  const __m128i clipL = _mm_set1_epi8(char(ClipL)), clipH = _mm_set1_epi8(char(ClipH));
  for (int x = 0; x < Width; ++x) {
    uint8_t px[4];
    StorePixel32(SumTaps32Gather(Src, ClusterW[x].pos_weight, ClusterW[x].max_tap), px, clipL, clipH);
    __builtin_memcpy(Dst + 3 * x, px, 3);
  }
}

// Sums of the eight filters of a descriptor whose filters read consecutive
// samples: per block of 16 taps, each filter's 16 samples are one load; an
// 8 x 8 transpose of their 32-bit sample pairs lines tap pair q of all eight
// filters up in one register, which is multiplied by the pair's weights.
__attribute__((target("avx2"))) inline __m256i SumRunsOf16(const int16_t *Src, const TFilterDescriptor &D) {
  const int32_t *rows = D.pos_weight;
  int first[8];
  for (int j = 0; j < 8; ++j) first[j] = rows[j];
  __m256i acc = _mm256_setzero_si256();
  for (int t0 = 0; t0 < D.max_tap; t0 += 16) {
    __m256i v[8];
    for (int j = 0; j < 8; ++j)
      v[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(Src + first[j] + t0));
    // transpose: afterwards v[q] holds pair q (taps t0+2q, t0+2q+1) of filters 0..7
    __m256i a[8], b[8];
    for (int j = 0; j < 8; j += 2) {
      a[j] = _mm256_unpacklo_epi32(v[j], v[j + 1]);
      a[j + 1] = _mm256_unpackhi_epi32(v[j], v[j + 1]);
    }
    for (int j = 0; j < 8; j += 4) {
      b[j] = _mm256_unpacklo_epi64(a[j], a[j + 2]);
      b[j + 1] = _mm256_unpackhi_epi64(a[j], a[j + 2]);
      b[j + 2] = _mm256_unpacklo_epi64(a[j + 1], a[j + 3]);
      b[j + 3] = _mm256_unpackhi_epi64(a[j + 1], a[j + 3]);
    }
    for (int q = 0; q < 4; ++q) {
      v[q] = _mm256_permute2x128_si256(b[q], b[q + 4], 0x20);
      v[q + 4] = _mm256_permute2x128_si256(b[q], b[q + 4], 0x31);
    }
    const int pairs = std::min(8, (D.max_tap - t0 + 1) / 2);
    for (int q = 0; q < pairs; ++q) {
      const int t = t0 + 2 * q;
      const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows + t * 16 + 8));
      const __m256i w1 = t + 1 < D.max_tap
                             ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows + (t + 1) * 16 + 8))
                             : _mm256_setzero_si256();
      const __m256i w = _mm256_blend_epi16(w0, _mm256_slli_epi32(w1, 16), 0xaa);
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v[q], w));
    }
  }
  return acc;
}

// 8-bit planes, eight outputs per step (grouping 8): for each pair of tap
// rows, one 32-bit gather per row fetches every output's sample (the low
// half), the two rows' samples and weights are interleaved into 16-bit pairs
// and one multiply-add sums both taps. A last partial group is computed in
// full (its unused filters have weight 0) and only its own bytes stored.
__attribute__((target("avx2"))) void VLine8AVX2(const int16_t *Src, uint8_t *Dst, int Width,
                                                const TFilterDescriptor *ClusterW, int ClipL, int ClipH) {
  if (Width <= 0) return;
  if (ClusterW->n_filter != 8) return VLineInt<1>(Src, Dst, Width, ClusterW, ClipL, ClipH);
  const __m128i clipL = _mm_set1_epi8(char(ClipL)), clipH = _mm_set1_epi8(char(ClipH));
  const __m256i round = _mm256_set1_epi32(kHRound);
  const int *base = reinterpret_cast<const int *>(Src);
  for (int x = 0; x < Width; x += 8) {
    const TFilterDescriptor &D = ClusterW[x / 8];
    const int32_t *row = D.pos_weight;
    __m256i acc = round;
    int t = 0;
    if (D.flags & kFilterRunsOf16) {
      acc = _mm256_add_epi32(acc, SumRunsOf16(Src, D));
      t = D.max_tap;
    }
    for (; t + 2 <= D.max_tap; t += 2, row += 32) {
      const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row));
      const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 8));
      const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 16));
      const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 24));
      const __m256i s0 = _mm256_i32gather_epi32(base, p0, 2);
      const __m256i s1 = _mm256_i32gather_epi32(base, p1, 2);
      const __m256i s = _mm256_blend_epi16(s0, _mm256_slli_epi32(s1, 16), 0xaa);
      const __m256i w = _mm256_blend_epi16(w0, _mm256_slli_epi32(w1, 16), 0xaa);
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(s, w));
    }
    if (t < D.max_tap) {
      const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row));
      const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 8));
      const __m256i s = _mm256_blend_epi16(_mm256_i32gather_epi32(base, p0, 2), _mm256_setzero_si256(), 0xaa);
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(s, _mm256_blend_epi16(w0, _mm256_setzero_si256(), 0xaa)));
    }
    acc = _mm256_srai_epi32(acc, kHShift);
    const __m128i v = _mm_packs_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    __m128i b = _mm_packus_epi16(v, v);
    b = _mm_min_epu8(_mm_max_epu8(b, clipL), clipH);
    if (x + 8 <= Width) {
      _mm_storel_epi64(reinterpret_cast<__m128i *>(Dst + x), b);
    } else {
      uint8_t tail[8];
      _mm_storel_epi64(reinterpret_cast<__m128i *>(tail), b);
      __builtin_memcpy(Dst + x, tail, size_t(Width - x));
    }
  }
}

__attribute__((target("avx2"))) void VLine32AVX2(const int16_t *Src, uint8_t *Dst, int Width,
                                                 const TFilterDescriptor *ClusterW, int ClipL, int ClipH) {
  if (Width > 0 && ClusterW->n_filter != 1) return VLineInt<4>(Src, Dst, Width, ClusterW, ClipL, ClipH);
  const __m128i clipL = _mm_set1_epi8(char(ClipL)), clipH = _mm_set1_epi8(char(ClipH));
  // Per 128-bit lane: channels of two neighbouring pixels side by side, and
  // the weights (w_t, w_t+1) of the lane's tap pair in every 32-bit lane.
  const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                              0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m256i pickW = _mm256_setr_epi8(4, 5, 12, 13, 4, 5, 12, 13, 4, 5, 12, 13, 4, 5, 12, 13,  //
                                         4, 5, 12, 13, 4, 5, 12, 13, 4, 5, 12, 13, 4, 5, 12, 13);
  // Each 16-bit weight pair (w_t, w_t+1) of a group of four taps in every
  // 32-bit element of its lane.
  const __m256i spreadW = _mm256_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3,  //
                                           4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7);
  for (int x = 0; x < Width; ++x) {
    const int32_t *pw = ClusterW[x].pos_weight;
    const int n = ClusterW[x].max_tap;
    // The usual filter: a run of taps with its weights in 16 bits, zero-padded
    // to whole groups of four.
    if (const int16_t *w16 = ClusterW[x].weights16) {
      const int16_t *s = Src + pw[0];
      __m256i acc = _mm256_setzero_si256();
      for (int t = 0; t < n; t += 4) {
        const __m256i v =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 4 * t)), interleave);
        const __m256i w = _mm256_shuffle_epi8(
            _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(w16 + t))), spreadW);
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, w));
      }
      StorePixel32(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)), Dst + 4 * x,
                   clipL, clipH);
      continue;
    }
    // Taps on consecutive pixels (the usual case: the builder merges clamped
    // taps and only skips zero weights) are read four at a time.
    if (n < 4 || pw[2 * (n - 1)] - pw[0] != 4 * (n - 1)) {
      StorePixel32(SumTaps32Gather(Src, pw, n), Dst + 4 * x, clipL, clipH);
      continue;
    }
    const int16_t *s = Src + pw[0];
    __m256i acc = _mm256_setzero_si256();
    int t = 0;
    for (; t + 4 <= n; t += 4) {
      const __m256i v =
          _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 4 * t)), interleave);
      const __m256i w =
          _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(pw + 2 * t)), pickW);
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, w));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    sum = _mm_add_epi32(sum, SumTaps32Gather(Src, pw + 2 * t, n - t));
    StorePixel32(sum, Dst + 4 * x, clipL, clipH);
  }
}

inline void CopyTail(const int16_t *Src, uint8_t *Dst, int From, int Width, int ClipL, int ClipH) {
  for (int i = From; i < Width; ++i) Dst[i] = Clip((Src[i] + kCopyRound) >> kResampleMidBits, ClipL, ClipH);
}

void VLineCopy8SSE2(const int16_t *Src, uint8_t *Dst, int Width, const TFilterDescriptor *, int ClipL,
                    int ClipH) {
  const __m128i round = _mm_set1_epi16(kCopyRound);
  const __m128i clipL = _mm_set1_epi8(char(ClipL)), clipH = _mm_set1_epi8(char(ClipH));
  int i = 0;
  for (; i + 16 <= Width; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Src + i + 8));
    __m128i r = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(a, round), kResampleMidBits),
                                 _mm_srai_epi16(_mm_adds_epi16(b, round), kResampleMidBits));
    r = _mm_min_epu8(_mm_max_epu8(r, clipL), clipH);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(Dst + i), r);
  }
  CopyTail(Src, Dst, i, Width, ClipL, ClipH);
}

__attribute__((target("avx2"))) void VLineCopy8AVX2(const int16_t *Src, uint8_t *Dst, int Width,
                                                    const TFilterDescriptor *, int ClipL, int ClipH) {
  const __m256i round = _mm256_set1_epi16(kCopyRound);
  const __m256i clipL = _mm256_set1_epi8(char(ClipL)), clipH = _mm256_set1_epi8(char(ClipH));
  int i = 0;
  for (; i + 32 <= Width; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(Src + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(Src + i + 16));
    __m256i r = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(a, round), kResampleMidBits),
                                    _mm256_srai_epi16(_mm256_adds_epi16(b, round), kResampleMidBits));
    r = _mm256_permute4x64_epi64(r, 0xd8);
    r = _mm256_min_epu8(_mm256_max_epu8(r, clipL), clipH);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(Dst + i), r);
  }
  CopyTail(Src, Dst, i, Width, ClipL, ClipH);
}

// ---------------------------------------------------------------------------
// The 24-bit vertical pass and copy pass are the 8-bit ones over three times
// the width; the 32-bit ones over four times. Each slot's 24/32-bit form
// wraps the same slot's 8-bit form.

template <THLineProc P, int K>
void HLineWide(const uint8_t *Src, int16_t *Dst, int Width, const TFilterDescriptor *ClusterH) {
  P(Src, Dst, K * Width, ClusterH);
}

template <TVLineProc P, int K>
void VLineCopyWide(const int16_t *Src, uint8_t *Dst, int Width, const TFilterDescriptor *ClusterW, int ClipL,
                   int ClipH) {
  P(Src, Dst, K * Width, ClusterW, ClipL, ClipH);
}

struct TFormSet {
  THLineProc hline8;
  TVLineProc vline8, vline24, vline32, copy8;
  THLineProc hline24, hline32;
  TVLineProc copy24, copy32;
};

template <THLineProc H, TVLineProc V8, TVLineProc V24, TVLineProc V32, TVLineProc C>
constexpr TFormSet MakeForms() {
  return {H, V8, V24, V32, C, HLineWide<H, 3>, HLineWide<H, 4>, VLineCopyWide<C, 3>, VLineCopyWide<C, 4>};
}

constexpr TFormSet kReferenceForms =
    MakeForms<HLine8Ref, VLineRef<1>, VLineRef<3>, VLineRef<4>, VLineCopy8Ref>();
constexpr TFormSet kIntegerForms =
    MakeForms<HLine8Int, VLineInt<1>, VLineInt<3>, VLineInt<4>, VLineCopy8Ref>();
constexpr TFormSet kSSE2Forms =
    MakeForms<HLine8SSE2, VLineInt<1>, VLine24SSE2, VLine32SSE2, VLineCopy8SSE2>();
constexpr TFormSet kAVX2Forms = MakeForms<HLine8AVX2, VLine8AVX2, VLine24SSE2, VLine32AVX2, VLineCopy8AVX2>();
constexpr TFormSet kAVX512Forms =
    MakeForms<HLine8AVX512, VLine8AVX2, VLine24SSE2, VLine32AVX2, VLineCopy8AVX2>();

void Put(TResampleKernelTables &T, int Slot, const TFormSet &F) {
  T.HLine8[Slot] = F.hline8;
  T.HLine24[Slot] = F.hline24;
  T.HLine32[Slot] = F.hline32;
  T.VLine8[Slot] = F.vline8;
  T.VLine24[Slot] = F.vline24;
  T.VLine32[Slot] = F.vline32;
  T.VLineCopy8[Slot] = F.copy8;
  T.VLineCopy24[Slot] = F.copy24;
  T.VLineCopy32[Slot] = F.copy32;
}

}  // namespace

EResampleVectors ResampleVectorsSupported() {
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni"))
    return EResampleVectors::AVX512;
  return __builtin_cpu_supports("avx2") ? EResampleVectors::AVX2 : EResampleVectors::SSE2;
}

void InitResampleKernels(TResampleKernelTables &Tables, int Slot, EResampleVectors Widest) {
  Put(Tables, 1, kReferenceForms);
  Put(Tables, 2, kIntegerForms);
  // x86-64 always has SSE2, so the MMX-era slots get the SSE2 forms; the
  // SSE4.1-and-above slots get the widest forms the processor runs.
  const EResampleVectors widest = std::min(Widest, ResampleVectorsSupported());
  const TFormSet &top = widest == EResampleVectors::AVX512 ? kAVX512Forms
                        : widest == EResampleVectors::AVX2 ? kAVX2Forms
                                                           : kSSE2Forms;
  for (int s = 3; s <= 12; ++s) Put(Tables, s, s >= 10 ? top : kSSE2Forms);
  const int slot = (Slot >= 2 && Slot <= 12) ? Slot : 2;
  for (auto *t : {&Tables.HLine8, &Tables.HLine24, &Tables.HLine32}) SelectCpuRoutine(*t, slot);
  for (auto *t : {&Tables.VLine8, &Tables.VLine24, &Tables.VLine32, &Tables.VLineCopy8, &Tables.VLineCopy24,
                  &Tables.VLineCopy32})
    SelectCpuRoutine(*t, slot);
}

const std::array<std::array<int16_t, 4>, 513> &SplatTable() {
  static const auto table = [] {
    std::array<std::array<int16_t, 4>, 513> t{};
    for (int v = -256; v <= 256; ++v) t[size_t(v + 256)].fill(int16_t(v));
    return t;
  }();
  return table;
}

int ResampleFiltersPerDesc(int Slot, int BytesPerElement) {
  // Only the AVX2 form of the 8-bit horizontal pass works on groups.
  return (BytesPerElement == 1 && Slot >= 10 && Slot <= 12 && __builtin_cpu_supports("avx2")) ? 8 : 1;
}

const TResampleKernelTables &ResampleKernels() {
  static const TResampleKernelTables tables = [] {
    TResampleKernelTables t{};
    InitResampleKernels(t, CpuLevelSlot());
    return t;
  }();
  return tables;
}
