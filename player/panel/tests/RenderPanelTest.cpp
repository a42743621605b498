// The render panel without OpenGL: a recording device and recording scenes
// show what the panel hands the scene, when it stops a show, and that its
// clocks, sound and scene locks never wait on each other in a circle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "SceneRecorders.h"
#include "VraneRenderPanel.h"
#include "LetterBoxCases.h"
#include "WaitFor.h"

namespace {

using namespace std::chrono_literals;

// A sink that plays instantly: every pass takes sound from the double buffer.
class TSwallowingSink final : public TVraneAudioSink {
 public:
  std::uint32_t QueuedSize() override { return 0; }
  void Queue(const void *, std::uint32_t size) override { Bytes += size; }
  void Clear() override {}
  void Pause(bool) override {}
  bool Audible() const override { return true; }
  std::atomic<std::uint64_t> Bytes{0};
};

struct TFakeTime {
  std::atomic<std::int64_t> now{0};
  TVraneTimeSource Source() {
    return [this] { return now.load(); };
  }
};

// Qt hands a drop only to the target of a running drag: the test calls the
// handler itself.
class TTestRenderPanel : public TVraneRenderPanel {
 public:
  using TVraneRenderPanel::TVraneRenderPanel;
  using TVraneRenderPanel::dropEvent;
  using TVraneRenderPanel::create;  // a window without showing it
};

// A panel with a recording device and a memory sink, and its scene.
struct TPanelFixture {
  explicit TPanelFixture(TVraneTimeSource time = VraneSteadyHundredths)
      : panel(nullptr, std::move(time)), scene(TVrane_Node::New<TRecordingScene>()) {
    panel.UseDevice(&device);
    auto mem = std::make_unique<TVraneMemoryAudioSink>();
    sink = mem.get();
    panel.SetAudioSink(std::move(mem));
    panel.resize(800, 480);
  }
  ~TPanelFixture() {
    panel.StopClocks();
    panel.SetProject(nullptr);
  }
  TRecordingDevice device;
  TTestRenderPanel panel;
  std::unique_ptr<TRecordingScene> scene;
  TVraneMemoryAudioSink *sink = nullptr;
};

}  // namespace

TEST(RenderPanel, LetterBoxTable) {
  // A panel with no height gets a 1 x 1 area, X from the unclamped width.
  const TLetterBoxCase no_height{800, 0, 4.0f / 3.0f, 399, 0, 1, 1};
  std::vector<TLetterBoxCase> cases(std::begin(LETTER_BOX_CASES), std::end(LETTER_BOX_CASES));
  cases.push_back(no_height);
  for (const auto &c : cases) {
    const TVraneViewport vp = TVraneRenderPanel::LetterBox(c.w, c.h, c.aspect);
    EXPECT_EQ(int(vp.X), c.x) << c.w << "x" << c.h << " a " << c.aspect;
    EXPECT_EQ(int(vp.Y), c.y) << c.w << "x" << c.h << " a " << c.aspect;
    EXPECT_EQ(int(vp.Width), c.vw) << c.w << "x" << c.h << " a " << c.aspect;
    EXPECT_EQ(int(vp.Height), c.vh) << c.w << "x" << c.h << " a " << c.aspect;
    EXPECT_EQ(vp.MinZ, -100.0f);
    EXPECT_EQ(vp.MaxZ, 100.0f);
  }
}

