// RGB to RGB repacking, one line at a time: copies, byte shuffles between the 32-bit orders (with
// SSSE3, AVX2 and AVX-512 forms), 24/32-bit moves (SSSE3 shuffles), 32-bit pixels into 16-bit fields
// and 16-bit fields into 32-bit pixels (AVX2), byte palettes by look-up into 32 bits (AVX2 gathers,
// AVX-512 byte permutes), and every other pair through canonical R, G, B, A, the reference of the others.

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "U_ColorSpaceConversion.h"
#include "U_ColorSpaceConversionLines.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZEL_X86 1
#endif

using namespace colorconv;

namespace {

// Moves between the 24- and 32-bit byte orders, a few pixels per 16-byte step: the source byte of each
// destination byte (-1: none, the byte is `opaque`), as one byte shuffle.
struct TByteMoves {
  int8_t from[16];
  uint8_t opaque[16];
  int pixels, sb, db;  // pixels per step, bytes per source and destination pixel
};

TByteMoves MakeByteMoves(const TRGBChannelLayout &sl, const TRGBChannelLayout &dl) {
  TByteMoves m{};
  m.sb = sl.pixel_bytes, m.db = dl.pixel_bytes;
  m.pixels = m.sb == 3 && m.db == 3 ? 5 : 4;
  for (int i = 0; i < 16; ++i) m.from[i] = -1;
  for (int p = 0; p < m.pixels; ++p)
    for (int c = 0; c < 4; ++c) {
      if (dl.pos[c] < 0) continue;
      const int at = m.db * p + dl.pos[c];
      if (sl.pos[c] >= 0)
        m.from[at] = int8_t(m.sb * p + sl.pos[c]);
      else
        m.opaque[at] = 255;
    }
  return m;
}

// A line kernel: answers the number of leading pixels it converted.
using TFields16Kernel = int (*)(const uint8_t *, uint8_t *, int, const TRGBChannelLayout &);

bool IsBytes(const TRGBChannelLayout &l, int bytes) {
  return l.packing == CP_BYTES && l.pixel_bytes == bytes;
}

void ShuffleScalar(const uint8_t *s, uint8_t *d, int width, const int8_t shuffle[4]) {
  for (int x = 0; x < width; ++x, s += 4, d += 4) {
    const uint8_t p[4] = {s[0], s[1], s[2], s[3]};
    d[0] = p[shuffle[0]];
    d[1] = p[shuffle[1]];
    d[2] = p[shuffle[2]];
    d[3] = p[shuffle[3]];
  }
}

#ifdef ZEL_X86
__attribute__((target("ssse3"))) int ShuffleSSSE3(const uint8_t *s, uint8_t *d, int width,
                                                  const int8_t shuffle[4]) {
  int8_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = int8_t((i & ~3) + shuffle[i & 3]);
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m));
  int x = 0;
  for (; x + 4 <= width; x += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * x),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 4 * x)), mask));
  return x;
}

__attribute__((target("avx2"))) int ShuffleAVX2(const uint8_t *s, uint8_t *d, int width,
                                                const int8_t shuffle[4]) {
  int8_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = int8_t((i & ~3) + shuffle[i & 3]);
  const __m256i mask = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(m)));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 4 * x));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 4 * x + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * x), _mm256_shuffle_epi8(a, mask));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * x + 32), _mm256_shuffle_epi8(b, mask));
  }
  return x;
}

// 512-bit vectors (AVX-512 BW), 32 pixels per step, the rest by the AVX2 form.
__attribute__((target("avx2,avx512f,avx512bw"))) int ShuffleZMM(const uint8_t *s, uint8_t *d, int width,
                                                                const int8_t shuffle[4]) {
  int8_t m[64];
  for (int i = 0; i < 64; ++i) m[i] = int8_t((i & 15 & ~3) + shuffle[i & 3]);
  const __m512i mask = _mm512_loadu_si512(m);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m512i a = _mm512_loadu_si512(s + 4 * x), b = _mm512_loadu_si512(s + 4 * x + 64);
    _mm512_storeu_si512(d + 4 * x, _mm512_shuffle_epi8(a, mask));
    _mm512_storeu_si512(d + 4 * x + 64, _mm512_shuffle_epi8(b, mask));
  }
  return x + ShuffleAVX2(s + 4 * x, d + 4 * x, width - x, shuffle);
}

