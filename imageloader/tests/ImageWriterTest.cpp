// The image writer: photographs saved with every tag carried over, checked
// by exiv2, exiftool and djpeg; the tag edits of a save; the other formats;
// and failed saves that leave the user's file as it was.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <csignal>

#include "FileStreams.h"
#include "FormatFixtures.h"
#include "JpegDecodeFixtures.h"
#include "SafeFileWrite.h"
#include "TestHelpers.h"
#include "ZELExifAdapter.h"
#include "ZELFileMetaData.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELJpegDecoder.h"

namespace {

// exiv2's listing of the main directories: "0xTTTT Group" -> "Type count value".
QMap<QString, QString> Exiv2Tags(const QString &file,
                                 const QStringList &groups = {"Image", "Photo", "GPSInfo", "Iop"}) {
  QMap<QString, QString> tags;
  const QString text = QString::fromUtf8(RunTool(QStringLiteral("exiv2"), {"-u", "-pv", file}));
  // Captures the tag number, group, type, count and value, and skips the tag's name. A line such
  // as "0x0112 Image Orientation Short 1 1" becomes the key "0x0112 Image" with the value "Short 1
  // 1".
  static const QRegularExpression line(
      QStringLiteral("^(0x[0-9a-f]{4}) (\\S+)\\s+\\S+\\s+(\\S+)\\s+(\\d+)\\s?(.*)$"));
  for (const QString &l : text.split(QLatin1Char('\n'))) {
    const auto m = line.match(l);
    // Lines of other groups, and lines that don't have this shape, are dropped. If a tag is listed
    // twice in one group, the later line replaces the earlier.
    if (!m.hasMatch() || !groups.contains(m.captured(2))) continue;
    tags.insert(
        m.captured(1) + QLatin1Char(' ') + m.captured(2),
        m.captured(3) + QLatin1Char(' ') + m.captured(4) + QLatin1Char(' ') + m.captured(5).trimmed());
  }
  return tags;
}

QString Exiftool(const QStringList &args) {
  // Trimming removes the tool's final newline, so results compare directly with literals, and a
  // tag that isn't there gives an empty string.
  return QString::fromUtf8(RunTool(QStringLiteral("exiftool"), args)).trimmed();
}

// exiftool's lines, sorted: the order of IPTC data sets and XMP properties
// is the writer's choice.
QStringList ExiftoolLines(const QStringList &args) {
  QStringList lines = Exiftool(args).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  lines.sort();
  return lines;
}

// Peak signal-to-noise ratio in decibels over the three colour channels, leaving alpha out. A
// difference in size or channel count gives 0, which fails any lower bound a caller sets.
double Psnr(const TBitmap32 &a, const TPnm &b) {
  if (a.Width() != b.Width || a.Height() != b.Height || b.Channels != 3) return 0;
  double sum = 0;
  const auto *p = reinterpret_cast<const uint8_t *>(b.Pixels.constData());
  for (int y = 0; y < a.Height(); ++y) {
    const auto *row = reinterpret_cast<const uint8_t *>(a.ScanLine(y));
    for (int x = 0; x < a.Width(); ++x, p += 3)
      for (int c = 0; c < 3; ++c) {
        // A bitmap pixel lies in memory as blue, green, red, alpha and the PNM pixel as red,
        // green, blue, so channel c is found at byte 2 - c: red, c = 0, at byte 2.
        const double d = double(row[4 * x + 2 - c]) - p[c];
        sum += d * d;
      }
  }
  const double mse = sum / (3.0 * a.Width() * a.Height());
  // Equal pictures would divide by zero, so they get 99. A mean squared error of 1 gives about 48
  // dB, and 40 dB stands for an error of about 6.5.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TBitmap32 PhotoLikeBitmap(int width, int height) {
  const TPnm pnm = ParsePnm(PhotoLikePpm(width, height));
  TBitmap32 bitmap(width, height);
  // The pointer runs on from row to row without a skip, because PNM rows have no padding.
  const auto *p = reinterpret_cast<const uint8_t *>(pnm.Pixels.constData());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x, p += 3) bitmap.SetPixel(x, y, Color32(p[0], p[1], p[2]));
  return bitmap;
}

