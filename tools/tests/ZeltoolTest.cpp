// zeltool against the real metadata tools: what exiftool and exiv2 write, we
// read; what we write, they read; and nothing outside the rewritten segments
// changes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSize>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>

#include "CardMount.h"
#include "FileNameText.h"
#include "JpegFixtures.h"
#include "NewFile.h"
#include "ProcessProbes.h"
#include "SafeFileWrite.h"
#include "SparseTiffFixtures.h"
#include "StopAt.h"
#include "TestHelpers.h"
#include "U_XmpData.h"
#include "U_ZELMetaData.h"
#include "ZelRegistry.h"

namespace {

struct TZeltool {
  int ExitCode = -1;
  QJsonObject Json;
  QByteArray Out, Err;
};

TZeltool RunZeltool(const QStringList &args,
                    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(environment);
  p.start(QStringLiteral(ZEL_ZELTOOL), args);
  p.waitForFinished(60000);
  TZeltool r;
  r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.Out = p.readAllStandardOutput();
  r.Err = p.readAllStandardError();
  r.Json = QJsonDocument::fromJson(r.Out).object();
  return r;
}

QJsonObject ExiftoolJson(const QString &file, const QStringList &tags) {
  const TToolRun run =
      RunTool(QStringLiteral("exiftool"),
              QStringList{QStringLiteral("-j"), QStringLiteral("-G1")} + tags + QStringList{file});
  return QJsonDocument::fromJson(run.Out).array().at(0).toObject();
}

#define REQUIRE_TOOL(name)                                                        \
  if (QStandardPaths::findExecutable(QStringLiteral(name)).isEmpty()) {           \
    GTEST_SKIP() << name " is not installed; interoperation with it not checked"; \
  }

class Zeltool : public ::testing::Test {
 protected:
  // Where a row runs: 0 the local disk, 1 a FAT card, 2 an exFAT card
  // (through FUSE, made in card); empty for a card that could not be
  // mounted, noted in notMounted.
  QString PlaceFolder(int where, std::optional<TCardMount> &card, QStringList &notMounted) {
    if (where == 0) return FDir.path();
    card.emplace(where == 1 ? TCardMount::Fat : TCardMount::ExFat, TCardMount::Fuse);
    if (!CardMountedOrNoted(*card, notMounted)) return QString();
    RecordProperty(where == 1 ? "fat_card" : "exfat_card", card->What().toStdString());
    return card->Folder();
  }
  QString Place(const QString &name, const QByteArray &data) {
    const QString file = FDir.filePath(name);
    EXPECT_TRUE(ReplaceFileContents(file, data));
    return file;
  }
  QTemporaryDir FDir;
};

TEST_F(Zeltool, ReadsWhatExiftoolWrites) {
  REQUIRE_TOOL("exiftool");
  ZEL_REQUIRE_TESTDATA();
  const QString file = Place(QStringLiteral("e.jpg"), SmallJpeg());
  const TToolRun run =
      RunTool(QStringLiteral("exiftool"),
              {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
               QStringLiteral("-XMP-xmp:Rating=3"), QStringLiteral("-XMP-microsoft:RatingPercent=50"),
               QStringLiteral("-IFD0:Rating=2"), QStringLiteral("-IFD0:RatingPercent=25"),
               QStringLiteral("-IFD0:Orientation#=6"), QStringLiteral("-IPTC:Keywords=één"),
               QStringLiteral("-IPTC:Keywords=two"), QStringLiteral("-IPTC:City=Gent"),
               QStringLiteral("-ICC_Profile<=") + TestDataFile("ICC_Profile.icc"), file});
  ASSERT_EQ(run.ExitCode, 0) << run.Err.constData();

  const TZeltool z = RunZeltool({QStringLiteral("meta"), file});
  ASSERT_EQ(z.ExitCode, 0) << z.Err.constData();
  const QJsonObject ratings = z.Json[QStringLiteral("ratings")].toObject();
  EXPECT_EQ(ratings[QStringLiteral("xmp")].toInt(), 3);
  EXPECT_EQ(ratings[QStringLiteral("microsoftPhoto")].toInt(), 50);
  EXPECT_EQ(ratings[QStringLiteral("exif")].toInt(), 2);
  EXPECT_EQ(ratings[QStringLiteral("exifPercent")].toInt(), 25);
  EXPECT_EQ(z.Json[QStringLiteral("rating")].toInt(), 3);
  EXPECT_EQ(z.Json[QStringLiteral("orientation")].toInt(), 6);
  const QJsonArray iptc = z.Json[QStringLiteral("iptc")].toArray();
  QStringList values;
  for (const QJsonValue &v : iptc) values << v.toObject()[QStringLiteral("value")].toString();
  EXPECT_TRUE(values.contains(QStringLiteral("één")));
  EXPECT_TRUE(values.contains(QStringLiteral("two")));
  EXPECT_TRUE(values.contains(QStringLiteral("Gent")));
  EXPECT_EQ(z.Json[QStringLiteral("iccProfileSize")].toInt(),
            QFileInfo(TestDataFile("ICC_Profile.icc")).size());
}

TEST_F(Zeltool, ReadsWhatExiv2Writes) {
  REQUIRE_TOOL("exiv2");
  const QString file = Place(QStringLiteral("x.jpg"), SmallJpeg());
  const TToolRun run =
      RunTool(QStringLiteral("exiv2"),
              {QStringLiteral("-M"), QStringLiteral("set Xmp.xmp.Rating 4"), QStringLiteral("-M"),
               QStringLiteral("set Exif.Image.Rating 1"), QStringLiteral("-M"),
               QStringLiteral("set Exif.Image.RatingPercent 1"), QStringLiteral("-M"),
               QStringLiteral("add Iptc.Application2.Keywords k1"), QStringLiteral("-M"),
               QStringLiteral("add Iptc.Application2.Keywords k2"), QStringLiteral("mo"), file});
  ASSERT_EQ(run.ExitCode, 0) << run.Err.constData();
  const TZeltool z = RunZeltool({QStringLiteral("meta"), file});
  ASSERT_EQ(z.ExitCode, 0) << z.Err.constData();
  const QJsonObject ratings = z.Json[QStringLiteral("ratings")].toObject();
  EXPECT_EQ(ratings[QStringLiteral("xmp")].toInt(), 4);
  EXPECT_EQ(ratings[QStringLiteral("exif")].toInt(), 1);
  EXPECT_EQ(z.Json[QStringLiteral("rating")].toInt(), 4);
  EXPECT_EQ(z.Json[QStringLiteral("iptc")].toArray().size(), 2);
}

TEST_F(Zeltool, RateIsReadByExiftoolAndExiv2AndKeepsTheOtherBytes) {
  REQUIRE_TOOL("exiftool");
  // A file with EXIF (II order), XMP with other text, IPTC and a comment.
  const QString file = Place(QStringLiteral("r.jpg"), SmallJpeg());
  const TToolRun prep =
      RunTool(QStringLiteral("exiftool"),
              {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
               QStringLiteral("-ExifByteOrder=Little-endian"), QStringLiteral("-IFD0:Rating=1"),
               QStringLiteral("-IFD0:RatingPercent=1"), QStringLiteral("-IFD0:Make=Cam"),
               QStringLiteral("-XMP-dc:Title=Ærø – 東京"), QStringLiteral("-XMP-xmp:Rating=1"),
               QStringLiteral("-IPTC:Keywords=k"), QStringLiteral("-Comment=keep me"), file});
  ASSERT_EQ(prep.ExitCode, 0) << prep.Err.constData();
  QByteArray before;
  ASSERT_TRUE(ReadWholeFile(file, before));

  const TZeltool z = RunZeltool({QStringLiteral("rate"), file, QStringLiteral("4")});
  ASSERT_EQ(z.ExitCode, 0) << z.Err.constData();

  const QJsonObject tags =
      ExiftoolJson(file, {QStringLiteral("-a"), QStringLiteral("-n"), QStringLiteral("-Rating"),
                          QStringLiteral("-RatingPercent"), QStringLiteral("-Title"), QStringLiteral("-Make"),
                          QStringLiteral("-Warning")});
  EXPECT_EQ(tags[QStringLiteral("IFD0:Rating")].toInt(), 4);
  EXPECT_EQ(tags[QStringLiteral("IFD0:RatingPercent")].toInt(), 75);
  EXPECT_EQ(tags[QStringLiteral("XMP-xmp:Rating")].toInt(), 4);
  EXPECT_EQ(tags[QStringLiteral("XMP-microsoft:RatingPercent")].toInt(), 75);
  EXPECT_EQ(tags[QStringLiteral("XMP-dc:Title")].toString(), QStringLiteral("Ærø – 東京"));
  EXPECT_EQ(tags[QStringLiteral("IFD0:Make")].toString(), QStringLiteral("Cam"));
  EXPECT_FALSE(tags.contains(QStringLiteral("ExifTool:Warning")))
      << tags[QStringLiteral("ExifTool:Warning")].toString().toStdString();

  if (!QStandardPaths::findExecutable(QStringLiteral("exiv2")).isEmpty()) {
    const TToolRun exiv2 =
        RunTool(QStringLiteral("exiv2"),
                {QStringLiteral("-q"), QStringLiteral("-K"), QStringLiteral("Xmp.xmp.Rating"),
                 QStringLiteral("-K"), QStringLiteral("Exif.Image.Rating"), QStringLiteral("-Pv"), file});
    EXPECT_EQ(exiv2.Out.simplified(), QByteArray("4 4")) << exiv2.Err.constData();
  }

  // Byte for byte: only the XMP segment and the two EXIF values differ.
  QByteArray after;
  ASSERT_TRUE(ReadWholeFile(file, after));
  const TJpegLayout a = JpegLayout(before), b = JpegLayout(after);
  ASSERT_EQ(a.Segments.size(), b.Segments.size());
  for (int i = 0; i < a.Segments.size(); ++i) {
    const QByteArray sa = before.mid(a.Segments[i].Start(), a.Segments[i].Length + 2);
    const QByteArray sb = after.mid(b.Segments[i].Start(), b.Segments[i].Length + 2);
    if (JpegPayloadStartsWith(before, a.Segments[i], TXmpData::Identifier())) continue;
    if (JpegPayloadStartsWith(before, a.Segments[i], QByteArray("Exif\0\0", 6))) {
      ASSERT_EQ(sa.size(), sb.size());
      int differing = 0;
      for (int k = 0; k < sa.size(); ++k) differing += sa[k] != sb[k];
      EXPECT_EQ(differing, 2);  // the low bytes of the two SHORT values
      continue;
    }
    EXPECT_EQ(sa, sb) << "segment " << i;
  }
  EXPECT_EQ(before.mid(a.ScanStart), after.mid(b.ScanStart));

  // zeltool reads its own writing, and the record agrees.
  const TZeltool meta = RunZeltool({QStringLiteral("meta"), file});
  EXPECT_EQ(meta.Json[QStringLiteral("rating")].toInt(), 4);
  EXPECT_EQ(meta.Json[QStringLiteral("interest")].toInt(), 4);
  // Lowering works although the file's own values said more.
  ASSERT_EQ(RunZeltool({QStringLiteral("rate"), file, QStringLiteral("0")}).ExitCode, 0);
  EXPECT_EQ(RunZeltool({QStringLiteral("meta"), file}).Json[QStringLiteral("rating")].toInt(), 0);
}

// Lumivue's "Update rating in EXIF/XMP metadata", as Lumivue stores it.
void StoreRatingsInPictures(bool on) {
  ASSERT_TRUE(TZelRegistry::WriteString(
      TRegRoot::HKEY_CURRENT_USER, QStringLiteral("Software\\Tenvaro\\Lumivue\\settings"),
      QStringLiteral("UpdateExifXmpRating"), on ? QStringLiteral("TRUE") : QStringLiteral("FALSE")));
}

// The rating a file's own metadata holds as exiftool and exiv2 read it:
// IFD0's Rating, else the XMP rating (of the sidecar for a PNG); -1 for none.
int ToolRating(const QString &tool, const QString &file) {
  const bool png = file.endsWith(QLatin1String(".png"));
  const QString read = png ? TXmpData::SidecarName(file) : file;
  if (tool == QLatin1String("exiftool")) {
    const QJsonObject tags = ExiftoolJson(
        read, {QStringLiteral("-n"), QStringLiteral("-IFD0:Rating"), QStringLiteral("-XMP-xmp:Rating")});
    return tags[png ? QStringLiteral("XMP-xmp:Rating") : QStringLiteral("IFD0:Rating")].toInt(-1);
  }
  const TToolRun run = RunTool(QStringLiteral("exiv2"),
                               {QStringLiteral("-q"), QStringLiteral("-K"),
                                png ? QStringLiteral("Xmp.xmp.Rating") : QStringLiteral("Exif.Image.Rating"),
                                QStringLiteral("-Pv"), read});
  bool ok = false;
  const int value = run.Out.trimmed().toInt(&ok);
  return ok ? value : -1;
}

TEST_F(Zeltool, RatingsGoWhereTheyAreReadOrAreRefused) {
  REQUIRE_TOOL("exiftool");
  REQUIRE_TOOL("exiv2");
  REQUIRE_TOOL("heif-enc");
  ZEL_REQUIRE_TESTDATA();
  // Five kinds of picture whose own metadata says four stars: the EXIF of a
  // JPEG, a TIFF, a DNG and a HEIC, the sidecar of a PNG.
  QImage image(32, 24, QImage::Format_RGB32);
  image.fill(qRgb(200, 120, 40));
  const QString png = FDir.filePath(QStringLiteral("source.png"));
  ASSERT_TRUE(image.save(png, "PNG"));
  auto make = [&](const QString &name) {
    const QString file = FDir.filePath(name);
    const QString kind = QFileInfo(name).suffix();
    if (kind == QLatin1String("heic")) {
      EXPECT_EQ(RunTool(QStringLiteral("heif-enc"), {QStringLiteral("-o"), file, png}).ExitCode, 0);
    } else if (kind == QLatin1String("dng")) {
      QByteArray dng;
      EXPECT_TRUE(ReadWholeFile(TestDataFile(QStringLiteral("DNG.dng")), dng));
      EXPECT_TRUE(ReplaceFileContents(file, dng));
    } else {
      EXPECT_TRUE(
          image.save(file, kind == QLatin1String("tif") ? "TIFF" : kind.toUpper().toLatin1().constData()));
    }
    const QStringList tags =
        kind == QLatin1String("png")
            ? QStringList{QStringLiteral("-XMP-xmp:Rating=4"), QStringLiteral("-o"),
                          TXmpData::SidecarName(file)}
            : QStringList{QStringLiteral("-overwrite_original"), QStringLiteral("-IFD0:Rating=4"),
                          QStringLiteral("-IFD0:RatingPercent=75")};
    const TToolRun run =
        RunTool(QStringLiteral("exiftool"), QStringList{QStringLiteral("-q")} + tags + QStringList{file});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
    return file;
  };
  struct TCase {
    const char *Kind;
    bool InPictures;
    int Stars;
    const char *Refusal;  // what the refusal names; written when null
  } cases[] = {
      {"jpg", true, 2, nullptr},
      {"tif", true, 2, nullptr},
      {"dng", true, 2, nullptr},
      {"png", true, 2, nullptr},
      {"heic", true, 2, "its EXIF rating (4 stars)"},  // HEIF's EXIF is not written
      {"heic", true, 5, nullptr},                      // more than the EXIF says: the record holds it
      {"jpg", false, 2, "its EXIF rating (4 stars)"},
      {"tif", false, 2, "its EXIF rating (4 stars)"},
      {"dng", false, 2, "its EXIF rating (4 stars)"},
      {"png", false, 2, "its XMP sidecar"},
      {"tif", false, 5, nullptr},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(QStringLiteral("%1, %2 stars, ratings %3")
                     .arg(QLatin1String(c.Kind))
                     .arg(c.Stars)
                     .arg(c.InPictures ? QLatin1String("into pictures") : QLatin1String("kept out"))
                     .toStdString());
    StoreRatingsInPictures(c.InPictures);
    const QString file =
        make(QStringLiteral("p%1%2.%3").arg(c.Stars).arg(int(c.InPictures)).arg(QLatin1String(c.Kind)));
    QByteArray before, after;
    ASSERT_TRUE(ReadWholeFile(file, before));
    const TZeltool z = RunZeltool({QStringLiteral("rate"), file, QString::number(c.Stars)});
    ASSERT_TRUE(ReadWholeFile(file, after));
    const int read = RunZeltool({QStringLiteral("meta"), file}).Json[QStringLiteral("rating")].toInt(-1);
    if (c.Refusal) {
      EXPECT_EQ(z.ExitCode, 1);
      EXPECT_TRUE(z.Err.contains(file.toUtf8()) && z.Err.contains(c.Refusal)) << z.Err.constData();
      EXPECT_EQ(after, before);
      EXPECT_EQ(read, 4);
      continue;
    }
    EXPECT_EQ(z.ExitCode, 0) << z.Err.constData();
    EXPECT_EQ(read, c.Stars);
    // What the picture or its sidecar holds: the new rating where ratings
    // go into pictures, the old one (untouched) where they are kept out.
    const bool written = c.InPictures && QLatin1String(c.Kind) != QLatin1String("heic");
    if (QLatin1String(c.Kind) != QLatin1String("heic")) {
      EXPECT_EQ(ToolRating(QStringLiteral("exiv2"), file), written ? c.Stars : 4);
    }
    EXPECT_EQ(ToolRating(QStringLiteral("exiftool"), file), written ? c.Stars : 4);
    if (!written) {
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(Zeltool, NewExifSegmentIsReadByTheTools) {
  REQUIRE_TOOL("exiftool");
  const QString file = Place(QStringLiteral("n.jpg"), SmallJpeg());  // no EXIF, no XMP
  const TZeltool z = RunZeltool({QStringLiteral("rate"), file, QStringLiteral("4")});
  ASSERT_EQ(z.ExitCode, 0) << z.Err.constData();
  const QJsonObject tags = ExiftoolJson(
      file, {QStringLiteral("-a"), QStringLiteral("-n"), QStringLiteral("-Rating"),
             QStringLiteral("-RatingPercent"), QStringLiteral("-Warning"), QStringLiteral("-Error")});
  EXPECT_EQ(tags[QStringLiteral("IFD0:Rating")].toInt(), 4);
  EXPECT_EQ(tags[QStringLiteral("IFD0:RatingPercent")].toInt(), 75);
  EXPECT_EQ(tags[QStringLiteral("XMP-xmp:Rating")].toInt(), 4);
  EXPECT_FALSE(tags.contains(QStringLiteral("ExifTool:Warning")));
  EXPECT_FALSE(tags.contains(QStringLiteral("ExifTool:Error")));
  if (QStandardPaths::findExecutable(QStringLiteral("exiv2")).isEmpty()) return;
  const TToolRun exiv2 = RunTool(QStringLiteral("exiv2"), {QStringLiteral("-pa"), file});
  EXPECT_EQ(exiv2.ExitCode, 0) << exiv2.Err.constData();
  EXPECT_TRUE(exiv2.Err.isEmpty()) << exiv2.Err.constData();
  EXPECT_TRUE(exiv2.Out.contains("Exif.Image.RatingPercent                     Short       1  75"))
      << exiv2.Out.constData();
  EXPECT_TRUE(QImage(file).width() == 16);  // still decodes
}

TEST_F(Zeltool, SidecarsBothWays) {
  REQUIRE_TOOL("exiftool");
  const QString png = Place(QStringLiteral("s.png"), "not really a png");
  const QString sidecar = FDir.filePath(QStringLiteral("s.xmp"));
  const TToolRun run = RunTool(QStringLiteral("exiftool"),
                               {QStringLiteral("-q"), QStringLiteral("-XMP-xmp:Rating=2"),
                                QStringLiteral("-XMP-dc:Subject=tag"), QStringLiteral("-o"), sidecar});
  ASSERT_EQ(run.ExitCode, 0) << run.Err.constData();
  const TZeltool z = RunZeltool({QStringLiteral("meta"), png});
  ASSERT_EQ(z.ExitCode, 0) << z.Err.constData();
  EXPECT_EQ(z.Json[QStringLiteral("rating")].toInt(), 2);
  EXPECT_TRUE(z.Json[QStringLiteral("xmp")].toObject()[QStringLiteral("external")].toBool());

  ASSERT_EQ(RunZeltool({QStringLiteral("rate"), png, QStringLiteral("5")}).ExitCode, 0);
  const QJsonObject tags =
      ExiftoolJson(sidecar, {QStringLiteral("-n"), QStringLiteral("-Rating"),
                             QStringLiteral("-RatingPercent"), QStringLiteral("-Subject")});
  EXPECT_EQ(tags[QStringLiteral("XMP-xmp:Rating")].toInt(), 5);
  EXPECT_EQ(tags[QStringLiteral("XMP-microsoft:RatingPercent")].toInt(), 99);
  EXPECT_EQ(tags[QStringLiteral("XMP-dc:Subject")].toString(), QStringLiteral("tag"));
  QByteArray pngBytes;
  ASSERT_TRUE(ReadWholeFile(png, pngBytes));
  EXPECT_EQ(pngBytes, QByteArray("not really a png"));
}

TEST_F(Zeltool, CommentIsAUtf8Record) {
  const QString file = Place(QStringLiteral("c.jpg"), SmallJpeg());
  const QString comment = QStringLiteral("Zoë & \"friends\" <3 – 東京");
  const TZeltool z = RunZeltool({QStringLiteral("comment"), file, comment});
  ASSERT_EQ(z.ExitCode, 0) << z.Err.constData();
  EXPECT_EQ(RunZeltool({QStringLiteral("meta"), file}).Json[QStringLiteral("comment")].toString(), comment);
  if (QStandardPaths::findExecutable(QStringLiteral("getfattr")).isEmpty()) return;
  const TToolRun attr = RunTool(QStringLiteral("getfattr"),
                                {QStringLiteral("-d"), QStringLiteral("-e"), QStringLiteral("text"), file});
  EXPECT_TRUE(attr.Out.contains("user.ZelSummaryInformation")) << attr.Out.constData();
  EXPECT_TRUE(attr.Out.contains("encoding=\\\"UTF-8\\\"")) << attr.Out.constData();
  EXPECT_TRUE(attr.Out.contains(comment.toHtmlEscaped()
                                    .replace(QLatin1String("&quot;"), QLatin1String("&quot;"))
                                    .replace(QLatin1String("\""), QLatin1String("\\\""))
                                    .toUtf8()))
      << attr.Out.constData();
}

TEST_F(Zeltool, FailuresSayWhy) {
  struct TCase {
    QStringList Args;
    int Status;
  } cases[] = {
      {{}, 2},
      {{QStringLiteral("meta")}, 2},
      {{QStringLiteral("meta"), FDir.filePath(QStringLiteral("missing.jpg"))}, 1},
      {{QStringLiteral("rate"), FDir.filePath(QStringLiteral("missing.jpg")), QStringLiteral("3")}, 1},
      {{QStringLiteral("rate"), FDir.path(), QStringLiteral("9")}, 2},
      {{QStringLiteral("comment"), QStringLiteral("/proc/self/comm"), QStringLiteral("x")}, 1},
      // A name that would retitle and clear a terminal, and break the line.
      {{QStringLiteral("meta"), FDir.filePath(QStringLiteral("nope\x1B]0;X\x07\x1B[2J\nsecond.jpg"))}, 1},
      {{QStringLiteral("rate"), FDir.filePath(QStringLiteral("nope\x1B[2J\r\nsecond.jpg")),
        QStringLiteral("3")},
       1},
  };
  for (const TCase &c : cases) {
    const TZeltool z = RunZeltool(c.Args);
    EXPECT_EQ(z.ExitCode, c.Status) << c.Args.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(z.Err.startsWith("zeltool: ")) << z.Err.constData();
    EXPECT_EQ(z.Err.count('\n'), 1);
    for (const char control : {'\x1B', '\x07', '\r'})
      EXPECT_FALSE(z.Err.contains(control)) << z.Err.constData();
    if (c.Args.size() >= 2 && c.Args[1].contains(u'\n')) {
      EXPECT_TRUE(z.Err.contains(OneLineText(c.Args[1]).toUtf8())) << z.Err.constData();
    }
  }
  // A rating patch that cannot be done leaves the file as it was.
  const QByteArray exifLong = Bytes(
      "'Exif' 00 00 'MM' 00 2A 00 00 00 08 00 01 47 46 00 04 00 00 00 01 00 00 00 03 "
      "00 00 00 00");
  const QString file =
      Place(QStringLiteral("long.jpg"), WithSegments(SmallJpeg(), {Segment(0xE1, exifLong)}));
  QByteArray before, after;
  ASSERT_TRUE(ReadWholeFile(file, before));
  const TZeltool z = RunZeltool({QStringLiteral("rate"), file, QStringLiteral("2")});
  EXPECT_EQ(z.ExitCode, 1);
  ASSERT_TRUE(ReadWholeFile(file, after));
  EXPECT_EQ(after, before);
}

// A name that leads to no picture file is told for what it is, by every
// command that reads one; nothing waits on a pipe or reads a device.
TEST_F(Zeltool, SaysWhatANameThatIsNoFileIs) {
  const QString pipe = FDir.filePath(QStringLiteral("pipe.jpg")),
                zero = FDir.filePath(QStringLiteral("zero.jpg")),
                folder = FDir.filePath(QStringLiteral("folder.jpg"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
  ASSERT_TRUE(QDir().mkpath(folder));
  const struct {
    QString File;
    const char *Says;
  } names[] = {{pipe, "is a named pipe"},
               {zero, "is a device"},
               {folder, "is a folder"},
               {FDir.filePath(QStringLiteral("missing.jpg")), "No such file or directory"}};
  for (const auto &n : names) {
    for (const QStringList &args : {QStringList{QStringLiteral("meta"), n.File},
                                    QStringList{QStringLiteral("rate"), n.File, QStringLiteral("3")},
                                    QStringList{QStringLiteral("comment"), n.File, QStringLiteral("x")}}) {
      SCOPED_TRACE(args.join(u' ').toStdString());
      const TZeltool z = RunZeltool(args);
      EXPECT_EQ(z.ExitCode, 1);
      EXPECT_TRUE(z.Err.contains(n.Says)) << z.Err.constData();
      EXPECT_EQ(z.Err.count('\n'), 1);
    }
  }
}

// Help is asked for, not wrong use: every command on standard output, exit 0.
TEST_F(Zeltool, HelpListsEveryCommand) {
  for (const char *asked : {"--help", "-h", "help"}) {
    SCOPED_TRACE(asked);
    const TZeltool z = RunZeltool({QLatin1String(asked)});
    EXPECT_EQ(z.ExitCode, 0);
    EXPECT_TRUE(z.Err.isEmpty()) << z.Err.constData();
    for (const char *command : {"meta FILE", "rate FILE STARS", "comment FILE TEXT", "rotate FILE ANGLE",
                                "load [--mode M] [--kinds N] FILE", "thumb FILE SIZE"})
      EXPECT_TRUE(z.Out.contains(QByteArray("zeltool ") + command)) << command << "\n" << z.Out.constData();
  }
}

// The samples of camera raw and HEIF files are cut down to a few KB: their
// pictures are refused with the reason, by the loader that knew the format
// (not as of no format a loader reads), not developed from data the file
// never held. The raw files' metadata still gives the picture's size, the
// developed one, not that of the preview a DNG or NEF keeps in its first
// TIFF directory.
TEST_F(Zeltool, CutDownSamplesAreRefusedWithTheReason) {
  ZEL_REQUIRE_TESTDATA();
  const struct {
    const char *Name;
    const char *Says;  // on standard error
  } cases[] = {
      {"Nikon.nef",
       "the file holds at most 4812 bytes of raw data, less than its picture of 3040 x 2014 photosites "
       "needs"},
      {"DNG.dng",
       "the file holds at most 1168 bytes of raw data, less than its picture of 3516 x 2328 photosites "
       "needs"},
      {"Panasonic.rw2",
       "the file holds at most 22 bytes of raw data, less than its picture of 3724 x 2754 photosites"},
      {"FujiFilm.raf",
       "the file holds at most 44 bytes of raw data, less than its picture of 4352 x 1444 photosites"},
      {"CanonRaw.cr2",
       "LibRaw finds no raw picture in it: the file holds at most 28 bytes of picture data, less "
       "than its picture of 3516 x 2328 photosites needs"},
      {"QuickTime.heic",
       "libheif cannot make the picture of 1596 x 1064 pixels from the 18 bytes of coded data"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    for (const char *mode : {"fullview", "preview"}) {
      const TZeltool z = RunZeltool({QStringLiteral("load"), QStringLiteral("--mode"), QLatin1String(mode),
                                     TestDataFile(QLatin1String(c.Name))});
      EXPECT_EQ(z.ExitCode, 1) << z.Out.constData();
      EXPECT_TRUE(z.Err.contains(c.Says)) << mode << ": " << z.Err.constData();
      EXPECT_TRUE(z.Err.contains("(LOAD_ERROR)")) << z.Err.constData();
    }
  }
  const TZeltool nef = RunZeltool({QStringLiteral("meta"), TestDataFile(QStringLiteral("Nikon.nef"))});
  ASSERT_EQ(nef.ExitCode, 0) << nef.Err.constData();
  EXPECT_EQ(nef.Json[QStringLiteral("width")].toInt(), 3039);
  EXPECT_EQ(nef.Json[QStringLiteral("height")].toInt(), 2014);
}

// zeltool meta gives the picture's size of every format, the size the
// loaders deliver: for the common formats the one exiftool reads in the
// file, for camera raw files the picture LibRaw develops (its own tool's
// "Output size"), also where the raw data is cut away. The CR2 sample, in
// which LibRaw finds no picture, states none either tool reads.
TEST_F(Zeltool, MetaGivesThePictureSizeOfEveryFormat) {
  REQUIRE_TOOL("exiftool");
  REQUIRE_TOOL("raw-identify");
  ZEL_REQUIRE_TESTDATA();
  const QStringList raws = {"Nikon.nef", "DNG.dng", "Panasonic.rw2", "FujiFilm.raf", "CanonRaw.cr2"};
  const QStringList others = {"Canon.jpg",    "ExifTool.tif",  "PNG.png",   "GIF.gif",       "BMP.bmp",
                              "Jpeg2000.jp2", "Photoshop.psd", "RIFF.webp", "QuickTime.heic"};
  QStringList table;
  for (const QString &name : others + raws) {
    SCOPED_TRACE(name.toStdString());
    const QString file = TestDataFile(name);
    QSize expected(0, 0);
    if (raws.contains(name)) {
      const TToolRun run = RunTool(QStringLiteral("raw-identify"), {QStringLiteral("-v"), file});
      const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Output size:\\s+(\\d+) x (\\d+)"))
                                            .match(QString::fromLatin1(run.Out));
      if (m.hasMatch()) expected = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    } else {
      const QStringList size =
          ExiftoolJson(file, {QStringLiteral("-n"), QStringLiteral("-Composite:ImageSize")})
              .value(QStringLiteral("Composite:ImageSize"))
              .toString()
              .split(u' ');
      ASSERT_EQ(size.size(), 2);
      expected = QSize(size[0].toInt(), size[1].toInt());
    }
    const TZeltool z = RunZeltool({QStringLiteral("meta"), file});
    ASSERT_EQ(z.ExitCode, 0) << z.Err.constData();
    const QSize meta(z.Json[QStringLiteral("width")].toInt(), z.Json[QStringLiteral("height")].toInt());
    EXPECT_EQ(meta, expected);
    table << QStringLiteral("%1 %2x%3").arg(name).arg(meta.width()).arg(meta.height());
  }
  EXPECT_TRUE(table.contains(QStringLiteral("CanonRaw.cr2 0x0"))) << table.join(u',').toStdString();
  RecordProperty("sizes", table.join(u',').toStdString());
}

TEST_F(Zeltool, RealFilesAgreeWithExiftool) {
  REQUIRE_TOOL("exiftool");
  ZEL_REQUIRE_TESTDATA();
  const QStringList files = QDir(TestDataFile(QString())).entryList(QDir::Files, QDir::Name);
  ASSERT_FALSE(files.isEmpty());
  for (const QString &name : files) {
    SCOPED_TRACE(name.toStdString());
    // Copies, since rating writes into them.
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(TestDataFile(name), data));
    const QString copy = Place(name, data);
    const TZeltool z = RunZeltool({QStringLiteral("meta"), copy});
    ASSERT_EQ(z.ExitCode, 0) << z.Err.constData();
    if (!IsJpegFileName(name)) continue;
    const QJsonObject tags = ExiftoolJson(
        copy, {QStringLiteral("-n"), QStringLiteral("-XMP-xmp:Rating"), QStringLiteral("-IPTC:Keywords")});
    const QJsonObject ratings = z.Json[QStringLiteral("ratings")].toObject();
    if (tags.contains(QStringLiteral("XMP-xmp:Rating"))) {
      EXPECT_EQ(ratings[QStringLiteral("xmp")].toInt(), tags[QStringLiteral("XMP-xmp:Rating")].toInt());
    }
    const QJsonValue keywords = tags[QStringLiteral("IPTC:Keywords")];
    int count = keywords.isArray() ? int(keywords.toArray().size()) : keywords.isUndefined() ? 0 : 1;
    int ours = 0;
    for (const QJsonValue &v : z.Json[QStringLiteral("iptc")].toArray())
      ours += v.toObject()[QStringLiteral("dataset")].toInt() == 25;
    EXPECT_EQ(ours, count);

    // Rating the copy reads back, keeps it readable to exiftool without
    // errors, and changes no byte outside the rating segments; a refusal
    // changes nothing at all.
    const TZeltool rate = RunZeltool({QStringLiteral("rate"), copy, QStringLiteral("3")});
    QByteArray after;
    ASSERT_TRUE(ReadWholeFile(copy, after));
    if (rate.ExitCode != 0) {
      EXPECT_EQ(after, data) << rate.Err.constData();
      continue;
    }
    EXPECT_TRUE(OnlyRatingSegmentsChanged(data, after));
    const QJsonObject written = ExiftoolJson(
        copy, {QStringLiteral("-n"), QStringLiteral("-XMP-xmp:Rating"), QStringLiteral("-Error")});
    EXPECT_EQ(written[QStringLiteral("XMP-xmp:Rating")].toInt(), 3);
    EXPECT_FALSE(written.contains(QStringLiteral("ExifTool:Error")));
  }
}

// The metadata of a 600 MB scan, past what was once read whole for it:
// what exiftool finds, from its directories at the start and the end.
TEST_F(Zeltool, MetaOfAFilePastTheOldCapsAgreesWithExiftool) {
  REQUIRE_TOOL("exiftool");
  const QString file = FDir.filePath(QStringLiteral("scan.tif"));
  ASSERT_GT(WriteLargeTiff(file, false, QStringLiteral("strips")), 600000000);
  const TZeltool z = RunZeltool({QStringLiteral("meta"), file});
  ASSERT_EQ(z.ExitCode, 0) << z.Err.constData();
  QHash<int, QString> ours;
  for (const QJsonValue &tag : z.Json[QStringLiteral("exif")].toArray())
    ours.insert(tag[QStringLiteral("tag")].toInt(), tag[QStringLiteral("value")].toString());
  const QJsonObject tool =
      ExiftoolJson(file, {QStringLiteral("-IFD0:Make"), QStringLiteral("-IFD0:Model"),
                          QStringLiteral("-ExifIFD:DateTimeOriginal"), QStringLiteral("-IFD0:ImageWidth")});
  EXPECT_EQ(ours.value(271), tool[QStringLiteral("IFD0:Make")].toString());
  EXPECT_EQ(ours.value(272), tool[QStringLiteral("IFD0:Model")].toString());
  EXPECT_EQ(ours.value(36867), tool[QStringLiteral("ExifIFD:DateTimeOriginal")].toString());
  EXPECT_EQ(ours.value(256).toInt(), tool[QStringLiteral("IFD0:ImageWidth")].toInt());
  EXPECT_EQ(ours.value(256).toInt(), 20000);
}

// Sidecars that bring XMP namespaces of their own, which exiv2 keeps to the
// end of the process: read alike when the tool is started by hand, without
// the test runner's sanitizer settings (a leak report would end it with 1).
TEST_F(Zeltool, SidecarsWithNamespacesOfTheirOwnReadWhenStartedByHand) {
  ZEL_REQUIRE_TESTDATA();
  QProcessEnvironment byHand = QProcessEnvironment::systemEnvironment();
  for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    byHand.remove(QLatin1String(name));
  for (const char *name : {"XMP3.xmp", "XMP5.xmp"}) {
    SCOPED_TRACE(name);
    const TZeltool z = RunZeltool({QStringLiteral("meta"), TestDataFile(QLatin1String(name))}, byHand);
    EXPECT_EQ(z.ExitCode, 0) << z.Err.constData();
    EXPECT_TRUE(z.Json[QStringLiteral("xmp")].toObject()[QStringLiteral("present")].toBool())
        << z.Out.constData();
  }
}

// Runs zeltool as another user (uid = gid = id) through setpriv.
TZeltool RunZeltoolAs(int id, const QStringList &args, const QString &runtimeDir) {
  const TRunAsResult run = RunAsUser(id, QStringLiteral(ZEL_ZELTOOL), args, runtimeDir);
  TZeltool r;
  r.ExitCode = run.ExitCode;
  r.Out = run.Out;
  r.Err = run.Err;
  return r;
}

TEST_F(Zeltool, FilesTheUserMayNotTakeOverAreRefusedUnchanged) {
  // Permission checks do not hold for root: the cases run as two other users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users through setpriv; not run";
  REQUIRE_TOOL("setpriv");
  constexpr int kOwner = 61001, kUser = 61002;
  ASSERT_EQ(::chmod(QFile::encodeName(FDir.path()).constData(), 0755), 0);
  const QString folder = FDir.filePath(QStringLiteral("shared"));
  const QString runtime = FDir.filePath(QStringLiteral("run"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QDir().mkpath(runtime));
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
  ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), kUser, kUser), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
  struct TCase {
    const char *Name;
    int Owner;
    mode_t Mode;
    const char *Message;
  } cases[] = {
      // Writable for the user, but the new file could not be given back to
      // its owner.
      {"another user's file", kOwner, 0666, "owner"},
      {"the user's read-only file", kUser, 0444, "cannot write"},
  };
  // Rating and turning a picture both replace the file.
  const QStringList commands[] = {{QStringLiteral("rate"), QStringLiteral("3")},
                                  {QStringLiteral("rotate"), QStringLiteral("90")}};
  for (const TCase &c : cases)
    for (const QStringList &command : commands) {
      SCOPED_TRACE(c.Name);
      SCOPED_TRACE(qPrintable(command[0]));
      const QString file = QDir(folder).filePath(QStringLiteral("p.jpg"));
      const QByteArray data = SmallJpeg();
      ASSERT_TRUE(ReplaceFileContents(file, data));
      const QByteArray path = QFile::encodeName(file);
      ASSERT_EQ(::chown(path.constData(), c.Owner, c.Owner), 0);
      ASSERT_EQ(::chmod(path.constData(), c.Mode), 0);
      const TZeltool z = RunZeltoolAs(kUser, {command[0], file, command[1]}, runtime);
      EXPECT_EQ(z.ExitCode, 1) << z.Err.constData();
      EXPECT_TRUE(z.Err.contains(c.Message)) << z.Err.constData();
      if (command[0] == QLatin1String("rotate")) {
        EXPECT_TRUE(z.Err.contains(QStringLiteral("Unable to rotate \"%1\"").arg(IsolatedText(file)).toUtf8()))
            << z.Err.constData();
      }
      QByteArray after;
      ASSERT_TRUE(ReadWholeFile(file, after));
      EXPECT_EQ(after, data);
      struct stat st {};
      ASSERT_EQ(::stat(path.constData(), &st), 0);
      EXPECT_EQ(int(st.st_uid), c.Owner);
      EXPECT_EQ(st.st_mode & 07777, c.Mode);
      EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
      ASSERT_TRUE(QFile::remove(file));
    }
}

// A rating refused at a step after the sidecar was written leaves the
// sidecar as it was: the per-image record cannot be stored (a fault placed
// by strace), the picture itself cannot be replaced, or the picture is
// read-only for the user who rates it. exiftool and exiv2 read the old
// rating back, and so does zeltool.
TEST_F(Zeltool, ARefusedRatingLeavesTheSidecarAsItWas) {
  REQUIRE_TOOL("exiftool");
  REQUIRE_TOOL("exiv2");
  const bool root = ::geteuid() == 0;
  constexpr int kUser = 61003;
  ASSERT_EQ(::chmod(QFile::encodeName(FDir.path()).constData(), 0755), 0);
  const QString runtime = FDir.filePath(QStringLiteral("run"));
  ASSERT_TRUE(QDir().mkpath(runtime));
  if (root) {
    ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), kUser, kUser), 0);
  }
  ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
  enum TFault { RecordFails, PictureFails, ReadOnly };
  struct TCase {
    const char *Name;
    const char *Picture;
    bool ExifRating;  // the picture has an EXIF rating of its own, so it is rewritten too
    TFault Fault;
  } cases[] = {
      {"JPEG, the record cannot be stored", "a.jpg", false, RecordFails},
      {"CR2, the record cannot be stored", "c.cr2", false, RecordFails},
      {"JPEG with an EXIF rating, the picture cannot be replaced", "e.jpg", true, PictureFails},
      {"read-only JPEG", "r.jpg", false, ReadOnly},
      {"read-only CR2", "r.cr2", false, ReadOnly},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const bool strace = c.Fault != ReadOnly;
    if (strace && QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) {
      ADD_FAILURE() << "strace is not installed";
      continue;
    }
    const QString folder = FDir.filePath(QString::fromLatin1(c.Name).replace(u' ', u'_').remove(u','));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString picture = QDir(folder).filePath(QLatin1String(c.Picture));
    if (picture.endsWith(QLatin1String(".cr2"))) {
      ZEL_REQUIRE_TESTDATA();
      QByteArray raw;
      ASSERT_TRUE(ReadWholeFile(TestDataFile("CanonRaw.cr2"), raw));
      ASSERT_TRUE(ReplaceFileContents(picture, raw));
    } else {
      ASSERT_TRUE(ReplaceFileContents(picture, SmallJpeg()));
    }
    if (c.ExifRating) {
      ASSERT_EQ(RunTool(QStringLiteral("exiftool"), {"-q", "-overwrite_original", "-IFD0:Rating=2", picture})
                    .ExitCode,
                0);
    }
    const QString sidecar = TXmpData::SidecarName(picture);
    const TToolRun made = RunTool(QStringLiteral("exiftool"),
                                  {"-q", "-XMP-xmp:Rating=2", "-XMP-dc:Title=the photo", "-o", sidecar});
    ASSERT_EQ(made.ExitCode, 0) << made.Err.constData();
    QByteArray pictureBefore, sidecarBefore;
    ASSERT_TRUE(ReadWholeFile(picture, pictureBefore));
    ASSERT_TRUE(ReadWholeFile(sidecar, sidecarBefore));
    ASSERT_EQ(RunZeltool({QStringLiteral("meta"), picture}).Json[QStringLiteral("rating")].toInt(), 2);

    TZeltool z;
    if (c.Fault == ReadOnly) {
      ASSERT_EQ(::chmod(QFile::encodeName(picture).constData(), 0444), 0);
      if (root) {
        for (const QString &path : {folder, picture, sidecar})
          ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kUser, kUser), 0);
        z = RunZeltoolAs(kUser, {QStringLiteral("rate"), picture, QStringLiteral("5")}, runtime);
      } else {
        z = RunZeltool({QStringLiteral("rate"), picture, QStringLiteral("5")});
      }
    } else {
      // The first replacement is the sidecar's: only a later step fails.
      const QStringList fault =
          c.Fault == RecordFails
              ? QStringList{"-e", "trace=setxattr,lsetxattr", "-e", "inject=setxattr,lsetxattr:error=ENOSPC"}
              : QStringList{"-e", "trace=renameat2,rename", "-e", "inject=renameat2,rename:error=EIO:when=2"};
      QProcess p;
      p.start(
          QStandardPaths::findExecutable(QStringLiteral("strace")),
          QStringList{"-f", "-qq", "-o", "/dev/null"} + fault +
              QStringList{QStringLiteral(ZEL_ZELTOOL), QStringLiteral("rate"), picture, QStringLiteral("5")});
      ASSERT_TRUE(p.waitForFinished(60000));
      z.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
      z.Err = p.readAllStandardError();
    }
    EXPECT_EQ(z.ExitCode, 1) << z.Err.constData();
    QByteArray pictureAfter, sidecarAfter;
    ASSERT_TRUE(ReadWholeFile(picture, pictureAfter));
    ASSERT_TRUE(ReadWholeFile(sidecar, sidecarAfter));
    EXPECT_TRUE(pictureAfter == pictureBefore) << "the picture changed";
    EXPECT_TRUE(sidecarAfter == sidecarBefore) << sidecarAfter.constData();
    const QJsonObject tags =
        ExiftoolJson(sidecar, {QStringLiteral("-n"), QStringLiteral("-Rating"), QStringLiteral("-Title")});
    EXPECT_EQ(tags[QStringLiteral("XMP-xmp:Rating")].toInt(), 2);
    EXPECT_EQ(tags[QStringLiteral("XMP-dc:Title")].toString(), QStringLiteral("the photo"));
    const TToolRun exiv2 = RunTool(QStringLiteral("exiv2"), {"-px", sidecar});
    EXPECT_TRUE(exiv2.Out.contains("Xmp.xmp.Rating") && exiv2.Out.simplified().contains("Rating XmpText 1 2"))
        << exiv2.Out.constData();
    EXPECT_EQ(RunZeltool({QStringLiteral("meta"), picture}).Json[QStringLiteral("rating")].toInt(), 2);
  }
}

