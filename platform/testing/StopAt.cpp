/*
 * Runs the current test case a second time, as a child process that stops itself with SIGSTOP, and
 * steers it by signals. Start hands the child its case marker, a temporary folder and the path of
 * a stop file through the environment. Continue and Finish send SIGCONT and tell a new stop from
 * the old one by the growth of that file.
 */
#include "StopAt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ProcessProbes.h"

namespace {

constexpr char kCase[] = "ZEL_STOPPED_CHILD_CASE";
constexpr int kDeadlineMs = 60000;

QString CurrentCase() {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? QString::fromUtf8(info->test_suite_name()) + u'.' + QString::fromUtf8(info->name())
              : QString();
}

}  // namespace

TStoppedChild::~TStoppedChild() {
  if (FProcess.state() != QProcess::NotRunning) Kill();
  // The writer has ended: what it left in its temporary folder goes.
  FTemp.reset();
  if (!FStops.isEmpty()) QFile::remove(FStops);
}

int TStoppedChild::Stops() const {
  return int(QFileInfo(FStops).size());
}

bool TStoppedChild::Inside() {
  return qEnvironmentVariable(kCase) == CurrentCase();
}

bool TStoppedChild::Start(const QList<QPair<QString, QString>> &settings) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kCase), CurrentCase());
  // A short name: sockets and lock files made beneath it keep within their
  // length limit.
  FTemp = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zs-XXXXXX"));
  if (FTemp->isValid()) env.insert(QStringLiteral("TMPDIR"), FTemp->path());
  // Beside the writer's temporary folder, which it may clear.
  FStops = FTemp->path() + QStringLiteral(".stops");
  QFile::remove(FStops);
  env.insert(QStringLiteral("ZEL_STOP_COUNT"), FStops);
  for (const auto &[name, value] : settings) env.insert(name, value);
  FProcess.setProcessEnvironment(env);
  FProcess.setProcessChannelMode(QProcess::MergedChannels);
  FProcess.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=") + CurrentCase()});
  if (!FProcess.waitForStarted()) return false;
  const qint64 pid = FProcess.processId();
  // A child that ends also ends the wait, so a failure shows before the deadline; the second check
  // then tells a stop from an end.
  return WaitUntil([&] { return ProcessStopped(pid) || ProcessEnded(pid); }, kDeadlineMs) &&
         ProcessStopped(pid);
}

void TStoppedChild::Kill() {
  if (FProcess.state() == QProcess::NotRunning) return;
  ::kill(pid_t(FProcess.processId()), SIGKILL);
  FProcess.waitForFinished(kDeadlineMs);
}

bool TStoppedChild::Finish() {
  if (FProcess.state() == QProcess::NotRunning) return false;
  // Past every later stop (ZEL_STOP_EVERY) to the end.
  while (Continue()) {
  }
  // Continue also gives false when its deadline passes, so the child may still run here. Killing
  // it turns the exit status into a crash, and the result into false.
  if (!FProcess.waitForFinished(kDeadlineMs)) Kill();
  return FProcess.exitStatus() == QProcess::NormalExit && FProcess.exitCode() == 0;
}

bool TStoppedChild::Continue() {
  if (FProcess.state() == QProcess::NotRunning) return false;
  const qint64 pid = FProcess.processId();
  // Read before SIGCONT, else a quick next stop would already be in the count and go unnoticed.
  const int before = Stops();
  ::kill(pid_t(pid), SIGCONT);
  // Just after SIGCONT the child may still look stopped from before. If the file held 1 byte, only
  // 2 bytes together with a stopped state mean the next stop.
  return WaitUntil([&] { return (Stops() > before && ProcessStopped(pid)) || ProcessEnded(pid); },
                   kDeadlineMs) &&
         Stops() > before && ProcessStopped(pid);
}

QByteArray TStoppedChild::Output() {
  // A stopped child does not finish by itself, so what it wrote so far is read without waiting.
  if (FProcess.state() != QProcess::NotRunning && !ProcessStopped(FProcess.processId()))
    FProcess.waitForFinished(kDeadlineMs);
  return FProcess.readAll();
}
