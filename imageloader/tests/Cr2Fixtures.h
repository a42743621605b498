#pragma once
// CR2 files made in a test, with the CR2 layout: a TIFF header with "CR"
// 2.0, the preview JPEG as IFD0's strip, the thumbnail JPEG as IFD1's, an
// Exif directory; no raw data.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <vector>

// A JPEG of the size, one colour, its last rows (a sixteenth, at least 16)
// red.
inline QByteArray Cr2Jpeg(int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  const int band = std::min(height / 2, std::max(16, height / 16));
  for (int y = height - band; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(255, 0, 0));
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 90);
  return out;
}

struct TCr2Fixture {
  QByteArray Preview, Thumbnail;
  int Orientation = 1;
  QByteArray Model = "EOS 5D";
  QByteArray Lens = "EF50mm f/1.8 II";
};

// A 600 x 400 preview and a 160 x 120 thumbnail.
inline TCr2Fixture Cr2Fixture(int orientation = 1) {
  TCr2Fixture f;
  f.Preview = Cr2Jpeg(600, 400, qRgb(0, 200, 0));
  f.Thumbnail = Cr2Jpeg(160, 120, qRgb(0, 0, 200));
  f.Orientation = orientation;
  return f;
}

// Little-endian CR2 layout: IFD0 (size, model, preview strip, orientation,
// the Exif directory), IFD1 (thumbnail), the Exif directory (exposure
// program, ISO, lens), then the texts and the two JPEGs.
inline QByteArray MakeCr2(const TCr2Fixture &f) {
  struct Entry {
    quint16 Tag, Type;
    quint32 Count, Value;
  };
  const quint32 ifd0 = 16, ifd0Entries = 8, ifd1Entries = 2, exifEntries = 3;
  const quint32 ifd1 = ifd0 + 2 + 12 * ifd0Entries + 4;
  const quint32 exif = ifd1 + 2 + 12 * ifd1Entries + 4;
  const quint32 make = exif + 2 + 12 * exifEntries + 4;
  const quint32 model = make + 6;
  const QByteArray modelText = f.Model + '\0';
  const QByteArray lensText = f.Lens + '\0';
  const quint32 lens = model + quint32(modelText.size());
  const quint32 preview = lens + quint32(lensText.size());
  const quint32 thumb = preview + quint32(f.Preview.size());
  const std::vector<Entry> e0 = {{256, 4, 1, 5184},
                                 {257, 4, 1, 3456},
                                 {271, 2, 6, make},
                                 {272, 2, quint32(modelText.size()), model},
                                 {273, 4, 1, preview},
                                 {274, 3, 1, quint32(f.Orientation)},
                                 {279, 4, 1, quint32(f.Preview.size())},
                                 {34665, 4, 1, exif}};
  const std::vector<Entry> e1 = {{513, 4, 1, thumb}, {514, 4, 1, quint32(f.Thumbnail.size())}};
  const std::vector<Entry> ex = {
      {34850, 3, 1, 3}, {34855, 3, 1, 400}, {42036, 2, quint32(lensText.size()), lens}};
  QByteArray out("II*\0", 4);
  auto u16 = [&](quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
  auto u32 = [&](quint32 v) { u16(quint16(v & 0xFFFF)), u16(quint16(v >> 16)); };
  u32(ifd0);
  out.append("CR", 2).append(char(2)).append(char(0));
  u32(0);
  auto ifd = [&](const std::vector<Entry> &entries, quint32 next) {
    u16(quint16(entries.size()));
    for (const Entry &e : entries) {
      u16(e.Tag), u16(e.Type), u32(e.Count);
      if (e.Type == 3)
        u16(quint16(e.Value)), u16(0);
      else
        u32(e.Value);
    }
    u32(next);
  };
  ifd(e0, ifd1);
  ifd(e1, 0);
  ifd(ex, 0);
  out.append("Canon\0", 6).append(modelText).append(lensText).append(f.Preview).append(f.Thumbnail);
  return out;
}
