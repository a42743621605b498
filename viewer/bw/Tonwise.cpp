/*
 * Replays an ordered list of picture steps into one result and holds the machinery the step kinds
 * share: picture ownership, cell matrices, lookup tables, a histogram and a 3 x 3 convolution. A
 * step can be computed alone, which copies its outcome to the caller, or inside ReplayTonwise,
 * which moves pictures from step to step. The replay points a step's input at the right picture,
 * sets its hook fields, lets it run and clears the hooks again. Table steps that follow one
 * another are folded into one pass. TTonwisePictures recycles buffers between replays under a
 * mutex.
 */
#include "Tonwise.h"
#include "Tonwise_Parts.h"

#include <algorithm>

namespace {

using TChannelMaps = uint8_t[3][256];  // blue, green, red

// The maps of a step that only passes each channel through a table and
// keeps alpha, in the mode it is in; false for any other step.
bool ChannelMapsOf(const TTonwise &step, TChannelMaps &t) {
  TLUT8 lut;
  switch (step.kind()) {
    case TTonwiseKind::Brightness:
      // A mode that is not a plain table answers false, so the step goes through its own Run
      // instead.
      if (step.mode() != 1) return false;
      BrightnessTable(lut, step.arg1());
      break;
    case TTonwiseKind::Contrast:
      if (step.mode() != 1) return false;
      ContrastTable(lut, step.arg1());
      break;
    case TTonwiseKind::Gamma:
      if (step.mode() != 1) return false;
      GammaTable(lut, step.arg1());
      break;
    case TTonwiseKind::ColorTemp: {
      if (step.mode() != 0 && step.mode() != 1) return false;
      // Blue stays, green moves by temp and red by twice that: in mode 0 a value of 100 becomes
      // 112 in green and 124 in red. The 64-bit type keeps 2 * temp from overflowing for a large
      // arg1.
      const int64_t temp = step.mode() == 0 ? 12 : step.arg1();
      for (int i = 0; i < 256; ++i) {
        t[0][i] = uint8_t(i);
        t[1][i] = uint8_t(Clamp255(i + temp));
        t[2][i] = uint8_t(Clamp255(i + 2 * temp));
      }
      return true;
    }
    default:
      return false;
  }
  for (auto &c : t) std::copy(lut, lut + 256, c);
  return true;
}

// dst := src through the maps, alpha kept.
void ApplyChannelMaps(const TBitmap32 &src, TBitmap32 &dst, const TChannelMaps &t) {
  // The entries are shifted into place once, so a pixel costs three lookups and some ORs. dst must
  // already have the size of src.
  uint32_t tr[256], tg[256];
  for (int i = 0; i < 256; ++i) {
    tr[i] = uint32_t(t[2][i]) << 16;
    tg[i] = uint32_t(t[1][i]) << 8;
  }
  for (int y = 0; y < src.Height(); ++y) {
    const TColor32 *s = src.ScanLine(y);
    TColor32 *d = dst.ScanLine(y);
    for (int x = 0; x < src.Width(); ++x) {
      const TColor32 p = s[x];
      d[x] = Alpha(p) | tr[Red(p)] | tg[Green(p)] | t[0][Blue(p)];
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- base

TTonwise::TTonwise(const TBitmap32 &Src, int iNArgs, int iArg1, int iArg2, int iArg3)
    : FMode(iNArgs), FArg1(iArg1), FArg2(iArg2), FArg3(iArg3) {
  setSrc(Src);
}

TTonwise::~TTonwise() = default;

void TTonwise::setSrc(const TBitmap32 &Src) {
  // Input reads go through FIn, so it must point at the step's own copy again.
  FIn = &FSrc;
  FSrc = Src;
  FDst.SetSize(FSrc.Width(), FSrc.Height());
}

void TTonwise::takeSrc(TBitmap32 &&Src) {
  FIn = &FSrc;
  FSrc = std::move(Src);
  FDst.SetSize(FSrc.Width(), FSrc.Height());
}

void TTonwise::cleanSrc() {
  // After a replay's first step FIn points at the caller's picture; resetting it keeps the step
  // from holding a pointer that may outlive that picture.
  FIn = &FSrc;
  FSrc = TBitmap32();
  FDst = TBitmap32();
}

bool TTonwise::compute(TBitmap32 *Dst) { return Deliver(Dst, false); }

bool TTonwise::computeReference(TBitmap32 *Dst) { return Deliver(Dst, true); }

bool TTonwise::Deliver(TBitmap32 *Dst, bool reference) {
  // Without a destination nothing runs, and only a Void step counts that as success.
  if (!Dst) return kind() == TTonwiseKind::Void;
  // The outcome is copied, not moved, so the step keeps its pictures and can be computed again.
  switch (Run(reference)) {
    case TOutcome::UseDst: Dst->Assign(FDst); break;
    case TOutcome::UseSrc: Dst->Assign(FSrc); break;
    case TOutcome::Leave: break;
  }
  return true;
}

std::unique_ptr<TTonwise> TTonwise::Clone() const {
  // The empty bitmap spares a copy of pixels. A generator set with setRandom is not passed on to
  // the clone.
  return MakeTonwise(kind(), TBitmap32(), FMode, FArg1, FArg2, FArg3);
}

TTonwiseRandom &TTonwise::RandomGenerator() {
  // A given generator carries on its sequence. Otherwise each call replaces the step's own one,
  // which restarts the draws and invalidates the reference returned before, so a compute should
  // ask once.
  if (FRandom) return *FRandom;
  FOwnRandom = std::make_unique<TTonwiseRandom>();
  return *FOwnRandom;
}

void TTonwise::allocColorMatrix(bool reference) {
  // The size comes from In(), so the input must be in place first. The cells start at zero.
  for (auto &m : FMatIm) m.Alloc(In().Width(), In().Height(), reference);
}
void TTonwise::allocGreyMatrix(bool reference) {
  FMatIMBW.Alloc(In().Width(), In().Height(), reference);
}
void TTonwise::allocEdgeMatrix(bool reference) {
  MatEdgeDetection.Alloc(In().Width(), In().Height(), reference);
}

void TTonwise::fillColorMatrix() {
  for (int x = 0; x < In().Width(); ++x)
    for (int y = 0; y < In().Height(); ++y) {
      const TColor32 p = In().Pixel(x, y);
      // Matrix 0 is red here, while the channel maps and counts have blue at 0.
      FMatIm[0].At(x, y) = Red(p);
      FMatIm[1].At(x, y) = Green(p);
      FMatIm[2].At(x, y) = Blue(p);
    }
}

void TTonwise::fillGreyMatrix() {
  // Only red is read: the input is taken to be grey already.
  for (int x = 0; x < In().Width(); ++x)
    for (int y = 0; y < In().Height(); ++y) FMatIMBW.At(x, y) = Red(In().Pixel(x, y));
}

void TTonwise::greyMatrixToDst() {
  for (int x = 0; x < In().Width(); ++x)
    for (int y = 0; y < In().Height(); ++y) FDst.SetPixel(x, y, Grey(FMatIMBW.At(x, y), 0xFF000000u));
}

// Needs a filled FMatIMBW. Cells outside 0..255 are left out, as they would index past the
// counters; the return value is what the smoothing reports.
int TTonwise::buildHistogram() {
  int64_t h[256] = {};
  for (int32_t v : FMatIMBW.Cells)
    if (v >= 0 && v <= 255) ++h[v];
  const int64_t peak = SmoothHistogram(h);
  for (int i = 0; i < 256; ++i) FHistogram[i] = int32_t(h[i]);
  return int(peak);
}

// Reads the grey matrix and writes the edge matrix, so no sum sees a cell already smoothed. Both
// must be allocated with the same size and layout, and divisor must not be 0.
void TTonwise::convolve(int divisor) {
  TTonwiseMatrix &g = FMatIMBW, &e = MatEdgeDetection;
  const int w = g.Width, h = g.Height;
  if (w < 3 || h < 3) {
    // No interior to smooth: the picture stands for its own smoothed form.
    e.Cells = g.Cells;
    return;
  }
  // Starting from 0 and 255 means that the range can only widen, so results already within bytes
  // are not stretched.
  int lo = 0, hi = 255;
  for (int x = 1; x <= w - 2; ++x)
    for (int y = 1; y <= h - 2; ++y) {
      int sum = 0;
      // k runs along x and l along y, so FKernel holds its weights column by column.
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) sum += g.At(x + k - 1, y + l - 1) * FKernel[k * 3 + l];
      const int v = sum / divisor;
      e.At(x, y) = v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  // The border has no full neighbourhood and repeats the nearest inner cell. Rows go first: the
  // column loop then copies their finished ends, so corner (0, 0) gets the value of (1, 1).
  for (int x = 0; x < w; ++x) {
    e.At(x, 0) = e.At(x, 1);
    e.At(x, h - 1) = e.At(x, h - 2);
  }
  for (int y = 0; y < h; ++y) {
    e.At(0, y) = e.At(1, y);
    e.At(w - 1, y) = e.At(w - 2, y);
  }
  if (lo < 0 || hi > 255) {
    // Maps lo..hi onto 0..255. With lo = -255 and hi = 255 the scale is 0.5, so -255 becomes 0, 0
    // becomes 127 (127.5 truncated) and 255 stays 255.
    const ld scale = ld(255) / ld(hi - lo);
    for (int32_t &v : e.Cells) v = int32_t(scale * ld(v - lo));
  }
}

// FLUT must be filled before the call. Both loops give the same pixels.
void TTonwise::applyTable(bool reference) {
  const int w = In().Width(), h = In().Height();
  if (reference) {
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        const TColor32 p = In().Pixel(x, y);
        FDst.SetPixel(
            x, y, Alpha(p) | TColor32(FLUT[Red(p)]) << 16 | TColor32(FLUT[Green(p)]) << 8 | FLUT[Blue(p)]);
      }
    return;
  }
  uint32_t tr[256], tg[256];
  for (int i = 0; i < 256; ++i) {
    tr[i] = uint32_t(FLUT[i]) << 16;
    tg[i] = uint32_t(FLUT[i]) << 8;
  }
  for (int y = 0; y < h; ++y) {
    const TColor32 *s = In().ScanLine(y);
    TColor32 *d = FDst.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const TColor32 p = s[x];
      d[x] = Alpha(p) | tr[Red(p)] | tg[Green(p)] | FLUT[Blue(p)];
    }
  }
}

void TTonwise::testPattern() {
  // At x = 300, y = 10 the channels are 45, 10 and 55.
  for (int y = 0; y < FDst.Height(); ++y)
    for (int x = 0; x < FDst.Width(); ++x) FDst.SetPixel(x, y, Color32(x % 255, y % 255, (x + y) % 255));
}

// ---------------------------------------------------------------- lists

std::unique_ptr<TTonwise> MakeTonwise(TTonwiseKind kind, const TBitmap32 &Src, int iNArgs, int iArg1,
                                      int iArg2, int iArg3) {
  // Void and any value outside the enumeration leave the switch and become a TBWVoid, so the
  // result is never null.
  switch (kind) {
    case TTonwiseKind::ChannelMixer:
      return std::make_unique<TBWChannelMixer>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::L2Norm:
      return std::make_unique<TBWL2Norm>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::ColorTemp:
      return std::make_unique<TBWColorTemp>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::FalseColor:
      return std::make_unique<TBWFalseColor>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::Contrast:
      return std::make_unique<TBWContrast>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::Brightness:
      return std::make_unique<TBWBrightness>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::Gamma:
      return std::make_unique<TBWGamma>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::HistNorm:
      return std::make_unique<TBWHistNorm>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::Noise:
      return std::make_unique<TBWNoise>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::UnSharpen:
      return std::make_unique<TBWUnSharpen>(Src, iNArgs, iArg1, iArg2, iArg3);
    case TTonwiseKind::Void:
      break;
  }
  return std::make_unique<TBWVoid>(Src, iNArgs, iArg1, iArg2, iArg3);
}

TTonwiseList CloneTonwiseList(const TTonwiseList &list) {
  TTonwiseList copy;
  copy.reserve(list.size());
  for (const auto &step : list) copy.push_back(step->Clone());
  return copy;
}

// Each turn of the main loop handles one step plus the table steps folded into it, then jumps past
// them. An empty list leaves R as it is.
bool ReplayTonwise(const TTonwiseList &list, const TBitmap32 &P, TBitmap32 &R, TTonwiseRandom &random,
                   const std::atomic<bool> *cancel, bool reference, TTonwisePictures *pictures,
                   int64_t (*counts)[3][256], std::vector<uint8_t> *grey, TTonwiseInputNorms *norms) {
  // The first step reads P where it is; a later step's input is the result
  // so far, taken over rather than copied, and given back when the step
  // leaves its destination alone. The picture a step is done with becomes
  // the next step's destination: every step that delivers its destination
  // writes all of its pixels, so it is neither cleared nor made anew. The
  // caller's pictures serve first and get the ones left over; without them
  // a small one stays with the thread (a pool thread runs one preview after
  // another) and large ones go back to the bitmaps' own store of spare
  // buffers.
  static constexpr size_t kKeptBytes = size_t(4) << 20;
  // Moved into the spares at the start, so it is empty while the replay runs and can be refilled
  // at the end.
  thread_local TBitmap32 kept;
  struct TSpares {
    TTonwisePictures *pictures;
    TBitmap32 local[2];
    // A local picture of the exact size wins, then the caller's store, then a local one of another
    // size. The caller must still set the size. A slot counts as free again because a moved-from
    // bitmap is expected to be empty.
    TBitmap32 Take(int w, int h) {
      for (TBitmap32 &s : local)
        if (s.Width() == w && s.Height() == h) return std::move(s);
      if (pictures) {
        TBitmap32 b = pictures->Take();
        if (!b.Empty()) return b;
      }
      for (TBitmap32 &s : local)
        if (!s.Empty()) return std::move(s);
      return TBitmap32();
    }
    // With both slots full and no store, b is not moved from; it stays with its owner, who frees
    // or overwrites it.
    void Give(TBitmap32 &&b) {
      if (b.Empty()) return;
      for (TBitmap32 &s : local)
        if (s.Empty()) {
          s = std::move(b);
          return;
        }
      if (pictures) pictures->Give(std::move(b));
    }
    // Runs on the cancelled return too, so the buffers are handed back on either way out.
    ~TSpares() {
      for (TBitmap32 &s : local) {
        if (s.Empty()) continue;
        if (pictures)
          pictures->Give(std::move(s));
        else if (kept.Empty() && s.ByteSize() < kKeptBytes)
          kept = std::move(s);
      }
    }
  } spares{pictures, {std::move(kept), TBitmap32()}};
  // TonwiseCountChannels adds to the counts, so they must start at zero.
  if (counts)
    for (auto &c : *counts) std::fill(c, c + 256, 0);
  bool counted = false, greyWritten = false;
  const auto runs = [&](size_t j) { return j == 0 || list[j]->arg1() != 0; };
  for (size_t i = 0; i < list.size(); ++i) {
    TTonwise &step = *list[i];
    if (!runs(i)) continue;
    // Checked before each step that runs, the first included, so an early cancel leaves R
    // untouched. Relaxed order is enough, as the flag publishes no other data.
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      if (grey) grey->clear();
      return false;
    }
    // The fast forms: the table steps that follow become maps that this
    // step writes through, or one pass after it.
    TChannelMaps maps, own;
    bool mapped = false;
    size_t last = i;
    const bool tableStep = ChannelMapsOf(step, own);
    const TTonwiseKind kind = step.kind();
    if (!reference && (tableStep || kind == TTonwiseKind::L2Norm || kind == TTonwiseKind::ChannelMixer)) {
      for (size_t j = i + 1; j < list.size(); ++j) {
        // A neutral step changes nothing, so it does not end the run of tables; the first active
        // step of another sort does.
        if (!runs(j)) continue;
        TChannelMaps next;
        if (!ChannelMapsOf(*list[j], next)) break;
        if (!mapped)
          for (auto &c : maps)
            for (int v = 0; v < 256; ++v) c[v] = uint8_t(v);
        // The earlier maps are applied first: if they take 100 to 110 and the next step takes 110
        // to 130, the entry for 100 becomes 130. Clamping makes the order matter.
        for (int c = 0; c < 3; ++c)
          for (int v = 0; v < 256; ++v) maps[c][v] = next[c][maps[c][v]];
        mapped = true;
        last = j;
      }
    }
    // Counts and grey bytes describe the final picture, so they are offered only when no later
    // step will run.
    bool endsList = true;
    for (size_t j = last + 1; j < list.size() && endsList; ++j) endsList = !runs(j);
    if (i == 0) {
      step.FSrc = TBitmap32();
      step.FIn = &P;
    } else {
      // R gives up its picture here, so each outcome below has to fill it again.
      step.FSrc = std::move(R);
      step.FIn = &step.FSrc;
    }
    // In() must be set by now, since it supplies the size.
    step.FDst = spares.Take(step.In().Width(), step.In().Height());
    step.FDst.SetSizeForOverwrite(step.In().Width(), step.In().Height());
    step.FDst.MasterAlpha = 255;
    step.FDst.DrawMode = dmOpaque;
    // One generator serves the whole replay, so later noise steps continue its sequence.
    step.setRandom(&random);
    step.FPost = mapped ? maps : nullptr;
    step.FPostApplied = false;
    step.FCounts = counts && endsList ? *counts : nullptr;
    step.FCounted = false;
    // Maps that differ between channels would tint the result, and one grey byte could no longer
    // stand for a pixel.
    const bool alike = !mapped || (std::equal(maps[0], maps[0] + 256, maps[1]) &&
                                   std::equal(maps[0], maps[0] + 256, maps[2]));
    step.FGrey = grey && endsList && alike ? grey : nullptr;
    step.FGreyWritten = false;
    step.FInputNorms = i == 0 ? norms : nullptr;
    TTonwise::TOutcome outcome;
    if (tableStep && !reference) {
      // A table step and the ones after it: one pass of the composed maps.
      if (mapped)
        for (int c = 0; c < 3; ++c)
          for (int v = 0; v < 256; ++v) own[c][v] = maps[c][own[c][v]];
      ApplyChannelMaps(step.In(), step.FDst, own);
      step.FPostApplied = true;
      outcome = TTonwise::TOutcome::UseDst;
    } else {
      outcome = step.Run(reference);
    }
    step.setRandom(nullptr);
    const bool postApplied = step.FPostApplied;
    counted = step.FCounted;
    greyWritten = step.FGreyWritten && outcome == TTonwise::TOutcome::UseDst;
    // These point at arrays of this turn or of the caller; left set, a later compute would write
    // through them.
    step.FPost = nullptr;
    step.FCounts = nullptr;
    step.FGrey = nullptr;
    step.FInputNorms = nullptr;
    switch (outcome) {
      case TTonwise::TOutcome::UseDst:
        R = std::move(step.FDst);
        spares.Give(std::move(step.FSrc));
        break;
      case TTonwise::TOutcome::UseSrc:
        // The first step's source is the caller's constant picture and must be copied; a later one
        // is owned and can be moved.
        if (i == 0) {
          // The copy goes into a buffer of the right size when there is one.
          TBitmap32 copy = spares.Take(P.Width(), P.Height());
          copy.Assign(P);
          R = std::move(copy);
        } else {
          R = std::move(step.FSrc);
        }
        spares.Give(std::move(step.FDst));
        break;
      case TTonwise::TOutcome::Leave:
        // Hands back the picture taken from R before the run. For the first step R was never
        // touched.
        if (i > 0) R = std::move(step.FSrc);
        spares.Give(std::move(step.FDst));
        break;
    }
    step.cleanSrc();
    if (mapped && !postApplied) {
      // The step did not write through the maps (a copied source, a
      // pattern): they run as one pass over its outcome.
      TBitmap32 out = spares.Take(R.Width(), R.Height());
      out.SetSizeForOverwrite(R.Width(), R.Height());
      out.MasterAlpha = 255;
      out.DrawMode = dmOpaque;
      ApplyChannelMaps(R, out, maps);
      spares.Give(std::move(R));
      R = std::move(out);
      // What the step counted or wrote as grey describes its pixels before the maps, so both are
      // dropped.
      counted = false;
      greyWritten = false;
    }
    // The folded steps did not run, but must end up holding no picture as well.
    for (size_t j = i + 1; j <= last; ++j) list[j]->cleanSrc();
    i = last;
  }
  if (counts && !counted) TonwiseCountChannels(R, *counts);
  if (grey && !greyWritten) grey->clear();
  return true;
}

TBitmap32 TTonwisePictures::Take() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FKept.empty()) return TBitmap32();
  TBitmap32 b = std::move(FKept.back());
  FKept.pop_back();
  // The last user may have changed these settings.
  b.MasterAlpha = 255;
  b.DrawMode = dmOpaque;
  return b;
}

