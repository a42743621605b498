// The metadata of 1,000 JPEGs, one thread, warm file cache. The files are
// made at set-up: the metadata segments (APPn and COM) of each camera JPEG
// of the sample folder put before a 640x480 picture, in turn.
//   ours   the one-file reader filling the whole model (file facts, size,
//          EXIF with every tag, orientation, XMP or sidecar, IPTC, ICC and
//          the per-image record);
//   chain  ZELLoadImageFromFile without a bitmap, kinds 63, through
//          Lumivue's default loader list as the program registers it (the
//          JPEG, plugin/HEIF, CR2, wide-format and format-pack loaders);
//   exiv2  in process: ImageFactory::open, readMetadata, then its EXIF,
//          IPTC and XMP containers walked.
// After the runs: "ratio meta1000 exiv2 <exiv2 time / our time>" and
// "ratio meta1000_chain exiv2 <exiv2 time / chain time>" from the median of
// the repetitions.

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <cstdio>

#include "BenchMedian.h"
#include "IJL2.h"
#include "SafeFileWrite.h"
#include "U_LumivueData.h"
#include "U_XmpData.h"
#include "ZELFileMetaData.h"
#include "ZELImageLoaderFactory.h"
#include "ZELLoaderOrders.h"

namespace {

constexpr int kFiles = 1000;

struct TFiles {
  QTemporaryDir dir;
  std::vector<QString> names;
};

TFiles &Files() {
  static TFiles f = [] {
    TFiles t;
    QImage picture(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) picture.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    QByteArray body;
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 85);
    const TJpegLayout bodyLayout = JpegLayout(body);
    // The picture from its first non-metadata segment on.
    const QByteArray pixels = body.mid(bodyLayout.FirstNonAppMarker);

    std::vector<QByteArray> heads;
    const QDir samples(QStringLiteral(ZEL_TESTDATA_DIR));
    for (const QString &name : samples.entryList({"*.jpg"}, QDir::Files, QDir::Name)) {
      QByteArray data;
      if (!ReadWholeFile(samples.filePath(name), data)) continue;
      const TJpegLayout layout = JpegLayout(data);
      QByteArray head("\xFF\xD8", 2);
      bool exif = false;
      for (const TJpegSegment &s : layout.Segments)
        if ((s.Marker >= 0xE0 && s.Marker <= 0xEF) || s.Marker == 0xFE) {
          head += data.mid(s.Start(), s.End() - s.Start());
          exif = exif || (s.Marker == 0xE1 && JpegPayloadStartsWith(data, s, QByteArray("Exif\0\0", 6)));
        }
      if (exif) heads.push_back(head);  // the camera files
    }
    if (heads.empty()) std::abort();
    for (int i = 0; i < kFiles; ++i) {
      const QString name = t.dir.filePath(QStringLiteral("m%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
      QFile file(name);
      const QByteArray data = heads[size_t(i) % heads.size()] + pixels;
      if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) std::abort();
      t.names.push_back(name);
    }
    std::printf("%d files from %zu camera JPEGs\n", kFiles, heads.size());
    return t;
  }();
  return f;
}

void Ours(benchmark::State &state) {
  const TFiles &files = Files();
  for (auto _ : state) {
    size_t tags = 0;
    for (const QString &name : files.names) {
      TZELMetaData m;
      TMetaDataType kinds = 0xFF;
      if (!LoadFileMetaData(name, m, kinds)) std::abort();
      tags += size_t(m.ExifList.Count()) + size_t(m.IptcData.IptcSegments().Count());
    }
    benchmark::DoNotOptimize(tags);
  }
}

void Chain(benchmark::State &state) {
  const TFiles &files = Files();
  for (auto _ : state) {
    size_t tags = 0;
    for (const QString &name : files.names) {
      TZELMetaData m;
      if (ZELLoadImageFromFile(nullptr, &m, name, LM_PREVIEW, kMetaDataAllKinds) == LOAD_ERROR) std::abort();
      tags += size_t(m.ExifList.Count()) + size_t(m.IptcData.IptcSegments().Count());
    }
    benchmark::DoNotOptimize(tags);
  }
}

void Exiv2Peer(benchmark::State &state) {
  const TFiles &files = Files();
  for (auto _ : state) {
    size_t tags = 0;
    for (const QString &name : files.names) {
      Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(name.toStdString());
      image->readMetadata();
      for (const Exiv2::Exifdatum &d : image->exifData()) tags += d.count() > 0;
      for (const Exiv2::Iptcdatum &d : image->iptcData()) tags += d.count() > 0;
      for (const Exiv2::Xmpdatum &d : image->xmpData()) tags += d.count() > 0;
    }
    benchmark::DoNotOptimize(tags);
  }
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // Lumivue's own list, as the program registers it at its start.
  if (RegisterLoaderOrder(LumivueLoaderOrder(QString::fromLatin1(TLumivueData::kDefaultLoaders))).isEmpty())
    return 1;
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  Exiv2::XmpParser::initialize();
  // The loader framework's start, as the programs run it before any file.
  StartImageLoaderFactory();
  Files();
  benchmark::RegisterBenchmark("meta1000/ours", Ours)
      ->Unit(benchmark::kMillisecond)
      ->MinWarmUpTime(0.5)
      ->Repetitions(7)
      ->UseRealTime();
  benchmark::RegisterBenchmark("meta1000/chain", Chain)
      ->Unit(benchmark::kMillisecond)
      ->MinWarmUpTime(0.5)
      ->Repetitions(7)
      ->UseRealTime();
  benchmark::RegisterBenchmark("meta1000/exiv2", Exiv2Peer)
      ->Unit(benchmark::kMillisecond)
      ->MinWarmUpTime(0.5)
      ->Repetitions(7)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Median("meta1000/ours"), peer = reporter.Median("meta1000/exiv2");
  if (ours > 0 && peer > 0) std::printf("\nratio meta1000 exiv2 %.2f\n", peer / ours);
  const double chain = reporter.Median("meta1000/chain");
  if (chain > 0 && peer > 0) std::printf("ratio meta1000_chain exiv2 %.2f\n", peer / chain);
  benchmark::Shutdown();
  ClearImageLoaders();
  Exiv2::XmpParser::terminate();
  EndImageLoaderFactory();
  return 0;
}
