#pragma once
// Binding of the bitmap entry points of the image scaling library, from
// libtarvelo.so or, when that is missing, from its older name libkorvax.so.
// Also sets the thread count the library's OpenMP runtime starts with.
//
// Thread contract: LoadIppResize and UnloadIppResize run on the main thread
// at start-up and exit; the bound pointers are read without locks between.

#include <cstdint>
#include <string>

#include "U_AllResamplers.h"

struct TIppRect {
  int32_t x, y, width, height;
};

using TResizeBitmap32 = int (*)(const void *src, int srcW, int srcH, int srcX, int srcY, int srcRoiW,
                                int srcRoiH, void *dst, int dstW, int dstH, const TIppRect *dstRect,
                                int interpolation);
using TResizeBitmap32WithMasterAlpha = int (*)(const void *src, int srcW, int srcH, int srcX, int srcY,
                                               int srcRoiW, int srcRoiH, int srcAlpha, void *dst, int dstW,
                                               int dstH, const TIppRect *dstRect, int dstAlpha,
                                               int interpolation, int alphaType);
using TippiFilter_bmp32 = int (*)(const void *src, int srcStep, void *dst, int dstStep, int width, int height,
                                  const int32_t *kernel, int kernelW, int kernelH, int anchorX, int anchorY,
                                  int divisor);

extern bool IppResizeLoaded;

namespace IppResize {
extern TResizeBitmap32 ResizeBitmap32;
extern TResizeBitmap32omp ResizeBitmap32omp;
extern TResizeBitmap32WithMasterAlpha ResizeBitmap32WithMasterAlpha;
extern TippiFilter_bmp32 ippiFilter_bmp32;
}  // namespace IppResize

// Threads above 0 becomes "OMP_NUM_THREADS" (the whole number). Then binds
// the four entry points, all or none, from the first library that has them
// all. Registers UnloadIppResize to run at exit.
void LoadIppResize(int Threads);
void UnloadIppResize();
// Path of the bound library, "" when none.
std::string IppResizeLibraryPath();
