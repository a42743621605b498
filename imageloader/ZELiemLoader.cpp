/*
 * Decodes pictures and reads their size and EXIF tags, picking the library by the file's name. A
 * load decodes into a local bitmap, under the library's named lock where it has one, and hands it
 * to the caller only when it has a width and a height. Both the wait for a lock and the handling
 * of a failed decode look at the caller's stop flag, so a stopped load ends as LOAD_ABANDONED and
 * not as a bad file. Metadata is read under the file's read lock; what was answered is cleared
 * from the caller's request, and FillExifFromImageEn turns the tag list into fields.
 */
#include "ZELiemLoader.h"

#include <QImageReader>
#include <QRegularExpression>

#include "AbandonableCall.h"
#include "CustomLog.h"
#include "FileSource.h"
#include "U_FileAccessMutex.h"
#include "ZELFileMetaData.h"
#include "ZELJpeg2000.h"
#include "ZELMagick.h"
#include "ZELQtImageIO.h"
#include "ZELRawDecoder.h"

namespace {

bool IsJpeg2000Name(const QString &filename) {
  return HasFileExtension(filename, {".JP2"});
}

// The ImageMagick formats of this loader and the coders their content may
// have.
bool IsMagickName(const QString &filename) {
  return HasFileExtension(filename, {".PSD", ".TGA", ".PCX", ".PCD", ".DCM", ".DICOM", ".PPM"});
}

// Must cover every extension of IsMagickName: a name without an entry here gets an empty answer,
// and MagickCoderFor then rejects the file whatever its content.
QString ExpectedCoder(const QString &filename) {
  if (HasFileExtension(filename, {".PSD"})) return QStringLiteral("PSD");
  if (HasFileExtension(filename, {".TGA"})) return QStringLiteral("TGA");
  if (HasFileExtension(filename, {".PCX"})) return QStringLiteral("PCX");
  if (HasFileExtension(filename, {".PCD"})) return QStringLiteral("PCD");
  if (HasFileExtension(filename, {".DCM", ".DICOM"})) return QStringLiteral("DCM");
  if (HasFileExtension(filename, {".PPM"})) return QStringLiteral("PNM");
  return {};
}

// The coder for a file of this loader's ImageMagick names, empty when the
// content is not what the name says.
QString MagickCoderFor(TFileSource &file, const QString &filename) {
  const QString coder = SniffMagickCoder(file.Read(0, 4096), filename);
  return coder == ExpectedCoder(filename) ? coder : QString();
}

void Debug(const QString &text) {
  LoaderDebugLog(QStringLiteral("ZELiemLoader: %1").arg(text));
}

// A decode given up by its caller, before or while it ran: the file was not
// judged.
E_LOAD_RESULT Abandoned(const QString &filename) {
  Debug(QStringLiteral("Loading of \"%1\" given up").arg(filename));
  return LOAD_ABANDONED;
}

// A decode that did not deliver: given up when the caller's flag is raised
// (a library stopped by it fails on the way), else failed for `error`.
E_LOAD_RESULT Failed(const QString &filename, const QString &error) {
  // The flag is looked at before the reason is recorded, so the error of a library stopped
  // half-way is not kept as a judgement on the file.
  if (CallCancelled()) return Abandoned(filename);
  Debug(QStringLiteral("Loading failed: %1").arg(error));
  SetLoadFailureReason(error);
  return LOAD_ERROR;
}

// The text ends at the first NUL, so the terminator and any padding after it stay out of the
// field.
QString TagText(const TExifTag &tag) {
  QByteArray text = tag.Value.toByteArray();
  const qsizetype nul = text.indexOf('\0');
  if (nul >= 0) text.truncate(nul);
  return QString::fromUtf8(text).trimmed();
}

// Reads a rational as its quotient, an integer list as its first element and other values by
// conversion. On false the caller must leave its field alone, as value may have been overwritten.
bool TagNumber(const TExifTag &tag, double &value) {
  const QVariant &v = tag.Value;
  if (v.typeId() == qMetaTypeId<TRational>()) {
    const TRational r = v.value<TRational>();
    if (r.size() < 2 || r[1] == 0) return false;
    // The parts of an unsigned rational pass through quint32, so one with its top bit set counts
    // as large and positive: 0x80000000 is 2147483648, not a negative number.
    value = tag.TagType == TExifTagType::ettSRational ? double(r[0]) / r[1]
                                                      : double(quint32(r[0])) / quint32(r[1]);
    return true;
  }
  if (v.typeId() == qMetaTypeId<TIntegerList>()) {
    const TIntegerList l = v.value<TIntegerList>();
    if (l.isEmpty()) return false;
    value = double(l.first());
    return true;
  }
  bool ok = false;
  value = v.toDouble(&ok);
  // A QVariant also converts text such as "12" to a number, so text and raw byte tags are refused
  // by their type.
  return ok && tag.TagType != TExifTagType::ettASCII && tag.TagType != TExifTagType::ettUndefined &&
         tag.TagType != TExifTagType::ettByte;
}

// The user comment without its 8-byte character-code prefix.
QString UserComment(const TExifTag &tag) {
  const QByteArray bytes = tag.Value.toByteArray();
  // A value of 8 bytes or fewer holds at most the prefix and counts as no comment.
  if (bytes.size() <= 8) return {};
  const QByteArray code = bytes.left(8), body = bytes.mid(8);
  QString text;
  if (code.startsWith("UNICODE"))
    text = QString::fromUtf16(reinterpret_cast<const char16_t *>(body.constData()), body.size() / 2);
  else
    text = QString::fromUtf8(body);
  const qsizetype nul = text.indexOf(QChar(0));
  if (nul >= 0) text.truncate(nul);
  return text.trimmed();
}

// The number is an index into names: 2 in {"Normal", "Soft", "Hard"} gives "Hard", while 3, -1 or
// 1.5 returns false and leaves field as it was. The order of the names is therefore part of the
// table.
bool Named(double number, std::initializer_list<const char *> names, QString &field) {
  const int code = int(number);
  if (code != number || code < 0 || code >= int(names.size())) return false;
  field = QString::fromLatin1(names.begin()[code]);
  return true;
}

}  // namespace

