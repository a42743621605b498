// zeltool load and thumb: the loaders they register, every real-world
// picture loads through the chain, damaged ones answer as Lumivue's chain
// does, refusals say why in words, and thumbnails come out turned as their
// EXIF orientation says.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "BombFixtures.h"
#include "JpegFixtures.h"
#include "RegisteredLoaders.h"
#include "TestHelpers.h"
#include "ZELLoaderOrders.h"
#include "ZelRegistry.h"
#include "ZeltoolLoad.h"

extern char **environ;

namespace {

TToolRun Zeltool(const QStringList &args) {
  TToolRun run;
  QProcess p;
  p.start(QStringLiteral(ZEL_ZELTOOL), args);
  p.waitForFinished(60000);
  run.Found = true;
  run.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.Out = p.readAllStandardOutput();
  run.Err = p.readAllStandardError();
  return run;
}

// Exit 0 with a JSON object, or exit 1 with exactly one line on stderr.
void ExpectCleanAnswer(const TToolRun &run, const QString &label) {
  SCOPED_TRACE(label.toStdString());
  if (run.ExitCode == 0) {
    EXPECT_TRUE(QJsonDocument::fromJson(run.Out).isObject()) << run.Out.constData();
    return;
  }
  EXPECT_EQ(run.ExitCode, 1) << run.Err.constData();
  EXPECT_TRUE(run.Err.endsWith('\n'));
  EXPECT_EQ(run.Err.count('\n'), 1) << run.Err.constData();
}

// Every sample picture that carries its pixels loads, whatever its format:
// the tool has the loaders of Lumivue's default list. The camera raw and HEIF
// samples have their pixel data cut: they need a clean answer only. Files
// that are no picture are refused as no loader's format.
TEST(ZeltoolLoad, EveryRealPictureLoadsAndTheOtherFilesGetACleanRefusal) {
  QTemporaryDir out;
  const QStringList files = QDir(TestDataFile(QString())).entryList(QDir::Files, QDir::Name);
  ASSERT_FALSE(files.isEmpty());
  enum TExpect { Loads, CleanAnswer, Refused };
  const auto expect = [](const QString &name) {
    const QString ext = QFileInfo(name).suffix().toLower();
    if (QStringList{"jpg", "bmp", "gif", "png", "tif", "jp2", "psd", "webp"}.contains(ext)) return Loads;
    if (ext == QLatin1String("icc") || ext == QLatin1String("xmp")) return Refused;
    return CleanAnswer;
  };
  // The samples stay untouched: only copies are ever written.
  struct Run {
    QStringList args;
    TExpect expect;
  };
  std::vector<Run> runs;
  for (const QString &name : files) {
    const QString file = TestDataFile(name);
    runs.push_back({{QStringLiteral("load"), QStringLiteral("--mode"), QStringLiteral("preview"),
                     QStringLiteral("--kinds"), QStringLiteral("255"), file,
                     out.filePath(name + QStringLiteral(".png"))},
                    expect(name)});
    runs.push_back(
        {{QStringLiteral("thumb"), file, QStringLiteral("64"), out.filePath(name + QStringLiteral(".t.png"))},
         expect(name)});
  }
  // A few at a time: starting a sanitizer build costs more than its work.
  const size_t batch = 6;
  for (size_t first = 0; first < runs.size(); first += batch) {
    std::vector<std::unique_ptr<QProcess>> processes;
    for (size_t i = first; i < std::min(runs.size(), first + batch); ++i) {
      processes.push_back(std::make_unique<QProcess>());
      processes.back()->start(QStringLiteral(ZEL_ZELTOOL), runs[i].args);
    }
    for (size_t i = 0; i < processes.size(); ++i) {
      QProcess &p = *processes[i];
      const Run &r = runs[first + i];
      const QString label = r.args.join(QLatin1Char(' '));
      if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        ADD_FAILURE() << "did not finish: " << label.toStdString();
        continue;
      }
      TToolRun run;
      run.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
      run.Out = p.readAllStandardOutput();
      run.Err = p.readAllStandardError();
      ExpectCleanAnswer(run, label);
      if (r.expect == Loads) {
        EXPECT_EQ(run.ExitCode, 0) << label.toStdString() << "\n" << run.Err.constData();
        const QJsonObject answer = QJsonDocument::fromJson(run.Out).object();
        EXPECT_GT(answer.value(QStringLiteral("width")).toInt(), 0) << label.toStdString();
        EXPECT_GT(answer.value(QStringLiteral("height")).toInt(), 0) << label.toStdString();
      } else if (r.expect == Refused) {
        EXPECT_TRUE(run.Err.contains("LOAD_INVALID_FILE_FORMAT"))
            << label.toStdString() << run.Err.constData();
      }
    }
  }
}

