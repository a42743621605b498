// The OpenGL panel and its device, drawn by Mesa under a real X server and
// read back from the frame buffer.
#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QProcess>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>

#include "GLTestSupport.h"
#include "LetterBoxCases.h"
#include "VraneGLDevice.h"
#include "VranePanel.h"
#include "U_Vrane_Renderable.h"
#include "VraneRenderPanel.h"

static const bool kGLPlatform = ChooseGLPlatform();

namespace {

#define REQUIRE_GL()                                          \
  do {                                                        \
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";  \
  } while (0)

// A panel that draws what the test asks after its cleared frame, and records
// the scene steps a context loss goes through.
class TDrawPanel : public TVranePanel {
 public:
  std::function<void(TVraneGLDevice &)> Draw;
  std::string Steps;
  void Render() override {
    TVranePanel::Render();
    if (Draw && GLDevice()) Draw(*GLDevice());
  }
  void PreRender(const TVranePrerenderLevelEvent &) override { Steps += "prerender;"; }
  void PostRender(VRANE_POSTRENDER_LEVEL level) override {
    Steps += level == PRL_HIGH ? "postrender-high;" : "postrender-low;";
  }
};

TVraneViewport Viewport(int x, int y, int w, int h) {
  TVraneViewport vp;
  vp.X = std::uint32_t(x);
  vp.Y = std::uint32_t(y);
  vp.Width = std::uint32_t(w);
  vp.Height = std::uint32_t(h);
  return vp;
}

// A quad over the whole of clip space at depth z, colour argb, uv 0..1.
void Quad(TVraneVertex (&v)[4], float z, std::uint32_t argb, float u0 = 0, float v0 = 0,
          float u1 = 1, float v1 = 1) {
  v[0] = {-1, -1, z, argb, u0, v1};
  v[1] = {1, -1, z, argb, u1, v1};
  v[2] = {1, 1, z, argb, u1, v0};
  v[3] = {-1, 1, z, argb, u0, v0};
}

int Channel(QRgb c, int shift) { return int((c >> shift) & 255); }

void ExpectColor(QRgb got, int r, int g, int b, int tolerance = 2) {
  EXPECT_NEAR(Channel(got, 16), r, tolerance) << std::hex << got;
  EXPECT_NEAR(Channel(got, 8), g, tolerance) << std::hex << got;
  EXPECT_NEAR(Channel(got, 0), b, tolerance) << std::hex << got;
}

}  // namespace

TEST(PanelGL, FirstFrameIsTheClearedBase) {
  REQUIRE_GL();
  TDrawPanel panel;
  int created = 0;
  panel.OnCreatedD3D = [&](void *sender, TVraneDevice *dev) {
    EXPECT_EQ(sender, &panel);
    EXPECT_NE(dev, nullptr);
    ++created;
  };
  ASSERT_TRUE(ShowAndWait(panel, 160, 90));
  const QImage frame = panel.grabFramebuffer();
  const qreal ratio = panel.devicePixelRatioF();
  const QSize size(qRound(160 * ratio), qRound(90 * ratio));
  ASSERT_EQ(frame.size(), size);
  for (int y = 0; y < size.height(); y += 7)
    for (int x = 0; x < size.width(); x += 7) ASSERT_EQ(Pixel(frame, x, y), 0x141414u) << x << "," << y;
  // The last row and column too: the viewport covers the whole frame buffer.
  EXPECT_EQ(Pixel(frame, size.width() - 1, size.height() - 1), 0x141414u);
  EXPECT_EQ(created, 1);
  ASSERT_NE(panel.GLDevice(), nullptr);
  const QSurfaceFormat f = panel.context()->format();
  EXPECT_EQ(f.profile(), QSurfaceFormat::CoreProfile);
  EXPECT_GE(f.majorVersion() * 10 + f.minorVersion(), 33);
  EXPECT_GT(panel.GLDevice()->GetCaps().MaxTextureSize, 0);
  std::printf("GL: %s | %s | depth %d stencil %d\n",
              qPrintable(panel.GLDevice()->Version()), qPrintable(panel.GLDevice()->Renderer()),
              f.depthBufferSize(), f.stencilBufferSize());
}

TEST(PanelGL, StageZeroModesAndBlending) {
  REQUIRE_GL();
  // One texel: (200, 100, 50) at alpha 128; the quad's diffuse (255, 128, 0)
  // at alpha 255, drawn over the 0x141414 frame.
  const std::uint32_t texel = 0x80C86432;  // 0xAARRGGBB, as BGRA bytes in memory
  const struct {
    const char *name;
    TVraneStageOp color, alpha;
    std::uint32_t diffuse;
    int r, g, b;
  } cases[] = {
      // colour = texture, alpha = texture: 50% of the texel over the frame
      {"texture", TVraneStageOp::Texture, TVraneStageOp::Texture, 0xFFFF8000, 110, 60, 35},
      // colour = texture x diffuse, alpha = texture x diffuse
      {"modulate", TVraneStageOp::Modulate, TVraneStageOp::Modulate, 0xFFFF8000, 110, 35, 10},
      // diffuse alone, opaque
      {"diffuse", TVraneStageOp::Diffuse, TVraneStageOp::Diffuse, 0xFFFF8000, 255, 128, 0},
      // alpha off: the diffuse alpha stays (here half)
      {"alpha off", TVraneStageOp::Texture, TVraneStageOp::Disable, 0x80FF8000, 110, 60, 35},
      // half-transparent diffuse over the frame
      {"blend", TVraneStageOp::Diffuse, TVraneStageOp::Diffuse, 0x80FF0000, 138, 10, 10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TDrawPanel panel;
    panel.Draw = [&](TVraneGLDevice &dev) {
      static std::uint32_t pixel;
      pixel = texel;
      const TVraneTextureId tex = dev.CreateTexture(1, 1, &pixel, 4, 1);
      TVraneVertex v[4];
      Quad(v, 0, c.diffuse);
      const TVraneBufferId buf = dev.CreateVertexBuffer(v);
      dev.SetTexture(tex);
      dev.SetStage0(c.color, c.alpha);
      dev.DrawFan(buf);
      dev.ReleaseVertexBuffer(buf);
      dev.ReleaseTexture(tex);
    };
    ASSERT_TRUE(ShowAndWait(panel, 64, 64));
    const QImage frame = panel.grabFramebuffer();
    ExpectColor(frame.pixel(32, 32), c.r, c.g, c.b);
  }
}

TEST(PanelGL, DepthTestKeepsTheSecondQuadAtEqualDepth) {
  REQUIRE_GL();
  TDrawPanel panel;
  panel.Draw = [](TVraneGLDevice &dev) {
    dev.SetZEnable(true);
    dev.Clear(VRANE_CLEAR_ZBUFFER, 0, 1.0f, 0);
    TVraneVertex red[4], blue[4], behind[4];
    Quad(red, 0.5f, 0xFFFF0000);
    Quad(blue, 0.5f, 0xFF0000FF);
    Quad(behind, 0.9f, 0xFF00FF00);  // further away: hidden
    dev.SetStage0(TVraneStageOp::Diffuse, TVraneStageOp::Diffuse);
    for (auto *q : {&red, &blue, &behind}) {
      const TVraneBufferId b = dev.CreateVertexBuffer(*q);
      dev.DrawFan(b);
      dev.ReleaseVertexBuffer(b);
    }
    dev.SetZEnable(false);
  };
  ASSERT_TRUE(ShowAndWait(panel, 32, 32));
  ExpectColor(panel.grabFramebuffer().pixel(16, 16), 0, 0, 255);
}

TEST(PanelGL, TextureMatrixScalesAndShiftsCoordinates) {
  REQUIRE_GL();
  // Four texel rows; the matrix maps v = 0 to 0.75, the fourth row.
  static const std::uint32_t rows[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
  TDrawPanel panel;
  panel.Draw = [](TVraneGLDevice &dev) {
    const TVraneTextureId tex = dev.CreateTexture(1, 4, rows, 4, 1);
    dev.SetFilters(TVraneFilter::Point, TVraneFilter::Point, TVraneFilter::None);
    dev.SetTransform(TVraneTransform::Texture0, MatrixfIdentity());
    dev.MultiplyTransform(TVraneTransform::Texture0, MatrixfScaling2D(1, 0.25f));
    dev.MultiplyTransform(TVraneTransform::Texture0, MatrixfTexTranslation(0, 3));
    TVraneVertex v[4];
    Quad(v, 0, 0xFFFFFFFF, 0, 0, 1, 0);  // every vertex at v = 0
    const TVraneBufferId b = dev.CreateVertexBuffer(v);
    dev.SetTexture(tex);
    dev.SetStage0(TVraneStageOp::Texture, TVraneStageOp::Texture);
    dev.DrawFan(b);
    dev.ReleaseVertexBuffer(b);
    dev.ReleaseTexture(tex);
    dev.SetTransform(TVraneTransform::Texture0, MatrixfIdentity());
  };
  ASSERT_TRUE(ShowAndWait(panel, 16, 16));
  ExpectColor(panel.grabFramebuffer().pixel(8, 8), 255, 255, 0);
}

TEST(PanelGL, ViewAndProjectionPlaceQuadsAndClearStaysInTheViewport) {
  REQUIRE_GL();
  TDrawPanel panel;
  panel.Draw = [](TVraneGLDevice &dev) {
    // Viewport: the right half, 10 rows down from the top.
    dev.SetViewport(Viewport(50, 10, 50, 40));
    dev.Clear(VRANE_CLEAR_TARGET, 0xFF0000FF, 1, 0);
    // A unit quad scaled to half size and moved right by 0.5 in clip space:
    // it covers x in [0, 1] of the viewport, the viewport's right half.
    dev.SetTransform(TVraneTransform::View, MatrixfIdentity());
    dev.MultiplyTransform(TVraneTransform::View, MatrixfTranslation(0.5f, 0, 0));
    dev.MultiplyTransform(TVraneTransform::View, MatrixfScaling(0.5f, 1, 1));
    TVraneVertex v[4];
    Quad(v, 0, 0xFFFF0000);
    const TVraneBufferId b = dev.CreateVertexBuffer(v);
    dev.SetTexture(0);
    dev.SetStage0(TVraneStageOp::Diffuse, TVraneStageOp::Diffuse);
    dev.DrawFan(b);
    dev.ReleaseVertexBuffer(b);
    dev.SetTransform(TVraneTransform::View, MatrixfIdentity());
  };
  ASSERT_TRUE(ShowAndWait(panel, 100, 60));
  const QImage f = panel.grabFramebuffer();
  EXPECT_EQ(Pixel(f, 20, 30), 0x141414u) << "outside the viewport the clear does not reach";
  EXPECT_EQ(Pixel(f, 60, 30), 0x0000FFu) << "left half of the viewport: cleared blue";
  EXPECT_EQ(Pixel(f, 90, 30), 0xFF0000u) << "right half: the moved quad";
  EXPECT_EQ(Pixel(f, 90, 5), 0x141414u) << "above the viewport (y counts from the top)";
  EXPECT_EQ(Pixel(f, 90, 55), 0x141414u) << "below the viewport";
  EXPECT_EQ(Pixel(f, 90, 11), 0xFF0000u);
  EXPECT_EQ(Pixel(f, 90, 49), 0xFF0000u);
}

TEST(PanelGL, ReparentingLosesTheContextAndRebuildsTheScene) {
  REQUIRE_GL();
  QWidget first, second;
  auto *panel = new TDrawPanel;
  auto *layout = new QVBoxLayout(&first);
  layout->addWidget(panel);
  int resets = 0;
  panel->OnResetedD3D = [&](void *, TVraneDevice *dev) {
    EXPECT_NE(dev, nullptr);
    panel->Steps += "reseted;";
    ++resets;
  };
  ASSERT_TRUE(ShowAndWait(first, 80, 60));
  panel->grabFramebuffer();
  panel->Steps.clear();

  panel->setParent(&second);
  new QVBoxLayout(&second);
  second.layout()->addWidget(panel);
  EXPECT_EQ(panel->Steps, "postrender-high;") << "released while the old context was current";
  EXPECT_EQ(panel->Direct3DDevice(), nullptr);
  ASSERT_TRUE(ShowAndWait(second, 80, 60));
  panel->show();
  const QImage frame = panel->grabFramebuffer();
  EXPECT_EQ(panel->Steps, "postrender-high;reseted;prerender;");
  EXPECT_EQ(resets, 1);
  ASSERT_FALSE(frame.isNull());
  EXPECT_EQ(Pixel(frame, 5, 5), 0x141414u);
}

TEST(PanelGL, TextureUploadedOnAWorkerContextDrawsOnTheGuiThread) {
  REQUIRE_GL();
  TDrawPanel panel;
  ASSERT_TRUE(ShowAndWait(panel, 32, 32));
  panel.grabFramebuffer();
  auto worker = TVraneGLDevice::CreateWorkerContext(panel.context());
  ASSERT_NE(worker, nullptr);
  ASSERT_TRUE(worker->Context->shareContext() == panel.context());

  QThread thread;
  thread.start();
  worker->Context->moveToThread(&thread);
  std::atomic<TVraneTextureId> tex{0};
  static const std::uint32_t green = 0xFF00C000;
  QObject job;
  job.moveToThread(&thread);
  QMetaObject::invokeMethod(
      &job,
      [&] {
        ASSERT_TRUE(worker->Context->makeCurrent(worker->Surface.get()));
        tex = panel.GLDevice()->CreateTexture(1, 1, &green, 4, 1);
        worker->Context->doneCurrent();
        worker->Context->moveToThread(QCoreApplication::instance()->thread());
      },
      Qt::BlockingQueuedConnection);
  thread.quit();
  thread.wait();
  ASSERT_NE(tex.load(), 0u);

  panel.Draw = [&](TVraneGLDevice &dev) {
    TVraneVertex v[4];
    Quad(v, 0, 0xFFFFFFFF);
    const TVraneBufferId b = dev.CreateVertexBuffer(v);
    dev.SetTexture(tex);
    dev.SetStage0(TVraneStageOp::Texture, TVraneStageOp::Texture);
    dev.DrawFan(b);
    dev.ReleaseVertexBuffer(b);
  };
  ExpectColor(panel.grabFramebuffer().pixel(16, 16), 0, 192, 0);
  panel.makeCurrent();
  panel.GLDevice()->ReleaseTexture(tex);
  panel.doneCurrent();
  worker.reset();
}

namespace {

// A scene whose pre-render uploads a one-pixel green texture through the
// state's device (when some context is current) and notes whether that ran
// on the GUI thread; its render draws the texture over the picture area. A
// high post-render forgets the texture (it went with the lost context).
class TUploadScene : public TVrane_Renderable {
 public:
  std::atomic<TVraneTextureId> Texture{0};
  std::atomic<int> WorkerUploads{0}, GuiUploads{0};
  void PreRender(TVrane_StateVar state) override {
    if (!state.Device || !QOpenGLContext::currentContext()) return;
    static const std::uint32_t green = 0xFF00C000;
    const TVraneTextureId tex = state.Device->CreateTexture(1, 1, &green, 4, 1);
    if (!tex) return;
    Texture = tex;
    ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? GuiUploads : WorkerUploads);
  }
  void PostRender(VRANE_POSTRENDER_LEVEL level) override {
    if (level == PRL_HIGH) Texture = 0;
  }
  void Render(TVrane_StateVar state) override {
    if (!Texture) return;
    TVraneVertex v[4];
    Quad(v, 0, 0xFFFFFFFF);
    TVraneDevice &dev = *state.Device;
    dev.SetTransform(TVraneTransform::Projection, MatrixfIdentity());
    const TVraneBufferId b = dev.CreateVertexBuffer(v);
    dev.SetTexture(Texture);
    dev.SetStage0(TVraneStageOp::Texture, TVraneStageOp::Texture);
    dev.DrawFan(b);
    dev.ReleaseVertexBuffer(b);
  }
};

}  // namespace

// The audio clock's seek pre-renders the scene on the clock's thread through
// a context that shares with the panel's. After the panel lost its context
// (reparenting) that worker context is made again to share with the new one:
// a texture the clock uploads then draws on the GUI thread.
TEST(PanelGL, AudioClockUploadsThroughAWorkerContextMadeAgainAfterALoss) {
  REQUIRE_GL();
  auto scene = TVrane_Node::New<TUploadScene>();
  QWidget first, second;
  auto *panel = new TVraneRenderPanel;
  panel->SetAudioSink(nullptr);  // the null sink: no sound device needed
  panel->SetAspectRatio(-1);
  new QVBoxLayout(&first);
  first.layout()->setContentsMargins(0, 0, 0, 0);
  first.layout()->addWidget(panel);
  ASSERT_TRUE(ShowAndWait(first, 64, 48));
  panel->grabFramebuffer();
  panel->SetProject(scene.get());

  // Pausing takes a seek made while stopped over, stopping goes back to 0:
  // each is a seek of the audio clock, which resets the sound and
  // pre-renders. The clock's first seek makes its context.
  auto seek_on_clock = [&](double seconds) {
    const int before = scene->WorkerUploads;
    panel->SetSeek(seconds);
    panel->SetRun(VRANETP_PAUSE);
    if (!SpinUntil([&] { return scene->WorkerUploads == before + 1; })) return false;
    panel->SetRun(VRANETP_STOP);
    return SpinUntil([&] { return scene->WorkerUploads == before + 2; });
  };
  ASSERT_TRUE(seek_on_clock(1.0));
  const QOpenGLContext *made = panel->AudioClockGL()->Context();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->shareContext() == panel->context());
  ExpectColor(panel->grabFramebuffer().pixel(32, 24), 0, 192, 0);

  // Reparenting: the context is lost and made anew; the old texture is gone.
  first.layout()->removeWidget(panel);
  panel->setParent(&second);
  new QVBoxLayout(&second);
  second.layout()->setContentsMargins(0, 0, 0, 0);
  second.layout()->addWidget(panel);
  ASSERT_TRUE(ShowAndWait(second, 64, 48));
  panel->show();
  panel->grabFramebuffer();
  scene->Texture = 0;  // what the reset pre-render on the GUI thread made is dropped
  ASSERT_TRUE(seek_on_clock(2.0));
  ASSERT_NE(scene->Texture.load(), 0u);
  const QOpenGLContext *again = panel->AudioClockGL()->Context();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->shareContext() == panel->context()) << "made again to share with the new context";
  const QImage frame = panel->grabFramebuffer();
  ExpectColor(frame.pixel(32, 24), 0, 192, 0);
  EXPECT_EQ(scene->WorkerUploads, 4);
  panel->StopClocks();
  panel->SetProject(nullptr);
}

