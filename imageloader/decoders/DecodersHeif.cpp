// HEIF, HEIC and AVIF through libheif, which reads the file through the
// program's reader: its boxes, then the data of the items it decodes.

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DecodersInternal.h"

namespace zel_decoders {
namespace {

struct THeifContextFree {
  void operator()(heif_context *c) const { heif_context_free(c); }
};
struct THeifHandleFree {
  void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct THeifImageFree {
  void operator()(heif_image *i) const { heif_image_release(i); }
};

// libheif's reads of the file: through a buffer of ours (libheif reads a
// box's fields a few bytes at a time), each read whole or failed. libheif
// may read from its decoding threads, one at a time: the lock is ours all
// the same.
class THeifFile {
 public:
  explicit THeifFile(TDecoderReader &reader) : FFile(reader) {}
  const heif_reader &Reader() const { return kReader; }
  // The file for our own look at its boxes, between libheif's calls: the
  // same buffer, so what libheif read is not read again.
  TBufferedFile &File() { return FFile; }

 private:
  static THeifFile &Of(void *self) { return *static_cast<THeifFile *>(self); }
  static int64_t Position(void *self) {
    std::lock_guard lock(Of(self).FLock);
    return Of(self).FFile.Tell();
  }
  static int Read(void *data, size_t size, void *self) {
    std::lock_guard lock(Of(self).FLock);
    return Of(self).FFile.Read(data, int64_t(size)) == int64_t(size) ? 0 : 1;
  }
  static int Seek(int64_t position, void *self) {
    std::lock_guard lock(Of(self).FLock);
    if (position < 0 || position > Of(self).FFile.Size()) return 1;
    Of(self).FFile.Seek(position);
    return 0;
  }
  static heif_reader_grow_status Grow(int64_t size, void *self) {
    return size <= Of(self).FFile.Size() ? heif_reader_grow_status_size_reached
                                         : heif_reader_grow_status_size_beyond_eof;
  }
  static constexpr heif_reader kReader = {1, Position, Read, Seek, Grow};

  std::mutex FLock;
  TBufferedFile FFile;
};

// The context over the file (which must outlive it) and its primary image.
// The pictures are decoded on the calling thread, whose stop flag the
// reads look at.
bool OpenHeif(THeifFile &file, std::unique_ptr<heif_context, THeifContextFree> &context,
              std::unique_ptr<heif_image_handle, THeifHandleFree> &primary, QString *error) {
  context.reset(heif_context_alloc());
  if (!context) return Fail(error, QStringLiteral("out of memory"));
  heif_context_set_max_decoding_threads(context.get(), 0);
  heif_error e = heif_context_read_from_reader(context.get(), &file.Reader(), &file, nullptr);
  if (e.code != heif_error_Ok) return Fail(error, QString::fromUtf8(e.message));
  heif_image_handle *handle = nullptr;
  e = heif_context_get_primary_image_handle(context.get(), &handle);
  if (e.code != heif_error_Ok || !handle) return Fail(error, QString::fromUtf8(e.message));
  primary.reset(handle);
  return true;
}

// Big-endian numbers of a byte range, each read checked against its end:
// bytes in memory, or a range of the file read through a buffered stream.
class TBytes {
 public:
  TBytes(const uint8_t *data, size_t size) : FData(data), FLeft(size) {}
  TBytes(TBufferedFile *file, uint64_t offset, uint64_t size) : FFile(file), FAt(offset), FLeft(size) {}
  uint64_t Left() const { return FLeft; }
  bool Skip(uint64_t n) {
    if (n > FLeft) return false;
    FAt += n;
    FLeft -= n;
    return true;
  }
  // The range of `length` bytes `offset` bytes on (clipped to this one's
  // end).
  TBytes Range(uint64_t offset, uint64_t length) const {
    TBytes range = *this;
    range.FAt += std::min(offset, FLeft);
    range.FLeft = std::min(length, FLeft - std::min(offset, FLeft));
    return range;
  }
  // Up to size bytes from here on, copied out without moving on.
  size_t Peek(void *out, size_t size) const {
    const size_t n = size_t(std::min<uint64_t>(size, FLeft));
    if (!FFile) {
      if (n) std::memcpy(out, FData + FAt, n);
      return n;
    }
    FFile->Seek(int64_t(FAt));
    return size_t(std::max<int64_t>(FFile->Read(out, int64_t(n)), 0));
  }
  // bytes is 0 to 8; 0 reads 0.
  bool Number(size_t bytes, uint64_t &value) {
    uint8_t b[8];
    if (bytes > 8 || bytes > FLeft || Peek(b, bytes) != bytes) return false;
    value = 0;
    for (size_t i = 0; i < bytes; ++i) value = (value << 8) | b[i];
    return Skip(bytes);
  }
  bool U8(uint32_t &v) { return Read(1, v); }
  bool U16(uint32_t &v) { return Read(2, v); }
  bool U32(uint32_t &v) { return Read(4, v); }
  // A 16-bit number when wide is false, else a 32-bit one.
  bool Id(bool wide, uint32_t &v) { return Read(wide ? 4 : 2, v); }

