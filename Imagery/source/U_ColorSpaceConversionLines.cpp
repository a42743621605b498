// Channel layouts, line readers and writers, and the YUV matrices shared by the colour converters.

#include "U_ColorSpaceConversionLines.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace colorconv {

namespace {

// Positions are byte offsets inside the pixel, and -1 marks a channel the format lacks. RGB24
// passes a = -1, so its alpha gets 0 bits, the readers supply 255 for it and the writers skip it.
constexpr TRGBChannelLayout Bytes(int bytes, int r, int g, int b, int a) {
  TRGBChannelLayout l;
  l.packing = CP_BYTES;
  l.pixel_bytes = uint8_t(bytes);
  l.pos[CH_R] = int8_t(r);
  l.pos[CH_G] = int8_t(g);
  l.pos[CH_B] = int8_t(b);
  l.pos[CH_A] = int8_t(a);
  for (int c = 0; c < 4; ++c) l.bits[c] = l.pos[c] >= 0 ? 8 : 0;
  return l;
}

// Positions count 16-bit words here, not bytes, so readers and writers double them: blue of RGB48
// is word 2, at byte 4 of the pixel. The call to Bytes fills the positions, then packing and bit
// widths are overwritten.
constexpr TRGBChannelLayout Words(int bytes, int r, int g, int b, int a, bool be) {
  TRGBChannelLayout l = Bytes(bytes, r, g, b, a);
  l.packing = CP_WORDS;
  for (int c = 0; c < 4; ++c) l.bits[c] = l.pos[c] >= 0 ? 16 : 0;
  l.big_endian = be;
  return l;
}

// Fields by (lowest bit, width) of red, green, blue.
constexpr TRGBChannelLayout Fields(TChannelPacking packing, int rp, int rb, int gp, int gb, int bp, int bb,
                                   bool be = false) {
  TRGBChannelLayout l;
  l.packing = packing;
  // Nibble formats get 0 because two pixels share a byte. PackRGBALine relies on that 0 to count 4
  // bits per pixel.
  l.pixel_bytes = packing == CP_FIELDS16 ? 2 : packing == CP_FIELDS8 ? 1 : 0;
  l.pos[CH_R] = int8_t(rp);
  l.bits[CH_R] = uint8_t(rb);
  l.pos[CH_G] = int8_t(gp);
  l.bits[CH_G] = uint8_t(gb);
  l.pos[CH_B] = int8_t(bp);
  l.bits[CH_B] = uint8_t(bb);
  l.big_endian = be;
  return l;
}

constexpr TRGBChannelLayout Simple(TChannelPacking packing, int bytes, bool be = false, bool invert = false) {
  TRGBChannelLayout l;
  // Gray and mono layouts carry no channel positions. The packing alone tells ReadRGBLine where
  // the sample lies, and WriteRGBLine writes nothing for them.
  l.packing = packing;
  l.pixel_bytes = uint8_t(bytes);
  l.big_endian = be;
  l.invert = invert;
  return l;
}

constexpr TRGBChannelLayout Palette(int bits, bool yuv) {
  TRGBChannelLayout l;
  l.packing = CP_PALETTE;
  l.pixel_bytes = uint8_t(bits >= 8 ? bits / 8 : 0);
  // The first entry of bits holds the width of the index, not of red. PaletteEntries and
  // PaletteIndex both read it there. Widths below 8 leave pixel_bytes at 0, since several indices
  // share a byte.
  l.bits[0] = uint8_t(bits);
  l.yuv_palette = yuv;
  return l;
}

// Wraps the array in a struct because a function can't return a bare array, and MakeLayouts has to
// return the table as a constant expression.
struct TLayoutTable {
  TRGBChannelLayout row[PFMT_COUNT];
};

constexpr TLayoutTable MakeLayouts() {
  // Formats that get no row below keep the default-constructed layout, the same value
  // RGBChannelLayout returns for numbers out of range.
  TLayoutTable t{};
  t.row[PFMT_ARGB64BE] = Words(8, 1, 2, 3, 0, true);
  t.row[PFMT_ARGB64LE] = Words(8, 1, 2, 3, 0, false);
  t.row[PFMT_RGB48BE] = Words(6, 0, 1, 2, -1, true);
  t.row[PFMT_RGB48LE] = Words(6, 0, 1, 2, -1, false);
  t.row[PFMT_ARGB32] = Bytes(4, 1, 2, 3, 0);
  t.row[PFMT_RGBA32] = Bytes(4, 0, 1, 2, 3);
  t.row[PFMT_ABGR32] = Bytes(4, 3, 2, 1, 0);
  t.row[PFMT_BGRA32] = Bytes(4, 2, 1, 0, 3);
  t.row[PFMT_RGB24] = Bytes(3, 0, 1, 2, -1);
  t.row[PFMT_BGR24] = Bytes(3, 2, 1, 0, -1);
  // Fields are counted from the lowest bit of the 16-bit value after the byte order is resolved:
  // red in bits 11-15, green in 5-10, blue in 0-4. The BE and LE rows therefore differ in the flag
  // alone.
  t.row[PFMT_RGB565BE] = Fields(CP_FIELDS16, 11, 5, 5, 6, 0, 5, true);
  t.row[PFMT_RGB565LE] = Fields(CP_FIELDS16, 11, 5, 5, 6, 0, 5);
  t.row[PFMT_RGB555BE] = Fields(CP_FIELDS16, 10, 5, 5, 5, 0, 5, true);
  t.row[PFMT_RGB555LE] = Fields(CP_FIELDS16, 10, 5, 5, 5, 0, 5);
  t.row[PFMT_BGR565BE] = Fields(CP_FIELDS16, 0, 5, 5, 6, 11, 5, true);
  t.row[PFMT_BGR565LE] = Fields(CP_FIELDS16, 0, 5, 5, 6, 11, 5);
  t.row[PFMT_BGR555BE] = Fields(CP_FIELDS16, 0, 5, 5, 5, 10, 5, true);
  t.row[PFMT_BGR555LE] = Fields(CP_FIELDS16, 0, 5, 5, 5, 10, 5);
  t.row[PFMT_RGB444BE] = Fields(CP_FIELDS16, 8, 4, 4, 4, 0, 4, true);
  t.row[PFMT_RGB444LE] = Fields(CP_FIELDS16, 8, 4, 4, 4, 0, 4);
  t.row[PFMT_BGR444BE] = Fields(CP_FIELDS16, 0, 4, 4, 4, 8, 4, true);
  t.row[PFMT_BGR444LE] = Fields(CP_FIELDS16, 0, 4, 4, 4, 8, 4);
  // The two top bits hold the short field in both 8-bit formats: red has 2 bits in RGB8, while
  // blue has 2 bits in BGR8. The dither code must therefore choose its matrix by field width and
  // not by channel.
  t.row[PFMT_RGB8] = Fields(CP_FIELDS8, 6, 2, 3, 3, 0, 3);
  t.row[PFMT_BGR8] = Fields(CP_FIELDS8, 0, 3, 3, 3, 6, 2);
  t.row[PFMT_RGB4_BYTE] = Fields(CP_FIELDS8, 3, 1, 1, 2, 0, 1);
  t.row[PFMT_BGR4_BYTE] = Fields(CP_FIELDS8, 0, 1, 1, 2, 3, 1);
  // Same fields as RGB4_BYTE, but two pixels are packed into each byte instead of one.
  t.row[PFMT_RGB4] = Fields(CP_NIBBLES, 3, 1, 1, 2, 0, 1);
  t.row[PFMT_BGR4] = Fields(CP_NIBBLES, 0, 1, 1, 2, 3, 1);
  t.row[PFMT_GRAY16BE] = Simple(CP_GRAY16, 2, true);
  t.row[PFMT_GRAY16LE] = Simple(CP_GRAY16, 2);
  t.row[PFMT_GRAY8] = Simple(CP_GRAY8, 1);
  // With invert set a 0 bit reads as 255 and a 1 bit as 0. MONOBLACK below is the reverse.
  t.row[PFMT_MONOWHITE] = Simple(CP_MONO, 0, false, true);
  t.row[PFMT_MONOBLACK] = Simple(CP_MONO, 0);
  t.row[PFMT_Y400A] = Simple(CP_GRAYALPHA, 2);
  t.row[PFMT_PAL16] = Palette(16, false);
  t.row[PFMT_PAL8] = Palette(8, false);
  t.row[PFMT_PAL4] = Palette(4, false);
  t.row[PFMT_PAL2] = Palette(2, false);
  t.row[PFMT_YUVPAL16] = Palette(16, true);
  t.row[PFMT_YUVPAL8] = Palette(8, true);
  t.row[PFMT_YUVPAL4] = Palette(4, true);
  t.row[PFMT_YUVPAL2] = Palette(2, true);
  return t;
}

constexpr TLayoutTable kLayouts = MakeLayouts();

// Builds the value from single bytes, so the pointer needs no alignment and the result doesn't
// depend on the byte order of the host.
inline uint16_t Load16(const uint8_t *p, bool be) {
  return be ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}
inline void Store16(uint8_t *p, uint16_t v, bool be) {
  if (be) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
  } else {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
  }
}
// 16-bit sample to 8 bits, rounded.
inline uint8_t Narrow16(uint32_t v) {
  // The largest product, 65535 * 255 + 32767, fits in 32 bits. A value k * 257 comes back as
  // exactly k, so bytes widened by WriteRGBLine survive a round trip. The first step lies between
  // 128, which gives 0, and 129, which gives 1.
  return uint8_t((v * 255 + 32767) / 65535);
}

}  // namespace

