#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QCommonStyle>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <memory>

#include "PrivateMount.h"
#include "RegularFile.h"
#include "TestHelpers.h"
#include "U_FolderIcons.h"
#include "U_FolderTreeModel.h"

QT_BEGIN_NAMESPACE
// Readable failures.
inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

void Touch(const QString &path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Warnings printed while a test runs (an unreadable folder must raise none).
QStringList GWarnings;
void CollectWarnings(QtMsgType type, const QMessageLogContext &, const QString &text) {
  if (type != QtDebugMsg && type != QtInfoMsg) GWarnings << text;
}

// A small tree on disk:
//   a/deep/deeper   B2/   b9/   b10/   .hidden/inner   many/{sub1,sub2,1000 files}
//   unreadable/inside (no permissions)   link -> a   file.jpg   filelink -> file.jpg
//   broken -> nowhere
class FolderTreeModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FRoot = QDir::cleanPath(FDir.path());
    QDir root(FRoot);
    for (const char *sub :
         {"a/deep/deeper", "B2", "b9", "b10", ".hidden/inner", "many/sub1", "many/sub2", "unreadable/inside"})
      ASSERT_TRUE(root.mkpath(QString::fromLatin1(sub)));
    for (int i = 0; i < 1000; ++i)
      Touch(Path(QStringLiteral("many/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'))));
    Touch(Path("file.jpg"));
    ASSERT_TRUE(QFile::link(Path("a"), Path("link")));
    ASSERT_TRUE(QFile::link(Path("file.jpg"), Path("filelink")));
    ASSERT_TRUE(QFile::link(Path("nowhere"), Path("broken")));
    ASSERT_TRUE(QFile::setPermissions(Path("unreadable"), QFileDevice::Permissions()));
    FModel.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    GWarnings.clear();
    FPreviousHandler = qInstallMessageHandler(CollectWarnings);
  }
  void TearDown() override {
    qInstallMessageHandler(FPreviousHandler);
    QFile::setPermissions(Path("unreadable"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  QString Path(const QString &relative) const { return relative.isEmpty() ? FRoot : FRoot + u'/' + relative; }
  QString Path(const char *relative) const { return Path(QString::fromLatin1(relative)); }

  bool Settled() {
    return QTest::qWaitFor([&] { return !FModel.Reading(); }, kExpectedWithinMs);
  }

  // The folder's rows, read first if they were not.
  QStringList Rows(const QString &path) {
    const QModelIndex at = FModel.index(path);
    if (!at.isValid()) return {QStringLiteral("<no node>")};
    if (FModel.canFetchMore(at)) FModel.fetchMore(at);
    EXPECT_TRUE(Settled());
    return Names(path);
  }
  QStringList Names(const QString &path) {
    QStringList names;
    const QModelIndex at = FModel.index(path);
    for (int r = 0; r < FModel.rowCount(at); ++r) names << FModel.index(r, 0, at).data().toString();
    return names;
  }

  QTemporaryDir FDir;
  QString FRoot;
  TFolderTreeModel FModel;
  QtMessageHandler FPreviousHandler = nullptr;
};

const QStringList kRootRows{"a", "B2", "b9", "b10", "link", "many", "unreadable"};

}  // namespace

// Folders only, in natural order; expanders only where there is a folder to
// open; a folder of a thousand files holds exactly its two sub-folders.
TEST_F(FolderTreeModel, ListsFoldersOnlyInNaturalOrder) {
  EXPECT_EQ(Rows(FRoot), kRootRows) << "files, links to files, broken links and hidden folders left out";
  const bool root = geteuid() == 0;  // permissions do not stop root
  const struct {
    const char *Name;
    bool HasChildren;
  } cases[] = {
      {"a", true}, {"B2", false}, {"b9", false}, {"link", true}, {"many", true}, {"unreadable", root},
  };
  for (const auto &c : cases) {
    const QModelIndex at = FModel.index(Path(c.Name));
    ASSERT_TRUE(at.isValid()) << c.Name;
    EXPECT_EQ(FModel.hasChildren(at), c.HasChildren) << c.Name;
    EXPECT_EQ(FModel.rowCount(at), 0) << c.Name << ": not read before it opens";
  }
  EXPECT_EQ(Rows(Path("many")), QStringList({"sub1", "sub2"}));
  EXPECT_FALSE(FModel.index(Path("many/IMG_0001.jpg")).isValid());
  EXPECT_EQ(FModel.columnCount(), 1);
  // Through the link: the folder it leads to.
  EXPECT_EQ(Rows(Path("link")), QStringList{"deep"});
  EXPECT_EQ(Rows(Path("link/deep")), QStringList{"deeper"});
}

// A folder whose name is not valid UTF-8 ("d\xFF") has no node: its name
// as text is that of the folder beside it ("d\xEF\xBF\xBD", the
// replacement character), which would be shown and browsed in its place.
// The thumbnail list shows it, to be renamed.
TEST_F(FolderTreeModel, AFolderWhoseNameIsNotUtf8HasNoNode) {
  const QString twin = Path(QString::fromUtf8("d\uFFFD"));
  ASSERT_TRUE(QDir().mkpath(twin + "/real"));
  ASSERT_TRUE(QDir().mkpath(Path("lonely")));
  TByteNamedEntries odd;
  const QByteArray stray = odd.Folder(FRoot, "d\xFF");
  ASSERT_FALSE(stray.isEmpty());
  ASSERT_EQ(::mkdir((stray + "/stray").constData(), 0755), 0);
  ASSERT_FALSE(odd.Folder(Path("lonely"), "e\xFF").isEmpty());
  const QStringList rows = Rows(FRoot);
  EXPECT_EQ(rows.count(QString::fromUtf8("d\uFFFD")), 1) << rows.join(u' ').toStdString();
  EXPECT_EQ(Rows(twin), QStringList{"real"});
  EXPECT_FALSE(FModel.hasChildren(FModel.index(Path("lonely"))));
  EXPECT_TRUE(Rows(Path("lonely")).isEmpty());
}

TEST_F(FolderTreeModel, AnUnreadableFolderHasNoRowsAndRaisesNoWarning) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  EXPECT_EQ(Rows(FRoot), kRootRows);
  EXPECT_TRUE(Rows(Path("unreadable")).isEmpty());
  const QModelIndex at = FModel.index(Path("unreadable"));
  EXPECT_FALSE(FModel.hasChildren(at));
  EXPECT_FALSE(FModel.canFetchMore(at));
  EXPECT_FALSE(FModel.index(Path("unreadable/inside")).isValid());
  EXPECT_TRUE(GWarnings.isEmpty()) << GWarnings.join(u'\n').toStdString();
}

TEST_F(FolderTreeModel, PathsAndNodesRoundTrip) {
  const struct {
    QString Asked;
    QString Node;  // empty: no node
  } cases[] = {
      {"/", "/"},
      {Path(""), Path("")},
      {Path("a/deep/deeper"), Path("a/deep/deeper")},  // parents not read yet
      {Path("a//deep/./"), Path("a/deep")},
      {Path("link/deep"), Path("link/deep")},  // through the link, not resolved
      {Path("b10"), Path("b10")},
      {Path("file.jpg"), ""},
      {Path("filelink"), ""},
      {Path("broken"), ""},
      {Path("missing"), ""},
      {Path(".hidden/inner"), Path(".hidden/inner")},  // asked for by path: shown
      {"relative/path", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Asked.toStdString());
    const QModelIndex at = FModel.index(c.Asked);
    ASSERT_EQ(at.isValid(), !c.Node.isEmpty());
    if (!at.isValid()) continue;
    EXPECT_EQ(FModel.filePath(at), c.Node);
    EXPECT_EQ(FModel.data(at, TFolderTreeModel::FilePathRole).toString(), c.Node);
    EXPECT_EQ(FModel.fileName(at), c.Node == "/" ? "/" : QFileInfo(c.Node).fileName());
    EXPECT_EQ(FModel.index(FModel.filePath(at)), at);
    // Up the parents to the top row of the file system.
    QModelIndex up = at;
    while (up.parent().isValid()) {
      EXPECT_FALSE(FModel.isPlace(up));
      EXPECT_EQ(FModel.filePath(up.parent()), QFileInfo(FModel.filePath(up)).path());
      EXPECT_EQ(FModel.index(up.row(), 0, up.parent()), up);
      up = up.parent();
    }
    EXPECT_EQ(FModel.filePath(up), "/");
    EXPECT_TRUE(FModel.isPlace(up));
  }
}

// Nodes made by index(path) before their folder was read stay the same
// nodes once it is, in their sorted place.
TEST_F(FolderTreeModel, NodesMadeEarlyJoinTheListing) {
  const QPersistentModelIndex b10 = FModel.index(Path("b10"));
  const QPersistentModelIndex deep = FModel.index(Path("a/deep"));
  EXPECT_EQ(Names(FRoot), QStringList({"a", "b10"}));
  EXPECT_TRUE(FModel.canFetchMore(FModel.index(FRoot)));
  QSignalSpy loaded(&FModel, &TFolderTreeModel::directoryLoaded);
  FModel.fetchMore(FModel.index(FRoot));
  EXPECT_EQ(FModel.rowCount(FModel.index(FRoot)), 2) << "read on another thread";
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Names(FRoot), kRootRows);
  ASSERT_TRUE(b10.isValid() && deep.isValid());
  EXPECT_EQ(b10.row(), 3);
  EXPECT_EQ(FModel.filePath(deep), Path("a/deep"));
  EXPECT_TRUE(loaded.contains(QVariantList{FRoot}));
  EXPECT_FALSE(FModel.canFetchMore(FModel.index(FRoot)));
}

TEST_F(FolderTreeModel, ShowsTheIconsOfItsProvider) {
  TFolderIconProvider icons;
  FModel.setIconProvider(&icons);
  ASSERT_EQ(Rows(FRoot), kRootRows);
  const auto iconOf = [&](const QString &path) {
    return FModel.data(FModel.index(path), Qt::DecorationRole).value<QIcon>().cacheKey();
  };
  EXPECT_EQ(iconOf(Path("a")), icons.icon(QFileInfo(Path("a"))).cacheKey());
  EXPECT_EQ(iconOf(Path("link")), icons.icon(QFileInfo(Path("link"))).cacheKey());
  EXPECT_NE(iconOf(Path("link")), iconOf(Path("a"))) << "a linked folder looks like one";
  // A place shows the desktop theme's icon where the theme has one, else the folder's own.
  const QIcon top = FModel.data(FModel.index("/"), Qt::DecorationRole).value<QIcon>();
  EXPECT_TRUE(top.name() == QLatin1String("drive-harddisk") ||
              top.cacheKey() == icons.icon(QFileInfo("/")).cacheKey());
}

namespace {

// A provider that notes the thread of every question it is asked.
class TThreadNotingIcons : public QAbstractFileIconProvider {
 public:
  QIcon icon(const QFileInfo &info) const override {
    Note();
    return info.isSymLink() ? FLink : FFolder;
  }
  QIcon icon(IconType) const override {
    Note();
    return FGeneric;
  }
  // The threads other than the GUI thread that asked, and how often anyone did.
  std::atomic<int> Asked{0}, AskedElsewhere{0};

 private:
  void Note() const {
    ++const_cast<TThreadNotingIcons *>(this)->Asked;
    if (QThread::currentThread() != qApp->thread()) ++const_cast<TThreadNotingIcons *>(this)->AskedElsewhere;
  }
  static QIcon Filled(Qt::GlobalColor color) {
    QPixmap p(16, 16);
    p.fill(color);
    return QIcon(p);
  }
  QIcon FFolder = Filled(Qt::yellow), FLink = Filled(Qt::cyan), FGeneric = Filled(Qt::gray);
};

}  // namespace

// Icons belong to the GUI thread: the reading pool never asks the provider.
// A row made before its parent is read draws the generic folder, then its
// own icon once the listing brings the folder's details (and says so).
TEST_F(FolderTreeModel, AsksForIconsOnTheGuiThreadOnly) {
  TThreadNotingIcons icons;
  FModel.setIconProvider(&icons);
  const QPersistentModelIndex early = FModel.index(Path("link"));
  ASSERT_TRUE(early.isValid());
  const auto iconOf = [&](const QModelIndex &at) {
    return FModel.data(at, Qt::DecorationRole).value<QIcon>();
  };
  const QIcon generic = icons.icon(QAbstractFileIconProvider::Folder);
  EXPECT_EQ(iconOf(early).cacheKey(), generic.cacheKey()) << "the folder is not read yet";
  QSignalSpy changed(&FModel, &TFolderTreeModel::dataChanged);
  ASSERT_EQ(Rows(FRoot), kRootRows);
  EXPECT_TRUE(std::any_of(changed.begin(), changed.end(), [&](const QVariantList &args) {
    return args[0].toModelIndex() == QModelIndex(early);
  })) << "the early row is drawn anew";
  EXPECT_EQ(iconOf(early).cacheKey(), icons.icon(QFileInfo(Path("link"))).cacheKey());
  // Every row drawn, a folder read below, and a change read again.
  for (const char *name : {"a", "B2", "many", "unreadable"}) iconOf(FModel.index(Path(name)));
  ASSERT_EQ(Rows(Path("many")), QStringList({"sub1", "sub2"}));
  for (const char *name : {"many/sub1", "many/sub2"}) iconOf(FModel.index(Path(name)));
  ASSERT_TRUE(QDir(FRoot).mkdir("c1"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Names(FRoot).contains("c1"); }, kExpectedWithinMs));
  ASSERT_TRUE(Settled());
  iconOf(FModel.index(Path("c1")));
  EXPECT_GT(icons.Asked, 0);
  EXPECT_EQ(icons.AskedElsewhere, 0) << "asked on the reading pool";
}

// A style of this program's own making, as the window's dark theme is:
// ThreadSanitizer sees it made (Qt's own styles it cannot see).
class TOwnStyle final : public QCommonStyle {};

// The real provider while the GUI thread installs a new style, as the window
// does when it sets its theme during the first reading: the reading pool
// never meets the style (the checker reports it if it does, the sanitizers
// if the style it met is gone).
TEST_F(FolderTreeModel, TheStyleChangesWhileFoldersAreRead) {
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(QDir(FRoot).mkpath(QStringLiteral("wide/f%1/g").arg(i)));
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    // A model and provider of their own: nothing asked of a style before.
    TFolderIconProvider icons;
    TFolderTreeModel model;
    model.setPlaceSource([] {
      return std::vector<TDesktopPlace>{{TDesktopPlace::FileSystem, "File System", "/", "drive-harddisk"}};
    });
    model.setIconProvider(&icons);
    const QModelIndex wide = model.index(Path("wide"));
    ASSERT_TRUE(wide.isValid());
    model.fetchMore(wide);
    QApplication::setStyle(new TOwnStyle);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.Reading(); }, kExpectedWithinMs)) << "still reading";
    ASSERT_EQ(model.rowCount(wide), 300);
    for (int r = 0; r < model.rowCount(wide); ++r)
      EXPECT_FALSE(model.data(model.index(r, 0, wide), Qt::DecorationRole).value<QIcon>().isNull());
  }
}

