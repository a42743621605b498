#pragma once
// The processor level, fixed once per process, and the routine tables through
// which every processor-dependent operation of the imaging code is called.
//
// A table holds 13 routines of one signature: slot 0 is the routine in use,
// slot 1 the portable reference, slots 2 to 12 the routine for each level
// slot (CpuLevelSlot). The level is decided by CPUID feature bits, whatever
// the vendor. x86-64 has no processor without SSE2, so the MMX forms are not
// built and their slots take the SSE2 form; other architectures run the
// portable form in every slot.
//
// Thread contract: the level is computed on first use (thread-safe) and never
// changes; tables are filled and selected once and only read afterwards.
// ForceCpuLevelSlot is for tests and benchmarks, before tables are selected.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// Levels, in the order of the extensions that set them.
enum ECpuLevel : int {
  CPU_LEVEL_NONE = 0,
  CPU_LEVEL_MMX = 1,
  CPU_LEVEL_3DNOW = 2,
  CPU_LEVEL_3DNOW_EXT = 3,
  CPU_LEVEL_SSE = 4,
  CPU_LEVEL_SSE2 = 5,
  CPU_LEVEL_SSE3 = 6,
  CPU_LEVEL_SSSE3 = 7,
  CPU_LEVEL_SSE4A = 8,
  CPU_LEVEL_SSE41 = 9,
  CPU_LEVEL_SSE42 = 10,
  CPU_LEVEL_SSE5 = 11
};

struct TCpuidRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};
// Answers CPUID for (leaf, sub-leaf); tests pass their own to play any processor.
using TCpuidReader = std::function<TCpuidRegisters(uint32_t leaf, uint32_t subleaf)>;

// True when the processor executes CPUID (every x86-64 does; no other
// architecture has it).
bool HasCpuid();
// The four registers of CPUID; all zero where there is no CPUID.
TCpuidRegisters CallCPUID(uint32_t leaf, uint32_t subleaf = 0);

// The level, 0 to 11, that the feature bits of this processor give.
int GetCpuInstructionSet();
// The same from the registers `reader` answers. A level is only given when
// the routines of its slot can run: SSE4.1 needs SSSE3, SSE4a without SSSE3
// takes the SSE3 slot, SSE5 needs SSE4.1.
int GetCpuInstructionSet(const TCpuidReader &reader);

// This processor's level, computed once.
int CpuLevel();
// Slot 2 to 12 for a level (any other level: slot 2).
int CpuLevelSlotFor(int level);
// The slot tables select: the forced one when set, else that of CpuLevel().
int CpuLevelSlot();
// True when this processor can run every routine that tables put in `slot`
// (1 to 12): the portable one, SSE2, SSSE3 from slot 9, SSE4.1 from slot 10.
bool CpuSlotRunnable(int slot);
// Makes CpuLevelSlot() answer `slot` from now on; 0 returns to the
// processor's own slot. A slot this processor cannot run is refused (false).
// The environment variable ZEL_CPU_SLOT forces a slot from the start.
bool ForceCpuLevelSlot(int slot);

inline constexpr int kCpuRoutineSlots = 13;

template <typename Proc>
using TCpuRoutineTable = std::array<Proc, kCpuRoutineSlots>;

// Slots first..last get `proc`.
template <typename Proc>
constexpr void SetCpuRoutineSlots(TCpuRoutineTable<Proc> &table, int first, int last, Proc proc) {
  for (int slot = first; slot <= last; ++slot) table[slot] = proc;
}

// The usual fill: the portable routine in slots 1 and 2, SSE2 from slot 3
// (the MMX slots included), SSSE3 from slot 9 and SSE4.1 from slot 10. A form
// left nil keeps the one below it; on other architectures pass only the
// portable one. Slot 0 is then selected.
template <typename Proc>
TCpuRoutineTable<Proc> MakeCpuRoutineTable(Proc portable, Proc sse2 = nullptr, Proc ssse3 = nullptr,
                                           Proc sse41 = nullptr);

// Slot 0 takes the routine of CpuLevelSlot(), or of `slot` (1 to 12).
template <typename Proc>
void SelectCpuRoutine(TCpuRoutineTable<Proc> &table) {
  table[0] = table[CpuLevelSlot()];
}
template <typename Proc>
void SelectCpuRoutine(TCpuRoutineTable<Proc> &table, int slot) {
  table[0] = table[(slot >= 1 && slot < kCpuRoutineSlots) ? slot : 1];
}

template <typename Proc>
TCpuRoutineTable<Proc> MakeCpuRoutineTable(Proc portable, Proc sse2, Proc ssse3, Proc sse41) {
  TCpuRoutineTable<Proc> table{};
  SetCpuRoutineSlots(table, 1, 12, portable);
  if (sse2) SetCpuRoutineSlots(table, 3, 12, sse2);
  if (ssse3) SetCpuRoutineSlots(table, 9, 12, ssse3);
  if (sse41) SetCpuRoutineSlots(table, 10, 12, sse41);
  SelectCpuRoutine(table);
  return table;
}

// The slots this processor can run, the first slot of each distinct routine
// only: tests and benchmarks run every form of a table through them.
template <typename Proc>
std::vector<int> RunnableCpuSlots(const TCpuRoutineTable<Proc> &table) {
  std::vector<int> runnable;
  for (int slot = 1; slot < kCpuRoutineSlots; ++slot) {
    bool seen = false;
    for (int earlier : runnable) seen = seen || table[earlier] == table[slot];
    if (!seen && CpuSlotRunnable(slot)) runnable.push_back(slot);
  }
  return runnable;
}
