// The decoder module's libraries that cannot be stopped from outside (LibRaw,
// ImageMagick) report their progress through the sink and stop when it says
// so, mid-develop, without asking for their frame; the program's sink says
// so once the calling thread's call is given up, so a develop given up stops
// instead of running on alone.

#include <gtest/gtest.h>

#include <libraw/libraw_const.h>
#include <malloc.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "AbandonableCall.h"
#include "BombFixtures.h"
#include "SafeFileWrite.h"
#include "TestHelpers.h"
#include "TiffFixtures.h"
#include "ZELDecoderModule.h"
#include "ZELMagick.h"
#include "ZELRawDecoder.h"

namespace {

// A sink that takes any picture, records every progress report and answers
// stop from the first report at or past StopAt on.
class TRecordingSink final : public TDecoderFrameSink {
 public:
  explicit TRecordingSink(uint64_t stopAt = std::numeric_limits<uint64_t>::max()) : FStopAt(stopAt) {}

  uint8_t *Frame(int width, int height, ptrdiff_t &stride) override {
    ++Frames;
    stride = ptrdiff_t(width) * 4;
    FPixels.assign(size_t(stride) * size_t(height), 0);
    return FPixels.data();
  }
  bool Allows(int64_t, int64_t) override { return true; }
  bool AllowsMemory(int64_t, const QString &) override { return true; }
  bool AllowsPeak(int64_t, const QString &) override { return true; }
  int64_t PeakBudget() const override { return std::numeric_limits<int64_t>::max(); }
  int64_t PixelBudget() const override { return kDecoderMaxPixels; }
  void Refused(const QString &) override {}
  bool Progress(uint64_t position) override {
    if (Stopped) ++AskedAfterStop;
    Positions.push_back(position);
    if (position >= FStopAt) Stopped = true;
    return !Stopped;
  }

  int Frames = 0;
  bool Stopped = false;
  int AskedAfterStop = 0;
  std::vector<uint64_t> Positions;

