// The full-size viewer from a key press to the next picture on screen.
//
// An offscreen viewer of 1920x1080 over three 6000x4000 photo-like JPEGs
// (4:2:0, quality 90). Each iteration presses Right and waits until the
// next picture has been painted:
//   ours   the viewer: key handler, loader thread (the loader chain in
//          preview mode, which decodes these at 1/2), the queued hand-over,
//          the fit to 1620x1080 and the paint;
//   peer   TurboJPEG decoding the same file at 1/2 into BGRA plus one
//          TZelScaler pass to 1620x1080 with the same scaler row, on the
//          calling thread.
// Both with the page cache warm, and dropped before each file is read
// (posix_fadvise DONTNEED). Prints "ratio key_to_shown[_cold]
// libjpeg-turbo+fit <peer time / our time>".
//
// Then the memory the viewer keeps for one picture with the filter chain
// on: the loaded picture, its filtered copy and the fitted view, against
// its heap growth (mallinfo2): "ratio viewer_memory pixel_bytes <needed /
// grown>"; 1 means no hidden copies.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <malloc.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <vector>

#include "BenchMedian.h"
#include "BenchPhoto.h"
#include "F_Image.h"
#include "IJL2.h"
#include "U_AllResamplers.h"
#include "U_FullViewLoader.h"
#include "U_PathListHost.h"
#include "U_ZelMP.h"
#include "SpareBitmapMemory.h"
#include "U_ZelPictureBase.h"
#include "ZELImageLoaderFactory.h"

