#include "VranePanel.h"

#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QUrl>

#include "CustomLog.h"
#include "DynamicLibrary.h"
#include "FileNameText.h"
#include "U_Vrane_Check.h"
#include "VraneGLDevice.h"

void VranePostToGui(QObject *receiver, std::function<void()> call) {
  // Posted as a copy, so the local goes after the post: the post is no tail
  // call, and this frame stays in the checker's stacks.
  const std::function<void()> queued = std::move(call);
  QMetaObject::invokeMethod(receiver, queued, Qt::QueuedConnection);
}

Qt::DropAction VraneDropEffect(Qt::KeyboardModifiers keys, Qt::DropActions allowed) {
  if ((keys & Qt::ShiftModifier) && (allowed & Qt::MoveAction)) return Qt::MoveAction;
  if ((keys & Qt::ControlModifier) && (allowed & Qt::CopyAction)) return Qt::CopyAction;
  if (allowed & Qt::MoveAction) return Qt::MoveAction;
  if (allowed & Qt::CopyAction) return Qt::CopyAction;
  return Qt::IgnoreAction;
}

QStringList VraneDroppedFiles(const QMimeData *data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl &url : data->urls())
    if (url.isLocalFile()) files.append(FileNameOfUrl(url));
  return files;
}

TVraneWorkerGL::TVraneWorkerGL() = default;
TVraneWorkerGL::~TVraneWorkerGL() = default;

TVraneWorkerGLScope::TVraneWorkerGLScope(TVranePanel &panel, TVraneWorkerGL &worker) : FWorker(worker) {
  QOffscreenSurface *surface = nullptr;
  {
    // The panel's context cannot go while a context that shares with it is
    // made: its loss waits for the lock.
    std::lock_guard lk(panel.FShareLock);
    if (!panel.FShareContext || !panel.FWorkerSurface) return;
    surface = panel.FWorkerSurface.get();
    if (!worker.FContext || worker.FGeneration != panel.FShareGeneration) {
      worker.FContext.reset();  // shared with a context that is gone
      auto context = std::make_unique<QOpenGLContext>();
      context->setFormat(panel.FShareContext->format());
      context->setShareContext(panel.FShareContext);
      if (!context->create()) {
        GlobalAddLog(LK_VERBOSE, QStringLiteral("Render panel: no worker context"));
        return;
      }
      worker.FContext = std::move(context);
      worker.FGeneration = panel.FShareGeneration;
    }
  }
  FCurrent = worker.FContext->makeCurrent(surface);
}

TVraneWorkerGLScope::~TVraneWorkerGLScope() {
  if (FCurrent) FWorker.FContext->doneCurrent();
}

TVranePanel::TVranePanel(QWidget *parent) : TVraneCustomPanel(parent) {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setDepthBufferSize(24);
  format.setStencilBufferSize(8);
  format.setSwapInterval(1);
  setFormat(format);
  setAcceptDrops(true);
  setFocusPolicy(Qt::StrongFocus);  // the arrow keys reach the panel
  // The sound device opens with the panel, whatever becomes of the window.
  FDSB = OpenVraneAudioSink();
  initializing = false;
}

TVranePanel::~TVranePanel() {
  // The context dies with the widget: release the device while it is current
  // and do not answer its going as a loss.
  QObject::disconnect(FContextConnection);
  if (FGLDevice && context()) {
    makeCurrent();
    FGLDevice.reset();
    doneCurrent();
  }
  FD3DD = nullptr;
  std::lock_guard lk(FShareLock);
  FShareContext = nullptr;
  FWorkerSurface.reset();
}

void TVranePanel::SetOnDropFile(TVraneOnDropFileEvent e) {
  FOnDropFile = std::move(e);
}

void TVranePanel::initializeGL() {
  QObject::disconnect(FContextConnection);
  FContextConnection = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
                               &TVranePanel::ContextAboutToBeDestroyed, Qt::DirectConnection);
  KeepGraphicsDriverLoaded();
  const QSurfaceFormat got = context()->format();
  const QString obtained =
      QStringLiteral("OpenGL %1.%2 %3, depth %4, stencil %5")
          .arg(got.majorVersion())
          .arg(got.minorVersion())
          .arg(got.profile() == QSurfaceFormat::CoreProfile ? QStringLiteral("core")
                                                            : QStringLiteral("compatibility"))
          .arg(got.depthBufferSize())
          .arg(got.stencilBufferSize());
  DebugLogAdd(obtained);
  GlobalAddLog(LK_VERBOSE, QStringLiteral("Render panel context: ") + obtained);
  if (got.majorVersion() < 3 || (got.majorVersion() == 3 && got.minorVersion() < 3)) {
    DebugLogAdd(QStringLiteral("Device NOT Created : OpenGL 3.3 core unavailable"));
    return;  // no device: the panel stays blank, as without a display device
  }
  LockScene();
  FGLDevice = std::make_unique<TVraneGLDevice>();
  FGLDevice->SetTargetHeight(DeviceSize().height());
  FD3DD = FGLDevice.get();
  UnlockScene();
  DebugLogAdd(QStringLiteral("Device Created: ") + FGLDevice->Renderer());
  {
    // Worker contexts are made (again) to share with this one.
    std::lock_guard lk(FShareLock);
    if (!FWorkerSurface) {
      FWorkerSurface = std::make_unique<QOffscreenSurface>();
      FWorkerSurface->setFormat(context()->format());
      FWorkerSurface->create();
    }
    FShareContext = context();
    ++FShareGeneration;
  }
  if (FContextLost.exchange(false)) {
    // A new context after a loss: the scene builds its resources again.
    if (OnResetedD3D) OnResetedD3D(this, Direct3DDevice());
    PreRender(nullptr);
    update();
  } else if (!FHadDevice) {
    FHadDevice = true;
    if (OnCreatedD3D) OnCreatedD3D(this, Direct3DDevice());
  }
}

