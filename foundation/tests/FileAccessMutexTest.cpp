#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <future>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AbandonableCall.h"
#include "FileNameText.h"
#include "ProcessProbes.h"
#include "U_FileAccessMutex.h"

using namespace std::chrono_literals;

namespace {

bool Exists(const std::string &path) {
  return ::access(path.c_str(), F_OK) == 0;
}
void Touch(const std::string &path) {
  ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0600));
}

bool WaitForFile(const std::string &path) {
  for (int i = 0; i < 1000 && !Exists(path); ++i) std::this_thread::sleep_for(10ms);
  return Exists(path);
}

// The second process of the cross-process tests: started as this very test
// program with ZEL_FILE_ACCESS_CHILD=<path>|<marker folder>, it writes the
// path until the parent has tried to read it, and a moment more, and leaves
// before main runs. With ZEL_FILE_ACCESS_STOPPED in its place, it stops
// itself once it holds the write (as a zeltool stopped with Ctrl+Z) and
// does the rest once it goes on.
[[maybe_unused]] const bool GIsChild = [] {
  const char *spec = std::getenv("ZEL_FILE_ACCESS_CHILD");
  const char *stopping = std::getenv("ZEL_FILE_ACCESS_STOPPED");
  if (!spec && !stopping) return false;
  const std::string value = spec ? spec : stopping;
  const auto bar = value.find('|');
  const std::string path = value.substr(0, bar), markers = value.substr(bar + 1);
  FileAccessMutexEnabled = true;
  TFileAccessHandle write = BeginFileWrite(QString::fromStdString(path));
  Touch(markers + "/held");
  if (stopping) ::raise(SIGSTOP);
  WaitForFile(markers + "/trying");
  std::this_thread::sleep_for(300ms);
  Touch(markers + "/released");
  EndFileWrite(write);
  std::_Exit(0);
}();

int ReadCounter(const std::string &path) {
  char text[32] = {};
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return n > 0 ? std::atoi(text) : 0;
}

void WriteCounter(const std::string &path, int value) {
  const std::string text = std::to_string(value);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) std::_Exit(3);
  ::close(fd);
}

// The processes of the increment test: started with
// ZEL_FILE_ACCESS_INCREMENT=<path>|<count>, each adds one to the number in
// the file count times. Each step reads under a read lock and asks for the
// write lock while still reading, as code that decides from what it read
// does; a refused write makes it start over with the write lock.
[[maybe_unused]] const bool GIsIncrementer = [] {
  const char *spec = std::getenv("ZEL_FILE_ACCESS_INCREMENT");
  if (!spec) return false;
  const std::string value = spec;
  const auto bar = value.find('|');
  const std::string path = value.substr(0, bar);
  const int count = std::atoi(value.c_str() + bar + 1);
  FileAccessMutexEnabled = true;
  const QString file = QString::fromStdString(path);
  for (int i = 0; i < count; ++i) {
    TFileAccessHandle read = BeginFileRead(file);
    int counter = ReadCounter(path);
    TFileAccessHandle write = BeginFileWrite(file);
    if (write.Refused()) {
      read.End();
      write = BeginFileWrite(file);
      counter = ReadCounter(path);
    }
    WriteCounter(path, counter + 1);
  }
  std::_Exit(0);
}();

class FileAccessMutex : public ::testing::Test {
 protected:
  void SetUp() override { FileAccessMutexEnabled = true; }
  void TearDown() override { FileAccessMutexEnabled = false; }
  QString File(const char *name) const { return FDir.path() + '/' + name; }

  QTemporaryDir FDir;
};

// Runs fn on a thread of its own; the future is ready when it has returned.
template <typename Fn>
std::future<void> Start(Fn fn) {
  return std::async(std::launch::async, std::move(fn));
}

bool Ready(std::future<void> &f, std::chrono::milliseconds wait) {
  return f.wait_for(wait) == std::future_status::ready;
}

}  // namespace

