// Pictures read where they lie: every loader of TIFF, PNG, BMP, WebP and
// GIF files reads them through a file source, in blocks that look at the
// stop flag and count as progress. A small file read slowly (the sources'
// throttle) stands in for a large one on a slow disk: its decode is never
// taken for one that stalls, and one given up stops within a second. A TIFF
// over the pixel budget is refused from its header, reading nothing more,
// and its preview is decoded reduced; a TIFF past the old 1 GiB cap on files
// is read; a read given up leaves nothing about the file in the log.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "AbandonableCall.h"
#include "BombFixtures.h"
#include "CustomLog.h"
#include "FileSource.h"
#include "FormatFixtures.h"
#include "PixelBudget.h"
#include "ProcessProbes.h"
#include "ScopedFileSourceThrottle.h"
#include "ScopedIdleLimit.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELLoaderOrders.h"
#include "ZELStdLoader.h"
#include "ZELWicLoader.h"
#include "ZELiemLoader.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

QImage Noise(int width, int height, quint32 seed) {
  QImage image(width, height, QImage::Format_RGB32);
  QRandomGenerator random(seed);
  for (int y = 0; y < height; ++y) {
    auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = random.generate() | 0xFF000000u;
  }
  return image;
}

// An 8-bit RGB TIFF of the picture (rows(y) gives each row's samples)
// written by libtiff, in strips of 16 rows or tiles of 32 x 32.
bool WriteTiff(const QString &file, int width, int height, const std::function<void(int, uint8_t *)> &row,
               uint16_t compression, bool tiled = false) {
  TIFF *tiff = TIFFOpen(QFile::encodeName(file).constData(), "w");
  if (!tiff) return false;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  if (compression == COMPRESSION_LZW) TIFFSetField(tiff, TIFFTAG_PREDICTOR, uint16_t(2));
  std::vector<uint8_t> samples(size_t(width) * 3);
  bool written = true;
  if (!tiled) {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    for (int y = 0; y < height && written; ++y) {
      row(y, samples.data());
      written = TIFFWriteScanline(tiff, samples.data(), uint32_t(y), 0) >= 0;
    }
  } else {
    constexpr int kTile = 32;
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, uint32_t(kTile));
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, uint32_t(kTile));
    std::vector<uint8_t> band(size_t(width) * 3 * kTile), tile(size_t(kTile) * kTile * 3);
    for (int top = 0; top < height && written; top += kTile) {
      for (int r = 0; r < kTile && top + r < height; ++r) row(top + r, band.data() + size_t(r) * width * 3);
      for (int left = 0; left < width && written; left += kTile) {
        std::fill(tile.begin(), tile.end(), 0);
        for (int r = 0; r < kTile && top + r < height; ++r)
          for (int x = 0; x < kTile * 3 && left * 3 + x < width * 3; ++x)
            tile[size_t(r) * kTile * 3 + size_t(x)] =
                band[size_t(r) * width * 3 + size_t(left) * 3 + size_t(x)];
        written = TIFFWriteTile(tiff, tile.data(), uint32_t(left), uint32_t(top), 0, 0) >= 0;
      }
    }
  }
  TIFFClose(tiff);
  return written;
}

bool WriteTiff(const QString &file, const QImage &picture, uint16_t compression, bool tiled = false) {
  return WriteTiff(
      file, picture.width(), picture.height(),
      [&](int y, uint8_t *samples) {
        for (int x = 0; x < picture.width(); ++x) {
          const QRgb p = picture.pixel(x, y);
          samples[x * 3] = uint8_t(qRed(p));
          samples[x * 3 + 1] = uint8_t(qGreen(p));
          samples[x * 3 + 2] = uint8_t(qBlue(p));
        }
      },
      compression, tiled);
}

// A loader of those that read the files of these tests, and the files it
// reads.
struct TLoaderFiles {
  const char *Name;
  std::function<std::shared_ptr<TZELImageLoader>()> Make;
  QStringList Files;
};

