#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "NamedLock.h"

namespace {

std::string UniqueName(const char *what) {
  return std::string("test/") + what + "/" + std::to_string(::getpid()) + "/" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Starts a child that takes the lock (shared or not), tells the parent
// through a pipe and then waits to be killed.
pid_t ChildHolding(const std::string &name, bool shared) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    TNamedLock lock(name);
    const bool ok = shared ? lock.lock_shared() : lock.lock();
    const char c = ok ? 'y' : 'n';
    if (::write(fds[1], &c, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char c = 0;
  const bool got = ::read(fds[0], &c, 1) == 1 && c == 'y';
  ::close(fds[0]);
  if (!got) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

}  // namespace

TEST(NamedLock, ExclusiveAndSharedInOneProcess) {
  const std::string name = UniqueName("inproc");
  TNamedLock a(name), b(name), c(name);
  ASSERT_TRUE(a.lock_shared());
  EXPECT_TRUE(b.try_lock_shared()) << "readers share";
  EXPECT_FALSE(c.try_lock()) << "a writer waits for readers";
  a.unlock();
  EXPECT_FALSE(c.try_lock());
  b.unlock();
  EXPECT_TRUE(c.try_lock());
  EXPECT_FALSE(a.try_lock_shared()) << "a reader waits for the writer";
  EXPECT_FALSE(a.try_lock_for(30, true));

  std::atomic<bool> got{false};
  std::thread t([&] {
    got = a.try_lock_for(5000, true);
    a.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.unlock();
  t.join();
  EXPECT_TRUE(got);

  TNamedLock other(name + "-other");
  EXPECT_TRUE(other.try_lock()) << "other names are independent";
}

TEST(NamedLock, LockFilesStayInTheLockFolder) {
  for (const std::string &name : std::vector<std::string>{"/home/u/Pictures/a.jpg", "../../etc/passwd", std::string(500, 'x'), "\n\t"}) {
    const std::string file = TNamedLock::LockFileFor(name);
    EXPECT_EQ(file.rfind(TNamedLock::LockFolder() + "/", 0), 0u) << file;
    EXPECT_EQ(file.find('/', TNamedLock::LockFolder().size() + 1), std::string::npos) << file;
    EXPECT_LT(file.size(), TNamedLock::LockFolder().size() + 120);
  }
  EXPECT_NE(TNamedLock::LockFileFor("a/b"), TNamedLock::LockFileFor("a_b"));
}

TEST(NamedLock, ExcludesAcrossProcessesAndIsFreedWhenTheHolderIsKilled) {
  const std::string name = UniqueName("xproc");
  const pid_t writer = ChildHolding(name, false);
  ASSERT_GT(writer, 0);
  TNamedLock mine(name);
  EXPECT_FALSE(mine.try_lock());
  EXPECT_FALSE(mine.try_lock_shared());

  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  EXPECT_TRUE(mine.try_lock_for(5000)) << "the kernel frees the dead holder's lock";
  mine.unlock();

  const pid_t reader = ChildHolding(name, true);
  ASSERT_GT(reader, 0);
  EXPECT_TRUE(mine.try_lock_shared()) << "shared with another process's reader";
  mine.unlock();
  EXPECT_FALSE(mine.try_lock()) << "a writer waits for another process's reader";
  ::kill(reader, SIGKILL);
  ::waitpid(reader, nullptr, 0);
  EXPECT_TRUE(mine.try_lock_for(5000));
}
