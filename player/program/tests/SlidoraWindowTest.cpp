// The player program end to end under a real X server: the program plays a
// folder (of a JPEG, of a PNG), a picture's folder (also one holding "=")
// and a saved show and closes by itself with -autoclose, also when there is
// nothing to play; the window opens a second show over the first; the "co"
// run writes the original strings; a socket planted where the player's
// instance socket once was does not stop it. The window driven by keys and clicks:
// stepping while paused, the seek bar, show files from the command line and
// File > Open, the loader's caption; what it shows is read back from its
// frame buffer as it draws. Seeks onto a picture whose decode a test loader
// holds (-StartTime, the arrow keys, the seek bar, a -loop restart, the
// end of the show): the window draws, the clock waits at the place, the
// picture is shown once the decode ends and the window closes meanwhile.
// The options page lists the language file the build installs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "CustomLog.h"
#include "EndlessFixtures.h"
#include "F_Slidora_Main.h"
#include "F_Slidora_Options.h"
#include "FileNameText.h"
#include "GLTestSupport.h"
#include "HeldLoader.h"
#include "IJL2.h"
#include "ProcessProbes.h"
#include "ScopedIdleLimit.h"
#include "TestHelpers.h"
#include "U_KadrosaGen.h"
#include "U_Localiser.h"
#include "U_locale_choice.h"
#include "U_Slidora_Start.h"
#include "U_Vrane.h"
#include "U_Vrane_Bitmap.h"
#include "U_Vrane_Photo.h"
#include "U_Vrane_Project.h"
#include "U_Vrane_Sequencer.h"
#include "U_Vrane_Subtitle.h"
#include "U_Vrane_Text.h"
#include "U_Vrane_VideoClip.h"
#include "Various_utils_Qt.h"
#include "VraneRenderPanel.h"
#include "ZELImageLoaderFactory.h"

static const bool kGLPlatform = ChooseGLPlatform();

#ifndef ZEL_SLIDORA_BIN
#define ZEL_SLIDORA_BIN ""
#endif

namespace {

#define REQUIRE_GL()                                         \
  do {                                                       \
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display"; \
  } while (0)

QString Jpeg(const QString &folder, const QString &name, QColor c = QColor(200, 60, 20)) {
  QDir().mkpath(folder);
  QImage img(320, 240, QImage::Format_RGB32);
  img.fill(c);
  const QString path = QDir(folder).filePath(name);
  EXPECT_TRUE(img.save(path, "JPG"));
  return path;
}

// Runs the program; answers its exit code and the seconds it ran, or -1 on
// a time-out (it is then killed). adjust changes its environment last.
// Starts the program in p with the runtime folder given; adjust changes its
// environment last.
void StartSlidora(QProcess &p, const QStringList &args, const QString &runtime,
                  const std::function<void(QProcessEnvironment &)> &adjust = {}) {
  p.setProgram(QStringLiteral(ZEL_SLIDORA_BIN));
  p.setArguments(args);
  p.setProcessChannelMode(QProcess::MergedChannels);
  // The program's own objects are checked in this process (the window
  // test); in the child the GL driver unloads at exit and its allocations
  // lose their names, which the leak checker cannot tell from ours.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  if (adjust) adjust(env);
  p.setProcessEnvironment(env);
  p.start();
}

// A guard that kills the player if it still runs when the test ends.
auto KilledAtTheEnd(QProcess &p) {
  return qScopeGuard([&p] {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(5000);
    }
  });
}

std::pair<int, double> RunSlidora(const QStringList &args, int timeoutMs, QString *output = nullptr,
                                  const std::function<void(QProcessEnvironment &)> &adjust = {}) {
  QProcess p;
  // Each run has its own instance socket: programs started by tests that run
  // at the same time would otherwise hand their shows to one another and
  // quit at once.
  QTemporaryDir runtime;
#if defined(__SANITIZE_THREAD__)
  // The checked program starts several times slower.
  timeoutMs *= 4;
#endif
  QElapsedTimer t;
  t.start();
  StartSlidora(p, args, runtime.path(), adjust);
  if (!p.waitForStarted(10000)) return {-2, 0};
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished(5000);
    if (output) *output = QString::fromUtf8(p.readAll());
    return {-1, t.elapsed() / 1000.0};
  }
  if (output) *output = QString::fromUtf8(p.readAll());
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3, t.elapsed() / 1000.0};
}

}  // namespace

TEST(SlidoraProgram, PlaysAFolderAPicturesFolderAndASavedShowThenCloses) {
  REQUIRE_GL();
  QTemporaryDir dir;
  const QString plain = dir.filePath("holiday");
  Jpeg(plain, "one.jpg");
  const QString withEq = dir.filePath("a=b");
  const QString picture = Jpeg(withEq, "two.jpg");
  // A picture the JPEG loader does not read.
  const QString png = dir.filePath("png");
  QDir().mkpath(png);
  QImage pngPicture(320, 240, QImage::Format_RGB32);
  pngPicture.fill(QColor(20, 160, 60));
  ASSERT_TRUE(pngPicture.save(png + "/three.png", "PNG"));
  // One picture: a fade, five seconds, a fade; then the window closes.
  struct Case {
    const char *what;
    QStringList args;
  } cases[] = {
      {"folder", {plain, QStringLiteral("-autoclose"), QStringLiteral("-KadrosaWarning")}},
      {"picture in a folder holding =", {picture, QStringLiteral("-autoclose")}},
      {"folder of a PNG", {png, QStringLiteral("-autoclose"), QStringLiteral("-KadrosaWarning")}},
  };
  for (const Case &c : cases) {
    QString out;
    const auto [code, seconds] = RunSlidora(c.args, 60000, &out);
    EXPECT_EQ(code, 0) << c.what << " " << seconds << " s\n" << out.toStdString();
    EXPECT_GE(seconds, 7.5) << c.what;
  }

  // The same show saved by the engine and started as a project file.
  {
    StartImageLoaderFactory();
    RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
    TVrane engine;
    TVrane_Project *project = engine.AddProject();
    ASSERT_TRUE(BuildFolderSlideshow(plain, *project, {}, [](int) { return 2; }));
    ASSERT_TRUE(project->Save(dir.filePath("show.xml")));
    EndImageLoaderFactory();
  }
  QString out;
  const auto [code, seconds] =
      RunSlidora({dir.filePath("show.xml"), QStringLiteral("-autoclose")}, 60000, &out);
  EXPECT_EQ(code, 0) << out.toStdString();
  EXPECT_GE(seconds, 7.5);
}

// A picture whose decode never ends (an MNG whose loop never runs out, named
// as a PNG) between two ordinary ones holds the show no longer than any
// broken file: it plays to its end and closes by itself.
TEST(SlidoraProgram, AnEndlessFileBetweenTwoPicturesHoldsNotTheShow) {
  REQUIRE_GL();
  QTemporaryDir dir;
  const QString folder = dir.filePath("show");
  Jpeg(folder, "a.jpg");
  QFile endless(QDir(folder).filePath("b.png"));
  ASSERT_TRUE(endless.open(QIODevice::WriteOnly));
  endless.write(endless::Mng());
  endless.close();
  Jpeg(folder, "c.jpg", QColor(20, 60, 200));
  QString out;
  const auto [code, seconds] = RunSlidora({folder, QStringLiteral("-autoclose")}, 120000, &out);
  EXPECT_EQ(code, 0) << seconds << " s\n" << out.toStdString();
  std::printf("[ MEASURE  ] Slidora -autoclose on two pictures and an endless one: %.1f s\n", seconds);
}

TEST(SlidoraProgram, OriginalStringsRun) {
  REQUIRE_GL();
  QString out;
  const auto [code, seconds] = RunSlidora({QStringLiteral("-co")}, 60000, &out);
  EXPECT_EQ(code, 0) << out.toStdString();
  (void)seconds;
}

