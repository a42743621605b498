#pragma once
// The black-and-white converter's steps. A step reads its own private copy of
// a picture (FSrc) and writes one result of the same size (FDst): a channel
// mix, a norm, a tint, a tone curve, noise or sharpening. A preset is an
// ordered list of steps, replayed from a picture into a result.
//
// Arithmetic: floating values are long double (the x87 80-bit format on
// x86-64), every float-to-integer conversion truncates toward zero and integer
// divisions truncate toward zero, so results are byte-exact and repeat. Each
// kind has a fast form (row order, tables of long double values that take the
// work out of the loops) and a plain reference form (column order, the sums
// written out per pixel) that tests compare byte for byte. Only the noise
// step's random draws depend on the visiting order: both of its forms visit
// columns first.
//
// Thread contract: a step is used by one thread at a time; steps and replays
// on different threads share nothing (each replay is given its own generator).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "TBitmap32.h"
#include "U_ZelMP.h"

// The norms Trunc(sqrt(R² + G² + B²)) of pixels, counted per value.
inline constexpr int kTonwiseNorms = 442;  // sqrt(3 x 255²) < 442
using TTonwiseNormCounts = std::array<int64_t, kTonwiseNorms>;

// The norms of a replay's input picture, for a caller that replays one
// picture again and again: the first replay whose norm step reads that
// picture counts them here, later replays read them instead of passing over
// the picture for its range and counting again. They hold for the picture
// they were counted on only: the caller keeps them with it and starts afresh
// for another picture.
struct TTonwiseInputNorms {
  bool known = false;
  TTonwiseNormCounts counts{};
};

// Random(n) of the noise step: 0 <= r < n, 0 for n <= 0. The mapping from the
// engine is our own (multiply and shift) so a seed gives the same draws with
// every standard library.
class TTonwiseRandom {
 public:
  static constexpr uint32_t kDefaultSeed = 0x7A6E5EEDu;
  explicit TTonwiseRandom(uint32_t seed = kDefaultSeed) : FEngine(seed) {}
  int Random(int n) {
    if (n <= 0) return 0;
    return int((uint64_t(FEngine()) * uint64_t(n)) >> 32);
  }

 private:
  std::mt19937 FEngine;
};

enum class TTonwiseKind {
  ChannelMixer,
  L2Norm,
  ColorTemp,
  FalseColor,
  Contrast,
  Brightness,
  Gamma,
  HistNorm,
  Noise,
  UnSharpen,
  Void
};

// An integer matrix of Width x Height cells. The fast forms keep it row by
// row, the reference forms column by column ([x][y]).
struct TTonwiseMatrix {
  int Width = 0, Height = 0;
  bool ColumnMajor = false;
  std::vector<int32_t> Cells;
  void Alloc(int w, int h, bool columnMajor) {
    Width = w;
    Height = h;
    ColumnMajor = columnMajor;
    Cells.assign(size_t(w) * size_t(h), 0);
  }
  int32_t &At(int x, int y) { return Cells[ColumnMajor ? size_t(x) * Height + y : size_t(y) * Width + x]; }
};

using TLUT8 = uint8_t[256];

// Pictures of one size that go round between replays: a replay takes one
// for its result or its spare, and a shared result comes back here when its
// last holder lets it go, so that the next replays write into memory that is
// already there instead of fresh pages. Keeps a few pictures of the size
// given last. Any thread.
class TTonwisePictures : public std::enable_shared_from_this<TTonwisePictures> {
 public:
  static constexpr size_t kMaxKept = 12;
  // A kept picture (of the size given last), or an empty one.
  TBitmap32 Take();
  void Give(TBitmap32 &&picture);
  // The picture, shared; it comes back here when the last holder lets go.
  std::shared_ptr<const TBitmap32> Share(TBitmap32 &&picture);
  // The same for a holder that may take the pixels over by swapping in a
  // picture of its own: whichever picture the pointer then holds comes here.
  std::shared_ptr<TBitmap32> Lend(TBitmap32 &&picture);
  void Clear();

 private:
  std::mutex FLock;
  std::vector<TBitmap32> FKept;
};

class TTonwise;
using TTonwiseList = std::vector<std::unique_ptr<TTonwise>>;

class TTonwise {
 public:
  TTonwise(const TBitmap32 &Src, int iNArgs, int iArg1, int iArg2, int iArg3);
  virtual ~TTonwise();
  TTonwise(const TTonwise &) = delete;
  TTonwise &operator=(const TTonwise &) = delete;

  virtual TTonwiseKind kind() const = 0;

  int mode() const { return FMode; }
  void setMode(int v) { FMode = v; }
  int arg1() const { return FArg1; }
  void setArg1(int v) { FArg1 = v; }
  int arg2() const { return FArg2; }
  void setArg2(int v) { FArg2 = v; }
  int arg3() const { return FArg3; }
  void setArg3(int v) { FArg3 = v; }

