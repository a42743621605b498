/*
 * Decodes pictures into a TBitmap32 and encodes bitmaps, with their metadata, to streams and
 * files. Loading from a file or a stream ends in LoadFromBytes, which picks the decoder by
 * content. Each stream writer builds its whole encoding in memory before it writes, and the file
 * writers wrap one of them in a callback that SaveFile runs through Encode, so a target is touched
 * only after encoding has succeeded. For JPEG and TIFF, WriteExifProperties makes the tag list of
 * the new file and edits the caller's ExifList on the way, so saving changes MetaData.
 */
#include "ZELGDIPLoader.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <cmath>
#include <functional>

#include "CustomLog.h"
#include "EncodedBytes.h"
#include "FileSource.h"
#include "FileStreams.h"
#include "SafeFileWrite.h"
#include "ThumbCacheFolder.h"
#include "ZELExifAdapter.h"
#include "ZELFileMetaData.h"
#include "ZELJpegEncoder.h"
#include "ZELMagick.h"
#include "ZELQtImageIO.h"

namespace {

// A metafile is decoded from memory, read whole up to this.
constexpr qint64 kMaxMetafileSize = qint64(1) << 30;

// An id identifies a tag only together with its directory, so these go to FindTag and Put with
// one: orientation, resolution and ratings with eiIfd0, the pixel dimensions and maker note with
// eiExif, the GPS version with eiGps.
constexpr qint32 kTagOrientation = 274, kTagXResolution = 282, kTagYResolution = 283, kTagRating = 18246,
                 kTagRatingPercent = 18249, kTagPixelXDimension = 40962, kTagPixelYDimension = 40963,
                 kTagMakerNote = 37500, kTagGpsVersion = 0;

// Tags that describe the old file's layout or carry data written elsewhere:
// a new file gets its own.
bool DescribesOldFile(const TExifTag &tag) {
  // Everything in these three directories is dropped, whatever its id.
  if (tag.Directory == eiIfd1 || tag.Directory == eiMakerNote || tag.Directory == eiSubImage) return true;
  // These two ids are dropped in whichever directory they stand.
  switch (tag.TagId) {
    case 34675:  // colour profile (the ICC part writes it)
    case 20507:  // thumbnail data
      return true;
    default:
      break;
  }
  // The ids below count only in the main directory, where an unknown directory is read the way
  // ImpliedDirectory reads it. Tag 256 in eiExif is therefore kept, and tag 256 in eiIfd0 is
  // dropped.
  if (tag.Directory != eiIfd0 && !(tag.Directory == eiUnknown && (tag.TagId < 1 || tag.TagId > 31)))
    return false;
  switch (tag.TagId) {
    case 256:
    case 257:
    case 258:
    case 259:
    case 262:
    case 273:
    case 277:
    case 278:
    case 279:
    case 284:
    case 317:
    case 320:
    case 322:
    case 323:
    case 324:
    case 325:
    case 330:
    case 338:
    case 339:
    case 513:
    case 514:
    case 700:    // XMP packet (the XMP part writes it)
    case 33723:  // IPTC (the IPTC part writes it)
    case 34377:  // Photoshop resources
    case 37724:  // Photoshop layers
    case 34665:
    case 34853:
    case 40965:  // directory pointers, laid out anew
      return true;
    default:
      return false;
  }
}

// Settles a tag whose directory was not recorded: ids 1 to 31 count as GPS, the rest as the main
// directory. Id 2 gives eiGps and id 274 gives eiIfd0, but id 0 also gives eiIfd0, and an Exif tag
// is matched only when its directory is recorded.
TExifIfd ImpliedDirectory(const TExifTag &tag) {
  if (tag.Directory != eiUnknown) return tag.Directory;
  return tag.TagId >= 1 && tag.TagId <= 31 ? eiGps : eiIfd0;
}

// Searches from the end, so of several tags with the same id and directory the last one wins. The
// pointer refers to an entry of list, so the callers use it before they change the list again.
TExifTag *FindTag(TExifList &list, qint32 id, TExifIfd directory) {
  for (int i = list.Count() - 1; i >= 0; --i) {
    TExifTag &tag = list.At(i);
    if (tag.TagId == id && ImpliedDirectory(tag) == directory) return &tag;
  }
  return nullptr;
}

// A SHORT value; a LONG tag stays LONG, and a value too large for SHORT
// makes it one.
void SetShort(TExifTag &tag, qint64 value) {
  // 5000 in a new or SHORT tag becomes a SHORT of 2 bytes, while 70000 becomes a LONG of 4 bytes.
  // TagType, TiffType, Length and Value describe one another, so the setters here write all four
  // together.
  const bool isLong = value > 0xFFFF || tag.TiffType == 4;
  tag.TagType = isLong ? TExifTagType::ettLong : TExifTagType::ettShort;
  tag.TiffType = isLong ? 4 : 3;
  tag.Length = isLong ? 4 : 2;
  tag.Value = value;
}

void SetAscii(TExifTag &tag, const QString &text) {
  QByteArray bytes = text.toLatin1();
  // The terminating zero belongs to the value and is counted in Length, so "N" takes 2 bytes.
  bytes.append('\0');
  tag.TagType = TExifTagType::ettASCII;
  tag.TiffType = 2;
  tag.Length = qint32(bytes.size());
  tag.Value = bytes;
}

void SetRationals(TExifTag &tag, const TRational &pairs) {
  tag.TagType = TExifTagType::ettRational;
  tag.TiffType = 5;
  // pairs is a flat list of numerators and denominators, each 4 bytes. One fraction is two entries
  // and 8 bytes; a GPS position is six entries and 24 bytes.
  tag.Length = qint32(pairs.size() * 4);
  tag.Value = QVariant::fromValue(pairs);
}

// Changes the tag in list, or, with add, adds it; answers whether a tag was
// set.
bool Put(TExifList &list, qint32 id, TExifIfd directory, bool add,
         const std::function<void(TExifTag &)> &set) {
  // When the tag is missing and add is false, set is not called and the list stays as it was. A
  // new tag gets its id and directory here, so set has only the type, length and value to fill in.
  TExifTag *tag = FindTag(list, id, directory);
  if (!tag) {
    if (!add) return false;
    tag = &list.Add();
    tag->TagId = id;
    tag->Directory = directory;
  }
  set(*tag);
  return true;
}

void PutRating(TExifList &list, qint32 id, int rating, bool add) {
  // A negative rating means the picture has none. The loop takes out duplicates too, since one
  // left behind would bring the old rating back; this happens with and without add. A rating of 0
  // is written as a value.
  if (rating < 0) {
    while (TExifTag *tag = FindTag(list, id, eiIfd0)) list.Remove(tag);
    return;
  }
  Put(list, id, eiIfd0, add, [&](TExifTag &t) { SetShort(t, rating); });
}

// Turns three values into six numbers for SetRationals. The sign is dropped because the reference
// letter, a tag of its own, tells the hemisphere. 12.5 becomes 25/2.
TRational GpsTriple(const std::array<double, 3> &values) {
  TRational pairs;
  for (double v : values) {
    qint32 n = 0, d = 1;
    ValueToFraction(std::fabs(v), 1000000, n, d);
    pairs << n << d;
  }
  return pairs;
}

// The edits of the EXIF list for a new file; with add, missing tags are
// added (the new file's list), without, only present ones change (the
// caller's list).
void EditTags(TExifList &list, const TZELMetaData &meta, bool add, int width, int height, float dpi) {
  const TExifData &exif = meta.ExifData();
  // The saved picture is upright as the orientation says; a value outside
  // 1-8 (a loader that turned the picture itself) means it is upright.
  const qint32 orientation = exif.FOrientation >= 1 && exif.FOrientation <= 8 ? exif.FOrientation : 1;
  // The orientation is only changed where the tag exists, even with add; a list without it stays
  // without it.
  Put(list, kTagOrientation, eiIfd0, false, [&](TExifTag &t) { SetShort(t, orientation); });
  PutRating(list, kTagRating, exif.FRating, add);
  PutRating(list, kTagRatingPercent, exif.FMsRating, add);
  // Unless the position was changed, the GPS tags stay as they were read, with their original
  // fractions.
  if (meta.GpsModified()) {
    bool gps = false;
    // Only a reference of exactly one character is written; an empty one leaves the tag alone. The
    // |= still runs Put when gps is already true, so one tag set earlier does not keep the later
    // ones from being written.
    const auto ref = [&](qint32 id, const QString &text) {
      if (text.size() == 1) gps |= Put(list, id, eiGps, add, [&](TExifTag &t) { SetAscii(t, text); });
    };
    // A position of three zeros counts as not given and leaves an existing tag alone.
    const auto position = [&](qint32 id, const std::array<double, 3> &values) {
      if (values[0] != 0 || values[1] != 0 || values[2] != 0)
        gps |= Put(list, id, eiGps, add, [&](TExifTag &t) { SetRationals(t, GpsTriple(values)); });
    };
    ref(1, exif.FGpsLatitudeRef);
    position(2, exif.GpsLatitude);
    ref(3, exif.FGpsLongitudeRef);
    position(4, exif.GpsLongitude);
    // The version tag goes only into the new file's list, and only once a GPS tag was set there.
    // One copied from the old file is kept.
    if (gps && add && !FindTag(list, kTagGpsVersion, eiGps))
      Put(list, kTagGpsVersion, eiGps, true, [](TExifTag &t) {
        t.TagType = TExifTagType::ettByte;
        t.TiffType = 1;
        t.Length = 4;
        t.Value = QByteArray("\x02\x03\x00\x00", 4);
      });
  }
  if (dpi > -1) {
    // The resolution is stored as a whole number over 1, so 299.6 becomes 300/1. A missing tag, or
    // one that is not a rational, is left as it is.
    const TRational resolution{qint32(std::lround(dpi)), 1};
    for (qint32 id : {kTagXResolution, kTagYResolution}) {
      TExifTag *tag = FindTag(list, id, eiIfd0);
      if (tag && tag->TagType == TExifTagType::ettRational) SetRationals(*tag, resolution);
    }
  }
  // The stored size follows the picture (a turned picture swaps it).
  if (width > 0 && height > 0) {
    Put(list, kTagPixelXDimension, eiExif, false, [&](TExifTag &t) { SetShort(t, width); });
    Put(list, kTagPixelYDimension, eiExif, false, [&](TExifTag &t) { SetShort(t, height); });
  }
}

void LogException(const std::exception &e) {
  AddLog(LK_ERROR, QStringLiteral("Exception: %1").arg(QString::fromLocal8Bit(e.what())));
}

E_LOAD_RESULT WriteStream(QIODevice &stream, const QByteArray &data) {
  // A short write counts as a failure, just like an error.
  return stream.write(data) == data.size() ? LOAD_SUCCESS : LOAD_ERROR;
}

// Encodes into memory with encode; attributes receive the per-image record
// of MetaData the new content carries.
bool Encode(TZELMetaData *MetaData, const std::function<E_LOAD_RESULT(QIODevice &)> &encode,
            QByteArray &encoded, QList<TNewAttribute> &attributes) {
  // A QBuffer can seek, which SaveToJpgStream needs, as it goes back to the start before writing.
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  // After a failure encoded may hold part of a picture, so the callers return without using it.
  if (encode(buffer) != LOAD_SUCCESS) return false;
  buffer.close();
  // An unreadable record already there is never replaced.
  if (MetaData && !MetaData->RecordUnreadable())
    attributes.append({FileStreamAttributeName(MetaData->NTFSStreamName()), MetaData->WriteToStream()});
  return true;
}

// Encodes into memory with encode and replaces the file atomically with the
// result, the per-image record of MetaData put onto the new content.
E_LOAD_RESULT SaveFile(const QString &filename, TZELMetaData *MetaData,
                       const std::function<E_LOAD_RESULT(QIODevice &)> &encode) {
  try {
    QByteArray encoded;
    QList<TNewAttribute> attributes;
    // The existing file is not touched until this has succeeded. ReplaceFileContents then gets the
    // content and its attributes in one call, so the record belongs to the new bytes.
    if (!Encode(MetaData, encode, encoded, attributes)) return LOAD_ERROR;
    QString error;
    if (!ReplaceFileContents(filename, encoded, &error, attributes)) {
      AddLog(LK_ERROR, QStringLiteral("Unable to save %1: %2").arg(filename, error));
      return LOAD_ERROR;
    }
    return LOAD_SUCCESS;
  } catch (const std::exception &e) {
    LogException(e);
  }
  return LOAD_ERROR;
}

}  // namespace

