// The file walk against find, over the awkward things folders hold: links
// to files and folders, a link loop, a named pipe, a name that is no UTF-8,
// an unreadable folder and a very deep tree. And the folder dialog.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <vector>

#include "C_BrowseFolder.h"
#include "F_Main.h"
#include "FileNameText.h"
#include "ModalWindows.h"
#include "TestHelpers.h"
#include "U_UniFileFunctions.h"

namespace {

void Touch(const QByteArray &path) {
  const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path.constData();
  ::close(fd);
}

// What find lists: every file and link to a file, names starting with "."
// pruned.
QStringList FindFiles(const QString &folder) {
  QProcess find;
  find.start(QStringLiteral("find"),
             {folder, QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-name"),
              QStringLiteral(".*"), QStringLiteral("-prune"), QStringLiteral("-o"), QStringLiteral("-xtype"),
              QStringLiteral("f"), QStringLiteral("-print")});
  EXPECT_TRUE(find.waitForFinished(60000));
  QStringList files;
  for (const QByteArray &line : find.readAllStandardOutput().split('\n'))
    if (!line.isEmpty()) files << FileNameFromBytes(line);
  return files;
}

// Every folder's files follow one another in the list: the walk is depth
// first.
void ExpectFoldersContiguous(const QStringList &files) {
  std::map<QString, std::vector<int>> at;
  for (int i = 0; i < files.size(); ++i)
    for (QString f = QFileInfo(files[i]).path(); f.size() > 1; f = QFileInfo(f).path()) at[f].push_back(i);
  for (const auto &[folder, indices] : at)
    EXPECT_EQ(indices.back() - indices.front() + 1, int(indices.size())) << folder.toStdString();
}

// Removes the files whose names are no UTF-8 (QTemporaryDir cannot).
struct TOddNames {
  std::vector<QByteArray> Paths;
  ~TOddNames() {
    for (const QByteArray &p : Paths) ::unlink(p.constData());
  }
};

TEST(CollectFiles, AgreesWithFind) {
  QTemporaryDir dir;
  TOddNames odd;
  const QByteArray root = QFile::encodeName(dir.path());
  for (const char *folder : {"/sub", "/sub/deeper", "/sub/.hiddendir", "/other", "/noread", "/.dot"})
    ASSERT_EQ(::mkdir((root + folder).constData(), 0755), 0);
  for (const char *file :
       {"/a.jpg", "/noext", "/.hidden.jpg", "/sub/b.jpg", "/sub/deeper/c.png", "/sub/.x",
        "/sub/.hiddendir/d.jpg", "/other/e.jpg", "/noread/f.jpg", "/.dot/g.jpg", "/\xff\xfe-not-utf8.jpg"})
    Touch(root + file);
  odd.Paths.push_back(root + "/\xff\xfe-not-utf8.jpg");
  ASSERT_EQ(::symlink("a.jpg", (root + "/link-to-file.jpg").constData()), 0);
  ASSERT_EQ(::symlink("sub", (root + "/link-to-folder").constData()), 0);
  ASSERT_EQ(::symlink("..", (root + "/sub/loop").constData()), 0);
  ASSERT_EQ(::symlink("missing", (root + "/dangling.jpg").constData()), 0);
  ASSERT_EQ(::mkfifo((root + "/pipe.jpg").constData(), 0644), 0);
  ASSERT_EQ(::chmod((root + "/noread").constData(), 0), 0);

  QStringList files;
  const int added = CollectFiles(dir.path(), QStringLiteral("*.*"), true, files);
  EXPECT_EQ(added, files.size());
  const QStringList found = FindFiles(dir.path());
  ::chmod((root + "/noread").constData(), 0755);
  EXPECT_EQ(QSet<QString>(files.begin(), files.end()), QSet<QString>(found.begin(), found.end()));
  EXPECT_EQ(files.size(), found.size());
  ExpectFoldersContiguous(files);
  EXPECT_TRUE(files.contains(dir.filePath(QStringLiteral("noext"))));
  EXPECT_TRUE(files.contains(dir.filePath(QStringLiteral("link-to-file.jpg"))));
  EXPECT_FALSE(files.contains(dir.filePath(QStringLiteral("pipe.jpg"))));

  // Without Recursive only the folder's own files.
  QStringList top;
  CollectFiles(dir.path() + QLatin1Char('/'), QString(), false, top);
  for (const QString &file : top) EXPECT_EQ(QFileInfo(file).path(), dir.path());
  EXPECT_EQ(top.size(), 4);  // a.jpg, noext, link-to-file.jpg, the odd name
  // The odd name keeps its own bytes: not the name of another file.
  EXPECT_TRUE(std::any_of(top.begin(), top.end(), [&](const QString &f) {
    return FileNameToBytes(f) == root + "/\xff\xfe-not-utf8.jpg" && !IsTextFileName(f);
  }));
}

TEST(CollectFiles, DeepTreeAndMissingFolder) {
  QTemporaryDir dir;
  QByteArray path = QFile::encodeName(dir.path());
  // A thousand levels (removing folders is slow on some disks; deeper adds
  // nothing the walk would do differently).
  const int depth = 1000;
  for (int i = 0; i < depth; ++i) {
    path += "/d";
    ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << i;
    if (i % 500 == 0) Touch(path + "/f.jpg");
  }
  Touch(path + "/last.jpg");
  QStringList files;
  CollectFiles(dir.path(), QStringLiteral("*.*"), true, files);
  const QStringList found = FindFiles(dir.path());
  EXPECT_EQ(QSet<QString>(files.begin(), files.end()), QSet<QString>(found.begin(), found.end()));
  EXPECT_EQ(files.size(), (depth + 499) / 500 + 1);

  QStringList none;
  EXPECT_EQ(CollectFiles(dir.filePath(QStringLiteral("missing")), QString(), true, none), 0);
  EXPECT_TRUE(none.isEmpty());
}

TEST(UniFind, FirstAndNext) {
  QTemporaryDir dir;
  const QByteArray root = QFile::encodeName(dir.path());
  Touch(root + "/x.jpg");
  Touch(root + "/y.png");
  TUniFindData data;
  QSet<QByteArray> names;
  TUniFind find = UniFindFirstFile(root + "/*.*", data);
  ASSERT_TRUE(find);
  do names.insert(data.Name);
  while (UniFindNextFile(*find, data));
  EXPECT_EQ(names, QSet<QByteArray>({".", "..", "x.jpg", "y.png"}));
  find = UniFindFirstFile(root + "/*.png", data);
  ASSERT_TRUE(find);
  EXPECT_EQ(data.Name, QByteArray("y.png"));
  EXPECT_TRUE(data.IsRegularFile());
  EXPECT_FALSE(UniFindNextFile(*find, data));
  EXPECT_FALSE(UniFindFirstFile(root + "/missing/*.*", data));
  EXPECT_FALSE(UniFindFirstFile(root + "/*.gif", data));
}

// The dialog opens with Path selected and Path follows the selection.
TEST(BrowseFolder, OpensAtPathAndFollowsTheSelection) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath(QStringLiteral("a/b"));
  const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("a/b"));
  TBrowseFolder browse;
  EXPECT_EQ(browse.Flags(), TBrowseFolder::BF_RETURNONLYFSDIRS | TBrowseFolder::BF_STATUSTEXT);
  browse.SetCaption(QStringLiteral("Select Folder"));
  browse.SetPath(a);
  int inits = 0, changes = 0, changesBeforeMove = 0;
  browse.OnSelInit = [&](TBrowseFolder *, QString &) { ++inits; };
  // The handler is given the status itself: what it writes there stays.
  browse.OnSelChange = [&](TBrowseFolder *sender, QString &status) {
    ++changes;
    status = sender->Path();
  };
  QString seenPath, followed, title;
  ASSERT_TRUE(WithModal<QFileDialog>([&] { return browse.Execute(); },
                                     [&](QFileDialog &dialog) {
                                       title = dialog.windowTitle();
                                       seenPath = dialog.selectedFiles().value(0);
                                       changesBeforeMove = changes;
                                       browse.SetPath(b);
                                       followed = browse.Path();
                                       static_cast<QDialog &>(dialog).accept();
                                     }));
  EXPECT_EQ(title, QStringLiteral("Select Folder"));
  EXPECT_EQ(seenPath, a);
  EXPECT_EQ(followed, b);
  EXPECT_EQ(browse.Path(), b);
  EXPECT_EQ(inits, 1);
  EXPECT_GT(changes, changesBeforeMove) << "moving the selection is a change";
  EXPECT_EQ(browse.Status(), b);
  EXPECT_FALSE(
      WithModal<QFileDialog>([&] { return browse.Execute(); }, [](QFileDialog &dialog) { dialog.reject(); }));
}

// The window's "..." opens the dialog at the typed folder and takes its answer.
TEST(BrowseFolder, WindowButton) {
  TScopedXdgHome home;
  QTemporaryDir dir;
  QDir(dir.path()).mkpath(QStringLiteral("pick"));
  TfrmMain w;
  w.edPath->setText(dir.path());
  QString opened;
  WithModal<QFileDialog>([&] { w.Button2->click(); },
                         [&](QFileDialog &dialog) {
                           opened = dialog.selectedFiles().value(0);
                           // Typed into the name field, as its user would.
                           auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                           ASSERT_NE(name, nullptr);
                           name->setText(dir.filePath(QStringLiteral("pick")));
                           static_cast<QDialog &>(dialog).accept();
                         });
  EXPECT_EQ(opened, dir.path());
  EXPECT_EQ(w.edPath->text(), dir.filePath(QStringLiteral("pick")));
}

}  // namespace
