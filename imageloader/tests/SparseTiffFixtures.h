#pragma once
// Large TIFF files that cost a test nothing: their pieces (header,
// directories, values) written at their offsets into a sparse file, the
// pixel data between them never written.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <utility>
#include <vector>

// A TIFF written in pieces at their offsets into a sparse file: what lies
// between them (its pixel data) is never written and takes no room, so a
// file far past any limit on reading a file whole costs a test nothing.
class TSparseTiff {
 public:
  struct TEntry {
    quint16 Tag, Type;
    quint32 Count;
    QByteArray Value;  // its bytes in the file's order; empty: Offset below
    quint32 Offset = 0;
  };

  explicit TSparseTiff(bool bigEndian) : FBig(bigEndian) {
    Put(0, QByteArray(bigEndian ? "MM" : "II") + U16(42) + U32(8));
  }
  QByteArray U16(quint16 v) const {
    QByteArray b(2, '\0');
    FBig ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
    return b;
  }
  QByteArray U32(quint32 v) const {
    QByteArray b(4, '\0');
    FBig ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
    return b;
  }
  QByteArray Longs(const std::vector<quint32> &values) const {
    QByteArray b;
    for (quint32 v : values) b += U32(v);
    return b;
  }
  TEntry Short(quint16 tag, quint16 v) const { return {tag, 3, 1, U16(v) + U16(0)}; }
  TEntry Long(quint16 tag, quint32 v) const { return {tag, 4, 1, U32(v)}; }
  TEntry Text(quint16 tag, const QByteArray &text) const {
    return {tag, 2, quint32(text.size() + 1), text + '\0'};
  }
  void Put(qint64 offset, const QByteArray &bytes) { FPieces.push_back({offset, bytes}); }
  // A directory at `at`; the values of more than four bytes go at `values`,
  // which moves past them.
  void Directory(qint64 at, std::vector<TEntry> entries, quint32 next, qint64 &values) {
    std::sort(entries.begin(), entries.end(), [](const TEntry &a, const TEntry &b) { return a.Tag < b.Tag; });
    QByteArray ifd = U16(quint16(entries.size()));
    for (const TEntry &e : entries) {
      ifd += U16(e.Tag) + U16(e.Type) + U32(e.Count);
      if (e.Value.isEmpty()) {
        ifd += U32(e.Offset);
      } else if (e.Value.size() <= 4) {
        ifd += e.Value + QByteArray(4 - e.Value.size(), '\0');
      } else {
        ifd += U32(quint32(values));
        Put(values, e.Value);
        values += (e.Value.size() + 1) & ~1;
      }
    }
    Put(at, ifd + U32(next));
  }
  bool Write(const QString &path, qint64 size) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(size)) return false;
    for (const auto &[offset, bytes] : FPieces)
      if (!file.seek(offset) || file.write(bytes) != bytes.size()) return false;
    return true;
  }

 private:
  bool FBig;
  std::vector<std::pair<qint64, QByteArray>> FPieces;
};

// A 600 MB picture (20000 x 10000, RGB) whose first directory sits at the
// start, its pixel data after it, and its values, its Exif directory and
// theirs at the end, past 600 MB. pixels: "strips", "tiles", or "hole" for
// a tiny picture followed by 100 MB that no directory names.
inline qint64 WriteLargeTiff(const QString &path, bool bigEndian, const QString &pixels) {
  TSparseTiff tiff(bigEndian);
  const quint32 first = 4096;
  std::vector<quint32> offsets, counts;
  std::vector<TSparseTiff::TEntry> ifd0 = {
      tiff.Short(259, 1),
      tiff.Short(262, 2),
      tiff.Short(277, 3),
      {258, 3, 3, tiff.U16(8) + tiff.U16(8) + tiff.U16(8)},
      tiff.Text(271, "Lumivue Scan"),
      tiff.Text(272, "Film 4x5"),
      tiff.Text(306, "2024:05:06 07:08:09"),
  };
  qint64 end;
  if (pixels == QLatin1String("tiles")) {
    for (quint32 i = 0; i < 50; ++i) {
      offsets.push_back(first + i * 12000000);
      counts.push_back(12000000);
    }
    ifd0.push_back(tiff.Short(322, 2000));
    ifd0.push_back(tiff.Short(323, 2000));
    ifd0.push_back({324, 4, 50, tiff.Longs(offsets)});
    ifd0.push_back({325, 4, 50, tiff.Longs(counts)});
    end = first + 600000000;
  } else {
    const bool hole = pixels == QLatin1String("hole");
    const quint32 strips = hole ? 1 : 100, strip = hole ? 3 * 20 * 10 : 6000000;
    for (quint32 i = 0; i < strips; ++i) {
      offsets.push_back(first + i * strip);
      counts.push_back(strip);
    }
    ifd0.push_back(tiff.Long(278, hole ? 10 : 100));
    ifd0.push_back({273, 4, strips, tiff.Longs(offsets)});
    ifd0.push_back({279, 4, strips, tiff.Longs(counts)});
    end = hole ? first + 100000000 : first + 600000000;
  }
  const bool hole = pixels == QLatin1String("hole");
  ifd0.push_back(tiff.Long(256, hole ? 20 : 20000));
  ifd0.push_back(tiff.Long(257, hole ? 10 : 10000));
  const qint64 exifAt = end;
  qint64 values = exifAt + 2 + 3 * 12 + 4;
  tiff.Directory(exifAt,
                 {tiff.Text(36867, "2024:05:06 07:08:09"),
                  {33434, 5, 1, tiff.U32(1) + tiff.U32(125)},
                  tiff.Short(34855, 400)},
                 0, values);
  ifd0.push_back(tiff.Long(34665, quint32(exifAt)));
  tiff.Directory(8, ifd0, 0, values);
  return tiff.Write(path, values + 16) ? values + 16 : -1;
}
