// The player program's pure pieces, its loaders and its folder slideshow:
// the command line, the panel's fit, the time label, the loading texts, the
// memory budget, the version conversions, the loaders by "safemode" and the
// names they take, and the builder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <clocale>
#include <cmath>
#include <optional>

#include "C_VersionInfo.h"
#include "Cr2Fixtures.h"
#include "IJL2.h"
#include "RegisteredLoaders.h"
#include "TestHelpers.h"
#include "U_KadrosaGen.h"
#include "U_SlidoraLoaders.h"
#include "U_Slidora_Start.h"
#include "U_SystemUtils.h"
#include "U_Vrane.h"
#include "U_Vrane_Bitmap.h"
#include "U_Vrane_Photo.h"
#include "U_Vrane_Project.h"
#include "U_Vrane_Sequencer.h"
#include "U_Vrane_Subtitle.h"
#include "U_Vrane_Transition.h"
#include "U_Vrane_VideoClip.h"
#include "Various_utils_Qt.h"
#include "ZELImageLoaderFactory.h"

namespace {

// Builds the argument list from UTF-8 literals, so that a table row can be written as a plain list
// of strings.
QStringList Args(std::initializer_list<const char *> list) {
  QStringList r;
  for (const char *a : list) r << QString::fromUtf8(a);
  return r;
}

}  // namespace

// Each row runs one argument list through ParseSlidoraCommandLine and compares the record field by
// field, except OriginalsOnly, which no row sets. Together the rows pin that switch names match in
// any case while values do not: "-fullscreen true" sets FullScreen, "-FullScreen TRUE" leaves it
// false.
TEST(SlidoraCommandLine, Table) {
  QTemporaryDir dir;
  // A folder name with "=" in it has the look of a bare "name=value" switch. The two rows that use
  // it expect the argument back whole as the path.
  const QString eqFolder = dir.filePath(QStringLiteral("a=b"));
  QDir().mkpath(eqFolder);
  // The columns follow this order in every row: path, wide, fullscreen, autoclose, loop, warning,
  // bad, start. The warning column is true by default, as the switch clears it.
  struct Case {
    QStringList args;
    QString path;
    bool wide, fullscreen, autoclose, loop, warning, bad;
    double start;
  } cases[] = {
      {Args({"/home/u/Pictures/holiday"}), "/home/u/Pictures/holiday", false, false, false, false, true,
       false, 0},
      {Args({"/p", "-Format=169"}), "/p", true, false, false, false, true, false, 0},
      {Args({"-Format", "169", "/p"}), "/p", true, false, false, false, true, false, 0},
      {Args({"--format", "169", "/p"}), "/p", true, false, false, false, true, false, 0},
      {Args({"Format=169", "/p"}), "/p", true, false, false, false, true, false, 0},
      {Args({"-Format", "43", "/p"}), "/p", false, false, false, false, true, false, 0},
      {Args({"-Format", "169x", "/p"}), "/p", false, false, false, false, true, false, 0},
      {Args({"/p", "FullScreen=true"}), "/p", false, true, false, false, true, false, 0},
      {Args({"/p", "-FullScreen", "TRUE"}), "/p", false, false, false, false, true, false, 0},
      {Args({"/p", "-fullscreen", "true"}), "/p", false, true, false, false, true, false, 0},
      {Args({"-StartTime", "12.5", "/p"}), "/p", false, false, false, false, true, false, 12.5},
      {Args({"-StartTime=12,5", "/p"}), "/p", false, false, false, false, true, true, 0},
      {Args({"-autoclose", "-loop", "/p"}), "/p", false, false, true, true, true, false, 0},
      {Args({"/p", "-KadrosaWarning"}), "/p", false, false, false, false, false, false, 0},
      {Args({"--", "-dash folder"}), "-dash folder", false, false, false, false, true, false, 0},
      {Args({"-"}), "-", false, false, false, false, true, false, 0},
      {QStringList{eqFolder}, eqFolder, false, false, false, false, true, false, 0},
      {QStringList{eqFolder + "/x.jpg"}, eqFolder + "/x.jpg", false, false, false, false, true, false, 0},
      {Args({}), "", false, false, false, false, true, false, 0},
  };
  for (const Case &c : cases) {
    const TSlidoraCommandLine r = ParseSlidoraCommandLine(c.args);
    // The rows share the same checks below, so the joined arguments are what tells in a failure
    // message which row it was.
    const std::string what = c.args.join(' ').toStdString();
    EXPECT_EQ(r.Path, c.path) << what;
    EXPECT_EQ(r.Wide, c.wide) << what;
    EXPECT_EQ(r.FullScreen, c.fullscreen) << what;
    EXPECT_EQ(r.AutoClose, c.autoclose) << what;
    EXPECT_EQ(r.Loop, c.loop) << what;
    EXPECT_EQ(r.Warning, c.warning) << what;
    EXPECT_EQ(r.StartTimeBad, c.bad) << what;
    // Exact comparison works for these doubles, since 0 and 12.5 both have exact binary values. A
    // refused start time is expected to leave 0.
    EXPECT_EQ(r.StartTime, c.start) << what;
  }
}

// The rows cover both ways a panel can be limited. 1000x724 at 16:9 leaves 996x720; 720 high would
// need 1280 wide, so the width decides, the height becomes 560 and the top margin (724 - 560) / 2
// = 82. A 4x4 parent has nothing left after the margins and gives an empty rectangle at its
// centre.
TEST(SlidoraFit, RenderPanelTable) {
  const struct {
    int w, h;
    float r;
    QRect out;
  } cases[] = {
      {784, 529, 4.0f / 3, QRect(42, 2, 700, 525)},   {404, 604, 4.0f / 3, QRect(2, 152, 400, 300)},
      {644, 484, 4.0f / 3, QRect(2, 2, 640, 480)},    {1284, 724, 16.0f / 9, QRect(2, 2, 1280, 720)},
      {1000, 724, 16.0f / 9, QRect(2, 82, 996, 560)}, {4, 4, 4.0f / 3, QRect(2, 2, 0, 0)},
  };
  for (const auto &c : cases) EXPECT_EQ(FitRenderPanelRect(c.w, c.h, c.r), c.out) << c.w << "x" << c.h;
}

