// The support every test stands on: each test process's private folders,
// modal windows driven without hanging, and the check that no thread is
// left running.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <omp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "AbandonableCall.h"
#include "ModalWindows.h"
#include "PrivateFolders.h"
#include "ProcessThreads.h"
#include "TestHelpers.h"
#include "ThreadsLeft.h"

namespace {

const char *const kFolderVariables[] = {"HOME",          "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                                        "XDG_DATA_HOME", "XDG_CACHE_HOME",  "XDG_RUNTIME_DIR"};

struct TCaseRun {
  int ExitCode = -1;  // -1: it crashed or did not end
  QString Out;
};

// This program run for the cases of `filter`, with `environment`.
TCaseRun RunCase(const char *filter, const QProcessEnvironment &environment) {
  QProcess p;
  p.setProcessEnvironment(environment);
  p.start(QCoreApplication::applicationFilePath(),
          {QStringLiteral("--gtest_filter=") + QLatin1String(filter)});
  TCaseRun run;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << filter << " did not end";
  } else if (p.exitStatus() == QProcess::NormalExit) {
    run.ExitCode = p.exitCode();
  }
  run.Out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
  return run;
}

}  // namespace

TEST(PrivateFolders, EachFolderIsThisProcesssOwn) {
  const QString root = qEnvironmentVariable(TPrivateFolders::kMarker);
  ASSERT_FALSE(root.isEmpty());
  struct stat st {};
  for (const char *variable : kFolderVariables) {
    const QString folder = qEnvironmentVariable(variable);
    EXPECT_EQ(QFileInfo(folder).path(), root) << variable;
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0) << variable;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << variable;
    EXPECT_EQ(st.st_uid, ::geteuid()) << variable;
  }
  // Room for a socket name in the runtime folder (108 bytes with the nul).
  EXPECT_LT(qEnvironmentVariable("XDG_RUNTIME_DIR").size(), 60);
}