 private:
  uint64_t FStopAt;
  std::vector<uint8_t> FPixels;
};

const TDecoderTable &Module() {
  QString why;
  const TDecoderTable *module = DecoderModule(&why);
  if (!module) ADD_FAILURE() << why.toStdString();
  static const TDecoderTable none{};
  return module ? *module : none;
}

// LibRaw's position at the start of one of its stages.
constexpr uint64_t Stage(LibRaw_progress stage) {
  return uint64_t(stage) << 32;
}

// ImageMagick's position in the first operation it reports (its read), and
// in the copy out of it that follows every operation.
constexpr uint64_t MagickRead(uint64_t row) {
  return (uint64_t(1) << 40) | row;
}
constexpr uint64_t kMagickCopy = uint64_t(1) << 62;

// A grey PGM of width x height, each row a ramp.
QByteArray Pgm(int width, int height) {
  QByteArray pgm =
      QByteArray("P5\n") + QByteArray::number(width) + ' ' + QByteArray::number(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pgm += char((x + y) & 255);
  return pgm;
}

// A DNG whose raw data is all there (the sample's is cut away), in dir.
QString MadeDng(const QTemporaryDir &dir) {
  const QString file = dir.filePath(QStringLiteral("made.dng"));
  QFile out(file);
  EXPECT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(DngWithPreview(480, 640, 160, 120));
  return file;
}

}  // namespace

// Each library develops the picture to the end when the sink lets it,
// saying how far it has come at every stage in positions that never go
// back; told to stop mid-develop it stops there: it answers that it was
// stopped, asks for no frame and asks the sink nothing more.
TEST(DecoderProgress, LibrariesReportProgressAndStopWhenTold) {
  const TDecoderTable &module = Module();
  if (!module.RawDevelop) return;
  const QTemporaryDir dir;
  QFile sample(MadeDng(dir));
  ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
  const QByteArray dngBytes = sample.readAll(), pgmBytes = Pgm(1500, 1200);
  TByteArrayReader dng(dngBytes), pgm(pgmBytes);
  // Where to stop (max: never); the decode; what the whole decode reports
  // at least; for a stop, the stage it must stop before (0: any).
  const struct {
    const char *Name;
    uint64_t StopAt;
    std::function<bool(TDecoderFrameSink &, QString *)> Decode;
    uint64_t Reaches;
    uint64_t StopsBefore = 0;
  } cases[] = {
      {"LibRaw at full size", std::numeric_limits<uint64_t>::max(),
       [&](TDecoderFrameSink &sink, QString *error) { return module.RawDevelop(dng, false, sink, error); },
       Stage(LIBRAW_PROGRESS_CONVERT_RGB)},
      {"LibRaw at half size", std::numeric_limits<uint64_t>::max(),
       [&](TDecoderFrameSink &sink, QString *error) { return module.RawDevelop(dng, true, sink, error); },
       Stage(LIBRAW_PROGRESS_CONVERT_RGB)},
      {"LibRaw stopped at its interpolation", Stage(LIBRAW_PROGRESS_INTERPOLATE),
       [&](TDecoderFrameSink &sink, QString *error) { return module.RawDevelop(dng, false, sink, error); },
       0},
      {"LibRaw stopped as it scales the colours", Stage(LIBRAW_PROGRESS_SCALE_COLORS),
       [&](TDecoderFrameSink &sink, QString *error) { return module.RawDevelop(dng, true, sink, error); }, 0},
      // Each of these steps is a second's work on a large picture: told to
      // stop between its bands of rows, the develop stops within the step.
      {"LibRaw stopped between bands of its scaling of the colours", Stage(LIBRAW_PROGRESS_SCALE_COLORS) + 2,
       [&](TDecoderFrameSink &sink, QString *error) { return module.RawDevelop(dng, false, sink, error); }, 0,
       Stage(LIBRAW_PROGRESS_PRE_INTERPOLATE)},
      {"LibRaw stopped between bands of its conversion to the output colours",
       Stage(LIBRAW_PROGRESS_CONVERT_RGB) + 2,
       [&](TDecoderFrameSink &sink, QString *error) { return module.RawDevelop(dng, true, sink, error); }, 0,
       Stage(LIBRAW_PROGRESS_STRETCH)},
      {"ImageMagick", std::numeric_limits<uint64_t>::max(),
       [&](TDecoderFrameSink &sink, QString *error) { return module.MagickDecode(pgm, "PGM", sink, error); },
       kMagickCopy},
      {"ImageMagick stopped at row 100 of its read", MagickRead(100),
       [&](TDecoderFrameSink &sink, QString *error) { return module.MagickDecode(pgm, "PGM", sink, error); },
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingSink sink(c.StopAt);
    QString error;
    const bool delivered = c.Decode(sink, &error);
    ASSERT_FALSE(sink.Positions.empty()) << "no progress was reported";
    EXPECT_TRUE(std::is_sorted(sink.Positions.begin(), sink.Positions.end())) << "a position went back";
    if (c.StopAt == std::numeric_limits<uint64_t>::max()) {
      EXPECT_TRUE(delivered) << error.toStdString();
      EXPECT_EQ(sink.Frames, 1);
      EXPECT_GE(sink.Positions.back(), c.Reaches);
      // Progress all along the way, not once at the end.
      EXPECT_GE(std::unique(sink.Positions.begin(), sink.Positions.end()) - sink.Positions.begin(), 4);
      continue;
    }
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(error.contains(QLatin1String("stopped"))) << error.toStdString();
    EXPECT_EQ(sink.Frames, 0) << "a stopped decode asked for its frame";
    EXPECT_EQ(sink.AskedAfterStop, 0) << "the decode went on asking after it was told to stop";
    if (c.StopsBefore) {
      EXPECT_LT(sink.Positions.back(), c.StopsBefore) << "the step ran to its end";
    }
  }
}

// The program's sink passes the decoder's progress on as the call's and
// says stop once the calling thread's call is given up; a develop whose
// call is given up then stops at its first report, the picture
// undelivered, through the program's own entries.
TEST(DecoderProgress, GivenUpCallsStopTheirDecoders) {
  {
    TBitmapFrameSink sink;
    EXPECT_TRUE(sink.Progress(1)) << "without a flag nothing is given up";
    const auto flag = std::make_shared<TCancelFlag>();
    const TCancelScope scope(flag);
    EXPECT_TRUE(sink.Progress(2));
    flag->Raise();
    EXPECT_FALSE(sink.Progress(3));
  }
  const QTemporaryDir dir;
  const QString dng = MadeDng(dir);
  const QByteArray pgm = Pgm(1500, 1200);
  for (const bool givenUp : {false, true}) {
    SCOPED_TRACE(givenUp ? "given up" : "wanted");
    const auto flag = std::make_shared<TCancelFlag>();
    const TCancelScope scope(flag);
    if (givenUp) flag->Raise();
    TBitmap32 developed, half, decoded;
    QString why;
    EXPECT_EQ(TZELRawDecoder::Develop(dng, false, developed, &why), !givenUp) << why.toStdString();
    EXPECT_EQ(TZELRawDecoder::Develop(dng, true, half, &why), !givenUp) << why.toStdString();
    EXPECT_EQ(MagickDecode(pgm, QStringLiteral("PGM"), decoded, &why), !givenUp) << why.toStdString();
    EXPECT_EQ(developed.Empty(), givenUp);
    EXPECT_EQ(half.Empty(), givenUp);
    EXPECT_EQ(decoded.Empty(), givenUp);
    if (givenUp) {
      EXPECT_TRUE(why.contains(QLatin1String("stopped"))) << why.toStdString();
    }
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator counts what it hands out (its runtime's own
// entry; the compiler brings no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// What the process's allocator has handed out and not taken back.
std::uint64_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// A sink that lets every develop go on, keeps the peak LibRaw's develop
// says it will hold (the plan it is held to the budget with), and samples
// what is allocated at every step of the develop and at its frame.
class TMeasuringSink final : public TDecoderFrameSink {
 public:
  uint8_t *Frame(int width, int height, ptrdiff_t &stride) override {
    stride = ptrdiff_t(width) * 4;
    FPixels.assign(size_t(stride) * size_t(height), 0);
    Sample();
    return FPixels.data();
  }
  bool Allows(int64_t, int64_t) override { return true; }
  bool AllowsMemory(int64_t, const QString &) override { return true; }
  bool AllowsPeak(int64_t bytes, const QString &) override {
    Planned = bytes;
    return true;
  }
  int64_t PeakBudget() const override { return std::numeric_limits<int64_t>::max(); }
  int64_t PixelBudget() const override { return kDecoderMaxPixels; }
  void Refused(const QString &) override {}
  bool Progress(uint64_t) override {
    Sample();
    return true;
  }
  void Sample() { Peak = std::max(Peak, AllocatedBytes()); }

  int64_t Planned = 0;
  std::uint64_t Peak = 0;

 private:
  std::vector<uint8_t> FPixels;
};

}  // namespace

// What LibRaw's develop holds, at every step it tells and at its frame, is
// no more than the plan it was held to the budget with: LibRaw itself, the
// raw storage, the working picture, the buffer LibRaw reads the file
// through, the delivered frame. The sensor here holds 3000 x 2000
// photosites, at full size and at half.
TEST(DecoderProgress, TheRawPlanCountsWhatTheDevelopHolds) {
  const TDecoderTable &module = Module();
  if (!module.RawDevelop) return;
  const QByteArray dng = DngWithPreview(3000, 2000, 160, 120);
  TByteArrayReader reader(dng);
  for (const bool half : {false, true}) {
    SCOPED_TRACE(half ? "half size" : "full size");
    TMeasuringSink sink;
    sink.Peak = AllocatedBytes();
    const std::uint64_t before = sink.Peak;
    QString error;
    ASSERT_TRUE(module.RawDevelop(reader, half, sink, &error)) << error.toStdString();
    ASSERT_GT(sink.Planned, 0);
    const std::uint64_t held = sink.Peak - before;
    // What the module and the test take besides.
    constexpr std::uint64_t kSlack = std::uint64_t(256) << 10;
    EXPECT_LE(held, std::uint64_t(sink.Planned) + kSlack)
        << "held " << (held >> 20) << " MB, planned " << (sink.Planned >> 20) << " MB";
    // The plan is no guess far above it either.
    EXPECT_GE(held * 2, std::uint64_t(sink.Planned)) << "planned " << (sink.Planned >> 20) << " MB";
  }
}
