// Sound output: the volume, the feed from the double buffer into a sink, and
// the SDL device with SDL's own test drivers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <SDL.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "CustomLog.h"
#include "ScopedEnv.h"
#include "VraneAudioSink.h"

namespace {

constexpr std::uint32_t FULL = VRANE_AUDIO_BLOCK_BYTES;

// Frame n holds the sample pair (n, -n) as 16-bit values.
void CounterBlock(TAudioBuf &block, std::int32_t first_frame) {
  for (int f = 0; f < VRANE_AUDIO_RATE; ++f) {
    const auto l = std::int16_t(first_frame + f), r = std::int16_t(-(first_frame + f));
    std::memcpy(block.Buffer.data() + f * 4, &l, 2);
    std::memcpy(block.Buffer.data() + f * 4 + 2, &r, 2);
  }
  block.Size = FULL;
  block.Rendered = 0;
}

std::int16_t SampleAt(const std::vector<std::uint8_t> &bytes, std::size_t index) {
  std::int16_t s;
  std::memcpy(&s, bytes.data() + index * 2, 2);
  return s;
}

}  // namespace

TEST(AudioVolume, HundredthsOfADecibelBecomeAGain) {
  const struct {
    int volume;
    double gain;
  } cases[] = {{0, 1.0}, {100, 1.0}, {-2000, 0.1}, {-600, 0.501187}, {-4000, 0.01},
               {-9999, 1.0011e-5}, {-10000, 0.0}, {-20000, 0.0}};
  for (const auto &c : cases) EXPECT_NEAR(VraneVolumeGain(c.volume), c.gain, 1e-6) << c.volume;

  std::int16_t samples[] = {20000, -20000, 32767, -32768, 1};
  auto *bytes = reinterpret_cast<std::uint8_t *>(samples);
  ApplyVraneVolume(bytes, sizeof samples, 0);
  EXPECT_EQ(samples[3], -32768) << "full volume leaves samples alone";
  ApplyVraneVolume(bytes, sizeof samples, -600);
  EXPECT_NEAR(samples[0], 10024, 1);
  EXPECT_NEAR(samples[1], -10024, 1);
  ApplyVraneVolume(bytes, sizeof samples, -10000);
  for (std::int16_t s : samples) EXPECT_EQ(s, 0) << "muted is silence";
}

TEST(AudioFeed, QueuesWholeFramesUntilTheSinkHoldsOneSecond) {
  auto buffer = std::make_unique<TVrane_AudioBuffer>();
  auto scratch = std::make_unique<std::array<std::uint8_t, FULL>>();
  CounterBlock(buffer->FrontBuffer(), 0);
  CounterBlock(buffer->BackBuffer(), VRANE_AUDIO_RATE);
  TVraneMemoryAudioSink sink;

  // A device that already holds an odd number of bytes still gets whole frames.
  const std::uint8_t odd[6] = {};
  sink.Queue(odd, sizeof odd);
  EXPECT_EQ(FeedVraneAudioSink(*buffer, sink, 0, *scratch), (FULL - 6) / 4 * 4);
  EXPECT_EQ(sink.QueuedSize(), FULL - 2);
  EXPECT_EQ(FeedVraneAudioSink(*buffer, sink, 0, *scratch), 0u) << "full: nothing more";

  sink.Play(FULL - 2);
  // The rest of the first block, then on into the second one without a gap.
  EXPECT_EQ(FeedVraneAudioSink(*buffer, sink, 0, *scratch), FULL);
  const auto rec = sink.Recorded();
  ASSERT_EQ(rec.size(), 6 + (FULL - 6) / 4 * 4 + FULL);
  for (std::size_t f = 0, n = (rec.size() - 6) / 4; f < n; ++f) {
    ASSERT_EQ(SampleAt(rec, 3 + f * 2), std::int16_t(f)) << "frame " << f;
    ASSERT_EQ(SampleAt(rec, 3 + f * 2 + 1), std::int16_t(-std::int32_t(f))) << "frame " << f;
  }
}

TEST(AudioFeed, UnfilledBlocksQueueNothing) {
  auto buffer = std::make_unique<TVrane_AudioBuffer>();
  auto scratch = std::make_unique<std::array<std::uint8_t, FULL>>();
  TVraneMemoryAudioSink sink;
  EXPECT_EQ(FeedVraneAudioSink(*buffer, sink, 0, *scratch), 0u) << "empty double buffer";
  CounterBlock(buffer->FrontBuffer(), 0);
  buffer->FrontBuffer().Size = FULL - 4;  // not a whole second yet
  EXPECT_EQ(FeedVraneAudioSink(*buffer, sink, 0, *scratch), 0u);
  EXPECT_TRUE(sink.Recorded().empty());
}

TEST(AudioFeed, VolumeAppliesWhileCopyingAndTheNullSinkTakesNothing) {
  auto buffer = std::make_unique<TVrane_AudioBuffer>();
  auto scratch = std::make_unique<std::array<std::uint8_t, FULL>>();
  CounterBlock(buffer->FrontBuffer(), 1000);
  CounterBlock(buffer->BackBuffer(), 1000 + VRANE_AUDIO_RATE);

  TVraneNullAudioSink null_sink;
  EXPECT_FALSE(null_sink.Audible());
  EXPECT_EQ(FeedVraneAudioSink(*buffer, null_sink, 0, *scratch), 0u);
  EXPECT_TRUE(buffer->filled()) << "without a device the buffer is kept, not drained";

  TVraneMemoryAudioSink muted;
  EXPECT_EQ(FeedVraneAudioSink(*buffer, muted, -10000, *scratch), FULL);
  const auto rec = muted.Recorded();
  EXPECT_EQ(rec, std::vector<std::uint8_t>(FULL, 0));
  EXPECT_EQ(SampleAt(std::vector<std::uint8_t>(buffer->BackBuffer().Buffer.begin(),
                                               buffer->BackBuffer().Buffer.begin() + 4),
                     0),
            std::int16_t(1000)) << "the blocks themselves keep their samples";
}

