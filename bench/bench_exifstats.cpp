// The EXIF statistics of 2,000 small JPEGs (160x120) with full EXIF, one
// thread, warm file cache. The files are made at set-up: one picture, its
// EXIF written by libexiv2 with values that vary from file to file
// (f-number, time, camera, artist, focal length, ISO, date, orientation...).
//   ours     the analysis as the dialog runs it: the load chain without a
//            bitmap (image size and EXIF, Lumivue's default loaders), the
//            values of the 21 groups, the tally, sorted;
//   exiv2    in process: ImageFactory::open, readMetadata, the same fields
//            read from its EXIF container and the picture's size, the same
//            values counted into the same tally;
//   exiftool one "exiftool -fast2 -j -n" run over the folder for the same
//            tags (a second peer, another process; its time includes the
//            start of Perl).
// After the runs: "ratio exifstats2000 exiv2 <exiv2 time / our time>" and
// "ratio exifstats2000 exiftool <exiftool time / our time>".

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

#include "BenchMedian.h"
#include "U_ExifStats.h"
#include "U_ExposureFraction.h"
#include "U_LumivueData.h"
#include "ZELImageLoaderFactory.h"
#include "ZELLoaderOrders.h"

namespace {

// The benchmark names and the ratio lines spell out 2000 as text, so a new count here means
// changing those strings too.
constexpr int kFiles = 2000;

// The temporary folder is deleted with its QTemporaryDir, so the paths in names are good only
// while this object lives.
struct TFiles {
  QTemporaryDir dir;
  QStringList names;
};

// Builds the files on the first call and hands out the same set afterwards. The static keeps the
// folder until the process exits, so every benchmark reads the same files.
TFiles &Files() {
  static TFiles f = [] {
    TFiles t;
    QImage picture(160, 120, QImage::Format_RGB32);
    // Red and green stay below 256 (at most 159 and 238), while x + y reaches 278 and wraps: 278 %
    // 256 is 22.
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x) picture.setPixel(x, y, qRgb(x, y * 2, (x + y) % 256));
    // The picture is encoded once. Every file starts as these same bytes and differs only in the
    // EXIF added later.
    QByteArray body;
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 85);
    // The last entry differs from the first only in letter case, so the tally also meets such a
    // pair of names.
    const char *models[] = {"Canon EOS 5D", "NIKON D850", "ILCE-7M3", "X-T4", "canon eos 5d"};
    // F-numbers in tenths (14 is f/1.4) and, below, exposure times as denominators (8000 is 1/8000
    // s). Both are picked by i % 7, so an f-number always comes with the same time.
    const int fnumbers[] = {14, 18, 28, 40, 56, 80, 110};
    const int times[] = {8000, 1000, 250, 125, 60, 30, 15};
    for (int i = 0; i < kFiles; ++i) {
      const QString name = t.dir.filePath(QStringLiteral("s%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
      QFile file(name);
      if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size()) std::abort();
      // Closing flushes QFile's buffer. Exiv2 opens the file by its path next and must find the
      // whole JPEG on disk.
      file.close();
      Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(name.toStdString());
      Exiv2::ExifData exif;
      exif["Exif.Image.Model"] = models[i % 5];
      exif["Exif.Image.Make"] = "Maker";
      exif["Exif.Image.Artist"] = i % 3 ? "Ann Example" : "Bo Example";
      exif["Exif.Image.Copyright"] = "(c) 2026";
      exif["Exif.Image.ImageDescription"] = i % 7 ? "Holiday" : "Work";
      // The cast picks the EXIF type: a uint16_t is stored as an unsigned short, a plain int would
      // become a signed long. Every fourth file, from the first on, gets orientation 6.
      exif["Exif.Image.Orientation"] = uint16_t(i % 4 ? 1 : 6);
      exif["Exif.Image.Software"] = "Bench";
      exif["Exif.Image.DateTime"] = "2026:01:02 03:04:05";
      exif["Exif.Photo.FNumber"] = Exiv2::URational(fnumbers[i % 7], 10);
      exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, times[i % 7]);
      // The shutter speed is log2 of the denominator, kept in thousandths and cut off: for 1/8000
      // s, log2(8000) = 12.9657..., stored as 12965/1000.
      exif["Exif.Photo.ShutterSpeedValue"] = Exiv2::Rational(int(std::log2(times[i % 7]) * 1000), 1000);
      exif["Exif.Photo.ApertureValue"] = Exiv2::URational(3, 1);
      exif["Exif.Photo.ExposureProgram"] = uint16_t(i % 9);
      // Bit 0 tells whether the flash fired: 0x19 has it set and counts as On, 0x10 does not and
      // counts as Off.
      exif["Exif.Photo.Flash"] = uint16_t(i % 2 ? 0x10 : 0x19);
      // The remainder is taken first, then multiplied: 18 to 165 mm in steps of 3, 50 different
      // lengths.
      exif["Exif.Photo.FocalLength"] = Exiv2::URational(18 + i % 50 * 3, 1);
      // Doubles from 100 to 3200, which fits the 16 bits of the tag.
      exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(100 << (i % 6));
      exif["Exif.Photo.SubjectDistance"] = Exiv2::URational(i % 40 + 1, 4);
      exif["Exif.Photo.WhiteBalance"] = uint16_t(i % 2);
      // Days stop at 28, so the date is valid in every month. File 0 gets 2020:01:01 00:05:06, and
      // the years run from 2020 to 2025.
      exif["Exif.Photo.DateTimeOriginal"] = QStringLiteral("20%1:%2:%3 %4:05:06")
                                                .arg(20 + i % 6)
                                                .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                                .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                                .arg(i % 24, 2, 10, QLatin1Char('0'))
                                                .toStdString();
      exif["Exif.Photo.PixelXDimension"] = uint16_t(160);
      exif["Exif.Photo.PixelYDimension"] = uint16_t(120);
      exif["Exif.Photo.ColorSpace"] = uint16_t(1);
      image->setExifData(exif);
      // setExifData changes only the image in memory; this call puts the EXIF into the file.
      image->writeMetadata();
      t.names << name;
    }
    std::printf("%d files of %lld bytes or so\n", kFiles, QFileInfo(t.names.first()).size());
    return t;
  }();
  return f;
}

