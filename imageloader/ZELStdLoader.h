#pragma once
// The format-pack loader: DR Halo CUT, SGI, portable bitmaps and pixmaps,
// BMP/DIB, GIF and Photoshop (the merged picture) through ImageMagick, PNG
// and TIFF through Qt, each chosen by the file's content once the name passed.
// Windows enhanced metafiles and Paint Shop Pro files are accepted by name
// but no reader for them exists here: they answer LOAD_ERROR. Its metadata
// reader accepts every file and supplies the kinds only it reads in the
// chain: the per-image record, XMP (embedded or the sidecar), IPTC and ICC.
// Saving by name writes BMP for .bmp and .dib, PNG and TIFF for their names;
// cached thumbnails are BMP. Files are read where they lie (EncodedBytes.h),
// the ones ImageMagick decodes from memory excepted.
// Thread contract: stateless; any thread may call at any time.

#include "EncodedBytes.h"
#include "ZELImageLoader.h"

class TZELStdLoader : public TZELImageLoader {
 public:
  bool IsValidFormat(const QString &filename) override;
  E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &filename, E_LOAD_MODE LoadMode) override;
  // A random-access stream, read at the offsets the decoders need.
  E_LOAD_RESULT LoadFromStream(TBitmap32 &bitmap, QIODevice &Stream, E_LOAD_MODE LoadMode = LM_FULLVIEW);
  E_LOAD_RESULT LoadFromValidStream(TBitmap32 &bitmap, QIODevice &stream, E_LOAD_MODE LoadMode) override {
    return LoadFromStream(bitmap, stream, LoadMode);
  }
  // Any file: no format test.
  E_LOAD_RESULT LoadMetaDataFromFile(TZELMetaData *MetaData, const QString &filename,
                                     TMetaDataType &MetaDataType) override;
  E_LOAD_RESULT LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                          TMetaDataType &MetaDataType) override;
  // A Windows bitmap.
  E_LOAD_RESULT SaveToStream(const TBitmap32 &bitmap, TZELMetaData *MetaData, QIODevice &stream) override;
  E_LOAD_RESULT SaveToNamedStream(const TBitmap32 &bitmap, TZELMetaData *MetaData, QIODevice &stream,
                                  const QString &filename) override;
  // A Windows bitmap, written atomically under the file's write lock.
  E_LOAD_RESULT SaveThumbFile(const TBitmap32 &bitmap, const QString &filename, int quality) override;

 private:
  E_LOAD_RESULT LoadFromBytes(TBitmap32 &bitmap, const TEncodedBytes &bytes, E_LOAD_MODE LoadMode);
};
