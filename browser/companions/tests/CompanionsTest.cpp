// Hand-over to the companion programs against fake companions: shell
// scripts that copy what they were given and record their arguments. The
// machine-wide settings come from a temporary XDG_CONFIG_DIRS.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "TestHelpers.h"
#include "U_Companions.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"

namespace {

// The tests call TCompanionHandOver through TInstall, which writes settings naming fake programs
// and depot files in scratch folders and replaces the hand-over's callbacks, so that questions and
// starts are recorded. A command writes its paths to a list file, then signals a companion that is
// already running or starts one. The tests compare the returned result, the bytes of the list, the
// signalled count and what the user was told. A fake runs as a separate process and reports
// through files beside itself, so its results have to be waited for.
QByteArray Contents(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A companion that copies the list it is given ("-fl <file>") or the file
// named by $FAKE_DEPOT, then records its arguments, one per NUL.
void MakeFake(const QString &path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The copies are made first and the arguments go to a temporary name that is then renamed. Once
  // the .args file exists it is complete, and so are the .list and .depot copies.
  f.write(
      "#!/bin/sh\n"
      "if [ \"$1\" = -fl ]; then cp \"$2\" \"$0.list\"; fi\n"
      "if [ -n \"$FAKE_DEPOT\" ]; then cp \"$FAKE_DEPOT\" \"$0.depot\"; fi\n"
      "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
  f.close();
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The arguments a fake recorded (waits for its run).
std::optional<QStringList> ArgsOf(const QString &fake) {
  // No value means that the fake did not report in time, which is different from an empty list, a
  // run without arguments. The wait keeps the event loop going.
  if (!QTest::qWaitFor([&] { return QFileInfo::exists(fake + ".args"); }, kExpectedWithinMs))
    return std::nullopt;
  QStringList args;
  for (const QByteArray &a : Contents(fake + ".args").split('\0')) args << QString::fromUtf8(a);
  // For two arguments the split gives three pieces, the last one empty. A run without arguments
  // leaves an empty file, which splits into one empty piece, so the list correctly ends up empty.
  args.removeLast();  // after the last NUL
  return args;
}

// Builds the expected bytes by hand: the byte order mark FF FE, then each code unit with its low
// byte first, so "ä" (U+00E4) gives E4 00. Shifting and masking make the result the same on any
// host byte order.
QByteArray Utf16Le(const QString &text) {
  QByteArray out("\xFF\xFE", 2);
  for (const QChar c : text) {
    out.append(char(c.unicode() & 0xFF));
    out.append(char(c.unicode() >> 8));
  }
  return out;
}

// The slot is connected by its signature as text, which needs the meta-object; that is why the
// file includes its own .moc at the end.
class TDepotReceiver : public QObject {
  Q_OBJECT
 public:
  // Holds one entry per signal received, so a signal sent twice is seen as well as a wrong count.
  QList<int> Counts;
 public slots:
  void DepotFileHasChanged(int count) { Counts << count; }
};

// Companions installed in a temporary folder, the settings that name them,
// and the hand-over with its seams recording.
struct TInstall {
  // Declared first so that the scratch home is in place before the other members are built and the
  // constructor asks for its folders.
  TScopedXdgHome Home;
  QTemporaryDir Dir;
  QString Burnaro, Kadrosa, Pelmora, Quendra, Tessura;
  QString BurnDepot, FolderDepot, SlideDepot, WebDepot;
  TCompanionHandOver HandOver;
  // Running is set by the tests and decides which process names count as running; Asked and
  // Started are filled by the callbacks, in call order.
  QStringList Running, Asked, Started;
  // Questions are answered with no unless a test changes this, so an offer to install is declined.
  int Answer = IDNO;

  // The callbacks set here hold this object's address, so an install must stay where it was built:
  // no copying or moving.
  TInstall() {
    Burnaro = Dir.filePath("burnaro/Burnaro");
    Kadrosa = Dir.filePath("kadrosa/Kadrosa");
    Pelmora = Dir.filePath("pelmora/Pelmora");
    Quendra = Dir.filePath("quendra/Quendra");
    Tessura = Dir.filePath("tessura/ZELTessura");
    for (const QString &fake : {Burnaro, Kadrosa, Pelmora, Quendra, Tessura}) MakeFake(fake);
    QDir().mkpath(Dir.filePath("depot"));
    BurnDepot = Dir.filePath("depot/burn.txt");
    FolderDepot = Dir.filePath("depot/burn-folder.txt");
    SlideDepot = Dir.filePath("depot/slides.txt");
    // Pelmora's setting below holds just "web.txt", which is expected to resolve to this folder.
    // The other depots are set as full paths.
    WebDepot = AppDataFolder() + "/Tenvaro/web.txt";
    QDir().mkpath(AppDataFolder() + "/Tenvaro");
    // Burnaro is given as a folder ending in "/", the other two as the program itself, so both
    // forms of the setting are exercised.
    Set(Home.ConfigDir() + "/ZEL/ZEL.conf",
        {{"Burnaro", Dir.filePath("burnaro/")}, {"Kadrosa", Kadrosa}, {"ZELTessura", Tessura}});
    // The burner has two depots from two places: this machine-wide one takes a folder, and the
    // user's own ZEL.conf below names the one for a list of files.
    Set(Home.ConfigDir() + "/ZEL/Burnaro.conf", {{"depotfile", FolderDepot}});
    Set(Home.ConfigDir() + "/ZEL/Kadrosa.conf", {{"depotfile", SlideDepot}});
    Set(Home.ConfigDir() + "/Tenvaro/Tenvaro.conf", {{"Pelmora", Pelmora}, {"Quendra", Quendra}});
    Set(Home.ConfigDir() + "/Tenvaro/Pelmora.conf", {{"Depotfile", "web.txt"}});
    Set(Home.ConfigHome() + "/ZEL/ZEL.conf", {{"DepotFile", BurnDepot}});
    HandOver.ProcessRunning = [this](const QString &name) { return Running.contains(name); };
    HandOver.Ask = [this](const QString &text, unsigned) {
      Asked << text;
      return Answer;
    };
    // The original callback is copied before it is replaced. The wrapper records the program and
    // then calls that copy, so the fake really runs; calling HandOver.Start from inside it would
    // recurse without end.
    auto start = HandOver.Start;
    HandOver.Start = [this, start](const QString &program, const QStringList &arguments, qint64 *processId) {
      Started << program;
      return start(program, arguments, processId);
    };
  }
  // The settings object writes its values when it is destroyed on return, so the file is up to
  // date before the hand-over reads it.
  static void Set(const QString &file, const QList<std::pair<QString, QString>> &values) {
    QSettings s(file, QSettings::IniFormat);
    for (const auto &[name, value] : values) s.setValue(name, value);
  }
  static void Remove(const QString &file, const QString &name) {
    QSettings s(file, QSettings::IniFormat);
    s.remove(name);
  }
};

}  // namespace

// Covers companions that are already running: the list is written, one signal with the count goes
// out, and nothing is started.
TEST(Companions, DepotFilesAndTheSignal) {
  if (!QDBusConnection::sessionBus().isConnected())
    GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  TInstall in;
  TDepotReceiver receiver;
  // The empty service name accepts the signal from any sender, which includes this process itself.
  ASSERT_TRUE(QDBusConnection::sessionBus().connect(QString(), kDepotDBusPath, kDepotDBusInterface,
                                                    "DepotFileHasChanged", &receiver,
                                                    SLOT(DepotFileHasChanged(int))));
  // The order is deliberately not alphabetical and one name has a blank and a non-ASCII letter, so
  // sorting or a wrong encoding shows in the bytes.
  const QStringList three{"/p/b.jpg", "/p/ä a.jpg", "/p/c.jpg"};
  // The format is spelled out here rather than taken from DepotBytes: a UTF-8 byte order mark,
  // then each path followed by CRLF.
  auto depot = [](const QStringList &lines) {
    QByteArray b("\xEF\xBB\xBF");
    for (const QString &l : lines) b += l.toUtf8() + "\r\n";
    return b;
  };
  struct Case {
    const char *Name;
    QString Running;
    std::function<TCompanionHandOver::TResult()> Run;
    TCompanionHandOver::TResult Result;
    QString Depot;
    QByteArray Bytes;
    int Count;
  };
  // The formats differ by command: the burner's folder depot is UTF-16 and the others are UTF-8.
  // An empty folder leaves only the byte order mark and counts 0. The web album signals 0 even
  // though three paths are written.
  const Case cases[] = {
      {"burner, running", "Burnaro", [&] { return in.HandOver.BurnFiles(three); },
       TCompanionHandOver::hoSignalled, in.BurnDepot, depot(three), 3},
      {"burner, folder", "Burnaro", [&] { return in.HandOver.BurnFolder("/p/Trip 2024"); },
       TCompanionHandOver::hoSignalled, in.FolderDepot, Utf16Le("/p/Trip 2024\r\n"), 1},
      {"burner, empty folder", "Burnaro", [&] { return in.HandOver.BurnFolder(QString()); },
       TCompanionHandOver::hoSignalled, in.FolderDepot, QByteArray("\xFF\xFE", 2), 0},
      {"slideshow, folder", "Kadrosa", [&] { return in.HandOver.SlideshowFolder(three.mid(1)); },
       TCompanionHandOver::hoSignalled, in.SlideDepot, depot(three.mid(1)), 2},
      {"web album: no count", "Pelmora", [&] { return in.HandOver.WebAlbum(three); },
       TCompanionHandOver::hoSignalled, in.WebDepot, depot(three), 0},
  };
  for (const Case &c : cases) {
    in.Running = {c.Running};
    // Cleared before the command runs, because the signal of this case arrives only once the wait
    // below runs the event loop.
    receiver.Counts.clear();
    EXPECT_EQ(c.Run(), c.Result) << c.Name;
    EXPECT_EQ(Contents(c.Depot), c.Bytes) << c.Name;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !receiver.Counts.isEmpty(); }, kExpectedWithinMs)) << c.Name;
    // Compares the whole list, so the count must match and no second signal may have come in by
    // then.
    EXPECT_EQ(receiver.Counts, QList<int>{c.Count}) << c.Name;
  }
  EXPECT_TRUE(in.Started.isEmpty()) << "a running companion is not started again";
  EXPECT_TRUE(in.Asked.isEmpty()) << in.Asked.join('\n').toStdString();
}

