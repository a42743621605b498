// The loader and filter threads: newest request wins, results are new
// pictures, failures and exceptions keep the threads serving; the stopwatch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "AbandonableCall.h"
#include "ScopedIdleLimit.h"
#include "U_Filterer.h"
#include "U_FullViewLoader.h"
#include "ZelQueryPerformanceCounter.h"

using namespace std::chrono_literals;

namespace {

// Holds the loader inside chosen loads until the test lets them go.
class TLatch {
 public:
  void Block(const QString &name) {
    std::lock_guard l(m);
    blocked = name;
  }
  void BlockAll() {
    std::lock_guard l(m);
    all = true;
  }
  void Release() {
    {
      std::lock_guard l(m);
      blocked.clear();
      all = false;
    }
    cv.notify_all();
  }
  // Called by the load: waits while this name is blocked.
  void Pass(const QString &name) {
    std::unique_lock l(m);
    entered << name;
    cv.notify_all();
    cv.wait(l, [&] { return !all && blocked != name; });
  }
  bool WaitEntered(const QString &name) {
    std::unique_lock l(m);
    return cv.wait_for(l, 5s, [&] { return entered.contains(name); });
  }

  std::mutex m;
  std::condition_variable cv;
  QString blocked;
  bool all = false;
  QStringList entered;
};

// The loads given up end alone: waits until they have (a few seconds).
bool WaitForCallsLeftBehind() {
  for (int i = 0; i < 5000 && AbandonableCallsRunning() > 0; ++i) std::this_thread::sleep_for(1ms);
  return AbandonableCallsRunning() == 0;
}

// Records the events in order.
struct TEvents {
  void Add(const QString &e) {
    std::lock_guard l(m);
    list << e;
    cv.notify_all();
  }
  bool WaitCount(int n) {
    std::unique_lock l(m);
    return cv.wait_for(l, 5s, [&] { return list.size() >= n; });
  }
  QStringList Snapshot() {
    std::lock_guard l(m);
    return list;
  }
  std::mutex m;
  std::condition_variable cv;
  QStringList list;
};

E_LOAD_RESULT FakePicture(TBitmap32 &bitmap, const QString &name) {
  if (name.startsWith(QLatin1String("bad"))) return LOAD_INVALID_FILE_FORMAT;
  if (name.startsWith(QLatin1String("throw"))) throw std::runtime_error("decoder blew up");
  bitmap.SetSize(4, 2);
  bitmap.Clear(Color32(uint8_t(name.size()), 0, 0));
  return LOAD_SUCCESS;
}

struct TLoaderRig {
  TLatch latch;
  TEvents events;
  std::atomic<int> loads{0};
  std::unique_ptr<TFullViewLoader> loader;
  TLoaderRig() {
    loader = std::make_unique<TFullViewLoader>([this](TBitmap32 &b, const QString &name) {
      ++loads;
      latch.Pass(name);
      return FakePicture(b, name);
    });
    loader->OnLoaded = [this](const QString &name, std::shared_ptr<const TBitmap32> b) {
      events.Add(QStringLiteral("loaded ") + name +
                 (b && b->Width() == 4 ? QString() : QStringLiteral(" (no picture)")));
    };
    loader->OnFailed = [this](const QString &name) { events.Add(QStringLiteral("failed ") + name); };
  }
};

}  // namespace

// A name set while a load runs gives that load up at once (a huge picture
// must not hold the viewer): the newest name loads while the old load is
// still held, and the old one, ending alone, is never reported.
TEST(FullViewLoader, ANameSetDuringALoadGivesItUpForTheNewest) {
  TLoaderRig rig;
  rig.latch.Block(QStringLiteral("A"));
  rig.loader->SetFilename(QStringLiteral("A"));
  ASSERT_TRUE(rig.latch.WaitEntered(QStringLiteral("A")));
  rig.loader->SetFilename(QStringLiteral("B"));
  rig.loader->SetFilename(QStringLiteral("C"));
  ASSERT_TRUE(rig.events.WaitCount(1));
  EXPECT_EQ(rig.events.Snapshot(), QStringList({"loaded C"}));
  rig.latch.Release();
  ASSERT_TRUE(WaitForCallsLeftBehind());
  EXPECT_EQ(rig.events.Snapshot(), QStringList({"loaded C"}));
  // B may have started before C came (a slow machine); given up, it was
  // never reported, and nothing loaded twice.
  EXPECT_LE(rig.loads.load(), 3);
}

