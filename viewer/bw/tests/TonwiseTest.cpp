// The black-and-white steps: hand-worked bytes per kind, the undefined modes,
// identities, the replay, and the fast forms byte for byte against the
// reference loops on random pictures of odd sizes.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Tonwise.h"

namespace {

TBitmap32 Picture(int w, int h, std::initializer_list<TColor32> pixels) {
  TBitmap32 b(w, h);
  auto it = pixels.begin();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, *it++);
  return b;
}

TBitmap32 RandomPicture(int w, int h, uint32_t seed) {
  std::mt19937 gen(seed);
  TBitmap32 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TColor32 p = gen();
      // Some extreme and grey pixels among the random ones.
      if (p % 11 == 0) p |= 0x00FFFFFFu;
      if (p % 13 == 0) p &= 0xFF000000u;
      if (p % 7 == 0) p = (p & 0xFF000000u) | (p & 255) * 0x010101u;
      b.SetPixel(x, y, p);
    }
  return b;
}

std::vector<TColor32> Pixels(const TBitmap32 &b) {
  std::vector<TColor32> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) v.push_back(b.Pixel(x, y));
  return v;
}

uint8_t R(TColor32 p) {
  return uint8_t(p >> 16);
}
uint8_t G(TColor32 p) {
  return uint8_t(p >> 8);
}
uint8_t B(TColor32 p) {
  return uint8_t(p);
}
uint8_t A(TColor32 p) {
  return uint8_t(p >> 24);
}

TBitmap32 Step(TTonwiseKind kind, const TBitmap32 &src, int mode, int a1, int a2 = 0, int a3 = 0) {
  auto step = MakeTonwise(kind, src, mode, a1, a2, a3);
  TBitmap32 dst;
  EXPECT_TRUE(step->compute(&dst));
  return dst;
}

TColor32 Pattern(int x, int y) {
  return Color32(uint8_t(x % 255), uint8_t(y % 255), uint8_t((x + y) % 255));
}

}  // namespace

TEST(Tonwise, ChannelMixerHandWorked) {
  // 10,20,30 -> 6.6 + 6.8 = 13.4; 200,101,0 -> 132 + 34.34; 0,0,255 -> 0;
  // 5,0,0 -> 3.3; 99,1,0 -> 65.34 + 0.34; 0,50,0 -> 17 give or take the error.
  const TBitmap32 src = Picture(3, 2,
                                {Color32(10, 20, 30, 7), Color32(200, 101, 0), Color32(0, 0, 255),
                                 Color32(5, 0, 0, 0), Color32(99, 1, 0), Color32(0, 50, 0)});
  const TBitmap32 d = Step(TTonwiseKind::ChannelMixer, src, 3, 66, 34, 0);
  const uint8_t want[] = {13, 166, 0, 3, 65, 17};
  const auto px = Pixels(d);
  for (size_t i = 0; i < 6; ++i) {
    if (i == 5) {
      EXPECT_TRUE(R(px[i]) == 16 || R(px[i]) == 17);
      continue;
    }
    EXPECT_EQ(R(px[i]), want[i]) << i;
    EXPECT_EQ(G(px[i]), want[i]);
    EXPECT_EQ(B(px[i]), want[i]);
  }
  EXPECT_EQ(A(px[0]), 7);  // the source's alpha stays
  EXPECT_EQ(A(px[3]), 0);
  // Weights summing past 100 stay within a byte.
  const TBitmap32 over =
      Step(TTonwiseKind::ChannelMixer, Picture(1, 1, {Color32(255, 255, 255)}), 3, 100, 100, 100);
  EXPECT_EQ(R(over.Pixel(0, 0)), 255);
  const TBitmap32 under =
      Step(TTonwiseKind::ChannelMixer, Picture(1, 1, {Color32(255, 0, 0)}), 3, -100, 0, 0);
  EXPECT_EQ(R(under.Pixel(0, 0)), 0);
}

TEST(Tonwise, L2NormHandWorked) {
  // Norms 5, 0, 10, 5, 0, 10 -> 127, 0, 255 (255 / 10 x 5 = 127.5).
  const TBitmap32 src = Picture(3, 2,
                                {Color32(3, 4, 0, 9), Color32(0, 0, 0), Color32(6, 8, 0), Color32(0, 3, 4),
                                 Color32(0, 0, 0), Color32(0, 6, 8)});
  const auto px = Pixels(Step(TTonwiseKind::L2Norm, src, 0, 0));
  const uint8_t want[] = {127, 0, 255, 127, 0, 255};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(px[i], Color32(want[i], want[i], want[i], 255)) << i;
  }
  // One norm everywhere: the source in colour, unchanged.
  const TBitmap32 same = Picture(2, 1, {Color32(3, 4, 0, 10), Color32(0, 4, 3, 20)});
  EXPECT_EQ(Pixels(Step(TTonwiseKind::L2Norm, same, 0, 0)), Pixels(same));
  // Empty in, empty out.
  EXPECT_TRUE(Step(TTonwiseKind::L2Norm, TBitmap32(), 0, 0).Empty());
}

TEST(Tonwise, ColorTempAndBrightnessHandWorked) {
  const TBitmap32 src = Picture(3, 2,
                                {Color32(0, 0, 0, 5), Color32(240, 250, 7), Color32(100, 100, 100),
                                 Color32(255, 0, 3), Color32(10, 10, 10), Color32(20, 30, 40)});
  // Mode 0 is t = 12: red + 24, green + 12.
  auto px = Pixels(Step(TTonwiseKind::ColorTemp, src, 0, 0));
  EXPECT_EQ(px[0], Color32(24, 12, 0, 5));
  EXPECT_EQ(px[1], Color32(255, 255, 7));
  // Mode 1 with -6: red - 12, green - 6.
  px = Pixels(Step(TTonwiseKind::ColorTemp, src, 1, -6));
  EXPECT_EQ(px[0], Color32(0, 0, 0, 5));
  EXPECT_EQ(px[5], Color32(8, 24, 40));
  // Brightness.
  px = Pixels(Step(TTonwiseKind::Brightness, src, 1, 20));
  EXPECT_EQ(px[1], Color32(255, 255, 27));
  EXPECT_EQ(px[0], Color32(20, 20, 20, 5));
  px = Pixels(Step(TTonwiseKind::Brightness, src, 1, -300));
  EXPECT_EQ(px[3], Color32(0, 0, 0));
  EXPECT_EQ(Pixels(Step(TTonwiseKind::Brightness, src, 1, 0)), Pixels(src));
}

TEST(Tonwise, FalseColorHandWorked) {
  // White gives r 344, g 306, b 238; black 0: range 0..344.
  const TBitmap32 src = Picture(2, 1, {Color32(0, 0, 0), Color32(255, 255, 255)});
  const auto px = Pixels(Step(TTonwiseKind::FalseColor, src, 0, 0));
  EXPECT_EQ(px[0], Color32(0, 0, 0));
  EXPECT_GE(R(px[1]), 254);
  EXPECT_EQ(G(px[1]), 226);  // 255 / 344 x 306 = 226.8
  EXPECT_EQ(B(px[1]), 176);  // 255 / 344 x 238 = 176.4
  // Black everywhere stays black; the alpha of the copy is the source's.
  const TBitmap32 black = Picture(3, 2, {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u, 0});
  EXPECT_EQ(Pixels(Step(TTonwiseKind::FalseColor, black, 0, 0)), Pixels(black));
}

