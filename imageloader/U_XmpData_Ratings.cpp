// Star ratings in files: the EXIF rating entries (tags 0x4746 Rating and
// 0x4749 RatingPercent) of JPEG and TIFF-based files, the rating update of a
// file or sidecar, and a small reader of the EXIF directories for the values
// a rating needs.

#include <sys/stat.h>
#include <QtEndian>

#include <QFile>
#include <QFileInfo>

#include "FileStreams.h"
#include "JpegExifBlock.h"
#include "RegularFile.h"
#include "SafeFileWrite.h"
#include "TiffView.h"
#include "U_XmpData.h"
#include "U_ZELMetaData.h"
#include "ZELExifAdapter.h"
#include "ZELFileMetaData.h"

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

bool IsRatingTag(quint32 tag) {
  return tag == kTagRating || tag == kTagRatingPercent;
}

// Puts the owner's EXIF ratings into the rating entries of every directory
// the reader follows; false, nothing changed, when one of them is not a
// single SHORT.
bool PatchRatingEntries(TJpegExifBlock &block, const TZELMetaData &owner) {
  QList<TIfdEntry> entries;
  for (const TIfdEntry &e : block.Ifd0 + block.Exif + block.Gps)
    if (IsRatingTag(e.Tag)) entries.append(e);
  for (const TIfdEntry &e : entries)
    if (e.Type != kTypeShort || e.Count != 1) return false;
  for (const TIfdEntry &e : entries) {
    const int value = e.Tag == kTagRating ? owner.ExifData().FRating : owner.ExifData().FMsRating;
    PutEntryNumber(block.Tiff, e, RatingShort(value));
  }
  return true;
}

bool IsTiffStructure(const QByteArray &head) {
  return head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4));
}

// The resolution a new EXIF block states: the JFIF density when the stream
// has one (as other writers do), else 72 dots per inch.
struct TResolution {
  quint32 X = 72, Y = 72;
  quint16 Unit = 2;
};

TResolution StreamResolution(const QByteArray &stream, const TJpegLayout &layout) {
  TResolution r;
  if (layout.Segments.isEmpty()) return r;
  const TJpegSegment &first = layout.Segments.first();
  if (first.Marker != kMarkerApp0 || !JpegPayloadStartsWith(stream, first, QByteArray("JFIF\0", 5)) ||
      first.Length < 2 + 12)
    return r;
  const char *p = stream.constData() + first.Offset + 2;
  const quint16 x = qFromBigEndian<quint16>(p + 8), y = qFromBigEndian<quint16>(p + 10);
  if (x == 0 || y == 0 || quint8(p[7]) > 2) return r;
  r.X = x;
  r.Y = y;
  r.Unit = quint16(quint8(p[7]) + 1);  // JFIF 0 none, 1 inch, 2 cm; EXIF 1, 2, 3
  return r;
}

// The EXIF segment made for a file without one: IFD0 with the tags a valid
// EXIF block of a JPEG file needs and the two rating tags, in tag order.
QByteArray NewExifPayload(int rating, int percent, const TResolution &resolution) {
  constexpr int kEntries = 6;
  constexpr int kIfd0 = 8, kValues = kIfd0 + 2 + 12 * kEntries + 4;
  QByteArray p(6 + kValues + 16, '\0');
  char *tiff = p.data() + 6;
  std::memcpy(p.data(), "Exif\0\0MM", 8);
  auto be16 = [&](int at, quint16 v) { qToBigEndian(v, tiff + at); };
  auto be32 = [&](int at, quint32 v) { qToBigEndian(v, tiff + at); };
  be16(2, 42);
  be32(4, kIfd0);
  be16(kIfd0, kEntries);
  int at = kIfd0 + 2;
  auto entry = [&](quint16 tag, quint16 type, quint32 value) {
    be16(at, tag);
    be16(at + 2, type);
    be32(at + 4, 1);
    if (type == kTypeShort)
      be16(at + 8, quint16(value));
    else
      be32(at + 8, value);
    at += 12;
  };
  entry(282, 5, kValues);                   // XResolution
  entry(283, 5, kValues + 8);               // YResolution
  entry(296, kTypeShort, resolution.Unit);  // ResolutionUnit
  entry(531, kTypeShort, 1);                // YCbCrPositioning: centred
  entry(kTagRating, kTypeShort, RatingShort(rating));
  entry(kTagRatingPercent, kTypeShort, RatingShort(percent));
  be32(at, 0);  // no further directory
  be32(kValues, resolution.X);
  be32(kValues + 4, 1);
  be32(kValues + 8, resolution.Y);
  be32(kValues + 12, 1);
  return p;
}

// Where a new EXIF segment goes: right after SOI, or after the JFIF APP0
// (and its JFXX extension), which must come first.
qint64 NewExifPlace(const QByteArray &stream, const TJpegLayout &layout) {
  qint64 place = 2;
  for (const TJpegSegment &s : layout.Segments) {
    if (s.Start() != place || s.Marker != kMarkerApp0) break;
    if (!JpegPayloadStartsWith(stream, s, QByteArray("JFIF\0", 5)) &&
        !JpegPayloadStartsWith(stream, s, QByteArray("JFXX\0", 5)))
      break;
    place = s.End();
  }
  return place;
}

}  // namespace

