// Stand-ins for the two correction libraries, built as loadable modules in
// several kinds (FAKE_KIND): record (answers 0 after a known change and keeps
// what it was given), fail (changes pixels, then answers an error), throw
// (changes pixels, then throws), missing (no correction entry).
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "FakeCorrectionRecord.h"

#define FAKE_RECORD 1
#define FAKE_FAIL 2
#define FAKE_THROW 3
#define FAKE_MISSING 4

extern "C" {

__attribute__((visibility("default"))) FakeCall FakeLastCall;

}  // extern "C"

namespace {

// The known change: every blue byte inverted.
[[maybe_unused]]
void Change(uint8_t *pixels, int width, int height, int stride) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[y * stride + x * 4] ^= 0xFF;
}

[[maybe_unused]] int32_t Finish() {
#if FAKE_KIND == FAKE_FAIL
  return 7;
#elif FAKE_KIND == FAKE_THROW
  throw std::runtime_error("fake correction failed");
#else
  return ZEL_ADDON_OK;
#endif
}

}  // namespace

extern "C" {

#if FAKE_KIND != FAKE_MISSING
__attribute__((visibility("default"))) int32_t _PerfectlyClearComprehensive(
    ZelPcImage *image, uint8_t s1, int32_t s2, uint8_t s3, uint8_t s4, int32_t s5, int32_t *s6, uint8_t s7,
    int32_t s8, uint8_t s9, float s10, uint8_t s11, int32_t s12, int32_t s13, uint8_t s14, float s15, uint8_t s16,
    uint8_t s17, int32_t s18) {
  ++FakeLastCall.calls;
  FakeLastCall.pc = *image;
  const int32_t ints[18] = {s1, s2, s3, s4, s5, 0, s7, s8, s9, 0, s11, s12, s13, s14, 0, s16, s17, s18};
  std::memcpy(FakeLastCall.ints, ints, sizeof ints);
  FakeLastCall.floats[0] = s10;
  FakeLastCall.floats[1] = s15;
  FakeLastCall.s6Value = s6 ? *s6 : -1;
  Change(image->pixels, image->width, image->height, image->stride);
  return Finish();
}

__attribute__((visibility("default"))) int32_t ReCorrectAuto(ZelRedEyeImage *image, ZelRedEyeRect *rect, int32_t i1,
                                                             int32_t i2, int32_t i3, int32_t i4) {
  ++FakeLastCall.calls;
  FakeLastCall.redEye = *image;
  FakeLastCall.rect = *rect;
  const int32_t ints[4] = {i1, i2, i3, i4};
  std::memcpy(FakeLastCall.ints, ints, sizeof ints);
  Change(image->pixels, image->width, image->height, image->stride);
  return Finish();
}
#endif

__attribute__((visibility("default"))) void ReleasePCLibComprehensive(void) {
  ++FakeLastCall.releases;
}

}  // extern "C"
