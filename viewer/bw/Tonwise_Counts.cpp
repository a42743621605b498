// The counts over a picture: its channels, and the norms whose histogram
// gives contrast mode 3 its stretch, in bands of rows on a pool.
#include "Tonwise.h"
#include "Tonwise_Parts.h"

#include <algorithm>
#include <atomic>

namespace {

// Adds the norms of rows firstRow..endRow - 1 to 8 banks of kTonwiseNorms
// counters (one per lane).
__attribute__((target("avx2"))) void CountNormsAVX2(const TBitmap32 &src, int firstRow, int endRow,
                                                    const uint16_t *root, uint32_t *banks) {
  const int w = src.Width();
  alignas(32) int32_t norms[8];
  for (int y = firstRow; y < endRow; ++y) {
    const TColor32 *s = src.ScanLine(y);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      _mm256_store_si256(reinterpret_cast<__m256i *>(norms),
                         Norms8(SumsOfSquares8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + x)))));
      for (int j = 0; j < 8; ++j) ++banks[j * kTonwiseNorms + norms[j]];
    }
    for (; x < w; ++x) ++banks[root[SumOfSquares(s[x])]];
  }
}

}  // namespace

// ---------------------------------------------------------------- counts

void TonwiseCountChannels(const TBitmap32 &picture, int64_t (&counts)[3][256]) {
  // Four banks, one per pixel of a group of four: runs of equal values (a
  // grey picture has three per pixel) then do not wait on the same counter.
  std::vector<uint32_t> banks(4 * 3 * 256, 0);
  uint32_t *const k = banks.data();
  const int w = picture.Width();
  for (int y = 0; y < picture.Height(); ++y) {
    const TColor32 *s = picture.ScanLine(y);
    int x = 0;
    for (; x + 4 <= w; x += 4)
      for (int j = 0; j < 4; ++j) {
        uint32_t *bank = k + j * 768;
        const TColor32 p = s[x + j];
        ++bank[Blue(p)];
        ++bank[256 + Green(p)];
        ++bank[512 + Red(p)];
      }
    for (; x < w; ++x) {
      const TColor32 p = s[x];
      ++k[Blue(p)];
      ++k[256 + Green(p)];
      ++k[512 + Red(p)];
    }
  }
  for (int j = 0; j < 4; ++j)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) counts[c][i] += k[j * 768 + c * 256 + i];
}

TTonwiseStretch TonwiseStretchFromHistogram(const int32_t (&rawCounts)[256], int arg3) {
  int64_t h[256];
  std::copy(rawCounts, rawCounts + 256, h);
  const int64_t peak = SmoothHistogram(h);
  const ld t = ld(peak) / 100 * ld(arg3);
  TTonwiseStretch s;
  for (int i = 0; i < 256; ++i)
    if (ld(h[i]) > t) {
      s.lo = i == 0 ? 0 : i - 1;
      break;
    }
  for (int i = 255; i >= 0; --i)
    if (ld(h[i]) > t) {
      s.hi = i == 255 ? 255 : i + 1;
      break;
    }
  int b = s.lo, e = s.hi;
  while (255 - e > b) ++b, ++e;
  while (255 - e < b) --b, --e;
  s.arg1 = e - s.hi;
  s.arg2 = 255 - e;
  return s;
}

static_assert(TBitmap32::kMaxPixels <= (int64_t(1) << 32));

TTonwiseNormBanks::TTonwiseNormBanks() : FBanks(8 * size_t(kTonwiseNorms), 0) {}

void TTonwiseNormBanks::Count(const TBitmap32 &Src, int firstRow, int endRow) {
  firstRow = std::max(firstRow, 0);
  endRow = std::min(endRow, Src.Height());
  const uint16_t *root = RootTable();
  uint32_t *const n = FBanks.data();
  if (kHasAvx2) {
    CountNormsAVX2(Src, firstRow, endRow, root, n);
    return;
  }
  const int w = Src.Width();
  for (int y = firstRow; y < endRow; ++y) {
    const TColor32 *s = Src.ScanLine(y);
    int x = 0;
    for (; x + 4 <= w; x += 4)
      for (int j = 0; j < 4; ++j) ++n[j * kTonwiseNorms + root[SumOfSquares(s[x + j])]];
    for (; x < w; ++x) ++n[root[SumOfSquares(s[x])]];
  }
}