TEST(SlidoraWindow, ASecondOpenReplacesTheShowWhileItPlays) {
  REQUIRE_GL();
  TScopedXdgHome home;
  QTemporaryDir dir;
  for (int k = 0; k < 3; ++k) Jpeg(dir.filePath("first"), QStringLiteral("p%1.jpg").arg(k));
  for (int k = 0; k < 2; ++k) Jpeg(dir.filePath("second"), QStringLiteral("q%1.jpg").arg(k), Qt::blue);
  StartImageLoaderFactory();
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  {
    Tfrm_Main window({dir.filePath("first"), QStringLiteral("-KadrosaWarning")});
    bool activated = false;
    QObject::connect(&window, &Tfrm_Main::Activated, [&] { activated = true; });
    ASSERT_TRUE(ShowAndWait(window, 784, 588));
    ASSERT_TRUE(SpinUntil([&] { return activated; }, 20000));
    ASSERT_TRUE(window.Ready());
    EXPECT_DOUBLE_EQ(window.RootProject()->Duration(), 1.5 + 3 * 6.5);
    SpinUntil([] { return false; }, 500);  // let it play a little
    window.OpenFile(dir.filePath("second/q0.jpg"));
    EXPECT_TRUE(window.Ready());
    EXPECT_DOUBLE_EQ(window.RootProject()->Duration(), 1.5 + 2 * 6.5);
    window.OpenFile(dir.filePath("first"));
    EXPECT_DOUBLE_EQ(window.RootProject()->Duration(), 1.5 + 3 * 6.5);
    window.close();
  }
  // The window's end waited for the decodes of the shows it gave up.
  EXPECT_EQ(AbandonableCallsRunning(), 0);
  EndImageLoaderFactory();
}

// The show's first pictures decode while the window handles its events. One
// whose decode does not end (a huge picture, in a decoder that cannot be
// stopped) holds neither the window, which still draws and closes when asked
// while the decode is held, nor the window's end beyond its bound, which
// logs it; the decode ends alone.
TEST(SlidoraWindow, APictureWhoseDecodeDoesNotEndHoldsNeitherTheCloseNorTheEnd) {
  REQUIRE_GL();
  TScopedXdgHome home;
  QTemporaryDir dir;
  Jpeg(dir.filePath("show"), QStringLiteral("a.jpg"));
  QFile(dir.filePath("show/b.held")).open(QIODevice::WriteOnly);
  StartImageLoaderFactory();
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  const auto gate = std::make_shared<THeldGate>();
  RegisterImageLoader(std::make_unique<THeldLoader>(gate));
  {
    const auto release = qScopeGuard([gate] { EXPECT_TRUE(gate->ReleaseAll()); });
    auto window =
        std::make_unique<Tfrm_Main>(QStringList{dir.filePath("show"), QStringLiteral("-KadrosaWarning")});
    // The test acts from the window's events: the show is made inside them.
    bool closeAsked = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!closeAsked && gate->Waiting() > 0) {
        closeAsked = true;
        window->close();
      }
    });
    watch.start(5);
    // The close may come before the window reports it shown.
    ShowAndWait(*window, 784, 588);
    EXPECT_TRUE(SpinUntil([&] { return closeAsked && !window->isVisible(); }, 30000))
        << (closeAsked ? "the close waited for the decode" : "the held picture was never decoded");
    EXPECT_FALSE(window->Ready()) << "a show closed while it was made is not played";
    watch.stop();
    window.reset();
    EXPECT_GT(gate->Waiting(), 0) << "the window's end waited for the decode";
    QFile log(AppDataFolder() + QStringLiteral("/ZEL/Slidora.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll())
                    .contains(QStringLiteral("Decodes given up that did not stop within 5 s: 1; the program "
                                             "ends without waiting for them")));
  }
  EndImageLoaderFactory();
}

// One whose decode does not end, and tells no progress, between two
// ordinary pictures: once the watchdog's idle limit passes its placeholder
// plays, and with -autoclose the show ends by itself while the decode is
// still held.
TEST(SlidoraWindow, APictureWhoseDecodeMakesNoProgressHoldsNotTheShow) {
  REQUIRE_GL();
  TScopedXdgHome home;
  QTemporaryDir dir;
  Jpeg(dir.filePath("show"), QStringLiteral("a.jpg"));
  QFile(dir.filePath("show/b.held")).open(QIODevice::WriteOnly);
  Jpeg(dir.filePath("show"), QStringLiteral("c.jpg"), QColor(20, 60, 200));
  StartImageLoaderFactory();
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  const auto gate = std::make_shared<THeldGate>();
  RegisterImageLoader(std::make_unique<THeldLoader>(gate));
  {
    const TScopedIdleLimit idle(std::chrono::seconds(1));
    const auto release = qScopeGuard([gate] { EXPECT_TRUE(gate->ReleaseAll()); });
    auto window = std::make_unique<Tfrm_Main>(
        QStringList{dir.filePath("show"), QStringLiteral("-autoclose"), QStringLiteral("-KadrosaWarning")});
    ShowAndWait(*window, 784, 588);
    EXPECT_TRUE(SpinUntil([&] { return gate->Waiting() > 0 && !window->isVisible(); }, 120000))
        << (gate->Waiting() > 0 ? "the show waited for the decode" : "the held picture was never decoded");
    EXPECT_GT(gate->Waiting(), 0);
    window.reset();
  }
  EndImageLoaderFactory();
}

// A saved show with a caption under a font style and a subtitle track plays
// to its end: the text and subtitle kinds load from the file, typeset on the
// pre-render thread and draw.
TEST(SlidoraProgram, PlaysASavedShowWithACaptionAndSubtitles) {
  REQUIRE_GL();
  QTemporaryDir dir;
  const QString pictures = dir.filePath("trip");
  Jpeg(pictures, "one.jpg");
  const QString show = dir.filePath("captions.xml");
  {
    StartImageLoaderFactory();
    RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
    TVrane engine;
    TVrane_Project *project = engine.AddProject();
    ASSERT_TRUE(BuildFolderSlideshow(pictures, *project, {}, [](int) { return 2; }));
    auto *video = dynamic_cast<TVrane_Video *>(project->GetClip(0));
    ASSERT_NE(video, nullptr);
    std::unique_ptr<TVrane_Node> style = TVrane_Node::New<TVrane_FontStyle>();
    auto *font = static_cast<TVrane_FontStyle *>(style.get());
    font->SetFamily(QStringLiteral("DejaVu Sans"));
    font->SetSize(24);
    std::unique_ptr<TVrane_Node> caption = TVrane_Node::New<TVrane_Text>();
    auto *text = static_cast<TVrane_Text *>(caption.get());
    text->SetText(QStringLiteral("A caption"));
    text->SetWidth(1.0);
    text->SetHeight(0.125);
    text->SetScale(1024);
    ASSERT_TRUE(style->Add(caption));
    ASSERT_TRUE(video->Group()->Add(style));
    std::unique_ptr<TVrane_Node> track = TVrane_Node::New<TVrane_Sequencer>();
    for (const char *line :
         {"{\\an8}First <i>subtitle</i>", "Second line\\Nwith <font color=\"#FFFF00\">colour</font>"}) {
      std::unique_ptr<TVrane_Node> node = TVrane_Node::New<TVrane_Subtitle>();
      auto *s = static_cast<TVrane_Subtitle *>(node.get());
      s->SetText(QString::fromUtf8(line));
      s->SetDuration(4);
      ASSERT_TRUE(track->Add(node));
    }
    ASSERT_TRUE(video->SubtitleSwitch()->Add(track));
    video->SubtitleSwitch()->SetWhichChoice(video->SubtitleSwitch()->GetChildCount() - 1);
    ASSERT_TRUE(project->Save(show));
    TVrane_Project *copy = engine.AddProject();
    ASSERT_TRUE(copy->Load(show)) << copy->LastError().toStdString();
    EXPECT_EQ(copy->SaveToBytes(), project->SaveToBytes());
    EndImageLoaderFactory();
  }
  QString out;
  const auto [code, seconds] = RunSlidora({show, QStringLiteral("-autoclose")}, 60000, &out);
  EXPECT_EQ(code, 0) << out.toStdString();
  EXPECT_GE(seconds, 7.5);
}

