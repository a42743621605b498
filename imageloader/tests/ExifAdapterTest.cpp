// The EXIF adapter against the exiv2 tool: every tag of every sample file
// with EXIF, in order, with its directory, type, count and values; round
// trips through the encoder; hostile directories.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "AbandonableCall.h"
#include "FileSource.h"
#include "ProcessProbes.h"
#include "SafeFileWrite.h"
#include "ScopedFileSourceThrottle.h"
#include "ScopedIdleLimit.h"
#include "SparseTiffFixtures.h"
#include "TestHelpers.h"
#include "TiffFixtures.h"
#include "U_XmpData.h"
#include "ZELExifAdapter.h"
#include "ZELFileMetaData.h"

namespace {

// The directory the exiv2 tool's group names stand for.
QString DirectoryOfGroup(const QString &group) {
  static const QHash<QString, QString> known = {{"Image", "IFD0"},          {"Photo", "Exif"},
                                                {"GPSInfo", "GPS"},         {"Iop", "Interoperability"},
                                                {"Thumbnail", "IFD1"}};
  if (known.contains(group)) return known[group];
  static const QRegularExpression sub(QStringLiteral("^((Sub)?Image\\d+|SubThumb\\d+|PanasonicRaw)$"));
  return sub.match(group).hasMatch() ? QStringLiteral("SubImage") : QStringLiteral("MakerNote");
}

QString TypeName(quint16 type) {
  static const char *names[] = {"",      "Byte",   "Ascii",  "Short",     "Long",  "Rational", "SByte",
                                "Undefined", "SShort", "SLong", "SRational", "Float", "Double", "Ifd"};
  return type < 14 ? QString::fromLatin1(names[type]) : QStringLiteral("?");
}

// A tag as the exiv2 tool prints it with -pv.
QString Line(const TExifTag &t) {
  QStringList values;
  const QVariant &v = t.Value;
  int count = 0;
  if (v.typeId() == qMetaTypeId<TIntegerList>()) {
    for (qint64 n : v.value<TIntegerList>()) values << QString::number(n);
    count = int(values.size());
  } else if (v.typeId() == qMetaTypeId<TRational>()) {
    const TRational r = v.value<TRational>();
    for (qsizetype i = 0; i + 1 < r.size(); i += 2)
      values << (t.TagType == TExifTagType::ettSRational
                     ? QStringLiteral("%1/%2").arg(r[i]).arg(r[i + 1])
                     : QStringLiteral("%1/%2").arg(quint32(r[i])).arg(quint32(r[i + 1])));
    count = int(values.size());
  } else if (t.TagType == TExifTagType::ettASCII) {
    QByteArray text = v.toByteArray();
    count = int(text.size());
    if (text.indexOf('\0') >= 0) text.truncate(text.indexOf('\0'));
    values << QString::fromLatin1(text);
  } else if (v.typeId() == QMetaType::QByteArray) {
    const QByteArray b = v.toByteArray();
    for (char c : b) values << QString::number(t.TiffType == 6 ? int(qint8(c)) : int(quint8(c)));
    count = int(b.size());
  } else {
    values << QString::number(v.toLongLong());
    count = 1;
  }
  return QStringLiteral("0x%1 %2 %3 %4 %5")
      .arg(t.TagId, 4, 16, QLatin1Char('0'))
      .arg(ExifIfdName(t.Directory), TypeName(t.TiffType))
      .arg(count)
      .arg(values.join(QLatin1Char(' ')));
}

// The tool prints the user comment decoded from its character-set prefix;
// the adapter keeps its bytes. Only its type and count are compared.
QString WithoutComment(const QString &line) {
  return line.startsWith(QLatin1String("0x9286 Exif Undefined ")) ? line.section(QLatin1Char(' '), 0, 3) : line;
}

QStringList ToolLines(const QString &file) {
  QProcess p;
  // -u: the unknown tags too, which the adapter keeps like the rest.
  p.start(QStringLiteral("exiv2"), {QStringLiteral("-u"), QStringLiteral("-pv"), file});
  p.waitForFinished(60000);
  QStringList lines;
  // tag, group, name, type, count, value
  static const QRegularExpression re(QStringLiteral("^(0x[0-9a-f]{4}) (\\S+)\\s+\\S+\\s+(\\S+)\\s+(\\d+)(?:  ?(.*))?$"));
  for (const QByteArray &raw : p.readAllStandardOutput().split('\n')) {
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(raw));
    if (!m.hasMatch()) continue;
    QString line = QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(m.captured(1), DirectoryOfGroup(m.captured(2)), m.captured(3), m.captured(4),
                            m.captured(5).trimmed());
    lines << WithoutComment(line.trimmed());
  }
  return lines;
}