TEST(FileAccessMutexOff, DoesNothing) {
  ASSERT_FALSE(FileAccessMutexEnabled);
  TFileAccessHandle read = BeginFileRead("/tmp/x.jpg");
  EXPECT_FALSE(read);
  EXPECT_EQ(FileAccessReaderCount("/tmp/x.jpg"), 0);
  TFileAccessHandle write = BeginFileWrite("/tmp/x.jpg");
  EXPECT_FALSE(write);
  EndFileRead(read);
  EndFileWrite(write);
}

TEST_F(FileAccessMutex, TwoReadersHoldOffAWriter) {
  const QString path = File("thumb.jpg");
  std::promise<void> end1, end2;
  std::atomic<int> started{0};
  auto reader = [&](std::promise<void> &end) {
    return Start([&, path] {
      TFileAccessHandle h = BeginFileRead(path);
      ++started;
      end.get_future().wait();
      EndFileRead(h);
    });
  };
  auto r1 = reader(end1), r2 = reader(end2);
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       started < 2 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
  if (started < 2) {
    end1.set_value();  // lets the readers end, so the test can
    end2.set_value();
    FAIL() << "the two readers did not both get in";
  }
  EXPECT_EQ(FileAccessReaderCount(path), 2);

  std::atomic<bool> writing{false};
  auto writer = Start([&] {
    TFileAccessHandle h = BeginFileWrite(path);
    writing = true;
  });
  EXPECT_FALSE(Ready(writer, 100ms));
  end1.set_value();
  r1.wait();
  EXPECT_FALSE(Ready(writer, 50ms));
  EXPECT_FALSE(writing);
  end2.set_value();
  EXPECT_TRUE(Ready(writer, 5s));
  EXPECT_TRUE(writing);
  EXPECT_EQ(FileAccessReaderCount(path), 0);
}

TEST_F(FileAccessMutex, AReaderWaitsForTheWriter) {
  const QString path = File("thumb.jpg");
  TFileAccessHandle write = BeginFileWrite(path);
  ASSERT_TRUE(write);
  auto reader = Start([&] { TFileAccessHandle h = BeginFileRead(path); });
  EXPECT_FALSE(Ready(reader, 100ms));
  EndFileWrite(write);
  EXPECT_TRUE(Ready(reader, 5s));
}

TEST_F(FileAccessMutex, OtherPathsAreNotDelayed) {
  TFileAccessHandle read = BeginFileRead(File("a.jpg"));
  TFileAccessHandle write = BeginFileWrite(File("b.jpg"));
  auto otherWriter = Start([&] { TFileAccessHandle h = BeginFileWrite(File("c.jpg")); });
  auto otherReader = Start([&] { TFileAccessHandle h = BeginFileRead(File("a.jpg")); });
  EXPECT_TRUE(Ready(otherWriter, 5s));
  EXPECT_TRUE(Ready(otherReader, 5s));
}

TEST_F(FileAccessMutex, OneThreadMayReadWhatItWrites) {
  const QString path = File("thumb.jpg");
  TFileAccessHandle write = BeginFileWrite(path);
  TFileAccessHandle nested = BeginFileWrite(path);
  TFileAccessHandle read = BeginFileRead(path);
  EXPECT_EQ(FileAccessReaderCount(path), 1);
  EndFileWrite(nested);
  EndFileWrite(write);
  // The read still holds: another writer waits for it, another reader does not.
  auto writer = Start([&] { TFileAccessHandle h = BeginFileWrite(path); });
  auto reader = Start([&] { TFileAccessHandle h = BeginFileRead(path); });
  EXPECT_TRUE(Ready(reader, 5s));
  EXPECT_FALSE(Ready(writer, 100ms));
  EndFileRead(read);
  EXPECT_TRUE(Ready(writer, 5s));

  // A reader cannot start writing: that write is refused at once (neither
  // waiting for itself nor letting another writer in between), and its read
  // goes on.
  TFileAccessHandle r = BeginFileRead(path);
  TFileAccessHandle w = BeginFileWrite(path);
  EXPECT_FALSE(w);
  EXPECT_TRUE(w.Refused());
  EXPECT_EQ(FileAccessReaderCount(path), 1);
  auto other = Start([&] { TFileAccessHandle h = BeginFileWrite(path); });
  EXPECT_FALSE(Ready(other, 100ms));
  EndFileRead(r);
  EXPECT_TRUE(Ready(other, 5s));
  EXPECT_EQ(FileAccessReaderCount(path), 0);
  TFileAccessHandle after = BeginFileWrite(path);
  EXPECT_TRUE(after);
}

