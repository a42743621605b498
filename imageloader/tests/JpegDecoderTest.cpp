// The JPEG decoder against djpeg (same DCT and upsampling settings) at every
// scale, on cjpeg fixtures of every layout; CMYK against ImageMagick; the
// restart split against the one-piece decode; refusals and damaged data.

#include <gtest/gtest.h>

#include <QDir>
#include <QSize>

#include "AbandonableCall.h"
#include "BombFixtures.h"
#include "DecodeProgress.h"
#include "JpegDecodeFixtures.h"
#include "JpegScanFixtures.h"
#include "SafeFileWrite.h"
#include "TestHelpers.h"
#include "U_XmpData.h"
#include "U_ZelMP.h"
#include "ZELImageLoader.h"
#include "ZELJpegDecoder.h"
#include "ZELQtImageIO.h"

namespace {

const auto *Bytes(const QByteArray &a) {
  return reinterpret_cast<const uint8_t *>(a.constData());
}

bool PoolSplits() {
  return GlobalMP() && GlobalMP()->UsableProcessorCount() >= 2;
}

struct TFixture {
  const char *Name;
  int Width, Height;
  QStringList Options;
  bool Splits;  // restart markers at the start of whole MCU rows
};

class JpegDecoderAgainstDjpeg : public ::testing::Test {
 protected:
  QTemporaryDir FDir;
};

TEST_F(JpegDecoderAgainstDjpeg, EveryLayoutAtEveryScale) {
  const TFixture fixtures[] = {
      {"4:2:0 odd size", 301, 203, {"-quality", "92"}, false},
      {"4:4:4", 157, 99, {"-sample", "1x1"}, false},
      {"4:2:2", 158, 101, {"-sample", "2x1"}, false},
      {"4:4:0", 95, 131, {"-sample", "1x2"}, false},
      {"grey", 123, 77, {"-grayscale"}, false},
      {"progressive", 301, 203, {"-progressive"}, false},
      {"progressive grey", 97, 61, {"-progressive", "-grayscale"}, false},
      {"arithmetic", 301, 203, {"-arithmetic"}, false},
      {"arithmetic progressive", 211, 150, {"-arithmetic", "-progressive"}, false},
      {"restart every block", 301, 203, {"-restart", "1B"}, false},
      {"restart every MCU row", 641, 481, {"-restart", "1"}, true},
      {"restart every 3 MCU rows 4:4:4", 1001, 777, {"-restart", "3", "-sample", "1x1"}, true},
      {"restart every 2 rows grey", 999, 801, {"-grayscale", "-restart", "2"}, true},
      {"restart 4:2:2 odd height", 803, 597, {"-restart", "1", "-sample", "2x1"}, true},
      {"restart progressive", 641, 481, {"-restart", "1", "-progressive"}, false},
      {"restart arithmetic", 641, 481, {"-restart", "1", "-arithmetic"}, false},
  };
  for (const TFixture &f : fixtures) {
    SCOPED_TRACE(f.Name);
    const QByteArray jpeg = CjpegFixture(FDir, f.Width, f.Height, f.Options);
    ASSERT_FALSE(jpeg.isEmpty());
    const QString file = FDir.filePath(QStringLiteral("f.jpg"));
    ASSERT_TRUE(WriteFile(file, jpeg));
    EXPECT_EQ(TZELJpegDecoder::SplitPieces(Bytes(jpeg), size_t(jpeg.size())) > 1, f.Splits && PoolSplits());
    for (int denominator : {1, 2, 4, 8}) {
      SCOPED_TRACE(denominator);
      TBitmap32 ours;
      QString error;
      ASSERT_TRUE(TZELJpegDecoder::Decode(Bytes(jpeg), size_t(jpeg.size()), denominator, ours, &error))
          << error.toStdString();
      EXPECT_EQ(ours.Width(), TZELJpegDecoder::ScaledSide(f.Width, denominator));
      EXPECT_EQ(ours.Height(), TZELJpegDecoder::ScaledSide(f.Height, denominator));
      const TPnm reference = ParsePnm(RunTool(
          QStringLiteral("djpeg"), {"-scale", QStringLiteral("1/%1").arg(denominator), "-pnm", file}));
      EXPECT_EQ(MaxDifference(ours, reference), 0);
      if (f.Splits) {
        TBitmap32 whole;
        ASSERT_TRUE(
            TZELJpegDecoder::Decode(Bytes(jpeg), size_t(jpeg.size()), denominator, whole, nullptr, false));
        EXPECT_TRUE(SamePixels(ours, whole));
      }
    }
  }
}

// A photograph-sized picture of odd size with a restart marker per MCU row:
// the split decode against djpeg at every scale.
TEST_F(JpegDecoderAgainstDjpeg, LargeOddPictureInPieces) {
  const QByteArray jpeg = CjpegFixture(FDir, 6001, 4001, {"-quality", "92", "-restart", "1"});
  ASSERT_FALSE(jpeg.isEmpty());
  const QString file = FDir.filePath(QStringLiteral("big.jpg"));
  ASSERT_TRUE(WriteFile(file, jpeg));
  if (PoolSplits()) {
    EXPECT_GT(TZELJpegDecoder::SplitPieces(Bytes(jpeg), size_t(jpeg.size())), 1);
  }
  for (int denominator : {1, 2, 4, 8}) {
    SCOPED_TRACE(denominator);
    TBitmap32 ours;
    ASSERT_TRUE(TZELJpegDecoder::Decode(Bytes(jpeg), size_t(jpeg.size()), denominator, ours));
    const TPnm reference = ParsePnm(
        RunTool(QStringLiteral("djpeg"), {"-scale", QStringLiteral("1/%1").arg(denominator), "-pnm", file}));
    EXPECT_EQ(MaxDifference(ours, reference), 0);
  }
}

// Where each restart interval's data lies: [start, end) up to its marker.
QList<QPair<qsizetype, qsizetype>> RestartIntervals(const QByteArray &jpeg) {
  QList<QPair<qsizetype, qsizetype>> intervals;
  const qsizetype scan = qsizetype(JpegLayout(jpeg).ScanStart);
  if (scan < 0 || scan + 4 > jpeg.size()) return intervals;
  qsizetype start = scan + 2 + ((quint8(jpeg[scan + 2]) << 8) | quint8(jpeg[scan + 3]));
  for (qsizetype p = start; p + 1 < jpeg.size(); ++p) {
    if (quint8(jpeg[p]) != 0xFF) continue;
    const quint8 m = quint8(jpeg[p + 1]);
    if ((m >= 0xD0 && m <= 0xD7) || m == 0xD9) {
      intervals.append({start, p});
      start = p + 2;
      ++p;
    }
  }
  return intervals;
}

bool Decodes(const QByteArray &jpeg, int denominator, bool pieces) {
  TBitmap32 bitmap;
  return TZELJpegDecoder::Decode(Bytes(jpeg), size_t(jpeg.size()), denominator, bitmap, nullptr, pieces);
}

// A restart marker per MCU row, and one row's data cut short ("premature end
// of data segment"): the split decode answers as the one-piece decode at
// every scale, wherever the row lies (a piece's own rows, its last ones,
// those decoded only for their neighbours), and both fail unless the row is
// one of the last two.
class JpegSplitOnDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PoolSplits()) GTEST_SKIP() << "one processor: nothing is split";
    FJpeg = CjpegFixture(FDir, 1000, 1200, {"-quality", "90", "-restart", "1"});
    ASSERT_FALSE(FJpeg.isEmpty());
    ASSERT_GT(TZELJpegDecoder::SplitPieces(Bytes(FJpeg), size_t(FJpeg.size())), 1);
    FIntervals = RestartIntervals(FJpeg);
    ASSERT_EQ(FIntervals.size(), 75);  // 1200 rows of 16-row MCUs
  }
  QTemporaryDir FDir;
  QByteArray FJpeg;
  QList<QPair<qsizetype, qsizetype>> FIntervals;
};

