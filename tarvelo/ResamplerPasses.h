// The two passes of the resampler, scalar reference forms and AVX2 forms.
// Both forms of a pass give identical bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvelo {

inline constexpr int kWeightBits = 14;  // Q14 weights
inline constexpr int kExtraBits = 6;    // precision kept in the intermediate rows
inline constexpr int kHorizontalShift = kWeightBits - kExtraBits;
inline constexpr int kVerticalShift = kWeightBits + kExtraBits;

// Horizontal pass: out[x * C + c] = sum over k < taps of weights[x * taps + k] *
// row[(start[x] + k) * C + c], rounded to the intermediate precision.
void HorizontalPassScalar(int channels, const uint8_t *row, const int32_t *start, const int16_t *weights,
                          int taps, int count, int16_t *out);
// AVX2 forms for 4, 3 and 1 channels, taps a multiple of 4. They read no
// byte outside the taps' pixels and write no value past `count` pixels.
void HorizontalPass4Avx2(const uint8_t *row, const int32_t *start, const int16_t *weights, int taps,
                         int count, int16_t *out);
void HorizontalPass3Avx2(const uint8_t *row, const int32_t *start, const int16_t *weights, int taps,
                         int count, int16_t *out);
void HorizontalPass1Avx2(const uint8_t *row, const int32_t *start, const int16_t *weights, int taps,
                         int count, int16_t *out);

// Vertical pass: out[i] = clamp(sum over k < taps of weights[k] * rows[k][i]) for
// i < count values.
void VerticalPassScalar(const int16_t *const *rows, const int16_t *weights, int taps, int count,
                        uint8_t *out);
void VerticalPassAvx2(const int16_t *const *rows, const int16_t *weights, int taps, int count, uint8_t *out);

}  // namespace tarvelo
