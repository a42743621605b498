// BMP: our own reader over bounds-checked reads of the file where it lies:
// the headers from the file's first bytes, then the rows front to back from
// where the pixels start. Rows go to the reducer as they are stored
// (bottom-up, or top-down for a negative height); run-length data (RLE8,
// RLE4) is expanded into one row at a time, so a few bytes that declare a
// huge picture cost the time of its rows and the memory of one. The headers, palettes, bit fields and alpha
// are read as Qt's reader reads them, except that a bit field narrower than 8 bits widens to the full range
// (white stays white, a 1-bit alpha opaque). Pixels a run-length picture skips (with a jump or an early end)
// take palette entry 0; a run that would pass the end of its row is cut there.

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "AbandonableCall.h"
#include "ZELBoxReducer.h"
#include "ZELReducedDecode.h"

namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

// The file's first bytes, which hold every header, mask and palette (the
// largest header, its masks and 256 colours, with room to spare), and the
// size of the whole file.
class TBytes {
 public:
  static constexpr qint64 kHeadBytes = 4096;

  explicit TBytes(const TEncodedBytes &file) : FHead(file.Read(0, kHeadBytes)), FSize(size_t(file.Size())) {}
  // Whether the file holds n bytes at `at`.
  bool Has(size_t at, size_t n) const { return at <= FSize && n <= FSize - at; }
  uint32_t U16(size_t at) const { return InHead(at, 2) ? uint32_t(Byte(at) | Byte(at + 1) << 8) : 0; }
  uint32_t U32(size_t at) const { return InHead(at, 4) ? U16(at) | U16(at + 2) << 16 : 0; }
  const uint8_t *At(size_t at) const { return reinterpret_cast<const uint8_t *>(FHead.constData()) + at; }
  bool InHead(size_t at, size_t n) const {
    return at <= size_t(FHead.size()) && n <= size_t(FHead.size()) - at;
  }

 private:
  uint8_t Byte(size_t at) const { return uint8_t(FHead[qsizetype(at)]); }
  QByteArray FHead;
  size_t FSize;
};

// A bit field's place, its top 8 bits at most, and how its value widens to
// 8 bits: its bits repeated, so that the largest value is 255.
struct TField {
  uint32_t Mask = 0, Shift = 0, Scale = 0;

  void Set(uint32_t mask) {
    Mask = mask;
    Shift = 0;
    while (mask >= 0x100 || (!(mask & 1) && mask)) {
      ++Shift;
      mask >>= 1;
    }
    Scale = 8;
    for (uint32_t low = mask; low && Scale; low >>= 1) --Scale;
  }
  uint8_t Of(uint32_t pixel) const {
    const uint32_t value = (pixel & Mask) >> Shift;
    if (!(Scale & 7)) return uint8_t(value);
    uint32_t filled = 8 - Scale, result = value << Scale;
    do {
      result |= result >> filled;
      filled <<= 1;
    } while (filled < 8);
    return uint8_t(result);
  }
};

struct TBmp {
  int Width = 0, Height = 0, Bits = 0;
  bool TopDown = false, Alpha = false;
  uint32_t Compression = kRgb;
  TField Red, Green, Blue, AlphaField;
  TColor32 Palette[256];
  size_t Data = 0;  // where the pixels start
  size_t Stride = 0;
};

