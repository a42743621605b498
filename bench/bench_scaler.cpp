// Thumbnail-sized resize of a 32-bit bitmap (6000x4000 to 256x171, one
// thread, as the photo browser's thumbnail thread does it) through every row
// of the scaler table whose provider is present: the own kernels, the image
// scaling library and libswscale. After the runs one line per library row:
// "ratio <case> <row>#<ordinal> <row time / time of the own-kernel row it
// falls back to>". Each row is warmed up by one untimed resize, and each
// figure is the median of five repetitions.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchMedian.h"
#include "DynamicLibrary.h"
#include "TBitmap32.h"
#include "U_AllResamplers.h"

namespace {

constexpr int kSrcW = 6000, kSrcH = 4000, kDstW = 256, kDstH = 171;
const std::string kCase = "thumb_6000x4000_to_256x171";

// A natural-looking picture: smooth gradients, texture and hard edges.
const TBitmap32 &Source() {
  static TBitmap32 b = [] {
    TBitmap32 p(kSrcW, kSrcH);
    uint32_t noise = 12345;
    for (int y = 0; y < kSrcH; ++y) {
      TColor32 *line = p.ScanLine(y);
      for (int x = 0; x < kSrcW; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const double u = double(x) / kSrcW, v = double(y) / kSrcH;
        const double base = 110 + 70 * std::sin(6.0 * u + 3 * v) * std::cos(4.0 * v);
        const int edge = ((x / 97 + y / 61) % 5 == 0) ? 60 : 0;
        const auto channel = [&](int c) {
          return uint8_t(std::clamp(base + edge + c * 15 + int(noise >> 28) - 8, 0.0, 255.0));
        };
        line[x] = Color32(channel(0), channel(1), channel(2));
      }
    }
    return p;
  }();
  return b;
}

void RunRow(benchmark::State &state, EScaler row) {
  const TBitmap32 &src = Source();
  TBitmap32 dst(kDstW, kDstH);
  ResizeBitmap32Region(src, dst, {0, 0, kSrcW, kSrcH}, {0, 0, kDstW, kDstH}, row, 1, nullptr);  // warm-up
  for (auto _ : state) {
    if (!ResizeBitmap32Region(src, dst, {0, 0, kSrcW, kSrcH}, {0, 0, kDstW, kDstH}, row, 1, nullptr)) {
      state.SkipWithError("the row failed");
      break;
    }
    benchmark::DoNotOptimize(dst.Bits());
  }
}

std::string RowName(EScaler row) {
  std::string n = ScalerTable[row].shortname;
  for (char &c : n)
    if (c == ' ') c = '_';
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> folders = TDynamicLibrary::ProgramFolders();
#ifdef ZEL_TARVELO_DIR
  folders.push_back(ZEL_TARVELO_DIR);
#endif
  for (const std::string &f : TDynamicLibrary::SystemFolders()) folders.push_back(f);
  SetResamplerLibraryFolders(folders);
  const uint8_t bits = LoadResamplerLibraries();
  std::printf("image scaling library: %s\nlibswscale: %s\n",
              (bits & kScalerLibraryBit) ? "bound" : ScalerLibraryError().c_str(),
              (bits & kSwscaleLibraryBit) ? "bound" : SwscaleLibraryError().c_str());

  std::vector<EScaler> rows;
  for (int i = 0; i < SCALER_COUNT; ++i) {
    const EScaler row = EScaler(i);
    if (!IsScalerAvailable(row)) continue;
    rows.push_back(row);
    benchmark::RegisterBenchmark((kCase + "/" + RowName(row) + "/" + std::to_string(i)).c_str(), RunRow, row)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  const auto timeOf = [&](EScaler row) {
    return reporter.Median(kCase + "/" + RowName(row) + "/" + std::to_string(int(row)));
  };
  for (EScaler row : rows) {
    if (ScalerTable[row].provider == SCALER_PROVIDER_ZEL) continue;
    const double own = timeOf(ScalerTable[row].alternative), t = timeOf(row);
    if (own > 0 && t > 0)
      std::printf("ratio %s %s#%d %.2f\n", kCase.c_str(), RowName(row).c_str(), int(row), t / own);
  }
  benchmark::Shutdown();
  FreeResamplerLibraries();
  return 0;
}
