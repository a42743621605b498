// RGB and grey to YUV. Luma is rounded per pixel; chroma sums the Q15 contributions of a block's pixels
// and rounds once, so that a grey pixel gives exactly 128. The 4:2:0 path from 32-bit sources has
// SSE2 and AVX2 forms that compute the same integers with multiply-add instructions, and so has the
// 4:4:4 and 4:2:2 one (AVX2); the line writer is the reference of every form.

#include <algorithm>
#include <cstring>
#include <vector>

#include "U_ColorSpaceConversion.h"
#include "U_ColorSpaceConversionLines.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZEL_X86 1
#endif

using namespace colorconv;

namespace {

bool IsGrey(const TRGBChannelLayout &l) {
  return l.packing == CP_GRAY8 || l.packing == CP_GRAY16 || l.packing == CP_MONO || l.packing == CP_GRAYALPHA;
}

// Coefficients of one 32-bit source order for the SIMD forms: the pixel's bytes 0 and 2, and 1 and 3,
// each as a pair of 16-bit coefficients.
struct TPairCoefficients {
  int16_t y02[2], y13[2], u02[2], u13[2], v02[2], v13[2];
  int32_t yBias;
};

TPairCoefficients PairCoefficients(const TRGBToYUVTable::TMatrix &m, const TRGBChannelLayout &l) {
  int16_t byRow[3][4] = {};
  for (int ch = 0; ch < 3; ++ch)
    for (int row = 0; row < 3; ++row) byRow[row][l.pos[ch]] = int16_t(m.m[row][ch]);
  TPairCoefficients p;
  for (int i = 0; i < 2; ++i) {
    p.y02[i] = byRow[0][2 * i];
    p.y13[i] = byRow[0][2 * i + 1];
    p.u02[i] = byRow[1][2 * i];
    p.u13[i] = byRow[1][2 * i + 1];
    p.v02[i] = byRow[2][2 * i];
    p.v13[i] = byRow[2][2 * i + 1];
  }
  p.yBias = (m.c << 15) + (1 << 14);
  return p;
}

// One line of canonical pixels into luma bytes and chroma contributions (no aliasing, so the
// compiler keeps the matrix in registers).
void RGBALineToYUV(const uint8_t *__restrict rgba, int w, const TRGBToYUVTable::TMatrix m,
                   uint8_t *__restrict Y, int32_t *__restrict U, int32_t *__restrict V,
                   uint8_t *__restrict A) {
  for (int x = 0; x < w; ++x) {
    const int r = rgba[4 * x], g = rgba[4 * x + 1], b = rgba[4 * x + 2];
    Y[x] = LumaOfRGB(m, r, g, b);
    U[x] = ChromaUOfRGB(m, r, g, b);
    V[x] = ChromaVOfRGB(m, r, g, b);
    A[x] = rgba[4 * x + 3];
  }
}

void GreyLineToYUV(const uint8_t *__restrict rgba, int w, bool full, uint8_t *__restrict Y,
                   int32_t *__restrict U, int32_t *__restrict V, uint8_t *__restrict A) {
  for (int x = 0; x < w; ++x) {
    Y[x] = full ? rgba[4 * x] : FullToVideoY[rgba[4 * x]];
    U[x] = V[x] = 0;
    A[x] = rgba[4 * x + 3];
  }
}

constexpr int32_t kChroma4Bias = 4 * ((128 << 15) + (1 << 14));

#ifdef ZEL_X86

inline int32_t Pair(const int16_t c[2]) {
  return int32_t(uint16_t(c[0]) | uint32_t(uint16_t(c[1])) << 16);
}

// Chroma of pairs of columns from the two lines' column sums (bytes 0 and 2, and 1 and 3, of the
// pixels of the first and the second group of columns).
__attribute__((target("sse2"))) inline __m128i ChromaPairsSSE2(__m128i slo0, __m128i shi0, __m128i slo1,
                                                               __m128i shi1, __m128i c02, __m128i c13,
                                                               __m128i bias) {
  __m128i p = _mm_add_epi32(_mm_madd_epi16(slo0, c02), _mm_madd_epi16(shi0, c13));
  __m128i q = _mm_add_epi32(_mm_madd_epi16(slo1, c02), _mm_madd_epi16(shi1, c13));
  __m128 pf = _mm_castsi128_ps(p), qf = _mm_castsi128_ps(q);
  __m128i even = _mm_castps_si128(_mm_shuffle_ps(pf, qf, _MM_SHUFFLE(2, 0, 2, 0)));
  __m128i odd = _mm_castps_si128(_mm_shuffle_ps(pf, qf, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(even, odd), bias), 17);
}

__attribute__((target("avx2"))) inline __m256i ChromaPairsAVX2(__m256i slo0, __m256i shi0, __m256i slo1,
                                                               __m256i shi1, __m256i c02, __m256i c13,
                                                               __m256i bias) {
  __m256i p = _mm256_add_epi32(_mm256_madd_epi16(slo0, c02), _mm256_madd_epi16(shi0, c13));
  __m256i q = _mm256_add_epi32(_mm256_madd_epi16(slo1, c02), _mm256_madd_epi16(shi1, c13));
  __m256i s = _mm256_hadd_epi32(_mm256_permute2x128_si256(p, q, 0x20), _mm256_permute2x128_si256(p, q, 0x31));
  return _mm256_srai_epi32(_mm256_add_epi32(s, bias), 17);
}

// Two lines of 8 pixels per step; answers the number of columns done.
__attribute__((target("sse2"))) int RGB32To420SSE2(const uint8_t *s0, const uint8_t *s1, uint8_t *y0,
                                                   uint8_t *y1, uint8_t *u, uint8_t *v, int width,
                                                   const TPairCoefficients &k) {
  const __m128i mask = _mm_set1_epi32(0x00FF00FF);
  const __m128i cy02 = _mm_set1_epi32(Pair(k.y02)), cy13 = _mm_set1_epi32(Pair(k.y13)),
                cu02 = _mm_set1_epi32(Pair(k.u02)), cu13 = _mm_set1_epi32(Pair(k.u13)),
                cv02 = _mm_set1_epi32(Pair(k.v02)), cv13 = _mm_set1_epi32(Pair(k.v13)),
                ybias = _mm_set1_epi32(k.yBias), cbias = _mm_set1_epi32(kChroma4Bias);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i a[4] = {_mm_loadu_si128(reinterpret_cast<const __m128i *>(s0 + 4 * x)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(s0 + 4 * x + 16)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(s1 + 4 * x)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(s1 + 4 * x + 16))};
    __m128i lo[4], hi[4], yv[4];
    for (int i = 0; i < 4; ++i) {
      lo[i] = _mm_and_si128(a[i], mask);
      hi[i] = _mm_and_si128(_mm_srli_epi32(a[i], 8), mask);
      yv[i] = _mm_srai_epi32(
          _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(lo[i], cy02), _mm_madd_epi16(hi[i], cy13)), ybias), 15);
    }
    __m128i ys = _mm_packus_epi16(_mm_packs_epi32(yv[0], yv[1]), _mm_packs_epi32(yv[2], yv[3]));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(y0 + x), ys);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(y1 + x), _mm_srli_si128(ys, 8));
    // Column sums of the two lines, then the chroma of each column, then pairs of columns.
    __m128i slo0 = _mm_add_epi16(lo[0], lo[2]), shi0 = _mm_add_epi16(hi[0], hi[2]);
    __m128i slo1 = _mm_add_epi16(lo[1], lo[3]), shi1 = _mm_add_epi16(hi[1], hi[3]);
    __m128i uv = _mm_packs_epi32(ChromaPairsSSE2(slo0, shi0, slo1, shi1, cu02, cu13, cbias),
                                 ChromaPairsSSE2(slo0, shi0, slo1, shi1, cv02, cv13, cbias));
    uv = _mm_packus_epi16(uv, uv);
    const int32_t ub = _mm_cvtsi128_si32(uv), vb = _mm_cvtsi128_si32(_mm_srli_si128(uv, 4));
    std::memcpy(u + x / 2, &ub, 4);
    std::memcpy(v + x / 2, &vb, 4);
  }
  return x;
}

