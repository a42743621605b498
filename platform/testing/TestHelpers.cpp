#include "TestHelpers.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

TScopedXdgHome::TScopedXdgHome() {
  const std::pair<const char *, QString> vars[] = {
      {"XDG_CONFIG_HOME", ConfigHome()},
      {"XDG_CONFIG_DIRS", ConfigDir()},
      {"XDG_DATA_HOME", DataHome()},
      {"XDG_CACHE_HOME", CacheHome()},
  };
  for (const auto &[name, value] : vars) {
    FSaved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    QDir().mkpath(value);
    qputenv(name, QFile::encodeName(value));
  }
}

TScopedXdgHome::~TScopedXdgHome() {
  for (const Saved &s : FSaved) {
    if (s.Had)
      qputenv(s.Name, s.Value);
    else
      qunsetenv(s.Name);
  }
}

TRunAsResult RunAsUser(int id, const QString &program, const QStringList &args, const QString &homeDir,
                       const QProcessEnvironment &extra) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), homeDir);
  env.insert(QStringLiteral("HOME"), homeDir);
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  env.insert(extra);
  p.setProcessEnvironment(env);
  p.start(QStandardPaths::findExecutable(QStringLiteral("setpriv")),
          QStringList{QStringLiteral("--reuid=%1").arg(id), QStringLiteral("--regid=%1").arg(id),
                      QStringLiteral("--clear-groups"), program} +
              args);
  p.waitForFinished(60000);
  TRunAsResult r;
  r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.Out = p.readAllStandardOutput();
  r.Err = p.readAllStandardError();
  return r;
}
