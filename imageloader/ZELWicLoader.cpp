#include "ZELWicLoader.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <memory>

#include "AbandonableCall.h"
#include "CustomLog.h"
#include "EncodedBytes.h"
#include "FileSource.h"
#include "IJL2.h"
#include "RegularFile.h"
#include "SafeFileWrite.h"
#include "ZELDecoderModule.h"
#include "ZELExifAdapter.h"
#include "ZELFileMetaData.h"
#include "ZELJpegDecoder.h"
#include "ZELQtImageIO.h"
#include "ZELRawDecoder.h"

namespace {

// libheif decodes from memory: a HEIF file is read whole, up to this.
constexpr qint64 kMaxFileSize = qint64(1) << 30;
// What the content is told by.
constexpr qsizetype kSniffBytes = 64;
// Where a JPEG's EXIF thumbnail is looked for: its APP1 segment follows the
// start of the stream, at most 64 kB long.
constexpr qint64 kExifHeadBytes = qint64(256) << 10;

bool IsJpegData(const QByteArray &data) {
  return data.size() >= 3 && quint8(data[0]) == 0xFF && quint8(data[1]) == 0xD8 && quint8(data[2]) == 0xFF;
}

bool IsTiffData(const QByteArray &data) {
  return data.startsWith(QByteArray("II*\0", 4)) || data.startsWith(QByteArray("MM\0*", 4));
}

}  // namespace

