// The support every test stands on: each test process's private folders,
// and modal windows driven without hanging.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "ModalWindows.h"
#include "PrivateFolders.h"

namespace {

const char *const kFolderVariables[] = {"HOME",          "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                                        "XDG_DATA_HOME", "XDG_CACHE_HOME",  "XDG_RUNTIME_DIR"};

struct TCaseRun {
  int ExitCode = -1;  // -1: it crashed or did not end
  QString Out;
};

// This program run for the cases of `filter`, with `environment`.
TCaseRun RunCase(const char *filter, const QProcessEnvironment &environment) {
  QProcess p;
  p.setProcessEnvironment(environment);
  p.start(QCoreApplication::applicationFilePath(),
          {QStringLiteral("--gtest_filter=") + QLatin1String(filter)});
  TCaseRun run;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << filter << " did not end";
  } else if (p.exitStatus() == QProcess::NormalExit) {
    run.ExitCode = p.exitCode();
  }
  run.Out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
  return run;
}

}  // namespace

TEST(PrivateFolders, EachFolderIsThisProcesssOwn) {
  const QString root = qEnvironmentVariable(TPrivateFolders::kMarker);
  ASSERT_FALSE(root.isEmpty());
  struct stat st {};
  for (const char *variable : kFolderVariables) {
    const QString folder = qEnvironmentVariable(variable);
    EXPECT_EQ(QFileInfo(folder).path(), root) << variable;
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0) << variable;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << variable;
    EXPECT_EQ(st.st_uid, ::geteuid()) << variable;
  }
  // Room for a socket name in the runtime folder (108 bytes with the nul).
  EXPECT_LT(qEnvironmentVariable("XDG_RUNTIME_DIR").size(), 60);
}

// Run only as the child of the next case: prints its folders and leaves
// traces in them that must go when it ends.
TEST(PrivateFolders, Child) {
  if (!qEnvironmentVariableIsSet("ZEL_PRIVATE_FOLDERS_CHILD"))
    GTEST_SKIP() << "runs as a child of another case";
  for (const char *variable : kFolderVariables) {
    const QString folder = qEnvironmentVariable(variable);
    printf("%s=%s\n", variable, qPrintable(folder));
    ASSERT_TRUE(QDir().mkpath(folder + "/left/locked"));
    ASSERT_TRUE(QFile::setPermissions(folder + "/left", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  }
}

TEST(PrivateFolders, TwoTestProcessesShareNothingAndLeaveNothing) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZEL_PRIVATE_FOLDERS_CHILD", "1");
  // A test program started alone, as ctest starts each case, takes folders
  // of its own; one started by a test keeps those of its parent.
  QProcessEnvironment alone = env;
  alone.remove(TPrivateFolders::kMarker);
  const TCaseRun first = RunCase("PrivateFolders.Child", alone),
                 second = RunCase("PrivateFolders.Child", alone),
                 child = RunCase("PrivateFolders.Child", env);
  for (const TCaseRun *run : {&first, &second, &child}) ASSERT_EQ(run->ExitCode, 0) << run->Out.toStdString();
  for (const char *variable : kFolderVariables) {
    const QString name = QLatin1String(variable) + '=';
    const auto folderIn = [&](const QString &out) {
      for (const QString &line : out.split('\n'))
        if (line.startsWith(name)) return line.mid(name.size());
      return QString();
    };
    const QString a = folderIn(first.Out), b = folderIn(second.Out);
    ASSERT_FALSE(a.isEmpty()) << first.Out.toStdString();
    EXPECT_NE(a, b) << variable;
    EXPECT_FALSE(QFileInfo::exists(a)) << a.toStdString();
    EXPECT_EQ(folderIn(child.Out), qEnvironmentVariable(variable)) << variable;
  }
}

// A dialog that opens only after a while, as on a cold machine, is waited
// for and acted on.
TEST(ModalWatch, AWindowThatShowsLateIsWaitedFor) {
  QMessageBox box(QMessageBox::Question, "Pick", "Which?", QMessageBox::Yes | QMessageBox::No);
  QString seen;
  const int result = WithModal<QMessageBox>(
      [&] {
        QTest::qWait(300);  // the slow start being stood in for
        return box.exec();
      },
      [&](QMessageBox &b) {
        seen = b.windowTitle();
        b.button(QMessageBox::Yes)->click();
      });
  EXPECT_EQ(result, QMessageBox::Yes);
  EXPECT_EQ(seen, "Pick");
}

// Cases that fail on purpose, run only as children of the next case; each
// says that the call that showed the window came back.
TEST(ModalWatchChild, FailureWhileActing) {
  if (!qEnvironmentVariableIsSet("ZEL_MODAL_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  QDialog dialog;
  const int result = WithModal(
      dialog, [&] { return dialog.exec(); },
      [&] {
        ASSERT_TRUE(false) << "acting failed";
        dialog.accept();
      });
  printf("returned %d\n", result);
}

TEST(ModalWatchChild, WrongWindow) {
  if (!qEnvironmentVariableIsSet("ZEL_MODAL_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  QMessageBox box(QMessageBox::Warning, "Oops", "Something else", QMessageBox::Ok);
  const int result = WithModal<QFileDialog>([&] { return box.exec(); },
                                            [](QFileDialog &d) { static_cast<QDialog &>(d).accept(); }, 200);
  printf("returned %d\n", result);
}

TEST(ModalWatchChild, NoWindow) {
  if (!qEnvironmentVariableIsSet("ZEL_MODAL_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  WithModal<QFileDialog>([] {}, [](QFileDialog &d) { static_cast<QDialog &>(d).accept(); });
  printf("returned\n");
}

TEST(ModalWatchChild, NestedWindowLeftOpen) {
  if (!qEnvironmentVariableIsSet("ZEL_MODAL_CHILD")) GTEST_SKIP() << "runs as a child of another case";
  QDialog outer;
  QMessageBox inner(QMessageBox::Question, "Nested", "Sure?", QMessageBox::Yes | QMessageBox::No, &outer);
  const int result = WithModal(
      outer, [&] { return outer.exec(); }, [&] { inner.exec(); }, 200);
  printf("returned %d\n", result);
}

// Whatever goes wrong around a modal window, the test fails with a message
// saying what, the window is closed, and the call that showed it returns.
TEST(ModalWatch, FailuresCloseWhatIsOpenAndNeverHang) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZEL_MODAL_CHILD", "1");
  const struct {
    const char *Case, *Says, *Returned;
  } cases[] = {
      {"FailureWhileActing", "acting failed", "returned 0"},  // rejected, not accepted
      {"WrongWindow", "no QFileDialog showed after 200 ms; closing QMessageBox \"Oops\": Something else",
       "returned"},
      {"NoWindow", "no QFileDialog showed", "returned"},
      {"NestedWindowLeftOpen",
       "a modal window is still open after 200 ms; closing QMessageBox \"Nested\": Sure?", "returned 0"},
  };
  for (const auto &c : cases) {
    const TCaseRun run = RunCase(qPrintable(QStringLiteral("ModalWatchChild.") + c.Case), env);
    EXPECT_EQ(run.ExitCode, 1) << c.Case << "\n" << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QLatin1String(c.Says))) << c.Case << "\n" << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(QLatin1String(c.Returned))) << c.Case << "\n" << run.Out.toStdString();
  }
}
