#pragma once
// Small helpers shared by the suite's tests.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

// How long a test waits for what must come (a window, a signal, a file, a
// thread's result) before it fails: far more than a cold, loaded machine
// needs, well within a test's time limit. A wait that expects nothing keeps
// a short time of its own.
inline constexpr int kExpectedWithinMs = 30000;

// Folder of the real-world sample files.
QString TestDataFolder();
inline QString TestDataFile(const QString &name) {
  return TestDataFolder() + QLatin1Char('/') + name;
}
// The build's own folder (build/<preset>).
QString TestBuildFolder();

// Stops a real-file test that finds no sample folder: a skip with the reason
// in a clone without it, a failure in CI (where $CI is set), so the tests
// never pass there without having run.
#define ZEL_REQUIRE_TESTDATA()                                                    \
  do {                                                                            \
    if (!QFileInfo(TestDataFolder()).isDir()) {                                   \
      if (qEnvironmentVariableIsSet("CI"))                                        \
        FAIL() << "sample folder missing: " << TestDataFolder().toStdString();    \
      GTEST_SKIP() << "sample folder missing (" << TestDataFolder().toStdString() \
                   << "): real-file cases not run";                               \
    }                                                                             \
  } while (false)

// Points $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME and
// $XDG_CONFIG_DIRS at folders inside a fresh temporary folder for the life of
// the object, and restores them afterwards.
class TScopedXdgHome {
 public:
  TScopedXdgHome();
  ~TScopedXdgHome();
  QString Path() const { return FDir.path(); }
  QString ConfigHome() const { return FDir.path() + QLatin1String("/config"); }
  QString ConfigDir() const { return FDir.path() + QLatin1String("/etc-xdg"); }
  QString DataHome() const { return FDir.path() + QLatin1String("/data"); }
  QString CacheHome() const { return FDir.path() + QLatin1String("/cache"); }

 private:
  QTemporaryDir FDir;
  struct Saved {
    const char *Name;
    QByteArray Value;
    bool Had;
  };
  std::vector<Saved> FSaved;
};

// What a program run as another user gave back.
struct TRunAsResult {
  int ExitCode = -1;  // -1 when it crashed or did not finish
  QByteArray Out, Err;
};

// Runs a program as the user and group `id`, without supplementary groups,
// through setpriv (the caller must be root; permission checks do not hold for
// root, so cases about them run this way). $XDG_RUNTIME_DIR and $HOME point
// at `homeDir`, which that user must own; leak checks are off (the sanitizer
// cannot attach to a process that changed its ids).
TRunAsResult RunAsUser(int id, const QString &program, const QStringList &args, const QString &homeDir,
                       const QProcessEnvironment &extra = {});

// Files a reader of outside data must refuse at once, each named `name` in a
// folder of its own under dir: a named pipe nobody writes to (its open would
// wait for a writer), a link to /dev/zero (it never ends) and a folder.
struct TSpecialFile {
  const char *Kind;
  QString Path;
};
std::vector<TSpecialFile> MakeSpecialFiles(const QString &dir, const QString &name);

// Files and folders named by the file system's bytes, so a name may be no
// UTF-8: no QString path made by Qt reaches such an entry, and QTemporaryDir
// cannot remove it. Each is removed (with what it holds) when the object
// goes.
class TByteNamedEntries {
 public:
  TByteNamedEntries() = default;
  TByteNamedEntries(const TByteNamedEntries &) = delete;
  TByteNamedEntries &operator=(const TByteNamedEntries &) = delete;
  ~TByteNamedEntries();
  // Writes data to folder/name; the path made, empty when it failed.
  QByteArray File(const QString &folder, const QByteArray &name, const QByteArray &data);
  // Makes the folder folder/name; the path made, empty when it failed.
  QByteArray Folder(const QString &folder, const QByteArray &name);

 private:
  std::vector<QByteArray> FPaths;
};

// Runs call on a thread of its own and waits for it to end, at most `seconds`.
// A call still running then is a failure (false): each pipe of `files` gets a
// writer that leaves at once, which ends a wait to open it, and the call gets
// as long again to return. One that still runs (reading without end) cannot
// be stopped from here: the test program ends with a message.
bool FinishesWithin(const std::function<void()> &call, const std::vector<TSpecialFile> &files = {},
                    int seconds = 30);