bool OpenJpegExifBlock(QByteArray &stream, const TJpegLayout &layout, TJpegExifBlock &block) {
  const TJpegSegment *exif = FindExif(stream, layout);
  if (!exif) return false;
  block = TJpegExifBlock();
  block.TiffStart = exif->Offset + 2 + kExifSignature.size();
  block.Tiff = TTiffView(stream.data() + block.TiffStart, exif->End() - block.TiffStart);
  return ReadExifDirectories(block);
}

bool ReadExifDirectories(TJpegExifBlock &block) {
  TTiffView &tiff = block.Tiff;
  quint32 ifd0 = 0;
  if (!tiff.Open(ifd0) || !ReadIfd(tiff, ifd0, block.Ifd0)) return false;
  for (const TIfdEntry &e : block.Ifd0) {
    if ((e.Tag == kTagExifIfd || e.Tag == kTagGpsIfd) && (e.Type == 4 || e.Type == 13) && e.Count == 1) {
      quint32 offset = 0;
      if (tiff.U32(e.Offset + 8, offset))
        ReadIfd(tiff, offset, e.Tag == kTagExifIfd ? block.Exif : block.Gps);
    }
  }
  quint32 ifd1 = 0;
  if (tiff.U32(quint64(ifd0) + 2 + 12 * quint64(block.Ifd0.size()), ifd1) && ifd1 != 0)
    ReadIfd(tiff, ifd1, block.Ifd1);
  return true;
}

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
      if (tiff.U32(e.Offset + 8, offset))
        ReadIfd(tiff, offset, e.Tag == kTagExifIfd ? exifEntries : gpsEntries);
      continue;
    }
    AddTag(tiff, e, eiIfd0, list);
  }
  for (const TIfdEntry &e : exifEntries) AddTag(tiff, e, eiExif, list);
  for (const TIfdEntry &e : gpsEntries) AddTag(tiff, e, eiGps, list);
  return true;
}

bool TXmpData::PatchExifRatings(QByteArray &stream, bool create) const {
  if (!FOwner) return false;
  const TJpegLayout layout = JpegLayout(stream);
  if (!layout.IsJpeg || layout.Damaged) return false;  // segments past the damage are unknown
  if (FindExif(stream, layout)) {
    TJpegExifBlock block;
    return OpenJpegExifBlock(stream, layout, block) && PatchRatingEntries(block, *FOwner);
  }
  if (!create) return true;
  stream.insert(NewExifPlace(stream, layout),
                MakeJpegSegment(kMarkerApp1, NewExifPayload(FXmpRating, FMsPhotoRating,
                                                            StreamResolution(stream, layout))));
  return true;
}

namespace {

// The rating the next read of these contents gives, read the way the
// loaders read it: EXIF and the JPEG's own XMP packet, else the sidecar.
// picture is null when this update leaves the file itself alone (its EXIF
// is then taken as read before, from `read`), sidecar null without one.
int ReadBackRating(const QByteArray *picture, bool jpeg, const TExifList &read, const QByteArray *sidecar,
                   int interest) {
  TZELMetaData back;
  back.SetInterest(interest);
  if (!picture)
    for (int i = 0; i < read.Count(); ++i) read.At(i).AssignTo(back.ExifList.Add());
  else if (jpeg)
    ReadJpegExifTags(*picture, back.ExifList);
  else
    TZELExifAdapter::DecodeFileData(*picture, back.ExifList);
  back.SetHasEXIF(back.ExifList.Count() > 0);
  for (int i = 0; i < back.ExifList.Count(); ++i) back.FillExifData(&back.ExifList.At(i));
  const bool xmp = picture && jpeg && back.XmpData.LoadXmpFromJpgStream(*picture);
  if (!xmp && sidecar) back.XmpData.LoadPacket(*sidecar);
  return back.Rating();
}

}  // namespace

bool TSidecarUndo::Restore(QString *message) {
  if (!Written.Exists) return true;
  // Only the file written goes back: a change another program made since
  // is theirs, and stays.
  const TFileIdentity written = std::exchange(Written, TFileIdentity());
  QString why;
  if (ReplaceFileContents(Name, Old, &why, {}, &written)) return true;
  if (message) *message += QStringLiteral("; the sidecar %1 keeps the new rating: %2").arg(Name, why);
  return false;
}