// Two lines of 16 pixels per step.
__attribute__((target("avx2"))) int RGB32To420AVX2(const uint8_t *s0, const uint8_t *s1, uint8_t *y0,
                                                   uint8_t *y1, uint8_t *u, uint8_t *v, int width,
                                                   const TPairCoefficients &k) {
  const __m256i mask = _mm256_set1_epi32(0x00FF00FF);
  const __m256i cy02 = _mm256_set1_epi32(Pair(k.y02)), cy13 = _mm256_set1_epi32(Pair(k.y13)),
                cu02 = _mm256_set1_epi32(Pair(k.u02)), cu13 = _mm256_set1_epi32(Pair(k.u13)),
                cv02 = _mm256_set1_epi32(Pair(k.v02)), cv13 = _mm256_set1_epi32(Pair(k.v13)),
                ybias = _mm256_set1_epi32(k.yBias), cbias = _mm256_set1_epi32(kChroma4Bias);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i a[4] = {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s0 + 4 * x)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s0 + 4 * x + 32)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s1 + 4 * x)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s1 + 4 * x + 32))};
    __m256i lo[4], hi[4], yv[4];
    for (int i = 0; i < 4; ++i) {
      lo[i] = _mm256_and_si256(a[i], mask);
      hi[i] = _mm256_and_si256(_mm256_srli_epi32(a[i], 8), mask);
      yv[i] = _mm256_srai_epi32(
          _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(lo[i], cy02), _mm256_madd_epi16(hi[i], cy13)),
                           ybias),
          15);
    }
    __m256i ys = _mm256_packus_epi16(_mm256_packs_epi32(yv[0], yv[1]), _mm256_packs_epi32(yv[2], yv[3]));
    ys = _mm256_permutevar8x32_epi32(ys, order);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y0 + x), _mm256_castsi256_si128(ys));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y1 + x), _mm256_extracti128_si256(ys, 1));
    __m256i slo0 = _mm256_add_epi16(lo[0], lo[2]), shi0 = _mm256_add_epi16(hi[0], hi[2]);
    __m256i slo1 = _mm256_add_epi16(lo[1], lo[3]), shi1 = _mm256_add_epi16(hi[1], hi[3]);
    __m256i uv = _mm256_packs_epi32(ChromaPairsAVX2(slo0, shi0, slo1, shi1, cu02, cu13, cbias),
                                    ChromaPairsAVX2(slo0, shi0, slo1, shi1, cv02, cv13, cbias));
    uv = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(uv, uv), order);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(u + x / 2), _mm256_castsi256_si128(uv));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(v + x / 2), _mm_srli_si128(_mm256_castsi256_si128(uv), 8));
  }
  return x;
}