TEST_F(FileAccessMutex, EndingAWriteUnderAReadLetsNoWaitingWriterIn) {
  // The writer is already waiting when the write ends: the exclusive hold
  // becomes a shared one in one step (the record lock is converted on the
  // same open file description), so the waiting writer never gets between
  // the two, while other readers may come in at once.
  const QString path = File("downgrade.jpg");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    TFileAccessHandle write = BeginFileWrite(path);
    TFileAccessHandle read = BeginFileRead(path);
    std::atomic<bool> readStillHeld{true}, sawRead{true};
    auto writer = Start([&] {
      TFileAccessHandle h = BeginFileWrite(path);
      sawRead = readStillHeld.load();
    });
    EXPECT_FALSE(Ready(writer, 30ms));
    EndFileWrite(write);
    EXPECT_FALSE(Ready(writer, 30ms));
    auto reader = Start([&] { TFileAccessHandle h = BeginFileRead(path); });
    EXPECT_TRUE(Ready(reader, 5s));
    readStillHeld = false;
    EndFileRead(read);
    EXPECT_TRUE(Ready(writer, 5s));
    EXPECT_FALSE(sawRead.load()) << "the writer came in while the read was held";
  }
}

TEST_F(FileAccessMutex, OneKeyPerFileWhateverItsSpelling) {
  ASSERT_TRUE(QDir(FDir.path()).mkdir("sub"));
  const QString saved = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(FDir.path()));
  TFileAccessHandle a = BeginFileRead(File("sub/x.jpg"));
  TFileAccessHandle b = BeginFileRead("sub/../sub/x.jpg");
  TFileAccessHandle c = BeginFileRead("./sub//x.jpg");
  TFileAccessHandle upper = BeginFileRead(File("sub/X.JPG"));
  QDir::setCurrent(saved);
  EXPECT_EQ(FileAccessReaderCount(File("sub/x.jpg")), 3);
  EXPECT_EQ(FileAccessReaderCount(File("sub/X.JPG")), 1);
  EXPECT_EQ(FileAccessKey(File("sub/../sub/x.jpg")), FileAccessKey(File("sub/x.jpg")));

  // A writer with another spelling of the same file still waits for the readers.
  auto writer = Start([&] { TFileAccessHandle h = BeginFileWrite(File("sub/./x.jpg")); });
  EXPECT_FALSE(Ready(writer, 100ms));
  a.End();
  b.End();
  c.End();
  EXPECT_TRUE(Ready(writer, 5s));
}

namespace {

// A private runtime folder of its own for a second process (a cron job's,
// or one given by hand), beside the test's.
struct TOtherRuntimeFolder {
  QTemporaryDir Dir;
  TOtherRuntimeFolder() { ::chmod(QFile::encodeName(Dir.path()).constData(), 0700); }
};

}  // namespace

