// The plugin/HEIF loader, the common-format reader, the format pack and
// the wide-format loader: real files against the real tools, the metadata
// rules of each, ImageMagick kept to its allowed coders, and hostile files.

#include <gtest/gtest.h>

#include <malloc.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "AbandonableCall.h"
#include "BombFixtures.h"
#include "CustomLog.h"
#include "FileLoaders.h"
#include "FormatFixtures.h"
#include "IJL2.h"
#include "NamedLock.h"
#include "ProcessProbes.h"
#include "SafeFileWrite.h"
#include "TiffFixtures.h"
#include "ZELCanonLoader.h"
#include "ZELFileMetaData.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELJpeg2000.h"
#include "ZELJpegDecoder.h"
#include "ZELLoaderOrders.h"
#include "ZELMagick.h"
#include "ZELQtImageIO.h"
#include "ZELRawDecoder.h"
#include "ZELStdLoader.h"
#include "ZELWicLoader.h"
#include "ZELiemLoader.h"

namespace {

QString Tool(const QString &program, const QStringList &args) {
  return QString::fromUtf8(RunTool(program, args)).trimmed();
}

QSize ExiftoolSize(const QString &file) {
  const QStringList wh =
      Tool(QStringLiteral("exiftool"), {"-s3", "-ImageSize", file}).split(QLatin1Char('x'));
  return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}

// Largest channel difference between a bitmap and a decoded PNM (-1 when the
// sizes differ), alpha ignored.
int ColourDifference(const TBitmap32 &bitmap, const TPnm &pnm) {
  if (bitmap.Width() != pnm.Width || bitmap.Height() != pnm.Height || pnm.Width == 0) return -1;
  int worst = 0;
  const auto *src = reinterpret_cast<const uint8_t *>(pnm.Pixels.constData());
  for (int y = 0; y < pnm.Height; ++y)
    for (int x = 0; x < pnm.Width; ++x, src += pnm.Channels) {
      const TColor32 c = bitmap.Pixel(x, y);
      const int r = src[0], g = src[pnm.Channels == 3 ? 1 : 0], b = src[pnm.Channels == 3 ? 2 : 0];
      worst = std::max({worst, std::abs(int((c >> 16) & 255) - r), std::abs(int((c >> 8) & 255) - g),
                        std::abs(int(c & 255) - b)});
    }
  return worst;
}

// dcraw_emu with every block it allocates zeroed (glibc's malloc tunables).
// On a file cut short LibRaw develops memory its decoder never wrote; our
// loaders give it zeroes there, and so does the reference this way, whatever
// the tool's heap held.
void RunDcrawEmu(const QStringList &args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("GLIBC_TUNABLES"),
             QStringLiteral("glibc.malloc.perturb=255:glibc.malloc.tcache_count=0"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("dcraw_emu"), args);
  ASSERT_TRUE(p.waitForFinished(300000)) << "dcraw_emu did not finish";
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Leaves small values that vary, as old picture data would (a uniform fill
// hides what LibRaw makes of such memory), in a pattern chosen by the seed,
// where the next large blocks malloc hands out will come from: glibc's heap
// grows and keeps what is freed instead of returning it to the system.
// Under AddressSanitizer, whose allocator keeps freed blocks aside, new
// blocks start with its own fill byte instead.
void DirtyTheHeap(uint32_t seed) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  constexpr size_t kSize = 24 << 20;
  uint8_t *blocks[] = {static_cast<uint8_t *>(std::malloc(kSize)),
                       static_cast<uint8_t *>(std::malloc(kSize))};
  for (uint8_t *block : blocks) {
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < kSize; ++i) {
      seed = seed * 1664525u + 1013904223u;
      block[i] = uint8_t(seed >> 29);
    }
  }
  for (uint8_t *block : blocks) std::free(block);
}

class FormatLoaders : public ::testing::Test {
 protected:
  QString Copy(const QString &sample, const QString &as = QString()) {
    const QString to = FDir.filePath(as.isEmpty() ? sample : as);
    QFile::remove(to);
    EXPECT_TRUE(QFile::copy(TestDataFile(sample), to));
    QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return to;
  }
  QString Make(const QString &name, const QByteArray &data) {
    const QString file = FDir.filePath(name);
    EXPECT_TRUE(WriteFile(file, data));
    return file;
  }
  // A picture made by ImageMagick from a gradient, in the given format.
  QString MakeWithMagick(const QString &name, const QStringList &options = {}) {
    const QString file = FDir.filePath(name);
    RunTool(MagickConvert(),
            QStringList{"-size", "24x16", "gradient:#d02040-#20c0f0"} + options + QStringList{file});
    EXPECT_TRUE(QFile::exists(file)) << name.toStdString();
    return file;
  }
  QTemporaryDir FDir;
};

// --- the plugin and HEIF loader -------------------------------------------

TEST_F(FormatLoaders, WicExtensionsFollowThePlugins) {
  TZELWicLoader loader;
  for (const char *e : {".bmp", ".png", ".jpg", ".gif", ".tif", ".tiff", ".webp", ".heic", ".heif"})
    EXPECT_TRUE(loader.ExtensionList().contains(QLatin1String(e))) << e;
  EXPECT_TRUE(loader.IsValidFormat(QStringLiteral("/x/A.WEBP")));
  EXPECT_FALSE(loader.IsValidFormat(QStringLiteral("/x/a.nef")));
  // Without the plugin folder Qt's built-in formats remain and WebP leaves:
  // a fresh process (plugins, once loaded, stay) lists what it finds.
  int status = -1;
  const QString list =
      QString::fromUtf8(RunTool(QCoreApplication::applicationFilePath(),
                                {"--gtest_filter=FormatLoaders.DISABLED_WicExtensionsWithoutPlugins",
                                 "--gtest_also_run_disabled_tests"},
                                &status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(list.contains(QStringLiteral("extensions: "))) << list.toStdString();
  EXPECT_TRUE(list.contains(QStringLiteral(".png,"))) << list.toStdString();
  EXPECT_FALSE(list.contains(QStringLiteral(".webp"))) << list.toStdString();
}

// Run by the test above in a process of its own.
TEST_F(FormatLoaders, DISABLED_WicExtensionsWithoutPlugins) {
  QCoreApplication::setLibraryPaths({FDir.path()});
  TZELWicLoader bare;
  std::printf("extensions: %s,\n", qPrintable(bare.ExtensionList().join(QLatin1Char(','))));
}

TEST_F(FormatLoaders, WicReadsTheRealFiles) {
  ZEL_REQUIRE_TESTDATA();
  TZELWicLoader loader;
  QStringList samples{"BMP.bmp", "GIF.gif", "PNG.png", "RIFF.webp", "ExifTool.tif"};
  samples += QDir(TestDataFile(QString())).entryList({"*.jpg"}, QDir::Files);
  for (const QString &sample : samples) {
    SCOPED_TRACE(sample.toStdString());
    const QString file = TestDataFile(sample);
    TBitmap32 bitmap;
    ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, file, LM_FULLVIEW), LOAD_SUCCESS);
    EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), ExiftoolSize(file));
    if (!sample.endsWith(QLatin1String(".jpg"))) {
      EXPECT_LE(ColourDifference(bitmap, ConvertToPnm(file)), 1);
    }
    TZELMetaData meta;
    TMetaDataType kinds = mtImage | mtExif | mtOrientation;
    EXPECT_EQ(loader.LoadMetaDataFromFile(&meta, file, kinds), LOAD_INCOMPLETE);
    EXPECT_EQ(kinds, 0);
    EXPECT_EQ(QSize(meta.ImageData().FWidth, meta.ImageData().FHeight), ExiftoolSize(file));
  }
  // The WebP file's EXIF and the TIFF's.
  for (const char *sample : {"RIFF.webp", "ExifTool.tif"}) {
    TZELMetaData meta;
    TMetaDataType kinds = mtExif;
    loader.LoadMetaDataFromFile(&meta, TestDataFile(QLatin1String(sample)), kinds);
    EXPECT_TRUE(meta.HasEXIF()) << sample;
    EXPECT_FALSE(meta.ExifData().FCameraModel.isEmpty() && meta.ExifData().FSoftware.isEmpty() &&
                 meta.ExifData().FArtist.isEmpty())
        << sample;
  }
  // A HEIC whose picture data is cut short still tells its size.
  const QString heic = TestDataFile(QStringLiteral("QuickTime.heic"));
  TZELMetaData meta;
  TMetaDataType kinds = mtImage | mtExif;
  EXPECT_EQ(loader.LoadMetaDataFromFile(&meta, heic, kinds), LOAD_INCOMPLETE);
  EXPECT_EQ(QSize(meta.ImageData().FWidth, meta.ImageData().FHeight), QSize(1596, 1064));
  TBitmap32 bitmap;
  EXPECT_EQ(loader.LoadBitmapFromFile(&bitmap, heic, LM_FULLVIEW), LOAD_ERROR);
}