TEST(Companions, StartedWithArgumentsThatArriveIntact) {
  TInstall in;
  // The blanks, quotes, "$HOME" and backticks would all be changed if the path passed through a
  // shell on its way to the companion.
  const QString odd = in.Dir.filePath("-rf \"quoted\" $HOME `x` it's.jpg");
  const QStringList paths{odd, "/p/a b.jpg"};
  // The fake inherits this variable and copies the depot as it starts, so the copy shows what was
  // in the file at that moment and not what was added later.
  qputenv("FAKE_DEPOT", QFile::encodeName(in.BurnDepot));
  EXPECT_EQ(in.HandOver.BurnFiles(paths), TCompanionHandOver::hoStarted);
  EXPECT_EQ(ArgsOf(in.Burnaro), QStringList()) << "no parameters";
  EXPECT_EQ(Contents(in.Burnaro + ".depot"), DepotBytes(paths)) << "written before the start";
  // Unset only after the fake has reported; the companions started below should not copy a depot.
  qunsetenv("FAKE_DEPOT");

  EXPECT_EQ(in.HandOver.SeamCarving(odd), TCompanionHandOver::hoStarted);
  EXPECT_EQ(ArgsOf(in.Tessura), QStringList{odd});

  // The resizer's list lives in the private runtime folder.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  const QString list = runtime + "/Images.fl";
  // QFile::link does not replace an existing name, so a list left there would make planting the
  // link fail.
  QFile::remove(list);
  const QString victim = in.Dir.filePath("victim.txt");
  // The unnamed QFile is closed at the end of the statement and leaves an empty file, so any later
  // growth means that something wrote through the link.
  ASSERT_TRUE(QFile(victim).open(QIODevice::WriteOnly));
  ASSERT_TRUE(QFile::link(victim, list)) << "a link planted at the name";
  EXPECT_EQ(in.HandOver.ResizeFiles(paths), TCompanionHandOver::hoStarted);
  EXPECT_EQ(ArgsOf(in.Quendra), (QStringList{"-fl", list}));
  // Read from the fake's copy, because the list itself is removed once the resizer has ended.
  EXPECT_EQ(Contents(in.Quendra + ".list"), DepotBytes(paths));
  EXPECT_EQ(QFileInfo(victim).size(), 0) << "the link was replaced, not followed";
  // exists() follows links and is false for a dangling one too, so the link itself is checked
  // separately.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(list) && !QFileInfo(list).isSymLink(); },
                              kExpectedWithinMs))
      << "the list stays after the resizer has ended";
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(runtime).constData(), &st), 0);
  // The mask leaves out the file type bits. What remains must be full access for the owner and
  // none for others, since the list names the user's files.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(in.Started, (QStringList{in.Burnaro, in.Tessura, in.Quendra}));
  EXPECT_TRUE(in.Asked.isEmpty()) << in.Asked.join('\n').toStdString();
}

