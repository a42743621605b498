/*
 * Converts a picture from one pixel format to another of the same size, between planar YUV and
 * packed RGB in either direction or within one family. Convert checks both pictures, cuts the
 * height into bands and sends each band to one of four routines, chosen by whether source and
 * destination are planar. Where a row can't go straight across, it passes through RGBA quads in
 * the band's own slice of the work buffer. Callers size that buffer with ConvertWorkSize first.
 * Band edges follow ConvertRowAlign, so that no two bands write the same chroma row.
 */
#include "ColourConvert.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "RgbToYuvFast.h"
#include "TarveloRuntime.h"
#include "YuvToRgbFast.h"
#include "tarvelo.h"

namespace tarvelo {
namespace {

// BT.601 luma weights; the other coefficients follow from them.
constexpr double kKr = 0.299, kKb = 0.114, kKg = 1 - kKr - kKb;
// Sizes both the quads array in PackedToPlanar and each band's work slice, so a format with a
// shiftY above 2 needs a larger value here.
constexpr int kMaxBlockRows = 4;  // the tallest chroma block (4:1:0)

size_t AlignUp64(size_t v) {
  return (v + 63) & ~size_t{63};
}
uint8_t Clamp8(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

int ChromaWidth(const ZelsPicture &p, const TFormatInfo &f) {
  return ChromaSize(p.width, f.shiftX);
}
int ChromaHeight(const ZelsPicture &p, const TFormatInfo &f) {
  return ChromaSize(p.height, f.shiftY);
}

// Integer forms of the equations for one range.
TYuvCoefficients YuvToRgbCoefficients(bool full) {
  // Video range keeps luma in 16..235 and chroma in 16..240, so 219 and 224 steps are stretched
  // over 255. For luma, lumaMul is 9501 and the bias -580: Y = 16 gives 596 - 580 = 16, which is
  // only the rounding half and so black, and Y = 235 gives 8755 - 580 = 8175, which is 255 after
  // the shift by 5.
  const double ys = full ? 1 : 255.0 / 219, cs = full ? 1 : 255.0 / 224;
  const auto q = [](double v) { return static_cast<int>(std::lround(v * (1 << kYuvBits))); };
  // Luma: (Y * 257 * lumaMul) >> 16 is Y * ys in Q5; the offset of video
  // range and the final rounding ride on the chroma terms as the bias.
  return {static_cast<int>(std::lround(ys * 32 * 255)),
          static_cast<int>(std::lround(-(full ? 0 : 16) * ys * 32)) + 16,
          q(2 * (1 - kKr) * cs),
          q(2 * (1 - kKb) * kKb / kKg * cs),
          q(2 * (1 - kKr) * kKr / kKg * cs),
          q(2 * (1 - kKb) * cs)};
}

// The three weights of each chroma row add up to zero before rounding, so that grey lands on
// neutral chroma. The largest weight is 0.587, which fits int16_t only while kRgbBits is at most
// 15.
TRgbToYuvCoefficients RgbToYuvCoefficients(bool full) {
  const double ys = full ? 1 : 219.0 / 255, cs = full ? 1 : 224.0 / 255;
  const auto q = [](double v) { return static_cast<int16_t>(std::lround(v * (1 << kRgbBits))); };
  return {full ? 0 : 16,
          {q(kKr * ys), q(kKg * ys), q(kKb * ys)},
          {q(-kKr / (2 * (1 - kKb)) * cs), q(-kKg / (2 * (1 - kKb)) * cs), q(0.5 * cs)},
          {q(0.5 * cs), q(-kKg / (2 * (1 - kKr)) * cs), q(-kKb / (2 * (1 - kKr)) * cs)}};
}

// 4 x 4 ordered dither for the 16-bit formats, in 1/16 of a level step.
constexpr uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// The top bits are repeated in the low ones so that the full range is reached: 31 becomes 248 | 7
// = 255, where a plain shift would leave white at 248.
int Expand5(int v) {
  return (v << 3) | (v >> 2);
}
int Expand6(int v) {
  return (v << 2) | (v >> 4);
}

// Rows pass between the readers and the writers as R, G, B, A quads (the
// layout the fast YUV rows write), one loop per format so that each loop is
// simple enough for the compiler to vectorise.
template <typename Fn>
void EachPixel(int width, const Fn &fn) {
  for (int x = 0; x < width; ++x) fn(x);
}

// Fills width x 4 bytes of q. Any format without a case of its own is read as RGB555, so the
// caller must have ruled out planar and unknown formats; Convert does so through FormatInfo.
void ReadPackedRow(int format, const uint8_t *s, int width, uint8_t *q) {
  switch (format) {
    case TVL_FMT_RGB24:
      return EachPixel(width, [&](int x) {
        q[4 * x] = s[3 * x], q[4 * x + 1] = s[3 * x + 1], q[4 * x + 2] = s[3 * x + 2], q[4 * x + 3] = 255;
      });
    case TVL_FMT_BGR24:
      return EachPixel(width, [&](int x) {
        q[4 * x] = s[3 * x + 2], q[4 * x + 1] = s[3 * x + 1], q[4 * x + 2] = s[3 * x], q[4 * x + 3] = 255;
      });
    case TVL_FMT_RGBA:
      std::copy_n(s, static_cast<size_t>(width) * 4, q);
      return;
    case TVL_FMT_BGRA:
      return EachPixel(width, [&](int x) {
        q[4 * x] = s[4 * x + 2], q[4 * x + 1] = s[4 * x + 1], q[4 * x + 2] = s[4 * x],
              q[4 * x + 3] = s[4 * x + 3];
      });
    case TVL_FMT_RGB565:
      return EachPixel(width, [&](int x) {
        // The pixel is put together from bytes, low byte first, so the row needs no 2-byte
        // alignment. WritePackedRow stores in the same order.
        const int p = s[2 * x] | s[2 * x + 1] << 8;
        q[4 * x] = Expand5(p >> 11), q[4 * x + 1] = Expand6((p >> 5) & 63), q[4 * x + 2] = Expand5(p & 31);
        q[4 * x + 3] = 255;
      });
    default:  // RGB555
      return EachPixel(width, [&](int x) {
        const int p = s[2 * x] | s[2 * x + 1] << 8;
        // The mask drops the unused top bit; in RGB565 the shift by 11 already leaves just five
        // bits.
        q[4 * x] = Expand5((p >> 10) & 31), q[4 * x + 1] = Expand5((p >> 5) & 31),
              q[4 * x + 2] = Expand5(p & 31);
        q[4 * x + 3] = 255;
      });
  }
}

// RGBA quads to 3-byte pixels, four at a time; each 16-byte store runs 4
// bytes into the next pixels, which the next store then writes, so the last
// few pixels are left to the caller.
__attribute__((target("ssse3"))) int QuadsToTriples(const uint8_t *q, int width, bool swap, uint8_t *d) {
  // The -1 entries store zeros in the four surplus bytes, which the next store or the caller's
  // loop must overwrite.
  const __m128i order = swap ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                             : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  // A store covers 3x to 3x + 16, and x + 6 <= width keeps that within the row's 3 x width bytes;
  // with 5 in place of 6 it could run one byte over. At width 8 one store is made and 4 is
  // returned, leaving four pixels to the caller.
  for (; x + 6 <= width; x += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 3 * x),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 4 * x)), order));
  return x;
}

