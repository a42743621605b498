// Converter base, registry, start-up tables and the form selection of the colour converters.

#include "U_ColorSpaceConversion.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "U_ColorSpaceConversionLines.h"
#include "U_CpuInstructionSet.h"
#include "U_ZelMP.h"

alignas(16) const int16_t SimdConstants[16] = {512, 512, 512, 512, 512, 512, 512, 512,
                                               255, 255, 255, 255, 255, 255, 255, 255};

namespace {

std::atomic<int> gFormLimit{CCF_AVX512};

}  // namespace

TColorConverterForm ColorConverterBestForm() {
  // The routine-table slot decides as for every other kernel (a forced slot included); AVX2, which the
  // slots do not name, is taken only on the processor's own top slot, and so is AVX-512.
  const int slot = CpuLevelSlot();
  if (slot <= 2) return CCF_PLAIN;
  if (slot < 9) return CCF_SSE2;
#if defined(__x86_64__) || defined(__i386__)
  static const TColorConverterForm top = [] {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) return CCF_SSSE3;
    // These also tell whether the system saves the AVX-512 registers.
    const bool avx512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512vbmi");
    return avx512 ? CCF_AVX512 : CCF_AVX2;
  }();
  if (slot == CpuLevelSlotFor(CpuLevel())) return top;
#endif
  return CCF_SSSE3;
}

void SetColorConverterFormLimit(TColorConverterForm limit) {
  gFormLimit.store(limit);
}
TColorConverterForm ColorConverterFormLimit() {
  return TColorConverterForm(gFormLimit.load());
}

// ---------------------------------------------------------------------------------------------------------
// Base

TColorConverterBase::TColorConverterBase(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float, float,
                                         float, TYUVStandard)
    : src_pix(src_pix_fmt),
      dst_pix(dst_pix_fmt),
      SrcXShift(PixelFormatInfo(src_pix_fmt).x_chroma_shift),
      SrcYShift(PixelFormatInfo(src_pix_fmt).y_chroma_shift),
      DstXShift(PixelFormatInfo(dst_pix_fmt).x_chroma_shift),
      DstYShift(PixelFormatInfo(dst_pix_fmt).y_chroma_shift),
      FForm(std::min(ColorConverterBestForm(), ColorConverterFormLimit())) {}

namespace {

// Bytes one line of a plane must hold.
int64_t LineBytes(const TPixelFormatInformation &info, int plane, int width) {
  if (plane == 3) return width;
  if (info.pixel_type == PT_PALETTE) return plane == 1 ? 0 : (int64_t(width) * info.bpp + 7) / 8;
  if (info.pixel_type == PT_PACKED) {
    const int64_t block = int64_t(1) << info.x_chroma_shift;
    return ((width + block - 1) / block * block * info.bpp + 7) / 8;
  }
  const int64_t sample = info.cbits / 8;
  if (plane == 0) return width * sample;
  const int64_t chroma = ((int64_t(width) + (1 << info.x_chroma_shift) - 1) >> info.x_chroma_shift) * sample;
  return info.nb_planes == 2 ? 2 * chroma : chroma;
}

// Every plane the format needs is there, with lines long enough for the width (lines may run
// upward: only the size of a line size is checked).
bool HasPlanes(const TZelPictureBase &pic) {
  const TPixelFormatInformation &info = PixelFormatInfo(pic.pixel_format);
  const int planes = info.pixel_type == PT_PALETTE ? 2 : info.nb_planes;
  if (info.pixel_type == PT_HW || planes == 0) return false;
  for (int p = 0; p < 4; ++p) {
    if (p >= planes && (p != 3 || !pic.data[3])) continue;
    if (!pic.data[p]) return false;
    if (std::abs(int64_t(pic.linesize[p])) < LineBytes(info, p, pic.width)) return false;
  }
  return true;
}

}  // namespace