// With -autoclose a show with nothing to play (an empty show file, a folder
// without pictures) ends at once and the window closes.
TEST(SlidoraProgram, AutocloseEndsAShowWithNothingToPlay) {
  REQUIRE_GL();
  QTemporaryDir dir;
  const QString emptyShow = dir.filePath("empty.xml");
  {
    TVrane engine;
    ASSERT_TRUE(engine.AddProject()->Save(emptyShow));
  }
  const QString noPictures = dir.filePath("notes");
  QDir().mkpath(noPictures);
  QFile note(QDir(noPictures).filePath("readme.txt"));
  ASSERT_TRUE(note.open(QIODevice::WriteOnly));
  note.write("no pictures here\n");
  note.close();
  for (const QString &path : {emptyShow, noPictures}) {
    QString out;
    const auto [code, seconds] = RunSlidora({path, QStringLiteral("-autoclose")}, 60000, &out);
    EXPECT_EQ(code, 0) << path.toStdString() << " " << seconds << " s\n" << out.toStdString();
  }
}

// A path that names nothing is no show: the player says so on its standard
// error and in its log, and a run with -autoclose ends with a failure
// instead of playing the folder the name would be in.
TEST(SlidoraProgram, APathThatDoesNotExistIsSaidAndFailsAnAutocloseRun) {
  REQUIRE_GL();
  QTemporaryDir dir;
  // Pictures beside the missing names, which must not play in their place.
  Jpeg(dir.path(), "beside.jpg");
  const QString log = AppDataFolder() + QStringLiteral("/ZEL/Slidora.log");
  // A name with escape sequences and a line break is said on one line, its
  // control characters written as escapes (raw, they would retitle and clear
  // the terminal).
  for (const QString &missing :
       {dir.filePath("nonexistent"), dir.filePath("gone.jpg"), dir.filePath("no/such/show.xml"),
        dir.filePath(QStringLiteral("nope\x1B]0;X\x07\x1B[2J\nsecond"))}) {
    SCOPED_TRACE(OneLineText(missing).toStdString());
    QString out;
    const auto [code, seconds] = RunSlidora({missing, QStringLiteral("-autoclose")}, 60000, &out);
    EXPECT_EQ(code, 1) << seconds << " s\n" << out.toStdString();
    const QString said =
        QStringLiteral("slidora: ") + OneLineText(missing) + QStringLiteral(" does not exist.\n");
    EXPECT_TRUE(out.contains(said)) << out.toStdString();
    for (const QChar control : {QChar(0x1B), QChar(0x07)}) EXPECT_FALSE(out.contains(control));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no log at " << log.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(OneLineText(missing) + QStringLiteral(" does not exist.")))
        << text.left(2000).toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("beside.jpg"))) << "the folder around the name was played";
  }
}

// Without a display the player says that it needs one and ends with status
// 1, not with Qt's abort and a core.
TEST(SlidoraProgram, WithoutADisplayItSaysSoAndEndsWithStatusOne) {
  QTemporaryDir dir;
  QString out;
  const auto [code, seconds] =
      RunSlidora({dir.path(), QStringLiteral("-autoclose")}, 60000, &out, [](QProcessEnvironment &env) {
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
          env.remove(QString::fromLatin1(name));
      });
  EXPECT_EQ(code, 1) << seconds << " s\n" << out.toStdString();
  EXPECT_TRUE(out.startsWith(QStringLiteral("slidora: a display is needed"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("xvfb-run"))) << out.toStdString();
}

// A logout ends the session with SIGTERM: the player closes as its window's
// close does, ending normally with its log written (saying why) and no crash
// log left behind.
TEST(SlidoraProgram, SigtermClosesItAsTheWindowsCloseDoes) {
  REQUIRE_GL();
  TScopedXdgHome home;
  QTemporaryDir dir, runtime;
  Jpeg(dir.filePath("show"), "one.jpg");
  QProcess p;
  StartSlidora(p, {dir.filePath("show"), QStringLiteral("-KadrosaWarning")}, runtime.path());
  ASSERT_TRUE(p.waitForStarted(10000));
  const auto end = KilledAtTheEnd(p);
  const QString zel = home.DataHome() + QStringLiteral("/ZEL");
  // Sent once the player catches it and its window is up (its crash log
  // then exists).
  ASSERT_TRUE(WaitUntil(
      [&] {
        return ProcessCatchesSignal(p.processId(), SIGTERM) &&
               !QDir(zel).entryList({QStringLiteral("Slidora_crash*")}).isEmpty();
      },
      60000))
      << "the player never caught SIGTERM\n"
      << p.readAll().toStdString();
  ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
  ASSERT_TRUE(p.waitForFinished(60000)) << "SIGTERM did not end the player";
  const QString out = QString::fromUtf8(p.readAll());
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "ended by the signal, not by the program\n"
                                                  << out.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
  EXPECT_FALSE(out.contains(QStringLiteral("Sanitizer"))) << out.toStdString();
  QFile log(zel + QStringLiteral("/Slidora.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "the log was written";
  const QString text = QString::fromUtf8(log.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("The session ends"))) << text.left(2000).toStdString();
  const QStringList crash = QDir(zel).entryList({QStringLiteral("Slidora_crash*")});
  EXPECT_TRUE(crash.isEmpty()) << crash.join(' ').toStdString();
}

// Where the platform gives no OpenGL the player says so (and logs it) and
// draws nothing more under its message; a logout (SIGTERM) then closes it
// normally, with no crash log left behind.
TEST(SlidoraProgram, WithoutOpenGLItSaysSoAndDrawsNothingUnderTheMessage) {
  TScopedXdgHome home;
  QTemporaryDir dir, runtime;
  Jpeg(dir.filePath("show"), "one.jpg");
  QProcess p;
  StartSlidora(p, {dir.filePath("show"), QStringLiteral("-autoclose")}, runtime.path(),
               [](QProcessEnvironment &env) {
                 env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
                 env.insert(QStringLiteral("QT_QPA_OFFSCREEN_NO_GLX"), QStringLiteral("1"));
               });
  ASSERT_TRUE(p.waitForStarted(10000));
  const auto end = KilledAtTheEnd(p);
  const QString zel = home.DataHome() + QStringLiteral("/ZEL");
  const auto logged = [&] {
    const QStringList crash = QDir(zel).entryList({QStringLiteral("Slidora_crash*")});
    if (crash.isEmpty()) return false;
    QFile log(zel + QLatin1Char('/') + crash.first());
    return log.open(QIODevice::ReadOnly) &&
           QString::fromUtf8(log.readAll()).contains(QStringLiteral("You must install OpenGL 3.3."));
  };
  const qint64 pid = p.processId();
  ASSERT_TRUE(WaitUntil([&] { return ProcessEnded(pid) || logged(); }, 60000)) << p.readAll().toStdString();
  // The message waits for its answer; the player is still there, alive.
  ASSERT_FALSE(ProcessEnded(pid)) << p.readAll().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return ProcessEnded(pid) || ProcessCatchesSignal(pid, SIGTERM); }, 60000));
  ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
  ASSERT_TRUE(p.waitForFinished(60000)) << "SIGTERM did not end the player";
  const QString out = QString::fromUtf8(p.readAll());
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
  EXPECT_FALSE(out.contains(QStringLiteral("Sanitizer"))) << out.toStdString();
  const QStringList crash = QDir(zel).entryList({QStringLiteral("Slidora_crash*")});
  EXPECT_TRUE(crash.isEmpty()) << crash.join(' ').toStdString();
}

