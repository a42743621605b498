// The worker's file operations: the trash, copies and moves that never
// replace without "Yes", what a copy keeps, a move to another file system,
// stale cached thumbnails, new folders, the clipboard's formats read and
// written in the process, a pasted picture, and the properties window over
// D-Bus (a stand-in file manager on the session bus).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "CardMount.h"
#include "FakeFileManager.h"
#include "FileNameText.h"
#include "ListTestSupport.h"
#include "ProcessProbes.h"
#include "SafeFileWrite.h"
#include "SafeRename.h"
#include "StopAt.h"
#include "TestHelpers.h"
#include "U_FileAccessMutex.h"
#include "U_FileTransfer.h"
#include "U_Lumivue.h"
#include "U_LumivueData.h"
#include "U_ZELMetaData.h"
#include "ZELImageLoader.h"
#include "ZELImageLoaderFactory.h"

inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

QByteArray Read(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void Write(const QString &path, const QByteArray &data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

QByteArray Attribute(const QString &path, const char *name) {
  char value[256];
  const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
  return n < 0 ? QByteArray("<none>") : QByteArray(value, int(n));
}

QString RunTool(const QString &program, const QStringList &args, int *code = nullptr) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(30000);
  if (code) *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAllStandardOutput());
}

// A worker whose overwrite answers come from a list, with every event noted.
struct TWorker {
  TLumivue W;
  std::mutex Lock;
  QStringList Events;
  QList<E_AUTO_FUNCTION> Answers;
  int Asked = 0;
  QList<QStringList> AskedAbout;  // the names each question named
  std::atomic<int> Done{0};
  std::shared_ptr<const TTransferReport> Report;
  TWorker() {
    W.SetOnPopLog([this](TLumivue *, const QString &) { ++Done; });
    W.SetOnOverwrite([this](const QStringList &targets) {
      std::lock_guard g(Lock);
      ++Asked;
      AskedAbout << targets;
      return Answers.isEmpty() ? EAF_CANCEL : Answers.takeFirst();
    });
    W.SetOnTransferReport([this](std::shared_ptr<const TTransferReport> r) {
      std::lock_guard g(Lock);
      Report = std::move(r);
    });
    W.SetOnMoveFile([this](const QString &f) { Note("moved " + QFileInfo(f).fileName()); });
    W.SetOnInsertFile([this](const QString &f, int) { Note("inserted " + QFileInfo(f).fileName()); });
    W.SetOnRefresh([this](const QString &f) { Note("refresh " + f); });
  }
  void Note(const QString &e) {
    std::lock_guard g(Lock);
    Events << e;
  }
  // Waits for the queued commands (and their end block) to finish.
  bool Finish(int commands) {
    const bool ok = QTest::qWaitFor([&] { return Done >= commands + 1; }, 20000);
    Done = 0;
    return ok;
  }
};

// The second process of the killed-copy test: started as this very test
// program with ZEL_COPY_CHILD=<copy|move>|<source>|<target>, it copies or
// moves and leaves before the tests run.
[[maybe_unused]] const bool GIsCopyChild = [] {
  const char *spec = std::getenv("ZEL_COPY_CHILD");
  if (!spec) return false;
  const QStringList parts = QString::fromLocal8Bit(spec).split(QLatin1Char('|'));
  const TTransferOutcome out = parts.value(0) == QLatin1String("move")
                                   ? MovePath(parts.value(1), parts.value(2), {})
                                   : CopyPath(parts.value(1), parts.value(2), {});
  std::_Exit(out.Done ? 0 : 1);
}();

// The stopped writer of the queue test: started as this very test program
// with ZEL_TEST_HOLD_STOPPED=<path>, it begins a write of path and stops
// itself, as a zeltool stopped with Ctrl+Z does; it is killed in the end.
[[maybe_unused]] const bool GIsStoppedHolder = [] {
  const char *path = std::getenv("ZEL_TEST_HOLD_STOPPED");
  if (!path) return false;
  FileAccessMutexEnabled = true;
  TFileAccessHandle write = BeginFileWrite(QString::fromLocal8Bit(path));
  ::raise(SIGSTOP);
  std::_Exit(0);
}();

// The file access lock switched on as in the program, another program given
// wait for the test.
struct TFileAccessOn {
  explicit TFileAccessOn(std::chrono::milliseconds wait) {
    FileAccessMutexEnabled = true;
    SetFileAccessOtherProgramWait(wait);
  }
  ~TFileAccessOn() {
    FileAccessMutexEnabled = false;
    SetFileAccessOtherProgramWait(kDefaultFileAccessOtherProgramWait);
  }
};

// Every entry of folder, hidden ones too.
QStringList Entries(const QString &folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// name -> content of every entry of folder.
QMap<QString, QByteArray> Contents(const QString &folder) {
  QMap<QString, QByteArray> found;
  for (const QString &name : Entries(folder)) found.insert(name, Read(folder + '/' + name));
  return found;
}

// relative path -> content of every file at or below folder.
QMap<QString, QByteArray> Tree(const QString &folder) {
  QMap<QString, QByteArray> found;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    found.insert(QDir(folder).relativeFilePath(path), Read(path));
  }
  return found;
}

// Files that each hold their own name.
void WriteNamed(const QString &folder, const QStringList &names) {
  for (const QString &name : names) Write(folder + '/' + name, name.toUtf8());
}

// The mover of a killed-move test, in the child: ZEL_TEST_SOURCE into
// ZEL_TEST_TARGET, with answers to the questions.
void MoveAsTheChild(const QList<E_AUTO_FUNCTION> &answers) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  TWorker t;
  t.Answers = answers;
  t.W.Move({qEnvironmentVariable("ZEL_TEST_SOURCE")}, qEnvironmentVariable("ZEL_TEST_TARGET"));
  t.Finish(1);
}

// The transfer of a killed-transfer test, in the child: ZEL_TEST_KIND
// ("move", "copy" or "rename") of ZEL_TEST_SOURCE to ZEL_TEST_TARGET (a
// folder, or for a rename the new name), every question answered "Yes".
void TransferAsTheChild() {
  ASSERT_TRUE(RegisterLumivueLoaders());
  TWorker t;
  t.Answers = {EAF_OVERRITE, EAF_OVERRITE, EAF_OVERRITE, EAF_OVERRITE};
  const QString kind = qEnvironmentVariable("ZEL_TEST_KIND"),
                source = qEnvironmentVariable("ZEL_TEST_SOURCE"),
                target = qEnvironmentVariable("ZEL_TEST_TARGET");
  const int queued = kind == "copy"     ? t.W.Copy(QStringList{source}, target)
                     : kind == "rename" ? t.W.Rename(source, target)
                                        : t.W.Move(QStringList{source}, target);
  t.Finish(queued);
}

// A sidecar that gives its picture three stars.
const QByteArray kThreeStars =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"><xmp:Rating>3</xmp:Rating></rdf:Description></rdf:RDF>"
    "</x:xmpmeta><?xpacket end=\"w\"?>";

// The rating the loaders read for a picture (from it and its sidecar).
int RatingOf(const QString &picture) {
  TZELMetaData meta;
  ZELLoadImageFromFile(nullptr, &meta, picture, LM_PREVIEW, kMetaDataAllKinds);
  return meta.Rating();
}

// The names of folder's entries that the suite hides its work under.
QStringList HiddenWork(const QString &folder) {
  return Entries(folder).filter(QRegularExpression(QStringLiteral("^\\.(zel-|rename-)")));
}

// Whether dir was made and lies on another file system than folder.
bool OnAnotherFileSystem(const QTemporaryDir &dir, const QString &folder) {
  struct stat mine {
  }, other{};
  return dir.isValid() && ::stat(QFile::encodeName(dir.path()).constData(), &other) == 0 &&
         ::stat(QFile::encodeName(folder).constData(), &mine) == 0 && mine.st_dev != other.st_dev;
}

struct LumivueFiles : ::testing::Test {
  TScopedXdgHome Home;
  QTemporaryDir Dir;
  QString Path(const QString &name) const { return Dir.filePath(name); }
};

}  // namespace

TEST_F(LumivueFiles, TheTrashTakesFilesAndTheirCachedThumbnailGoesForOneName) {
  SetThumbPath(Home.CacheHome() + "/thumbs");
  const QString a = Path("a.jpg"), b = Path("b b.jpg"), c = Path("c.jpg");
  for (const QString &f : {a, b, c}) {
    Write(f, "picture");
    Write(ThumbCacheFileName(f), "thumb");
  }
  TLumivue w;
  EXPECT_TRUE(w.Delete(QStringList{a, b}));
  EXPECT_TRUE(w.Delete(c));
  EXPECT_FALSE(w.Delete(Path("missing.jpg")));
  EXPECT_TRUE(QFile::exists(ThumbCacheFileName(a))) << "a list leaves the cache alone";
  EXPECT_FALSE(QFile::exists(ThumbCacheFileName(c)));
  const QString trash = Home.DataHome() + "/Trash";
  for (const QString &f : {a, b, c}) {
    SCOPED_TRACE(f.toStdString());
    EXPECT_FALSE(QFile::exists(f));
    const QString name = QFileInfo(f).fileName();
    EXPECT_EQ(Read(trash + "/files/" + name), "picture");
    const QByteArray info = Read(trash + "/info/" + name + ".trashinfo");
    EXPECT_TRUE(info.startsWith("[Trash Info]\n")) << info.constData();
    // The trash's format escapes the path; Qt writes it as it is, which
    // readers take the same way while the name holds no "%".
    EXPECT_TRUE(info.contains("\nPath=" + QUrl::toPercentEncoding(f, "/") + "\n") ||
                info.contains("\nPath=" + QFile::encodeName(f) + "\n"))
        << info.constData();
    EXPECT_TRUE(info.contains("\nDeletionDate=")) << info.constData();
  }
  // GLib's tools see the same entries where the trash backend is installed.
  int code = -1;
  const QString listed = RunTool(QStringLiteral("gio"), {"trash", "--list"}, &code);
  if (code == 0) {
    for (const QString &f : {a, b, c}) EXPECT_TRUE(listed.contains(f)) << listed.toStdString();
  }
}

TEST_F(LumivueFiles, NoTargetIsReplacedWithoutYes) {
  const QString from = Path("from"), to = Path("to");
  Write(from + "/a.jpg", "new a");
  Write(from + "/b.jpg", "new b");
  Write(from + "/c.jpg", "new c");
  Write(to + "/a.jpg", "old a");
  Write(to + "/b.jpg", "old b");
  TWorker t;
  // Cancel at the first taken name: nothing after it in the batch is done.
  ASSERT_EQ(t.W.Copy(QStringList{from + "/a.jpg", from + "/b.jpg", from + "/c.jpg"}, to), 3);
  ASSERT_TRUE(t.Finish(3));
  EXPECT_EQ(t.Asked, 1);
  EXPECT_EQ(Read(to + "/a.jpg"), "old a");
  EXPECT_EQ(Read(to + "/b.jpg"), "old b");
  EXPECT_FALSE(QFile::exists(to + "/c.jpg"));
  ASSERT_TRUE(t.Report);
  EXPECT_TRUE(t.Report->Cancelled);
  EXPECT_EQ(t.Report->Kept.size(), 3);
  // The end block forgot the Cancel: "Yes" replaces that name alone, and
  // the next taken name is asked again.
  t.Answers = {EAF_OVERRITE, EAF_CANCEL};
  t.Asked = 0;
  ASSERT_EQ(t.W.Move(QStringList{from + "/a.jpg", from + "/b.jpg", from + "/c.jpg"}, to), 3);
  ASSERT_TRUE(t.Finish(3));
  EXPECT_EQ(t.Asked, 2);
  EXPECT_EQ(Read(to + "/a.jpg"), "new a");
  EXPECT_EQ(Read(to + "/b.jpg"), "old b");
  EXPECT_EQ(Read(from + "/b.jpg"), "new b");
  EXPECT_EQ(Read(from + "/c.jpg"), "new c");
  EXPECT_FALSE(QFile::exists(from + "/a.jpg"));
  EXPECT_EQ(t.Report->Done, QStringList{from + "/a.jpg"});
  // A rename onto a taken name asks the same way.
  t.Answers = {EAF_CANCEL};
  ASSERT_EQ(t.W.Rename(from + "/b.jpg", "c.jpg"), 1);
  ASSERT_TRUE(t.Finish(1));
  EXPECT_EQ(Read(from + "/c.jpg"), "new c");
  EXPECT_EQ(t.W.Rename(from + "/b.jpg", from + "/b.jpg"), 0);
}

TEST_F(LumivueFiles, CopiesKeepModeTimesAndAttributes) {
  const QString src = Path("src/p.jpg"), folder = Path("src/sub");
  Write(src, "pixels");
  Write(folder + "/q.jpg", "more");
  for (const QString &f : {src, folder + "/q.jpg"})
    ASSERT_EQ(::setxattr(QFile::encodeName(f).constData(), "user.ZelSummaryInformation", "<record/>", 9, 0),
              0);
  ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), 0640), 0);
  const struct timespec old[2] = {{1000000000, 0}, {1200000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), old, 0), 0);
  QDir().mkpath(Path("dst"));
  TWorker t;
  ASSERT_EQ(t.W.Copy(QStringList{src, folder}, Path("dst")), 2);
  ASSERT_TRUE(t.Finish(2));
  // A copy into its own folder takes a name of its own.
  ASSERT_EQ(t.W.Copy(QStringList{src}, Path("src")), 1);
  ASSERT_TRUE(t.Finish(1));
  for (const QString &copy : {Path("dst/p.jpg"), Path("src/p (2).jpg")}) {
    SCOPED_TRACE(copy.toStdString());
    EXPECT_EQ(Read(copy), "pixels");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    // getfattr reads the record back.
    EXPECT_TRUE(RunTool("getfattr", {"-n", "user.ZelSummaryInformation", "--only-values", copy})
                    .contains("<record/>"));
  }
  EXPECT_EQ(Attribute(Path("dst/sub/q.jpg"), "user.ZelSummaryInformation"), "<record/>");
  EXPECT_EQ(Read(src), "pixels");
  EXPECT_TRUE(QDir(Path("dst")).entryList(QDir::Hidden | QDir::Files).filter(".zel").isEmpty())
      << "no temporary left";
}

