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

// Each 16-bit chroma term of 16 samples, doubled for the 32 pixels they cover.
__attribute__((target("avx2"))) inline void Double(__m256i t, __m256i *lo, __m256i *hi) {
  t = _mm256_permute4x64_epi64(t, 0xD8);
  *lo = _mm256_unpacklo_epi16(t, t);
  *hi = _mm256_unpackhi_epi16(t, t);
}

// 16 pixels of clamped first/second/third channel values and alpha to 64 bytes.
__attribute__((target("avx2"))) inline void Store(__m256i c0, __m256i c1, __m256i c2, uint8_t *out) {
  const __m256i spread = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,  //
                                          0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  const __m256i alpha = _mm256_set1_epi16(255);
  const __m256i a = _mm256_shuffle_epi8(_mm256_packus_epi16(c0, c1), spread);
  const __m256i b = _mm256_shuffle_epi8(_mm256_packus_epi16(c2, alpha), spread);
  const __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

}  // namespace

__attribute__((target("avx2"))) void YuvRowToRgba32Avx2(const TYuvCoefficients &k, const uint8_t *py,
                                                        const uint8_t *pu, const uint8_t *pv, int width,
                                                        bool bgra, uint8_t *out) {
  const __m256i yOffset = _mm256_set1_epi16(static_cast<int16_t>(k.yOffset)), centre = _mm256_set1_epi16(128);
  const __m256i yMul = _mm256_set1_epi16(static_cast<int16_t>(k.yMul)), round = _mm256_set1_epi16(16);
  const __m256i rv = _mm256_set1_epi16(static_cast<int16_t>(k.rv)),
                gu = _mm256_set1_epi16(static_cast<int16_t>(k.gu));
  const __m256i gv = _mm256_set1_epi16(static_cast<int16_t>(k.gv)),
                bu = _mm256_set1_epi16(static_cast<int16_t>(k.bu));
  int x = 0;
  for (; x + 32 <= width; x += 32, out += 128) {
    const __m256i u = _mm256_slli_epi16(
        _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pu + x / 2))),
                         centre),
        7);
    const __m256i v = _mm256_slli_epi16(
        _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pv + x / 2))),
                         centre),
        7);
    __m256i rLo, rHi, gLo, gHi, bLo, bHi;
    Double(_mm256_mulhrs_epi16(v, rv), &rLo, &rHi);
    Double(_mm256_add_epi16(_mm256_mulhrs_epi16(u, gu), _mm256_mulhrs_epi16(v, gv)), &gLo, &gHi);
    Double(_mm256_mulhrs_epi16(u, bu), &bLo, &bHi);
    for (int half = 0; half < 2; ++half) {
      const __m256i y = _mm256_slli_epi16(
          _mm256_sub_epi16(
              _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(py + x + half * 16))),
              yOffset),
          7);
      const __m256i ys = _mm256_add_epi16(_mm256_mulhrs_epi16(y, yMul), round);
      const __m256i r = _mm256_srai_epi16(_mm256_add_epi16(ys, half ? rHi : rLo), 5);
      const __m256i g = _mm256_srai_epi16(_mm256_sub_epi16(ys, half ? gHi : gLo), 5);
      const __m256i b = _mm256_srai_epi16(_mm256_add_epi16(ys, half ? bHi : bLo), 5);
      Store(bgra ? b : r, g, bgra ? r : b, out + half * 64);
    }
  }
  if (x < width) YuvRowToRgba32(k, py + x, pu + x / 2, pv + x / 2, width - x, bgra, out);
}

}  // namespace tarvelo
