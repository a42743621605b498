#pragma once
// The main window's camera, kept off the GUI thread. Connecting, shooting,
// downloading and transferring may each take seconds, so the camera object
// (TAppMaster) is made and called on this link's camera thread, in order,
// and the window only asks and later hears the answer. The camera object's
// own signals (a picture is ready, download progress, the camera shut down)
// are delivered on a second thread, the relay, which never waits for the
// camera, so progress arrives while a download still runs. A transfer sets
// the window's progress bar (the folder's count, the picture's index) in
// the bar's own thread, queued.
//
// Thread contract: the public methods are called on the GUI thread and
// return at once. Signals are emitted on the camera or the relay thread
// (connect them queued). The camera object is freed on the relay thread
// once the camera thread is done with it; its own teardown closes the
// session, once. The destructor frees it, ends the camera library when this
// link loaded it, and joins both threads. The progress bar outlives the link.

#include <QObject>
#include <QString>
#include <QThread>
#include <cstdint>

class QProgressBar;
class TAppMaster;

class TCameraLink : public QObject {
  Q_OBJECT
 public:
  // progressBar: the bar bulk transfers show their progress in (none: null).
  explicit TCameraLink(QProgressBar *progressBar, QObject *parent = nullptr);
  ~TCameraLink() override;

  // Frees the previous camera object, makes a new one and, when a camera
  // is there, opens its session with folder as the capture folder.
  void Connect(const QString &folder);
  // Frees the camera object.
  void Disconnect();
  // The capture folder follows the folder shown.
  void SetFolder(const QString &folder);
  // One picture into folder; settingFolder is the disk the camera learns.
  void Shoot(const QString &folder, const QString &settingFolder, bool keepInCamera);
  // Every picture of the camera into folder.
  void Transfer(const QString &folder, bool move);

 signals:
  void Connected(bool present, const QString &model, quint32 error);
  // The shutter could not be released: no picture will come.
  void ShotFailed(quint32 error);
  // A picture the camera sent has been written (file), or could not be.
  void PictureReceived(const QString &file);
  void PictureFailed(quint32 error);
  void DownloadProgress(int percent);
  void TransferDone(quint32 error);
  // The camera shut down or was lost.
  void ShutDown(quint32 data);

 private:
  template <class F>
  void OnCamera(F &&job);
  void FreeMaster();  // camera thread

  QThread FCameraThread;
  QThread FRelayThread;
  QObject *FCameraContext = nullptr;
  QObject *FRelayContext = nullptr;
  QProgressBar *const FProgressBar;
  TAppMaster *FMaster = nullptr;  // camera thread only
  quint64 FGeneration = 0;        // camera thread only
  bool FLoadedLibrary = false;    // camera thread only
};