TEST_F(LumivueFiles, AMoveToAnotherFileSystemCopiesThenRemoves) {
  QTemporaryDir shm(QStringLiteral("/dev/shm/lumivue-test-XXXXXX"));
  ASSERT_TRUE(shm.isValid());
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(QFile::encodeName(Dir.path()).constData(), &a), 0);
  ASSERT_EQ(::stat(QFile::encodeName(shm.path()).constData(), &b), 0);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system here";
  const QString album = Path("album");
  Write(album + "/one.jpg", "1");
  Write(album + "/two.jpg", "2");
  Write(album + "/three.jpg", "3");
  ASSERT_EQ(
      ::setxattr(QFile::encodeName(album + "/one.jpg").constData(), "user.ZelSummaryInformation", "r", 1, 0),
      0);
  // A folder already stands where three.jpg would go: that one fails and stays.
  ASSERT_TRUE(QDir().mkpath(shm.path() + "/album/three.jpg"));
  TWorker t;
  t.Answers = {EAF_OVERRITE};  // merging into the album folder there
  ASSERT_EQ(t.W.Move(QStringList{album}, shm.path()), 1);
  ASSERT_TRUE(t.Finish(1));
  EXPECT_EQ(Read(shm.path() + "/album/one.jpg"), "1");
  EXPECT_EQ(Attribute(shm.path() + "/album/one.jpg", "user.ZelSummaryInformation"), "r");
  EXPECT_EQ(Read(shm.path() + "/album/two.jpg"), "2");
  EXPECT_FALSE(QFile::exists(album + "/one.jpg"));
  EXPECT_FALSE(QFile::exists(album + "/two.jpg"));
  EXPECT_EQ(Read(album + "/three.jpg"), "3") << "the source of a failed copy stays whole";
  ASSERT_TRUE(t.Report);
  EXPECT_EQ(t.Report->Failed.size(), 1);
  // The report says exactly what moved and what stayed.
  EXPECT_EQ(t.Report->Warnings,
            QStringList{"\"" + IsolatedText(album) + "\" was moved in part: 2 of 3 files are in \"" +
                        IsolatedText(shm.path() + "/album") +
                        "\" now; these stayed where they were: " + album + "/three.jpg"});

  // A single file: copied, then removed.
  Write(Path("single.jpg"), "s");
  ASSERT_EQ(t.W.Move(QStringList{Path("single.jpg")}, shm.path()), 1);
  ASSERT_TRUE(t.Finish(1));
  EXPECT_EQ(Read(shm.path() + "/single.jpg"), "s");
  EXPECT_FALSE(QFile::exists(Path("single.jpg")));
}

TEST_F(LumivueFiles, ACopyKilledHalfWayLeavesNothingBehind) {
  // The copy runs in a process of its own and is killed while it writes.
  // Its source is a pipe this test feeds, which holds the copy half way for
  // sure: it has made its new file and written a mebibyte into it.
  QTemporaryDir shm(QStringLiteral("/dev/shm/lumivue-test-XXXXXX"));
  ASSERT_TRUE(shm.isValid());
  struct Case {
    const char *what, *kind;
    QString folder;
  } const cases[] = {
      {"a copy", "copy", Path("copies")},
      {"a move to another file system", "move", shm.path() + "/moved"},
  };
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    struct stat a {
    }, b{};
    ::stat(QFile::encodeName(Dir.path()).constData(), &a);
    ::stat(QFile::encodeName(shm.path()).constData(), &b);
    if (QLatin1String(c.kind) == QLatin1String("move") && a.st_dev == b.st_dev)
      continue;  // the same file system here
    ASSERT_TRUE(QDir().mkpath(c.folder));
    const QString source = Path(QStringLiteral("pipe-%1.jpg").arg(c.kind));
    ASSERT_EQ(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEL_COPY_CHILD",
               QStringLiteral("%1|%2|%3").arg(QLatin1String(c.kind), source, c.folder + "/photo.jpg"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForStarted());
    int fd = -1;
    ASSERT_TRUE(WaitUntil([&] {
      fd = ::open(QFile::encodeName(source).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return fd >= 0;
    })) << "the copy never opened its source";
    const QByteArray chunk(64 * 1024, 'p');
    int written = 0;
    EXPECT_TRUE(WaitUntil([&] {
      const ssize_t n = ::write(fd, chunk.constData(), size_t(chunk.size()));
      if (n > 0) written += int(n);
      return written >= 16 * chunk.size() || (n < 0 && errno != EAGAIN);
    }));
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(30000));
    ::close(fd);
    EXPECT_EQ(written, 16 * chunk.size());
    EXPECT_EQ(Entries(c.folder), QStringList()) << "the killed copy left a file";
  }
  ::signal(SIGPIPE, previous);

  // Leftovers of the copies of older versions, abandoned for an hour, go
  // with the next copy into their folder.
  const QString old = Path("copies/.zel-copy-0123456789abcdef");
  Write(old, "partial");
  const struct timespec hoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(old).constData(), hoursAgo, 0), 0);
  Write(Path("one.jpg"), "1");
  const TTransferOutcome out = CopyPath(Path("one.jpg"), Path("copies/one.jpg"), {});
  EXPECT_TRUE(out.Done) << out.Error.toStdString();
  EXPECT_EQ(Entries(Path("copies")), QStringList({"one.jpg"}));
}

TEST_F(LumivueFiles, ALinkLeftByACopyKilledHalfWayGoesOnceItIsStale) {
  // A symbolic link is copied as a link made under a temporary name and
  // then renamed: the copy is killed in between.
  if (TStoppedChild::Inside()) {
    const QString folder = qEnvironmentVariable("ZEL_TEST_FOLDER");
    CopyPath(folder + "/link.jpg", folder + "/copies/link.jpg", {});
    return;
  }
  Write(Path("photo.jpg"), "p");
  ASSERT_TRUE(QFile::link("photo.jpg", Path("link.jpg")));
  ASSERT_TRUE(QDir().mkpath(Path("copies")));
  TStoppedChild copy;
  ASSERT_TRUE(copy.Start({{"ZEL_STOP_BEFORE", "renameat2:.zel-copy-"}, {"ZEL_TEST_FOLDER", Dir.path()}}))
      << copy.Output().constData();
  copy.Kill();
  const QStringList left = Entries(Path("copies"));
  ASSERT_EQ(left.size(), 1);
  ASSERT_TRUE(left[0].startsWith(".zel-copy-")) << left[0].toStdString();

  // Just made, it might be a living copy's: the next copy there leaves it.
  Write(Path("one.jpg"), "1");
  ASSERT_TRUE(CopyPath(Path("one.jpg"), Path("copies/one.jpg"), {}).Done);
  EXPECT_EQ(Entries(Path("copies")), QStringList({left[0], "one.jpg"}));
  // Older than any copy takes to rename its link, it goes with the next write.
  const QByteArray link = QFile::encodeName(Path("copies/" + left[0]));
  const struct timespec minuteAgo[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, link.constData(), minuteAgo, AT_SYMLINK_NOFOLLOW), 0);
  Write(Path("two.jpg"), "2");
  ASSERT_TRUE(CopyPath(Path("two.jpg"), Path("copies/two.jpg"), {}).Done);
  EXPECT_EQ(Entries(Path("copies")), QStringList({"one.jpg", "two.jpg"}));
  EXPECT_EQ(Read(Path("photo.jpg")), "p");
}

TEST_F(LumivueFiles, AFolderIsNeverCopiedOrMovedIntoItselfThroughALink) {
  Write(Path("album/a.jpg"), "a");
  ASSERT_TRUE(QDir().mkpath(Path("album/sub")));
  ASSERT_TRUE(QFile::link(Path("album"), Path("to-album")));
  ASSERT_TRUE(QFile::link(Path("album/sub"), Path("to-sub")));
  ASSERT_TRUE(QFile::link(QStringLiteral("."), Path("album/sub/here")));
  struct Case {
    const char *what;
    QString target;
  } const cases[] = {
      {"through a link to the folder", Path("to-album/album")},
      {"through a link to a folder inside it", Path("to-sub/album")},
      {"through a link inside it to itself", Path("album/sub/here/album")},
  };
  for (const Case &c : cases) {
    for (const bool move : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (move ? ", move" : ", copy"));
      const TTransferOutcome out =
          move ? MovePath(Path("album"), c.target, {}) : CopyPath(Path("album"), c.target, {});
      EXPECT_FALSE(out.Done);
      EXPECT_TRUE(out.Error.contains(move ? "cannot be moved into itself" : "cannot be copied into itself"))
          << out.Error.toStdString();
      EXPECT_EQ(Entries(Path("album")), QStringList({"a.jpg", "sub"}));
      EXPECT_EQ(Entries(Path("album/sub")), QStringList({"here"}));
    }
  }
}

TEST_F(LumivueFiles, MovesAndRenamesRemoveTheStaleCachedThumbnail) {
  SetThumbPath(Home.CacheHome() + "/thumbs");
  const QString a = Path("a.jpg"), b = Path("b.jpg");
  Write(a, "a");
  Write(b, "b");
  Write(ThumbCacheFileName(a), "t");
  Write(ThumbCacheFileName(b), "t");
  QDir().mkpath(Path("copies"));
  TWorker t;
  ASSERT_EQ(t.W.Rename(a, "renamed.jpg"), 1);
  ASSERT_EQ(t.W.Copy(QStringList{b}, Path("copies")), 1);
  ASSERT_TRUE(t.Finish(3));
  EXPECT_TRUE(QFile::exists(Path("renamed.jpg")));
  EXPECT_FALSE(QFile::exists(ThumbCacheFileName(a)));
  EXPECT_TRUE(QFile::exists(ThumbCacheFileName(b))) << "a copy leaves its source's thumbnail";
  std::lock_guard g(t.Lock);
  EXPECT_TRUE(t.Events.contains("moved a.jpg"));
  EXPECT_TRUE(t.Events.contains("inserted b.jpg"));
}

// Beside each name that is not valid UTF-8 lies the file Qt's text of it
// reaches (the replacement character's). Renaming, the way out, renames the
// file itself; a copy is refused with the reason; a move into a folder of
// the same file system moves the file itself. The other files stay. A
// folder holding such a name is copied without it, saying so.
TEST_F(LumivueFiles, ANameThatIsNotUtf8IsRenamedAndMovedItselfAndNeverCopied) {
  TByteNamedEntries odd;
  const QByteArray folder = QFile::encodeName(Dir.path());
  for (const char *stray : {"a\xFF.jpg", "b\xFF.jpg", "c\xFF.jpg"})
    ASSERT_FALSE(odd.File(Dir.path(), stray, "stray").isEmpty());
  for (const char *twin : {"a\uFFFD.jpg", "b\uFFFD.jpg", "c\uFFFD.jpg"})
    Write(Path(QString::fromUtf8(twin)), "twin");
  QDir().mkpath(Path("into"));
  auto stray = [&](const char *name) { return FileNameFromBytes(folder + '/' + name); };
  TWorker t;
  ASSERT_EQ(t.W.Rename(stray("a\xFF.jpg"), "fixed.jpg"), 1);
  ASSERT_TRUE(t.Finish(1));
  EXPECT_EQ(Read(Path("fixed.jpg")), "stray");
  ASSERT_EQ(t.W.Copy(QStringList{stray("b\xFF.jpg")}, Path("into")), 1);
  ASSERT_TRUE(t.Finish(1));
  {
    std::lock_guard g(t.Lock);
    ASSERT_TRUE(t.Report);
    ASSERT_EQ(t.Report->Failed.size(), 1);
    EXPECT_TRUE(t.Report->Failed[0].contains("not valid UTF-8")) << t.Report->Failed[0].toStdString();
  }
  EXPECT_TRUE(Entries(Path("into")).isEmpty());
  ASSERT_EQ(t.W.Move(QStringList{stray("c\xFF.jpg")}, Path("into")), 1);
  ASSERT_TRUE(t.Finish(1));
  EXPECT_EQ(::access((folder + "/into/c\xFF.jpg").constData(), F_OK), 0);
  EXPECT_EQ(::access((folder + "/c\xFF.jpg").constData(), F_OK), -1);
  EXPECT_EQ(::access((folder + "/a\xFF.jpg").constData(), F_OK), -1);
  EXPECT_EQ(::access((folder + "/b\xFF.jpg").constData(), F_OK), 0);
  for (const char *twin : {"a\uFFFD.jpg", "b\uFFFD.jpg", "c\uFFFD.jpg"})
    EXPECT_EQ(Read(Path(QString::fromUtf8(twin))), "twin") << twin;
  ::unlink((folder + "/into/c\xFF.jpg").constData());

  // A folder that holds such a name is copied without it, and says so.
  Write(Path("album/y.jpg"), "y");
  ASSERT_FALSE(odd.File(Path("album"), "d\xFF.jpg", "stray").isEmpty());
  QDir().mkpath(Path("copies"));
  ASSERT_EQ(t.W.Copy(QStringList{Path("album")}, Path("copies")), 1);
  ASSERT_TRUE(t.Finish(1));
  {
    std::lock_guard g(t.Lock);
    ASSERT_TRUE(t.Report);
    ASSERT_EQ(t.Report->Failed.size(), 1);
    EXPECT_TRUE(t.Report->Failed[0].contains(
        "album/d\uFFFD.jpg\u2069\" cannot be copied: its name is not valid UTF-8"))
        << t.Report->Failed[0].toStdString();
  }
  EXPECT_EQ(Read(Path("copies/album/y.jpg")), "y");
  EXPECT_EQ(Entries(Path("copies/album")), QStringList{"y.jpg"});
}

