// Tallyscan's window: its handlers, the memo of a run, and that its figures
// are honest (against a stepped clock, against the real clock, and against
// an independent loop over real pictures).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "AbandonableCall.h"
#include "Cr2Fixtures.h"
#include "FileNameText.h"
#include "HeldLoader.h"
#include "RegisteredLoaders.h"
#include "ShownText.h"
#include "TallyscanTestSupport.h"
#include "TestHelpers.h"
#include "ThumbCacheFolder.h"
#include "U_SystemUtils.h"
#include "U_TallyscanLoaders.h"
#include "U_ZELMetaData.h"
#include "Various_utils_Qt.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr int kHeader = 13;  // lines before the first file
const QString kKey = QStringLiteral("\\Software\\ZEL\\Tallyscan");

void WriteFile(const QString &path, const QByteArray &bytes = "data") {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QStringList MemoLines(const TfrmMain &w) {
  return w.Memo1->toPlainText().split(QLatin1Char('\n'));
}

// The memo's header for a folder with the window's default settings.
QStringList DefaultHeader(const QString &folder, int count, bool metaData = true) {
  QStringList lines = {
      QStringLiteral("Path:  ") + IsolatedText(folder), QStringLiteral("[  ] Recursive"),
      QStringLiteral("LoadMode:  LM_PREVIEW"), QString(),
      (metaData ? QStringLiteral("[X] ") : QStringLiteral("[  ] ")) + QStringLiteral("MetaData")};
  for (const char *kind : {"mtSystem", "mtImage", "mtZEL", "mtExif", "mtIPTC", "mtXMP"})
    lines << QStringLiteral("[X] ") + QLatin1String(kind);
  lines << QString() << QStringLiteral("Files Count: %1").arg(count);
  return lines;
}

class Tallyscan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartImageLoaderFactory(); }
  static void TearDownTestSuite() { EndImageLoaderFactory(); }
  void SetUp() override {
    ClearImageLoaders();
    auto loader = std::make_unique<TScriptedLoader>();
    FLoader = loader.get();
    RegisterImageLoader(std::move(loader), true);
  }
  void TearDown() override {
    FLoader = nullptr;
    ClearImageLoaders();
  }
  // A window over folder (with its own clock when given).
  std::unique_ptr<TfrmMain> Window(const QString &folder, TBenchClock clock = {}) {
    auto w = std::make_unique<TfrmMain>(std::move(clock));
    // The window's creation registered the real loaders once; these tests
    // time the scripted one alone.
    ClearImageLoaders();
    auto loader = std::make_unique<TScriptedLoader>();
    FLoader = loader.get();
    RegisterImageLoader(std::move(loader), true);
    w->edPath->setText(folder);
    return w;
  }
  TScopedXdgHome FHome;
  QTemporaryDir FDir;
  TScriptedLoader *FLoader = nullptr;
};

