/*
 * Runs each picture line routine in every form the processor can execute and checks it against the
 * reference form in slot 1. Operations() wraps the routine tables in one uniform call, so the
 * first two tests can sweep counts, misalignments and parameters without knowing which routine
 * they drive. The first compares output bytes, and the second gives each routine lines of exactly
 * the size it needs to catch stray accesses. The later tests stop comparing forms with each other:
 * they pin results to arithmetic done in double precision or by hand, and check that slot 0 holds
 * the routine chosen for this processor.
 */
#include "U_ZelPictureLowLevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "GuardedBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One operation driven through a uniform call: `unit` bytes per counted
// element in the destination, `src_rows` source lines of kStride bytes.
constexpr size_t kGuard = 32;
// The widest read is 64 elements at XShift 2, which is 256 bytes, so a stride of 296 leaves a
// 40-byte gap after each line. A form that steps by the line width instead of the stride then
// reads other bytes and differs.
constexpr ptrdiff_t kStride = 4 * 64 + 40;

// `params` are the values swept for the last argument of `run`, whose meaning depends on the
// operation: a fill colour, a weight or a pair of shifts. `slots` holds the table indexes this
// processor can execute. A `run` that has no use for `src`, `mask` or `param` ignores it.
struct Operation {
  const char *name;
  size_t unit;
  std::vector<int32_t> params;
  std::vector<int> slots;
  std::function<void(int slot, const uint8_t *src, uint8_t *dst, const uint8_t *mask, uint32_t count,
                     int32_t param)>
      run;
};

// The stored calls capture the tables by reference and run after this function has returned, so
// PictureLowLevel() has to return tables that outlive the list.
std::vector<Operation> Operations() {
  const TPictureLowLevelTables &t = PictureLowLevel();
  // 300 and -5 lie outside 0..255 on purpose: the forms must also agree on weights out of range.
  // 0, 127, 128, 254 and 255 sit on the edges where shortcuts and rounding change.
  const std::vector<int32_t> alphas = {0, 1, 127, 128, 200, 254, 255, 300, -5};
  std::vector<Operation> ops;
  auto fill = [&](const char *name, size_t unit, const TCpuRoutineTable<TFillLineProc> &table) {
    ops.push_back({name,
                   unit,
                   {0x11223344, int32_t(0xFFEEDDCC), 0x00AB00AB},
                   RunnableCpuSlots(table),
                   [&table](int slot, const uint8_t *, uint8_t *dst, const uint8_t *, uint32_t n, int32_t v) {
                     table[slot](dst, n, uint32_t(v));
                   }});
  };
  fill("FillLine32", 4, t.FillLine32);
  fill("FillLine24", 3, t.FillLine24);
  fill("FillLine16", 2, t.FillLine16);
  auto with_alpha = [&](const char *name, size_t unit, const TCpuRoutineTable<TBlendLineAlphaProc> &table) {
    ops.push_back({name, unit, alphas, RunnableCpuSlots(table),
                   [&table](int slot, const uint8_t *src, uint8_t *dst, const uint8_t *, uint32_t n,
                            int32_t a) { table[slot](src, dst, n, a); }});
  };
  with_alpha("BlendBytesConst", 1, t.BlendBytesConst);
  with_alpha("BlendLineConst", 4, t.BlendLineConst);
  with_alpha("BlendLineARGBMaster", 4, t.BlendLineARGBMaster);
  with_alpha("BlendLineRGBAMaster", 4, t.BlendLineRGBAMaster);
  with_alpha("ScaleAlphaARGB", 4, t.ScaleAlphaARGB);
  with_alpha("ScaleAlphaRGBA", 4, t.ScaleAlphaRGBA);
  auto over = [&](const char *name, const TCpuRoutineTable<TBlendLineProc> &table) {
    ops.push_back({name,
                   4,
                   {0},
                   RunnableCpuSlots(table),
                   [&table](int slot, const uint8_t *src, uint8_t *dst, const uint8_t *, uint32_t n,
                            int32_t) { table[slot](src, dst, n); }});
  };
  over("BlendLineARGB", t.BlendLineARGB);
  over("BlendLineRGBA", t.BlendLineRGBA);
  ops.push_back({"MaskMergeLine",
                 1,
                 {0},
                 RunnableCpuSlots(t.MaskMergeLine),
                 [&t](int slot, const uint8_t *src, uint8_t *dst, const uint8_t *mask, uint32_t n, int32_t) {
                   t.MaskMergeLine[slot](src, dst, n, mask);
                 }});
  ops.push_back({"MaskMergeLineMaster", 1, alphas, RunnableCpuSlots(t.MaskMergeLineMaster),
                 [&t](int slot, const uint8_t *src, uint8_t *dst, const uint8_t *mask, uint32_t n,
                      int32_t m) { t.MaskMergeLineMaster[slot](src, dst, n, mask, m); }});
  // Param: XShift * 4 + YShift; (2, 1) and (1, 2) are unsupported and write nothing.
  ops.push_back({"SubsampleLine",
                 1,
                 {0, 1, 4, 5, 8, 10, 9, 6},
                 RunnableCpuSlots(t.SubsampleLine),
                 [&t](int slot, const uint8_t *src, uint8_t *dst, const uint8_t *, uint32_t n, int32_t pair) {
                   // Undoes the packing of the parameter: 5 gives shifts (1, 1), 10 gives (2, 2),
                   // 9 gives the unsupported (2, 1).
                   t.SubsampleLine[slot](src, dst, n, kStride, pair / 4, pair % 4);
                 }});
  return ops;
}