QByteArray Attributes(const QString &file) {
  // The pattern "-" takes in attributes of every namespace, not just user ones, and -d prints
  // their values, so two dumps can be compared for a change in either.
  return RunTool(QStringLiteral("getfattr"), {"-d", "-m", "-", "--absolute-names", file});
}

// Appends a tag and derives TagType from the TIFF field type number, so the two agree; type 7 and
// unlisted numbers become undefined data. The value isn't checked, so the caller must pass a
// QVariant that suits the type, such as a TRational for 5 and 10.
TExifTag &AddTag(TExifList &list, qint32 id, TExifIfd ifd, quint16 tiffType, const QVariant &value) {
  TExifTag &t = list.Add();
  t.TagId = id;
  t.Directory = ifd;
  t.TiffType = tiffType;
  switch (tiffType) {
    case 1:
      t.TagType = TExifTagType::ettByte;
      break;
    case 2:
      t.TagType = TExifTagType::ettASCII;
      break;
    case 3:
      t.TagType = TExifTagType::ettShort;
      break;
    case 4:
      t.TagType = TExifTagType::ettLong;
      break;
    case 5:
      t.TagType = TExifTagType::ettRational;
      break;
    case 9:
      t.TagType = TExifTagType::ettSLong;
      break;
    case 10:
      t.TagType = TExifTagType::ettSRational;
      break;
    default:
      t.TagType = TExifTagType::ettUndefined;
      break;
  }
  t.Value = value;
  return t;
}

// A camera's usual tags, as a loader hands them over.
void CameraTags(TZELMetaData &meta) {
  meta.SetHasEXIF(true);
  TExifList &l = meta.ExifList;
  // The explicit length keeps the closing NUL, which belongs to the count of a TIFF ASCII value:
  // six letters and the NUL make 7.
  AddTag(l, 271, eiIfd0, 2, QByteArray("Camera\0", 7));
  AddTag(l, 274, eiIfd0, 3, 1);
  AddTag(l, 282, eiIfd0, 5, QVariant::fromValue(TRational{72, 1}));
  AddTag(l, 283, eiIfd0, 5, QVariant::fromValue(TRational{72, 1}));
  AddTag(l, 296, eiIfd0, 3, 2);
  AddTag(l, 531, eiIfd0, 3, 1);
  AddTag(l, 36864, eiExif, 7, QByteArray("0232"));
  // The last byte is zero, so the length has to be given or the array would stop at three bytes.
  AddTag(l, 37121, eiExif, 7, QByteArray("\x01\x02\x03\x00", 4));
  AddTag(l, 40960, eiExif, 7, QByteArray("0100"));
  AddTag(l, 40961, eiExif, 3, 1);
  // The size is deliberately unlike any bitmap saved here, so a test can tell whether the save
  // wrote the real one: the tag edit test expects 64 by 48.
  AddTag(l, 40962, eiExif, 4, 4000);
  AddTag(l, 40963, eiExif, 4, 3000);
  AddTag(l, 37380, eiExif, 10, QVariant::fromValue(TRational{-2, 3}));                   // exposure bias
  AddTag(l, 37396, eiExif, 3, QVariant::fromValue(TIntegerList{2000, 1500, 300, 200}));  // subject area
  AddTag(l, 1, eiInterop, 2, QByteArray("R98\0", 4));
  AddTag(l, 2, eiInterop, 7, QByteArray("0100"));
  // This is 0x8773, which the tag edit test expects to be absent from the saved file.
  AddTag(l, 34675, eiIfd0, 7, QByteArray(64, 'p'));  // a profile in the list
  AddTag(l, 20507, eiIfd1, 7, QByteArray(32, 't'));  // thumbnail data
  // Tag 0x0103 of the thumbnail directory, used later to see that the old directory isn't carried
  // over.
  AddTag(l, 259, eiIfd1, 3, 6);
  // Runs once the list has stopped growing, since it passes the address of each entry.
  for (int i = 0; i < l.Count(); ++i) meta.FillExifData(&l.At(i));
}

