#include "TiffStructureImage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "FileSource.h"
#include "TiffView.h"

namespace {

// What a hostile file can make the walk do: directories followed, the bytes
// of one array of strip places or directory pointers, the pixel ranges told
// apart (strips that follow each other count as one).
constexpr int kMaxDirectories = 256;
constexpr quint64 kMaxArray = quint64(16) << 20;
constexpr size_t kMaxPixelRanges = size_t(1) << 20;

enum : quint32 {
  kStripOffsets = 273,
  kStripByteCounts = 279,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kSubIfds = 330,
  kJpegOffset = 513,  // a preview's or thumbnail's JPEG stream
  kJpegLength = 514,
  kExifIfd = 34665,
  kGpsIfd = 34853,
  kImageSourceData = 37724,  // a layered file's layers: pixel data
  kInteropIfd = 40965,
};

// The header's number after the byte order: TIFF's, and those of the raw
// formats built on it (Olympus ORF "RO" and "RS", Panasonic RW2).
bool IsTiffMagic(quint32 magic) {
  return magic == 42 || magic == 0x4F52 || magic == 0x5352 || magic == 0x55;
}

// The bytes of one value of a type; an IFD pointer (type 13) is a LONG.
int ValueSize(quint32 type) {
  return type == 13 ? 4 : TypeSize(type);
}

struct TRange {
  qint64 Begin = 0, End = 0;
  qint64 Size() const { return End - Begin; }
};

// Sorts ranges and merges those that overlap or touch.
void Merge(std::vector<TRange> &ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const TRange &a, const TRange &b) { return a.Begin < b.Begin; });
  size_t out = 0;
  for (const TRange &r : ranges) {
    if (r.End <= r.Begin) continue;
    if (out > 0 && r.Begin <= ranges[out - 1].End)
      ranges[out - 1].End = std::max(ranges[out - 1].End, r.End);
    else
      ranges[out++] = r;
  }
  ranges.resize(out);
}

// The parts of [begin, end) outside sorted, merged ranges.
std::vector<TRange> Outside(const std::vector<TRange> &ranges, qint64 begin, qint64 end) {
  std::vector<TRange> parts;
  auto it = std::upper_bound(ranges.begin(), ranges.end(), begin,
                             [](qint64 at, const TRange &r) { return at < r.End; });
  for (; begin < end && it != ranges.end() && it->Begin < end; ++it) {
    if (it->Begin > begin) parts.push_back({begin, it->Begin});
    begin = std::max(begin, it->End);
  }
  if (begin < end) parts.push_back({begin, end});
  return parts;
}

// The reads into the region, each part of the file read once.
class TReads {
 public:
  TReads(TFileSource &source, char *data, qint64 size) : FSource(source), FData(data), FSize(size) {}

  // [begin, end) holds the file's bytes already.
  void Mark(qint64 begin, qint64 end) {
    if (end <= begin) return;
    // Merged where it lands: the ranges stay few (the directories and
    // values), so a sorted vector does.
    auto it = std::lower_bound(FRead.begin(), FRead.end(), begin,
                               [](const TRange &r, qint64 at) { return r.End < at; });
    TRange merged{begin, end};
    auto last = it;
    while (last != FRead.end() && last->Begin <= end) {
      merged.Begin = std::min(merged.Begin, last->Begin);
      merged.End = std::max(merged.End, last->End);
      ++last;
    }
    it = FRead.erase(it, last);
    FRead.insert(it, merged);
  }

  // Reads what of [begin, end) is not read yet (cut to the region); false
  // once a read failed or was given up.
  bool Fill(qint64 begin, qint64 end) {
    end = std::min(end, FSize);
    for (const TRange &part : Outside(FRead, std::max<qint64>(begin, 0), end)) {
      const qint64 got = FSource.ReadAt(part.Begin, FData + part.Begin, part.Size());
      if (got < part.Size() && (FSource.Stopped() || FSource.Failed())) return false;
      FBytesRead += got;
      // Past the file's end (cut short meanwhile) the region stays zero.
      Mark(part.Begin, part.End);
    }
    return true;
  }

  qint64 Unread(const TRange &r) const {
    qint64 n = 0;
    for (const TRange &part : Outside(FRead, r.Begin, r.End)) n += part.Size();
    return n;
  }
  qint64 BytesRead() const { return FBytesRead; }
  const std::vector<TRange> &Read() const { return FRead; }