// Source bytes with alpha and mask bytes drawn from runs of 0, runs of 255
// and random values, so the transparent and opaque shortcuts are all taken.
void FillPattern(std::mt19937 &rng, Bytes &bytes, int mode) {
  // Mode 1 works in blocks of 16 bytes: bytes 0 to 15 are 0, 16 to 31 are 255, 32 to 47 are
  // random, and so on. Mode 2 picks 0 or 255 for each byte, so neighbouring pixels need different
  // treatment. One random number is drawn per byte in every mode.
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t r = uint8_t(rng());
    switch (mode) {
      case 0:
        bytes[i] = r;
        break;
      case 1:
        bytes[i] = ((i / 16) % 3 == 0) ? 0 : ((i / 16) % 3 == 1) ? 255 : r;
        break;
      case 2:
        bytes[i] = (r & 1) ? 0 : 255;
        break;
    }
  }
}

TEST(PictureLowLevel, EveryFormEqualsTheReference) {
  std::mt19937 rng(1234);
  // Room for the four lines that YShift 2 reads. With offset 3 the last line ends at 32 + 3 + 3 *
  // 296 + 256 = 1179, inside the 1248 bytes.
  const size_t src_size = kGuard + 4 * kStride + kGuard;
  for (const Operation &op : Operations()) {
    ASSERT_FALSE(op.slots.empty()) << op.name;
    for (int mode = 0; mode < 3; ++mode) {
      Bytes src(src_size), mask(src_size), dst0(kGuard + 64 * op.unit + kGuard + 8);
      FillPattern(rng, src, mode);
      FillPattern(rng, mask, mode);
      // The destination is random in every mode, so a byte written by mistake rarely equals the
      // one it replaces.
      FillPattern(rng, dst0, 0);
      for (uint32_t count = 0; count <= 64; ++count) {
        // Odd offsets take source and destination off any vector alignment. The mask moves by
        // twice the offset, so its alignment differs from theirs.
        for (size_t offset : {size_t(0), size_t(1), size_t(3)}) {
          for (int32_t param : op.params) {
            SCOPED_TRACE(std::string(op.name) + " count " + std::to_string(count) + " offset " +
                         std::to_string(offset) + " param " + std::to_string(param) + " mode " +
                         std::to_string(mode));
            const uint8_t *s = src.data() + kGuard + offset;
            const uint8_t *m = mask.data() + kGuard + 2 * offset;
            Bytes expected = dst0;
            // Slot 1 supplies the expected bytes, starting from the same destination as the forms
            // tested below.
            op.run(1, s, expected.data() + kGuard + offset, m, count, param);
            // First byte after the output. Everything before the start and from here on must still
            // equal dst0, which shows that the reference itself stays inside its line.
            const size_t end = kGuard + offset + count * op.unit;
            ASSERT_TRUE(
                std::equal(dst0.begin(), dst0.begin() + ptrdiff_t(kGuard + offset), expected.begin()));
            ASSERT_TRUE(
                std::equal(dst0.begin() + ptrdiff_t(end), dst0.end(), expected.begin() + ptrdiff_t(end)));
            for (int slot : op.slots) {
              Bytes got = dst0;
              op.run(slot, s, got.data() + kGuard + offset, m, count, param);
              // Compares whole buffers, guards included. The reference was just shown to leave the
              // guards alone, so equality proves the same for this slot.
              ASSERT_EQ(got, expected) << "slot " << slot;
            }
          }
        }
      }
    }
  }
}

