#pragma once
// Line readers and writers shared by the colour converters: the one channel-layout table of every
// RGB, grey and palette format (each format means what its FFmpeg name means), the readers that turn
// any line into canonical pixels (R, G, B, A bytes, or per-pixel Y, U, V, A), the writers that pack
// canonical pixels into any layout, and the fixed-point constants of the YUV matrices.
// All functions are pure and may run on any number of threads at once.

#include <cstdint>
#include <functional>

#include "U_ColorSpaceConversion.h"

namespace colorconv {

enum TChannelPacking : uint8_t {
  CP_NONE,
  CP_BYTES,     // one byte per channel at pos[] (24- and 32-bit formats)
  CP_WORDS,     // one 16-bit word per channel, word index pos[] (48- and 64-bit formats)
  CP_FIELDS16,  // bit fields of a 16-bit word: lowest bit pos[], width bits[]
  CP_FIELDS8,   // bit fields of a byte
  CP_NIBBLES,   // bit fields of a 4-bit value, two pixels per byte, the first in the high nibble
  CP_GRAY8,
  CP_GRAY16,
  CP_MONO,       // one bit per pixel, the first pixel in the most significant bit
  CP_GRAYALPHA,  // grey byte then alpha byte
  CP_PALETTE,    // indices of bits[0] bits (most significant first below 8 bits) into plane 1
};

enum { CH_R, CH_G, CH_B, CH_A };

struct TRGBChannelLayout {
  TChannelPacking packing = CP_NONE;
  uint8_t pixel_bytes = 0;  // bytes per pixel; 0 for the sub-byte layouts
  int8_t pos[4] = {-1, -1, -1, -1};
  uint8_t bits[4] = {0, 0, 0, 0};
  bool big_endian = false;
  bool invert = false;       // MONOWHITE: 1 is black
  bool yuv_palette = false;  // palette entries are Y, U, V, A bytes (video range)
};

// The layout of an RGB, grey or palette format; packing CP_NONE for every other format.
const TRGBChannelLayout &RGBChannelLayout(EPixelFormat format);

// Widens a field of `bits` bits to 0..255 by repeating its bits (31 of 5 bits gives 255).
constexpr uint8_t WidenField(uint32_t v, int bits) {
  uint32_t out = 0;
  int have = 0;
  while (have < 8) {
    out = (out << bits) | v;
    have += bits;
  }
  return uint8_t(out >> (have - 8));
}

// Palette plane (2^index bits entries of 4 bytes) into canonical R, G, B, A entries.
void PaletteToRGBA(EPixelFormat format, const uint8_t *palette, uint8_t *rgba);
int PaletteEntries(EPixelFormat format);
// Palette index of pixel x of a line of indices.
uint32_t PaletteIndex(const TRGBChannelLayout &layout, const uint8_t *line, int x);

// Canonical pixels from a line (palette formats need the canonical palette).
void ReadRGBLine(const TRGBChannelLayout &layout, const uint8_t *line, int width, const uint8_t *paletteRGBA,
                 uint8_t *rgba);
// Canonical pixels into a line. ditherRow >= 0 dithers the 3-3-2 layouts with the ordered matrices
// at that picture line.
void WriteRGBLine(const TRGBChannelLayout &layout, const uint8_t *rgba, int width, uint8_t *line,
                  int ditherRow = -1);

// 32-bit pixels of byte layout `sl` into a line of a 16-bit field layout `dl`: what ReadRGBLine and
// WriteRGBLine give, 16 pixels per step with AVX2.
void PackFields16Line(const TRGBChannelLayout &sl, const uint8_t *src, int width, const TRGBChannelLayout &dl,
                      uint8_t *line, TColorConverterForm form);

// Canonical pixels into a line of a bit-field (16- or 8-bit, nibbles) or 16-bit channel layout: what
// WriteRGBLine gives (dithered alike at ditherRow), with AVX2 steps for the fields and SSSE3 steps for
// the 16-bit channels. Other layouts go to WriteRGBLine.
void PackRGBALine(const uint8_t *rgba, int width, const TRGBChannelLayout &dl, uint8_t *line, int ditherRow,
                  TColorConverterForm form);

// Lines of any RGB, grey or palette layout into canonical pixels, and canonical pixels into lines of any
// layout: what ReadRGBLine and WriteRGBLine give, with the SIMD steps of the RGB converters where the
// form has them (byte shuffles, 16-bit fields, look-ups of byte indices, the packers of PackRGBALine).
// A reader of a palette layout keeps paletteRGBA (canonical entries); both keep the layout.
using TLineReader = std::function<void(const uint8_t *line, int width, uint8_t *rgba)>;
using TLineWriter = std::function<void(const uint8_t *rgba, int width, uint8_t *line, int ditherRow)>;
TLineReader CanonicalReader(const TRGBChannelLayout &layout, const uint8_t *paletteRGBA, TColorConverterForm form);
TLineWriter CanonicalWriter(const TRGBChannelLayout &layout, TColorConverterForm form);

extern const uint8_t DitherMatrix32[8][8];  // red and green of 8-bit output, 0..31
extern const uint8_t DitherMatrix73[8][8];  // blue of 8-bit output, 0..72

// Per-pixel Y, U, V, A of luma line y of a YUV picture; chroma repeated over its block, alpha 255
// where the picture has none. Supports every YUV format with 8- or 16-bit samples.
bool CanReadYUV(EPixelFormat format);
void ReadYUVLine(const TZelPictureBase &src, int y, uint8_t *Y, uint8_t *U, uint8_t *V, uint8_t *A);

// n 16-bit samples (big- or little-endian) to the bytes ReadYUVLine gives: video-range samples keep
// their rounded top byte, full-range ones are scaled (each 32 per AVX2 step). 16-bit grey narrows so too.
void NarrowSamples16(const uint8_t *s, int n, bool be, bool full, uint8_t *out, TColorConverterForm form);
// Whether a 16-bit YUV format stores its samples big-endian.
inline bool BigEndianYUV16(EPixelFormat f) {
  return f == PFMT_YUV420P16BE || f == PFMT_YUV422P16BE || f == PFMT_YUV444P16BE;
}

// One luma line for the YUV writer: final luma bytes, chroma contributions in Q15 centred on 0 (the
// writer averages them over each chroma block, adds 128 and rounds), alpha or nil for opaque.
struct TYUVRow {
  const uint8_t *Y;
  const int32_t *U;
  const int32_t *V;
  const uint8_t *A;
};
// The 8-bit YUV layouts the writer fills.
bool CanWriteYUV(EPixelFormat format);
// Writes luma lines y0 .. y0 + count - 1 (one chroma block high, fewer at the bottom) and their chroma
// row. chromaMap, when given, maps each finished chroma byte.
void WriteYUVRows(const TZelPictureBase &dst, int y0, int count, const TYUVRow *rows, int width,
                  const uint8_t *chromaMap);

// Writes lines [y0, y1) of a YUV picture from a producer that fills one luma line (Y, U, V, A, each
// `width` long) at a time, chroma block by chroma block.
using TYUVLineProducer = std::function<void(int y, uint8_t *Y, int32_t *U, int32_t *V, uint8_t *A)>;
void WriteYUVBand(const TZelPictureBase &dst, int y0, int y1, const TYUVLineProducer &produce,
                  const uint8_t *chromaMap = nullptr);

// Chroma of a block of n pixels from its summed contributions: floor((sum + n (128.5 << 15)) / (n << 15)),
// by a shift for the usual blocks of 1, 2, 4 or 16 pixels.
inline uint8_t ChromaOfSum(int64_t sum, int n) {
  const int64_t num = sum + int64_t(n) * ((128 << 15) + (1 << 14));
  int64_t q;
  if ((n & (n - 1)) == 0) {
    q = num >> (15 + __builtin_ctz(unsigned(n)));
  } else {
    const int64_t den = int64_t(n) << 15;
    q = num >= 0 ? num / den : -((-num + den - 1) / den);
  }
  return uint8_t(q < 0 ? 0 : q > 255 ? 255 : q);
}

// The YUV to RGB constants for a standard and range.
TYUVToRGBTable::TConstants MakeYUVToRGBConstants(TYUVStandard standard, bool fullRange, float brightness,
                                                 float contrast, float saturation);
// Index offset of a chroma value, in half steps of luma.
inline int ChromaOffset(int c, int32_t k) {
  return ((c - 128) * k + (1 << 12)) >> 13;
}
// The clamped channel value of an index in half steps (twice the luma plus the chroma offsets).
inline uint8_t LumaOfIndex(int i, const TYUVToRGBTable::TConstants &k) {
  int64_t v = ((int64_t(i) - 2 * k.OY) * k.CY + (1 << 14)) >> 15;
  return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
// One pixel by the formulas (the tables hold exactly these values).
inline void YUVToRGBPixel(const TYUVToRGBTable::TConstants &k, int y, int u, int v, uint8_t *rgb) {
  rgb[0] = LumaOfIndex(2 * y + ChromaOffset(v, k.KR), k);
  rgb[1] = LumaOfIndex(2 * y + ChromaOffset(u, k.KGU) + ChromaOffset(v, k.KGV), k);
  rgb[2] = LumaOfIndex(2 * y + ChromaOffset(u, k.KB), k);
}

// The RGB to YUV matrix for a standard and range.
TRGBToYUVTable::TMatrix MakeRGBToYUVMatrix(TYUVStandard standard, bool fullRange);
inline uint8_t LumaOfRGB(const TRGBToYUVTable::TMatrix &m, int r, int g, int b) {
  int32_t y = (r * m.m[0][0] + g * m.m[0][1] + b * m.m[0][2] + (m.c << 15) + (1 << 14)) >> 15;
  return uint8_t(y < 0 ? 0 : y > 255 ? 255 : y);
}
inline int32_t ChromaUOfRGB(const TRGBToYUVTable::TMatrix &m, int r, int g, int b) {
  return r * m.m[1][0] + g * m.m[1][1] + b * m.m[1][2];
}
inline int32_t ChromaVOfRGB(const TRGBToYUVTable::TMatrix &m, int r, int g, int b) {
  return r * m.m[2][0] + g * m.m[2][1] + b * m.m[2][2];
}

// Copies count bytes. `stream` asks for non-temporal stores, which keep a plane too large for the
// caches from evicting everything else; they are used with SSE2 when both lines are 16-byte aligned.
void CopyLine(const uint8_t *src, uint8_t *dst, int count, TColorConverterForm form, bool stream);
// Whether planes of this many bytes are better copied past the caches: only those larger than a
// last-level cache, since the reader of a converted picture usually follows at once.
inline bool StreamPlane(int64_t bytes) {
  return bytes >= (int64_t(24) << 20);
}

// Band bounds of a call: [y0, y1) clipped to the picture; false when empty.
inline bool BandLines(int height, int StartLine, int StripeSize, int &y0, int &y1) {
  if (StripeSize <= 0 || StartLine >= height) return false;
  y0 = StartLine < 0 ? 0 : StartLine;
  int64_t end = int64_t(StartLine) + StripeSize;
  y1 = end > height ? height : int(end);
  return y1 > y0;
}

}  // namespace colorconv
