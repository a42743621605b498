/*
 * Carries EXIF tags between a TExifList and a library loaded at run time. On reading, the library
 * calls AddTag for each tag and the values become variants; on writing, TagsToWrite turns the list
 * into texts and bytes, and Values makes the array of pointers the library is given. The bound
 * entries live in one process-wide TExifModule, loaded by the first call that needs it, and each
 * call into the library is preceded by Ready. The choice of search folders therefore has to be
 * made before that first call. Failures come back as false or an empty block, with the reason in
 * *error when the caller passed one.
 */
#include "ZELExifAdapter.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "CustomLog.h"
#include "DynamicLibrary.h"
#include "ExifModule.h"
#include "FileSource.h"
#include "TiffStructureImage.h"
#include "ZELExifModule.h"

// AddTag casts the module's plain numbers straight to these enums, so a renumbering on either side
// has to stop the build.
static_assert(int(eiIfd0) == kExifModuleIfd0 && int(eiExif) == kExifModuleExif &&
                  int(eiGps) == kExifModuleGps && int(eiInterop) == kExifModuleInterop &&
                  int(eiIfd1) == kExifModuleIfd1 && int(eiMakerNote) == kExifModuleMakerNote &&
                  int(eiSubImage) == kExifModuleSubImage,
              "the module's directories are TExifIfd's");
static_assert(int(TExifTagType::ettByte) == kExifModuleByte &&
                  int(TExifTagType::ettASCII) == kExifModuleAscii &&
                  int(TExifTagType::ettShort) == kExifModuleShort &&
                  int(TExifTagType::ettLong) == kExifModuleLong &&
                  int(TExifTagType::ettRational) == kExifModuleRational &&
                  int(TExifTagType::ettUndefined) == kExifModuleUndefined &&
                  int(TExifTagType::ettSLong) == kExifModuleSLong &&
                  int(TExifTagType::ettSRational) == kExifModuleSRational,
              "the module's tag types are TExifTagType's");