QDateTime ParseExifDateTime(const QString &text) {
  // The pattern is not anchored, so a date with other text around it is still found. One
  // white-space character must separate date and time.
  static const QRegularExpression pattern(
      QStringLiteral("(\\d{4})[:-](\\d{2})[:-](\\d{2})\\s(\\d{2})[:](\\d{2})[:](\\d{2})"));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch() || m.lastCapturedIndex() != 6) return {};
  int v[6];
  bool any = false;
  for (int i = 0; i < 6; ++i) {
    v[i] = m.captured(i + 1).toInt();
    any |= v[i] != 0;
  }
  if (!any) return {};
  const QDate date(v[0], v[1], v[2]);
  const QTime time(v[3], v[4], v[5]);
  // The pattern checks digits only; a date such as 2011:02:30 or an hour of 25 is dropped here.
  if (!date.isValid() || !time.isValid()) return {};
  return QDateTime(date, time);
}

void FillExifFromImageEn(TZELMetaData &MetaData) {
  const TExifList &list = MetaData.ExifList;
  MetaData.SetHasEXIF(list.Count() > 0);
  // Without tags the function stops here and the other fields, the orientation included, keep what
  // they held.
  if (list.Count() == 0) return;
  TExifData &e = MetaData.ExifData();
  double pixelWidth = 0, pixelHeight = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const TExifTag &tag = list.At(i);
    // Other directories, such as a thumbnail's, can repeat the same tag numbers and would
    // overwrite the picture's own values. Among the accepted ones the list order decides: a later
    // duplicate replaces an earlier one.
    if (tag.Directory != eiIfd0 && tag.Directory != eiExif && tag.Directory != eiUnknown) continue;
    double number = 0;
    const bool isNumber = TagNumber(tag, number);
    switch (tag.TagId) {
      case 270:
        e.FDescription = TagText(tag);
        break;
      case 272:
        e.FCameraModel = TagText(tag);
        break;
      case 305:
        e.FSoftware = TagText(tag);
        break;
      case 315:
        e.FArtist = TagText(tag);
        break;
      case 33432:
        e.FCopyright = TagText(tag);
        break;
      case 37510:
        MetaData.Comment = UserComment(tag);
        break;
      case 306:
      case 36867:
      case 36868: {
        const QDateTime when = ParseExifDateTime(TagText(tag));
        // A date that cannot be parsed leaves its field, so an earlier valid one survives.
        if (when.isValid())
          (tag.TagId == 306 ? e.FDate : tag.TagId == 36867 ? e.FDateOriginal : e.FDateDigitized) = when;
        break;
      }
      case 37378:
        if (isNumber) e.FAperture = number;
        break;
      case 33437:
        if (isNumber) e.FFNumber = number;
        break;
      case 33434:
        // Rationals arrive here already divided: 1/125 is stored as 0.008.
        if (isNumber) e.FExposureTime = number;
        break;
      case 37377:
        if (isNumber) e.FShutterSpeed = number;
        break;
      case 37386:
        if (isNumber) e.FFocalLength = number;
        break;
      case 37382:
        if (isNumber) e.FSubjectDistance = number;
        break;
      case 34855:
        if (isNumber) e.FIsoSpeed = qint32(number);
        break;
      case 40961:
        if (isNumber) e.FColorSpace = qint32(number);
        break;
      case 40962:
        if (isNumber) pixelWidth = number;
        break;
      case 40963:
        if (isNumber) pixelHeight = number;
        break;
      case 274:
        // An orientation from an unknown directory is ignored. A number outside 1 to 8, such as 9,
        // is stored as 0.
        if (isNumber && tag.Directory != eiUnknown)
          e.FOrgOrientation = number >= 1 && number <= 8 ? qint32(number) : 0;
        break;
      case 41996:
        if (isNumber) Named(number, {"Unknown", "Macro", "Close", "Distant"}, e.FSubjectDistanceRange);
        break;
      case 41990:
        if (isNumber) Named(number, {"Standard", "Landscape", "Portrait", "Night Scene"}, e.FSceneCapture);
        break;
      case 41994:
        if (isNumber) Named(number, {"Normal", "Soft", "Hard"}, e.FSharpness);
        break;
      case 41993:
        if (isNumber) Named(number, {"Normal", "Low", "High"}, e.FSaturation);
        break;
      case 41987:
        if (isNumber) Named(number, {"Auto", "Manual"}, e.FWhiteBalance);
        break;
      default:
        break;
    }
  }
  // Width and height are separate tags in any order, so they are collected in the loop and stored
  // only as a pair; one alone changes nothing.
  if (pixelWidth > 0 && pixelHeight > 0) {
    e.FImageWidth = qint32(pixelWidth);
    e.FImageHeight = qint32(pixelHeight);
  }
  // The chain turns nothing by this loader's metadata (see the header).
  e.FOrientation = 0;
  MetaData.SetOrientation(0);
}