// Works on the absolute value and puts the sign back at the end, because the floor of a negative
// number would give the wrong terms.
void ValueToFraction(double value, qint64 maxDenominator, qint32 &numerator, qint32 &denominator) {
  const bool negative = value < 0;
  double x = std::fabs(value);
  // Infinity, NaN and a bound below 1 give 0/1, so the result never has a zero denominator.
  if (!std::isfinite(x) || maxDenominator < 1) {
    numerator = 0;
    denominator = 1;
    return;
  }
  // Convergents h/k of the continued fraction, stopped before the
  // denominator or numerator would pass its bound.
  qint64 h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  // Each round takes the whole part of x as the next term and goes on with the reciprocal of the
  // rest. For 2.5 the first term 2 gives 2/1, the rest 0.5 turns x into 2, and the second term
  // gives (2*2+1)/(2*1+0) = 5/2.
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(x);
    // This test comes before the conversion to an integer. It keeps the term within 31 bits, so
    // its product with h1, which is held to the same bound, fits 64 bits.
    if (a > double(INT32_MAX)) break;
    const qint64 ai = qint64(a);
    const qint64 h2 = ai * h1 + h0, k2 = ai * k1 + k0;
    // The last fraction within the bounds is kept. For 3.14159265 with a bound of 100 the rounds
    // give 3/1 and 22/7; the next denominator would be 15*7+1 = 106, so 22/7 is the answer.
    if (k2 > maxDenominator || h2 > INT32_MAX) break;
    h0 = h1;
    h1 = h2;
    k0 = k1;
    k1 = k2;
    const double rest = x - a;
    // A rest this small is rounding noise; its reciprocal would add a huge term that means
    // nothing.
    if (rest < 1e-12) break;
    x = 1 / rest;
  }
  // k1 is still 0 only when the first round stopped, as with 3000000000, which gives INT32_MAX/1.
  if (k1 == 0) {  // larger than a 32-bit numerator holds
    h1 = INT32_MAX;
    k1 = 1;
  }
  numerator = qint32(negative ? -h1 : h1);
  denominator = qint32(k1);
}