// Offsets 0 to 31 for 3-bit fields, each used twice. They stay below the step of 36, so black
// remains black: (0 + 31) / 36 is 0. White needs no offset to reach the top, as 255 / 36 is 7.
const uint8_t DitherMatrix32[8][8] = {{17, 9, 23, 15, 16, 8, 22, 14},   {5, 29, 3, 27, 4, 28, 2, 26},
                                      {21, 13, 19, 11, 20, 12, 18, 10}, {0, 24, 6, 30, 1, 25, 7, 31},
                                      {16, 8, 22, 14, 17, 9, 23, 15},   {4, 28, 2, 26, 5, 29, 3, 27},
                                      {20, 12, 18, 10, 21, 13, 19, 11}, {1, 25, 7, 31, 0, 24, 6, 30}};
// Offsets 0 to 72 for 2-bit fields, below the step of 85. Black therefore stays 0 under the
// largest offset and 255 / 85 is already the top level 3.
const uint8_t DitherMatrix73[8][8] = {{0, 55, 14, 68, 3, 58, 17, 72}, {37, 18, 50, 32, 40, 22, 54, 35},
                                      {9, 64, 5, 59, 13, 67, 8, 63},  {46, 27, 41, 23, 49, 31, 44, 26},
                                      {2, 57, 16, 71, 1, 56, 15, 70}, {39, 21, 52, 34, 38, 19, 51, 33},
                                      {11, 66, 7, 62, 10, 65, 6, 60}, {48, 30, 43, 25, 47, 29, 42, 24}};

const TRGBChannelLayout &RGBChannelLayout(EPixelFormat format) {
  // Both possible results have static storage, so callers may keep the reference. The range test
  // comes before the table access and keeps a bad format number from indexing outside it.
  static const TRGBChannelLayout none;
  return (format > PFMT_UNKNOWN && format < PFMT_COUNT) ? kLayouts.row[format] : none;
}

int PaletteEntries(EPixelFormat format) {
  const TRGBChannelLayout &l = RGBChannelLayout(format);
  // Widths 2, 4, 8 and 16 give 4, 16, 256 and 65536 entries. The 0 for other formats makes
  // PaletteToRGBA write nothing.
  return l.packing == CP_PALETTE ? 1 << l.bits[0] : 0;
}

void PaletteToRGBA(EPixelFormat format, const uint8_t *palette, uint8_t *rgba) {
  // Both buffers must hold 4 bytes for each of the PaletteEntries entries. The result is in the R,
  // G, B, A order that ReadRGBLine copies from, so the conversion has to run before a palette line
  // is read.
  const TRGBChannelLayout &l = RGBChannelLayout(format);
  const int n = PaletteEntries(format);
  if (l.yuv_palette) {
    // Entries Y, U, V, A (the 32-bit word AVUY), video range.
    const TYUVToRGBTable::TConstants k = MakeYUVToRGBConstants(YUVSTD_SMPTE_170M, false, 0.0f, 1.0f, 1.0f);
    for (int i = 0; i < n; ++i, palette += 4, rgba += 4) {
      YUVToRGBPixel(k, palette[0], palette[1], palette[2], rgba);
      // Alpha is taken from the entry after the pixel conversion, so whatever that call leaves in
      // the fourth byte is replaced.
      rgba[3] = palette[3];
    }
    return;
  }
  // Entries are the 32-bit word ARGB, stored little-endian: B, G, R, A.
  for (int i = 0; i < n; ++i, palette += 4, rgba += 4) {
    rgba[0] = palette[2];
    rgba[1] = palette[1];
    rgba[2] = palette[0];
    rgba[3] = palette[3];
  }
}