// Per 32-bit pixel of 8: luma before the clamp, and the chroma contributions.
struct TPixelMathAVX2 {
  __m256i mask, cy02, cy13, cu02, cu13, cv02, cv13, ybias;
  __attribute__((target("avx2"))) explicit TPixelMathAVX2(const TPairCoefficients &k)
      : mask(_mm256_set1_epi32(0x00FF00FF)),
        cy02(_mm256_set1_epi32(Pair(k.y02))),
        cy13(_mm256_set1_epi32(Pair(k.y13))),
        cu02(_mm256_set1_epi32(Pair(k.u02))),
        cu13(_mm256_set1_epi32(Pair(k.u13))),
        cv02(_mm256_set1_epi32(Pair(k.v02))),
        cv13(_mm256_set1_epi32(Pair(k.v13))),
        ybias(_mm256_set1_epi32(k.yBias)) {}
  __attribute__((target("avx2"))) void operator()(__m256i a, __m256i &y, __m256i &u, __m256i &v) const {
    const __m256i lo = _mm256_and_si256(a, mask), hi = _mm256_and_si256(_mm256_srli_epi32(a, 8), mask);
    y = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(lo, cy02), _mm256_madd_epi16(hi, cy13)), ybias), 15);
    u = _mm256_add_epi32(_mm256_madd_epi16(lo, cu02), _mm256_madd_epi16(hi, cu13));
    v = _mm256_add_epi32(_mm256_madd_epi16(lo, cv02), _mm256_madd_epi16(hi, cv13));
  }
};

// One line of 32-bit pixels into luma and one chroma row, 16 pixels per step: chroma per pixel (4:4:4)
// or per pair of pixels (4:2:2), rounded as ChromaOfSum rounds.
__attribute__((target("avx2"))) int RGB32ToRowAVX2(const uint8_t *s, uint8_t *y, uint8_t *u, uint8_t *v,
                                                   int width, bool pairs, const TPairCoefficients &k) {
  const TPixelMathAVX2 math(k);
  const __m256i cbias = _mm256_set1_epi32((pairs ? 2 : 1) * ((128 << 15) + (1 << 14)));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i pairOrder = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1, 4, 5, 2,
                                             3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i yv[2], uc[2], vc[2];
    for (int i = 0; i < 2; ++i)
      math(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 4 * x + 32 * i)), yv[i], uc[i], vc[i]);
    if (!pairs) {
      for (int i = 0; i < 2; ++i) {
        uc[i] = _mm256_srai_epi32(_mm256_add_epi32(uc[i], cbias), 15);
        vc[i] = _mm256_srai_epi32(_mm256_add_epi32(vc[i], cbias), 15);
      }
      const __m256i yu = _mm256_permutevar8x32_epi32(
          _mm256_packus_epi16(_mm256_packs_epi32(yv[0], yv[1]), _mm256_packs_epi32(uc[0], uc[1])), order);
      const __m256i vv = _mm256_permutevar8x32_epi32(
          _mm256_packus_epi16(_mm256_packs_epi32(vc[0], vc[1]), _mm256_packs_epi32(vc[0], vc[1])), order);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(y + x), _mm256_castsi256_si128(yu));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(u + x), _mm256_extracti128_si256(yu, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(v + x), _mm256_castsi256_si128(vv));
      continue;
    }
    const __m256i ys = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packs_epi32(yv[0], yv[1]), _mm256_packs_epi32(yv[0], yv[1])), order);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y + x), _mm256_castsi256_si128(ys));
    // Pairs summed: lanes hold the pairs 0, 1, 4, 5 and 2, 3, 6, 7.
    const __m256i us = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(uc[0], uc[1]), cbias), 16);
    const __m256i vs = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(vc[0], vc[1]), cbias), 16);
    const __m256i w = _mm256_packs_epi32(us, vs);
    const __m256i b = _mm256_shuffle_epi8(
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w, w), order), pairOrder);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(u + x / 2), _mm256_castsi256_si128(b));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(v + x / 2), _mm_srli_si128(_mm256_castsi256_si128(b), 8));
  }
  return x;
}

