#include "ZELThumbFromFile.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Ipp_Resize.h"
#include "PixelBudget.h"
#include "U_AllResamplers.h"
#include "U_UnicodeUtils.h"
#include "U_ZELMetaData.h"
#include "ZELImageLoaderFactory.h"
#include "ZELthumbDBMenCache.h"

namespace {

// The scaling library's super-sampling mode.
constexpr int kInterpolationSuper = 8;

E_LOAD_RESULT SystemThumb(TBitmap32 *Bitmap, const QString &FileName) {
  TZELthumbDBMenCache *cache = ThumbMemCache();
  return Bitmap && cache && cache->LoadThumbDBFile(*Bitmap, FileName) ? LOAD_SUCCESS : LOAD_ERROR;
}

E_LOAD_RESULT Level1Thumb(TBitmap32 *Bitmap, TZELMetaData *MetaData, const QString &FileName,
                          const TThumbForm &Form) {
  if (SystemThumb(Bitmap, FileName) == LOAD_SUCCESS) return LOAD_SUCCESS;
  if (Form.Level1SystemOnly) return LOAD_ERROR;
  const E_LOAD_RESULT r =
      ZELLoadImageFromFile(Bitmap, MetaData, FileName, LM_EXCLUSIVE_THUMBNAIL, kMetaDataAllKinds);
  if (r == LOAD_SUCCESS || !Bitmap) return r;
  const QString cached = ThumbCacheFileName(FileName);
  if (const std::shared_ptr<TZELImageLoader> loader = DefaultImageLoader(); loader && UniFileExists(cached))
    return loader->LoadThumbFile(*Bitmap, cached);
  return r;
}

// The picture loaded, reduced, turned upright and cached; LOAD_ERROR when
// the reduction failed (nothing is cached then).
E_LOAD_RESULT NewThumb(TZELImageLoader &loader, TBitmap32 &result, TZELMetaData *MetaData,
                       const QString &FileName, const QString &cached, const TThumbForm &Form) {
  TZELMetaData own;
  TBitmap32 picture;
  const TMetaDataType kinds = TMetaDataType(mtExif | mtOrientation);
  E_LOAD_RESULT r = ZELLoadImageFromFile(&picture, &own, FileName, LM_PREVIEW, kinds);
  // A picture over the pixel budget has no preview where its format is
  // reduced only for thumbnails (PNG, TIFF, BMP, WebP): those decode it
  // reduced in thumbnail mode, no smaller than the cached thumbnail. A
  // bound's refusal holds at any size.
  if (r != LOAD_SUCCESS && !PixelBudgetRefusal().isEmpty() && !RefusedForBound())
    r = ZELLoadImageFromFile(&picture, &own, FileName, LM_THUMBNAIL, kinds);
  if (MetaData) MetaData->Assign(own);
  if (r != LOAD_SUCCESS) return r;
  if (picture.Empty() || !Form.Reduce(picture, result, ThumbsCacheWidth(), ThumbsCacheHeight())) {
    result.SetSize(0, 0);
    return LOAD_ERROR;
  }
  if (own.MetaDataType() & mtOrientation) ApplyExifOrientation(result, int(own.ExifData().FOrientation));
  if (!cached.isEmpty()) loader.SaveThumbFile(result, cached, ThumbQuality());
  return LOAD_SUCCESS;
}

}  // namespace

E_LOAD_RESULT ZELLoadThumbFromFile(TBitmap32 *Bitmap, TZELMetaData *MetaData, const QString &FileName,
                                   int Level, const TThumbForm &Form) {
  if (Level == 1) return Level1Thumb(Bitmap, MetaData, FileName, Form);
  const std::shared_ptr<TZELImageLoader> loader = DefaultImageLoader();
  if (!loader || !Bitmap) return LOAD_ERROR;
  const QString cached = ThumbCacheFileName(FileName);
  TBitmap32 result;
  E_LOAD_RESULT r = LOAD_ERROR;
  if (UniFileExists(cached)) {
    r = loader->LoadThumbFile(result, cached);
    if (r != LOAD_SUCCESS) r = ZELLoadImageFromFile(&result, nullptr, cached, LM_PREVIEW, kMetaDataAllKinds);
  }
  if (r != LOAD_SUCCESS) r = NewThumb(*loader, result, MetaData, FileName, cached, Form);
  if (r != LOAD_SUCCESS) return r;
  Bitmap->SetSize(result.Width(), result.Height());
  if (!Form.Copy(result, *Bitmap)) {
    Bitmap->SetSize(0, 0);
    return LOAD_ERROR;
  }
  return LOAD_SUCCESS;
}

std::vector<TThumbStep> HalvingThumbSteps(int width, int height, int maxWidth, int maxHeight) {
  std::vector<TThumbStep> steps;
  if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) return steps;
  double w = width, h = height;
  for (;;) {
    const double r = std::max(w / maxWidth, h / maxHeight);
    if (!(r > 1)) break;
    const double s = std::min(r, 2.0);
    // nearbyint rounds halves to even in the default rounding mode.
    w = std::max(1.0, std::nearbyint(w / s));
    h = std::max(1.0, std::nearbyint(h / s));
    steps.push_back({int(w), int(h)});
  }
  return steps;
}

bool HalvingThumbResize(const TBitmap32 &src, TBitmap32 &dst) {
  if (src.Empty() || dst.Empty()) return false;
  if (const TResizeBitmap32 resize = IppResize::ResizeBitmap32) {
    // The library takes rows of width x 4 bytes; the bitmaps' rows are
    // padded, so it is given the padded row length as the width and the
    // real sizes as the region and the rectangle.
    const TIppRect rect{0, 0, dst.Width(), dst.Height()};
    int answer = 0;
    try {
      answer = resize(src.Bits(), int(src.Stride() / 4), src.Height(), 0, 0, src.Width(), src.Height(),
                      dst.Bits(), int(dst.Stride() / 4), dst.Height(), &rect, kInterpolationSuper);
    } catch (...) {
      answer = 0;
    }
    return answer == 1;
  }
  return ResizeWholeBitmap32(src, dst, SCALER_ZEL_BOX, nullptr, 1);
}

const TThumbForm &HalvingThumbForm() {
  static const TThumbForm form{
      true,
      [](const TBitmap32 &picture, TBitmap32 &thumb, int maxWidth, int maxHeight) {
        const std::vector<TThumbStep> steps =
            HalvingThumbSteps(picture.Width(), picture.Height(), maxWidth, maxHeight);
        if (steps.empty()) {
          thumb = picture;
          return true;
        }
        TBitmap32 a, b;
        const TBitmap32 *from = &picture;
        for (const TThumbStep &step : steps) {
          TBitmap32 &to = from == &a ? b : a;
          if (!to.SetSize(step.Width, step.Height) || !HalvingThumbResize(*from, to)) return false;
          from = &to;
        }
        thumb = std::move(from == &a ? a : b);
        return true;
      },
      [](const TBitmap32 &src, TBitmap32 &dst) { return HalvingThumbResize(src, dst); }};
  return form;
}