// Every list one path a line that a companion reads refuses a name it
// cannot hold: a line break would hand over other files than the one chosen
// (the second line names any file), and a name that is not valid UTF-8
// cannot be written as itself. The user is told which files; nothing is
// written and nothing started.
TEST(Companions, ANameAListCannotHoldIsRefusedInEveryHandOver) {
  TInstall in;
  const QString split = "/p/a.jpg\r\n/home/u/secret.doc";
  // A lone surrogate has no UTF-8 form; an encoder would put something else in its place and so
  // name a different file.
  const QString notText = QString("/p/x") + QChar(0xDCFF) + ".jpg";
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  const QString list = runtime + "/Images.fl";
  // Each file is filled beforehand, so that truncating it shows up as clearly as writing the list.
  // With a missing file, an emptied one could go unnoticed.
  const QString depots[] = {in.BurnDepot, in.FolderDepot, in.SlideDepot, in.WebDepot, list};
  for (const QString &depot : depots) {
    QFile f(depot);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("before");
  }
  using TCommand = std::function<TCompanionHandOver::TResult(const QString &odd)>;
  // The odd name comes last, first or alone, next to a good one where there are several: one bad
  // name must refuse the whole list, wherever it stands.
  const std::pair<const char *, TCommand> commands[] = {
      {"burn files",
       [&](const QString &odd) {
         return in.HandOver.BurnFiles({"/p/ok.jpg", odd});
       }},
      {"burn folder", [&](const QString &odd) { return in.HandOver.BurnFolder(odd); }},
      {"slideshow files", [&](const QString &odd) { return in.HandOver.SlideshowFiles({odd}); }},
      {"slideshow folder",
       [&](const QString &odd) {
         return in.HandOver.SlideshowFolder({"/p/ok.jpg", odd});
       }},
      {"web album",
       [&](const QString &odd) {
         return in.HandOver.WebAlbum({odd, "/p/ok.jpg"});
       }},
      {"resize files", [&](const QString &odd) { return in.HandOver.ResizeFiles({odd}); }},
      {"resize folder",
       [&](const QString &odd) {
         return in.HandOver.ResizeFolder({"/p/ok.jpg", odd});
       }},
  };
  // Each command runs with both names. The message is expected to show the line break as the
  // visible characters \r\n, which keeps the name on one line, and the lone surrogate as the
  // replacement character.
  for (const auto &[name, command] : commands)
    for (const auto &[odd, shown] :
         {std::pair{split, QString("a.jpg\\r\\n/home/u/secret.doc")},
          std::pair{notText, QString("/p/x") + QChar::ReplacementCharacter + ".jpg"}}) {
      SCOPED_TRACE(name);
      // Emptied for each run, so that the size check below means exactly one message for this
      // command.
      in.Asked.clear();
      EXPECT_EQ(command(odd), TCompanionHandOver::hoFailed);
      ASSERT_EQ(in.Asked.size(), 1);
      EXPECT_TRUE(in.Asked[0].contains(shown)) << in.Asked[0].toStdString();
    }
  // Checked after all the runs: a single write by any command would have replaced "before".
  for (const QString &depot : depots) EXPECT_EQ(Contents(depot), "before") << depot.toStdString();
  EXPECT_TRUE(in.Started.isEmpty());
}

