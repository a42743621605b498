#pragma once
// What a stand-in correction library saw in its last call; the stand-ins
// export one as FakeLastCall and the tests read it through dlsym.
#include <cstdint>

#include "CorrectionAddOnAbi.h"

struct FakeCall {
  int calls;
  int releases;
  ZelPcImage pc;
  ZelRedEyeImage redEye;
  ZelRedEyeRect rect;
  int32_t ints[18];
  float floats[2];
  int32_t s6Value;
};