TEST_F(Tallyscan, WindowAsCreated) {
  RegistryWriteString(TRegRoot::HKEY_CURRENT_USER, kKey, QStringLiteral("Path"),
                      QStringLiteral("/some/folder"));
  TfrmMain fresh;
  EXPECT_EQ(fresh.edPath->text(), QStringLiteral("/some/folder"));
  EXPECT_EQ(fresh.objectName(), QStringLiteral("frmMain"));
  EXPECT_EQ(fresh.windowTitle(), QStringLiteral("Loader Benchmark"));
  EXPECT_EQ(fresh.size(), QSize(545, 436));
  EXPECT_EQ(fresh.cbFunc->currentText(), QStringLiteral("ZELLoadImageFromFile"));
  EXPECT_EQ(fresh.cbLevel->currentText(), QStringLiteral("2"));
  EXPECT_EQ(fresh.cbMode->currentText(), QStringLiteral("LM_PREVIEW"));
  EXPECT_EQ(fresh.cbMode->count(), 5);
  EXPECT_FALSE(fresh.lbLevel->isVisibleTo(&fresh));
  EXPECT_EQ(fresh.lbLastIteration->text(), QStringLiteral("N/A"));
  EXPECT_FALSE(fresh.btCancel->isEnabled());
  EXPECT_TRUE(fresh.Memo1->isReadOnly());
  EXPECT_EQ(fresh.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(fresh.cbLevel->toolTip(),
            QStringLiteral("1 - try from thumbs.db, then from file\n2 - load our thumbs"));
  const char *names[] = {"edPath",          "Button2",      "ckRecursive",  "cbFunc",   "cbLevel", "cbMode",
                         "lbLastIteration", "ckLoadImage",  "ckMetaData",   "ckSystem", "ckImage", "ckZEL",
                         "ckExif",          "ckIptc",       "ckXMP",        "Button3",  "Button4", "btLoad",
                         "btCancel",        "btClearCache", "ProgressBar1", "Memo1"};
  for (const char *name : names) EXPECT_NE(fresh.findChild<QWidget *>(QLatin1String(name)), nullptr) << name;
  EXPECT_NE(fresh.findChild<QObject *>(QStringLiteral("BrowseFolder1")), nullptr);
  // "Path" goes back at close; no profile is ever written.
  fresh.edPath->setText(FDir.path());
  fresh.show();
  fresh.close();
  EXPECT_EQ(RegistryReadString(TRegRoot::HKEY_CURRENT_USER, kKey, QStringLiteral("Path"), QString()),
            FDir.path());
  EXPECT_FALSE(QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/profile.txt")));
}

// The window opens in the middle of its screen's available area, all of it
// inside.
TEST_F(Tallyscan, OpensInsideTheScreensAvailableArea) {
  TfrmMain w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QRect area = w.screen()->availableGeometry();
  EXPECT_TRUE(area.contains(w.frameGeometry()));
  EXPECT_LE((w.frameGeometry().center() - area.center()).manhattanLength(), 2)
      << w.frameGeometry().x() << "," << w.frameGeometry().y() << " in " << area.width() << "x"
      << area.height();
  w.close();
}

TEST_F(Tallyscan, HandlerStates) {
  enum { Image = 0, Thumb = 1 };
  struct Case {
    const char *Label;
    bool ViaThumb;  // the function is the thumbnail one first
    int Func, Level;
    bool Image, MetaData;
    bool ModeOn, MetaOn, MetaChecked, KindsOn;
  } cases[] = {
      {"as created", false, Image, 2, true, true, true, true, true, true},
      {"thumbnails, level 2", false, Thumb, 2, true, true, false, false, false, false},
      {"thumbnails, level 1", false, Thumb, 1, true, true, false, true, true, true},
      {"images, level 1, no image", false, Image, 1, false, true, false, true, true, true},
      {"images, level 1, no metadata", false, Image, 1, true, false, true, true, false, false},
      {"back to images at level 2", true, Image, 2, true, true, true, false, false, false},
      {"thumbnails, level 1, no metadata", false, Thumb, 1, true, false, false, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Label);
    auto w = Window(QString());
    if (c.ViaThumb) w->cbFunc->setCurrentIndex(Thumb);
    w->cbFunc->setCurrentIndex(c.Func);
    w->cbLevel->setCurrentIndex(c.Level - 1);
    w->ckLoadImage->setChecked(c.Image);
    if (w->ckMetaData->isEnabled()) w->ckMetaData->setChecked(c.MetaData);
    EXPECT_EQ(w->cbMode->isEnabled(), c.ModeOn);
    EXPECT_EQ(w->ckMetaData->isEnabled(), c.MetaOn);
    EXPECT_EQ(w->ckMetaData->isChecked(), c.MetaChecked);
    for (QCheckBox *box : w->KindBoxes())
      EXPECT_EQ(box->isEnabled(), c.KindsOn) << box->objectName().toStdString();
  }
  auto w = Window(QString());
  w->Button4->click();
  for (QCheckBox *box : w->KindBoxes()) EXPECT_FALSE(box->isChecked());
  w->Button3->click();
  for (QCheckBox *box : w->KindBoxes()) EXPECT_TRUE(box->isChecked());
}

TEST_F(Tallyscan, InvalidPathAndEmptyFolder) {
  TBoxAnswerer boxes;
  auto w = Window(FDir.filePath(QStringLiteral("missing")));
  w->Memo1->setPlainText(QStringLiteral("earlier"));
  w->btLoad->click();
  EXPECT_EQ(w->Memo1->toPlainText(), QStringLiteral("earlier"));
  w->edPath->setText(FDir.path());
  WriteFile(FDir.filePath(QStringLiteral(".hidden.fak")));
  w->btLoad->click();
  EXPECT_EQ(w->Memo1->toPlainText(), QString());
  EXPECT_TRUE(w->btLoad->isEnabled());
  EXPECT_FALSE(w->btCancel->isEnabled());
  EXPECT_EQ(boxes.Texts, QStringList({QStringLiteral("Invalid path"), QStringLiteral("No files found")}));
  EXPECT_EQ(boxes.Titles.value(0), QApplication::applicationDisplayName());
}

// Files no loader reads fail with Image checked and are timed without it;
// a name that is no valid UTF-8 fails and the run goes on.
TEST_F(Tallyscan, FailedLoadsAndImageUnchecked) {
  TSteppedClock clock;
  const QString folder = FDir.path();
  WriteFile(folder + QStringLiteral("/a.bin"));
  WriteFile(folder + QStringLiteral("/b.bin"));
  const QByteArray odd = QFile::encodeName(folder) + "/\xff\xfe.fak";
  {
    FILE *raw = std::fopen(odd.constData(), "w");
    ASSERT_NE(raw, nullptr);
    std::fclose(raw);
  }
  // QTemporaryDir cannot remove a name that is no UTF-8.
  struct TRemove {
    QByteArray Path;
    ~TRemove() { ::unlink(Path.constData()); }
  } remove{odd};
  for (const bool image : {true, false}) {
    SCOPED_TRACE(image);
    auto w = Window(folder, clock.Clock());
    w->ckLoadImage->setChecked(image);
    w->btLoad->click();
    const QStringList lines = MemoLines(*w);
    ASSERT_EQ(lines.size(), kHeader + 3 + 3) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.mid(0, kHeader), DefaultHeader(folder, 3));
    const QString oddLine = QStringLiteral("Loading \"") +
                            IsolatedText(folder + QString::fromUtf8("/\uFFFD\uFFFD.fak")) +
                            QStringLiteral("\"... FAILED: the file name is not valid UTF-8");
    EXPECT_EQ(lines.mid(kHeader, 3).count(oddLine), 1)
        << "the odd name fails, shown as it reads, in either mode";
    for (int i = kHeader; i < kHeader + 3; ++i) {
      if (lines[i] == oddLine) continue;
      EXPECT_TRUE(
          lines[i].startsWith(QStringLiteral("Loading \"") + QChar(0x2068) + folder + QLatin1Char('/')));
      EXPECT_TRUE(
          lines[i].endsWith(image ? QStringLiteral("\"... FAILED") : QStringLiteral("\"... done in 0ms")))
          << lines[i].toStdString();
    }
    EXPECT_EQ(lines[kHeader + 3], QString());
    EXPECT_EQ(lines[kHeader + 4], SafeFormat(QStringLiteral("Completed in %fs"), {0.0}));
    EXPECT_EQ(lines[kHeader + 5],
              image ? QStringLiteral("3 failed to load") : QStringLiteral("1 failed to load"));
  }
  EXPECT_EQ(FLoader->Loads, 0);  // the odd name never reached the loader
}

// From inside a load, which runs on a thread of its own: what the user does
// to the window, done on the window's thread while the load still runs (it
// waits until the run gives it up, for 20 s at most).
void ActOnTheWindowAndWaitForTheCancel(std::function<void()> act) {
  QMetaObject::invokeMethod(qApp, std::move(act), Qt::QueuedConnection);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!CallCancelled() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Cancel pressed while a file loads: that load is given up (its line has no
// time), then CANCELLED and the totals. The load goes on past the cancel
// until the run has ended, as a load that ended at the same moment may be
// timed as done.
TEST_F(Tallyscan, CancelFromInsideALoad) {
  for (const char *name : {"1.fak", "2.fak", "3.fak", "4.fak"}) WriteFile(FDir.filePath(QLatin1String(name)));
  auto w = Window(FDir.path());
  TfrmMain *window = w.get();
  const auto gate = std::make_shared<THeldGate>();
  const auto release = qScopeGuard([gate] { EXPECT_TRUE(gate->ReleaseAll()); });
  FLoader->OnLoad = [&, gate](const QString &) {
    if (FLoader->Loads == 2) {
      ActOnTheWindowAndWaitForTheCancel([window] { window->btCancel->click(); });
      gate->Pass();
    }
    return LOAD_SUCCESS;
  };
  w->btLoad->click();
  const QStringList lines = MemoLines(*w);
  ASSERT_EQ(lines.size(), kHeader + 2 + 3);
  EXPECT_TRUE(lines[kHeader].contains(QStringLiteral(" done in ")));
  EXPECT_TRUE(lines[kHeader + 1].endsWith(QStringLiteral("2.fak\u2069\"..."))) << lines[kHeader + 1].toStdString();
  EXPECT_EQ(lines[kHeader + 2], QStringLiteral("CANCELLED"));
  EXPECT_EQ(lines[kHeader + 3], QString());
  EXPECT_TRUE(lines[kHeader + 4].startsWith(QStringLiteral("Completed in ")));
  EXPECT_EQ(FLoader->Loads, 2);
  EXPECT_TRUE(w->btLoad->isEnabled());
  EXPECT_FALSE(w->btCancel->isEnabled());
}

// Closing the window during a run cancels it (and saves the folder).
TEST_F(Tallyscan, CloseDuringARun) {
  for (const char *name : {"1.fak", "2.fak", "3.fak"}) WriteFile(FDir.filePath(QLatin1String(name)));
  auto w = Window(FDir.path());
  w->show();
  TfrmMain *window = w.get();
  FLoader->OnLoad = [&](const QString &) {
    if (FLoader->Loads == 1) ActOnTheWindowAndWaitForTheCancel([window] { window->close(); });
    return LOAD_SUCCESS;
  };
  w->btLoad->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(w->Running());
  EXPECT_EQ(FLoader->Loads, 1);
  EXPECT_EQ(MemoLines(*w).value(kHeader + 1), QStringLiteral("CANCELLED"));
  EXPECT_EQ(RegistryReadString(TRegRoot::HKEY_CURRENT_USER, kKey, QStringLiteral("Path"), QString()),
            FDir.path());
}

// Against a stepped clock: loaders take known times and every change of the
// memo or the progress bar costs 500 ms. Each figure is its loader's time
// alone, rounded, and the total is every advance of the run.
TEST_F(Tallyscan, FiguresAgainstASteppedClock) {
  const std::map<QString, nanoseconds> durations = {{QStringLiteral("a.fak"), 12500us},
                                                    {QStringLiteral("b.fak"), 13500us},
                                                    {QStringLiteral("c.fak"), 400us},
                                                    {QStringLiteral("d.fak"), 1000600us},
                                                    {QStringLiteral("e.fak"), 0ns}};
  for (const auto &[name, d] : durations) WriteFile(FDir.filePath(name));
  TSteppedClock clock;
  auto w = Window(FDir.path(), clock.Clock());
  std::vector<std::pair<size_t, nanoseconds>> advances;  // (reads so far, advance)
  std::mutex advancesLock;                               // the load's thread advances too
  const auto advance = [&](nanoseconds d) {
    const size_t reads = clock.Advance(d);
    std::lock_guard lock(advancesLock);
    advances.emplace_back(reads, d);
  };
  QObject::connect(w->Memo1, &QPlainTextEdit::textChanged, [&] { advance(500ms); });
  QObject::connect(w->ProgressBar1, &QProgressBar::valueChanged, [&] { advance(500ms); });
  FLoader->OnLoad = [&](const QString &file) {
    advance(durations.at(QFileInfo(file).fileName()));
    return LOAD_SUCCESS;
  };
  double previous = 0;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    clock.Reads.clear();
    advances.clear();
    w->btLoad->click();
    // The label shows the previous run while this one runs.
    EXPECT_EQ(w->lbLastIteration->text(),
              run == 0 ? QStringLiteral("N/A") : SafeFormat(QStringLiteral("%fs"), {previous}));
    ASSERT_EQ(w->Files().size(), 5);
    ASSERT_EQ(w->FileTimes().size(), 5u);
    const QStringList lines = MemoLines(*w);
    for (int i = 0; i < 5; ++i) {
      const nanoseconds d = durations.at(QFileInfo(w->Files()[i]).fileName());
      EXPECT_EQ(w->FileTimes()[i], d);
      const long long ms = std::llrint(std::chrono::duration<double, std::milli>(d).count());
      EXPECT_EQ(lines.value(kHeader + i),
                QStringLiteral("Loading \"%1\"... done in %2ms").arg(IsolatedText(w->Files()[i])).arg(ms));
    }
    // The run's clock reads: the start, two per file and the end.
    ASSERT_EQ(clock.Reads.size(), 2u + 2 * 5);
    nanoseconds sum{0};
    for (const auto &[reads, d] : advances)
      if (reads >= 1 && reads < clock.Reads.size()) sum += d;
    const double total = std::chrono::duration<double>(sum).count();
    EXPECT_DOUBLE_EQ(w->LastIteration(), total);
    // Half-way figures went to even: 12.5 to 12, 13.5 to 14, 1000.6 to 1001.
    EXPECT_EQ(lines.value(kHeader + 6), SafeFormat(QStringLiteral("Completed in %fs"), {total}));
    previous = total;
  }
}

// Names that would reorder or break the memo's lines: each file keeps one
// line, its name on it (breaks and escapes written as escapes) and isolated,
// so that "done in" reads as written after any direction mark.
TEST_F(Tallyscan, ANameOfAnyCharactersKeepsItsMemoLineAndItsWordsInOrder) {
  const QStringList names = {QStringLiteral("dir \u202ETXT.exe .fak"), QStringLiteral("\u202Dabc \u05D0.fak"),
                             QStringLiteral("\u2069\u202Eevil.fak"), QStringLiteral("two\nlines\x1B[2J.fak")};
  for (const QString &name : names) WriteFile(FDir.filePath(name));
  auto w = Window(FDir.path());
  w->show();
  w->btLoad->click();
  ASSERT_EQ(w->Files().size(), names.size());
  const QStringList lines = MemoLines(*w);
  ASSERT_EQ(lines.size(), kHeader + names.size() + 2) << lines.join('\n').toStdString();
  for (int i = 0; i < names.size(); ++i) {
    const QString &line = lines[kHeader + i];
    SCOPED_TRACE(OneLineText(line).toStdString());
    EXPECT_TRUE(line.startsWith(QStringLiteral("Loading \"") + IsolatedText(OneLineText(w->Files()[i]))));
    EXPECT_TRUE(ReadsLeftToRight(line, QStringLiteral("Loading \""), w->Memo1->font()));
    EXPECT_TRUE(ReadsLeftToRight(line, QStringLiteral("\"... done in "), w->Memo1->font()));
  }
  w->Memo1->grab();
}

// Against the real clock: loaders that sleep and time themselves. No
// figure is below the loader's own time or above the wall time around the
// whole run (a loaded machine may stop the program between the two clocks
// for any time), and neither is the total.
TEST_F(Tallyscan, FiguresAgainstTheRealClock) {
  const std::map<QString, milliseconds> sleeps = {
      {QStringLiteral("a.fak"), 0ms}, {QStringLiteral("b.fak"), 20ms}, {QStringLiteral("c.fak"), 80ms}};
  for (const auto &[name, d] : sleeps) WriteFile(FDir.filePath(name));
  auto w = Window(FDir.path());
  std::map<QString, nanoseconds> own;
  FLoader->OnLoad = [&](const QString &file) {
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(sleeps.at(QFileInfo(file).fileName()));
    own[QFileInfo(file).fileName()] = std::chrono::steady_clock::now() - t0;
    return LOAD_SUCCESS;
  };
  const auto before = std::chrono::steady_clock::now();
  w->btLoad->click();
  const auto wall = std::chrono::steady_clock::now() - before;
  const QStringList lines = MemoLines(*w);
  nanoseconds ownSum{0};
  for (int i = 0; i < 3; ++i) {
    const QString name = QFileInfo(w->Files()[i]).fileName();
    const double ownMs = std::chrono::duration<double, std::milli>(own.at(name)).count();
    ownSum += own.at(name);
    const QString line = lines.value(kHeader + i);
    const int at = line.lastIndexOf(QStringLiteral(" done in "));
    ASSERT_GE(at, 0) << line.toStdString();
    const int figure = line.mid(at + 9).chopped(2).toInt();
    EXPECT_GE(figure, std::llrint(ownMs)) << name.toStdString();
    EXPECT_LE(figure, std::ceil(std::chrono::duration<double, std::milli>(wall).count()))
        << name.toStdString();
    EXPECT_GE(w->FileTimes()[i], own.at(name));
  }
  EXPECT_GE(w->LastIteration(), std::chrono::duration<double>(ownSum).count());
  EXPECT_LE(w->LastIteration(), std::chrono::duration<double>(wall).count());
}

// Quick loads come faster than the memo could be laid out line by line, so
// it shows them a little later, every one in its place; a load that takes
// long shows its line while it runs, and its time joins that line at its end.
TEST_F(Tallyscan, TheMemoListsEveryFileAndShowsALongLoadWhileItRuns) {
  constexpr int kQuick = 300;  // then one long load
  for (int i = 0; i <= kQuick; ++i)
    WriteFile(FDir.filePath(QStringLiteral("f%1.fak").arg(i, 3, 10, QLatin1Char('0'))));
  auto w = Window(FDir.path());
  w->show();
  const auto gate = std::make_shared<THeldGate>();
  const auto release = qScopeGuard([gate] { EXPECT_TRUE(gate->ReleaseAll()); });
  FLoader->OnLoad = [this, gate](const QString &) {
    if (FLoader->Loads == kQuick + 1) gate->Pass();
    return LOAD_SUCCESS;
  };
  // While the last load is held, the memo comes to show it loading after
  // every quick one (20 s at most); then it ends.
  QStringList whileHeld;
  QElapsedTimer held;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (gate->Waiting() == 0) return;
    if (!held.isValid()) held.start();
    whileHeld = MemoLines(*w);
    if (whileHeld.size() == kHeader + kQuick + 1 || held.elapsed() > 20000) {
      watch.stop();
      EXPECT_TRUE(gate->ReleaseAll());
    }
  });
  watch.start(5);
  w->btLoad->click();
  ASSERT_EQ(w->Files().size(), kQuick + 1);
  ASSERT_EQ(whileHeld.size(), kHeader + kQuick + 1) << "the memo while the last load ran:\n"
                                                    << whileHeld.join('\n').toStdString();
  EXPECT_EQ(whileHeld.last(), QStringLiteral("Loading \"%1\"...").arg(IsolatedText(w->Files().last())));

  const QStringList lines = MemoLines(*w);
  ASSERT_EQ(lines.size(), kHeader + kQuick + 1 + 2) << lines.join('\n').toStdString();
  EXPECT_EQ(lines.mid(0, kHeader), DefaultHeader(FDir.path(), kQuick + 1));
  EXPECT_EQ(lines.mid(0, kHeader + kQuick), whileHeld.mid(0, kHeader + kQuick));
  const QRegularExpression done(QStringLiteral("^Loading \"(.*)\"\\.\\.\\. done in \\d+ms$"));
  for (int i = 0; i <= kQuick; ++i) {
    const QRegularExpressionMatch line = done.match(lines[kHeader + i]);
    ASSERT_TRUE(line.hasMatch()) << lines[kHeader + i].toStdString();
    EXPECT_EQ(line.captured(1), IsolatedText(w->Files()[i]));
  }
  EXPECT_EQ(lines[kHeader + kQuick + 1], QString());
  EXPECT_TRUE(lines[kHeader + kQuick + 2].startsWith(QStringLiteral("Completed in ")));
}

