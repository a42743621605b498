// The black-and-white converter against one plain scalar pass that reads
// every pixel and writes its (R + G + B) / 3 grey into a second picture:
// - nine_previews_24mp: a 6000 x 4000 picture, from Execute to the ninth
//   preview handed to the window;
// - settings_replay_1600x1200: the replay on slider release (steps,
//   histogram and fit to the full view) of the L2 preset at 1600 x 1200.
// The chooser runs its presets on the worker pool, so its plain pass runs
// on as many threads of that pool, in bands of rows; the replay runs on one thread, and
// so does its plain pass. The plain pass writes into a picture made once,
// sized for overwriting, since every pixel gets written (a cleared picture
// would add a pass over memory that neither side needs), as ours keeps the
// pictures it writes from one run to the next. Prints
// `ratio <case> plain_pass <plain time / our time>`.
#include <QApplication>
#include <QImage>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BWForm.h"
#include "BWFullImageForm.h"
#include "BWSettingsForm.h"
#include "BenchMedian.h"
#include "Bitmap32Image.h"
#include "C_Image32.h"
#include "U_ZelMP.h"

namespace {

TBitmap32 Photo(int w, int h) {
  std::mt19937 gen(7);
  TBitmap32 b(w, h);
  for (int y = 0; y < h; ++y) {
    TColor32 *row = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const uint32_t n = gen() & 0x0F0F0F;
      row[x] = 0xFF000000u | (Color32(uint8_t(x * 200 / w), uint8_t(y * 200 / h), uint8_t((x ^ y) & 127)) + n);
    }
  }
  return b;
}

void PlainRows(const TBitmap32 &src, TBitmap32 &dst, int first, int last) {
  for (int y = first; y < last; ++y) {
    const TColor32 *s = src.ScanLine(y);
    TColor32 *d = dst.ScanLine(y);
    for (int x = 0; x < src.Width(); ++x) {
      const uint32_t p = s[x];
      const uint32_t g = (((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)) / 3;
      d[x] = 0xFF000000u | g * 0x010101u;
    }
  }
}

double PlainSeconds(const TBitmap32 &src, int repetitions, int threads) {
  // The destination is made once and written again by every run, as ours
  // keeps its cells' and the full view's pictures from one run to the next.
  TBitmap32 dst;
  dst.SetSizeForOverwrite(src.Width(), src.Height());
  return MedianSeconds(repetitions, [&] {
    // The bands run on the worker pool that runs ours.
    if (threads > 1)
      GlobalMP()->Process(TMpThreadProc([&](int band, int count) {
                            PlainRows(src, dst, int(int64_t(src.Height()) * band / count),
                                      int(int64_t(src.Height()) * (band + 1) / count));
                          }),
                          threads);
    else
      PlainRows(src, dst, 0, src.Height());
    benchmark::DoNotOptimize(dst.Bits());
  });
}

double LoadAverage() {
  std::ifstream f("/proc/loadavg");
  double l = 0;
  f >> l;
  return l;
}

}  // namespace

// `--show <picture> <seconds>`: the chooser on screen, then after the given
// seconds the settings of the L2 preset, then closes (for looking at them).
int Show(const QString &path, int seconds) {
  const QImage image(path);
  if (image.isNull()) return 1;
  const TBitmap32 picture = Bitmap32FromQImage(image);
  TFrmSettings *settings = new TFrmSettings;
  TfrmFullImage full(settings);
  TFormTonwise form;
  form.SetSettingsWindows(&full, settings);
  QObject::connect(&form, &TFormTonwise::AllPreviewsReady, &form, [&] {
    QTimer::singleShot(seconds * 1000, &form, [&] {
      QTimer::singleShot(seconds * 1000, &full, [&] {
        settings->scrBrightness->setValue(20);
        QTimer::singleShot(seconds * 1000, &full, [&] { full.close(); });
      });
      form.ImageAllClick(6);
      form.ImageAllDblClick(6);
      form.close();
    });
  });
  TBitmap32 dst;
  form.Execute(&picture, &dst,
               QStringLiteral("Tonwise - Click to select - Double click to edit - Close window to keep selected"),
               0x808080);
  return 0;
}

int main(int argc, char **argv) {
  // Offscreen only without a display: the offscreen screen is 800 x 600, on
  // which the full view comes out far smaller than on the 1920 x 1080 screen
  // the replay's view size is taken from.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  if (argc > 3 && std::string(argv[1]) == "--show") return Show(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
  const int repetitions = 7;
  std::printf("cores %u (pool %d), load average %.2f\n", std::thread::hardware_concurrency(),
              GlobalMP()->UsableProcessorCount(), LoadAverage());

  {
    const TBitmap32 big = Photo(6000, 4000);
    const int threads = std::max(1, GlobalMP()->UsableProcessorCount());
    const double plain = PlainSeconds(big, repetitions, threads);
    TFrmSettings *settings = new TFrmSettings;
    TfrmFullImage full(settings);
    TFormTonwise form;
    form.SetSettingsWindows(&full, settings);
    std::chrono::steady_clock::time_point ready;
    QObject::connect(&form, &TFormTonwise::AllPreviewsReady, &form, [&] {
      ready = std::chrono::steady_clock::now();
      QTimer::singleShot(0, &form, [&] { form.close(); });
    });
    std::vector<double> times;
    for (int r = 0; r <= repetitions; ++r) {
      TBitmap32 dst;
      const auto t0 = std::chrono::steady_clock::now();
      form.Execute(&big, &dst, QStringLiteral("bench"), 0x808080);
      if (r > 0) times.push_back(std::chrono::duration<double>(ready - t0).count());
    }
    const double ours = MedianOf(times);
    std::printf("nine previews 6000x4000: %.2f ms, plain pass on %d threads %.2f ms\n", ours * 1e3, threads,
                plain * 1e3);
    std::printf("ratio nine_previews_24mp plain_pass %.3f\n", plain / ours);
  }
  {
    const TBitmap32 picture = Photo(1600, 1200);
    const double plain = PlainSeconds(picture, repetitions, 1);
    TFrmSettings *settings = new TFrmSettings;
    TfrmFullImage full(settings);
    TImageTonwise preset;
    preset.tonwise() = TonwisePresetSteps(6, nullptr);
    settings->setLocalTonwise(&preset);
    settings->ResultImage() = picture;
    settings->setAspectRatio(4.0 / 3);
    full.resize(1455, 930);
    full.show();
    // The window lays its dock and view out from the event loop: the view
    // has its size (and the replays fit to it) once the events are through.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    settings->WaitForReplays();
    const double ours = MedianSeconds(repetitions, [&] {
      settings->scrAllMouseUp();
      settings->WaitForReplays();
    });
    std::printf("settings replay 1600x1200 (view %dx%d): %.2f ms, plain pass %.2f ms\n",
                full.IFullView->width(), full.IFullView->height(), ours * 1e3, plain * 1e3);
    std::printf("ratio settings_replay_1600x1200 plain_pass %.3f\n", plain / ours);
    full.close();
  }
  std::printf("load average after %.2f\n", LoadAverage());
  return 0;
}
