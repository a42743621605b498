// The slideshow's pictures: how many 24-megapixel JPEGs a second the
// pre-render makes ready, and how evenly a show then plays.
//
// Three 6000x4000 photo-like JPEGs (4:2:0, quality 90) are made in a
// temporary folder. Each iteration readies the next one for a 1920x1080
// viewport; both sides on the same thread, with the same GL context current
// and the same single-threaded scaler:
//   ours   a photo's image texture (maximum 1024x1024) pre-rendered: the
//          loader chain in preview mode (which decodes these at 1/2), the
//          EXIF orientation, the texture bitmap (stretched to 1024x1024),
//          the bottom-row-first copy and the upload; then released;
//   peer   the file read and decoded by TurboJPEG at the loader's scale into
//          BGRA, ResizeWholeBitmap32 to 1024x1024 with SCALER_ZEL_LINEAR on
//          one thread, and the same upload with plain GL calls; then deleted.
// Both end with glFinish. Prints "ratio prerender_24mp turbojpeg_resample
// <peer time / our time>".
//
// Then a show of the three photos (panning, 5 s each, 1.5 s fades) plays at
// real speed in a 1920x1080 render panel: the frame-time percentiles and the
// photos that were not ready when they became current. No goal there:
// software rendering at 60 Hz is out of reach.
//
// Run under a display: xvfb-run -s "-screen 0 1920x1080x24" bench_slideshow

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "BenchMedian.h"
#include "BenchPhoto.h"
#include "IJL2.h"
#include "U_AllResamplers.h"
#include "U_Vrane_ImageTexture.h"
#include "U_Vrane_Photo.h"
#include "U_Vrane_Sequencer.h"
#include "U_Vrane_Transition.h"
#include "U_Vrane_VideoClip.h"
#include "VraneGLDevice.h"
#include "VraneRenderPanel.h"
#include "ZELImageLoaderFactory.h"

namespace {

constexpr int kViewW = 1920, kViewH = 1080, kTexture = 1024;

struct TRig {
  QTemporaryDir dir;
  QStringList files;
  QOffscreenSurface surface;
  QOpenGLContext context;
  std::unique_ptr<TVraneGLDevice> device;

  TRig() {
    for (uint32_t i = 0; i < 3; ++i) {
      TBenchPhoto photo;
      photo.Quality = 90;
      photo.Seed = 555 + i;
      photo.Phase = i * 0.41;
      const QString name = dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
      QFile f(name);
      if (!f.open(QIODevice::WriteOnly) || f.write(EncodeBenchPhoto(photo)) <= 0) std::abort();
      files << name;
    }
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    surface.setFormat(format);
    surface.create();
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&surface)) {
      std::fprintf(stderr, "no OpenGL 3.3 context\n");
      std::exit(1);
    }
    device = std::make_unique<TVraneGLDevice>();
  }
  ~TRig() {
    context.makeCurrent(&surface);
    device.reset();
    context.doneCurrent();
  }
};

TRig *Rig = nullptr;

void BM_Ours(benchmark::State &state) {
  TVrane_StateVar s;
  s.Device = Rig->device.get();
  s.ViewPort.Width = kViewW;
  s.ViewPort.Height = kViewH;
  s.PrerenderLevel = INT_MAX;
  int i = 0;
  for (auto _ : state) {
    auto texture = TVrane_Node::New<TVrane_ImageTexture>();
    texture->SetMaxTextureWidth(kTexture);
    texture->SetMaxTextureHeight(kTexture);
    texture->SetFileName(Rig->files[i]);
    i = (i + 1) % int(Rig->files.size());
    texture->PreRender(s);
    if (!texture->Texture() || texture->ResampledWidth() != kTexture) std::abort();
    Rig->context.functions()->glFinish();
    texture->PostRender(PRL_HIGH);
  }
}

void BM_Peer(benchmark::State &state) {
  tjhandle tj = tjInitDecompress();
  QOpenGLFunctions *gl = Rig->context.functions();
  int i = 0;
  for (auto _ : state) {
    QFile f(Rig->files[i]);
    i = (i + 1) % int(Rig->files.size());
    if (!f.open(QIODevice::ReadOnly)) std::abort();
    const QByteArray data = f.readAll();
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    int w = 0, h = 0, sub = 0, cs = 0;
    tjDecompressHeader3(tj, bytes, (unsigned long)data.size(), &w, &h, &sub, &cs);
    const int d = TZELIJL2Loader::PreviewDenominator(w, h);
    const int sw = (w + d - 1) / d, sh = (h + d - 1) / d;
    TBitmap32 decoded(sw, sh);
    if (tjDecompress2(tj, bytes, (unsigned long)data.size(), reinterpret_cast<unsigned char *>(decoded.Bits()), sw,
                      int(decoded.Stride()), sh, TJPF_BGRA, 0) != 0)
      std::abort();
    TBitmap32 sized(kTexture, kTexture);
    if (!ResizeWholeBitmap32(decoded, sized, SCALER_ZEL_LINEAR, nullptr, 1)) std::abort();
    GLuint name = 0;
    gl->glGenTextures(1, &name);
    gl->glBindTexture(GL_TEXTURE_2D, name);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTexture, kTexture, 0, GL_BGRA, GL_UNSIGNED_BYTE, sized.Bits());
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glFinish();
    gl->glDeleteTextures(1, &name);
  }
  tjDestroy(tj);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5))];
}

