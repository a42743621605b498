/*
 * Fills, blends, masks and averages down single lines of pixels or bytes. The operations start
 * from a plain scalar routine, and many also have SSE2, SSSE3 or SSE4.1 forms that take whole
 * vectors first and finish the rest of the line with scalar code. BuildTables puts the forms of
 * each operation into one table, and PictureLowLevel builds these tables on first use and hands
 * out the same constant set afterwards. Callers walk the lines of a picture themselves; the
 * routines take line pointers and a count, and keep no state between calls.
 */
#include "U_ZelPictureLowLevel.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
// The target attributes let single functions use newer instructions while the rest is compiled for
// the baseline processor. A function marked this way may run only where the processor has that
// instruction set, so it must be reached through the tables and not called directly from general
// code.
#define ZEL_X86_FORMS 1
#define ZEL_SSE2 __attribute__((target("sse2")))
#define ZEL_SSSE3 __attribute__((target("ssse3")))
#define ZEL_SSE41 __attribute__((target("sse4.1")))
#endif

namespace {

// ---------------------------------------------------------------------------
// Scalar building blocks, shared by the reference routines and by the tails
// of the vector forms, so every form rounds alike.

inline uint32_t ClampByte(int32_t v) {
  // Weights arrive as signed integers; -5 becomes 0 and 300 becomes 255. Blend and the 16-bit
  // vector arithmetic rely on weights staying within 0..255.
  return v < 0 ? 0u : v > 255 ? 255u : uint32_t(v);
}

// round((s * w + d * (255 - w)) / 255), exact for every input.
inline uint8_t Blend(uint32_t s, uint32_t d, uint32_t w) {
  // Divides by 255 with shifts only. For s = 200, d = 100, w = 128: 25600 + 12700 + 128 = 38428,
  // plus 38428 >> 8 = 150 gives 38578, and >> 8 gives 150, the rounded value of 150.2.
  const uint32_t t = s * w + d * (255 - w) + 128;
  return uint8_t((t + (t >> 8)) >> 8);
}

inline uint32_t MasterWeight(uint32_t a, uint32_t master) {
  // Adding 1 to the alpha makes both ends exact: alpha 255 gives master itself, alpha 0 gives
  // master >> 8 = 0. A master of 255 leaves every alpha unchanged, e.g. 129 * 255 >> 8 = 128.
  return ((a + 1) * master) >> 8;
}

inline void BlendPixel(const uint8_t *s, uint8_t *d, uint32_t w) {
  // Both shortcuts give what Blend would compute for weights 0 and 255, so they save time without
  // changing results. In between, the alpha byte is blended with the same weight as the colours:
  // source alpha 128 over destination alpha 255 leaves 191.
  if (w == 0) return;
  if (w == 255) {
    std::memcpy(d, s, 4);
    return;
  }
  for (int k = 0; k < 4; ++k) d[k] = Blend(s[k], d[k], w);
}

void BlendBytes(const uint8_t *src, uint8_t *dst, size_t count, uint32_t a) {
  // Works on bare bytes, so the pixel layout does not matter; callers with 4-byte pixels pass four
  // times the pixel count.
  for (size_t i = 0; i < count; ++i) dst[i] = Blend(src[i], dst[i], a);
}

// AlphaByte is the position of alpha within the 4 bytes in memory: 3 when it comes last, 0 when it
// comes first. Colours are taken as not premultiplied, since the source is multiplied by its alpha
// here.
template <int AlphaByte>
void BlendOverPixels(const uint8_t *src, uint8_t *dst, size_t count) {
  for (size_t i = 0; i < count; ++i) BlendPixel(src + 4 * i, dst + 4 * i, src[4 * i + AlphaByte]);
}

// As BlendOverPixels, but each pixel's alpha is first scaled by the constant master, which must
// already be within 0..255.
template <int AlphaByte>
void BlendMasterPixels(const uint8_t *src, uint8_t *dst, size_t count, uint32_t master) {
  for (size_t i = 0; i < count; ++i) {
    BlendPixel(src + 4 * i, dst + 4 * i, MasterWeight(src[4 * i + AlphaByte], master));
  }
}

template <int AlphaByte>
void ScaleAlphaPixels(const uint8_t *src, uint8_t *dst, size_t count, uint32_t master) {
  for (size_t i = 0; i < count; ++i) {
    // The alpha is read before the pixel is copied, so the result does not depend on what the copy
    // does to the source. Memmove allows source and destination to be the same line, which memcpy
    // would not.
    const uint8_t a = src[4 * i + AlphaByte];
    std::memmove(dst + 4 * i, src + 4 * i, 4);
    dst[4 * i + AlphaByte] = uint8_t(MasterWeight(a, master));
  }
}

void MaskBytes(const uint8_t *src, uint8_t *dst, size_t count, const uint8_t *mask) {
  // The mask holds one weight for each byte, not for each pixel. A line of multi-byte pixels
  // therefore needs a mask with the weight repeated for every channel.
  for (size_t i = 0; i < count; ++i) dst[i] = Blend(src[i], dst[i], mask[i]);
}

void MaskBytesMaster(const uint8_t *src, uint8_t *dst, size_t count, const uint8_t *mask, uint32_t master) {
  // A mask byte of 255 gives the full master weight and 0 leaves the destination byte as it was.
  for (size_t i = 0; i < count; ++i) dst[i] = Blend(src[i], dst[i], MasterWeight(mask[i], master));
}

// Averages a block of 2^xs columns by 2^ys lines, rounding down: 1, 2, 2, 2 sum to 7 and give 7 >>
// 2 = 1. The other subsampling forms must truncate in the same way. The largest block sums to 16 *
// 255 = 4080.
uint8_t BoxAverage(const uint8_t *src, ptrdiff_t stride, int xs, int ys) {
  uint32_t sum = 0;
  for (int r = 0; r < (1 << ys); ++r) {
    for (int c = 0; c < (1 << xs); ++c) sum += src[r * stride + c];
  }
  return uint8_t(sum >> (xs + ys));
}

// Both from and count are output positions measured from the start of the line, so src and dst
// stay at the line start. A vector loop that stopped at i passes i as from, and sample i is read
// from source column i << xs.
void SubsampleTail(const uint8_t *src, uint8_t *dst, size_t from, size_t count, ptrdiff_t stride, int xs,
                   int ys) {
  for (size_t i = from; i < count; ++i) dst[i] = BoxAverage(src + (i << xs), stride, xs, ys);
}

// ---------------------------------------------------------------------------
// Reference routines.

void FillLine32_Ref(uint8_t *dst, uint32_t count, uint32_t value) {
  // Memcpy is used because dst need not be aligned to 4 bytes; the value is stored in the
  // machine's own byte order.
  for (size_t i = 0; i < count; ++i) std::memcpy(dst + 4 * i, &value, 4);
}

// Writes the lowest byte first, so 0x112233 becomes 33 22 11 in memory, and ignores the top byte.
// The count is the end position, not the number of pixels after from.
void FillLine24Bytes(uint8_t *dst, size_t from, size_t count, uint32_t value) {
  for (size_t i = from; i < count; ++i) {
    dst[3 * i] = uint8_t(value);
    dst[3 * i + 1] = uint8_t(value >> 8);
    dst[3 * i + 2] = uint8_t(value >> 16);
  }
}

void FillLine24_Ref(uint8_t *dst, uint32_t count, uint32_t value) {
  FillLine24Bytes(dst, 0, count, value);
}

void FillLine16_Ref(uint8_t *dst, uint32_t count, uint32_t value) {
  // Only the low 16 bits of the value are used.
  const uint16_t pixel = uint16_t(value);
  for (size_t i = 0; i < count; ++i) std::memcpy(dst + 2 * i, &pixel, 2);
}

// Alpha is a constant weight for the whole run and count is in bytes. Weight 0 leaves dst
// untouched, and 255 is a plain copy that also accepts overlapping lines.
void BlendBytesConst_Ref(const uint8_t *src, uint8_t *dst, uint32_t count, int32_t alpha) {
  const uint32_t a = ClampByte(alpha);
  if (a == 0 || count == 0) return;
  if (a == 255) {
    std::memmove(dst, src, count);
    return;
  }
  BlendBytes(src, dst, count, a);
}

// The name follows the 32-bit value with alpha in its top byte. On a little-endian machine that is
// the last byte in memory, hence index 3; the RGBA routines take alpha from byte 0.
void BlendLineARGB_Ref(const uint8_t *src, uint8_t *dst, uint32_t count) {
  BlendOverPixels<3>(src, dst, count);
}

void BlendLineRGBA_Ref(const uint8_t *src, uint8_t *dst, uint32_t count) {
  BlendOverPixels<0>(src, dst, count);
}

void BlendLineConst_Ref(const uint8_t *src, uint8_t *dst, uint32_t count, int32_t alpha) {
  const uint32_t a = ClampByte(alpha);
  if (a == 0 || count == 0) return;
  if (a == 255) {
    // The count is widened before multiplying by 4, since 2^30 pixels or more would wrap a 32-bit
    // byte count.
    std::memmove(dst, src, size_t(count) * 4);
    return;
  }
  BlendBytes(src, dst, size_t(count) * 4, a);
}

void BlendLineARGBMaster_Ref(const uint8_t *src, uint8_t *dst, uint32_t count, int32_t master) {
  BlendMasterPixels<3>(src, dst, count, ClampByte(master));
}

void BlendLineRGBAMaster_Ref(const uint8_t *src, uint8_t *dst, uint32_t count, int32_t master) {
  BlendMasterPixels<0>(src, dst, count, ClampByte(master));
}

// Unlike the blends, this overwrites dst completely: colours are copied and alpha is replaced by
// its scaled value, so a master of 0 yields fully transparent pixels that keep their colours.
void ScaleAlphaARGB_Ref(const uint8_t *src, uint8_t *dst, uint32_t count, int32_t master) {
  ScaleAlphaPixels<3>(src, dst, count, ClampByte(master));
}

void ScaleAlphaRGBA_Ref(const uint8_t *src, uint8_t *dst, uint32_t count, int32_t master) {
  ScaleAlphaPixels<0>(src, dst, count, ClampByte(master));
}

void MaskMergeLine_Ref(const uint8_t *src, uint8_t *dst, uint32_t count, const uint8_t *mask) {
  MaskBytes(src, dst, count, mask);
}

void MaskMergeLineMaster_Ref(const uint8_t *src, uint8_t *dst, uint32_t count, const uint8_t *mask,
                             int32_t master) {
  MaskBytesMaster(src, dst, count, mask, ClampByte(master));
}

// The count is in output samples, so each source line must hold count << xs bytes, and 1 << ys
// lines must be readable at distance stride. A shift pair that is not supported writes nothing.
void SubsampleLine_Ref(const uint8_t *src, uint8_t *dst, uint32_t count, ptrdiff_t stride, int32_t xs,
                       int32_t ys) {
  if (!SubsampleSupported(xs, ys)) return;
  SubsampleTail(src, dst, 0, count, stride, xs, ys);
}

// The portable form for processors without vector forms: one loop per pair.
void SubsampleLine_Unrolled(const uint8_t *src, uint8_t *dst, uint32_t count, ptrdiff_t stride, int32_t xs,
                            int32_t ys) {
  if (!SubsampleSupported(xs, ys)) return;
  // These line pointers are read only by the cases that span more than one line: s1 for a vertical
  // shift of 1 or 2, s2 and s3 only for the 4 x 4 block.
  const uint8_t *s1 = src + stride;
  const uint8_t *s2 = src + 2 * stride;
  const uint8_t *s3 = src + 3 * stride;
  const size_t n = count;
  // Packs the two shifts into one key. As ys is at most 2, no two pairs collide: 5 means 2 x 2
  // blocks, 8 means 4 x 1 and 10 means 4 x 4.
  switch (xs * 4 + ys) {
    case 0:
      std::memcpy(dst, src, n);
      break;
    case 1:
      for (size_t i = 0; i < n; ++i) dst[i] = uint8_t((src[i] + s1[i]) >> 1);
      break;
    case 4:
      for (size_t i = 0; i < n; ++i) dst[i] = uint8_t((src[2 * i] + src[2 * i + 1]) >> 1);
      break;
    case 5:
      for (size_t i = 0; i < n; ++i) {
        dst[i] = uint8_t((src[2 * i] + src[2 * i + 1] + s1[2 * i] + s1[2 * i + 1]) >> 2);
      }
      break;
    case 8:
      for (size_t i = 0; i < n; ++i) {
        const uint8_t *p = src + 4 * i;
        dst[i] = uint8_t((p[0] + p[1] + p[2] + p[3]) >> 2);
      }
      break;
    case 10:
      for (size_t i = 0; i < n; ++i) {
        const size_t o = 4 * i;
        const uint32_t sum = src[o] + src[o + 1] + src[o + 2] + src[o + 3] + s1[o] + s1[o + 1] + s1[o + 2] +
                             s1[o + 3] + s2[o] + s2[o + 1] + s2[o + 2] + s2[o + 3] + s3[o] + s3[o + 1] +
                             s3[o + 2] + s3[o + 3];
        dst[i] = uint8_t(sum >> 4);
      }
      break;
    default:
      break;  // unsupported pair: nothing written
  }
}

#ifdef ZEL_X86_FORMS
// ---------------------------------------------------------------------------
// SSE2 forms. Bytes are widened to 16-bit lanes, where s * w + d * (255 - w)
// + 128 never exceeds 65153, so the exact /255 fits without a wider type.

ZEL_SSE2 inline __m128i Load(const uint8_t *p) {
  // Unaligned access, since lines may start at any address and callers step through them at
  // arbitrary offsets.
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
ZEL_SSE2 inline void Store(uint8_t *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Blends eight 16-bit lanes as Blend does for one byte. Lanes can exceed 32767, so the shifts must
// be logical; an arithmetic shift would take them as negative. Even the last sum stays within 16
// bits: 65153 + 254 = 65407.
ZEL_SSE2 inline __m128i BlendLanes(__m128i s, __m128i d, __m128i w) {
  const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), w);
  __m128i t = _mm_add_epi16(_mm_mullo_epi16(s, w), _mm_mullo_epi16(d, inv));
  t = _mm_add_epi16(t, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// 16 bytes blended with the 16-bit weights of their low and high halves.
ZEL_SSE2 inline __m128i BlendBytesW(__m128i s, __m128i d, __m128i wlo, __m128i whi) {
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = BlendLanes(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(d, z), wlo);
  const __m128i hi = BlendLanes(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(d, z), whi);
  // The lanes are already at most 255, so the saturating pack only narrows them and brings the 16
  // bytes back in their original order.
  return _mm_packus_epi16(lo, hi);
}

// Takes one weight per byte and widens the weights in the same low and high halves as the data, so
// each byte keeps its own weight.
ZEL_SSE2 inline __m128i BlendBytes8(__m128i s, __m128i d, __m128i w8) {
  const __m128i z = _mm_setzero_si128();
  return BlendBytesW(s, d, _mm_unpacklo_epi8(w8, z), _mm_unpackhi_epi8(w8, z));
}

// Each 32-bit lane's low byte copied to all four of its bytes.
ZEL_SSE2 inline __m128i SpreadLowByte(__m128i v) {
  // The upper three bytes of each lane must be zero on entry, or they would be mixed into the
  // copies: 0x000000A1 becomes 0x0000A1A1 and then 0xA1A1A1A1.
  v = _mm_or_si128(v, _mm_slli_epi32(v, 8));
  return _mm_or_si128(v, _mm_slli_epi32(v, 16));
}

// ((a + 1) * master) >> 8 for alphas in the low byte of 32-bit lanes; the
// high half of every lane stays 0, so a 16-bit multiply is exact.
ZEL_SSE2 inline __m128i MasterWeights32(__m128i a, __m128i master32) {
  // The largest product, 256 * 255 = 65280, still fits in the low 16 bits, and the shift leaves
  // the weight in the low byte as SpreadLowByte expects.
  return _mm_srli_epi32(_mm_mullo_epi16(_mm_add_epi32(a, _mm_set1_epi32(1)), master32), 8);
}

ZEL_SSE2 bool AllEqual(__m128i a, __m128i b) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xFFFF;
}

ZEL_SSE2 void FillLine32_SSE2(uint8_t *dst, uint32_t count, uint32_t value) {
  const __m128i v = _mm_set1_epi32(int(value));
  size_t i = 0;
  // The index is a size_t, so i + 4 cannot wrap even when count is near the 32-bit limit.
  for (; i + 4 <= count; i += 4) Store(dst + 4 * i, v);
  for (; i < count; ++i) std::memcpy(dst + 4 * i, &value, 4);
}

ZEL_SSE2 void FillLine24_SSE2(uint8_t *dst, uint32_t count, uint32_t value) {
  // 48 bytes is the shortest run that holds both whole 3-byte pixels and whole 16-byte vectors: 16
  // pixels in three vectors. The buffer has to be aligned because it is read with aligned loads.
  alignas(16) uint8_t pattern[48];
  FillLine24Bytes(pattern, 0, 16, value);
  const __m128i p0 = _mm_load_si128(reinterpret_cast<const __m128i *>(pattern));
  const __m128i p1 = _mm_load_si128(reinterpret_cast<const __m128i *>(pattern + 16));
  const __m128i p2 = _mm_load_si128(reinterpret_cast<const __m128i *>(pattern + 32));
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    Store(dst + 3 * i, p0);
    Store(dst + 3 * i + 16, p1);
    Store(dst + 3 * i + 32, p2);
  }
  FillLine24Bytes(dst, i, count, value);
}

ZEL_SSE2 void FillLine16_SSE2(uint8_t *dst, uint32_t count, uint32_t value) {
  const __m128i v = _mm_set1_epi16(short(value));
  size_t i = 0;
  for (; i + 8 <= count; i += 8) Store(dst + 2 * i, v);
  const uint16_t pixel = uint16_t(value);
  for (; i < count; ++i) std::memcpy(dst + 2 * i, &pixel, 2);
}

// Shared by the byte and the pixel form, which differ only in how they count. The weight must
// already be clamped, and count is in bytes.
ZEL_SSE2 void BlendBytesConstN_SSE2(const uint8_t *src, uint8_t *dst, size_t count, uint32_t a) {
  if (a == 0 || count == 0) return;
  if (a == 255) {
    std::memmove(dst, src, count);
    return;
  }
  const __m128i w = _mm_set1_epi16(short(a));
  size_t i = 0;
  for (; i + 16 <= count; i += 16) Store(dst + i, BlendBytesW(Load(src + i), Load(dst + i), w, w));
  BlendBytes(src + i, dst + i, count - i, a);
}

ZEL_SSE2 void BlendBytesConst_SSE2(const uint8_t *src, uint8_t *dst, uint32_t count, int32_t alpha) {
  BlendBytesConstN_SSE2(src, dst, count, ClampByte(alpha));
}

ZEL_SSE2 void BlendLineConst_SSE2(const uint8_t *src, uint8_t *dst, uint32_t count, int32_t alpha) {
  BlendBytesConstN_SSE2(src, dst, size_t(count) * 4, ClampByte(alpha));
}

// Four pixels at a time; groups that are wholly transparent are left and
// wholly opaque ones copied without arithmetic.
ZEL_SSE2 void BlendLineARGB_SSE2(const uint8_t *src, uint8_t *dst, uint32_t count) {
  // Selects the top byte of each 32-bit lane, which is where alpha byte 3 of a pixel lands when
  // loaded.
  const __m128i alpha_mask = _mm_set1_epi32(int(0xFF000000u));
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i s = Load(src + 4 * i);
    const __m128i alpha = _mm_and_si128(s, alpha_mask);
    if (AllEqual(alpha, zero)) continue;
    if (AllEqual(alpha, alpha_mask)) {
      Store(dst + 4 * i, s);
      continue;
    }
    // Moves each alpha down to the low byte with zeros above it, then repeats it so that all four
    // channels of a pixel get the same weight.
    const __m128i w8 = SpreadLowByte(_mm_srli_epi32(s, 24));
    Store(dst + 4 * i, BlendBytes8(s, Load(dst + 4 * i), w8));
  }
  // Up to three pixels remain. The pointers are advanced here and the count is reduced, since this
  // tail, unlike the one for subsampling, starts from 0.
  BlendOverPixels<3>(src + 4 * i, dst + 4 * i, count - i);
}

