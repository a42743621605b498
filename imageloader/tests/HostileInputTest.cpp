// Every reader and writer over real-world files, their truncations and
// damaged copies: clean answers, no reads outside the data (the suite runs
// under AddressSanitizer), and writers that either succeed with a walkable
// stream or leave it unchanged.

#include <gtest/gtest.h>

#include <QDir>
#include <QRandomGenerator>

#include "JpegFixtures.h"
#include "SafeFileWrite.h"
#include "TestHelpers.h"
#include "U_ZELMetaData.h"

namespace {

void Exercise(const QByteArray &stream) {
  TZELMetaData m;
  TExifList tags;
  if (ReadJpegExifTags(stream, tags)) {
    for (int i = 0; i < tags.Count(); ++i) m.FillExifData(&tags.At(i));
  }
  m.IptcData.ReadIptcFromJpeg(stream);
  m.IccProfile.ReadIccFromJpeg(stream);
  m.XmpData.LoadXmpFromJpgStream(stream);
  (void)m.Rating();
  m.SetRating(2);

  // touched names the segments a writer may change; every other segment and
  // the scan data must come out byte for byte.
  const auto write = [&](auto &&writer, auto touched) {
    QByteArray copy = stream;
    if (writer(copy)) {
      // Only a stream whose every segment was seen is rewritten.
      EXPECT_FALSE(JpegLayout(stream).Damaged);
      EXPECT_TRUE(JpegLayout(copy).IsJpeg);
      EXPECT_TRUE(UntouchedOutside(stream, copy, touched));
    } else {
      EXPECT_EQ(copy, stream);
    }
  };
  const auto iptc = [](const QByteArray &s, const TJpegSegment &segment) {
    return segment.Marker == kMarkerApp13 && JpegPayloadStartsWith(s, segment, "Photoshop 3.0");
  };
  const auto icc = [](const QByteArray &s, const TJpegSegment &segment) {
    return segment.Marker == kMarkerApp2 && JpegPayloadStartsWith(s, segment, "ICC_PROFILE");
  };
  write([&](QByteArray &s) { return m.XmpData.PatchExifRatings(s); }, IsRatingSegment);
  write([&](QByteArray &s) { return m.XmpData.AddJpgXmp(s); }, IsRatingSegment);
  m.IptcData.SetKeywords("k");
  write([&](QByteArray &s) { return m.IptcData.AddJpegITPC(s); }, iptc);
  m.IccProfile.SetIccData("profile");
  write([&](QByteArray &s) { return m.IccProfile.AddJpegICC(s); }, icc);
}

TEST(HostileInput, RealFilesTruncatedAndDamaged) {
  ZEL_REQUIRE_TESTDATA();
  const QStringList files = QDir(TestDataFile(QString())).entryList(QDir::Files, QDir::Name);
  ASSERT_FALSE(files.isEmpty());
  QRandomGenerator random(11);
  for (const QString &name : files) {
    SCOPED_TRACE(name.toStdString());
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(TestDataFile(name), data));
    Exercise(data);
    // Cuts at every segment boundary and a few bytes around it.
    const TJpegLayout layout = JpegLayout(data);
    for (const TJpegSegment &s : layout.Segments)
      for (qint64 cut : {s.Start(), s.Offset, s.Offset + 1, s.Offset + 9, s.End() - 1})
        if (cut >= 0 && cut < data.size()) Exercise(data.left(cut));
    // Random bytes flipped inside the metadata segments.
    const qint64 head = layout.ScanStart > 0 ? layout.ScanStart : data.size();
    for (int round = 0; round < 40 && head > 4; ++round) {
      QByteArray damaged = data;
      for (int k = 0; k < 8; ++k) damaged[2 + random.bounded(int(head - 2))] = char(random.bounded(256));
      Exercise(damaged);
    }
  }
}

TEST(HostileInput, HugeCountsAndOffsets) {
  // EXIF entries whose counts and offsets point far outside the segment.
  const QByteArray tiff = Bytes(
      "'MM' 00 2A 00 00 00 08 00 04"
      "01 0F 00 02 FF FF FF FF 00 00 00 10"  // Make, ASCII, count 2^32-1
      "01 1A 00 05 80 00 00 00 FF FF FF F0"  // XResolution, rational, huge count and offset
      "87 69 00 04 00 00 00 01 FF FF FF FF"  // EXIF directory far away
      "01 12 00 03 00 00 00 01 00 06 00 00"  // Orientation 6
      "00 00 00 00");
  const QByteArray jpeg = WithSegments(SmallJpeg(), {Segment(0xE1, Bytes("'Exif' 00 00") + tiff)});
  TExifList tags;
  ASSERT_TRUE(ReadJpegExifTags(jpeg, tags));
  EXPECT_EQ(tags.Count(), 1);
  EXPECT_EQ(tags.GetTagById(274)->Value.toInt(), 6);
  Exercise(jpeg);

  // Photoshop resources and ICC chunk numbers at their extremes.
  Exercise(
      WithSegments(SmallJpeg(), {Segment(0xED, Bytes("'Photoshop 3.0' 00 '8BIM' 04 04 FF 00 FF FF FF FF"))}));
  Exercise(WithSegments(SmallJpeg(), {Segment(0xE2, Bytes("'ICC_PROFILE' 00 FF FF 'x'"))}));
  Exercise(WithSegments(SmallJpeg(), {Segment(0xE2, Bytes("'ICC_PROFILE' 00 00 00"))}));
}

}  // namespace