// Tags are appended to target, which is not cleared first. Without metadata or EXIF it stays as it
// came, and the writers take an empty list to mean that no EXIF is written.
void WriteExifProperties(TExifList &target, TZELMetaData *MetaData, int width, int height, float dpi) {
  if (!MetaData || !MetaData->HasEXIF()) return;
  // The caller's list is edited before the copy, so the copied tags already carry the new values.
  // These edits stay in MetaData even if the save fails later.
  EditTags(MetaData->ExifList, *MetaData, false, width, height, dpi);
  for (int i = 0; i < MetaData->ExifList.Count(); ++i) {
    const TExifTag &tag = MetaData->ExifList.At(i);
    if (!DescribesOldFile(tag)) target.Add() = tag;
  }
  // The second pass runs on the finished copy and adds the ratings and GPS tags the old file
  // lacked. The caller's list does not receive these additions.
  EditTags(target, *MetaData, true, width, height, dpi);
}

// The limit is raised in the constructor, so it is in force before this object decodes anything.
TZELGDIPLoader::TZELGDIPLoader() {
  RaiseQtAllocationLimit();
}

// Judges by the name alone; the decoder is chosen from the content later. TIFF names are not
// accepted here, although SaveToNamedStream writes them.
bool TZELGDIPLoader::IsValidFormat(const QString &filename) {
  return HasFileExtension(filename,
                          {".GIF", ".ICO", ".JPG", ".JPE", ".JPEG", ".JPS", ".BMP", ".PNG", ".WMF"});
}