// Writes an RGBA row in `format`. Readers of formats without alpha, and the
// YUV rows, give alpha 255: those pictures are opaque.
void WritePackedRow(int format, const uint8_t *q, int width, int y, uint8_t *d) {
  switch (format) {
    case TVL_FMT_RGB24:
    case TVL_FMT_BGR24: {
      const bool swap = format == TVL_FMT_BGR24;
      // The AVX2 test also answers for SSSE3, which processors with AVX2 have.
      const int done = UseAvx2() ? QuadsToTriples(q, width, swap, d) : 0;
      for (int x = done; x < width; ++x)
        d[3 * x] = q[4 * x + (swap ? 2 : 0)], d[3 * x + 1] = q[4 * x + 1],
              d[3 * x + 2] = q[4 * x + (swap ? 0 : 2)];
      return;
    }
    case TVL_FMT_RGBA:
      return EachPixel(width, [&](int x) {
        d[4 * x] = q[4 * x], d[4 * x + 1] = q[4 * x + 1], d[4 * x + 2] = q[4 * x + 2],
              d[4 * x + 3] = q[4 * x + 3];
      });
    case TVL_FMT_BGRA:
      return EachPixel(width, [&](int x) {
        d[4 * x] = q[4 * x + 2], d[4 * x + 1] = q[4 * x + 1], d[4 * x + 2] = q[4 * x],
              d[4 * x + 3] = q[4 * x + 3];
      });
    default:
      return EachPixel(width, [&](int x) {
        // A 5-bit level is 8 wide and takes t / 2 (0..7), a 6-bit level is 4 wide and takes t / 4
        // (0..3). A value of 100 lies halfway between levels 12 and 13, and the 8 cells with t >=
        // 8 lift it to 13. The cut at 255 matters: 255 + 7 would give level 32 and spill into the
        // next field. Since y is the picture's row, not the band's, the pattern runs on across
        // bands.
        const int t = kBayer[y & 3][x & 3];
        const int r = std::min(255, q[4 * x] + t / 2) >> 3, b = std::min(255, q[4 * x + 2] + t / 2) >> 3;
        const int p = format == TVL_FMT_RGB565
                          ? r << 11 | (std::min(255, q[4 * x + 1] + t / 4) >> 2) << 5 | b
                          : r << 10 | (std::min(255, q[4 * x + 1] + t / 2) >> 3) << 5 | b;
        d[2 * x] = static_cast<uint8_t>(p);
        d[2 * x + 1] = static_cast<uint8_t>(p >> 8);
      });
  }
}

