// YUV to RGB: table lookups in the reference form, the same integers in 16-bit lanes in the SIMD forms.
// A channel value is L(Y + offset), where the per-chroma offsets and the clamped luma map L come from
// MakeYUVToRGBConstants; the SIMD forms compute offset and map with rounding multiplies whose results
// equal the table entries exactly (see the header for the formulas).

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

bool IsRGBDestination(EPixelFormat f) {
  const TPixelFormatInformation &i = PixelFormatInfo(f);
  return i.color_space == CS_RGB && i.pixel_type == PT_PACKED && RGBChannelLayout(f).packing != CP_NONE;
}

// Layouts that PackRGBALine fills from canonical 32-bit lines.
bool IsPackedLayout(const TRGBChannelLayout &l) {
  return l.packing == CP_FIELDS16 || l.packing == CP_FIELDS8 || l.packing == CP_NIBBLES || l.packing == CP_WORDS;
}

// Constants of one line kernel call, prepared in 16-bit form.
struct TLineConstants {
  int16_t KR, KGU, KGV, KB;  // Q14 chroma coefficients
  int16_t OY2;               // twice the luma offset
  int16_t CY;                // luma gain, Q14
};

#ifdef ZEL_X86

// (a * b + 2^14) >> 15 with SSE2 only: the 32-bit product from its halves. Exact while the result
// stays within 16 bits, which the converters' ranges guarantee.
__attribute__((target("sse2"))) inline __m128i MulHRS(__m128i a, __m128i b) {
  __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epi16(a, b);
  __m128i t = _mm_or_si128(_mm_slli_epi16(hi, 2), _mm_srli_epi16(lo, 14));
  return _mm_srai_epi16(_mm_add_epi16(t, _mm_set1_epi16(1)), 1);
}

// Eight pixels per step; chroma sample i serves pixels 2i and 2i + 1. Bytes b0..b3 name the channel
// (0 R, 1 G, 2 B, 3 A) at each byte of the destination pixel.
template <int b0, int b1, int b2, int b3>
__attribute__((target("sse2"))) int YUV422LineSSE2(const uint8_t *Y, const uint8_t *U, const uint8_t *V,
                                                   uint8_t *out, int width, const TLineConstants &k) {
  const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
  const __m128i kr = _mm_set1_epi16(k.KR), kgu = _mm_set1_epi16(k.KGU), kgv = _mm_set1_epi16(k.KGV),
                kb = _mm_set1_epi16(k.KB), oy = _mm_set1_epi16(k.OY2), cy = _mm_set1_epi16(k.CY),
                alpha = _mm_set1_epi16(255);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    int32_t u4, v4;
    std::memcpy(&u4, U + x / 2, 4);
    std::memcpy(&v4, V + x / 2, 4);
    __m128i u = _mm_cvtsi32_si128(u4), v = _mm_cvtsi32_si128(v4);
    u = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(u, zero), c128), 2);
    v = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(v, zero), c128), 2);
    __m128i ro = _mm_sub_epi16(MulHRS(v, kr), oy);
    __m128i go = _mm_sub_epi16(_mm_add_epi16(MulHRS(u, kgu), MulHRS(v, kgv)), oy);
    __m128i bo = _mm_sub_epi16(MulHRS(u, kb), oy);
    ro = _mm_unpacklo_epi16(ro, ro);
    go = _mm_unpacklo_epi16(go, go);
    bo = _mm_unpacklo_epi16(bo, bo);
    __m128i y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(Y + x)), zero);
    y = _mm_add_epi16(y, y);
    __m128i ch[4];
    ch[0] = _mm_add_epi16(y, ro);
    ch[1] = _mm_add_epi16(y, go);
    ch[2] = _mm_add_epi16(y, bo);
    for (int c = 0; c < 3; ++c) ch[c] = MulHRS(ch[c], cy);
    ch[3] = alpha;
    __m128i p02 = _mm_packus_epi16(ch[b0], ch[b2]), p13 = _mm_packus_epi16(ch[b1], ch[b3]);
    __m128i lo = _mm_unpacklo_epi8(p02, p13), hi = _mm_unpackhi_epi8(p02, p13);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x), _mm_unpacklo_epi16(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x + 16), _mm_unpackhi_epi16(lo, hi));
  }
  return x;
}

// Both lines of a chroma row (Y1 and out1 nil for one line), 32 pixels per step: the chroma offsets
// are computed once for the two lines, and the lane order of the byte unpacks matches that of the
// chroma duplication, so the pixels come out in order without shuffles of the luma.
__attribute__((target("avx2"))) inline __m256i LumaMapAVX2(__m256i twiceIndex, __m256i cyh) {
  // (i * CY + 2^14) >> 15 is the luma map of the half-step index i, in one multiply.
  return _mm256_mulhrs_epi16(twiceIndex, cyh);
}

