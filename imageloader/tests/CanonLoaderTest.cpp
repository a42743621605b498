// The CR2 loader on files made here with the CR2 layout (TIFF header with
// "CR" 2.0, the preview as IFD0's strip, the thumbnail as IFD1's JPEG), on a
// DNG renamed .CR2 (LibRaw reads by content) against dcraw_emu, and on the
// sample CR2 against exiv2.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <map>
#include <thread>

#include "Cr2Fixtures.h"
#include "TestHelpers.h"
#include "TiffFixtures.h"
#include "ZELCanonLoader.h"
#include "ZELExifAdapter.h"
#include "ZELImageLoaderFactory.h"

namespace {

// Replaces a file of the same name, so a test can reuse one name for all its cases. The file
// closes on return, which puts the bytes on disk before a loader opens it. EXPECT is used because
// ASSERT cannot stand in a function that returns a value.
QString Write(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

// JPEG does not keep colours exactly, so limits stand in for equality. The blue and green of 200
// that the fixtures are filled with fail the limit of 60.
bool IsRed(TColor32 c) {
  return ((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) < 60 && (c & 0xFF) < 60;
}

}  // namespace

TEST(CanonLoaderTest, AcceptsCr2InAnyCase) {
  TZELCanonLoader loader;
  // None of these files exist: the name alone decides, and "cr2" without a dot is no extension.
  for (const char *name : {"a.CR2", "a.cr2", "/x/y.Cr2"}) EXPECT_TRUE(loader.IsValidFormat(name)) << name;
  for (const char *name : {"a.cr3", "a.crw", "a.jpg", "cr2"})
    EXPECT_FALSE(loader.IsValidFormat(name)) << name;
}

TEST(CanonLoaderTest, EachModeReadsItsSource) {
  QTemporaryDir dir;
  TZELCanonLoader loader;
  struct Case {
    int ThumbW, ThumbH;
    E_LOAD_MODE Mode;
    E_LOAD_RESULT Result;
    int Width, Height;
  } cases[] = {
      {160, 120, LM_PREVIEW, LOAD_SUCCESS, 600, 400},
      {160, 120, LM_THUMBNAIL, LOAD_SUCCESS, 160, 120},
      {160, 120, LM_EXCLUSIVE_THUMBNAIL, LOAD_SUCCESS, 160, 120},
      {320, 213, LM_THUMBNAIL, LOAD_SUCCESS, 320, 213},
      {320, 213, LM_EXCLUSIVE_THUMBNAIL, LOAD_ERROR, 0, 0},
      // No raw data in the fixture: LibRaw refuses it.
      {160, 120, LM_FULLVIEW, LOAD_ERROR, 0, 0},
      {160, 120, LM_EXCLUSIVE_PREVIEW, LOAD_ERROR, 0, 0},
  };
  // Preview and thumbnail differ in size and colour, so the size of the result tells which one was
  // read. The 320 x 213 thumbnail separates the two thumbnail modes: LM_THUMBNAIL takes it,
  // LM_EXCLUSIVE_THUMBNAIL refuses it.
  for (const Case &c : cases) {
    SCOPED_TRACE(QStringLiteral("%1x%2 mode %3").arg(c.ThumbW).arg(c.ThumbH).arg(c.Mode).toStdString());
    TCr2Fixture f;
    f.Preview = Cr2Jpeg(600, 400, qRgb(0, 200, 0));
    f.Thumbnail = Cr2Jpeg(c.ThumbW, c.ThumbH, qRgb(0, 0, 200));
    const QString path = Write(dir, "shot.cr2", MakeCr2(f));
    TBitmap32 bitmap;
    EXPECT_EQ(loader.LoadFromValidFile(bitmap, path, c.Mode), c.Result);
    // For a refused load the expected size is 0 x 0, so the bitmap must still be empty after an
    // error.
    EXPECT_EQ(bitmap.Width(), c.Width);
    EXPECT_EQ(bitmap.Height(), c.Height);
    // LoadThumbDBFile must accept and refuse the same files as the exclusive thumbnail mode.
    if (c.Mode == LM_EXCLUSIVE_THUMBNAIL) {
      TBitmap32 db;
      EXPECT_EQ(loader.LoadThumbDBFile(db, path), c.Result);
    }
  }
}

TEST(CanonLoaderTest, TurnsByTheFilesOrientation) {
  QTemporaryDir dir;
  TZELCanonLoader loader;
  struct Case {
    int Orientation, W, H;
    int OutW, OutH;
  } cases[] = {
      {1, 300, 200, 300, 200},     {3, 300, 200, 300, 200}, {6, 300, 200, 200, 300},
      {8, 300, 200, 200, 300},     {5, 300, 200, 300, 200},  // other values: as stored
      {6, 3000, 2000, 2000, 3000},
  };
  // Orientations 6 and 8 swap the sides, 3 keeps them. The size alone cannot tell 6 from 8, or 3
  // from no turn, so the red rows at the bottom of the stored preview are followed as well.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Orientation);
    TCr2Fixture f;
    f.Preview = Cr2Jpeg(c.W, c.H, qRgb(0, 0, 200));
    f.Thumbnail = Cr2Jpeg(160, 120, qRgb(0, 0, 200));
    f.Orientation = c.Orientation;
    const QString path = Write(dir, "turn.CR2", MakeCr2(f));
    TBitmap32 bitmap;
    ASSERT_EQ(loader.LoadFromValidFile(bitmap, path, LM_PREVIEW), LOAD_SUCCESS);
    ASSERT_EQ(bitmap.Width(), c.OutW);
    ASSERT_EQ(bitmap.Height(), c.OutH);
    // Where the source's red last rows went.
    const int mid = (c.Orientation == 6 || c.Orientation == 8) ? c.OutH / 2 : c.OutW / 2;
    // The probes sit at the middle of opposite edges: one must be red and the other must not,
    // which also catches a picture turned the wrong way.
    switch (c.Orientation) {
      // Half a turn brings the last row to the top.
      case 3:
        EXPECT_TRUE(IsRed(bitmap.Pixel(mid, 0)));
        EXPECT_FALSE(IsRed(bitmap.Pixel(mid, c.OutH - 1)));
        break;
      case 6:  // the first column is the source's last row
        EXPECT_TRUE(IsRed(bitmap.Pixel(0, mid)));
        EXPECT_FALSE(IsRed(bitmap.Pixel(c.OutW - 1, mid)));
        break;
      // A quarter turn the other way: the source's last row becomes the last column.
      case 8:
        EXPECT_TRUE(IsRed(bitmap.Pixel(c.OutW - 1, mid)));
        EXPECT_FALSE(IsRed(bitmap.Pixel(0, mid)));
        break;
      default:
        EXPECT_TRUE(IsRed(bitmap.Pixel(mid, c.OutH - 1)));
        EXPECT_FALSE(IsRed(bitmap.Pixel(mid, 0)));
    }
    // The thumbnail turns the same way.
    TBitmap32 thumb;
    // Only the shape is compared: the stored 160 x 120 must come out upright exactly when the
    // preview does.
    ASSERT_EQ(loader.LoadFromValidFile(thumb, path, LM_THUMBNAIL), LOAD_SUCCESS);
    EXPECT_EQ(thumb.Width() > thumb.Height(), c.OutW > c.OutH);
  }
}

TEST(CanonLoaderTest, TruncatedAndDamagedFilesAnswerCleanly) {
  QTemporaryDir dir;
  TZELCanonLoader loader;
  const TCr2Fixture f = Cr2Fixture();
  const QByteArray whole = MakeCr2(f);
  // The fixture ends with the preview followed by the thumbnail, so both starts are counted back
  // from the end of the file.
  const qsizetype previewStart = whole.size() - f.Thumbnail.size() - f.Preview.size();
  const qsizetype thumbStart = whole.size() - f.Thumbnail.size();
  struct Cut {
    qsizetype At;
    bool PreviewLoads, ThumbnailLoads;
  } cuts[] = {{0, false, false},
              {7, false, false},
              {20, false, false},
              {100, false, false},
              {previewStart + f.Preview.size() / 2, false, false},
              {thumbStart + f.Thumbnail.size() / 2, true, false},
              {whole.size() - 1, true, false}};
  // A cut inside the preview also loses the thumbnail behind it, while a cut inside the thumbnail
  // leaves the preview whole. One missing byte at the end is enough to refuse the thumbnail.
  for (const Cut &cut : cuts) {
    SCOPED_TRACE(cut.At);
    const QString path = Write(dir, "cut.cr2", whole.left(cut.At));
    for (E_LOAD_MODE mode : {LM_FULLVIEW, LM_PREVIEW, LM_THUMBNAIL, LM_EXCLUSIVE_THUMBNAIL}) {
      // The full view fails at every cut, as the fixture holds no raw data even when whole.
      const bool loads = mode == LM_PREVIEW    ? cut.PreviewLoads
                         : mode == LM_FULLVIEW ? false
                                               : cut.ThumbnailLoads;
      TBitmap32 bitmap;
      EXPECT_EQ(loader.LoadFromValidFile(bitmap, path, mode), loads ? LOAD_SUCCESS : LOAD_ERROR) << mode;
    }
    TZELMetaData meta;
    TMetaDataType kinds = mtSystem | mtImage | mtExif;
    // The result is not checked: the call only has to return on a cut file.
    loader.LoadMetaDataFromValidFile(meta, path, kinds);
  }
  // Offsets past the end of the file.
  QByteArray bad = whole;
  // The offset is 16 bytes of header, 2 for the entry count, four entries of 12, and 8 into the
  // fifth entry, where a TIFF entry keeps its value: byte 74. Writing through data() detaches the
  // copy, so the whole file's bytes stay as they were.
  qToLittleEndian<quint32>(0x7FFFFFF0u, bad.data() + 16 + 2 + 12 * 4 + 8);
  const QString path = Write(dir, "bad.cr2", bad);
  TBitmap32 bitmap;
  // The damaged entry belongs to the preview only, so the thumbnail must still load.
  EXPECT_EQ(loader.LoadFromValidFile(bitmap, path, LM_PREVIEW), LOAD_ERROR);
  EXPECT_EQ(loader.LoadFromValidFile(bitmap, path, LM_THUMBNAIL), LOAD_SUCCESS);
}

TEST(CanonLoaderTest, MetadataOfTheFixture) {
  QTemporaryDir dir;
  TZELCanonLoader loader;
  struct Case {
    QByteArray Model;
    const char *CameraModel;
  } cases[] = {{"EOS 5D", "Canon EOS 5D"}, {"Canon EOS 350D DIGITAL", "Canon EOS 350D DIGITAL"}};
  // The maker is put in front of a model that lacks it and is not doubled where the model already
  // starts with it.
  for (const Case &c : cases) {
    TCr2Fixture f;
    f.Preview = Cr2Jpeg(60, 40, qRgb(0, 200, 0));
    f.Thumbnail = Cr2Jpeg(16, 12, qRgb(0, 0, 200));
    f.Orientation = 6;
    f.Model = c.Model;
    const QString path = Write(dir, "meta.cr2", MakeCr2(f));
    TZELMetaData meta;
    TMetaDataType kinds = mtSystem | mtExif | mtOrientation;
    EXPECT_EQ(loader.LoadMetaDataFromValidFile(meta, path, kinds), LOAD_INCOMPLETE);
    // The kinds are passed in as a request and come back without those that were read.
    EXPECT_EQ(kinds & (mtExif | mtOrientation), 0);
    EXPECT_EQ(meta.ExifData().FCameraModel, QString::fromLatin1(c.CameraModel));
    // The file's value goes to FOrgOrientation, while FOrientation stays 0.
    EXPECT_EQ(meta.ExifData().FOrgOrientation, 6);
    EXPECT_EQ(meta.ExifData().FOrientation, 0);
    EXPECT_EQ(meta.ExifData().FExposureProgram, 3);
    EXPECT_EQ(meta.ExifData().FIsoSpeed, 400);
    EXPECT_EQ(meta.ExifData().FLensName, QStringLiteral("EF50mm f/1.8 II"));
    EXPECT_TRUE(meta.HasEXIF());
    // Only the shooting tags are kept in the list.
    EXPECT_NE(meta.ExifList.GetTagById(34855), nullptr);
    // Tag 42036 is the Exif lens model: its value reaches FLensName above although the tag itself
    // is not listed. 34855 is the ISO speed.
    EXPECT_EQ(meta.ExifList.GetTagById(42036), nullptr);
  }
}

namespace {

// The size dcraw_emu -w writes for the file (its PPM header).
bool DcrawSize(const QString &path, int &width, int &height) {
  QProcess p;
  // dcraw_emu writes its result beside the input as path + ".ppm", so the file must lie in a
  // folder that can be written to.
  p.start(QStringLiteral("dcraw_emu"), {QStringLiteral("-w"), path});
  if (!p.waitForFinished(120000) || p.exitCode() != 0) return false;
  QFile ppm(path + QStringLiteral(".ppm"));
  if (!ppm.open(QIODevice::ReadOnly)) return false;
  // A PPM starts with lines such as "P6" and "640 480", so 64 bytes hold all that is needed.
  const QList<QByteArray> head = ppm.read(64).split('\n');
  if (head.size() < 2 || head[0] != "P6") return false;
  const QList<QByteArray> size = head[1].split(' ');
  // A missing or unreadable number turns into 0, which the return below reports as failure.
  width = size.value(0).toInt();
  height = size.value(1).toInt();
  return width > 0 && height > 0;
}

// exiv2 -pv's value of a tag of the file, "" when it lists none.
std::map<int, QString> Exiv2Values(const QString &path) {
  std::map<int, QString> values;
  QProcess p;
  p.start(QStringLiteral("exiv2"), {QStringLiteral("-pv"), path});
  p.waitForFinished(60000);
  for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
    // A line reads tag, group, name, type, count, value, for example "0x8827 Photo ISOSpeedRatings
    // Short 1 400". The value may contain blanks, so everything from the sixth part on is joined
    // again; lines without a value are dropped.
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() < 6 || (parts[1] != "Image" && parts[1] != "Photo")) continue;
    QByteArray value = parts.mid(5).join(' ');
    // Base 16 accepts the 0x prefix, so 0x8827 is stored under 34855. The key leaves out the
    // group: of two lines with the same tag, the later one counts.
    values[parts[0].toInt(nullptr, 16)] = QString::fromUtf8(value);
  }
  return values;
}

}  // namespace

