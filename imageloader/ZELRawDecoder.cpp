/*
 * Decodes camera raw files by calling into the function table of the decoder module. The decoding
 * calls share one path: fetch the table, open the file as a TRawFile, let the module read through
 * its Reader into a local sink, then move the pixels out. The table comes first, so without the
 * module the file is never opened. The caller's bitmap is assigned only after the last step that
 * can fail.
 */
#include "ZELRawDecoder.h"

#include "ZELDecoderModule.h"
#include "ZELImageLoaderFactory.h"
#include "ZELJpegDecoder.h"

namespace {

// LibRaw reads the file where it lies, through the program's reads of it
// (FileSource.h); only a regular file is opened. A read that failed says
// more than what LibRaw made of it (a read given up is told as the decode
// stopped).
struct TRawFile {
  explicit TRawFile(const QString &filename) : Source(filename), Reader(Source) {}
  bool Opened(QString *error) const {
    if (Source.IsOpen()) return true;
    if (error) *error = Source.Error();
    return false;
  }
  // Returns false in every case, so a failed call can end with it directly. The error text is
  // replaced only for a read that failed without being stopped; otherwise the module's own reason
  // stays.
  bool Explain(QString *error) const {
    if (Source.Failed() && !Source.Stopped() && error) *error = Source.Error();
    return false;
  }
  // Must stay declared before Reader: members are built in this order, and Reader is constructed
  // from Source.
  TFileSource Source;
  TFileSourceReader Reader;
};

}  // namespace

bool IsRawFileName(const QString &filename) {
  return HasFileExtension(filename, {".CR2", ".CRW", ".NEF", ".NRW", ".ERF", ".DCR", ".KDC", ".MRW", ".DNG",
                                     ".PEF", ".SRF", ".RAF", ".ORF", ".ARW", ".SR2", ".RW2", ".MEF", ".RAW",
                                     ".3FR", ".MOS", ".CR3", ".RWL", ".IIQ", ".X3F", ".SRW"});
}

bool TZELRawDecoder::Develop(const QString &filename, bool half, TBitmap32 &bitmap, QString *error) {
  const TDecoderTable *module = DecoderModule(error);
  if (!module) return false;
  TRawFile file(filename);
  if (!file.Opened(error)) return false;
  TBitmapFrameSink sink;
  if (!module->RawDevelop(file.Reader, half, sink, error)) return file.Explain(error);
  bitmap = std::move(sink.Bitmap);
  return true;
}

bool TZELRawDecoder::Thumbnail(const QString &filename, TBitmap32 &bitmap, QString *error) {
  const TDecoderTable *module = DecoderModule(error);
  if (!module) return false;
  TRawFile file(filename);
  if (!file.Opened(error)) return false;
  TBitmapFrameSink sink;
  TRawThumbnail thumbnail;
  if (!module->RawThumbnail(file.Reader, sink, thumbnail, error)) return file.Explain(error);
  // Starts as the pixels the sink received; when the module hands back JPEG bytes instead, the
  // decode below fills it.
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
  if (!module) return false;
  TRawFile file(filename);
  // Explain runs only when RawSize fails, and its false becomes the result.
  return file.Opened(error) &&
         (module->RawSize(file.Reader, half, width, height, error) || file.Explain(error));
}

bool TZELRawDecoder::DevelopUnturned(const QString &filename, TBitmap32 *bitmap, int &width, int &height,
                                     int &librawCode, QString *error) {
  // Cleared ahead of the early returns, so a file that cannot be opened does not leave the
  // caller's old code standing.
  librawCode = 0;
  const TDecoderTable *module = DecoderModule(error);
  if (!module) return false;
  TRawFile file(filename);
  if (!file.Opened(error)) return false;
  TBitmapFrameSink sink;
  if (!module->RawDevelopUnturned(file.Reader, bitmap ? &sink : nullptr, width, height, librawCode, error))
    return file.Explain(error);
  if (bitmap) *bitmap = std::move(sink.Bitmap);
  return true;
}