// The label comes from hundredths of a second: position 10000 over 21 s is 1050 hundredths, hence
// "00:00:10:50". A duration of zero or less has to read as zero time, not as a negative label.
TEST(SlidoraTimecode, Table) {
  const struct {
    int position;
    double duration;
    const char *text;
  } cases[] = {
      {0, 21.0, "00:00:00:00"},        {20000, 21.0, "00:00:21:00"}, {10000, 21.0, "00:00:10:50"},
      {20000, 3725.37, "01:02:05:37"}, {12345, 0, "00:00:00:00"},    {20000, -1, "00:00:00:00"},
  };
  for (const auto &c : cases) EXPECT_EQ(FormatTimecode(c.position, c.duration), QLatin1String(c.text));
  // 12.5 / 21 * 20000 is 11904.76, which rounds up to 11905. The two checks after it hold the
  // division back from a duration that is zero or negative.
  EXPECT_EQ(SliderPosition(12.5, 21.0), 11905);
  EXPECT_EQ(SliderPosition(5, 0), 0);
  EXPECT_EQ(SliderPosition(5, -1), 0);
}

// A press on the seek bar at x: the handle's quarter off the left, over the
// bar less half the handle; clamped to the bar's range.
TEST(SlidoraSeekBar, ClickPositionTable) {
  // With a 12 wide handle on 600 the span is 594 and 3 comes off the left, so x = 300 gives 297 /
  // 594, the middle. The 13 wide handle tells the two divisions apart: half is the whole number 6,
  // the quarter is 3.25, so 96.75 / 394 * 20000 gives 4911. Widths 0 and 5 leave no positive span
  // and answer 0.
  const struct {
    double x;
    int width, thumb, position;
  } cases[] = {
      {3, 600, 12, 0},       {300, 600, 12, 10000}, {597, 600, 12, 20000}, {0, 600, 12, 0},
      {700, 600, 12, 20000}, {100, 400, 13, 4911},  {10, 0, 12, 0},        {10, 5, 12, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(SliderClickPosition(c.x, c.width, c.thumb), c.position) << c.x << " on " << c.width;
}

// Checks the text and the number as a pair, since neither is right alone: for state 0 the value 3
// becomes "30%" through the zero in the text. 0.125 in state 1 is 12.5, and rounding a half to the
// even neighbour makes it 12. The texts are compared in English, so no translation may be in force
// here.
TEST(SlidoraProgress, Texts) {
  const struct {
    int state;
    float x;
    const char *text;
  } cases[] = {{0, 0.0f, "Loading 00%"},  {0, 0.34f, "Loading 30%"},    {0, 1.0f, "Loading 100%"},
               {1, 0.0f, "Computing 0%"}, {1, 0.125f, "Computing 12%"}, {1, 1.0f, "Computing 100%"}};
  for (const auto &c : cases)
    EXPECT_EQ(SafeFormat(LoadProgressFormat(c.state), {LoadProgressValue(c.state, c.x)}),
              QLatin1String(c.text));
}

TEST(SlidoraMemory, BudgetFromMeminfo) {
  // MemFree differs from MemAvailable on purpose: a budget taken from the wrong line would be an
  // eighth of the expected one.
  const QByteArray info =
      "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    8000000 kB\n";
  // Zero pictures leave the budget undivided: 6144000000 bytes, which is more than 32 bits hold,
  // so the expected value is computed in int64_t too.
  EXPECT_EQ(MemoryBudget(info, 0), int64_t(8000000) * 1024 / 4 * 3);
  EXPECT_EQ(MemoryBudget(info, 3), int64_t(8000000) * 1024 / 4 * 3 / 3);
  // Without a MemAvailable line the answer is 0, which stands for unknown.
  EXPECT_EQ(MemoryBudget("MemTotal: 5 kB\n", 3), 0);
}

TEST(SlidoraVersion, Conversions) {
  // Also run under a German locale (decimal comma): the answers stay.
  const struct {
    const char *text;
    double value;
  } floats[] = {{"2.5", 2.5}, {"(2.5)", 2.5}, {"1.2.3.4", 1.234}, {"3.", 3.0}, {"abc", 0.0}, {"4.2.0", 4.2}};
  for (const auto &c : floats) EXPECT_DOUBLE_EQ(VersionTextToFloat(QLatin1String(c.text)), c.value) << c.text;
  // Up to four parts are packed into one int, shifted by 24, 16, 10 and 0 bits: "1, 0, 2, 15"
  // becomes 1 << 24, 2 << 10 and 15 joined. Parts that are left off count as zero, as in "9", but
  // an empty part in the middle as in "1..2" fails the whole text with value 0.
  const struct {
    const char *text;
    int32_t value;
    bool ok;
  } ints[] = {{"1, 0, 2, 15", (1 << 24) | (2 << 10) | 15, true},
              {"4.2.0", (4 << 24) | (2 << 16), true},
              {"1..2", 0, false},
              {"9", 9 << 24, true}};
  for (const auto &c : ints) {
    bool ok = false;
    EXPECT_EQ(VersionTextToInt(QLatin1String(c.text), &ok), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  // An object that was given no file answers an empty version.
  TVersionInfo fresh;
  EXPECT_TRUE(fresh.FileVersion().isEmpty());
  TVersionInfo other;
  // A plain text file holds no version data, so nothing is loaded and the date stays 0.
  other.SetFileName(QStringLiteral("/etc/hostname"));
  EXPECT_FALSE(other.InfoLoaded());
  EXPECT_EQ(other.FileDate(), 0);
}

// ---------------------------------------------------------------------------

class FolderShow : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests of FolderShow share the factory and its one
  // loader. With the JPEG loader alone registered, files such as notes.txt do not count as
  // pictures.
  static void SetUpTestSuite() {
    StartImageLoaderFactory();
    RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  }
  static void TearDownTestSuite() { EndImageLoaderFactory(); }

  // Writes a 64x48 picture of one colour and returns its path. The format is given as "JPG", so
  // the file holds JPEG data however its name is written. The check is an EXPECT because an ASSERT
  // needs a function that returns void.
  QString Jpeg(const QString &folder, const QString &name, QColor c = Qt::red) {
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(c);
    const QString path = QDir(folder).filePath(name);
    EXPECT_TRUE(img.save(path, "JPG"));
    return path;
  }

  // Members are built in this order and destroyed in reverse, so the temporary home is in place
  // before the engine exists and until it is gone. Each test gets its own fixture object, which
  // keeps a setting written by one test, such as FileNameSubtitle, from the next.
  TScopedXdgHome home;
  QTemporaryDir dir;
  TVrane engine;
};

namespace {
// The names among `names` in the order the folder's directory holds them, as
// "ls -U" (no sorting) lists them.
QStringList DirectoryOrder(const QString &folder, const QStringList &names) {
  QProcess ls;
  // "-1" puts one name on a line for the split below. "-a" also lists "." and "..", which drop out
  // because they are not among `names`.
  ls.start(QStringLiteral("ls"), {QStringLiteral("-U"), QStringLiteral("-1"), QStringLiteral("-a"), folder});
  EXPECT_TRUE(ls.waitForFinished(30000)) << "ls -U did not finish";
  QStringList listed;
  for (const QString &line : QString::fromUtf8(ls.readAllStandardOutput()).split(QLatin1Char('\n')))
    if (names.contains(line)) listed << line;
  return listed;
}

// Follows the tree a folder build makes: the project's first clip, its group, the group's single
// sequencer, and that one's children in playing order. A tree of another shape gives an empty
// list, so callers check the size before they index. The pointers belong to the project and are to
// be fetched again after a rebuild.
std::vector<TVrane_Sequence *> Sequence(TVrane_Project &project) {
  auto *video = dynamic_cast<TVrane_Video *>(project.GetClip(0));
  std::vector<TVrane_Sequence *> r;
  if (!video || video->Group()->GetChildCount() != 1) return r;
  auto *seq = dynamic_cast<TVrane_Sequencer *>(video->Group()->GetChild(0));
  // `seq` is tested in the condition, so a child that is no sequencer simply ends in an empty
  // list.
  for (int i = 0; seq && i < seq->GetChildCount(); ++i)
    r.push_back(static_cast<TVrane_Sequence *>(seq->GetChild(i)));
  return r;
}
}  // namespace

// Builds from a folder that holds more than pictures and checks the whole result: length, the
// alternation of fades and photos, the order and the progress calls. The text file and the
// subfolder must not show up as photos, nor the picture inside the subfolder.
TEST_F(FolderShow, ThreePicturesInListingOrderWithFadesAround) {
  const QString folder = dir.path();
  Jpeg(folder, "img10.jpg");
  Jpeg(folder, "img2.jpg");
  Jpeg(folder, "IMG1.JPG");
  QFile(QDir(folder).filePath("notes.txt")).open(QIODevice::WriteOnly);
  QDir(folder).mkdir("sub");
  Jpeg(folder + "/sub", "inner.jpg");
  TVrane_Project *project = engine.AddProject();
  std::vector<float> progress;
  ASSERT_TRUE(BuildFolderSlideshow(
      folder, *project, [&](float x) { progress.push_back(x); }, [](int) { return 0; }));
  // One opening fade of 1.5 s, then for each picture 5 s alone and a fade of 1.5 s: 21 s for
  // three.
  EXPECT_DOUBLE_EQ(project->Duration(), 1.5 + 3 * 6.5);
  const auto items = Sequence(*project);
  // Three photos with a fade before, between and after them make seven items, so even positions
  // hold fades and odd ones photos.
  ASSERT_EQ(items.size(), 7u);
  QStringList files;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i % 2 == 0) {
      EXPECT_NE(dynamic_cast<TVrane_FadeTransition *>(items[i]), nullptr) << i;
      EXPECT_EQ(items[i]->Duration(), 1.5);
    } else {
      auto *p = dynamic_cast<TVrane_Photo *>(items[i]);
      ASSERT_NE(p, nullptr) << i;
      EXPECT_EQ(p->Duration(), 5.0);
      files << QFileInfo(p->FileName()).fileName();
    }
  }
  // By name without regard to case, character by character (not by number).
  EXPECT_EQ(files, (QStringList{"IMG1.JPG", "img10.jpg", "img2.jpg"}));
  // Progress per listed entry (three pictures, a text file, a folder).
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);
  // A trailing "/" gives the same list; a second build replaces the first.
  ASSERT_TRUE(BuildFolderSlideshow(folder + "/", *project, {}, [](int) { return 5; }));
  EXPECT_EQ(project->Count(), 1);
  EXPECT_EQ(Sequence(*project).size(), 7u);
  // One subtitle track stays (FileNameSubtitle missing reads 1).
  auto *video = static_cast<TVrane_Video *>(project->GetClip(0));
  EXPECT_EQ(video->SubtitleSwitch()->GetChildCount(), 1);
  // The subtitle track has to last exactly as long as the pictures it runs beside.
  EXPECT_EQ(video->SubtitleSwitch()->GetChild(0)->Duration(), project->Duration());
}