TEST_F(FormatLoaders, WicHeifPicturesThumbnailsAndOrientation) {
  const QString png = MakeWithMagick(QStringLiteral("src.png"));
  const QString heic = FDir.filePath(QStringLiteral("a.heic"));
  RunTool(QStringLiteral("heif-enc"), {"-t", "16", "-q", "95", "-o", heic, png});
  ASSERT_TRUE(QFile::exists(heic));
  RunTool(QStringLiteral("exiftool"),
          {"-q", "-overwrite_original", "-Orientation#=6", "-Model=HeifCam", "-IFD0:Rating=4", heic});
  TZELWicLoader loader;
  TBitmap32 full, thumb;
  ASSERT_EQ(loader.LoadBitmapFromFile(&full, heic, LM_FULLVIEW), LOAD_SUCCESS);
  ASSERT_EQ(loader.LoadBitmapFromFile(&thumb, heic, LM_THUMBNAIL), LOAD_SUCCESS);
  EXPECT_EQ(QSize(full.Width(), full.Height()), QSize(24, 16));
  const QString info = Tool(QStringLiteral("heif-info"), {heic});
  const qsizetype at = info.indexOf(QStringLiteral("thumbnail: "));
  ASSERT_GE(at, 0);
  const QStringList wh = info.mid(at + 11).section(QLatin1Char('\n'), 0, 0).split(QLatin1Char('x'));
  EXPECT_EQ(QSize(thumb.Width(), thumb.Height()), QSize(wh.value(0).toInt(), wh.value(1).toInt()));
  EXPECT_EQ(thumb.Width(), 16);
  // Against libheif's own converter.
  const QString reference = FDir.filePath(QStringLiteral("ref.png"));
  RunTool(QStringLiteral("heif-convert"), {heic, reference});
  EXPECT_LE(ColourDifference(full, ConvertToPnm(reference)), 2);
  // Upright as delivered: orientation 0, the file's value kept apart.
  TZELMetaData meta;
  TMetaDataType kinds = mtImage | mtExif | mtOrientation;
  EXPECT_EQ(loader.LoadMetaDataFromFile(&meta, heic, kinds), LOAD_INCOMPLETE);
  EXPECT_EQ(meta.ExifData().FCameraModel, QStringLiteral("HeifCam"));
  EXPECT_EQ(meta.ExifData().FOrientation, 0);
  EXPECT_EQ(meta.ExifData().FOrgOrientation, 6);
  EXPECT_EQ(meta.Rating(), 4);
  // The one-file reader (the command-line tool's, and what a rating is
  // judged by) reads the same block, whatever the EXIF library reads.
  TZELMetaData one;
  TMetaDataType all = kFileMetaDataKinds;
  ASSERT_TRUE(LoadFileMetaData(heic, one, all));
  EXPECT_FALSE(all & mtExif);
  EXPECT_EQ(one.ExifData().FCameraModel, QStringLiteral("HeifCam"));
  EXPECT_EQ(one.Rating(), 4);
  EXPECT_EQ(one.Orientation(), 0u);
  // A metadata request without the EXIF kinds is not this loader's.
  TMetaDataType imageOnly = mtImage;
  EXPECT_EQ(loader.LoadMetaDataFromFile(&meta, heic, imageOnly), LOAD_ERROR);
  EXPECT_EQ(imageOnly, mtImage);
}

TEST_F(FormatLoaders, WicJpegThumbnailAndRawByContent) {
  ZEL_REQUIRE_TESTDATA();
  const QString jpg = FDir.filePath(QStringLiteral("big.jpg"));
  ASSERT_TRUE(WriteFile(jpg, CjpegFixture(FDir, 320, 240, {"-quality", "90"})));
  const QString small = FDir.filePath(QStringLiteral("small.jpg"));
  ASSERT_TRUE(WriteFile(small, CjpegFixture(FDir, 40, 30, {"-quality", "90"})));
  RunTool(QStringLiteral("exiftool"), {"-q", "-overwrite_original", "-ThumbnailImage<=" + small, jpg});
  TZELWicLoader loader;
  TBitmap32 bitmap;
  ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, jpg, LM_THUMBNAIL), LOAD_SUCCESS);
  EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(40, 30));
  ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, jpg, LM_FULLVIEW), LOAD_SUCCESS);
  EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(320, 240));
  // A raw file the TIFF plugin reads by content: its tags, orientation 0.
  const QString dng = Copy(QStringLiteral("DNG.dng"));
  RunTool(QStringLiteral("exiftool"), {"-q", "-overwrite_original", "-Orientation#=6", dng});
  TZELMetaData meta;
  TMetaDataType kinds = mtExif | mtOrientation;
  ASSERT_TRUE(loader.IsMetaDataValidFormat(dng));
  EXPECT_EQ(loader.LoadMetaDataFromFile(&meta, dng, kinds), LOAD_INCOMPLETE);
  EXPECT_TRUE(meta.HasEXIF());
  EXPECT_EQ(meta.ExifData().FOrientation, 0);
}

// --- declared sizes and load modes, every loader ------------------------------

QByteArray BigEndian32(quint32 v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  return QByteArray(bytes, 4);
}

QByteArray LittleEndian(quint32 v, int bytes) {
  QByteArray out;
  for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i));
  return out;
}

QByteArray PngChunk(const char *type, const QByteArray &payload) {
  const QByteArray body = QByteArray(type) + payload;
  quint32 crc = 0xFFFFFFFFu;
  for (char c : body) {
    crc ^= quint8(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return BigEndian32(quint32(payload.size())) + body + BigEndian32(~crc);
}

// Headers that state a side x side picture over a few bytes of data, each in
// a form its reader accepts.
QByteArray PngStating(int side) {
  const QByteArray ihdr =
      BigEndian32(quint32(side)) + BigEndian32(quint32(side)) + QByteArray("\x08\x02\0\0\0", 5);
  return QByteArray("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", ihdr) +
         PngChunk("IDAT", qCompress(QByteArray(3 * side + 1, '\0')).mid(4)) + PngChunk("IEND", {});
}

QByteArray GifStating(int side) {
  const QByteArray size = LittleEndian(quint32(side), 2) + LittleEndian(quint32(side), 2);
  return QByteArray("GIF89a") + size + QByteArray("\x80\0\0\0\0\0\xFF\xFF\xFF", 9) +
         QByteArray(",\0\0\0\0", 5) + size + QByteArray("\0\x02\x02\x44\x01\0;", 7);
}

QByteArray BmpStating(int side) {
  const QByteArray info = LittleEndian(40, 4) + LittleEndian(quint32(side), 4) +
                          LittleEndian(quint32(side), 4) + LittleEndian(1, 2) + LittleEndian(24, 2) +
                          QByteArray(24, '\0');
  return QByteArray("BM") + LittleEndian(quint32(54 + 64), 4) + LittleEndian(0, 4) + LittleEndian(54, 4) +
         info + QByteArray(64, '\x7F');
}

// A header stating a picture its data cannot fill is refused by every loader
// that takes the name, in every mode, before the picture's memory is taken
// (the data would come out grey); the flattest picture each format can
// really hold at a panorama's size loads, reduced as the mode asks.
TEST_F(FormatLoaders, DeclaredSizesAndLoadModesOfEveryLoader) {
  const std::vector<std::unique_ptr<TZELImageLoader>> loaders = FileLoaders();

  constexpr int kSide = 12000;
  for (const auto &[name, data] :
       std::vector<std::pair<QString, QByteArray>>{{"bomb.jpg", HeaderWith(8, 3, kSide, kSide, 200)},
                                                   {"bomb.png", PngStating(kSide)},
                                                   {"bomb.gif", GifStating(kSide)},
                                                   {"bomb.bmp", BmpStating(kSide)}}) {
    const QString file = Make(name, data);
    for (const auto &loader : loaders) {
      if (!loader->IsValidFormat(file)) continue;
      for (E_LOAD_MODE mode : {LM_THUMBNAIL, LM_PREVIEW, LM_FULLVIEW}) {
        SCOPED_TRACE(
            QStringLiteral("%1 %2 %3").arg(name, typeid(*loader).name(), LoadModeToText(mode)).toStdString());
        TBitmap32 bitmap;
        EXPECT_NE(loader->LoadBitmapFromFile(&bitmap, file, mode), LOAD_SUCCESS);
        EXPECT_TRUE(bitmap.Empty());
      }
    }
  }

  const QSize panorama(7200, 1800);
  QImage flat(panorama, QImage::Format_RGB32);
  flat.fill(QColor(90, 120, 150));
  const auto written = [&](const QString &name, const char *format, auto &&options) {
    const QString file = FDir.filePath(name);
    QImageWriter writer(file, format);
    options(writer);
    EXPECT_TRUE(writer.write(flat)) << name.toStdString();
    return file;
  };
  const QStringList flats = {
      written("flat.jpg", "jpeg", [](QImageWriter &w) { w.setOptimizedWrite(true); }),
      written("flat-progressive.jpg", "jpeg",
              [](QImageWriter &w) {
                w.setOptimizedWrite(true);
                w.setProgressiveScanWrite(true);
              }),
      written("flat.png", "png", [](QImageWriter &w) { w.setCompression(9); }),
      written("flat.bmp", "bmp", [](QImageWriter &) {}),
  };
  for (const QString &file : flats) {
    for (const auto &loader : loaders) {
      if (!loader->IsValidFormat(file)) continue;
      for (E_LOAD_MODE mode : {LM_THUMBNAIL, LM_PREVIEW, LM_FULLVIEW}) {
        SCOPED_TRACE(
            QStringLiteral("%1 %2 %3").arg(file, typeid(*loader).name(), LoadModeToText(mode)).toStdString());
        TBitmap32 bitmap;
        ASSERT_EQ(loader->LoadBitmapFromFile(&bitmap, file, mode), LOAD_SUCCESS);
        // The format pack decodes BMP whole.
        const bool reduces =
            !(dynamic_cast<TZELStdLoader *>(loader.get()) && file.endsWith(QLatin1String(".bmp")));
        const int d = reduces ? ReducedDecodeDenominator(panorama.width(), panorama.height(), mode) : 1;
        EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()),
                  QSize(TZELJpegDecoder::ScaledSide(panorama.width(), d),
                        TZELJpegDecoder::ScaledSide(panorama.height(), d)));
        const TColor32 c = bitmap.Pixel(bitmap.Width() / 2, bitmap.Height() / 2);
        EXPECT_NEAR(int((c >> 16) & 255), 90, 2);
        EXPECT_NEAR(int((c >> 8) & 255), 120, 2);
        EXPECT_NEAR(int(c & 255), 150, 2);
      }
    }
  }
}

// --- the common-format reader -----------------------------------------------