E_LOAD_RESULT TZELGDIPLoader::LoadFromValidFile(TBitmap32 &bitmap, const QString &filename,
                                                E_LOAD_MODE LoadMode) {
  LoaderDebugLog(
      QStringLiteral("ZELGDIPLoader: Loading \"%1\" (%2)").arg(filename, LoadModeToText(LoadMode)));
  TFileSource source(filename);
  if (!source.IsOpen()) {
    AddLog(LK_ERROR, QStringLiteral("Exception: %1").arg(source.Error()));
    return LOAD_ERROR;
  }
  // source stays open until LoadFromBytes returns, as the bytes are read through it during
  // decoding.
  return LoadFromBytes(bitmap, TEncodedBytes(source), LoadMode);
}

E_LOAD_RESULT TZELGDIPLoader::LoadFromValidStream(TBitmap32 &bitmap, QIODevice &stream,
                                                  E_LOAD_MODE LoadMode) {
  // The content is read from offset 0 to recognise it and then again to decode it, which a
  // sequential device such as a socket cannot do.
  if (stream.isSequential()) return LOAD_ERROR;
  return LoadFromBytes(bitmap, TEncodedBytes(stream), LoadMode);
}

E_LOAD_RESULT TZELGDIPLoader::LoadFromBytes(TBitmap32 &bitmap, const TEncodedBytes &bytes,
                                            E_LOAD_MODE LoadMode) {
  try {
    QString error;
    bool ok;
    // The first 64 bytes decide, not the extension, so a PNG named .wmf still goes to Qt. Only a
    // metafile is read whole here; other formats are handed on as a byte source.
    if (SniffMagickCoder(bytes.Read(0, 64), QString()) == QLatin1String("WMF")) {
      // ImageMagick decodes a metafile from memory.
      const QByteArray data = bytes.ReadAll(kMaxMetafileSize);
      ok = !data.isEmpty() && MagickDecode(data, QStringLiteral("WMF"), bitmap, &error);
    } else {
      ok = ReadQtImageBytes(bytes, bitmap, &error, {}, LoadMode);
    }
    if (ok) return LOAD_SUCCESS;
    // A picture that cannot be decoded goes to the debug log only, while an exception is logged as
    // an error.
    LoaderDebugLog(QStringLiteral("ZELGDIPLoader: %1").arg(error));
  } catch (const std::exception &e) {
    LogException(e);
  }
  return LOAD_ERROR;
}

