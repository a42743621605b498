// The clipboard against another X client (xclip) on a real X server: what we
// put is read with the targets file managers ask for, and a cut made
// elsewhere pastes as a move. Runs on the xcb platform (its ctest entry sets
// it); elsewhere the cases skip.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <atomic>

#include "TestHelpers.h"
#include "U_Lumivue.h"

namespace {

bool OnX() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

// xclip -o while this process keeps serving its selection.
QByteArray XclipOut(const QString &target) {
  QProcess p;
  p.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", target});
  if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, kExpectedWithinMs)) {
    p.kill();
    p.waitForFinished();
    return "<timeout>";
  }
  return p.readAllStandardOutput();
}

void Write(const QString &path, const QByteArray &data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

}  // namespace

TEST(LumivueClipboard, FileManagersReadWhatWePut) {
  if (!OnX()) GTEST_SKIP() << "needs the xcb platform";
  TScopedXdgHome home;
  TLumivue w;
  w.Cut(QStringList{"/photos/a b.jpg", "/photos/c.jpg"});
  const QByteArray targets = XclipOut("TARGETS");
  for (const char *t : {"text/uri-list", "x-special/gnome-copied-files", "application/x-kde-cutselection"})
    EXPECT_TRUE(targets.contains(t)) << t << " in " << targets.constData();
  EXPECT_EQ(XclipOut("x-special/gnome-copied-files"), "cut\nfile:///photos/a%20b.jpg\nfile:///photos/c.jpg");
  EXPECT_EQ(XclipOut("text/uri-list").trimmed(), "file:///photos/a%20b.jpg\r\nfile:///photos/c.jpg");
  w.Copy(QStringList{"/photos/c.jpg"});
  EXPECT_EQ(XclipOut("x-special/gnome-copied-files"), "copy\nfile:///photos/c.jpg");
  EXPECT_FALSE(XclipOut("TARGETS").contains("application/x-kde-cutselection"));
}

TEST(LumivueClipboard, ACutMadeElsewherePastesAsAMove) {
  if (!OnX()) GTEST_SKIP() << "needs the xcb platform";
  TScopedXdgHome home;
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath("src"));
  QDir().mkpath(dir.filePath("dst"));
  const QString file = dir.filePath("src/moved.jpg");
  Write(file, "m");
  // xclip owns the clipboard in the foreground until it is killed.
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"),
              {"-quiet", "-i", "-selection", "clipboard", "-t", "x-special/gnome-copied-files"});
  ASSERT_TRUE(xclip.waitForStarted());
  xclip.write("cut\n" + QUrl::fromLocalFile(file).toEncoded());
  xclip.closeWriteChannel();
  ASSERT_TRUE(QTest::qWaitFor(
      [] {
        const QClipboard *c = QGuiApplication::clipboard();
        return !c->ownsClipboard() && c->mimeData()->data("x-special/gnome-copied-files").contains("moved.jpg");
      },
      kExpectedWithinMs));
  TLumivue w;
  std::atomic<int> done{0};
  w.SetOnPopLog([&done](TLumivue *, const QString &) { ++done; });
  QString failure;
  w.SetOnTransferReport([&failure](std::shared_ptr<const TTransferReport> r) { failure = r->Failed.join(' ') + r->Done.join(' '); });
  ASSERT_EQ(w.Paste(dir.filePath("dst")), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return done >= 2; }, kExpectedWithinMs));
  EXPECT_TRUE(QFile::exists(dir.filePath("dst/moved.jpg"))) << failure.toStdString();
  EXPECT_FALSE(QFile::exists(file));
  xclip.kill();
  xclip.waitForFinished();
}
