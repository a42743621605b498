// Resizing a region of one TBitmap32 into a region of another with a row of
// the scaler table: the own kernels, the image scaling library's bitmap entry
// point or libswscale. Every path maps SrcRect onto DstRect, clips both
// rectangles to their bitmaps (and to each other, through the scale) first,
// and then works on the clipped rectangles only.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "TBitmap32.h"
#include "U_AllResamplers.h"
#include "U_ZelResamplers.h"

namespace {

constexpr int kModeSuper = 8;
constexpr int kModeBSpline = 5;
constexpr int kModeThreads = 0x10000;
constexpr double kSwsParamDefault = 123456;  // libswscale's "use the default" value

TZelRect Bounds(const TBitmap32 &b) {
  return {0, 0, b.Width(), b.Height()};
}

TZelRect Intersect(const TZelRect &A, const TZelRect &B) {
  return {std::max(A.left, B.left), std::max(A.top, B.top), std::min(A.right, B.right),
          std::min(A.bottom, B.bottom)};
}

// The parts of SrcRect and DstRect inside SrcLimit and DstLimit that map onto
// each other; false when nothing is left.
bool ClipRects(const TZelRect &SrcRect, const TZelRect &DstRect, const TZelRect &SrcLimit,
               const TZelRect &DstLimit, TZelRect &SrcClip, TZelRect &DstClip) {
  SrcClip = SrcLimit;
  DstClip = DstLimit;
  float sx, sy;
  return ClipScaleRects(SrcRect, DstRect, SrcClip, DstClip, sx, sy);
}

// When clipping leaves nothing: done when nothing of DstRect was to be
// written, a failure when the source rectangle lay outside its bitmap.
bool NothingToWrite(const TZelRect &DstRect, const TZelRect &DstLimit) {
  return Intersect(DstRect, DstLimit).Empty();
}

uint8_t *PixelAddress(const TBitmap32 &b, int x, int y) {
  return reinterpret_cast<uint8_t *>(const_cast<TColor32 *>(b.ScanLine(y))) + ptrdiff_t(4) * x;
}

bool ResizeOwn(const TBitmap32 &Src, TBitmap32 &Dst, const TZelRect &SrcRect, const TZelRect &DstRect,
               EScaler Scaler, int ThreadCount, const std::vector<std::string> *Params) {
  std::unique_ptr<TZelKernelBase> kernel = CreateKernel(ScalerTable[Scaler].enum_);
  if (!kernel) return false;
  kernel->SetParameters(Params);
  TResampler_Context ctx(SrcRect, Bounds(Src), DstRect, Bounds(Dst), kernel.get(), ThreadCount, nullptr);
  if (ctx.Empty()) return NothingToWrite(DstRect, Bounds(Dst));
  TZelPictureBase s, d;
  Bitmap32ToPicture(Src, s);
  Bitmap32ToPicture(Dst, d);
  ctx.Scale(s, d);
  return ctx.Initialized();
}

bool ResizeRects(const TBitmap32 &Src, TBitmap32 &Dst, const TZelRect &SrcRect, const TZelRect &DstRect,
                 EScaler Scaler, int ThreadCount, const std::vector<std::string> *Params) {
  if (Scaler < 0 || Scaler >= SCALER_COUNT) return false;
  const TScalerInformation &row = ScalerTable[Scaler];
  switch (row.provider) {
    case SCALER_PROVIDER_ZEL:
      return ResizeOwn(Src, Dst, SrcRect, DstRect, Scaler, ThreadCount, Params);
    case SCALER_PROVIDER_IPP:
      if (!ScalerLibraryLoaded) return false;
      return IppResizeBitmap32(Src, Dst, SrcRect, DstRect, row.enum_, ThreadCount > 1);
    case SCALER_PROVIDER_SWS:
      if (!SwscaleLibraryReady()) return false;
      return SwsResizeBitmap32(Src, Dst, SrcRect, DstRect, Intersect(Bounds(Dst), DstRect), row.enum_,
                               Params);
  }
  return false;
}

std::string RegionText(const TBitmap32 &b, const TZelRect &r) {
  char text[96];
  std::snprintf(text, sizeof(text), "SIZE:(%d,%d) ROI:(%d, %d, %d, %d)", b.Width(), b.Height(), r.left, r.top,
                r.Width(), r.Height());
  return text;
}

}  // namespace

bool ResizeBitmap32Region(const TBitmap32 &Src, TBitmap32 &Dst, const TZelRect &SrcRect,
                          const TZelRect &DstRect, EScaler Scaler, int ThreadCount,
                          const std::vector<std::string> *Params) {
  if (DstRect.Empty()) return true;
  return ResizeRects(Src, Dst, SrcRect, DstRect, Scaler, ThreadCount, Params);
}

bool ResizeWholeBitmap32(const TBitmap32 &Src, TBitmap32 &Dst, EScaler Scaler,
                         const std::vector<std::string> *Params, int ThreadCount) {
  return ResizeRects(Src, Dst, Bounds(Src), Bounds(Dst), Scaler, ThreadCount, Params);
}