ZEL_SSE2 void BlendLineARGBMaster_SSE2(const uint8_t *src, uint8_t *dst, uint32_t count, int32_t master) {
  const uint32_t m = ClampByte(master);
  const __m128i master32 = _mm_set1_epi32(int(m));
  const __m128i alpha_mask = _mm_set1_epi32(int(0xFF000000u));
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i s = Load(src + 4 * i);
    // Testing the unscaled alpha is enough, because alpha 0 gives weight 0 for every master.
    // Opaque groups have no copy shortcut here: their weight is the master, which may be below
    // 255.
    if (AllEqual(_mm_and_si128(s, alpha_mask), zero)) continue;
    const __m128i w8 = SpreadLowByte(MasterWeights32(_mm_srli_epi32(s, 24), master32));
    Store(dst + 4 * i, BlendBytes8(s, Load(dst + 4 * i), w8));
  }
  BlendMasterPixels<3>(src + 4 * i, dst + 4 * i, count - i, m);
}

ZEL_SSE2 void ScaleAlphaARGB_SSE2(const uint8_t *src, uint8_t *dst, uint32_t count, int32_t master) {
  const uint32_t m = ClampByte(master);
  const __m128i master32 = _mm_set1_epi32(int(m));
  const __m128i colour_mask = _mm_set1_epi32(0x00FFFFFF);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i s = Load(src + 4 * i);
    // The weight is computed in the low byte and shifted back to the top, where it replaces the
    // old alpha; the colour bytes pass through the mask unchanged.
    const __m128i alpha = _mm_slli_epi32(MasterWeights32(_mm_srli_epi32(s, 24), master32), 24);
    Store(dst + 4 * i, _mm_or_si128(_mm_and_si128(s, colour_mask), alpha));
  }
  ScaleAlphaPixels<3>(src + 4 * i, dst + 4 * i, count - i, m);
}

