/*
 * Checks how a metadata object turns raw tags and ratings into the values callers read, and how
 * those values survive copying, resetting and generic property access. Tags enter through
 * FillExifData, which decodes them into the EXIF fields. Ratings are kept in several places at
 * once, partly as stars and partly as percent; Rating() merges them and SetRating() writes them
 * back together. Each test builds its own objects, so the tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <QMetaProperty>

#include "U_ZELMetaData.h"

namespace {

TEST(Rating, StarPercentMaps) {
  // Percent is a step scale, not stars times 20. The value -1 (no rating) passes through, and
  // numbers outside -1 to 5 give 0 instead of being clamped, so 6 becomes 0 and not 99.
  const std::pair<int, int> starsToPercent[] = {{-1, -1}, {0, 0},  {1, 1}, {2, 25}, {3, 50},
                                                {4, 75},  {5, 99}, {6, 0}, {-7, 0}};
  for (auto [stars, percent] : starsToPercent) EXPECT_EQ(RatingStarsToPercent(stars), percent) << stars;
  // Both edges of the steps are pinned: 1 to 24 is one star, 25 to 49 two, 50 to 74 three, 75 to
  // 89 four, 90 to 100 five. Every percent the table above yields for -1 to 5 stars therefore maps
  // back to the same stars.
  const std::pair<int, int> percentToStars[] = {{-1, -1}, {0, 0},   {1, 1},   {24, 1}, {25, 2}, {49, 2},
                                                {50, 3},  {74, 3},  {75, 4},  {89, 4}, {90, 5}, {95, 5},
                                                {99, 5},  {100, 5}, {101, 0}, {-5, 0}, {255, 0}};
  for (auto [percent, stars] : percentToStars) EXPECT_EQ(RatingPercentToStars(percent), stars) << percent;
}

TEST(Rating, ReadIsTheLargestOfFiveSources) {
  TZELMetaData m;
  EXPECT_EQ(m.Rating(), 0);
  EXPECT_EQ(m.ExifData().FRating, -1);
  EXPECT_EQ(m.ExifData().FMsRating, -1);

  m.ExifData().FRating = 5;
  EXPECT_EQ(m.Rating(), 0);  // EXIF counts only when the file had EXIF
  m.SetHasEXIF(true);
  EXPECT_EQ(m.Rating(), 5);
  // The star field is cleared first because the largest source wins: left at 5, it would hide
  // whatever the percent field contributes.
  m.ExifData().FRating = -1;
  m.ExifData().FMsRating = 99;
  EXPECT_EQ(m.Rating(), 5);
  // 89 lies just under the five-star step at 90, so it counts as four.
  m.ExifData().FMsRating = 89;
  EXPECT_EQ(m.Rating(), 4);
  m.SetInterest(5);
  EXPECT_EQ(m.Rating(), 5);
  m.SetInterest(255);  // never more than five stars
  EXPECT_EQ(m.Rating(), 5);
}

TEST(Rating, SetterComparesWithTheEffectiveRating) {
  TZELMetaData m;
  m.XmpData.SetXmpRating(5);
  ASSERT_EQ(m.Rating(), 5);
  m.SetRating(0);  // interest is 0 already, yet the XMP says 5
  EXPECT_EQ(m.Rating(), 0);
  EXPECT_EQ(m.XmpData.XmpRating(), 0);

  // One call must reach every store in its own unit: 3 stars for the interest, FRating and the XMP
  // rating, 50 percent for the two Microsoft values. The XMP document itself is read as well,
  // since the cached number alone would not show that the property was written.
  m.SetRating(3);
  EXPECT_EQ(m.Interest(), 3);
  EXPECT_EQ(m.ExifData().FRating, 3);
  EXPECT_EQ(m.ExifData().FMsRating, 50);
  EXPECT_EQ(m.XmpData.XmpRating(), 3);
  EXPECT_EQ(m.XmpData.MSPhotoRating(), 50);
  EXPECT_EQ(m.XmpData.ReadProperty(xmpns::MicrosoftPhoto, QStringLiteral("Rating")), QStringLiteral("50"));

  // The interest says 5 already, the XMP only 2: setting 5 brings them together.
  m.SetInterest(5);
  m.XmpData.SetXmpRating(2);
  // Rating() is 5 already, because the interest outweighs the XMP's 2. A setter that returned
  // early on an equal effective rating would leave the XMP at 2.
  m.SetRating(5);
  EXPECT_EQ(m.XmpData.XmpRating(), 5);
  EXPECT_EQ(m.XmpData.ReadProperty(xmpns::Xmp, QStringLiteral("Rating")), QStringLiteral("5"));

  m.SetRating(-1);  // no rating: the XMP property goes away
  // The merged rating reads 0, not -1, when no source holds a rating.
  EXPECT_EQ(m.Rating(), 0);
  EXPECT_TRUE(m.XmpData.ReadProperty(xmpns::Xmp, QStringLiteral("Rating")).isEmpty());
}

TEST(ExifDecoding, TagsFillTheFields) {
  TZELMetaData m;
  // Puts a tag in the list and decodes it at once. The tag must be complete before FillExifData
  // sees it, so that call comes last.
  auto add = [&](qint32 id, TExifTagType type, QVariant value, qint32 length = 0,
                 TExifIfd directory = eiUnknown) {
    TExifTag &t = m.ExifList.Add();
    t.TagId = id;
    t.TagType = type;
    t.Value = value;
    t.Length = length;
    t.Directory = directory;
    m.FillExifData(&t);
  };
  // The length of 7 keeps the closing zero byte in the value; the decoded text must come out
  // without it.
  add(272, TExifTagType::ettASCII, QByteArray("Camera\0", 7));
  add(274, TExifTagType::ettShort, 6);
  add(306, TExifTagType::ettASCII, QByteArray("2011:07:14 18:05:09"));
  add(33437, TExifTagType::ettRational, QVariant::fromValue(TRational{28, 10}), 8);
  add(33434, TExifTagType::ettRational, QVariant::fromValue(TRational{1, 0}), 8);  // zero denominator
  // 0x19 is binary 11001; its lowest bit is the EXIF mark for a fired flash.
  add(37385, TExifTagType::ettShort, 0x19);
  add(41990, TExifTagType::ettShort, 3);
  // EXIF defines 0 to 3 for this tag, so 9 must end as "Unknown".
  add(41996, TExifTagType::ettShort, 9);
  add(18246, TExifTagType::ettShort, 255);  // an old writer's "no rating"
  add(18249, TExifTagType::ettShort, 99);
  // Numerators and denominators alternate: 48/1, 30/1 and 1530/100 give 48|30|15.3. The fourth
  // pair, 7/1, is surplus and must be ignored.
  add(2, TExifTagType::ettRational, QVariant::fromValue(TRational{48, 1, 30, 1, 1530, 100, 7, 1}), 32, eiGps);
  // The length of 24 promises three pairs. The zero denominator in 5/0 and the absent third pair
  // both read as 0, giving 11|0|0.
  add(4, TExifTagType::ettRational, QVariant::fromValue(TRational{11, 1, 5, 0}), 24, eiGps);  // two pairs held
  // A null tag is accepted and must leave the fields decoded so far as they are.
  m.FillExifData(nullptr);

  const TExifData &e = m.ExifData();
  EXPECT_EQ(e.FCameraModel, QStringLiteral("Camera"));
  EXPECT_EQ(e.FOrientation, 6);
  EXPECT_EQ(e.FOrgOrientation, 6);
  EXPECT_EQ(e.FDate, QDateTime(QDate(2011, 7, 14), QTime(18, 5, 9)));
  EXPECT_DOUBLE_EQ(e.FFNumber, 2.8);
  EXPECT_DOUBLE_EQ(e.FExposureTime, 0);
  EXPECT_TRUE(e.FFlash);
  EXPECT_EQ(e.FSceneCapture, QStringLiteral("Night Scene"));
  EXPECT_EQ(e.FSubjectDistanceRange, QStringLiteral("Unknown"));
  EXPECT_EQ(e.FRating, -1);
  EXPECT_EQ(e.FMsRating, 99);
  EXPECT_EQ(e.GpsLatitudeStr(), QStringLiteral("48|30|15.3"));
  EXPECT_EQ(e.GpsLongitudeStr(), QStringLiteral("11|0|0"));
  // Decoding a position from the file is no edit; the setter below is what raises the mark.
  EXPECT_FALSE(m.GpsModified());
  m.ExifData().SetGpsLatitudeStr(QStringLiteral("1|2|3"));
  EXPECT_TRUE(m.GpsModified());
  EXPECT_EQ(m.ExifData().GpsLatitudeStr(), QStringLiteral("1|2|3"));
  m.ExifData().SetGpsLatitudeStr(QStringLiteral("1|2"));  // wrong count: unchanged
  EXPECT_EQ(m.ExifData().GpsLatitudeStr(), QStringLiteral("1|2|3"));
  // Quotes and blanks are dropped, and a part that is no number becomes 0 while the count of three
  // still holds.
  m.ExifData().SetGpsLatitudeStr(QStringLiteral("\"4.5\" | x 6"));
  EXPECT_EQ(m.ExifData().GpsLatitudeStr(), QStringLiteral("4.5|0|6"));

  TExifTag *again = &m.ExifList.Add();
  again->TagId = 274;
  // With two tags of the same id the one added last is found; removing it brings back the earlier
  // one with its value 6.
  EXPECT_EQ(m.ExifList.GetTagById(274), again);
  m.ExifList.Remove(again);
  EXPECT_EQ(m.ExifList.GetTagById(274)->Value.toInt(), 6);
  EXPECT_EQ(m.ExifList.GetTagById(9999), nullptr);
}

TEST(ExifDecoding, DateTexts) {
  // Anything but a full, valid date and time gives an invalid QDateTime: month 13 does not roll
  // over into the next year, and a date without a time is refused.
  const std::pair<const char *, QDateTime> cases[] = {
      {"2011:07:14 18:05:09", QDateTime(QDate(2011, 7, 14), QTime(18, 5, 9))},
      {"2011:13:14 18:05:09", QDateTime()},
      {"0000:00:00 00:00:00", QDateTime()},
      {"", QDateTime()},
      {"2011:07:14", QDateTime()},
      {"garbage", QDateTime()},
  };
  for (const auto &[text, expected] : cases) EXPECT_EQ(ExifDateTextToDateTime(text), expected) << text;
}

TEST(MetaData, ResetAndAssign) {
  TZELMetaData source;
  source.SetInterest(4);
  source.Comment = QStringLiteral("café");
  source.SetHasEXIF(true);
  source.SetOrientation(6);
  source.SetMetaDataType(mtZEL | mtXMP);
  source.ImageData().FWidth = 640;
  source.ExifData().FCameraModel = QStringLiteral("X");
  source.ExifData().GpsLatitude = {1, 2, 3};
  source.ExifData().SetGpsLatitudeRef(QStringLiteral("N"));
  source.ExifList.Add().TagId = 272;
  source.XmpData.SetXmpRating(2);
  source.IptcData.SetCity("Oslo");
  source.IccProfile.SetIccData("icc");

  TZELMetaData copy;
  // Differs from the source's 6, so the checks can tell that neither Assign nor ResetValues
  // touches the orientation.
  copy.SetOrientation(3);
  copy.Assign(source);
  EXPECT_EQ(copy.Interest(), 4);
  EXPECT_EQ(copy.Comment, source.Comment);
  EXPECT_TRUE(copy.HasEXIF());
  EXPECT_EQ(copy.Orientation(), 3u);  // not copied
  EXPECT_EQ(copy.MetaDataType(), mtZEL | mtXMP);
  EXPECT_EQ(copy.ImageData().FWidth, 640);
  EXPECT_EQ(copy.ExifData().FCameraModel, QStringLiteral("X"));
  EXPECT_EQ(copy.ExifData().GpsLatitudeStr(), QStringLiteral("1|2|3"));
  EXPECT_EQ(copy.ExifData().GpsLatitudeRef(), QStringLiteral("N"));
  EXPECT_TRUE(copy.GpsModified());
  EXPECT_EQ(copy.ExifList.GetTagById(272)->TagId, 272);
  EXPECT_EQ(copy.XmpData.XmpRating(), 2);
  EXPECT_EQ(copy.XmpData.ReadProperty(xmpns::Xmp, QStringLiteral("Rating")), QStringLiteral("2"));
  EXPECT_EQ(copy.IptcData.City(), QByteArray("Oslo"));
  EXPECT_EQ(copy.IccProfile.IccData(), QByteArray("icc"));
  // The copy is deep: editing it leaves the source alone.
  copy.XmpData.SetXmpRating(5);
  EXPECT_EQ(source.XmpData.ReadProperty(xmpns::Xmp, QStringLiteral("Rating")), QStringLiteral("2"));

  copy.ResetValues();
  EXPECT_EQ(copy.Interest(), 0);
  EXPECT_TRUE(copy.Comment.isEmpty());
  EXPECT_FALSE(copy.HasEXIF());
  EXPECT_EQ(copy.Orientation(), 3u);
  EXPECT_EQ(copy.MetaDataType(), 0);
  EXPECT_EQ(copy.ExifData().FRating, -1);
  EXPECT_EQ(copy.ExifData().FMsRating, -1);
  EXPECT_TRUE(copy.ExifData().FCameraModel.isEmpty());
  EXPECT_EQ(copy.ExifData().GpsLatitudeStr(), QStringLiteral("0|0|0"));
  // The reset empties the position but the object still reports it as modified, so this mark does
  // not tell whether a position is present.
  EXPECT_TRUE(copy.GpsModified());
  EXPECT_EQ(copy.ExifList.Count(), 0);
  EXPECT_FALSE(copy.XmpData.HasXmp());
  EXPECT_FALSE(copy.IptcData.HasIptc());
  EXPECT_FALSE(copy.IccProfile.HasIcc());
  EXPECT_EQ(copy.NTFSStreamName(), TZELMetaData::DefaultStreamName());
}

TEST(MetaData, PublishedPropertiesReadThroughTheMetaObject) {
  TZELMetaData m;
  m.SetInterest(3);
  const QMetaObject &mo = TZELMetaData::staticMetaObject;
  // Properties are looked up by published name, which lacks the field's leading F (IsoSpeed for
  // FIsoSpeed). An unknown name gives an invalid property that reads as 0, so a renamed one fails
  // here.
  EXPECT_EQ(mo.property(mo.indexOfProperty("Interest")).readOnGadget(&m).toInt(), 3);
  m.ExifData().FIsoSpeed = 400;
  const QMetaObject &eo = TExifData::staticMetaObject;
  EXPECT_EQ(eo.property(eo.indexOfProperty("IsoSpeed")).readOnGadget(&m.ExifData()).toInt(), 400);

  // The parts are published too, as values a cache can store and give back.
  const QVariant exif = mo.property(mo.indexOfProperty("ExifData")).readOnGadget(&m);
  TZELMetaData other;
  ASSERT_TRUE(mo.property(mo.indexOfProperty("ExifData")).writeOnGadget(&other, exif));
  EXPECT_EQ(other.ExifData().FIsoSpeed, 400);
  // The value was taken from m, yet the owner must be the object written to; a pointer carried
  // over would tie this part to m.
  EXPECT_EQ(other.ExifData().FOwner, &other);
  m.ImageData().FWidth = 33;
  ASSERT_TRUE(mo.property(mo.indexOfProperty("ImageData"))
                  .writeOnGadget(&other, mo.property(mo.indexOfProperty("ImageData")).readOnGadget(&m)));
  EXPECT_EQ(other.ImageData().FWidth, 33);
}

}  // namespace

// Only the GPS directory holds the position tags 1 to 4, and the thumbnail,
// interoperability and maker-note directories describe other things.
TEST(ExifDecoding, DirectoryDecidesWhatIsDecoded) {
  // An unknown directory is good enough for the orientation (274) but not for the position tags,
  // whose low ids mean other things elsewhere: id 1 in the interoperability directory holds "R98".
  struct Case {
    TExifIfd directory;
    qint32 id;
    QVariant value;
    bool decoded;
  } cases[] = {
      {eiGps, 1, QByteArray("N"), true},          {eiInterop, 1, QByteArray("R98"), false},
      {eiUnknown, 1, QByteArray("N"), false},     {eiIfd0, 3, QByteArray("E"), false},
      {eiIfd0, 274, 6, true},                     {eiUnknown, 274, 6, true},
      {eiIfd1, 274, 6, false},                    {eiMakerNote, 274, 6, false},
      {eiSubImage, 274, 6, false},                {eiExif, 274, QVariant::fromValue(TIntegerList{8, 3}), true},
  };
  for (const Case &c : cases) {
    // A new object for each case, so that a field filled by an earlier case cannot pass for a
    // decoded one.
    TZELMetaData m;
    TExifTag t;
    t.TagId = c.id;
    t.TagType = c.value.typeId() == QMetaType::QByteArray ? TExifTagType::ettASCII : TExifTagType::ettShort;
    t.Value = c.value;
    t.Directory = c.directory;
    m.FillExifData(&t);
    // Ids 1 and 3 fill the latitude and longitude references; either one being set counts, so a
    // tag landing in the wrong field's place is noticed too when nothing should be decoded.
    const bool decoded = c.id == 274 ? m.ExifData().FOrientation != 0
                                     : !m.ExifData().GpsLatitudeRef().isEmpty() ||
                                           !m.ExifData().GpsLongitudeRef().isEmpty();
    EXPECT_EQ(decoded, c.decoded) << ExifIfdName(c.directory).toStdString() << " tag " << c.id;
  }
}
