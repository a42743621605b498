// Action > Scanner of the main window, over SANE. The device search and the
// scan run on the scanner's own thread; this window only asks and goes on
// when the answer comes (queued), so it never waits for a scanner. One
// command at a time: another click while one is under way is ignored.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QTimer>

#include "C_ZELExplorerListview.h"
#include "CustomLog.h"
#include "F_About.h"
#include "F_Lumivue_Main.h"
#include "F_ScanSource.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "U_CommandNames.h"
#include "U_ProgramModule.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"
#include "ZELGDIPLoader.h"

namespace {
const QString kScanTitle = QStringLiteral("Tenvaro Lumivue");

void Warn(const QString &text) {
  UniMessageBox(text, kScanTitle, MB_OK | MB_ICONWARNING);
}

// SANE's library is loaded by the first scanner command, not at start;
// without it the command says so rather than finding no scanner.
bool SaneLoaded() {
  QString error;
  if (TSaneScanner::LoadSane(&error)) return true;
  ReportModuleFailure(localise_in_code(QStringLiteral("The scanner library could not be loaded: %s")), error,
                      kScanTitle);
  return false;
}
}  // namespace

TfrmScanSource *TfrmMain::frmScanSource() {
  return MadeOnFirstUse(FfrmScanSource, [this] { return new TfrmScanSource(this); });
}

// Connects the three scanner items and enables them last, once they have something to do. The
// items are used without a null check, so all three names must exist in the menu.
void TfrmMain::HookScanner() {
  connect(Item("mnuAcquire"), &QAction::triggered, this, &TfrmMain::ScannerAcquire);
  connect(Item("mnuSelectSource"), &QAction::triggered, this, &TfrmMain::ScannerSelectSource);
  // Set before toggled is connected, so that restoring the stored choice does not write it back.
  Item("mnuDisplayScanned")->setChecked(FData->DisplayScannedImage);
  connect(Item("mnuDisplayScanned"), &QAction::toggled, this,
          [this](bool checked) { FData->DisplayScannedImage = checked; });
  for (const char *name : {"mnuAcquire", "mnuSelectSource", "mnuDisplayScanned"})
    Item(QString::fromLatin1(name))->setEnabled(true);
}

// The scanner object is made and connected on first use, so a session without scanning never
// creates it. The connections are queued: the answers run from this window's event loop and not
// inside the scanner's call.
TSaneScanner &TfrmMain::Scanner() {
  if (!FScanner) {
    FScanner = std::make_unique<TSaneScanner>();
    connect(FScanner.get(), &TSaneScanner::DevicesListed, this, &TfrmMain::ScannerDevicesListed,
            Qt::QueuedConnection);
    connect(FScanner.get(), &TSaneScanner::ScanFinished, this, &TfrmMain::ScannerFinished,
            Qt::QueuedConnection);
    connect(
        FScanner.get(), &TSaneScanner::ScanProgress, this,
        [this](int percent) {
          // The progress dialog is made by StartScan, so it may not exist yet.
          if (FScanProgress) FScanProgress->setValue(percent);
        },
        Qt::QueuedConnection);
  }
  return *FScanner;
}

// Starts the device search for a scan; ScannerDevicesListed carries on from there. A failure to
// load the library still sends ScanEnded with an empty path, so that a listener is not left
// waiting. A click ignored as busy sends nothing.
void TfrmMain::ScannerAcquire() {
  if (FScanStep != TScanStep::None) return;
  if (!SaneLoaded()) {
    emit ScanEnded(QString());
    return;
  }
  // Set before the search is asked for: the answer does not say which command wanted it, and
  // ScannerDevicesListed tells by this step.
  FScanStep = TScanStep::Acquire;
  StatusPanels[0]->setText(localise_in_code(QStringLiteral("Looking for scanners...")));
  Scanner().ListDevices();
}

// The same search as for a scan, but the step makes its answer end in the choice of a device.
void TfrmMain::ScannerSelectSource() {
  if (FScanStep != TScanStep::None) return;
  if (!SaneLoaded()) {
    emit ScanEnded(QString());
    return;
  }
  FScanStep = TScanStep::SelectSource;
  StatusPanels[0]->setText(localise_in_code(QStringLiteral("Looking for scanners...")));
  Scanner().ListDevices();
}

void TfrmMain::ScannerDevicesListed(const QList<TSaneDevice> &devices, const QString &error) {
  // Takes the step and frees it in one go, so each early return below leaves the window ready for
  // the next command. StartScan sets it again if a scan follows.
  const TScanStep step = std::exchange(FScanStep, TScanStep::None);
  StatusPanels[0]->clear();  // "Looking for scanners..." is over
  if (step != TScanStep::Acquire && step != TScanStep::SelectSource) return;
  // A search error is only logged. What counts is the list: devices that were found can be used
  // all the same.
  if (!error.isEmpty()) GlobalAddLog(LK_WARNING, QStringLiteral("Scanner search failed: ") + error);
  if (devices.isEmpty()) {
    Warn(localise_in_code(QStringLiteral("No scanner installed.")));
    emit ScanEnded(QString());
    return;
  }
  const QString stored = FData->SelectedScanner;
  QString device;
  if (step == TScanStep::SelectSource) {
    // The choice is stored only when the dialog was accepted. ScanEnded carries an empty path
    // either way, as no picture was made.
    if (frmScanSource()->Execute(devices, stored, device)) FData->SelectedScanner = device;
    emit ScanEnded(QString());
    return;
  }
  // Fixed before the scan starts. ScannerFinished saves here, even if the user has moved to
  // another folder meanwhile.
  FScanFolder = TreeFolder();
  if (FScanFolder.isEmpty() || !QFileInfo(FScanFolder).isDir()) {
    Warn(localise_in_code(QStringLiteral("Please select a folder to store pictures in.")));
    emit ScanEnded(QString());
    return;
  }
  const bool known =
      std::any_of(devices.begin(), devices.end(), [&](const TSaneDevice &d) { return d.Name == stored; });
  // The stored scanner is used without asking while it is still in the list. With A stored and A
  // and B found, A scans at once; with C stored, the dialog asks and the answer replaces C.
  if (known) {
    device = stored;
  } else if (!frmScanSource()->Execute(devices, stored, device)) {
    emit ScanEnded(QString());
    return;
  } else {
    FData->SelectedScanner = device;
  }
  StartScan(device);
}

