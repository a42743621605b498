#include "U_Vrane_Bitmap.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "Bitmap32Image.h"
#include "CustomLog.h"
#include "U_AllResamplers.h"
#include "ZELImageLoaderFactory.h"

TVrane_Bitmap::TVrane_Bitmap(const TBitmap32 &src, int W, int H) : TBitmap32(W, H) {
  if (Empty() || src.Empty()) return;
  if (!ResizeWholeBitmap32(src, *this, SCALER_ZEL_LINEAR, nullptr, 1)) Clear(TColor32(0));
}

TVrane_Bitmap::TVrane_Bitmap(const QString &FileName) {
  try {
    LoadResult = LoadFullViewImage(*this, FileName, QStringLiteral("Invalid file format"), LM_PREVIEW);
  } catch (...) {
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