// Indices narrower than a byte start at its high end.
uint32_t PaletteIndex(const TRGBChannelLayout &l, const uint8_t *line, int x) {
  switch (l.bits[0]) {
    case 16:
      return Load16(line + 2 * x, false);
    case 8:
      return line[x];
    case 4:
      return (line[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    default:
      // Any width other than 16, 8 or 4 is handled as 2 bits. For x = 5 this reads byte 1 and
      // shifts by 4, which gives its second index from the top.
      return (line[x >> 2] >> (6 - 2 * (x & 3))) & 3;
  }
}

// Expands a line to 4 bytes per pixel in R, G, B, A order, the common form between formats. The
// palette is read for CP_PALETTE alone, so other layouts may pass null, as PackFields16Line does.
// A palette must come from PaletteToRGBA and cover every index that the line can hold.
void ReadRGBLine(const TRGBChannelLayout &l, const uint8_t *line, int width, const uint8_t *paletteRGBA,
                 uint8_t *rgba) {
  switch (l.packing) {
    case CP_BYTES: {
      // The fields are copied to locals because a store through a uint8_t pointer may alias the
      // layout, and the compiler would otherwise have to reload them for each pixel.
      const int step = l.pixel_bytes, r = l.pos[CH_R], g = l.pos[CH_G], b = l.pos[CH_B], a = l.pos[CH_A];
      for (int x = 0; x < width; ++x, line += step, rgba += 4) {
        rgba[0] = line[r];
        rgba[1] = line[g];
        rgba[2] = line[b];
        rgba[3] = a >= 0 ? line[a] : 255;
      }
      break;
    }
    case CP_WORDS:
      for (int x = 0; x < width; ++x, line += l.pixel_bytes, rgba += 4) {
        // The channel number doubles as the byte offset in the RGBA pixel. A missing channel reads
        // as 255, which makes RGB48 opaque.
        for (int c = 0; c < 4; ++c)
          rgba[c] = l.pos[c] >= 0 ? Narrow16(Load16(line + 2 * l.pos[c], l.big_endian)) : 255;
      }
      break;
    case CP_FIELDS16:
    case CP_FIELDS8:
    case CP_NIBBLES: {
      // Each field is widened once per line, not per pixel.
      uint8_t wide[3][64];
      int shift[3];
      uint32_t mask[3];
      // The tables have 64 entries per channel, enough for 6 bits, the widest field in the layout
      // table (green of 565). A layout with a wider field would write past them.
      for (int c = 0; c < 3; ++c) {
        shift[c] = l.pos[c];
        mask[c] = (1u << l.bits[c]) - 1;
        for (uint32_t v = 0; v <= mask[c]; ++v) wide[c][v] = WidenField(v, l.bits[c]);
      }
      const TChannelPacking packing = l.packing;
      const bool be = l.big_endian;
      for (int x = 0; x < width; ++x, rgba += 4) {
        uint32_t v;
        if (packing == CP_FIELDS16)
          v = Load16(line + 2 * x, be);
        else if (packing == CP_FIELDS8)
          v = line[x];
        else
          v = (line[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
        // Green of RGB565 shifts down by 5 and masks with 63, and the remaining number selects the
        // widened byte computed above.
        rgba[0] = wide[0][(v >> shift[0]) & mask[0]];
        rgba[1] = wide[1][(v >> shift[1]) & mask[1]];
        rgba[2] = wide[2][(v >> shift[2]) & mask[2]];
        rgba[3] = 255;
      }
      break;
    }
    case CP_GRAY8:
    case CP_GRAY16:
    case CP_GRAYALPHA:
    case CP_MONO:
      for (int x = 0; x < width; ++x, rgba += 4) {
        uint8_t g, a = 255;
        if (l.packing == CP_GRAY8) {
          g = line[x];
        } else if (l.packing == CP_GRAY16) {
          g = Narrow16(Load16(line + 2 * x, l.big_endian));
        } else if (l.packing == CP_GRAYALPHA) {
          g = line[2 * x];
          a = line[2 * x + 1];
        } else {
          // The leftmost pixel is the top bit: x = 10 reads byte 1 and shifts by 5.
          bool bit = (line[x >> 3] >> (7 - (x & 7))) & 1;
          g = (bit != l.invert) ? 255 : 0;
        }
        rgba[0] = rgba[1] = rgba[2] = g;
        rgba[3] = a;
      }
      break;
    case CP_PALETTE:
      for (int x = 0; x < width; ++x, rgba += 4)
        std::memcpy(rgba, paletteRGBA + 4 * PaletteIndex(l, line, x), 4);
      break;
    // An unknown layout leaves the output as it was, so the caller can't count on it being filled.
    case CP_NONE:
      break;
  }
}

// Counterpart of ReadRGBLine for byte, word and field layouts. A negative ditherRow turns dither
// off, otherwise its low three bits choose the matrix row. Columns are counted from the start of
// the call, so a line written in pieces keeps its pattern only if the pieces start at multiples of
// 8.
void WriteRGBLine(const TRGBChannelLayout &l, const uint8_t *rgba, int width, uint8_t *line, int ditherRow) {
  switch (l.packing) {
    case CP_BYTES: {
      const int step = l.pixel_bytes, r = l.pos[CH_R], g = l.pos[CH_G], b = l.pos[CH_B], a = l.pos[CH_A];
      for (int x = 0; x < width; ++x, line += step, rgba += 4) {
        line[r] = rgba[0];
        line[g] = rgba[1];
        line[b] = rgba[2];
        if (a >= 0) line[a] = rgba[3];
      }
      break;
    }
    case CP_WORDS:
      // Multiplying by 257 repeats the byte in both halves of the word, so 255 becomes 65535 and
      // not 65280.
      for (int x = 0; x < width; ++x, line += l.pixel_bytes, rgba += 4)
        for (int c = 0; c < 4; ++c)
          if (l.pos[c] >= 0) Store16(line + 2 * l.pos[c], uint16_t(rgba[c] * 257), l.big_endian);
      break;
    case CP_FIELDS16:
    case CP_FIELDS8:
    case CP_NIBBLES: {
      // Green has 3 bits in RGB8 and BGR8 but 2 bits in the 4-bit formats, so the latter are cut
      // to their top bits even when a dither row is given.
      const bool dither = ditherRow >= 0 && l.packing == CP_FIELDS8 && l.bits[CH_G] == 3;
      for (int x = 0; x < width; ++x, rgba += 4) {
        uint32_t v = 0;
        for (int c = 0; c < 3; ++c) {
          // The plain cut keeps the top bits: 200 in a 5-bit field becomes 200 >> 3 = 25.
          uint32_t q = uint32_t(rgba[c]) >> (8 - l.bits[c]);
          if (dither) {
            // Ordered dither over whole steps of the widened levels (36.4 for 3 bits, 85 for 2).
            const bool three = l.bits[c] == 3;
            const int d = (three ? DitherMatrix32 : DitherMatrix73)[ditherRow & 7][x & 7];
            // A value of 100 in a 3-bit field becomes 2 with offset 0 and 3 with offset 17, as 117
            // / 36 is 3. Neighbouring pixels thus mix two levels that average near the input.
            q = std::min((rgba[c] + d) / (three ? 36 : 85), three ? 7 : 3);
          }
          v |= q << l.pos[c];
        }
        if (l.packing == CP_FIELDS16) {
          Store16(line + 2 * x, uint16_t(v), l.big_endian);
        } else if (l.packing == CP_FIELDS8) {
          line[x] = uint8_t(v);
        } else {
          // The other nibble is kept, since it belongs to the neighbouring pixel. With an odd
          // width the low nibble of the last byte retains its earlier content.
          uint8_t &b = line[x >> 1];
          b = (x & 1) ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | (v << 4));
        }
      }
      break;
    }
    // Gray, mono and palette layouts have no writer here, and their line stays untouched.
    default:
      break;
  }
}

#if defined(__x86_64__) || defined(__i386__)
namespace {
// Converts 16 pixels per step and returns how many it did, a multiple of 16, leaving the rest to
// the caller. The source must have 4-byte pixels with byte channels. The function is compiled for
// AVX2 regardless of the build flags, so the caller has to check the form first.
__attribute__((target("avx2"))) int PackFields16AVX2(const TRGBChannelLayout &sl, const uint8_t *src, int width,
                                                     const TRGBChannelLayout &dl, uint8_t *line) {
  __m128i down[3], up[3];
  __m256i mask[3];
  for (int c = 0; c < 3; ++c) {
    // For red of RGBA32 into RGB565 the shift is 0 + 8 - 5 = 3, the mask 31 and the shift up 11,
    // which gives the same bits as the scalar cut.
    down[c] = _mm_cvtsi32_si128(8 * sl.pos[c] + 8 - dl.bits[c]);  // the top bits of the channel's byte
    up[c] = _mm_cvtsi32_si128(dl.pos[c]);
    mask[c] = _mm256_set1_epi32((1 << dl.bits[c]) - 1);
  }
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4,
                                        7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i w[2];
    for (int i = 0; i < 2; ++i) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 4 * x + 32 * i));
      w[i] = _mm256_setzero_si256();
      for (int c = 0; c < 3; ++c)
        w[i] = _mm256_or_si256(w[i], _mm256_sll_epi32(_mm256_and_si256(_mm256_srl_epi32(a, down[c]), mask[c]), up[c]));
    }
    // The pack works within 128-bit halves and yields quarters in the order w0 low, w1 low, w0
    // high, w1 high. 0xD8 swaps the middle two to restore pixel order. No value exceeds 65535, so
    // saturation changes nothing.
    __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi32(w[0], w[1]), 0xD8);
    // Stores on x86 are little-endian, so the bytes need swapping for big-endian targets alone.
    if (dl.big_endian) v = _mm256_shuffle_epi8(v, swap);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(line + 2 * x), v);
  }
  return x;
}
}  // namespace
#endif