TEST(CanonLoaderTest, DevelopsLikeDcrawEmu) {
  if (QStandardPaths::findExecutable(QStringLiteral("dcraw_emu")).isEmpty())
    GTEST_SKIP() << "dcraw_emu missing";
  QTemporaryDir dir;
  // A whole DNG under the name (LibRaw reads by content).
  const QString path = Write(dir, "DNG.CR2", DngWithPreview(480, 640, 160, 120));
  TZELCanonLoader loader;
  TBitmap32 bitmap;
  ASSERT_EQ(loader.LoadFromValidFile(bitmap, path, LM_FULLVIEW), LOAD_SUCCESS);
  int w = 0, h = 0;
  ASSERT_TRUE(DcrawSize(path, w, h));
  EXPECT_EQ(bitmap.Width(), w);
  EXPECT_EQ(bitmap.Height(), h);

  // Size only: LOAD_ERROR, the size set, mtImage cleared.
  TZELMetaData meta;
  TMetaDataType kinds = mtSystem | mtImage;
  EXPECT_EQ(loader.LoadMetaDataFromValidFile(meta, path, kinds), LOAD_ERROR);
  EXPECT_EQ(kinds & mtImage, 0);
  EXPECT_GT(meta.ImageData().FWidth, 0);
  EXPECT_GT(meta.ImageData().FHeight, 0);
}

