#include "ZELRawDecoder.h"

#include <QFile>

#include "ZELDecoderModule.h"
#include "ZELImageLoaderFactory.h"
#include "ZELJpegDecoder.h"

bool IsRawFileName(const QString &filename) {
  return HasFileExtension(filename, {".CR2", ".CRW", ".NEF", ".NRW", ".ERF", ".DCR", ".KDC", ".MRW", ".DNG",
                                     ".PEF", ".SRF", ".RAF", ".ORF", ".ARW", ".SR2", ".RW2", ".MEF", ".RAW",
                                     ".3FR", ".MOS", ".CR3", ".RWL", ".IIQ", ".X3F", ".SRW"});
}

bool TZELRawDecoder::Develop(const QString &filename, bool half, TBitmap32 &bitmap, QString *error) {
  const TDecoderTable *module = DecoderModule(error);
  if (!module) return false;
  TBitmapFrameSink sink;
  if (!module->RawDevelop(QFile::encodeName(filename).constData(), half, sink, error)) return false;
  bitmap = std::move(sink.Bitmap);
  return true;
}

bool TZELRawDecoder::Thumbnail(const QString &filename, TBitmap32 &bitmap, QString *error) {
  const TDecoderTable *module = DecoderModule(error);
  if (!module) return false;
  TBitmapFrameSink sink;
  TRawThumbnail thumbnail;
  if (!module->RawThumbnail(QFile::encodeName(filename).constData(), sink, thumbnail, error)) return false;
  TBitmap32 result = std::move(sink.Bitmap);
  if (!thumbnail.Jpeg.isEmpty() &&
      !TZELJpegDecoder::Decode(reinterpret_cast<const uint8_t *>(thumbnail.Jpeg.constData()),
                               size_t(thumbnail.Jpeg.size()), 1, result, error))
    return false;
  ApplyExifOrientation(result, thumbnail.Orientation);
  bitmap = std::move(result);
  return true;
}

bool TZELRawDecoder::Size(const QString &filename, bool half, int &width, int &height, QString *error) {
  const TDecoderTable *module = DecoderModule(error);
  return module && module->RawSize(QFile::encodeName(filename).constData(), half, width, height, error);
}

bool TZELRawDecoder::DevelopUnturned(const QString &filename, TBitmap32 *bitmap, int &width, int &height,
                                     int &librawCode, QString *error) {
  librawCode = 0;
  const TDecoderTable *module = DecoderModule(error);
  if (!module) return false;
  TBitmapFrameSink sink;
  if (!module->RawDevelopUnturned(QFile::encodeName(filename).constData(), bitmap ? &sink : nullptr, width,
                                  height, librawCode, error))
    return false;
  if (bitmap) *bitmap = std::move(sink.Bitmap);
  return true;
}