TEST_F(LumivueFiles, NewFolderTakesTheFirstFreeName) {
  struct TCase {
    QStringList Existing;
    const char *Made;
  } cases[] = {
      {{}, "New Folder"},
      {{"New Folder"}, "New Folder (1)"},
      {{"New Folder", "New Folder (1)"}, "New Folder (2)"},
      {{"New Folder", "New Folder (2)"}, "New Folder (1)"},
  };
  TLumivue w;
  for (const TCase &c : cases) {
    QTemporaryDir dir;
    for (const QString &e : c.Existing) QDir(dir.path()).mkdir(e);
    EXPECT_EQ(w.NewFolder(dir.path()), dir.path() + "/" + c.Made);
    EXPECT_TRUE(QFileInfo(dir.path() + "/" + c.Made).isDir());
  }
  EXPECT_EQ(w.NewFolder(Path("missing/deeper")), QString());
}

TEST_F(LumivueFiles, TheClipboardFormatsReadBack) {
  const QString longName = Path(QString(300, QLatin1Char('n')) + ".jpg");
  struct TCase {
    const char *Name;
    QMap<QString, QByteArray> Formats;
    QStringList Paths;
    bool Cut;
  } cases[] = {
      {"gnome cut",
       {{"x-special/gnome-copied-files", "cut\nfile:///a/b.jpg\nfile:///a/c%20d.jpg"}},
       {"/a/b.jpg", "/a/c d.jpg"},
       true},
      {"gnome copy", {{"x-special/gnome-copied-files", "copy\nfile:///a/b.jpg\n"}}, {"/a/b.jpg"}, false},
      {"plain URLs copy", {{"text/uri-list", "file:///a/b.jpg\r\n"}}, {"/a/b.jpg"}, false},
      {"KDE cut",
       {{"text/uri-list", "file:///a/b.jpg\r\n"}, {"application/x-kde-cutselection", "1"}},
       {"/a/b.jpg"},
       true},
      {"remote left out", {{"text/uri-list", "http://x/y.jpg\r\nfile:///a/b.jpg\r\n"}}, {"/a/b.jpg"}, false},
      {"whole long names",
       {{"text/uri-list", QUrl::fromLocalFile(longName).toEncoded() + "\r\n"}},
       {longName},
       false},
      {"a name that is not UTF-8",
       {{"x-special/gnome-copied-files", "copy\nfile:///a/x%FF.jpg"}},
       {FileNameFromBytes("/a/x\xFF.jpg")},
       false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    QMimeData data;
    for (auto i = c.Formats.cbegin(); i != c.Formats.cend(); ++i) data.setData(i.key(), i.value());
    const TClipboardFiles files = ReadClipboardFiles(&data);
    EXPECT_EQ(files.Paths, c.Paths);
    EXPECT_EQ(files.Cut, c.Cut);
  }
  TLumivue w;
  w.Cut(QStringList{"/a/b.jpg", "/a/c d.jpg"});
  const QMimeData *put = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(put, nullptr);
  EXPECT_EQ(put->data("x-special/gnome-copied-files"), "cut\nfile:///a/b.jpg\nfile:///a/c%20d.jpg");
  EXPECT_EQ(put->data("application/x-kde-cutselection"), "1");
  EXPECT_EQ(put->urls(), (QList<QUrl>{QUrl("file:///a/b.jpg"), QUrl("file:///a/c%20d.jpg")}));
  w.Copy(QStringList{"/a/b.jpg"});
  put = QGuiApplication::clipboard()->mimeData();
  EXPECT_EQ(put->data("x-special/gnome-copied-files"), "copy\nfile:///a/b.jpg");
  EXPECT_FALSE(put->hasFormat("application/x-kde-cutselection"));
}

TEST_F(LumivueFiles, PasteMovesACutAndCopiesACopy) {
  Write(Path("src/x.jpg"), "x");
  Write(Path("src/y.jpg"), "y");
  QDir().mkpath(Path("dst"));
  TWorker t;
  t.W.Copy(QStringList{Path("src/x.jpg")});
  ASSERT_EQ(t.W.Paste(Path("dst/")), 1);
  ASSERT_TRUE(t.Finish(1));
  EXPECT_EQ(Read(Path("dst/x.jpg")), "x");
  EXPECT_EQ(Read(Path("src/x.jpg")), "x");
  EXPECT_TRUE(t.W.SomeThingtoPast()) << "a copy stays to be pasted again";
  t.W.Cut(QStringList{Path("src/y.jpg")});
  ASSERT_EQ(t.W.Paste(Path("dst")), 1);
  ASSERT_TRUE(t.Finish(1));
  EXPECT_EQ(Read(Path("dst/y.jpg")), "y");
  EXPECT_FALSE(QFile::exists(Path("src/y.jpg")));
  EXPECT_FALSE(t.W.SomeThingtoPast()) << "a cut is pasted once";
  QGuiApplication::clipboard()->clear();
  EXPECT_EQ(t.W.Paste(Path("dst")), 0);
}

TEST_F(LumivueFiles, APastedPictureTakesTheFirstFreeScreenshotName) {
  Write(Path("Screenshot.jpg"), "taken");
  Write(Path("Screenshot (2).jpg"), "taken");
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(QColor(200, 40, 40));
  QGuiApplication::clipboard()->setImage(image);
  TLumivue w;
  QStringList failed;
  w.SetOnFailed([&failed](const QString &, const QString &m) { failed << m; });
  ASSERT_EQ(w.Paste(Dir.path()), 1);
  const QImage saved(Path("Screenshot (3).jpg"));
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(saved.size(), QSize(40, 30));
  EXPECT_GT(qRed(saved.pixel(20, 15)), 150);
  EXPECT_EQ(Read(Path("Screenshot.jpg")), "taken");
  // A folder that cannot take it (a file is in its place): told, not silent.
  Write(Path("afile"), "f");
  EXPECT_EQ(w.Paste(Path("afile")), -1);
  ASSERT_EQ(failed.size(), 1);
  EXPECT_TRUE(failed.first().contains("Screenshot.jpg")) << failed.first().toStdString();
}

TEST_F(LumivueFiles, PropertiesGoToTheFileManagerOverDBus) {
  if (!QDBusConnection::sessionBus().isConnected())
    GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  TLumivue w;
  const QString file = Path("a b.jpg");
  Write(file, "x");
  EXPECT_FALSE(w.PropertiesDialog(file)) << "nothing answers yet";
  TFakeFileManagerOnBus fileManager;
  ASSERT_TRUE(fileManager.Registered());
  EXPECT_TRUE(w.PropertiesDialog(file));
  EXPECT_EQ(fileManager.Asked(), QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) + "|"});
  // A name that is not valid UTF-8 is asked for by its own bytes, not as
  // the replacement character's file.
  const QString odd = FileNameFromBytes(QFile::encodeName(Dir.path()) + "/x\xFF.jpg");
  EXPECT_TRUE(w.PropertiesDialog(odd));
  EXPECT_EQ(fileManager.Asked().value(1),
            QUrl::fromLocalFile(Dir.path()).toString(QUrl::FullyEncoded) + "/x%FF.jpg|");
}

// Moves, copies and renames take a picture's sidecar along to the sidecar
// name of its target. A raw file and its JPEG share one: it is copied for
// the one that leaves and moved with the last. Every file holds its own
// name, so a sidecar that went to the wrong place shows.
TEST_F(LumivueFiles, PicturesTakeTheirSidecarsAlong) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  using TFiles = QMap<QString, QByteArray>;
  struct TCase {
    const char *What;
    TTransferKind Kind;
    QStringList Files;   // in src
    QStringList Chosen;  // in src, given to the command
    QString RenameTo;
    TFiles Src, Dst;
  } const cases[] = {
      {"a move",
       TTransferKind::Move,
       {"a.png", "a.xmp", "b.png"},
       {"a.png"},
       {},
       {{"b.png", "b.png"}},
       {{"a.png", "a.png"}, {"a.xmp", "a.xmp"}}},
      {"a move of the raw file alone",
       TTransferKind::Move,
       {"a.tif", "a.jpg", "a.xmp"},
       {"a.tif"},
       {},
       {{"a.jpg", "a.jpg"}, {"a.xmp", "a.xmp"}},
       {{"a.tif", "a.tif"}, {"a.xmp", "a.xmp"}}},
      {"a move of both",
       TTransferKind::Move,
       {"a.tif", "a.jpg", "a.xmp"},
       {"a.tif", "a.jpg"},
       {},
       {},
       {{"a.tif", "a.tif"}, {"a.jpg", "a.jpg"}, {"a.xmp", "a.xmp"}}},
      {"a move that names the sidecar too",
       TTransferKind::Move,
       {"a.png", "a.xmp"},
       {"a.xmp", "a.png"},
       {},
       {},
       {{"a.png", "a.png"}, {"a.xmp", "a.xmp"}}},
      {"a copy",
       TTransferKind::Copy,
       {"a.png", "a.xmp"},
       {"a.png"},
       {},
       {{"a.png", "a.png"}, {"a.xmp", "a.xmp"}},
       {{"a.png", "a.png"}, {"a.xmp", "a.xmp"}}},
      {"a rename",
       TTransferKind::Rename,
       {"a.png", "a.xmp"},
       {"a.png"},
       "c.png",
       {{"c.png", "a.png"}, {"c.xmp", "a.xmp"}},
       {}},
      {"a rename of the JPEG alone",
       TTransferKind::Rename,
       {"a.tif", "a.jpg", "a.xmp"},
       {"a.jpg"},
       "c.jpg",
       {{"a.tif", "a.tif"}, {"a.xmp", "a.xmp"}, {"c.jpg", "a.jpg"}, {"c.xmp", "a.xmp"}},
       {}},
      {"a rename that keeps the base name",
       TTransferKind::Rename,
       {"a.png", "a.xmp"},
       {"a.png"},
       "a.PNG",
       {{"a.PNG", "a.png"}, {"a.xmp", "a.xmp"}},
       {}},
      {"a file that is no picture",
       TTransferKind::Move,
       {"notes.txt", "notes.xmp"},
       {"notes.txt"},
       {},
       {{"notes.xmp", "notes.xmp"}},
       {{"notes.txt", "notes.txt"}}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), dst = dir.filePath("dst");
    ASSERT_TRUE(QDir().mkpath(src) && QDir().mkpath(dst));
    WriteNamed(src, c.Files);
    QStringList chosen;
    for (const QString &name : c.Chosen) chosen << src + '/' + name;
    TWorker t;
    const int queued = c.Kind == TTransferKind::Rename ? t.W.Rename(chosen.first(), c.RenameTo)
                       : c.Kind == TTransferKind::Move ? t.W.Move(chosen, dst)
                                                       : t.W.Copy(chosen, dst);
    ASSERT_GT(queued, 0);
    ASSERT_TRUE(t.Finish(queued));
    std::lock_guard g(t.Lock);
    ASSERT_TRUE(t.Report);
    EXPECT_EQ(t.Report->Failed, QStringList());
    EXPECT_EQ(t.Report->Warnings, QStringList());
    EXPECT_EQ(t.Asked, 0);
    EXPECT_EQ(Contents(src), c.Src);
    EXPECT_EQ(Contents(dst), c.Dst);
  }
}

// A copy into the picture's own folder takes a free name, and its sidecar
// the sidecar name of that; a cut pasted from a file manager that holds the
// sidecar as well moves it once, with its picture.
TEST_F(LumivueFiles, SidecarsFollowFreeNamesAndClipboards) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  const QString src = Path("src"), dst = Path("dst");
  QDir().mkpath(dst);
  WriteNamed(src, {"a.jpg", "a.xmp", "b.png", "b.xmp"});
  TWorker t;
  ASSERT_EQ(t.W.Copy(QStringList{src + "/a.jpg"}, src), 1);
  ASSERT_TRUE(t.Finish(1));
  EXPECT_EQ(Read(src + "/a (2).jpg"), "a.jpg");
  EXPECT_EQ(Read(src + "/a (2).xmp"), "a.xmp");
  t.W.Cut(QStringList{src + "/b.png", src + "/b.xmp"});
  const int queued = t.W.Paste(dst);
  EXPECT_EQ(queued, 1);
  ASSERT_TRUE(t.Finish(queued));
  std::lock_guard g(t.Lock);
  ASSERT_TRUE(t.Report);
  EXPECT_EQ(t.Report->Failed, QStringList());
  EXPECT_EQ(Contents(dst), (QMap<QString, QByteArray>{{"b.png", "b.png"}, {"b.xmp", "b.xmp"}}));
  EXPECT_FALSE(QFile::exists(src + "/b.xmp"));
}

// The sidecar name a picture's sidecar would take is a target like the
// picture's own: taken, it is asked about before anything moves; "Cancel"
// leaves both files where they were, "Yes" replaces it.
TEST_F(LumivueFiles, ATakenSidecarNameIsAskedAboutBeforeAnythingMoves) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  const QString src = Path("src"), dst = Path("dst");
  WriteNamed(src, {"a.png", "a.xmp"});
  WriteNamed(dst, {"a.jpg"});
  Write(dst + "/a.xmp", "the JPEG's");
  TWorker t;
  t.Answers = {EAF_CANCEL};
  ASSERT_EQ(t.W.Move(QStringList{src + "/a.png"}, dst), 1);
  ASSERT_TRUE(t.Finish(1));
  EXPECT_EQ(t.Asked, 1);
  EXPECT_EQ(Contents(src), (QMap<QString, QByteArray>{{"a.png", "a.png"}, {"a.xmp", "a.xmp"}}));
  EXPECT_EQ(Contents(dst), (QMap<QString, QByteArray>{{"a.jpg", "a.jpg"}, {"a.xmp", "the JPEG's"}}));
  {
    std::lock_guard g(t.Lock);
    ASSERT_TRUE(t.Report);
    EXPECT_EQ(t.Report->Kept, QStringList{src + "/a.png"});
  }
  t.Answers = {EAF_OVERRITE};
  t.Asked = 0;
  ASSERT_EQ(t.W.Move(QStringList{src + "/a.png"}, dst), 1);
  ASSERT_TRUE(t.Finish(1));
  EXPECT_EQ(t.Asked, 1) << "one question for the picture and its sidecar";
  EXPECT_EQ(Contents(src), (QMap<QString, QByteArray>()));
  EXPECT_EQ(Contents(dst),
            (QMap<QString, QByteArray>{{"a.jpg", "a.jpg"}, {"a.png", "a.png"}, {"a.xmp", "a.xmp"}}));
}

