// zeltool thumb and load on small files that state huge pictures, each in a
// process of its own whose peak memory the kernel reports when it ends: a
// thumbnail never takes the memory of the whole picture, only what the
// format's decoder cannot do without; a full load within the pixel budget
// takes one 4-byte copy of the picture; a picture above it is refused before
// its decoder takes the memory. A run that tried anyway is stopped by a cap
// on its allocations instead of taking the machine's memory.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BombFixtures.h"
#include "JpegScanFixtures.h"
#include "TestHelpers.h"
#include "ZelRegistry.h"

extern char **environ;

namespace {

struct TMeasuredRun {
  bool Finished = false;
  int ExitCode = -1;
  qint64 PeakBytes = 0;
  double CpuSeconds = 0;  // user and system, as the kernel counted them
  QByteArray Out, Err;
};

// The most one allocation of the child may take: more than any thumbnail
// needs, less than the pictures stated.
constexpr qint64 kAllocationCap = qint64(2) << 30;

// Runs zeltool with args, waiting at most deadlineSeconds, and reads its
// peak resident memory and processor time from wait4.
TMeasuredRun RunMeasured(const QStringList &args, const QString &scratch, int deadlineSeconds = 300) {
  TMeasuredRun run;
  const QByteArray outPath = QFile::encodeName(scratch + "/out"),
                   errPath = QFile::encodeName(scratch + "/err");
  std::vector<std::string> strings = {ZEL_ZELTOOL};
  for (const QString &a : args) strings.push_back(QFile::encodeName(a).toStdString());
  std::vector<char *> argv;
  for (std::string &s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  // Under AddressSanitizer and ThreadSanitizer, whose shadow memory rules
  // out a cap on the address space (the checker reserves terabytes of it at
  // start), the cap is the checker's own, and a refused allocation returns
  // null as malloc's would.
  const std::string cap =
      ":allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(kAllocationCap >> 20);
  std::vector<std::string> environment;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "TSAN_OPTIONS=", 13) != 0)
      environment.emplace_back(*e);
  // AddressSanitizer also holds freed memory back (256 MB of it) to catch
  // uses after free: the peak would count memory the program gave back.
  for (const char *checker : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char *given = std::getenv(checker);
    environment.push_back(std::string(checker) + '=' + (given ? given : "") + cap +
                          (checker[0] == 'A' ? ":quarantine_size_mb=0" : ""));
  }
  std::vector<char *> envp;
  for (std::string &s : environment) envp.push_back(s.data());
  envp.push_back(nullptr);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const bool capAddressSpace = false;
#else
  const bool capAddressSpace = true;
#endif
  const int out = ::open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0 || err < 0) {
    ADD_FAILURE() << "cannot open the output files in " << scratch.toStdString();
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (capAddressSpace) {
      // The programs' own mappings and a few allocations of the cap.
      const rlimit limit{rlim_t(3 * kAllocationCap / 2), rlim_t(3 * kAllocationCap / 2)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return run;
  }
  const int handle = int(::syscall(SYS_pidfd_open, pid, 0));
  pollfd wait{handle, POLLIN, 0};
  run.Finished = handle >= 0 && ::poll(&wait, 1, deadlineSeconds * 1000) == 1;
  if (!run.Finished) ::kill(pid, SIGKILL);
  if (handle >= 0) ::close(handle);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.CpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.PeakBytes = qint64(usage.ru_maxrss) * 1024;
  QFile outFile(QFile::decodeName(outPath)), errFile(QFile::decodeName(errPath));
  if (outFile.open(QIODevice::ReadOnly)) run.Out = outFile.readAll();
  if (errFile.open(QIODevice::ReadOnly)) run.Err = errFile.readAll();
  return run;
}

// data as the file name in dir; its path.
QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &data) {
  QFile file(dir.filePath(name));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
  return file.fileName();
}

