#pragma once
// Small files that are valid pictures of a huge size, made at test time (a
// few hundred bytes each): each format's flattest coding, the way a hostile
// page or mail attachment would be built. What a decoder does with one shows
// whether it holds the picture to the pixel budget, decodes thumbnails
// reduced and keeps no second copy. They are the fuzz targets' seeds too.

#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <algorithm>
#include <cstdint>

#include "PixelBudget.h"
#include "U_XmpData.h"

namespace bombs {

inline QByteArray BigEndian32(uint32_t v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  return QByteArray(bytes, 4);
}

inline QByteArray BigEndian16(int v) {
  return QByteArray(1, char(v >> 8)) + char(v & 0xFF);
}

inline QByteArray LittleEndian(uint32_t v, int bytes) {
  QByteArray out;
  for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i));
  return out;
}

inline QByteArray PngChunk(const char *type, const QByteArray &payload) {
  const QByteArray body = QByteArray(type) + payload;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()));
  return BigEndian32(uint32_t(payload.size())) + body + BigEndian32(uint32_t(crc));
}

// A side x side PNG of 1-bit grey (or depth-bit, colour type `type`), every
// sample 0, deflated row by row so the rows are never all in memory.
inline QByteArray Png(int side, int depth = 1, int type = 0, bool interlaced = false) {
  static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const int64_t rowBits = int64_t(side) * depth * kChannels[type];
  // Every row of every pass starts with a filter byte; a pass row is never
  // longer than a whole row, so whole rows bound the data from above.
  QByteArray row(int(1 + (rowBits + 7) / 8), '\0');
  z_stream z{};
  deflateInit(&z, 9);
  QByteArray idat;
  char out[65536];
  const auto pump = [&](int flush) {
    do {
      z.next_out = reinterpret_cast<Bytef *>(out);
      z.avail_out = sizeof out;
      deflate(&z, flush);
      idat.append(out, qsizetype(sizeof out - z.avail_out));
    } while (z.avail_out == 0);
  };
  const auto feed = [&](int bytes, int count) {
    for (int i = 0; i < count; ++i) {
      z.next_in = reinterpret_cast<Bytef *>(row.data());
      z.avail_in = uInt(bytes);
      pump(Z_NO_FLUSH);
    }
  };
  if (!interlaced) {
    feed(int(row.size()), side);
  } else {
    static const int kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
    static const int kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    for (int pass = 0; pass < 7; ++pass) {
      const int columns = (side - kStart[pass][0] + kStep[pass][0] - 1) / kStep[pass][0];
      const int rows = (side - kStart[pass][1] + kStep[pass][1] - 1) / kStep[pass][1];
      if (columns <= 0 || rows <= 0) continue;
      feed(int(1 + (int64_t(columns) * depth * kChannels[type] + 7) / 8), rows);
    }
  }
  z.avail_in = 0;
  pump(Z_FINISH);
  deflateEnd(&z);
  const QByteArray ihdr = BigEndian32(uint32_t(side)) + BigEndian32(uint32_t(side)) + char(depth) +
                          char(type) + QByteArray(2, '\0') + char(interlaced ? 1 : 0);
  QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", ihdr);
  if (type == 3) png += PngChunk("PLTE", QByteArray(3, '\0'));
  return png + PngChunk("IDAT", idat) + PngChunk("IEND", {});
}

// png (as Png makes it) with `chunks` zTXt chunks after its header, each
// inflating to `textBytes` bytes of text from a few kilobytes.
inline QByteArray PngWithTexts(const QByteArray &png, int chunks, int textBytes) {
  const QByteArray text(textBytes, 'a');
  uLongf packedSize = compressBound(uLong(text.size()));
  QByteArray packed(qsizetype(packedSize), '\0');
  compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
            reinterpret_cast<const Bytef *>(text.constData()), uLong(text.size()), 9);
  packed.truncate(qsizetype(packedSize));
  const QByteArray chunk = PngChunk("zTXt", QByteArray("Comment\0\0", 9) + packed);
  QByteArray out = png;
  constexpr qsizetype kAfterHeader = 8 + 25;  // the signature and IHDR
  for (int i = 0; i < chunks; ++i) out.insert(kAfterHeader, chunk);
  return out;
}

