#include "U_AllResamplers.h"

#include <memory>

#include "DynamicLibrary.h"

bool ScalerLibraryLoaded = false;
bool SwscaleLibraryLoaded = false;

namespace AllResamplers {
Ttvl_getContext tvl_getContext = nullptr;
Ttvl_scale tvl_scale = nullptr;
Ttvl_freeContext tvl_freeContext = nullptr;
TResizeBitmap32omp ResizeBitmap32omp = nullptr;
}  // namespace AllResamplers

namespace {

std::unique_ptr<TDynamicLibrary> ScalerModule;
std::unique_ptr<TDynamicLibrary> SwscaleModule;
Tsws_getContext Bound_sws_getContext = nullptr;
Tsws_scale Bound_sws_scale = nullptr;
Tsws_freeContext Bound_sws_freeContext = nullptr;
std::string ScalerError, SwscaleError;

std::vector<std::string> &FolderOverride() {
  static std::vector<std::string> folders;
  return folders;
}

}  // namespace

std::vector<std::string> ResamplerLibraryFolders() {
  if (!FolderOverride().empty()) return FolderOverride();
  std::vector<std::string> folders = TDynamicLibrary::ProgramFolders();
  for (auto &f : TDynamicLibrary::SystemFolders()) folders.push_back(f);
  return folders;
}

void SetResamplerLibraryFolders(std::vector<std::string> folders) {
  FolderOverride() = std::move(folders);
}

std::string ScalerLibraryError() {
  return ScalerError;
}
std::string SwscaleLibraryError() {
  return SwscaleError;
}

bool LoadScalerLibrary() {
  using namespace AllResamplers;
  if (ScalerLibraryLoaded) return true;
  ScalerError.clear();
  auto lib = TDynamicLibrary::LoadFirst(kScalerLibraryName, ResamplerLibraryFolders(), &ScalerError);
  if (lib && lib->BindAll({{"tvl_freeContext", reinterpret_cast<void **>(&tvl_freeContext)},
                           {"tvl_getContext", reinterpret_cast<void **>(&tvl_getContext)},
                           {"tvl_scale", reinterpret_cast<void **>(&tvl_scale)},
                           {"ResizeBitmap32omp", reinterpret_cast<void **>(&ResizeBitmap32omp)}},
                          &ScalerError)) {
    ScalerModule = std::move(lib);
    ScalerLibraryLoaded = true;
    return true;
  }
  // A library without every entry point is not used at all.
  tvl_freeContext = nullptr;
  tvl_getContext = nullptr;
  tvl_scale = nullptr;
  ResizeBitmap32omp = nullptr;
  return false;
}

bool LoadSwscaleLibrary() {
  if (SwscaleLibraryLoaded) return true;
  SwscaleError.clear();
  auto lib = TDynamicLibrary::LoadFirst(kSwscaleLibraryName, ResamplerLibraryFolders(), &SwscaleError);
  if (lib && lib->BindAll({{"sws_freeContext", reinterpret_cast<void **>(&Bound_sws_freeContext)},
                           {"sws_getContext", reinterpret_cast<void **>(&Bound_sws_getContext)},
                           {"sws_scale", reinterpret_cast<void **>(&Bound_sws_scale)}},
                          &SwscaleError)) {
    SwscaleModule = std::move(lib);
    SwscaleLibraryLoaded = true;
    return true;
  }
  Bound_sws_freeContext = nullptr;
  Bound_sws_getContext = nullptr;
  Bound_sws_scale = nullptr;
  return false;
}

bool FreeScalerLibrary() {
  using namespace AllResamplers;
  const bool was = ScalerLibraryLoaded;
  if (was) {
    // Clear the pointers before the module goes, so nothing can call into
    // unmapped code.
    tvl_freeContext = nullptr;
    tvl_getContext = nullptr;
    tvl_scale = nullptr;
    ResizeBitmap32omp = nullptr;
    ScalerLibraryLoaded = false;
    ScalerModule.reset();
  }
  return was;
}

bool FreeSwscaleLibrary() {
  const bool was = SwscaleLibraryLoaded;
  if (was) {
    Bound_sws_freeContext = nullptr;
    Bound_sws_getContext = nullptr;
    Bound_sws_scale = nullptr;
    SwscaleLibraryLoaded = false;
    SwscaleModule.reset();
  }
  return was;
}

uint8_t LoadResamplerLibraries() {
  uint8_t bits = 0;
  if (LoadScalerLibrary()) bits |= kScalerLibraryBit;
  if (LoadSwscaleLibrary()) bits |= kSwscaleLibraryBit;
  return bits;
}

uint8_t FreeResamplerLibraries() {
  uint8_t bits = 0;
  if (FreeScalerLibrary()) bits |= kScalerLibraryBit;
  if (FreeSwscaleLibrary()) bits |= kSwscaleLibraryBit;
  return bits;
}

namespace AllResamplers {

void *sws_getContext(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat, int flags,
                     void *srcFilter, void *dstFilter, const double *param) {
  if (!Bound_sws_getContext) return nullptr;
  return Bound_sws_getContext(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter,
                              param);
}

int sws_scale(void *context, const uint8_t *const src[], const int srcStride[], int srcSliceY, int srcSliceH,
              uint8_t *const dst[], const int dstStride[]) {
  if (!Bound_sws_scale) return -1;
  return Bound_sws_scale(context, src, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}

void sws_freeContext(void *context) {
  if (Bound_sws_freeContext) Bound_sws_freeContext(context);
}

}  // namespace AllResamplers