template <bool stream>
__attribute__((target("avx2"))) inline void Store256(uint8_t *p, __m256i v) {
  if (stream)
    _mm256_stream_si256(reinterpret_cast<__m256i *>(p), v);
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

template <int b0, int b1, int b2, int b3, bool stream = false>
__attribute__((target("avx2"))) int YUVLinesAVX2(const uint8_t *Y0, const uint8_t *Y1, const uint8_t *U,
                                                 const uint8_t *V, uint8_t *out0, uint8_t *out1, int width,
                                                 const TLineConstants &k) {
  const __m256i c128 = _mm256_set1_epi16(128), zero = _mm256_setzero_si256(), alpha = _mm256_set1_epi8(-1);
  const __m256i kr = _mm256_set1_epi16(k.KR), kgu = _mm256_set1_epi16(k.KGU), kgv = _mm256_set1_epi16(k.KGV),
                kb = _mm256_set1_epi16(k.KB), oy = _mm256_set1_epi16(k.OY2), cyh = _mm256_set1_epi16(k.CY);
  // Dwords 0, 2, 4, 6 to the low lane and 1, 3, 5, 7 to the high one: with this order of luma and
  // chroma, the byte and word unpacks leave every 16 bytes holding 4 whole pixels in order.
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i u = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(U + x / 2)));
    __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(V + x / 2)));
    u = _mm256_permutevar8x32_epi32(_mm256_slli_epi16(_mm256_sub_epi16(u, c128), 2), order);
    v = _mm256_permutevar8x32_epi32(_mm256_slli_epi16(_mm256_sub_epi16(v, c128), 2), order);
    const __m256i ro = _mm256_sub_epi16(_mm256_mulhrs_epi16(v, kr), oy);
    const __m256i go =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_mulhrs_epi16(u, kgu), _mm256_mulhrs_epi16(v, kgv)), oy);
    const __m256i bo = _mm256_sub_epi16(_mm256_mulhrs_epi16(u, kb), oy);
    const __m256i off[2][3] = {
        {_mm256_unpacklo_epi16(ro, ro), _mm256_unpacklo_epi16(go, go), _mm256_unpacklo_epi16(bo, bo)},
        {_mm256_unpackhi_epi16(ro, ro), _mm256_unpackhi_epi16(go, go), _mm256_unpackhi_epi16(bo, bo)}};
    for (int line = 0; line < 2; ++line) {
      const uint8_t *Y = line ? Y1 : Y0;
      if (!Y) break;
      uint8_t *out = (line ? out1 : out0) + 4 * x;
      const __m256i y =
          _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(Y + x)), order);
      __m256i ylo = _mm256_unpacklo_epi8(y, zero), yhi = _mm256_unpackhi_epi8(y, zero);
      ylo = _mm256_add_epi16(ylo, ylo);
      yhi = _mm256_add_epi16(yhi, yhi);
      __m256i ch[4];
      for (int c = 0; c < 3; ++c)
        ch[c] = _mm256_packus_epi16(LumaMapAVX2(_mm256_add_epi16(ylo, off[0][c]), cyh),
                                    LumaMapAVX2(_mm256_add_epi16(yhi, off[1][c]), cyh));
      ch[3] = alpha;
      const __m256i lo01 = _mm256_unpacklo_epi8(ch[b0], ch[b1]), hi01 = _mm256_unpackhi_epi8(ch[b0], ch[b1]);
      const __m256i lo23 = _mm256_unpacklo_epi8(ch[b2], ch[b3]), hi23 = _mm256_unpackhi_epi8(ch[b2], ch[b3]);
      Store256<stream>(out, _mm256_unpacklo_epi16(lo01, lo23));
      Store256<stream>(out + 32, _mm256_unpackhi_epi16(lo01, lo23));
      Store256<stream>(out + 64, _mm256_unpacklo_epi16(hi01, hi23));
      Store256<stream>(out + 96, _mm256_unpackhi_epi16(hi01, hi23));
    }
  }
  return x;
}

// The AVX-512 form: 256-bit vectors with the BW, VL and VBMI instructions. Pixels stay in their natural
// order; the chroma offsets are doubled by word permutes, and the channels, packed two per vector, are
// interleaved into whole pixels by one two-table byte permute per 32 bytes.
#define ZEL_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))

// Offsets of the 32 pixels served by the 16 chroma samples at U and V: off[h][c] for pixels 16h ..
// 16h + 15, channel c (0 R, 1 G, 2 B).
ZEL_TARGET_AVX512 inline void ChromaOffsetsAVX512(const uint8_t *U, const uint8_t *V, const TLineConstants &k,
                                                  __m256i off[2][3]) {
  const __m256i c128 = _mm256_set1_epi16(128), oy = _mm256_set1_epi16(k.OY2);
  const __m256i dupLo = _mm256_setr_epi16(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
  const __m256i dupHi = _mm256_add_epi16(dupLo, _mm256_set1_epi16(8));
  __m256i u = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(U)));
  __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(V)));
  u = _mm256_slli_epi16(_mm256_sub_epi16(u, c128), 2);
  v = _mm256_slli_epi16(_mm256_sub_epi16(v, c128), 2);
  const __m256i o[3] = {_mm256_sub_epi16(_mm256_mulhrs_epi16(v, _mm256_set1_epi16(k.KR)), oy),
                        _mm256_sub_epi16(_mm256_add_epi16(_mm256_mulhrs_epi16(u, _mm256_set1_epi16(k.KGU)),
                                                          _mm256_mulhrs_epi16(v, _mm256_set1_epi16(k.KGV))),
                                         oy),
                        _mm256_sub_epi16(_mm256_mulhrs_epi16(u, _mm256_set1_epi16(k.KB)), oy)};
  for (int c = 0; c < 3; ++c) {
    off[0][c] = _mm256_permutexvar_epi16(dupLo, o[c]);
    off[1][c] = _mm256_permutexvar_epi16(dupHi, o[c]);
  }
}

