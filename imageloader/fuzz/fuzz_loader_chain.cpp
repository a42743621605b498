// The loader chain as the programs set it up (Lumivue's default loader
// order, the factory started as at program start) loading arbitrary bytes
// from a file in each load mode, the thumbnail and the full view with every
// kind of metadata, the preview through the viewer's oriented entry. The chain takes file names and loaders
// pick files by their extension, so the bytes go into a file per extension, chosen by the bytes' signature as
// a camera or an editor would name them. A success must be a picture of sound size.

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>

#include "FuzzFiles.h"
#include "ZELImageLoaderFactory.h"
#include "ZELJpegDecoder.h"
#include "ZELLoaderOrders.h"
#include "ZELQtImageIO.h"
#include "ZELRawDecoder.h"

namespace {

QTemporaryDir *Scratch = nullptr;

// magic is a literal, which may hold zero bytes.
template <size_t N>
bool StartsWith(const QByteArray &bytes, const char (&magic)[N], qsizetype at = 0) {
  return bytes.mid(at, qsizetype(N - 1)) == QByteArrayView(magic, qsizetype(N - 1));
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
  if (StartsWith(b, "\0\0\0\x0CjP") || StartsWith(b, "\xFF\x4F\xFF\x51")) return QStringLiteral("jp2");
  if (StartsWith(b, "\0\0\x01\0")) return QStringLiteral("ico");
  if (StartsWith(b, "icns")) return QStringLiteral("icns");
  if (StartsWith(b, "#define")) return QStringLiteral("xbm");
  if (StartsWith(b, "FUJIFILM")) return QStringLiteral("raf");
  if (StartsWith(b, "IIU\0")) return QStringLiteral("rw2");
  if (StartsWith(b, "II*\0") && StartsWith(b, "CR", 8)) return QStringLiteral("cr2");
  if (StartsWith(b, "II*\0") || StartsWith(b, "MM\0*")) return pick({"tif", "nef", "dng"});
  return pick({"tga", "pcx", "ppm", "ico", "jpg", "png"});
}

// The picture size the header states, 0 when no reader knows it.
qint64 DeclaredPixels(const QString &file, const QByteArray &bytes) {
  if (IsRawFileName(file)) {
    int width = 0, height = 0;
    return TZELRawDecoder::Size(file, false, width, height) ? qint64(width) * height : 0;
  }
  TJpegHeaderInfo info;
  if (TZELJpegDecoder::ReadHeader(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()),
                                  info))
    return qint64(info.Width) * info.Height;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Qt's WebP reader takes an animation's canvas when asked its size.
  const QSize size = reader.canRead() ? QtImageSize(reader) : QSize();
  return size.isValid() ? qint64(size.width()) * size.height() : 0;
}

void Check(E_LOAD_RESULT result, const TBitmap32 &bitmap) {
  if (result != LOAD_SUCCESS) return;
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0 ||
      int64_t(bitmap.Width()) * bitmap.Height() > TBitmap32::kMaxPixels)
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
  const QString file = Scratch->filePath(QStringLiteral("picture.") + ExtensionFor(bytes));
  WriteFuzzFile(file, bytes);
  // A picture a few kilobytes cannot fill may state any size (that must be
  // refused cheaply); a larger input stating more than 64 megapixels could
  // be a real picture of that size, which only costs time here. So does a
  // full-size decode of more than 4 megapixels (a raw file's develop takes
  // seconds per megapixel under the sanitizers): those are loaded only as
  // thumbnails and previews.
  const qint64 declared = DeclaredPixels(file, bytes);
  if (bytes.size() > 4096 && declared > (qint64(1) << 26)) return 0;

  ThumbnailSizeHint = 256;
  TBitmap32 thumbnail;
  TZELMetaData meta;
  Check(ZELLoadImageFromFile(&thumbnail, &meta, file, LM_THUMBNAIL, kMetaDataAllKinds), thumbnail);
  ThumbnailSizeHint = 0;
  TBitmap32 shown;
  Check(LoadFullViewImage(shown, file, QString(), LM_PREVIEW), shown);
  if (declared <= (qint64(1) << 22)) {
    TBitmap32 full;
    TZELMetaData fullMeta;
    Check(ZELLoadImageFromFile(&full, &fullMeta, file, LM_FULLVIEW, kMetaDataAllKinds), full);
  }
  return 0;
}
