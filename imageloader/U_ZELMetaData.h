#pragma once
// The metadata of one image file as the whole suite sees it: file facts,
// decoded size, decoded EXIF fields with the raw tag list, the XMP, IPTC and
// ICC parts, and the program's own data (interest, which is the user's star
// rating, and a comment). The rating read is the largest of five stored
// ratings: interest, XMP, Microsoft Photo, EXIF stars and EXIF percent.
// Thread contract: no lock; one thread fills and reads an object at a time
// (a shared object is guarded by its image's lock).

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <array>
#include <memory>

#include "U_XmpData.h"

enum TMetaDataKind : quint8 {
  mtSystem = 0x01,
  mtImage = 0x02,
  mtZEL = 0x04,
  mtExif = 0x08,
  mtIPTC = 0x10,
  mtXMP = 0x20,
  mtOrientation = 0x40,
  mtICC = 0x80
};
// A set of TMetaDataKind bits.
using TMetaDataType = quint8;
inline constexpr TMetaDataType kMetaDataAllKinds = 63;  // mtSystem to mtXMP

enum class TExifTagType {
  ettByte,
  ettASCII,
  ettShort,
  ettLong,
  ettRational,
  ettUndefined,
  ettSLong,
  ettSRational
};

// Numerator/denominator pairs in order.
using TRational = QList<qint32>;
Q_DECLARE_METATYPE(TRational)
// Every value of a SHORT or LONG tag that holds more than one.
using TIntegerList = QList<qint64>;
Q_DECLARE_METATYPE(TIntegerList)

// The directory of the EXIF block a tag was read from. Tags read by a reader
// that does not tell are eiUnknown.
enum TExifIfd : quint8 {
  eiUnknown,
  eiIfd0,
  eiExif,
  eiGps,
  eiInterop,
  eiIfd1,      // the thumbnail's directory
  eiMakerNote,
  eiSubImage   // further images of raw files (sub-IFDs, IFD2 and on)
};
// "IFD0", "Exif", "GPS", "Interoperability", "IFD1", "MakerNote", "SubImage"
// ("" for eiUnknown).
QString ExifIfdName(TExifIfd ifd);

int RatingStarsToPercent(int stars);
int RatingPercentToStars(int percent);
// "YYYY:MM:DD hh:mm:ss" to a local date-time; a null date-time when the text
// gives no valid date and time.
QDateTime ExifDateTextToDateTime(const QByteArray &text);
// The GPS text form: values joined by "|".
QString ExtendedTripleToText(const double *values, int highIndex);
// Splits text at "|" (blanks also separate, double quotes group); false and
// values unchanged unless exactly highIndex + 1 items result.
bool TextToExtendedTriple(const QString &text, double *values, int highIndex);

class TZELMetaData;

class TSystemData {
  Q_GADGET
  Q_PROPERTY(QDateTime DateCreated MEMBER FDateCreated)
  Q_PROPERTY(QDateTime DateAccessed MEMBER FDateAccessed)
  Q_PROPERTY(QDateTime DateModified MEMBER FDateModified)
  Q_PROPERTY(qint64 Size MEMBER FSize)
 public:
  QDateTime FDateCreated, FDateAccessed, FDateModified;
  qint64 FSize = 0;
};

class TImageData {
  Q_GADGET
  Q_PROPERTY(qint32 Width MEMBER FWidth)
  Q_PROPERTY(qint32 Height MEMBER FHeight)
 public:
  qint32 FWidth = 0, FHeight = 0;
};