bool IsHeifData(const QByteArray &data) {
  // Every HEIF file starts with its file-type box: other files never need
  // the decoder module to be told apart.
  if (data.size() < 12 || data.mid(4, 4) != "ftyp") return false;
  const TDecoderTable *module = DecoderModule();
  return module &&
         module->HeifCheck(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
}

namespace {

bool DecodeHeifFrom(TDecoderReader &reader, bool thumbnail, TBitmap32 &bitmap, QString *error) {
  const TDecoderTable *module = DecoderModule(error);
  if (!module) return false;
  TBitmapFrameSink sink;
  if (!module->HeifDecode(reader, thumbnail, sink, error)) return false;
  bitmap = std::move(sink.Bitmap);
  return true;
}

bool HeifInfoFrom(TDecoderReader &reader, int &width, int &height, QByteArray *exifTiff) {
  const TDecoderTable *module = DecoderModule();
  return module && module->HeifInfo(reader, width, height, exifTiff);
}

}  // namespace

bool DecodeHeif(TFileSource &file, bool thumbnail, TBitmap32 &bitmap, QString *error) {
  if (!file.IsOpen()) {
    if (error) *error = file.Error();
    return false;
  }
  TFileSourceReader reader(file);
  if (DecodeHeifFrom(reader, thumbnail, bitmap, error)) return true;
  if (file.Failed() && !file.Stopped() && error) *error = file.Error();
  return false;
}

bool DecodeHeif(const QByteArray &data, bool thumbnail, TBitmap32 &bitmap, QString *error) {
  TByteArrayReader reader(data);
  return DecodeHeifFrom(reader, thumbnail, bitmap, error);
}

bool HeifInfo(TFileSource &file, int &width, int &height, QByteArray *exifTiff) {
  TFileSourceReader reader(file);
  return file.IsOpen() && HeifInfoFrom(reader, width, height, exifTiff);
}

bool HeifInfo(const QByteArray &data, int &width, int &height, QByteArray *exifTiff) {
  TByteArrayReader reader(data);
  return HeifInfoFrom(reader, width, height, exifTiff);
}

TZELWicLoader::TZELWicLoader() {
  RaiseQtAllocationLimit();
}

namespace {

// What Qt's image plugins read, less what the suite does not; asking loads
// every plugin, so it is asked on first use only.
const QStringList &QtExtensions() {
  static const QStringList list = [] {
    QStringList l;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
      if (ReadsQtFormat(format.toLower())) l << QLatin1Char('.') + QString::fromLatin1(format).toLower();
    return l;
  }();
  return list;
}

// What libheif decodes here; asking loads the decoder module, so only a
// name of these formats does.
const QStringList &HeifExtensions() {
  static const QStringList list = [] {
    QStringList l;
    bool hevc = false, av1 = false;
    if (const TDecoderTable *module = DecoderModule()) module->HeifDecoders(hevc, av1);
    if (hevc) l << QStringLiteral(".heic") << QStringLiteral(".heif");
    if (av1) l << QStringLiteral(".avif");
    return l;
  }();
  return list;
}

}  // namespace

const QStringList &TZELWicLoader::ExtensionList() const {
  std::call_once(FExtensionListMade, [this] {
    QStringList list = QtExtensions() + HeifExtensions();
    list.removeDuplicates();
    FExtensionList = list;
  });
  return FExtensionList;
}

bool TZELWicLoader::IsValidFormat(const QString &filename) {
  if (!WicAvailable) return false;
  const int slash = int(filename.lastIndexOf(QLatin1Char('/')));
  const int dot = int(filename.lastIndexOf(QLatin1Char('.')));
  if (dot < 0 || dot < slash) return false;
  const QString extension = filename.mid(dot).toLower();
  if (QtExtensions().contains(extension)) return true;
  return HasFileExtension(filename, {".HEIC", ".HEIF", ".AVIF"}) && HeifExtensions().contains(extension);
}

bool TZELWicLoader::IsMetaDataValidFormat(const QString &filename) {
  if (!WicAvailable) return false;
  // In a chain the first bytes are usually at hand already.
  const QByteArray head = FileLeadingBytes(filename, kSniffBytes);
  if (IsHeifData(head) || IsJpegData(head)) return true;
  TFileSource source(filename);
  if (!source.IsOpen()) return false;
  TFileSourceDevice file(source);
  QImageReader reader(&file);
  reader.setDecideFormatFromContent(true);
  return reader.canRead();
}

E_LOAD_RESULT TZELWicLoader::Decode(const TEncodedBytes &bytes, TBitmap32 &bitmap, E_LOAD_MODE LoadMode) {
  const bool thumbnail = LoadMode == LM_THUMBNAIL || LoadMode == LM_EXCLUSIVE_THUMBNAIL;
  QString error;
  const QByteArray head = bytes.Read(0, kSniffBytes);
  if (IsHeifData(head)) {
    // libheif decodes from memory: the file is read whole for it.
    const QByteArray data = bytes.ReadAll(kMaxFileSize);
    if (!data.isEmpty() && DecodeHeif(data, thumbnail, bitmap, &error)) return LOAD_SUCCESS;
  } else {
    if (thumbnail && IsJpegData(head)) {
      // The EXIF segment lies at the start of the stream.
      const QByteArray start = bytes.Read(0, kExifHeadBytes);
      const QByteArray thumb =
          TZELIJL2Loader::ExifThumbnail(reinterpret_cast<const uchar *>(start.constData()), start.size());
      if (!thumb.isEmpty() &&
          TZELJpegDecoder::DecodeThumbnail(reinterpret_cast<const uint8_t *>(thumb.constData()),
                                           size_t(thumb.size()), bitmap))
        return LOAD_SUCCESS;
    }
    if (ReadQtImageBytes(bytes, bitmap, &error, {}, LoadMode)) return LOAD_SUCCESS;
  }
  LoaderDebugLog(QStringLiteral("ZELWicLoader: %1").arg(error));
  if (!CallCancelled()) SetLoadFailureReason(error);
  return LOAD_ERROR;
}

E_LOAD_RESULT TZELWicLoader::LoadFromValidFile(TBitmap32 &bitmap, const QString &filename,
                                               E_LOAD_MODE LoadMode) {
  if (!WicAvailable) return LOAD_ERROR;
  TFileSource source(filename);
  if (!source.IsOpen()) {
    LoaderDebugLog(QStringLiteral("ZELWicLoader: %1").arg(source.Error()));
    return LOAD_ERROR;
  }
  // libheif reads a HEIF file where it lies.
  if (IsHeifData(source.Read(0, kSniffBytes))) {
    QString error;
    if (DecodeHeif(source, LoadMode == LM_THUMBNAIL || LoadMode == LM_EXCLUSIVE_THUMBNAIL, bitmap, &error))
      return LOAD_SUCCESS;
    LoaderDebugLog(QStringLiteral("ZELWicLoader: %1").arg(error));
    if (!CallCancelled()) SetLoadFailureReason(error);
    return LOAD_ERROR;
  }
  return Decode(TEncodedBytes(source), bitmap, LoadMode);
}

E_LOAD_RESULT TZELWicLoader::LoadFromValidStream(TBitmap32 &bitmap, QIODevice &stream, E_LOAD_MODE LoadMode) {
  if (!WicAvailable || stream.isSequential()) return LOAD_ERROR;
  return Decode(TEncodedBytes(stream), bitmap, LoadMode);
}

E_LOAD_RESULT TZELWicLoader::LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                                       TMetaDataType &MetaDataType) {
  TZELImageLoader::LoadMetaDataFromValidFile(MetaData, filename, MetaDataType);
  if (!WicAvailable || !(MetaDataType & (mtExif | mtOrientation))) return LOAD_ERROR;
  // An empty file, or one that cannot be read, is nothing of this loader's.
  const QByteArray head = FileLeadingBytes(filename, kSniffBytes);
  if (head.isEmpty()) return LOAD_ERROR;
  const int before = MetaData.ExifList.Count();
  bool upright = false;
  if (IsHeifData(head)) {
    // HEIF items sit anywhere in the file; libheif reads what it needs.
    TFileSource source(filename);
    int width = 0, height = 0;
    QByteArray tiff;
    if (!HeifInfo(source, width, height, &tiff)) return LOAD_ERROR;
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
    // A raw file read as TIFF: its tags describe the raw picture, which the
    // raw loaders deliver upright, and its first directory is a preview (a
    // DNG's or NEF's small picture), not the picture: the picture's size is
    // the developed size LibRaw states. Where LibRaw cannot read the file,
    // that preview's size is all there is.
    const bool raw = IsTiffData(head) && IsRawFileName(filename);
    TMetaDataType kinds = TMetaDataType(mtExif | mtOrientation | (jpeg ? (MetaDataType & mtImage) : 0));
    if (!jpeg) {
      RouteTiffMessagesToLog();
      // Read where it lies, never mapped (Qt's TIFF reader maps a QFile).
      TFileSource source(filename);
      if (!source.IsOpen()) return LOAD_ERROR;
      TFileSourceDevice file(source);
      QImageReader reader(&file);
      reader.setDecideFormatFromContent(true);
      if (!reader.canRead()) return LOAD_ERROR;
      QSize size;
      int width = 0, height = 0;
      if (raw && (MetaDataType & mtImage) && TZELRawDecoder::Size(filename, false, width, height))
        size = QSize(width, height);
      else
        size = QtImageSize(reader);
      if ((MetaDataType & mtImage) && size.isValid() && size.width() > 0 && size.height() > 0) {
        MetaData.ImageData().FWidth = size.width();
        MetaData.ImageData().FHeight = size.height();
        MetaDataType &= TMetaDataType(~mtImage);
      }
    }
    LoadFileMetaData(filename, MetaData, kinds);
    if (jpeg && (MetaDataType & mtImage) && !(kinds & mtImage)) MetaDataType &= TMetaDataType(~mtImage);
    upright = raw;
  }
  MetaDataType &= TMetaDataType(~(mtExif | mtOrientation));
  MetaData.SetHasEXIF(MetaData.ExifList.Count() > 0);
  if (upright) {
    MetaData.ExifData().FOrientation = 0;
    MetaData.SetOrientation(0);
  }
  return LOAD_INCOMPLETE;
}
