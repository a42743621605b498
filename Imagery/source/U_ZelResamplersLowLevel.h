#pragma once
// Line kernels of the separable resampler. For each destination line the
// vertical pass ("HLine") combines the source lines that the line's vertical
// filter names into one intermediate line of signed 16-bit values at the
// source width; the horizontal pass ("VLine") filters that line into the
// destination bytes, or, at a horizontal scale of 1, the copy pass only
// rounds and clamps it.
//
// Fixed point: weights carry kResampleWeightBits fraction bits (a filter sums
// to 1 << kResampleWeightBits); the intermediate line carries
// kResampleMidBits fraction bits, so neither pass loses more than a rounding
// step of its own. Sums are exact in 32 bits; every shift rounds half up.
// Intermediate values saturate to the signed 16-bit range, which filters
// whose absolute weights sum below 2 never reach. Weights must fit signed 16
// bits: the vector forms multiply 16-bit lanes.
//
// Every operation has a plain reference form (slot 1), a portable integer
// form (slot 2) and vector forms, reached through a routine table indexed by
// the processor's routine slot; all forms give identical results.
//
// Thread contract: the routines keep no state and may run on any number of
// threads at once; the tables are filled once before first use and only read.

#include <array>
#include <cstdint>

#include "U_CpuInstructionSet.h"
#include "U_ZelResampleBase.h"

constexpr int kResampleWeightBits = 14;
constexpr int kResampleMidBits = 6;

// Src: source plane at the rectangle's left on line 0; positions of the
// filter are byte offsets of whole lines. Width in elements (bytes for 8-bit
// planes, pixels for 24- and 32-bit layouts).
using THLineProc = void (*)(const uint8_t *Src, int16_t *Dst, int Width, const TFilterDescriptor *ClusterH);
// Src: intermediate line; ClusterW: first descriptor of the horizontal bank
// (unused by the copy pass); results are clamped to ClipL..ClipH.
using TVLineProc = void (*)(const int16_t *Src, uint8_t *Dst, int Width, const TFilterDescriptor *ClusterW,
                            int ClipL, int ClipH);

struct TResampleKernelTables {
  TCpuRoutineTable<THLineProc> HLine8, HLine24, HLine32;
  TCpuRoutineTable<TVLineProc> VLine8, VLine24, VLine32;
  TCpuRoutineTable<TVLineProc> VLineCopy8, VLineCopy24, VLineCopy32;
};

// The tables, filled on first use (thread-safe); slot 0 holds the forms of
// CpuLevelSlot() at that moment.
const TResampleKernelTables &ResampleKernels();

// The vector instruction sets that slots 10 to 12 may use, narrowest first:
// AVX-512 stands for AVX-512 BW, VL and VNNI together.
enum class EResampleVectors { SSE2, AVX2, AVX512 };
// The widest set this processor runs.
EResampleVectors ResampleVectorsSupported();

// Fills the tables for routine slot Slot (2..12) into Tables; slot 0 of every
// table then holds the form of that slot. Slots 10 to 12 use the widest set
// up to Widest that the processor runs. Exposed so tests can build tables
// for every slot and set.
void InitResampleKernels(TResampleKernelTables &Tables, int Slot,
                         EResampleVectors Widest = EResampleVectors::AVX512);

// Four 16-bit copies of every value -256..256, addressed by value: entry v is
// SplatTable()[v + 256]. Kept for forms that broadcast weights from memory.
const std::array<std::array<int16_t, 4>, 513> &SplatTable();

// Filters per descriptor that the horizontal forms at Slot expect, by bytes
// per element (1, 3 or 4). Every form of this unit accepts any grouping; the
// vector forms are fastest with this one. Vector forms read a few 16-bit
// values past the last position of the intermediate line (64 bytes of slack
// cover them); the horizontal passes expect the positions of a filter to
// increase, as the bank builder makes them.
int ResampleFiltersPerDesc(int Slot, int BytesPerElement);
