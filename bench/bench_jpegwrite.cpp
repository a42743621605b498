// Saving a 6000 x 4000 picture as JPEG at quality 92, one thread, into
// memory.
//   ours          SaveToJpgStream with a camera's metadata (the EXIF, XMP,
//                 IPTC and ICC of the sample folder's Canon1DmkIII.jpg and
//                 IPTC.jpg read into one metadata object);
//   libjpeg-turbo the same BGRA rows through jpeg_mem_dest at quality 92
//                 with the library's defaults, no metadata.
// After the runs: "ratio jpegwrite24mp libjpeg-turbo <peer time / our time>"
// from the median of the repetitions.

#include <benchmark/benchmark.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <QBuffer>
#include <cstdlib>

#include "BenchMedian.h"
#include "BenchPhoto.h"
#include "ZELFileMetaData.h"
#include "ZELGDIPLoader.h"

namespace {

const TBitmap32 &Picture() {
  static const TBitmap32 picture = MakeBenchBitmap(6000, 4000, [](int x, int y, int grain) {
    return Color32(uint8_t((x / 24 + grain) & 255), uint8_t((y / 16 + grain) & 255), uint8_t(((x + y) / 40) & 255));
  });
  return picture;
}

TZELMetaData &Camera() {
  static TZELMetaData meta;
  static bool once = [] {
    TMetaDataType kinds = kFileMetaDataKinds;
    if (!LoadFileMetaData(QStringLiteral(ZEL_TESTDATA_DIR "/Canon1DmkIII.jpg"), meta, kinds)) std::abort();
    TZELMetaData iptc;
    TMetaDataType more = mtIPTC;
    if (!LoadFileMetaData(QStringLiteral(ZEL_TESTDATA_DIR "/IPTC.jpg"), iptc, more)) std::abort();
    meta.IptcData.Assign(iptc.IptcData);
    return true;
  }();
  (void)once;
  return meta;
}

void Ours(benchmark::State &state) {
  TZELGDIPLoader loader;
  size_t bytes = 0;
  for (auto _ : state) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (loader.SaveToJpgStream(Picture(), &Camera(), buffer, 92, -1) != LOAD_SUCCESS) std::abort();
    bytes = size_t(out.size());
  }
  benchmark::DoNotOptimize(bytes);
}

void LibjpegTurbo(benchmark::State &state) {
  const TBitmap32 &b = Picture();
  size_t bytes = 0;
  for (auto _ : state) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(b.Width());
    c.image_height = JDIMENSION(b.Height());
    c.input_components = 4;
    c.in_color_space = JCS_EXT_BGRA;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 92, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<TColor32 *>(b.ScanLine(int(c.next_scanline))));
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // One copy of the result, as the writer makes one into the stream.
    QByteArray out(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    bytes = size_t(out.size());
  }
  benchmark::DoNotOptimize(bytes);
}

}  // namespace

int main(int argc, char **argv) {
  Picture();
  Camera();
  benchmark::RegisterBenchmark("jpegwrite24mp/ours", Ours)
      ->Unit(benchmark::kMillisecond)
      ->MinWarmUpTime(0.5)
      ->Repetitions(5)
      ->UseRealTime();
  benchmark::RegisterBenchmark("jpegwrite24mp/libjpeg-turbo", LibjpegTurbo)
      ->Unit(benchmark::kMillisecond)
      ->MinWarmUpTime(0.5)
      ->Repetitions(5)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Median("jpegwrite24mp/ours"),
               peer = reporter.Median("jpegwrite24mp/libjpeg-turbo");
  if (ours > 0 && peer > 0) std::printf("\nratio jpegwrite24mp libjpeg-turbo %.2f\n", peer / ours);
  benchmark::Shutdown();
  return 0;
}
