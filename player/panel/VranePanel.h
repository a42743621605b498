#pragma once
// The OpenGL panel: owns the render device (made in initializeGL with an
// OpenGL 3.3 core context) and the sound sink (opened with the panel),
// recovers from a lost context, and takes and gives files by drag and drop.
// It draws nothing but a cleared frame; the timed and render panels build on
// it.
//
// Threads: everything here runs on the GUI thread. The atomic "context lost"
// flag is what other threads may look at. Only the GUI thread draws.

#include <QPoint>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "U_Vrane_StateVar.h"
#include "VraneAudioSink.h"
#include "VraneCustomPanel.h"
#include "VraneDevice.h"

class QMimeData;
class QObject;
class QOffscreenSurface;
class QOpenGLContext;
class TVraneGLDevice;
class TVranePanel;

// Queues `call` to run on `receiver`'s thread (the GUI thread): the way the
// clock threads' notices and repaint requests reach it. The call captures
// plain values only. Never inlined: ThreadSanitizer cannot see the lock of
// Qt's posted-event queue, and its suppression names this function
// (scripts/tsan.supp).
[[gnu::noinline]] void VranePostToGui(QObject *receiver, std::function<void()> call);

// The GL context of one worker thread (the audio clock, whose seek pre-renders
// the scene): it shares objects with the panel's context, so textures it
// uploads draw on the GUI thread. Made on the worker thread at its first use
// and made again there after the panel lost its context and made a new one;
// current only while a TVraneWorkerGLScope lives. Freed on the worker thread
// when it is replaced, else once the thread has ended.
class TVraneWorkerGL {
 public:
  TVraneWorkerGL();
  ~TVraneWorkerGL();
  TVraneWorkerGL(const TVraneWorkerGL &) = delete;
  TVraneWorkerGL &operator=(const TVraneWorkerGL &) = delete;
  // The context made last (null before the first use), for tests.
  QOpenGLContext *Context() const { return FContext.get(); }

 private:
  friend class TVraneWorkerGLScope;
  std::unique_ptr<QOpenGLContext> FContext;
  std::uint64_t FGeneration = 0;
};

// On a worker thread: makes the worker's context current for the life of the
// scope, first making it (again) when the panel's context is new. Without a
// panel context (none yet, lost, no OpenGL) nothing is current and uploads
// through the device are skipped.
class TVraneWorkerGLScope {
 public:
  TVraneWorkerGLScope(TVranePanel &panel, TVraneWorkerGL &worker);
  ~TVraneWorkerGLScope();
  TVraneWorkerGLScope(const TVraneWorkerGLScope &) = delete;
  TVraneWorkerGLScope &operator=(const TVraneWorkerGLScope &) = delete;
  bool Current() const { return FCurrent; }

 private:
  TVraneWorkerGL &FWorker;
  bool FCurrent = false;
};

// The panel events of the device (OnDXPaint, OnCreatedD3D...); the engine
// facade has a notify event of its own.
using TVraneDeviceEvent = std::function<void(void *Sender, TVraneDevice *D3DD)>;
using TVranePrerenderLevelEvent = std::function<void(float level)>;
using TVraneOnDropFileEvent =
    std::function<void(void *Sender, const QStringList &Files, int DropEffect, int index, bool over)>;
using TVraneOnDragFileEvent =
    std::function<void(void *Sender, QStringList &Files, QString &Path)>;

// The drop effect of a drag from the keys held and the effects the source
// allows: Shift moves, Ctrl copies, else move before copy.
Qt::DropAction VraneDropEffect(Qt::KeyboardModifiers keys, Qt::DropActions allowed);
// The local files a drag carries; empty when it carries none.
QStringList VraneDroppedFiles(const QMimeData *data);
// What DoBeginDrag hands out: the file part of each name inside the folder
// `path`, as local-file URLs (text/uri-list). The caller owns it.
QMimeData *VraneDragData(const QStringList &names, const QString &path);
// The starting effect of DoBeginDrag: copy when Ctrl is held, else move.
Qt::DropAction VraneDragStartAction(Qt::KeyboardModifiers keys);

class TVranePanel : public TVraneCustomPanel {
  Q_OBJECT
 public:
  explicit TVranePanel(QWidget *parent = nullptr);
  ~TVranePanel() override;

  // The device; null until initializeGL made one (or while lost).
  TVraneDevice *Direct3DDevice() const { return FD3DD.load(); }
  // The GL device when the panel draws itself; null with a device of a test.
  TVraneGLDevice *GLDevice() const { return FGLDevice.get(); }
  bool IsDragging() const { return FIsDragging; }
  bool ContextLost() const { return FContextLost.load(); }
  // The panel's background colour (the picture area of a render panel).
  QColor Color() const { return FColor; }
  void SetColor(const QColor &c) { FColor = c; }

  TVraneDeviceEvent OnDXPaint;
  TVraneDeviceEvent OnCreatedD3D;
  TVraneDeviceEvent OnResetedD3D;
  TVraneOnDragFileEvent OnDragFile;
  void SetOnDropFile(TVraneOnDropFileEvent e);
  const TVraneOnDropFileEvent &GetOnDropFile() const { return FOnDropFile; }

  // Starts a drag of the files OnDragFile names. Nothing in the player calls it.
  void DoBeginDrag(void *Sender, Qt::KeyboardModifiers Shift, int X, int Y);

  virtual void DragMouseOver(Qt::KeyboardModifiers Shift, int X, int Y);
  virtual void GetDropIndex(QPoint Point, int &index, bool &over);
  virtual void PreRender(const TVranePrerenderLevelEvent &OnLevel);
  virtual void Render();
  virtual void PostRender(VRANE_POSTRENDER_LEVEL level);

 protected:
  void initializeGL() override;
  void paintGL() override;
  void resizeGL(int w, int h) override;
  void mousePressEvent(QMouseEvent *event) override;
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;

  // Draws through another device instead of its own (tests record).
  void UseDevice(TVraneDevice *device) { FD3DD = device; }
  // Held while the device is made or released: a panel whose clocks work
  // with the device from their threads locks them out (the timed panel).
  virtual void LockScene() {}
  virtual void UnlockScene() {}
  // A point of the widget (Qt's device-independent pixels) and the widget's
  // size in the frame buffer's pixels, which viewports, letter boxes and the
  // scene's pointer positions are measured in.
  QPoint DevicePoint(const QPointF &p) const;
  QSize DeviceSize() const;
  // The sound sink; the timed panel swaps it under its audio lock.
  std::unique_ptr<TVraneAudioSink> FDSB;
  QPoint FDragStartPos;
  bool initializing = true;

 private:
  friend class TVraneWorkerGLScope;
  void ContextAboutToBeDestroyed();

  // What worker contexts share with: the panel's context while it lives
  // and a count of the contexts made, on an offscreen surface made on the GUI
  // thread. Under FShareLock.
  std::mutex FShareLock;
  QOpenGLContext *FShareContext = nullptr;
  std::uint64_t FShareGeneration = 0;
  std::unique_ptr<QOffscreenSurface> FWorkerSurface;

  std::unique_ptr<TVraneGLDevice> FGLDevice;
  // Read by the clock threads (their states carry it); changed on the GUI
  // thread with the scene locked (LockScene).
  std::atomic<TVraneDevice *> FD3DD{nullptr};
  std::atomic<bool> FContextLost{false};
  bool FHadDevice = false;
  bool FIsDragging = false;
  QColor FColor{Qt::black};
  TVraneOnDropFileEvent FOnDropFile;
  QMetaObject::Connection FContextConnection;
};
