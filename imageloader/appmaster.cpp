/*
 * Drives one tethered camera: reads and sets its properties, takes pictures and copies them to
 * disk, while a poller thread turns its events into queued signals. The constructor picks the
 * camera, enableConnection opens the session and setEventCallBack starts the poller. From then on
 * a call that talks to the camera holds FCameraLock through TCameraCall, which also makes the
 * poller stand back. Methods ending in Locked expect that lock to be held already; the mutex is
 * not recursive, so they must not call the public methods that take it. Single and bulk downloads
 * share ImageDataLocked.
 */
#include "appmaster.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QRandomGenerator>

#include "ProcessThreads.h"
#include "SafeRename.h"

namespace {

// The name a camera gives the item when its information does not.
constexpr char kFallbackName[] = "picture";
// Length of "yyyyddmm-hhnnss_".
constexpr int kStampLength = 16;
// The longest suffix, " (9999)", is seven bytes, just the room that kMaxNameBytes leaves below
// 255.
constexpr int kMaxSuffix = 9999;
// The longest file name (in bytes) a download gets before its " (nnnn)".
constexpr qsizetype kMaxNameBytes = 255 - 7;

bool IsShootingProperty(uint32_t id) {
  return id == kEdsPropAEMode || id == kEdsPropISOSpeed || id == kEdsPropAv || id == kEdsPropTv;
}

// A change to the progress bar, made in the bar's thread: at once when the
// transfer runs there, else queued, in the order the transfer made them.
template <class F>
void OnBar(QProgressBar *bar, F change) {
  if (bar) QMetaObject::invokeMethod(bar, [bar, change] { change(*bar); });
}

// A rename changes the folder, not the file, so the folder needs its own fsync for the new name to
// survive a power cut. Failure is ignored, as the picture is already in place.
void SyncFolder(const QString &folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// Counts itself in FWaiting before asking for the camera. Poll sleeps while that count is above
// zero; without it the poller could retake the lock between two event waits again and again and
// starve the caller.
class TAppMaster::TCameraCall {
 public:
  explicit TCameraCall(TAppMaster &owner) : FOwner(owner) {
    {
      std::lock_guard wait(FOwner.FWaitLock);
      ++FOwner.FWaiting;
    }
    FOwner.FCameraLock.lock();
    {
      // FWaitLock may be taken while FCameraLock is held, but not the other way round: Poll lets
      // go of FWaitLock before it asks for the camera. Reversing that order could deadlock the two
      // threads.
      std::lock_guard wait(FOwner.FWaitLock);
      --FOwner.FWaiting;
    }
    FOwner.FWaitDone.notify_all();
  }
  ~TCameraCall() { FOwner.FCameraLock.unlock(); }
  TCameraCall(const TCameraCall &) = delete;
  TCameraCall &operator=(const TCameraCall &) = delete;

 private:
  TAppMaster &FOwner;
};

// Without a camera the object still exists, with camera and FCamera null. LastError stays
// EDS_ERR_OK when there is no backend or the count is 0, so CameraPresent is the test to use.
TAppMaster::TAppMaster(QObject *hwnd, QProgressBar *progressBar) : FhWnd(hwnd), FProgressBar(progressBar) {
  // Queued connections store copies of their arguments through the meta-type system, which must
  // know pictureReady's item type.
  qRegisterMetaType<TEdsItemRef>();
  FIsSDKLoaded = true;
  TEdsBackend *backend = EdsBackend();
  if (!backend) return;
  int count = 0;
  FLastError = backend->GetCameraCount(count);
  if (FLastError != EDS_ERR_OK) return;
  FCameraPresent = count != 0;
  if (!FCameraPresent) return;
  FLastError = backend->OpenCamera(0, camera);
  if (FLastError != EDS_ERR_OK || !camera) {
    FCameraPresent = false;
    camera.reset();
    return;
  }
  const TEdsDeviceInfo info = camera->DeviceInfo();
  // Cameras after the EOS 30D need their interface locked around commands;
  // the byte comparison of the description is what tells them apart.
  FIsLegacy = info.DeviceDescription.toUtf8() > QByteArrayLiteral("EOS 30D PTP");
  FCamera = std::make_unique<TCamera>(info);
}

// The order matters: Poll uses camera without a null check, so the thread must be joined before
// the session closes and the camera is freed.
TAppMaster::~TAppMaster() {
  StopPoller();
  if (FIsConnect && camera) camera->CloseSession();
  camera.reset();
  FCamera.reset();
}

void TAppMaster::StopPoller() {
  {
    std::lock_guard wait(FWaitLock);
    // Set under the lock although it is atomic: otherwise the poller could test its condition,
    // miss the notification and then go to sleep.
    FStop = true;
  }
  FWaitDone.notify_all();
  if (FPoller.joinable()) FPoller.join();
}

EdsError TAppMaster::enableConnection() {
  if (!camera) return EDS_ERR_INVALID_HANDLE;
  TCameraCall call(*this);
  const EdsError err = camera->OpenSession();
  FIsConnect = err == EDS_ERR_OK;
  return err;
}

EdsError TAppMaster::setEventCallBack() {
  if (!camera) return EDS_ERR_OK;
  // A started thread stays joinable until StopPoller joins it, so repeated calls keep to one
  // poller.
  if (!FPoller.joinable()) {
    FStop = false;
    FPoller = std::thread([this] {
      NameThisThread("camera poll");
      Poll();
    });
  }
  return EDS_ERR_OK;
}

// Each round waits until no caller wants the camera, holds it for one event wait and posts the
// result after releasing it. An error from the camera ends the loop for good.
void TAppMaster::Poll() {
  while (!FStop) {
    {
      std::unique_lock wait(FWaitLock);
      FWaitDone.wait(wait, [this] { return FWaiting == 0 || FStop; });
    }
    if (FStop) break;
    TEdsEvent event;
    EdsError err;
    {
      std::lock_guard lock(FCameraLock);
      err = camera->WaitForEvent(100, event);
    }
    if (err != EDS_ERR_OK) {
      // A camera that stops answering is gone as far as the user can tell.
      TEdsEvent gone;
      gone.Event = kEdsStateEventShutdown;
      gone.Data = err;
      Post(gone);
      break;
    }
    // An Event of 0 means the wait brought nothing to report.
    if (event.Event != 0) Post(event);
  }
}

// Runs on the poller thread. The lambdas copy the single values because the event is a local of
// Poll and may be gone when the object's event loop runs them. Events without a case here are
// dropped.
void TAppMaster::Post(const TEdsEvent &event) {
  switch (event.Event) {
    case kEdsPropertyEventChanged:
    case kEdsPropertyEventDescChanged:
      if (!IsShootingProperty(event.Property)) return;
      QMetaObject::invokeMethod(
          this, [this, e = event.Event, p = event.Property] { emit propertyChanged(e, p); },
          Qt::QueuedConnection);
      return;
    case kEdsObjectEventTransferRequest:
      if (!event.Item) return;
      QMetaObject::invokeMethod(
          this, [this, e = event.Event, item = event.Item] { emit pictureReady(e, item); },
          Qt::QueuedConnection);
      return;
    case kEdsStateEventShutdown:
      QMetaObject::invokeMethod(
          this, [this, e = event.Event, d = event.Data] { emit cameraShutDown(e, d); }, Qt::QueuedConnection);
      return;
    default:
      return;
  }
}

void TAppMaster::getCameraName(QString &name) const {
  if (!FCamera) {
    name = QStringLiteral("Camera is not detected!");
    return;
  }
  FCamera->getModelName(name);
}

EdsError TAppMaster::saveSetting(const QString &DirPath) {
  if (!camera) return EDS_ERR_OK;
  // The free space is read as the camera maker's flow does, though no camera
  // here is told it.
  struct statvfs fs {};
  // In effect this checks that DirPath can be reached; a failure returns before any setting on the
  // camera changes.
  if (::statvfs(QFile::encodeName(DirPath).constData(), &fs) != 0) return EDS_ERR_DIR_NOT_FOUND;
  TCameraCall call(*this);
  EdsError err = EDS_ERR_OK;
  if (FIsLegacy) err = camera->SendStatusCommand(kEdsStatusUILock);
  if (err == EDS_ERR_OK) err = camera->SetPropertyUInt32(kEdsPropSaveTo, kEdsSaveToHost);
  return err;
}

// Copies a value from the camera into FCamera, with the property's type choosing the reader; a
// type other than these two stores nothing and returns EDS_ERR_OK. kEdsPropAll calls this method
// for four ids and stops at the first error, so the values read before it are already stored.
EdsError TAppMaster::PropertyLocked(uint32_t id) {
  if (id == kEdsPropAll) {
    for (uint32_t one : {kEdsPropAEMode, kEdsPropTv, kEdsPropAv, kEdsPropISOSpeed})
      if (EdsError err = PropertyLocked(one)) return err;
    return EDS_ERR_OK;
  }
  uint32_t type = 0, size = 0;
  EdsError err = camera->GetPropertyType(id, type, size);
  if (err != EDS_ERR_OK) return err;
  if (type == kEdsDataTypeUInt32) {
    uint32_t value = 0;
    err = camera->GetPropertyUInt32(id, value);
    if (err == EDS_ERR_OK && FCamera) FCamera->setPropertyUInt32(id, value);
  } else if (type == kEdsDataTypeString) {
    QString text;
    err = camera->GetPropertyString(id, text);
    if (err == EDS_ERR_OK && FCamera) FCamera->setPropertyString(id, text);
  }
  return err;
}

EdsError TAppMaster::getProperty(uint32_t id) {
  if (!camera) return EDS_ERR_INVALID_HANDLE;
  TCameraCall call(*this);
  return PropertyLocked(id);
}

// Treats kEdsPropAll as PropertyLocked does; on an error FCamera keeps the description it had.
EdsError TAppMaster::PropertyDescLocked(uint32_t id) {
  if (id == kEdsPropAll) {
    for (uint32_t one : {kEdsPropAEMode, kEdsPropTv, kEdsPropAv, kEdsPropISOSpeed})
      if (EdsError err = PropertyDescLocked(one)) return err;
    return EDS_ERR_OK;
  }
  TEdsPropertyDesc desc;
  const EdsError err = camera->GetPropertyDesc(id, desc);
  if (err == EDS_ERR_OK && FCamera) FCamera->setPropertyDesc(id, desc);
  return err;
}

EdsError TAppMaster::getPropertyDesc(uint32_t id) {
  if (!camera) return EDS_ERR_INVALID_HANDLE;
  TCameraCall call(*this);
  return PropertyDescLocked(id);
}

// Writes to the camera only. The copy in FCamera is not touched here; getProperty refreshes it.
EdsError TAppMaster::setProperty(uint32_t id, uint32_t &value) {
  if (!camera) return EDS_ERR_INVALID_HANDLE;
  TCameraCall call(*this);
  return camera->SetPropertyUInt32(id, value);
}

// Sets where the picture goes, locks the camera's controls if needed, releases the shutter and
// unlocks. A step runs only if those before it succeeded, except the unlock. The picture itself is
// not fetched here; it is announced later through pictureReady.
EdsError TAppMaster::takePicture(bool DC) {
  if (!camera) return EDS_ERR_OK;
  TCameraCall call(*this);
  uint32_t type = 0, size = 0;
  EdsError err = camera->GetPropertyType(kEdsPropSaveTo, type, size);
  // A property of another type skips this step and the picture is still taken. The value read
  // serves only to show that the property can be read.
  if (err == EDS_ERR_OK && type == kEdsDataTypeUInt32) {
    uint32_t saveTo = 0;
    err = camera->GetPropertyUInt32(kEdsPropSaveTo, saveTo);
    if (err == EDS_ERR_OK)
      err = camera->SetPropertyUInt32(kEdsPropSaveTo, DC ? kEdsSaveToBoth : kEdsSaveToHost);
  }
  bool locked = false;
  if (err == EDS_ERR_OK && FIsLegacy) {
    err = camera->SendStatusCommand(kEdsStatusUILock);
    locked = err == EDS_ERR_OK;
  }
  if (err == EDS_ERR_OK) err = camera->SendCommand(kEdsCommandTakePicture, 0);
  // Tried even when the shutter command failed, or the controls would stay locked. The first error
  // is the one returned.
  if (locked) {
    const EdsError unlock = camera->SendStatusCommand(kEdsStatusUIUnLock);
    if (err == EDS_ERR_OK) err = unlock;
  }
  return err;
}

// With day 5 of month 3 the stamp holds "0503" after the year. A name without a slash is kept
// whole, since lastIndexOf then gives -1 and the cut starts at 0.
QString TAppMaster::DownloadName(const QString &cameraFileName, const QDateTime &when) {
  // Only the last part of what the camera calls the file, so no name can
  // reach outside the target folder.
  QString base = cameraFileName.mid(cameraFileName.lastIndexOf(QLatin1Char('/')) + 1);
  base.replace(QChar(0), QLatin1Char('_'));
  if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
    base = QString::fromLatin1(kFallbackName);
  // Day before month: the names users' downloaded pictures already carry.
  const QString name = when.toString(QStringLiteral("yyyyddMM-HHmmss")) + QLatin1Char('_') + base;
  // A name the file system cannot hold loses the end of its stem, keeping
  // the extension and room for " (nnnn)".
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // The stamp fills positions 0 to 15. In "a.jpg" the dot lands at 17, so ".jpg" is the extension;
  // in ".jpg" it lands at 16 and the whole name counts as stem.
  const QString extension = dot > kStampLength ? name.mid(dot) : QString();
  QString stem = name.left(name.size() - extension.size());
  // Measured after encoding because the limit is in bytes and one character can take several. The
  // stem keeps the stamp and at least one character.
  while (stem.size() > kStampLength + 1 && QFile::encodeName(stem + extension).size() > kMaxNameBytes)
    stem.chop(1);
  // The cut may have split a surrogate pair, and the half left over is not a valid character.
  if (stem.size() > 0 && stem.back().isHighSurrogate()) stem.chop(1);
  return stem + extension;
}

// Writes to a temporary file, checks it and only then gives it its final name. fileName is set on
// success alone, and each failure after the temporary file exists removes it.
EdsError TAppMaster::DownloadToFolder(const TEdsItemRef &itemRef, const TEdsDirectoryItemInfo &info,
                                      const QString &targetPath, QString &fileName, bool Progress) {
  const QFileInfo target(targetPath);
  if (targetPath.isEmpty() || !target.isDir()) return EDS_ERR_DIR_NOT_FOUND;
  const QString folder = target.absoluteFilePath();
  const QString name = DownloadName(info.FileName.isEmpty() ? itemRef->Name : info.FileName,
                                    FClock ? FClock() : QDateTime::currentDateTime());

  // A hidden temporary file of our own, created exclusively: an interrupted
  // download never looks like a picture and never touches another file.
  int fd = -1;
  QString temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + QStringLiteral("/.download-%1.part").arg(QRandomGenerator::global()->generate64(), 0, 36);
    // The umask trims 0666, and the rename keeps the mode, so the picture ends up with the
    // permissions of an ordinary new file.
    fd = ::open(QFile::encodeName(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                0666);
    // Only a name already taken is worth another random try; other errors would most likely
    // repeat.
    if (fd < 0 && errno != EEXIST) return EDS_ERR_FILE_IO_ERROR;
  }
  if (fd < 0) return EDS_ERR_FILE_IO_ERROR;

  // Cleared for each download, so a cancelDownload made before this point has no effect on it.
  FCancel = false;
  const TEdsProgress progress = [this, Progress](int percent) {
    // Read once, so the signal and the answer to the camera carry the same flag.
    const bool cancel = FCancel;
    if (Progress)
      QMetaObject::invokeMethod(
          this, [this, percent, cancel] { emit downloadProgress(percent, cancel); }, Qt::QueuedConnection);
    return cancel;
  };
  EdsError err = camera->Download(*itemRef, info.Size, fd, progress);
  // The data must reach the disk before the rename, or a power cut could leave a picture under its
  // final name with bytes missing.
  if (err == EDS_ERR_OK && ::fsync(fd) != 0) err = EDS_ERR_FILE_WRITE_ERROR;
  // A size of 0 is taken as unknown and skips the length check.
  if (err == EDS_ERR_OK && info.Size > 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) != info.Size) err = EDS_ERR_FILE_IO_ERROR;
  }
  // Some file systems report a failed write only at close. An earlier error is kept.
  if (::close(fd) != 0 && err == EDS_ERR_OK) err = EDS_ERR_FILE_WRITE_ERROR;
  const QByteArray tempName = QFile::encodeName(temp);
  if (err != EDS_ERR_OK) {
    ::unlink(tempName.constData());
    return err;
  }

