/*
 * Gathers what is known about one picture into a single record and converts between the stored and
 * the used forms of its values. Tags collected in ExifList go one by one through FillExifData into
 * the TExifData the record owns. Rating() then merges the interest with the XMP and EXIF ratings,
 * and SetRating writes one value back to all of these sources. TExifData points back to its
 * record, so its GPS setters can raise the record's FGpsModified; FillExifData lowers that flag
 * again, since a value just read is not an edit.
 */
#include "U_ZELMetaData.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <cmath>

#include "IntegerVariant.h"

// Each result lies in the band that RatingPercentToStars maps back to the same stars, so a rating
// survives the round trip: 4 gives 75, and 75 gives 4. Both functions pass -1 and 0 through.
int RatingStarsToPercent(int stars) {
  switch (stars) {
    case -1:
    case 0:
      return stars;
    case 1:
      return 1;
    case 2:
      return 25;
    case 3:
      return 50;
    case 4:
      return 75;
    case 5:
      return 99;
    default:
      return 0;
  }
}

// Takes whole bands because a stored percentage need not be one of the five values written here:
// 60 counts as 3 stars. Anything outside -1 to 100 gives 0.
int RatingPercentToStars(int percent) {
  if (percent == -1 || percent == 0) return percent;
  if (percent >= 1 && percent <= 24) return 1;
  if (percent >= 25 && percent <= 49) return 2;
  if (percent >= 50 && percent <= 74) return 3;
  if (percent >= 75 && percent <= 89) return 4;
  if (percent >= 90 && percent <= 100) return 5;
  return 0;
}

// For "2021:05:03 14:07:09" the cuts fall at 4, 7, 10, 13 and 16, and the seconds take the rest.
// "2021:05:03" has no blank to end the day, which stays 0, so the result is a null QDateTime.
QDateTime ExifDateTextToDateTime(const QByteArray &text) {
  // Fields are cut at the separators in turn; a missing separator leaves the
  // remaining fields empty (0), which no valid date has.
  static constexpr char separators[] = {':', ':', ' ', ':', ':'};
  int numbers[6] = {};
  qsizetype pos = 0;
  for (int i = 0; i < 6 && pos <= text.size(); ++i) {
    const qsizetype end = i < 5 ? text.indexOf(separators[i], pos) : text.size();
    if (end < 0) break;
    bool ok = false;
    const int value = text.mid(pos, end - pos).trimmed().toInt(&ok);
    numbers[i] = ok ? value : 0;
    pos = end + 1;
  }
  const QDate date(numbers[0], numbers[1], numbers[2]);
  const QTime time(numbers[3], numbers[4], numbers[5]);
  if (!date.isValid() || !time.isValid()) return {};
  return QDateTime(date, time);
}

// highIndex is the last index, not the count: 2 writes three values, such as "52|30|7.5".
// TextToExtendedTriple reads this form back.
QString ExtendedTripleToText(const double *values, int highIndex) {
  QStringList parts;
  for (int i = 0; i <= highIndex; ++i) parts << QString::number(values[i], 'g', 15);
  return parts.join(QLatin1Char('|'));
}

