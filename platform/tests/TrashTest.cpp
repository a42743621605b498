// The trash: what goes where, and the restore information read back as the
// file managers of freedesktop.org desktops read it (Path=
// URL-decoded, relative to the mount in a mount's own trash), for names
// that need escaping; what GLib's gio writes for the same names; the mount
// trash and its safety checks on a second file system of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "FileNameText.h"
#include "PrivateMount.h"
#include "TestHelpers.h"
#include "Trash.h"

namespace {

void Write(const QString &path, const QByteArray &data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(data);
}

QByteArray Read(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Entries as (original path, content), sorted, in words gtest prints.
using TEntries = std::vector<std::pair<std::string, std::string>>;

TEntries Sorted(TEntries entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

// One entry of a trash as a file manager finds it.
struct TTrashed {
  QByteArray Original;  // the restore path, decoded, as the file system's bytes
  QByteArray Content;   // of files/<name>; a folder or link is described
  QDateTime Deleted;
};

// Reads every info/<name>.trashinfo of trash and its files/<name>: the
// first line must be the group, Path= is URL-decoded and, when relative,
// joined to topdir. Entries whose information does not parse are reported.
std::vector<TTrashed> ReadTrash(const QString &trash, const QByteArray &topdir = {}) {
  std::vector<TTrashed> all;
  const QDir info(trash + QStringLiteral("/info"));
  for (const QString &file : info.entryList({QStringLiteral("*.trashinfo")}, QDir::Files | QDir::Hidden)) {
    SCOPED_TRACE(file.toStdString());
    const QList<QByteArray> lines = Read(info.filePath(file)).split('\n');
    EXPECT_GE(lines.size(), 3);
    if (lines.size() < 3) continue;
    EXPECT_EQ(lines[0], "[Trash Info]");
    TTrashed t;
    for (const QByteArray &line : lines.mid(1)) {
      if (line.startsWith("Path=")) t.Original = QByteArray::fromPercentEncoding(line.mid(5));
      if (line.startsWith("DeletionDate="))
        t.Deleted =
            QDateTime::fromString(QString::fromLatin1(line.mid(13)), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    }
    EXPECT_FALSE(t.Original.isEmpty());
    EXPECT_TRUE(t.Deleted.isValid());
    if (!t.Original.startsWith('/')) t.Original = topdir + '/' + t.Original;
    const QString stored = trash + QStringLiteral("/files/") + file.chopped(int(sizeof ".trashinfo" - 1));
    const QFileInfo entry(stored);
    t.Content = entry.isSymLink() ? "link to " + QFile::encodeName(entry.symLinkTarget())
                : entry.isDir()   ? "folder of " + QByteArray::number(QDir(stored).count() - 2)
                                  : Read(stored);
    all.push_back(t);
  }
  return all;
}

struct TrashTest : ::testing::Test {
  TScopedXdgHome Home;
  QTemporaryDir Dir;  // beside the home trash: on its file system
  QString HomeTrash() const { return Home.DataHome() + QStringLiteral("/Trash"); }
};

// Names a file manager must restore exactly: the escapes Qt 6.4 left out, a
// line break, URL syntax, a name that needs cutting for its information
// file, the same name twice; a folder, and a link (which goes itself).
TEST_F(TrashTest, EveryNameRestoresWhereItWas) {
  const QString longName = QString(125, QChar(0xE9)) + QStringLiteral(".jpg");  // 254 bytes: cut in the trash
  const QStringList names = {QStringLiteral("sp ace%25 é.jpg"),   QStringLiteral("new\nline.jpg"),
                             QStringLiteral("a#b?c&d=e+f;g.jpg"), QStringLiteral("[Trash Info].jpg"),
                             QStringLiteral("100%.jpg"),          longName};
  TEntries wanted;  // original path, content
  for (const QString &name : names) {
    const QString path = Dir.filePath(name);
    Write(path, name.toUtf8());
    wanted.emplace_back(QFile::encodeName(path).toStdString(), name.toStdString());
  }
  const QString twice = Dir.filePath(QStringLiteral("twice.jpg"));
  const QString folder = Dir.filePath(QStringLiteral("a folder"));
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
  Write(folder + QStringLiteral("/one.jpg"), "1");
  const QString link = Dir.filePath(QStringLiteral("link.jpg"));
  ASSERT_TRUE(QFile::link(Dir.filePath(QStringLiteral("target.jpg")), link));
  Write(Dir.filePath(QStringLiteral("target.jpg")), "target");

  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  QString error;
  for (const QString &name : names)
    EXPECT_TRUE(MoveToTrash(Dir.filePath(name), &error)) << error.toStdString();
  for (const char *content : {"first", "second"}) {
    Write(twice, content);
    EXPECT_TRUE(MoveToTrash(twice, &error)) << error.toStdString();
  }
  EXPECT_TRUE(MoveToTrash(folder, &error)) << error.toStdString();
  EXPECT_TRUE(MoveToTrash(link, &error)) << error.toStdString();
  const QDateTime after = QDateTime::currentDateTime().addSecs(1);

  for (const QString &name : names) EXPECT_FALSE(QFileInfo::exists(Dir.filePath(name))) << name.toStdString();
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_EQ(Read(Dir.filePath(QStringLiteral("target.jpg"))), "target") << "a link's target stays";

  TEntries found;
  for (const TTrashed &t : ReadTrash(HomeTrash())) {
    found.emplace_back(t.Original.toStdString(), t.Content.toStdString());
    EXPECT_GE(t.Deleted, before);
    EXPECT_LE(t.Deleted, after);
  }
  wanted.emplace_back(QFile::encodeName(twice).toStdString(), "first");
  wanted.emplace_back(QFile::encodeName(twice).toStdString(), "second");
  wanted.emplace_back(QFile::encodeName(folder).toStdString(), "folder of 2");
  wanted.emplace_back(
      QFile::encodeName(link).toStdString(),
      "link to " + QFile::encodeName(Dir.filePath(QStringLiteral("target.jpg"))).toStdString());
  EXPECT_EQ(Sorted(found), Sorted(wanted));
  // The trash is the user's alone.
  for (const char *sub : {"", "/files", "/info"}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(HomeTrash() + QLatin1String(sub)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
  }
}

// GLib's gio trashes into the same home trash with the same restore path.
TEST_F(TrashTest, PathIsWrittenAsGioWritesIt) {
  const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
  if (gio.isEmpty()) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
  const QStringList names = {QStringLiteral("sp ace%25 é.jpg"), QStringLiteral("new\nline.jpg"),
                             QStringLiteral("a#b?c&d=e+f;g~h.jpg")};
  for (const QString &name : names) {
    SCOPED_TRACE(name.toStdString());
    const QString path = Dir.filePath(name);
    Write(path, "ours");
    QString error;
    ASSERT_TRUE(MoveToTrash(path, &error)) << error.toStdString();
    const QByteArray ours =
        Read(HomeTrash() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
    ASSERT_TRUE(QFile::remove(HomeTrash() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo")));
    ASSERT_TRUE(QFile::remove(HomeTrash() + QStringLiteral("/files/") + name));

    Write(path, "gio's");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), Home.Path());  // gio takes the home trash for $HOME's file system
    p.setProcessEnvironment(env);
    p.start(gio, {QStringLiteral("trash"), path});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QByteArray theirs =
        Read(HomeTrash() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
    auto pathLine = [](const QByteArray &info) {
      for (const QByteArray &line : info.split('\n'))
        if (line.startsWith("Path=")) return line.toStdString();
      return std::string();
    };
    EXPECT_EQ(pathLine(ours), pathLine(theirs));
    EXPECT_FALSE(pathLine(ours).empty());
  }
}

// What cannot go to the trash stays where it was, with the reason.
TEST_F(TrashTest, RefusalsLeaveTheEntry) {
  QString error;
  EXPECT_FALSE(MoveToTrash(Dir.filePath(QStringLiteral("missing.jpg")), &error));
  EXPECT_TRUE(error.contains(QStringLiteral("missing.jpg"))) << error.toStdString();
  // A home trash that cannot be made (a file in its place).
  QDir().mkpath(Home.DataHome());
  Write(HomeTrash(), "not a folder");
  const QString kept = Dir.filePath(QStringLiteral("kept.jpg"));
  Write(kept, "kept");
  EXPECT_FALSE(MoveToTrash(kept, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("Trash"))) << error.toStdString();
  EXPECT_EQ(Read(kept), "kept");
}

// A name that is not valid UTF-8 is refused with that reason: the file Qt's
// text of it would reach (the replacement character's) is not trashed
// instead.
TEST_F(TrashTest, ANameThatIsNotUtf8IsRefusedNotTakenForAnother) {
  TByteNamedEntries odd;
  const QByteArray stray = odd.File(Dir.path(), "x\xFF.jpg", "stray");
  ASSERT_FALSE(stray.isEmpty());
  const QString twin = Dir.filePath(QString::fromUtf8("x\uFFFD.jpg"));
  Write(twin, "twin");
  QString error;
  EXPECT_FALSE(MoveToTrash(FileNameFromBytes(stray), &error));
  EXPECT_TRUE(error.contains(QStringLiteral("not valid UTF-8"))) << error.toStdString();
  EXPECT_EQ(Read(twin), "twin");
  EXPECT_EQ(::access(stray.constData(), F_OK), 0);
}

// A second file system: its own trash, the path relative to its top; the
// administrator's .Trash only when it is a real sticky folder; a trash
// folder planted as a link is never used.
TEST_F(TrashTest, OtherMountsKeepTheirOwnTrash) {
  ZEL_ON_PRIVATE_MOUNT(mount, "tmpfs");
  const QString top = mount.Folder();
  const QByteArray topBytes = QFile::encodeName(top);
  const QString uid = QString::number(::getuid());
  const QString own = top + QStringLiteral("/.Trash-") + uid, shared = top + QStringLiteral("/.Trash");
  ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/sub dir")));
  QString error;
  auto trash = [&](const QString &name) {
    const QString path = top + u'/' + name;
    Write(path, name.toUtf8());
    const bool done = MoveToTrash(path, &error);
    EXPECT_EQ(done, !QFileInfo::exists(path)) << name.toStdString();
    return done;
  };

  // No .Trash: the user's own trash at the top, made private.
  ASSERT_TRUE(trash(QStringLiteral("sub dir/g h%.jpg"))) << error.toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A .Trash without the sticky bit, or one that is a link to a sticky
  // folder, is passed over.
  ASSERT_TRUE(QDir().mkdir(shared));
  ASSERT_TRUE(trash(QStringLiteral("plain.jpg"))) << error.toStdString();
  ASSERT_TRUE(QDir().rmdir(shared));
  ASSERT_TRUE(QDir().mkdir(top + QStringLiteral("/sticky")));
  ASSERT_EQ(::chmod(QFile::encodeName(top + QStringLiteral("/sticky")).constData(), 01777), 0);
  ASSERT_TRUE(QFile::link(top + QStringLiteral("/sticky"), shared));
  ASSERT_TRUE(trash(QStringLiteral("linked.jpg"))) << error.toStdString();
  EXPECT_FALSE(QFileInfo::exists(top + QStringLiteral("/sticky/") + uid));
  ASSERT_TRUE(QFile::remove(shared));
  // A real sticky .Trash: the user's folder inside it.
  ASSERT_TRUE(QDir().mkdir(shared));
  ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
  ASSERT_TRUE(trash(QStringLiteral("shared.jpg"))) << error.toStdString();

  TEntries found;
  for (const QString &t : {own, shared + u'/' + uid})
    for (const TTrashed &e : ReadTrash(t, topBytes))
      found.emplace_back(e.Original.toStdString(), (e.Content + " in " + QFile::encodeName(t)).toStdString());
  const std::string ownTrash = QFile::encodeName(own).toStdString(),
                    sharedTrash = QFile::encodeName(shared + u'/' + uid).toStdString(),
                    topText = topBytes.toStdString();
  EXPECT_EQ(Sorted(found), Sorted({{topText + "/sub dir/g h%.jpg", "sub dir/g h%.jpg in " + ownTrash},
                                   {topText + "/plain.jpg", "plain.jpg in " + ownTrash},
                                   {topText + "/linked.jpg", "linked.jpg in " + ownTrash},
                                   {topText + "/shared.jpg", "shared.jpg in " + sharedTrash}}));
  const QByteArray info = Read(own + QStringLiteral("/info/g h%.jpg.trashinfo"));
  EXPECT_TRUE(info.contains("\nPath=sub%20dir/g%20h%25.jpg\n")) << info.toStdString();
  // Nothing crossed into the home trash.
  EXPECT_FALSE(QFileInfo::exists(HomeTrash() + QStringLiteral("/info")));

  // Without a usable trash on the mount (the user's own planted as a link,
  // no .Trash) the file stays.
  ASSERT_TRUE(QDir(shared).removeRecursively());
  ASSERT_TRUE(QDir(own).removeRecursively());
  ASSERT_TRUE(QFile::link(top + QStringLiteral("/sticky"), own));
  EXPECT_FALSE(trash(QStringLiteral("stays.jpg")));
  EXPECT_TRUE(error.contains(QStringLiteral("no trash folder"))) << error.toStdString();
  EXPECT_EQ(QDir(top + QStringLiteral("/sticky")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList());
}

}  // namespace
