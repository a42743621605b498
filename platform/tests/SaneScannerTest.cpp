// The scanner over SANE's own "test" backend, compared pixel for pixel with
// what scanimage writes at the same options. SANE_CONFIG_DIR points at a
// folder whose dll.conf names the test backend alone, so no real device is
// ever probed.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>

#include "SaneScanner.h"

namespace {

// Its SetUp runs once, before the first test, so the environment variable is set before a scanner
// can start SANE. A failed assertion there keeps googletest from running the tests, which would
// otherwise read the machine's own SANE setup.
class SaneTestBackend : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    QFile conf(FDir.filePath(QStringLiteral("dll.conf")));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("test\n");
    // Closing writes out QFile's buffer; the line has to be on disk before SANE reads the file.
    conf.close();
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(FDir.path()));
    // Kept loaded past each sane_exit, so what the backend itself leaks is
    // reported under its name (and suppressed there) instead of an
    // unmapped address.
    FBackend = dlopen("libsane-test.so.1", RTLD_NOW);
    // Not asserted: the handle only keeps the library mapped, and no test reads it.
    if (!FBackend) FBackend = dlopen("/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1", RTLD_NOW);
  }

 private:
  // Deleted with its contents when the environment goes, so it has to outlive the last scan.
  QTemporaryDir FDir;
  void *FBackend = nullptr;
};
// Registered while globals are initialised, before main runs the tests. Googletest owns the object
// and deletes it, so nothing here may.
const auto *const kBackend = ::testing::AddGlobalTestEnvironment(new SaneTestBackend);

// Collects what the scanner reports, on its own thread.
struct TReports {
  // The connections are direct: each lambda runs in the thread that emits, so a test blocked in
  // WaitFor needs no event loop. The lock is what makes a report's fields visible to the test
  // together.
  explicit TReports(TSaneScanner &scanner) {
    QObject::connect(
        &scanner, &TSaneScanner::DevicesListed, &scanner,
        [this](const QList<TSaneDevice> &devices, const QString &error) {
          std::lock_guard lock(Lock);
          Devices = devices;
          Error = error;
          Listed = true;
          Wake.notify_all();
        },
        Qt::DirectConnection);
    QObject::connect(
        &scanner, &TSaneScanner::ScanProgress, &scanner,
        [this](int percent) {
          std::lock_guard lock(Lock);
          Progress.push_back(percent);
          Wake.notify_all();
        },
        Qt::DirectConnection);
    // Error is shared with DevicesListed, so it holds the text of whichever report came last.
    QObject::connect(
        &scanner, &TSaneScanner::ScanFinished, &scanner,
        [this](std::shared_ptr<const TBitmap32> picture, TScanResult result, const QString &message) {
          std::lock_guard lock(Lock);
          Picture = std::move(picture);
          Result = result;
          Error = message;
          Wake.notify_all();
        },
        Qt::DirectConnection);
  }
  // The predicate runs with Lock held and is tried before the first wait, so a report that came
  // earlier is not missed. On timeout the result is the predicate's last value, false, which the
  // callers assert on. A predicate must not take Lock itself.
  template <class Pred>
  bool WaitFor(Pred pred, int seconds = 60) {
    std::unique_lock lock(Lock);
    return Wake.wait_for(lock, std::chrono::seconds(seconds), pred);
  }
  std::mutex Lock;
  std::condition_variable Wake;
  bool Listed = false;
  QList<TSaneDevice> Devices;
  QString Error;
  // Grows over all scans of one scanner; nothing here clears it, so a check on one scan's progress
  // belongs before the next Scan.
  std::vector<int> Progress;
  // Empty until a scan ends. A test that scans again resets it before calling Scan; otherwise the
  // wait would return at once with the old result.
  std::optional<TScanResult> Result;
  std::shared_ptr<const TBitmap32> Picture;
};

