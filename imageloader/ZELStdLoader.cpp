/*
 * Loads a picture by telling its format from the first bytes and sending it to ImageMagick or to
 * Qt's reader, and writes pictures back as BMP, PNG or TIFF. A load by file name tries ImageMagick
 * on the open file first, then hands other content to the routine that also serves streams. Both
 * decode into a local bitmap and move it out after success, so a failed load leaves the caller's
 * picture as it was. Metadata goes its own way, through a mask that enters as the kinds wanted and
 * comes back as those still missing.
 */
#include "ZELStdLoader.h"

#include <QFileInfo>

#include "CustomLog.h"
#include "EncodedBytes.h"
#include "FileSource.h"
#include "ThumbCacheFolder.h"
#include "ZELFileMetaData.h"
#include "ZELMagick.h"
#include "ZELQtImageIO.h"

namespace {

// The first bytes the content is told by.
constexpr qint64 kSniffBytes = 4096;
// ImageMagick decodes from memory: the file is read whole for it, up to this.
constexpr qint64 kMaxMagickFile = qint64(1) << 30;

// The coders this loader lets ImageMagick run.
bool IsPackCoder(const QString &coder) {
  for (const char *c : {"CUT", "SGI", "PNM", "BMP", "DIB", "GIF", "PSD"})
    if (coder == QLatin1String(c)) return true;
  return false;
}

// PNG stores chunk lengths high byte first. The quint8 casts keep a byte of 0x80 or more from
// being sign-extended where char is signed: 00 00 01 2C gives 300 and 00 00 00 80 gives 128.
quint32 Be32(const char *d) {
  return (quint32(quint8(d[0])) << 24) | (quint32(quint8(d[1])) << 16) | (quint32(quint8(d[2])) << 8) |
         quint32(quint8(d[3]));
}

// A palette PNG whose transparency table holds values other than 0 and 255
// (partial transparency of palette entries). The chunks before the picture
// data are walked where they lie.
bool PartialPaletteTransparency(const TEncodedBytes &png) {
  // 33 bytes hold the 8-byte signature and the whole IHDR chunk (length 4, type 4, data 13, CRC
  // 4). The colour type comes after width, height and bit depth, at 8 + 8 + 4 + 4 + 1 = 25, and 3
  // means a palette.
  const QByteArray head = png.Read(0, 33);
  if (head.size() < 33 || head[25] != 3) return false;  // IHDR colour type
  qint64 at = 8;
  char header[8];
  while (at + 12 <= png.Size() && png.ReadExactAt(at, header, 8)) {
    const quint32 length = Be32(header);
    // The loop condition has made sure that 12 bytes remain from here, so the difference is not
    // negative and cannot turn into a huge number in the cast. A length reaching past the end of
    // the file stops the walk.
    if (length > quint64(png.Size() - at - 12)) return false;
    const QByteArrayView type(header + 4, 4);
    if (type == "tRNS") {
      const QByteArray alphas = png.Read(at + 8, length);
      for (const char a : alphas)
        if (quint8(a) != 0 && quint8(a) != 255) return true;
      return false;
    }
    // The PNG standard puts tRNS before the first IDAT, so once the picture data is reached there
    // is no table to find.
    if (type == "IDAT" || type == "IEND") return false;
    // Length, type and CRC make the 12 bytes around the data: from 8, an IHDR of 13 data bytes
    // leads to 33.
    at += 12 + qint64(length);
  }
  return false;
}

// Sets alpha to 255 and keeps the colours, so 0x00102030 becomes 0xFF102030.
void SetOpaque(TBitmap32 &bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    TColor32 *row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) row[x] |= 0xFF000000u;
  }
}

// The signature " EMF" stands at offset 40 of the header; the comparison covers its last three
// letters and the zero low byte of the version field after it.
bool IsEmf(const QByteArray &data) {
  return data.size() > 43 && data.mid(41, 4) == QByteArray("EMF\0", 4);
}