bool IppResizeBitmap32(const TBitmap32 &Src, TBitmap32 &Dst, const TZelRect &SrcRect, const TZelRect &DstRect,
                       int Interpolation, bool UseThreads) {
  if (Src.Width() == Dst.Width() && Src.Height() == Dst.Height() && SrcRect == Bounds(Src) &&
      DstRect == Bounds(Dst)) {
    for (int y = 0; y < Dst.Height(); ++y)
      std::memcpy(Dst.ScanLine(y), Src.ScanLine(y), size_t(Dst.Width()) * 4);
    return true;
  }
  TZelRect sc, dc;
  if (!ClipRects(SrcRect, DstRect, Bounds(Src), Bounds(Dst), sc, dc))
    return NothingToWrite(DstRect, Bounds(Dst));
  if (Dst.Width() == 1 && Dst.Height() == 1) {
    Dst.SetPixel(0, 0, Src.Pixel(sc.left, sc.top));
    return true;
  }
  const TResizeBitmap32omp resize = AllResamplers::ResizeBitmap32omp;
  if (!resize) return false;
  // Factors that map the clipped source exactly onto the clipped destination.
  const double xFactor = double(dc.Width()) / sc.Width();
  const double yFactor = double(dc.Height()) / sc.Height();
  if (Interpolation == kModeSuper && !(xFactor < 1 && yFactor < 1)) Interpolation = kModeBSpline;
  if (UseThreads) Interpolation |= kModeThreads;
  // The library takes rows of width x 4 bytes while the bitmaps' rows are
  // padded to 64 bytes: it is given the padded row length as the width. Its
  // regions lie inside the real widths, so the padding is never touched. The
  // destination starts at the clipped rectangle's corner, where the library
  // puts the resized region's corner.
  int status = 0;
  try {
    status = resize(Src.Bits(), int(Src.Stride() / 4), Src.Height(), sc.left, sc.top, sc.Width(), sc.Height(),
                    PixelAddress(Dst, dc.left, dc.top), int(Dst.Stride() / 4), Dst.Height() - dc.top, 0, 0,
                    dc.Width(), dc.Height(), xFactor, yFactor, Interpolation);
  } catch (const std::exception &) {
    ScalerDebugOutput("Resize Error: Src " + RegionText(Src, sc) + " *** Dst " + RegionText(Dst, dc));
    return false;
  }
  if (status != 0) {
    ScalerDebugOutput("ResizeBitmap32Omp has returned a status " + std::to_string(int16_t(status)));
    return false;
  }
  return true;
}

std::vector<double> SwsParameterArray(const std::vector<std::string> &Params) {
  std::vector<double> values;
  for (const std::string &line : Params) {
    // Always "." whatever the user's locale, so lists travel between machines.
    size_t first = line.find_first_not_of(' '), last = line.find_last_not_of(' ');
    double v = 0;
    if (first != std::string::npos) {
      const char *end = line.data() + last + 1;
      const auto r = std::from_chars(line.data() + first, end, v);
      if (r.ec != std::errc() || r.ptr != end) v = 0;
    }
    values.push_back(v);
  }
  while (values.size() < 2) values.push_back(kSwsParamDefault);
  return values;
}

bool SwsResizeBitmap32(const TBitmap32 &Src, TBitmap32 &Dst, const TZelRect &SrcRect, const TZelRect &DstRect,
                       const TZelRect &ClippedDst, int Flags, const std::vector<std::string> *Params) {
  const TZelRect limit = Intersect(ClippedDst, Bounds(Dst));
  TZelRect sc, dc;
  if (!ClipRects(SrcRect, DstRect, Bounds(Src), limit, sc, dc)) return NothingToWrite(DstRect, limit);
  if (!SwscaleLibraryReady()) return false;
  const int bgra = SwsPixelFormat(PFMT_BGRA32);
  if (bgra < 0) return false;
  if (!SizesDiffer(sc, dc)) {
    // libswscale's own copy moves whole line sizes when both are equal, past
    // the rectangle and, at the bottom right, past the bitmap.
    for (int y = 0; y < dc.Height(); ++y)
      std::memcpy(PixelAddress(Dst, dc.left, dc.top + y), PixelAddress(Src, sc.left, sc.top + y),
                  size_t(dc.Width()) * 4);
    return true;
  }
  std::vector<double> param;
  if (Params && !Params->empty()) param = SwsParameterArray(*Params);
  void *context =
      AllResamplers::sws_getContext(sc.Width(), sc.Height(), bgra, dc.Width(), dc.Height(), bgra, Flags,
                                    nullptr, nullptr, param.empty() ? nullptr : param.data());
  if (!context) return false;
  const uint8_t *srcPlanes[4] = {PixelAddress(Src, sc.left, sc.top), nullptr, nullptr, nullptr};
  const int srcStrides[4] = {int(Src.Stride()), 0, 0, 0};
  uint8_t *dstPlanes[4] = {PixelAddress(Dst, dc.left, dc.top), nullptr, nullptr, nullptr};
  const int dstStrides[4] = {int(Dst.Stride()), 0, 0, 0};
  const int lines =
      AllResamplers::sws_scale(context, srcPlanes, srcStrides, 0, sc.Height(), dstPlanes, dstStrides);
  AllResamplers::sws_freeContext(context);
  return lines > 0;
}
