#pragma once
// Test pictures made in process, so that no sample file has to ship with
// the benchmarks: a photo-like JPEG for the loader and viewer benchmarks
// (smooth shapes, hard-edged blocks and grain, encoded with libjpeg), and
// bitmaps of bands and grain for those that start from pixels.

#include <QByteArray>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "TBitmap32.h"

struct TBenchPhoto {
  int Width = 6000;
  int Height = 4000;
  int Quality = 92;
  uint32_t Seed = 777;    // the grain's generator
  double Phase = 0;       // shifts the shapes, so that files differ
  bool RestartRows = false;  // a restart marker after every MCU row
};

inline QByteArray EncodeBenchPhoto(const TBenchPhoto &p) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(p.Width);
  c.image_height = JDIMENSION(p.Height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, p.Quality, TRUE);
  if (p.RestartRows) c.restart_in_rows = 1;
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(size_t(p.Width) * 3);
  uint32_t noise = p.Seed;
  while (c.next_scanline < c.image_height) {
    const int y = int(c.next_scanline);
    for (int x = 0; x < p.Width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const double u = double(x) / p.Width, v = double(y) / p.Height;
      const double base = 120 + 60 * std::sin(9 * u + 4 * v + p.Phase) * std::cos(7 * v - 2 * u);
      const int grain = int(noise >> 27) - 16;
      const int edge = ((x / 113 + y / 71) % 6 == 0) ? 50 : 0;
      for (int ch = 0; ch < 3; ++ch)
        row[size_t(x) * 3 + ch] = (unsigned char)std::clamp(base + edge + grain + ch * 20 - 20, 0.0, 255.0);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  QByteArray data(reinterpret_cast<const char *>(out), qsizetype(size));
  std::free(out);
  jpeg_destroy_compress(&c);
  return data;
}

// A width x height bitmap whose pixel at (x, y) is pixel(x, y, grain), grain
// (0 to 7) drawn row by row from one generator, the same in every benchmark.
template <class TPixelOf>
TBitmap32 MakeBenchBitmap(int width, int height, TPixelOf pixel) {
  TBitmap32 b(width, height);
  uint32_t seed = 1;
  for (int y = 0; y < b.Height(); ++y) {
    TColor32 *row = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = pixel(x, y, int(seed >> 29));
    }
  }
  return b;
}