TEST_F(FormatLoaders, GdipReadsCommonFilesAndMetafiles) {
  ZEL_REQUIRE_TESTDATA();
  TZELGDIPLoader loader;
  QStringList samples{"BMP.bmp", "GIF.gif", "PNG.png"};
  samples += QDir(TestDataFile(QString())).entryList({"*.jpg"}, QDir::Files);
  for (const QString &sample : samples) {
    SCOPED_TRACE(sample.toStdString());
    const QString file = TestDataFile(sample);
    TBitmap32 bitmap;
    ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, file, LM_PREVIEW), LOAD_SUCCESS);
    EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), ExiftoolSize(file));
    TZELMetaData meta;
    TMetaDataType kinds = mtImage | mtExif | mtOrientation;
    loader.LoadMetaDataFromFile(&meta, file, kinds);
    EXPECT_FALSE(kinds & mtImage);
  }
  const QString wmf = Make(QStringLiteral("box.wmf"), SmallWmf(255, 0, 0));
  TBitmap32 bitmap;
  ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, wmf, LM_FULLVIEW), LOAD_SUCCESS);
  EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(100, 50));
  EXPECT_EQ(bitmap.Pixel(50, 25) & 0xFFFFFF, 0xFF0000u);
  // A name the reader accepts on content it cannot open: the size kind stays
  // for a later loader.
  const QString junk = Make(QStringLiteral("junk.png"), QByteArray(300, 'j'));
  TZELMetaData meta;
  TMetaDataType kinds = mtImage | mtExif;
  loader.LoadMetaDataFromFile(&meta, junk, kinds);
  EXPECT_TRUE(kinds & mtImage);
  EXPECT_EQ(loader.LoadBitmapFromFile(&bitmap, junk, LM_FULLVIEW), LOAD_ERROR);
}

// --- the format pack ----------------------------------------------------------

TEST_F(FormatLoaders, FormatPackReadsByContent) {
  ZEL_REQUIRE_TESTDATA();
  TZELStdLoader loader;
  struct {
    QString File;
    int Tolerance;
  } cases[] = {
      {Copy(QStringLiteral("BMP.bmp")), 0},
      {Copy(QStringLiteral("PNG.png")), 0},
      {Copy(QStringLiteral("GIF.gif")), 0},
      {Copy(QStringLiteral("ExifTool.tif")), 1},
      {Copy(QStringLiteral("Photoshop.psd")), 1},
      {Copy(QStringLiteral("PNG.png"), QStringLiteral("png-named.bmp")), 0},
      {MakeWithMagick(QStringLiteral("a.sgi")), 1},
      {MakeWithMagick(QStringLiteral("a.rgb"), {"-define", "x:y"}), 1},
      {MakeWithMagick(QStringLiteral("a.ppm")), 1},
      {MakeWithMagick(QStringLiteral("a.pbm")), 0},
      {MakeWithMagick(QStringLiteral("a.dib")), 0},
  };
  // ".rgb" means raw RGB to ImageMagick: make the SGI file under that name.
  QFile::remove(cases[7].File);
  QFile::copy(cases[6].File, cases[7].File);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File.toStdString());
    TBitmap32 bitmap;
    ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, c.File, LM_FULLVIEW), LOAD_SUCCESS);
    EXPECT_LE(ColourDifference(bitmap, ConvertToPnm(c.File)), c.Tolerance);
  }
  // DR Halo CUT, made byte by byte.
  const QString cut = Make(QStringLiteral("a.cut"), SmallCut(8, 4));
  TBitmap32 bitmap;
  ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, cut, LM_FULLVIEW), LOAD_SUCCESS);
  EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(8, 4));
  EXPECT_LE(ColourDifference(bitmap, ConvertToPnm(cut)), 0);
  // Formats without a reader here, and an enhanced metafile.
  QByteArray emf(100, '\0');
  emf.replace(40, 4, QByteArray(" EMF", 4));
  emf[44] = 0;
  for (const QString &name :
       {QStringLiteral("a.emf"), QStringLiteral("a.psp"), QStringLiteral("a.pspimage")}) {
    const QString file = Make(
        name, name.endsWith(QLatin1String("emf")) ? emf : QByteArray("Paint Shop Pro Image File\n\x1a", 27));
    EXPECT_TRUE(loader.IsValidFormat(file));
    EXPECT_EQ(loader.LoadBitmapFromFile(&bitmap, file, LM_FULLVIEW), LOAD_ERROR) << name.toStdString();
  }
}

TEST_F(FormatLoaders, FormatPackPngTransparency) {
  TZELStdLoader loader;
  // An alpha channel kept per pixel; grey without alpha opaque.
  QImage rgba(4, 2, QImage::Format_ARGB32);
  for (int x = 0; x < 4; ++x) {
    rgba.setPixel(x, 0, qRgba(10, 20, 30, x * 60));
    rgba.setPixel(x, 1, qRgba(200, 100, 50, 255));
  }
  const QString alpha = FDir.filePath(QStringLiteral("alpha.png"));
  ASSERT_TRUE(rgba.save(alpha));
  QImage grey(4, 2, QImage::Format_Grayscale8);
  grey.fill(128);
  const QString greyFile = FDir.filePath(QStringLiteral("grey.png"));
  ASSERT_TRUE(grey.save(greyFile));
  TBitmap32 bitmap;
  ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, alpha, LM_FULLVIEW), LOAD_SUCCESS);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(bitmap.Pixel(x, 0) >> 24, TColor32(x * 60));
    EXPECT_EQ(bitmap.Pixel(x, 1) >> 24, 255u);
  }
  ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, greyFile, LM_FULLVIEW), LOAD_SUCCESS);
  EXPECT_EQ(bitmap.Pixel(2, 1), Color32(128, 128, 128));
}

TEST_F(FormatLoaders, FormatPackMetadataOnEveryFile) {
  ZEL_REQUIRE_TESTDATA();
  TZELStdLoader loader;
  for (const QString &sample : QDir(TestDataFile(QString())).entryList(QDir::Files)) {
    SCOPED_TRACE(sample.toStdString());
    TZELMetaData meta;
    TMetaDataType kinds = kMetaDataAllKinds | mtICC;
    const E_LOAD_RESULT r = loader.LoadMetaDataFromFile(&meta, TestDataFile(sample), kinds);
    EXPECT_TRUE(r == LOAD_SUCCESS || r == LOAD_INCOMPLETE);
    EXPECT_FALSE(kinds & (mtSystem | mtZEL));
    EXPECT_TRUE(kinds & mtExif);  // not this loader's kind
  }
  struct {
    const char *Sample;
    TMetaDataType Gone;
  } cases[] = {{"IPTC.jpg", mtIPTC}, {"XMP.jpg", mtXMP}, {"ExifTool.jpg", mtXMP | mtIPTC | mtICC}};
  for (const auto &c : cases) {
    TZELMetaData meta;
    TMetaDataType kinds = kMetaDataAllKinds | mtICC;
    loader.LoadMetaDataFromFile(&meta, TestDataFile(QLatin1String(c.Sample)), kinds);
    EXPECT_EQ(kinds & c.Gone, 0) << c.Sample;
  }
  TZELMetaData meta;
  TMetaDataType kinds = mtZEL;
  EXPECT_EQ(loader.LoadMetaDataFromFile(&meta, Make(QStringLiteral("x.unknown"), "x"), kinds), LOAD_SUCCESS);
  EXPECT_EQ(loader.LoadMetaDataFromFile(nullptr, TestDataFile(QStringLiteral("PNG.png")), kinds),
            LOAD_INVALID_FILE_FORMAT);
}

TEST_F(FormatLoaders, FormatPackWritesTheNamedFormat) {
  TZELStdLoader loader;
  TBitmap32 bitmap(6, 4);
  bitmap.Clear(Color32(10, 200, 30));
  struct {
    const char *Name;
    E_LOAD_RESULT Result;
    const char *Format;
  } cases[] = {{"a.bmp", LOAD_SUCCESS, "bmp"},   {"a.dib", LOAD_SUCCESS, "bmp"},
               {"a.png", LOAD_SUCCESS, "png"},   {"a.tif", LOAD_SUCCESS, "tiff"},
               {"a.tiff", LOAD_SUCCESS, "tiff"}, {"a.gif", LOAD_ERROR, ""},
               {"a.psd", LOAD_ERROR, ""}};
  for (const auto &c : cases) {
    const QString file = FDir.filePath(QLatin1String(c.Name));
    EXPECT_EQ(loader.SaveToFile(bitmap, nullptr, file), c.Result) << c.Name;
    if (c.Result == LOAD_SUCCESS) {
      QImageReader reader(file);
      reader.setDecideFormatFromContent(true);
      EXPECT_EQ(reader.format(), QByteArray(c.Format)) << c.Name;
    } else {
      EXPECT_FALSE(QFile::exists(file));
    }
  }
  const QString thumb = ThumbPath() + QStringLiteral("/x/t.jpg") + ThumbExt();
  EXPECT_EQ(loader.SaveThumbFile(bitmap, thumb, 92), LOAD_SUCCESS);
  TBitmap32 back;
  EXPECT_EQ(loader.LoadThumbFile(back, thumb), LOAD_SUCCESS);
  EXPECT_TRUE(SamePixels(back, bitmap));
}

// --- the wide-format loader ---------------------------------------------------

