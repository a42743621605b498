// YUV of any sampling, layout and range to planar video-range 4:2:0. Each destination chroma sample is
// the rounded mean of the source chroma over its 2 x 2 pixels (a copy for 4:2:0, a mean of two lines
// for 4:2:2, replication for 4:1:0); full-range sources are mapped after averaging. Planar 4:2:0 and
// NV12/NV21 sources take direct paths: streaming line copies and a SIMD split of the chroma pairs;
// other planar sources average with AVX2 by the shape of their sampling, and packed 4:2:2 sources have
// a path of their own (AVX2). The line writer is the reference of every form.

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

void SplitPairsScalar(const uint8_t *s, uint8_t *u, uint8_t *v, int pairs) {
  for (int i = 0; i < pairs; ++i) {
    u[i] = s[2 * i];
    v[i] = s[2 * i + 1];
  }
}

#ifdef ZEL_X86
__attribute__((target("sse2"))) int SplitPairsSSE2(const uint8_t *s, uint8_t *u, uint8_t *v, int pairs) {
  const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i *>(SimdConstants + 8));  // words of 255
  int i = 0;
  for (; i + 16 <= pairs; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(u + i),
                     _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(v + i),
                     _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
  }
  return i;
}

__attribute__((target("avx2"))) int SplitPairsAVX2(const uint8_t *s, uint8_t *u, uint8_t *v, int pairs) {
  const __m256i mask = _mm256_set1_epi16(0x00FF);
  int i = 0;
  for (; i + 32 <= pairs; i += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 2 * i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 2 * i + 32));
    __m256i uu = _mm256_packus_epi16(_mm256_and_si256(a, mask), _mm256_and_si256(b, mask));
    __m256i vv = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(u + i), _mm256_permute4x64_epi64(uu, 0xD8));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(v + i), _mm256_permute4x64_epi64(vv, 0xD8));
  }
  return i;
}
#endif

void SplitPairs(const uint8_t *s, uint8_t *u, uint8_t *v, int pairs, TColorConverterForm form) {
  int i = 0;
#ifdef ZEL_X86
  if (form >= CCF_AVX2)
    i = SplitPairsAVX2(s, u, v, pairs);
  else if (form >= CCF_SSE2)
    i = SplitPairsSSE2(s, u, v, pairs);
#else
  (void)form;
#endif
  SplitPairsScalar(s + 2 * i, u + i, v + i, pairs - i);
}

#ifdef ZEL_X86
// Means of 2 x 2 samples, (sum + 2) / 4.
__attribute__((target("avx2"))) int MeansOf4AVX2(const uint8_t *a, const uint8_t *b, uint8_t *out, int count) {
  const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i s[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + 2 * i + 32 * h));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 2 * i + 32 * h));
      s[h] = _mm256_srli_epi16(
          _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(x, ones), _mm256_maddubs_epi16(y, ones)), two), 2);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(s[0], s[1]), 0xD8));
  }
  return i;
}

// Means of horizontal pairs, (a0 + a1 + 1) / 2.
__attribute__((target("avx2"))) int MeansOfPairsAVX2(const uint8_t *a, uint8_t *out, int count) {
  const __m256i ones = _mm256_set1_epi8(1), one = _mm256_set1_epi16(1);
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i s[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + 2 * i + 32 * h));
      s[h] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(x, ones), one), 1);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(s[0], s[1]), 0xD8));
  }
  return i;
}

// Means of vertical pairs, (a + b + 1) / 2.
__attribute__((target("avx2"))) int MeansOfRowsAVX2(const uint8_t *a, const uint8_t *b, uint8_t *out, int count) {
  int i = 0;
  for (; i + 32 <= count; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                        _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i))));
  return i;
}

// Samples of 4:1:0 and 4:1:1 sources each serve two blocks: (the rounded mean of the rows) twice.
__attribute__((target("avx2"))) int RepeatedAVX2(const uint8_t *a, const uint8_t *b, uint8_t *out, int count,
                                                 bool sameRow) {
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i / 2));
    if (!sameRow) m = _mm_avg_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i / 2)));
    const __m256i w = _mm256_cvtepu8_epi16(m);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_or_si256(w, _mm256_slli_epi16(w, 8)));
  }
  return i;
}
#endif

