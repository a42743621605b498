#pragma once
// Binding of the automatic correction kit (libPerfectlyClearComprehensive.so,
// from the folder CorrectionLibrary.h describes): bound once at program
// start, released after the viewer's filter thread has stopped; the library
// stays loaded until the process ends.
//
// Thread contract: Load and Release on the main thread while no filter
// runs; ApplyPerfectlyClear from any thread (calls are serialised).

#include <cstdint>

class TBitmap32;

// Loads and binds the kit; true when it is available. Loading again drops
// the previous binding (tests).
bool LoadPerfectlyClearComprehensive();
// Calls the kit's release entry when the kit was available; the binding is
// unavailable afterwards.
void ReleasePerfectlyClearComprehensive();
bool PerfectlyClearAvailable();

// The answer when the kit is not available, or the call failed on our side.
inline constexpr int32_t kPerfectlyClearNotCalled = -1;

// Corrects bitmap through the kit: the kit's answer (0 for a corrected
// picture, which then replaces bitmap), or kPerfectlyClearNotCalled.
int32_t ApplyPerfectlyClear(TBitmap32 *bitmap, uint8_t s1, int32_t s2, uint8_t s3, uint8_t s4, int32_t s5,
                            int32_t *s6, uint8_t s7, int32_t s8, uint8_t s9, float s10, uint8_t s11, int32_t s12,
                            int32_t s13, uint8_t s14, float s15, uint8_t s16, uint8_t s17, int32_t s18);
