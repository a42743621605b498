/*
 * Makes test pictures from formulas and a seeded generator, resizes them through the resampler or
 * a plain double-precision reference, and measures how far two results lie apart. A picture goes
 * through WholeJob and RunJob into a destination sized beforehand, ReferenceResize computes the
 * same geometry independently, and MaxDifference compares the two. Other helpers start a program
 * and exchange binary PPM files with it. A job points into its two pictures, so they must outlive
 * it.
 */
#include "TestPictures.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

// POSIX leaves this declaration to the program; RunProgram hands its own environment on to the
// child.
extern char **environ;

namespace tarvelo::testing {

TImage SmoothImage(int w, int h, int channels, bool opaque) {
  TImage img{w, h, channels, std::vector<uint8_t>(static_cast<size_t>(w) * h * channels)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        // Ranges from 128 - 90 = 38 to 128 + 90 = 218, so the cast to a byte cannot wrap.
        double v = 128 + 90 * std::sin(x * (0.05 + 0.02 * c) + y * (0.07 - 0.015 * c) + c);
        if (c == 3 && opaque) v = 255;
        img.At(x, y, c) = static_cast<uint8_t>(std::lround(v));
      }
  return img;
}

TImage DetailImage(int w, int h, int channels) {
  TImage img{w, h, channels, std::vector<uint8_t>(static_cast<size_t>(w) * h * channels)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        // The amplitudes add up to 45 + 30 = 75, which keeps values within 53 to 203.
        const double v =
            128 + 45 * std::sin(x * (0.9 + 0.3 * c) + y * 0.4) + 30 * std::cos(y * (1.3 - 0.2 * c) - x * 0.2);
        img.At(x, y, c) = static_cast<uint8_t>(std::lround(v));
      }
  return img;
}

TImage NoiseImage(int w, int h, int channels, unsigned seed) {
  TImage img{w, h, channels, std::vector<uint8_t>(static_cast<size_t>(w) * h * channels)};
  // The C++ standard fixes this generator's sequence, so a seed gives the same pixels on any
  // platform.
  std::mt19937 rng(seed);
  for (auto &p : img.pixels) p = static_cast<uint8_t>(rng() & 255);
  return img;
}

// dst must already have its size and src's channel count: the factors come from both sizes, but
// job.channels from src alone.
TResizeJob WholeJob(const TImage &src, TImage &dst, TKernel kernel) {
  TResizeJob job;
  job.src = src.pixels.data();
  job.srcStride = static_cast<ptrdiff_t>(src.width) * src.channels;
  job.srcW = src.width;
  job.srcH = src.height;
  job.dst = dst.pixels.data();
  job.dstStride = static_cast<ptrdiff_t>(dst.width) * dst.channels;
  job.dstW = dst.width;
  job.dstH = dst.height;
  job.xFactor = double(dst.width) / src.width;
  job.yFactor = double(dst.height) / src.height;
  job.channels = src.channels;
  job.kernel = kernel;
  return job;
}

int RunJob(const TResizeJob &job, int bands) {
  std::vector<uint8_t> work(ResizeWorkSize(job, bands) + 64);
  return Resize(job, bands, work.data());
}

namespace {

// Weights of one output sample along an axis, edge samples repeated.
std::vector<std::pair<int, double>> Weights(TKernel kernel, double factor, int srcLen, int out) {
  std::vector<std::pair<int, double>> w;
  if (kernel == TKernel::Nearest) {
    // The source sample under the output pixel's centre: at factor 0.5, output 1 gives 1.5 / 0.5 =
    // 3.
    w.emplace_back(std::clamp(static_cast<int>(std::floor((out + 0.5) / factor)), 0, srcLen - 1), 1.0);
    return w;
  }
  double sum = 0;
  if (kernel == TKernel::Super) {
    // The output pixel covers [a, b) of the source, and samples weigh by their overlap. From 5 to
    // 2 samples, output 0 covers [0, 2.5): overlaps 1, 1 and 0.5 become 0.4, 0.4 and 0.2.
    const double a = out / factor, b = (out + 1) / factor;
    for (int i = static_cast<int>(std::floor(a)); i < b; ++i) {
      const double o = std::min(b, i + 1.0) - std::max(a, double(i));
      if (o > 0) w.emplace_back(std::clamp(i, 0, srcLen - 1), o), sum += o;
    }
  } else {
    // A reduction widens the kernel by 1 / factor so that it spans the skipped samples; an
    // enlargement keeps its own radius. At factor 0.5, output 0 is centred on 0.5, midway between
    // samples 0 and 1.
    const double scale = std::min(factor, 1.0), radius = KernelRadius(kernel) / scale;
    const double centre = (out + 0.5) / factor - 0.5;
    for (int i = static_cast<int>(std::floor(centre - radius)); i <= centre + radius; ++i) {
      const double v = KernelValue(kernel, (i - centre) * scale);
      if (std::fabs((i - centre) * scale) < KernelRadius(kernel))
        w.emplace_back(std::clamp(i, 0, srcLen - 1), v), sum += v;
    }
  }
  // Makes the weights add up to 1, so flat areas keep their level. Clamping can list an edge
  // sample several times; callers add the entries up.
  for (auto &p : w) p.second /= sum;
  return w;
}

}  // namespace

TImage ReferenceResize(const TImage &src, int dstW, int dstH, TKernel kernel) {
  const double fx = double(dstW) / src.width, fy = double(dstH) / src.height;
  // The weights of each column, made once: strong reductions have thousands.
  std::vector<std::vector<std::pair<int, double>>> wx;
  for (int x = 0; x < dstW; ++x) wx.push_back(Weights(kernel, fx, src.width, x));
  // Columns are resized first, into unrounded doubles of dstW x src.height; rounding here would
  // add an error of its own.
  std::vector<double> mid(static_cast<size_t>(dstW) * src.height * src.channels);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < dstW; ++x)
      for (auto [i, w] : wx[static_cast<size_t>(x)])
        for (int c = 0; c < src.channels; ++c)
          mid[(static_cast<size_t>(y) * dstW + x) * src.channels + c] += w * src.At(i, y, c);
  TImage out{dstW, dstH, src.channels, std::vector<uint8_t>(static_cast<size_t>(dstW) * dstH * src.channels)};
  for (int y = 0; y < dstH; ++y) {
    const auto wy = Weights(kernel, fy, src.height, y);
    for (int x = 0; x < dstW; ++x)
      for (int c = 0; c < src.channels; ++c) {
        double v = 0;
        for (auto [j, w] : wy) v += w * mid[(static_cast<size_t>(j) * dstW + x) * src.channels + c];
        // Kernels with negative lobes can overshoot 0 to 255, so the clamp must come before the
        // cast.
        out.At(x, y, c) = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
  }
  return out;
}

// b must cover the same area and have at least a's channels. An empty area gives 0.
int MaxDifference(const TImage &a, const TImage &b, int x0, int y0, int x1, int y1) {
  int worst = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < a.channels; ++c) worst = std::max(worst, std::abs(a.At(x, y, c) - b.At(x, y, c)));
  return worst;
}