// A line of 32-bit pixels through the byte shuffle, in the best vector form.
void ShuffleLine(const uint8_t *s, uint8_t *d, int pixels, const int8_t shuffle[4], TColorConverterForm form) {
  int x = 0;
  if (form >= CCF_AVX512)
    x = ShuffleZMM(s, d, pixels, shuffle);
  else if (form >= CCF_AVX2)
    x = ShuffleAVX2(s, d, pixels, shuffle);
  else if (form >= CCF_SSSE3)
    x = ShuffleSSSE3(s, d, pixels, shuffle);
  ShuffleScalar(s + 4 * ptrdiff_t(x), d + 4 * ptrdiff_t(x), pixels - x, shuffle);
}

__attribute__((target("ssse3"))) int MoveBytesSSSE3(const uint8_t *s, uint8_t *d, int width,
                                                    const TByteMoves &m) {
  const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m.from));
  const __m128i opaque = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m.opaque));
  int x = 0;
  // Loads and stores of 16 bytes stay inside their lines.
  for (; m.sb * x + 16 <= m.sb * width && m.db * x + 16 <= m.db * width; x += m.pixels)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + m.db * x),
                     _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + m.sb * x)),
                                                   from),
                                  opaque));
  return x;
}

// The same moves 16 pixels per step with AVX-512: a masked load of the source bytes, one byte permute,
// and a masked store of the destination bytes.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) int MoveBytesZMM(const uint8_t *s, uint8_t *d,
                                                                                    int width,
                                                                                    const TByteMoves &m) {
  alignas(64) uint8_t idx[64] = {}, opaque[64] = {};
  for (int p = 0; p < 16; ++p)
    for (int b = 0; b < m.db; ++b) {
      if (m.from[b] >= 0)
        idx[m.db * p + b] = uint8_t(m.sb * p + m.from[b]);
      opaque[m.db * p + b] = m.opaque[b];
    }
  const __m512i permute = _mm512_load_si512(idx), fill = _mm512_load_si512(opaque);
  const __mmask64 in = m.sb == 4 ? ~__mmask64(0) : (__mmask64(1) << (16 * m.sb)) - 1;
  const __mmask64 out = m.db == 4 ? ~__mmask64(0) : (__mmask64(1) << (16 * m.db)) - 1;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m512i v = _mm512_maskz_loadu_epi8(in, s + m.sb * ptrdiff_t(x));
    // The zero-masking form: GCC 12 warns that the plain one's unused merge value is uninitialised.
    const __m512i r = _mm512_or_si512(_mm512_maskz_permutexvar_epi8(~__mmask64(0), permute, v), fill);
    _mm512_mask_storeu_epi8(d + m.db * ptrdiff_t(x), out, r);
  }
  return x;
}

// 16-bit bit-field pixels into another 16-bit field layout, a vector of V's 16-bit lanes per step: each
// field widened as WidenField does (fields of 4 bits and more), then cut to the destination's width,
// as the canonical reader and writer give. Written with GCC's vector types, so that the AVX2 and the
// AVX-512 wrappers below compile the same steps at their own widths.
template <class V>
__attribute__((always_inline)) inline int Fields16To16Lanes(const uint8_t *s, uint8_t *d, int width,
                                                            const TRGBChannelLayout &sl,
                                                            const TRGBChannelLayout &dl) {
  constexpr int lanes = int(sizeof(V) / 2);
  int shift[3], up[3], down[3], cut[3], place[3];
  uint16_t mask[3];
  for (int c = 0; c < 3; ++c) {
    shift[c] = sl.pos[c];
    up[c] = 8 - sl.bits[c];
    down[c] = 2 * sl.bits[c] - 8;
    cut[c] = 8 - dl.bits[c];
    place[c] = dl.pos[c];
    mask[c] = uint16_t((1 << sl.bits[c]) - 1);
  }
  int x = 0;
  for (; x + lanes <= width; x += lanes) {
    V v;
    std::memcpy(&v, s + 2 * x, sizeof v);
    if (sl.big_endian) v = (v >> 8) | (v << 8);
    V out = v ^ v;
    for (int c = 0; c < 3; ++c) {
      const V f = (v >> shift[c]) & mask[c];
      out |= (((f << up[c]) | (f >> down[c])) >> cut[c]) << place[c];
    }
    if (dl.big_endian) out = (out >> 8) | (out << 8);
    std::memcpy(d + 2 * x, &out, sizeof out);
  }
  return x;
}