TEST_F(FormatLoaders, RawFilesAgainstLibRawsOwnTool) {
  ZEL_REQUIRE_TESTDATA();
  TZELiemLoader loader;
  // A DNG whose raw data is all there, made here: developed as LibRaw's own
  // tool develops it, at full and half size.
  {
    const QString file = Make(QStringLiteral("made.dng"), DngWithPreview(480, 640, 160, 120));
    for (const bool full : {false, true}) {
      TBitmap32 bitmap;
      ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, file, full ? LM_FULLVIEW : LM_PREVIEW), LOAD_SUCCESS);
      RunDcrawEmu(full ? QStringList{"-w", file} : QStringList{"-w", "-h", file});
      const TPnm reference = ParsePnm(ReadFileBytes(file + ".ppm"));
      EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), full ? QSize(480, 640) : QSize(240, 320));
      EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(reference.Width, reference.Height));
      EXPECT_LE(ColourDifference(bitmap, reference), 1);
    }
  }
  // The samples are cut down to a few KB: their raw data is not there, so
  // there is no picture to develop, which is said, in either mode; their
  // metadata is read all the same.
  const struct {
    const char *Sample, *Says;
  } cut[] = {
      {"DNG.dng", "the file holds at most 1168 bytes of raw data, less than its picture of 3516 x 2328"},
      {"Nikon.nef", "the file holds at most 4812 bytes of raw data, less than its picture of 3040 x 2014"},
      {"Panasonic.rw2", "the file holds at most 22 bytes of raw data, less than its picture of 3724 x 2754"},
      {"FujiFilm.raf", "the file holds at most 44 bytes of raw data, less than its picture of 4352 x 1444"},
      {"CanonRaw.cr2", "LibRaw finds no raw picture in it: the file holds at most 28 bytes of picture data"}};
  for (const auto &c : cut) {
    SCOPED_TRACE(c.Sample);
    const QString file = Copy(QLatin1String(c.Sample));
    for (const E_LOAD_MODE mode : {LM_PREVIEW, LM_FULLVIEW}) {
      TBitmap32 bitmap;
      ClearLoadFailureReason();
      EXPECT_EQ(loader.LoadBitmapFromFile(&bitmap, file, mode), LOAD_ERROR);
      EXPECT_TRUE(bitmap.Empty());
      EXPECT_TRUE(LoadFailureReason().startsWith(QLatin1String(c.Says))) << LoadFailureReason().toStdString();
    }
    TZELMetaData meta;
    TMetaDataType kinds = mtExif;
    loader.LoadMetaDataFromFile(&meta, file, kinds);
    EXPECT_TRUE(meta.HasEXIF());
    EXPECT_FALSE(meta.ExifData().FCameraModel.isEmpty());
    EXPECT_EQ(meta.ExifData().FOrientation, 0);
  }
  // The camera's own thumbnail: these cut-down samples carry stubs that are
  // no JPEG (exiftool says so too), which is a clean refusal.
  TBitmap32 thumb;
  for (const char *sample : {"Nikon.nef", "DNG.dng"}) {
    EXPECT_EQ(loader.LoadBitmapFromFile(&thumb, Copy(QLatin1String(sample)), LM_EXCLUSIVE_THUMBNAIL),
              LOAD_ERROR);
    EXPECT_TRUE(thumb.Empty());
  }
}

// The samples are cut down to a few KB: with zeros after them, as many as
// their pictures need at the least, LibRaw decodes most of each picture
// from data that says nothing, and its decoders leave the rest unread:
// what the memory they read or leave held before must not show, in either
// loader that develops raw files.
TEST_F(FormatLoaders, RawPicturesDoNotDependOnWhatMemoryHeld) {
  ZEL_REQUIRE_TESTDATA();
  TZELiemLoader wide;
  TZELCanonLoader canon;
  const auto padded = [&](const char *sample, const QString &as) {
    return Make(as, ReadFileBytes(TestDataFile(QLatin1String(sample))) + QByteArray(32 << 10, '\0'));
  };
  struct {
    QString File;
    std::function<E_LOAD_RESULT(TBitmap32 &, const QString &)> Load;
  } cases[] = {
      {padded("DNG.dng", QStringLiteral("DNG.dng")),
       [&](TBitmap32 &b, const QString &f) { return wide.LoadBitmapFromFile(&b, f, LM_PREVIEW); }},
      {padded("Panasonic.rw2", QStringLiteral("Panasonic.rw2")),
       [&](TBitmap32 &b, const QString &f) { return wide.LoadBitmapFromFile(&b, f, LM_PREVIEW); }},
      {padded("Nikon.nef", QStringLiteral("Nikon.nef")),
       [&](TBitmap32 &b, const QString &f) { return wide.LoadBitmapFromFile(&b, f, LM_PREVIEW); }},
      {padded("DNG.dng", QStringLiteral("DNG.CR2")),
       [&](TBitmap32 &b, const QString &f) { return canon.LoadFromValidFile(b, f, LM_FULLVIEW); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File.toStdString());
    TBitmap32 first, second;
    DirtyTheHeap(1);
    ASSERT_EQ(c.Load(first, c.File), LOAD_SUCCESS);
    DirtyTheHeap(2);
    ASSERT_EQ(c.Load(second, c.File), LOAD_SUCCESS);
    EXPECT_TRUE(SamePixels(first, second));
  }
}

// The camera's JPEG inside a raw file: whole, it is the picture exiftool
// extracts; when the file ends inside it, it is refused rather than decoded
// with whatever its buffer held after the end.
TEST_F(FormatLoaders, RawThumbnailsThatRunPastTheEndAreRefused) {
  ZEL_REQUIRE_TESTDATA();
  const QString whole = Copy(QStringLiteral("Panasonic.rw2"));
  const QString jpeg = FDir.filePath(QStringLiteral("embedded.jpg"));
  ASSERT_TRUE(WriteFile(jpeg, RunTool(QStringLiteral("exiftool"), {"-b", "-JpgFromRaw", whole})));
  TBitmap32 thumb;
  QString error;
  ASSERT_TRUE(TZELRawDecoder::Thumbnail(whole, thumb, &error)) << error.toStdString();
  EXPECT_LE(ColourDifference(thumb, ParsePnm(RunTool(QStringLiteral("djpeg"), {"-pnm", jpeg}))), 1);
  // The file ends 21 bytes before its embedded JPEG does.
  const QString cut = Make(QStringLiteral("cut.rw2"), ReadFileBytes(whole).left(12300));
  TBitmap32 none;
  DirtyTheHeap(1);
  EXPECT_FALSE(TZELRawDecoder::Thumbnail(cut, none, &error));
  EXPECT_EQ(error, QStringLiteral("the raw file's thumbnail is cut short"));
  EXPECT_TRUE(none.Empty());
}

TEST_F(FormatLoaders, WideFormatOtherFiles) {
  ZEL_REQUIRE_TESTDATA();
  TZELiemLoader loader;
  TBitmap32 bitmap;
  const QString jp2 = Copy(QStringLiteral("Jpeg2000.jp2"));
  ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, jp2, LM_FULLVIEW), LOAD_SUCCESS);
  EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(16, 16));
  const QString reference = FDir.filePath(QStringLiteral("jp2.ppm"));
  RunTool(QStringLiteral("opj_decompress"), {"-i", jp2, "-o", reference});
  EXPECT_LE(ColourDifference(bitmap, ParsePnm(ReadFileBytes(reference))), 1);
  const QString psd = Copy(QStringLiteral("Photoshop.psd"));
  ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, psd, LM_FULLVIEW), LOAD_SUCCESS);
  EXPECT_LE(ColourDifference(bitmap, ConvertToPnm(psd)), 1);
  // A JPEG's metadata through this loader: orientation 0, the file's value
  // kept apart; the system thumbnail of a JPEG goes through the TIFF reader
  // and fails, leaving the mutex free for the next call.
  const QString jpg = Copy(QStringLiteral("Canon.jpg"));
  RunTool(QStringLiteral("exiftool"), {"-q", "-overwrite_original", "-Orientation#=6", jpg});
  TZELMetaData meta;
  TMetaDataType kinds = mtExif | mtOrientation | mtImage;
  loader.LoadMetaDataFromFile(&meta, jpg, kinds);
  EXPECT_EQ(meta.ExifData().FOrientation, 0);
  EXPECT_EQ(meta.ExifData().FOrgOrientation, 6);
  EXPECT_EQ(loader.LoadBitmapFromFile(&bitmap, jpg, LM_EXCLUSIVE_THUMBNAIL), LOAD_ERROR);
  EXPECT_EQ(loader.LoadBitmapFromFile(&bitmap, jpg, LM_FULLVIEW), LOAD_SUCCESS);
  TMetaDataType none = mtXMP;
  EXPECT_EQ(loader.LoadMetaDataFromFile(&meta, jpg, none), LOAD_ERROR);
}

TEST(ExifDates, ParseExifDateTime) {
  const QDateTime expected(QDate(2011, 7, 4), QTime(18, 30, 5));
  EXPECT_EQ(ParseExifDateTime(QStringLiteral("2011:07:04 18:30:05")), expected);
  EXPECT_EQ(ParseExifDateTime(QStringLiteral("2011-07-04 18:30:05")), expected);
  for (const char *bad :
       {"0000:00:00 00:00:00", "2011:13:04 18:30:05", "2011:06:31 10:00:00", "", "2011:07:04"})
    EXPECT_FALSE(ParseExifDateTime(QLatin1String(bad)).isValid()) << bad;
}

TEST(ExifFields, CodeTablesOfTheWideFormatLoader) {
  struct {
    qint32 Tag;
    qint64 Code;
    QString TExifData::*Field;
    const char *Expected;
  } cases[] = {{41996, 4, &TExifData::FSubjectDistanceRange, ""},
               {41996, 1, &TExifData::FSubjectDistanceRange, "Macro"},
               {41990, 3, &TExifData::FSceneCapture, "Night Scene"},
               {41994, 2, &TExifData::FSharpness, "Hard"},
               {41993, 3, &TExifData::FSaturation, ""},
               {41987, 1, &TExifData::FWhiteBalance, "Manual"}};
  for (const auto &c : cases) {
    TZELMetaData meta;
    TExifTag &t = meta.ExifList.Add();
    t.TagId = c.Tag;
    t.Directory = eiExif;
    t.TagType = TExifTagType::ettShort;
    t.TiffType = 3;
    t.Value = c.Code;
    FillExifFromImageEn(meta);
    EXPECT_EQ(meta.ExifData().*c.Field, QLatin1String(c.Expected)) << c.Tag << " " << c.Code;
  }
}

