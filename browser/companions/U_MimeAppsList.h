#pragma once
// A reader and writer of a freedesktop mimeapps.list that keeps the file as
// it is: every line we do not change stays byte for byte where it was, in
// its order, comments and blank lines included. (QSettings would split the
// MIME types at "/" into groups and rewrite the whole file.)
//
// Lookups follow GLib's key files, which gio and the desktops use: a group
// named twice is one group, and of a key given twice the last one counts.
// Keys (MIME types) compare exactly; values are ";"-separated lists of
// desktop IDs, empty items dropped.
//
// Thread contract: a value type; no shared state.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class TMimeAppsList {
 public:
  // A missing file reads as empty and answers true; false (with the reason)
  // when the file exists but cannot be read.
  bool Load(const QString &path, QString *error = nullptr);
  // Replaces the file atomically; the folder is made when missing.
  bool Save(const QString &path, QString *error = nullptr) const;

  void SetBytes(const QByteArray &bytes);
  QByteArray Bytes() const;

  // The list of a key, empty when the key is missing.
  QStringList Values(const QString &group, const QString &key) const;
  bool HasKey(const QString &group, const QString &key) const { return KeyLine(group, key) >= 0; }
  // Sets the list in place of the key's line (earlier repeats of the key are
  // removed), or adds the key at the end of its group, or the group at the
  // end of the file. An empty list removes the key.
  void SetValues(const QString &group, const QString &key, const QStringList &values);
  void RemoveKey(const QString &group, const QString &key);

 private:
  // The group a line opens, or a null string when it opens none.
  static QString GroupOf(const QByteArray &line);
  // The key of a "key=value" line, a null string when it is none.
  static QString KeyOf(const QByteArray &line);
  int KeyLine(const QString &group, const QString &key) const;
  QList<int> KeyLines(const QString &group, const QString &key) const;

  QList<QByteArray> FLines;   // without their line ends
  bool FFinalNewline = true;  // whether the last line ended with one
};