typedef uint16_t TLanes16x16 __attribute__((vector_size(32)));
typedef uint16_t TLanes16x32 __attribute__((vector_size(64)));

__attribute__((target("avx2"))) int Fields16To16AVX2(const uint8_t *s, uint8_t *d, int width,
                                                     const TRGBChannelLayout &sl, const TRGBChannelLayout &dl) {
  return Fields16To16Lanes<TLanes16x16>(s, d, width, sl, dl);
}

// 32 pixels per step, the rest by the AVX2 form.
__attribute__((target("avx2,avx512f,avx512bw"))) int Fields16To16ZMM(const uint8_t *s, uint8_t *d, int width,
                                                                    const TRGBChannelLayout &sl,
                                                                    const TRGBChannelLayout &dl) {
  const int x = Fields16To16Lanes<TLanes16x32>(s, d, width, sl, dl);
  return x + Fields16To16AVX2(s + 2 * x, d + 2 * x, width - x, sl, dl);
}

// 16-bit bit-field pixels (5-6-5, 5-5-5, 4-4-4, either order and byte order) to 32-bit ones, 16 per
// step: each field is widened by repeating its bits, as WidenField does. b0..b3 name the channel
// (0 R, 1 G, 2 B, 3 A) at each byte of the destination pixel.
template <int b0, int b1, int b2, int b3>
__attribute__((target("avx2"))) int Fields16To32AVX2(const uint8_t *s, uint8_t *d, int width,
                                                     const TRGBChannelLayout &l) {
  __m128i shift[3], up[3], down[3];
  __m256i mask[3];
  for (int c = 0; c < 3; ++c) {
    shift[c] = _mm_cvtsi32_si128(l.pos[c]);
    up[c] = _mm_cvtsi32_si128(8 - l.bits[c]);
    down[c] = _mm_cvtsi32_si128(2 * l.bits[c] - 8);  // fields of 4 bits and more
    mask[c] = _mm256_set1_epi16(int16_t((1 << l.bits[c]) - 1));
  }
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4,
                                        7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i opaque = _mm256_set1_epi16(255);
  const bool be = l.big_endian;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 2 * x));
    if (be) v = _mm256_shuffle_epi8(v, swap);
    __m256i ch[4];
    for (int c = 0; c < 3; ++c) {
      const __m256i f = _mm256_and_si256(_mm256_srl_epi16(v, shift[c]), mask[c]);
      ch[c] = _mm256_or_si256(_mm256_sll_epi16(f, up[c]), _mm256_srl_epi16(f, down[c]));
    }
    ch[3] = opaque;
    const __m256i lo = _mm256_or_si256(ch[b0], _mm256_slli_epi16(ch[b1], 8));
    const __m256i hi = _mm256_or_si256(ch[b2], _mm256_slli_epi16(ch[b3], 8));
    const __m256i p0 = _mm256_unpacklo_epi16(lo, hi), p1 = _mm256_unpackhi_epi16(lo, hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * x), _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 4 * x + 32), _mm256_permute2x128_si256(p0, p1, 0x31));
  }
  return x;
}