  const int dot = name.lastIndexOf(QLatin1Char('.'));
  const bool hasExtension = dot > kStampLength;
  const QString stem = hasExtension ? name.left(dot) : name;
  const QString extension = hasExtension ? name.mid(dot) : QString();
  // The rename itself finds out whether a name is free; testing first would leave a gap in which
  // another program could take it. "x.jpg" is followed by "x (2).jpg".
  for (int n = 1; n <= kMaxSuffix; ++n) {
    const QString candidate =
        folder + QLatin1Char('/') + (n == 1 ? name : stem + QStringLiteral(" (%1)").arg(n) + extension);
    TRenameStatus status;
    if (RenameNoReplace(temp, candidate, &status)) {
      SyncFolder(folder);
      fileName = candidate;
      return EDS_ERR_OK;
    }
    // Any other error would not go away with a new number.
    if (status.Error != ERenameError::Exists) break;
  }
  ::unlink(tempName.constData());
  return EDS_ERR_FILE_IO_ERROR;
}

EdsError TAppMaster::ImageDataLocked(const TEdsItemRef &itemRef, const QString &targetPath, QString &fileName,
                                     bool Progress) {
  if (!itemRef) return EDS_ERR_INVALID_HANDLE;
  TEdsDirectoryItemInfo info;
  EdsError err = camera->GetItemInfo(*itemRef, info);
  if (err != EDS_ERR_OK) return err;
  err = DownloadToFolder(itemRef, info, targetPath, fileName, Progress);
  // Sent after a failed download too, whose error then wins. If only this call fails, the caller
  // gets an error although fileName already names a finished picture.
  const EdsError complete = camera->DownloadComplete(*itemRef);
  return err != EDS_ERR_OK ? err : complete;
}