ZEL_SSE2 void MaskMergeLine_SSE2(const uint8_t *src, uint8_t *dst, uint32_t count, const uint8_t *mask) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(-1);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i m = Load(mask + i);
    // A group of 16 zero mask bytes skips both the load and the store of dst; a group of all 255
    // is copied. Mixed groups are blended byte by byte.
    if (AllEqual(m, zero)) continue;
    if (AllEqual(m, ones)) {
      Store(dst + i, Load(src + i));
      continue;
    }
    Store(dst + i, BlendBytes8(Load(src + i), Load(dst + i), m));
  }
  MaskBytes(src + i, dst + i, count - i, mask + i);
}

ZEL_SSE2 void MaskMergeLineMaster_SSE2(const uint8_t *src, uint8_t *dst, uint32_t count, const uint8_t *mask,
                                       int32_t master) {
  const uint32_t mval = ClampByte(master);
  const __m128i master16 = _mm_set1_epi16(short(mval));
  const __m128i one = _mm_set1_epi16(1);
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i m = Load(mask + i);
    if (AllEqual(m, zero)) continue;
    // The same scaling as MasterWeight in 16-bit lanes. The largest product is 256 * 255 = 65280,
    // so the low half of the multiplication is exact, and the logical shift treats it as unsigned.
    const __m128i wlo =
        _mm_srli_epi16(_mm_mullo_epi16(_mm_add_epi16(_mm_unpacklo_epi8(m, zero), one), master16), 8);
    const __m128i whi =
        _mm_srli_epi16(_mm_mullo_epi16(_mm_add_epi16(_mm_unpackhi_epi8(m, zero), one), master16), 8);
    Store(dst + i, BlendBytesW(Load(src + i), Load(dst + i), wlo, whi));
  }
  MaskBytesMaster(src + i, dst + i, count - i, mask + i, mval);
}

