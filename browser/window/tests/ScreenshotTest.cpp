// Desktop screenshots and the global hot key on the X server the test
// runner starts (the ctest entry "browser_desktop_xcb" sets the xcb
// platform; elsewhere those cases skip): the picture covers the virtual
// desktop and holds a known window's pixels at its place (read back with
// djpeg), names never replace a file, and the hot key fires from xdotool
// unless another client holds it. The options dialog's rules run anywhere.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cctype>
#include <cstdlib>

#include "DesktopInput.h"
#include "F_About.h"
#include "F_Screenshot.h"
#include "MainWindowSupport.h"
#include "TestHelpers.h"
#include "U_GlobalHotKey.h"
#include "U_ScreenShot.h"

#if defined(ZEL_TEST_XCB)
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#endif

inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

bool OnX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

QByteArray ReadAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A JPEG decoded by djpeg: width, height and RGB pixels.
struct TPpm {
  int Width = 0, Height = 0;
  QByteArray Rgb;
  QColor At(int x, int y) const {
    const qsizetype i = (qsizetype(y) * Width + x) * 3;
    return QColor(uchar(Rgb[i]), uchar(Rgb[i + 1]), uchar(Rgb[i + 2]));
  }
};

bool Djpeg(const QString &file, TPpm &out) {
  QProcess p;
  p.start(QStringLiteral("djpeg"), {QStringLiteral("-pnm"), file});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return false;
  const QByteArray data = p.readAllStandardOutput();
  // "P6\n<w> <h>\n255\n" then the pixels.
  QList<QByteArray> head;
  qsizetype pos = 0;
  while (head.size() < 4 && pos < data.size()) {
    while (pos < data.size() && std::isspace(uchar(data[pos]))) ++pos;
    const qsizetype start = pos;
    while (pos < data.size() && !std::isspace(uchar(data[pos]))) ++pos;
    head << data.mid(start, pos - start);
  }
  if (head.size() < 4 || head[0] != "P6") return false;
  out.Width = head[1].toInt();
  out.Height = head[2].toInt();
  out.Rgb = data.mid(pos + 1);
  return out.Rgb.size() == qsizetype(out.Width) * out.Height * 3;
}

bool Near(const QColor &a, const QColor &b, int tolerance = 16) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

void Wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(Screenshot, CapturesTheDesktopIntoFreeNames) {
  if (!OnX()) GTEST_SKIP() << "needs the xcb platform";
  if (QStandardPaths::findExecutable(QStringLiteral("djpeg")).isEmpty()) GTEST_SKIP() << "djpeg missing";
  // A window of a known colour at a known place (no window manager runs).
  QWidget marker(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
  marker.setAutoFillBackground(true);
  QPalette palette = marker.palette();
  palette.setColor(QPalette::Window, QColor(20, 200, 40));
  marker.setPalette(palette);
  marker.setGeometry(130, 170, 240, 160);
  marker.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&marker));
  Wait(300);

  QTemporaryDir dir;
  const QString kept = dir.filePath(QStringLiteral("Shot(1).jpg"));
  QFile keptFile(kept);
  ASSERT_TRUE(keptFile.open(QIODevice::WriteOnly));
  keptFile.write("mine");
  keptFile.close();

  const TScreenshotResult first = TakeScreenshot(dir.path(), QStringLiteral("Shot"), false, nullptr);
  ASSERT_TRUE(first.Error.isEmpty()) << first.Error.toStdString();
  EXPECT_EQ(first.FileName, dir.filePath(QStringLiteral("Shot.jpg")));
  const QByteArray firstBytes = ReadAll(first.FileName);
  const TScreenshotResult second = TakeScreenshot(dir.path(), QStringLiteral("Shot"), false, nullptr);
  EXPECT_EQ(second.FileName, dir.filePath(QStringLiteral("Shot(2).jpg")));
  EXPECT_EQ(ReadAll(first.FileName), firstBytes);
  EXPECT_EQ(ReadAll(kept), QByteArray("mine"));

  QRect desktop;
  for (const QScreen *s : QGuiApplication::screens()) desktop |= s->geometry();
  TPpm ppm;
  ASSERT_TRUE(Djpeg(first.FileName, ppm));
  EXPECT_EQ(QSize(ppm.Width, ppm.Height), desktop.size());
  const QPoint inside = marker.geometry().center() - desktop.topLeft();
  EXPECT_TRUE(Near(ppm.At(inside.x(), inside.y()), QColor(20, 200, 40))) << ppm.At(inside.x(), inside.y()).name().toStdString();
  const QPoint corner = marker.geometry().topLeft() - desktop.topLeft() + QPoint(3, 3);
  EXPECT_TRUE(Near(ppm.At(corner.x(), corner.y()), QColor(20, 200, 40)));
  const QPoint outside = marker.geometry().topLeft() - desktop.topLeft() - QPoint(6, 6);
  EXPECT_FALSE(Near(ppm.At(outside.x(), outside.y()), QColor(20, 200, 40)));
}

