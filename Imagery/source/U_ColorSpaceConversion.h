#pragma once
// Colour converters: turn the pixels of one picture into another picture of the same size in another
// pixel format (YUV to RGB, RGB/grey/palette to YUV, RGB to RGB, YUV to planar 4:2:0).
//
// Maths, once for all converters. Every conversion is fixed-point integer arithmetic whose constants
// are derived from the single-precision matrices of each YUV standard:
//   YUV to RGB:  R = L(2Y + oR[V]), G = L(2Y + oGU[U] + oGV[V]), B = L(2Y + oB[U]): indices count half
//                steps of luma; o?[c] = ((c - 128) * K + 2^12) >> 13 (K = coefficient / luma gain in
//                Q14) and L(i) = clamp(((i - 2 * OY) * CY + 2^14) >> 15) (CY = luma gain in Q14).
//   RGB to YUV:  Y = clamp((R*YR + G*YG + B*YB + (c << 15) + 2^14) >> 15), and chroma of a block of n
//                pixels = clamp(floor((sum of R*UR + G*UG + B*UB + n * (128.5 << 15)) / (n << 15))).
// The table forms and the SIMD forms compute exactly these integers, so every form is bit-identical
// to the reference; all rounding is to nearest (never toward zero, which would bias chroma).
//
// Thread contract: a converter is immutable after construction. Convert() of one instance may run
// on several threads at once on disjoint bands of lines; it keeps all working state per call. The
// registry is guarded by a mutex.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "U_ZelPictureBase.h"

class IZelMP;

enum TYUVStandard : int32_t {
  YUVSTD_ITU_709,
  YUVSTD_FCC,
  YUVSTD_ITU_624_4,
  YUVSTD_SMPTE_170M,
  YUVSTD_SMPTE_240M,
};

// Start-up tables shared by the converters.
extern const int16_t SimdConstants[16];  // words 0-7: 512, words 8-15: 255; 16-byte aligned
struct TFullToVideoTables {
  uint8_t y[256];
  uint8_t c[256];
};
constexpr TFullToVideoTables MakeFullToVideoTables() {
  TFullToVideoTables t{};
  for (int i = 0; i < 256; ++i) {
    t.y[i] = uint8_t((2 * i * 219 + 255) / 510 + 16);  // i * 219 / 255 rounded, plus 16
    t.c[i] = uint8_t((i - 128) * 224 / 255 + 128);     // toward zero: symmetric around 128
  }
  return t;
}
inline constexpr TFullToVideoTables kFullToVideo = MakeFullToVideoTables();
// Full-range luma to video range: 0 -> 16, 255 -> 235; chroma: 0 -> 16, 128 -> 128, 255 -> 239.
inline constexpr const uint8_t (&FullToVideoY)[256] = kFullToVideo.y;
inline constexpr const uint8_t (&FullToVideoC)[256] = kFullToVideo.c;

// Instruction-set forms of the converters' line kernels. Every form gives the same bytes; the form is
// chosen when a converter is created, from what the processor offers, capped by
// SetColorConverterFormLimit (tests and benchmarks run each form on one machine with it).
// CCF_AVX512 is AVX2 plus the AVX-512 BW, VL and VBMI instructions (two-table byte permutes), on 256-
// and 512-bit vectors; converters without a kernel of that form run their AVX2 one. The plain form is
// the reference: paths that are loops of table look-ups rather than SIMD run from CCF_SSE2 on.
enum TColorConverterForm : int32_t { CCF_PLAIN, CCF_SSE2, CCF_SSSE3, CCF_AVX2, CCF_AVX512 };
TColorConverterForm ColorConverterBestForm();
void SetColorConverterFormLimit(TColorConverterForm limit);
TColorConverterForm ColorConverterFormLimit();

class TColorConverterBase {
 public:
  using TColorSpaceConversionProc = std::function<void(const TZelPictureBase &src, const TZelPictureBase &dst,
                                                       int StartLine, int StripeSize)>;

  TColorConverterBase(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness, float contrast,
                      float saturation, TYUVStandard Standard);
  virtual ~TColorConverterBase() = default;
  TColorConverterBase(const TColorConverterBase &) = delete;
  TColorConverterBase &operator=(const TColorConverterBase &) = delete;

