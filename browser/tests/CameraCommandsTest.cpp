// Action > Camera of the main window over the scripted camera: the status
// texts, one shot at a time, a failed shot that does not block the next, a
// camera that shuts down closed once, and a transfer.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>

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
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d.W->Shooting(); }, 10000));
  EXPECT_EQ(script->Calls("SendCommand"), 1);
  EXPECT_TRUE(QFileInfo(d.W->CamLastImage()).isFile());
  EXPECT_EQ(QFileInfo(d.W->CamLastImage()).path(), d.Folder);
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join('|').toStdString();

  // Transfer copies what the camera holds, and says so.
  QSignalSpy transferred(d.W.get(), &TfrmMain::CameraTransferEnded);
  d.W->Item("mnuTransfer")->trigger();
  ASSERT_TRUE(transferred.wait(20000));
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return !c.W->Shooting(); }, 10000));
  EXPECT_TRUE(c.W->CamLastImage().isEmpty());
  EXPECT_TRUE(boxes.Texts.isEmpty());  // automatic shots do not ask
  ASSERT_TRUE(c.W->Shot(c.Folder));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !c.W->CamLastImage().isEmpty(); }, 10000));
  EXPECT_FALSE(c.W->Shooting());
}

// The camera's shutdown event frees the camera object; its session is
// closed once, however often the state is refreshed.
TEST(CameraCommands, AShutdownDisconnectsOnce) {
  auto script = UseCamera(Camera(R"(, "events": [{"event": 769}])"));
  TCameraWindow c;
  ASSERT_TRUE(c.Connect());
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.Status() == " No Camera connected"; }, 10000));
  EXPECT_TRUE(c.W->Item("mnuConnect")->isEnabled());
  EXPECT_FALSE(c.W->Item("mnuDisconnect")->isEnabled());
  c.W->RefreshCameraState();
  c.W->Item("mnuDisconnect")->trigger();
  c.W.reset();
  EXPECT_EQ(script->Calls("CloseSession"), 1);
  EXPECT_EQ(script->LiveCameras(), 0);
}