E_LOAD_RESULT TZELGDIPLoader::LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                                        TMetaDataType &MetaDataType) {
  // The base class deals with mtSystem. A bit still set in MetaDataType on return marks a kind
  // that nobody has supplied yet, so each block clears its bits only after it has stored values.
  E_LOAD_RESULT result = TZELImageLoader::LoadMetaDataFromValidFile(MetaData, filename, MetaDataType);
  if (MetaDataType & mtImage) {
    // A file no reader opens keeps the kind for a later loader.
    const QSize size = QtImageSize(filename);
    if (size.isValid() && size.width() > 0 && size.height() > 0) {
      MetaData.ImageData().FWidth = size.width();
      MetaData.ImageData().FHeight = size.height();
      MetaDataType &= TMetaDataType(~mtImage);
    }
  }
  if (MetaDataType & (mtExif | mtOrientation)) {
    // The request is made on a copy, so MetaDataType keeps its bits if the read brings nothing.
    TMetaDataType kinds = TMetaDataType(MetaDataType & (mtExif | mtOrientation));
    const int before = MetaData.ExifList.Count();
    // Success alone is not enough: the list must have grown. A file that reads well but has no
    // tags leaves HasEXIF and the two bits unchanged.
    if (LoadFileMetaData(filename, MetaData, kinds) && MetaData.ExifList.Count() > before) {
      MetaData.SetHasEXIF(true);
      MetaDataType &= TMetaDataType(~(mtExif | mtOrientation));
      result = LOAD_INCOMPLETE;
    }
  }
  return result;
}

