// One frame of a 1920x1080 panel that draws a letter-boxed 1024x1024 texture
// with alpha: through the render device beside the same quad drawn with raw
// OpenGL calls in a bare QOpenGLWidget. Both draw into their widget's frame
// buffer and finish (glFinish) each frame; the median of the repetitions is
// compared. Run under a display: xvfb-run -s "-screen 0 1920x1080x24"
// bench_player_panel. Prints `ratio panel_1080p rawgl <raw GL time / our time>`.

#include <QApplication>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchMedian.h"
#include "VraneGLDevice.h"
#include "VranePanel.h"

namespace {

constexpr int W = 1920, H = 1080, T = 1024;

// Each word is 0xAARRGGBB with alpha taken from x ^ y, so blending has varied work to do. At x =
// 3, y = 1 the word is 0x02030140: alpha 2, red 3, green 1, blue 0x40.
std::vector<std::uint32_t> Picture() {
  std::vector<std::uint32_t> px(std::size_t(T) * T);
  for (int y = 0; y < T; ++y)
    for (int x = 0; x < T; ++x)
      px[std::size_t(y) * T + x] = (std::uint32_t((x ^ y) & 255) << 24) | (std::uint32_t(x & 255) << 16) |
                                   (std::uint32_t(y & 255) << 8) | 0x40;
  return px;
}

// The letter-boxed square: 1080x1080 in the middle of the panel.
TVraneViewport Box() {
  TVraneViewport vp;
  vp.X = (W - H) / 2;
  vp.Width = H;
  vp.Height = H;
  return vp;
}

class TOurPanel : public TVranePanel {
 public:
  // Needs the panel's context to be current, which MedianFrameSeconds sees to. The texture and
  // vertex buffer are made on the first call, so the untimed warm-up frames pay for them.
  void Frame() {
    TVraneGLDevice &dev = *GLDevice();
    if (!FTex) {
      const auto px = Picture();
      FTex = dev.CreateTexture(T, T, px.data(), T * 4, 1);
      TVraneVertex v[4] = {{-1, -1, 0, 0xFFFFFFFF, 0, 1}, {1, -1, 0, 0xFFFFFFFF, 1, 1},
                           {1, 1, 0, 0xFFFFFFFF, 1, 0}, {-1, 1, 0, 0xFFFFFFFF, 0, 0}};
      FBuf = dev.CreateVertexBuffer(v);
    }
    // The qualified name matters: the override below is empty, so a plain Render() would skip the
    // base frame.
    TVranePanel::Render();  // the cleared base frame
    dev.SetViewport(Box());
    dev.Clear(VRANE_CLEAR_TARGET | VRANE_CLEAR_ZBUFFER, 0xFF000000, 1, 0);
    dev.SetZEnable(true);
    dev.SetTexture(FTex);
    dev.SetFilters(TVraneFilter::Linear, TVraneFilter::Linear, TVraneFilter::None);
    dev.SetStage0(TVraneStageOp::Modulate, TVraneStageOp::Modulate);
    dev.DrawFan(FBuf);
  }

 protected:
  // Keeps a virtual call of Render from drawing anything, so the panel's work happens only in
  // Frame.
  void Render() override {}

 private:
  TVraneTextureId FTex = 0;
  TVraneBufferId FBuf = 0;
};

const char *VS = R"(#version 330 core
layout(location = 0) in vec3 p; layout(location = 1) in vec4 c; layout(location = 2) in vec2 t;
uniform mat4 m; out vec4 vc; out vec2 vt;
void main() { gl_Position = m * vec4(p, 1.0); vc = c; vt = t; })";
const char *FS = R"(#version 330 core
in vec4 vc; in vec2 vt; uniform sampler2D s; out vec4 o;
void main() { o = texture(s, vt) * vc; })";

