// Action > Scanner of the main window over SANE's test backend: names
// claimed in turn, nothing written over, device errors and Cancel writing
// nothing, the source dialog, and the list showing the scan. SANE_CONFIG_DIR
// points at a folder whose dll.conf names the test backend alone.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListView>
#include <QProcess>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "C_ZELExplorerListview.h"
#include "F_About.h"
#include "F_ScanSource.h"
#include "ListTestSupport.h"
#include "MainWindowSupport.h"
#include "TestHelpers.h"

namespace {

// One SANE configuration folder for the whole run (SANE keeps the folder
// it first read); Backends rewrites its dll.conf, read at each sane_init.
// Its backend is kept loaded past sane_exit, so what the backend itself
// leaks is reported (and suppressed) under its name.
class TSaneConfig : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    Backends("test\n");
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(FDir.path()));
    FBackend = dlopen("/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1", RTLD_NOW);
  }
  static void Backends(const QByteArray &list) {
    QFile conf(FDir.filePath(QStringLiteral("dll.conf")));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(list);
  }

 private:
  static inline QTemporaryDir FDir;
  void *FBackend = nullptr;
};
const auto *const kSane = ::testing::AddGlobalTestEnvironment(new TSaneConfig);

const TSaneOptions kSmallPicture = {{QStringLiteral("resolution"), QStringLiteral("25")},
                                    {QStringLiteral("mode"), QStringLiteral("Color")},
                                    {QStringLiteral("test-picture"), QStringLiteral("Color pattern")}};

bool Listed(TfrmMain &w, const QString &folder) {
  return QTest::qWaitFor(
      [&] { return w.ExplorerListview->RootFolder() == folder && !w.ExplorerListview->Enumerating(); },
      kExpectedWithinMs);
}

// Runs Acquire and answers the file written (empty: none).
QString Acquire(TfrmMain &w) {
  QSignalSpy ended(&w, &TfrmMain::ScanEnded);
  w.Item("mnuAcquire")->trigger();
  if (!ended.wait(60000)) return QStringLiteral("<no end>");
  return ended.first().first().toString();
}

QByteArray Contents(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QImage ToolPicture(const QString &program, const QStringList &args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return QImage();
  return QImage::fromData(p.readAllStandardOutput(), "PPM");
}

struct TScanWindow {
  TScanWindow() {
    EnsureJpegLoader();
    Folder = QDir::cleanPath(Dir.path());
    W = Started({Folder});
    EXPECT_TRUE(Listed(*W, Folder));
    W->LumivueData().SelectedScanner = QStringLiteral("test:0");
    W->ScanOptions = kSmallPicture;
  }
  TScopedXdgHome Home;
  QTemporaryDir Dir;
  QString Folder;
  std::unique_ptr<TfrmMain> W;
};

}  // namespace

// Two scans into an empty folder give scan_001.jpg and scan_002.jpg, JPEGs
// of the scanned size; a name already taken is passed over and left as it is.
TEST(ScannerCommands, ScansTakeTheNextFreeNameAndOverwriteNothing) {
  TScanWindow s;
  TBoxAnswerer boxes;
  EXPECT_TRUE(s.W->Item("mnuAcquire")->isEnabled());
  EXPECT_EQ(Acquire(*s.W), s.Folder + "/scan_001.jpg");
  EXPECT_EQ(Acquire(*s.W), s.Folder + "/scan_002.jpg");
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join('|').toStdString();

  QStringList args{"-d", "test:0", "--format=pnm"};
  for (const auto &[name, value] : kSmallPicture) args << QStringLiteral("--%1=%2").arg(name, value);
  const QImage scanned = ToolPicture("scanimage", args);
  ASSERT_FALSE(scanned.isNull());
  for (const char *name : {"/scan_001.jpg", "/scan_002.jpg"}) {
    const QImage decoded = ToolPicture("djpeg", {"-pnm", s.Folder + name});
    EXPECT_EQ(decoded.size(), scanned.size()) << name;
  }

  // scan_003.jpg belongs to someone else: the next scan is scan_004.jpg.
  QFile other(s.Folder + "/scan_003.jpg");
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write("not ours");
  other.close();
  EXPECT_EQ(Acquire(*s.W), s.Folder + "/scan_004.jpg");
  EXPECT_EQ(Contents(s.Folder + "/scan_003.jpg"), QByteArray("not ours"));
  s.W->close();
}

