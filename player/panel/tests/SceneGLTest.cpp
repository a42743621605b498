// The show's scene kinds drawn by the render panel through OpenGL (Mesa
// under Xvfb) and read back: a photo's picture, the fade between two photos,
// and the six pan-and-zoom moves measured by the picture's edges. The clock
// stands still (a fake time source); the position is set by seeking.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>

#include "GLTestSupport.h"
#include "IJL2.h"
#include "U_Vrane_Photo.h"
#include "U_Vrane_Sequencer.h"
#include "U_Vrane_Transition.h"
#include "U_Vrane_VideoClip.h"
#include "VraneRenderPanel.h"
#include "ZELImageLoaderFactory.h"

static const bool kGLPlatform = ChooseGLPlatform();

namespace {

#define REQUIRE_GL()                                         \
  do {                                                       \
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display"; \
  } while (0)

class SceneGL : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartImageLoaderFactory();
    RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  }
  static void TearDownTestSuite() { EndImageLoaderFactory(); }

  // A solid-colour JPEG of w x h made here.
  QString Jpeg(const QString &name, int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(img.save(path, "JPG", 100));
    return path;
  }

  std::unique_ptr<TVrane_Photo> Photo(const QString &file, double duration) {
    auto p = TVrane_Node::New<TVrane_Photo>();
    p->SetFileName(file);
    p->SetDuration(duration);
    return p;
  }

  // Shows the clip in a 640 x 480 panel at `time` and reads the frame back.
  QImage Frame(TVraneRenderPanel &panel, double time) {
    panel.SetSeek(time);
    EXPECT_TRUE(SpinUntil([&] { return std::abs(panel.GetSeek() - time) < 0.005; })) << time;
    return panel.grabFramebuffer();
  }

  QTemporaryDir dir;
  std::int64_t now = 0;  // the clocks' fake time
};

template <class T>
T *Add(TVrane_Node &parent, std::unique_ptr<T> node) {
  T *raw = node.get();
  std::unique_ptr<TVrane_Node> n = std::move(node);
  EXPECT_TRUE(parent.Add(n));
  return raw;
}

int Ch(QRgb c, int shift) {
  return int((c >> shift) & 255);
}

// The first column from the left (or row from the top) whose centre pixel
// is mostly red.
int LeftEdge(const QImage &f) {
  for (int x = 0; x < f.width(); ++x)
    if (Ch(f.pixel(x, f.height() / 2), 16) > 128) return x;
  return -1;
}
int TopEdge(const QImage &f) {
  for (int y = 0; y < f.height(); ++y)
    if (Ch(f.pixel(f.width() / 2, y), 16) > 128) return y;
  return -1;
}

}  // namespace

TEST_F(SceneGL, PhotoCentreAndTheFadeBetweenTwoPhotos) {
  REQUIRE_GL();
  const QString red = Jpeg("red.jpg", 400, 300, QColor(255, 0, 0));
  const QString blue = Jpeg("blue.jpg", 400, 300, QColor(0, 0, 255));
  auto clip = TVrane_Node::New<TVrane_Video>();
  auto *seq = Add(*clip->Group(), TVrane_Node::New<TVrane_Sequencer>());
  auto fade = [] {
    auto f = TVrane_Node::New<TVrane_FadeTransition>();
    f->SetDuration(1.5);
    return f;
  };
  Add(*seq, fade());
  Add(*seq, Photo(red, 5));
  Add(*seq, fade());
  Add(*seq, Photo(blue, 5));
  Add(*seq, fade());

  TVraneRenderPanel panel(nullptr, [this] { return now; });
  ASSERT_TRUE(ShowAndWait(panel, 640, 480));
  panel.SetProject(clip.get());
  panel.SetRun(VRANETP_RUN);  // the clock stands still; it takes seeks over as it runs
  struct Case {
    double time;
    int r, g, b;
  } cases[] = {
      {0.0, 0, 0, 0},                  // the first fade: red not there yet
      {0.38, 129, 0, 0},               // about D/4: red at half
      {0.75, 255, 0, 0},               // D/2: red whole
      {4.0, 255, 0, 0},                // the red photo itself
      {6.5, 255, 0, 0},                // the second fade starts: red, blue at 0
      {6.88, 126, 0, 129},             // about D/4: blue at half over red
      {6.5 + 0.75, 0, 0, 255},         // D/2: blue whole over red
      {6.5 + 1.5, 0, 0, 255},          // D: red gone
      {6.5 + 1.5 + 5 + 1.5, 0, 0, 0},  // the last fade's end: blue gone
  };
  for (const Case &c : cases) {
    const QImage f = Frame(panel, c.time);
    const QRgb p = f.pixel(320, 240);
    EXPECT_NEAR(Ch(p, 16), c.r, 3) << "t=" << c.time << std::hex << " " << p;
    EXPECT_NEAR(Ch(p, 8), c.g, 3) << "t=" << c.time;
    EXPECT_NEAR(Ch(p, 0), c.b, 3) << "t=" << c.time;
  }
  panel.SetProject(nullptr);
  panel.StopClocks();
}