TEST_F(FileAccessMutex, ExcludesAcrossProcesses) {
  // The other process sees the test's runtime folder, another one, or none
  // at all; the file exists, or the write is to create it. A name alone is
  // only known to processes that share a runtime folder; a file is locked
  // itself, whatever the process sees.
  struct Case {
    const char *what;
    enum { Same, Other, Unset } runtime;
    bool exists;
  } const cases[] = {
      {"same runtime folder, new file", Case::Same, false},
      {"same runtime folder", Case::Same, true},
      {"another runtime folder", Case::Other, true},
      {"no runtime folder", Case::Unset, true},
  };
  // The suite's holders are waited for to their end, however short the wait
  // another program's lock is given: the file tells them apart.
  SetFileAccessOtherProgramWait(0ms);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = File(c.exists ? "shared.jpg" : "new.jpg");
    if (c.exists) Touch(path.toStdString());
    QTemporaryDir markers;
    TOtherRuntimeFolder runtime;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEL_FILE_ACCESS_CHILD", path + '|' + markers.path());
    if (c.runtime == Case::Other) env.insert("XDG_RUNTIME_DIR", runtime.Dir.path());
    if (c.runtime == Case::Unset) env.remove("XDG_RUNTIME_DIR");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForStarted());
    const std::string m = markers.path().toStdString();
    ASSERT_TRUE(WaitForFile(m + "/held"));

    Touch(m + "/trying");
    TFileAccessHandle read = BeginFileRead(path);
    // Only the other process's end of its write let the read in.
    EXPECT_TRUE(Exists(m + "/released"));
    EXPECT_FALSE(read.HeldElsewhere());
    EndFileRead(read);
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitCode(), 0);
  }
  SetFileAccessOtherProgramWait(kDefaultFileAccessOtherProgramWait);
}

TEST_F(FileAccessMutex, ProcessesThatReadThenWriteLoseNoIncrement) {
  // Processes that share the runtime folder, on a file they make; and
  // processes that each see a runtime folder of their own (a cron job, the
  // desktop, a script), on a file that exists.
  for (const bool ownRuntimeFolders : {false, true}) {
    SCOPED_TRACE(ownRuntimeFolders ? "own runtime folders" : "one runtime folder");
    const QString path = File(ownRuntimeFolders ? "counter2" : "counter");
    if (ownRuntimeFolders) WriteCounter(path.toStdString(), 0);
    constexpr int kProcesses = 4, kSteps = 40;
    std::vector<std::unique_ptr<QProcess>> children;
    std::vector<std::unique_ptr<TOtherRuntimeFolder>> runtimes;
    for (int i = 0; i < kProcesses; ++i) {
      auto child = std::make_unique<QProcess>();
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("ZEL_FILE_ACCESS_INCREMENT", path + '|' + QString::number(kSteps));
      if (ownRuntimeFolders) {
        runtimes.push_back(std::make_unique<TOtherRuntimeFolder>());
        env.insert("XDG_RUNTIME_DIR", runtimes.back()->Dir.path());
      }
      child->setProcessEnvironment(env);
      child->setProcessChannelMode(QProcess::ForwardedChannels);
      child->start(QCoreApplication::applicationFilePath(), {});
      ASSERT_TRUE(child->waitForStarted());
      children.push_back(std::move(child));
    }
    for (auto &child : children) {
      ASSERT_TRUE(child->waitForFinished(60000));
      EXPECT_EQ(child->exitCode(), 0);
    }
    EXPECT_EQ(ReadCounter(path.toStdString()), kProcesses * kSteps);
  }
}

namespace {

// A new file made beside the old one, locked as the safe writer locks its
// new content, and put in the old one's place.
int ReplaceLocked(const QString &path, const char *content) {
  const std::string temp = (path + ".new").toStdString();
  const int fd = ::open(temp.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, content, std::strlen(content)) < 0 ||
      ::rename(temp.c_str(), path.toStdString().c_str()) != 0)
    ADD_FAILURE() << "cannot replace " << path.toStdString();
  return fd;
}

dev_t DeviceOf(const QString &path) {
  struct stat st {};
  ::stat(path.toStdString().c_str(), &st);
  return st.st_dev;
}
ino_t InodeOf(const QString &path) {
  struct stat st {};
  ::stat(path.toStdString().c_str(), &st);
  return st.st_ino;
}

}  // namespace