void PackFields16Line(const TRGBChannelLayout &sl, const uint8_t *src, int width, const TRGBChannelLayout &dl,
                      uint8_t *line, TColorConverterForm form) {
  // The source advances by 4 bytes per pixel whatever sl says, so sl must be one of the 4-byte
  // layouts. The vector step takes the head of the line and the loop below finishes it, starting
  // at the pixel count returned.
  int x = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (form >= CCF_AVX2) x = PackFields16AVX2(sl, src, width, dl, line);
#else
  (void)form;
#endif
  uint8_t rgba[64];
  // The rest goes through a 16-pixel RGBA buffer on the stack. These fields are cut without dither
  // in both paths, so the join between them doesn't show.
  for (; x < width; x += 16) {
    const int n = std::min(16, width - x);
    ReadRGBLine(sl, src + 4 * x, n, nullptr, rgba);
    WriteRGBLine(dl, rgba, n, line + 2 * x);
  }
}

namespace {

// The dithered levels (v + d) / 36 and (v + d) / 85 of WriteRGBLine as (n * multiplier) >> 16, exact for
// every sum a channel and its dither reach.
constexpr int kDiv36 = 1821, kDiv85 = 772;
// Tries every dividend at compile time. Both multipliers are 65536 / divisor rounded up: 36 * 1821
// is 65556 and gives 1, whereas 1820 would give 65520 and fall to 0.
constexpr bool DividesExactly(int multiplier, int divisor, int largest) {
  for (int n = 0; n <= largest; ++n)
    if ((n * multiplier) >> 16 != n / divisor) return false;
  return true;
}
// The limits are 255 plus the largest entry of each matrix. If a matrix gets larger entries, these
// limits must grow with it, or the vector and scalar levels could differ unnoticed.
static_assert(DividesExactly(kDiv36, 36, 255 + 31) && DividesExactly(kDiv85, 85, 255 + 72));

#if defined(__x86_64__) || defined(__i386__)
// 8-bit fields and nibbles, 32 pixels per step. Each channel is (value + dither) * multiplier >> 16,
// capped at its top level, in the low word of a 32-bit lane: without dither the multiplier is
// 2^(8 + bits), the plain cut to the top bits.
__attribute__((target("avx2"))) int PackFields8AVX2(const uint8_t *rgba, int width, const TRGBChannelLayout &dl,
                                                    uint8_t *line, int ditherRow) {
  // This condition has to match the one in WriteRGBLine, which finishes the line. Otherwise the
  // last pixels would be dithered differently from the rest.
  const bool dither = ditherRow >= 0 && dl.packing == CP_FIELDS8 && dl.bits[CH_G] == 3;
  __m256i add[3], mul[3], top[3];
  __m128i up[3];
  for (int c = 0; c < 3; ++c) {
    const int bits = dl.bits[c];
    const bool three = bits == 3;
    // The eight lanes hold one full period of the matrix row. Every register starts at a pixel
    // number divisible by 8, so lane i is always column i. Without dither the zeros leave the
    // values unchanged.
    alignas(32) int32_t d[8] = {};
    if (dither)
      for (int i = 0; i < 8; ++i) d[i] = (three ? DitherMatrix32 : DitherMatrix73)[ditherRow & 7][i];
    add[c] = _mm256_load_si256(reinterpret_cast<const __m256i *>(d));
    // With 3 bits and no dither the multiplier is 2048: 200 * 2048 >> 16 is 6, the same as 200 >>
    // 5.
    mul[c] = _mm256_set1_epi32(dither ? (three ? kDiv36 : kDiv85) : 1 << (8 + bits));
    top[c] = _mm256_set1_epi32(dither ? (three ? 7 : 3) : (1 << bits) - 1);
    up[c] = _mm_cvtsi32_si128(dl.pos[c]);
  }
  const __m256i byte = _mm256_set1_epi32(0xFF), order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const bool nibbles = dl.packing == CP_NIBBLES;
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i v[4];
    for (int i = 0; i < 4; ++i) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rgba + 4 * x + 32 * i));
      const __m256i ch[3] = {_mm256_and_si256(p, byte), _mm256_and_si256(_mm256_srli_epi32(p, 8), byte),
                             _mm256_and_si256(_mm256_srli_epi32(p, 16), byte)};
      v[i] = _mm256_setzero_si256();
      for (int c = 0; c < 3; ++c) {
        // Sums reach at most 327 and the upper word of each lane is zero in both factors, so the
        // 16-bit multiply leaves a clean 32-bit result.
        const __m256i q = _mm256_min_epu32(_mm256_mulhi_epu16(_mm256_add_epi32(ch[c], add[c]), mul[c]), top[c]);
        v[i] = _mm256_or_si256(v[i], _mm256_sll_epi32(q, up[c]));
      }
    }
    // Words of pixels 0-3, 8-11 | 4-7, 12-15, then bytes of 0-3, 8-11, 16-19, 24-27 | ...: put in order.
    const __m256i b = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packus_epi32(v[0], v[1]), _mm256_packus_epi32(v[2], v[3])), order);
    if (!nibbles) {
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(line + x), b);
      continue;
    }
    // Two pixels per byte, the first in the high nibble.
    const __m256i w = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b, _mm256_set1_epi16(0xFF)), 4),
                                      _mm256_srli_epi16(b, 8));
    // Packing w with itself gives each half's 8 bytes twice. The permute brings the two distinct
    // quarters together in the low 128 bits, which hold the 16 output bytes for 32 pixels.
    const __m256i n = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(line + x / 2), _mm256_castsi256_si128(n));
  }
  return x;
}

