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
// touched: a user's files that look like asides of older writers or of
// this one stay as they are, and none of them takes a photo's name.
TEST(NewFile, TheUsersOwnFilesInTheAsideFormsStayAsTheyAre) {
  QTemporaryDir dir;
  const QStringList users{"plan.txt~replacing-backup",
                          "IMG_0001.jpg~replacing-edited",
                          "p.jpg~replacing-0000000000000abc-AbC123",
                          "p.jpg~replacing-XyZ789",
                          ".zel-aside-0123456789abcdef",
                          ".zel-aside-notes.txt",
                          ".zel-aside-0123456789abcdef.txt"};
  for (const QString &n : users) ASSERT_TRUE(WriteFile(dir.filePath(n), n.toUtf8()));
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
  ASSERT_TRUE(WriteFile(dir.filePath(".zel-0123456789abcdef-AbC123"), "left by a killed writer"));
  ASSERT_TRUE(WriteFile(dir.filePath(".zel-fedcba9876543210-xyzXYZ"), "a living writer's"));
  const int held =
      ::open(QFile::encodeName(dir.filePath(".zel-fedcba9876543210-xyzXYZ")).constData(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_TRUE(Replace(dir.filePath("x.jpg"), "x 2"));
  EXPECT_EQ(Names(dir.path()), (QStringList{".zel-fedcba9876543210-xyzXYZ", "x.jpg"}));
  ::close(held);
}