TEST_F(Zeltool, RotateTurnsJpegContentOnly) {
  const QByteArray jpeg = SmallJpeg();
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(4, 4, QImage::Format_RGB32).save(&buffer, "PNG");
  }
  struct TCase {
    const char *Name, *File;
    QByteArray Data;
    const char *Angle;
    int Exit;
    bool Changed;
    const char *Says;
  } cases[] = {
      {"a quarter turn back", "a.jpg", jpeg, "-90", 0, true, "turned"},
      {"a quarter turn", "a90.jpg", jpeg, "90", 0, true, "turned"},
      {"a half turn", "a180.jpg", jpeg, "180", 0, true, "turned"},
      {"three quarters", "a270.jpg", jpeg, "270", 0, true, "turned"},
      {"three quarters back", "a-270.jpg", jpeg, "-270", 0, true, "turned"},
      {"PNG content under a JPEG name", "b.jpg", png, "90", 1, false, "Unable to rotate"},
      // One rule for every other angle: wrong use, nothing written.
      {"not a right angle", "c.jpg", jpeg, "30", 2, false, "ANGLE must be 90, 180 or 270"},
      {"no turn", "c0.jpg", jpeg, "0", 2, false, "ANGLE must be 90, 180 or 270"},
      {"a full turn", "d.jpg", jpeg, "360", 2, false, "ANGLE must be 90, 180 or 270"},
      {"two full turns", "d720.jpg", jpeg, "720", 2, false, "ANGLE must be 90, 180 or 270"},
      {"past a full turn", "d450.jpg", jpeg, "450", 2, false, "ANGLE must be 90, 180 or 270"},
      {"past a full turn back", "d-450.jpg", jpeg, "-450", 2, false, "ANGLE must be 90, 180 or 270"},
      {"not a number", "e.jpg", jpeg, "ninety", 2, false, "ANGLE"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = Place(QLatin1String(c.File), c.Data);
    const TZeltool z = RunZeltool({QStringLiteral("rotate"), file, QLatin1String(c.Angle)});
    EXPECT_EQ(z.ExitCode, c.Exit) << z.Err.constData();
    EXPECT_TRUE((z.Out + z.Err).contains(c.Says)) << z.Out.constData() << z.Err.constData();
    QByteArray after;
    ASSERT_TRUE(ReadWholeFile(file, after));
    EXPECT_EQ(after != c.Data, c.Changed);
  }
}