// Each library's decodes of the wide-format loader wait for every other
// holder of that library's named mutex (another object of the name stands
// for another thread or process), and for no other library's.
TEST_F(FormatLoaders, WideFormatDecodesRunOneAfterTheOther) {
  ZEL_REQUIRE_TESTDATA();
  const struct {
    const char *File, *Lock;
  } cases[] = {
      {"Photoshop.psd", kMagickLockName}, {"Jpeg2000.jp2", kOpenJpegLockName}, {"made.dng", kLibRawLockName}};
  // A DNG whose raw data is all there (the sample's is cut away).
  const QString made = Make(QStringLiteral("made.dng"), DngWithPreview(480, 640, 160, 120));
  TZELiemLoader loader;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File);
    const QString file =
        QLatin1String(c.File) == QLatin1String("made.dng") ? made : Copy(QLatin1String(c.File));
    // The other libraries' mutexes held: the decode goes on.
    {
      std::vector<std::unique_ptr<TZELMutex>> others;
      for (const auto &other : cases)
        if (other.Lock != c.Lock) {
          others.push_back(std::make_unique<TZELMutex>(QLatin1String(other.Lock)));
          others.back()->lock();
        }
      TBitmap32 bitmap;
      EXPECT_EQ(loader.LoadBitmapFromFile(&bitmap, file, LM_PREVIEW), LOAD_SUCCESS);
      for (auto &other : others) other->unlock();
    }
    // Its own held: it waits.
    TZELMutex own{QLatin1String(c.Lock)};
    own.lock();
    std::atomic<bool> done{false};
    std::thread worker([&] {
      TBitmap32 bitmap;
      EXPECT_EQ(loader.LoadBitmapFromFile(&bitmap, file, LM_PREVIEW), LOAD_SUCCESS);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load());
    own.unlock();
    worker.join();
    EXPECT_TRUE(done.load());
  }
}

// The same across processes: a decode in a child process waits while this
// one holds its library's mutex, and goes on once it is let go.
TEST_F(FormatLoaders, WideFormatDecodesWaitForAnotherProcess) {
  ZEL_REQUIRE_TESTDATA();
  const QString file = Copy(QStringLiteral("Jpeg2000.jp2"));
  TZELMutex held{QLatin1String(kOpenJpegLockName)};
  held.lock();
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("ZEL_WIDE_FORMAT_FILE"), file);
  child.setProcessEnvironment(environment);
  child.start(
      QCoreApplication::applicationFilePath(),
      {"--gtest_filter=FormatLoaders.DISABLED_WideFormatDecodeInAChild", "--gtest_also_run_disabled_tests"});
  ASSERT_TRUE(child.waitForStarted(10000));
  QByteArray output;
  while (!output.contains("ready\n") && child.waitForReadyRead(30000))
    output += child.readAllStandardOutput();
  ASSERT_TRUE(output.contains("ready\n")) << output.toStdString();
  // The child is at its decode: it must still be waiting.
  EXPECT_FALSE(child.waitForFinished(500));
  output += child.readAllStandardOutput();
  EXPECT_FALSE(output.contains("decoded")) << output.toStdString();
  held.unlock();
  ASSERT_TRUE(child.waitForFinished(30000));
  output += child.readAllStandardOutput();
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("decoded 16x16")) << output.toStdString();
}

// Run by the test above in a process of its own.
TEST_F(FormatLoaders, DISABLED_WideFormatDecodeInAChild) {
  const QString file = qEnvironmentVariable("ZEL_WIDE_FORMAT_FILE");
  ASSERT_FALSE(file.isEmpty());
  TZELiemLoader loader;
  std::printf("ready\n");
  std::fflush(stdout);
  TBitmap32 bitmap;
  ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, file, LM_FULLVIEW), LOAD_SUCCESS);
  std::printf("decoded %dx%d\n", bitmap.Width(), bitmap.Height());
  std::fflush(stdout);
}

// While another program of the suite holds ImageMagick's mutex (its decode
// of a large Photoshop picture), a camera raw file's thumbnail, its
// develop and its camera thumbnail alike, is made at once: LibRaw's work
// waits for nothing of ImageMagick's.
TEST_F(FormatLoaders, RawThumbnailsAreNotHeldBehindAnotherProcesssImageMagick) {
  ZEL_REQUIRE_TESTDATA();
  const QString raw = Copy(QStringLiteral("Nikon.nef"));
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=FormatLoaders.DISABLED_ImageMagicksMutexHeldInAChild",
               "--gtest_also_run_disabled_tests"});
  ASSERT_TRUE(child.waitForStarted(10000));
  const auto stop = qScopeGuard([&] {
    child.closeWriteChannel();
    if (!child.waitForFinished(30000)) child.kill();
  });
  QByteArray output;
  while (!output.contains("held\n") && child.waitForReadyRead(30000)) output += child.readAllStandardOutput();
  ASSERT_TRUE(output.contains("held\n")) << output.toStdString();
  {
    TNamedLock mine(kMagickLockName);
    ASSERT_FALSE(mine.try_lock()) << "the child does not hold ImageMagick's mutex";
  }
  TZELiemLoader loader;
  // The sample holds no camera thumbnail LibRaw reads, and its raw data is
  // cut away: each look answers at once all the same, the develop refusing
  // the file.
  for (const auto &[mode, loads] :
       {std::pair{LM_THUMBNAIL, false}, std::pair{LM_EXCLUSIVE_THUMBNAIL, false}}) {
    SCOPED_TRACE(LoadModeToText(mode).toStdString());
    std::atomic<bool> done{false};
    E_LOAD_RESULT result = LOAD_ERROR;
    std::thread worker([&] {
      TBitmap32 bitmap;
      result = loader.LoadBitmapFromFile(&bitmap, raw, mode);
      done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, kExpectedWithinMs))
        << "the raw file waited for ImageMagick's mutex";
    worker.join();
    EXPECT_EQ(result == LOAD_SUCCESS, loads);
  }
}

// Run by the test above in a process of its own: holds ImageMagick's mutex
// until its input ends.
TEST_F(FormatLoaders, DISABLED_ImageMagicksMutexHeldInAChild) {
  TZELMutex held{QLatin1String(kMagickLockName)};
  held.lock();
  std::printf("held\n");
  std::fflush(stdout);
  char ignored[64];
  while (std::fread(ignored, 1, sizeof ignored, stdin) > 0) {
  }
  held.unlock();
}

// A decode of the wide-format loader whose call is given up while another
// holds the loader's mutex (another thread's or program's decode of a
// hostile file, here this test) returns at once without decoding, and says
// it was given up, so its caller asks for it again rather than holding the
// file for a failure; one given up before the mutex comes free is not run
// once it has it. Raw files (LibRaw), ImageMagick's and JPEG 2000 alike,
// each waiting for its library's mutex.
TEST_F(FormatLoaders, WideFormatDecodesGivenUpWhileTheyWaitAreNotRun) {
  ZEL_REQUIRE_TESTDATA();
  const QString made = Make(QStringLiteral("made.dng"), DngWithPreview(480, 640, 160, 120));
  for (const auto &[name, lockName] :
       {std::pair{"made.dng", kLibRawLockName}, std::pair{"Photoshop.psd", kMagickLockName},
        std::pair{"Jpeg2000.jp2", kOpenJpegLockName}}) {
    SCOPED_TRACE(name);
    const QString file = QLatin1String(name) == QLatin1String("made.dng") ? made : Copy(QLatin1String(name));
    TZELiemLoader loader;
    {
      TBitmap32 bitmap;
      ASSERT_EQ(loader.LoadBitmapFromFile(&bitmap, file, LM_PREVIEW), LOAD_SUCCESS) << "the file decodes";
    }
    for (const bool heldMeanwhile : {true, false}) {
      SCOPED_TRACE(heldMeanwhile ? "the mutex held by another" : "the mutex free");
      TZELMutex other{QLatin1String(lockName)};
      if (heldMeanwhile) other.lock();
      const auto flag = std::make_shared<TCancelFlag>();
      std::mutex mutex;
      std::condition_variable returned;
      bool done = false;
      E_LOAD_RESULT result = LOAD_SUCCESS;
      int width = -1;
      // With the mutex free, the call is given up before it starts: raised
      // after, a small file could be decoded before the flag goes up.
      if (!heldMeanwhile) flag->Raise();
      std::thread worker([&] {
        const TCancelScope scope(flag);
        TBitmap32 bitmap;
        const E_LOAD_RESULT answer = loader.LoadBitmapFromFile(&bitmap, file, LM_PREVIEW);
        std::lock_guard lock(mutex);
        result = answer;
        width = bitmap.Width();
        done = true;
        returned.notify_all();
      });
      if (heldMeanwhile) flag->Raise();
      bool inTime = false;
      {
        std::unique_lock lock(mutex);
        inTime = returned.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
      }
      if (heldMeanwhile) other.unlock();
      worker.join();
      EXPECT_TRUE(inTime) << "the decode waited on for the mutex after its call was given up";
      EXPECT_EQ(result, LOAD_ABANDONED);
      EXPECT_EQ(width, 0) << "a decode given up delivered a picture";
    }
  }
}

// Copies of a DNG turned by their EXIF orientation, also under other raw
// names, come out upright through the default loader list.
TEST_F(FormatLoaders, RawCopiesComeOutUprightThroughTheChain) {
  ZEL_REQUIRE_TESTDATA();
  ClearImageLoaders();
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  RegisterImageLoader(std::make_unique<TZELWicLoader>());
  RegisterImageLoader(std::make_unique<TZELiemLoader>());
  RegisterImageLoader(std::make_unique<TZELStdLoader>());
  for (const int orientation : {1, 3, 6, 8})
    for (const char *name : {"o.dng", "o.nef", "o.cr2"}) {
      SCOPED_TRACE(std::to_string(orientation) + name);
      const QString file = Make(QLatin1String(name), DngWithPreview(480, 640, 160, 120));
      RunTool(QStringLiteral("exiftool"),
              {"-q", "-overwrite_original", QStringLiteral("-Orientation#=%1").arg(orientation), file});
      TBitmap32 bitmap;
      TZELMetaData meta;
      ASSERT_EQ(LoadImageFileOriented(bitmap, file, &meta, QString(), LM_PREVIEW, kMetaDataAllKinds),
                LOAD_SUCCESS);
      RunDcrawEmu({"-w", "-h", file});
      const TPnm reference = ParsePnm(ReadFileBytes(file + ".ppm"));
      EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(reference.Width, reference.Height));
      EXPECT_LE(ColourDifference(bitmap, reference), 1);
    }
  ClearImageLoaders();
}

