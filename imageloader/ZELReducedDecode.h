#pragma once
// Thumbnails of PNG, TIFF, WebP and BMP files decoded small: libpng, libtiff
// and our own BMP reader hand over rows that are box-reduced as they come
// (ZELBoxReducer.h), libwebp decodes scaled, so a thumbnail never needs the
// memory of the whole picture, however large the file says it is. The
// picture comes as stored (the loader chain turns it by its orientation),
// frame 0 of files with more, as 32-bit BGRA with straight alpha, colours as
// Qt's readers give them (palettes, 16-bit and floating-point samples
// narrowed, transparency, CMYK TIFF turned into RGB the way libtiff does; no
// colour profile applied).
//
// The same PNG and TIFF readers decode the other loads of pictures whose
// samples are wider than 8 bits, which Qt's readers would hold at 8 or 16
// bytes a pixel: their rows become 4-byte pixels as they come.
// Thread contract: stateless; any thread may decode at any time.

#include <QByteArray>
#include <QSize>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "TBitmap32.h"
#include "ZELImageLoader.h"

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

// Whether DecodeWideSamples reads files of the format ("png", "tiff").
bool DecodesWideSamples(const QByteArray &format);
// Decodes data, the whole file, for a load in `mode` (not a thumbnail) when
// it is a PNG of 16-bit samples or a TIFF of 16-bit or floating-point ones
// or of CMYK:
// reduced as ReducedDecodeDenominator says for the mode (a full view not at
// all), the result held to the pixel budget. NotHandled, nothing decoded,
// for other formats and kinds. bitmap is set only on Decoded.
TReducedResult DecodeWideSamples(const QByteArray &format, const QByteArray &data, E_LOAD_MODE mode,
                                 TBitmap32 &bitmap, QString *error = nullptr);

// What a decoder is asked for: a thumbnail of any kind reduced by
// ReducedThumbnailFactor, or (WideOnly) a picture of samples wider than 8
// bits for a load in Mode, reduced as ReducedDecodeDenominator says and held
// to the pixel budget, other kinds NotHandled. A GivenFactor above 0 is the
// reduction instead, its caller having held the size to the budget.
struct TReducedRequest {
  bool WideOnly = false;
  E_LOAD_MODE Mode = LM_THUMBNAIL;
  int GivenFactor = 0;

  int Factor(int width, int height) const;
  // Failed with the reason unless the decoder may deliver a picture of this
  // size, reduced as Factor says.
  bool Allowed(int64_t width, int64_t height, QString *error) const;
};

// How much a width x height picture is reduced for a thumbnail: with the
// calling thread's size wish (ThumbnailSizeHint) the most that keeps the
// shorter side at the wish at least, without one the most up to 8 (as the
// decoders that reduce by DCT scaling) that still covers a cached thumbnail
// (ReducedCoversCachedThumbnail); never past TBoxReducer::kMaxFactor.
int ReducedThumbnailFactor(int width, int height);

// The decoders, one per format. The TIFF reader also reads, at a factor of
// its caller's (GivenFactor), the kinds of page that Qt's reader has no
// picture for (16-bit CMYK).
TReducedResult DecodeReducedPng(const uint8_t *data, size_t size, TBitmap32 &bitmap, QString *error,
                                const TReducedRequest &request = {});
TReducedResult DecodeReducedTiff(const uint8_t *data, size_t size, TBitmap32 &bitmap, QString *error,
                                 const TReducedRequest &request = {});
TReducedResult DecodeReducedWebp(const uint8_t *data, size_t size, TBitmap32 &bitmap, QString *error);
TReducedResult DecodeReducedBmp(const uint8_t *data, size_t size, TBitmap32 &bitmap, QString *error);

// An animated WebP file's first frame on its canvas, decoded by libwebp at
// 1/factor of the canvas's sides (rounded up; factor 0 as
// ReducedThumbnailFactor says) in any load mode; the canvas is held to the
// pixel budget before anything of its size is taken.
// NotHandled for a WebP file without animation and for other files.
TReducedResult DecodeWebpAnimation(const QByteArray &data, int factor, TBitmap32 &bitmap,
                                   QString *error = nullptr);
// Whether a WebP picture delivered at that size fits the pixel budget with
// what libwebp holds besides (a lossless picture whole, whatever the size
// delivered); false with the reason, which is the thread's refusal.
bool WebpWithinBudget(const QByteArray &data, QSize delivered, QString *error = nullptr);
// An animated WebP file's canvas from its first bytes (its extended
// header); an invalid size for other files.
QSize WebpAnimationCanvas(const QByteArray &head);

// For the decoders: Failed with the reason.
TReducedResult ReducedFailure(QString *error, const QString &why);
// For the decoders, between rows and tiles: whether the caller has given the
// decode up (AbandonableCall.h), and the reason then.
bool ReducedDecodeAbandoned();
// The same, telling first how far the decode has come (the rows done, or
// the place in the file), for the watchdog on the decode's progress.
bool ReducedDecodeAbandoned(uint64_t position);
inline constexpr const char *kAbandonedDecode = "the decode was given up";
// For the decoders: Failed unless a picture of that size may be loaded at all
// (TBitmap32's cap on sides and pixels).
bool ReducedSizeAllowed(int64_t width, int64_t height, QString *error);