class ImageWriter : public ::testing::Test {
 protected:
  QString Copy(const QString &sample) {
    const QString to = FDir.filePath(sample);
    // QFile::copy refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(to);
    EXPECT_TRUE(QFile::copy(TestDataFile(sample), to));
    // The copy takes over the sample's permissions, which may be read-only; the saves need a file
    // that its owner can write.
    QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return to;
  }
  QTemporaryDir FDir;
  TZELGDIPLoader FLoader;
};

// Every real JPEG re-saved from its decoded pixels and its metadata keeps
// every tag of its main directories (the directory pointers, which are laid
// out anew, and the picture size, which follows the picture, aside), its
// maker notes as exiftool reads them, XMP, IPTC and ICC, and decodes close to
// the original.
TEST_F(ImageWriter, RealPhotosKeepEveryTag) {
  ZEL_REQUIRE_TESTDATA();
  const QStringList samples = QDir(TestDataFile(QString())).entryList({"*.jpg"}, QDir::Files);
  // Without a lower bound, an empty or half-filled sample folder would let the loop pass with
  // little or nothing checked.
  ASSERT_GE(samples.size(), 20);
  // Left out of the comparison by number: the Exif, GPS and interoperability pointers, then the
  // picture's width and height.
  const QStringList laidOut{"0x8769 Image", "0x8825 Image", "0xa005 Photo", "0xa002 Photo", "0xa003 Photo"};
  for (const QString &sample : samples) {
    SCOPED_TRACE(sample.toStdString());
    const QString source = TestDataFile(sample);
    const QString file = Copy(sample);
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(source, data));
    TBitmap32 pixels;
    if (!TZELJpegDecoder::Decode(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()), 1,
                                 pixels))
      continue;  // samples whose picture data is damaged on purpose
    TZELMetaData meta;
    TMetaDataType kinds = kMetaDataAllKinds | mtICC | mtOrientation;
    ASSERT_TRUE(LoadFileMetaData(source, meta, kinds));
    meta.SetInterest(4);
    // The target already holds a copy of the source, so this also exercises replacing an existing
    // file. The last argument, -1, asks for no new resolution.
    ASSERT_EQ(FLoader.SaveToJpgFile(pixels, &meta, file, 92, -1), LOAD_SUCCESS);

    QMap<QString, QString> before = Exiv2Tags(source), after = Exiv2Tags(file);
    // The walk goes over the source's tags only, so tags that the save adds are no error. A lost
    // tag reads as an empty string and fails against its old value.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
      if (laidOut.contains(it.key())) continue;
      EXPECT_EQ(after.value(it.key()).toStdString(), it.value().toStdString()) << it.key().toStdString();
    }
    if (after.contains(QStringLiteral("0xa002 Photo"))) {
      // The blank before the number anchors it: with a width of 400, a stored 1400 would otherwise
      // pass too.
      EXPECT_TRUE(
          after.value(QStringLiteral("0xa002 Photo")).endsWith(QStringLiteral(" %1").arg(pixels.Width())));
    }
    // Maker notes that the tag list holds: exiftool reads the same before
    // and after.
    if (before.contains(QStringLiteral("0x927c Photo"))) {
      const QStringList noteArgs{"-s", "-s", "-MakerNotes:all"};
      EXPECT_EQ(Exiftool(noteArgs + QStringList{file}), Exiftool(noteArgs + QStringList{source}));
    }
    // XMP with any extended packet, IPTC where the reader found it (all of
    // record 2; the record version is written anew), the ICC profile.
    EXPECT_EQ(ExiftoolLines({"-a", "-s", "-s", "-XMP:all", file}),
              ExiftoolLines({"-a", "-s", "-s", "-XMP:all", source}));
    if (meta.IptcData.HasIptc()) {
      const QStringList args{"-a", "-s", "-s", "-IPTC:all", "-x", "IPTC:ApplicationRecordVersion"};
      EXPECT_EQ(ExiftoolLines(args + QStringList{file}), ExiftoolLines(args + QStringList{source}));
      EXPECT_EQ(Exiftool({"-s3", "-ApplicationRecordVersion", file}), QStringLiteral("4"));
    }
    // Unlike XMP and IPTC these lines aren't sorted, so the order of the profile's fields has to
    // match as well.
    EXPECT_EQ(Exiftool({"-s", "-s", "-ICC_Profile:all", file}),
              Exiftool({"-s", "-s", "-ICC_Profile:all", source}));
    // djpeg decodes the result, within 40 dB of the pixels saved.
    int status = -1;
    const TPnm decoded = ParsePnm(RunTool(QStringLiteral("djpeg"), {"-pnm", file}, &status));
    EXPECT_EQ(status, 0);
    EXPECT_GE(Psnr(pixels, decoded), 40.0);
    // The per-image record went onto the new file.
    const auto record = ReadFileStream(file, meta.NTFSStreamName());
    if (record) {
      EXPECT_TRUE(record->contains("Interest=\"4\""));
    }
  }
}

