#include "ZELStdLoader.h"

#include <QBuffer>
#include <QFileInfo>

#include "CustomLog.h"
#include "FileSource.h"
#include "ZELFileMetaData.h"
#include "ZELMagick.h"
#include "ZELQtImageIO.h"
#include "ThumbCacheFolder.h"

namespace {

constexpr qint64 kMaxFileSize = qint64(1) << 30;

// The coders this loader lets ImageMagick run.
bool IsPackCoder(const QString &coder) {
  for (const char *c : {"CUT", "SGI", "PNM", "BMP", "DIB", "GIF", "PSD"})
    if (coder == QLatin1String(c)) return true;
  return false;
}

quint32 Be32(const QByteArray &d, qsizetype at) {
  return (quint32(quint8(d[at])) << 24) | (quint32(quint8(d[at + 1])) << 16) |
         (quint32(quint8(d[at + 2])) << 8) | quint32(quint8(d[at + 3]));
}

// A palette PNG whose transparency table holds values other than 0 and 255
// (partial transparency of palette entries).
bool PartialPaletteTransparency(const QByteArray &png) {
  if (png.size() < 33 || png[25] != 3) return false;  // IHDR colour type
  qsizetype at = 8;
  while (at + 12 <= png.size()) {
    const quint32 length = Be32(png, at);
    if (length > quint32(png.size() - at - 12)) return false;
    const QByteArray type = png.mid(at + 4, 4);
    if (type == "tRNS") {
      for (qsizetype i = 0; i < qsizetype(length); ++i) {
        const quint8 a = quint8(png[at + 8 + i]);
        if (a != 0 && a != 255) return true;
      }
      return false;
    }
    if (type == "IDAT" || type == "IEND") return false;
    at += 12 + qsizetype(length);
  }
  return false;
}

void SetOpaque(TBitmap32 &bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    TColor32 *row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) row[x] |= 0xFF000000u;
  }
}

bool IsEmf(const QByteArray &data) {
  return data.size() > 43 && data.mid(41, 4) == QByteArray("EMF\0", 4);
}

}  // namespace

bool TZELStdLoader::IsValidFormat(const QString &filename) {
  return HasFileExtension(filename, {".BMP", ".EMF", ".PNG", ".TIF", ".TIFF", ".GIF", ".CUT", ".DIB", ".PBM",
                                     ".PPM", ".PSD", ".RGB", ".SGI", ".PSP", ".PSPIMAGE"});
}

E_LOAD_RESULT TZELStdLoader::LoadFromValidFile(TBitmap32 &bitmap, const QString &filename,
                                               E_LOAD_MODE LoadMode) {
  LoaderDebugLog(QStringLiteral("ZELStdLoader: Loading \"%1\" (%2)").arg(filename, LoadModeToText(LoadMode)));
  // ImageMagick's formats (the formats without a signature known by their
  // names) are read where they lie, as ImageMagick needs them.
  if (TFileSource file(filename); file.IsOpen()) {
    const QString coder = SniffMagickCoder(file.Read(0, 4096), filename);
    if (IsPackCoder(coder) || coder == QLatin1String("CUT") || coder == QLatin1String("DIB")) {
      TBitmap32 picture;
      if (MagickDecode(file, coder, picture)) {
        bitmap = std::move(picture);
        return LOAD_SUCCESS;
      }
      LoaderDebugLog(QStringLiteral("ZELStdLoader: Loading failed"));
      return LOAD_ERROR;
    }
  }
  QByteArray data;
  if (!ReadImageFileData(filename, data)) return LOAD_ERROR;
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  // The formats without a signature are known by their names.
  E_LOAD_RESULT result = LOAD_ERROR;
  const QString coder = SniffMagickCoder(data.left(4096), filename);
  if (coder == QLatin1String("CUT") || coder == QLatin1String("DIB")) {
    TBitmap32 picture;
    QString error;
    if (MagickDecode(data, coder, picture, &error)) {
      bitmap = std::move(picture);
      result = LOAD_SUCCESS;
    }
  } else {
    result = LoadFromStream(bitmap, buffer, LoadMode);
  }
  if (result != LOAD_SUCCESS) LoaderDebugLog(QStringLiteral("ZELStdLoader: Loading failed"));
  return result;
}

