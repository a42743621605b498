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
#include "TiffFixtures.h"
#include "ZELFileMetaData.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELStdLoader.h"
#include "ZELWicLoader.h"
#include "ZELiemLoader.h"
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
            picture.Width() != 120 || picture.Height() != 80 || !(photoMeta.MetaDataType() & mtExif) ||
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

// The four format loaders at once: threads walk real samples through a
// chain of them (in Lumivue's order) and through each loader that takes the
// file, pictures and metadata, and every answer equals the one a single
// thread got first.
TEST(LoaderThreads, FormatLoadersServeThreadsAtOnce) {
  ZEL_REQUIRE_TESTDATA();
  TScopedXdgHome home;
  StartImageLoaderFactory();
  RegisterImageLoader(std::make_unique<TZELWicLoader>());
  RegisterImageLoader(std::make_unique<TZELGDIPLoader>());
  RegisterImageLoader(std::make_unique<TZELiemLoader>());
  RegisterImageLoader(std::make_unique<TZELStdLoader>());
  QTemporaryDir dir;
  QStringList files;
  for (const char *name : {"PNG.png", "GIF.gif", "BMP.bmp", "RIFF.webp", "ExifTool.tif", "Jpeg2000.jp2",
                           "Photoshop.psd", "GPS.jpg"}) {
    files << dir.filePath(QLatin1String(name));
    ASSERT_TRUE(QFile::copy(TestDataFile(QLatin1String(name)), files.last()));
  }
  // A raw file whose raw data is all there (the samples' is cut away).
  {
    files << dir.filePath(QStringLiteral("made.dng"));
    QFile made(files.last());
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    ASSERT_GT(made.write(DngWithPreview(480, 640, 160, 120)), 0);
  }
  const auto loaders = ImageLoaders();
  struct TAnswer {
    int Chain = -1, Width = 0, Height = 0, Kinds = 0;
    std::vector<int> Direct;  // picture and metadata answers of each loader
    bool operator==(const TAnswer &) const = default;
  };
  const auto load = [&](const QString &file) {
    TAnswer answer;
    TBitmap32 bitmap;
    TZELMetaData meta;
    answer.Chain = ZELLoadImageFromFile(&bitmap, &meta, file, LM_PREVIEW, TMetaDataType(kMetaDataAllKinds | mtOrientation));
    answer.Width = bitmap.Width();
    answer.Height = bitmap.Height();
    answer.Kinds = meta.MetaDataType();
    for (const auto &loader : *loaders) {
      TBitmap32 own;
      answer.Direct.push_back(loader->LoadBitmapFromFile(&own, file, LM_THUMBNAIL));
      TZELMetaData ownMeta;
      TMetaDataType kinds = TMetaDataType(mtImage | mtExif | mtOrientation | mtXMP | mtIPTC | mtICC);
      answer.Direct.push_back(loader->LoadMetaDataFromFile(&ownMeta, file, kinds));
      answer.Direct.push_back(kinds);
    }
    return answer;
  };
  std::vector<TAnswer> expected;
  for (const QString &file : files) expected.push_back(load(file));
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < int(files.size()); ++i) {
        const int k = (i + t) % int(files.size());
        if (!(load(files[k]) == expected[size_t(k)])) ++wrong;
      }
    });
  for (std::thread &worker : workers) worker.join();
  EXPECT_EQ(wrong.load(), 0);
  for (size_t k = 0; k < expected.size(); ++k)
    EXPECT_EQ(expected[k].Chain, LOAD_SUCCESS) << files[qsizetype(k)].toStdString();
  EndImageLoaderFactory();
}

}  // namespace