QStringList OurLines(const TExifList &list) {
  QStringList lines;
  for (int i = 0; i < list.Count(); ++i) lines << WithoutComment(Line(list.At(i)).trimmed());
  return lines;
}

// The adapter's tags of a file: the APP1 block of a JPEG, else the file.
bool Decode(const QByteArray &data, TExifList &list) {
  const TJpegLayout layout = JpegLayout(data);
  if (layout.IsJpeg) {
    for (const TJpegSegment &s : layout.Segments)
      if (s.Marker == kMarkerApp1 && JpegPayloadStartsWith(data, s, QByteArray("Exif\0\0", 6)))
        return TZELExifAdapter::DecodeTiffBlock(JpegSegmentPayload(data, s), list);
    return true;
  }
  return TZELExifAdapter::DecodeFileData(data, list);
}

// The adapter's tags of a file read where it lies: the APP1 block of a
// JPEG, else what the library asks of the file.
bool DecodeWhereItLies(const QString &file, TExifList &list, QString *error = nullptr) {
  TFileSource source(file);
  const QByteArray lead = source.Read(0, 2);
  if (lead == QByteArray("\xFF\xD8", 2)) {
    QByteArray data;
    return ReadWholeFile(file, data) && Decode(data, list);
  }
  return TZELExifAdapter::DecodeFile(source, list, error);
}

// ours as the exiv2 tool's lines, the first differences shown.
void ExpectLines(const QStringList &ours, const QStringList &expected) {
  EXPECT_EQ(ours.size(), expected.size());
  int shown = 0;
  for (qsizetype i = 0; i < std::min(ours.size(), expected.size()) && shown < 5; ++i)
    if (ours[i] != expected[i]) {
      ADD_FAILURE() << ours[i].toStdString() << "\n" << expected[i].toStdString();
      ++shown;
    }
}

// Each sample's tags, read whole in memory and read where it lies.
TEST(ExifAdapter, TagListsEqualTheExiv2Tool) {
  const QStringList files = QDir(TestDataFile(QString())).entryList(QDir::Files, QDir::Name);
  int withExif = 0;
  for (const QString &name : files) {
    if (name.endsWith(QLatin1String(".xmp"))) continue;  // sidecars hold XMP, not EXIF
    SCOPED_TRACE(name.toStdString());
    const QStringList expected = ToolLines(TestDataFile(name));
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(TestDataFile(name), data));
    TExifList list, whereItLies;
    Decode(data, list);
    DecodeWhereItLies(TestDataFile(name), whereItLies);
    if (expected.isEmpty()) {
      EXPECT_EQ(list.Count(), 0);
      EXPECT_EQ(whereItLies.Count(), 0);
      continue;
    }
    ++withExif;
    ExpectLines(OurLines(list), expected);
    ExpectLines(OurLines(whereItLies), expected);
  }
  EXPECT_GE(withExif, 25);
}

}  // namespace