// Without a runtime folder Slidora's instance socket lives in a private
// folder of the user's. A socket that anybody may put into the shared
// temporary folder, under the name the player once used there, is neither
// told anything nor able to keep the player from starting.
TEST(SlidoraProgram, ASocketPlantedInTheTemporaryFolderDoesNotStopTheStart) {
  REQUIRE_GL();
  QTemporaryDir temp, empty;
  const QByteArray planted =
      QFile::encodeName(temp.filePath(QStringLiteral("slidora-%1.socket").arg(::getuid())));
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const auto closeListener = qScopeGuard([listener] { ::close(listener); });
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(size_t(planted.size()), sizeof address.sun_path);
  std::memcpy(address.sun_path, planted.constData(), size_t(planted.size()));
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  QString out;
  const auto [code, seconds] =
      RunSlidora({empty.path(), QStringLiteral("-autoclose")}, 60000, &out, [&](QProcessEnvironment &env) {
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), temp.path());
      });
  EXPECT_EQ(code, 0) << seconds << " s\n" << out.toStdString();
  EXPECT_FALSE(out.contains(QStringLiteral("without hand-over"))) << out.toStdString();
  const int told = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_LT(told, 0) << "the player connected to the planted socket";
  if (told >= 0) ::close(told);
}

namespace {

// Four one-colour pictures, p1.jpg to p4.jpg: the k-th the show plays (from
// 1) fills the picture alone from 6.5 k - 5 to 6.5 k seconds; fades of 1.5 s
// lie before, between and after.
const QColor kPhotoColours[] = {QColor(230, 20, 20), QColor(20, 200, 20), QColor(20, 20, 230),
                                QColor(230, 220, 20)};
constexpr double kShowLength = 1.5 + 4 * 6.5;

bool Near(QRgb c, const QColor &want) {
  return std::abs(qRed(c) - want.red()) <= 12 && std::abs(qGreen(c) - want.green()) <= 12 &&
         std::abs(qBlue(c) - want.blue()) <= 12;
}

std::string Text(QRgb c) {
  return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).toStdString();
}

// The "hh:mm:ss:cc" of the time label in seconds.
double LabelSeconds(const QString &text) {
  const QStringList f = text.split(QLatin1Char(':'));
  if (f.size() != 4) return -1;
  return f[0].toInt() * 3600 + f[1].toInt() * 60 + f[2].toInt() + f[3].toInt() / 100.0;
}

// What the panel shows, read back from its frame buffer each time it draws
// (the test never draws a frame itself): a band of rows across the middle,
// or with whole, all of it.
class TShownFrames {
 public:
  static constexpr int kRows = 41;
  explicit TShownFrames(TVraneRenderPanel &panel, bool whole = false) : FPanel(panel) {
    panel.OnAfterDXPaint = [this, whole](void *, TVraneDevice *) {
      const qreal dpr = FPanel.devicePixelRatioF();
      const int w = int(std::lround(FPanel.width() * dpr)), h = int(std::lround(FPanel.height() * dpr));
      const int rows = whole ? h : kRows;
      QImage band(w, rows, QImage::Format_RGBA8888);
      QOpenGLContext::currentContext()->functions()->glReadPixels(0, h / 2 - rows / 2, w, rows, GL_RGBA,
                                                                  GL_UNSIGNED_BYTE, band.bits());
      FBand = band;
      ++FFrames;
    };
  }
  ~TShownFrames() { FPanel.OnAfterDXPaint = nullptr; }
  int Frames() const { return FFrames; }
  QRgb Centre() const { return FBand.isNull() ? 0 : FBand.pixel(FBand.width() / 2, FBand.height() / 2); }
  // Pixels of the band brighter than mid grey; with edge, only those of its
  // first and last `edge` columns.
  int Bright(int edge = 0) const {
    int n = 0;
    for (int y = 0; y < FBand.height(); ++y)
      for (int x = 0; x < FBand.width(); ++x)
        if (edge <= 0 || x < edge || x >= FBand.width() - edge) n += qGray(FBand.pixel(x, y)) > 160;
    return n;
  }
  int Width() const { return FBand.width(); }

 private:
  TVraneRenderPanel &FPanel;
  QImage FBand;
  int FFrames = 0;
};

// Answers the next file dialog with a file, from the event loop; gives up
// (rejecting a dialog it cannot fill) after 20 s.
void AnswerFileDialog(const QString &file) {
  auto *timer = new QTimer(qApp);
  const QDeadlineTimer deadline(20000);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, file] {
    auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    const bool late = deadline.hasExpired();
    if (!dialog && !late) return;
    if (dialog) {
      dialog->selectFile(file);
      // QFileDialog's own accept (protected there) takes the file chosen.
      late ? dialog->reject() : static_cast<QDialog *>(dialog)->accept();
    }
    if (late) ADD_FAILURE() << "no file dialog was answered";
    timer->deleteLater();
  });
  timer->start(20);
}

class SlidoraShow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    StartImageLoaderFactory();
    RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
    colours = dir.filePath("colours");
    for (int k = 0; k < 4; ++k) Jpeg(colours, QStringLiteral("p%1.jpg").arg(k + 1), kPhotoColours[k]);
    // A show plays a folder by name.
    for (const QString &file : FolderPictures(colours)) listed << QFileInfo(file).fileName();
    ASSERT_EQ(listed.size(), 4);
  }
  void TearDown() override {
    frames.reset();
    if (window) {
      window->close();
      window.reset();
    }
    if (HasDisplay()) EndImageLoaderFactory();
  }

  // Opens the window on a command line and waits for its first activation.
  // Every picture zooms in (move 2), so its colour fills the middle.
  bool Open(QStringList args) {
    args << QStringLiteral("-KadrosaWarning");
    window = std::make_unique<Tfrm_Main>(args);
    window->SetRandom([](int) { return 2; });
    activated = false;
    QObject::connect(window.get(), &Tfrm_Main::Activated, window.get(), [this] { activated = true; });
    if (!ShowAndWait(*window, 784, 588)) return false;
    QApplication::setActiveWindow(window.get());
    frames = std::make_unique<TShownFrames>(*window->Panel());
    return SpinUntil([&] { return activated; }, 30000);
  }

  TVraneRenderPanel &Panel() { return *window->Panel(); }

  // Opens the window on the pictures and pauses the show once it plays.
  bool OpenPaused() {
    if (!Open({colours}) || !window->Ready()) return false;
    if (!SpinUntil([&] { return Panel().GetRun() == VRANETP_RUN; }, 20000)) return false;
    QTest::keyClick(window.get(), Qt::Key_Space);
    return SpinUntil([&] { return Panel().GetRun() == VRANETP_PAUSE; }, 20000);
  }

  // The colour the show fills the picture with at t; none in a fade.
  QColor ColourAt(double t) const {
    for (int k = 1; k <= 4; ++k)
      if (t >= 6.5 * k - 5 + 0.05 && t <= 6.5 * k - 0.05)
        return kPhotoColours[listed[k - 1].mid(1, 1).toInt() - 1];
    return {};
  }

  // Waits until the clock is at t (to the hundredth) and the panel has
  // drawn a frame whose middle has t's colour; the failure says what it shows.
  void ExpectShown(double t, const char *what) {
    const bool at = SpinUntil([&] { return std::abs(Panel().GetSeek() - t) < 0.006; }, 20000);
    EXPECT_TRUE(at) << what << ": the clock is at " << Panel().GetSeek() << " s, not " << t;
    const QColor want = ColourAt(t);
    if (!want.isValid()) {
      ADD_FAILURE() << what << ": " << t << " s lies in a fade";
      return;
    }
    const bool shown = SpinUntil([&] { return Near(frames->Centre(), want); }, 20000);
    EXPECT_TRUE(shown) << what << ": at " << t << " s the middle shows " << Text(frames->Centre()) << ", not "
                       << Text(want.rgb());
    EXPECT_TRUE(SpinUntil([&] { return std::abs(LabelSeconds(window->TimeText()) - t) < 0.015; }, 20000))
        << what << ": the label shows " << window->TimeText().toStdString();
  }

  // Presses the seek bar at x, beside its handle; answers the slider position
  // that press asks for.
  int ClickBar(int x) {
    QSlider *bar = window->s_seek;
    const QRect handle = window->SeekHandle();
    EXPECT_FALSE(handle.contains(x, bar->height() / 2)) << "a press on the handle drags it";
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, bar->height() / 2));
    return SliderClickPosition(x, bar->width(), handle.width());
  }

  QTemporaryDir dir;
  QString colours;
  QStringList listed;  // the pictures of colours in the order the show plays them
  std::unique_ptr<Tfrm_Main> window;
  std::unique_ptr<TShownFrames> frames;
  bool activated = false;
};

}  // namespace

