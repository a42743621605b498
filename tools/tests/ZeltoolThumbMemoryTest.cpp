// zeltool thumb on small files that state huge pictures, each in a process
// of its own whose peak memory the kernel reports when it ends: a thumbnail
// never takes the memory of the whole picture, only what the format's
// decoder cannot do without. A run that tried anyway is stopped by a cap on
// its allocations instead of taking the machine's memory.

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
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BombFixtures.h"
#include "JpegScanFixtures.h"

extern char **environ;

namespace {

struct TMeasuredRun {
  bool Finished = false;
  int ExitCode = -1;
  qint64 PeakBytes = 0;
  QByteArray Out, Err;
};

// The most one allocation of the child may take: more than any thumbnail
// needs, less than the pictures stated.
constexpr qint64 kAllocationCap = qint64(2) << 30;

// Runs zeltool with args, waiting at most deadlineSeconds, and reads its
// peak resident memory from wait4.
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
  for (const char *checker : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char *given = std::getenv(checker);
    environment.push_back(std::string(checker) + '=' + (given ? given : "") + cap);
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

TEST(ZeltoolThumbMemory, SmallFilesStatingHugePictures) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto write = [&](const QString &name, const QByteArray &data) { return WriteFile(dir, name, data); };
  const TMeasuredRun base = SmallPictureRun(dir, "thumb");
  ASSERT_TRUE(base.Finished);
  ASSERT_EQ(base.ExitCode, 0) << base.Err.constData();

  // Each bomb may take, besides what the small picture took, a little for
  // the thumbnail's own work; libwebp's lossless decoder holds the whole
  // picture once (its back references reach anywhere), never twice.
  const qint64 work = qint64(256) << 20;
  const auto picture = [](int side) { return qint64(side) * side * 4; };
  struct Case {
    const char *Name;
    QByteArray Data;
    qint64 Allowed;
  };
  const std::vector<Case> cases = {
      {"bomb.png", bombs::Png(32767), work},
      {"bomb-interlaced.png", bombs::Png(16383, 1, 0, true), work},
      {"bomb.tif", bombs::TiffG4(32767), work},
      {"bomb.bmp", bombs::BmpRle8(16384), work},
      {"bomb.webp", bombs::WebpLossless(8192), picture(8192) * 3 / 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const TMeasuredRun run = RunMeasured({"thumb", write(c.Name, c.Data), "256"}, dir.path());
    EXPECT_TRUE(run.Finished) << "zeltool still ran after the deadline";
    EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
    if (run.ExitCode != 0) continue;
    const QJsonObject json = QJsonDocument::fromJson(run.Out).object();
    EXPECT_EQ(json.value("width").toInt(), 256);
    EXPECT_EQ(json.value("height").toInt(), 256);
    EXPECT_LT(run.PeakBytes - base.PeakBytes, c.Allowed)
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
TEST(ZeltoolThumbMemory, FilesStatingLessThanTheirDecodeTakes) {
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
TEST(ZeltoolThumbMemory, ProgressiveJpegsAreHeldToTheBudgetAndTheirScans) {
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
    const char *Reason;  // on standard error, when the refusal comes from the budget
  } cases[] = {
      {{"thumb", huge, "256"}, "several scans"},
      {{"load", huge}, "megapixels"},
      {{"thumb", repeated, "256"}, nullptr},
      {{"load", repeated}, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    // Before, the repeated refinement took two minutes and more.
    const TMeasuredRun run = RunMeasured(c.Args, dir.path(), 60);
    EXPECT_TRUE(run.Finished) << "zeltool still ran after a minute";
    EXPECT_EQ(run.ExitCode, 1) << run.Err.constData();
    if (c.Reason) {
      EXPECT_TRUE(run.Err.contains(c.Reason)) << run.Err.constData();
    }
    EXPECT_LT(run.PeakBytes - base.PeakBytes, qint64(256) << 20)
        << "peak " << (run.PeakBytes >> 20) << " MB, the small picture's " << (base.PeakBytes >> 20) << " MB";
  }
}

}  // namespace
