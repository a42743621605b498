// The JPEG loader's unit: the line-form EXIF reader and the named mutex.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFileInfo>
#include <QtEndian>
#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include <QDir>
#include <QStandardPaths>

#include "AbandonableCall.h"
#include "CustomLog.h"
#include "FormatFixtures.h"
#include "IJL2.h"
#include "JpegDecodeFixtures.h"
#include "JpegFixtures.h"
#include "RegularFile.h"
#include "TestHelpers.h"
#include "ZELFileMetaData.h"
#include "ZELImageLoaderFactory.h"

namespace {

// A TIFF body in the given order: IFD0 with `ifd0` entries and the Exif
// pointer, an Exif directory, then IFD1; each entry's value field is 4 raw
// bytes already in the right order.
struct TEntry {
  quint16 Tag, Type;
  quint32 Count;
  QByteArray Value;  // 4 bytes, or the out-of-line data
};

QByteArray Word(bool big, quint16 v) {
  QByteArray b(2, '\0');
  big ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
  return b;
}
QByteArray Long(bool big, quint32 v) {
  QByteArray b(4, '\0');
  big ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
  return b;
}

// IFD0 at 8, then the Exif directory, then IFD1, then out-of-line values.
QByteArray Tiff(bool big, const QList<TEntry> &ifd0, const QList<TEntry> &exif, const QList<TEntry> &ifd1,
                bool withIfd1 = true) {
  const quint32 ifd0At = 8;
  const quint32 exifAt = ifd0At + 2 + 12 * quint32(ifd0.size() + 1) + 4;
  const quint32 ifd1At = exifAt + 2 + 12 * quint32(exif.size()) + 4;
  quint32 dataAt = ifd1At + 2 + 12 * quint32(ifd1.size()) + 4;
  QByteArray data;
  auto dir = [&](const QList<TEntry> &entries, bool pointer, quint32 next) {
    QByteArray out = Word(big, quint16(entries.size() + (pointer ? 1 : 0)));
    for (const TEntry &e : entries) {
      out += Word(big, e.Tag) + Word(big, e.Type) + Long(big, e.Count);
      if (e.Value.size() <= 4) {
        out += e.Value + QByteArray(4 - e.Value.size(), '\0');
      } else {
        out += Long(big, dataAt + quint32(data.size()));
        data += e.Value;
      }
    }
    if (pointer) out += Word(big, 34665) + Word(big, 4) + Long(big, 1) + Long(big, exifAt);
    return out + Long(big, next);
  };
  QByteArray body = (big ? QByteArray("MM") : QByteArray("II")) + Word(big, 42) + Long(big, ifd0At);
  body += dir(ifd0, true, withIfd1 ? ifd1At : 0);
  body += dir(exif, false, 0);
  body += dir(ifd1, false, 0);
  return body + data;
}

QByteArray JpegWithExif(const QByteArray &tiff, bool app0 = false, int app0Length = 16) {
  QByteArray out("\xFF\xD8", 2);
  if (app0) {
    QByteArray jfif("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
    jfif.resize(app0Length - 2, '\0');
    out += Segment(0xE0, jfif);
  }
  return out + Segment(0xE1, QByteArray("Exif\0\0", 6) + tiff) + QByteArray("\xFF\xD9", 2);
}

QStringList Lines(const QByteArray &jpeg, bool *found = nullptr, qint32 *offset = nullptr) {
  QByteArray copy = jpeg;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QStringList list;
  qint32 off = -1;
  const bool ok = ReadJpegExifTags(&buffer, list, off);
  EXPECT_EQ(buffer.pos(), 0);
  if (found) *found = ok;
  if (offset) *offset = off;
  return list;
}

TEST(ReadJpegExifTagsLines, Table) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    const QByteArray orientation = big ? QByteArray("\0\6", 2) : QByteArray("\6\0", 2);
    const QByteArray tiff =
        Tiff(big,
             {{0x0112, 3, 1, orientation},
              {0x010F, 2, 6, QByteArray("Ca\x01non\0", 7).left(6)},
              {0x0213, 3, 3, Word(big, 1) + Word(big, 2) + Word(big, 65535)},
              {0x011A, 5, 1, QByteArray(8, '\1')}},
             {{0x8827, 4, 1, Long(big, 400)}, {0x9000, 7, 4, QByteArray("0230")},
              {0xA002, 4, 2, Long(big, 7) + Long(big, 9)}},
             {{0x0201, 4, 1, Long(big, 1234)}});
    bool found = false;
    qint32 offset = -1;
    const QStringList lines = Lines(JpegWithExif(tiff), &found, &offset);
    EXPECT_TRUE(found);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(lines, QStringList({"$112=6", "$10F=Canon", "$213=1,2,65535", "$11A=", "$8827=400", "$9000=",
                                  "$A002=7,9", "$201=1234"}));
    // After a 16-byte APP0 the offset is 18; another length answers false.
    EXPECT_EQ(Lines(JpegWithExif(tiff, true), &found, &offset).first(), "$112=6");
    EXPECT_TRUE(found);
    EXPECT_EQ(offset, 18);
    Lines(JpegWithExif(tiff, true, 18), &found);
    EXPECT_FALSE(found);
    // No IFD1: false, the lines of IFD0 stay.
    const QStringList partial = Lines(JpegWithExif(Tiff(big, {{0x0112, 3, 1, orientation}}, {}, {}, false)), &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(partial, QStringList({"$112=6"}));
  }
}

TEST(ReadJpegExifTagsLines, EntryCountsAndBounds) {
  // 128 entries are read (less the Exif pointer), 129 are not.
  for (int n : {127, 128}) {
    QList<TEntry> entries;
    for (int i = 0; i < n; ++i) entries.append({quint16(0x100 + i), 3, 1, QByteArray("\1\0", 2)});
    bool found = false;
    const QStringList lines = Lines(JpegWithExif(Tiff(false, entries, {}, {{0x0201, 4, 1, Long(false, 1)}})), &found);
    EXPECT_TRUE(found == (n == 127));
    EXPECT_EQ(lines.size(), n == 127 ? 128 : 0);
  }
  // Counts and offsets that leave the segment read as empty values.
  const QByteArray tiff = Tiff(false,
                               {{0x010F, 2, 0xFFFFFFFF, Long(false, 0x7FFFFFFF)},
                                {0x0213, 3, 0x40000000, Long(false, 8)},
                                {0xA002, 4, 0xFFFFFFFF, Long(false, 0xFFFFFFF0)}},
                               {}, {{0x0201, 4, 1, Long(false, 1)}});
  bool found = false;
  EXPECT_EQ(Lines(JpegWithExif(tiff), &found), QStringList({"$10F=", "$213=", "$A002=", "$201=1"}));
  EXPECT_TRUE(found);
  // Damaged starts.
  for (const QByteArray &bad : {QByteArray(), QByteArray("\xFF\xD8", 2), QByteArray("\xFF\xD8\xFF\xE1\x00", 5),
                                QByteArray("\xFF\xD8\xFF\xDB\x00\x04\0\0", 8), SmallJpeg()}) {
    Lines(bad, &found);
    EXPECT_FALSE(found);
  }
}

TEST(ZELMutex, ExcludesThreadsOfOneObjectAndObjectsOfOneName) {
  for (bool shared : {true, false}) {
    TZELMutex one(QStringLiteral("zel-test-mutex"));
    std::atomic<int> inside{0}, worst{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        std::unique_ptr<TZELMutex> own;
        if (!shared) own = std::make_unique<TZELMutex>(QStringLiteral("zel-test-mutex-%1").arg(0));
        TZELMutex &m = shared ? one : *own;
        for (int i = 0; i < 50; ++i) {
          m.lock();
          worst = std::max(worst.load(), ++inside);
          std::this_thread::yield();
          --inside;
          m.unlock();
        }
        (void)t;
      });
    for (auto &th : threads) th.join();
    EXPECT_EQ(worst.load(), 1);
  }
}


