// The per-folder metadata cache: entries and their validity, the text form
// with hostile paths, album names, atomic replacement, hostile files, a
// cache hit against a read of the file, and the bound on a folder's file: one
// of 100,000 ordinary photos is kept, a larger one refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <functional>
#include <random>
#include <tuple>

#include "ListTestSupport.h"
#include "TestHelpers.h"
#include "U_ListRequestThread.h"
#include "U_MetaDataManager.h"
#include "U_ThumbnailStore.h"
#include "U_ZELMetaData.h"

namespace {

// Sets a file's modification time to ms milliseconds (plus extraNs) after the epoch.
void SetMTime(const QString &path, qint64 ms, long extraNs = 0) {
  timespec t[2];
  t[0].tv_sec = t[1].tv_sec = ms / 1000;
  t[0].tv_nsec = t[1].tv_nsec = long(ms % 1000) * 1000000 + extraNs;
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, 0), 0);
}

qint64 MTimeMs(const QString &path) {
  return QFileInfo(path).lastModified().toMSecsSinceEpoch();
}

std::unique_ptr<TZELMetaData> Sample(qint64 mtimeMs, qint64 size) {
  auto p = std::make_unique<TZELMetaData>();
  TZELMetaData &m = *p;
  m.SetInterest(3);
  m.SetHasEXIF(true);
  m.SetOrientation(6);
  m.SetMetaDataType(mtSystem | mtImage | mtExif);
  m.SystemData().FDateModified = QDateTime::fromMSecsSinceEpoch(mtimeMs, Qt::UTC);
  m.SystemData().FSize = size;
  m.ImageData().FWidth = 4000;
  m.ImageData().FHeight = 3000;
  m.ExifData().FCameraModel = QStringLiteral("Cam \"X\"\nline=2 ]");
  m.ExifData().FFNumber = 2.8;
  m.ExifData().FDateOriginal = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
  m.ExifData().FRating = 4;
  m.Comment = QStringLiteral("a comment\nover two lines \\ with a backslash");
  return p;
}

}  // namespace

TEST(MetaCache, GoldenEntryAndRoundTrip) {
  const qint64 ms = 1700000000123;
  const TMetaCacheEntry e = MetaDataToEntry(*Sample(ms, 12345), ms + 5, QStringLiteral("-"));
  TMetaCacheTable t;
  t.insert(QStringLiteral("/photos/a.jpg"), e);
  const QByteArray text = WriteMetaCache(t);
  const QList<QByteArray> lines = text.split('\n');
  EXPECT_EQ(lines[0], kCacheFileHeader);
  EXPECT_EQ(lines[1], "[\"/photos/a.jpg\"]");
  EXPECT_EQ(lines[2], "Interest=3");
  EXPECT_EQ(lines[3], "HasEXIF=TRUE");
  EXPECT_EQ(lines[4], "Orientation=6");
  EXPECT_EQ(lines[5], "Comment=a comment\\nover two lines \\\\ with a backslash");
  EXPECT_TRUE(text.contains("[\"/photos/a.jpg\"\\MetaDataType]\nmtSystem=TRUE\nmtImage=TRUE\nmtZEL=FALSE\n"));
  EXPECT_TRUE(text.contains("[\"/photos/a.jpg\"\\SystemData]\nDateCreated=\nDateAccessed=\nDateModified="));
  EXPECT_TRUE(text.contains(
      "\nDateChanged=" + DateTimeToCacheText(QDateTime::fromMSecsSinceEpoch(ms + 5)).toLatin1() +
      "\nSize=12345\n"));
  EXPECT_TRUE(
      text.contains("\nSize=12345\nSidecar=-\n[\"/photos/a.jpg\"\\ImageData]\nWidth=4000\nHeight=3000\n"));
  EXPECT_TRUE(text.contains("\nCameraModel=Cam \\\"X\\\"\\nline=2 \\]\n"));
  // 2.8 as the 10-byte extended value.
  EXPECT_TRUE(text.contains("\nFNumber=" + DoubleToCacheText(2.8).toLatin1() + "\n"));
  EXPECT_EQ(DoubleToCacheText(60.0), QStringLiteral("00000000000000F00440"));
  QString problem;
  const TMetaCacheTable back = ParseMetaCache(text, &problem);
  EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
  ASSERT_TRUE(back.contains(QStringLiteral("/photos/a.jpg")));
  EXPECT_EQ(WriteMetaCache(back), text);
  TZELMetaData m;
  ASSERT_TRUE(EntryToMetaData(back.value(QStringLiteral("/photos/a.jpg")), m));
  EXPECT_EQ(m.Interest(), 3);
  EXPECT_EQ(m.Orientation(), 6u);
  EXPECT_EQ(m.ImageData().FWidth, 4000);
  EXPECT_EQ(m.ExifData().FCameraModel, Sample(ms, 1)->ExifData().FCameraModel);
  EXPECT_DOUBLE_EQ(m.ExifData().FFNumber, 2.8);
  EXPECT_EQ(m.ExifData().FDateOriginal.toMSecsSinceEpoch(), Sample(ms, 1)->ExifData().FDateOriginal.toMSecsSinceEpoch());
  EXPECT_EQ(m.SystemData().FDateModified.toMSecsSinceEpoch(), ms);
  EXPECT_EQ(m.Comment, Sample(ms, 1)->Comment);
  EXPECT_EQ(m.Rating(), 4);
}

