/*
 * Computes the two filter passes of a resize: the horizontal pass turns one source row of bytes
 * into 16-bit values, and the vertical pass blends several such rows into one row of output bytes.
 * Both are weighted sums in integers, rounded by adding half a step before an arithmetic shift.
 * The AVX2 forms follow the same arithmetic as the scalar ones and leave the samples that do not
 * fill a vector to scalar code. The caller picks the form: AVX2 must be present, and the
 * horizontal AVX2 forms also need a tap count divisible by four. Bounds are not checked here.
 */
#include "ResamplerPasses.h"

#include <immintrin.h>

#include <algorithm>

namespace tarvelo {
namespace {

// Kernels with negative weights can overshoot the byte range, so the sum is clamped instead of
// wrapping. This matches the signed saturation of _mm_packs_epi32 in the AVX2 forms; the two must
// stay alike.
inline int16_t SaturateInt16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

// The shift rounds towards minus infinity, so adding half a step first gives round-to-nearest for
// negative sums too. Undershoot ends at 0 and overshoot at 255.
inline uint8_t FinishVertical(int32_t acc) {
  return static_cast<uint8_t>(
      std::clamp<int32_t>((acc + (1 << (kVerticalShift - 1))) >> kVerticalShift, 0, 255));
}

// Window starts count pixels, hence the factor C, while weights lie in runs of `taps` per output
// pixel. The caller must keep start + taps within the row; BuildAxis does so by clamping each
// window to srcLen - taps.
template <int C>
void HorizontalScalar(const uint8_t *row, const int32_t *start, const int16_t *weights, int taps, int count,
                      int16_t *out) {
  for (int x = 0; x < count; ++x) {
    const uint8_t *s = row + static_cast<ptrdiff_t>(start[x]) * C;
    const int16_t *w = weights + static_cast<ptrdiff_t>(x) * taps;
    int32_t acc[C] = {};
    for (int k = 0; k < taps; ++k)
      for (int c = 0; c < C; ++c) acc[c] += w[k] * s[k * C + c];
    for (int c = 0; c < C; ++c)
      out[x * C + c] = SaturateInt16((acc[c] + (1 << (kHorizontalShift - 1))) >> kHorizontalShift);
  }
}

}  // namespace

// Any channel count other than 1 or 3 is treated as 4, so the count must be validated beforehand,
// as CheckResize does.
void HorizontalPassScalar(int channels, const uint8_t *row, const int32_t *start, const int16_t *weights,
                          int taps, int count, int16_t *out) {
  switch (channels) {
    case 1:
      return HorizontalScalar<1>(row, start, weights, taps, count, out);
    case 3:
      return HorizontalScalar<3>(row, start, weights, taps, count, out);
    default:
      return HorizontalScalar<4>(row, start, weights, taps, count, out);
  }
}

// Here count is in values, not pixels: width times channels. rows[k] must be the row for
// weights[k]; FilterBand reorders its ring slots into that order before the call.
void VerticalPassScalar(const int16_t *const *rows, const int16_t *weights, int taps, int count,
                        uint8_t *out) {
  for (int i = 0; i < count; ++i) {
    int32_t acc = 0;
    for (int k = 0; k < taps; ++k) acc += weights[k] * rows[k][i];
    out[i] = FinishVertical(acc);
  }
}

namespace {

// The bytes of four pixels of C channels. For 3 channels exactly those 12
// bytes: the row may end right after them.
template <int C>
__attribute__((target("avx2"))) inline __m128i LoadFour(const uint8_t *p) {
  if constexpr (C == 4) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  } else {
    // The 8-byte load clears the upper half, so after the insert bytes 12 to 15 remain zero.
    int32_t last;
    __builtin_memcpy(&last, p + 8, 4);
    return _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), last, 2);
  }
}