const TLoaderFiles &LoaderFiles(const char *name) {
  static const std::vector<TLoaderFiles> loaders = {
      {"Wic",
       [] { return std::make_shared<TZELWicLoader>(); },
       {"strips.tif", "lzw.tif", "tiles.tif", "noise.png", "noise.bmp", "noise.webp", "noise.gif"}},
      {"Std",
       [] { return std::make_shared<TZELStdLoader>(); },
       {"strips.tif", "lzw.tif", "tiles.tif", "noise.png", "noise.bmp"}},
      {"GDIP", [] { return std::make_shared<TZELGDIPLoader>(); }, {"noise.png", "noise.bmp", "noise.gif"}},
      {"iem", [] { return std::make_shared<TZELiemLoader>(); }, {"strips.tif", "noise.png", "noise.bmp"}},
  };
  for (const TLoaderFiles &l : loaders)
    if (QLatin1String(l.Name) == QLatin1String(name)) return l;
  std::abort();
}

// A picture of noise in every format and layout the loaders read here, each
// file some tens of kilobytes: a hundred blocks of the throttle.
class FilesReadWhereTheyLie : public ::testing::Test {
 protected:
  static constexpr int kWidth = 160, kHeight = 120;

  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    const QImage noise = Noise(kWidth, kHeight, 7);
    ASSERT_TRUE(WriteTiff(File("strips.tif"), noise, COMPRESSION_NONE));
    ASSERT_TRUE(WriteTiff(File("lzw.tif"), noise, COMPRESSION_LZW));
    ASSERT_TRUE(WriteTiff(File("tiles.tif"), noise, COMPRESSION_ADOBE_DEFLATE, true));
    ASSERT_TRUE(noise.save(File("noise.png")));
    ASSERT_TRUE(noise.save(File("noise.bmp")));
    ASSERT_TRUE(noise.save(File("noise.webp"), "webp", 95));
    int exitCode = -1;
    RunTool(MagickConvert(), {File("noise.png"), File("noise.gif")}, &exitCode);
    ASSERT_EQ(exitCode, 0);
  }
  void TearDown() override {
    EXPECT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; })) << "a decode did not end";
  }

  QString File(const QString &name) const { return FDir.filePath(name); }

  // Each file of the loader in each mode, as a watched decode (the list's
  // and the viewer's), under the caller's flag.
  void ForEachDecode(const char *loaderName,
                     const std::function<void(const std::function<void()> &decode, const TCancelFlagPtr &flag,
                                              const QString &file, E_LOAD_MODE mode)> &run) {
    const TLoaderFiles &loader = LoaderFiles(loaderName);
    for (const QString &name : loader.Files)
      for (const E_LOAD_MODE mode : {LM_THUMBNAIL, LM_FULLVIEW}) {
        SCOPED_TRACE(testing::Message() << loader.Name << " " << name.toStdString() << " "
                                        << LoadModeToText(mode).toStdString());
        const QString file = File(name);
        const std::shared_ptr<TZELImageLoader> decoder = loader.Make();
        const auto flag = std::make_shared<TCancelFlag>();
        auto answer = std::make_shared<std::optional<E_LOAD_RESULT>>();
        auto size = std::make_shared<QSize>();
        FAnswer = answer;
        FSize = size;
        run(
            [decoder, file, mode, answer, size] {
              TBitmap32 bitmap;
              *answer = decoder->LoadBitmapFromFile(&bitmap, file, mode);
              *size = QSize(bitmap.Width(), bitmap.Height());
            },
            flag, file, mode);
        ASSERT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; })) << "the decode did not end";
      }
  }

  QTemporaryDir FDir;
  std::shared_ptr<std::optional<E_LOAD_RESULT>> FAnswer;
  std::shared_ptr<QSize> FSize;

  // A slow disk: a file of forty blocks or more is read in more than a
  // second, longer than the watchdog's idle limit. The limit leaves room
  // for a loaded machine's pauses between the reads (the decoder's own work
  // on what it read).
  void ReadsSlowButSteady(const char *loaderName) {
    const TScopedIdleLimit idle(1s);
    const TScopedFileSourceThrottle throttle(30ms, 512);
    TCallRules rules;
    rules.Watched = true;
    ForEachDecode(loaderName, [&](const std::function<void()> &decode, const TCancelFlagPtr &flag,
                                  const QString &, E_LOAD_MODE mode) {
      const TCancelScope scope(flag);
      const auto start = TClock::now();
      const TCallEnd end = RunAbandonableCall(decode, rules);
      EXPECT_EQ(int(end), int(TCallEnd::Returned)) << "a decode reading steadily was given up";
      EXPECT_GT(TClock::now() - start, 1s) << "the read should stand for a long one";
      if (end != TCallEnd::Returned) return;
      EXPECT_EQ(FAnswer->value_or(LOAD_ERROR), LOAD_SUCCESS);
      if (mode == LM_FULLVIEW) {
        EXPECT_EQ(*FSize, QSize(kWidth, kHeight));
      } else {
        EXPECT_FALSE(FSize->isEmpty());
      }
    });
  }

  // Given up once it has read a few blocks (a different number for each
  // case, so the stop falls in different steps): the caller is free at once,
  // and the decode itself ends within a second, reading no more.
  void StopsWithinASecondWhenGivenUp(const char *loaderName) {
    const TScopedFileSourceThrottle throttle(100ms, 512);
    int reads = 1;
    ForEachDecode(loaderName, [&](const std::function<void()> &decode, const TCancelFlagPtr &flag,
                                  const QString &, E_LOAD_MODE) {
      const std::uint64_t before = FileSourceCounts().Reads, after = before + std::uint64_t(reads);
      reads = reads % 5 + 1;
      std::thread raiser([&] {
        WaitUntil([&] { return FileSourceCounts().Reads >= after; }, 10000);
        flag->Raise();
      });
      {
        const TCancelScope scope(flag);
        RunAbandonableCall(decode);
      }
      raiser.join();
      const auto raised = TClock::now();
      EXPECT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; }, 1000))
          << "the decode went on for more than a second once given up";
      EXPECT_LT(TClock::now() - raised, 1s);
      const std::uint64_t ended = FileSourceCounts().Reads;
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(FileSourceCounts().Reads, ended) << "reads went on after the decode ended";
      EXPECT_NE(FAnswer->value_or(LOAD_ERROR), LOAD_SUCCESS) << "a picture read in part was given as whole";
    });
  }
};

