#include "U_UnicodeUtils.h"

// ---------------------------------------------------------------------------
// Path texts

QString AddTrailingBackslash(const QString &path) {
  if (path.isEmpty() || path.endsWith(u'/')) return path;
  return path + u'/';
}

QString RemoveTrailingBackslash(const QString &path) {
  if (path.size() > 1 && path.endsWith(u'/')) return path.left(path.size() - 1);
  return path;
}

QString PathFileName(const QString &path) {
  return path.mid(path.lastIndexOf(u'/') + 1);
}

QString PathFolder(const QString &path, bool withDelimiter) {
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0) return QString();
  // The root is its own folder: "" would read as "the current folder".
  if (slash == 0) return QStringLiteral("/");
  return path.left(withDelimiter ? slash + 1 : slash);
}

namespace {

// Position of the dot that starts the file name's extension, or -1.
qsizetype ExtensionDot(const QString &path) {
  for (qsizetype i = path.size() - 1; i >= 0; --i) {
    const QChar c = path.at(i);
    if (c == u'.') return i;
    if (c == u'/') break;
  }
  return -1;
}

}  // namespace

QString PathExtension(const QString &path, bool withoutDot) {
  const qsizetype dot = ExtensionDot(path);
  if (dot < 0) return QString();
  return path.mid(withoutDot ? dot + 1 : dot);
}

QString PathFileNameWithoutExt(const QString &path) {
  const QString name = PathFileName(path);
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? name : name.left(dot);
}

QString PathChangeExtension(const QString &path, const QString &newExtension) {
  const qsizetype dot = ExtensionDot(path);
  return (dot < 0 ? path : path.left(dot)) + newExtension;
}