TEST_F(FileAccessMutex, TheLockFollowsTheFileThatTakesTheName) {
  // Readers here look through another runtime folder: only the lock of the
  // file itself keeps them out.
  const QString path = File("photo.jpg");
  WriteCounter(path.toStdString(), 1);
  TFileAccessHandle write = BeginFileWrite(path);
  TFileIdentity held;
  EXPECT_EQ(FileAccessWrittenFile(path, &held), TWrittenFile::Locked);
  EXPECT_EQ(held.Inode, InodeOf(path));
  EXPECT_EQ(held.Device, DeviceOf(path));
  EXPECT_EQ(FileAccessWrittenFile(File("other.jpg")), TWrittenFile::Unknown);

  // The writer's new content takes the name, and the write holds it from
  // that instant: the old file is let go only after.
  const int fd = ReplaceLocked(path, "2");
  FileAccessAdoptReplacement(path, fd);
  ::close(fd);
  EXPECT_EQ(FileAccessWrittenFile(path, &held), TWrittenFile::Locked);
  EXPECT_EQ(held.Inode, InodeOf(path));

  TOtherRuntimeFolder runtime;
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.Dir.path()));
  std::atomic<int> seen{0};
  auto reader = Start([&] {
    TFileAccessHandle h = BeginFileRead(path);
    seen = ReadCounter(path.toStdString());
  });
  EXPECT_FALSE(Ready(reader, 100ms));
  // A writer that replaces the file without handing its write over: who
  // waited for the old file locks the one the name leads to now.
  const int plain = ReplaceLocked(path, "3");
  ::close(plain);
  EndFileWrite(write);
  EXPECT_TRUE(Ready(reader, 5s));
  EXPECT_EQ(seen, 3);
  qputenv("XDG_RUNTIME_DIR", saved);

  // A name that leads to no file: a write to create it knows that.
  TFileAccessHandle create = BeginFileWrite(File("new.jpg"));
  EXPECT_EQ(FileAccessWrittenFile(File("new.jpg")), TWrittenFile::Missing);
}

TEST_F(FileAccessMutex, AWriteThatWaitsTooLongGivesUp) {
  const QString path = File("busy.jpg");
  WriteCounter(path.toStdString(), 1);
  TFileAccessHandle held = BeginFileWrite(path);
  auto other = Start([&] {
    TFileAccessHandle h = BeginFileWriteWithin(path, 50);
    EXPECT_FALSE(h);
    EXPECT_TRUE(h.TimedOut());
    EXPECT_FALSE(h.Refused());
  });
  EXPECT_TRUE(Ready(other, 5s));
  EndFileWrite(held);
  auto later = Start([&] {
    TFileAccessHandle h = BeginFileWriteWithin(path, 5000);
    EXPECT_TRUE(h);
    EXPECT_FALSE(h.TimedOut());
  });
  EXPECT_TRUE(Ready(later, 10s));
  EXPECT_EQ(FileAccessReaderCount(path), 0);
}

namespace {

// What the waits told, in order.
struct TToldWaits {
  std::mutex Lock;
  std::vector<std::pair<TFileAccessWaitEvent, QString>> Told;  // event, holder
  TToldWaits() {
    SetFileAccessWaitNotice([this](const QString &, TFileAccessWaitEvent event, const QString &holder) {
      std::lock_guard g(Lock);
      Told.emplace_back(event, holder);
    });
  }
  ~TToldWaits() { SetFileAccessWaitNotice(nullptr); }
  int Count(TFileAccessWaitEvent event, const QString &holder) {
    std::lock_guard g(Lock);
    return int(std::count(Told.begin(), Told.end(), std::make_pair(event, holder)));
  }
};

struct TOtherProgramWait {
  explicit TOtherProgramWait(std::chrono::milliseconds wait) { SetFileAccessOtherProgramWait(wait); }
  ~TOtherProgramWait() { SetFileAccessOtherProgramWait(kDefaultFileAccessOtherProgramWait); }
};

}  // namespace

