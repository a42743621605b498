#pragma once
// Helpers of the colour converter tests: owned pictures filled with reproducible noise, the
// double-precision matrices the converters must agree with, libswscale as a second oracle, and a
// loop over every converter form this processor can run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "GuardedBuffer.h"
#include "U_ColorSpaceConversion.h"
#include "U_ColorSpaceConversionLines.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// A picture whose planes are the ones AllocPicture gives the format, each in
// a block of its own with rows exactly as long as their bytes and the last
// row ending at a protected page: a converter that reads or writes past the
// end of a plane faults at once, and one that strays past a row end meets the
// next row's bytes, which the comparisons see. (Rows are tight, so they are
// never aligned beyond what their length gives: `unaligned` asks for nothing
// more.)
// A test that looks at bytes past a row's end asks for Padded: the planes
// as AllocPicture lays them out.
struct TestPicture {
  enum TLayout { Guarded, Padded };
  TZelPictureBase pic{};
  std::vector<TGuardedBuffer> blocks;
  TestPicture(int w, int h, EPixelFormat f, bool alpha = false, bool unaligned = false, TLayout kind = Guarded) {
    if (kind == Padded) {
      EXPECT_TRUE(AllocPicture(pic, w, h, f, alpha, unaligned));
      return;
    }
    TZelPictureBase layout{};
    EXPECT_TRUE(AllocPicture(layout, w, h, f, alpha, unaligned));
    pic.pixel_format = layout.pixel_format;
    pic.width = layout.width;
    pic.height = layout.height;
    pic.main_alpha = layout.main_alpha;
    pic.blend_mode = layout.blend_mode;
    for (int p = 0; p < 4; ++p) {
      if (!layout.data[p]) continue;
      const int bytes = PlaneBytes(p), lines = PlaneLines(p);
      blocks.emplace_back(size_t(bytes) * size_t(lines));
      pic.data[p] = blocks.back().Data();
      pic.linesize[p] = bytes;
    }
    FreePicture(layout);
  }
  ~TestPicture() { FreePicture(pic); }  // gives back only what AllocPicture took
  TestPicture(const TestPicture &) = delete;
  TestPicture &operator=(const TestPicture &) = delete;
  operator const TZelPictureBase &() const { return pic; }

  // Bytes of plane p that belong to line y of the picture (chroma lines for chroma planes).
  int PlaneLines(int p) const {
    const TPixelFormatInformation &i = PixelFormatInfo(pic.pixel_format);
    if (p == 1 || p == 2) {
      if (i.pixel_type == PT_PALETTE) return p == 1 ? 1 : 0;
      return (pic.height + (1 << i.y_chroma_shift) - 1) >> i.y_chroma_shift;
    }
    return pic.height;
  }
  int PlaneBytes(int p) const {
    const TPixelFormatInformation &i = PixelFormatInfo(pic.pixel_format);
    const int w = pic.width;
    if (p == 3) return w * (i.cbits > 8 ? 2 : 1);
    if (i.pixel_type == PT_PALETTE) return p == 1 ? 4 << i.cbits : int((int64_t(w) * i.bpp + 7) / 8);
    if (i.pixel_type == PT_PACKED) {
      const int xb = 1 << i.x_chroma_shift;
      return int((int64_t((w + xb - 1) / xb * xb) * i.bpp + 7) / 8);
    }
    const int bytes = i.cbits / 8;
    if (p == 0) return w * bytes;
    const int cw = (w + (1 << i.x_chroma_shift) - 1) >> i.x_chroma_shift;
    return cw * bytes * (i.nb_planes == 2 ? 2 : 1);
  }
  uint8_t *Line(int p, int y) const { return pic.data[p] + ptrdiff_t(y) * pic.linesize[p]; }

