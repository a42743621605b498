/*
 * Checks the line routines of the resampler byte for byte against the reference in slot 1, then
 * against values worked out by hand. The HLine routines do the vertical pass: they weigh several
 * source lines into one line of 16-bit intermediates with kResampleMidBits of fraction. The VLine
 * routines do the horizontal pass, filtering along that line into bytes clamped between two
 * bounds, and the VLineCopy routines only round and clamp. Filters come from BuildFilterBank for
 * the broad comparison and from small hand-made descriptors where a particular sum is wanted.
 */
#include "U_ZelResamplersLowLevel.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "U_ZelResamplers.h"

namespace {

// A weight of 1.0 in fixed point, and the sum that the weights of a filter must reach to keep
// brightness unchanged.
constexpr int kUnit = 1 << kResampleWeightBits;

// Owns its bank and frees it at the end of the scope. Copying is deleted because two owners would
// free the same memory.
struct TBank {
  TFilterBank bank;
  TBank() = default;
  TBank(const TBank &) = delete;
  ~TBank() { FreeFilterBank(bank); }
};

// A hand-made one-filter descriptor: taps (position, weight).
struct TOneFilter {
  std::vector<int32_t> area;
  TFilterDescriptor d{};
  explicit TOneFilter(const std::vector<std::pair<int, int>> &taps) {
    for (auto [p, w] : taps) {
      area.push_back(p);
      area.push_back(w);
    }
    // The address of the area is taken after the last push_back, since growing the vector moves
    // its data. The descriptor points into this object, so it is usable only while the object
    // lives. Without 16-bit weights the routines must read the position and weight pairs.
    d = {int32_t(area.size()), 1, int32_t(taps.size()), 0, area.data(), nullptr};
  }
};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = uint8_t(rng() & 0xff);
  return v;
}

// Fills a table of its own and returns it, so several slots and vector sets can be tried side by
// side in one test. `widest` caps the vector set that may be chosen.
TResampleKernelTables TablesForSlot(int slot, EResampleVectors widest = EResampleVectors::AVX512) {
  TResampleKernelTables t{};
  InitResampleKernels(t, slot, widest);
  return t;
}

// Every runnable slot, and for the slots of the vector forms every vector set
// the processor runs, so the narrower forms are checked on wider machines too.
std::vector<std::pair<int, EResampleVectors>> SlotsAndVectorSets() {
  std::vector<std::pair<int, EResampleVectors>> v;
  // Slot 1 is the reference and slot 0 the selected entry, so neither is listed.
  for (int slot = 2; slot <= 12; ++slot) {
    if (!CpuSlotRunnable(slot)) continue;
    if (slot < 10) {
      v.emplace_back(slot, EResampleVectors::SSE2);
      continue;
    }
    // Relies on the enumerators being ordered from narrow to wide. A processor with AVX2 but no
    // AVX-512 gives two entries for slot 10, one with SSE2 and one with AVX2.
    for (EResampleVectors w : {EResampleVectors::SSE2, EResampleVectors::AVX2, EResampleVectors::AVX512})
      if (w <= ResampleVectorsSupported()) v.emplace_back(slot, w);
  }
  return v;
}

}  // namespace

