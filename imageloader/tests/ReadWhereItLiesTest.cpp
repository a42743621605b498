// The JPEG, JPEG 2000, ImageMagick, libheif and LibRaw loaders read a file
// where it lies, block by block through FileSource.h: a throttled small file
// stands in for a large one on a slow disk. Reads that are slow but steady
// keep a watched decode alive to its end; a decode given up while it reads
// stops within a second, whatever library reads.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "AbandonableCall.h"
#include "BombFixtures.h"
#include "FileSource.h"
#include "FormatFixtures.h"
#include "IJL2.h"
#include "JpegScanFixtures.h"
#include "PixelBudget.h"
#include "ProcessProbes.h"
#include "ScopedFileSourceThrottle.h"
#include "ScopedIdleLimit.h"
#include "TestHelpers.h"
#include "TiffFixtures.h"
#include "ZELJpegDecoder.h"
#include "ZELStdLoader.h"
#include "ZELWicLoader.h"
#include "ZELiemLoader.h"

namespace {

using namespace std::chrono_literals;

// A file of a format, the loader that reads it and how.
struct TLoaderCase {
  const char *Name;
  QString File;
  std::function<std::unique_ptr<TZELImageLoader>()> Loader;
  E_LOAD_MODE Mode = LM_FULLVIEW;
};

class ReadWhereItLies : public ::testing::Test {
 protected:
  QString Made(const QString &name, const QByteArray &data) {
    const QString file = FDir.filePath(name);
    EXPECT_TRUE(WriteFile(file, data)) << name.toStdString();
    return file;
  }
  QString Converted(const QString &name, const QStringList &source) {
    const QString file = FDir.filePath(name);
    RunTool(MagickConvert(), source + QStringList{file});
    EXPECT_TRUE(QFile::exists(file)) << name.toStdString();
    return file;
  }

  // One file for each loader and library that reads files where they lie,
  // of tens of kilobytes.
  std::vector<TLoaderCase> Cases() {
    const auto jpeg = [] { return std::make_unique<TZELIJL2Loader>(); };
    const auto wide = [] { return std::make_unique<TZELiemLoader>(); };
    const QString png =
        Converted(QStringLiteral("source.png"), {"-size", "160x120", "plasma:", "-seed", "7"});
    const QString heic = FDir.filePath(QStringLiteral("picture.heic"));
    RunTool(QStringLiteral("heif-enc"), {"-q", "95", "-o", heic, png});
    const QString raw = FDir.filePath(QStringLiteral("sensor.dng"));
    // A DNG whose raw data is all there (the sample's is cut away).
    QFile out(raw);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(DngWithPreview(480, 640, 160, 120)) > 0);
    return {
        {"baseline JPEG",
         Made(QStringLiteral("baseline.jpg"), CjpegFixture(FDir, 320, 240, {"-quality", "95"})), jpeg},
        {"progressive JPEG",
         Made(QStringLiteral("progressive.jpg"),
              CjpegFixture(FDir, 320, 240, {"-quality", "95", "-progressive"})),
         jpeg},
        {"JPEG 2000", Converted(QStringLiteral("picture.jp2"), {png, "-quality", "0"}), wide},
        {"Photoshop through ImageMagick", Converted(QStringLiteral("picture.psd"), {png}), wide},
        {"Photoshop through the format pack", FDir.filePath(QStringLiteral("picture.psd")),
         [] { return std::make_unique<TZELStdLoader>(); }},
        {"HEIF", heic, [] { return std::make_unique<TZELWicLoader>(); }},
        // At half size: LibRaw's demosaic, which tells its progress a row of
        // tiles at a time, has nothing of the read to show.
        {"camera raw", raw, wide, LM_PREVIEW},
    };
  }

  QTemporaryDir FDir;
};

qint64 FileSize(const QString &file) {
  return QFile(file).size();
}

}  // namespace

// Each loader's file read slowly, in blocks of a fortieth of it, takes
// twice the idle limit in all: the decode ends Returned, and what it read
// came through the throttled blocks (a whole-file read of its own would
// pass them by).
TEST_F(ReadWhereItLies, SlowButSteadyReadsEndReturned) {
  ZEL_REQUIRE_TESTDATA();
  const TScopedIdleLimit idle(1s);
  TCallRules rules;
  rules.Watched = true;
  for (const TLoaderCase &c : Cases()) {
    SCOPED_TRACE(c.Name);
    ASSERT_GT(FileSize(c.File), 1000);
    {
      // The libraries set themselves up first (the decoder module, its
      // libraries' own start), which is not the read's to show.
      TBitmap32 warm;
      ASSERT_EQ(c.Loader()->LoadBitmapFromFile(&warm, c.File, c.Mode), LOAD_SUCCESS);
    }
    const qint64 block = std::max<qint64>(64, FileSize(c.File) / 40);
    const TScopedFileSourceThrottle throttle(50ms, block);
    const TCancelScope scope(std::make_shared<TCancelFlag>());
    const TFileSourceCounts before = FileSourceCounts();
    TCallEnd end = TCallEnd::NotStarted;
    const std::optional<QSize> size = RunAbandonable(
        [file = c.File, make = c.Loader, mode = c.Mode] {
          TBitmap32 bitmap;
          const E_LOAD_RESULT result = make()->LoadBitmapFromFile(&bitmap, file, mode);
          return result == LOAD_SUCCESS ? QSize(bitmap.Width(), bitmap.Height()) : QSize();
        },
        rules, &end);
    EXPECT_EQ(int(end), int(TCallEnd::Returned));
    EXPECT_TRUE(size.value_or(QSize()).isValid()) << "the picture did not load";
    const TFileSourceCounts after = FileSourceCounts();
    EXPECT_GE(after.Reads - before.Reads, std::uint64_t(FileSize(c.File) / block / 2))
        << "the file was not read through the throttled blocks";
    EXPECT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; }));
  }
}