int MaxDifference(const TImage &a, const TImage &b) {
  return MaxDifference(a, b, 0, 0, a.width, a.height);
}

int RunProgram(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit status and gives -1 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pixels go out as they lie in memory, so the picture must have three channels.
bool WritePpm(const std::string &path, const TImage &rgb) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << rgb.width << " " << rgb.height << "\n255\n";
  f.write(reinterpret_cast<const char *>(rgb.pixels.data()), static_cast<std::streamsize>(rgb.pixels.size()));
  return static_cast<bool>(f);
}

bool ReadPpm(const std::string &path, TImage *rgb) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int w, h, maxval;
  if (!(f >> magic >> w >> h >> maxval) || magic != "P6" || maxval != 255 || w <= 0 || h <= 0) return false;
  // Exactly one whitespace byte separates the header from the pixels; left unread, it would shift
  // them all by one byte.
  f.get();
  *rgb = TImage{w, h, 3, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  // A file cut short fails here, after *rgb has already been replaced.
  f.read(reinterpret_cast<char *>(rgb->pixels.data()), static_cast<std::streamsize>(rgb->pixels.size()));
  return static_cast<bool>(f);
}

// Names the path without creating it. The process id keeps test programs running side by side
// apart; an empty TMPDIR counts as unset.
std::string TempPath(const std::string &name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/tarvelo-test-" + std::to_string(getpid()) + "-" + name;
}

}  // namespace tarvelo::testing