// The edits a save makes to the tag list, table of cases, read back by
// exiv2 from the saved file.
TEST_F(ImageWriter, TagEditsOfASave) {
  struct TCase {
    const char *Name;
    // -1 stands for no rating.
    int Rating, MsRating;
    // Whether the tag list already holds a rating, so that a case can tell changing or removing a
    // tag from adding one.
    bool RatingTag;
    // A null pointer leaves the GPS position unedited.
    const char *LatRef;
    double Lat[3];
    // -1 keeps the resolution that the tags bring, 72/1 here.
    float Dpi;
    QMap<QString, QString> Expected;  // value "" = absent
  };
  // The removal case starts with a rating tag of 5 and ends with none. In the GPS case 54.36
  // seconds becomes 1359/25 exactly. In the last case a two-letter reference with an all-zero
  // latitude leaves both latitude tags out, while the longitude reference is still written.
  const TCase cases[] = {
      {"rating removed",
       -1,
       -1,
       true,
       nullptr,
       {},
       -1,
       {{"0x4746 Image", ""}, {"0x4749 Image", ""}, {"0x011a Image", "Rational 1 72/1"}}},
      {"rating added",
       3,
       50,
       false,
       nullptr,
       {},
       -1,
       {{"0x4746 Image", "Short 1 3"}, {"0x4749 Image", "Short 1 50"}}},
      {"dpi 300",
       2,
       -1,
       true,
       nullptr,
       {},
       300,
       {{"0x011a Image", "Rational 1 300/1"},
        {"0x011b Image", "Rational 1 300/1"},
        {"0x4746 Image", "Short 1 2"}}},
      {"gps",
       -1,
       -1,
       false,
       "S",
       {33, 51, 54.36},
       -1,
       {{"0x0001 GPSInfo", "Ascii 2 S"},
        {"0x0002 GPSInfo", "Rational 3 33/1 51/1 1359/25"},
        {"0x0003 GPSInfo", "Ascii 2 E"},
        {"0x0004 GPSInfo", "Rational 3 151/1 12/1 0/1"},
        {"0x0000 GPSInfo", "Byte 4 2 3 0 0"},
        {"0x0001 Iop", "Ascii 4 R98"}}},
      {"gps zero and long reference",
       -1,
       -1,
       false,
       "SS",
       {0, 0, 0},
       -1,
       {{"0x0001 GPSInfo", ""},
        {"0x0002 GPSInfo", ""},
        {"0x0003 GPSInfo", "Ascii 2 E"},
        {"0x0001 Iop", "Ascii 4 R98"}}},
  };
  // Holds for each case: signed and multi-value tags survive, the size follows the 64 by 48 bitmap
  // instead of the 4000 by 3000 in the tags, and the listed profile and thumbnail are gone. The
  // bytes 48 49 48 48 are the text "0100".
  const QMap<QString, QString> always{{"0x9204 Photo", "SRational 1 -2/3"},
                                      {"0x9214 Photo", "Short 4 2000 1500 300 200"},
                                      {"0xa002 Photo", "Long 1 64"},
                                      {"0xa003 Photo", "Long 1 48"},
                                      {"0x8773 Image", ""},
                                      {"0x0103 Thumbnail", ""},
                                      {"0x0002 Iop", "Undefined 4 48 49 48 48"}};
  const TBitmap32 bitmap = PhotoLikeBitmap(64, 48);
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TZELMetaData meta;
    CameraTags(meta);
    // 18246 is 0x4746. It is added after CameraTags has filled the Exif fields, so the list says 5
    // while the fields set next say something else; the expected values show that the fields win.
    if (c.RatingTag) AddTag(meta.ExifList, 18246, eiIfd0, 3, 5);
    meta.ExifData().FRating = c.Rating;
    meta.ExifData().FMsRating = c.MsRating;
    if (c.LatRef) {
      meta.ExifData().SetGpsLatitudeRef(QString::fromLatin1(c.LatRef));
      meta.ExifData().GpsLatitude = {c.Lat[0], c.Lat[1], c.Lat[2]};
      meta.ExifData().SetGpsLongitudeRef(QStringLiteral("E"));
      meta.ExifData().GpsLongitude = {151, 12, 0};
      // The mark is set once the references and both coordinates are in place; cases without a
      // latitude reference never set it.
      meta.ExifData().MarkGpsModified();
    }
    const QString file = FDir.filePath(QStringLiteral("edit.jpg"));
    ASSERT_EQ(FLoader.SaveToJpgFile(bitmap, &meta, file, 92, c.Dpi), LOAD_SUCCESS);
    // The thumbnail group has to be asked for here, or its tag would look absent merely because
    // the default groups filter it out.
    const QMap<QString, QString> tags = Exiv2Tags(file, {"Image", "Photo", "GPSInfo", "Iop", "Thumbnail"});
    QMap<QString, QString> expected = always;
    // Entries of the case replace common ones with the same key.
    expected.insert(c.Expected);
    // A missing key reads as an empty string, so the same comparison checks both values and
    // absences.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
      EXPECT_EQ(tags.value(it.key()).toStdString(), it.value().toStdString()) << it.key().toStdString();
    if (c.Dpi > 0) {
      // A JPEG can state its resolution in the JFIF header as well as in EXIF, and the two must
      // agree.
      EXPECT_EQ(Exiftool({"-s", "-s", "-s", "-JFIF:XResolution", file}), QStringLiteral("300"));
    }
    const QString validate = Exiftool({"-validate", "-warning", "-a", "-s", "-s", file});
    for (const QString &line : validate.split(QLatin1Char('\n')))
      if (!line.startsWith(QLatin1String("Validate"))) {
        // The shortened number matches both rating tags, 0x4746 and 0x4749; a warning about
        // anything else fails the case.
        EXPECT_TRUE(line.contains(QLatin1String("Non-standard IFD0 tag 0x474"))) << line.toStdString();
      }
  }
}

