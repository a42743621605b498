// The EXIF module: reads and writes EXIF through libexiv2 (ExifModule.h).
// Nothing thrown by the library leaves an entry; its own warnings are muted.

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ExifModule.h"

#define ZEL_EXIF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void MuteLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

int Fail(char *error, size_t errorSize, const char *why) {
  if (error && errorSize > 0) {
    const size_t n = std::min(std::strlen(why), errorSize - 1);
    std::memcpy(error, why, n);
    error[n] = '\0';
  }
  return 0;
}

TExifModuleIfd IfdOfGroup(const std::string &group) {
  if (group == "Image") return kExifModuleIfd0;
  if (group == "Photo") return kExifModuleExif;
  if (group == "GPSInfo") return kExifModuleGps;
  if (group == "Iop") return kExifModuleInterop;
  if (group == "Thumbnail") return kExifModuleIfd1;
  if (Exiv2::ExifTags::isMakerGroup(group) || group == "MakerNote") return kExifModuleMakerNote;
  return kExifModuleSubImage;  // SubImage1.., Image2.., SubThumb1, the raw formats' own IFD0 groups
}

// The library names a tag's group by its directory number; the name lookup
// compares texts, so each number's answer is kept.
TExifModuleIfd IfdOf(const Exiv2::Exifdatum &d) {
  thread_local std::unordered_map<int, TExifModuleIfd> known;
  const int id = d.ifdId();
  const auto it = known.find(id);
  if (it != known.end()) return it->second;
  const TExifModuleIfd ifd = IfdOfGroup(d.groupName());
  known.emplace(id, ifd);
  return ifd;
}

const char *GroupOfIfd(uint8_t ifd) {
  switch (ifd) {
    case kExifModuleExif:
      return "Photo";
    case kExifModuleGps:
      return "GPSInfo";
    case kExifModuleInterop:
      return "Iop";
    case kExifModuleIfd1:
      return "Thumbnail";
    default:
      return "Image";
  }
}

TExifModuleTagType TagTypeOf(Exiv2::TypeId type) {
  switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::signedByte:
      return kExifModuleByte;
    case Exiv2::asciiString:
      return kExifModuleAscii;
    case Exiv2::unsignedShort:
      return kExifModuleShort;
    case Exiv2::unsignedLong:
    case Exiv2::tiffIfd:
      return kExifModuleLong;
    case Exiv2::signedShort:
    case Exiv2::signedLong:
      return kExifModuleSLong;
    case Exiv2::unsignedRational:
      return kExifModuleRational;
    case Exiv2::signedRational:
      return kExifModuleSRational;
    default:
      return kExifModuleUndefined;
  }
}

void SendDatum(const Exiv2::Exifdatum &d, uint8_t subImage, TExifModuleTagSink sink, void *context) {
  const Exiv2::TypeId type = d.typeId();
  const long count = d.count();
  TExifModuleTag tag{};
  tag.TagId = d.tag();
  tag.Directory = IfdOf(d);
  tag.SubImage = subImage;
  tag.TiffType = uint16_t(type);
  tag.TagType = TagTypeOf(type);
  tag.Length = int32_t(std::min<long>(d.size(), INT32_MAX));
  std::vector<int64_t> integers;
  std::vector<int32_t> rationals;
  std::string bytes;
  switch (type) {
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::tiffIfd:
    case Exiv2::signedShort:
    case Exiv2::signedLong: {
      const bool isSigned = type == Exiv2::signedShort || type == Exiv2::signedLong;
      integers.reserve(size_t(std::max(count, 0L)));
      for (long i = 0; i < count; ++i) {
        const long v = d.toLong(i);
        // toLong answers the value through a signed long; the unsigned
        // types are taken back to their range.
        integers.push_back(isSigned                       ? int64_t(v)
                           : type == Exiv2::unsignedShort ? int64_t(uint16_t(v))
                                                          : int64_t(uint32_t(v)));
      }
      tag.Values = kExifModuleIntegers;
      tag.Count = integers.size();
      tag.Integers = integers.data();
      break;
    }
    case Exiv2::unsignedRational:
    case Exiv2::signedRational: {
      rationals.reserve(2 * size_t(std::max(count, 0L)));
      for (long i = 0; i < count; ++i) {
        const Exiv2::Rational r = d.toRational(i);
        rationals.push_back(r.first);
        rationals.push_back(r.second);
      }
      tag.Values = kExifModuleRationals;
      tag.Count = rationals.size() / 2;
      tag.Rationals = rationals.data();
      break;
    }
    default: {
      // Texts, bytes and the rest as stored (numbers little-endian).
      bytes.assign(size_t(std::max(d.size(), 0L)), '\0');
      if (!bytes.empty()) d.copy(reinterpret_cast<Exiv2::byte *>(bytes.data()), Exiv2::littleEndian);
      tag.Values = kExifModuleBytes;
      tag.Count = bytes.size();
      tag.Bytes = bytes.data();
      break;
    }
  }
  sink(context, &tag);
}