// The text must hold exactly highIndex + 1 items, otherwise the result is false and values stays
// untouched. An item that is not a number becomes 0 without failing the call.
bool TextToExtendedTriple(const QString &text, double *values, int highIndex) {
  // Items of a "|"-delimited list where blanks also separate and double
  // quotes group.
  QStringList items;
  qsizetype i = 0;
  const qsizetype n = text.size();
  auto skipBlanks = [&] {
    while (i < n && text[i] <= QLatin1Char(' ')) ++i;
  };
  skipBlanks();
  while (i < n) {
    QString item;
    if (text[i] == QLatin1Char('"')) {
      for (++i; i < n; ++i) {
        if (text[i] == QLatin1Char('"')) {
          // Inside quotes a doubled quote stands for one quote character; a single one ends the
          // item.
          if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
            item += QLatin1Char('"');
            ++i;
            continue;
          }
          ++i;
          break;
        }
        item += text[i];
      }
    } else {
      while (i < n && text[i] > QLatin1Char(' ') && text[i] != QLatin1Char('|')) item += text[i++];
    }
    items << item;
    skipBlanks();
    if (i < n && text[i] == QLatin1Char('|')) {
      ++i;
      skipBlanks();
      // A "|" at the very end announces one more, empty item: "52|30|" has three items and the
      // last becomes 0.
      if (i >= n) items << QString();
    }
  }
  if (items.size() != highIndex + 1) return false;
  for (int k = 0; k <= highIndex; ++k) {
    bool ok = false;
    const double v = items[k].toDouble(&ok);
    values[k] = ok ? v : 0;
  }
  return true;
}

// ---------------------------------------------------------------------------

void TExifData::MarkGpsModified() {
  // An object without an owner is allowed; its changes are simply not flagged anywhere.
  if (FOwner) FOwner->FGpsModified = true;
}

void TExifData::SetGpsLatitudeRef(const QString &value) {
  FGpsLatitudeRef = value;
  MarkGpsModified();
}

void TExifData::SetGpsLongitudeRef(const QString &value) {
  FGpsLongitudeRef = value;
  MarkGpsModified();
}

// A text that does not hold three items leaves the old latitude in place, but the position is
// flagged as modified either way.
void TExifData::SetGpsLatitudeStr(const QString &value) {
  TextToExtendedTriple(value, GpsLatitude.data(), 2);
  MarkGpsModified();
}

void TExifData::SetGpsLongitudeStr(const QString &value) {
  TextToExtendedTriple(value, GpsLongitude.data(), 2);
  MarkGpsModified();
}

void TExifData::Reset() {
  TZELMetaData *owner = FOwner;
  *this = TExifData(owner);
  // The references are already empty after the assignment; going through the setters is what flags
  // the position as modified in the owner.
  SetGpsLatitudeRef({});
  SetGpsLongitudeRef({});
}

void TExifData::CopyFrom(const TExifData &other) {
  TZELMetaData *owner = FOwner;
  *this = other;
  // The assignment has copied the other object's owner as well. It must be put back before the
  // setters run, or they would flag the wrong record.
  FOwner = owner;
  SetGpsLatitudeRef(other.FGpsLatitudeRef);
  SetGpsLongitudeRef(other.FGpsLongitudeRef);
}

// ---------------------------------------------------------------------------

QString ExifIfdName(TExifIfd ifd) {
  switch (ifd) {
    case eiIfd0:
      return QStringLiteral("IFD0");
    case eiExif:
      return QStringLiteral("Exif");
    case eiGps:
      return QStringLiteral("GPS");
    case eiInterop:
      return QStringLiteral("Interoperability");
    case eiIfd1:
      return QStringLiteral("IFD1");
    case eiMakerNote:
      return QStringLiteral("MakerNote");
    case eiSubImage:
      return QStringLiteral("SubImage");
    case eiUnknown:
      break;
  }
  return {};
}

// Each tag is allocated on its own, so the returned reference stays valid while the list grows,
// until that tag is removed or the list is cleared.
TExifTag &TExifList::Add() {
  FItems.push_back(std::make_unique<TExifTag>());
  return *FItems.back();
}

// The search runs from the back, so of several tags with the same number the one added last is
// found. The directory is not compared; a caller that cares must check it.
TExifTag *TExifList::GetTagById(qint32 id) const {
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
    if ((*it)->TagId == id) return it->get();
  return nullptr;
}

// Compares addresses, not contents, so an equal tag elsewhere in the list stays. The tag is
// destroyed here and the caller's pointer must not be used afterwards.
void TExifList::Remove(const TExifTag *tag) {
  std::erase_if(FItems, [tag](const std::unique_ptr<TExifTag> &item) { return item.get() == tag; });
}

