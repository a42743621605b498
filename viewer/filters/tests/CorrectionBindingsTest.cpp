// The correction-library bindings against stand-in libraries built here:
// what our side passes (sizes, stride, channel addresses, rectangle, the
// eighteen settings), that a failing or throwing library leaves the picture
// as it was, and that nothing is loaded without an absolute folder. Only our
// side of the interface is proven; the real libraries are not available.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <thread>

#include "CorrectionAddOnAbi.h"
#include "fakes/FakeCorrectionRecord.h"
#include "PerfectlyClearComprehensive.h"
#include "RedEye.h"
#include "TestHelpers.h"
#include "U_Filterer.h"
#include "ZELFotoNationRedEyeBitmapFilter.h"
#include "ZELPerfectlyClearBitmapFilter.h"
#include "ZelRegistry.h"

namespace {

QString FakeFolder(const char *kind) {
  return QStringLiteral(ZEL_CORRECTION_FAKES) + QLatin1Char('/') + QLatin1String(kind);
}

// A failed ASSERT in a helper leaves only the helper: the failure is recorded, but the calling
// test goes on.
void SetFolder(const QString &folder) {
  ASSERT_TRUE(TZelRegistry::WriteString(TRegRoot::HKEY_CURRENT_USER, QStringLiteral("Software\\ZEL"),
                                        QStringLiteral("Athentech"), folder));
}

// The record the stand-in keeps (the library is already loaded by then).
FakeCall *Record(const QString &folder, const char *lib) {
  const QByteArray path = QFile::encodeName(folder + QStringLiteral("/lib") + QLatin1String(lib) + QStringLiteral(".so"));
  // RTLD_NOLOAD gives a handle only for a library that is already resident, so Record must follow
  // a successful load; before that it returns null.
  void *h = ::dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return nullptr;
  // The close that follows gives back just the reference taken here, so r stays valid as long as
  // the library is held elsewhere.
  auto *r = static_cast<FakeCall *>(::dlsym(h, "FakeLastCall"));
  ::dlclose(h);
  return r;
}

// Red and blue differ between neighbouring columns, which exposes a wrong offset or stride. The
// alpha of 200 exposes a call that makes pixels opaque.
TBitmap32 Picture(int w, int h) {
  TBitmap32 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, Color32(uint8_t(x), uint8_t(y), uint8_t(x + y), 200));
  return b;
}

// The XOR flips the lowest byte alone, so this also demands that green, red and alpha are
// untouched: blue 0x10 must come back as 0xEF.
bool BlueInverted(const TBitmap32 &after, const TBitmap32 &before) {
  for (int y = 0; y < before.Height(); ++y)
    for (int x = 0; x < before.Width(); ++x)
      if (after.Pixel(x, y) != (before.Pixel(x, y) ^ 0xFFu)) return false;
  return true;
}

bool Same(const TBitmap32 &a, const TBitmap32 &b) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
  return true;
}

class CorrectionBindings : public ::testing::Test {
 protected:
  // The bindings are free functions whose loaded state outlives a test object. Without the
  // release, a library from one test's folder could still answer in the next test.
  void TearDown() override {
    ReleasePerfectlyClearComprehensive();
    ReleaseRedEye();
  }
  TScopedXdgHome FHome;
};

}  // namespace

