#include "ZELExifAdapter.h"

#include <exiv2/exiv2.hpp>
#include <mutex>
#include <unordered_map>

namespace {

const QByteArray kExifPrefix("Exif\0\0", 6);

void MuteLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

TExifIfd IfdOfGroup(const std::string &group) {
  if (group == "Image") return eiIfd0;
  if (group == "Photo") return eiExif;
  if (group == "GPSInfo") return eiGps;
  if (group == "Iop") return eiInterop;
  if (group == "Thumbnail") return eiIfd1;
  if (Exiv2::ExifTags::isMakerGroup(group) || group == "MakerNote") return eiMakerNote;
  return eiSubImage;  // SubImage1.., Image2.., SubThumb1, the raw formats' own IFD0 groups
}

// The library names a tag's group by its directory number; the name lookup
// compares texts, so each number's answer is kept.
TExifIfd IfdOf(const Exiv2::Exifdatum &d) {
  thread_local std::unordered_map<int, TExifIfd> known;
  const int id = d.ifdId();
  const auto it = known.find(id);
  if (it != known.end()) return it->second;
  const TExifIfd ifd = IfdOfGroup(d.groupName());
  known.emplace(id, ifd);
  return ifd;
}

const char *GroupOfIfd(TExifIfd ifd) {
  switch (ifd) {
    case eiExif:
      return "Photo";
    case eiGps:
      return "GPSInfo";
    case eiInterop:
      return "Iop";
    case eiIfd1:
      return "Thumbnail";
    default:
      return "Image";
  }
}

TExifTagType TagTypeOf(Exiv2::TypeId type) {
  switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::signedByte:
      return TExifTagType::ettByte;
    case Exiv2::asciiString:
      return TExifTagType::ettASCII;
    case Exiv2::unsignedShort:
      return TExifTagType::ettShort;
    case Exiv2::unsignedLong:
    case Exiv2::tiffIfd:
      return TExifTagType::ettLong;
    case Exiv2::signedShort:
    case Exiv2::signedLong:
      return TExifTagType::ettSLong;
    case Exiv2::unsignedRational:
      return TExifTagType::ettRational;
    case Exiv2::signedRational:
      return TExifTagType::ettSRational;
    default:
      return TExifTagType::ettUndefined;
  }
}

void AddDatum(const Exiv2::Exifdatum &d, TExifList &list) {
  const Exiv2::TypeId type = d.typeId();
  const long count = d.count();
  TExifTag &tag = list.Add();
  tag.TagId = d.tag();
  tag.Directory = IfdOf(d);
  tag.TiffType = quint16(type);
  tag.TagType = TagTypeOf(type);
  tag.Length = qint32(std::min<long>(d.size(), INT32_MAX));
  switch (type) {
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::tiffIfd:
    case Exiv2::signedShort:
    case Exiv2::signedLong: {
      const bool isSigned = type == Exiv2::signedShort || type == Exiv2::signedLong;
      TIntegerList values;
      values.reserve(count);
      for (long i = 0; i < count; ++i) {
        const long v = d.toLong(i);
        // toLong answers the value through a signed long; the unsigned
        // types are taken back to their range.
        values.append(isSigned                      ? qint64(v)
                      : type == Exiv2::unsignedShort ? qint64(quint16(v))
                                                     : qint64(quint32(v)));
      }
      if (values.size() == 1)
        tag.Value = values[0];
      else
        tag.Value = QVariant::fromValue(values);
      break;
    }
    case Exiv2::unsignedRational:
    case Exiv2::signedRational: {
      TRational pairs;
      pairs.reserve(2 * count);
      for (long i = 0; i < count; ++i) {
        const Exiv2::Rational r = d.toRational(i);
        pairs << r.first << r.second;
      }
      tag.Value = QVariant::fromValue(pairs);
      break;
    }
    default: {
      // Texts, bytes and the rest as stored (numbers little-endian).
      QByteArray bytes(qsizetype(d.size()), '\0');
      if (!bytes.isEmpty()) d.copy(reinterpret_cast<Exiv2::byte *>(bytes.data()), Exiv2::littleEndian);
      tag.Value = bytes;
      break;
    }
  }
}

void AddAll(const Exiv2::ExifData &exif, TExifList &list) {
  for (const Exiv2::Exifdatum &d : exif) AddDatum(d, list);
}

bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

// A value of our list in the library's form; nullptr when the tag has none
// we can write.
Exiv2::Value::AutoPtr ValueOf(const TExifTag &tag) {
  Exiv2::TypeId type = Exiv2::TypeId(tag.TiffType);
  if (tag.TiffType == 0 || tag.TiffType > 13) {
    switch (tag.TagType) {
      case TExifTagType::ettByte:
        type = Exiv2::unsignedByte;
        break;
      case TExifTagType::ettASCII:
        type = Exiv2::asciiString;
        break;
      case TExifTagType::ettShort:
        type = Exiv2::unsignedShort;
        break;
      case TExifTagType::ettLong:
        type = Exiv2::unsignedLong;
        break;
      case TExifTagType::ettRational:
        type = Exiv2::unsignedRational;
        break;
      case TExifTagType::ettSLong:
        type = Exiv2::signedLong;
        break;
      case TExifTagType::ettSRational:
        type = Exiv2::signedRational;
        break;
      case TExifTagType::ettUndefined:
        type = Exiv2::undefined;
        break;
    }
  }
  if (type == Exiv2::tiffIfd) type = Exiv2::unsignedLong;
  Exiv2::Value::AutoPtr value = Exiv2::Value::create(type);
  const QVariant &v = tag.Value;
  switch (type) {
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedShort:
    case Exiv2::signedLong: {
      TIntegerList values;
      if (v.typeId() == qMetaTypeId<TIntegerList>())
        values = v.value<TIntegerList>();
      else {
        bool ok = false;
        const qint64 one = v.toLongLong(&ok);
        if (!ok) return Exiv2::Value::AutoPtr();
        values << one;
      }
      std::string text;
      for (qint64 n : values) text += (text.empty() ? "" : " ") + std::to_string(n);
      if (value->read(text) != 0) return Exiv2::Value::AutoPtr();
      break;
    }
    case Exiv2::unsignedRational:
    case Exiv2::signedRational: {
      if (v.typeId() != qMetaTypeId<TRational>()) return Exiv2::Value::AutoPtr();
      const TRational pairs = v.value<TRational>();
      std::string text;
      for (qsizetype i = 0; i + 1 < pairs.size(); i += 2) {
        if (!text.empty()) text += ' ';
        if (type == Exiv2::unsignedRational)
          text += std::to_string(quint32(pairs[i])) + '/' + std::to_string(quint32(pairs[i + 1]));
        else
          text += std::to_string(pairs[i]) + '/' + std::to_string(pairs[i + 1]);
      }
      if (text.empty() || value->read(text) != 0) return Exiv2::Value::AutoPtr();
      break;
    }
    default: {
      const QByteArray bytes = v.toByteArray();
      if (bytes.isEmpty()) return Exiv2::Value::AutoPtr();
      if (value->read(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()),
                      Exiv2::littleEndian) != 0)
        return Exiv2::Value::AutoPtr();
      break;
    }
  }
  return value;
}

}  // namespace

QString ExifTiffTypeName(quint16 tiffType) {
  static const char *const names[] = {"",          "Byte",   "Ascii", "Short",     "Long",  "Rational", "SByte",
                                      "Undefined", "SShort", "SLong", "SRational", "Float", "Double",   "Ifd"};
  return tiffType < std::size(names) ? QString::fromLatin1(names[tiffType]) : QString();
}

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
    for (char c : v.toByteArray()) parts << QString::number(tag.TiffType == 6 ? int(qint8(c)) : int(quint8(c)));
  } else {
    return v.toString();
  }
  return parts.join(QLatin1Char(' '));
}

bool TZELExifAdapter::DecodeTiffBlock(const char *data, qsizetype size, TExifList &list, QString *error) {
  MuteLibrary();
  if (size >= kExifPrefix.size() && QByteArrayView(data, kExifPrefix.size()) == kExifPrefix) {
    data += kExifPrefix.size();
    size -= kExifPrefix.size();
  }
  if (size < 8 || size > qsizetype(UINT32_MAX)) return Fail(error, QStringLiteral("no TIFF structure"));
  try {
    Exiv2::ExifData exif;
    // The library reports damage it cannot read past with an invalid byte
    // order and no tags.
    const Exiv2::ByteOrder order =
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte *>(data), uint32_t(size));
    if (order == Exiv2::invalidByteOrder) return Fail(error, QStringLiteral("no TIFF structure"));
    AddAll(exif, list);
    return true;
  } catch (const std::exception &e) {
    return Fail(error, QString::fromLocal8Bit(e.what()));
  } catch (...) {
    return Fail(error, QStringLiteral("the EXIF block cannot be read"));
  }
}