// Channels R, G, B of the 16 pixels from Y on, as words (before clamping).
ZEL_TARGET_AVX512 inline void ChannelsAVX512(const uint8_t *Y, const __m256i off[3], __m256i cy,
                                             __m256i ch[3]) {
  __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Y)));
  y = _mm256_add_epi16(y, y);
  for (int c = 0; c < 3; ++c) ch[c] = _mm256_mulhrs_epi16(_mm256_add_epi16(y, off[c]), cy);
}

// Byte permutes that gather whole pixels from two vectors. Channel bytes are named as in the SSE2 form.
struct TPermute32 {
  alignas(32) uint8_t idx[2][32];
};
// 32-bit pixels from P = pack(R, G) and Q = pack(B, 255), for the pixels of 128-bit half j.
constexpr TPermute32 MakePermute32(int b0, int b1, int b2, int b3) {
  TPermute32 t{};
  const int b[4] = {b0, b1, b2, b3};
  for (int j = 0; j < 2; ++j)
    for (int p = 0; p < 8; ++p)
      for (int i = 0; i < 4; ++i) {
        const int at = 16 * j + p;
        t.idx[j][4 * p + i] = uint8_t(b[i] == 0   ? at
                                      : b[i] == 1 ? at + 8
                                      : b[i] == 2 ? 32 + at
                                                  : 32 + 16 * j + 8);
      }
  return t;
}

// Both lines of a chroma row, 32 pixels per step: write(Y, off, out) converts the 32 pixels from Y on.
template <int pixelBytes, class TWrite>
ZEL_TARGET_AVX512 inline int LinesAVX512(const uint8_t *Y0, const uint8_t *Y1, const uint8_t *U,
                                         const uint8_t *V, uint8_t *out0, uint8_t *out1, int width,
                                         const TLineConstants &k, const TWrite &write) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i off[2][3];
    ChromaOffsetsAVX512(U + x / 2, V + x / 2, k, off);
    write(Y0 + x, off, out0 + pixelBytes * x);
    if (Y1) write(Y1 + x, off, out1 + pixelBytes * x);
  }
  return x;
}

template <int b0, int b1, int b2, int b3, bool stream>
struct TWrite32AVX512 {
  static constexpr TPermute32 kPermute = MakePermute32(b0, b1, b2, b3);
  __m256i cy, opaque, idx0, idx1;
  ZEL_TARGET_AVX512 explicit TWrite32AVX512(const TLineConstants &k)
      : cy(_mm256_set1_epi16(k.CY)),
        opaque(_mm256_set1_epi16(255)),
        idx0(_mm256_load_si256(reinterpret_cast<const __m256i *>(kPermute.idx[0]))),
        idx1(_mm256_load_si256(reinterpret_cast<const __m256i *>(kPermute.idx[1]))) {}
  ZEL_TARGET_AVX512 void operator()(const uint8_t *Y, const __m256i off[2][3], uint8_t *out) const {
    for (int h = 0; h < 2; ++h) {
      __m256i ch[3];
      ChannelsAVX512(Y + 16 * h, off[h], cy, ch);
      const __m256i p = _mm256_packus_epi16(ch[0], ch[1]), q = _mm256_packus_epi16(ch[2], opaque);
      Store256<stream>(out + 64 * h, _mm256_permutex2var_epi8(p, idx0, q));
      Store256<stream>(out + 64 * h + 32, _mm256_permutex2var_epi8(p, idx1, q));
    }
  }
};

template <int b0, int b1, int b2, int b3, bool stream = false>
ZEL_TARGET_AVX512 int YUVLinesAVX512(const uint8_t *Y0, const uint8_t *Y1, const uint8_t *U, const uint8_t *V,
                                     uint8_t *out0, uint8_t *out1, int width, const TLineConstants &k) {
  return LinesAVX512<4>(Y0, Y1, U, V, out0, out1, width, k, TWrite32AVX512<b0, b1, b2, b3, stream>(k));
}

// The same with 512-bit vectors, 64 pixels of both lines per step: half the instructions of the form
// above, where the conversion runs out of instructions before the caches run out of bandwidth.
// Byte permutes of 32-bit pixels from P = pack(R, G) and Q = pack(B, 255) of 32 pixels, for pixels
// 16j .. 16j + 15 (the packs interleave 8 pixels per 128-bit lane).
struct TPermute32x64 {
  alignas(64) uint8_t idx[2][64];
};
constexpr TPermute32x64 MakePermute32x64(int b0, int b1, int b2, int b3) {
  TPermute32x64 t{};
  const int b[4] = {b0, b1, b2, b3};
  for (int j = 0; j < 2; ++j)
    for (int p = 0; p < 16; ++p) {
      const int px = 16 * j + p, at = 16 * (px / 8) + px % 8;
      for (int i = 0; i < 4; ++i)
        t.idx[j][4 * p + i] = uint8_t(b[i] == 0   ? at
                                      : b[i] == 1 ? at + 8
                                      : b[i] == 2 ? 64 + at
                                                  : 64 + 8);
    }
  return t;
}

// Offsets R, G, B of the 32 chroma samples at U and V; kc holds 128, twice the luma offset, KR, KGU, KGV, KB.
ZEL_TARGET_AVX512 inline void ChromaOffsetsZMM(const uint8_t *U, const uint8_t *V, const __m512i kc[6],
                                               __m512i o[3]) {
  __m512i u = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(U)));
  __m512i v = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(V)));
  u = _mm512_slli_epi16(_mm512_sub_epi16(u, kc[0]), 2);
  v = _mm512_slli_epi16(_mm512_sub_epi16(v, kc[0]), 2);
  o[0] = _mm512_sub_epi16(_mm512_mulhrs_epi16(v, kc[2]), kc[1]);
  o[1] = _mm512_sub_epi16(_mm512_add_epi16(_mm512_mulhrs_epi16(u, kc[3]), _mm512_mulhrs_epi16(v, kc[4])), kc[1]);
  o[2] = _mm512_sub_epi16(_mm512_mulhrs_epi16(u, kc[5]), kc[1]);
}

