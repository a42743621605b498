#pragma once
// The common-format loader and the programs' image writer. Reading: GIF,
// ICO, JPEG, BMP and PNG through Qt's image plugins (first frame), the file
// read where it lies (ZELQtImageIO.h), Windows metafiles through
// ImageMagick's WMF coder. Writing: JPEG through
// libjpeg-turbo from the bitmap's own rows with the photograph's metadata
// carried over (EXIF with every tag in its own directory, XMP, IPTC, ICC),
// BMP, PNG and TIFF through Qt (TIFF with its EXIF added by libexiv2), GIF
// through ImageMagick. The file writers encode into memory and replace the
// file atomically with its permissions and extended attributes, the
// per-image record carrying the metadata's own values; a failed encoding or
// write leaves the file as it was and answers LOAD_ERROR.
// Thread contract: stateless; any thread may call at any time.

#include <QIODevice>
#include <functional>

#include "EncodedBytes.h"
#include "ZELImageLoader.h"

class TZELGDIPLoader : public TZELImageLoader {
 public:
  TZELGDIPLoader();

  bool IsValidFormat(const QString &filename) override;
  E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &filename, E_LOAD_MODE LoadMode) override;
  E_LOAD_RESULT LoadFromValidStream(TBitmap32 &bitmap, QIODevice &stream, E_LOAD_MODE LoadMode) override;
  E_LOAD_RESULT LoadFromStream(TBitmap32 &bitmap, QIODevice &stream) {
    return LoadFromValidStream(bitmap, stream, LM_FULLVIEW);
  }
  E_LOAD_RESULT LoadThumbDBFile(TBitmap32 &bitmap, const QString &filename) override {
    return LoadFromValidFile(bitmap, filename, LM_EXCLUSIVE_THUMBNAIL);
  }
  // The size (mtImage) from the header and the EXIF tags with the
  // orientation (mtExif, mtOrientation); LOAD_INCOMPLETE once the EXIF kinds
  // are handled, else the base's answer.
  E_LOAD_RESULT LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                          TMetaDataType &MetaDataType) override;
  // JPEG at quality 92, the resolution left alone.
  E_LOAD_RESULT SaveToStream(const TBitmap32 &bitmap, TZELMetaData *MetaData, QIODevice &stream) override {
    return SaveToJpgStream(bitmap, MetaData, stream, 92, -1);
  }
  // By the name's extension: JPEG (quality 92), BMP, PNG, GIF or TIFF; other
  // names answer LOAD_ERROR.
  E_LOAD_RESULT SaveToNamedStream(const TBitmap32 &bitmap, TZELMetaData *MetaData, QIODevice &stream,
                                  const QString &filename) override;
  // A cached thumbnail: JPEG at quality 92 without metadata, written
  // atomically under the file's write lock. quality is not used.
  E_LOAD_RESULT SaveThumbFile(const TBitmap32 &bitmap, const QString &filename, int quality) override;

  // The stream writers write at the stream's position (JPEG from its
  // start). MetaData may be null; a dpi of -1 or less leaves the resolution
  // alone.
  E_LOAD_RESULT SaveToJpgStream(const TBitmap32 &bitmap, TZELMetaData *MetaData, QIODevice &Stream,
                                int quality, float dpi);
  E_LOAD_RESULT SaveToBmpStream(const TBitmap32 &bitmap, TZELMetaData *MetaData, QIODevice &Stream,
                                float dpi);
  E_LOAD_RESULT SaveToGifStream(const TBitmap32 &bitmap, TZELMetaData *MetaData, QIODevice &Stream);
  E_LOAD_RESULT SaveToPngStream(const TBitmap32 &bitmap, TZELMetaData *MetaData, QIODevice &Stream);
  E_LOAD_RESULT SaveToTiffStream(const TBitmap32 &bitmap, TZELMetaData *MetaData, QIODevice &Stream,
                                 float dpi);

  E_LOAD_RESULT SaveToJpgFile(const TBitmap32 &bitmap, TZELMetaData *MetaData, const QString &filename,
                              int quality, float dpi);
  E_LOAD_RESULT SaveToBmpFile(const TBitmap32 &bitmap, TZELMetaData *MetaData, const QString &filename,
                              float dpi);
  E_LOAD_RESULT SaveToGifFile(const TBitmap32 &bitmap, TZELMetaData *MetaData, const QString &filename);
  E_LOAD_RESULT SaveToPngFile(const TBitmap32 &bitmap, TZELMetaData *MetaData, const QString &filename);
  E_LOAD_RESULT SaveToTiffFile(const TBitmap32 &bitmap, TZELMetaData *MetaData, const QString &filename,
                               float dpi);

  // A new file: what encode (one of the stream writers) writes goes, with
  // the per-image record of MetaData, under the first name of candidate's
  // series that is free once it is whole (WriteNewFile: no name before, so
  // a killed save leaves nothing, and a name another program takes
  // meanwhile is passed over). The name taken, or empty (logged).
  QString SaveToFreeName(const std::function<QString(int n)> &candidate, TZELMetaData *MetaData,
                         const std::function<E_LOAD_RESULT(QIODevice &)> &encode);

 private:
  E_LOAD_RESULT LoadFromBytes(TBitmap32 &bitmap, const TEncodedBytes &bytes, E_LOAD_MODE LoadMode);
};

// Fills target with the EXIF tags a new file of bitmap's size gets from
// MetaData (nothing without metadata or EXIF): the orientation, the two
// ratings and, when the GPS values were changed, the GPS position, written
// into MetaData's list where it has the tag (in the tag's own directory) and
// added to target otherwise; dpi above -1 sets an existing XResolution and
// YResolution to round(dpi)/1. Tags that describe the old file rather than
// the picture are left out: the thumbnail directory, the colour profile
// (34675), the thumbnail data (20507) and the strip, tile and sub-image
// layout. Every value of a tag is kept.
void WriteExifProperties(TExifList &target, TZELMetaData *MetaData, int width, int height, float dpi = -1);

// A fraction for value with a denominator of at most maxDenominator (the
// best one by continued fractions); numerator and denominator fit 32 bits.
// Negative values keep their sign in the numerator.
void ValueToFraction(double value, qint64 maxDenominator, qint32 &numerator, qint32 &denominator);