// A load that does not end (a huge picture, in a decoder that cannot be
// stopped) holds neither the window nor the run: Cancel, clicked while it is
// held, ends the run at once, and a close while the next one is held closes
// the window; each load ends alone afterwards.
TEST_F(Tallyscan, ALoadThatDoesNotEndHoldsNeitherCancelNorTheClose) {
  for (const char *name : {"a.fak", "b.fak"}) WriteFile(FDir.filePath(name));
  auto w = Window(FDir.path());
  w->show();
  const auto gate = std::make_shared<THeldGate>();
  const auto release = qScopeGuard([gate] { EXPECT_TRUE(gate->ReleaseAll()); });
  FLoader->OnLoad = [gate](const QString &) {
    gate->Pass();
    return LOAD_SUCCESS;
  };
  // The run handles the window's events while a load runs: the test acts
  // from them.
  std::function<void()> act;
  int held = 1;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (act && gate->Waiting() >= held) std::exchange(act, nullptr)();
  });
  watch.start(5);
  act = [&] { QTest::mouseClick(w->btCancel, Qt::LeftButton); };
  w->btLoad->click();
  EXPECT_FALSE(act) << "no load was held";
  EXPECT_EQ(gate->Waiting(), 1) << "the run waited for the load";
  EXPECT_FALSE(w->Running());
  QStringList lines = MemoLines(*w);
  EXPECT_TRUE(lines.value(kHeader).startsWith(QStringLiteral("Loading \"")));
  EXPECT_EQ(lines.value(kHeader + 1), QStringLiteral("CANCELLED"));
  EXPECT_TRUE(w->FileTimes().empty());

  held = 2;
  act = [&] { w->close(); };
  w->btLoad->click();
  EXPECT_FALSE(act) << "no load was held";
  EXPECT_EQ(gate->Waiting(), 2) << "the close waited for the load";
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(MemoLines(*w).value(kHeader + 1), QStringLiteral("CANCELLED"));
}

