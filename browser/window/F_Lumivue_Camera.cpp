// Action > Camera of the main window and the toolbar's release. The camera
// object lives behind TCameraLink; every answer comes back queued and
// finishes its command here, on the GUI thread, which alone reads and
// writes FShoting.

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>

#include "C_ZELExplorerListview.h"
#include "CustomLog.h"
#include "F_About.h"
#include "F_FrameToolbar.h"
#include "F_Lumivue_Main.h"
#include "LocaliseInCode.h"
#include "U_CameraLink.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"

namespace {
const QString kCameraTitle = QStringLiteral("Tenvaro Lumivue");

void CameraWarn(const QString &text) {
  UniMessageBox(text, kCameraTitle, MB_OK | MB_ICONWARNING);
}

// Warns and answers true when folder is not an existing folder.
bool WarnWithoutFolder(const QString &folder) {
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) return false;
  CameraWarn(localise_in_code(QStringLiteral("Please select a folder to store pictures in.")));
  return true;
}
}  // namespace

void TfrmMain::HookCamera() {
  connect(Item("mnuConnect"), &QAction::triggered, this, [this] { ConnectCamera(true); });
  connect(Item("mnuDisconnect"), &QAction::triggered, this, &TfrmMain::RefreshCameraState);
  connect(Item("mnuRelease"), &QAction::triggered, this, &TfrmMain::CameraRelease);
  connect(Item("mnuTransfer"), &QAction::triggered, this, &TfrmMain::CameraTransfer);
  connect(Item("mnuDisplayAfterShooting"), &QAction::toggled, this,
          [this](bool checked) { FData->DisplayPhotoAfterShooting = checked; });
  connect(Item("mnuKeepInCamera"), &QAction::toggled, this,
          [this](bool checked) { FData->KeepPicturesInCamera = checked; });
  // The toolbar's camera button: a single shot, or continuous shooting on and off.
  connect(Item("mnuCameraRelease"), &QAction::triggered, this, [this] {
    if (FFrameToolbar) FFrameToolbar->CameraReleaseClick();
  });
  for (const char *name : {"mnuCameraRelease", "mnuConnect", "mnuRelease", "mnuTransfer",
                           "mnuDisplayAfterShooting", "mnuKeepInCamera"})
    Item(QString::fromLatin1(name))->setEnabled(true);
  Item("mnuDisconnect")->setEnabled(false);
}

void TfrmMain::ConnectCamera(bool ShowErrors) {
  if (FCameraConnecting) return;
  if (!FCameraLink) {
    FCameraLink = std::make_unique<TCameraLink>(ProgressBar1);
    TCameraLink *link = FCameraLink.get();
    connect(link, &TCameraLink::Connected, this, &TfrmMain::CameraLinkConnected, Qt::QueuedConnection);
    connect(link, &TCameraLink::PictureReceived, this, &TfrmMain::CameraPictureReceived,
            Qt::QueuedConnection);
    connect(
        link, &TCameraLink::PictureFailed, this,
        [this](quint32 error) {
          GlobalAddLog(LK_ERROR, QStringLiteral("Picture download failed, error %1").arg(error));
          FCameraDownloadBar = false;
          CameraBarDone();
          ShotEnded(false);
        },
        Qt::QueuedConnection);
    connect(
        link, &TCameraLink::ShotFailed, this,
        [this](quint32 error) {
          GlobalAddLog(LK_ERROR, QStringLiteral("Taking a picture failed, error %1").arg(error));
          ShotEnded(true);
        },
        Qt::QueuedConnection);
    // The camera's download progress has its own range: percent.
    connect(
        link, &TCameraLink::DownloadProgress, this,
        [this](int percent) {
          // A transfer's bar counts pictures; a shot's picture shows how far
          // it has come.
          FCameraDownloadBar = percent < 100;
          if (FCameraTransferBar) return;
          if (!FCameraDownloadBar) {
            CameraBarDone();
            return;
          }
          ProgressBar1->setRange(0, 100);
          ProgressBar1->setValue(percent);
          ProgressBar1->setVisible(true);
        },
        Qt::QueuedConnection);
    connect(
        link, &TCameraLink::TransferDone, this,
        [this](quint32 error) {
          FCameraTransferBar = false;
          FCameraDownloadBar = false;
          CameraBarDone();
          if (error != 0)
            CameraWarn(localise_in_code(QStringLiteral("Error transferring pictures.")));
          else
            UniMessageBox(localise_in_code(QStringLiteral("Pictures transfered.")), kCameraTitle,
                          MB_OK | MB_ICONINFORMATION);
          if (ExplorerListview->RootFolder() == QDir::cleanPath(TreeFolder()))
            ExplorerListview->Rebuild(false);
          emit CameraTransferEnded(error);
        },
        Qt::QueuedConnection);
    connect(
        link, &TCameraLink::ShutDown, this,
        [this](quint32 data) {
          GlobalAddLog(LK_INFO, QStringLiteral("The camera shut down (%1)").arg(data));
          RefreshCameraState();
        },
        Qt::QueuedConnection);
  }
  // The previous object goes first; a shot it owed will not come.
  FCameraConnecting = true;
  FConnectShowErrors = ShowErrors;
  FCameraObject = false;
  FCameraPresent = false;
  FShoting = false;
  Item("mnuConnect")->setEnabled(false);
  Item("mnuDisconnect")->setEnabled(false);
  StatusPanels[2]->setText(localise_in_code(QStringLiteral(" Connecting Camera...")));
  FCameraLink->Connect(TreeFolder());
}