void Ours(benchmark::State &state) {
  const TFiles &files = Files();
  for (auto _ : state) {
    const TExifStatsWorker::TResult r = TExifStatsWorker::Analyze(files.names, nullptr, {});
    // A run that missed files would look faster than it is, so it ends the program instead of
    // giving a time.
    if (r.Loaded != kFiles) std::abort();
    benchmark::DoNotOptimize(r.Groups.size());
  }
}

// The first component of the tag as a number, or 0 when the tag is absent or empty. Callers for
// which 0 is a real value have to check for the tag themselves. The value passes through a float,
// so 1.4 comes back slightly off, while whole focal lengths stay exact.
double Number(const Exiv2::ExifData &exif, const char *key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  return it == exif.end() || it->count() == 0 ? 0 : double(it->toFloat());
}

QString Text(const Exiv2::ExifData &exif, const char *key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  return it == exif.end() ? QString() : QString::fromStdString(it->toString()).trimmed();
}

void Exiv2Peer(benchmark::State &state) {
  const TFiles &files = Files();
  for (auto _ : state) {
    // A new counter per iteration, so each one tallies all files from nothing.
    TExifStatsCounter counter;
    for (const QString &name : files.names) {
      Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(name.toStdString());
      image->readMetadata();
      // A reference into image, which therefore has to outlive every read below.
      const Exiv2::ExifData &exif = image->exifData();
      QList<TExifStatsValue> v;
      // Drops empty texts, so a tag that Text does not find adds no value to its group.
      const auto add = [&v](int group, const QString &text) {
        if (!text.isEmpty()) v.append({group, text});
      };
      if (const double f = Number(exif, "Exif.Photo.FNumber"); f > 0) add(esAperture, ApertureText(f));
      add(esArtist, Text(exif, "Exif.Image.Artist"));
      add(esDescription, Text(exif, "Exif.Image.ImageDescription"));
      add(esCameraModel, Text(exif, "Exif.Image.Model"));
      add(esCopyright, Text(exif, "Exif.Image.Copyright"));
      const double tv = Number(exif, "Exif.Photo.ShutterSpeedValue");
      const double t = Number(exif, "Exif.Photo.ExposureTime");
      // The exposure time wins when present. Otherwise it is worked out from the shutter speed: a
      // value of 5 gives 2^-5, or 1/32 s. With neither, 0 is passed on.
      add(esExposureTime, ExposureToFraction(t > 0 ? t : tv != 0 ? std::exp2(-tv) : 0));
      add(esExposureProgram, ExposureProgramText(int(Number(exif, "Exif.Photo.ExposureProgram"))));
      add(esFileExtension, QStringLiteral(".JPG"));
      // Number gives 0 for a missing flash tag, so a file with some EXIF but no flash tag counts
      // as Off; one without EXIF adds nothing.
      if (!exif.empty())
        add(esFlash,
            int(Number(exif, "Exif.Photo.Flash")) & 1 ? QStringLiteral("On") : QStringLiteral("Off"));
      if (const double fl = Number(exif, "Exif.Photo.FocalLength"); fl > 0)
        add(esFocalLength, QString::number(fl, 'g', 15));
      if (const int iso = int(Number(exif, "Exif.Photo.ISOSpeedRatings")); iso > 0)
        add(esIsoSpeed, QString::number(iso));
      if (image->pixelWidth() > 0 && image->pixelHeight() > 0)
        add(esMegapixels, MegapixelsText(image->pixelWidth(), image->pixelHeight()));
      add(esOrientation, OrientationText(int(Number(exif, "Exif.Image.Orientation"))));
      // The pattern has to match the colons EXIF uses in dates. A text that does not parse gives
      // an invalid date, and all four date groups are skipped.
      const QDateTime taken = QDateTime::fromString(Text(exif, "Exif.Photo.DateTimeOriginal"),
                                                    QStringLiteral("yyyy:MM:dd HH:mm:ss"));
      if (taken.isValid()) {
        add(esHourOfDay, QStringLiteral("%1h").arg(taken.time().hour()));
        add(esDayOfMonth, QString::number(taken.date().day()));
        add(esMonthOfYear, QString::number(taken.date().month()));
        add(esYear, QString::number(taken.date().year()));
      }
      if (tv > 0) add(esShutterSpeed, QString::number(tv, 'g', 5));
      if (const double sd = Number(exif, "Exif.Photo.SubjectDistance"); sd > 0)
        add(esSubjectDistance, QString::number(sd, 'g', 2));
      // Looks for the tag itself, since 0 means Auto here and Number also answers 0 when the tag
      // is missing.
      if (exif.findKey(Exiv2::ExifKey("Exif.Photo.WhiteBalance")) != exif.end())
        add(esWhiteBalance, int(Number(exif, "Exif.Photo.WhiteBalance")) == 1 ? QStringLiteral("Manual")
                                                                              : QStringLiteral("Auto"));
      counter.CountFile(v);
    }
    // Sorting the groups is part of the timed work.
    benchmark::DoNotOptimize(counter.SortedGroups().size());
  }
}