// ---------------------------------------------------------------------------
// The loader

TEST(ZELIJL2Loader, NamesAndPreviewScale) {
  TZELIJL2Loader loader;
  for (const char *name : {"a.jpg", "b.JPG", "c.jpeg", "d.Jpeg", "e.jps", "f.JPS"}) EXPECT_TRUE(loader.IsValidFormat(name));
  for (const char *name : {"a.jpe", "b.png", "jpg", "c.jpg.txt"}) EXPECT_FALSE(loader.IsValidFormat(name));
  EXPECT_FALSE(loader.ChainAsksMetaData());
  // The area is 1920x1200 = 2,304,000 pixels; over 4, 16 and 64 times it.
  const struct {
    int W, H, Denominator;
  } cases[] = {{1920, 1200, 1}, {3840, 2400, 1}, {3841, 2400, 2}, {6000, 4000, 2}, {7680, 4800, 2},
               {7681, 4800, 4}, {12000, 9000, 4}, {15360, 9600, 4}, {15361, 9600, 8}, {65000, 65000, 8}};
  for (const auto &c : cases) EXPECT_EQ(TZELIJL2Loader::PreviewDenominator(c.W, c.H), c.Denominator) << c.W << "x" << c.H;
}

class ZELIJL2LoaderFiles : public ::testing::Test {
 protected:
  QString Place(const QString &name, const QByteArray &data) {
    const QString file = FDir.filePath(name);
    EXPECT_TRUE(WriteFile(file, data));
    return file;
  }
  QTemporaryDir FDir;
};