// The headers, masks and palette: Decoded for a kind this reader reads,
// NotHandled for one left to Qt's reader, Failed for a broken file.
TReducedResult ReadHeader(const TBytes &file, TBmp &bmp, QString *error) {
  const auto fail = [&](const char *why) {
    return ReducedFailure(error, QStringLiteral("BMP: %1").arg(QLatin1String(why)));
  };
  if (!file.InHead(0, 18) || file.At(0)[0] != 'B' || file.At(0)[1] != 'M') return fail("not a BMP file");
  const uint32_t offset = file.U32(10), size = file.U32(14);
  int64_t width, height;
  uint32_t planes, colours = 0;
  const bool core = size == 12;
  if (core) {
    if (!file.InHead(14, 12)) return fail("the header is cut off");
    width = int16_t(file.U16(18));
    height = int16_t(file.U16(20));
    planes = file.U16(22);
    bmp.Bits = int(file.U16(24));
  } else if (size == 40 || size == 64 || size == 108 || size == 124) {
    if (!file.InHead(14, size)) return fail("the header is cut off");
    width = int32_t(file.U32(18));
    height = int32_t(file.U32(22));
    planes = file.U16(26);
    bmp.Bits = int(file.U16(28));
    bmp.Compression = file.U32(30);
    colours = file.U32(46);
  } else {
    return TReducedResult::NotHandled;
  }
  const int bits = bmp.Bits;
  const uint32_t compression = bmp.Compression;
  if ((bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) || planes != 1 ||
      !(compression == kRgb || (bits == 4 && compression == kRle4) || (bits == 8 && compression == kRle8) ||
        ((bits == 16 || bits == 32) && compression == kBitFields)))
    return fail("a kind of BMP that is not read");
  if (width <= 0 || height == 0 || height == INT_MIN) return fail("the size is not usable");
  bmp.TopDown = height < 0;
  height = height < 0 ? -height : height;
  if (!ReducedSizeAllowed(width, height, error)) return TReducedResult::Failed;
  bmp.Width = int(width);
  bmp.Height = int(height);
  bmp.Stride = (size_t(width) * size_t(bits) + 31) / 32 * 4;

  size_t at = 14 + size;  // the masks or the palette
  uint32_t masks[4] = {};
  const bool fields = compression == kBitFields;
  if (size >= 108) {
    for (int i = 0; i < 4; ++i) masks[i] = file.U32(54 + size_t(i) * 4);
  } else if (fields) {
    if (!file.InHead(at, 12)) return fail("the bit fields are cut off");
    for (int i = 0; i < 3; ++i) masks[i] = file.U32(at + size_t(i) * 4);
    at += 12;
  }
  bmp.Alpha = (fields || (compression == kRgb && bits == 32 && masks[3] == 0xFF000000u)) && masks[3] != 0;
  std::fill(std::begin(bmp.Palette), std::end(bmp.Palette), Color32(0, 0, 0));
  if (bits < 16) {
    const uint32_t count = colours ? colours : 1u << bits;
    const size_t entry = core ? 3 : 4;
    if (count < 1 || count > 256) return fail("the palette is not usable");
    // The palette must be whole, with data after it.
    if (!file.Has(at, count * entry + 1) || !file.InHead(at, count * entry))
      return fail("the palette is cut off");
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t *c = file.At(at + i * entry);
      bmp.Palette[i] = Color32(c[2], c[1], c[0]);
    }
    at += count * entry;
  } else if (fields) {
    bmp.Red.Set(masks[0]);
    bmp.Green.Set(masks[1]);
    bmp.Blue.Set(masks[2]);
    bmp.AlphaField.Set(masks[3]);
  } else {
    const bool wide = bits > 16;
    bmp.Red.Set(wide ? 0x00FF0000u : 0x7C00u);
    bmp.Green.Set(wide ? 0x0000FF00u : 0x03E0u);
    bmp.Blue.Set(wide ? 0x000000FFu : 0x001Fu);
    if (bmp.Alpha) bmp.AlphaField.Set(masks[3]);
  }
  // The pixels start at the offset the file header gives, unless that lies
  // within what was read already.
  bmp.Data = std::max<size_t>(offset, at);
  return TReducedResult::Decoded;
}

// Hands the reducer the picture's rows in the order they are stored.
class TBmpRows {
 public:
  TBmpRows(const TBmp &bmp, TBoxReducer &reducer) : FBmp(bmp), FReducer(reducer) {}

  bool Start() {
    try {
      FIndexes.assign(size_t(FBmp.Width), 0);
      FColours.resize(size_t(FBmp.Width));
    } catch (const std::bad_alloc &) {
      return false;
    }
    return true;
  }

  // The stored row n (0 the first stored) from its bytes; null for a row the
  // file does not hold, which reads as zero bytes.
  void Plain(int n, const uint8_t *row) {
    const int width = FBmp.Width;
    if (FBmp.Bits == 1) {
      if (!row) {
        FIndexes.assign(FIndexes.size(), 0);
        row = FIndexes.data();
      }
      FReducer.AddBits(ImageRow(n), 0, row, width);
    } else if (FBmp.Bits <= 8) {
      for (int x = 0; x < width; ++x)
        FIndexes[size_t(x)] = !row ? 0 : FBmp.Bits == 8 ? row[x] : (row[x / 2] >> (x & 1 ? 0 : 4)) & 15;
      Indexed(n, false);
      return;
    } else {
      const int bytes = FBmp.Bits / 8;
      for (int x = 0; x < width; ++x) {
        uint32_t c = 0;
        if (row)
          for (int b = 0; b < bytes; ++b)
            c |= uint32_t(row[size_t(x) * size_t(bytes) + size_t(b)]) << (8 * b);
        FColours[size_t(x)] = Color32(FBmp.Red.Of(c), FBmp.Green.Of(c), FBmp.Blue.Of(c),
                                      FBmp.Alpha ? FBmp.AlphaField.Of(c) : 255);
      }
      FReducer.AddColour(ImageRow(n), 0, 1, FColours.data(), width);
    }
    FReducer.RowDone(ImageRow(n));
  }

  // The run-length row being filled.
  uint8_t *Indexes() { return FIndexes.data(); }
  // The index row n is whole: it goes to the reducer and the next starts
  // empty. A blank row (every index 0, as rows a run-length picture skips)
  // goes as one colour.
  void Indexed(int n, bool blank) {
    if (blank) {
      FReducer.AddSolid(ImageRow(n), 0, FBmp.Width, FBmp.Palette[0]);
    } else {
      for (int x = 0; x < FBmp.Width; ++x) FColours[size_t(x)] = FBmp.Palette[FIndexes[size_t(x)]];
      FReducer.AddColour(ImageRow(n), 0, 1, FColours.data(), FBmp.Width);
      std::fill(FIndexes.begin(), FIndexes.end(), 0);
    }
    FReducer.RowDone(ImageRow(n));
  }

