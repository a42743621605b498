#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "LogTestSupport.h"
#include "TestHelpers.h"

namespace {

// Runs the crash child with its data folder in a fresh temporary home.
class CrashLog : public ::testing::Test {
 protected:
  void Start(const char *mode) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), FXdg.DataHome());
    // The sanitizer's report of the deliberate crash is expected; keep it short.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:print_summary=0"));
    FChild.setProcessEnvironment(env);
    FChild.setProgram(QStringLiteral(ZEL_LOG_CRASH_CHILD));
    FChild.setArguments({QString::fromLatin1(mode)});
    FChild.start();
    ASSERT_TRUE(FChild.waitForStarted());
    FPid = FChild.processId();
  }

  QString CrashFile() const {
    return FXdg.DataHome() + QStringLiteral("/log/crash_PID") + QString::number(FPid) +
           QStringLiteral(".log");
  }
  QStringList LogFolder() const {
    return QDir(FXdg.DataHome() + QStringLiteral("/log")).entryList(QDir::Files | QDir::Hidden);
  }

  TScopedXdgHome FXdg;
  QProcess FChild;
  qint64 FPid = 0;
};

}  // namespace

TEST_F(CrashLog, GoneAfterANormalEnd) {
  Start("normal");
  ASSERT_TRUE(FChild.waitForFinished(30000));
  EXPECT_EQ(FChild.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(FChild.exitCode(), 0);
  EXPECT_EQ(LogFolder(), QStringList{"main.log"});
}

TEST_F(CrashLog, ExistsWhileRunningAndSurvivesSigkill) {
  Start("wait");
  ASSERT_TRUE(FChild.waitForReadyRead(30000));
  const QString crashFile = CrashFile();
  ASSERT_TRUE(QFile::exists(crashFile));
  FChild.kill();
  ASSERT_TRUE(FChild.waitForFinished(30000));
  const QStringList lines = ReadLog(crashFile);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], Line(LK_INFO, "child running"));
  EXPECT_TRUE(lines[1].contains(QStringLiteral("Log session start")));
  EXPECT_EQ(LogFolder(),
            QStringList{QFileInfo(crashFile).fileName()});  // the main log is written at close only
}

TEST_F(CrashLog, SurvivesASegmentationFaultWithTheFaultLines) {
  Start("segv");
  ASSERT_TRUE(FChild.waitForFinished(30000));
  EXPECT_TRUE(FChild.exitStatus() == QProcess::CrashExit || FChild.exitCode() != 0);
  const QStringList lines = ReadLog(CrashFile());
  ASSERT_GE(lines.size(), 6);
  EXPECT_EQ(lines[0], Line(LK_INFO, "child running"));
  EXPECT_TRUE(lines[2].startsWith(Line(LK_ERROR, "Fatal signal 11 (SEGV) in thread ")))
      << lines[2].toStdString();
  EXPECT_TRUE(lines[3].startsWith(Line(
      LK_ERROR, "Non continuable external exception 0xC0000005 [ACCESS VIOLATION] raised at address 0x")))
      << lines[3].toStdString();
  EXPECT_EQ(lines[4], Line(LK_ERROR, "Number of parameters 2"));
  EXPECT_EQ(lines[5], Line(LK_ERROR, " 0 - 0x00000001"));  // a write
  EXPECT_EQ(lines[6], Line(LK_ERROR, " 1 - 0x00000010"));  // to that address
  EXPECT_FALSE(lines.filter(QStringLiteral("\tStack #")).isEmpty());
}

TEST_F(CrashLog, HoldsTheLastRecordsEvenWhenItsSavesArePaced) {
  Start("burst");
  ASSERT_TRUE(FChild.waitForFinished(60000));
  const QStringList lines = ReadLog(CrashFile());
  const QString padding(300, QLatin1Char('x'));
  // The newest record is in the file, written by a save or by the handler.
  EXPECT_EQ(lines.filter(QStringLiteral("\tburst 1999 ") + padding).size(), 1);
  EXPECT_EQ(lines.filter(QStringLiteral("Fatal signal 11")).size(), 1);
}

TEST_F(CrashLog, OfASecondLogHoldsNoneOfTheFirstLogsRecords) {
  // The second log numbers its records from 1 again: a line the first log
  // noted under the same number must not pass for one of the second's.
  Start("again");
  ASSERT_TRUE(FChild.waitForFinished(30000));
  const QStringList lines = ReadLog(CrashFile());
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines[0], Line(LK_INFO, "child running"));
  EXPECT_EQ(lines.filter(QStringLiteral("Fatal signal 11")).size(), 1);
  EXPECT_TRUE(lines.filter(QStringLiteral("first log")).isEmpty()) << lines.join(u'\n').toStdString();
}

TEST_F(CrashLog, SurvivesAnAbortWhichEndsTheProgramAsBefore) {
  Start("abort");
  ASSERT_TRUE(FChild.waitForFinished(30000));
  EXPECT_EQ(FChild.exitStatus(), QProcess::CrashExit);  // the signal still ends it
  const QStringList lines = ReadLog(CrashFile());
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines[0], Line(LK_INFO, "child running"));
  EXPECT_TRUE(lines[2].startsWith(Line(LK_ERROR, "Fatal signal 6 (ABRT) in thread ")))
      << lines[2].toStdString();
  EXPECT_TRUE(lines[3].startsWith(
      Line(LK_ERROR,
           "Non continuable external exception 0xC0000025 [NONCONTINUABLE EXCEPTION] raised at address 0x")))
      << lines[3].toStdString();
}
