// The real program in real processes: the hand-over of a second start, the
// original-strings run, and a start and close that leaves nothing behind.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

#include "TestHelpers.h"

namespace {

const QString kProgram = QStringLiteral(LUMIVUE_PROGRAM);

// A scratch home for a family of starts: settings, data, caches and the
// runtime folder of the instance socket.
struct THome {
  QTemporaryDir dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  THome() {
    for (const char *sub : {"config", "data", "cache", "run", "etc-xdg", "home"})
      QDir().mkpath(dir.filePath(sub));
    QFile::setPermissions(dir.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
    env.insert("XDG_CONFIG_DIRS", dir.filePath("etc-xdg"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LUMIVUE_REPORT_START", "1");
  }
  QString Socket() const { return dir.filePath("run/lumivue.socket"); }
};

// A started program whose report lines are collected as they come.
struct TRun {
  QProcess process;
  QString out;
  TRun(const THome &home, const QStringList &arguments, const QString &workingFolder = {}) {
    process.setProcessEnvironment(home.env);
    if (!workingFolder.isEmpty()) process.setWorkingDirectory(workingFolder);
    process.start(kProgram, arguments);
  }
  ~TRun() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(10000);
    }
  }
  bool WaitFor(const QString &line, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!out.contains(line)) {
      if (t.elapsed() > ms || process.state() == QProcess::NotRunning) {
        out += QString::fromLocal8Bit(process.readAllStandardOutput());
        return out.contains(line);
      }
      process.waitForReadyRead(100);
      out += QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    return true;
  }
  int Finish(int ms = 60000) {
    process.waitForFinished(ms);
    out += QString::fromLocal8Bit(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  QString Err() { return QString::fromLocal8Bit(process.readAllStandardError()); }
};

QString ReadUtf16(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  const QByteArray data = f.readAll();
  if (data.startsWith("\xFF\xFE"))
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData() + 2),
                              (data.size() - 2) / 2);
  return QString::fromUtf8(data);
}

// Polls until the condition holds; false when it still does not after ms.
bool WaitUntil(const std::function<bool()> &condition, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > ms) return false;
    QTest::qWait(20);
  }
  return true;
}

// The names of a running process's threads.
QStringList ThreadNames(qint64 pid) {
  QStringList names;
  const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
  for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks + u'/' + task + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly)) names << QString::fromUtf8(comm.readAll()).trimmed();
  }
  return names;
}

// A value in kB of a running process's /proc status ("VmHWM" is its peak
// resident memory); -1 when it cannot be read.
qint64 ProcessStatusKb(qint64 pid, const char *name) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith(QByteArray(name) + ':'))
      return line.mid(qstrlen(name) + 1).trimmed().split(' ')[0].toLongLong();
  return -1;
}

// The files a running process has mapped.
QStringList MappedFiles(qint64 pid) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  QStringList files;
  if (!maps.open(QIODevice::ReadOnly)) return files;
  for (const QByteArray &line : maps.readAll().split('\n')) {
    const qsizetype slash = line.indexOf('/');
    if (slash >= 0) files << QString::fromLocal8Bit(line.mid(slash));
  }
  files.removeDuplicates();
  return files;
}

}  // namespace

TEST(Program, SecondStartHandsItsAbsoluteArgumentsOver) {
  THome home;
  QDir().mkpath(home.dir.filePath("photos/2024"));
  TRun first(home, {});
  ASSERT_TRUE(first.WaitFor("lumivue: exposed")) << first.out.toStdString() << first.Err().toStdString();

  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(home.Socket()).constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TRun second(home, {"2024", "--flag", "-x"}, home.dir.filePath("photos"));
  EXPECT_EQ(second.Finish(), 0) << second.Err().toStdString();
  EXPECT_FALSE(second.out.contains("exposed")) << "the second start opens no window";
  const QString expected = "lumivue: handover " + home.dir.filePath("photos/2024") + "\t--flag\t-x";
  EXPECT_TRUE(first.WaitFor(expected, 20000)) << first.out.toStdString();
}