 private:
  int ImageRow(int n) const { return FBmp.TopDown ? n : FBmp.Height - 1 - n; }

  const TBmp &FBmp;
  TBoxReducer &FReducer;
  std::vector<uint8_t> FIndexes;
  std::vector<TColor32> FColours;
};

// False when the decode was given up (or the row buffer cannot be had).
bool ReadPlain(const TEncodedBytes &file, const TBmp &bmp, TBmpRows &rows) {
  TEncodedReader reader(file, qint64(bmp.Data));
  std::vector<uint8_t> row;
  try {
    row.resize(bmp.Stride);
  } catch (const std::bad_alloc &) {
    return false;
  }
  for (int n = 0; n < bmp.Height; ++n) {
    if (ReducedDecodeAbandoned(uint64_t(n) + 1)) return false;
    // A row the file does not hold whole reads as zero bytes.
    const bool whole = reader.Read(row.data(), qint64(bmp.Stride)) == qint64(bmp.Stride);
    rows.Plain(n, whole ? row.data() : nullptr);
  }
  return true;
}

// RLE8 and RLE4: runs of one index (two alternating indexes for RLE4), and
// escapes for the end of a row, of the picture, a jump, or literal indexes.
// False when the decode was given up.
bool ReadRunLength(const TEncodedBytes &file, const TBmp &bmp, TBmpRows &rows) {
  const bool four = bmp.Compression == kRle4;
  const int width = bmp.Width, height = bmp.Height;
  TEncodedReader reader(file, qint64(bmp.Data));
  int x = 0, y = 0;
  bool blank = true;  // nothing written into the row yet
  uint8_t *row = rows.Indexes();
  const auto next = [&](uint8_t &b) {
    const int got = reader.Byte();
    b = uint8_t(got);
    return got >= 0;
  };
  const auto put = [&](uint8_t index) {
    if (x < width) row[x] = index;
    blank = blank && index == 0;
    ++x;
  };
  const auto rowDone = [&] {
    rows.Indexed(y++, blank);
    blank = true;
  };
  for (unsigned steps = 0; y < height; ++steps) {
    // Each pair of bytes moves the decode on: their place is its progress.
    if (steps % 1024 == 0 && ReducedDecodeAbandoned(uint64_t(reader.At()))) return false;
    uint8_t count, value;
    if (!next(count) || !next(value)) break;
    if (count > 0) {
      for (int i = 0; i < count; ++i) put(four ? (i & 1 ? value & 15 : value >> 4) : value);
      continue;
    }
    if (value == 1) break;  // end of the picture
    if (value == 0) {       // end of the row
      rowDone();
      x = 0;
      continue;
    }
    if (value == 2) {  // jump right and up
      uint8_t dx, dy;
      if (!next(dx) || !next(dy)) break;
      const int to = std::min(height - 1, y + dy);
      while (y < to) rowDone();
      x = std::min(width - 1, x + dx);
      continue;
    }
    // value literal indexes, padded to a 16-bit boundary.
    const size_t bytes = four ? (size_t(value) + 1) / 2 : value;
    uint8_t literal[256];
    if (reader.Read(literal, qint64(bytes)) != qint64(bytes)) break;
    for (int i = 0; i < value; ++i)
      put(four ? (i & 1 ? literal[i / 2] & 15 : literal[i / 2] >> 4) : literal[i]);
    reader.Skip(qint64(bytes & 1));
  }
  while (y < height) rowDone();
  return true;
}

}  // namespace

TReducedResult DecodeReducedBmp(const TEncodedBytes &bytes, TBitmap32 &bitmap, QString *error) {
  const TBytes file(bytes);
  if (bytes.Stopped()) return ReducedFailure(error, QStringLiteral("BMP: %1").arg(kAbandonedDecode));
  auto bmp = std::make_unique<TBmp>();
  const TReducedResult header = ReadHeader(file, *bmp, error);
  if (header != TReducedResult::Decoded) return header;
  TBoxReducer::TSetup setup;
  setup.Width = bmp->Width;
  setup.Height = bmp->Height;
  setup.Factor = ReducedThumbnailFactor(bmp->Width, bmp->Height);
  setup.Input = bmp->Bits == 1 ? TBoxReducer::riBits : TBoxReducer::riColour;
  setup.Alpha = bmp->Alpha;
  setup.Zero = bmp->Palette[0];
  setup.One = bmp->Palette[1];
  TBoxReducer reducer;
  TBmpRows rows(*bmp, reducer);
  if (!reducer.Start(setup) || !rows.Start()) return ReducedFailure(error, QStringLiteral("out of memory"));
  const bool read = bmp->Compression == kRle8 || bmp->Compression == kRle4 ? ReadRunLength(bytes, *bmp, rows)
                                                                           : ReadPlain(bytes, *bmp, rows);
  if (!read)
    return ReducedFailure(error, CallCancelled() ? QStringLiteral("BMP: %1").arg(kAbandonedDecode)
                                                 : QStringLiteral("out of memory"));
  bitmap = reducer.Finish();
  return TReducedResult::Decoded;
}