// Truncating average of two byte vectors: pavgb rounds up, so drop the
// carry of odd sums.
ZEL_SSE2 inline __m128i AverageDown(__m128i a, __m128i b) {
  // The bytes differ in their lowest bit exactly when their sum is odd. For 3 and 4, pavgb gives 4
  // and the correction brings it to 3; for 3 and 5 the sum is even and 4 stays.
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Sums of horizontal byte pairs of 16 bytes, as eight 16-bit lanes.
ZEL_SSE2 inline __m128i PairSums(__m128i v) {
  // The even bytes are masked out and the odd ones shifted down, so each lane holds a sum of at
  // most 510 with room to add further lines.
  return _mm_add_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_srli_epi16(v, 8));
}

// Eight 32-bit sums of four adjacent bytes over 32 bytes, narrowed to 8
// bytes after the shift.
ZEL_SSE2 inline __m128i QuadsToBytes(__m128i pairs0, __m128i pairs1, int shift) {
  // Multiplying by ones makes pmaddwd add neighbouring 16-bit lanes into 32-bit sums. Its inputs
  // are signed, which is harmless as pair sums over four lines reach only 2040. The result is in
  // the low 8 bytes, the rest being zero.
  const __m128i one = _mm_set1_epi16(1);
  const __m128i q0 = _mm_srli_epi32(_mm_madd_epi16(pairs0, one), shift);
  const __m128i q1 = _mm_srli_epi32(_mm_madd_epi16(pairs1, one), shift);
  return _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_setzero_si128());
}