// An MNG whose frame is width x height and whose one picture, at its top
// left, is a 1 x 1 PNG stream: a few dozen bytes whatever the frame.
inline QByteArray MngFrame(int width, int height) {
  const QByteArray mhdr = BigEndian32(uint32_t(width)) + BigEndian32(uint32_t(height)) + BigEndian32(1) +
                          QByteArray(16, '\0');  // layers, frames, play time, profile: unstated
  return QByteArray("\x8AMNG\r\n\x1A\n", 8) + PngChunk("MHDR", mhdr) + Png(1).mid(8) + PngChunk("MEND", {});
}

// A side x side white page in CCITT Group 4: every row is the one code
// "same as the row above", a single bit.
inline QByteArray TiffG4(int side) {
  QByteArray bits((side + 24 + 7) / 8, '\0');
  for (int i = 0; i < side; ++i) bits[i / 8] = char(bits[i / 8] | (0x80 >> (i % 8)));
  // End of facsimile block: two EOL codes (000000000001).
  for (int eol : {side + 11, side + 23}) bits[eol / 8] = char(bits[eol / 8] | (0x80 >> (eol % 8)));
  if (bits.size() & 1) bits += '\0';
  const uint32_t ifd = uint32_t(8 + bits.size());
  QByteArray tiff = QByteArray("II*\0", 4) + LittleEndian(ifd, 4) + bits;
  const auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    tiff += LittleEndian(tag, 2) + LittleEndian(type, 2) + LittleEndian(1, 4) + LittleEndian(value, 4);
  };
  tiff += LittleEndian(9, 2);
  entry(256, 4, uint32_t(side));         // width
  entry(257, 4, uint32_t(side));         // height
  entry(258, 3, 1);                      // bits per sample
  entry(259, 3, 4);                      // Group 4
  entry(262, 3, 0);                      // white is zero
  entry(273, 4, 8);                      // strip offset
  entry(277, 3, 1);                      // samples per pixel
  entry(278, 4, uint32_t(side));         // one strip
  entry(279, 4, uint32_t(bits.size()));  // strip bytes
  return tiff + LittleEndian(0, 4);
}

// A side x side lossless WebP (side <= 16384) of opaque black: every prefix
// code has one symbol, so a pixel takes no bits at all.
inline QByteArray WebpLossless(int side) {
  QList<int> bits;
  const auto put = [&](uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bits << int((value >> i) & 1);
  };
  put(0x2F, 8);  // signature
  put(uint32_t(side - 1), 14);
  put(uint32_t(side - 1), 14);
  put(0, 1);                              // alpha hint
  put(0, 3);                              // version
  put(0, 1);                              // no transform
  put(0, 1);                              // no colour cache
  put(0, 1);                              // no meta prefix codes
  for (int symbol : {0, 0, 0, 255, 0}) {  // green, red, blue, alpha, distance
    put(1, 1);                            // simple code
    put(0, 1);                            // one symbol
    if (symbol < 2) {
      put(0, 1);
      put(uint32_t(symbol), 1);
    } else {
      put(1, 1);
      put(uint32_t(symbol), 8);
    }
  }
  QByteArray stream((bits.size() + 7) / 8, '\0');
  for (qsizetype i = 0; i < bits.size(); ++i)
    if (bits[i]) stream[i / 8] = char(stream[i / 8] | (1 << (i % 8)));
  const QByteArray chunk = QByteArray("VP8L") + LittleEndian(uint32_t(stream.size()), 4) + stream +
                           (stream.size() & 1 ? QByteArray(1, '\0') : QByteArray());
  return QByteArray("RIFF") + LittleEndian(uint32_t(4 + chunk.size()), 4) + "WEBP" + chunk;
}

// A side x side BMP in RLE8 whose data ends at once: every pixel is palette
// entry 0, a grey ramp (entry 0 black).
inline QByteArray BmpRle8(int side) {
  QByteArray palette;
  for (int i = 0; i < 256; ++i) palette += QByteArray(3, char(i)) + '\0';
  const QByteArray data("\0\x01", 2);  // end of the picture
  const uint32_t offset = uint32_t(14 + 40 + palette.size());
  const QByteArray info =
      LittleEndian(40, 4) + LittleEndian(uint32_t(side), 4) + LittleEndian(uint32_t(side), 4) +
      LittleEndian(1, 2) + LittleEndian(8, 2) + LittleEndian(1, 4) + LittleEndian(uint32_t(data.size()), 4) +
      LittleEndian(2835, 4) + LittleEndian(2835, 4) + LittleEndian(256, 4) + LittleEndian(0, 4);
  return QByteArray("BM") + LittleEndian(offset + uint32_t(data.size()), 4) + LittleEndian(0, 4) +
         LittleEndian(offset, 4) + info + palette + data;
}

