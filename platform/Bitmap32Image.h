#pragma once
// A QImage that draws straight into a TBitmap32's pixels (no copy). The
// bitmap must outlive the image and keep its size while the image is used.

#include <QImage>

#include "TBitmap32.h"

QImage Bitmap32AsQImage(TBitmap32 &bitmap);
QImage Bitmap32AsQImage(const TBitmap32 &bitmap);  // read-only view

// Copies a QImage of any format into a new bitmap.
TBitmap32 Bitmap32FromQImage(const QImage &image);
