#pragma once
// Small files that state huge pictures, made at test time (a few hundred
// bytes each): what a decoder does with one shows whether it holds the
// picture to the pixel budget, decodes thumbnails reduced and keeps no
// second copy. They are the fuzz targets' seeds too.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "PixelBudget.h"
#include "U_XmpData.h"

// The pixel budget set for one test, and the old one back afterwards.
class TPixelBudgetScope {
 public:
  explicit TPixelBudgetScope(int64_t pixels) : FOld(PixelBudget()) { SetPixelBudget(pixels); }
  ~TPixelBudgetScope() { SetPixelBudget(FOld); }
  TPixelBudgetScope(const TPixelBudgetScope &) = delete;
  TPixelBudgetScope &operator=(const TPixelBudgetScope &) = delete;

 private:
  int64_t FOld;
};

// A real width x height JPEG of a flat colour, as Qt writes it.
inline QByteArray FlatJpeg(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(qRgb(70, 130, 180));
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return out;
}
