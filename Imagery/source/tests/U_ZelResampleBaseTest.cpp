/*
 * Tests the resampling kernels and the filter banks built from them. The kernel tests fix the
 * numbering used by CreateKernel, the values of the curves and the text lines that save and
 * restore their parameters. The bank tests then sample a kernel for each destination pixel and
 * read the resulting taps back through FilterTapPos and FilterTapWeight. They check that weights
 * add up exactly, that positions stay inside the source span and that builds on the pool or from
 * several threads give the same bank as one plain build.
 */
#include "U_ZelResampleBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <memory>
#include <thread>
#include <tuple>

#include "U_ZelMP.h"
#include "U_ZelResamplers.h"

namespace {

// Frees the bank when the scope ends, also when an ASSERT leaves the test early. FreeFilterBank
// therefore has to accept a bank that was never filled or was already freed, as happens in
// AllocLayoutAndFree.
struct TBankGuard {
  TFilterBank bank;
  ~TBankGuard() { FreeFilterBank(bank); }
};

// Filter i is lane i % filter_per_desc of descriptor i / filter_per_desc. All lanes share max_tap,
// so a shorter filter ends in zero weights. The count runs up to the last non-zero weight and
// includes zeros in between: weights 3, 0, 61, 0 give 3.
int TapCount(const TFilterBank &B, int i) {
  const TFilterDescriptor &D = B.filters[i / B.filter_per_desc];
  int n = 0;
  for (int k = 0; k < D.max_tap; ++k)
    if (FilterTapWeight(D, k, i % B.filter_per_desc) != 0) n = k + 1;
  return n;
}

int64_t WeightSum(const TFilterBank &B, int i) {
  const TFilterDescriptor &D = B.filters[i / B.filter_per_desc];
  int64_t s = 0;
  // Adding the zero weights after the last real tap changes nothing, so the loop can run to
  // max_tap for each lane.
  for (int k = 0; k < D.max_tap; ++k) s += FilterTapWeight(D, k, i % B.filter_per_desc);
  return s;
}

}  // namespace

TEST(KernelTable, NamesWidthsClipsAndOrder) {
  struct Row {
    const char *name;
    float width;
    int clip;
    bool range;
  };
  // The row index is the number passed to CreateKernel, here and in the cases of the tests below:
  // 2 is bilinear, 7 bicubic, 9 Lanczos. Reordering the kernels would silently change what those
  // cases test.
  const Row rows[kKernelClassCount] = {{"Box", 1, 0, false},
                                       {"Point", 1, 1, false},
                                       {"Bilinear", 1, 0, false},
                                       {"Fast bilinear", 1, 2, false},
                                       {"Cosine", 1, 0, false},
                                       {"B Spline", 2, 0, true},
                                       {"Mitchell", 2, 0, true},
                                       {"Bicubic Coeff = -0.5", 2, 0, true},
                                       {"Hermite, Biais 0.0, Tension 0.0", 2, 0, true},
                                       {"Lanczos", 3, 0, true},
                                       {"Gaussian", 3, 0, true},
                                       {"Blackman", 3, 0, true},
                                       {"Hann", 3, 0, true},
                                       {"Hamming", 3, 0, true},
                                       {"Sinh", 3, 0, true}};
  for (int i = 0; i < kKernelClassCount; ++i) {
    auto k = CreateKernel(i);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->Name(), rows[i].name) << i;
    EXPECT_EQ(k->Width(), rows[i].width) << i;
    EXPECT_EQ(k->Width_Clip(), rows[i].clip) << i;
    EXPECT_EQ(k->Range_Check(), rows[i].range) << i;
  }
  // One past the last number and a negative one both give an empty pointer, not a default kernel.
  EXPECT_FALSE(CreateKernel(15));
  EXPECT_FALSE(CreateKernel(-1));
}