// Folders made, renamed and removed by others show up; files never do.
TEST_F(FolderTreeModel, FollowsChangesMadeElsewhere) {
  ASSERT_EQ(Rows(FRoot), kRootRows);
  ASSERT_EQ(Rows(Path("a")), QStringList{"deep"});
  QDir root(FRoot);
  ASSERT_TRUE(root.mkdir("c1"));
  ASSERT_TRUE(root.rename("b9", "b99"));
  ASSERT_TRUE(root.rmdir("B2"));
  Touch(Path("new.jpg"));
  const QStringList after{"a", "b10", "b99", "c1", "link", "many", "unreadable"};
  EXPECT_TRUE(QTest::qWaitFor([&] { return Names(FRoot) == after; }, kExpectedWithinMs))
      << Names(FRoot).join(' ').toStdString();
  // Deeper down, in a folder opened, and in one that had nothing to open.
  ASSERT_TRUE(root.mkpath("a/zz"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return Names(Path("a")) == QStringList({"deep", "zz"});
      },
      kExpectedWithinMs));
  const QModelIndex b10 = FModel.index(Path("b10"));
  ASSERT_FALSE(FModel.hasChildren(b10));
  ASSERT_TRUE(root.mkpath("b10/inner"));
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return FModel.hasChildren(FModel.index(Path("b10"))); }, kExpectedWithinMs));
  EXPECT_EQ(Rows(Path("b10")), QStringList{"inner"});
  ASSERT_TRUE(QDir(Path("a/deep")).removeRecursively());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Names(Path("a")) == QStringList{"zz"}; }, kExpectedWithinMs));
}

