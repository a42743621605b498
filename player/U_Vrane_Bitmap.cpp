/*
 * Loads, scales and captions pictures held as TBitmap32, and supplies their thumbnails. The file
 * constructor records its outcome in LoadResult, while CreateThumb signals failure with a 0 by 0
 * bitmap. Thumbnails come through ZELLoadThumbFromFile: level 1 tries the quick sources and builds
 * nothing, and other levels use the disk cache, where a miss decodes the picture, scales it, turns
 * it upright and saves it for the next request.
 */
#include "U_Vrane_Bitmap.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Bitmap32Image.h"
#include "CustomLog.h"
#include "U_AllResamplers.h"
#include "U_UnicodeUtils.h"
#include "U_ZELMetaData.h"
#include "ZELImageLoaderFactory.h"
#include "ZELthumbDBMenCache.h"

TVrane_Bitmap::TVrane_Bitmap(const TBitmap32 &src, int W, int H) : TBitmap32(W, H) {
  // With either bitmap empty there is nothing to scale; a failed resize leaves transparent black,
  // not partly written pixels.
  if (Empty() || src.Empty()) return;
  if (!ResizeWholeBitmap32(src, *this, SCALER_ZEL_LINEAR, nullptr, 1)) Clear(TColor32(0));
}

namespace {

// Turns a loaded picture by the EXIF orientation the chain read with it.
void TurnUpright(TBitmap32 &bitmap, const TZELMetaData &meta) {
  if (meta.MetaDataType() & mtOrientation) ApplyExifOrientation(bitmap, int(meta.ExifData().FOrientation));
}

}  // namespace

TVrane_Bitmap::TVrane_Bitmap(const QString &FileName) {
  try {
    LoadResult = LoadImageFileOriented(*this, FileName, nullptr, QStringLiteral("Invalid file format"),
                                       LM_PREVIEW, 0);
  } catch (...) {
    // An exception from the load stops here: the caller gets LOAD_ERROR and a 2 by 2 bitmap
    // instead.
    LoadResult = LOAD_ERROR;
    SetSize(2, 2);
  }
  if (LoadResult != LOAD_SUCCESS)
    GlobalAddLog(LK_WARNING, QStringLiteral("Slideshow: cannot load \"%1\" (%2); its placeholder is shown")
                                 .arg(FileName)
                                 .arg(LoadResult));
}

void TVrane_Bitmap::Clear(const TColor4b &Color) {
  TBitmap32::Clear(Color32(Color.r, Color.g, Color.b, Color.a));
}

void TVrane_Bitmap::RenderText(int, int Y, int W, int H, const QString &text, const TVrane_Font &Font, int,
                               int, int AntialiasingLevel) {
  if (Empty() || text.isEmpty()) return;
  // Nothing is copied back after drawing, so the text reaches the bitmap only through pixels that
  // image shares with it.
  QImage image = Bitmap32AsQImage(*this);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, AntialiasingLevel > 0);
  painter.setRenderHint(QPainter::TextAntialiasing, AntialiasingLevel > 0);
  // A Size of 18 gives 24 pixels; the floor of 1 is there because Qt rejects a pixel size of zero.
  QFont font(Font.Family);
  // Points at a fixed 96 dpi, whatever the screen: the texture is a picture.
  font.setPixelSize(std::max(1, int(std::lround(Font.Size * 96.0 / 72.0))));
  painter.setFont(font);
  const QFontMetrics metrics(font);
  const QString line = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
  const int left = (W - metrics.horizontalAdvance(line)) / 2;
  // The text sits on the bottom of the box: with Y 10, H 100, height 20 and ascent 15, top is 90
  // and the baseline, which drawText expects, is 105.
  const int top = Y + H - metrics.height();
  const int baseline = top + metrics.ascent();
  if (Font.OutlineSize > 0) {
    const int o = int(std::nearbyint(Font.OutlineSize));
    painter.setPen(QColor(Font.OutLineColor.r, Font.OutLineColor.g, Font.OutLineColor.b, 255));
    const int offsets[4][2] = {{o, 0}, {0, o}, {-o, 0}, {0, -o}};
    for (const auto &d : offsets) painter.drawText(left + d[0], baseline + d[1], line);
  }
  painter.setPen(QColor(Font.Color.r, Font.Color.g, Font.Color.b, Font.Color.a));
  painter.drawText(left, baseline, line);
}