namespace {

// Interoperability tag 1 ("R98") sits beside the GPS directory's tag 1 in
// GoPro.jpg and Google.jpg: only the GPS one is the latitude reference.
TEST(FileMetaData, GpsReferenceOnlyFromTheGpsDirectory) {
  const struct {
    const char *Name;
    const char *LatitudeRef;
  } cases[] = {{"GoPro.jpg", "N"}, {"Google.jpg", "N"}, {"Nikon.jpg", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TZELMetaData m;
    TMetaDataType kinds = mtExif | mtOrientation;
    ASSERT_TRUE(LoadFileMetaData(TestDataFile(c.Name), m, kinds));
    EXPECT_EQ(m.ExifData().GpsLatitudeRef(), QString::fromLatin1(c.LatitudeRef));
    EXPECT_FALSE(kinds & mtExif);
    EXPECT_TRUE(m.HasEXIF());
  }
}

TEST(FileMetaData, KindsFilledFromOneRead) {
  struct Case {
    const char *Name;
    TMetaDataType Left;  // of everything asked
    int Width, Height;
  } cases[] = {
      {"IPTC.jpg", mtExif | mtOrientation | mtICC | mtZEL | mtXMP, 8, 8},
      {"GPS.jpg", mtICC | mtZEL | mtXMP, 120, 80},
      {"MWG.jpg", mtICC | mtZEL, 8, 8},
      {"Nikon.nef", mtIPTC | mtICC | mtZEL | mtXMP, 3039, 2014},
      // IPTC in FotoStation's records after the picture.
      {"FotoStation.jpg", mtExif | mtOrientation | mtICC | mtZEL | mtXMP, 8, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TZELMetaData m;
    TMetaDataType kinds = 0xFF;
    QString error;
    ASSERT_TRUE(LoadFileMetaData(TestDataFile(c.Name), m, kinds, &error)) << error.toStdString();
    EXPECT_EQ(int(kinds), int(c.Left));
    EXPECT_EQ(m.ImageData().FWidth, c.Width);
    EXPECT_EQ(m.ImageData().FHeight, c.Height);
    EXPECT_GT(m.SystemData().FSize, 0);
  }
  TZELMetaData m;
  TMetaDataType kinds = 0xFF;
  QString error;
  EXPECT_FALSE(LoadFileMetaData(TestDataFile("missing.jpg"), m, kinds, &error));
  EXPECT_EQ(kinds, 0xFF);
  EXPECT_FALSE(error.isEmpty());
}

// FotoStation's trailer records, whole and damaged: the IPTC datasets of a
// sound one are read, a damaged one gives no IPTC and no more.
TEST(FileMetaData, FotoStationTrailer) {
  QTemporaryDir dir;
  QFile sample(TestDataFile("FotoStation.jpg"));
  ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
  const QByteArray whole = sample.readAll();
  // The IPTC record (4,000 bytes of datasets and its footer) is followed by
  // a 58-byte record of another type.
  const qsizetype iptcFooter = whole.size() - 58 - 10;
  ASSERT_EQ(whole.mid(iptcFooter, 10), QByteArray::fromHex("000100000faaa1b2c3d4"));
  struct Case {
    const char *Label;
    QByteArray Data;
    bool Read;
  } cases[] = {
      {"as written", whole, true},
      {"without the last record", whole.left(whole.size() - 58), true},
      {"a broken signature", QByteArray(whole).replace(whole.size() - 1, 1, QByteArray(1, '\0')), false},
      {"a length past the start", QByteArray(whole).replace(whole.size() - 8, 4, QByteArray::fromHex("7fffffff")),
       false},
      {"a length shorter than the footer",
       QByteArray(whole).replace(whole.size() - 8, 4, QByteArray::fromHex("00000004")), false},
      {"the IPTC record cut", whole.left(iptcFooter - 100) + whole.mid(iptcFooter), false},
      {"no trailer", whole.left(whole.indexOf(QByteArray("\xFF\xD9", 2)) + 2), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Label);
    const QString file = dir.filePath(QStringLiteral("f.jpg"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(c.Data);
    out.close();
    TZELMetaData m;
    TMetaDataType kinds = mtIPTC;
    ASSERT_TRUE(LoadFileMetaData(file, m, kinds));
    EXPECT_EQ(kinds == 0, c.Read);
    QString caption;
    for (const TIptcSegment &s : m.IptcData.IptcSegments().Items())
      if (s.IptcType == TIptcData::dsDescription) caption = QString::fromUtf8(s.Value);
    EXPECT_EQ(caption, c.Read ? QStringLiteral("Caption *** Local Caption *** Local Caption") : QString());
  }
}

// Decode, encode and decode again: the same tags of the directories a block
// carries, every value kept.
TEST(ExifAdapter, EncodeDecodeRoundTrips) {
  for (const char *name : {"Canon.jpg", "GPS.jpg", "GoPro.jpg", "NikonD70.jpg", "ExifTool.tif"}) {
    SCOPED_TRACE(name);
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(TestDataFile(name), data));
    TExifList first;
    ASSERT_TRUE(Decode(data, first));
    for (bool little : {true, false}) {
      const QByteArray block = TZELExifAdapter::EncodeTiffBlock(first, little);
      ASSERT_FALSE(block.isEmpty());
      EXPECT_EQ(block.left(2), little ? QByteArray("II") : QByteArray("MM"));
      TExifList second;
      ASSERT_TRUE(TZELExifAdapter::DecodeTiffBlock(block, second));
      QStringList before, after;
      // What the encoder leaves out or lays out anew: maker notes and
      // sub-images, the thumbnail's position, directory pointers, and
      // IFD0 tags that describe uncompressed strips.
      const QSet<int> laidOut = {0x8769, 0x8825, 0xA005, 0x0201, 0x0202, 0x0111, 0x0117, 0x0116,
                                 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0115, 0x011C, 0x0153,
                                 0x0142, 0x0143, 0x0144, 0x0145, 0x014A, 0x0152, 0x0154, 0x0155,
                                 0x83BB /* IPTC, which JPEG files keep in APP13 */};
      for (const TExifList *l : {&first, &second})
        for (int i = 0; i < l->Count(); ++i) {
          const TExifTag &t = l->At(i);
          if (t.Directory == eiMakerNote || t.Directory == eiSubImage || laidOut.contains(t.TagId)) continue;
          if (t.TagId == 0x927C) continue;  // the maker note block is rewritten
          (l == &first ? before : after) << Line(t);
        }
      before.sort();
      after.sort();
      QStringList lost, gained;
      for (const QString &l : before)
        if (!after.contains(l)) lost << l;
      for (const QString &l : after)
        if (!before.contains(l)) gained << l;
      EXPECT_TRUE(lost.isEmpty() && gained.isEmpty())
          << "lost: " << lost.join(" | ").left(600).toStdString() << "\ngained: " << gained.join(" | ").left(600).toStdString();
    }
  }
  // A list made by hand, directories unknown: GPS numbers go to GPS.
  TExifList list;
  TExifTag &ref = list.Add();
  ref.TagId = 1;
  ref.TagType = TExifTagType::ettASCII;
  ref.Value = QByteArray("S\0", 2);
  TExifTag &several = list.Add();
  several.TagId = 0x0214;
  several.TagType = TExifTagType::ettShort;
  several.Value = QVariant::fromValue(TIntegerList{1, 65535, 3});
  const QByteArray block = TZELExifAdapter::EncodeTiffBlock(list);
  TExifList back;
  ASSERT_TRUE(TZELExifAdapter::DecodeTiffBlock(block, back));
  QStringList got;
  for (int i = 0; i < back.Count(); ++i) got << Line(back.At(i));
  ASSERT_EQ(back.Count(), 3) << got.join(" | ").toStdString();  // the GPS pointer too
  bool sawGps = false, sawShorts = false;
  for (int i = 0; i < back.Count(); ++i) {
    const TExifTag &t = back.At(i);
    if (t.TagId == 1 && t.Directory == eiGps) sawGps = t.Value.toByteArray().startsWith("S");
    if (t.TagId == 0x0214)
      sawShorts = t.Directory == eiIfd0 && t.Value.value<TIntegerList>() == TIntegerList{1, 65535, 3};
  }
  EXPECT_TRUE(sawGps);
  EXPECT_TRUE(sawShorts);
}

QByteArray Tiff(const QByteArray &body) { return QByteArray("II*\0\x08\0\0\0", 8) + body; }
QByteArray U16(quint16 v) {
  QByteArray b(2, '\0');
  qToLittleEndian(v, b.data());
  return b;
}
QByteArray U32(quint32 v) {
  QByteArray b(4, '\0');
  qToLittleEndian(v, b.data());
  return b;
}
QByteArray Entry(quint16 tag, quint16 type, quint32 count, quint32 value) {
  return U16(tag) + U16(type) + U32(count) + U32(value);
}

std::vector<QByteArray> HostileTiffs() {
  return {
      // IFD0 whose next-directory pointer loops back to itself.
      Tiff(U16(1) + Entry(0x010F, 2, 4, 0x41414141) + U32(8)),
      // The Exif pointer points at IFD0.
      Tiff(U16(1) + Entry(0x8769, 4, 1, 8) + U32(0)),
      // A count of 2^32-1 SHORTs.
      Tiff(U16(1) + Entry(0x0112, 3, 0xFFFFFFFF, 26) + U32(0)),
      // Offsets past the end.
      Tiff(U16(2) + Entry(0x010F, 2, 100, 0x7FFFFFF0) + Entry(0x8825, 4, 1, 0xFFFFFF00) + U32(0xFFFFFFF0)),
      // An entry count past the end.
      Tiff(U16(0xFFFF)),
      QByteArray("MM\0*\xFF\xFF\xFF\xFF", 8),
      QByteArray("XX", 2),
  };
}

// Samples cut short at a few places, and damaged every 97 bytes.
std::vector<QByteArray> CutAndDamaged(const QByteArray &data) {
  std::vector<QByteArray> out;
  for (qsizetype cut : {qsizetype(16), qsizetype(200), data.size() / 3, data.size() - 1})
    out.push_back(data.left(cut));
  QByteArray damaged = data.left(std::min<qsizetype>(data.size(), 70000));
  for (qsizetype i = 20; i < damaged.size(); i += 97) damaged[i] = char(0xFF);
  out.push_back(damaged);
  return out;
}

TEST(ExifAdapter, HostileDirectoriesGiveCleanAnswers) {
  for (const QByteArray &block : HostileTiffs()) {
    TExifList list;
    QString error;
    TZELExifAdapter::DecodeTiffBlock(block, list, &error);
    TZELMetaData m;
    for (int i = 0; i < list.Count(); ++i) m.FillExifData(&list.At(i));
    TZELExifAdapter::EncodeTiffBlock(list);
  }
  TExifList list;
  EXPECT_FALSE(TZELExifAdapter::DecodeFileData(QByteArray("not an image at all"), list));
  EXPECT_FALSE(TZELExifAdapter::DecodeFileData(QByteArray(), list));
  // Every real file cut short and damaged.
  for (const char *name : {"NikonD70.jpg", "ExifTool.tif", "Nikon.nef", "Canon.jpg"}) {
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(TestDataFile(name), data));
    for (const QByteArray &bad : CutAndDamaged(data)) {
      TExifList l;
      Decode(bad, l);
    }
  }
}

// Whatever a file holds, hostile, cut short or damaged, reading it where it
// lies answers as reading it whole did, tag for tag.
TEST(ExifAdapter, FilesReadWhereTheyLieAnswerAsWholeReads) {
  std::vector<QByteArray> files = HostileTiffs();
  for (const char *name : {"ExifTool.tif", "Nikon.nef", "CanonRaw.cr2", "DNG.dng", "Panasonic.rw2",
                           "FujiFilm.raf", "Photoshop.psd", "PNG.png", "RIFF.webp", "Jpeg2000.jp2"}) {
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(TestDataFile(name), data));
    files.push_back(data);
    for (const QByteArray &bad : CutAndDamaged(data)) files.push_back(bad);
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("file"));
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "file " << i);
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                out.write(files[i]) == files[i].size());
    out.close();
    TExifList whole, whereItLies;
    const bool read = TZELExifAdapter::DecodeFileData(files[i], whole);
    EXPECT_EQ(DecodeWhereItLies(path, whereItLies), read);
    ExpectLines(OurLines(whereItLies), OurLines(whole));
  }
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// An EXIF tag's value as text, for the checks below.
QString TagText(const TExifList &list, qint32 id) {
  const TExifTag *tag = list.GetTagById(id);
  return tag ? ExifTagValueText(*tag) : QString();
}

