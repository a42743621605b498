#pragma once
// The suite's one door to libexiv2 for EXIF: reads the tags of an EXIF block
// or of a whole TIFF-based file into a TExifList, each tag with its directory,
// and writes a tag list back as an EXIF block. Every value is kept: several
// SHORT/LONG values stay a TIntegerList, SHORT and LONG stay unsigned.
//
// No exception of the library leaves this class: a failure answers false (or
// an empty block) with a reason. The library's own warnings are muted. The
// library is called in the EXIF module (ZELExifModule.h), loaded on the
// first call that needs it; without the module every such call fails with
// the reason it cannot be loaded.
// Thread contract: stateless; any thread may call at any time.

#include <QByteArray>
#include <QString>

#include "U_ZELMetaData.h"

class TFileSource;

// A tag's values as text for listings: numbers and "n/d" pairs joined by
// blanks, texts up to their first zero byte, bytes in decimal.
QString ExifTagValueText(const TExifTag &tag);
// The TIFF type's name ("Short", "Ascii"...), "" when unknown.
QString ExifTiffTypeName(quint16 tiffType);

class TZELExifAdapter {
 public:
  // A TIFF structure as APP1 carries it after "Exif\0\0" (the prefix may be
  // given too), or as HEIF, WebP and PNG files embed it. Tags are appended.
  static bool DecodeTiffBlock(const char *data, qsizetype size, TExifList &list, QString *error = nullptr);
  static bool DecodeTiffBlock(const QByteArray &block, TExifList &list, QString *error = nullptr) {
    return DecodeTiffBlock(block.constData(), block.size(), list, error);
  }
  // A whole file in memory whose format holds EXIF (TIFF and the TIFF-based
  // raw formats, and the other formats the library reads). True when the
  // file was understood, also when it holds no tag.
  static bool DecodeFileData(const QByteArray &data, TExifList &list, QString *error = nullptr);
  // The same for a file read where it lies: the library asks for the parts
  // it needs (headers, directories, metadata blocks), never the picture
  // data, and the TIFF-based formats are handed the file's structure alone
  // (TiffStructureImage.h). head holds the file's first bytes when they are
  // read already (reads there are served from it). A read given up or
  // failed is a failure with the source's reason.
  static bool DecodeFile(TFileSource &source, TExifList &list, QString *error = nullptr,
                         const QByteArray &head = {});
  // The tags of the IFD0, Exif, GPS, Interoperability and IFD1 directories
  // (the thumbnail's position excepted) as a TIFF structure without the
  // "Exif\0\0" prefix; directory pointers are laid out anew. Tags of unknown
  // directory count as IFD0 (GPS tags 1 to 31 as GPS); maker-note and
  // sub-image tags are not written. Empty on failure.
  static QByteArray EncodeTiffBlock(const TExifList &list, bool littleEndian = true, QString *error = nullptr);
  // Writes the tags of list (as EncodeTiffBlock chooses them) into a whole
  // file in memory of a format the library writes (TIFF), replacing tags of
  // the same directory and number; the file's own structure stays the
  // library's. False, data unchanged, on failure.
  static bool EncodeIntoFileData(QByteArray &data, const TExifList &list, QString *error = nullptr);
  // Where NewSubfileType marks IFD0 a reduced-resolution image (raw files
  // keep a preview there, their picture in a further image), IFD0's
  // ImageWidth and ImageLength are not the picture's: true, with the size of
  // the first further image that is the full picture (NewSubfileType 0), or
  // 0 x 0 when none states it. False when IFD0 is the picture.
  static bool MainImageSize(const TExifList &list, int &width, int &height);
};