ZEL_SSE2 void SubsampleLine_SSE2(const uint8_t *src, uint8_t *dst, uint32_t count, ptrdiff_t stride,
                                 int32_t xs, int32_t ys) {
  if (!SubsampleSupported(xs, ys)) return;
  const uint8_t *s1 = src + stride;
  size_t i = 0;
  switch (xs * 4 + ys) {
    case 0:
      std::memcpy(dst, src, count);
      return;
    case 1:
      for (; i + 16 <= count; i += 16) Store(dst + i, AverageDown(Load(src + i), Load(s1 + i)));
      break;
    case 4:
      for (; i + 16 <= count; i += 16) {
        // 16 output bytes use 32 source bytes. The loop condition on the output count also keeps
        // these loads within the 2 * count bytes of the source line.
        const __m128i a = _mm_srli_epi16(PairSums(Load(src + 2 * i)), 1);
        const __m128i b = _mm_srli_epi16(PairSums(Load(src + 2 * i + 16)), 1);
        Store(dst + i, _mm_packus_epi16(a, b));
      }
      break;
    case 5:
      for (; i + 16 <= count; i += 16) {
        // The two lines are added before the shift, so rounding happens once. Averaging each line
        // first could lose more: 0, 1, 0, 3 sum to 4 and give 1, while separate truncated averages
        // 0 and 1 would give 0.
        const __m128i a = _mm_add_epi16(PairSums(Load(src + 2 * i)), PairSums(Load(s1 + 2 * i)));
        const __m128i b = _mm_add_epi16(PairSums(Load(src + 2 * i + 16)), PairSums(Load(s1 + 2 * i + 16)));
        Store(dst + i, _mm_packus_epi16(_mm_srli_epi16(a, 2), _mm_srli_epi16(b, 2)));
      }
      break;
    case 8:
      for (; i + 8 <= count; i += 8) {
        const __m128i v = QuadsToBytes(PairSums(Load(src + 4 * i)), PairSums(Load(src + 4 * i + 16)), 2);
        // Stores only 8 bytes, the number of samples made in this step; a full 16-byte store could
        // write past the end of the output line.
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + i), v);
      }
      break;
    case 10:
      for (; i + 8 <= count; i += 8) {
        // Pair sums of the four lines are gathered in 16-bit lanes before the final division by
        // 16, so each 4 x 4 block is rounded down once, as in BoxAverage.
        __m128i p0 = _mm_setzero_si128();
        __m128i p1 = _mm_setzero_si128();
        for (int r = 0; r < 4; ++r) {
          const uint8_t *row = src + r * stride + 4 * i;
          p0 = _mm_add_epi16(p0, PairSums(Load(row)));
          p1 = _mm_add_epi16(p1, PairSums(Load(row + 16)));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + i), QuadsToBytes(p0, p1, 4));
      }
      break;
  }
  SubsampleTail(src, dst, i, count, stride, xs, ys);
}