// Every form at every slot gives the reference bytes: vertical passes over
// filters of 1 to 48 taps and every width remainder, horizontal passes over
// banks of reductions and enlargements, copy passes with clip bounds.
TEST(ResampleLineKernels, EveryFormEqualsTheReference) {
  const TResampleKernelTables ref = TablesForSlot(1);
  const int srcLines = 64;
  const int maxWidth = 75;
  const std::vector<uint8_t> src = RandomBytes(size_t(srcLines) * 4 * maxWidth, 7);
  TZelLanczosKernel lanczos;
  TZelCubicKernel cubic;
  TZelBoxKernel box;
  for (const auto &[slot, vectors] : SlotsAndVectorSets()) {
    const TResampleKernelTables t = TablesForSlot(slot, vectors);
    struct VCase {
      TZelKernelBase *kernel;
      int dst;
    };
    // vertical: 1 tap (box at scale 1), 2-8 taps, 5 taps, up to 48
    for (const VCase vc : {VCase{&box, 64}, VCase{&cubic, 50}, VCase{&cubic, 25}, VCase{&lanczos, 21},
                           VCase{&lanczos, 4}, VCase{&lanczos, 150}}) {
      TBank v;
      const int line = 4 * maxWidth;
      ASSERT_TRUE(BuildFilterBank(0, srcLines - 1, vc.dst, float(vc.dst) / srcLines, *vc.kernel, line, 1,
                                  v.bank, kResampleWeightBits));
      for (int width : {0, 1, 2, 3, 7, 15, 16, 17, 31, 33, 47, 64, 75}) {
        for (int i = 0; i < vc.dst; i += 3) {
          const TFilterDescriptor *d = &v.bank.filters[i];
          for (int k : {1, 3, 4}) {
            const auto &refProc = k == 1 ? ref.HLine8 : k == 3 ? ref.HLine24 : ref.HLine32;
            const auto &proc = k == 1 ? t.HLine8 : k == 3 ? t.HLine24 : t.HLine32;
            // One element more than the widest output. It and everything past a shorter width must
            // keep the -7, so writing too far shows as a difference.
            std::vector<int16_t> a(size_t(k) * maxWidth + 1, -7), b(a);
            refProc[1](src.data(), a.data(), width, d);
            proc[slot](src.data(), b.data(), width, d);
            ASSERT_EQ(a, b) << "slot " << slot << " set " << int(vectors) << " bytes " << k << " width "
                            << width << " filter " << i;
          }
        }
      }
    }
    // horizontal, from an intermediate line with overshoot on both sides
    std::vector<int16_t> mid(4 * maxWidth);
    std::mt19937 rng(3);
    // Values run from -20 to just under 280 in pixel units, so both clamps are exercised. The
    // conversion to int comes before the subtraction, which would otherwise wrap around as
    // unsigned.
    for (auto &m : mid) m = int16_t(int(rng() % (300 << kResampleMidBits)) - (20 << kResampleMidBits));
    for (int dst : {1, 2, 3, 17, 40, 75, 150, 301}) {
      for (TZelKernelBase *kernel :
           {static_cast<TZelKernelBase *>(&lanczos), static_cast<TZelKernelBase *>(&cubic),
            static_cast<TZelKernelBase *>(&box)}) {
        for (int k : {1, 3, 4}) {
          const int srcW = maxWidth;
          TBank h;
          // The bank is grouped the way the tested slot wants it, and the reference reads that
          // same bank, so it has to cope with any grouping.
          ASSERT_TRUE(BuildFilterBank(0, srcW - 1, dst, float(dst) / srcW, *kernel, k,
                                      ResampleFiltersPerDesc(slot, k), h.bank, kResampleWeightBits));
          const auto &refProc = k == 1 ? ref.VLine8 : k == 3 ? ref.VLine24 : ref.VLine32;
          const auto &proc = k == 1 ? t.VLine8 : k == 3 ? t.VLine24 : t.VLine32;
          std::vector<uint8_t> a(size_t(k) * dst + 8, 0x55), b(a);
          refProc[1](mid.data(), a.data(), dst, h.bank.filters, 0, 255);
          proc[slot](mid.data(), b.data(), dst, h.bank.filters, 0, 255);
          ASSERT_EQ(a, b) << "slot " << slot << " set " << int(vectors) << " bytes " << k << " dst " << dst
                          << " " << kernel->Name();
          // the same filters without their 16-bit weights
          for (int d = 0; d < h.bank.desc_count; ++d) h.bank.filters[d].weights16 = nullptr;
          std::fill(b.begin(), b.end(), 0x55);
          proc[slot](mid.data(), b.data(), dst, h.bank.filters, 0, 255);
          ASSERT_EQ(a, b) << "slot " << slot << " set " << int(vectors) << " bytes " << k << " dst " << dst
                          << " " << kernel->Name() << " without 16-bit weights";
        }
      }
    }
    for (int width : {0, 1, 5, 15, 16, 31, 32, 33, 70}) {
      for (auto [lo, hi] : {std::pair{0, 255}, std::pair{16, 235}}) {
        for (int k : {1, 3, 4}) {
          const auto &refProc = k == 1 ? ref.VLineCopy8 : k == 3 ? ref.VLineCopy24 : ref.VLineCopy32;
          const auto &proc = k == 1 ? t.VLineCopy8 : k == 3 ? t.VLineCopy24 : t.VLineCopy32;
          std::vector<uint8_t> a(size_t(4) * maxWidth + 4, 0x55), b(a);
          // Scales the pixel count so that each pixel size covers about the same number of bytes:
          // width 70 gives 280 pixels of 1 byte, 93 of 3 or 70 of 4. A copy uses no filter, hence
          // the null descriptor.
          refProc[1](mid.data(), a.data(), width * 4 / k, nullptr, lo, hi);
          proc[slot](mid.data(), b.data(), width * 4 / k, nullptr, lo, hi);
          ASSERT_EQ(a, b) << "slot " << slot << " set " << int(vectors) << " copy " << k << " width "
                          << width;
        }
      }
    }
  }
}