TEST(CanonLoaderTest, SampleCr2) {
  ZEL_REQUIRE_TESTDATA();
  const QString path = TestDataFile("CanonRaw.cr2");
  TZELCanonLoader loader;
  TBitmap32 bitmap;
  // The raw picture of the sample does not load, yet its metadata must.
  EXPECT_EQ(loader.LoadFromValidFile(bitmap, path, LM_FULLVIEW), LOAD_ERROR);
  TZELMetaData meta;
  TMetaDataType kinds = mtSystem | mtExif | mtOrientation;
  EXPECT_EQ(loader.LoadMetaDataFromValidFile(meta, path, kinds), LOAD_INCOMPLETE);
  EXPECT_EQ(meta.ExifData().FCameraModel, QStringLiteral("Canon EOS 350D DIGITAL"));
  // With an empty list the loop below would pass without comparing anything.
  ASSERT_GT(meta.ExifList.Count(), 0);
  // The checks above have already run by now; only the comparison is skipped.
  if (QStandardPaths::findExecutable(QStringLiteral("exiv2")).isEmpty()) GTEST_SKIP() << "exiv2 missing";
  const std::map<int, QString> expected = Exiv2Values(path);
  for (int i = 0; i < meta.ExifList.Count(); ++i) {
    const TExifTag &tag = meta.ExifList.At(i);
    SCOPED_TRACE(tag.TagId);
    // The comparison goes one way: each listed tag must be known to exiv2, but exiv2 may know
    // more. A missing tag ends the test here, before at() would throw.
    ASSERT_TRUE(expected.count(tag.TagId));
    EXPECT_EQ(ExifTagValueText(tag), expected.at(tag.TagId));
  }
}