bool TXmpData::UpdateRatings(const QString &fileName, QString *error, TSidecarUndo *undo) {
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    return false;
  };
  if (FUnreadable)
    return fail(QStringLiteral("the XMP data of %1 cannot be read; it is left as it is").arg(fileName));
  if (FOwner && FOwner->RecordUnreadable())
    return fail(
        QStringLiteral("the per-image record of %1 cannot be read; it is left as it is").arg(fileName));
  const bool jpeg = IsJpegFileName(fileName);
  const bool tiff = !jpeg && FOwner && ExifRatingsWritable(fileName, FOwner->ExifList);
  if (!FExternal && !jpeg && !tiff) return fail(QStringLiteral("%1 has no place for ratings").arg(fileName));

  QByteArray original, updated;
  if (tiff) {
    if (!ReadWholeFile(fileName, original, error)) return false;
    updated = original;
    // Only the values of the entries change: every offset of the file
    // stays where it was.
    TJpegExifBlock block;
    block.Tiff = TTiffView(updated.data(), updated.size());
    if (!ReadExifDirectories(block) || !PatchRatingEntries(block, *FOwner))
      return fail(QStringLiteral("the EXIF rating of %1 is stored in a form that cannot be updated (not one "
                                 "SHORT value in its first directories); it is left as it is")
                      .arg(fileName));
  } else if (jpeg) {
    if (!ReadWholeFile(fileName, original, error)) return false;
    const TJpegLayout layout = JpegLayout(original);
    if (!layout.IsJpeg)
      return fail(QStringLiteral("%1 is not a JPEG file; it is left as it is").arg(fileName));
    if (layout.Damaged || layout.ScanStart < 0)
      return fail(QStringLiteral("%1 is damaged or cut short before its image data; it is left as it is")
                      .arg(fileName));
    updated = original;
    // With a sidecar, the JPEG's own EXIF rating is still read: it gets the
    // new value, but no XMP packet is added (that would hide the sidecar).
    if (!PatchExifRatings(updated, !FExternal))
      return fail(QStringLiteral("the EXIF rating of %1 is stored in a form that cannot be updated (not one "
                                 "SHORT value); it is left as it is")
                      .arg(fileName));
    QString why;
    if (!FExternal && !AddJpgXmp(updated, &why))
      return fail(QStringLiteral("the XMP data of %1 cannot be written: %2").arg(fileName, why));
  }
  const QString sidecarName = SidecarName(fileName);
  QByteArray sidecarOld, sidecarNew;
  // The sidecar that may be replaced is the one read, as it was read: its
  // content now is what a failed later step puts back.
  TFileIdentity sidecarRead = FSidecarRead;
  if (FExternal) {
    if (FXml.IsEmpty()) LoadSkeleton();
    sidecarNew = FXml.Save().toUtf8();
    struct stat now {};
    const bool exists = ::stat(QFile::encodeName(sidecarName).constData(), &now) == 0;
    const bool parsedOnly = !sidecarRead.Exists && exists;  // parsed, not read from a file
    if (parsedOnly) sidecarRead = FileIdentityOf(now);
    if (sidecarRead.Exists && !(exists && IsExpectedFile(now, sidecarRead)))
      return fail(NotExpectedText(sidecarName, sidecarRead));
    if (exists) {
      TRegularFile file(sidecarName);
      struct stat opened {};
      if (!file.IsOpen() || ::fstat(file.Handle(), &opened) != 0 ||
          !file.ReadAll(sidecarOld, kMaxSidecarSize))
        return fail(file.Error());
      // Where the times cannot tell a change, the content does.
      if (!IsExpectedFile(opened, sidecarRead) ||
          (!sidecarRead.Digest.isEmpty() && ContentDigest(sidecarOld) != sidecarRead.Digest))
        return fail(NotExpectedText(sidecarName, sidecarRead));
      if (parsedOnly) sidecarRead = FileIdentityOf(opened, sidecarOld);
    }
  }

  if (FOwner) {
    const int asked = FOwner->Rating();
    const int read = ReadBackRating(jpeg || tiff ? &updated : nullptr, jpeg, FOwner->ExifList,
                                    FExternal ? &sidecarNew : nullptr, FOwner->Interest());
    if (read != asked)
      return fail(QStringLiteral("the rating of %1 would read back as %2 instead of %3, so nothing was "
                                 "written")
                      .arg(fileName)
                      .arg(read)
                      .arg(asked));
  }

  // The sidecar first; when the image then fails, the sidecar gets its old
  // content back, so the two are never left disagreeing.
  const bool writeSidecar = FExternal && (!sidecarRead.Exists || sidecarNew != sidecarOld);
  TSidecarUndo written;
  if (writeSidecar) {
    if (!ReplaceFileContents(sidecarName, sidecarNew, error, {}, &sidecarRead)) return false;
    struct stat now {};
    if (::stat(QFile::encodeName(sidecarName).constData(), &now) == 0)
      written = {sidecarName, sidecarOld, FileIdentityOf(now)};
  }
  if ((jpeg || tiff) && updated != original) {
    QList<TNewAttribute> attributes;
    if (FOwner)
      attributes.append({FileStreamAttributeName(FOwner->NTFSStreamName()), FOwner->WriteToStream()});
    if (!ReplaceFileContents(fileName, updated, error, attributes)) {
      written.Restore(error);
      return false;
    }
  }
  if (undo) *undo = std::move(written);
  return true;
}

bool ExifRatingsWritable(const QString &fileName, const TExifList &read) {
  if (IsJpegFileName(fileName)) return true;
  bool rated = false;
  for (int i = 0; i < read.Count() && !rated; ++i) rated = IsRatingTag(quint32(read.At(i).TagId));
  return rated && IsTiffStructure(FileLeadingBytes(fileName, 4));
}
