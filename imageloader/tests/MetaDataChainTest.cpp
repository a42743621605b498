// The metadata chain of the programs' loader lists. Within one chain the
// loaders share one read of the file, and a kind the one-file reader found
// missing is not looked for again; with the sharing switched off every
// loader reads the file for itself. Both must give the same answer, the same
// kinds and the same values: for the sample files and for small files made
// here with and without each kind of metadata, broken ones included.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMetaProperty>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>

#include "FormatFixtures.h"
#include "IJL2.h"
#include "TestHelpers.h"
#include "U_XmpData.h"
#include "ZELCanonLoader.h"
#include "ZELFileMetaData.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELMetaStream.h"
#include "ZELRawDecoder.h"
#include "ZELStdLoader.h"
#include "ZELWicLoader.h"
#include "ZELiemLoader.h"

namespace {

QString ValueText(const QVariant &v) {
  QStringList items;
  if (v.typeId() == qMetaTypeId<TRational>()) {
    for (const qint32 x : v.value<TRational>()) items << QString::number(x);
    return QStringLiteral("rational:") + items.join(QLatin1Char(','));
  }
  if (v.typeId() == qMetaTypeId<TIntegerList>()) {
    for (const qint64 x : v.value<TIntegerList>()) items << QString::number(x);
    return QStringLiteral("list:") + items.join(QLatin1Char(','));
  }
  if (v.typeId() == QMetaType::QByteArray) return QStringLiteral("bytes:") + QString::fromLatin1(v.toByteArray().toHex());
  return QString::fromLatin1(v.typeName()) + QLatin1Char(':') + v.toString();
}

QString GadgetText(const QMetaObject &meta, const void *gadget) {
  QStringList parts;
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    const QMetaProperty p = meta.property(i);
    parts << QString::fromLatin1(p.name()) + QLatin1Char('=') + p.readOnGadget(gadget).toString();
  }
  return parts.join(QLatin1Char(' '));
}

// Everything a chain hands back, one line each. The access time is left
// out: reading the file may move it.
QString Describe(E_LOAD_RESULT answer, const TZELMetaData &m) {
  QStringList lines;
  lines << QStringLiteral("answer %1 kinds 0x%2").arg(int(answer)).arg(m.MetaDataType(), 2, 16, QLatin1Char('0'));
  const TSystemData &s = m.SystemData();
  lines << QStringLiteral("file size %1 created %2 modified %3")
               .arg(s.FSize)
               .arg(s.FDateCreated.toString(Qt::ISODateWithMs), s.FDateModified.toString(Qt::ISODateWithMs));
  lines << QStringLiteral("picture %1x%2").arg(m.ImageData().FWidth).arg(m.ImageData().FHeight);
  lines << QStringLiteral("has exif %1 orientation %2 interest %3 comment \"%4\" record unreadable %5")
               .arg(m.HasEXIF())
               .arg(m.Orientation())
               .arg(m.Interest())
               .arg(m.Comment)
               .arg(m.RecordUnreadable());
  lines << QStringLiteral("exif fields ") + GadgetText(TExifData::staticMetaObject, &m.ExifData());
  for (int i = 0; i < m.ExifList.Count(); ++i) {
    const TExifTag &t = m.ExifList.At(i);
    lines << QStringLiteral("tag %1 %2 type %3/%4 length %5 %6")
                 .arg(ExifIfdName(t.Directory))
                 .arg(t.TagId)
                 .arg(int(t.TagType))
                 .arg(t.TiffType)
                 .arg(t.Length)
                 .arg(ValueText(t.Value));
  }
  const TXmpData &x = m.XmpData;
  lines << QStringLiteral("xmp %1 external %2 unreadable %3 ratings %4/%5")
               .arg(x.HasXmp())
               .arg(x.External())
               .arg(x.Unreadable())
               .arg(x.XmpRating())
               .arg(x.MSPhotoRating());
  if (x.HasXmp()) lines << x.XmlDoc().Save();
  for (const TIptcSegment &d : m.IptcData.IptcSegments().Items())
    lines << QStringLiteral("iptc 2:%1 %2").arg(d.IptcType).arg(QString::fromLatin1(d.Value.toHex()));
  lines << QStringLiteral("icc ") + QString::fromLatin1(m.IccProfile.IccData().toHex());
  return lines.join(QLatin1Char('\n'));
}

std::string Chain(const QString &file, TMetaDataType kinds, bool withPicture, bool shared) {
  SetChainSharesFileHead(shared);
  TZELMetaData meta;
  TBitmap32 picture;
  const E_LOAD_RESULT answer =
      ZELLoadImageFromFile(withPicture ? &picture : nullptr, &meta, file, LM_PREVIEW, kinds);
  SetChainSharesFileHead(true);
  QString text = Describe(answer, meta);
  if (withPicture) text += QStringLiteral("\nbitmap %1x%2").arg(picture.Width()).arg(picture.Height());
  return text.toStdString();
}

