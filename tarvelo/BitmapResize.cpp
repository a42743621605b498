// The 32-bit bitmap entry points: BGRA pixels, rows of width x 4 bytes.
//
// Regions are checked against their bitmaps: a region that starts outside its
// bitmap or has a negative size is refused with TVL_STS_OUT_OF_RANGE; one
// that runs past the bitmap's right or bottom edge is cut there, so that every
// read and write stays inside the caller's pixels.
//
// Thread contract: re-entrant; the parallel resize splits the destination
// rows over OpenMP threads, each with its own slice of one work buffer.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Resampler.h"
#include "TarveloRuntime.h"
#include "tarvelo.h"

using namespace tarvelo;

namespace {

// Rows of w pixels of 4 bytes are counted in int.
bool RowsFit(int w) {
  return int64_t{w} * 4 + 64 <= INT32_MAX;
}

// A region within a bitmap of w x h, cut to it. False when it starts outside.
bool ClipRegion(int w, int h, TvlRect &r) {
  if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 || r.x >= w || r.y >= h) return false;
  r.width = std::min(r.width, w - r.x);
  r.height = std::min(r.height, h - r.y);
  return true;
}

struct TBitmapResize {
  const uint8_t *src;
  int srcW, srcH;
  TvlRect srcRoi;
  uint8_t *dst;
  int dstW, dstH;
  ptrdiff_t dstStride;
  TvlRect dstRoi;  // the pixels to write, in destination pixels
  double xFactor, yFactor;
  int mode;  // without the parallel bit
  bool parallel;
  const char *who;  // the log's prefix
};

// The source region resized by the factors, its top-left corner on the
// destination bitmap's, written inside the destination region only.
int ResizeBitmap(TBitmapResize r) {
  if (!r.src || !r.dst) return TVL_STS_NULL_PTR;
  if (r.srcW < 0 || r.srcH < 0 || r.dstW < 0 || r.dstH < 0) return TVL_STS_SIZE;
  if (!RowsFit(r.srcW) || !RowsFit(r.dstW)) {
    Log(kLogError, "%s: bitmap too wide\n", r.who);
    return TVL_STS_SIZE;
  }
  if (!ClipRegion(r.srcW, r.srcH, r.srcRoi) || !ClipRegion(r.dstW, r.dstH, r.dstRoi)) {
    Log(kLogError, "%s: region outside the bitmap\n", r.who);
    return TVL_STS_OUT_OF_RANGE;
  }
  TResizeJob job;
  if (const int status = KernelFromMode(r.mode, &job.kernel)) {
    Log(kLogError, "%s: Error getting resize buffer size %d (0x%X)\n", r.who, status, unsigned(status));
    return status;
  }
  job.src = r.src + (static_cast<ptrdiff_t>(r.srcRoi.y) * r.srcW + r.srcRoi.x) * 4;
  job.srcStride = static_cast<ptrdiff_t>(r.srcW) * 4;
  job.srcW = r.srcRoi.width;
  job.srcH = r.srcRoi.height;
  job.dst = r.dst;
  job.dstStride = r.dstStride;
  job.xFactor = r.xFactor;
  job.yFactor = r.yFactor;
  job.channels = 4;
  if (const int status = CheckResize(job)) {
    Log(kLogError, "%s: Error getting resize buffer size %d (0x%X)\n", r.who, status, unsigned(status));
    return status;
  }
  // Nothing beyond the resized region is written. The region's mapped size
  // stays a double until it is cut to the destination region, which fits.
  const auto mapped = [](int n, double f) { return std::floor(n * f + 0.5); };
  const int right =
      static_cast<int>(std::min<double>(r.dstRoi.x + r.dstRoi.width, mapped(job.srcW, r.xFactor)));
  const int bottom =
      static_cast<int>(std::min<double>(r.dstRoi.y + r.dstRoi.height, mapped(job.srcH, r.yFactor)));
  job.dstX = r.dstRoi.x;
  job.dstY = r.dstRoi.y;
  job.dstW = right - r.dstRoi.x;
  job.dstH = bottom - r.dstRoi.y;
  if (job.dstW <= 0 || job.dstH <= 0) return 0;
  const int64_t pixels = int64_t{job.srcW} * job.srcH + int64_t{job.dstW} * job.dstH;
  const int bands = r.parallel ? UsableBands(job.dstH, WorthwhileBands(pixels, omp_get_max_threads())) : 1;
  const size_t size = ResizeWorkSize(job, bands);
  void *work = Alloc(size);
  if (!work) {
    Log(kLogError, "%s: Error getting buffer of size %zu (%d x %zu)\n", r.who, size, bands,
        size / static_cast<size_t>(bands));
    return TVL_STS_NO_MEM;
  }
  const int status = Resize(job, bands, work);
  Release(work);
  if (status) Log(kLogError, "%s: Error %d (0x%X)\n", r.who, status, unsigned(status));
  return status;
}

