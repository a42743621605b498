#include "YuvToRgbFast.h"

#include <immintrin.h>

namespace tarvelo {

void YuvRowToRgba32(const TYuvCoefficients &k, const uint8_t *py, const uint8_t *pu, const uint8_t *pv,
                    int width, bool bgra, uint8_t *out) {
  for (int x = 0; x < width; ++x, out += 4) {
    uint8_t r, g, b;
    YuvPixel(k, py[x], pu[x >> 1], pv[x >> 1], &r, &g, &b);
    out[0] = bgra ? b : r;
    out[1] = g;
    out[2] = bgra ? r : b;
    out[3] = 255;
  }
}

namespace {

// 16 chroma samples as (C - 128) << 7.
__attribute__((target("avx2"))) inline __m256i Chroma(const uint8_t *p) {
  const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  return _mm256_slli_epi16(_mm256_sub_epi16(c, _mm256_set1_epi16(128)), 7);
}

// A chroma term of 16 samples, each repeated for its two pixels, in the
// order the byte unpacks leave the luma: pixels 0-7 | 16-23 and 8-15 | 24-31.
struct TTerm {
  __m256i lo, hi;
};
__attribute__((target("avx2"))) inline TTerm Repeated(__m256i t) {
  return {_mm256_unpacklo_epi16(t, t), _mm256_unpackhi_epi16(t, t)};
}

// One channel of 32 pixels as bytes in pixel order, 0-15 | 16-31: packus
// undoes the unpacks' order.
__attribute__((target("avx2"))) inline __m256i Channel(__m256i yLo, __m256i yHi, TTerm t, bool subtract) {
  const __m256i lo = subtract ? _mm256_sub_epi16(yLo, t.lo) : _mm256_add_epi16(yLo, t.lo);
  const __m256i hi = subtract ? _mm256_sub_epi16(yHi, t.hi) : _mm256_add_epi16(yHi, t.hi);
  return _mm256_packus_epi16(_mm256_srai_epi16(lo, 5), _mm256_srai_epi16(hi, 5));
}

struct TTerms {
  TTerm r, g, b;
};

// The coefficients in every lane.
struct TWeights {
  __m256i bias, lumaMul, rv, gu, gv, bu;
};
__attribute__((target("avx2"))) inline __m256i All(int v) {
  return _mm256_set1_epi16(static_cast<int16_t>(v));
}
__attribute__((target("avx2"))) inline TWeights Weights(const TYuvCoefficients &k) {
  return {All(k.bias), All(k.lumaMul), All(k.rv), All(k.gu), All(k.gv), All(k.bu)};
}

// The chroma terms of 16 samples with the bias; green's is subtracted, so
// its bias is too.
__attribute__((target("avx2"))) inline TTerms Terms(const TWeights &w, const uint8_t *pu, const uint8_t *pv) {
  const __m256i u = Chroma(pu), v = Chroma(pv);
  return {Repeated(_mm256_add_epi16(_mm256_mulhrs_epi16(v, w.rv), w.bias)),
          Repeated(_mm256_sub_epi16(
              _mm256_add_epi16(_mm256_mulhrs_epi16(u, w.gu), _mm256_mulhrs_epi16(v, w.gv)), w.bias)),
          Repeated(_mm256_add_epi16(_mm256_mulhrs_epi16(u, w.bu), w.bias))};
}

// 32 pixels of one luma row with the chroma terms of their 16 samples.
template <bool kBgra>
__attribute__((target("avx2"))) inline void Pixels32(const uint8_t *py, __m256i lumaMul, const TTerms &t,
                                                     uint8_t *out) {
  // Each byte next to itself is Y * 257.
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(py));
  const __m256i yLo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(y, y), lumaMul);
  const __m256i yHi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(y, y), lumaMul);
  const __m256i r = Channel(yLo, yHi, t.r, false), g = Channel(yLo, yHi, t.g, true);
  const __m256i b = Channel(yLo, yHi, t.b, false);
  const __m256i first = kBgra ? b : r, third = kBgra ? r : b;
  const __m256i alpha = _mm256_set1_epi8(static_cast<char>(255));
  // Byte unpacks: pixels 0-7 | 16-23 and 8-15 | 24-31; the 16-bit unpacks
  // then give four pixels each: 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
  const __m256i fgLo = _mm256_unpacklo_epi8(first, g), fgHi = _mm256_unpackhi_epi8(first, g);
  const __m256i taLo = _mm256_unpacklo_epi8(third, alpha), taHi = _mm256_unpackhi_epi8(third, alpha);
  const __m256i p0 = _mm256_unpacklo_epi16(fgLo, taLo), p1 = _mm256_unpackhi_epi16(fgLo, taLo);
  const __m256i p2 = _mm256_unpacklo_epi16(fgHi, taHi), p3 = _mm256_unpackhi_epi16(fgHi, taHi);
  // Halves stored apart cost less than lane permutes.
  auto *o = reinterpret_cast<__m128i *>(out);
  _mm_storeu_si128(o, _mm256_castsi256_si128(p0));
  _mm_storeu_si128(o + 1, _mm256_castsi256_si128(p1));
  _mm_storeu_si128(o + 2, _mm256_castsi256_si128(p2));
  _mm_storeu_si128(o + 3, _mm256_castsi256_si128(p3));
  _mm_storeu_si128(o + 4, _mm256_extracti128_si256(p0, 1));
  _mm_storeu_si128(o + 5, _mm256_extracti128_si256(p1, 1));
  _mm_storeu_si128(o + 6, _mm256_extracti128_si256(p2, 1));
  _mm_storeu_si128(o + 7, _mm256_extracti128_si256(p3, 1));
}