 private:
  bool Read(size_t bytes, uint32_t &v) {
    uint64_t n = 0;
    if (!Number(bytes, n)) return false;
    v = uint32_t(n);
    return true;
  }
  const uint8_t *FData = nullptr;
  TBufferedFile *FFile = nullptr;
  uint64_t FAt = 0, FLeft;
};

constexpr uint32_t FourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

// Calls box(type, payload) for each box of the range in order; false when
// one runs past the range's end.
template <class TBox>
bool ForEachBox(TBytes range, TBox box) {
  while (range.Left() > 0) {
    uint32_t size32 = 0, type = 0;
    if (!range.U32(size32) || !range.U32(type)) return false;
    uint64_t size = size32, header = 8;
    if (size32 == 1) {
      if (!range.Number(8, size)) return false;
      header = 16;
    } else if (size32 == 0) {
      size = range.Left() + header;
    }
    if (size < header || size - header > range.Left()) return false;
    box(type, range.Range(0, size - header));
    range.Skip(size - header);
  }
  return true;
}

// Bits of a byte range, first the top bit of each byte.
class TBits {
 public:
  TBits(const uint8_t *data, size_t size) : FData(data), FSize(size * 8) {}
  bool Read(int n, uint32_t &value) {
    if (n > 32 || FSize - FAt < size_t(n)) return false;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i, ++FAt) v = (v << 1) | ((FData[FAt >> 3] >> (7 - (FAt & 7))) & 1);
    value = uint32_t(v);
    return true;
  }
  bool Skip(size_t n) {
    if (FSize - FAt < n) return false;
    FAt += n;
    return true;
  }
  // ue(v) of H.265, uvlc() of AV1: zeros, a one, as many bits after it.
  bool Golomb(uint32_t &value) {
    int zeros = 0;
    uint32_t bit = 0;
    while (Read(1, bit) && bit == 0)
      if (++zeros > 31) return false;
    if (bit != 1 || !Read(zeros, value)) return false;
    value += (uint32_t(1) << zeros) - 1;
    return true;
  }