TEST(PictureLowLevel, NoFormReadsOrWritesBeyondItsLines) {
  // Each call runs on lines of exactly the size it needs, twice: in blocks
  // that end at a protected page with guard bytes in front (a touch past the
  // end faults and a write before the start shows, in every build), and in
  // heap blocks, both of whose ends the address sanitizer watches.
  std::mt19937 rng(99);
  auto random = [&rng](uint8_t *bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(rng());
  };
  auto exact = [&random](size_t size) {
    // A size of 0, as with count 0, still allocates one byte.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[std::max<size_t>(size, 1)]);
    random(bytes.get(), size);
    return bytes;
  };
  for (const Operation &op : Operations()) {
    const bool subsample = std::string(op.name) == "SubsampleLine";
    for (uint32_t count = 0; count <= 40; ++count) {
      for (int32_t param : op.params) {
        // All lines but the last take a full stride, and the last only the bytes it is read for.
        // Shifts (1, 1) with count 10 need 1 * 296 + 20 = 316 bytes. Rounding up to whole strides
        // would hide reads past the end of the last line.
        const size_t src_size =
            subsample ? ((size_t(1) << (param % 4)) - 1) * kStride + (size_t(count) << (param / 4))
                      : count * op.unit;
        for (int slot : op.slots) {
          SCOPED_TRACE(std::string(op.name) + " count " + std::to_string(count) + " param " +
                       std::to_string(param) + " slot " + std::to_string(slot));
          TGuardedBuffer src(src_size), dst(count * op.unit), mask(count);
          random(src.Data(), src.Size());
          random(dst.Data(), dst.Size());
          random(mask.Data(), mask.Size());
          // A copy taken before the call, since the guard bytes cannot show a write inside the
          // source itself.
          const Bytes source(src.Data(), src.Data() + src.Size());
          op.run(slot, src.Data(), dst.Data(), mask.Data(), count, param);
          ASSERT_TRUE(src.FrontGuardIntact() && dst.FrontGuardIntact() && mask.FrontGuardIntact());
          ASSERT_TRUE(std::equal(source.begin(), source.end(), src.Data())) << "the source was written";
          auto heapSrc = exact(src_size), heapDst = exact(count * op.unit), heapMask = exact(count);
          op.run(slot, heapSrc.get(), heapDst.get(), heapMask.get(), count, param);
        }
      }
    }
  }
}

TEST(PictureLowLevel, BlendRoundsExactlyAndKeepsEqualBytes) {
  // Against a double-precision reference over every source, destination and weight.
  Bytes src(65536), dst(65536), out(65536);
  // The low byte of the index is the source and the high byte the destination, so 65536 entries
  // hold each pair once: index 0x1234 is source 0x34 over destination 0x12.
  for (size_t i = 0; i < 65536; ++i) {
    src[i] = uint8_t(i);
    dst[i] = uint8_t(i >> 8);
  }
  const auto &blend = PictureLowLevel().BlendBytesConst;
  for (int w = 0; w <= 255; ++w) {
    for (int slot : RunnableCpuSlots(blend)) {
      // The blend works in place, so the destination is restored for each slot.
      out = dst;
      blend[slot](src.data(), out.data(), 65536, w);
      for (size_t i = 0; i < 65536; ++i) {
        // Source 200 over 100 at weight 128 gives 38300 / 255 = 150.2, so 150. No tie can occur,
        // because 255 is odd and the quotient never ends in exactly one half. Where source and
        // destination are equal the quotient is that byte itself.
        const double exact = (src[i] * w + dst[i] * (255 - w)) / 255.0;
        ASSERT_EQ(out[i], uint8_t(std::floor(exact + 0.5)))
            << "s " << int(src[i]) << " d " << int(dst[i]) << " w " << w << " slot " << slot;
      }
    }
  }
}

