// Every reader of pictures, sidecars, order files and caches over a named
// pipe nobody writes to, a link to /dev/zero and a folder, each under the
// name the reader takes: a failure at once, never a wait for a writer or a
// read without end. Each read runs with a deadline (FinishesWithin). And
// the readers of pictures over a name that is not valid UTF-8, beside the
// name Qt would make of it: refused, never read as that other file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <functional>
#include <memory>

#include "FileNameText.h"
#include "FreedesktopThumbFixtures.h"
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
#include "ZELThumbFromFile.h"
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

// "x\xFF.ext" beside "x\xEF\xBF\xBD.ext", the file Qt's text of the first
// name reaches: each a real picture of its own size, the second with a
// sidecar that rates it and a thumbnail in the desktop's cache. Every loader
// in every mode, the chains and the desktop's cache refuse the first name;
// none answers with the second file.
TEST_F(SpecialFiles, ANameThatIsNotUtf8IsNeverReadAsAnotherFile) {
  TScopedXdgHome home;
  TByteNamedEntries entries;
  const QByteArray folder = QFile::encodeName(FDir.path());
  auto picture = [](const QSize &size, const char *format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
  };
  const QSize own(24, 16), twin(40, 30);
  for (const char *ext : {"jpg", "png", "tif"}) {
    const QByteArray format = QByteArray(ext) == "jpg" ? "JPEG" : QByteArray(ext).toUpper() == "TIF" ? "TIFF" : "PNG";
    ASSERT_FALSE(entries.File(FDir.path(), "x\xFF." + QByteArray(ext), picture(own, format)).isEmpty());
    ASSERT_FALSE(entries.File(FDir.path(), "x\xEF\xBF\xBD." + QByteArray(ext), picture(twin, format)).isEmpty());
  }
  ASSERT_FALSE(entries
                   .File(FDir.path(), "x\xEF\xBF\xBD.xmp",
                         "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                         "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='5'/></rdf:RDF></x:xmpmeta>")
                   .isEmpty());
  const QString twinJpeg = FileNameFromBytes(folder + "/x\xEF\xBF\xBD.jpg");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(twinJpeg).constData(), &st), 0);
  WriteThumb(home.CacheHome(), QStringLiteral("normal"), twinJpeg, ThumbnailUriOfFile(twinJpeg),
             QByteArray::number(qint64(st.st_mtim.tv_sec)));
  {
    TBitmap32 found;
    ASSERT_TRUE(FindSystemThumbnail(found, twinJpeg)) << "the twin's thumbnail is there to be mistaken";
  }

  const std::vector<std::shared_ptr<TZELImageLoader>> loaders = {
      std::make_shared<TZELIJL2Loader>(), std::make_shared<TZELWicLoader>(), std::make_shared<TZELGDIPLoader>(),
      std::make_shared<TZELStdLoader>(),  std::make_shared<TZELiemLoader>()};
  StartImageLoaderFactory();
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>(), true);
  RegisterImageLoader(std::make_unique<TZELWicLoader>());
  RegisterImageLoader(std::make_unique<TZELStdLoader>());
  int tried = 0;
  for (const char *ext : {"jpg", "png", "tif"}) {
    const QString name = FileNameFromBytes(folder + "/x\xFF." + QByteArray(ext));
    ASSERT_FALSE(IsTextFileName(name));
    EXPECT_TRUE(IsSupportedImageFile(name)) << "the file is there: it is listed";
    for (const auto &loader : loaders) {
      if (!loader->IsValidFormat(name)) continue;
      for (E_LOAD_MODE mode : {LM_THUMBNAIL, LM_PREVIEW, LM_FULLVIEW, LM_EXCLUSIVE_THUMBNAIL}) {
        SCOPED_TRACE(std::string(ext) + " mode " + std::to_string(int(mode)));
        TBitmap32 bitmap;
        EXPECT_NE(loader->LoadBitmapFromFile(&bitmap, name, mode), LOAD_SUCCESS);
        ++tried;
      }
      TZELMetaData meta;
      TMetaDataType kinds = kMetaDataAllKinds;
      loader->LoadMetaDataFromFile(&meta, name, kinds);
      EXPECT_NE(meta.ImageData().FWidth, twin.width()) << ext;
    }
    TBitmap32 bitmap;
    TZELMetaData meta;
    EXPECT_NE(ZELLoadImageFromFile(&bitmap, &meta, name, LM_FULLVIEW, kMetaDataAllKinds), LOAD_SUCCESS) << ext;
    EXPECT_NE(bitmap.Width(), twin.width()) << ext;
    for (int level : {1, 2}) {
      TBitmap32 thumb;
      EXPECT_NE(ZELLoadThumbFromFile(&thumb, nullptr, name, level, HalvingThumbForm()), LOAD_SUCCESS)
          << ext << " level " << level;
    }
    TZELMetaData chained;
    TMetaDataType kinds = kMetaDataAllKinds;
    LoadFileMetaData(name, chained, kinds);
    EXPECT_NE(chained.ImageData().FWidth, twin.width()) << ext;
    EXPECT_NE(chained.Rating(), 5) << "the twin's sidecar was read for " << ext;
    EXPECT_TRUE(ThumbCacheFileName(name).isEmpty()) << ext;
  }
  EndImageLoaderFactory();
  EXPECT_GT(tried, 20);
  TBitmap32 found;
  EXPECT_FALSE(FindSystemThumbnail(found, FileNameFromBytes(folder + "/x\xFF.jpg")));
}

}  // namespace