TEST(Kernels, ValuesAtKnownPoints) {
  struct Case {
    int kernel;
    float x, expected;
  };
  // Some values worked out: bilinear at 0.25 is 1 - 0.25 = 0.75. Bicubic with coefficient -0.5 at
  // 1.5 is -0.5 * (3.375 - 11.25 + 12 - 4) = -0.0625. The box includes both of its ends, -0.5 and
  // 0.5.
  const Case cases[] = {
      {0, 0.5f, 1},       {0, -0.5f, 1},       {0, 0.51f, 0},
      {2, -1, 0},         {2, 1, 0},           {2, 0.25f, 0.75f},
      {4, 0, 1},          {4, 0.5f, 0.5f},     {5, 0, 2.0f / 3},
      {5, 1, 1.0f / 6},   {6, 0, 16.0f / 18},  {6, 2, 0},
      {7, 0, 1},          {7, 1, 0},           {7, -1, 0},
      {7, 2, 0},          {7, 1.5f, -0.0625f}, {7, -1.5f, -0.0625f},
      {8, 0, 1},          {8, -1, 0},          {8, 1, 0},
      {8, 0.5f, 0.5625f}, {8, -0.5f, 0.5625f}, {8, 1.5f, -0.0625f},
      {9, 0, 1},          {9, 3, 0},           {9, 3.5f, 0},
      {14, 0, 1},
  };
  for (const Case &c : cases) {
    auto k = CreateKernel(c.kernel);
    EXPECT_NEAR(k->Filter(c.x), c.expected, 1e-6) << k->Name() << " at " << c.x;
  }
  TZelLanczosKernel lanczos;
  // A windowed sinc is zero at whole distances other than 0, so at scale 1 the neighbours of a
  // pixel add nothing to it.
  for (int d = 1; d < 3; ++d) EXPECT_NEAR(lanczos.Filter(float(d)), 0, 1e-6);
  TZelGaussianKernel gauss;
  EXPECT_EQ(gauss.Window(0), 1);
  // The window falls to one half where the squared distance equals Sigma, so Sigma is a squared
  // length and needs the root here.
  EXPECT_NEAR(gauss.Window(std::sqrt(gauss.Sigma())), 0.5f, 1e-6);
}

TEST(Kernels, WindowedSincWidthIsCappedAtFour) {
  TZelHannKernel k;
  k.SetWidth(5);
  EXPECT_EQ(k.Width(), 4);
  TZELSinshKernel s;
  // This kernel does not share the cap and keeps the width of 5.
  s.SetWidth(5);
  EXPECT_EQ(s.Width(), 5);
  TZelLanczosKernel zero;
  zero.SetWidth(0);
  // With width 0 the kernel is zero even at its centre. SpecialCases uses this to get a filter
  // without any weight.
  EXPECT_EQ(zero.Filter(0), 0);
}

TEST(KernelParameters, WrittenWithDotAndReadWithEitherSeparator) {
  TZelCubicKernel cubic;
  ASSERT_EQ(cubic.Parameters(), std::vector<std::string>{"TZelCubicKernel.Coeff=-0.5"});
  // Asking twice must give the same lines: the call builds a fresh list and does not append to an
  // earlier one.
  EXPECT_EQ(cubic.Parameters(), cubic.Parameters());

  TZelGaussianKernel gauss;
  // Sigma is a float, and 1.33 is not exact in it. Written with 15 significant digits the stored
  // value shows as 1.33000004291534.
  EXPECT_EQ(gauss.Parameters(), (std::vector<std::string>{"TZelGaussianKernel.Sigma=1.33000004291534",
                                                          "TZelGaussianKernel.Width=3"}));

  const std::vector<std::string> comma{"TZelCubicKernel.Coeff=-1,0"};
  cubic.SetParameters(&comma);
  EXPECT_EQ(cubic.Coeff(), -1);
  // The name is made from the current coefficient with one decimal, so it changes together with
  // the parameter.
  EXPECT_EQ(cubic.Name(), "Bicubic Coeff = -1.0");

  // Lines of other classes, garbage and empty values change nothing.
  const std::vector<std::string> other{"TZelGaussianKernel.Coeff=7", "TZelCubicKernel.Coeff=abc",
                                       "TZelCubicKernel.Coeff="};
  cubic.SetParameters(&other);
  EXPECT_EQ(cubic.Coeff(), -1);
  cubic.SetParameters(nullptr);
  EXPECT_EQ(cubic.Coeff(), -1);

  // What was read writes back to the same values.
  TZelHermiteKernel h;
  // 0.25 and -0.75 are exact in binary, so the values read back can be compared for equality.
  h.SetBias(0.25f);
  h.SetTension(-0.75f);
  const std::vector<std::string> lines = h.Parameters();
  TZelHermiteKernel h2;
  h2.SetParameters(&lines);
  EXPECT_EQ(h2.Bias(), 0.25f);
  EXPECT_EQ(h2.Tension(), -0.75f);
}