// The kernel for a 32-bit destination layout, nil for the others.
TFields16Kernel PickFields16Kernel(const TRGBChannelLayout &dl) {
  if (!IsBytes(dl, 4)) return nullptr;
  const int r = dl.pos[CH_R], a = dl.pos[CH_A];
  if (r == 2 && a == 3) return Fields16To32AVX2<2, 1, 0, 3>;  // BGRA
  if (r == 0 && a == 3) return Fields16To32AVX2<0, 1, 2, 3>;  // RGBA
  if (r == 1 && a == 0) return Fields16To32AVX2<3, 0, 1, 2>;  // ARGB
  if (r == 3 && a == 0) return Fields16To32AVX2<3, 2, 1, 0>;  // ABGR
  return nullptr;
}

// 32-bit pixels of 8-bit indices, 16 per step, by gathers from the placed palette.
__attribute__((target("avx2"))) int GatherAVX2(const uint8_t *index, const uint32_t *placed, uint8_t *out,
                                               int width) {
  const int *table = reinterpret_cast<const int *>(placed);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i i = _mm_loadu_si128(reinterpret_cast<const __m128i *>(index + x));
    const __m256i lo = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(i), 4);
    const __m256i hi = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(_mm_srli_si128(i, 8)), 4);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * x), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * x + 32), hi);
  }
  return x;
}

// The same with AVX-512 VBMI, 64 pixels per step and no gathers: each byte of the placed pixels is a
// 256-byte table of its own (TBytePlanes, made once per palette), looked up by two two-register byte
// permutes (the index's top bit chooses between them), and the four byte planes are interleaved into
// pixels. The unpacks interleave within 128-bit lanes, so the indices are first put in the order that
// the interleave undoes. The rest of the line goes to the AVX2 form.
struct TBytePlanes {
  alignas(64) uint8_t plane[4][256];
  explicit TBytePlanes(const uint32_t *placed) {
    for (int i = 0; i < 256; ++i)
      for (int b = 0; b < 4; ++b) plane[b][i] = reinterpret_cast<const uint8_t *>(&placed[i])[b];
  }
};

// Position 16k + 4m + i takes pixel 16m + 4k + i: after the unpacks, lane k of result m holds
// positions 16k + 4m .. 16k + 4m + 3, that is pixels 16m + 4k .. 16m + 4k + 3.
constexpr std::array<uint8_t, 64> MakeLaneOrder() {
  std::array<uint8_t, 64> order{};
  for (int k = 0; k < 4; ++k)
    for (int m = 0; m < 4; ++m)
      for (int i = 0; i < 4; ++i) order[size_t(16 * k + 4 * m + i)] = uint8_t(16 * m + 4 * k + i);
  return order;
}
alignas(64) constexpr std::array<uint8_t, 64> kLaneOrder = MakeLaneOrder();

__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi"))) int LookUpZMM(const uint8_t *index,
                                                                        const TBytePlanes &planes,
                                                                        const uint32_t *placed, uint8_t *out,
                                                                        int width) {
  __m512i table[4][4];
  for (int b = 0; b < 4; ++b)
    for (int q = 0; q < 4; ++q) table[b][q] = _mm512_load_si512(planes.plane[b] + 64 * q);
  const __m512i reorder = _mm512_load_si512(kLaneOrder.data());
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    // The zero-masking form: GCC 12 warns that the plain one's unused merge value is uninitialised.
    const __m512i idx = _mm512_maskz_permutexvar_epi8(~__mmask64(0), reorder, _mm512_loadu_si512(index + x));
    const __mmask64 high = _mm512_movepi8_mask(idx);
    __m512i plane[4];
    for (int b = 0; b < 4; ++b)
      plane[b] = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(table[b][0], idx, table[b][1]),
                                        _mm512_permutex2var_epi8(table[b][2], idx, table[b][3]));
    const __m512i lo01 = _mm512_unpacklo_epi8(plane[0], plane[1]), hi01 = _mm512_unpackhi_epi8(plane[0], plane[1]);
    const __m512i lo23 = _mm512_unpacklo_epi8(plane[2], plane[3]), hi23 = _mm512_unpackhi_epi8(plane[2], plane[3]);
    uint8_t *o = out + 4 * ptrdiff_t(x);
    _mm512_storeu_si512(o, _mm512_unpacklo_epi16(lo01, lo23));
    _mm512_storeu_si512(o + 64, _mm512_unpackhi_epi16(lo01, lo23));
    _mm512_storeu_si512(o + 128, _mm512_unpacklo_epi16(hi01, hi23));
    _mm512_storeu_si512(o + 192, _mm512_unpackhi_epi16(hi01, hi23));
  }
  return x + GatherAVX2(index + x, placed, out + 4 * ptrdiff_t(x), width - x);
}
#endif

