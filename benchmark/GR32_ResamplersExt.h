#pragma once
// Tallyscan's cubic resampler: how a bitmap is drawn at another size, through
// the imagery library's cubic kernel (TZelCubicKernel, coefficient -0.5
// unless set). Tallyscan's wide-format loader turns the pictures it decodes
// through it (U_TallyscanLoaders.h).
//
// Thread contract: one thread at a time per resampler; the bitmap is only
// read.

#include "TBitmap32.h"
#include "U_ZelResamplers.h"

class TCubicResampler {
 public:
  // The resampler of Bitmap, which must outlive it.
  explicit TCubicResampler(const TBitmap32 &Bitmap) : FBitmap(Bitmap) {}

  TZelCubicKernel &Kernel() { return FKernel; }

  // Draws the bitmap into the whole of Dst, turned by an EXIF orientation
  // (1 to 8). An empty Dst takes the turned picture's size. At that size the
  // draw is the exact turn: a right angle puts every pixel centre on a pixel
  // centre, where the kernel weighs 1 and 0. At any other size it goes
  // through the kernel. False when the bitmap is empty or memory runs out.
  bool Transfer(TBitmap32 &Dst, int Orientation = 1);

 private:
  const TBitmap32 &FBitmap;
  TZelCubicKernel FKernel;
};