// "x\xFF.jpg" and "x\xFE.jpg" beside "x\xEF\xBF\xBD.jpg", which Qt's
// listing makes of all three: the show plays that file once, never in
// place of the other two, which are left out.
TEST_F(FolderShow, PicturesWhoseNamesAreNotUtf8AreLeftOutNeverPlayedAsAnother) {
  // The twin's name really contains U+FFFD, the character that decoding puts in place of a bad
  // byte. All three files therefore read alike once listed as text.
  const QString twin = Jpeg(dir.path(), QString::fromUtf8("x\uFFFD.jpg"));
  QFile made(twin);
  ASSERT_TRUE(made.open(QIODevice::ReadOnly));
  // The odd files get the bytes of a real picture, so their names alone can be the reason they are
  // left out.
  const QByteArray picture = made.readAll();
  TByteNamedEntries odd;
  // The names are handed over as raw bytes, since text decoded from them would already have lost
  // the bytes that tell the two files apart.
  for (const char *name : {"x\xFF.jpg", "x\xFE.jpg"})
    ASSERT_FALSE(odd.File(dir.path(), name, picture).isEmpty());
  EXPECT_EQ(FolderPictures(dir.path()), QStringList{twin});
  TVrane_Project *project = engine.AddProject();
  ASSERT_TRUE(BuildFolderSlideshow(dir.path(), *project, {}, {}));
  // One photo between two fades: the twin is played once, not three times.
  EXPECT_EQ(Sequence(*project).size(), 3u);
}

