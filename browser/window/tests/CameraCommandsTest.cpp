// Action > Camera of the main window over the scripted camera: the status
// texts, one shot at a time, a failed shot that does not block the next, a
// camera that shuts down closed once, a transfer, and a GUI thread that
// stays free while a long transfer runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "C_ZELExplorerListview.h"
#include "EDSDKApi.h"
#include "EdsScriptedCamera.h"
#include "F_About.h"
#include "ListTestSupport.h"
#include "MainWindowSupport.h"
#include "TestHelpers.h"

namespace {

std::shared_ptr<TEdsScript> UseCamera(const QByteArray &json) {
  QString error;
  auto backend = TEdsScriptedBackend::FromJson(json, &error);
  EXPECT_TRUE(backend) << error.toStdString();
  if (!backend) return nullptr;
  auto script = backend->Script();
  EXPECT_TRUE(SetEdsBackend(std::move(backend)));
  return script;
}

QByteArray Camera(const QByteArray &extra = QByteArray()) {
  return R"({"cameras": [{"model": "Canon EOS 5D", "properties": {"2": {"text": "Canon EOS 5D"}, "11": {"value": 2}}, "volumes": [{"name": "CF", "children": [{"name": "DCIM",
           "children": [{"name": "100CANON", "children": [{"name": "IMG_0001.JPG", "text": "one"},
           {"name": "IMG_0002.JPG", "text": "two"}]}]}]}])" +
         extra + "}]}";
}

struct TCameraWindow {
  TCameraWindow() {
    EnsureJpegLoader();
    Folder = QDir::cleanPath(Dir.path());
    W = Started({Folder});
  }
  // Connects from the menu and waits for the answer.
  bool Connect() {
    QSignalSpy state(W.get(), &TfrmMain::CameraStateChanged);
    W->Item("mnuConnect")->trigger();
    return state.wait(10000);
  }
  QString Status() const { return W->StatusPanels[2]->text(); }
  TScopedXdgHome Home;
  QTemporaryDir Dir;
  QString Folder;
  std::unique_ptr<TfrmMain> W;
};

}  // namespace

TEST(CameraCommands, StatusTextsAndOneShotAtATime) {
  UseCamera(R"({"cameras": []})");
  TCameraWindow c;
  TBoxAnswerer boxes;
  EXPECT_EQ(c.Status(), " No Camera connected");
  ASSERT_TRUE(c.Connect());
  EXPECT_EQ(c.Status(), " No Camera connected");
  EXPECT_TRUE(boxes.Texts.isEmpty());   // no camera is no error
  c.W->Item("mnuTransfer")->trigger();  // an object without camera: nothing happens
  c.W.reset();

  auto script = UseCamera(Camera());
  TCameraWindow d;
  ASSERT_TRUE(d.Connect());
  EXPECT_TRUE(d.Status().startsWith(" ") && d.Status().contains("EOS 5D")) << d.Status().toStdString();
  EXPECT_FALSE(d.W->Item("mnuConnect")->isEnabled());
  EXPECT_TRUE(d.W->Item("mnuDisconnect")->isEnabled());

  // Two quick releases take one picture.
  d.W->Item("mnuRelease")->trigger();
  EXPECT_TRUE(d.W->Shooting());
  d.W->Item("mnuRelease")->trigger();
  EXPECT_FALSE(d.W->Shot(d.Folder));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d.W->Shooting(); }, kExpectedWithinMs));
  EXPECT_EQ(script->Calls("SendCommand"), 1);
  EXPECT_TRUE(QFileInfo(d.W->CamLastImage()).isFile());
  EXPECT_EQ(QFileInfo(d.W->CamLastImage()).path(), d.Folder);
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join('|').toStdString();

  // Transfer copies what the camera holds, and says so.
  QSignalSpy transferred(d.W.get(), &TfrmMain::CameraTransferEnded);
  d.W->Item("mnuTransfer")->trigger();
  ASSERT_TRUE(transferred.wait(kExpectedWithinMs));
  EXPECT_EQ(transferred.first().first().toUInt(), 0u);
  EXPECT_EQ(boxes.Texts, QStringList{"Pictures transfered."});
  EXPECT_GE(QDir(d.Folder).entryList(QDir::Files).size(), 3);
}