// One line of 32-bit pixels into luma bytes and each pixel's chroma contributions (what RGBALineToYUV
// gives), 16 pixels per step; with `add`, the contributions are added to those at u and v.
__attribute__((target("avx2"))) int RGB32ToContributionsAVX2(const uint8_t *s, uint8_t *y, int32_t *u, int32_t *v,
                                                             int width, bool add, const TPairCoefficients &k) {
  const TPixelMathAVX2 math(k);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i yv[2];
    for (int i = 0; i < 2; ++i) {
      __m256i *pu = reinterpret_cast<__m256i *>(u + x + 8 * i), *pv = reinterpret_cast<__m256i *>(v + x + 8 * i);
      __m256i cu, cv;
      math(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 4 * x + 32 * i)), yv[i], cu, cv);
      if (add) {
        cu = _mm256_add_epi32(cu, _mm256_loadu_si256(pu));
        cv = _mm256_add_epi32(cv, _mm256_loadu_si256(pv));
      }
      _mm256_storeu_si256(pu, cu);
      _mm256_storeu_si256(pv, cv);
    }
    const __m256i ys = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packs_epi32(yv[0], yv[1]), _mm256_packs_epi32(yv[0], yv[1])), order);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y + x), _mm256_castsi256_si128(ys));
  }
  return x;
}

// Chroma bytes of sums over blocks of 2^shift pixels: ChromaOfSum, 16 per step.
__attribute__((target("avx2"))) int ChromaOfSumsAVX2(const int32_t *sums, int count, int shift, uint8_t *out) {
  const __m256i bias = _mm256_set1_epi32(((128 << 15) + (1 << 14)) << shift);
  const __m128i by = _mm_cvtsi32_si128(15 + shift);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i a = _mm256_sra_epi32(
        _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + i)), bias), by);
    const __m256i b = _mm256_sra_epi32(
        _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + i + 8)), bias), by);
    const __m256i p = _mm256_packs_epi32(a, b);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_packus_epi16(p, p), order)));
  }
  return i;
}

// 24-bit pixels to 32-bit ones with a fourth byte of 255, so that the 32-bit kernels serve them.
__attribute__((target("ssse3"))) int ExpandTo32SSSE3(const uint8_t *s, uint8_t *d, int width) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000));
  int x = 0;
  for (; x + 6 <= width; x += 4)  // each load takes 16 bytes of which 12 are used
    _mm_storeu_si128(
        reinterpret_cast<__m128i *>(d + 4 * x),
        _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 3 * x)), spread),
                     opaque));
  return x;
}

#endif  // ZEL_X86

void ExpandTo32(const uint8_t *s, uint8_t *d, int width, TColorConverterForm form) {
  int x = 0;
#ifdef ZEL_X86
  if (form >= CCF_SSSE3) x = ExpandTo32SSSE3(s, d, width);
#else
  (void)form;
#endif
  for (; x < width; ++x)
    d[4 * x] = s[3 * x], d[4 * x + 1] = s[3 * x + 1], d[4 * x + 2] = s[3 * x + 2], d[4 * x + 3] = 255;
}

}  // namespace

bool TRGBToYUVTable::CanConvert(EPixelFormat src, EPixelFormat dst) {
  const TPixelFormatInformation &s = PixelFormatInfo(src), &d = PixelFormatInfo(dst);
  return (s.color_space == CS_RGB || s.color_space == CS_GRAY) && s.pixel_type != PT_PALETTE &&
         (d.color_space == CS_YUV || d.color_space == CS_YUVJ);
}

TRGBToYUVTable::TRGBToYUVTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness,
                               float contrast, float saturation, TYUVStandard Standard)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt, brightness, contrast, saturation, Standard) {
  FFullScale = PixelFormatInfo(dst_pix_fmt).color_space == CS_YUVJ;
  FM = MakeRGBToYUVMatrix(Standard, FFullScale);
  const TRGBChannelLayout &sl = RGBChannelLayout(src_pix_fmt);
  // Palettes come here only from the palette converter, for the row and block paths below.
  const bool palette = sl.packing == CP_PALETTE;
  if (sl.packing == CP_NONE || (palette && FForm == CCF_PLAIN) || !CanWriteYUV(dst_pix_fmt)) return;
  const bool to420 = dst_pix_fmt == PFMT_YUV420P || dst_pix_fmt == PFMT_YUVJ420P ||
                     dst_pix_fmt == PFMT_NV12 || dst_pix_fmt == PFMT_NV21;
  const TPixelFormatInformation &di = PixelFormatInfo(dst_pix_fmt);
  // Paths of their own (the plain form keeps the line writer, the reference of the others): byte
  // layouts into one chroma row per line, and grey bytes into planar layouts.
  // Other RGB layouts take the row path into packed 4:2:2 through canonical lines (into planar layouts,
  // the block path).
  const bool packedRows = di.pixel_type != PT_PLANAR && di.nb_planes == 1 && di.alpha_plane == 3;
  const bool rows = di.y_chroma_shift == 0 && di.x_chroma_shift <= 1 &&
                    (sl.packing == CP_BYTES ? di.pixel_type != PT_PLANAR ? packedRows : di.nb_planes == 3
                                            : packedRows && !IsGrey(sl));
  const bool grey = IsGrey(sl) && (di.pixel_type == PT_PLANAR ? di.nb_planes == 3 || di.nb_planes == 2
                                                               : dst_pix_fmt == PFMT_YUYV422 ||
                                                                     dst_pix_fmt == PFMT_UYVY422);
  const bool blocks = !IsGrey(sl) && di.pixel_type == PT_PLANAR && (di.nb_planes == 3 || di.nb_planes == 2);
  if (to420 && sl.packing == CP_BYTES) {
    FConvert = [this](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
      Convert420(s, d, start, start + count);
    };
  } else if ((rows || grey) && FForm > CCF_PLAIN) {
    FConvert = [this, grey](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
      if (grey)
        ConvertGrey(s, d, start, start + count);
      else
        ConvertRows(s, d, start, start + count);
    };
  } else if (blocks && FForm > CCF_PLAIN) {
    FConvert = [this](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
      ConvertBlocks(s, d, start, start + count);
    };
  } else if (!palette) {
    FConvert = [this](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
      ConvertGeneric(s, d, start, start + count);
    };
  }
}

