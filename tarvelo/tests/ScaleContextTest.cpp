/*
 * Tests the public scaling interface from context creation to the written planes. Pictures are
 * built in padded buffers or in planes that end at protected pages, a context is made for one pair
 * of sizes and formats, tvl_scale runs on it, and the context is freed. Results are compared with
 * libswscale, with double-precision BT.601 formulas, or with another path through the library that
 * must give the same bytes: scalar, single-threaded or in two steps. The libavutil log callback
 * and the limit on vector forms are process-wide, so the tests that change them also put them
 * back.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "ColourConvert.h"
#include "GuardedBuffer.h"
#include "TarveloRuntime.h"
#include "TestPictures.h"
#include "tarvelo.h"

namespace tarvelo {
namespace {

// A picture in one of tarvelo's formats, chroma planes rounded up.
struct TPicture {
  // `data[0]` holds all bytes of a packed format; planar formats use three entries, luma first.
  int format, width, height;
  std::vector<uint8_t> data[3];
  // Four entries because libswscale takes arrays of four; the unused ones stay 0 and null.
  int strides[4] = {};
  // These point into `data`. Moving a picture keeps them valid, since a vector's buffer moves
  // along with it, but a copy would still point at the buffers of the picture it was copied from.
  // Build or move pictures, do not copy them.
  uint8_t *planes[4] = {};

  // The fill is a visible non-zero level, so samples that a conversion leaves out do not pass for
  // black.
  TPicture(int f, int w, int h, uint8_t fill = 0xAB) : format(f), width(w), height(h) {
    TFormatInfo info;
    EXPECT_TRUE(FormatInfo(f, &info)) << f;
    const int count = info.planar ? 3 : 1;
    for (int i = 0; i < count; ++i) {
      // Widths are in bytes. A 33x21 YUV420P picture gets a luma plane of 33x21 and chroma planes
      // of 17x11, with line sizes 40 and 24; a BGRA picture of that size gets one plane of 132
      // bytes by 21 rows.
      const int pw = !info.planar ? w * info.bytesPerPixel : i ? ChromaSize(w, info.shiftX) : w;
      const int ph = info.planar && i ? ChromaSize(h, info.shiftY) : h;
      strides[i] = pw + 7;  // line sizes of their own, not the row length
      data[i].assign(static_cast<size_t>(strides[i]) * ph, fill);
      planes[i] = data[i].data();
    }
  }
  int PlaneWidth(int i) const {
    TFormatInfo info;
    FormatInfo(format, &info);
    return !info.planar ? width * info.bytesPerPixel : i ? ChromaSize(width, info.shiftX) : width;
  }
  int PlaneHeight(int i) const {
    TFormatInfo info;
    FormatInfo(format, &info);
    return info.planar && i ? ChromaSize(height, info.shiftY) : height;
  }
  // Relies on the constructor filling `data[1]` for planar formats only.
  int PlaneCount() const { return data[1].empty() ? 1 : 3; }
  // `x` counts bytes, not pixels: channel c of pixel x in a BGRA picture is at 4 * x + c.
  uint8_t &At(int plane, int x, int y) { return data[plane][static_cast<size_t>(y) * strides[plane] + x]; }
  uint8_t At(int plane, int x, int y) const {
    return data[plane][static_cast<size_t>(y) * strides[plane] + x];
  }
  // Compares row by row and leaves out the padding, which no conversion has to write. Both
  // pictures must have the same format and size, as the loops follow this one.
  bool SamePixels(const TPicture &o) const {
    for (int i = 0; i < PlaneCount(); ++i)
      for (int y = 0; y < PlaneHeight(i); ++y)
        if (std::memcmp(&data[i][static_cast<size_t>(y) * strides[i]],
                        &o.data[i][static_cast<size_t>(y) * o.strides[i]], PlaneWidth(i)) != 0)
          return false;
    return true;
  }
};

// Smooth content in every plane, whatever the format.
TPicture SmoothPicture(int format, int w, int h) {
  // Levels stay between 48 and 208, clear of both ends of the byte range. The term with `i` shifts
  // the wave from plane to plane, so swapped planes give a different picture.
  TPicture p(format, w, h);
  for (int i = 0; i < p.PlaneCount(); ++i)
    for (int y = 0; y < p.PlaneHeight(i); ++y)
      for (int x = 0; x < p.PlaneWidth(i); ++x)
        p.At(i, x, y) = static_cast<uint8_t>(128 + 80 * std::sin(x * 0.043 + y * 0.061 + i * 1.7));
  return p;
}

// Passes the source as one slice from row 0 to its full height, the only kind tvl_scale accepts.
int Scale(ZelsContext *ctx, const TPicture &src, TPicture &dst) {
  return tvl_scale(ctx, src.planes, src.strides, 0, src.height, dst.planes, dst.strides);
}

// Converts (no resize) with tarvelo.
TPicture Converted(const TPicture &src, int format, int flags = 0) {
  // When no context can be made the fill pattern is returned, after the failed expectation has
  // been recorded.
  TPicture dst(format, src.width, src.height);
  ZelsContext *ctx = tvl_getContext(src.width, src.height, src.format, src.width, src.height, format, flags,
                                    nullptr, nullptr, nullptr);
  EXPECT_NE(ctx, nullptr);
  if (ctx) {
    EXPECT_EQ(Scale(ctx, src, dst), 0);
    tvl_freeContext(ctx);
  }
  return dst;
}

// The default case answers RGB555 for whatever is not listed, so a format newly used with
// libswscale here needs a case of its own. The 16-bit formats are named as little-endian
// explicitly instead of following the machine.
AVPixelFormat AvFormat(int format) {
  switch (format) {
    case TVL_FMT_YUV420P:
      return AV_PIX_FMT_YUV420P;
    case TVL_FMT_YUV422P:
      return AV_PIX_FMT_YUV422P;
    case TVL_FMT_YUV444P:
      return AV_PIX_FMT_YUV444P;
    case TVL_FMT_YUV410P:
      return AV_PIX_FMT_YUV410P;
    case TVL_FMT_YUV411P:
      return AV_PIX_FMT_YUV411P;
    case TVL_FMT_YUVJ420P:
      return AV_PIX_FMT_YUVJ420P;
    case TVL_FMT_YUVJ422P:
      return AV_PIX_FMT_YUVJ422P;
    case TVL_FMT_YUVJ444P:
      return AV_PIX_FMT_YUVJ444P;
    case TVL_FMT_RGB24:
      return AV_PIX_FMT_RGB24;
    case TVL_FMT_BGR24:
      return AV_PIX_FMT_BGR24;
    case TVL_FMT_RGBA:
      return AV_PIX_FMT_RGBA;
    case TVL_FMT_BGRA:
      return AV_PIX_FMT_BGRA;
    case TVL_FMT_RGB565:
      return AV_PIX_FMT_RGB565LE;
    default:
      return AV_PIX_FMT_RGB555LE;
  }
}

TPicture SwscaleConverted(const TPicture &src, int format, int flags) {
  TPicture dst(format, src.width, src.height);
  // Accurate rounding and full horizontal chroma interpolation are added to the caller's flags, to
  // keep libswscale's own shortcuts out of the narrow tolerances.
  SwsContext *sws =
      sws_getContext(src.width, src.height, AvFormat(src.format), src.width, src.height, AvFormat(format),
                     flags | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  EXPECT_NE(sws, nullptr);
  sws_scale(sws, src.planes, src.strides, 0, src.height, dst.planes, dst.strides);
  sws_freeContext(sws);
  return dst;
}

// Captures the library's log lines.
std::mutex gLogMutex;
// Written by Capture and read by TLogCapture, under gLogMutex each time, because the callback may
// run on any thread that logs.
std::vector<std::string> gLog;
// The level is ignored. libavutil filters by level in its default callback only, so lines that
// would normally stay hidden arrive here too. Longer lines are cut at 511 characters.
void Capture(void *, int, const char *format, va_list args) {
  char line[512];
  vsnprintf(line, sizeof line, format, args);
  std::lock_guard lock(gLogMutex);
  gLog.emplace_back(line);
}
struct TLogCapture {
  // Starts from an empty log, so Has sees only lines written since this object was made. There is
  // one callback and one log, so two captures must not be alive together.
  TLogCapture() {
    std::lock_guard lock(gLogMutex);
    gLog.clear();
    av_log_set_callback(Capture);
  }
  ~TLogCapture() { av_log_set_callback(av_log_default_callback); }
  bool Has(const std::string &text) {
    std::lock_guard lock(gLogMutex);
    for (const auto &l : gLog)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// The name in the log line is the visible sign of which kernel was chosen. Flags of 0 fall back to
// linear under a name of their own, and the added 0x800 does not change what TVL_SPLINE picks.
TEST(ScaleContext, FlagsPickTheInterpolation) {
  const struct {
    int flags;
    const char *name;
  } cases[] = {{0, "Unknown, LINEAR used"},
               {TVL_FAST_BILINEAR, "LINEAR"},
               {TVL_BILINEAR, "LINEAR"},
               {TVL_BICUBIC, "CUBIC B05C03"},
               {TVL_BICUBIC | TVL_LANCZOS, "CUBIC B05C03"},  // the first listed bit wins
               {TVL_X, "SUPER"},
               {TVL_POINT, "NEAREST NEIGHBOUR"},
               {TVL_AREA, "LINEAR"},
               {TVL_BICUBLIN, "CUBIC"},
               {TVL_GAUSS, "CUBIC BSPLINE WITH EDGE SMOOTHING"},
               {TVL_SINC, "CUBIC CATMULLROM"},
               {TVL_LANCZOS, "LANCZOS"},
               {TVL_SPLINE | 0x800, "CUBIC BSPLINE"}};
  for (const auto &c : cases) {
    TLogCapture log;
    ZelsContext *ctx =
        tvl_getContext(64, 48, TVL_FMT_BGRA, 32, 24, TVL_FMT_BGRA, c.flags, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr) << c.flags;
    // The " - " before the name and the line break after it pin the whole name down; otherwise
    // "CUBIC" would also be found in "CUBIC B05C03".
    EXPECT_TRUE(
        log.Has(std::string("SCALER: Using single thread resampler, from 64x48 to 32x24 - ") + c.name + "\n"))
        << c.flags;
    tvl_freeContext(ctx);
  }
  // With a single OpenMP thread there is no threaded line to expect. TVL_THREADS without a count
  // asks for as many threads as OpenMP offers.
  if (omp_get_max_threads() >= 2) {
    TLogCapture log;
    ZelsContext *ctx = tvl_getContext(1920, 1080, TVL_FMT_BGRA, 960, 540, TVL_FMT_BGRA, TVL_THREADS, nullptr,
                                      nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(log.Has("SCALER: Using " + std::to_string(omp_get_max_threads()) +
                        " threads resampler, from 1920x1080 to 960x540 - Unknown, LINEAR used\n"));
    tvl_freeContext(ctx);
  }
}

TEST(ScaleContext, EqualFormatsAndSizesCopy) {
  for (int format : {TVL_FMT_BGRA, TVL_FMT_YUV420P, TVL_FMT_RGB24}) {
    // Odd in both directions, so the YUV420P copy has to include the rounded-up 17x11 chroma
    // planes.
    const TPicture src = SmoothPicture(format, 33, 21);
    const TPicture dst = Converted(src, format);
    EXPECT_TRUE(dst.SamePixels(src)) << format;
  }
}

TEST(ScaleContext, ContextsThatCannotWorkAreRefused) {
  // The last three cases overflow through the row length: 1 << 30 BGRA pixels take 2^32 bytes and
  // as many RGB24 pixels take 3 * 2^30. Luma rows of 1 << 29 bytes still fit an int, but the same
  // row as BGRA takes 2^31.
  const struct {
    int srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags;
  } cases[] = {
      {64, 48, 99, 64, 48, TVL_FMT_BGRA, 0},                 // unknown format
      {64, 48, TVL_FMT_YUYV422, 64, 48, TVL_FMT_BGRA, 0},    // packed YUV is not read
      {64, 48, TVL_FMT_BGRA, 32, 24, TVL_FMT_RGB565, 0},     // 16-bit pixels do not resize
      {64, 48, TVL_FMT_BGRA, 128, 96, TVL_FMT_BGRA, TVL_X},  // super-sampling only reduces
      {0, 48, TVL_FMT_BGRA, 32, 24, TVL_FMT_BGRA, 0},        // empty pictures
      {64, 48, TVL_FMT_BGRA, 32, -1, TVL_FMT_BGRA, 0},
      {1 << 30, 4, TVL_FMT_BGRA, 64, 48, TVL_FMT_BGRA, 0},  // rows of more bytes than a line size holds
      {64, 48, TVL_FMT_RGB24, 1 << 30, 2, TVL_FMT_RGB24, 0},
      {1 << 29, 2, TVL_FMT_YUV420P, 64, 48, TVL_FMT_BGRA, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(tvl_getContext(c.srcW, c.srcH, c.srcFormat, c.dstW, c.dstH, c.dstFormat, c.flags, nullptr,
                             nullptr, nullptr),
              nullptr)
        << c.srcFormat << " " << c.dstFormat << " " << c.flags;
  // The format refused above is accepted when both sides are equal, since a copy never has to
  // interpret the pixels.
  ZelsContext *copy =
      tvl_getContext(64, 48, TVL_FMT_YUYV422, 64, 48, TVL_FMT_YUYV422, 0, nullptr, nullptr, nullptr);
  EXPECT_NE(copy, nullptr);
  tvl_freeContext(copy);
  // A single pixel still has a chroma sample of its own.
  ZelsContext *tiny =
      tvl_getContext(64, 48, TVL_FMT_YUV420P, 1, 1, TVL_FMT_YUV420P, 0, nullptr, nullptr, nullptr);
  EXPECT_NE(tiny, nullptr);
  tvl_freeContext(tiny);
  // Freeing a null context must be harmless.
  tvl_freeContext(nullptr);
}

// Differences per plane of two pictures of one format.
int MaxPlaneDifference(const TPicture &a, const TPicture &b, int plane) {
  // `a` sets the bounds, so `b` must have its format and size. The bytes are widened to int before
  // the subtraction, so a negative difference does not wrap.
  int worst = 0;
  for (int y = 0; y < a.PlaneHeight(plane); ++y)
    for (int x = 0; x < a.PlaneWidth(plane); ++x)
      worst = std::max(worst, std::abs(a.At(plane, x, y) - b.At(plane, x, y)));
  return worst;
}

TEST(ScaleContext, ConversionsMatchSwscale) {
  const std::pair<int, int> pairs[] = {
      {TVL_FMT_YUV420P, TVL_FMT_BGRA},     {TVL_FMT_YUV420P, TVL_FMT_RGBA},
      {TVL_FMT_YUV420P, TVL_FMT_RGB24},    {TVL_FMT_YUV420P, TVL_FMT_BGR24},
      {TVL_FMT_YUVJ420P, TVL_FMT_BGRA},    {TVL_FMT_YUVJ422P, TVL_FMT_BGRA},
      {TVL_FMT_YUV422P, TVL_FMT_BGRA},     {TVL_FMT_YUV444P, TVL_FMT_RGB24},
      {TVL_FMT_YUV411P, TVL_FMT_BGRA},     {TVL_FMT_BGRA, TVL_FMT_YUV420P},
      {TVL_FMT_RGB24, TVL_FMT_YUV420P},    {TVL_FMT_BGR24, TVL_FMT_YUV420P},
      {TVL_FMT_RGB24, TVL_FMT_YUVJ420P},   {TVL_FMT_RGB24, TVL_FMT_YUVJ422P},
      {TVL_FMT_BGRA, TVL_FMT_YUV422P},     {TVL_FMT_YUVJ420P, TVL_FMT_YUV420P},
      {TVL_FMT_YUVJ422P, TVL_FMT_YUV420P}, {TVL_FMT_YUVJ444P, TVL_FMT_YUV420P},
      {TVL_FMT_YUV444P, TVL_FMT_YUV420P},  {TVL_FMT_YUV411P, TVL_FMT_YUV420P},
      {TVL_FMT_YUV410P, TVL_FMT_YUV420P},  {TVL_FMT_RGB565, TVL_FMT_YUV420P},
      {TVL_FMT_RGB555, TVL_FMT_YUV420P},
  };
  for (auto [from, to] : pairs) {
    // 16-bit pixels are made from smooth RGB, not byte by byte.
    const bool sixteen = from == TVL_FMT_RGB565 || from == TVL_FMT_RGB555;
    // A 16-bit pixel packs parts of three channels into two bytes, so bytes that change smoothly
    // would still give colours that jump.
    const TPicture src =
        sixteen ? Converted(SmoothPicture(TVL_FMT_RGB24, 96, 64), from) : SmoothPicture(from, 96, 64);
    const TPicture ours = Converted(src, to);
    TFormatInfo info, srcInfo;
    FormatInfo(to, &info);
    FormatInfo(from, &srcInfo);
    // Point sampling when chroma is only read; a filter where chroma is
    // reduced between planar layouts, where we average.
    const bool reduces =
        info.planar && srcInfo.planar && srcInfo.shiftX + srcInfo.shiftY < info.shiftX + info.shiftY;
    // YUV422P to YUV420P goes from a shift sum of 1 to 2 and is compared with the bilinear filter.
    // YUV410P to YUV420P goes from 4 to 2 and only reads chroma, so point sampling is the match.
    const TPicture theirs = SwscaleConverted(src, to, reduces ? SWS_BILINEAR : SWS_POINT);
    if (info.planar) {
      // libswscale widens 5-bit samples as v * 8 (white becomes Y 231), we as
      // v * 255 / 31: luma differs by a few levels there.
      EXPECT_LE(MaxPlaneDifference(ours, theirs, 0), sixteen ? 6 : 1) << from << " to " << to << ": luma";
      EXPECT_LE(MaxPlaneDifference(ours, theirs, 1), 3) << from << " to " << to << ": U";
      EXPECT_LE(MaxPlaneDifference(ours, theirs, 2), 3) << from << " to " << to << ": V";
    } else {
      EXPECT_LE(MaxPlaneDifference(ours, theirs, 0), 3) << from << " to " << to;
    }
    // The tolerance of 3 above would let an alpha of 252 pass; it has to be exactly 255.
    if (to == TVL_FMT_BGRA || to == TVL_FMT_RGBA) {
      for (int y = 0; y < ours.height; ++y)
        for (int x = 0; x < ours.width; ++x) ASSERT_EQ(ours.At(0, x * 4 + 3, y), 255) << "opaque alpha";
    }
  }
}

TEST(ScaleContext, VectorConversionGivesTheScalarBytes) {
  if (!StartInfo().avx2) GTEST_SKIP() << "no AVX2 on this processor";
  // AVX-512 is added only where the processor has it, as forcing that form elsewhere would run
  // instructions it lacks.
  std::vector<TFormLimit> forms{TFormLimit::kAvx2};
  if (StartInfo().avx512) forms.push_back(TFormLimit::kAvx512);
  std::vector<std::pair<int, int>> pairs;
  for (int from : {TVL_FMT_YUV420P, TVL_FMT_YUVJ420P, TVL_FMT_YUVJ422P})
    for (int to : {TVL_FMT_BGRA, TVL_FMT_RGBA, TVL_FMT_RGB24, TVL_FMT_BGR24}) pairs.emplace_back(from, to);
  for (int from : {TVL_FMT_BGRA, TVL_FMT_RGBA, TVL_FMT_RGB24})
    for (int to : {TVL_FMT_YUV420P, TVL_FMT_YUVJ420P, TVL_FMT_YUV422P}) pairs.emplace_back(from, to);
  // The widths lie below, on and just past multiples of 32, so rows with and without a remainder
  // after the last full vector both occur.
  for (auto [from, to] : pairs)
    for (auto [w, h] : {std::pair{2, 10}, {30, 10}, {32, 10}, {94, 10}, {64, 9}, {96, 7}, {33, 10}, {95, 9},
                        {130, 5}, {161, 3}}) {
      // Every level in every plane: the extremes of the fixed-point terms.
      // Odd heights leave a last luma row without its pair (YUV sources),
      // odd widths a last pixel without its chroma sample's other half.
      TPicture src(from, w, h);
      // Runs over the padding as well, which does no harm. The start is 0, 97, 194, 35 (291 -
      // 256), and i >> 3 shifts the sequence by one every 8 bytes, so it does not simply repeat
      // after 256.
      for (auto &plane : src.data)
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 97 + (i >> 3));
      ForceScalar(true);
      // Made once per pair and size, and the yardstick for each vector form below.
      const TPicture scalar = Converted(src, to);
      for (TFormLimit form : forms) {
        LimitForms(form);
        EXPECT_TRUE(Converted(src, to).SamePixels(scalar))
            << from << " to " << to << ", " << w << " x " << h << ", form " << static_cast<int>(form);
      }
      ForceScalar(false);
    }
}

TEST(ScaleContext, FullRangeKeepsSaturation) {
  // A saturated red in JPEG's full range comes back saturated (the analog
  // equations lost a third of it).
  TPicture red(TVL_FMT_YUVJ420P, 16, 16);
  // With the full-range equations this gives red 76 + 1.402 * 127 = 254, green 76 + 0.344 * 43 -
  // 0.714 * 127 = 0 and blue 76 - 1.772 * 43 = 0 after rounding, which is what the expectations
  // allow with a little slack.
  for (auto &p : red.data[0]) p = 76;
  for (auto &p : red.data[1]) p = 85;
  for (auto &p : red.data[2]) p = 255;
  const TPicture bgra = Converted(red, TVL_FMT_BGRA);
  // BGRA stores blue first, so red is byte 2 of the pixel.
  EXPECT_GE(bgra.At(0, 2, 0), 253);
  EXPECT_LE(bgra.At(0, 1, 0), 2);
  EXPECT_LE(bgra.At(0, 0, 0), 2);
}

// Borrows the planes without copying them, so the picture must outlive the view. Const is dropped
// on the way because the same struct serves as source and as target.
ZelsPicture View(const TPicture &p) {
  ZelsPicture v{};
  for (int i = 0; i < 4; ++i) v.planes[i] = p.planes[i], v.strides[i] = p.strides[i];
  v.format = p.format;
  v.width = p.width;
  v.height = p.height;
  return v;
}

TEST(ScaleContext, ThreadedBandsCoverEveryRow) {
  // Odd heights, fewer row pairs than threads, and chroma blocks of 4 rows.
  for (auto [from, to] : {std::pair{TVL_FMT_BGRA, TVL_FMT_YUV420P}, std::pair{TVL_FMT_YUV410P, TVL_FMT_BGRA},
                          std::pair{TVL_FMT_YUV410P, TVL_FMT_YUV420P}})
    for (int h : {33, 34, 7, 4})
      for (int bands : {1, 2, 3, 5}) {
        const TPicture src = SmoothPicture(from, 40, h);
        TPicture dst(to, 40, h);
        // The scratch space depends on the width and the number of bands, not on the height.
        std::vector<uint8_t> work(ConvertWorkSize(40, bands));
        // Called without a context, so the band count is the one chosen here. With 4 rows and 5
        // bands there are more bands than rows, and the result must still be whole.
        const int status = Convert(View(src), View(dst), bands, work.data());
        EXPECT_EQ(status, 0);
        const TPicture single = Converted(src, to);
        EXPECT_TRUE(dst.SamePixels(single))
            << from << " to " << to << ", " << h << " rows, " << bands << " bands";
      }
  // Through a context: an odd height converts whole.
  const TPicture src = SmoothPicture(TVL_FMT_BGRA, 512, 257);
  const TPicture single = Converted(src, TVL_FMT_YUV420P);
  // The shift binds tighter than the |, so this asks for threading with a count of 3.
  const TPicture banded = Converted(src, TVL_FMT_YUV420P, TVL_THREADS | 3 << TVL_THREAD_COUNT_SHIFT);
  EXPECT_TRUE(banded.SamePixels(single));
}

TEST(ScaleContext, ThreadCountIsClampedToTheBuffers) {
  // Large enough for more bands than there are threads.
  const TPicture src = SmoothPicture(TVL_FMT_BGRA, 1024, 768);
  // `single` comes from the context without threads and is the yardstick for both thread settings
  // of the other one.
  TPicture single(TVL_FMT_BGRA, 640, 480), many(TVL_FMT_BGRA, 640, 480);
  ZelsContext *a =
      tvl_getContext(1024, 768, TVL_FMT_BGRA, 640, 480, TVL_FMT_BGRA, TVL_LANCZOS, nullptr, nullptr, nullptr);
  ZelsContext *b = tvl_getContext(1024, 768, TVL_FMT_BGRA, 640, 480, TVL_FMT_BGRA,
                                  TVL_LANCZOS | TVL_THREADS | 2 << 18, nullptr, nullptr, nullptr);
  ASSERT_TRUE(a && b);
  // The call answers the count now in force: 1000 is cut down to what OpenMP offers, and 0 further
  // down asks for that maximum as well.
  EXPECT_EQ(tarvel_set_num_threads(b, 1000), omp_get_max_threads());
  EXPECT_EQ(Scale(a, src, single), 0);
  EXPECT_EQ(Scale(b, src, many), 0);
  EXPECT_TRUE(single.SamePixels(many));
  EXPECT_EQ(tarvel_set_num_threads(b, 0), omp_get_max_threads());
  // The same context scales again after its thread count was changed, and must still give the same
  // bytes.
  EXPECT_EQ(Scale(b, src, many), 0);
  EXPECT_TRUE(single.SamePixels(many));
  tvl_freeContext(a);
  tvl_freeContext(b);
}

TEST(ScaleContext, ConversionThenResize) {
  const TPicture src = SmoothPicture(TVL_FMT_YUV420P, 64, 48);
  for (int format : {TVL_FMT_RGB24, TVL_FMT_BGR24, TVL_FMT_BGRA, TVL_FMT_YUVJ420P}) {
    // In one context, and as two contexts one after the other.
    TPicture direct(format, 50, 30);
    ZelsContext *ctx =
        tvl_getContext(64, 48, TVL_FMT_YUV420P, 50, 30, format, TVL_SINC, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr) << format;
    EXPECT_EQ(Scale(ctx, src, direct), 0);
    tvl_freeContext(ctx);
    // Fixes the order inside a single context: it has to convert at the source size and resize
    // afterwards. Resizing first would round at other points and not give equal bytes.
    const TPicture converted = Converted(src, format);
    TPicture twoSteps(format, 50, 30);
    ctx = tvl_getContext(64, 48, format, 50, 30, format, TVL_SINC, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(Scale(ctx, converted, twoSteps), 0);
    tvl_freeContext(ctx);
    EXPECT_TRUE(direct.SamePixels(twoSteps)) << format;
  }
}

TEST(ScaleContext, PlanarResizeWorksPlaneByPlane) {
  const TPicture src = SmoothPicture(TVL_FMT_YUV420P, 64, 48);
  TPicture dst(TVL_FMT_YUV420P, 96, 72);
  // Format 0 is passed for pictures built as TVL_FMT_YUV420P, so this test depends on the two
  // being the same number.
  ZelsContext *ctx = tvl_getContext(64, 48, 0, 96, 72, 0, TVL_BICUBLIN, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(Scale(ctx, src, dst), 0);
  tvl_freeContext(ctx);
  // Luma with the cubic, chroma with the linear kernel.
  const TKernel kernels[] = {TKernel::Cubic, TKernel::Linear, TKernel::Linear};
  for (int plane = 0; plane < 3; ++plane) {
    // Each plane is treated as a picture with one channel. Pushing the samples row by row drops
    // the padding, since TImage keeps its rows without gaps.
    testing::TImage from{src.PlaneWidth(plane), src.PlaneHeight(plane), 1, {}};
    for (int y = 0; y < from.height; ++y)
      for (int x = 0; x < from.width; ++x) from.pixels.push_back(src.At(plane, x, y));
    testing::TImage to{
        dst.PlaneWidth(plane), dst.PlaneHeight(plane), 1,
        std::vector<uint8_t>(static_cast<size_t>(dst.PlaneWidth(plane)) * dst.PlaneHeight(plane))};
    ASSERT_EQ(testing::RunJob(testing::WholeJob(from, to, kernels[plane]), 1), 0);
    // No tolerance: the context must give exactly what the resampler gives for the plane alone.
    for (int y = 0; y < to.height; ++y)
      for (int x = 0; x < to.width; ++x) ASSERT_EQ(dst.At(plane, x, y), to.At(x, y, 0)) << plane;
  }
}

// Planes of `format` at w x h, each ending at a protected page.
TGuardedPlanes TightPlanes(int format, int w, int h, uint8_t fill) {
  TFormatInfo info;
  FormatInfo(format, &info);
  // Each entry is a row length in bytes and a number of rows. For YUV420P at 101x75 that is 101x75
  // followed by twice 51x38.
  std::vector<std::pair<int, int>> sizes;
  if (!info.planar) {
    sizes.emplace_back(w * info.bytesPerPixel, h);
  } else {
    sizes.emplace_back(w, h);
    for (int i = 0; i < 2; ++i) sizes.emplace_back(ChromaSize(w, info.shiftX), ChromaSize(h, info.shiftY));
  }
  return TGuardedPlanes(sizes, fill);
}

// A copy of `p` in planes that end at protected pages.
TGuardedPlanes Tight(const TPicture &p) {
  // Copied row by row, because the padded line sizes of `p` differ from those of the tight planes.
  TGuardedPlanes t = TightPlanes(p.format, p.width, p.height, 0);
  for (int i = 0; i < p.PlaneCount(); ++i)
    for (int y = 0; y < p.PlaneHeight(i); ++y)
      std::memcpy(t.Row(i, y), &p.data[i][static_cast<size_t>(y) * p.strides[i]], p.PlaneWidth(i));
  return t;
}

// Random format pairs, sizes and flags: a context either is refused or
// converts and resizes inside the caller's planes, which end at protected
// pages (the sanitizers watch the rest).
TEST(ScaleContext, RandomContextsWorkOrAreRefused) {
  const int formats[] = {TVL_FMT_YUV420P,  TVL_FMT_RGB24,    TVL_FMT_BGR24,   TVL_FMT_YUV422P,
                         TVL_FMT_YUV444P,  TVL_FMT_YUV410P,  TVL_FMT_YUV411P, TVL_FMT_YUVJ420P,
                         TVL_FMT_YUVJ422P, TVL_FMT_YUVJ444P, TVL_FMT_RGBA,    TVL_FMT_BGRA,
                         TVL_FMT_RGB565,   TVL_FMT_RGB555};
  // The seed is fixed, so a failure can be repeated with the same library. The standard fixes the
  // generator's output but not the distribution's, so other standard libraries may draw other
  // cases.
  std::mt19937 rng(1214);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int made = 0;
  for (int i = 0; i < 150; ++i) {
    const int from = formats[pick(0, 13)], to = formats[pick(0, 13)];
    const int srcW = pick(1, 37), srcH = pick(1, 37);
    // Each side keeps the source size about half of the time. Independent sizes would almost never
    // match, and conversions without a resize would hardly be tested.
    const int dstW = pick(0, 1) ? srcW : pick(1, 37), dstH = pick(0, 1) ? srcH : pick(1, 37);
    const int flags =
        (1 << pick(0, 11)) | (pick(0, 1) ? TVL_THREADS | pick(0, 31) << TVL_THREAD_COUNT_SHIFT : 0);
    ZelsContext *ctx = tvl_getContext(srcW, srcH, from, dstW, dstH, to, flags, nullptr, nullptr, nullptr);
    // A refusal is a valid outcome here; the count checked after the loop keeps the test from
    // passing because everything was refused.
    if (!ctx) continue;
    ++made;
    const TGuardedPlanes src = Tight(SmoothPicture(from, srcW, srcH));
    TGuardedPlanes dst = TightPlanes(to, dstW, dstH, 0);
    EXPECT_EQ(tvl_scale(ctx, src.planes, src.strides, 0, srcH, dst.planes, dst.strides), 0) << from << " " << srcW << "x" << srcH << " to " << to << " " << dstW
                                       << "x" << dstH << " flags " << flags;
    tvl_freeContext(ctx);
  }
  EXPECT_GT(made, 50);
}

TEST(ScaleContext, BadCallsFail) {
  ZelsContext *ctx = tvl_getContext(16, 16, TVL_FMT_BGRA, 8, 8, TVL_FMT_BGRA, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  TPicture src = SmoothPicture(TVL_FMT_BGRA, 16, 16), dst(TVL_FMT_BGRA, 8, 8);
  // Four null planes with otherwise valid arguments.
  uint8_t *none[4] = {};
  EXPECT_EQ(tvl_scale(ctx, none, src.strides, 0, 16, dst.planes, dst.strides), -1);
  EXPECT_EQ(tvl_scale(nullptr, src.planes, src.strides, 0, 16, dst.planes, dst.strides), -1);
  // The same context must still work after the refused call.
  EXPECT_EQ(tvl_scale(ctx, src.planes, src.strides, 0, 16, dst.planes, dst.strides), 0);
  tvl_freeContext(ctx);
  EXPECT_EQ(tarvel_version(), 66048);
  EXPECT_EQ(tarvel_set_num_threads(nullptr, 4), 0);
}


TEST(ScaleContext, OnlyWholePicturesAreScaled) {
  ZelsContext *ctx =
      tvl_getContext(64, 64, TVL_FMT_YUV420P, 48, 48, TVL_FMT_BGRA, TVL_BILINEAR, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  // 32 rows of a 64-row picture, in planes that end after them.
  const TGuardedPlanes slice({{64, 32}, {32, 16}, {32, 16}}, 128);
  TGuardedPlanes dst = TightPlanes(TVL_FMT_BGRA, 48, 48, 0);
  // In turn: the upper half, the lower half, no rows, a start before the picture, one row too
  // many, and a range that runs past the end. The planes stop after 32 rows, so a call that read
  // on before refusing would hit the protected page.
  for (auto [y, h] : {std::pair{0, 32}, {32, 32}, {0, 0}, {-1, 65}, {0, 65}, {16, 64}})
    EXPECT_EQ(tvl_scale(ctx, slice.planes, slice.strides, y, h, dst.planes, dst.strides), -1) << y << " " << h;
  const TGuardedPlanes whole({{64, 64}, {32, 32}, {32, 32}}, 128);
  // The refused calls must leave the context usable for a whole picture.
  EXPECT_EQ(tvl_scale(ctx, whole.planes, whole.strides, 0, 64, dst.planes, dst.strides), 0);
  tvl_freeContext(ctx);
}

// BT.601 in double precision: what the fixed-point conversions approximate.
struct TRange {
  // Turns full-scale values into stored levels: luma is yOffset + yScale * Y and chroma is 128 +
  // cScale * C.
  double yOffset, yScale, cScale;
};
TRange RangeOf(bool full) {
  // Video range puts luma at 16 to 16 + 219 = 235 and chroma at 128 - 112 to 128 + 112.
  return full ? TRange{0, 1, 1} : TRange{16, 219.0 / 255, 224.0 / 255};
}
// The weights add up to 1, so a grey pixel has its own level as luma and no chroma.
constexpr double kKr = 0.299, kKb = 0.114, kKg = 1 - kKr - kKb;

// Rounds before clamping, so 255.5 becomes 256 and then 255. The bounds are long because
// std::clamp takes one type and lround returns long.
uint8_t Level(double v) {
  return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// RGB (R, G, B byte order of `bytes` per pixel) to planar YUV: luma of every
// pixel, chroma of each block's pixels inside the picture.
TPicture ReferenceToYuv(const TPicture &rgb, int bytes, int rIndex, int bIndex, int format) {
  TFormatInfo info;
  FormatInfo(format, &info);
  const TRange r = RangeOf(info.fullRange);
  TPicture yuv(format, rgb.width, rgb.height);
  const auto channel = [&](int x, int y, int c) { return double(rgb.At(0, x * bytes + c, y)); };
  const auto red = [&](int x, int y) { return channel(x, y, rIndex); };
  // Green is byte 1 in RGB24, BGRA and RGBA alike, so only red and blue need an index.
  const auto green = [&](int x, int y) { return channel(x, y, 1); };
  const auto blue = [&](int x, int y) { return channel(x, y, bIndex); };
  for (int y = 0; y < rgb.height; ++y)
    for (int x = 0; x < rgb.width; ++x)
      yuv.At(0, x, y) =
          Level(r.yOffset + r.yScale * (kKr * red(x, y) + kKg * green(x, y) + kKb * blue(x, y)));
  for (int cy = 0; cy < yuv.PlaneHeight(1); ++cy)
    for (int cx = 0; cx < yuv.PlaneWidth(1); ++cx) {
      double sr = 0, sg = 0, sb = 0;
      int n = 0;
      // The bounds stop at the picture's edge. At width 101 with shiftX 1 the last chroma column,
      // 50, would cover x = 100 and 101 but takes only 100, and `n` counts just the pixels taken.
      // Since chroma sizes are rounded up, each block holds at least one pixel and `n` is not 0.
      for (int y = cy << info.shiftY; y < std::min(rgb.height, (cy + 1) << info.shiftY); ++y)
        for (int x = cx << info.shiftX; x < std::min(rgb.width, (cx + 1) << info.shiftX); ++x)
          sr += red(x, y), sg += green(x, y), sb += blue(x, y), ++n;
      sr /= n, sg /= n, sb /= n;
      const double luma = kKr * sr + kKg * sg + kKb * sb;
      // Pure blue has luma 0.114 * 255 = 29.07, so (255 - 29.07) / 1.772 = 127.5; scaled to video
      // range that is 112, giving U = 240, the top of that range.
      yuv.At(1, cx, cy) = Level(128 + r.cScale * (sb - luma) / (2 * (1 - kKb)));
      yuv.At(2, cx, cy) = Level(128 + r.cScale * (sr - luma) / (2 * (1 - kKr)));
    }
  return yuv;
}

// Planar YUV to 32-bit pixels (B, G, R, A), each pixel with its block's chroma.
TPicture ReferenceToBgra(const TPicture &yuv) {
  TFormatInfo info;
  FormatInfo(yuv.format, &info);
  const TRange r = RangeOf(info.fullRange);
  TPicture bgra(TVL_FMT_BGRA, yuv.width, yuv.height);
  for (int y = 0; y < yuv.height; ++y)
    for (int x = 0; x < yuv.width; ++x) {
      // Undoes the offset and scale of the stored levels first, so the formulas below work on
      // full-range values for both kinds of source.
      const double luma = (yuv.At(0, x, y) - r.yOffset) / r.yScale;
      // Shifting the coordinates picks the sample of the block that holds the pixel, with no
      // interpolation between blocks.
      const double u = (yuv.At(1, x >> info.shiftX, y >> info.shiftY) - 128) / r.cScale;
      const double v = (yuv.At(2, x >> info.shiftX, y >> info.shiftY) - 128) / r.cScale;
      const double red = luma + 2 * (1 - kKr) * v, blue = luma + 2 * (1 - kKb) * u;
      // Solves the luma equation for green, using red and blue before they are rounded or clamped.
      const double green = (luma - kKr * red - kKb * blue) / kKg;
      bgra.At(0, 4 * x, y) = Level(blue);
      bgra.At(0, 4 * x + 1, y) = Level(green);
      bgra.At(0, 4 * x + 2, y) = Level(red);
      bgra.At(0, 4 * x + 3, y) = 255;
    }
  return bgra;
}

// Converts `src` into planes that end at protected pages; answers the
// status and the result copied out.
int ConvertTight(const TPicture &src, int format, TPicture *out, int flags = 0) {
  const int w = src.width, h = src.height;
  const TGuardedPlanes in = Tight(src);
  TGuardedPlanes dst = TightPlanes(format, w, h, 0);
  ZelsContext *ctx = tvl_getContext(w, h, src.format, w, h, format, flags, nullptr, nullptr, nullptr);
  // Unlike the 0 and -1 of tvl_scale, this says that no context could be made; `*out` is then left
  // as it was.
  if (!ctx) return -100;
  const int status = tvl_scale(ctx, in.planes, in.strides, 0, h, dst.planes, dst.strides);
  tvl_freeContext(ctx);
  *out = TPicture(format, w, h);
  // Copied back into a padded picture, so the comparisons can use TPicture's accessors.
  for (int i = 0; i < out->PlaneCount(); ++i)
    for (int y = 0; y < out->PlaneHeight(i); ++y)
      std::memcpy(&out->At(i, 0, y), dst.Row(i, y), out->PlaneWidth(i));
  return status;
}

// Takes the low byte of the raw generator output without a distribution, so a seed gives the same
// picture with every standard library.
TPicture NoisePicture(int format, int w, int h, unsigned seed) {
  TPicture p(format, w, h);
  std::mt19937 rng(seed);
  for (int i = 0; i < p.PlaneCount(); ++i)
    for (int y = 0; y < p.PlaneHeight(i); ++y)
      for (int x = 0; x < p.PlaneWidth(i); ++x) p.At(i, x, y) = static_cast<uint8_t>(rng());
  return p;
}

// Odd sizes: the last chroma row and column are samples of their own, made
// from the pixels they cover and read for those pixels only.
TEST(ScaleContext, OddSizesConvertEveryChromaSample) {
  // Includes a single pixel, sizes smaller than one 4x4 chroma block, and widths just past 32 and
  // 64.
  const std::pair<int, int> sizes[] = {{101, 75}, {1, 1}, {3, 5}, {7, 2}, {34, 9}, {66, 3}};
  const int planar[] = {TVL_FMT_YUV420P, TVL_FMT_YUV422P, TVL_FMT_YUV410P, TVL_FMT_YUV411P,
                        TVL_FMT_YUVJ420P};
  for (auto [w, h] : sizes)
    for (int to : planar)
      for (auto [from, bytes, ri, bi] : {std::tuple{TVL_FMT_BGRA, 4, 2, 0}, std::tuple{TVL_FMT_RGB24, 3, 0, 2},
                                         std::tuple{TVL_FMT_RGBA, 4, 0, 2}}) {
        // Opaque pixels: alpha plays no part in the chroma.
        TPicture src = NoisePicture(from, w, h, 5 + w);
        if (bytes == 4)
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) src.At(0, 4 * x + 3, y) = 255;
        // Only a placeholder, since TPicture has no default constructor; ConvertTight replaces it
        // with one of the right size.
        TPicture ours(to, 1, 1);
        ASSERT_EQ(ConvertTight(src, to, &ours), 0) << from << " to " << to << " " << w << "x" << h;
        const TPicture ref = ReferenceToYuv(src, bytes, ri, bi, to);
        for (int plane = 0; plane < 3; ++plane)
          EXPECT_LE(MaxPlaneDifference(ours, ref, plane), 1)
              << from << " to " << to << " " << w << "x" << h << " plane " << plane;
      }
  for (auto [w, h] : sizes)
    for (int from : planar) {
      // Chroma kept to where video-range pictures keep it: no clipping.
      TPicture src = NoisePicture(from, w, h, 9 + h);
      for (int i = 0; i < 3; ++i)
        for (int y = 0; y < src.PlaneHeight(i); ++y)
          for (int x = 0; x < src.PlaneWidth(i); ++x)
            src.At(i, x, y) = static_cast<uint8_t>(i ? 96 + src.At(i, x, y) % 64 : 40 + src.At(i, x, y) % 160);
      TPicture ours(TVL_FMT_BGRA, 1, 1);
      ASSERT_EQ(ConvertTight(src, TVL_FMT_BGRA, &ours), 0) << from << " " << w << "x" << h;
      EXPECT_LE(MaxPlaneDifference(ours, ReferenceToBgra(src), 0), 1) << from << " " << w << "x" << h;
    }
}

// A conversion and a resize to odd sizes write every sample of the planes
// as libavutil lays them out, and stay inside them.
TEST(ScaleContext, OddSizesResizeEveryPlaneWhole) {
  const struct {
    int from, srcW, srcH, to, dstW, dstH, flags;
  } cases[] = {
      {TVL_FMT_BGRA, 640, 480, TVL_FMT_YUV420P, 321, 241, TVL_BILINEAR},
      {TVL_FMT_RGB24, 101, 75, TVL_FMT_YUV420P, 55, 33, TVL_BICUBIC},
      {TVL_FMT_YUV420P, 101, 75, TVL_FMT_YUV420P, 203, 151, TVL_LANCZOS},
      {TVL_FMT_YUV420P, 101, 75, TVL_FMT_BGRA, 51, 37, TVL_BILINEAR},
      {TVL_FMT_YUV422P, 77, 41, TVL_FMT_RGB24, 39, 21, TVL_SINC},
      {TVL_FMT_YUV420P, 99, 63, TVL_FMT_YUV420P, 33, 21, TVL_BILINEAR | TVL_THREADS | 4 << TVL_THREAD_COUNT_SHIFT},
  };
  for (const auto &c : cases) {
    const TPicture src = SmoothPicture(c.from, c.srcW, c.srcH);
    const TGuardedPlanes in = Tight(src);
    // 0 is no level a video-range conversion writes: left over, it shows.
    TGuardedPlanes out = TightPlanes(c.to, c.dstW, c.dstH, 0);
    ZelsContext *ctx =
        tvl_getContext(c.srcW, c.srcH, c.from, c.dstW, c.dstH, c.to, c.flags, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(tvl_scale(ctx, in.planes, in.strides, 0, c.srcH, out.planes, out.strides), 0);
    tvl_freeContext(ctx);
    TPicture theirs(c.to, c.dstW, c.dstH);
    // The yardstick is bilinear in each case, whatever kernel `c.flags` picks for tarvelo, which
    // is why the limit below is wide. It works on the padded pictures, not on the tight planes.
    SwsContext *sws = sws_getContext(c.srcW, c.srcH, AvFormat(c.from), c.dstW, c.dstH, AvFormat(c.to),
                                     SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    sws_scale(sws, src.planes, src.strides, 0, c.srcH, theirs.planes, theirs.strides);
    sws_freeContext(sws);
    TFormatInfo info;
    FormatInfo(c.to, &info);
    for (int i = 0; i < (info.planar ? 3 : 1); ++i) {
      int worst = 0, unwritten = 0;
      for (int y = 0; y < theirs.PlaneHeight(i); ++y)
        for (int x = 0; x < theirs.PlaneWidth(i); ++x) {
          const uint8_t v = out.Row(i, y)[x];
          // Counted for planar targets only, because a packed RGB sample may rightly be 0.
          if (info.planar && v == 0) ++unwritten;
          worst = std::max(worst, std::abs(v - theirs.At(i, x, y)));
        }
      EXPECT_EQ(unwritten, 0) << c.from << " to " << c.to << " plane " << i;
      // Different kernels and chroma sitings: near, not equal.
      EXPECT_LE(worst, 24) << c.from << " to " << c.to << " plane " << i;
    }
  }
}

}  // namespace
}  // namespace tarvelo
