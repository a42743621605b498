#include "TarveloRuntime.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "tarvelo.h"

namespace tarvelo {
namespace {

// The file version, readable in the file itself (`strings libtarvelo.so`).
[[gnu::used]] const char kFileVersion[] =
    "tarvel " TARVELO_FILE_VERSION " Image color conversion / resampler";

TStartInfo gStart;
std::atomic<bool> gForceScalar{false};

// Runs when the library is loaded. Nothing here can fail a load: the status
// is kept and logged, and the entry points fall back to the scalar forms.
__attribute__((constructor)) void StartLibrary() {
  __builtin_cpu_init();
  gStart.avx2 = __builtin_cpu_supports("avx2");
  gStart.maxThreads = omp_get_max_threads();
  gStart.status = __builtin_cpu_supports("sse2") ? 0 : TVL_STS_UNSUPPORTED;
  Log(kLogInfo, "Static init has returned %d (0x%Xh) - omp threads available %d\n", gStart.status,
      static_cast<unsigned>(gStart.status), gStart.maxThreads);
}

}  // namespace

void Log(int level, const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  av_log(nullptr, level, "%s", text);
}

void *Alloc(size_t size) {
  return av_malloc(size);
}
void *AllocZeroed(size_t size) {
  return av_mallocz(size);
}
void Release(void *block) {
  av_free(block);
}

const TStartInfo &StartInfo() {
  return gStart;
}
void ForceScalar(bool scalar) {
  gForceScalar = scalar;
}
bool UseAvx2() {
  return gStart.avx2 && !gForceScalar.load(std::memory_order_relaxed);
}

TBand BandRows(int rows, int bands, int t, int align) {
  const int per = rows / align / bands * align;
  const int first = t * per;
  return {first, t == bands - 1 ? rows - first : per};
}

int WorthwhileBands(int64_t pixels, int threads) {
  return static_cast<int>(std::clamp<int64_t>(pixels / kMinPixelsPerBand, 1, std::max(threads, 1)));
}

int UsableBands(int rows, int threads, int align) {
  const int units = rows / align;
  return std::max(1, std::min(threads, units));
}

}  // namespace tarvelo

extern "C" __attribute__((visibility("default"))) int tarvel_version(void) {
  return TARVEL_VERSION;
}
