// JPEG 2000 full loads, each side from the file name to a bitmap in memory:
//   ours  the loader chain as zeltool runs it (ZeltoolLoaderOrder), the
//         picture alone at full view;
//   vips  libvips: the picture decoded to memory (vips_image_new_from_file
//         and vips_image_write_to_memory, as `vips copy` to memory).
// Cases, photographs coded lossy at 1:20 with 6 resolutions:
// tiled4032 (4032 x 3024) and tiled6000 (6000 x 4000) in tiles of 512;
// one6000, 6000 x 4000 in a single tile (decoded in a few steps over areas
// of it); one4032, 4032 x 3024 in a single tile (decoded whole).
// Each side runs once untimed first. After the runs: "ratio <case> vips
// <vips time / our time>" from the median of the repetitions, then each
// side's peak memory over what the process held before one more run of it,
// "memory <case> <side> <MB>".

#include <benchmark/benchmark.h>
#include <openjpeg.h>
#include <vips/vips.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "BenchMedian.h"
#include "BenchPeakMemory.h"
#include "BenchSides.h"
#include "ZELImageLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELLoaderOrders.h"

namespace {

struct TCase {
  const char *Name;
  int Width, Height;
  int Tile;  // 0: one tile
  QString File;
};

void Quiet(const char *, void *) {}

// A photograph-like RGB picture (smooth shapes, edges and grain) coded by
// OpenJPEG into a JP2 file.
void WritePicture(const TCase &c) {
  opj_image_cmptparm_t parameters[3] = {};
  for (opj_image_cmptparm_t &p : parameters) {
    p.dx = p.dy = 1;
    p.w = OPJ_UINT32(c.Width);
    p.h = OPJ_UINT32(c.Height);
    p.prec = 8;
  }
  opj_image_t *image = opj_image_create(3, parameters, OPJ_CLRSPC_SRGB);
  if (!image) std::abort();
  image->x1 = OPJ_UINT32(c.Width);
  image->y1 = OPJ_UINT32(c.Height);
  uint32_t noise = 777;
  for (int y = 0; y < c.Height; ++y)
    for (int x = 0; x < c.Width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const double u = double(x) / c.Width, v = double(y) / c.Height;
      const double base = 120 + 60 * std::sin(9 * u + 4 * v) * std::cos(7 * v - 2 * u);
      const int edge = ((x / 113 + y / 71) % 6 == 0) ? 50 : 0, grain = int(noise >> 28) - 8;
      for (int k = 0; k < 3; ++k)
        image->comps[k].data[size_t(y) * size_t(c.Width) + size_t(x)] =
            std::clamp(int(base) + edge + k * 20 + grain, 0, 255);
    }
  opj_cparameters_t coding;
  opj_set_default_encoder_parameters(&coding);
  coding.tcp_numlayers = 1;
  coding.tcp_rates[0] = 20;
  coding.cp_disto_alloc = 1;
  coding.irreversible = 1;
  coding.numresolution = 6;
  coding.tcp_mct = 1;
  if (c.Tile > 0) {
    coding.tile_size_on = OPJ_TRUE;
    coding.cp_tdx = coding.cp_tdy = c.Tile;
  }
  opj_codec_t *codec = opj_create_compress(OPJ_CODEC_JP2);
  opj_set_info_handler(codec, Quiet, nullptr);
  opj_set_warning_handler(codec, Quiet, nullptr);
  opj_set_error_handler(codec, Quiet, nullptr);
  opj_stream_t *stream =
      opj_stream_create_default_file_stream(QFile::encodeName(c.File).constData(), OPJ_FALSE);
  const bool written = codec && stream && opj_setup_encoder(codec, &coding, image) &&
                       opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                       opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!written) std::abort();
}

std::vector<TCase> &Cases() {
  static QTemporaryDir dir;
  static std::vector<TCase> cases = [] {
    std::vector<TCase> made = {
        {"tiled4032", 4032, 3024, 512, {}},
        {"tiled6000", 6000, 4000, 512, {}},
        {"one4032", 4032, 3024, 0, {}},
        {"one6000", 6000, 4000, 0, {}},
    };
    for (TCase &c : made) {
      c.File = dir.filePath(QLatin1String(c.Name) + QLatin1String(".jp2"));
      WritePicture(c);
      std::printf("%s: %.1f MB\n", qPrintable(c.File), double(QFile(c.File).size()) / 1e6);
    }
    return made;
  }();
  return cases;
}

bool DecodeOurs(const TCase &c) {
  TBitmap32 bitmap;
  const E_LOAD_RESULT result = ZELLoadImageFromFile(&bitmap, nullptr, c.File, LM_FULLVIEW, 0);
  benchmark::DoNotOptimize(bitmap.Bits());
  return result == LOAD_SUCCESS && bitmap.Width() == c.Width && bitmap.Height() == c.Height;
}

bool DecodeVips(const TCase &c) {
  return VipsPixelsOnce(vips_image_new_from_file(QFile::encodeName(c.File).constData(), nullptr));
}

using TSide = std::function<bool(const TCase &)>;

const std::vector<std::pair<std::string, TSide>> &Sides() {
  static const std::vector<std::pair<std::string, TSide>> sides = {{"ours", DecodeOurs},
                                                                   {"vips", DecodeVips}};
  return sides;
}

}  // namespace

int main(int argc, char **argv) {
  if (VIPS_INIT(argv[0])) return 1;
  vips_cache_set_max(0);  // every run decodes the file again
  RegisterLoaderOrder(ZeltoolLoaderOrder());
  for (const TCase &c : Cases())
    for (const auto &[side, run] : Sides()) {
      if (!run(c)) std::printf("%s/%s: the warm-up decode failed\n", c.Name, side.c_str());
      RegisterSide(c.Name, side, c, run);
    }
  benchmark::Initialize(&argc, argv);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const TCase &c : Cases()) {
    const double ours = reporter.Median(std::string(c.Name) + "/ours");
    const double vips = reporter.Median(std::string(c.Name) + "/vips");
    if (ours > 0 && vips > 0) std::printf("ratio %s vips %.2f\n", c.Name, vips / ours);
  }
  std::printf("\n");
  for (const TCase &c : Cases())
    for (const auto &[side, run] : Sides()) {
      bool decoded = false;
      const double peak = PeakGrowthMB([&, run = run] { decoded = run(c); });
      if (decoded) std::printf("memory %s %s %.0f\n", c.Name, side.c_str(), peak);
    }
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
