/*
 * Binds the red-eye library once for the process and runs whole-picture corrections through it.
 * Loading must succeed before a correction does anything; after that each call describes a private
 * copy to the library and keeps the result only on success.
 */
#include "RedEye.h"

#include <atomic>

#include "CorrectionAddOnAbi.h"
#include "CorrectionLibrary.h"

namespace {

struct TBinding {
  std::mutex Call;  // one call into the library at a time
  std::unique_ptr<TDynamicLibrary> Library;
  ZelReCorrectAutoFn Correct = nullptr;
  std::atomic<bool> Available{false};
};

TBinding &Binding() {
  static TBinding binding;
  return binding;
}

}  // namespace

bool LoadRedEye() {
  TBinding &b = Binding();
  b.Available = false;
  b.Correct = nullptr;
  void *correct = nullptr;
  b.Library = LoadCorrectionLibrary(QStringLiteral("libRedEye.so"), {{"ReCorrectAuto", &correct}});
  if (!b.Library) return false;
  b.Correct = reinterpret_cast<ZelReCorrectAutoFn>(correct);
  // Set last, so a thread that sees true also sees the finished Correct pointer.
  b.Available = b.Correct != nullptr;
  return b.Available;
}

void ReleaseRedEye() {
  // Only the switch is cleared; the library and its entry pointer stay in the binding.
  Binding().Available = false;
}

bool RedEyeAvailable() {
  return Binding().Available;
}

bool RedEyeCorrectBitmap(TBitmap32 *bitmap, int32_t i1, int32_t i2, int32_t i3, int32_t i4) {
  TBinding &b = Binding();
  if (!b.Available || !bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0) return false;
  return CallOnCopy(
      b.Call, *bitmap,
      [&](TBitmap32 &copy) {
        ZelRedEyeImage image{int32_t(sizeof(ZelRedEyeImage)), copy.Width(), copy.Height(), int32_t(copy.Stride()),
                             ZEL_REDEYE_FORMAT_BGRA32, reinterpret_cast<uint8_t *>(copy.Bits()), {0, 0, 0, 0}};
        // The edges are inclusive, so 640x480 gives 0, 0, 639, 479. The size test above keeps
        // right and bottom from becoming -1.
        ZelRedEyeRect rect{0, 0, copy.Width() - 1, copy.Height() - 1};
        return b.Correct(&image, &rect, i1, i2, i3, i4) == ZEL_ADDON_OK;
      },
      "The red-eye correction");
}