// ---------------------------------------------------------------------------

const QString &TZELMetaData::DefaultStreamName() {
  static const QString name = QStringLiteral("ZelSummaryInformation");
  return name;
}

TZELMetaData::TZELMetaData()
    : XmpData(this), IptcData(this), IccProfile(this), FExifData(std::make_unique<TExifData>(this)) {
  FStreamName = DefaultStreamName();
  ResetValues();
}

void TZELMetaData::ResetValues() {
  FInterest = 0;
  FStreamName = DefaultStreamName();
  FHasEXIF = false;
  FRecordUnreadable = false;
  FExifData->Reset();
  Comment.clear();
  ExifList.Clear();
  XmpData.Clear();
  IptcData.Clear();
  IccProfile.Clear();
  FSystemData = TSystemData();
  FMetaDataType = 0;
}

void TZELMetaData::Assign(const TZELMetaData &source) {
  // Without this check a self-assignment would empty ExifList below and then find nothing left to
  // copy.
  if (&source == this) return;
  FSystemData = source.FSystemData;
  FImageData = source.FImageData;
  FInterest = source.FInterest;
  FStreamName = source.FStreamName;
  Comment = source.Comment;
  FHasEXIF = source.FHasEXIF;
  FRecordUnreadable = source.FRecordUnreadable;
  FExifData->CopyFrom(*source.FExifData);
  ExifList.Clear();
  for (int i = 0; i < source.ExifList.Count(); ++i) source.ExifList.At(i).AssignTo(ExifList.Add());
  XmpData.Assign(source.XmpData);
  IptcData.Assign(source.IptcData);
  IccProfile.Assign(source.IccProfile);
  FMetaDataType = source.FMetaDataType;
}

// The largest source wins: interest 0, EXIF rating 3 and EXIF percentage 99 give 5. A -1 in any
// source loses to 0, so the result is never negative, even after SetRating(-1).
int TZELMetaData::Rating() const {
  int rating = 0;
  if (XmpData.HasXmp())
    rating = std::max(RatingPercentToStars(XmpData.MSPhotoRating()), std::max(XmpData.XmpRating(), 0));
  // The EXIF fields can hold a rating although the picture has no EXIF data, since SetRating fills
  // them regardless; they count only with this flag.
  if (FHasEXIF) {
    rating = std::max(rating, FExifData->FRating);
    rating = std::max(rating, RatingPercentToStars(FExifData->FMsRating));
  }
  // Values from files are range-checked when read; the clamp keeps any other
  // stray value from showing as more than five stars.
  return std::clamp(std::max(FInterest, rating), 0, 5);
}

void TZELMetaData::SetRating(int value) {
  // Clamping first keeps the value within the cases RatingStarsToPercent knows; 7 is stored as 5
  // stars and 99 percent.
  value = std::clamp(value, -1, 5);
  // The read is the largest of five sources, so comparing with the interest
  // alone would miss a lower rating from XMP or EXIF (and comparing with the
  // read would keep a disagreeing source): nothing is done only when every
  // source holds the value already.
  const int percent = RatingStarsToPercent(value);
  if (FInterest == value && FExifData->FRating == value && FExifData->FMsRating == percent &&
      XmpData.XmpRating() == value && XmpData.MSPhotoRating() == percent)
    return;
  FInterest = value;
  FExifData->FRating = value;
  FExifData->FMsRating = percent;
  XmpData.SetXmpRating(value);
  XmpData.SetMSPhotoRating(percent);
}

namespace {

// Tag values of these types are made and read by every loader thread. Qt
// registers a type in its shared table on the first use; done here, while the
// program loads, that happens before any thread runs rather than in two
// loader threads at once.
[[maybe_unused]] const int kTagValueTypes = qRegisterMetaType<TRational>() + qRegisterMetaType<TIntegerList>();

}  // namespace

