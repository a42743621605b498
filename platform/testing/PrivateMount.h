#pragma once
// A test case on a file system of its own, mounted where nobody else sees
// it: the case starts its own test program again, for itself alone, in a
// new user and mount namespace (unshare --user --map-root-user --mount: no
// privileges needed where the kernel allows unprivileged namespaces), which
// mounts a fresh file system of the given type (tmpfs, ramfs...) on a new
// folder and runs the case there. The mount goes with that process.
//
//   TEST(Suite, Case) {
//     ZEL_ON_PRIVATE_MOUNT(mount, "ramfs");
//     ... the case, on mount.Folder() ...
//   }
//
// In the first process the macro runs the child, reports its outcome as the
// case's (a skip with the reason where namespaces or the file system type
// cannot be had) and returns. Inside the mount namespace the user is root
// (its own id mapped), so files there are owned by uid 0.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>

class TPrivateMount {
 public:
  explicit TPrivateMount(const char *type) { Start(type); }
  // True in the process that has the mount.
  bool Inside() const { return FInside; }
  QString Folder() const { return FFolder; }

 private:
  // Void, as the assertion macros need.
  void Start(const char *type) {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString::fromUtf8(info->test_suite_name()) + u'.' + QString::fromUtf8(info->name());
    if (qgetenv(kCase) == name.toUtf8()) {
      FFolder = QString::fromLocal8Bit(qgetenv(kFolder));
      if (::mount("zel-test", qgetenv(kFolder).constData(), type, 0, nullptr) != 0) {
        // The first process turns this line into a skip.
        std::printf("%s cannot mount %s: %s\n", kNotMounted, type, std::strerror(errno));
        std::fflush(stdout);
        GTEST_SKIP();
      }
      FInside = true;
      return;
    }
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) GTEST_SKIP() << "unshare (util-linux) is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("mount")));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kCase), name);
    env.insert(QString::fromLatin1(kFolder), dir.filePath(QStringLiteral("mount")));
    // The leak check needs to stop the process's threads, which a process
    // whose ids were mapped may not do.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(unshare,
                {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                 QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("--"),
                 QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + name});
    if (!child.waitForFinished(kDeadlineMs)) {
      child.kill();
      child.waitForFinished(10000);
      FAIL() << "the case on its own mount did not end within " << kDeadlineMs / 1000 << " s:\n"
             << child.readAll().toStdString();
    }
    const QByteArray output = child.readAll();
    if (output.contains(kNotMounted) || !output.contains("[ RUN      ]"))
      GTEST_SKIP() << "no private " << type << " mount here:\n" << output.toStdString();
    EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        << "the case on its own " << type << " mount failed:\n"
        << output.toStdString();
    if (output.contains("[  SKIPPED ]"))
      GTEST_SKIP() << "skipped on its own mount:\n" << output.toStdString();
  }

  static constexpr const char *kCase = "ZEL_PRIVATE_MOUNT_CASE";
  static constexpr const char *kFolder = "ZEL_PRIVATE_MOUNT_FOLDER";
  static constexpr const char *kNotMounted = "zel-private-mount:";
  static constexpr int kDeadlineMs = 100000;
  bool FInside = false;
  QString FFolder;
};

#define ZEL_ON_PRIVATE_MOUNT(mount, type) \
  TPrivateMount mount(type);              \
  if (!mount.Inside()) return
