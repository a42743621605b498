// A new file taking the place of an old one, with writers killed half way:
// what they leave is put right by the next write in the folder, and nothing
// a living writer is working on is touched.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

#include "CardMount.h"
#include "NewFile.h"
#include "StopAt.h"
#include "TestHelpers.h"

namespace {

bool WriteFile(const QString &name, const QByteArray &data) {
  QFile f(name);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray ReadFile(const QString &name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

QStringList Names(const QString &folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Replaces file with data as the writers of the suite do: the new content
// made beside it, then put in place of the file as it was found.
bool Replace(const QString &file, const QByteArray &data) {
  struct stat st {};
  if (::stat(QFile::encodeName(file).constData(), &st) != 0) return false;
  TNewFile out;
  QString error;
  if (!out.Create(file, &error) || ::write(out.Fd(), data.constData(), size_t(data.size())) != data.size())
    return false;
  return out.Place(FileIdentityOf(st), &error) == TNewFile::TPlaced::Placed && out.Close(&error);
}

// The file as a remount of exFAT gives it back: the same content and times
// under a new inode number.
bool Renumber(const QString &file) {
  const QString copy = file + QStringLiteral(".renumbered");
  QFile::remove(copy);
  struct stat st {};
  if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !QFile::copy(file, copy)) return false;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return ::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0) == 0 &&
         ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(file).constData()) == 0;
}

// The trash's entries, by the name they are listed and restored under.
QMap<QString, QByteArray> Trashed(const QString &dataHome) {
  QMap<QString, QByteArray> out;
  const QString files = dataHome + QStringLiteral("/Trash/files");
  for (const QString &name : QDir(files).entryList(QDir::Files | QDir::Hidden)) {
    QFile info(dataHome + QStringLiteral("/Trash/info/") + name + QStringLiteral(".trashinfo"));
    const QByteArray text = info.open(QIODevice::ReadOnly) ? info.readAll() : QByteArray();
    const qsizetype at = text.indexOf("Path=");
    const QByteArray path =
        QByteArray::fromPercentEncoding(text.mid(at + 5, text.indexOf('\n', at) - at - 5));
    out.insert(QFileInfo(QFile::decodeName(path)).fileName(), ReadFile(files + u'/' + name));
  }
  return out;
}

}  // namespace