void TTonwisePictures::Give(TBitmap32 &&picture) {
  if (picture.Empty()) return;
  std::vector<TBitmap32> others;  // freed after the lock
  // Declared after others, the lock is released first, so large buffers are not freed while other
  // threads wait.
  std::lock_guard<std::mutex> lock(FLock);
  // All kept pictures share one size, so checking the front is enough. If twelve of 800 x 600 are
  // kept, giving one of 400 x 300 drops them and keeps the new one.
  if (!FKept.empty() && (FKept.front().Width() != picture.Width() || FKept.front().Height() != picture.Height()))
    others.swap(FKept);
  // When the store is full the picture is not moved and stays with the caller.
  if (FKept.size() < kMaxKept) FKept.push_back(std::move(picture));
}

std::shared_ptr<const TBitmap32> TTonwisePictures::Share(TBitmap32 &&picture) {
  return Lend(std::move(picture));
}

std::shared_ptr<TBitmap32> TTonwisePictures::Lend(TBitmap32 &&picture) {
  // A weak pointer lets the store go while pictures are still out. If it is gone, or was never
  // owned by a shared_ptr, the deleter just frees the picture.
  std::weak_ptr<TTonwisePictures> home = weak_from_this();
  return std::shared_ptr<TBitmap32>(new TBitmap32(std::move(picture)), [home](TBitmap32 *p) {
    std::unique_ptr<TBitmap32> owned(p);
    if (const std::shared_ptr<TTonwisePictures> pictures = home.lock()) pictures->Give(std::move(*owned));
  });
}

void TTonwisePictures::Clear() {
  std::vector<TBitmap32> kept;
  std::lock_guard<std::mutex> lock(FLock);
  // The pictures are swapped out under the lock and freed after it is released.
  kept.swap(FKept);
}