// SDL's own drivers: "disk" writes what the device plays to a file, "dummy"
// plays into nothing. A driver missing from this SDL build skips the test.
class SdlAudioSink : public ::testing::Test {
 protected:
  std::unique_ptr<TVraneSDLAudioSink> OpenWith(const char *driver) {
    FDriver = std::make_unique<TScopedEnv>("SDL_AUDIODRIVER", driver);
    QString error;
    auto sink = TVraneSDLAudioSink::Open(&error);
    if (!sink) FError = error;
    return sink;
  }
  std::unique_ptr<TScopedEnv> FDriver;
  QString FError;
};

TEST_F(SdlAudioSink, DiskDriverPlaysTheQueueGaplessAndFrameAligned) {
  QTemporaryDir dir;
  const QString file = dir.filePath("out.raw");
  TScopedEnv out("SDL_DISKAUDIOFILE", file.toUtf8().constData());
  TScopedEnv delay("SDL_DISKAUDIODELAY", "0");  // write as fast as it comes
  auto sink = OpenWith("disk");
  if (!sink) GTEST_SKIP() << "no disk driver: " << FError.toStdString();

  auto buffer = std::make_unique<TVrane_AudioBuffer>();
  auto scratch = std::make_unique<std::array<std::uint8_t, FULL>>();
  CounterBlock(buffer->FrontBuffer(), 1);
  CounterBlock(buffer->BackBuffer(), 1 + VRANE_AUDIO_RATE);
  ASSERT_EQ(FeedVraneAudioSink(*buffer, *sink, 0, *scratch), FULL);
  sink->Pause(false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sink->QueuedSize() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(sink->QueuedSize(), 0u);
  sink.reset();  // closes the file

  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray raw = f.readAll();
  std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
  // Leading silence (the device starts before the queue is read), then the
  // counter from 1 on, frame after frame.
  std::size_t first = 0;
  while (first + 4 <= bytes.size() && SampleAt(bytes, first / 2) == 0) first += 4;
  ASSERT_EQ(first % 4, 0u);
  ASSERT_GE(bytes.size(), first + FULL);
  for (std::size_t f = 0; f < VRANE_AUDIO_RATE; ++f) {
    ASSERT_EQ(SampleAt(bytes, first / 2 + f * 2), std::int16_t(1 + f)) << "frame " << f;
    ASSERT_EQ(SampleAt(bytes, first / 2 + f * 2 + 1), std::int16_t(-std::int32_t(1 + f)));
  }
}

TEST_F(SdlAudioSink, DummyDriverStartsPausesAndStops) {
  auto sink = OpenWith("dummy");
  if (!sink) GTEST_SKIP() << "no dummy driver: " << FError.toStdString();
  std::vector<std::uint8_t> silence(FULL / 10);
  sink->Queue(silence.data(), std::uint32_t(silence.size()));
  EXPECT_EQ(sink->QueuedSize(), silence.size());
  sink->Pause(false);
  sink->Pause(true);
  sink->Clear();
  EXPECT_EQ(sink->QueuedSize(), 0u);
  sink->Pause(false);
  sink->Queue(silence.data(), std::uint32_t(silence.size()));
  sink.reset();  // closing while playing returns
}

TEST_F(SdlAudioSink, UnknownDriverGivesTheNullSink) {
  TScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  auto sink = OpenVraneAudioSink();
  ASSERT_NE(sink, nullptr);
  EXPECT_FALSE(sink->Audible());
  EXPECT_EQ(sink->QueuedSize(), FULL);
}

// Run only as the child of the next case: opens the sound device through
// ALSA and prints what the log got.
TEST(AlsaMessages, Child) {
  if (!qEnvironmentVariableIsSet("ZEL_ALSA_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  TCustomLog log;
  log.Files().Clear();
  log.Start();
  TScopedEnv driver("SDL_AUDIODRIVER", "alsa");
  QString error;
  const bool opened = TVraneSDLAudioSink::Open(&error) != nullptr;
  printf("opened %d\n", int(opened));
  for (const TLogRecordPtr &r : log.LogEvents()) printf("log: %s\n", qPrintable(r->Unlocalised));
}

// A machine without a sound card: ALSA's complaints while SDL probes it go
// to the log, not to stderr.
TEST(AlsaMessages, GoToTheLogNotToStderr) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZEL_ALSA_CHILD", "1");
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=AlsaMessages.Child"});
  ASSERT_TRUE(child.waitForFinished(60000)) << "the child did not end";
  const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
  const QString err = QString::fromLocal8Bit(child.readAllStandardError());
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
  EXPECT_FALSE(err.contains("ALSA lib")) << err.toStdString();
  if (out.contains("opened 0")) {
    EXPECT_TRUE(out.contains("log: ALSA (")) << out.toStdString();
  }
}