// The loaders of Lumivue's default list, in its order, and none else: a
// picture that does not load answers as in Lumivue.
TEST(ZeltoolLoad, RegistersLumivuesDefaultLoaders) {
  ClearImageLoaders();
  RegisterToolLoaders();
  EXPECT_EQ(RegisteredLoaderClasses(), (QStringList{"TZELIJL2Loader", "TZELWicLoader", "TZELCanonLoader",
                                                    "TZELiemLoader", "TZELStdLoader"}));
  ClearImageLoaders();
}

TEST(ZeltoolLoad, WrongUse) {
  const QStringList bad[] = {
      {QStringLiteral("load")},
      {QStringLiteral("load"), QStringLiteral("--mode"), QStringLiteral("sideways"), QStringLiteral("x.jpg")},
      {QStringLiteral("load"), QStringLiteral("--kinds"), QStringLiteral("300"), QStringLiteral("x.jpg")},
      {QStringLiteral("thumb"), QStringLiteral("x.jpg")},
      {QStringLiteral("thumb"), QStringLiteral("x.jpg"), QStringLiteral("0")}};
  for (const QStringList &args : bad) EXPECT_EQ(Zeltool(args).ExitCode, 2) << args.join(' ').toStdString();
}

bool WriteBytes(const QString &name, const QByteArray &data) {
  QFile f(name);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// What load and thumb say when they cannot do what was asked: one sentence
// naming the file (or the argument) and the reason, the status telling wrong
// use (2) from a file that does not load (1). A refused OUT is checked
// before anything loads, and nothing is written under it.
TEST(ZeltoolLoad, RefusalsSayWhyInWords) {
  QTemporaryDir dir;
  const QString picture = dir.filePath(QStringLiteral("small.jpg")),
                big = dir.filePath(QStringLiteral("big.jpg")),
                folder = dir.filePath(QStringLiteral("folder.jpg")),
                missing = dir.filePath(QStringLiteral("missing.jpg")),
                jpgOut = dir.filePath(QStringLiteral("t.jpg")), bare = dir.filePath(QStringLiteral("t"));
  ASSERT_TRUE(WriteBytes(picture, FlatJpeg(64, 48)));
  ASSERT_TRUE(WriteBytes(big, FlatJpeg(1001, 1000)));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(TZelRegistry::WriteInteger(TRegRoot::HKEY_CURRENT_USER, QStringLiteral("Software\\ZEL"),
                                         QStringLiteral("MaxMegapixels"), 1));
  const struct {
    QStringList Args;
    int Exit;
    QStringList Says;
  } cases[] = {
      {{"load", missing}, 1, {missing, "No such file or directory"}},
      {{"thumb", missing, "64"}, 1, {missing, "No such file or directory"}},
      {{"load", folder}, 1, {folder, "is a folder"}},
      {{"thumb", folder, "64"}, 1, {folder, "is a folder"}},
      {{"load", big},
       1,
       {big, "over the pixel budget", "1001 x 1000 pixels", "more than the 1 megapixels", "MaxMegapixels"}},
      {{"thumb", picture, "256", jpgOut}, 2, {jpgOut, "written as PNG", "must end in .png"}},
      {{"load", picture, jpgOut}, 2, {jpgOut, "must end in .png"}},
      {{"load", picture, bare}, 2, {bare, "must end in .png"}},
      {{"load", missing, jpgOut}, 2, {jpgOut, "must end in .png"}},
      {{"load", "--mode", "exclusive_thumbnail", picture}, 1, {picture, "holds no embedded thumbnail"}},
      {{"load", "--mode", "bogus", picture},
       2,
       {"\"bogus\"", "fullview (0)", "preview (1)", "thumbnail (2)", "exclusive_preview (3)",
        "exclusive_thumbnail (4)"}},
  };
  for (const auto &c : cases) {
    const std::string label = c.Args.join(QLatin1Char(' ')).toStdString();
    SCOPED_TRACE(label);
    const TToolRun run = Zeltool(c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Err.constData();
    EXPECT_TRUE(run.Err.startsWith("zeltool: ")) << run.Err.constData();
    EXPECT_EQ(run.Err.count('\n'), 1) << run.Err.constData();
    for (const QString &said : c.Says) EXPECT_TRUE(run.Err.contains(said.toUtf8())) << run.Err.constData();
    EXPECT_FALSE(run.Err.contains("LOAD_")) << "a code where a sentence belongs: " << run.Err.constData();
    EXPECT_TRUE(run.Out.isEmpty()) << run.Out.constData();
  }
  EXPECT_FALSE(QFileInfo::exists(jpgOut));
  EXPECT_FALSE(QFileInfo::exists(bare));
  // A name that says PNG, in any case, is written as PNG.
  const QString pngOut = dir.filePath(QStringLiteral("t.PNG"));
  ASSERT_EQ(Zeltool({"thumb", picture, "32", pngOut}).ExitCode, 0);
  QFile written(pngOut);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(written.read(8).startsWith("\x89PNG")) << "PNG data";
}

// Copies of one 120 x 80 JPEG carrying orientations 1 to 8: the thumbnail of
// 5 to 8 is higher than wide.
TEST(ZeltoolLoad, ThumbnailsFollowTheOrientation) {
  if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
    GTEST_SKIP() << "exiftool or ImageMagick missing";
  QTemporaryDir dir;
  const QString base = dir.filePath(QStringLiteral("base.jpg"));
  ASSERT_EQ(RunTool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("120x80"),
                                                QStringLiteral("gradient:red-blue"), base})
                .ExitCode,
            0);
  if (Zeltool({QStringLiteral("load"), base}).ExitCode != 0) GTEST_SKIP() << "this build has no JPEG loader";
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const QString copy = dir.filePath(QStringLiteral("o%1.jpg").arg(n));
    ASSERT_EQ(
        RunTool(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-Orientation#=%1").arg(n),
                                             QStringLiteral("-o"), copy, base})
            .ExitCode,
        0);
    const TToolRun run = Zeltool({QStringLiteral("thumb"), copy, QStringLiteral("60")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.constData();
    const QJsonObject json = QJsonDocument::fromJson(run.Out).object();
    EXPECT_EQ(json.value(QStringLiteral("orientation")).toInt(), n);
    EXPECT_EQ(json.value(QStringLiteral("width")).toInt(), n >= 5 ? 40 : 60);
    EXPECT_EQ(json.value(QStringLiteral("height")).toInt(), n >= 5 ? 60 : 40);
  }
}

