#pragma once
// Reads an ini file with Python's configparser (encoding "utf-16"), the way
// translators' scripts read our locale files.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <optional>

// The values at "Section/key" (key in any case), in order; nullopt when
// python3 is missing; an error text in `error` when Python failed.
inline std::optional<QStringList> ReadWithConfigparser(const QString &path, const QStringList &sectionKeys,
                                                       QString &error) {
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) return std::nullopt;
  QProcess proc;
  proc.start(python,
             QStringList{QStringLiteral("-c"),
                         QStringLiteral("import configparser,sys\n"
                                        "c=configparser.ConfigParser(interpolation=None)\n"
                                        "c.read(sys.argv[1],encoding='utf-16')\n"
                                        "v=[c[a.split('/')[0]][a.split('/')[1]] for a in sys.argv[2:]]\n"
                                        "sys.stdout.buffer.write('\\x1f'.join(v).encode('utf-8'))"),
                         path} +
                 sectionKeys);
  if (!proc.waitForFinished(20000) || proc.exitCode() != 0) {
    error = QString::fromUtf8(proc.readAllStandardError());
    return QStringList();
  }
  return QString::fromUtf8(proc.readAllStandardOutput()).split(QChar(0x1f));
}