TEST(Tonwise, ContrastModeOneTables) {
  TBitmap32 src(256, 1);
  for (int i = 0; i < 256; ++i) src.SetPixel(i, 0, Color32(uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i)));
  auto px = Pixels(Step(TTonwiseKind::Contrast, src, 1, -50));  // 50 + 155 i / 255
  EXPECT_EQ(R(px[0]), 50);
  EXPECT_EQ(R(px[100]), 110);
  EXPECT_EQ(R(px[255]), 205);
  EXPECT_EQ(A(px[100]), 100);
  px = Pixels(Step(TTonwiseKind::Contrast, src, 1, 50));  // 0 below 50, 255 / 155 (i - 50) up to 205
  EXPECT_EQ(R(px[49]), 0);
  EXPECT_EQ(R(px[100]), 82);
  EXPECT_EQ(R(px[204]), 253);  // the middle pass overwrites the 255 of i >= hi - 1
  EXPECT_EQ(R(px[206]), 255);
  EXPECT_EQ(Pixels(Step(TTonwiseKind::Contrast, src, 1, 0)), Pixels(src));  // c = 0: identity
  // Far outside the slider's range the table stays within a byte.
  px = Pixels(Step(TTonwiseKind::Contrast, src, 1, -400));
  EXPECT_EQ(R(px[0]), 255);
}

TEST(Tonwise, ContrastModeThreeStretchesAndRewritesArguments) {
  // Greys 100 and 150, three each. Smoothed: bins 99 and 149 hold 1, the rest
  // 0; peak 1, threshold 0.01: lo 98, hi 150. Centring: s 101, e 153 ->
  // arg1 = 3, arg2 = 102.
  const TBitmap32 src = Picture(3, 2,
                                {Color32(100, 0, 0), Color32(100, 9, 9), Color32(100, 100, 100),
                                 Color32(150, 150, 150), Color32(150, 1, 2), Color32(150, 150, 150)});
  auto step = MakeTonwise(TTonwiseKind::Contrast, src, 3, 0, 0, 1);
  TBitmap32 dst;
  ASSERT_TRUE(step->compute(&dst));
  EXPECT_EQ(step->arg1(), 3);
  EXPECT_EQ(step->arg2(), 102);
  EXPECT_EQ(R(dst.Pixel(0, 0)), 9);  // 255 / 52 x 2 = 9.8
  EXPECT_EQ(G(dst.Pixel(1, 0)), 0);  // below lo
  // arg3 >= 100: no bin exceeds the threshold, 0..255, the identity.
  auto none = MakeTonwise(TTonwiseKind::Contrast, src, 3, 0, 0, 100);
  ASSERT_TRUE(none->compute(&dst));
  EXPECT_EQ(Pixels(dst), Pixels(src));
  EXPECT_EQ(none->arg1(), 0);
  EXPECT_EQ(none->arg2(), 0);
}

TEST(Tonwise, GammaCurves) {
  TBitmap32 src(256, 1);
  for (int i = 0; i < 256; ++i) src.SetPixel(i, 0, Color32(uint8_t(i), uint8_t(i), uint8_t(i)));
  // 100: the identity through the power function; floating error may give i - 1.
  auto px = Pixels(Step(TTonwiseKind::Gamma, src, 1, 100));
  int lowered = 0;
  for (int i = 0; i < 256; ++i) {
    EXPECT_TRUE(R(px[size_t(i)]) == i || R(px[size_t(i)]) == i - 1) << i;
    lowered += R(px[size_t(i)]) != i;
  }
  EXPECT_EQ(R(px[0]), 0);
  EXPECT_EQ(R(px[255]), 255);
  EXPECT_LT(lowered, 256);
  px = Pixels(Step(TTonwiseKind::Gamma, src, 1, 0));  // x^0 = 1 everywhere
  for (TColor32 p : px) EXPECT_EQ(R(p), 255);
  px = Pixels(Step(TTonwiseKind::Gamma, src, 1, 200));
  EXPECT_EQ(R(px[128]), 64);  // 255 x (128/255)^2 = 64.25
  EXPECT_EQ(R(px[0]), 0);
  px = Pixels(Step(TTonwiseKind::Gamma, src, 1, -50));  // 0^-0.5 is infinite: 255
  EXPECT_EQ(R(px[0]), 255);
}

TEST(Tonwise, HistNormAllBlackIsIdentity) {
  const TBitmap32 black = Picture(3, 2,
                                  {Color32(0, 0, 0), Color32(0, 5, 9), Color32(0, 0, 0), Color32(0, 0, 0),
                                   Color32(0, 0, 0), Color32(0, 0, 0)});
  EXPECT_EQ(Pixels(Step(TTonwiseKind::HistNorm, black, 0, 0)), Pixels(black));
  EXPECT_TRUE(Step(TTonwiseKind::HistNorm, TBitmap32(), 0, 0).Empty());
}

TEST(Tonwise, UnsharpHandWorked) {
  // A bright centre on black: the smoothed centre is 4 x 255 / 16 = 63, and
  // the border copies it.
  const TBitmap32 src = Picture(3, 3, {0, 0, 0, 0, Color32(255, 255, 255), 0, 0, 0, 0});
  auto px = Pixels(Step(TTonwiseKind::UnSharpen, src, 1, -10));  // k = -1: the smoothed picture
  for (TColor32 p : px) EXPECT_EQ(p, Color32(63, 63, 63));
  px = Pixels(Step(TTonwiseKind::UnSharpen, src, 1, 20));  // k = 2: centre 255, border 0 - 126 -> 0
  EXPECT_EQ(px[4], Color32(255, 255, 255));
  EXPECT_EQ(px[0], Color32(0, 0, 0));
  px = Pixels(Step(TTonwiseKind::UnSharpen, src, 1, 5));  // k = 0.5: centre 255 + 96, border -31.5 -> 0
  EXPECT_EQ(px[4], Color32(255, 255, 255));
  // Sides below 3: the grey picture unsmoothed.
  const TBitmap32 thin = Picture(1, 3, {Color32(10, 0, 0), Color32(200, 0, 0), Color32(30, 0, 0, 0)});
  px = Pixels(Step(TTonwiseKind::UnSharpen, thin, 1, 100));
  EXPECT_EQ(px, (std::vector<TColor32>{Color32(10, 10, 10), Color32(200, 200, 200), Color32(30, 30, 30)}));
}

