// TZelScaler: scaling and colour conversion of one picture into another
// through the provider of a scaler row.
//
// Rescale and convert: the own kernels scale into a picture in the source
// format (FTempScaled, the size of the clipped destination rectangle) band by
// band, and each band is converted as soon as the lines it needs are scaled.
// Converters take bands starting on multiples of 4 lines (the tallest chroma
// block) while the resampler's bands follow the source's chroma block, so the
// conversion works on segments [align4(band start), align4(band end)): a
// segment whose last lines belong to the next band is converted by whichever
// of the two bands finishes second.

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include "U_AllResamplers.h"
#include "U_ColorSpaceConversion.h"
#include "U_ZelMP.h"
#include "U_ZelResamplers.h"
#include "Various_utils.h"

namespace {

constexpr int kConvertBlock = 4;  // converters' band alignment, in lines
constexpr int kMinConvertBandLines = 64;

// A record that shares the planes of `pic` and owns nothing.
TZelPictureBase ViewOf(const TZelPictureBase &pic) {
  TZelPictureBase v = pic;
  v.own_buffer = false;
  v.buffer_size = 0;
  v.alloc_block = nullptr;
  v.alloc_alpha = nullptr;
  return v;
}

TZelPictureBase WithPlanes(const TZelPictureBase &pic, const TZelPlaneSet *planes) {
  TZelPictureBase v = ViewOf(pic);
  if (planes) {
    std::copy(planes->data, planes->data + 4, v.data);
    std::copy(planes->linesize, planes->linesize + 4, v.linesize);
  }
  return v;
}

TZelRect Bounds(const TZelPictureBase &pic) {
  return {0, 0, pic.width, pic.height};
}

TZelRect Offset(const TZelRect &r, int dx, int dy) {
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

std::string FormatName(EPixelFormat f) {
  return PixelFormatInfo(f).name;
}

}  // namespace

TZelPlaneSet PlanesOf(const TZelPictureBase &pic) {
  TZelPlaneSet p;
  std::copy(pic.data, pic.data + 4, p.data);
  std::copy(pic.linesize, pic.linesize + 4, p.linesize);
  return p;
}

// ---------------------------------------------------------------------------
// Construction

TZelScaler::TZelScaler(int src_width, int src_height, EPixelFormat src_pix, int dst_width, int dst_height,
                       EPixelFormat dst_pix, EScaler Interpolation, int CoreCount, TPool MP,
                       const TParams *Params) {
  FSrc.width = src_width;
  FSrc.height = src_height;
  FSrc.pixel_format = src_pix;
  FDst.width = dst_width;
  FDst.height = dst_height;
  FDst.pixel_format = dst_pix;
  FSrcRect = Bounds(FSrc);
  FDstRect = Bounds(FDst);
  Construct(Interpolation, CoreCount, std::move(MP), Params);
}

TZelScaler::TZelScaler(const TZelPictureBase &Src, const TZelPictureBase &Dst, EScaler Interpolation,
                       int CoreCount, TPool MP, const TParams *Params)
    : FSrc(ViewOf(Src)), FDst(ViewOf(Dst)), FSrcRect(Bounds(Src)), FDstRect(Bounds(Dst)) {
  Construct(Interpolation, CoreCount, std::move(MP), Params);
}

TZelScaler::TZelScaler(const TZelPictureBase &Src, const TZelRect &SrcRect, const TZelPictureBase &Dst,
                       const TZelRect &DstRect, EScaler Interpolation, int CoreCount, TPool MP,
                       const TParams *Params)
    : FSrc(ViewOf(Src)), FDst(ViewOf(Dst)), FSrcRect(SrcRect), FDstRect(DstRect), FCheck_Clipping(true) {
  Construct(Interpolation, CoreCount, std::move(MP), Params);
}

void TZelScaler::Construct(EScaler Interpolation, int CoreCount, TPool MP, const TParams *Params) {
  // The row comes from the settings: an ordinal outside the table scales linearly.
  FScaler = (Interpolation >= 0 && Interpolation < SCALER_COUNT) ? Interpolation : SCALER_ZEL_LINEAR;
  FRequestedCoreCount = std::max(CoreCount, 1);
  FMp = MP ? std::move(MP) : GlobalMP();
  if (Params) FParams = std::make_unique<TParams>(*Params);
  Init();
}

TZelScaler::~TZelScaler() {
  Release();
}

void TZelScaler::Release() {
  if (Fsws_context) AllResamplers::sws_freeContext(Fsws_context);
  Fsws_context = nullptr;
  // A context outliving the library (freed at shut-down) cannot be given back.
  if (Fipp_context && AllResamplers::tvl_freeContext) AllResamplers::tvl_freeContext(Fipp_context);
  Fipp_context = nullptr;
  FCSC.reset();
  FreePicture(FTempScaled);
  ClearPicture(FTempScaled);
  FZelCtx.reset();  // before the kernel it uses
  FKernel.reset();
  FScale = nullptr;
  FInitialized = false;
}

// ---------------------------------------------------------------------------
// Init

bool TZelScaler::Init() {
  Release();
  FLastError.clear();
  FCoreCount = FRequestedCoreCount;
  Fneed_pix_conversion = FSrc.pixel_format != FDst.pixel_format;
  Fneed_rescale = SizesDiffer(FDstRect, FSrcRect);
  Fsimple_move = !Fneed_pix_conversion && !Fneed_rescale;
  if (!FSrcRect.InRange() || !FDstRect.InRange()) {
    FLastError = "Rectangle out of range";
    ScalerDebugOutput(FLastError);
    return false;
  }

  FSrcClip = FCheck_Clipping ? Bounds(FSrc) : FSrcRect;
  FDstClip = FCheck_Clipping ? Bounds(FDst) : FDstRect;
  float sx, sy;
  FClipEmpty = !ClipScaleRects(FSrcRect, FDstRect, FSrcClip, FDstClip, sx, sy);
  if (FClipEmpty) {
    // Nothing of the source lands in the destination: nothing to do.
    FScale = &TZelScaler::scale_nothing;
    FInitialized = true;
    return true;
  }

  const TScalerInformation &row = ScalerTable[FScaler];
  if (row.provider != SCALER_PROVIDER_ZEL && !IsScalerAvailable(FScaler)) FScaler = row.alternative;
  const EScalerProvider provider = ScalerTable[FScaler].provider;
  // Equal sizes and formats are a move, done by the own copy: the image
  // scaling library plans nothing for them (leaving the destination as it
  // was), and libswscale copies whole line sizes when the two are equal,
  // writing past the rectangle's right edge and, for a rectangle at the
  // bottom right, past the end of the picture.
  if (provider != SCALER_PROVIDER_ZEL && !Fsimple_move) {
    if (InitLibrary()) {
      FInitialized = true;
      return true;
    }
    const EScaler alternative = ScalerTable[FScaler].alternative;
    FLastError += "; scaling with " + std::string(ScalerTable[alternative].name);
    ScalerDebugOutput(FLastError);
    FScaler = alternative;
  }
  FInitialized = InitZel();
  if (!FInitialized) {
    ScalerDebugOutput(FLastError);
    Release();
  }
  return FInitialized;
}

bool TZelScaler::InitLibrary() {
  const int sw = FSrcClip.Width(), sh = FSrcClip.Height();
  const int dw = FDstClip.Width(), dh = FDstClip.Height();
  if (ScalerTable[FScaler].provider == SCALER_PROVIDER_IPP) {
    // The library takes the suite's own format numbers.
    const int sf = PixelFormatInfo(FSrc.pixel_format).ff_pixfmt;
    const int df = PixelFormatInfo(FDst.pixel_format).ff_pixfmt;
    if (sf >= 0 && df >= 0 && AllResamplers::tvl_getContext)
      Fipp_context = AllResamplers::tvl_getContext(sw, sh, sf, dw, dh, df, LibraryContextFlag(FScaler),
                                                   nullptr, nullptr, nullptr);
    if (!Fipp_context) {
      FLastError = "The image scaling library cannot scale " + FormatName(FSrc.pixel_format) + " to " +
                   FormatName(FDst.pixel_format);
      return false;
    }
    FScale = &TZelScaler::scale_with_ipp;
    return true;
  }
  const int sf = SwsPixelFormat(FSrc.pixel_format);
  const int df = SwsPixelFormat(FDst.pixel_format);
  if (sf >= 0 && df >= 0)
    Fsws_context = AllResamplers::sws_getContext(sw, sh, sf, dw, dh, df, ScalerTable[FScaler].enum_, nullptr,
                                                 nullptr, nullptr);
  if (!Fsws_context) {
    FLastError =
        "libswscale cannot scale " + FormatName(FSrc.pixel_format) + " to " + FormatName(FDst.pixel_format);
    return false;
  }
  FScale = &TZelScaler::scale_with_sws;
  return true;
}

bool TZelScaler::InitZel() {
  FScale = &TZelScaler::scale_with_zel;
  if (Fneed_pix_conversion) {
    FCSC = TColorConverters::Converter(FSrc.pixel_format, FDst.pixel_format);
    if (!FCSC || !FCSC->Ready()) {
      FLastError = "No colour converter from " + FormatName(FSrc.pixel_format) + " to " +
                   FormatName(FDst.pixel_format);
      return false;
    }
    if (Fneed_rescale && !AllocPicture(FTempScaled, FDstClip.Width(), FDstClip.Height(), FSrc.pixel_format,
                                       PictureHasAlpha(FSrc))) {
      FLastError = "Out of memory for the scaled picture";
      return false;
    }
  }
  if (Fneed_rescale) {
    FKernel = CreateKernel(ScalerTable[FScaler].enum_);
    if (!FKernel) {
      FLastError = "No kernel for " + std::string(ScalerTable[FScaler].name);
      return false;
    }
    FKernel->SetParameters(FParams.get());
  }
  if (Fneed_rescale || Fsimple_move) return MakeZelContext();
  // Conversion only: bands of at least 64 lines.
  while (FCoreCount > 1 && FDstClip.Height() / FCoreCount < kMinConvertBandLines) FCoreCount /= 2;
  return true;
}

bool TZelScaler::MakeZelContext() {
  // With a conversion to follow, the context scales into FTempScaled, which
  // holds the clipped destination rectangle only.
  TZelRect dstRect = FDstRect, dstClip = FCheck_Clipping ? Bounds(FDst) : FDstRect;
  if (FTempScaled.data[0]) {
    dstRect = Offset(FDstRect, -FDstClip.left, -FDstClip.top);
    dstClip = {0, 0, FDstClip.Width(), FDstClip.Height()};
  }
  const TZelRect srcClip = FCheck_Clipping ? Bounds(FSrc) : FSrcRect;
  // No pool: the bands run on the process-wide pool.
  if (FKernel)
    FZelCtx = std::make_unique<TResampler_Context>(FSrcRect, srcClip, dstRect, dstClip, FKernel.get(),
                                                   FCoreCount, nullptr);
  else
    FZelCtx = std::make_unique<TResampler_Context>(FSrcRect, srcClip, dstRect, dstClip, FCoreCount, nullptr);
  return true;
}

// ---------------------------------------------------------------------------
// Scaling

bool TZelScaler::scale(const TZelPlaneSet *src, const TZelPlaneSet *dst) {
  if (!FInitialized || !FScale) {
    if (FLastError.empty()) FLastError = "The scaler is not initialised";
    return false;
  }
  const TZelPictureBase s = WithPlanes(FSrc, src);
  const TZelPictureBase d = WithPlanes(FDst, dst);
  if (!s.data[0] || !d.data[0]) return false;
  try {
    return (this->*FScale)(s, d);
  } catch (const std::exception &e) {
    FLastError = e.what();
    ScalerDebugOutput(FLastError);
    return false;
  }
}

bool TZelScaler::scale_nothing(const TZelPictureBase &, const TZelPictureBase &) {
  return true;
}

void TZelScaler::Crop(const TZelPictureBase &src, const TZelPictureBase &dst, TZelPictureBase &s,
                      TZelPictureBase &d) const {
  s = ViewOf(src);
  d = ViewOf(dst);
  CropPicture(s, FSrcClip);
  CropPicture(d, FDstClip);
}

bool TZelScaler::scale_with_ipp(const TZelPictureBase &src, const TZelPictureBase &dst) {
  TZelPictureBase s, d;
  Crop(src, dst, s, d);
  if (!AllResamplers::tvl_scale) return false;
  if (AllResamplers::tvl_scale(Fipp_context, s.data, s.linesize, 0, s.height, d.data, d.linesize) != 0) {
    FLastError = "The image scaling library failed to scale";
    return false;
  }
  return true;
}

bool TZelScaler::scale_with_sws(const TZelPictureBase &src, const TZelPictureBase &dst) {
  TZelPictureBase s, d;
  Crop(src, dst, s, d);
  if (AllResamplers::sws_scale(Fsws_context, s.data, s.linesize, 0, s.height, d.data, d.linesize) <= 0) {
    FLastError = "libswscale failed to scale";
    return false;
  }
  return true;
}

bool TZelScaler::scale_with_zel(const TZelPictureBase &src, const TZelPictureBase &dst) {
  if (!Fneed_rescale && !Fsimple_move) return ConvertOnly(src, dst);
  if (Fneed_pix_conversion) return RescaleAndConvert(src, dst);
  TZelPictureBase d = ViewOf(dst);
  FZelCtx->Scale(src, d);
  return FZelCtx->Initialized();
}

bool TZelScaler::RescaleAndConvert(const TZelPictureBase &src, const TZelPictureBase &dst) {
  TZelPictureBase d = ViewOf(dst);
  CropPicture(d, FDstClip);
  const TZelPictureBase temp = ViewOf(FTempScaled);
  const int height = temp.height;

  std::mutex lock;
  std::vector<char> done, converted;
  bool ok = true;
  const auto segment = [&](const std::vector<TBufferContext> &bands, size_t j, int base) {
    const int y0 = j == 0 ? 0 : AlignUp(base + bands[j].start_line, kConvertBlock);
    const int y1 = j + 1 == bands.size()
                       ? height
                       : AlignUp(base + bands[j].start_line + bands[j].line_count, kConvertBlock);
    return std::pair<int, int>(std::min(y0, height), std::min(y1, height));
  };
  const auto slot = [&](int index, int, int, int) {
    const std::vector<TBufferContext> &bands = FZelCtx->Buffers();
    const int base = FZelCtx->DestRect().top;
    std::vector<std::pair<int, int>> ready;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (done.empty()) {
        done.assign(bands.size(), 0);
        converted.assign(bands.size(), 0);
      }
      done[size_t(index)] = 1;
      for (size_t j = 0; j < bands.size(); ++j) {
        if (converted[j]) continue;
        const auto [y0, y1] = segment(bands, j, base);
        bool all = true;
        for (size_t k = 0; k < bands.size() && all; ++k) {
          const int b0 = base + bands[k].start_line, b1 = b0 + bands[k].line_count;
          if (b0 < y1 && y0 < b1 && !done[k]) all = false;
        }
        if (all) {
          converted[j] = 1;
          if (y1 > y0) ready.emplace_back(y0, y1);
        }
      }
    }
    for (const auto &[y0, y1] : ready) {
      if (!FCSC->Convert(temp, d, y0, y1 - y0)) {
        std::lock_guard<std::mutex> guard(lock);
        ok = false;
      }
    }
  };
  // The scratch picture takes the scaled pixels as they are: blending them
  // over it would mix in what the previous call left there. The conversion
  // then writes the destination.
  TZelPictureBase s = src, t = temp;
  s.blend_mode = BM_ALPHAIGNORE;
  FZelCtx->Scale(s, t, slot);
  return ok && FZelCtx->Initialized();
}

bool TZelScaler::ConvertOnly(const TZelPictureBase &src, const TZelPictureBase &dst) {
  TZelPictureBase s, d;
  Crop(src, dst, s, d);
  if (FCoreCount < 2) return FCSC->Convert(s, d, 0, s.height);
  // Bands cover every line: the band height is rounded up, never down.
  const int h = AlignUp((d.height + FCoreCount - 1) / FCoreCount, kConvertBlock);
  std::atomic<bool> ok{true};
  const TMpThreadProc task = [&](int i, int) {
    const int first = i * h;
    const int n = std::min(h, d.height - first);
    if (n > 0 && !FCSC->Convert(s, d, first, n)) ok = false;
  };
  if (!FMp->Process(task, FCoreCount))
    for (int i = 0; i < FCoreCount; ++i) task(i, FCoreCount);
  return ok;
}

bool TZelScaler::Equal(TZelScaler &A) {
  bool same = FSrc.pixel_format == A.FSrc.pixel_format && FDst.pixel_format == A.FDst.pixel_format &&
              FSrcRect == A.FSrcRect && FDstRect == A.FDstRect && FScaler == A.FScaler;
  if (same && FParams && A.FParams) same = *FParams == *A.FParams;
  Init();
  return same;
}