// With fullChroma, U and V hold a sample per pixel (4:4:4 and 4:4:0 lines), and the offsets of each
// half are computed from its own 32 samples instead of being doubled.
template <int b0, int b1, int b2, int b3, bool fullChroma = false>
ZEL_TARGET_AVX512 int YUVLinesZMM(const uint8_t *Y0, const uint8_t *Y1, const uint8_t *U, const uint8_t *V,
                                  uint8_t *out0, uint8_t *out1, int width, const TLineConstants &k) {
  static constexpr TPermute32x64 kPermute = MakePermute32x64(b0, b1, b2, b3);
  const __m512i idx0 = _mm512_load_si512(kPermute.idx[0]), idx1 = _mm512_load_si512(kPermute.idx[1]);
  const __m512i c128 = _mm512_set1_epi16(128), oy = _mm512_set1_epi16(k.OY2), cy = _mm512_set1_epi16(k.CY),
                opaque = _mm512_set1_epi16(255);
  const __m512i kr = _mm512_set1_epi16(k.KR), kgu = _mm512_set1_epi16(k.KGU), kgv = _mm512_set1_epi16(k.KGV),
                kb = _mm512_set1_epi16(k.KB);
  alignas(64) static constexpr uint16_t kDup[32] = {0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,
                                                    8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15};
  const __m512i dupLo = _mm512_load_si512(kDup), dupHi = _mm512_add_epi16(dupLo, _mm512_set1_epi16(16));
  int x = 0;
  const __m512i kc[6] = {c128, oy, kr, kgu, kgv, kb};
  for (; x + 64 <= width; x += 64) {
    __m512i off[2][3];
    if (fullChroma) {
      ChromaOffsetsZMM(U + x, V + x, kc, off[0]);
      ChromaOffsetsZMM(U + x + 32, V + x + 32, kc, off[1]);
    } else {
      __m512i o[3];
      ChromaOffsetsZMM(U + x / 2, V + x / 2, kc, o);
      for (int c = 0; c < 3; ++c) {
        off[0][c] = _mm512_permutexvar_epi16(dupLo, o[c]);
        off[1][c] = _mm512_permutexvar_epi16(dupHi, o[c]);
      }
    }
    for (int line = 0; line < 2; ++line) {
      const uint8_t *Y = line ? Y1 : Y0;
      if (!Y) break;
      uint8_t *out = (line ? out1 : out0) + 4 * x;
      for (int h = 0; h < 2; ++h) {
        __m512i y = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(Y + x + 32 * h)));
        y = _mm512_add_epi16(y, y);
        __m512i ch[3];
        for (int c = 0; c < 3; ++c) ch[c] = _mm512_mulhrs_epi16(_mm512_add_epi16(y, off[h][c]), cy);
        const __m512i p = _mm512_packus_epi16(ch[0], ch[1]), q = _mm512_packus_epi16(ch[2], opaque);
        _mm512_storeu_si512(out + 128 * h, _mm512_permutex2var_epi8(p, idx0, q));
        _mm512_storeu_si512(out + 128 * h + 64, _mm512_permutex2var_epi8(p, idx1, q));
      }
    }
  }
  // A last run of 32 pixels by the 256-bit form (full chroma leaves the rest to the caller).
  if (fullChroma) return x;
  return x + YUVLinesAVX512<b0, b1, b2, b3>(Y0 + x, Y1 ? Y1 + x : nullptr, U + x / 2, V + x / 2, out0 + 4 * x,
                                            out1 ? out1 + 4 * x : nullptr, width - x, k);
}

// 24-bit pixels of 32 pixels from P0 = pack(R, G) of pixels 0-15, P1 = the same of 16-31 and
// Q = pack(B of 0-15, B of 16-31): bytes 0-31 from P0 and Q, 32-63 from P0 and P1 and then Q, 64-95
// from P1 and Q. t0..t2 name the channel of each byte of a pixel.
struct TPermute24 {
  alignas(32) uint8_t idx[4][32];  // first, middle (two tables), middle (Q), last
  uint32_t middleQ;                // bytes of the middle part taken from Q
};
constexpr int PackedAt(int px, int c) {
  // Byte of channel c (0 R, 1 G, 2 B) of pixel px in P0/P1 (px 0-31 as one 64-byte pair) or Q.
  if (c == 2) return (px & 7) + ((px >> 3) & 1) * 16 + (px >> 4) * 8;
  return (px >> 3) * 16 + (px & 7) + (c == 1 ? 8 : 0);
}
constexpr TPermute24 MakePermute24(int t0, int t1, int t2) {
  TPermute24 t{};
  const int tc[3] = {t0, t1, t2};
  for (int part = 0; part < 3; ++part)
    for (int i = 0; i < 32; ++i) {
      const int n = 32 * part + i, px = n / 3, c = tc[n % 3];
      if (part == 0) {
        t.idx[0][i] = uint8_t(c == 2 ? 32 + PackedAt(px, 2) : PackedAt(px, c));
      } else if (part == 2) {
        t.idx[3][i] = uint8_t(c == 2 ? 32 + PackedAt(px, 2) : PackedAt(px, c) - 32);
      } else if (c == 2) {
        t.idx[2][i] = uint8_t(PackedAt(px, 2));
        t.middleQ |= 1u << i;
      } else {
        t.idx[1][i] = uint8_t(PackedAt(px, c));
      }
    }
  return t;
}