TVrane_Bitmap TVrane_Bitmap::CreateThumb(const QString &FileName, int Level) {
  TVrane_Bitmap bitmap;
  if (ZELLoadThumbFromFile(bitmap, nullptr, FileName, Level) != LOAD_SUCCESS) bitmap.SetSize(0, 0);
  return bitmap;
}

namespace {

constexpr int kThumbSize = 512;

E_LOAD_RESULT LoadThumbFromDiskCache(TBitmap32 &Bitmap, TZELMetaData *MetaData, const QString &FileName) {
  const std::shared_ptr<TZELImageLoader> loader = DefaultImageLoader();
  if (!loader) return LOAD_ERROR;
  const QString cached = ThumbCacheFileName(FileName);
  TBitmap32 result;
  E_LOAD_RESULT r = LOAD_ERROR;
  // A hit leaves MetaData untouched; a cached file that LoadThumbFile fails on gets a second try
  // as an ordinary image.
  if (UniFileExists(cached)) {
    r = loader->LoadThumbFile(result, cached);
    if (r != LOAD_SUCCESS) r = ZELLoadImageFromFile(&result, nullptr, cached, LM_PREVIEW, kMetaDataAllKinds);
  }
  if (r != LOAD_SUCCESS) {
    // The picture itself, with its orientation (needed to turn it upright).
    TZELMetaData own;
    TBitmap32 picture;
    r = ZELLoadImageFromFile(&picture, &own, FileName, LM_PREVIEW, TMetaDataType(mtExif | mtOrientation));
    if (MetaData) MetaData->Assign(own);
    if (r == LOAD_SUCCESS && !picture.Empty()) {
      // The longer side becomes 512: 2000 by 1000 gives e = 3.90625 and 512 by 256, and smaller
      // pictures are enlarged. A 5000 by 2 strip would round to height 0, hence the minimum of 1.
      const double e = std::max(double(picture.Height()) / kThumbSize, double(picture.Width()) / kThumbSize);
      const int w = std::max(1, int(std::nearbyint(picture.Width() / e)));
      const int h = std::max(1, int(std::nearbyint(picture.Height() / e)));
      result.SetSize(w, h);
      if (!ResizeWholeBitmap32(picture, result, SCALER_ZEL_FASTLINEAR, nullptr, 1)) result = picture;
      // Turned before saving, so a later hit needs no orientation; swapped sides still fit the
      // square limit.
      TurnUpright(result, own);
      loader->SaveThumbFile(result, cached, ThumbQuality());
    }
  }
  if (r == LOAD_SUCCESS) Bitmap = result;
  return r;
}

}  // namespace

int ZELLoadThumbFromFile(TBitmap32 &Bitmap, TZELMetaData *MetaData, const QString &FileName, int Level) {
  if (Level != 1) return LoadThumbFromDiskCache(Bitmap, MetaData, FileName);
  if (TZELthumbDBMenCache *cache = ThumbMemCache(); cache && cache->LoadThumbDBFile(Bitmap, FileName))
    return LOAD_SUCCESS;
  const E_LOAD_RESULT r =
      ZELLoadImageFromFile(&Bitmap, MetaData, FileName, LM_EXCLUSIVE_THUMBNAIL, kMetaDataAllKinds);
  if (r == LOAD_SUCCESS) return r;
  const QString cached = ThumbCacheFileName(FileName);
  if (const std::shared_ptr<TZELImageLoader> loader = DefaultImageLoader(); loader && UniFileExists(cached))
    return loader->LoadThumbFile(Bitmap, cached);
  // Without a loader or a cached file, the direct load's error is the answer.
  return r;
}