// The viewer and its threads wait for the first picture opened, the decoder
// module for the first picture that needs it, the EXIF module (and libexiv2)
// for the first EXIF read, the geotag module (and the browser engine) for
// the map window; a file named at start opens the viewer.
TEST(Program, TheViewerIsMadeOnFirstUse) {
  {
    THome home;
    TRun empty(home, {});
    ASSERT_TRUE(empty.WaitFor("lumivue: exposed")) << empty.Err().toStdString();
    // A second start's hand-over, answered through the event loop, comes
    // after whatever the start left queued there.
    TRun second(home, {});
    EXPECT_EQ(second.Finish(), 0) << second.Err().toStdString();
    ASSERT_TRUE(empty.WaitFor("lumivue: handover")) << empty.out.toStdString();
    EXPECT_FALSE(empty.out.contains("viewer created")) << empty.out.toStdString();
    const QStringList threads = ThreadNames(empty.process.processId());
    EXPECT_FALSE(threads.contains("viewer loader")) << threads.join(", ").toStdString();
    // Nothing is decoded yet: the decoder module and its libraries wait, and
    // so does the map window's.
    const QStringList mapped = MappedFiles(empty.process.processId());
    ASSERT_FALSE(mapped.isEmpty());
    for (const char *library :
         {"libzel_decoders", "libMagick", "libraw_r", "libheif", "libde265", "libx265", "libzel_exiv2",
          "libexiv2", "liblumivue_geotag", "libQt6WebEngineCore", "libQt6Quick"})
      for (const QString &file : mapped)
        EXPECT_FALSE(file.contains(QLatin1String(library))) << file.toStdString();
  }
  {
    THome home;
    const QString picture = home.dir.filePath("home/a.jpg");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(picture, "JPEG"));
    TRun opened(home, {picture});
    ASSERT_TRUE(opened.WaitFor("lumivue: viewer created"))
        << opened.out.toStdString() << opened.Err().toStdString();
    // The loader's thread names itself once it runs, which may be a moment
    // after the viewer reports.
    QStringList threads;
    EXPECT_TRUE(WaitUntil([&] {
      threads = ThreadNames(opened.process.processId());
      return threads.contains("viewer loader");
    })) << threads.join(", ").toStdString();
  }
}

TEST(Program, AKilledInstanceDoesNotBlockTheNextStart) {
  THome home;
  {
    TRun first(home, {});
    ASSERT_TRUE(first.WaitFor("lumivue: exposed")) << first.Err().toStdString();
    ::kill(pid_t(first.process.processId()), SIGKILL);
    first.process.waitForFinished(10000);
  }
  ASSERT_TRUE(QFileInfo::exists(home.Socket())) << "the dead instance left its socket";
  TRun next(home, {"--quit-after-start"});
  EXPECT_TRUE(next.WaitFor("lumivue: exposed")) << next.Err().toStdString();
  EXPECT_EQ(next.Finish(), 0);
}

// A picture to open that is a named pipe or a link to /dev/zero: the start
// lists its folder without reading it, and the list, which admits files
// only, never offers it to the viewer. A start told to close after its
// first activation ends as asked.
TEST(Program, APictureThatIsNoFileDoesNotHoldTheStart) {
  QTemporaryDir dir;
  for (const TSpecialFile &file : MakeSpecialFiles(dir.path(), QStringLiteral("photo.png"))) {
    if (std::string(file.Kind) == "folder") continue;  // a folder is shown as one
    SCOPED_TRACE(file.Kind);
    {
      THome home;
      TRun run(home, {file.Path});
      ASSERT_TRUE(run.WaitFor("lumivue: listed 0", 90000))
          << run.out.toStdString() << run.Err().toStdString();
      EXPECT_FALSE(run.out.contains("lumivue: viewer created")) << run.out.toStdString();
    }
    THome home;
    TRun run(home, {"--quit-after-start", file.Path});
    ASSERT_TRUE(run.process.waitForFinished(90000)) << "still running after 90 s";
    EXPECT_EQ(run.Finish(), 0) << run.Err().toStdString();
  }
}