 private:
  const uint8_t *FData;
  size_t FSize, FAt = 0;
};

// The picture size an H.265 sequence parameter set gives its decoder (the
// whole coded picture, before any cropping), from the NAL unit with its
// two-byte header; false when it says no size.
bool HevcPictureSize(TBytes nal, uint32_t &width, uint32_t &height) {
  // The first bytes without their emulation prevention bytes are enough.
  uint8_t p[512];
  const size_t have = nal.Peek(p, sizeof p);
  std::vector<uint8_t> rbsp;
  for (size_t i = 2, zeros = 0; i < have && rbsp.size() < 256; ++i) {
    if (zeros >= 2 && p[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = p[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(p[i]);
  }
  TBits bits(rbsp.data(), rbsp.size());
  uint32_t subLayers = 0, flag = 0, unused = 0, chroma = 0;
  if (!bits.Skip(4) || !bits.Read(3, subLayers) || !bits.Skip(1) || !bits.Skip(96)) return false;
  uint32_t present[8] = {};
  for (uint32_t i = 0; i < subLayers; ++i)
    if (!bits.Read(2, present[i])) return false;
  if (subLayers > 0 && !bits.Skip(2 * (8 - subLayers))) return false;
  for (uint32_t i = 0; i < subLayers; ++i)
    if (!bits.Skip((present[i] & 2 ? 88 : 0) + (present[i] & 1 ? 8 : 0))) return false;
  if (!bits.Golomb(unused) || !bits.Golomb(chroma) || (chroma == 3 && !bits.Read(1, flag))) return false;
  return bits.Golomb(width) && bits.Golomb(height);
}

// The largest frame an AV1 sequence header OBU's payload allows.
bool Av1PictureSize(TBytes payload, uint32_t &width, uint32_t &height) {
  // Every field read lies within the header's first bytes.
  uint8_t header[1024];
  TBits bits(header, payload.Peek(header, sizeof header));
  uint32_t reduced = 0, timing = 0, model = 0, equal = 0, unused = 0, delayLength = 0, initialDelay = 0,
           points = 0;
  if (!bits.Skip(4) || !bits.Read(1, reduced)) return false;
  if (reduced) {
    if (!bits.Skip(5)) return false;
  } else {
    if (!bits.Read(1, timing)) return false;
    if (timing) {
      if (!bits.Skip(64) || !bits.Read(1, equal) || (equal && !bits.Golomb(unused)) || !bits.Read(1, model))
        return false;
      if (model && (!bits.Read(5, delayLength) || !bits.Skip(32 + 5 + 5))) return false;
    }
    if (!bits.Read(1, initialDelay) || !bits.Read(5, points)) return false;
    for (uint32_t i = 0; i <= points; ++i) {
      uint32_t level = 0, present = 0;
      if (!bits.Skip(12) || !bits.Read(5, level) || (level > 7 && !bits.Skip(1))) return false;
      if (model && (!bits.Read(1, present) || (present && !bits.Skip(2 * (delayLength + 1) + 1))))
        return false;
      if (initialDelay && (!bits.Read(1, present) || (present && !bits.Skip(4)))) return false;
    }
  }
  uint32_t widthBits = 0, heightBits = 0;
  if (!bits.Read(4, widthBits) || !bits.Read(4, heightBits) || !bits.Read(int(widthBits) + 1, width) ||
      !bits.Read(int(heightBits) + 1, height))
    return false;
  ++width;
  ++height;
  return true;
}

// Calls sequence(payload) for each AV1 sequence header among the OBUs of
// the range (each with its size field, as HEIF stores them).
template <class TSequence>
void ForEachAv1Sequence(TBytes obus, TSequence sequence) {
  uint32_t header = 0, extension = 0;
  while (obus.U8(header)) {
    if (((header >> 2) & 1) && !obus.U8(extension)) return;
    if (!((header >> 1) & 1)) return;  // no size: nothing after it can be found
    uint64_t size = 0;
    for (int i = 0, more = 1; more; ++i) {
      uint32_t byte = 0;
      if (i == 8 || !obus.U8(byte)) return;
      size |= uint64_t(byte & 0x7F) << (7 * i);
      more = byte & 0x80;
    }
    if (size > obus.Left()) return;
    if (((header >> 3) & 15) == 1) sequence(obus.Range(0, size));
    obus.Skip(size);
  }
}

// What libheif's decode of an item is made from, read from the file's meta
// box as libheif reads it: the item's kind, where its data is (a grid's and
// an overlay's data give their canvas), the pictures it is derived from, the
// auxiliary pictures (alpha) decoded with it, and its stated size. libheif
// allocates a grid's or an overlay's canvas from that data whatever size the
// item states, so a decode is held to the budget by what these say.
class THeifItems {
 public:
  // The file's boxes are walked where they lie; the meta box is read into
  // memory (libheif holds it all the same), up to kMaxMeta.
  bool Read(TBufferedFile &file) {
    FFile = TBytes(&file, 0, uint64_t(std::max<int64_t>(file.Size(), 0)));
    // What follows the meta box is libheif's to judge.
    bool found = false;
    ForEachBox(FFile, [&](uint32_t type, TBytes payload) {
      if (type != FourCC("meta") || found) return;
      found = true;
      if (payload.Left() > kMaxMeta) {
        FMeta = false;
        return;
      }
      FMetaBytes.resize(qsizetype(payload.Left()));
      if (payload.Peek(FMetaBytes.data(), size_t(payload.Left())) != size_t(payload.Left())) {
        FMeta = false;
        return;
      }
      TBytes meta(reinterpret_cast<const uint8_t *>(FMetaBytes.constData()), size_t(FMetaBytes.size()));
      const bool boxes =
          meta.Skip(4) && ForEachBox(meta, [&](uint32_t inner, TBytes box) { ReadMetaBox(inner, box); });
      FMeta = FMeta && boxes;
    });
    return found && FMeta;
  }

  // The largest picture libheif makes when it decodes the item: a grid's or
  // an overlay's canvas, the item's own stated size, and the same of every
  // picture it is derived from and of its auxiliary pictures. False for an
  // item derived from itself, from too many levels of others, or whose
  // canvas cannot be read.
  bool LargestPicture(uint32_t id, int64_t &width, int64_t &height) {
    width = height = 0;
    return Largest(id, 0, width, height);
  }

  // The bytes of coded data the item's picture is made from: its own and
  // those of the pictures it is derived from (a grid's tiles), as stated.
  uint64_t CodedBytes(uint32_t id, int depth = 0) const {
    const auto it = FItems.find(id);
    if (it == FItems.end() || depth > kMaxDepth) return 0;
    uint64_t bytes = 0;
    for (const TExtent &e : it->second.Extents) bytes += e.Length;
    for (uint32_t part : it->second.Parts) bytes += CodedBytes(part, depth + 1);
    return bytes;
  }

 private:
  struct TExtent {
    uint64_t Offset, Length;
  };
  struct TItem {
    uint32_t Type = 0;
    int Method = -1;  // where its data is: 0 the file, 1 the item data box
    std::vector<TExtent> Extents;
    std::vector<uint32_t> Parts, Auxiliary;
    int64_t Width = 0, Height = 0;
    TBytes Config{nullptr, 0};  // hvcC or av1C
    int State = 0;              // 1 while its parts are walked, 2 when known
    int64_t LargestWidth = 0, LargestHeight = 0;
  };
  static constexpr int kMaxDepth = 16;
  static constexpr uint64_t kMaxMeta = uint64_t(64) << 20;

  void ReadMetaBox(uint32_t type, TBytes box) {
    if (type == FourCC("iinf"))
      FMeta = FMeta && ReadItemInfo(box);
    else if (type == FourCC("iloc"))
      FMeta = FMeta && ReadLocations(box);
    else if (type == FourCC("iref"))
      FMeta = FMeta && ReadReferences(box);
    else if (type == FourCC("idat"))
      FItemData = box;
    else if (type == FourCC("iprp"))
      FMeta = FMeta && ReadProperties(box);
  }

  bool ReadItemInfo(TBytes box) {
    uint32_t version = 0, count = 0;
    if (!box.U8(version) || !box.Skip(3) || !box.Id(version > 0, count)) return false;
    return ForEachBox(box, [&](uint32_t type, TBytes infe) {
      uint32_t infeVersion = 0, id = 0, itemType = 0;
      if (type != FourCC("infe") || !infe.U8(infeVersion) || infeVersion < 2 || !infe.Skip(3) ||
          !infe.Id(infeVersion > 2, id) || !infe.Skip(2) || !infe.U32(itemType))
        return;
      FItems[id].Type = itemType;
    });
  }

  bool ReadLocations(TBytes box) {
    uint32_t version = 0, sizes = 0, more = 0, count = 0;
    if (!box.U8(version) || version > 2 || !box.Skip(3) || !box.U8(sizes) || !box.U8(more) ||
        !box.Id(version == 2, count))
      return false;
    const size_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4,
                 indexSize = version > 0 ? more & 15 : 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t id = 0, method = 0, extents = 0;
      uint64_t base = 0;
      if (!box.Id(version == 2, id) || (version > 0 && !box.U16(method)) || !box.Skip(2) ||
          !box.Number(baseSize, base) || !box.U16(extents))
        return false;
      TItem &item = FItems[id];
      item.Method = int(method & 15);
      item.Extents.clear();
      for (uint32_t e = 0; e < extents; ++e) {
        uint64_t index = 0, offset = 0, length = 0;
        if (!box.Number(indexSize, index) || !box.Number(offsetSize, offset) ||
            !box.Number(lengthSize, length))
          return false;
        item.Extents.push_back({base + offset, length});
      }
    }
    return true;
  }

  bool ReadReferences(TBytes box) {
    uint32_t version = 0;
    if (!box.U8(version) || !box.Skip(3)) return false;
    return ForEachBox(box, [&](uint32_t type, TBytes reference) {
      uint32_t from = 0, count = 0;
      if (!reference.Id(version > 0, from) || !reference.U16(count)) return;
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t to = 0;
        if (!reference.Id(version > 0, to)) return;
        if (type == FourCC("dimg")) FItems[from].Parts.push_back(to);
        if (type == FourCC("auxl")) FItems[to].Auxiliary.push_back(from);
      }
    });
  }

  bool ReadProperties(TBytes box) {
    // Each property (from 1): its kind and payload.
    std::vector<std::pair<uint32_t, TBytes>> properties;
    std::vector<TBytes> associations;
    const bool boxes = ForEachBox(box, [&](uint32_t type, TBytes inner) {
      if (type == FourCC("ipco")) {
        properties.clear();
        ForEachBox(inner,
                   [&](uint32_t property, TBytes payload) { properties.emplace_back(property, payload); });
      } else if (type == FourCC("ipma")) {
        associations.push_back(inner);
      }
    });
    for (TBytes ipma : associations) {
      uint32_t version = 0, flags = 0, count = 0;
      if (!ipma.U8(version) || !ipma.Skip(2) || !ipma.U8(flags) || !ipma.U32(count)) return false;
      const bool wide = flags & 1;
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0, n = 0;
        if (!ipma.Id(version > 0, id) || !ipma.U8(n)) return false;
        for (uint32_t a = 0; a < n; ++a) {
          uint32_t entry = 0;
          if (!(wide ? ipma.U16(entry) : ipma.U8(entry))) return false;
          const uint32_t index = entry & (wide ? 0x7FFFu : 0x7Fu);
          if (index == 0 || index > properties.size()) continue;
          const auto &[kind, payload] = properties[index - 1];
          TItem &item = FItems[id];
          uint32_t w = 0, h = 0;
          TBytes ispe = payload;
          if (kind == FourCC("ispe") && ispe.Skip(4) && ispe.U32(w) && ispe.U32(h) &&
              uint64_t(w) * h > uint64_t(item.Width) * uint64_t(item.Height)) {
            item.Width = w;
            item.Height = h;
          }
          if (kind == FourCC("hvcC") || kind == FourCC("av1C")) item.Config = payload;
        }
      }
    }
    return boxes;
  }

  // The first bytes of the item's data, at most `want` of them.
  QByteArray ItemData(const TItem &item, size_t want) const {
    const TBytes &from = item.Method == 0 ? FFile : FItemData;
    QByteArray out;
    if (item.Method != 0 && item.Method != 1) return out;
    for (const TExtent &e : item.Extents) {
      if (e.Offset > from.Left()) break;
      const TBytes extent = from.Range(e.Offset, e.Length == 0 ? from.Left() : e.Length);
      const size_t n = size_t(std::min<uint64_t>(want - size_t(out.size()), extent.Left()));
      const qsizetype at = out.size();
      out.resize(at + qsizetype(n));
      out.truncate(at + qsizetype(extent.Peek(out.data() + at, n)));
      if (size_t(out.size()) >= want || size_t(out.size()) < at + n) break;
    }
    return out;
  }

  // The item's data where it is one piece, as most are; else its first
  // pieces copied into `copy`, at most 64 MB of them.
  TBytes ItemBytes(const TItem &item, QByteArray &copy) const {
    const TBytes &from = item.Method == 0 ? FFile : FItemData;
    if (item.Extents.size() == 1 && (item.Method == 0 || item.Method == 1)) {
      const TExtent &e = item.Extents.front();
      if (e.Offset > from.Left()) return {nullptr, 0};
      return from.Range(e.Offset, e.Length == 0 ? from.Left() : e.Length);
    }
    copy = ItemData(item, size_t(64) << 20);
    return {reinterpret_cast<const uint8_t *>(copy.constData()), size_t(copy.size())};
  }

  // The largest picture the item's coding gives its decoder: the sizes in
  // the H.265 sequence parameter sets or AV1 sequence headers of its
  // configuration and of its data (the decoder takes them from either).
  void CodedSize(const TItem &item, int64_t &width, int64_t &height) const {
    width = height = 0;
    const auto take = [&](uint32_t w, uint32_t h) {
      if (uint64_t(w) * h > uint64_t(width) * uint64_t(height)) {
        width = w;
        height = h;
      }
    };
    QByteArray copy;
    if (item.Type == FourCC("hvc1")) {
      TBytes config = item.Config;
      uint32_t lengthSize = 0, arrays = 0;
      if (!config.Skip(21) || !config.U8(lengthSize) || !config.U8(arrays)) return;
      const auto sps = [&](TBytes nal) {
        uint8_t type = 0;
        uint32_t w = 0, h = 0;
        if (nal.Left() > 2 && nal.Peek(&type, 1) == 1 && ((type >> 1) & 63) == 33 &&
            HevcPictureSize(nal, w, h))
          take(w, h);
      };
      for (uint32_t a = 0; a < arrays; ++a) {
        uint32_t kind = 0, count = 0;
        if (!config.U8(kind) || !config.U16(count)) return;
        for (uint32_t n = 0; n < count; ++n) {
          uint32_t length = 0;
          if (!config.U16(length) || length > config.Left()) return;
          sps(config.Range(0, length));
          config.Skip(length);
        }
      }
      TBytes data = ItemBytes(item, copy);
      uint64_t length = 0;
      while (data.Number((lengthSize & 3) + 1, length) && length <= data.Left()) {
        sps(data.Range(0, length));
        data.Skip(length);
      }
    } else if (item.Type == FourCC("av01")) {
      const auto sequence = [&](TBytes payload) {
        uint32_t w = 0, h = 0;
        if (Av1PictureSize(payload, w, h)) take(w, h);
      };
      TBytes config = item.Config;
      if (config.Skip(4)) ForEachAv1Sequence(config, sequence);
      ForEachAv1Sequence(ItemBytes(item, copy), sequence);
    }
  }

  // A grid's or an overlay's canvas, as its data gives it.
  bool Canvas(const TItem &item, uint32_t &width, uint32_t &height) const {
    const bool grid = item.Type == FourCC("grid");
    const QByteArray data = ItemData(item, 18);
    if (data.size() < 2) return false;
    const size_t field = (data[1] & 1) ? 4 : 2;
    TBytes canvas(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
    return canvas.Skip(grid ? 4 : 10) && canvas.Id(field == 4, width) && canvas.Id(field == 4, height);
  }

  bool Largest(uint32_t id, int depth, int64_t &width, int64_t &height);

  TBytes FFile{nullptr, 0}, FItemData{nullptr, 0};
  QByteArray FMetaBytes;
  bool FMeta = true;
  std::unordered_map<uint32_t, TItem> FItems;
};

bool THeifItems::Largest(uint32_t id, int depth, int64_t &width, int64_t &height) {
  const auto found = FItems.find(id);
  if (found == FItems.end()) return true;  // no item: libheif refuses it
  TItem &item = found->second;
  if (item.State == 2) {
    width = item.LargestWidth;
    height = item.LargestHeight;
    return true;
  }
  if (item.State == 1 || depth > kMaxDepth) return false;
  item.State = 1;
  int64_t w = item.Width, h = item.Height;
  const auto take = [&](int64_t otherWidth, int64_t otherHeight) {
    if (uint64_t(otherWidth) * uint64_t(otherHeight) > uint64_t(w) * uint64_t(h)) {
      w = otherWidth;
      h = otherHeight;
    }
  };
  if (item.Type == FourCC("grid") || item.Type == FourCC("iovl")) {
    uint32_t canvasWidth = 0, canvasHeight = 0;
    if (!Canvas(item, canvasWidth, canvasHeight)) return false;
    take(canvasWidth, canvasHeight);
  }
  int64_t codedWidth = 0, codedHeight = 0;
  CodedSize(item, codedWidth, codedHeight);
  take(codedWidth, codedHeight);
  // The lists are read while items below are looked up, never added to.
  for (const std::vector<uint32_t> *list : {&item.Parts, &item.Auxiliary})
    for (uint32_t other : *list) {
      int64_t otherWidth = 0, otherHeight = 0;
      if (!Largest(other, depth + 1, otherWidth, otherHeight)) return false;
      take(otherWidth, otherHeight);
    }
  item.State = 2;
  item.LargestWidth = width = w;
  item.LargestHeight = height = h;
  return true;
}

}  // namespace

bool HeifCheck(const uint8_t *head, size_t size) {
  if (!head || size < 12) return false;
  const heif_filetype_result kind = heif_check_filetype(head, int(std::min<size_t>(size, 64)));
  return kind == heif_filetype_yes_supported || kind == heif_filetype_maybe;
}

void HeifDecoders(bool &hevc, bool &av1) {
  hevc = heif_have_decoder_for_format(heif_compression_HEVC) != 0;
  av1 = heif_have_decoder_for_format(heif_compression_AV1) != 0;
}

bool HeifDecode(TDecoderReader &file, bool thumbnail, TDecoderFrameSink &sink, QString *error) {
  TProgressRelay relay(&sink);
  const auto stopped = [&] { return relay.Stopped() || file.Stopped(); };
  try {
    THeifFile stream(file);
    std::unique_ptr<heif_context, THeifContextFree> context;
    std::unique_ptr<heif_image_handle, THeifHandleFree> handle;
    if (!OpenHeif(stream, context, handle, error))
      return stopped() ? Fail(error, QLatin1String(kStoppedText)) : false;
    heif_item_id decoded = 0;
    heif_context_get_primary_image_ID(context.get(), &decoded);
    if (thumbnail && heif_image_handle_get_number_of_thumbnails(handle.get()) > 0) {
      heif_item_id id = 0;
      heif_image_handle *thumb = nullptr;
      if (heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), &id, 1) == 1 &&
          heif_image_handle_get_thumbnail(handle.get(), id, &thumb).code == heif_error_Ok && thumb) {
        handle.reset(thumb);
        decoded = id;
      }
    }
    // The stated size, and the largest picture the decode makes on the way
    // (a grid's canvas whatever the grid states), within the budget.
    const int64_t statedWidth = heif_image_handle_get_width(handle.get()),
                  statedHeight = heif_image_handle_get_height(handle.get());
    int64_t width = statedWidth, height = statedHeight;
    THeifItems items;
    int64_t largestWidth = 0, largestHeight = 0;
    const int64_t libheifAt = stream.File().Tell();
    const bool known =
        items.Read(stream.File()) && items.LargestPicture(decoded, largestWidth, largestHeight);
    stream.File().Seek(libheifAt);
    if (!known)
      return Fail(error, stopped() ? QLatin1String(kStoppedText)
                                   : QStringLiteral("the HEIF picture's make-up cannot be read"));
    if (uint64_t(largestWidth) * uint64_t(largestHeight) > uint64_t(width) * uint64_t(height)) {
      width = largestWidth;
      height = largestHeight;
    }
    if (!SizeAllowed(width, height)) return Fail(error, QStringLiteral("the picture's size is not usable"));
    if (!sink.Allows(width, height))
      return Fail(error, QStringLiteral("the picture is larger than the program takes"));
    // libheif makes that picture in its own coding (4:4:4 at most, samples
    // of two bytes past 8 bits), turns it into 4-byte pixels while it still
    // holds it, and the frame takes 4 more while the turned one is held.
    const int bits = std::max(heif_image_handle_get_luma_bits_per_pixel(handle.get()),
                              heif_image_handle_get_chroma_bits_per_pixel(handle.get()));
    const int64_t coded = (heif_image_handle_has_alpha_channel(handle.get()) ? 4 : 3) * (bits > 8 ? 2 : 1);
    if (!sink.AllowsMemory(width * height * (4 + std::max<int64_t>(coded, 4)),
                           QStringLiteral("a HEIF picture of %1 x %2 pixels").arg(width).arg(height)))
      return Fail(error, QStringLiteral("the picture is larger than the program takes"));
    // Each tile libheif decodes (and each piece of the file it reads) is
    // progress; a stop ends its next read, and with it the decode.
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options *)> options(
        heif_decoding_options_alloc(), heif_decoding_options_free);
    if (!options) return Fail(error, QStringLiteral("out of memory"));
    options->on_progress = [](heif_progress_step step, int done, void *self) {
      static_cast<TProgressRelay *>(self)->Report((uint64_t(step) << 32) | uint64_t(std::max(done, 0)));
    };
    options->progress_user_data = &relay;
    if (!relay.Report(0)) return Fail(error, QLatin1String(kStoppedText));
    heif_image *raw = nullptr;
    const heif_error e = heif_decode_image(handle.get(), &raw, heif_colorspace_RGB,
                                           heif_chroma_interleaved_RGBA, options.get());
    std::unique_ptr<heif_image, THeifImageFree> decodedImage(raw);
    if (stopped()) return Fail(error, QLatin1String(kStoppedText));
    if (e.code != heif_error_Ok || !raw)
      return Fail(error,
                  QStringLiteral("libheif cannot make the picture of %1 x %2 pixels from the %3 bytes of "
                                 "coded data the file holds: %4")
                      .arg(statedWidth)
                      .arg(statedHeight)
                      .arg(items.CodedBytes(decoded))
                      .arg(QString::fromUtf8(e.message)));
    std::unique_ptr<heif_image, THeifImageFree> image = std::move(decodedImage);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t *pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!pixels || !SizeAllowed(w, h) || stride < w * 4)
      return Fail(error, QStringLiteral("damaged HEIF picture"));
    ptrdiff_t outStride = 0;
    uint8_t *out = sink.Frame(w, h, outStride);
    if (!out) return Fail(error, QStringLiteral("out of memory"));
    for (int y = 0; y < h; ++y) {
      // The copy is a stage after libheif's last.
      if ((y & 255) == 0 && !relay.Report((uint64_t(heif_progress_step_load_tile + 1) << 32) | uint64_t(y)))
        return Fail(error, QLatin1String(kStoppedText));
      const uint8_t *p = pixels + size_t(y) * size_t(stride);
      uint8_t *row = out + ptrdiff_t(y) * outStride;
      for (int x = 0; x < w; ++x, p += 4, row += 4) {
        row[0] = p[2];
        row[1] = p[1];
        row[2] = p[0];
        row[3] = p[3];
      }
    }
    return true;
  } catch (const std::bad_alloc &) {
    return Fail(error, QStringLiteral("out of memory"));
  } catch (...) {
    return Fail(error, QStringLiteral("libheif failed"));
  }
}

bool HeifInfo(TDecoderReader &file, int &width, int &height, QByteArray *exifTiff) {
  try {
    THeifFile stream(file);
    std::unique_ptr<heif_context, THeifContextFree> context;
    std::unique_ptr<heif_image_handle, THeifHandleFree> handle;
    if (!OpenHeif(stream, context, handle, nullptr)) return false;
    width = heif_image_handle_get_width(handle.get());
    height = heif_image_handle_get_height(handle.get());
    if (exifTiff) {
      exifTiff->clear();
      heif_item_id id = 0;
      if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) == 1) {
        const size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
        if (size > 4 && size < size_t(64) << 20) {
          QByteArray block(qsizetype(size), '\0');
          if (heif_image_handle_get_metadata(handle.get(), id, block.data()).code == heif_error_Ok) {
            // The item starts with the offset of the TIFF header after it.
            const quint32 offset = (quint32(quint8(block[0])) << 24) | (quint32(quint8(block[1])) << 16) |
                                   (quint32(quint8(block[2])) << 8) | quint32(quint8(block[3]));
            if (offset < size - 4) *exifTiff = block.mid(qsizetype(4 + offset));
          }
        }
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace zel_decoders
