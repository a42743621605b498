// The thumbnail entry in the loader benchmark's form: the halving steps, the
// scaling library's super-sampling against a reference, the fallback
// without the library, a failing resize, EXIF orientations, and level 1
// against a freedesktop cache.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <random>

#include "BombFixtures.h"
#include "FakeLoaders.h"
#include "FreedesktopThumbFixtures.h"
#include "Ipp_Resize.h"
#include "TestHelpers.h"
#include "ThumbCacheFolder.h"
#include "U_AllResamplers.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELThumbFromFile.h"
#include "ZELiemLoader.h"

namespace {

// With the scaling library bound from the build, or with none.
void BindScalingLibrary(bool bound) {
  UnloadIppResize();
  if (!bound) return;
#ifdef ZEL_TARVELO_DIR
  SetResamplerLibraryFolders({ZEL_TARVELO_DIR});
  LoadIppResize(0);
  SetResamplerLibraryFolders({});
#endif
}

class ThumbFromFile : public ::testing::Test {
 protected:
  void SetUp() override {
    StartImageLoaderFactory();
    SetThumbPath(FCache.path());
    RegisterImageLoader(std::make_unique<TZELGDIPLoader>(), true);
  }
  void TearDown() override {
    UnloadIppResize();
    EndImageLoaderFactory();
  }
  // A picture of w x h in four quadrants: red, green / blue, white (a JPEG
  // unless format says otherwise).
  QString Quadrants(const QString &name, int w, int h, const char *format = "JPEG") {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool right = x >= w / 2, bottom = y >= h / 2;
        image.setPixel(x, y,
                       !bottom ? (right ? qRgb(0, 255, 0) : qRgb(255, 0, 0))
                               : (right ? qRgb(255, 255, 255) : qRgb(0, 0, 255)));
      }
    const QString file = FPictures.filePath(name);
    EXPECT_TRUE(image.save(file, format, 95));
    return file;
  }
  TScopedXdgHome FHome;
  QTemporaryDir FCache, FPictures;
};

TEST(ThumbSteps, HalvingSequences) {
  struct Case {
    int W, H;
    std::vector<TThumbStep> Steps;
  } cases[] = {
      {4000, 3000, {{2000, 1500}, {1000, 750}, {512, 384}}},
      {600, 300, {{512, 256}}},
      {512, 512, {}},
      {100, 80, {}},
      {513, 100, {{512, 100}}},
      {3000, 4000, {{1500, 2000}, {750, 1000}, {384, 512}}},
      {1025, 10, {{512, 5}}},  // 1025 / 2 = 512.5 and 10 / 2 = 5: the half goes to the even 512
  };
  for (const Case &c : cases) {
    const std::vector<TThumbStep> steps = HalvingThumbSteps(c.W, c.H, 512, 512);
    ASSERT_EQ(steps.size(), c.Steps.size()) << c.W << "x" << c.H;
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].Width, c.Steps[i].Width) << c.W << "x" << c.H << " step " << i;
      EXPECT_EQ(steps[i].Height, c.Steps[i].Height) << c.W << "x" << c.H << " step " << i;
    }
  }
}

// A 2:1 step is the mean of each 2 x 2 block, within one level, with the
// library's super-sampling and with the fallback box kernel alike.
TEST(ThumbSteps, HalfStepIsTheBlockMean) {
  TBitmap32 src(66, 50);
  std::mt19937 random(7);
  for (int y = 0; y < src.Height(); ++y)
    for (int x = 0; x < src.Width(); ++x) src.SetPixel(x, y, random() | 0xFF000000u);
  for (const bool library : {true, false}) {
    BindScalingLibrary(library);
#ifndef ZEL_TARVELO_DIR
    if (library) continue;
#endif
    SCOPED_TRACE(library ? "library" : "fallback");
    ASSERT_EQ(IppResize::ResizeBitmap32 != nullptr, library);
    TBitmap32 dst(33, 25);
    ASSERT_TRUE(HalvingThumbResize(src, dst));
    int worst = 0;
    for (int y = 0; y < dst.Height(); ++y)
      for (int x = 0; x < dst.Width(); ++x)
        for (int shift = 0; shift < 32; shift += 8) {
          double sum = 0;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) sum += (src.Pixel(2 * x + dx, 2 * y + dy) >> shift) & 0xFF;
          const int got = int((dst.Pixel(x, y) >> shift) & 0xFF);
          worst = std::max(worst, int(std::lround(std::fabs(got - sum / 4) + 0.49)));
        }
    EXPECT_LE(worst, 1);
  }
  UnloadIppResize();
}