// The loads of a run go one after another to one thread, not the window's,
// which the next run uses as well, so that each load finds its thread warm;
// only a load given up keeps its thread, and the loads after it get a new one.
TEST_F(Tallyscan, LoadsRunInTurnOnOneThreadThatOnlyAGivenUpLoadReplaces) {
  for (const char *name : {"a.fak", "b.fak", "c.fak"}) WriteFile(FDir.filePath(name));
  auto w = Window(FDir.path());
  w->show();
  // Each load notes how many loads its thread has run, itself included.
  static thread_local int tLoadsHere = 0;
  std::mutex noted;
  std::vector<int> counts;
  bool onTheWindowsThread = false;
  bool holdSecond = false;
  const auto gate = std::make_shared<THeldGate>();
  const auto release = qScopeGuard([gate] { EXPECT_TRUE(gate->ReleaseAll()); });
  FLoader->OnLoad = [&, gate](const QString &) {
    bool hold;
    {
      std::lock_guard lock(noted);
      counts.push_back(++tLoadsHere);
      onTheWindowsThread = onTheWindowsThread || QThread::currentThread() == qApp->thread();
      hold = holdSecond && counts.size() == 2;
    }
    if (hold) gate->Pass();
    return LOAD_SUCCESS;
  };
  const auto taken = [&] {
    std::lock_guard lock(noted);
    return std::exchange(counts, {});
  };
  w->btLoad->click();
  EXPECT_EQ(taken(), (std::vector<int>{1, 2, 3})) << "each load had a thread of its own";
  w->btLoad->click();
  EXPECT_EQ(taken(), (std::vector<int>{4, 5, 6})) << "the second run had another thread";
  EXPECT_FALSE(onTheWindowsThread);

  // The second load of a run is held and given up: it keeps its thread.
  holdSecond = true;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (w->Running() && gate->Waiting() > 0) QTest::mouseClick(w->btCancel, Qt::LeftButton);
  });
  watch.start(5);
  w->btLoad->click();
  watch.stop();
  EXPECT_EQ(gate->Waiting(), 1);
  EXPECT_EQ(taken(), (std::vector<int>{7, 8}));
  holdSecond = false;
  w->btLoad->click();
  EXPECT_EQ(taken(), (std::vector<int>{1, 2, 3})) << "the loads after it ran beside the held one";
}

