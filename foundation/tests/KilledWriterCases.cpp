// The writer of the suite's small files killed half way, in a process of
// its own stopped at a chosen call (StopAt.h): what it leaves goes with the
// next write, never while a living writer holds it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "StopAt.h"
#include "UnicodeIniFile.h"

TEST(AtomicWriteFile, ATemporaryLeftByAWriteKilledAtItsRenameGoesWithTheNextWrite) {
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
  QFile old(path);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), "old");

  // A living writer holds its temporary locked until the rename; the killed
  // one's lock went with it, so the next write takes its temporary away.
  ASSERT_TRUE(AtomicWriteFile(path, "new"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList({"album.list"}));
  QFile kept(path);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "new");
}