void SendAll(const Exiv2::ExifData &exif, TExifModuleTagSink sink, void *context) {
  // The further images' directories (a raw file's picture and previews) are
  // told apart by their number, in the order the library lists them.
  std::unordered_map<int, uint8_t> subImages;
  for (const Exiv2::Exifdatum &d : exif) {
    uint8_t subImage = 0;
    if (IfdOf(d) == kExifModuleSubImage)
      subImage = subImages.try_emplace(int(d.ifdId()), uint8_t(std::min<size_t>(subImages.size() + 1, 255)))
                     .first->second;
    SendDatum(d, subImage, sink, context);
  }
}

// A value to write in the library's form; nullptr when the library cannot
// read it.
Exiv2::Value::AutoPtr ValueOf(const TExifModuleValue &tag) {
  Exiv2::Value::AutoPtr value = Exiv2::Value::create(Exiv2::TypeId(tag.TiffType));
  const int read = tag.IsText ? value->read(std::string(tag.Data, tag.Size))
                              : value->read(reinterpret_cast<const Exiv2::byte *>(tag.Data), long(tag.Size),
                                            Exiv2::littleEndian);
  if (read != 0) return Exiv2::Value::AutoPtr();
  return value;
}

// Puts the tags into exif; with replace, a tag already there (same
// directory and number) takes the new value.
void PutTags(const TExifModuleValue *tags, size_t count, Exiv2::ExifData &exif, bool replace) {
  for (size_t i = 0; i < count; ++i) {
    const TExifModuleValue &tag = tags[i];
    Exiv2::Value::AutoPtr value = ValueOf(tag);
    if (!value.get()) continue;
    const Exiv2::ExifKey key(tag.TagId, GroupOfIfd(tag.Directory));
    if (replace) {
      const auto it = exif.findKey(key);
      if (it != exif.end()) {
        it->setValue(value.get());
        continue;
      }
    }
    exif.add(key, value.get());
  }
}

// The library's video readers (QuickTime, RIFF, Matroska, ASF) take the
// sizes a file states on trust: a picture whose bytes 4 to 7 read "ftyp"
// sends the QuickTime reader looping far past the file's end, taking memory
// as it goes, and nothing can stop it. No picture read here is one of them.
bool IsVideoContainer(int type) {
  // Their type numbers, as the library's video headers give them (those
  // headers do not build on their own).
  constexpr int kRiff = 20, kMatroska = 21, kQuickTime = 22, kAsf = 24;
  return type == kRiff || type == kMatroska || type == kQuickTime || type == kAsf;
}

// A file read through the program's reads, as the library's readers see a
// file: the formats read piece by piece (PNG, PSD, WebP, JPEG 2000 ...)
// ask only for their headers and metadata blocks, and skip the picture data
// with seeks; those the library parses from one pointer (TIFF and the raw
// formats built on it) are handed the program's image of the file. Reads
// and seeks behave as those of the library's memory reader, which read
// whole files before, so every format answers as it did.
class TReaderIo final : public Exiv2::BasicIo {
 public:
  explicit TReaderIo(const TExifModuleReader &reader) : FReader(reader) {}

