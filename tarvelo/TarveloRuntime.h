// What every part of tarvelo shares: logging and allocation through libavutil
// (so a host that captures libavutil's log sees ours too), the start status,
// the processor's vector extensions and the split of rows into bands.
#pragma once

#include <omp.h>

#include <cstddef>
#include <cstdint>
#if defined(__SANITIZE_THREAD__)
#include <pthread.h>

#include <thread>
#include <vector>
#endif

namespace tarvelo {

inline constexpr int kLogError = 16;  // libavutil's AV_LOG_ERROR
// Reports of how the library works (the start status, the threads a scaler
// uses) go out at libavutil's AV_LOG_VERBOSE: a host that installs its own
// log callback receives them, while libavutil's default callback, which
// prints from AV_LOG_INFO up, keeps a program that merely loads the library
// silent.
inline constexpr int kLogVerbose = 40;  // libavutil's AV_LOG_VERBOSE

void Log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Aligned blocks from libavutil; nullptr when the allocation fails.
void *Alloc(size_t size);
void *AllocZeroed(size_t size);
void Release(void *block);

// Set once by the start code when the library is loaded.
struct TStartInfo {
  int status = 0;       // 0 when the start code ran and found a usable processor
  bool avx2 = false;    // the AVX2 forms may be used
  bool avx512 = false;  // AVX-512 BW, VL and VBMI on 256-bit vectors, with the OS saving their state
  int maxThreads = 1;   // the OpenMP maximum at load time
};
const TStartInfo &StartInfo();
// The most capable forms the entry points may pick; tests lower it to run
// each form through the public paths.
enum class TFormLimit { kScalar, kAvx2, kAvx512 };
void LimitForms(TFormLimit limit);
// LimitForms(kScalar), or no limit again.
void ForceScalar(bool scalar);
bool UseAvx2();
bool UseAvx512();

// Rows [first, first + count) of band t when `rows` are split into `bands`
// bands: every band has rows div bands rows, the last one the rest as well.
// `align` (a power of two) keeps every band start on a multiple of it, so
// that subsampled chroma rows are never shared between bands.
struct TBand {
  int first;
  int count;
};
TBand BandRows(int rows, int bands, int t, int align = 1);
// The number of bands worth using: at most `threads`, at most one per `align`
// rows, at least 1.
int UsableBands(int rows, int threads, int align = 1);
// At most `threads` bands, each with at least kMinPixelsPerBand of `pixels`
// (the pixels read and written): handing out less work costs more than it
// saves, and far more when the machine is busy and the team's threads wait
// for a core.
inline constexpr int64_t kMinPixelsPerBand = 32 * 1024;
int WorthwhileBands(int64_t pixels, int threads);

// Runs fn(t, count) for the bands t < count on an OpenMP team of `bands`
// threads, the caller's thread among them (count is the team's real size);
// one band runs on the caller alone. ThreadSanitizer cannot see libgomp's
// fork and join, so its builds run the bands on plain threads instead.
template <typename Fn>
void RunBands(int bands, Fn &&fn) {
  if (bands <= 1) {
    fn(0, 1);
    return;
  }
#if defined(__SANITIZE_THREAD__)
  std::vector<std::thread> team;
  for (int t = 1; t < bands; ++t)
    team.emplace_back([&fn, t, bands] {
      pthread_setname_np(pthread_self(), "tarvelo band");
      fn(t, bands);
    });
  fn(0, bands);
  for (auto &thread : team) thread.join();
#else
#pragma omp parallel num_threads(bands)
  fn(omp_get_thread_num(), omp_get_num_threads());
#endif
}

}  // namespace tarvelo