TEST(Companions, MissingInstallsAndDepotValues) {
  using R = TCompanionHandOver::TResult;
  struct Case {
    const char *Name;
    std::function<void(TInstall &)> Setup;
    std::function<R(TCompanionHandOver &)> Run;
    R Result;
    // Only the beginning is compared, as some messages go on with details such as a path. An empty
    // text means that the user must be told nothing.
    const char *Asked;  // what the user was told, a prefix
    // Gives a file that must not exist after the command; an empty path skips that check.
    std::function<QString(TInstall &)> NotWritten;
  };
  const QStringList one{"/p/a.jpg"};
  // Near neighbours differ in outcome. Without a depot value the burner answers hoNoDepot, while
  // slideshow and web album fail on creating the file. Removing the machine-wide ZEL.conf gives
  // the burner hoNoDepot although the user's DepotFile is still set, and makes seam carving end
  // silently with hoNothing.
  const Case cases[] = {
      {"resizer not installed, no page",
       [](TInstall &in) { TInstall::Remove(in.Home.ConfigDir() + "/Tenvaro/Tenvaro.conf", "Quendra"); },
       [&](TCompanionHandOver &h) { return h.ResizeFiles(one); }, TCompanionHandOver::hoNotInstalled,
       "Quendra is not installed.",
       [](TInstall &) {
         return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/Images.fl";
       }},
      {"burner not installed, with a page",
       [](TInstall &in) {
         // The program is gone while its setting stays, so the file itself must be looked for. The
         // download page then turns the plain notice into a question, which the install answers
         // with no.
         QDir(in.Dir.filePath("burnaro")).removeRecursively();
         TInstall::Set(in.Home.ConfigDir() + "/ZEL/Burnaro.conf",
                       {{"DownloadPage", "https://example.invalid/"}});
       },
       [&](TCompanionHandOver &h) { return h.BurnFiles(one); }, TCompanionHandOver::hoNotInstalled,
       "Burnaro is not installed, do you want to install it now ?",
       [](TInstall &in) { return in.BurnDepot; }},
      {"seam carving not installed", [](TInstall &in) { QFile::remove(in.Tessura); },
       [&](TCompanionHandOver &h) { return h.SeamCarving("/p/a.jpg"); }, TCompanionHandOver::hoNotInstalled,
       "Seam Carving is not installed.", [](TInstall &) { return QString(); }},
      {"burner without a depot value",
       [](TInstall &in) { TInstall::Remove(in.Home.ConfigHome() + "/ZEL/ZEL.conf", "DepotFile"); },
       [&](TCompanionHandOver &h) { return h.BurnFiles(one); }, TCompanionHandOver::hoNoDepot,
       "Depot file is not defined.", [](TInstall &) { return QString(); }},
      {"slideshow without a depot value",
       [](TInstall &in) { TInstall::Remove(in.Home.ConfigDir() + "/ZEL/Kadrosa.conf", "depotfile"); },
       [&](TCompanionHandOver &h) { return h.SlideshowFiles(one); }, TCompanionHandOver::hoFailed,
       "Cannot create file", [](TInstall &) { return QString(); }},
      {"web album without a depot value: the folder itself",
       [](TInstall &in) { TInstall::Remove(in.Home.ConfigDir() + "/Tenvaro/Pelmora.conf", "Depotfile"); },
       [&](TCompanionHandOver &h) { return h.WebAlbum(one); }, TCompanionHandOver::hoFailed,
       "Cannot create file", [](TInstall &) { return QString(); }},
      {"no maker key: the burner has no depot",
       [](TInstall &in) { QFile::remove(in.Home.ConfigDir() + "/ZEL/ZEL.conf"); },
       [&](TCompanionHandOver &h) { return h.BurnFiles(one); }, TCompanionHandOver::hoNoDepot,
       "Depot file is not defined.", [](TInstall &) { return QString(); }},
      {"no maker key: nothing to start",
       [](TInstall &in) { QFile::remove(in.Home.ConfigDir() + "/ZEL/ZEL.conf"); },
       [&](TCompanionHandOver &h) { return h.SeamCarving("/p/a.jpg"); }, TCompanionHandOver::hoNothing, "",
       [](TInstall &) { return QString(); }},
      {"folder of the resizer without files", [](TInstall &) {},
       [&](TCompanionHandOver &h) { return h.ResizeFolder({}); }, TCompanionHandOver::hoNoFiles,
       "No files to process", [](TInstall &) { return QString(); }},
      {"a companion that does not start",
       [](TInstall &in) { in.HandOver.Start = [](auto &, auto &, auto *) { return false; }; },
       [&](TCompanionHandOver &h) { return h.SlideshowFiles(one); }, TCompanionHandOver::hoFailed,
       "Kadrosa could not be started.", [](TInstall &) { return QString(); }},
  };
  for (const Case &c : cases) {
    // Each case gets its own install, because its setup deletes settings or programs that the next
    // case needs.
    TInstall in;
    c.Setup(in);
    const QString file = c.NotWritten(in);
    // A file left from elsewhere would look like one written by this command.
    if (!file.isEmpty()) QFile::remove(file);
    bool broadcast = false;
    // The assignment is also the return value: the call is recorded and reported as successful.
    in.HandOver.Broadcast = [&](int) { return broadcast = true; };
    EXPECT_EQ(c.Run(in.HandOver), c.Result) << c.Name;
    if (*c.Asked) {
      ASSERT_EQ(in.Asked.size(), 1) << c.Name;
      EXPECT_TRUE(in.Asked[0].startsWith(c.Asked)) << c.Name << ": " << in.Asked[0].toStdString();
    } else {
      EXPECT_TRUE(in.Asked.isEmpty()) << c.Name;
    }
    if (!file.isEmpty()) {
      EXPECT_FALSE(QFileInfo::exists(file)) << c.Name;
    }
    EXPECT_FALSE(broadcast) << c.Name;
    // hoFailed can also stand for a start that was tried without success, so the check is limited
    // to results that must come before any start.
    if (c.Result != TCompanionHandOver::hoFailed) {
      EXPECT_TRUE(in.Started.isEmpty()) << c.Name;
    }
  }
}