void TfrmMain::CameraLinkConnected(bool present, const QString &model, quint32 error) {
  FCameraConnecting = false;
  FCameraObject = true;
  FCameraPresent = present;
  StatusPanels[2]->setText(present ? QStringLiteral(" ") + model
                                   : localise_in_code(QStringLiteral(" No Camera connected")));
  if (FConnectShowErrors && error != 0)
    CameraWarn(SafeFormat(localise_in_code(QStringLiteral("Unable to connect camera. Error : %s")),
                          {QString::number(error)}));
  Item("mnuConnect")->setEnabled(!present);
  Item("mnuDisconnect")->setEnabled(present);
  emit CameraStateChanged(present);
}

void TfrmMain::RefreshCameraState() {
  if (FCameraObject && FCameraLink) {
    // Freed once, by its own teardown, which closes the session.
    FCameraLink->Disconnect();
    FCameraObject = false;
    FCameraPresent = false;
    FShoting = false;  // the picture of a shot under way will not come
    FShotFromMenu = false;
    StatusPanels[2]->setText(localise_in_code(QStringLiteral(" No Camera connected")));
    emit CameraStateChanged(false);
  }
  Item("mnuConnect")->setEnabled(true);
  Item("mnuDisconnect")->setEnabled(false);
}

bool TfrmMain::Shot(const QString &Path) {
  if (FShoting) return false;  // one shot at a time
  FShoting = true;
  if (!FCameraObject || !FCameraPresent || FCameraConnecting || !QFileInfo(Path).isDir()) {
    FShoting = false;
    return false;
  }
  QString folder = Path;
  while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
  FCameraLink->Shoot(folder, TreeFolder(), Item("mnuKeepInCamera")->isChecked());
  return true;
}

void TfrmMain::ShotEnded(bool failed) {
  const bool fromMenu = std::exchange(FShotFromMenu, false);
  FShoting = false;
  if (failed && fromMenu) CameraWarn(localise_in_code(QStringLiteral("Error taking picture.")));
}

void TfrmMain::ShowListProgress() {
  if (FCameraTransferBar || FCameraDownloadBar) return;
  ProgressBar1->setRange(0, std::max(FListProgressTotal, 1));
  ProgressBar1->setValue(FListProgressLoaded);
  ProgressBar1->setVisible(FListProgressTotal > 0 && FListProgressLoaded < FListProgressTotal);
}

// The camera is done with the bar: it goes back to the list's progress, or
// hides when the list has none running.
void TfrmMain::CameraBarDone() {
  if (FCameraTransferBar || FCameraDownloadBar) return;
  ProgressBar1->setVisible(false);
  ShowListProgress();
}

void TfrmMain::CameraPictureReceived(const QString &file) {
  FShotFromMenu = false;
  FShoting = false;
  FCamLastImage = file;
  FCameraDownloadBar = false;
  CameraBarDone();
  ShowNewPicture(file, FData->DisplayPhotoAfterShooting, true);
}

void TfrmMain::CameraRelease() {
  if (!FCameraObject) return;
  const QString folder = TreeFolder();
  if (WarnWithoutFolder(folder)) return;
  if (FShoting) return;
  if (Shot(folder)) {
    FShotFromMenu = true;
  } else {
    CameraWarn(localise_in_code(QStringLiteral("Error taking picture.")));
  }
}

void TfrmMain::CameraTransfer() {
  if (!FCameraObject) return;
  const QString folder = TreeFolder();
  if (WarnWithoutFolder(folder)) return;
  // Busy until the camera has counted the pictures of its first folder;
  // then the camera object sets the count and each picture's place.
  FCameraTransferBar = true;
  ProgressBar1->reset();  // nothing of the list's position stays
  ProgressBar1->setRange(0, 0);
  ProgressBar1->setVisible(true);
  FCameraLink->Transfer(folder, !Item("mnuKeepInCamera")->isChecked());
}