TEST(RenderPanel, FrameClearsBarsAndPictureAreaAndSetsTheProjection) {
  TPanelFixture f;
  f.panel.SetColor(QColor(200, 40, 90));
  f.panel.SetProject(f.scene.get());
  f.panel.Render();
  ASSERT_EQ(f.device.Clears.size(), 2u);
  EXPECT_EQ(f.device.Clears[0].color, 0xFF141414u);
  EXPECT_EQ(f.device.Clears[0].viewport.Width, 800u);
  EXPECT_EQ(f.device.Clears[0].z, 0.0f);
  EXPECT_EQ(f.device.Clears[1].color, 0xFFC8285Au);
  EXPECT_EQ(f.device.Clears[1].flags, uint32_t(VRANE_CLEAR_TARGET | VRANE_CLEAR_ZBUFFER));
  EXPECT_EQ(f.device.Clears[1].viewport.X, 80u);
  EXPECT_EQ(f.device.Clears[1].z, 1.0f);
  const TMatrixf &p = f.device.Projection;
  EXPECT_FLOAT_EQ(p.m[0][0], 2.0f);
  EXPECT_FLOAT_EQ(p.m[1][1], 2.0f * 4.0f / 3.0f);
  EXPECT_FLOAT_EQ(p.m[2][2], -0.1f);
  EXPECT_FLOAT_EQ(p.m[3][3], 1.0f);
  EXPECT_FLOAT_EQ(p.m[3][2], 0.0f);
  const TVrane_StateVar s = f.scene->LastState();
  EXPECT_EQ(s.Device, &f.device);
  EXPECT_EQ(s.ViewPort.X, 80u);
  EXPECT_EQ(s.PrerenderLevel, 2147483647);
  EXPECT_FLOAT_EQ(s.AspectRatio, 4.0f / 3.0f);

  f.panel.SetAspectRatio(-1);  // negative: the panel's own shape in the projection
  f.panel.Render();
  EXPECT_FLOAT_EQ(f.device.Projection.m[1][1], 2.0f * 800.0f / 480.0f);
}

// Viewports, the letter box and the scene's pointer positions are in the
// frame buffer's pixels: the widget's size times the device pixel ratio
// (player_panel_dpr2 runs this at a ratio of 2).
TEST(RenderPanel, DevicePixelsForViewportsAndPointer) {
  TPanelFixture f;
  // With a window (made, not shown: no GL context) the panel takes its
  // screen's ratio.
  f.panel.create();
  const qreal ratio = f.panel.devicePixelRatioF();
  if (qEnvironmentVariableIsSet("ZEL_EXPECT_DPR2")) {
    ASSERT_EQ(ratio, 2.0);
  }
  const int W = qRound(800 * ratio), H = qRound(480 * ratio);
  f.panel.SetProject(f.scene.get());
  f.panel.Render();
  ASSERT_EQ(f.device.Clears.size(), 2u);
  EXPECT_EQ(int(f.device.Clears[0].viewport.Width), W);
  EXPECT_EQ(int(f.device.Clears[0].viewport.Height), H);
  const TVraneViewport box = TVraneRenderPanel::LetterBox(W, H, 4.0f / 3.0f);
  EXPECT_EQ(int(box.X), qRound(80 * ratio));
  EXPECT_EQ(f.device.Clears[1].viewport.X, box.X);
  EXPECT_EQ(f.device.Clears[1].viewport.Width, box.Width);
  EXPECT_EQ(f.device.Clears[1].viewport.Height, box.Height);
  EXPECT_EQ(f.scene->LastState().ViewPort.X, box.X);
  EXPECT_EQ(f.panel.GetViewport().Width, box.Width);

  f.scene->ClearLog();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 20), QPointF(10, 20), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&f.panel, &press);
  EXPECT_EQ(f.scene->Log(),
            "mousedown 0 " + std::to_string(qRound(10 * ratio)) + "," + std::to_string(qRound(20 * ratio)) + ";");
}

TEST(RenderPanel, SetProjectPostRendersTheOldSceneBeforePreRenderingTheNew) {
  TPanelFixture f;
  std::string order;
  auto second = TVrane_Node::New<TRecordingScene>();
  f.scene->Tag = "first";
  second->Tag = "second";
  f.scene->SharedLog = &order;
  second->SharedLog = &order;
  f.panel.SetProject(f.scene.get());
  f.panel.SetProject(f.scene.get());  // the same scene again: nothing
  f.panel.SetProject(second.get());
  EXPECT_EQ(order, "first prerender;first postrender-high;second prerender;");
  EXPECT_EQ(second->LastState().PrerenderLevel, 2147483647);
  EXPECT_EQ(second->LastState().ViewPort.X, 80u);
  f.panel.SetProject(nullptr);
  EXPECT_EQ(order, "first prerender;first postrender-high;second prerender;second postrender-high;");
}