TEST_F(ZELIJL2LoaderFiles, ModesDecodeAtTheirScale) {
  // 4000x2400 is just over four times the preview area; a thumbnail
  // without a size wish is no smaller than a cached one (512 x 307).
  const QByteArray jpeg = CjpegFixture(FDir, 4000, 2400, {"-quality", "80"});
  const QString file = Place("big.jpg", jpeg);
  TZELIJL2Loader loader;
  const struct {
    E_LOAD_MODE Mode;
    int W, H;
  } cases[] = {{LM_FULLVIEW, 4000, 2400}, {LM_PREVIEW, 2000, 1200}, {LM_EXCLUSIVE_PREVIEW, 2000, 1200},
               {LM_THUMBNAIL, 1000, 600}};
  for (const auto &c : cases) {
    TBitmap32 bitmap;
    EXPECT_EQ(loader.LoadFromValidFile(bitmap, file, c.Mode), LOAD_SUCCESS);
    EXPECT_EQ(bitmap.Width(), c.W) << LoadModeToText(c.Mode).toStdString();
    EXPECT_EQ(bitmap.Height(), c.H);
  }
  TBitmap32 bitmap;
  EXPECT_EQ(loader.LoadFromValidFile(bitmap, file, E_LOAD_MODE(5)), LOAD_ERROR);
  EXPECT_EQ(loader.LoadFromValidFile(bitmap, FDir.filePath("missing.jpg"), LM_FULLVIEW), LOAD_ERROR);
  EXPECT_EQ(loader.LoadFromValidFile(bitmap, Place("cut.jpg", jpeg.left(jpeg.size() / 4)), LM_FULLVIEW), LOAD_ERROR);
  EXPECT_EQ(loader.LoadBitmapFromFile(&bitmap, Place("empty.jpg", {}), LM_THUMBNAIL), LOAD_ERROR);
}

// A decode its caller gives up (another picture chosen, the viewer closed)
// is no failure of the file: the loader answers that it was given up and
// writes no error into the log, in every mode, where a file that does fail
// still says why; the picture not given up loads.
TEST_F(ZELIJL2LoaderFiles, ADecodeGivenUpIsNoErrorOfTheFile) {
  const QByteArray jpeg = CjpegFixture(FDir, 2000, 1500, {"-quality", "80"});
  const QString file = Place("big.jpg", jpeg), cut = Place("cut.jpg", jpeg.left(jpeg.size() / 40));
  TCustomLog log;
  log.Files().Clear();
  log.Start();
  const auto errors = [&] {
    QStringList texts;
    for (const TLogRecordPtr &r : log.LogEvents())
      if (r->Kind == LK_ERROR) texts << r->Unlocalised;
    return texts;
  };
  TZELIJL2Loader loader;
  for (const E_LOAD_MODE mode : {LM_FULLVIEW, LM_PREVIEW, LM_THUMBNAIL}) {
    SCOPED_TRACE(LoadModeToText(mode).toStdString());
    const auto given = std::make_shared<TCancelFlag>();
    given->Raise();
    TBitmap32 bitmap;
    {
      const TCancelScope scope(given);
      EXPECT_EQ(loader.LoadFromValidFile(bitmap, file, mode), LOAD_ABANDONED);
    }
    EXPECT_TRUE(errors().isEmpty()) << errors().join(u'|').toStdString();
    EXPECT_EQ(loader.LoadFromValidFile(bitmap, file, mode), LOAD_SUCCESS);
  }
  TBitmap32 bitmap;
  EXPECT_EQ(loader.LoadFromValidFile(bitmap, cut, LM_FULLVIEW), LOAD_ERROR);
  ASSERT_EQ(errors().size(), 1);
  EXPECT_TRUE(errors()[0].startsWith(QStringLiteral("Cannot load ") + cut)) << errors()[0].toStdString();
}

