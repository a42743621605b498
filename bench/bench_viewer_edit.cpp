// The viewer's editing commands, one thread each side.
//
// stretch_24mp: the automatic levels (TZELHistogramStretchFilter) of a
//   6000 x 4000 photo-like picture in place: one pass counting brightness,
//   one mapping blue, green and red through the table. The peer is one
//   scalar pass mapping every byte of the same picture through a 256-entry
//   table into a second bitmap (the least any table-based levels can do).
//   Prints "ratio stretch_24mp table_pass <peer / ours>".
//
// save_24mp: the viewer's Save of a 6000 x 4000 JPEG (4:2:0, quality 90)
//   with a crop of a few border pixels applied: the full-size reload through
//   the loader chain with every kind of metadata, the crop, the filter
//   chain (all off), the JPEG writer at quality 90 and the atomic write of
//   a new file beside the source. The peer: TurboJPEG decoding the same
//   file into BGRA, encoding it at quality 90 with the same subsampling and
//   writing it beside with one write and fsync-less close, as ours does not
//   sync either. Each run's file is deleted untimed. Prints
//   "ratio save_24mp libjpeg-turbo <peer / ours>".

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "BenchMedian.h"
#include "BenchPhoto.h"
#include "F_Image.h"
#include "IJL2.h"
#include "U_CropLayer.h"
#include "U_PathListHost.h"
#include "ZELHistogramStretchFilter.h"
#include "ZELImageLoaderFactory.h"

namespace {

const TBitmap32 &Picture() {
  static const TBitmap32 picture = MakeBenchBitmap(6000, 4000, [](int x, int y, int grain) {
    return Color32(uint8_t(40 + ((x / 40 + grain) % 150)), uint8_t(50 + ((y / 30 + grain) % 140)),
                   uint8_t(30 + (((x + y) / 60) % 170)));
  });
  return picture;
}

void BM_Stretch(benchmark::State &state) {
  TBitmap32 work;
  TZELHistogramStretchFilter filter;
  filter.SetEnabled(true);
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(Picture());
    state.ResumeTiming();
    filter.SetBitmap(&work);
    filter.Apply();
    benchmark::DoNotOptimize(work.Bits());
  }
}

void BM_TablePass(benchmark::State &state) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);
  const TBitmap32 &src = Picture();
  TBitmap32 dst(src.Width(), src.Height());
  for (auto _ : state) {
    for (int y = 0; y < src.Height(); ++y) {
      const uint8_t *in = reinterpret_cast<const uint8_t *>(src.ScanLine(y));
      uint8_t *out = reinterpret_cast<uint8_t *>(dst.ScanLine(y));
      for (int x = 0; x < src.Width() * 4; ++x) out[x] = table[in[x]];
    }
    benchmark::DoNotOptimize(dst.Bits());
  }
}

class TSettings : public TMapViewerSettings {
 public:
  TSettings() : TMapViewerSettings({{"AutoApplyFilters", false}, {"FilterType", 2},       {"FitImageToScreen", true},
                                          {"ReduceOnly", false},       {"BackColor", 0},        {"Interpolation", 2},
                                          {"FullScreen", false},       {"PromptToSave", false}, {"DebugMode", false},
                                          {"SaveFormat", 1},           {"SaveInSameFolder", true}}) {}
};

struct TSaveRig {
  QTemporaryDir dir;
  QString source;
  TSettings settings;
  std::unique_ptr<TPathListHost> host;
  std::unique_ptr<TfrmImage> viewer;

