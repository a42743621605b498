// The scale-context entry points: a conversion and/or a resize planned once
// per format pair and sizes, then run on as many pictures as the caller has.
//
// Thread contract: a context is used by one caller thread at a time; its
// conversion and resize run on OpenMP threads, each with its own slice of the
// context's buffers.

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <cstdint>

#include "ColourConvert.h"
#include "Resampler.h"
#include "TarveloRuntime.h"
#include "tarvelo.h"

using namespace tarvelo;

// Everything tvl_scale needs between calls. tvl_getContext fills it, and the buffers it owns stay
// null when the plan has no use for them, which lets tvl_freeContext take a half-built context.
struct ZelsContext {
  int srcFormat, srcW, srcH;
  int dstFormat, dstW, dstH;
  uint8_t *temp;             // row buffers of the conversion, one slice per thread
  ZelsPicture intermediate;  // the source converted, at the source size, when a resize follows
  int requestedThreads;      // 0: the maximum
  int maxThreads;            // the OpenMP maximum when the context was made
  bool convert;
  bool needsResize;
  bool threaded;  // the caller allowed the library's own threads
  int flags;
  // The largest need of any plane, since the planes are resized one after another in the same
  // buffer.
  size_t workSize;
  uint8_t *work;  // the resize work buffer, one slice per thread
  // Plane 0, which for packed formats is the whole picture, uses `luma`; planes 1 and 2 use
  // `chroma`.
  TKernel luma, chroma;
};