// The metadata of a file past every limit on reading a file whole (a 600 MB
// scan, striped or tiled, in either byte order, and a file whose directories
// are 100 MB apart with nothing between them named) reads the directories
// at its start and its end, and nothing of the rest: the tags the exiv2
// tool finds, from a few kilobytes.
TEST(FileMetaData, AFilePastTheOldCapsReadsOnlyItsDirectories) {
  QTemporaryDir dir;
  const struct {
    const char *Label;
    bool BigEndian;
    const char *Pixels;
  } cases[] = {{"strips", false, "strips"},
               {"big-endian strips", true, "strips"},
               {"tiles", false, "tiles"},
               {"a hole no directory names", true, "hole"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Label);
    const QString file = dir.filePath(QStringLiteral("large.tif"));
    const qint64 size = WriteLargeTiff(file, c.BigEndian, QString::fromLatin1(c.Pixels));
    ASSERT_GT(size, std::strcmp(c.Pixels, "hole") == 0 ? 100000000 : 600000000);
    const TFileSourceCounts before = FileSourceCounts();
    TZELMetaData m;
    TMetaDataType kinds = kFileMetaDataKinds;
    QString error;
    {
      // The chain's shared head holds the file's first bytes, not the file.
      TFileHeadScope scope(file);
      ASSERT_TRUE(LoadFileMetaData(file, m, kinds, &error)) << error.toStdString();
      EXPECT_LE(scope.Head.size(), 64 * 1024);
    }
    const std::uint64_t read = FileSourceCounts().Bytes - before.Bytes;
    EXPECT_LT(read, 256u * 1024) << "bytes read";
    EXPECT_FALSE(kinds & mtExif);
    EXPECT_EQ(TagText(m.ExifList, 271), QStringLiteral("Lumivue Scan"));
    EXPECT_EQ(TagText(m.ExifList, 36867), QStringLiteral("2024:05:06 07:08:09"));
    EXPECT_EQ(m.ExifData().FIsoSpeed, 400);
    EXPECT_EQ(m.SystemData().FSize, size);
    ExpectLines(OurLines(m.ExifList), ToolLines(file));
    ASSERT_TRUE(QFile::remove(file));
  }
}

