/*
 * Binds the bitmap entry points of the image scaling library to the pointers in IppResize and lets
 * them go again. LoadIppResize tries the current library name before the older one, and Module
 * keeps the library mapped for as long as the pointers are in use.
 */
#include "Ipp_Resize.h"

#include <cstdlib>
#include <memory>

#include "DynamicLibrary.h"
#include "U_AllResamplers.h"

bool IppResizeLoaded = false;

namespace IppResize {
TResizeBitmap32 ResizeBitmap32 = nullptr;
TResizeBitmap32omp ResizeBitmap32omp = nullptr;
TResizeBitmap32WithMasterAlpha ResizeBitmap32WithMasterAlpha = nullptr;
TippiFilter_bmp32 ippiFilter_bmp32 = nullptr;
}  // namespace IppResize

namespace {

std::unique_ptr<TDynamicLibrary> Module;
bool ExitHandlerRegistered = false;

bool BindFrom(const char *fileName) {
  using namespace IppResize;
  auto lib = TDynamicLibrary::LoadFirst(fileName, ResamplerLibraryFolders());
  if (!lib) return false;
  if (!lib->BindAll(
          {{"ResizeBitmap32", reinterpret_cast<void **>(&ResizeBitmap32)},
           {"ResizeBitmap32omp", reinterpret_cast<void **>(&ResizeBitmap32omp)},
           {"ResizeBitmap32WithMasterAlpha", reinterpret_cast<void **>(&ResizeBitmap32WithMasterAlpha)},
           {"ippiFilter_bmp32", reinterpret_cast<void **>(&ippiFilter_bmp32)}}))
    return false;
  Module = std::move(lib);
  return true;
}

}  // namespace

void LoadIppResize(int Threads) {
  // Set before the library is loaded, because an OpenMP runtime reads this variable when it
  // starts.
  if (Threads > 0) ::setenv("OMP_NUM_THREADS", std::to_string(Threads).c_str(), 1);
  if (IppResizeLoaded) return;
  IppResizeLoaded = BindFrom(kScalerLibraryName) || BindFrom(kScalerLibraryOldName);
  if (IppResizeLoaded && !ExitHandlerRegistered) {
    // Stays true after an unload, so loading again does not register the handler twice.
    ExitHandlerRegistered = true;
    std::atexit(UnloadIppResize);
  }
}

void UnloadIppResize() {
  using namespace IppResize;
  // The pointers go before the module, so none is left pointing into unmapped code.
  ResizeBitmap32 = nullptr;
  ResizeBitmap32omp = nullptr;
  ResizeBitmap32WithMasterAlpha = nullptr;
  ippiFilter_bmp32 = nullptr;
  IppResizeLoaded = false;
  Module.reset();
}

std::string IppResizeLibraryPath() {
  return Module ? Module->Path() : std::string();
}