TEST(MetaCache, ValidOnlyWithinOneMillisecondTheSameChangeTimeAndTheSameSize) {
  QTemporaryDir dir;
  const QString file = MakeJpeg(dir.filePath("t.jpg"), 32, 32);
  const qint64 size = QFileInfo(file).size();
  const qint64 stored = 1600000000500, changed = 1600000000900;
  const TMetaCacheEntry e = MetaDataToEntry(*Sample(stored, size), changed, QStringLiteral("-"));
  struct TCase {
    qint64 FileMs;
    long ExtraNs;
    bool Valid;
  } cases[] = {{stored, 0, true},       {stored, 999999, true}, {stored + 1, 0, true}, {stored - 1, 0, true},
               {stored + 1, 900000, true}, {stored + 2, 0, false}, {stored - 2, 0, false}};
  for (const TCase &c : cases) {
    SetMTime(file, c.FileMs, c.ExtraNs);
    EXPECT_EQ(EntryIsValid(e, MTimeMs(file), changed, size, QStringLiteral("-")), c.Valid)
        << c.FileMs - stored << " ms";
  }
  EXPECT_FALSE(EntryIsValid(e, stored, changed, size + 1, QStringLiteral("-")));
  // The change time moves with an attribute change alone (a rating or
  // comment in the per-image record): no slack there.
  EXPECT_FALSE(EntryIsValid(e, stored, changed + 1, size, QStringLiteral("-")));
  EXPECT_FALSE(EntryIsValid(e, stored, changed - 1, size, QStringLiteral("-")));
  // An entry of a cache written before change times were recorded is
  // read from the file again, never taken for valid.
  TMetaCacheEntry older;
  for (const QByteArray &line : e.split('\n'))
    if (!line.startsWith("SystemData/DateChanged=")) older += line + '\n';
  EXPECT_FALSE(EntryIsValid(older, stored, changed, size, QStringLiteral("-")));
  EXPECT_FALSE(EntryIsValid(older, stored, 0, size, QStringLiteral("-")));
  EXPECT_FALSE(EntryIsValid(MetaDataToEntry(*Sample(stored, 0), changed, QStringLiteral("-")), stored,
                            changed, 0, QStringLiteral("-")));
  EXPECT_FALSE(EntryIsValid(MetaDataToEntry(*Sample(stored, -5), changed, QStringLiteral("-")), stored,
                            changed, -5, QStringLiteral("-")));
  auto undated = Sample(stored, size);
  undated->SystemData().FDateModified = QDateTime();
  EXPECT_FALSE(EntryIsValid(MetaDataToEntry(*undated, changed, QStringLiteral("-")), stored, changed, size,
                            QStringLiteral("-")));
  // An entry without its size or date line.
  EXPECT_FALSE(EntryIsValid(TMetaCacheEntry("SystemData/Size=5"), stored, changed, 5, QStringLiteral("-")));
  // Dates no file can have (a damaged cache): not valid, and no overflow.
  for (const char *date : {"0000000000000080E343", "0000000000000080BF40", "00000000000000803E40"}) {
    SCOPED_TRACE(date);
    const TMetaCacheEntry damaged = TMetaCacheEntry("SystemData/DateModified=") + date +
                                    "\nSystemData/DateChanged=" + date + "\nSystemData/Size=5";
    EXPECT_FALSE(EntryIsValid(damaged, stored, stored, 5, QStringLiteral("-")));
    EXPECT_FALSE(EntryIsValid(damaged, -stored, -stored, 5, QStringLiteral("-")));
  }
}

