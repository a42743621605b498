#pragma once
// Binding of the red-eye library (libRedEye.so, from the folder
// CorrectionLibrary.h describes): bound once at program start; the library
// stays loaded until the process ends.
//
// Thread contract: Load and Release on the main thread while no filter
// runs; RedEyeCorrectBitmap from any thread (calls are serialised).

#include <cstdint>

class TBitmap32;

// Loads and binds the library; true when it is available. Loading again
// drops the previous binding (tests).
bool LoadRedEye();
void ReleaseRedEye();
bool RedEyeAvailable();

// Corrects the whole picture: true when the library corrected it (the
// corrected copy then replaces bitmap); false when it is not available, the
// picture is missing or empty, or the call failed.
bool RedEyeCorrectBitmap(TBitmap32 *bitmap, int32_t i1, int32_t i2, int32_t i3, int32_t i4);
