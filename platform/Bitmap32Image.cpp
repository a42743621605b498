/*
 * Lends a bitmap's pixels to Qt as 32-bit ARGB, or converts a picture to that format and copies it
 * out.
 */
#include "Bitmap32Image.h"

#include <cstring>

QImage Bitmap32AsQImage(TBitmap32 &bitmap) {
  if (bitmap.Empty()) return QImage();
  return QImage(reinterpret_cast<uchar *>(bitmap.Bits()), bitmap.Width(), bitmap.Height(),
                qsizetype(bitmap.Stride()), QImage::Format_ARGB32);
}

QImage Bitmap32AsQImage(const TBitmap32 &bitmap) {
  if (bitmap.Empty()) return QImage();
  // Given a const pointer, Qt copies the pixels before a write, so the bitmap stays unchanged.
  return QImage(reinterpret_cast<const uchar *>(bitmap.Bits()), bitmap.Width(), bitmap.Height(),
                qsizetype(bitmap.Stride()), QImage::Format_ARGB32);
}

TBitmap32 Bitmap32FromQImage(const QImage &image) {
  TBitmap32 bmp;
  if (image.isNull()) return bmp;
  const QImage src = image.convertToFormat(QImage::Format_ARGB32);
  if (!bmp.SetSize(src.width(), src.height())) return bmp;
  // Goes row by row because the two strides may differ; 3 pixels copy 12 bytes, without padding.
  for (int y = 0; y < src.height(); ++y)
    std::memcpy(bmp.ScanLine(y), src.constScanLine(y), size_t(src.width()) * 4);
  return bmp;
}
