#pragma once
// The wide-format loader: camera raw files through LibRaw (developed with
// the camera's white balance, at half size except for the full view, always
// upright), JPEG 2000 through OpenJPEG, Photoshop, Targa, PCX, Photo CD,
// DICOM and portable pixmaps through ImageMagick (the coder chosen by our
// look at the content, which must match the name), the other names through
// Qt's image plugins. EXIF comes from the EXIF adapter; every file's
// metadata says orientation 0 (raw pictures arrive upright; the chain turns
// JPEGs by the JPEG-side loaders' metadata), the file's value staying in
// OrgOrientation.
// Files are read where they lie, each library reading what it needs.
// Thread contract: each library's decodes, of every instance in every
// process of the user, run one at a time, each under a named mutex of its
// own, held around that library's work alone: ImageMagick's under
// "TZELiemLoader" (the loader's lock, whose decodes it always serialised),
// LibRaw's develops and OpenJPEG's under locks named after them. So no more
// than one such decode's working memory is held at once, and one library's
// long decode never holds back another's (a camera raw file's thumbnail
// never waits for a Photoshop picture). Qt's readers and the small reads of
// system thumbnails take none; metadata and system-thumbnail reads take the
// file's read lock.

#include <QDateTime>

#include "IJL2.h"
#include "ZELImageLoader.h"

// The named mutexes the loader's libraries run under.
inline constexpr char kMagickLockName[] = "TZELiemLoader";
inline constexpr char kLibRawLockName[] = "TZELiemLoader LibRaw";
inline constexpr char kOpenJpegLockName[] = "TZELiemLoader OpenJPEG";

class TZELiemLoader : public TZELImageLoader {
 public:
  TZELiemLoader();

  bool IsValidFormat(const QString &filename) override;
  E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &filename, E_LOAD_MODE LoadMode) override;
  // .NEF, .CR2, .DNG: the camera's embedded thumbnail; other names: frame 0
  // through the TIFF reader.
  E_LOAD_RESULT LoadThumbDBFile(TBitmap32 &bitmap, const QString &filename) override;
  // mtImage and the EXIF kinds; LOAD_ERROR when neither mtImage nor mtExif
  // is asked for.
  E_LOAD_RESULT LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                          TMetaDataType &MetaDataType) override;

 private:
  TZELMutex mutex, rawMutex, jpeg2000Mutex;
};

// "2011:07:04 18:30:05" or "2011-07-04 18:30:05" to a local date-time; an
// invalid or all-zero date gives a null date-time.
QDateTime ParseExifDateTime(const QString &text);

// Fills MetaData's EXIF fields from its tag list: texts, dates, exposure,
// the code tables (subject distance range, scene, sharpness, saturation,
// white balance; other codes leave a field), the orientation into
// OrgOrientation with Orientation 0. HasEXIF says whether there were tags.
void FillExifFromImageEn(TZELMetaData &MetaData);
