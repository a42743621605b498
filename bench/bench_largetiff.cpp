// Large TIFF pages, each side from the file name to a bitmap in memory:
//   ours     the loader chain as zeltool runs it (ZeltoolLoaderOrder) with the
//            orientation asked, as the programs ask it: a full load, or a
//            thumbnail wished at 256 pixels (the list's request, before its
//            scaler fits it);
//   picture  the same chain for the picture alone, no metadata asked;
//   vips     libvips: the picture decoded to memory (vips_image_new_from_file
//            and vips_image_write_to_memory, samples as stored, CMYK left
//            CMYK), or vips_thumbnail to 256 pixels.
// Cases: cmyk16k_load, a 16000 x 15000 CMYK page in one deflated strip (the
// budget holds the picture with the strip its decode holds beside it);
// planes16_thumb, 16-bit RGB planes of 11000 x 11000 in one deflated tile
// each; scan16_{none,lzw,tiled}_thumb, a 16-bit RGB scan of 8000 x 10000,
// uncompressed in one strip, LZW with a predictor in strips of 16 rows, and
// Deflate in tiles of 256; then the large files of the programs' users, in
// the layout libvips writes (strips of 128 rows): s16_{none,lzw,tiled}_thumb,
// a 16-bit RGB scan of 10000 x 12000 uncompressed, LZW with a predictor, and
// Deflate in tiles of 256 (720 MB of samples); bigtiff8_thumb, an 8-bit
// BigTIFF of 12000 x 9000; pano8_thumb, an 8-bit panorama of 40000 x 8000
// (960 MB). After the runs: "ratio <case> vips <vips time / our time>" (and
// "ratio <case>_picture ...") from the median of the repetitions (none for
// the planes: libvips refuses tiles of that size), then each side's peak
// memory over what the process held before one more run of it, "memory
// <case> <side> <MB>", and "ratio_memory <case> vips <vips MB / our MB>".

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <vips/vips.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BenchMedian.h"
#include "BenchPeakMemory.h"
#include "BenchSides.h"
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

// How a scan is written: its size, its samples (8 or 16 bits of RGB), its
// compression (a predictor with any), strips of RowsPerStrip rows (0: one
// strip uncompressed, 16 rows compressed) or tiles of 256, classic TIFF or
// BigTIFF.
struct TScan {
  int Width, Height, Bits = 16;
  uint16_t Compression = COMPRESSION_NONE;
  bool Tiled = false;
  uint32_t RowsPerStrip = 0;
  bool Big = false;
};

// A scan: smooth shapes, edges and grain in RGB.
void WriteScan(const QString &name, const TScan &scan) {
  const int width = scan.Width, height = scan.Height;
  const uint16_t compression = scan.Compression;
  TIFF *tiff = TIFFOpen(QFile::encodeName(name).constData(), scan.Big ? "w8" : "w");
  if (!tiff) std::abort();
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(scan.Bits));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  if (compression != COMPRESSION_NONE) TIFFSetField(tiff, TIFFTAG_PREDICTOR, uint16_t(2));
  uint32_t noise = 777;
  const size_t bytes = scan.Bits / 8;
  std::vector<uint8_t> row(size_t(width) * 3 * bytes);
  const auto fill = [&](int y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const double u = double(x) / width, v = double(y) / height;
      const double base = 120 + 60 * std::sin(9 * u + 4 * v) * std::cos(7 * v - 2 * u);
      const int edge = ((x / 113 + y / 71) % 6 == 0) ? 50 : 0, grain = int(noise >> 27) - 16;
      for (int c = 0; c < 3; ++c) {
        const double level = std::clamp((base + edge + c * 20) * 256 + grain * 40, 0.0, 65535.0);
        const size_t at = size_t(x) * 3 + size_t(c);
        if (bytes == 1) {
          row[at] = uint8_t(uint32_t(level) >> 8);
        } else {
          const uint16_t wide = uint16_t(level);
          std::memcpy(row.data() + at * 2, &wide, 2);
        }
      }
    }
  };
  if (!scan.Tiled) {
    const uint32_t rows = scan.RowsPerStrip                 ? scan.RowsPerStrip
                          : compression == COMPRESSION_NONE ? uint32_t(height)
                                                            : 16;
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);
    for (int y = 0; y < height; ++y) {
      fill(y);
      if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) < 0) std::abort();
    }
  } else {
    const int tile = 256;
    const size_t pixel = 3 * bytes;
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, uint32_t(tile));
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, uint32_t(tile));
    std::vector<uint8_t> band(row.size() * tile), buffer(size_t(tile) * tile * pixel);
    for (int top = 0; top < height; top += tile) {
      for (int r = 0; r < tile && top + r < height; ++r) {
        fill(top + r);
        std::copy(row.begin(), row.end(), band.begin() + ptrdiff_t(size_t(r) * row.size()));
      }
      for (int left = 0; left < width; left += tile) {
        std::fill(buffer.begin(), buffer.end(), 0);
        for (int r = 0; r < tile && top + r < height; ++r)
          for (int x = 0; x < tile && left + x < width; ++x)
            std::memcpy(buffer.data() + (size_t(r) * tile + size_t(x)) * pixel,
                        band.data() + size_t(r) * row.size() + size_t(left + x) * pixel, pixel);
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
        {"s16_none_thumb", path("s16-none.tif"), true},
        {"s16_lzw_thumb", path("s16-lzw.tif"), true},
        {"s16_tiled_thumb", path("s16-tiled.tif"), true},
        {"bigtiff8_thumb", path("bigtiff8.tif"), true},
        {"pano8_thumb", path("pano8.tif"), true},
    };
    Write(made[0].File, bombs::OneStripCmykTiff(16000, 15000));
    Write(made[1].File, bombs::PlanarTiledTiff(11000, 11000, 11008, 16, 1));
    WriteScan(made[2].File, {8000, 10000});
    WriteScan(made[3].File, {8000, 10000, 16, COMPRESSION_LZW});
    WriteScan(made[4].File, {8000, 10000, 16, COMPRESSION_ADOBE_DEFLATE, true});
    WriteScan(made[5].File, {10000, 12000, 16, COMPRESSION_NONE, false, 128});
    WriteScan(made[6].File, {10000, 12000, 16, COMPRESSION_LZW, false, 128});
    WriteScan(made[7].File, {10000, 12000, 16, COMPRESSION_ADOBE_DEFLATE, true});
    WriteScan(made[8].File, {12000, 9000, 8, COMPRESSION_NONE, false, 128, true});
    WriteScan(made[9].File, {40000, 8000, 8, COMPRESSION_NONE, false, 128});
    for (const TCase &c : made)
      std::printf("%s: %.1f MB\n", qPrintable(c.File), double(QFile(c.File).size()) / 1e6);
    return made;
  }();
  return cases;
}

