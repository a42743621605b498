#pragma once
// Benchmarks that run each case on several sides (ours, a peer) as whole
// decodes: one decode an iteration, three repetitions, wall-clock time.

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <string>

// One decode of the case per iteration; a failed one ends the run with an
// error instead of a time.
template <class TCase, class TSide>
void RunSide(benchmark::State &state, TCase c, TSide side) {
  for (auto _ : state)
    if (!side(c)) {
      state.SkipWithError("the decode failed");
      break;
    }
}

// Registers "<name>/<side>" as a run of RunSide.
template <class TCase, class TSide>
void RegisterSide(const std::string &name, const std::string &side, const TCase &c, const TSide &run) {
  benchmark::RegisterBenchmark((name + "/" + side).c_str(), RunSide<TCase, TSide>, c, run)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3)
      ->UseRealTime();
}

// The pixels of a libvips image (a load, a thumbnail) made in memory
// libvips allocates, as a caller of libvips gets them; the image and the
// memory are freed. False when there is no image or no pixels.
inline bool VipsPixelsOnce(VipsImage *image) {
  if (!image) return false;
  size_t size = 0;
  void *memory = vips_image_write_to_memory(image, &size);
  benchmark::DoNotOptimize(memory);
  g_free(memory);
  g_object_unref(image);
  return memory != nullptr;
}
