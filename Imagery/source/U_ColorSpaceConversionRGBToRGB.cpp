// RGB to RGB repacking, one line at a time: copies, byte shuffles between the 32-bit orders (with
// SSSE3 and AVX2 forms), direct 24/32-bit moves, and every other pair through canonical R, G, B, A.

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
#endif

}  // namespace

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
        int x = 0;
#ifdef ZEL_X86
        if (FForm >= CCF_AVX2)
          x = ShuffleAVX2(sp, dp, pixels, FShuffle);
        else if (FForm >= CCF_SSSE3)
          x = ShuffleSSSE3(sp, dp, pixels, FShuffle);
#endif
        ShuffleScalar(sp + 4 * ptrdiff_t(x), dp + 4 * ptrdiff_t(x), pixels - x, FShuffle);
      }
    };
    return;
  }
  if ((IsBytes(sl, 3) || IsBytes(sl, 4)) && (IsBytes(dl, 3) || IsBytes(dl, 4))) {
    FConvert = [&sl, &dl](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
      const int sb = sl.pixel_bytes, db = dl.pixel_bytes;
      for (int y = start; y < start + count; ++y) {
        const uint8_t *sp = s.data[0] + ptrdiff_t(y) * s.linesize[0];
        uint8_t *dp = d.data[0] + ptrdiff_t(y) * d.linesize[0];
        for (int x = 0; x < s.width; ++x, sp += sb, dp += db) {
          dp[dl.pos[CH_R]] = sp[sl.pos[CH_R]];
          dp[dl.pos[CH_G]] = sp[sl.pos[CH_G]];
          dp[dl.pos[CH_B]] = sp[sl.pos[CH_B]];
          if (db == 4) dp[dl.pos[CH_A]] = sb == 4 ? sp[sl.pos[CH_A]] : 255;
        }
      }
    };
    return;
  }
  // Ordered dither only from ARGB32 into the 3-3-2 layouts, as before; the row is the picture line,
  // so bands give the same pixels as one call.
  const bool dither = src_pix_fmt == PFMT_ARGB32;
  FConvert = [this, &sl, &dl, dither](const TZelPictureBase &s, const TZelPictureBase &d, int start,
                                      int count) {
    std::vector<uint8_t> palette;
    if (sl.packing == CP_PALETTE) {
      palette.resize(size_t(PaletteEntries(src_pix)) * 4);
      PaletteToRGBA(src_pix, s.data[1], palette.data());
    }
    std::vector<uint8_t> rgba(size_t(s.width) * 4);
    for (int y = start; y < start + count; ++y) {
      ReadRGBLine(sl, s.data[0] + ptrdiff_t(y) * s.linesize[0], s.width, palette.data(), rgba.data());
      WriteRGBLine(dl, rgba.data(), s.width, d.data[0] + ptrdiff_t(y) * d.linesize[0], dither ? y : -1);
    }
  };
}