// One decode of each side; false when it failed.
bool DecodeOurs(const TCase &c, bool orientation) {
  TBitmap32 bitmap;
  ThumbnailSizeHint = c.Thumbnail ? kFit : 0;
  const E_LOAD_MODE mode = c.Thumbnail ? LM_THUMBNAIL : LM_FULLVIEW;
  const E_LOAD_RESULT result = orientation
                                   ? LoadImageFileOriented(bitmap, c.File, nullptr, QString(), mode, 0)
                                   : ZELLoadImageFromFile(&bitmap, nullptr, c.File, mode, 0);
  ThumbnailSizeHint = 0;
  benchmark::DoNotOptimize(bitmap.Bits());
  return result == LOAD_SUCCESS;
}

bool DecodeVips(const TCase &c) {
  const QByteArray name = QFile::encodeName(c.File);
  VipsImage *image = nullptr;
  const int failed = c.Thumbnail ? vips_thumbnail(name.constData(), &image, kFit, nullptr)
                                 : !(image = vips_image_new_from_file(name.constData(), nullptr));
  return !failed && VipsPixelsOnce(image);
}

using TSide = std::function<bool(const TCase &)>;

const std::vector<std::pair<std::string, TSide>> &Sides() {
  static const std::vector<std::pair<std::string, TSide>> sides = {
      {"ours", [](const TCase &c) { return DecodeOurs(c, true); }},
      {"picture", [](const TCase &c) { return DecodeOurs(c, false); }},
      {"vips", DecodeVips},
  };
  return sides;
}

}  // namespace

int main(int argc, char **argv) {
  if (VIPS_INIT(argv[0])) return 1;
  vips_cache_set_max(0);  // every run decodes the file again
  RegisterLoaderOrder(ZeltoolLoaderOrder());
  for (const TCase &c : Cases())
    for (const auto &[side, run] : Sides()) RegisterSide(c.Name, side, c, run);
  benchmark::Initialize(&argc, argv);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const TCase &c : Cases()) {
    const double vips = reporter.Median(std::string(c.Name) + "/vips");
    for (const char *side : {"ours", "picture"}) {
      const double ours = reporter.Median(std::string(c.Name) + "/" + side);
      if (ours > 0 && vips > 0)
        std::printf("ratio %s%s vips %.2f\n", c.Name, std::string(side) == "ours" ? "" : "_picture",
                    vips / ours);
    }
  }
  std::printf("\n");
  for (const TCase &c : Cases()) {
    std::map<std::string, double> peak;
    for (const auto &[side, run] : Sides()) {
      bool decoded = false;
      peak[side] = PeakGrowthMB([&, run = run] { decoded = run(c); });
      if (decoded) std::printf("memory %s %s %.0f\n", c.Name, side.c_str(), peak[side]);
      if (!decoded) peak[side] = 0;
    }
    for (const char *side : {"ours", "picture"})
      if (peak[side] > 0 && peak["vips"] > 0)
        std::printf("ratio_memory %s%s vips %.2f\n", c.Name, std::string(side) == "ours" ? "" : "_picture",
                    peak["vips"] / peak[side]);
  }
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