TEST(Screenshot, PromptCancelledOrFolderGone) {
  if (!OnX()) GTEST_SKIP() << "needs the xcb platform";
  QTemporaryDir dir;
  int asked = 0;
  const TScreenshotResult cancelled =
      TakeScreenshot(dir.path(), QStringLiteral("Screenshot"), true, [&](const QString &folder, const QString &base) {
        ++asked;
        EXPECT_EQ(folder, dir.path());
        EXPECT_EQ(base, QStringLiteral("Screenshot"));
        return QString();
      });
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(cancelled.FileName.isEmpty());
  EXPECT_TRUE(cancelled.Error.isEmpty());
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

  // The prompt's choice is written as chosen (the dialog asked before
  // replacing).
  const QString chosen = dir.filePath(QStringLiteral("chosen.jpg"));
  const TScreenshotResult prompted =
      TakeScreenshot(dir.path(), QString(), true, [&](const QString &, const QString &) { return chosen; });
  EXPECT_EQ(prompted.FileName, chosen);
  EXPECT_GT(QFileInfo(chosen).size(), 1000);

  const QString gone = dir.filePath(QStringLiteral("gone"));
  const TScreenshotResult failed = TakeScreenshot(gone, QStringLiteral("Screenshot"), false, nullptr);
  EXPECT_TRUE(failed.FileName.isEmpty());
  EXPECT_TRUE(failed.Error.contains(gone)) << failed.Error.toStdString();
  EXPECT_FALSE(QFileInfo::exists(gone));

  // A stored name that would leave the folder is not used.
  const TScreenshotResult escaped = TakeScreenshot(dir.path(), QStringLiteral("../x"), false, nullptr);
  EXPECT_EQ(escaped.FileName, dir.filePath(QStringLiteral("Screenshot.jpg")));
}

// Action > Screenshot > Capture with the prompt on, as a user goes: the menu
// with the real pointer, the name dialog moved over a window of a known
// colour, Enter. The picture is taken once the dialog (and the menu) are off
// the screen: it shows the window the dialog covered, not the dialog.
TEST(ScreenshotCommand, ThePromptedPictureHoldsNotItsOwnDialog) {
  QString why;
  if (!DesktopInputAvailable(&why)) GTEST_SKIP() << why.toStdString();
  if (QStandardPaths::findExecutable(QStringLiteral("djpeg")).isEmpty()) GTEST_SKIP() << "djpeg missing";
  TScopedXdgHome home;
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  TBoxAnswerer boxes;
  auto w = Started({folder});
  w->setGeometry(20, 20, 1000, 700);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  ASSERT_TRUE(w->LumivueData().ScreenshotPrompt);
  const QColor green(20, 200, 40);
  QWidget marker(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
  marker.setAutoFillBackground(true);
  QPalette palette = marker.palette();
  palette.setColor(QPalette::Window, green);
  marker.setPalette(palette);
  marker.setGeometry(1200, 300, 400, 300);
  marker.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&marker));

  QMenuBar *bar = w->menuBar();
  QMenu *action = w->findChild<QMenu *>(QStringLiteral("mnuAction"));
  QMenu *screenshot = w->findChild<QMenu *>(QStringLiteral("mnuScreenshot"));
  ASSERT_TRUE(action && screenshot);
  auto clickAt = [](QPoint global) {
    XMoveTo(global);
    Xdotool({QStringLiteral("click"), QStringLiteral("1")});
  };
  QPointer<QFileDialog> dialog;
  const QString file = folder + QStringLiteral("/Screenshot.jpg");
  TInputScript script;
  script.Do(QStringLiteral("Action"),
            [&] { clickAt(bar->mapToGlobal(bar->actionGeometry(action->menuAction()).center())); });
  script.Then(
      QStringLiteral("the Action menu"), [&] { return action->isVisible(); },
      [&] { clickAt(action->mapToGlobal(action->actionGeometry(screenshot->menuAction()).center())); });
  script.Then(
      QStringLiteral("the Screenshot menu"), [&] { return screenshot->isVisible(); },
      [&] { clickAt(screenshot->mapToGlobal(screenshot->actionGeometry(w->Item("mnuCapture")).center())); });
  script.Then(
      QStringLiteral("the Save Screenshot dialog"),
      [&] {
        dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        return dialog && dialog->windowHandle() && dialog->windowHandle()->isExposed();
      },
      // Over the marker, as a user moves a dialog.
      [&] { dialog->move(1150, 250); });
  script.Then(
      QStringLiteral("the dialog over the marker"),
      [&] {
        if (!dialog || !dialog->frameGeometry().contains(marker.geometry().center())) return false;
        // The screen shows the dialog there now.
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return !Near(screen.pixelColor(marker.geometry().center()), green);
      },
      [&] { QTest::keyClick(dialog->windowHandle(), Qt::Key_Return); });
  script.Then(QStringLiteral("the picture written"), [&] { return QFileInfo(file).size() > 0 && !dialog; });
  ASSERT_TRUE(script.Run()) << script.Failure().toStdString();
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(u'\n').toStdString();

  QRect desktop;
  for (const QScreen *s : QGuiApplication::screens()) desktop |= s->geometry();
  TPpm ppm;
  ASSERT_TRUE(QTest::qWaitFor([&] { return Djpeg(file, ppm); }, kExpectedWithinMs));
  for (const QPoint at : {marker.geometry().center(), marker.geometry().topLeft() + QPoint(8, 8),
                          marker.geometry().bottomRight() - QPoint(8, 8)}) {
    const QPoint p = at - desktop.topLeft();
    EXPECT_TRUE(Near(ppm.At(p.x(), p.y()), green))
        << "at " << p.x() << "," << p.y() << ": " << ppm.At(p.x(), p.y()).name().toStdString();
  }
}