TEST(Tonwise, NoiseKinds) {
  const TBitmap32 src = RandomPicture(17, 9, 4);
  // No chance, or switched off, or a zero divisor: the source.
  EXPECT_EQ(Pixels(Step(TTonwiseKind::Noise, src, 2, 0, 7, 1)), Pixels(src));
  EXPECT_EQ(Pixels(Step(TTonwiseKind::Noise, src, 2, 100, 7, 0)), Pixels(src));
  EXPECT_EQ(Pixels(Step(TTonwiseKind::Noise, src, 0, 100, 0, 1)), Pixels(src));
  EXPECT_EQ(Pixels(Step(TTonwiseKind::Noise, src, 13, 100, 50, 0)), Pixels(src));
  // Bright and grey only add, dark only subtracts, alpha stays.
  const auto s = Pixels(src);
  for (int mode : {2, 3, 4}) {
    const auto d = Pixels(Step(TTonwiseKind::Noise, src, mode, 100, 1, 1));
    int changed = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_EQ(A(d[i]), A(s[i]));
      if (mode == 3) {
        EXPECT_LE(R(d[i]), R(s[i]));
      } else {
        EXPECT_GE(R(d[i]), R(s[i]));
      }
      changed += d[i] != s[i];
    }
    EXPECT_GT(changed, 10) << mode;
  }
  // A seed repeats; another seed differs.
  TTonwiseList list;
  list.push_back(MakeTonwise(TTonwiseKind::Noise, TBitmap32(), 0, 60, 3, 1));
  TBitmap32 a, b, c;
  TTonwiseRandom r1(5), r2(5), r3(6);
  ReplayTonwise(list, src, a, r1);
  ReplayTonwise(list, src, b, r2);
  ReplayTonwise(list, src, c, r3);
  EXPECT_EQ(Pixels(a), Pixels(b));
  EXPECT_NE(Pixels(a), Pixels(c));
  // The mapping of Random(n) is fixed: the first draws of the default seed.
  TTonwiseRandom r;
  EXPECT_EQ(r.Random(0), 0);
  std::mt19937 engine(TTonwiseRandom::kDefaultSeed);
  for (int n : {100, 255, 2, 1, 77}) EXPECT_EQ(r.Random(n), int((uint64_t(engine()) * uint64_t(n)) >> 32));
}

TEST(Tonwise, UndefinedModes) {
  // Where the result goes in a mode the kind does not define: the pattern
  // into Dst, the pattern into the private result only, black into the
  // private result only, or nothing at all.
  enum Expect { PatternToDst, PatternPrivate, BlackPrivate, Nothing };
  struct {
    TTonwiseKind kind;
    int mode;
    Expect expect;
  } cases[] = {
      {TTonwiseKind::ChannelMixer, 0, PatternToDst},
      {TTonwiseKind::ChannelMixer, 4, PatternToDst},
      {TTonwiseKind::Gamma, 0, PatternToDst},
      {TTonwiseKind::UnSharpen, 2, PatternToDst},
      {TTonwiseKind::Brightness, 0, PatternToDst},
      {TTonwiseKind::Brightness, 2, PatternToDst},
      {TTonwiseKind::Brightness, 3, PatternToDst},
      {TTonwiseKind::ColorTemp, 2, PatternPrivate},
      {TTonwiseKind::ColorTemp, -1, PatternPrivate},
      {TTonwiseKind::HistNorm, 1, PatternPrivate},
      {TTonwiseKind::Contrast, 0, PatternPrivate},
      {TTonwiseKind::Contrast, 2, BlackPrivate},
      {TTonwiseKind::Contrast, 4, Nothing},
      {TTonwiseKind::Contrast, -1, Nothing},
      {TTonwiseKind::Brightness, 4, Nothing},
      {TTonwiseKind::Brightness, -2, Nothing},
      {TTonwiseKind::Noise, 5, Nothing},
      {TTonwiseKind::Noise, 11, Nothing},
  };
  const TBitmap32 src = RandomPicture(300, 260, 9);
  const TBitmap32 before = Picture(1, 1, {Color32(1, 2, 3)});
  for (const auto &c : cases) {
    auto step = MakeTonwise(c.kind, src, c.mode, 10, 10, 10);
    TBitmap32 dst = before;
    ASSERT_TRUE(step->compute(&dst));
    const TBitmap32 &mine = step->DstPicture();
    if (c.expect == PatternToDst) {
      ASSERT_EQ(dst.Width(), 300);
      EXPECT_EQ(dst.Pixel(0, 0), Pattern(0, 0));
      EXPECT_EQ(dst.Pixel(299, 259), Pattern(299, 259));  // 299 mod 255 = 44
      EXPECT_EQ(dst.Pixel(256, 3), Pattern(256, 3));
    } else {
      EXPECT_EQ(Pixels(dst), Pixels(before)) << int(c.kind) << " " << c.mode;
    }
    if (c.expect == PatternPrivate) {
      EXPECT_EQ(mine.Pixel(299, 259), Pattern(299, 259));
    } else if (c.expect == BlackPrivate) {
      EXPECT_EQ(mine.Pixel(5, 5), Color32(0, 0, 0));
    } else if (c.expect == Nothing) {
      EXPECT_EQ(mine.Pixel(5, 5), 0u);
    }
  }
  // A missing destination: False, except the void step.
  auto mix = MakeTonwise(TTonwiseKind::ChannelMixer, src, 3, 30, 30, 40);
  EXPECT_FALSE(mix->compute(nullptr));
  auto none = MakeTonwise(TTonwiseKind::Void, src, 0, 0, 0, 0);
  EXPECT_TRUE(none->compute(nullptr));
}

TEST(Tonwise, ReplaySkipsNeutralLaterSteps) {
  const TBitmap32 src = RandomPicture(31, 17, 2);
  TTonwiseList l2;
  l2.push_back(MakeTonwise(TTonwiseKind::L2Norm, TBitmap32(), 0, 0, 0, 0));
  TTonwiseList withNeutral = CloneTonwiseList(l2);
  withNeutral.push_back(MakeTonwise(TTonwiseKind::Brightness, TBitmap32(), 1, 0, 0, 0));
  withNeutral.push_back(MakeTonwise(TTonwiseKind::Contrast, TBitmap32(), 1, 0, 0, 0));
  withNeutral.push_back(MakeTonwise(TTonwiseKind::Noise, TBitmap32(), 2, 0, 7, 1));
  // A mode that would write the pattern is never reached with arg1 0.
  withNeutral.push_back(MakeTonwise(TTonwiseKind::Gamma, TBitmap32(), 7, 0, 0, 0));
  TBitmap32 a, b;
  TTonwiseRandom r;
  ASSERT_TRUE(ReplayTonwise(l2, src, a, r));
  ASSERT_TRUE(ReplayTonwise(withNeutral, src, b, r));
  EXPECT_EQ(Pixels(a), Pixels(b));
  // The steps hold no pictures afterwards, and the source is untouched.
  for (const auto &s : withNeutral) EXPECT_TRUE(s->Src().Empty());
  // A step that leaves its destination keeps the result so far.
  TTonwiseList leave = CloneTonwiseList(l2);
  leave.push_back(MakeTonwise(TTonwiseKind::Contrast, TBitmap32(), 7, 5, 0, 0));
  TBitmap32 c;
  ASSERT_TRUE(ReplayTonwise(leave, src, c, r));
  EXPECT_EQ(Pixels(c), Pixels(a));
  // A set cancel flag stops before the next step.
  std::atomic<bool> cancel{true};
  TBitmap32 d;
  EXPECT_FALSE(ReplayTonwise(l2, src, d, r, &cancel));
  EXPECT_TRUE(d.Empty());
}