TEST_F(JpegSplitOnDamage, ARowCutShortFailsInPiecesAsInOne) {
  for (qsizetype row = 0; row < FIntervals.size(); ++row) {
    SCOPED_TRACE(row);
    const auto [start, end] = FIntervals[row];
    QByteArray damaged = FJpeg;
    damaged.remove(start + (end - start) / 2, (end - start) - (end - start) / 2);
    const bool expected = row >= FIntervals.size() - 2;
    for (int denominator : {1, 2, 4, 8}) {
      SCOPED_TRACE(denominator);
      EXPECT_EQ(Decodes(damaged, denominator, false), expected);
      EXPECT_EQ(Decodes(damaged, denominator, true), expected);
    }
  }
}

// Damage anywhere in the picture data from fixed seeds (a byte changed, and
// for every other seed a few bytes taken out as well): the split decode
// succeeds exactly when the one-piece decode does.
TEST_F(JpegSplitOnDamage, MutationsAnswerAsTheOnePieceDecode) {
  const qsizetype first = FIntervals.first().first, last = FIntervals.last().second;
  uint32_t seed = 46;
  const auto next = [&seed](uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % below;
  };
  int failed = 0;
  for (int i = 0; i < 300; ++i) {
    QByteArray damaged = FJpeg;
    const qsizetype at = first + qsizetype(next(uint32_t(last - first)));
    damaged[at] = char(damaged[at] ^ char(1 + next(255)));
    if (i % 2) damaged.remove(first + qsizetype(next(uint32_t(last - first - 16))), 1 + qsizetype(next(8)));
    for (int denominator : {1, 8}) {
      const bool whole = Decodes(damaged, denominator, false);
      EXPECT_EQ(Decodes(damaged, denominator, true), whole) << "seed " << i << " at 1/" << denominator;
      failed += whole ? 0 : 1;
    }
  }
  // The damage is noticed often enough for the comparison to mean something.
  EXPECT_GT(failed, 20);
}