// Level 2 with and without the library: the cached thumbnail and the
// caller's bitmap have the fitted size and the picture's colours.
TEST_F(ThumbFromFile, CachesFittedThumbnails) {
  struct Case {
    int W, H, ThumbW, ThumbH;
  } cases[] = {{1024, 768, 512, 384}, {600, 300, 512, 256}, {100, 80, 100, 80}};
  for (const bool library : {true, false}) {
    BindScalingLibrary(library);
    for (const Case &c : cases) {
      SCOPED_TRACE(QStringLiteral("%1x%2 %3").arg(c.W).arg(c.H).arg(library).toStdString());
      const QString file =
          Quadrants(QStringLiteral("q%1x%2_%3.jpg").arg(c.W).arg(c.H).arg(library), c.W, c.H);
      TBitmap32 bitmap;
      TZELMetaData meta;
      ASSERT_EQ(ZELLoadThumbFromFile(&bitmap, &meta, file, 2, HalvingThumbForm()), LOAD_SUCCESS);
      EXPECT_EQ(bitmap.Width(), c.ThumbW);
      EXPECT_EQ(bitmap.Height(), c.ThumbH);
      const QImage cached(ThumbCacheFileName(file));
      ASSERT_FALSE(cached.isNull());
      EXPECT_EQ(cached.size(), QSize(c.ThumbW, c.ThumbH));
      EXPECT_GT(qRed(cached.pixel(2, 2)), 200);
      EXPECT_LT(qGreen(cached.pixel(2, 2)), 60);
      // Without a bitmap there is nothing to answer.
      EXPECT_EQ(ZELLoadThumbFromFile(nullptr, nullptr, file, 2, HalvingThumbForm()), LOAD_ERROR);
    }
  }
}

// A cached thumbnail that is a named pipe, a link to /dev/zero or a folder
// is passed over at once: the thumbnail is made from the picture, and what
// stands at the cache's name (the device above all) is left as it is.
TEST_F(ThumbFromFile, CacheFilesThatAreNoFiles) {
  const QString file = Quadrants(QStringLiteral("special.jpg"), 600, 300);
  const QString cached = ThumbCacheFileName(file);
  QDir().mkpath(QFileInfo(cached).path());
  for (const TSpecialFile &special :
       MakeSpecialFiles(FPictures.filePath(QStringLiteral("special")), QFileInfo(cached).fileName())) {
    SCOPED_TRACE(special.Kind);
    QFile::remove(cached);
    ASSERT_TRUE(QFile::rename(special.Path, cached));
    E_LOAD_RESULT result = LOAD_ERROR;
    TBitmap32 bitmap;
    EXPECT_TRUE(
        FinishesWithin([&] { result = ZELLoadThumbFromFile(&bitmap, nullptr, file, 2, HalvingThumbForm()); },
                       {{special.Kind, cached}}));
    EXPECT_EQ(result, LOAD_SUCCESS);
    EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(512, 256));
    if (std::string(special.Kind) == "zero") {
      EXPECT_EQ(QFileInfo(cached).symLinkTarget(), QStringLiteral("/dev/zero"));
    }
    QDir(cached).removeRecursively();
  }
  QFileInfo zero(QStringLiteral("/dev/zero"));
  EXPECT_FALSE(zero.isFile());
}

// A picture over the pixel budget of a format that is reduced only for
// thumbnails (PNG, TIFF, BMP) has no preview, and is cached from its
// thumbnail-mode decode instead, as the programs' other thumbnails are.
TEST_F(ThumbFromFile, PicturesOverThePixelBudgetAreCachedFromReducedDecodes) {
  RegisterImageLoader(std::make_unique<TZELiemLoader>(), false);
  BindScalingLibrary(true);
  const TPixelBudgetScope budget(1000 * 1000);
  for (const char *format : {"png", "tif", "bmp"}) {
    SCOPED_TRACE(format);
    const QString file = Quadrants(QStringLiteral("large.%1").arg(QLatin1String(format)), 3000, 2000, format);
    TBitmap32 bitmap;
    ASSERT_EQ(ZELLoadThumbFromFile(&bitmap, nullptr, file, 2, HalvingThumbForm()), LOAD_SUCCESS);
    EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(512, 341));
    const QImage cached(ThumbCacheFileName(file));
    ASSERT_EQ(cached.size(), QSize(512, 341));
    EXPECT_GT(qRed(cached.pixel(4, 4)), 200);
    EXPECT_GT(qGreen(cached.pixel(507, 4)), 200);
    EXPECT_GT(qBlue(cached.pixel(4, 336)), 200);
    EXPECT_GT(qGreen(cached.pixel(507, 336)), 200);
    EXPECT_LT(qRed(cached.pixel(507, 4)), 60);
  }
}