// Paused, the arrow keys move the picture with the clock by one photo each,
// and quick steps add up from the place asked for last.
TEST_F(SlidoraShow, ArrowKeysWhilePausedShowThePhotoOfTheNewPlace) {
  ASSERT_TRUE(Open({colours, QStringLiteral("-StartTime"), QStringLiteral("1.6")}));
  ASSERT_TRUE(window->Ready());
  ASSERT_TRUE(SpinUntil([&] { return Panel().GetRun() == VRANETP_RUN; }, 20000));
  QTest::keyClick(window.get(), Qt::Key_Space);
  ASSERT_TRUE(SpinUntil([&] { return Panel().GetRun() == VRANETP_PAUSE; }, 20000)) << "Space pauses";
  const double p = Panel().GetSeek();
  ASSERT_TRUE(ColourAt(p).isValid() && p < 6.5) << "paused at " << p << " s, past the first photo";
  ExpectShown(p, "paused");

  const struct {
    std::vector<Qt::Key> keys;
    int photos;  // from the paused place
    const char *what;
  } steps[] = {
      {{Qt::Key_Right}, 1, "Right"},
      {{Qt::Key_Right}, 2, "Right again"},
      {{Qt::Key_Left}, 1, "Left"},
      {{Qt::Key_Right, Qt::Key_Right}, 3, "Right twice at once"},
      {{Qt::Key_Left, Qt::Key_Left, Qt::Key_Left}, 0, "Left three times at once"},
  };
  for (const auto &step : steps) {
    for (Qt::Key key : step.keys) QTest::keyClick(window.get(), key);
    ExpectShown(std::round((p + 6.5 * step.photos) * 100) / 100, step.what);
    EXPECT_EQ(Panel().GetRun(), VRANETP_PAUSE) << step.what;
  }
}

// Paused in the first half of a cross-fade, where the two pictures are
// blended, a step shows the picture stepped to alone, its fade-in done: the
// clock rests where that picture starts, not in the next fade.
TEST_F(SlidoraShow, AStepFromAPausedCrossFadeShowsThePictureAlone) {
  ASSERT_TRUE(OpenPaused());
  QSlider *bar = window->s_seek;
  // A place on the bar early in the fade from the second picture to the
  // third (13 to 14.5 s).
  int x = -1;
  for (int c = 0; c < bar->width() && x < 0; ++c) {
    const double t =
        SliderClickPosition(c, bar->width(), window->SeekHandle().width()) / 20000.0 * kShowLength;
    if (t > 13.15 && t < 13.45 && !window->SeekHandle().contains(c, bar->height() / 2)) x = c;
  }
  ASSERT_GE(x, 0) << "no place on the bar early in the fade";
  const auto pictureColour = [&](int k) { return kPhotoColours[listed[k - 1].mid(1, 1).toInt() - 1]; };
  const struct {
    Qt::Key key;
    int picture;  // the one shown alone after the step, from 1; it starts at 6.5 k - 5
    const char *what;
  } steps[] = {{Qt::Key_Right, 4, "Right"}, {Qt::Key_Left, 2, "Left"}};
  for (const auto &step : steps) {
    SCOPED_TRACE(step.what);
    const double faded = std::round(ClickBar(x) / 20000.0 * kShowLength * 100) / 100;
    ASSERT_TRUE(SpinUntil([&] { return std::abs(Panel().GetSeek() - faded) < 0.006; }, 20000))
        << "the clock is at " << Panel().GetSeek() << " s, not " << faded;
    QTest::keyClick(window.get(), step.key);
    const double start = 6.5 * step.picture - 5;
    EXPECT_TRUE(SpinUntil([&] { return std::abs(Panel().GetSeek() - start) < 0.006; }, 20000))
        << "from " << faded << " s the clock is at " << Panel().GetSeek() << " s, not " << start;
    const QColor want = pictureColour(step.picture);
    EXPECT_TRUE(SpinUntil([&] { return Near(frames->Centre(), want); }, 20000))
        << "the middle shows " << Text(frames->Centre()) << ", not the picture alone " << Text(want.rgb());
    EXPECT_EQ(Panel().GetRun(), VRANETP_PAUSE);
  }
}

// A press on the bar beside the handle seeks to the place under it; paused,
// that place is shown; playing, the show plays on from there.
TEST_F(SlidoraShow, AClickOnTheSeekBarSeeksThere) {
  ASSERT_TRUE(OpenPaused());
  const int width = window->s_seek->width();
  for (double fraction : {0.4, 0.85, 0.15}) {
    const int x = int(std::lround(fraction * width));
    const int position = ClickBar(x);
    EXPECT_EQ(window->s_seek->value(), position) << "x " << x;
    const double t = std::round(position / 20000.0 * kShowLength * 100) / 100;
    ExpectShown(t, "a click while paused");
    EXPECT_EQ(Panel().GetRun(), VRANETP_PAUSE);
  }

  QTest::keyClick(window.get(), Qt::Key_Space);
  ASSERT_TRUE(SpinUntil([&] { return Panel().GetRun() == VRANETP_RUN; }, 20000));
  const int position = ClickBar(int(std::lround(0.6 * width)));
  const double t = position / 20000.0 * kShowLength;
  EXPECT_TRUE(SpinUntil([&] { return Panel().GetSeek() >= t - 0.01 && Panel().GetSeek() < t + 3; }, 20000))
      << "playing on from " << t << " s, the clock is at " << Panel().GetSeek();
  EXPECT_EQ(Panel().GetRun(), VRANETP_RUN);
}