// Lines [y0, y1) of 8-bit indices into a 24- or 32-bit layout, through the palette (canonical entries)
// placed in that layout.
void LookUpPalette(const TRGBChannelLayout &dl, const uint8_t *rgba, const TZelPictureBase &s,
                   const TZelPictureBase &d, int y0, int y1, TColorConverterForm form) {
  uint32_t placed[256];
  for (int i = 0; i < 256; ++i) {
    uint8_t p[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c)
      if (dl.pos[c] >= 0) p[dl.pos[c]] = rgba[4 * i + c];
    std::memcpy(&placed[i], p, 4);
  }
#ifdef ZEL_X86
  std::optional<TBytePlanes> planes;
  if (form >= CCF_AVX512 && dl.pixel_bytes == 4) planes.emplace(placed);
#endif
  for (int y = y0; y < y1; ++y) {
    const uint8_t *index = s.data[0] + ptrdiff_t(y) * s.linesize[0];
    uint8_t *out = d.data[0] + ptrdiff_t(y) * d.linesize[0];
    if (dl.pixel_bytes == 4) {
      int x = 0;
#ifdef ZEL_X86
      if (form >= CCF_AVX512)
        x = LookUpZMM(index, *planes, placed, out, s.width);
      else if (form >= CCF_AVX2)
        x = GatherAVX2(index, placed, out, s.width);
#else
      (void)form;
#endif
      for (; x < s.width; ++x) std::memcpy(out + 4 * x, &placed[index[x]], 4);
    } else {
      // Four bytes at a time while the fourth lands on the next pixel, three for the last.
      int x = 0;
      for (; x + 1 < s.width; ++x) std::memcpy(out + 3 * x, &placed[index[x]], 4);
      for (; x < s.width; ++x) std::memcpy(out + 3 * x, &placed[index[x]], 3);
    }
  }
}

}  // namespace

namespace {

// Canonical entries of the 256 byte indices of a palette (from its canonical entries) or of an 8-bit
// field layout.
void IndexTable(const TRGBChannelLayout &l, const uint8_t *paletteRGBA, uint8_t rgba[1024]) {
  if (l.packing == CP_PALETTE) {
    std::memcpy(rgba, paletteRGBA, 1024);
    return;
  }
  uint8_t index[256];
  for (int i = 0; i < 256; ++i) index[i] = uint8_t(i);
  ReadRGBLine(l, index, 256, nullptr, rgba);
}

bool IsByteIndexed(const TRGBChannelLayout &l) {
  return l.packing == CP_FIELDS8 || (l.packing == CP_PALETTE && l.bits[0] == 8);
}

}  // namespace