  // Reproducible noise (a linear congruential sequence: cheap enough for large pictures).
  void Fill(uint32_t seed) {
    uint32_t s = seed * 2654435761u + 1;
    for (int p = 0; p < 4; ++p)
      if (pic.data[p])
        for (int y = 0; y < PlaneLines(p); ++y)
          for (int x = 0; x < PlaneBytes(p); ++x) {
            s = s * 1664525u + 1013904223u;
            Line(p, y)[x] = uint8_t(s >> 24);
          }
  }
  void Set(uint8_t value) {
    for (int p = 0; p < 4; ++p)
      if (pic.data[p])
        for (int y = 0; y < PlaneLines(p); ++y) std::memset(Line(p, y), value, PlaneBytes(p));
  }
  // True when every byte that belongs to the picture equals the other picture's.
  bool SameAs(const TestPicture &o, std::string *where = nullptr) const {
    for (int p = 0; p < 4; ++p) {
      if (!pic.data[p]) continue;
      for (int y = 0; y < PlaneLines(p); ++y)
        if (std::memcmp(Line(p, y), o.Line(p, y), PlaneBytes(p)) != 0) {
          if (where) *where = "plane " + std::to_string(p) + " line " + std::to_string(y);
          return false;
        }
    }
    return true;
  }
  // Whether the guard bytes in front of each plane of a guarded picture are
  // untouched (past its end, a plane meets a protected page).
  bool GuardsIntact() const {
    return std::all_of(blocks.begin(), blocks.end(), [](const TGuardedBuffer &b) { return b.FrontGuardIntact(); });
  }
  // True when some byte of the picture still holds `value` (a sentinel written before a conversion).
  bool AnyByteIs(uint8_t value, int plane) const {
    for (int y = 0; y < PlaneLines(plane); ++y)
      for (int x = 0; x < PlaneBytes(plane); ++x)
        if (Line(plane, y)[x] == value) return true;
    return false;
  }
};

// Every form the processor can run, best last.
inline std::vector<TColorConverterForm> RunnableForms() {
  std::vector<TColorConverterForm> forms;
  for (int f = CCF_PLAIN; f <= ColorConverterBestForm(); ++f) forms.push_back(TColorConverterForm(f));
  return forms;
}

struct FormLimit {
  explicit FormLimit(TColorConverterForm f) : saved(ColorConverterFormLimit()) {
    SetColorConverterFormLimit(f);
  }
  ~FormLimit() { SetColorConverterFormLimit(saved); }
  TColorConverterForm saved;
};

inline const char *FormName(TColorConverterForm f) {
  static const char *names[] = {"plain", "sse2", "ssse3", "avx2", "avx512"};
  return names[f];
}

inline const char *FormatName(EPixelFormat f) {
  return PixelFormatInfo(f).name;
}

// Double-precision BT.601 (the SMPTE 170M coefficients the converters use).
struct DoubleYUV {
  double y, u, v;
};
inline DoubleYUV RGBToYUVDouble(double r, double g, double b, bool full) {
  const double yr = 0.299, yg = 0.587, yb = 0.114;
  double y = yr * r + yg * g + yb * b;
  double u = (b - y) / 1.772 + 0.0, v = (r - y) / 1.402;
  if (full) return {y, u + 128.0, v + 128.0};
  return {16.0 + y * 219.0 / 255.0, 128.0 + u * 224.0 / 255.0, 128.0 + v * 224.0 / 255.0};
}
inline void YUVToRGBDouble(double y, double u, double v, bool full, double rgb[3]) {
  if (!full) {
    y = (y - 16.0) * 255.0 / 219.0;
    u = (u - 128.0) * 255.0 / 224.0;
    v = (v - 128.0) * 255.0 / 224.0;
  } else {
    u -= 128.0;
    v -= 128.0;
  }
  rgb[0] = y + 1.402 * v;
  rgb[1] = y - 0.344136 * u - 0.714136 * v;
  rgb[2] = y + 1.772 * u;
  for (int i = 0; i < 3; ++i) rgb[i] = std::min(255.0, std::max(0.0, rgb[i]));
}

// libswscale's pixel format of the same name, or AV_PIX_FMT_NONE.
inline AVPixelFormat AVFormatOf(EPixelFormat f) {
  static const struct {
    EPixelFormat ours;
    const char *name;
  } names[] = {{PFMT_YUV420P, "yuv420p"},   {PFMT_YUV444P, "yuv444p"}, {PFMT_YUVJ444P, "yuvj444p"},
               {PFMT_YUVJ420P, "yuvj420p"}, {PFMT_BGRA32, "bgra"},     {PFMT_RGBA32, "rgba"},
               {PFMT_RGB24, "rgb24"},       {PFMT_BGR24, "bgr24"},     {PFMT_NV12, "nv12"},
               {PFMT_PAL8, "pal8"},         {PFMT_ARGB32, "argb"},     {PFMT_ABGR32, "abgr"}};
  for (const auto &n : names)
    if (n.ours == f) return av_get_pix_fmt(n.name);
  return AV_PIX_FMT_NONE;
}