TEST(KernelParameters, NameFollowsTheLocaleButLinesDoNot) {
  const char *old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string it returned.
  const std::string saved = old ? old : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma";
  TZelCubicKernel cubic;
  // These checks are EXPECT, not ASSERT, so a failure still reaches the line that restores the
  // locale. The locale belongs to the whole process and would otherwise leak into later tests,
  // such as those comparing names with a decimal point.
  EXPECT_EQ(cubic.Name(), "Bicubic Coeff = -0,5");
  EXPECT_EQ(cubic.Parameters()[0], "TZelCubicKernel.Coeff=-0.5");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FilterBank, AllocLayoutAndFree) {
  TBankGuard g;
  // Ten filters of 3 taps, four to a descriptor, need 10 / 4 rounded up = 3 descriptors. Each has
  // 3 * 4 = 12 taps, stored as a position and a weight, which makes 24 integers. The last
  // descriptor has the full size although only two of its filters are used.
  ASSERT_TRUE(AllocFilterBank(g.bank, 10, 3, 4, true));
  EXPECT_EQ(g.bank.desc_count, 3);
  EXPECT_EQ(g.bank.filter_per_desc, 4);
  EXPECT_EQ(g.bank.desc_tap_count, 12);
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(g.bank.filters[d].alloc_count, 24);
    EXPECT_EQ(g.bank.filters[d].n_filter, 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g.bank.filters[d].pos_weight) % 16, 0u);
  }
  FreeFilterBank(g.bank);
  EXPECT_EQ(g.bank.filters, nullptr);
  EXPECT_EQ(g.bank.desc_count, 0);
  TFilterBank empty;
  // No filters is a success with nothing allocated, so this bank needs no guard.
  EXPECT_TRUE(AllocFilterBank(empty, 0, 5, 1, true));
  EXPECT_EQ(empty.filters, nullptr);
}

