#include "ZELWicLoader.h"

#include <libheif/heif.h>
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <memory>

#include "CustomLog.h"
#include "IJL2.h"
#include "SafeFileWrite.h"
#include "ZELExifAdapter.h"
#include "ZELFileMetaData.h"
#include "ZELJpegDecoder.h"
#include "ZELQtImageIO.h"
#include "ZELRawDecoder.h"

namespace {

constexpr qint64 kMaxFileSize = qint64(1) << 30;

bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

struct THeifContextFree {
  void operator()(heif_context *c) const { heif_context_free(c); }
};
struct THeifHandleFree {
  void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct THeifImageFree {
  void operator()(heif_image *i) const { heif_image_release(i); }
};

// The context over data (which must outlive it) and its primary image.
bool OpenHeif(const QByteArray &data, std::unique_ptr<heif_context, THeifContextFree> &context,
              std::unique_ptr<heif_image_handle, THeifHandleFree> &primary, QString *error) {
  context.reset(heif_context_alloc());
  if (!context) return Fail(error, QStringLiteral("out of memory"));
  heif_error e = heif_context_read_from_memory_without_copy(context.get(), data.constData(),
                                                            size_t(data.size()), nullptr);
  if (e.code != heif_error_Ok) return Fail(error, QString::fromUtf8(e.message));
  heif_image_handle *handle = nullptr;
  e = heif_context_get_primary_image_handle(context.get(), &handle);
  if (e.code != heif_error_Ok || !handle) return Fail(error, QString::fromUtf8(e.message));
  primary.reset(handle);
  return true;
}

bool SizeAllowed(int width, int height) {
  return width > 0 && height > 0 && width <= TBitmap32::kMaxSide && height <= TBitmap32::kMaxSide &&
         qint64(width) * height <= TBitmap32::kMaxPixels;
}

bool IsJpegData(const QByteArray &data) {
  return data.size() >= 3 && quint8(data[0]) == 0xFF && quint8(data[1]) == 0xD8 && quint8(data[2]) == 0xFF;
}

bool IsTiffData(const QByteArray &data) {
  return data.startsWith(QByteArray("II*\0", 4)) || data.startsWith(QByteArray("MM\0*", 4));
}

}  // namespace

bool IsHeifData(const QByteArray &data) {
  if (data.size() < 12) return false;
  const heif_filetype_result kind = heif_check_filetype(reinterpret_cast<const uint8_t *>(data.constData()),
                                                        int(std::min<qsizetype>(data.size(), 64)));
  return kind == heif_filetype_yes_supported || kind == heif_filetype_maybe;
}

bool DecodeHeif(const QByteArray &data, bool thumbnail, TBitmap32 &bitmap, QString *error) {
  std::unique_ptr<heif_context, THeifContextFree> context;
  std::unique_ptr<heif_image_handle, THeifHandleFree> handle;
  if (!OpenHeif(data, context, handle, error)) return false;
  if (thumbnail && heif_image_handle_get_number_of_thumbnails(handle.get()) > 0) {
    heif_item_id id = 0;
    heif_image_handle *thumb = nullptr;
    if (heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), &id, 1) == 1 &&
        heif_image_handle_get_thumbnail(handle.get(), id, &thumb).code == heif_error_Ok && thumb)
      handle.reset(thumb);
  }
  const int width = heif_image_handle_get_width(handle.get()),
            height = heif_image_handle_get_height(handle.get());
  if (!SizeAllowed(width, height)) return Fail(error, QStringLiteral("the picture's size is not usable"));
  heif_image *raw = nullptr;
  const heif_error e =
      heif_decode_image(handle.get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
  if (e.code != heif_error_Ok || !raw) return Fail(error, QString::fromUtf8(e.message));
  std::unique_ptr<heif_image, THeifImageFree> image(raw);
  const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t *pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!pixels || !SizeAllowed(w, h) || stride < w * 4)
    return Fail(error, QStringLiteral("damaged HEIF picture"));
  TBitmap32 result;
  if (!result.SetSize(w, h)) return Fail(error, QStringLiteral("out of memory"));
  for (int y = 0; y < h; ++y) {
    const uint8_t *p = pixels + size_t(y) * size_t(stride);
    TColor32 *row = result.ScanLine(y);
    for (int x = 0; x < w; ++x, p += 4) row[x] = Color32(p[0], p[1], p[2], p[3]);
  }
  bitmap = std::move(result);
  return true;
}