// The trash takes a picture's sidecar along once no picture that reads it
// is left: not while the raw file of a trashed JPEG stays.
TEST_F(LumivueFiles, TheTrashTakesASidecarWithTheLastPictureThatReadsIt) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  const QString src = Path("src");
  WriteNamed(src, {"a.png", "a.xmp", "b.tif", "b.jpg", "b.xmp"});
  const QString trash = Home.DataHome() + "/Trash/files";
  TLumivue w;
  EXPECT_TRUE(w.Delete(QStringList{src + "/a.png", src + "/b.jpg"}));
  EXPECT_EQ(Contents(src), (QMap<QString, QByteArray>{{"b.tif", "b.tif"}, {"b.xmp", "b.xmp"}}));
  EXPECT_EQ(Contents(trash),
            (QMap<QString, QByteArray>{{"a.png", "a.png"}, {"a.xmp", "a.xmp"}, {"b.jpg", "b.jpg"}}));
  EXPECT_TRUE(w.Delete(src + "/b.tif"));
  EXPECT_EQ(Contents(src), (QMap<QString, QByteArray>()));
  EXPECT_EQ(Read(trash + "/b.xmp"), "b.xmp");
  EXPECT_TRUE(QFile::exists(Home.DataHome() + "/Trash/info/b.xmp.trashinfo"));

  // A list that names the sidecar beside its picture trashes it once, with the picture.
  WriteNamed(src, {"c.png", "c.xmp"});
  EXPECT_TRUE(w.Delete(QStringList{src + "/c.xmp", src + "/c.png"}));
  EXPECT_EQ(Contents(src), (QMap<QString, QByteArray>()));
  EXPECT_EQ(Read(trash + "/c.xmp"), "c.xmp");
}

// A picture without a sidecar pasted over one that has a sidecar: that
// sidecar described the replaced photo (its stars, its title), so the
// question names it with the picture, and "Yes" takes it away with the
// replaced photo; the new photo reads none of it. A sidecar other pictures
// still read stays, and the report says so. "Cancel" changes nothing.
TEST_F(LumivueFiles, APictureReplacedTakesItsSidecarAlong) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
    GTEST_SKIP() << "exiftool is not installed";
  struct TCase {
    const char *What;
    TTransferKind Kind;
    E_AUTO_FUNCTION Answer;
    bool OtherReader;  // dst holds P.tif as well, which reads P.xmp too
    bool SidecarKept;
  } const cases[] = {
      {"a copy, Yes", TTransferKind::Copy, EAF_OVERRITE, false, false},
      {"a move, Yes", TTransferKind::Move, EAF_OVERRITE, false, false},
      {"a move, Cancel", TTransferKind::Move, EAF_CANCEL, false, true},
      {"a move, Yes, the sidecar read by another picture", TTransferKind::Move, EAF_OVERRITE, true, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), dst = dir.filePath("dst");
    ASSERT_TRUE(QDir().mkpath(src) && QDir().mkpath(dst));
    const QString newPhoto = MakeJpeg(src + "/P.jpg", 40, 30, 1),
                  oldPhoto = MakeJpeg(dst + "/P.jpg", 40, 30, 2);
    if (c.OtherReader) MakeJpeg(dst + "/P.tif", 8, 8, 3);
    int code = -1;
    RunTool(QStringLiteral("exiftool"),
            {"-q", "-XMP-xmp:Rating=5", "-XMP-dc:Title=the OLD photo", "-o", dst + "/P.xmp"}, &code);
    ASSERT_EQ(code, 0);
    const QByteArray newBytes = Read(newPhoto), oldBytes = Read(oldPhoto), sidecar = Read(dst + "/P.xmp");
    TWorker t;
    t.Answers = {c.Answer};
    const QStringList chosen{newPhoto};
    ASSERT_EQ(c.Kind == TTransferKind::Move ? t.W.Move(chosen, dst) : t.W.Copy(chosen, dst), 1);
    ASSERT_TRUE(t.Finish(1));
    std::lock_guard g(t.Lock);
    ASSERT_EQ(t.AskedAbout, (QList<QStringList>{{dst + "/P.jpg", dst + "/P.xmp"}}));
    const bool replaced = c.Answer == EAF_OVERRITE;
    EXPECT_EQ(Read(dst + "/P.jpg"), replaced ? newBytes : oldBytes);
    EXPECT_EQ(Read(dst + "/P.xmp"), c.SidecarKept ? sidecar : QByteArray("<missing>"));
    ASSERT_TRUE(t.Report);
    EXPECT_EQ(t.Report->Warnings.join('\n').contains("still read it"), replaced && c.OtherReader)
        << t.Report->Warnings.join('\n').toStdString();
    if (replaced && !c.OtherReader) {
      // The new photo as the browser reads it: none of the old one's metadata.
      TZELMetaData back;
      ZELLoadImageFromFile(nullptr, &back, dst + "/P.jpg", LM_PREVIEW, kMetaDataAllKinds);
      EXPECT_EQ(back.Rating(), 0);
      EXPECT_FALSE(back.XmpData.External());
      const QString title = RunTool(QStringLiteral("exiftool"), {"-s3", "-XMP-dc:Title", dst + "/P.jpg"});
      EXPECT_EQ(title, QString());
    }
  }
}

// A move killed at each of its steps (kill -9) leaves no picture without
// its sidecar, within one file system and onto another: the sidecar is
// copied ahead of its picture, and its source goes only after the picture.
TEST_F(LumivueFiles, AMoveKilledAtEachStepLeavesNoPictureWithoutItsSidecar) {
  const QString source = qEnvironmentVariable("ZEL_TEST_SOURCE"),
                target = qEnvironmentVariable("ZEL_TEST_TARGET");
  if (TStoppedChild::Inside()) {
    ASSERT_TRUE(RegisterLumivueLoaders());
    TWorker t;
    t.W.Move({source + "/a.png"}, target);
    t.Finish(1);
    return;
  }
  QTemporaryDir shm(QStringLiteral("/dev/shm/lumivue-test-XXXXXX"));
  struct stat a {
  }, b{};
  ::stat(QFile::encodeName(Dir.path()).constData(), &a);
  const bool otherFileSystem =
      shm.isValid() && ::stat(QFile::encodeName(shm.path()).constData(), &b) == 0 && a.st_dev != b.st_dev;
  struct TCase {
    const char *What;
    bool Across;
    const char *Stop, *Call, *Name;  // the call is stopped at when one of its paths ends in Name
  } const cases[] = {
      {"same file system, the sidecar's copy written", false, "ZEL_STOP_AFTER", "fsync", "/dst/"},
      {"same file system, before the picture moves", false, "ZEL_STOP_BEFORE", "renameat2", "/dst/a.png"},
      {"same file system, before the sidecar's source goes", false, "ZEL_STOP_BEFORE", "unlink",
       "/src/a.xmp"},
      {"same file system, the sidecar's source renamed", false, "ZEL_STOP_BEFORE", "renameat2", "/src/a.xmp"},
      {"another file system, the sidecar's copy written", true, "ZEL_STOP_AFTER", "fsync", "/dst/"},
      {"another file system, before the picture's source goes", true, "ZEL_STOP_BEFORE", "unlink",
       "/src/a.png"},
      {"another file system, before the sidecar's source goes", true, "ZEL_STOP_BEFORE", "unlink",
       "/src/a.xmp"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Across && !otherFileSystem) continue;  // no second file system here
    QTemporaryDir sourceDir, targetDir(c.Across ? shm.path() + "/t-XXXXXX" : Dir.filePath("t-XXXXXX"));
    const QString src = sourceDir.filePath("src"), dst = targetDir.filePath("dst");
    ASSERT_TRUE(QDir().mkpath(src) && QDir().mkpath(dst));
    WriteNamed(src, {"a.png", "a.xmp"});
    TStoppedChild mover;
    const bool stopped = mover.Start(
        {{QLatin1String(c.Stop), QStringLiteral("%1:%2").arg(QLatin1String(c.Call), QLatin1String(c.Name))},
         {"ZEL_TEST_SOURCE", src},
         {"ZEL_TEST_TARGET", dst}});
    mover.Kill();
    // Wherever the picture is, its sidecar is beside it.
    for (const QString &folder : {src, dst}) {
      const QMap<QString, QByteArray> files = Contents(folder);
      if (files.contains("a.png")) {
        EXPECT_EQ(files.value("a.xmp"), "a.xmp")
            << (stopped ? "stopped in " : "not stopped, ended in ") << folder.toStdString() << ": "
            << QStringList(files.keys()).join(' ').toStdString();
      }
    }
    EXPECT_TRUE(Contents(src).contains("a.png") || Contents(dst).contains("a.png")) << "the picture was lost";
  }
}

// A card (CardMount.h) to move, copy and rename on.
struct LumivueCard : LumivueFiles {
  using TFiles = QMap<QString, QByteArray>;
  TCardMount card;
  void SetUp() override {
    ASSERT_TRUE(RegisterLumivueLoaders());
    ZEL_CARD_OR_SKIP(card);
  }
};

// On a card, where names ignore case, a new letter case (F2) renames the file
// itself: nothing is asked about or replaced, and its sidecar takes the new
// case too rather than being removed as a copy of itself.
TEST_F(LumivueCard, ANewLetterCaseRenamesThePictureAndItsSidecar) {
  struct TCase {
    const char *What;
    QStringList Files;
    QString From, To;
    TFiles After;
  } const cases[] = {
      {"a picture and its sidecar",
       {"img_0001.jpg", "img_0001.xmp"},
       "img_0001.jpg",
       "IMG_0001.jpg",
       {{"IMG_0001.jpg", "img_0001.jpg"}, {"IMG_0001.xmp", "img_0001.xmp"}}},
      {"the JPEG of a raw file",
       {"img_0002.jpg", "img_0002.tif", "img_0002.xmp"},
       "img_0002.jpg",
       "IMG_0002.jpg",
       {{"IMG_0002.jpg", "img_0002.jpg"},
        {"img_0002.tif", "img_0002.tif"},
        {"IMG_0002.xmp", "img_0002.xmp"}}},
      {"the extension alone", {"a.jpg", "a.xmp"}, "a.jpg", "a.JPG", {{"a.JPG", "a.jpg"}, {"a.xmp", "a.xmp"}}},
      {"a folder",
       {"dcim/a.jpg", "dcim/a.xmp"},
       "dcim",
       "DCIM",
       {{"DCIM/a.jpg", "dcim/a.jpg"}, {"DCIM/a.xmp", "dcim/a.xmp"}}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    const QString dir = card.Folder() + "/" + QString::fromLatin1(c.What).replace(' ', '_');
    WriteNamed(dir, c.Files);
    TWorker t;
    ASSERT_EQ(t.W.Rename(dir + "/" + c.From, c.To), 1);
    ASSERT_TRUE(t.Finish(1));
    std::lock_guard g(t.Lock);
    EXPECT_EQ(t.Asked, 0);
    ASSERT_TRUE(t.Report);
    EXPECT_EQ(t.Report->Failed, QStringList());
    EXPECT_EQ(t.Report->Warnings, QStringList());
    EXPECT_EQ(Tree(dir), c.After) << "on a card mounted by " << card.How().toStdString();
  }
}

// Names that a card takes for one (they differ only in case) never replace
// each other in one move or copy: the first comes, the later stays where it
// was, said so, without a question. A file already on the card is asked
// about by the name it has there.
TEST_F(LumivueCard, NamesItTakesForOneNeverReplaceEachOther) {
  struct TCase {
    const char *What;
    TTransferKind Kind;
    QStringList Files, OnCard;  // in src, on the card
    QStringList Chosen;
    QStringList Asked;  // names on the card
    TFiles Src, Card;
    int Failed;
  } const cases[] = {
      {"two pictures with their sidecars",
       TTransferKind::Move,
       {"IMG_0001.JPG", "IMG_0001.xmp", "img_0001.jpg", "img_0001.xmp"},
       {},
       {"IMG_0001.JPG", "img_0001.jpg"},
       {},
       {{"img_0001.jpg", "img_0001.jpg"}, {"img_0001.xmp", "img_0001.xmp"}},
       {{"IMG_0001.JPG", "IMG_0001.JPG"}, {"IMG_0001.xmp", "IMG_0001.xmp"}},
       1},
      {"a copy",
       TTransferKind::Copy,
       {"IMG_0001.JPG", "img_0001.jpg"},
       {},
       {"IMG_0001.JPG", "img_0001.jpg"},
       {},
       {{"IMG_0001.JPG", "IMG_0001.JPG"}, {"img_0001.jpg", "img_0001.jpg"}},
       {{"IMG_0001.JPG", "IMG_0001.JPG"}},
       1},
      {"a folder's files",
       TTransferKind::Move,
       {"album/A.jpg", "album/a.jpg"},
       {},
       {"album"},
       {},
       {{"album/a.jpg", "album/a.jpg"}},
       {{"album/A.jpg", "album/A.jpg"}},
       1},
      {"a picture on the card already",
       TTransferKind::Move,
       {"img_0002.jpg"},
       {"IMG_0002.JPG"},
       {"img_0002.jpg"},
       {"IMG_0002.JPG"},
       {{"img_0002.jpg", "img_0002.jpg"}},
       {{"IMG_0002.JPG", "IMG_0002.JPG"}},
       0},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    QTemporaryDir dir;
    const QString src = dir.filePath("src"),
                  dst = card.Folder() + "/" + QString::fromLatin1(c.What).replace(' ', '_');
    ASSERT_TRUE(QDir().mkpath(src) && QDir().mkpath(dst));
    WriteNamed(src, c.Files);
    WriteNamed(dst, c.OnCard);
    QStringList chosen;
    for (const QString &name : c.Chosen) chosen << src + '/' + name;
    TWorker t;
    const int queued = c.Kind == TTransferKind::Move ? t.W.Move(chosen, dst) : t.W.Copy(chosen, dst);
    ASSERT_GT(queued, 0);
    ASSERT_TRUE(t.Finish(queued));
    std::lock_guard g(t.Lock);
    QStringList asked;
    for (const QStringList &names : t.AskedAbout)
      for (const QString &name : names) asked << QDir(dst).relativeFilePath(name);
    EXPECT_EQ(asked, c.Asked);
    ASSERT_TRUE(t.Report);
    EXPECT_EQ(t.Report->Failed.size(), c.Failed) << t.Report->Failed.join('\n').toStdString();
    EXPECT_EQ(Tree(src), c.Src);
    EXPECT_EQ(Tree(dst), c.Card) << "on a card mounted by " << card.How().toStdString();
  }
}

// A folder moved to another file system (a card, or /dev/shm) and killed at
// each step: every picture on either side has its own sidecar beside it,
// and the folder made on the target has its source's mode from the start.
TEST_F(LumivueFiles, AFolderMoveKilledAtEachStepKeepsPairsAndItsMode) {
  if (TStoppedChild::Inside()) return MoveAsTheChild({});
  ASSERT_TRUE(RegisterLumivueLoaders());
  TCardMount card;
  QTemporaryDir shm(QStringLiteral("/dev/shm/lumivue-test-XXXXXX"));
  QList<QPair<QString, QString>> targets;  // what, folder
  if (card.Mounted()) targets.append({"a card mounted by " + card.How(), card.Folder()});
  if (OnAnotherFileSystem(shm, Dir.path())) targets.append({"/dev/shm", shm.path()});
  if (targets.isEmpty()) GTEST_SKIP() << "no second file system here: " << card.Why().toStdString();
  const char *const stops[][2] = {
      {"ZEL_STOP_BEFORE", "unlink:/album/a.png"},  // the first picture copied
      {"ZEL_STOP_BEFORE", "unlink:/album/a.xmp"},  // its sidecar's source next
      {"ZEL_STOP_BEFORE", "unlink:/album/c.jpg"},  // a JPEG and its raw file share a sidecar
      {"ZEL_STOP_BEFORE", "unlink:/album/c.xmp"},
  };
  int n = 0;
  for (const auto &[what, folder] : targets) {
    for (const auto &stop : stops) {
      SCOPED_TRACE(what.toStdString() + ", " + stop[1]);
      const QString src = Path(QStringLiteral("src%1/album").arg(n)),
                    dst = folder + QStringLiteral("/dst%1").arg(n);
      ++n;
      ASSERT_TRUE(QDir().mkpath(src) && QDir().mkpath(dst));
      WriteNamed(src, {"a.png", "a.xmp", "b.png", "c.jpg", "c.tif", "c.xmp"});
      ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), 0750), 0);
      TStoppedChild mover;
      const bool stopped = mover.Start({{QLatin1String(stop[0]), QLatin1String(stop[1])},
                                        {"ZEL_TEST_SOURCE", src},
                                        {"ZEL_TEST_TARGET", dst}});
      mover.Kill();
      EXPECT_TRUE(stopped) << mover.Output().toStdString();
      for (const QString &side : {src, dst + "/album"}) {
        const QMap<QString, QByteArray> files = Contents(side);
        for (const QString picture : {"a.png", "c.jpg", "c.tif"}) {
          if (files.contains(picture)) {
            EXPECT_EQ(files.value(picture.left(1) + ".xmp"), (picture.left(1) + ".xmp").toUtf8())
                << picture.toStdString() << " without its sidecar in " << side.toStdString() << ": "
                << QStringList(files.keys()).join(' ').toStdString();
          }
        }
      }
      for (const QString name : {"a.png", "b.png", "c.jpg", "c.tif"})
        EXPECT_TRUE(QFile::exists(src + "/" + name) || QFile::exists(dst + "/album/" + name))
            << name.toStdString();
      struct stat made {};
      if (what == "/dev/shm" && ::stat(QFile::encodeName(dst + "/album").constData(), &made) == 0) {
        EXPECT_EQ(made.st_mode & 07777, 0750u) << "the folder made on the target";
      }
    }
  }
}