// Runs `call` with every runnable routine of `table`.
template <typename Proc, typename Call>
void OnEverySlot(const TCpuRoutineTable<Proc> &table, Call call) {
  for (int slot : RunnableCpuSlots(table)) {
    // Puts the slot number into the message of a check that fails inside `call`.
    SCOPED_TRACE("slot " + std::to_string(slot));
    call(table[slot]);
  }
}

TEST(PictureLowLevel, WorkedValues) {
  const TPictureLowLevelTables &t = PictureLowLevel();
  OnEverySlot(t.BlendLineARGB, [](TBlendLineProc blend) {
    for (uint32_t count : {1u, 4u, 5u}) {
      Bytes src, dst;
      for (uint32_t i = 0; i < count; ++i) {
        src.insert(src.end(), {0x00, 0x00, 0xFF, 0x80});
        dst.insert(dst.end(), {0xFF, 0x00, 0x00, 0xFF});
      }
      blend(src.data(), dst.data(), count);
      // The alpha is 0x80 = 128. Byte 0 is 255 * 127 / 255 = 127, byte 2 is 255 * 128 / 255 = 128.
      // The alpha byte is blended like a colour: (128 * 128 + 255 * 127) / 255 = 191.25, so 0xBF.
      // Looking at the last pixel covers the remainder when count is 5.
      EXPECT_EQ(Bytes(dst.end() - 4, dst.end()), (Bytes{0x7F, 0x00, 0x80, 0xBF}));
      Bytes opaque = {1, 2, 3, 255, 9, 8, 7, 255}, under(8, 0x55);
      blend(opaque.data(), under.data(), 2);
      EXPECT_EQ(under, opaque);
    }
  });
  OnEverySlot(t.BlendLineConst, [](TBlendLineAlphaProc blend) {
    Bytes src(8, 0), dst(8, 255);
    blend(src.data(), dst.data(), 2, 0);
    EXPECT_EQ(dst, Bytes(8, 255));  // weight 0 leaves the destination
    blend(src.data(), dst.data(), 1, 128);
    // 255 * 127 / 255 = 127 in all four bytes, alpha included. The count of 1 must leave the
    // second pixel alone.
    EXPECT_EQ(dst, (Bytes{127, 127, 127, 127, 255, 255, 255, 255}));
  });
  OnEverySlot(t.BlendLineARGBMaster, [](TBlendLineAlphaProc blend) {
    Bytes src = {10, 20, 30, 255, 10, 20, 30, 255}, dst(8, 255);
    blend(src.data(), dst.data(), 2, 0);
    EXPECT_EQ(dst, Bytes(8, 255));
    blend(src.data(), dst.data(), 2, 255);
    EXPECT_EQ(dst, src);
  });
  OnEverySlot(t.BlendLineRGBAMaster, [](TBlendLineAlphaProc blend) {
    for (uint32_t count : {1u, 3u, 7u}) {
      Bytes src(4 * count, 255), dst(4 * count, 255);
      for (uint32_t i = 0; i < count; ++i) src[4 * i] = uint8_t(40 * i);
      blend(src.data(), dst.data(), count, 200);
      // Byte 1 is 255 in source and destination, so whatever weight the pixel gets, the blend has
      // to return exactly 255.
      for (uint32_t i = 1; i < count; ++i) EXPECT_EQ(dst[4 * i + 1], 255);
    }
  });
  OnEverySlot(t.MaskMergeLine, [](TMaskMergeProc merge) {
    Bytes src(20, 200), dst(20, 100), mask(20, 128);
    mask[17] = 0;
    mask[18] = 255;
    merge(src.data(), dst.data(), 20, mask.data());
    // (200 * 128 + 100 * 127) / 255 = 150.2, so 150. Elements 16 to 18 repeat the check past the
    // first sixteen, with mask 0 keeping the destination and 255 taking the source.
    EXPECT_EQ(dst[0], 150);
    EXPECT_EQ(dst[16], 150);
    EXPECT_EQ(dst[17], 100);
    EXPECT_EQ(dst[18], 200);
  });
  OnEverySlot(t.BlendBytesConst, [](TBlendLineAlphaProc blend) {
    Bytes src = {1, 2, 3}, dst = {9, 9, 9};
    blend(src.data(), dst.data(), 3, 0);
    EXPECT_EQ(dst, (Bytes{9, 9, 9}));
    blend(src.data(), dst.data(), 3, 255);
    EXPECT_EQ(dst, src);
  });
  OnEverySlot(t.SubsampleLine, [](TSubSampleProc subsample) {
    const uint8_t lines[] = {10, 20, 30, 40, 50, 60, 70, 80};
    uint8_t out[2] = {0, 0};
    subsample(lines, out, 2, 4, 1, 1);
    // Each output byte averages a 2 by 2 block: (10 + 20 + 50 + 60) / 4 = 35 and (30 + 40 + 70 +
    // 80) / 4 = 55.
    EXPECT_EQ(out[0], 35);
    EXPECT_EQ(out[1], 55);
    Bytes flat(64, 200), out8(16, 0);
    // YShift 0 reads a single line, so a stride of 0 does no harm. Four source bytes make one
    // output byte.
    subsample(flat.data(), out8.data(), 16, 0, 2, 0);
    EXPECT_EQ(out8, Bytes(16, 200));
    out8.assign(16, 7);
    subsample(flat.data(), out8.data(), 16, 16, 2, 1);
    EXPECT_EQ(out8, Bytes(16, 7));
  });
  OnEverySlot(t.FillLine24, [](TFillLineProc fill) {
    for (uint32_t count : {5u, 7u, 15u, 17u}) {
      // One byte more than the pixels need: a form that stores four bytes for the last pixel would
      // change it.
      Bytes out(3 * count + 1, 0);
      fill(out.data(), count, 0xAA332211);
      for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(Bytes(out.begin() + 3 * i, out.begin() + 3 * i + 3), (Bytes{0x11, 0x22, 0x33}));
      EXPECT_EQ(out.back(), 0);
    }
  });
  OnEverySlot(t.ScaleAlphaARGB, [](TBlendLineAlphaProc scale) {
    Bytes src = {1, 2, 3, 255, 4, 5, 6, 0}, dst(8, 0);
    scale(src.data(), dst.data(), 2, 128);
    // Only the alpha is scaled, 255 * 128 / 255 = 128, and the colour bytes are copied as they
    // are.
    EXPECT_EQ(dst, (Bytes{1, 2, 3, 128, 4, 5, 6, 0}));
  });
  EXPECT_TRUE(SubsampleSupported(2, 2));
  EXPECT_FALSE(SubsampleSupported(2, 1));
  EXPECT_FALSE(SubsampleSupported(-1, 1));
}

TEST(PictureLowLevel, SelectedRoutinesFollowTheProcessorSlot) {
  const TPictureLowLevelTables &t = PictureLowLevel();
  // Slot 0 is the entry used at run time and must be the same function as the one in the slot of
  // this processor.
  EXPECT_EQ(t.BlendLineARGB[0], t.BlendLineARGB[CpuLevelSlot()]);
  EXPECT_EQ(t.SubsampleLine[0], t.SubsampleLine[CpuLevelSlot()]);
  EXPECT_NE(t.SubsampleLine[1], t.SubsampleLine[2]);
  // The public entry points run slot 0.
  Bytes a = {1, 2, 3, 4}, b(4, 0);
  BlendLineARGB(a.data(), b.data(), 1);
  // An alpha of 4 over zeros gives at most 4 * 4 / 255 = 0.06, which rounds to 0 in every byte.
  EXPECT_EQ(b, (Bytes{0, 0, 0, 0}));
  FillLine32(b.data(), 1, 0x04030201);
  EXPECT_EQ(b, a);
}

}  // namespace
