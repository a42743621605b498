#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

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

// The second process of the cross-process test: started as this very test
// program with ZEL_FILE_ACCESS_CHILD=<path>|<marker folder>, it writes the
// path until the parent has tried to read it, and leaves before main runs.
[[maybe_unused]] const bool GIsChild = [] {
  const char *spec = std::getenv("ZEL_FILE_ACCESS_CHILD");
  if (!spec) return false;
  const std::string value = spec;
  const auto bar = value.find('|');
  const std::string path = value.substr(0, bar), markers = value.substr(bar + 1);
  FileAccessMutexEnabled = true;
  TFileAccessHandle write = BeginFileWrite(QString::fromStdString(path));
  Touch(markers + "/held");
  WaitForFile(markers + "/trying");
  std::this_thread::sleep_for(300ms);
  Touch(markers + "/released");
  EndFileWrite(write);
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
  while (started < 2) std::this_thread::sleep_for(1ms);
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

  // And a reader that starts writing does not wait for itself.
  TFileAccessHandle r = BeginFileRead(path);
  TFileAccessHandle w = BeginFileWrite(path);
  EXPECT_TRUE(w);
  EndFileWrite(w);
  EndFileRead(r);
  EXPECT_EQ(FileAccessReaderCount(path), 0);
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

TEST_F(FileAccessMutex, ExcludesAcrossProcesses) {
  const QString path = File("shared.jpg");
  QTemporaryDir markers;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZEL_FILE_ACCESS_CHILD", path + '|' + markers.path());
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
  EndFileRead(read);
  ASSERT_TRUE(child.waitForFinished(10000));
  EXPECT_EQ(child.exitCode(), 0);
}