// ImageMagick writes CMYK with Adobe's inverted values: against its own
// conversion to sRGB. Without the Adobe segment the same numbers are plain
// CMYK, the complement of each ink.
TEST_F(JpegDecoderAgainstDjpeg, CmykAgainstImageMagick) {
  const QString src = FDir.filePath(QStringLiteral("src.ppm"));
  ASSERT_TRUE(WriteFile(src, PhotoLikePpm(203, 141)));
  const QString adobe = FDir.filePath(QStringLiteral("adobe.jpg"));
  RunTool(QStringLiteral("convert"), {src, "-colorspace", "CMYK", "-quality", "95", adobe});
  const QByteArray jpeg = ReadFileBytes(adobe);
  ASSERT_FALSE(jpeg.isEmpty());
  TJpegHeaderInfo info;
  ASSERT_TRUE(TZELJpegDecoder::ReadHeader(Bytes(jpeg), size_t(jpeg.size()), info));
  ASSERT_EQ(info.Components, 4);
  ASSERT_TRUE(info.AdobeInverted);
  const TPnm reference =
      ParsePnm(RunTool(QStringLiteral("convert"), {adobe, "-colorspace", "sRGB", "-depth", "8", "ppm:-"}));
  TBitmap32 ours;
  ASSERT_TRUE(TZELJpegDecoder::Decode(Bytes(jpeg), size_t(jpeg.size()), 1, ours));
  const int difference = MaxDifference(ours, reference);
  EXPECT_GE(difference, 0);
  EXPECT_LE(difference, 2);
  TBitmap32 small;
  ASSERT_TRUE(TZELJpegDecoder::Decode(Bytes(jpeg), size_t(jpeg.size()), 8, small));
  EXPECT_EQ(small.Width(), 26);
  EXPECT_EQ(small.Height(), 18);

  QByteArray plain = jpeg;
  for (const TJpegSegment &s : JpegLayout(plain).Segments)
    if (s.Marker == 0xEE) {
      plain = JpegReplaceSegments(plain, {s}, {});
      break;
    }
  ASSERT_TRUE(TZELJpegDecoder::ReadHeader(Bytes(plain), size_t(plain.size()), info));
  EXPECT_FALSE(info.AdobeInverted);
  // Inverted c, k give c*k; plain ones (255-c)*(255-k): a pixel with no
  // ink at all in the inverted file (white) is full ink (black) plain.
  TBitmap32 plainBitmap;
  ASSERT_TRUE(TZELJpegDecoder::Decode(Bytes(plain), size_t(plain.size()), 1, plainBitmap));
  ASSERT_EQ(plainBitmap.Width(), ours.Width());
  int checked = 0;
  for (int y = 0; y < ours.Height(); ++y)
    for (int x = 0; x < ours.Width(); ++x)
      if ((ours.Pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) {
        EXPECT_EQ(plainBitmap.Pixel(x, y) & 0xFFFFFF, 0u);
        ++checked;
      }
  (void)checked;
}

TEST(JpegDecoderRefusals, UnsupportedAndHostileHeaders) {
  struct Case {
    const char *Name;
    QByteArray Data;
  } cases[] = {
      {"12-bit", HeaderWith(12, 3, 64, 64)},
      {"2 components", HeaderWith(8, 2, 64, 64)},
      {"5 components", HeaderWith(8, 5, 64, 64)},
      {"65500x65500", HeaderWith(8, 3, 65500, 65500)},
      {"zero height", HeaderWith(8, 1, 64, 0)},
      // Within the pixel cap, but the data ends long before the picture does.
      {"30000x30000 without data", HeaderWith(8, 1, 30000, 30000)},
      {"empty", QByteArray()},
      {"no JPEG", QByteArray("GIF89a and some more bytes")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    for (int denominator : {1, 8}) {
      TBitmap32 bitmap;
      QString error;
      EXPECT_FALSE(
          TZELJpegDecoder::Decode(Bytes(c.Data), size_t(c.Data.size()), denominator, bitmap, &error));
      EXPECT_TRUE(bitmap.Empty());
      EXPECT_FALSE(error.isEmpty());
    }
  }
  TBitmap32 bitmap;
  const QByteArray ok = HeaderWith(8, 1, 64, 64);
  EXPECT_FALSE(TZELJpegDecoder::Decode(Bytes(ok), size_t(ok.size()), 3, bitmap));  // no such scale
}

// The budget holds what a decode delivers, so a reduced decode of a picture
// above it is taken; and, with it, what the library buffers for the whole
// picture, which for several scans is every coefficient whatever the scale,
// and the stream held in memory.
TEST_F(JpegDecoderAgainstDjpeg, HeldToThePixelBudget) {
  const QByteArray sequential = CjpegFixture(FDir, 2000, 1600, {"-grayscale"});
  const QByteArray progressive = CjpegFixture(FDir, 2000, 1600, {"-grayscale", "-progressive"});
  ASSERT_FALSE(sequential.isEmpty());
  ASSERT_FALSE(progressive.isEmpty());
  const TPixelBudgetScope budget(250 * 200);
  for (int denominator : {1, 2, 4, 8}) {
    SCOPED_TRACE(denominator);
    TBitmap32 bitmap;
    QString error;
    ClearPixelBudgetRefusal();
    const bool decoded =
        TZELJpegDecoder::Decode(Bytes(sequential), size_t(sequential.size()), denominator, bitmap, &error);
    EXPECT_EQ(decoded, denominator == 8) << error.toStdString();
    if (decoded) {
      EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(250, 200));
    } else {
      EXPECT_TRUE(bitmap.Empty());
      EXPECT_TRUE(error.contains("MaxMegapixels")) << error.toStdString();
      EXPECT_EQ(PixelBudgetRefusal(), error);
    }
    EXPECT_FALSE(
        TZELJpegDecoder::Decode(Bytes(progressive), size_t(progressive.size()), denominator, bitmap));
  }
  // What the progressive decode delivers at 1/8 is within the budget; the
  // 250 x 200 blocks of 128 bytes it buffers are not.
  QString error;
  TBitmap32 bitmap;
  EXPECT_FALSE(TZELJpegDecoder::Decode(Bytes(progressive), size_t(progressive.size()), 8, bitmap, &error));
  EXPECT_TRUE(error.contains("several scans")) << error.toStdString();
  // The full view is within the budget on its own, and so are the
  // coefficients: not both at once.
  SetPixelBudget(2000 * 1600);
  EXPECT_FALSE(TZELJpegDecoder::Decode(Bytes(progressive), size_t(progressive.size()), 1, bitmap, &error));
  EXPECT_TRUE(error.contains("several scans")) << error.toStdString();
  SetPixelBudget(2000 * 1600 + (250 * 200 * 128 + progressive.size() + 3) / 4);
  EXPECT_TRUE(TZELJpegDecoder::Decode(Bytes(progressive), size_t(progressive.size()), 1, bitmap));
}

// Arithmetic coding has no floor that grows with the picture: its decoder
// reads zeros past the end of the data, and its encoder leaves them off, so
// a picture of any size decodes from no data at all, as djpeg decodes it.
// Its restart markers cannot be left off: a stream without them is refused
// before anything is decoded, and one with them decodes as djpeg does.
TEST_F(JpegDecoderAgainstDjpeg, ArithmeticScansAndTheirRestartMarkers) {
  TBitmap32 bitmap;
  QString error;
  for (const QByteArray &stream :
       {ArithmeticJpeg(2048, 1536),
        CjpegFixture(FDir, 512, 512, {"-grayscale", "-arithmetic", "-restart", "1B"})}) {
    const QString file = FDir.filePath("arithmetic.jpg");
    ASSERT_TRUE(WriteFile(file, stream));
    const TPnm expected = ParsePnm(RunTool(QStringLiteral("djpeg"), {"-pnm", file}));
    ASSERT_TRUE(TZELJpegDecoder::Decode(Bytes(stream), size_t(stream.size()), 1, bitmap, &error))
        << error.toStdString();
    EXPECT_EQ(MaxDifference(bitmap, expected), 0);
  }

  const QByteArray cut = ArithmeticJpeg(512, 512, 1);
  EXPECT_FALSE(TZELJpegDecoder::Decode(Bytes(cut), size_t(cut.size()), 8, bitmap, &error));
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_TRUE(error.contains("cannot hold")) << error.toStdString();
}

// A thumbnail kept inside another file has sides of a thumbnail: a larger
// one is refused before it is decoded, whatever its data.
TEST(JpegDecoderRefusals, ThumbnailsHaveTheSidesOfOne) {
  for (const auto &[size, taken] : std::vector<std::pair<QSize, bool>>{
           {{4096, 16}, true}, {{16, 4096}, true}, {{4097, 16}, false}, {{16, 4097}, false}}) {
    const QByteArray thumb = ArithmeticJpeg(size.width(), size.height());
    TBitmap32 bitmap;
    QString error;
    EXPECT_EQ(TZELJpegDecoder::DecodeThumbnail(Bytes(thumb), size_t(thumb.size()), bitmap, &error), taken)
        << size.width() << "x" << size.height();
    EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), taken ? size : QSize(0, 0));
  }
}