 private:
  TFileSource &FSource;
  char *FData;
  qint64 FSize;
  qint64 FBytesRead = 0;
  std::vector<TRange> FRead;  // sorted, merged
};

// The numbers of a SHORT, LONG or IFD entry whose value is in the region.
std::vector<quint64> Numbers(const TTiffView &view, const TIfdEntry &e, quint32 valueAt) {
  std::vector<quint64> numbers;
  if (e.Type != 3 && e.Type != 4 && e.Type != 13) return numbers;
  const int size = ValueSize(e.Type);
  numbers.reserve(e.Count);
  for (quint32 i = 0; i < e.Count; ++i) {
    quint32 v = 0;
    if (!(size == 2 ? view.U16(quint64(valueAt) + 2 * quint64(i), v) : view.U32(valueAt + 4 * quint64(i), v)))
      break;
    numbers.push_back(v);
  }
  return numbers;
}

// Walks the directories of a TIFF structure whose header is in the region,
// reading them, the values they point to and everything else but the pixel
// data. False once a read failed or was given up.
bool ReadStructure(TTiffView &view, TReads &reads, quint32 ifd0) {
  const qint64 size = view.Size();
  std::vector<std::pair<quint32, bool>> queue{{ifd0, true}};  // a directory, and whether its next is followed
  std::set<quint32> seen;
  std::vector<TRange> values, pixels;
  std::vector<qint64> openStrips;  // strips of unstated length (RW2): they run to what follows them
  for (size_t next = 0; next < queue.size() && int(seen.size()) < kMaxDirectories &&
                        reads.BytesRead() < TTiffStructureImage::kMaxRead;
       ++next) {
    const auto [at, followNext] = queue[next];
    if (at < 8 || !seen.insert(at).second) continue;
    quint32 count = 0;
    if (!reads.Fill(at, qint64(at) + 2)) return false;
    if (!view.U16(at, count)) continue;
    if (!reads.Fill(qint64(at) + 2, qint64(at) + 2 + 12 * qint64(count) + 4)) return false;
    QList<TIfdEntry> entries;
    if (!ReadIfd(view, at, entries)) continue;
    std::vector<quint64> offsets, counts;
    quint32 jpegAt = 0, jpegLength = 0;
    for (const TIfdEntry &e : entries) {
      const quint64 bytes = quint64(ValueSize(e.Type)) * e.Count;
      if (bytes == 0) continue;
      quint32 valueAt = e.Offset + 8;
      if (bytes > 4 && (!view.U32(e.Offset + 8, valueAt) || !view.Fits(valueAt, bytes))) continue;
      const TRange value{valueAt, qint64(valueAt + bytes)};
      if (e.Tag == kImageSourceData) {
        // Not even handed over: the library would copy the layers into the
        // tag's value, and the tag list would copy them again.
        if (bytes > 4) {
          pixels.push_back(value);
          view.PutU32(e.Offset + 4, 0);
        }
        continue;
      }
      if (bytes > 4) values.push_back(value);
      if ((e.Tag == kJpegOffset || e.Tag == kJpegLength) && bytes == 4) {
        quint32 n = 0;
        EntryNumber(view, e, n);
        (e.Tag == kJpegOffset ? jpegAt : jpegLength) = n;
        continue;
      }
      const bool pointers =
          e.Tag == kSubIfds || e.Tag == kExifIfd || e.Tag == kGpsIfd || e.Tag == kInteropIfd;
      const bool places = e.Tag == kStripOffsets || e.Tag == kTileOffsets || e.Tag == kStripByteCounts ||
                          e.Tag == kTileByteCounts;
      if ((!pointers && !places) || bytes > kMaxArray) continue;
      if (bytes > 4 && !reads.Fill(value.Begin, value.End)) return false;
      std::vector<quint64> numbers = Numbers(view, e, valueAt);
      if (pointers)
        for (const quint64 n : numbers) queue.push_back({quint32(n), e.Tag == kSubIfds});
      else if (e.Tag == kStripOffsets || e.Tag == kTileOffsets)
        offsets = std::move(numbers);
      else
        counts = std::move(numbers);
    }
    for (size_t i = 0; i < std::min(offsets.size(), counts.size()) && pixels.size() < kMaxPixelRanges; ++i) {
      const qint64 begin = qint64(offsets[i]);
      if (begin <= 0 || begin >= size) continue;
      if (counts[i] == 0) {
        openStrips.push_back(begin);
        continue;
      }
      const qint64 end = std::min(begin + qint64(counts[i]), size);
      // Strips and tiles mostly follow each other: one range for a run.
      if (!pixels.empty() && pixels.back().End == begin)
        pixels.back().End = end;
      else
        pixels.push_back({begin, end});
    }
    // A JPEG stream the directory names is picture data as strips are.
    if (jpegAt > 0 && jpegAt < size && jpegLength > 0)
      pixels.push_back({qint64(jpegAt), std::min(qint64(jpegAt) + qint64(jpegLength), size)});
    quint32 nextIfd = 0;
    if (followNext && view.U32(qint64(at) + 2 + 12 * qint64(count), nextIfd) && nextIfd)
      queue.push_back({nextIfd, true});
  }
  if (!openStrips.empty()) {
    std::vector<qint64> starts;
    const std::vector<TRange> *lists[] = {&values, &pixels, &reads.Read()};
    for (const std::vector<TRange> *list : lists)
      for (const TRange &r : *list) starts.push_back(r.Begin);
    std::sort(starts.begin(), starts.end());
    for (const qint64 begin : openStrips) {
      const auto after = std::upper_bound(starts.begin(), starts.end(), begin);
      pixels.push_back({begin, after == starts.end() ? size : *after});
    }
  }
  Merge(pixels);

  // Everything but the pixel data when there is room for it; else the
  // values, the smallest first (what a value left out holds reads as zero).
  // Values a damaged directory's strips overlap are read all the same.
  const std::vector<TRange> rest = Outside(pixels, 0, size);
  qint64 unread = 0;
  for (const TRange &r : rest) unread += reads.Unread(r);
  if (reads.BytesRead() + unread <= TTiffStructureImage::kMaxRead)
    for (const TRange &r : rest)
      if (!reads.Fill(r.Begin, r.End)) return false;
  std::sort(values.begin(), values.end(),
            [](const TRange &a, const TRange &b) { return a.Size() < b.Size(); });
  for (const TRange &v : values) {
    if (reads.BytesRead() + reads.Unread(v) > TTiffStructureImage::kMaxRead) break;
    if (!reads.Fill(v.Begin, v.End)) return false;
  }
  return true;
}

bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

}  // namespace

TTiffStructureImage::~TTiffStructureImage() {
  if (FData) ::munmap(FData, size_t(FSize));
}

bool TTiffStructureImage::Build(TFileSource &source, const QByteArray &head, QString *error) {
  if (FData) {
    ::munmap(FData, size_t(FSize));
    FData = nullptr;
    FSize = FBytesRead = 0;
  }
  if (!source.IsOpen()) return Fail(error, source.Error());
  if (source.Size() <= 0) return Fail(error, QStringLiteral("%1 is empty").arg(source.FileName()));
  const qint64 size = std::min<qint64>(source.Size(), 0xFFFFFFFF);
  // Pages never written hold no memory: only what is read costs any.
  void *region = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED)
    return Fail(error, QStringLiteral("no room to read the directories of %1").arg(source.FileName()));
  FData = static_cast<char *>(region);
  FSize = size;
  TReads reads(source, FData, FSize);
  const qint64 given = std::min<qint64>(head.size(), FSize);
  if (given > 0) std::memcpy(FData, head.constData(), size_t(given));
  reads.Mark(0, given);

  bool ok = reads.Fill(0, 8);
  TTiffView view(FData, FSize);
  quint32 magic = 0, ifd0 = 0;
  const bool little = FSize >= 2 && FData[0] == 'I' && FData[1] == 'I';
  const bool big = FSize >= 2 && FData[0] == 'M' && FData[1] == 'M';
  view.SetLittleEndian(little);
  const bool tiff = ok && (little || big) && view.U16(2, magic) && IsTiffMagic(magic) && view.U32(4, ifd0);
  if (ok && tiff) {
    ok = ReadStructure(view, reads, ifd0);
  } else if (ok) {
    // Another format its reader parses from one pointer: read whole, when
    // that is little enough.
    if (source.Size() > kMaxRead)
      return Fail(error,
                  QStringLiteral("%1 is too large to be read whole for its metadata").arg(source.FileName()));
    ok = reads.Fill(0, FSize);
  }
  FBytesRead = reads.BytesRead();
  if (!ok) return Fail(error, source.Error());
  return true;
}