  // A new private copy of the picture and a new result of its size.
  void setSrc(const TBitmap32 &Src);
  // Same, taking the picture over instead of copying it.
  void takeSrc(TBitmap32 &&Src);
  // Frees both pictures (steps hold none between replays).
  void cleanSrc();
  const TBitmap32 &Src() const { return FSrc; }
  const TBitmap32 &DstPicture() const { return FDst; }

  // Computes FSrc into FDst and makes *Dst a copy of the result (or of the
  // source, or leaves it, as the kind decides). False only for a null Dst,
  // and then nothing is computed.
  bool compute(TBitmap32 *Dst);
  // The same through the plain reference loops.
  bool computeReference(TBitmap32 *Dst);

  // The generator of the noise draws; without one a fresh generator with the
  // default seed is used for each compute, so results repeat.
  void setRandom(TTonwiseRandom *Random) { FRandom = Random; }

  // A new step of the same kind, mode and arguments, holding no picture.
  std::unique_ptr<TTonwise> Clone() const;

 protected:
  // What becomes of Dst after a compute.
  enum class TOutcome { UseDst, UseSrc, Leave };
  friend bool ReplayTonwise(const TTonwiseList &, const TBitmap32 &, TBitmap32 &, TTonwiseRandom &,
                            const std::atomic<bool> *, bool, TTonwisePictures *, int64_t (*)[3][256],
                            std::vector<uint8_t> *, TTonwiseInputNorms *);

  virtual TOutcome Run(bool reference) = 0;
  bool Deliver(TBitmap32 *Dst, bool reference);

  void allocColorMatrix(bool reference);
  void allocGreyMatrix(bool reference);
  void allocEdgeMatrix(bool reference);
  void fillColorMatrix();
  void fillGreyMatrix();
  void greyMatrixToDst();
  int buildHistogram();
  void convolve(int divisor);
  // FDst := FSrc through FLUT on blue, green and red, alpha kept.
  void applyTable(bool reference);
  // The pattern of an undefined mode: red x mod 255, green y mod 255, blue
  // (x + y) mod 255, opaque.
  void testPattern();
  // The generator for this compute (the given one, else the step's own,
  // reseeded at the start of each compute).
  TTonwiseRandom &RandomGenerator();

  // The picture the kinds read: FSrc, or during a replay the replay's own
  // input, read where it is.
  const TBitmap32 &In() const { return *FIn; }

  // Set by a replay for the fast forms: the per-channel maps (blue, green,
  // red) of the steps that follow, which a form that writes its result
  // through them marks done in FPostApplied; and the counts of the result's
  // channels, which a form that fills them marks in FCounted.
  const uint8_t (*FPost)[256] = nullptr;
  bool FPostApplied = false;
  int64_t (*FCounts)[256] = nullptr;
  bool FCounted = false;
  // Set by a replay when the result is this step's and treats the three
  // channels alike: a form whose result is grey and opaque may leave its
  // grey bytes there (Width bytes a row) and mark them in FGreyWritten.
  std::vector<uint8_t> *FGrey = nullptr;
  bool FGreyWritten = false;
  // Set by a replay for the step that reads its input picture.
  TTonwiseInputNorms *FInputNorms = nullptr;

  TBitmap32 FSrc;
  TBitmap32 FDst;
  const TBitmap32 *FIn = &FSrc;
  TTonwiseMatrix FMatIm[3];
  TTonwiseMatrix FMatIMBW;
  TTonwiseMatrix MatEdgeDetection;
  TLUT8 FLUT = {};
  int32_t FHistogram[256] = {};
  int32_t FKernel[9] = {};
  int FMode = 0, FArg1 = 0, FArg2 = 0, FArg3 = 0;

 private:
  TTonwiseRandom *FRandom = nullptr;
  std::unique_ptr<TTonwiseRandom> FOwnRandom;
};

#define ZEL_TONWISE_KIND(Name, Kind)                                  \
  class Name final : public TTonwise {                                \
   public:                                                            \
    using TTonwise::TTonwise;                                         \
    TTonwiseKind kind() const override { return TTonwiseKind::Kind; } \
                                                                      \
   protected:                                                         \
    TOutcome Run(bool reference) override;                            \
  };

