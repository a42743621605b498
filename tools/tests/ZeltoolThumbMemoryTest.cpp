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
  // Under AddressSanitizer (whose shadow memory rules out a cap on the
  // address space) the cap is the sanitizer's, and a refused allocation
  // returns null as malloc's would.
  std::vector<std::string> environment;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) environment.emplace_back(*e);
  const char *asan = std::getenv("ASAN_OPTIONS");
  environment.push_back(
      std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
      ":allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(kAllocationCap >> 20));
  std::vector<char *> envp;
  for (std::string &s : environment) envp.push_back(s.data());
  envp.push_back(nullptr);
#if defined(__SANITIZE_ADDRESS__)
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

// Writes a fixture into dir; answers its path.
QString WriteFixture(const QTemporaryDir &dir, const QString &name, const QByteArray &data) {
  QFile file(dir.filePath(name));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
  return file.fileName();
}

// What the tool takes for a thumbnail of an ordinary small picture.
TMeasuredRun SmallPictureThumb(const QTemporaryDir &dir) {
  QImage small(64, 48, QImage::Format_RGB32);
  small.fill(Qt::darkCyan);
  EXPECT_TRUE(small.save(dir.filePath("small.png")));
  TMeasuredRun base = RunMeasured({"thumb", dir.filePath("small.png"), "256"}, dir.path());
  EXPECT_TRUE(base.Finished);
  EXPECT_EQ(base.ExitCode, 0) << base.Err.constData();
  return base;
}

TEST(ZeltoolThumbMemory, SmallFilesStatingHugePictures) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto write = [&](const QString &name, const QByteArray &data) { return WriteFixture(dir, name, data); };
  const TMeasuredRun base = SmallPictureThumb(dir);
  ASSERT_EQ(base.ExitCode, 0);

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

// Progressive JPEGs: a huge one holds every block's coefficients at any
// scale (2 bytes a pixel), so its thumbnail is refused within the budget as
// its full view is, instead of taking 2.2 GB; one whose last refinement is
// sent 2,000 times (a few hundred KB, minutes of decoding) is refused at
// once by load and thumb alike.
TEST(ZeltoolThumbMemory, ProgressiveJpegsAreHeldToTheBudgetAndTheirScans) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto write = [&](const QString &name, const QByteArray &data) { return WriteFixture(dir, name, data); };
  const TMeasuredRun base = SmallPictureThumb(dir);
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