// Run only as the child of the next case: prints its folders and leaves
// traces in them that must go when it ends.
TEST(PrivateFolders, Child) {
  if (!qEnvironmentVariableIsSet("ZEL_PRIVATE_FOLDERS_CHILD"))
    GTEST_SKIP() << "runs as a child of another case";
  for (const char *variable : kFolderVariables) {
    const QString folder = qEnvironmentVariable(variable);
    printf("%s=%s\n", variable, qPrintable(folder));
    ASSERT_TRUE(QDir().mkpath(folder + "/left/locked"));
    ASSERT_TRUE(QFile::setPermissions(folder + "/left", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  }
}

TEST(PrivateFolders, TwoTestProcessesShareNothingAndLeaveNothing) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZEL_PRIVATE_FOLDERS_CHILD", "1");
  // A test program started alone, as ctest starts each case, takes folders
  // of its own; one started by a test keeps those of its parent.
  QProcessEnvironment alone = env;
  alone.remove(TPrivateFolders::kMarker);
  const TCaseRun first = RunCase("PrivateFolders.Child", alone),
                 second = RunCase("PrivateFolders.Child", alone),
                 child = RunCase("PrivateFolders.Child", env);
  for (const TCaseRun *run : {&first, &second, &child}) ASSERT_EQ(run->ExitCode, 0) << run->Out.toStdString();
  for (const char *variable : kFolderVariables) {
    const QString name = QLatin1String(variable) + '=';
    const auto folderIn = [&](const QString &out) {
      for (const QString &line : out.split('\n'))
        if (line.startsWith(name)) return line.mid(name.size());
      return QString();
    };
    const QString a = folderIn(first.Out), b = folderIn(second.Out);
    ASSERT_FALSE(a.isEmpty()) << first.Out.toStdString();
    EXPECT_NE(a, b) << variable;
    EXPECT_FALSE(QFileInfo::exists(a)) << a.toStdString();
    EXPECT_EQ(folderIn(child.Out), qEnvironmentVariable(variable)) << variable;
  }
}

// A dialog that opens only after a while, as on a cold machine, is waited
// for and acted on.
TEST(ModalWatch, AWindowThatShowsLateIsWaitedFor) {
  QMessageBox box(QMessageBox::Question, "Pick", "Which?", QMessageBox::Yes | QMessageBox::No);
  QString seen;
  const int result = WithModal<QMessageBox>(
      [&] {
        QTest::qWait(300);  // the slow start being stood in for
        return box.exec();
      },
      [&](QMessageBox &b) {
        seen = b.windowTitle();
        b.button(QMessageBox::Yes)->click();
      });
  EXPECT_EQ(result, QMessageBox::Yes);
  EXPECT_EQ(seen, "Pick");
}

// Cases that fail on purpose, run only as children of the next case; each
// says that the call that showed the window came back.
TEST(ModalWatchChild, FailureWhileActing) {
  if (!qEnvironmentVariableIsSet("ZEL_MODAL_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  QDialog dialog;
  const int result = WithModal(
      dialog, [&] { return dialog.exec(); },
      [&] {
        ASSERT_TRUE(false) << "acting failed";
        dialog.accept();
      });
  printf("returned %d\n", result);
}

TEST(ModalWatchChild, WrongWindow) {
  if (!qEnvironmentVariableIsSet("ZEL_MODAL_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  QMessageBox box(QMessageBox::Warning, "Oops", "Something else", QMessageBox::Ok);
  const int result = WithModal<QFileDialog>([&] { return box.exec(); },
                                            [](QFileDialog &d) { static_cast<QDialog &>(d).accept(); }, 200);
  printf("returned %d\n", result);
}

TEST(ModalWatchChild, NoWindow) {
  if (!qEnvironmentVariableIsSet("ZEL_MODAL_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  WithModal<QFileDialog>([] {}, [](QFileDialog &d) { static_cast<QDialog &>(d).accept(); });
  printf("returned\n");
}

TEST(ModalWatchChild, NestedWindowLeftOpen) {
  if (!qEnvironmentVariableIsSet("ZEL_MODAL_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  QDialog outer;
  QMessageBox inner(QMessageBox::Question, "Nested", "Sure?", QMessageBox::Yes | QMessageBox::No, &outer);
  const int result = WithModal(
      outer, [&] { return outer.exec(); }, [&] { inner.exec(); }, 200);
  printf("returned %d\n", result);
}

// Whatever goes wrong around a modal window, the test fails with a message
// saying what, the window is closed, and the call that showed it returns.
TEST(ModalWatch, FailuresCloseWhatIsOpenAndNeverHang) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZEL_MODAL_CHILD", "1");
  const struct {
    const char *Case, *Says, *Returned;
  } cases[] = {
      {"FailureWhileActing", "acting failed", "returned 0"},  // rejected, not accepted
      {"WrongWindow", "no QFileDialog showed after 200 ms; closing QMessageBox \"Oops\": Something else",
       "returned"},
      {"NoWindow", "no QFileDialog showed", "returned"},
      {"NestedWindowLeftOpen",
       "a modal window is still open after 200 ms; closing QMessageBox \"Nested\": Sure?", "returned 0"},
  };
  for (const auto &c : cases) {
    const TCaseRun run = RunCase(qPrintable(QStringLiteral("ModalWatchChild.") + c.Case), env);
    EXPECT_EQ(run.ExitCode, 1) << c.Case << "\n" << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QLatin1String(c.Says))) << c.Case << "\n" << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QLatin1String(c.Returned))) << c.Case << "\n" << run.Out.toStdString();
  }
}

// A thread the test holds until it lets it go, named once it is made.
class THeldThread {
 public:
  explicit THeldThread(const char *name) {
    FThread = std::thread([this, name] {
      NameThisThread(name);
      std::unique_lock lock(FMutex);
      FNamed = true;
      FChanged.notify_all();
      FChanged.wait(lock, [&] { return FLetGo; });
    });
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return FNamed; });
  }
  ~THeldThread() {
    {
      std::lock_guard lock(FMutex);
      FLetGo = true;
    }
    FChanged.notify_all();
    FThread.join();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FNamed = false, FLetGo = false;
  std::thread FThread;
};

std::set<pid_t> ThreadIdsNow() {
  std::set<pid_t> ids;
  for (const TThreadOfProcess &thread : ThreadsOfProcess()) ids.insert(thread.Id);
  return ids;
}

bool Named(const std::vector<TThreadOfProcess> &threads, const std::string &name) {
  return std::any_of(threads.begin(), threads.end(), [&](const auto &t) { return t.Name == name; });
}

// A thread the suite starts is listed under its name, cut to what the
// system keeps, and counted as left running until it has ended; one that a
// library keeps by name, and one the process keeps for its run, are not
// counted (the latter unless asked).
TEST(ThreadsLeft, AThreadIsNamedUntilItEndsAndOnlyTheSuitesCount) {
  const std::set<pid_t> before = ThreadIdsNow();
  {
    THeldThread held("a name longer than fifteen");
    THeldThread library("QDBusConnection");
    std::atomic<bool> marked = false, letGo = false;
    std::thread processLong([&] {
      NameThisThread("process long");
      const TProcessThreadMark mark;
      marked = true;
      while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!marked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto left = SuiteThreadsLeft(before, std::chrono::milliseconds(50));
    EXPECT_EQ(left.size(), 1u) << ThreadNames(left);
    EXPECT_TRUE(Named(left, "a name longer t")) << ThreadNames(left);
    EXPECT_TRUE(ThreadNames(left).find("\"a name longer t\" (") == 0) << ThreadNames(left);
    const auto withProcess = SuiteThreadsLeft(before, std::chrono::milliseconds(50), true);
    EXPECT_TRUE(Named(withProcess, "process long")) << ThreadNames(withProcess);
    letGo = true;
    processLong.join();
  }
  EXPECT_TRUE(SuiteThreadsLeft(before, std::chrono::milliseconds(kExpectedWithinMs)).empty());
}

// The OpenMP runtime keeps the team of a thread that ran a parallel loop,
// under that thread's name: it is the runtime's, not the suite's.
TEST(ThreadsLeft, AnOpenMpTeamIsTheRuntimes) {
  const std::set<pid_t> before = ThreadIdsNow();
  std::atomic<int> ran = 0;
#pragma omp parallel num_threads(4)
  ran += 1;
  ASSERT_EQ(ran, 4);
  EXPECT_EQ(ThreadIdsNow().size(), before.size() + 3) << "the team is kept";
  const auto left = SuiteThreadsLeft(before, std::chrono::milliseconds(kExpectedWithinMs));
  EXPECT_TRUE(left.empty()) << ThreadNames(left);
}

// The process's services end their threads at the end of the program, the
// last one registered first, once each.
TEST(ThreadsLeft, TheProcesssThreadsEndWithItLastFirst) {
  std::vector<int> ended;
  AddProcessThreadsEnd([&] { ended.push_back(1); });
  AddProcessThreadsEnd([&] { ended.push_back(2); });
  RunProcessThreadsEnds();
  RunProcessThreadsEnds();
  EXPECT_EQ(ended, (std::vector<int>{2, 1}));
}

// Cases run only as children of the next case: one leaves a thread
// running; one leaves a thread that ends a moment after the case; one
// leaves a thread the process keeps, ended by the program's end; one gives
// up a call as it ends, which stops a moment later.
TEST(ThreadsLeftChild, LeavesAThreadRunning) {
  if (!qEnvironmentVariableIsSet("ZEL_THREADS_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  std::thread([] {
    NameThisThread("left running");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }).detach();
}

TEST(ThreadsLeftChild, LeavesAThreadThatEndsSoon) {
  if (!qEnvironmentVariableIsSet("ZEL_THREADS_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  std::thread([] {
    NameThisThread("ending soon");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }).detach();
}

TEST(ThreadsLeftChild, LeavesAThreadOfTheProcess) {
  if (!qEnvironmentVariableIsSet("ZEL_THREADS_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  struct TService {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Stop = false;
    std::thread Thread;
  };
  auto *service = new TService;  // as a process's service: never freed
  service->Thread = std::thread([service] {
    NameThisThread("service");
    const TProcessThreadMark mark;
    std::unique_lock lock(service->Mutex);
    service->Changed.wait(lock, [&] { return service->Stop; });
  });
  AddProcessThreadsEnd([service] {
    {
      std::lock_guard lock(service->Mutex);
      service->Stop = true;
    }
    service->Changed.notify_all();
    service->Thread.join();
    std::printf("service ended\n");
  });
}

TEST(ThreadsLeftChild, GivesUpACallAsItEnds) {
  if (!qEnvironmentVariableIsSet("ZEL_THREADS_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  TCallRules rules;
  rules.Watched = true;
  const auto task = TAbandonableTask::Start(
      [] {
        while (!CallCancelled()) {
          ReportCallProgress(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::printf("call stopped\n");
      },
      rules, {}, std::chrono::steady_clock::now());
  ASSERT_NE(task, nullptr);
  task->GiveUp();
}

// A case that leaves a thread running fails by its own check, naming the
// thread, and so does the program's end, before the leak check could meet
// it; a thread that ends a moment late, one the process keeps, and a call
// given up at the end fail nothing.
TEST(ThreadsLeft, ACaseThatLeavesAThreadFailsNamingIt) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZEL_THREADS_CHILD", "1");
  env.insert("ZEL_TEST_THREADS_END_WITHIN_MS", "2000");
  const TCaseRun left = RunCase("ThreadsLeftChild.LeavesAThreadRunning", env);
  EXPECT_EQ(left.ExitCode, 1) << left.Out.toStdString();
  EXPECT_TRUE(
      left.Out.contains(QStringLiteral("threads the case started still run after it: \"left running\"")))
      << left.Out.toStdString();
  EXPECT_TRUE(left.Out.contains(QStringLiteral("[  FAILED  ] ThreadsLeftChild.LeavesAThreadRunning")))
      << left.Out.toStdString();
  EXPECT_TRUE(left.Out.contains(QStringLiteral("threads still running at the end of the test program")))
      << left.Out.toStdString();
  EXPECT_FALSE(left.Out.contains(QStringLiteral("LeakSanitizer"))) << left.Out.toStdString();
  const struct {
    const char *Case, *Says;
  } passing[] = {
      {"LeavesAThreadThatEndsSoon", "[       OK ]"},
      {"LeavesAThreadOfTheProcess", "service ended"},
      {"GivesUpACallAsItEnds", "call stopped"},
  };
  for (const auto &c : passing) {
    const TCaseRun run = RunCase(qPrintable(QStringLiteral("ThreadsLeftChild.") + c.Case), env);
    EXPECT_EQ(run.ExitCode, 0) << c.Case << "\n" << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QLatin1String(c.Says))) << c.Case << "\n" << run.Out.toStdString();
  }
}