TEST_F(SceneGL, TheSixMovesMeasuredByThePicturesEdges) {
  REQUIRE_GL();
  // A 3:4 picture fills the height of a 4:3 view and leaves its sides free
  // (plane 0.5625 x 0.75); a 2:1 picture fills the width (plane 1 x 0.5).
  const QString portrait = Jpeg("portrait.jpg", 300, 400, QColor(255, 0, 0));
  const QString wide = Jpeg("wide.jpg", 400, 200, QColor(255, 0, 0));
  struct Move {
    float s0, s1, tx0, tx1, ty0, ty1;
  } moves[] = {
      {1.08f, 1.08f, -0.04f, 0.04f, 0, 0}, {1.08f, 1.08f, 0, 0, -0.04f, 0.04f}, {1.0f, 1.05f, 0, 0, 0, 0},
      {1.08f, 1.08f, 0.04f, -0.04f, 0, 0}, {1.08f, 1.08f, 0, 0, 0.04f, -0.04f}, {1.05f, 1.0f, 0, 0, 0, 0},
  };
  TVraneRenderPanel panel(nullptr, [this] { return now; });
  ASSERT_TRUE(ShowAndWait(panel, 640, 480));
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE("move " + std::to_string(k));
    const Move &m = moves[k];
    const bool vertical = m.ty0 != m.ty1;
    auto clip = TVrane_Node::New<TVrane_Video>();
    auto *seq = Add(*clip->Group(), TVrane_Node::New<TVrane_Sequencer>());
    auto *photo = Add(*seq, Photo(vertical ? wide : portrait, 5));
    photo->StartScale = {m.s0, m.s0, m.s0};
    photo->EndScale = {m.s1, m.s1, m.s1};
    photo->StartTranslation = {m.tx0, m.ty0, 0};
    photo->EndTranslation = {m.tx1, m.ty1, 0};
    panel.SetProject(clip.get());
    panel.SetRun(VRANETP_RUN);
    for (auto [t, s, tx, ty] : {std::tuple{0.0, m.s0, m.tx0, m.ty0}, std::tuple{5.0, m.s1, m.tx1, m.ty1}}) {
      const QImage f = Frame(panel, t);
      // A child's point moves by the translation, then scales: x' = (x + T) S;
      // one unit is 640 pixels across, y grows upwards.
      if (vertical) {
        const double top = (0.25 + ty) * s;
        EXPECT_NEAR(TopEdge(f), 240 - top * 640, 2.0) << "t=" << t;
      } else {
        const double left = (-0.28125 + tx) * s;
        EXPECT_NEAR(LeftEdge(f), 320 + left * 640, 2.0) << "t=" << t;
      }
    }
    panel.SetRun(VRANETP_STOP);
    panel.SetProject(nullptr);
  }
  panel.StopClocks();
}