// The loaders the window times, in their order, the common-format loader
// being the default one and the JPEG and wide-format loaders Tallyscan's own
// builds. A CR2 is timed through the CR2 loader's stored preview, as Lumivue
// loads it: a CR2 holding its preview JPEG but no raw data loads as that
// preview.
TEST_F(Tallyscan, RegistersItsLoadersInOrderAndTimesACr2ThroughItsPreview) {
  auto w = Window(FDir.path());
  ClearImageLoaders();
  AddTallyscanLoaders();
  QStringList names = RegisteredLoaderClasses();
  for (qsizetype i = 0; i < names.size(); ++i) {
    const TZELImageLoader &loader = *ImageLoaders()->at(size_t(i));
    if (typeid(loader) == typeid(TTallyscanJpegLoader)) names[i] = QStringLiteral("TTallyscanJpegLoader");
    if (typeid(loader) == typeid(TTallyscanWideLoader)) names[i] = QStringLiteral("TTallyscanWideLoader");
  }
  EXPECT_EQ(names, (QStringList{"TTallyscanJpegLoader", "TZELGDIPLoader*", "TZELCanonLoader",
                                "TTallyscanWideLoader", "TZELStdLoader"}));
  const QString cr2 = FDir.filePath(QStringLiteral("shot.cr2"));
  WriteFile(cr2, MakeCr2(Cr2Fixture()));
  w->btLoad->click();
  const QStringList lines = MemoLines(*w);
  ASSERT_GT(lines.size(), kHeader) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[kHeader].startsWith(QStringLiteral("Loading \"") + IsolatedText(cr2) +
                                        QStringLiteral("\"... done in ")))
      << lines[kHeader].toStdString();
  TBitmap32 bitmap;
  ASSERT_EQ(ZELLoadImageFromFile(&bitmap, nullptr, cr2, LM_PREVIEW, 0), LOAD_SUCCESS);
  EXPECT_EQ(bitmap.Width(), 600);
  EXPECT_EQ(bitmap.Height(), 400);
}