// A show of 0.2 s ends by itself: the host hears OnStop twice, first from
// the panel, then from the clock taking the stop over.
TEST(RenderPanel, FiniteShowStopsAndReportsTwice) {
  TFakeTime time;
  TPanelFixture f(time.Source());
  f.scene->Duration = 0.2;
  f.panel.SetProject(f.scene.get());
  std::mutex lock;
  std::vector<void *> senders;
  f.panel.SetOnStop([&](void *sender) {
    std::lock_guard g(lock);
    senders.push_back(sender);
  });
  f.panel.SetRun(VRANETP_RUN);
  ASSERT_TRUE(WaitFor([&] { return f.scene->Idles > 0; }));
  time.now += 30;
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard g(lock);
    return senders.size() >= 2;
  }));
  ASSERT_TRUE(WaitFor([&] { return f.panel.GetRun() == VRANETP_STOP; }));
  std::lock_guard g(lock);
  ASSERT_EQ(senders.size(), 2u);
  EXPECT_EQ(senders[0], &f.panel);
  EXPECT_EQ(senders[1], f.panel.VideoClock());
}

// Paused, a seek shows the new place at once: the scene idles there and is
// prepared for it (on the audio clock, which resets the sound there), and the
// panel stays paused.
TEST(RenderPanel, ASeekWhilePausedIdlesAndPreparesTheSceneAtTheNewPlace) {
  TFakeTime time;
  TPanelFixture f(time.Source());
  f.scene->Duration = 60;
  f.panel.SetProject(f.scene.get());
  f.panel.SetRun(VRANETP_RUN);
  ASSERT_TRUE(WaitFor([&] { return f.scene->Idles > 0; }));
  f.panel.SetRun(VRANETP_PAUSE);
  ASSERT_TRUE(WaitFor([&] { return f.panel.GetRun() == VRANETP_PAUSE; }));
  const auto contains = [](const std::vector<double> &times, double t) {
    return std::find(times.begin(), times.end(), t) != times.end();
  };
  for (double to : {12.34, 40.5}) {
    f.panel.SetSeek(to);
    EXPECT_DOUBLE_EQ(f.panel.GetSeekTarget(), to) << "the place asked for, taken over or not";
    ASSERT_TRUE(WaitFor([&] { return f.panel.GetSeek() == to; })) << f.panel.GetSeek();
    EXPECT_TRUE(WaitFor([&] { return contains(f.scene->IdleTimes(), to); })) << "idled at " << to;
    EXPECT_TRUE(WaitFor([&] { return contains(f.scene->PreRenderTimes(), to); })) << "prepared for " << to;
    EXPECT_EQ(f.panel.GetRun(), VRANETP_PAUSE);
  }
}

// A run with no show ends at once, announced as a show's end is; a stop the
// host asks for while it lets go of the show is announced by the clock only.
TEST(RenderPanel, ARunWithoutAShowEndsAndAStopAskedForIsNoEnd) {
  TPanelFixture f;
  std::mutex lock;
  std::vector<void *> senders;
  f.panel.SetOnStop([&](void *sender) {
    std::lock_guard g(lock);
    senders.push_back(sender);
  });
  const auto stops = [&] {
    std::lock_guard g(lock);
    return senders;
  };
  f.panel.SetRun(VRANETP_RUN);
  ASSERT_TRUE(WaitFor([&] { return f.panel.GetRun() != VRANETP_RUN && stops().size() >= 2; }));
  ASSERT_TRUE(WaitFor([&] { return f.panel.GetRun() == VRANETP_STOP; }));
  EXPECT_EQ(stops(), (std::vector<void *>{&f.panel, f.panel.VideoClock()}));

  f.scene->Duration = 60;
  for (int round = 0; round < 20; ++round) {
    {
      std::lock_guard g(lock);
      senders.clear();
    }
    f.panel.SetProject(f.scene.get());
    f.panel.SetRun(VRANETP_RUN);
    ASSERT_TRUE(WaitFor([&] { return f.panel.GetRun() == VRANETP_RUN; }));
    f.panel.SetRun(VRANETP_STOP);
    f.panel.SetProject(nullptr);
    ASSERT_TRUE(WaitFor([&] { return f.panel.GetRun() == VRANETP_STOP && !stops().empty(); }));
    EXPECT_EQ(stops(), (std::vector<void *>{f.panel.VideoClock()})) << "round " << round;
  }
}