// Cache folders and extensions under which a thumbnail's name would fall on
// the picture itself, beside it, or where no clearing of the cache goes: the
// thumbnail is still made, but nothing is written outside the cache folder
// and the picture stays as it was. Pictures over the pixel budget reach the
// writer without a preview, as the benchmark's run does.
TEST_F(ThumbFromFile, CacheWritesStayInsideTheCacheFolder) {
  RegisterImageLoader(std::make_unique<TZELiemLoader>(), false);
  const TPixelBudgetScope budget(1000 * 1000);
  const QString picture = Quadrants(QStringLiteral("big.png"), 2000, 1500, "png");
  QFile pictureFile(picture);
  ASSERT_TRUE(pictureFile.open(QIODevice::ReadOnly));
  const QByteArray pictureBytes = pictureFile.readAll();
  pictureFile.close();
  QTemporaryDir outer, elsewhere;
  const QString home = outer.filePath(QStringLiteral("home"));
  ASSERT_TRUE(QDir().mkpath(home));
  const QString rootLink = FCache.filePath(QStringLiteral("root"));
  // The home folder, the current folder and the link to "/" are put back
  // however the test ends.
  struct TRestore {
    QByteArray Home = qgetenv("HOME");
    QString Current = QDir::currentPath(), Link;
    ~TRestore() {
      QFile::remove(Link);
      QDir::setCurrent(Current);
      qputenv("HOME", Home);
    }
  } restore{.Link = rootLink};
  qputenv("HOME", QFile::encodeName(home));
  ASSERT_TRUE(QFile::link(QStringLiteral("/"), rootLink));
  ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
  const auto listing = [](const QString &folder) {
    QStringList all;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) all << it.next();
    all.sort();
    return all.join(u'\n').toStdString();
  };
  const std::string pictures = listing(FPictures.path()), around = listing(outer.path());
  const struct {
    QString Folder, Ext;
    bool Cached;
  } cases[] = {
      {FCache.path(), QStringLiteral(".JPG"), true},
      {QStringLiteral("/"), QString(), false},
      {QStringLiteral("/"), QStringLiteral(".JPG"), false},
      {QStringLiteral("//./"), QStringLiteral(".JPG"), false},
      {rootLink, QStringLiteral(".JPG"), false},
      {FCache.path(), QString(), false},
      {FCache.path(), QStringLiteral("."), false},
      {FCache.path(), QStringLiteral("JPG"), false},
      {FCache.path(), QStringLiteral("/../x"), false},
      {home, QStringLiteral(".JPG"), false},
      {outer.path(), QStringLiteral(".JPG"), false},
      {QStringLiteral("cache"), QStringLiteral(".JPG"), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE((c.Folder + QStringLiteral(" \"") + c.Ext + QStringLiteral("\"")).toStdString());
    SetThumbPath(c.Folder);
    SetThumbExt(c.Ext);
    EXPECT_EQ(ThumbCacheRefusal(ThumbPath(), ThumbExt()).isEmpty(), c.Cached)
        << ThumbCacheRefusal(ThumbPath(), ThumbExt()).toStdString();
    TBitmap32 bitmap;
    EXPECT_EQ(ZELLoadThumbFromFile(&bitmap, nullptr, picture, 2, HalvingThumbForm()), LOAD_SUCCESS);
    EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(512, 384));
    const QString cached = ThumbCacheFileName(picture);
    EXPECT_EQ(!cached.isEmpty() && QFileInfo(cached).isFile(), c.Cached) << cached.toStdString();
    if (c.Cached) {
      EXPECT_TRUE(cached.startsWith(FCache.path() + u'/')) << cached.toStdString();
    }
    ASSERT_TRUE(pictureFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pictureFile.readAll() == pictureBytes) << "the picture was written over";
    pictureFile.close();
    EXPECT_EQ(listing(FPictures.path()), pictures);
    EXPECT_EQ(listing(outer.path()), around);
    EXPECT_EQ(listing(elsewhere.path()), "");
  }
  // A name handed to the writer that is no cache file's is refused as well.
  SetThumbPath(FCache.path());
  SetThumbExt(QStringLiteral(".JPG"));
  TZELGDIPLoader writer;
  TBitmap32 small(8, 8);
  small.Clear(0xFF808080u);
  for (const QString &name : {picture, FCache.filePath(QStringLiteral("a/big.png")),
                              FCache.filePath(QStringLiteral("root") + picture + QStringLiteral(".JPG"))})
    EXPECT_EQ(writer.SaveThumbFile(small, name, 90), LOAD_ERROR) << name.toStdString();
  ASSERT_TRUE(pictureFile.open(QIODevice::ReadOnly));
  EXPECT_TRUE(pictureFile.readAll() == pictureBytes);
  EXPECT_EQ(listing(FPictures.path()), pictures);
}