// Each loader's file read so slowly that reading it through would take
// minutes: given up while it reads, the decode returns within a second,
// with no picture.
TEST_F(ReadWhereItLies, ADecodeGivenUpInItsReadStopsWithinASecond) {
  ZEL_REQUIRE_TESTDATA();
  for (const TLoaderCase &c : Cases()) {
    SCOPED_TRACE(c.Name);
    {
      TBitmap32 warm;
      ASSERT_EQ(c.Loader()->LoadBitmapFromFile(&warm, c.File, c.Mode), LOAD_SUCCESS);
    }
    const TScopedFileSourceThrottle throttle(200ms, std::max<qint64>(64, FileSize(c.File) / 1000));
    const auto flag = std::make_shared<TCancelFlag>();
    const std::uint64_t before = FileSourceCounts().Reads;
    std::atomic<bool> returned{false};
    E_LOAD_RESULT result = LOAD_SUCCESS;
    TBitmap32 bitmap;
    std::thread worker([&] {
      const TCancelScope scope(flag);
      result = c.Loader()->LoadBitmapFromFile(&bitmap, c.File, c.Mode);
      returned = true;
    });
    const bool reading = WaitUntil([&] { return FileSourceCounts().Reads >= before + 2; });
    const auto raised = std::chrono::steady_clock::now();
    flag->Raise();
    const bool stopped = WaitUntil([&] { return returned.load(); }, kExpectedWithinMs);
    const auto took = std::chrono::steady_clock::now() - raised;
    worker.join();
    EXPECT_TRUE(reading) << "the decode did not read the file through its source";
    EXPECT_TRUE(stopped);
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_NE(result, LOAD_SUCCESS);
    EXPECT_TRUE(bitmap.Empty());
  }
}

// A progressive picture's decode holds its coefficients, as many at any
// scale, beside the picture it delivers: both are held to one budget. Here
// each alone fits a budget that both together do not: the full view is
// refused with the reason, a thumbnail (1/8, its coefficients and a small
// picture) is made.
TEST_F(ReadWhereItLies, AProgressivePicturesCoefficientsAndPictureShareOneBudget) {
  // 512 x 512 at 4:4:4: 1 MB of picture, 1.5 MB of coefficients.
  const QString file = Made(QStringLiteral("progressive.jpg"),
                            CjpegFixture(FDir, 512, 512, {"-progressive", "-sample", "1x1"}));
  const TPixelBudgetScope budget(500000);  // 2 MB
  TFileSource source(file);
  TBitmap32 bitmap;
  QString error;
  ClearPixelBudgetRefusal();
  EXPECT_FALSE(TZELJpegDecoder::Decode(source, 1, bitmap, &error));
  EXPECT_TRUE(error.contains(QLatin1String("several scans"))) << error.toStdString();
  EXPECT_TRUE(error.contains(QLatin1String("MaxMegapixels"))) << error.toStdString();
  EXPECT_EQ(PixelBudgetRefusal(), error);
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_TRUE(TZELJpegDecoder::Decode(source, 8, bitmap, &error)) << error.toStdString();
  EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(64, 64));
}

// A progressive picture's thumbnail, decoded at 1/8, puts out each block of
// a component from its DC coefficient alone: the scans of those components'
// AC bands are not read, even where there are hundreds of them, and the
// pixels are those of the decode of every scan (djpeg's at 1/8).
TEST_F(ReadWhereItLies, AProgressiveThumbnailReadsOnlyTheScansItsPixelsComeFrom) {
  // A grey picture in 256 scans: each coefficient alone, a bit at a time.
  const QByteArray jpeg = scans::Encode(512, 384, 1, scans::EveryCoefficientAlone(3), scans::TContent::Noise);
  const QString file = Made(QStringLiteral("scans.jpg"), jpeg);
  TFileSource source(file);
  const TFileSourceCounts before = FileSourceCounts();
  TBitmap32 thumbnail;
  QString error;
  ASSERT_TRUE(TZELJpegDecoder::Decode(source, 8, thumbnail, &error)) << error.toStdString();
  const TFileSourceCounts walked = FileSourceCounts();
  // The walk of its markers reads the file once; the decode adds the DC
  // scans and what comes before them, not the file a second time.
  EXPECT_LT(walked.Bytes - before.Bytes, std::uint64_t(jpeg.size()) * 3 / 2);
  const TPnm djpeg = ParsePnm(RunTool(QStringLiteral("djpeg"), {"-scale", "1/8", "-pnm", file}));
  ASSERT_EQ(djpeg.Width, 64);
  EXPECT_EQ(QSize(thumbnail.Width(), thumbnail.Height()), QSize(64, 48));
  EXPECT_EQ(MaxDifference(thumbnail, djpeg), 0);
}
