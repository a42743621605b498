/*
 * Checks the walk over the segments of a JPEG stream, and the building and replacing of such
 * segments. A table of short hand-written streams goes through both forms of the search, one on a
 * byte array and one on a device, which must agree on the answer. A generated picture and its
 * truncations then go through the layout, and the last test edits a stream by the segments that
 * the layout found in it.
 */
#include <gtest/gtest.h>

#include <QBuffer>

#include "JpegFixtures.h"
#include "U_XmpData.h"

namespace {

struct TWalkCase {
  const char *Name;
  // Hex bytes, with text in single quotes standing for its characters.
  const char *Stream;
  quint8 Marker;
  // An empty signature accepts the first segment with the marker; otherwise the payload must begin
  // with these bytes.
  const char *Signature;
  qint64 Offset;  // -1: not found
  // Counts its own two bytes but not the marker: 'Exif' makes 2 + 4 = 6.
  int Length;
};

// Offsets count from the stream start; the length bytes follow the marker.
const TWalkCase kWalkCases[] = {
    {"not a JPEG", "FF D9 FF E1 00 04 00 00", 0xE1, "", -1, 0},
    {"empty stream", "", 0xE1, "", -1, 0},
    {"first segment", "FF D8 FF E1 00 06 'Exif'", 0xE1, "", 4, 6},
    {"second APP1 by signature", "FF D8 FF E1 00 06 'http' FF E1 00 0A 'Exif' 00 00 FF DB 00 02", 0xE1,
     "'Exif' 00 00", 12, 10},
    {"signature longer than the segment", "FF D8 FF E1 00 04 'Ex' FF E1 00 08 'Exif' 00 00", 0xE1,
     "'Exif' 00 00", 10, 8},
    {"restart and FF01 markers have no length", "FF D8 FF D0 FF 01 FF D7 FF E2 00 03 41", 0xE2, "", 10, 3},
    {"fill bytes before a marker", "FF D8 FF FF FF E2 00 02", 0xE2, "", 6, 2},
    {"after the start of scan", "FF D8 FF DA 00 02 FF E1 00 02", 0xE1, "", -1, 0},
    {"length below 2 ends the walk", "FF D8 FF E0 00 01 FF E1 00 02", 0xE1, "", -1, 0},
    {"length 0 of the wanted marker", "FF D8 FF E1 00 00", 0xE1, "", -1, 0},
    {"segment at the very end", "FF D8 FF E0 00 02 FF E1 00 03 7A", 0xE1, "", 8, 3},
    {"segment running past the end", "FF D8 FF E1 00 09 'Exif'", 0xE1, "", -1, 0},
    {"skip running past the end", "FF D8 FF E0 FF FF 00 FF E1 00 02", 0xE1, "", -1, 0},
    {"truncated marker", "FF D8 FF", 0xE1, "", -1, 0},
    {"truncated length", "FF D8 FF E1 00", 0xE1, "", -1, 0},
    {"garbage instead of a marker", "FF D8 00 FF E1 00 02", 0xE1, "", -1, 0},
    {"end of image", "FF D8 FF D9 FF E1 00 02", 0xE1, "", -1, 0},
};

TEST(JpegMarkerWalker, Table) {
  for (const TWalkCase &c : kWalkCases) {
    SCOPED_TRACE(c.Name);
    const QByteArray stream = Bytes(c.Stream);
    qint64 offset = -1;
    int length = 0;
    const bool found = FindJpegSegment(stream, c.Marker, Bytes(c.Signature), offset, length);
    EXPECT_EQ(found, c.Offset >= 0);
    if (c.Offset >= 0) {
      EXPECT_EQ(offset, c.Offset);
      EXPECT_EQ(length, c.Length);
    }
    // The device form gives the same answers.
    QBuffer device;
    device.setData(stream);
    device.open(QIODevice::ReadOnly);
    qint64 offset2 = -1;
    int length2 = 0;
    EXPECT_EQ(FindJpegSegment(&device, c.Marker, Bytes(c.Signature), offset2, length2), found);
    if (found) {
      EXPECT_EQ(offset2, offset);
    }
  }
}

TEST(JpegMarkerWalker, LayoutOfARealStream) {
  const QByteArray jpeg =
      WithSegments(SmallJpeg(), {Segment(0xE1, Bytes("'Exif' 00 00 'abc'")), Segment(0xED, "x")});
  const TJpegLayout layout = JpegLayout(jpeg);
  ASSERT_TRUE(layout.IsJpeg);
  EXPECT_FALSE(layout.Damaged);
  // Asserted because the lines below index the list. At least one segment must follow the E0 and
  // the two inserted ones.
  ASSERT_GE(layout.Segments.size(), 4);
  EXPECT_EQ(layout.Segments[0].Marker, 0xE0);
  EXPECT_EQ(layout.Segments[1].Marker, 0xE1);
  EXPECT_EQ(layout.Segments[2].Marker, 0xED);
  EXPECT_GT(layout.ScanStart, layout.Segments.last().Start());
  // ScanStart is the position of the FF, so the marker code is one byte on.
  EXPECT_EQ(quint8(jpeg[layout.ScanStart + 1]), 0xDA);
  EXPECT_EQ(JpegSegmentPayload(jpeg, layout.Segments[2]), QByteArray("x"));
  EXPECT_LT(JpegPlaceBeforeDqt(layout), layout.ScanStart);

  // Every truncation of the stream walks cleanly and finds only whole segments.
  for (qsizetype n = 0; n < jpeg.size(); ++n) {
    const QByteArray cut = jpeg.left(n);
    const TJpegLayout l = JpegLayout(cut);
    for (const TJpegSegment &s : l.Segments) EXPECT_LE(s.End(), n);
  }
}

// The 16-bit length counts itself, so a payload holds at most 65535 - 2 = 65533 bytes; with the
// two marker bytes that makes 65537. One byte more gives an empty array.
TEST(JpegMarkerWalker, SegmentBuilderAndReplacement) {
  EXPECT_EQ(MakeJpegSegment(0xE1, "ab"), Bytes("FF E1 00 04 'ab'"));
  EXPECT_TRUE(MakeJpegSegment(0xE1, QByteArray(65534, 'x')).isEmpty());
  EXPECT_EQ(MakeJpegSegment(0xE1, QByteArray(65533, 'x')).size(), 65537);

  const QByteArray stream = Bytes("FF D8 FF E2 00 03 41 FF E1 00 02 FF E2 00 03 42 FF DB 00 02");
  const TJpegLayout layout = JpegLayout(stream);
  ASSERT_EQ(layout.Segments.size(), 4);
  // The replacement takes the place of the first segment handed over and the second one just
  // disappears, while the E1 between them and the DB after them stay.
  const QByteArray replaced =
      JpegReplaceSegments(stream, {layout.Segments[0], layout.Segments[2]}, Bytes("FF E2 00 03 43"));
  EXPECT_EQ(replaced, Bytes("FF D8 FF E2 00 03 43 FF E1 00 02 FF DB 00 02"));
}

}  // namespace