// A show file plays with its length, from the command line and from File >
// Open alike: the seek bar and the time label work, and Open plays the show
// rather than the pictures of the folder it lies in.
TEST_F(SlidoraShow, AShowFilePlaysFromTheCommandLineAndFromOpen) {
  const QString saved = dir.filePath("saved");
  Jpeg(saved, "other.jpg", Qt::white);
  const QString show = QDir(saved).filePath("show.xml");
  {
    TVrane engine;
    TVrane_Project *project = engine.AddProject();
    ASSERT_TRUE(BuildFolderSlideshow(colours, *project, {}, [](int) { return 2; }));
    ASSERT_TRUE(project->Save(show));
  }
  const QString other = dir.filePath("other");
  Jpeg(other, "white.jpg", Qt::white);
  for (const bool fromOpen : {false, true}) {
    SCOPED_TRACE(fromOpen ? "File > Open" : "command line");
    if (fromOpen) {
      // Playing another show that would close the window at its end.
      ASSERT_TRUE(Open({other, QStringLiteral("-autoclose")}));
      AnswerFileDialog(show);
      window->xi_Open->trigger();
    } else {
      ASSERT_TRUE(Open({show}));
    }
    ASSERT_TRUE(window->Ready());
    EXPECT_DOUBLE_EQ(window->RootProject()->Duration(), kShowLength);
    auto *video = dynamic_cast<TVrane_Video *>(window->RootProject()->GetClip(0));
    ASSERT_NE(video, nullptr);
    auto *photos = dynamic_cast<TVrane_Sequencer *>(video->Group()->GetChild(0));
    ASSERT_NE(photos, nullptr);
    ASSERT_EQ(photos->GetChildCount(), 9);
    EXPECT_EQ(static_cast<TVrane_Photo *>(photos->GetChild(1))->FileName(),
              QDir(colours).filePath(listed[0]));

    const int position = ClickBar(int(std::lround(0.4 * window->s_seek->width())));
    const double t = std::round(position / 20000.0 * kShowLength * 100) / 100;
    if (fromOpen) {
      ExpectShown(t, "a click on the opened show");
    } else {
      EXPECT_TRUE(SpinUntil([&] { return Panel().GetSeek() >= t - 0.01; }, 20000)) << Panel().GetSeek();
      // The time label follows on the window's next tick.
      EXPECT_TRUE(SpinUntil([&] { return window->TimeText() != QStringLiteral("00:00:00:00"); }, 20000))
          << window->TimeText().toStdString();
    }
    EXPECT_TRUE(window->isVisible());
    frames.reset();
    window->close();
    window.reset();
  }
}

// The window opens in the middle of its screen's available area, all of it
// inside.
TEST_F(SlidoraShow, TheWindowOpensInsideTheScreensAvailableArea) {
  window = std::make_unique<Tfrm_Main>(QStringList{QStringLiteral("-KadrosaWarning")});
  window->show();
  ASSERT_TRUE(
      SpinUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20000));
  const QRect area = window->screen()->availableGeometry();
  EXPECT_TRUE(area.contains(window->frameGeometry()));
  EXPECT_LE((window->frameGeometry().center() - area.center()).manhattanLength(), 2)
      << window->frameGeometry().x() << "," << window->frameGeometry().y() << " in " << area.width() << "x"
      << area.height();
}

// The caption of the loader scene stays readable (white on black) when
// there is nothing to load, and names the missing path as it was given,
// not by its last part alone, all of it inside the picture.
TEST_F(SlidoraShow, TheLoaderCaptionIsReadableWhenTheFolderIsMissing) {
  const QString missing = dir.filePath("missing/deeper");
  ASSERT_TRUE(Open({missing}));
  EXPECT_EQ(window->LoaderCaption(), IsolatedText(missing) + QStringLiteral(" does not exist."));
  EXPECT_FALSE(window->Ready());
  EXPECT_EQ(window->ExitCode(), 1);
  EXPECT_TRUE(window->isVisible()) << "without -autoclose the window stays, saying why it plays nothing";
  // The whole picture, not the band across the middle: the caption stands
  // low in its line.
  frames.reset();
  frames = std::make_unique<TShownFrames>(*window->Panel(), true);
  window->Panel()->update();
  EXPECT_TRUE(SpinUntil([&] { return frames->Frames() > 0 && frames->Bright() > 200; }, 20000))
      << "bright pixels: " << frames->Bright();
  // The whole line shows: it does not run off the picture's sides.
  const int edge = std::max(2, frames->Width() / 100);
  EXPECT_EQ(frames->Bright(edge), 0) << "the caption runs off the sides";
}

// A picture whose decode takes long but progresses (three times the
// watchdog's idle limit here, as a 16-bit scan or a 100-megapixel
// photograph may on a slow machine) plays as itself once it arrives, never
// as the placeholder, and nothing says it failed.
TEST_F(SlidoraShow, ASlowPictureThatProgressesPlaysAsItself) {
  const TScopedIdleLimit idle(std::chrono::seconds(1));
  RegisterImageLoader(std::make_unique<TPacedLoader>());
  const QString folder = dir.filePath("slow");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(TPacedLoader::Write(QDir(folder).filePath("a.paced"),
                                  TPacedLoader::Progress(3000, 320, 240, "14C814")));
  Jpeg(folder, QStringLiteral("b.jpg"), kPhotoColours[0]);
  ASSERT_TRUE(Open({folder}));
  ASSERT_TRUE(window->Ready());
  const QColor green(0x14, 0xC8, 0x14);
  EXPECT_TRUE(SpinUntil([&] { return Near(frames->Centre(), green); }, 30000))
      << "the middle shows " << Text(frames->Centre());
  for (const TLogRecordPtr &r : window->Log->LogEvents())
    EXPECT_FALSE(r->Unlocalised.contains(QLatin1String("a.paced"))) << r->Unlocalised.toStdString();
}

