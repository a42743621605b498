#pragma once
// JPEG encoding over libjpeg-turbo straight from a TBitmap32's BGRA rows (no
// copy of the picture): baseline, 4:2:0, a JFIF header with the density in
// dots per inch when one is given, and optionally an EXIF block written as
// the APP1 segment right after the JFIF header.
// Library errors never leave (a setjmp error manager replaces the default,
// which ends the process).
// Thread contract: stateless; any thread may encode at any time.

#include <QByteArray>
#include <QString>

#include "TBitmap32.h"

// Encodes bitmap at quality (1-100, clamped). dpi above -1 goes into the JFIF
// density (rounded, at least 1); otherwise the density says 1:1 without a
// unit. exifTiff, when not empty, is a TIFF structure that goes after an
// "Exif\0\0" prefix into APP1; it must fit one segment. segments, when not
// empty, are whole marker segments (FF, marker, length, payload) written
// after it, ahead of the frame header. optimiseTables computes Huffman
// tables for this picture (smaller, one more pass) in place of the standard
// ones. False with a reason, out empty, on failure.
bool EncodeJpeg(const TBitmap32 &bitmap, int quality, float dpi, const QByteArray &exifTiff, QByteArray &out,
                QString *error = nullptr, const QByteArray &segments = QByteArray(), bool optimiseTables = false);

// The largest TIFF structure one APP1 segment carries after "Exif\0\0".
inline constexpr int kMaxExifTiffSize = 65533 - 6;