TEST_F(Zeltool, WritersThatSeeOtherRuntimeFoldersTakeTurns) {
  // A cron job turns a photo while the desktop rates it: the two see
  // different runtime folders (the job none at all). The turn is held
  // (stopped, as by Ctrl+Z) between its read and its write. A stopped
  // process makes no progress: a rating is refused after the wait another
  // program is given, naming it as stopped, and the photo is left as the
  // turn will have it. Once the turn goes on, a rating takes its turn after
  // it, and both changes are in the file.
  const QString file = FDir.filePath(QStringLiteral("g.jpg"));
  QTemporaryDir desktop;
  ::chmod(QFile::encodeName(desktop.path()).constData(), 0700);
  QProcessEnvironment cron = QProcessEnvironment::systemEnvironment();
  cron.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  QProcessEnvironment session = QProcessEnvironment::systemEnvironment();
  session.insert(QStringLiteral("XDG_RUNTIME_DIR"), desktop.path());
  QProcess rotate;
  rotate.setProcessEnvironment(cron);
  struct stat before {};
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 3) << "zeltool turned the photo before it could be held at its write";
    ASSERT_TRUE(MakeNoiseJpeg(file, 4000, 3000));
    ::stat(QFile::encodeName(file).constData(), &before);
    rotate.start(QStringLiteral(ZEL_ZELTOOL), {QStringLiteral("rotate"), file, QStringLiteral("90")});
    ASSERT_TRUE(rotate.waitForStarted());
    struct stat now {};
    if (HoldAfterRead(rotate, before.st_size) && ::stat(QFile::encodeName(file).constData(), &now) == 0 &&
        now.st_ino == before.st_ino)
      break;
    ::kill(pid_t(rotate.processId()), SIGCONT);
    rotate.waitForFinished(60000);
  }
  const auto goOn = qScopeGuard([&] { ::kill(pid_t(rotate.processId()), SIGCONT); });
  const QByteArray stopped = QStringLiteral(", process %1, stopped)").arg(rotate.processId()).toUtf8();
  const TZeltool refused = RunZeltool({QStringLiteral("rate"), file, QStringLiteral("2")}, session);
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_TRUE(refused.Err.contains("which another program has locked (" +
                                   IsolatedText(QStringLiteral("zeltool")).toUtf8() + stopped))
      << refused.Err.constData();
  EXPECT_TRUE(refused.Err.contains(stopped + ", which did not let go of it within 5 s; nothing was changed"))
      << refused.Err.constData();
  struct stat unchanged {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &unchanged), 0);
  EXPECT_EQ(unchanged.st_ino, before.st_ino);
  EXPECT_EQ(unchanged.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // Going on, the turn is the suite's again: a rating that meets it now
  // waits for it however long it takes, and both changes are in the file.
  ::kill(pid_t(rotate.processId()), SIGCONT);
  const TZeltool rated = RunZeltool({QStringLiteral("rate"), file, QStringLiteral("4")}, session);
  ASSERT_TRUE(rotate.waitForFinished(120000));
  EXPECT_EQ(rotate.exitCode(), 0) << rotate.readAllStandardError().constData();
  EXPECT_EQ(rated.ExitCode, 0) << rated.Err.constData();
  const TZeltool meta = RunZeltool({QStringLiteral("meta"), file});
  EXPECT_EQ(meta.Json.value(QStringLiteral("rating")).toInt(), 4) << meta.Out.constData();
  EXPECT_EQ(meta.Json.value(QStringLiteral("width")).toInt(), 3000) << meta.Out.constData();
  EXPECT_EQ(meta.Json.value(QStringLiteral("height")).toInt(), 4000) << meta.Out.constData();
}

