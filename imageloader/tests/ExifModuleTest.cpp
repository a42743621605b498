// The EXIF module is loaded on the first EXIF read or written, once per
// process, however many threads ask at once; without it every adapter call
// answers with the reason, logged once, and pictures still load, without
// their EXIF. Each case runs in a child process of this test program, so
// that its first call is the process's first.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <functional>
#include <latch>
#include <thread>

#include "CustomLog.h"
#include "ExifModule.h"
#include "FileSource.h"
#include "IJL2.h"
#include "JpegDecodeFixtures.h"
#include "TestHelpers.h"
#include "U_XmpData.h"
#include "ZELExifAdapter.h"
#include "ZELExifModule.h"
#include "ZELFileMetaData.h"
#include "ZELImageLoaderFactory.h"
#include "ZELWicLoader.h"

namespace {

// The files this process maps whose name holds part.
QSet<QString> MappedFiles(const QString &part) {
  QSet<QString> files;
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return files;
  for (const QByteArray &line : maps.readAll().split('\n')) {
    const qsizetype slash = line.indexOf('/');
    if (slash < 0) continue;
    const QString file = QString::fromLocal8Bit(line.mid(slash));
    if (file.section(QLatin1Char('/'), -1).contains(part)) files.insert(file);
  }
  return files;
}

int LogRecordsWith(const TCustomLog &log, const QString &text) {
  int n = 0;
  for (const TLogRecordPtr &r : log.LogEvents()) n += r->Unlocalised.contains(text) ? 1 : 0;
  return n;
}

// The log of the child's process: records kept in memory, adds from any
// thread taken as they are.
struct TChildLog {
  TChildLog() {
    log.SetThread_Translation_Requests(false);
    log.Start();
  }
  TCustomLog log;
};

// The TIFF structure of a JPEG's EXIF segment, "Exif\0\0" included.
QByteArray ExifApp1(const QString &file) {
  const QByteArray jpeg = ReadFileBytes(file);
  const TJpegLayout layout = JpegLayout(jpeg);
  for (const TJpegSegment &s : layout.Segments)
    if (s.Marker == 0xE1 && JpegPayloadStartsWith(jpeg, s, QByteArray("Exif\0\0", 6)))
      return JpegSegmentPayload(jpeg, s);
  return {};
}

QStringList Lines(const TExifList &list) {
  QStringList lines;
  for (int i = 0; i < list.Count(); ++i) {
    const TExifTag &t = list.At(i);
    lines << QStringLiteral("%1 %2 %3 %4 %5")
                 .arg(ExifIfdName(t.Directory))
                 .arg(t.TagId, 4, 16, QLatin1Char('0'))
                 .arg(ExifTiffTypeName(t.TiffType))
                 .arg(t.Length)
                 .arg(ExifTagValueText(t));
  }
  return lines;
}

// Runs one DISABLED_ case of this program in a child process; its output
// when it passed.
void RunChild(const char *test) {
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=ExifModule.") + QLatin1String(test),
               QStringLiteral("--gtest_also_run_disabled_tests")});
  ASSERT_TRUE(child.waitForFinished(120000)) << test;
  const QString out = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

}  // namespace

// Run by ExifModule.ThreadsFirstCallsLoadItOnce in a child process.
TEST(ExifModule, DISABLED_ThreadsFirstCalls) {
  ZEL_REQUIRE_TESTDATA();
  TChildLog child;
  // The test program, like the programs, does not link the library.
  ASSERT_TRUE(MappedFiles(QStringLiteral("libexiv2")).isEmpty());
  ASSERT_TRUE(MappedFiles(QLatin1String(kExifModuleFileName)).isEmpty());
  const QByteArray app1 = ExifApp1(TestDataFile(QStringLiteral("Canon.jpg")));
  ASSERT_FALSE(app1.isEmpty());

  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<TExifList> lists(kThreads);
  std::vector<QString> errors(kThreads);
  std::vector<char> decoded(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      decoded[i] = TZELExifAdapter::DecodeTiffBlock(app1, lists[i], &errors[i]);
    });
  for (std::thread &t : threads) t.join();

  EXPECT_EQ(LogRecordsWith(child.log, QStringLiteral("Module loaded: ")), 1);
  EXPECT_EQ(MappedFiles(QLatin1String(kExifModuleFileName)).size(), 1);
  EXPECT_FALSE(MappedFiles(QStringLiteral("libexiv2")).isEmpty());
  // Every thread's list is the whole block, as `exiv2 -u -pv` lists it.
  const QStringList first = Lines(lists[0]);
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(decoded[i]) << errors[i].toStdString();
    EXPECT_EQ(Lines(lists[i]), first);
  }
  EXPECT_EQ(first.size(), 177);
  for (const char *line : {"IFD0 010f Ascii 6 Canon", "IFD0 0110 Ascii 24 Canon EOS DIGITAL REBEL",
                           "IFD0 011a Rational 8 180/1", "Exif 829a Rational 8 4/1", "Exif 8827 Short 2 100"})
    EXPECT_TRUE(first.contains(QLatin1String(line))) << line;
}