// A folder move to another file system that stops at a picture (here a
// folder in its way) leaves that picture's pair whole where it was, and
// says what stayed.
TEST_F(LumivueFiles, AFolderMoveStoppedAtAPictureKeepsItsPairWhole) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  QTemporaryDir shm(QStringLiteral("/dev/shm/lumivue-test-XXXXXX"));
  if (!OnAnotherFileSystem(shm, Dir.path())) GTEST_SKIP() << "/dev/shm is no second file system here";
  const QString album = Path("album");
  WriteNamed(album, {"a.png", "a.xmp", "b.png", "b.xmp"});
  ASSERT_TRUE(QDir().mkpath(shm.path() + "/album/a.png"));
  TWorker t;
  t.Answers = {EAF_OVERRITE};  // merging into the album folder there
  ASSERT_EQ(t.W.Move(QStringList{album}, shm.path()), 1);
  ASSERT_TRUE(t.Finish(1));
  std::lock_guard g(t.Lock);
  EXPECT_EQ(Tree(album), (QMap<QString, QByteArray>{{"a.png", "a.png"}, {"a.xmp", "a.xmp"}}));
  EXPECT_EQ(Tree(shm.path() + "/album"), (QMap<QString, QByteArray>{{"b.png", "b.png"}, {"b.xmp", "b.xmp"}}));
  ASSERT_TRUE(t.Report);
  EXPECT_EQ(t.Report->Warnings,
            QStringList{"\"" + IsolatedText(album) + "\" was moved in part: 2 of 4 files are in \"" +
                        IsolatedText(shm.path() + "/album") +
                        "\" now; these stayed where they were: " + album + "/a.png, " + album + "/a.xmp"});
}

// A move over a picture ("Yes") killed at each step: under either name,
// in either folder, a picture is beside its own sidecar (or none when it
// had none), never the other's, and the new picture is not lost.
TEST_F(LumivueFiles, AMoveOverAPictureKilledAtEachStepKeepsEachWithItsOwnSidecar) {
  if (TStoppedChild::Inside()) return MoveAsTheChild({EAF_OVERRITE, EAF_OVERRITE, EAF_OVERRITE});
  QTemporaryDir shm(QStringLiteral("/dev/shm/lumivue-test-XXXXXX"));
  const bool otherFileSystem = OnAnotherFileSystem(shm, Dir.path());
  struct TCase {
    const char *What;
    bool NewSidecar, OldSidecar, Across, Folder;  // Folder: album merged into an album there
    const char *Stop, *At;
  } const cases[] = {
      {"both pairs, the new sidecar placed", true, true, false, false, "ZEL_STOP_AFTER",
       "renameat2:/dst/a.xmp"},
      {"both pairs, before the picture moves", true, true, false, false, "ZEL_STOP_BEFORE",
       "renameat2:/src/a.png"},
      {"both pairs, before the source's sidecar goes", true, true, false, false, "ZEL_STOP_BEFORE",
       "unlink:/src/a.xmp"},
      {"both pairs, before the replaced go", true, true, false, false, "ZEL_STOP_BEFORE",
       "unlink:/.zel-replaced-"},
      {"over a picture alone, before the picture moves", true, false, false, false, "ZEL_STOP_BEFORE",
       "renameat2:/src/a.png"},
      {"a picture alone over a pair, before the old sidecar goes", false, true, false, false,
       "ZEL_STOP_BEFORE", "unlink:/dst/a.xmp"},
      {"a picture alone over a pair, before the picture moves", false, true, false, false, "ZEL_STOP_BEFORE",
       "renameat2:/src/a.png"},
      {"across, both pairs, the new sidecar placed", true, true, true, false, "ZEL_STOP_AFTER",
       "renameat2:/dst/a.xmp"},
      {"across, both pairs, before the source goes", true, true, true, false, "ZEL_STOP_BEFORE",
       "unlink:/src/a.png"},
      {"across, a picture alone over a pair", false, true, true, false, "ZEL_STOP_BEFORE",
       "unlink:/dst/a.xmp"},
      {"merged, before the picture there is replaced", true, true, false, true, "ZEL_STOP_BEFORE",
       "renameat2:/dst/album/a.png"},
      {"merged, the picture there put aside", true, true, false, true, "ZEL_STOP_AFTER",
       "renameat2:/dst/album/a.png"},
      {"merged, before the source goes", true, true, false, true, "ZEL_STOP_BEFORE",
       "unlink:/src/album/a.png"},
      {"merged, before the replaced go", true, true, false, true, "ZEL_STOP_BEFORE",
       "unlink:/.zel-replaced-"},
      {"merged across, before the picture there is replaced", true, true, true, true, "ZEL_STOP_BEFORE",
       "renameat2:/dst/album/a.png"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Across && !otherFileSystem) continue;  // no second file system here
    QTemporaryDir sourceDir, targetDir(c.Across ? shm.path() + "/t-XXXXXX" : Dir.filePath("t-XXXXXX"));
    const QString album = c.Folder ? "/album" : "";
    const QString src = sourceDir.filePath("src") + album, dst = targetDir.filePath("dst") + album;
    Write(src + "/a.png", "new");
    Write(dst + "/a.png", "old");
    if (c.NewSidecar) Write(src + "/a.xmp", "new sidecar");
    if (c.OldSidecar) Write(dst + "/a.xmp", "old sidecar");
    const QMap<QByteArray, QByteArray> own{{"new", c.NewSidecar ? "new sidecar" : "<missing>"},
                                           {"old", c.OldSidecar ? "old sidecar" : "<missing>"}};
    TStoppedChild mover;
    const bool stopped = mover.Start({{QLatin1String(c.Stop), QLatin1String(c.At)},
                                      {"ZEL_TEST_SOURCE", c.Folder ? src : src + "/a.png"},
                                      {"ZEL_TEST_TARGET", targetDir.filePath("dst")}});
    mover.Kill();
    bool found = false;
    for (const QString &folder : {src, dst}) {
      const QByteArray picture = Read(folder + "/a.png");
      if (picture == "<missing>") continue;
      found = found || picture == "new";
      EXPECT_EQ(Read(folder + "/a.xmp"), own.value(picture))
          << "the " << picture.toStdString() << " picture in " << folder.toStdString()
          << (stopped ? " (stopped)" : " (not stopped: the move ended)");
    }
    EXPECT_TRUE(found) << "the new picture was lost";
  }
}

// A link moved or copied onto the picture it leads to is refused, "Yes" or
// not: the picture and its sidecar stay as they were (not replaced by a
// link that leads to itself), and so does the link. The same where the
// sidecar beside the link is a link to the picture's sidecar too.
TEST_F(LumivueFiles, ALinkOntoThePictureItLeadsToIsRefused) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  struct TCase {
    const char *What;
    bool Absolute;
    TTransferKind Kind;
    bool SidecarLink;
  } const cases[] = {
      {"a relative link moved", false, TTransferKind::Move, false},
      {"an absolute link moved", true, TTransferKind::Move, false},
      {"a relative link copied", false, TTransferKind::Copy, false},
      {"an absolute link copied", true, TTransferKind::Copy, false},
      {"relative links to the pair moved", false, TTransferKind::Move, true},
      {"absolute links to the pair moved", true, TTransferKind::Move, true},
      {"relative links to the pair copied", false, TTransferKind::Copy, true},
      {"absolute links to the pair copied", true, TTransferKind::Copy, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    QTemporaryDir dir;
    const QString year = dir.filePath("2024"), best = dir.filePath("best");
    ASSERT_TRUE(QDir().mkpath(year) && QDir().mkpath(best));
    Write(year + "/IMG_1.jpg", "photo");
    Write(year + "/IMG_1.xmp", "sidecar");
    QStringList links{"IMG_1.jpg"};
    if (c.SidecarLink) links << "IMG_1.xmp";
    for (const QString &name : links)
      ASSERT_TRUE(QFile::link(c.Absolute ? year + "/" + name : "../2024/" + name, best + "/" + name));
    TWorker t;
    t.Answers = {EAF_OVERRITE, EAF_OVERRITE};
    const QStringList chosen{best + "/IMG_1.jpg"};
    ASSERT_EQ(c.Kind == TTransferKind::Move ? t.W.Move(chosen, year) : t.W.Copy(chosen, year), 1);
    ASSERT_TRUE(t.Finish(1));
    std::lock_guard g(t.Lock);
    ASSERT_TRUE(t.Report);
    EXPECT_EQ(t.Report->Failed.size(), 1) << "done: " << t.Report->Done.join(' ').toStdString();
    EXPECT_EQ(t.Report->Done.size() + t.Report->Kept.size(), 0);  // "0 of 1 items were moved"
    EXPECT_TRUE(t.Report->Failed.join('\n').contains(
        c.Kind == TTransferKind::Move ? "cannot be moved onto itself" : "cannot be copied onto itself"))
        << t.Report->Failed.join('\n').toStdString();
    EXPECT_EQ(Entries(year), QStringList({"IMG_1.jpg", "IMG_1.xmp"}));
    EXPECT_EQ(Read(year + "/IMG_1.jpg"), "photo");
    EXPECT_EQ(Read(year + "/IMG_1.xmp"), "sidecar");
    EXPECT_FALSE(QFileInfo(year + "/IMG_1.jpg").isSymLink());
    EXPECT_FALSE(QFileInfo(year + "/IMG_1.xmp").isSymLink());
    EXPECT_EQ(Entries(best), links);
    for (const QString &name : links) EXPECT_EQ(Read(best + "/" + name), Read(year + "/" + name));
  }
}