// A picture named on the command line in bytes that are not valid UTF-8,
// beside the picture Qt's text of that name reaches (the replacement
// character's): refused with the reason, never opened in its place.
TEST(Program, APictureNamedInBytesThatAreNotUtf8IsNotOpenedAsAnother) {
  THome home;
  const QString twin = home.dir.filePath(QString::fromUtf8("home/x\uFFFD.jpg"));
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(twin, "JPEG"));
  // The name's bytes reach the program through the shell (an argument list
  // of QStrings would make them valid UTF-8).
  QProcess run;
  run.setProcessEnvironment(home.env);
  run.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("exec \"$0\" --quit-after-start \"$(printf '%s/x\\377.jpg' \"$1\")\""), kProgram,
             home.dir.filePath("home")});
  ASSERT_TRUE(run.waitForFinished(90000)) << "still running after 90 s";
  EXPECT_EQ(run.exitCode(), 0);
  const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
  const QString err = QString::fromLocal8Bit(run.readAllStandardError());
  EXPECT_TRUE(err.contains(QString::fromUtf8("x\uFFFD.jpg: the file name is not valid UTF-8")))
      << err.toStdString();
  EXPECT_FALSE(out.contains("lumivue: viewer created")) << out.toStdString();
  EXPECT_FALSE(out.contains("lumivue: folder " + home.dir.filePath("home"))) << out.toStdString();
}

TEST(Program, TwoSimultaneousStartsMakeOneInstance) {
  THome home;
  TRun a(home, {});
  TRun b(home, {});
  // One of them hands over and ends; the other is the instance and hears it.
  QElapsedTimer t;
  t.start();
  while (a.process.state() != QProcess::NotRunning && b.process.state() != QProcess::NotRunning &&
         t.elapsed() < 90000)
    QTest::qWait(50);
  TRun &ended = a.process.state() == QProcess::NotRunning ? a : b;
  TRun &running = &ended == &a ? b : a;
  ASSERT_EQ(ended.Finish(), 0) << ended.Err().toStdString();
  EXPECT_FALSE(ended.out.contains("exposed"));
  EXPECT_TRUE(running.WaitFor("lumivue: handover")) << running.out.toStdString();
  EXPECT_EQ(running.process.state(), QProcess::Running);
}

// Thousands of connections to the running program's socket, each with a
// hand-over frame that never ends (a string of 1 MB stated, 256 KB sent),
// take it little memory: it holds a few at once (each one held took 250 KB,
// 2,000 of them half a gigabyte). A second start is heard all the same.
TEST(Program, UnfinishedHandOversTakeLittleMemory) {
  // The test holds its ends of the connections open.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  const int connections = int(std::min<rlim_t>(2000, files.rlim_cur - 200));
  ASSERT_GE(connections, 500) << "too few files may be open";
  THome home;
  // Under the address checker, freed memory is held back for a while (its
  // quarantine) and would count as taken: the program reuses it at once.
  home.env.insert(QStringLiteral("ASAN_OPTIONS"),
                  home.env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=0"));
  TRun first(home, {home.dir.filePath("home")});
  ASSERT_TRUE(first.WaitFor("lumivue: exposed")) << first.Err().toStdString();
  const qint64 pid = first.process.processId();
  const qint64 before = ProcessStatusKb(pid, "VmHWM");
  ASSERT_GT(before, 0);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(home.Socket());
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  QByteArray frame;
  QDataStream out(&frame, QIODevice::WriteOnly);
  out << quint32(1) << quint32(1 << 20);  // one string, of 1 MB
  frame += QByteArray(256 * 1024, 'A');
  std::vector<int> open;
  const auto closeAll = qScopeGuard([&] {
    for (int fd : open) ::close(fd);
  });
  for (int i = 0; i < connections; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    open.push_back(fd);
    // A full queue of connections waits for the program to take one.
    const timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0)
        << "connection " << i << ": " << std::strerror(errno);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
  }
  // A second start, after them: once it is answered, the program has read
  // what came before it.
  TRun second(home, {home.dir.filePath("home/")});
  EXPECT_EQ(second.Finish(), 0) << second.Err().toStdString();
  EXPECT_TRUE(first.WaitFor("lumivue: handover")) << first.out.toStdString();
  const qint64 after = ProcessStatusKb(pid, "VmHWM");
  EXPECT_LT(after - before, 64 * 1024) << "peak " << after / 1024 << " MB, " << before / 1024 << " MB before";
}

