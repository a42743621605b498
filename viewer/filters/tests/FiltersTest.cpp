// The viewer's own filters: automatic levels (byte-exact against a plain
// form of its steps), the L*a*b* conversions (against a double-precision
// form and against Little CMS) and the temperature filter.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <QImage>
#include <cmath>
#include <random>

#include "Bitmap32Image.h"
#include "BitmapTestHelpers.h"
#include "TestHelpers.h"
#include "U_Filterer.h"
#include "ZELHistogramStretchFilter.h"
#include "ZELTemperatureFilter.h"

namespace {

// The stretch step by step: a grey copy, its four-column histogram,
// cumulated, the search, the table, the table applied with alpha 255.
TBitmap32 ReferenceStretch(const TBitmap32 &src) {
  TBitmap32 grey(src);
  for (int y = 0; y < grey.Height(); ++y)
    for (int x = 0; x < grey.Width(); ++x) {
      const TColor32 c = grey.Pixel(x, y);
      const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      const uint32_t i = (61 * r + 174 * g + 21 * b) >> 8;
      grey.SetPixel(x, y, (c & 0xFF000000u) | i << 16 | i << 8 | i);
    }
  TZELHistogram h;
  // All four columns are counted, but column 0 is enough for the search: in the grey copy blue,
  // green and red are equal.
  ZELHistogram(grey, h);
  ZELCumulate(h);
  const uint64_t N = uint64_t(src.Width()) * uint64_t(src.Height());
  // In the default rounding mode nearbyint sends halves to the even neighbour, so this agrees with
  // the integer ZELOnePercent: 1.5 gives 2 and 2.5 gives 2.
  const uint64_t low = uint64_t(std::nearbyint(double(N) / 100.0)), high = N - low;
  // The search needs no upper bound, because the last sum is N, which is never below low.
  int lo = 0;
  while (h[size_t(lo)][0] < low) ++lo;
  int hi = 255;
  while (hi >= 0 && h[size_t(hi)][0] > high) --hi;
  TZELLookupTable table;
  for (int i = 0; i < 256; ++i) {
    int t = i;
    // When hi does not exceed lo, t keeps the value i and the table is the identity, without the
    // early return of ZELStretchTable.
    if (hi > lo) t = int(std::clamp(std::nearbyint(double(i - lo) / double(hi - lo) * 255.0), 0.0, 255.0));
    table[size_t(i)].fill(uint8_t(t));
  }
  // A separate target takes the resizing path of ZELApplyTable, while the filter works in place,
  // so comparing the two results covers both paths.
  TBitmap32 out;
  ZELApplyTable(out, src, table, false);
  return out;
}

TBitmap32 Stretched(const TBitmap32 &src) {
  TBitmap32 b(src);
  TZELHistogramStretchFilter f;
  // The filter starts switched off, and its Apply would leave b as it is without this.
  f.SetEnabled(true);
  f.SetBitmap(&b);
  f.Apply();
  return b;
}

// Channels scatter around one random centre and are clamped: centre 100 with spread 3 gives 97 to
// 103. A small spread leaves a narrow range to stretch, while 128 reaches one or both ends. The
// order in which the four arguments draw from gen is up to the compiler, so a seed does not fix
// the exact pixels; the tests compare with results derived from the same picture.
TBitmap32 RandomPicture(int w, int h, uint32_t seed, int spread) {
  std::mt19937 gen(seed);
  TBitmap32 b(w, h);
  const int centre = int(gen() % 256);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto ch = [&] { return uint8_t(std::clamp(centre + int(gen() % uint32_t(2 * spread + 1)) - spread, 0, 255)); };
      b.SetPixel(x, y, Color32(ch(), ch(), ch(), uint8_t(gen())));
    }
  return b;
}

// A grey level is its own brightness, since 61 + 174 + 21 = 256 and the shift by 8 divides that
// out again. The levels given here are therefore the histogram's levels. The alpha of 17 makes the
// change to 255 visible.
TBitmap32 GreyPicture(const std::vector<uint8_t> &levels, uint8_t alpha = 17) {
  TBitmap32 b(int(levels.size()), 1);
  for (size_t i = 0; i < levels.size(); ++i) b.SetPixel(int(i), 0, Color32(levels[i], levels[i], levels[i], alpha));
  return b;
}

}  // namespace