namespace {

// ------------------------------------------------------------ the module

struct TExifModule {
  // The entries are set together with Library or stay null, which is why Ready looks at Library
  // alone.
  TExifModuleDecodeTiffEntry DecodeTiff = nullptr;
  TExifModuleDecodeFileEntry DecodeFile = nullptr;
  TExifModuleDecodeReaderEntry DecodeReader = nullptr;
  TExifModuleEncodeTiffEntry EncodeTiff = nullptr;
  TExifModuleEncodeIntoFileEntry EncodeIntoFile = nullptr;
  // Open for the rest of the process, like the library's own set-up.
  TDynamicLibrary *Library = nullptr;
  QString Error;
};

std::once_flag ModuleOnce;
// Set before the folders are put together, so that SearchExifModuleInProgramFoldersOnly can tell
// whether its wish still came in time.
std::atomic<bool> ModuleLookedFor{false};
std::atomic<bool> ProgramFoldersOnly{false};

// Beside the program; then, for a program of the build tree (its tests and
// tools live in other folders of it), where the build put the module. An
// installed program looks beside itself alone.
std::vector<std::string> ModuleFolders() {
  std::vector<std::string> folders = TDynamicLibrary::ProgramFolders();
#if defined(ZEL_EXIF_MODULE_BUILD_DIR) && defined(ZEL_BUILD_TREE)
  // The slash at the end makes the prefix test match whole folder names: a tree at /src/build does
  // not take in /src/build-old/app.
  static const std::string buildFolder = ZEL_EXIF_MODULE_BUILD_DIR, buildTree = ZEL_BUILD_TREE "/";
  if (!ProgramFoldersOnly.load() && ExecutablePath().rfind(buildTree, 0) == 0) folders.push_back(buildFolder);
#endif
  return folders;
}

// Returns a complete set of entries with its library, or an object holding nothing but Error. On a
// failure the library stays with its unique_ptr and is let go at the return.
TExifModule Open() {
  TExifModule module;
  std::string why;
  std::unique_ptr<TDynamicLibrary> library =
      TDynamicLibrary::LoadFirst(kExifModuleFileName, ModuleFolders(), &why);
  TExifModuleVersionEntry version = nullptr;
  // Bound into an object of its own, so that a library of the wrong version leaves no entries in
  // the one returned.
  TExifModule bound;
  if (library &&
      library->BindAll({{kExifModuleVersionName, reinterpret_cast<void **>(&version)},
                        {kExifModuleDecodeTiffName, reinterpret_cast<void **>(&bound.DecodeTiff)},
                        {kExifModuleDecodeFileName, reinterpret_cast<void **>(&bound.DecodeFile)},
                        {kExifModuleDecodeReaderName, reinterpret_cast<void **>(&bound.DecodeReader)},
                        {kExifModuleEncodeTiffName, reinterpret_cast<void **>(&bound.EncodeTiff)},
                        {kExifModuleEncodeIntoFileName, reinterpret_cast<void **>(&bound.EncodeIntoFile)}},
                       &why)) {
    // Asked before any other entry is called, as the entries of another version may take other
    // parameters.
    if (version() == kExifModuleVersion) {
      module = bound;
      module.Library = library.release();
      return module;
    }
    why = library->Path() + ": EXIF module of version " + std::to_string(version()) + ", " +
          std::to_string(kExifModuleVersion) + " needed";
  }
  module.Error = QStringLiteral("the EXIF module cannot be loaded: %1").arg(QString::fromStdString(why));
  return module;
}

// The module, loaded by the first call of any thread; the others wait for
// it. Entries are all bound or none.
const TExifModule &Module() {
  static TExifModule module;
  // Local to each call and set only in the thread that ran the loading, so the outcome is logged
  // once.
  bool first = false;
  std::call_once(ModuleOnce, [&first] {
    ModuleLookedFor.store(true);
    module = Open();
    first = true;
  });
  // Logged outside the once: the log may wait for the main thread.
  if (first) {
    if (module.Library)
      AddLog(LK_INFO, QStringLiteral("Module loaded: ") + QString::fromStdString(module.Library->Path()));
    else
      AddLog(LK_ERROR, QStringLiteral("EXIF: %1").arg(module.Error));
  }
  return module;
}

// Returns false in every case, so that a caller can give its reason and leave in one statement.
// Without an error string the reason is dropped.
bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

// Bound, or false with the module's reason.
bool Ready(const TExifModule &module, QString *error) {
  return module.Library ? true : Fail(error, module.Error);
}

// ------------------------------------------------------------ reading

void AddTag(void *context, const TExifModuleTag *in) {
  // The module's callback for one tag; context is the list given to the decode call. Arrays and
  // bytes are copied, so the list keeps nothing of the module's memory.
  TExifTag &tag = static_cast<TExifList *>(context)->Add();
  tag.TagId = in->TagId;
  tag.Directory = TExifIfd(in->Directory);
  tag.SubImage = in->SubImage;
  tag.TiffType = in->TiffType;
  tag.TagType = TExifTagType(in->TagType);
  tag.Length = in->Length;
  switch (in->Values) {
    case kExifModuleIntegers: {
      // A single integer is kept as a plain number, so readers can convert the variant directly;
      // several become a list. ValueOf and ExifTagValueText have to accept both shapes.
      if (in->Count == 1) {
        tag.Value = qint64(in->Integers[0]);
        break;
      }
      TIntegerList values;
      values.reserve(qsizetype(in->Count));
      for (size_t i = 0; i < in->Count; ++i) values.append(in->Integers[i]);
      tag.Value = QVariant::fromValue(values);
      break;
    }
    case kExifModuleRationals: {
      // Numerators and denominators alternate, so Count pairs are 2 x Count numbers: the degrees,
      // minutes and seconds of a GPS position, Count 3, give 6.
      TRational pairs;
      pairs.reserve(qsizetype(2 * in->Count));
      for (size_t i = 0; i < 2 * in->Count; ++i) pairs.append(in->Rationals[i]);
      tag.Value = QVariant::fromValue(pairs);
      break;
    }
    default:
      // Text arrives here as well, with any NULs it holds; the readers cut it, as ExifTagValueText
      // does.
      tag.Value = QByteArray(in->Bytes, qsizetype(in->Count));
      break;
  }
}

// Copies the result, since the module's buffer is only lent for the call, and replaces what the
// array held.
void TakeBytes(void *context, const char *data, size_t size) {
  *static_cast<QByteArray *>(context) = QByteArray(data, qsizetype(size));
}

// The module's reason, or `otherwise` when it gave none.
QString Reason(const char *text, const char *otherwise) {
  return QString::fromLocal8Bit(*text ? text : otherwise);
}

// Room for the module's error text. The callers clear the buffer first, so a module that writes
// nothing leaves it empty and Reason falls back to its second text.
constexpr size_t kReasonSize = 512;

// A file handed to the module: its reads through the source (the head from
// memory), its image built on the first call that wants one.
struct TFileReading {
  // Source and Head are borrowed. The object lives in DecodeFile for the length of one module
  // call, and both outlast it.
  TFileSource &Source;
  const QByteArray &Head;
  TTiffStructureImage Structure;
  // Stays false after a failed build, so a later call tries again.
  bool Built = false;