// The programs' list (the common-format reader is off by default), and the
// list with every loader.
void RegisterDefaultLoaders(bool withCommonFormats) {
  ClearImageLoaders();
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  RegisterImageLoader(std::make_unique<TZELWicLoader>());
  RegisterImageLoader(std::make_unique<TZELCanonLoader>());
  if (withCommonFormats) RegisterImageLoader(std::make_unique<TZELGDIPLoader>());
  RegisterImageLoader(std::make_unique<TZELiemLoader>());
  RegisterImageLoader(std::make_unique<TZELStdLoader>());
}

const TMetaDataType kKindSets[] = {
    kMetaDataAllKinds,                       // the browser's full read
    TMetaDataType(0xFF),                     // every kind
    mtOrientation,                           // the viewer
    mtImage,                                 // the list
    TMetaDataType(mtExif | mtOrientation),   //
    TMetaDataType(mtZEL | mtXMP | mtIPTC | mtICC),
};

QByteArray Encoded(const char *format) {
  QImage image(24, 16, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 10, y * 15, 128));
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format, 90);
  return data;
}

class MetaDataChain : public ::testing::Test {
 protected:
  void TearDown() override {
    SetChainSharesFileHead(true);
    ClearImageLoaders();
  }

  QString Make(const QString &name, const QByteArray &data) {
    const QString file = FDir.filePath(name);
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(data) == data.size()) << name.toStdString();
    return file;
  }
  // A copy of a made file changed by exiftool; empty without the tool.
  QString Exiftool(const QString &from, const QString &name, const QStringList &args) {
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty()) return {};
    const QString file = FDir.filePath(name);
    QFile::copy(from, file);
    int code = -1;
    RunTool(QStringLiteral("exiftool"), QStringList{"-q", "-m", "-overwrite_original"} + args + QStringList{file}, &code);
    EXPECT_EQ(code, 0) << name.toStdString();
    return file;
  }
  static void Record(const QString &file, int interest, const QString &comment) {
    TZELMetaData meta;
    meta.SetInterest(interest);
    meta.Comment = comment;
    TStreamStatus status;
    EXPECT_TRUE(TZELMetaStream(file).update(meta, &status)) << status.Message.toStdString();
  }

  // The small files: JPEGs with and without each kind, broken JPEGs, other
  // formats, and files whose name does not say what they hold.
  QStringList MadeFiles() {
    QStringList files;
    const QByteArray jpeg = Encoded("JPEG"), png = Encoded("PNG");
    const QString plain = Make(QStringLiteral("plain.jpg"), jpeg);
    files << plain;
    const QString turned = Exiftool(plain, QStringLiteral("exif-turned.jpg"),
                                    {"-Orientation#=6", "-Model=Fixture", "-DateTimeOriginal=2024:05:06 07:08:09"});
    files << turned << Exiftool(plain, QStringLiteral("exif-no-orientation.jpg"), {"-Model=Fixture"})
          << Exiftool(plain, QStringLiteral("exif-orientation-0.jpg"), {"-Orientation#=0"})
          << Exiftool(plain, QStringLiteral("xmp.jpg"), {"-XMP-xmp:Rating=3"})
          << Exiftool(plain, QStringLiteral("iptc.jpg"), {"-IPTC:Keywords=chain", "-IPTC:City=Somewhere"})
          << Exiftool(plain, QStringLiteral("icc.jpg"), {"-ICC_Profile<=" + TestDataFile("ICC_Profile.icc")})
          << Exiftool(plain, QStringLiteral("comment.jpg"), {"-Comment=a comment"});
    const QString everything =
        Exiftool(plain, QStringLiteral("everything.jpg"),
                 {"-Orientation#=8", "-Model=Fixture", "-XMP-xmp:Rating=4", "-IPTC:Keywords=chain",
                  "-ICC_Profile<=" + TestDataFile("ICC_Profile.icc"), "-Comment=a comment"});
    files << everything;
    if (!everything.isEmpty()) Record(everything, 2, QStringLiteral("kept"));
    const QString recorded = Make(QStringLiteral("record.jpg"), jpeg);
    Record(recorded, 3, QStringLiteral("from the record"));
    files << recorded;
    files << Make(QStringLiteral("sidecar.jpg"), jpeg);
    QFile::copy(TestDataFile(QStringLiteral("XMP.xmp")), FDir.filePath(QStringLiteral("sidecar.xmp")));

    // Broken and odd JPEGs.
    QByteArray noApp0 = jpeg;
    const TJpegLayout layout = JpegLayout(jpeg);
    if (!layout.Segments.isEmpty() && layout.Segments.first().Marker == 0xE0) {
      const TJpegSegment &app0 = layout.Segments.first();
      noApp0.remove(app0.Start(), app0.End() - app0.Start());
      QByteArray stray = jpeg;
      stray.insert(app0.End(), QByteArray(3, '\0'));
      files << Make(QStringLiteral("stray-bytes.jpg"), stray);
    }
    files << Make(QStringLiteral("no-jfif.jpg"), noApp0);
    files << Make(QStringLiteral("scan-at-once.jpg"), QByteArray("\xFF\xD8\xFF\xDA\x00\x02", 6) + QByteArray(40, 'x'));
    if (!turned.isEmpty()) {
      QFile f(turned);
      f.open(QIODevice::ReadOnly);
      const QByteArray bytes = f.readAll();
      files << Make(QStringLiteral("truncated.jpg"), bytes.left(200));
      files << Make(QStringLiteral("jpeg-named.png"), bytes);
    }
    files << Make(QStringLiteral("empty.jpg"), {}) << Make(QStringLiteral("text.jpg"), "not a picture at all")
          << Make(QStringLiteral("png-named.jpg"), png);

    // Other formats, with and without EXIF.
    const QString plainPng = Make(QStringLiteral("plain.png"), png);
    const QString plainTiff = Make(QStringLiteral("plain.tif"), Encoded("TIFF"));
    files << plainPng << Exiftool(plainPng, QStringLiteral("exif.png"), {"-Orientation#=8", "-Model=Fixture"})
          << plainTiff << Exiftool(plainTiff, QStringLiteral("exif.tif"), {"-Orientation#=3", "-Model=Fixture"});
    if (!QStandardPaths::findExecutable(QStringLiteral("heif-enc")).isEmpty()) {
      const QString heic = FDir.filePath(QStringLiteral("picture.heic"));
      RunTool(QStringLiteral("heif-enc"), {"-q", "90", "-o", heic, plainPng});
      if (QFile::exists(heic)) {
        files << heic;
        QFile::copy(heic, FDir.filePath(QStringLiteral("heic-named.jpg")));
        files << FDir.filePath(QStringLiteral("heic-named.jpg"));
      }
    }
    QDir(FDir.path()).mkdir(QStringLiteral("folder.jpg"));
    files << FDir.filePath(QStringLiteral("folder.jpg"));
    files.removeAll(QString());
    return files;
  }

  // Each file under each set of kinds, without and (for pictures that
  // decode quickly) with a bitmap, shared and alone.
  void ExpectSameWithAndWithoutSharing(const QStringList &files) {
    for (const bool every : {false, true}) {
      RegisterDefaultLoaders(every);
      for (const QString &file : files)
        for (const TMetaDataType kinds : kKindSets)
          for (const bool withPicture : {false, true}) {
            if (withPicture && IsRawFileName(file)) continue;  // a develop each time: slow, and no metadata
            SCOPED_TRACE(QStringLiteral("%1 kinds 0x%2%3%4")
                             .arg(QFileInfo(file).fileName())
                             .arg(kinds, 2, 16, QLatin1Char('0'))
                             .arg(withPicture ? QStringLiteral(" with bitmap") : QString())
                             .arg(every ? QStringLiteral(", every loader") : QString())
                             .toStdString());
            EXPECT_EQ(Chain(file, kinds, withPicture, true), Chain(file, kinds, withPicture, false));
          }
    }
  }

  QTemporaryDir FDir;
};

