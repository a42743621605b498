#pragma once
// Helpers of the scaler tests: a throw-away library folder, and the optional
// scaling libraries bound for the length of one test (the working stand-in of
// the image scaling library, the system's libswscale, or neither).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "DynamicLibrary.h"
#include "U_AllResamplers.h"
#include "fakelib/FakeBitmapCall.h"

// A folder holding the chosen libraries, as a program folder would.
class LibraryFolder {
 public:
  LibraryFolder() {
    char tmpl[] = "/tmp/zel-bindings-XXXXXX";
    FPath = ::mkdtemp(tmpl);
  }
  ~LibraryFolder() { std::filesystem::remove_all(FPath); }
  LibraryFolder(const LibraryFolder &) = delete;
  LibraryFolder &operator=(const LibraryFolder &) = delete;
  void Add(const std::string &source, const std::string &name) {
    std::filesystem::copy_file(source, FPath + "/" + name);
  }
  void Link(const std::string &target, const std::string &name) {
    std::filesystem::create_symlink(target, FPath + "/" + name);
  }
  const std::string &Path() const { return FPath; }

 private:
  std::string FPath;
};

inline std::string SystemSwscale() {
  for (const auto &dir : TDynamicLibrary::SystemFolders()) {
    const std::string path = dir + "/" + kSwscaleLibraryName;
    if (std::filesystem::exists(path)) return path;
  }
  return std::string();
}

class ScopedScalerLibraries {
 public:
  ScopedScalerLibraries(bool library, bool swscale) {
    FreeResamplerLibraries();
    if (library) FFolder.Add(std::string(ZEL_FAKE_SCALER_DIR) + "/working/libtarvelo.so", "libtarvelo.so");
    if (swscale) FFolder.Link(SystemSwscale(), kSwscaleLibraryName);
    SetResamplerLibraryFolders({FFolder.Path()});
    const uint8_t bits = LoadResamplerLibraries();
    EXPECT_EQ(bits, (library ? kScalerLibraryBit : 0) | (swscale ? kSwscaleLibraryBit : 0));
    if (library) {
      // The same file again: the loader hands back the module already bound.
      FFake = TDynamicLibrary::Load(FFolder.Path() + "/libtarvelo.so");
      FLastCall = reinterpret_cast<const FakeBitmapCall *(*)()>(FFake->Symbol("fake_last_call"));
      FForceStatus = reinterpret_cast<void (*)(int)>(FFake->Symbol("fake_force_status"));
      FForceStatus(0);
    }
  }
  ~ScopedScalerLibraries() {
    if (FForceStatus) FForceStatus(0);
    FFake.reset();
    FreeResamplerLibraries();
    SetResamplerLibraryFolders({});
  }
  ScopedScalerLibraries(const ScopedScalerLibraries &) = delete;
  ScopedScalerLibraries &operator=(const ScopedScalerLibraries &) = delete;

  const FakeBitmapCall &LastCall() const { return *FLastCall(); }
  void ForceStatus(int status) const { FForceStatus(status); }

 private:
  LibraryFolder FFolder;
  std::unique_ptr<TDynamicLibrary> FFake;
  const FakeBitmapCall *(*FLastCall)() = nullptr;
  void (*FForceStatus)(int) = nullptr;
};