// An animated WebP whose canvas is side x side (side <= 16777216), with
// alpha, and whose one frame, at its top left, is one opaque black pixel
// (the rest of the canvas transparent): the file takes a few dozen bytes
// whatever the canvas.
inline QByteArray AnimatedWebp(int side) {
  const QByteArray frame = WebpLossless(1).mid(12);  // its VP8L chunk
  const auto chunk = [](const char *name, const QByteArray &payload) {
    return QByteArray(name) + LittleEndian(uint32_t(payload.size()), 4) + payload +
           (payload.size() & 1 ? QByteArray(1, '\0') : QByteArray());
  };
  const QByteArray features = QByteArray(1, '\x12') + QByteArray(3, '\0') +  // animation, alpha
                              LittleEndian(uint32_t(side - 1), 3) + LittleEndian(uint32_t(side - 1), 3);
  const QByteArray anim = LittleEndian(0, 4) + LittleEndian(0, 2);  // background, loops
  const QByteArray anmf = LittleEndian(0, 3) + LittleEndian(0, 3) + LittleEndian(0, 3) + LittleEndian(0, 3) +
                          LittleEndian(100, 3) + QByteArray(1, '\0') + frame;
  const QByteArray body = "WEBP" + chunk("VP8X", features) + chunk("ANIM", anim) + chunk("ANMF", anmf);
  return QByteArray("RIFF") + LittleEndian(uint32_t(body.size()), 4) + body;
}

// An ICO file whose one directory entry says 256 x 256 and holds png.
inline QByteArray IcoWithPng(const QByteArray &png) {
  return LittleEndian(0, 2) + LittleEndian(1, 2) + LittleEndian(1, 2) +  // an icon of one entry
         QByteArray(4, '\0') + LittleEndian(1, 2) + LittleEndian(32, 2) +
         LittleEndian(uint32_t(png.size()), 4) + LittleEndian(6 + 16, 4) + png;
}

// An ICNS file whose one icon, of the 256 x 256 kind, is png.
inline QByteArray IcnsWithPng(const QByteArray &png) {
  return QByteArray("icns") + BigEndian32(uint32_t(8 + 8 + png.size())) + "ic08" +
         BigEndian32(uint32_t(8 + png.size())) + png;
}

// An XBM stating a side x side picture with a single byte of data.
inline QByteArray TinyXbm(int side) {
  return QByteArrayLiteral("#define b_width ") + QByteArray::number(side) + "\n#define b_height " +
         QByteArray::number(side) + "\nstatic char b_bits[] = {\n0x00 };\n";
}

// A GIF whose logical screen is side x side and whose one image is a red
// pixel at (x, y), after a comment of commentBytes.
inline QByteArray GifOnHugeScreen(int side, int x, int y, int commentBytes) {
  QByteArray gif = QByteArray("GIF89a") + LittleEndian(uint32_t(side), 2) + LittleEndian(uint32_t(side), 2) +
                   QByteArray("\x80\0\0", 3) + QByteArray("\0\0\0\xFF\0\0", 6);  // black, red
  gif += QByteArray("\x21\xFE", 2);
  for (int left = commentBytes; left > 0; left -= 255) {
    const int length = std::min(left, 255);
    gif += char(length) + QByteArray(length, 'c');
  }
  gif += '\0';
  // The pixel in 3-bit codes: clear, entry 1, end.
  gif += QByteArray("\x2C", 1) + LittleEndian(uint32_t(x), 2) + LittleEndian(uint32_t(y), 2) +
         LittleEndian(1, 2) + LittleEndian(1, 2) + QByteArray("\0\x02\x02\x4C\x01\0\x3B", 7);
  return gif;
}

