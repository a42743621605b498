// YUV to 32-bit RGB rows with horizontally halved chroma (4:2:0 and 4:2:2),
// the conversion that decoders feed to the screen most. Q13 coefficients;
// the scalar and the AVX2 forms compute the same sums.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tarvelo {

inline constexpr int kYuvBits = 13;

struct TYuvCoefficients {
  int yOffset, yMul, rv, gu, gv, bu;  // R = yMul*Y' + rv*V', G = yMul*Y' - gu*U' - gv*V', B = yMul*Y' + bu*U'
};

inline void YuvPixel(const TYuvCoefficients &k, int y, int u, int v, uint8_t *r, uint8_t *g, uint8_t *b) {
  const int yy = k.yMul * (y - k.yOffset) + (1 << (kYuvBits - 1));
  u -= 128;
  v -= 128;
  *r = static_cast<uint8_t>(std::clamp((yy + k.rv * v) >> kYuvBits, 0, 255));
  *g = static_cast<uint8_t>(std::clamp((yy - k.gu * u - k.gv * v) >> kYuvBits, 0, 255));
  *b = static_cast<uint8_t>(std::clamp((yy + k.bu * u) >> kYuvBits, 0, 255));
}

// One row of `width` pixels (chroma sample x / 2) to BGRA (bgra) or RGBA,
// alpha 255. Scalar form and AVX2 form.
void YuvRowToRgba32(const TYuvCoefficients &k, const uint8_t *py, const uint8_t *pu, const uint8_t *pv,
                    int width, bool bgra, uint8_t *out);
void YuvRowToRgba32Avx2(const TYuvCoefficients &k, const uint8_t *py, const uint8_t *pu, const uint8_t *pv,
                        int width, bool bgra, uint8_t *out);

}  // namespace tarvelo
