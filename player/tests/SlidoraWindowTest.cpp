// The player program end to end under a real X server: the program plays a
// folder (of a JPEG, of a PNG), a picture's folder (also one holding "=")
// and a saved show and closes by itself with -autoclose; the window opens a
// second show over the first; the "co" run writes the original strings.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "F_Slidora_Main.h"
#include "GLTestSupport.h"
#include "IJL2.h"
#include "TestHelpers.h"
#include "U_KadrosaGen.h"
#include "U_Vrane.h"
#include "U_Vrane_Project.h"
#include "U_Vrane_Sequencer.h"
#include "U_Vrane_Subtitle.h"
#include "U_Vrane_Text.h"
#include "U_Vrane_VideoClip.h"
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
// a time-out (it is then killed).
std::pair<int, double> RunSlidora(const QStringList &args, int timeoutMs, QString *output = nullptr) {
  QProcess p;
  p.setProgram(QStringLiteral(ZEL_SLIDORA_BIN));
  p.setArguments(args);
  p.setProcessChannelMode(QProcess::MergedChannels);
  // The program's own objects are checked in this process (the window
  // test); in the child the GL driver unloads at exit and its allocations
  // lose their names, which the leak checker cannot tell from ours.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
  // Each run has its own instance socket: programs started by tests that run
  // at the same time would otherwise hand their shows to one another and
  // quit at once.
  QTemporaryDir runtime;
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  p.setProcessEnvironment(env);
#if defined(__SANITIZE_THREAD__)
  // The checked program starts several times slower.
  timeoutMs *= 4;
#endif
  QElapsedTimer t;
  t.start();
  p.start();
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
    for (const char *line : {"{\\an8}First <i>subtitle</i>", "Second line\\Nwith <font color=\"#FFFF00\">colour</font>"}) {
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