// --- ImageMagick on its leash ---------------------------------------------------

TEST_F(FormatLoaders, ImageMagickRunsOnlyItsAllowedCoders) {
  // Programs ImageMagick would hand files to, recording any call.
  const QString bin = FDir.filePath(QStringLiteral("bin"));
  QDir().mkpath(bin);
  const QString marker = FDir.filePath(QStringLiteral("called"));
  for (const char *program : {"gs", "dcraw", "ufraw-batch", "rsvg-convert", "inkscape", "curl", "wget"}) {
    const QString script = bin + QLatin1Char('/') + QLatin1String(program);
    WriteFile(script,
              QStringLiteral("#!/bin/sh\necho %1 >> '%2'\n").arg(QLatin1String(program), marker).toUtf8());
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  const QByteArray savedPath = qgetenv("PATH");
  qputenv("PATH", bin.toUtf8() + ':' + savedPath);
  const QString secret = Make(QStringLiteral("secret.png"), QByteArray());
  QImage(2, 2, QImage::Format_RGB32).save(secret);
  const QByteArray postscript =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nnewpath 0 0 moveto showpage\n";
  const QByteArray mvg = "push graphic-context\nviewbox 0 0 10 10\nimage over 0,0 10,10 '" + secret.toUtf8() +
                         "'\npop graphic-context\n";
  const QByteArray msl = "<?xml version=\"1.0\"?><image><read filename=\"" + secret.toUtf8() + "\"/></image>";
  const QByteArray svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"10\" height=\"10\"><image xlink:href=\"" +
      secret.toUtf8() + "\" width=\"10\" height=\"10\"/></svg>";
  QByteArray raw;
  if (QFileInfo::exists(TestDataFile(QStringLiteral("Nikon.nef"))))
    ReadWholeFile(TestDataFile(QStringLiteral("Nikon.nef")), raw);
  TZELStdLoader pack;
  TZELiemLoader wide;
  TZELGDIPLoader common;
  struct {
    TZELImageLoader *Loader;
    const char *Name;
    QByteArray Content;
  } cases[] = {{&pack, "ps.tif", postscript}, {&wide, "raw.ppm", raw},       {&wide, "mvg.ppm", mvg},
               {&wide, "msl.psd", msl},       {&wide, "svg.tga", svg},       {&pack, "mvg.pbm", mvg},
               {&pack, "svg.sgi", svg},       {&pack, "ps.psd", postscript}, {&common, "ps.wmf", postscript},
               {&wide, "ps.pcx", postscript}, {&wide, "ps.dcm", postscript}};
  for (const auto &c : cases) {
    if (c.Content.isEmpty()) continue;
    const QString file = Make(QLatin1String(c.Name), c.Content);
    TBitmap32 bitmap;
    EXPECT_EQ(c.Loader->LoadBitmapFromFile(&bitmap, file, LM_FULLVIEW), LOAD_ERROR) << c.Name;
  }
  // Asked directly, coders outside the list are refused.
  TBitmap32 bitmap;
  for (const char *coder : {"PS", "EPS", "MVG", "MSL", "SVG", "TEXT", "URL", "DNG", "EPHEMERAL"})
    EXPECT_FALSE(MagickDecode(postscript, QLatin1String(coder), bitmap)) << coder;
  EXPECT_FALSE(MagickDecode(postscript, QStringLiteral("TIFF"), bitmap));
  qputenv("PATH", savedPath);
  EXPECT_FALSE(QFile::exists(marker)) << ReadFileBytes(marker).toStdString();
}

// --- hostile files ----------------------------------------------------------------

// Every real file, whole and cut short, under one name for each decoder
// path of each loader (the content decides past the name): a clean answer,
// never a crash.
TEST_F(FormatLoaders, EveryFileUnderEveryDecoderName) {
  ZEL_REQUIRE_TESTDATA();
  TZELWicLoader wic;
  TZELGDIPLoader gdip;
  TZELStdLoader pack;
  TZELiemLoader wide;
  struct {
    TZELImageLoader *Loader;
    QStringList Extensions;
  } loaders[] = {
      {&wic, {".png", ".tif", ".webp", ".heic"}},
      {&gdip, {".png", ".wmf"}},
      {&pack, {".bmp", ".cut", ".dib", ".emf"}},
      {&wide, {".nef", ".jp2", ".psd", ".tga", ".pcx", ".dcm", ".ppm", ".pcd"}},
  };
  int answers = 0;
  for (const QString &sample : QDir(TestDataFile(QString())).entryList(QDir::Files)) {
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(TestDataFile(sample), data));
    for (const QByteArray &content : {data, data.left(data.size() / 2)}) {
      const QString base = FDir.filePath(QStringLiteral("h"));
      for (const auto &l : loaders)
        for (const QString &extension : l.Extensions) {
          const QString file = base + extension;
          ASSERT_TRUE(WriteFile(file, content));
          TBitmap32 bitmap;
          const E_LOAD_RESULT r = l.Loader->LoadBitmapFromFile(&bitmap, file, LM_PREVIEW);
          EXPECT_TRUE(r == LOAD_SUCCESS || r == LOAD_ERROR)
              << sample.toStdString() << extension.toStdString();
          if (r == LOAD_SUCCESS) {
            EXPECT_FALSE(bitmap.Empty());
          }
          TZELMetaData meta;
          TMetaDataType kinds = mtImage | mtExif | mtOrientation;
          l.Loader->LoadMetaDataFromFile(&meta, file, kinds);
          QFile::remove(file);
          ++answers;
        }
    }
  }
  EXPECT_GT(answers, 1000);
}

// A 2 x 2 grey TIFF whose first directory also holds a tag libtiff does not
// know (37393), which it warns about on every read.
// A 2 x 2 grey TIFF carrying tags libtiff does not know: private ones
// (37393, TIFF/EP's image number, and three of the 50000s, as camera raw
// files carry) and two public ones.
QByteArray TiffWithUnknownTags() {
  QByteArray tiff("II*\0\x08\0\0\0", 8);
  auto u16 = [&](quint16 v) { tiff.append(char(v & 255)).append(char(v >> 8)); };
  auto u32 = [&](quint32 v) { u16(quint16(v & 0xFFFF)), u16(quint16(v >> 16)); };
  const struct {
    quint16 Tag, Type;
    quint32 Value;
  } entries[] = {{256, 3, 2},   {257, 3, 2},   {258, 3, 8},   {262, 3, 1},  {273, 4, 0},
                 {277, 3, 1},   {278, 3, 2},   {279, 4, 4},   {9001, 3, 1}, {9002, 3, 2},
                 {37393, 3, 7}, {50001, 3, 1}, {50002, 3, 2}, {50003, 3, 3}};
  const quint16 count = quint16(std::size(entries));
  const quint32 pixels = 8 + 2 + count * 12 + 4;
  u16(count);
  for (const auto &e : entries) {
    u16(e.Tag), u16(e.Type), u32(1);
    const quint32 value = e.Tag == 273 ? pixels : e.Value;
    if (e.Type == 3)
      u16(quint16(value)), u16(0);
    else
      u32(value);
  }
  u32(0);
  tiff.append("\x10\x40\x80\xC0", 4);
  return tiff;
}

// Run only as the child of the next case: loads two such TIFFs on a thread
// of its own through Lumivue's chain (picture and size) and prints what the
// log got.
TEST_F(FormatLoaders, TiffMessagesChild) {
  if (!qEnvironmentVariableIsSet("ZEL_TIFF_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  TCustomLog log;
  log.Files().Clear();
  log.SetThread_Translation_Requests(false);
  log.Start();
  ClearImageLoaders();
  RegisterLoaderOrder(LumivueLoaderOrder(QString::fromLatin1(kLumivueDefaultLoaders)));
  for (const char *name : {"odd.tif", "again.tif"}) {
    const QString file = Make(QLatin1String(name), TiffWithUnknownTags());
    E_LOAD_RESULT result = LOAD_ERROR;
    TBitmap32 bitmap;
    TZELMetaData meta;
    std::thread([&] { result = ZELLoadImageFromFile(&bitmap, &meta, file, LM_FULLVIEW, mtImage); }).join();
    std::printf("loaded %s %d %dx%d\n", name, int(result), bitmap.Width(), bitmap.Height());
  }
  for (const TLogRecordPtr &r : log.LogEvents()) std::printf("log: %s\n", qPrintable(r->Unlocalised));
  ClearImageLoaders();
}

// What libtiff finds odd in a file goes to the log, never to stderr, from
// whichever thread reads it: one line a load, naming the file, however
// often the loaders open it; unknown private tags, which every camera raw
// file carries, not at all.
TEST_F(FormatLoaders, TiffMessagesGoToTheLogNotToStderr) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ZEL_TIFF_CHILD"), QStringLiteral("1"));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=*TiffMessagesChild")});
  ASSERT_TRUE(child.waitForFinished(120000)) << "the child did not end";
  const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
  const QString err = QString::fromLocal8Bit(child.readAllStandardError());
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("loaded odd.tif 1 2x2"))) << out.toStdString();
  QStringList tiffLines;
  for (const QString &line : out.split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("log: ")) && line.contains(QLatin1String("TIFF"))) tiffLines << line;
  ASSERT_EQ(tiffLines.size(), 2) << out.toStdString();
  for (int i = 0; i < 2; ++i) {
    const QString &line = tiffLines[i];
    EXPECT_TRUE(line.contains(QLatin1String(i == 0 ? "/odd.tif: " : "/again.tif: "))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("Unknown field with tag 9001"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("more)")))
        << "the other notices counted: " << line.toStdString();
  }
  for (const char *tag : {"37393", "50001", "50002", "50003"})
    EXPECT_FALSE(out.contains(QLatin1String(tag))) << tag << "\n" << out.toStdString();
  EXPECT_FALSE(err.contains(QStringLiteral("TIFF"))) << err.toStdString();
}

