#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DynamicLibrary.h"
#include "Ipp_Resize.h"
#include "U_AllResamplers.h"

namespace fs = std::filesystem;

namespace {

const std::string kFakeDir = ZEL_FAKE_SCALER_DIR;

std::string SystemSwscale() {
  for (const auto &dir : TDynamicLibrary::SystemFolders()) {
    const std::string path = dir + "/" + kSwscaleLibraryName;
    if (fs::exists(path)) return path;
  }
  return std::string();
}

// A folder holding the chosen libraries, as a program folder would.
class LibraryFolder {
 public:
  LibraryFolder() {
    char tmpl[] = "/tmp/zel-bindings-XXXXXX";
    FPath = ::mkdtemp(tmpl);
  }
  ~LibraryFolder() { fs::remove_all(FPath); }
  void Add(const std::string &source, const std::string &name) { fs::copy_file(source, FPath + "/" + name); }
  const std::string &Path() const { return FPath; }

 private:
  std::string FPath;
};

class ResamplerBindings : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeResamplerLibraries();
    UnloadIppResize();
    SetResamplerLibraryFolders({});
  }
};

int MarkerOf(TResizeBitmap32omp f) {
  return f ? f(nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 1, 1, 0) : 0;
}

}  // namespace

// Which libraries are present decides which bindings are made and which
// bits LoadResamplerLibraries answers.
TEST_F(ResamplerBindings, PresenceMatrix) {
  const std::string swscale = SystemSwscale();
  ASSERT_FALSE(swscale.empty()) << "libswscale.so.6 is installed by scripts/install-deps";
  struct Case {
    const char *name;
    bool tarvelo, partialTarvelo, korvax, sws;
    uint8_t bits;
    int ippMarker;  // 0: bitmap binding unbound
    int scalerMarker;
  };
  const Case cases[] = {
      {"none", false, false, false, false, 0, 0, 0},
      {"tarvelo only", true, false, false, false, 2, 101, 101},
      {"swscale only", false, false, false, true, 4, 0, 0},
      {"both", true, false, false, true, 6, 101, 101},
      {"korvax only", false, false, true, false, 0, 202, 0},
      {"tarvelo and korvax", true, false, true, false, 2, 101, 101},
      {"tarvelo lacking entries, korvax", false, true, true, true, 4, 202, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFolder folder;
    if (c.tarvelo) folder.Add(kFakeDir + "/tarvelo/libtarvelo.so", "libtarvelo.so");
    if (c.partialTarvelo) folder.Add(kFakeDir + "/partial/libtarvelo.so", "libtarvelo.so");
    if (c.korvax) folder.Add(kFakeDir + "/korvax/libkorvax.so", "libkorvax.so");
    if (c.sws) fs::create_symlink(swscale, folder.Path() + "/" + kSwscaleLibraryName);
    SetResamplerLibraryFolders({folder.Path()});

    EXPECT_EQ(LoadResamplerLibraries(), c.bits);
    EXPECT_EQ(ScalerLibraryLoaded, (c.bits & kScalerLibraryBit) != 0);
    EXPECT_EQ(SwscaleLibraryLoaded, (c.bits & kSwscaleLibraryBit) != 0);
    EXPECT_EQ(MarkerOf(AllResamplers::ResizeBitmap32omp), c.scalerMarker);
    if (!ScalerLibraryLoaded) {
      EXPECT_EQ(AllResamplers::tvl_getContext, nullptr);
      EXPECT_EQ(AllResamplers::tvl_scale, nullptr);
      EXPECT_EQ(AllResamplers::tvl_freeContext, nullptr);
    }
    if (c.partialTarvelo) {
      EXPECT_NE(ScalerLibraryError().find("missing entry point"), std::string::npos);
    }

    LoadIppResize(4);
    EXPECT_EQ(IppResizeLoaded, c.ippMarker != 0);
    EXPECT_EQ(MarkerOf(IppResize::ResizeBitmap32omp), c.ippMarker);
    if (IppResizeLoaded) {
      EXPECT_NE(IppResize::ResizeBitmap32, nullptr);
      EXPECT_NE(IppResize::ResizeBitmap32WithMasterAlpha, nullptr);
      EXPECT_NE(IppResize::ippiFilter_bmp32, nullptr);
    } else {
      EXPECT_EQ(IppResize::ResizeBitmap32, nullptr);
    }

    EXPECT_EQ(FreeResamplerLibraries(), c.bits);
    EXPECT_FALSE(ScalerLibraryLoaded);
    EXPECT_EQ(AllResamplers::tvl_getContext, nullptr);
    UnloadIppResize();
    EXPECT_FALSE(IppResizeLoaded);
  }
}

TEST_F(ResamplerBindings, LoadIsIdempotentAndSetsTheWholeThreadCount) {
  LibraryFolder folder;
  folder.Add(kFakeDir + "/tarvelo/libtarvelo.so", "libtarvelo.so");
  SetResamplerLibraryFolders({folder.Path()});
  EXPECT_TRUE(LoadScalerLibrary());
  EXPECT_TRUE(LoadScalerLibrary());
  EXPECT_EQ(FreeScalerLibrary(), true);
  EXPECT_EQ(FreeScalerLibrary(), false) << "answers whether it was bound";

  ::setenv("OMP_NUM_THREADS", "7", 1);
  LoadIppResize(0);
  EXPECT_STREQ(std::getenv("OMP_NUM_THREADS"), "7") << "0 keeps the environment";
  LoadIppResize(12);
  EXPECT_STREQ(std::getenv("OMP_NUM_THREADS"), "12");
  LoadIppResize(4);
  EXPECT_STREQ(std::getenv("OMP_NUM_THREADS"), "4");
  EXPECT_EQ(IppResizeLibraryPath(), folder.Path() + "/libtarvelo.so");
}

TEST_F(ResamplerBindings, SwscaleForwardsToTheRealLibrary) {
  SetResamplerLibraryFolders(TDynamicLibrary::SystemFolders());
  ASSERT_TRUE(LoadSwscaleLibrary()) << SwscaleLibraryError();
  // 4x2 grey BGRA to 2x1 with an area filter: every output pixel is the mean.
  constexpr int kBgra = 28;  // AV_PIX_FMT_BGRA in Debian's FFmpeg 5.1
  constexpr int kSwsArea = 0x20;
  void *ctx = AllResamplers::sws_getContext(4, 2, kBgra, 2, 1, kBgra, kSwsArea, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  std::vector<uint8_t> src(4 * 2 * 4, 100), dst(2 * 4, 0);
  const uint8_t *srcPlanes[4] = {src.data(), nullptr, nullptr, nullptr};
  const int srcStrides[4] = {16, 0, 0, 0};
  uint8_t *dstPlanes[4] = {dst.data(), nullptr, nullptr, nullptr};
  const int dstStrides[4] = {8, 0, 0, 0};
  EXPECT_EQ(AllResamplers::sws_scale(ctx, srcPlanes, srcStrides, 0, 2, dstPlanes, dstStrides), 1);
  AllResamplers::sws_freeContext(ctx);
  for (uint8_t v : dst) EXPECT_NEAR(v, 100, 1);
}

TEST_F(ResamplerBindings, ListsFollowTheBoundLibraries) {
  LibraryFolder folder;
  folder.Add(kFakeDir + "/tarvelo/libtarvelo.so", "libtarvelo.so");
  fs::create_symlink(SystemSwscale(), folder.Path() + "/" + kSwscaleLibraryName);
  SetResamplerLibraryFolders({folder.Path()});
  ASSERT_EQ(LoadResamplerLibraries(), kScalerLibraryBit | kSwscaleLibraryBit);
  TScalerList list;
  EXPECT_EQ(FillScalerList(list, SCALER_IPP_LANCZOS), 22);
  ASSERT_EQ(list.size(), size_t(SCALER_COUNT));
  EXPECT_EQ(list[17].text, "Cubic (IPP)");
  EXPECT_EQ(list[18].text, "Cubic (IPP)");

  FreeScalerLibrary();
  EXPECT_EQ(FillScalerList(list, SCALER_SWS_SPLINE), 25);
  EXPECT_EQ(list.size(), 26u) << "own rows and the libswscale rows";
  EXPECT_EQ(list[15].row, SCALER_SWS_FAST_BILINEAR);
}