// A side x side grey Photoshop file, every row one PackBits run of black.
inline QByteArray GreyPsd(int side) {
  QByteArray row;
  for (int left = side; left > 0; left -= 128) {
    const int run = std::min(left, 128);
    row += run > 1 ? QByteArray(1, char(1 - run)) + '\0' : QByteArray(2, '\0');
  }
  QByteArray psd = QByteArray("8BPS") + BigEndian16(1) + QByteArray(6, '\0') + BigEndian16(1) +
                   BigEndian32(uint32_t(side)) + BigEndian32(uint32_t(side)) + BigEndian16(8) +
                   BigEndian16(1) + BigEndian32(0) + BigEndian32(0) + BigEndian32(0) +
                   BigEndian16(1);  // no extras, PackBits
  psd.reserve(psd.size() + qsizetype(side) * (2 + row.size()));
  for (int y = 0; y < side; ++y) psd += BigEndian16(int(row.size()));
  for (int y = 0; y < side; ++y) psd += row;
  return psd;
}

// One entry of a little-endian TIFF directory: SHORT (3) and LONG (4)
// entries take their numbers, BYTE (1), ASCII (2) and UNDEFINED (7) their
// bytes.
struct TTiffEntry {
  uint16_t Tag, Type;
  QList<uint32_t> Numbers;
  QByteArray Bytes = {};
};

// A little-endian TIFF of one directory: `data` right after the header (at
// offset 8), then the values of more than four bytes, then the directory
// (its entries sorted by tag, as given).
inline QByteArray Tiff(const QByteArray &data, const QList<TTiffEntry> &entries) {
  QByteArray values, directory = LittleEndian(uint32_t(entries.size()), 2);
  const uint32_t valuesAt = uint32_t(8 + data.size());
  for (const TTiffEntry &e : entries) {
    QByteArray value = e.Bytes;
    for (uint32_t n : e.Numbers) value += LittleEndian(n, e.Type == 3 ? 2 : 4);
    const uint32_t count = e.Type == 3   ? uint32_t(e.Numbers.size())
                           : e.Type == 4 ? uint32_t(e.Numbers.size())
                                         : uint32_t(e.Bytes.size());
    directory += LittleEndian(e.Tag, 2) + LittleEndian(e.Type, 2) + LittleEndian(count, 4);
    if (value.size() <= 4) {
      directory += value + QByteArray(4 - value.size(), '\0');
    } else {
      directory += LittleEndian(valuesAt + uint32_t(values.size()), 4);
      values += value;
      if (values.size() & 1) values += '\0';
    }
  }
  const uint32_t directoryAt = valuesAt + uint32_t(values.size());
  return QByteArray("II*\0", 4) + LittleEndian(directoryAt, 4) + data + values + directory +
         LittleEndian(0, 4);
}

// A width x height TIFF whose samples are all zero (black; transparent where
// the last sample is alpha): `samples` samples of `bits` bits each, of
// `format` (1 unsigned, 3 floating point), in `photometric` (1 grey, 2 RGB).
// Deflated in strips that all point to the same bytes, so a picture of
// gigabytes is a file of a few kilobytes.
inline QByteArray FlatTiff(int width, int height, int samples, int bits, int format, int photometric) {
  const int64_t rowBytes = (int64_t(width) * samples * bits + 7) / 8;
  const int rows = int(std::clamp<int64_t>((int64_t(1) << 20) / rowBytes, 1, height));
  const QByteArray raw(qsizetype(rowBytes * rows), '\0');
  uLongf packedSize = compressBound(uLong(raw.size()));
  QByteArray packed(qsizetype(packedSize), '\0');
  compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
            reinterpret_cast<const Bytef *>(raw.data()), uLong(raw.size()), 9);
  packed.truncate(qsizetype(packedSize));
  const int strips = (height + rows - 1) / rows;
  const int colour = photometric == 2 ? 3 : 1;
  QList<TTiffEntry> entries = {{256, 4, {uint32_t(width)}},
                               {257, 4, {uint32_t(height)}},
                               {258, 3, QList<uint32_t>(samples, uint32_t(bits))},
                               {259, 3, {8}},
                               {262, 3, {uint32_t(photometric)}},
                               {273, 4, QList<uint32_t>(strips, 8)},
                               {277, 3, {uint32_t(samples)}},
                               {278, 4, {uint32_t(rows)}},
                               {279, 4, QList<uint32_t>(strips, uint32_t(packed.size()))},
                               {284, 3, {1}}};
  if (samples > colour) entries << TTiffEntry{338, 3, {2}};
  entries << TTiffEntry{339, 3, QList<uint32_t>(samples, uint32_t(format))};
  return Tiff(packed, entries);
}