// Plays the three photos once at real speed and prints what the frames took.
void PlayShow(const QStringList &files) {
  auto clip = TVrane_Node::New<TVrane_Video>();
  auto owned = TVrane_Node::New<TVrane_Sequencer>();
  TVrane_Sequencer *seq = owned.get();
  {
    std::unique_ptr<TVrane_Node> n = std::move(owned);
    clip->Group()->Add(n);
  }
  const auto add = [&](std::unique_ptr<TVrane_Node> n) { seq->Add(n); };
  const auto fade = [] {
    auto f = TVrane_Node::New<TVrane_FadeTransition>();
    f->SetDuration(1.5);
    return f;
  };
  add(fade());
  for (int k = 0; k < files.size(); ++k) {
    auto p = TVrane_Node::New<TVrane_Photo>();
    p->SetFileName(files[k]);
    p->SetDuration(5.0);
    // A pan along x, as the folder slideshow draws them.
    const float dir = k % 2 ? -1.0f : 1.0f;
    p->StartScale = p->EndScale = {1.08f, 1.08f, 1.08f};
    p->StartTranslation = {-0.04f * dir, 0, 0};
    p->EndTranslation = {0.04f * dir, 0, 0};
    add(std::move(p));
    add(fade());
  }

  TVraneRenderPanel panel;
  panel.SetAspectRatio(16.0f / 9.0f);
  panel.resize(kViewW, kViewH);
  panel.show();
  QElapsedTimer wait;
  wait.start();
  while (!(panel.windowHandle() && panel.windowHandle()->isExposed()) && wait.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);

  std::vector<double> frames;
  int notReady = 0, lastCurrent = -1;
  QElapsedTimer clock;
  qint64 last = -1;
  panel.OnAfterDXPaint = [&](void *, TVraneDevice *) {
    const qint64 now = clock.nsecsElapsed();
    if (last >= 0) frames.push_back(double(now - last) / 1e6);
    last = now;
    double t = panel.GetSeek();
    const int i = seq->Locate(t, false);
    if (i != lastCurrent && i >= 0 && i < seq->GetChildCount()) {
      lastCurrent = i;
      if (auto *photo = dynamic_cast<TVrane_Photo *>(seq->GetChild(i)))
        if (!photo->TextureNode()->isValid()) ++notReady;
    }
  };
  panel.SetProject(clip.get());
  clock.start();
  panel.SetRun(VRANETP_RUN);
  const double duration = clip->Duration();
  QElapsedTimer played;
  played.start();
  while (panel.GetSeek() < duration && played.elapsed() < qint64(duration * 1000) + 10000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  panel.SetRun(VRANETP_STOP);
  panel.OnAfterDXPaint = nullptr;
  panel.SetProject(nullptr);
  std::printf("show: %zu frames in %.1f s; frame ms p50 %.1f p95 %.1f p99 %.1f max %.1f; photos not ready %d of %d\n",
              frames.size(), double(played.elapsed()) / 1000.0, Percentile(frames, 50), Percentile(frames, 95),
              Percentile(frames, 99), frames.empty() ? 0.0 : *std::max_element(frames.begin(), frames.end()),
              notReady, int(files.size()));
}

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  StartImageLoaderFactory();
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>(), false, -1);
  {
    TRig rig;
    Rig = &rig;
    benchmark::RegisterBenchmark("prerender_24mp/ours", BM_Ours)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->MinWarmUpTime(0.3);
    benchmark::RegisterBenchmark("prerender_24mp/turbojpeg_resample", BM_Peer)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->MinWarmUpTime(0.3);
    benchmark::Initialize(&argc, argv);
    TMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("prerender_24mp/ours");
    const double peer = reporter.Median("prerender_24mp/turbojpeg_resample");
    if (ours > 0) {
      std::printf("pictures per second: ours %.2f, peer %.2f\n", 1000.0 / ours, 1000.0 / peer);
      std::printf("ratio prerender_24mp turbojpeg_resample %.3f\n", peer / ours);
    }
    Rig = nullptr;
    rig.context.doneCurrent();
    PlayShow(rig.files);
  }
  ClearImageLoaders();
  EndImageLoaderFactory();
  return 0;
}