// Every scan is a pass over the blocks of its components, so a stream that
// sends one again (a refinement repeated, a band sent twice, an AC band
// before the DC one, a component in two sequential scans) or sends far more
// scans than any encoder writes is refused before it is decoded, by the
// decoder and by Qt's JPEG plugin behind the loaders' reader alike. The
// progressions real encoders write still decode, up to 256 scans.
TEST(JpegScans, RepeatsAndFarTooManyAreRefusedBeforeTheDecode) {
  using namespace scans;
  const QByteArray grey = Encode(96, 64, 1, GreyProgression());
  ASSERT_EQ(SplitScans(grey).Scans.size(), 6);
  const std::vector<jpeg_scan_info> twoBands = {Scan({0}, 0, 0, 0, 0), Scan({0}, 1, 63, 0, 0)};
  TScanParts acFirst = SplitScans(Encode(96, 64, 1, twoBands));
  ASSERT_EQ(acFirst.Scans.size(), 2);
  std::swap(acFirst.Scans[0], acFirst.Scans[1]);
  const TScanParts sequential =
      SplitScans(Encode(96, 64, 3, {Scan({0}, 0, 63, 0, 0), Scan({1}, 0, 63, 0, 0), Scan({2}, 0, 63, 0, 0)}));
  ASSERT_EQ(sequential.Scans.size(), 3);
  TScanParts sequentialAgain = sequential;
  sequentialAgain.Scans.insert(2, sequential.Scans[0]);
  const struct {
    const char *Name;
    QByteArray Stream;
    const char *Refusal;  // null: decodes
  } cases[] = {
      {"libjpeg's progression", grey, nullptr},
      {"three components in three scans", sequential.Join(), nullptr},
      {"every coefficient alone: 256 scans", Encode(96, 64, 1, EveryCoefficientAlone(3)), nullptr},
      {"every coefficient alone: 320 scans", Encode(96, 64, 1, EveryCoefficientAlone(4)),
       "more than 256 scans"},
      {"the last refinement twice", RepeatLastScan(grey, 7), "sends again"},
      {"the last refinement 2000 times", RepeatLastScan(grey, 2000), "sends again"},
      {"a band's first scan twice", RepeatLastScan(Encode(96, 64, 1, twoBands), 3), "sends again"},
      {"the AC band before the DC one", acFirst.Join(), "out of order"},
      {"a component in two sequential scans", sequentialAgain.Join(), "sends again"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap32 bitmap;
    QString error;
    EXPECT_EQ(TZELJpegDecoder::Decode(Bytes(c.Stream), size_t(c.Stream.size()), 1, bitmap, &error),
              !c.Refusal)
        << error.toStdString();
    if (c.Refusal) {
      EXPECT_TRUE(error.contains(QLatin1String(c.Refusal))) << error.toStdString();
      EXPECT_TRUE(bitmap.Empty());
    } else {
      EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(96, 64));
    }
    TBitmap32 viaQt;
    error.clear();
    EXPECT_EQ(ReadQtImageData(c.Stream, viaQt, &error, "jpeg", LM_FULLVIEW), !c.Refusal)
        << error.toStdString();
    if (c.Refusal) {
      EXPECT_TRUE(error.contains(QLatin1String(c.Refusal))) << error.toStdString();
    }
  }
}