TEST_F(FilesReadWhereTheyLie, QtFormatLoaderReadsSlowButSteady) {
  ReadsSlowButSteady("Wic");
}
TEST_F(FilesReadWhereTheyLie, FormatPackLoaderReadsSlowButSteady) {
  ReadsSlowButSteady("Std");
}
TEST_F(FilesReadWhereTheyLie, CommonFormatLoaderReadsSlowButSteady) {
  ReadsSlowButSteady("GDIP");
}
TEST_F(FilesReadWhereTheyLie, WideFormatLoaderReadsSlowButSteady) {
  ReadsSlowButSteady("iem");
}
TEST_F(FilesReadWhereTheyLie, QtFormatLoaderStopsWithinASecondWhenGivenUp) {
  StopsWithinASecondWhenGivenUp("Wic");
}
TEST_F(FilesReadWhereTheyLie, FormatPackLoaderStopsWithinASecondWhenGivenUp) {
  StopsWithinASecondWhenGivenUp("Std");
}
TEST_F(FilesReadWhereTheyLie, CommonFormatLoaderStopsWithinASecondWhenGivenUp) {
  StopsWithinASecondWhenGivenUp("GDIP");
}
TEST_F(FilesReadWhereTheyLie, WideFormatLoaderStopsWithinASecondWhenGivenUp) {
  StopsWithinASecondWhenGivenUp("iem");
}

// The programs' chain of loaders (Lumivue's, as zeltool runs it), each
// test with its own.
class ChainReadsWhereTheyLie : public FilesReadWhereTheyLie {
 protected:
  void SetUp() override {
    FilesReadWhereTheyLie::SetUp();
    ClearImageLoaders();
    RegisterLoaderOrder(ZeltoolLoaderOrder());
  }
  void TearDown() override {
    ClearImageLoaders();
    FilesReadWhereTheyLie::TearDown();
  }
};

// An RGB gradient (red across, green down, blue steady) in strips deflated.
bool WriteGradientTiff(const QString &file, int width, int height, uint16_t compression) {
  return WriteTiff(
      file, width, height,
      [&](int y, uint8_t *samples) {
        for (int x = 0; x < width; ++x) {
          samples[x * 3] = uint8_t(x * 255 / (width - 1));
          samples[x * 3 + 1] = uint8_t(y * 255 / (height - 1));
          samples[x * 3 + 2] = 100;
        }
      },
      compression);
}