// A negative value, a zero SLONG and the fractions of a GPS position.
TEST(ImageWriterFractions, ContinuedFractions) {
  // Max bounds the denominator. For pi with a limit of 100 the result is 22/7, because the next
  // continued fraction step, 333/106, is over it. The sign sits in the numerator, zero becomes
  // 0/1, and 1e12 is held at the largest 32-bit numerator.
  struct {
    double Value;
    qint64 Max;
    qint32 N, D;
  } cases[] = {{0.5, 1000000, 1, 2},         {54.36, 1000000, 1359, 25}, {1.0 / 3, 1000000, 1, 3},
               {-2.0 / 3, 1000000, -2, 3},   {0, 1000000, 0, 1},         {3.14159265358979, 100, 22, 7},
               {1e12, 1000000, INT32_MAX, 1}};
  for (const auto &c : cases) {
    // Starting from 0 makes an untouched result visible, since no expected denominator is 0.
    qint32 n = 0, d = 0;
    ValueToFraction(c.Value, c.Max, n, d);
    EXPECT_EQ(n, c.N) << c.Value;
    EXPECT_EQ(d, c.D) << c.Value;
  }
  qint32 n = 0, d = 0;
  ValueToFraction(0.1234567891, 1000000, n, d);
  EXPECT_LE(d, 1000000);
  // The tolerance works out at 1e-7.
  EXPECT_NEAR(double(n) / d, 0.1234567891, 1e-11 * 1e4);
}

TEST_F(ImageWriter, ZeroSignedLongIsWritten) {
  TZELMetaData meta;
  CameraTags(meta);
  // The value 0 is a real value here and must not be taken for a missing one.
  AddTag(meta.ExifList, 0x9999, eiIfd0, 9, 0);
  const QString file = FDir.filePath(QStringLiteral("slong.jpg"));
  ASSERT_EQ(FLoader.SaveToJpgFile(PhotoLikeBitmap(16, 16), &meta, file, 92, -1), LOAD_SUCCESS);
  EXPECT_EQ(Exiv2Tags(file).value(QStringLiteral("0x9999 Image")), QStringLiteral("SLong 1 0"));
}