// A progressive picture's coefficients are held whole whatever the scale it
// is decoded at: its thumbnail is held to the budget as its full view is,
// through Qt's plugin too, instead of taking 2 bytes a pixel (a 32767 x
// 32767 one took 2.2 GB for a 256-pixel thumbnail).
TEST(JpegScans, TheCoefficientsOfAThumbnailAreHeldToTheBudget) {
  const QByteArray jpeg = ProgressiveJpeg(4096);  // 32 MB of coefficients
  const TPixelBudgetScope budget(4 << 20);        // 16 MB of them allowed
  const int previousHint = ThumbnailSizeHint;
  ThumbnailSizeHint = 256;
  // The full view is too large itself; the thumbnail, decoded at 1/8, by
  // what it buffers.
  for (const auto &[mode, reason] :
       {std::pair{LM_THUMBNAIL, "several scans"}, std::pair{LM_FULLVIEW, "megapixels"}}) {
    SCOPED_TRACE(LoadModeToText(mode).toStdString());
    TBitmap32 bitmap;
    QString error;
    EXPECT_FALSE(ReadQtImageData(jpeg, bitmap, &error, "jpeg", mode));
    EXPECT_TRUE(error.contains(QLatin1String(reason))) << error.toStdString();
  }
  TBitmap32 reduced;
  QString error;
  EXPECT_FALSE(TZELJpegDecoder::Decode(Bytes(jpeg), size_t(jpeg.size()), 8, reduced, &error));
  EXPECT_TRUE(error.contains("several scans")) << error.toStdString();
  ThumbnailSizeHint = previousHint;
  // The full view, its coefficients and the stream in memory.
  SetPixelBudget(4096 * 4096 + ((32 << 20) + jpeg.size() + 3) / 4);
  TBitmap32 bitmap;
  EXPECT_TRUE(ReadQtImageData(jpeg, bitmap, nullptr, "jpeg", LM_FULLVIEW));
  EXPECT_EQ(bitmap.Width(), 4096);
}