// The resizer's list lives as long as the resizer it was handed to: a list
// nobody reads (the resizer would not start) goes at once, and the end of
// an earlier resizer leaves the list a later one was handed.
TEST(Companions, TheResizersListGoesWhenItsResizerEnds) {
  TInstall in;
  const QString list = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/Images.fl";
  // Resizers of the test's own: `sleep`, ended when the test says.
  std::vector<std::unique_ptr<QProcess>> resizers;
  // Runs on an early return from a failed assertion too, so no sleep process outlives the test. It
  // is declared after the vector and therefore runs before the vector is destroyed.
  auto cleanup = qScopeGuard([&] {
    for (auto &p : resizers) {
      p->kill();
      p->waitForFinished(5000);
    }
  });
  // Stands in for the start with a real process of a known ID, because the removal of the list
  // depends on the end of that process.
  in.HandOver.Start = [&](const QString &, const QStringList &arguments, qint64 *processId) {
    EXPECT_EQ(arguments, (QStringList{"-fl", list}));
    // Held by pointer, because a QProcess cannot be moved when the vector grows.
    resizers.push_back(std::make_unique<QProcess>());
    resizers.back()->start(QStringLiteral("sleep"), {QStringLiteral("60")});
    // The process ID is valid only once the process has started, so it is read after this wait.
    if (!resizers.back()->waitForStarted(10000)) return false;
    *processId = resizers.back()->processId();
    return true;
  };
  // Both calls use the same list path: the second replaces the first one's list while the first
  // resizer is still running.
  ASSERT_EQ(in.HandOver.ResizeFiles({"/p/first.jpg"}), TCompanionHandOver::hoStarted);
  ASSERT_EQ(in.HandOver.ResizeFiles({"/p/second.jpg"}), TCompanionHandOver::hoStarted);
  ASSERT_EQ(resizers.size(), 2u);
  resizers[0]->kill();
  ASSERT_TRUE(resizers[0]->waitForFinished(10000));
  // The end is seen through the event loop: give it the chance.
  QTest::qWait(0);
  QCoreApplication::processEvents();
  // The first resizer's end must not remove the file, which by now belongs to the second.
  EXPECT_EQ(Contents(list), DepotBytes({"/p/second.jpg"})) << "the second resizer's list stays";
  resizers[1]->kill();
  ASSERT_TRUE(resizers[1]->waitForFinished(10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(list); }, kExpectedWithinMs))
      << "its resizer has ended";

  in.HandOver.Start = [](auto &, auto &, auto *) { return false; };
  EXPECT_EQ(in.HandOver.ResizeFiles({"/p/third.jpg"}), TCompanionHandOver::hoFailed);
  // Checked without waiting: with no process to watch, the list has to be gone when the command
  // returns.
  EXPECT_FALSE(QFileInfo::exists(list)) << "nothing started, nothing kept";
}

