/*
 * Finds out which OpenGL the system gives by making throwaway contexts and reading back their
 * versions, and keeps a small log in memory. The check first asks for the version text and tries
 * the core context only when that version is high enough. The log is one shared object, and each
 * access to it holds its lock.
 */
#include "U_Vrane_Check.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSaveFile>

#include <mutex>

#include "SpecialFolders.h"

namespace {

struct TDebugLog {
  std::mutex lock;
  QStringList lines;
  bool enabled = false;  // nothing in the program switches it on
};

TDebugLog &Log() {
  static TDebugLog log;
  return log;
}

// Makes a context of the given format current on an offscreen surface and
// answers its version, or (0, 0).
std::pair<int, int> ContextVersion(const QSurfaceFormat &format) {
  // Declared before the context, so it outlives the context that is made current on it.
  QOffscreenSurface surface;
  surface.setFormat(format);
  surface.create();
  if (!surface.isValid()) return {0, 0};
  QOpenGLContext context;
  context.setFormat(format);
  if (!context.create() || !context.makeCurrent(&surface)) return {0, 0};
  // The format is read back from the context because the version obtained may differ from the one
  // requested.
  const QSurfaceFormat got = context.format();
  context.doneCurrent();
  return {got.majorVersion(), got.minorVersion()};
}

}  // namespace

QString GetOpenGLVersion() {
  const auto [major, minor] = ContextVersion(QSurfaceFormat());
  if (major <= 0) return {};
  return QStringLiteral("%1.%2").arg(major).arg(minor);
}

bool CanCreateCoreContext() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  const auto [major, minor] = ContextVersion(format);
  return major > 3 || (major == 3 && minor >= 3);
}

TVraneGLSupport CheckOpenGL(const TVraneGLProbe &probe, QString *version) {
  const QString v = probe.Version();
  if (version) *version = v;
  if (v.isEmpty()) return TVraneGLSupport::NoOpenGL;
  const QStringList parts = v.split(QLatin1Char('.'));
  // Missing or unreadable parts count as 0: "4" is read as 4.0 and goes on to the core probe,
  // while "3" is read as 3.0 and is too old, as is "2.1".
  const int major = parts.value(0).toInt();
  const int minor = parts.value(1).toInt();
  if (major < 3 || (major == 3 && minor < 3)) return TVraneGLSupport::TooOld;
  return probe.CoreContext() ? TVraneGLSupport::Ready : TVraneGLSupport::NoCoreContext;
}

void DebugLogAdd(const QString &line) {
  TDebugLog &log = Log();
  std::lock_guard lk(log.lock);
  if (log.enabled) log.lines.append(line);
}

void SetDebugLog(bool enable) {
  TDebugLog &log = Log();
  std::lock_guard lk(log.lock);
  if (!enable) log.enabled = false;
}

QStringList DebugLogLines() {
  TDebugLog &log = Log();
  std::lock_guard lk(log.lock);
  return log.lines;
}

QString SaveDebugLog() {
  TDebugLog &log = Log();
  // Held through the write, so lines added meanwhile wait and the file matches one state of the
  // log.
  std::lock_guard lk(log.lock);
  if (!log.enabled || log.lines.isEmpty()) return {};
  const QString folder = ZelFolder(TSpecialFolder::AppData);
  if (folder.isEmpty()) return {};
  const QString name = folder + QLatin1Char('/') +
                       QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
                       QStringLiteral(".log");
  // QSaveFile replaces the target only on commit, so a failed write leaves an earlier log as it
  // was.
  QSaveFile file(name);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(log.lines.join(QLatin1Char('\n')).toUtf8() + '\n');
  return file.commit() ? name : QString();
}
