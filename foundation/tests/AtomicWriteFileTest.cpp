// Replacing a file whole: mode kept, folder flushed.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <ctime>
#include <mutex>
#include <vector>

#include "UnicodeIniFile.h"

namespace {

std::mutex SyncedLock;
std::vector<std::string> SyncedFolders;  // every folder flushed, by its path

}  // namespace

// Counts the folders flushed by this program and then flushes as asked.
extern "C" int fsync(int fd) {
  using TFsync = int (*)(int);
  static const auto real = reinterpret_cast<TFsync>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    std::lock_guard guard(SyncedLock);
    SyncedFolders.emplace_back(path, n > 0 ? size_t(n) : 0);
  }
  return real(fd);
}

namespace {

mode_t ModeOf(const QString &path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(AtomicWriteFile, KeepsTheModeOfTheFileItReplaces) {
  QTemporaryDir dir;
  const mode_t oldMask = ::umask(022);
  for (const mode_t mode : {0644, 0600, 0640, 0444, 0755}) {
    SCOPED_TRACE(mode);
    const QString path = dir.filePath(QStringLiteral("locale-%1.ini").arg(mode, 0, 8));
    ASSERT_TRUE(AtomicWriteFile(path, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    QString error;
    ASSERT_TRUE(AtomicWriteFile(path, "new", &error)) << error.toStdString();
    EXPECT_EQ(ModeOf(path), mode);
    QFile back(path);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), "new");
  }
  // A new file is made as any other would be: 0666 less the umask.
  for (const mode_t mask : {022, 077, 002}) {
    ::umask(mask);
    const QString path = dir.filePath(QStringLiteral("new-%1.ini").arg(mask, 0, 8));
    ASSERT_TRUE(AtomicWriteFile(path, "x"));
    EXPECT_EQ(ModeOf(path), 0666 & ~mask) << "umask " << mask;
  }
  ::umask(oldMask);
  // Written through a link, the link's target decides the mode.
  const QString target = dir.filePath("target.ini"), link = dir.filePath("link.ini");
  ASSERT_TRUE(AtomicWriteFile(target, "t"));
  ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
  ASSERT_TRUE(QFile::link(target, link));
  ASSERT_TRUE(AtomicWriteFile(link, "l"));
  EXPECT_EQ(ModeOf(link), 0640u);
}

TEST(AtomicWriteFile, FlushesTheFolderAfterTheRename) {
  QTemporaryDir dir;
  const QString path = dir.filePath("flushed.ini");
  {
    std::lock_guard guard(SyncedLock);
    SyncedFolders.clear();
  }
  ASSERT_TRUE(AtomicWriteFile(path, "content"));
  std::lock_guard guard(SyncedLock);
  const std::string folder = QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath()).toStdString();
  EXPECT_NE(std::find(SyncedFolders.begin(), SyncedFolders.end(), folder), SyncedFolders.end())
      << SyncedFolders.size() << " folders flushed";
  // Nothing of the temporary file is left.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(AtomicWriteFile, TemporariesOfKilledWritesOfTheFileGoWithItsNextWrite) {
  // Before the writer's temporaries had no name, a killed write left
  // ".<name>.XXXXXX": an hour old and of the file being written, it goes.
  QTemporaryDir dir;
  const QString path = dir.filePath("favourites.ini");
  ASSERT_TRUE(AtomicWriteFile(path, "old"));
  const struct timespec hoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  auto leftover = [&](const char *name, bool old) {
    const QString file = dir.filePath(QLatin1String(name));
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("partial");
    f.close();
    if (old) {
      EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), hoursAgo, 0), 0);
    }
  };
  leftover(".favourites.ini.AbC123", true);
  leftover(".favourites.ini.XyZ789", false);  // might be a write under way
  leftover(".other.ini.AbC123", true);        // another file's
  leftover(".favourites.ini.AbC1234", true);  // not a name this writer gave
  ASSERT_TRUE(AtomicWriteFile(path, "new"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            QStringList({".favourites.ini.AbC1234", ".favourites.ini.XyZ789", ".other.ini.AbC123",
                         "favourites.ini"}));
}