TEST(RenderPanel, EndlessShowRunsWhileItsSceneIsAnimated) {
  TPanelFixture f;
  f.scene->Duration = -1;
  f.scene->Animate = 1;
  f.panel.SetProject(f.scene.get());
  std::atomic<int> stops{0};
  f.panel.SetOnStop([&](void *) { ++stops; });
  f.panel.SetRun(VRANETP_RUN);
  ASSERT_TRUE(WaitFor([&] { return f.scene->Idles > 5; }));
  EXPECT_EQ(f.panel.GetRun(), VRANETP_RUN);
  EXPECT_EQ(stops, 0);
  f.scene->Animate = 0;
  ASSERT_TRUE(WaitFor([&] { return f.panel.GetRun() == VRANETP_STOP && stops == 2; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stops, 2) << "a stopped show is not stopped again";
}

// Without a sound device the show still idles, takes input and stops.
TEST(RenderPanel, NullSinkShowIdlesTakesInputAndStops) {
  TPanelFixture f;
  f.panel.SetAudioSink(nullptr);  // the null sink
  EXPECT_FALSE(f.panel.AudioSink()->Audible());
  f.scene->Duration = 0.05;
  f.panel.SetProject(f.scene.get());
  std::atomic<int> stops{0};
  f.panel.SetOnStop([&](void *) { ++stops; });
  f.panel.SetRun(VRANETP_RUN);
  ASSERT_TRUE(WaitFor([&] { return stops == 2; }));
  EXPECT_GT(f.scene->Idles, 0);
  const TVrane_StateVar s = f.scene->LastState();
  EXPECT_EQ(s.Device, &f.device);
  EXPECT_EQ(s.PrerenderLevel, 2147483647);
  EXPECT_FLOAT_EQ(s.AspectRatio, 800.0f / 480.0f);
  EXPECT_EQ(s.Font.Family, QStringLiteral("Arial"));
  EXPECT_EQ(s.Font.Size, 20);

  f.scene->ClearLog();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 20), QPointF(10, 20), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&f.panel, &press);
  // The audio clock's worker may still finish a pre-render of the stopped
  // show meanwhile; the press is what must reach the scene, once.
  std::string log = f.scene->Log();
  for (size_t at; (at = log.find("prerender;")) != std::string::npos;) log.erase(at, 10);
  EXPECT_EQ(log, "mousedown 0 10,20;");
}

TEST(RenderPanel, DoubleClickPressReachesNeitherSceneNorDragStart) {
  TPanelFixture f;
  f.panel.SetProject(f.scene.get());
  f.scene->ClearLog();
  int dbl = 0;
  f.panel.OnDblClick = [&](void *) { ++dbl; };
  QMouseEvent dblclick(QEvent::MouseButtonDblClick, QPointF(30, 40), QPointF(30, 40),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&f.panel, &dblclick);
  EXPECT_EQ(f.scene->Log(), "");
  EXPECT_EQ(dbl, 1);
}

TEST(RenderPanel, PointerLeavingIsReportedOnce) {
  TPanelFixture f;
  f.panel.SetProject(f.scene.get());
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 6), QPointF(5, 6), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(&f.panel, &move);
  f.scene->ClearLog();
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&f.panel, &leave);
  QCoreApplication::sendEvent(&f.panel, &leave);
  EXPECT_EQ(f.scene->Log(), "mouseleave;");
  EXPECT_EQ(f.scene->LastState().MouseX, 5);
}