E_LOAD_RESULT TZELStdLoader::LoadFromStream(TBitmap32 &bitmap, QIODevice &Stream, E_LOAD_MODE LoadMode) {
  try {
    if (!Stream.seek(0)) return LOAD_ERROR;
    // A stream larger than any picture file read here is not one.
    if (Stream.size() - Stream.pos() > kMaxFileSize) return LOAD_ERROR;
    const QByteArray data = Stream.readAll();
    TBitmap32 picture;
    QString error;
    const QString coder = SniffMagickCoder(data.left(4096), QString());
    if (IsPackCoder(coder)) {
      if (!MagickDecode(data, coder, picture, &error)) return LOAD_ERROR;
    } else if (coder == QLatin1String("TIFF")) {
      if (!ReadQtImageData(data, picture, &error, "tiff", LoadMode)) return LOAD_ERROR;
    } else if (data.startsWith("\x89PNG")) {
      if (!ReadQtImageData(data, picture, &error, "png", LoadMode)) return LOAD_ERROR;
      // Qt keeps a single transparent colour and an alpha channel; a palette
      // with partly transparent entries is shown opaque.
      if (PartialPaletteTransparency(data)) SetOpaque(picture);
    } else if (IsEmf(data)) {
      return LOAD_ERROR;  // no reader for enhanced metafiles here
    } else {
      if (!ReadQtImageData(data, picture, &error, "bmp", LoadMode)) return LOAD_ERROR;
      SetOpaque(picture);
    }
    bitmap = std::move(picture);
    return LOAD_SUCCESS;
  } catch (...) {
    return LOAD_ERROR;
  }
}

E_LOAD_RESULT TZELStdLoader::LoadMetaDataFromFile(TZELMetaData *MetaData, const QString &filename,
                                                  TMetaDataType &MetaDataType) {
  try {
    if (!MetaData) return LOAD_INVALID_FILE_FORMAT;
    return LoadMetaDataFromValidFile(*MetaData, filename, MetaDataType);
  } catch (...) {
    return LOAD_INVALID_FILE_FORMAT;
  }
}

E_LOAD_RESULT TZELStdLoader::LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                                       TMetaDataType &MetaDataType) {
  TZELImageLoader::LoadMetaDataFromValidFile(MetaData, filename, MetaDataType);
  TMetaDataType kinds = TMetaDataType(MetaDataType & (mtZEL | mtXMP | mtIPTC | mtICC));
  if (kinds) {
    LoadFileMetaData(filename, MetaData, kinds);
    // The record kind is done whether or not the file had one.
    MetaDataType = TMetaDataType((MetaDataType & ~(mtZEL | mtXMP | mtIPTC | mtICC)) | (kinds & ~mtZEL));
  }
  return MetaDataType == 0 ? LOAD_SUCCESS : LOAD_INCOMPLETE;
}

E_LOAD_RESULT TZELStdLoader::SaveToStream(const TBitmap32 &bitmap, TZELMetaData *, QIODevice &stream) {
  QByteArray data;
  if (!WriteQtImage(bitmap, "bmp", -1, data)) return LOAD_ERROR;
  return stream.write(data) == data.size() ? LOAD_SUCCESS : LOAD_ERROR;
}

E_LOAD_RESULT TZELStdLoader::SaveToNamedStream(const TBitmap32 &bitmap, TZELMetaData *MetaData,
                                               QIODevice &stream, const QString &filename) {
  const char *format = nullptr;
  if (HasFileExtension(filename, {".BMP", ".DIB"})) return SaveToStream(bitmap, MetaData, stream);
  if (HasFileExtension(filename, {".PNG"}))
    format = "png";
  else if (HasFileExtension(filename, {".TIF", ".TIFF"}))
    format = "tiff";
  else
    return LOAD_ERROR;  // no writer for the other names
  QByteArray data;
  if (!WriteQtImage(bitmap, format, -1, data)) return LOAD_ERROR;
  return stream.write(data) == data.size() ? LOAD_SUCCESS : LOAD_ERROR;
}

E_LOAD_RESULT TZELStdLoader::SaveThumbFile(const TBitmap32 &bitmap, const QString &filename, int) {
  if (!CreateFolderForCacheFile(filename)) return LOAD_ERROR;
  QByteArray data;
  if (!WriteQtImage(bitmap, "bmp", -1, data)) return LOAD_ERROR;
  return ReplaceCacheFile(filename, data) ? LOAD_SUCCESS : LOAD_ERROR;
}