// A burst of names while every load is held: each load is given up by the
// next name, no picture in between is reported, and the newest is shown.
// The loads given up that still run are few: the thread waits for room
// among them before it starts another.
TEST(FullViewLoader, ABurstOfTwentyNamesShowsOnlyTheNewest) {
  TLoaderRig rig;
  rig.latch.BlockAll();
  for (int i = 0; i < 20; ++i) rig.loader->SetFilename(QStringLiteral("n%1").arg(i));
  rig.latch.Release();
  ASSERT_TRUE(rig.events.WaitCount(1));
  ASSERT_TRUE(WaitForCallsLeftBehind());
  EXPECT_EQ(rig.events.Snapshot(), QStringList({"loaded n19"}));
  EXPECT_LE(rig.loads.load(), 4);
}

TEST(FullViewLoader, SameNameDoesNotReloadButAnEmptyNameInBetweenDoes) {
  TLoaderRig rig;
  rig.loader->SetFilename(QStringLiteral("A"));
  ASSERT_TRUE(rig.events.WaitCount(1));
  rig.loader->SetFilename(QStringLiteral("A"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.loads.load(), 1);
  rig.loader->SetFilename(QString());
  rig.loader->SetFilename(QStringLiteral("A"));
  ASSERT_TRUE(rig.events.WaitCount(2));
  EXPECT_EQ(rig.loads.load(), 2);
  EXPECT_EQ(rig.loader->Filename(), QStringLiteral("A"));
}

TEST(FullViewLoader, EachLoadPublishesANewPictureAndAFailureKeepsTheLast) {
  TLoaderRig rig;
  rig.loader->SetFilename(QStringLiteral("A"));
  ASSERT_TRUE(rig.events.WaitCount(1));
  const auto first = rig.loader->BitmapLoaded();
  ASSERT_TRUE(first);
  rig.loader->SetFilename(QStringLiteral("bad.jpg"));
  ASSERT_TRUE(rig.events.WaitCount(2));
  EXPECT_EQ(rig.loader->BitmapLoaded(), first);
  rig.loader->SetFilename(QStringLiteral("throw.jpg"));
  ASSERT_TRUE(rig.events.WaitCount(3));
  EXPECT_EQ(rig.loader->BitmapLoaded(), first);
  rig.loader->SetFilename(QStringLiteral("BB"));
  ASSERT_TRUE(rig.events.WaitCount(4));
  EXPECT_NE(rig.loader->BitmapLoaded(), first);
  // The first picture is untouched by the later loads.
  EXPECT_EQ(first->Pixel(0, 0), Color32(1, 0, 0));
  EXPECT_EQ(rig.events.Snapshot(),
            QStringList({"loaded A", "failed bad.jpg", "failed throw.jpg", "loaded BB"}));
}

// Ending the viewer does not wait for the load in progress: it is given up
// and never reported, and ends alone.
TEST(FullViewLoader, TerminateDuringALoadGivesItUp) {
  TLoaderRig rig;
  rig.latch.Block(QStringLiteral("A"));
  rig.loader->SetFilename(QStringLiteral("A"));
  ASSERT_TRUE(rig.latch.WaitEntered(QStringLiteral("A")));
  rig.loader->Terminate();
  rig.loader->WaitFor();
  EXPECT_EQ(AbandonableCallsRunning(), 1) << "the load is still held";
  rig.latch.Release();
  ASSERT_TRUE(WaitForCallsLeftBehind());
  EXPECT_TRUE(rig.events.Snapshot().isEmpty());
  EXPECT_EQ(rig.loads.load(), 1);
}

// However long a load takes while it progresses (three times the
// watchdog's idle limit here), its picture is shown; one that makes no
// progress is given up, reported as failed and told to stop.
TEST(FullViewLoader, ALoadIsWaitedForWhileItProgressesAndFailsOnceItStalls) {
  const TScopedIdleLimit idle(500ms);
  TEvents events;
  TFullViewLoader loader([](TBitmap32 &bitmap, const QString &name) {
    const bool stalls = name.startsWith(QLatin1String("stall"));
    const auto until = std::chrono::steady_clock::now() + (stalls ? 60s : 1500ms);
    for (std::uint64_t row = 1; std::chrono::steady_clock::now() < until; ++row) {
      if (CallCancelled()) return LOAD_ERROR;
      ReportCallProgress(stalls ? 1 : row);
      std::this_thread::sleep_for(5ms);
    }
    return FakePicture(bitmap, name);
  });
  loader.OnLoaded = [&](const QString &name, std::shared_ptr<const TBitmap32>) {
    events.Add(QStringLiteral("loaded ") + name);
  };
  loader.OnFailed = [&](const QString &name) { events.Add(QStringLiteral("failed ") + name); };
  loader.SetFilename(QStringLiteral("slow"));
  ASSERT_TRUE(events.WaitCount(1));
  loader.SetFilename(QStringLiteral("stalled"));
  ASSERT_TRUE(events.WaitCount(2));
  EXPECT_EQ(events.Snapshot(), (QStringList{"loaded slow", "failed stalled"}));
  EXPECT_TRUE(WaitForCallsLeftBehind()) << "the stalled load was not told to stop";
}

// Decodes another part of the program gave up that still run (the list's
// thumbnails of hostile files, in decoders that cannot be stopped) never
// hold the viewer's picture.
TEST(FullViewLoader, AnotherPartsDecodesLeftBehindDoNotHoldTheViewersPicture) {
  const auto held = std::make_shared<TLatch>();
  held->BlockAll();
  const auto list = std::make_shared<TCallOwner>();
  TCallRules late;
  late.Owner = list;
  late.Deadline = 20ms;
  for (int i = 0; i < TCallOwner::kDefaultMaxLeftBehind; ++i)
    ASSERT_EQ(int(RunAbandonableCall([held] { held->Pass(QStringLiteral("hostile")); }, late)),
              int(TCallEnd::Late));
  ASSERT_EQ(list->LeftBehind(), TCallOwner::kDefaultMaxLeftBehind);
  {
    TLoaderRig rig;
    rig.loader->SetFilename(QStringLiteral("plain"));
    EXPECT_TRUE(rig.events.WaitCount(1)) << "the viewer waited for the other decodes";
    EXPECT_EQ(rig.events.Snapshot(), QStringList{"loaded plain"});
  }
  held->Release();
  EXPECT_TRUE(WaitForCallsLeftBehind());
}

// ---------------------------------------------------------------- filters

namespace {

// Adds `delta` to the red of every pixel and counts its runs.
class TCountingFilter : public TZELBitmapFilter {
 public:
  TCountingFilter(QString name, int delta, std::shared_ptr<std::atomic<int>> runs,
                  QStringList *order = nullptr, std::mutex *orderLock = nullptr)
      : TZELBitmapFilter(false),
        FName(std::move(name)),
        FDelta(delta),
        FRuns(std::move(runs)),
        FOrder(order),
        FOrderLock(orderLock) {}
  std::unique_ptr<TZELBitmapFilter> Clone() const override {
    auto c = std::make_unique<TCountingFilter>(FName, FDelta, FRuns, FOrder, FOrderLock);
    c->SetEnabled(Enabled());
    return c;
  }
  void Apply() override {
    ++*FRuns;
    if (FOrder) {
      std::lock_guard l(*FOrderLock);
      *FOrder << FName;
    }
    if (FName == QLatin1String("throw")) throw std::runtime_error("filter failed");
    if (Gate) Gate();
    TBitmap32 &b = *Bitmap();
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        const TColor32 c = b.Pixel(x, y);
        b.SetPixel(x, y, (c & 0xFF00FFFF) | (TColor32((((c >> 16) & 0xFF) + FDelta) & 0xFF) << 16));
      }
  }
  QString ClassName() const override { return FName; }
  std::function<void()> Gate;

 private:
  QString FName;
  int FDelta;
  std::shared_ptr<std::atomic<int>> FRuns;
  QStringList *FOrder;
  std::mutex *FOrderLock;
};

std::shared_ptr<const TBitmap32> Picture(uint8_t red, int w = 3, int h = 2) {
  auto b = std::make_shared<TBitmap32>(w, h);
  b->Clear(Color32(red, 0, 0));
  return b;
}

struct TFiltererRig {
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  QStringList order;
  std::mutex orderLock;
  TEvents events;
  std::mutex resultLock;
  std::vector<std::shared_ptr<const TBitmap32>> results;
  TCountingFilter *slot[4] = {};
  std::unique_ptr<TFilterer> filterer;
  explicit TFiltererRig(const char *firstName = "red-eye") {
    TFilterList filters;
    const char *names[] = {firstName, "add-on", "stretch", "temperature"};
    for (int i = 0; i < 4; ++i) {
      auto f =
          std::make_unique<TCountingFilter>(QString::fromLatin1(names[i]), 1 << i, runs, &order, &orderLock);
      slot[i] = f.get();
      filters.push_back(std::move(f));
    }
    filterer = std::make_unique<TFilterer>(std::move(filters));
    filterer->OnFiltered = [this](const QString &name, std::shared_ptr<const TBitmap32> b) {
      {
        std::lock_guard l(resultLock);
        results.push_back(b);
      }
      events.Add((b ? QStringLiteral("filtered ") : QStringLiteral("failed ")) + name);
    };
  }
};

}  // namespace