// On a file system that cannot swap two files, the old photo steps aside
// before the new content takes its name. A writer is killed at each step,
// the user then does something with the photo's name (or nothing), and the
// next write in the folder puts right what the writer left: the old photo
// comes back only while its name has been free since the crash and the new
// content never had it; once the new content had the name, whatever the
// user did with it stands, and the old photo goes to the trash under its
// own name. No temporary and no aside is left, and no photo is lost.
TEST(NewFile, AWriterKilledAtEachStepLeavesWhatTheNextWritePutsRight) {
  const QString folder = qEnvironmentVariable("ZEL_TEST_FOLDER");
  const QString photoName = qEnvironmentVariable("ZEL_TEST_NAME");
  if (TStoppedChild::Inside()) {
    Replace(folder + u'/' + photoName, "new photo");
    return;
  }
  enum TUser { Nothing, Deletes, Renames, Retakes, Remounts };
  struct TCase {
    const char *Name;
    const char *Stop, *At;
    TUser User;
    int NameLength;       // 0: "p.jpg"
    const char *Named;    // what the photo's name holds at the end, nullptr for nothing
    const char *Renamed;  // what "renamed.jpg" holds, nullptr for nothing
    const char *Trashed;  // what went to the trash under the photo's name
  } cases[] = {
      {"killed after its record", "ZEL_STOP_AFTER", "fsync:.zel-aside-", Nothing, 0, "old photo", nullptr,
       nullptr},
      {"killed between the renames", "ZEL_STOP_AFTER", "renameat2:.zel-aside-", Nothing, 0, "old photo",
       nullptr, nullptr},
      {"killed between the renames, a 230-byte name", "ZEL_STOP_AFTER", "renameat2:.zel-aside-", Nothing, 230,
       "old photo", nullptr, nullptr},
      {"killed between the renames, a 255-byte name", "ZEL_STOP_AFTER", "renameat2:.zel-aside-", Nothing, 255,
       "old photo", nullptr, nullptr},
      {"killed between the renames, the name retaken", "ZEL_STOP_AFTER", "renameat2:.zel-aside-", Retakes, 0,
       "their photo", nullptr, "old photo"},
      {"killed between the renames, remounted", "ZEL_STOP_AFTER", "renameat2:.zel-aside-", Remounts, 0,
       "old photo", nullptr, nullptr},
      {"killed before the old photo went", "ZEL_STOP_BEFORE", "unlink:.zel-aside-", Nothing, 0, "new photo",
       nullptr, nullptr},
      {"killed before the old photo went, a 255-byte name", "ZEL_STOP_BEFORE", "unlink:.zel-aside-", Nothing,
       255, "new photo", nullptr, nullptr},
      {"killed before the old photo went, remounted", "ZEL_STOP_BEFORE", "unlink:.zel-aside-", Remounts, 0,
       "new photo", nullptr, nullptr},
      {"killed before the old photo went, the photo deleted", "ZEL_STOP_BEFORE", "unlink:.zel-aside-",
       Deletes, 0, nullptr, nullptr, "old photo"},
      {"killed before the old photo went, the photo renamed", "ZEL_STOP_BEFORE", "unlink:.zel-aside-",
       Renames, 0, nullptr, "new photo", "old photo"},
      {"killed before the old photo went, the name retaken", "ZEL_STOP_BEFORE", "unlink:.zel-aside-", Retakes,
       0, "their photo", nullptr, "old photo"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const TScopedXdgHome home;  // a trash of its own
    QTemporaryDir dir(home.Path() + QStringLiteral("/photos-XXXXXX"));
    const QString name =
        c.NameLength ? QString(c.NameLength - 4, u'n') + QStringLiteral(".jpg") : QStringLiteral("p.jpg");
    const QString photo = dir.filePath(name), renamed = dir.filePath(QStringLiteral("renamed.jpg"));
    ASSERT_TRUE(WriteFile(photo, "old photo"));
    ASSERT_TRUE(WriteFile(dir.filePath("other.jpg"), "other photo"));
    TStoppedChild writer;
    ASSERT_TRUE(writer.Start({{"ZEL_NO_RENAME_EXCHANGE", "1"},
                              {QLatin1String(c.Stop), QLatin1String(c.At)},
                              {"ZEL_TEST_FOLDER", dir.path()},
                              {"ZEL_TEST_NAME", name}}))
        << writer.Output().constData();
    const QStringList during = Names(dir.path());
    // Names of a fixed length, whatever the photo's.
    for (const QString &n : during.filter(QStringLiteral(".zel-")))
      EXPECT_LE(n.size(), 40) << n.toStdString();

    // A write beside it while the writer still lives touches none of its files.
    ASSERT_TRUE(Replace(dir.filePath("other.jpg"), "other photo 2"));
    EXPECT_EQ(Names(dir.path()), during);
    writer.Kill();

    switch (c.User) {
      case Nothing:
        break;
      case Deletes:
        ASSERT_TRUE(QFile::remove(photo));
        break;
      case Renames:
        ASSERT_TRUE(QFile::rename(photo, renamed));
        break;
      case Retakes:
        QFile::remove(photo);
        ASSERT_TRUE(WriteFile(photo, "their photo"));
        break;
      case Remounts:
        for (const QString &n : Names(dir.path())) ASSERT_TRUE(Renumber(dir.filePath(n))) << n.toStdString();
        break;
    }
    ASSERT_TRUE(Replace(dir.filePath("other.jpg"), "other photo 3"));
    EXPECT_EQ(ReadFile(photo), c.Named ? QByteArray(c.Named) : QByteArray("(missing)"));
    EXPECT_EQ(ReadFile(renamed), c.Renamed ? QByteArray(c.Renamed) : QByteArray("(missing)"));
    const QMap<QString, QByteArray> trashed = Trashed(home.DataHome());
    QMap<QString, QByteArray> expected;
    if (c.Trashed) expected.insert(name, c.Trashed);
    EXPECT_EQ(trashed, expected);
    EXPECT_TRUE(Names(dir.path()).filter(QStringLiteral(".zel-")).isEmpty())
        << Names(dir.path()).join(' ').toStdString();
  }
}

// Only names of the forms the writers give, and asides they recorded, are
// touched: a user's files that look like asides or temporaries of older
// writers or of this one stay as they are, however old, and none of them
// takes a photo's name.
TEST(NewFile, TheUsersOwnFilesInTheAsideFormsStayAsTheyAre) {
  QTemporaryDir dir;
  const QStringList users{"plan.txt~replacing-backup",
                          "IMG_0001.jpg~replacing-edited",
                          "p.jpg~replacing-0000000000000abc-AbC123",
                          "p.jpg~replacing-XyZ789",
                          ".zel-aside-0123456789abcdef",
                          ".zel-aside-notes.txt",
                          ".zel-aside-0123456789abcdef.txt",
                          ".notes.txt.zel-backup",
                          ".IMG_0001.jpg.zel-edited",
                          ".zel-0123456789abcdef-mydata"};
  const struct timespec dayOld[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
  for (const QString &n : users) {
    ASSERT_TRUE(WriteFile(dir.filePath(n), n.toUtf8()));
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir.filePath(n)).constData(), dayOld, 0), 0);
  }
  ASSERT_TRUE(WriteFile(dir.filePath("x.jpg"), "x"));
  ASSERT_TRUE(Replace(dir.filePath("x.jpg"), "x 2"));
  QStringList expected = users;
  expected << "x.jpg";
  expected.sort();
  EXPECT_EQ(Names(dir.path()), expected);
  for (const QString &n : users) EXPECT_EQ(ReadFile(dir.filePath(n)), n.toUtf8());
}