// exiftool puts a thumbnail into IFD1: thumbnail mode decodes it instead of
// the picture; a thumbnail that is no JPEG, or lies outside its segment,
// gives the reduced decode (no smaller than a cached thumbnail, 512 x 384).
TEST_F(ZELIJL2LoaderFiles, ThumbnailModeTakesAUsableExifThumbnail) {
  if (QStandardPaths::findExecutable("exiftool").isEmpty()) GTEST_SKIP() << "exiftool missing";
  const QString file = Place("photo.jpg", CjpegFixture(FDir, 1600, 1200, {}));
  const QString thumb = Place("t.jpg", CjpegFixture(FDir, 160, 120, {}));
  int status = -1;
  RunTool("exiftool", {"-q", "-overwrite_original", "-ThumbnailImage<=" + thumb, file}, &status);
  ASSERT_EQ(status, 0);
  TZELIJL2Loader loader;
  TBitmap32 bitmap;
  ASSERT_EQ(loader.LoadFromValidFile(bitmap, file, LM_THUMBNAIL), LOAD_SUCCESS);
  EXPECT_EQ(bitmap.Width(), 160);
  EXPECT_EQ(bitmap.Height(), 120);
  // Whatever size is wished for, as the list wishes its cells' size.
  for (const int wish : {100, 256, 1000}) {
    ThumbnailSizeHint = wish;
    EXPECT_EQ(loader.LoadFromValidFile(bitmap, file, LM_THUMBNAIL), LOAD_SUCCESS);
    ThumbnailSizeHint = 0;
    EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(160, 120)) << wish;
  }
  const QByteArray data = ReadFileBytes(file);
  const QByteArray embedded = TZELIJL2Loader::ExifThumbnail(reinterpret_cast<const uchar *>(data.constData()), data.size());
  EXPECT_EQ(embedded, ReadFileBytes(thumb));

  // The thumbnail's first bytes spoiled, then its length past the segment.
  QByteArray spoiled = data;
  const qsizetype at = spoiled.indexOf(embedded);
  ASSERT_GT(at, 0);
  spoiled[at + 1] = 'X';
  ASSERT_EQ(loader.LoadFromValidFile(bitmap, Place("spoiled.jpg", spoiled), LM_THUMBNAIL), LOAD_SUCCESS);
  EXPECT_EQ(bitmap.Width(), 800);
  EXPECT_EQ(bitmap.Height(), 600);
  // Every real sample has none that is usable: the reduced path.
  for (const QString &name : QDir(TestDataFile(QString())).entryList({"*.jpg"}, QDir::Files)) {
    const QByteArray real = ReadFileBytes(TestDataFile(name));
    EXPECT_TRUE(TZELIJL2Loader::ExifThumbnail(reinterpret_cast<const uchar *>(real.constData()), real.size()).isEmpty())
        << name.toStdString();
    EXPECT_EQ(loader.LoadFromValidFile(bitmap, TestDataFile(name), LM_THUMBNAIL), LOAD_SUCCESS) << name.toStdString();
  }
}

