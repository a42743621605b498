// Star ratings in JPEG files: the EXIF rating entries (tags 0x4746 Rating and
// 0x4749 RatingPercent), the rating update of a file or sidecar, and a small
// reader of the EXIF directories for the values a rating needs.

#include <QtEndian>

#include "SafeFileWrite.h"
#include "TiffView.h"
#include "U_XmpData.h"
#include "U_ZELMetaData.h"

namespace {

constexpr quint16 kTagRating = 18246;
constexpr quint16 kTagRatingPercent = 18249;
constexpr quint16 kTagExifIfd = 34665;
constexpr quint16 kTagGpsIfd = 34853;
constexpr quint16 kTypeShort = 3;
const QByteArray kExifSignature("Exif\0\0", 6);

void AddTag(const TTiffView &tiff, const TIfdEntry &e, TExifIfd directory, TExifList &list) {
  const int size = TypeSize(e.Type);
  if (size == 0 || e.Count == 0) return;
  const quint64 bytes = quint64(e.Count) * quint64(size);
  quint32 valueOffset = e.Offset + 8;
  if (bytes > 4 && !tiff.U32(e.Offset + 8, valueOffset)) return;
  if (!tiff.Fits(valueOffset, bytes)) return;  // a value past the end is no value
  TExifTag &tag = list.Add();
  tag.TagId = qint32(e.Tag);
  tag.Directory = directory;
  tag.TiffType = quint16(e.Type);
  tag.Length = qint32(std::min<quint64>(bytes, INT32_MAX));
  switch (e.Type) {
    case 2:
      tag.TagType = TExifTagType::ettASCII;
      tag.Value = QByteArray(tiff.Data(valueOffset), qsizetype(bytes));
      break;
    case 3:
    case 4:
    case 9: {
      tag.TagType = e.Type == 3   ? TExifTagType::ettShort
                    : e.Type == 4 ? TExifTagType::ettLong
                                  : TExifTagType::ettSLong;
      quint32 v = 0;
      if (e.Type == 3)
        tiff.U16(valueOffset, v);
      else
        tiff.U32(valueOffset, v);
      tag.Value = e.Type == 9 ? QVariant(qint32(v)) : QVariant(qint64(v));
      break;
    }
    case 5:
    case 10: {
      tag.TagType = e.Type == 5 ? TExifTagType::ettRational : TExifTagType::ettSRational;
      TRational pairs;
      const quint32 n = std::min<quint32>(e.Count, 16);
      for (quint32 i = 0; i < 2 * n; ++i) {
        quint32 v = 0;
        tiff.U32(valueOffset + 4 * i, v);
        pairs.append(qint32(v));
      }
      tag.Value = QVariant::fromValue(pairs);
      break;
    }
    default:
      tag.TagType = e.Type == 1 ? TExifTagType::ettByte : TExifTagType::ettUndefined;
      tag.Value = QByteArray(tiff.Data(valueOffset), qsizetype(std::min<quint64>(bytes, 4096)));
      break;
  }
}

const TJpegSegment *FindExif(const QByteArray &stream, const TJpegLayout &layout) {
  for (const TJpegSegment &s : layout.Segments)
    if (s.Marker == kMarkerApp1 && JpegPayloadStartsWith(stream, s, kExifSignature)) return &s;
  return nullptr;
}

// A SHORT in the low byte as the rating tags hold it; a rating the format
// cannot hold (negative: none or rejected) is written as 0.
quint16 RatingShort(int value) {
  return value < 0 || value >= 255 ? 0 : quint16(value);
}

// The EXIF segment made for a file without one: IFD0 with the two rating
// tags, an empty EXIF directory and padding so later editors can grow the
// segment in place.
QByteArray NewExifPayload(int rating, int percent) {
  QByteArray p(4206, '\0');
  char *d = p.data();
  auto be16 = [&](int at, quint16 v) { qToBigEndian(v, d + at); };
  auto be32 = [&](int at, quint32 v) { qToBigEndian(v, d + at); };
  std::memcpy(d, "Exif\0\0MM", 8);
  be16(8, 42);
  be32(10, 8);
  be16(14, 4);
  auto entry = [&](int at, quint16 tag, quint16 type, quint32 count, quint32 value) {
    be16(at, tag);
    be16(at + 2, type);
    be32(at + 4, count);
    be32(at + 8, value);
  };
  entry(16, kTagRating, kTypeShort, 1, quint32(RatingShort(rating)) << 16);
  entry(28, kTagRatingPercent, kTypeShort, 1, quint32(RatingShort(percent)) << 16);
  entry(40, kTagExifIfd, 4, 1, 2122);
  entry(52, 59932, 7, 2060, 62);
  be32(64, 0);
  const char padding[] = {'\x1C', '\xEA', 0, 0, 0, 8};
  std::memcpy(d + 68, padding, 6);
  be16(2128, 1);
  entry(2130, 59932, 7, 2060, 2140);
  be32(2142, 0);
  std::memcpy(d + 2146, padding, 6);
  return p;
}

}  // namespace

