// Palette pictures to YUV: the palette is converted once per call (into the call's own buffer, so that
// bands may run at once) and every pixel maps through it. Indices are read at their own width; a YUV
// palette keeps its samples when the destination is video range. Byte indices into planar 4:2:0 and
// 4:4:4 go by blocks of pixels, other layouts by the RGB converter's paths; the line writer is the
// reference.

#include <algorithm>
#include <memory>
#include <vector>

#include "U_ColorSpaceConversion.h"
#include "U_ColorSpaceConversionLines.h"

using namespace colorconv;

bool TPaletteToYUVConverter::CanConvert(EPixelFormat src, EPixelFormat dst) {
  const TPixelFormatInformation &s = PixelFormatInfo(src), &d = PixelFormatInfo(dst);
  return s.color_space == CS_RGB && s.pixel_type == PT_PALETTE &&
         (d.color_space == CS_YUV || d.color_space == CS_YUVJ);
}

TPaletteToYUVConverter::TPaletteToYUVConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt,
                                               float brightness, float contrast, float saturation,
                                               TYUVStandard Standard)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt, brightness, contrast, saturation, Standard) {
  const bool full = PixelFormatInfo(dst_pix_fmt).color_space == CS_YUVJ;
  FM = MakeRGBToYUVMatrix(Standard, full);
  const TRGBChannelLayout &sl = RGBChannelLayout(src_pix_fmt);
  if (sl.packing != CP_PALETTE || !CanWriteYUV(dst_pix_fmt)) return;
  const bool direct = sl.yuv_palette && !full;
  const TPixelFormatInformation &di = PixelFormatInfo(dst_pix_fmt);
  // Byte indices into planar 4:2:0 or 4:4:4 take the block loop below; the reference (the plain form)
  // writes through the shared YUV writer.
  const bool blocks = sl.bits[0] == 8 && di.pixel_type == PT_PLANAR && di.nb_planes == 3 && di.cbits == 8 &&
                      di.x_chroma_shift == di.y_chroma_shift && di.x_chroma_shift <= 1 && FForm > CCF_PLAIN;
  // Other samplings and layouts, from the SSE2 form on: the RGB converter's row and block paths, which
  // read the palette as canonical pixels and give what the entries below give.
  if (!direct && !blocks && FForm > CCF_PLAIN) {
    auto rgb = std::make_shared<TRGBToYUVTable>(src_pix_fmt, dst_pix_fmt, brightness, contrast, saturation, Standard);
    if (rgb->Ready()) {
      FConvert = [rgb](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
        rgb->Convert(s, d, start, count);
      };
      return;
    }
  }
  FConvert = [this, &sl, direct, blocks](const TZelPictureBase &s, const TZelPictureBase &d, int start,
                                         int count) {
    const int n = PaletteEntries(src_pix);
    std::vector<TEntry> entries(n);
    if (direct) {
      const uint8_t *p = s.data[1];
      for (int i = 0; i < n; ++i, p += 4)
        entries[i] = {(p[1] - 128) * (1 << 15), (p[2] - 128) * (1 << 15), p[0], p[3]};
    } else {
      std::vector<uint8_t> rgba(size_t(n) * 4);
      PaletteToRGBA(src_pix, s.data[1], rgba.data());
      for (int i = 0; i < n; ++i) {
        const uint8_t *p = rgba.data() + 4 * i;
        entries[i] = {ChromaUOfRGB(FM, p[0], p[1], p[2]), ChromaVOfRGB(FM, p[0], p[1], p[2]),
                      LumaOfRGB(FM, p[0], p[1], p[2]), p[3]};
      }
    }
    if (blocks) {
      ConvertBlocks(s, d, start, start + count, entries.data());
      return;
    }
    WriteYUVBand(d, start, start + count, [&](int y, uint8_t *Y, int32_t *U, int32_t *V, uint8_t *A) {
      const uint8_t *line = s.data[0] + ptrdiff_t(y) * s.linesize[0];
      for (int x = 0; x < s.width; ++x) {
        const TEntry &e = entries[PaletteIndex(sl, line, x)];
        Y[x] = e.y;
        U[x] = e.u;
        V[x] = e.v;
        A[x] = e.a;
      }
    });
  };
}

void TPaletteToYUVConverter::ConvertBlocks(const TZelPictureBase &s, const TZelPictureBase &d, int y0, int y1,
                                           const TEntry *entries) const {
  const int w = s.width, shift = DstXShift;
  const bool alpha = d.data[3] != nullptr;
  // Without subsampling every pixel's chroma is its entry's own: finished once per entry.
  uint8_t cu[256], cv[256];
  if (shift == 0)
    for (int i = 0; i < 256; ++i) cu[i] = ChromaOfSum(entries[i].u, 1), cv[i] = ChromaOfSum(entries[i].v, 1);
  for (int y = y0; y < y1; y += 1 << shift) {
    const int rows = std::min(1 << shift, y1 - y);
    const uint8_t *i0 = s.data[0] + ptrdiff_t(y) * s.linesize[0], *i1 = i0 + s.linesize[0];
    uint8_t *l0 = d.data[0] + ptrdiff_t(y) * d.linesize[0], *l1 = l0 + d.linesize[0];
    uint8_t *u = d.data[1] + ptrdiff_t(y >> shift) * d.linesize[1];
    uint8_t *v = d.data[2] + ptrdiff_t(y >> shift) * d.linesize[2];
    int x = 0;
    if (shift == 0) {
      for (; x < w; ++x) {
        const uint8_t i = i0[x];
        l0[x] = entries[i].y;
        u[x] = cu[i];
        v[x] = cv[i];
      }
    } else if (rows == 2) {
      for (; x + 2 <= w; x += 2) {
        const TEntry &a = entries[i0[x]], &b = entries[i0[x + 1]], &c = entries[i1[x]], &e = entries[i1[x + 1]];
        l0[x] = a.y, l0[x + 1] = b.y, l1[x] = c.y, l1[x + 1] = e.y;
        u[x / 2] = ChromaOfSum(int64_t(a.u) + b.u + c.u + e.u, 4);
        v[x / 2] = ChromaOfSum(int64_t(a.v) + b.v + c.v + e.v, 4);
      }
    }
    // The last column of an odd width, or the last line of an odd height: blocks of fewer pixels.
    for (; x < w; x += 2) {
      int64_t su = 0, sv = 0;
      int n = 0;
      for (int r = 0; r < rows; ++r)
        for (int i = x; i < std::min(w, x + 2); ++i, ++n) {
          const TEntry &e = entries[(r ? i1 : i0)[i]];
          (r ? l1 : l0)[i] = e.y;
          su += e.u;
          sv += e.v;
        }
      u[x / 2] = ChromaOfSum(su, n);
      v[x / 2] = ChromaOfSum(sv, n);
    }
    if (alpha)
      for (int r = 0; r < rows; ++r) {
        const uint8_t *i = r ? i1 : i0;
        uint8_t *a = d.data[3] + ptrdiff_t(y + r) * d.linesize[3];
        for (int k = 0; k < w; ++k) a[k] = entries[i[k]].a;
      }
  }
}
