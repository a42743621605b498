#include "U_Vrane_Bitmap.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "AbandonableCall.h"
#include "Bitmap32Image.h"
#include "CustomLog.h"
#include "PixelBudget.h"
#include "U_AllResamplers.h"
#include "U_ZELMetaData.h"
#include "ZELImageLoaderFactory.h"
#include "ZELThumbFromFile.h"

TVrane_Bitmap::TVrane_Bitmap(const TBitmap32 &src, int W, int H) : TBitmap32(W, H) {
  if (Empty() || src.Empty()) return;
  if (!ResizeWholeBitmap32(src, *this, SCALER_ZEL_LINEAR, nullptr, 1)) Clear(TColor32(0));
}

TVrane_Bitmap::TVrane_Bitmap(const QString &FileName) {
  // On a thread of its own under the calling thread's cancel flag: a show
  // that ends need not wait for its pictures' decodes, nor the next picture
  // for one that makes no progress.
  struct TLoaded {
    int Result = LOAD_ERROR;
    TBitmap32 Picture;
    QString Why;  // the loaders' reason for a failure, in words
  };
  TCallRules rules;
  rules.Owner = CallOwner();
  rules.Watched = true;
  TCallEnd end = TCallEnd::Returned;
  std::optional<TLoaded> loaded = RunAbandonable(
      [FileName] {
        TLoaded l;
        try {
          l.Result = LoadImageFileOriented(l.Picture, FileName, nullptr,
                                           QStringLiteral("Invalid file format"), LM_PREVIEW, 0);
          // A picture that is not there is said to be missing, not taken
          // for one of a format no loader reads.
          if (l.Result == LOAD_INVALID_FILENAME)
            DrawLoadPlaceholder(l.Picture, QStringLiteral("File not found"));
          // Kept by this thread: said in the log as the viewer and zeltool
          // say it.
          else if (l.Result != LOAD_SUCCESS)
            l.Why = LoadFailureText(l.Result, PixelBudgetRefusal(), LoadFailureReason());
        } catch (...) {
          l.Result = LOAD_ERROR;
          l.Picture.SetSize(2, 2);
        }
        return l;
      },
      rules, &end);
  if (!loaded) {
    LoadResult = LOAD_ERROR;
    if (end == TCallEnd::Cancelled || CallCancelled()) {
      // Given up: the show is ending.
      SetSize(2, 2);
      return;
    }
    if (end == TCallEnd::NotStarted) {
      // Nothing is known of the file: it is not called invalid. The
      // placeholder's field, without its words.
      SetSize(640, 480);
      Clear(Color32(0, 0, 0));
      GlobalAddLog(LK_WARNING, QStringLiteral("Slideshow: \"%1\" was not loaded: the show's decodes given up "
                                              "still run; a black picture is shown")
                                   .arg(FileName));
      return;
    }
    DrawLoadPlaceholder(*this);
    GlobalAddLog(LK_WARNING,
                 QStringLiteral("Slideshow: the decode of \"%1\" made no progress for %2 s and was "
                                "given up; its placeholder is shown")
                     .arg(FileName)
                     .arg(double(CallIdleLimit().count()) / 1000.0));
    return;
  }
  LoadResult = loaded->Result;
  static_cast<TBitmap32 &>(*this) = std::move(loaded->Picture);
  if (LoadResult == LOAD_INVALID_FILENAME)
    GlobalAddLog(LK_WARNING,
                 QStringLiteral("Slideshow: \"%1\" does not exist; \"File not found\" is shown in "
                                "its place")
                     .arg(FileName));
  else if (LoadResult != LOAD_SUCCESS)
    GlobalAddLog(LK_WARNING, QStringLiteral("Slideshow: cannot load \"%1\": %2; its placeholder is shown")
                                 .arg(FileName, loaded->Why));
}

QString LoadFailureText(int result, const QString &refusal, const QString &reason) {
  if (!refusal.isEmpty()) return refusal;
  if (!reason.isEmpty()) return reason;
  switch (result) {
    case LOAD_INVALID_FILE_FORMAT:
      return QStringLiteral("it is of no format a loader reads");
    case LOAD_ABANDONED:
      return QStringLiteral("its decode was given up");
    default:
      return QStringLiteral("it could not be decoded (error %1)").arg(result);
  }
}

const TCallOwnerPtr &TVrane_Bitmap::CallOwner() {
  static const TCallOwnerPtr owner = std::make_shared<TCallOwner>();
  return owner;
}

void TVrane_Bitmap::Clear(const TColor4b &Color) {
  TBitmap32::Clear(Color32(Color.r, Color.g, Color.b, Color.a));
}

void TVrane_Bitmap::RenderText(int, int Y, int W, int H, const QString &text, const TVrane_Font &Font, int,
                               int, int AntialiasingLevel) {
  if (Empty() || text.isEmpty()) return;
  QImage image = Bitmap32AsQImage(*this);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, AntialiasingLevel > 0);
  painter.setRenderHint(QPainter::TextAntialiasing, AntialiasingLevel > 0);
  QFont font(Font.Family);
  // Points at a fixed 96 dpi, whatever the screen: the texture is a picture.
  font.setPixelSize(std::max(1, int(std::lround(Font.Size * 96.0 / 72.0))));
  painter.setFont(font);
  const QFontMetrics metrics(font);
  const QString line = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
  const int left = (W - metrics.horizontalAdvance(line)) / 2;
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

// The slideshow's thumbnails: fitted to the thumbnail size in one bilinear
// pass (small pictures are enlarged) and copied out as they are.
const TThumbForm &SlideshowThumbForm() {
  static const TThumbForm form{
      false,
      [](const TBitmap32 &picture, TBitmap32 &thumb, int maxWidth, int maxHeight) {
        const double e = std::max(double(picture.Height()) / maxHeight, double(picture.Width()) / maxWidth);
        const int w = std::max(1, int(std::nearbyint(picture.Width() / e)));
        const int h = std::max(1, int(std::nearbyint(picture.Height() / e)));
        return thumb.SetSize(w, h) && ResizeWholeBitmap32(picture, thumb, SCALER_ZEL_FASTLINEAR, nullptr, 1);
      },
      [](const TBitmap32 &src, TBitmap32 &dst) {
        dst = src;
        return true;
      }};
  return form;
}

}  // namespace

int ZELLoadThumbFromFile(TBitmap32 &Bitmap, TZELMetaData *MetaData, const QString &FileName, int Level) {
  return ZELLoadThumbFromFile(&Bitmap, MetaData, FileName, Level, SlideshowThumbForm());
}