bool ReadJpegExifTags(const QByteArray &stream, TExifList &list) {
  const TJpegLayout layout = JpegLayout(stream);
  const TJpegSegment *exif = FindExif(stream, layout);
  if (!exif) return false;
  QByteArray payload = JpegSegmentPayload(stream, *exif);
  TTiffView tiff(payload.data() + kExifSignature.size(), payload.size() - kExifSignature.size());
  quint32 ifd0 = 0;
  QList<TIfdEntry> entries;
  if (!tiff.Open(ifd0) || !ReadIfd(tiff, ifd0, entries)) return false;
  // The EXIF and GPS directories hang off IFD0; only those are followed, so
  // a loop of directories cannot trap the reader.
  QList<TIfdEntry> exifEntries, gpsEntries;
  for (const TIfdEntry &e : entries) {
    if ((e.Tag == kTagExifIfd || e.Tag == kTagGpsIfd) && (e.Type == 4 || e.Type == 13) && e.Count == 1) {
      quint32 offset = 0;
      if (tiff.U32(e.Offset + 8, offset)) ReadIfd(tiff, offset, e.Tag == kTagExifIfd ? exifEntries : gpsEntries);
      continue;
    }
    AddTag(tiff, e, eiIfd0, list);
  }
  for (const TIfdEntry &e : exifEntries) AddTag(tiff, e, eiExif, list);
  for (const TIfdEntry &e : gpsEntries) AddTag(tiff, e, eiGps, list);
  return true;
}

bool TXmpData::PatchExifRatings(QByteArray &stream) const {
  if (!FOwner) return false;
  const TJpegLayout layout = JpegLayout(stream);
  if (!layout.IsJpeg || layout.Damaged) return false;  // segments past the damage are unknown
  if (const TJpegSegment *exif = FindExif(stream, layout)) {
    const qsizetype start = exif->Offset + 2 + kExifSignature.size();
    TTiffView tiff(stream.data() + start, exif->End() - start);
    quint32 ifd0 = 0;
    QList<TIfdEntry> entries;
    // Only the counted entries of IFD0 are touched: what follows them is the
    // next directory, maker notes or the thumbnail.
    if (!tiff.Open(ifd0) || !ReadIfd(tiff, ifd0, entries)) return false;
    for (const TIfdEntry &e : entries) {
      if (e.Tag != kTagRating && e.Tag != kTagRatingPercent) continue;
      if (e.Type != kTypeShort || e.Count != 1) return false;
    }
    for (const TIfdEntry &e : entries) {
      if (e.Tag != kTagRating && e.Tag != kTagRatingPercent) continue;
      const int value = e.Tag == kTagRating ? FOwner->ExifData().FRating : FOwner->ExifData().FMsRating;
      tiff.PutU16(e.Offset + 8, RatingShort(value));
      tiff.PutU16(e.Offset + 10, 0);
    }
    return true;
  }
  qint64 place = -1;
  for (const TJpegSegment &s : layout.Segments)
    if (s.Marker == kMarkerApp0) {
      place = s.End();
      break;
    }
  if (place < 0) place = JpegPlaceBeforeDqt(layout);
  if (place < 0) return false;
  stream.insert(place, MakeJpegSegment(kMarkerApp1, NewExifPayload(FXmpRating, FMsPhotoRating)));
  return true;
}

bool TXmpData::UpdateRatings(const QString &fileName, QString *error) {
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    return false;
  };
  if (FUnreadable)
    return fail(QStringLiteral("the XMP data of %1 cannot be read; it is left as it is").arg(fileName));
  if (FExternal) {
    if (FXml.IsEmpty()) LoadSkeleton();
    return ReplaceFileContents(SidecarName(fileName), FXml.Save().toUtf8(), error);
  }
  if (!IsJpegFileName(fileName)) return fail(QStringLiteral("%1 has no place for ratings").arg(fileName));
  QByteArray data;
  if (!ReadWholeFile(fileName, data, error)) return false;
  if (!PatchExifRatings(data))
    return fail(QStringLiteral("the EXIF rating of %1 has a form that cannot be updated").arg(fileName));
  if (!AddJpgXmp(data)) return fail(QStringLiteral("the XMP data of %1 cannot be written").arg(fileName));
  return ReplaceFileContents(fileName, data, error);
}