const uint8_t *Row(const ZelsPicture &p, int plane, int y) {
  return p.planes[plane] + static_cast<ptrdiff_t>(y) * p.strides[plane];
}
// A const picture fixes only its plane pointers, not the pixels behind them, so the destination
// can be passed as const too.
uint8_t *MutableRow(const ZelsPicture &p, int plane, int y) {
  return p.planes[plane] + static_cast<ptrdiff_t>(y) * p.strides[plane];
}

// Shared by the bands, which only read it. It refers to the caller's pictures, so they must
// outlive the conversion.
struct TJob {
  const ZelsPicture &src, &dst;
  TFormatInfo sf, df;
};

// Takes one of three paths per step: vector rows, one or two at a time; a scalar row; or single
// pixels when chroma isn't halved across or the width is odd. The buffer must hold two rows for
// the paired form.
void PlanarToPacked(const TJob &j, TBand band, uint8_t *rgba) {
  const TYuvCoefficients k = YuvToRgbCoefficients(j.sf.fullRange);
  const int cw = ChromaWidth(j.src, j.sf), ch = ChromaHeight(j.src, j.sf);
  const int w = j.src.width;
  const bool bgra = j.dst.format == TVL_FMT_BGRA, direct = bgra || j.dst.format == TVL_FMT_RGBA;
  // Halved chroma that covers every column: the row forms.
  const bool rows = j.sf.shiftX == 1 && w % 2 == 0;
  const bool avx2 = UseAvx2();
  const auto vectorRows = UseAvx512() ? YuvRowsToRgba32Avx512 : YuvRowsToRgba32Avx2;
  const size_t rowBytes = AlignUp64(static_cast<size_t>(w) * 4);
  const int end = band.first + band.count;
  for (int y = band.first; y < end;) {
    // Luma rows past the last chroma row reuse that row.
    const int cy = std::min(y >> j.sf.shiftY, ch - 1);
    const uint8_t *py = Row(j.src, 0, y), *pu = Row(j.src, 1, cy), *pv = Row(j.src, 2, cy);
    if (rows && avx2) {
      // Both rows of a 4:2:0 chroma row at once.
      const int n = j.sf.shiftY == 1 && y % 2 == 0 && y + 1 < end ? 2 : 1;
      // A pair must start on an even row and lie wholly in the band, so a picture 5 rows high ends
      // with row 4 converted alone and d1 null.
      uint8_t *d0 = MutableRow(j.dst, 0, y), *d1 = n == 2 ? MutableRow(j.dst, 0, y + 1) : nullptr;
      vectorRows(k, py, n == 2 ? Row(j.src, 0, y + 1) : nullptr, pu, pv, w, bgra, direct ? d0 : rgba,
                 direct ? d1 : rgba + rowBytes);
      if (!direct) {
        WritePackedRow(j.dst.format, rgba, w, y, d0);
        if (d1) WritePackedRow(j.dst.format, rgba + rowBytes, w, y + 1, d1);
      }
      y += n;
      continue;
    }
    uint8_t *d = MutableRow(j.dst, 0, y);
    uint8_t *out = rows && direct ? d : rgba;
    if (rows) {
      YuvRowToRgba32(k, py, pu, pv, w, bgra, out);
      if (direct) {
        ++y;
        continue;
      }
    } else {
      for (int x = 0; x < w; ++x) {
        // The shift repeats one chroma sample over its block: with a shiftX of 2, columns 4 to 7
        // all read sample 1. The limit keeps the last columns inside the chroma row.
        const int cx = std::min(x >> j.sf.shiftX, cw - 1);
        YuvPixel(k, py[x], pu[cx], pv[cx], rgba + 4 * x, rgba + 4 * x + 1, rgba + 4 * x + 2);
        rgba[4 * x + 3] = 255;
      }
    }
    // The quads are in R, G, B, A order here even for a BGRA destination: the row forms swap only
    // when they write directly, and that case has already moved on.
    WritePackedRow(j.dst.format, rgba, w, y, d);
    ++y;
  }
}