// Frames whose counts promise more than their bytes, sent to the running
// program (the sanitizer build ended at once on 0xFFFFFFFE strings), are
// dropped and logged; second starts of 10,000 paths each are logged as a
// count and the first few; the program answers starts all along and its
// log stays small.
TEST(Program, HandOversOfAnySizeKeepTheProgramAndItsLogWhole) {
  THome home;
  const QString folder = QDir::cleanPath(home.dir.filePath("home"));
  TRun first(home, {folder});
  ASSERT_TRUE(first.WaitFor("lumivue: exposed")) << first.Err().toStdString();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(home.Socket());
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  for (const quint32 count : {0xFFFFFFFEu, 0x30000000u}) {
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out << count;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL), frame.size());
    char answer[8];
    EXPECT_EQ(::recv(fd, answer, sizeof answer, 0), 0) << "closed unanswered: " << count;
  }
  // 10,000 paths of about 40 characters: 820 KB of frame, as a start on a
  // large selection hands over.
  QStringList paths;
  for (int i = 0; i < 10000; ++i)
    paths << QStringLiteral("/photos/2024/holiday/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
  // A start that comes while the one before is still being taken is merged
  // into it: each start waits for the hand-over before it to be taken.
  const auto taken = [&first] { return first.out.count(QStringLiteral("lumivue: handover")); };
  // Then a start that names one path alone.
  for (int start = 0; start < 4; ++start) {
    TRun second(home, start < 3 ? paths : QStringList{paths[0]});
    EXPECT_EQ(second.Finish(), 0) << second.Err().toStdString();
    QElapsedTimer waited;
    waited.start();
    while (taken() <= start && waited.elapsed() < kExpectedWithinMs)
      first.WaitFor(QStringLiteral("lumivue: never said"), 200);
    ASSERT_EQ(taken(), start + 1) << "hand-over " << start + 1 << " not taken";
  }
  ASSERT_EQ(::kill(pid_t(first.process.processId()), SIGTERM), 0);
  EXPECT_EQ(first.Finish(), 0);
  const QString err = first.Err();
  EXPECT_FALSE(err.contains("Sanitizer")) << err.toStdString();

  QFile log(home.dir.filePath("data/ZEL/Lumivue.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_LT(log.size(), 64 * 1024);
  const QStringList lines =
      QString::fromUtf8(log.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  const QStringList refused = lines.filter(QStringLiteral("A hand-over was refused"));
  ASSERT_EQ(refused.size(), 2) << lines.join('\n').toStdString();
  EXPECT_TRUE(refused[1].contains(QStringLiteral("4294967294 strings"))) << refused[1].toStdString();
  EXPECT_TRUE(refused[0].contains(QStringLiteral("805306368 strings"))) << refused[0].toStdString();
  QStringList handed = lines.filter(QStringLiteral("A second start handed over"));
  ASSERT_EQ(handed.size(), 4);
  // The log's newest record comes first.
  EXPECT_TRUE(handed.takeFirst().endsWith(QStringLiteral("1 argument: ") + paths[0]))
      << lines.join('\n').toStdString();
  for (const QString &line : handed) {
    EXPECT_LT(line.size(), 500) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("10000 arguments: ") + paths[0])) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral(" and 9997 more"))) << line.toStdString();
  }
}

TEST(Program, AnInstanceThatDoesNotAnswerIsNeverJoined) {
  THome home;
  // Something listens but never answers.
  QLocalServer mute;
  ASSERT_TRUE(mute.listen(home.Socket()));
  TRun start(home, {});
  EXPECT_EQ(start.Finish(), 1);
  EXPECT_TRUE(start.Err().contains("did not answer"));
  EXPECT_FALSE(start.out.contains("exposed"));
}

