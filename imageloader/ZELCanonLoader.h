#pragma once
// Canon CR2 raw files. The full view is LibRaw's full develop with the
// camera's white balance (the shared raw decoder, ZELRawDecoder.h); the
// preview and the thumbnail are the JPEGs the camera stored in the CR2's
// first and second TIFF directories, found by our own walk of them and
// decoded by the JPEG decoder. LibRaw's own turn is off: every source is
// turned here by the CR2's orientation, and the metadata says orientation 0
// (the file's value kept in OrgOrientation only), so the chain never turns a
// second time. The shooting data comes from the CR2's EXIF tags through the
// EXIF adapter.
//
// Thread contract: every load and metadata load of the process runs under
// one lock, so CR2 work never runs on two threads at once; any thread may
// call.

#include "ZELImageLoader.h"

class TZELCanonLoader : public TZELImageLoader {
 public:
  // The largest side LoadThumbDBFile accepts.
  static constexpr int kMaxSystemThumbnail = 256;

  bool IsValidFormat(const QString &filename) override;
  // LM_FULLVIEW and LM_EXCLUSIVE_PREVIEW: the developed raw picture;
  // LM_PREVIEW: the stored preview; LM_THUMBNAIL and LM_EXCLUSIVE_THUMBNAIL:
  // the stored thumbnail (the latter refused above 256 pixels).
  E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &filename, E_LOAD_MODE LoadMode) override;
  E_LOAD_RESULT LoadThumbDBFile(TBitmap32 &bitmap, const QString &filename) override;
  // mtImage (the raw picture's size as stored) and the EXIF kinds.
  E_LOAD_RESULT LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                          TMetaDataType &MetaDataType) override;
  E_LOAD_RESULT LoadThumbFile(TBitmap32 &bitmap, const QString &filename) {
    return LoadFromValidFile(bitmap, filename, LM_THUMBNAIL);
  }
};
