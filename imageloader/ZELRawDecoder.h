#pragma once
// Camera raw files through LibRaw, for every loader that develops them (the
// wide-format loader and the Canon raw loader): the picture developed with
// the camera's white balance, at half size when asked, always upright (LibRaw
// turns it by the camera's orientation), and the camera's embedded
// thumbnail, turned the same way. Each call has its own heap-allocated
// LibRaw object (the object is large and not shared between threads).
// Sizes are checked against TBitmap32's cap before anything is developed.
// LibRaw lives in the decoder module (ZELDecoderModule.h), opened on first use.
// Thread contract: stateless; any thread may call at any time.

#include <QByteArray>
#include <QString>

#include "TBitmap32.h"

// The raw formats' extensions (with the dot, any case).
bool IsRawFileName(const QString &filename);

class TZELRawDecoder {
 public:
  // Develops the file into bitmap; half halves both sides (the sensor's
  // 2 x 2 blocks become one pixel). False with a reason, bitmap untouched.
  static bool Develop(const QString &filename, bool half, TBitmap32 &bitmap, QString *error = nullptr);
  // The embedded thumbnail, decoded (JPEG through the JPEG decoder) and
  // turned upright. False when the file has none or it cannot be decoded.
  static bool Thumbnail(const QString &filename, TBitmap32 &bitmap, QString *error = nullptr);
  // The developed size (upright, full or half) without developing.
  static bool Size(const QString &filename, bool half, int &width, int &height, QString *error = nullptr);
  // The picture as the sensor lies, never turned (for loaders that turn by
  // the file's own orientation), at full size; with a null bitmap only its
  // size. librawCode receives LibRaw's error code (0 when it failed at
  // nothing, e.g. a missing decoder module).
  static bool DevelopUnturned(const QString &filename, TBitmap32 *bitmap, int &width, int &height,
                              int &librawCode, QString *error = nullptr);
};