TEST(Tonwise, ReplayMatchesStepByStep) {
  // A replay reads its input in place and hands each step the picture the
  // step before was done with: the result equals running each step on a
  // fresh copy of the previous result, whatever the chain does.
  struct Step {
    TTonwiseKind kind;
    int mode, a1, a2, a3;
  };
  const std::vector<std::vector<Step>> chains = {
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::ColorTemp, 1, -6, 0, 0}},
      {{TTonwiseKind::ChannelMixer, 3, 66, 34, 0}, {TTonwiseKind::Brightness, 1, 20, 0, 0},
       {TTonwiseKind::Contrast, 1, 30, 0, 0}, {TTonwiseKind::Gamma, 1, 80, 0, 0}},
      {{TTonwiseKind::FalseColor, 0, 0, 0, 0}, {TTonwiseKind::HistNorm, 0, 1, 0, 0},
       {TTonwiseKind::UnSharpen, 1, 30, 0, 0}, {TTonwiseKind::Noise, 2, 40, 3, 1}},
      // Passing the input on, leaving the destination, the pattern.
      {{TTonwiseKind::Void, 0, 0, 0, 0}, {TTonwiseKind::Noise, 0, 30, 0, 1},
       {TTonwiseKind::Contrast, 3, 1, 0, 5}, {TTonwiseKind::Contrast, 7, 5, 0, 0},
       {TTonwiseKind::Brightness, 2, 5, 0, 0}, {TTonwiseKind::L2Norm, 0, 1, 0, 0}},
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::Contrast, 2, 5, 0, 0},
       {TTonwiseKind::Gamma, 1, 150, 0, 0}},
  };
  for (const auto &[w, h] : {std::pair{37, 23}, std::pair{1, 9}, std::pair{64, 1}}) {
    const TBitmap32 src = RandomPicture(w, h, 11);
    for (size_t c = 0; c < chains.size(); ++c) {
      TTonwiseRandom stepRandom(3);
      TBitmap32 expected = src;
      for (const Step &s : chains[c]) {
        auto step = MakeTonwise(s.kind, expected, s.mode, s.a1, s.a2, s.a3);
        step->setRandom(&stepRandom);
        ASSERT_TRUE(step->compute(&expected));
      }
      for (int run = 0; run < 2; ++run) {
        // Contrast mode 3 rewrites its arguments: a new list for each run.
        TTonwiseList list;
        for (const Step &s : chains[c])
          list.push_back(MakeTonwise(s.kind, TBitmap32(), s.mode, s.a1, s.a2, s.a3));
        TTonwiseRandom random(3);
        TBitmap32 out;
        ASSERT_TRUE(ReplayTonwise(list, src, out, random));
        EXPECT_EQ(Pixels(out), Pixels(expected)) << "chain " << c << " " << w << "x" << h;
      }
    }
  }
}

TEST(Tonwise, FastFormsMatchReferenceForms) {
  struct Step {
    TTonwiseKind kind;
    int mode, a1, a2, a3;
  } steps[] = {
      {TTonwiseKind::ChannelMixer, 3, 66, 34, 0}, {TTonwiseKind::ChannelMixer, 3, 34, 66, 0},
      {TTonwiseKind::ChannelMixer, 3, 0, 100, 0}, {TTonwiseKind::ChannelMixer, 3, 30, 59, 11},
      {TTonwiseKind::L2Norm, 0, 0, 0, 0},         {TTonwiseKind::ColorTemp, 0, 0, 0, 0},
      {TTonwiseKind::ColorTemp, 1, -6, 0, 0},     {TTonwiseKind::ColorTemp, 1, 100, 0, 0},
      {TTonwiseKind::FalseColor, 0, 0, 0, 0},     {TTonwiseKind::Contrast, 1, -127, 0, 0},
      {TTonwiseKind::Contrast, 1, 33, 0, 0},      {TTonwiseKind::Contrast, 3, 0, 0, 1},
      {TTonwiseKind::Contrast, 3, 0, 0, 40},      {TTonwiseKind::Brightness, 1, -77, 0, 0},
      {TTonwiseKind::Gamma, 1, 100, 0, 0},        {TTonwiseKind::Gamma, 1, 37, 0, 0},
      {TTonwiseKind::Gamma, 1, 499, 0, 0},        {TTonwiseKind::HistNorm, 0, 0, 0, 0},
      {TTonwiseKind::Noise, 0, 50, 3, 1},         {TTonwiseKind::Noise, 1, 70, 2, 1},
      {TTonwiseKind::Noise, 2, 100, 7, 1},        {TTonwiseKind::Noise, 3, 40, 1, 1},
      {TTonwiseKind::Noise, 4, 40, 60, 1},        {TTonwiseKind::Noise, 10, 0, 0, 0},
      {TTonwiseKind::Noise, 13, 30, 40, 3},       {TTonwiseKind::UnSharpen, 1, -100, 0, 0},
      {TTonwiseKind::UnSharpen, 1, -37, 0, 0},    {TTonwiseKind::UnSharpen, 1, 2, 0, 0},
      {TTonwiseKind::UnSharpen, 1, 61, 0, 0},     {TTonwiseKind::UnSharpen, 1, 200, 0, 0},
      {TTonwiseKind::Void, 0, 0, 0, 0},
  };
  const std::pair<int, int> sizes[] = {{0, 0}, {0, 5}, {1, 1}, {1, 9},   {9, 1},   {2, 2},
                                       {2, 7}, {7, 2}, {3, 3}, {17, 13}, {64, 33}, {101, 3}};
  uint32_t seed = 1;
  for (const auto &[w, h] : sizes)
    for (const Step &s : steps) {
      const TBitmap32 src = RandomPicture(w, h, seed++);
      auto fast = MakeTonwise(s.kind, src, s.mode, s.a1, s.a2, s.a3);
      auto ref = MakeTonwise(s.kind, src, s.mode, s.a1, s.a2, s.a3);
      TBitmap32 a, b;
      ASSERT_TRUE(fast->compute(&a));
      ASSERT_TRUE(ref->computeReference(&b));
      ASSERT_EQ(a.Width(), b.Width());
      ASSERT_EQ(Pixels(a), Pixels(b))
          << int(s.kind) << " mode " << s.mode << " arg1 " << s.a1 << " " << w << "x" << h;
      EXPECT_EQ(fast->arg1(), ref->arg1());
      EXPECT_EQ(fast->arg2(), ref->arg2());
    }
  // A grey picture (the usual input of the tone steps) as well.
  TBitmap32 grey = RandomPicture(45, 29, 77);
  for (int y = 0; y < grey.Height(); ++y)
    for (int x = 0; x < grey.Width(); ++x)
      grey.SetPixel(x, y, 0xFF000000u | (grey.Pixel(x, y) & 255) * 0x010101u);
  for (const Step &s : steps) {
    auto fast = MakeTonwise(s.kind, grey, s.mode, s.a1, s.a2, s.a3);
    auto ref = MakeTonwise(s.kind, grey, s.mode, s.a1, s.a2, s.a3);
    TBitmap32 a, b;
    fast->compute(&a);
    ref->computeReference(&b);
    EXPECT_EQ(Pixels(a), Pixels(b)) << int(s.kind);
  }
}

