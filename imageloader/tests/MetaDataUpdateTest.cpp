// Changing a file's metadata: every place a rating is read from gets the new
// value, one change at a time per file, written atomically and only when
// something changes, and refused (the file unchanged) when it cannot be done
// right.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FileStreams.h"
#include "JpegFixtures.h"
#include "MetaDataUpdate.h"
#include "NewFile.h"
#include "SafeFileWrite.h"
#include "TiffFixtures.h"
#include "U_FileAccessMutex.h"
#include "U_ZELMetaData.h"
#include "ZELFileMetaData.h"
#include "ZELImageLoader.h"
#include "ZELMetaStream.h"

namespace {

// The processes of the serialisation test: started with
// ZEL_COMMENT_INCREMENT=<file>|<count>, each adds one to the number that the
// file's comment holds, count times, through the library's update.
[[maybe_unused]] const bool GIsIncrementer = [] {
  const char *spec = std::getenv("ZEL_COMMENT_INCREMENT");
  if (!spec) return false;
  const QString value = QString::fromUtf8(spec);
  const QString file = value.section(QLatin1Char('|'), 0, 0);
  const int count = value.section(QLatin1Char('|'), 1).toInt();
  FileAccessMutexEnabled = true;
  for (int i = 0; i < count; ++i) {
    QString error;
    const bool done = UpdateFileMetaData(
        file,
        [](TZELMetaData &m, QString *) {
          m.Comment = QString::number(m.Comment.toInt() + 1);
          return true;
        },
        &error);
    if (!done) std::_Exit(3);
  }
  std::_Exit(0);
}();

// Every kind the one-file reader knows, with the kinds found noted as the
// chain notes them.
bool ReadAll(const QString &file, TZELMetaData &m) {
  TMetaDataType kinds = kFileMetaDataKinds;
  if (!LoadFileMetaData(file, m, kinds)) return false;
  m.SetMetaDataType(TMetaDataType(kFileMetaDataKinds & ~kinds));
  return true;
}

QByteArray XmpSegment(const QByteArray &xml) {
  return Segment(0xE1, TXmpData::Identifier() + xml);
}

QByteArray Packet(const QByteArray &inner, const QByteArray &rootAttributes = {}) {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'" + rootAttributes + ">" + inner + "</x:xmpmeta>";
}

QByteArray RdfWithRating(int rating) {
  return "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:Rating>" +
         QByteArray::number(rating) + "</xmp:Rating></rdf:Description></rdf:RDF>";
}

// An EXIF block whose IFD0 only points to the EXIF directory, and the rating
// entries live there (as some cameras and editors write them).
QByteArray ExifWithSubDirectoryRating(quint16 rating, quint16 percent) {
  QByteArray tiff(8 + 2 + 12 + 4 + 2 + 2 * 12 + 4, '\0');
  char *d = tiff.data();
  auto u16 = [&](int at, quint16 v) { qToBigEndian(v, d + at); };
  auto u32 = [&](int at, quint32 v) { qToBigEndian(v, d + at); };
  d[0] = d[1] = 'M';
  u16(2, 42);
  u32(4, 8);
  u16(8, 1);
  u16(10, 34665), u16(12, 4), u32(14, 1), u32(18, 26);
  u32(22, 0);
  u16(26, 2);
  u16(28, 18246), u16(30, 3), u32(32, 1), u16(36, rating);
  u16(40, 18249), u16(42, 3), u32(44, 1), u16(48, percent);
  return Segment(0xE1, QByteArray("Exif\0\0", 6) + tiff);
}

QByteArray ExifIfd0Rating(quint16 rating) {
  return Segment(0xE1, Bytes("'Exif' 00 00 'MM' 00 2A 00 00 00 08 00 01 47 46 00 03 00 00 00 01") +
                           QByteArray(1, char(rating >> 8)) + QByteArray(1, char(rating)) +
                           Bytes("00 00 00 00 00 00"));
}

class MetaDataUpdate : public ::testing::Test {
 protected:
  // Ratings go into the pictures, as the photo browser's setting has it
  // unless the user turns it off.
  void SetUp() override {
    FileAccessMutexEnabled = true;
    UpdateRatingsEnabled = true;
  }
  void TearDown() override {
    FileAccessMutexEnabled = false;
    UpdateRatingsEnabled = false;
  }