TEST_F(MetaDataChain, SharedReadsAnswerAsEachLoaderAlone) {
  const QStringList files = MadeFiles();
  ASSERT_GE(files.size(), 10);
  ExpectSameWithAndWithoutSharing(files);

  // The comparison is not between two empty answers.
  RegisterDefaultLoaders(false);
  TZELMetaData meta;
  ASSERT_EQ(ZELLoadImageFromFile(nullptr, &meta, FDir.filePath(QStringLiteral("record.jpg")), LM_PREVIEW,
                                 kMetaDataAllKinds),
            LOAD_INCOMPLETE);
  EXPECT_EQ(meta.Interest(), 3);
  EXPECT_EQ(meta.Comment, QStringLiteral("from the record"));
  EXPECT_EQ(QSize(meta.ImageData().FWidth, meta.ImageData().FHeight), QSize(24, 16));
  if (QFile::exists(FDir.filePath(QStringLiteral("everything.jpg")))) {
    TZELMetaData all;
    ZELLoadImageFromFile(nullptr, &all, FDir.filePath(QStringLiteral("everything.jpg")), LM_PREVIEW, 0xFF);
    EXPECT_EQ(all.MetaDataType(), 0xFF);
    EXPECT_EQ(all.ExifData().FOrientation, 8);
    EXPECT_EQ(all.Interest(), 2);
    EXPECT_TRUE(all.XmpData.HasXmp() && all.IptcData.HasIptc() && all.IccProfile.HasIcc());
  }
}