// The entry stands for the picture and its sidecar as they were read: a
// sidecar rewritten, touched, removed or added since makes it stale, while
// the picture's own times and size are unchanged, whatever the times of the
// file system can tell.
TEST(MetaCache, ValidOnlyWhileTheSidecarIsAsRecorded) {
  QTemporaryDir dir;
  const QString picture = dir.filePath("p.png"), sidecar = dir.filePath("p.xmp");
  auto write = [](const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
  };
  write(picture, "png");
  const qint64 stored = MTimeMs(picture), changed = 5000;
  const QString none = SidecarStamp(picture);
  EXPECT_EQ(none, QStringLiteral("-"));
  const TMetaCacheEntry withNone = MetaDataToEntry(*Sample(stored, 3), changed, none);
  EXPECT_TRUE(EntryIsValid(withNone, stored, changed, 3, SidecarStamp(picture)));
  write(sidecar, "<x:xmpmeta/>");
  EXPECT_FALSE(EntryIsValid(withNone, stored, changed, 3, SidecarStamp(picture))) << "a sidecar added";
  const TMetaCacheEntry withOne = MetaDataToEntry(*Sample(stored, 3), changed, SidecarStamp(picture));
  EXPECT_TRUE(EntryIsValid(withOne, stored, changed, 3, SidecarStamp(picture)));
  SetMTime(sidecar, 1700000000000);
  EXPECT_FALSE(EntryIsValid(withOne, stored, changed, 3, SidecarStamp(picture))) << "the sidecar touched";
  const TMetaCacheEntry touched = MetaDataToEntry(*Sample(stored, 3), changed, SidecarStamp(picture));
  write(sidecar, "<x:xmpmeta/> ");
  SetMTime(sidecar, 1700000000000);
  EXPECT_FALSE(EntryIsValid(touched, stored, changed, 3, SidecarStamp(picture))) << "the sidecar rewritten";
  ASSERT_TRUE(QFile::remove(sidecar));
  EXPECT_FALSE(EntryIsValid(touched, stored, changed, 3, SidecarStamp(picture))) << "the sidecar removed";
  // An entry written before sidecars were recorded is not valid.
  TMetaCacheEntry older;
  for (const QByteArray &line : withNone.split('\n'))
    if (!line.startsWith("SystemData/Sidecar=")) older += (older.isEmpty() ? "" : "\n") + line;
  EXPECT_FALSE(EntryIsValid(older, stored, changed, 3, QStringLiteral("-")));

  // Where the times are whole seconds with no change time of their own (a
  // card through FUSE, here the test seam), a rewrite in place of the same
  // size with its time put back is still seen: there the sidecar's content
  // is part of its stamp.
  qputenv("ZEL_WHOLE_SECOND_TIMES", "1");
  const auto restore = qScopeGuard([] { qunsetenv("ZEL_WHOLE_SECOND_TIMES"); });
  write(sidecar, "<x:xmpmeta rating='4'/>");
  SetMTime(sidecar, 1700000000000);
  const TMetaCacheEntry coarse = MetaDataToEntry(*Sample(stored, 3), changed, SidecarStamp(picture));
  EXPECT_TRUE(EntryIsValid(coarse, stored, changed, 3, SidecarStamp(picture)));
  write(sidecar, "<x:xmpmeta rating='5'/>");
  SetMTime(sidecar, 1700000000000);
  EXPECT_FALSE(EntryIsValid(coarse, stored, changed, 3, SidecarStamp(picture)))
      << "the sidecar rewritten within its second";
}

TEST(MetaCache, HostilePathsStayDistinct) {
  const QStringList paths = {
      QStringLiteral("/p/a.jpg"),       QStringLiteral("/p/A.jpg"),       QStringLiteral("/p/a]b.jpg"),
      QStringLiteral("/p/a=b.jpg"),     QStringLiteral("/p/\"q\".jpg"),   QStringLiteral("/p/line\nbreak.jpg"),
      QStringLiteral("/p/cr\rx.jpg"),   QStringLiteral("/p/back\\slash"), QStringLiteral("/p/\\\"].jpg"),
      QStringLiteral("/p/Ωμέγα.jpg"),   QStringLiteral("/p/写真.jpg"),    QStringLiteral("/p/tab\tx\x01.jpg"),
      QStringLiteral("/p/[x].jpg"),     QStringLiteral("/p/x\"\\SystemData"),
  };
  TMetaCacheTable t;
  for (int i = 0; i < paths.size(); ++i) {
    t.insert(paths[i], MetaDataToEntry(*Sample(1000 + i, 10 + i), 2000 + i, QStringLiteral("-")));
  }
  QString problem;
  const TMetaCacheTable back = ParseMetaCache(WriteMetaCache(t), &problem);
  EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
  ASSERT_EQ(back.size(), paths.size());
  for (int i = 0; i < paths.size(); ++i) {
    ASSERT_TRUE(back.contains(paths[i])) << i;
    EXPECT_TRUE(EntryIsValid(back.value(paths[i]), 1000 + i, 2000 + i, 10 + i, QStringLiteral("-"))) << i;
  }
}

