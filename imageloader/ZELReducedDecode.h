#pragma once
// Thumbnails of PNG, TIFF, WebP and BMP files decoded small: libpng, libtiff
// and our own BMP reader hand over rows that are box-reduced as they come
// (ZELBoxReducer.h), libwebp decodes scaled, so a thumbnail never needs the
// memory of the whole picture, however large the file says it is. The
// picture comes as stored (the loader chain turns it by its orientation),
// frame 0 of files with more, as 32-bit BGRA with straight alpha, colours as
// Qt's readers give them (palettes, 16-bit samples narrowed, transparency,
// CMYK TIFF turned into RGB the way libtiff does; no colour profile applied).
// Thread contract: stateless; any thread may decode at any time.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "TBitmap32.h"

enum class TReducedResult {
  Decoded,
  NotHandled,  // a kind of file left to Qt's readers; nothing was decoded
  Failed,      // a broken or refused file; the reason is in the error
};

// Whether files of the format (Qt's name: "png", "tiff", "webp", "bmp") are
// decoded here.
bool DecodesReduced(const QByteArray &format);

// Decodes data, the whole file, reduced by ReducedThumbnailFactor. bitmap is
// set only on Decoded.
TReducedResult DecodeReduced(const QByteArray &format, const QByteArray &data, TBitmap32 &bitmap,
                             QString *error = nullptr);

// How much a width x height picture is reduced for a thumbnail: with the
// calling thread's size wish (ThumbnailSizeHint) the most that keeps the
// shorter side at the wish at least, without one the most up to 8 (as the
// decoders that reduce by DCT scaling) that still covers a cached thumbnail
// (ReducedCoversCachedThumbnail); never past TBoxReducer::kMaxFactor.
int ReducedThumbnailFactor(int width, int height);

// The decoders, one per format. The TIFF reader also reads, at a factor of
// its caller's (above 0), the kinds of page that Qt's reader has no picture
// for (16-bit CMYK).
TReducedResult DecodeReducedPng(const uint8_t *data, size_t size, TBitmap32 &bitmap, QString *error);
TReducedResult DecodeReducedTiff(const uint8_t *data, size_t size, TBitmap32 &bitmap, QString *error,
                                 int factor = 0);
TReducedResult DecodeReducedWebp(const uint8_t *data, size_t size, TBitmap32 &bitmap, QString *error);
TReducedResult DecodeReducedBmp(const uint8_t *data, size_t size, TBitmap32 &bitmap, QString *error);

// For the decoders: Failed with the reason.
TReducedResult ReducedFailure(QString *error, const QString &why);
// For the decoders: Failed unless a picture of that size may be loaded at all
// (TBitmap32's cap on sides and pixels).
bool ReducedSizeAllowed(int64_t width, int64_t height, QString *error);
