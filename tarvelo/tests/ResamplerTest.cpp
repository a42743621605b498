/*
 * Checks the resampler from three sides: against slower references in double precision, against
 * its own scalar code byte for byte, and against ImageMagick. Most tests make a picture, pass it
 * with a target size and kernel through one helper that builds a whole-picture job and runs it in
 * a given number of bands, then compare the outcome with a tolerance of one level. The tests of
 * mode numbers, band splitting and job checking call those functions directly and need no pixels.
 * The scalar switch is state shared by the whole process, so a guard object puts it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "Resampler.h"
#include "TarveloRuntime.h"
#include "TestPictures.h"
#include "tarvelo.h"

namespace tarvelo {
namespace {

using testing::TImage;

// Super is left out because loops over this array also enlarge, which CheckResize refuses for that
// kernel; it gets loops of its own.
constexpr TKernel kAllKernels[] = {TKernel::Nearest,    TKernel::Linear, TKernel::Cubic,   TKernel::BSpline,
                                   TKernel::CatmullRom, TKernel::B05C03, TKernel::Lanczos3};

std::string Name(TKernel k) {
  // Indexed by the enumerator's value, so the strings must follow the enum's order, with "super"
  // in its place although kAllKernels skips it.
  const char *names[] = {"nearest",    "linear", "cubic", "bspline",
                         "catmullrom", "b05c03", "super", "lanczos3"};
  return names[static_cast<int>(k)];
}

// EXPECT rather than ASSERT, since ASSERT needs a function that returns void. After a failed job
// the caller still gets a picture of the right size to compare.
TImage Resized(const TImage &src, int w, int h, TKernel kernel, int bands = 1) {
  TImage dst{w, h, src.channels, std::vector<uint8_t>(static_cast<size_t>(w) * h * src.channels)};
  EXPECT_EQ(testing::RunJob(testing::WholeJob(src, dst, kernel), bands), 0);
  return dst;
}

// Scalar code stays forced for the lifetime of the object. The destructor also runs when an
// assertion leaves the test early, so later tests get the vector forms back.
struct ScalarForms {
  ScalarForms() { ForceScalar(true); }
  ~ScalarForms() { ForceScalar(false); }
};

// The top bit does not matter: 0x80000005 maps as 5 does, while 0x10002 is refused. The refused
// rows carry an empty kernel that is not compared.
TEST(Resampler, ModesMapToKernels) {
  const struct {
    int mode;
    int status;
    TKernel kernel;
  } cases[] = {{1, 0, TKernel::Nearest},
               {2, 0, TKernel::Linear},
               {4, 0, TKernel::Cubic},
               {5, 0, TKernel::BSpline},
               {6, 0, TKernel::CatmullRom},
               {7, 0, TKernel::B05C03},
               {8, 0, TKernel::Super},
               {16, 0, TKernel::Lanczos3},
               {static_cast<int>(0x80000005u), 0, TKernel::BSpline},
               {0, TVL_STS_INTERPOLATION, {}},
               {3, TVL_STS_INTERPOLATION, {}},
               {0x10002, TVL_STS_INTERPOLATION, {}}};
  for (const auto &c : cases) {
    TKernel k{};
    EXPECT_EQ(KernelFromMode(c.mode, &k), c.status) << c.mode;
    if (c.status == 0) {
      EXPECT_EQ(k, c.kernel) << c.mode;
    }
  }
}

TEST(Resampler, BandsCoverEveryRowOnce) {
  // 1000 rows in 3 bands give 333, 333 and 334: the last band takes the remainder.
  EXPECT_EQ(BandRows(1000, 3, 0).count, 333);
  EXPECT_EQ(BandRows(1000, 3, 1).first, 333);
  EXPECT_EQ(BandRows(1000, 3, 1).count, 333);
  EXPECT_EQ(BandRows(1000, 3, 2).first, 666);
  EXPECT_EQ(BandRows(1000, 3, 2).count, 334);
  for (int align : {1, 2, 4})
    for (int rows = 1; rows < 40; ++rows)
      for (int threads = 1; threads <= 9; ++threads) {
        // May be fewer than the threads asked for, because no band may be empty: a single row must
        // give one band for any thread count.
        const int bands = UsableBands(rows, threads, align);
        ASSERT_GE(bands, 1);
        ASSERT_LE(bands, threads);
        int next = 0;
        for (int t = 0; t < bands; ++t) {
          const TBand b = BandRows(rows, bands, t, align);
          ASSERT_EQ(b.first, next) << rows << " " << threads << " " << align;
          // Only the start of a band must be aligned; the last one ends at `rows`, which need not
          // be a multiple.
          ASSERT_EQ(b.first % align, 0);
          ASSERT_GT(b.count, 0) << rows << " " << threads << " " << align;
          next += b.count;
        }
        ASSERT_EQ(next, rows);
      }
}

TEST(Resampler, MatchesDoublePrecisionReference) {
  // From 23x17 these enlarge both ways, reduce both ways, keep the width while the height grows
  // (23x31), and end at a single pixel.
  const struct { int w, h; } sizes[] = {{61, 47}, {9, 7}, {23, 31}, {3, 2}, {1, 1}};
  for (int channels : {1, 3, 4}) {
    const TImage src = testing::NoiseImage(23, 17, channels, 7);
    for (TKernel kernel : kAllKernels)
      for (auto s : sizes) {
        const TImage ours = Resized(src, s.w, s.h, kernel);
        const TImage ref = testing::ReferenceResize(src, s.w, s.h, kernel);
        EXPECT_LE(testing::MaxDifference(ours, ref), 1)
            << Name(kernel) << " " << channels << " channels to " << s.w << "x" << s.h;
      }
  }
  // Super-sampling reduces only.
  const TImage src = testing::NoiseImage(40, 30, 4, 3);
  for (auto s : {std::pair{13, 11}, std::pair{40, 7}, std::pair{1, 1}}) {
    EXPECT_LE(testing::MaxDifference(Resized(src, s.first, s.second, TKernel::Super),
                                     testing::ReferenceResize(src, s.first, s.second, TKernel::Super)),
              1);
  }
}

TEST(Resampler, FlatStaysFlat) {
  TImage flat{37, 29, 4, std::vector<uint8_t>(37 * 29 * 4, 0)};
  // The channels hold 17, 77, 137 and 197, so weights that do not add up to one, or a mix-up of
  // channels, change a level.
  for (size_t i = 0; i < flat.pixels.size(); ++i) flat.pixels[i] = static_cast<uint8_t>(17 + 60 * (i % 4));
  for (TKernel kernel : kAllKernels)
    for (auto s : {std::pair{101, 77}, std::pair{10, 8}}) {
      const TImage out = Resized(flat, s.first, s.second, kernel);
      for (size_t i = 0; i < out.pixels.size(); ++i)
        ASSERT_EQ(out.pixels[i], 17 + 60 * (i % 4)) << Name(kernel);
    }
}

TEST(Resampler, VectorFormsAndBandsGiveTheScalarBytes) {
  if (!StartInfo().avx2) GTEST_SKIP() << "no AVX2 on this processor";
  for (int channels : {1, 3, 4}) {
    const TImage src = testing::NoiseImage(71, 53, channels, 11);
    for (TKernel kernel : kAllKernels)
      for (auto s :
           {std::pair{197, 131}, std::pair{19, 14}, std::pair{70, 52}, std::pair{5, 160}, std::pair{70, 2}}) {
        // Both vector results must exist before `scalar` is constructed below, or the comparison
        // would be scalar against scalar.
        const TImage fast = Resized(src, s.first, s.second, kernel, 1);
        const TImage banded = Resized(src, s.first, s.second, kernel, 4);
        // Destroyed at the end of each pass, so the next size starts with the vector forms again.
        ScalarForms scalar;
        const TImage reference = Resized(src, s.first, s.second, kernel, 1);
        EXPECT_EQ(fast.pixels, reference.pixels) << Name(kernel) << " " << channels;
        EXPECT_EQ(banded.pixels, reference.pixels) << Name(kernel) << " " << channels;
      }
  }
}

TEST(Resampler, RefusesJobsThatCannotWork) {
  TImage src = testing::SmoothImage(8, 8), dst = testing::SmoothImage(16, 16);
  TResizeJob job = testing::WholeJob(src, dst, TKernel::Super);
  EXPECT_EQ(CheckResize(job), TVL_STS_RESIZE_FACTOR);  // super-sampling enlarges nothing
  job.kernel = TKernel::Linear;
  EXPECT_EQ(CheckResize(job), 0);
  // NAN needs its own place here: it compares false with everything, so a plain range test can let
  // it through.
  for (double bad : {0.0, -1.0, double(NAN), double(INFINITY), 1e-9, 1e7, 1e300}) {
    TResizeJob j = job;
    j.xFactor = bad;
    EXPECT_EQ(CheckResize(j), TVL_STS_RESIZE_FACTOR) << bad;
  }
  TResizeJob j = job;
  j.src = nullptr;
  EXPECT_EQ(CheckResize(j), TVL_STS_NULL_PTR);
  j = job;
  j.srcW = 0;
  EXPECT_EQ(CheckResize(j), TVL_STS_SIZE);
  // Rows whose bytes or 16-bit values no int counts.
  for (auto [srcW, dstW, channels] : {std::tuple{1 << 30, 16, 4}, {16, 1 << 29, 3}, {1 << 30, 16, 1}}) {
    // 1 << 30 pixels of 4 channels are 2^32 bytes. The other two rows fit an int as bytes but not
    // as 16-bit values: (1 << 30) * 2 is 2^31, one more than INT_MAX.
    j = job;
    j.srcW = srcW;
    j.dstW = dstW;
    j.channels = channels;
    EXPECT_EQ(CheckResize(j), TVL_STS_SIZE) << srcW << " " << dstW << " " << channels;
  }
}

// Reductions by thousands spread each sample over thousands of taps, each
// weight a step or two of the fixed-point scale: the rounding must not pile
// up on one tap.
TEST(Resampler, StrongReductionsMatchDoublePrecisionReference) {
  const struct { int srcW, srcH, dstW, dstH; } cases[] = {
      {10000, 2, 1, 1}, {10000, 3, 3, 1}, {7919, 2, 2, 2}, {3, 6000, 2, 1}, {1200, 1200, 1, 1}};
  for (const auto &c : cases) {
    // Smooth and noisy pictures: the error of a weight shows most on noise.
    for (bool noise : {false, true}) {
      const TImage src = noise ? testing::NoiseImage(c.srcW, c.srcH, 3, 17) : testing::SmoothImage(c.srcW, c.srcH, 3);
      // Nearest is missing because it picks one sample and has no weights to round.
      for (TKernel kernel : {TKernel::Linear, TKernel::Cubic, TKernel::BSpline, TKernel::CatmullRom,
                             TKernel::B05C03, TKernel::Super, TKernel::Lanczos3}) {
        const TImage ours = Resized(src, c.dstW, c.dstH, kernel);
        const TImage ref = testing::ReferenceResize(src, c.dstW, c.dstH, kernel);
        EXPECT_LE(testing::MaxDifference(ours, ref), 1)
            << Name(kernel) << (noise ? " noise " : " smooth ") << c.srcW << "x" << c.srcH << " to " << c.dstW
            << "x" << c.dstH;
      }
    }
  }
}

// Enlargements against ImageMagick's matching filters. ImageMagick
// renormalises its kernels at the picture's edges where we repeat the edge
// pixels, so only the inside is compared.
TEST(Resampler, EnlargementsMatchImageMagick) {
  if (testing::RunProgram({"convert", "-version"}) != 0) GTEST_SKIP() << "ImageMagick is not installed";
  const TImage src = testing::DetailImage(29, 23, 3);
  const std::string in = testing::TempPath("in.ppm"), out = testing::TempPath("out.ppm");
  ASSERT_TRUE(testing::WritePpm(in, src));
  const struct {
    TKernel kernel;
    std::vector<std::string> filter;
  } cases[] = {
      {TKernel::Nearest, {"-filter", "Point"}},
      {TKernel::Linear, {"-filter", "Triangle"}},
      {TKernel::Cubic, {"-filter", "Lagrange"}},
      {TKernel::BSpline, {"-filter", "Cubic"}},
      {TKernel::CatmullRom, {"-filter", "Catrom"}},
      {TKernel::B05C03, {"-filter", "Cubic", "-define", "filter:b=0.5", "-define", "filter:c=0.3"}},
      {TKernel::Lanczos3, {"-filter", "Lanczos"}},
  };
  const int w = 83, h = 61;
  for (const auto &c : cases) {
    std::vector<std::string> args = {"convert", in};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    // The "!" makes ImageMagick take the size as given; otherwise it would keep the ratio of
    // 29x23, which 83x61 does not have.
    args.insert(args.end(),
                {"-resize", std::to_string(w) + "x" + std::to_string(h) + "!", "-depth", "8", out});
    ASSERT_EQ(testing::RunProgram(args), 0) << Name(c.kernel);
    TImage magick;
    ASSERT_TRUE(testing::ReadPpm(out, &magick));
    ASSERT_EQ(magick.width, w);
    const TImage ours = Resized(src, w, h, c.kernel);
    // Lanczos3 reaches 3 source pixels, and at 83 / 29 = 2.86 that is about 8.6 target pixels, so
    // 10 keeps edge effects out of the comparison.
    const int margin = 10;
    EXPECT_LE(testing::MaxDifference(ours, magick, margin, margin, w - margin, h - margin), 1)
        << Name(c.kernel);
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
}  // namespace tarvelo