TEST(Filterer, RunsTheSwitchedOnFiltersInChainOrderIntoANewPicture) {
  TFiltererRig rig;
  rig.filterer->SetZELHistogramStretchFilterEnabled(true);
  rig.filterer->SetFotoNationRedEyeBitmapFilterEnabled(true);
  EXPECT_TRUE(rig.filterer->Enabled());
  const auto source = Picture(10);
  rig.filterer->SetBitmapToFilter(source, QStringLiteral("a.jpg"));
  ASSERT_TRUE(rig.events.WaitCount(1));
  EXPECT_EQ(rig.order, QStringList({"red-eye", "stretch"}));
  const auto result = rig.filterer->BitmapFiltered();
  ASSERT_TRUE(result);
  EXPECT_NE(result, source);
  EXPECT_EQ(result->Pixel(2, 1), Color32(10 + 1 + 4, 0, 0));
  EXPECT_EQ(source->Pixel(2, 1), Color32(10, 0, 0));  // handed over, never written
  // A second pass publishes another picture; the first stays as it was.
  rig.filterer->Update();
  ASSERT_TRUE(rig.events.WaitCount(2));
  EXPECT_NE(rig.filterer->BitmapFiltered(), result);
  EXPECT_EQ(result->Pixel(0, 0), Color32(15, 0, 0));
}