TEST_F(FolderTreeModel, RenamesInPlace) {
  ASSERT_EQ(Rows(FRoot), kRootRows);
  const QPersistentModelIndex a = FModel.index(Path("a"));
  ASSERT_EQ(Rows(Path("a")), QStringList{"deep"});
  EXPECT_FALSE(FModel.setData(a, "zeta")) << "read-only";
  EXPECT_FALSE(FModel.flags(a) & Qt::ItemIsEditable);
  FModel.setReadOnly(false);
  EXPECT_TRUE(FModel.flags(a) & Qt::ItemIsEditable);
  EXPECT_FALSE(FModel.flags(FModel.index("/")) & Qt::ItemIsEditable);

  const struct {
    const char *From, *To;
    bool Done;
  } cases[] = {
      {"b10", "b9", false},        // taken by a folder
      {"b10", "file.jpg", false},  // taken by a file
      {"b10", "broken", false},    // taken by a link leading nowhere
      {"b10", "", false},         {"b10", "x/y", false}, {"b10", "..", false},
      {"b10", ".", false},        {"b10", "b10", true},  // unchanged
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.From) + " -> " + c.To);
    EXPECT_EQ(FModel.setData(FModel.index(Path(c.From)), QString::fromLatin1(c.To)), c.Done);
    EXPECT_EQ(Names(FRoot), kRootRows);
    EXPECT_TRUE(QFileInfo(Path(c.From)).isDir());
  }
  EXPECT_TRUE(QFileInfo(Path("b9")).isDir());

  QSignalSpy renamed(&FModel, &TFolderTreeModel::fileRenamed);
  ASSERT_TRUE(FModel.setData(a, "zeta"));
  EXPECT_EQ(Names(FRoot), QStringList({"B2", "b9", "b10", "link", "many", "unreadable", "zeta"}));
  EXPECT_FALSE(QFileInfo::exists(Path("a")));
  ASSERT_TRUE(a.isValid()) << "the same node, moved";
  EXPECT_EQ(FModel.filePath(a), Path("zeta"));
  EXPECT_EQ(FModel.filePath(FModel.index(0, 0, a)), Path("zeta/deep"));
  ASSERT_EQ(renamed.size(), 1);
  EXPECT_EQ(renamed[0], (QVariantList{FRoot, "a", "zeta"}));
  // The renamed folder is still watched under its new name.
  ASSERT_TRUE(QDir(FRoot).mkpath("zeta/new"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return Names(Path("zeta")) == QStringList({"deep", "new"});
      },
      kExpectedWithinMs));
  // The link to "a" leads nowhere now: it goes once the folder is read again.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Names(FRoot).contains("link"); }, kExpectedWithinMs));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Names(FRoot), QStringList({"B2", "b9", "b10", "many", "unreadable", "zeta"}));
}