// The render panel's frame: bars in the base grey, the letter-boxed picture
// area in the panel's colour, for the shapes of the letter-box table. The
// frame buffer has the widget's size times the device pixel ratio, and the
// letter box is laid out in its pixels (player_gl_dpr2 runs this at a ratio
// of 2). With ZEL_PANEL_SHOTS set, the frames and a screenshot of the display
// are saved there.
TEST(PanelGL, RenderPanelLetterBoxFrames) {
  REQUIRE_GL();
  const QString shots = qEnvironmentVariable("ZEL_PANEL_SHOTS");
  for (const TLetterBoxCase &c : LETTER_BOX_CASES) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " a " + std::to_string(c.aspect));
    TVraneRenderPanel panel;
    panel.SetAspectRatio(c.aspect);
    panel.SetColor(QColor(40, 120, 200));
    ASSERT_TRUE(ShowAndWait(panel, c.w, c.h));
    const qreal ratio = panel.devicePixelRatioF();
    if (qEnvironmentVariableIsSet("ZEL_EXPECT_DPR2")) {
      ASSERT_EQ(ratio, 2.0);
    }
    TLetterBoxCase d = c;  // the case in device pixels
    if (ratio != 1) {
      d.w = qRound(c.w * ratio);
      d.h = qRound(c.h * ratio);
      const TVraneViewport vp = TVraneRenderPanel::LetterBox(d.w, d.h, c.aspect);
      d.x = int(vp.X);
      d.y = int(vp.Y);
      d.vw = int(vp.Width);
      d.vh = int(vp.Height);
    }
    const QImage f = panel.grabFramebuffer();
    ASSERT_EQ(f.size(), QSize(d.w, d.h));
    const QRgb bar = 0x141414, area = 0x2878C8;
    auto at = [&](int x, int y) { return Pixel(f, x, y); };
    // Inside corners of the picture area, and just outside each edge.
    EXPECT_EQ(at(d.x, d.y), area);
    EXPECT_EQ(at(d.x + d.vw - 1, d.y + d.vh - 1), area);
    if (d.x > 0) {
      EXPECT_EQ(at(d.x - 1, d.y), bar);
    }
    if (d.x + d.vw < d.w) {
      EXPECT_EQ(at(d.x + d.vw, d.y), bar);
    }
    if (d.y > 0) {
      EXPECT_EQ(at(d.x, d.y - 1), bar);
    }
    if (d.y + d.vh < d.h) {
      EXPECT_EQ(at(d.x, d.y + d.vh), bar);
    }
    if (!shots.isEmpty()) {
      f.save(QStringLiteral("%1/frame-%2x%3-%4.png").arg(shots).arg(d.w).arg(d.h).arg(c.aspect));
      if (c.w == 640 && c.h == 601)
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"),
                           shots + QStringLiteral("/screen.png")});
    }
  }
}
