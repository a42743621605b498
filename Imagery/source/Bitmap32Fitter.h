#pragma once
// Fits whole TBitmap32 pictures into pictures of another size with a row of
// the scaler table, again and again: the scaler (its kernel, filter banks
// and line buffers) is kept from one fit to the next while the sizes, line
// sizes, row and drawing mode stay.
//
// A grey, opaque picture (red = green = blue and alpha 255 on every pixel,
// drawn opaque) fitted with an own-kernel row is scaled as one 8-bit plane
// and expanded to grey pixels of alpha 255. The resampler works on each byte
// of a pixel alike with the same filters, and a filter's weights sum to one
// exactly, so a channel of constant 255 stays 255: the expanded plane holds
// the bytes that scaling the four channels gives, for a quarter of the work.
//
// Thread contract: one thread at a time uses a fitter; with more than one
// thread its bands run on the process-wide worker pool.

#include <cstdint>
#include <memory>
#include <vector>

#include "TBitmap32.h"
#include "U_AllResamplers.h"

// Copies the grey bytes of a grey, opaque picture into `plane` (`stride`
// bytes from one line to the next). False when some pixel is not grey or not
// opaque (the plane is then partly written).
bool Bitmap32GreyPlane(const TBitmap32 &src, uint8_t *plane, ptrdiff_t stride);

class TBitmap32Fitter {
 public:
  explicit TBitmap32Fitter(int threadCount = 1);
  ~TBitmap32Fitter();
  TBitmap32Fitter(const TBitmap32Fitter &) = delete;
  TBitmap32Fitter &operator=(const TBitmap32Fitter &) = delete;

  // Scales the whole of src into the whole of dst (sized by the caller),
  // blending as src's drawing mode says. A null `grey` makes the fitter look
  // whether src is grey; a caller that knows it gives its grey bytes (stride
  // `greyStride`) and vouches that src is grey and opaque. False when nothing
  // was written (an empty picture, a scaler that failed).
  bool Fit(const TBitmap32 &src, TBitmap32 &dst, EScaler row, const uint8_t *grey = nullptr,
           ptrdiff_t greyStride = 0);

  // Whether the last fit took the one-plane path (tests).
  bool LastFitWasGrey() const { return FLastGrey; }
  // Drops the kept scalers and planes.
  void Clear();

 private:
  struct TKey {
    int sw = 0, sh = 0, ss = 0, dw = 0, dh = 0, ds = 0;
    EScaler row = SCALER_ZEL_LINEAR;
    int mode = 0, alpha = 0;
    bool operator==(const TKey &) const = default;
  };
  bool FitGrey(const TBitmap32 &src, TBitmap32 &dst, EScaler row, const uint8_t *grey, ptrdiff_t greyStride);

  int FThreads;
  bool FLastGrey = false;
  std::unique_ptr<TZelScaler> FColour, FGrey;
  TKey FColourKey, FGreyKey;
  std::vector<uint8_t> FSrcPlane, FDstPlane;
};