// ImageMagick's decode of the file, which it takes from memory.
bool MagickDecodeBytes(const TEncodedBytes &bytes, const QString &coder, TBitmap32 &bitmap, QString *error) {
  const QByteArray data = bytes.ReadAll(kMaxMagickFile);
  // An empty array stands for failure here, an empty file included; Stopped() tells a decode given
  // up from a file that could not be read.
  if (data.isEmpty()) {
    if (error)
      *error = bytes.Stopped() ? QStringLiteral("the decode was given up")
                               : QStringLiteral("the file cannot be read whole (%1 bytes)").arg(bytes.Size());
    return false;
  }
  return MagickDecode(data, coder, bitmap, error);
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
    // The picture is decoded from the open file itself, and LoadMode is not passed on: these
    // formats are decoded the same way in every mode.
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
  // The block above passes over a file that does not open without a word; the failure is logged
  // here.
  TFileSource source(filename);
  if (!source.IsOpen()) {
    AddLog(LK_ERROR, QStringLiteral("Exception: %1").arg(source.Error()));
    return LOAD_ERROR;
  }
  const TEncodedBytes bytes(source);
  // The formats without a signature are known by their names.
  E_LOAD_RESULT result = LOAD_ERROR;
  const QString coder = SniffMagickCoder(bytes.Read(0, kSniffBytes), filename);
  if (coder == QLatin1String("CUT") || coder == QLatin1String("DIB")) {
    TBitmap32 picture;
    QString error;
    if (MagickDecodeBytes(bytes, coder, picture, &error)) {
      bitmap = std::move(picture);
      result = LOAD_SUCCESS;
    }
  } else {
    // The format is told again there, from the content without the name.
    result = LoadFromBytes(bitmap, bytes, LoadMode);
  }
  if (result != LOAD_SUCCESS) LoaderDebugLog(QStringLiteral("ZELStdLoader: Loading failed"));
  return result;
}

E_LOAD_RESULT TZELStdLoader::LoadFromStream(TBitmap32 &bitmap, QIODevice &Stream, E_LOAD_MODE LoadMode) {
  // Decoders jump to offsets in the data, which a sequential device such as a socket cannot do.
  if (Stream.isSequential()) return LOAD_ERROR;
  return LoadFromBytes(bitmap, TEncodedBytes(Stream), LoadMode);
}

E_LOAD_RESULT TZELStdLoader::LoadFromBytes(TBitmap32 &bitmap, const TEncodedBytes &bytes,
                                           E_LOAD_MODE LoadMode) {
  try {
    const QByteArray head = bytes.Read(0, kSniffBytes);
    TBitmap32 picture;
    QString error;
    // With no name given, the choice rests on the content alone, so a TIFF named .bmp still goes
    // to the TIFF reader.
    const QString coder = SniffMagickCoder(head, QString());
    if (IsPackCoder(coder)) {
      if (!MagickDecodeBytes(bytes, coder, picture, &error)) return LOAD_ERROR;
    } else if (coder == QLatin1String("TIFF")) {
      if (!ReadQtImageBytes(bytes, picture, &error, "tiff", LoadMode)) return LOAD_ERROR;
    } else if (head.startsWith("\x89PNG")) {
      if (!ReadQtImageBytes(bytes, picture, &error, "png", LoadMode)) return LOAD_ERROR;
      // Qt keeps a single transparent colour and an alpha channel; a palette
      // with partly transparent entries is shown opaque.
      if (PartialPaletteTransparency(bytes)) SetOpaque(picture);
    } else if (IsEmf(head)) {
      return LOAD_ERROR;  // no reader for enhanced metafiles here
    } else {
      // Whatever no earlier test recognised is tried as a bitmap, and its alpha is then
      // overwritten.
      if (!ReadQtImageBytes(bytes, picture, &error, "bmp", LoadMode)) return LOAD_ERROR;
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
  // The base class goes first and its result is not used: what it leaves in MetaDataType decides
  // what is still read here.
  TZELImageLoader::LoadMetaDataFromValidFile(MetaData, filename, MetaDataType);
  TMetaDataType kinds = TMetaDataType(MetaDataType & (mtZEL | mtXMP | mtIPTC | mtICC));
  if (kinds) {
    LoadFileMetaData(filename, MetaData, kinds);
    // The record kind is done whether or not the file had one.
    MetaDataType = TMetaDataType((MetaDataType & ~(mtZEL | mtXMP | mtIPTC | mtICC)) | (kinds & ~mtZEL));
  }
  // If mtZEL and mtExif are both still wanted after the base class, mtZEL is cleared here, mtExif
  // stays and the answer is LOAD_INCOMPLETE.
  return MetaDataType == 0 ? LOAD_SUCCESS : LOAD_INCOMPLETE;
}

E_LOAD_RESULT TZELStdLoader::SaveToStream(const TBitmap32 &bitmap, TZELMetaData *, QIODevice &stream) {
  QByteArray data;
  // The picture is encoded in memory first, so a failed encoding writes nothing to the stream; a
  // short write counts as an error.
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
  // The folder has to exist before the file is written. The new content is complete in memory
  // before ReplaceCacheFile is called, so a failed encoding leaves an existing thumbnail alone.
  if (!CreateFolderForCacheFile(filename)) return LOAD_ERROR;
  QByteArray data;
  if (!WriteQtImage(bitmap, "bmp", -1, data)) return LOAD_ERROR;
  return ReplaceCacheFile(filename, data) ? LOAD_SUCCESS : LOAD_ERROR;
}