// A temporary of a killed writer goes with the very next write in its
// folder, however young; one a living writer holds stays.
TEST(NewFile, AStrayTemporaryGoesWithTheNextWrite) {
  QTemporaryDir dir;
  ASSERT_TRUE(WriteFile(dir.filePath("x.jpg"), "x"));
  const QString stale = QString::fromLatin1(ReplacementTemporaryName("y.jpg"));
  const QString living = QString::fromLatin1(ReplacementTemporaryName("z.jpg"));
  ASSERT_TRUE(IsReplacementTemporaryName(stale.toLatin1()));
  ASSERT_TRUE(WriteFile(dir.filePath(stale), "left by a killed writer"));
  ASSERT_TRUE(WriteFile(dir.filePath(living), "a living writer's"));
  const int held = ::open(QFile::encodeName(dir.filePath(living)).constData(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_TRUE(Replace(dir.filePath("x.jpg"), "x 2"));
  EXPECT_EQ(Names(dir.path()), (QStringList{living, "x.jpg"}));
  ::close(held);
}

// On a file system that cannot swap two files, another program takes the
// photo's name in the instant the old photo is aside: the write is refused
// and says where the old photo is, which is back in sight beside the name,
// or, with no room for a longer name, recorded for the next write in the
// folder, which puts it in the trash under its own name.
TEST(NewFile, ANameTakenWhileThePhotoIsAsideLeavesThePhotoInSight) {
  const QString folder = qEnvironmentVariable("ZEL_TEST_FOLDER");
  const QString photoName = qEnvironmentVariable("ZEL_TEST_NAME");
  if (TStoppedChild::Inside()) {
    const QString photo = folder + u'/' + photoName;
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &st), 0);
    TNewFile out;
    QString error;
    ASSERT_TRUE(out.Create(photo, &error));
    ASSERT_EQ(::write(out.Fd(), "new photo", 9), 9);
    EXPECT_EQ(out.Place(FileIdentityOf(st), &error), TNewFile::TPlaced::NotExpected);
    std::printf("refused: %s\n", qPrintable(error));
    return;
  }
  struct TCase {
    const char *Name;
    int NameLength;           // 0: "p.jpg"
    const char *UsersBeside;  // a file of the user's already beside, or nullptr
    const char *Beside;       // where the old photo is in sight, nullptr: in the trash
    const char *Told;         // in the refusal
  } cases[] = {
      {"a name beside", 0, nullptr, "p (2).jpg", "the file it held before is now"},
      {"the first name beside the user's", 0, "p (2).jpg", "p (3).jpg", "the file it held before is now"},
      {"no room beside a 255-byte name", 255, nullptr, nullptr, "kept hidden as"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const TScopedXdgHome home;
    QTemporaryDir dir(home.Path() + QStringLiteral("/photos-XXXXXX"));
    const QString name =
        c.NameLength ? QString(c.NameLength - 4, u'n') + QStringLiteral(".jpg") : QStringLiteral("p.jpg");
    const QString photo = dir.filePath(name);
    ASSERT_TRUE(WriteFile(photo, "old photo"));
    ASSERT_TRUE(WriteFile(dir.filePath("other.jpg"), "other photo"));
    if (c.UsersBeside) {
      ASSERT_TRUE(WriteFile(dir.filePath(c.UsersBeside), "the user's"));
    }
    TStoppedChild writer;
    ASSERT_TRUE(writer.Start({{"ZEL_NO_RENAME_EXCHANGE", "1"},
                              {"ZEL_STOP_AFTER", "renameat2:.zel-aside-"},
                              {"ZEL_TEST_FOLDER", dir.path()},
                              {"ZEL_TEST_NAME", name}}))
        << writer.Output().constData();
    ASSERT_FALSE(QFileInfo::exists(photo));
    ASSERT_TRUE(WriteFile(photo, "their photo"));
    EXPECT_TRUE(writer.Finish());
    const QByteArray output = writer.Output();
    EXPECT_TRUE(output.contains(c.Told)) << output.constData();
    if (c.Beside) {
      EXPECT_TRUE(output.contains(c.Beside)) << output.constData();
    }

    ASSERT_TRUE(Replace(dir.filePath("other.jpg"), "other photo 2"));
    EXPECT_EQ(ReadFile(photo), "their photo");
    if (c.UsersBeside) {
      EXPECT_EQ(ReadFile(dir.filePath(c.UsersBeside)), "the user's");
    }
    if (c.Beside) {
      EXPECT_EQ(ReadFile(dir.filePath(c.Beside)), "old photo");
    }
    QMap<QString, QByteArray> trashed;
    if (!c.Beside) trashed.insert(name, "old photo");
    EXPECT_EQ(Trashed(home.DataHome()), trashed);
    EXPECT_TRUE(Names(dir.path()).filter(QStringLiteral(".zel-")).isEmpty())
        << Names(dir.path()).join(' ').toStdString();
  }
}

// A record that cannot be read (cut short, garbled, overlong) leaves the
// photo it guards in sight under a free name: beside its own name where the
// record still gives that whole, else as "recovered-" and the aside's
// digits, with the extension its content shows. Never deleted, never back
// under its own name (whether the new content had it is not known).
TEST(NewFile, AnUnreadableRecordLeavesItsPhotoInSight) {
  const QString folder = qEnvironmentVariable("ZEL_TEST_FOLDER");
  if (TStoppedChild::Inside()) {
    Replace(folder + QStringLiteral("/p.jpg"), "new photo");
    return;
  }
  const QByteArray oldPhoto = QByteArray("\xFF\xD8\xFF") + "old photo";
  struct TCase {
    const char *Name;
    std::function<QByteArray(const QByteArray &)> Damage;
    bool NameKept;  // whether the photo's name is still whole in what is left
  } cases[] = {
      {"empty", [](const QByteArray &) { return QByteArray(); }, false},
      {"cut in its name", [](const QByteArray &r) { return r.left(r.indexOf("name=") + 7); }, false},
      {"cut after its name", [](const QByteArray &r) { return r.left(r.indexOf("new=") + 6); }, true},
      {"garbled", [](const QByteArray &r) { return QByteArray(r.size(), '\x9c'); }, false},
      {"longer than any", [](const QByteArray &r) { return r + QByteArray(5000, 'x'); }, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const TScopedXdgHome home;
    QTemporaryDir dir(home.Path() + QStringLiteral("/photos-XXXXXX"));
    ASSERT_TRUE(WriteFile(dir.filePath("p.jpg"), oldPhoto));
    ASSERT_TRUE(WriteFile(dir.filePath("other.jpg"), "other photo"));
    TStoppedChild writer;
    ASSERT_TRUE(writer.Start({{"ZEL_NO_RENAME_EXCHANGE", "1"},
                              {"ZEL_STOP_AFTER", "renameat2:.zel-aside-"},
                              {"ZEL_TEST_FOLDER", dir.path()}}))
        << writer.Output().constData();
    writer.Kill();
    const QStringList records =
        Names(dir.path()).filter(QRegularExpression(QStringLiteral("^\\.zel-aside-.*\\.rec$")));
    ASSERT_EQ(records.size(), 1) << Names(dir.path()).join(' ').toStdString();
    const QString record = dir.filePath(records[0]);
    ASSERT_TRUE(WriteFile(record, c.Damage(ReadFile(record))));

    ASSERT_TRUE(Replace(dir.filePath("other.jpg"), "other photo 2"));
    const QString digits = records[0].mid(11, 16);
    const QString expected =
        c.NameKept ? QStringLiteral("p (2).jpg") : QStringLiteral("recovered-%1.jpg").arg(digits);
    EXPECT_EQ(ReadFile(dir.filePath(expected)), oldPhoto) << Names(dir.path()).join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("p.jpg")));
    EXPECT_TRUE(Trashed(home.DataHome()).isEmpty());
    EXPECT_TRUE(Names(dir.path()).filter(QStringLiteral(".zel-")).isEmpty())
        << Names(dir.path()).join(' ').toStdString();
  }
}