  int open() override {
    FPos = 0;
    FEof = false;
    return 0;
  }
  int close() override { return 0; }
  long write(const Exiv2::byte *, long) override { return 0; }
  long write(Exiv2::BasicIo &) override { return 0; }
  int putb(Exiv2::byte) override { return EOF; }
  Exiv2::DataBuf read(long count) override {
    Exiv2::DataBuf buf(count);
    buf.size_ = read(buf.pData_, buf.size_);
    return buf;
  }
  long read(Exiv2::byte *buf, long count) override {
    const long avail = std::max<long>(Size() - FPos, 0);
    const long allow = std::min(std::max(count, 0L), avail);
    long got = 0;
    if (allow > 0 && !FFailed) {
      const int64_t n = FReader.ReadAt(FReader.Context, uint64_t(FPos), buf, size_t(allow));
      if (n < 0)
        FFailed = true;
      else
        got = long(std::min<int64_t>(n, allow));
    }
    FPos += got;
    if (count > got) FEof = true;
    return got;
  }
  int getb() override {
    Exiv2::byte b = 0;
    if (FPos >= Size()) {
      FEof = true;
      return EOF;
    }
    return read(&b, 1) == 1 ? b : EOF;
  }
  void transfer(Exiv2::BasicIo &) override {
    throw Exiv2::Error(Exiv2::kerErrorMessage, "the file is read only");
  }
  int seek(long offset, Position pos) override {
    long to = offset;
    if (pos == cur) to = FPos + offset;
    if (pos == end) to = Size() + offset;
    if (to < 0) return 1;
    if (to > Size()) {
      FEof = true;
      return 1;
    }
    FPos = to;
    FEof = false;
    return 0;
  }
  Exiv2::byte *mmap(bool writeable) override {
    if (writeable) throw Exiv2::Error(Exiv2::kerErrorMessage, "the file is read only");
    if (!FImage) {
      char why[256] = {};
      FImage = FReader.Image(FReader.Context, why, sizeof why);
      if (!FImage)
        throw Exiv2::Error(Exiv2::kerErrorMessage, std::string(*why ? why : "the file cannot be read"));
    }
    return reinterpret_cast<Exiv2::byte *>(const_cast<char *>(FImage));
  }
  int munmap() override { return 0; }
  long tell() const override { return FPos; }
  size_t size() const override { return size_t(Size()); }
  bool isopen() const override { return true; }
  int error() const override { return FFailed ? 1 : 0; }
  bool eof() const override { return FEof; }
  std::string path() const override { return "file"; }

 private:
  long Size() const { return long(std::min<uint64_t>(FReader.Size, uint64_t(LONG_MAX))); }

  const TExifModuleReader &FReader;
  long FPos = 0;
  bool FEof = false, FFailed = false;
  const char *FImage = nullptr;
};

// The library's image over io, its metadata read; null for a format it
// does not know or does not read. May throw.
Exiv2::Image::AutoPtr OpenImage(Exiv2::BasicIo::AutoPtr io) {
  if (IsVideoContainer(Exiv2::ImageFactory::getType(*io))) return Exiv2::Image::AutoPtr();
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
  if (image.get()) image->readMetadata();
  return image;
}

// The same over a whole file in memory.
Exiv2::Image::AutoPtr OpenFileData(const char *data, size_t size) {
  return OpenImage(
      Exiv2::BasicIo::AutoPtr(new Exiv2::MemIo(reinterpret_cast<const Exiv2::byte *>(data), long(size))));
}

// The tags of image, or the reason there are none.
int SendImage(const Exiv2::Image::AutoPtr &image, TExifModuleTagSink sink, void *context, char *error,
              size_t errorSize) {
  if (!image.get()) return Fail(error, errorSize, "unknown file format");
  SendAll(image->exifData(), sink, context);
  return 1;
}

}  // namespace

ZEL_EXIF_EXPORT int zel_exif_module_version() {
  return kExifModuleVersion;
}

