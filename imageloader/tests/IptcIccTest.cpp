/*
 * Checks that IPTC and ICC metadata is read from JPEG streams and written back without disturbing
 * the rest. Most inputs are built by hand: Bytes() turns hex pairs and quoted text into data,
 * Segment() wraps it and WithSegments() puts it into a small JPEG for TIptcData or TIccProfile to
 * parse. The writers change the JPEG passed to them in place, so the tests examine its bytes or
 * segment list and read it again with a fresh object.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include "JpegFixtures.h"
#include "TestHelpers.h"
#include "U_XmpData.h"

namespace {

// "Photoshop 3.0" APP13 holding a resolution resource first and the IPTC
// resource second (with an odd size, so a padding byte follows).
QByteArray PhotoshopSegment(const QByteArray &iptc,
                            const char *before = "'8BIM' 03 ED 00 00 00 00 00 04 01 02 03 04") {
  QByteArray payload = Bytes("'Photoshop 3.0' 00") + Bytes(before) + Bytes("'8BIM' 04 04 00 00");
  // The size is four bytes, high byte first, with the upper two fixed at zero, so iptc must stay
  // below 65536 bytes. It leaves out the padding byte: the 53 bytes of the first test give 00 00
  // 00 35.
  payload.append(char(0)).append(char(0)).append(char(iptc.size() >> 8)).append(char(iptc.size() & 0xFF));
  payload += iptc;
  if (iptc.size() & 1) payload.append('\0');
  payload += Bytes("'8BIM' 04 0C 00 00 00 00 00 02 AA BB");  // a resource after it
  return Segment(0xED, payload);
}

TEST(Iptc, ReadsWhatRealWritersWrite) {
  const QByteArray iptc = Bytes(
      "1C 01 5A 00 03 1B 25 47"       // record 1 (coded character set): skipped, not the end
      "1C 02 00 00 02 00 04"          // record version
      "1C 02 19 00 03 'one'"          // keyword
      "1C 02 19 00 03 'two'"          // keyword again
      "1C 02 78 80 02 00 05 'hello'"  // description in the extended length form
      "1C 02 5A 00 05 'Paris'");
  const QByteArray jpeg = WithSegments(SmallJpeg(), {PhotoshopSegment(iptc)});
  TIptcData data;
  ASSERT_TRUE(data.ReadIptcFromJpeg(jpeg));
  // Two keywords, the description and the city; the record version is not listed. The
  // description's 80 02 says that its length is in the next two bytes, 00 05.
  ASSERT_EQ(data.IptcSegments().Count(), 4);
  EXPECT_EQ(data.IptcSegments().At(0).IptcType, 25);
  EXPECT_EQ(data.Keywords(), QByteArray("two"));  // the last occurrence
  EXPECT_EQ(data.Description(), QByteArray("hello"));
  EXPECT_EQ(data.City(), QByteArray("Paris"));
  // Setting replaces the last keyword, the one Keywords() returns, and leaves the earlier one
  // alone.
  data.SetKeywords("three");
  EXPECT_EQ(data.IptcSegments().At(0).Value, QByteArray("one"));
  EXPECT_EQ(data.IptcSegments().At(1).Value, QByteArray("three"));
}

TEST(Iptc, MalformedBlocksGiveWhatIsWhole) {
  struct TCase {
    const char *Name;
    const char *Iptc;
    int Count;
  } cases[] = {
      {"cut-short value", "1C 02 19 00 03 'one' 1C 02 19 00 09 'tw'", 1},
      {"length of 2^32-1", "1C 02 19 00 03 'one' 1C 02 19 80 04 FF FF FF FF 'x'", 1},
      {"bad length field size", "1C 02 19 80 09 00", 0},
      {"no tag byte", "1C 02 19 00 01 'a' 00 1C 02 19 00 01 'b'", 1},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TIptcData data;
    // Datasets before the damage stay in the list. In the last case a 00 stands where the next 1C
    // is due, which ends the reading, so 'b' is not counted.
    data.ReadIptcFromJpeg(WithSegments(SmallJpeg(), {PhotoshopSegment(Bytes(c.Iptc))}));
    EXPECT_EQ(data.IptcSegments().Count(), c.Count);
  }
  // A resource size of 2^32-1 and a segment without resources.
  TIptcData data;
  EXPECT_TRUE(data.ReadIptcFromResources(Bytes("'8BIM' 04 04 00 00 FF FF FF FF 1C 02 05 00 01 'T'")));
  EXPECT_EQ(data.Title(), QByteArray("T"));
  EXPECT_FALSE(
      data.ReadIptcFromJpeg(WithSegments(SmallJpeg(), {Segment(0xED, Bytes("'Photoshop 3.0' 00"))})));
  EXPECT_FALSE(data.ReadIptcFromJpeg(SmallJpeg()));
}

TEST(Iptc, WriterPlacesANewSegmentBeforeDqt) {
  TIptcData data;
  data.SetTitle("T");
  data.SetCity("Rome");
  QByteArray jpeg = SmallJpeg();
  const QByteArray original = jpeg;
  ASSERT_TRUE(data.AddJpegITPC(jpeg));
  // Record 2 opens with its version (4) in a stream that had no IPTC.
  const QByteArray expected = Bytes(
      "FF ED 00 32 'Photoshop 3.0' 00 '8BIM' 04 04 00 00 00 00 00 16"
      "1C 02 00 00 02 00 04 1C 02 05 00 01 'T' 1C 02 5A 00 04 'Rome'");
  // The length 00 32 is 50: 2 for itself, 14 for the signature, 12 for the resource header and 22
  // (00 16) for the IPTC data, which is even and needs no padding.
  const qint64 dqt = JpegPlaceBeforeDqt(JpegLayout(original));
  EXPECT_EQ(jpeg.mid(dqt, expected.size()), expected);
  EXPECT_EQ(jpeg.left(dqt), original.left(dqt));
  EXPECT_EQ(jpeg.mid(dqt + expected.size()), original.mid(dqt));

  TIptcData back;
  ASSERT_TRUE(back.ReadIptcFromJpeg(jpeg));
  EXPECT_EQ(back.City(), QByteArray("Rome"));

  // Nothing to write is no error; no place is.
  QByteArray untouched = original;
  EXPECT_TRUE(TIptcData().AddJpegITPC(untouched));
  EXPECT_EQ(untouched, original);
  // An empty APP0 and then the scan: data still holds a title and a city, so the failure comes
  // from the missing DQT.
  QByteArray noDqt = Bytes("FF D8 FF E0 00 02 FF DA 00 02");
  EXPECT_FALSE(data.AddJpegITPC(noDqt));
}

TEST(Iptc, WriterReplacesTheExistingBlockAndKeepsTheRest) {
  const QByteArray iptc = Bytes("1C 01 5A 00 03 1B 25 47 1C 02 00 00 02 00 04 1C 02 19 00 03 'one'");
  QByteArray digest = Bytes("'8BIM' 04 25 00 00 00 00 00 10") + QByteArray(16, '\x11');
  // PhotoshopSegment() parses its second argument with Bytes(), so the binary resource goes in as
  // hex text. The temporary from toHex() lives until the end of this statement, which keeps the
  // pointer valid.
  const QByteArray jpeg = WithSegments(SmallJpeg(), {PhotoshopSegment(iptc, digest.toHex(' ').constData())});
  TIptcData data;
  ASSERT_TRUE(data.ReadIptcFromJpeg(jpeg));
  data.SetKeywords("new");
  QByteArray written = jpeg;
  ASSERT_TRUE(data.AddJpegITPC(written));

  const TJpegLayout layout = JpegLayout(written);
  int photoshop = 0;
  for (const TJpegSegment &s : layout.Segments) photoshop += s.Marker == 0xED;
  EXPECT_EQ(photoshop, 1);  // replaced, not a second one
  const QByteArray newIptc = Bytes("1C 01 5A 00 03 1B 25 47 1C 02 00 00 02 00 04 1C 02 19 00 03 'new'");
  EXPECT_TRUE(written.contains(newIptc));
  EXPECT_TRUE(written.contains(Bytes("'8BIM' 04 0C 00 00 00 00 00 02 AA BB")));
  // The stored digest has to follow the data: the MD5 covers the 23 new IPTC bytes without the
  // padding byte.
  EXPECT_TRUE(written.contains(QCryptographicHash::hash(newIptc, QCryptographicHash::Md5)));
  TIptcData back;
  ASSERT_TRUE(back.ReadIptcFromJpeg(written));
  EXPECT_EQ(back.Keywords(), QByteArray("new"));
}

TEST(Icc, ChunksReadAndWrite) {
  QByteArray profile;
  for (int i = 0; i < 300; ++i) profile.append(char(0x80 + i % 128));
  const QByteArray sig = Bytes("'ICC_PROFILE' 00");
  // Each part is preceded by its own number, counted from 1, and the total; the reader needs them
  // to order the parts and notice gaps.
  auto chunk = [&](int seq, int total, const QByteArray &part) {
    return Segment(0xE2, sig + char(seq) + char(total) + part);
  };
  struct TCase {
    const char *Name;
    QList<QByteArray> Segments;
    bool Ok;
  } cases[] = {
      {"one chunk, bytes 80 to FF", {chunk(1, 1, profile)}, true},
      {"two chunks in reverse order", {chunk(2, 2, profile.mid(100)), chunk(1, 2, profile.left(100))}, true},
      {"a chunk missing", {chunk(1, 2, profile)}, false},
      {"a chunk twice", {chunk(1, 2, profile), chunk(1, 2, profile)}, false},
      {"counts disagree", {chunk(1, 2, profile), chunk(2, 3, profile)}, false},
      {"no room for the numbers", {Segment(0xE2, sig + char(1))}, false},
      {"no profile", {}, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TIccProfile icc;
    EXPECT_EQ(icc.ReadIccFromJpeg(WithSegments(SmallJpeg(), c.Segments)), c.Ok);
    EXPECT_EQ(icc.HasIcc(), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(icc.IccData(), profile);
    }
  }

  // Writing replaces the old profile; a large profile is split.
  QByteArray jpeg = WithSegments(SmallJpeg(), {chunk(1, 1, "old")});
  TIccProfile icc;
  QByteArray big(150000, '\0');
  // Neighbouring bytes differ by 7 modulo 256, so the new profile cannot contain "old" by chance.
  for (int i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  icc.SetIccData(big);
  ASSERT_TRUE(icc.AddJpegICC(jpeg));
  EXPECT_FALSE(jpeg.contains("old"));
  int chunks = 0;
  for (const TJpegSegment &s : JpegLayout(jpeg).Segments) chunks += s.Marker == 0xE2;
  // A segment's length is at most 65535 and counts its own 2 bytes; the signature takes 12 and the
  // numbers 2, leaving 65519 for the profile. 150000 bytes therefore need three chunks, and a
  // fourth would be the old one left behind.
  EXPECT_EQ(chunks, 3);
  TIccProfile back;
  ASSERT_TRUE(back.ReadIccFromJpeg(jpeg));
  EXPECT_EQ(back.IccData(), big);
}

TEST(IptcIcc, RealFiles) {
  ZEL_REQUIRE_TESTDATA();
  TIptcData iptc;
  QString error;
  ASSERT_TRUE(iptc.ReadIPTC(TestDataFile("IPTC.jpg"), &error)) << error.toStdString();
  QList<QByteArray> keywords;
  // Keywords() would give just the last one, so the repeated datasets are collected in list order.
  for (const TIptcSegment &s : iptc.IptcSegments().Items())
    if (s.IptcType == TIptcData::dsKeywords) keywords << s.Value;
  EXPECT_EQ(keywords, (QList<QByteArray>{"ExifTool", "Test", "IPTC"}));

  TIccProfile icc;
  ASSERT_TRUE(icc.ReadIcc(TestDataFile("ExifTool.jpg"), &error));
  EXPECT_TRUE(icc.IccData().contains("Adobe RGB (1998)")) << icc.IccData().size();

  EXPECT_FALSE(iptc.ReadIPTC(TestDataFile("no such file.jpg"), &error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