// `bytes` zero bytes deflated (zlib), made a piece at a time.
inline QByteArray DeflatedZeros(int64_t bytes) {
  static const char zeros[65536] = {};
  z_stream z{};
  deflateInit(&z, 9);
  QByteArray packed;
  char out[65536];
  for (int64_t left = bytes;;) {
    const uInt n = uInt(std::min<int64_t>(left, sizeof zeros));
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros));
    z.avail_in = n;
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef *>(out);
      z.avail_out = sizeof out;
      status = deflate(&z, flush);
      packed.append(out, qsizetype(sizeof out - z.avail_out));
    } while (z.avail_out == 0);
    if (flush == Z_FINISH && status == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return packed;
}

// A width x height TIFF of 8-bit CMYK, every sample zero (white), in one
// deflated strip of the whole picture.
inline QByteArray OneStripCmykTiff(int width, int height) {
  const QByteArray packed = DeflatedZeros(int64_t(width) * height * 4);
  return Tiff(packed, {{256, 4, {uint32_t(width)}},
                       {257, 4, {uint32_t(height)}},
                       {258, 3, {8, 8, 8, 8}},
                       {259, 3, {8}},
                       {262, 3, {5}},
                       {273, 4, {8}},
                       {277, 3, {4}},
                       {278, 4, {uint32_t(height)}},
                       {279, 4, {uint32_t(packed.size())}},
                       {284, 3, {1}}});
}

// A width x height TIFF of RGB in separate planes of tile x tile tiles,
// samples of `bits` bits in `format` (1 unsigned, 3 floating point), every
// sample zero (black); the tiles all point to the same bytes.
inline QByteArray PlanarTiledTiff(int width, int height, int tile, int bits = 16, int format = 1) {
  const QByteArray packed = DeflatedZeros(int64_t(tile) * tile * (bits / 8));
  const int tiles = 3 * ((width + tile - 1) / tile) * ((height + tile - 1) / tile);
  return Tiff(packed, {{256, 4, {uint32_t(width)}},
                       {257, 4, {uint32_t(height)}},
                       {258, 3, QList<uint32_t>(3, uint32_t(bits))},
                       {259, 3, {8}},
                       {262, 3, {2}},
                       {277, 3, {3}},
                       {284, 3, {2}},
                       {322, 4, {uint32_t(tile)}},
                       {323, 4, {uint32_t(tile)}},
                       {324, 4, QList<uint32_t>(tiles, 8)},
                       {325, 4, QList<uint32_t>(tiles, uint32_t(packed.size()))},
                       {339, 3, QList<uint32_t>(3, uint32_t(format))}});
}

// A DNG of a width x height sensor (16-bit samples under a 2 x 2 colour
// filter) whose picture data stops after a few bytes.
inline QByteArray Dng(int width, int height) {
  const QByteArray data(64, '\0');
  return Tiff(data, {{254, 4, {0}},
                     {256, 4, {uint32_t(width)}},
                     {257, 4, {uint32_t(height)}},
                     {258, 3, {16}},
                     {259, 3, {1}},
                     {262, 3, {32803}},
                     {271, 2, {}, QByteArray("Canon", 6)},
                     {272, 2, {}, QByteArray("EOS 5D", 7)},
                     {273, 4, {8}},
                     {277, 3, {1}},
                     {278, 4, {uint32_t(height)}},
                     {279, 4, {uint32_t(data.size())}},
                     {284, 3, {1}},
                     {33421, 3, {2, 2}},
                     {33422, 1, {}, QByteArray("\0\1\1\2", 4)},
                     {50706, 1, {}, QByteArray("\1\4\0\0", 4)},
                     {50708, 2, {}, QByteArray("Canon EOS 5D", 13)}});
}