// 16-bit channels, 8 pixels per step: a channel byte c becomes the word c * 257, whose two bytes are both
// c, so either byte order is one byte shuffle. Output chunk k of 16 bytes takes its bytes from the 16
// source bytes at from[k].
__attribute__((target("ssse3"))) int PackWordsSSSE3(const uint8_t *rgba, int width, const TRGBChannelLayout &dl,
                                                    uint8_t *line) {
  // Eight pixels fill 8 * pb bytes, which is pb / 2 chunks of 16: three for 6-byte pixels and four
  // for 8-byte ones.
  const int pb = dl.pixel_bytes, chunks = pb / 2;
  alignas(16) int8_t idx[4][16];
  int from[4];
  for (int k = 0; k < chunks; ++k) {
    // The load for a chunk begins at the first pixel that chunk touches. With 6-byte pixels the
    // chunks start in pixels 0, 2 and 5, so the offsets are 0, 8 and 20.
    from[k] = 4 * (16 * k / pb);
    for (int i = 0; i < 16; ++i) {
      const int ob = 16 * k + i, px = ob / pb, word = ob % pb / 2;
      int channel = CH_A;
      for (int c = 0; c < 4; ++c)
        if (dl.pos[c] == word) channel = c;
      // Both bytes of an output word get the same index, which performs the multiplication by 257.
      // In chunk 1 of RGB48, output byte 16 is blue of pixel 2: 8 + 2 - 8 = 2. The subtraction
      // keeps indices within the 16 bytes loaded.
      idx[k][i] = int8_t(4 * px + channel - from[k]);
    }
  }
  __m128i shuffle[4];
  for (int k = 0; k < chunks; ++k) shuffle[k] = _mm_load_si128(reinterpret_cast<const __m128i *>(idx[k]));
  const int reach = from[chunks - 1] + 16;  // source bytes a step reads
  int x = 0;
  // The bound is on bytes read, because the last load reaches beyond the 32 bytes a step consumes:
  // 36 for 6-byte pixels, 40 for 8-byte ones. A line of 8 pixels therefore takes no step, while 10
  // pixels of ARGB64 take one and leave two to the scalar writer.
  for (; 4 * x + reach <= 4 * width; x += 8)
    for (int k = 0; k < chunks; ++k)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(line + pb * x + 16 * k),
                       _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rgba + 4 * x + from[k])),
                                        shuffle[k]));
  return x;
}
#endif

}  // namespace

// Runs the vector form that suits the packing, then lets WriteRGBLine finish from pixel x. If no
// vector form applies x stays 0 and the scalar writer does the whole line.
void PackRGBALine(const uint8_t *rgba, int width, const TRGBChannelLayout &dl, uint8_t *line, int ditherRow,
                  TColorConverterForm form) {
  int x = 0;
#if defined(__x86_64__) || defined(__i386__)
  switch (dl.packing) {
    case CP_FIELDS16:
      // PackFields16Line completes its own tail, so this case returns instead of falling to the
      // writer below. The dither row has no effect on 16-bit fields.
      PackFields16Line(RGBChannelLayout(PFMT_RGBA32), rgba, width, dl, line, form);
      return;
    case CP_FIELDS8:
    case CP_NIBBLES:
      if (form >= CCF_AVX2) x = PackFields8AVX2(rgba, width, dl, line, ditherRow);
      break;
    case CP_WORDS:
      if (form >= CCF_SSSE3) x = PackWordsSSSE3(rgba, width, dl, line);
      break;
    default:
      break;
  }
#else
  (void)form;
#endif
  // The steps end on whole bytes and on whole rows of the dither matrix.
  const int bits = dl.pixel_bytes ? 8 * dl.pixel_bytes : 4;
  WriteRGBLine(dl, rgba + 4 * ptrdiff_t(x), width - x, line + ptrdiff_t(x) * bits / 8, ditherRow);
}

// ---------------------------------------------------------------------------------------------------------
// YUV lines

bool CanReadYUV(EPixelFormat format) {
  // Ask this before calling ReadYUVLine, whose default case takes planes 1 and 2 for U and V
  // without checking the format.
  const TPixelFormatInformation &info = PixelFormatInfo(format);
  if (info.color_space != CS_YUV && info.color_space != CS_YUVJ) return false;
  if (info.pixel_type == PT_PLANAR) return info.nb_planes == 3 || format == PFMT_NV12 || format == PFMT_NV21;
  return format == PFMT_YUYV422 || format == PFMT_UYVY422 || format == PFMT_UYYVYY411 || format == PFMT_AYUV;
}

