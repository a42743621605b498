/*
 * Checks how a processor's CPUID answers become an instruction-set level, how that level becomes a
 * slot, and how the slot picks a routine from a table. The detection cases run on a simulated
 * processor, so they give the same result on whatever machine runs them. The table cases use stub
 * routines that return distinct numbers. The last test works on the real machine and on the forced
 * slot, which is state shared by the process, so it puts back what it found.
 */
#include "U_CpuInstructionSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// Feature bits by register, as CPUID reports them.
enum TFeature { MMX, SSE, SSE2, SSE3, SSSE3, SSE41, SSE42, NOW, NOW_EXT, SSE4A, SSE5 };

// Holds the registers a simulated CPUID returns. No feature implies another here, so a case can
// describe a processor that has SSE4.1 but lacks SSSE3.
struct FakeProcessor {
  std::string vendor = "GenuineIntel";
  uint32_t max_leaf = 1;
  uint32_t max_ext = 0x80000001u;
  TCpuidRegisters leaf1, ext1;

  FakeProcessor(std::initializer_list<TFeature> features) {
    for (TFeature f : features) {
      switch (f) {
        case MMX:
          leaf1.edx |= 1u << 23;
          break;
        case SSE:
          leaf1.edx |= 1u << 25;
          break;
        case SSE2:
          leaf1.edx |= 1u << 26;
          break;
        case SSE3:
          leaf1.ecx |= 1u << 0;
          break;
        case SSSE3:
          leaf1.ecx |= 1u << 9;
          break;
        case SSE41:
          leaf1.ecx |= 1u << 19;
          break;
        case SSE42:
          leaf1.ecx |= 1u << 20;
          break;
        case NOW:
          ext1.edx |= 1u << 31;
          break;
        case NOW_EXT:
          ext1.edx |= 1u << 30;
          break;
        case SSE4A:
          ext1.ecx |= 1u << 6;
          break;
        case SSE5:
          ext1.ecx |= 1u << 11;
          break;
      }
    }
  }

  // The returned reader keeps a pointer to this object, so the object must outlive it; changes to
  // the limits or vendor made before a call are seen by that call.
  TCpuidReader Reader() const {
    return [this](uint32_t leaf, uint32_t) {
      TCpuidRegisters r;
      if (leaf == 0) {
        r.eax = max_leaf;
        // CPUID spreads the vendor's twelve characters over EBX, EDX and ECX in that order, so
        // "GenuineIntel" is stored as "Genu", "ineI", "ntel". The vendor string must hold at least
        // twelve characters.
        std::memcpy(&r.ebx, vendor.data(), 4);
        std::memcpy(&r.edx, vendor.data() + 4, 4);
        std::memcpy(&r.ecx, vendor.data() + 8, 4);
      } else if (leaf == 1 && max_leaf >= 1) {
        r = leaf1;
      } else if (leaf == 0x80000000u) {
        r.eax = max_ext;
      } else if (leaf == 0x80000001u && max_ext >= 0x80000001u) {
        r = ext1;
      }
      return r;
    };
  }
};

// Each row gives the features, then the expected level and slot. Levels and slots are separate
// scales: level 5 goes to slot 7, while levels 6 and 8 share slot 8.
TEST(CpuInstructionSet, LevelsComeFromFeatureBitsWhateverTheVendor) {
  const struct {
    const char *what;
    const char *vendor;
    FakeProcessor cpu;
    int level, slot;
  } cases[] = {
      {"nothing", "GenuineIntel", {}, 0, 2},
      {"unknown vendor still counts its features", "SomeNewVendr", {MMX, SSE, SSE2}, 5, 7},
      {"intel sse2 no sse3", "GenuineIntel", {MMX, SSE, SSE2}, 5, 7},
      {"intel ssse3 no sse4.1", "GenuineIntel", {MMX, SSE, SSE2, SSE3, SSSE3}, 7, 9},
      {"intel sse4.2", "GenuineIntel", {MMX, SSE, SSE2, SSE3, SSSE3, SSE41, SSE42}, 10, 11},
      {"amd mmx ext3dnow sse", "AuthenticAMD", {MMX, NOW, NOW_EXT, SSE}, 4, 6},
      {"amd ext3dnow no sse", "AuthenticAMD", {MMX, NOW, NOW_EXT}, 3, 5},
      {"amd 3dnow", "AuthenticAMD", {MMX, NOW}, 2, 4},
      {"amd sse3 sse4a", "AuthenticAMD", {MMX, SSE, SSE2, SSE3, SSE4A}, 8, 8},
      // Modern AMD processors report SSE4a and SSE4.1/4.2: they reach the SSE4.2 slot.
      {"amd sse4a with sse4.2", "AuthenticAMD", {MMX, SSE, SSE2, SSE3, SSSE3, SSE41, SSE42, SSE4A}, 10, 11},
      {"amd sse4a with ssse3 keeps ssse3", "AuthenticAMD", {MMX, SSE, SSE2, SSE3, SSSE3, SSE4A}, 7, 9},
      {"amd sse5", "AuthenticAMD", {MMX, SSE, SSE2, SSE3, SSSE3, SSE41, SSE42, SSE4A, SSE5}, 11, 12},
      {"sse5 bit without sse4.1 is not trusted", "AuthenticAMD", {MMX, SSE, SSE2, SSE3, SSE5}, 6, 8},
      {"sse4.1 without ssse3 stays on sse3", "GenuineIntel", {MMX, SSE, SSE2, SSE3, SSE41}, 6, 8},
      {"centaur mmx sse", "CentaurHauls", {MMX, SSE}, 4, 6},
      {"transmeta mmx", "GenuineTMx86", {MMX}, 1, 3},
      {"cyrix mmx", "CyrixInstead", {MMX}, 1, 3},
  };
  for (const auto &c : cases) {
    FakeProcessor cpu = c.cpu;
    // The constructor takes features only, so the row's vendor replaces the default on a copy.
    cpu.vendor = c.vendor;
    const int level = GetCpuInstructionSet(cpu.Reader());
    EXPECT_EQ(level, c.level) << c.what;
    EXPECT_EQ(CpuLevelSlotFor(level), c.slot) << c.what;
  }

  FakeProcessor no_leaf1{MMX, SSE, SSE2};
  // The feature bits stay set but leaf 1 is now beyond the reported maximum, so none of them may
  // count.
  no_leaf1.max_leaf = 0;
  EXPECT_EQ(GetCpuInstructionSet(no_leaf1.Reader()), 0);
  FakeProcessor no_ext{MMX, NOW};
  // The 3DNow bit lives in leaf 0x80000001, one past this limit, so only MMX is left and the level
  // is 1.
  no_ext.max_ext = 0x80000000u;
  EXPECT_EQ(GetCpuInstructionSet(no_ext.Reader()), 1);
  // Levels outside 0 to 11 get the same slot as level 0.
  EXPECT_EQ(CpuLevelSlotFor(-1), 2);
  EXPECT_EQ(CpuLevelSlotFor(12), 2);
}

