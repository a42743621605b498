/*
 * Holds a mimeapps.list as raw lines and edits single keys in place. SetBytes and Bytes are exact
 * inverses, so an unedited list gives back the bytes it was loaded from, and a caller can compare
 * them to see whether anything changed. Lookups parse the lines anew through GroupOf and KeyOf;
 * there is no index to keep in step with FLines. Changes stay in memory until Save.
 */
#include "U_MimeAppsList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "RegularFile.h"
#include "UnicodeIniFile.h"

namespace {
constexpr qint64 kMaxFileSize = qint64(16) << 20;
}  // namespace

bool TMimeAppsList::Load(const QString &path, QString *error) {
  if (!QFileInfo::exists(path)) {
    SetBytes({});
    return true;
  }
  QByteArray bytes;
  if (!ReadRegularFile(path, bytes, kMaxFileSize, error)) return false;
  SetBytes(bytes);
  return true;
}

bool TMimeAppsList::Save(const QString &path, QString *error) const {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    if (error) *error = QStringLiteral("cannot make the folder of ") + path;
    return false;
  }
  return AtomicWriteFile(path, Bytes(), error);
}

void TMimeAppsList::SetBytes(const QByteArray &bytes) {
  FLines = bytes.split('\n');
  // "a\nb\n" splits into a, b and an empty tail that is no line.
  FFinalNewline = bytes.isEmpty() || bytes.endsWith('\n');
  // Empty input splits into one empty item, which goes here too, leaving no lines.
  if (FFinalNewline) FLines.removeLast();
}

QByteArray TMimeAppsList::Bytes() const {
  QByteArray out;
  for (qsizetype i = 0; i < FLines.size(); ++i) {
    out += FLines[i];
    if (i + 1 < FLines.size() || FFinalNewline) out += '\n';
  }
  return out;
}

QString TMimeAppsList::GroupOf(const QByteArray &line) {
  const QByteArray t = line.trimmed();
  // Callers tell a header from other lines by isNull(), so whatever is no header must return a
  // null string.
  if (t.size() < 2 || !t.startsWith('[') || !t.endsWith(']')) return QString();
  return QString::fromUtf8(t.mid(1, t.size() - 2));
}

QString TMimeAppsList::KeyOf(const QByteArray &line) {
  const QByteArray t = line.trimmed();
  if (t.isEmpty() || t.startsWith('#') || t.startsWith('[')) return QString();
  const qsizetype eq = t.indexOf('=');
  // Covers both a line without "=" and one with nothing before it.
  if (eq <= 0) return QString();
  return QString::fromUtf8(t.left(eq).trimmed());
}

QList<int> TMimeAppsList::KeyLines(const QString &group, const QString &key) const {
  QList<int> lines;
  bool inGroup = false;
  for (int i = 0; i < FLines.size(); ++i) {
    const QString g = GroupOf(FLines[i]);
    if (!g.isNull()) {
      // Each header switches the flag anew, so the parts of a group that appears twice are read as
      // one.
      inGroup = g == group;
      continue;
    }
    if (inGroup && KeyOf(FLines[i]) == key) lines << i;
  }
  return lines;
}

int TMimeAppsList::KeyLine(const QString &group, const QString &key) const {
  const QList<int> lines = KeyLines(group, key);
  return lines.isEmpty() ? -1 : lines.last();
}

QStringList TMimeAppsList::Values(const QString &group, const QString &key) const {
  const int line = KeyLine(group, key);
  if (line < 0) return {};
  // KeyLine returns only lines that hold a "=", so indexOf finds one.
  const QByteArray t = FLines[line].trimmed();
  const QString value = QString::fromUtf8(t.mid(t.indexOf('=') + 1));
  QStringList values;
  for (const QString &v : value.split(u';')) {
    const QString item = v.trimmed();
    if (!item.isEmpty()) values << item;
  }
  return values;
}

void TMimeAppsList::RemoveKey(const QString &group, const QString &key) {
  const QList<int> lines = KeyLines(group, key);
  for (qsizetype i = lines.size() - 1; i >= 0; --i) FLines.removeAt(lines[i]);
}

void TMimeAppsList::SetValues(const QString &group, const QString &key, const QStringList &values) {
  if (values.isEmpty()) {
    RemoveKey(group, key);
    return;
  }
  // The trailing ";" is how gio writes lists.
  const QByteArray line = key.toUtf8() + '=' + values.join(u';').toUtf8() + ';';
  QList<int> lines = KeyLines(group, key);
  if (!lines.isEmpty()) {
    // The last repeat is the one Values reads. It is replaced before the others are removed, while
    // its index still holds.
    FLines[lines.last()] = line;
    lines.removeLast();
    for (qsizetype i = lines.size() - 1; i >= 0; --i) FLines.removeAt(lines[i]);
    return;
  }
  // After the last non-blank line of the group's last appearance.
  int insertAt = -1;
  bool inGroup = false;
  for (int i = 0; i < FLines.size(); ++i) {
    const QString g = GroupOf(FLines[i]);
    if (!g.isNull()) {
      inGroup = g == group;
      if (inGroup) insertAt = i + 1;
    } else if (inGroup && !FLines[i].trimmed().isEmpty()) {
      insertAt = i + 1;
    }
  }
  if (insertAt >= 0) {
    // A file that ended without a newline gets one when the new line becomes its last.
    if (insertAt == FLines.size()) FFinalNewline = true;
    FLines.insert(insertAt, line);
    return;
  }
  FFinalNewline = true;
  // Sets the new group off with a blank line, unless the file is empty or already ends with one.
  if (!FLines.isEmpty() && !FLines.last().trimmed().isEmpty()) FLines << QByteArray();
  FLines << '[' + group.toUtf8() + ']' << line;
}