void ExifToolPeer(benchmark::State &state) {
  const TFiles &files = Files();
  for (auto _ : state) {
    QProcess p;
    p.start(QStringLiteral("exiftool"), {"-fast2",
                                         "-j",
                                         "-n",
                                         "-FNumber",
                                         "-Artist",
                                         "-ImageDescription",
                                         "-Model",
                                         "-Copyright",
                                         "-ExposureTime",
                                         "-ExposureProgram",
                                         "-Flash",
                                         "-FocalLength",
                                         "-ISO",
                                         "-Orientation",
                                         "-DateTimeOriginal",
                                         "-ShutterSpeedValue",
                                         "-SubjectDistance",
                                         "-WhiteBalance",
                                         "-ImageWidth",
                                         "-ImageHeight",
                                         "-ext",
                                         "jpg",
                                         files.dir.path()});
    // Waits up to ten minutes. The wait also fails when exiftool cannot be started; the run then
    // ends with an error, and main prints no ratio for it.
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
      state.SkipWithError("exiftool did not run");
      return;
    }
    benchmark::DoNotOptimize(p.readAllStandardOutput().size());
  }
}

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  StartImageLoaderFactory();
  RegisterLoaderOrder(LumivueLoaderOrder(QString::fromLatin1(TLumivueData::kDefaultLoaders)));
  // Makes the files before any benchmark runs, so that the first one is not charged for it.
  Files();
  using TRun = void (*)(benchmark::State &);
  // The warm-up and repetition settings add suffixes to the reported names. TMedianReporter cuts
  // them off, which is why main can ask for the plain names.
  for (const auto &[name, run] : {std::pair<const char *, TRun>{"exifstats2000/ours", Ours},
                                  std::pair<const char *, TRun>{"exifstats2000/exiv2", Exiv2Peer}})
    benchmark::RegisterBenchmark(name, run)
        ->Unit(benchmark::kMillisecond)
        ->MinWarmUpTime(0.5)
        ->Repetitions(7)
        ->UseRealTime();
  // The unit has to be the same as for the other two, because the reporter keeps times in each
  // run's own unit and the ratio divides them directly.
  benchmark::RegisterBenchmark("exifstats2000/exiftool", ExifToolPeer)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Median("exifstats2000/ours");
  const double exiv2 = reporter.Median("exifstats2000/exiv2"),
               exiftool = reporter.Median("exifstats2000/exiftool");
  // A median is 0 when the benchmark was filtered out or failed, so these checks avoid a division
  // by zero as well as a meaningless line. With 200 ms for ours and 500 ms for the peer, the line
  // ends in 2.50.
  if (ours > 0 && exiv2 > 0) std::printf("\nratio exifstats2000 exiv2 %.2f\n", exiv2 / ours);
  if (ours > 0 && exiftool > 0) std::printf("ratio exifstats2000 exiftool %.2f\n", exiftool / ours);
  benchmark::Shutdown();
  ClearImageLoaders();
  EndImageLoaderFactory();
  return 0;
}
