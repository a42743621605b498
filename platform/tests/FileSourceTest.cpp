// A file read where it lies: the bytes asked for, in blocks, a read cut off
// by the stop flag at the next block, and progress for the watchdog only
// where the bytes are new. A throttled small file stands in for a large one
// on a slow disk.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "AbandonableCall.h"
#include "FileSource.h"
#include "ProcessProbes.h"
#include "ScopedFileSourceThrottle.h"
#include "ScopedIdleLimit.h"

namespace {

using namespace std::chrono_literals;

class FileSource : public ::testing::Test {
 protected:
  QString Written(const QString &name, qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xFF);
    const QString path = FDir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == size);
    FBytes = bytes;
    return path;
  }
  QTemporaryDir FDir;
  QByteArray FBytes;
};

TEST_F(FileSource, ReadsTheBytesAskedForBlockByBlock) {
  const TScopedFileSourceThrottle throttle(1us, 1024);
  const QString path = Written("file.bin", 10000);
  TFileSource source(path);
  ASSERT_TRUE(source.IsOpen()) << source.Error().toStdString();
  EXPECT_EQ(source.Size(), 10000);
  const struct {
    qint64 Offset, Size, Got, Reads;
  } cases[] = {
      {0, 10000, 10000, 10},                      // ten blocks of 1024
      {100, 5000, 5000, 5},  {9990, 100, 10, 2},  // short at the end: the block, then the end seen
      {10005, 10, 0, 1},     {-1, 10, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.Offset << ", " << c.Size << " bytes");
    const TFileSourceCounts before = FileSourceCounts();
    QByteArray got(qsizetype(c.Size), '\0');
    EXPECT_EQ(source.ReadAt(c.Offset, got.data(), c.Size), c.Got);
    EXPECT_EQ(got.left(qsizetype(c.Got)),
              FBytes.mid(qsizetype(std::max<qint64>(c.Offset, 0)), qsizetype(c.Got)));
    EXPECT_EQ(FileSourceCounts().Reads - before.Reads, std::uint64_t(c.Reads));
  }
  EXPECT_FALSE(source.Stopped());
  EXPECT_FALSE(source.Failed());
}

TEST_F(FileSource, AFileCutShortMeanwhileGivesAShortReadNotAFailure) {
  const QString path = Written("cut.bin", 300000);
  TFileSource source(path);
  ASSERT_TRUE(source.IsOpen());
  ASSERT_TRUE(QFile::resize(path, 1000));
  EXPECT_EQ(source.Read(0, source.Size()).size(), 1000);
  EXPECT_FALSE(source.Failed());
  EXPECT_FALSE(TFileSource(FDir.filePath("missing")).IsOpen());
}

// A read given up in its middle ends at the next block, whatever it was
// asked for, and every later read of the source ends at once.
TEST_F(FileSource, AReadGivenUpEndsAtTheNextBlock) {
  const TScopedFileSourceThrottle throttle(2ms, 1024);
  const QString path = Written("slow.bin", 1 << 20);  // a thousand slow blocks
  const auto flag = std::make_shared<TCancelFlag>();
  const TCancelScope scope(flag);
  TFileSource source(path);
  ASSERT_TRUE(source.IsOpen());
  const std::uint64_t before = FileSourceCounts().Reads;
  std::thread raiser([&] {
    WaitUntil([&] { return FileSourceCounts().Reads >= before + 3; });
    flag->Raise();
  });
  const QByteArray got = source.Read(0, source.Size());
  raiser.join();
  EXPECT_GE(got.size(), 3 * 1024);
  EXPECT_LT(got.size(), 1 << 20);
  EXPECT_TRUE(source.Stopped());
  EXPECT_NE(source.Error().indexOf(QLatin1String("given up")), -1) << source.Error().toStdString();
  const std::uint64_t after = FileSourceCounts().Reads;
  EXPECT_TRUE(source.Read(0, 10).isEmpty());
  EXPECT_EQ(FileSourceCounts().Reads, after);
}

// Under the watchdog: a decode reading a slow file through steadily is let
// run for many idle limits; one reading the same block again and again is
// given up.
TEST_F(FileSource, SlowButSteadyReadsAreProgressTheSameBytesAgainAreNot) {
  const TScopedIdleLimit idle(300ms);
  const TScopedFileSourceThrottle throttle(15ms, 512);
  const QString path = Written("steady.bin", 64 * 1024);  // 128 blocks, about 2 s
  const struct {
    const char *Label;
    bool Again;
    TCallEnd End;
  } cases[] = {
      {"read through", false, TCallEnd::Returned},
      {"the first block over and over", true, TCallEnd::Stalled},
  };
  TCallRules rules;
  rules.Watched = true;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Label);
    const TCancelScope scope(std::make_shared<TCancelFlag>());
    TCallEnd end = TCallEnd::NotStarted;
    const std::optional<qsizetype> read = RunAbandonable(
        [path, again = c.Again] {
          TFileSource source(path);
          if (!again) return source.Read(0, source.Size()).size();
          char block[512];
          // Until given up, or a minute passes, so a failed case still ends.
          const auto until = std::chrono::steady_clock::now() + 60s;
          while (source.ReadExactAt(0, block, sizeof block) && std::chrono::steady_clock::now() < until) {
          }
          return qsizetype(-1);
        },
        rules, &end);
    EXPECT_EQ(int(end), int(c.End));
    if (c.End == TCallEnd::Returned) {
      EXPECT_EQ(read.value_or(0), 64 * 1024);
    }
    EXPECT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; })) << "the read did not stop";
  }
}

TEST_F(FileSource, QtsReadersReadThroughTheDevice) {
  QImage picture(40, 30, QImage::Format_ARGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgba(x * 6, y * 8, 99, 255));
  const QString path = FDir.filePath("picture.png");
  ASSERT_TRUE(picture.save(path));
  TFileSource source(path);
  TFileSourceDevice device(source);
  QImageReader reader(&device, "png");
  const QImage read = reader.read();
  EXPECT_EQ(read.convertToFormat(QImage::Format_ARGB32), picture) << reader.errorString().toStdString();

  // Given up before it began: the reader fails, reading nothing.
  const auto flag = std::make_shared<TCancelFlag>();
  flag->Raise();
  const TCancelScope scope(flag);
  TFileSource stopped(path);
  TFileSourceDevice stoppedDevice(stopped);
  EXPECT_TRUE(QImageReader(&stoppedDevice, "png").read().isNull());
  EXPECT_TRUE(stopped.Stopped());
}

}  // namespace