// Banks built in runs on the pool equal the banks built in one run: filters,
// descriptor flags and the ranges of taps and weights. Also from inside a task
// of the pool, where the runs fall back to the calling thread.
TEST(FilterBank, BuiltOnThePoolEqualsBuiltInOneRun) {
  struct Case {
    int kernel, first, last, dst, per, step;
  };
  // The cases mix reductions, enlargements and groupings. 1001 filters in pairs and 700 in groups
  // of eight leave the last descriptor partly filled, where a wrong split into runs would show.
  const Case cases[] = {{9, 0, 5999, 1920, 1, 4}, {9, 0, 3999, 1280, 1, 24000}, {9, 0, 999, 4000, 8, 1},
                        {2, 0, 1919, 1919, 1, 4}, {7, 10, 1029, 700, 8, 1},     {12, 0, 299, 1001, 2, 3}};
  for (const Case &c : cases) {
    auto k = CreateKernel(c.kernel);
    const float scale = float(c.dst) / float(c.last - c.first + 1);
    TBankGuard one;
    // The reference bank gets no pool and is built on the calling thread. 14 is the weight
    // precision in bits.
    ASSERT_TRUE(BuildFilterBank(c.first, c.last, c.dst, scale, *k, c.step, c.per, one.bank, 14));
    auto same = [&](const TFilterBank &b) {
      EXPECT_EQ(std::tie(b.desc_count, b.filter_tap_count, b.min_tap_count, b.max_tap_count, b.min_weight,
                         b.max_weight),
                std::tie(one.bank.desc_count, one.bank.filter_tap_count, one.bank.min_tap_count,
                         one.bank.max_tap_count, one.bank.min_weight, one.bank.max_weight));
      // The counts above are only EXPECTed to match, so the loop stops at the shorter bank and
      // does not read past its end.
      for (int d = 0; d < std::min(b.desc_count, one.bank.desc_count); ++d) {
        const TFilterDescriptor &x = b.filters[d], &y = one.bank.filters[d];
        ASSERT_EQ(std::tie(x.max_tap, x.flags), std::tie(y.max_tap, y.flags)) << k->Name() << " " << d;
        // Covers the whole allocation of the descriptor, so the entries of unused taps and lanes
        // must match too.
        ASSERT_TRUE(std::equal(x.pos_weight, x.pos_weight + x.alloc_count, y.pos_weight)) << d;
        ASSERT_EQ(x.weights16 == nullptr, y.weights16 == nullptr) << d;
        if (x.weights16) {
          ASSERT_TRUE(std::equal(x.weights16, x.weights16 + (x.max_tap + 3) / 4 * 4, y.weights16)) << d;
        }
      }
    };
    for (int runs : {3, 8}) {
      TBankGuard pooled;
      ASSERT_TRUE(BuildFilterBank(c.first, c.last, c.dst, scale, *k, c.step, c.per, pooled.bank, 14,
                                  GlobalMP().get(), runs));
      same(pooled.bank);
    }
    // Two tasks are started and one of them does the build, which asks the pool for runs while it
    // occupies a task of the same pool.
    GlobalMP()->Process(
        [&](int index, int) {
          if (index != 1) return;
          TBankGuard inner;
          EXPECT_TRUE(BuildFilterBank(c.first, c.last, c.dst, scale, *k, c.step, c.per, inner.bank, 14,
                                      GlobalMP().get(), 4));
          same(inner.bank);
        },
        2);
  }
}

TEST(FilterBank, EveryFilterSumsToUnitWithIncreasingPositionsInsideTheSpan) {
  struct Case {
    int kernel, first, last, dst, per, precision;
  };
  const Case cases[] = {{9, 0, 5999, 1920, 1, 14},  {9, 0, 999, 4000, 2, 14}, {7, 10, 29, 7, 8, 6},
                        {2, 0, 99, 100, 1, 14},     {14, 0, 63, 1, 1, 14},    {0, 3, 4, 17, 4, 14},
                        {12, 0, 1919, 1919, 1, 14}, {6, 0, 6, 500, 1, 6}};
  for (const Case &c : cases) {
    auto k = CreateKernel(c.kernel);
    TBankGuard g;
    const float scale = float(c.dst) / float(c.last - c.first + 1);
    ASSERT_TRUE(BuildFilterBank(c.first, c.last, c.dst, scale, *k, 4, c.per, g.bank, c.precision));
    for (int i = 0; i < c.dst; ++i) {
      const TFilterDescriptor &D = g.bank.filters[i / c.per];
      // Rounding each weight by itself would leave the sum a little off. It has to be exactly
      // 16384 for 14 bits and 64 for 6 bits, or a flat area would change its value.
      EXPECT_EQ(WeightSum(g.bank, i), 1 << c.precision) << k->Name() << " filter " << i;
      // Order is only required of the taps that carry weight, so the loop stops before the
      // padding.
      const int n = TapCount(g.bank, i);
      for (int t = 0; t < n; ++t) {
        const int p = FilterTapPos(D, t, i % c.per);
        // Positions are pixel numbers times the step of 4. Strictly increasing ones also mean that
        // no pixel appears twice in a filter, even where taps were pushed back to the edge.
        EXPECT_GE(p, 4 * c.first);
        EXPECT_LE(p, 4 * c.last);
        if (t > 0) {
          EXPECT_GT(p, FilterTapPos(D, t - 1, i % c.per));
        }
      }
    }
  }
}

