#include "TestHelpers.h"

#include <QDir>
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