// Another program keeps a photo locked (flock -x X.jpg sleep ...) beside a
// photo nobody holds, on the local disk and on FAT and exFAT cards: the free
// photo is read and rated at once and without a word; the held one is
// waited for, said so, and past the wait another program is given, read
// without its lock and not rated, naming the program; once the lock goes
// it is rated as ever.
TEST_F(Zeltool, APhotoAnotherProgramKeepsLockedIsReadNotWrittenAndHoldsNoOtherBack) {
  QStringList notMounted;
  for (const int where : {0, 1, 2}) {
    std::optional<TCardMount> card;
    const QString folder = PlaceFolder(where, card, notMounted);
    if (folder.isEmpty()) continue;
    SCOPED_TRACE(card ? card->What().toStdString() : "the local disk");
    const QString x = folder + QStringLiteral("/X.jpg"), y = folder + QStringLiteral("/Y.jpg");
    ASSERT_TRUE(ReplaceFileContents(x, SmallJpeg()));
    ASSERT_TRUE(ReplaceFileContents(y, SmallJpeg()));
    ASSERT_EQ(RunZeltool({QStringLiteral("rate"), x, QStringLiteral("5")}).ExitCode, 0);
    QByteArray before;
    ASSERT_TRUE(ReadWholeFile(x, before));
    TOtherProgramsLock other(x);
    ASSERT_TRUE(other.Holds()) << "flock (util-linux) did not take the lock";
    const QByteArray holder =
        QStringLiteral("(%1, process %2)").arg(IsolatedText(QStringLiteral("flock"))).arg(other.Pid()).toUtf8();
    const QByteArray shown = IsolatedText(x).toUtf8();

    const TZeltool free = RunZeltool({QStringLiteral("meta"), y});
    EXPECT_EQ(free.ExitCode, 0) << free.Err.constData();
    EXPECT_EQ(free.Err, QByteArray());
    const TZeltool rated = RunZeltool({QStringLiteral("rate"), y, QStringLiteral("4")});
    EXPECT_EQ(rated.ExitCode, 0) << rated.Err.constData();
    EXPECT_EQ(rated.Err, QByteArray());

    const TZeltool read = RunZeltool({QStringLiteral("meta"), x});
    EXPECT_EQ(read.ExitCode, 0) << read.Err.constData();
    EXPECT_EQ(read.Json.value(QStringLiteral("rating")).toInt(), 5) << read.Out.constData();
    EXPECT_TRUE(read.Err.contains("zeltool: waiting for " + shown + ", which another program has locked " + holder))
        << read.Err.constData();
    EXPECT_TRUE(read.Err.contains(shown + " is locked by another program " + holder +
                                  ", which did not let go of it within 5 s; read without its lock"))
        << read.Err.constData();

    const TZeltool refused = RunZeltool({QStringLiteral("rate"), x, QStringLiteral("2")});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_TRUE(refused.Err.contains(shown + " is locked by another program " + holder +
                                     ", which did not let go of it within 5 s; nothing was changed"))
        << refused.Err.constData();
    QByteArray after;
    ASSERT_TRUE(ReadWholeFile(x, after));
    EXPECT_TRUE(after == before) << "a refused rating changed the photo";

    other.Let();
    const TZeltool later = RunZeltool({QStringLiteral("rate"), x, QStringLiteral("2")});
    EXPECT_EQ(later.ExitCode, 0) << later.Err.constData();
    EXPECT_EQ(later.Err, QByteArray());
    EXPECT_EQ(RunZeltool({QStringLiteral("meta"), x}).Json.value(QStringLiteral("rating")).toInt(), 2);
    EXPECT_EQ(RunZeltool({QStringLiteral("meta"), y}).Json.value(QStringLiteral("rating")).toInt(), 4);
  }
  if (!notMounted.isEmpty()) RecordProperty("card_rows_left_out", notMounted.join("; ").toStdString());
}