EdsError TAppMaster::getImageData(const TEdsItemRef &itemRef, const QString &targetPath, QString &fileName,
                                  bool Progress) {
  if (!camera) return EDS_ERR_INVALID_HANDLE;
  TCameraCall call(*this);
  return ImageDataLocked(itemRef, targetPath, fileName, Progress);
}

// Takes the first volume the camera lists; any others are ignored.
EdsError TAppMaster::VolumeLocked(TEdsItemRef &volume) {
  std::vector<TEdsItemRef> volumes;
  const EdsError err = camera->GetVolumes(volumes);
  if (err != EDS_ERR_OK) return err;
  if (volumes.empty()) return EDS_ERR_NO_CHILDREN;
  volume = volumes.front();
  return EDS_ERR_OK;
}

EdsError TAppMaster::getVolume(TEdsItemRef &volume) {
  if (!camera) return EDS_ERR_OK;
  TCameraCall call(*this);
  return VolumeLocked(volume);
}

// Without a matching folder this returns EDS_ERR_OK and leaves directoryItem as it was, so callers
// must test the item as well as the error.
EdsError TAppMaster::DCIMFolderLocked(const TEdsItemRef &volume, TEdsItemRef &directoryItem) {
  if (!volume) return EDS_ERR_INVALID_HANDLE;
  std::vector<TEdsItemRef> children;
  const EdsError err = camera->GetChildren(*volume, children);
  if (err != EDS_ERR_OK) return err;
  if (children.empty()) return EDS_ERR_NO_CHILDREN;
  for (const TEdsItemRef &child : children) {
    TEdsDirectoryItemInfo info;
    if (EdsError e = camera->GetItemInfo(*child, info)) return e;
    if (info.IsFolder && info.FileName.compare(QLatin1String("DCIM"), Qt::CaseInsensitive) == 0) {
      directoryItem = child;
      return EDS_ERR_OK;
    }
  }
  return EDS_ERR_OK;
}