TEST(Tonwise, L2StretchShortcutMatchesTheSteps) {
  std::vector<TBitmap32> pictures;
  pictures.push_back(RandomPicture(123, 77, 3));
  pictures.push_back(RandomPicture(1, 40, 4));
  pictures.push_back(Picture(2, 1, {Color32(3, 4, 0), Color32(0, 4, 3)}));  // one norm, two colours
  pictures.push_back(Picture(1, 1, {Color32(9, 9, 9)}));
  pictures.push_back(TBitmap32());
  TBitmap32 dark(64, 64);  // a narrow range of norms
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) dark.SetPixel(x, y, Color32(uint8_t(20 + x % 5), uint8_t(30 + y % 3), 10));
  pictures.push_back(dark);
  for (size_t i = 0; i < pictures.size(); ++i)
    for (int arg3 : {1, 5, 50, 100}) {
      auto l2 = MakeTonwise(TTonwiseKind::L2Norm, pictures[i], 0, 0, 0, 0);
      TBitmap32 norm;
      l2->compute(&norm);
      auto stretch = MakeTonwise(TTonwiseKind::Contrast, norm, 3, 0, 0, arg3);
      TBitmap32 out;
      stretch->compute(&out);
      const TTonwiseStretch s = TonwiseL2StretchOf(pictures[i], arg3);
      EXPECT_EQ(s.arg1, stretch->arg1()) << i << " " << arg3;
      EXPECT_EQ(s.arg2, stretch->arg2()) << i << " " << arg3;
      const TTonwiseStretch banded = TonwiseL2StretchOf(pictures[i], arg3, GlobalMP().get());
      EXPECT_EQ(banded.arg1, s.arg1);
      EXPECT_EQ(banded.arg2, s.arg2);
    }
}

TEST(Tonwise, ChannelMixerAgreesWithImageMagick) {
  const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
  if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const TBitmap32 src = RandomPicture(41, 23, 12);
  const QString in = dir.filePath(QStringLiteral("in.ppm")), out = dir.filePath(QStringLiteral("out.ppm"));
  {
    FILE *f = std::fopen(in.toLocal8Bit().constData(), "wb");
    ASSERT_TRUE(f);
    std::fprintf(f, "P6\n%d %d\n255\n", src.Width(), src.Height());
    for (TColor32 p : Pixels(src)) {
      const uint8_t rgb[3] = {R(p), G(p), B(p)};
      std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
  }
  const int presets[3][3] = {{66, 34, 0}, {0, 100, 0}, {34, 66, 0}};
  for (const auto &w : presets) {
    const QString row = QStringLiteral("%1 %2 %3 ").arg(w[0] / 100.0).arg(w[1] / 100.0).arg(w[2] / 100.0);
    ASSERT_EQ(QProcess::execute(convert, {in, QStringLiteral("-color-matrix"), row + row + row,
                                          QStringLiteral("-depth"), QStringLiteral("8"), out}),
              0);
    FILE *f = std::fopen(out.toLocal8Bit().constData(), "rb");
    ASSERT_TRUE(f);
    int ww = 0, hh = 0, maxv = 0;
    ASSERT_EQ(std::fscanf(f, "P6 %d %d %d", &ww, &hh, &maxv), 3);
    std::fgetc(f);
    ASSERT_EQ(ww, src.Width());
    std::vector<uint8_t> rgb(size_t(ww * hh * 3));
    ASSERT_EQ(std::fread(rgb.data(), 1, rgb.size(), f), rgb.size());
    std::fclose(f);
    const auto ours = Pixels(Step(TTonwiseKind::ChannelMixer, src, 3, w[0], w[1], w[2]));
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_NEAR(R(ours[i]), rgb[i * 3], 1) << i;
      EXPECT_NEAR(B(ours[i]), rgb[i * 3 + 2], 1) << i;
    }
  }
}

TEST(Tonwise, ReplayIntoReusedPicturesGivesTheSameBytes) {
  // Pictures that go round between replays hold the pixels of earlier
  // results: every step that writes its destination must cover them all.
  struct Step {
    TTonwiseKind kind;
    int mode, a1, a2, a3;
  };
  const std::vector<std::vector<Step>> chains = {
      {{TTonwiseKind::ChannelMixer, 3, 66, 34, 0}},
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::ColorTemp, 1, -6, 0, 0}},
      {{TTonwiseKind::Void, 0, 0, 0, 0}},
      {{TTonwiseKind::FalseColor, 0, 0, 0, 0}},
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::Brightness, 1, 20, 0, 0},
       {TTonwiseKind::Contrast, 1, 30, 0, 0}, {TTonwiseKind::Gamma, 1, 80, 0, 0}},
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::UnSharpen, 1, 60, 0, 0},
       {TTonwiseKind::Noise, 2, 40, 3, 1}, {TTonwiseKind::Gamma, 1, 100, 0, 0}},
      // The pattern, black into the private result, a step left alone.
      {{TTonwiseKind::Gamma, 2, 5, 0, 0}, {TTonwiseKind::Contrast, 2, 5, 0, 0},
       {TTonwiseKind::ColorTemp, 9, 5, 0, 0}},
      {{TTonwiseKind::ColorTemp, 9, 5, 0, 0}, {TTonwiseKind::HistNorm, 0, 1, 0, 0}},
  };
  const auto make = [](const std::vector<Step> &chain) {
    TTonwiseList list;
    for (const Step &s : chain) list.push_back(MakeTonwise(s.kind, TBitmap32(), s.mode, s.a1, s.a2, s.a3));
    return list;
  };
  for (const auto &[w, h] : {std::pair{37, 23}, std::pair{1, 1}, std::pair{1, 9}, std::pair{63, 1},
                             std::pair{2, 2}, std::pair{5, 3}})
    for (size_t c = 0; c < chains.size(); ++c) {
      const TBitmap32 src = RandomPicture(w, h, uint32_t(40 + c));
      TBitmap32 expected;
      TTonwiseRandom r0(5);
      ASSERT_TRUE(ReplayTonwise(make(chains[c]), src, expected, r0));
      const auto pictures = std::make_shared<TTonwisePictures>();
      for (uint32_t seed = 0; seed < 3; ++seed) pictures->Give(RandomPicture(w, h, 900 + seed));
      for (int run = 0; run < 3; ++run) {
        TBitmap32 out;
        TTonwiseRandom r(5);
        ASSERT_TRUE(ReplayTonwise(make(chains[c]), src, out, r, nullptr, false, pictures.get()));
        EXPECT_EQ(Pixels(out), Pixels(expected)) << "chain " << c << " " << w << "x" << h << " run " << run;
        EXPECT_EQ(out.MasterAlpha, expected.MasterAlpha);
        EXPECT_EQ(out.DrawMode, expected.DrawMode);
        // The result goes round too, dirty.
        pictures->Give(std::move(out));
      }
      EXPECT_FALSE(pictures->Take().Empty());
    }
}

