#pragma once
// The pixel budget: the most pixels one decoded picture may have. A file of
// a hundred bytes can state a picture of a billion pixels; every decoder
// compares the size it is about to deliver (the picture at full view, its
// reduced size where the decoder reduces) with the budget before it takes
// the memory, and a larger picture is refused with a reason instead of
// taking gigabytes. The default keeps one picture of 4-byte pixels near
// 1 GB, the order of the image libraries' own area limits. The value
// "MaxMegapixels" of "Software\ZEL" (ZEL/ZEL.conf, shared by every program)
// sets another, up to TBitmap32's cap.
//
// Thread contract: any thread may read the budget and check sizes at any
// time. A refusal is also kept for the thread that was refused, so the chain
// that called the decoders can report it once.

#include <QString>
#include <cstdint>

inline constexpr int kDefaultMaxMegapixels = 256;

// Pixels. Read from the settings on first use unless set before.
int64_t PixelBudget();
// Clamped to 1 .. TBitmap32::kMaxPixels.
void SetPixelBudget(int64_t pixels);
// Reads "MaxMegapixels" again (the loader unit's start does it once).
void ReadPixelBudget();
// The bytes the budget allows one decode's working copy of the picture:
// the budget's pixels at 4 bytes each.
int64_t PixelBudgetBytes();

// Whether a decode may deliver width x height pixels. A refusal says why in
// *error and becomes the calling thread's PixelBudgetRefusal.
bool WithinPixelBudget(int64_t width, int64_t height, QString *error = nullptr);
// Whether a decoder may hold `bytes` for the whole picture whatever size it
// delivers (a progressive JPEG's coefficients): at most PixelBudgetBytes.
// `what` names the picture in the refusal.
bool WithinPixelBudgetMemory(int64_t bytes, const QString &what, QString *error = nullptr);
// Whether a decode may hold `bytes` at once in all, the picture it delivers
// with what its library holds beside it; `what` names the work in the
// refusal ("decoding ... needs N MB at once").
bool WithinPixelBudgetHeld(int64_t bytes, const QString &what, QString *error = nullptr);
// Whether a decode may hold `bytes` at its peak, all it holds counted (its
// library's working copies and the picture delivered): at most
// PixelBudgetBytes. `what` names the decode in the refusal.
bool WithinPixelBudgetPeak(int64_t bytes, const QString &what, QString *error = nullptr);
// A refusal by a decoder's library for limits of its own below the budget
// (a system policy's), with why: the calling thread's refusal as the
// budget's are.
void RefuseForLibraryLimits(const QString &why);
// A refusal of data in a decoder's own format that passes a bound the
// decoder keeps whatever the budget (scans sent again, more scans than any
// picture needs): the calling thread's refusal as the budget's are, `why`
// saying what was refused and why.
void RefuseForBound(const QString &why);
// Whether the calling thread's refusal is a bound's (RefuseForBound) rather
// than the budget's or a library's limits.
bool RefusedForBound();
// The calling thread's last refusal since ClearPixelBudgetRefusal; empty when
// none.
QString PixelBudgetRefusal();
void ClearPixelBudgetRefusal();