// A transfer over a pair killed after it set what it replaces aside (and
// the temporary step of a new letter case on a card): the next write in
// the folder gives the old pair its names back when the new picture never
// came, or leaves the new pair whole; nothing stays hidden, and the new
// picture is not lost.
TEST_F(LumivueFiles, AReplaceKilledAfterSettingAsideIsPutRightByTheNextWrite) {
  if (TStoppedChild::Inside()) return TransferAsTheChild();
  ASSERT_TRUE(RegisterLumivueLoaders());
  TCardMount card(TCardMount::ExFat, TCardMount::Fuse);
  QStringList notMounted;  // the card's rows are left out, said so
  struct TCase {
    const char *What;
    const char *Kind;
    bool NewSidecar, Folder, OnCard;
    const char *Stop, *At;
  } const cases[] = {
      {"a move over a pair, after the picture went aside", "move", true, false, false, "ZEL_STOP_AFTER",
       "renameat2:/dst/a.png"},
      {"a move over a pair, after the sidecar went aside", "move", true, false, false, "ZEL_STOP_AFTER",
       "renameat2:/dst/a.xmp"},
      {"a copy over a pair, after the picture went aside", "copy", true, false, false, "ZEL_STOP_AFTER",
       "renameat2:/dst/a.png"},
      {"a picture alone over a pair, after the sidecar went aside", "move", false, false, false,
       "ZEL_STOP_AFTER", "renameat2:/dst/a.xmp"},
      {"a move over a pair, before what went aside goes", "move", true, false, false, "ZEL_STOP_BEFORE",
       "unlink:/.zel-replaced-"},
      {"a folder merged, after the picture went aside", "move", true, true, false, "ZEL_STOP_AFTER",
       "renameat2:/dst/album/a.png"},
      {"a folder merged, after the sidecar went aside", "move", true, true, false, "ZEL_STOP_AFTER",
       "renameat2:/dst/album/a.xmp"},
      {"a folder merged onto a card, after the picture went aside", "move", true, true, true,
       "ZEL_STOP_AFTER", "rename:/dst/album/a.png"},
      {"a folder merged onto a card, after the sidecar went aside", "move", true, true, true,
       "ZEL_STOP_AFTER", "rename:/dst/album/a.xmp"},
  };
  int n = 0;
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.What) + (c.OnCard ? " (" + card.What().toStdString() + ")" : ""));
    if (c.OnCard && !CardMountedOrNoted(card, notMounted)) continue;
    QTemporaryDir sourceDir;
    const QString root = c.OnCard ? card.Folder() + QStringLiteral("/t%1").arg(n++)
                                  : Dir.filePath(QStringLiteral("t%1").arg(n++));
    const QString album = c.Folder ? "/album" : "";
    const QString src = sourceDir.filePath("src") + album, dst = root + "/dst" + album;
    Write(src + "/a.png", "new");
    Write(dst + "/a.png", "old");
    Write(dst + "/a.xmp", "old sidecar");
    if (c.NewSidecar) Write(src + "/a.xmp", "new sidecar");
    TStoppedChild mover;
    const bool stopped = mover.Start({{QLatin1String(c.Stop), QLatin1String(c.At)},
                                      {"ZEL_TEST_KIND", QLatin1String(c.Kind)},
                                      {"ZEL_TEST_SOURCE", c.Folder ? src : src + "/a.png"},
                                      {"ZEL_TEST_TARGET", root + "/dst"}});
    mover.Kill();
    EXPECT_TRUE(stopped) << mover.Output().toStdString();
    // The next write in the folder.
    QString why;
    ASSERT_TRUE(ReplaceFileContents(dst + "/other.txt", "other", &why)) << why.toStdString();
    if (c.OnCard) {
      EXPECT_TRUE(card.Remount(&why)) << why.toStdString();
    }
    QMap<QString, QByteArray> there = Contents(dst);
    there.remove("other.txt");
    const QMap<QString, QByteArray> oldPair{{"a.png", "old"}, {"a.xmp", "old sidecar"}};
    QMap<QString, QByteArray> newPair{{"a.png", "new"}};
    if (c.NewSidecar) newPair.insert("a.xmp", "new sidecar");
    EXPECT_TRUE(there == oldPair || there == newPair) << QStringList(there.keys()).join(' ').toStdString();
    EXPECT_EQ(HiddenWork(dst), QStringList());
    EXPECT_EQ(HiddenWork(src), QStringList());
    EXPECT_TRUE(Read(src + "/a.png") == "new" || there.value("a.png") == "new") << "the new picture was lost";
  }
  if (!notMounted.isEmpty()) RecordProperty("card_rows_left_out", notMounted.first().toStdString());
}

// A copy or a move over a pair ("Yes") killed after each of its steps
// (every rename, flush and removal in either folder), then the same
// transfer again with "Yes": the target holds the new pair, never the new
// picture with the old sidecar, and nothing hidden; the source keeps its
// pair (a copy) or what of it has not gone (a move: nothing, or the
// sidecar its picture left behind with a copy of it). From source (a card,
// or the local disk for nullptr) to target; the card is checked by fsck at
// the end of each kind. Rows go to the report under key.
namespace {

void KillEachStepThenRepeat(const QString &key, const QString &where, TCardMount *source, TCardMount *target,
                            const QString &localFolder) {
  using TFiles = QMap<QString, QByteArray>;
  const TFiles newPair{{"X.jpg", "new"}, {"X.xmp", "new sidecar"}};
  int row = 0;
  for (const char *kind : {"copy", "move"}) {
    const std::string what = std::string("a ") + kind + " " + where.toStdString();
    if (target)
      ::testing::Test::RecordProperty(QStringLiteral("%1%2").arg(key).arg(row).toStdString(),
                                      what + ": " + target->What().toStdString());
    int steps = 0;
    for (int step = 1; step < 200; ++step) {
      SCOPED_TRACE(what + ", killed after step " + std::to_string(step));
      const QString base = QStringLiteral("/r%1-%2").arg(row).arg(step);
      const QString src = (source ? source->Folder() : localFolder) + base + "/killed-transfer-src",
                    dst = (target ? target->Folder() : localFolder) + base + "/killed-transfer-dst";
      Write(src + "/X.jpg", "new");
      Write(src + "/X.xmp", "new sidecar");
      Write(dst + "/X.jpg", "old");
      Write(dst + "/X.xmp", "old sidecar");
      TStoppedChild mover;
      const bool stopped = mover.Start({{"ZEL_STOP_AFTER", "*:/killed-transfer-"},
                                        {"ZEL_STOP_NTH", QString::number(step)},
                                        {"ZEL_TEST_KIND", QLatin1String(kind)},
                                        {"ZEL_TEST_SOURCE", src + "/X.jpg"},
                                        {"ZEL_TEST_TARGET", dst}});
      if (!stopped) {
        // The transfer ran to its end: every step before was killed.
        EXPECT_TRUE(mover.Finish()) << mover.Output().constData();
        EXPECT_EQ(Contents(dst), newPair);
        steps = step - 1;
        break;
      }
      mover.Kill();
      TWorker t;
      t.Answers = {EAF_OVERRITE, EAF_OVERRITE, EAF_OVERRITE, EAF_OVERRITE};
      const int queued = QLatin1String(kind) == "copy" ? t.W.Copy(QStringList{src + "/X.jpg"}, dst)
                                                       : t.W.Move(QStringList{src + "/X.jpg"}, dst);
      ASSERT_TRUE(t.Finish(queued));
      EXPECT_EQ(Contents(dst), newPair);
      const TFiles left = Contents(src);
      if (QLatin1String(kind) == "copy") {
        EXPECT_EQ(left, newPair);
      } else {
        const TFiles sidecarLeft{{"X.xmp", "new sidecar"}};
        EXPECT_TRUE(left.isEmpty() || left == sidecarLeft)
            << QStringList(left.keys()).join(' ').toStdString();
      }
    }
    EXPECT_GT(steps, 3) << "the transfer was not stopped at its steps";
    std::printf("[ MEASURE  ] %s: killed after each of %d steps\n", what.c_str(), steps);
    if (target) {
      QString why;
      EXPECT_TRUE(target->Remount(&why)) << why.toStdString();
    }
    ++row;
  }
}

// Within a card of kind, and from the local disk onto it.
void KillEachStepThenRepeatOnACard(TCardMount::TKind kind, const QString &localFolder) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  TCardMount card(kind, TCardMount::Fuse);
  ZEL_CARD_OR_SKIP(card);
  const QString name = kind == TCardMount::Fat ? "FAT" : "exFAT",
                key = kind == TCardMount::Fat ? "fat_card" : "exfat_card";
  KillEachStepThenRepeat(key, "within a " + name + " card", &card, &card, localFolder);
  KillEachStepThenRepeat(key + "_onto", "from the local disk onto a " + name + " card", nullptr, &card,
                         localFolder);
}

}  // namespace

TEST_F(LumivueFiles, AReplaceKilledAtEachStepThenRepeatedGivesTheNewPairWhole) {
  if (TStoppedChild::Inside()) return TransferAsTheChild();
  ASSERT_TRUE(RegisterLumivueLoaders());
  KillEachStepThenRepeat(QString(), QStringLiteral("on the local disk"), nullptr, nullptr, Dir.path());
}

// The same on cards through FUSE: within the card, and from the local disk
// onto it.
// Off: fusefat itself loops without end, its lock held, after some of these
// steps on a loaded machine, and every user of a FUSE mount then waits on
// it (exFAT and the local disk keep the case).
TEST_F(LumivueFiles, DISABLED_AReplaceOnAFatCardKilledAtEachStepThenRepeatedGivesTheNewPairWhole) {
  if (TStoppedChild::Inside()) return TransferAsTheChild();
  KillEachStepThenRepeatOnACard(TCardMount::Fat, Dir.path());
}

TEST_F(LumivueFiles, AReplaceOnAnExFatCardKilledAtEachStepThenRepeatedGivesTheNewPairWhole) {
  if (TStoppedChild::Inside()) return TransferAsTheChild();
  KillEachStepThenRepeatOnACard(TCardMount::ExFat, Dir.path());
}

// A new letter case on a card, killed in its temporary step (the sidecar's,
// or the picture's): after the next write in the folder the pair has its
// names (old or new), nothing is hidden, and the card is whole.
TEST_F(LumivueFiles, ANewLetterCaseKilledInItsTemporaryStepIsPutRightByTheNextWrite) {
  if (TStoppedChild::Inside()) return TransferAsTheChild();
  ASSERT_TRUE(RegisterLumivueLoaders());
  QStringList notMounted;
  for (const TCardMount::TKind kind : {TCardMount::Fat, TCardMount::ExFat}) {
    TCardMount card(kind, TCardMount::Fuse);
    if (!CardMountedOrNoted(card, notMounted)) continue;
    for (const char *at : {"rename:/img_1.xmp", "rename:/img_1.jpg"}) {
      SCOPED_TRACE(card.What().toStdString() + ", stopped after " + at);
      const QString dir = card.Folder() + "/" + QString::fromLatin1(at).mid(14);
      Write(dir + "/img_1.jpg", "picture");
      Write(dir + "/img_1.xmp", "sidecar");
      TStoppedChild renamer;
      const bool stopped = renamer.Start({{"ZEL_STOP_AFTER", QLatin1String(at)},
                                          {"ZEL_TEST_KIND", "rename"},
                                          {"ZEL_TEST_SOURCE", dir + "/img_1.jpg"},
                                          {"ZEL_TEST_TARGET", "IMG_1.jpg"}});
      renamer.Kill();
      EXPECT_TRUE(stopped) << renamer.Output().toStdString();
      QString why;
      ASSERT_TRUE(ReplaceFileContents(dir + "/other.txt", "other", &why)) << why.toStdString();
      EXPECT_TRUE(card.Remount(&why)) << why.toStdString();
      QMap<QString, QByteArray> there;
      for (const QString &name : Entries(dir))
        if (name != "other.txt") there.insert(name.toLower(), Read(dir + "/" + name));
      EXPECT_EQ(there, (QMap<QString, QByteArray>{{"img_1.jpg", "picture"}, {"img_1.xmp", "sidecar"}}));
      EXPECT_TRUE(Entries(dir).contains("img_1.jpg") || Entries(dir).contains("IMG_1.jpg"))
          << Entries(dir).join(' ').toStdString();
    }
  }
  if (notMounted.size() == 2) GTEST_SKIP() << notMounted.join("; ").toStdString();
  if (!notMounted.isEmpty()) RecordProperty("card_rows_left_out", notMounted.first().toStdString());
}