template <int t0, int t1, int t2>
struct TWrite24AVX512 {
  static constexpr TPermute24 kPermute = MakePermute24(t0, t1, t2);
  __m256i cy, idx[4];
  ZEL_TARGET_AVX512 explicit TWrite24AVX512(const TLineConstants &k) : cy(_mm256_set1_epi16(k.CY)) {
    for (int i = 0; i < 4; ++i)
      idx[i] = _mm256_load_si256(reinterpret_cast<const __m256i *>(kPermute.idx[i]));
  }
  ZEL_TARGET_AVX512 void operator()(const uint8_t *Y, const __m256i off[2][3], uint8_t *out) const {
    __m256i lo[3], hi[3];
    ChannelsAVX512(Y, off[0], cy, lo);
    ChannelsAVX512(Y + 16, off[1], cy, hi);
    const __m256i p0 = _mm256_packus_epi16(lo[0], lo[1]), p1 = _mm256_packus_epi16(hi[0], hi[1]);
    const __m256i q = _mm256_packus_epi16(lo[2], hi[2]);
    const __m256i middle =
        _mm256_mask_permutexvar_epi8(_mm256_permutex2var_epi8(p0, idx[1], p1), kPermute.middleQ, idx[2], q);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permutex2var_epi8(p0, idx[0], q));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), middle);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 64), _mm256_permutex2var_epi8(p1, idx[3], q));
  }
};

template <int t0, int t1, int t2>
ZEL_TARGET_AVX512 int YUVLines24AVX512(const uint8_t *Y0, const uint8_t *Y1, const uint8_t *U,
                                       const uint8_t *V, uint8_t *out0, uint8_t *out1, int width,
                                       const TLineConstants &k) {
  return LinesAVX512<3>(Y0, Y1, U, V, out0, out1, width, k, TWrite24AVX512<t0, t1, t2>(k));
}

// The SSE2 form of the same, one line after the other.
template <int b0, int b1, int b2, int b3>
int YUVLinesSSE2(const uint8_t *Y0, const uint8_t *Y1, const uint8_t *U, const uint8_t *V, uint8_t *out0,
                 uint8_t *out1, int width, const TLineConstants &k) {
  const int x = YUV422LineSSE2<b0, b1, b2, b3>(Y0, U, V, out0, width, k);
  if (Y1) YUV422LineSSE2<b0, b1, b2, b3>(Y1, U, V, out1, width, k);
  return x;
}

using TLineKernel = int (*)(const uint8_t *, const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *,
                            uint8_t *, int, const TLineConstants &);

enum TKernelKind { KK_SSE2, KK_AVX2, KK_AVX2_STREAM, KK_AVX512_STREAM, KK_ZMM, KK_ZMM_FULL };
template <TKernelKind kind, int b0, int b1, int b2, int b3>
constexpr TLineKernel KernelOf() {
  if constexpr (kind == KK_SSE2) return YUVLinesSSE2<b0, b1, b2, b3>;
  if constexpr (kind == KK_AVX2) return YUVLinesAVX2<b0, b1, b2, b3>;
  if constexpr (kind == KK_AVX2_STREAM) return YUVLinesAVX2<b0, b1, b2, b3, true>;
  if constexpr (kind == KK_AVX512_STREAM) return YUVLinesAVX512<b0, b1, b2, b3, true>;
  if constexpr (kind == KK_ZMM) return YUVLinesZMM<b0, b1, b2, b3>;
  return YUVLinesZMM<b0, b1, b2, b3, true>;
}
// The kernels of one kind for the 32-bit orders BGRA, RGBA, ARGB, ABGR, in that order.
template <TKernelKind kind>
constexpr TLineKernel kOrders32[4] = {KernelOf<kind, 2, 1, 0, 3>(), KernelOf<kind, 0, 1, 2, 3>(),
                                      KernelOf<kind, 3, 0, 1, 2>(), KernelOf<kind, 3, 2, 1, 0>()};

// The kernel that writes dst's own layout, or nil. Full chroma (a sample per pixel) has AVX-512 kernels
// of the 32-bit layouts only.
TLineKernel PickKernel(EPixelFormat dst, TColorConverterForm form, bool stream, bool fullChroma = false) {
  const int order = dst == PFMT_BGRA32   ? 0
                    : dst == PFMT_RGBA32 ? 1
                    : dst == PFMT_ARGB32 ? 2
                    : dst == PFMT_ABGR32 ? 3
                                         : -1;
  if (form >= CCF_AVX512 && (dst == PFMT_RGB24 || dst == PFMT_BGR24) && !fullChroma)
    return dst == PFMT_RGB24 ? YUVLines24AVX512<0, 1, 2> : YUVLines24AVX512<2, 1, 0>;
  if (order < 0) return nullptr;
  if (fullChroma) return form >= CCF_AVX512 ? kOrders32<KK_ZMM_FULL>[order] : nullptr;
  if (form >= CCF_AVX512) return stream ? kOrders32<KK_AVX512_STREAM>[order] : kOrders32<KK_ZMM>[order];
  if (form >= CCF_AVX2) return stream ? kOrders32<KK_AVX2_STREAM>[order] : kOrders32<KK_AVX2>[order];
  return kOrders32<KK_SSE2>[order];
}

