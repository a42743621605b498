// HEIF, HEIC and AVIF through libheif, from whole files in memory.

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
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

// The context over data (which must outlive it) and its primary image.
bool OpenHeif(const QByteArray &data, std::unique_ptr<heif_context, THeifContextFree> &context,
              std::unique_ptr<heif_image_handle, THeifHandleFree> &primary, QString *error) {
  context.reset(heif_context_alloc());
  if (!context) return Fail(error, QStringLiteral("out of memory"));
  heif_error e = heif_context_read_from_memory_without_copy(context.get(), data.constData(),
                                                            size_t(data.size()), nullptr);
  if (e.code != heif_error_Ok) return Fail(error, QString::fromUtf8(e.message));
  heif_image_handle *handle = nullptr;
  e = heif_context_get_primary_image_handle(context.get(), &handle);
  if (e.code != heif_error_Ok || !handle) return Fail(error, QString::fromUtf8(e.message));
  primary.reset(handle);
  return true;
}

// Big-endian numbers of a byte range, each read checked against its end.
class TBytes {
 public:
  TBytes(const uint8_t *data, size_t size) : FData(data), FLeft(size) {}
  size_t Left() const { return FLeft; }
  const uint8_t *At() const { return FData; }
  bool Skip(size_t n) {
    if (n > FLeft) return false;
    FData += n;
    FLeft -= n;
    return true;
  }
  // bytes is 0 to 8; 0 reads 0.
  bool Number(size_t bytes, uint64_t &value) {
    if (bytes > 8 || bytes > FLeft) return false;
    value = 0;
    for (size_t i = 0; i < bytes; ++i) value = (value << 8) | FData[i];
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
  const uint8_t *FData;
  size_t FLeft;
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
    box(type, TBytes(range.At(), size_t(size - header)));
    range.Skip(size_t(size - header));
  }
  return true;
}

// What libheif's decode of an item is made from, read from the file's meta
// box as libheif reads it: the item's kind, where its data is (a grid's and
// an overlay's data give their canvas), the pictures it is derived from, the
// auxiliary pictures (alpha) decoded with it, and its stated size. libheif
// allocates a grid's or an overlay's canvas from that data whatever size the
// item states, so a decode is held to the budget by what these say.
class THeifItems {
 public:
  bool Read(const QByteArray &file) {
    FFile = TBytes(reinterpret_cast<const uint8_t *>(file.constData()), size_t(file.size()));
    bool found = false;
    bool ok = ForEachBox(FFile, [&](uint32_t type, TBytes payload) {
      if (type != FourCC("meta") || found) return;
      found = true;
      const bool boxes = payload.Skip(4) &&
                         ForEachBox(payload, [&](uint32_t inner, TBytes box) { ReadMetaBox(inner, box); });
      FMeta = FMeta && boxes;
    });
    return ok && found && FMeta;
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
    int State = 0;  // 1 while its parts are walked, 2 when known
    int64_t LargestWidth = 0, LargestHeight = 0;
  };
  static constexpr int kMaxDepth = 16;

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
    // The stated size of each property (from 1), 0 x 0 for those of other kinds.
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    std::vector<TBytes> associations;
    const bool boxes = ForEachBox(box, [&](uint32_t type, TBytes inner) {
      if (type == FourCC("ipco")) {
        sizes.clear();
        ForEachBox(inner, [&](uint32_t property, TBytes payload) {
          uint32_t w = 0, h = 0;
          if (property != FourCC("ispe") || !payload.Skip(4) || !payload.U32(w) || !payload.U32(h)) w = h = 0;
          sizes.emplace_back(w, h);
        });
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
          if (index == 0 || index > sizes.size()) continue;
          const auto [w, h] = sizes[index - 1];
          TItem &item = FItems[id];
          if (uint64_t(w) * h > uint64_t(item.Width) * uint64_t(item.Height)) {
            item.Width = w;
            item.Height = h;
          }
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
      const size_t left = from.Left() - size_t(e.Offset);
      const size_t n = std::min({want - size_t(out.size()), e.Length == 0 ? left : size_t(e.Length), left});
      out.append(reinterpret_cast<const char *>(from.At() + e.Offset), qsizetype(n));
      if (size_t(out.size()) >= want) break;
    }
    return out;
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

bool HeifDecode(const QByteArray &data, bool thumbnail, TDecoderFrameSink &sink, QString *error) {
  try {
    std::unique_ptr<heif_context, THeifContextFree> context;
    std::unique_ptr<heif_image_handle, THeifHandleFree> handle;
    if (!OpenHeif(data, context, handle, error)) return false;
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
    int64_t width = heif_image_handle_get_width(handle.get()),
            height = heif_image_handle_get_height(handle.get());
    THeifItems items;
    int64_t largestWidth = 0, largestHeight = 0;
    if (!items.Read(data) || !items.LargestPicture(decoded, largestWidth, largestHeight))
      return Fail(error, QStringLiteral("the HEIF picture's make-up cannot be read"));
    if (uint64_t(largestWidth) * uint64_t(largestHeight) > uint64_t(width) * uint64_t(height)) {
      width = largestWidth;
      height = largestHeight;
    }
    if (!SizeAllowed(width, height)) return Fail(error, QStringLiteral("the picture's size is not usable"));
    if (!sink.Allows(width, height))
      return Fail(error, QStringLiteral("the picture is larger than the program takes"));
    heif_image *raw = nullptr;
    const heif_error e =
        heif_decode_image(handle.get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    if (e.code != heif_error_Ok || !raw) return Fail(error, QString::fromUtf8(e.message));
    std::unique_ptr<heif_image, THeifImageFree> image(raw);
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

bool HeifInfo(const QByteArray &data, int &width, int &height, QByteArray *exifTiff) {
  try {
    std::unique_ptr<heif_context, THeifContextFree> context;
    std::unique_ptr<heif_image_handle, THeifHandleFree> handle;
    if (!OpenHeif(data, context, handle, nullptr)) return false;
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