// A PNM file as 32-bit pixels (16-bit samples keep their high byte, PBM's
// set bits are black), or nothing when it cannot be read.
struct TPnm {
  int Width = 0, Height = 0;
  // Row by row from the top: the pixel at x, y is at y * Width + x.
  std::vector<TColor32> Pixels;
};
std::optional<TPnm> ReadPnm(const QByteArray &bytes) {
  // Starts after the two characters of the magic number, such as "P6".
  qsizetype pos = 2;
  // Reads the next header number, first skipping blanks and any number of comments. Skipping a
  // comment stops at its line break, which the blank loop takes on the next round. Where no digit
  // follows, the result is 0.
  auto number = [&]() -> int {
    for (;;) {
      while (pos < bytes.size() && QChar(bytes[pos]).isSpace()) ++pos;
      if (pos < bytes.size() && bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    int v = 0;
    while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9') v = v * 10 + (bytes[pos++] - '0');
    return v;
  };
  // The length is checked first, so that reading the kind at index 1 stays inside the data.
  if (bytes.size() < 3 || bytes[0] != 'P') return std::nullopt;
  const char kind = bytes[1];
  TPnm pnm;
  pnm.Width = number();
  pnm.Height = number();
  // PBM has no maximum value in its header; asking for one would read into the pixels.
  const int maxval = kind == '4' ? 1 : number();
  ++pos;  // the one blank before the data
  const int channels = kind == '6' ? 3 : 1;
  const int sampleBytes = maxval > 255 ? 2 : 1;
  // A PBM row is padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes. With 16-bit colour,
  // 10 pixels take 10 * 3 * 2 = 60.
  const qsizetype row = kind == '4' ? (pnm.Width + 7) / 8 : qsizetype(pnm.Width) * channels * sampleBytes;
  // Data cut short is refused, which keeps the loops below inside the buffer; extra bytes at the
  // end are ignored.
  if (bytes.size() - pos < row * pnm.Height) return std::nullopt;
  const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData() + pos);
  for (int y = 0; y < pnm.Height; ++y)
    for (int x = 0; x < pnm.Width; ++x) {
      const uint8_t *line = data + y * row;
      if (kind == '4') {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 with the mask 0x80 >> 2 =
        // 0x20.
        const uint8_t g = (line[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
        pnm.Pixels.push_back(Color32(g, g, g));
        continue;
      }
      uint8_t s[3];
      // The first byte of a 16-bit sample is its high one, so no offset is added: for x = 2, c = 1
      // in 16-bit colour the index is (2 * 3 + 1) * 2 = 14, and byte 15 is dropped.
      for (int c = 0; c < channels; ++c)
        s[c] = line[(qsizetype(x) * channels + c) * sampleBytes];  // big-endian
      // With one channel only s[0] was filled, so it stands for all three colours.
      pnm.Pixels.push_back(channels == 3 ? Color32(s[0], s[1], s[2]) : Color32(s[0], s[0], s[0]));
    }
  return pnm;
}

struct TScanCase {
  const char *Name;
  TSaneOptions Options;
};

// Puts the resolution before a case's own options and the picture after them; scanimage and the
// scanner both get this order. The low resolution keeps the pictures small, and a pattern, unlike
// one flat colour, lets shifted pixels or swapped channels show.
TSaneOptions Small(TSaneOptions options) {
  options.prepend({QStringLiteral("resolution"), QStringLiteral("25")});
  options.append({QStringLiteral("test-picture"), QStringLiteral("Color pattern")});
  return options;
}

}  // namespace

TEST(SaneScanner, ListsTheTestDevicesOnlyWhenAsked) {
  TSaneScanner scanner;
  TReports reports(scanner);
  EXPECT_FALSE(scanner.Busy());  // nothing happens before the first request
  scanner.ListDevices();
  ASSERT_TRUE(reports.WaitFor([&] { return reports.Listed; }));
  EXPECT_TRUE(reports.Error.isEmpty()) << reports.Error.toStdString();
  ASSERT_FALSE(reports.Devices.isEmpty());
  for (const TSaneDevice &d : reports.Devices)
    EXPECT_TRUE(d.Name.startsWith(u"test:")) << d.Name.toStdString();
  // The other tests open the device by this name, test:0.
  EXPECT_TRUE(reports.Devices.first().Caption().endsWith(u"(test:0)"));
}

// Each mode, depth, three-pass order and the hand scanner against scanimage.
TEST(SaneScanner, PicturesEqualScanimagePixelForPixel) {
  const QString mode = QStringLiteral("mode"), depth = QStringLiteral("depth");
  const TScanCase cases[] = {
      {"gray 8", Small({{mode, "Gray"}, {depth, "8"}})},
      {"gray 1", Small({{mode, "Gray"}, {depth, "1"}})},
      {"gray 16", Small({{mode, "Gray"}, {depth, "16"}})},
      {"color 8", Small({{mode, "Color"}, {depth, "8"}})},
      {"color 16", Small({{mode, "Color"}, {depth, "16"}})},
      {"three-pass RGB", Small({{mode, "Color"}, {"three-pass", "yes"}})},
      {"three-pass BGR", Small({{mode, "Color"}, {"three-pass", "yes"}, {"three-pass-order", "BGR"}})},
      {"hand scanner gray", Small({{mode, "Gray"}, {"hand-scanner", "yes"}})},
      {"hand scanner color", Small({{mode, "Color"}, {"hand-scanner", "yes"}})},
  };
  for (const TScanCase &c : cases) {
    SCOPED_TRACE(c.Name);
    QStringList args{QStringLiteral("-d"), QStringLiteral("test:0"), QStringLiteral("--format=pnm")};
    // The same list drives both sides: {"mode", "Gray"} becomes "--mode=Gray" here and goes to
    // Scan as it is. Option names must therefore be the backend's own.
    for (const auto &[name, value] : c.Options) args << QStringLiteral("--%1=%2").arg(name, value);
    QProcess tool;
    tool.start(QStringLiteral("scanimage"), args);
    // Also false when scanimage could not be started, so the tool has to be installed.
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const std::optional<TPnm> expected = ReadPnm(tool.readAllStandardOutput());
    ASSERT_TRUE(expected);

    TSaneScanner scanner;
    TReports reports(scanner);
    scanner.Scan(QStringLiteral("test:0"), c.Options);
    ASSERT_TRUE(reports.WaitFor([&] { return reports.Result.has_value(); }));
    // Asserted, not expected: Picture is dereferenced next, and the failure tests below expect it
    // to be null.
    ASSERT_EQ(*reports.Result, TScanResult::srDone) << reports.Error.toStdString();
    const TBitmap32 &got = *reports.Picture;
    // Both sizes must match before the loop, which indexes the expected pixels by the scanned
    // picture's width.
    ASSERT_EQ(got.Width(), expected->Width);
    ASSERT_EQ(got.Height(), expected->Height);
    // Counted and checked once, so a wrong picture gives one failure and not one per pixel.
    int differing = 0;
    for (int y = 0; y < got.Height(); ++y)
      for (int x = 0; x < got.Width(); ++x)
        if (got.Pixel(x, y) != expected->Pixels[size_t(y) * got.Width() + x]) ++differing;
    EXPECT_EQ(differing, 0);
    // A picture of known height reports its progress up to the end.
    if (!c.Options.contains({QStringLiteral("hand-scanner"), QStringLiteral("yes")})) {
      ASSERT_FALSE(reports.Progress.empty());
      EXPECT_EQ(reports.Progress.back(), 100);
    }
  }
}

// A backend's reader thread asks for asynchronous cancellation, and one
// cancelled inside malloc would keep its arena locked, so that sane_cancel
// never returns. The program keeps such a request deferred for libraries
// named as backends, and only for them.
TEST(SaneScanner, BackendThreadsAreCancelledOnlyAtCancellationPoints) {
  // Both libraries export the same function; only the "libsane-" start of the file name differs,
  // and that alone must decide the outcome.
  const struct {
    const char *Library;
    int Expected;
  } cases[] = {{"libsane-zelcancel.so", PTHREAD_CANCEL_DEFERRED}, {"libzelcancel.so", PTHREAD_CANCEL_ASYNCHRONOUS}};
  EXPECT_TRUE(TSaneScanner::ReaderThreadsGuarded());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Library);
    const std::string path = std::string(ZEL_TEST_CANCELTYPE_DIR) + "/" + c.Library;
    // RTLD_LOCAL keeps each library's symbols to itself, and dlsym on the handle finds this
    // library's function.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto ask = reinterpret_cast<int (*)()>(dlsym(library, "zel_test_ask_asynchronous_cancel"));
    ASSERT_NE(ask, nullptr);
    int got = -1;
    // The cancellation type belongs to a thread, so a new one starts from the default and the
    // test's own thread is left unchanged. It is joined before got is read and the library closed.
    std::thread([&] { got = ask(); }).join();
    EXPECT_EQ(got, c.Expected);
    dlclose(library);
  }
}

