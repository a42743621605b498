#pragma once
// The EXIF block of a JPEG stream opened for patching in place: the one
// walker of its directories that the segment writers share (the rating
// patch, the rotation's orientation, size and thumbnail edits).

#include <QByteArray>
#include <QList>

#include "TiffView.h"
#include "U_XmpData.h"

// The EXIF block (the stream's first "Exif\0\0" APP1 segment) as a view into
// the stream's own bytes, with the counted entries of IFD0, of the EXIF and
// GPS directories IFD0 points to, and of IFD1. Writers patch only counted
// entries in place: what follows a directory is the next directory, maker
// notes or the thumbnail. The view lives as long as the stream is neither
// resized nor copied.
struct TJpegExifBlock {
  TTiffView Tiff{nullptr, 0};
  qint64 TiffStart = 0;  // position of the TIFF header in the stream
  QList<TIfdEntry> Ifd0, Exif, Gps, Ifd1;
};

// False when the stream has no EXIF segment or its IFD0 cannot be read; a
// directory further on that cannot be read is left empty.
bool OpenJpegExifBlock(QByteArray &stream, const TJpegLayout &layout, TJpegExifBlock &block);
// The same directories of the TIFF structure block.Tiff views: a JPEG's EXIF
// block, or a whole TIFF-based file (TIFF, DNG, most camera raw files).
bool ReadExifDirectories(TJpegExifBlock &block);