// The function passed as the last argument chooses the move of each photo. Here it counts up from
// 0, so photo k has to carry row k of the table below.
TEST_F(FolderShow, DrawKGivesRowKOfTheMoves) {
  for (int k = 0; k < 6; ++k) Jpeg(dir.path(), QStringLiteral("p%1.jpg").arg(k));
  TVrane_Project *project = engine.AddProject();
  int next = 0;
  ASSERT_TRUE(BuildFolderSlideshow(dir.path(), *project, {}, [&](int n) {
    // The argument is the number of moves to choose from. It is 6 whatever the folder holds; that
    // this folder also has six pictures lets each move be used once.
    EXPECT_EQ(n, 6);
    return next++;
  }));
  // Start and end scale, then start and end translation in x and y. Rows 0 and 1 pan at a fixed
  // scale of 1.08, rows 3 and 4 are the same pans reversed, and rows 2 and 5 zoom between 1.0 and
  // 1.05 without moving.
  const struct {
    float s0, s1, tx0, ty0, tx1, ty1;
  } rows[] = {{1.08f, 1.08f, -0.04f, 0, 0.04f, 0}, {1.08f, 1.08f, 0, -0.04f, 0, 0.04f},
              {1.0f, 1.05f, 0, 0, 0, 0},           {1.08f, 1.08f, 0.04f, 0, -0.04f, 0},
              {1.08f, 1.08f, 0, 0.04f, 0, -0.04f}, {1.05f, 1.0f, 0, 0, 0, 0}};
  const auto items = Sequence(*project);
  ASSERT_EQ(items.size(), 13u);
  for (int k = 0; k < 6; ++k) {
    // Photos stand at the odd positions, 2k + 1. The cast is unchecked and leans on that
    // alternation, with the size of 13 (six photos, seven fades) asserted first.
    auto *p = static_cast<TVrane_Photo *>(items[size_t(2 * k + 1)]);
    SCOPED_TRACE(k);
    EXPECT_FLOAT_EQ(p->StartScale.x, rows[k].s0);
    // Looking at z here and y below, not just x, checks that the scale is applied to the other
    // axes as well.
    EXPECT_FLOAT_EQ(p->StartScale.z, rows[k].s0);
    EXPECT_FLOAT_EQ(p->EndScale.y, rows[k].s1);
    EXPECT_FLOAT_EQ(p->StartTranslation.x, rows[k].tx0);
    EXPECT_FLOAT_EQ(p->StartTranslation.y, rows[k].ty0);
    EXPECT_FLOAT_EQ(p->EndTranslation.x, rows[k].tx1);
    EXPECT_FLOAT_EQ(p->EndTranslation.y, rows[k].ty1);
    EXPECT_EQ(p->StartCenter, (TVector3f{0, 0, 0}));
  }
}

TEST_F(FolderShow, MissingEmptyAndSubtitleSettings) {
  TVrane_Project *project = engine.AddProject();
  // The build adds its clip before it finds that the folder is missing. It reports failure, yet
  // the project is not left as it was.
  EXPECT_FALSE(BuildFolderSlideshow(dir.filePath("nope"), *project, {}, {}));
  EXPECT_EQ(project->Count(), 1) << "the new clip stays";
  QDir(dir.path()).mkdir("only");
  QFile(dir.filePath("only/readme.txt")).open(QIODevice::WriteOnly);
  // A folder that exists but has no pictures is no failure: the build succeeds with an empty
  // sequence. Its duration is then -1 rather than 0, which code that divides by the duration has
  // to expect.
  ASSERT_TRUE(BuildFolderSlideshow(dir.filePath("only"), *project, {}, {}));
  EXPECT_EQ(project->Duration(), -1);
  EXPECT_TRUE(Sequence(*project).empty());
  // Written before the next build, as the setting is read while building. A value of 0 leaves the
  // show without a subtitle track, where a missing value gives one.
  ASSERT_TRUE(RegistryWriteInteger(TRegRoot::HKEY_CURRENT_USER, QStringLiteral("Software\\ZEL\\Kadrosa"),
                                   QStringLiteral("FileNameSubtitle"), 0));
  Jpeg(dir.path(), "a.jpg");
  ASSERT_TRUE(BuildFolderSlideshow(dir.path(), *project, {}, {}));
  EXPECT_EQ(static_cast<TVrane_Video *>(project->GetClip(0))->SubtitleSwitch()->GetChildCount(), 0);
}