// Chroma samples of whole 2 x 2 pixel blocks of planar sources, `count` of them from the source rows a
// and b (the same row when the source has one chroma row per two lines): the rounded means of the
// reference below, computed on the shape of the source's sampling. Answers the samples written.
int ChromaBlocks(const uint8_t *a, const uint8_t *b, uint8_t *out, int count, int xs, bool sameRow,
                 TColorConverterForm form) {
  int i = 0;
#ifdef ZEL_X86
  if (form >= CCF_AVX2) {
    if (xs == 0 && !sameRow)
      i = MeansOf4AVX2(a, b, out, count);
    else if (xs == 0)
      i = MeansOfPairsAVX2(a, out, count);
    else if (xs == 1 && !sameRow)
      i = MeansOfRowsAVX2(a, b, out, count);
    else if (xs == 2)
      i = RepeatedAVX2(a, b, out, count, sameRow);
  }
#else
  (void)form;
#endif
  if (form == CCF_PLAIN) return 0;  // the reference does all
  // Each block covers two source samples per row (xs 0), one (xs 1) or half of one (xs 2).
  if (xs == 0 && !sameRow)
    for (; i < count; ++i) out[i] = uint8_t((a[2 * i] + a[2 * i + 1] + b[2 * i] + b[2 * i + 1] + 2) >> 2);
  else if (xs == 0)
    for (; i < count; ++i) out[i] = uint8_t((a[2 * i] + a[2 * i + 1] + 1) >> 1);
  else if (!sameRow)
    for (; i < count; ++i) out[i] = uint8_t((a[(2 * i) >> xs] + b[(2 * i) >> xs] + 1) >> 1);
  else
    for (; i < count; ++i) out[i] = a[(2 * i) >> xs];
  return i;
}

// Two lines of packed 4:2:2 (YUYV or UYVY) into two luma lines and one row of each chroma plane: luma
// split out, chroma the rounded mean of the two lines' samples, as the line writer gives it.
#ifdef ZEL_X86
template <bool yuyv>
__attribute__((target("avx2"))) int PackedLinesAVX2(const uint8_t *l0, const uint8_t *l1, uint8_t *Y0,
                                                    uint8_t *Y1, uint8_t *u, uint8_t *v, int width) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i c[2];
    for (int line = 0; line < 2; ++line) {
      const uint8_t *l = (line ? l1 : l0) + 2 * x;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(l));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(l + 32));
      const __m256i ya = yuyv ? _mm256_and_si256(a, low) : _mm256_srli_epi16(a, 8),
                    yb = yuyv ? _mm256_and_si256(b, low) : _mm256_srli_epi16(b, 8),
                    ca = yuyv ? _mm256_srli_epi16(a, 8) : _mm256_and_si256(a, low),
                    cb = yuyv ? _mm256_srli_epi16(b, 8) : _mm256_and_si256(b, low);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>((line ? Y1 : Y0) + x),
                          _mm256_permute4x64_epi64(_mm256_packus_epi16(ya, yb), 0xD8));
      c[line] = _mm256_packus_epi16(ca, cb);  // U V pairs, the lanes interleaved
    }
    const __m256i m = _mm256_avg_epu8(c[0], c[1]);
    // Dwords of four U (or V) each: those of pairs 0-3, 8-11, then V, in the low lane, 4-7, 12-15 in
    // the high one; one permute puts them in order.
    const __m256i ordered = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_and_si256(m, low), _mm256_srli_epi16(m, 8)),
        _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(u + x / 2), _mm256_castsi256_si128(ordered));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(v + x / 2), _mm256_extracti128_si256(ordered, 1));
  }
  return x;
}
#endif

void PackedLinesTo420(const uint8_t *l0, const uint8_t *l1, uint8_t *Y0, uint8_t *Y1, uint8_t *u, uint8_t *v,
                      int width, bool yuyv, TColorConverterForm form) {
  int x = 0;
#ifdef ZEL_X86
  if (form >= CCF_AVX2) x = yuyv ? PackedLinesAVX2<true>(l0, l1, Y0, Y1, u, v, width)
                                 : PackedLinesAVX2<false>(l0, l1, Y0, Y1, u, v, width);
#else
  (void)form;
#endif
  const int yo = yuyv ? 0 : 1, co = 1 - yo;
  for (; x < width; x += 2) {
    const uint8_t *m0 = l0 + 2 * x, *m1 = l1 + 2 * x;
    Y0[x] = m0[yo], Y1[x] = m1[yo];
    if (x + 1 < width) Y0[x + 1] = m0[yo + 2], Y1[x + 1] = m1[yo + 2];
    u[x / 2] = uint8_t((m0[co] + m1[co] + 1) >> 1);
    v[x / 2] = uint8_t((m0[co + 2] + m1[co + 2] + 1) >> 1);
  }
}