#endif  // ZEL_X86

}  // namespace

bool TYUVToRGBTable::CanConvert(EPixelFormat src, EPixelFormat dst) {
  const TPixelFormatInformation &s = PixelFormatInfo(src), &d = PixelFormatInfo(dst);
  return (s.color_space == CS_YUV || s.color_space == CS_YUVJ) && d.color_space == CS_RGB &&
         d.pixel_type != PT_PALETTE;
}

TYUVToRGBTable::TYUVToRGBTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness,
                               float contrast, float saturation, TYUVStandard Standard)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt, brightness, contrast, saturation, Standard) {
  const bool full = PixelFormatInfo(src_pix_fmt).color_space == CS_YUVJ;
  FK = MakeYUVToRGBConstants(Standard, full, brightness, contrast, saturation);
  int lo = 0, hi = 0, gulo = 0, guhi = 0, gvlo = 0, gvhi = 0;
  for (int c = 0; c < 256; ++c) {
    FRV[c] = int16_t(ChromaOffset(c, FK.KR));
    FGU[c] = int16_t(ChromaOffset(c, FK.KGU));
    FGV[c] = int16_t(ChromaOffset(c, FK.KGV));
    FBU[c] = int16_t(ChromaOffset(c, FK.KB));
    lo = std::min({lo, int(FRV[c]), int(FBU[c])});
    hi = std::max({hi, int(FRV[c]), int(FBU[c])});
    gulo = std::min(gulo, int(FGU[c]));
    guhi = std::max(guhi, int(FGU[c]));
    gvlo = std::min(gvlo, int(FGV[c]));
    gvhi = std::max(gvhi, int(FGV[c]));
  }
  lo = std::min(lo, gulo + gvlo);
  hi = std::max(hi, guhi + gvhi);
  // Indices run from the lowest offset to the highest offset plus 255; the clamping lives in the table.
  FTableZero = -lo;
  FTableLength = hi - lo + 2 * 255 + 1;
  FLuma.reset(new uint8_t[FTableLength]);
  for (int i = 0; i < FTableLength; ++i) FLuma[i] = LumaOfIndex(i - FTableZero, FK);

  auto fits16 = [](int64_t v) { return v >= -32768 && v <= 32767; };
  FVectorOK = fits16(FK.KR) && fits16(FK.KGU) && fits16(FK.KGV) && fits16(FK.KB) && fits16(FK.CY) &&
              fits16(2 * FK.OY) && hi + 510 - 2 * FK.OY < 4096 && lo - 2 * FK.OY > -4096;

  if (!CanReadYUV(src_pix_fmt) || !IsRGBDestination(dst_pix_fmt)) return;
  const TRGBChannelLayout &dl = RGBChannelLayout(dst_pix_fmt);
  const TPixelFormatInformation &si = PixelFormatInfo(src_pix_fmt);
  const bool planar8 = si.pixel_type == PT_PLANAR && si.nb_planes == 3 && si.cbits == 8;
  const bool pairs = src_pix_fmt == PFMT_NV12 || src_pix_fmt == PFMT_NV21 || src_pix_fmt == PFMT_YUYV422 ||
                     src_pix_fmt == PFMT_UYVY422;
  // 16-bit planar samples are narrowed into line buffers first; the plain form reads them per pixel.
  const bool planar16 = si.pixel_type == PT_PLANAR && si.nb_planes == 3 && si.cbits == 16 && FForm > CCF_PLAIN;
  // Bit-field and 16-bit channel layouts go through canonical 32-bit lines there; their plain form is
  // the reference below.
  const bool packed = IsPackedLayout(dl) && FForm > CCF_PLAIN;
  if ((dl.packing == CP_BYTES || packed) && (planar8 || pairs || planar16)) {
    if (dl.pixel_bytes == 4) {
      // Placed 32-bit entries: a pixel is the OR of three lookups; the red table carries the opaque alpha.
      FPlaced.reset(new uint32_t[3 * size_t(FTableLength)]);
      for (int i = 0; i < FTableLength; ++i)
        for (int c = 0; c < 3; ++c)
          FPlaced[size_t(c) * FTableLength + i] =
              uint32_t(FLuma[i]) << (8 * dl.pos[c]) | (c == 0 ? 0xFFu << (8 * dl.pos[CH_A]) : 0u);
    }
    FConvert = [this](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
      ConvertBytes(s, d, start, start + count);
    };
  } else {
    FConvert = [this](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
      ConvertGeneric(s, d, start, start + count);
    };
  }
}

uint8_t TYUVToRGBTable::LumaMap(int index) const {
  int i = index + FTableZero;
  return (i >= 0 && i < FTableLength) ? FLuma[i] : LumaOfIndex(index, FK);
}