  // Serves what it can from the head and the rest from the source: with a head of 100 bytes, 50
  // bytes at 80 are 20 from memory and 30 read at 100. Returns the number of bytes delivered, or
  // -1 for a failure. Exceptions end here, because the function is noexcept and one that got out
  // would end the process.
  static int64_t ReadAt(void *context, uint64_t offset, void *data, size_t size) noexcept {
    auto &r = *static_cast<TFileReading *>(context);
    try {
      char *out = static_cast<char *>(data);
      qint64 done = 0;
      if (offset < uint64_t(r.Head.size())) {
        done = std::min<qint64>(qint64(size), r.Head.size() - qint64(offset));
        std::memcpy(out, r.Head.constData() + offset, size_t(done));
      }
      if (done < qint64(size)) {
        const qint64 want = qint64(size) - done;
        const qint64 got = r.Source.ReadAt(qint64(offset) + done, out + done, want);
        // A short read by itself is the end of the file and is reported by its count. It becomes
        // an error only when the source was stopped or failed, which the module could not tell
        // from the count.
        if (got < want && (r.Source.Stopped() || r.Source.Failed())) return -1;
        done += got;
      }
      return done;
    } catch (...) {
      return -1;
    }
  }

  // Builds the structure image at the first call and gives the same data on later ones. The
  // pointer belongs to Structure, so it holds only while this object lives.
  static const char *Image(void *context, char *error, size_t errorSize) noexcept {
    auto &r = *static_cast<TFileReading *>(context);
    try {
      QString why;
      if (!r.Built && !r.Structure.Build(r.Source, r.Head, &why)) {
        const QByteArray text = why.toLocal8Bit();
        // The text is cut to the module's buffer and ends in a NUL; with a size of 0 there is no
        // room even for that, so nothing is written.
        if (errorSize > 0) qstrncpy(error, text.constData(), errorSize);
        return nullptr;
      }
      r.Built = true;
      return r.Structure.Data();
    } catch (...) {
      return nullptr;
    }
  }
};

// ------------------------------------------------------------ writing

// The TIFF types, as the module takes them.
enum : quint16 {
  // The numbers are TIFF's own, 1 to 13, each enumerator one above the last, so the order must not
  // change.
  kByte = 1,
  kAscii,
  kShort,
  kLong,
  kRational,
  kSByte,
  kUndefined,
  kSShort,
  kSLong,
  kSRational,
  kFloat,
  kDouble,
  kIfd
};

// One tag's value to write, its text or bytes kept alive here.
struct TValueToWrite {
  // Its data pointer and size are filled in by Values, once all the tags are gathered.
  TExifModuleValue Value{};
  QByteArray Data;
};

// The tag's value as the module writes it; false when the tag has none we
// can write.
bool ValueOf(const TExifTag &tag, TValueToWrite &out) {
  // The TIFF type the tag came with decides. Only when that is 0 or above 13 is the type derived
  // from TagType, and a TagType without a case here ends in the raw bytes branch below.
  quint16 type = tag.TiffType;
  if (tag.TiffType == 0 || tag.TiffType > kIfd) {
    switch (tag.TagType) {
      case TExifTagType::ettByte:
        type = kByte;
        break;
      case TExifTagType::ettASCII:
        type = kAscii;
        break;
      case TExifTagType::ettShort:
        type = kShort;
        break;
      case TExifTagType::ettLong:
        type = kLong;
        break;
      case TExifTagType::ettRational:
        type = kRational;
        break;
      case TExifTagType::ettSLong:
        type = kSLong;
        break;
      case TExifTagType::ettSRational:
        type = kSRational;
        break;
      case TExifTagType::ettUndefined:
        type = kUndefined;
        break;
    }
  }
  // An IFD value is a 32-bit offset, so it is written as a long.
  if (type == kIfd) type = kLong;
  out.Value.TiffType = type;
  const QVariant &v = tag.Value;
  // Integers and rationals are handed over as text, the rest as raw bytes; IsText tells the module
  // which.
  switch (type) {
    case kShort:
    case kLong:
    case kSShort:
    case kSLong: {
      TIntegerList values;
      if (v.typeId() == qMetaTypeId<TIntegerList>()) {
        values = v.value<TIntegerList>();
      } else {
        // A single value has to convert to an integer, else the tag is reported as not writable.
        bool ok = false;
        const qint64 one = v.toLongLong(&ok);
        if (!ok) return false;
        values << one;
      }
      // Joined by single blanks: the list 8, 8, 8 becomes "8 8 8".
      for (qint64 n : values) out.Data += (out.Data.isEmpty() ? "" : " ") + QByteArray::number(n);
      out.Value.IsText = 1;
      break;
    }
    case kRational:
    case kSRational: {
      if (v.typeId() != qMetaTypeId<TRational>()) return false;
      const TRational pairs = v.value<TRational>();
      // Goes by pairs; a last number without a partner is dropped.
      for (qsizetype i = 0; i + 1 < pairs.size(); i += 2) {
        if (!out.Data.isEmpty()) out.Data += ' ';
        // The list holds signed numbers, so for the unsigned type each is reinterpreted: -1 goes
        // out as 4294967295. The signed type writes it as -1.
        if (type == kRational)
          out.Data += QByteArray::number(quint32(pairs[i])) + '/' + QByteArray::number(quint32(pairs[i + 1]));
        else
          out.Data += QByteArray::number(pairs[i]) + '/' + QByteArray::number(pairs[i + 1]);
      }
      // Reached without text when the list held no complete pair.
      if (out.Data.isEmpty()) return false;
      out.Value.IsText = 1;
      break;
    }
    default:
      out.Data = v.toByteArray();
      if (out.Data.isEmpty()) return false;
      out.Value.IsText = 0;
      break;
  }
  return true;
}

// The writable tags of list: maker-note and sub-image tags are left out,
// tags of unknown directory go to IFD0 (GPS tags 1 to 31 to GPS).
std::vector<TValueToWrite> TagsToWrite(const TExifList &list) {
  // Keeps the order of the list. A tag that cannot be written is skipped without failing the
  // others.
  std::vector<TValueToWrite> tags;
  tags.reserve(size_t(list.Count()));
  for (int i = 0; i < list.Count(); ++i) {
    const TExifTag &tag = list.At(i);
    TExifIfd ifd = tag.Directory;
    if (ifd == eiMakerNote || ifd == eiSubImage) continue;
    if (ifd == eiUnknown) ifd = tag.TagId >= 1 && tag.TagId <= 31 ? eiGps : eiIfd0;
    // The thumbnail's offset and length only make sense with its bytes,
    // which a tag list does not carry.
    if (ifd == eiIfd1 && (tag.TagId == 513 || tag.TagId == 514)) continue;
    // TIFF stores tag numbers in 16 bits; a larger one would be cut by the cast below and come out
    // as another tag.
    if (tag.TagId < 0 || tag.TagId > 0xFFFF) continue;
    TValueToWrite value;
    if (!ValueOf(tag, value)) continue;
    value.Value.TagId = quint16(tag.TagId);
    value.Value.Directory = ifd;
    tags.push_back(std::move(value));
  }
  return tags;
}

// The module's view of tags, pointing into their texts.
std::vector<TExifModuleValue> Values(const std::vector<TValueToWrite> &tags) {
  // The result points into tags, which must stay alive and unchanged until the module call that
  // uses it is over.
  std::vector<TExifModuleValue> values;
  values.reserve(tags.size());
  for (const TValueToWrite &t : tags) {
    values.push_back(t.Value);
    values.back().Data = t.Data.constData();
    values.back().Size = size_t(t.Data.size());
  }
  return values;
}

// The length is given because the prefix contains NULs, where a plain string constructor would
// stop after "Exif".
const QByteArray kExifPrefix("Exif\0\0", 6);

}  // namespace

