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
#include <QTemporaryDir>

#include "JpegFixtures.h"
#include "ProcessProbes.h"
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
        EXPECT_TRUE(z.Err.contains(QStringLiteral("Unable to rotate \"%1\"").arg(file).toUtf8()))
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
      {"a right angle", "a.jpg", jpeg, "-90", 0, true, "turned"},
      {"PNG content under a JPEG name", "b.jpg", png, "90", 1, false, "Unable to rotate"},
      {"not a right angle", "c.jpg", jpeg, "30", 1, false, "not a turn by a right angle"},
      {"a full turn", "d.jpg", jpeg, "720", 1, false, "not a turn by a right angle"},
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
  // between its read and its write; the rating must wait for it, and both
  // changes must be in the file at the end.
  const QString file = FDir.filePath(QStringLiteral("g.jpg"));
  QTemporaryDir desktop;
  ::chmod(QFile::encodeName(desktop.path()).constData(), 0700);
  QProcessEnvironment cron = QProcessEnvironment::systemEnvironment();
  cron.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  QProcessEnvironment session = QProcessEnvironment::systemEnvironment();
  session.insert(QStringLiteral("XDG_RUNTIME_DIR"), desktop.path());
  QProcess rotate;
  rotate.setProcessEnvironment(cron);
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 3) << "zeltool turned the photo before it could be held at its write";
    ASSERT_TRUE(MakeNoiseJpeg(file, 4000, 3000));
    struct stat before {};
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
  QProcess rate;
  rate.setProcessEnvironment(session);
  rate.start(QStringLiteral(ZEL_ZELTOOL), {QStringLiteral("rate"), file, QStringLiteral("4")});
  ASSERT_TRUE(rate.waitForStarted());
  EXPECT_TRUE(WaitUntil([&] { return ProcessWaitsForFileLock(rate.processId()) || ProcessEnded(rate.processId()); }));
  EXPECT_FALSE(ProcessEnded(rate.processId())) << "the rating did not wait for the turn";
  ::kill(pid_t(rotate.processId()), SIGCONT);
  ASSERT_TRUE(rotate.waitForFinished(120000));
  ASSERT_TRUE(rate.waitForFinished(120000));
  EXPECT_EQ(rotate.exitCode(), 0) << rotate.readAllStandardError().constData();
  EXPECT_EQ(rate.exitCode(), 0) << rate.readAllStandardError().constData();
  const TZeltool meta = RunZeltool({QStringLiteral("meta"), file});
  EXPECT_EQ(meta.Json.value(QStringLiteral("rating")).toInt(), 4) << meta.Out.constData();
  EXPECT_EQ(meta.Json.value(QStringLiteral("width")).toInt(), 3000) << meta.Out.constData();
  EXPECT_EQ(meta.Json.value(QStringLiteral("height")).toInt(), 4000) << meta.Out.constData();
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
      {"meta", stray},         {"rate", stray, "4"},          {"comment", stray, "text"},
      {"rotate", stray, "90"}, {"load", stray},               {"load", "--mode", "0", stray},
      {"thumb", stray, "32"},  {"thumb", twin, "32", png},    {"load", twin, png},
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
