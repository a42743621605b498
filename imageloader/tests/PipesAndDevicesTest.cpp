// Every reader of pictures, sidecars, order files and caches over a named
// pipe nobody writes to, a link to /dev/zero and a folder, each under the
// name the reader takes: a failure at once, never a wait for a writer or a
// read without end. Each read runs with a deadline (FinishesWithin).

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <functional>
#include <memory>

#include "IJL2.h"
#include "SafeFileWrite.h"
#include "TestHelpers.h"
#include "ThumbCacheFolder.h"
#include "U_ImageFileList.h"
#include "U_XmpData.h"
#include "ZELCanonLoader.h"
#include "ZELFileMetaData.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELQtImageIO.h"
#include "ZELRawDecoder.h"
#include "ZELStdLoader.h"
#include "ZELWicLoader.h"
#include "ZELiemLoader.h"
#include "ZELthumbDBMenCache.h"

namespace {

struct TReader {
  const char *Name;
  QString File;  // the name the reader takes
  std::function<bool(const QString &)> Read;  // true when it claims success
};

class SpecialFiles : public ::testing::Test {
 protected:
  // Runs each reader over the three special files under its name.
  void Check(const std::vector<TReader> &readers) {
    for (const TReader &reader : readers) {
      // Several loaders take the same name: each reader gets a folder of its own.
      const QString folder = FDir.filePath(QStringLiteral("%1-%2").arg(++FReaders).arg(QLatin1String(reader.Name)));
      const std::vector<TSpecialFile> files = MakeSpecialFiles(folder, reader.File);
      for (const TSpecialFile &file : files) {
        SCOPED_TRACE(std::string(reader.Name) + " over " + file.Kind);
        bool succeeded = false;
        EXPECT_TRUE(FinishesWithin([&] { succeeded = reader.Read(file.Path); }, files));
        EXPECT_FALSE(succeeded);
      }
    }
  }
  QTemporaryDir FDir;
  int FReaders = 0;
};

TEST_F(SpecialFiles, LoadersInEveryModeAndTheirMetaData) {
  std::vector<std::shared_ptr<TZELImageLoader>> loaders = {
      std::make_shared<TZELIJL2Loader>(), std::make_shared<TZELWicLoader>(), std::make_shared<TZELGDIPLoader>(),
      std::make_shared<TZELStdLoader>(),  std::make_shared<TZELiemLoader>(), std::make_shared<TZELCanonLoader>()};
  std::vector<TReader> readers;
  for (const char *name : {"photo.jpg", "picture.png", "scan.tif", "shot.cr2", "raw.nef", "image.jp2", "art.psd"})
    for (const auto &loader : loaders) {
      if (!loader->IsValidFormat(QString::fromLatin1(name))) continue;
      readers.push_back({name, QString::fromLatin1(name), [loader](const QString &file) {
                           bool loaded = false;
                           for (E_LOAD_MODE mode : {LM_THUMBNAIL, LM_PREVIEW, LM_FULLVIEW, LM_EXCLUSIVE_THUMBNAIL}) {
                             TBitmap32 bitmap;
                             loaded = loader->LoadBitmapFromFile(&bitmap, file, mode) == LOAD_SUCCESS || loaded;
                           }
                           TZELMetaData meta;
                           TMetaDataType kinds = kMetaDataAllKinds;
                           loader->LoadMetaDataFromFile(&meta, file, kinds);
                           return loaded || (meta.ImageData().FWidth > 0);
                         }});
    }
  ASSERT_GT(readers.size(), 12u);
  Check(readers);
}

TEST_F(SpecialFiles, TheOtherReadersOfPicturesAndTheirCompanions) {
  TScopedXdgHome home;
  // The desktop's thumbnail of a real picture, in its cache under its name.
  const QString picture = FDir.filePath(QStringLiteral("real.jpg"));
  QImage image(32, 24, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  ASSERT_TRUE(image.save(picture, "JPEG"));
  const QString thumbName = QString::fromLatin1(
      QCryptographicHash::hash(ThumbnailUriOfFile(picture), QCryptographicHash::Md5).toHex() + ".png");
  const QString thumbFolder = SystemThumbnailFolders().value(0);
  ASSERT_FALSE(thumbFolder.isEmpty());

  Check({
      {"whole", "photo.jpg", [](const QString &f) { QByteArray d; return ReadWholeFile(f, d); }},
      {"head", "photo.jpg", [](const QString &f) { return !FileLeadingBytes(f, 64).isEmpty(); }},
      {"one-file metadata", "photo.jpg",
       [](const QString &f) {
         TZELMetaData meta;
         TMetaDataType kinds = kMetaDataAllKinds;
         return LoadFileMetaData(f, meta, kinds) && (kinds & mtImage) == 0;
       }},
      {"xmp sidecar", "photo.xmp", [](const QString &f) { return TXmpData().LoadXmpFile(f); }},
      {"xmp of a jpeg", "photo.jpg", [](const QString &f) { return TXmpData().LoadXmpFromJpgFile(f); }},
      {"order file", "ZelOrder.txt", [](const QString &f) { return ReadCustomOrderFile(f, QString()).Found; }},
      {"cache tag", "CACHEDIR.TAG", [](const QString &f) { return HasCacheDirTag(QFileInfo(f).path()); }},
      {"header size", "picture.png", [](const QString &f) { return QtImageSize(f).isValid(); }},
      {"raw develop", "raw.nef",
       [](const QString &f) {
         TBitmap32 b;
         int w = 0, h = 0;
         return TZELRawDecoder::Develop(f, true, b) || TZELRawDecoder::Thumbnail(f, b) ||
                TZELRawDecoder::Size(f, false, w, h);
       }},
  });

  // The desktop's thumbnail file itself special: passed over.
  for (const TSpecialFile &special : MakeSpecialFiles(FDir.filePath(QStringLiteral("thumbs")), thumbName)) {
    SCOPED_TRACE(special.Kind);
    QDir().mkpath(thumbFolder);
    const QString inCache = thumbFolder + QLatin1Char('/') + thumbName;
    QFile::remove(inCache);
    QDir(inCache).removeRecursively();
    ASSERT_TRUE(QFile::rename(special.Path, inCache));
    bool found = true;
    EXPECT_TRUE(FinishesWithin(
        [&] {
          TBitmap32 bitmap;
          found = FindSystemThumbnail(bitmap, picture);
        },
        {{special.Kind, inCache}}));
    EXPECT_FALSE(found);
  }
}

}  // namespace