// Another program keeps a photo or its sidecar locked (flock -x X.jpg or
// X.xmp ...), on the local disk and on FAT and exFAT cards: a rating reads
// and writes both, so it waits for either and then refuses naming the
// program, nothing changed; a turn reads and writes the photo alone, so it
// waits for the photo, and a held sidecar does not keep it back. The rows
// of one place run at once, each with a holder of its own.
TEST_F(Zeltool, ARatingOrATurnWaitsForThePhotoOrSidecarAnotherProgramHoldsThenRefuses) {
  const QByteArray sidecarText =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"><xmp:Rating>3</xmp:Rating>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>";
  struct TRow {
    const char *Name;
    bool SidecarHeld;
    bool Rotate;
    bool Refused;
  } const rows[] = {
      {"a rating, the photo held", false, false, true},
      {"a rating, the sidecar held", true, false, true},
      {"a turn, the photo held", false, true, true},
      {"a turn, the sidecar held", true, true, false},
  };
  QStringList notMounted;
  for (const int where : {0, 1, 2}) {
    std::optional<TCardMount> card;
    const QString folder = PlaceFolder(where, card, notMounted);
    if (folder.isEmpty()) continue;
    SCOPED_TRACE(card ? card->What().toStdString() : "the local disk");
    struct TRun {
      QString Picture, Sidecar, Held;
      QByteArray PictureBefore;
      std::unique_ptr<TOtherProgramsLock> Holder;
      std::unique_ptr<QProcess> Tool;
    };
    std::vector<TRun> runs(std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
      TRun &r = runs[i];
      r.Picture = folder + QStringLiteral("/P%1.jpg").arg(i);
      r.Sidecar = folder + QStringLiteral("/P%1.xmp").arg(i);
      ASSERT_TRUE(MakeNoiseJpeg(r.Picture, 64, 48, quint32(i + 1)));
      ASSERT_TRUE(ReplaceFileContents(r.Sidecar, sidecarText));
      ASSERT_TRUE(ReadWholeFile(r.Picture, r.PictureBefore));
      r.Held = rows[i].SidecarHeld ? r.Sidecar : r.Picture;
      r.Holder = std::make_unique<TOtherProgramsLock>(r.Held);
      ASSERT_TRUE(r.Holder->Holds()) << "flock (util-linux) did not take the lock";
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
      runs[i].Tool = std::make_unique<QProcess>();
      runs[i].Tool->start(QStringLiteral(ZEL_ZELTOOL),
                          rows[i].Rotate ? QStringList{QStringLiteral("rotate"), runs[i].Picture, "90"}
                                         : QStringList{QStringLiteral("rate"), runs[i].Picture, "5"});
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
      SCOPED_TRACE(rows[i].Name);
      TRun &r = runs[i];
      ASSERT_TRUE(r.Tool->waitForFinished(60000));
      const QByteArray err = r.Tool->readAllStandardError();
      QByteArray picture, sidecar;
      ASSERT_TRUE(ReadWholeFile(r.Picture, picture));
      ASSERT_TRUE(ReadWholeFile(r.Sidecar, sidecar));
      EXPECT_TRUE(sidecar == sidecarText) << "the sidecar was changed";
      if (!rows[i].Refused) {
        EXPECT_EQ(r.Tool->exitCode(), 0) << err.constData();
        EXPECT_EQ(err, QByteArray());
        EXPECT_FALSE(picture == r.PictureBefore) << "the photo was not turned";
        continue;
      }
      EXPECT_EQ(r.Tool->exitCode(), 1);
      EXPECT_TRUE(picture == r.PictureBefore) << "the photo was changed";
      const QByteArray holder =
          QStringLiteral("(%1, process %2)").arg(IsolatedText(QStringLiteral("flock"))).arg(r.Holder->Pid()).toUtf8();
      EXPECT_TRUE(err.contains("zeltool: waiting for " + IsolatedText(r.Held).toUtf8() +
                               ", which another program has locked " + holder))
          << err.constData();
      EXPECT_TRUE(err.contains(IsolatedText(r.Held).toUtf8() + " is locked by another program " + holder +
                               ", which did not let go of it within 5 s"))
          << err.constData();
    }
  }
  if (!notMounted.isEmpty()) RecordProperty("card_rows_left_out", notMounted.join("; ").toStdString());
}