bool HeifInfo(const QByteArray &data, int &width, int &height, QByteArray *exifTiff) {
  std::unique_ptr<heif_context, THeifContextFree> context;
  std::unique_ptr<heif_image_handle, THeifHandleFree> handle;
  if (!OpenHeif(data, context, handle, nullptr)) return false;
  width = heif_image_handle_get_width(handle.get());
  height = heif_image_handle_get_height(handle.get());
  if (exifTiff) {
    exifTiff->clear();
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) == 1) {
      const size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
      if (size > 4 && size < size_t(64) << 20) {
        QByteArray block(qsizetype(size), '\0');
        if (heif_image_handle_get_metadata(handle.get(), id, block.data()).code == heif_error_Ok) {
          // The item starts with the offset of the TIFF header after it.
          const quint32 offset = (quint32(quint8(block[0])) << 24) | (quint32(quint8(block[1])) << 16) |
                                 (quint32(quint8(block[2])) << 8) | quint32(quint8(block[3]));
          if (offset < size - 4) *exifTiff = block.mid(qsizetype(4 + offset));
        }
      }
    }
  }
  return true;
}

TZELWicLoader::TZELWicLoader() {
  RaiseQtAllocationLimit();
  QStringList list;
  for (const QByteArray &format : QImageReader::supportedImageFormats())
    list << QLatin1Char('.') + QString::fromLatin1(format).toLower();
  if (heif_have_decoder_for_format(heif_compression_HEVC))
    list << QStringLiteral(".heic") << QStringLiteral(".heif");
  if (heif_have_decoder_for_format(heif_compression_AV1)) list << QStringLiteral(".avif");
  list.removeDuplicates();
  FExtensionList = list;
}

bool TZELWicLoader::IsValidFormat(const QString &filename) {
  if (!WicAvailable) return false;
  const int slash = int(filename.lastIndexOf(QLatin1Char('/')));
  const int dot = int(filename.lastIndexOf(QLatin1Char('.')));
  if (dot < 0 || dot < slash) return false;
  return FExtensionList.contains(filename.mid(dot), Qt::CaseInsensitive);
}

bool TZELWicLoader::IsMetaDataValidFormat(const QString &filename) {
  if (!WicAvailable) return false;
  QFile file(filename);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.peek(64);
  if (IsHeifData(head) || IsJpegData(head)) return true;
  QImageReader reader(&file);
  reader.setDecideFormatFromContent(true);
  return reader.canRead();
}

E_LOAD_RESULT TZELWicLoader::Decode(const QByteArray &data, TBitmap32 &bitmap, E_LOAD_MODE LoadMode) {
  const bool thumbnail = LoadMode == LM_THUMBNAIL || LoadMode == LM_EXCLUSIVE_THUMBNAIL;
  QString error;
  if (IsHeifData(data.left(64))) {
    if (DecodeHeif(data, thumbnail, bitmap, &error)) return LOAD_SUCCESS;
  } else {
    if (thumbnail && IsJpegData(data)) {
      const QByteArray thumb =
          TZELIJL2Loader::ExifThumbnail(reinterpret_cast<const uchar *>(data.constData()), data.size());
      if (!thumb.isEmpty() && TZELJpegDecoder::Decode(reinterpret_cast<const uint8_t *>(thumb.constData()),
                                                      size_t(thumb.size()), 1, bitmap))
        return LOAD_SUCCESS;
    }
    if (ReadQtImageData(data, bitmap, &error)) return LOAD_SUCCESS;
  }
  LoaderDebugLog(QStringLiteral("ZELWicLoader: %1").arg(error));
  return LOAD_ERROR;
}