// Shows the progress and starts the scan; ScannerFinished ends it. The dialog is made once and
// reused, so its texts, range and value are set anew for each scan.
void TfrmMain::StartScan(const QString &device) {
  FScanStep = TScanStep::Scanning;
  if (!FScanProgress) {
    FScanProgress = new QProgressDialog(this);
    FScanProgress->setObjectName(QStringLiteral("ScanProgress"));
    FScanProgress->setWindowModality(Qt::WindowModal);
    // Without these two lines Qt would reset and hide the dialog as soon as the value reaches 100,
    // before the finished picture has arrived.
    FScanProgress->setAutoReset(false);
    FScanProgress->setAutoClose(false);
    FScanProgress->setMinimumDuration(0);
    connect(FScanProgress, &QProgressDialog::canceled, this, [this] {
      // Only asks the scanner to stop. The step stays at Scanning until ScannerFinished hears the
      // result.
      if (FScanner) FScanner->Cancel();
    });
  }
  FScanProgress->setWindowTitle(kScanTitle);
  FScanProgress->setLabelText(localise_in_code(QStringLiteral("Scanning...")));
  FScanProgress->setCancelButtonText(localise_in_code(QStringLiteral("Cancel")));
  FScanProgress->setRange(0, 100);
  FScanProgress->setValue(0);
  FScanProgress->show();
  GlobalAddLog(LK_INFO, QStringLiteral("Scanning from ") + device);
  Scanner().Scan(device, ScanOptions);
}

void TfrmMain::ScannerFinished(std::shared_ptr<const TBitmap32> picture, TScanResult result,
                               const QString &message) {
  // An answer that belongs to no running scan is dropped. The step is freed before any message box
  // opens below.
  if (std::exchange(FScanStep, TScanStep::None) != TScanStep::Scanning) return;
  if (FScanProgress) FScanProgress->hide();
  // A cancelled scan, or one that ended without a picture, is no error and closes quietly.
  if (result == TScanResult::srCancelled || (result == TScanResult::srDone && !picture)) {
    emit ScanEnded(QString());
    return;
  }
  if (result == TScanResult::srFailed) {
    GlobalAddLog(LK_ERROR, QStringLiteral("Scanning failed: ") + message);
    Warn(SafeFormat(localise_in_code(QStringLiteral("Scanning failed: %s")), {IsolatedText(message)}));
    emit ScanEnded(QString());
    return;
  }
  activateWindow();
  raise();
  // The first free name once the picture is whole: an existing scan is
  // never written over.
  TZELGDIPLoader writer;
  // The names come from the folder kept at the start. An empty answer means that nothing could be
  // saved.
  const QString target = writer.SaveToFreeName(
      [&](int n) { return ScanName(FScanFolder, n); }, nullptr,
      [&](QIODevice &s) { return writer.SaveToJpgStream(*picture, nullptr, s, 90, -1); });
  if (target.isEmpty()) {
    const QString text =
        SafeFormat(localise_in_code(QStringLiteral("Unable to save the scanned picture in \"%s\"")),
                   {IsolatedText(FScanFolder)});
    GlobalAddLog(LK_ERROR, text);
    Warn(text);
    emit ScanEnded(QString());
    return;
  }
  GlobalAddLog(LK_INFO, QStringLiteral("Scan saved: ") + target);
  ShowScannedImage(target);
  // Sent last, after the list was asked to take the picture in; this is the one place where the
  // path is not empty.
  emit ScanEnded(target);
}

void TfrmMain::ShowScannedImage(const QString &file) {
  ShowNewPicture(file, FData->DisplayScannedImage, FData->DisplayScannedImage);
}

// Reads the list again so that it takes in the new file, then selects or opens it once its row
// exists. A file outside the folder shown is left alone: nothing is selected, opened or read
// again.
void TfrmMain::ShowNewPicture(const QString &file, bool select, bool open) {
  if (QFileInfo(file).path() != ExplorerListview->RootFolder()) return;
  if (select || open) {
    // Once the list holds the picture (after the new listing merged it in).
    // One that never shows up there is given up after a while.
    auto watch = std::make_shared<QMetaObject::Connection>();
    // The function must be able to end its own connection, which does not exist yet when the
    // function is made; the shared pointer is filled in afterwards. Rows may arrive in several
    // batches, so it looks again after each one until the file turns up.
    auto show = [this, file, watch, select, open] {
      const int row = ExplorerListview->Model()->RowOfPath(file);
      if (row < 0) return;
      disconnect(*watch);
      if (select) {
        ExplorerListview->clearSelection();
        ExplorerListview->setCurrentIndex(ExplorerListview->Model()->index(row, 0));
      }
      if (open) emit OpenFileRequested(file);
    };
    *watch = connect(ExplorerListview->Model(), &QAbstractItemModel::rowsInserted, this, show,
                     Qt::QueuedConnection);
    // If the picture was found before the 10 seconds are over, this disconnects a second time,
    // which Qt allows.
    QTimer::singleShot(10000, this, [watch] { disconnect(*watch); });
  }
  // Comes after the connection, so that the insertion of the new row cannot be missed.
  ExplorerListview->Rebuild(false);
}