// Delivers one sample per pixel in all arrays by repeating subsampled chroma, with no
// interpolation. A may be null when alpha isn't wanted, except for AYUV, where it is written
// unconditionally.
void ReadYUVLine(const TZelPictureBase &src, int y, uint8_t *Y, uint8_t *U, uint8_t *V, uint8_t *A) {
  const TPixelFormatInformation &info = PixelFormatInfo(src.pixel_format);
  const int w = src.width, xs = info.x_chroma_shift, ys = info.y_chroma_shift;
  const uint8_t *l0 = src.data[0] + ptrdiff_t(y) * src.linesize[0];
  const uint8_t *alpha = src.data[3] ? src.data[3] + ptrdiff_t(y) * src.linesize[3] : nullptr;
  switch (src.pixel_format) {
    case PFMT_NV12:
    case PFMT_NV21: {
      const uint8_t *c = src.data[1] + ptrdiff_t(y >> 1) * src.linesize[1];
      const int ui = src.pixel_format == PFMT_NV12 ? 0 : 1;
      std::memcpy(Y, l0, w);
      for (int x = 0; x < w; ++x) {
        U[x] = c[2 * (x >> 1) + ui];
        V[x] = c[2 * (x >> 1) + 1 - ui];
      }
      break;
    }
    case PFMT_YUYV422:
    case PFMT_UYVY422: {
      // YUYV has luma at bytes 0 and 2 with U at 1 and V at 3. UYVY has luma at 1 and 3 with U at
      // 0 and V at 2. Swapping the two offsets covers both.
      const int yo = src.pixel_format == PFMT_YUYV422 ? 0 : 1, co = 1 - yo;
      for (int x = 0; x < w; ++x) {
        const uint8_t *m = l0 + 4 * (x >> 1);
        Y[x] = m[yo + 2 * (x & 1)];
        U[x] = m[co];
        V[x] = m[co + 2];
      }
      break;
    }
    case PFMT_UYYVYY411:
      for (int x = 0; x < w; ++x) {
        // Six bytes carry four pixels in the order U Y Y V Y Y. Pixel 6 is in the second group and
        // takes its luma from byte 4.
        const uint8_t *m = l0 + 6 * (x >> 2);
        static const int kY[4] = {1, 2, 4, 5};
        Y[x] = m[kY[x & 3]];
        U[x] = m[0];
        V[x] = m[3];
      }
      break;
    case PFMT_AYUV:
      for (int x = 0; x < w; ++x) {
        V[x] = l0[4 * x];
        U[x] = l0[4 * x + 1];
        Y[x] = l0[4 * x + 2];
        A[x] = l0[4 * x + 3];
      }
      // Returns before the alpha step at the end, which would overwrite the interleaved alpha just
      // read.
      return;
    default: {
      const uint8_t *u = src.data[1] + ptrdiff_t(y >> ys) * src.linesize[1];
      const uint8_t *v = src.data[2] + ptrdiff_t(y >> ys) * src.linesize[2];
      if (info.cbits == 16) {
        // Video-range samples keep their top byte; full-range ones are scaled.
        const bool be = src.pixel_format == PFMT_YUV420P16BE || src.pixel_format == PFMT_YUV422P16BE ||
                        src.pixel_format == PFMT_YUV444P16BE;
        // Byte order comes from the list of format names above, so any other 16-bit format is read
        // as little-endian. A new big-endian format has to be added there.
        const bool full = info.color_space == CS_YUVJ;
        auto n = [&](const uint8_t *p) {
          uint32_t s = Load16(p, be);
          // In video range 0x1080 rounds up to 17 and 0x107F down to 16. From 65408 the rounded
          // sum passes 65535 and would wrap to 0 as a byte, hence the clamp to 255.
          return full ? Narrow16(s) : uint8_t(s + 128 > 65535 ? 255 : (s + 128) >> 8);
        };
        for (int x = 0; x < w; ++x) {
          Y[x] = n(l0 + 2 * x);
          U[x] = n(u + 2 * (x >> xs));
          V[x] = n(v + 2 * (x >> xs));
        }
      } else {
        std::memcpy(Y, l0, w);
        if (xs == 0) {
          std::memcpy(U, u, w);
          std::memcpy(V, v, w);
        } else {
          for (int x = 0; x < w; ++x) {
            U[x] = u[x >> xs];
            V[x] = v[x >> xs];
          }
        }
      }
      break;
    }
  }
  if (A) {
    if (alpha)
      std::memcpy(A, alpha, w);
    else
      std::memset(A, 255, w);
  }
}

#if defined(__x86_64__) || defined(__i386__)
namespace {
// Takes 32 samples per step and returns the number done. NarrowSamples16 handles the remainder
// with the same rounding.
__attribute__((target("avx2"))) int NarrowVideoAVX2(const uint8_t *s, int n, bool be, uint8_t *out) {
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4,
                                        7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i half = _mm256_set1_epi16(128);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 2 * x));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 2 * x + 32));
    if (be) a = _mm256_shuffle_epi8(a, swap), b = _mm256_shuffle_epi8(b, swap);
    // Saturation at 65535 is the clamp to 255.
    a = _mm256_srli_epi16(_mm256_adds_epu16(a, half), 8);
    b = _mm256_srli_epi16(_mm256_adds_epu16(b, half), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
  return x;
}

// Full range: (v * 255 + 32767) / 65535 as ((v + 128) * 65281 >> 16) >> 8, the same for every v.
__attribute__((target("avx2"))) int NarrowFullAVX2(const uint8_t *s, int n, bool be, uint8_t *out) {
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4,
                                        7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  // The cast only fits the constant into a signed parameter, as the multiply below reads it as
  // unsigned. At v = 128 the product's upper word is 255 and gives 0, at 129 it is 256 and gives
  // 1, just as the division does. For the largest inputs the saturated sum still gives 255.
  const __m256i half = _mm256_set1_epi16(128), inverse = _mm256_set1_epi16(int16_t(65281));
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i q[2];
    for (int i = 0; i < 2; ++i) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 2 * x + 32 * i));
      if (be) v = _mm256_shuffle_epi8(v, swap);
      q[i] = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_adds_epu16(v, half), inverse), 8);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(q[0], q[1]), 0xD8));
  }
  return x;
}
}  // namespace
#endif

// The rounding here must agree with the vector forms and with the 16-bit branch of ReadYUVLine, or
// a sample would depend on its column or on the path taken.
void NarrowSamples16(const uint8_t *s, int n, bool be, bool full, uint8_t *out, TColorConverterForm form) {
  int x = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (form >= CCF_AVX2) x = full ? NarrowFullAVX2(s, n, be, out) : NarrowVideoAVX2(s, n, be, out);
#else
  (void)form;
#endif
  for (; x < n; ++x) {
    const uint32_t v = be ? uint32_t(s[2 * x] << 8 | s[2 * x + 1]) : uint32_t(s[2 * x + 1] << 8 | s[2 * x]);
    out[x] = full ? uint8_t((v * 255 + 32767) / 65535) : uint8_t(v + 128 > 65535 ? 255 : (v + 128) >> 8);
  }
}

bool CanWriteYUV(EPixelFormat format) {
  const TPixelFormatInformation &info = PixelFormatInfo(format);
  if (info.color_space != CS_YUV && info.color_space != CS_YUVJ) return false;
  // Planar output is limited to 8-bit samples because WriteYUVRows stores bytes. The 16-bit
  // formats that CanReadYUV accepts are thus refused here.
  if (info.pixel_type == PT_PLANAR) return info.cbits == 8;
  return format == PFMT_YUYV422 || format == PFMT_UYVY422 || format == PFMT_UYYVYY411 || format == PFMT_AYUV;
}