namespace {

// The library's image over a whole file in memory, its metadata read; null
// for a format it does not know. May throw.
Exiv2::Image::AutoPtr OpenFileData(const QByteArray &data) {
  Exiv2::Image::AutoPtr image =
      Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(data.constData()), long(data.size()));
  if (image.get()) image->readMetadata();
  return image;
}

}  // namespace

bool TZELExifAdapter::DecodeFileData(const QByteArray &data, TExifList &list, QString *error) {
  MuteLibrary();
  if (data.isEmpty()) return Fail(error, QStringLiteral("empty file"));
  try {
    Exiv2::Image::AutoPtr image = OpenFileData(data);
    if (!image.get()) return Fail(error, QStringLiteral("unknown file format"));
    AddAll(image->exifData(), list);
    return true;
  } catch (const std::exception &e) {
    return Fail(error, QString::fromLocal8Bit(e.what()));
  } catch (...) {
    return Fail(error, QStringLiteral("the file's EXIF data cannot be read"));
  }
}

namespace {

// Puts the writable tags of list into exif; with replace, a tag already
// there (same directory and number) takes the new value.
void PutTags(const TExifList &list, Exiv2::ExifData &exif, bool replace) {
  for (int i = 0; i < list.Count(); ++i) {
    const TExifTag &tag = list.At(i);
    TExifIfd ifd = tag.Directory;
    if (ifd == eiMakerNote || ifd == eiSubImage) continue;
    if (ifd == eiUnknown) ifd = tag.TagId >= 1 && tag.TagId <= 31 ? eiGps : eiIfd0;
    // The thumbnail's offset and length only make sense with its bytes,
    // which a tag list does not carry.
    if (ifd == eiIfd1 && (tag.TagId == 513 || tag.TagId == 514)) continue;
    if (tag.TagId < 0 || tag.TagId > 0xFFFF) continue;
    Exiv2::Value::AutoPtr value = ValueOf(tag);
    if (!value.get()) continue;
    const Exiv2::ExifKey key(uint16_t(tag.TagId), GroupOfIfd(ifd));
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

}  // namespace

bool TZELExifAdapter::EncodeIntoFileData(QByteArray &data, const TExifList &list, QString *error) {
  MuteLibrary();
  if (data.isEmpty()) return Fail(error, QStringLiteral("empty file"));
  try {
    Exiv2::Image::AutoPtr image = OpenFileData(data);
    if (!image.get()) return Fail(error, QStringLiteral("unknown file format"));
    Exiv2::ExifData exif = image->exifData();
    PutTags(list, exif, true);
    image->setExifData(exif);
    image->writeMetadata();
    Exiv2::BasicIo &io = image->io();
    if (io.open() != 0) return Fail(error, QStringLiteral("the written file cannot be read back"));
    const long size = long(io.size());
    QByteArray written(qsizetype(size), '\0');
    const long got = size > 0 ? io.read(reinterpret_cast<Exiv2::byte *>(written.data()), size) : 0;
    io.close();
    if (got != size || size <= 0) return Fail(error, QStringLiteral("the written file cannot be read back"));
    data = written;
    return true;
  } catch (const std::exception &e) {
    return Fail(error, QString::fromLocal8Bit(e.what()));
  } catch (...) {
    return Fail(error, QStringLiteral("the file's EXIF data cannot be written"));
  }
}

QByteArray TZELExifAdapter::EncodeTiffBlock(const TExifList &list, bool littleEndian, QString *error) {
  MuteLibrary();
  try {
    Exiv2::ExifData exif;
    PutTags(list, exif, false);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, littleEndian ? Exiv2::littleEndian : Exiv2::bigEndian, exif);
    if (blob.empty()) {
      Fail(error, QStringLiteral("nothing to write"));
      return {};
    }
    return QByteArray(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size()));
  } catch (const std::exception &e) {
    Fail(error, QString::fromLocal8Bit(e.what()));
  } catch (...) {
    Fail(error, QStringLiteral("the EXIF block cannot be written"));
  }
  return {};
}