TEST(Tonwise, PicturesComeBackWhenTheLastHolderLetsGo) {
  const auto pictures = std::make_shared<TTonwisePictures>();
  EXPECT_TRUE(pictures->Take().Empty());
  std::shared_ptr<const TBitmap32> shared = pictures->Share(RandomPicture(7, 5, 1));
  const uint8_t *buffer = reinterpret_cast<const uint8_t *>(shared->Bits());
  {
    const std::shared_ptr<const TBitmap32> second = shared;
    shared.reset();
    EXPECT_TRUE(pictures->Take().Empty());
  }
  TBitmap32 back = pictures->Take();
  EXPECT_EQ(back.Width(), 7);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(back.Bits()), buffer);
  // A picture of another size replaces the kept ones; at most kMaxKept.
  pictures->Give(std::move(back));
  pictures->Give(RandomPicture(3, 3, 2));
  EXPECT_EQ(pictures->Take().Width(), 3);
  EXPECT_TRUE(pictures->Take().Empty());
  for (size_t i = 0; i < TTonwisePictures::kMaxKept + 3; ++i) pictures->Give(RandomPicture(2, 2, 3));
  size_t kept = 0;
  while (!pictures->Take().Empty()) ++kept;
  EXPECT_EQ(kept, TTonwisePictures::kMaxKept);
  // A shared picture outliving its home is simply freed.
  std::shared_ptr<const TBitmap32> orphan;
  {
    const auto home = std::make_shared<TTonwisePictures>();
    orphan = home->Share(RandomPicture(2, 2, 4));
  }
  orphan.reset();
}

TEST(Tonwise, CountChannelsMatchesAPlainCount) {
  for (const auto &[w, h] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 1}, std::pair{3, 7},
                             std::pair{4, 4}, std::pair{5, 2}, std::pair{7, 3}, std::pair{129, 17}}) {
    TBitmap32 b = RandomPicture(w, h, uint32_t(w * 100 + h));
    // Runs of one grey value as well.
    for (int x = 0; x < w / 2; ++x) b.SetPixel(x, 0, Color32(9, 9, 9));
    int64_t plain[3][256] = {}, fast[3][256] = {};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ++plain[0][B(b.Pixel(x, y))];
        ++plain[1][G(b.Pixel(x, y))];
        ++plain[2][R(b.Pixel(x, y))];
      }
    fast[1][3] = 5;  // added to, not replaced
    plain[1][3] += 5;
    TonwiseCountChannels(b, fast);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) ASSERT_EQ(fast[c][i], plain[c][i]) << w << "x" << h << " " << c << " " << i;
  }
}

TEST(Tonwise, MergedTableStepsMatchTheReferenceReplay) {
  // The fast replay writes a norm, a channel mix or a table through the
  // tables that follow it; the reference replay runs every step by itself.
  struct Step {
    TTonwiseKind kind;
    int mode, a1, a2, a3;
  };
  const Step gammaOne{TTonwiseKind::Gamma, 1, 100, 0, 0};
  const std::vector<std::vector<Step>> chains = {
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, gammaOne},
      // The settings' order, some sliders moved, others neutral.
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::UnSharpen, 1, 0, 0, 0},
       {TTonwiseKind::Brightness, 1, 20, 0, 0}, {TTonwiseKind::Contrast, 1, -40, 0, 0},
       {TTonwiseKind::Noise, 2, 0, 7, 1}, {TTonwiseKind::Gamma, 1, 80, 0, 0},
       {TTonwiseKind::ColorTemp, 1, -6, 0, 0}},
      // A noise step between the tables keeps its draws in place.
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::Brightness, 1, -30, 0, 0},
       {TTonwiseKind::Noise, 0, 30, 2, 1}, {TTonwiseKind::Gamma, 1, 150, 0, 0}},
      {{TTonwiseKind::ChannelMixer, 3, 66, 34, 0}, {TTonwiseKind::Contrast, 1, 33, 0, 0}, gammaOne},
      {{TTonwiseKind::ChannelMixer, 3, 0, 100, 0}, {TTonwiseKind::ColorTemp, 0, 9, 0, 0}},
      // The pattern of an undefined mix, then the tables over it.
      {{TTonwiseKind::ChannelMixer, 1, 66, 34, 0}, {TTonwiseKind::Brightness, 1, 9, 0, 0}},
      {{TTonwiseKind::Brightness, 1, 50, 0, 0}, {TTonwiseKind::Gamma, 1, 37, 0, 0},
       {TTonwiseKind::ColorTemp, 1, 100, 0, 0}},
      {{TTonwiseKind::ColorTemp, 0, 0, 0, 0}, {TTonwiseKind::Contrast, 1, 127, 0, 0}},
      // Tables that stop at a step of another kind or mode.
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::Gamma, 1, 60, 0, 0},
       {TTonwiseKind::Contrast, 3, 1, 0, 5}, {TTonwiseKind::Brightness, 1, 5, 0, 0}},
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::Brightness, 1, 5, 0, 0},
       {TTonwiseKind::Gamma, 3, 60, 0, 0}, {TTonwiseKind::Contrast, 2, 1, 0, 0},
       {TTonwiseKind::ColorTemp, 7, 4, 0, 0}, {TTonwiseKind::Brightness, 1, -5, 0, 0}},
      {{TTonwiseKind::FalseColor, 0, 0, 0, 0}, {TTonwiseKind::Gamma, 1, 120, 0, 0}},
      {{TTonwiseKind::Void, 0, 0, 0, 0}, {TTonwiseKind::Brightness, 1, 7, 0, 0}},
  };
  std::vector<TBitmap32> pictures;
  for (const auto &[w, h] : {std::pair{37, 23}, std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1},
                             std::pair{2, 2}, std::pair{3, 5}, std::pair{0, 0}})
    pictures.push_back(RandomPicture(w, h, uint32_t(w * 31 + h)));
  // One norm everywhere: the norm passes its source on, the tables follow.
  pictures.push_back(Picture(2, 2, {Color32(3, 4, 0), Color32(0, 4, 3), Color32(4, 0, 3), Color32(0, 3, 4)}));
  TBitmap32 black(5, 4);
  black.Clear(0xFF000000u);
  pictures.push_back(black);
  const auto make = [](const std::vector<Step> &chain) {
    TTonwiseList list;
    for (const Step &s : chain) list.push_back(MakeTonwise(s.kind, TBitmap32(), s.mode, s.a1, s.a2, s.a3));
    return list;
  };
  for (size_t p = 0; p < pictures.size(); ++p)
    for (size_t c = 0; c < chains.size(); ++c) {
      TBitmap32 expected, out;
      TTonwiseRandom r1(8), r2(8);
      ASSERT_TRUE(ReplayTonwise(make(chains[c]), pictures[p], expected, r1, nullptr, true));
      int64_t counts[3][256];
      std::fill(&counts[0][0], &counts[0][0] + 3 * 256, 77);  // replaced, not added to
      ASSERT_TRUE(ReplayTonwise(make(chains[c]), pictures[p], out, r2, nullptr, false, nullptr, &counts));
      ASSERT_EQ(out.Width(), expected.Width());
      EXPECT_EQ(Pixels(out), Pixels(expected)) << "chain " << c << " picture " << p;
      int64_t plain[3][256] = {};
      TonwiseCountChannels(expected, plain);
      for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 256; ++i)
          ASSERT_EQ(counts[ch][i], plain[ch][i]) << "chain " << c << " picture " << p << " " << ch << " " << i;
    }
}