  static bool CanConvert(EPixelFormat, EPixelFormat) { return false; }

  // True when this pair has a routine that writes every pixel of the destination.
  bool Ready() const { return bool(FConvert); }

  // Converts lines StartLine .. StartLine + StripeSize - 1 (clipped to the picture). A band must start
  // and end on whole chroma blocks of both formats (multiples of 4 lines always do), so that no chroma
  // row is shared between bands. Answers false, writing nothing, when the converter is not ready or the
  // pictures do not match its formats, each other's size, or lack a plane the formats need.
  bool Convert(const TZelPictureBase &src, const TZelPictureBase &dst, int StartLine, int StripeSize) const;

  // The whole picture, in bands of lines on `pool` (the global pool when nil).
  bool ConvertPicture(const TZelPictureBase &src, const TZelPictureBase &dst, IZelMP *pool = nullptr) const;

  TColorConverterForm Form() const { return FForm; }

  const EPixelFormat src_pix;
  const EPixelFormat dst_pix;
  const int SrcXShift;
  const int SrcYShift;
  const int DstXShift;
  const int DstYShift;

 protected:
  TColorSpaceConversionProc FConvert;
  TColorConverterForm FForm;
};

// What the registry knows of a converter class: its test and its constructor.
struct TColorConverterClassRec {
  const char *name;
  bool (*CanConvert)(EPixelFormat src, EPixelFormat dst);
  std::unique_ptr<TColorConverterBase> (*Create)(EPixelFormat src, EPixelFormat dst, float brightness,
                                                 float contrast, float saturation, TYUVStandard Standard);
};
using TColorConverterClass = const TColorConverterClassRec *;

template <class T>
TColorConverterClass ConverterClassOf() {
  static const TColorConverterClassRec rec = {T::ClassName, &T::CanConvert,
                                              [](EPixelFormat s, EPixelFormat d, float b, float c, float sat,
                                                 TYUVStandard std_) -> std::unique_ptr<TColorConverterBase> {
                                                return std::make_unique<T>(s, d, b, c, sat, std_);
                                              }};
  return &rec;
}

// YUV (planar, semi-planar, packed; video or full range) to any packed RGB layout.
class TYUVToRGBTable : public TColorConverterBase {
 public:
  static constexpr const char *ClassName = "TYUVToRGBTable";
  static bool CanConvert(EPixelFormat src, EPixelFormat dst);
  TYUVToRGBTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness, float contrast,
                 float saturation, TYUVStandard Standard);

  // The integer constants of the conversion (see the top of this header).
  struct TConstants {
    int32_t OY;                // luma offset (16 video range, 0 full range, less brightness)
    int32_t CY;                // luma gain, Q14
    int32_t KR, KGU, KGV, KB;  // chroma to index offsets, Q14 (green ones already negated)
  };
  const TConstants &Constants() const { return FK; }
  // Index offsets and luma map as the reference uses them (for tests of the table values).
  int RedOffset(int v) const { return FRV[v]; }
  int GreenOffset(int u, int v) const { return FGU[u] + FGV[v]; }
  int BlueOffset(int u) const { return FBU[u]; }
  uint8_t LumaMap(int index) const;
  int TableLength() const { return FTableLength; }
  // The constants fit the 16-bit lanes of the SIMD forms (always so for the standard matrices).
  bool VectorConstants() const { return FVectorOK; }
  int TableZero() const { return FTableZero; }

 private:
  void ConvertGeneric(const TZelPictureBase &src, const TZelPictureBase &dst, int y0, int y1) const;
  void ConvertBytes(const TZelPictureBase &src, const TZelPictureBase &dst, int y0, int y1) const;

  TConstants FK{};
  int16_t FRV[256], FGU[256], FGV[256], FBU[256];
  std::unique_ptr<uint8_t[]> FLuma;     // clamped channel value per index, FTableLength entries
  std::unique_ptr<uint32_t[]> FPlaced;  // 32-bit destinations: R, G, B tables of placed values
  int FTableLength = 0;
  int FTableZero = 0;      // position of index 0 in the tables
  bool FVectorOK = false;  // constants fit the 16-bit lanes of the SIMD forms
};

