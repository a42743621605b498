// The thumbnail list over a folder of 10,000 distinct JPEGs (the first 100
// in name order 12-megapixel photos, the rest 160x120), in a 1280x800 window
// with 96-pixel cells:
//   list10k             from BrowseTo to the end of the listing (names,
//                       admission by the loaders, sort);
//   first_screen_cold   from BrowseTo to every visible cell holding its
//                       thumbnail, the files' pages dropped first
//                       (posix_fadvise DONTNEED), no metadata cache;
//   first_screen_warm   the same on a second visit with the pages cached
//                       and the metadata cache and thumbnail store written
//                       by the first;
//   peer libvips_1thread  vips_thumbnail to 96 pixels on one thread for the
//                       same visible files, cold and warm alike.
// GUI stall: a thread posts a time-stamped event every millisecond; the
// longest delay before the GUI thread handles one, while the folder loads
// (until all metadata is in) and while the view scrolls through every row a
// screen at a time, against a QListView over QFileSystemModel on the same
// folder doing the same. Resident memory after all metadata has loaded and
// after the scroll. Prints "ratio <case> <peer> <peer/ours>" at the end.
//
// Run under xvfb-run (or offscreen): bench_list [--benchmark_repetitions=N]
// With BENCH_LIST_SLICES=<ms> set, every event the GUI thread spends longer
// than that on is printed (receiver class, event type, ms): where a stall
// comes from.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <unistd.h>
#include <vips/vips.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <thread>

#include "BenchMedian.h"
#include "C_ZELExplorerListview.h"
#include "F_FrameDetails.h"
#include "F_FrameToolbar.h"
#include "IJL2.h"
#include "ZELImageLoaderFactory.h"

