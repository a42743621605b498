// YUV to 32-bit RGB rows with horizontally halved chroma (4:2:0 and 4:2:2),
// the conversion that decoders feed to the screen most.
//
// 16-bit fixed point in Q5: luma as (Y * 257 * lumaMul) >> 16 (pmulhuw of
// the byte doubled), each chroma term as (C' << 7) times a Q13 weight rounded
// the way pmulhrsw rounds, and one bias for the video-range offset and the
// rounding; 16 pixels per AVX2 register. The scalar form computes the very
// same terms.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tarvelo {

inline constexpr int kYuvBits = 13;

struct TYuvCoefficients {
  int lumaMul, bias;   // luma in Q5, bias in Q5
  int rv, gu, gv, bu;  // Q13: R += rv*V', G -= gu*U' + gv*V', B += bu*U'
};

// pmulhrsw on one value.
inline int MulHighRound(int a, int b) {
  return (a * b + (1 << 14)) >> 15;
}

inline void YuvPixel(const TYuvCoefficients &k, int y, int u, int v, uint8_t *r, uint8_t *g, uint8_t *b) {
  const int ys = ((y * 257 * k.lumaMul) >> 16) + k.bias;
  u = (u - 128) << 7;
  v = (v - 128) << 7;
  *r = static_cast<uint8_t>(std::clamp((ys + MulHighRound(v, k.rv)) >> 5, 0, 255));
  *g = static_cast<uint8_t>(std::clamp((ys - (MulHighRound(u, k.gu) + MulHighRound(v, k.gv))) >> 5, 0, 255));
  *b = static_cast<uint8_t>(std::clamp((ys + MulHighRound(u, k.bu)) >> 5, 0, 255));
}

// One row of `width` pixels (chroma sample x / 2) to BGRA (bgra) or RGBA,
// alpha 255: the scalar reference.
void YuvRowToRgba32(const TYuvCoefficients &k, const uint8_t *py, const uint8_t *pu, const uint8_t *pv,
                    int width, bool bgra, uint8_t *out);
// The AVX2 form for the two luma rows py0 and py1 that share one chroma row
// (4:2:0), or for py0 alone when py1 is nullptr: the chroma terms are worked
// out once for both.
void YuvRowsToRgba32Avx2(const TYuvCoefficients &k, const uint8_t *py0, const uint8_t *py1, const uint8_t *pu,
                         const uint8_t *pv, int width, bool bgra, uint8_t *out0, uint8_t *out1);
// The same with AVX-512 BW, VL and VBMI on 256-bit vectors: byte permutes
// build the pixels. Gives the scalar reference's bytes, as the AVX2 form does.
void YuvRowsToRgba32Avx512(const TYuvCoefficients &k, const uint8_t *py0, const uint8_t *py1,
                           const uint8_t *pu, const uint8_t *pv, int width, bool bgra, uint8_t *out0,
                           uint8_t *out1);

}  // namespace tarvelo