TEST(MetaCache, AlbumNamesAndTheAlbumList) {
  QTemporaryDir repo;
  const QString a = MetaCacheFileForWriting(repo.path(), QStringLiteral("/one/Photos"));
  const QString b = MetaCacheFileForWriting(repo.path(), QStringLiteral("/two/Photos"));
  ASSERT_TRUE(QFile(a).open(QIODevice::WriteOnly));  // a written cache takes its name
  const QString c = MetaCacheFileForWriting(repo.path(), QStringLiteral("/three/Photos"));
  const QString d = MetaCacheFileForWriting(repo.path(), QStringLiteral("/x/a=b"));
  const QString e = MetaCacheFileForWriting(repo.path(), QStringLiteral("/"));
  const QString f = MetaCacheFileForWriting(repo.path(), QStringLiteral("/odd/na\nme=x=y"));
  EXPECT_EQ(QFileInfo(a).fileName(), QStringLiteral("Photos.meta"));
  EXPECT_EQ(QFileInfo(b).fileName(), QStringLiteral("Photos.1.meta"));
  EXPECT_EQ(QFileInfo(c).fileName(), QStringLiteral("Photos.2.meta"));
  EXPECT_EQ(QFileInfo(d).fileName(), QStringLiteral("a_b.meta"));
  EXPECT_EQ(QFileInfo(e).fileName(), QStringLiteral("root.meta"));
  EXPECT_EQ(QFileInfo(f).fileName(), QStringLiteral("na_me_x_y.meta"));
  // Asked again, each folder keeps its name; an unknown folder has none.
  EXPECT_EQ(MetaCacheFileForReading(repo.path(), QStringLiteral("/two/Photos")), b);
  EXPECT_EQ(MetaCacheFileForReading(repo.path(), QStringLiteral("/odd/na\nme=x=y")), f);
  EXPECT_EQ(MetaCacheFileForWriting(repo.path(), QStringLiteral("/x/a=b")), d);
  EXPECT_TRUE(MetaCacheFileForReading(repo.path(), QStringLiteral("/two/photos")).isEmpty());
  QFile list(repo.filePath(kAlbumListName));
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  const QByteArray text = list.readAll();
  EXPECT_TRUE(text.startsWith("/=root.album\n/odd/na\\nme=x=y=na_me_x_y.album\n")) << text.toStdString();
  EXPECT_EQ(ParseAlbumList(text).size(), 6u);
  // Lines that lead outside the repository are ignored, and so are names
  // with control characters, which the list's next write would change.
  EXPECT_TRUE(ParseAlbumList("/a=../x.album\n/b=sub/x.album\n/c=..\n/d=\n=x.album\n").empty());
  QFile damaged(QStringLiteral(BROWSER_TEST_DATA "/album_list_control_name.txt"));
  ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ParseAlbumList(damaged.readAll()).empty());
  EXPECT_TRUE(ParseAlbumList("/a=x\x01.album\n/b=x\ty.album\n").empty());
  // Only absolute folders: a folder named by a byte-order mark would lose
  // its line once written first in the list.
  QFile notAFolder(QStringLiteral(BROWSER_TEST_DATA "/album_list_folder_after_bom.txt"));
  ASSERT_TRUE(notAFolder.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ParseAlbumList(notAFolder.readAll()).empty());
  EXPECT_TRUE(ParseAlbumList("relative/a=a.album\n~/b=b.album\n").empty());
}