// The loop for each order and row count, so that neither is tested per pixel.
template <bool kBgra, bool kTwoRows>
__attribute__((target("avx2"))) int YuvRows(const TYuvCoefficients &k, const uint8_t *py0, const uint8_t *py1,
                                            const uint8_t *pu, const uint8_t *pv, int width, uint8_t *out0,
                                            uint8_t *out1) {
  const TWeights w = Weights(k);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    // Once for both rows.
    const TTerms t = Terms(w, pu + x / 2, pv + x / 2);
    Pixels32<kBgra>(py0 + x, w.lumaMul, t, out0 + 4 * x);
    if (kTwoRows) Pixels32<kBgra>(py1 + x, w.lumaMul, t, out1 + 4 * x);
  }
  return x;
}

// The AVX-512 form: the same terms in the same lanes, but the channels are
// packed two per vector and one two-table byte permute (VBMI) turns each 32
// bytes of them into 8 finished pixels, in place of the unpack ladder and its
// half-width stores. The shifts become multiplies (x >> 5 is the high word of
// x * 2048), which run beside the shuffles rather than on their ports.
#define TARVELO_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))

// Byte indices of the 8 pixels 8i..8i+7 of 32 in P = pack(first, green) of
// their half (0-7 | 16-23 for even i, 8-15 | 24-31 for odd) and T =
// pack(third of 0-7 | 16-23, third of 8-15 | 24-31): each lane of P holds 8
// pixels' first channel then their green, each of T 16 pixels' third
// channel. Alpha takes the index byte itself, 255, through the permute's mask.
struct TPixelIndex {
  alignas(32) uint8_t idx[4][32];
};
constexpr TPixelIndex MakePixelIndex() {
  TPixelIndex t{};
  for (int i = 0; i < 4; ++i)
    for (int p = 0; p < 8; ++p) {
      const int lane = i / 2, at = 16 * lane + p;
      t.idx[i][4 * p] = static_cast<uint8_t>(at);
      t.idx[i][4 * p + 1] = static_cast<uint8_t>(at + 8);
      t.idx[i][4 * p + 2] = static_cast<uint8_t>(32 + 16 * lane + 8 * (i % 2) + p);
      t.idx[i][4 * p + 3] = 255;
    }
  return t;
}
constexpr TPixelIndex kPixelIndex = MakePixelIndex();
constexpr __mmask32 kColourBytes = 0x77777777;

struct TIndices {
  __m256i idx[4];
};

// One channel of 16 pixels as words, floor(Q5 / 32).
TARVELO_AVX512 inline __m256i Level(__m256i y, __m256i term, bool subtract) {
  return _mm256_mulhi_epi16(subtract ? _mm256_sub_epi16(y, term) : _mm256_add_epi16(y, term),
                            _mm256_set1_epi16(2048));
}

