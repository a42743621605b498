#pragma once
// The black-and-white chooser's preview source, made in one read of the
// caller's picture: the box reduction of the picture into the preview's inset
// and the counts of the norms Trunc(sqrt(R² + G² + B²)) of every full-size
// pixel, which is all the bottom-right preset needs of the full-size picture.
// Each band of rows feeds both from the same rows while they are in cache.
//
// Thread contract: the picture is only read; the preview and the counts are
// the caller's, written only until the call returns. The bands run on the
// given pool, each with buffers and counts of its own, merged at the end.

#include <atomic>

#include "TBitmap32.h"
#include "Tonwise.h"
#include "U_ZelMP.h"
#include "U_ZelPictureBase.h"

// Writes into `inset` of `preview` exactly what
// ResizeBitmap32Region(Src, preview, Src's bounds, inset, SCALER_ZEL_BOX, ...)
// writes, leaves the rest of `preview` as it is, and adds to `norms` what
// TonwiseCountNorms over all of Src's rows adds. Without a pool, one thread
// does it all. False when `cancel` got set (the preview and the counts are
// then incomplete) or the reduction failed (the counts are still made).
bool TonwisePreviewSource(const TBitmap32 &Src, TBitmap32 &preview, const TZelRect &inset, IZelMP *pool,
                          TTonwiseNormCounts &norms, const std::atomic<bool> *cancel = nullptr);