// A TIFF over the pixel budget is refused by the size its header states,
// with the budget's reason, by every loader of the chain that reads TIFF and
// with no more of the file read than its header and directory (which lies
// at its end, as libtiff and libvips write it): by the file sources, and by
// the whole process.
TEST_F(ChainReadsWhereTheyLie, AnOverBudgetTiffIsRefusedFromItsHeader) {
  const TPixelBudgetScope budget(1000 * 1000);
  const QString file = File("over.tif");
  ASSERT_TRUE(WriteTiff(file, Noise(1500, 1000, 3), COMPRESSION_NONE));
  const qint64 size = QFileInfo(file).size();
  const qint64 pid = QCoreApplication::applicationPid();
  for (const E_LOAD_MODE mode : {LM_FULLVIEW, LM_PREVIEW}) {
    SCOPED_TRACE(LoadModeToText(mode).toStdString());
    const TFileSourceCounts before = FileSourceCounts();
    const qint64 processBefore = ProcessBytesRead(pid);
    TBitmap32 bitmap;
    EXPECT_EQ(ZELLoadImageFromFile(&bitmap, nullptr, file, mode, 0), LOAD_ERROR);
    const qint64 processRead = ProcessBytesRead(pid) - processBefore;
    EXPECT_TRUE(PixelBudgetRefusal().contains(QLatin1String("megapixels")))
        << PixelBudgetRefusal().toStdString();
    const std::uint64_t read = FileSourceCounts().Bytes - before.Bytes;
    EXPECT_GT(FileSourceCounts().Reads, before.Reads) << "the file is read through its sources";
    EXPECT_LT(read, std::uint64_t(128 << 10)) << "read " << read << " bytes of a file of " << size;
    EXPECT_LT(processRead, qint64(256) << 10) << "the process read " << processRead << " bytes";
  }
}

// The viewer's preview of a TIFF over the budget is decoded reduced, as a
// JPEG's is, a strip at a time; its full view is refused.
TEST_F(ChainReadsWhereTheyLie, APreviewOfAnOverBudgetTiffIsReduced) {
  const TPixelBudgetScope budget(4 * 1000 * 1000);
  const QString file = File("wide.tif");
  ASSERT_TRUE(WriteGradientTiff(file, 6000, 2000, COMPRESSION_ADOBE_DEFLATE));
  TBitmap32 preview;
  ASSERT_EQ(LoadFullViewImage(preview, file, QString(), LM_PREVIEW), LOAD_SUCCESS)
      << PixelBudgetRefusal().toStdString();
  ASSERT_EQ(QSize(preview.Width(), preview.Height()), QSize(3000, 1000));
  for (const QPoint at : {QPoint(0, 0), QPoint(1500, 500), QPoint(2999, 999)}) {
    SCOPED_TRACE(testing::Message() << at.x() << "," << at.y());
    const TColor32 p = preview.Pixel(at.x(), at.y());
    EXPECT_NEAR(int(p >> 16 & 0xFF), (at.x() * 2) * 255 / 5999, 1);
    EXPECT_NEAR(int(p >> 8 & 0xFF), (at.y() * 2) * 255 / 1999, 1);
    EXPECT_EQ(int(p & 0xFF), 100);
  }
  TBitmap32 full;
  EXPECT_NE(ZELLoadImageFromFile(&full, nullptr, file, LM_FULLVIEW, 0), LOAD_SUCCESS);
  EXPECT_FALSE(PixelBudgetRefusal().isEmpty());
}