// What the tool takes for command ("load", "thumb") on an ordinary small
// picture.
TMeasuredRun SmallPictureRun(const QTemporaryDir &dir, const QString &command) {
  QImage small(64, 48, QImage::Format_RGB32);
  small.fill(Qt::darkCyan);
  const QString file = dir.filePath("small.png");
  EXPECT_TRUE(small.save(file));
  return RunMeasured(
      command == QLatin1String("thumb") ? QStringList{"thumb", file, "256"} : QStringList{"load", file},
      dir.path());
}

// ThreadSanitizer shadows each byte the program touches with about four
// more, all counted in the peak: under it a case may take that much more.
#if defined(__SANITIZE_THREAD__)
constexpr qint64 kCheckerShadow = 5;
#else
constexpr qint64 kCheckerShadow = 1;
#endif

class ZeltoolThumbMemory : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FDir.isValid()); }

  QString Write(const QString &name, const QByteArray &data) {
    QFile file(FDir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
    return file.fileName();
  }

  // A flat side x side picture as heif-enc writes it, quickly: HEIC, or
  // AVIF with {"-A", ...}. The small HEIC is the tile of the grids built
  // here.
  QByteArray HeifEncoded(int side, const QStringList &options = {"-p", "preset=ultrafast"}) {
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString png = FDir.filePath("flat.png"), heif = FDir.filePath("flat.heif");
    EXPECT_TRUE(picture.save(png));
    QProcess encoder;
    encoder.start(QStringLiteral("heif-enc"),
                  options + QStringList{"-q", "10", "-p", "chroma=420", "-o", heif, png});
    EXPECT_TRUE(encoder.waitForFinished(120000) && encoder.exitCode() == 0)
        << "heif-enc did not run: " << encoder.readAllStandardError().constData();
    QFile file(heif);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // What the tool takes for a thumbnail and a load of an ordinary small
  // picture: the ground every case's memory is measured from.
  qint64 Base() {
    QImage small(64, 48, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    EXPECT_TRUE(small.save(FDir.filePath("small.png")));
    qint64 base = 0;
    for (const QStringList &args : {QStringList{"thumb", FDir.filePath("small.png"), "256"},
                                    QStringList{"load", FDir.filePath("small.png")}}) {
      const TMeasuredRun run = RunMeasured(args, FDir.path());
      EXPECT_TRUE(run.Finished && run.ExitCode == 0) << run.Err.constData();
      base = std::max(base, run.PeakBytes);
    }
    return base;
  }

  struct TCase {
    QStringList Args;  // the file's name in place of FILE
    QByteArray Data;
    qint64 Allowed;                      // bytes above the small picture's
    int Side = 0;                        // of the picture delivered; 0 for a refusal
    const char *Says = "MaxMegapixels";  // what a refusal names
  };
  // Runs each case in a zeltool of its own: a picture is delivered at its
  // side (a thumbnail at 256), a refusal names the budget, and neither takes
  // more than allowed nor a minute of processor time.
  void Expect(const std::vector<TCase> &cases) {
    const qint64 base = Base();
    for (const TCase &c : cases) {
      QStringList args = c.Args;
      const QString name = args[1];
      SCOPED_TRACE((args[0] + QLatin1Char(' ') + name).toStdString());
      args[1] = Write(name, c.Data);
      const TMeasuredRun run = RunMeasured(args, FDir.path());
      EXPECT_TRUE(run.Finished) << "zeltool still ran after the deadline";
      EXPECT_LT(run.CpuSeconds, 60);
      EXPECT_LT(run.PeakBytes - base, c.Allowed * kCheckerShadow)
          << "peak " << (run.PeakBytes >> 20) << " MB, the small picture's " << (base >> 20) << " MB";
      if (c.Side == 0) {
        EXPECT_EQ(run.ExitCode, 1) << run.Out.constData();
        EXPECT_TRUE(run.Err.contains(c.Says)) << run.Err.constData();
        if (std::strcmp(c.Says, "of no format") != 0) {
          EXPECT_FALSE(run.Err.contains("of no format")) << run.Err.constData();
        }
        continue;
      }
      EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
      const QJsonObject json = QJsonDocument::fromJson(run.Out).object();
      EXPECT_EQ(json.value("width").toInt(), c.Side);
      EXPECT_EQ(json.value("height").toInt(), c.Side);
    }
  }

  QTemporaryDir FDir;
};

constexpr qint64 Picture(int side) {
  return qint64(side) * side * 4;
}

// Each bomb may take, besides what the small picture took, a little for the
// thumbnail's own work; libwebp's lossless decoder holds the whole picture
// once (its back references reach anywhere), never twice. A picture above
// the budget is refused before its decoder holds it: a HEIF grid whose
// canvas is far larger than its size property says, a camera raw file whose
// sensor data alone is larger than a picture may be.
TEST_F(ZeltoolThumbMemory, SmallFilesStatingHugePictures) {
  const qint64 work = qint64(256) << 20;
  const auto thumb = [](const char *name) { return QStringList{"thumb", name, "256"}; };
  Expect({
      {thumb("bomb.png"), bombs::Png(32767), work, 256},
      {thumb("bomb-interlaced.png"), bombs::Png(16383, 1, 0, true), work, 256},
      {thumb("bomb.tif"), bombs::TiffG4(32767), work, 256},
      {thumb("bomb.bmp"), bombs::BmpRle8(16384), work, 256},
      {thumb("bomb.webp"), bombs::WebpLossless(8192), Picture(8192) * 3 / 2, 256},
      {thumb("float.tif"), bombs::FlatTiff(11000, 11000, 4, 32, 3, 2), work, 256},
      {thumb("float-grey.tif"), bombs::FlatTiff(11000, 11000, 1, 32, 3, 1), work, 256},
      {thumb("grid.heic"), bombs::HeifGrid(HeifEncoded(64), 30000, 30000), work},
      {thumb("sensor.dng"), bombs::Dng(30000, 30000), work},
  });
}

// With the budget at 16 megapixels (4000 x 4000), a full load of a picture
// at its edge whose samples are wider than 8 bits (16-bit PNG, plain and
// interlaced, 16-bit and floating-point TIFF) holds it once at 4 bytes a
// pixel, not at its samples' width besides; pictures above the budget that
// state less (a HEIF grid, HEVC and AV1 pictures whose size property is
// smaller than their coding, a camera raw file's sensor) are refused before
// anything of their size is held.
TEST_F(ZeltoolThumbMemory, WideSamplesAndUnderstatedPicturesAtTheBudgetsEdge) {
  ASSERT_TRUE(TZelRegistry::WriteInteger(TRegRoot::HKEY_CURRENT_USER, QStringLiteral("Software\\ZEL"),
                                         QStringLiteral("MaxMegapixels"), 16));
  // The other cases of this process keep the usual budget.
  const auto usual = qScopeGuard([] {
    TZelRegistry::DeleteValue(TRegRoot::HKEY_CURRENT_USER, QStringLiteral("Software\\ZEL"),
                              QStringLiteral("MaxMegapixels"));
  });
  const qint64 once = Picture(4000) * 3 / 2, refusal = qint64(32) << 20;
  const QByteArray tile = HeifEncoded(64), hevc = bombs::StatedAs(HeifEncoded(4096), 64),
                   av1 = bombs::StatedAs(HeifEncoded(4096, {"-A", "-p", "speed=9"}), 64);
  Expect({
      {{"load", "rgba16.png"}, bombs::Png(4000, 16, 6), once, 4000},
      {{"load", "rgba16-interlaced.png"}, bombs::Png(4000, 16, 6, true), once, 4000},
      {{"load", "rgba16.tif"}, bombs::FlatTiff(4000, 4000, 4, 16, 1, 2), once, 4000},
      {{"load", "float.tif"}, bombs::FlatTiff(4000, 4000, 4, 32, 3, 2), once, 4000},
      {{"load", "float-grey.tif"}, bombs::FlatTiff(4000, 4000, 1, 32, 3, 1), once, 4000},
      {{"load", "grid.heic"}, bombs::HeifGrid(tile, 8000, 8000), refusal},
      {{"thumb", "grid.heic", "256"}, bombs::HeifGrid(tile, 8000, 8000), refusal},
      {{"load", "coded.heic"}, hevc, refusal},
      {{"thumb", "coded.avif", "256"}, av1, refusal},
      {{"load", "sensor.dng"}, bombs::Dng(8000, 8000), refusal},
      {{"thumb", "sensor.dng", "256"}, bombs::Dng(8000, 8000), refusal},
  });
}

// Decoders that hold more than the picture they deliver are held to the
// budget with all of it, and refused with the reason before they take it:
// a HEIF grid stating 64 x 64 pixels whose canvas is 16000 x 16000
// (libheif's picture in its own coding, its 4-byte copy and the frame), a
// lossless WebP of 16000 x 16000 (libwebp's whole picture and the one
// delivered), an MNG frame of 22000 x 22000, which Qt's reader takes before
// it states any size.
TEST_F(ZeltoolThumbMemory, DecodersAreHeldToAllTheyHold) {
  const qint64 refusal = qint64(64) << 20;
  const QByteArray grid = bombs::HeifGrid(HeifEncoded(64), 16000, 16000), mng = bombs::MngFrame(22000, 22000);
  Expect({
      {{"load", "grid.heic"}, grid, refusal},
      {{"thumb", "grid.heic", "256"}, grid, refusal},
      {{"load", "lossless.webp"}, bombs::WebpLossless(16000), refusal},
      // No loader reads MNG at all (its loops may never end), whatever its
      // frame; named so, it is said to be of no format a loader reads.
      {{"load", "frame.mng"}, mng, refusal, 0, "of no format"},
      {{"thumb", "frame.mng", "256"}, mng, refusal, 0, "of no format"},
      // Named as another format, its content is refused with the reason.
      {{"load", "frame.png"}, mng, refusal, 0, "MNG files are not read"},
  });
}

// AddressSanitizer shadows each byte the program touches with an eighth of
// a byte more, counted in the peak too.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kAddressShadow = 1;
#else
constexpr qint64 kAddressShadow = 0;
#endif

// A camera raw file of 13 KB (the DNG sample) whose raw picture states up to
// 32000 x 16000 photosites: all LibRaw holds (its raw storage, its working
// picture of 8 bytes a pixel) and the picture delivered are held to the
// budget together, at half size (a thumbnail) as at full size (a load). A
// load that would pass the budget at full size is developed at half size
// where that fits, as a camera's of 100 megapixels and more is (here
// 12000 x 9000), one well within it at full size; what fits at neither
// size is refused with the budget's reason.
TEST_F(ZeltoolThumbMemory, RawDevelopsAreHeldToTheBudgetWithAllLibRawHolds) {
  ZEL_REQUIRE_TESTDATA();
  QFile sample(TestDataFile(QStringLiteral("DNG.dng")));
  ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
  const QByteArray dng = sample.readAll();
  const qint64 base = Base();
  // What the budget allows, what the checker adds to it, and what the
  // program takes besides LibRaw's work (its libraries, the thumbnail).
  const qint64 budget = PixelBudgetBytes(),
               allowed = budget + kAddressShadow * budget / 8 + (qint64(64) << 20);
  const struct {
    uint32_t Width, Height;
    const char *Command;
    int Delivered;  // width of the picture delivered (its active area's, 42 photosites less, or half of
                    // that); 0 where refusal is allowed
  } cases[] = {
      {16000, 16000, "load", 0},   {16000, 16000, "thumb", 0}, {22000, 22000, "load", 0},
      {22000, 22000, "thumb", 0},  {32000, 16000, "load", 0},  {32000, 16000, "thumb", 0},
      {12000, 9000, "load", 5979}, {4000, 4000, "load", 3958},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + " " + c.Command);
    // The sample's raw data is cut away: zeros after it make up what so
    // large a picture needs at the least, so that its develop is measured.
    const QString file = Write(QStringLiteral("stated-%1x%2.dng").arg(c.Width).arg(c.Height),
                               bombs::DngStating(dng, c.Width, c.Height) +
                                   QByteArray(qsizetype(qint64(c.Width) * c.Height / 512), '\0'));
    const QStringList args = QLatin1String(c.Command) == QLatin1String("thumb")
                                 ? QStringList{"thumb", file, "256"}
                                 : QStringList{"load", file};
    const TMeasuredRun run = RunMeasured(args, FDir.path());
    EXPECT_TRUE(run.Finished) << "zeltool still ran after the deadline";
    EXPECT_LT(run.PeakBytes - base, allowed * kCheckerShadow)
        << "peak " << (run.PeakBytes >> 20) << " MB, the small picture's " << (base >> 20) << " MB";
    if (run.ExitCode != 0) {
      EXPECT_EQ(c.Delivered, 0) << run.Err.constData();
      EXPECT_EQ(run.ExitCode, 1) << run.Err.constData();
      EXPECT_TRUE(run.Err.contains("MaxMegapixels")) << run.Err.constData();
      continue;
    }
    const QJsonObject json = QJsonDocument::fromJson(run.Out).object();
    if (c.Delivered) {
      EXPECT_EQ(json.value("width").toInt(), c.Delivered) << run.Out.constData();
    }
  }
}

// A picture whose bytes 4 to 7 read "ftyp" (here an ICNS file, whose length
// field they are) loads with little, its metadata read by no video reader:
// the EXIF library's QuickTime reader took it for a video and looped far past
// its end, taking memory without bound, where no deadline could stop it.
TEST_F(ZeltoolThumbMemory, APictureThatLooksLikeAVideoIsReadByNoVideoReader) {
  QByteArray icns = bombs::IcnsWithPng(bombs::Png(64, 8, 2));
  icns.replace(4, 4, "ftyp");
  const qint64 work = qint64(256) << 20;
  Expect({
      {{"load", "ftyp.icns"}, icns, work, 64},
      {{"thumb", "ftyp.icns", "256"}, icns, work, 64},
  });
}

// A PNG of 30 text chunks that inflate to 8 MB each takes little for its
// text, loaded or as a thumbnail; a CMYK page in one strip is read as its
// rows come, a load holding one 4-byte copy of the picture; planes in one
// tile each, of floating-point or 16-bit samples, are read a row of each
// plane at a time, so a thumbnail holds no tile (16-bit planes of 11000 x
// 11000 took 730 MB for one, a tile at their width and every plane at 8
// bits) and a load holds the picture alone (those planes were refused, the
// picture and their tiles together over the budget), however large the
// tile (one of 14000 x 14000 pixels was refused for its size).
TEST_F(ZeltoolThumbMemory, TextChunksWholeStripsAndWholeTilesTakeLittle) {
  const qint64 work = qint64(256) << 20, once = Picture(8000) * 5 / 4;
  const QByteArray texts = bombs::PngWithTexts(bombs::Png(64, 8, 2), 30, 7900000),
                   cmyk = bombs::OneStripCmykTiff(8000, 8000),
                   planes = bombs::PlanarTiledTiff(8192, 8192, 8192, 32, 3),
                   planes16 = bombs::PlanarTiledTiff(11000, 11000, 11008, 16, 1);
  Expect({
      {{"load", "texts.png"}, texts, work, 64},
      {{"thumb", "texts.png", "256"}, texts, work, 64},
      {{"load", "cmyk.tif"}, cmyk, once, 8000},
      {{"thumb", "cmyk.tif", "256"}, cmyk, work, 256},
      {{"thumb", "planes.tif", "256"}, planes, work, 256},
      {{"thumb", "planes16.tif", "256"}, planes16, work, 256},
      {{"load", "planes16.tif"}, planes16, Picture(11000) * 5 / 4, 11000},
      {{"thumb", "tile16.tif", "256"}, bombs::PlanarTiledTiff(14000, 14000, 14000, 16, 1), work, 256},
  });
}

// JPEG 2000 headers that cost more than any picture shown needs are
// refused from their size marker, before OpenJPEG reads them: more
// components than colour and alpha, and 65025 tiles (a header OpenJPEG
// takes 800 MB to read, whatever data the tiles carry); so is a tile that
// can only be decoded whole, and whole is beyond the budget.
TEST_F(ZeltoolThumbMemory, Jpeg2000HeadersAreBoundedBeforeTheyAreRead) {
  const TMeasuredRun base = SmallPictureRun(FDir, "load");
  ASSERT_EQ(base.ExitCode, 0) << base.Err.constData();
  const QString five = Write("five.jp2", EmptyJpeg2000(64, 64, 3, 5)),
                tiles = Write("tiles.jp2", EmptyJpeg2000(255, 255, 0, 4, 1)),
                single = Write("single-tile.jp2", EmptyJpeg2000(16000, 16000, 0, 3));
  const struct {
    QStringList Args;
    const char *Reason;
  } cases[] = {
      {{"load", five}, "5 components"},
      {{"thumb", five, "256"}, "5 components"},
      {{"load", tiles}, "65025 tiles"},
      {{"thumb", tiles, "256"}, "65025 tiles"},
      // One tile of 16000 x 16000 pixels in three components and a single
      // resolution: no band of it can be decoded without all of it, and all
      // of it at once is beyond the budget.
      {{"load", single}, "decoded whole"},
      {{"thumb", single, "256"}, "decoded whole"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const TMeasuredRun run = RunMeasured(c.Args, FDir.path(), 60);
    EXPECT_TRUE(run.Finished) << "zeltool still ran after a minute";
    EXPECT_EQ(run.ExitCode, 1) << run.Out.constData() << run.Err.constData();
    EXPECT_TRUE(run.Err.contains(c.Reason)) << run.Err.constData();
    EXPECT_LT(run.PeakBytes - base.PeakBytes, (qint64(64) << 20) * kCheckerShadow)
        << "peak " << (run.PeakBytes >> 20) << " MB, the small picture's " << (base.PeakBytes >> 20) << " MB";
  }
}

// Files whose header states less than their decoder would take: an
// animation's canvas, an icon's embedded PNG file larger than its
// directory says, a tiny XBM or a GIF whose screen is the budget's size
// around a pixel. What the decoder will produce is held to the budget and
// the size floor before it takes memory: a picture above the budget is
// refused at once, a thumbnail is reduced, a GIF is the area its frames
// cover.
TEST_F(ZeltoolThumbMemory, FilesStatingLessThanTheirDecodeTakes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const TMeasuredRun base = SmallPictureRun(dir, "load");
  ASSERT_EQ(base.ExitCode, 0) << base.Err.constData();

  // A full load above the budget (256 megapixels) is refused, one within
  // it takes one copy of the picture; any thumbnail is decoded reduced.
  const QByteArray withinPng = bombs::Png(15000), abovePng = bombs::Png(20000);
  struct Case {
    const char *Name;
    QByteArray Data;
    const char *Command;
    int ExitCode;
    QSize Size;  // of the picture delivered
    qint64 Allowed = qint64(256) << 20;
  };
  const std::vector<Case> cases = {
      {"canvas.webp", bombs::AnimatedWebp(8000), "load", 0, QSize(8000, 8000),
       qint64(8000) * 8000 * 4 * 3 / 2},
      {"canvas.webp", bombs::AnimatedWebp(16000), "thumb", 0, QSize(256, 256)},
      {"canvas-above.webp", bombs::AnimatedWebp(16383), "load", 1, {}},
      {"canvas-above.webp", bombs::AnimatedWebp(16383), "thumb", 0, QSize(256, 256)},
      {"png-entry.ico", bombs::IcoWithPng(withinPng), "thumb", 0, QSize(256, 256)},
      {"png-entry-above.ico", bombs::IcoWithPng(abovePng), "load", 1, {}},
      {"png-entry.icns", bombs::IcnsWithPng(withinPng), "thumb", 0, QSize(256, 256)},
      {"png-entry-above.icns", bombs::IcnsWithPng(abovePng), "load", 1, {}},
      {"tiny.xbm", bombs::TinyXbm(16000), "load", 1, {}},
      {"screen.gif", bombs::GifOnHugeScreen(16000, 7000, 9000, 100000), "load", 0, QSize(1, 1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Command) + " " + c.Name);
    const QString file = WriteFile(dir, c.Name, c.Data);
    const QStringList args = QLatin1String(c.Command) == QLatin1String("thumb")
                                 ? QStringList{"thumb", file, "256"}
                                 : QStringList{"load", file};
    const TMeasuredRun run = RunMeasured(args, dir.path());
    EXPECT_TRUE(run.Finished) << "zeltool still ran after the deadline";
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out.constData() << run.Err.constData();
    EXPECT_LT(run.PeakBytes - base.PeakBytes, c.Allowed)
        << "peak " << (run.PeakBytes >> 20) << " MB, the small picture's " << (base.PeakBytes >> 20) << " MB";
    if (c.ExitCode != 0) {
      EXPECT_FALSE(run.Err.trimmed().isEmpty());
      continue;
    }
    const QJsonObject json = QJsonDocument::fromJson(run.Out).object();
    EXPECT_EQ(QSize(json.value("width").toInt(), json.value("height").toInt()), c.Size)
        << run.Out.constData();
  }
}

// Progressive JPEGs: a huge one holds every block's coefficients at any
// scale (2 bytes a pixel), so its thumbnail is refused within the budget as
// its full view is, instead of taking 2.2 GB; one whose last refinement is
// sent 2,000 times (a few hundred KB, minutes of decoding) is refused at
// once by load and thumb alike.
TEST_F(ZeltoolThumbMemory, ProgressiveJpegsAreHeldToTheBudgetAndTheirScans) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto write = [&](const QString &name, const QByteArray &data) { return WriteFile(dir, name, data); };
  const TMeasuredRun base = SmallPictureRun(dir, "thumb");
  ASSERT_EQ(base.ExitCode, 0);

  const QString huge = write("huge-progressive.jpg", ProgressiveJpeg(32767));
  const QString repeated =
      write("repeated-refinement.jpg",
            scans::RepeatLastScan(
                scans::Encode(8000, 8000, 1, scans::GreyProgression(), scans::TContent::Flat), 2000));
  const struct {
    QStringList Args;
    const char *Reason;  // on standard error
  } cases[] = {
      {{"thumb", huge, "256"}, "several scans"},
      {{"load", huge}, "megapixels"},
      {{"thumb", repeated, "256"}, "sends again"},
      {{"load", repeated}, "sends again"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    // Before, the repeated refinement took two minutes and more.
    const TMeasuredRun run = RunMeasured(c.Args, dir.path(), 60);
    EXPECT_TRUE(run.Finished) << "zeltool still ran after a minute";
    EXPECT_EQ(run.ExitCode, 1) << run.Err.constData();
    EXPECT_TRUE(run.Err.contains(c.Reason)) << run.Err.constData();
    EXPECT_FALSE(run.Err.contains("of no format")) << run.Err.constData();
    EXPECT_LT(run.PeakBytes - base.PeakBytes, qint64(256) << 20)
        << "peak " << (run.PeakBytes >> 20) << " MB, the small picture's " << (base.PeakBytes >> 20) << " MB";
  }
}

}  // namespace