namespace {

// The XMP, IPTC and ICC segments of a new JPEG, in the order and place the
// writers of each would give them in the finished file. They are built on a
// stand-in with the same segments ahead of the frame header (the EXIF block
// and a quantisation table), so the encoder writes them as it goes and the
// finished file is never copied to make room.
bool MetaDataSegments(TZELMetaData &MetaData, const QByteArray &exifTiff, QByteArray &segments) {
  segments.clear();
  const bool xmp = MetaData.XmpData.HasXmp(), iptc = MetaData.IptcData.HasIptc(),
             icc = MetaData.IccProfile.HasIcc();
  // Nothing to carry is a success with empty segments.
  if (!xmp && !iptc && !icc) return true;
  QByteArray standIn("\xFF\xD8", 2);
  if (!exifTiff.isEmpty()) standIn += MakeJpegSegment(kMarkerApp1, QByteArray("Exif\0\0", 6) + exifTiff);
  // ahead and behind measure the parts on either side of the gap where the writers are expected to
  // insert. They are taken before the inserts, because afterwards the borders could no longer be
  // told from the sizes.
  const qsizetype ahead = standIn.size();
  standIn += MakeJpegSegment(kMarkerDqt, QByteArray(65, '\0'));
  const qsizetype behind = standIn.size() - ahead;
  standIn += QByteArray("\xFF\xDA", 2);
  QString why;
  // Any part that cannot be added fails the whole save, so a photograph is not written with some
  // of its metadata silently missing.
  if (xmp && !MetaData.XmpData.AddJpgXmp(standIn, &why)) {
    AddLog(LK_ERROR, QStringLiteral("XMP not written: %1").arg(why));
    return false;
  }
  if (iptc && !MetaData.IptcData.AddJpegITPC(standIn)) {
    AddLog(LK_ERROR, QStringLiteral("IPTC not written"));
    return false;
  }
  if (icc && !MetaData.IccProfile.AddJpegICC(standIn)) {
    AddLog(LK_ERROR, QStringLiteral("ICC profile not written"));
    return false;
  }
  segments = standIn.mid(ahead, standIn.size() - 2 - behind - ahead);
  return true;
}

}  // namespace

E_LOAD_RESULT TZELGDIPLoader::SaveToJpgStream(const TBitmap32 &bitmap, TZELMetaData *MetaData,
                                              QIODevice &Stream, int quality, float dpi) {
  try {
    TExifList tags;
    // The bitmap's own size is passed, so the stored pixel dimensions match what is encoded, not
    // what was loaded.
    WriteExifProperties(tags, MetaData, bitmap.Width(), bitmap.Height(), dpi);
    QByteArray tiff;
    QString error;
    if (tags.Count() > 0) {
      tiff = TZELExifAdapter::EncodeTiffBlock(tags, true, &error);
      // A maker note too large for the one segment is the part given up.
      if (tiff.size() > kMaxExifTiffSize) {
        while (TExifTag *note = FindTag(tags, kTagMakerNote, eiExif)) tags.Remove(note);
        AddLog(LK_WARNING,
               QStringLiteral("The maker note does not fit the JPEG's EXIF segment and is left out"));
        // The block is built again from the shortened list. If it is still too large, or comes out
        // empty, the save fails rather than dropping further tags.
        tiff = TZELExifAdapter::EncodeTiffBlock(tags, true, &error);
      }
      if (tiff.isEmpty() || tiff.size() > kMaxExifTiffSize) {
        AddLog(LK_ERROR, QStringLiteral("The EXIF data cannot be written: %1")
                             .arg(error.isEmpty() ? QStringLiteral("too large") : error));
        return LOAD_ERROR;
      }
    }
    QByteArray segments;
    if (MetaData && !MetaDataSegments(*MetaData, tiff, segments)) return LOAD_ERROR;
    QByteArray jpeg;
    if (!EncodeJpeg(bitmap, quality, dpi, tiff, jpeg, &error, segments)) {
      AddLog(LK_ERROR, error);
      return LOAD_ERROR;
    }
    // The stream is moved and written only now, with the whole JPEG at hand, so a failed encoding
    // leaves it as it was.
    if (!Stream.seek(0)) return LOAD_ERROR;
    return WriteStream(Stream, jpeg);
  } catch (const std::exception &e) {
    LogException(e);
  }
  return LOAD_ERROR;
}