// A show file that names its pictures relative to itself, as the project's
// own sample does, plays them from whatever folder the player is started
// in: they are looked for beside the show first. A name found neither there
// nor in the current folder is a missing picture, said so in the log, not
// one of a format no loader reads.
TEST_F(SlidoraShow, AShowNamingItsPicturesBesideItPlaysFromAnotherFolder) {
  const QString beside = dir.filePath("show");
  ASSERT_TRUE(QDir().mkpath(beside));
  for (const QString &name : listed)
    ASSERT_TRUE(QFile::copy(QDir(colours).filePath(name), QDir(beside).filePath(name)));
  const QString show = QDir(beside).filePath("relative.ksp");
  {
    TVrane engine;
    TVrane_Project *project = engine.AddProject();
    ASSERT_TRUE(BuildFolderSlideshow(beside, *project, {}, [](int) { return 2; }));
    auto *video = dynamic_cast<TVrane_Video *>(project->GetClip(0));
    ASSERT_NE(video, nullptr);
    auto *photos = dynamic_cast<TVrane_Sequencer *>(video->Group()->GetChild(0));
    ASSERT_NE(photos, nullptr);
    for (int i = 0; i < photos->GetChildCount(); ++i)
      if (auto *photo = dynamic_cast<TVrane_Photo *>(photos->GetChild(i)))
        photo->SetFileName(QFileInfo(photo->FileName()).fileName());
    ASSERT_TRUE(project->Save(show));
  }
  const QString elsewhere = dir.filePath("elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  const QString started = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(elsewhere));
  const auto back = qScopeGuard([&] { QDir::setCurrent(started); });
  ASSERT_TRUE(Open({show}));
  ASSERT_TRUE(window->Ready());
  auto *video = dynamic_cast<TVrane_Video *>(window->RootProject()->GetClip(0));
  ASSERT_NE(video, nullptr);
  auto *photos = dynamic_cast<TVrane_Sequencer *>(video->Group()->GetChild(0));
  ASSERT_NE(photos, nullptr);
  EXPECT_EQ(static_cast<TVrane_Photo *>(photos->GetChild(1))->FileName(), listed[0])
      << "the name stays as the show states it";
  ASSERT_TRUE(SpinUntil([&] { return Panel().GetRun() == VRANETP_RUN; }, 20000));
  QTest::keyClick(window.get(), Qt::Key_Space);
  ASSERT_TRUE(SpinUntil([&] { return Panel().GetRun() == VRANETP_PAUSE; }, 20000));
  const int position = ClickBar(int(std::lround(0.4 * window->s_seek->width())));
  ExpectShown(std::round(position / 20000.0 * kShowLength * 100) / 100, "a picture named beside the show");
  for (const TLogRecordPtr &r : window->Log->LogEvents())
    EXPECT_FALSE(r->Unlocalised.contains(QLatin1String("Slideshow:"))) << r->Unlocalised.toStdString();

  // The same show without one of its pictures.
  frames.reset();
  window->close();
  window.reset();
  ASSERT_TRUE(QFile::remove(QDir(beside).filePath(listed[1])));
  ASSERT_TRUE(Open({show}));
  ASSERT_TRUE(window->Ready());
  const QString said = QStringLiteral("Slideshow: \"%1\" does not exist").arg(listed[1]);
  EXPECT_TRUE(SpinUntil(
      [&] {
        for (const TLogRecordPtr &r : window->Log->LogEvents())
          if (r->Unlocalised.startsWith(said)) return true;
        return false;
      },
      30000));
  for (const TLogRecordPtr &r : window->Log->LogEvents())
    EXPECT_FALSE(r->Unlocalised.contains(QLatin1String("cannot load"))) << r->Unlocalised.toStdString();
}

namespace {

// Decodes of ".held" files pass while the gate is open; once it is shut
// they wait in it, paying no heed to their cancel flag (as a decoder of a
// huge picture on a slow share may not), until it opens again (or two
// minutes pass, so a failed test still ends). Each delivers an 8 x 8 grey
// picture; the metadata (the picture's size) answers at once.
struct TShutGate {
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Shut = false;
  int Waiting = 0;

  void Pass() {
    std::unique_lock lock(Mutex);
    if (!Shut) return;
    ++Waiting;
    Changed.notify_all();
    Changed.wait_for(lock, std::chrono::minutes(2), [&] { return !Shut; });
    --Waiting;
    Changed.notify_all();
  }
  void SetShut(bool shut) {
    std::lock_guard lock(Mutex);
    Shut = shut;
    Changed.notify_all();
  }
  int Held() {
    std::lock_guard lock(Mutex);
    return Waiting;
  }
  // Opens, then waits (up to a minute) until every decode it held has left
  // and every call left behind has ended.
  bool OpenAll() {
    std::unique_lock lock(Mutex);
    Shut = false;
    Changed.notify_all();
    const bool left = Changed.wait_for(lock, std::chrono::minutes(1), [&] { return Waiting == 0; });
    lock.unlock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (AbandonableCallsRunning() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return left && AbandonableCallsRunning() == 0;
  }
};

class TGatedLoader : public TZELImageLoader {
 public:
  explicit TGatedLoader(std::shared_ptr<TShutGate> gate) : FGate(std::move(gate)) {}
  bool IsValidFormat(const QString &filename) override { return HasFileExtension(filename, {".held"}); }
  E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &, E_LOAD_MODE) override {
    const std::shared_ptr<TShutGate> gate = FGate;
    gate->Pass();
    bitmap.SetSize(8, 8);
    bitmap.Clear(0xFF808080u);
    return LOAD_SUCCESS;
  }
  E_LOAD_RESULT LoadMetaDataFromValidFile(TZELMetaData &meta, const QString &filename,
                                          TMetaDataType &kinds) override {
    TZELImageLoader::LoadMetaDataFromValidFile(meta, filename, kinds);
    meta.ImageData().FWidth = meta.ImageData().FHeight = 8;
    kinds &= TMetaDataType(~mtImage);
    return kinds ? LOAD_INCOMPLETE : LOAD_SUCCESS;
  }

 private:
  std::shared_ptr<TShutGate> FGate;
};

const QColor kHeldGrey(128, 128, 128);

// The shows of the cases: "five" holds p1 to p5 (p4 the held picture, seen
// alone from 21 to 26 s, 34 s in all), "three" holds p1 to p3 (p1 the held
// picture, seen alone from 1.5 to 6.5 s, 21 s in all).
class SlidoraHeldSeek : public ::testing::Test {
 public:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    StartImageLoaderFactory();
    RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
    RegisterImageLoader(std::make_unique<TGatedLoader>(gate));
    five = dir.filePath("five");
    for (int k : {1, 2, 3, 5}) Jpeg(five, QStringLiteral("p%1.jpg").arg(k), kPhotoColours[(k - 1) % 4]);
    ASSERT_TRUE(QFile(QDir(five).filePath("p4.held")).open(QIODevice::WriteOnly));
    three = dir.filePath("three");
    ASSERT_TRUE(QDir().mkpath(three));
    ASSERT_TRUE(QFile(QDir(three).filePath("p1.held")).open(QIODevice::WriteOnly));
    for (int k : {2, 3}) Jpeg(three, QStringLiteral("p%1.jpg").arg(k), kPhotoColours[k - 1]);
  }
  void TearDown() override {
    Close();
    if (HasDisplay()) {
      EXPECT_TRUE(gate->OpenAll()) << "a decode or a call left behind never ended";
      EndImageLoaderFactory();
    }
  }
  void Close() {
    frames.reset();
    if (window) {
      window->close();
      window.reset();
    }
  }

  bool Open(QStringList args) {
    args << QStringLiteral("-KadrosaWarning");
    window = std::make_unique<Tfrm_Main>(args);
    window->SetRandom([](int) { return 2; });
    bool activated = false;
    QObject::connect(window.get(), &Tfrm_Main::Activated, window.get(), [&activated] { activated = true; });
    if (!ShowAndWait(*window, 784, 588)) return false;
    QApplication::setActiveWindow(window.get());
    frames = std::make_unique<TShownFrames>(*window->Panel());
    return SpinUntil([&] { return activated; }, 30000) && window->Ready();
  }
  TVraneRenderPanel &Panel() { return *window->Panel(); }

  // Whether the panel draws frames: asked to, a few times.
  bool KeepsPainting() {
    const int before = frames->Frames();
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, window.get(), [this] { Panel().update(); });
    pump.start(20);
    return SpinUntil([&] { return frames->Frames() >= before + 5; }, 5000);
  }

  std::shared_ptr<TShutGate> gate = std::make_shared<TShutGate>();
  QTemporaryDir dir;
  QString five, three;
  std::unique_ptr<Tfrm_Main> window;
  std::unique_ptr<TShownFrames> frames;
};

// How each case brings the clock onto the held picture through the window:
// the arguments, then what is done once the show plays, until the decode is
// held. Answers where the clock stands (seconds) while it is held.
struct THeldSeekCase {
  const char *What;
  bool Five;  // the show of five pictures, else of three
  QStringList Args;
  bool ShutAtOnce;  // the gate is shut before the window opens
  std::function<double(SlidoraHeldSeek &)> Approach;
  bool Running;  // the show plays on by itself while the picture is held
  double SpanEnd;  // the end of the held picture's own span
};

// Waits until the clock has passed the point where the held first picture
// is let go (it leaves the window of prepared pictures), then shuts the
// gate: the end of the show comes next.
double ShutNearTheEnd(SlidoraHeldSeek &c) {
  EXPECT_TRUE(SpinUntil([&] { return c.Panel().GetSeek() > 19.7; }, 30000)) << c.Panel().GetSeek();
  c.gate->SetShut(true);
  return 0.0;
}