ZEL_TONWISE_KIND(TBWChannelMixer, ChannelMixer)
ZEL_TONWISE_KIND(TBWL2Norm, L2Norm)
ZEL_TONWISE_KIND(TBWColorTemp, ColorTemp)
ZEL_TONWISE_KIND(TBWFalseColor, FalseColor)
ZEL_TONWISE_KIND(TBWContrast, Contrast)
ZEL_TONWISE_KIND(TBWBrightness, Brightness)
ZEL_TONWISE_KIND(TBWGamma, Gamma)
ZEL_TONWISE_KIND(TBWHistNorm, HistNorm)
ZEL_TONWISE_KIND(TBWNoise, Noise)
ZEL_TONWISE_KIND(TBWUnSharpen, UnSharpen)
ZEL_TONWISE_KIND(TBWVoid, Void)
#undef ZEL_TONWISE_KIND

std::unique_ptr<TTonwise> MakeTonwise(TTonwiseKind kind, const TBitmap32 &Src, int iNArgs, int iArg1,
                                      int iArg2, int iArg3);

// A copy of a list's kinds, modes and arguments (no pictures).
TTonwiseList CloneTonwiseList(const TTonwiseList &list);

// Replays a list from P into R: the first step always, each later step only
// when its arg1 is not 0 (0 is the neutral setting of the adjustable steps).
// Each step is cleaned right after its compute. With a cancel flag that gets
// set, the replay stops between steps and answers false (R then holds the
// result so far). The generator is given to every step for the replay.
// With `pictures`, the replay takes its pictures from there first and gives
// back the ones it no longer needs (R is the caller's). With `counts`, it
// also counts the blue (0), green (1) and red (2) bytes of R's pixels, as
// TonwiseCountChannels would. With `grey`, a replay whose result comes out
// grey and opaque from a form that knows it (a norm, alone or followed by
// tables that treat the three channels alike) leaves R's grey bytes there,
// Width bytes a row; otherwise `grey` comes back empty. With `norms` (of P),
// a first step that is a norm reads or fills them.
//
// The fast replay runs the per-channel tables of brightness, contrast (mode
// 1), gamma (mode 1) and temperature (modes 0 and 1) that follow a norm, a
// channel mix or another such table as one table, inside the pass that
// writes the result where the step before allows it: the same bytes, fewer
// passes over the picture.
bool ReplayTonwise(const TTonwiseList &list, const TBitmap32 &P, TBitmap32 &R, TTonwiseRandom &random,
                   const std::atomic<bool> *cancel = nullptr, bool reference = false,
                   TTonwisePictures *pictures = nullptr, int64_t (*counts)[3][256] = nullptr,
                   std::vector<uint8_t> *grey = nullptr, TTonwiseInputNorms *norms = nullptr);

// The counts of the blue (0), green (1) and red (2) bytes of a picture's
// pixels, added to `counts`.
void TonwiseCountChannels(const TBitmap32 &picture, int64_t (&counts)[3][256]);

// The stretch that contrast mode 3 derives from a grey picture's histogram:
// the smoothed counts (buildHistogram) give the window lo..hi and the
// equivalent brightness shift (arg1) and contrast (arg2).
struct TTonwiseStretch {
  int lo = 0, hi = 255, arg1 = 0, arg2 = 0;
};
TTonwiseStretch TonwiseStretchFromHistogram(const int32_t (&rawCounts)[256], int arg3);

// The stretch that contrast mode 3 with the given arg3 would derive from the
// L2-norm result of Src, in one pass over Src and without making that result.
// With a pool the pass runs in bands of rows on it.
TTonwiseStretch TonwiseL2StretchOf(const TBitmap32 &Src, int arg3, IZelMP *pool = nullptr);
// The same in parts: the counts of the norms Trunc(sqrt(R² + G² + B²)) of
// rows firstRow..endRow - 1 of Src added to `counts` (any bands of rows, on
// any threads), then the stretch from the counts of all of Src's rows.
void TonwiseCountNorms(const TBitmap32 &Src, int firstRow, int endRow, TTonwiseNormCounts &counts);
// The counters of one thread for TonwiseCountNorms, kept across bands of
// rows: in banks, one per pixel of a group, so that runs of one norm do not
// wait on one counter. Counts fit 32 bits: a picture has at most 2^30 pixels.
class TTonwiseNormBanks {
 public:
  TTonwiseNormBanks();
  void Count(const TBitmap32 &Src, int firstRow, int endRow);
  void AddTo(TTonwiseNormCounts &counts) const;

 private:
  std::vector<uint32_t> FBanks;
};
TTonwiseStretch TonwiseL2StretchFromNorms(const TBitmap32 &Src, const TTonwiseNormCounts &norms, int arg3);
// TonwiseCountNorms over all of Src's rows, in bands of rows on the pool (on
// this thread without one). False, with the counts incomplete, once `cancel`
// is set.
bool TonwiseCountAllNorms(const TBitmap32 &Src, IZelMP *pool, TTonwiseNormCounts &counts,
                          const std::atomic<bool> *cancel = nullptr);