TEST_F(FolderShow, SavedShowReadsBackWithTheSamePicturesInOrder) {
  // The files are made out of name order, so the order in which they were created is not the one
  // the show should have.
  for (const char *name : {"b.jpg", "a.jpg", "c.jpg"}) Jpeg(dir.path(), QString::fromLatin1(name));
  TVrane_Project *project = engine.AddProject();
  // n - 1 picks the last move for each photo, so the scales written to the file do not depend on
  // chance.
  ASSERT_TRUE(BuildFolderSlideshow(dir.path(), *project, {}, [](int n) { return n - 1; }));
  const QString file = dir.filePath("show.xml");
  ASSERT_TRUE(project->Save(file)) << project->LastError().toStdString();
  // A second project in the same engine receives the file, so the built tree and the loaded one
  // exist side by side for the comparison.
  TVrane_Project *copy = engine.AddProject();
  ASSERT_TRUE(copy->Load(file)) << copy->LastError().toStdString();
  const auto a = Sequence(*project), b = Sequence(*copy);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // Node types are compared for every item, fades included; names and scales are compared for
    // photos, after a check that the other side is a photo too.
    EXPECT_EQ(a[i]->GetNodeType(), b[i]->GetNodeType());
    EXPECT_EQ(a[i]->Duration(), b[i]->Duration());
    if (auto *p = dynamic_cast<TVrane_Photo *>(a[i])) {
      auto *q = dynamic_cast<TVrane_Photo *>(b[i]);
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(p->FileName(), q->FileName());
      EXPECT_EQ(p->EndScale, q->EndScale);
    }
  }
}