namespace {

E_LOAD_RESULT SaveQt(const TBitmap32 &bitmap, QIODevice &Stream, const char *format, float dpi,
                     TZELMetaData *exifFrom = nullptr) {
  try {
    QByteArray data;
    QString error;
    if (!WriteQtImage(bitmap, format, dpi, data, &error)) {
      AddLog(LK_ERROR, QStringLiteral("Unable to encode %1: %2").arg(QLatin1String(format), error));
      return LOAD_ERROR;
    }
    TExifList tags;
    // With exifFrom null the list stays empty and the EXIF step is skipped, which is how BMP and
    // PNG pass through here. The tags are put into the finished file data, so this has to follow
    // the encoding.
    WriteExifProperties(tags, exifFrom, bitmap.Width(), bitmap.Height(), dpi);
    if (tags.Count() > 0 && !TZELExifAdapter::EncodeIntoFileData(data, tags, &error)) {
      AddLog(LK_ERROR, QStringLiteral("The EXIF data cannot be written: %1").arg(error));
      return LOAD_ERROR;
    }
    return WriteStream(Stream, data);
  } catch (const std::exception &e) {
    LogException(e);
  }
  return LOAD_ERROR;
}

}  // namespace

// The metadata is not used for the content. When SaveToBmpFile calls this, the per-image record
// still goes onto the file as an attribute; the same holds for PNG and GIF.
E_LOAD_RESULT TZELGDIPLoader::SaveToBmpStream(const TBitmap32 &bitmap, TZELMetaData *, QIODevice &Stream,
                                              float dpi) {
  return SaveQt(bitmap, Stream, "bmp", dpi);
}

E_LOAD_RESULT TZELGDIPLoader::SaveToPngStream(const TBitmap32 &bitmap, TZELMetaData *, QIODevice &Stream) {
  return SaveQt(bitmap, Stream, "png", -1);
}

E_LOAD_RESULT TZELGDIPLoader::SaveToTiffStream(const TBitmap32 &bitmap, TZELMetaData *MetaData,
                                               QIODevice &Stream, float dpi) {
  return SaveQt(bitmap, Stream, "tiff", dpi, MetaData);
}

E_LOAD_RESULT TZELGDIPLoader::SaveToGifStream(const TBitmap32 &bitmap, TZELMetaData *, QIODevice &Stream) {
  QByteArray data;
  QString error;
  // There is no try block here, unlike in the other writers; SaveFile and SaveToFreeName catch a
  // std::exception on their side.
  if (!MagickEncodeGif(bitmap, data, &error)) {
    AddLog(LK_ERROR, QStringLiteral("Exception: %1").arg(error));
    return LOAD_ERROR;
  }
  return WriteStream(Stream, data);
}