  QString Place(const QString &name, const QByteArray &data) {
    const QString file = FDir.filePath(name);
    EXPECT_TRUE(ReplaceFileContents(file, data));
    return file;
  }
  static QByteArray Read(const QString &file) {
    QByteArray data;
    EXPECT_TRUE(ReadWholeFile(file, data));
    return data;
  }
  static bool Rate(const QString &file, int stars, QString *error = nullptr) {
    return UpdateFileMetaData(
        file,
        [stars](TZELMetaData &m, QString *) {
          m.SetRating(stars);
          return true;
        },
        error);
  }
  static bool SetComment(const QString &file, const QString &text, QString *error = nullptr) {
    return UpdateFileMetaData(
        file,
        [&text](TZELMetaData &m, QString *) {
          m.Comment = text;
          return true;
        },
        error);
  }

  QTemporaryDir FDir;
};

TEST_F(MetaDataUpdate, EverySourceOfTheRatingReadsBackAsWritten) {
  struct TCase {
    const char *Name;
    QByteArray Jpeg;
    QByteArray Sidecar;  // a same-name ".xmp" beside the JPEG when not empty
  } cases[] = {
      {"rating in the EXIF directory", WithSegments(SmallJpeg(), {ExifWithSubDirectoryRating(5, 99)}), {}},
      {"sidecar beside a JPEG with an EXIF rating", WithSegments(SmallJpeg(), {ExifIfd0Rating(5)}),
       Packet(RdfWithRating(5))},
      {"RDF after another element",
       WithSegments(SmallJpeg(), {XmpSegment(Packet("<x:other/><!-- note -->" + RdfWithRating(5)))}),
       {}},
      {"xmpmeta without RDF", WithSegments(SmallJpeg(), {XmpSegment(Packet("<x:other/>"))}), {}},
      {"two standard packets",
       WithSegments(SmallJpeg(),
                    {XmpSegment(Packet(RdfWithRating(5))), XmpSegment(Packet(RdfWithRating(5)))}),
       {}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.jpg"));
    ASSERT_TRUE(ReplaceFileContents(file, c.Jpeg));
    if (!c.Sidecar.isEmpty()) {
      ASSERT_TRUE(ReplaceFileContents(dir.filePath(QStringLiteral("p.xmp")), c.Sidecar));
    }
    QString error;
    ASSERT_TRUE(Rate(file, 2, &error)) << error.toStdString();

    TZELMetaData back;
    ASSERT_TRUE(ReadAll(file, back));
    EXPECT_EQ(back.Rating(), 2);
    // Every source, not only the largest.
    if (back.HasEXIF()) {
      EXPECT_EQ(back.ExifData().FRating, 2);
    }
    EXPECT_EQ(back.XmpData.XmpRating(), 2);
    EXPECT_EQ(back.XmpData.MSPhotoRating(), 25);
    const QByteArray after = Read(file);
    EXPECT_TRUE(OnlyRatingSegmentsChanged(c.Jpeg, after));
    // Every standard packet of the file says the same.
    const TJpegLayout layout = JpegLayout(after);
    int packets = 0;
    for (const TJpegSegment &s : layout.Segments) {
      if (!JpegPayloadStartsWith(after, s, TXmpData::Identifier())) continue;
      TXmpData xmp;
      ASSERT_TRUE(xmp.LoadPacket(JpegSegmentPayload(after, s).mid(TXmpData::Identifier().size())));
      EXPECT_EQ(xmp.XmpRating(), 2);
      ++packets;
    }
    // A JPEG that keeps its XMP in a sidecar gets no packet of its own.
    EXPECT_EQ(packets, !c.Sidecar.isEmpty() ? 0 : QByteArray(c.Name) == "two standard packets" ? 2 : 1);
  }
}

TEST_F(MetaDataUpdate, ARatingIsStoredInEverySourceItIsReadFromOrRefused) {
  struct TCase {
    const char *Name;
    const char *File;
    QByteArray Content;
    QByteArray Sidecar;  // the same name's ".xmp" when not empty
    bool InPictures;     // "Update rating in EXIF/XMP metadata"
    int Stars;
    const char *Refusal;  // what the refusal names; stored when null
  } cases[] = {
      {"TIFF lowered", "p.tif", RatedTiff(4, 75), {}, true, 2, nullptr},
      {"big-endian TIFF raised", "p.tif", RatedTiff(1, 1, true), {}, true, 5, nullptr},
      {"TIFF whose rating is a LONG", "p.tif", RatedTiff(4, 75, false, 4), {}, true, 2, "cannot be updated"},
      {"TIFF lowered, ratings kept out of pictures",
       "p.tif",
       RatedTiff(4, 75),
       {},
       false,
       2,
       "its EXIF rating (4 stars)"},
      {"TIFF raised, ratings kept out of pictures", "p.tif", RatedTiff(4, 75), {}, false, 5, nullptr},
      {"sidecar lowered", "s.png", "png", Packet(RdfWithRating(4)), true, 1, nullptr},
      {"sidecar lowered, ratings kept out of pictures", "s.png", "png", Packet(RdfWithRating(4)), false, 1,
       "its XMP sidecar"},
      {"JPEG lowered, ratings kept out of pictures",
       "p.jpg",
       WithSegments(SmallJpeg(), {ExifIfd0Rating(4)}),
       {},
       false,
       0,
       "its EXIF rating (4 stars)"},
      {"JPEG raised, ratings kept out of pictures",
       "p.jpg",
       WithSegments(SmallJpeg(), {ExifIfd0Rating(4)}),
       {},
       false,
       5,
       nullptr},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir;
    const QString file = dir.filePath(QLatin1String(c.File));
    const QString sidecar = TXmpData::SidecarName(file);
    ASSERT_TRUE(ReplaceFileContents(file, c.Content));
    if (!c.Sidecar.isEmpty()) {
      ASSERT_TRUE(ReplaceFileContents(sidecar, c.Sidecar));
    }
    UpdateRatingsEnabled = c.InPictures;
    QString error;
    const bool stored = Rate(file, c.Stars, &error);
    const QByteArray after = Read(file);
    TZELMetaData back;
    ASSERT_TRUE(ReadAll(file, back));
    if (c.Refusal) {
      // Nothing changed, and the reason names the file and the source.
      EXPECT_FALSE(stored);
      EXPECT_TRUE(error.contains(file)) << error.toStdString();
      EXPECT_TRUE(error.contains(QLatin1String(c.Refusal))) << error.toStdString();
      EXPECT_EQ(after, c.Content);
      EXPECT_FALSE(ReadFileStream(file, TZELMetaData::DefaultStreamName()).has_value());
      if (!c.Sidecar.isEmpty()) {
        EXPECT_EQ(Read(sidecar), c.Sidecar);
      }
      continue;
    }
    ASSERT_TRUE(stored) << error.toStdString();
    EXPECT_EQ(back.Rating(), c.Stars);
    const bool tiff = QByteArray(c.File).endsWith(".tif");
    if (tiff && c.InPictures) {
      // The two values change in place, every other byte stays.
      EXPECT_EQ(back.ExifData().FRating, c.Stars);
      EXPECT_EQ(back.ExifData().FMsRating, RatingStarsToPercent(c.Stars));
      ASSERT_EQ(after.size(), c.Content.size());
      int differing = 0;
      for (qsizetype i = 0; i < after.size(); ++i) differing += after[i] != c.Content[i];
      EXPECT_LE(differing, 2);
    }
    if (!c.InPictures) {
      EXPECT_EQ(after, c.Content);
    }
    if (!c.Sidecar.isEmpty()) {
      EXPECT_EQ(back.XmpData.XmpRating(), c.Stars);
    }
  }
}

TEST_F(MetaDataUpdate, OldStylePacketsKeepOneSubject) {
  const QByteArray packet =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description about='uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b' "
      "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/jpeg</dc:format></rdf:Description>"
      "</rdf:RDF></x:xmpmeta>";
  const QString file = Place(QStringLiteral("old.jpg"), WithSegments(SmallJpeg(), {XmpSegment(packet)}));
  QString error;
  ASSERT_TRUE(Rate(file, 3, &error)) << error.toStdString();
  TZELMetaData back;
  ASSERT_TRUE(ReadAll(file, back));
  const TXmlNode *rdf = back.XmpData.XmlDoc().Root()->Elements().front();
  ASSERT_EQ(rdf->Elements().size(), 3u);
  for (const TXmlNode *description : rdf->Elements()) {
    EXPECT_EQ(description->Attribute(QStringLiteral("about")),
              QStringLiteral("uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b"));
    EXPECT_TRUE(description->Attribute(QStringLiteral("rdf:about")).isEmpty());
  }
  const TToolRun exiftool =
      RunTool(QStringLiteral("exiftool"),
              {QStringLiteral("-validate"), QStringLiteral("-warning"), QStringLiteral("-a"), file});
  if (exiftool.Found) {
    EXPECT_FALSE(exiftool.Out.contains("rdf:about")) << exiftool.Out.constData();
  }
}

TEST_F(MetaDataUpdate, ConcurrentChangesOfOneFileAreSerialised) {
  const QString file = Place(QStringLiteral("count.jpg"), SmallJpeg());
  ASSERT_TRUE(SetComment(file, QStringLiteral("0")));
  constexpr int kProcesses = 4, kSteps = 15;
  std::vector<std::unique_ptr<QProcess>> children;
  for (int i = 0; i < kProcesses; ++i) {
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZEL_COMMENT_INCREMENT"), file + QLatin1Char('|') + QString::number(kSteps));
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::ForwardedChannels);
    child->start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child->waitForStarted());
    children.push_back(std::move(child));
  }
  // Ratings from this process at the same time: they must not undo the
  // comments either.
  for (int i = 0; i < kSteps; ++i) ASSERT_TRUE(Rate(file, i % 5 + 1));
  for (auto &child : children) {
    ASSERT_TRUE(child->waitForFinished(120000));
    EXPECT_EQ(child->exitCode(), 0);
  }
  TZELMetaData back;
  ASSERT_TRUE(ReadAll(file, back));
  EXPECT_EQ(back.Comment, QString::number(kProcesses * kSteps));
  EXPECT_EQ(back.Rating(), (kSteps - 1) % 5 + 1);
}

