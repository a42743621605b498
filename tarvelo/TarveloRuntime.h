// What every part of tarvelo shares: logging and allocation through libavutil
// (so a host that captures libavutil's log sees ours too), the start status,
// the processor's vector extensions and the split of rows into bands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvelo {

inline constexpr int kLogError = 16;  // libavutil's AV_LOG_ERROR
inline constexpr int kLogInfo = 32;   // libavutil's AV_LOG_INFO

void Log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Aligned blocks from libavutil; nullptr when the allocation fails.
void *Alloc(size_t size);
void *AllocZeroed(size_t size);
void Release(void *block);

// Set once by the start code when the library is loaded.
struct TStartInfo {
  int status = 0;      // 0 when the start code ran and found a usable processor
  bool avx2 = false;   // the AVX2 forms may be used
  int maxThreads = 1;  // the OpenMP maximum at load time
};
const TStartInfo &StartInfo();
// Tests flip this to run the scalar reference forms through the public paths.
void ForceScalar(bool scalar);
bool UseAvx2();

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

}  // namespace tarvelo