// RGB and grey pictures to YUV of any layout, video or full range.
class TRGBToYUVTable : public TColorConverterBase {
 public:
  static constexpr const char *ClassName = "TRGBToYUVTable";
  static bool CanConvert(EPixelFormat src, EPixelFormat dst);
  TRGBToYUVTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness, float contrast,
                 float saturation, TYUVStandard Standard);

  // RGB to YUV matrix in Q15, rows Y, U, V of columns R, G, B; c the luma offset.
  struct TMatrix {
    int32_t m[3][3];
    int32_t c;
  };
  const TMatrix &Matrix() const { return FM; }

 private:
  void ConvertGeneric(const TZelPictureBase &src, const TZelPictureBase &dst, int y0, int y1) const;
  void Convert420(const TZelPictureBase &src, const TZelPictureBase &dst, int y0, int y1) const;
  // Byte layouts into one chroma row per line (4:4:4, 4:2:2 planar or packed).
  void ConvertRows(const TZelPictureBase &src, const TZelPictureBase &dst, int y0, int y1) const;
  // Any RGB layout into planar layouts of any sampling (two or three planes), through 32-bit lines:
  // luma and per-pixel chroma contributions by a kernel, then the sums of each chroma block.
  void ConvertBlocks(const TZelPictureBase &src, const TZelPictureBase &dst, int y0, int y1) const;
  // Grey bytes into planar layouts.
  void ConvertGrey(const TZelPictureBase &src, const TZelPictureBase &dst, int y0, int y1) const;
  TMatrix FM{};
  bool FFullScale = false;
};

// Packed RGB layouts and palettes (RGB or YUV entries) to packed RGB layouts, one line at a time.
class TRGBtoRGBConverter : public TColorConverterBase {
 public:
  static constexpr const char *ClassName = "TRGBtoRGBConverter";
  static bool CanConvert(EPixelFormat src, EPixelFormat dst);
  TRGBtoRGBConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness, float contrast,
                     float saturation, TYUVStandard Standard);

 private:
  int8_t FShuffle[4] = {};  // 32-bit to 32-bit: source byte of each destination byte
};

// YUV pictures of any sampling and range to planar video-range 4:2:0.
class TYUVtoYUVConverter : public TColorConverterBase {
 public:
  static constexpr const char *ClassName = "TYUVtoYUVConverter";
  static bool CanConvert(EPixelFormat src, EPixelFormat dst);
  TYUVtoYUVConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness, float contrast,
                     float saturation, TYUVStandard Standard);

 private:
  void ConvertPlanar(const TZelPictureBase &src, const TZelPictureBase &dst, int y0, int y1, bool full) const;
  // The reference of every layout: canonical lines through the shared YUV writer.
  static TColorSpaceConversionProc MakeLineConverter(bool full);
};

// Palette pictures (RGB or YUV palettes) to YUV: the palette is converted once per call.
class TPaletteToYUVConverter : public TColorConverterBase {
 public:
  static constexpr const char *ClassName = "TPaletteToYUVConverter";
  static bool CanConvert(EPixelFormat src, EPixelFormat dst);
  TPaletteToYUVConverter(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness, float contrast,
                         float saturation, TYUVStandard Standard);

  // A palette entry in YUV: luma and alpha bytes, chroma contributions in Q15 centred on 0.
  struct TEntry {
    int32_t u, v;
    uint8_t y, a;
  };

 private:
  void ConvertBlocks(const TZelPictureBase &src, const TZelPictureBase &dst, int y0, int y1,
                     const TEntry *entries) const;
  TRGBToYUVTable::TMatrix FM{};
};

// The registry: converter classes in registration order; the first class that accepts a pair wins.
class TColorConverters {
 public:
  static bool CanConvert(EPixelFormat Src, EPixelFormat Dst);
  // A new converter for the pair (brightness 0, contrast 1, saturation 1, SMPTE 170M), or nil.
  static std::unique_ptr<TColorConverterBase> Converter(EPixelFormat Src, EPixelFormat Dst);
  static bool RegisterConverter(TColorConverterClass AConverter);
  static bool UnRegisterConverter(TColorConverterClass AConverter);
  // The classes in registration order.
  static std::vector<TColorConverterClass> Classes();
};