// The destination region of the entry points that take an optional
// rectangle: where it starts, the part of it inside the bitmap and its size,
// which sets the factors.
struct TDestination {
  uint8_t *at;
  int width, height;  // written
  int fullWidth, fullHeight;
};

bool DestinationRegion(uint8_t *dst, int dstW, int dstH, const TvlRect *rect, TDestination *region) {
  TvlRect r = rect ? *rect : TvlRect{0, 0, dstW, dstH};
  const TvlRect full = r;
  if (!ClipRegion(dstW, dstH, r)) return false;
  *region = {dst + (static_cast<ptrdiff_t>(r.y) * dstW + r.x) * 4, r.width, r.height, full.width,
             full.height};
  return true;
}

uint8_t MulDiv255(int a, int b) {
  return static_cast<uint8_t>((a * b + 127) / 255);
}

// Coefficients of the two operands of a composition, in 1/65025.
bool CompositionCoefficients(int type, int a, int b, int *ca, int *cb) {
  const bool premul = type >= TVL_ALPHA_OVER_PREMUL;
  const int pa = premul ? 255 : a, pb = premul ? 255 : b;  // premultiplied operands carry their alpha
  switch (premul ? type - TVL_ALPHA_OVER_PREMUL : type) {
    case TVL_ALPHA_OVER:
      *ca = pa * 255, *cb = pb * (255 - a);
      return true;
    case TVL_ALPHA_IN:
      *ca = pa * b, *cb = 0;
      return true;
    case TVL_ALPHA_OUT:
      *ca = pa * (255 - b), *cb = 0;
      return true;
    case TVL_ALPHA_ATOP:
      *ca = pa * b, *cb = pb * (255 - a);
      return true;
    case TVL_ALPHA_XOR:
      *ca = pa * (255 - b), *cb = pb * (255 - a);
      return true;
    case TVL_ALPHA_PLUS:
      *ca = pa * 255, *cb = pb * 255;
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int ResizeBitmap32omp(const void *src, int srcW, int srcH, int srcRoiX,
                                                             int srcRoiY, int srcRoiW, int srcRoiH, void *dst,
                                                             int dstW, int dstH, int dstRoiX, int dstRoiY,
                                                             int dstRoiW, int dstRoiH, double xFactor,
                                                             double yFactor, int interpolation) {
  if (srcW == 0 || srcH == 0 || dstW == 0 || dstH == 0) return 1;
  const bool parallel = interpolation & TVL_INTER_PARALLEL;
  return ResizeBitmap({static_cast<const uint8_t *>(src),
                       srcW,
                       srcH,
                       {srcRoiX, srcRoiY, srcRoiW, srcRoiH},
                       static_cast<uint8_t *>(dst),
                       dstW,
                       dstH,
                       ptrdiff_t{dstW} * 4,
                       {dstRoiX, dstRoiY, dstRoiW, dstRoiH},
                       xFactor,
                       yFactor,
                       interpolation & ~TVL_INTER_PARALLEL,
                       parallel,
                       parallel ? "OMP Resize" : "ResizeBitmap32omp"});
}

__attribute__((visibility("default"))) int ResizeBitmap32(const void *src, int srcW, int srcH, int srcRoiX,
                                                          int srcRoiY, int srcRoiW, int srcRoiH, void *dst,
                                                          int dstW, int dstH, const TvlRect *dstRect,
                                                          int interpolation) {
  if (srcRoiW == 0 || srcRoiH == 0 || dstW == 0 || dstH == 0) return 0;
  TDestination region;
  if (!dst || !DestinationRegion(static_cast<uint8_t *>(dst), dstW, dstH, dstRect, &region)) return 0;
  // The region is a bitmap of its own whose rows are the destination's.
  TBitmapResize r{static_cast<const uint8_t *>(src),
                  srcW,
                  srcH,
                  {srcRoiX, srcRoiY, srcRoiW, srcRoiH},
                  region.at,
                  region.width,
                  region.height,
                  ptrdiff_t{dstW} * 4,
                  {0, 0, region.width, region.height},
                  double(region.fullWidth) / srcRoiW,
                  double(region.fullHeight) / srcRoiH,
                  interpolation & ~TVL_INTER_PARALLEL,
                  false,
                  "ResizeBitmap32"};
  return ResizeBitmap(r) >= 0 ? 1 : 0;
}

__attribute__((visibility("default"))) int ResizeBitmap32WithMasterAlpha(
    const void *src, int srcW, int srcH, int srcRoiX, int srcRoiY, int srcRoiW, int srcRoiH, int srcAlpha,
    void *dst, int dstW, int dstH, const TvlRect *dstRect, int dstAlpha, int interpolation, int alphaType) {
  if (srcRoiW == 0 || srcRoiH == 0 || dstW == 0 || dstH == 0) return 0;
  const int a = srcAlpha & 255, b = dstAlpha & 255;
  int ca, cb;
  if (!CompositionCoefficients(alphaType, a, b, &ca, &cb)) return TVL_STS_ALPHA_TYPE;
  TDestination region;
  if (!dst) return TVL_STS_NULL_PTR;
  if (!RowsFit(dstW) || !RowsFit(srcW)) return TVL_STS_SIZE;
  if (!DestinationRegion(static_cast<uint8_t *>(dst), dstW, dstH, dstRect, &region))
    return TVL_STS_OUT_OF_RANGE;
  const int w = region.width, h = region.height;
  auto *temp = static_cast<uint8_t *>(Alloc(static_cast<size_t>(w) * h * 4));
  if (!temp) return TVL_STS_MEM_ALLOC;
  // The factors in single precision, as older callers computed them.
  TBitmapResize r{static_cast<const uint8_t *>(src),
                  srcW,
                  srcH,
                  {srcRoiX, srcRoiY, srcRoiW, srcRoiH},
                  temp,
                  w,
                  h,
                  ptrdiff_t{w} * 4,
                  {0, 0, w, h},
                  float(region.fullWidth) / float(srcRoiW),
                  float(region.fullHeight) / float(srcRoiH),
                  interpolation & ~TVL_INTER_PARALLEL,
                  false,
                  "ResizeBitmap32WithMasterAlpha"};
  int status = ResizeBitmap(r);
  if (status >= 0) {
    const bool premultiply = alphaType >= TVL_ALPHA_OVER_PREMUL;
    for (int y = 0; y < h; ++y) {
      uint8_t *t = temp + static_cast<ptrdiff_t>(y) * w * 4;
      uint8_t *d = region.at + static_cast<ptrdiff_t>(y) * dstW * 4;
      for (int i = 0; i < w * 4; ++i) {
        const int v = premultiply ? MulDiv255(t[i], a) : t[i];
        d[i] = static_cast<uint8_t>(std::min(255, (v * ca + d[i] * cb + 32512) / 65025));
      }
    }
    status = 0;
  }
  Release(temp);
  return status;
}

__attribute__((visibility("default"))) int ippiFilter_bmp32(const void *src, int srcStep, void *dst,
                                                            int dstStep, int roiW, int roiH,
                                                            const int32_t *kernel, int kernelW, int kernelH,
                                                            int anchorX, int anchorY, int divisor) {
  if (!src || !dst || !kernel) return TVL_STS_NULL_PTR;
  if (roiW <= 0 || roiH <= 0 || kernelW <= 0 || kernelH <= 0) return TVL_STS_SIZE;
  if (divisor == 0) return TVL_STS_DIV_BY_ZERO;
  if (anchorX < 0 || anchorX >= kernelW || anchorY < 0 || anchorY >= kernelH) return TVL_STS_ANCHOR;
  // A true convolution (the kernel turned half round), so that an asymmetric
  // kernel moves the picture the way the anchor says. The source around the
  // region (kernel size minus one, placed by the anchor) is the caller's.
  const auto *s = static_cast<const uint8_t *>(src);
  auto *d = static_cast<uint8_t *>(dst);
  // Bands of at least 16 rows: smaller ones cost more to hand out than to filter.
  const int64_t work = int64_t{roiW} * roiH * kernelW * kernelH;
  RunBands(UsableBands(roiH, WorthwhileBands(work, omp_get_max_threads()), 16), [&](int t, int count) {
    const TBand band = BandRows(roiH, count, t, 16);
    for (int y = band.first; y < band.first + band.count; ++y) {
      for (int x = 0; x < roiW; ++x) {
        int64_t sum[4] = {};
        for (int j = 0; j < kernelH; ++j) {
          const uint8_t *row = s + static_cast<ptrdiff_t>(y + anchorY - j) * srcStep;
          for (int i = 0; i < kernelW; ++i) {
            const int32_t k = kernel[j * kernelW + i];
            const uint8_t *p = row + static_cast<ptrdiff_t>(x + anchorX - i) * 4;
            for (int c = 0; c < 4; ++c) sum[c] += int64_t{k} * p[c];
          }
        }
        uint8_t *out = d + static_cast<ptrdiff_t>(y) * dstStep + static_cast<ptrdiff_t>(x) * 4;
        for (int c = 0; c < 4; ++c)
          out[c] = static_cast<uint8_t>(std::clamp<double>(std::round(double(sum[c]) / divisor), 0, 255));
      }
    }
  });
  return 0;
}

}  // extern "C"