// A layered TIFF's layers (ImageSourceData) are pixel data too: neither read
// nor copied into the tag list.
TEST(FileMetaData, LayerDataIsNotRead) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("layered.tif"));
  TSparseTiff tiff(false);
  qint64 values = 4096 + 300 + 200000000;
  tiff.Directory(8,
                 {tiff.Long(256, 10),
                  tiff.Long(257, 10),
                  tiff.Short(258, 8),
                  tiff.Short(259, 1),
                  tiff.Short(262, 1),
                  tiff.Long(273, 4096),
                  tiff.Long(278, 10),
                  tiff.Long(279, 100),
                  tiff.Text(271, "Layered"),
                  {37724, 7, 200000000, {}, 4096 + 300}},
                 0, values);
  ASSERT_TRUE(tiff.Write(file, values + 16));
  const TFileSourceCounts before = FileSourceCounts();
  TZELMetaData m;
  TMetaDataType kinds = mtExif;
  ASSERT_TRUE(LoadFileMetaData(file, m, kinds));
  EXPECT_LT(FileSourceCounts().Bytes - before.Bytes, 256u * 1024);
  EXPECT_EQ(TagText(m.ExifList, 271), QStringLiteral("Layered"));
  const TExifTag *layers = m.ExifList.GetTagById(37724);
  EXPECT_TRUE(!layers || layers->Value.toByteArray().isEmpty());
}

