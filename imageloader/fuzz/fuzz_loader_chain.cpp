// The loader chain as the programs set it up (Lumivue's default loader
// order, the factory started as at program start) loading arbitrary bytes
// from a file in each load mode, with every kind of metadata, and through
// the viewer's oriented entry. The chain takes file names and loaders pick
// files by their extension, so the bytes go into a file per extension,
// chosen by the bytes' signature as a camera or an editor would name them.
// A success must be a picture of sound size.

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>
#include <cstring>

#include "FuzzFiles.h"
#include "ZELImageLoaderFactory.h"
#include "ZELJpegDecoder.h"
#include "ZELLoaderOrders.h"

namespace {

QTemporaryDir *Scratch = nullptr;

bool StartsWith(const QByteArray &bytes, const char *magic, qsizetype at = 0) {
  return bytes.mid(at, qsizetype(strlen(magic))) == magic;
}

// The extension the bytes would carry; files without a known signature (and
// the TIFF-based raw files, told apart only by their names) get one of a
// few names by their length, so the corpus reaches every loader.
QString ExtensionFor(const QByteArray &b) {
  const auto pick = [&](std::initializer_list<const char *> names) {
    return QString::fromLatin1(names.begin()[size_t(b.size()) % names.size()]);
  };
  if (StartsWith(b, "\xFF\xD8")) return QStringLiteral("jpg");
  if (StartsWith(b, "\x89PNG")) return QStringLiteral("png");
  if (StartsWith(b, "GIF8")) return QStringLiteral("gif");
  if (StartsWith(b, "BM")) return QStringLiteral("bmp");
  if (StartsWith(b, "8BPS")) return QStringLiteral("psd");
  if (StartsWith(b, "RIFF") && StartsWith(b, "WEBP", 8)) return QStringLiteral("webp");
  if (StartsWith(b, "ftyp", 4)) return QStringLiteral("heic");
  if (StartsWith(b, "\0\0\0\x0CjP", 0) || StartsWith(b, "\xFF\x4F\xFF\x51")) return QStringLiteral("jp2");
  if (StartsWith(b, "FUJIFILM")) return QStringLiteral("raf");
  if (StartsWith(b, "IIU\0")) return QStringLiteral("rw2");
  if (StartsWith(b, "II*\0") && StartsWith(b, "CR", 8)) return QStringLiteral("cr2");
  if (StartsWith(b, "II*\0") || StartsWith(b, "MM\0*")) return pick({"tif", "nef", "dng"});
  return pick({"tga", "pcx", "ppm", "ico", "jpg", "png"});
}

// The picture size the header states, 0 when no reader knows it.
qint64 DeclaredPixels(const QByteArray &bytes) {
  TJpegHeaderInfo info;
  if (TZELJpegDecoder::ReadHeader(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()), info))
    return qint64(info.Width) * info.Height;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  return size.isValid() ? qint64(size.width()) * size.height() : 0;
}

void Check(E_LOAD_RESULT result, const TBitmap32 &bitmap) {
  if (result != LOAD_SUCCESS) return;
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0 || int64_t(bitmap.Width()) * bitmap.Height() > TBitmap32::kMaxPixels)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  static QGuiApplication app(*argc, *argv);
  Scratch = new QTemporaryDir;
  StartImageLoaderFactory();
  if (RegisterLoaderOrder(ZeltoolLoaderOrder()).isEmpty()) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  // A picture a few kilobytes cannot fill may state any size (that must be
  // refused cheaply); a larger input stating more than 64 megapixels could
  // be a real picture of that size, which only costs time here.
  if (bytes.size() > 4096 && DeclaredPixels(bytes) > (qint64(1) << 26)) return 0;

  const QString file = Scratch->filePath(QStringLiteral("picture.") + ExtensionFor(bytes));
  WriteFuzzFile(file, bytes);

  ThumbnailSizeHint = 256;
  for (E_LOAD_MODE mode : {LM_THUMBNAIL, LM_PREVIEW, LM_FULLVIEW}) {
    TBitmap32 bitmap;
    TZELMetaData meta;
    Check(ZELLoadImageFromFile(&bitmap, &meta, file, mode, kMetaDataAllKinds), bitmap);
  }
  ThumbnailSizeHint = 0;
  TBitmap32 shown;
  Check(LoadFullViewImage(shown, file, QString(), LM_PREVIEW), shown);
  return 0;
}