// Luma and half-width chroma of line y of a semi-planar or packed 4:2:2 picture, split into buffers.
static void SplitLine(const TZelPictureBase &src, int y, uint8_t *Y, uint8_t *U, uint8_t *V) {
  const int w = src.width, cw = (w + 1) / 2;
  const uint8_t *l = src.data[0] + ptrdiff_t(y) * src.linesize[0];
  switch (src.pixel_format) {
    case PFMT_NV12:
    case PFMT_NV21: {
      std::memcpy(Y, l, w);
      const uint8_t *c = src.data[1] + ptrdiff_t(y >> 1) * src.linesize[1];
      if (src.pixel_format == PFMT_NV21) std::swap(U, V);
      for (int i = 0; i < cw; ++i) U[i] = c[2 * i], V[i] = c[2 * i + 1];
      break;
    }
    default: {
      const int yo = src.pixel_format == PFMT_YUYV422 ? 0 : 1, co = 1 - yo;
      for (int i = 0; i < cw; ++i, l += 4) {
        Y[2 * i] = l[yo];
        if (2 * i + 1 < w) Y[2 * i + 1] = l[yo + 2];
        U[i] = l[co];
        V[i] = l[co + 2];
      }
      break;
    }
  }
}

#ifdef ZEL_X86
// 32-bit pixels to their first three bytes.
__attribute__((target("ssse3"))) static int DropFourthByteSSSE3(const uint8_t *s, uint8_t *d, int width) {
  const __m128i take = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  // Each step stores 16 bytes of which 12 are kept: stop while the store stays inside the line.
  for (; x + 6 <= width; x += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 3 * x),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 4 * x)), take));
  return x;
}
#endif

void TYUVToRGBTable::ConvertBytes(const TZelPictureBase &src, const TZelPictureBase &dst, int y0,
                                  int y1) const {
  const int w = src.width, ys = SrcYShift;
  const TPixelFormatInformation &si = PixelFormatInfo(src_pix);
  const bool split = si.nb_planes != 3, narrow = si.cbits == 16;
  const bool be16 = BigEndianYUV16(src_pix);
  int xs = split ? 1 : SrcXShift;
  const TRGBChannelLayout &dl = RGBChannelLayout(dst_pix);
  // Layouts other than bytes are packed from canonical 32-bit lines (R, G, B, A).
  const bool four = dl.pixel_bytes == 4 && dl.packing == CP_BYTES, packed = IsPackedLayout(dl);
  const int pr = dl.pos[CH_R], pg = dl.pos[CH_G], pb = dl.pos[CH_B];
  const uint8_t *L = FLuma.get() + FTableZero;
  const uint32_t *R = four ? FPlaced.get() + FTableZero : nullptr, *G = R + FTableLength,
                 *B = G + FTableLength;
  // Streaming stores only for destinations larger than the caches, on aligned lines.
  const bool stream = four && StreamPlane(int64_t(dst.linesize[0]) * dst.height) &&
                      dst.linesize[0] % 32 == 0 && (uintptr_t(dst.data[0]) & 31) == 0;
  // The kernel writes 32-bit lines whose first three bytes are the pixels; other layouts are packed
  // from canonical 32-bit lines.
  bool viaWide = packed;
  // Chroma of 4:1:1 and 4:1:0 lines is widened to one sample per two pixels for the kernels.
  const bool widen = !split && xs == 2 && FVectorOK && FForm >= CCF_SSE2;
  if (widen) xs = 1;
#ifdef ZEL_X86
  const bool vector = FVectorOK && (xs == 1 || xs == 0) && FForm >= CCF_SSE2;
  const EPixelFormat kernelLayout = packed ? PFMT_RGBA32 : dst_pix;
  TLineKernel kernel = vector ? PickKernel(kernelLayout, FForm, stream && xs == 1, xs == 0) : nullptr;
  if (vector && !kernel && !four && !packed) {
    kernel = PickKernel(pr == 0 ? PFMT_RGBA32 : PFMT_BGRA32, FForm, false, xs == 0);
    viaWide = kernel != nullptr;
  }
  const TLineConstants lk = {int16_t(FK.KR), int16_t(FK.KGU),    int16_t(FK.KGV),
                             int16_t(FK.KB), int16_t(2 * FK.OY), int16_t(FK.CY)};
#endif
  // Buffers: split or narrowed luma and chroma of two lines (or widened chroma), narrowed chroma rows,
  // and the kernel's 32-bit lines.
  const int cw = (w + 1) / 2;
  const size_t lines8 = split || widen || narrow ? size_t(w) * 2 + size_t(cw) * 4 + (narrow ? 2 * size_t(w) : 0) : 0;
  std::vector<uint8_t> buf(lines8 + (viaWide ? size_t(w) * 8 + 64 : 0));
  uint8_t *sY[2] = {buf.data(), buf.data() + w}, *sU[2] = {sY[1] + w, sY[1] + w + cw},
          *sV[2] = {sU[1] + cw, sU[1] + 2 * cw};
  uint8_t *nU = sV[1] + cw, *nV = nU + w;
  uint8_t *wide[2] = {buf.data() + lines8, nullptr};
  wide[1] = wide[0] + 4 * size_t(w) + 32;
  const uint8_t *alpha = packed && dl.pos[CH_A] >= 0 ? src.data[3] : nullptr;
  for (int y = y0; y < y1;) {
    // Two lines that share a chroma row are converted together.
    const int lines = (y + 1 < y1 && ((y + 1) >> ys) == (y >> ys)) ? 2 : 1;
    const uint8_t *Y[2], *U, *V;
    uint8_t *out[2] = {dst.data[0] + ptrdiff_t(y) * dst.linesize[0], nullptr};
    if (lines == 2) out[1] = out[0] + dst.linesize[0];
    if (split) {
      for (int i = 0; i < lines; ++i) SplitLine(src, y + i, sY[i], sU[i], sV[i]);
      Y[0] = sY[0], Y[1] = sY[1], U = sU[0], V = sV[0];
    } else {
      Y[0] = src.data[0] + ptrdiff_t(y) * src.linesize[0];
      Y[1] = Y[0] + src.linesize[0];
      U = src.data[1] + ptrdiff_t(y >> ys) * src.linesize[1];
      V = src.data[2] + ptrdiff_t(y >> ys) * src.linesize[2];
      if (narrow) {
        const bool full = si.color_space == CS_YUVJ;
        const int ccw = (w + (1 << SrcXShift) - 1) >> SrcXShift;
        for (int i = 0; i < lines; ++i) NarrowSamples16(Y[i], w, be16, full, sY[i], FForm);
        NarrowSamples16(U, ccw, be16, full, nU, FForm);
        NarrowSamples16(V, ccw, be16, full, nV, FForm);
        Y[0] = sY[0], Y[1] = sY[1], U = nU, V = nV;
      }
      if (widen) {
        for (int i = 0; i < cw; ++i) sU[0][i] = U[i >> 1], sV[0][i] = V[i >> 1];
        U = sU[0], V = sV[0];
      }
    }
    int done = 0;
#ifdef ZEL_X86
    if (kernel) {
      uint8_t *k0 = viaWide ? wide[0] : out[0], *k1 = viaWide ? wide[1] : out[1];
      done = kernel(Y[0], lines == 2 ? Y[1] : nullptr, U, V, k0, lines == 2 ? k1 : nullptr, w, lk);
      if (viaWide && !packed && done > 0)
        for (int i = 0; i < lines; ++i) {
          int x = FForm >= CCF_SSSE3 ? DropFourthByteSSSE3(wide[i], out[i], done) : 0;
          for (; x < done; ++x) std::memcpy(out[i] + 3 * x, wide[i] + 4 * x, 3);
        }
    }
#endif
    for (int i = 0; i < lines; ++i, ++y) {
      const uint8_t *Yl = Y[i];
      uint8_t *o = out[i];
      if (four) {
        for (int x = done; x < w; ++x) {
          const int u = U[x >> xs], v = V[x >> xs], l = 2 * Yl[x];
          const uint32_t p = R[l + FRV[v]] | G[l + FGU[u] + FGV[v]] | B[l + FBU[u]];
          std::memcpy(o + 4 * x, &p, 4);
        }
        if (src.data[3]) {
          const uint8_t *a = src.data[3] + ptrdiff_t(y) * src.linesize[3];
          for (int x = 0; x < w; ++x) o[4 * x + dl.pos[CH_A]] = a[x];
        }
      } else if (packed) {
        uint8_t *c = wide[i];
        for (int x = done; x < w; ++x) {
          const int u = U[x >> xs], v = V[x >> xs], l = 2 * Yl[x];
          c[4 * x] = L[l + FRV[v]], c[4 * x + 1] = L[l + FGU[u] + FGV[v]], c[4 * x + 2] = L[l + FBU[u]];
          c[4 * x + 3] = 255;
        }
        if (alpha) {
          const uint8_t *a = alpha + ptrdiff_t(y) * src.linesize[3];
          for (int x = 0; x < w; ++x) c[4 * x + 3] = a[x];
        }
        // The reference dithers the 3-3-2 layouts at the picture line.
        PackRGBALine(c, w, dl, o, y, FForm);
      } else {
        for (int x = done; x < w; ++x) {
          const int u = U[x >> xs], v = V[x >> xs], l = 2 * Yl[x];
          const uint8_t r = L[l + FRV[v]], g = L[l + FGU[u] + FGV[v]], b = L[l + FBU[u]];
          o[3 * x + pr] = r, o[3 * x + pg] = g, o[3 * x + pb] = b;
        }
      }
    }
  }
#ifdef ZEL_X86
  if (stream) _mm_sfence();
#endif
}

