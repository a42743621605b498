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

int32_t Pair(int lo, int hi) {
  return static_cast<int32_t>(static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi))
                                                              << 16);
}

// a*ka.lo + b*ka.hi (+ c*kc.lo + d*kc.hi, or the rounding) per pixel, shifted
// back to levels, as 16-bit values in pixel order.
__attribute__((target("avx2"))) inline __m256i Sum(__m256i a, __m256i b, __m256i ka, __m256i c, __m256i d,
                                                   __m256i kc, bool three) {
  const __m256i round = _mm256_set1_epi32(1 << (kYuvBits - 1));
  __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), ka);
  __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), ka);
  if (three) {
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), kc));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), kc));
  } else {
    lo = _mm256_add_epi32(lo, round);
    hi = _mm256_add_epi32(hi, round);
  }
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, kYuvBits), _mm256_srai_epi32(hi, kYuvBits));
}

}  // namespace

__attribute__((target("avx2"))) void YuvRowToRgba32Avx2(const TYuvCoefficients &k, const uint8_t *py,
                                                        const uint8_t *pu, const uint8_t *pv, int width,
                                                        bool bgra, uint8_t *out) {
  const __m256i yOffset = _mm256_set1_epi16(static_cast<int16_t>(k.yOffset));
  const __m256i centre = _mm256_set1_epi16(128);
  const __m256i kYV = _mm256_set1_epi32(Pair(k.yMul, k.rv)), kYU = _mm256_set1_epi32(Pair(k.yMul, -k.gu));
  const __m256i kV1 = _mm256_set1_epi32(Pair(-k.gv, 1 << (kYuvBits - 1)));
  const __m256i kYUb = _mm256_set1_epi32(Pair(k.yMul, k.bu));
  const __m256i one = _mm256_set1_epi16(1), alpha = _mm256_set1_epi16(255);
  const __m256i spread = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,  //
                                          0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  int x = 0;
  for (; x + 16 <= width; x += 16, out += 64) {
    const __m256i y = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(py + x))), yOffset);
    const __m128i u8 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pu + x / 2)));
    const __m128i v8 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pv + x / 2)));
    const __m256i u =
        _mm256_sub_epi16(_mm256_set_m128i(_mm_unpackhi_epi16(u8, u8), _mm_unpacklo_epi16(u8, u8)), centre);
    const __m256i v =
        _mm256_sub_epi16(_mm256_set_m128i(_mm_unpackhi_epi16(v8, v8), _mm_unpacklo_epi16(v8, v8)), centre);
    const __m256i r = Sum(y, v, kYV, y, y, kYV, false);
    const __m256i g = Sum(y, u, kYU, v, one, kV1, true);
    const __m256i b = Sum(y, u, kYUb, y, y, kYUb, false);
    const __m256i first = bgra ? b : r, third = bgra ? r : b;
    const __m256i fg = _mm256_shuffle_epi8(_mm256_packus_epi16(first, g), spread);
    const __m256i ta = _mm256_shuffle_epi8(_mm256_packus_epi16(third, alpha), spread);
    const __m256i lo = _mm256_unpacklo_epi16(fg, ta), hi = _mm256_unpackhi_epi16(fg, ta);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  if (x < width) YuvRowToRgba32(k, py + x, pu + x / 2, pv + x / 2, width - x, bgra, out);
}

}  // namespace tarvelo