// A small picture whose pixels lie beyond the first gibibyte of a sparse
// file (a scan of 1.08 GB within the budget was refused for the size of
// its file): read at every size, its pixels where the file has them.
TEST_F(ChainReadsWhereTheyLie, ATiffPastAGibibyteIsRead) {
  constexpr uint32_t kFar = 1200u * 1000u * 1000u, kSide = 48;
  QByteArray pixels;
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) {
      pixels += char(x * 5);
      pixels += char(y * 5);
      pixels += char(200);
    }
  const QByteArray head = bombs::Tiff({}, {{256, 4, {kSide}},
                                           {257, 4, {kSide}},
                                           {258, 3, {8, 8, 8}},
                                           {259, 3, {1}},
                                           {262, 3, {2}},
                                           {273, 4, {kFar}},
                                           {277, 3, {3}},
                                           {278, 4, {kSide}},
                                           {279, 4, {uint32_t(pixels.size())}},
                                           {284, 3, {1}}});
  const QString file = File("far.tif");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(head), head.size());
    ASSERT_TRUE(out.seek(kFar));
    ASSERT_EQ(out.write(pixels), pixels.size());
  }
  ASSERT_GT(QFileInfo(file).size(), qint64(1) << 30);
  for (const E_LOAD_MODE mode : {LM_FULLVIEW, LM_PREVIEW, LM_THUMBNAIL}) {
    SCOPED_TRACE(LoadModeToText(mode).toStdString());
    TBitmap32 bitmap;
    ASSERT_EQ(ZELLoadImageFromFile(&bitmap, nullptr, file, mode, 0), LOAD_SUCCESS)
        << LoadFailureReason().toStdString();
    ASSERT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(kSide, kSide));
    const TColor32 p = bitmap.Pixel(10, 20);
    EXPECT_EQ(p & 0xFFFFFF, Color32(50, 100, 200) & 0xFFFFFF);
  }
}

// Run only as the child of the next case: loads a valid TIFF through the
// chain, picture and metadata as the list asks for them, given up after
// one read, then two, ... of its throttled reads (so that the stop falls in
// each of the readers' steps), then once more to the end, and prints what
// the log got.
TEST_F(ChainReadsWhereTheyLie, AReadGivenUpLogsNothingChild) {
  if (!qEnvironmentVariableIsSet("ZEL_GIVEN_UP_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  TCustomLog log;
  log.Files().Clear();
  log.SetThread_Translation_Requests(false);
  log.Start();
  const QString file = File("strips.tif");
  const auto load = [file] {
    TBitmap32 bitmap;
    TZELMetaData meta;
    return ZELLoadImageFromFile(&bitmap, &meta, file, LM_FULLVIEW, TMetaDataType(mtImage | mtOrientation));
  };
  {
    const TScopedFileSourceThrottle throttle(20ms, 512);
    int givenUp = 0;
    for (std::uint64_t reads = 1; reads <= 16; ++reads) {
      const auto flag = std::make_shared<TCancelFlag>();
      const std::uint64_t after = FileSourceCounts().Reads + reads;
      std::thread raiser([&] {
        WaitUntil([&] { return FileSourceCounts().Reads >= after; }, 10000);
        flag->Raise();
      });
      {
        const TCancelScope scope(flag);
        if (!RunAbandonable(load)) ++givenUp;
      }
      raiser.join();
      WaitUntil([] { return AbandonableCallsRunning() == 0; });
    }
    std::printf("given up %d\n", givenUp);
  }
  std::printf("loaded %d\n", int(load()));
  for (const TLogRecordPtr &r : log.LogEvents()) std::printf("log: %s\n", qPrintable(r->Unlocalised));
}

// A read given up on purpose cuts a valid TIFF short where libtiff reads it
// (its header, its directory): the load is given up, and nothing says the
// file is broken ("Cannot read TIFF header" was logged as a notice of the
// file).
TEST_F(ChainReadsWhereTheyLie, AReadGivenUpLogsNothing) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ZEL_GIVEN_UP_CHILD"), QStringLiteral("1"));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=*AReadGivenUpLogsNothingChild")});
  ASSERT_TRUE(child.waitForFinished(120000)) << "the child did not end";
  const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("loaded 1"))) << out.toStdString();
  EXPECT_FALSE(out.contains(QStringLiteral("given up 0"))) << out.toStdString();
  for (const QString &line : out.split(QLatin1Char('\n'))) {
    if (!line.startsWith(QLatin1String("log: "))) continue;
    EXPECT_FALSE(line.contains(QLatin1String("TIFF")) || line.contains(QLatin1String("strips.tif")))
        << line.toStdString();
  }
}

}  // namespace
