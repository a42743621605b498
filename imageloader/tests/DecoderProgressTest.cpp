// The decoder module's libraries that cannot be stopped from outside (LibRaw,
// ImageMagick) report their progress through the sink and stop when it says
// so, mid-develop, without asking for their frame; the program's sink says
// so once the calling thread's call is given up, so a develop given up stops
// instead of running on alone.

#include <gtest/gtest.h>

#include <libraw/libraw_const.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "AbandonableCall.h"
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
  const QByteArray dng = QFile::encodeName(MadeDng(dir));
  const QByteArray pgm = Pgm(1500, 1200);
  // Where to stop (max: never); the decode; what the whole decode reports
  // at least.
  const struct {
    const char *Name;
    uint64_t StopAt;
    std::function<bool(TDecoderFrameSink &, QString *)> Decode;
    uint64_t Reaches;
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