// A program's name is its own to choose (a link's name, prctl), escapes
// and line breaks too, and /proc/locks shows every user's locks: every line
// that names the holder says its name escaped, one line each, never a
// colour or a forged "zeltool:" line of its own.
TEST_F(Zeltool, AHolderNamedWithEscapesIsNamedEscapedOnEveryLine) {
  const QString flock = QStandardPaths::findExecutable(QStringLiteral("flock"));
  if (flock.isEmpty()) GTEST_SKIP() << "flock (util-linux) is not installed";
  // The kernel keeps the first 15 bytes of the name the program was started by.
  const QString name = QStringLiteral("\x1b[7m\nzeltool: o");
  const QString link = FDir.filePath(name);
  ASSERT_TRUE(QFile::link(flock, link));
  const QString x = Place(QStringLiteral("X.jpg"), SmallJpeg());
  TOtherProgramsLock other(x, link);
  ASSERT_TRUE(other.Holds()) << "flock did not take the lock under its other name";
  // One after the other: a read keeps the name's lock while it goes on
  // without the file's, and a rating beside it would wait for the suite.
  const TZeltool meta = RunZeltool({QStringLiteral("meta"), x});
  const TZeltool rate = RunZeltool({QStringLiteral("rate"), x, QStringLiteral("2")});
  EXPECT_EQ(meta.ExitCode, 0);
  EXPECT_EQ(rate.ExitCode, 1);
  const QByteArray escaped = IsolatedText(QStringLiteral("\\x1B[7m\\nzeltool: o")).toUtf8() +
                             QStringLiteral(", process %1").arg(other.Pid()).toUtf8();
  struct TSaid {
    const char *Command;
    QByteArray Err;
    QStringList Lines;  // what follows "zeltool: " on each line that names the holder
  } const said[] = {
      {"meta", meta.Err, {"waiting for", "read without its lock"}},
      {"rate", rate.Err, {"waiting for", "nothing was changed"}},
  };
  for (const TSaid &s : said) {
    SCOPED_TRACE(s.Command);
    EXPECT_FALSE(s.Err.contains('\x1b')) << "an escape reached the terminal";
    const QList<QByteArray> lines = s.Err.trimmed().split('\n');
    EXPECT_EQ(lines.size(), s.Lines.size()) << s.Err.constData();
    for (const QByteArray &line : lines) {
      EXPECT_TRUE(line.startsWith("zeltool: ")) << line.constData();
      EXPECT_TRUE(line.contains("(" + escaped + ")")) << line.constData();
    }
    for (const QString &what : s.Lines) EXPECT_TRUE(s.Err.contains(what.toUtf8())) << s.Err.constData();
  }
}

