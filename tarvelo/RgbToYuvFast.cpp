/*
 * Turns rows of 32-bit RGB pixels into luma bytes and, from pairs of rows, into one U and one V
 * byte per 2 x 2 block. The scalar functions define the result. The AVX2 ones take 16 pixels or 8
 * blocks at a time through the same integer sums and hand the columns left over to the scalar
 * form, so they need no row padding. Channel order is settled by where the weights are placed,
 * which spares the vector loops a byte shuffle.
 */
#include "RgbToYuvFast.h"

#include <immintrin.h>

namespace tarvelo {

void RgbRowToLuma(const TRgbToYuvCoefficients &k, const uint8_t *q, int width, bool bgr, uint8_t *out) {
  const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
  for (int x = 0; x < width; ++x, q += 4) out[x] = static_cast<uint8_t>(k.Luma(q[ri], q[1], q[bi]));
}

void RgbRowsToChroma420(const TRgbToYuvCoefficients &k, const uint8_t *q0, const uint8_t *q1, int count,
                        bool bgr, uint8_t *u, uint8_t *v) {
  const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
  for (int cx = 0; cx < count; ++cx, q0 += 8, q1 += 8) {
    // The colours are averaged before the weights apply, and the added 2 makes the shift round to
    // nearest: 10, 11, 11, 11 sum to 43 and give 45 >> 2 = 11.
    const auto average = [&](int c) { return (q0[c] + q0[c + 4] + q1[c] + q1[c + 4] + 2) >> 2; };
    k.Chroma(average(ri), average(1), average(bi), u + cx, v + cx);
  }
}

namespace {

// The three weights in memory order of the pixel's bytes, alpha weighted 0.
__attribute__((target("avx2"))) inline __m256i Weights(const int16_t *w, bool bgr) {
  // The zero lets pmaddwd pair alpha with the third colour without changing the sum.
  return _mm256_setr_epi16(w[bgr ? 2 : 0], w[1], w[bgr ? 0 : 2], 0, w[bgr ? 2 : 0], w[1], w[bgr ? 0 : 2], 0,
                           w[bgr ? 2 : 0], w[1], w[bgr ? 0 : 2], 0, w[bgr ? 2 : 0], w[1], w[bgr ? 0 : 2], 0);
}

}  // namespace

__attribute__((target("avx2"))) void RgbRowToLumaAvx2(const TRgbToYuvCoefficients &k, const uint8_t *q,
                                                      int width, bool bgr, uint8_t *out) {
  const __m256i weights = Weights(k.y, bgr), zero = _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi32(1 << (kRgbBits - 1)), offset = _mm256_set1_epi32(k.yOffset);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i sums[2];
    for (int half = 0; half < 2; ++half) {
      // Eight pixels: the unpacks hold pixels 0, 1 | 4, 5 and 2, 3 | 6, 7;
      // the horizontal add puts them back in order.
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 4 * (x + 8 * half)));
      // Each pixel becomes two dwords, first and second colour in one, third colour and alpha in
      // the other; the horizontal add joins them.
      const __m256i a = _mm256_madd_epi16(_mm256_unpacklo_epi8(p, zero), weights);
      const __m256i b = _mm256_madd_epi16(_mm256_unpackhi_epi8(p, zero), weights);
      sums[half] = _mm256_add_epi32(
          _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(a, b), round), kRgbBits), offset);
    }
    // The pack leaves pixels 0-3, 8-11 | 4-7, 12-15, and 0xD8 swaps the middle quadwords back into
    // order. Its signed saturation and the unsigned one of the next pack stand in for the scalar
    // clamp to 0..255.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(sums[0], sums[1]), 0xD8);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm256_castsi256_si128(bytes));
  }
  if (x < width) RgbRowToLuma(k, q + 4 * x, width - x, bgr, out + x);
}

__attribute__((target("avx2"))) void RgbRowsToChroma420Avx2(const TRgbToYuvCoefficients &k, const uint8_t *q0,
                                                            const uint8_t *q1, int count, bool bgr,
                                                            uint8_t *u, uint8_t *v) {
  const __m256i uWeights = Weights(k.u, bgr), vWeights = Weights(k.v, bgr), zero = _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi32(1 << (kRgbBits - 1)), centre = _mm256_set1_epi32(128);
  const __m256i two = _mm256_set1_epi16(2), order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  int cx = 0;
  for (; cx + 8 <= count; cx += 8) {
    __m256i us[2], vs[2];
    for (int half = 0; half < 2; ++half) {
      // Eight pixels of each row: four blocks.
      const size_t at = 4 * (2 * static_cast<size_t>(cx) + 8 * half);
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q0 + at));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q1 + at));
      // Words are wide enough for the block sums: four bytes and the rounding 2 reach at most
      // 1022.
      const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
      const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
      // Each pixel plus its right neighbour: blocks 0, 1 | 2, 3 after the unpack.
      const __m256i blocks = _mm256_unpacklo_epi64(_mm256_add_epi16(lo, _mm256_srli_si256(lo, 8)),
                                                   _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8)));
      const __m256i average = _mm256_srli_epi16(_mm256_add_epi16(blocks, two), 2);
      us[half] = _mm256_madd_epi16(average, uWeights);
      vs[half] = _mm256_madd_epi16(average, vWeights);
    }
    // The horizontal add leaves blocks 0, 1, 4, 5 | 2, 3, 6, 7, which `order` puts back in
    // sequence.
    const __m256i uw = _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(us[0], us[1]), order);
    const __m256i vw = _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(vs[0], vs[1]), order);
    const __m256i u32 = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(uw, round), kRgbBits), centre);
    const __m256i v32 = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(vw, round), kRgbBits), centre);
    // packs/packus work within lanes: U 0-3, V 0-3 | U 4-7, V 4-7 as dwords.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(u32, v32), zero);
    // Dwords 0 and 4 hold U and 1 and 5 hold V, so the low half becomes U 0-7 followed by V 0-7.
    const __m128i uv =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 3, 6, 7)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(u + cx), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(v + cx), _mm_srli_si128(uv, 8));
  }
  // A block spans two 4-byte pixels in each row, hence 8 * cx.
  if (cx < count) RgbRowsToChroma420(k, q0 + 8 * cx, q1 + 8 * cx, count - cx, bgr, u + cx, v + cx);
}

}  // namespace tarvelo
