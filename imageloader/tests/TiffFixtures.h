#pragma once
// Small TIFF files made in the tests.

#include <QByteArray>
#include <QtEndian>
#include <vector>

// A 2 x 2 grey uncompressed TIFF whose IFD0 holds the two rating entries
// (Rating of ratingType, count 1; RatingPercent a SHORT), in either byte
// order, the pixels after the directory.
inline QByteArray RatedTiff(quint32 rating, quint16 percent, bool bigEndian = false, quint16 ratingType = 3) {
  struct TEntry {
    quint16 Tag, Type;
    quint32 Value;
  };
  constexpr quint32 kIfd = 8, kEntries = 11, kPixels = kIfd + 2 + 12 * kEntries + 4;
  const std::vector<TEntry> entries = {
      {256, 3, 2},        {257, 3, 2}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
      {273, 4, kPixels},  {277, 3, 1}, {278, 3, 2}, {279, 4, 4}, {18246, ratingType, rating},
      {18249, 3, percent}};
  QByteArray tiff(int(kPixels + 4), '\0');
  char *d = tiff.data();
  auto u16 = [&](quint32 at, quint16 v) { bigEndian ? qToBigEndian(v, d + at) : qToLittleEndian(v, d + at); };
  auto u32 = [&](quint32 at, quint32 v) { bigEndian ? qToBigEndian(v, d + at) : qToLittleEndian(v, d + at); };
  d[0] = d[1] = bigEndian ? 'M' : 'I';
  u16(2, 42);
  u32(4, kIfd);
  u16(kIfd, quint16(kEntries));
  quint32 at = kIfd + 2;
  for (const TEntry &e : entries) {
    u16(at, e.Tag);
    u16(at + 2, e.Type);
    u32(at + 4, 1);
    if (e.Type == 3)
      u16(at + 8, quint16(e.Value));
    else
      u32(at + 8, e.Value);
    at += 12;
  }
  u32(at, 0);  // no further directory
  for (int i = 0; i < 4; ++i) d[kPixels + i] = char(i * 80);
  return tiff;
}

// A little-endian DNG laid out as cameras and converters write one: IFD0 a
// previewWidth x previewHeight RGB preview marked reduced-resolution
// (NewSubfileType 1), the raw picture in its sub-directory (SubIFDs) with
// NewSubfileType 0: width x height 16-bit photosites under a 2 x 2 colour
// filter, every one stored (a ramp), at the end of the file (so cutting the
// file cuts the raw data alone).
inline QByteArray DngWithPreview(int width, int height, int previewWidth, int previewHeight) {
  struct TEntry {
    quint16 Tag, Type;
    std::vector<quint32> Numbers;
    QByteArray Bytes = {};
  };
  const auto u16 = [](quint32 v) {
    char b[2];
    qToLittleEndian(quint16(v), b);
    return QByteArray(b, 2);
  };
  const auto u32 = [](quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
  };
  // Everything but the raw data, which starts at raw.
  const auto head = [&](quint32 raw) {
    QByteArray file("II*\0\0\0\0\0", 8);
    const auto align = [&] {
      if (file.size() & 1) file += '\0';
    };
    // The entries' values that do not fit in 4 bytes, then the directory.
    const auto directory = [&](const std::vector<TEntry> &entries) {
      std::vector<QByteArray> values;
      for (const TEntry &e : entries) {
        QByteArray v = e.Bytes;
        for (quint32 n : e.Numbers) v += e.Type == 3 ? u16(n) : u32(n);
        values.push_back(v);
      }
      std::vector<quint32> at(entries.size(), 0);
      for (size_t i = 0; i < entries.size(); ++i)
        if (values[i].size() > 4) {
          align();
          at[i] = quint32(file.size());
          file += values[i];
        }
      align();
      const quint32 offset = quint32(file.size());
      file += u16(quint32(entries.size()));
      for (size_t i = 0; i < entries.size(); ++i) {
        const TEntry &e = entries[i];
        const quint32 count = e.Bytes.isEmpty() ? quint32(e.Numbers.size()) : quint32(e.Bytes.size());
        file += u16(e.Tag) + u16(e.Type) + u32(count);
        file += values[i].size() > 4 ? u32(at[i]) : values[i] + QByteArray(4 - values[i].size(), '\0');
      }
      file += u32(0);
      return offset;
    };
    const quint32 preview = quint32(file.size());
    file += QByteArray(previewWidth * previewHeight * 3, char(0x80));
    const quint32 rawIfd = directory({{254, 4, {0}},
                                      {256, 4, {quint32(width)}},
                                      {257, 4, {quint32(height)}},
                                      {258, 3, {16}},
                                      {259, 3, {1}},
                                      {262, 3, {32803}},
                                      {273, 4, {raw}},
                                      {277, 3, {1}},
                                      {278, 4, {quint32(height)}},
                                      {279, 4, {quint32(width * height * 2)}},
                                      {284, 3, {1}},
                                      {33421, 3, {2, 2}},
                                      {33422, 1, {}, QByteArray("\0\1\1\2", 4)}});
    const quint32 ifd0 = directory({{254, 4, {1}},
                                    {256, 4, {quint32(previewWidth)}},
                                    {257, 4, {quint32(previewHeight)}},
                                    {258, 3, {8, 8, 8}},
                                    {259, 3, {1}},
                                    {262, 3, {2}},
                                    {271, 2, {}, QByteArray("Canon", 6)},
                                    {272, 2, {}, QByteArray("EOS 5D", 7)},
                                    {273, 4, {preview}},
                                    {277, 3, {3}},
                                    {278, 4, {quint32(previewHeight)}},
                                    {279, 4, {quint32(previewWidth * previewHeight * 3)}},
                                    {284, 3, {1}},
                                    {330, 4, {rawIfd}},
                                    {50706, 1, {}, QByteArray("\1\4\0\0", 4)},
                                    {50708, 2, {}, QByteArray("Canon EOS 5D", 13)}});
    qToLittleEndian(ifd0, file.data() + 4);
    align();
    return file;
  };
  QByteArray file = head(quint32(head(0).size()));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) file += u16(quint32((x + y) * 16) & 0xFFFF);
  return file;
}