TEST(Filterer, WithEveryFilterOffNothingRunsAndNoEventComes) {
  TFiltererRig rig;
  // The temperature slot is off and stays off: it does not count.
  EXPECT_FALSE(rig.filterer->Enabled());
  rig.filterer->SetBitmapToFilter(Picture(1), QStringLiteral("a.jpg"));
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(rig.events.Snapshot().size(), 0);
  EXPECT_EQ(rig.runs->load(), 0);
}

TEST(Filterer, FilterOnTheCallersThreadEqualsABackgroundPass) {
  TFiltererRig rig;
  rig.filterer->SetPerfectlyClearBitmapFilterEnabled(true);
  rig.filterer->SetZELHistogramStretchFilterEnabled(true);
  rig.filterer->SetBitmapToFilter(Picture(50, 5, 3), QStringLiteral("x"));
  ASSERT_TRUE(rig.events.WaitCount(1));
  TBitmap32 own(*Picture(50, 5, 3));
  rig.filterer->Filter(own);
  const auto background = rig.filterer->BitmapFiltered();
  ASSERT_EQ(own.Width(), background->Width());
  for (int y = 0; y < own.Height(); ++y)
    for (int x = 0; x < own.Width(); ++x) {
      EXPECT_EQ(own.Pixel(x, y), background->Pixel(x, y));
    }
}