// A decode whose caller has given it up (its thread's cancel flag raised)
// stops at the next row the library reads and answers why: a progressive
// stream, and the 96 bytes of arithmetic-coded JPEG stating 32767 x 32767
// pixels whose thumbnail is the loader chain fuzz target's slowest input
// (seconds of decoding, 20 under the sanitizers).
TEST(JpegScans, ADecodeGivenUpStops) {
  const QByteArray progressive = scans::Encode(256, 256, 1, scans::GreyProgression(), scans::TContent::Noise);
  const QByteArray arithmetic = ArithmeticJpeg(32767, 32767);
  const auto flag = std::make_shared<TCancelFlag>();
  const TCancelScope scope(flag);
  TBitmap32 bitmap;
  QString error;
  ASSERT_TRUE(TZELJpegDecoder::Decode(Bytes(progressive), size_t(progressive.size()), 1, bitmap, &error))
      << error.toStdString();
  flag->Raise();
  for (const auto &[jpeg, denominator] :
       {std::pair{progressive, 1}, std::pair{progressive, 8}, std::pair{arithmetic, 8}}) {
    SCOPED_TRACE(denominator);
    EXPECT_FALSE(TZELJpegDecoder::Decode(Bytes(jpeg), size_t(jpeg.size()), denominator, bitmap, &error));
    EXPECT_EQ(error, QStringLiteral("the decode was abandoned"));
    EXPECT_TRUE(bitmap.Empty());
  }
}