TEST(RenderPanel, MouseMoveOverAnAnimatedSceneStartsPlayback) {
  TPanelFixture f;
  f.scene->Animate = 1;
  f.panel.SetProject(f.scene.get());
  QMouseEvent move(QEvent::MouseMove, QPointF(7, 8), QPointF(7, 8), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(&f.panel, &move);
  ASSERT_TRUE(WaitFor([&] { return f.panel.GetRun() == VRANETP_RUN; }));
}

TEST(RenderPanel, DropEffectTable) {
  using A = Qt::DropAction;
  const Qt::DropActions both = Qt::CopyAction | Qt::MoveAction;
  const struct {
    Qt::KeyboardModifiers keys;
    Qt::DropActions allowed;
    A want;
  } cases[] = {
      {Qt::ShiftModifier, both, Qt::MoveAction},
      {Qt::ShiftModifier | Qt::ControlModifier, both, Qt::MoveAction},
      {Qt::ShiftModifier, Qt::CopyAction, Qt::CopyAction},
      {Qt::ControlModifier, both, Qt::CopyAction},
      {Qt::ControlModifier, Qt::MoveAction, Qt::MoveAction},
      {Qt::NoModifier, both, Qt::MoveAction},
      {Qt::NoModifier, Qt::CopyAction, Qt::CopyAction},
      {Qt::NoModifier, Qt::LinkAction, Qt::IgnoreAction},
  };
  for (const auto &c : cases)
    EXPECT_EQ(VraneDropEffect(c.keys, c.allowed), c.want) << int(c.keys) << " " << int(c.allowed);
}

TEST(RenderPanel, DroppedFilesReachTheHostWithTheIndexRaisedToZero) {
  TPanelFixture f;
  f.scene->DropIndex = -3;
  f.panel.SetProject(f.scene.get());
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/tmp/a.jpg"), QUrl::fromLocalFile("/tmp/b c.png"),
                 QUrl("http://example.invalid/x.jpg")});
  QMimeData text;
  text.setText("/tmp/a.jpg");

  auto drop = [&](const QMimeData &data) {
    QDropEvent e(QPointF(50, 60), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                 Qt::ControlModifier);
    f.panel.dropEvent(&e);
  };
  drop(files);  // no OnDropFile: nothing
  EXPECT_EQ(f.scene->Log().find("dropindex"), std::string::npos);

  QStringList got;
  int effect = -1, index = -1;
  bool over = false;
  f.panel.SetOnDropFile([&](void *, const QStringList &list, int e, int i, bool o) {
    got = list;
    effect = e;
    index = i;
    over = o;
  });
  drop(text);  // text only: no files, nothing
  EXPECT_TRUE(got.isEmpty());
  drop(files);
  EXPECT_EQ(got, QStringList({"/tmp/a.jpg", "/tmp/b c.png"}));
  EXPECT_EQ(effect, int(Qt::CopyAction));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(over);

  QDragEnterEvent enter_text(QPoint(1, 1), Qt::CopyAction, &text, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&f.panel, &enter_text);
  EXPECT_FALSE(enter_text.isAccepted()) << "a drag of text is not taken";
  QDragEnterEvent enter_files(QPoint(1, 1), Qt::CopyAction, &files, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&f.panel, &enter_files);
  EXPECT_TRUE(enter_files.isAccepted());
}