// The backend's read-return-value option makes reading fail with the chosen status. The message
// must be SANE's text for it, and no partial picture may come with it.
TEST(SaneScanner, DeviceErrorsEndTheScanWithTheirReason) {
  const struct {
    const char *Status;
    const char *Text;
  } cases[] = {{"SANE_STATUS_JAMMED", "Document feeder jammed"},
               {"SANE_STATUS_NO_DOCS", "Document feeder out of documents"},
               {"SANE_STATUS_IO_ERROR", "Error during device I/O"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Status);
    TSaneScanner scanner;
    TReports reports(scanner);
    scanner.Scan(QStringLiteral("test:0"), Small({{QStringLiteral("read-return-value"), c.Status}}));
    ASSERT_TRUE(reports.WaitFor([&] { return reports.Result.has_value(); }));
    EXPECT_EQ(*reports.Result, TScanResult::srFailed);
    EXPECT_EQ(reports.Error, QString::fromLatin1(c.Text));
    EXPECT_FALSE(reports.Picture);
  }
  // An unknown device and an option the device does not have.
  TSaneScanner scanner;
  TReports reports(scanner);
  scanner.Scan(QStringLiteral("test:99"));
  ASSERT_TRUE(reports.WaitFor([&] { return reports.Result.has_value(); }));
  EXPECT_EQ(*reports.Result, TScanResult::srFailed);
  // Reset before Scan, not after, where it could wipe out a result that had already arrived. The
  // second request also shows that a failed scan leaves the scanner usable.
  reports.Result.reset();
  scanner.Scan(QStringLiteral("test:0"), {{QStringLiteral("no-such-option"), QStringLiteral("1")}});
  ASSERT_TRUE(reports.WaitFor([&] { return reports.Result.has_value(); }));
  EXPECT_EQ(*reports.Result, TScanResult::srFailed);
  // An unknown option ends the scan and is named in the message, not silently skipped.
  EXPECT_TRUE(reports.Error.contains(u"no-such-option"));
}