// --- the pixel budget ------------------------------------------------------

// Every loader holds a full load to the pixel budget before it decodes, in
// every format it takes: a picture of exactly the budget loads whole, one
// pixel more is refused with the budget's reason. Camera raw files (their
// pixel data cut in the samples) are refused before LibRaw unpacks them.
TEST_F(FormatLoaders, EveryFormatIsHeldToThePixelBudget) {
  const std::vector<std::unique_ptr<TZELImageLoader>> loaders = FileLoaders();
  const QSize size(120, 90);
  QImage picture(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) picture.setPixel(x, y, qRgb(2 * x, 2 * y, 90));
  QStringList files = {Make("p.jp2", EmptyJpeg2000(size.width(), size.height(), 3))};
  for (const char *format : {"jpg", "png", "bmp", "tif"}) {
    const QString file = FDir.filePath(QStringLiteral("p.") + QLatin1String(format));
    ASSERT_TRUE(picture.save(file, format)) << format;
    files << file;
  }
  for (const char *format : {"gif", "psd", "pcx", "tga", "sgi", "ppm"}) {
    const QString file = FDir.filePath(QStringLiteral("m.") + QLatin1String(format));
    RunTool(MagickConvert(), {"-size", "120x90", "gradient:#d02040-#20c0f0", file});
    ASSERT_TRUE(QFile::exists(file)) << format;
    files << file;
  }
  int checked = 0;
  for (const QString &file : files)
    for (const auto &loader : loaders) {
      if (!loader->IsValidFormat(file)) continue;
      SCOPED_TRACE(QStringLiteral("%1 %2").arg(file, typeid(*loader).name()).toStdString());
      TBitmap32 bitmap;
      if (loader->LoadBitmapFromFile(&bitmap, file, LM_FULLVIEW) != LOAD_SUCCESS) continue;
      ASSERT_EQ(QSize(bitmap.Width(), bitmap.Height()), size);
      {
        const TPixelBudgetScope budget(int64_t(size.width()) * size.height());
        EXPECT_EQ(loader->LoadBitmapFromFile(&bitmap, file, LM_FULLVIEW), LOAD_SUCCESS);
        SetPixelBudget(int64_t(size.width()) * size.height() - 1);
        ClearPixelBudgetRefusal();
        TBitmap32 refused;
        EXPECT_NE(loader->LoadBitmapFromFile(&refused, file, LM_FULLVIEW), LOAD_SUCCESS);
        EXPECT_TRUE(refused.Empty());
        EXPECT_TRUE(PixelBudgetRefusal().contains("MaxMegapixels")) << PixelBudgetRefusal().toStdString();
      }
      ++checked;
    }
  EXPECT_GE(checked, 20);

  const TPixelBudgetScope budget(1000);
  TZELiemLoader wide;
  for (const char *raw : {"DNG.dng", "Nikon.nef"}) {
    const QString file = Copy(QLatin1String(raw));
    ClearPixelBudgetRefusal();
    TBitmap32 bitmap;
    EXPECT_NE(wide.LoadBitmapFromFile(&bitmap, file, LM_FULLVIEW), LOAD_SUCCESS) << raw;
    EXPECT_TRUE(PixelBudgetRefusal().contains("MaxMegapixels")) << raw;
  }
}

// What a decoder takes for the whole picture is held to the budget, not
// only what the file states: a HEIF grid's canvas, which libheif makes from
// the grid's data whatever its size property says (here a 300 x 200 canvas
// stated 16 x 16), and a camera raw file's sensor data, which LibRaw holds
// whole for a half-size develop too. Each is refused before it is decoded,
// with the budget's reason.
TEST_F(FormatLoaders, PicturesLargerThanStatedAreHeldToThePixelBudget) {
  const QString tile = FDir.filePath(QStringLiteral("tile.heic"));
  RunTool(QStringLiteral("heif-enc"), {"-q", "90", "-o", tile, MakeWithMagick(QStringLiteral("tile.png"))});
  QFile tileFile(tile);
  ASSERT_TRUE(tileFile.open(QIODevice::ReadOnly));
  const QString grid = Make(QStringLiteral("grid.heic"), bombs::HeifGrid(tileFile.readAll(), 300, 200, 16));
  TZELWicLoader wic;
  TBitmap32 bitmap;
  ASSERT_EQ(wic.LoadBitmapFromFile(&bitmap, grid, LM_FULLVIEW), LOAD_SUCCESS);
  EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(300, 200));
  const TPixelBudgetScope budget(300 * 200 - 1);
  for (E_LOAD_MODE mode : {LM_FULLVIEW, LM_THUMBNAIL}) {
    SCOPED_TRACE(mode);
    ClearPixelBudgetRefusal();
    TBitmap32 refused;
    EXPECT_EQ(wic.LoadBitmapFromFile(&refused, grid, mode), LOAD_ERROR);
    EXPECT_TRUE(refused.Empty());
    EXPECT_TRUE(PixelBudgetRefusal().contains(QStringLiteral("300 x 200")))
        << PixelBudgetRefusal().toStdString();
  }
  // A half-size develop of 1 megapixel holds the sensor's 8 MB (and 8 rows
  // more), LibRaw's working picture of 8 bytes a pixel and LibRaw itself
  // (1.18 MB of its object, its tables and its histogram) together, 17.21
  // MB: it fits a budget of 4.31 megapixels (17.24 MB), not one of 4.3.
  const QString dng = Make(QStringLiteral("sensor.dng"), bombs::Dng(2000, 2000));
  SetPixelBudget(4300000);
  ClearPixelBudgetRefusal();
  QString error;
  EXPECT_FALSE(TZELRawDecoder::Develop(dng, true, bitmap, &error));
  EXPECT_TRUE(PixelBudgetRefusal().contains(QStringLiteral("2000 x 2000 photosites at half size")))
      << PixelBudgetRefusal().toStdString();
  SetPixelBudget(4310000);
  ClearPixelBudgetRefusal();
  TZELRawDecoder::Develop(dng, true, bitmap, &error);
  EXPECT_TRUE(PixelBudgetRefusal().isEmpty()) << PixelBudgetRefusal().toStdString();
}

// A JPEG's EXIF thumbnail is taken for a thumbnail only when it has a
// thumbnail's sides: a larger one (here stating a picture its few bytes
// leave grey) is passed over for the decode of the file itself (whole: it
// is smaller than a cached thumbnail).
TEST_F(FormatLoaders, AnExifThumbnailLargerThanAThumbnailIsPassedOver) {
  TZELIJL2Loader jpeg;
  TZELWicLoader wic;
  for (const int side : {4096, 4097, 32767}) {
    const QString file = Make("t.jpg", WithExifThumbnail(FlatJpeg(64, 48), ArithmeticJpeg(side, 16)));
    for (TZELImageLoader *loader :
         {static_cast<TZELImageLoader *>(&jpeg), static_cast<TZELImageLoader *>(&wic)}) {
      SCOPED_TRACE(QStringLiteral("%1 %2").arg(side).arg(typeid(*loader).name()).toStdString());
      TBitmap32 bitmap;
      ASSERT_EQ(loader->LoadBitmapFromFile(&bitmap, file, LM_THUMBNAIL), LOAD_SUCCESS);
      EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), side <= 4096 ? QSize(side, 16) : QSize(64, 48));
    }
  }
}

// JPEG 2000 thumbnails and previews decode at the codestream's own lower
// resolutions: no more than the mode needs, and no lower than it has.
TEST_F(FormatLoaders, Jpeg2000ThumbnailsAndPreviewsDecodeReduced) {
  TZELiemLoader wide;
  struct {
    int Levels;
    E_LOAD_MODE Mode;
    int Hint;
    QSize Expected;
  } cases[] = {
      {5, LM_FULLVIEW, 0, {6000, 4000}},    {5, LM_PREVIEW, 0, {3000, 2000}},
      {5, LM_THUMBNAIL, 0, {750, 500}},     {5, LM_THUMBNAIL, 300, {750, 500}},
      {5, LM_THUMBNAIL, 100, {188, 125}},   {2, LM_THUMBNAIL, 100, {1500, 1000}},
      {0, LM_THUMBNAIL, 100, {6000, 4000}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 levels, %2, hint %3")
                     .arg(c.Levels)
                     .arg(LoadModeToText(c.Mode))
                     .arg(c.Hint)
                     .toStdString());
    const QString file = Make("big.jp2", EmptyJpeg2000(6000, 4000, c.Levels));
    ThumbnailSizeHint = c.Hint;
    TBitmap32 bitmap;
    EXPECT_EQ(wide.LoadBitmapFromFile(&bitmap, file, c.Mode), LOAD_SUCCESS);
    ThumbnailSizeHint = 0;
    EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), c.Expected);
  }
}