ZEL_EXIF_EXPORT int zel_exif_decode_tiff(const char *data, size_t size, TExifModuleTagSink sink,
                                         void *context, char *error, size_t errorSize) {
  MuteLibrary();
  if (!data || size < 8 || size > UINT32_MAX) return Fail(error, errorSize, "no TIFF structure");
  try {
    Exiv2::ExifData exif;
    // The library reports damage it cannot read past with an invalid byte
    // order and no tags.
    const Exiv2::ByteOrder order =
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte *>(data), uint32_t(size));
    if (order == Exiv2::invalidByteOrder) return Fail(error, errorSize, "no TIFF structure");
    SendAll(exif, sink, context);
    return 1;
  } catch (const std::exception &e) {
    return Fail(error, errorSize, e.what());
  } catch (...) {
    return Fail(error, errorSize, "the EXIF block cannot be read");
  }
}

ZEL_EXIF_EXPORT int zel_exif_decode_file(const char *data, size_t size, TExifModuleTagSink sink,
                                         void *context, char *error, size_t errorSize) {
  MuteLibrary();
  if (!data || size == 0) return Fail(error, errorSize, "empty file");
  try {
    return SendImage(OpenFileData(data, size), sink, context, error, errorSize);
  } catch (const std::exception &e) {
    return Fail(error, errorSize, e.what());
  } catch (...) {
    return Fail(error, errorSize, "the file's EXIF data cannot be read");
  }
}

ZEL_EXIF_EXPORT int zel_exif_decode_reader(const TExifModuleReader *reader, TExifModuleTagSink sink,
                                           void *context, char *error, size_t errorSize) {
  MuteLibrary();
  if (!reader || !reader->ReadAt || !reader->Image) return Fail(error, errorSize, "no file");
  if (reader->Size == 0) return Fail(error, errorSize, "empty file");
  try {
    return SendImage(OpenImage(Exiv2::BasicIo::AutoPtr(new TReaderIo(*reader))), sink, context, error,
                     errorSize);
  } catch (const std::exception &e) {
    return Fail(error, errorSize, e.what());
  } catch (...) {
    return Fail(error, errorSize, "the file's EXIF data cannot be read");
  }
}

ZEL_EXIF_EXPORT int zel_exif_encode_tiff(const TExifModuleValue *tags, size_t count, int littleEndian,
                                         TExifModuleByteSink out, void *context, char *error,
                                         size_t errorSize) {
  MuteLibrary();
  try {
    Exiv2::ExifData exif;
    PutTags(tags, count, exif, false);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, littleEndian ? Exiv2::littleEndian : Exiv2::bigEndian, exif);
    if (blob.empty()) return Fail(error, errorSize, "nothing to write");
    out(context, reinterpret_cast<const char *>(blob.data()), blob.size());
    return 1;
  } catch (const std::exception &e) {
    return Fail(error, errorSize, e.what());
  } catch (...) {
    return Fail(error, errorSize, "the EXIF block cannot be written");
  }
}

ZEL_EXIF_EXPORT int zel_exif_encode_into_file(const char *data, size_t size, const TExifModuleValue *tags,
                                              size_t count, TExifModuleByteSink out, void *context,
                                              char *error, size_t errorSize) {
  MuteLibrary();
  if (!data || size == 0) return Fail(error, errorSize, "empty file");
  try {
    Exiv2::Image::AutoPtr image = OpenFileData(data, size);
    if (!image.get()) return Fail(error, errorSize, "unknown file format");
    Exiv2::ExifData exif = image->exifData();
    PutTags(tags, count, exif, true);
    image->setExifData(exif);
    image->writeMetadata();
    Exiv2::BasicIo &io = image->io();
    if (io.open() != 0) return Fail(error, errorSize, "the written file cannot be read back");
    const long written = long(io.size());
    std::vector<char> bytes(size_t(std::max(written, 0L)));
    const long got = written > 0 ? io.read(reinterpret_cast<Exiv2::byte *>(bytes.data()), written) : 0;
    io.close();
    if (got != written || written <= 0) return Fail(error, errorSize, "the written file cannot be read back");
    out(context, bytes.data(), bytes.size());
    return 1;
  } catch (const std::exception &e) {
    return Fail(error, errorSize, e.what());
  } catch (...) {
    return Fail(error, errorSize, "the file's EXIF data cannot be written");
  }
}