// What a writer killed after setting files aside left (TSetAside: a picture
// and its sidecar replaced, a copy of the new sidecar placed ahead) is put
// right by the next write in the folder, whatever was done after the kill:
// back under their names while nothing came, gone once the new picture holds
// its name, in the trash where other files took the names, beside their
// names where the record cannot be read; never touched while the writer is
// at work.
TEST(NewFile, WhatWasSetAsideIsPutRightByTheNextWrite) {
  enum TAfter { Nothing, NewCame, OthersCame, CopyChanged, Garbled, WriterAtWork };
  struct TCase {
    const char *What;
    TAfter After;
    QMap<QString, QByteArray> Folder, Trash;
  } const cases[] = {
      {"nothing came", Nothing, {{"p.jpg", "old photo"}, {"p.xmp", "old sidecar"}}, {}},
      {"the new picture came", NewCame, {{"p.jpg", "new photo"}, {"p.xmp", "new sidecar"}}, {}},
      {"other files took the names",
       OthersCame,
       {{"p.jpg", "another photo"}, {"p.xmp", "new sidecar"}},
       {{"p.jpg", "old photo"}, {"p.xmp", "old sidecar"}}},
      {"the copy placed ahead was changed since",
       CopyChanged,
       {{"p.jpg", "old photo"}, {"p.xmp", "changed sidecar"}, {"p (2).xmp", "old sidecar"}},
       {}},
      {"a garbled record",
       Garbled,
       {{"p (2).jpg", "old photo"}, {"p (2).xmp", "old sidecar"}, {"p.xmp", "new sidecar"}},
       {}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    const TScopedXdgHome home;
    QTemporaryDir dir(home.Path() + QStringLiteral("/photos-XXXXXX"));
    const QString photos = dir.filePath("photos"), source = dir.filePath("source");
    ASSERT_TRUE(QDir().mkpath(photos) && QDir().mkpath(source));
    ASSERT_TRUE(WriteFile(photos + "/p.jpg", "old photo") && WriteFile(photos + "/p.xmp", "old sidecar"));
    ASSERT_TRUE(WriteFile(source + "/p.jpg", "new photo") && WriteFile(source + "/p.xmp", "new sidecar"));
    ASSERT_TRUE(WriteFile(photos + "/other.jpg", "other"));
    {
      TSetAside aside;
      QString error;
      ASSERT_TRUE(aside.Expect(photos + "/p.jpg", source + "/p.jpg", &error)) << error.toStdString();
      ASSERT_FALSE(aside.Take(photos + "/p.jpg", &error).isEmpty()) << error.toStdString();
      ASSERT_FALSE(aside.Take(photos + "/p.xmp", &error).isEmpty()) << error.toStdString();
      ASSERT_TRUE(aside.ExpectCopy(photos + "/p.xmp", source + "/p.xmp", &error)) << error.toStdString();
      ASSERT_TRUE(QFile::copy(source + "/p.xmp", photos + "/p.xmp"));
      if (c.After == NewCame) {
        ASSERT_EQ(::rename(QFile::encodeName(source + "/p.jpg").constData(),
                           QFile::encodeName(photos + "/p.jpg").constData()),
                  0);
      }
      if (c.After == OthersCame) {
        ASSERT_TRUE(WriteFile(photos + "/p.jpg", "another photo"));
      }
      if (c.After == CopyChanged) {
        ASSERT_TRUE(WriteFile(photos + "/p.xmp", "changed sidecar"));
      }
      if (c.After == Garbled) {
        const QStringList records = Names(photos).filter(QRegularExpression("^\\.zel-replaced-.*\\.rec$"));
        ASSERT_EQ(records.size(), 1);
        QByteArray text = ReadFile(photos + '/' + records[0]);
        ASSERT_TRUE(WriteFile(photos + '/' + records[0], text.replace("new ", "mew ")));
      }
      // The writer is killed here: its record stays, no longer locked.
    }
    ASSERT_TRUE(Replace(photos + "/other.jpg", "other 2"));
    QMap<QString, QByteArray> left;
    for (const QString &name : Names(photos))
      if (name != QLatin1String("other.jpg")) left.insert(name, ReadFile(photos + '/' + name));
    EXPECT_EQ(left, c.Folder);
    EXPECT_EQ(Trashed(home.DataHome()), c.Trash);
  }

  // A writer at work holds its record: nothing it set aside is touched.
  const TScopedXdgHome home;
  QTemporaryDir dir(home.Path() + QStringLiteral("/photos-XXXXXX"));
  ASSERT_TRUE(WriteFile(dir.filePath("p.jpg"), "old photo") &&
              WriteFile(dir.filePath("new.jpg"), "new photo"));
  ASSERT_TRUE(WriteFile(dir.filePath("other.jpg"), "other"));
  TSetAside aside;
  QString error;
  ASSERT_TRUE(aside.Expect(dir.filePath("p.jpg"), dir.filePath("new.jpg"), &error));
  const QString hidden = aside.Take(dir.filePath("p.jpg"), &error);
  ASSERT_FALSE(hidden.isEmpty()) << error.toStdString();
  ASSERT_TRUE(Replace(dir.filePath("other.jpg"), "other 2"));
  EXPECT_EQ(ReadFile(hidden), "old photo");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("p.jpg")));
  aside.Done();
  EXPECT_EQ(Names(dir.path()).filter(QStringLiteral(".zel-replaced-")),
            QStringList{QFileInfo(hidden).fileName()});
}