// Decoded in bands of any height and at any resolution, a JPEG 2000
// picture comes out as opj_decompress writes it: one tile or a grid of
// them, with or without an offset of its origin. A band ends where a row
// of tiles does, each row of tiles taller than a band is a band of its own
// (one pass of OpenJPEG over its tiles), and a row of tiles taller than
// what the budget holds of OpenJPEG's samples is split into a few bands.
TEST_F(FormatLoaders, Jpeg2000BandsAndResolutionsMatchOpjDecompress) {
  const QString source = Make("src.ppm", PhotoLikePpm(203, 151));
  const struct {
    const char *Name;
    QStringList Options;
    int TileRows;
  } variants[] = {
      {"one tile", {}, 1}, {"tiles", {"-t", "64,48"}, 4}, {"offset", {"-d", "5,3", "-t", "40,40"}, 4}};
  for (const auto &[name, options, tileRows] : variants) {
    const QString file = FDir.filePath(QStringLiteral("v.j2k"));
    QFile::remove(file);
    RunTool(QStringLiteral("opj_compress"), QStringList{"-i", source, "-o", file, "-n", "4"} + options);
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(file, data)) << name;
    for (int reduction = 0; reduction <= 3; ++reduction) {
      const QString reference = FDir.filePath(QStringLiteral("ref.ppm"));
      QFile::remove(reference);
      RunTool(QStringLiteral("opj_decompress"),
              {"-i", file, "-o", reference, "-r", QString::number(reduction)});
      // The tool's PPM carries a comment line after its magic number.
      QByteArray ppm = ReadFileBytes(reference);
      if (ppm.size() > 3 && ppm[3] == '#') ppm.remove(3, ppm.indexOf('\n', 3) - 2);
      const TPnm expected = ParsePnm(ppm);
      ASSERT_GT(expected.Width, 0) << name << " " << reduction;
      // The thumbnail wish whose reduction is this one.
      ThumbnailSizeHint = std::min(expected.Width, expected.Height);
      for (const int rows : {1, 7, 0}) {
        SCOPED_TRACE(QStringLiteral("%1, 1/%2, bands of %3")
                         .arg(QLatin1String(name))
                         .arg(1 << reduction)
                         .arg(rows)
                         .toStdString());
        TBitmap32 bitmap;
        QString error;
        int passes = 0;
        ASSERT_TRUE(
            DecodeJpeg2000(data, bitmap, &error, reduction ? LM_THUMBNAIL : LM_FULLVIEW, rows, &passes))
            << error.toStdString();
        EXPECT_EQ(MaxDifference(bitmap, expected), 0);
        // Bands of a row: a band for each row of tiles. Of 7: rows of
        // tiles shorter than that may share one.
        if (rows == 7) {
          EXPECT_LE(passes, tileRows);
        } else {
          EXPECT_EQ(passes, rows == 0 ? 1 : tileRows);
        }
      }
      {
        // A budget that holds OpenJPEG's samples of a third of the rows: the
        // one tile is decoded in three bands.
        SCOPED_TRACE(
            QStringLiteral("%1, 1/%2, budget").arg(QLatin1String(name)).arg(1 << reduction).toStdString());
        const qint64 rows = (expected.Height + 2) / 3;
        const TPixelBudgetScope budget(rows * qint64(expected.Width) * 3 * 8 / 4);
        TBitmap32 bitmap;
        QString error;
        int passes = 0;
        ASSERT_TRUE(DecodeJpeg2000(data, bitmap, &error, reduction ? LM_THUMBNAIL : LM_FULLVIEW, 0, &passes))
            << error.toStdString();
        EXPECT_EQ(MaxDifference(bitmap, expected), 0);
        if (tileRows == 1) {
          EXPECT_EQ(passes, 3);
        }
      }
      ThumbnailSizeHint = 0;
    }
  }
}

// A JPEG 2000 tile whose work is one step is decoded in one pass of
// OpenJPEG over it however tall it is (every pass over an area of it walks
// the whole tile: a 90-byte file stating one tile of 16000 x 16000 pixels
// in three components at a single resolution took 40 seconds for its
// thumbnail in bands), in a few where the budget holds too few of
// OpenJPEG's samples for one, and where even those would not fit the
// picture is refused at once with the reason, before anything is decoded.
TEST_F(FormatLoaders, Jpeg2000TilesAreDecodedInOnePassOrRefused) {
  const QByteArray single = EmptyJpeg2000(16000, 16000, 0, 3), tall = EmptyJpeg2000(6000, 4000, 0, 3);
  const int64_t usual = PixelBudget();
  const struct {
    const char *What;
    const QByteArray &Data;
    E_LOAD_MODE Mode;
    int64_t Budget;
    int Passes;  // 0: refused
  } cases[] = {
      {"16000 x 16000, thumbnail", single, LM_THUMBNAIL, usual, 0},
      {"16000 x 16000, full view", single, LM_FULLVIEW, usual, 0},
      {"6000 x 4000", tall, LM_FULLVIEW, usual, 1},
      {"6000 x 4000, thumbnail", tall, LM_THUMBNAIL, usual, 1},
      // 144 MB: a thousand rows of OpenJPEG's 144 KB at a time; 120 MB,
      // five passes.
      {"6000 x 4000, room for a quarter", tall, LM_FULLVIEW, 36000000, 4},
      {"6000 x 4000, room for a fifth", tall, LM_FULLVIEW, 30000000, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    const TPixelBudgetScope budget(c.Budget);
    ClearPixelBudgetRefusal();
    TBitmap32 bitmap;
    QString error;
    int passes = -1;
    EXPECT_EQ(DecodeJpeg2000(c.Data, bitmap, &error, c.Mode, 0, &passes), c.Passes > 0)
        << error.toStdString();
    EXPECT_EQ(passes, c.Passes);
    if (c.Passes > 0) {
      EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(6000, 4000));
      continue;
    }
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_TRUE(error.contains(QStringLiteral("decoded whole"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("MaxMegapixels"))) << error.toStdString();
    EXPECT_EQ(PixelBudgetRefusal(), error);
  }
}

// Pictures Qt decodes into other pixel formats are converted a band of rows
// at a time into the bitmap: the pixels are Qt's own conversion of the
// whole picture.
TEST_F(FormatLoaders, QtPixelFormatsConvertAsQtConvertsTheWholePicture) {
  QImage source(150, 130, QImage::Format_ARGB32);
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x)
      source.setPixel(x, y, qRgba(x, 2 * y, (x * y) % 256, 128 + y % 128));
  for (const QImage::Format format :
       {QImage::Format_Mono, QImage::Format_Indexed8, QImage::Format_Grayscale8, QImage::Format_Grayscale16,
        QImage::Format_RGBA64, QImage::Format_RGB888, QImage::Format_ARGB32}) {
    SCOPED_TRACE(int(format));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.convertToFormat(format).save(&buffer, "png"));
    const QImage expected = QImage::fromData(png, "png").convertToFormat(QImage::Format_ARGB32);
    TBitmap32 bitmap;
    ASSERT_TRUE(ReadQtImageData(png, bitmap, nullptr, "png"));
    ASSERT_EQ(QSize(bitmap.Width(), bitmap.Height()), expected.size());
    int differ = 0;
    for (int y = 0; y < expected.height(); ++y)
      differ += std::memcmp(bitmap.ScanLine(y), expected.constScanLine(y), size_t(expected.width()) * 4) != 0;
    EXPECT_EQ(differ, 0);
  }
}

// What Qt's readers decode from an icon's PNG entry, an animation's canvas
// or a GIF's frames is held to the budget and the size floor, not the size
// the header states; within them the picture is the reader's own, and a
// GIF's picture the area its frames cover.
TEST_F(FormatLoaders, QtContainersAreHeldToWhatTheirReadersDecode) {
  const TPixelBudgetScope budget(300 * 300);
  QImage mono(300, 200, QImage::Format_Mono);
  mono.fill(0);
  for (int i = 0; i < 200; ++i) mono.setPixel(i, i, 1);
  QByteArray xbm;
  QBuffer buffer(&xbm);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(mono.save(&buffer, "xbm"));
  struct Case {
    const char *Name;
    QByteArray Format, Data;
    QSize Size;  // invalid: refused
  };
  const std::vector<Case> cases = {
      // Its lossless frame is held beside the canvas, so the canvas is a
      // little below the budget.
      {"animated WebP", "webp", bombs::AnimatedWebp(299), QSize(299, 299)},
      {"animated WebP above the budget", "webp", bombs::AnimatedWebp(301), {}},
      {"ICO with a PNG entry", "ico", bombs::IcoWithPng(bombs::Png(300, 8, 0)), QSize(300, 300)},
      {"ICO with a PNG entry above the budget", "ico", bombs::IcoWithPng(bombs::Png(301)), {}},
      {"ICNS with a PNG entry", "icns", bombs::IcnsWithPng(bombs::Png(300, 8, 0)), QSize(300, 300)},
      {"ICNS with a PNG entry above the budget", "icns", bombs::IcnsWithPng(bombs::Png(301)), {}},
      {"XBM as Qt writes it", "xbm", xbm, QSize(300, 200)},
      {"XBM stating more than its bytes hold", "xbm", bombs::TinyXbm(300), {}},
      {"GIF pixel on a small screen", "gif", bombs::GifOnHugeScreen(300, 7, 9, 100), QSize(1, 1)},
      {"GIF pixel on a screen above the budget", "gif", bombs::GifOnHugeScreen(16000, 7000, 9000, 1000),
       QSize(1, 1)},
  };
  const QList<QByteArray> readable = QImageReader::supportedImageFormats();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    if (!readable.contains(c.Format)) continue;
    TBitmap32 bitmap;
    QString error;
    ClearPixelBudgetRefusal();
    const bool read = ReadQtImageData(c.Data, bitmap, &error, c.Format);
    EXPECT_EQ(read, c.Size.isValid()) << error.toStdString();
    if (!c.Size.isValid()) {
      EXPECT_FALSE(error.isEmpty());
      continue;
    }
    ASSERT_EQ(QSize(bitmap.Width(), bitmap.Height()), c.Size);
    if (c.Format == "gif") {
      EXPECT_EQ(bitmap.Pixel(0, 0), Color32(255, 0, 0));
      continue;
    }
    // The reader's own decode of the same file.
    const QImage expected =
        QImage::fromData(c.Data, c.Format.constData()).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(expected.size(), c.Size);
    int differ = 0;
    for (int y = 0; y < expected.height(); ++y)
      differ += std::memcmp(bitmap.ScanLine(y), expected.constScanLine(y), size_t(expected.width()) * 4) != 0;
    EXPECT_EQ(differ, 0);
  }
}

}  // namespace