namespace {

// Gives the first number a tag holds, whatever its storage: the first byte, the first list item,
// or the numerator of a rational without dividing. Text and empty values set ok to false and
// return 0.
qint64 TagInteger(const TExifTag &tag, bool *ok) {
  const QVariant &v = tag.Value;
  *ok = true;
  if (IsIntegerVariant(v)) return v.toLongLong();
  switch (v.typeId()) {
    case QMetaType::QByteArray:
      // Text is held in a byte array too, but its first character is not a number, so only byte
      // and undefined tags are read this way.
      if (tag.TagType == TExifTagType::ettByte || tag.TagType == TExifTagType::ettUndefined) {
        const QByteArray b = v.toByteArray();
        if (!b.isEmpty()) return quint8(b[0]);
      }
      break;
    default:
      if (v.typeId() == qMetaTypeId<TIntegerList>()) {
        const TIntegerList list = v.value<TIntegerList>();
        if (!list.isEmpty()) return list[0];
        break;
      }
      if (v.canConvert<TRational>()) {
        const TRational list = v.value<TRational>();
        if (!list.isEmpty()) return list[0];
      }
  }
  *ok = false;
  return 0;
}

QString TagText(const TExifTag &tag) {
  if (tag.Value.typeId() == QMetaType::QString) return tag.Value.toString();
  QByteArray bytes = tag.Value.toByteArray();
  // EXIF text ends with a NUL and may be padded with more; cutting at the first one turns
  // "Sunset\0\0" into "Sunset".
  const qsizetype nul = bytes.indexOf('\0');
  if (nul >= 0) bytes.truncate(nul);
  return QString::fromUtf8(bytes).trimmed();
}

// Pair i of a rational tag; a zero denominator, or a pair the value does not
// hold, means no value.
std::optional<double> TagRational(const TExifTag &tag, int i) {
  if (tag.Value.typeId() != qMetaTypeId<TRational>()) return std::nullopt;
  const TRational list = tag.Value.value<TRational>();
  // Pair i takes the numbers 2i and 2i + 1, so pair 2, the seconds of a position, needs six
  // numbers.
  if (list.size() < 2 * (i + 1) || list[2 * i + 1] == 0) return std::nullopt;
  if (tag.TagType == TExifTagType::ettSRational) return double(list[2 * i]) / double(list[2 * i + 1]);
  // Unsigned parts are kept in signed 32-bit numbers; the casts restore them, so a stored -1 is
  // 4294967295 again.
  return double(quint32(list[2 * i])) / double(quint32(list[2 * i + 1]));
}

// The names count from 1: with "Low" and "High", 2 gives "High", while 0 and 3 give other.
QString Named(qint64 v, std::initializer_list<const char *> names, const char *other) {
  return QString::fromLatin1(v >= 1 && v <= qint64(names.size()) ? names.begin()[v - 1] : other);
}

}  // namespace