// A jammed feeder, an empty one and a cancelled slow scan write nothing; the
// first two warn with the scanner's reason.
TEST(ScannerCommands, DeviceErrorsAndCancelWriteNothing) {
  TScanWindow s;
  TBoxAnswerer boxes;
  const struct {
    const char *Status, *Text;
  } cases[] = {{"SANE_STATUS_JAMMED", "Scanning failed: \u2068Document feeder jammed\u2069"},
               {"SANE_STATUS_NO_DOCS", "Scanning failed: \u2068Document feeder out of documents\u2069"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Status);
    boxes.Texts.clear();
    s.W->ScanOptions = kSmallPicture + TSaneOptions{{"read-return-value", c.Status}};
    EXPECT_EQ(Acquire(*s.W), QString());
    EXPECT_EQ(boxes.Texts, QStringList{QString::fromUtf8(c.Text)});
  }

  // Cancel while a slow scan is read; the window's own timers keep running.
  boxes.Texts.clear();
  s.W->ScanOptions = {
      {"read-return-value", "Default"}, {"resolution", "300"}, {"read-limit", "yes"},
      {"read-limit-size", "1000"},      {"read-delay", "yes"}, {"read-delay-duration", "200000"}};
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  QSignalSpy ended(s.W.get(), &TfrmMain::ScanEnded);
  s.W->Item("mnuAcquire")->trigger();
  auto *progress = s.W->findChild<QProgressDialog *>("ScanProgress");
  ASSERT_TRUE(QTest::qWaitFor([&] { return progress && progress->isVisible() && progress->value() > 0; },
                              kExpectedWithinMs));
  // The GUI thread does not wait for the scanner: its timer keeps firing
  // while the scan is still being read (a loaded machine may be slow to
  // schedule it, hence a wait for the ticks rather than a fixed time).
  const int before = ticks;
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks > before + 5; }, kExpectedWithinMs)) << ticks - before;
  EXPECT_TRUE(ended.isEmpty());
  s.W->Item("mnuAcquire")->trigger();  // ignored while a scan is under way
  QPushButton *cancel = progress->findChild<QPushButton *>();
  ASSERT_TRUE(cancel);
  cancel->click();
  ASSERT_TRUE(ended.wait(kExpectedWithinMs));
  EXPECT_EQ(ended.first().first().toString(), QString());
  EXPECT_EQ(QDir(s.Folder).entryList(QDir::Files), QStringList());
  EXPECT_TRUE(boxes.Texts.isEmpty());
  EXPECT_EQ(ended.size(), 1);
  s.W->close();
}

// A stored name SANE does not know brings up the source dialog: its choice
// is kept and scanned from; Select Source cancelled keeps the stored name.
// With DisplayScannedImage the scan ends up selected and opened.
TEST(ScannerCommands, SourceDialogAndDisplayingTheScan) {
  TScanWindow s;
  TBoxAnswerer boxes;
  s.W->LumivueData().SelectedScanner = QStringLiteral("gone:0");
  const bool afterShooting = s.W->LumivueData().DisplayPhotoAfterShooting;
  s.W->Item("mnuDisplayScanned")->setChecked(true);
  EXPECT_TRUE(s.W->LumivueData().DisplayScannedImage);
  EXPECT_EQ(s.W->Item("mnuDisplayAfterShooting")->isChecked(), afterShooting);
  EXPECT_EQ(s.W->LumivueData().DisplayPhotoAfterShooting, afterShooting);
  QStringList listed;
  bool accept = true;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto *dialog = qobject_cast<TfrmScanSource *>(QApplication::activeModalWidget());
    if (!dialog) return;
    listed.clear();
    for (int r = 0; r < dialog->lvSources->model()->rowCount(); ++r)
      listed << dialog->lvSources->model()->index(r, 0).data(Qt::UserRole).toString();
    dialog->lvSources->setCurrentIndex(dialog->lvSources->model()->index(1, 0));
    accept ? dialog->btOK->click() : dialog->btCancel->click();
  });
  answer.start(10);
  QSignalSpy opened(s.W.get(), &TfrmMain::OpenFileRequested);
  const QString file = Acquire(*s.W);
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join('|').toStdString();
  EXPECT_EQ(file, s.Folder + "/scan_001.jpg");
  EXPECT_EQ(listed, (QStringList{"test:0", "test:1"}));
  EXPECT_EQ(s.W->LumivueData().SelectedScanner, QString("test:1"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, kExpectedWithinMs));
  EXPECT_EQ(opened.last().first().toString(), file);
  const QModelIndex current = s.W->ExplorerListview->currentIndex();
  EXPECT_EQ(current.row(), s.W->ExplorerListview->Model()->RowOfPath(file));

  accept = false;
  QSignalSpy ended(s.W.get(), &TfrmMain::ScanEnded);
  s.W->Item("mnuSelectSource")->trigger();
  ASSERT_TRUE(ended.wait(kExpectedWithinMs));
  EXPECT_EQ(s.W->LumivueData().SelectedScanner, QString("test:1"));
  EXPECT_TRUE(boxes.Texts.isEmpty());
  s.W->close();
}

// No scanner at all: both commands warn and nothing is written.
TEST(ScannerCommands, NoScannerInstalled) {
  TScopedXdgHome home;
  TSaneConfig::Backends("");
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  auto w = Started({folder});
  ASSERT_TRUE(Listed(*w, folder));
  TBoxAnswerer boxes;
  EXPECT_EQ(Acquire(*w), QString());
  QSignalSpy ended(w.get(), &TfrmMain::ScanEnded);
  w->Item("mnuSelectSource")->trigger();
  ASSERT_TRUE(ended.wait(kExpectedWithinMs));
  EXPECT_EQ(boxes.Texts, (QStringList{"No scanner installed.", "No scanner installed."}));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList());
  w->close();
  w.reset();
  TSaneConfig::Backends("test\n");
}