std::vector<THeldSeekCase> HeldSeekCases() {
  return {
      {"-StartTime inside it", true, {QStringLiteral("-StartTime"), QStringLiteral("22")}, true,
       [](SlidoraHeldSeek &) { return 22.0; }, true, 26},
      {"Right three times onto it", true, {}, true,
       [](SlidoraHeldSeek &c) {
         EXPECT_TRUE(SpinUntil([&] { return c.Panel().GetSeek() > 3.5; }, 30000));
         for (int k = 0; k < 3; ++k) QTest::keyClick(c.window.get(), Qt::Key_Right);
         const double to = c.Panel().GetSeekTarget();
         EXPECT_TRUE(to > 21 && to < 26) << to;
         return to;
       },
       true, 26},
      {"the seek bar clicked onto it, paused", true, {}, true,
       [](SlidoraHeldSeek &c) {
         EXPECT_TRUE(SpinUntil([&] { return c.Panel().GetRun() == VRANETP_RUN; }, 20000));
         QTest::keyClick(c.window.get(), Qt::Key_Space);
         EXPECT_TRUE(SpinUntil([&] { return c.Panel().GetRun() == VRANETP_PAUSE; }, 20000));
         QSlider *bar = c.window->s_seek;
         const QRect handle = c.window->SeekHandle();
         const int x = int(std::lround(23.5 / 34.0 * bar->width()));
         QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, bar->height() / 2));
         const int position = SliderClickPosition(x, bar->width(), handle.width());
         const double to = std::round(position / 20000.0 * 34.0 * 100) / 100;
         EXPECT_TRUE(to > 21 && to < 26) << to;
         return to;
       },
       false, 26},
      {"a -loop restart with it first", false,
       {QStringLiteral("-loop"), QStringLiteral("-StartTime"), QStringLiteral("18")}, false, ShutNearTheEnd, true,
       6.5},
      {"the end of the show with it first", false, {QStringLiteral("-StartTime"), QStringLiteral("18")}, false,
       ShutNearTheEnd, false, 6.5},
  };
}

}  // namespace

// A seek onto a picture whose decode is held (a huge picture, a slow share)
// keeps the window drawing and the clock standing at the place sought; once
// the decode ends the picture is shown there, not skipped. At the end of the
// show Play answers meanwhile.
TEST_F(SlidoraHeldSeek, ThePictureIsShownOnceItsDecodeEnds) {
  for (const THeldSeekCase &c : HeldSeekCases()) {
    SCOPED_TRACE(c.What);
    gate->SetShut(c.ShutAtOnce);
    QStringList args{c.Five ? five : three};
    args << c.Args;
    ASSERT_TRUE(Open(args));
    const double at = c.Approach(*this);
    ASSERT_TRUE(SpinUntil([&] { return gate->Held() > 0; }, 30000)) << "the held picture was never decoded";
    EXPECT_TRUE(KeepsPainting()) << "no frame is drawn while the decode is held";
    EXPECT_TRUE(SpinUntil([&] { return std::abs(Panel().GetSeek() - at) < 0.015; }, 5000))
        << "the clock is at " << Panel().GetSeek() << " s, not " << at;
    if (!c.Running) {
      // The end of the show: Play answers while the first picture decodes.
      QTest::keyClick(window.get(), Qt::Key_Space);
      EXPECT_TRUE(SpinUntil([&] { return Panel().GetRun() == VRANETP_RUN; }, 2000)) << "Play did not answer";
    }
    SpinUntil([] { return false; }, 500);
    EXPECT_LT(std::abs(Panel().GetSeek() - at), 0.015) << "the clock ran on while the picture was decoded";
    EXPECT_GT(gate->Held(), 0);

    gate->SetShut(false);
    // The end's case was set playing above; the seek bar's stays paused.
    const bool paused = Panel().GetRun() == VRANETP_PAUSE;
    if (!paused) {
      ASSERT_TRUE(SpinUntil([&] { return Panel().GetSeek() > at + 0.005; }, 20000));
      EXPECT_LT(Panel().GetSeek(), at + 1.0) << "the show went on from later than " << at << " s";
    }
    EXPECT_TRUE(SpinUntil([&] { return Near(frames->Centre(), kHeldGrey); }, 20000))
        << "the middle shows " << Text(frames->Centre()) << ", not the held picture";
    EXPECT_LT(Panel().GetSeek(), c.SpanEnd) << "the picture came after its own time";
    if (paused) {
      EXPECT_LT(std::abs(Panel().GetSeek() - at), 0.006);
    }
    Close();
    EXPECT_TRUE(gate->OpenAll());
  }
}

// The same seeks while the decode is held: the window closes within 2 s
// (the decodes of the place sought are given up), the decode still held.
TEST_F(SlidoraHeldSeek, TheWindowClosesWhileTheDecodeIsHeld) {
  for (const THeldSeekCase &c : HeldSeekCases()) {
    SCOPED_TRACE(c.What);
    gate->SetShut(c.ShutAtOnce);
    QStringList args{c.Five ? five : three};
    args << c.Args;
    ASSERT_TRUE(Open(args));
    c.Approach(*this);
    ASSERT_TRUE(SpinUntil([&] { return gate->Held() > 0; }, 30000)) << "the held picture was never decoded";
#if defined(__SANITIZE_THREAD__)
    // The checked program runs several times slower.
    constexpr int kCloseBoundMs = 8000;
#else
    constexpr int kCloseBoundMs = 2000;
#endif
    QElapsedTimer closing;
    closing.start();
    window->close();
    EXPECT_TRUE(SpinUntil([&] { return !window->isVisible(); }, kCloseBoundMs))
        << "the close waited for the decode";
    const qint64 ms = closing.elapsed();
    EXPECT_LE(ms, kCloseBoundMs);
    EXPECT_GT(gate->Held(), 0) << "the decode was not held throughout";
    std::printf("[ MEASURE  ] %s: the window closed %lld ms after it was asked to, a decode held\n", c.What,
                static_cast<long long>(ms));
    EXPECT_TRUE(gate->OpenAll());
    Close();
  }
}

// The build puts the program's language files where the program looks for
// them ("lang" beside it): Options > Language lists at least the original
// language. Where the folder holds none, the page says so and where it
// looked.
TEST(SlidoraOptions, TheLanguagePageListsTheInstalledLanguageOrSaysThereIsNone) {
  REQUIRE_GL();
  TScopedXdgHome home;
  const QString installed = QFileInfo(QStringLiteral(ZEL_SLIDORA_BIN)).absolutePath() + QStringLiteral("/lang");
  ASSERT_TRUE(QFileInfo::exists(installed + QStringLiteral("/SLD_English.ini"))) << installed.toStdString();
  QTemporaryDir empty;
  for (const QString &folder : {installed, empty.path()}) {
    SCOPED_TRACE(folder.toStdString());
    TLocaliser localiser;
    localiser.folder_origin = SP_ABSOLUTE;
    localiser.folder_name = folder;
    localiser.file_prefix = QStringLiteral("SLD_");
    localiser.parse_translation();
    TfrmOptions options(&localiser);
    options.show();
    ASSERT_TRUE(SpinUntil([&] { return options.isVisible(); }, 5000));
    if (folder == installed) {
      ASSERT_GE(options.LocaleListBox->count(), 1);
      QStringList rows;
      for (int r = 0; r < options.LocaleListBox->count(); ++r) rows << options.LocaleListBox->item(r)->text();
      EXPECT_TRUE(rows.join('|').contains(QStringLiteral("English"))) << rows.join('|').toStdString();
      EXPECT_FALSE(options.lb_NoLanguage->isVisible());
    } else {
      EXPECT_EQ(options.LocaleListBox->count(), 0);
      EXPECT_TRUE(options.lb_NoLanguage->isVisible());
      EXPECT_TRUE(options.lb_NoLanguage->text().startsWith(QStringLiteral("No language file was found in ")))
          << options.lb_NoLanguage->text().toStdString();
      EXPECT_TRUE(options.lb_NoLanguage->text().contains(QDir::toNativeSeparators(folder)))
          << options.lb_NoLanguage->text().toStdString();
    }
    options.close();
  }
}