// Cards through FUSE (fusefat, mount.exfat-fuse), each step checked by
// unmounting, fsck and mounting again: a new letter case (F2) keeps the
// pair, a name FAT cannot hold is refused with that reason and the pair
// stays, a pair copied in arrives whole, a rating is written though the
// file system keeps no permissions, and a folder moved off the card keeps
// each picture's sidecar, "IMG_1.XMP" as well as "IMG_1.xmp", where it
// lands.
TEST_F(LumivueFiles, CardsThroughFuseKeepEveryPhotoAndRating) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  SetUpdateXmpRatings(true);
  const QByteArray photo = Read(MakeJpeg(Path("photo.jpg"), 64, 48, 1));
  enum TStep { CaseOnly, NotHeld, NotHeldAlone, CopyIn, Rate, MoveOutUpper, MoveOutLower };
  struct TCase {
    const char *What;
    TStep Step;
  } const cases[] = {
      {"a new letter case", CaseOnly},
      {"a name FAT cannot hold", NotHeld},
      {"a name FAT cannot hold, a picture alone", NotHeldAlone},
      {"a pair copied in", CopyIn},
      {"a rating", Rate},
      {"a folder moved out with IMG_1.XMP", MoveOutUpper},
      {"a folder moved out with IMG_1.xmp", MoveOutLower},
  };
  QStringList notMounted;
  for (const TCardMount::TKind kind : {TCardMount::Fat, TCardMount::ExFat}) {
    TCardMount card(kind, TCardMount::Fuse);
    if (!CardMountedOrNoted(card, notMounted)) continue;
    int n = 0;
    for (const TCase &c : cases) {
      SCOPED_TRACE(std::string(c.What) + " on " + card.What().toStdString());
      RecordProperty(
          QStringLiteral("%1_card%2").arg(kind == TCardMount::Fat ? "fat" : "exfat").arg(n).toStdString(),
          card.What().toStdString());
      const QString dir = card.Folder() + QStringLiteral("/c%1").arg(n++);
      QTemporaryDir local;
      TWorker t;
      QMap<QString, QByteArray> onCard;  // what the card holds in dir at the end
      QString picture;                   // whose rating is 3 at the end, where it is
      switch (c.Step) {
        case CaseOnly:
          Write(dir + "/img_1.jpg", photo);
          Write(dir + "/img_1.xmp", kThreeStars);
          ASSERT_EQ(t.W.Rename(dir + "/img_1.jpg", "IMG_1.jpg"), 1);
          onCard = {{"IMG_1.jpg", photo}, {"IMG_1.xmp", kThreeStars}};
          picture = dir + "/IMG_1.jpg";
          break;
        case NotHeld:
          Write(dir + "/img_1.jpg", photo);
          Write(dir + "/img_1.xmp", kThreeStars);
          ASSERT_EQ(t.W.Rename(dir + "/img_1.jpg", "img:2.jpg"), 1);
          onCard = {{"img_1.jpg", photo}, {"img_1.xmp", kThreeStars}};
          picture = dir + "/img_1.jpg";
          break;
        case NotHeldAlone:
          Write(dir + "/p.jpg", photo);
          ASSERT_EQ(t.W.Rename(dir + "/p.jpg", "p:2.jpg"), 1);
          onCard = {{"p.jpg", photo}};
          break;
        case CopyIn:
          Write(local.filePath("IMG_1.jpg"), photo);
          Write(local.filePath("IMG_1.xmp"), kThreeStars);
          ASSERT_TRUE(QDir().mkpath(dir));
          ASSERT_EQ(t.W.Copy(QStringList{local.filePath("IMG_1.jpg")}, dir), 1);
          onCard = {{"IMG_1.jpg", photo}, {"IMG_1.xmp", kThreeStars}};
          picture = dir + "/IMG_1.jpg";
          break;
        case Rate:
          Write(dir + "/IMG_1.jpg", photo);
          t.W.Rate(dir + "/IMG_1.jpg", 3);
          picture = dir + "/IMG_1.jpg";
          break;
        case MoveOutUpper:
        case MoveOutLower:
          Write(dir + "/DCIM/IMG_1.JPG", photo);
          Write(dir + (c.Step == MoveOutUpper ? "/DCIM/IMG_1.XMP" : "/DCIM/IMG_1.xmp"), kThreeStars);
          ASSERT_EQ(t.W.Move(QStringList{dir + "/DCIM"}, local.path()), 1);
          picture = local.filePath("DCIM/IMG_1.JPG");
          break;
      }
      ASSERT_TRUE(t.Finish(c.Step == Rate ? 0 : 1));
      {
        std::lock_guard g(t.Lock);
        if (c.Step == NotHeld || c.Step == NotHeldAlone) {
          ASSERT_TRUE(t.Report);
          EXPECT_EQ(t.Report->Failed.size(), 1);
          EXPECT_TRUE(t.Report->Failed.join('\n').contains(
              c.Step == NotHeld ? "cannot hold the name \"\u2068img:2.jpg\u2069\""
                                : "cannot hold the name \"\u2068p:2.jpg\u2069\""))
              << t.Report->Failed.join('\n').toStdString();
        } else if (c.Step != Rate) {
          ASSERT_TRUE(t.Report);
          EXPECT_EQ(t.Report->Failed, QStringList());
          EXPECT_EQ(t.Report->Warnings, QStringList());
        }
      }
      QString why;
      EXPECT_TRUE(card.Remount(&why)) << why.toStdString();
      if (c.Step == Rate) {
        EXPECT_EQ(RatingOf(picture), 3);
        EXPECT_EQ(Entries(dir), QStringList{"IMG_1.jpg"});
        continue;
      }
      if (c.Step == MoveOutUpper || c.Step == MoveOutLower) {
        EXPECT_EQ(Tree(local.filePath("DCIM")),
                  (QMap<QString, QByteArray>{{"IMG_1.JPG", photo}, {"IMG_1.xmp", kThreeStars}}));
        EXPECT_EQ(Entries(dir), QStringList());
      } else {
        EXPECT_EQ(Contents(dir), onCard);
      }
      if (!picture.isEmpty()) {
        EXPECT_EQ(RatingOf(picture), 3);
      }
    }
  }
  if (notMounted.size() == 2) GTEST_SKIP() << notMounted.join("; ").toStdString();
  if (!notMounted.isEmpty()) RecordProperty("card_rows_left_out", notMounted.first().toStdString());
}

namespace {

// Where a link leads, as the system follows it.
QString LeadsTo(const QString &link) {
  return QFileInfo(link).canonicalFilePath();
}

// zeltool's rating of a picture, read as another program would.
int ZeltoolRating(const QString &picture) {
  QProcess p;
  p.start(QStringLiteral(ZEL_ZELTOOL), {QStringLiteral("meta"), picture});
  p.waitForFinished(60000);
  return QJsonDocument::fromJson(p.readAllStandardOutput())
      .object()
      .value(QStringLiteral("rating"))
      .toInt(-1);
}

}  // namespace

// A picture's sidecar that is a relative link into a metadata folder
// (P/X.jpg, P/X.xmp -> ../meta/X.xmp, three stars) goes with the picture
// as a link that still leads to that file: its text as it was where that
// still leads there, made anew from the new place where not (relative on
// one file system, absolute onto another), kept as it was where the folder
// it leads into travels with it. The link at the source goes with a move,
// the file it leads to stays, and the picture reads its stars at the new
// place, in the browser as in zeltool. A card holds no links: a move there
// leaves the picture with its sidecar and says why; a copy takes the file
// the link leads to, and says so.
TEST_F(LumivueFiles, ALinkedSidecarTravelsAsALinkThatStillLeadsToItsFile) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  QTemporaryDir shm(QStringLiteral("/dev/shm/lumivue-test-XXXXXX"));
  const bool otherFileSystem = OnAnotherFileSystem(shm, Dir.path());
  std::optional<TCardMount> fat, exfat;
  enum TWhere { Deeper, SameDepth, FolderDeeper, OtherFileSystem, FolderOut, TreeOut, FatCard, ExFatCard };
  struct TCase {
    const char *What;
    TWhere Where;
    TTransferKind Kind;
  } const cases[] = {
      {"a move a level deeper", Deeper, TTransferKind::Move},
      {"a copy a level deeper", Deeper, TTransferKind::Copy},
      {"a move to a folder of the same depth", SameDepth, TTransferKind::Move},
      {"its folder moved a level deeper", FolderDeeper, TTransferKind::Move},
      {"its folder copied a level deeper", FolderDeeper, TTransferKind::Copy},
      {"a move onto another file system", OtherFileSystem, TTransferKind::Move},
      {"its folder moved onto another file system", FolderOut, TTransferKind::Move},
      {"a tree with its metadata folder copied onto another file system", TreeOut, TTransferKind::Copy},
      {"a move onto a FAT card", FatCard, TTransferKind::Move},
      {"a copy onto a FAT card", FatCard, TTransferKind::Copy},
      {"a move onto an exFAT card", ExFatCard, TTransferKind::Move},
      {"a copy onto an exFAT card", ExFatCard, TTransferKind::Copy},
  };
  QStringList notMounted;
  int n = 0;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    ++n;
    const bool card = c.Where == FatCard || c.Where == ExFatCard;
    std::optional<TCardMount> &mount = c.Where == FatCard ? fat : exfat;
    if (card && !mount)
      mount.emplace(c.Where == FatCard ? TCardMount::Fat : TCardMount::ExFat, TCardMount::Fuse);
    if (card && !CardMountedOrNoted(*mount, notMounted)) continue;
    const bool across = c.Where == OtherFileSystem || c.Where == FolderOut || c.Where == TreeOut;
    if (across && !otherFileSystem) continue;
    if (card)
      RecordProperty(QStringLiteral("linked_sidecar_row%1").arg(n).toStdString(),
                     mount->What().toStdString());
    QTemporaryDir dir, out(across ? shm.path() + "/t-XXXXXX" : Dir.filePath("t-XXXXXX"));
    const QString tree = dir.filePath("tree"), p = tree + "/P", meta = tree + "/meta";
    ASSERT_TRUE(QDir().mkpath(p) && QDir().mkpath(meta));
    const QByteArray photo = Read(MakeJpeg(p + "/X.jpg", 40, 30, n));
    Write(meta + "/X.xmp", kThreeStars);
    ASSERT_TRUE(QFile::link("../meta/X.xmp", p + "/X.xmp"));
    const QString metaFile = LeadsTo(meta + "/X.xmp");
    QString target;   // the folder the command is given
    QString picture;  // where the picture is to be
    switch (c.Where) {
      case Deeper:
        target = tree + "/Q/deeper";
        picture = target + "/X.jpg";
        break;
      case SameDepth:
        target = tree + "/Q";
        picture = target + "/X.jpg";
        break;
      case FolderDeeper:
        target = tree + "/Q/deeper";
        picture = target + "/P/X.jpg";
        break;
      case OtherFileSystem:
        target = out.path();
        picture = target + "/X.jpg";
        break;
      case FolderOut:
        target = out.path();
        picture = target + "/P/X.jpg";
        break;
      case TreeOut:
        target = out.path();
        picture = target + "/tree/P/X.jpg";
        break;
      case FatCard:
      case ExFatCard:
        target = mount->Folder() + QStringLiteral("/r%1").arg(n);
        picture = target + "/X.jpg";
        break;
    }
    ASSERT_TRUE(QDir().mkpath(target));
    const QString chosen = c.Where == FolderOut || c.Where == FolderDeeper ? p
                           : c.Where == TreeOut                            ? tree
                                                                           : p + "/X.jpg";
    TWorker t;
    ASSERT_EQ(c.Kind == TTransferKind::Move ? t.W.Move(QStringList{chosen}, target)
                                            : t.W.Copy(QStringList{chosen}, target),
              1);
    ASSERT_TRUE(t.Finish(1));
    std::lock_guard g(t.Lock);
    ASSERT_TRUE(t.Report);
    const QString sidecar = QFileInfo(picture).path() + "/X.xmp";
    EXPECT_EQ(Read(metaFile), kThreeStars) << "the file the link leads to changed";
    if (card && c.Kind == TTransferKind::Move) {
      EXPECT_EQ(
          t.Report->Failed,
          QStringList{"\"" + IsolatedText(p + "/X.jpg") + "\" was not moved: its sidecar \"" +
                      IsolatedText(p + "/X.xmp") + "\" is a link, which the " +
                      (c.Where == FatCard ? "FAT" : "exFAT") + " card at \"" + IsolatedText(target) +
                      "\" cannot hold. It stays where it was with its sidecar; a copy takes along the file "
                      "the link leads to"});
      EXPECT_EQ(Entries(target), QStringList());
      EXPECT_EQ(Read(p + "/X.jpg"), photo);
      EXPECT_EQ(LeadsTo(p + "/X.xmp"), metaFile);
      continue;
    }
    EXPECT_EQ(t.Report->Failed, QStringList());
    EXPECT_EQ(Read(picture), photo);
    EXPECT_EQ(RatingOf(picture), 3);
    EXPECT_EQ(ZeltoolRating(picture), 3);
    if (card) {
      // A copy of what the link leads to, said so.
      EXPECT_FALSE(QFileInfo(sidecar).isSymLink());
      EXPECT_EQ(Read(sidecar), kThreeStars);
      EXPECT_EQ(
          t.Report->Warnings,
          QStringList{"The sidecar \"" + IsolatedText(p + "/X.xmp") + "\" is a link, which the " +
                      (c.Where == FatCard ? "FAT" : "exFAT") + " card at \"" + IsolatedText(target) +
                      "\" cannot hold: \"" + IsolatedText(sidecar) + "\" is a copy of the file it leads to"});
    } else {
      EXPECT_EQ(t.Report->Warnings, QStringList());
      ASSERT_TRUE(QFileInfo(sidecar).isSymLink());
      const QByteArray raw = [&] {
        char buffer[4096];
        const ssize_t got = ::readlink(QFile::encodeName(sidecar).constData(), buffer, sizeof buffer);
        return got < 0 ? QByteArray() : QByteArray(buffer, int(got));
      }();
      // Made anew a level deeper, and as it stands where it still leads
      // there (or travels with what it leads to).
      const QByteArray expected = c.Where == Deeper                            ? "../../meta/X.xmp"
                                  : c.Where == FolderDeeper                    ? "../../../meta/X.xmp"
                                  : c.Where == TreeOut || c.Where == SameDepth ? "../meta/X.xmp"
                                                                               : QFile::encodeName(metaFile);
      EXPECT_EQ(raw, expected);
      EXPECT_EQ(LeadsTo(sidecar), c.Where == TreeOut ? LeadsTo(target + "/tree/meta/X.xmp") : metaFile);
    }
    const bool sourceStays = c.Kind == TTransferKind::Copy;
    EXPECT_EQ(QFileInfo::exists(p + "/X.jpg"), sourceStays);
    EXPECT_EQ(QFileInfo(p + "/X.xmp").isSymLink(), sourceStays) << "the link stayed behind";
  }
  if (!notMounted.isEmpty()) RecordProperty("card_rows_left_out", notMounted.join("; ").toStdString());
}