TEST(Program, OriginalStringsRunEndsWithTheFileWritten) {
  const QString file = QFileInfo(kProgram).absolutePath() + "/Lang/LUM_original.ini";
  for (const char *sw : {"-co", "--co"}) {
    THome home;
    QFile::remove(file);
    TRun run(home, {sw});
    EXPECT_EQ(run.Finish(), 0) << sw << run.Err().toStdString();
    EXPECT_FALSE(run.out.contains("exposed")) << sw;
    EXPECT_FALSE(QFileInfo::exists(home.Socket())) << "no hand-over for this run";
    const QString text = ReadUtf16(file);
    for (const char *s : {"Exception during CheckImageLoaders", "Folder Panel", "Invert Selection",
                          " No Camera connected", "Version %s", "Create DVD Slideshow"})
      EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << sw << " " << s;
    // The windows made on first use are made for this run.
    QStringList lateWindows{"control=frmExifStats.cb_Filter.text", "control=frmFullImage."};
    // The main window's dialogs and the copies box are made on first use too.
    lateWindows << "control=frmAbout.windowTitle"
                << "control=FrmOverwrite.Label1.text"
                << "control=FrmWorking.windowTitle"
                << "control=frmDeleteDlg.btYes.text"
                << "control=frmRename.rbWildcards.text"
                << "control=frmEditFavorite.btnOK.text"
                << "control=frmAddCollection.windowTitle"
                << "control=FrmOptions.windowTitle"
                << "control=frmScreenshot.windowTitle"
                << "control=frmFileFormats.windowTitle"
                << "control=frmComment.windowTitle"
                << "control=Frm_AllowCheckUpdate.windowTitle"
                << "control=FrmSorting.windowTitle"
                << "control=frmScanSource.windowTitle"
                << "control=frmMain.seDuplicates.font";
#if ZEL_WITH_WEBENGINE
    lateWindows << "control=FrmGeotag.windowTitle";
#endif
    for (const QString &s : lateWindows) EXPECT_TRUE(text.contains(s)) << sw << " " << s.toStdString();
  }
}

