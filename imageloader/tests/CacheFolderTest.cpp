// Clearing the cache folder: which folders are refused, which files are
// cache files, that links and other files are left alone, and the tag the
// thumbnail writer leaves in a folder it creates.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "TestHelpers.h"
#include "ThumbCacheFolder.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"

namespace {

void WriteFile(const QString &path, const QByteArray &bytes = "x") {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Every path below folder, as find lists them (links not followed).
QStringList FindListing(const QString &folder) {
  QProcess find;
  find.start(QStringLiteral("find"), {folder});
  EXPECT_TRUE(find.waitForFinished(20000));
  QStringList lines =
      QString::fromUtf8(find.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  lines.sort();
  return lines;
}

// Points $HOME elsewhere for the life of the object.
class TScopedHome {
 public:
  explicit TScopedHome(const QString &home) : FOld(qgetenv("HOME")) {
    qputenv("HOME", QFile::encodeName(home));
  }
  ~TScopedHome() { qputenv("HOME", FOld); }

 private:
  QByteArray FOld;
};

TEST(CacheFolder, CacheFileNames) {
  struct Case {
    const char *Name;
    bool Top, Expected;
  } cases[] = {
      {"a.jpg.JPG", false, true},       {"a.jpg.JPG", true, true},       {"a.CR2.JPG", false, true},
      {".hidden.png.JPG", false, true}, {"IMG_0001.JPG", false, false},  {"IMG_0001.JPG", true, false},
      {"a.jpg.jpg", false, false},      {".JPG", true, false},           {"a..JPG", false, false},
      {"x.meta", true, true},           {"x.meta", false, false},        {"x.album", true, true},
      {"AlbumList.txt", true, true},    {"AlbumList.txt", false, false}, {"p.ZELLumivue", true, false},
      {"CACHEDIR.TAG", true, false},    {"notes.txt", true, false},      {"x.1.album", true, true},
      {"album", true, false},           {"IMG_1.edit.JPG", true, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(IsCacheFileName(c.Name, c.Top, ".JPG"), c.Expected) << c.Name << " top " << c.Top;
  // No thumbnail extension, or one without a dot, matches no thumbnail.
  EXPECT_FALSE(IsCacheFileName("a.jpg", false, ""));
  EXPECT_FALSE(IsCacheFileName("a.jpgJPG", false, "JPG"));
}

// Folders that must never be cleared: nothing in them is touched.
TEST(CacheFolder, RefusedFolders) {
  QTemporaryDir root;
  const QString home = root.filePath(QStringLiteral("users/me"));
  WriteFile(home + QStringLiteral("/a.jpg.JPG"));
  WriteFile(home + QStringLiteral("/AlbumList.txt"));
  const QString untagged = root.filePath(QStringLiteral("untagged"));
  WriteFile(untagged + QStringLiteral("/b.jpg.JPG"));
  QFile::link(home, root.filePath(QStringLiteral("tohome")));
  const QString defaultFolder = root.filePath(QStringLiteral("default"));
  TScopedHome scopedHome(home);
  struct Case {
    const char *Label;
    QString Folder;
    TCacheFolderState State;
  } cases[] = {
      {"missing", root.filePath(QStringLiteral("missing")), TCacheFolderState::Missing},
      {"root", QStringLiteral("/"), TCacheFolderState::Refused},
      {"home", home, TCacheFolderState::Refused},
      {"home with a trailing slash", home + QLatin1Char('/'), TCacheFolderState::Refused},
      {"above home", root.filePath(QStringLiteral("users")), TCacheFolderState::Refused},
      {"a link to home", root.filePath(QStringLiteral("tohome")), TCacheFolderState::Refused},
      {"untagged", untagged, TCacheFolderState::Refused},
  };
  const QStringList before = FindListing(root.path());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Label);
    const TCacheFolderScan scan = ScanCacheFolder(c.Folder, defaultFolder, QStringLiteral(".JPG"));
    EXPECT_EQ(scan.State, c.State);
    EXPECT_EQ(scan.Count, 0);
    if (c.State == TCacheFolderState::Refused) {
      EXPECT_FALSE(scan.Refusal.isEmpty());
    }
    EXPECT_EQ(DeleteCacheFiles(scan).Deleted, 0);
  }
  EXPECT_EQ(FindListing(root.path()), before);
  // The default folder needs no tag; a tagged one is cleared too.
  WriteFile(defaultFolder + QStringLiteral("/c.jpg.JPG"));
  EXPECT_EQ(ScanCacheFolder(defaultFolder, defaultFolder + QLatin1Char('/'), QStringLiteral(".JPG")).State,
            TCacheFolderState::Ready);
  ASSERT_TRUE(WriteCacheDirTag(untagged));
  const TCacheFolderScan tagged = ScanCacheFolder(untagged, defaultFolder, QStringLiteral(".JPG"));
  EXPECT_EQ(tagged.State, TCacheFolderState::Ready);
  EXPECT_EQ(tagged.Count, 1);
}

// A tagged cache folder holding every kind of cache file beside a user's own
// files, links and an undeletable file: exactly the cache files go.
TEST(CacheFolder, DeletesOnlyCacheFiles) {
  QTemporaryDir root;
  const QString cache = root.filePath(QStringLiteral("cache"));
  const QString outside = root.filePath(QStringLiteral("outside"));
  ASSERT_TRUE(CreateCacheFolder(cache));
  ASSERT_TRUE(HasCacheDirTag(cache));
  const QStringList cacheFiles = {
      cache + QStringLiteral("/home/u/pics/a.jpg.JPG"), cache + QStringLiteral("/home/u/pics/deep/b.CR2.JPG"),
      cache + QStringLiteral("/top.png.JPG"),           cache + QStringLiteral("/Holiday.meta"),
      cache + QStringLiteral("/Thumbnails.album"),      cache + QStringLiteral("/AlbumList.txt")};
  qint64 size = 0;
  for (const QString &f : cacheFiles) {
    WriteFile(f, QByteArray(int(f.size()), 'c'));
    size += f.size();
  }
  const QStringList kept = {cache + QStringLiteral("/home/u/pics.ZELLumivue"),  // an order file
                            cache + QStringLiteral("/IMG_0001.JPG"),            // a user's photo
                            cache + QStringLiteral("/home/u/x.meta"),           // not where caches live
                            cache + QStringLiteral("/notes.txt")};
  for (const QString &f : kept) WriteFile(f);
  WriteFile(outside + QStringLiteral("/o.jpg.JPG"));
  WriteFile(outside + QStringLiteral("/AlbumList.txt"));
  QFile::link(outside, cache + QStringLiteral("/linked"));
  QFile::link(outside + QStringLiteral("/o.jpg.JPG"), cache + QStringLiteral("/l.jpg.JPG"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(cache + QStringLiteral("/pipe.jpg.JPG")).constData(), 0600), 0);
  // An undeletable one: its folder is read-only (root may delete it anyway).
  const QString locked = cache + QStringLiteral("/locked");
  WriteFile(locked + QStringLiteral("/z.jpg.JPG"));
  QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
  const bool asRoot = ::geteuid() == 0;

  const QString defaultFolder = root.filePath(QStringLiteral("default"));
  const TCacheFolderScan scan = ScanCacheFolder(cache, defaultFolder, QStringLiteral(".JPG"));
  ASSERT_EQ(scan.State, TCacheFolderState::Ready);
  EXPECT_EQ(scan.Count, cacheFiles.size() + 1);
  EXPECT_EQ(scan.Size, size + 1);

  QStringList expected = FindListing(root.path());
  for (const QString &f : cacheFiles) expected.removeAll(f);
  // Emptied sub-folders go; the cache folder stays.
  expected.removeAll(cache + QStringLiteral("/home/u/pics/deep"));
  expected.removeAll(cache + QStringLiteral("/home/u/pics"));
  if (asRoot) {
    expected.removeAll(locked + QStringLiteral("/z.jpg.JPG"));
    expected.removeAll(locked);
  }
  const TCacheClearResult result = DeleteCacheFiles(scan);
  QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(FindListing(root.path()), expected);
  EXPECT_EQ(result.Deleted, cacheFiles.size() + (asRoot ? 1 : 0));
  if (!asRoot) {
    EXPECT_EQ(result.Stayed, 1);
    EXPECT_FALSE(result.Complete());
    EXPECT_TRUE(result.FirstError.contains(QStringLiteral("z.jpg.JPG"))) << result.FirstError.toStdString();
  } else {
    EXPECT_TRUE(result.Complete());
  }
  EXPECT_TRUE(HasCacheDirTag(cache));
}

// The thumbnail writer tags the cache folder it creates, and only that one.
TEST(CacheFolder, ThumbnailWriterTagsTheFolderItCreates) {
  TScopedXdgHome home;
  QTemporaryDir root;
  TZELGDIPLoader loader;
  TBitmap32 bitmap(8, 8);
  bitmap.Clear(0xFF808080u);
  const QString fresh = root.filePath(QStringLiteral("new/cache/"));
  SetThumbPath(fresh);
  ASSERT_EQ(loader.SaveThumbFile(bitmap, ThumbCacheFileName(QStringLiteral("/p/q.jpg")), 90), LOAD_SUCCESS);
  EXPECT_TRUE(HasCacheDirTag(fresh));
  EXPECT_FALSE(HasCacheDirTag(root.filePath(QStringLiteral("new"))));
  const QString existing = root.filePath(QStringLiteral("mine"));
  QDir().mkpath(existing);
  SetThumbPath(existing);
  ASSERT_EQ(loader.SaveThumbFile(bitmap, ThumbCacheFileName(QStringLiteral("/p/q.jpg")), 90), LOAD_SUCCESS);
  EXPECT_FALSE(HasCacheDirTag(existing));
}

}  // namespace