void CopyAlpha(const TZelPictureBase &src, const TZelPictureBase &dst, int y0, int y1) {
  if (!dst.data[3]) return;
  for (int y = y0; y < y1; ++y) {
    uint8_t *a = dst.data[3] + ptrdiff_t(y) * dst.linesize[3];
    if (src.data[3])
      std::memcpy(a, src.data[3] + ptrdiff_t(y) * src.linesize[3], dst.width);
    else
      std::memset(a, 255, dst.width);
  }
}

}  // namespace

void TYUVtoYUVConverter::ConvertPlanar(const TZelPictureBase &s, const TZelPictureBase &d, int y0, int y1,
                                       bool full) const {
  const int w = s.width, xs = SrcXShift, ys = SrcYShift, cw = (w + 1) / 2;
  const bool stream = StreamPlane(int64_t(w) * s.height);
  // 16-bit samples are narrowed a row at a time into buffers (luma, and two rows of each chroma plane).
  const bool wide = PixelFormatInfo(src_pix).cbits == 16, be = BigEndianYUV16(src_pix);
  const int sw = (w + (1 << xs) - 1) >> xs;
  std::vector<uint8_t> narrowed(wide ? size_t(w) * 5 : 0);
  auto row = [&](int p, int index, int slot) -> const uint8_t * {
    const uint8_t *line = s.data[p] + ptrdiff_t(index) * s.linesize[p];
    if (!wide) return line;
    uint8_t *out = narrowed.data() + size_t(w) * (p == 0 ? 0 : 2 * p - 1 + slot);
    NarrowSamples16(line, p == 0 ? w : sw, be, full, out, FForm);
    return out;
  };
  for (int y = y0; y < y1; ++y) {
    const uint8_t *from = row(0, y, 0);
    uint8_t *to = d.data[0] + ptrdiff_t(y) * d.linesize[0];
    if (full)
      for (int x = 0; x < w; ++x) to[x] = FullToVideoY[from[x]];
    else
      CopyLine(from, to, w, FForm, stream);
  }
  // Each destination sample: the rounded mean of the source samples under its (up to) 2 x 2 pixels.
  for (int cy = y0 / 2; cy < (y1 + 1) / 2; ++cy) {
    const int ya = 2 * cy, yb = std::min(2 * cy + 1, y1 - 1), rows = yb > ya ? 2 : 1;
    for (int p = 1; p < 3; ++p) {
      const uint8_t *a = row(p, ya >> ys, 0);
      const uint8_t *b = (yb >> ys) == (ya >> ys) ? a : row(p, yb >> ys, 1);
      uint8_t *out = d.data[p] + ptrdiff_t(cy) * d.linesize[p];
      int cx = 0;
      if (rows == 2) {
        cx = ChromaBlocks(a, b, out, w / 2, xs, (ya >> ys) == (yb >> ys), FForm);
        if (full)
          for (int i = 0; i < cx; ++i) out[i] = FullToVideoC[out[i]];
      }
      for (; cx < cw; ++cx) {
        const int xa = 2 * cx, xb = std::min(2 * cx + 1, w - 1), n = rows * (xb > xa ? 2 : 1);
        int sum = a[xa >> xs] + (xb > xa ? a[xb >> xs] : 0);
        if (rows == 2) sum += b[xa >> xs] + (xb > xa ? b[xb >> xs] : 0);
        const uint8_t mean = uint8_t((2 * sum + n) / (2 * n));
        out[cx] = full ? FullToVideoC[mean] : mean;
      }
    }
  }
  CopyAlpha(s, d, y0, y1);
}

bool TYUVtoYUVConverter::CanConvert(EPixelFormat src, EPixelFormat dst) {
  const TPixelFormatInformation &s = PixelFormatInfo(src);
  return (s.color_space == CS_YUV || s.color_space == CS_YUVJ) && dst == PFMT_YUV420P;
}