// Packed pixels of 3 or 4 channels. Four source pixels per step: lane 0 pairs
// the channels of pixels 0 and 1, lane 1 those of pixels 2 and 3, as 16-bit
// values for pmaddwd (3 channels leave the fourth pair zero).
template <int C>
__attribute__((target("avx2"))) void HorizontalPairsAvx2(const uint8_t *row, const int32_t *start,
                                                         const int16_t *weights, int taps, int count,
                                                         int16_t *out) {
  // An index of -1 writes a zero byte, which widens each source byte to 16 bits in the same
  // shuffle that pairs the channels.
  const __m256i pairs = C == 4
                            ? _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                               8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1)
                            : _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                               6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  // Four weights load as two 32-bit pairs: w0,w1 is repeated across lane 0 and w2,w3 across lane
  // 1, facing the pixels they belong to.
  const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m128i round = _mm_set1_epi32(1 << (kHorizontalShift - 1));
  int x = 0;
  for (; x + 1 < count; x += 2) {
    // Two destination pixels at once keep two independent sums in flight.
    const uint8_t *s0 = row + static_cast<ptrdiff_t>(start[x]) * C;
    const uint8_t *s1 = row + static_cast<ptrdiff_t>(start[x + 1]) * C;
    const int16_t *w0 = weights + static_cast<ptrdiff_t>(x) * taps;
    const int16_t *w1 = w0 + taps;
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    // Each step reads four pixels and four weights, so a tap count not divisible by 4 would read
    // past the window. A source 3 pixels wide caps the taps at 3, and FilterBand then takes the
    // scalar form.
    for (int k = 0; k < taps; k += 4) {
      // The byte shuffle cannot cross lanes, so all four pixels are copied into both lanes first.
      const __m256i p0 = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(LoadFour<C>(s0 + k * C)), pairs);
      const __m256i p1 = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(LoadFour<C>(s1 + k * C)), pairs);
      const __m256i q0 = _mm256_permutevar8x32_epi32(
          _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(w0 + k))), spread);
      const __m256i q1 = _mm256_permutevar8x32_epi32(
          _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(w1 + k))), spread);
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(p0, q0));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(p1, q1));
    }
    // Each lane holds a partial sum per channel. They are joined before rounding, since rounding
    // them separately could differ from the scalar result.
    __m128i r0 = _mm_add_epi32(_mm256_castsi256_si128(acc0), _mm256_extracti128_si256(acc0, 1));
    __m128i r1 = _mm_add_epi32(_mm256_castsi256_si128(acc1), _mm256_extracti128_si256(acc1, 1));
    r0 = _mm_srai_epi32(_mm_add_epi32(r0, round), kHorizontalShift);
    r1 = _mm_srai_epi32(_mm_add_epi32(r1, round), kHorizontalShift);
    const __m128i both = _mm_packs_epi32(r0, r1);
    if constexpr (C == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x * 4), both);
    } else {
      // Six values, written exactly: the ring row may end after them.
      const __m128i six =
          _mm_shuffle_epi8(both, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1));
      // The first store writes values 0 to 3 and the next one values 4 and 5.
      _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x * 3), six);
      const int32_t tail = _mm_extract_epi32(six, 2);
      __builtin_memcpy(out + x * 3 + 4, &tail, 4);
    }
  }
  // An odd count leaves one pixel. Starts are absolute positions in the row, so only the start,
  // weight and output pointers advance.
  if (x < count)
    HorizontalScalar<C>(row, start + x, weights + static_cast<ptrdiff_t>(x) * taps, taps, 1, out + x * C);
}

}  // namespace

void HorizontalPass4Avx2(const uint8_t *row, const int32_t *start, const int16_t *weights, int taps,
                         int count, int16_t *out) {
  HorizontalPairsAvx2<4>(row, start, weights, taps, count, out);
}

void HorizontalPass3Avx2(const uint8_t *row, const int32_t *start, const int16_t *weights, int taps,
                         int count, int16_t *out) {
  HorizontalPairsAvx2<3>(row, start, weights, taps, count, out);
}