// Writes the luma of count rows and the single chroma row they share. The U and V inputs are wide
// per-pixel contributions, summed over the block before rounding, so rounding happens once. y0
// must be the first row of a chroma block, and count may be smaller than the block at the bottom
// of the picture.
void WriteYUVRows(const TZelPictureBase &dst, int y0, int count, const TYUVRow *rows, int width,
                  const uint8_t *chromaMap) {
  const TPixelFormatInformation &info = PixelFormatInfo(dst.pixel_format);
  const int xs = info.x_chroma_shift, ys = info.y_chroma_shift;
  // Rounds up so that a partial block at the right edge gets a chroma sample: width 5 with a shift
  // of 1 gives 3.
  const int cw = (width + (1 << xs) - 1) >> xs;
  // Sums of each block's contributions, then the finished chroma bytes of the row.
  std::vector<int32_t> sums(2 * size_t(cw), 0);
  std::vector<uint8_t> bytes(2 * size_t(cw));
  int32_t *su = sums.data(), *sv = su + cw;
  for (int r = 0; r < count; ++r) {
    const int32_t *__restrict U = rows[r].U, *__restrict V = rows[r].V;
    for (int x = 0; x < width; ++x) {
      su[x >> xs] += U[x];
      sv[x >> xs] += V[x];
    }
  }
  for (int cx = 0; cx < cw; ++cx) {
    // Counts the pixels that really entered the sum. For width 5, shift 1 and two rows, the last
    // block has 2 * (5 - 4) = 2 pixels instead of 4, and dividing by 4 would pull its chroma off.
    const int n = count * (std::min(width, (cx + 1) << xs) - (cx << xs));
    const uint8_t u = ChromaOfSum(su[cx], n), v = ChromaOfSum(sv[cx], n);
    // The map is applied to the averaged byte, not to the contributions, and needs an entry for
    // each byte value.
    bytes[cx] = chromaMap ? chromaMap[u] : u;
    bytes[cw + cx] = chromaMap ? chromaMap[v] : v;
  }
  auto chroma = [&](int cx, bool v) { return bytes[(v ? cw : 0) + cx]; };
  auto alphaOf = [&](int r, int x) -> uint8_t { return rows[r].A ? rows[r].A[x] : 255; };

  // Every layout but AYUV may carry its alpha in a plane of its own.
  if (dst.data[3] && info.alpha_plane == 3)
    for (int r = 0; r < count; ++r) {
      uint8_t *a = dst.data[3] + ptrdiff_t(y0 + r) * dst.linesize[3];
      for (int x = 0; x < width; ++x) a[x] = alphaOf(r, x);
    }
  if (info.pixel_type == PT_PLANAR) {
    for (int r = 0; r < count; ++r)
      std::memcpy(dst.data[0] + ptrdiff_t(y0 + r) * dst.linesize[0], rows[r].Y, width);
    // Both chroma layouts write this one line. A y0 inside a block would overwrite chroma that
    // other rows of that block had produced.
    const int cy = y0 >> ys;
    if (info.nb_planes == 2) {
      uint8_t *c = dst.data[1] + ptrdiff_t(cy) * dst.linesize[1];
      const int ui = dst.pixel_format == PFMT_NV12 ? 0 : 1;
      for (int cx = 0; cx < cw; ++cx) {
        c[2 * cx + ui] = chroma(cx, false);
        c[2 * cx + 1 - ui] = chroma(cx, true);
      }
    } else {
      uint8_t *u = dst.data[1] + ptrdiff_t(cy) * dst.linesize[1];
      uint8_t *v = dst.data[2] + ptrdiff_t(cy) * dst.linesize[2];
      for (int cx = 0; cx < cw; ++cx) {
        u[cx] = chroma(cx, false);
        v[cx] = chroma(cx, true);
      }
    }
    return;
  }
  // Packed layouts are one line per chroma row.
  uint8_t *l = dst.data[0] + ptrdiff_t(y0) * dst.linesize[0];
  const uint8_t *Y = rows[0].Y;
  // Packed groups are written whole, so luma beyond the line repeats the last pixel. With width 5
  // in YUYV the third group asks for pixel 5 and gets pixel 4. The destination line needs room for
  // the full group.
  auto yAt = [&](int x) { return Y[x < width ? x : width - 1]; };
  switch (dst.pixel_format) {
    case PFMT_YUYV422:
    case PFMT_UYVY422: {
      const int yo = dst.pixel_format == PFMT_YUYV422 ? 0 : 1, co = 1 - yo;
      for (int cx = 0; cx < cw; ++cx, l += 4) {
        l[yo] = yAt(2 * cx);
        l[yo + 2] = yAt(2 * cx + 1);
        l[co] = chroma(cx, false);
        l[co + 2] = chroma(cx, true);
      }
      break;
    }
    case PFMT_UYYVYY411:
      for (int cx = 0; cx < cw; ++cx, l += 6) {
        l[0] = chroma(cx, false);
        l[1] = yAt(4 * cx);
        l[2] = yAt(4 * cx + 1);
        l[3] = chroma(cx, true);
        l[4] = yAt(4 * cx + 2);
        l[5] = yAt(4 * cx + 3);
      }
      break;
    case PFMT_AYUV:
      // Indexing chroma by pixel relies on a horizontal shift of 0, which makes cw equal to width.
      for (int x = 0; x < width; ++x, l += 4) {
        l[0] = chroma(x, true);
        l[1] = chroma(x, false);
        l[2] = Y[x];
        l[3] = alphaOf(0, x);
      }
      break;
    default:
      break;
  }
}