// A resize that fails leaves no thumbnail in the cache and answers an error.
TEST_F(ThumbFromFile, FailingResizeCachesNothing) {
  const QString file = Quadrants(QStringLiteral("fails.jpg"), 1024, 768);
  IppResize::ResizeBitmap32 = [](const void *, int, int, int, int, int, int, void *, int, int,
                                 const TIppRect *, int) { return 0; };
  TBitmap32 bitmap;
  EXPECT_EQ(ZELLoadThumbFromFile(&bitmap, nullptr, file, 2, HalvingThumbForm()), LOAD_ERROR);
  EXPECT_FALSE(QFileInfo::exists(ThumbCacheFileName(file)));
  IppResize::ResizeBitmap32 = nullptr;
}

// Orientations set with exiftool come out upright in the cache.
TEST_F(ThumbFromFile, OrientedPicturesAreCachedUpright) {
  const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
  if (exiftool.isEmpty()) GTEST_SKIP() << "exiftool is not installed";
  BindScalingLibrary(true);
  enum { R, G, B, W };
  struct Case {
    int Orientation;
    int TopLeft, TopRight, BottomLeft, BottomRight;
  } cases[] = {
      {1, R, G, B, W},
      {3, W, B, G, R},
      {6, B, R, W, G},
      {8, G, W, R, B},
  };
  const auto colour = [](QRgb p) {
    if (qRed(p) > 160 && qGreen(p) > 160) return int(W);
    if (qRed(p) > 160) return int(R);
    if (qGreen(p) > 160) return int(G);
    return int(B);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Orientation);
    const QString file = Quadrants(QStringLiteral("o%1.jpg").arg(c.Orientation), 800, 400);
    ASSERT_EQ(QProcess::execute(exiftool, {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                           QStringLiteral("-Orientation#=%1").arg(c.Orientation), file}),
              0);
    TBitmap32 bitmap;
    ASSERT_EQ(ZELLoadThumbFromFile(&bitmap, nullptr, file, 2, HalvingThumbForm()), LOAD_SUCCESS);
    const QImage cached(ThumbCacheFileName(file));
    ASSERT_FALSE(cached.isNull());
    const bool turned = c.Orientation == 6 || c.Orientation == 8;
    EXPECT_EQ(cached.size(), turned ? QSize(256, 512) : QSize(512, 256));
    const int w = cached.width() - 5, h = cached.height() - 5;
    EXPECT_EQ(colour(cached.pixel(4, 4)), c.TopLeft);
    EXPECT_EQ(colour(cached.pixel(w, 4)), c.TopRight);
    EXPECT_EQ(colour(cached.pixel(4, h)), c.BottomLeft);
    EXPECT_EQ(colour(cached.pixel(w, h)), c.BottomRight);
  }
}

// Level 1 asks the freedesktop cache only: a fresh entry is found, a stale
// or missing one is not, and no loader is ever asked.
TEST_F(ThumbFromFile, Level1AsksTheSystemCacheOnly) {
  ClearImageLoaders();
  auto fake = std::make_unique<TFakeLoader>(TFakeScript{".jpg"});
  TFakeLoader *loader = fake.get();
  RegisterImageLoader(std::move(fake), true);
  struct Case {
    const char *Name;
    bool Write, Stale, Expected;
  } cases[] = {
      {"fresh.jpg", true, false, true}, {"stale.jpg", true, true, false}, {"none.jpg", false, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = Quadrants(QLatin1String(c.Name), 40, 30);
    const qint64 mtime = QFileInfo(file).lastModified().toSecsSinceEpoch() - (c.Stale ? 100 : 0);
    if (c.Write)
      WriteThumb(FHome.CacheHome(), QStringLiteral("normal"), file, ThumbnailUriOfFile(file),
                 QByteArray::number(mtime));
    TBitmap32 bitmap;
    EXPECT_EQ(ZELLoadThumbFromFile(&bitmap, nullptr, file, 1, HalvingThumbForm()) == LOAD_SUCCESS,
              c.Expected);
    EXPECT_EQ(bitmap.Width(), c.Expected ? 16 : 0);
  }
  EXPECT_EQ(loader->Loads.load(), 0);
  EXPECT_EQ(loader->MetaCalls.load(), 0);
}

}  // namespace
