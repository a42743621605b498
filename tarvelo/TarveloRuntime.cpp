#include "TarveloRuntime.h"

#include <cpuid.h>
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
std::atomic<TFormLimit> gLimit{TFormLimit::kAvx512};

// AVX-512 BW, VL and VBMI in cpuid, and the OS saving the opmask and upper
// register state (XCR0 bits 1, 2, 5, 6, 7): without the latter the
// instructions fault although the processor has them.
bool HasAvx512BwVlVbmi() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  if (!(b & bit_AVX512F) || !(b & bit_AVX512BW) || !(b & bit_AVX512VL) || !(c & bit_AVX512VBMI)) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  constexpr unsigned kStates = 0x2 | 0x4 | 0x20 | 0x40 | 0x80;
  return (lo & kStates) == kStates;
}

// Runs when the library is loaded. Nothing here can fail a load: the status
// is kept and logged, and the entry points fall back to the scalar forms.
__attribute__((constructor)) void StartLibrary() {
  __builtin_cpu_init();
  gStart.avx2 = __builtin_cpu_supports("avx2");
  gStart.avx512 = gStart.avx2 && HasAvx512BwVlVbmi();
  gStart.maxThreads = omp_get_max_threads();
  gStart.status = __builtin_cpu_supports("sse2") ? 0 : TVL_STS_UNSUPPORTED;
  Log(kLogVerbose, "Static init has returned %d (0x%Xh) - omp threads available %d\n", gStart.status,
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
void LimitForms(TFormLimit limit) {
  gLimit = limit;
}
void ForceScalar(bool scalar) {
  LimitForms(scalar ? TFormLimit::kScalar : TFormLimit::kAvx512);
}
bool UseAvx2() {
  return gStart.avx2 && gLimit.load(std::memory_order_relaxed) >= TFormLimit::kAvx2;
}
bool UseAvx512() {
  return gStart.avx512 && gLimit.load(std::memory_order_relaxed) >= TFormLimit::kAvx512;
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
