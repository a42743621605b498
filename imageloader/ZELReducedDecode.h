#pragma once
// Thumbnails of PNG, TIFF, WebP and BMP files decoded small: libpng, libtiff
// and our own BMP reader hand over rows that are box-reduced as they come
// (ZELBoxReducer.h), libwebp decodes scaled, so a thumbnail never needs the
// memory of the whole picture, however large the file says it is. Each
// reads the file where it lies (EncodedBytes.h), the bytes it decodes as it
// decodes them: libtiff only the strips or tiles of the page, a strip or a
// row of tiles at a time; a picture refused by its header costs the header.
// The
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

#include "EncodedBytes.h"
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

// Decodes the file, reduced by ReducedThumbnailFactor. bitmap is set only on
// Decoded.
TReducedResult DecodeReduced(const QByteArray &format, const TEncodedBytes &bytes, TBitmap32 &bitmap,
                             QString *error = nullptr);

// Whether DecodeWideSamples reads files of the format ("png", "tiff").
bool DecodesWideSamples(const QByteArray &format);
// Decodes the file for a load in `mode` (not a thumbnail) when it is a PNG
// of 16-bit samples, a TIFF of 16-bit or floating-point ones or of CMYK, or
// a TIFF of any kind the mode reduces (a preview of a large page): reduced
// as ReducedDecodeDenominator says for the mode (a full view not at all),
// the result held to the pixel budget, from the header before any pixel is
// read. NotHandled, nothing decoded, for other formats and kinds. bitmap is
// set only on Decoded.
TReducedResult DecodeWideSamples(const QByteArray &format, const TEncodedBytes &bytes, E_LOAD_MODE mode,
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
TReducedResult DecodeReducedPng(const TEncodedBytes &bytes, TBitmap32 &bitmap, QString *error,
                                const TReducedRequest &request = {});
TReducedResult DecodeReducedTiff(const TEncodedBytes &bytes, TBitmap32 &bitmap, QString *error,
                                 const TReducedRequest &request = {});
TReducedResult DecodeReducedWebp(const TEncodedBytes &bytes, TBitmap32 &bitmap, QString *error);
TReducedResult DecodeReducedBmp(const TEncodedBytes &bytes, TBitmap32 &bitmap, QString *error);

// A WebP file's picture, an animation's first frame on its canvas, decoded
// by libwebp at 1/factor of the canvas's sides (rounded up; factor 0 as
// ReducedThumbnailFactor says) in any load mode; the canvas is held to the
// pixel budget, with what libwebp holds besides (the compressed bytes, a
// lossless picture whole), before anything of its size is taken. An
// animation is read up to the end of its first frame.
TReducedResult DecodeWebp(const TEncodedBytes &bytes, int factor, TBitmap32 &bitmap,
                          QString *error = nullptr);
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