class TExifData {
  Q_GADGET
  Q_PROPERTY(qint32 ImageWidth MEMBER FImageWidth)
  Q_PROPERTY(qint32 ImageHeight MEMBER FImageHeight)
  Q_PROPERTY(QString Description MEMBER FDescription)
  Q_PROPERTY(QDateTime Date MEMBER FDate)
  Q_PROPERTY(QDateTime DateOriginal MEMBER FDateOriginal)
  Q_PROPERTY(QDateTime DateDigitized MEMBER FDateDigitized)
  Q_PROPERTY(QString CameraModel MEMBER FCameraModel)
  Q_PROPERTY(QString Software MEMBER FSoftware)
  Q_PROPERTY(QString Artist MEMBER FArtist)
  Q_PROPERTY(QString Copyright MEMBER FCopyright)
  Q_PROPERTY(double Aperture MEMBER FAperture)
  Q_PROPERTY(double FNumber MEMBER FFNumber)
  Q_PROPERTY(double ExposureTime MEMBER FExposureTime)
  Q_PROPERTY(qint32 ExposureProgram MEMBER FExposureProgram)
  Q_PROPERTY(bool Flash MEMBER FFlash)
  Q_PROPERTY(qint32 IsoSpeed MEMBER FIsoSpeed)
  Q_PROPERTY(double ShutterSpeed MEMBER FShutterSpeed)
  Q_PROPERTY(double FocalLength MEMBER FFocalLength)
  Q_PROPERTY(QString SubjectDistanceRange MEMBER FSubjectDistanceRange)
  Q_PROPERTY(double SubjectDistance MEMBER FSubjectDistance)
  Q_PROPERTY(QString SceneCapture MEMBER FSceneCapture)
  Q_PROPERTY(QString Sharpness MEMBER FSharpness)
  Q_PROPERTY(QString Saturation MEMBER FSaturation)
  Q_PROPERTY(QString WhiteBalance MEMBER FWhiteBalance)
  Q_PROPERTY(qint32 Orientation MEMBER FOrientation)
  Q_PROPERTY(qint32 OrgOrientation MEMBER FOrgOrientation)
  Q_PROPERTY(qint32 ColorSpace MEMBER FColorSpace)
  Q_PROPERTY(qint32 Rating MEMBER FRating)
  Q_PROPERTY(qint32 MsRating MEMBER FMsRating)
  Q_PROPERTY(float DpiX MEMBER FDpiX)
  Q_PROPERTY(float DpiY MEMBER FDpiY)
  Q_PROPERTY(QString LensName MEMBER FLensName)
  Q_PROPERTY(QString GpsLatitudeRef READ GpsLatitudeRef WRITE SetGpsLatitudeRef)
  Q_PROPERTY(QString GpsLongitudeRef READ GpsLongitudeRef WRITE SetGpsLongitudeRef)
  Q_PROPERTY(QString GpsLatitudeStr READ GpsLatitudeStr WRITE SetGpsLatitudeStr)
  Q_PROPERTY(QString GpsLongitudeStr READ GpsLongitudeStr WRITE SetGpsLongitudeStr)
 public:
  explicit TExifData(TZELMetaData *owner = nullptr) : FOwner(owner) {}

  QString GpsLatitudeRef() const { return FGpsLatitudeRef; }
  void SetGpsLatitudeRef(const QString &value);
  QString GpsLongitudeRef() const { return FGpsLongitudeRef; }
  void SetGpsLongitudeRef(const QString &value);
  QString GpsLatitudeStr() const { return ExtendedTripleToText(GpsLatitude.data(), 2); }
  void SetGpsLatitudeStr(const QString &value);
  QString GpsLongitudeStr() const { return ExtendedTripleToText(GpsLongitude.data(), 2); }
  void SetGpsLongitudeStr(const QString &value);
  // Every value back to empty; the ratings to -1 (absent).
  void Reset();
  // Copies the values; the GPS references go through their setters.
  void CopyFrom(const TExifData &other);

  void MarkGpsModified();

  TZELMetaData *FOwner;
  qint32 FImageWidth = 0, FImageHeight = 0;
  QString FDescription;
  QDateTime FDate, FDateOriginal, FDateDigitized;
  QString FCameraModel, FSoftware, FArtist, FCopyright;
  double FAperture = 0, FFNumber = 0, FExposureTime = 0;
  qint32 FExposureProgram = 0;
  bool FFlash = false;
  qint32 FIsoSpeed = 0;
  double FShutterSpeed = 0, FFocalLength = 0;
  QString FSubjectDistanceRange;
  double FSubjectDistance = 0;
  QString FSceneCapture, FSharpness, FSaturation, FWhiteBalance;
  qint32 FOrientation = 0, FOrgOrientation = 0, FColorSpace = 0;
  qint32 FRating = -1, FMsRating = -1;
  float FDpiX = 0, FDpiY = 0;
  QString FLensName;
  QString FGpsLatitudeRef, FGpsLongitudeRef;
  std::array<double, 3> GpsLatitude{}, GpsLongitude{};
};

// One raw EXIF tag as a loader read it. Value holds an integer (SHORT and
// LONG unsigned), a TIntegerList for several SHORT/LONG values, a text
// (QByteArray), a TRational or a byte array.
struct TExifTag {
  qint32 TagId = 0;
  TExifTagType TagType = TExifTagType::ettUndefined;
  qint32 Length = 0;  // bytes of the value; 8 per rational pair
  QVariant Value;
  TExifIfd Directory = eiUnknown;
  // The TIFF field type as stored (1 to 13), 0 when not known; lets a writer
  // keep types that TagType folds together (SSHORT, FLOAT, DOUBLE).
  quint16 TiffType = 0;
  // In eiSubImage: which of the file's further images, from 1, in the order
  // read (0 otherwise, or when the reader does not tell).
  quint8 SubImage = 0;
  void AssignTo(TExifTag &dest) const { dest = *this; }
};