namespace {

// Canonical entries of the picture's palette, for the readers of palette layouts (empty for others).
std::vector<uint8_t> CanonicalPalette(const TZelPictureBase &src) {
  std::vector<uint8_t> rgba;
  if (RGBChannelLayout(src.pixel_format).packing == CP_PALETTE) {
    rgba.resize(size_t(PaletteEntries(src.pixel_format)) * 4);
    PaletteToRGBA(src.pixel_format, src.data[1], rgba.data());
  }
  return rgba;
}

}  // namespace

void TRGBToYUVTable::ConvertGeneric(const TZelPictureBase &src, const TZelPictureBase &dst, int y0,
                                    int y1) const {
  const int w = src.width;
  const TRGBChannelLayout &sl = RGBChannelLayout(src_pix);
  const bool grey = IsGrey(sl);
  std::vector<uint8_t> rgba(size_t(w) * 4);
  const TMatrix m = FM;
  const bool full = FFullScale;
  WriteYUVBand(dst, y0, y1, [&](int y, uint8_t *Y, int32_t *U, int32_t *V, uint8_t *A) {
    ReadRGBLine(sl, src.data[0] + ptrdiff_t(y) * src.linesize[0], w, nullptr, rgba.data());
    if (grey)
      GreyLineToYUV(rgba.data(), w, full, Y, U, V, A);
    else
      RGBALineToYUV(rgba.data(), w, m, Y, U, V, A);
  });
}

void TRGBToYUVTable::Convert420(const TZelPictureBase &src, const TZelPictureBase &dst, int y0,
                                int y1) const {
  const int w = src.width;
  const TRGBChannelLayout &sl = RGBChannelLayout(src_pix);
  const int step = sl.pixel_bytes, pr = sl.pos[CH_R], pg = sl.pos[CH_G], pb = sl.pos[CH_B], pa = sl.pos[CH_A];
  const TPairCoefficients k = PairCoefficients(FM, sl);
  // 24-bit lines are widened to 32 bits for the kernels (their fourth byte has no coefficient).
  std::vector<uint8_t> wide(step == 3 && FForm >= CCF_SSE2 ? 8 * size_t(w) : 0);
  // Semi-planar destinations get their chroma rows in buffers first, then interleaved.
  const bool pairs = dst_pix == PFMT_NV12 || dst_pix == PFMT_NV21;
  std::vector<uint8_t> rows(pairs ? 2 * size_t(w + 1) : 0);
  for (int y = y0; y < y1; y += 2) {
    if (y + 1 >= y1) {  // the last line of an odd picture is a block of one line
      ConvertGeneric(src, dst, y, y + 1);
      break;
    }
    const uint8_t *s0 = src.data[0] + ptrdiff_t(y) * src.linesize[0], *s1 = s0 + src.linesize[0];
    uint8_t *l0 = dst.data[0] + ptrdiff_t(y) * dst.linesize[0], *l1 = l0 + dst.linesize[0];
    uint8_t *u = pairs ? rows.data() : dst.data[1] + ptrdiff_t(y / 2) * dst.linesize[1];
    uint8_t *v = pairs ? rows.data() + w + 1 : dst.data[2] + ptrdiff_t(y / 2) * dst.linesize[2];
    int x = 0;
#ifdef ZEL_X86
    if (FForm >= CCF_SSE2) {
      const uint8_t *k0 = s0, *k1 = s1;
      if (step == 3) {
        ExpandTo32(s0, wide.data(), w, FForm);
        ExpandTo32(s1, wide.data() + 4 * size_t(w), w, FForm);
        k0 = wide.data(), k1 = wide.data() + 4 * size_t(w);
      }
      x = FForm >= CCF_AVX2 ? RGB32To420AVX2(k0, k1, l0, l1, u, v, w, k)
                            : RGB32To420SSE2(k0, k1, l0, l1, u, v, w, k);
    }
#endif
    for (; x < w; x += 2) {
      int64_t su = 0, sv = 0;
      int n = 0;
      for (int line = 0; line < 2; ++line) {
        const uint8_t *s = line ? s1 : s0;
        uint8_t *l = line ? l1 : l0;
        for (int i = x; i < x + 2 && i < w; ++i, ++n) {
          const uint8_t *p = s + step * i;
          const int r = p[pr], g = p[pg], b = p[pb];
          l[i] = LumaOfRGB(FM, r, g, b);
          su += ChromaUOfRGB(FM, r, g, b);
          sv += ChromaVOfRGB(FM, r, g, b);
        }
      }
      u[x / 2] = ChromaOfSum(su, n);
      v[x / 2] = ChromaOfSum(sv, n);
    }
    if (pairs) {
      uint8_t *c = dst.data[1] + ptrdiff_t(y / 2) * dst.linesize[1];
      const uint8_t *first = dst_pix == PFMT_NV12 ? u : v, *second = dst_pix == PFMT_NV12 ? v : u;
      for (int i = 0; i < (w + 1) / 2; ++i) c[2 * i] = first[i], c[2 * i + 1] = second[i];
    }
    if (dst.data[3]) {
      for (int line = 0; line < 2; ++line) {
        const uint8_t *s = line ? s1 : s0;
        uint8_t *a = dst.data[3] + ptrdiff_t(y + line) * dst.linesize[3];
        for (int i = 0; i < w; ++i) a[i] = pa >= 0 ? s[step * i + pa] : 255;
      }
    }
  }
}