E_LOAD_RESULT TZELWicLoader::LoadFromValidFile(TBitmap32 &bitmap, const QString &filename,
                                               E_LOAD_MODE LoadMode) {
  if (!WicAvailable) return LOAD_ERROR;
  QByteArray data;
  QString error;
  if (!ReadWholeFile(filename, data, &error, kMaxFileSize)) {
    LoaderDebugLog(QStringLiteral("ZELWicLoader: %1").arg(error));
    return LOAD_ERROR;
  }
  return Decode(data, bitmap, LoadMode);
}

E_LOAD_RESULT TZELWicLoader::LoadFromValidStream(TBitmap32 &bitmap, QIODevice &stream, E_LOAD_MODE LoadMode) {
  if (!WicAvailable || !stream.seek(0) || stream.size() > kMaxFileSize) return LOAD_ERROR;
  return Decode(stream.readAll(), bitmap, LoadMode);
}

E_LOAD_RESULT TZELWicLoader::LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                                       TMetaDataType &MetaDataType) {
  TZELImageLoader::LoadMetaDataFromValidFile(MetaData, filename, MetaDataType);
  if (!WicAvailable || !(MetaDataType & (mtExif | mtOrientation))) return LOAD_ERROR;
  QFile file(filename);
  if (!file.open(QIODevice::ReadOnly)) return LOAD_ERROR;
  const QByteArray head = file.peek(64);
  const int before = MetaData.ExifList.Count();
  bool upright = false;
  if (IsHeifData(head)) {
    // HEIF items sit anywhere in the file; libheif reads it from memory.
    QByteArray data;
    if (!ReadWholeFile(filename, data, nullptr, kMaxFileSize)) return LOAD_ERROR;
    int width = 0, height = 0;
    QByteArray tiff;
    if (!HeifInfo(data, width, height, &tiff)) return LOAD_ERROR;
    if ((MetaDataType & mtImage) && width > 0 && height > 0) {
      MetaData.ImageData().FWidth = width;
      MetaData.ImageData().FHeight = height;
      MetaDataType &= TMetaDataType(~mtImage);
    }
    if (!tiff.isEmpty() && TZELExifAdapter::DecodeTiffBlock(tiff, MetaData.ExifList))
      for (int i = before; i < MetaData.ExifList.Count(); ++i)
        MetaData.FillExifData(&MetaData.ExifList.At(i));
    upright = true;  // libheif applies the container's turn and mirror
  } else {
    // A JPEG's size comes with its EXIF from the one read of its head.
    const bool jpeg = IsJpegData(head);
    TMetaDataType kinds = TMetaDataType(mtExif | mtOrientation | (jpeg ? (MetaDataType & mtImage) : 0));
    if (!jpeg) {
      QImageReader reader(&file);
      reader.setDecideFormatFromContent(true);
      if (!reader.canRead()) return LOAD_ERROR;
      const QSize size = reader.size();
      if ((MetaDataType & mtImage) && size.isValid() && size.width() > 0 && size.height() > 0) {
        MetaData.ImageData().FWidth = size.width();
        MetaData.ImageData().FHeight = size.height();
        MetaDataType &= TMetaDataType(~mtImage);
      }
    }
    file.close();
    LoadFileMetaData(filename, MetaData, kinds);
    if (jpeg && (MetaDataType & mtImage) && !(kinds & mtImage)) MetaDataType &= TMetaDataType(~mtImage);
    // A raw file read as TIFF: its tags describe the raw picture, which the
    // raw loaders deliver upright.
    upright = IsTiffData(head) && IsRawFileName(filename);
  }
  MetaDataType &= TMetaDataType(~(mtExif | mtOrientation));
  MetaData.SetHasEXIF(MetaData.ExifList.Count() > 0);
  if (upright) {
    MetaData.ExifData().FOrientation = 0;
    MetaData.SetOrientation(0);
  }
  return LOAD_INCOMPLETE;
}