template <bool kBgra>
TARVELO_AVX512 inline void Pixels32Avx512(const uint8_t *py, __m256i lumaMul, const TTerms &t,
                                          const TIndices &ix, uint8_t *out) {
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(py));
  const __m256i yLo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(y, y), lumaMul);
  const __m256i yHi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(y, y), lumaMul);
  const TTerm &first = kBgra ? t.b : t.r, &third = kBgra ? t.r : t.b;
  const __m256i pLo = _mm256_packus_epi16(Level(yLo, first.lo, false), Level(yLo, t.g.lo, true));
  const __m256i pHi = _mm256_packus_epi16(Level(yHi, first.hi, false), Level(yHi, t.g.hi, true));
  const __m256i q = _mm256_packus_epi16(Level(yLo, third.lo, false), Level(yHi, third.hi, false));
  auto *o = reinterpret_cast<__m256i *>(out);
  _mm256_storeu_si256(o, _mm256_mask2_permutex2var_epi8(pLo, ix.idx[0], kColourBytes, q));
  _mm256_storeu_si256(o + 1, _mm256_mask2_permutex2var_epi8(pHi, ix.idx[1], kColourBytes, q));
  _mm256_storeu_si256(o + 2, _mm256_mask2_permutex2var_epi8(pLo, ix.idx[2], kColourBytes, q));
  _mm256_storeu_si256(o + 3, _mm256_mask2_permutex2var_epi8(pHi, ix.idx[3], kColourBytes, q));
}

template <bool kBgra, bool kTwoRows>
TARVELO_AVX512 int YuvRowsAvx512(const TYuvCoefficients &k, const uint8_t *py0, const uint8_t *py1,
                                 const uint8_t *pu, const uint8_t *pv, int width, uint8_t *out0,
                                 uint8_t *out1) {
  const TWeights w = Weights(k);
  TIndices ix;
  for (int i = 0; i < 4; ++i)
    ix.idx[i] = _mm256_load_si256(reinterpret_cast<const __m256i *>(kPixelIndex.idx[i]));
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const TTerms t = Terms(w, pu + x / 2, pv + x / 2);
    Pixels32Avx512<kBgra>(py0 + x, w.lumaMul, t, ix, out0 + 4 * x);
    if (kTwoRows) Pixels32Avx512<kBgra>(py1 + x, w.lumaMul, t, ix, out1 + 4 * x);
  }
  return x;
}

using TRowsForm = int (*)(const TYuvCoefficients &, const uint8_t *, const uint8_t *, const uint8_t *,
                          const uint8_t *, int, uint8_t *, uint8_t *);

// The vector rows, then the scalar reference for the columns they leave.
void RowsThenTail(TRowsForm rows, const TYuvCoefficients &k, const uint8_t *py0, const uint8_t *py1,
                  const uint8_t *pu, const uint8_t *pv, int width, bool bgra, uint8_t *out0, uint8_t *out1) {
  const int x = rows(k, py0, py1, pu, pv, width, out0, out1);
  if (x == width) return;
  YuvRowToRgba32(k, py0 + x, pu + x / 2, pv + x / 2, width - x, bgra, out0 + 4 * x);
  if (py1) YuvRowToRgba32(k, py1 + x, pu + x / 2, pv + x / 2, width - x, bgra, out1 + 4 * x);
}

}  // namespace

void YuvRowsToRgba32Avx2(const TYuvCoefficients &k, const uint8_t *py0, const uint8_t *py1, const uint8_t *pu,
                         const uint8_t *pv, int width, bool bgra, uint8_t *out0, uint8_t *out1) {
  const auto rows = py1 ? (bgra ? YuvRows<true, true> : YuvRows<false, true>)
                        : (bgra ? YuvRows<true, false> : YuvRows<false, false>);
  RowsThenTail(rows, k, py0, py1, pu, pv, width, bgra, out0, out1);
}

void YuvRowsToRgba32Avx512(const TYuvCoefficients &k, const uint8_t *py0, const uint8_t *py1,
                           const uint8_t *pu, const uint8_t *pv, int width, bool bgra, uint8_t *out0,
                           uint8_t *out1) {
  const auto rows = py1 ? (bgra ? YuvRowsAvx512<true, true> : YuvRowsAvx512<false, true>)
                        : (bgra ? YuvRowsAvx512<true, false> : YuvRowsAvx512<false, false>);
  RowsThenTail(rows, k, py0, py1, pu, pv, width, bgra, out0, out1);
}

}  // namespace tarvelo