void TRGBToYUVTable::ConvertRows(const TZelPictureBase &src, const TZelPictureBase &dst, int y0, int y1) const {
  const int w = src.width;
  const TRGBChannelLayout &sl = RGBChannelLayout(src_pix);
  // Layouts other than bytes are read as canonical 32-bit lines.
  const bool bytes = sl.packing == CP_BYTES;
  const TRGBChannelLayout &kl = bytes ? sl : RGBChannelLayout(PFMT_RGBA32);
  const TPixelFormatInformation &di = PixelFormatInfo(dst_pix);
  const int step = kl.pixel_bytes, pr = kl.pos[CH_R], pg = kl.pos[CH_G], pb = kl.pos[CH_B], pa = kl.pos[CH_A];
  const int xs = DstXShift, cw = (w + (1 << xs) - 1) >> xs;
  const bool planar = di.pixel_type == PT_PLANAR;
  const int yo = dst_pix == PFMT_UYVY422 ? 1 : 0, co = 1 - yo;  // packed: luma and chroma bytes
  const TMatrix m = FM;
  const TPairCoefficients k = PairCoefficients(FM, kl);
  std::vector<uint8_t> buf(planar ? 0 : size_t(w) + 2 * size_t(cw));
  // 24-bit lines are widened to 32 bits for the kernel (their fourth byte has no coefficient).
  std::vector<uint8_t> wide((step == 3 && FForm >= CCF_AVX2) || !bytes ? 4 * size_t(w) : 0);
  const std::vector<uint8_t> palette = CanonicalPalette(src);
  const TLineReader read = bytes ? TLineReader() : CanonicalReader(sl, palette.data(), FForm);
  for (int y = y0; y < y1; ++y) {
    const uint8_t *s = src.data[0] + ptrdiff_t(y) * src.linesize[0];
    if (!bytes) {
      read(s, w, wide.data());
      s = wide.data();
    }
    uint8_t *Y = planar ? dst.data[0] + ptrdiff_t(y) * dst.linesize[0] : buf.data();
    uint8_t *U = planar ? dst.data[1] + ptrdiff_t(y) * dst.linesize[1] : buf.data() + w;
    uint8_t *V = planar ? dst.data[2] + ptrdiff_t(y) * dst.linesize[2] : U + cw;
    int done = 0;
#ifdef ZEL_X86
    if (FForm >= CCF_AVX2) {
      const uint8_t *k32 = s;
      if (step == 3) {
        ExpandTo32(s, wide.data(), w, FForm);
        k32 = wide.data();
      }
      done = RGB32ToRowAVX2(k32, Y, U, V, w, xs == 1, k);
    }
#endif
    for (int cx = done >> xs; cx < cw; ++cx) {
      int32_t su = 0, sv = 0;
      const int x0 = cx << xs, x1 = std::min(w, (cx + 1) << xs);
      for (int x = x0; x < x1; ++x) {
        const uint8_t *p = s + step * x;
        const int r = p[pr], g = p[pg], b = p[pb];
        Y[x] = LumaOfRGB(m, r, g, b);
        su += ChromaUOfRGB(m, r, g, b);
        sv += ChromaVOfRGB(m, r, g, b);
      }
      U[cx] = ChromaOfSum(su, x1 - x0);
      V[cx] = ChromaOfSum(sv, x1 - x0);
    }
    if (!planar) {
      // Pairs of pixels; an odd last pixel repeats its luma, as the line writer does.
      uint8_t *l = dst.data[0] + ptrdiff_t(y) * dst.linesize[0];
      for (int cx = 0; cx < cw; ++cx, l += 4) {
        l[yo] = Y[2 * cx];
        l[yo + 2] = Y[std::min(2 * cx + 1, w - 1)];
        l[co] = U[cx];
        l[co + 2] = V[cx];
      }
    }
    if (dst.data[3] && di.alpha_plane == 3) {
      uint8_t *a = dst.data[3] + ptrdiff_t(y) * dst.linesize[3];
      for (int x = 0; x < w; ++x) a[x] = pa >= 0 ? s[step * x + pa] : 255;
    }
  }
}