TEST(HistogramStretch, OnePercentRoundsHalvesToEven) {
  // 50, 150, 250 and 350 are the halves: 0.5, 1.5, 2.5 and 3.5 go to 0, 2, 2 and 4.
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 0},   {49, 0},  {50, 0},  {51, 1},  {149, 1},
                                                 {150, 2}, {250, 2}, {350, 4}, {24000000, 240000}};
  for (const auto &[n, low] : cases) EXPECT_EQ(ZELOnePercent(n), low) << n;
}

TEST(HistogramStretch, EdgeCasesKeepColoursAndMakeAlphaOpaque) {
  // Fewer than 50 pixels, a flat picture (hi = lo), and one where most
  // pixels are black so that no level stays within high: the colours stay.
  std::vector<uint8_t> few;
  // 49 pixels give low = 0, so the range is 0..255 and the formula maps each level to itself.
  for (int i = 0; i < 49; ++i) few.push_back(uint8_t(i * 5));
  // Here low = 3 and high = 297. lo stops at 90, while the sum of 300 from level 90 upward pushes
  // hi down to 89.
  const std::vector<uint8_t> flat(300, 90);
  std::vector<uint8_t> dark(200, 0);  // N = 200, high = 198, 199 black
  // Level 0 alone already exceeds high, so hi runs down to -1, the case for which both searches
  // test hi >= 0 before indexing.
  dark[199] = 200;
  for (const auto &levels : {few, flat, dark}) {
    const TBitmap32 src = GreyPicture(levels);
    const TBitmap32 out = Stretched(src);
    for (int x = 0; x < src.Width(); ++x) EXPECT_EQ(out.Pixel(x, 0), src.Pixel(x, 0) | 0xFF000000u) << x;
    EXPECT_TRUE(SamePixels(out, ReferenceStretch(src)));
  }
}

TEST(HistogramStretch, RampIsStretchedOnePercentInside) {
  // 161 levels from 40 to 200, 10 pixels each: 1610 pixels, low = 16.
  std::vector<uint8_t> ramp;
  for (int v = 40; v <= 200; ++v)
    for (int k = 0; k < 10; ++k) ramp.push_back(uint8_t(v));
  const TBitmap32 out = Stretched(GreyPicture(ramp));
  // lo = 41 (cum 20 >= 16), hi = 198 (cum 1590 <= 1594).
  auto level = [&](int v) { return out.Pixel((v - 40) * 10, 0) & 0xFF; };
  // Level 40 lies below lo and comes out as -2 before the clamp; level 200 lies above hi and comes
  // out as 258.
  EXPECT_EQ(level(40), 0u);
  EXPECT_EQ(level(41), 0u);
  EXPECT_EQ(level(198), 255u);
  EXPECT_EQ(level(200), 255u);
  // 79 / 157 * 255 is 128.3, so level 120 becomes 128.
  EXPECT_EQ(level(120), uint32_t(std::nearbyint((120.0 - 41) / (198 - 41) * 255)));
  for (int x = 0; x < out.Width(); ++x) EXPECT_EQ(out.Pixel(x, 0) >> 24, 255u);
}

TEST(HistogramStretch, ByteExactAgainstThePlainStepsOnRandomAndRealPictures) {
  std::vector<TBitmap32> pictures;
  // The small sizes sit on the rounding edges of the one percent: 49 pixels give 0, 150 give 2 and
  // 250 also give 2.
  const std::pair<int, int> sizes[] = {{1, 1}, {7, 7}, {10, 15}, {25, 10}, {333, 97}, {640, 480}};
  uint32_t seed = 1;
  for (const auto &[w, h] : sizes)
    for (int spread : {3, 40, 128}) pictures.push_back(RandomPicture(w, h, seed++, spread));
  for (const char *name : {"Canon.jpg", "Nikon.jpg", "PNG.png", "GPS.jpg"}) {
    const QImage image(TestDataFile(QString::fromLatin1(name)));
    if (!image.isNull()) pictures.push_back(Bitmap32FromQImage(image));
  }
  // Six sizes with three spreads make 18 random pictures. Unreadable files are skipped silently
  // above, so this demands at least one real picture.
  ASSERT_GT(pictures.size(), 18u);
  for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(SamePixels(Stretched(pictures[i]), ReferenceStretch(pictures[i]))) << i;
}

