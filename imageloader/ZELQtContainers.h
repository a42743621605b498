#pragma once
// What some of Qt's image readers really decode, read from the file's own
// structure before the reader is asked anything. Their headers state a size
// that says nothing of the memory the decode takes: an icon file's (ICO,
// ICNS) picture may be a whole PNG file of any size, or an ICO bitmap as
// large as its own header says, whatever the icon directory states; a GIF's
// frames are drawn on a logical screen of any size, whatever they cover.
// ZELQtImageIO.cpp holds what these readers will decode to the size floor
// and the pixel budget with what is found here. The file is read where it
// lies: the few bytes of each structure, or front to back in blocks.
// Thread contract: stateless; any thread may call at any time.

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSize>
#include <functional>

#include "EncodedBytes.h"

// The picture that Qt's ICO or ICNS reader decodes first (its frame 0).
struct TIconPicture {
  // The PNG file it is, when it is one: where it lies in the icon file.
  qint64 PngOffset = -1, PngSize = 0;
  bool IsPng() const { return PngOffset >= 0; }
  // An ICO bitmap: its size as the reader takes it (from the bitmap's own
  // header where the directory says 256, its largest), and the bytes its
  // rows and mask take, which the file must hold from Offset on.
  QSize BitmapSize;
  qint64 BitmapBytes = 0;
  qint64 Offset = 0;
};

// format: Qt's name ("ico", "cur", "icns"). Nothing is set when the first
// picture is neither of those, or the reader would not find one: the
// reader then decodes an ICNS icon of its own fixed kinds, or fails.
TIconPicture FirstIconPicture(const QByteArray &format, const TEncodedBytes &file);

// Where the file holds a PNG file's start (its signature and header), in
// order. An ICNS file's table of contents may point the reader anywhere.
QList<qint64> EmbeddedPngs(const TEncodedBytes &file);

// One image of a GIF file: its place on the logical screen, the bytes of
// its compressed data, and where its image descriptor starts in the file.
struct TGifFrame {
  QRect Rect;
  qint64 DataBytes = 0;
  qint64 DescriptorAt = 0;
};

// Walks a GIF file's blocks, calling frame for each image (a truncated last
// one with the data it has) until it answers false. False when the file is
// no GIF; screen: the logical screen's size.
bool WalkGif(const TEncodedBytes &file, QSize &screen, const std::function<bool(const TGifFrame &)> &frame);

// The GIF file with its logical screen cut to area (within the screen) and
// its first image moved with it, as the pieces of a TEncodedDevice; the
// other images stay as they are (the readers decode the first alone).
QList<TEncodedPiece> GifOnArea(const TEncodedBytes &file, const QRect &area, const TGifFrame &first);
