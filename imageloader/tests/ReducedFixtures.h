#pragma once
// Pictures and references for the tests of the decoders that reduce as they
// decode: a sample with every alpha, the mean of each block of a picture,
// and how far a reduced bitmap is from a reference.

#include <QImage>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

#include "TBitmap32.h"
#include "ZELBoxReducer.h"

// The mean of each factor x factor block of a straight-alpha ARGB32 picture,
// colours weighted by alpha, in double precision.
inline QImage BlockMeans(const QImage &picture, int factor) {
  const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
  const int w = TBoxReducer::ReducedSide(source.width(), factor);
  const int h = TBoxReducer::ReducedSide(source.height(), factor);
  QImage out(w, h, QImage::Format_ARGB32);
  for (int oy = 0; oy < h; ++oy)
    for (int ox = 0; ox < w; ++ox) {
      double r = 0, g = 0, b = 0, a = 0, n = 0;
      for (int y = oy * factor; y < std::min(source.height(), (oy + 1) * factor); ++y)
        for (int x = ox * factor; x < std::min(source.width(), (ox + 1) * factor); ++x) {
          const QRgb p = source.pixel(x, y);
          const double pa = qAlpha(p);
          r += qRed(p) * pa;
          g += qGreen(p) * pa;
          b += qBlue(p) * pa;
          a += pa;
          ++n;
        }
      out.setPixel(ox, oy,
                   a == 0 ? 0
                          : qRgba(int(std::lround(r / a)), int(std::lround(g / a)), int(std::lround(b / a)),
                                  int(std::lround(a / n))));
    }
  return out;
}

// The largest difference of premultiplied channels and alpha between a
// bitmap and a picture of its size; -1 when the sizes differ.
inline int Difference(const TBitmap32 &bitmap, const QImage &expected) {
  if (bitmap.Width() != expected.width() || bitmap.Height() != expected.height()) return -1;
  int worst = 0;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const TColor32 p = bitmap.Pixel(x, y);
      const QRgb q = expected.pixel(x, y);
      const int pa = int(p >> 24), qa = qAlpha(q);
      worst = std::max(worst, std::abs(pa - qa));
      for (int shift : {0, 8, 16}) {
        const int pc = int((p >> shift) & 255) * pa / 255, qc = int((q >> shift) & 255) * qa / 255;
        worst = std::max(worst, std::abs(pc - qc));
      }
    }
  return worst;
}

// A picture of gradients and every alpha; sharp adds stripes and noise.
inline QImage Sample(int width, int height, bool alpha, quint32 seed, bool sharp = true) {
  QImage image(width, height, QImage::Format_ARGB32);
  QRandomGenerator random(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int r = x * 255 / std::max(1, width - 1), g = y * 255 / std::max(1, height - 1);
      const int b = !sharp ? 120 : ((x / 7 + y / 5) & 1) ? 230 : 20;
      const int a = alpha ? (x + y) * 255 / std::max(1, width + height - 2) : 255;
      const int noise = sharp ? int(random.bounded(21)) - 10 : 0;
      image.setPixel(x, y, qRgba(std::clamp(r + noise, 0, 255), std::clamp(g - noise, 0, 255), b, a));
    }
  return image;
}
