/*
 * Keeps one process-wide binding to the correction kit and passes pictures through it. Loading
 * fills the entry pointers and then raises Available, which the other functions test before they
 * call in. Corrections and the release entry take the same mutex, so they do not overlap inside
 * the kit.
 */
#include "PerfectlyClearComprehensive.h"

#include <atomic>

#include "CorrectionAddOnAbi.h"
#include "CorrectionLibrary.h"

namespace {

struct TBinding {
  std::mutex Call;  // one call into the kit at a time
  std::unique_ptr<TDynamicLibrary> Library;
  ZelPerfectlyClearComprehensiveFn Correct = nullptr;
  ZelReleasePCLibComprehensiveFn Release = nullptr;
  std::atomic<bool> Available{false};
};

TBinding &Binding() {
  static TBinding binding;
  return binding;
}

}  // namespace

bool LoadPerfectlyClearComprehensive() {
  TBinding &b = Binding();
  // Cleared before the old library is replaced, so a failed reload leaves the binding unavailable
  // with no stale pointers.
  b.Available = false;
  b.Correct = nullptr;
  b.Release = nullptr;
  void *correct = nullptr;
  b.Library = LoadCorrectionLibrary(QStringLiteral("libPerfectlyClearComprehensive.so"),
                                    {{"_PerfectlyClearComprehensive", &correct}});
  if (!b.Library) return false;
  b.Correct = reinterpret_cast<ZelPerfectlyClearComprehensiveFn>(correct);
  // Looked up apart from the bound entries, so a missing release entry does not fail the load; the
  // pointer is tested before use.
  b.Release = reinterpret_cast<ZelReleasePCLibComprehensiveFn>(b.Library->Symbol("ReleasePCLibComprehensive"));
  b.Available = b.Correct != nullptr;
  return b.Available;
}

void ReleasePerfectlyClearComprehensive() {
  TBinding &b = Binding();
  // The exchange lets only the first call after a successful load go on, so the kit is released
  // once.
  if (!b.Available.exchange(false)) return;
  if (b.Release) {
    std::lock_guard guard(b.Call);
    try {
      b.Release();
    } catch (...) {
      // Nothing more is called in the kit; the program is ending.
    }
  }
}

bool PerfectlyClearAvailable() {
  return Binding().Available;
}

int32_t ApplyPerfectlyClear(TBitmap32 *bitmap, uint8_t s1, int32_t s2, uint8_t s3, uint8_t s4, int32_t s5,
                            int32_t *s6, uint8_t s7, int32_t s8, uint8_t s9, float s10, uint8_t s11, int32_t s12,
                            int32_t s13, uint8_t s14, float s15, uint8_t s16, uint8_t s17, int32_t s18) {
  TBinding &b = Binding();
  if (!b.Available || !bitmap || bitmap->Empty()) return kPerfectlyClearNotCalled;
  // Stays at this value when the copy is empty or something throws before the kit answers.
  int32_t answer = kPerfectlyClearNotCalled;
  CallOnCopy(
      b.Call, *bitmap,
      [&](TBitmap32 &copy) {
        uint8_t *first = reinterpret_cast<uint8_t *>(copy.Bits());
        // The colour pointers start at different bytes of the same first pixel; the kit gets one
        // interleaved buffer, not separate planes.
        ZelPcImage image{copy.Width(), copy.Height(), int32_t(copy.Stride()), 4, first + 2, first + 1, first, first};
        answer = b.Correct(&image, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15, s16, s17, s18);
        return answer == ZEL_ADDON_OK;
      },
      "The automatic correction");
  return answer;
}
