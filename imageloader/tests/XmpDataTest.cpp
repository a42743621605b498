/*
 * Checks how ratings are read from and written to XMP packets and EXIF entries, in JPEG streams
 * held in memory and in files of a temporary directory. The helpers build packets and segments
 * with known bytes; a test passes them through TXmpData, often as the XmpData of a TZELMetaData,
 * then reads the result back with a fresh object or compares it byte for byte with the input.
 * Stars and percent go together: 1 is written as 1, 4 as 75, 5 as 99, and -1 stands for no rating.
 * The file tests load before they update, because the update depends on what the load found: a
 * packet, a sidecar, something unreadable or nothing.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtEndian>

#include "JpegFixtures.h"
#include "SafeFileWrite.h"
#include "U_ZELMetaData.h"

namespace {

// XMP and EXIF both live in APP1 (0xE1) segments, so the identifier in front of the packet is what
// tells them apart.
QByteArray XmpSegment(const QByteArray &packet) {
  return Segment(0xE1, TXmpData::Identifier() + packet);
}

// The two ratings are stored differently on purpose, xmp:Rating as an element and
// MicrosoftPhoto:Rating as an attribute, so that both forms get read and edited. The title holds
// text outside ASCII, which later tests look for after a rewrite.
const QByteArray kRatedPacket =
    "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    " <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
    "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Ærøskøbing – 東京</rdf:li></rdf:Alt></dc:title>"
    "</rdf:Description>\n"
    " <rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:Rating>4</xmp:Rating>"
    "</rdf:Description>\n"
    " <rdf:Description rdf:about='' xmlns:MicrosoftPhoto='http://ns.microsoft.com/photo/1.0/'"
    " MicrosoftPhoto:Rating='75'/>\n"
    "</rdf:RDF></x:xmpmeta>\n" +
    QByteArray(300, ' ') + "\n<?xpacket end='w'?>";

// Offsets within the TIFF block: the directory is at 8, its entries at 10, 22 and 34, their value
// fields at 18, 30 and 42, and the next-directory offset at 46, left zero. The patch tests rely on
// 30 and 42.
QByteArray ExifSegment(bool little, quint16 ratingType, quint16 rating, quint16 percent) {
  // IFD0 with three entries (Orientation, Rating, RatingPercent), then
  // bytes that stand for the next directory and must never change.
  QByteArray tiff(8 + 2 + 3 * 12 + 4 + 8, '\0');
  char *d = tiff.data();
  auto u16 = [&](int at, quint16 v) { little ? qToLittleEndian(v, d + at) : qToBigEndian(v, d + at); };
  auto u32 = [&](int at, quint32 v) { little ? qToLittleEndian(v, d + at) : qToBigEndian(v, d + at); };
  d[0] = d[1] = little ? 'I' : 'M';
  u16(2, 42);
  u32(4, 8);
  u16(8, 3);
  u16(10, 274), u16(12, 3), u32(14, 1), u16(18, 1);
  u16(22, 18246), u16(24, ratingType), u32(26, 1);
  // A SHORT fills only the first two bytes of the four-byte value field and the others stay zero
  // from the fill; a LONG takes all four.
  ratingType == 3 ? u16(30, rating) : u32(30, rating);
  u16(34, 18249), u16(36, 3), u32(38, 1), u16(42, percent);
  // In big-endian order 47 46 reads as 18246, the Rating tag, so code that searched for the tag
  // instead of walking the directory's three entries would hit these bytes.
  std::memcpy(d + 50, "\x47\x46\x03\x00\x01\x00\x00\x00", 8);  // looks like a rating entry, is not one
  // The length 6 is given because the two zero bytes belong to the identifier and would be lost
  // with a plain C string.
  return Segment(0xE1, QByteArray("Exif\0\0", 6) + tiff);
}

TEST(Xmp, PropertyEditsOnAnEmptyDocument) {
  TXmpData xmp;
  EXPECT_FALSE(xmp.HasXmp());
  EXPECT_EQ(xmp.XmpRating(), -1);
  xmp.SetXmpRating(4);
  EXPECT_TRUE(xmp.HasXmp());
  EXPECT_EQ(xmp.ReadProperty(xmpns::Xmp, QStringLiteral("Rating")), QStringLiteral("4"));
  xmp.SetXmpRating(2);
  const QString saved = xmp.XmlDoc().Save();
  // The opening and the closing tag each end in this text, so one element gives 2; a second
  // element would give 4.
  EXPECT_EQ(saved.count(QStringLiteral("xmp:Rating>")), 2);  // one element, changed
  EXPECT_TRUE(saved.contains(QStringLiteral("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"")));
  // New descriptions are laid out like the skeleton, with plain line ends.
  EXPECT_TRUE(xmp.BuildPacket().contains("\n\t\t<rdf:Description rdf:about=\"\" xmlns:xmp="));
  EXPECT_FALSE(xmp.BuildPacket().contains("&#13;"));
  // Setting -1 takes the property out of the document rather than storing the number.
  xmp.SetXmpRating(-1);
  EXPECT_FALSE(xmp.XmlDoc().Save().contains(QStringLiteral("xmp:Rating")));

  // A description declaring the namespace without the property is not used.
  TXmpData other;
  ASSERT_TRUE(other.LoadPacket(
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:Label>x</xmp:Label>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>"));
  other.SetXmpRating(3);
  TXmpData reread;
  ASSERT_TRUE(reread.LoadPacket(other.XmlDoc().Save().toUtf8()));
  EXPECT_EQ(reread.XmpRating(), 3);
  // The front element is rdf:RDF. Its two children are the old description with the label and a
  // new one made for the rating.
  EXPECT_EQ(reread.XmlDoc().Root()->Elements().front()->Elements().size(), 2u);
  // Each call removes one description of the namespace, so the two present here take two calls and
  // the third finds nothing.
  EXPECT_TRUE(reread.DeleteSchema(xmpns::Xmp));
  EXPECT_TRUE(reread.DeleteSchema(xmpns::Xmp));
  EXPECT_FALSE(reread.DeleteSchema(xmpns::Xmp));
}

TEST(Xmp, ReadsElementAndAttributeForms) {
  TXmpData xmp;
  ASSERT_TRUE(xmp.LoadXmpFromJpgStream(WithSegments(SmallJpeg(), {XmpSegment(kRatedPacket)})));
  EXPECT_EQ(xmp.XmpRating(), 4);
  EXPECT_EQ(xmp.MSPhotoRating(), 75);
  xmp.SetMSPhotoRating(25);  // edited where it stands, as an attribute
  EXPECT_TRUE(xmp.XmlDoc().Save().contains(QStringLiteral("MicrosoftPhoto:Rating=\"25\"")));
  // Removal has to work for the attribute form as well, not just for elements.
  xmp.SetMSPhotoRating(-1);
  EXPECT_FALSE(xmp.XmlDoc().Save().contains(QStringLiteral("MicrosoftPhoto:Rating")));

  // Ratings out of range are no ratings.
  TXmpData odd;
  ASSERT_TRUE(odd.LoadPacket(
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='9'/></rdf:RDF></x:xmpmeta>"));
  EXPECT_EQ(odd.XmpRating(), -1);
  // A rating of -1 written as an attribute is -1, no stars.
  TZELMetaData rejected;
  ASSERT_TRUE(rejected.XmpData.LoadPacket(
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='-1'/></rdf:RDF></x:xmpmeta>"));
  EXPECT_EQ(rejected.XmpData.XmpRating(), -1);
  // XmpRating() gives -1 both for a missing rating and for a stored -1; Rating() turns the stored
  // one into 0 stars.
  EXPECT_EQ(rejected.Rating(), 0);
}

TEST(Xmp, PacketsInOtherEncodings) {
  const QString text = QStringLiteral(
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='2' xmp:Label='Grün'/>"
      "</rdf:RDF></x:xmpmeta>");
  // The U+FEFF here sits inside the begin attribute, not at the start of the data, so in the first
  // case the encoding must be found from the bytes themselves.
  const QString wrapped = QStringLiteral("<?xpacket begin='\uFEFF' id='W5M0MpCehiHzreSzNTczkc9d'?>") + text +
                          QStringLiteral("<?xpacket end='w'?>");
  const QString declared = QStringLiteral("<?xml version='1.0' encoding='UTF-16'?>") + text;
  struct TCase {
    const char *Name;
    QByteArray Bytes;
  } cases[] = {
      {"UTF-16BE without a byte-order mark", QStringEncoder(QStringConverter::Utf16BE).encode(wrapped)},
      {"UTF-16LE with a mark and a declaration",
       QStringEncoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom).encode(declared)},
      {"UTF-8 with a mark", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
  };
  for (const TCase &c : cases) {
    TXmpData xmp;
    EXPECT_TRUE(xmp.LoadPacket(c.Bytes)) << c.Name;
    EXPECT_EQ(xmp.XmpRating(), 2) << c.Name;
    // The rating is a plain digit and would survive some wrong decodings; the ü would not, for
    // UTF-8 taken as Latin-1 turns it into two characters.
    EXPECT_EQ(xmp.ReadProperty(xmpns::Xmp, QStringLiteral("Label")), QStringLiteral("Grün")) << c.Name;
  }
}

TEST(Xmp, HostileDocumentsFailCleanly) {
  // The tags balance, so this is well-formed XML; what is unusual is the depth of 100000, where
  // handling each level by recursion could exhaust the stack.
  const QByteArray deep = QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000);
  // The entity in the second document would expand to only 80 characters (8 times 10), so it must
  // fail for having entities at all, not for its size.
  const QByteArray cases[] = {
      "<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><x:xmpmeta "
      "xmlns:x='adobe:ns:meta/'>&e;</x:xmpmeta>",
      "<!DOCTYPE x [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;'>]><x>&b;</x>",
      "<x>&undeclared;</x>",
      deep,
      "<x:xmpmeta",
      "",
      "<?xpacket begin='' <x/>",  // an instruction without its end
  };
  for (const QByteArray &packet : cases) {
    TXmpData xmp;
    EXPECT_FALSE(xmp.LoadPacket(packet)) << packet.left(60).constData();
    // A failed load must not leave a half-read document behind.
    EXPECT_FALSE(xmp.HasXmp());
  }

  // A JPEG whose packet cannot be read is never overwritten.
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("hostile.jpg"));
  const QByteArray jpeg = WithSegments(SmallJpeg(), {XmpSegment(cases[0])});
  ASSERT_TRUE(ReplaceFileContents(file, jpeg));
  TZELMetaData m;
  EXPECT_FALSE(m.XmpData.LoadXmpForFile(file));
  // LoadXmpForFile also returns false for a JPEG that simply has no XMP, and there an update may
  // add a packet. Unreadable() keeps the two cases apart.
  EXPECT_TRUE(m.XmpData.Unreadable());
  m.SetRating(4);
  QString error;
  EXPECT_FALSE(m.XmpData.UpdateRatings(file, &error));
  EXPECT_FALSE(error.isEmpty());
  QByteArray after;
  ASSERT_TRUE(ReadWholeFile(file, after));
  // The whole file is compared, so a patch of the EXIF part alone would be noticed too.
  EXPECT_EQ(after, jpeg);
}

TEST(Xmp, PacketPaddingAndLimit) {
  TXmpData xmp;
  xmp.SetXmpRating(1);
  // Grow the document to about 600 bytes.
  xmp.SetProperty(QStringLiteral("http://purl.org/dc/elements/1.1/"), QStringLiteral("dc"), true,
                  QString(600 - xmp.XmlDoc().Save().toUtf8().size() - 120, QLatin1Char('d')),
                  QStringLiteral("source"));
  const QByteArray packet = xmp.BuildPacket();
  ASSERT_TRUE(packet.startsWith(TXmpData::PacketHeader() + "\r\n"));
  ASSERT_TRUE(packet.endsWith("\r\n" + TXmpData::PacketTrailer()));
  // Twenty lines of 100 spaces and a line feed make 2020 bytes, and 28 more spaces bring the
  // padding to 2048.
  const QByteArray padding = QByteArray(100, ' ').append('\n').repeated(20) + QByteArray(28, ' ');
  EXPECT_TRUE(packet.contains(padding + "\r\n" + TXmpData::PacketTrailer()));
  // One space more must not match, so the last line of padding ends at exactly 28.
  EXPECT_FALSE(packet.contains(padding + ' '));

  // The document now comes within 1000 bytes of the limit, so the 2048 bytes of padding no longer
  // fit; the packet must still be built, with less of it.
  xmp.SetProperty(QStringLiteral("http://purl.org/dc/elements/1.1/"), QStringLiteral("dc"), true,
                  QString(TXmpData::PacketLimit - 1000, QLatin1Char('d')), QStringLiteral("source"));
  const QByteArray full = xmp.BuildPacket();
  ASSERT_FALSE(full.isEmpty());
  EXPECT_LT(full.size(), TXmpData::PacketLimit);
  xmp.SetProperty(QStringLiteral("http://purl.org/dc/elements/1.1/"), QStringLiteral("dc"), true,
                  QString(TXmpData::PacketLimit, QLatin1Char('d')), QStringLiteral("source"));
  QByteArray jpeg = SmallJpeg();
  const QByteArray before = jpeg;
  // The text alone reaches the limit here. A JPEG segment has a two-byte length and cannot grow at
  // will, so the call must refuse and leave the stream as it was.
  EXPECT_FALSE(xmp.AddJpgXmp(jpeg));
  EXPECT_EQ(jpeg, before);
}

TEST(Xmp, AddJpgXmpPlacesAndReplaces) {
  TXmpData xmp;
  xmp.SetXmpRating(5);
  const QByteArray exif = ExifSegment(false, 3, 1, 1);
  struct TCase {
    const char *Name;
    QByteArray Stream;
    qint64 Place;    // where the new segment must start
    qint64 Removed;  // bytes of the old segment it replaces
  };
  const QByteArray plain = SmallJpeg();
  const QByteArray withExif = WithSegments(plain, {exif});
  const QByteArray oldXmp = XmpSegment(kRatedPacket);
  const QByteArray withBoth = WithSegments(plain, {oldXmp, exif});
  const qint64 app0End = JpegLayout(plain).Segments.first().End();
  // SOI takes 2 bytes and the short APP0 6 (marker, length, 'JF'), so the frame header FF C0
  // starts at 8, the place expected below.
  const QByteArray noDqt = Bytes("FF D8 FF E0 00 04 'JF' FF C0 00 02 FF DA 00 02 00 FF D9");
  const TCase cases[] = {
      {"after EXIF", withExif, app0End + exif.size(), 0},
      {"before DQT", plain, JpegPlaceBeforeDqt(JpegLayout(plain)), 0},
      {"in place of the old packet, order kept", withBoth, app0End, oldXmp.size()},
      {"without DQT, before the frame", noDqt, 8, 0},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    QByteArray stream = c.Stream;
    ASSERT_TRUE(xmp.AddJpgXmp(stream));
    const QByteArray segment = XmpSegment(xmp.BuildPacket());
    // Three slices cover the whole stream: the bytes before the place, the new segment, and the
    // rest of the input after the Removed bytes. Removed is 0 for an insertion and the old
    // segment's size for a replacement.
    EXPECT_EQ(stream.left(c.Place), c.Stream.left(c.Place));
    EXPECT_EQ(stream.mid(c.Place, segment.size()), segment);
    EXPECT_EQ(stream.mid(c.Place + segment.size()), c.Stream.mid(c.Place + c.Removed));
    TXmpData back;
    ASSERT_TRUE(back.LoadXmpFromJpgStream(stream));
    EXPECT_EQ(back.XmpRating(), 5);
  }
}

TEST(Xmp, NonAsciiTextSurvivesARatingUpdate) {
  TXmpData xmp;
  ASSERT_TRUE(xmp.LoadPacket(kRatedPacket));
  xmp.SetXmpRating(1);
  TXmpData back;
  ASSERT_TRUE(back.LoadPacket(xmp.BuildPacket()));
  // The characters must come back as themselves after a full trip through BuildPacket and
  // LoadPacket.
  EXPECT_TRUE(back.XmlDoc().Save().contains(QStringLiteral("Ærøskøbing – 東京")));
  EXPECT_EQ(back.XmpRating(), 1);
}

TEST(ExifRatingPatch, ExistingEntries) {
  TZELMetaData m;
  m.SetRating(4);
  struct TCase {
    const char *Name;
    bool Little;
    quint16 Type;
    bool Ok;
  } cases[] = {
      {"big-endian", false, 3, true}, {"little-endian", true, 3, true}, {"LONG rating", false, 4, false}};
  // Only SHORT entries are patched in place. A Rating of type LONG makes the call fail, and the
  // stream must then be untouched, RatingPercent included.
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const QByteArray exif = ExifSegment(c.Little, c.Type, 1, 1);
    const QByteArray jpeg = WithSegments(SmallJpeg(), {exif});
    QByteArray patched = jpeg;
    EXPECT_EQ(m.XmpData.PatchExifRatings(patched), c.Ok);
    if (!c.Ok) {
      EXPECT_EQ(patched, jpeg);
      continue;
    }
    // Skips the marker and length (4 bytes) and the Exif identifier (6), so that the offsets used
    // in ExifSegment apply.
    const qsizetype at = jpeg.indexOf(exif) + 4 + 6;  // the TIFF header
    // A SHORT stands at the start of its value field in either byte order, hence 00 04 00 00 and
    // not 00 00 00 04 for big-endian. 0x4B is 75, the percent for 4 stars.
    const QByteArray four = c.Little ? Bytes("04 00 00 00") : Bytes("00 04 00 00");
    const QByteArray seventyFive = c.Little ? Bytes("4B 00 00 00") : Bytes("00 4B 00 00");
    EXPECT_EQ(patched.mid(at + 30, 4), four);
    EXPECT_EQ(patched.mid(at + 42, 4), seventyFive);
    // Nothing else moved, the look-alike bytes after IFD0 included.
    QByteArray expected = jpeg;
    expected.replace(at + 30, 4, four).replace(at + 42, 4, seventyFive);
    EXPECT_EQ(patched, expected);
    TExifList tags;
    ASSERT_TRUE(ReadJpegExifTags(patched, tags));
    EXPECT_EQ(tags.GetTagById(18246)->Value.toInt(), 4);
    EXPECT_EQ(tags.GetTagById(274)->Value.toInt(), 1);
  }

  // Damaged directories fail without a change.
  for (const char *tiff : {"'MM' 00 2A 00 00 00 08 FF FF", "'MM' 00 2A FF FF FF FF", "'XX' 00 2A 00 00 00 08",
                           "'II' 2A 00 08 00 00 00 05 00 46 47 03 00"}) {
    // In turn: a count of 65535 entries with none following, a directory offset far past the end,
    // an unknown byte order, and five entries announced where the data stops inside the first.
    const QByteArray jpeg = WithSegments(SmallJpeg(), {Segment(0xE1, Bytes("'Exif' 00 00") + Bytes(tiff))});
    QByteArray patched = jpeg;
    EXPECT_FALSE(m.XmpData.PatchExifRatings(patched)) << tiff;
    EXPECT_EQ(patched, jpeg);
    TExifList tags;
    EXPECT_FALSE(ReadJpegExifTags(jpeg, tags));
  }
}

TEST(ExifRatingPatch, NewSegment) {
  TZELMetaData m;
  m.SetRating(-1);  // a rating EXIF cannot hold is written as none
  m.XmpData.SetXmpRating(-1);
  // Without JFIF, right after SOI; with it, right after the JFIF segment
  // (which must stay first). A stream without DQT gets one all the same.
  for (const QByteArray &jpeg : {SmallJpeg(), WithoutApp0(SmallJpeg()), Bytes("FF D8 FF DA 00 02")}) {
    QByteArray patched = jpeg;
    ASSERT_TRUE(m.XmpData.PatchExifRatings(patched));
    const TJpegLayout layout = JpegLayout(jpeg);
    const qint64 place = !layout.Segments.isEmpty() && layout.Segments.first().Marker == 0xE0
                             ? layout.Segments.first().End()
                             : 2;
    // 0x6E is 110, which counts the two length bytes but not the marker; with the marker the
    // segment takes the 112 bytes used below.
    EXPECT_EQ(patched.mid(place, 4), Bytes("FF E1 00 6E"));
    EXPECT_EQ(patched.size(), jpeg.size() + 112);
    // Cutting the new segment out again must give back the input exactly.
    EXPECT_EQ(patched.left(place) + patched.mid(place + 112), jpeg);
    TExifList tags;
    ASSERT_TRUE(ReadJpegExifTags(patched, tags));
    EXPECT_EQ(tags.GetTagById(18246)->Value.toInt(), 0);
    EXPECT_EQ(tags.GetTagById(18249)->Value.toInt(), 0);
    // The tags a valid EXIF block of a JPEG file needs.
    for (int tag : {282, 283, 296, 531}) EXPECT_NE(tags.GetTagById(tag), nullptr) << tag;
  }
  // The JFIF density is the EXIF resolution.
  QByteArray jfif = SmallJpeg();
  const TJpegSegment app0 = JpegLayout(jfif).Segments.first();
  // Seven bytes into the JFIF data, after the five-byte name and the two-byte version, come the
  // unit (02 for centimetres) and the two densities, high byte first.
  jfif.replace(app0.Offset + 2 + 7, 5, Bytes("02 00 76 00 77"));  // 118 x 119 dots per cm
  ASSERT_TRUE(m.XmpData.PatchExifRatings(jfif));
  TExifList tags;
  ASSERT_TRUE(ReadJpegExifTags(jfif, tags));
  m.FillExifData(tags.GetTagById(282));
  m.FillExifData(tags.GetTagById(283));
  EXPECT_EQ(m.ExifData().FDpiX, 118.0f);
  EXPECT_EQ(m.ExifData().FDpiY, 119.0f);
  // The units are numbered differently: centimetres are 2 in JFIF but 3 in EXIF, so the value has
  // to be translated, not copied.
  EXPECT_EQ(tags.GetTagById(296)->Value.toInt(), 3);
}

TEST(UpdateRatings, JpegSidecarAndOtherFiles) {
  QTemporaryDir dir;
  // The upper-case extension checks that the file is still taken for a JPEG.
  const QString jpegFile = dir.filePath(QStringLiteral("a.JPG"));
  const QByteArray jpeg = WithSegments(SmallJpeg(), {ExifSegment(true, 3, 2, 25)});
  ASSERT_TRUE(ReplaceFileContents(jpegFile, jpeg));
  TZELMetaData m;
  // The file has EXIF ratings but no XMP. The load reports false and the XMP rating stays -1, as
  // the EXIF value 2 is not taken over.
  EXPECT_FALSE(m.XmpData.LoadXmpForFile(jpegFile));
  EXPECT_EQ(m.XmpData.XmpRating(), -1);
  m.SetRating(5);
  QString error;
  ASSERT_TRUE(m.XmpData.UpdateRatings(jpegFile, &error)) << error.toStdString();
  TZELMetaData back;
  ASSERT_TRUE(back.XmpData.LoadXmpForFile(jpegFile));
  EXPECT_EQ(back.XmpData.XmpRating(), 5);
  EXPECT_EQ(back.XmpData.MSPhotoRating(), 99);

  // A PNG without a sidecar has no place for ratings; with one, the sidecar
  // takes them.
  const QString png = dir.filePath(QStringLiteral("b.png"));
  // The content is no real picture, so nothing here may depend on decoding it.
  ASSERT_TRUE(ReplaceFileContents(png, "png"));
  TZELMetaData p;
  EXPECT_FALSE(p.XmpData.LoadXmpForFile(png));
  p.SetRating(2);
  EXPECT_FALSE(p.XmpData.UpdateRatings(png));
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("b.xmp"))));
  QByteArray pngBytes;
  ASSERT_TRUE(ReadWholeFile(png, pngBytes));
  EXPECT_EQ(pngBytes, QByteArray("png"));

  // The sidecar shares the picture's base name, b.xmp beside b.png, and the load for the PNG must
  // find it.
  ASSERT_TRUE(ReplaceFileContents(dir.filePath(QStringLiteral("b.xmp")), kRatedPacket));
  TZELMetaData s;
  ASSERT_TRUE(s.XmpData.LoadXmpForFile(png));
  EXPECT_TRUE(s.XmpData.External());
  EXPECT_EQ(s.Rating(), 4);
  s.SetRating(1);
  ASSERT_TRUE(s.XmpData.UpdateRatings(png));
  TZELMetaData s2;
  ASSERT_TRUE(s2.XmpData.LoadXmpForFile(png));
  EXPECT_EQ(s2.XmpData.XmpRating(), 1);
  EXPECT_EQ(s2.XmpData.MSPhotoRating(), 1);
  // The update changes the ratings within the sidecar's document, so its other properties, such as
  // the title, must survive.
  EXPECT_TRUE(s2.XmpData.XmlDoc().Save().contains(QStringLiteral("東京")));
}

}  // namespace