// Luma is written row by row, then each chroma sample is taken from the mean colour of its block.
// The band must start on a multiple of blockH, which Convert arranges through its alignment;
// otherwise the blocks would straddle chroma rows.
void PackedToPlanar(const TJob &j, TBand band, uint8_t *rows) {
  const TRgbToYuvCoefficients k = RgbToYuvCoefficients(j.df.fullRange);
  const int w = j.src.width, cw = ChromaWidth(j.dst, j.df), ch = ChromaHeight(j.dst, j.df);
  const int blockW = 1 << j.df.shiftX, blockH = 1 << j.df.shiftY;
  // Chroma samples whose block lies wholly inside the picture's width.
  const int wholeW = w >> j.df.shiftX;
  const size_t rowBytes = AlignUp64(static_cast<size_t>(w) * 4);
  // 32-bit sources are read in place, the others through RGBA rows.
  const bool direct = j.src.format == TVL_FMT_BGRA || j.src.format == TVL_FMT_RGBA;
  const bool bgr = j.src.format == TVL_FMT_BGRA, avx2 = UseAvx2();
  // Byte positions of red and blue in a quad, since BGRA sources are read in place without a swap.
  const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
  for (int g = band.first; g < band.first + band.count; g += blockH) {
    // The last block row of an odd height holds fewer rows.
    const int n = std::min(blockH, band.first + band.count - g);
    const uint8_t *quads[kMaxBlockRows];
    for (int r = 0; r < n; ++r) {
      if (direct) {
        quads[r] = Row(j.src, 0, g + r);
      } else {
        ReadPackedRow(j.src.format, Row(j.src, 0, g + r), w, rows + r * rowBytes);
        quads[r] = rows + r * rowBytes;
      }
      (avx2 ? RgbRowToLumaAvx2 : RgbRowToLuma)(k, quads[r], w, bgr, MutableRow(j.dst, 0, g + r));
    }
    const int cy = g >> j.df.shiftY;
    // The luma of these rows is already written, so only the chroma is skipped.
    if (cy >= ch) continue;
    uint8_t *pu = MutableRow(j.dst, 1, cy), *pv = MutableRow(j.dst, 2, cy);
    int first = 0;
    if (blockW == 2 && blockH == 2 && n == 2) {
      (avx2 ? RgbRowsToChroma420Avx2 : RgbRowsToChroma420)(k, quads[0], quads[1], wholeW, bgr, pu, pv);
      // The loop below then finishes only the column cut by an odd width. When the last block row
      // holds a single row, first stays 0 and the loop does the whole chroma row.
      first = wholeW;
    }
    for (int cx = first; cx < cw; ++cx) {
      // The block's pixels inside the picture: all of them but at an odd
      // right or bottom edge.
      const int x0 = cx * blockW, x1 = std::min(x0 + blockW, w);
      int sum[3] = {};
      for (int r = 0; r < n; ++r) {
        const uint8_t *q = quads[r];
        for (int i = 4 * x0; i < 4 * x1; i += 4) sum[0] += q[i + ri], sum[1] += q[i + 1], sum[2] += q[i + bi];
      }
      // At width 5 in 4:2:0, sample 2 covers column 4 alone, so two full rows give a count of 2,
      // not 4. Adding count / 2 rounds to nearest: a sum of 6 over 4 pixels gives 2.
      const int count = n * (x1 - x0);
      if (count == blockW * blockH) {
        // Whole blocks hold a power of two of pixels: shift rather than divide.
        const int shift = j.df.shiftX + j.df.shiftY;
        k.Chroma((sum[0] + count / 2) >> shift, (sum[1] + count / 2) >> shift, (sum[2] + count / 2) >> shift,
                 pu + cx, pv + cx);
      } else {
        k.Chroma((sum[0] + count / 2) / count, (sum[1] + count / 2) / count, (sum[2] + count / 2) / count,
                 pu + cx, pv + cx);
      }
    }
  }
}

