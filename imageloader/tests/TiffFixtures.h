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