TEST(ExifModule, ThreadsFirstCallsLoadItOnce) {
  RunChild("DISABLED_ThreadsFirstCalls");
}

// Run by ExifModule.WithoutTheModuleEveryCallGivesTheReason in a child
// process: this program's folders hold no module.
TEST(ExifModule, DISABLED_WithoutTheModule) {
  ZEL_REQUIRE_TESTDATA();
  ASSERT_TRUE(SearchExifModuleInProgramFoldersOnly());
  TChildLog child;
  QString why;
  EXPECT_FALSE(ExifModuleReady(&why));
  EXPECT_TRUE(why.startsWith(QStringLiteral("the EXIF module cannot be loaded: "))) << why.toStdString();
  EXPECT_TRUE(why.contains(QStringLiteral("libzel_exiv2.so not found"))) << why.toStdString();

  const QByteArray app1 = ExifApp1(TestDataFile(QStringLiteral("Canon.jpg")));
  const QByteArray tiff = ReadFileBytes(TestDataFile(QStringLiteral("ExifTool.tif")));
  ASSERT_FALSE(app1.isEmpty());
  ASSERT_FALSE(tiff.isEmpty());
  TExifList one;
  TExifTag &make = one.Add();
  make.TagId = 0x010f;
  make.Directory = eiIfd0;
  make.TagType = TExifTagType::ettASCII;
  make.Value = QByteArray("Maker", 6);
  const struct {
    const char *Call;
    std::function<bool(QString *)> Run;
  } calls[] = {
      {"DecodeTiffBlock",
       [&](QString *e) {
         TExifList list;
         return TZELExifAdapter::DecodeTiffBlock(app1, list, e) || list.Count() > 0;
       }},
      {"DecodeFileData",
       [&](QString *e) {
         TExifList list;
         return TZELExifAdapter::DecodeFileData(tiff, list, e) || list.Count() > 0;
       }},
      {"DecodeFile",
       [&](QString *e) {
         TFileSource source(TestDataFile(QStringLiteral("ExifTool.tif")));
         TExifList list;
         return TZELExifAdapter::DecodeFile(source, list, e) || list.Count() > 0;
       }},
      {"EncodeTiffBlock",
       [&](QString *e) { return !TZELExifAdapter::EncodeTiffBlock(one, true, e).isEmpty(); }},
      {"EncodeIntoFileData",
       [&](QString *e) {
         QByteArray data = tiff;
         return TZELExifAdapter::EncodeIntoFileData(data, one, e) || data != tiff;
       }},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.Call);
    QString error;
    EXPECT_FALSE(c.Run(&error));
    EXPECT_EQ(error, why);
    EXPECT_FALSE(c.Run(nullptr));
  }

  // The metadata reader goes on without EXIF.
  TZELMetaData meta;
  TMetaDataType kinds = kMetaDataAllKinds;
  ASSERT_TRUE(LoadFileMetaData(TestDataFile(QStringLiteral("GPS.jpg")), meta, kinds));
  EXPECT_EQ(meta.ImageData().FWidth, 120);
  EXPECT_TRUE(kinds & mtExif);
  EXPECT_EQ(meta.ExifList.Count(), 0);

  // The picture loads through the programs' loaders, without its EXIF.
  ClearImageLoaders();
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  RegisterImageLoader(std::make_unique<TZELWicLoader>());
  for (const char *file : {"GPS.jpg", "RIFF.webp"}) {
    SCOPED_TRACE(file);
    TBitmap32 picture;
    TZELMetaData m;
    EXPECT_EQ(
        ZELLoadImageFromFile(&picture, &m, TestDataFile(QLatin1String(file)), LM_FULLVIEW, kMetaDataAllKinds),
        LOAD_SUCCESS);
    EXPECT_FALSE(picture.Empty());
    EXPECT_EQ(m.ExifList.Count(), 0);
    EXPECT_FALSE(m.HasEXIF());
  }
  ClearImageLoaders();

  EXPECT_EQ(LogRecordsWith(child.log, QStringLiteral("cannot be loaded")), 1);
  EXPECT_TRUE(MappedFiles(QStringLiteral("libexiv2")).isEmpty());
  std::printf("reason: %s\n", qPrintable(why));
}

TEST(ExifModule, WithoutTheModuleEveryCallGivesTheReason) {
  RunChild("DISABLED_WithoutTheModule");
}