// A decode reports its progress all through: a step for every iMCU row the
// library reads of every scan and for every call that puts out rows, so the
// long read of a progressive picture's scans, before its first row comes
// out, feeds the watchdog as its rows do; the steps count from one and
// never go back. A picture decoded in pieces on the worker pool counts the
// rows of every piece in one count.
TEST_F(JpegDecoderAgainstDjpeg, ADecodeReportsItsProgressAllThrough) {
  const int width = 1024, height = 768, iMcuRows = 768 / 16;  // 4:2:0
  const QByteArray progressive = CjpegFixture(FDir, width, height, {"-progressive"});
  const QByteArray restarts = CjpegFixture(FDir, width, height, {"-restart", "1"});
  ASSERT_FALSE(progressive.isEmpty());
  ASSERT_FALSE(restarts.isEmpty());
  // Every FF DA is a start of scan: the data stuffs FF with 00.
  const int scans = int(progressive.count(QByteArray("\xFF\xDA", 2)));
  ASSERT_GE(scans, 6);
  {
    TDecodeProgressWatch watch;
    TBitmap32 bitmap;
    ASSERT_TRUE(TZELJpegDecoder::Decode(Bytes(progressive), size_t(progressive.size()), 1, bitmap));
    EXPECT_GE(watch.Reports(), quint64(scans * iMcuRows + height / 16));
    EXPECT_EQ(watch.Furthest(), watch.Reports());
  }
  for (const int denominator : {1, 8}) {
    SCOPED_TRACE(denominator);
    TDecodeProgressWatch watch;
    TBitmap32 bitmap;
    ASSERT_TRUE(TZELJpegDecoder::Decode(Bytes(restarts), size_t(restarts.size()), denominator, bitmap));
    if (PoolSplits()) {
      EXPECT_GT(TZELJpegDecoder::SplitPieces(Bytes(restarts), size_t(restarts.size())), 1);
    }
    EXPECT_GE(watch.Reports(), quint64(iMcuRows));
    EXPECT_EQ(watch.Furthest(), watch.Reports());
  }
}

TEST(JpegDecoderRealFiles, EverySampleDecodesAndTruncationsAnswerCleanly) {
  const QStringList files = QDir(TestDataFile(QString())).entryList({"*.jpg"}, QDir::Files, QDir::Name);
  ASSERT_FALSE(files.isEmpty());
  for (const QString &name : files) {
    SCOPED_TRACE(name.toStdString());
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(TestDataFile(name), data));
    TBitmap32 full;
    QString error;
    ASSERT_TRUE(TZELJpegDecoder::Decode(Bytes(data), size_t(data.size()), 1, full, &error))
        << error.toStdString();
    const QSize expected = name == "GPS.jpg"        ? QSize(120, 80)
                           : name == "NikonD70.jpg" ? QSize(71, 47)
                                                    : QSize(8, 8);
    EXPECT_EQ(QSize(full.Width(), full.Height()), expected);
    // Cut inside the header and inside the picture data: an answer either
    // way, and a failure never leaves pixels behind.
    for (qsizetype cut :
         {qsizetype(2), data.size() / 3, data.size() / 2, data.size() - 40, data.size() - 2}) {
      const QByteArray part = data.left(cut);
      for (int denominator : {1, 8}) {
        TBitmap32 bitmap;
        if (!TZELJpegDecoder::Decode(Bytes(part), size_t(part.size()), denominator, bitmap)) {
          EXPECT_TRUE(bitmap.Empty());
        }
      }
    }
    // The picture data bit-flipped.
    QByteArray damaged = data;
    for (qsizetype i = damaged.size() / 2; i < damaged.size() - 2; i += 7)
      damaged[i] = char(damaged[i] ^ 0x5A);
    TBitmap32 bitmap;
    TZELJpegDecoder::Decode(Bytes(damaged), size_t(damaged.size()), 1, bitmap);
  }
}

}  // namespace