TEST_F(FolderTreeModel, HiddenFoldersFollowTheFilter) {
  ASSERT_EQ(Rows(FRoot), kRootRows);
  ASSERT_TRUE(QDir(FRoot).mkpath("b9/.only"));
  EXPECT_EQ(Rows(Path("b9")), QStringList());

  FModel.setFilter(FModel.filter() | QDir::Hidden);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Names(FRoot).contains(".hidden"); }, kExpectedWithinMs));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Names(FRoot).first(), ".hidden");
  EXPECT_TRUE(FModel.hasChildren(FModel.index(Path(".hidden"))));
  EXPECT_EQ(Rows(Path(".hidden")), QStringList{"inner"});
  EXPECT_EQ(Names(Path("b9")), QStringList{".only"}) << "a folder read before is read again";

  FModel.setFilter(FModel.filter() & ~QDir::Hidden);
  EXPECT_EQ(Names(FRoot), kRootRows) << "gone at once";
  EXPECT_TRUE(Names(Path("b9")).isEmpty());
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Names(FRoot), kRootRows);
  EXPECT_FALSE(FModel.hasChildren(FModel.index(Path("b9"))));
}

// A hidden folder asked for by its path (a start there) is shown while
// hidden folders are filtered out, through every reading, as long as it is there.
TEST_F(FolderTreeModel, AHiddenFolderAskedForStaysShown) {
  ASSERT_EQ(Rows(FRoot), kRootRows);
  ASSERT_TRUE(QDir(FRoot).mkpath("b9/.only"));
  const QPersistentModelIndex inner = FModel.index(Path(".hidden/inner"));
  ASSERT_TRUE(inner.isValid());
  QStringList withHidden = kRootRows;
  withHidden.prepend(".hidden");
  EXPECT_EQ(Names(FRoot), withHidden);
  FModel.setRootPath("/");  // everything read again
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Names(FRoot), withHidden);
  EXPECT_TRUE(inner.isValid());
  EXPECT_EQ(Rows(Path("b9")), QStringList()) << "only what was asked for";
  ASSERT_TRUE(QDir(Path(".hidden")).removeRecursively());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Names(FRoot) == kRootRows; }, kExpectedWithinMs));
}