class TExifList {
 public:
  TExifTag &Add();
  int Count() const { return int(FItems.size()); }
  TExifTag &At(int index) { return *FItems[index]; }
  const TExifTag &At(int index) const { return *FItems[index]; }
  // The last tag with that number, nullptr when none.
  TExifTag *GetTagById(qint32 id) const;
  // Removes a tag of this list (nothing when it is not one).
  void Remove(const TExifTag *tag);
  void Clear() { FItems.clear(); }

 private:
  // Tags are handed out by reference, so each has a stable address.
  std::vector<std::unique_ptr<TExifTag>> FItems;
};

// Reads the tags of the first image directory (IFD0) of the EXIF APP1
// segment of a JPEG stream: the ones a rating, orientation and the file's
// descriptive texts need. The full EXIF reader is a loader's work.
bool ReadJpegExifTags(const QByteArray &stream, TExifList &list);

class TZELMetaData {
  Q_GADGET
  Q_PROPERTY(TSystemData SystemData READ SystemData WRITE SetSystemData)
  Q_PROPERTY(TImageData ImageData READ ImageData WRITE SetImageData)
  Q_PROPERTY(TExifData ExifData READ ExifData WRITE SetExifData)
  Q_PROPERTY(quint8 MetaDataType MEMBER FMetaDataType)
  Q_PROPERTY(qint32 Interest MEMBER FInterest)
  Q_PROPERTY(bool HasEXIF MEMBER FHasEXIF)
  Q_PROPERTY(quint32 Orientation MEMBER FOrientation)
 public:
  // The per-image record's stream (an extended attribute "user." + name).
  static const QString &DefaultStreamName();

  TZELMetaData();
  TZELMetaData(const TZELMetaData &) = delete;
  TZELMetaData &operator=(const TZELMetaData &) = delete;

  void Assign(const TZELMetaData &source);
  void ResetValues();
  // Decodes one raw tag into the EXIF fields; nullptr does nothing. GPS
  // tags 1 to 4 count only from the GPS directory; tags of the thumbnail,
  // interoperability, maker-note and sub-image directories are not decoded.
  void FillExifData(const TExifTag *tag);

  int Rating() const;
  void SetRating(int value);

  TSystemData &SystemData() { return FSystemData; }
  const TSystemData &SystemData() const { return FSystemData; }
  TImageData &ImageData() { return FImageData; }
  const TImageData &ImageData() const { return FImageData; }
  TExifData &ExifData() { return *FExifData; }
  const TExifData &ExifData() const { return *FExifData; }
  void SetSystemData(const TSystemData &value) { FSystemData = value; }
  void SetImageData(const TImageData &value) { FImageData = value; }
  // Copies the values; the part stays owned by this object.
  void SetExifData(const TExifData &value) { FExifData->CopyFrom(value); }
  TMetaDataType MetaDataType() const { return FMetaDataType; }
  void SetMetaDataType(TMetaDataType value) { FMetaDataType = value; }
  bool HasEXIF() const { return FHasEXIF; }
  void SetHasEXIF(bool value) { FHasEXIF = value; }
  quint32 Orientation() const { return FOrientation; }
  void SetOrientation(quint32 value) { FOrientation = value; }
  // The record's rating: -1 rejected, 0 none, 1 to 5 stars.
  static constexpr int kLowestInterest = -1, kHighestInterest = 5;
  int Interest() const { return FInterest; }
  void SetInterest(int value) { FInterest = value; }
  const QString &NTFSStreamName() const { return FStreamName; }
  bool GpsModified() const { return FGpsModified; }

  // The per-image record's body (XML, UTF-8) and its parser. A body that is
  // not a record of ours answers false and changes nothing.
  QByteArray WriteToStream() const;
  bool ReadFromStream(const QByteArray &body);
  // The file has a per-image record that could not be read; writing is then
  // refused so the unreadable record is never replaced.
  bool RecordUnreadable() const { return FRecordUnreadable; }
  void SetRecordUnreadable(bool value) { FRecordUnreadable = value; }
  // Hooks around the per-image record; nothing to do in this build.
  void ReadExifFromFile(const QString &) {}
  void WriteExifToFile(const QString &) {}

  QString Comment;
  TExifList ExifList;
  TXmpData XmpData;
  TIptcData IptcData;
  TIccProfile IccProfile;

 private:
  friend class TExifData;
  TSystemData FSystemData;
  TImageData FImageData;
  std::unique_ptr<TExifData> FExifData;
  TMetaDataType FMetaDataType = 0;
  bool FHasEXIF = false;
  quint32 FOrientation = 0;
  bool FGpsModified = false;
  bool FRecordUnreadable = false;
  QString FStreamName;
  qint32 FInterest = 0;
};
