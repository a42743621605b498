// What the parts of the black-and-white steps (Tonwise.cpp and the
// Tonwise_*.cpp beside it) share: the pixel arithmetic, the root and range
// tables and the tone tables. Inline, so the root table is made once per
// process however many of the parts use it.
// Thread contract: pure functions and tables made once; any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "Tonwise.h"

namespace tonwise_parts {

using ld = long double;

inline int Red(TColor32 p) {
  return int((p >> 16) & 255);
}
inline int Green(TColor32 p) {
  return int((p >> 8) & 255);
}
inline int Blue(TColor32 p) {
  return int(p & 255);
}
inline TColor32 Alpha(TColor32 p) {
  return p & 0xFF000000u;
}

inline int Clamp255(int64_t v) {
  return v < 0 ? 0 : v > 255 ? 255 : int(v);
}
// Clamp(Trunc(v)) without converting values that do not fit an int.
inline int ClampTrunc(ld v) {
  if (!(v < 255)) return 255;  // NaN too
  if (v <= 0) return 0;
  return int(v);
}
inline TColor32 Grey(int v, TColor32 alpha) {
  return alpha | TColor32(v & 255) * 0x010101u;
}

// Trunc(Sqrt(n)) for every sum of three squared bytes, made once per process.
inline const uint16_t *RootTable() {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(3 * 255 * 255 + 1);
    for (size_t n = 0; n < t.size(); ++n) t[n] = uint16_t(std::sqrt(ld(n)));
    return t;
  }();
  return table.data();
}

inline int SumOfSquares(TColor32 p) {
  const int r = Red(p), g = Green(p), b = Blue(p);
  return r * r + g * g + b * b;
}

// The norm passes with AVX2 where the processor has it. The root is taken
// in single precision: every sum of three squared bytes (below 2^18) is a
// float as it stands, the square root is rounded correctly, and a root that
// is no integer lies at least 1 / 884 below the next one, far more than the
// rounding (2^-15 at most), so truncation gives Trunc(Sqrt(n)) exactly.
inline const bool kHasAvx2 = __builtin_cpu_supports("avx2");

__attribute__((target("avx2"))) inline __m256i SumsOfSquares8(__m256i p) {
  const __m256i br = _mm256_and_si256(p, _mm256_set1_epi32(0x00FF00FF));  // blue, red as 16-bit lanes
  const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 8), _mm256_set1_epi32(0xFF));
  return _mm256_add_epi32(_mm256_madd_epi16(br, br), _mm256_madd_epi16(g, g));
}

__attribute__((target("avx2"))) inline __m256i Norms8(__m256i sums) {
  return _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(sums)));
}

// Trunc(255 / (max - min) x (v - min)) for v - min = 0 .. max - min.
inline std::vector<uint8_t> RangeTable(int min, int max) {
  std::vector<uint8_t> t(size_t(max - min) + 1);
  const ld scale = ld(255) / ld(max - min);
  for (int d = 0; d <= max - min; ++d) t[size_t(d)] = uint8_t(int(scale * ld(d)) & 255);
  return t;
}

// The smoothing of the steps' histogram: bin i from its two neighbours, the
// left one already replaced. Answers the peak.
inline int64_t SmoothHistogram(int64_t (&h)[256]) {
  for (int i = 1; i <= 254; ++i) h[i] = (h[i - 1] + h[i + 1]) / 2;
  return *std::max_element(h, h + 256);
}

// The three passes that stretch lo..hi over 0..255.
inline void StretchTable(TLUT8 &lut, int lo, int hi) {
  for (int i = 0; i < 256; ++i)
    if (i < lo) lut[i] = 0;
  for (int i = 0; i < 256; ++i)
    if (i >= hi - 1) lut[i] = 255;
  if (hi >= lo && hi != lo) {
    const ld scale = ld(255) / ld(hi - lo);
    for (int i = std::max(lo, 0); i <= std::min(hi, 255); ++i)
      lut[i] = uint8_t(ClampTrunc(scale * ld(i - lo)));
  }
}

inline void ContrastTable(TLUT8 &lut, int c) {
  if (c < 0) {
    const int lo = -c, hi = 255 + c;
    for (int i = 0; i < 256; ++i) lut[i] = uint8_t(ClampTrunc(ld(int64_t(hi - lo) * i) / ld(255) + ld(lo)));
  } else {
    StretchTable(lut, c, 255 - c);
  }
}

inline void BrightnessTable(TLUT8 &lut, int a) {
  for (int i = 0; i < 256; ++i) lut[i] = uint8_t(Clamp255(int64_t(i) + a));
}

inline void GammaTable(TLUT8 &lut, int a) {
  const ld exponent = ld(a) / 100;
  for (int i = 0; i < 256; ++i) lut[i] = uint8_t(ClampTrunc(ld(255) * std::pow(ld(i) / 255, exponent)));
}

}  // namespace tonwise_parts

using namespace tonwise_parts;
