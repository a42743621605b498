// Tallyscan's figures against a plain loop of the same loads.
//
// The window runs offscreen over 40 generated 24-megapixel JPEGs with Image,
// MetaData and every kind checked in LM_FULLVIEW; in the same process a
// plain loop calls ZELLoadImageFromFile with the same arguments on the same
// files. Both warm (one untimed pass first), the median of the repetitions,
// the two sides taking turns at going first. Prints
//   ratio run_fullview plain_loop <loop time / window run time>
//       (what the window adds around the loads: memo, progress, events)
//   ratio reported_sum plain_loop <loop time / sum of the window's figures>
//       (whether the per-file figures measure the loads and only them)
// Then 5,000 tiny files with only mtSystem (no image): the window's cost
// per file beside the plain loop's.
//
// Usage: bench_tallyscan [repetitions]   (default 5)

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "BenchMedian.h"
#include "BenchPhoto.h"
#include "F_Main.h"
#include "Ipp_Resize.h"
#include "U_ZELMetaData.h"
#include "ZELImageLoaderFactory.h"

namespace {

using Clock = std::chrono::steady_clock;

void MakePhotos(const QString &folder, int count) {
  std::vector<std::thread> workers;
  const int threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = t; i < count; i += threads) {
        TBenchPhoto photo;
        photo.Seed = 1000 + i;
        photo.Phase = i * 0.41;
        QFile out(QStringLiteral("%1/photo%2.jpg").arg(folder).arg(i, 2, 10, QLatin1Char('0')));
        if (!out.open(QIODevice::WriteOnly) || out.write(EncodeBenchPhoto(photo)) < 0) std::abort();
      }
    });
  for (std::thread &w : workers) w.join();
}

struct TWindowRun {
  double Total = 0;     // the window's own total, seconds
  double Reported = 0;  // the sum of its per-file figures, seconds
};

TWindowRun RunWindow(TfrmMain &w) {
  w.btLoad->click();
  TWindowRun run;
  run.Total = w.LastIteration();
  for (const auto t : w.FileTimes())
    run.Reported += double(std::chrono::round<std::chrono::milliseconds>(t).count()) / 1000;
  return run;
}

double PlainLoop(const QStringList &files, TBitmap32 *bitmap, TZELMetaData *meta, E_LOAD_MODE mode,
                 TMetaDataType kinds) {
  const auto t0 = Clock::now();
  for (const QString &file : files) ZELLoadImageFromFile(bitmap, meta, file, mode, kinds);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void SetKinds(TfrmMain &w, bool image, TMetaDataType kinds, int mode) {
  w.ckLoadImage->setChecked(image);
  w.ckMetaData->setChecked(true);
  const std::vector<QCheckBox *> boxes = w.KindBoxes();
  for (size_t i = 0; i < boxes.size(); ++i) boxes[i]->setChecked(kinds & (1u << i));
  w.cbMode->setCurrentIndex(mode);
}

}  // namespace

int main(int argc, char **argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  StartImageLoaderFactory();
  LoadIppResize(0);
  QApplication app(argc, argv);
  QTemporaryDir photos, tiny;

  std::printf("making 40 photos of 6000x4000...\n");
  std::fflush(stdout);
  MakePhotos(photos.path(), 40);
  {
    TfrmMain w;
    w.edPath->setText(photos.path());
    SetKinds(w, true, kMetaDataAllKinds, LM_FULLVIEW);
    TBitmap32 bitmap;
    TZELMetaData meta;
    RunWindow(w);  // warm-up (page cache, loaders, allocations)
    const QStringList files = w.Files();
    PlainLoop(files, &bitmap, &meta, LM_FULLVIEW, kMetaDataAllKinds);
    std::vector<double> windowTimes, reported, plain;
    for (int r = 0; r < repetitions; ++r) {
      // Alternately first, so that neither side always follows the other.
      if (r % 2) plain.push_back(PlainLoop(files, &bitmap, &meta, LM_FULLVIEW, kMetaDataAllKinds));
      const TWindowRun run = RunWindow(w);
      windowTimes.push_back(run.Total);
      reported.push_back(run.Reported);
      if (r % 2 == 0) plain.push_back(PlainLoop(files, &bitmap, &meta, LM_FULLVIEW, kMetaDataAllKinds));
      std::printf("repetition %d: window %.3f s (figures %.3f s), plain loop %.3f s\n", r + 1, run.Total,
                  run.Reported, plain.back());
      std::fflush(stdout);
    }
    const double p = MedianOf(plain);
    std::printf("ratio run_fullview plain_loop %.4f\n", p / MedianOf(windowTimes));
    std::printf("ratio reported_sum plain_loop %.4f\n", p / MedianOf(reported));
  }

  for (int i = 0; i < 5000; ++i) {
    QFile f(QStringLiteral("%1/t%2.jpg").arg(tiny.path()).arg(i));
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    f.write("x");
  }
  {
    TfrmMain w;
    w.edPath->setText(tiny.path());
    SetKinds(w, false, mtSystem, LM_PREVIEW);
    TZELMetaData meta;
    RunWindow(w);
    const QStringList files = w.Files();
    PlainLoop(files, nullptr, &meta, LM_PREVIEW, mtSystem);
    std::vector<double> windowTimes, plain;
    for (int r = 0; r < repetitions; ++r) {
      windowTimes.push_back(RunWindow(w).Total);
      plain.push_back(PlainLoop(files, nullptr, &meta, LM_PREVIEW, mtSystem));
    }
    const double n = double(files.size());
    const double ours = MedianOf(windowTimes) / n * 1e6, loop = MedianOf(plain) / n * 1e6;
    std::printf(
        "tiny_files %d window %.1f us/file, plain loop %.1f us/file, window's own cost %.1f us/file\n",
        int(files.size()), ours, loop, ours - loop);
  }
  UnloadIppResize();
  EndImageLoaderFactory();
  return 0;
}
