// Renaming never replaces: free names move, taken names (files and folders,
// empty or not) stay as they were, with the reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "CardMount.h"
#include "FileNameText.h"
#include "FileSystemKind.h"
#include "SafeRename.h"
#include "TestHelpers.h"

namespace {

void Write(const QString &path, const QByteArray &data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

QByteArray Read(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

TEST(RenameNoReplace, FreeNamesMoveTakenNamesStay) {
  QTemporaryDir dir;
  const QString d = dir.path();
  Write(d + "/a.jpg", "A");
  Write(d + "/b.jpg", "B");
  QDir().mkpath(d + "/empty");
  QDir().mkpath(d + "/full");
  Write(d + "/full/x", "X");
  struct TCase {
    const char *From, *To;
    ERenameError Error;
  } cases[] = {
      {"a.jpg", "b.jpg", ERenameError::Exists},  // a file is never replaced
      {"a.jpg", "empty", ERenameError::Exists},  // nor an empty folder
      {"empty", "full", ERenameError::Exists},   // nor a folder by a folder
      {"nothing.jpg", "c.jpg", ERenameError::NotFound}, {"a.jpg", "no/such/c.jpg", ERenameError::NotFound},
      {"a.jpg", "A.jpg", ERenameError::None},        // case counts here: a plain rename
      {"A.jpg", "c d:\\e.jpg", ERenameError::None},  // ":" and "\" are name characters
      {"empty", "folder2", ERenameError::None},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.From) + " -> " + c.To);
    TRenameStatus status;
    const bool ok = RenameNoReplace(d + '/' + c.From, d + '/' + c.To, &status);
    EXPECT_EQ(ok, c.Error == ERenameError::None);
    EXPECT_EQ(status.Error, c.Error);
    if (!ok) {
      EXPECT_FALSE(status.Message.isEmpty());
    }
  }
  EXPECT_EQ(Read(d + "/b.jpg"), "B");
  EXPECT_EQ(Read(d + "/c d:\\e.jpg"), "A");
  EXPECT_EQ(Read(d + "/full/x"), "X");
  EXPECT_TRUE(QDir(d + "/folder2").exists());
  EXPECT_TRUE(RenameNoReplace(d + "/b.jpg", d + "/b.jpg"));  // the same name: nothing to do
}

// Renaming is the way out for a name that is not valid UTF-8: the file of
// those very bytes takes the new name; the file that Qt's text of the name
// would reach (the replacement character's) stays as it was.
TEST(RenameNoReplace, ANameThatIsNotUtf8IsRenamedItself) {
  QTemporaryDir dir;
  TByteNamedEntries odd;
  const QByteArray folder = QFile::encodeName(dir.path());
  ASSERT_FALSE(odd.File(dir.path(), "x\xFF.jpg", "stray").isEmpty());
  ASSERT_FALSE(odd.File(dir.path(), "x\xEF\xBF\xBD.jpg", "twin").isEmpty());
  TRenameStatus status;
  ASSERT_TRUE(RenameNoReplace(FileNameFromBytes(folder + "/x\xFF.jpg"), dir.filePath("renamed.jpg"), &status))
      << status.Message.toStdString();
  EXPECT_EQ(Read(dir.filePath("renamed.jpg")), "stray");
  EXPECT_EQ(Read(QString::fromUtf8("%1/x\uFFFD.jpg").arg(dir.path())), "twin");
  EXPECT_EQ(::access((folder + "/x\xFF.jpg").constData(), F_OK), -1);
  // Back to a name that is not UTF-8, and never over one that is taken.
  ASSERT_TRUE(RenameNoReplace(dir.filePath("renamed.jpg"), FileNameFromBytes(folder + "/y\xFE.jpg")));
  EXPECT_EQ(::access((folder + "/y\xFE.jpg").constData(), F_OK), 0);
  EXPECT_FALSE(RenameNoReplace(FileNameFromBytes(folder + "/y\xFE.jpg"), QString::fromUtf8("%1/x\uFFFD.jpg").arg(dir.path()), &status));
  EXPECT_EQ(status.Error, ERenameError::Exists);
  ::unlink((folder + "/y\xFE.jpg").constData());
}

// Two names are one file by device and inode, never by content; on a card
// through FUSE, whose inode numbers follow the name looked up, by the one
// entry both names reach ignoring case. A new letter case renames there.
TEST(SameFile, ByDeviceAndInodeNeverByContent) {
  QTemporaryDir dir;
  Write(dir.filePath("a.jpg"), "same");
  Write(dir.filePath("b.jpg"), "same");
  Write(dir.filePath("c.jpg"), "c");
  Write(dir.filePath("C.jpg"), "C");
  ASSERT_EQ(::link(QFile::encodeName(dir.filePath("a.jpg")).constData(),
                   QFile::encodeName(dir.filePath("linked.jpg")).constData()),
            0);
  TCardMount card;
  if (card.Mounted()) Write(card.Folder() + "/img_0001.xmp", "x");
  const struct {
    const char *What;
    QString A, B;
    bool One;
  } cases[] = {
      {"one name", dir.filePath("a.jpg"), dir.filePath("a.jpg"), true},
      {"a hard link", dir.filePath("a.jpg"), dir.filePath("linked.jpg"), true},
      {"the same content", dir.filePath("a.jpg"), dir.filePath("b.jpg"), false},
      {"names that differ in case where case counts", dir.filePath("c.jpg"), dir.filePath("C.jpg"), false},
      {"a name that is not there", dir.filePath("a.jpg"), dir.filePath("A.jpg"), false},
      {"a card, names that differ in case", card.Folder() + "/img_0001.xmp", card.Folder() + "/IMG_0001.XMP",
       card.Mounted()},
  };
  for (const auto &c : cases) EXPECT_EQ(SameFile(c.A, c.B), c.One) << c.What;
  ZEL_CARD_OR_SKIP(card);
  TRenameStatus status;
  EXPECT_TRUE(RenameNoReplace(card.Folder() + "/img_0001.xmp", card.Folder() + "/IMG_0001.xmp", &status))
      << status.Message.toStdString();
  EXPECT_EQ(QDir(card.Folder()).entryList(QDir::Files), QStringList{"IMG_0001.xmp"});
  EXPECT_EQ(Read(card.Folder() + "/IMG_0001.xmp"), "x");
}

// A link and the picture it leads to are one file, however the link is
// written; two files of one content are not.
TEST(LeadsToOneFile, FollowsLinksOnBothSides) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath("2024") && QDir(dir.path()).mkpath("best"));
  Write(dir.filePath("2024/a.jpg"), "photo");
  Write(dir.filePath("2024/b.jpg"), "photo");
  ASSERT_TRUE(QFile::link("../2024/a.jpg", dir.filePath("best/relative.jpg")));
  ASSERT_TRUE(QFile::link(dir.filePath("2024/a.jpg"), dir.filePath("best/absolute.jpg")));
  ASSERT_TRUE(QFile::link("../2024/gone.jpg", dir.filePath("best/dangling.jpg")));
  const struct {
    const char *What;
    QString A, B;
    bool One;
  } cases[] = {
      {"a relative link and its picture", dir.filePath("best/relative.jpg"), dir.filePath("2024/a.jpg"),
       true},
      {"an absolute link and its picture", dir.filePath("best/absolute.jpg"), dir.filePath("2024/a.jpg"),
       true},
      {"a picture and a link to it", dir.filePath("2024/a.jpg"), dir.filePath("best/relative.jpg"), true},
      {"two links to one picture", dir.filePath("best/relative.jpg"), dir.filePath("best/absolute.jpg"),
       true},
      {"a link and another picture", dir.filePath("best/relative.jpg"), dir.filePath("2024/b.jpg"), false},
      {"a link that leads nowhere", dir.filePath("best/dangling.jpg"), dir.filePath("2024/a.jpg"), false},
      {"one content", dir.filePath("2024/a.jpg"), dir.filePath("2024/b.jpg"), false},
  };
  for (const auto &c : cases) EXPECT_EQ(LeadsToOneFile(c.A, c.B), c.One) << c.What;
}