// Another program keeps the photo locked (flock -x photo.jpg sleep ...),
// beside a photo nobody holds. A wait for it ends as soon as the waiting
// call is given up, and counts meanwhile as waiting for work not its own;
// past the wait another program is given, a write gives up naming the
// program, and a read goes on without the file's lock, the first of them
// told so; the free photo is had at once throughout. Once the program ends,
// the photo is locked again as ever.
TEST_F(FileAccessMutex, AnotherProgramsLockIsWaitedForInSlicesAndForABoundedTime) {
  const QString held = File("held.jpg"), free = File("free.jpg");
  WriteCounter(held.toStdString(), 1);
  WriteCounter(free.toStdString(), 2);
  TOtherProgramsLock other(held);
  if (!other.Holds()) GTEST_SKIP() << "flock (util-linux) did not take the lock";
  const QString holder = QStringLiteral("%1, process %2").arg(IsolatedText("flock")).arg(other.Pid());
  TToldWaits told;
  {
    // A long wait, given up from outside.
    const TOtherProgramWait wait(600s);
    TCallRules rules;
    rules.Watched = true;
    auto ended = std::make_shared<std::atomic<int>>(0);  // 1: cancelled, holding nothing
    const auto task = TAbandonableTask::Start(
        [ended, held] {
          TFileAccessHandle write = BeginFileWrite(held);
          ended->store(write.Cancelled() && !write && !write.HeldElsewhere() ? 1 : 2);
        },
        rules, [](TCallEnd) {}, std::chrono::steady_clock::now() + 30s);
    ASSERT_TRUE(task);
    EXPECT_TRUE(WaitUntil([&] { return task->Waiting(); })) << "the wait does not count as waiting";
    TFileAccessHandle elsewhere = BeginFileWrite(free);
    EXPECT_TRUE(elsewhere) << "another photo is held up";
    elsewhere.End();
    EXPECT_TRUE(WaitUntil([&] { return told.Count(TFileAccessWaitEvent::WaitsForOtherProgram, holder) == 1; }));
    task->GiveUp();
    EXPECT_TRUE(WaitUntil([&] { return ended->load() != 0; }));
    EXPECT_EQ(ended->load(), 1);
    EXPECT_TRUE(WaitUntil([] { return AbandonableCallsRunning() == 0; }));
  }
  const TOtherProgramWait wait(300ms);
  TFileAccessHandle write = BeginFileWrite(held);
  EXPECT_FALSE(write);
  EXPECT_TRUE(write.HeldElsewhere());
  EXPECT_TRUE(write.FirstHeldElsewhere());
  EXPECT_EQ(write.Holder(), holder);
  EXPECT_EQ(FileHeldElsewhereText(held, write.Holder()),
            IsolatedText(held) + " is locked by another program (" + holder +
                "), which did not let go of it within 0.3 s");
  TFileAccessHandle read = BeginFileRead(held);
  EXPECT_TRUE(read);
  EXPECT_TRUE(read.HeldElsewhere());
  EXPECT_FALSE(read.FirstHeldElsewhere()) << "told twice";
  EXPECT_EQ(FileAccessReaderCount(held), 1);
  read.End();
  EXPECT_TRUE(FileAccessHeldElsewhereFor(held).has_value());
  EXPECT_FALSE(FileAccessHeldElsewhereFor(free).has_value());
  EXPECT_EQ(told.Count(TFileAccessWaitEvent::GivesUp, holder), 1);
  EXPECT_EQ(told.Count(TFileAccessWaitEvent::ReadsWithoutLock, holder), 1);

  other.Let();
  write = BeginFileWrite(held);
  EXPECT_TRUE(write);
  EXPECT_FALSE(write.HeldElsewhere());
  EXPECT_EQ(FileAccessWrittenFile(held), TWrittenFile::Locked);
  write.End();
  EXPECT_FALSE(FileAccessHeldElsewhereFor(held).has_value());
}