// The top rows are the places the model is given, each the top of the
// folders below it: a path reaches its node under the place that holds it
// most closely, and a folder under two places follows changes in both.
TEST_F(FolderTreeModel, TopRowsAreThePlaces) {
  ASSERT_TRUE(QDir(FRoot).mkpath("home/Pictures/2024") && QDir(FRoot).mkpath("home/docs") &&
              QDir(FRoot).mkpath("card/DCIM") && QDir(FRoot).mkpath("stick"));
  std::vector<TDesktopPlace> places = {
      {TDesktopPlace::Home, "Home", Path("home"), "user-home"},
      {TDesktopPlace::UserFolder, "Pictures", Path("home/Pictures"), "folder-pictures"},
      {TDesktopPlace::FileSystem, "File System", "/", "drive-harddisk"},
      {TDesktopPlace::Volume, "card", Path("card"), "drive-removable-media"}};
  FModel.setPlaceSource([&] { return places; });
  const auto rows = [&] {
    QStringList shown;
    for (int r = 0; r < FModel.rowCount(); ++r) shown << FModel.index(r, 0).data().toString();
    return shown;
  };
  EXPECT_EQ(rows(), QStringList({"Home", "Pictures", "File System", "card"}));
  const struct {
    const char *Path;
    int TopRow;
  } paths[] = {{"home/Pictures/2024", 1}, {"home/docs", 0}, {"home", 0}, {"card/DCIM", 3}, {"a/deep", 2}};
  for (const auto &p : paths) {
    SCOPED_TRACE(p.Path);
    QModelIndex up = FModel.index(Path(p.Path));
    ASSERT_TRUE(up.isValid());
    EXPECT_EQ(FModel.filePath(up), Path(p.Path));
    while (up.parent().isValid()) up = up.parent();
    EXPECT_EQ(up.row(), p.TopRow);
  }
  const QModelIndex pictures = FModel.index(1, 0);
  EXPECT_TRUE(FModel.isPlace(pictures));
  EXPECT_EQ(FModel.filePath(pictures), Path("home/Pictures"));
  EXPECT_EQ(FModel.fileName(pictures), "Pictures");
  EXPECT_EQ(pictures.data(Qt::ToolTipRole).toString(), Path("home/Pictures"));
  FModel.setReadOnly(false);
  EXPECT_FALSE(FModel.flags(pictures) & Qt::ItemIsEditable) << "a place is not renamed";
  EXPECT_FALSE(FModel.setData(pictures, "Photos"));
  const std::unique_ptr<QMimeData> dragged(FModel.mimeData({pictures, FModel.index(Path("card/DCIM"))}));
  EXPECT_EQ(dragged->urls(), (QList<QUrl>{QUrl::fromLocalFile(Path("home/Pictures")),
                                          QUrl::fromLocalFile(Path("card/DCIM"))}));

  // Pictures read under its own row and under Home: a folder made there
  // shows in both.
  EXPECT_EQ(Rows(Path("home/Pictures")), QStringList{"2024"});
  const QModelIndex home = FModel.index(Path("home"));
  FModel.fetchMore(home);
  ASSERT_TRUE(Settled());
  QModelIndex picturesUnderHome;
  for (int r = 0; r < FModel.rowCount(home); ++r)
    if (FModel.index(r, 0, home).data().toString() == "Pictures")
      picturesUnderHome = FModel.index(r, 0, home);
  ASSERT_TRUE(picturesUnderHome.isValid());
  FModel.fetchMore(picturesUnderHome);
  ASSERT_TRUE(Settled());
  ASSERT_TRUE(QDir(FRoot).mkpath("home/Pictures/2025"));
  const auto childrenOf = [&](const QModelIndex &parent) {
    QStringList names;
    for (int r = 0; r < FModel.rowCount(parent); ++r) names << FModel.index(r, 0, parent).data().toString();
    return names;
  };
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return childrenOf(FModel.index(1, 0)) == QStringList({"2024", "2025"}) &&
               childrenOf(picturesUnderHome) == QStringList({"2024", "2025"});
      },
      kExpectedWithinMs))
      << childrenOf(FModel.index(1, 0)).join(' ').toStdString() << " / "
      << childrenOf(picturesUnderHome).join(' ').toStdString();

  // A card taken out and a stick put in; the rest stays as it was.
  const QPersistentModelIndex year = FModel.index(Path("home/Pictures/2024"));
  places.pop_back();
  places.push_back({TDesktopPlace::Volume, "stick", Path("stick"), "drive-removable-media"});
  FModel.setRootPath("/");
  EXPECT_EQ(rows(), QStringList({"Home", "Pictures", "File System", "stick"}));
  EXPECT_TRUE(year.isValid());
  QModelIndex up = FModel.index(Path("card/DCIM"));
  while (up.parent().isValid()) up = up.parent();
  EXPECT_EQ(FModel.filePath(up), "/") << "the card's folder is now reached through the file system";
}