TEST(HistogramStretch, HelpersCountCumulateAndApply) {
  TBitmap32 b(3, 1);
  // The bytes from the lowest up are blue 4, green 3, red 2 and alpha 1, which gives the four
  // entries with a count of 2 below.
  b.SetPixel(0, 0, 0x01020304);
  b.SetPixel(1, 0, 0x01020304);
  b.SetPixel(2, 0, 0xFF000000);
  TZELHistogram h;
  ZELHistogram(b, h);
  EXPECT_EQ(h[4][0], 2u);
  EXPECT_EQ(h[3][1], 2u);
  EXPECT_EQ(h[2][2], 2u);
  EXPECT_EQ(h[1][3], 2u);
  EXPECT_EQ(h[255][3], 1u);
  EXPECT_EQ(h[0][0], 1u);
  ZELCumulate(h);
  EXPECT_EQ(h[255][0], 3u);
  // Just the third pixel has a blue value of 3 or less, namely 0; the other two join the sum at
  // level 4.
  EXPECT_EQ(h[3][0], 1u);
  TZELLookupTable t;
  for (int i = 0; i < 256; ++i) t[size_t(i)] = {uint8_t(255 - i), uint8_t(i), uint8_t(1), uint8_t(i / 2)};
  TBitmap32 out;
  ZELApplyTable(out, b, t, true);
  // Blue 4 becomes 251 (FB), green stays 3, red becomes 1, and alpha 1 is halved to 0 because
  // column 3 is in use.
  EXPECT_EQ(out.Pixel(0, 0), 0x000103FBu);
  ZELApplyTable(b, b, t, false);
  // In place and without column 3: blue 0 becomes 255 and red 1, while alpha is forced to 255
  // where the table would give 127.
  EXPECT_EQ(b.Pixel(2, 0), 0xFF0100FFu);
}

// ---------------------------------------------------------------- L*a*b*

namespace {

struct DLab {
  double L, a, b;
};

// The same matrix, white and thresholds as RGBToLab in double precision, so a difference measures
// the single-precision error and not another formula.
DLab ReferenceRGBToLab(int R, int G, int B) {
  const double X = (0.412453 * R + 0.357580 * G + 0.180423 * B) / 242.36629;
  const double Y = (0.212671 * R + 0.715160 * G + 0.072169 * B) / 255;
  const double Z = (0.019334 * R + 0.119193 * G + 0.950227 * B) / 277.63226;
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
  return {Y > 0.008856 ? 116 * std::cbrt(Y) - 16 : 903.3 * Y, 500 * (f(X) - f(Y)), 200 * (f(Y) - f(Z))};
}

std::array<double, 3> ReferenceLabToXYZ255(double L, double a, double b) {
  const double fy = (L + 16) / 116;
  const double Y = L > 8 ? fy * fy * fy * 255 : L * 255 / 903.3;
  const double fx = fy + a / 500, fz = fy - b / 200;
  const double X = fx > 0.207 ? fx * fx * fx * 242.36629 : (116 * fx - 16) / 903.3 * 242.36629;
  const double Z = fz > 0.207 ? fz * fz * fz * 277.63226 : (116 * fz - 16) / 903.3 * 277.63226;
  return {X, Y, Z};
}

// Times 255 these are the white constants of the conversions, 242.366 and 277.632, so Little CMS
// works with the same white.
const cmsCIEXYZ kWhite{0.950456, 1, 1.088754};

}  // namespace