TYUVtoYUVConverter::TYUVtoYUVConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness,
                                       float contrast, float saturation, TYUVStandard Standard)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt, brightness, contrast, saturation, Standard) {
  if (!CanReadYUV(src_pix_fmt) || !CanWriteYUV(dst_pix_fmt)) return;
  if (src_pix_fmt == PFMT_YUV420P || src_pix_fmt == PFMT_NV12 || src_pix_fmt == PFMT_NV21) {
    const bool pairs = src_pix_fmt != PFMT_YUV420P, swap = src_pix_fmt == PFMT_NV21;
    FConvert = [this, pairs, swap](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
      const int y1 = start + count, cw = (s.width + 1) / 2;
      const bool stream = StreamPlane(int64_t(s.width) * s.height);
      for (int y = start; y < y1; ++y)
        CopyLine(s.data[0] + ptrdiff_t(y) * s.linesize[0], d.data[0] + ptrdiff_t(y) * d.linesize[0], s.width,
                 FForm, stream);
      for (int cy = start / 2; cy < (y1 + 1) / 2; ++cy) {
        uint8_t *u = d.data[1] + ptrdiff_t(cy) * d.linesize[1],
                *v = d.data[2] + ptrdiff_t(cy) * d.linesize[2];
        if (swap) std::swap(u, v);
        if (pairs) {
          SplitPairs(s.data[1] + ptrdiff_t(cy) * s.linesize[1], u, v, cw, FForm);
        } else {
          CopyLine(s.data[1] + ptrdiff_t(cy) * s.linesize[1], u, cw, FForm, stream);
          CopyLine(s.data[2] + ptrdiff_t(cy) * s.linesize[2], v, cw, FForm, stream);
        }
      }
      CopyAlpha(s, d, start, y1);
    };
    return;
  }
  if ((src_pix_fmt == PFMT_YUYV422 || src_pix_fmt == PFMT_UYVY422) && FForm > CCF_PLAIN) {
    // Packed 4:2:2 by pairs of lines; the last line of an odd band is a block of its own, which the
    // reference below writes.
    const bool yuyv = src_pix_fmt == PFMT_YUYV422;
    FConvert = [this, yuyv, reference = MakeLineConverter(false)](const TZelPictureBase &s,
                                                                  const TZelPictureBase &d, int start, int count) {
      const int y1 = start + count;
      int y = start;
      for (; y + 2 <= y1; y += 2) {
        const uint8_t *l0 = s.data[0] + ptrdiff_t(y) * s.linesize[0], *l1 = l0 + s.linesize[0];
        uint8_t *Y0 = d.data[0] + ptrdiff_t(y) * d.linesize[0], *Y1 = Y0 + d.linesize[0];
        PackedLinesTo420(l0, l1, Y0, Y1, d.data[1] + ptrdiff_t(y / 2) * d.linesize[1],
                         d.data[2] + ptrdiff_t(y / 2) * d.linesize[2], s.width, yuyv, FForm);
      }
      CopyAlpha(s, d, start, y);
      if (y < y1) reference(s, d, y, y1 - y);
    };
    return;
  }
  const TPixelFormatInformation &si = PixelFormatInfo(src_pix_fmt);
  const bool full = si.color_space == CS_YUVJ;
  if (si.pixel_type == PT_PLANAR && si.nb_planes == 3 && (si.cbits == 8 || (si.cbits == 16 && FForm > CCF_PLAIN))) {
    // Planar sources straight from their planes (16-bit ones narrowed a row at a time): the same
    // rounded means as the line path below.
    FConvert = [this, full](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
      ConvertPlanar(s, d, start, start + count, full);
    };
    return;
  }
  FConvert = MakeLineConverter(full);
}

TColorConverterBase::TColorSpaceConversionProc TYUVtoYUVConverter::MakeLineConverter(bool full) {
  return [full](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
    const int w = s.width;
    std::vector<uint8_t> samples(size_t(w) * 2);
    uint8_t *U8 = samples.data(), *V8 = U8 + w;
    auto produce = [&](int y, uint8_t *Y, int32_t *U, int32_t *V, uint8_t *A) {
      ReadYUVLine(s, y, Y, U8, V8, A);
      for (int x = 0; x < w; ++x) {
        if (full) Y[x] = FullToVideoY[Y[x]];
        U[x] = (U8[x] - 128) * (1 << 15);
        V[x] = (V8[x] - 128) * (1 << 15);
      }
    };
    WriteYUVBand(d, start, start + count, produce, full ? FullToVideoC : nullptr);
  };
}