void TTonwiseNormBanks::AddTo(TTonwiseNormCounts &counts) const {
  for (int v = 0; v < kTonwiseNorms; ++v) {
    int64_t sum = 0;
    for (int j = 0; j < 8; ++j) sum += FBanks[size_t(j) * kTonwiseNorms + size_t(v)];
    counts[size_t(v)] += sum;
  }
}

void TonwiseCountNorms(const TBitmap32 &Src, int firstRow, int endRow, TTonwiseNormCounts &counts) {
  TTonwiseNormBanks banks;
  banks.Count(Src, firstRow, endRow);
  banks.AddTo(counts);
}

TTonwiseStretch TonwiseL2StretchFromNorms(const TBitmap32 &Src, const TTonwiseNormCounts &norms, int arg3) {
  // The L2 step's result is never made: the histogram of its grey values is
  // the histogram of the norms mapped through the same range table, or the
  // red bytes of the source when the range is empty (the step then passes
  // the source through).
  int32_t counts[256] = {};
  int lo = kTonwiseNorms, hi = -1;
  for (int v = 0; v < kTonwiseNorms; ++v)
    if (norms[size_t(v)]) lo = std::min(lo, v), hi = std::max(hi, v);
  if (hi < 0) {
    // An empty picture: no counts.
  } else if (lo == hi) {
    // One norm everywhere (rare): a second pass for the red bytes.
    for (int y = 0; y < Src.Height(); ++y) {
      const TColor32 *s = Src.ScanLine(y);
      for (int x = 0; x < Src.Width(); ++x) ++counts[Red(s[x])];
    }
  } else {
    const std::vector<uint8_t> range = RangeTable(lo, hi);
    int64_t mapped[256] = {};
    for (int v = lo; v <= hi; ++v) mapped[range[size_t(v - lo)]] += norms[size_t(v)];
    for (int i = 0; i < 256; ++i) counts[i] = int32_t(mapped[i]);
  }
  return TonwiseStretchFromHistogram(counts, arg3);
}

bool TonwiseCountAllNorms(const TBitmap32 &Src, IZelMP *pool, TTonwiseNormCounts &counts,
                          const std::atomic<bool> *cancel) {
  // Bands of rows taken in turn by each lane, the cancel flag looked at
  // between bands; a pool that declines leaves the lanes to this thread.
  constexpr int kBandRows = 32;
  const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
  const int h = Src.Height();
  const int lanes = pool ? std::max(1, pool->UsableProcessorCount()) : 1;
  std::vector<TTonwiseNormCounts> partial(size_t(lanes), TTonwiseNormCounts{});
  std::atomic<int> next{0};
  const auto lane = [&](int index) {
    TTonwiseNormBanks banks;
    for (int first = next.fetch_add(kBandRows); first < h && !cancelled(); first = next.fetch_add(kBandRows))
      banks.Count(Src, first, std::min(first + kBandRows, h));
    banks.AddTo(partial[size_t(index)]);
  };
  if (!(pool && lanes > 1 && pool->Process(TMpThreadProc([&](int index, int) { lane(index); }), lanes)))
    for (int i = 0; i < lanes; ++i) lane(i);
  if (cancelled()) return false;
  for (const TTonwiseNormCounts &p : partial)
    for (size_t v = 0; v < counts.size(); ++v) counts[v] += p[v];
  return true;
}

TTonwiseStretch TonwiseL2StretchOf(const TBitmap32 &Src, int arg3, IZelMP *pool) {
  TTonwiseNormCounts norms{};
  TonwiseCountAllNorms(Src, pool, norms);
  return TonwiseL2StretchFromNorms(Src, norms, arg3);
}