namespace colorconv {

TLineReader CanonicalReader(const TRGBChannelLayout &l, const uint8_t *paletteRGBA, TColorConverterForm form) {
#ifdef ZEL_X86
  const TRGBChannelLayout &canonical = RGBChannelLayout(PFMT_RGBA32);
  if (form >= CCF_SSSE3 && IsBytes(l, 4) && l.pos[CH_A] >= 0) {
    std::array<int8_t, 4> shuffle;
    for (int c = 0; c < 4; ++c) shuffle[c] = l.pos[c];
    return [shuffle, form](const uint8_t *s, int w, uint8_t *d) { ShuffleLine(s, d, w, shuffle.data(), form); };
  }
  if (form >= CCF_SSSE3 && IsBytes(l, 3)) {
    const TByteMoves moves = MakeByteMoves(l, canonical);
    return [moves, &l](const uint8_t *s, int w, uint8_t *d) {
      const int x = MoveBytesSSSE3(s, d, w, moves);
      ReadRGBLine(l, s + 3 * ptrdiff_t(x), w - x, nullptr, d + 4 * ptrdiff_t(x));
    };
  }
  if (form >= CCF_AVX2 && l.packing == CP_FIELDS16 && l.bits[CH_R] >= 4 && l.bits[CH_G] >= 4 && l.bits[CH_B] >= 4)
    return [&l](const uint8_t *s, int w, uint8_t *d) {
      const int x = Fields16To32AVX2<0, 1, 2, 3>(s, d, w, l);
      ReadRGBLine(l, s + 2 * ptrdiff_t(x), w - x, nullptr, d + 4 * ptrdiff_t(x));
    };
  if (form >= CCF_AVX2 && IsByteIndexed(l)) {
    auto placed = std::make_shared<std::array<uint32_t, 256>>();
    IndexTable(l, paletteRGBA, reinterpret_cast<uint8_t *>(placed->data()));
    std::shared_ptr<const TBytePlanes> planes;
    if (form >= CCF_AVX512) planes = std::make_shared<const TBytePlanes>(placed->data());
    return [placed, planes](const uint8_t *s, int w, uint8_t *d) {
      const uint32_t *table = placed->data();
      int x = planes ? LookUpZMM(s, *planes, table, d, w) : GatherAVX2(s, table, d, w);
      for (; x < w; ++x) std::memcpy(d + 4 * ptrdiff_t(x), &table[s[x]], 4);
    };
  }
#else
  (void)form;
#endif
  return [&l, paletteRGBA](const uint8_t *s, int w, uint8_t *d) { ReadRGBLine(l, s, w, paletteRGBA, d); };
}

TLineWriter CanonicalWriter(const TRGBChannelLayout &l, TColorConverterForm form) {
#ifdef ZEL_X86
  const TRGBChannelLayout &canonical = RGBChannelLayout(PFMT_RGBA32);
  if (form >= CCF_SSSE3 && IsBytes(l, 4) && l.pos[CH_A] >= 0) {
    std::array<int8_t, 4> shuffle;
    for (int c = 0; c < 4; ++c) shuffle[l.pos[c]] = int8_t(c);
    return [shuffle, form](const uint8_t *s, int w, uint8_t *d, int) { ShuffleLine(s, d, w, shuffle.data(), form); };
  }
  if (form >= CCF_SSSE3 && IsBytes(l, 3)) {
    const TByteMoves moves = MakeByteMoves(canonical, l);
    return [moves, &l](const uint8_t *s, int w, uint8_t *d, int) {
      const int x = MoveBytesSSSE3(s, d, w, moves);
      WriteRGBLine(l, s + 4 * ptrdiff_t(x), w - x, d + 3 * ptrdiff_t(x));
    };
  }
#endif
  const bool packed =
      l.packing == CP_FIELDS16 || l.packing == CP_FIELDS8 || l.packing == CP_NIBBLES || l.packing == CP_WORDS;
  if (form > CCF_PLAIN && packed)
    return [&l, form](const uint8_t *s, int w, uint8_t *d, int row) { PackRGBALine(s, w, l, d, row, form); };
  return [&l](const uint8_t *s, int w, uint8_t *d, int row) { WriteRGBLine(l, s, w, d, row); };
}

}  // namespace colorconv

bool TRGBtoRGBConverter::CanConvert(EPixelFormat src, EPixelFormat dst) {
  return PixelFormatInfo(src).color_space == CS_RGB && PixelFormatInfo(dst).color_space == CS_RGB;
}