// One-filter descriptors whose taps are a run carry their weights in 16 bits,
// zero-padded to a multiple of four, whenever reading that many samples
// stays within the span; no other descriptor does.
TEST(FilterBank, SixteenBitWeightsOfRuns) {
  struct Case {
    int kernel, first, last, dst, per, step;
  };
  const Case cases[] = {{9, 0, 5999, 1920, 1, 4},     {9, 0, 74, 301, 1, 4}, {7, 0, 4, 3, 1, 4},
                        {9, 0, 3999, 1280, 1, 24000}, {2, 5, 104, 37, 1, 3}, {9, 0, 999, 300, 2, 4}};
  for (const Case &c : cases) {
    auto k = CreateKernel(c.kernel);
    TBankGuard g;
    const float scale = float(c.dst) / float(c.last - c.first + 1);
    ASSERT_TRUE(BuildFilterBank(c.first, c.last, c.dst, scale, *k, c.step, c.per, g.bank, 14));
    int with = 0;
    for (int d = 0; d < g.bank.desc_count; ++d) {
      const TFilterDescriptor &D = g.bank.filters[d];
      const int n = D.max_tap, padded = (n + 3) / 4 * 4;
      bool run = c.per == 1;
      for (int t = 0; t < n && run; ++t) run = FilterTapPos(D, t, 0) == FilterTapPos(D, 0, 0) + t * c.step;
      // With last pixel 4, a filter of 3 taps is padded to 4. Starting at pixel 1 it reads up to
      // pixel 4 and fits; starting at pixel 2 it would read pixel 5, so it must go without 16-bit
      // weights.
      const bool fits = FilterTapPos(D, 0, 0) + int64_t(padded - 1) * c.step <= int64_t(c.last) * c.step;
      ASSERT_EQ(D.weights16 != nullptr, run && fits) << k->Name() << " " << c.dst << " descriptor " << d;
      if (!D.weights16) continue;
      ++with;
      for (int t = 0; t < padded; ++t)
        ASSERT_EQ(D.weights16[t], t < n ? FilterTapWeight(D, t, 0) : 0) << d << " tap " << t;
    }
    // the filters at the edges may lack them; those inside have them
    if (c.per == 1 && c.dst > 100) {
      EXPECT_GT(with, g.bank.desc_count * 9 / 10) << k->Name() << " " << c.dst;
    }
  }
}