// The stubs differ only in their return value, so calling a table entry tells which one was
// installed.
int Portable() {
  return 1;
}
int Sse2() {
  return 2;
}
int Ssse3() {
  return 3;
}
int Sse41() {
  return 4;
}

TEST(CpuRoutineTable, UsualFillSelectsByLevel) {
  using Proc = int (*)();
  TCpuRoutineTable<Proc> table = MakeCpuRoutineTable<Proc>(Portable, Sse2);
  for (int level = 0; level <= 11; ++level) {
    // Copies the chosen slot's routine into entry 0, the one callers use; level 0 goes to slot 2,
    // which holds the portable form.
    SelectCpuRoutine(table, CpuLevelSlotFor(level));
    // The MMX levels (1 to 4) take the SSE2 form: no x86-64 processor lacks it.
    EXPECT_EQ(table[0](), level == 0 ? 1 : 2) << level;
  }
  EXPECT_EQ(table[1](), 1);

  TCpuRoutineTable<Proc> full = MakeCpuRoutineTable<Proc>(Portable, Sse2, Ssse3, Sse41);
  // Indexed by slot; the first value is never read because the loop starts at 1. A slot without a
  // routine of its own takes the nearest lower one, so slots 3 to 8 give Sse2 and slot 9 gives
  // Ssse3.
  const int expected[13] = {0, 1, 1, 2, 2, 2, 2, 2, 2, 3, 4, 4, 4};
  for (int slot = 1; slot <= 12; ++slot) EXPECT_EQ(full[slot](), expected[slot]) << slot;
  // A slot outside the table selects the portable routine.
  SelectCpuRoutine(full, 99);
  EXPECT_EQ(full[0](), 1);
}

TEST(CpuRoutineTable, ForcedSlotAndThisMachine) {
  EXPECT_TRUE(CpuSlotRunnable(1));
  EXPECT_TRUE(CpuSlotRunnable(2));
  EXPECT_FALSE(CpuSlotRunnable(0));
  EXPECT_FALSE(CpuSlotRunnable(13));
#if defined(__x86_64__)
  EXPECT_TRUE(HasCpuid());
  EXPECT_GE(CpuLevel(), CPU_LEVEL_SSE2);
  // Slot 7 is the SSE2 slot, and SSE2 is part of the x86-64 baseline.
  EXPECT_TRUE(CpuSlotRunnable(7));
  EXPECT_TRUE(CpuSlotRunnable(CpuLevelSlotFor(CpuLevel())));
#endif
  const int before = CpuLevelSlot();  // ZEL_CPU_SLOT may have forced one
  ASSERT_TRUE(ForceCpuLevelSlot(2));
  EXPECT_EQ(CpuLevelSlot(), 2);
  // A refused slot must leave the earlier choice of 2 in force.
  EXPECT_FALSE(ForceCpuLevelSlot(13));
  EXPECT_EQ(CpuLevelSlot(), 2);
  // Slot 0 is not runnable, but forcing it is accepted and means a return to the detected slot.
  ASSERT_TRUE(ForceCpuLevelSlot(0));
  EXPECT_EQ(CpuLevelSlot(), CpuLevelSlotFor(CpuLevel()));
  // Restores the starting state for later tests: 0 if the slot was the detected one, otherwise the
  // slot that had been forced.
  ForceCpuLevelSlot(before == CpuLevelSlotFor(CpuLevel()) ? 0 : before);
}

}  // namespace