// BMP, PNG, TIFF and GIF: the pixels come back, BMP and TIFF carry the
// resolution, TIFF its EXIF.
TEST_F(ImageWriter, OtherFormats) {
  const TBitmap32 bitmap = PhotoLikeBitmap(40, 30);
  TZELMetaData meta;
  CameraTags(meta);
  meta.ExifData().FRating = 4;
  struct {
    const char *Name;
    std::function<E_LOAD_RESULT(const QString &)> Save;
    // The largest difference allowed in one colour channel. BMP, PNG and TIFF must return the
    // exact pixels; GIF has to reduce the colours to a palette, so it gets 64.
    int Tolerance;
  } cases[] = {
      {"a.bmp", [&](const QString &f) { return FLoader.SaveToBmpFile(bitmap, &meta, f, 300); }, 0},
      {"a.png", [&](const QString &f) { return FLoader.SaveToPngFile(bitmap, &meta, f); }, 0},
      {"a.tif", [&](const QString &f) { return FLoader.SaveToTiffFile(bitmap, &meta, f, 300); }, 0},
      {"a.gif", [&](const QString &f) { return FLoader.SaveToGifFile(bitmap, &meta, f); }, 64},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = FDir.filePath(QString::fromLatin1(c.Name));
    ASSERT_EQ(c.Save(file), LOAD_SUCCESS);
    // Each reader may deliver its own pixel format, such as indexed colour for GIF, so all are
    // brought to one format before comparing.
    const QImage back = QImage(file).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(back.size(), QSize(40, 30));
    int worst = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const QRgb a = back.pixel(x, y), b = bitmap.Pixel(x, y);
        worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b))});
      }
    EXPECT_LE(worst, c.Tolerance);
  }
  // BMP stores pixels per metre: 300 / 0.0254 = 11811.02, kept as 11811.
  EXPECT_EQ(Exiftool({"-s", "-s", "-s", "-PixelsPerMeterX", FDir.filePath("a.bmp")}),
            QStringLiteral("11811"));
  const QString tif = FDir.filePath(QStringLiteral("a.tif"));
  EXPECT_EQ(Exiftool({"-s", "-s", "-s", "-IFD0:XResolution", tif}), QStringLiteral("300"));
  // With -n the tool prints the plain number, here the exposure bias of -2/3 from the camera tags.
  EXPECT_EQ(Exiftool({"-s", "-s", "-s", "-n", "-ExposureCompensation", tif}),
            QStringLiteral("-0.6666666667"));
  EXPECT_EQ(Exiftool({"-s", "-s", "-s", "-IFD0:Rating", tif}), QStringLiteral("4"));
  EXPECT_EQ(Exiftool({"-s", "-s", "-s", "-ImageWidth", tif}), QStringLiteral("40"));
  // The format %k prints the number of distinct colours. A GIF palette holds at most 256, and more
  // than 16 shows that the palette isn't a tiny one.
  const int colours =
      RunTool(MagickConvert(), {FDir.filePath(QStringLiteral("a.gif")), "-format", "%k", "info:"}).toInt();
  EXPECT_LE(colours, 256);
  EXPECT_GT(colours, 16);
}