TEST(LabConversion, SinglePrecisionFollowsTheDoubleFormulas) {
  double worst = 0, worstXyz = 0;
  // Steps of 3 include both 0 and 255, so black, white and the pure colours are among the samples.
  for (int R = 0; R < 256; R += 3)
    for (int G = 0; G < 256; G += 3)
      for (int B = 0; B < 256; B += 3) {
        const TZELLab lab = RGBToLab(Color32(uint8_t(R), uint8_t(G), uint8_t(B)));
        const DLab ref = ReferenceRGBToLab(R, G, B);
        worst = std::max({worst, std::abs(lab.L - ref.L), std::abs(lab.a - ref.a), std::abs(lab.b - ref.b)});
        const TZELXYZ xyz = LabToXYZ(lab);
        // The reference starts from our own Lab value, so worstXyz holds the error of the second
        // half alone. Dividing by 255 brings it to the scale on which white's Y is 1.
        const auto back = ReferenceLabToXYZ255(lab.L, lab.a, lab.b);
        worstXyz = std::max({worstXyz, std::abs(xyz.X - back[0]) / 255, std::abs(xyz.Y - back[1]) / 255,
                             std::abs(xyz.Z - back[2]) / 255});
      }
  EXPECT_LT(worst, 1e-4);
  EXPECT_LT(worstXyz, 1e-4);
}

TEST(LabConversion, XyzHalvesAgreeWithLittleCms) {
  double worstDE = 0, worstXyz = 0;
  for (int R = 0; R < 256; R += 5)
    for (int G = 0; G < 256; G += 5)
      for (int B = 0; B < 256; B += 5) {
        const TZELXYZ rel = RGBToXYZ(Color32(uint8_t(R), uint8_t(G), uint8_t(B)));
        // RGBToXYZ has already divided by the white, while Little CMS takes the white as a
        // separate argument and expects plain XYZ, so it is multiplied back in.
        const cmsCIEXYZ xyz{rel.X * kWhite.X, rel.Y * kWhite.Y, rel.Z * kWhite.Z};
        cmsCIELab ref;
        cmsXYZ2Lab(&kWhite, &ref, &xyz);
        const TZELLab lab = XYZToLab(rel);
        worstDE = std::max(worstDE, std::sqrt(std::pow(lab.L - ref.L, 2) + std::pow(lab.a - ref.a, 2) +
                                              std::pow(lab.b - ref.b, 2)));
        cmsCIEXYZ back;
        const cmsCIELab in{lab.L, lab.a, lab.b};
        cmsLab2XYZ(&kWhite, &back, &in);
        const TZELXYZ ours = LabToXYZ(lab);
        // Ours is 255 times the white-relative value.
        worstXyz = std::max({worstXyz, std::abs(ours.X / 242.36629 * kWhite.X - back.X),
                             std::abs(ours.Y / 255.0 - back.Y), std::abs(ours.Z / 277.63226 * kWhite.Z - back.Z)});
      }
  EXPECT_LT(worstDE, 0.001);
  EXPECT_LT(worstXyz, 1e-5);
}

TEST(LabConversion, EveryColourSurvivesTheRoundTrip) {
  int failures = 0;
  // All 16777216 colours are tried, since rounding could fail for single ones between samples. c
  // has alpha 0 and comes back opaque, hence the OR in the comparison. Each mismatch is counted,
  // but only the first four are printed.
  for (uint32_t c = 0; c < (1u << 24); ++c) {
    const TZELLab lab = RGBToLab(c);
    if (LabToRGB(lab.L, lab.a, lab.b) != (c | 0xFF000000u) && ++failures < 5) ADD_FAILURE() << std::hex << c;
  }
  EXPECT_EQ(failures, 0);
  const TZELLab white = RGBToLab(0xFFFFFFFF);
  EXPECT_NEAR(white.L, 100, 1e-4);
  EXPECT_NEAR(white.a, 0, 1e-3);
  EXPECT_NEAR(white.b, 0, 1e-3);
}

// ---------------------------------------------------------------- temperature