// The values checked here are read from the record inside the library, so they show what crossed
// the interface and not what our side meant to send.
TEST_F(CorrectionBindings, RecordingStandInSeesWhatThePictureIs) {
  SetFolder(FakeFolder("record"));
  ASSERT_TRUE(LoadPerfectlyClearComprehensive());
  ASSERT_TRUE(LoadRedEye());
  FakeCall *pc = Record(FakeFolder("record"), "PerfectlyClearComprehensive");
  FakeCall *re = Record(FakeFolder("record"), "RedEye");
  ASSERT_TRUE(pc && re);

  const TBitmap32 before = Picture(640, 480);
  TBitmap32 b(before);
  TZELPerfectlyClearBitmapFilter filter;
  filter.SetEnabled(true);
  filter.SetBitmap(&b);
  filter.Apply();
  EXPECT_EQ(pc->calls, 1);
  EXPECT_EQ(pc->pc.width, 640);
  EXPECT_EQ(pc->pc.height, 480);
  // 640 pixels of 4 bytes, with no padding at this width; the 33-pixel picture below covers the
  // padded case.
  EXPECT_EQ(pc->pc.stride, 2560);
  EXPECT_EQ(pc->pc.bytesPerPixel, 4);
  EXPECT_EQ(pc->pc.red, pc->pc.pixels + 2);
  EXPECT_EQ(pc->pc.green, pc->pc.pixels + 1);
  EXPECT_EQ(pc->pc.blue, pc->pc.pixels);
  // Zeros at s6, s10 and s15 are placeholders: s6 is passed as a pointer and the other two as
  // floats, so they are checked through s6Value and floats.
  const int32_t expected[18] = {0, 0, 0, 1, 2, 0, 1, 95, 1, 0, 1, 1, 110, 0, 0, 1, 0, 0};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(pc->ints[i], expected[i]) << "s" << i + 1;
  EXPECT_EQ(pc->s6Value, 80);
  EXPECT_EQ(pc->floats[0], 1.0f);
  EXPECT_EQ(pc->floats[1], 1.0f);
  EXPECT_TRUE(BlueInverted(b, before));

  // A picture whose lines are padded: the stride is the bitmap's.
  TBitmap32 odd = Picture(33, 5);
  const TBitmap32 oddBefore(odd);
  EXPECT_EQ(ApplyPerfectlyClear(&odd, 0, 0, 0, 1, 2, nullptr, 1, 95, 1, 1, 1, 1, 110, 0, 1, 1, 0, 0), ZEL_ADDON_OK);
  EXPECT_EQ(pc->pc.stride, int32_t(odd.Stride()));
  // 33 * 4 is 132. A stride above that proves the lines really are padded; otherwise the check
  // before it would say nothing about padding.
  EXPECT_GT(pc->pc.stride, 33 * 4);
  EXPECT_TRUE(BlueInverted(odd, oddBefore));

  TBitmap32 one = Picture(1, 1);
  TZELFotoNationRedEyeBitmapFilter red;
  red.SetEnabled(true);
  red.SetBitmap(&one);
  red.Apply();
  EXPECT_EQ(re->calls, 1);
  EXPECT_EQ(re->redEye.size, int32_t(sizeof(ZelRedEyeImage)));
  EXPECT_EQ(re->redEye.format, 0x2004);
  EXPECT_EQ(re->redEye.width, 1);
  EXPECT_EQ(re->redEye.stride, int32_t(one.Stride()));
  EXPECT_EQ(re->rect.left, 0);
  EXPECT_EQ(re->rect.top, 0);
  // The rectangle's right and bottom are inclusive, so a 1 x 1 picture gives 0 and 0, and the 20 x
  // 10 one below gives 19 and 9.
  EXPECT_EQ(re->rect.right, 0);
  EXPECT_EQ(re->rect.bottom, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(re->redEye.reserved[i], 0);
  TBitmap32 big = Picture(20, 10);
  EXPECT_TRUE(RedEyeCorrectBitmap(&big, 1, 2, 3, 4));
  EXPECT_EQ(re->rect.right, 19);
  EXPECT_EQ(re->rect.bottom, 9);
  EXPECT_EQ(re->ints[0], 1);
  EXPECT_EQ(re->ints[3], 4);
  TBitmap32 empty;
  EXPECT_FALSE(RedEyeCorrectBitmap(&empty, 0, 0, 0, 0));
  EXPECT_FALSE(RedEyeCorrectBitmap(nullptr, 0, 0, 0, 0));

  ReleasePerfectlyClearComprehensive();
  // pc points into the library, so this read needs the library to stay mapped after the release.
  EXPECT_EQ(pc->releases, 1);
  EXPECT_FALSE(PerfectlyClearAvailable());
}

TEST_F(CorrectionBindings, FailingOrThrowingLibraryLeavesThePictureAsItWas) {
  for (const char *kind : {"fail", "throw"}) {
    // Nothing is released between the two kinds, so the second load has to notice the changed
    // folder by itself.
    SetFolder(FakeFolder(kind));
    ASSERT_TRUE(LoadPerfectlyClearComprehensive()) << kind;
    ASSERT_TRUE(LoadRedEye()) << kind;
    const TBitmap32 before = Picture(50, 40);
    TBitmap32 b(before);
    TZELPerfectlyClearBitmapFilter pc;
    pc.SetEnabled(true);
    pc.SetBitmap(&b);
    pc.Apply();
    EXPECT_TRUE(Same(b, before)) << kind;
    // The filter's Apply returns nothing, so its failure shows only in the unchanged picture; the
    // direct call also reports it as false.
    EXPECT_FALSE(RedEyeCorrectBitmap(&b, 0, 0, 0, 0)) << kind;
    EXPECT_TRUE(Same(b, before)) << kind;
    // The count proves that the library was reached. Without it, an unchanged picture could just
    // as well mean that nothing was called.
    EXPECT_EQ(Record(FakeFolder(kind), "RedEye")->calls, 1) << kind;
  }
}

TEST_F(CorrectionBindings, NothingIsLoadedWithoutAnAbsoluteFolderOrTheEntry) {
  // The files carry the right names in an absolute folder, so the lookup succeeds and it is the
  // loading itself that has to fail.
  QDir(FHome.Path()).mkpath(QStringLiteral("notelf"));
  for (const QString &name : {QStringLiteral("libPerfectlyClearComprehensive.so"), QStringLiteral("libRedEye.so")}) {
    QFile f(FHome.Path() + QStringLiteral("/notelf/") + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a library\n");
  }
  // No setting at all first; then an empty one, a relative one (even one
  // naming the real stand-ins), a file that is no library, and a library
  // without the correction entry.
  const QString folders[] = {QString(), QStringLiteral("x"), QStringLiteral("correction-fakes/record"),
                             FHome.Path() + QStringLiteral("/notelf"), FakeFolder("missing")};
  bool first = true;
  for (const QString &folder : folders) {
    // The first entry is not written, so the first round runs without the setting; its empty text
    // serves only as the failure message.
    if (!first) SetFolder(folder);
    first = false;
    EXPECT_FALSE(LoadPerfectlyClearComprehensive()) << qPrintable(folder);
    EXPECT_FALSE(LoadRedEye()) << qPrintable(folder);
    TBitmap32 b = Picture(4, 4);
    const TBitmap32 before(b);
    // This result tells a call that never reached a library apart from a status returned by one.
    EXPECT_EQ(ApplyPerfectlyClear(&b, 0, 0, 0, 1, 2, nullptr, 1, 95, 1, 1, 1, 1, 110, 0, 1, 1, 0, 0),
              kPerfectlyClearNotCalled);
    EXPECT_FALSE(RedEyeCorrectBitmap(&b, 0, 0, 0, 0));
    EXPECT_TRUE(Same(b, before));
    // The filters of a missing library cannot be switched on.
    TFilterer filterer;
    // The requests are made as a user would make them; Enabled covers both filters, since one that
    // was on would make it true.
    filterer.SetPerfectlyClearBitmapFilterEnabled(true);
    filterer.SetFotoNationRedEyeBitmapFilterEnabled(true);
    EXPECT_FALSE(filterer.Enabled());
    EXPECT_FALSE(filterer.PerfectlyClearBitmapFilterAvailable());
  }
}

TEST_F(CorrectionBindings, FilterThreadAndSaveCallAtOnce) {
  SetFolder(FakeFolder("record"));
  ASSERT_TRUE(LoadPerfectlyClearComprehensive());
  ASSERT_TRUE(LoadRedEye());
  TFilterer filterer;
  // Atomic because the callback may run on the filterer's own thread while the test thread reads
  // the count.
  std::atomic<int> passes{0};
  filterer.OnFiltered = [&](const QString &, std::shared_ptr<const TBitmap32>) { ++passes; };
  filterer.SetPerfectlyClearBitmapFilterEnabled(true);
  filterer.SetFotoNationRedEyeBitmapFilterEnabled(true);
  ASSERT_TRUE(filterer.Enabled());
  const TBitmap32 before = Picture(64, 48);
  auto shared = std::make_shared<const TBitmap32>(before);
  // The saver filters its own copies through the same filterer, so both libraries can be entered
  // from two threads at once.
  std::thread saver([&] {
    for (int i = 0; i < 20; ++i) {
      TBitmap32 b(before);
      filterer.Filter(b);
      // Both libraries invert blue: twice is the picture itself.
      EXPECT_TRUE(Same(b, before));
    }
  });
  for (int i = 0; i < 20; ++i) {
    filterer.SetBitmapToFilter(shared, QStringLiteral("a.jpg"));
    // The pause gives the filter thread a chance to run between pictures. Nothing waits for a pass
    // to finish, so the final check can ask only for more than 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  saver.join();
  // passes is declared after filterer and is destroyed first. Stopping the thread here keeps a
  // late callback from touching it and makes the count final.
  filterer.Terminate();
  filterer.WaitFor();
  EXPECT_GT(passes.load(), 0);
}