// The base class's SaveToFile comes through here. An unknown extension answers before anything is
// written, so the file of that name stays as it is.
E_LOAD_RESULT TZELGDIPLoader::SaveToNamedStream(const TBitmap32 &bitmap, TZELMetaData *MetaData,
                                                QIODevice &stream, const QString &filename) {
  if (HasFileExtension(filename, {".JPG", ".JPE", ".JPEG", ".JPS"}))
    return SaveToJpgStream(bitmap, MetaData, stream, 92, -1);
  if (HasFileExtension(filename, {".BMP"})) return SaveToBmpStream(bitmap, MetaData, stream, -1);
  if (HasFileExtension(filename, {".PNG"})) return SaveToPngStream(bitmap, MetaData, stream);
  if (HasFileExtension(filename, {".GIF"})) return SaveToGifStream(bitmap, MetaData, stream);
  if (HasFileExtension(filename, {".TIF", ".TIFF"})) return SaveToTiffStream(bitmap, MetaData, stream, -1);
  return LOAD_ERROR;
}

// The five file writers choose the format by method, not by the name's extension. Their callbacks
// capture by reference, which holds because SaveFile runs them before it returns.
E_LOAD_RESULT TZELGDIPLoader::SaveToJpgFile(const TBitmap32 &bitmap, TZELMetaData *MetaData,
                                            const QString &filename, int quality, float dpi) {
  return SaveFile(filename, MetaData,
                  [&](QIODevice &s) { return SaveToJpgStream(bitmap, MetaData, s, quality, dpi); });
}

E_LOAD_RESULT TZELGDIPLoader::SaveToBmpFile(const TBitmap32 &bitmap, TZELMetaData *MetaData,
                                            const QString &filename, float dpi) {
  return SaveFile(filename, MetaData,
                  [&](QIODevice &s) { return SaveToBmpStream(bitmap, MetaData, s, dpi); });
}

E_LOAD_RESULT TZELGDIPLoader::SaveToGifFile(const TBitmap32 &bitmap, TZELMetaData *MetaData,
                                            const QString &filename) {
  return SaveFile(filename, MetaData, [&](QIODevice &s) { return SaveToGifStream(bitmap, MetaData, s); });
}

E_LOAD_RESULT TZELGDIPLoader::SaveToPngFile(const TBitmap32 &bitmap, TZELMetaData *MetaData,
                                            const QString &filename) {
  return SaveFile(filename, MetaData, [&](QIODevice &s) { return SaveToPngStream(bitmap, MetaData, s); });
}

E_LOAD_RESULT TZELGDIPLoader::SaveToTiffFile(const TBitmap32 &bitmap, TZELMetaData *MetaData,
                                             const QString &filename, float dpi) {
  return SaveFile(filename, MetaData,
                  [&](QIODevice &s) { return SaveToTiffStream(bitmap, MetaData, s, dpi); });
}

QString TZELGDIPLoader::SaveToFreeName(const std::function<QString(int n)> &candidate, TZELMetaData *MetaData,
                                       const std::function<E_LOAD_RESULT(QIODevice &)> &encode) {
  try {
    QByteArray encoded;
    QList<TNewAttribute> attributes;
    // Encoding comes first, so no name is tried for a picture that cannot be encoded.
    if (!Encode(MetaData, encode, encoded, attributes)) return QString();
    QString error;
    const QString name = WriteNewFile(candidate, encoded, &error, attributes);
    // The log names the first candidate, even if later ones were tried as well.
    if (name.isEmpty()) AddLog(LK_ERROR, QStringLiteral("Unable to save %1: %2").arg(candidate(0), error));
    return name;
  } catch (const std::exception &e) {
    LogException(e);
  }
  return QString();
}

E_LOAD_RESULT TZELGDIPLoader::SaveThumbFile(const TBitmap32 &bitmap, const QString &filename, int) {
  try {
    if (!CreateFolderForCacheFile(filename)) return LOAD_ERROR;
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    // The null metadata leaves EXIF, XMP, IPTC and ICC out. SaveFile is not used, because a cache
    // file is replaced through ReplaceCacheFile and gets no per-image record.
    if (SaveToStream(bitmap, nullptr, buffer) != LOAD_SUCCESS) return LOAD_ERROR;
    buffer.close();
    if (ReplaceCacheFile(filename, encoded)) return LOAD_SUCCESS;
  } catch (const std::exception &e) {
    LogException(e);
  }
  return LOAD_ERROR;
}