TEST(TemperatureFilter, ModesAsDescribed) {
  const TBitmap32 src = RandomPicture(31, 9, 77, 128);
  auto run = [&](float factor, bool enabled, int mode) {
    TBitmap32 b(src);
    TZELTemperatureFilter f;
    f.SetEnabled(enabled);
    f.SetFactor(factor);
    f.SetBitmap(&b);
    if (mode == 0) f.ApplyMode0();
    if (mode == 2) f.ApplyMode2();
    if (mode == 3) f.Apply();
    return b;
  };
  for (int mode : {0, 2, 3}) {
    // With factor 0 or switched off, Tint refuses before a pixel is touched, so even mode 3 keeps
    // the random alpha values.
    EXPECT_TRUE(SamePixels(run(0, true, mode), src)) << mode;
    EXPECT_TRUE(SamePixels(run(1, false, mode), src)) << mode;
  }
  const TBitmap32 warm = run(1, true, 0);
  for (int x = 0; x < src.Width(); ++x) {
    const TColor32 s = src.Pixel(x, 3), w = warm.Pixel(x, 3);
    // At factor 1 the multipliers are the channels of the default warm colour, 236, 138 and 0. The
    // integer division cuts the fraction: red 100 gives 23600 / 255 = 92.
    EXPECT_EQ((w >> 16) & 0xFF, ((s >> 16) & 0xFF) * 236 / 255);
    EXPECT_EQ((w >> 8) & 0xFF, ((s >> 8) & 0xFF) * 138 / 255);
    EXPECT_EQ(w & 0xFF, 0u);
    EXPECT_EQ(w >> 24, s >> 24);
  }
  // White keeps its a and b in mode 3: only the round trip touches it.
  TBitmap32 white(2, 2);
  white.Clear(0xFFFFFFFF);
  TZELTemperatureFilter f;
  f.SetEnabled(true);
  f.SetBitmap(&white);
  f.Apply();
  // White has L of about 100, so its tint weight is about 0 and the plain round trip is the
  // expected result.
  const TZELLab lab = RGBToLab(0xFFFFFFFF);
  EXPECT_EQ(white.Pixel(1, 1), LabToRGB(lab.L, lab.a, lab.b));
  // Mode 3 tints a dark grey towards the warm colour.
  TBitmap32 dark(1, 1);
  // This grey has L of about 56, so a and b go about 0.44 of the way to the tint. It starts with
  // equal red and blue, so red above blue can come only from the tint.
  dark.Clear(Color32(60, 60, 60));
  f.SetBitmap(&dark);
  f.Apply();
  EXPECT_GT((dark.Pixel(0, 0) >> 16) & 0xFF, dark.Pixel(0, 0) & 0xFF);
}

TEST(TemperatureFilter, CloneCarriesTheSettings) {
  TZELTemperatureFilter f;
  f.SetEnabled(true);
  // The three settings differ from their defaults, so one that Clone forgot would show up. -0.5 is
  // exact in binary, which allows the plain equality below.
  f.SetFactor(-0.5f);
  f.SetCoolColor(Color32(1, 2, 3));
  f.SetWarmColor(Color32(4, 5, 6));
  auto c = f.Clone();
  auto *t = dynamic_cast<TZELTemperatureFilter *>(c.get());
  // An ASSERT, because the lines after it dereference t, which is null if Clone made another type.
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->Enabled());
  EXPECT_EQ(t->Factor(), -0.5f);
  EXPECT_EQ(t->CoolColor(), Color32(1, 2, 3));
  EXPECT_EQ(t->WarmColor(), Color32(4, 5, 6));
}

TEST(ViewerChain, HoldsTheFourFiltersAndStretchesInTheSave) {
  TFilterer filterer;
  const TFilterList list = MakeViewerFilters();
  ASSERT_EQ(list.size(), 4u);
  // The position matters as well as the presence, because a channel runs its filters in list
  // order.
  EXPECT_EQ(list[0]->ClassName(), QStringLiteral("TZELFotoNationRedEyeBitmapFilter"));
  EXPECT_EQ(list[1]->ClassName(), QStringLiteral("TZELPerfectlyClearBitmapFilter"));
  EXPECT_EQ(list[2]->ClassName(), QStringLiteral("TZELHistogramStretchFilter"));
  EXPECT_EQ(list[3]->ClassName(), QStringLiteral("TZELTemperatureFilter"));
  filterer.SetZELHistogramStretchFilterEnabled(true);
  EXPECT_TRUE(filterer.Enabled());
  const TBitmap32 src = RandomPicture(120, 80, 5, 30);
  TBitmap32 b(src);
  filterer.Filter(b);
  // The stretch is the one filter switched on here, so the whole chain has to give exactly what
  // the stretch gives alone.
  EXPECT_TRUE(SamePixels(b, ReferenceStretch(src)));
}
