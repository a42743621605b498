/*
 * Finds running programs through /proc, passes settings calls on to TZelRegistry and gives named
 * messages their event types. IsProcessRunning walks the process folders and compares what
 * ProcessExecutable finds for each. The table behind RegisterNamedEvent lives as long as the
 * process and is guarded by a mutex.
 */
#include "U_SystemUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <mutex>

#include "U_UnicodeUtils.h"

namespace {

// The executable of a process, or failing that (another user's process) the
// name it was started with.
QString ProcessExecutable(const QString &procDir) {
  // The link target is empty when the link cannot be read, which leads to the command line below.
  QString exe = QFileInfo(procDir + QStringLiteral("/exe")).symLinkTarget();
  if (!exe.isEmpty()) {
    // A program replaced on disk while running keeps its old name plus this.
    static const QString deleted = QStringLiteral(" (deleted)");
    if (exe.endsWith(deleted)) exe.chop(deleted.size());
    return exe;
  }
  QFile cmdline(procDir + QStringLiteral("/cmdline"));
  if (!cmdline.open(QIODevice::ReadOnly)) return QString();
  const QByteArray data = cmdline.read(4096);
  // Zero bytes separate the arguments, so the text before the first one is the name the process
  // was started with. Without a zero byte all of the data is taken; an empty command line gives an
  // empty name, which the caller skips.
  return QFile::decodeName(data.left(data.indexOf('\0') < 0 ? data.size() : data.indexOf('\0')));
}

}  // namespace

bool IsProcessRunning(const QString &exeName) {
  if (exeName.isEmpty()) return false;
  QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    it.next();
    bool numeric = false;
    it.fileName().toUInt(&numeric);
    // Process folders are named by their number; others, such as /proc/sys, are passed over.
    if (!numeric) continue;
    const QString exe = ProcessExecutable(it.filePath());
    if (exe.isEmpty()) continue;
    if (exe == exeName || PathFileName(exe) == exeName) return true;
  }
  return false;
}

QString GetTempFolder() {
  return AddTrailingBackslash(QDir::tempPath());
}

int RegistryReadInteger(TRegRoot root, const QString &key, const QString &valueName, int def) {
  return TZelRegistry::ReadInteger(root, key, valueName, def);
}

QString RegistryReadString(TRegRoot root, const QString &key, const QString &valueName, const QString &def) {
  return TZelRegistry::ReadString(root, key, valueName, def);
}

bool RegistryWriteInteger(TRegRoot root, const QString &key, const QString &valueName, int value) {
  return TZelRegistry::WriteInteger(root, key, valueName, value);
}

bool RegistryWriteString(TRegRoot root, const QString &key, const QString &valueName, const QString &value) {
  return TZelRegistry::WriteString(root, key, valueName, value);
}

QEvent::Type RegisterNamedEvent(const QString &name) {
  static std::mutex lock;
  static QHash<QString, int> types;
  // The lock covers lookup and insertion together. Otherwise two threads could both miss the name
  // and register two types for it.
  std::lock_guard guard(lock);
  auto found = types.constFind(name);
  if (found != types.constEnd()) return QEvent::Type(*found);
  const int type = QEvent::registerEventType();
  types.insert(name, type);
  return QEvent::Type(type);
}

QEvent::Type WM_FILE_TREE_FOCUSED_FOLDER() {
  // The static keeps the type, so the table is searched on the first call only.
  static const QEvent::Type type = RegisterNamedEvent(QStringLiteral("WM_FILE_TREE_FOCUSED_FOLDER"));
  return type;
}
