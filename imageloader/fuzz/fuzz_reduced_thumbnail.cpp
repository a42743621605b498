// The thumbnail decoders that reduce as they decode (PNG, TIFF, WebP, BMP)
// over arbitrary bytes, each at the thumbnail size wish the browser gives and
// without a wish, and the same PNG and TIFF readers decoding pictures of
// samples wider than 8 bits whole. A success must be a picture of the
// reduced (or whole) size.

#include <webp/decode.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>

#include "ZELBoxReducer.h"
#include "ZELImageLoader.h"
#include "ZELQtImageIO.h"
#include "ZELReducedDecode.h"

namespace {

// The size the header states, invalid when no reader knows it.
QSize DeclaredSize(const QByteArray &bytes, const QByteArray &format) {
  if (format == "webp") {
    int width = 0, height = 0;
    return WebPGetInfo(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()), &width,
                       &height)
               ? QSize(width, height)
               : QSize();
  }
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  // As the loaders ask it: Qt's PNG reader inflates every text chunk to
  // tell the size, which would make this target slow on them, not the
  // decoders.
  // A top-down BMP states its height as negative; a reader that cannot tell
  // a size answers -1 by -1, which is no size at all.
  const QSize size = QtImageSize(reader);
  if (size.width() <= 0 || size.height() == 0 || size == QSize()) return QSize();
  return QSize(size.width(), std::abs(size.height()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  static QCoreApplication app(*argc, *argv);
  // Qt's readers, asked for the stated size, warn about every broken file.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  for (const QByteArray format : {"png", "tiff", "webp", "bmp"}) {
    // Rows cost time even where the data is missing (a run-length picture
    // that ends at once), and libwebp's lossless decoder the memory of the
    // picture: a few megapixels show what more would, faster.
    const QSize declared = DeclaredSize(bytes, format);
    if (declared.isValid() && qint64(declared.width()) * declared.height() > (qint64(1) << 22)) continue;
    for (int wish : {256, 0}) {
      ThumbnailSizeHint = wish;
      TBitmap32 bitmap;
      QString error;
      if (DecodeReduced(format, bytes, bitmap, &error) != TReducedResult::Decoded) continue;
      if (!declared.isValid()) continue;
      const int factor = ReducedThumbnailFactor(declared.width(), declared.height());
      if (bitmap.Width() != TBoxReducer::ReducedSide(declared.width(), factor) ||
          bitmap.Height() != TBoxReducer::ReducedSide(declared.height(), factor))
        __builtin_trap();
    }
    TBitmap32 whole;
    if (DecodeWideSamples(format, bytes, LM_FULLVIEW, whole) == TReducedResult::Decoded &&
        declared.isValid() && QSize(whole.Width(), whole.Height()) != declared)
      __builtin_trap();
  }
  ThumbnailSizeHint = 0;
  return 0;
}
