// tarvelo: picture format conversion and resizing of 8-bit pictures.
//
// The nine entry points below are the library's whole ABI (C linkage, loaded
// at run time by file name). Pixel formats are tarvelo's own numbers (those of
// the suite's picture table), not the numbers of the system's libavutil.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Pixel formats.
enum {
  TVL_FMT_YUV420P = 0,
  TVL_FMT_YUYV422 = 1,
  TVL_FMT_RGB24 = 2,
  TVL_FMT_BGR24 = 3,
  TVL_FMT_YUV422P = 4,
  TVL_FMT_YUV444P = 5,
  TVL_FMT_YUV410P = 6,
  TVL_FMT_YUV411P = 7,
  TVL_FMT_YUVJ420P = 12,
  TVL_FMT_YUVJ422P = 13,
  TVL_FMT_YUVJ444P = 14,
  TVL_FMT_RGBA = 28,
  TVL_FMT_BGRA = 30,
  TVL_FMT_RGB565 = 44,
  TVL_FMT_RGB555 = 46
};

// Context flags: the interpolation bits (the first set bit of this list wins)
// and the thread bits.
enum {
  TVL_FAST_BILINEAR = 0x1,
  TVL_BILINEAR = 0x2,
  TVL_BICUBIC = 0x4,
  TVL_X = 0x8,
  TVL_POINT = 0x10,
  TVL_AREA = 0x20,
  TVL_BICUBLIN = 0x40,
  TVL_GAUSS = 0x80,
  TVL_SINC = 0x100,
  TVL_LANCZOS = 0x200,
  TVL_SPLINE = 0x400,
  TVL_THREADS = 0x10000,
  TVL_THREAD_COUNT_SHIFT = 18  // five bits: the requested thread count
};

// Interpolation modes of the bitmap entry points.
enum {
  TVL_INTER_NN = 1,
  TVL_INTER_LINEAR = 2,
  TVL_INTER_CUBIC = 4,
  TVL_INTER_BSPLINE = 5,
  TVL_INTER_CATMULLROM = 6,
  TVL_INTER_B05C03 = 7,
  TVL_INTER_SUPER = 8,
  TVL_INTER_LANCZOS = 16,
  TVL_INTER_SMOOTH_EDGE = (int)0x80000000u,  // accepted with the cubics; no effect here
  TVL_INTER_PARALLEL = 0x10000
};

// Statuses: 0 success, negative errors, positive warnings.
enum {
  TVL_STS_NO_ERR = 0,
  TVL_STS_UNSUPPORTED = 1,   // format pair or destination format not handled
  TVL_STS_DOUBLE_SIZE = 35,  // kept for the ABI: odd sizes are converted whole, chroma rounded up
  TVL_STS_NO_MEM = -4,       // a work buffer could not be allocated
  TVL_STS_BAD_ARG = -5,
  TVL_STS_SIZE = -6,
  TVL_STS_NULL_PTR = -8,
  TVL_STS_MEM_ALLOC = -9,  // a temporary picture could not be allocated
  TVL_STS_DIV_BY_ZERO = -10,
  TVL_STS_OUT_OF_RANGE = -11,  // a region lies outside its bitmap
  TVL_STS_INTERPOLATION = -22,
  TVL_STS_RESIZE_FACTOR = -23,
  TVL_STS_ALPHA_TYPE = -26,
  TVL_STS_ANCHOR = -34
};

// Kinds of ResizeBitmap32WithMasterAlpha's composition; the premultiplied
// kinds start at TVL_ALPHA_OVER_PREMUL.
enum {
  TVL_ALPHA_OVER = 0,
  TVL_ALPHA_IN,
  TVL_ALPHA_OUT,
  TVL_ALPHA_ATOP,
  TVL_ALPHA_XOR,
  TVL_ALPHA_PLUS,
  TVL_ALPHA_OVER_PREMUL,
  TVL_ALPHA_IN_PREMUL,
  TVL_ALPHA_OUT_PREMUL,
  TVL_ALPHA_ATOP_PREMUL,
  TVL_ALPHA_XOR_PREMUL,
  TVL_ALPHA_PLUS_PREMUL
};

#define TARVEL_VERSION 0x10200

typedef struct TvlRect {
  int32_t x, y, width, height;
} TvlRect;

typedef struct ZelsContext ZelsContext;

// Planar pictures are laid out as libavutil lays them out: chroma planes of
// (width + 2^shift - 1) >> shift samples by (height + 2^shift - 1) >> shift
// rows, so that odd sizes keep their last chroma row and column.
//
// tvl_scale converts and resizes whole pictures only: sliceY must be 0 and
// sliceH the context's source height; any other slice is refused (-1) without
// reading the source. Answers 0 on success, -1 on failure.
ZelsContext *tvl_getContext(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat, int flags,
                            void *srcFilter, void *dstFilter, const double *param);
int tvl_scale(ZelsContext *ctx, const uint8_t *const srcPlanes[], const int srcStrides[], int sliceY,
              int sliceH, uint8_t *const dstPlanes[], const int dstStrides[]);
void tvl_freeContext(ZelsContext *ctx);

int tarvel_version(void);
int tarvel_set_num_threads(ZelsContext *ctx, int n);

int ResizeBitmap32(const void *src, int srcW, int srcH, int srcRoiX, int srcRoiY, int srcRoiW, int srcRoiH,
                   void *dst, int dstW, int dstH, const TvlRect *dstRect, int interpolation);
int ResizeBitmap32omp(const void *src, int srcW, int srcH, int srcRoiX, int srcRoiY, int srcRoiW, int srcRoiH,
                      void *dst, int dstW, int dstH, int dstRoiX, int dstRoiY, int dstRoiW, int dstRoiH,
                      double xFactor, double yFactor, int interpolation);
int ResizeBitmap32WithMasterAlpha(const void *src, int srcW, int srcH, int srcRoiX, int srcRoiY, int srcRoiW,
                                  int srcRoiH, int srcAlpha, void *dst, int dstW, int dstH,
                                  const TvlRect *dstRect, int dstAlpha, int interpolation, int alphaType);
int ippiFilter_bmp32(const void *src, int srcStep, void *dst, int dstStep, int roiW, int roiH,
                     const int32_t *kernel, int kernelW, int kernelH, int anchorX, int anchorY, int divisor);

#ifdef __cplusplus
}
#endif