void TRGBToYUVTable::ConvertBlocks(const TZelPictureBase &src, const TZelPictureBase &dst, int y0,
                                   int y1) const {
  const int w = src.width, xs = DstXShift, bh = 1 << DstYShift, cw = (w + (1 << xs) - 1) >> xs;
  const TRGBChannelLayout &sl = RGBChannelLayout(src_pix);
  // 32-bit byte layouts go to the kernel as they are, 24-bit ones widened with an opaque fourth byte,
  // every other layout as canonical pixels.
  const bool as32 = sl.packing == CP_BYTES && sl.pixel_bytes == 4, widen = sl.packing == CP_BYTES && !as32;
  const TRGBChannelLayout &kl = as32 || widen ? sl : RGBChannelLayout(PFMT_RGBA32);
  const TPairCoefficients k = PairCoefficients(FM, kl);
  const int pr = kl.pos[CH_R], pg = kl.pos[CH_G], pb = kl.pos[CH_B], pa = as32 ? kl.pos[CH_A] : 3;
  const TPixelFormatInformation &di = PixelFormatInfo(dst_pix);
  const bool alpha = dst.data[3] && di.alpha_plane == 3;
  std::vector<uint8_t> wide(as32 ? 0 : 4 * size_t(w));
  const std::vector<uint8_t> palette = CanonicalPalette(src);
  const TLineReader read = as32 || widen ? TLineReader() : CanonicalReader(sl, palette.data(), FForm);
  std::vector<int32_t> sums(4 * size_t(cw) + 2 * size_t(w));
  int32_t *su = sums.data(), *sv = su + cw, *cu = sv + cw, *cv = cu + w;
  uint8_t *bytes = reinterpret_cast<uint8_t *>(cv + w);  // finished chroma of a row: U then V
  for (int y = y0; y < y1; y += bh) {
    const int count = std::min(bh, y1 - y);
    if (xs > 0) std::fill(su, su + 2 * size_t(cw), 0);
    for (int r = 0; r < count; ++r) {
      const uint8_t *line = src.data[0] + ptrdiff_t(y + r) * src.linesize[0], *s = line;
      if (widen) {
        ExpandTo32(line, wide.data(), w, FForm);
        s = wide.data();
      } else if (!as32) {
        read(line, w, wide.data());
        s = wide.data();
      }
      uint8_t *Y = dst.data[0] + ptrdiff_t(y + r) * dst.linesize[0];
      // Full chroma sums in place; blocks wider than a pixel collect each line's contributions first.
      const bool add = xs == 0 && r > 0;
      int32_t *lu = xs == 0 ? su : cu, *lv = xs == 0 ? sv : cv;
      int x = 0;
#ifdef ZEL_X86
      if (FForm >= CCF_AVX2) x = RGB32ToContributionsAVX2(s, Y, lu, lv, w, add, k);
#endif
      for (; x < w; ++x) {
        const uint8_t *p = s + 4 * x;
        Y[x] = LumaOfRGB(FM, p[pr], p[pg], p[pb]);
        const int32_t u = ChromaUOfRGB(FM, p[pr], p[pg], p[pb]), v = ChromaVOfRGB(FM, p[pr], p[pg], p[pb]);
        lu[x] = add ? lu[x] + u : u;
        lv[x] = add ? lv[x] + v : v;
      }
      if (xs > 0)
        for (x = 0; x < w; ++x) su[x >> xs] += cu[x], sv[x >> xs] += cv[x];
      if (alpha) {
        uint8_t *a = dst.data[3] + ptrdiff_t(y + r) * dst.linesize[3];
        for (x = 0; x < w; ++x) a[x] = s[4 * x + pa];
      }
    }
    int cx = 0;
#ifdef ZEL_X86
    // Whole blocks of a power of two pixels by shifts (the last block may be cut by the edge).
    if (FForm >= CCF_AVX2 && (count & (count - 1)) == 0) {
      const int shift = __builtin_ctz(unsigned(count)) + xs, whole = w >> xs;
      cx = ChromaOfSumsAVX2(su, whole, shift, bytes);
      ChromaOfSumsAVX2(sv, whole, shift, bytes + cw);
    }
#endif
    for (; cx < cw; ++cx) {
      const int n = count * (std::min(w, (cx + 1) << xs) - (cx << xs));
      bytes[cx] = ChromaOfSum(su[cx], n);
      bytes[cw + cx] = ChromaOfSum(sv[cx], n);
    }
    const int cy = y >> DstYShift;
    if (di.nb_planes == 2) {
      uint8_t *c = dst.data[1] + ptrdiff_t(cy) * dst.linesize[1];
      const int ui = dst_pix == PFMT_NV12 ? 0 : 1;
      for (int cx = 0; cx < cw; ++cx) c[2 * cx + ui] = bytes[cx], c[2 * cx + 1 - ui] = bytes[cw + cx];
    } else {
      std::memcpy(dst.data[1] + ptrdiff_t(cy) * dst.linesize[1], bytes, size_t(cw));
      std::memcpy(dst.data[2] + ptrdiff_t(cy) * dst.linesize[2], bytes + cw, size_t(cw));
    }
  }
}