// A save that cannot finish leaves the file and its attributes byte for
// byte and reports the failure.
TEST_F(ImageWriter, FailedSaveKeepsTheFile) {
  ZEL_REQUIRE_TESTDATA();
  const QString file = Copy(QStringLiteral("Canon1DmkIII.jpg"));
  TZELMetaData meta;
  TMetaDataType kinds = kMetaDataAllKinds | mtICC;
  ASSERT_TRUE(LoadFileMetaData(file, meta, kinds));
  meta.SetInterest(2);
  TStreamStatus status;
  // Attributes may not be supported where the temporary folder lies, so their checks depend on
  // whether this write worked. The old text differs from what a save writes, so a replaced record
  // would be noticed.
  const bool haveAttributes = WriteFileStream(file, meta.NTFSStreamName(), "<old record/>", &status);
  QByteArray original;
  ASSERT_TRUE(ReadWholeFile(file, original));
  // Taken after the record is written, so the dump includes it.
  const QByteArray attributes = Attributes(file);
  const TBitmap32 bitmap = PhotoLikeBitmap(300, 200);
  const auto unchanged = [&] {
    QByteArray now;
    ASSERT_TRUE(ReadWholeFile(file, now));
    EXPECT_EQ(now, original);
    if (haveAttributes) {
      EXPECT_EQ(Attributes(file), attributes);
    }
    // Hidden files are listed too, so a temporary file left behind by a failed save would be
    // found.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Canon1DmkIII.jpg"});
  };
  // The disk fills up half way (the file-size limit stands for it).
  {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write goes over the limit. Ignored, it lets
    // the write fail with an error that the save can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, because an unprivileged process couldn't raise a lowered
    // hard limit again.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The results are kept and checked only after the limit is restored, since a failure message
    // written to a log file would fall under the limit too.
    const E_LOAD_RESULT jpg = FLoader.SaveToJpgFile(bitmap, &meta, file, 92, -1);
    const E_LOAD_RESULT tif = FLoader.SaveToTiffFile(bitmap, &meta, file, -1);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(jpg, LOAD_ERROR);
    EXPECT_EQ(tif, LOAD_ERROR);
  }
  unchanged();
  // Nothing to encode.
  EXPECT_EQ(FLoader.SaveToJpgFile(TBitmap32(), &meta, file, 92, -1), LOAD_ERROR);
  EXPECT_EQ(FLoader.SaveToPngFile(TBitmap32(), &meta, file), LOAD_ERROR);
  EXPECT_EQ(FLoader.SaveToGifFile(TBitmap32(), &meta, file), LOAD_ERROR);
  unchanged();
  // A folder the user may not write into.
  if (geteuid() != 0) {
    // The superuser isn't held back by these bits, hence the check on the user id. The file itself
    // stays writable, so the expected failure comes from the folder, where no new file can be
    // made.
    QFile::setPermissions(FDir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(FLoader.SaveToJpgFile(bitmap, &meta, file, 92, -1), LOAD_ERROR);
    // Write permission returns before the check and before the temporary folder has to be removed.
    QFile::setPermissions(FDir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    unchanged();
  }
  // A save that succeeds replaces content and record, keeping the mode.
  QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
  ASSERT_EQ(FLoader.SaveToJpgFile(bitmap, &meta, file, 92, -1), LOAD_SUCCESS);
  // The mask looks at three bits, of which only group read was set, so a mode narrowed or widened
  // by the save in any of them fails.
  EXPECT_EQ(
      QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther),
      QFileDevice::ReadGroup);
  if (haveAttributes) {
    EXPECT_TRUE(ReadFileStream(file, meta.NTFSStreamName())->contains("Interest=\"2\""));
  }
}

TEST_F(ImageWriter, ThumbnailFiles) {
  const TBitmap32 bitmap = PhotoLikeBitmap(32, 24);
  // Thumbnails are written only as cache files inside the cache folder.
  const QString deep = ThumbPath() + QStringLiteral("/a/b/c/thumb.jpg") + ThumbExt();
  EXPECT_EQ(FLoader.SaveThumbFile(bitmap, deep, 50), LOAD_SUCCESS);
  EXPECT_EQ(QImage(deep).size(), QSize(32, 24));
  // A file where a folder must go: no folder, no thumbnail.
  ASSERT_TRUE(WriteFile(ThumbPath() + QStringLiteral("/plain"), "x"));
  // The path needs "plain" to be a folder, but it was just written as a file.
  EXPECT_EQ(FLoader.SaveThumbFile(bitmap, ThumbPath() + QStringLiteral("/plain/t.jpg") + ThumbExt(), 92),
            LOAD_ERROR);
  EXPECT_EQ(FLoader.SaveThumbFile(TBitmap32(), deep, 92), LOAD_ERROR);
  // The failed save of an empty bitmap left the earlier 32 by 24 thumbnail readable at the same
  // path.
  EXPECT_EQ(QImage(deep).size(), QSize(32, 24));
}

}  // namespace