TEST(Tonwise, FalseColorFastFormOnEveryColour) {
  // Every colour once, in 64 x 64 tiles of one blue level: the fixed-point
  // sums with their fallback truncate like the long double sums of the
  // reference. A tile's values span less than 256 levels, so its range
  // table tells every value apart and equal pixels mean equal sums.
  TBitmap32 tile(64, 64);
  for (int b = 0; b < 256; ++b)
    for (int t = 0; t < 16; ++t) {
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
          tile.SetPixel(x, y, Color32(uint8_t(t % 4 * 64 + x), uint8_t(t / 4 * 64 + y), uint8_t(b)));
      auto fast = MakeTonwise(TTonwiseKind::FalseColor, tile, 0, 0, 0, 0);
      auto ref = MakeTonwise(TTonwiseKind::FalseColor, tile, 0, 0, 0, 0);
      TBitmap32 a, c;
      fast->compute(&a);
      ref->computeReference(&c);
      ASSERT_EQ(Pixels(a), Pixels(c)) << "blue " << b << " tile " << t;
    }
}

// The fast form takes the whole hundredths and leaves the sums that are
// whole numbers (and only those) to long double: every colour whose sum is a
// whole number or one hundredth away from one, or near the clamps, against
// the reference. One case for each set of weights: each sweeps the whole
// colour cube, which takes long in the sanitizer builds.
class ChannelMixerFastForm : public testing::TestWithParam<std::array<int, 3>> {};

TEST_P(ChannelMixerFastForm, OnTheWholeSums) {
  const std::array<int, 3> a = GetParam();
  std::vector<TColor32> pixels;
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) {
        const int n = a[0] * r + a[1] * g + a[2] * b, m = ((n % 100) + 100) % 100;
        if (m == 0 || m == 1 || m == 99 || std::abs(n) < 200 || std::abs(n - 25500) < 200)
          pixels.push_back(Color32(uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(r ^ b)));
      }
  const int w = 1021, h = int((pixels.size() + w - 1) / w);
  TBitmap32 src(w, h);
  for (size_t i = 0; i < pixels.size(); ++i) src.SetPixel(int(i % w), int(i / w), pixels[i]);
  auto fast = MakeTonwise(TTonwiseKind::ChannelMixer, src, 3, a[0], a[1], a[2]);
  auto ref = MakeTonwise(TTonwiseKind::ChannelMixer, src, 3, a[0], a[1], a[2]);
  TBitmap32 x, y;
  fast->compute(&x);
  ref->computeReference(&y);
  ASSERT_EQ(Pixels(x), Pixels(y)) << a[0] << " " << a[1] << " " << a[2];
}

INSTANTIATE_TEST_SUITE_P(Tonwise, ChannelMixerFastForm,
                         testing::Values(std::array{66, 34, 0}, std::array{34, 66, 0}, std::array{0, 100, 0},
                                         std::array{30, 59, 11}, std::array{150, -30, -20},
                                         std::array{-5, 7, 250}),
                         [](const testing::TestParamInfo<std::array<int, 3>> &info) {
                           std::string name = "Weights";
                           for (const int w : info.param)
                             name += (w < 0 ? "_minus" : "_") + std::to_string(std::abs(w));
                           return name;
                         });

// Weights beyond the whole-number form take the long double sums.
TEST(Tonwise, ChannelMixerBeyondTheWholeNumberForm) {
  const TBitmap32 src = RandomPicture(37, 11, 5);
  for (const int big : {(1 << 20) + 1, -(1 << 20) - 1, 2000000000}) {
    auto fast = MakeTonwise(TTonwiseKind::ChannelMixer, src, 3, big, 7, -3);
    auto ref = MakeTonwise(TTonwiseKind::ChannelMixer, src, 3, big, 7, -3);
    TBitmap32 x, y;
    fast->compute(&x);
    ref->computeReference(&y);
    EXPECT_EQ(Pixels(x), Pixels(y)) << big;
  }
}

namespace {

// One pixel for each sum of three squared bytes that a pixel can have whose
// root lies within lo..hi, in rows of an odd width (the last pixel repeated
// to fill the last row).
TBitmap32 PixelsOfEverySum(int lo, int hi) {
  std::vector<TColor32> chosen(3 * 255 * 255 + 1, 0);
  std::vector<bool> seen(chosen.size(), false);
  std::vector<TColor32> pixels;
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g <= r; ++g)
      for (int b = 0; b <= g; ++b) {
        const int n = r * r + g * g + b * b;
        const int root = int(std::sqrt(static_cast<long double>(n)));
        if (seen[size_t(n)] || root < lo || root > hi) continue;
        seen[size_t(n)] = true;
        // Channels in varying order, so that every lane of a pixel is used.
        const TColor32 p = n % 3 == 0 ? Color32(uint8_t(r), uint8_t(g), uint8_t(b))
                           : n % 3 == 1 ? Color32(uint8_t(b), uint8_t(r), uint8_t(g))
                                        : Color32(uint8_t(g), uint8_t(b), uint8_t(r));
        pixels.push_back(p);
      }
  const int w = 397, h = int((pixels.size() + w - 1) / w);
  TBitmap32 picture(w, h);
  for (int i = 0; i < w * h; ++i)
    picture.SetPixel(i % w, i / w, pixels[std::min(size_t(i), pixels.size() - 1)]);
  return picture;
}

}  // namespace

TEST(Tonwise, NormsOfEverySumOfSquares) {
  // The counting pass of the chooser's shortcut against the root taken in
  // long double, for every sum a pixel can have.
  const TBitmap32 all = PixelsOfEverySum(0, kTonwiseNorms);
  TTonwiseNormCounts expected{}, counted{};
  for (int y = 0; y < all.Height(); ++y)
    for (int x = 0; x < all.Width(); ++x) {
      const TColor32 p = all.Pixel(x, y);
      ++expected[size_t(std::sqrt(static_cast<long double>(R(p) * R(p) + G(p) * G(p) + B(p) * B(p))))];
    }
  TonwiseCountNorms(all, 0, all.Height(), counted);
  EXPECT_EQ(counted, expected);
  // The norm step over windows of norms no wider than 255, where each norm
  // gets a grey of its own: a root off by one shows as a different byte.
  for (const auto &[lo, hi] : {std::pair{0, 255}, std::pair{186, 441}, std::pair{100, 130}}) {
    const TBitmap32 picture = PixelsOfEverySum(lo, hi);
    auto fast = MakeTonwise(TTonwiseKind::L2Norm, picture, 0, 0, 0, 0);
    auto ref = MakeTonwise(TTonwiseKind::L2Norm, picture, 0, 0, 0, 0);
    TBitmap32 a, b;
    ASSERT_TRUE(fast->compute(&a));
    ASSERT_TRUE(ref->computeReference(&b));
    EXPECT_EQ(Pixels(a), Pixels(b)) << lo << ".." << hi;
    // The same with the result's counts made in the pass.
    TTonwiseList list;
    list.push_back(MakeTonwise(TTonwiseKind::L2Norm, TBitmap32(), 0, 0, 0, 0));
    TBitmap32 replayed;
    TTonwiseRandom random;
    int64_t counts[3][256], plain[3][256] = {};
    ASSERT_TRUE(ReplayTonwise(list, picture, replayed, random, nullptr, false, nullptr, &counts));
    EXPECT_EQ(Pixels(replayed), Pixels(b));
    TonwiseCountChannels(b, plain);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) ASSERT_EQ(counts[c][i], plain[c][i]) << c << " " << i;
  }
}