// Mutexes of the same name are one lock across instances and processes, so changing a name here or
// in the header ends the exclusion with whoever still uses the old one.
TZELiemLoader::TZELiemLoader()
    : mutex(QLatin1String(kMagickLockName)),
      rawMutex(QLatin1String(kLibRawLockName)),
      jpeg2000Mutex(QLatin1String(kOpenJpegLockName)) {
  RaiseQtAllocationLimit();
}

// Goes by the name alone. An extension added here goes to Qt's readers unless IsRawFileName,
// IsJpeg2000Name or IsMagickName also knows it.
bool TZELiemLoader::IsValidFormat(const QString &filename) {
  return HasFileExtension(filename,
                          {".BMP", ".JPG",   ".JPEG", ".JPS", ".GIF", ".PNG", ".ICO", ".TIF", ".TIFF", ".TGA",
                           ".PSD", ".CR2",   ".CRW",  ".NEF", ".NRW", ".ERF", ".DCR", ".KDC", ".MRW",  ".DNG",
                           ".PEF", ".SRF",   ".RAF",  ".ORF", ".ARW", ".SR2", ".RW2", ".MEF", ".PCD",  ".PCX",
                           ".DCM", ".DICOM", ".RAW",  ".JP2", ".3FR", ".PPM", ".MOS"});
}

E_LOAD_RESULT TZELiemLoader::LoadFromValidFile(TBitmap32 &bitmap, const QString &filename,
                                               E_LOAD_MODE LoadMode) {
  LoaderDebugLog(QStringLiteral("ZELiemLoader: Loading \"%1\" (%2)").arg(filename, LoadModeToText(LoadMode)));
  QString error;
  bool ok = false;
  TBitmap32 result;
  // Each library's work waits for that library's lock alone.
  const auto under = [&](TZELMutex &lock, const auto &decode) {
    // False means the lock was not obtained and decode never ran. That is kept apart from ok,
    // which tells whether a decode that did run succeeded.
    if (!lock.LockUnlessCancelled()) return false;
    // The lock is already held at this point; the guard adopts it only to release it on every way
    // out, an exception included.
    std::lock_guard<TZELMutex> serial(lock, std::adopt_lock);
    ok = decode();
    return true;
  };
  bool started = true;
  if (IsRawFileName(filename)) {
    started = under(
        rawMutex, [&] { return TZELRawDecoder::Develop(filename, LoadMode != LM_FULLVIEW, result, &error); });
  } else if (!IsJpeg2000Name(filename) && !IsMagickName(filename)) {
    // Qt's readers and the reduced decoders read the file where it lies;
    // no library of the loader's locks.
    ok = ReadQtImageFile(filename, result, &error, {}, LoadMode);
  } else {
    TFileSource file(filename);
    if (!file.IsOpen()) {
      error = file.Error();
    } else if (IsJpeg2000Name(filename)) {
      started = under(jpeg2000Mutex, [&] { return DecodeJpeg2000(file, result, &error, LoadMode); });
    } else {
      // The content is matched before the lock is asked for, so a misnamed file fails without
      // waiting behind another decode.
      const QString coder = MagickCoderFor(file, filename);
      if (coder.isEmpty())
        error = file.Stopped() ? file.Error() : QStringLiteral("the content does not match the name");
      else
        started = under(mutex, [&] { return MagickDecode(file, coder, result, &error); });
    }
  }
  // Must come before the test of ok, which is also false when the lock was never obtained; the
  // file would otherwise be reported as failed.
  if (!started) return Abandoned(filename);
  // A decoder that reports success but delivers an empty picture counts as failed.
  if (!ok || result.Width() < 1 || result.Height() < 1) return Failed(filename, error);
  // The caller's bitmap is first touched here, so a failed or abandoned load leaves it unchanged.
  bitmap = std::move(result);
  return LOAD_SUCCESS;
}