// Calls the producer for each row in ascending order and writes after each chroma block. y0 must
// lie on a block boundary, so a picture divided into bands has to be cut at multiples of bh.
void WriteYUVBand(const TZelPictureBase &dst, int y0, int y1, const TYUVLineProducer &produce,
                  const uint8_t *chromaMap) {
  const int w = dst.width, bh = 1 << PixelFormatInfo(dst.pixel_format).y_chroma_shift;
  std::vector<uint8_t> bytes(size_t(w) * 2 * bh);
  std::vector<int32_t> chroma(size_t(w) * 2 * bh);
  // Four rows allow a vertical chroma shift of at most 2.
  TYUVRow rows[4];
  for (int y = y0; y < y1; y += bh) {
    // An odd height leaves a shorter last block. WriteYUVRows receives the real count and averages
    // over those rows alone.
    const int count = std::min(bh, y1 - y);
    for (int r = 0; r < count; ++r) {
      uint8_t *Y = bytes.data() + size_t(2 * r) * w, *A = Y + w;
      int32_t *U = chroma.data() + size_t(2 * r) * w, *V = U + w;
      // The alpha pointer is real here, so the 255 fallback in WriteYUVRows doesn't apply and the
      // producer must fill alpha itself. The buffers are reused, so a row it leaves unset would
      // show data from the previous block.
      produce(y + r, Y, U, V, A);
      rows[r] = {Y, U, V, A};
    }
    WriteYUVRows(dst, y, count, rows, w, chromaMap);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Matrices

namespace {

// crv, cbu, cgu, cgv per standard: full range, then video range.
const float kYUVToRGB[5][2][4] = {
    {{1.575f, 1.8558f, 0.18704f, 0.46783f}, {1.79297f, 2.11263f, 0.21292f, 0.53258f}},
    {{1.4f, 1.78f, 0.33186f, 0.71186f}, {1.59375f, 2.02634f, 0.37779f, 0.81038f}},
    {{1.402f, 1.772f, 0.34414f, 0.71414f}, {1.59602f, 2.01723f, 0.39177f, 0.81297f}},
    {{1.402f, 1.772f, 0.34414f, 0.71414f}, {1.59602f, 2.01723f, 0.39177f, 0.81297f}},
    {{1.57601f, 1.826f, 0.22662f, 0.47663f}, {1.79411f, 2.0787f, 0.25798f, 0.54259f}},
};

// Rows Y, U, V of R, G, B per standard, full range. Video range scales the Y row by 219/255 and the
// chroma rows by 224/255: the excursions of BT.601 (16..235, 16..240), the inverse of the YUV to RGB
// coefficients above.
const float kRGBToYUV[5][3][3] = {
    {{0.2126f, 0.7152f, 0.0722f}, {-0.115f, -0.386f, 0.5f}, {0.5f, -0.454f, -0.046f}},
    {{0.3f, 0.59f, 0.11f}, {-0.169f, -0.331f, 0.5f}, {0.5f, -0.421f, -0.079f}},
    {{0.299f, 0.587f, 0.114f}, {-0.169f, -0.331f, 0.5f}, {0.5f, -0.419f, -0.0813f}},
    {{0.299f, 0.587f, 0.114f}, {-0.169f, -0.331f, 0.5f}, {0.5f, -0.419f, -0.0813f}},
    {{0.212f, 0.701f, 0.087f}, {-0.116f, -0.384f, 0.5f}, {0.5f, -0.445f, -0.055f}},
};

int StandardIndex(TYUVStandard s) {
  // The enum value is the row number in both tables, so their order must follow the enum. Anything
  // outside the range uses row 3.
  return (s >= YUVSTD_ITU_709 && s <= YUVSTD_SMPTE_240M) ? int(s) : 3;
}

}  // namespace

TYUVToRGBTable::TConstants MakeYUVToRGBConstants(TYUVStandard standard, bool fullRange, float brightness,
                                                 float contrast, float saturation) {
  const float *c = kYUVToRGB[StandardIndex(standard)][fullRange ? 0 : 1];
  const double cy = (fullRange ? 1.0 : 255.0 / 219.0) * contrast;
  // The chroma factors are expressed relative to the luma gain. In video range with contrast and
  // saturation 1 the gain is 255 / 219, so the red factor 1.59602 becomes about 1.37. Contrast
  // cancels out unless it is 0, when the divisor 1 avoids a division by zero and the chroma comes
  // out as 0.
  const double chroma = double(contrast) * saturation / (cy != 0.0 ? cy : 1.0);
  TYUVToRGBTable::TConstants k;
  k.OY = int32_t(std::lround((fullRange ? 0.0 : 16.0) - brightness));
  // Fixed point with 14 fractional bits: the video-range gain at contrast 1 becomes 19077, the
  // full-range one 16384.
  k.CY = int32_t(std::lround(cy * 16384.0));
  k.KR = int32_t(std::lround(double(c[0]) * chroma * 16384.0));
  k.KB = int32_t(std::lround(double(c[1]) * chroma * 16384.0));
  k.KGU = int32_t(std::lround(-double(c[2]) * chroma * 16384.0));
  k.KGV = int32_t(std::lround(-double(c[3]) * chroma * 16384.0));
  return k;
}

TRGBToYUVTable::TMatrix MakeRGBToYUVMatrix(TYUVStandard standard, bool fullRange) {
  TRGBToYUVTable::TMatrix m;
  const auto &t = kRGBToYUV[StandardIndex(standard)];
  for (int r = 0; r < 3; ++r) {
    const double scale = fullRange ? 1.0 : (r == 0 ? 219.0 : 224.0) / 255.0;
    // Fixed point with 15 fractional bits. Red's share of luma under the third standard in video
    // range is 0.299 * 219 / 255 * 32768, rounded to 8414.
    for (int c = 0; c < 3; ++c) m.m[r][c] = int32_t(std::lround(double(t[r][c]) * scale * 32768.0));
  }
  m.c = fullRange ? 0 : 16;
  return m;
}

// ---------------------------------------------------------------------------------------------------------
// Line copy

#if defined(__x86_64__) || defined(__i386__)
namespace {
// Both pointers must be on 16-byte boundaries, because the load and the streaming store fault
// otherwise. The stores bypass the cache, so a large copy doesn't displace other data from it.
__attribute__((target("sse2"))) void StreamCopy(const uint8_t *src, uint8_t *dst, int count) {
  int i = 0;
  for (; i + 128 <= count; i += 128) {
    // Fetches the two 64-byte cache lines of a later step. Near the end these addresses lie past
    // the source, which a prefetch tolerates because it is a hint and doesn't fault.
    _mm_prefetch(reinterpret_cast<const char *>(src + i + 512), _MM_HINT_NTA);
    _mm_prefetch(reinterpret_cast<const char *>(src + i + 576), _MM_HINT_NTA);
    for (int k = 0; k < 128; k += 16)
      _mm_stream_si128(reinterpret_cast<__m128i *>(dst + i + k),
                       _mm_load_si128(reinterpret_cast<const __m128i *>(src + i + k)));
  }
  // Streaming stores are weakly ordered. The fence makes them visible before any later store, such
  // as a flag telling another thread that the line is ready.
  _mm_sfence();
  std::memcpy(dst + i, src + i, size_t(count - i));
}
}  // namespace
#endif

// The stream argument is a request: short lines, unaligned lines and lower forms use memcpy. The
// two lines must not overlap, and count must not be negative, since it is converted to an unsigned
// size.
void CopyLine(const uint8_t *src, uint8_t *dst, int count, TColorConverterForm form, bool stream) {
#if defined(__x86_64__) || defined(__i386__)
  // Cropped pictures start anywhere: the streaming form needs both lines on 16-byte boundaries.
  if (stream && form >= CCF_SSE2 && count >= 256 && ((uintptr_t(src) | uintptr_t(dst)) & 15) == 0) {
    StreamCopy(src, dst, count);
    return;
  }
#else
  (void)form;
  (void)stream;
#endif
  std::memcpy(dst, src, size_t(count));
}

}  // namespace colorconv
