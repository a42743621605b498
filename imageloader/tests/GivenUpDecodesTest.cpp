// Decodes given up by their callers. Where a library decodes in steps the
// suite chooses (OpenJPEG's areas of a tile, libtiff's rows of a strip), a
// decode given up ends after the step in hand; where a library decodes a
// whole picture in one call that looks at nothing (libheif's picture that
// is not a grid), that call runs on alone: its caller is back at once, no
// library's lock is held for it, and its thread ends before the program
// does.

#include <gtest/gtest.h>

#include <tiffio.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "AbandonableCall.h"
#include "BombFixtures.h"
#include "DecodeProgress.h"
#include "FormatFixtures.h"
#include "JpegDecodeFixtures.h"
#include "NamedLock.h"
#include "ProcessProbes.h"
#include "TestHelpers.h"
#include "ZELJpeg2000.h"
#include "ZELWicLoader.h"
#include "ZELiemLoader.h"

namespace {

// Runs call as an abandonable call on a caller thread of its own and gives
// it up once started() holds: the caller must come back at once, given up,
// with no library's lock held for the call, and the call's thread must end
// (it has when this returns).
template <typename Call, typename Started>
void GiveUpOnceStarted(Call call, Started started) {
  const auto flag = std::make_shared<TCancelFlag>();
  std::atomic<bool> returned{false};
  std::optional<bool> result;
  std::thread caller([&] {
    const TCancelScope scope(flag);
    result = RunAbandonable(call);
    returned = true;
  });
  const bool began = WaitUntil(started, kExpectedWithinMs);
  flag->Raise();
  EXPECT_TRUE(began) << "the decode did not start";
  EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, kExpectedWithinMs)) << "the caller was held";
  caller.join();
  EXPECT_FALSE(result.has_value()) << "the call given up was waited for";
  // Whatever still runs holds none of the libraries' locks.
  for (const char *name : {kOpenJpegLockName, kMagickLockName, kLibRawLockName}) {
    TNamedLock lock(name);
    EXPECT_TRUE(lock.try_lock()) << name << " is held for a decode given up";
  }
  EXPECT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; }, kExpectedWithinMs))
      << "the decode given up did not end";
}

}  // namespace

// A JPEG 2000 picture of one tile larger than a step is decoded in passes
// over areas of the tile, also where the budget would hold the whole tile's
// samples at once, and a decode given up stops after the pass in hand
// instead of decoding the rest of the tile (which OpenJPEG would do looking
// at nothing): it ends having made fewer passes than the picture needs.
TEST(GivenUpDecodes, Jpeg2000OfOneTileStopsAfterThePassInHand) {
  // 8000 x 6000 grey in one tile at a single resolution: its samples fit
  // the usual budget at once.
  const QByteArray data = EmptyJpeg2000(8000, 6000, 0, 1);
  const TPixelBudgetScope budget(int64_t(kDefaultMaxMegapixels) * 1000000);
  int needed = 0;
  {
    TBitmap32 bitmap;
    QString error;
    ASSERT_TRUE(DecodeJpeg2000(data, bitmap, &error, LM_FULLVIEW, 0, &needed)) << error.toStdString();
    ASSERT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(8000, 6000));
  }
  ASSERT_GE(needed, 2) << "the tile was decoded in one call";
  // Written by the call, read once it has ended.
  const auto passes = std::make_shared<int>(0);
  const TDecodeProgressWatch watch;
  GiveUpOnceStarted(
      [data, passes] {
        TBitmap32 bitmap;
        QString error;
        return DecodeJpeg2000(data, bitmap, &error, LM_FULLVIEW, 0, passes.get());
      },
      [&] { return watch.Reports() > 0; });
  EXPECT_GE(*passes, 1);
  EXPECT_LT(*passes, needed) << "the decode given up went on to the picture's end";
}

// A HEIF picture that is not a grid, which libheif decodes in one call:
// given up while it decodes, its caller is back at once and the call runs
// on alone to its end.
TEST(GivenUpDecodes, HeifPictureNotAGridRunsOnAloneWithoutItsCaller) {
  const QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("source.png"));
  RunTool(MagickConvert(), {"-size", "4000x3000", "gradient:navy-orange", png});
  const QString heic = dir.filePath(QStringLiteral("picture.heic"));
  RunTool(QStringLiteral("heif-enc"), {"-q", "60", "-o", heic, png});
  ASSERT_TRUE(QFile::exists(heic));
  const auto loader = std::make_shared<TZELWicLoader>();
  {
    TBitmap32 whole;
    ASSERT_EQ(loader->LoadBitmapFromFile(&whole, heic, LM_FULLVIEW), LOAD_SUCCESS);
    ASSERT_EQ(QSize(whole.Width(), whole.Height()), QSize(4000, 3000));
  }
  const auto started = std::make_shared<std::atomic<bool>>(false);
  GiveUpOnceStarted(
      [loader, heic, started] {
        *started = true;
        TBitmap32 bitmap;
        return loader->LoadBitmapFromFile(&bitmap, heic, LM_FULLVIEW) == LOAD_SUCCESS;
      },
      [started] { return started->load(); });
}

// An 8-bit TIFF page in one large compressed strip, which Qt's reader
// decodes whole in one call of libtiff's, is read a row at a time, each row
// a step a decode given up stops after, into the picture Qt's reader makes.
TEST(GivenUpDecodes, TiffPageInOneLargeStripIsReadARowAtATime) {
  const QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("page.tif"));
  const int width = 3000, height = 2000;
  {
    const QString ppm = dir.filePath(QStringLiteral("page.ppm"));
    QFile out(ppm);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(PhotoLikePpm(width, height)) > 0);
    out.close();
    RunTool(MagickConvert(),
            {ppm, "-compress", "zip", "-define", QStringLiteral("tiff:rows-per-strip=%1").arg(height), file});
  }
  {
    TIFF *tiff = TIFFOpen(QFile::encodeName(file).constData(), "r");
    ASSERT_NE(tiff, nullptr);
    EXPECT_EQ(TIFFNumberOfStrips(tiff), 1u);
    EXPECT_EQ(TIFFScanlineSize(tiff), width * 3);
    TIFFClose(tiff);
  }
  TBitmap32 bitmap;
  {
    const TDecodeProgressWatch watch;
    TZELWicLoader loader;
    ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, file, LM_FULLVIEW), LOAD_SUCCESS);
    EXPECT_GE(watch.Reports(), uint64_t(height)) << "the strip was not decoded a row at a time";
  }
  QImageReader qt(file);
  const QImage expected = qt.read().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(expected.size(), QSize(width, height)) << qt.errorString().toStdString();
  ASSERT_EQ(QSize(bitmap.Width(), bitmap.Height()), expected.size());
  int differing = 0;
  for (int y = 0; y < height; ++y)
    differing += std::memcmp(bitmap.ScanLine(y), expected.constScanLine(y), size_t(width) * 4) != 0;
  EXPECT_EQ(differing, 0) << "rows unlike Qt's reader's";
}