// A real DNG (a TIFF of either byte order whose first sub-directory is the
// raw picture) whose raw picture now states width x height photosites: its
// width, height and active area changed in place, its data as it was. The
// file stays the size it was.
inline QByteArray DngStating(QByteArray dng, uint32_t width, uint32_t height) {
  const bool big = dng.startsWith("MM");
  const auto at = [&](qsizetype offset, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const uint32_t b = quint8(dng[offset + i]);
      v |= big ? b << (8 * (bytes - 1 - i)) : b << (8 * i);
    }
    return v;
  };
  const auto put = [&](qsizetype offset, int bytes, uint32_t v) {
    for (int i = 0; i < bytes; ++i) dng[offset + i] = char(v >> (8 * (big ? bytes - 1 - i : i)));
  };
  // Each entry of a directory: tag, type, count and where its values lie.
  const auto walk = [&](uint32_t ifd, const auto &visit) {
    const uint32_t count = at(ifd, 2);
    for (uint32_t i = 0; i < count; ++i) {
      const qsizetype entry = qsizetype(ifd) + 2 + 12 * qsizetype(i);
      const int type = int(at(entry + 2, 2)), size = type == 3 ? 2 : 4;
      const uint32_t n = at(entry + 4, 4);
      visit(int(at(entry, 2)), size, n, n * uint32_t(size) <= 4 ? entry + 8 : qsizetype(at(entry + 8, 4)));
    }
  };
  uint32_t raw = 0;
  walk(at(4, 4), [&](int tag, int, uint32_t, qsizetype values) {
    if (tag == 330) raw = at(values, 4);  // the first sub-directory
  });
  walk(raw, [&](int tag, int size, uint32_t n, qsizetype values) {
    if (tag == 256) put(values, size, width);
    if (tag == 257) put(values, size, height);
    if (tag == 50829 && n == 4) {  // active area: top, left, bottom, right
      put(values + 2 * size, size, height);
      put(values + 3 * size, size, width);
    }
  });
  return dng;
}

inline QByteArray Box(const char *type, const QByteArray &payload) {
  return BigEndian32(uint32_t(8 + payload.size())) + QByteArray(type, 4) + payload;
}

inline QByteArray FullBox(const char *type, int version, uint32_t flags, const QByteArray &payload) {
  return Box(type, QByteArray(1, char(version)) + BigEndian32(flags).mid(1) + payload);
}

// The payload of the first box of that type inside data (boxes found by
// their type's bytes, enough for the files heif-enc writes); empty when none.
inline QByteArray BoxPayload(const QByteArray &data, const char *type) {
  const qsizetype at = data.indexOf(QByteArray(type, 4));
  if (at < 4) return {};
  const uint32_t size = (uint32_t(quint8(data[at - 4])) << 24) | (uint32_t(quint8(data[at - 3])) << 16) |
                        (uint32_t(quint8(data[at - 2])) << 8) | uint32_t(quint8(data[at - 1]));
  return size >= 8 ? data.mid(at + 4, qsizetype(size) - 8) : QByteArray();
}

// heif as heif-enc writes it (one coded picture), its size property saying
// stated x stated whatever its coding says.
inline QByteArray StatedAs(QByteArray heif, int stated) {
  const qsizetype ispe = heif.indexOf("ispe");
  if (ispe >= 0) heif.replace(ispe + 8, 8, BigEndian32(uint32_t(stated)) + BigEndian32(uint32_t(stated)));
  return heif;
}