bool TColorConverterBase::Convert(const TZelPictureBase &src, const TZelPictureBase &dst, int StartLine,
                                  int StripeSize) const {
  if (!FConvert || src.pixel_format != src_pix || dst.pixel_format != dst_pix) return false;
  if (src.width != dst.width || src.height != dst.height || src.width <= 0) return false;
  if (!HasPlanes(src) || !HasPlanes(dst)) return false;
  int y0, y1;
  if (!colorconv::BandLines(src.height, StartLine, StripeSize, y0, y1)) return true;
  // A chroma row must belong to one band only, or two bands would write it at once.
  const int block = 1 << std::max(SrcYShift, DstYShift);
  if (y0 % block != 0 || (y1 % block != 0 && y1 != src.height)) return false;
  FConvert(src, dst, y0, y1 - y0);
  return true;
}

bool TColorConverterBase::ConvertPicture(const TZelPictureBase &src, const TZelPictureBase &dst,
                                         IZelMP *pool) const {
  if (!Convert(src, dst, 0, 0)) return false;  // checks the pictures, converts nothing
  IZelMP *mp = pool ? pool : GlobalMP().get();
  // Bands of whole chroma blocks (multiples of 4 lines), a few per processor so that a slow band
  // does not hold the others up, and none thinner than 16 lines.
  const int h = src.height, workers = std::max(1, mp ? mp->AvailableProcessorCount() : 1);
  const int bands = std::max(1, std::min(2 * workers, h / 16));
  const int lines = (((h + bands - 1) / bands) + 3) & ~3;
  const int count = (h + lines - 1) / lines;
  if (count <= 1 || !mp) return Convert(src, dst, 0, h);
  std::atomic<bool> ok{true};
  if (!mp->Process(
          [&](int index, int) {
            if (!Convert(src, dst, index * lines, lines)) ok = false;
          },
          count))
    return Convert(src, dst, 0, h);
  return ok.load();
}

// ---------------------------------------------------------------------------------------------------------
// Registry

namespace {

struct TRegistry {
  std::mutex lock;
  std::vector<TColorConverterClass> FConverterList;
  TRegistry() {
    // Order matters: the first class that accepts a pair wins.
    FConverterList = {ConverterClassOf<TYUVToRGBTable>(), ConverterClassOf<TPaletteToYUVConverter>(),
                      ConverterClassOf<TRGBToYUVTable>(), ConverterClassOf<TRGBtoRGBConverter>(),
                      ConverterClassOf<TYUVtoYUVConverter>()};
  }
};

TRegistry &Registry() {
  static TRegistry registry;
  return registry;
}

}  // namespace

bool TColorConverters::CanConvert(EPixelFormat Src, EPixelFormat Dst) {
  TRegistry &r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return std::any_of(r.FConverterList.begin(), r.FConverterList.end(),
                     [&](TColorConverterClass c) { return c->CanConvert(Src, Dst); });
}

std::unique_ptr<TColorConverterBase> TColorConverters::Converter(EPixelFormat Src, EPixelFormat Dst) {
  TColorConverterClass chosen = nullptr;
  {
    TRegistry &r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (TColorConverterClass c : r.FConverterList)
      if (c->CanConvert(Src, Dst)) {
        chosen = c;
        break;
      }
  }
  if (!chosen) return nullptr;
  return chosen->Create(Src, Dst, 0.0f, 1.0f, 1.0f, YUVSTD_SMPTE_170M);
}

bool TColorConverters::RegisterConverter(TColorConverterClass AConverter) {
  if (!AConverter) return false;
  TRegistry &r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (std::find(r.FConverterList.begin(), r.FConverterList.end(), AConverter) != r.FConverterList.end())
    return false;
  r.FConverterList.push_back(AConverter);
  return true;
}

bool TColorConverters::UnRegisterConverter(TColorConverterClass AConverter) {
  TRegistry &r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = std::find(r.FConverterList.begin(), r.FConverterList.end(), AConverter);
  if (it == r.FConverterList.end()) return false;
  r.FConverterList.erase(it);
  return true;
}

std::vector<TColorConverterClass> TColorConverters::Classes() {
  TRegistry &r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.FConverterList;
}