// Puts four kinds of damage beside one good picture: a file cut to a third, an empty one, one
// without any JPEG start, and one with a real start followed by zeros. None of them may stop the
// build or leave a photo without a texture.
TEST_F(FolderShow, BrokenPicturesShowThePlaceholderAndTheShowGoesOn) {
  Jpeg(dir.path(), "1good.jpg", Qt::green);
  const QString good = dir.filePath("1good.jpg");
  QFile src(good);
  ASSERT_TRUE(src.open(QIODevice::ReadOnly));
  const QByteArray bytes = src.readAll();
  // An ASSERT inside a lambda leaves the lambda alone. A file that cannot be opened is recorded as
  // a failure, and the test itself goes on.
  const auto write = [&](const char *name, const QByteArray &data) {
    QFile f(dir.filePath(QLatin1String(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  };
  // The leading digits keep the files in this order in the show, with the good picture first.
  write("2truncated.jpg", bytes.left(bytes.size() / 3));
  write("3empty.jpg", QByteArray());
  write("4garbage.jpg", QByteArray(5000, '\xFF'));
  write("5header.jpg", bytes.left(20) + QByteArray(100000, '\0'));
  TVrane_Project *project = engine.AddProject();
  ASSERT_TRUE(BuildFolderSlideshow(dir.path(), *project, {}, {}));
  const auto items = Sequence(*project);
  // Every photo prepares without a fault: the broken ones get the loaders'
  // placeholder picture.
  TVrane_StateVar state;
  // Preparing a photo takes a view size from the state, so one is set before the loop.
  state.ViewPort.Width = 640;
  state.ViewPort.Height = 480;
  state.PrerenderLevel = 2147483647;
  for (TVrane_Sequence *s : items)
    if (auto *p = dynamic_cast<TVrane_Photo *>(s)) {
      // The sizes are read after PreRender, since that is the step that must give even an empty
      // file a picture with a width above 0.
      p->PreRender(state);
      EXPECT_GT(p->TextureNode()->Width(), 0) << p->FileName().toStdString();
      EXPECT_GT(p->Width(), 0.0f) << p->FileName().toStdString();
    }
}

// Whatever order the directory keeps them in (here made in no order, and
// listed by the file system in another), the pictures play by name without
// regard to case, each character compared by its upper case: "_" after the
// letters, accented letters after them.
TEST_F(FolderShow, PicturesPlayByNameWithoutRegardToCase) {
  const QStringList made{"b.jpg",  "Z.jpg", "A.jpg",  "\u00e9t\u00e9.jpg",
                         "_x.jpg", "C.jpg", "a2.jpg", "c1.jpg"};
  for (const QString &name : made) Jpeg(dir.path(), name);
  // Without the upper-casing "_x.jpg" would come between "Z.jpg" and "a2.jpg", as "_" lies between
  // the capitals and the small letters in the character table.
  const QStringList byName{"A.jpg",  "a2.jpg", "b.jpg",  "C.jpg",
                           "c1.jpg", "Z.jpg",  "_x.jpg", "\u00e9t\u00e9.jpg"};
  // A condition for the test to mean anything: if the directory already listed the files by name,
  // a build that did not sort would pass as well.
  EXPECT_NE(DirectoryOrder(dir.path(), made), byName) << "the directory's own order is not the names'";
  TVrane_Project *project = engine.AddProject();
  // The second round rebuilds into the same project, so the order has to hold for a replaced show
  // too.
  for (int build = 0; build < 2; ++build) {
    SCOPED_TRACE(build);
    ASSERT_TRUE(BuildFolderSlideshow(dir.path(), *project, {}, {}));
    QStringList files;
    for (TVrane_Sequence *s : Sequence(*project))
      if (auto *p = dynamic_cast<TVrane_Photo *>(s)) files << QFileInfo(p->FileName()).fileName();
    EXPECT_EQ(files, byName);
  }
  EXPECT_EQ(FolderPictures(dir.path()).size(), byName.size());
}

TEST(FolderShowOrder, NamesComparedByTheirUpperCase) {
  const struct {
    const char *Before, *After;
  } pairs[] = {
      {"a.jpg", "B.jpg"},        {"B.jpg", "c.jpg"},      {"a.jpg", "a1.jpg"},
      {"IMG10.jpg", "img2.jpg"}, {"Z.jpg", "_a.jpg"},     {"z.jpg", "_a.jpg"},
      {"A.JPG", "a.jpg"},        {"x.jpg", "\u00c0.jpg"}, {"\u00e0b.jpg", "\u00c0C.jpg"},
      {"a b.jpg", "a.jpg"},      {"a-1.jpg", "a.jpg"},
  };
  for (const auto &pair : pairs) {
    const QString before = QString::fromUtf8(pair.Before), after = QString::fromUtf8(pair.After);
    EXPECT_TRUE(ListingOrderLess(before, after)) << pair.Before << " before " << pair.After;
    // The reverse has to be false, also for "A.JPG" and "a.jpg", which are equal in upper case: a
    // tie is still decided, so two different names have one fixed order.
    EXPECT_FALSE(ListingOrderLess(after, before)) << pair.Before << " before " << pair.After;
  }
  // A name is not less than itself, which std::sort and its like require of a comparison.
  EXPECT_FALSE(ListingOrderLess(QStringLiteral("a.jpg"), QStringLiteral("a.jpg")));
}

// The subtitle track holds a subtitle per fade and per photo, without text;
// the photos' ones carry the show's font (Tahoma 24, opaque white), in their
// saved fields and in their typesetting style, which fontconfig resolves to
// its nearest installed face. A saved show reads back with them.
TEST_F(FolderShow, SubtitleTrackHoldsTextlessSubtitlesInTheShowsFont) {
  Jpeg(dir.path(), "a.jpg");
  Jpeg(dir.path(), "b.jpg");
  TVrane_Project *project = engine.AddProject();
  ASSERT_TRUE(BuildFolderSlideshow(dir.path(), *project, {}, {}));
  const QString file = dir.filePath("show.xml");
  ASSERT_TRUE(project->Save(file)) << project->LastError().toStdString();
  TVrane_Project *copy = engine.AddProject();
  ASSERT_TRUE(copy->Load(file)) << copy->LastError().toStdString();

  // Stays empty when fc-match is absent, fails or takes too long. The check of the resolved family
  // is then passed over instead of failing on such a machine.
  QString nearest;
  QProcess fcMatch;
  fcMatch.start(QStringLiteral("fc-match"),
                {QStringLiteral("-f"), QStringLiteral("%{family[0]}"), QString::fromLatin1(kSubtitleFamily)});
  if (fcMatch.waitForFinished(30000) && fcMatch.exitCode() == 0)
    nearest = QString::fromUtf8(fcMatch.readAllStandardOutput());

  // The same checks run on the built show and on the one read back, so whatever is saved is held
  // to the same values.
  for (TVrane_Project *show : {project, copy}) {
    SCOPED_TRACE(show == project ? "built" : "read back");
    auto *video = static_cast<TVrane_Video *>(show->GetClip(0));
    ASSERT_EQ(video->SubtitleSwitch()->GetChildCount(), 1);
    TVrane_Node *track = video->SubtitleSwitch()->GetChild(0);
    // Two photos and the three fades around them, each with a subtitle of its own.
    ASSERT_EQ(track->GetChildCount(), 5);
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      auto *subtitle = dynamic_cast<TVrane_Subtitle *>(track->GetChild(i));
      ASSERT_NE(subtitle, nullptr) << track->GetChild(i)->GetClassName().toStdString();
      EXPECT_TRUE(subtitle->Text().isEmpty());
      // The track alternates as the pictures do: fades at even places with 1.5 s, photos at odd
      // ones with 5 s.
      const bool photo = i % 2 == 1;
      EXPECT_EQ(subtitle->Duration(), photo ? 5.0 : 1.5);
      if (!photo) continue;
      EXPECT_EQ(subtitle->Family(), "Tahoma");
      EXPECT_EQ(subtitle->Size(), 24);
      EXPECT_EQ(subtitle->TextColor(), TColor4b(255, 255, 255, 255));
      if (show != project) continue;  // the typesetting style is not saved
      const QFont &font = subtitle->FontSetting().Font();
      EXPECT_EQ(font.family(), "Tahoma");
      // A point is 1/72 inch, so 24 * 96 / 72 = 32 pixels.
      EXPECT_EQ(FontPixelHeight(font), 32) << "24 points at 96 dpi";
      // The mask keeps the three colour bytes and leaves the top byte out of the comparison.
      EXPECT_EQ(subtitle->FontSetting().TextColor() & 0x00FFFFFFu, 0x00FFFFFFu);
      if (!nearest.isEmpty()) {
        // QFontInfo tells the face that is really used, while font.family() above repeats the name
        // that was asked for.
        EXPECT_EQ(QFontInfo(font).family(), nearest);
      }
    }
  }
}

// ---------------------------------------------------------------------------

// The registered loaders as RegisteredLoaderClasses names them, the
// player's build of a loader by the name of the class it is built from.
QStringList SlidoraLoaderNames() {
  QStringList names = RegisteredLoaderClasses();
  const auto loaders = ImageLoaders();
  // Names and loaders are matched by index, so both lists must be in the same order. The loop
  // stops at the shorter one.
  for (qsizetype i = 0; i < names.size() && size_t(i) < loaders->size(); ++i) {
    const TZELImageLoader &loader = *loaders->at(size_t(i));
    // typeid compares the exact class. A dynamic_cast would also accept classes derived from
    // these.
    if (typeid(loader) == typeid(TSlidoraJpegLoader)) names[i] = QStringLiteral("TZELIJL2Loader");
    if (typeid(loader) == typeid(TSlidoraCommonLoader)) names[i] = QStringLiteral("TZELGDIPLoader");
    if (typeid(loader) == typeid(TSlidoraWideLoader)) names[i] = QStringLiteral("TZELiemLoader");
  }
  return names;
}

// The player's loaders by its "safemode" value, and what a folder of every
// sample format then plays.
class SlidoraLoaders : public ::testing::Test {
 protected:
  // Runs before each test, unlike the suite-wide set-up of FolderShow, because these tests
  // register loaders of their own. The list is cleared so that each starts from none.
  void SetUp() override {
    StartImageLoaderFactory();
    ClearImageLoaders();
  }
  void TearDown() override { EndImageLoaderFactory(); }
  TScopedXdgHome home;
};

// The setting decides between two orders that differ in their first two places. The rows expect
// the safe order for 1 and 3, and the normal one for a missing value, 0 and -2, so the setting is
// more than a test for non-zero.
TEST_F(SlidoraLoaders, SafemodeOrdersTheJpegAndCommonFormatLoaders) {
  const QStringList normal = {"TZELIJL2Loader", "TZELGDIPLoader", "TZELCanonLoader", "TZELiemLoader"};
  const QStringList safe = {"TZELGDIPLoader", "TZELIJL2Loader", "TZELCanonLoader", "TZELiemLoader"};
  const struct {
    std::optional<int> safemode;  // none: the value is missing
    QStringList registered;
  } cases[] = {{std::nullopt, normal}, {0, normal}, {-2, normal}, {1, safe}, {3, safe}};
  for (const auto &c : cases) {
    // -999 is just a label in the failure message for the row without a value.
    SCOPED_TRACE(c.safemode.value_or(-999));
    // A settings home for this row alone, so that a value written for one row cannot be read by
    // another.
    TScopedXdgHome settings;
    if (c.safemode) {
      ASSERT_TRUE(RegistryWriteInteger(TRegRoot::HKEY_CURRENT_USER, QString::fromLatin1(kKadrosaKey),
                                       QStringLiteral("safemode"), *c.safemode));
    }
    // Drops the loaders of the row before, so the comparison below sees those of this row by
    // themselves.
    ClearImageLoaders();
    RegisterSlidoraLoaders();
    EXPECT_EQ(SlidoraLoaderNames(), c.registered);
  }
}

// The player's build of the loaders takes no ".jps" names, in any case: a
// folder holding one plays the pictures beside it only.
TEST_F(SlidoraLoaders, AFolderWithAJpsPlaysOnlyThePicturesTheLoadersRead) {
  QTemporaryDir folder;
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::red);
  // Every file here holds proper JPEG data. The ending of the name is thus what decides, and
  // "d.JPEG" shows that it is accepted in capitals.
  for (const char *name : {"a.jpg", "b.jps", "c.JPS", "d.JPEG"})
    ASSERT_TRUE(picture.save(folder.filePath(QString::fromLatin1(name)), "JPG")) << name;
  ASSERT_TRUE(picture.save(folder.filePath(QStringLiteral("e.png")), "PNG"));
  // Comes before the listing, because which names count as pictures depends on the registered
  // loaders.
  RegisterSlidoraLoaders();
  QStringList names;
  for (const QString &file : FolderPictures(folder.path())) names << QFileInfo(file).fileName();
  EXPECT_EQ(names, (QStringList{"a.jpg", "d.JPEG", "e.png"}));
}

// Checks the show in two steps: which files get a photo at all, and which of those load with
// success. Raw samples belong to the first group and not to the second.
TEST_F(SlidoraLoaders, AFolderOfEverySampleFormatPlaysWhatTheLoadersRead) {
  ZEL_REQUIRE_TESTDATA();
  QTemporaryDir folder;
  // Read by the four loaders: the common formats, TIFF, JPEG 2000, Photoshop
  // and camera raw. The raw samples have their pixel data cut, so a CR2 made
  // here carries a real preview. WebP and HEIF are read only by the loader of
  // every installed image plugin, which the player does not register.
  const QStringList decoded = {"Canon.jpg",    "BMP.bmp",      "GIF.gif",      "PNG.png",
                               "ExifTool.tif", "Jpeg2000.jp2", "Photoshop.psd"};
  const QStringList rawSamples = {"CanonRaw.cr2", "Nikon.nef", "DNG.dng", "FujiFilm.raf", "Panasonic.rw2"};
  const QStringList skipped = {"RIFF.webp", "QuickTime.heic", "XMP.xmp", "ICC_Profile.icc"};
  for (const QString &name : decoded + rawSamples + skipped)
    ASSERT_TRUE(QFile::copy(TestDataFile(name), folder.filePath(name))) << name.toStdString();
  {
    // The block closes the file, which writes out its buffered bytes before any loader opens it.
    QFile cr2(folder.filePath("made.cr2"));
    ASSERT_TRUE(cr2.open(QIODevice::WriteOnly));
    cr2.write(MakeCr2(Cr2Fixture()));
  }
  RegisterSlidoraLoaders();
  TVrane engine;
  TVrane_Project *project = engine.AddProject();
  ASSERT_TRUE(BuildFolderSlideshow(folder.path(), *project, {}, {}));
  QStringList files;
  for (TVrane_Sequence *s : Sequence(*project))
    if (auto *p = dynamic_cast<TVrane_Photo *>(s)) files << QFileInfo(p->FileName()).fileName();
  // Both lists are sorted, as this test is about which files are taken; the playing order has its
  // own test.
  files.sort();
  QStringList expected = decoded + rawSamples + QStringList{"made.cr2"};
  expected.sort();
  EXPECT_EQ(files, expected);
  // Thirteen pictures here: 1.5 + 6.5 * 13 = 86 s.
  EXPECT_DOUBLE_EQ(project->Duration(), 1.5 + 6.5 * expected.size());
  // The pictures with their pixels show as themselves, not as the placeholder.
  for (const QString &name : decoded + QStringList{"made.cr2"}) {
    TBitmap32 bitmap;
    EXPECT_EQ(LoadImageFileOriented(bitmap, folder.filePath(name), nullptr, QString(), LM_PREVIEW, 0),
              LOAD_SUCCESS)
        << name.toStdString();
  }
}

// ---------------------------------------------------------------------------

class Thumbnails : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartImageLoaderFactory();
    // The second argument makes this the default loader, which the thumbnails below depend on. The
    // end of the test registers it again without the argument and gets an error for the same file
    // and level.
    RegisterImageLoader(std::make_unique<TZELIJL2Loader>(), true);
  }
  static void TearDownTestSuite() { EndImageLoaderFactory(); }
  TScopedXdgHome home;
  QTemporaryDir dir;
};