class TRawPanel : public QOpenGLWidget, protected QOpenGLExtraFunctions {
 public:
  // The format has to be set before the widget creates its context, hence in the constructor.
  TRawPanel() {
    QSurfaceFormat f;
    f.setVersion(3, 3);
    f.setProfile(QSurfaceFormat::CoreProfile);
    f.setDepthBufferSize(24);
    f.setStencilBufferSize(8);
    setFormat(f);
  }
  void Frame() {
    glViewport(0, 0, W, H);
    glClearColor(20 / 255.f, 20 / 255.f, 20 / 255.f, 1);
    glClearDepthf(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const TVraneViewport b = Box();
    // GL counts rows from the bottom, so the top offset is turned round: a box at Y 0 with height
    // 1080 gives 1080 - 0 - 1080 = 0.
    glViewport(int(b.X), H - int(b.Y) - int(b.Height), int(b.Width), int(b.Height));
    // glClear ignores the viewport; only the scissor keeps the second clear off the side bars. It
    // goes off again afterwards, or the next frame's full clear would be confined to the box.
    glEnable(GL_SCISSOR_TEST);
    glScissor(int(b.X), H - int(b.Y) - int(b.Height), int(b.Width), int(b.Height));
    glClearColor(0, 0, 0, 1);
    // The quad at z 0 lands at depth 0.5. Against the 0 left by the first clear GL_LEQUAL would
    // reject it; against 1 it passes.
    glClearDepthf(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_BLEND);
    // Alpha has its own factors so the opaque target stays opaque: source alpha 0.5 over 1 gives
    // 0.5 + 0.5 = 1, where GL_SRC_ALPHA would give 0.25 + 0.5 = 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    FProgram.bind();
    const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glUniformMatrix4fv(FProgram.uniformLocation("m"), 1, GL_FALSE, id);
    glBindTexture(GL_TEXTURE_2D, FTex);
    glBindVertexArray(FVao);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glBindVertexArray(0);
  }

 protected:
  void initializeGL() override {
    // Resolves the GL entry points, so it must come before the other gl calls.
    initializeOpenGLFunctions();
    FProgram.addShaderFromSourceCode(QOpenGLShader::Vertex, VS);
    FProgram.addShaderFromSourceCode(QOpenGLShader::Fragment, FS);
    FProgram.link();
    const auto px = Picture();
    glGenTextures(1, &FTex);
    glBindTexture(GL_TEXTURE_2D, FTex);
    // Only level 0 is uploaded. The default minifying filter expects mipmaps and would leave the
    // texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, T, T, 0, 0x80E1 /* BGRA */, GL_UNSIGNED_BYTE, px.data());
    // Corners run from bottom left in fan order. The texture's v is 1 at the bottom, which puts
    // row 0 of the picture at the top.
    const TVraneVertex v[4] = {{-1, -1, 0, 0xFFFFFFFF, 0, 1}, {1, -1, 0, 0xFFFFFFFF, 1, 1},
                               {1, 1, 0, 0xFFFFFFFF, 1, 0}, {-1, 1, 0, 0xFFFFFFFF, 0, 0}};
    glGenVertexArrays(1, &FVao);
    glBindVertexArray(FVao);
    glGenBuffers(1, &FVbo);
    glBindBuffer(GL_ARRAY_BUFFER, FVbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    // A vertex takes 24 bytes: 12 of position, 4 of packed colour at offset 12, 8 of texture
    // coordinates at offset 16. A change to TVraneVertex must be carried over here.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
    glVertexAttribPointer(1, 0x80E1, GL_UNSIGNED_BYTE, GL_TRUE, 24, reinterpret_cast<void *>(12));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void *>(16));
    glBindVertexArray(0);
  }
  void paintGL() override {}

 private:
  QOpenGLShaderProgram FProgram;
  GLuint FTex = 0, FVao = 0, FVbo = 0;
};

// Each repetition times a batch of frames, and the median batch is divided by the frame count: 40
// ms for 20 frames gives 2 ms. The panel must already be initialised.
template <class Panel>
double MedianFrameSeconds(Panel &panel, int frames, int repetitions) {
  panel.makeCurrent();
  auto *gl = QOpenGLContext::currentContext()->functions();
  for (int i = 0; i < 3; ++i) panel.Frame();  // warm-up: the texture upload happens here
  // Drains the warm-up's queued work so that it does not run into the first timed batch.
  gl->glFinish();
  const double t = MedianSeconds(repetitions, [&] {
    for (int i = 0; i < frames; ++i) {
      panel.Frame();
      // Without this a frame would be timed mostly for queueing its commands, not for drawing
      // them.
      gl->glFinish();
    }
  });
  panel.doneCurrent();
  return t / frames;
}

}  // namespace

int main(int argc, char **argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_player_panel needs a display (xvfb-run)\n");
    return 1;
  }
  // The environment is settled before QApplication is built, because Qt picks its platform plugin
  // there.
  qputenv("QT_QPA_PLATFORM", "xcb");
  if (!qEnvironmentVariableIsSet("LIBGL_ALWAYS_SOFTWARE")) qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
  // The panel opens a sound device; no sound is timed here.
  if (!qEnvironmentVariableIsSet("SDL_AUDIODRIVER")) qputenv("SDL_AUDIODRIVER", "dummy");
  QApplication app(argc, argv);
  TOurPanel ours;
  TRawPanel raw;
  for (QWidget *w : {static_cast<QWidget *>(&ours), static_cast<QWidget *>(&raw)}) {
    w->setFixedSize(W, H);
    w->show();
  }
  for (int i = 0; i < 50; ++i) app.processEvents();
  ours.grabFramebuffer();  // makes sure both are initialised
  raw.grabFramebuffer();
  const int frames = 20, reps = 7;
  const double raw_t = MedianFrameSeconds(raw, frames, reps);
  const double our_t = MedianFrameSeconds(ours, frames, reps);
  std::printf("panel_1080p: ours %.3f ms/frame, raw GL %.3f ms/frame\n", our_t * 1e3, raw_t * 1e3);
  // Above 1 the render device is faster: 3 ms raw against 2 ms ours prints 1.500.
  std::printf("ratio panel_1080p rawgl %.3f\n", raw_t / our_t);
  return 0;
}