TEST(Tonwise, ReplayHandsOnTheGreyBytesOfAGreyResult) {
  struct Step {
    TTonwiseKind kind;
    int mode, a1, a2, a3;
  };
  const Step norm{TTonwiseKind::L2Norm, 0, 0, 0, 0};
  struct Chain {
    std::vector<Step> steps;
    bool grey;  // the result is grey and opaque
  };
  const std::vector<Chain> chains = {
      {{norm}, true},
      {{norm, {TTonwiseKind::Gamma, 1, 100, 0, 0}}, true},
      {{norm, {TTonwiseKind::Brightness, 1, 20, 0, 0}, {TTonwiseKind::Contrast, 1, -40, 0, 0},
        {TTonwiseKind::ColorTemp, 1, 0, 0, 0}},
       true},
      // Tables that tint: no longer grey.
      {{norm, {TTonwiseKind::ColorTemp, 1, -6, 0, 0}}, false},
      {{norm, {TTonwiseKind::Gamma, 1, 60, 0, 0}, {TTonwiseKind::ColorTemp, 0, 9, 0, 0}}, false},
      // A step after the norm that is not a table.
      {{norm, {TTonwiseKind::UnSharpen, 1, 40, 0, 0}}, true},
      {{{TTonwiseKind::FalseColor, 0, 0, 0, 0}}, false},
  };
  std::vector<TBitmap32> pictures;
  for (const auto &[w, h] : {std::pair{37, 23}, std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1},
                             std::pair{8, 2}, std::pair{17, 3}})
    pictures.push_back(RandomPicture(w, h, uint32_t(w * 17 + h)));
  // One norm everywhere: the source passes through, colours and all.
  pictures.push_back(Picture(2, 1, {Color32(3, 4, 0), Color32(0, 4, 3)}));
  for (size_t p = 0; p < pictures.size(); ++p)
    for (size_t c = 0; c < chains.size(); ++c) {
      TTonwiseList list;
      for (const Step &s : chains[c].steps)
        list.push_back(MakeTonwise(s.kind, TBitmap32(), s.mode, s.a1, s.a2, s.a3));
      TBitmap32 out;
      TTonwiseRandom random;
      std::vector<uint8_t> grey(5, 99);  // whatever was there goes
      ASSERT_TRUE(ReplayTonwise(list, pictures[p], out, random, nullptr, false, nullptr, nullptr, &grey));
      // One norm everywhere (a single pixel too): the norm passes its source on.
      std::set<int> norms;
      for (const TColor32 px : Pixels(pictures[p]))
        norms.insert(int(std::sqrt(static_cast<long double>(R(px) * R(px) + G(px) * G(px) + B(px) * B(px)))));
      const bool passedThrough = norms.size() == 1;
      if (grey.empty()) {
        // Every form may leave them out, except the vector form of the norm
        // that ends a grey chain.
        EXPECT_FALSE(__builtin_cpu_supports("avx2") && chains[c].grey && !passedThrough &&
                     chains[c].steps.back().kind != TTonwiseKind::UnSharpen)
            << "chain " << c << " picture " << p;
        continue;
      }
      EXPECT_TRUE(chains[c].grey && !passedThrough) << "chain " << c << " picture " << p;
      ASSERT_EQ(grey.size(), size_t(out.Width()) * size_t(out.Height()));
      for (int y = 0; y < out.Height(); ++y)
        for (int x = 0; x < out.Width(); ++x) {
          const TColor32 px = out.Pixel(x, y);
          ASSERT_EQ(px, 0xFF000000u | uint32_t(grey[size_t(y) * out.Width() + x]) * 0x010101u)
              << "chain " << c << " picture " << p << " at " << x << "," << y;
        }
    }
}

TEST(Tonwise, KeptInputNormsGiveTheSameReplays) {
  // Replays of one picture with its norms kept: the first counts them, the
  // later ones read them; every replay gives the reference replay's bytes
  // and the plain counts of its result.
  struct Step {
    TTonwiseKind kind;
    int mode, a1, a2, a3;
  };
  const std::vector<std::vector<Step>> chains = {
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::Gamma, 1, 100, 0, 0}},
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::Brightness, 1, 30, 0, 0}},
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::ColorTemp, 1, 20, 0, 0}},
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::UnSharpen, 1, 30, 0, 0}},
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}},
  };
  std::vector<TBitmap32> pictures;
  for (const auto &[w, h] : {std::pair{37, 23}, std::pair{1, 9}, std::pair{9, 1}, std::pair{2, 2},
                             std::pair{17, 5}})
    pictures.push_back(RandomPicture(w, h, uint32_t(w * 7 + h)));
  pictures.push_back(Picture(2, 1, {Color32(3, 4, 0), Color32(0, 4, 3)}));  // one norm
  for (size_t p = 0; p < pictures.size(); ++p) {
    TTonwiseInputNorms norms;
    for (int round = 0; round < 2; ++round)
      for (size_t c = 0; c < chains.size(); ++c) {
        const auto make = [&] {
          TTonwiseList list;
          for (const Step &s : chains[c]) list.push_back(MakeTonwise(s.kind, TBitmap32(), s.mode, s.a1, s.a2, s.a3));
          return list;
        };
        TBitmap32 expected, out;
        TTonwiseRandom r1(3), r2(3);
        ASSERT_TRUE(ReplayTonwise(make(), pictures[p], expected, r1, nullptr, true));
        int64_t counts[3][256], plain[3][256] = {};
        ASSERT_TRUE(ReplayTonwise(make(), pictures[p], out, r2, nullptr, false, nullptr, &counts, nullptr, &norms));
        EXPECT_EQ(Pixels(out), Pixels(expected)) << "picture " << p << " chain " << c << " round " << round;
        TonwiseCountChannels(expected, plain);
        for (int ch = 0; ch < 3; ++ch)
          for (int i = 0; i < 256; ++i) ASSERT_EQ(counts[ch][i], plain[ch][i]) << p << " " << c << " " << ch;
      }
    if (!__builtin_cpu_supports("avx2")) continue;
    // Counted once the norm made its picture (not when it passed its source on).
    EXPECT_EQ(norms.known, p + 1 != pictures.size()) << p;
    if (norms.known) {
      TTonwiseNormCounts plainNorms{};
      TonwiseCountNorms(pictures[p], 0, pictures[p].Height(), plainNorms);
      EXPECT_EQ(norms.counts, plainNorms);
    }
  }
  // A first step that is no norm leaves them alone.
  TTonwiseInputNorms untouched;
  TTonwiseList mix;
  mix.push_back(MakeTonwise(TTonwiseKind::ChannelMixer, TBitmap32(), 3, 30, 59, 11));
  mix.push_back(MakeTonwise(TTonwiseKind::L2Norm, TBitmap32(), 0, 1, 0, 0));
  TBitmap32 out;
  TTonwiseRandom random;
  ASSERT_TRUE(ReplayTonwise(mix, pictures[0], out, random, nullptr, false, nullptr, nullptr, nullptr, &untouched));
  EXPECT_FALSE(untouched.known);
}
