/*
 * Keeps camera work off the calling thread by using two threads. Public calls post jobs to the
 * camera thread, which runs them in order and is the one place where the current camera object is
 * used or replaced. That object lives on the relay thread, where its signals arrive and its
 * deletion runs; picture and shutdown events are posted on to the camera thread. A generation
 * number, raised whenever the object is given up, lets events of an earlier one be dropped.
 */
#include "U_CameraLink.h"

#include "EDSDKApi.h"
#include "appmaster.h"

TCameraLink::TCameraLink(QProgressBar *progressBar, QObject *parent)
    : QObject(parent), FProgressBar(progressBar) {
  FCameraThread.setObjectName(QStringLiteral("camera"));
  FRelayThread.setObjectName(QStringLiteral("camera events"));
  // Created without a parent, since an object with one cannot be moved to another thread; the
  // destructor deletes both.
  FCameraContext = new QObject;
  FRelayContext = new QObject;
  FCameraContext->moveToThread(&FCameraThread);
  FRelayContext->moveToThread(&FRelayThread);
  FCameraThread.start();
  FRelayThread.start();
}

TCameraLink::~TCameraLink() {
  TAppMaster *last = nullptr;
  bool loaded = false;
  // Waits behind the jobs already queued, which also keeps the captured locals valid. Destroying
  // this object on the camera thread itself would deadlock here.
  QMetaObject::invokeMethod(
      FCameraContext,
      [&] {
        last = std::exchange(FMaster, nullptr);
        ++FGeneration;
        loaded = FLoadedLibrary;
      },
      Qt::BlockingQueuedConnection);
  FCameraThread.quit();
  FCameraThread.wait();
  // Earlier frees queued to the relay run first.
  QMetaObject::invokeMethod(
      FRelayContext, [last] { delete last; }, Qt::BlockingQueuedConnection);
  FRelayThread.quit();
  FRelayThread.wait();
  // Deleted only now because relay handlers could post to the camera context until their thread
  // ended.
  delete FCameraContext;
  delete FRelayContext;
  // Comes after the camera object is deleted and both threads have ended, so nothing here still
  // calls into the library.
  if (loaded) UnloadEdsSdk();
}

template <class F>
void TCameraLink::OnCamera(F &&job) {
  QMetaObject::invokeMethod(FCameraContext, std::forward<F>(job), Qt::QueuedConnection);
}

void TCameraLink::FreeMaster() {
  // Runs on the camera thread. If the number was 4, events tagged 4 no longer match 5 and are
  // ignored.
  ++FGeneration;
  if (TAppMaster *old = std::exchange(FMaster, nullptr))
    QMetaObject::invokeMethod(
        FRelayContext, [old] { delete old; }, Qt::QueuedConnection);
}

void TCameraLink::Connect(const QString &folder) {
  OnCamera([this, folder] {
    FreeMaster();
    // The library stays loaded across connects; a failed load is tried again at the next one.
    if (!FLoadedLibrary) FLoadedLibrary = LoadEdsSdk();
    auto *master = new TAppMaster(nullptr, FProgressBar);
    const quint64 generation = FGeneration;
    QString model;
    EdsError err = EDS_ERR_OK;
    const bool present = master->CameraPresent();
    if (present) {
      master->getCameraName(model);
      master->setEventCallBack();
      err = master->enableConnection();
      master->setFilePath(folder);
      if (err == EDS_ERR_OK) err = master->saveSetting(folder);
    } else {
      err = master->LastError();
    }
    // The camera's events: a picture is downloaded on the camera thread,
    // unless the object it came from has been freed meanwhile.
    connect(master, &TAppMaster::pictureReady, FRelayContext, [this, generation](quint32, TEdsItemRef item) {
      OnCamera([this, generation, item] {
        if (generation != FGeneration || !FMaster) return;
        QString file;
        const EdsError e = FMaster->getImageData(item, FMaster->filePath(), file, true);
        if (e == EDS_ERR_OK)
          emit PictureReceived(file);
        else
          emit PictureFailed(e);
      });
    });
    connect(master, &TAppMaster::downloadProgress, FRelayContext,
            [this](int percent, bool) { emit DownloadProgress(percent); });
    // A shutdown goes through the camera thread too, so it reaches the
    // window after the answer to this connect, and only while this object
    // is the one in use.
    connect(master, &TAppMaster::cameraShutDown, FRelayContext, [this, generation](quint32, quint32 data) {
      OnCamera([this, generation, data] {
        if (generation == FGeneration && FMaster) emit ShutDown(data);
      });
    });
    // Must be done here, as an object can only be moved away by the thread it lives in, and it was
    // created on this one.
    master->moveToThread(&FRelayThread);
    // Kept even when no camera was present or the connection failed, until the next Connect or
    // Disconnect.
    FMaster = master;
    emit Connected(present, model, err);
  });
}

void TCameraLink::Disconnect() {
  OnCamera([this] { FreeMaster(); });
}

void TCameraLink::SetFolder(const QString &folder) {
  OnCamera([this, folder] {
    if (FMaster) FMaster->setFilePath(folder);
  });
}

void TCameraLink::Shoot(const QString &folder, const QString &settingFolder, bool keepInCamera) {
  OnCamera([this, folder, settingFolder, keepInCamera] {
    if (!FMaster) return emit ShotFailed(EDS_ERR_INVALID_HANDLE);
    FMaster->setFilePath(folder);
    EdsError err = FMaster->saveSetting(settingFolder);
    if (err == EDS_ERR_OK) err = FMaster->takePicture(keepInCamera);
    // Success sends nothing from here; the picture is announced later through pictureReady.
    if (err != EDS_ERR_OK) emit ShotFailed(err);
  });
}

void TCameraLink::Transfer(const QString &folder, bool move) {
  OnCamera(
      [this, folder, move] { emit TransferDone(FMaster ? FMaster->transfer(folder, move) : EDS_ERR_OK); });
}