namespace {

// The writer of the next case: it replaces p.jpg in ZEL_TEST_FOLDER, the
// photo as it found it at its start, and says how that went.
void ReplaceAsTheWriter(const QString &folder) {
  const QString photo = folder + QStringLiteral("/p.jpg");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &st), 0);
  TNewFile out;
  QString error;
  ASSERT_TRUE(out.Create(photo, &error)) << error.toStdString();
  ASSERT_EQ(::write(out.Fd(), "new photo", 9), 9);
  const TNewFile::TPlaced placed = out.Place(FileIdentityOf(st), &error);
  std::printf("placed %d: %s\n", int(placed), qPrintable(error));
  std::fflush(stdout);
}

}  // namespace

// Another program replaces the photo in the instant before a writer's last
// step. The writer takes the other program's file out (a swap, or a move
// aside where the file system cannot swap; on a card through FUSE, neither:
// a last look) and gives it back; a sweep from a third program in that
// instant, which a write of another photo in the folder makes, leaves the
// other program's file alone, and the writer says truly what it did. Where
// the other program moves its file on or removes the new content before
// the swap back, the writer says that, with where each file is. Nothing the
// writer made is left behind.
TEST(NewFile, AWriterGivingBackAnotherProgramsFileKeepsItFromASweepAndSaysWhatItDid) {
  const QString folder = qEnvironmentVariable("ZEL_TEST_FOLDER");
  if (TStoppedChild::Inside()) return ReplaceAsTheWriter(folder);
  enum TMount { Local, Fat, ExFat };
  enum TThen { Sweeps, MovesItsFileOn, RemovesTheNewContent };
  struct TCase {
    const char *What;
    TMount Mount;
    QList<QPair<QString, QString>> Stops;  // the first stop: just before the last step
    TThen Then;                            // at the second stop, or the first where there is one
    const char *Said;                      // part of what the writer says
    QMap<QString, QByteArray> Folder;      // what is left, other.jpg aside
  } const cases[] = {
      {"a swap given back, a sweep meanwhile",
       Local,
       {{"ZEL_STOP_BEFORE", "renameat2:/p.jpg"}, {"ZEL_STOP_EVERY", "1"}},
       Sweeps,
       "nothing was written, every file is left as it is",
       {{"p.jpg", "their photo"}}},
      {"a move aside given back, a sweep meanwhile",
       Local,
       {{"ZEL_NO_RENAME_EXCHANGE", "1"},
        {"ZEL_STOP_BEFORE", "renameat2:.zel-aside-"},
        {"ZEL_STOP_EVERY", "1"}},
       Sweeps,
       "nothing was written, every file is left as it is",
       {{"p.jpg", "their photo"}}},
      {"a swap that cannot be given back: the other file moved on",
       Local,
       {{"ZEL_STOP_BEFORE", "renameat2:/p.jpg"}, {"ZEL_STOP_EVERY", "1"}},
       MovesItsFileOn,
       "the swap that was to give it back failed (No such file or directory): %1 holds the new content now, "
       "and "
       "the file the other program put there was moved or removed by it",
       {{"p.jpg", "new photo"}, {"theirs.jpg", "their photo"}}},
      {"a swap that cannot be given back: the new content removed",
       Local,
       {{"ZEL_STOP_BEFORE", "renameat2:/p.jpg"}, {"ZEL_STOP_EVERY", "1"}},
       RemovesTheNewContent,
       "nothing was written, every file is left as it is",
       {{"p.jpg", "their photo"}}},
      {"a FAT card, a sweep before the last look",
       Fat,
       {{"ZEL_STOP_BEFORE", "unlink:.zel-aside-"}},
       Sweeps,
       "nothing was written, every file is left as it is",
       {{"p.jpg", "their photo"}}},
      {"an exFAT card, a sweep before the last look",
       ExFat,
       {{"ZEL_STOP_BEFORE", "unlink:.zel-aside-"}},
       Sweeps,
       "nothing was written, every file is left as it is",
       {{"p.jpg", "their photo"}}},
  };
  TCardMount fat(TCardMount::Fat, TCardMount::Fuse), exfat(TCardMount::ExFat, TCardMount::Fuse);
  QStringList notMounted;
  int n = 0;
  for (const TCase &c : cases) {
    TCardMount *card = c.Mount == Fat ? &fat : c.Mount == ExFat ? &exfat : nullptr;
    SCOPED_TRACE(std::string(c.What) + (card ? " (" + card->What().toStdString() + ")" : ""));
    if (card && !CardMountedOrNoted(*card, notMounted)) continue;
    if (card)
      RecordProperty(QStringLiteral("%1_card%2").arg(c.Mount == Fat ? "fat" : "exfat").arg(n).toStdString(),
                     card->What().toStdString());
    QTemporaryDir local;
    const QString dir = card ? card->Folder() + QStringLiteral("/w%1").arg(n) : local.path();
    ++n;
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString photo = dir + "/p.jpg", other = dir + "/other.jpg";
    ASSERT_TRUE(WriteFile(photo, "old photo") && WriteFile(other, "other photo"));
    TStoppedChild writer;
    ASSERT_TRUE(writer.Start(c.Stops + QList<QPair<QString, QString>>{{"ZEL_TEST_FOLDER", dir}}))
        << writer.Output().constData();
    // The other program: its photo made beside and renamed over the name.
    ASSERT_TRUE(WriteFile(dir + "/theirs.tmp", "their photo"));
    ASSERT_EQ(
        ::rename(QFile::encodeName(dir + "/theirs.tmp").constData(), QFile::encodeName(photo).constData()),
        0);
    const bool again = c.Stops.contains({"ZEL_STOP_EVERY", "1"});
    if (again) {
      ASSERT_TRUE(writer.Continue()) << writer.Output().constData();
    }
    if (c.Then == Sweeps) {
      ASSERT_TRUE(Replace(other, "other photo 2"));
    } else if (c.Then == MovesItsFileOn) {
      QString theirs;
      for (const QString &name : Names(dir))
        if (name.startsWith(".zel-") && ReadFile(dir + '/' + name) == "their photo") theirs = name;
      ASSERT_FALSE(theirs.isEmpty()) << "the swap took nothing out: " << Names(dir).join(' ').toStdString();
      ASSERT_TRUE(QFile::rename(dir + '/' + theirs, dir + "/theirs.jpg"));
    } else {
      ASSERT_EQ(ReadFile(photo), "new photo");
      ASSERT_TRUE(QFile::remove(photo));
    }
    EXPECT_TRUE(writer.Finish());
    const QByteArray said = writer.Output();
    EXPECT_TRUE(said.contains("placed 1: ")) << said.constData();
    EXPECT_TRUE(said.contains(QString::fromLatin1(c.Said).replace(QStringLiteral("%1"), photo).toUtf8()))
        << said.constData();
    // After the next write there (where FUSE gives a file one inode number
    // for each name, the writer cannot tell its temporary by it).
    ASSERT_TRUE(Replace(other, "other photo 3"));
    QMap<QString, QByteArray> left;
    for (const QString &name : Names(dir))
      if (name != QLatin1String("other.jpg")) left.insert(name, ReadFile(dir + '/' + name));
    EXPECT_EQ(left, c.Folder);
  }
  if (!notMounted.isEmpty()) RecordProperty("card_rows_left_out", notMounted.join("; ").toStdString());
}