// Asking also loads the module, so the search folders are settled once this has been called.
bool ExifModuleReady(QString *error) {
  return Ready(Module(), error);
}

// True when the restriction is sure to hold for the coming search; false when a search has begun,
// whose folders may have been chosen without it.
bool SearchExifModuleInProgramFoldersOnly() {
  if (ModuleLookedFor.load()) return false;
  ProgramFoldersOnly.store(true);
  // Looked at again because another thread may have begun the search between the first look and
  // the store.
  return !ModuleLookedFor.load();
}

// The type number is the index, with a blank name for 0; numbers above 13 give an empty string.
QString ExifTiffTypeName(quint16 tiffType) {
  static const char *const names[] = {"",          "Byte",  "Ascii",     "Short",  "Long",
                                      "Rational",  "SByte", "Undefined", "SShort", "SLong",
                                      "SRational", "Float", "Double",    "Ifd"};
  return tiffType < std::size(names) ? QString::fromLatin1(names[tiffType]) : QString();
}

// Numbers are separated by blanks and rationals stay undivided, as in "1/250". The ASCII test has
// to come before the byte array test, since text is held as bytes too and would otherwise be
// listed as numbers.
QString ExifTagValueText(const TExifTag &tag) {
  const QVariant &v = tag.Value;
  QStringList parts;
  if (v.typeId() == qMetaTypeId<TIntegerList>()) {
    for (qint64 n : v.value<TIntegerList>()) parts << QString::number(n);
  } else if (v.typeId() == qMetaTypeId<TRational>()) {
    const TRational r = v.value<TRational>();
    const bool isSigned = tag.TagType == TExifTagType::ettSRational;
    for (qsizetype i = 0; i + 1 < r.size(); i += 2)
      parts << (isSigned ? QStringLiteral("%1/%2").arg(r[i]).arg(r[i + 1])
                         : QStringLiteral("%1/%2").arg(quint32(r[i])).arg(quint32(r[i + 1])));
  } else if (tag.TagType == TExifTagType::ettASCII) {
    QByteArray text = v.toByteArray();
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0) text.truncate(nul);
    return QString::fromUtf8(text);
  } else if (v.typeId() == QMetaType::QByteArray) {
    // TIFF type 6 is the signed byte: 0xFF is shown as -1 there and as 255 for the other types.
    for (char c : v.toByteArray())
      parts << QString::number(tag.TiffType == 6 ? int(qint8(c)) : int(quint8(c)));
  } else {
    return v.toString();
  }
  return parts.join(QLatin1Char(' '));
}

