// Lumivue's readers of caches, profiles, collections, desktop files, tracks
// and pictures over a named pipe nobody writes to, a link to /dev/zero and a
// folder: a failure at once, never a wait for a writer or a read without
// end. Each read runs with a deadline (FinishesWithin).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "TestHelpers.h"
#include "U_Favorites.h"
#include "U_GMAP.h"
#include "U_ListRequestThread.h"
#include "U_MetaDataManager.h"
#include "U_MimeAppsList.h"
#include "U_RenameProfiles.h"
#include "U_ThumbnailStore.h"
#include "UnicodeIniFile.h"

namespace {

struct TReader {
  const char *Name;
  QString File;
  std::function<bool(const QString &)> Read;  // true when it claims success
};

void Check(const QString &dir, const std::vector<TReader> &readers) {
  for (const TReader &reader : readers) {
    const std::vector<TSpecialFile> files = MakeSpecialFiles(dir + QLatin1Char('/') + reader.Name, reader.File);
    for (const TSpecialFile &file : files) {
      SCOPED_TRACE(std::string(reader.Name) + " over " + file.Kind);
      bool succeeded = false;
      EXPECT_TRUE(FinishesWithin([&] { succeeded = reader.Read(file.Path); }, files));
      EXPECT_FALSE(succeeded);
    }
  }
}

TEST(SpecialFiles, ProfilesCollectionsDesktopFilesTracksAndPictures) {
  QTemporaryDir dir;
  Check(dir.path(),
        {
            {"rename profiles", "rename_profiles.ini",
             [](const QString &f) {
               TUnicodeIniFile ini;
               QString error;
               return ReadProfilesFile(f, ini, &error);
             }},
            {"collection", "Holiday.col", [](const QString &f) { return ReadCollectionFile(f).has_value(); }},
            {"mime apps", "mimeapps.list", [](const QString &f) { return TMimeAppsList().Load(f); }},
            {"track", "walk.gpx", [](const QString &f) { return !T_GMAP().AddGpx(f).isEmpty(); }},
            {"thumbnail", "photo.jpg",
             [](const QString &f) {
               TThumbRequest q;
               q.Path = f;
               return !MakeThumbnail(q, {}).Image.isNull();
             }},
            {"list metadata", "photo.jpg", [](const QString &f) { return ReadItemMetaData(f) != nullptr; }},
        });
}

// A folder's metadata cache and thumbnail store, each turned into a special
// file after it was written: the folder reads as having a damaged cache.
TEST(SpecialFiles, FolderCaches) {
  QTemporaryDir dir;
  const QString repository = dir.filePath(QStringLiteral("repo"));
  const QString folder = dir.filePath(QStringLiteral("photos"));
  ASSERT_TRUE(QDir().mkpath(repository));
  ASSERT_TRUE(QDir().mkpath(folder));
  QString error;
  ASSERT_TRUE(SaveMetaCacheOfFolder(repository, folder, TMetaCacheTable{}, &error)) << error.toStdString();
  ASSERT_TRUE(SaveThumbStoreOfFolder(repository, folder, TThumbStore{}, &error)) << error.toStdString();
  const QString meta = MetaCacheFileForReading(repository, folder);
  ASSERT_FALSE(meta.isEmpty());
  QString album = meta;
  album.chop(5);
  album += QStringLiteral(".album");
  ASSERT_TRUE(QFileInfo::exists(album));

  for (const QString &cache : {meta, album}) {
    for (const TSpecialFile &special :
         MakeSpecialFiles(dir.filePath(QStringLiteral("special")), QFileInfo(cache).fileName())) {
      SCOPED_TRACE(cache.toStdString() + " as " + special.Kind);
      ASSERT_TRUE(QFile::remove(cache) || QDir(cache).removeRecursively());
      ASSERT_TRUE(QFile::rename(special.Path, cache));
      QString problem;
      EXPECT_TRUE(FinishesWithin(
          [&] {
            problem = LoadMetaCacheOfFolder(repository, folder).Problem;
            QString storeProblem;
            LoadThumbStoreOfFolder(repository, folder, &storeProblem);
            problem += storeProblem;
          },
          {{special.Kind, cache}}));
      EXPECT_FALSE(problem.isEmpty());
    }
  }
}

}  // namespace