// The places are asked again as the mount table changes: a volume mounted
// while the tree shows comes in, and goes once it is unmounted (on a mount
// namespace of the case's own; which mounts are volumes is the places' own
// rule).
TEST(FolderTreePlaces, FollowTheMountTable) {
  ZEL_ON_PRIVATE_MOUNT(mount, "ramfs");
  const QString card = QDir::cleanPath(mount.Folder()) + "/card";
  ASSERT_TRUE(QDir().mkpath(card));
  TFolderTreeModel model;
  model.setPlaceSource([&] {
    std::vector<TDesktopPlace> places = {{TDesktopPlace::FileSystem, "File System", "/", "drive-harddisk"}};
    QByteArray table;
    EXPECT_TRUE(ReadRegularFile("/proc/self/mounts", table, 1 << 22));
    for (const TMountEntry &m : ParseMountTable(table))
      if (m.Path == card) places.push_back({TDesktopPlace::Volume, "card", card, "drive-removable-media"});
    return places;
  });
  model.setRootPath("/");
  const auto places = [&] {
    QStringList paths;
    for (int r = 0; r < model.rowCount(); ++r) paths << model.filePath(model.index(r, 0));
    return paths;
  };
  EXPECT_EQ(places(), QStringList{"/"});
  ASSERT_EQ(::mount("zel-card", QFile::encodeName(card).constData(), "ramfs", 0, nullptr), 0)
      << std::strerror(errno);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return places() == QStringList({"/", card});
      },
      kExpectedWithinMs))
      << places().join(' ').toStdString();
  // The tree may be reading the new volume at that moment (busy for as long).
  int unmounted = -1;
  (void)QTest::qWaitFor(
      [&] {
        unmounted = ::umount(QFile::encodeName(card).constData());
        return unmounted == 0 || errno != EBUSY;
      },
      10000);
  ASSERT_EQ(unmounted, 0) << std::strerror(errno);
  EXPECT_TRUE(QTest::qWaitFor([&] { return places() == QStringList{"/"}; }, kExpectedWithinMs))
      << places().join(' ').toStdString();
}
