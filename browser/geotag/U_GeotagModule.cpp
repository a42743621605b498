#include "U_GeotagModule.h"

#include <QCoreApplication>
#include <QDialog>
#include <QOpenGLContext>
#include <memory>

#include "U_ProgramModule.h"

// Qt's global share context: Qt WebEngine shares its GL textures with Qt's
// through it, and makes it itself only when it is loaded before the
// application object exists. QtGui exports both functions without a public
// declaration.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace {

using TCreateWindow = QDialog *(*)(QWidget *);
using TSetFiles = void (*)(QDialog *, const QStringList &);

TCreateWindow CreateWindowEntry = nullptr;
TSetFiles SetFilesEntry = nullptr;
QOpenGLContext *ShareContext = nullptr;

void FreeShareContext() {
  qt_gl_set_global_share_context(nullptr);
  delete ShareContext;
  ShareContext = nullptr;
}

// The share context the engine would have made at start, made now, before
// the engine's library is loaded (it checks for one as it loads).
void ProvideShareContext() {
  if (qt_gl_global_share_context()) return;
  auto context = std::make_unique<QOpenGLContext>();
  if (!context->create()) return;
  ShareContext = context.release();
  qt_gl_set_global_share_context(ShareContext);
  qAddPostRoutine(FreeShareContext);
}

bool LoadModule(QString *error) {
  if (CreateWindowEntry) return true;
  ProvideShareContext();
  // The engine cannot be unloaded; the module stays like every other.
  static TProgramModule module(kGeotagModuleName);
  return module.Bind({{"LumivueGeotagCreateWindow", reinterpret_cast<void **>(&CreateWindowEntry)},
                      {"LumivueGeotagSetFiles", reinterpret_cast<void **>(&SetFilesEntry)}},
                     error);
}

}  // namespace

QDialog *CreateGeotagWindow(QWidget *parent, QString *error) {
  return LoadModule(error) ? CreateWindowEntry(parent) : nullptr;
}

void SetGeotagFiles(QDialog *window, const QStringList &files) {
  if (window && SetFilesEntry) SetFilesEntry(window, files);
}