#ifdef ZEL_X86
// Luma bytes into packed 4:2:2 with neutral chroma, 16 pixels per step: each luma byte and a 128, in
// the order of the layout (UYVY: chroma first). Answers the pairs written.
__attribute__((target("avx2"))) static int GreyPairsAVX2(const uint8_t *Y, uint8_t *out, int width, bool uyvy) {
  const __m256i neutral = _mm256_set1_epi16(int16_t(uyvy ? 0x0080 : 0x8000));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i w = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Y + x)));
    if (uyvy) w = _mm256_slli_epi16(w, 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * x), _mm256_or_si256(w, neutral));
  }
  return x / 2;
}
#endif

void TRGBToYUVTable::ConvertGrey(const TZelPictureBase &src, const TZelPictureBase &dst, int y0, int y1) const {
  const int w = src.width, cw = (w + (1 << DstXShift) - 1) >> DstXShift;
  const TRGBChannelLayout &sl = RGBChannelLayout(src_pix);
  const TPixelFormatInformation &di = PixelFormatInfo(dst_pix);
  // Grey bytes are read as they are; the other grey layouts into grey and alpha bytes, as ReadRGBLine
  // reads them.
  const bool direct = sl.packing == CP_GRAY8, planar = di.pixel_type == PT_PLANAR;
  const bool alpha = dst.data[3] && di.alpha_plane == 3, withAlpha = sl.packing == CP_GRAYALPHA;
  std::vector<uint8_t> grey(direct ? 0 : 2 * size_t(w)), luma(planar ? 0 : size_t(w));
  uint8_t *ga = grey.data() + w;  // alpha of the grey-alpha layout
  // One-bit pixels: the eight luma bytes of each source byte (the range map applied here).
  const bool mono = sl.packing == CP_MONO;
  uint8_t bits[256][8];
  if (mono)
    for (int b = 0; b < 256; ++b)
      for (int i = 0; i < 8; ++i) {
        const uint8_t g = (((b >> (7 - i)) & 1) != int(sl.invert)) ? 255 : 0;
        bits[b][i] = FFullScale ? g : FullToVideoY[g];
      }
  const int yo = dst_pix == PFMT_UYVY422 ? 1 : 0, co = 1 - yo;  // packed: luma and chroma bytes
  const bool run = direct && planar && src.linesize[0] == w && dst.linesize[0] == w;
  // A grey pixel has no chroma: every block gives 128.
  for (int y = y0; y < y1; ++y) {
    const uint8_t *line = src.data[0] + ptrdiff_t(y) * src.linesize[0], *g = line;
    if (!direct) {
      uint8_t *o = grey.data();
      if (sl.packing == CP_GRAY16) {
        // 16-bit grey narrows as ReadRGBLine does: full range.
        NarrowSamples16(line, w, sl.big_endian, true, o, FForm);
      } else if (withAlpha) {
        for (int x = 0; x < w; ++x) o[x] = line[2 * x], ga[x] = line[2 * x + 1];
      } else {
        for (int x = 0; x < w; x += 8) std::memcpy(o + x, bits[line[x >> 3]], size_t(std::min(8, w - x)));
      }
      g = o;
    }
    uint8_t *l = planar ? dst.data[0] + ptrdiff_t(y) * dst.linesize[0] : luma.data();
    if (FFullScale && run) {
      // Rows without padding on both sides: the band's luma is one copy, made at its first line.
      if (y == y0) std::memcpy(l, g, size_t(w) * size_t(y1 - y0));
    } else if (FFullScale || mono) {
      std::memcpy(l, g, size_t(w));
    } else {
      for (int x = 0; x < w; ++x) l[x] = FullToVideoY[g[x]];
    }
    if (!planar) {
      // Pairs of pixels; an odd last pixel repeats its luma, as the line writer does.
      uint8_t *p = dst.data[0] + ptrdiff_t(y) * dst.linesize[0];
      int cx = 0;
#ifdef ZEL_X86
      if (FForm >= CCF_AVX2) cx = GreyPairsAVX2(l, p, w, yo == 1);
      p += 4 * ptrdiff_t(cx);
#endif
      for (; cx < cw; ++cx, p += 4) {
        p[yo] = l[2 * cx];
        p[yo + 2] = l[std::min(2 * cx + 1, w - 1)];
        p[co] = p[co + 2] = 128;
      }
    } else if (y % (1 << DstYShift) == 0) {
      // Chroma rows without padding: the band's rows are one fill, made at its first line.
      const ptrdiff_t cy = y >> DstYShift, rows = ((y1 - 1) >> DstYShift) - cy + 1;
      const size_t bytes = di.nb_planes == 2 ? 2 * size_t(cw) : size_t(cw);
      for (int p = 1; p < di.nb_planes; ++p) {
        if (dst.linesize[p] == ptrdiff_t(bytes)) {
          if (y == y0) std::memset(dst.data[p] + cy * dst.linesize[p], 128, bytes * size_t(rows));
        } else {
          std::memset(dst.data[p] + cy * dst.linesize[p], 128, bytes);
        }
      }
    }
    if (alpha) {
      uint8_t *a = dst.data[3] + ptrdiff_t(y) * dst.linesize[3];
      if (withAlpha)
        std::memcpy(a, ga, size_t(w));
      else
        std::memset(a, 255, size_t(w));
    }
  }
}