void TYUVToRGBTable::ConvertGeneric(const TZelPictureBase &src, const TZelPictureBase &dst, int y0,
                                    int y1) const {
  const int w = src.width;
  std::vector<uint8_t> buf(size_t(w) * 8);
  uint8_t *Y = buf.data(), *U = Y + w, *V = U + w, *A = V + w, *rgba = A + w;
  const uint8_t *L = FLuma.get() + FTableZero;
  const TRGBChannelLayout &dl = RGBChannelLayout(dst_pix);
  // 24- and 32-bit layouts take the channel bytes straight from the table; others go through
  // canonical pixels and the layout's packing.
  const bool bytes = dl.packing == CP_BYTES;
  const int step = dl.pixel_bytes, pr = dl.pos[CH_R], pg = dl.pos[CH_G], pb = dl.pos[CH_B], pa = dl.pos[CH_A];
  for (int y = y0; y < y1; ++y) {
    ReadYUVLine(src, y, Y, U, V, A);
    uint8_t *out = dst.data[0] + ptrdiff_t(y) * dst.linesize[0];
    uint8_t *p = bytes ? out : rgba;
    const int pstep = bytes ? step : 4, r = bytes ? pr : 0, g = bytes ? pg : 1, b = bytes ? pb : 2,
              a = bytes ? pa : 3;
    for (int x = 0; x < w; ++x, p += pstep) {
      const int u = U[x], v = V[x], l = 2 * Y[x];
      p[r] = L[l + FRV[v]];
      p[g] = L[l + FGU[u] + FGV[v]];
      p[b] = L[l + FBU[u]];
      if (a >= 0) p[a] = A[x];
    }
    if (!bytes) WriteRGBLine(dl, rgba, w, out, y);
  }
}
