// The writer of the suite's small files killed half way, in a process of
// its own stopped at a chosen call (StopAt.h): what it leaves goes once it
// is stale, never while it may be a living writer's.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <ctime>

#include "StopAt.h"
#include "UnicodeIniFile.h"

TEST(AtomicWriteFile, ATemporaryLeftByAWriteKilledAtItsRenameGoesOnceStale) {
  const QString folder = qEnvironmentVariable("ZEL_TEST_FOLDER");
  if (TStoppedChild::Inside()) {
    AtomicWriteFile(folder + QStringLiteral("/album.list"), "killed");
    return;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("album.list");
  ASSERT_TRUE(AtomicWriteFile(path, "old"));
  TStoppedChild writer;
  // Stopped with its whole new content under a temporary name.
  ASSERT_TRUE(writer.Start({{"ZEL_STOP_BEFORE", "rename:" + dir.path()}, {"ZEL_TEST_FOLDER", dir.path()}}))
      << writer.Output().constData();
  writer.Kill();
  const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  ASSERT_EQ(left.size(), 2) << left.join(' ').toStdString();
  const QString temporary = left[0];

  // Just made, it might be a living writer's: the next write leaves it.
  ASSERT_TRUE(AtomicWriteFile(path, "new"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), left);
  // Older than any writer takes to lock its temporary, and unlocked, it goes.
  const struct timespec minuteAgo[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir.filePath(temporary)).constData(), minuteAgo, 0), 0);
  ASSERT_TRUE(AtomicWriteFile(path, "newer"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList({"album.list"}));
  QFile kept(path);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "newer");
}