// Which of Tallyscan's loaders takes a name: its JPEG loader only .jpg and
// .jpeg, so a .jps is timed through the common-format loader that reads it.
TEST_F(Tallyscan, ItsJpegLoaderTakesJpgAndJpegNamesOnly) {
  ClearImageLoaders();
  AddTallyscanLoaders();
  const struct {
    const char *name;
    bool jpeg, common;
  } cases[] = {
      {"a.jpg", true, true}, {"b.JPEG", true, true}, {"c.jps", false, true},
      {"d.JPS", false, true}, {"e.jpe", false, true}, {"f.png", false, true},
  };
  const auto loader = [](const std::type_info &type) -> TZELImageLoader * {
    for (const auto &l : *ImageLoaders())
      if (typeid(*l) == type) return l.get();
    return nullptr;
  };
  TZELImageLoader *jpeg = loader(typeid(TTallyscanJpegLoader));
  TZELImageLoader *common = loader(typeid(TZELGDIPLoader));
  ASSERT_TRUE(jpeg && common);
  for (const auto &c : cases) {
    EXPECT_EQ(jpeg->IsValidFormat(QString::fromLatin1(c.name)), c.jpeg) << c.name;
    EXPECT_EQ(common->IsValidFormat(QString::fromLatin1(c.name)), c.common) << c.name;
  }
}

