// The program Tallyscan as its user starts it: without a display it says
// that it needs one, the end of the desktop session (SIGTERM) closes it as
// its window's close does, and what it says of a name is one line.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QProcess>
#include <QScopeGuard>

#include "FileNameText.h"
#include "ProcessProbes.h"
#include "TestHelpers.h"
#include "U_SystemUtils.h"

#ifndef ZEL_TALLYSCAN_BIN
#define ZEL_TALLYSCAN_BIN ""
#endif

namespace {

// Started with the test's environment, changed by adjust; the leak checker
// is left to the window's tests (in the child the GL and font libraries
// unload at exit and their allocations lose their names).
void Start(QProcess &p, const std::function<void(QProcessEnvironment &)> &adjust = {}) {
  p.setProgram(QStringLiteral(ZEL_TALLYSCAN_BIN));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
  if (adjust) adjust(env);
  p.setProcessEnvironment(env);
  p.start();
}

// Started with its window (offscreen where the test has no display); the
// guard kills it if it still runs when the test ends.
[[nodiscard]] auto StartWindowed(QProcess &p, const std::function<void(QProcessEnvironment &)> &adjust = {}) {
  Start(p, [&adjust](QProcessEnvironment &env) {
    if (!env.contains(QStringLiteral("DISPLAY")))
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (adjust) adjust(env);
  });
  return qScopeGuard([&p] {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(5000);
    }
  });
}

}  // namespace

TEST(TallyscanProgram, WithoutADisplayItSaysSoAndEndsWithStatusOne) {
  QProcess p;
  Start(p, [](QProcessEnvironment &env) {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      env.remove(QString::fromLatin1(name));
  });
  ASSERT_TRUE(p.waitForFinished(60000)) << "it did not end";
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
  EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
  EXPECT_TRUE(err.startsWith(QStringLiteral("tallyscan: a display is needed"))) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("xvfb-run"))) << err.toStdString();
}

// The window stores its folder when it closes: after SIGTERM it is stored,
// and the program ended by itself, normally.
TEST(TallyscanProgram, SigtermClosesItAsTheWindowsCloseDoes) {
  TScopedXdgHome home;
  const QString key = QStringLiteral("\\Software\\ZEL\\Tallyscan");
  QProcess p;
  const auto end = StartWindowed(p);
  ASSERT_TRUE(p.waitForStarted(10000));
  ASSERT_TRUE(WaitUntil([&] { return ProcessCatchesSignal(p.processId(), SIGTERM); }, 60000))
      << "it never caught SIGTERM\n"
      << p.readAllStandardError().toStdString();
  ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
  ASSERT_TRUE(p.waitForFinished(60000)) << "SIGTERM did not end it";
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "ended by the signal, not by the program\n"
                                                  << err.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
  EXPECT_EQ(
      RegistryReadString(TRegRoot::HKEY_CURRENT_USER, key, QStringLiteral("Path"), QStringLiteral("unset")),
      QString())
      << "the folder was not stored at the close";
}

// What the program says on its standard error about a file from outside (a
// settings file it leaves alone, under a folder named to retitle and clear a
// terminal) is one line, its control characters written as escapes.
TEST(TallyscanProgram, WhatItSaysOfANameIsOneLineWithItsControlCharactersEscaped) {
  TScopedXdgHome home;
  const QString config = home.Path() + QStringLiteral("/conf\x1B]0;X\x07\x1B[2J\nsecond");
  ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/ZEL/Tallyscan.conf")));
  QProcess p;
  const auto end =
      StartWindowed(p, [&](QProcessEnvironment &env) { env.insert(QStringLiteral("XDG_CONFIG_HOME"), config); });
  ASSERT_TRUE(p.waitForStarted(10000));
  QByteArray err;
  ASSERT_TRUE(WaitUntil(
      [&] {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
        return err.contains("Tallyscan.conf is not a regular file");
      },
      60000))
      << err.toStdString();
  ASSERT_TRUE(WaitUntil([&] { return ProcessCatchesSignal(p.processId(), SIGTERM); }, 60000));
  ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
  ASSERT_TRUE(p.waitForFinished(60000));
  err += p.readAllStandardError();
  const QString said = QString::fromUtf8(err);
  EXPECT_TRUE(
      said.contains(OneLineText(config) + QStringLiteral("/ZEL/Tallyscan.conf is not a regular file")))
      << said.toStdString();
  for (const QChar control : {QChar(0x1B), QChar(0x07)})
    EXPECT_FALSE(said.contains(control)) << said.toStdString();
  for (const QString &line : said.split(u'\n', Qt::SkipEmptyParts))
    EXPECT_FALSE(line.startsWith(QStringLiteral("second"))) << "a name broke the line";
}
