#pragma once
// A file's 512 x 512 thumbnail through the suite's thumbnail cache: the
// cached file when there is one, else the picture loaded through the loader
// chain, reduced, turned upright and cached. The programs that use it differ
// in how the picture is reduced and copied out, and in what level 1 asks;
// those choices are a TThumbForm.
//
// Thread contract: as the loader chain: any thread, no state of its own
// (the form's functions must be callable from the thread that calls).

#include <QString>
#include <functional>
#include <vector>

#include "TBitmap32.h"
#include "ZELImageLoader.h"

class TZELMetaData;

struct TThumbForm {
  // Level 1 asks the system thumbnail cache only (else also the loaders'
  // own thumbnails and the suite's cached thumbnail file).
  bool Level1SystemOnly = false;
  // The loaded picture reduced to fit within maxWidth x maxHeight (thumb
  // gets its size here); false when the resize failed.
  std::function<bool(const TBitmap32 &picture, TBitmap32 &thumb, int maxWidth, int maxHeight)> Reduce;
  // src into dst at the same size; false when that failed.
  std::function<bool(const TBitmap32 &src, TBitmap32 &dst)> Copy;
};

// Level 1: the system thumbnail cache (and, unless Level1SystemOnly, the
// loaders' thumbnails in LM_EXCLUSIVE_THUMBNAIL, then the cached thumbnail
// file). LOAD_SUCCESS or the last answer; with Level1SystemOnly LOAD_ERROR
// when the system has none. No loader runs for Level1SystemOnly.
// Other levels: needs a default loader and a bitmap (else LOAD_ERROR). The
// cached thumbnail file when it loads; else the picture through the chain
// (LM_PREVIEW, mtExif and mtOrientation, into MetaData as well when given;
// LM_THUMBNAIL when the preview is over the pixel budget), reduced by the
// form, turned by its EXIF orientation as LoadImageFileOriented turns, and
// saved into the cache. A failing reduction or copy caches nothing and
// answers LOAD_ERROR.
E_LOAD_RESULT ZELLoadThumbFromFile(TBitmap32 *Bitmap, TZELMetaData *MetaData, const QString &FileName,
                                   int Level, const TThumbForm &Form);

// The loader benchmark's form: level 1 asks the system cache only; the
// picture is halved while it is more than twice the thumbnail size and then
// brought to fit, and copied out, through the scaling library's
// ResizeBitmap32 with super-sampling (IppResize::ResizeBitmap32, bound by
// LoadIppResize), or the own box kernel when the library is not bound.
const TThumbForm &HalvingThumbForm();

// The sizes the halving form goes through from width x height down to
// within maxWidth x maxHeight (none when it fits already): while
// r = max(w / maxWidth, h / maxHeight) exceeds 1, w x h become
// round(w / s) x round(h / s) with s = min(r, 2), halves rounded to even.
struct TThumbStep {
  int Width, Height;
};
std::vector<TThumbStep> HalvingThumbSteps(int width, int height, int maxWidth, int maxHeight);
// One step of the halving form: src resized into dst (sized already).
bool HalvingThumbResize(const TBitmap32 &src, TBitmap32 &dst);
