// RGB to YUV rows: the luma of each pixel and the chroma of each 2 x 2 block
// (4:2:0), from 32-bit pixels in R, G, B, A or B, G, R, A order. Q15
// coefficients summed with pmaddwd; the scalar and the AVX2 forms compute
// the same sums.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tarvelo {

inline constexpr int kRgbBits = 15;

struct TRgbToYuvCoefficients {
  int yOffset;
  int16_t y[3], u[3], v[3];  // weights of R, G, B

  int Luma(int r, int g, int b) const {
    return std::clamp(yOffset + ((y[0] * r + y[1] * g + y[2] * b + (1 << (kRgbBits - 1))) >> kRgbBits), 0,
                      255);
  }
  void Chroma(int r, int g, int b, uint8_t *pu, uint8_t *pv) const {
    *pu = static_cast<uint8_t>(
        std::clamp(128 + ((u[0] * r + u[1] * g + u[2] * b + (1 << (kRgbBits - 1))) >> kRgbBits), 0, 255));
    *pv = static_cast<uint8_t>(
        std::clamp(128 + ((v[0] * r + v[1] * g + v[2] * b + (1 << (kRgbBits - 1))) >> kRgbBits), 0, 255));
  }
};

// Luma of `width` 32-bit pixels; `bgr`: B, G, R, A order.
void RgbRowToLuma(const TRgbToYuvCoefficients &k, const uint8_t *q, int width, bool bgr, uint8_t *out);
void RgbRowToLumaAvx2(const TRgbToYuvCoefficients &k, const uint8_t *q, int width, bool bgr, uint8_t *out);
// Chroma of `count` 2 x 2 blocks of two rows of 32-bit pixels.
void RgbRowsToChroma420(const TRgbToYuvCoefficients &k, const uint8_t *q0, const uint8_t *q1, int count,
                        bool bgr, uint8_t *u, uint8_t *v);
void RgbRowsToChroma420Avx2(const TRgbToYuvCoefficients &k, const uint8_t *q0, const uint8_t *q1, int count,
                            bool bgr, uint8_t *u, uint8_t *v);

}  // namespace tarvelo