TEST(CanonLoaderTest, ThreadsLoadOneAfterTheOther) {
  QTemporaryDir dir;
  const TCr2Fixture f = Cr2Fixture(8);
  const QString path = Write(dir, "threads.cr2", MakeCr2(f));
  // Both threads share this one loader, while bitmap and metadata are local to each round.
  TZELCanonLoader loader;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        TBitmap32 bitmap;
        TZELMetaData meta;
        TMetaDataType kinds = mtExif;
        loader.LoadMetaDataFromValidFile(meta, path, kinds);
        // The preview is stored 600 wide and 400 high, so a width of 400 shows that the quarter
        // turn was made.
        if (loader.LoadFromValidFile(bitmap, path, LM_PREVIEW) == LOAD_SUCCESS && bitmap.Width() == 400) ++ok;
      }
    });
  // The threads use the loader, the path and the counter by reference, so they must end before the
  // count is read: 2 threads with 5 rounds each make 10.
  for (auto &t : threads) t.join();
  EXPECT_EQ(ok, 10);
}

TEST(CanonLoaderTest, TheChainTurnsOnce) {
  QTemporaryDir dir;
  // Orientation 3 is half a turn, so a second one would bring the red rows back to the bottom. The
  // size would be 600 x 400 either way, and only the colours can show the difference.
  const TCr2Fixture f = Cr2Fixture(3);
  const QString path = Write(dir, "chain.CR2", MakeCr2(f));
  StartImageLoaderFactory();
  // Registration comes after the factory has started and hands the loader over to it.
  RegisterImageLoader(std::make_unique<TZELCanonLoader>());
  TBitmap32 bitmap;
  TZELMetaData meta;
  EXPECT_EQ(LoadImageFileOriented(bitmap, path, &meta, QString(), LM_PREVIEW, mtExif), LOAD_SUCCESS);
  ASSERT_EQ(bitmap.Width(), 600);
  EXPECT_TRUE(IsRed(bitmap.Pixel(300, 0)));
  EXPECT_FALSE(IsRed(bitmap.Pixel(300, 399)));
  EndImageLoaderFactory();
}