namespace {


// The files differ in grain and in where the shapes lie.
QByteArray ViewerPhoto(uint32_t seed) {
  TBenchPhoto photo;
  photo.Quality = 90;
  photo.Seed = seed;
  photo.Phase = seed * 0.37;
  return EncodeBenchPhoto(photo);
}


void DropFromCache(const QString &file) {
  const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

class TSettings : public TMapViewerSettings {
 public:
  TSettings() : TMapViewerSettings({{"AutoApplyFilters", false},     {"FilterType", 2},          {"FitImageToScreen", true},
                                          {"ReduceOnly", false},           {"BackColor", 0},           {"Interpolation", int(SCALER_ZEL_LINEAR)},
                                          {"FullViewShowComments", false}, {"FullViewShowExif", false}, {"FullScreen", false},
                                          {"PromptToSave", false},         {"DebugMode", false}}) {}
};

struct TRig {
  QTemporaryDir dir;
  QStringList files;
  TSettings settings;
  std::unique_ptr<TPathListHost> host;
  std::unique_ptr<TfrmImage> viewer;
  QString lastShown;
  int index = 0;

  TRig() {
    for (uint32_t i = 0; i < 3; ++i) {
      const QString name = dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
      QFile f(name);
      if (!f.open(QIODevice::WriteOnly) || f.write(ViewerPhoto(777 + i)) <= 0) std::abort();
      files << name;
    }
    host = std::make_unique<TPathListHost>(files, dir.path());
    viewer = std::make_unique<TfrmImage>(&settings);
    viewer->SetHost(host.get());
    host->OnSelected = [this](const QString &p) { viewer->SetMyItem(p); };
    QObject::connect(viewer.get(), &TfrmImage::PictureShown, [this](const QString &n) { lastShown = n; });
    viewer->resize(1920, 1080);
    viewer->show();
    while (viewer->imImage->size() != QSize(1920, 1080)) QApplication::processEvents();
    viewer->SetMyItem(files[0]);
    WaitPainted(files[0]);
  }
  // Idles in an event loop (as the program does) until the file's picture
  // is there, then paints it at once.
  void WaitPainted(const QString &file) {
    if (lastShown != file) {
      QEventLoop loop;
      const auto c = QObject::connect(viewer.get(), &TfrmImage::PictureShown, &loop, [&](const QString &n) {
        if (n == file) loop.quit();
      });
      loop.exec();
      QObject::disconnect(c);
    }
    viewer->imImage->repaint();
  }
  void Next(bool cold) {
    index = (index + 1) % 3;
    if (cold) DropFromCache(files[index]);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(viewer.get(), &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(viewer.get(), &release);
    WaitPainted(files[index]);
  }
};

TRig *Rig = nullptr;

void BM_Viewer(benchmark::State &state, bool cold) {
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      DropFromCache(Rig->files[(Rig->index + 1) % 3]);
      state.ResumeTiming();
    }
    Rig->Next(false);
  }
}

// TurboJPEG at 1/2 into a bitmap, then one scaler pass to the fitted size.
void BM_Peer(benchmark::State &state, bool cold) {
  tjhandle tj = tjInitDecompress();
  int i = 0;
  for (auto _ : state) {
    i = (i + 1) % 3;
    const QString &file = Rig->files[i];
    if (cold) {
      state.PauseTiming();
      DropFromCache(file);
      state.ResumeTiming();
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) std::abort();
    const QByteArray data = f.readAll();
    int w = 0, h = 0, sub = 0, cs = 0;
    tjDecompressHeader3(tj, reinterpret_cast<const unsigned char *>(data.constData()), (unsigned long)data.size(), &w,
                        &h, &sub, &cs);
    const int sw = (w + 1) / 2, sh = (h + 1) / 2;
    TBitmap32 decoded(sw, sh);
    tjDecompress2(tj, reinterpret_cast<const unsigned char *>(data.constData()), (unsigned long)data.size(),
                  reinterpret_cast<unsigned char *>(decoded.Bits()), sw, int(decoded.Stride()), sh, TJPF_BGRA,
                  0);
    const QSize fit = FitSize(QSize(sw, sh), QSize(1920, 1080));
    TBitmap32 view(fit.width(), fit.height());
    TZelPictureBase s, d;
    Bitmap32ToPicture(decoded, s);
    Bitmap32ToPicture(view, d);
    TZelScaler scaler(s, d, SCALER_ZEL_LINEAR, 1, GlobalMP());
    scaler.scale();
    benchmark::DoNotOptimize(view.Bits());
  }
  tjDestroy(tj);
}

// The loader chain alone (what the loader thread runs), for reading the
// figures: the rest of "ours" is the hand-over, the fit and the paint.
void BM_LoadOnly(benchmark::State &state) {
  int i = 0;
  for (auto _ : state) {
    i = (i + 1) % 3;
    TBitmap32 bitmap;
    TFullViewLoader::DefaultLoad(bitmap, Rig->files[i]);
    benchmark::DoNotOptimize(bitmap.Bits());
  }
}

double MemoryRatio() {
  // A fresh viewer with the filter chain on: the loaded picture, the
  // filtered copy and the view are what it needs.
  TSettings settings;
  settings.values["AutoApplyFilters"] = true;
  TPathListHost host(Rig->files, Rig->dir.path());
  auto viewer = std::make_unique<TfrmImage>(&settings);
  viewer->SetHost(&host);
  viewer->resize(1920, 1080);
  viewer->show();
  while (viewer->imImage->size() != QSize(1920, 1080)) QApplication::processEvents();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  ReleaseSpareBitmapMemory();
  malloc_trim(0);
  const struct mallinfo2 before = mallinfo2();
  viewer->SetMyItem(Rig->files[1]);
  while (!viewer->DisplayedBitmap() || viewer->DisplayedBitmap() == viewer->BitmapLoader().BitmapLoaded())
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  ReleaseSpareBitmapMemory();
  malloc_trim(0);
  const struct mallinfo2 after = mallinfo2();
  const double grown = double(after.uordblks + after.hblkhd) - double(before.uordblks + before.hblkhd);
  const auto loaded = viewer->BitmapLoader().BitmapLoaded();
  const auto filtered = viewer->DisplayedBitmap();
  const TBitmap32 &view = viewer->imImage->Bitmap();
  const double needed = double(loaded->ByteSize()) + double(filtered->ByteSize()) + double(view.ByteSize());
  std::printf("viewer memory: needed %.1f MB, heap grew %.1f MB\n", needed / 1e6, grown / 1e6);
  return grown > 0 ? needed / grown : 0;
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartImageLoaderFactory();
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  TRig rig;
  Rig = &rig;
  for (bool cold : {false, true}) {
    const std::string suffix = cold ? "_cold" : "";
    benchmark::RegisterBenchmark(("key_to_shown" + suffix + "/ours").c_str(), BM_Viewer, cold)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->MinWarmUpTime(0.3);
    benchmark::RegisterBenchmark(("key_to_shown" + suffix + "/libjpeg-turbo+fit").c_str(), BM_Peer, cold)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->MinWarmUpTime(0.3);
  }
  benchmark::RegisterBenchmark("load_only", BM_LoadOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
  benchmark::Initialize(&argc, argv);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char *c : {"key_to_shown", "key_to_shown_cold"}) {
    const double ours = reporter.Median(std::string(c) + "/ours");
    const double peer = reporter.Median(std::string(c) + "/libjpeg-turbo+fit");
    if (ours > 0) std::printf("ratio %s libjpeg-turbo+fit %.3f\n", c, peer / ours);
  }
  std::printf("ratio viewer_memory pixel_bytes %.3f\n", MemoryRatio());
  Rig = nullptr;
  rig.viewer.reset();
  ClearImageLoaders();
  EndImageLoaderFactory();
  return 0;
}
