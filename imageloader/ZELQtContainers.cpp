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

TIconPicture FirstIco(const TEncodedBytes &bytes) {
  TIconPicture icon;
  const QByteArray file = bytes.Read(0, 6 + 16);
  const qint64 type = LittleEndian(file, 2, 2);
  if (file.size() < 6 + 16 || LittleEndian(file, 0, 2) != 0 || (type != 1 && type != 2) ||
      LittleEndian(file, 4, 2) == 0)
    return icon;
  // The first directory entry: width, height (0 for 256 and more), ...,
  // bits per pixel, bytes and offset of its picture.
  const int entryWidth = quint8(file[6]), entryHeight = quint8(file[7]);
  const int entryBits = int(LittleEndian(file, 6 + 6, 2));
  const qint64 bytesOf = LittleEndian(file, 6 + 8, 4), offset = LittleEndian(file, 6 + 12, 4);
  // A bitmap: its 40-byte header, its colours, its rows bottom up, then its
  // mask's rows at 1 bit a pixel.
  const QByteArray header = bytes.Read(offset, 40);
  if (HasAt(header, 0, QByteArrayView(kPngStart).first(8))) {
    icon.PngOffset = offset;
    icon.PngSize = std::min(bytesOf, bytes.Size() - offset);
    return icon;
  }
  // The reader takes the header's sides where the directory has 0, the
  // height halved (it counts the mask's rows).
  if (header.size() < 40) return icon;
  const qint64 width = entryWidth ? entryWidth : qint32(LittleEndian(header, 4, 4));
  const qint64 height = entryHeight ? entryHeight : qint32(LittleEndian(header, 8, 4)) / 2;
  const int headerBits = int(LittleEndian(header, 14, 2));
  const int bits = headerBits ? headerBits : entryBits;
  if (width <= 0 || height <= 0) return icon;
  const qint64 used = LittleEndian(header, 32, 4);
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

TIconPicture FirstIcns(const TEncodedBytes &bytes) {
  TIconPicture icon;
  const QByteArray file = bytes.Read(0, 8);
  if (!HasAt(file, 0, "icns")) return icon;
  const qint64 end = std::min<qint64>(bytes.Size(), BigEndian32(file, 4));
  for (qint64 at = 8; at + 8 <= end;) {
    // A block's type and length, and the start of what it holds.
    const QByteArray block = bytes.Read(at, 8 + 12);
    const qint64 length = BigEndian32(block, 4);
    if (block.size() < 8 || length < 8 || at + length > end) break;
    const QByteArrayView type = QByteArrayView(block).first(4);
    if (!IcnsHoldsNoIcon(type)) {
      // The first icon: a PNG file, or one of the reader's own kinds.
      if (HasAt(block, 8, kPngStart.first(12))) {
        icon.PngOffset = at + 8;
        icon.PngSize = length - 8;
      }
      return icon;
    }
    at += length;
  }
  return icon;
}

}  // namespace

TIconPicture FirstIconPicture(const QByteArray &format, const TEncodedBytes &file) {
  if (format == "ico" || format == "cur") return FirstIco(file);
  if (format == "icns") return FirstIcns(file);
  return {};
}

QList<qint64> EmbeddedPngs(const TEncodedBytes &file) {
  // Block by block, each searched with the end of the one before, so that a
  // start across two blocks is found, and found once.
  constexpr qint64 kBlock = qint64(1) << 20;
  const qsizetype keep = kPngStart.size() - 1;
  QList<qint64> found;
  QByteArray window;
  for (qint64 at = 0; at < file.Size();) {
    const QByteArray block = file.Read(at, kBlock);
    if (block.isEmpty()) break;
    const qsizetype carried = window.size();
    window += block;
    for (qsizetype i = window.indexOf(kPngStart); i >= 0; i = window.indexOf(kPngStart, i + 1))
      if (i + kPngStart.size() > carried) found << at - carried + i;
    at += block.size();
    window = window.right(keep);
  }
  return found;
}

bool WalkGif(const TEncodedBytes &bytes, QSize &screen, const std::function<bool(const TGifFrame &)> &frame) {
  const QByteArray file = bytes.Read(0, 13);
  if (file.size() < 13 || !(HasAt(file, 0, "GIF87a") || HasAt(file, 0, "GIF89a"))) return false;
  screen = QSize(int(LittleEndian(file, 6, 2)), int(LittleEndian(file, 8, 2)));
  TEncodedReader reader(bytes, 13);
  // A colour table of 2^(n+1) entries follows where the flags say so.
  const auto skipColours = [&](int flags) {
    if (flags & 0x80) reader.Skip(qint64(3) << ((flags & 7) + 1));
  };
  // Data sub-blocks up to their terminator: their bytes.
  const auto skipBlocks = [&] {
    qint64 bytesIn = 0;
    for (int length; (length = reader.Byte()) > 0;) {
      bytesIn += std::min<qint64>(length, std::max<qint64>(bytes.Size() - reader.At(), 0));
      reader.Skip(length);
    }
    return bytesIn;
  };
  skipColours(quint8(file[10]));
  for (int introducer; (introducer = reader.Byte()) >= 0;) {
    if (introducer == 0x21) {  // an extension: its label, then its blocks
      reader.Skip(1);
      skipBlocks();
    } else if (introducer == 0x2C) {  // an image
      TGifFrame image;
      image.DescriptorAt = reader.At() - 1;
      const QByteArray descriptor = reader.Take(9);
      image.Rect = QRect(int(LittleEndian(descriptor, 0, 2)), int(LittleEndian(descriptor, 2, 2)),
                         int(LittleEndian(descriptor, 4, 2)), int(LittleEndian(descriptor, 6, 2)));
      if (descriptor.size() < 9) break;
      skipColours(quint8(descriptor[8]));
      reader.Skip(1);  // the smallest code size
      image.DataBytes = skipBlocks();
      if (!frame(image)) break;
    } else {  // the trailer, or what no reader takes for a block
      break;
    }
  }
  return true;
}

QList<TEncodedPiece> GifOnArea(const TEncodedBytes &file, const QRect &area, const TGifFrame &first) {
  const auto twoNumbers = [](int a, int b) {
    const char bytes[4] = {char(a & 0xFF), char((a >> 8) & 0xFF), char(b & 0xFF), char((b >> 8) & 0xFF)};
    return QByteArray(bytes, 4);
  };
  const qint64 place = first.DescriptorAt + 1;
  return {
      {0, 6, {}},
      {0, 0, twoNumbers(area.width(), area.height())},
      {10, place - 10, {}},
      {0, 0,
       twoNumbers(std::max(0, first.Rect.left() - area.left()), std::max(0, first.Rect.top() - area.top()))},
      {place + 4, file.Size() - place - 4, {}}};
}
