// Large TIFF pages, each side from the file name to a bitmap in memory:
//   ours   the loader chain as zeltool runs it (ZeltoolLoaderOrder): a full
//          load, or a thumbnail wished at 256 pixels (the list's request,
//          before its scaler fits it);
//   vips   libvips: the picture decoded to memory (vips_image_new_from_file
//          and vips_image_write_to_memory, samples as stored, CMYK left
//          CMYK), or vips_thumbnail to 256 pixels.
// Cases: cmyk16k_load, a 16000 x 16000 CMYK page in one deflated strip;
// planes16_thumb, 16-bit RGB planes of 11000 x 11000 in one deflated tile
// each; scan16_{none,lzw,tiled}_thumb, a 16-bit RGB scan of 8000 x 10000,
// uncompressed in one strip, LZW with a predictor in strips of 16 rows, and
// Deflate in tiles of 256. After the runs: "ratio <case> vips <vips time /
// our time>" from the median of the repetitions (none for the planes: libvips
// refuses tiles of that size).

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <vips/vips.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchMedian.h"
#include "BombFixtures.h"
#include "ZELImageLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELLoaderOrders.h"

namespace {

constexpr int kFit = 256;

// The file as data.
void Write(const QString &name, const QByteArray &data) {
  QFile file(name);
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) std::abort();
}

// A scan: smooth shapes, edges and grain in 16-bit RGB.
void WriteScan(const QString &name, int width, int height, uint16_t compression, bool tiled) {
  TIFF *tiff = TIFFOpen(QFile::encodeName(name).constData(), "w8");
  if (!tiff) std::abort();
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  if (compression != COMPRESSION_NONE) TIFFSetField(tiff, TIFFTAG_PREDICTOR, uint16_t(2));
  uint32_t noise = 777;
  std::vector<uint16_t> row(size_t(width) * 3);
  const auto fill = [&](int y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const double u = double(x) / width, v = double(y) / height;
      const double base = 120 + 60 * std::sin(9 * u + 4 * v) * std::cos(7 * v - 2 * u);
      const int edge = ((x / 113 + y / 71) % 6 == 0) ? 50 : 0, grain = int(noise >> 27) - 16;
      for (int c = 0; c < 3; ++c)
        row[size_t(x) * 3 + size_t(c)] =
            uint16_t(std::clamp((base + edge + c * 20) * 256 + grain * 40, 0.0, 65535.0));
    }
  };
  if (!tiled) {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(compression == COMPRESSION_NONE ? height : 16));
    for (int y = 0; y < height; ++y) {
      fill(y);
      if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) < 0) std::abort();
    }
  } else {
    const int tile = 256;
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, uint32_t(tile));
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, uint32_t(tile));
    std::vector<uint16_t> band(size_t(width) * 3 * tile), buffer(size_t(tile) * tile * 3);
    for (int top = 0; top < height; top += tile) {
      for (int r = 0; r < tile && top + r < height; ++r) {
        fill(top + r);
        std::copy(row.begin(), row.end(), band.begin() + ptrdiff_t(size_t(r) * row.size()));
      }
      for (int left = 0; left < width; left += tile) {
        std::fill(buffer.begin(), buffer.end(), 0);
        for (int r = 0; r < tile && top + r < height; ++r)
          for (int x = 0; x < tile && left + x < width; ++x)
            for (int c = 0; c < 3; ++c)
              buffer[(size_t(r) * tile + size_t(x)) * 3 + size_t(c)] =
                  band[(size_t(r) * size_t(width) + size_t(left + x)) * 3 + size_t(c)];
        if (TIFFWriteTile(tiff, buffer.data(), uint32_t(left), uint32_t(top), 0, 0) < 0) std::abort();
      }
    }
  }
  TIFFClose(tiff);
}

struct TCase {
  const char *Name;
  QString File;
  bool Thumbnail;
};

std::vector<TCase> &Cases() {
  static QTemporaryDir dir;
  static std::vector<TCase> cases = [] {
    const auto path = [](const char *name) { return dir.filePath(QLatin1String(name)); };
    std::vector<TCase> made = {
        {"cmyk16k_load", path("cmyk16k.tif"), false},
        {"planes16_thumb", path("planes16.tif"), true},
        {"scan16_none_thumb", path("scan16-none.tif"), true},
        {"scan16_lzw_thumb", path("scan16-lzw.tif"), true},
        {"scan16_tiled_thumb", path("scan16-tiled.tif"), true},
    };
    Write(made[0].File, bombs::OneStripCmykTiff(16000, 16000));
    Write(made[1].File, bombs::PlanarTiledTiff(11000, 11000, 11008, 16, 1));
    WriteScan(made[2].File, 8000, 10000, COMPRESSION_NONE, false);
    WriteScan(made[3].File, 8000, 10000, COMPRESSION_LZW, false);
    WriteScan(made[4].File, 8000, 10000, COMPRESSION_ADOBE_DEFLATE, true);
    for (const TCase &c : made)
      std::printf("%s: %.1f MB\n", qPrintable(c.File), double(QFile(c.File).size()) / 1e6);
    return made;
  }();
  return cases;
}

void Ours(benchmark::State &state, TCase c) {
  for (auto _ : state) {
    TBitmap32 bitmap;
    ThumbnailSizeHint = c.Thumbnail ? kFit : 0;
    const E_LOAD_RESULT result = LoadImageFileOriented(bitmap, c.File, nullptr, QString(),
                                                       c.Thumbnail ? LM_THUMBNAIL : LM_FULLVIEW, 0);
    ThumbnailSizeHint = 0;
    if (result != LOAD_SUCCESS) {
      state.SkipWithError("the loader chain failed");
      break;
    }
    benchmark::DoNotOptimize(bitmap.Bits());
  }
}

void Vips(benchmark::State &state, TCase c) {
  const QByteArray name = QFile::encodeName(c.File);
  for (auto _ : state) {
    VipsImage *image = nullptr;
    const int failed = c.Thumbnail ? vips_thumbnail(name.constData(), &image, kFit, nullptr)
                                   : !(image = vips_image_new_from_file(name.constData(), nullptr));
    if (failed || !image) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    size_t size = 0;
    void *memory = vips_image_write_to_memory(image, &size);
    benchmark::DoNotOptimize(memory);
    g_free(memory);
    g_object_unref(image);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (VIPS_INIT(argv[0])) return 1;
  vips_cache_set_max(0);  // every run decodes the file again
  RegisterLoaderOrder(ZeltoolLoaderOrder());
  using TSide = void (*)(benchmark::State &, TCase);
  const std::pair<const char *, TSide> sides[] = {{"ours", Ours}, {"vips", Vips}};
  for (const TCase &c : Cases())
    for (const auto &[side, run] : sides)
      benchmark::RegisterBenchmark((std::string(c.Name) + "/" + side).c_str(), run, c)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->Repetitions(3)
          ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const TCase &c : Cases()) {
    const double ours = reporter.Median(std::string(c.Name) + "/ours"),
                 vips = reporter.Median(std::string(c.Name) + "/vips");
    if (ours > 0 && vips > 0) std::printf("ratio %s vips %.2f\n", c.Name, vips / ours);
  }
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