namespace {

struct TInterpolation {
  int bits;
  int mode;
  const char *name;
};

// The first listed flag bit that is set picks the interpolation.
constexpr TInterpolation kInterpolations[] = {
    {TVL_FAST_BILINEAR | TVL_BILINEAR, TVL_INTER_LINEAR, "LINEAR"},
    {TVL_BICUBIC, TVL_INTER_B05C03, "CUBIC B05C03"},
    {TVL_X, TVL_INTER_SUPER, "SUPER"},
    {TVL_POINT, TVL_INTER_NN, "NEAREST NEIGHBOUR"},
    {TVL_AREA, TVL_INTER_LINEAR, "LINEAR"},
    {TVL_BICUBLIN, TVL_INTER_CUBIC, "CUBIC"},
    {TVL_GAUSS, TVL_INTER_BSPLINE | TVL_INTER_SMOOTH_EDGE, "CUBIC BSPLINE WITH EDGE SMOOTHING"},
    {TVL_SINC, TVL_INTER_CATMULLROM, "CUBIC CATMULLROM"},
    {TVL_LANCZOS, TVL_INTER_LANCZOS, "LANCZOS"},
    {TVL_SPLINE, TVL_INTER_BSPLINE, "CUBIC BSPLINE"},
};
constexpr TInterpolation kDefaultInterpolation = {0, TVL_INTER_LINEAR, "Unknown, LINEAR used"};

// Table order decides when several bits are set: TVL_BICUBIC together with TVL_LANCZOS gives CUBIC
// B05C03. The result refers to a constant, so the caller may keep the reference.
const TInterpolation &InterpolationOf(int flags) {
  for (const auto &i : kInterpolations)
    if (flags & i.bits) return i;
  return kDefaultInterpolation;
}

// Layout of a format whose pictures the library can copy, resize or convert.
struct TLayout {
  bool known = false;
  bool planar = false;
  int bytesPerPixel = 0;  // packed
  int shiftX = 0, shiftY = 0;
};

TLayout LayoutOf(int format) {
  TLayout l;
  TFormatInfo f;
  // YUYV422 is described here as packed with 2 bytes a pixel. That is enough to copy it, while
  // CanResize turns it down. A format that neither branch recognises keeps known = false.
  if (format == TVL_FMT_YUYV422) {
    l.known = true;
    l.bytesPerPixel = 2;
  } else if (FormatInfo(format, &f)) {
    l = {true, f.planar, f.bytesPerPixel, f.shiftX, f.shiftY};
  }
  return l;
}

// Rows of the widest layout (4 bytes a pixel, the conversion's RGBA rows)
// must stay well inside the 32-bit line sizes.
bool RowsFit(int w) {
  // The sum is done in 64 bits so that the test itself cannot overflow. The widest row accepted is
  // 536870895 pixels, and the spare 64 bytes cover the rounding of line sizes in AllocPicture.
  return int64_t{w} * 4 + 64 <= INT32_MAX;
}

bool CanResize(const TLayout &l) {
  return l.known && (l.planar || l.bytesPerPixel == 3 || l.bytesPerPixel == 4);
}

// The planes of a picture of `format` at w x h: bytes per row and rows,
// chroma rounded up as libavutil lays pictures out.
int PlaneCount(const TLayout &l) {
  return l.planar ? 3 : 1;
}
int PlaneRowBytes(const TLayout &l, int plane, int w) {
  // Planar samples are one byte each, so for planar layouts this is also the width in samples, and
  // ForEachPlaneJob uses it as such. A width of 5 gives chroma rows of 3 bytes with shiftX 1, and
  // 20 bytes in a 4-byte packed format.
  return l.planar ? (plane == 0 ? w : ChromaSize(w, l.shiftX)) : w * l.bytesPerPixel;
}
int PlaneRows(const TLayout &l, int plane, int h) {
  return l.planar && plane > 0 ? ChromaSize(h, l.shiftY) : h;
}

ZelsPicture MakePicture(const uint8_t *const planes[], const int strides[], int format, int w, int h) {
  ZelsPicture p{};
  // All four entries of both arrays are read whatever the format, so the caller's arrays must have
  // four even when only one plane is used.
  for (int i = 0; i < 4; ++i) {
    p.planes[i] = const_cast<uint8_t *>(planes[i]);
    p.strides[i] = strides[i];
  }
  p.format = format;
  p.width = w;
  p.height = h;
  return p;
}

// Looks only at the planes the layout uses; null entries beyond them are fine.
bool PlanesPresent(const ZelsPicture &p, const TLayout &l) {
  for (int i = 0; i < PlaneCount(l); ++i)
    if (!p.planes[i]) return false;
  return true;
}

// The resize of each plane from `from` to `to`; `from` and `to` may hold null
// planes when only the work size is wanted.
template <typename Fn>
int ForEachPlaneJob(const ZelsContext &c, const ZelsPicture &from, const ZelsPicture &to, Fn fn) {
  // The destination format describes both sides, because any conversion has already run by the
  // time of the resize.
  const TLayout l = LayoutOf(c.dstFormat);
  for (int i = 0; i < PlaneCount(l); ++i) {
    TResizeJob job;
    job.src = from.planes[i];
    job.srcStride = from.strides[i];
    job.srcW = l.planar ? PlaneRowBytes(l, i, c.srcW) : c.srcW;
    job.srcH = PlaneRows(l, i, c.srcH);
    job.dst = to.planes[i];
    job.dstStride = to.strides[i];
    job.dstW = l.planar ? PlaneRowBytes(l, i, c.dstW) : c.dstW;
    job.dstH = PlaneRows(l, i, c.dstH);
    if (job.srcW <= 0 || job.srcH <= 0 || job.dstW <= 0 || job.dstH <= 0) return TVL_STS_SIZE;
    // Each plane gets its own factors, as rounding chroma up changes the ratio: 5 to 10 pixels
    // wide is 2.0 for luma, but 3 to 5 samples, about 1.67, for halved chroma.
    job.xFactor = double(job.dstW) / job.srcW;
    job.yFactor = double(job.dstH) / job.srcH;
    job.channels = l.planar ? 1 : l.bytesPerPixel;
    job.kernel = i == 0 ? c.luma : c.chroma;
    // The first non-zero status ends the loop; planes handled before it stay done.
    if (const int status = fn(job)) return status;
  }
  return 0;
}

// Never exceeds maxThreads, the number of slices the buffers are sized for. With a maximum of 8, a
// request of 4 gives 4, while 0 or 12 gives 8.
int ThreadsFor(const ZelsContext &c) {
  if (!c.threaded) return 1;
  const int n =
      c.requestedThreads > 0 && c.requestedThreads < c.maxThreads ? c.requestedThreads : c.maxThreads;
  return std::max(1, n);
}

void FreePicture(ZelsPicture &p) {
  for (auto &plane : p.planes) {
    Release(plane);
    plane = nullptr;
  }
}

bool AllocPicture(ZelsPicture &p, int format, int w, int h) {
  const TLayout l = LayoutOf(format);
  p.format = format;
  p.width = w;
  p.height = h;
  for (int i = 0; i < PlaneCount(l); ++i) {
    // Line sizes are rounded up to a multiple of 64, so 100 bytes become 128.
    p.strides[i] = (PlaneRowBytes(l, i, w) + 63) & ~63;
    p.planes[i] =
        static_cast<uint8_t *>(Alloc(static_cast<size_t>(p.strides[i]) * std::max(1, PlaneRows(l, i, h))));
    // Planes already allocated stay in `p`; the caller has to release them with FreePicture, which
    // tvl_getContext does through tvl_freeContext.
    if (!p.planes[i]) return false;
  }
  return true;
}

// Both pictures must have the same format and size, since only `from` is consulted for them.
// Copying row by row allows different line sizes, and memmove allows a row to overlap its
// destination.
void CopyPicture(const ZelsPicture &from, const ZelsPicture &to) {
  const TLayout l = LayoutOf(from.format);
  for (int i = 0; i < PlaneCount(l); ++i) {
    const int bytes = PlaneRowBytes(l, i, from.width);
    for (int y = 0; y < PlaneRows(l, i, from.height); ++y)
      std::memmove(to.planes[i] + static_cast<ptrdiff_t>(y) * to.strides[i],
                   from.planes[i] + static_cast<ptrdiff_t>(y) * from.strides[i], bytes);
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void tvl_freeContext(ZelsContext *ctx) {
  if (!ctx) return;
  FreePicture(ctx->intermediate);
  Release(ctx->work);
  Release(ctx->temp);
  // The context goes last, because the calls above still read its fields.
  Release(ctx);
}

// Plans in order: sizes, formats, conversion buffers, then kernels and the resize buffer. Any
// failure is answered with null after releasing what was built so far. The three unnamed
// parameters are ignored.
__attribute__((visibility("default"))) ZelsContext *tvl_getContext(int srcW, int srcH, int srcFormat,
                                                                   int dstW, int dstH, int dstFormat,
                                                                   int flags, void *, void *,
                                                                   const double *) {
  const TLayout srcLayout = LayoutOf(srcFormat), dstLayout = LayoutOf(dstFormat);
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) {
    Log(kLogError, "SCALER: invalid picture sizes %dx%d to %dx%d\n", srcW, srcH, dstW, dstH);
    return nullptr;
  }
  auto *c = static_cast<ZelsContext *>(AllocZeroed(sizeof(ZelsContext)));
  if (!c) return nullptr;
  *c = ZelsContext{srcFormat,
                   srcW,
                   srcH,
                   dstFormat,
                   dstW,
                   dstH,
                   nullptr,
                   {},
                   0,
                   omp_get_max_threads(),
                   srcFormat != dstFormat,
                   srcW != dstW || srcH != dstH,
                   false,
                   flags,
                   0,
                   nullptr,
                   TKernel::Linear,
                   TKernel::Linear};
  c->threaded = (flags & TVL_THREADS) && c->maxThreads >= 2;
  // Five bits of the flags carry the thread count, 0 to 31, where 0 means the maximum.
  if (c->threaded) c->requestedThreads = (flags >> TVL_THREAD_COUNT_SHIFT) & 31;
  const auto refuse = [c](const char *why) {
    Log(kLogError, "SCALER: %s\n", why);
    tvl_freeContext(c);
    return nullptr;
  };

  if (!srcLayout.known || !dstLayout.known) return refuse("unsupported pixel format");
  if (!RowsFit(srcW) || !RowsFit(dstW)) return refuse("picture too wide");
  if (c->convert) {
    // Contexts that can never convert are refused, so that the caller falls back.
    if (!CanConvert(srcFormat, dstFormat)) return refuse("unsupported colour space conversion");
    // The resize works in the destination format, so that layout must be resizable. This is tested
    // first, and no intermediate is allocated for a plan that would be refused.
    if (c->needsResize && (!CanResize(dstLayout) || !AllocPicture(c->intermediate, dstFormat, srcW, srcH)))
      return refuse("cannot make the intermediate picture");
    // Sized for maxThreads rather than the requested count, so tarvel_set_num_threads can raise
    // the count later without a new allocation.
    c->temp = static_cast<uint8_t *>(Alloc(ConvertWorkSize(srcW, c->maxThreads)));
    if (!c->temp) return refuse("cannot allocate the conversion buffer");
    if (c->threaded)
      Log(kLogVerbose, "SCALER: Using omp %d threads colorspace converter\n", c->maxThreads);
    else
      Log(kLogVerbose, "SCALER: Using single thread colorspace converter\n");
  }
  if (!c->needsResize) return c;

  const TInterpolation &interpolation = InterpolationOf(flags);
  // CanResize is needed here too, because a context without conversion skipped the test above:
  // resizing YUYV422 to YUYV422 ends here as unsupported.
  int status = CanResize(dstLayout) ? KernelFromMode(interpolation.mode, &c->luma) : TVL_STS_UNSUPPORTED;
  // TVL_BICUBLIN pairs its luma kernel with linear chroma, and TVL_FAST_BILINEAR pairs linear luma
  // with nearest chroma. If both are set, chroma is linear.
  c->chroma = flags & TVL_BICUBLIN ? TKernel::Linear : flags & TVL_FAST_BILINEAR ? TKernel::Nearest : c->luma;
  const int bands = c->threaded ? c->maxThreads : 1;
  if (status == 0) {
    // A dry run over the same jobs tvl_scale will build, so unsupported sizes are found now and
    // the buffer fits every plane.
    const ZelsPicture none{};
    status = ForEachPlaneJob(*c, none, none, [&](TResizeJob job) {
      job.src = job.dst = reinterpret_cast<uint8_t *>(c);  // any non-null: only the sizes are checked
      if (const int s = CheckResize(job)) return s;
      c->workSize = std::max(c->workSize, ResizeWorkSize(job, bands));
      return 0;
    });
  }
  if (status != 0) {
    Log(kLogError, "SCALER: getting buffer size for rescale has failed with error %d (0x%X)\n", status,
        static_cast<unsigned>(status));
    tvl_freeContext(c);
    return nullptr;
  }
  if (c->threaded)
    Log(kLogVerbose, "SCALER: Using %d threads resampler, from %dx%d to %dx%d - %s\n", c->maxThreads, srcW, srcH,
        dstW, dstH, interpolation.name);
  else
    Log(kLogVerbose, "SCALER: Using single thread resampler, from %dx%d to %dx%d - %s\n", srcW, srcH, dstW, dstH,
        interpolation.name);
  c->work = static_cast<uint8_t *>(Alloc(c->workSize));
  if (!c->work) {
    Log(kLogError, "SCALER: getting rescale buffer (size %zu) has failed with error %d (0x%X)\n", c->workSize,
        0, 0u);
    tvl_freeContext(c);
    return nullptr;
  }
  return c;
}

// Runs the plan on one whole picture and returns 0, or -1 on failure. The destination may already
// be partly written when a later step fails.
__attribute__((visibility("default"))) int tvl_scale(ZelsContext *ctx, const uint8_t *const srcPlanes[],
                                                     const int srcStrides[], int sliceY, int sliceH,
                                                     uint8_t *const dstPlanes[], const int dstStrides[]) {
  if (!ctx || !srcPlanes || !srcStrides || !dstPlanes || !dstStrides) return -1;
  if (sliceY != 0 || sliceH != ctx->srcH) {
    Log(kLogError, "SCALER: slices are not supported: rows %d to %d of %d given\n", sliceY, sliceY + sliceH,
        ctx->srcH);
    return -1;
  }
  const ZelsPicture src = MakePicture(srcPlanes, srcStrides, ctx->srcFormat, ctx->srcW, ctx->srcH);
  const ZelsPicture dst = MakePicture(dstPlanes, dstStrides, ctx->dstFormat, ctx->dstW, ctx->dstH);
  if (!PlanesPresent(src, LayoutOf(ctx->srcFormat)) || !PlanesPresent(dst, LayoutOf(ctx->dstFormat))) {
    Log(kLogError, "SCALER: missing picture planes\n");
    return -1;
  }
  const int threads = ThreadsFor(*ctx);
  if (ctx->convert) {
    // The factor 2 counts pixels read and written. At 128 x 64 that is 16384, below
    // kMinPixelsPerBand, so one band runs; 640 x 360 gives 460800, worth 14 bands before the
    // thread limit.
    const int bands = std::min(threads, WorthwhileBands(int64_t{ctx->srcW} * ctx->srcH * 2, threads));
    const int status = Convert(src, ctx->needsResize ? ctx->intermediate : dst, bands, ctx->temp);
    if (status != 0) {
      Log(kLogError, "SCALER: Color space conversion has failed with error %d (0x%X)\n", status,
          static_cast<unsigned>(status));
      return -1;
    }
  }
  if (!ctx->needsResize) {
    // With a conversion and no resize, Convert has already written `dst`, so only the plain case
    // copies.
    if (!ctx->convert) CopyPicture(src, dst);
    return 0;
  }
  const int status =
      ForEachPlaneJob(*ctx, ctx->convert ? ctx->intermediate : src, dst, [&](const TResizeJob &job) {
        // Counted per plane, so small planes use fewer threads. For 4:2:0 from 320 x 240 to 640 x
        // 480 with 8 threads, luma has 384000 pixels and takes 8 bands, while each chroma plane
        // has 96000 and takes 2.
        const int64_t pixels = int64_t{job.srcW} * job.srcH + int64_t{job.dstW} * job.dstH;
        return Resize(job, WorthwhileBands(pixels, threads), ctx->work);
      });
  if (status != 0) {
    Log(kLogError, "SCALER: Rescaling has failed with error %d (0x%X)\n", status,
        static_cast<unsigned>(status));
    return -1;
  }
  return 0;
}

// Takes effect at the next tvl_scale. Zero or a negative count selects the maximum, and a context
// made without threading keeps using one thread. Returns the context's maximum, not the count now
// in force, or 0 for a null context.
__attribute__((visibility("default"))) int tarvel_set_num_threads(ZelsContext *ctx, int n) {
  if (!ctx) return 0;
  ctx->requestedThreads = std::max(n, 0);
  return ctx->maxThreads;
}

}  // extern "C"