// One libswscale conversion at the same size, BT.601 both sides, exact rounding, full chroma.
inline bool SwscaleConvert(const TZelPictureBase &src, const TZelPictureBase &dst, bool srcFull,
                           bool dstFull) {
  const AVPixelFormat s = AVFormatOf(src.pixel_format), d = AVFormatOf(dst.pixel_format);
  if (s == AV_PIX_FMT_NONE || d == AV_PIX_FMT_NONE) return false;
  SwsContext *ctx =
      sws_getContext(src.width, src.height, s, dst.width, dst.height, d,
                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT,
                     nullptr, nullptr, nullptr);
  if (!ctx) return false;
  const int *coef = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(ctx, coef, srcFull ? 1 : 0, coef, dstFull ? 1 : 0, 0, 1 << 16, 1 << 16);
  const uint8_t *sp[4] = {src.data[0], src.data[1], src.data[2], src.data[3]};
  int h = sws_scale(ctx, sp, src.linesize, 0, src.height, dst.data, dst.linesize);
  sws_freeContext(ctx);
  return h == dst.height;
}

// Each layout with the planar format that holds the same samples (PackLikePlanar makes one of the other).
inline constexpr struct {
  EPixelFormat layout, planar;
} kLayoutsOfPlanar[] = {
    {PFMT_NV12, PFMT_YUV420P},        {PFMT_NV21, PFMT_YUV420P},        {PFMT_YUYV422, PFMT_YUV422P},
    {PFMT_UYVY422, PFMT_YUV422P},     {PFMT_UYYVYY411, PFMT_YUV411P},   {PFMT_AYUV, PFMT_YUV444P},
    {PFMT_YUV420P16LE, PFMT_YUV420P}, {PFMT_YUV422P16BE, PFMT_YUV422P}, {PFMT_YUV444P16BE, PFMT_YUV444P},
    {PFMT_YUV410P, PFMT_YUV410P},     {PFMT_YUV440P, PFMT_YUV440P}};

// Writes the samples of a planar picture (with its alpha plane for AYUV) into a picture of another
// layout of the same sampling: NV12, NV21, YUYV, UYVY, UYYVYY411, AYUV, 16-bit planar, or a copy.
inline void PackLikePlanar(const TestPicture &planar, TestPicture &packed) {
  const EPixelFormat layout = packed.pic.pixel_format;
  const int w = planar.pic.width, h = planar.pic.height;
  const TPixelFormatInformation &pi = PixelFormatInfo(planar.pic.pixel_format);
  const int xs = pi.x_chroma_shift, ys = pi.y_chroma_shift;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t Y = planar.Line(0, y)[x], U = planar.Line(1, y >> ys)[x >> xs],
                    V = planar.Line(2, y >> ys)[x >> xs];
      uint8_t *l = packed.Line(0, y);
      switch (layout) {
        case PFMT_NV12:
        case PFMT_NV21: {
          l[x] = Y;
          uint8_t *cl = packed.Line(1, y >> 1) + 2 * (x >> 1);
          cl[layout == PFMT_NV12 ? 0 : 1] = U;
          cl[layout == PFMT_NV12 ? 1 : 0] = V;
          break;
        }
        case PFMT_YUYV422:
          l[4 * (x / 2) + 2 * (x & 1)] = Y, l[4 * (x / 2) + 1] = U, l[4 * (x / 2) + 3] = V;
          break;
        case PFMT_UYVY422:
          l[4 * (x / 2) + 1 + 2 * (x & 1)] = Y, l[4 * (x / 2)] = U, l[4 * (x / 2) + 2] = V;
          break;
        case PFMT_UYYVYY411: {
          static const int kY[4] = {1, 2, 4, 5};
          l[6 * (x / 4) + kY[x & 3]] = Y, l[6 * (x / 4)] = U, l[6 * (x / 4) + 3] = V;
          break;
        }
        case PFMT_AYUV:
          l[4 * x] = V, l[4 * x + 1] = U, l[4 * x + 2] = Y, l[4 * x + 3] = planar.Line(3, y)[x];
          break;
        case PFMT_YUV420P16LE:
        case PFMT_YUV420P16BE:
        case PFMT_YUV422P16LE:
        case PFMT_YUV422P16BE:
        case PFMT_YUV444P16LE:
        case PFMT_YUV444P16BE: {
          const bool be =
              layout == PFMT_YUV420P16BE || layout == PFMT_YUV422P16BE || layout == PFMT_YUV444P16BE;
          auto put = [be](uint8_t *p, uint8_t v) {
            p[be ? 0 : 1] = v;
            p[be ? 1 : 0] = 0x40;  // low byte below one half: rounds to v
          };
          put(l + 2 * x, Y);
          put(packed.Line(1, y >> ys) + 2 * (x >> xs), U);
          put(packed.Line(2, y >> ys) + 2 * (x >> xs), V);
          break;
        }
        default:
          std::memcpy(packed.Line(0, y), planar.Line(0, y), w);
          for (int p = 1; p < 3; ++p)
            std::memcpy(packed.Line(p, y >> ys), planar.Line(p, y >> ys), (w + (1 << xs) - 1) >> xs);
          break;
      }
    }
}