// A failed shot (the release fails) clears the shot under way, so the next
// automatic shot goes through; a shot without a folder answers false.
TEST(CameraCommands, AFailedShotLetsTheNextOneThrough) {
  UseCamera(Camera(R"(, "errors": [{"step": "SendCommand", "nth": 1, "code": 129}])"));
  TCameraWindow c;
  TBoxAnswerer boxes;
  ASSERT_TRUE(c.Connect());
  EXPECT_FALSE(c.W->Shot(c.Folder + "/missing"));
  EXPECT_FALSE(c.W->Shooting());
  ASSERT_TRUE(c.W->Shot(c.Folder));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !c.W->Shooting(); }, kExpectedWithinMs));
  EXPECT_TRUE(c.W->CamLastImage().isEmpty());
  EXPECT_TRUE(boxes.Texts.isEmpty());  // automatic shots do not ask
  ASSERT_TRUE(c.W->Shot(c.Folder));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !c.W->CamLastImage().isEmpty(); }, kExpectedWithinMs));
  EXPECT_FALSE(c.W->Shooting());
}

// The camera's shutdown event frees the camera object; its session is
// closed once, however often the state is refreshed.
TEST(CameraCommands, AShutdownDisconnectsOnce) {
  auto script = UseCamera(Camera(R"(, "events": [{"event": 769}])"));
  TCameraWindow c;
  ASSERT_TRUE(c.Connect());
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.Status() == " No Camera connected"; }, kExpectedWithinMs));
  EXPECT_TRUE(c.W->Item("mnuConnect")->isEnabled());
  EXPECT_FALSE(c.W->Item("mnuDisconnect")->isEnabled());
  c.W->RefreshCameraState();
  c.W->Item("mnuDisconnect")->trigger();
  c.W.reset();
  EXPECT_EQ(script->Calls("CloseSession"), 1);
  EXPECT_EQ(script->LiveCameras(), 0);
}

// The camera works on its own thread: while a slow camera sends a large
// picture, a timer on the GUI thread keeps firing. Each tick asks the
// scripted camera whether the picture is under way, and only such ticks
// count, so what the GUI thread does with the answer (a message box) is
// left out. A transfer run on the GUI thread would leave no tick inside it.
TEST(CameraCommands, ATimerOnTheGuiThreadKeepsFiringDuringALongTransfer) {
  // 256 chunks of 4 KB at 8 ms each: at least 2 s of transfer.
  constexpr int kChunks = 256;
  constexpr int kChunkDelayMs = 8;
  const QByteArray picture = QByteArray("\xFF\xD8") + QByteArray(kChunks * 4096 - 2, 'x');
  const QByteArray file = R"({"name": "IMG_0001.JPG", "base64": ")" + picture.toBase64() + R"("})";
  auto script = UseCamera(
      R"({"cameras": [{"model": "Canon EOS 5D", "properties": {"11": {"value": 2}}, "chunkDelayMs": )" +
      QByteArray::number(kChunkDelayMs) +
      R"(, "volumes": [{"name": "CF", "children": [{"name": "DCIM", "children": [{"name": "100CANON",
                   "children": [)" +
      file + "]}]}]}]}]}");
  ASSERT_TRUE(script);
  TCameraWindow c;
  TBoxAnswerer boxes;
  ASSERT_TRUE(c.Connect());
  ASSERT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join('|').toStdString();

  QElapsedTimer clock;
  qint64 first = -1, last = -1, previous = -1, longestGap = 0;
  int ticks = 0, barElsewhere = 0;
  // The picture lands in the folder shown, so the list reads its metadata
  // meanwhile; the status bar's progress bar stays the camera's: busy while
  // it looks for its pictures, then the count of its one folder.
  auto *bar = c.W->findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
  ASSERT_NE(bar, nullptr);
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const bool onItsWay = script->Calls("Download") > 0 && script->Calls("DownloadComplete") == 0;
    const qint64 now = clock.elapsed();
    if (!onItsWay) {
      previous = -1;
      return;
    }
    if (previous >= 0) longestGap = std::max(longestGap, now - previous);
    if (first < 0) first = now;
    previous = last = now;
    ++ticks;
    if (!bar->isVisible() || bar->maximum() > 1 || bar->value() > 0) ++barElsewhere;
  });
  QSignalSpy transferred(c.W.get(), &TfrmMain::CameraTransferEnded);
  clock.start();
  timer.start();
  c.W->Item("mnuTransfer")->trigger();
  ASSERT_TRUE(transferred.wait(60000));
  timer.stop();

  EXPECT_EQ(transferred.first().first().toUInt(), 0u);
  EXPECT_EQ(boxes.Texts, QStringList{"Pictures transfered."});
  const QStringList files = QDir(c.Folder).entryList({"*IMG_0001.JPG"}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(QFileInfo(QDir(c.Folder).filePath(files.first())).size(), picture.size());
  // The timer fired through the transfer (its ticks span most of it), many
  // times, and never left a large part of it without a tick. Each figure is
  // measured against the transfer itself, which a slower build or a loaded
  // machine lengthens as much as it delays the ticks.
  const qint64 span = last - first;
  EXPECT_GE(span, kChunks * kChunkDelayMs / 2) << ticks << " ticks";
  EXPECT_LT(longestGap, span / 4) << "span " << span << " ms, " << ticks << " ticks";
  EXPECT_GE(ticks, 16) << "span " << span << " ms";
  EXPECT_EQ(barElsewhere, 0) << ticks << " ticks";
  EXPECT_FALSE(bar->isVisible() && bar->maximum() == 0);
}