TEST(Filterer, HandOversDuringAPassCoalesceToTheNewest) {
  TFiltererRig rig;
  TLatch latch;
  int passes = 0;
  rig.slot[0]->Gate = [&] {
    if (passes++ == 0) latch.Pass(QStringLiteral("first"));
  };
  latch.Block(QStringLiteral("first"));
  rig.filterer->SetFotoNationRedEyeBitmapFilterEnabled(true);
  rig.filterer->SetBitmapToFilter(Picture(1), QStringLiteral("1"));
  ASSERT_TRUE(latch.WaitEntered(QStringLiteral("first")));
  for (int i = 2; i <= 6; ++i) rig.filterer->SetBitmapToFilter(Picture(uint8_t(i)), QString::number(i));
  latch.Release();
  ASSERT_TRUE(rig.events.WaitCount(2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.events.Snapshot(), QStringList({"filtered 1", "filtered 6"}));
  EXPECT_EQ(rig.filterer->BitmapFiltered()->Pixel(0, 0), Color32(7, 0, 0));
}

TEST(Filterer, AThrowingFilterIsReportedAndTheThreadKeepsServing) {
  TFiltererRig rig("throw");
  rig.filterer->SetFotoNationRedEyeBitmapFilterEnabled(true);
  rig.filterer->SetBitmapToFilter(Picture(1), QStringLiteral("a"));
  ASSERT_TRUE(rig.events.WaitCount(1));
  rig.filterer->SetFotoNationRedEyeBitmapFilterEnabled(false);
  rig.filterer->SetZELHistogramStretchFilterEnabled(true);
  rig.filterer->SetBitmapToFilter(Picture(1), QStringLiteral("b"));
  ASSERT_TRUE(rig.events.WaitCount(2));
  EXPECT_EQ(rig.events.Snapshot(), QStringList({"failed a", "filtered b"}));
}

TEST(FilterChannel, AssignClonesKindsAndSwitchesAndTheCopyGoesAlone) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  TZELBitmapFilterChannel first;
  first.add(std::make_unique<TCountingFilter>(QStringLiteral("one"), 1, runs));
  first.add(std::make_unique<TCountingFilter>(QStringLiteral("two"), 2, runs));
  first.insert(1, std::make_unique<TZELBitmapFilter>());
  first.Filter(2)->SetEnabled(true);
  ASSERT_EQ(first.Count(), 3);
  {
    TZELBitmapFilterChannel copy;
    copy.Assign(first);
    ASSERT_EQ(copy.Count(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(copy.Filter(i), first.Filter(i));
      EXPECT_EQ(copy.Filter(i)->ClassName(), first.Filter(i)->ClassName());
      EXPECT_EQ(copy.Filter(i)->Enabled(), first.Filter(i)->Enabled());
    }
    copy.Filter(0)->SetEnabled(true);
  }
  EXPECT_FALSE(first.Filter(0)->Enabled());
  EXPECT_TRUE(first.Filter(1)->Enabled());  // a plain filter starts on
  EXPECT_TRUE(first.Enabled());
  first.remove(first.Filter(1));
  EXPECT_EQ(first.Count(), 2);
  EXPECT_EQ(first.Filter(1)->ClassName(), QStringLiteral("two"));
  first.clear();
  EXPECT_EQ(first.Count(), 0);
  ASSERT_EQ(first.Bitmap().Width(), 2);
  ASSERT_EQ(first.Bitmap().Height(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(first.Bitmap().Pixel(x, y), 0xFF000000u);
    }
}

TEST(FilterChannel, TheViewersFourSlotsStartOff) {
  const TFilterList filters = MakeViewerFilters();
  ASSERT_EQ(filters.size(), 4u);
  const char *names[] = {"TZELFotoNationRedEyeBitmapFilter", "TZELPerfectlyClearBitmapFilter",
                         "TZELHistogramStretchFilter", "TZELTemperatureFilter"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(filters[size_t(i)]->ClassName(), QString::fromLatin1(names[i]));
    EXPECT_FALSE(filters[size_t(i)]->Enabled());
  }
}

// ---------------------------------------------------------------- stopwatch

TEST(Stopwatch, RoundsHalvesAwayFromZeroOnAFakeClock) {
  struct {
    int64_t start, stop;
    int decimals;
    double expected;
  } cases[] = {
      {0, 1234560000, 3, 1.235}, {0, 400000, 3, 0.0}, {0, 500000, 3, 0.001},
      {100, 100, 3, 0.0},        {500, 100, 3, 0.0},  {0, 2500000000, 0, 3.0},
  };
  for (const auto &c : cases) {
    int64_t now = 0;
    TZelQueryPerformanceCounter chrono([&] { return now; });
    now = c.start;
    chrono.Start();
    now = c.stop;
    chrono.Stop();
    EXPECT_DOUBLE_EQ(chrono.GetChronoResult(c.decimals), c.expected) << c.start << ".." << c.stop;
  }
}

TEST(Stopwatch, StopWithoutStartAndStartAfterStop) {
  int64_t now = 2000000000;
  TZelQueryPerformanceCounter chrono([&] { return now; });
  EXPECT_EQ(chrono.GetChronoResult(3), 0.0);  // before any Stop
  chrono.Stop();
  EXPECT_DOUBLE_EQ(chrono.GetChronoResult(3), 2.0);  // Start is 0
  now = 3000000000;
  chrono.Start();
  EXPECT_EQ(chrono.GetChronoResult(3), 0.0);  // the difference is not positive
}
