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

// The luma bytes in 16-bit lanes (low byte even pixel, high byte odd) as
// Y * 257, even or odd pixels.
__attribute__((target("avx2"))) inline __m256i Doubled(__m256i y, bool odd) {
  const __m256i b = odd ? _mm256_srli_epi16(y, 8) : _mm256_and_si256(y, _mm256_set1_epi16(0xFF));
  return _mm256_or_si256(b, _mm256_slli_epi16(b, 8));
}

// One channel of 32 pixels from the luma of the even and the odd pixels and
// the chroma term they share, as bytes in pixel order: 0-15 | 16-31.
__attribute__((target("avx2"))) inline __m256i Channel(__m256i even, __m256i odd, __m256i term,
                                                       bool subtract) {
  const __m256i e =
      _mm256_srai_epi16(subtract ? _mm256_sub_epi16(even, term) : _mm256_add_epi16(even, term), 5);
  const __m256i o =
      _mm256_srai_epi16(subtract ? _mm256_sub_epi16(odd, term) : _mm256_add_epi16(odd, term), 5);
  const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,  //
                                              0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  return _mm256_shuffle_epi8(_mm256_packus_epi16(e, o), interleave);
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
    // Even and odd pixels apart, so that each chroma sample meets its two
    // pixels in the same lane without being doubled.
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(py + x));
    const __m256i even = _mm256_mulhi_epu16(Doubled(y, false), lumaMul);
    const __m256i odd = _mm256_mulhi_epu16(Doubled(y, true), lumaMul);
    const __m256i u = Chroma(pu + x / 2), v = Chroma(pv + x / 2);
    // Chroma terms with the bias; green's is subtracted, so its bias is too.
    const __m256i rTerm = _mm256_add_epi16(_mm256_mulhrs_epi16(v, rv), bias);
    const __m256i gTerm =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_mulhrs_epi16(u, gu), _mm256_mulhrs_epi16(v, gv)), bias);
    const __m256i bTerm = _mm256_add_epi16(_mm256_mulhrs_epi16(u, bu), bias);
    const __m256i r = Channel(even, odd, rTerm, false), g = Channel(even, odd, gTerm, true);
    const __m256i b = Channel(even, odd, bTerm, false);
    const __m256i first = bgra ? b : r, third = bgra ? r : b;
    // Byte unpacks: pixels 0-7 | 16-23 and 8-15 | 24-31; the 16-bit unpacks
    // then give four pixels each: 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
    const __m256i fgLo = _mm256_unpacklo_epi8(first, g), fgHi = _mm256_unpackhi_epi8(first, g);
    const __m256i taLo = _mm256_unpacklo_epi8(third, alpha), taHi = _mm256_unpackhi_epi8(third, alpha);
    const __m256i p0 = _mm256_unpacklo_epi16(fgLo, taLo), p1 = _mm256_unpackhi_epi16(fgLo, taLo);
    const __m256i p2 = _mm256_unpacklo_epi16(fgHi, taHi), p3 = _mm256_unpackhi_epi16(fgHi, taHi);
    auto *o = reinterpret_cast<__m256i *>(out);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
  }
  if (x < width) YuvRowToRgba32(k, py + x, pu + x / 2, pv + x / 2, width - x, bgra, out);
}

}  // namespace tarvelo