// The window's Capture command: a press while the name is asked for (the
// hot key again) does nothing; once a capture was cancelled or failed the
// next press captures again.
TEST(ScreenshotCommand, BusyOnlyWhileACaptureRuns) {
  TScopedXdgHome home;
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  TBoxAnswerer boxes;
  auto w = Started({folder});
  w->LumivueData().ScreenshotPrompt = true;
  int asked = 0;
  QString answer, pressedAgain = QStringLiteral("not pressed");
  w->ScreenshotSaveName = [&](const QString &, const QString &) {
    if (++asked == 1) pressedAgain = w->mnuTakeScreenshotClick();
    return answer;
  };

  // Cancelled: the second press asked nothing.
  EXPECT_EQ(w->mnuTakeScreenshotClick(), QString());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(pressedAgain, QString());
  EXPECT_EQ(w->mnuTakeScreenshotClick(), QString());
  EXPECT_EQ(asked, 2);

  // Failed (the chosen folder is gone): the failure is shown, and the next
  // press asks again.
  answer = folder + QStringLiteral("/gone/shot.jpg");
  const qsizetype shown = boxes.Texts.size();
  EXPECT_EQ(w->mnuTakeScreenshotClick(), QString());
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(boxes.Texts.size(), shown + 1);
  EXPECT_FALSE(QFileInfo::exists(answer));
  answer.clear();
  EXPECT_EQ(w->mnuTakeScreenshotClick(), QString());
  EXPECT_EQ(asked, 4);
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

TEST(HotKey, Encoding) {
  struct Case {
    QKeySequence Sequence;
    int Value;
  };
  const Case cases[] = {
      {QKeySequence(Qt::Key_F9), 0x4078},
      {QKeySequence(Qt::SHIFT | Qt::Key_A), 0x6041},
      {QKeySequence(Qt::ALT | Qt::Key_1), 0xC031},
      {QKeySequence(Qt::CTRL | Qt::Key_Print), 0x402C},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::Key_Z), 0xE05A},
      {QKeySequence(Qt::CTRL | Qt::Key_F24), 0x4087},
      {QKeySequence(Qt::CTRL | Qt::Key_Delete), 0x402E},
      {QKeySequence(), 0},
      {QKeySequence(Qt::CTRL | Qt::Key_Menu), 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(HotKeyFromSequence(c.Sequence), c.Value) << c.Sequence.toString().toStdString();
    if (c.Value) {
      EXPECT_EQ(HotKeyFromSequence(HotKeyToSequence(c.Value)), c.Value);
    }
  }
  EXPECT_TRUE(HotKeyToSequence(0).isEmpty());
  EXPECT_TRUE(HotKeyToSequence(0x40FF).isEmpty());
  EXPECT_EQ(HotKeySymbol(0x4041), 0x61u);  // a
  EXPECT_EQ(HotKeySymbol(0x4078), 0xffc6u);  // F9
}