// Files moved together through hidden names (a batch rename's picture and
// sidecar, a swap of two pairs, a picture whose shared sidecar is copied
// along, one whose sidecar's content is at its new name already), the
// writer killed after each of its steps: the next write in the folder
// brings every pair out under one name, the old or the new, with nothing
// hidden and no copy of a sidecar left over. Where other files took the
// names since, what was hidden comes out beside its own name.
TEST(NewFile, FilesMovedTogetherComeOutUnderOneNameAfterAKillAtEachStep) {
  enum TKind { Move, Aside, Copy };
  struct TLine {
    TKind Kind;
    const char *Name, *Target;  // Copy: the copy's name and its source
  };
  using TFolder = QMap<QString, QByteArray>;
  struct TCase {
    const char *What;
    TFolder Before;
    QList<TLine> Lines;
    QList<TFolder> Outcomes;  // the old and the new state
    const char *TakenSince;   // a name another program took after the kill, or nullptr
    TFolder AfterTaken;       // then
  } const cases[] = {
      {"a picture and its sidecar",
       {{"p.jpg", "photo"}, {"p.xmp", "sidecar"}},
       {{Move, "p.jpg", "q.jpg"}, {Move, "p.xmp", "q.xmp"}},
       {{{"p.jpg", "photo"}, {"p.xmp", "sidecar"}}, {{"q.jpg", "photo"}, {"q.xmp", "sidecar"}}},
       nullptr,
       {}},
      {"two pairs swapped",
       {{"a.jpg", "A"}, {"a.xmp", "A side"}, {"b.jpg", "B"}, {"b.xmp", "B side"}},
       {{Move, "a.jpg", "b.jpg"},
        {Move, "a.xmp", "b.xmp"},
        {Move, "b.jpg", "a.jpg"},
        {Move, "b.xmp", "a.xmp"}},
       {{{"a.jpg", "A"}, {"a.xmp", "A side"}, {"b.jpg", "B"}, {"b.xmp", "B side"}},
        {{"b.jpg", "A"}, {"b.xmp", "A side"}, {"a.jpg", "B"}, {"a.xmp", "B side"}}},
       nullptr,
       {}},
      {"a raw file whose sidecar its JPEG keeps reading",
       {{"a.tif", "raw"}, {"a.jpg", "jpeg"}, {"a.xmp", "sidecar"}},
       {{Move, "a.tif", "b.tif"}, {Copy, "b.xmp", "a.xmp"}},
       {{{"a.tif", "raw"}, {"a.jpg", "jpeg"}, {"a.xmp", "sidecar"}},
        {{"b.tif", "raw"}, {"b.xmp", "sidecar"}, {"a.jpg", "jpeg"}, {"a.xmp", "sidecar"}}},
       nullptr,
       {}},
      {"a sidecar whose content is at its new name already",
       {{"a.jpg", "jpeg"}, {"a.xmp", "sidecar"}, {"b.tif", "raw"}, {"b.xmp", "sidecar"}},
       {{Move, "a.jpg", "b.jpg"}, {Aside, "a.xmp", nullptr}},
       {{{"a.jpg", "jpeg"}, {"a.xmp", "sidecar"}, {"b.tif", "raw"}, {"b.xmp", "sidecar"}},
        {{"b.jpg", "jpeg"}, {"b.tif", "raw"}, {"b.xmp", "sidecar"}}},
       nullptr,
       {}},
      {"a pair hidden, both names taken since",
       {{"p.jpg", "photo"}, {"p.xmp", "sidecar"}, {"q.jpg", "theirs"}},
       {{Move, "p.jpg", "q.jpg"}, {Move, "p.xmp", "q.xmp"}},
       {},
       "p.jpg",
       {{"p.jpg", "another"}, {"q.jpg", "theirs"}, {"p (2).jpg", "photo"}, {"p (2).xmp", "sidecar"}}},
  };
  for (const TCase &c : cases) {
    int steps = 0;
    for (const TLine &line : c.Lines) steps += line.Kind == Move ? 2 : 1;
    if (c.Lines.constLast().Kind == Aside) ++steps;  // taken, and removed at the end
    for (int k = c.TakenSince ? 2 : 0; k <= (c.TakenSince ? 2 : steps); ++k) {
      SCOPED_TRACE(std::string(c.What) + ", killed after step " + std::to_string(k));
      const TScopedXdgHome home;
      QTemporaryDir dir(home.Path() + QStringLiteral("/photos-XXXXXX"));
      for (auto it = c.Before.cbegin(); it != c.Before.cend(); ++it)
        ASSERT_TRUE(WriteFile(dir.filePath(it.key()), it.value()));
      if (c.TakenSince) {
        ASSERT_TRUE(QFile::rename(dir.filePath("q.jpg"), dir.filePath("held.jpg")));
      }
      ASSERT_TRUE(WriteFile(dir.filePath("other.jpg"), "other"));
      {
        TSetAside record;
        QString error;
        QStringList hidden;
        for (const TLine &line : c.Lines) {
          const QString name = dir.filePath(QLatin1String(line.Name));
          hidden << TSetAside::HiddenName(dir.path());
          const bool noted =
              line.Kind == Move
                  ? record.ExpectMove(name, hidden.last(), dir.filePath(QLatin1String(line.Target)), &error)
              : line.Kind == Aside
                  ? record.ExpectAside(name, hidden.last(), &error)
                  : record.ExpectCopy(name, dir.filePath(QLatin1String(line.Target)), &error);
          ASSERT_TRUE(noted) << error.toStdString();
        }
        ASSERT_TRUE(record.Commit(&error)) << error.toStdString();
        // The writer's steps: every take, the copies, every move on, the
        // asides removed; killed after k of them.
        QList<std::function<bool()>> work;
        for (int i = 0; i < c.Lines.size(); ++i)
          if (c.Lines[i].Kind != Copy)
            work << [&, i] { return QFile::rename(dir.filePath(QLatin1String(c.Lines[i].Name)), hidden[i]); };
        for (int i = 0; i < c.Lines.size(); ++i)
          if (c.Lines[i].Kind == Copy)
            work << [&, i] {
              return QFile::copy(dir.filePath(QLatin1String(c.Lines[i].Target)),
                                 dir.filePath(QLatin1String(c.Lines[i].Name)));
            };
        for (int i = 0; i < c.Lines.size(); ++i)
          if (c.Lines[i].Kind == Move)
            work <<
                [&, i] { return QFile::rename(hidden[i], dir.filePath(QLatin1String(c.Lines[i].Target))); };
        for (int i = 0; i < c.Lines.size(); ++i)
          if (c.Lines[i].Kind == Aside) work << [&, i] { return QFile::remove(hidden[i]); };
        ASSERT_EQ(work.size(), steps);
        for (int s = 0; s < k; ++s) ASSERT_TRUE(work[s]()) << "step " << s;
        // The writer is killed here: its record stays, no longer locked.
      }
      if (c.TakenSince) {
        ASSERT_TRUE(WriteFile(dir.filePath(QLatin1String(c.TakenSince)), "another"));
        ASSERT_TRUE(QFile::rename(dir.filePath("held.jpg"), dir.filePath("q.jpg")));
      }
      ASSERT_TRUE(Replace(dir.filePath("other.jpg"), "other 2"));
      TFolder left;
      for (const QString &name : Names(dir.path()))
        if (name != QLatin1String("other.jpg")) left.insert(name, ReadFile(dir.filePath(name)));
      if (c.TakenSince) {
        EXPECT_EQ(left, c.AfterTaken);
      } else {
        EXPECT_TRUE(c.Outcomes.contains(left)) << QStringList(left.keys()).join(' ').toStdString();
      }
      EXPECT_TRUE(Trashed(home.DataHome()).isEmpty());
    }
  }
}