// Even a plain swap of channels goes through the RGBA row, so one reader and one writer per format
// serve every pair. Alpha survives only between the two 32-bit formats.
void PackedToPacked(const TJob &j, TBand band, uint8_t *rgba) {
  for (int y = band.first; y < band.first + band.count; ++y) {
    ReadPackedRow(j.src.format, Row(j.src, 0, y), j.src.width, rgba);
    WritePackedRow(j.dst.format, rgba, j.src.width, y, MutableRow(j.dst, 0, y));
  }
}

// Maps a sample from one range to another, through a table.
void RangeTable(bool fromFull, bool toFull, bool chroma, uint8_t *table) {
  const double scale = chroma ? 224.0 / 255 : 219.0 / 255;
  // The centre is the zero point in full range and the offset the one in video range. Full luma 0
  // and 255 map to 16 and 235, full chroma 0 and 255 to 16 and 240; with equal ranges the table is
  // the identity.
  const double centre = chroma ? 128 : 0, offset = chroma ? 128 : 16;
  for (int v = 0; v < 256; ++v) {
    double out = v;
    if (fromFull && !toFull) out = offset + (v - centre) * scale;
    if (!fromFull && toFull) out = centre + (v - offset) / scale;
    // Video samples may lie outside the nominal range: luma 10 stretches to -7 and is cut to 0.
    table[v] = Clamp8(static_cast<int>(std::lround(out)));
  }
}

void PlanarToPlanar(const TJob &j, TBand band) {
  uint8_t lumaMap[256], chromaMap[256];
  RangeTable(j.sf.fullRange, j.df.fullRange, false, lumaMap);
  RangeTable(j.sf.fullRange, j.df.fullRange, true, chromaMap);
  const int w = j.src.width;
  for (int y = band.first; y < band.first + band.count; ++y) {
    const uint8_t *s = Row(j.src, 0, y);
    uint8_t *d = MutableRow(j.dst, 0, y);
    for (int x = 0; x < w; ++x) d[x] = lumaMap[s[x]];
  }
  const int scw = ChromaWidth(j.src, j.sf), sch = ChromaHeight(j.src, j.sf);
  const int dcw = ChromaWidth(j.dst, j.df), dch = ChromaHeight(j.dst, j.df);
  // Rounds up so that a partial last block still gets its chroma row: 5 luma rows with a shiftY of
  // 1 give (5 + 1) >> 1 = 3. Bands before the last end on a whole block, so none reaches into the
  // next one's chroma.
  const int cyEnd = std::min(dch, (band.first + band.count + (1 << j.df.shiftY) - 1) >> j.df.shiftY);
  if (j.sf.shiftX == j.df.shiftX && j.sf.shiftY == j.df.shiftY) {
    // Same layout, other range: the chroma only goes through the table.
    for (int cy = band.first >> j.df.shiftY; cy < cyEnd; ++cy)
      for (int plane = 1; plane <= 2; ++plane) {
        const uint8_t *src = Row(j.src, plane, cy);
        uint8_t *d = MutableRow(j.dst, plane, cy);
        for (int cx = 0; cx < dcw; ++cx) d[cx] = chromaMap[src[cx]];
      }
    return;
  }
  for (int cy = band.first >> j.df.shiftY; cy < cyEnd; ++cy) {
    // The source chroma samples covering this sample's block of luma.
    const int y0 = std::min((cy << j.df.shiftY) >> j.sf.shiftY, sch - 1);
    // From 4:2:0 to 4:1:0, chroma row 1 averages source rows 2 and 3; from 4:2:0 to 4:4:4, row 3
    // gives 1 for both ends and repeats a single source row.
    const int y1 = std::min((((cy + 1) << j.df.shiftY) - 1) >> j.sf.shiftY, sch - 1);
    for (int plane = 1; plane <= 2; ++plane) {
      uint8_t *d = MutableRow(j.dst, plane, cy);
      for (int cx = 0; cx < dcw; ++cx) {
        const int x0 = std::min((cx << j.df.shiftX) >> j.sf.shiftX, scw - 1);
        const int x1 = std::min((((cx + 1) << j.df.shiftX) - 1) >> j.sf.shiftX, scw - 1);
        int sum = 0;
        for (int sy = y0; sy <= y1; ++sy) {
          const uint8_t *s = Row(j.src, plane, sy);
          for (int sx = x0; sx <= x1; ++sx) sum += s[sx];
        }
        const int count = (y1 - y0 + 1) * (x1 - x0 + 1);
        d[cx] = chromaMap[(sum + count / 2) / count];
      }
    }
  }
}

}  // namespace