TEST(HotKey, FiresFromTheKeyboard) {
  if (!OnX() || !TGlobalHotKey::Available()) GTEST_SKIP() << "needs the xcb platform";
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool missing";
  TGlobalHotKey key;
  int fired = 0, refused = 0;
  key.OnHotKey = [&] { ++fired; };
  key.OnRegisterFailed = [&](int) { ++refused; };
  ASSERT_TRUE(key.SetHotKey(0x4078));  // Ctrl+F9
  EXPECT_TRUE(key.Active());
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+F9")});
  EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, kExpectedWithinMs));
  // Another key does not fire it; none at all releases it.
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+F8")});
  Wait(300);
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(key.SetHotKey(0));
  EXPECT_FALSE(key.Active());
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+F9")});
  Wait(300);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(refused, 0);
}

TEST(HotKey, HeldByAnotherClient) {
  if (!OnX() || !TGlobalHotKey::Available()) GTEST_SKIP() << "needs the xcb platform";
#if defined(ZEL_TEST_XCB)
  // Another client grabs Ctrl+F10 first.
  xcb_connection_t *other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(other);
  xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, 0xffc7);  // F10
  ASSERT_NE(codes, nullptr);
  const xcb_keycode_t code = codes[0];
  free(codes);
  xcb_key_symbols_free(symbols);
  xcb_generic_error_t *error = xcb_request_check(
      other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(error, nullptr);

  TGlobalHotKey key;
  int refused = 0;
  key.OnRegisterFailed = [&](int value) {
    EXPECT_EQ(value, 0x4079);
    ++refused;
  };
  EXPECT_FALSE(key.SetHotKey(0x4079));
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(key.HotKey(), 0);
  EXPECT_FALSE(key.Active());
  // Nothing of ours stays grabbed: once the other lets go, the key is free.
  xcb_disconnect(other);
  Wait(100);
  EXPECT_TRUE(key.SetHotKey(0x4079));
  EXPECT_TRUE(key.SetHotKey(0));
#else
  GTEST_SKIP() << "built without xcb";
#endif
}

TEST(ScreenshotOptions, NameAndHotKey) {
  TfrmScreenshot dialog;
  dialog.SetValues(false, QStringLiteral("Shot"), 0x4078);
  EXPECT_TRUE(dialog.rbAutomatic->isChecked());
  EXPECT_TRUE(dialog.edFilename->isEnabled());
  EXPECT_EQ(dialog.HotKey1->keySequence(), QKeySequence(Qt::CTRL | Qt::Key_F9));
  dialog.rbPrompt->click();
  EXPECT_FALSE(dialog.edFilename->isEnabled());
  EXPECT_TRUE(dialog.Prompt());
  dialog.rbAutomatic->click();
  EXPECT_TRUE(dialog.edFilename->isEnabled());

  // "/" is refused whether typed or pasted; a colon is a plain character here.
  dialog.edFilename->clear();
  QTest::keyClicks(dialog.edFilename, QStringLiteral("a:b/c"));
  EXPECT_EQ(dialog.FileName(), QStringLiteral("a:bc"));
  QGuiApplication::clipboard()->setText(QStringLiteral("x/y"));
  dialog.edFilename->paste();
  EXPECT_EQ(dialog.FileName(), QStringLiteral("a:bc"));
  dialog.edFilename->insert(QString(QChar(0)));
  EXPECT_EQ(dialog.FileName(), QStringLiteral("a:bc"));

  // A key typed alone gets Ctrl.
  dialog.HotKey1->setKeySequence(QKeySequence(Qt::SHIFT | Qt::Key_P));
  emit dialog.HotKey1->editingFinished();
  EXPECT_EQ(dialog.HotKey(), 0x6050);
  EXPECT_EQ(dialog.HotKey1->keySequence(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
  dialog.btClearHotkey->click();
  EXPECT_EQ(dialog.HotKey(), 0);
  // The group shows only where global keys exist.
  EXPECT_EQ(dialog.gbHotkey->isVisibleTo(&dialog), TGlobalHotKey::Available());
}

}  // namespace
