/*
 * Turns a bitmap by its EXIF orientation and, where the destination already has another size,
 * scales it too: the exact turn comes first and its result then goes through the kernel.
 */
#include "GR32_ResamplersExt.h"

#include <stdexcept>

#include "ZELImageLoaderFactory.h"

bool TCubicResampler::Transfer(TBitmap32 &Dst, int Orientation) {
  if (FBitmap.Empty()) return false;
  // Orientations 5 to 8 swap the sides: a 400 by 300 bitmap with orientation 6 gives 300 by 400.
  const bool swapsSides = Orientation >= 5 && Orientation <= 8;
  const int width = swapsSides ? FBitmap.Height() : FBitmap.Width();
  const int height = swapsSides ? FBitmap.Width() : FBitmap.Height();
  if (Dst.Empty() || (Dst.Width() == width && Dst.Height() == height))
    return TurnByExifOrientation(FBitmap, Dst, Orientation);
  TBitmap32 turned;
  if (!TurnByExifOrientation(FBitmap, turned, Orientation)) return false;
  TZelPictureBase source, target;
  Bitmap32ToPicture(turned, source);
  Bitmap32ToPicture(Dst, target);
  try {
    TResampler_Context context(TZelRect{0, 0, width, height}, TZelRect{0, 0, Dst.Width(), Dst.Height()},
                               &FKernel, 1, nullptr);
    context.Scale(source, target);
  } catch (const std::exception &) {
    return false;  // buffers that could not be had
  }
  return true;
}