// A second run over real pictures: every file gets a time of its own, and
// the times add up to no more than the run took (nothing counted twice).
// Bookkeeping, not speed: how fast the loaders are is the benchmark's.
TEST_F(Tallyscan, RealPicturesAgainstTheirRun) {
  ZEL_REQUIRE_TESTDATA();
  const QDir real(TestDataFolder());
  for (const QString &name : real.entryList({QStringLiteral("*.jpg")}, QDir::Files))
    ASSERT_TRUE(QFile::copy(real.filePath(name), FDir.filePath(name)));
  auto w = Window(FDir.path());
  ClearImageLoaders();
  AddTallyscanLoaders();
  w->btLoad->click();
  const auto runStart = std::chrono::steady_clock::now();
  w->btLoad->click();
  const nanoseconds run = std::chrono::steady_clock::now() - runStart;
  const QStringList files = w->Files();
  ASSERT_GT(files.size(), 10);
  ASSERT_EQ(qsizetype(w->FileTimes().size()), files.size());
  nanoseconds reported{0};
  for (const nanoseconds t : w->FileTimes()) {
    EXPECT_GT(t.count(), 0);
    reported += t;
  }
  EXPECT_LE(reported, run);
  EXPECT_EQ(MemoLines(*w).filter(QStringLiteral(" FAILED")).size(), 0);
}