TEST_F(ZELIJL2LoaderFiles, MetadataSizeAndOrientation) {
  TZELIJL2Loader loader;
  struct Case {
    const char *Name;
    int W, H, Orientation;
  } cases[] = {{"GPS.jpg", 120, 80, 1}, {"NikonD70.jpg", 71, 47, 1}, {"MWG.jpg", 8, 8, 6}, {"Pentax.jpg", 8, 8, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TZELMetaData m;
    TMetaDataType kinds = mtSystem | mtImage | mtOrientation | mtExif;
    EXPECT_EQ(loader.LoadMetaDataFromValidFile(m, TestDataFile(c.Name), kinds), LOAD_INCOMPLETE);
    EXPECT_EQ(m.ImageData().FWidth, c.W);
    EXPECT_EQ(m.ImageData().FHeight, c.H);
    EXPECT_EQ(int(kinds), int(mtExif));
    EXPECT_EQ(m.ExifData().FOrientation, c.Orientation);
  }
  TZELMetaData m;
  TMetaDataType kinds = mtImage;
  EXPECT_EQ(loader.LoadMetaDataFromValidFile(m, Place("tiny.jpg", QByteArray(64, '\xFF')), kinds), LOAD_ERROR);
  EXPECT_EQ(kinds, mtImage);
}

// Through the chain the JPEG loader decodes and the one-file reader stands in
// for its metadata: copies of one wide picture with each EXIF orientation
// report the stored size and the orientation, and come out as ImageMagick's
// -auto-orient turns them (the guard lets 5 to 8 act on a wide picture).
TEST_F(ZELIJL2LoaderFiles, ChainTurnsEveryOrientationUpright) {
  if (QStandardPaths::findExecutable("exiftool").isEmpty()) GTEST_SKIP() << "exiftool missing";
  ClearImageLoaders();
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  // exiftool writes the tag once; the copies differ in its value alone.
  const QString tagged = Place("tagged.jpg", CjpegFixture(FDir, 48, 32, {"-quality", "95"}));
  int status = -1;
  RunTool("exiftool", {"-q", "-overwrite_original", "-Orientation#=1", tagged}, &status);
  ASSERT_EQ(status, 0);
  const QByteArray jpeg = ReadFileBytes(tagged);
  const bool big = jpeg.contains(QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01\x00\x01", 10));
  const QByteArray entry = big ? QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01\x00", 9)
                               : QByteArray("\x12\x01\x03\x00\x01\x00\x00\x00", 8);
  const qsizetype at = jpeg.indexOf(entry) + entry.size();
  ASSERT_GE(at, entry.size());
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    QByteArray copy = jpeg;
    copy[at] = char(orientation);
    const QString file = Place(QStringLiteral("o%1.jpg").arg(orientation), copy);
    const bool sideways = orientation >= 5;

    TBitmap32 stored;
    TZELMetaData meta;
    ASSERT_EQ(ZELLoadImageFromFile(&stored, &meta, file, LM_FULLVIEW, TMetaDataType(mtImage | mtOrientation)),
              LOAD_SUCCESS);
    EXPECT_EQ(int(meta.MetaDataType()), int(mtImage | mtOrientation));
    EXPECT_EQ(QSize(meta.ImageData().FWidth, meta.ImageData().FHeight), QSize(48, 32));
    EXPECT_EQ(meta.ExifData().FOrientation, orientation);
    EXPECT_EQ(QSize(stored.Width(), stored.Height()), QSize(48, 32));

    TBitmap32 upright;
    ASSERT_EQ(LoadImageFileOriented(upright, file, nullptr, QString(), LM_FULLVIEW, 0), LOAD_SUCCESS);
    const TPnm reference =
        ParsePnm(RunTool(MagickConvert(), QStringList{file, "-auto-orient", "-depth", "8", "-type", "TrueColor", "ppm:-"}, nullptr));
    ASSERT_EQ(QSize(reference.Width, reference.Height), sideways ? QSize(32, 48) : QSize(48, 32));
    EXPECT_LE(MaxDifference(upright, reference), 1);

    // The list's path: a reduced decode for its cells' size, turned the
    // same way.
    TBitmap32 thumb;
    TZELMetaData thumbMeta;
    ThumbnailSizeHint = 4;
    const E_LOAD_RESULT thumbResult =
        LoadImageFileOriented(thumb, file, &thumbMeta, QString(), LM_THUMBNAIL, mtImage);
    ThumbnailSizeHint = 0;
    ASSERT_EQ(thumbResult, LOAD_SUCCESS);
    EXPECT_EQ(QSize(thumb.Width(), thumb.Height()), sideways ? QSize(4, 6) : QSize(6, 4));
    EXPECT_EQ(QSize(thumbMeta.ImageData().FWidth, thumbMeta.ImageData().FHeight), QSize(48, 32));
  }
  ClearImageLoaders();
}

// Within one chain the file is read once: the decoder's bytes serve the
// one-file reader, and a kind the file lacks is not looked for again.
TEST_F(ZELIJL2LoaderFiles, ChainReadsTheFileOnce) {
  ZEL_REQUIRE_TESTDATA();
  const QString file = Place("once.jpg", ReadFileBytes(TestDataFile("MWG.jpg")));
  TZELIJL2Loader loader;
  TFileHeadScope scope(file);
  TBitmap32 bitmap;
  ASSERT_EQ(loader.LoadFromValidFile(bitmap, file, LM_FULLVIEW), LOAD_SUCCESS);
  EXPECT_FALSE(scope.Head.isEmpty());
  // From here on the file on disk says nothing.
  ASSERT_TRUE(WriteFile(file, QByteArray(100, 'x')));
  TZELMetaData meta;
  TMetaDataType kinds = TMetaDataType(mtImage | mtOrientation | mtExif | mtIPTC | mtICC);
  ASSERT_TRUE(LoadFileMetaData(file, meta, kinds));
  EXPECT_EQ(QSize(meta.ImageData().FWidth, meta.ImageData().FHeight), QSize(8, 8));
  EXPECT_EQ(meta.ExifData().FOrientation, 6);
  const TMetaDataType lacking = kinds;
  EXPECT_EQ(lacking, mtICC);
  EXPECT_EQ(scope.Missing & lacking, lacking);
  TZELMetaData again;
  TMetaDataType more = lacking;
  scope.Head.clear();  // a reread would now find the garbage
  ASSERT_TRUE(LoadFileMetaData(file, again, more));
  EXPECT_EQ(more, lacking);
  // Another file's scope, or none, reads the file as it is.
  TFileHeadScope other(FDir.filePath("other.jpg"));
  EXPECT_EQ(TFileHeadScope::For(file), &scope);
  EXPECT_EQ(TFileHeadScope::For(FDir.filePath("other.jpg")), &other);
}

// A loader whose files another program changes once the loader has opened
// them, before it reads them: `Change` cuts one short or rewrites it (a save
// in place, a copy over it).
class TLoaderOfChangingFiles : public TZELIJL2Loader {
 public:
  std::function<void(const QString &)> Change;

 protected:
  std::unique_ptr<TJpegFile> OpenFile(const QString &filename) const override {
    auto file = TZELIJL2Loader::OpenFile(filename);
    if (Change) Change(filename);
    return file;
  }
};

// A file cut short, rewritten or grown after the JPEG loader opened it gives
// a failed load in every mode, and a metadata read without the picture's
// size; the process goes on (a mapping of the file ended it with SIGBUS as
// soon as the decoder touched a page past the new end). The same file left
// alone loads.
TEST_F(ZELIJL2LoaderFiles, AFileChangedWhileItIsReadFailsItsLoad) {
  const QByteArray jpeg = CjpegFixture(FDir, 1600, 1200, {"-quality", "95"});
  ASSERT_GT(jpeg.size(), 256 << 10);
  const QByteArray other =
      CjpegFixture(FDir, 1200, 1600, {"-quality", "95"}).leftJustified(jpeg.size(), '\0', true);
  const auto truncateTo = [](qint64 size) {
    return
        [size](const QString &path) { ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0); };
  };
  const struct {
    const char *What;
    std::function<void(const QString &)> Change;
  } changes[] = {{"cut to a third", truncateTo(jpeg.size() / 3)},
                 {"cut to nothing", truncateTo(0)},
                 {"grown", truncateTo(jpeg.size() * 2)},
                 {"rewritten", [&](const QString &path) {
                    QFile out(path);
                    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                                out.write(other) == other.size());
                    out.close();
                    // As a later write would stamp it: the test runs faster than the
                    // clock the file system stamps with.
                    struct stat st {};
                    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
                    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
                    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
                  }}};
  TLoaderOfChangingFiles loader;
  for (const auto &c : changes)
    for (const E_LOAD_MODE mode : {LM_FULLVIEW, LM_PREVIEW, LM_THUMBNAIL}) {
      SCOPED_TRACE(QStringLiteral("%1, %2").arg(QLatin1String(c.What), LoadModeToText(mode)).toStdString());
      const QString file = Place("changing.jpg", jpeg);
      loader.Change = c.Change;
      TBitmap32 bitmap;
      EXPECT_EQ(loader.LoadFromValidFile(bitmap, file, mode), LOAD_ERROR);
      EXPECT_TRUE(bitmap.Empty());
      // Left alone, it loads.
      loader.Change = nullptr;
      EXPECT_EQ(loader.LoadFromValidFile(bitmap, Place("changing.jpg", jpeg), mode), LOAD_SUCCESS);
      EXPECT_FALSE(bitmap.Empty());
    }
  loader.Change = truncateTo(0);
  TZELMetaData m;
  TMetaDataType kinds = mtImage;
  loader.LoadMetaDataFromValidFile(m, Place("changing.jpg", jpeg), kinds);
  EXPECT_EQ(kinds, mtImage);
}

}  // namespace