TEST(ResampleLineKernels, OneTapReproducesAndFlatStaysFlat) {
  const TResampleKernelTables &t = ResampleKernels();
  const std::vector<uint8_t> src = RandomBytes(40, 11);
  TOneFilter one({{0, kUnit}});
  std::vector<int16_t> mid(40);
  t.HLine8[0](src.data(), mid.data(), 40, &one.d);
  // A single full weight only shifts the byte up by the fraction bits, with no rounding loss, so
  // the copy pass below must return the source exactly.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(mid[i], src[i] << kResampleMidBits);
  std::vector<uint8_t> out(40);
  t.VLineCopy8[0](mid.data(), out.data(), 40, nullptr, 0, 255);
  EXPECT_EQ(out, src);
  // a 5-tap filter with lobes over a flat area of 200
  const std::vector<uint8_t> flat(5 * 40, 200);
  // The taps are 40 bytes apart, one per line. The weights add up to 16384, which has to equal
  // kUnit for the flat area to come out as 200 again.
  TOneFilter five({{0, -1000}, {40, 5000}, {80, 9000}, {120, 4384}, {160, -1000}});
  t.HLine8[0](flat.data(), mid.data(), 40, &five.d);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(mid[i], 200 << kResampleMidBits);
}

TEST(ResampleLineKernels, NegativeAndOvershootingSumsClampToTheBounds) {
  const TResampleKernelTables &t = ResampleKernels();
  // A sharp edge under a filter with a negative lobe: below 0 gives ClipL in
  // every position, the last ones included; above 255 gives ClipH.
  std::vector<int16_t> mid(4 * 20);
  for (int i = 0; i < 80; ++i) mid[i] = int16_t(((i / 4) % 2 ? 255 : 0) << kResampleMidBits);
  // Filter i weighs pixel i+1 by -1/2 and pixel i+2 by 3/2: bright then dark
  // gives a negative sum, dark then bright an overshoot.
  std::vector<TFilterDescriptor> bank(9, TFilterDescriptor{4, 1, 2, 0, nullptr, nullptr});
  // Sized up front and each area filled before its address is taken, so the pointers in the
  // descriptors stay valid.
  std::vector<std::vector<int32_t>> areas(9);
  for (int i = 0; i < 9; ++i) {
    areas[i] = {4 * (i + 1), -kUnit / 2, 4 * (i + 2), kUnit + kUnit / 2};
    bank[i].pos_weight = areas[i].data();
  }
  for (auto [lo, hi] : {std::pair{0, 255}, std::pair{16, 235}}) {
    for (int k : {1, 3, 4}) {
      const auto &proc = k == 1 ? t.VLine8 : k == 3 ? t.VLine24 : t.VLine32;
      std::vector<uint8_t> out(size_t(k) * 9);
      proc[0](mid.data(), out.data(), 9, bank.data(), lo, hi);
      for (int i = 0; i < 9; ++i) {
        // Filter 0 sees 255 then 0, giving -127.5 and the lower bound. Filter 1 sees 0 then 255,
        // giving 382.5 and the upper bound. The results alternate from there.
        const int expected = (i + 1) % 2 ? lo : hi;
        for (int c = 0; c < k; ++c) EXPECT_EQ(out[size_t(k * i + c)], expected) << k << " " << i;
      }
    }
  }
  // copy pass: negative values give ClipL, large ones ClipH
  const std::vector<int16_t> values{
      -64, -1, 0, 16 << kResampleMidBits, 300 << kResampleMidBits, 240 << kResampleMidBits};
  std::vector<uint8_t> out(6);
  t.VLineCopy8[0](values.data(), out.data(), 6, nullptr, 16, 235);
  EXPECT_EQ(out, (std::vector<uint8_t>{16, 16, 16, 16, 235, 235}));
}

TEST(ResampleLineKernels, SplatTableAndGrouping) {
  const auto &s = SplatTable();
  // Entry v + 256 holds v four times, for v from -256 to 255, so negative differences can be
  // looked up without a branch.
  EXPECT_EQ(s[256], (std::array<int16_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(s[0], (std::array<int16_t, 4>{-256, -256, -256, -256}));
  EXPECT_EQ(s[256 + 255], (std::array<int16_t, 4>{255, 255, 255, 255}));
  // A bank of any grouping reads the same in every form.
  TZelLanczosKernel k;
  std::vector<int16_t> mid(4 * 30);
  for (size_t i = 0; i < mid.size(); ++i) mid[i] = int16_t((i * 37 % 256) << kResampleMidBits);
  const TResampleKernelTables &t = ResampleKernels();
  std::vector<uint8_t> base;
  // With 8 filters to a descriptor, 13 pixels need a second one that is only partly used. The
  // output for groups of one becomes the base for the others.
  for (int per : {1, 2, 4, 8}) {
    TBank h;
    ASSERT_TRUE(BuildFilterBank(0, 29, 13, 13.0f / 30, k, 4, per, h.bank, kResampleWeightBits));
    std::vector<uint8_t> out(4 * 13);
    t.VLine32[0](mid.data(), out.data(), 13, h.bank.filters, 0, 255);
    if (base.empty()) base = out;
    EXPECT_EQ(out, base) << per;
  }
}