// Read slowly through, a metadata read reports its blocks as progress and
// is never taken for one that stalls; given up, it stops at its next block
// and says why.
TEST(FileMetaData, ASlowReadEndsReturnedAndAGivenUpOneStops) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("slow.tif"));
  TSparseTiff tiff(false);
  qint64 values = 4096 + 1000000;
  tiff.Directory(
      8,
      {tiff.Long(256, 1000), tiff.Long(257, 1000), tiff.Short(258, 8), tiff.Short(259, 1), tiff.Short(262, 1),
       tiff.Long(273, 4096), tiff.Long(278, 1000), tiff.Long(279, 1000000), tiff.Text(271, "Slow Disk"),
       tiff.Text(305, "a text long enough to need a block of its own")},
      0, values);
  ASSERT_TRUE(tiff.Write(file, values + 16));
  // A block of 1 KiB every 20 ms: some 70 blocks, over a second in all, while
  // the watchdog gives up a call that makes no progress for 250 ms.
  const TScopedIdleLimit idle(250ms);
  const TScopedFileSourceThrottle throttle(20ms, 1024);
  TCallRules rules;
  rules.Watched = true;
  {
    const TCancelScope scope(std::make_shared<TCancelFlag>());
    TCallEnd end = TCallEnd::NotStarted;
    const std::optional<QString> make = RunAbandonable(
        [file] {
          TZELMetaData m;
          TMetaDataType kinds = mtExif;
          return LoadFileMetaData(file, m, kinds) ? TagText(m.ExifList, 271) : QString();
        },
        rules, &end);
    EXPECT_EQ(int(end), int(TCallEnd::Returned));
    EXPECT_EQ(make.value_or(QString()), QStringLiteral("Slow Disk"));
  }
  const auto flag = std::make_shared<TCancelFlag>();
  const TCancelScope scope(flag);
  const std::uint64_t reads = FileSourceCounts().Reads, bytes = FileSourceCounts().Bytes;
  std::thread raiser([&] {
    WaitUntil([&] { return FileSourceCounts().Reads >= reads + 3; });
    flag->Raise();
  });
  TZELMetaData m;
  TMetaDataType kinds = mtExif;
  QString error;
  EXPECT_FALSE(LoadFileMetaData(file, m, kinds, &error));
  raiser.join();
  EXPECT_NE(error.indexOf(QLatin1String("given up")), -1) << error.toStdString();
  // It stopped inside the first 64 KiB it had to read.
  EXPECT_LT(FileSourceCounts().Bytes - bytes, 64u * 1024);
  EXPECT_EQ(m.ExifList.Count(), 0);
}

}  // namespace