// ---------------------------------------------------------------------------
// SSSE3 subsampling: pmaddubsw sums byte pairs and phaddw sums their pairs.

ZEL_SSSE3 inline __m128i PairSumsSsse3(__m128i v) {
  // The first operand of pmaddubsw is taken as unsigned and the second as signed. The pixels must
  // stay first, or values above 127 would count as negative.
  return _mm_maddubs_epi16(v, _mm_set1_epi8(1));
}

ZEL_SSSE3 void SubsampleLine_SSSE3(const uint8_t *src, uint8_t *dst, uint32_t count, ptrdiff_t stride,
                                   int32_t xs, int32_t ys) {
  if (!SubsampleSupported(xs, ys)) return;
  // The switch below therefore handles only horizontal shifts of 1 and 2.
  if (xs == 0) {  // copies and vertical pairs gain nothing from SSSE3
    SubsampleLine_SSE2(src, dst, count, stride, xs, ys);
    return;
  }
  const uint8_t *s1 = src + stride;
  size_t i = 0;
  switch (xs * 4 + ys) {
    case 4:
      for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_srli_epi16(PairSumsSsse3(Load(src + 2 * i)), 1);
        const __m128i b = _mm_srli_epi16(PairSumsSsse3(Load(src + 2 * i + 16)), 1);
        Store(dst + i, _mm_packus_epi16(a, b));
      }
      break;
    case 5:
      for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_add_epi16(PairSumsSsse3(Load(src + 2 * i)), PairSumsSsse3(Load(s1 + 2 * i)));
        const __m128i b =
            _mm_add_epi16(PairSumsSsse3(Load(src + 2 * i + 16)), PairSumsSsse3(Load(s1 + 2 * i + 16)));
        Store(dst + i, _mm_packus_epi16(_mm_srli_epi16(a, 2), _mm_srli_epi16(b, 2)));
      }
      break;
    case 8:
      for (; i + 8 <= count; i += 8) {
        // phaddw puts the four sums of its first operand before those of the second, so the eight
        // results come out in pixel order.
        const __m128i quads =
            _mm_hadd_epi16(PairSumsSsse3(Load(src + 4 * i)), PairSumsSsse3(Load(src + 4 * i + 16)));
        const __m128i v = _mm_packus_epi16(_mm_srli_epi16(quads, 2), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + i), v);
      }
      break;
    case 10:
      for (; i + 8 <= count; i += 8) {
        __m128i sum = _mm_setzero_si128();
        for (int r = 0; r < 4; ++r) {
          const uint8_t *row = src + r * stride + 4 * i;
          sum = _mm_add_epi16(sum, _mm_hadd_epi16(PairSumsSsse3(Load(row)), PairSumsSsse3(Load(row + 16))));
        }
        const __m128i v = _mm_packus_epi16(_mm_srli_epi16(sum, 4), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + i), v);
      }
      break;
  }
  SubsampleTail(src, dst, i, count, stride, xs, ys);
}

