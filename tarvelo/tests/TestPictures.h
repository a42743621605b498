// Small pictures made in the tests, a double-precision reference resize and
// ImageMagick as an outside oracle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Resampler.h"

namespace tarvelo::testing {

// w x h packed pixels of `channels` bytes.
struct TImage {
  int width = 0, height = 0, channels = 4;
  std::vector<uint8_t> pixels;
  uint8_t *Row(int y) { return pixels.data() + static_cast<size_t>(y) * width * channels; }
  const uint8_t *Row(int y) const { return pixels.data() + static_cast<size_t>(y) * width * channels; }
  uint8_t &At(int x, int y, int c) { return Row(y)[x * channels + c]; }
  uint8_t At(int x, int y, int c) const { return Row(y)[x * channels + c]; }
};

// Gentle waves in every channel: no detail a kernel's lobes would clip.
TImage SmoothImage(int w, int h, int channels = 4, bool opaque = true);
// Fine detail (periods of 3 to 7 pixels) kept clear of 0 and 255, so that
// kernels differ visibly but never clip.
TImage DetailImage(int w, int h, int channels = 3);
// Every level from a fixed seed: overshoots and saturation.
TImage NoiseImage(int w, int h, int channels = 4, unsigned seed = 1);

// The job of resizing `src` whole (factors from the sizes) into `dst` whole.
TResizeJob WholeJob(const TImage &src, TImage &dst, TKernel kernel);
// Runs a job with a work buffer of its own; answers the status.
int RunJob(const TResizeJob &job, int bands);
// The same geometry in double precision, rounded once.
TImage ReferenceResize(const TImage &src, int dstW, int dstH, TKernel kernel);

// Largest difference of two images over [x0, x1) x [y0, y1), every channel.
int MaxDifference(const TImage &a, const TImage &b, int x0, int y0, int x1, int y1);
int MaxDifference(const TImage &a, const TImage &b);

// Runs a program with an argument list; its exit status, -1 when it could not start.
int RunProgram(const std::vector<std::string> &args);
bool WritePpm(const std::string &path, const TImage &rgb);
bool ReadPpm(const std::string &path, TImage *rgb);
std::string TempPath(const std::string &name);

}  // namespace tarvelo::testing
