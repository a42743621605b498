/*
 * Routes an encoded picture to the decoder of its format and holds the rules those decoders share.
 * The dispatchers pick a decoder by format name; the decoder then calls back here to check the
 * size from the header, choose the reduction factor, and poll between rows for cancellation.
 * Nothing is stored here: the size wish and the cancel state are read through calls outside these
 * functions.
 */
#include "ZELReducedDecode.h"

#include <algorithm>

#include "AbandonableCall.h"
#include "PixelBudget.h"
#include "ZELBoxReducer.h"
#include "ZELImageLoader.h"

bool DecodesReduced(const QByteArray &format) {
  return format == "png" || format == "tiff" || format == "webp" || format == "bmp";
}

TReducedResult DecodeReduced(const QByteArray &format, const TEncodedBytes &bytes, TBitmap32 &bitmap,
                             QString *error) {
  if (format == "png") return DecodeReducedPng(bytes, bitmap, error);
  if (format == "tiff") return DecodeReducedTiff(bytes, bitmap, error);
  if (format == "webp") return DecodeReducedWebp(bytes, bitmap, error);
  if (format == "bmp") return DecodeReducedBmp(bytes, bitmap, error);
  // Reached with error and bitmap untouched, so the caller can still try another reader.
  return TReducedResult::NotHandled;
}

bool DecodesWideSamples(const QByteArray &format) {
  return format == "png" || format == "tiff";
}

TReducedResult DecodeWideSamples(const QByteArray &format, const TEncodedBytes &bytes, E_LOAD_MODE mode,
                                 TBitmap32 &bitmap, QString *error) {
  // GivenFactor stays 0, so Factor derives the reduction from mode.
  const TReducedRequest request{true, mode};
  if (format == "png") return DecodeReducedPng(bytes, bitmap, error, request);
  if (format == "tiff") return DecodeReducedTiff(bytes, bitmap, error, request);
  return TReducedResult::NotHandled;
}

int TReducedRequest::Factor(int width, int height) const {
  if (GivenFactor > 0) return std::min(GivenFactor, TBoxReducer::kMaxFactor);
  return WideOnly ? ReducedDecodeDenominator(width, height, Mode) : ReducedThumbnailFactor(width, height);
}

bool TReducedRequest::Allowed(int64_t width, int64_t height, QString *error) const {
  // Must come first: it bounds both sides before they are narrowed to int below.
  if (!ReducedSizeAllowed(width, height, error)) return false;
  if (!WideOnly) return true;
  const int factor = Factor(int(width), int(height));
  return WithinPixelBudget(TBoxReducer::ReducedSide(int(width), factor),
                           TBoxReducer::ReducedSide(int(height), factor), error);
}

int ReducedThumbnailFactor(int width, int height) {
  const int hint = ThumbnailSizeHint;
  if (hint <= 0) {
    // Tries 8, 7, 6 and so on; 1 is accepted even if it does not cover the thumbnail.
    int factor = 8;
    while (factor > 1 && !ReducedCoversCachedThumbnail(width, height, factor)) --factor;
    return factor;
  }
  const int shorter = std::min(width, height);
  // Past this line shorter - 1 >= hint, so the quotient is at least 1. With shorter 1000 and hint
  // 256, 999 / 255 gives 3: a side of 334, where 4 would give 250. A hint of 1 would divide by
  // zero, hence its own case.
  if (shorter <= hint) return 1;
  // The largest f with ceil(shorter / f) >= hint, that is f <= (shorter - 1) / (hint - 1).
  const int factor = hint == 1 ? shorter : (shorter - 1) / (hint - 1);
  return std::clamp(factor, 1, TBoxReducer::kMaxFactor);
}

bool ReducedDecodeAbandoned() {
  return CallCancelled();
}

bool ReducedDecodeAbandoned(uint64_t position) {
  ReportCallProgress(position);
  return CallCancelled();
}

TReducedResult ReducedFailure(QString *error, const QString &why) {
  if (error) *error = why;
  return TReducedResult::Failed;
}

bool ReducedSizeAllowed(int64_t width, int64_t height, QString *error) {
  // The sides are tested before the product, which keeps the multiplication from overflowing on
  // huge header values.
  if (width > 0 && height > 0 && width <= TBitmap32::kMaxSide && height <= TBitmap32::kMaxSide &&
      width * height <= TBitmap32::kMaxPixels)
    return true;
  ReducedFailure(
      error, QStringLiteral("the picture is %1 x %2 pixels, more than can be loaded").arg(width).arg(height));
  return false;
}