TEST_F(Thumbnails, TaggedOrientationsComeOutUpright) {
  // The orientation tag is written by exiftool, so without it the test is skipped rather than
  // failed.
  if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty()) GTEST_SKIP() << "needs exiftool";
  // The upright picture: red top-left quarter, blue elsewhere; landscape
  // for 1 and 3, portrait for 6 and 8 (a camera stores those turned, wider
  // than high).
  const auto upright = [](int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::blue);
    // One red quarter is enough to tell the four turns apart, because each of them moves it to a
    // different corner.
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) img.setPixel(x, y, qRgb(255, 0, 0));
    return img;
  };
  const struct {
    int orientation;
    int turn;  // how the stored pixels are turned from upright, clockwise
    int w, h;  // upright
  } cases[] = {{1, 0, 640, 480}, {3, 180, 640, 480}, {6, 270, 480, 640}, {8, 90, 480, 640}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.orientation);
    const QString file = dir.filePath(QStringLiteral("o%1.jpg").arg(c.orientation));
    // Stores the picture turned, as a camera would. For orientation 6 the upright 480x640 is
    // turned 270 degrees into 640x480, and the tag asks for the remaining 90. Quality 95 keeps the
    // two colours close to pure.
    ASSERT_TRUE(upright(c.w, c.h).transformed(QTransform().rotate(c.turn)).save(file, "JPG", 95));
    QProcess tool;
    // "#=" writes the orientation as a number instead of a name, and "-overwrite_original" keeps
    // exiftool from leaving a backup copy beside the file.
    tool.start(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                            QStringLiteral("-Orientation#=%1").arg(c.orientation), file});
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0);
    TBitmap32 thumb;
    ASSERT_EQ(ZELLoadThumbFromFile(thumb, nullptr, file, 2), LOAD_SUCCESS);
    // At level 2 the longer side is 512 here: 640x480 shrinks by 0.8 to 512x384, and an upright
    // portrait gives 384x512. Swapped sides would mean that the turn was missed.
    const int tw = c.w > c.h ? 512 : 384, th = c.w > c.h ? 384 : 512;
    EXPECT_EQ(thumb.Width(), tw);
    EXPECT_EQ(thumb.Height(), th);
    // Red is in bits 16 to 23 and blue in the lowest byte. The limits are loose because JPEG does
    // not give back the exact colours.
    const auto red = [](TColor32 p) { return ((p >> 16) & 255) > 200 && (p & 255) < 60; };
    // The four points lie 20 pixels inside the corners. Red at the top left and nowhere else
    // proves the turn, where the size alone would not tell orientation 3 from 1.
    EXPECT_TRUE(red(thumb.Pixel(20, 20))) << std::hex << thumb.Pixel(20, 20);
    EXPECT_FALSE(red(thumb.Pixel(tw - 20, th - 20))) << std::hex << thumb.Pixel(tw - 20, th - 20);
    EXPECT_FALSE(red(thumb.Pixel(tw - 20, 20))) << std::hex << thumb.Pixel(tw - 20, 20);
    EXPECT_FALSE(red(thumb.Pixel(20, th - 20))) << std::hex << thumb.Pixel(20, th - 20);
    // The slideshow's own pictures are turned the same way.
    const TVrane_Bitmap picture(file);
    // This class loads at the picture's own size, so the width is the upright one and not a
    // thumbnail's.
    EXPECT_EQ(picture.Width(), c.w);
    EXPECT_TRUE(red(picture.Pixel(10, 10)));
    EXPECT_FALSE(red(picture.Pixel(c.w - 10, 10)));
  }
  // The player registers no default loader: other levels then answer an error.
  ClearImageLoaders();
  // The same loader, this time not as the default.
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
  TBitmap32 none;
  // o1.jpg is left from the first row of the loop and loaded there, so the missing default loader
  // is what makes the difference. CreateThumb reports the same case by an empty bitmap.
  EXPECT_EQ(ZELLoadThumbFromFile(none, nullptr, dir.filePath("o1.jpg"), 2), LOAD_ERROR);
  EXPECT_TRUE(TVrane_Bitmap::CreateThumb(dir.filePath("o1.jpg"), 2).Empty());
}
