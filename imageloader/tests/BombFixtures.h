#pragma once
// Small files that are valid pictures of a huge size, made at test time:
// each format's flattest coding of one colour, the way a hostile page or
// mail attachment would be built.

#include <zlib.h>

#include <QByteArray>
#include <QList>
#include <cstdint>

namespace bombs {

inline QByteArray BigEndian32(uint32_t v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  return QByteArray(bytes, 4);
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

}  // namespace bombs