TEST_F(Zeltool, AChangeInPlaceByAnotherProgramDuringARatingIsKept) {
  // Another program writes into the photo itself while zeltool rates it,
  // between zeltool's read and its write: cp onto it keeps its inode, dd
  // writes its own bytes back (only the times move), setfattr changes an
  // attribute alone. The rating is refused, and the file is as the other
  // program left it.
  const QString file = FDir.filePath(QStringLiteral("p.jpg"));
  const QString other = FDir.filePath(QStringLiteral("other.jpg"));
  ASSERT_TRUE(MakeNoiseJpeg(other, 320, 200, 7));
  struct TCase {
    const char *Name, *Program;
    QStringList Args;
  } cases[] = {
      {"cp of another photo onto it", "cp", {other, file}},
      {"dd of its own bytes over it", "dd", {"if=" + file, "of=" + file, "conv=notrunc", "status=none"}},
      {"setfattr of another attribute", "setfattr", {"-n", "user.other", "-v", "theirs", file}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    if (QStandardPaths::findExecutable(QLatin1String(c.Program)).isEmpty()) {
      ADD_FAILURE() << c.Program << " is not installed";
      continue;
    }
    QProcess rate;
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 3) << "zeltool rated the photo before it could be held at its write";
      ASSERT_TRUE(MakeNoiseJpeg(file, 4000, 3000));
      struct stat before {};
      ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
      rate.start(QStringLiteral(ZEL_ZELTOOL), {QStringLiteral("rate"), file, QStringLiteral("4")});
      ASSERT_TRUE(rate.waitForStarted());
      struct stat now {};
      if (HoldAfterRead(rate, before.st_size) && ::stat(QFile::encodeName(file).constData(), &now) == 0 &&
          now.st_ino == before.st_ino && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec)
        break;
      ::kill(pid_t(rate.processId()), SIGCONT);
      rate.waitForFinished(60000);
    }
    const TToolRun theirs = RunTool(QLatin1String(c.Program), c.Args);
    EXPECT_EQ(theirs.ExitCode, 0) << theirs.Err.constData();
    QByteArray left;
    ASSERT_TRUE(ReadWholeFile(file, left));
    ::kill(pid_t(rate.processId()), SIGCONT);
    ASSERT_TRUE(rate.waitForFinished(120000));
    EXPECT_EQ(rate.exitCode(), 1);
    const QByteArray said = rate.readAllStandardError();
    EXPECT_TRUE(said.contains("changed, moved, replaced or removed by another program")) << said.constData();
    QByteArray after;
    ASSERT_TRUE(ReadWholeFile(file, after));
    EXPECT_TRUE(after == left) << "the file is not as the other program left it";
    const TZeltool meta = RunZeltool({QStringLiteral("meta"), file});
    EXPECT_EQ(meta.Json.value(QStringLiteral("rating")).toInt(), 0) << meta.Out.constData();
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "a temporary was left";
  }
  // The attribute the other program set is still there.
  const TToolRun attribute = RunTool(QStringLiteral("getfattr"), {"-n", "user.other", "--only-values", file});
  if (attribute.Found) {
    EXPECT_EQ(attribute.Out, "theirs");
  }
}

