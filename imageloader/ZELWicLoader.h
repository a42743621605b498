#pragma once
// The loader of every format the installed image plugins decode: Qt's image
// plugins (Qt's own formats and qt6-image-formats-plugins: TIFF, WebP, TGA,
// ICNS, WBMP...; never MNG, ReadsQtFormat) plus libheif for HEIF, HEIC and AVIF (in the decoder
// module, ZELDecoderModule.h). The extension list is built on first use,
// from what the plugins and libheif report; libheif is only asked about the
// names of its own formats. Thumbnail modes take libheif's thumbnail or a JPEG's EXIF
// thumbnail; otherwise frame 0 is decoded. EXIF comes from JPEG, TIFF, PNG
// eXIf, WebP and HEIF's Exif item. HEIF pictures arrive turned by libheif,
// so their metadata says orientation 0; so does a raw file that the TIFF
// plugin reads by content (its tags describe the raw picture).
// Thread contract: the extension list is made once, by its first user, and
// only read afterwards; every call keeps its data on the stack. Any thread.

#include <QStringList>
#include <atomic>
#include <mutex>

#include "EncodedBytes.h"
#include "ZELImageLoader.h"

// Whether the loader's libraries are there; always true in this build (the
// loaders are linked).
inline std::atomic<bool> WicAvailable{true};

class TZELWicLoader : public TZELImageLoader {
 public:
  TZELWicLoader();

  bool IsValidFormat(const QString &filename) override;
  // By content: a plugin or libheif can read it.
  bool IsMetaDataValidFormat(const QString &filename) override;
  E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &filename, E_LOAD_MODE LoadMode) override;
  E_LOAD_RESULT LoadFromValidStream(TBitmap32 &bitmap, QIODevice &stream, E_LOAD_MODE LoadMode) override;
  // mtImage from the header and the EXIF kinds, which must be asked for
  // (without them: LOAD_ERROR, mtImage stays); LOAD_INCOMPLETE.
  E_LOAD_RESULT LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                          TMetaDataType &MetaDataType) override;
  E_LOAD_RESULT LoadThumbDBFile(TBitmap32 &, const QString &) override { return LOAD_ERROR; }
  E_LOAD_RESULT SaveToStream(const TBitmap32 &, TZELMetaData *, QIODevice &) override { return LOAD_ERROR; }
  E_LOAD_RESULT SaveThumbFile(const TBitmap32 &, const QString &, int) override { return LOAD_ERROR; }

  // ".bmp", ".heic"...: lower case with the dot.
  const QStringList &ExtensionList() const;

 private:
  E_LOAD_RESULT Decode(const TEncodedBytes &bytes, TBitmap32 &bitmap, E_LOAD_MODE LoadMode);
  mutable std::once_flag FExtensionListMade;
  mutable QStringList FExtensionList;
};

class TFileSource;

// HEIF through libheif: whether data is a HEIF file libheif reads, its
// picture (primary image, or its first thumbnail when thumbnail is true and
// it has one) as BGRA, its size after libheif's turns, and its EXIF block
// (the TIFF structure after the item's 4-byte offset); from a file read
// where it lies (libheif reads its boxes and the items it decodes, each read
// looking at the stop flag), or from bytes in memory.
bool IsHeifData(const QByteArray &data);
bool DecodeHeif(TFileSource &file, bool thumbnail, TBitmap32 &bitmap, QString *error = nullptr);
bool DecodeHeif(const QByteArray &data, bool thumbnail, TBitmap32 &bitmap, QString *error = nullptr);
bool HeifInfo(TFileSource &file, int &width, int &height, QByteArray *exifTiff = nullptr);
bool HeifInfo(const QByteArray &data, int &width, int &height, QByteArray *exifTiff = nullptr);
