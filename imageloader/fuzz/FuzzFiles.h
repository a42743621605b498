#pragma once
// For the targets that hand their input to readers of files.

#include <QByteArray>
#include <QFile>
#include <QString>

// Replaces the file's content by bytes; a file that cannot be written stops
// the run, since every later input would test nothing.
inline void WriteFuzzFile(const QString &file, const QByteArray &bytes) {
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
    __builtin_trap();
}