// A transfer counts in the status bar's progress bar, as the camera object
// sets it from the camera thread: each folder's picture count as the
// maximum, each picture's place as the position, hidden at the end.
TEST(CameraCommands, TheProgressBarCountsTheTransfersPictures) {
  auto script = UseCamera(R"({"cameras": [{"model": "Canon EOS 5D", "properties": {"11": {"value": 2}},
      "volumes": [{"name": "CF", "children": [{"name": "DCIM", "children": [
        {"name": "100CANON", "children": [{"name": "A.JPG", "text": "a"}, {"name": "B.JPG", "text": "b"}]},
        {"name": "101CANON", "children": [{"name": "C.JPG", "text": "c"}, {"name": "D.JPG", "text": "d"},
                                          {"name": "E.JPG", "text": "e"}]}]}]}]}]})");
  ASSERT_TRUE(script);
  TCameraWindow c;
  TBoxAnswerer boxes;
  ASSERT_TRUE(c.Connect());
  auto *bar = c.W->findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
  ASSERT_NE(bar, nullptr);
  // Every position the bar takes until the transfer's end is answered, with
  // the maximum in force and whether the bar was on screen.
  QStringList positions;
  bool ended = false;
  QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) {
    if (!ended)
      positions
          << QStringLiteral("%1/%2%3").arg(value).arg(bar->maximum()).arg(bar->isVisible() ? "" : " hidden");
  });
  QSignalSpy transferred(c.W.get(), &TfrmMain::CameraTransferEnded);
  QObject::connect(c.W.get(), &TfrmMain::CameraTransferEnded, bar, [&] { ended = true; });
  c.W->Item("mnuTransfer")->trigger();
  ASSERT_TRUE(transferred.wait(kExpectedWithinMs));
  EXPECT_EQ(transferred.first().first().toUInt(), 0u);
  EXPECT_EQ(boxes.Texts, QStringList{"Pictures transfered."});
  EXPECT_EQ(QDir(c.Folder).entryList(QDir::Files).size(), 5);
  // The camera's positions come first; what follows is the list's own
  // progress over the new files.
  ASSERT_GE(positions.size(), 5) << positions.join(", ").toStdString();
  EXPECT_EQ(positions.mid(0, 5), (QStringList{"0/2", "1/2", "0/3", "1/3", "2/3"}))
      << positions.join(", ").toStdString();
  EXPECT_FALSE(bar->isVisible() && bar->maximum() == 3) << "the camera's count is gone at the end";
}

// Action > Camera > "Camera Release" is the toolbar's camera button: without
// a camera it asks to connect, with one it takes a picture.
TEST(CameraCommands, TheMenusCameraReleaseWorksAsTheToolbarButton) {
  auto script = UseCamera(Camera());
  TCameraWindow c;
  TBoxAnswerer boxes;
  QAction *release = c.W->Item("mnuCameraRelease");
  ASSERT_TRUE(release->isEnabled());
  QSignalSpy state(c.W.get(), &TfrmMain::CameraStateChanged);
  release->trigger();
  ASSERT_TRUE(state.wait(kExpectedWithinMs)) << "no camera yet: the release connects";
  ASSERT_TRUE(c.W->CameraConnected());
  release->trigger();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !c.W->CamLastImage().isEmpty() && !c.W->Shooting(); }, kExpectedWithinMs));
  EXPECT_EQ(script->Calls("SendCommand"), 1);
  EXPECT_EQ(QFileInfo(c.W->CamLastImage()).path(), c.Folder);
  EXPECT_FALSE(release->isChecked()) << "a single shot leaves no check";
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join('|').toStdString();
}
