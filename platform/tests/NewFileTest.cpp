// A new file taking the place of an old one, with writers killed half way:
// what they leave is put right by the next write in the folder, and nothing
// a living writer is working on is touched.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "NewFile.h"
#include "StopAt.h"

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

QString Inode(const QString &file) {
  struct stat st {};
  ::stat(QFile::encodeName(file).constData(), &st);
  return QString::number(quint64(st.st_ino), 16).rightJustified(16, u'0');
}

}  // namespace

TEST(NewFile, AWriterKilledBetweenItsTwoRenamesLosesNoPhoto) {
  // On a file system that cannot swap two files, the old photo steps aside
  // before the new content takes its name. A writer killed in between
  // leaves the photo under the aside name and the new content under a
  // temporary one.
  const QString folder = qEnvironmentVariable("ZEL_TEST_FOLDER");
  if (TStoppedChild::Inside()) {
    Replace(folder + QStringLiteral("/p.jpg"), "new photo");
    return;
  }
  QTemporaryDir dir;
  ASSERT_TRUE(WriteFile(dir.filePath("p.jpg"), "old photo"));
  ASSERT_TRUE(WriteFile(dir.filePath("other.jpg"), "other photo"));
  TStoppedChild writer;
  ASSERT_TRUE(writer.Start({{"ZEL_NO_RENAME_EXCHANGE", "1"},
                            {"ZEL_STOP_AFTER", "renameat2:~replacing-"},
                            {"ZEL_TEST_FOLDER", dir.path()}}))
      << writer.Output().constData();
  const QStringList during = Names(dir.path());
  ASSERT_FALSE(during.contains("p.jpg")) << during.join(' ').toStdString();
  ASSERT_EQ(during.filter("p.jpg~replacing-").size(), 1) << during.join(' ').toStdString();
  ASSERT_EQ(during.filter(QRegularExpression("^\\.zel-")).size(), 1) << during.join(' ').toStdString();

  // A write beside it while the writer still lives touches none of its files.
  ASSERT_TRUE(Replace(dir.filePath("other.jpg"), "other photo 2"));
  EXPECT_EQ(Names(dir.path()), during);

  writer.Kill();
  // The next write in the folder gives the photo its name back, and the
  // content that never took the name goes later as any stale temporary.
  ASSERT_TRUE(Replace(dir.filePath("other.jpg"), "other photo 3"));
  EXPECT_EQ(ReadFile(dir.filePath("p.jpg")), "old photo");
  EXPECT_TRUE(Names(dir.path()).filter("~replacing-").isEmpty()) << Names(dir.path()).join(' ').toStdString();
}

TEST(NewFile, APhotoLeftAsideGoesOnlyOnceItsReplacementHoldsTheName) {
  // What the next write does with a photo a killed writer moved aside, by
  // what its name leads to now.
  QTemporaryDir dir;
  struct TCase {
    const char *Name;
    bool Replaced;  // the name holds the new content the aside's tag names
    bool Kept;
  } cases[] = {
      {"the new content holds the name: its writer died before removing the old", true, false},
      {"another file holds the name: the aside is all that is left of the photo", false, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = dir.filePath("p.jpg");
    ASSERT_TRUE(WriteFile(file, "a photo"));
    ASSERT_TRUE(WriteFile(dir.filePath("x.jpg"), "x"));
    const QString tag = c.Replaced ? Inode(file) : Inode(dir.filePath("x.jpg"));
    const QString aside = file + QStringLiteral("~replacing-") + tag + QStringLiteral("-AbC123");
    ASSERT_TRUE(WriteFile(aside, "the old photo"));
    ASSERT_TRUE(Replace(dir.filePath("x.jpg"), "x 2"));
    EXPECT_EQ(QFile::exists(aside), c.Kept);
    EXPECT_EQ(ReadFile(file), "a photo");
    QFile::remove(aside);
  }
  // Writers before these names tagged an aside with six characters alone,
  // naming no replacement: such a photo is kept while another file holds
  // its name, and gets the name back once it is free.
  const QString file = dir.filePath("p.jpg"), older = file + QStringLiteral("~replacing-XyZ789");
  ASSERT_TRUE(WriteFile(older, "the old photo"));
  ASSERT_TRUE(Replace(dir.filePath("x.jpg"), "x 3"));
  EXPECT_TRUE(QFile::exists(older));
  EXPECT_EQ(ReadFile(file), "a photo");
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_TRUE(Replace(dir.filePath("x.jpg"), "x 4"));
  EXPECT_FALSE(QFile::exists(older));
  EXPECT_EQ(ReadFile(file), "the old photo");
  // An aside name at the length limit may have cut the photo's name: it
  // stays, never given a wrong name.
  const QString cut = dir.filePath(QString(255 - 34, u'n') + QStringLiteral("~replacing-") +
                                   QString(16, u'0') + QStringLiteral("-AbC123"));
  ASSERT_TRUE(WriteFile(cut, "a photo with a long name"));
  ASSERT_TRUE(Replace(dir.filePath("x.jpg"), "x 5"));
  EXPECT_TRUE(QFile::exists(cut));
}
