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

// Each 16-bit chroma term of 16 samples, doubled for the 32 pixels they
// cover: pixels 0-15 and 16-31.
__attribute__((target("avx2"))) inline void Double(__m256i t, __m256i *lo, __m256i *hi) {
  t = _mm256_permute4x64_epi64(t, 0xD8);
  *lo = _mm256_unpacklo_epi16(t, t);
  *hi = _mm256_unpackhi_epi16(t, t);
}

// 16 chroma samples as (C - 128) << 7.
__attribute__((target("avx2"))) inline __m256i Chroma(const uint8_t *p) {
  const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  return _mm256_slli_epi16(_mm256_sub_epi16(c, _mm256_set1_epi16(128)), 7);
}

// One channel of 32 pixels from the luma of pixels 0-15 and 16-31 and the
// chroma terms of the same pixels: bytes of pixels 0-7, 16-23 | 8-15, 24-31.
__attribute__((target("avx2"))) inline __m256i Channel(__m256i yLo, __m256i yHi, __m256i lo, __m256i hi,
                                                       bool subtract) {
  const __m256i a = _mm256_srai_epi16(subtract ? _mm256_sub_epi16(yLo, lo) : _mm256_add_epi16(yLo, lo), 5);
  const __m256i b = _mm256_srai_epi16(subtract ? _mm256_sub_epi16(yHi, hi) : _mm256_add_epi16(yHi, hi), 5);
  return _mm256_packus_epi16(a, b);
}

}  // namespace

__attribute__((target("avx2"))) void YuvRowToRgba32Avx2(const TYuvCoefficients &k, const uint8_t *py,
                                                        const uint8_t *pu, const uint8_t *pv, int width,
                                                        bool bgra, uint8_t *out) {
  const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(k.bias));
  const __m256i lumaMul = _mm256_set1_epi16(static_cast<int16_t>(k.lumaMul));
  const __m256i rv = _mm256_set1_epi16(static_cast<int16_t>(k.rv)),
                gu = _mm256_set1_epi16(static_cast<int16_t>(k.gu));
  const __m256i gv = _mm256_set1_epi16(static_cast<int16_t>(k.gv)),
                bu = _mm256_set1_epi16(static_cast<int16_t>(k.bu));
  const __m256i alpha = _mm256_set1_epi8(static_cast<char>(255));
  int x = 0;
  for (; x + 32 <= width; x += 32, out += 128) {
    const __m256i u = Chroma(pu + x / 2), v = Chroma(pv + x / 2);
    // Chroma terms with the bias; green's is subtracted, so its bias is too.
    __m256i rLo, rHi, gLo, gHi, bLo, bHi;
    Double(_mm256_add_epi16(_mm256_mulhrs_epi16(v, rv), bias), &rLo, &rHi);
    Double(_mm256_sub_epi16(_mm256_add_epi16(_mm256_mulhrs_epi16(u, gu), _mm256_mulhrs_epi16(v, gv)), bias),
           &gLo, &gHi);
    Double(_mm256_add_epi16(_mm256_mulhrs_epi16(u, bu), bias), &bLo, &bHi);
    // Luma: the bytes doubled are Y * 257, in pixel order per lane after the
    // permute: 0-7, 16-23 | 8-15, 24-31 for unpacklo, hence the halves below.
    const __m256i y8 =
        _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(py + x)), 0xD8);
    const __m256i yLo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(y8, y8), lumaMul);  // pixels 0-15
    const __m256i yHi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(y8, y8), lumaMul);  // pixels 16-31
    const __m256i r = Channel(yLo, yHi, rLo, rHi, false), g = Channel(yLo, yHi, gLo, gHi, true);
    const __m256i b = Channel(yLo, yHi, bLo, bHi, false);
    const __m256i first = bgra ? b : r, third = bgra ? r : b;
    const __m256i fgLo = _mm256_unpacklo_epi8(first, g), fgHi = _mm256_unpackhi_epi8(first, g);
    const __m256i taLo = _mm256_unpacklo_epi8(third, alpha), taHi = _mm256_unpackhi_epi8(third, alpha);
    // fgLo: pixels 0-7 | 8-15, fgHi: 16-23 | 24-31; the 16-bit unpacks give
    // four pixels each: 0-3 | 8-11, 4-7 | 12-15, 16-19 | 24-27, 20-23 | 28-31.
    const __m256i p0 = _mm256_unpacklo_epi16(fgLo, taLo), p1 = _mm256_unpackhi_epi16(fgLo, taLo);
    const __m256i p2 = _mm256_unpacklo_epi16(fgHi, taHi), p3 = _mm256_unpackhi_epi16(fgHi, taHi);
    auto *o = reinterpret_cast<__m256i *>(out);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
  }
  if (x < width) YuvRowToRgba32(k, py + x, pu + x / 2, pv + x / 2, width - x, bgra, out);
}

}  // namespace tarvelo
