// The separable resampler behind every resize of tarvelo.
//
// A destination pixel X (column, likewise rows) samples the source region at
// (X + 0.5) / factor - 0.5: the region's top-left corner maps onto the
// destination picture's, pixel centres onto pixel centres. Reductions widen
// the kernel by 1 / factor so that they average rather than alias; samples
// beyond the region repeat its edge pixels.
//
// Arithmetic is fixed point: Q14 weights; the horizontal pass keeps 6 extra
// bits in 16-bit intermediate rows (a ring of the rows the vertical kernel
// needs), the vertical pass rounds once to 8 bits. The scalar forms are the
// reference; the AVX2 forms give the very same bytes.
//
// Thread contract: a job only reads the source and writes its destination
// rows; each band uses its own slice of the work buffer, so bands of one job
// run on as many threads as the caller likes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvelo {

enum class TKernel { Nearest, Linear, Cubic, BSpline, CatmullRom, B05C03, Super, Lanczos3 };

// Maps an interpolation mode (without the parallel bit) to its kernel; an
// unknown mode answers the interpolation error status.
int KernelFromMode(int mode, TKernel *kernel);
// The kernel's value at distance d (scale 1); Super is the unit box.
double KernelValue(TKernel kernel, double d);
double KernelRadius(TKernel kernel);

struct TResizeJob {
  const uint8_t *src = nullptr;  // the source region's top-left pixel
  ptrdiff_t srcStride = 0;
  int srcW = 0, srcH = 0;  // the source region's size
  uint8_t *dst = nullptr;  // the destination picture's top-left pixel (the mapped origin)
  ptrdiff_t dstStride = 0;
  int dstX = 0, dstY = 0;  // the rectangle written, in destination pixels
  int dstW = 0, dstH = 0;
  double xFactor = 1, yFactor = 1;
  int channels = 4;  // 1, 3 or 4 bytes per pixel
  TKernel kernel = TKernel::Linear;
};

// 0 when the job can run; else the factor, size or interpolation status.
int CheckResize(const TResizeJob &job);
// Bytes of work buffer for the job split into at most `bands` bands.
size_t ResizeWorkSize(const TResizeJob &job, int bands);
// Runs the job on `bands` OpenMP threads (1: on the caller) with a work
// buffer of ResizeWorkSize(job, bands) bytes. Answers 0 or the first failing
// band's status.
int Resize(const TResizeJob &job, int bands, void *work);

}  // namespace tarvelo