// A picture that is a named pipe, a link to /dev/zero or a folder: load and
// thumb answer with one line at once, in every mode.
TEST(ZeltoolLoad, FilesThatAreNoFilesAnswerAtOnce) {
  QTemporaryDir dir;
  for (const QString &name : {QStringLiteral("pipe.jpg"), QStringLiteral("zero.png")})
    for (const TSpecialFile &file : MakeSpecialFiles(dir.path(), name))
      for (const QStringList &args :
           {QStringList{"load", file.Path}, QStringList{"load", "--mode", "thumbnail", file.Path},
            QStringList{"load", "--mode", "preview", file.Path}, QStringList{"thumb", file.Path, "256"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess p;
        p.start(QStringLiteral(ZEL_ZELTOOL), args);
        ASSERT_TRUE(p.waitForFinished(60000)) << "zeltool still runs after a minute";
        TToolRun run;
        run.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.Err = p.readAllStandardError();
        EXPECT_EQ(run.ExitCode, 1);
        ExpectCleanAnswer(run, file.Kind);
      }
}

// Damaged pictures of the formats Qt's plugins and our reduced decoders
// read, cut short where their pixels are: each answers LOAD_ERROR, the
// answer of Lumivue's chain (a loader took the file and could not decode
// it), in every mode, with one line of the tool's own on standard error.
TEST(ZeltoolLoad, DamagedPicturesAnswerAsLumivuesChain) {
  if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
    GTEST_SKIP() << "ImageMagick missing";
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("source.png"));
  ASSERT_EQ(RunTool(QStringLiteral("convert"),
                    {QStringLiteral("-size"), QStringLiteral("97x61"), QStringLiteral("plasma:fractal"),
                     QStringLiteral("-seed"), QStringLiteral("3"), source})
                .ExitCode,
            0);
  // Each format's file, and how much of it is kept.
  const struct {
    const char *Name;
    QStringList Options;
    std::function<qsizetype(const QByteArray &whole)> Kept;
  } kinds[] = {
      {"cut.png", {}, [](const QByteArray &w) { return w.size() * 6 / 10; }},
      {"cut.tif",
       {QStringLiteral("-compress"), QStringLiteral("none")},
       [](const QByteArray &w) { return w.size() * 6 / 10; }},
      {"lzw.tif",
       {QStringLiteral("-compress"), QStringLiteral("lzw")},
       [](const QByteArray &w) { return w.size() * 6 / 10; }},
      {"cut.bmp", {}, [](const QByteArray &w) { return w.size() * 6 / 10; }},
      // The header and its colour table: an LZW stream cut short still
      // yields the rows it holds.
      {"cut.gif",
       {},
       [](const QByteArray &w) {
         return 13 + ((quint8(w[10]) & 0x80) ? 3 << ((quint8(w[10]) & 7) + 1) : 0);
       }},
  };
  ClearImageLoaders();
  RegisterLoaderOrder(LumivueLoaderOrder(QString::fromLatin1(kLumivueDefaultLoaders)));
  for (const auto &kind : kinds) {
    const QString file = dir.filePath(QLatin1String(kind.Name));
    ASSERT_EQ(
        RunTool(QStringLiteral("convert"), QStringList{source} + kind.Options + QStringList{file}).ExitCode,
        0);
    QFile whole(file);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    whole.close();
    ASSERT_TRUE(WriteBytes(file, bytes.left(kind.Kept(bytes))));
    for (const char *mode : {"fullview", "preview", "thumbnail"}) {
      SCOPED_TRACE(std::string(kind.Name) + " " + mode);
      E_LOAD_MODE loadMode = LM_FULLVIEW;
      if (QLatin1String(mode) == QLatin1String("preview")) loadMode = LM_PREVIEW;
      if (QLatin1String(mode) == QLatin1String("thumbnail")) loadMode = LM_THUMBNAIL;
      TBitmap32 bitmap;
      TZELMetaData meta;
      EXPECT_EQ(ZELLoadImageFromFile(&bitmap, &meta, file, loadMode, kMetaDataAllKinds), LOAD_ERROR)
          << "Lumivue's chain";
      const TToolRun run =
          Zeltool({QStringLiteral("load"), QStringLiteral("--mode"), QLatin1String(mode), file});
      EXPECT_EQ(run.ExitCode, 1);
      // libpng, under Qt's PNG plugin, prints its own "libpng error" lines
      // before; the tool's answer is one line, the last.
      const QList<QByteArray> lines = run.Err.trimmed().split('\n');
      EXPECT_TRUE(lines.last().startsWith("zeltool: ") && lines.last().endsWith("(LOAD_ERROR)"))
          << run.Err.constData();
      EXPECT_EQ(run.Err.count("zeltool: "), 1) << run.Err.constData();
    }
  }
  ClearImageLoaders();
}

// The budget is the value all programs share: set lower in ZEL/ZEL.conf, a
// full load above it is refused, with that reason, and one within it loads.
TEST(ZeltoolLoad, ThePixelBudgetIsTheSharedSetting) {
  QTemporaryDir dir;
  const QString within = dir.filePath(QStringLiteral("within.jpg"));
  const QString above = dir.filePath(QStringLiteral("above.jpg"));
  ASSERT_TRUE(WriteBytes(within, FlatJpeg(1000, 1000)));
  ASSERT_TRUE(WriteBytes(above, FlatJpeg(1001, 1000)));
  EXPECT_EQ(Zeltool({"load", above}).ExitCode, 0);
  ASSERT_TRUE(TZelRegistry::WriteInteger(TRegRoot::HKEY_CURRENT_USER, QStringLiteral("Software\\ZEL"),
                                         QStringLiteral("MaxMegapixels"), 1));
  EXPECT_EQ(Zeltool({"load", within}).ExitCode, 0);
  const TToolRun refused = Zeltool({"load", above});
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_TRUE(refused.Err.contains("1001 x 1000 pixels")) << refused.Err.constData();
  EXPECT_TRUE(refused.Err.contains("MaxMegapixels")) << refused.Err.constData();
}

// A picture within the budget that ImageMagick's own limits refuse (the
// system's policy may allow fewer megapixels than the budget: Debian's 128)
// is refused with that reason, as the budget's refusals are.
TEST(ZeltoolLoad, ImageMagicksOwnLimitsSayWhy) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("big.psd"));
  ASSERT_TRUE(WriteBytes(file, bombs::GreyPsd(15000)));
  const TToolRun run = Zeltool({"load", file});
  if (run.ExitCode == 0) GTEST_SKIP() << "ImageMagick's limits on this system allow 225 megapixels";
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(run.Err.contains("ImageMagick's limits")) << run.Err.constData();
  EXPECT_TRUE(run.Err.contains("15000 x 15000 pixels")) << run.Err.constData();
}