TEST(SaneScanner, CancelStopsASlowScan) {
  TSaneScanner scanner;
  TReports reports(scanner);
  const auto start = std::chrono::steady_clock::now();
  scanner.Scan(QStringLiteral("test:0"), {{QStringLiteral("resolution"), QStringLiteral("300")},
                                          {QStringLiteral("read-limit"), QStringLiteral("yes")},
                                          {QStringLiteral("read-limit-size"), QStringLiteral("1000")},
                                          {QStringLiteral("read-delay"), QStringLiteral("yes")},
                                          {QStringLiteral("read-delay-duration"), QStringLiteral("200000")}});
  // Waiting for the first progress report makes the cancel land in the middle of a running scan,
  // not before it started.
  ASSERT_TRUE(reports.WaitFor([&] { return !reports.Progress.empty(); }));
  scanner.Cancel();
  ASSERT_TRUE(reports.WaitFor([&] { return reports.Result.has_value(); }));
  EXPECT_EQ(*reports.Result, TScanResult::srCancelled);
  EXPECT_FALSE(reports.Picture);
  // Read before the second scan, whose own reports would be added to the same list.
  EXPECT_LT(reports.Progress.back(), 100);
  // The whole picture would have taken minutes at this pace.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The scanner is usable again.
  reports.Result.reset();
  scanner.Scan(QStringLiteral("test:0"), Small({}));
  ASSERT_TRUE(reports.WaitFor([&] { return reports.Result.has_value(); }));
  EXPECT_EQ(*reports.Result, TScanResult::srDone);
}