// What a refused or failed transfer says, by what happened: a hard link of
// the picture already at the target is the picture itself; a full card
// (whose FUSE driver says "Operation not permitted", fusefat) is full; a
// link moved onto a card, which holds none, cannot go there. Each leaves
// the source as it was, and the card as it was.
TEST_F(LumivueFiles, ARefusedTransferSaysWhatHappened) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  enum TWhat { HardLink, FullCard, LinkOntoCard, RatingOnFullCard };
  struct TCase {
    const char *What;
    TWhat Kind;
    TTransferKind Transfer;
    TCardMount::TKind Card;
    const char *Says;  // %1 the source, %2 the target folder
  } const cases[] = {
      {"a move onto a hard link of the picture", HardLink, TTransferKind::Move, TCardMount::Fat,
       "\"%1\" cannot be moved onto itself"},
      {"a copy onto a hard link of the picture", HardLink, TTransferKind::Copy, TCardMount::Fat,
       "\"%1\" cannot be copied onto itself"},
      {"a copy onto a full FAT card", FullCard, TTransferKind::Copy, TCardMount::Fat,
       "\"%1\" was not copied: the FAT card at \"%2\" is full"},
      {"a move onto a full FAT card", FullCard, TTransferKind::Move, TCardMount::Fat,
       "\"%1\" was not moved: the FAT card at \"%2\" is full"},
      {"a copy onto a full exFAT card", FullCard, TTransferKind::Copy, TCardMount::ExFat,
       "\"%1\" was not copied: the exFAT card at \"%2\" is full"},
      {"a rating on a full FAT card", RatingOnFullCard, TTransferKind::Copy, TCardMount::Fat,
       "cannot write the new content of %1: the FAT card at %2 is full"},
      {"a link moved onto a FAT card", LinkOntoCard, TTransferKind::Move, TCardMount::Fat,
       "\"%1\" was not moved: the FAT card at \"%2\" cannot hold links"},
      {"a link moved onto an exFAT card", LinkOntoCard, TTransferKind::Move, TCardMount::ExFat,
       "\"%1\" was not moved: the exFAT card at \"%2\" cannot hold links"},
  };
  QStringList notMounted;
  int n = 0;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    ++n;
    std::optional<TCardMount> card;
    QTemporaryDir dir;
    QString source = dir.filePath("src/X.jpg"), target = dir.filePath("dst");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("src")) && QDir().mkpath(target));
    ASSERT_TRUE(MakeNoiseJpeg(source, 400, 300, quint32(n)));
    const QByteArray photo = Read(source);
    if (c.Kind == HardLink) {
      ASSERT_EQ(
          ::link(QFile::encodeName(source).constData(), QFile::encodeName(target + "/X.jpg").constData()), 0);
    } else {
      card.emplace(c.Card, TCardMount::Fuse);
      if (!CardMountedOrNoted(*card, notMounted)) continue;
      RecordProperty(QStringLiteral("texts_row%1").arg(n).toStdString(), card->What().toStdString());
      target = card->Folder() + "/dst";
      ASSERT_TRUE(QDir().mkpath(target));
    }
    if (c.Kind == LinkOntoCard) {
      ASSERT_TRUE(QFile::link("X.jpg", dir.filePath("src/latest.jpg")));
      source = dir.filePath("src/latest.jpg");
    }
    if (c.Kind == RatingOnFullCard) {
      source = target + "/X.jpg";
      Write(source, photo);
    }
    if (c.Kind == FullCard || c.Kind == RatingOnFullCard) {
      // Filled up to its last cluster.
      QFile fill(card->Folder() + "/fill");
      ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
      const QByteArray block(64 * 1024, 'f');
      while (fill.write(block) == block.size() && fill.flush()) {
      }
      fill.close();
    }
    const QMap<QString, QByteArray> onCard = card ? Tree(card->Folder()) : QMap<QString, QByteArray>();
    const QString says =
        QString::fromUtf8(c.Says).replace("%1", IsolatedText(source)).replace("%2", IsolatedText(target));
    if (c.Kind == RatingOnFullCard) {
      QProcess zeltool;
      zeltool.start(QStringLiteral(ZEL_ZELTOOL), {QStringLiteral("rate"), source, QStringLiteral("4")});
      ASSERT_TRUE(zeltool.waitForFinished(60000));
      EXPECT_EQ(zeltool.exitCode(), 1);
      // The tool's own words name the file as it is, on one line.
      const QString error = QString::fromUtf8(zeltool.readAllStandardError());
      const QString toolSays = QString::fromUtf8(c.Says).replace("%1", source).replace("%2", target);
      EXPECT_TRUE(error.contains(toolSays)) << error.toStdString();
      EXPECT_EQ(Tree(card->Folder()), onCard);
      continue;
    }
    TWorker t;
    ASSERT_EQ(c.Transfer == TTransferKind::Move ? t.W.Move(QStringList{source}, target)
                                                : t.W.Copy(QStringList{source}, target),
              1);
    ASSERT_TRUE(t.Finish(1));
    std::lock_guard g(t.Lock);
    ASSERT_TRUE(t.Report);
    EXPECT_EQ(t.Report->Failed, QStringList{says});
    EXPECT_EQ(t.Report->Done, QStringList());
    EXPECT_EQ(Read(dir.filePath("src/X.jpg")), photo);
    EXPECT_EQ(HiddenWork(dir.filePath("src")), QStringList());
    if (c.Kind == LinkOntoCard) {
      EXPECT_TRUE(QFileInfo(source).isSymLink());
    }
    if (card) {
      EXPECT_EQ(Tree(card->Folder()), onCard);
    } else {
      EXPECT_EQ(Entries(target), QStringList{"X.jpg"});
      EXPECT_EQ(HiddenWork(target), QStringList());
    }
  }
  if (!notMounted.isEmpty()) RecordProperty("card_rows_left_out", notMounted.join("; ").toStdString());
}

// Another program keeps a picture or its sidecar locked (flock -x P.jpg or
// P.xmp ...): a copy, a move within the disk, a move to another file system
// (a tmpfs, an exFAT card) and the trash each wait for it as a rating waits,
// then leave the pair as it is, naming the program; nothing arrives at the
// target. Once the program lets go, the same step goes through.
TEST_F(LumivueFiles, TransfersAndTheTrashWaitForWhatAnotherProgramHoldsThenLeaveThePair) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  const TFileAccessOn on(std::chrono::milliseconds(300));
  QTemporaryDir shm(QStringLiteral("/dev/shm/lumivue-test-XXXXXX"));
  QStringList notMounted;
  TCardMount card(TCardMount::ExFat, TCardMount::Fuse);
  const bool carded = CardMountedOrNoted(card, notMounted);
  enum TOp { Copy, Move, Trash };
  struct TRow {
    QString What;
    TOp Op;
    QString To;  // the target folder's parent, for a copy or move
  };
  QList<TRow> rows = {{"a copy", Copy, Dir.path()}, {"a move within the disk", Move, Dir.path()}, {"the trash", Trash, {}}};
  if (OnAnotherFileSystem(shm, Dir.path())) rows.append({"a move to a tmpfs", Move, shm.path()});
  if (carded) {
    rows.append({"a move to an exFAT card", Move, card.Folder()});
    rows.append({"a copy to an exFAT card", Copy, card.Folder()});
    RecordProperty("exfat_card", card.What().toStdString());
  }
  TWorker t;
  const QString trash = Home.DataHome() + "/Trash/files";
  int n = 0;
  for (const TRow &row : rows) {
    for (const bool sidecarHeld : {false, true}) {
      SCOPED_TRACE((row.What + (sidecarHeld ? ", the sidecar held" : ", the picture held")).toStdString());
      const QString from = Path(QStringLiteral("r%1").arg(n)), to = row.To + QStringLiteral("/to%1").arg(n);
      ++n;
      ASSERT_TRUE(QDir().mkpath(from));
      ASSERT_TRUE(QDir().mkpath(to));
      const QString picture = MakeJpeg(from + "/P.jpg", 64, 48, n), sidecar = from + "/P.xmp";
      Write(sidecar, kThreeStars);
      const QByteArray before = Read(picture);
      std::optional<TOtherProgramsLock> other(std::in_place, sidecarHeld ? sidecar : picture);
      ASSERT_TRUE(other->Holds()) << "flock (util-linux) did not take the lock";
      const QString holder = QStringLiteral("(%1, process %2)").arg(IsolatedText("flock")).arg(other->Pid());
      const auto run = [&](QString &why) {
        if (row.Op == Trash) return t.W.Delete(picture, &why);
        const int queued = row.Op == Copy ? t.W.Copy(QStringList{picture}, to) : t.W.Move(QStringList{picture}, to);
        if (queued != 1 || !t.Finish(1) || !t.Report) return false;
        why = t.Report->Failed.join(QLatin1Char('\n'));
        return why.isEmpty();
      };
      QString why;
      EXPECT_FALSE(run(why));
      EXPECT_TRUE(why.contains(holder)) << why.toStdString();
      EXPECT_TRUE(why.contains(IsolatedText(sidecarHeld ? sidecar : picture) + " is locked by another program"))
          << why.toStdString();
      EXPECT_EQ(Read(picture), before);
      EXPECT_EQ(Read(sidecar), kThreeStars);
      EXPECT_EQ(Entries(to), QStringList());
      EXPECT_FALSE(QFile::exists(trash + "/P.jpg") || QFile::exists(trash + "/P.xmp"));
      other.reset();
      EXPECT_TRUE(run(why)) << why.toStdString();
      if (row.Op == Trash) {
        EXPECT_EQ(Read(trash + "/P.jpg"), before);
        EXPECT_EQ(Read(trash + "/P.xmp"), kThreeStars);
        QDir(Home.DataHome() + "/Trash").removeRecursively();
      } else {
        EXPECT_EQ(Read(to + "/P.jpg"), before);
        EXPECT_EQ(Read(to + "/P.xmp"), kThreeStars);
        EXPECT_EQ(QFile::exists(picture), row.Op == Copy);
      }
    }
  }
  if (!notMounted.isEmpty()) RecordProperty("card_rows_left_out", notMounted.join("; ").toStdString());
}

// A writer of the suite stopped while it holds a picture (a zeltool stopped
// with Ctrl+Z) holds the queue no longer than another program would: its
// rating and its copy are refused naming it as stopped, and the commands
// after them run.
TEST_F(LumivueFiles, AStoppedWriterOfTheSuiteHoldsTheQueueNoLonger) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  SetUpdateXmpRatings(true);
  const TFileAccessOn on(std::chrono::milliseconds(300));
  const QString held = MakeJpeg(Path("held.jpg"), 64, 48, 1), free = MakeJpeg(Path("free.jpg"), 64, 48, 2);
  const QByteArray before = Read(held);
  QProcess writer;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ZEL_TEST_HOLD_STOPPED"), held);
  writer.setProcessEnvironment(env);
  writer.setProcessChannelMode(QProcess::ForwardedChannels);
  writer.start(QCoreApplication::applicationFilePath(), {});
  ASSERT_TRUE(writer.waitForStarted());
  const auto end = qScopeGuard([&] {
    if (writer.state() == QProcess::NotRunning) return;
    ::kill(pid_t(writer.processId()), SIGKILL);
    writer.waitForFinished(30000);
  });
  ASSERT_TRUE(WaitUntil([&] { return ProcessStopped(writer.processId()) || ProcessEnded(writer.processId()); }));
  ASSERT_TRUE(ProcessStopped(writer.processId()));
  const QString stopped = QStringLiteral(", process %1, stopped)").arg(writer.processId());
  TWorker t;
  QStringList failed;
  t.W.SetOnFailed([&](const QString &, const QString &message) {
    std::lock_guard g(t.Lock);
    failed << message;
  });
  t.W.Rate(QStringList{held, free}, 2);
  t.W.EndOp();
  ASSERT_TRUE(t.Finish(2));
  EXPECT_EQ(RatingOf(free), 2);
  EXPECT_EQ(Read(held), before);
  ASSERT_EQ(failed.size(), 1);
  EXPECT_TRUE(failed[0].contains(stopped)) << failed[0].toStdString();
  ASSERT_TRUE(QDir().mkpath(Path("to")));
  ASSERT_EQ(t.W.Copy(QStringList{held, free}, Path("to")), 2);
  ASSERT_TRUE(t.Finish(2));
  ASSERT_TRUE(t.Report);
  EXPECT_EQ(t.Report->Done, QStringList{free});
  ASSERT_EQ(t.Report->Failed.size(), 1);
  EXPECT_TRUE(t.Report->Failed[0].contains(stopped)) << t.Report->Failed[0].toStdString();
  EXPECT_FALSE(QFile::exists(Path("to/held.jpg")));
}

// A move over a pair killed after it set the pair aside, in a folder that
// is then mounted read-only (a card write-protected before the next look):
// the sweep cannot give the pair its names back, and says which files stay
// hidden, for the user to be told; where it can, nothing stays to be told.
TEST_F(LumivueFiles, AKilledPairASweepCannotBringBackIsNamed) {
  if (TStoppedChild::Inside()) return TransferAsTheChild();
  ASSERT_TRUE(RegisterLumivueLoaders());
  if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("mount")).isEmpty())
    GTEST_SKIP() << "needs root and mount for a read-only bind mount";
  const QString src = Path("src"), dst = Path("dst"), readOnly = Path("ro");
  Write(src + "/a.png", "new");
  Write(dst + "/a.png", "old");
  Write(dst + "/a.xmp", "old sidecar");
  ASSERT_TRUE(QDir().mkpath(readOnly));
  TStoppedChild mover;
  const bool stopped = mover.Start({{"ZEL_STOP_AFTER", "renameat2:/dst/a.xmp"},
                                    {"ZEL_TEST_KIND", "move"},
                                    {"ZEL_TEST_SOURCE", src + "/a.png"},
                                    {"ZEL_TEST_TARGET", dst}});
  mover.Kill();
  ASSERT_TRUE(stopped) << mover.Output().toStdString();
  ASSERT_FALSE(QFile::exists(dst + "/a.xmp")) << "the pair was not set aside";
  int code = -1;
  RunTool(QStringLiteral("mount"), {"--bind", dst, readOnly}, &code);
  ASSERT_EQ(code, 0) << "mount --bind failed";
  const auto unmount = qScopeGuard([&] { RunTool(QStringLiteral("umount"), {readOnly}); });
  RunTool(QStringLiteral("mount"), {"-o", "remount,bind,ro", readOnly}, &code);
  ASSERT_EQ(code, 0) << "the bind mount could not be made read-only";

  SweepFolder(readOnly);
  QStringList hidden = HiddenByKilledWriters(readOnly);
  hidden.sort();
  EXPECT_EQ(hidden, QStringList({"a.png", "a.xmp"}));
  EXPECT_FALSE(QFile::exists(readOnly + "/a.xmp"));

  // Writable, the folder is put right, and nothing stays to be told.
  SweepFolder(dst);
  EXPECT_EQ(HiddenByKilledWriters(dst), QStringList());
  EXPECT_EQ(Read(dst + "/a.xmp"), "old sidecar");
  EXPECT_EQ(HiddenWork(dst), QStringList());
}