TEST(Companions, RunningCompanionFoundByItsName) {
  TInstall in;
  // A copy of sleep under the companion's name gives a live process to be found by that name. It
  // lies apart from the installed fake, which would end at once.
  const QString sleeper = in.Dir.filePath("bin/Burnaro");
  QDir().mkpath(in.Dir.filePath("bin"));
  ASSERT_TRUE(QFile::copy("/bin/sleep", sleeper));
  QFile(sleeper).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  QProcess running;
  running.start(sleeper, {"30"});
  ASSERT_TRUE(running.waitForStarted());
  // Keeps its own ProcessRunning, so the system's real processes are searched. Questions and
  // starts still go through the install's recording callbacks, and the settings are those the
  // install wrote.
  TCompanionHandOver real;
  real.Ask = in.HandOver.Ask;
  real.Start = in.HandOver.Start;
  int told = -1;
  // Replaced so that the count can be read without a session bus.
  real.Broadcast = [&](int count) {
    told = count;
    return true;
  };
  EXPECT_EQ(real.BurnFiles({"/p/a.jpg", "/p/b.jpg"}), TCompanionHandOver::hoSignalled);
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(in.Started.isEmpty());
  running.kill();
  // Waiting also collects the ended process, so it is no longer listed when the next command
  // searches by name.
  running.waitForFinished();
  EXPECT_EQ(real.BurnFiles({"/p/a.jpg"}), TCompanionHandOver::hoStarted) << "no longer running: started";
  // The installed fake must have reported, which shows that the program from the settings was
  // started and not the copy of sleep.
  EXPECT_TRUE(ArgsOf(in.Burnaro).has_value());
}

#include "CompanionsTest.moc"