// Calls the conversion directly, with no device. A frame carries no height: it follows from the
// data size and the bytes per line, so 3 bytes at 2 per line make one line, and 3 bytes at 4 per
// line make none, which is refused.
TEST(SaneScanner, FramesBecomeABitmapOrAReason) {
  // The format numbers are SANE's: 0 gray, 1 RGB, 2 red, 3 green, 4 blue.
  auto frame = [](int format, int depth, int width, int bpl, QByteArray data) {
    return TSaneFrame{format, depth, width, bpl, std::move(data)};
  };
  // SANE delivers 16-bit samples in the machine's byte order, so the bytes are taken from a native
  // integer; the high byte 0xAB must come out on either kind of machine.
  const uint16_t hi = 0xAB12;
  QByteArray sixteen(reinterpret_cast<const char *>(&hi), 2);
  // In "rgb 1" the byte 0xA0 is 1010 0000: the first pixel takes bits 1, 0, 1, and a set bit is
  // full brightness. The planes case sends blue, red, green and still gives 1, 2, 3. "Lines too
  // short" needs 4 * 3 = 12 bytes a line but declares 6.
  struct TCase {
    const char *Name;
    std::vector<TSaneFrame> Frames;
    int Width, Height;  // 0 x 0: refused
    TColor32 First;
  } cases[] = {
      // 1-bit colour: R and B bits set in the first pixel.
      {"rgb 1", {frame(1, 1, 2, 1, QByteArray("\xA0", 1))}, 2, 1, Color32(255, 0, 255)},
      {"gray 16 native order", {frame(0, 16, 1, 2, sixteen)}, 1, 1, Color32(0xAB, 0xAB, 0xAB)},
      {"partial last line dropped",
       {frame(0, 8, 2, 2, QByteArray("\x10\x20\x30", 3))},
       2,
       1,
       Color32(16, 16, 16)},
      {"planes",
       {frame(4, 8, 1, 1, "\x03"), frame(2, 8, 1, 1, "\x01"), frame(3, 8, 1, 1, "\x02")},
       1,
       1,
       Color32(1, 2, 3)},
      {"plane twice",
       {frame(2, 8, 1, 1, "\x01"), frame(2, 8, 1, 1, "\x01"), frame(3, 8, 1, 1, "\x02")},
       0,
       0,
       0},
      {"two planes", {frame(2, 8, 1, 1, "\x01"), frame(3, 8, 1, 1, "\x02")}, 0, 0, 0},
      {"depth 4", {frame(0, 4, 2, 1, "\x12")}, 0, 0, 0},
      {"lines too short", {frame(1, 8, 4, 6, QByteArray(12, 'x'))}, 0, 0, 0},
      {"no lines", {frame(0, 8, 4, 4, QByteArray(3, 'x'))}, 0, 0, 0},
      {"negative width", {frame(0, 8, -4, 4, QByteArray(8, 'x'))}, 0, 0, 0},
      {"unknown format", {frame(7, 8, 1, 1, "\x01")}, 0, 0, 0},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap32 bitmap;
    QString error;
    const bool ok = SaneFramesToBitmap(c.Frames, bitmap, &error);
    EXPECT_EQ(ok, c.Width > 0);
    // The error text is set exactly when the frames are refused.
    EXPECT_EQ(ok, error.isEmpty());
    // Checked for refused frames too: the bitmap then has to stay 0 x 0.
    EXPECT_EQ(bitmap.Width(), c.Width);
    EXPECT_EQ(bitmap.Height(), c.Height);
    if (ok) {
      EXPECT_EQ(bitmap.Pixel(0, 0), c.First);
    }
  }
}
