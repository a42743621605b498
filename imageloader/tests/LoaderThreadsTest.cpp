// Loads through the chain from eight threads while the GUI thread changes the
// thumbnail cache values: fake loaders that look at the cache values, and a
// real photograph through the JPEG loader and the one-file metadata reader
// (with the EXIF adapter). Meant for the ThreadSanitizer build
// (ZEL_PRESET=tsan scripts/test -R LoaderThreads), and a plain consistency
// check in the others.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "FakeLoaders.h"
#include "IJL2.h"
#include "TestHelpers.h"
#include "ZELFileMetaData.h"
#include "ZELImageLoaderFactory.h"
#include "ZELthumbDBMenCache.h"

namespace {

// A loader that, like the thumbnail entries, looks at the cache values while
// it loads.
class TCacheMindedLoader : public TFakeLoader {
 public:
  using TFakeLoader::TFakeLoader;
  E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &filename, E_LOAD_MODE mode) override {
    const QString cached = ThumbCacheFileName(filename);
    if (!cached.startsWith(ThumbPath().left(8))) return LOAD_ERROR;
    return TFakeLoader::LoadFromValidFile(bitmap, filename, mode);
  }
};

// The metadata of every file through the one-file reader, as the tool-only
// loader of zeltool does.
class TOneFileMetaLoader : public TZELImageLoader {
 public:
  bool IsMetaDataValidFormat(const QString &filename) override { return HasFileExtension(filename, {".jpg"}); }
  E_LOAD_RESULT LoadMetaDataFromValidFile(TZELMetaData &meta, const QString &filename,
                                          TMetaDataType &kinds) override {
    if (!LoadFileMetaData(filename, meta, kinds)) return LOAD_ERROR;
    return kinds ? LOAD_INCOMPLETE : LOAD_SUCCESS;
  }
};

TEST(LoaderThreads, EightLoadersWhileTheCachePathChanges) {
  ZEL_REQUIRE_TESTDATA();
  TScopedXdgHome home;
  StartImageLoaderFactory();
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("a.fak"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("data");
  }
  const QString photo = dir.filePath(QStringLiteral("gps.jpg"));
  ASSERT_TRUE(QFile::copy(TestDataFile("GPS.jpg"), photo));
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  RegisterImageLoader(std::make_unique<TOneFileMetaLoader>());
  RegisterImageLoader(std::make_unique<TFakeLoader>(TFakeScript{.Extension = ".png"}));
  RegisterImageLoader(std::make_unique<TCacheMindedLoader>(
      TFakeScript{.Width = 6, .Height = 4, .Fills = mtSystem | mtOrientation, .Orientation = 6}));

  SetThumbPath(QStringLiteral("/cache/thumbs"));
  std::atomic<bool> stop{false};
  std::atomic<int> loads{0}, wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      InitThreadShell();
      while (!stop.load()) {
        TBitmap32 bitmap;
        TZELMetaData meta;
        const E_LOAD_RESULT result =
            LoadImageFileOriented(bitmap, file, &meta, QString(), LM_THUMBNAIL, mtSystem | mtImage);
        if (result != LOAD_SUCCESS || bitmap.Width() != 4 || bitmap.Height() != 6 ||
            meta.SystemData().FSize != 4)
          ++wrong;
        if (ThumbCacheFileName(file).isEmpty()) ++wrong;
        TBitmap32 picture;
        TZELMetaData photoMeta;
        if (LoadImageFileOriented(picture, photo, &photoMeta, QString(), LM_THUMBNAIL,
                                  mtSystem | mtImage | mtExif) != LOAD_SUCCESS ||
            picture.Width() != 15 || picture.Height() != 10 || !(photoMeta.MetaDataType() & mtExif) ||
            photoMeta.ExifList.Count() == 0)
          ++wrong;
        TBitmap32 system;
        if (ThumbMemCache()) ThumbMemCache()->push(system, file);
        ++loads;
      }
      DoneThreadShell();
    });
  }
  // The GUI thread: the options dialog confirmed again and again.
  for (int i = 0; i < 300 || loads.load() < 64; ++i) {
    SetThumbPath(QStringLiteral("/cache/thumbs-%1").arg(i % 7));
    SetThumbExt(i % 2 ? QStringLiteral(".JPG") : QStringLiteral(".jpeg"));
    SetThumbQuality(80 + i % 10);
    SetLoaderDebugLog(false);
    SetUpdateXmpRatings(i % 2 == 0);
    std::this_thread::yield();
  }
  stop = true;
  for (std::thread &worker : workers) worker.join();
  SetUpdateXmpRatings(false);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(loads.load(), 64);
  EndImageLoaderFactory();
}

}  // namespace