// Cards through FUSE, whose drivers know neither a rename that keeps a
// name nor hard links: a name FAT and exFAT cannot hold is refused before
// anything is renamed (fusefat loses the file on the way), a new letter
// case keeps the file, and a rename to a free name is made after a look;
// the card is whole by fsck after each. Other file systems hold such names.
TEST(RenameNoReplace, OnACardThroughFuseKeepsEveryFile) {
  QTemporaryDir dir;
  EXPECT_EQ(FileSystemFamilyOf(dir.path()), TFileSystemFamily::Other);
  EXPECT_EQ(FamilyRefusingName(dir.path(), "a:b.jpg"), TFileSystemFamily::Other);
  QStringList notMounted;
  for (const TCardMount::TKind kind : {TCardMount::Fat, TCardMount::ExFat}) {
    TCardMount card(kind, TCardMount::Fuse);
    if (!CardMountedOrNoted(card, notMounted)) continue;
    SCOPED_TRACE(card.What().toStdString());
    EXPECT_EQ(FileSystemFamilyOf(card.Folder()),
              kind == TCardMount::Fat ? TFileSystemFamily::Fat : TFileSystemFamily::ExFat);
    const struct {
      const char *To;
      ERenameError Error;
      const char *Listed;
    } cases[] = {
        {"a:b.jpg", ERenameError::NameNotHeld, "a.jpg"},
        {"a?.jpg", ERenameError::NameNotHeld, "a.jpg"},
        {"a.jpg.", ERenameError::NameNotHeld, "a.jpg"},
        {"a.jpg ", ERenameError::NameNotHeld, "a.jpg"},
        {"a\x01.jpg", ERenameError::NameNotHeld, "a.jpg"},
        {"A.jpg", ERenameError::None, "A.jpg"},
        {"b.jpg", ERenameError::None, "b.jpg"},
    };
    int n = 0;
    for (const auto &c : cases) {
      SCOPED_TRACE(c.To);
      const QString folder = card.Folder() + QStringLiteral("/r%1").arg(n++);
      ASSERT_TRUE(QDir().mkpath(folder));
      Write(folder + "/a.jpg", "photo");
      TRenameStatus status;
      EXPECT_EQ(RenameToFreeName(folder + "/a.jpg", folder + "/" + QString::fromUtf8(c.To), &status),
                c.Error == ERenameError::None);
      EXPECT_EQ(status.Error, c.Error) << status.Message.toStdString();
      QString why;
      EXPECT_TRUE(card.Remount(&why)) << why.toStdString();
      EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{c.Listed});
      EXPECT_EQ(Read(folder + "/" + c.Listed), "photo");
    }
  }
  if (notMounted.size() == 2) GTEST_SKIP() << notMounted.join("; ").toStdString();
}