// Taps must be a multiple of 4 here too, as each step loads four source bytes and four weights per
// pixel.
__attribute__((target("avx2"))) void HorizontalPass1Avx2(const uint8_t *row, const int32_t *start,
                                                         const int16_t *weights, int taps, int count,
                                                         int16_t *out) {
  // Four destination pixels at once, four taps of each per step: one 32-bit
  // load of source bytes and one 64-bit load of weights per pixel.
  const __m128i round = _mm_set1_epi32(1 << (kHorizontalShift - 1));
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    const uint8_t *s[4];
    const int16_t *w[4];
    for (int j = 0; j < 4; ++j) {
      s[j] = row + start[x + j];
      w[j] = weights + static_cast<ptrdiff_t>(x + j) * taps;
    }
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < taps; k += 4) {
      int32_t b[4];
      for (int j = 0; j < 4; ++j) __builtin_memcpy(&b[j], s[j] + k, 4);
      const __m256i px = _mm256_cvtepu8_epi16(_mm_setr_epi32(b[0], b[1], b[2], b[3]));
      const __m256i q =
          _mm256_setr_m128i(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(w[0] + k)),
                                               _mm_loadl_epi64(reinterpret_cast<const __m128i *>(w[1] + k))),
                            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(w[2] + k)),
                                               _mm_loadl_epi64(reinterpret_cast<const __m128i *>(w[3] + k))));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, q));
    }
    // acc holds two partial sums per pixel: [p0 p0 p1 p1 | p2 p2 p3 p3].
    const __m128i lo = _mm256_castsi256_si128(acc), hi = _mm256_extracti128_si256(acc, 1);
    // The horizontal add joins neighbouring partial sums and yields p0, p1, p2, p3 already in
    // order.
    __m128i sums = _mm_hadd_epi32(lo, hi);
    sums = _mm_srai_epi32(_mm_add_epi32(sums, round), kHorizontalShift);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x), _mm_packs_epi32(sums, sums));
  }
  if (x < count)
    HorizontalScalar<1>(row, start + x, weights + static_cast<ptrdiff_t>(x) * taps, taps, count - x, out + x);
}

__attribute__((target("avx2"))) void VerticalPassAvx2(const int16_t *const *rows, const int16_t *weights,
                                                      int taps, int count, uint8_t *out) {
  const __m256i round = _mm256_set1_epi32(1 << (kVerticalShift - 1));
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    // Starting from the rounding term saves a separate addition before the final shift; integer
    // sums come out the same in either order.
    __m256i acc[4] = {round, round, round, round};
    for (int k = 0; k < taps; k += 2) {
      // An odd last tap pairs its row with itself at weight 0.
      const bool single = k + 1 == taps;
      const int16_t *ra = rows[k] + i;
      // With 3 taps, the step at k = 2 has no rows[3] or weights[3] to read.
      const int16_t *rb = single ? ra : rows[k + 1] + i;
      // The cast to uint16_t keeps a negative weight from spreading its sign bits over the other
      // weight in the upper half.
      const int32_t pair = static_cast<uint16_t>(weights[k]) |
                           (single ? 0 : static_cast<int32_t>(static_cast<uint16_t>(weights[k + 1])) << 16);
      const __m256i w = _mm256_set1_epi32(pair);
      for (int h = 0; h < 2; ++h) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ra + h * 16));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rb + h * 16));
        // Interleaving puts values 0-3 and 8-11 of each half in the first accumulator, and 4-7 and
        // 12-15 in the second.
        acc[h * 2] = _mm256_add_epi32(acc[h * 2], _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
        acc[h * 2 + 1] = _mm256_add_epi32(acc[h * 2 + 1], _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
      }
    }
    // unpacklo/unpackhi and packs work within lanes, so the packs restore the
    // order inside each 16-value half; the final permute joins the halves.
    const __m256i v0 = _mm256_packs_epi32(_mm256_srai_epi32(acc[0], kVerticalShift),
                                          _mm256_srai_epi32(acc[1], kVerticalShift));
    const __m256i v1 = _mm256_packs_epi32(_mm256_srai_epi32(acc[2], kVerticalShift),
                                          _mm256_srai_epi32(acc[3], kVerticalShift));
    // Packing leaves values 0-7, 16-23, 8-15, 24-31; 0xD8 swaps the middle two quarters.
    // Saturating to 16 bits and then to unsigned bytes equals the clamp in FinishVertical.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), bytes);
  }
  // Up to 31 values remain, computed as in VerticalPassScalar, so a value does not depend on which
  // loop produced it.
  for (; i < count; ++i) {
    int32_t acc = 0;
    for (int k = 0; k < taps; ++k) acc += weights[k] * rows[k][i];
    out[i] = FinishVertical(acc);
  }
}

}  // namespace tarvelo