TEST_F(MetaDataUpdate, TheNewContentCarriesTheRecord) {
  // The rating update alone (as the loaders call it) leaves the record
  // agreeing with the file: it went onto the new content before the rename.
  const QString file = Place(QStringLiteral("r.jpg"), SmallJpeg());
  TZELMetaData m;
  ASSERT_TRUE(ReadAll(file, m));
  m.SetRating(4);
  m.Comment = QStringLiteral("with it");
  QString error;
  ASSERT_TRUE(m.XmpData.UpdateRatings(file, &error)) << error.toStdString();
  TZELMetaData back;
  ASSERT_TRUE(TZELMetaStream(file).load(back));
  EXPECT_EQ(back.Interest(), 4);
  EXPECT_EQ(back.Comment, QStringLiteral("with it"));

  // And ReplaceFileContents puts given attributes on the new content.
  ASSERT_TRUE(ReplaceFileContents(file, SmallJpeg(), &error, {{"user.zel-test", "value"}}));
  EXPECT_EQ(ReadFileStream(file, QStringLiteral("zel-test")).value_or(QByteArray()), QByteArray("value"));
  EXPECT_EQ(ReadFileStream(file, TZELMetaData::DefaultStreamName()).value_or(QByteArray()),
            m.WriteToStream());
}

