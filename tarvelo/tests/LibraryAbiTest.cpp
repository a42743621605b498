// Loads the built libraries by path, as the programs do, and calls each of
// the nine entry points through dlsym.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}
#include <omp.h>

#include "TestPictures.h"
#include "tarvelo.h"

namespace {

// The types are taken from the header's declarations, so the calls below follow its signatures;
// dlsym itself checks only names.
struct TEntryPoints {
  decltype(&tvl_getContext) getContext;
  decltype(&tvl_scale) scale;
  decltype(&tvl_freeContext) freeContext;
  decltype(&tarvel_version) version;
  decltype(&tarvel_set_num_threads) setNumThreads;
  decltype(&ResizeBitmap32) resize;
  decltype(&ResizeBitmap32omp) resizeOmp;
  decltype(&ResizeBitmap32WithMasterAlpha) resizeAlpha;
  decltype(&ippiFilter_bmp32) filter;
};

// T is deduced from the member passed in, which gives the untyped address its signature. The
// result is false when the library does not export the name.
template <typename T>
bool Bind(void *lib, const char *name, T *fn) {
  *fn = reinterpret_cast<T>(dlsym(lib, name));
  return *fn != nullptr;
}

// The parameter is the path handed to dlopen.
class LibraryAbi : public ::testing::TestWithParam<const char *> {};

// Globals, because libavutil's callback is a plain function pointer with no argument for the
// test's own data.
std::string gStartLine;
int gStartLevel = 0;
// Keeps only the start line and drops other messages logged meanwhile. vsnprintf cuts longer lines
// to the buffer.
void CaptureStart(void *, int level, const char *format, va_list args) {
  char line[256];
  vsnprintf(line, sizeof line, format, args);
  if (std::strstr(line, "Static init")) {
    gStartLine = line;
    gStartLevel = level;
  }
}

TEST_P(LibraryAbi, EveryEntryPointAnswers) {
  // The start code reports through libavutil's log as the library loads.
  gStartLine.clear();
  // Must be set before dlopen, which runs the library's start code before it returns.
  av_log_set_callback(CaptureStart);
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
  void *lib = dlopen(GetParam(), RTLD_NOW | RTLD_LOCAL);
  av_log_set_callback(av_log_default_callback);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_EQ(gStartLine, "Static init has returned 0 (0x0h) - omp threads available " +
                            std::to_string(omp_get_max_threads()) + "\n");
  // Below what libavutil's default callback prints: loading stays silent.
  EXPECT_GT(gStartLevel, av_log_get_level());
  TEntryPoints e{};
  // ASSERT ends the test at a missing name, before a null pointer could be called.
  ASSERT_TRUE(Bind(lib, "tvl_getContext", &e.getContext) && Bind(lib, "tvl_scale", &e.scale) &&
              Bind(lib, "tvl_freeContext", &e.freeContext) && Bind(lib, "tarvel_version", &e.version) &&
              Bind(lib, "tarvel_set_num_threads", &e.setNumThreads) &&
              Bind(lib, "ResizeBitmap32", &e.resize) && Bind(lib, "ResizeBitmap32omp", &e.resizeOmp) &&
              Bind(lib, "ResizeBitmap32WithMasterAlpha", &e.resizeAlpha) &&
              Bind(lib, "ippiFilter_bmp32", &e.filter));
  // Inner names stay inside.
  EXPECT_EQ(dlsym(lib, "_ZN7tarvelo6ResizeERKNS_10TResizeJobEiPv"), nullptr);

  EXPECT_EQ(e.version(), 0x10200);
  const auto src = tarvelo::testing::NoiseImage(16, 12);
  std::vector<uint8_t> dst(8 * 6 * 4), expected(8 * 6 * 4);

  ZelsContext *ctx =
      e.getContext(16, 12, TVL_FMT_BGRA, 8, 6, TVL_FMT_BGRA, TVL_LANCZOS, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_GE(e.setNumThreads(ctx, 2), 1);
  // BGRA is packed, so only the first plane is filled in; the other entries are null.
  const uint8_t *srcPlanes[4] = {src.pixels.data()};
  const int srcStrides[4] = {16 * 4}, dstStrides[4] = {8 * 4};
  uint8_t *dstPlanes[4] = {dst.data()};
  // The slice must be the whole source, rows 0 to 12, or the call answers -1.
  EXPECT_EQ(e.scale(ctx, srcPlanes, srcStrides, 0, 12, dstPlanes, dstStrides), 0);
  e.freeContext(ctx);
  // Freeing a null context must be harmless.
  e.freeContext(nullptr);
  // The loaded library computes what the code under test computes.
  ASSERT_EQ(ResizeBitmap32omp(src.pixels.data(), 16, 12, 0, 0, 16, 12, expected.data(), 8, 6, 0, 0, 8, 6, 0.5,
                              0.5, TVL_INTER_LANCZOS),
            0);
  EXPECT_EQ(dst, expected);

  EXPECT_EQ(e.resizeOmp(src.pixels.data(), 16, 12, 0, 0, 16, 12, dst.data(), 8, 6, 0, 0, 8, 6, 0.5, 0.5,
                        TVL_INTER_LANCZOS | TVL_INTER_PARALLEL),
            0);
  EXPECT_EQ(dst, expected);
  // A null rectangle stands for the whole destination, which gives the factors 0.5 again. Success
  // is 1 here.
  EXPECT_EQ(e.resize(src.pixels.data(), 16, 12, 0, 0, 16, 12, dst.data(), 8, 6, nullptr, TVL_INTER_LANCZOS),
            1);
  EXPECT_EQ(dst, expected);
  // With both alphas at 255 the source covers the destination, so the plain resize is expected.
  EXPECT_EQ(e.resizeAlpha(src.pixels.data(), 16, 12, 0, 0, 16, 12, 255, dst.data(), 8, 6, nullptr, 255,
                          TVL_INTER_LANCZOS, TVL_ALPHA_OVER),
            0);
  EXPECT_EQ(dst, expected);
  // A single coefficient of 1 with divisor 1 copies the top left 8 x 6 pixels.
  const int32_t identity[] = {1};
  EXPECT_EQ(e.filter(src.pixels.data(), 16 * 4, dst.data(), 8 * 4, 8, 6, identity, 1, 1, 0, 0, 1), 0);
  // Destination rows are 32 bytes apart, source rows 64.
  for (int y = 0; y < 6; ++y)
    EXPECT_TRUE(std::equal(dst.begin() + y * 32, dst.begin() + y * 32 + 32, src.pixels.begin() + y * 64));
  // Comes last, since the pointers in e are invalid once the library is unloaded.
  dlclose(lib);
}

// Runs the whole test once for each library path.
INSTANTIATE_TEST_SUITE_P(BothNames, LibraryAbi, ::testing::Values(TARVELO_LIBRARY, KORVAX_LIBRARY));

}  // namespace