// An album list that is there but cannot be read is left as it is: no
// folder's cache or thumbnails are stored (each would register the folder
// in a new list holding it alone), none are read, and each says why.
TEST(MetaCache, AnAlbumListThatCannotBeReadIsLeftAlone) {
  const QString folder = QStringLiteral("/photos/2024");
  TMetaCacheTable table;
  table.insert(folder + QStringLiteral("/a.jpg"),
               MetaDataToEntry(*Sample(5000, 50), 5000, QStringLiteral("-")));
  TThumbStore store;
  store.insert(folder + QStringLiteral("/a.jpg"), {5000, 50, QSize(4, 3), QByteArray("jpeg")});
  const struct TCase {
    const char *Name;
    std::function<void(const QString &)> Make;
  } cases[] = {
      {"over the size limit",
       [](const QString &list) {
         QFile f(list);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("/other=other.album\n");
         ASSERT_TRUE(f.resize(kMaxAlbumListSize + 1));  // sparse
       }},
      {"a named pipe",
       [](const QString &list) { ASSERT_EQ(mkfifo(QFile::encodeName(list).constData(), 0600), 0); }},
      {"a folder", [](const QString &list) { ASSERT_TRUE(QDir().mkdir(list)); }},
      {"a link to a named pipe",
       [](const QString &list) {
         ASSERT_EQ(mkfifo(QFile::encodeName(list + ".pipe").constData(), 0600), 0);
         ASSERT_TRUE(QFile::link(list + ".pipe", list));
       }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir repo;
    const QString list = repo.filePath(kAlbumListName);
    c.Make(list);
    const auto state = [&] {
      struct stat st {};
      EXPECT_EQ(lstat(QFile::encodeName(list).constData(), &st), 0);
      return std::tuple(
          st.st_ino, st.st_mode, st.st_size,
          QDir(repo.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    };
    const auto before = state();
    QString error;
    EXPECT_FALSE(SaveMetaCacheOfFolder(repo.path(), folder, table, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("album list"))) << error.toStdString();
    error.clear();
    EXPECT_FALSE(SaveThumbStoreOfFolder(repo.path(), folder, store, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("album list"))) << error.toStdString();
    EXPECT_TRUE(state() == before) << "the list or the repository changed";
    const TLoadedMetaCache loaded = LoadMetaCacheOfFolder(repo.path(), folder);
    EXPECT_TRUE(loaded.Table.isEmpty());
    EXPECT_TRUE(loaded.Problem.contains(QStringLiteral("album list"))) << loaded.Problem.toStdString();
    QString problem;
    EXPECT_TRUE(LoadThumbStoreOfFolder(repo.path(), folder, &problem).isEmpty());
    EXPECT_TRUE(problem.contains(QStringLiteral("album list"))) << problem.toStdString();
  }
}

// Entries that can stand for no file are dropped when a folder's caches are
// read, so they are not written back either: metadata entries without the
// times, size or sidecar stamp a hit compares, or with no size; stored
// thumbnails without a time, a size, a picture or an absolute path.
TEST(MetaCache, EntriesThatCanServeNoFileAreDropped) {
  const QString folder = QStringLiteral("/photos/2024");
  const TMetaCacheEntry good = MetaDataToEntry(*Sample(5000, 50), 5000, QStringLiteral("-"));
  const auto without = [&](const char *prefix) {
    QList<QByteArray> lines = good.split('\n');
    lines.removeIf([&](const QByteArray &l) { return l.startsWith(prefix); });
    return lines.join('\n');
  };
  const auto replaced = [&](const char *prefix, const QByteArray &line) {
    return without(prefix) + '\n' + line;
  };
  TMetaCacheTable table;
  table.insert(folder + "/good.jpg", good);
  const struct {
    const char *Name;
    TMetaCacheEntry Entry;
  } junk[] = {
      {"no modification time", without("SystemData/DateModified=")},
      {"no change time", without("SystemData/DateChanged=")},
      {"no size", without("SystemData/Size=")},
      {"a size of 0", replaced("SystemData/Size=", "SystemData/Size=0")},
      {"no sidecar stamp", without("SystemData/Sidecar=")},
      {"only a rating", "/Interest=3"},
  };
  for (const auto &j : junk) table.insert(folder + "/" + j.Name + ".jpg", j.Entry);
  QString problem;
  const TMetaCacheTable read = ParseMetaCache(WriteMetaCache(table), &problem);
  EXPECT_EQ(read.keys(), QStringList{folder + "/good.jpg"});
  EXPECT_TRUE(problem.contains(QStringLiteral("%1 entries").arg(std::size(junk)))) << problem.toStdString();

  TThumbStore store;
  store.insert(folder + "/good.jpg", {5000, 50, QSize(4, 3), QByteArray("jpeg")});
  store.insert(folder + "/no time.jpg", {0, 50, QSize(4, 3), QByteArray("jpeg")});
  store.insert(folder + "/no size.jpg", {5000, -1, QSize(4, 3), QByteArray("jpeg")});
  store.insert(folder + "/no picture.jpg", {5000, 50, QSize(4, 3), QByteArray()});
  store.insert(QStringLiteral("relative.jpg"), {5000, 50, QSize(4, 3), QByteArray("jpeg")});
  const TThumbStore thumbs = ParseThumbStore(WriteThumbStore(store), &problem);
  EXPECT_EQ(thumbs.keys(), QStringList{folder + "/good.jpg"});
  EXPECT_TRUE(problem.contains(QStringLiteral("4 entries"))) << problem.toStdString();
}

TEST(MetaCache, WrittenAtomicallyAndCorruptFilesIgnored) {
  QTemporaryDir repo;
  const QString folder = QStringLiteral("/photos/2024");
  TMetaCacheTable t;
  t.insert(folder + QStringLiteral("/a.jpg"), MetaDataToEntry(*Sample(5000, 50), 5000, QStringLiteral("-")));
  QString error;
  ASSERT_TRUE(SaveMetaCacheOfFolder(repo.path(), folder, t, &error)) << error.toStdString();
  const QString file = MetaCacheFileForReading(repo.path(), folder);
  struct stat before {};
  ASSERT_EQ(stat(QFile::encodeName(file).constData(), &before), 0);
  t.insert(folder + QStringLiteral("/b.jpg"), MetaDataToEntry(*Sample(6000, 60), 6000, QStringLiteral("-")));
  ASSERT_TRUE(SaveMetaCacheOfFolder(repo.path(), folder, t, &error));
  struct stat after {};
  ASSERT_EQ(stat(QFile::encodeName(file).constData(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // replaced by a rename, never rewritten in place
  EXPECT_EQ(QDir(repo.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no temporaries left
  EXPECT_EQ(LoadMetaCacheOfFolder(repo.path(), folder).Table.size(), 2);

  // The lines of a whole entry (one a hit could use) for path.
  const auto whole = [](const char *path) {
    const QByteArray text = WriteMetaCache(
        {{QString::fromLatin1(path), MetaDataToEntry(*Sample(5000, 50), 5000, QStringLiteral("-"))}});
    return text.mid(text.indexOf('\n') + 1);
  };
  struct TCase {
    const char *Name;
    QByteArray Bytes;
    bool Problem;
    int Entries;
  } cases[] = {
      {"not ours", "[\"/photos/2024/a.jpg\"]\nInterest=3\n", true, 0},
      {"not UTF-8", QByteArray(kCacheFileHeader) + "\n[\"/a\xff\xfe\"]\nInterest=1\n", true, 0},
      {"empty", QByteArray(), true, 0},
      {"unclosed quote", QByteArray(kCacheFileHeader) + "\n[\"/a]\nInterest=1\n" + whole("/b"), true, 1},
      {"unknown part", QByteArray(kCacheFileHeader) + "\n[\"/a\"\\Other]\nx=1\n", true, 0},
      {"keys without section", QByteArray(kCacheFileHeader) + "\nInterest=1\n=\n", true, 0},
      {"escapes at the end", QByteArray(kCacheFileHeader) + "\n[\"/a\\\"]\n[\"/b\\x4\"]\nk=\\x\n", true, 0},
  };
  for (const TCase &c : cases) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(c.Bytes);
    out.close();
    const TLoadedMetaCache loaded = LoadMetaCacheOfFolder(repo.path(), folder);
    EXPECT_EQ(!loaded.Problem.isEmpty(), c.Problem) << c.Name;
    EXPECT_EQ(loaded.Table.size(), c.Entries) << c.Name;
  }
  // Random bytes after the header: no crash, and any entry found is only used when valid.
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    QByteArray bytes(kCacheFileHeader);
    bytes += '\n';
    const char alphabet[] = "[]\"\\=\n/xSystemDataExifDateModifiedSize0123456789ABCDEF\r\t ";
    for (int i = 0; i < 400; ++i) bytes += alphabet[rng() % (sizeof alphabet - 1)];
    const TMetaCacheTable parsed = ParseMetaCache(bytes);
    for (const TMetaCacheEntry &e : parsed) {
      TZELMetaData m;
      EntryToMetaData(e, m);
      EntryIsValid(e, 0, 0, 1, QStringLiteral("-"));
    }
  }
}

TEST(MetaCache, AHitShowsWhatAReadOfTheFileShows) {
  if (!HaveExifTool()) GTEST_SKIP() << "exiftool missing";
  EnsureJpegLoader();
  QTemporaryDir dir;
  const QString file = MakeJpeg(dir.filePath("rated.jpg"), 64, 48);
  ASSERT_TRUE(ExifTool({QStringLiteral("-XMP-xmp:Rating=5"), QStringLiteral("-XMP-microsoft:RatingPercent=75"),
                        QStringLiteral("-EXIF:Model=Camera One"), file}));
  const std::shared_ptr<TZELMetaData> read = ReadItemMetaData(file);
  ASSERT_NE(read, nullptr);
  read->Comment = QStringLiteral("kept\nacross the cache");
  EXPECT_EQ(read->Interest(), 0);
  ASSERT_EQ(read->Rating(), 5);
  TMetaCacheTable t;
  const qint64 changed = QFileInfo(file).metadataChangeTime().toMSecsSinceEpoch();
  t.insert(file, MetaDataToEntry(*read, changed, QStringLiteral("-")));
  const TMetaCacheTable back = ParseMetaCache(WriteMetaCache(t));
  TZELMetaData hit;
  ASSERT_TRUE(EntryToMetaData(back.value(file), hit));
  EXPECT_TRUE(
      EntryIsValid(back.value(file), MTimeMs(file), changed, QFileInfo(file).size(), QStringLiteral("-")));
  EXPECT_EQ(hit.Rating(), read->Rating());
  EXPECT_EQ(hit.XmpData.XmpRating(), 5);
  EXPECT_EQ(hit.XmpData.MSPhotoRating(), read->XmpData.MSPhotoRating());
  EXPECT_EQ(hit.Comment, read->Comment);
  EXPECT_EQ(hit.ExifData().FCameraModel, QStringLiteral("Camera One"));
  EXPECT_EQ(hit.ImageData().FWidth, 64);
  // An older entry without the comment and XMP ratings is read from the file instead.
  TMetaCacheEntry old;
  for (const QByteArray &line : back.value(file).split('\n'))
    if (!line.startsWith("/Comment=") && !line.startsWith("/XmpRating=")) old += line + '\n';
  EXPECT_FALSE(EntryToMetaData(old, hit));
}

namespace {

// An ordinary photo as a camera and a cataloguing program leave it: the
// camera's EXIF (and maker notes), then a title, a caption, keywords, the
// photographer, the rights, a place and a rating in IPTC and XMP.
bool MakeOrdinaryPhoto(const QString &path) {
  MakeJpeg(path, 300, 200);
  return ExifTool(
             {"-TagsFromFile", TestDataFile("Canon1DmkIII.jpg"), "-EXIF:all", "-MakerNotes:all", path}) &&
         ExifTool({"-EXIF:Artist=Jane Photographer",
                   "-EXIF:Copyright=(c) 2024 Jane Photographer",
                   "-EXIF:ImageDescription=Fishing boats in the harbour at dusk",
                   "-EXIF:LensModel=EF24-105mm f/4L IS USM",
                   "-EXIF:Software=Firmware Version 1.1.1",
                   "-GPSLatitude=43.2965",
                   "-GPSLatitudeRef=N",
                   "-GPSLongitude=5.3698",
                   "-GPSLongitudeRef=E",
                   "-IPTC:ObjectName=Harbour at dusk",
                   "-IPTC:Caption-Abstract=Fishing boats in the harbour at dusk",
                   "-IPTC:Keywords=harbour",
                   "-IPTC:Keywords=boats",
                   "-IPTC:Keywords=dusk",
                   "-IPTC:Keywords=Marseille",
                   "-IPTC:By-line=Jane Photographer",
                   "-IPTC:City=Marseille",
                   "-IPTC:Country-PrimaryLocationName=France",
                   "-IPTC:CopyrightNotice=(c) 2024 Jane Photographer",
                   "-XMP-dc:Title=Harbour at dusk",
                   "-XMP-dc:Description=Fishing boats in the harbour at dusk",
                   "-XMP-dc:Subject=harbour",
                   "-XMP-dc:Subject=boats",
                   "-XMP-dc:Subject=dusk",
                   "-XMP-dc:Creator=Jane Photographer",
                   "-XMP-dc:Rights=(c) 2024 Jane Photographer",
                   "-XMP-photoshop:City=Marseille",
                   "-XMP-photoshop:Country=France",
                   "-XMP-xmp:Rating=4",
                   "-XMP-xmp:Label=Green",
                   path});
}

}  // namespace

// A folder of 100,000 such photos keeps its cache: the file the list writes
// for it is within what is read back the next time the folder opens. A
// thousand of them are written and read back whole; a hundred times as
// many, under names as long, write a file a hundred times as long.
TEST(MetaCache, AFolderOfAHundredThousandOrdinaryPhotosKeepsItsCache) {
  if (!HaveExifTool()) GTEST_SKIP() << "exiftool missing";
  EnsureJpegLoader();
  QTemporaryDir dir, repo;
  const QString photo = dir.filePath(QStringLiteral("IMG_4711.JPG"));
  ASSERT_TRUE(MakeOrdinaryPhoto(photo));
  const std::shared_ptr<TZELMetaData> read = ReadItemMetaData(photo);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->ExifData().FCameraModel, QStringLiteral("Canon EOS-1D Mark III"));
  ASSERT_EQ(read->Rating(), 4);
  const TMetaCacheEntry entry =
      MetaDataToEntry(*read, QFileInfo(photo).metadataChangeTime().toMSecsSinceEpoch(), SidecarStamp(photo));
  // Where a photographer keeps such a folder.
  const QString folder =
      QStringLiteral("/home/photographer/Pictures/2024/2024-07-14 Summer holidays in Provence");
  constexpr int kWritten = 1000, kFolder = 100000;
  TMetaCacheTable table;
  for (int i = 0; i < kWritten; ++i)
    table.insert(folder + QStringLiteral("/IMG_%1.JPG").arg(i * (kFolder / kWritten), 6, 10, QChar(u'0')),
                 entry);
  QString error;
  ASSERT_TRUE(SaveMetaCacheOfFolder(repo.path(), folder, table, &error)) << error.toStdString();
  const qint64 header = WriteMetaCache({}).size();
  const qint64 written = QFileInfo(MetaCacheFileForReading(repo.path(), folder)).size();
  const qint64 whole = header + (written - header) * (kFolder / kWritten);
  RecordProperty("bytes_a_photo", int((written - header) / kWritten));
  RecordProperty("entry_bytes", int(entry.size()));
  EXPECT_LE(whole, kMaxCacheFileSize)
      << "a folder's cache of " << whole << " bytes, " << (written - header) / kWritten << " a photo";
  const TLoadedMetaCache loaded = LoadMetaCacheOfFolder(repo.path(), folder);
  EXPECT_TRUE(loaded.Problem.isEmpty()) << loaded.Problem.toStdString();
  ASSERT_EQ(loaded.Table.size(), kWritten);
  TZELMetaData hit;
  ASSERT_TRUE(EntryToMetaData(loaded.Table.value(folder + QStringLiteral("/IMG_099900.JPG")), hit));
  EXPECT_EQ(hit.ExifData().FCameraModel, read->ExifData().FCameraModel);
  EXPECT_EQ(hit.ExifData().FLensName, read->ExifData().FLensName);
}

// A cache file larger than any folder's is refused from its size, without
// being read: the folder opens with what its pictures say.
TEST(MetaCache, ACacheFileBeyondTheBoundIsRefused) {
  QTemporaryDir repo;
  const QString folder = QStringLiteral("/photos/2024");
  QString error;
  ASSERT_TRUE(SaveMetaCacheOfFolder(repo.path(), folder, TMetaCacheTable{}, &error)) << error.toStdString();
  QFile huge(MetaCacheFileForReading(repo.path(), folder));
  ASSERT_TRUE(huge.open(QIODevice::ReadWrite));
  ASSERT_TRUE(huge.resize(kMaxCacheFileSize + 1));  // sparse: no disk taken
  huge.close();
  const TLoadedMetaCache loaded = LoadMetaCacheOfFolder(repo.path(), folder);
  EXPECT_TRUE(loaded.HasFile);
  EXPECT_TRUE(loaded.Table.isEmpty());
  EXPECT_TRUE(loaded.Problem.contains(QStringLiteral("too large"))) << loaded.Problem.toStdString();
}

// The writer holds to the reader's bound: a cache whose text the reader
// would refuse is not written (nor its folder registered), with the reason,
// and one of just the bound's size is written and read back whole. The
// bound is given here; the list uses kMaxCacheFileSize on both sides.
TEST(MetaCache, TheWriterRefusesWhatTheReaderWouldRefuse) {
  QTemporaryDir repo;
  const QString folder = QStringLiteral("/photos/2024");
  TMetaCacheTable table;
  for (int i = 0; i < 50; ++i) {
    const QString path = folder + QStringLiteral("/IMG_%1.JPG").arg(i);
    table.insert(
        path, MetaDataToEntry(*Sample(1700000000000 + i, 1000 + i), 1700000000000 + i, QStringLiteral("-")));
  }
  const qint64 size = WriteMetaCache(table).size();
  QString error;
  EXPECT_FALSE(SaveMetaCacheOfFolder(repo.path(), folder, table, &error, size - 1));
  EXPECT_TRUE(error.contains(QStringLiteral("not written"))) << error.toStdString();
  EXPECT_TRUE(MetaCacheFileForReading(repo.path(), folder).isEmpty()) << "the folder is not registered";
  ASSERT_TRUE(SaveMetaCacheOfFolder(repo.path(), folder, table, &error, size)) << error.toStdString();
  const QString file = MetaCacheFileForReading(repo.path(), folder);
  EXPECT_EQ(QFileInfo(file).size(), size);
  const TLoadedMetaCache loaded = LoadMetaCacheOfFolder(repo.path(), folder, size);
  EXPECT_TRUE(loaded.Problem.isEmpty()) << loaded.Problem.toStdString();
  EXPECT_EQ(loaded.Table.size(), table.size());
  EXPECT_FALSE(LoadMetaCacheOfFolder(repo.path(), folder, size - 1).Problem.isEmpty());
}
