// The render panel's sound through SDL's own drivers: "disk" writes what the
// device plays to a file, "dummy" plays into nothing. A scene plays a running
// frame counter; the capture shows it arriving whole, in order, restarting
// at a seek and silent when muted. A driver missing from SDL skips its test.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include "SceneRecorders.h"
#include "ScopedEnv.h"
#include "VraneRenderPanel.h"
#include "WaitFor.h"

namespace {

using namespace std::chrono_literals;

struct TCapture {
  std::vector<uint32_t> frames;  // counter values, silence as 0
};

TCapture ReadCapture(const QString &file) {
  TCapture c;
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return c;
  const QByteArray raw = f.readAll();
  for (qsizetype i = 0; i + 4 <= raw.size(); i += 4)
    c.frames.push_back(CounterFrame(reinterpret_cast<const uint8_t *>(raw.constData() + i)));
  return c;
}

}  // namespace

TEST(PanelSound, DiskCaptureIsTheCounterGaplessThenRestartsAtASeekAndMutesToZeros) {
  QTemporaryDir dir;
  const QString file = dir.filePath("panel.raw");
  TScopedEnv driver("SDL_AUDIODRIVER", "disk");
  TScopedEnv out("SDL_DISKAUDIOFILE", file.toUtf8().constData());
  std::unique_ptr<TRecordingDevice> device = std::make_unique<TRecordingDevice>();
  auto scene = TVrane_Node::New<TRecordingScene>();
  scene->Duration = 60;
  scene->Counter = true;
  {
    TVraneRenderPanel panel;
    if (!panel.AudioSink()->Audible()) GTEST_SKIP() << "no disk driver in this SDL";
    panel.UseDevice(device.get());
    panel.SetProject(scene.get());
    panel.SetSeek(1.0);  // kept by the clocks: playback starts at 1 s
    panel.SetRun(VRANETP_RUN);
    ASSERT_TRUE(WaitFor([&] { return panel.GetSeek() >= 1.4; }));
    panel.SetSeek(10.0);
    ASSERT_TRUE(WaitFor([&] { return panel.GetSeek() >= 10.4 && panel.GetSeek() < 20; }));
    panel.SetAudio(false);
    std::this_thread::sleep_for(1500ms);  // past the second already queued
    panel.SetRun(VRANETP_STOP);
    ASSERT_TRUE(WaitFor([&] { return panel.GetRun() == VRANETP_STOP; }));
    panel.StopClocks();
    panel.SetProject(nullptr);
  }  // the device closes: the file is complete
  const TCapture cap = ReadCapture(file);
  ASSERT_GT(cap.frames.size(), 44100u);

  // Leading silence, the counter from 1 s on frame after frame, at the seek
  // (where the device may play a moment of silence while the queue is
  // emptied and refilled) a restart at 10 s, and muted the end is silence.
  std::size_t i = 0;
  while (i < cap.frames.size() && cap.frames[i] == 0) ++i;
  ASSERT_LT(i, cap.frames.size());
  EXPECT_EQ(cap.frames[i], 44100u) << "the first frame heard is the one at 1 s";
  int jumps = 0;
  uint32_t prev = cap.frames[i];
  bool silent = false;
  for (std::size_t k = i + 1; k < cap.frames.size(); ++k) {
    const uint32_t v = cap.frames[k];
    if (v == 0) {
      silent = true;
      continue;
    }
    if (v != prev + 1) {
      ++jumps;
      EXPECT_EQ(v, 441000u) << "frame " << k << ": " << prev << " -> " << v;
    } else {
      EXPECT_FALSE(silent) << "a gap of silence inside the sound at frame " << k;
    }
    silent = false;
    prev = v;
  }
  EXPECT_EQ(jumps, 1) << "the seek shows in the capture once";
  EXPECT_GT(prev, 441000u);
  EXPECT_EQ(cap.frames.back(), 0u) << "muted: silence";
}

TEST(PanelSound, DummyDriverStartsPausesAndStops) {
  TScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  TRecordingDevice device;
  auto scene = TVrane_Node::New<TRecordingScene>();
  scene->Duration = 60;
  scene->Counter = true;
  TVraneRenderPanel panel;
  if (!panel.AudioSink()->Audible()) GTEST_SKIP() << "no dummy driver in this SDL";
  panel.UseDevice(&device);
  panel.SetProject(scene.get());
  for (VRANETP_STATE s : {VRANETP_RUN, VRANETP_PAUSE, VRANETP_RUN, VRANETP_STOP, VRANETP_RUN,
                          VRANETP_STOP}) {
    panel.SetRun(s);
    ASSERT_TRUE(WaitFor([&] { return panel.GetRun() == s; })) << int(s);
    std::this_thread::sleep_for(30ms);
  }
  panel.StopClocks();
  panel.SetProject(nullptr);
}

TEST(PanelSound, UnknownDriverGivesASilentShowThatStillStops) {
  TScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  TRecordingDevice device;
  auto scene = TVrane_Node::New<TRecordingScene>();
  scene->Duration = 0.1;
  TVraneRenderPanel panel;
  EXPECT_FALSE(panel.AudioSink()->Audible());
  panel.UseDevice(&device);
  panel.SetProject(scene.get());
  std::atomic<int> stops{0};
  panel.SetOnStop([&](void *) { ++stops; });
  panel.SetRun(VRANETP_RUN);
  ASSERT_TRUE(WaitFor([&] { return stops == 2; }));
  EXPECT_GT(scene->Idles, 0);
  panel.Render();
  EXPECT_FALSE(device.Clears.empty()) << "it draws";
  panel.StopClocks();
  panel.SetProject(nullptr);
}
