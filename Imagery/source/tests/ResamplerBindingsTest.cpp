/*
 * Checks how the scaling libraries are bound at run time: which are found, which entry points are
 * set, what the load and free calls answer, and when a deferred libswscale is bound. Tests point
 * the library search at a folder, mostly one they fill with fake libraries or a link to the
 * system's libswscale, then load and look at flags, function pointers and results. The fakes are
 * told apart by the numbers their resize function returns. All bindings are process-wide, so the
 * fixture undoes them after each test, and folders must be set before loading. The last two tests
 * race several threads into the first use of libswscale.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BitmapTestHelpers.h"
#include "DynamicLibrary.h"
#include "Ipp_Resize.h"
#include "ScalerTestSupport.h"
#include "TBitmap32.h"
#include "U_AllResamplers.h"

namespace fs = std::filesystem;

namespace {

// The tests take three fakes from here: tarvelo, partial, which has the same file name but lacks
// entry points, and korvax.
const std::string kFakeDir = ZEL_FAKE_SCALER_DIR;

// FreeResamplerLibraries and UnloadIppResize release separate bindings, so both are needed.
// Resetting the folders keeps the next test from searching this one's.
class ResamplerBindings : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeResamplerLibraries();
    UnloadIppResize();
    SetResamplerLibraryFolders({});
  }
};

// Returns 0 for an unbound pointer, otherwise the number the function answers: 101 from the
// tarvelo fake, 202 from korvax. It passes null pictures and zero sizes, so it suits only
// functions that ignore their arguments, as a fake can.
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
  // Bit 2 stands for the scaler library and 4 for libswscale, so both give 6. Korvax serves only
  // the LoadIppResize binding: it sets no bit and leaves scalerMarker at 0. With tarvelo complete,
  // 101 shows that it is preferred. When tarvelo lacks entries, it is refused as a whole and the
  // bitmap binding moves on to korvax, hence 202 with scalerMarker 0.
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
    if (c.sws) folder.Link(swscale, kSwscaleLibraryName);
    SetResamplerLibraryFolders({folder.Path()});

    EXPECT_EQ(LoadResamplerLibraries(), c.bits);
    EXPECT_EQ(ScalerLibraryLoaded, (c.bits & kScalerLibraryBit) != 0);
    EXPECT_EQ(SwscaleLibraryLoaded, (c.bits & kSwscaleLibraryBit) != 0);
    EXPECT_EQ(MarkerOf(AllResamplers::ResizeBitmap32omp), c.scalerMarker);
    // A library that failed to bind must leave no pointer behind, even for entries it does have.
    if (!ScalerLibraryLoaded) {
      EXPECT_EQ(AllResamplers::tvl_getContext, nullptr);
      EXPECT_EQ(AllResamplers::tvl_scale, nullptr);
      EXPECT_EQ(AllResamplers::tvl_freeContext, nullptr);
    }
    if (c.partialTarvelo) {
      EXPECT_NE(ScalerLibraryError().find("missing entry point"), std::string::npos);
    }

    // This binding is made separately from the one above, so its marker may differ: with korvax
    // alone it answers 202 while the other stays unbound.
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

    // Freeing answers the same bits as loading did, that is, what was really released.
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
  // Two loads are undone by one free, as loads are not counted: the second free finds nothing
  // bound.
  EXPECT_EQ(FreeScalerLibrary(), true);
  EXPECT_EQ(FreeScalerLibrary(), false) << "answers whether it was bound";

  ::setenv("OMP_NUM_THREADS", "7", 1);
  // The later calls come without an unload between them, so the thread count has to be applied
  // even when the library is already bound. The two-digit 12 shows that the whole number is
  // written.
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
  // The source is 4 x 2 pixels of four bytes, 32 bytes in rows of 16, and the target one row of 8.
  // All bytes are 100, alpha included, so any averaging must give 100 again; the check allows one
  // level for rounding.
  std::vector<uint8_t> src(4 * 2 * 4, 100), dst(2 * 4, 0);
  const uint8_t *srcPlanes[4] = {src.data(), nullptr, nullptr, nullptr};
  const int srcStrides[4] = {16, 0, 0, 0};
  uint8_t *dstPlanes[4] = {dst.data(), nullptr, nullptr, nullptr};
  const int dstStrides[4] = {8, 0, 0, 0};
  // sws_scale answers the number of lines written, here the single output line.
  EXPECT_EQ(AllResamplers::sws_scale(ctx, srcPlanes, srcStrides, 0, 2, dstPlanes, dstStrides), 1);
  AllResamplers::sws_freeContext(ctx);
  for (uint8_t v : dst) EXPECT_NEAR(v, 100, 1);
}

TEST_F(ResamplerBindings, ListsFollowTheBoundLibraries) {
  LibraryFolder folder;
  folder.Add(kFakeDir + "/tarvelo/libtarvelo.so", "libtarvelo.so");
  folder.Link(SystemSwscale(), kSwscaleLibraryName);
  SetResamplerLibraryFolders({folder.Path()});
  ASSERT_EQ(LoadResamplerLibraries(), kScalerLibraryBit | kSwscaleLibraryBit);
  TScalerList list;
  EXPECT_EQ(FillScalerList(list, SCALER_IPP_LANCZOS), 22);
  ASSERT_EQ(list.size(), size_t(SCALER_COUNT));
  // Two neighbouring entries share one text, so an entry has to be identified by its row, not by
  // what it shows.
  EXPECT_EQ(list[17].text, "Cubic (IPP)");
  EXPECT_EQ(list[18].text, "Cubic (IPP)");

  FreeScalerLibrary();
  // The answer is the row's place in the list, not its EScaler value. Without the scaler library
  // 26 entries remain: own rows at 0 to 14 and libswscale rows from 15 to 25, the spline row being
  // last.
  EXPECT_EQ(FillScalerList(list, SCALER_SWS_SPLINE), 25);
  EXPECT_EQ(list.size(), 26u) << "own rows and the libswscale rows";
  EXPECT_EQ(list[15].row, SCALER_SWS_FAST_BILINEAR);
}

namespace {

// The fixed seed gives the same picture for the same size in each run. One 32-bit draw fills a
// whole pixel, alpha included.
TBitmap32 NoisePicture(int w, int h) {
  TBitmap32 b(w, h);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, rng());
  return b;
}

// Each of `count` threads, let go at once, runs `scale(i)`.
void AtOnce(int count, const std::function<void(int)> &scale) {
  // Each thread counts itself in and spins until the count reaches zero, so the last to arrive
  // releases them all. Exactly `count` threads must start, or the others would wait forever. The
  // counter and `scale` are captured by reference, which holds because all threads are joined
  // before returning; `i` is copied because the loop changes it.
  std::atomic<int> waiting{count};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      scale(i);
    });
  for (std::thread &t : threads) t.join();
}

}  // namespace

// Left for the first use, libswscale is bound by the first scaling that
// needs it, once, however many threads ask at the same moment; the pixels
// are those of libswscale bound at start. Own rows never bind it.
TEST_F(ResamplerBindings, SwscaleLeftForTheFirstUseIsBoundOnceByTheFirstScaling) {
  LibraryFolder folder;
  folder.Link(SystemSwscale(), kSwscaleLibraryName);
  SetResamplerLibraryFolders({folder.Path()});
  const TBitmap32 src = NoisePicture(64, 48);
  const TZelRect from{0, 0, 64, 48}, to{0, 0, 40, 30};
  struct Row {
    EScaler row;
    TBitmap32 expected;
  };
  // Reference pixels come from libswscale bound at start. It is then freed, so that the deferred
  // load below begins unbound.
  std::vector<Row> rows;
  ASSERT_EQ(LoadResamplerLibraries(), kSwscaleLibraryBit);
  for (EScaler row : {SCALER_SWS_BICUBIC, SCALER_SWS_LANCZOS, SCALER_SWS_AREA}) {
    rows.push_back({row, TBitmap32(40, 30)});
    ASSERT_TRUE(ResizeBitmap32Region(src, rows.back().expected, from, to, row, 1, nullptr));
  }
  FreeResamplerLibraries();

  // The counter runs on through the process, so only its growth is compared.
  const int bindings = SwscaleLibraryBindings();
  EXPECT_EQ(LoadResamplerLibraries(TSwscaleBinding::OnFirstUse), 0);
  EXPECT_FALSE(SwscaleLibraryLoaded);
  TBitmap32 own(40, 30);
  EXPECT_TRUE(ResizeBitmap32Region(src, own, from, to, SCALER_ZEL_CUBIC, 1, nullptr));
  EXPECT_TRUE(IsScalerAvailable(SCALER_ZEL_LANCZOS));
  EXPECT_FALSE(SwscaleLibraryLoaded) << "own rows need no libswscale";

  constexpr int kThreads = 12;
  std::vector<TBitmap32> out(kThreads, TBitmap32(40, 30));
  // Elements are char rather than bool: std::vector<bool> packs neighbours into shared bytes, and
  // threads writing them at once would race.
  std::vector<char> scaled(kThreads, 0);
  AtOnce(kThreads, [&](int i) {
    // Row i % 3 and path i % 2 combine so that the 12 threads cover each row by each path twice.
    // Thread 0 scales straight away, thread 1 asks for availability first.
    const Row &r = rows[size_t(i) % rows.size()];
    // Half through the row's availability, as a scaler asks; half straight.
    const bool available = i % 2 == 0 || IsScalerAvailable(r.row);
    scaled[size_t(i)] = available && ResizeBitmap32Region(src, out[size_t(i)], from, to, r.row, 1, nullptr);
  });
  EXPECT_TRUE(SwscaleLibraryLoaded);
  EXPECT_EQ(SwscaleLibraryBindings(), bindings + 1);
  EXPECT_EQ(SwscaleLibraryError(), "");
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(scaled[size_t(i)]);
    EXPECT_TRUE(SamePixels(out[size_t(i)], rows[size_t(i) % rows.size()].expected));
  }
  // The deferred load answered 0, yet freeing reports the bit, because the library was bound in
  // between.
  EXPECT_EQ(FreeResamplerLibraries(), kSwscaleLibraryBit);
}

// A libswscale left for the first use that cannot be bound fails as at
// start: its rows are unavailable, its resizes write nothing, the error says
// why, and it is tried once only. Freed before its first use, it is never
// bound.
TEST_F(ResamplerBindings, SwscaleLeftForTheFirstUseFailsAsAtStart) {
  LibraryFolder folder;
  SetResamplerLibraryFolders({folder.Path()});
  const TBitmap32 src = NoisePicture(16, 12);
  TBitmap32 dst(8, 6);
  // An arbitrary fill, so that a resize that fails but still writes would show against the copy.
  dst.Clear(0x12345678);
  const TBitmap32 before = dst;
  ASSERT_EQ(LoadResamplerLibraries(TSwscaleBinding::OnFirstUse), 0);
  const int bindings = SwscaleLibraryBindings();
  // Starting at 1 means that a thread which never stored its result fails the test.
  std::vector<char> results(6, 1);
  AtOnce(6, [&](int i) {
    TBitmap32 mine(8, 6);
    // The resize runs only when the row is reported unavailable, so a result of 0 proves that both
    // calls refused.
    results[size_t(i)] = IsScalerAvailable(SCALER_SWS_BILINEAR) ||
                         ResizeBitmap32Region(src, mine, {0, 0, 16, 12}, {0, 0, 8, 6}, SCALER_SWS_BILINEAR, 1,
                                              nullptr);
  });
  for (char r : results) EXPECT_FALSE(r);
  EXPECT_FALSE(ResizeBitmap32Region(src, dst, {0, 0, 16, 12}, {0, 0, 8, 6}, SCALER_SWS_AREA, 1, nullptr));
  EXPECT_TRUE(SamePixels(dst, before));
  EXPECT_NE(SwscaleLibraryError().find("not found"), std::string::npos) << SwscaleLibraryError();
  // Once there, it is still not tried again in this run.
  folder.Link(SystemSwscale(), kSwscaleLibraryName);
  EXPECT_FALSE(IsScalerAvailable(SCALER_SWS_BILINEAR));
  EXPECT_EQ(SwscaleLibraryBindings(), bindings);
  EXPECT_EQ(FreeResamplerLibraries(), 0);

  // Freed before the first use: nothing binds it afterwards.
  ASSERT_EQ(LoadResamplerLibraries(TSwscaleBinding::OnFirstUse), 0);
  EXPECT_EQ(FreeResamplerLibraries(), 0);
  EXPECT_FALSE(IsScalerAvailable(SCALER_SWS_BILINEAR));
  EXPECT_FALSE(SwscaleLibraryLoaded);
  EXPECT_EQ(SwscaleLibraryBindings(), bindings);
}

