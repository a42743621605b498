/*
 * Checks a lock known by its name, taken shared or exclusively, between objects, threads and
 * processes, and the folder it lives in. Contention inside the process comes from several
 * TNamedLock objects on one name; across processes it comes from a forked child that holds the
 * lock until it is killed. The folder tests redirect XDG_RUNTIME_DIR or TMPDIR to a temporary
 * folder, and expect locking to fail wherever LockFolder gives an empty string.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "NamedLock.h"

namespace {

// The process id and the test's name keep runs and tests from contending with each other. Call it
// only inside a running test, since current_test_info() is null elsewhere.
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
    // Sent only after the lock call has returned, so a parent that reads 'y' knows the lock is
    // held.
    if (::write(fds[1], &c, 1) != 1) ::_exit(2);
    // Leaving this loop would let the child run on through the test as a second copy of the
    // parent.
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char c = 0;
  // With the parent's own write end closed, a child that dies before writing gives end of file
  // here, not an endless wait.
  const bool got = ::read(fds[0], &c, 1) == 1 && c == 'y';
  ::close(fds[0]);
  if (!got) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  // The caller now has to kill and reap this child.
  return pid;
}

}  // namespace

TEST(NamedLock, ExclusiveAndSharedInOneProcess) {
  const std::string name = UniqueName("inproc");
  // Three objects on one name count as separate holders, even within one process.
  TNamedLock a(name), b(name), c(name);
  ASSERT_TRUE(a.lock_shared());
  EXPECT_TRUE(b.try_lock_shared()) << "readers share";
  EXPECT_FALSE(c.try_lock()) << "a writer waits for readers";
  a.unlock();
  // One reader has gone but b still holds its share, so the writer is still refused.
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
  // Gives the thread time to start waiting while c holds the lock. If it starts later it finds the
  // lock free, so the result is the same either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.unlock();
  t.join();
  EXPECT_TRUE(got);

  TNamedLock other(name + "-other");
  EXPECT_TRUE(other.try_lock()) << "other names are independent";
}

namespace {

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const std::string *value) : FName(name) {
    // The old value is copied at once, because the setenv below may invalidate the pointer from
    // getenv.
    if (const char *old = std::getenv(name)) FOld = old, FHad = true;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (FHad) ::setenv(FName, FOld.c_str(), 1);
    else ::unsetenv(FName);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char *FName;
  std::string FOld;
  // Tells a variable that was unset from one that was empty, so the destructor restores the right
  // state.
  bool FHad = false;
};

// Hidden and system entries count too, so a leftover file with a dot name would not be missed.
size_t EntriesIn(const std::string &folder) {
  const QDir dir(QString::fromStdString(folder));
  return size_t(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size());
}

}  // namespace

TEST(NamedLock, TakingManyNamesLeavesNoFilesBehind) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  const std::string folder = runtime.path().toStdString();
  ::chmod(folder.c_str(), 0700);
  ScopedEnv env("XDG_RUNTIME_DIR", &folder);
  ASSERT_EQ(TNamedLock::LockFolder(), folder + "/zel-locks");
  for (int i = 0; i < 300; ++i) {
    TNamedLock lock("/home/u/Pictures/" + std::to_string(i) + ".jpg");
    // Odd numbers lock exclusively, even ones shared, so both ways are checked for leftovers.
    ASSERT_TRUE(i % 2 ? lock.lock() : lock.lock_shared());
    lock.unlock();
  }
  EXPECT_LE(EntriesIn(TNamedLock::LockFolder()), 1u);
  // These two names would collide if slashes were replaced by underscores, and the two below if
  // long names were cut at 500 characters.
  EXPECT_NE(TNamedLock::LockOffsetFor("a/b"), TNamedLock::LockOffsetFor("a_b"));
  EXPECT_NE(TNamedLock::LockOffsetFor(std::string(500, 'x')), TNamedLock::LockOffsetFor(std::string(501, 'x')));
}

// Without a runtime folder the locks live in the shared temporary folder,
// where anybody may have made the lock folder first.
TEST(NamedLock, RefusesALockFolderItCannotTrust) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string tmpPath = tmp.path().toStdString();
  ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmpDir("TMPDIR", &tmpPath);
  const std::string folder = tmpPath + "/zel-locks-" + std::to_string(::geteuid());
  const std::string elsewhere = tmpPath + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);

  struct Case {
    const char *what;
    std::function<bool()> make;
  };
  // All cases build at the same path. The first needs its chmod because the umask trims the mode
  // given to mkdir: under 022, 0777 becomes 0755.
  const Case cases[] = {
      {"open to everybody", [&] { return ::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 0777) == 0; }},
      {"open to the group", [&] { return ::mkdir(folder.c_str(), 0750) == 0; }},
      {"a link to a private folder", [&] { return ::symlink(elsewhere.c_str(), folder.c_str()) == 0; }},
      {"a file", [&] {
         const int fd = ::open(folder.c_str(), O_CREAT | O_WRONLY, 0600);
         return fd >= 0 && ::close(fd) == 0;
       }},
      {"another user's", [&] {
         return ::mkdir(folder.c_str(), 0700) == 0 && ::chown(folder.c_str(), 65534, 65534) == 0;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const bool needsRoot = std::string(c.what) == "another user's";
    if (needsRoot && ::geteuid() != 0) continue;  // only root can give a folder away
    ASSERT_TRUE(c.make()) << "cannot set up";
    EXPECT_EQ(TNamedLock::LockFolder(), "");
    TNamedLock lock(UniqueName("refused"));
    EXPECT_FALSE(lock.lock());
    EXPECT_FALSE(lock.try_lock_shared());
    // Clears the path for the next case. This call removes real folders; the unlink after it
    // removes the link and the plain file.
    QDir(QString::fromStdString(folder)).removeRecursively();
    ::unlink(folder.c_str());
  }

  // Made fresh, the folder is this user's alone and the lock works.
  EXPECT_EQ(TNamedLock::LockFolder(), folder);
  struct stat st {};
  // lstat does not follow links, so the mode is that of the entry itself.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  TNamedLock lock(UniqueName("fresh"));
  EXPECT_TRUE(lock.lock());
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
  // Released before the next fork, since the child cannot get its shared lock while this exclusive
  // one is held.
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