namespace {

constexpr int kFiles = 10000, kBig = 100, kCell = 96;
using TClock = std::chrono::steady_clock;

QString GFolder;
QString GRepository;

void WriteJpeg(const QString &path, int w, int h, int seed) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  FILE *f = std::fopen(QFile::encodeName(path).constData(), "wb");
  jpeg_stdio_dest(&c, f);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 88, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(size_t(w) * 3);
  while (c.next_scanline < c.image_height) {
    const int y = int(c.next_scanline);
    for (int x = 0; x < w; ++x) {
      row[size_t(x) * 3] = (unsigned char)((x * 255 / w + seed * 37) & 255);
      row[size_t(x) * 3 + 1] = (unsigned char)((y * 255 / h + seed * 11) & 255);
      row[size_t(x) * 3 + 2] = (unsigned char)(((x ^ y) + seed) & 255);
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

void DropPages() {
  for (const QString &name : QDir(GFolder).entryList(QDir::Files)) {
    const int fd = ::open(QFile::encodeName(GFolder + u'/' + name).constData(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

long RssKb() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> v = f.readAll().split(' ');
  return v.size() > 1 ? v[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Posts a stamped event every millisecond; the GUI thread keeps the longest wait.
class TStallProbe : public QObject {
 public:
  static QEvent::Type Type() {
    static const auto t = QEvent::Type(QEvent::registerEventType());
    return t;
  }
  struct TStamp : QEvent {
    explicit TStamp(TClock::time_point t) : QEvent(TStallProbe::Type()), At(t) {}
    TClock::time_point At;
  };
  void Start() {
    FMaxNs = 0;
    FCount = 0;
    FStop = false;
    FThread = std::thread([this] {
      while (!FStop) {
        QCoreApplication::postEvent(this, new TStamp(TClock::now()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  double StopMs() {
    FStop = true;
    FThread.join();
    QCoreApplication::removePostedEvents(this, Type());
    std::fprintf(stderr, "stall probe: %lld events handled\n", static_cast<long long>(FCount));
    return FMaxNs / 1e6;
  }
  bool event(QEvent *e) override {
    if (e->type() != Type()) return QObject::event(e);
    const qint64 d = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         TClock::now() - static_cast<TStamp *>(e)->At).count();
    FMaxNs = std::max(FMaxNs, d);
    ++FCount;
    return true;
  }

 private:
  std::atomic<bool> FStop{false};
  std::thread FThread;
  qint64 FMaxNs = 0;
  qint64 FCount = 0;
};

struct TOurs {
  TZELExplorerListview View;
  TOurs(bool cache) {
    View.resize(1280, 800);
    View.SetCellSize(kCell);
    View.MetaDataManager().AutoLoad = View.MetaDataManager().AutoSave = cache;
    View.SetStoreThumbnails(cache);
    View.MetaDataManager().StorageRepositoryFolder = GRepository;
    View.show();
    (void)QTest::qWaitForWindowExposed(&View);
  }
  bool VisibleDone() const {
    const auto [first, last] = View.VisibleRows();
    if (first < 0) return false;
    for (int r = first; r <= last; ++r) {
      const TMyExplorerItem *i = View.Model()->Item(r);
      if (!i->IsFolder && i->Thumb.isNull() && i->ThumbFailedMTime != i->MTimeMs) return false;
    }
    return true;
  }
};

QStringList GVisible;  // the files of the first screen, for the peer

void RunFirstScreen(benchmark::State &state, bool warm) {
  for (auto _ : state) {
    if (!warm) {
      QDir(GRepository).removeRecursively();
      DropPages();
    } else {
      // The first visit writes the cache and leaves the pages in memory.
      TOurs first(true);
      first.View.BrowseTo(GFolder);
      (void)QTest::qWaitFor([&] { return first.View.MetaLoaded() == kFiles && first.View.Requests().Idle(); }, 600000);
    }
    TOurs ours(true);
    const auto t0 = TClock::now();
    ours.View.BrowseTo(GFolder);
    if (!QTest::qWaitFor([&] { return !ours.View.Enumerating() && ours.VisibleDone(); }, 600000))
      state.SkipWithError("timed out");
    state.SetIterationTime(std::chrono::duration<double>(TClock::now() - t0).count());
    if (GVisible.isEmpty()) {
      const auto [first, last] = ours.View.VisibleRows();
      for (int r = first; r <= last; ++r) GVisible << ours.View.PathAt(r);
    }
  }
}

void BM_List10k(benchmark::State &state) {
  for (auto _ : state) {
    TOurs ours(false);
    ours.View.MetaDataManager().Enabled = false;
    const auto t0 = TClock::now();
    ours.View.BrowseTo(GFolder);
    (void)QTest::qWaitFor([&] { return !ours.View.Enumerating(); }, 600000);
    state.SetIterationTime(std::chrono::duration<double>(TClock::now() - t0).count());
    if (ours.View.Model()->rowCount() != kFiles) state.SkipWithError("wrong count");
  }
}

void BM_FirstScreenCold(benchmark::State &state) {
  RunFirstScreen(state, false);
}
void BM_FirstScreenWarm(benchmark::State &state) {
  RunFirstScreen(state, true);
}

void VipsScreen(benchmark::State &state, bool cold) {
  for (auto _ : state) {
    if (cold) DropPages();
    const auto t0 = TClock::now();
    for (const QString &path : GVisible) {
      VipsImage *out = nullptr;
      if (vips_thumbnail(QFile::encodeName(path).constData(), &out, kCell, "height", kCell, nullptr) == 0) {
        void *buf = nullptr;
        size_t size = 0;
        buf = vips_image_write_to_memory(out, &size);
        g_free(buf);
        g_object_unref(out);
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(TClock::now() - t0).count());
  }
}
void BM_VipsCold(benchmark::State &state) {
  VipsScreen(state, true);
}
void BM_VipsWarm(benchmark::State &state) {
  VipsScreen(state, false);
}

// Scrolls a view through all its rows a screen at a time, a frame each.
// each runs after every step.
void ScrollThrough(QAbstractItemView &view, const std::function<void()> &each = {}) {
  QScrollBar *bar = view.verticalScrollBar();
  for (int v = 0; v <= bar->maximum(); v += std::max(1, bar->pageStep())) {
    bar->setValue(v);
    if (each) each();
    QTest::qWait(16);
  }
}

struct TStallFigures {
  double Load = 0, Scroll = 0;
  long RssLoaded = 0, RssScrolled = 0;
};

TStallFigures OurStall() {
  TStallFigures f;
  QDir(GRepository).removeRecursively();
  TOurs ours(true);
  // The details panel and the hover bar live on the list, as in the main
  // window: the panel follows the selected item, the bar the pointer's.
  // BENCH_LIST_NO_FRAMES=1: the bare list, to see what the frames cost.
  const bool frames = qEnvironmentVariableIsEmpty("BENCH_LIST_NO_FRAMES");
  TFrameDetails details;
  details.resize(240, 600);
  details.show();
  TFrameToolbar toolbar;
  toolbar.DisplayHint = false;
  if (frames) {
    details.SetList(&ours.View);
    toolbar.SetList(&ours.View);
  }
  auto hover = [&] {
    if (!frames) return;
    const int row = ours.View.VisibleRows().first;
    TMyExplorerItem *item = row < 0 ? nullptr : ours.View.Model()->Item(row);
    if (!item || item->IsFolder) return;
    ours.View.selectionModel()->select(ours.View.Model()->index(row), QItemSelectionModel::ClearAndSelect);
    toolbar.EnterThumb(ours.View.ThumbRect(row), *item);
  };
  TStallProbe probe;
  probe.Start();
  ours.View.BrowseTo(GFolder);
  (void)QTest::qWaitFor([&] {
    if (frames && details.MyItem() == nullptr) hover();
    return ours.View.MetaLoaded() == kFiles && ours.VisibleDone();
  }, 600000);
  f.Load = probe.StopMs();
  f.RssLoaded = RssKb();
  probe.Start();
  ScrollThrough(ours.View, hover);
  f.Scroll = probe.StopMs();
  f.RssScrolled = RssKb();
  return f;
}

TStallFigures PeerStall() {
  TStallFigures f;
  QListView view;
  view.setViewMode(QListView::IconMode);
  view.setUniformItemSizes(true);
  view.setGridSize(QSize(kCell + 16, kCell + 28));
  view.setIconSize(QSize(kCell, kCell));
  view.resize(1280, 800);
  view.show();
  (void)QTest::qWaitForWindowExposed(&view);
  QFileSystemModel model;
  bool loaded = false;
  QObject::connect(&model, &QFileSystemModel::directoryLoaded, [&](const QString &p) { loaded |= p == GFolder; });
  TStallProbe probe;
  probe.Start();
  view.setModel(&model);
  view.setRootIndex(model.setRootPath(GFolder));
  (void)QTest::qWaitFor([&] { return loaded && model.rowCount(view.rootIndex()) == kFiles; }, 600000);
  QTest::qWait(500);  // the model's later batches (icons, sorting)
  f.Load = probe.StopMs();
  probe.Start();
  ScrollThrough(view);
  f.Scroll = probe.StopMs();
  return f;
}

// Times each event the GUI thread delivers at the outermost level.
class TSliceApplication : public QApplication {
 public:
  TSliceApplication(int &argc, char **argv) : QApplication(argc, argv) {
    FLimitMs = qEnvironmentVariableIntValue("BENCH_LIST_SLICES");
  }
  bool notify(QObject *receiver, QEvent *event) override {
    if (FLimitMs <= 0 || FDepth > 0) return QApplication::notify(receiver, event);
    ++FDepth;
    const auto t0 = TClock::now();
    const bool r = QApplication::notify(receiver, event);
    --FDepth;
    const double ms = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
    if (ms >= FLimitMs)
      std::fprintf(stderr, "slice %.1f ms: %s event %d\n", ms, receiver->metaObject()->className(),
                   int(event->type()));
    return r;
  }

 private:
  int FLimitMs = 0;
  int FDepth = 0;
};

}  // namespace

int main(int argc, char **argv) {
  TSliceApplication app(argc, argv);
  if (VIPS_INIT(argv[0])) return 1;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  QTemporaryDir root;
  GFolder = root.filePath(QStringLiteral("photos"));
  GRepository = root.filePath(QStringLiteral("cache"));
  QDir().mkpath(GFolder);
  std::fprintf(stderr, "making %d JPEGs in %s ...\n", kFiles, qPrintable(GFolder));
  for (int i = 0; i < kFiles; ++i) {
    const bool big = i < kBig;
    WriteJpeg(GFolder + QStringLiteral("/%1%2.jpg").arg(big ? "a" : "b").arg(i, 5, 10, QLatin1Char('0')),
              big ? 4000 : 160, big ? 3000 : 120, i);
  }

  benchmark::Initialize(&argc, argv);
  for (auto [name, fn] : std::initializer_list<std::pair<const char *, void (*)(benchmark::State &)>>{
           {"list10k", BM_List10k},
           {"first_screen_cold/ours", BM_FirstScreenCold},
           {"first_screen_cold/libvips_1thread", BM_VipsCold},
           {"first_screen_warm/ours", BM_FirstScreenWarm},
           {"first_screen_warm/libvips_1thread", BM_VipsWarm}})
    benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(
        benchmark::kMillisecond);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const TStallFigures ours = OurStall(), peer = PeerStall();
  std::printf("visible cells %lld\n", static_cast<long long>(GVisible.size()));
  std::printf("stall load: ours %.1f ms, qt_filesystem_view %.1f ms (a 60 Hz frame is 16.7 ms)\n", ours.Load,
              peer.Load);
  std::printf("stall scroll: ours %.1f ms, qt_filesystem_view %.1f ms\n", ours.Scroll, peer.Scroll);
  std::printf("rss after all metadata %ld KB, after scrolling through all %ld KB\n", ours.RssLoaded,
              ours.RssScrolled);
  for (const char *c : {"first_screen_cold", "first_screen_warm"}) {
    const double o = reporter.Median(std::string(c) + "/ours");
    const double p = reporter.Median(std::string(c) + "/libvips_1thread");
    if (o > 0) std::printf("ratio %s libvips_1thread %.3f\n", c, p / o);
  }
  const double o = std::max(ours.Load, ours.Scroll), p = std::max(peer.Load, peer.Scroll);
  if (o > 0) std::printf("ratio gui_stall qt_filesystem_view %.3f\n", p / o);
  vips_shutdown();
  return 0;
}