// A HEIF whose primary picture is a grid of one tile with an output of
// width x height pixels, while the grid's size property says stated x
// stated. The tile is the one picture of `tile`, a small HEIC as heif-enc
// writes it (its coding and data are taken over).
inline QByteArray HeifGrid(const QByteArray &tile, int width, int height, int stated = 64) {
  const QByteArray hvcC = BoxPayload(tile, "hvcC"), ispe = BoxPayload(tile, "ispe"),
                   coded = BoxPayload(tile, "mdat");
  const QByteArray grid =
      QByteArray("\0\1\0\0", 4) + BigEndian32(uint32_t(width)) + BigEndian32(uint32_t(height));
  const auto meta = [&](uint32_t codedAt) {
    const QByteArray iloc = FullBox("iloc", 1, 0,
                                    QByteArray("\x44\x00", 2) + BigEndian16(2) +
                                        // the tile: in the file
                                        BigEndian16(1) + BigEndian16(0) + BigEndian16(0) + BigEndian16(1) +
                                        BigEndian32(codedAt) + BigEndian32(uint32_t(coded.size())) +
                                        // the grid: in the item data box
                                        BigEndian16(2) + BigEndian16(1) + BigEndian16(0) + BigEndian16(1) +
                                        BigEndian32(0) + BigEndian32(uint32_t(grid.size())));
    const QByteArray iinf =
        FullBox("iinf", 0, 0,
                BigEndian16(2) + FullBox("infe", 2, 1, BigEndian16(1) + BigEndian16(0) + "hvc1" + '\0') +
                    FullBox("infe", 2, 0, BigEndian16(2) + BigEndian16(0) + "grid" + '\0'));
    const QByteArray iref =
        FullBox("iref", 0, 0, Box("dimg", BigEndian16(2) + BigEndian16(1) + BigEndian16(1)));
    const QByteArray ipco =
        Box("ipco", Box("hvcC", hvcC) + Box("ispe", ispe) +
                        FullBox("ispe", 0, 0, BigEndian32(uint32_t(stated)) + BigEndian32(uint32_t(stated))));
    const QByteArray ipma = FullBox("ipma", 0, 0,
                                    BigEndian32(2) + BigEndian16(1) + QByteArray("\x02\x81\x02", 3) +
                                        BigEndian16(2) + QByteArray("\x01\x03", 2));
    return FullBox("meta", 0, 0,
                   FullBox("hdlr", 0, 0, QByteArray(4, '\0') + "pict" + QByteArray(13, '\0')) +
                       FullBox("pitm", 0, 0, BigEndian16(2)) + iloc + iinf + iref + Box("iprp", ipco + ipma) +
                       Box("idat", grid));
  };
  const QByteArray ftyp = Box("ftyp", QByteArray("heic") + BigEndian32(0) + "mif1heic");
  const uint32_t codedAt = uint32_t(ftyp.size() + meta(0).size() + 8);
  return ftyp + meta(codedAt) + Box("mdat", coded);
}

}  // namespace bombs

// The pixel budget set for one test, and the old one back afterwards.
class TPixelBudgetScope {
 public:
  explicit TPixelBudgetScope(int64_t pixels) : FOld(PixelBudget()) { SetPixelBudget(pixels); }
  ~TPixelBudgetScope() { SetPixelBudget(FOld); }
  TPixelBudgetScope(const TPixelBudgetScope &) = delete;
  TPixelBudgetScope &operator=(const TPixelBudgetScope &) = delete;

 private:
  int64_t FOld;
};

// An arithmetic-coded (SOF9) grey JPEG of width x height pixels whose scan
// holds `data` (none by default): its decoder reads zeros past the data, as
// past the end of any arithmetic-coded scan, and decodes a whole picture
// from them. A restart interval above 0 adds the DRI segment (the data then
// needs its restart markers).
inline QByteArray ArithmeticJpeg(int width, int height, int restartInterval = 0,
                                 const QByteArray &data = {}) {
  QByteArray dqt(65, char(1));
  dqt[0] = 0;
  const QByteArray sof = QByteArray(1, char(8)) + bombs::BigEndian16(height) + bombs::BigEndian16(width) +
                         QByteArray("\x01\x01\x11\x00", 4);
  QByteArray jpeg = QByteArray("\xFF\xD8", 2) + MakeJpegSegment(0xDB, dqt) + MakeJpegSegment(0xC9, sof);
  if (restartInterval > 0) jpeg += MakeJpegSegment(0xDD, bombs::BigEndian16(restartInterval));
  return jpeg + MakeJpegSegment(0xDA, QByteArray("\x01\x01\x00\x00\x3F\x00", 6)) + data +
         QByteArray("\xFF\xD9", 2);
}

// A side x side grey progressive JPEG of one DC scan in which every
// block's difference is 0, a one-bit code: side² / 512 bytes of zeros. Its
// decoder holds every block's coefficients, 2 bytes a pixel, whatever the
// scale it decodes at.
inline QByteArray ProgressiveJpeg(int side) {
  const qsizetype blocks = qsizetype((side + 7) / 8) * ((side + 7) / 8);
  const QByteArray sof = QByteArray(1, char(8)) + bombs::BigEndian16(side) + bombs::BigEndian16(side) +
                         QByteArray("\x01\x01\x11\x00", 4);
  // One DC code, of length 1, for the difference category 0.
  const QByteArray dht =
      QByteArray(1, '\0') + QByteArray(1, '\1') + QByteArray(15, '\0') + QByteArray(1, '\0');
  return QByteArray("\xFF\xD8", 2) + MakeJpegSegment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\1')) +
         MakeJpegSegment(0xC2, sof) + MakeJpegSegment(0xC4, dht) +
         MakeJpegSegment(0xDA, QByteArray("\x01\x01\x00\x00\x00\x00", 6)) +
         QByteArray((blocks + 7) / 8, '\0') + QByteArray("\xFF\xD9", 2);
}

