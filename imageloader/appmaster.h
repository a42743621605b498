#pragma once
// Tethered shooting: TAppMaster finds the first camera of the camera seam
// (EDSDKApi.h), opens a session, tells the camera where new pictures go,
// takes pictures, downloads the pictures the camera offers and copies the
// whole "DCIM" folder, and turns the camera's events into queued signals.
//
// Downloads never lose or overwrite a picture: the camera's file name is
// reduced to its base name, the bytes go to a hidden temporary file created
// exclusively in the target folder, and only a complete download is renamed
// to its final name, never over an existing file (" (2)", " (3)"... before
// the extension); a failed one leaves nothing behind.
//
// Thread contract: create, call and free it on one thread at a time (the
// GUI thread, or a camera thread of the caller's). The camera is not
// thread-safe: one poller thread (started by setEventCallBack) waits for its
// events at most 100 ms at a time under the same lock the caller's calls
// take, and is stopped before the session closes. Every signal is delivered
// through the event loop of the thread the object lives in (queued, also for
// progress emitted during a download); signals still queued when the object
// is freed are dropped. The progress bar is set in its own thread, queued
// when a transfer runs on another, and must outlive the object.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "EDSDKApi.h"
#include "camera.h"

class QProgressBar;

class TAppMaster : public QObject {
  Q_OBJECT

 public:
  // hwnd receives the signals (the photo browser's main window); the
  // progress bar shows bulk transfers (visibility, maximum and value only).
  explicit TAppMaster(QObject *hwnd, QProgressBar *progressBar = nullptr);
  ~TAppMaster() override;

  EdsError enableConnection();
  // Starts the event poller; 0 without a camera.
  EdsError setEventCallBack();
  void getCameraName(QString &name) const;
  TCamera *getCameraObject() const { return FCamera.get(); }
  EdsError saveSetting(const QString &DirPath);
  EdsError getProperty(uint32_t id);
  EdsError getPropertyDesc(uint32_t id);
  EdsError setProperty(uint32_t id, uint32_t &value);
  EdsError takePicture(bool DC);
  // Downloads one picture into targetPath; fileName receives the path of
  // the file written.
  EdsError getImageData(const TEdsItemRef &itemRef, const QString &targetPath, QString &fileName,
                        bool Progress);
  EdsError getVolume(TEdsItemRef &volume);
  EdsError getDCIMFolder(const TEdsItemRef &volume, TEdsItemRef &directoryItem);
  // Copies every picture of the camera's DCIM folder into TargetPath. The
  // pictures stay on the camera whatever Move says.
  EdsError transfer(const QString &TargetPath, bool Move);

  QString filePath() const { return FSavePath; }
  void setFilePath(const QString &path) { FSavePath = path; }
  bool fLegacy() const { return FIsLegacy; }
  bool CameraPresent() const { return FCameraPresent; }
  bool IsConnected() const { return FIsConnect; }
  EdsError LastError() const { return FLastError; }
  QObject *Receiver() const { return FhWnd; }

  // Asks the running download to stop (the cancel flag the progress signal
  // carries).
  void cancelDownload() { FCancel = true; }
  // The clock that names downloads (local time by default).
  void setClock(std::function<QDateTime()> clock) { FClock = std::move(clock); }
  void setProgressBar(QProgressBar *bar);

  // The name a download of the camera's fileName gets at time `when`,
  // before any " (n)": "yyyyddmm-hhnnss_" and the camera name's base.
  static QString DownloadName(const QString &cameraFileName, const QDateTime &when);

 signals:
  // WM_USER+1: property event 257 or 258 for 1024, 1026, 1029 or 1030.
  void propertyChanged(quint32 event, quint32 propertyId);
  // WM_USER+2: object event 520, a new picture asks to be transferred; pass
  // the item to getImageData.
  void pictureReady(quint32 event, TEdsItemRef item);
  // WM_USER+3: download progress, with the current cancel flag.
  void downloadProgress(int percent, bool cancel);
  // WM_USER+4: state event 769, the camera shut down (also when its
  // connection is lost; data is then the error).
  void cameraShutDown(quint32 event, quint32 data);

 private:
  // Holds the camera for one call of the GUI thread, ahead of the poller.
  class TCameraCall;
  void StopPoller();
  void Poll();
  void Post(const TEdsEvent &event);
  EdsError PropertyLocked(uint32_t id);
  EdsError PropertyDescLocked(uint32_t id);
  EdsError VolumeLocked(TEdsItemRef &volume);
  EdsError DCIMFolderLocked(const TEdsItemRef &volume, TEdsItemRef &directoryItem);
  EdsError ImageDataLocked(const TEdsItemRef &itemRef, const QString &targetPath, QString &fileName,
                           bool Progress);
  EdsError DownloadToFolder(const TEdsItemRef &itemRef, const TEdsDirectoryItemInfo &info,
                            const QString &targetPath, QString &fileName, bool Progress);

  QPointer<QObject> FhWnd;
  bool FIsSDKLoaded = false;
  std::unique_ptr<TCamera> FCamera;
  bool FIsConnect = false;
  bool FIsLegacy = false;
  bool FCameraPresent = false;
  std::unique_ptr<TEdsCamera> camera;
  QString FSavePath;
  EdsError FLastError = EDS_ERR_OK;

  QPointer<QProgressBar> FProgressBar;
  std::function<QDateTime()> FClock;
  std::atomic<bool> FCancel{false};

  std::mutex FCameraLock;
  std::mutex FWaitLock;
  std::condition_variable FWaitDone;
  int FWaiting = 0;  // GUI-thread calls waiting for the camera (under FWaitLock)
  std::atomic<bool> FStop{false};
  std::thread FPoller;
};

Q_DECLARE_METATYPE(TEdsItemRef)