EdsError TAppMaster::getDCIMFolder(const TEdsItemRef &volume, TEdsItemRef &directoryItem) {
  if (!camera) return EDS_ERR_INVALID_HANDLE;
  TCameraCall call(*this);
  return DCIMFolderLocked(volume, directoryItem);
}

// Goes one level down: files in the subfolders of DCIM are copied, while files directly in DCIM
// and deeper folders are skipped. The first error ends the copy and keeps the pictures already
// written. The camera stays locked throughout, so the poller reads no events until the end.
EdsError TAppMaster::transfer(const QString &TargetPath, bool /*Move*/) {
  if (!camera) return EDS_ERR_INVALID_HANDLE;
  TCameraCall call(*this);
  TEdsItemRef volume, dcim;
  EdsError err = VolumeLocked(volume);
  if (err == EDS_ERR_OK) err = DCIMFolderLocked(volume, dcim);
  if (err != EDS_ERR_OK || !dcim) return err;
  std::vector<TEdsItemRef> folders;
  err = camera->GetChildren(*dcim, folders);
  if (err == EDS_ERR_OK && folders.empty()) err = EDS_ERR_NO_CHILDREN;
  if (err != EDS_ERR_OK) return err;

  err = camera->SendStatusCommand(kEdsStatusUILock);
  const bool locked = err == EDS_ERR_OK;
  QProgressBar *bar = FProgressBar.data();
  for (size_t f = 0; err == EDS_ERR_OK && f < folders.size(); ++f) {
    if (!folders[f]->IsFolder) continue;
    std::vector<TEdsItemRef> pictures;
    err = camera->GetChildren(*folders[f], pictures);
    if (err != EDS_ERR_OK) break;
    // The bar starts afresh for each subfolder. Its maximum counts all entries and its value is
    // the index of the one being copied, so three pictures show 0, 1 and 2.
    OnBar(bar, [count = int(pictures.size())](QProgressBar &b) {
      b.setVisible(true);
      b.setMaximum(count);
    });
    for (size_t i = 0; err == EDS_ERR_OK && i < pictures.size(); ++i) {
      if (pictures[i]->IsFolder) continue;
      OnBar(bar, [index = int(i)](QProgressBar &b) { b.setValue(index); });
      QString written;
      // Passing false turns off the downloadProgress signals, but cancelDownload still reaches the
      // running download.
      err = ImageDataLocked(pictures[i], TargetPath, written, false);
    }
  }
  if (locked) {
    const EdsError unlock = camera->SendStatusCommand(kEdsStatusUIUnLock);
    if (err == EDS_ERR_OK) err = unlock;
  }
  OnBar(bar, [](QProgressBar &b) { b.setVisible(false); });
  return err;
}

void TAppMaster::setProgressBar(QProgressBar *bar) {
  FProgressBar = bar;
}