TEST_F(MetaDataChain, SampleFilesAnswerAsEachLoaderAlone) {
  ZEL_REQUIRE_TESTDATA();
  QStringList files;
  const QDir samples(TestDataFolder());
  for (const QString &name : samples.entryList(QDir::Files, QDir::Name)) files << samples.filePath(name);
  ASSERT_GE(files.size(), 30);
  ExpectSameWithAndWithoutSharing(files);
}

// A loader that only tells the content takes the first bytes from the
// chain's read when it holds them, and from the file otherwise.
TEST_F(MetaDataChain, LeadingBytesFromTheSharedRead) {
  const QByteArray jpeg = Encoded("JPEG");
  const QString file = Make(QStringLiteral("lead.jpg"), jpeg);
  EXPECT_EQ(FileLeadingBytes(file, 64), jpeg.left(64));
  EXPECT_EQ(FileLeadingBytes(file, jpeg.size() + 100), jpeg);
  EXPECT_TRUE(FileLeadingBytes(FDir.filePath(QStringLiteral("none.jpg")), 64).isEmpty());
  EXPECT_TRUE(FileLeadingBytes(Make(QStringLiteral("empty.jpg"), {}), 64).isEmpty());
  {
    TFileHeadScope scope(file);
    TZELMetaData meta;
    TMetaDataType kinds = mtImage;
    ASSERT_TRUE(LoadFileMetaData(file, meta, kinds));
    ASSERT_GE(scope.Head.size(), 64);
    // From here on the file on disk says something else: the scope answers.
    Make(QStringLiteral("lead.jpg"), Encoded("PNG"));
    EXPECT_EQ(FileLeadingBytes(file, 64), jpeg.left(64));
    // More than the head holds is read from the file.
    EXPECT_EQ(FileLeadingBytes(file, scope.Head.size() + 1).left(4), QByteArray("\x89PNG"));
    // A head shorter than asked for is not the file's start.
    scope.Head = jpeg.left(4);
    EXPECT_EQ(FileLeadingBytes(file, 64).left(4), QByteArray("\x89PNG"));
  }
}

// The reader keeps its buffer for the thread's next file: a head still held
// (by a scope, or a caller's copy) is never written over by a later read.
TEST_F(MetaDataChain, EarlierHeadsStayAsTheyWere) {
  QImage wide(40, 8, QImage::Format_RGB32), high(8, 40, QImage::Format_RGB32);
  wide.fill(Qt::red);
  high.fill(Qt::blue);
  QByteArray wideJpeg, highJpeg;
  QBuffer a(&wideJpeg), b(&highJpeg);
  a.open(QIODevice::WriteOnly);
  b.open(QIODevice::WriteOnly);
  wide.save(&a, "JPEG");
  high.save(&b, "JPEG");
  const QString first = Make(QStringLiteral("wide.jpg"), wideJpeg), second = Make(QStringLiteral("high.jpg"), highJpeg);
  const QByteArray firstHead = wideJpeg.left(JpegLayout(wideJpeg).ScanStart);
  for (int round = 0; round < 3; ++round) {
    TFileHeadScope scope(first);
    TZELMetaData m1;
    TMetaDataType kinds = mtImage;
    ASSERT_TRUE(LoadFileMetaData(first, m1, kinds));
    ASSERT_EQ(scope.Head, firstHead);
    const QByteArray copy = scope.Head;
    // Another file read while the first head is held, outside the scope.
    TZELMetaData m2;
    kinds = mtImage;
    ASSERT_TRUE(LoadFileMetaData(second, m2, kinds));
    EXPECT_EQ(QSize(m2.ImageData().FWidth, m2.ImageData().FHeight), QSize(8, 40));
    EXPECT_EQ(scope.Head, firstHead);
    EXPECT_EQ(copy, firstHead);
    EXPECT_EQ(QSize(m1.ImageData().FWidth, m1.ImageData().FHeight), QSize(40, 8));
  }
  // Nothing held any more: the reads go on giving each file's own values.
  for (const auto &[file, size] : {std::pair{first, QSize(40, 8)}, std::pair{second, QSize(8, 40)},
                                   std::pair{first, QSize(40, 8)}}) {
    TZELMetaData m;
    TMetaDataType kinds = mtImage;
    ASSERT_TRUE(LoadFileMetaData(file, m, kinds));
    EXPECT_EQ(QSize(m.ImageData().FWidth, m.ImageData().FHeight), size);
  }
}

}  // namespace
