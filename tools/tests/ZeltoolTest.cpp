// zeltool against the real metadata tools: what exiftool and exiv2 write, we
// read; what we write, they read; and nothing outside the rewritten segments
// changes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "JpegFixtures.h"
#include "SafeFileWrite.h"
#include "TestHelpers.h"
#include "U_XmpData.h"

namespace {

struct TZeltool {
  int ExitCode = -1;
  QJsonObject Json;
  QByteArray Out, Err;
};

TZeltool RunZeltool(const QStringList &args) {
  QProcess p;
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
  QString Place(const QString &name, const QByteArray &data) {
    const QString file = FDir.filePath(name);
    EXPECT_TRUE(ReplaceFileContents(file, data));
    return file;
  }
  QTemporaryDir FDir;
};

TEST_F(Zeltool, ReadsWhatExiftoolWrites) {
  REQUIRE_TOOL("exiftool");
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
  };
  for (const TCase &c : cases) {
    const TZeltool z = RunZeltool(c.Args);
    EXPECT_EQ(z.ExitCode, c.Status) << c.Args.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(z.Err.startsWith("zeltool: ")) << z.Err.constData();
    EXPECT_EQ(z.Err.count('\n'), 1);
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

TEST_F(Zeltool, RealFilesAgreeWithExiftool) {
  REQUIRE_TOOL("exiftool");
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

    // Rating the copy keeps it readable to exiftool, without new warnings.
    const TZeltool rate = RunZeltool({QStringLiteral("rate"), copy, QStringLiteral("3")});
    if (rate.ExitCode != 0) continue;  // a form we refuse to patch; checked unchanged elsewhere
    const QJsonObject after = ExiftoolJson(
        copy, {QStringLiteral("-n"), QStringLiteral("-XMP-xmp:Rating"), QStringLiteral("-Error")});
    EXPECT_EQ(after[QStringLiteral("XMP-xmp:Rating")].toInt(), 3);
    EXPECT_FALSE(after.contains(QStringLiteral("ExifTool:Error")));
  }
}

}  // namespace