// A process of the suite stopped while it writes a photo (Ctrl+Z on a
// zeltool) makes no progress: it is waited for as another program is and
// named as stopped; a write gives up and a read goes on without the file's
// lock. Once it goes on, it is the suite's again, waited for to its end
// however short the wait another program is given.
TEST_F(FileAccessMutex, AStoppedProcessOfTheSuiteIsWaitedForAsAnotherProgram) {
  const QString path = File("stopped.jpg");
  WriteCounter(path.toStdString(), 1);
  const TOtherProgramWait wait(300ms);
  TToldWaits told;
  QTemporaryDir markers;
  const std::string m = markers.path().toStdString();
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZEL_FILE_ACCESS_STOPPED", path + '|' + markers.path());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(), {});
  ASSERT_TRUE(child.waitForStarted());
  const auto cleanup = qScopeGuard([&] {
    if (child.state() == QProcess::NotRunning) return;
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(10000);
  });
  ASSERT_TRUE(WaitForFile(m + "/held"));
  ASSERT_TRUE(WaitUntil([&] { return ProcessStopped(child.processId()); }));
  const QString stopped = QStringLiteral(", process %1, stopped").arg(child.processId());

  TFileAccessHandle write = BeginFileWrite(path);
  EXPECT_FALSE(write);
  EXPECT_TRUE(write.HeldElsewhere());
  EXPECT_TRUE(write.Holder().endsWith(stopped)) << write.Holder().toStdString();
  TFileAccessHandle read = BeginFileRead(path);
  EXPECT_TRUE(read);
  EXPECT_TRUE(read.HeldElsewhere());
  read.End();
  EXPECT_TRUE(FileAccessHeldElsewhereFor(path).has_value());
  EXPECT_EQ(told.Count(TFileAccessWaitEvent::GivesUp, write.Holder()), 1);

  SetFileAccessOtherProgramWait(0ms);
  ASSERT_EQ(::kill(pid_t(child.processId()), SIGCONT), 0);
  Touch(m + "/trying");
  write = BeginFileWrite(path);
  EXPECT_TRUE(write);
  EXPECT_FALSE(write.HeldElsewhere());
  EXPECT_TRUE(Exists(m + "/released")) << "the write did not wait for the suite's hold to end";
  write.End();
  ASSERT_TRUE(child.waitForFinished(10000));
  EXPECT_EQ(child.exitCode(), 0);
}

// A command's holds on several files: taken all or none, whatever the order
// they are asked for in; a file another program keeps locked refuses them
// all, naming the program, and leaves the others free at once.
TEST_F(FileAccessMutex, ACommandHoldsAllItsFilesOrNone) {
  const QString a = File("a.jpg"), b = File("b.xmp"), c = File("c.jpg");
  for (const QString &f : {a, b, c}) WriteCounter(f.toStdString(), 1);
  const TOtherProgramWait wait(200ms);
  {
    TOtherProgramsLock other(b);
    if (!other.Holds()) GTEST_SKIP() << "flock (util-linux) did not take the lock";
    TCommandFileHolds holds;
    holds.Add(c, true);
    holds.Add(b, false);
    holds.Add(a, false);
    holds.Add(a, true);  // once, for writing
    QString why;
    EXPECT_FALSE(holds.Begin(why));
    EXPECT_EQ(why, IsolatedText(b) + " is locked by another program (" + IsolatedText("flock") +
                       QStringLiteral(", process %1").arg(other.Pid()) +
                       "), which did not let go of it within 0.2 s");
    for (const QString &f : {a, c}) {
      auto free = Start([f] { EXPECT_TRUE(BeginFileWriteWithin(f, 0)) << f.toStdString() << " is still held"; });
      EXPECT_TRUE(Ready(free, 5s));
    }
  }
  TCommandFileHolds holds;
  holds.Add(c, true);
  holds.Add(a, true);
  holds.Add(b, false);
  QString why;
  ASSERT_TRUE(holds.Begin(why)) << why.toStdString();
  EXPECT_EQ(FileAccessWrittenFile(a), TWrittenFile::Locked);
  EXPECT_EQ(FileAccessReaderCount(b), 1);
  auto busy = Start([a] {
    TFileAccessHandle h = BeginFileWriteWithin(a, 50);
    EXPECT_TRUE(h.TimedOut());
    EXPECT_TRUE(h.Holder().isEmpty()) << "a thread of this process is named as another program";
  });
  EXPECT_TRUE(Ready(busy, 5s));
  holds.End();
  EXPECT_EQ(FileAccessReaderCount(b), 0);
}
