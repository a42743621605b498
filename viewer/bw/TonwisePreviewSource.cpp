#include "TonwisePreviewSource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "U_AllResamplers.h"
#include "U_CpuInstructionSet.h"
#include "U_ZelResamplers.h"
#include "U_ZelResamplersLowLevel.h"

namespace {

// The box reduction of the whole picture into a rectangle of the preview,
// with the banks and line routines the resampler context takes for a 32-bit
// picture drawn opaque that shrinks on both axes: for each destination line
// the vertical pass combines the source lines its filter names into a 16-bit
// line, and the horizontal pass filters that into the destination pixels.
class TBoxReduction {
 public:
  // The banks are built here: a box's few hundred filters take less than
  // waking the pool would (the bank is the same either way).
  TBoxReduction(const TBitmap32 &Src, TBitmap32 &Dst, const TZelRect &rect) : FSrc(Src), FDst(Dst), FRect(rect) {
    const int sw = Src.Width(), sh = Src.Height(), dw = rect.Width(), dh = rect.Height();
    std::unique_ptr<TZelKernelBase> kernel = CreateKernel(ScalerTable[SCALER_ZEL_BOX].enum_);
    if (!kernel) return;
    // The scales exactly as the context takes them (single precision).
    const float scaleX = float(dw) / float(sw), scaleY = float(dh) / float(sh);
    if (!(scaleX < 1 && scaleY < 1)) return;
    const int slot = CpuLevelSlot();
    const TResampleKernelTables &tables = ResampleKernels();
    FVertical = tables.HLine8[size_t(slot)];
    FHorizontal = tables.VLine32[size_t(slot)];
    const bool built =
        BuildFilterBank(0, sw - 1, dw, scaleX, *kernel, 4, ResampleFiltersPerDesc(slot, 4), FColumns,
                        kResampleWeightBits) &&
        BuildFilterBank(0, sh - 1, dh, scaleY, *kernel, int(Src.Stride()), 1, FRows, kResampleWeightBits);
    FReady = built && FColumns.min_weight >= -32768 && FColumns.max_weight <= 32767 &&
             FRows.min_weight >= -32768 && FRows.max_weight <= 32767;
  }
  ~TBoxReduction() {
    FreeFilterBank(FColumns);
    FreeFilterBank(FRows);
  }
  TBoxReduction(const TBoxReduction &) = delete;
  TBoxReduction &operator=(const TBoxReduction &) = delete;

  bool Ready() const { return FReady; }
  // The 16-bit line of a thread, with the slack the vector forms read.
  size_t LineBytes() const { return (size_t(8) * size_t(FSrc.Width()) + 64 + 63) & ~size_t(63); }
  // Destination line k of the rectangle (0 = its top) through `line`.
  void Line(int k, int16_t *line) const {
    FVertical(reinterpret_cast<const uint8_t *>(FSrc.Bits()), line, 4 * FSrc.Width(), &FRows.filters[k]);
    uint8_t *target = reinterpret_cast<uint8_t *>(FDst.ScanLine(FRect.top + k) + FRect.left);
    FHorizontal(line, target, FRect.Width(), FColumns.filters, 0, 255);
  }

 private:
  const TBitmap32 &FSrc;
  TBitmap32 &FDst;
  TZelRect FRect;
  TFilterBank FColumns, FRows;
  THLineProc FVertical = nullptr;
  TVLineProc FHorizontal = nullptr;
  bool FReady = false;
};

struct TFreeDeleter {
  void operator()(void *p) const { std::free(p); }
};

bool Cancelled(const std::atomic<bool> *cancel) {
  return cancel && cancel->load(std::memory_order_relaxed);
}

// Runs `lane(index)` for lanes 0..lanes - 1 on the pool, or here.
template <class TLane>
void RunLanes(IZelMP *pool, int lanes, TLane &&lane) {
  if (pool && lanes > 1 && pool->Process(TMpThreadProc([&](int index, int) { lane(index); }), lanes)) return;
  for (int i = 0; i < lanes; ++i) lane(i);
}

// The reduction by the scaler front and the counts in bands of rows, for the
// pictures the one-pass form does not take.
bool SeparatePasses(const TBitmap32 &Src, TBitmap32 &preview, const TZelRect &inset, IZelMP *pool, int lanes,
                    TTonwiseNormCounts &norms, const std::atomic<bool> *cancel) {
  const bool resized = ResizeBitmap32Region(Src, preview, TZelRect{0, 0, Src.Width(), Src.Height()}, inset,
                                            SCALER_ZEL_BOX, lanes, nullptr);
  return TonwiseCountAllNorms(Src, pool, norms, cancel) && resized;
}

}  // namespace

bool TonwisePreviewSource(const TBitmap32 &Src, TBitmap32 &preview, const TZelRect &inset, IZelMP *pool,
                          TTonwiseNormCounts &norms, const std::atomic<bool> *cancel) {
  if (Cancelled(cancel)) return false;
  if (Src.Empty()) return true;
  const int lanes = pool ? std::max(1, pool->UsableProcessorCount()) : 1;
  const TZelRect bounds{0, 0, preview.Width(), preview.Height()};
  // The one pass takes a reduction of the whole picture into a rectangle
  // inside the preview, drawn opaque (the context then writes the filtered
  // pixels as they are).
  const bool opaque = Src.DrawMode == dmOpaque || (Src.DrawMode == dmTransparent && Src.MasterAlpha == 255);
  const bool inside = !inset.Empty() && inset.left >= 0 && inset.top >= 0 && inset.right <= bounds.right &&
                      inset.bottom <= bounds.bottom;
  std::unique_ptr<TBoxReduction> box;
  if (opaque && inside) box = std::make_unique<TBoxReduction>(Src, preview, inset);
  if (!box || !box->Ready()) return SeparatePasses(Src, preview, inset, pool, lanes, norms, cancel);

  // Bands of destination lines; a band also counts the source rows from its
  // first line's share to the next band's, so every row is counted once and
  // next to the vertical passes that read it.
  const int sh = Src.Height(), dh = inset.Height();
  const int bandLines = std::max(1, std::min(4, dh / (4 * lanes)));
  const int bands = (dh + bandLines - 1) / bandLines;
  const auto share = [&](int k) { return k >= dh ? sh : int(int64_t(k) * sh / dh); };
  std::vector<TTonwiseNormCounts> partial(size_t(lanes), TTonwiseNormCounts{});
  std::atomic<int> next{0};
  RunLanes(pool, lanes, [&](int lane) {
    TTonwiseNormBanks banks;
    std::unique_ptr<int16_t, TFreeDeleter> line(static_cast<int16_t *>(std::aligned_alloc(64, box->LineBytes())));
    std::memset(line.get(), 0, box->LineBytes());
    for (int band = next.fetch_add(1); band < bands && !Cancelled(cancel); band = next.fetch_add(1)) {
      const int k0 = band * bandLines, k1 = std::min(k0 + bandLines, dh);
      for (int k = k0; k < k1; ++k) {
        banks.Count(Src, share(k), share(k + 1));
        box->Line(k, line.get());
      }
    }
    banks.AddTo(partial[size_t(lane)]);
  });
  if (Cancelled(cancel)) return false;
  for (const TTonwiseNormCounts &p : partial)
    for (size_t v = 0; v < norms.size(); ++v) norms[v] += p[v];
  return true;
}