// A zeltool run in a process of its own: its exit code and the most memory
// it held (the kernel's count for the child, in KB).
struct TMeasuredRun {
  int ExitCode = -1;
  long PeakKB = 0;
};

TMeasuredRun RunMeasured(const QStringList &args) {
  std::vector<QByteArray> words{QByteArray(ZEL_ZELTOOL)};
  for (const QString &a : args) words.push_back(a.toLocal8Bit());
  std::vector<char *> argv;
  for (QByteArray &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  TMeasuredRun run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.PeakKB = usage.ru_maxrss;
  return run;
}

// Small files that state pictures of a billion pixels cost no more memory
// than an ordinary photo, loaded in full (refused: above the budget) or as
// a thumbnail (reduced decodes; the EXIF thumbnail stating such a picture
// is passed over for the file's own pixels).
TEST(ZeltoolLoad, PicturesStatedHugeTakeLittleMemory) {
  QTemporaryDir dir;
  const struct {
    const char *Name;
    QByteArray Data;
    bool Loads;
  } bombs[] = {
      {"arithmetic.jpg", ArithmeticJpeg(32767, 32767), false},
      {"exif-thumbnail.jpg", WithExifThumbnail(FlatJpeg(64, 64), ArithmeticJpeg(32767, 32767)), true},
      {"codestream.jp2", EmptyJpeg2000(32767, 32767), false},
  };
  // Well below one copy of a picture at the budget (1 GB), the sanitizers'
  // own share included; those files took gigabytes.
  const long limitKB = 600 * 1024;
  for (const auto &bomb : bombs) {
    const QString file = dir.filePath(QLatin1String(bomb.Name));
    ASSERT_TRUE(WriteBytes(file, bomb.Data));
    for (const QStringList &args : {QStringList{"load", file}, QStringList{"thumb", file, "256"}}) {
      SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
      const TMeasuredRun run = RunMeasured(args);
      EXPECT_EQ(run.ExitCode, args[0] == QLatin1String("thumb") || bomb.Loads ? 0 : 1);
      EXPECT_GT(run.PeakKB, 0);
      EXPECT_LT(run.PeakKB, limitKB);
    }
  }
}

}  // namespace
