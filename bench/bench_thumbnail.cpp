// Thumbnails of a 6000x4000 photo-like JPEG (4:2:0, quality 92, no EXIF
// thumbnail), each side from the file name to a bitmap in memory:
//   ours   the JPEG loader in thumbnail mode, turned by the file's
//          orientation and fitted within 256x256 by the scaler front;
//   limit  libjpeg-turbo's 1/8 decode alone on one thread (the least any
//          decoder of the whole file can do);
//   vips   vips_thumbnail to 256 pixels, result written to memory (libvips
//          also shrinks on load), with its own threads.
// Case thumb24mp has no restart markers; thumb24mp_rst one per MCU row,
// which lets the loader decode pieces in parallel. After the runs:
// "ratio <case> <peer> <peer time / our time>" from the median of the
// repetitions.

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <vips/vips.h>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <vector>

#include "BenchMedian.h"
#include "BenchPhoto.h"
#include "IJL2.h"
#include "U_AllResamplers.h"
#include "ZELImageLoaderFactory.h"

namespace {

constexpr int kFit = 256;


struct TFiles {
  QTemporaryDir dir;
  QString plain, rst;
};

TFiles &Files() {
  static TFiles f = [] {
    TFiles t;
    t.plain = t.dir.filePath("thumb24mp.jpg");
    t.rst = t.dir.filePath("thumb24mp_rst.jpg");
    for (const auto &[name, restart] : {std::pair{t.plain, false}, std::pair{t.rst, true}}) {
      QFile file(name);
      TBenchPhoto photo;
      photo.RestartRows = restart;
      const QByteArray data = EncodeBenchPhoto(photo);
      std::printf("%s: %.1f MB\n", qPrintable(name), data.size() / 1e6);
      if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) std::abort();
    }
    return t;
  }();
  return f;
}

void Ours(benchmark::State &state, QString file) {
  TZELIJL2Loader loader;
  for (auto _ : state) {
    TBitmap32 decoded;
    if (loader.LoadFromValidFile(decoded, file, LM_THUMBNAIL) != LOAD_SUCCESS) {
      state.SkipWithError("the loader failed");
      break;
    }
    TZELMetaData meta;
    TMetaDataType kinds = mtOrientation;
    loader.LoadMetaDataFromValidFile(meta, file, kinds);
    ApplyExifOrientation(decoded, meta.ExifData().FOrientation);
    const double scale = std::min(double(kFit) / decoded.Width(), double(kFit) / decoded.Height());
    TBitmap32 thumb(std::max(1, int(std::lround(decoded.Width() * scale))),
                    std::max(1, int(std::lround(decoded.Height() * scale))));
    ResizeBitmap32Region(decoded, thumb, {0, 0, decoded.Width(), decoded.Height()},
                         {0, 0, thumb.Width(), thumb.Height()}, SCALER_ZEL_LINEAR, 1, nullptr);
    benchmark::DoNotOptimize(thumb.Bits());
  }
}

void Limit(benchmark::State &state, QString file) {
  for (auto _ : state) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) std::abort();
    const QByteArray data = f.readAll();
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char *>(data.constData()), (unsigned long)data.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGRA;
    d.scale_num = 1;
    d.scale_denom = 8;
    jpeg_start_decompress(&d);
    TBitmap32 out(int(d.output_width), int(d.output_height));
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = reinterpret_cast<JSAMPROW>(out.ScanLine(int(d.output_scanline)));
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(out.Bits());
  }
}

void Vips(benchmark::State &state, QString file) {
  const QByteArray name = file.toLocal8Bit();
  for (auto _ : state) {
    VipsImage *out = nullptr;
    if (vips_thumbnail(name.constData(), &out, kFit, nullptr)) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    size_t size = 0;
    void *mem = vips_image_write_to_memory(out, &size);
    benchmark::DoNotOptimize(mem);
    g_free(mem);
    g_object_unref(out);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (VIPS_INIT(argv[0])) return 1;
  vips_cache_set_max(0);  // every run decodes the file again
  TFiles &files = Files();
  const std::pair<const char *, QString> cases[] = {{"thumb24mp", files.plain}, {"thumb24mp_rst", files.rst}};
  using TSide = void (*)(benchmark::State &, QString);
  const std::pair<const char *, TSide> sides[] = {{"ours", Ours}, {"limit", Limit}, {"vips", Vips}};
  for (const auto &[name, file] : cases) {
    const std::string n = name;
    for (const auto &[side, fn] : sides)
      benchmark::RegisterBenchmark((n + "/" + side).c_str(), fn, file)
          ->Unit(benchmark::kMillisecond)
          ->MinWarmUpTime(0.3)
          ->Repetitions(9)
          ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const auto &[name, file] : cases) {
    const std::string n = name;
    const double ours = reporter.Median(n + "/ours");
    for (const char *peer : {"limit", "vips"}) {
      const double t = reporter.Median(n + "/" + peer);
      if (ours > 0 && t > 0) std::printf("ratio %s %s %.2f\n", name, peer, t / ours);
    }
  }
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