// A name that is not valid UTF-8 ("x\xFF.jpg") beside the name Qt would make
// of it ("x\xEF\xBF\xBD.jpg", the replacement character): every command
// refuses the first with that reason, as the user wrote it (not as
// missing), and never works on the second instead.
TEST_F(Zeltool, NamesThatAreNotUtf8AreRefusedNeverTakenForAnother) {
  const QByteArray folder = QFile::encodeName(FDir.path());
  const QByteArray stray = folder + "/x\xFF.jpg", twin = folder + "/x\xEF\xBF\xBD.jpg";
  const QByteArray jpeg = SmallJpeg();
  TByteNamedEntries entries;
  ASSERT_FALSE(entries.File(FDir.path(), "x\xFF.jpg", jpeg).isEmpty());
  ASSERT_FALSE(entries.File(FDir.path(), "x\xEF\xBF\xBD.jpg", jpeg).isEmpty());
  // The byte names go to the tool as they are (an argument list of QStrings
  // would turn them into valid UTF-8).
  auto run = [&](std::vector<QByteArray> args, QByteArray &err) {
    const QByteArray errPath = QFile::encodeName(FDir.filePath(QStringLiteral("err.txt")));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const QByteArray tool(ZEL_ZELTOOL);
    std::vector<char *> argv{const_cast<char *>(tool.constData())};
    for (QByteArray &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, tool.constData(), &actions, nullptr, argv.data(), environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&actions);
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    ReadWholeFile(QFile::decodeName(errPath), err);
    return WEXITSTATUS(status);
  };
  const QString twinPath = QFile::decodeName(twin);
  const QByteArray png = folder + "/out\xFF.png";
  const std::vector<std::vector<QByteArray>> commands = {
      {"meta", stray},
      {"rate", stray, "4"},
      {"comment", stray, "text"},
      {"rotate", stray, "90"},
      {"load", stray},
      {"load", "--mode", "0", stray},
      {"thumb", stray, "32"},
      {"thumb", twin, "32", png},
      {"load", twin, png},
  };
  for (const std::vector<QByteArray> &command : commands) {
    SCOPED_TRACE(command[0].toStdString() + " " + std::to_string(command.size()));
    QByteArray err;
    EXPECT_EQ(run(command, err), 1) << err.constData();
    EXPECT_TRUE(err.contains("x\xEF\xBF\xBD.jpg: the file name is not valid UTF-8") ||
                err.contains("out\xEF\xBF\xBD.png: the file name is not valid UTF-8"))
        << err.constData();
    EXPECT_FALSE(err.contains("no such file")) << err.constData();
  }
  // Nothing was written, to the twin or anywhere else.
  QByteArray now;
  ASSERT_TRUE(ReadWholeFile(twinPath, now));
  EXPECT_EQ(now, jpeg);
  EXPECT_FALSE(QFileInfo::exists(FDir.filePath(QString::fromUtf8("out\uFFFD.png"))));
  EXPECT_EQ(::access(png.constData(), F_OK), -1);
}

}  // namespace

// A photo a writer killed on a card left aside (no swapping there) is put
// back by the next write in its folder. Two writers sweeping the folder at
// once, this program and zeltool, must not take what the first is putting
// right for strays: the first is held in the middle of its sweep while
// zeltool rates another photo there, then killed; the photo is back under
// its name after the next write, not in the trash.
TEST(ZeltoolSweeps, TwoSweepsOfOneFolderLoseNoPhoto) {
  const QString folder = qEnvironmentVariable("ZEL_TEST_FOLDER");
  if (TStoppedChild::Inside()) {
    TNewFile out;
    QString error;
    if (qEnvironmentVariableIsSet("ZEL_TEST_WRITE")) {
      // The writer killed between its renames.
      const QString photo = folder + QStringLiteral("/p.jpg");
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &st), 0);
      ASSERT_TRUE(out.Create(photo, &error));
      ASSERT_EQ(::write(out.Fd(), "new photo", 9), 9);
      out.Place(FileIdentityOf(st), &error);
    } else {
      out.Create(folder + QStringLiteral("/other.jpg"), &error);  // the sweep, held in its middle
    }
    return;
  }
  const TScopedXdgHome home;
  QTemporaryDir dir(home.Path() + QStringLiteral("/photos-XXXXXX"));
  const QString photo = dir.filePath(QStringLiteral("p.jpg")),
                other = dir.filePath(QStringLiteral("other.jpg"));
  ASSERT_TRUE(ReplaceFileContents(photo, "old photo"));
  ASSERT_TRUE(ReplaceFileContents(other, SmallJpeg()));
  TStoppedChild writer;
  ASSERT_TRUE(writer.Start({{"ZEL_NO_RENAME_EXCHANGE", "1"},
                            {"ZEL_STOP_AFTER", "renameat2:.zel-aside-"},
                            {"ZEL_TEST_WRITE", "1"},
                            {"ZEL_TEST_FOLDER", dir.path()}}))
      << writer.Output().constData();
  writer.Kill();
  ASSERT_FALSE(QFileInfo::exists(photo));

  TStoppedChild sweep;
  ASSERT_TRUE(sweep.Start({{"ZEL_STOP_BEFORE", "renameat2:.zel-aside-"}, {"ZEL_TEST_FOLDER", dir.path()}}))
      << sweep.Output().constData();
  const TZeltool rate = RunZeltool({QStringLiteral("rate"), other, QStringLiteral("3")});
  EXPECT_EQ(rate.ExitCode, 0) << rate.Err.constData();
  sweep.Kill();

  ASSERT_TRUE(ReplaceFileContents(dir.filePath(QStringLiteral("third.jpg")), "third"));
  QFile put(photo);
  EXPECT_TRUE(put.open(QIODevice::ReadOnly));
  EXPECT_EQ(put.readAll(), "old photo");
  EXPECT_FALSE(QDir(home.DataHome() + QStringLiteral("/Trash/files")).exists() &&
               !QDir(home.DataHome() + QStringLiteral("/Trash/files")).isEmpty())
      << "the photo went to the trash";
  const QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
  EXPECT_TRUE(names.filter(QStringLiteral(".zel-")).isEmpty()) << names.join(u' ').toStdString();
  if (!QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty()) {
    const QJsonObject tags = ExiftoolJson(other, {QStringLiteral("-n"), QStringLiteral("-Rating")});
    EXPECT_EQ(tags[QStringLiteral("XMP-xmp:Rating")].toInt(), 3);
  }
}

// Where the times are whole seconds with no change time of their own (an
// exFAT card through FUSE; the test seam on any file system), another
// program rewrites a sidecar in place between its read and the rating's
// write, the same size, and puts its time back: nothing in the times
// tells, the content does. The rating is refused and the sidecar keeps the
// other program's content.
TEST(CoarseTimes, ASameSizeRewriteOfASidecarAfterItsReadIsKept) {
  REQUIRE_TOOL("dd");
  const auto packet = [](char rating) {
    return QByteArray(
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
               "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"") +
           rating + "\"/></rdf:RDF></x:xmpmeta>\n";
  };
  for (const bool card : {false, true}) {
    SCOPED_TRACE(card ? "an exFAT card" : "whole-second times");
    QTemporaryDir local;
    std::optional<TCardMount> mount;
    if (card) {
      mount.emplace();
      if (!mount->Mounted()) {
        std::printf("no exFAT card here (%s); its case is not run\n", qPrintable(mount->Why()));
        continue;
      }
    } else {
      qputenv("ZEL_WHOLE_SECOND_TIMES", "1");
    }
    const auto restore = qScopeGuard([] { qunsetenv("ZEL_WHOLE_SECOND_TIMES"); });
    const QDir dir(card ? mount->Folder() : local.path());
    const QString picture = dir.filePath(QStringLiteral("b.png")),
                  sidecar = dir.filePath(QStringLiteral("b.xmp"));
    ASSERT_TRUE(ReplaceFileContents(picture, "png"));
    ASSERT_TRUE(ReplaceFileContents(sidecar, packet('4')));
    const QString theirs = local.filePath(QStringLiteral("theirs"));
    ASSERT_TRUE(ReplaceFileContents(theirs, packet('5')));
    struct stat read {};
    ASSERT_EQ(::stat(QFile::encodeName(sidecar).constData(), &read), 0);

    TZELMetaData m;
    ASSERT_TRUE(m.XmpData.LoadXmpForFile(picture));
    ASSERT_EQ(m.Rating(), 4);
    m.SetRating(1);
    const TToolRun dd =
        RunTool(QStringLiteral("dd"), {"if=" + theirs, "of=" + sidecar, "conv=notrunc", "status=none"});
    ASSERT_EQ(dd.ExitCode, 0) << dd.Err.constData();
    const struct timespec times[2] = {{read.st_mtim.tv_sec, 0}, {read.st_mtim.tv_sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(sidecar).constData(), times, 0), 0);

    QString error;
    EXPECT_FALSE(m.XmpData.UpdateRatings(picture, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("changed, moved, replaced or removed by another program")))
        << error.toStdString();
    QByteArray left;
    ASSERT_TRUE(ReadWholeFile(sidecar, left));
    EXPECT_EQ(left, packet('5'));
    if (!QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty()) {
      const QJsonObject tags = ExiftoolJson(sidecar, {QStringLiteral("-n"), QStringLiteral("-Rating")});
      EXPECT_EQ(tags[QStringLiteral("XMP-xmp:Rating")].toInt(), 5);
    }
  }
}