E_LOAD_RESULT TZELiemLoader::LoadThumbDBFile(TBitmap32 &bitmap, const QString &filename) {
  // A camera's thumbnail and a TIFF's first frame take no library lock:
  // they hold no more than a thumbnail's memory.
  TBitmap32 result;
  QString error;
  {
    TFileAccessHandle lock;
    if (!BeginPictureRead(filename, lock)) return Abandoned(filename);
    if (HasFileExtension(filename, {".NEF", ".CR2", ".DNG"})) {
      TZELRawDecoder::Thumbnail(filename, result, &error);
    } else {
      ReadQtImageFile(filename, result, &error, "tiff", LM_EXCLUSIVE_THUMBNAIL);
    }
    EndFileRead(lock);
  }
  // The answers of both readers are ignored: an empty result is what marks a failure.
  if (result.Width() < 1 || result.Height() < 1) return Failed(filename, error);
  bitmap = std::move(result);
  return LOAD_SUCCESS;
}

E_LOAD_RESULT TZELiemLoader::LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                                       TMetaDataType &MetaDataType) {
  TZELImageLoader::LoadMetaDataFromValidFile(MetaData, filename, MetaDataType);
  // Orientation asked for alone ends here, before the file lock is taken; together with mtImage or
  // mtExif it is answered below.
  if (!(MetaDataType & (mtImage | mtExif))) return LOAD_ERROR;
  TFileAccessHandle lock;
  if (!BeginPictureRead(filename, lock)) return Abandoned(filename);
  if (MetaDataType & mtImage) {
    int width = 0, height = 0;
    bool known = false;
    if (IsRawFileName(filename)) {
      known = TZELRawDecoder::Size(filename, false, width, height);
    } else if (IsJpeg2000Name(filename) || IsMagickName(filename)) {
      // The header alone is read.
      TFileSource file(filename);
      if (IsJpeg2000Name(filename)) {
        known = Jpeg2000Size(file, width, height);
      } else {
        const QString coder = MagickCoderFor(file, filename);
        known = !coder.isEmpty() && MagickPing(file, coder, width, height);
      }
    } else {
      const QSize size = QtImageSize(filename);
      known = size.isValid();
      width = size.width();
      height = size.height();
    }
    if (known && width > 0 && height > 0) {
      MetaData.ImageData().FWidth = width;
      MetaData.ImageData().FHeight = height;
      // The bit is cleared only once a usable size is stored; left set, it tells the caller that
      // the size is still wanted.
      MetaDataType &= TMetaDataType(~mtImage);
    }
  }
  if (MetaDataType & (mtExif | mtOrientation)) {
    // The tags alone: the fields are this loader's own reading of them.
    TZELMetaData scratch;
    // A separate variable, so that what LoadFileMetaData does to its kinds does not reach the
    // caller's request.
    TMetaDataType kinds = mtExif;
    LoadFileMetaData(filename, scratch, kinds);
    // The file's tags replace the caller's list, they are not appended, and they must be in place
    // before FillExifFromImageEn reads them.
    MetaData.ExifList = std::move(scratch.ExifList);
    FillExifFromImageEn(MetaData);
    // Cleared even when the file had no tags: the question counts as answered.
    MetaDataType &= TMetaDataType(~(mtExif | mtOrientation));
  }
  EndFileRead(lock);
  return LOAD_ERROR;
}