namespace {

// The size LibRaw's own tool gives a raw file's developed picture ("Output
// size"), empty when it reads none.
QSize RawIdentifySize(const QString &file) {
  QProcess p;
  p.start(QStringLiteral("raw-identify"), {QStringLiteral("-v"), file});
  if (!p.waitForFinished(60000)) return {};
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Output size:\\s+(\\d+) x (\\d+)"))
                                        .match(QString::fromLatin1(p.readAllStandardOutput()));
  return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

}  // namespace

// A raw file keeps a small preview in its first directory, marked a
// reduced-resolution image (NewSubfileType 1), and its picture in a further
// one: the EXIF size is the picture's, not the preview's. Through the
// adapter, the main image's directory; through the one-file reader, the
// picture the file develops into (LibRaw's own tool says which); a file
// whose first directory is its picture keeps that one's size.
TEST(FileMetaData, APreviewInTheFirstDirectoryIsNotThePicturesSize) {
  ZEL_REQUIRE_TESTDATA();
  if (QStandardPaths::findExecutable(QStringLiteral("raw-identify")).isEmpty())
    GTEST_SKIP() << "raw-identify (libraw-bin) is not installed";
  QTemporaryDir dir;
  const QString made = dir.filePath(QStringLiteral("made.dng"));
  {
    QFile out(made);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(DngWithPreview(480, 640, 160, 120));
  }
  struct {
    QString File;
    QSize Main;  // the main image's directory; empty: IFD0 is the picture
    QSize Exif;
  } cases[] = {
      {TestDataFile("Nikon.nef"), {3040, 2014}, RawIdentifySize(TestDataFile("Nikon.nef"))},
      {TestDataFile("DNG.dng"), {3516, 2328}, RawIdentifySize(TestDataFile("DNG.dng"))},
      {made, {480, 640}, RawIdentifySize(made)},
      {TestDataFile("ExifTool.tif"), {}, {160, 120}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File.toStdString());
    ASSERT_TRUE(c.Exif.isValid());
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(c.File, data));
    TExifList list;
    ASSERT_TRUE(TZELExifAdapter::DecodeFileData(data, list));
    int width = -1, height = -1;
    EXPECT_EQ(TZELExifAdapter::MainImageSize(list, width, height), c.Main.isValid());
    if (c.Main.isValid()) {
      EXPECT_EQ(QSize(width, height), c.Main);
    }
    TZELMetaData m;
    TMetaDataType kinds = mtExif | mtImage;
    ASSERT_TRUE(LoadFileMetaData(c.File, m, kinds));
    EXPECT_EQ(QSize(m.ExifData().FImageWidth, m.ExifData().FImageHeight), c.Exif);
    EXPECT_EQ(QSize(m.ImageData().FWidth, m.ImageData().FHeight), c.Exif);
  }
}