// Leaves *info untouched when it returns false. The packed cases set only bytesPerPixel and rely
// on the defaults of TFormatInfo for the rest.
bool FormatInfo(int format, TFormatInfo *info) {
  TFormatInfo f;
  switch (format) {
    case TVL_FMT_YUV420P:
      f = {true, 1, 1, false, 0};
      break;
    case TVL_FMT_YUV422P:
      f = {true, 1, 0, false, 0};
      break;
    case TVL_FMT_YUV444P:
      f = {true, 0, 0, false, 0};
      break;
    case TVL_FMT_YUV410P:
      f = {true, 2, 2, false, 0};
      break;
    case TVL_FMT_YUV411P:
      f = {true, 2, 0, false, 0};
      break;
    case TVL_FMT_YUVJ420P:
      f = {true, 1, 1, true, 0};
      break;
    case TVL_FMT_YUVJ422P:
      f = {true, 1, 0, true, 0};
      break;
    case TVL_FMT_YUVJ444P:
      f = {true, 0, 0, true, 0};
      break;
    case TVL_FMT_RGB24:
    case TVL_FMT_BGR24:
      f.bytesPerPixel = 3;
      break;
    case TVL_FMT_RGBA:
    case TVL_FMT_BGRA:
      f.bytesPerPixel = 4;
      break;
    case TVL_FMT_RGB565:
    case TVL_FMT_RGB555:
      f.bytesPerPixel = 2;
      break;
    default:
      return false;  // packed YUYV among them: no conversion reads it
  }
  *info = f;
  return true;
}

bool CanConvert(int srcFormat, int dstFormat) {
  TFormatInfo s, d;
  return srcFormat != dstFormat && FormatInfo(srcFormat, &s) && FormatInfo(dstFormat, &d);
}

// Both formats must be known ones, as the results of FormatInfo aren't checked here. The coarser
// chroma decides: YUV420P to YUV410P needs bands in multiples of 4 rows, RGB to RGB any row.
int ConvertRowAlign(int srcFormat, int dstFormat) {
  TFormatInfo s, d;
  FormatInfo(srcFormat, &s);
  FormatInfo(dstFormat, &d);
  return 1 << std::max(s.planar ? s.shiftY : 0, d.planar ? d.shiftY : 0);
}

// Width 100 takes 400 bytes a row, rounded up to 448, so 1792 for each band.
size_t ConvertWorkSize(int width, int bands) {
  return AlignUp64(static_cast<size_t>(std::max(width, 1)) * 4) * kMaxBlockRows * std::max(bands, 1);
}

// The work buffer must hold ConvertWorkSize(width, bands) for the number of bands passed in; that
// number is only ever lowered here, apart from values below 1, which count as 1 in both places.
int Convert(const ZelsPicture &src, const ZelsPicture &dst, int bands, void *work) {
  TJob j{src, dst, {}, {}};
  // The checks also fill in j.sf and j.df, which everything below reads.
  if (!FormatInfo(src.format, &j.sf) || !FormatInfo(dst.format, &j.df) || src.format == dst.format)
    return TVL_STS_UNSUPPORTED;
  if (src.width != dst.width || src.height != dst.height || src.width <= 0 || src.height <= 0)
    return TVL_STS_SIZE;
  // Required even between planar formats, which don't use it.
  if (!work) return TVL_STS_NULL_PTR;
  const auto planesPresent = [](const ZelsPicture &p, const TFormatInfo &f) {
    return p.planes[0] && (!f.planar || (p.planes[1] && p.planes[2]));
  };
  if (!planesPresent(src, j.sf) || !planesPresent(dst, j.df)) return TVL_STS_NULL_PTR;
  const int align = ConvertRowAlign(src.format, dst.format);
  bands = std::clamp(bands, 1, UsableBands(src.height, bands, align));
  const size_t slice = ConvertWorkSize(src.width, 1);
  const auto runBand = [&](int t, int count) {
    const TBand band = BandRows(src.height, count, t, align);
    // Each band gets its own slice, so bands running at the same time never share scratch rows.
    auto *buffer = static_cast<uint8_t *>(work) + slice * t;
    if (j.sf.planar && j.df.planar)
      PlanarToPlanar(j, band);
    else if (j.sf.planar)
      PlanarToPacked(j, band, buffer);
    else if (j.df.planar)
      PackedToPlanar(j, band, buffer);
    else
      PackedToPacked(j, band, buffer);
  };
  RunBands(bands, runBand);
  return 0;
}

}  // namespace tarvelo