void TVranePanel::ContextAboutToBeDestroyed() {
  // Reparenting or a change of window flags takes the context away. With it
  // still current, the scene releases what lives on the device.
  FContextLost = true;
  {
    std::lock_guard lk(FShareLock);
    FShareContext = nullptr;
  }
  // The clocks may be using the device for a pre-render or an idle step:
  // it goes only when they are out.
  LockScene();
  makeCurrent();
  PostRender(PRL_HIGH);
  FD3DD = nullptr;
  FGLDevice.reset();
  doneCurrent();
  UnlockScene();
}

void TVranePanel::resizeGL(int, int) {
  if (FGLDevice) FGLDevice->SetTargetHeight(DeviceSize().height());
}

QPoint TVranePanel::DevicePoint(const QPointF &p) const {
  const qreal r = devicePixelRatioF();
  return QPoint(qRound(p.x() * r), qRound(p.y() * r));
}

QSize TVranePanel::DeviceSize() const {
  const qreal r = devicePixelRatioF();
  return QSize(qRound(width() * r), qRound(height() * r));
}

void TVranePanel::paintGL() {
  if (!Direct3DDevice()) return;
  Render();
}

void TVranePanel::Render() {
  TVraneDevice *device = Direct3DDevice();
  if (!device) return;
  TVraneViewport vp;
  const QSize size = DeviceSize();
  vp.Width = uint32_t(std::max(1, size.width()));
  vp.Height = uint32_t(std::max(1, size.height()));
  vp.MinZ = -100;
  vp.MaxZ = 100;
  device->SetViewport(vp);
  device->Clear(VRANE_CLEAR_TARGET | VRANE_CLEAR_ZBUFFER | VRANE_CLEAR_STENCIL, 0xFF141414, 0.0f, 0);
  if (OnDXPaint) OnDXPaint(this, device);
}

void TVranePanel::PreRender(const TVranePrerenderLevelEvent &) {}
void TVranePanel::PostRender(VRANE_POSTRENDER_LEVEL) {}

void TVranePanel::DragMouseOver(Qt::KeyboardModifiers, int, int) {
  update();
}

void TVranePanel::GetDropIndex(QPoint, int &index, bool &over) {
  index = -1;
  over = false;
}

void TVranePanel::mousePressEvent(QMouseEvent *event) {
  TVraneCustomPanel::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) FDragStartPos = event->position().toPoint();
}

void TVranePanel::dragEnterEvent(QDragEnterEvent *event) {
  // Offered and taken alike as local files.
  if (VraneDroppedFiles(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(VraneDropEffect(event->modifiers(), event->possibleActions()));
  event->accept();
}

void TVranePanel::dragMoveEvent(QDragMoveEvent *event) {
  const QPoint p = DevicePoint(event->position());
  DragMouseOver(Qt::NoModifier, p.x(), p.y());
  const Qt::DropAction effect = VraneDropEffect(event->modifiers(), event->possibleActions());
  if (FOnDropFile && effect != Qt::IgnoreAction) {
    event->setDropAction(effect);
    event->accept();
  } else {
    event->ignore();
  }
}

void TVranePanel::dropEvent(QDropEvent *event) {
  if (!FOnDropFile) return;
  QStringList files = VraneDroppedFiles(event->mimeData());
  // The player's file calls would reach another file by a name that is not
  // valid UTF-8: such a name is left out, and the log says why.
  files.removeIf([](const QString &file) {
    if (IsTextFileName(file)) return false;
    GlobalAddLog(LK_WARNING, NotTextFileNameError(file));
    return true;
  });
  if (files.isEmpty()) return;
  int index = -1;
  bool over = false;
  GetDropIndex(DevicePoint(event->position()), index, over);
  const Qt::DropAction effect = VraneDropEffect(event->modifiers(), event->possibleActions());
  FOnDropFile(this, files, int(effect), std::max(index, 0), over);
  event->acceptProposedAction();
}

QMimeData *VraneDragData(const QStringList &names, const QString &path) {
  QList<QUrl> urls;
  for (const QString &name : names)
    urls.append(QUrl::fromLocalFile(QDir::cleanPath(path + QLatin1Char('/') + QFileInfo(name).fileName())));
  auto *data = new QMimeData;
  data->setUrls(urls);  // text/uri-list
  return data;
}

Qt::DropAction VraneDragStartAction(Qt::KeyboardModifiers keys) {
  return (keys & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
}

void TVranePanel::DoBeginDrag(void *, Qt::KeyboardModifiers Shift, int, int) {
  if (!OnDragFile) return;
  QStringList names;
  QString path;
  OnDragFile(this, names, path);
  if (names.isEmpty()) return;
  auto *drag = new QDrag(this);
  drag->setMimeData(VraneDragData(names, path));  // owned by the drag
  FIsDragging = true;
  drag->exec(Qt::CopyAction | Qt::MoveAction, VraneDragStartAction(Shift));
  FIsDragging = false;
}