// ---------------------------------------------------------------------------
// SSE4.1 alpha-over: pmovzxbw widens, pshufb spreads each pixel's alpha over
// its four 16-bit lanes, ptest decides the transparent and opaque groups.

ZEL_SSE41 inline __m128i AlphaLanes(__m128i s, int first) {
  // A pshufb index with its top bit set writes zero, which widens the alpha to 16 bits. With first
  // = 3 the alphas of pixels 0 and 1 are taken from bytes 3 and 7; with first = 11 those of pixels
  // 2 and 3 from bytes 11 and 15.
  const char z = char(0x80);
  const char a = char(first), b = char(first + 4);
  return _mm_shuffle_epi8(s, _mm_setr_epi8(a, z, a, z, a, z, a, z, b, z, b, z, b, z, b, z));
}

ZEL_SSE41 inline __m128i BlendPairSse41(__m128i s, __m128i d, __m128i wlo, __m128i whi) {
  // pmovzxbw widens only the low 8 bytes, so the upper half is shifted down before its own
  // conversion.
  const __m128i lo = BlendLanes(_mm_cvtepu8_epi16(s), _mm_cvtepu8_epi16(d), wlo);
  const __m128i hi =
      BlendLanes(_mm_cvtepu8_epi16(_mm_srli_si128(s, 8)), _mm_cvtepu8_epi16(_mm_srli_si128(d, 8)), whi);
  return _mm_packus_epi16(lo, hi);
}

ZEL_SSE41 void BlendLineARGB_SSE41(const uint8_t *src, uint8_t *dst, uint32_t count) {
  const __m128i alpha_mask = _mm_set1_epi32(int(0xFF000000u));
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i s = Load(src + 4 * i);
    // testz is true when no alpha bit is set in the four pixels; testc is true when every alpha
    // bit is set. Colour bits are outside the mask and affect neither.
    if (_mm_testz_si128(s, alpha_mask)) continue;
    if (_mm_testc_si128(s, alpha_mask)) {
      Store(dst + 4 * i, s);
      continue;
    }
    Store(dst + 4 * i, BlendPairSse41(s, Load(dst + 4 * i), AlphaLanes(s, 3), AlphaLanes(s, 11)));
  }
  BlendOverPixels<3>(src + 4 * i, dst + 4 * i, count - i);
}

ZEL_SSE41 void BlendLineARGBMaster_SSE41(const uint8_t *src, uint8_t *dst, uint32_t count, int32_t master) {
  const uint32_t m = ClampByte(master);
  const __m128i master16 = _mm_set1_epi16(short(m));
  const __m128i one = _mm_set1_epi16(1);
  const __m128i alpha_mask = _mm_set1_epi32(int(0xFF000000u));
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i s = Load(src + 4 * i);
    if (_mm_testz_si128(s, alpha_mask)) continue;
    // The alphas are already spread over 16-bit lanes, so they are scaled by the master directly
    // there, with the same result as MasterWeight.
    const __m128i wlo = _mm_srli_epi16(_mm_mullo_epi16(_mm_add_epi16(AlphaLanes(s, 3), one), master16), 8);
    const __m128i whi = _mm_srli_epi16(_mm_mullo_epi16(_mm_add_epi16(AlphaLanes(s, 11), one), master16), 8);
    Store(dst + 4 * i, BlendPairSse41(s, Load(dst + 4 * i), wlo, whi));
  }
  BlendMasterPixels<3>(src + 4 * i, dst + 4 * i, count - i, m);
}
#endif  // ZEL_X86_FORMS

