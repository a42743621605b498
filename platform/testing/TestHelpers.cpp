/*
 * Prepares the surroundings a test needs and takes them back afterwards: environment variables,
 * programs run under another user id, odd files on disk and calls with a time limit. The objects
 * that change something keep a record of it, which their destructors work through. The list
 * MakeSpecialFiles returns can go straight to FinishesWithin, which uses its pipes to release a
 * call stuck in opening one.
 */
#include "TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

QString TestDataFolder() {
  return QStringLiteral(ZEL_TESTDATA_DIR);
}

QString TestBuildFolder() {
  return QStringLiteral(ZEL_BINARY_DIR);
}

TScopedXdgHome::TScopedXdgHome() {
  const std::pair<const char *, QString> vars[] = {
      {"XDG_CONFIG_HOME", ConfigHome()},
      {"XDG_CONFIG_DIRS", ConfigDir()},
      {"XDG_DATA_HOME", DataHome()},
      {"XDG_CACHE_HOME", CacheHome()},
  };
  for (const auto &[name, value] : vars) {
    // Had is kept apart from the value because qgetenv gives an empty array both for an unset
    // variable and for one set to nothing; the destructor must restore the two differently.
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
  // Inserted last, so the caller's variables win over those set above.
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

TByteNamedEntries::~TByteNamedEntries() {
  // Newest first, so an entry made inside an earlier folder goes before that folder. The error
  // code keeps remove_all from throwing out of the destructor over a failed removal.
  for (auto it = FPaths.rbegin(); it != FPaths.rend(); ++it) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(it->toStdString()), ec);
  }
}

QByteArray TByteNamedEntries::File(const QString &folder, const QByteArray &name, const QByteArray &data) {
  const QByteArray path = QFile::encodeName(folder) + '/' + name;
  // O_EXCL makes an existing entry a failure, so a file this object did not make is neither
  // overwritten nor listed for removal.
  const int fd = ::open(path.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return QByteArray();
  // Listed before the write, so a file left incomplete by a failed write is removed too.
  FPaths.push_back(path);
  const bool written = ::write(fd, data.constData(), size_t(data.size())) == data.size();
  // close stands first in the condition so that the descriptor is closed even after a short write.
  return ::close(fd) == 0 && written ? path : QByteArray();
}

QByteArray TByteNamedEntries::Folder(const QString &folder, const QByteArray &name) {
  const QByteArray path = QFile::encodeName(folder) + '/' + name;
  if (::mkdir(path.constData(), 0755) != 0) return QByteArray();
  FPaths.push_back(path);
  return path;
}

std::vector<TSpecialFile> MakeSpecialFiles(const QString &dir, const QString &name) {
  std::vector<TSpecialFile> files;
  for (const char *kind : {"pipe", "zero", "folder"}) {
    // All three entries share one name, so each gets a folder of its own: dir/pipe/name,
    // dir/zero/name and dir/folder/name.
    const QString folder = dir + QLatin1Char('/') + QLatin1String(kind);
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    const QByteArray native = QFile::encodeName(path);
    bool made = false;
    if (std::string(kind) == "pipe") made = ::mkfifo(native.constData(), 0600) == 0;
    if (std::string(kind) == "zero") made = ::symlink("/dev/zero", native.constData()) == 0;
    if (std::string(kind) == "folder") made = QDir().mkpath(path);
    EXPECT_TRUE(made) << kind << " " << native.constData();
    files.push_back({kind, path});
  }
  return files;
}

bool FinishesWithin(const std::function<void()> &call, const std::vector<TSpecialFile> &files, int seconds) {
  struct TState {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
  };
  auto state = std::make_shared<TState>();
  std::thread worker([call, state] {
    call();
    std::lock_guard lock(state->Lock);
    state->Finished = true;
    state->Done.notify_all();
  });
  const auto waitFor = [&](std::chrono::milliseconds time) {
    std::unique_lock lock(state->Lock);
    // The predicate covers a call that ended before the wait began, and wakeups without a cause.
    return state->Done.wait_for(lock, time, [&] { return state->Finished; });
  };
  if (waitFor(std::chrono::seconds(seconds))) {
    worker.join();
    return true;
  }
  // The call may open the pipe again and again: a writer comes and goes for
  // each open until the call ends.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    for (const TSpecialFile &file : files) {
      if (std::string(file.Kind) != "pipe") continue;
      // With O_NONBLOCK this open fails at once when nobody has the pipe open for reading, so it
      // cannot hang here. When the call is waiting in its own open, it succeeds and lets that call
      // go on.
      const int fd = ::open(QFile::encodeName(file.Path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    if (waitFor(std::chrono::milliseconds(100))) break;
    // With seconds at 30, the call has had 30 seconds alone and about 30 more with writers coming,
    // hence the doubled figure in the message.
    if (std::chrono::steady_clock::now() > giveUp) {
      std::fprintf(stderr, "a call did not return within %d seconds, nor after its pipes had writers\n",
                   2 * seconds);
      // Ends the process without running destructors: the worker is still running, and destroying
      // a joinable std::thread would call std::terminate.
      std::_Exit(1);
    }
  }
  worker.join();
  // The call did return, but only after the first time limit, so it still counts as a failure.
  return false;
}
