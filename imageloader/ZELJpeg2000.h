#pragma once
// JPEG 2000 (JP2 files and bare codestreams) through OpenJPEG from memory,
// into a 32-bit BGRA bitmap: grey, grey with alpha, RGB and RGBA, any
// precision (scaled to 8 bits), subsampled components stretched to the
// picture. The header's size is checked against TBitmap32's cap before the
// tiles are decoded; the library's messages go nowhere.
// Thread contract: stateless; any thread may decode at any time.

#include <QByteArray>
#include <QString>

#include "TBitmap32.h"

bool IsJpeg2000Data(const QByteArray &data);
bool DecodeJpeg2000(const QByteArray &data, TBitmap32 &bitmap, QString *error = nullptr);
// The size from the header alone.
bool Jpeg2000Size(const QByteArray &data, int &width, int &height);