TPictureLowLevelTables BuildTables() {
  TPictureLowLevelTables t;
#ifdef ZEL_X86_FORMS
  // No x86-64 processor lacks SSE2, so the MMX slots (3 to 6) take the SSE2
  // forms, as does the subsampling's MMX run (slots 3 to 8).
  t.FillLine32 = MakeCpuRoutineTable<TFillLineProc>(FillLine32_Ref, FillLine32_SSE2);
  t.FillLine24 = MakeCpuRoutineTable<TFillLineProc>(FillLine24_Ref, FillLine24_SSE2);
  t.FillLine16 = MakeCpuRoutineTable<TFillLineProc>(FillLine16_Ref, FillLine16_SSE2);
  t.BlendBytesConst = MakeCpuRoutineTable<TBlendLineAlphaProc>(BlendBytesConst_Ref, BlendBytesConst_SSE2);
  t.BlendLineARGB = MakeCpuRoutineTable<TBlendLineProc>(BlendLineARGB_Ref, BlendLineARGB_SSE2, nullptr,
                                                        BlendLineARGB_SSE41);
  t.BlendLineConst = MakeCpuRoutineTable<TBlendLineAlphaProc>(BlendLineConst_Ref, BlendLineConst_SSE2);
  t.BlendLineARGBMaster = MakeCpuRoutineTable<TBlendLineAlphaProc>(
      BlendLineARGBMaster_Ref, BlendLineARGBMaster_SSE2, nullptr, BlendLineARGBMaster_SSE41);
  t.ScaleAlphaARGB = MakeCpuRoutineTable<TBlendLineAlphaProc>(ScaleAlphaARGB_Ref, ScaleAlphaARGB_SSE2);
  t.MaskMergeLine = MakeCpuRoutineTable<TMaskMergeProc>(MaskMergeLine_Ref, MaskMergeLine_SSE2);
  t.MaskMergeLineMaster =
      MakeCpuRoutineTable<TMaskMergeMasterProc>(MaskMergeLineMaster_Ref, MaskMergeLineMaster_SSE2);
  t.SubsampleLine =
      MakeCpuRoutineTable<TSubSampleProc>(SubsampleLine_Ref, SubsampleLine_SSE2, SubsampleLine_SSSE3);
#else
  // Without the x86 forms the tables are filled from the reference routines alone.
  t.FillLine32 = MakeCpuRoutineTable<TFillLineProc>(FillLine32_Ref);
  t.FillLine24 = MakeCpuRoutineTable<TFillLineProc>(FillLine24_Ref);
  t.FillLine16 = MakeCpuRoutineTable<TFillLineProc>(FillLine16_Ref);
  t.BlendBytesConst = MakeCpuRoutineTable<TBlendLineAlphaProc>(BlendBytesConst_Ref);
  t.BlendLineARGB = MakeCpuRoutineTable<TBlendLineProc>(BlendLineARGB_Ref);
  t.BlendLineConst = MakeCpuRoutineTable<TBlendLineAlphaProc>(BlendLineConst_Ref);
  t.BlendLineARGBMaster = MakeCpuRoutineTable<TBlendLineAlphaProc>(BlendLineARGBMaster_Ref);
  t.ScaleAlphaARGB = MakeCpuRoutineTable<TBlendLineAlphaProc>(ScaleAlphaARGB_Ref);
  t.MaskMergeLine = MakeCpuRoutineTable<TMaskMergeProc>(MaskMergeLine_Ref);
  t.MaskMergeLineMaster = MakeCpuRoutineTable<TMaskMergeMasterProc>(MaskMergeLineMaster_Ref);
  t.SubsampleLine = MakeCpuRoutineTable<TSubSampleProc>(SubsampleLine_Ref);
#endif
  // The alpha-first forms have only the portable routine.
  t.BlendLineRGBA = MakeCpuRoutineTable<TBlendLineProc>(BlendLineRGBA_Ref);
  t.BlendLineRGBAMaster = MakeCpuRoutineTable<TBlendLineAlphaProc>(BlendLineRGBAMaster_Ref);
  t.ScaleAlphaRGBA = MakeCpuRoutineTable<TBlendLineAlphaProc>(ScaleAlphaRGBA_Ref);
  // Slot 2, the processors without vector forms, runs the per-pair loops.
  t.SubsampleLine[2] = SubsampleLine_Unrolled;
  // Runs after slot 2 has been replaced, so that it works on the finished table.
  SelectCpuRoutine(t.SubsampleLine);
  return t;
}

}  // namespace

// Accepts 1 x 1, 1 x 2, 2 x 1, 2 x 2, 4 x 1 and 4 x 4 blocks. The range checks come first and stop
// the evaluation, so negative or large shifts never index the array. A pair added here also needs
// a case in SubsampleLine_Unrolled, which would otherwise write nothing for it.
bool SubsampleSupported(int32_t XShift, int32_t YShift) {
  // [XShift][YShift]: the subsamplings of the planar formats.
  static constexpr bool kPairs[3][3] = {{true, true, false}, {true, true, false}, {true, false, true}};
  return XShift >= 0 && XShift <= 2 && YShift >= 0 && YShift <= 2 && kPairs[XShift][YShift];
}

const TPictureLowLevelTables &PictureLowLevel() {
  // A local static is initialised once, on the first call, and C++ makes other threads wait until
  // that is done. The returned reference can be kept.
  static const TPictureLowLevelTables tables = BuildTables();
  return tables;
}