// Meant to be called for each tag in turn; a later tag with the same number overwrites the field
// set by an earlier one.
void TZELMetaData::FillExifData(const TExifTag *tag) {
  if (!tag) return;
  // Interoperability tag 1 is an index text ("R98"), not a latitude
  // reference; thumbnail and maker-note tags describe other pictures or
  // use numbers of their own.
  switch (tag->Directory) {
    case eiIfd1:
    case eiInterop:
    case eiMakerNote:
    case eiSubImage:
      return;
    default:
      break;
  }
  if (tag->TagId >= 1 && tag->TagId <= 4 && tag->Directory != eiGps) return;
  TExifData &e = *FExifData;
  bool ok = false;
  // A value that cannot be read leaves 0 here and in ratio, so most fields below are then set to 0
  // rather than keeping an older value.
  const qint64 number = TagInteger(*tag, &ok);
  const double ratio = TagRational(*tag, 0).value_or(0);
  switch (tag->TagId) {
    case 270:
      e.FDescription = TagText(*tag);
      break;
    case 272:
      e.FCameraModel = TagText(*tag);
      break;
    case 305:
      e.FSoftware = TagText(*tag);
      break;
    case 315:
      e.FArtist = TagText(*tag);
      break;
    case 33432:
      e.FCopyright = TagText(*tag);
      break;
    case 1:
      e.SetGpsLatitudeRef(TagText(*tag));
      break;
    case 3:
      e.SetGpsLongitudeRef(TagText(*tag));
      break;
    case 256:
      e.FImageWidth = qint32(number);
      break;
    case 257:
      e.FImageHeight = qint32(number);
      break;
    case 274:
      // Only the eight orientations exist; any other value is no orientation.
      e.FOrientation = e.FOrgOrientation = ok && number >= 1 && number <= 8 ? qint32(number) : 0;
      break;
    // Ratings outside their range (255 is an old writer's "no rating") are
    // not ratings.
    case 18246:
      // The -1 keeps such a tag from adding to Rating(), where a plain 255 would win and be
      // clamped to five stars.
      e.FRating = ok && number >= 0 && number <= 5 ? int(number) : -1;
      break;
    case 18249:
      e.FMsRating = ok && number >= 0 && number <= 100 ? int(number) : -1;
      break;
    case 34850:
      e.FExposureProgram = qint32(number);
      break;
    case 34855:
      e.FIsoSpeed = qint32(number);
      break;
    case 40961:
      e.FColorSpace = qint32(number);
      break;
    case 37385:
      // Bit 0 tells whether the flash fired; the higher bits hold its mode. 25 is odd and so means
      // fired, 16 does not.
      e.FFlash = (number & 1) != 0;
      break;
    case 282:
      e.FDpiX = float(ratio);
      break;
    case 283:
      e.FDpiY = float(ratio);
      break;
    case 33434:
      e.FExposureTime = ratio;
      break;
    case 33437:
      e.FFNumber = ratio;
      break;
    case 37377:
      e.FShutterSpeed = ratio;
      break;
    case 37378:
      e.FAperture = ratio;
      break;
    case 37382:
      e.FSubjectDistance = ratio;
      break;
    case 37386:
      e.FFocalLength = ratio;
      break;
    case 306:
      e.FDate = ExifDateTextToDateTime(tag->Value.toByteArray());
      break;
    case 36867:
      e.FDateOriginal = ExifDateTextToDateTime(tag->Value.toByteArray());
      break;
    case 36868:
      e.FDateDigitized = ExifDateTextToDateTime(tag->Value.toByteArray());
      break;
    case 2:
    case 4:
      if (tag->TagType == TExifTagType::ettRational) {
        // The position has three values (degrees, minutes, seconds).
        auto &target = tag->TagId == 2 ? e.GpsLatitude : e.GpsLongitude;
        // Length is in bytes and a pair takes 8, so 24 gives three values. With 16 the seconds
        // keep what they held before.
        const int pairs = std::min(3, std::max(0, tag->Length / 8));
        for (int i = 0; i < pairs; ++i) target[i] = TagRational(*tag, i).value_or(0);
      }
      break;
    case 41987:
      e.FWhiteBalance = number == 1 ? QStringLiteral("Manual") : QStringLiteral("Auto");
      break;
    case 41990:
      e.FSceneCapture = Named(number, {"Landscape", "Portrait", "Night Scene"}, "Standard");
      break;
    case 41993:
      e.FSaturation = Named(number, {"Low", "High"}, "Normal");
      break;
    case 41994:
      e.FSharpness = Named(number, {"Soft", "Hard"}, "Normal");
      break;
    case 41996:
      e.FSubjectDistanceRange = Named(number, {"Macro", "Close", "Distant"}, "Unknown");
      break;
    default:
      break;
  }
  // The reference setters used above have raised the flag. Clearing it also drops an earlier
  // edit's mark, so edits to the position belong after the last tag is filled in.
  FGpsModified = false;
}