TEST(Program, StartAndCloseLeaveACleanLog) {
  THome home;
  TRun run(home, {"--quit-after-start", home.dir.path()});
  EXPECT_EQ(run.Finish(), 0);
  const QString err = run.Err();
  EXPECT_FALSE(err.contains("Sanitizer")) << err.toStdString();
  // Loading the scaling library says nothing unless asked.
  EXPECT_FALSE(err.contains("Static init") || run.out.contains("Static init")) << err.toStdString();
  EXPECT_TRUE(run.out.contains("lumivue: folder " + QDir::cleanPath(home.dir.path())))
      << run.out.toStdString();
  QFile log(home.dir.filePath("data/ZEL/Lumivue.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 2);
  // Newest first: the session's closing line heads the file, its opening
  // line ends the session's block.
  EXPECT_TRUE(lines.first().contains("Log session stop")) << lines.first().toStdString();
  const qsizetype start = lines.indexOf(QRegularExpression(".*Log session start.*"));
  EXPECT_GT(start, 0);
  const QStringList crash = QDir(home.dir.filePath("data/ZEL")).entryList({"Lumivue_crash*"});
  EXPECT_TRUE(crash.isEmpty()) << crash.join(' ').toStdString();
  EXPECT_FALSE(QFileInfo::exists(home.Socket())) << "the instance removes its socket";
}

// Starts on a folder of many sub-folders, one start after another: the
// folder tree reads them on its pool while the window makes itself and sets
// its theme. Every other start runs as on a GNOME desktop, whose icon theme
// (where one is installed) gives the folders their icons; the others get
// the style's. Each start ends cleanly, with no crash log and no report of
// a sanitizer (under ThreadSanitizer, none of a race either).
TEST(Program, StartsOnALargeFolderTreeAgainAndAgain) {
  THome home;
  const QString wide = QDir::cleanPath(home.dir.filePath("home/wide"));
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(QDir().mkpath(QStringLiteral("%1/f%2/g").arg(wide).arg(i)));
  const QString data = home.dir.filePath("data/ZEL");
  for (int start = 1; start <= 12; ++start) {
    SCOPED_TRACE(testing::Message() << "start " << start);
    if (start % 2)
      home.env.remove("XDG_CURRENT_DESKTOP");
    else
      home.env.insert("XDG_CURRENT_DESKTOP", "GNOME");
    TRun run(home, {"--quit-after-start", wide});
    ASSERT_EQ(run.Finish(), 0) << run.Err().toStdString();
    const QString err = run.Err();
    EXPECT_FALSE(err.contains("Sanitizer")) << err.toStdString();
    EXPECT_TRUE(run.out.contains("lumivue: folder " + wide)) << run.out.toStdString();
    const QStringList crash = QDir(data).entryList({"Lumivue_crash*"});
    ASSERT_TRUE(crash.isEmpty()) << crash.join(' ').toStdString();
  }
}

// Without the correction add-on, a first start (no kind ever stored)
// corrects with the suite's own method; a kind the user stored stays.
TEST(Program, WithoutTheAddOnTheSuitesOwnCorrectionIsTheDefault) {
  const struct {
    const char *Stored;
    const char *Kept;
  } cases[] = {{nullptr, "FilterType=2"}, {"1", "FilterType=1"}, {"2", "FilterType=2"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Stored ? c.Stored : "none stored");
    THome home;
    const QString settings = home.dir.filePath("config/Tenvaro/Lumivue.conf");
    if (c.Stored) {
      QDir().mkpath(QFileInfo(settings).path());
      QFile conf(settings);
      ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
      conf.write(QByteArray("[settings]\nFilterType=") + c.Stored + "\n");
    }
    TRun run(home, {"--quit-after-start"});
    EXPECT_EQ(run.Finish(), 0) << run.Err().toStdString();
    QFile conf(settings);
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(conf.readAll());
    EXPECT_TRUE(text.contains(QString::fromLatin1(c.Kept))) << text.toStdString();
  }
}

// A logout ends the session with SIGTERM: the program closes as File > Exit
// closes it. It ends normally, with its settings saved, its log written and
// no crash log left behind.
TEST(Program, SigtermEndsTheSessionAsACloseDoes) {
  THome home;
  const QString folder = QDir::cleanPath(home.dir.filePath("home"));
  TRun run(home, {folder});
  ASSERT_TRUE(run.WaitFor("lumivue: folder " + folder)) << run.out.toStdString() << run.Err().toStdString();
  const QString settings = home.dir.filePath("config/Tenvaro/Lumivue.conf");
  ASSERT_FALSE(QFileInfo::exists(settings)) << "nothing is saved before the end";
  ASSERT_EQ(::kill(pid_t(run.process.processId()), SIGTERM), 0);
  EXPECT_EQ(run.Finish(), 0) << "ended by the signal, not by the program";
  EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
  const QString err = run.Err();
  EXPECT_FALSE(err.contains("Sanitizer")) << err.toStdString();

  QFile conf(settings);
  ASSERT_TRUE(conf.open(QIODevice::ReadOnly)) << "the settings were saved";
  EXPECT_TRUE(QString::fromUtf8(conf.readAll()).contains(QStringLiteral("LastFolder=") + folder));
  QFile log(home.dir.filePath("data/ZEL/Lumivue.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "the log was written";
  const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.first().contains("Log session stop")) << lines.first().toStdString();
  EXPECT_TRUE(lines.filter("The session ends").size() == 1) << lines.join('\n').toStdString();
  const QStringList crash = QDir(home.dir.filePath("data/ZEL")).entryList({"Lumivue_crash*"});
  EXPECT_TRUE(crash.isEmpty()) << crash.join(' ').toStdString();
  EXPECT_FALSE(QFileInfo::exists(home.Socket())) << "the instance removes its socket";
}

// A start and a normal close of each program in a fresh home: exit status
// 0, nothing on stderr (no sanitizer report, no library chatter), and in the
// settings and data folders exactly the files the README names, each
// program's log and crash log in one place. Slidora draws with OpenGL, so it
// runs on the test runner's X server.
TEST(Programs, ACleanStartAndCloseWritesOnlyTheirOwnFiles) {
  const struct {
    const char *Program;
    QStringList Arguments;
    bool NeedsX;
    QStringList Config, Data;
  } cases[] = {
      {LUMIVUE_PROGRAM,
       {"--quit-after-start", "PICTURES"},
       false,
       {"Tenvaro/Lumivue.conf", "ZEL/ZEL.conf"},
       {"ZEL/Lumivue.log"}},
      {SLIDORA_PROGRAM, {"PICTURES", "-autoclose"}, true, {}, {"ZEL/Slidora.log"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Program);
    if (c.NeedsX && qEnvironmentVariableIsEmpty("DISPLAY")) {
      ADD_FAILURE() << "no X server to run " << c.Program << " on";
      continue;
    }
    THome home;
    const QString pictures = home.dir.filePath("home/Pictures");
    ASSERT_TRUE(QDir().mkpath(pictures));
    for (const char *name : {"a.jpg", "b.jpg"}) {
      QImage image(64, 48, QImage::Format_RGB32);
      image.fill(Qt::darkCyan);
      ASSERT_TRUE(image.save(pictures + "/" + name, "JPEG"));
    }
    if (c.NeedsX) home.env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess p;
    p.setProcessEnvironment(home.env);
    p.start(QString::fromUtf8(c.Program), QStringList(c.Arguments).replaceInStrings("PICTURES", pictures));
    if (!p.waitForFinished(120000)) {
      p.kill();
      p.waitForFinished();
      ADD_FAILURE() << "it did not end";
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(err.trimmed().isEmpty()) << err.toStdString();
    const auto files = [&](const char *folder) {
      const QDir root(home.dir.filePath(folder));
      QStringList found;
      for (QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
           it.hasNext();)
        found << root.relativeFilePath(it.next());
      found.sort();
      return found;
    };
    EXPECT_EQ(files("config").join(' ').toStdString(), c.Config.join(' ').toStdString());
    EXPECT_EQ(files("data").join(' ').toStdString(), c.Data.join(' ').toStdString());
  }
}

// ------------------------------------------------------------ modules

namespace {

// Output of a tool, empty when it cannot run.
QString ToolOutput(const QString &tool, const QStringList &arguments) {
  QProcess p;
  p.start(tool, arguments);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return QString();
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The dynamic symbols a file defines, or those it leaves undefined (weak
// ones left out: they may stay unresolved), without their versions.
QSet<QString> DynamicSymbols(const QString &file, bool defined) {
  QSet<QString> symbols;
  const QString text =
      ToolOutput("nm", {"-D", "--format=posix", defined ? "--defined-only" : "--undefined-only", file});
  for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
    const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
    if (fields.size() < 2 || (!defined && fields[1] != "U")) continue;
    symbols.insert(fields[0].section('@', 0, 0));
  }
  return symbols;
}

// The dynamic loader a program asks for (its PT_INTERP): it defines symbols
// of its own (__tls_get_addr) that modules may import.
QString Interpreter(const QString &program) {
  QFile file(program);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const uchar *elf = file.map(0, file.size());
  const auto size = quint64(file.size());
  Elf64_Ehdr header;
  if (!elf || size < sizeof header || std::memcmp(elf, ELFMAG, SELFMAG) != 0 || elf[EI_CLASS] != ELFCLASS64)
    return {};
  std::memcpy(&header, elf, sizeof header);
  for (quint64 i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr entry;
    const quint64 at = header.e_phoff + i * header.e_phentsize;
    if (at > size || size - at < sizeof entry) return {};
    std::memcpy(&entry, elf + at, sizeof entry);
    if (entry.p_type == PT_INTERP && entry.p_offset < size && entry.p_filesz <= size - entry.p_offset)
      return QString::fromLocal8Bit(
          reinterpret_cast<const char *>(elf + entry.p_offset),
          qsizetype(::strnlen(reinterpret_cast<const char *>(elf + entry.p_offset), entry.p_filesz)));
  }
  return {};
}

// The libraries ldd finds for a file, by path.
QStringList LoadedLibraries(const QString &file) {
  QStringList paths;
  static const QRegularExpression found("=> (/\\S+)");
  const QString text = ToolOutput("ldd", {file});
  for (const QString &line : text.split('\n', Qt::SkipEmptyParts))
    if (const QRegularExpressionMatch m = found.match(line); m.hasMatch()) paths << m.captured(1);
  return paths;
}

}  // namespace

// The program maps none of the libraries that only one window or command
// needs: they come with modules loaded on first use, or are loaded by the
// code that needs them (SANE). libexiv2 comes with the EXIF module, in the
// suite's other programs too.
TEST(Modules, TheProgramLinksNoneOfTheirLibraries) {
  const QStringList libraries = LoadedLibraries(kProgram);
  ASSERT_FALSE(libraries.isEmpty()) << "ldd gave nothing for " << kProgram.toStdString();
  for (const QString &path : libraries)
    for (const char *name :
         {"libQt6Charts", "libQt6PrintSupport", "libQt6OpenGL", "libQt6WebEngine", "libsane", "libusb",
          "libcups", "libQt6Network", "libgssapi_krb5", "libkrb5", "libproxy", "libexiv2"})
      EXPECT_FALSE(QFileInfo(path).fileName().startsWith(QLatin1String(name))) << path.toStdString();
  for (const QString &program : {QStringLiteral(SLIDORA_PROGRAM), QStringLiteral(TALLYSCAN_PROGRAM)}) {
    const QStringList theirs = LoadedLibraries(program);
    ASSERT_FALSE(theirs.isEmpty()) << "ldd gave nothing for " << program.toStdString();
    for (const QString &path : theirs)
      EXPECT_FALSE(QFileInfo(path).fileName().startsWith(QLatin1String("libexiv2"))) << program.toStdString();
  }
}

// Each module beside the program finds every symbol it imports, in the
// libraries it links, among those the program exports for it or in the
// dynamic loader: one missing would make the module fail to load on first
// use.
TEST(Modules, EveryImportIsFoundInTheProgramOrTheModulesLibraries) {
  const QDir bin = QFileInfo(kProgram).absoluteDir();
  const QStringList modules = bin.entryList({"liblumivue_*.so", "libzel_exiv2.so"}, QDir::Files);
  for (const char *name :
       {"liblumivue_stats.so", "liblumivue_print.so", "liblumivue_net.so", "libzel_exiv2.so"})
    EXPECT_TRUE(modules.contains(name)) << name;
  const QSet<QString> exported = DynamicSymbols(kProgram, true);
  ASSERT_FALSE(exported.isEmpty());
  const QString loader = Interpreter(kProgram);
  ASSERT_FALSE(loader.isEmpty()) << kProgram.toStdString() << " names no dynamic loader";
  const QSet<QString> ofTheLoader = DynamicSymbols(loader, true);
  ASSERT_FALSE(ofTheLoader.isEmpty()) << loader.toStdString();
  // The modules share most of their libraries (Qt's, the C++ runtime's):
  // each library's symbols are read once.
  QHash<QString, QSet<QString>> ofTheLibraries;
  for (const QString &module : modules) {
    const QString path = bin.filePath(module);
    QSet<QString> provided = exported + ofTheLoader + DynamicSymbols(path, true);
    for (const QString &library : LoadedLibraries(path)) {
      auto known = ofTheLibraries.find(library);
      if (known == ofTheLibraries.end())
        known = ofTheLibraries.insert(library, DynamicSymbols(library, true));
      provided += *known;
    }
    QStringList missing;
    for (const QString &symbol : DynamicSymbols(path, false))
      if (!provided.contains(symbol)) missing << symbol;
    EXPECT_TRUE(missing.isEmpty()) << module.toStdString() << " misses " << missing.join(' ').toStdString();
  }
}
