// Turning a 6000 x 4000 JPEG file (4:2:0, with a camera's metadata segments)
// clockwise by 90 degrees without loss, file to file, one thread:
//   ours         RotateJpegFile: read, lossless transform, the EXIF edits
//                (orientation, thumbnail turned), atomic replacement: the
//                new file and then its folder are flushed to disk;
//   jpegtran     the tool, `jpegtran -copy all -perfect -rotate 90 -outfile
//                OUT IN`, started as a process with an argument list (its
//                start costs a few milliseconds of the figure);
//   tjtransform  TurboJPEG's tjTransform in this process, all markers copied,
//                the file read and the result written with plain writes (no
//                edits): the library's own share of the work.
// Every side writes its output file and flushes it and its folder to disk
// inside the timed region (the peers through SyncToDisk once they are
// done), so the disk's share is the same on both sides.
// After the runs: "ratio rotate_24mp jpegtran <peer time / our time>" and
// "ratio rotate_24mp tjtransform <peer time / our time>", from the median of
// the repetitions; the load average goes alongside, since the machine may
// be busy.

#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchMedian.h"
#include "SafeFileWrite.h"
#include "U_XmpData.h"
#include "ZELJpegRotate.h"

namespace {

constexpr int kRepetitions = 7;

QByteArray Picture() {
  const int w = 6000, h = 4000;
  std::vector<unsigned char> rgb(size_t(w) * h * 3);
  uint32_t seed = 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = int(seed >> 29);
      unsigned char *p = &rgb[(size_t(y) * w + x) * 3];
      p[0] = (unsigned char)((x / 24 + grain) & 255);
      p[1] = (unsigned char)((y / 16 + grain) & 255);
      p[2] = (unsigned char)(((x + y) / 40) & 255);
    }
  tjhandle c = tjInitCompress();
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  if (tjCompress2(c, rgb.data(), w, w * 3, h, TJPF_RGB, &buffer, &size, TJSAMP_420, 90, 0) != 0) std::abort();
  QByteArray jpeg(reinterpret_cast<const char *>(buffer), qsizetype(size));
  tjFree(buffer);
  tjDestroy(c);
  // The metadata segments of a camera's file after SOI.
  QByteArray camera;
  if (!ReadWholeFile(QStringLiteral(ZEL_TESTDATA_DIR "/Canon1DmkIII.jpg"), camera)) std::abort();
  QByteArray segments;
  for (const TJpegSegment &s : JpegLayout(camera).Segments)
    if ((s.Marker >= 0xE1 && s.Marker <= 0xEF) || s.Marker == 0xFE)
      segments += camera.mid(s.Start(), s.End() - s.Start());
  jpeg.insert(2, segments);
  return jpeg;
}

// What ReplaceFileContents does for ours after writing: the file, then the
// folder that holds its name.
void SyncToDisk(const QString &file) {
  const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
  const int dirFd =
      ::open(QFile::encodeName(QFileInfo(file).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) std::abort();
  ::fsync(dirFd);
  ::close(dirFd);
}

double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QString jpegtran = QStandardPaths::findExecutable(QStringLiteral("jpegtran"));
  if (jpegtran.isEmpty()) {
    std::fprintf(stderr, "jpegtran is not installed\n");
    return 1;
  }
  QTemporaryDir dir;
  const QByteArray picture = Picture();
  const QString ours = dir.filePath(QStringLiteral("ours.jpg")), in = dir.filePath(QStringLiteral("in.jpg")),
                out = dir.filePath(QStringLiteral("out.jpg"));
  if (!ReplaceFileContents(ours, picture) || !ReplaceFileContents(in, picture)) return 1;
  std::printf("picture: 6000 x 4000, %lld bytes; load average %.1f\n", (long long)picture.size(),
              LoadAverage());

  // Each run turns the file it left behind: the same work every time.
  const double oursTime = MedianSeconds(kRepetitions, [&] {
    const TRotateOutcome outcome = RotateJpegFile(ours, 90);
    if (outcome.Result != TRotateResult::Turned || outcome.Fallback) std::abort();
  });
  const double toolTime = MedianSeconds(kRepetitions, [&] {
    QProcess p;
    p.start(jpegtran, {QStringLiteral("-copy"), QStringLiteral("all"), QStringLiteral("-perfect"),
                       QStringLiteral("-rotate"), QStringLiteral("90"), QStringLiteral("-outfile"), out, in});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) std::abort();
    SyncToDisk(out);
  });
  const double libraryTime = MedianSeconds(kRepetitions, [&] {
    QByteArray data;
    if (!ReadWholeFile(in, data)) std::abort();
    tjhandle h = tjInitTransform();
    tjtransform xform{};
    xform.op = TJXOP_ROT90;
    xform.options = TJXOPT_PERFECT;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    if (tjTransform(h, reinterpret_cast<const unsigned char *>(data.constData()), (unsigned long)data.size(),
                    1, &buffer, &size, &xform, 0) != 0)
      std::abort();
    QFile f(out);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char *>(buffer), qint64(size)) != qint64(size))
      std::abort();
    f.close();
    SyncToDisk(out);
    tjFree(buffer);
    tjDestroy(h);
  });
  std::printf("median of %d: ours %.1f ms, jpegtran %.1f ms, tjtransform %.1f ms; load average %.1f\n",
              kRepetitions, oursTime * 1e3, toolTime * 1e3, libraryTime * 1e3, LoadAverage());
  std::printf("ratio rotate_24mp jpegtran %.2f\n", toolTime / oursTime);
  std::printf("ratio rotate_24mp tjtransform %.2f\n", libraryTime / oursTime);
  return 0;
}