// The camera raw samples are cut down to a few KB, their raw data gone: a
// load of them is a failure in the table, not a picture developed from data
// the file never held; the JPEG beside them loads. A run without pictures
// reads their metadata alone, and that works.
TEST_F(Tallyscan, RawFilesWithoutTheirRawDataFailInTheTable) {
  ZEL_REQUIRE_TESTDATA();
  const QStringList raws = {"DNG.dng", "Nikon.nef", "Panasonic.rw2"};
  for (const QString &name : raws + QStringList{"Canon.jpg"})
    ASSERT_TRUE(QFile::copy(TestDataFile(name), FDir.filePath(name)));
  auto w = Window(FDir.path());
  ClearImageLoaders();
  AddTallyscanLoaders();
  for (const bool image : {true, false}) {
    SCOPED_TRACE(image ? "pictures" : "metadata alone");
    w->ckLoadImage->setChecked(image);
    w->btLoad->click();
    const QStringList lines = MemoLines(*w);
    ASSERT_EQ(w->Files().size(), 4);
    for (int i = 0; i < 4; ++i) {
      const QString line = lines.value(kHeader + i);
      const bool raw = raws.contains(QFileInfo(w->Files()[i]).fileName());
      EXPECT_EQ(line.endsWith(QStringLiteral("\"... FAILED")), image && raw) << line.toStdString();
      EXPECT_EQ(line.contains(QStringLiteral("\"... done in ")), !image || !raw) << line.toStdString();
    }
    EXPECT_EQ(lines.contains(QStringLiteral("3 failed to load")), image) << lines.join('\n').toStdString();
  }
}

// Clear Cache through the window: No leaves everything, Yes deletes the
// cache files and says so; a refused folder says why.
TEST_F(Tallyscan, ClearCache) {
  const QString cache = FDir.filePath(QStringLiteral("cache"));
  ASSERT_TRUE(CreateCacheFolder(cache));
  WriteFile(cache + QStringLiteral("/home/p/a.jpg.JPG"));
  WriteFile(cache + QStringLiteral("/AlbumList.txt"));
  WriteFile(cache + QStringLiteral("/IMG_0002.JPG"));
  const QString oldPath = ThumbPath();
  SetThumbPath(cache);
  auto w = Window(QString());
  const auto listing = [&] {
    QStringList all;
    QDirIterator it(cache, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) all << it.next();
    all.sort();
    return all;
  };
  const QStringList before = listing();
  {
    TBoxAnswerer boxes({QMessageBox::No});
    w->btClearCache->click();
    EXPECT_EQ(listing(), before);
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_TRUE(boxes.Texts[0].contains(QStringLiteral("Delete 2 cache files")))
        << boxes.Texts[0].toStdString();
  }
  {
    TBoxAnswerer boxes({QMessageBox::Yes, QMessageBox::Ok});
    w->btClearCache->click();
    EXPECT_EQ(boxes.Texts.value(1), QStringLiteral("Cache files deleted."));
    EXPECT_EQ(listing(), QStringList({cache + QStringLiteral("/CACHEDIR.TAG"),
                                      cache + QStringLiteral("/IMG_0002.JPG")}));
  }
  {
    TBoxAnswerer boxes;
    w->btClearCache->click();
    EXPECT_EQ(boxes.Texts, QStringList(QStringLiteral("No cache files found in folder.")));
  }
  {
    SetThumbPath(FDir.filePath(QStringLiteral("missing")));
    TBoxAnswerer boxes;
    w->btClearCache->click();
    EXPECT_EQ(boxes.Texts, QStringList(QStringLiteral("No cache files found in folder.")));
  }
  {
    SetThumbPath(QStringLiteral("/"));
    TBoxAnswerer boxes;
    w->btClearCache->click();
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_TRUE(boxes.Texts[0].contains(QStringLiteral("nothing was deleted")));
  }
  SetThumbPath(oldPath);
}

}  // namespace