// What a drag out of the panel carries: the file part of each name the host
// gives, inside the host's folder, as local-file URLs that a drop target (this
// panel's own included) reads back as the same files.
TEST(RenderPanel, DragDataCarriesTheHostsFilesAsLocalUris) {
  const struct {
    QStringList names;
    QString path;
    QStringList files;
    QByteArray uriList;
  } cases[] = {
      {{"a.jpg", "b c.png"}, "/photos/2024", {"/photos/2024/a.jpg", "/photos/2024/b c.png"},
       "file:///photos/2024/a.jpg\r\nfile:///photos/2024/b%20c.png\r\n"},
      // Names with folders keep only their file part; a trailing separator
      // on the folder does not double.
      {{"/elsewhere/x.jpg", "sub/y.jpg"}, "/photos/", {"/photos/x.jpg", "/photos/y.jpg"},
       "file:///photos/x.jpg\r\nfile:///photos/y.jpg\r\n"},
      {{QString::fromUtf8("caf\u00e9 #1.jpg")}, "/p", {QString::fromUtf8("/p/caf\u00e9 #1.jpg")},
       "file:///p/caf%C3%A9%20%231.jpg\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    std::unique_ptr<QMimeData> data(VraneDragData(c.names, c.path));
    EXPECT_TRUE(data->hasFormat(QStringLiteral("text/uri-list")));
    EXPECT_EQ(data->data(QStringLiteral("text/uri-list")), c.uriList);
    EXPECT_EQ(VraneDroppedFiles(data.get()), c.files);
  }
  EXPECT_EQ(VraneDragStartAction(Qt::ControlModifier), Qt::CopyAction);
  EXPECT_EQ(VraneDragStartAction(Qt::ControlModifier | Qt::ShiftModifier), Qt::CopyAction);
  EXPECT_EQ(VraneDragStartAction(Qt::ShiftModifier), Qt::MoveAction);
  EXPECT_EQ(VraneDragStartAction(Qt::NoModifier), Qt::MoveAction);

  // Without a handler, or when the host names no file, no drag starts (a
  // drag would run its own event loop here).
  TPanelFixture f;
  f.panel.DoBeginDrag(nullptr, Qt::NoModifier, 1, 1);
  int asked = 0;
  f.panel.OnDragFile = [&](void *sender, QStringList &names, QString &) {
    EXPECT_EQ(sender, &f.panel);
    EXPECT_TRUE(names.isEmpty());
    ++asked;
  };
  f.panel.DoBeginDrag(nullptr, Qt::NoModifier, 1, 1);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(f.panel.IsDragging());
}

// The show of 0.2 s run to its end a thousand times, with seeks from this
// (GUI) thread around the end: the video clock's idle step stops both clocks
// while holding the scene lock, the audio clock's seek handler takes both
// locks. A watchdog ends the process if it ever hangs.
TEST(RenderPanel, StressRunsToTheEndWithSeeksNeverDeadlock) {
  // Ten times real time, so a 0.2 s show lasts 20 ms.
  auto fast = [] { return VraneSteadyHundredths() * 10; };
  TPanelFixture f(fast);
  auto sink = std::make_unique<TSwallowingSink>();
  TSwallowingSink *swallow = sink.get();
  f.panel.SetAudioSink(std::move(sink));
  f.panel.VideoClock()->SetSleepTime(1);
  f.panel.AudioClock()->SetSleepTime(1);
  f.scene->Duration = 0.2;
  f.panel.SetProject(f.scene.get());
  std::atomic<int> clock_stops{0};
  f.panel.SetOnStop([&](void *sender) {
    if (sender != &f.panel) ++clock_stops;
  });

  std::atomic<bool> done{false};
  std::atomic<int> progress{0};
  std::thread watchdog([&] {
    int last = -1;
    auto since = std::chrono::steady_clock::now();
    while (!done) {
      std::this_thread::sleep_for(100ms);
      if (progress != last) {
        last = progress;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > 20s) {
        std::fprintf(stderr, "deadlock: no progress for 20 s at run %d\n", last);
        std::abort();
      }
    }
  });

  std::mt19937 rng(32);
  std::uniform_real_distribution<double> around_end(0.12, 0.26);
  const int runs = 1000;
  for (int run = 0; run < runs; ++run) {
    const int stops_before = clock_stops;
    f.panel.SetRun(VRANETP_RUN);
    for (int i = 0; clock_stops == stops_before; ++i) {
      if (i % 3 == 0) f.panel.SetSeek(around_end(rng));
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ++progress;
  }
  done = true;
  watchdog.join();
  EXPECT_EQ(clock_stops, runs);
  EXPECT_GT(swallow->Bytes.load(), 0u) << "sound flowed during the runs";
}