// Finds the size of the full picture in a file whose IFD0 holds just a reduced copy. False means
// IFD0 is not marked as reduced, and width and height are left alone. True with 0 x 0 means it is
// reduced but no further image qualifies. With sub-image 1 of type 1 at 160 x 120 and sub-image 2
// of type 0 at 6000 x 4000, the result is 6000 x 4000.
bool TZELExifAdapter::MainImageSize(const TExifList &list, int &width, int &height) {
  constexpr qint32 kNewSubfileType = 254, kImageWidth = 256, kImageLength = 257;
  struct TImage {
    // -1 keeps an image whose type was not given from passing the test for 0 below.
    qint64 Type = -1, Width = 0, Height = 0;
  };
  bool reduced = false;
  std::map<quint8, TImage> images;  // further images in their order
  for (int i = 0; i < list.Count(); ++i) {
    const TExifTag &tag = list.At(i);
    bool ok = false;
    const qint64 value = tag.Value.toLongLong(&ok);
    // Values that are not a single integer, such as lists and pairs, have no part in this.
    if (!ok) continue;
    // Bit 0 of the tag marks a reduced version of another image, whatever the other bits say.
    if (tag.Directory == eiIfd0 && tag.TagId == kNewSubfileType) reduced = (value & 1) != 0;
    if (tag.Directory != eiSubImage) continue;
    // The first tag of a sub-image creates its entry. The images are judged after the loop, so the
    // order of their tags does not matter.
    TImage &image = images[tag.SubImage];
    if (tag.TagId == kNewSubfileType) image.Type = value;
    if (tag.TagId == kImageWidth) image.Width = value;
    if (tag.TagId == kImageLength) image.Height = value;
  }
  if (!reduced) return false;
  width = height = 0;
  // The map goes by ascending image number, so the lowest one that qualifies wins. Sides above
  // INT_MAX are passed over, as they would not survive the cast to int.
  for (const auto &[number, image] : images)
    if (image.Type == 0 && image.Width > 0 && image.Height > 0 && image.Width <= INT_MAX &&
        image.Height <= INT_MAX) {
      width = int(image.Width);
      height = int(image.Height);
      break;
    }
  return true;
}