  TSaveRig() {
    source = dir.filePath(QStringLiteral("photo.jpg"));
    TBenchPhoto photo;
    photo.Quality = 90;
    QFile f(source);
    if (!f.open(QIODevice::WriteOnly) || f.write(EncodeBenchPhoto(photo)) <= 0) std::abort();
    f.close();
    host = std::make_unique<TPathListHost>(QStringList{source}, dir.path());
    viewer = std::make_unique<TfrmImage>(&settings);
    viewer->SetHost(host.get());
    viewer->resize(1500, 1000);
    viewer->show();
    QEventLoop loop;
    QObject::connect(viewer.get(), &TfrmImage::PictureShown, &loop, &QEventLoop::quit);
    viewer->Execute(source);
    loop.exec();
    // A crop of a few border pixels (the view is a quarter of the picture).
    viewer->StartCrop();
    const TBitmap32 &view = viewer->imImage->Bitmap();
    viewer->CropLayer->SetCrop({1, 1, view.Width() - 1, view.Height() - 1});
    viewer->btApplyOpClick();
    if (!viewer->Cropped()) std::abort();
  }
  void Clean() {
    for (const QString &name : QDir(dir.path()).entryList({QStringLiteral("*_copy*")}, QDir::Files))
      QFile::remove(dir.filePath(name));
  }
};

TSaveRig *Rig = nullptr;

void BM_Save(benchmark::State &state) {
  for (auto _ : state) {
    if (!Rig->viewer->SaveImage(false)) std::abort();
    state.PauseTiming();
    Rig->Clean();
    state.ResumeTiming();
  }
}

void BM_TurboSave(benchmark::State &state) {
  const QString target = Rig->dir.filePath(QStringLiteral("photo_turbo.jpg"));
  tjhandle d = tjInitDecompress(), c = tjInitCompress();
  TBitmap32 bitmap;
  for (auto _ : state) {
    QFile in(Rig->source);
    if (!in.open(QIODevice::ReadOnly)) std::abort();
    const QByteArray data = in.readAll();
    int w = 0, h = 0, sub = 0, space = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    if (tjDecompressHeader3(d, bytes, (unsigned long)data.size(), &w, &h, &sub, &space) != 0) std::abort();
    bitmap.SetSize(w, h);
    if (tjDecompress2(d, bytes, (unsigned long)data.size(), reinterpret_cast<unsigned char *>(bitmap.Bits()), w,
                      int(bitmap.Stride()), h, TJPF_BGRA, 0) != 0)
      std::abort();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(c, reinterpret_cast<unsigned char *>(bitmap.Bits()), w, int(bitmap.Stride()), h, TJPF_BGRA, &jpeg,
                    &size, sub, 90, 0) != 0)
      std::abort();
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(reinterpret_cast<const char *>(jpeg), qint64(size)) != qint64(size))
      std::abort();
    out.close();
    tjFree(jpeg);
    state.PauseTiming();
    QFile::remove(target);
    state.ResumeTiming();
  }
  tjDestroy(d);
  tjDestroy(c);
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartImageLoaderFactory();
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  Picture();
  auto rig = std::make_unique<TSaveRig>();
  Rig = rig.get();
  using TRun = void (*)(benchmark::State &);
  const std::pair<const char *, TRun> runs[] = {{"stretch_24mp/ours", BM_Stretch},
                                                {"stretch_24mp/table_pass", BM_TablePass},
                                                {"save_24mp/ours", BM_Save},
                                                {"save_24mp/libjpeg-turbo", BM_TurboSave}};
  for (const auto &[name, fn] : runs)
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->MinWarmUpTime(0.3);
  benchmark::Initialize(&argc, argv);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::pair<const char *, const char *> cases[] = {{"stretch_24mp", "table_pass"}, {"save_24mp", "libjpeg-turbo"}};
  for (const auto &[c, peer] : cases) {
    const double ours = reporter.Median(std::string(c) + "/ours");
    const double theirs = reporter.Median(std::string(c) + "/" + peer);
    if (ours > 0) std::printf("ratio %s %s %.3f\n", c, peer, theirs / ours);
  }
  Rig = nullptr;
  rig.reset();
  ClearImageLoaders();
  EndImageLoaderFactory();
  return 0;
}