TEST_F(MetaDataUpdate, RefusalsLeaveTheFileAsItWas) {
  const QByteArray truncated = WithSegments(SmallJpeg(), {ExifIfd0Rating(1)});
  struct TCase {
    const char *Name;
    QByteArray Jpeg;
    QByteArray Record;  // the per-image record's body when not empty
    QString Comment;    // set instead of a rating when not empty
    const char *Message;
  } cases[] = {
      {"unreadable record, rating", SmallJpeg(), "<ZELMetaData Interest=", {}, "record"},
      {"unreadable record, comment", SmallJpeg(), "<ZELMetaData Interest=\"x\" Comment=\"old\"/>",
       QStringLiteral("new"), "record"},
      {"record of another kind", SmallJpeg(), "<Other/>", QStringLiteral("new"), "record"},
      {"header cut short", truncated.left(JpegLayout(truncated).Segments[1].End() - 3), {}, {}, "cut short"},
      {"header without image data",
       truncated.left(JpegLayout(truncated).Segments[1].End()),
       {},
       {},
       "cut short"},
      {"comment larger than an attribute may be",
       SmallJpeg(),
       {},
       QString(200000, QLatin1Char('c')),
       "larger than the file system allows"},
      {"packet larger than a segment",
       WithSegments(
           SmallJpeg(),
           {XmpSegment(Packet("<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                              "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                              "<dc:format>" +
                              QByteArray(65100, 'f') + "</dc:format></rdf:Description></rdf:RDF>"))}),
       {},
       {},
       "larger than one JPEG segment"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = Place(QStringLiteral("refused.jpg"), c.Jpeg);
    if (!c.Record.isEmpty()) {
      ASSERT_TRUE(WriteFileStream(file, TZELMetaData::DefaultStreamName(), c.Record));
    }
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
    QString error;
    const bool done = c.Comment.isEmpty() ? Rate(file, 4, &error) : SetComment(file, c.Comment, &error);
    EXPECT_FALSE(done);
    EXPECT_TRUE(error.contains(QLatin1String(c.Message))) << error.toStdString();
    EXPECT_EQ(Read(file), c.Jpeg);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    const auto record = ReadFileStream(file, TZELMetaData::DefaultStreamName());
    EXPECT_EQ(record.value_or(QByteArray()), c.Record);
    ASSERT_TRUE(QFile::remove(file));
  }

  // A comment of some kilobytes fits some file systems' attributes and not
  // others' (ext4 without large attributes says "no space"): a refusal says
  // what the limit is about.
  const QString file = Place(QStringLiteral("mid.jpg"), SmallJpeg());
  QString error;
  if (!SetComment(file, QString(20000, QLatin1Char('m')), &error)) {
    EXPECT_TRUE(error.contains(QLatin1String("larger than the file system allows"))) << error.toStdString();
  }

  // A thread that reads the file cannot change it (its read lock cannot
  // become a write lock safely): refused, not done without the lock.
  TFileAccessHandle read = BeginFileRead(file);
  EXPECT_FALSE(Rate(file, 2, &error));
  EXPECT_TRUE(error.contains(QLatin1String("being read"))) << error.toStdString();
}

TEST_F(MetaDataUpdate, ChangesThatChangeNothingWriteNothing) {
  const QString file = Place(QStringLiteral("same.jpg"), SmallJpeg());
  ASSERT_TRUE(Rate(file, 3));
  ASSERT_TRUE(SetComment(file, QStringLiteral("same")));
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
  ::usleep(20000);
  ASSERT_TRUE(Rate(file, 3));
  ASSERT_TRUE(SetComment(file, QStringLiteral("same")));
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);  // not even the record was rewritten

  // A sidecar that would come out the same is not rewritten either.
  const QString png = Place(QStringLiteral("s.png"), "png");
  const QString sidecar = Place(QStringLiteral("s.xmp"), Packet(RdfWithRating(1)));
  ASSERT_TRUE(Rate(png, 2));
  ASSERT_EQ(::stat(QFile::encodeName(sidecar).constData(), &before), 0);
  ::usleep(20000);
  ASSERT_TRUE(Rate(png, 2));
  ASSERT_EQ(::stat(QFile::encodeName(sidecar).constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(MetaDataUpdate, NewExifSegmentIsValidAndComesFirst) {
  // No JFIF: EXIF goes right after SOI, before the XMP segment already there.
  const QByteArray xmpFirst = WithSegments(WithoutApp0(SmallJpeg()), {XmpSegment(Packet(RdfWithRating(1)))});
  const QByteArray withJfif = SmallJpeg();
  for (const QByteArray &jpeg : {xmpFirst, withJfif}) {
    const QString file = Place(QStringLiteral("new.jpg"), jpeg);
    ASSERT_TRUE(Rate(file, 4));
    const QByteArray after = Read(file);
    const TJpegLayout layout = JpegLayout(after);
    const bool jfif = jpeg == withJfif;
    ASSERT_GT(layout.Segments.size(), 2);
    const TJpegSegment &exif = layout.Segments[jfif ? 1 : 0];
    EXPECT_EQ(exif.Start(), jfif ? layout.Segments[0].End() : 2);
    EXPECT_TRUE(JpegPayloadStartsWith(after, exif, QByteArray("Exif\0\0", 6)));
    EXPECT_TRUE(OnlyRatingSegmentsChanged(jpeg, after));

    const TToolRun exiftool =
        RunTool(QStringLiteral("exiftool"),
                {QStringLiteral("-validate"), QStringLiteral("-warning"), QStringLiteral("-a"), file});
    if (exiftool.Found) {
      // Only the two rating tags, which the EXIF standard does not list.
      for (const QByteArray &line : exiftool.Out.split('\n')) {
        if (!line.startsWith("Warning")) continue;
        EXPECT_TRUE(line.contains("Non-standard IFD0 tag 0x4746 Rating") ||
                    line.contains("Non-standard IFD0 tag 0x4749 RatingPercent"))
            << line.constData();
      }
    }
    const TToolRun exiv2 = RunTool(QStringLiteral("exiv2"), {QStringLiteral("-pa"), file});
    if (exiv2.Found) {
      EXPECT_TRUE(exiv2.Err.isEmpty()) << exiv2.Err.constData();
      EXPECT_TRUE(exiv2.Out.contains("Exif.Image.Rating ")) << exiv2.Out.constData();
      EXPECT_TRUE(exiv2.Out.contains("Exif.Image.YCbCrPositioning")) << exiv2.Out.constData();
    }
    ASSERT_TRUE(QFile::remove(file));
  }
}

TEST_F(MetaDataUpdate, TemporaryFilesStayShortAndDoNotOutliveTheirWriter) {
  // A name at the file system's limit still gets a temporary beside it.
  const QString longName = QString(251, QLatin1Char('n')) + QLatin1String(".jpg");
  const QString file = Place(longName, SmallJpeg());
  QString error;
  ASSERT_TRUE(Rate(file, 5, &error)) << error.toStdString();

  // Temporaries left by killed writers go with the next write in the folder,
  // one just made too; one a living writer holds stays.
  auto makeTemp = [&](const QByteArray &name, bool old) {
    const QByteArray path = QFile::encodeName(FDir.filePath(QString::fromLatin1(name)));
    const int fd = ::open(path.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "partial", 7), 7);
    if (old) {
      const struct timeval times[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
      EXPECT_EQ(::futimes(fd, times), 0);
    }
    return fd;
  };
  const QByteArray staleName = ReplacementTemporaryName("a.jpg"),
                   heldName = ReplacementTemporaryName("b.jpg"),
                   freshName = ReplacementTemporaryName("c.jpg");
  const int stale = makeTemp(staleName, true);
  ::close(stale);
  const int held = makeTemp(heldName, true);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const int fresh = makeTemp(freshName, false);
  ::close(fresh);
  ASSERT_TRUE(Rate(file, 1, &error)) << error.toStdString();
  const QStringList left = QDir(FDir.path()).entryList(QDir::Hidden | QDir::Files);
  EXPECT_FALSE(left.contains(QString::fromLatin1(staleName)));
  EXPECT_TRUE(left.contains(QString::fromLatin1(heldName)));
  EXPECT_FALSE(left.contains(QString::fromLatin1(freshName)));
  ::close(held);
  // Our own writes leave no temporary behind.
  EXPECT_EQ(left.filter(QStringLiteral(".zel-")).size(), 1) << left.join(QLatin1Char(' ')).toStdString();
}

TEST_F(MetaDataUpdate, OrientationOutsideItsRangeIsAbsent) {
  for (const quint16 value : {0, 9, 300}) {
    SCOPED_TRACE(value);
    const QByteArray exif = Segment(
        0xE1, Bytes("'Exif' 00 00 'MM' 00 2A 00 00 00 08 00 01 01 12 00 03 00 00 00 01") +
                  QByteArray(1, char(value >> 8)) + QByteArray(1, char(value)) + Bytes("00 00 00 00 00 00"));
    const QString file = Place(QStringLiteral("o.jpg"), WithSegments(SmallJpeg(), {exif}));
    TZELMetaData m;
    ASSERT_TRUE(ReadAll(file, m));
    EXPECT_EQ(m.ExifData().FOrientation, 0);
    EXPECT_EQ(m.Orientation(), 0u);
    EXPECT_FALSE(m.MetaDataType() & mtOrientation);
  }
}

TEST_F(MetaDataUpdate, OversizedSidecarsAreNotParsed) {
  const QString png = Place(QStringLiteral("big.png"), "png");
  // Far more attributes on one element than any document has, in a file
  // below the size limit: refused before the parser sees them.
  QByteArray many = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><e";
  for (int i = 0; many.size() < 900000; ++i) many += " a" + QByteArray::number(i) + "=''";
  many += "/></x:xmpmeta>";
  struct TCase {
    const char *Name;
    QByteArray Sidecar;
  } cases[] = {
      {"larger than 1 MiB", Packet(RdfWithRating(3)) + QByteArray(1100000, ' ')},
      {"too many attributes", many},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Place(QStringLiteral("big.xmp"), c.Sidecar);
    TZELMetaData m;
    ASSERT_TRUE(ReadAll(png, m));
    EXPECT_TRUE(m.XmpData.Unreadable());
    EXPECT_EQ(m.Rating(), 0);
    // And what cannot be read is not replaced.
    EXPECT_FALSE(Rate(png, 2));
    EXPECT_EQ(Read(FDir.filePath(QStringLiteral("big.xmp"))), c.Sidecar);
  }
}

}  // namespace

// Another program changes the sidecar after the rating read it and before
// it is written: exiftool and exiv2 rewrite it, touch moves its times, mv
// puts another in its place, rm removes it. The rating is refused and the
// sidecar is as the other program left it, read back by exiftool.
TEST_F(MetaDataUpdate, ASidecarChangedBetweenTheReadAndTheWriteIsKept) {
  if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
    GTEST_SKIP() << "exiftool is not installed";
  const QString other = Place(QStringLiteral("other.xmp"), Packet(RdfWithRating(3)));
  struct TCase {
    const char *Name, *Program;
    QStringList Args;     // "%1" stands for the sidecar
    const char *Subject;  // the keyword exiftool reads back afterwards, nullptr for none
  } cases[] = {
      {"exiftool adds a keyword",
       "exiftool",
       {"-q", "-overwrite_original", "-XMP-dc:Subject+=theirs", "%1"},
       "theirs"},
      {"exiv2 adds a keyword", "exiv2", {"-M", "add Xmp.dc.subject theirs", "mo", "%1"}, "theirs"},
      {"touch moves its times", "touch", {"-d", "2001-02-03 04:05:06", "%1"}, nullptr},
      {"mv puts another in its place", "mv", {"%1.new", "%1"}, nullptr},
      {"rm removes it", "rm", {"%1"}, nullptr},
  };
  for (const char *picture : {"s.png", "j.jpg"}) {
    for (const TCase &c : cases) {
      SCOPED_TRACE(std::string(picture) + ": " + c.Name);
      if (QStandardPaths::findExecutable(QLatin1String(c.Program)).isEmpty()) {
        ADD_FAILURE() << c.Program << " is not installed";
        continue;
      }
      const QString file =
          Place(QLatin1String(picture), QByteArray(picture) == "s.png" ? QByteArray("png") : SmallJpeg());
      const QString sidecar =
          Place(QStringLiteral("%1.xmp").arg(QFileInfo(file).completeBaseName()), Packet(RdfWithRating(2)));
      QStringList args = c.Args;
      args.replaceInStrings(QStringLiteral("%1"), sidecar);
      if (QByteArray(c.Program) == "mv") {
        ASSERT_TRUE(QFile::copy(other, sidecar + QStringLiteral(".new")));
      }
      QByteArray left;
      QString error;
      const bool done = UpdateFileMetaData(
          file,
          [&](TZELMetaData &m, QString *) {
            const TToolRun run = RunTool(QLatin1String(c.Program), args);
            EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
            if (QFile::exists(sidecar)) left = Read(sidecar);
            m.SetRating(4);
            return true;
          },
          &error);
      EXPECT_FALSE(done);
      EXPECT_TRUE(error.contains(QLatin1String("by another program"))) << error.toStdString();
      EXPECT_EQ(QFile::exists(sidecar) ? Read(sidecar) : QByteArray(), left);
      if (QFile::exists(sidecar)) {
        const TToolRun back =
            RunTool(QStringLiteral("exiftool"), {"-s3", "-n", "-XMP-xmp:Rating", "-XMP-dc:Subject", sidecar});
        EXPECT_FALSE(back.Out.startsWith("4")) << back.Out.constData();
        if (c.Subject) {
          EXPECT_TRUE(back.Out.contains(c.Subject)) << back.Out.constData();
        }
      }
      TZELMetaData after;
      ASSERT_TRUE(ReadAll(file, after));
      EXPECT_NE(after.Rating(), 4);
      QFile::remove(sidecar);
      QFile::remove(file);
    }
  }
}
