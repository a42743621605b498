#include "ZELQtContainers.h"

#include <algorithm>
#include <climits>

namespace {

// A number of the file, 0 past its end.
qint64 LittleEndian(const QByteArray &file, qsizetype at, int bytes) {
  if (at < 0 || at + bytes > file.size()) return 0;
  qint64 v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | quint8(file[at + i]);
  return v;
}

qint64 BigEndian32(const QByteArray &file, qsizetype at) {
  if (at < 0 || at + 4 > file.size()) return 0;
  qint64 v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | quint8(file[at + i]);
  return v;
}

bool HasAt(const QByteArray &file, qsizetype at, QByteArrayView what) {
  return at >= 0 && at <= file.size() && QByteArrayView(file).sliced(at).startsWith(what);
}

// A PNG file's signature and the length and name of its header chunk.
constexpr QByteArrayView kPngStart("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);

// A row of an ICO bitmap as Qt's reader reads it: the rows of its picture
// (as long as Qt's own rows for 1 and 8 bits, padded to 4 bytes otherwise).
qint64 IcoRowBytes(qint64 width, int bits) {
  switch (bits) {
    case 1:
      return (width + 31) / 32 * 4;
    case 4:
      return (width + 7) / 8 * 4;
    case 8:
    case 16:
    case 24:
    case 32:
      return (width * bits + 31) / 32 * 4;
    default:
      return 0;  // rows the reader leaves unread
  }
}

TIconPicture FirstIco(const QByteArray &file) {
  TIconPicture icon;
  const qint64 type = LittleEndian(file, 2, 2);
  if (file.size() < 6 + 16 || LittleEndian(file, 0, 2) != 0 || (type != 1 && type != 2) ||
      LittleEndian(file, 4, 2) == 0)
    return icon;
  // The first directory entry: width, height (0 for 256 and more), ...,
  // bits per pixel, bytes and offset of its picture.
  const int entryWidth = quint8(file[6]), entryHeight = quint8(file[7]);
  const int entryBits = int(LittleEndian(file, 6 + 6, 2));
  const qint64 bytes = LittleEndian(file, 6 + 8, 4), offset = LittleEndian(file, 6 + 12, 4);
  if (HasAt(file, offset, QByteArrayView(kPngStart).first(8))) {
    icon.Png = file.mid(offset, bytes);
    return icon;
  }
  // A bitmap: its 40-byte header, its colours, its rows bottom up, then its
  // mask's rows at 1 bit a pixel. The reader takes the header's sides where
  // the directory has 0, the height halved (it counts the mask's rows).
  if (offset + 40 > file.size()) return icon;
  const qint64 width = entryWidth ? entryWidth : qint32(LittleEndian(file, offset + 4, 4));
  const qint64 height = entryHeight ? entryHeight : qint32(LittleEndian(file, offset + 8, 4)) / 2;
  const int headerBits = int(LittleEndian(file, offset + 14, 2));
  const int bits = headerBits ? headerBits : entryBits;
  if (width <= 0 || height <= 0) return icon;
  const qint64 used = LittleEndian(file, offset + 32, 4);
  const qint64 colours = bits >= 16 ? 0 : used ? used : bits < 9 ? qint64(1) << bits : 0;
  icon.BitmapSize = QSize(int(std::min<qint64>(width, INT_MAX)), int(std::min<qint64>(height, INT_MAX)));
  icon.BitmapBytes = 40 + colours * 4 + height * (IcoRowBytes(width, bits) + IcoRowBytes(width, 1));
  icon.Offset = offset;
  return icon;
}

// The blocks of an ICNS file that hold no icon of their own (a table of
// contents, a version, colour tables, names and properties, and the
// containers of an icon's variants).
bool IcnsHoldsNoIcon(QByteArrayView type) {
  for (const char *name : {"TOC ", "icnV", "clut", "name", "info", "tile", "over", "open", "drop", "odrp"})
    if (type == QByteArrayView(name, 4)) return true;
  return false;
}

TIconPicture FirstIcns(const QByteArray &file) {
  TIconPicture icon;
  if (!HasAt(file, 0, "icns")) return icon;
  const qint64 end = std::min<qint64>(file.size(), BigEndian32(file, 4));
  for (qint64 at = 8; at + 8 <= end;) {
    const qint64 length = BigEndian32(file, at + 4);
    if (length < 8 || at + length > end) break;
    const QByteArrayView type = QByteArrayView(file).sliced(at, 4);
    if (!IcnsHoldsNoIcon(type)) {
      // The first icon: a PNG file, or one of the reader's own kinds.
      if (HasAt(file, at + 8, kPngStart.first(12))) icon.Png = file.mid(at + 8, length - 8);
      return icon;
    }
    at += length;
  }
  return icon;
}

}  // namespace

TIconPicture FirstIconPicture(const QByteArray &format, const QByteArray &file) {
  if (format == "ico" || format == "cur") return FirstIco(file);
  if (format == "icns") return FirstIcns(file);
  return {};
}

QList<qsizetype> EmbeddedPngs(const QByteArray &file) {
  QList<qsizetype> found;
  for (qsizetype at = file.indexOf(kPngStart); at >= 0; at = file.indexOf(kPngStart, at + 1)) found << at;
  return found;
}

bool WalkGif(const QByteArray &file, QSize &screen, const std::function<bool(const TGifFrame &)> &frame) {
  if (file.size() < 13 || !(HasAt(file, 0, "GIF87a") || HasAt(file, 0, "GIF89a"))) return false;
  screen = QSize(int(LittleEndian(file, 6, 2)), int(LittleEndian(file, 8, 2)));
  const qsizetype size = file.size();
  qsizetype at = 13;
  // A colour table of 2^(n+1) entries follows where the flags say so.
  const auto skipColours = [&](int flags) {
    if (flags & 0x80) at += qsizetype(3) << ((flags & 7) + 1);
  };
  // Data sub-blocks up to their terminator: their bytes.
  const auto skipBlocks = [&] {
    qint64 bytes = 0;
    while (at < size) {
      const int length = quint8(file[at++]);
      if (length == 0) break;
      bytes += std::min<qint64>(length, size - at);
      at += length;
    }
    return bytes;
  };
  skipColours(quint8(file[10]));
  while (at < size) {
    const int introducer = quint8(file[at++]);
    if (introducer == 0x21) {  // an extension: its label, then its blocks
      ++at;
      skipBlocks();
    } else if (introducer == 0x2C) {  // an image
      TGifFrame image;
      image.DescriptorAt = at - 1;
      image.Rect = QRect(int(LittleEndian(file, at, 2)), int(LittleEndian(file, at + 2, 2)),
                         int(LittleEndian(file, at + 4, 2)), int(LittleEndian(file, at + 6, 2)));
      if (at + 9 > size) break;
      const int flags = quint8(file[at + 8]);
      at += 9;
      skipColours(flags);
      ++at;  // the smallest code size
      image.DataBytes = skipBlocks();
      if (!frame(image)) break;
    } else {  // the trailer, or what no reader takes for a block
      break;
    }
  }
  return true;
}

QByteArray GifOnArea(const QByteArray &file, const QRect &area, const TGifFrame &first) {
  QByteArray out = file;
  const auto put = [&](qsizetype at, int value) {
    if (at + 2 > out.size()) return;
    out[at] = char(value & 0xFF);
    out[at + 1] = char((value >> 8) & 0xFF);
  };
  put(6, area.width());
  put(8, area.height());
  put(first.DescriptorAt + 1, std::max(0, first.Rect.left() - area.left()));
  put(first.DescriptorAt + 3, std::max(0, first.Rect.top() - area.top()));
  return out;
}
