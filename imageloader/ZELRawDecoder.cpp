#include "ZELRawDecoder.h"

#include "RegularFile.h"
#include "ZELDecoderModule.h"
#include "ZELImageLoaderFactory.h"
#include "ZELJpegDecoder.h"

namespace {

// LibRaw opens files by name: it is given the opened regular file's own name,
// so a pipe or device is refused before it, and no other file can take the
// name's place in between.
bool OpenForLibRaw(const QString &filename, TRegularFile &file, QString *error) {
  file = TRegularFile(filename);
  if (file.IsOpen()) return true;
  if (error) *error = file.Error();
  return false;
}

}  // namespace

bool IsRawFileName(const QString &filename) {
  return HasFileExtension(filename, {".CR2", ".CRW", ".NEF", ".NRW", ".ERF", ".DCR", ".KDC", ".MRW", ".DNG",
                                     ".PEF", ".SRF", ".RAF", ".ORF", ".ARW", ".SR2", ".RW2", ".MEF", ".RAW",
                                     ".3FR", ".MOS", ".CR3", ".RWL", ".IIQ", ".X3F", ".SRW"});
}

bool TZELRawDecoder::Develop(const QString &filename, bool half, TBitmap32 &bitmap, QString *error) {
  const TDecoderTable *module = DecoderModule(error);
  TRegularFile file;
  if (!module || !OpenForLibRaw(filename, file, error)) return false;
  TBitmapFrameSink sink;
  if (!module->RawDevelop(file.ProcPath().constData(), half, sink, error)) return false;
  bitmap = std::move(sink.Bitmap);
  return true;
}

bool TZELRawDecoder::Thumbnail(const QString &filename, TBitmap32 &bitmap, QString *error) {
  const TDecoderTable *module = DecoderModule(error);
  TRegularFile file;
  if (!module || !OpenForLibRaw(filename, file, error)) return false;
  TBitmapFrameSink sink;
  TRawThumbnail thumbnail;
  if (!module->RawThumbnail(file.ProcPath().constData(), sink, thumbnail, error)) return false;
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
  TRegularFile file;
  return module && OpenForLibRaw(filename, file, error) &&
         module->RawSize(file.ProcPath().constData(), half, width, height, error);
}

bool TZELRawDecoder::DevelopUnturned(const QString &filename, TBitmap32 *bitmap, int &width, int &height,
                                     int &librawCode, QString *error) {
  librawCode = 0;
  const TDecoderTable *module = DecoderModule(error);
  TRegularFile file;
  if (!module || !OpenForLibRaw(filename, file, error)) return false;
  TBitmapFrameSink sink;
  if (!module->RawDevelopUnturned(file.ProcPath().constData(), bitmap ? &sink : nullptr, width,
                                  height, librawCode, error))
    return false;
  if (bitmap) *bitmap = std::move(sink.Bitmap);
  return true;
}
