#pragma once
// Line routines with which scaled bands are written into a destination
// picture: alpha blending of 32-bit pixels (alpha last or first, per pixel,
// with a master alpha, or one constant alpha), byte-wise blending through a
// constant or an 8-bit alpha line, box subsampling of alpha lines down to
// chroma resolution, line fills, and alpha scaling by a master alpha.
//
// Every blend computes, per byte, round((s * w + d * (255 - w)) / 255)
// exactly: weight 0 leaves the destination, weight 255 gives the source, a
// pixel blended with itself stays as it is. Every processor form of a routine
// gives the reference's bytes. Alphas, masters and weights outside 0..255
// are clamped. A count of 0 writes nothing. Pointers need no alignment;
// source and destination do not overlap unless they are the same line.
//
// Thread contract: the routines keep no state; the tables are built once on
// first use and only read afterwards, so any number of threads may run them
// on disjoint lines.

#include <cstddef>
#include <cstdint>

#include "U_CpuInstructionSet.h"

using TFillLineProc = void (*)(uint8_t *Dst, uint32_t Count, uint32_t Value);
using TBlendLineProc = void (*)(const uint8_t *Src, uint8_t *Dst, uint32_t Count);
using TBlendLineAlphaProc = void (*)(const uint8_t *Src, uint8_t *Dst, uint32_t Count, int32_t Alpha);
using TMaskMergeProc = void (*)(const uint8_t *Src, uint8_t *Dst, uint32_t Count, const uint8_t *Mask);
using TMaskMergeMasterProc = void (*)(const uint8_t *Src, uint8_t *Dst, uint32_t Count, const uint8_t *Mask,
                                      int32_t Master);
// Count output bytes; SrcStride is the distance between source lines.
using TSubSampleProc = void (*)(const uint8_t *Src, uint8_t *Dst, uint32_t Count, ptrdiff_t SrcStride,
                                int32_t XShift, int32_t YShift);

// The routine table of each operation (slot 1 the portable reference).
struct TPictureLowLevelTables {
  TCpuRoutineTable<TFillLineProc> FillLine32;  // Value stored Count times
  TCpuRoutineTable<TFillLineProc> FillLine24;  // the three low bytes of Value, byte 0 first
  TCpuRoutineTable<TFillLineProc> FillLine16;  // the low half of Value
  TCpuRoutineTable<TBlendLineAlphaProc> BlendBytesConst;
  TCpuRoutineTable<TBlendLineProc> BlendLineARGB;  // alpha-over, alpha in byte 3
  TCpuRoutineTable<TBlendLineProc> BlendLineRGBA;  // alpha-over, alpha in byte 0
  TCpuRoutineTable<TBlendLineAlphaProc> BlendLineConst;
  // Alpha-over weighted by Master: w = ((a + 1) * Master) >> 8.
  TCpuRoutineTable<TBlendLineAlphaProc> BlendLineARGBMaster;
  TCpuRoutineTable<TBlendLineAlphaProc> BlendLineRGBAMaster;
  // Copy with the alpha byte replaced by ((a + 1) * Master) >> 8.
  TCpuRoutineTable<TBlendLineAlphaProc> ScaleAlphaARGB;
  TCpuRoutineTable<TBlendLineAlphaProc> ScaleAlphaRGBA;
  TCpuRoutineTable<TMaskMergeProc> MaskMergeLine;
  // Mask byte m weighted by Master: w = ((m + 1) * Master) >> 8.
  TCpuRoutineTable<TMaskMergeMasterProc> MaskMergeLineMaster;
  // Output byte i: sum of the 2^XShift x 2^YShift box at column i << XShift,
  // shifted right by XShift + YShift (truncated).
  TCpuRoutineTable<TSubSampleProc> SubsampleLine;
};

// The tables, filled and selected (CpuLevelSlot) on first use.
const TPictureLowLevelTables &PictureLowLevel();

// The (XShift, YShift) pairs SubsampleLine handles: those of the planar
// formats, (0,0) (0,1) (1,0) (1,1) (2,0) (2,2). Other pairs write nothing.
bool SubsampleSupported(int32_t XShift, int32_t YShift);

// The routines in use (slot 0 of each table).
inline void FillLine32(uint8_t *Dst, uint32_t Count, uint32_t Value) {
  PictureLowLevel().FillLine32[0](Dst, Count, Value);
}
inline void FillLine24(uint8_t *Dst, uint32_t Count, uint32_t Value) {
  PictureLowLevel().FillLine24[0](Dst, Count, Value);
}
inline void FillLine16(uint8_t *Dst, uint32_t Count, uint32_t Value) {
  PictureLowLevel().FillLine16[0](Dst, Count, Value);
}
inline void BlendBytesConst(const uint8_t *Src, uint8_t *Dst, uint32_t Count, int32_t Alpha) {
  PictureLowLevel().BlendBytesConst[0](Src, Dst, Count, Alpha);
}
inline void BlendLineARGB(const uint8_t *Src, uint8_t *Dst, uint32_t Count) {
  PictureLowLevel().BlendLineARGB[0](Src, Dst, Count);
}
inline void BlendLineRGBA(const uint8_t *Src, uint8_t *Dst, uint32_t Count) {
  PictureLowLevel().BlendLineRGBA[0](Src, Dst, Count);
}
inline void BlendLineConst(const uint8_t *Src, uint8_t *Dst, uint32_t Count, int32_t Alpha) {
  PictureLowLevel().BlendLineConst[0](Src, Dst, Count, Alpha);
}
inline void BlendLineARGBMaster(const uint8_t *Src, uint8_t *Dst, uint32_t Count, int32_t Master) {
  PictureLowLevel().BlendLineARGBMaster[0](Src, Dst, Count, Master);
}
inline void BlendLineRGBAMaster(const uint8_t *Src, uint8_t *Dst, uint32_t Count, int32_t Master) {
  PictureLowLevel().BlendLineRGBAMaster[0](Src, Dst, Count, Master);
}
inline void ScaleAlphaARGB(const uint8_t *Src, uint8_t *Dst, uint32_t Count, int32_t Master) {
  PictureLowLevel().ScaleAlphaARGB[0](Src, Dst, Count, Master);
}
inline void ScaleAlphaRGBA(const uint8_t *Src, uint8_t *Dst, uint32_t Count, int32_t Master) {
  PictureLowLevel().ScaleAlphaRGBA[0](Src, Dst, Count, Master);
}
inline void MaskMergeLine(const uint8_t *Src, uint8_t *Dst, uint32_t Count, const uint8_t *Mask) {
  PictureLowLevel().MaskMergeLine[0](Src, Dst, Count, Mask);
}
inline void MaskMergeLineMaster(const uint8_t *Src, uint8_t *Dst, uint32_t Count, const uint8_t *Mask,
                                int32_t Master) {
  PictureLowLevel().MaskMergeLineMaster[0](Src, Dst, Count, Mask, Master);
}
inline void SubsampleLine(const uint8_t *Src, uint8_t *Dst, uint32_t Count, ptrdiff_t SrcStride,
                          int32_t XShift, int32_t YShift) {
  PictureLowLevel().SubsampleLine[0](Src, Dst, Count, SrcStride, XShift, YShift);
}
