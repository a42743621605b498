// Palette pictures to YUV: the palette is converted once per call (into the call's own buffer, so that
// bands may run at once) and every pixel maps through it. Indices are read at their own width; a YUV
// palette keeps its samples when the destination is video range.

#include <algorithm>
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
  FConvert = [this, &sl, direct](const TZelPictureBase &s, const TZelPictureBase &d, int start, int count) {
    struct TEntry {
      int32_t u, v;
      uint8_t y, a;
    };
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