// Accepts the block with or without the prefix it carries in a JPEG. The prefix has to go, because
// TIFF offsets count from the byte after it.
bool TZELExifAdapter::DecodeTiffBlock(const char *data, qsizetype size, TExifList &list, QString *error) {
  if (size >= kExifPrefix.size() && QByteArrayView(data, kExifPrefix.size()) == kExifPrefix) {
    data += kExifPrefix.size();
    size -= kExifPrefix.size();
  }
  // A TIFF header takes 8 bytes and its offsets are 32-bit, which gives the bounds. A block of 13
  // bytes with the prefix leaves 7 and is refused, before the module is even loaded.
  if (size < 8 || size > qsizetype(UINT32_MAX)) return Fail(error, QStringLiteral("no TIFF structure"));
  const TExifModule &module = Module();
  if (!Ready(module, error)) return false;
  char reason[kReasonSize] = {};
  // Tags enter the list while the module decodes, so after a failure it may hold those delivered
  // up to then.
  if (module.DecodeTiff(data, size_t(size), AddTag, &list, reason, sizeof reason)) return true;
  return Fail(error, Reason(reason, "the EXIF block cannot be read"));
}

bool TZELExifAdapter::DecodeFileData(const QByteArray &data, TExifList &list, QString *error) {
  if (data.isEmpty()) return Fail(error, QStringLiteral("empty file"));
  const TExifModule &module = Module();
  if (!Ready(module, error)) return false;
  char reason[kReasonSize] = {};
  if (module.DecodeFile(data.constData(), size_t(data.size()), AddTag, &list, reason, sizeof reason))
    return true;
  return Fail(error, Reason(reason, "the file's EXIF data cannot be read"));
}

// head is the start of the file if the caller has read it already; with an empty one every read
// goes to the source.
bool TZELExifAdapter::DecodeFile(TFileSource &source, TExifList &list, QString *error,
                                 const QByteArray &head) {
  if (!source.IsOpen()) return Fail(error, source.Error());
  if (source.Size() <= 0) return Fail(error, QStringLiteral("empty file"));
  const TExifModule &module = Module();
  if (!Ready(module, error)) return false;
  TFileReading reading{source, head, {}, false};
  const TExifModuleReader reader{&reading, uint64_t(source.Size()), TFileReading::ReadAt,
                                 TFileReading::Image};
  char reason[kReasonSize] = {};
  const bool read = module.DecodeReader(&reader, AddTag, &list, reason, sizeof reason);
  // The library's words for a read cut short say less than the source's.
  if (source.Stopped() || source.Failed()) return Fail(error, source.Error());
  return read ? true : Fail(error, Reason(reason, "the file's EXIF data cannot be read"));
}

// Hands the module the whole file and the writable tags, and receives a new file through
// TakeBytes. data is replaced only after success, so on a failure the caller still has the old
// bytes.
bool TZELExifAdapter::EncodeIntoFileData(QByteArray &data, const TExifList &list, QString *error) {
  if (data.isEmpty()) return Fail(error, QStringLiteral("empty file"));
  const TExifModule &module = Module();
  if (!Ready(module, error)) return false;
  // Has to stay in scope until the module call is done, as values points into it.
  const std::vector<TValueToWrite> tags = TagsToWrite(list);
  const std::vector<TExifModuleValue> values = Values(tags);
  QByteArray written;
  char reason[kReasonSize] = {};
  if (!module.EncodeIntoFile(data.constData(), size_t(data.size()), values.data(), values.size(), TakeBytes,
                             &written, reason, sizeof reason))
    return Fail(error, Reason(reason, "the file's EXIF data cannot be written"));
  data = written;
  return true;
}

// Builds a block of its own from the list, in the byte order asked for. An empty result stands for
// failure.
QByteArray TZELExifAdapter::EncodeTiffBlock(const TExifList &list, bool littleEndian, QString *error) {
  const TExifModule &module = Module();
  if (!Ready(module, error)) return {};
  const std::vector<TValueToWrite> tags = TagsToWrite(list);
  const std::vector<TExifModuleValue> values = Values(tags);
  QByteArray block;
  char reason[kReasonSize] = {};
  if (!module.EncodeTiff(values.data(), values.size(), littleEndian ? 1 : 0, TakeBytes, &block, reason,
                         sizeof reason)) {
    Fail(error, Reason(reason, "the EXIF block cannot be written"));
    return {};
  }
  return block;
}
