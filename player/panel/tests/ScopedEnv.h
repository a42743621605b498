#pragma once
// Sets an environment variable for the life of the object.
#include <QByteArray>

class TScopedEnv {
 public:
  TScopedEnv(const char *name, const char *value)
      : FName(name), FHad(qEnvironmentVariableIsSet(name)), FOld(qgetenv(name)) {
    qputenv(name, value);
  }
  ~TScopedEnv() {
    if (FHad)
      qputenv(FName, FOld);
    else
      qunsetenv(FName);
  }
  TScopedEnv(const TScopedEnv &) = delete;
  TScopedEnv &operator=(const TScopedEnv &) = delete;

 private:
  const char *FName;
  bool FHad;
  QByteArray FOld;
};