TRGBtoRGBConverter::TRGBtoRGBConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness,
                                       float contrast, float saturation, TYUVStandard Standard)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt, brightness, contrast, saturation, Standard) {
  const TRGBChannelLayout &sl = RGBChannelLayout(src_pix_fmt), &dl = RGBChannelLayout(dst_pix_fmt);
  if (sl.packing == CP_NONE || dl.packing == CP_NONE) return;
  if (src_pix_fmt == dst_pix_fmt && sl.packing != CP_PALETTE) {
    const int bpp = PixelFormatInfo(src_pix_fmt).bpp;
    FConvert = [this, bpp](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
      const int bytes = int((int64_t(s.width) * bpp + 7) / 8);
      const bool stream = StreamPlane(int64_t(bytes) * s.height);
      for (int y = start; y < start + count; ++y)
        CopyLine(s.data[0] + ptrdiff_t(y) * s.linesize[0], d.data[0] + ptrdiff_t(y) * d.linesize[0], bytes,
                 FForm, stream);
    };
    return;
  }
  // A palette cannot be chosen here, and 16-bit channels would lose their low byte on the way.
  if (dl.packing == CP_PALETTE || (sl.packing == CP_WORDS && dl.packing == CP_WORDS)) return;

  if (IsBytes(sl, 4) && IsBytes(dl, 4)) {
    for (int c = 0; c < 4; ++c) FShuffle[dl.pos[c]] = sl.pos[c];
    FConvert = [this](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
      // Lines without padding form one run of pixels: one pass over the whole band.
      const bool run = s.linesize[0] == 4 * s.width && d.linesize[0] == 4 * s.width &&
                       int64_t(s.width) * count < (int64_t(1) << 28);
      const int lines = run ? 1 : count, pixels = run ? s.width * count : s.width;
      for (int y = start; y < start + lines; ++y) {
        const uint8_t *sp = s.data[0] + ptrdiff_t(y) * s.linesize[0];
        uint8_t *dp = d.data[0] + ptrdiff_t(y) * d.linesize[0];
#ifdef ZEL_X86
        ShuffleLine(sp, dp, pixels, FShuffle, FForm);
#else
        ShuffleScalar(sp, dp, pixels, FShuffle);
#endif
      }
    };
    return;
  }
  if ((IsBytes(sl, 3) || IsBytes(sl, 4)) && (IsBytes(dl, 3) || IsBytes(dl, 4))) {
    const TByteMoves moves = MakeByteMoves(sl, dl);
    FConvert = [this, &sl, &dl, moves](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
      const int sb = sl.pixel_bytes, db = dl.pixel_bytes;
      // Lines without padding form one run of pixels for the vector forms: one pass over the whole band
      // (the plain form, the reference, keeps its line loop).
      const bool run = FForm > CCF_PLAIN && s.linesize[0] == sb * s.width && d.linesize[0] == db * s.width &&
                       int64_t(s.width) * count < (int64_t(1) << 28);
      const int lines = run ? 1 : count, pixels = run ? s.width * count : s.width;
      for (int y = start; y < start + lines; ++y) {
        const uint8_t *sp = s.data[0] + ptrdiff_t(y) * s.linesize[0];
        uint8_t *dp = d.data[0] + ptrdiff_t(y) * d.linesize[0];
        int x = 0;
#ifdef ZEL_X86
        if (FForm >= CCF_AVX512) x = MoveBytesZMM(sp, dp, pixels, moves);
        if (FForm >= CCF_SSSE3)
          x += MoveBytesSSSE3(sp + ptrdiff_t(sb) * x, dp + ptrdiff_t(db) * x, pixels - x, moves);
#endif
        sp += ptrdiff_t(sb) * x, dp += ptrdiff_t(db) * x;
        for (; x < pixels; ++x, sp += sb, dp += db) {
          dp[dl.pos[CH_R]] = sp[sl.pos[CH_R]];
          dp[dl.pos[CH_G]] = sp[sl.pos[CH_G]];
          dp[dl.pos[CH_B]] = sp[sl.pos[CH_B]];
          if (db == 4) dp[dl.pos[CH_A]] = sb == 4 ? sp[sl.pos[CH_A]] : 255;
        }
      }
    };
    return;
  }
  if (IsBytes(sl, 4) && dl.packing == CP_FIELDS16 && FForm > CCF_PLAIN) {
    FConvert = [this, &sl, &dl](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
      for (int y = start; y < start + count; ++y)
        PackFields16Line(sl, s.data[0] + ptrdiff_t(y) * s.linesize[0], s.width, dl,
                         d.data[0] + ptrdiff_t(y) * d.linesize[0], FForm);
    };
    return;
  }
#ifdef ZEL_X86
  if (sl.packing == CP_FIELDS16 && dl.packing == CP_FIELDS16 && FForm >= CCF_AVX2) {
    FConvert = [this, &sl, &dl](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
      uint8_t rgba[64];
      for (int y = start; y < start + count; ++y) {
        const uint8_t *sp = s.data[0] + ptrdiff_t(y) * s.linesize[0];
        uint8_t *dp = d.data[0] + ptrdiff_t(y) * d.linesize[0];
        int x = FForm >= CCF_AVX512 ? Fields16To16ZMM(sp, dp, s.width, sl, dl) : Fields16To16AVX2(sp, dp, s.width, sl, dl);
        for (; x < s.width; ++x) {
          ReadRGBLine(sl, sp + 2 * x, 1, nullptr, rgba);
          WriteRGBLine(dl, rgba, 1, dp + 2 * x);
        }
      }
    };
    return;
  }
#endif
  // Ordered dither only from ARGB32 into the 3-3-2 layouts, as before; the row is the picture line,
  // so bands give the same pixels as one call.
  const bool dither = src_pix_fmt == PFMT_ARGB32;
  // 16-bit fields into 32-bit pixels have a SIMD form; the canonical path finishes each line.
  TFields16Kernel fields = nullptr;
#ifdef ZEL_X86
  if (sl.packing == CP_FIELDS16 && sl.bits[CH_R] >= 4 && sl.bits[CH_G] >= 4 && sl.bits[CH_B] >= 4 &&
      FForm >= CCF_AVX2)
    fields = PickFields16Kernel(dl);
#endif
  // Byte indices (palettes and 8-bit fields) into 24- and 32-bit pixels look the finished pixel up; other
  // pairs go through canonical lines with the fast readers and writers (the plain form is the reference).
  const bool lookup = IsByteIndexed(sl) && dl.packing == CP_BYTES && FForm > CCF_PLAIN;
  FConvert = [this, &sl, &dl, dither, fields, lookup](const TZelPictureBase &s, const TZelPictureBase &d,
                                                      int start, int count) {
    std::vector<uint8_t> palette;
    if (sl.packing == CP_PALETTE) {
      palette.resize(size_t(PaletteEntries(src_pix)) * 4);
      PaletteToRGBA(src_pix, s.data[1], palette.data());
    }
    if (lookup) {
      std::vector<uint8_t> table(1024);
      IndexTable(sl, palette.data(), table.data());
      LookUpPalette(dl, table.data(), s, d, start, start + count, FForm);
      return;
    }
    std::vector<uint8_t> rgba(size_t(s.width) * 4);
    const bool canonical = !fields && FForm > CCF_PLAIN;
    const TLineReader read = canonical ? CanonicalReader(sl, palette.data(), FForm) : TLineReader();
    const TLineWriter write = canonical ? CanonicalWriter(dl, FForm) : TLineWriter();
    for (int y = start; y < start + count; ++y) {
      const uint8_t *sp = s.data[0] + ptrdiff_t(y) * s.linesize[0];
      uint8_t *dp = d.data[0] + ptrdiff_t(y) * d.linesize[0];
      if (canonical) {
        read(sp, s.width, rgba.data());
        write(rgba.data(), s.width, dp, dither ? y : -1);
        continue;
      }
      const int x = fields ? fields(sp, dp, s.width, sl) : 0;
      if (x == s.width) continue;
      ReadRGBLine(sl, sp + 2 * x, s.width - x, palette.data(), rgba.data());
      WriteRGBLine(dl, rgba.data(), s.width - x, dp + 4 * x, dither ? y : -1);
    }
  };
}
