#pragma once
// ImageMagick 6 (Magick++) held on a short leash for the loaders that need
// its coders (metafiles, DR Halo, SGI, portable maps, Photoshop, Targa,
// PCX, Photo CD, DICOM, and GIF writing).
//
// ImageMagick picks coders by content and hands some formats (PostScript,
// camera raw) to outside programs; some of its coders read other files or
// addresses (MSL, MVG, TEXT, SVG, URL, ephemeral). Here it never chooses:
// the caller names the coder, chosen by our own look at the content
// (SniffMagickCoder), it never opens a file by name (a file is read where it
// lies, as a stream of our reads, never copied whole and never mapped), and
// a security policy loaded once allows only the coders of kMagickCoders, no
// delegate program and no indirect file names. Resource limits (memory, map, area,
// disk, sides) keep a hostile header from exhausting the machine.
// ImageMagick itself lives in the decoder module (ZELDecoderModule.h),
// opened on the first decode; sniffing needs no module.
// Thread contract: stateless after the one-time set-up; any thread may call.

#include <QByteArray>
#include <QString>

#include "DecoderModule.h"  // kMagickCoders: the coders ImageMagick may run here
#include "TBitmap32.h"

class TFileSource;

// The coder for data by its first bytes (and, for the formats that carry no
// signature, the file name's extension); empty when the content is none of
// the allowed formats or does not match the name's format.
QString SniffMagickCoder(const QByteArray &head, const QString &fileName);

// Decodes the first picture (for Photoshop files: the merged picture, its
// layers left unread) with the named coder into bitmap (32-bit BGRA): from
// the file, read where it lies through its reads (a read given up stops the
// decode), or from bytes in memory. False with a reason on failure or when
// the coder is not allowed; bitmap is then untouched.
bool MagickDecode(TFileSource &file, const QString &coder, TBitmap32 &bitmap, QString *error = nullptr);
bool MagickDecode(const QByteArray &data, const QString &coder, TBitmap32 &bitmap, QString *error = nullptr);

// The picture's size from its header, without decoding the pixels.
bool MagickPing(TFileSource &file, const QString &coder, int &width, int &height);
bool MagickPing(const QByteArray &data, const QString &coder, int &width, int &height);

// Encodes bitmap as GIF with at most 256 colours.
bool MagickEncodeGif(const TBitmap32 &bitmap, QByteArray &out, QString *error = nullptr);