// A real width x height JPEG of a flat colour, as Qt writes it.
inline QByteArray FlatJpeg(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(qRgb(70, 130, 180));
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return out;
}

// jpeg with an EXIF block after its start (and its JFIF segment, when it
// has one): IFD0 holds the orientation, IFD1 the JPEG thumbnail.
inline QByteArray WithExifThumbnail(const QByteArray &jpeg, const QByteArray &thumbnail,
                                    int orientation = 1) {
  using namespace bombs;
  const auto entry = [](int tag, int type, quint32 value) {
    return LittleEndian(uint32_t(tag), 2) + LittleEndian(uint32_t(type), 2) + LittleEndian(1, 4) +
           (type == 3 ? LittleEndian(value, 2) + LittleEndian(0, 2) : LittleEndian(value, 4));
  };
  const quint32 ifd1 = 8 + 2 + 12 + 4, pixels = ifd1 + 2 + 2 * 12 + 4;
  const QByteArray tiff = QByteArray("II*\0", 4) + LittleEndian(8, 4) + LittleEndian(1, 2) +
                          entry(274, 3, quint32(orientation)) + LittleEndian(ifd1, 4) + LittleEndian(2, 2) +
                          entry(513, 4, pixels) + entry(514, 4, quint32(thumbnail.size())) +
                          LittleEndian(0, 4) + thumbnail;
  const TJpegLayout layout = JpegLayout(jpeg);
  const qint64 at = !layout.Segments.isEmpty() && layout.Segments.first().Marker == 0xE0
                        ? layout.Segments.first().End()
                        : 2;
  QByteArray out = jpeg;
  out.insert(at, MakeJpegSegment(0xE1, QByteArray("Exif\0\0", 6) + tiff));
  return out;
}

// A JPEG 2000 codestream of width x height grey pixels in one tile with
// `levels` wavelet levels and no coded data (every packet empty): it
// decodes to flat grey at any resolution. With more components, each is
// grey too; with tiles of tile x tile, only the first tile has its data.
inline QByteArray EmptyJpeg2000(int width, int height, int levels = 5, int components = 1, int tile = 0) {
  using namespace bombs;
  const auto segment = [](int marker, const QByteArray &payload) {
    return QByteArray(1, char(0xFF)) + char(marker) + BigEndian16(int(payload.size()) + 2) + payload;
  };
  QByteArray siz = BigEndian16(0) + BigEndian32(quint32(width)) + BigEndian32(quint32(height)) +
                   BigEndian32(0) + BigEndian32(0) + BigEndian32(quint32(tile > 0 ? tile : width)) +
                   BigEndian32(quint32(tile > 0 ? tile : height)) + BigEndian32(0) + BigEndian32(0) +
                   BigEndian16(components);
  for (int c = 0; c < components; ++c) siz += QByteArray("\x07\x01\x01", 3);
  // One layer, no colour transform; 64 x 64 code-blocks, the reversible
  // wavelet, one unquantised band value per sub-band.
  const QByteArray cod = QByteArray("\x00\x00", 2) + BigEndian16(1) + QByteArray(1, '\0') + char(levels) +
                         QByteArray("\x04\x04\x00\x01", 4);
  const QByteArray qcd = QByteArray(1, char(0x40)) + QByteArray(3 * levels + 1, char(0x48));
  const QByteArray packets((levels + 1) * components, '\0');
  const QByteArray sot =
      BigEndian16(0) + BigEndian32(quint32(12 + 2 + packets.size())) + QByteArray("\x00\x01", 2);
  return QByteArray("\xFF\x4F", 2) + segment(0x51, siz) + segment(0x52, cod) + segment(0x5C, qcd) +
         segment(0x90, sot) + QByteArray("\xFF\x93", 2) + packets + QByteArray("\xFF\xD9", 2);
}
