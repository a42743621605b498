/*
 * Turns CPUID feature bits into a processor level from 0 to 11, and that level into the slot from
 * which routine tables pick their code. Registers are read through a reader callback, so the same
 * decision runs on real or supplied answers. The level and the feature flags are each computed
 * once and kept in function-local statics. One atomic holds a forced slot, 0 meaning none; it
 * starts from the environment and overrides the level, and a slot enters it only after
 * CpuSlotRunnable accepts it.
 */
#include "U_CpuInstructionSet.h"

#include <atomic>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define ZEL_HAVE_CPUID 1
#endif

namespace {

constexpr bool Bit(uint32_t value, int bit) {
  return (value >> bit) & 1u;
}

// Features that decide which slots this processor can run.
struct TCpuFeatures {
  bool sse2 = false;
  bool sse3 = false;
  bool ssse3 = false;
  bool sse41 = false;
  bool sse42 = false;
};

TCpuFeatures ReadFeatures(const TCpuidReader &reader) {
  TCpuFeatures f;
  // Leaf 0 answers the highest basic leaf in eax; without leaf 1 every feature stays false.
  if (reader(0, 0).eax < 1) return f;
  const TCpuidRegisters l1 = reader(1, 0);
  f.sse2 = Bit(l1.edx, 26);
  f.sse3 = Bit(l1.ecx, 0);
  f.ssse3 = Bit(l1.ecx, 9);
  f.sse41 = Bit(l1.ecx, 19);
  f.sse42 = Bit(l1.ecx, 20);
  return f;
}

TCpuidReader MachineReader() {
  return [](uint32_t leaf, uint32_t subleaf) { return CallCPUID(leaf, subleaf); };
}

const TCpuFeatures &MachineFeatures() {
  static const TCpuFeatures features = HasCpuid() ? ReadFeatures(MachineReader()) : TCpuFeatures{};
  return features;
}

// The whole text must be a number: "9x" stops at the x and gives 0, meaning not forced. The range
// is tested on the long, before the cast to int, so a huge value cannot wrap into a valid slot.
int SlotFromEnvironment() {
  const char *text = std::getenv("ZEL_CPU_SLOT");
  if (!text || !*text) return 0;
  char *end = nullptr;
  const long slot = std::strtol(text, &end, 10);
  return (*end == '\0' && slot >= 1 && slot <= 12 && CpuSlotRunnable(int(slot))) ? int(slot) : 0;
}

// Built on first call, so tables filled during static initialisation can already use it. Its
// initialiser reaches CpuSlotRunnable, which must therefore never call back here.
std::atomic<int> &ForcedSlot() {
  static std::atomic<int> slot{SlotFromEnvironment()};
  return slot;
}

}  // namespace

bool HasCpuid() {
#ifdef ZEL_HAVE_CPUID
  return __get_cpuid_max(0, nullptr) != 0;
#else
  return false;
#endif
}

TCpuidRegisters CallCPUID(uint32_t leaf, uint32_t subleaf) {
  TCpuidRegisters r;
#ifdef ZEL_HAVE_CPUID
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
  (void)subleaf;
#endif
  return r;
}

int GetCpuInstructionSet() {
  return HasCpuid() ? GetCpuInstructionSet(MachineReader()) : CPU_LEVEL_NONE;
}

int GetCpuInstructionSet(const TCpuidReader &reader) {
  // Feature bits alone decide, whatever the vendor string says. Each level
  // also needs what the routines of its slot use, so a processor that lacks
  // a lower extension never lands on a slot that would run it.
  const uint32_t max_leaf = reader(0, 0).eax;
  const TCpuidRegisters l1 = max_leaf >= 1 ? reader(1, 0) : TCpuidRegisters{};
  const TCpuidRegisters ext =
      reader(0x80000000u, 0).eax >= 0x80000001u ? reader(0x80000001u, 0) : TCpuidRegisters{};

  const bool mmx = Bit(l1.edx, 23), sse = Bit(l1.edx, 25), sse2 = Bit(l1.edx, 26);
  const bool sse3 = Bit(l1.ecx, 0), ssse3 = Bit(l1.ecx, 9), sse41 = Bit(l1.ecx, 19), sse42 = Bit(l1.ecx, 20);
  const bool now = Bit(ext.edx, 31), now_ext = Bit(ext.edx, 30);
  const bool sse4a = Bit(ext.ecx, 6), sse5 = Bit(ext.ecx, 11);

  int level = CPU_LEVEL_NONE;
  if (!mmx) return level;
  level = CPU_LEVEL_MMX;
  // A 3DNow level survives only without SSE, since the SSE steps below overwrite it.
  if (now) level = now_ext ? CPU_LEVEL_3DNOW_EXT : CPU_LEVEL_3DNOW;
  if (!sse) return level;
  level = CPU_LEVEL_SSE;
  if (!sse2) return level;
  level = CPU_LEVEL_SSE2;
  if (!sse3) return level;
  level = CPU_LEVEL_SSE3;
  if (!ssse3) return sse4a ? CPU_LEVEL_SSE4A : level;  // the SSE4a slot is the SSE3 one
  level = CPU_LEVEL_SSSE3;
  if (!sse41) return level;
  level = sse42 ? CPU_LEVEL_SSE42 : CPU_LEVEL_SSE41;
  return sse5 ? CPU_LEVEL_SSE5 : level;
}

int CpuLevel() {
  static const int level = GetCpuInstructionSet();
  return level;
}

int CpuLevelSlotFor(int level) {
  // Not a plain offset: level 7 gives slot 9, but level 8 (SSE4a) goes back to slot 8 and level 9
  // takes slot 10.
  static constexpr int kSlots[12] = {2, 3, 4, 5, 6, 7, 8, 9, 8, 10, 11, 12};
  return (level >= 0 && level < 12) ? kSlots[level] : 2;
}

int CpuLevelSlot() {
  // Relaxed order is enough, as the number stands alone and publishes no other data.
  const int forced = ForcedSlot().load(std::memory_order_relaxed);
  return forced ? forced : CpuLevelSlotFor(CpuLevel());
}

bool CpuSlotRunnable(int slot) {
  const TCpuFeatures &f = MachineFeatures();
  if (slot == 1 || slot == 2) return true;
  if (slot < 1 || slot > 12 || !f.sse2) return false;
  if (slot <= 7) return true;
  if (slot == 8) return f.sse3;
  if (slot == 9) return f.ssse3;
  if (slot == 11) return f.ssse3 && f.sse41 && f.sse42;
  // Slots 10 and 12 end here.
  return f.ssse3 && f.sse41;
}

bool ForceCpuLevelSlot(int slot) {
  // 0 skips the test because it removes the forcing. Tables selected earlier keep the routine
  // already copied to their slot 0.
  if (slot != 0 && !CpuSlotRunnable(slot)) return false;
  ForcedSlot().store(slot, std::memory_order_relaxed);
  return true;
}