TEST(FilterBank, SpecialCases) {
  TZelLanczosKernel lanczos;
  TZelLinearKernel linear;
  TZelFastBoxKernel point;
  {  // one-pixel span: one tap of full weight at that pixel
    TBankGuard g;
    ASSERT_TRUE(BuildFilterBank(7, 7, 5, 5.0f, lanczos, 3, 2, g.bank, 6));
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(g.bank.filters[i / 2].max_tap, 1);
      // Pixel 7 times the step of 3 is 21, and 6 bits of precision make a full weight of 64.
      EXPECT_EQ(FilterTapPos(g.bank.filters[i / 2], 0, i % 2), 21);
      EXPECT_EQ(FilterTapWeight(g.bank.filters[i / 2], 0, i % 2), 64);
    }
  }
  {  // scale 1 with the bilinear kernel: identity
    TBankGuard g;
    ASSERT_TRUE(BuildFilterBank(0, 9, 10, 1.0f, linear, 1, 1, g.bank, 14));
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(g.bank.filters[i].max_tap, 1);
      EXPECT_EQ(FilterTapPos(g.bank.filters[i], 0, 0), i);
    }
  }
  {  // reduction by 2, half-width 1: the edge taps merge into the edge pixel
    TBankGuard g;
    ASSERT_TRUE(BuildFilterBank(0, 9, 5, 0.5f, linear, 1, 1, g.bank, 6));
    EXPECT_EQ(FilterTapPos(g.bank.filters[0], 0, 0), 0);
    EXPECT_EQ(WeightSum(g.bank, 0), 64);
  }
  {  // the point kernel gives one tap when reducing, up to two when enlarging
    TBankGuard g;
    ASSERT_TRUE(BuildFilterBank(0, 99, 10, 0.1f, point, 1, 1, g.bank, 14));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(g.bank.filters[i].max_tap, 1);
    TBankGuard e;
    ASSERT_TRUE(BuildFilterBank(0, 9, 40, 4.0f, point, 1, 1, e.bank, 14));
    EXPECT_EQ(e.bank.filter_tap_count, 2);
  }
  {  // enlarging keeps the kernel's own width: Lanczos-3 at 8x has its lobes
    TBankGuard g;
    ASSERT_TRUE(BuildFilterBank(0, 99, 800, 8.0f, lanczos, 1, 1, g.bank, 14));
    EXPECT_GE(g.bank.max_tap_count, 6);
    EXPECT_LT(g.bank.min_weight, 0);
  }
  {  // a kernel that is zero everywhere: one tap of full weight at Floor(centre)
    TZelLanczosKernel zero;
    zero.SetWidth(0);
    TBankGuard g;
    ASSERT_TRUE(BuildFilterBank(0, 9, 5, 0.5f, zero, 1, 1, g.bank, 6));
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(g.bank.filters[i].max_tap, 1);
      // The centre of filter i is (i + 0.5) / 0.5 - 0.5 = 2i + 0.5, whose floor is 2i.
      EXPECT_EQ(FilterTapPos(g.bank.filters[i], 0, 0), 2 * i);
    }
  }
  {  // failures and the empty bank
    TBankGuard g;
    // No destination pixels is a failure, while a scale of 0 on the next call succeeds and leaves
    // the bank empty.
    EXPECT_FALSE(BuildFilterBank(0, 9, 0, 1.0f, linear, 1, 1, g.bank, 6));
    EXPECT_TRUE(BuildFilterBank(0, 9, 5, 0.0f, linear, 1, 1, g.bank, 6));
    EXPECT_EQ(g.bank.filters, nullptr);
    // offsets that do not fit 32 bits are refused
    EXPECT_FALSE(BuildFilterBank(0, 99999, 10, 0.0001f, linear, 1 << 20, 1, g.bank, 6));
  }
  // The time adds up over the banks built from this kernel object above, so this check has to come
  // after them.
  EXPECT_GT(lanczos.Build_Time(), 0);
  lanczos.ResetBuildTime();
  EXPECT_EQ(lanczos.Build_Time(), 0);
}

// Banks of one kernel built from several threads at once (the kernel's lock
// serialises them) come out as when built one after the other.
TEST(FilterBank, ConcurrentBuildsFromOneKernel) {
  TZelLanczosKernel k;
  TBankGuard serial;
  ASSERT_TRUE(BuildFilterBank(0, 999, 333, 0.333f, k, 4, 2, serial.bank, 14));
  // Sized once and never grown: the threads hold references to the elements, and each guard owns
  // its bank.
  std::vector<TBankGuard> banks(4);
  std::vector<std::thread> threads;
  for (auto &b : banks)
    threads.emplace_back([&k, &b] { BuildFilterBank(0, 999, 333, 0.333f, k, 4, 2, b.bank, 14); });
  // All threads must have finished before any bank is read.
  for (auto &t : threads) t.join();
  for (const auto &b : banks) {
    ASSERT_EQ(b.bank.alloc_size, serial.bank.alloc_size);
    const auto *first = reinterpret_cast<const char *>(serial.bank.filters[0].pos_weight);
    const auto *other = reinterpret_cast<const char *>(b.bank.filters[0].pos_weight);
    // Only the positions and weights are compared, as one block that starts at the first
    // descriptor's area. The descriptors hold pointers, which differ from bank to bank.
    const size_t area = size_t(serial.bank.desc_count) * 2 * serial.bank.desc_tap_count * sizeof(int32_t);
    EXPECT_TRUE(std::equal(first, first + area, other));
  }
}
