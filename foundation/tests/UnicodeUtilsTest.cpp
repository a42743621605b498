/*
 * Checks path splitting, file and folder calls, the shell-like calls and the message box on Linux.
 * The file tests work on real files in temporary folders. Programs are really started, while
 * documents and web addresses end in a catcher that records them in place of the desktop. The
 * message box blocks its caller until it is answered, so those tests pass two functions to a
 * helper: one opens the box, the other inspects it and presses a button or Escape. The drawing
 * test measures a text first and then compares the pixels of an image.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <thread>

#include "ModalWindows.h"
#include "TestHelpers.h"
#include "U_UnicodeUtils.h"

namespace {

// The file is closed when the function returns, so the caller finds the complete data on disk. A
// failed assertion leaves only this helper, not the test that called it.
void WriteFile(const QString &path, const QByteArray &data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

// The condition is tested before the clock, so one that already holds returns true at once. Events
// are processed between the tests, because a result may depend on the event loop; after the time
// limit the answer is false.
bool WaitFor(const std::function<bool()> &condition, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Catches what would otherwise go to the desktop's opener.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Qt calls the handler by the name of its slot, so Open has to stay a slot that takes one QUrl.
  TUrlCatcher() {
    for (const char *scheme : {"file", "https"}) QDesktopServices::setUrlHandler(scheme, this, "Open");
  }
  // Handlers apply to the whole process, so they are taken back for the tests that follow.
  ~TUrlCatcher() override {
    for (const char *scheme : {"file", "https"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  // Kept in the order of the calls, which the test compares as well.
  QList<QUrl> Opened;
 public slots:
  void Open(const QUrl &url) { Opened << url; }
};

}  // namespace

TEST(PathTexts, SplitAndJoinLinuxPaths) {
  struct Case {
    QString path;
    QString fileName, folder, folderWithDelimiter, ext, extWithoutDot, withoutExt;
  };
  // Only the slash separates folders; a backslash or a colon is an ordinary character of a name.
  // The extension starts at the last dot of the file name, so the dot in /a.b/c does not count.
  // For /a/.jpg the whole name is the extension and nothing remains without it. The root keeps its
  // slash even when no delimiter is asked for.
  const Case cases[] = {
      {"/a/b.jpg", "b.jpg", "/a", "/a/", ".jpg", "jpg", "b"},
      {"/a.b/c", "c", "/a.b", "/a.b/", "", "", "c"},
      {"x.JPG", "x.JPG", "", "", ".JPG", "JPG", "x"},
      {"a.b.c", "a.b.c", "", "", ".c", "c", "a.b"},
      {"", "", "", "", "", "", ""},
      {"/photos/C:\\raw\\x.cr2", "C:\\raw\\x.cr2", "/photos", "/photos/", ".cr2", "cr2", "C:\\raw\\x"},
      {"/f.jpg", "f.jpg", "/", "/", ".jpg", "jpg", "f"},
      {"/", "", "/", "/", "", "", ""},
      {"/a/b/", "", "/a/b", "/a/b/", "", "", ""},
      {"/a/.jpg", ".jpg", "/a", "/a/", ".jpg", "jpg", ""},
      {"/a/name.", "name.", "/a", "/a/", ".", "", "name"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.path.toStdString());
    EXPECT_EQ(PathFileName(k.path), k.fileName);
    EXPECT_EQ(PathFolder(k.path, false), k.folder);
    EXPECT_EQ(PathFolder(k.path, true), k.folderWithDelimiter);
    EXPECT_EQ(PathExtension(k.path, false), k.ext);
    EXPECT_EQ(PathExtension(k.path, true), k.extWithoutDot);
    EXPECT_EQ(PathFileNameWithoutExt(k.path), k.withoutExt);
  }
}

TEST(PathTexts, TrailingSeparatorsAndExtensions) {
  // A slash is added only if none is there. A trailing backslash is part of the name, so one is
  // still added after it, and empty text stays empty instead of turning into the root.
  const QPair<QString, QString> adds[] = {
      {"", ""}, {"/a", "/a/"}, {"/a/", "/a/"}, {"a\\", "a\\/"}, {"/", "/"}};
  for (const auto &k : adds) EXPECT_EQ(AddTrailingBackslash(k.first), k.second) << k.first.toStdString();
  // One slash is taken off per call, so /a// becomes /a/, and the root is left as it is.
  const QPair<QString, QString> removes[] = {
      {"", ""}, {"/a/", "/a"}, {"/a", "/a"}, {"/a//", "/a/"}, {"/", "/"}};
  for (const auto &k : removes)
    EXPECT_EQ(RemoveTrailingBackslash(k.first), k.second) << k.first.toStdString();

  struct Change {
    QString path, ext, expected;
  };
  // The new extension brings its own dot, and an empty one removes the old. Only the last
  // extension is replaced: a.b.c with .d gives a.b.d.
  const Change changes[] = {
      {"a", ".txt", "a.txt"},   {"a.b.c", ".d", "a.b.d"},         {"/x.y/z", ".jpg", "/x.y/z.jpg"},
      {"/p/i.JPG", "", "/p/i"}, {"/p/i.jpg", ".xmp", "/p/i.xmp"},
  };
  for (const Change &k : changes)
    EXPECT_EQ(PathChangeExtension(k.path, k.ext), k.expected) << k.path.toStdString();
}

TEST(FileCalls, ExistenceCreationAndDeletion) {
  QTemporaryDir dir;
  const QString root = dir.path();
  // A colon and a backslash are legal in a Linux file name, so the calls must not treat them as a
  // drive or a separator.
  const QString file = root + "/a:b\\c.jpg";
  WriteFile(file, "x");
  ASSERT_TRUE(QFile::link(file, root + "/link.jpg"));
  ASSERT_TRUE(QFile::link(root + "/missing", root + "/dangling"));

  EXPECT_TRUE(UniFileExists(file));
  EXPECT_TRUE(UniFileExists(root + "/link.jpg"));
  // A link counts as the file it points to, so one without a target does not exist.
  EXPECT_FALSE(UniFileExists(root + "/dangling"));
  EXPECT_FALSE(UniFileExists(root));
  EXPECT_FALSE(UniFileExists(""));
  EXPECT_TRUE(UniDirectoryExists(root));
  EXPECT_TRUE(UniDirectoryExists(root + "/"));
  EXPECT_TRUE(UniDirectoryExists("/"));
  EXPECT_FALSE(UniDirectoryExists(file));
  EXPECT_FALSE(UniDirectoryExists(""));

  // A file that is open elsewhere still exists.
  QFile held(file);
  ASSERT_TRUE(held.open(QIODevice::ReadWrite));
  EXPECT_TRUE(UniFileExists(file));
  held.close();

  // Nothing to create counts as success, and so does a folder that is already there.
  EXPECT_TRUE(UniForceDirectories(""));
  EXPECT_TRUE(UniForceDirectories(root + "/n1/n2/"));
  EXPECT_TRUE(UniDirectoryExists(root + "/n1/n2"));
  EXPECT_TRUE(UniForceDirectories(root + "/n1/n2"));
  // A file in the way stops the walk; what was made before it stays.
  EXPECT_FALSE(UniForceDirectories(file + "/sub"));
  // Linux file systems commonly limit a name to 255 bytes, so the 300 letters fail at the third
  // level, after k1 and k2 have been made.
  EXPECT_FALSE(UniForceDirectories(root + "/k1/k2/" + QString(300, 'n') + "/k3"));
  EXPECT_TRUE(UniDirectoryExists(root + "/k1/k2"));

  // Creates exactly one level. Unlike UniForceDirectories it answers false when the folder already
  // exists or its parent is missing.
  EXPECT_TRUE(UniCreateDirectory(root + "/single"));
  EXPECT_FALSE(UniCreateDirectory(root + "/single"));
  EXPECT_FALSE(UniCreateDirectory(root + "/no/parent"));

  // Deletes files only; a folder is refused, and so is a file that is already gone.
  EXPECT_FALSE(UniDeleteFile(root + "/single"));
  EXPECT_TRUE(UniDeleteFile(file));
  EXPECT_FALSE(UniFileExists(file));
  EXPECT_FALSE(UniDeleteFile(file));
}

TEST(FileCalls, RelativeForceDirectories) {
  QTemporaryDir dir;
  // The current folder belongs to the whole process, so it is remembered here and set back at the
  // end.
  const QString saved = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  EXPECT_TRUE(UniForceDirectories("r1/r2"));
  EXPECT_TRUE(UniDirectoryExists(dir.path() + "/r1/r2"));
  QDir::setCurrent(saved);
}

TEST(ShellCalls, FileInfoFromTheMimeDatabase) {
  QTemporaryDir dir;
  const QString jpg = dir.path() + "/photo.jpg";
  WriteFile(jpg, QByteArray::fromHex("FFD8FFE000104A464946000101"));
  TShellFileInfo info;
  // The flags choose which fields are filled. The folder below is asked for its type alone, so its
  // display name stays empty.
  ASSERT_TRUE(UniSHGetFileInfo(jpg, info, SHGFI_DISPLAYNAME | SHGFI_TYPENAME | SHGFI_ICON));
  EXPECT_EQ(info.DisplayName, "photo.jpg");
  EXPECT_TRUE(info.TypeName.contains("JPEG")) << info.TypeName.toStdString();

  TShellFileInfo folder;
  ASSERT_TRUE(UniSHGetFileInfo(dir.path(), folder, SHGFI_TYPENAME));
  EXPECT_FALSE(folder.TypeName.isEmpty());
  EXPECT_TRUE(folder.DisplayName.isEmpty());

  TShellFileInfo missing;
  EXPECT_FALSE(UniSHGetFileInfo(dir.path() + "/none.png", missing, SHGFI_TYPENAME));
  // With SHGFI_USEFILEATTRIBUTES the file need not exist; the type then comes from its name alone.
  // The same path without this flag was refused just before.
  ASSERT_TRUE(UniSHGetFileInfo(dir.path() + "/none.png", missing, SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES));
  EXPECT_TRUE(missing.TypeName.contains("PNG")) << missing.TypeName.toStdString();
}

TEST(ShellCalls, ProgramsGetArgumentListsAndDocumentsGoToTheDesktop) {
  // In the build folder: the temporary folder may forbid running programs.
  QTemporaryDir dir(TestBuildFolder() + QStringLiteral("/shell-execute-XXXXXX"));
  ASSERT_TRUE(dir.isValid());
  TUrlCatcher catcher;
  const QString script = dir.path() + "/make-file.sh";
  // The script creates an empty file named after its first argument, relative to the working
  // folder. The file that appears therefore shows both which argument arrived and where the
  // program ran.
  WriteFile(script, "#!/bin/sh\n: > \"$1\"\n");
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // Handed over as one argument: no shell ever sees the semicolon.
  const QString target = "a b;touch injected";
  ASSERT_TRUE(UniShellExecute("open", script, {target}, dir.path()));
  // The call returns without waiting for the program, so the test has to wait for the file. Once
  // it exists the script has run, and the check for the second file means something.
  EXPECT_TRUE(WaitFor([&] { return QFile::exists(dir.path() + "/" + target); }));
  EXPECT_FALSE(QFile::exists(dir.path() + "/injected"));
  EXPECT_TRUE(catcher.Opened.isEmpty());

  // A photo with the execute bit (as on a memory card) is a document.
  const QString photo = dir.path() + "/card.jpg";
  WriteFile(photo, QByteArray::fromHex("FFD8FFE000104A464946000101"));
  QFile::setPermissions(photo, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // A document takes no arguments, so passing one is refused. The list compared below also shows
  // that this call opened nothing.
  EXPECT_FALSE(UniShellExecute("open", photo, {"--anything"}));
  ASSERT_TRUE(UniShellExecute("open", photo));
  // An empty verb acts like open, and a folder goes to the desktop like a document.
  ASSERT_TRUE(UniShellExecute("", dir.path()));
  ASSERT_TRUE(UniShellExecute("open", "https://example.org/a"));
  EXPECT_EQ(catcher.Opened, (QList<QUrl>{QUrl::fromLocalFile(photo), QUrl::fromLocalFile(dir.path()),
                                         QUrl("https://example.org/a")}));

  EXPECT_FALSE(UniShellExecute("open", dir.path() + "/missing.jpg"));
  // Text that merely looks like a scheme and a colon is not handed to the desktop.
  EXPECT_FALSE(UniShellExecute("open", "ab:not-a-file"));
  EXPECT_FALSE(UniShellExecute("print", photo));
  EXPECT_FALSE(UniShellExecute("open", ""));
}

TEST(ShellCalls, DropsListLocalFiles) {
  QMimeData drop;
  // Positions count local files only. The web address in the middle is skipped, so c.png has index
  // 1, and indexes outside 0 to 1 give empty text.
  drop.setUrls({QUrl::fromLocalFile("/p/a b.jpg"), QUrl("https://x/y"), QUrl::fromLocalFile("/p/c.png")});
  EXPECT_EQ(UniDragQueryFileCount(&drop), 2);
  EXPECT_EQ(UniDragQueryFile(&drop, 0), "/p/a b.jpg");
  EXPECT_EQ(UniDragQueryFile(&drop, 1), "/p/c.png");
  EXPECT_EQ(UniDragQueryFile(&drop, 2), "");
  EXPECT_EQ(UniDragQueryFile(&drop, -1), "");
  QMimeData text;
  // Plain text that reads like a path is not a dropped file.
  text.setText("/p/a.jpg");
  EXPECT_EQ(UniDragQueryFileCount(&text), 0);
  EXPECT_EQ(UniDragQueryFileCount(nullptr), 0);
}

TEST(ShellCalls, DrawTextMeasuresAndDraws) {
  QImage image(200, 100, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QRect measure(0, 0, 200, 100);
  // The last argument asks for measuring only: the rectangle takes the height of both lines and
  // the image stays white. Drawing the same text later has to return the same height.
  const int height = UniDrawText(painter, "Two\nlines", measure, Qt::AlignLeft | Qt::AlignTop, true);
  EXPECT_GT(height, 0);
  EXPECT_EQ(measure.height(), height);
  EXPECT_EQ(image.pixel(5, 5), qRgb(255, 255, 255));

  QRect rect(0, 0, 200, 100);
  EXPECT_EQ(UniDrawText(painter, "Two\nlines", rect, Qt::AlignLeft | Qt::AlignTop), height);
  painter.end();
  bool drawn = false;
  // The scan stops at the first pixel that is not white. It covers only the measured height and
  // the left 60 columns, where left-aligned text begins.
  for (int y = 0; y < height && !drawn; ++y)
    for (int x = 0; x < 60 && !drawn; ++x) drawn = image.pixel(x, y) != qRgb(255, 255, 255);
  EXPECT_TRUE(drawn);
}

TEST(MessageBox, AnswersThePressedButton) {
  struct Case {
    unsigned flags;
    QMessageBox::StandardButton press;  // NoButton: close with Escape
    int expected;
  };
  // Rows with NoButton show what Escape answers: Cancel where there is such a button, and No for a
  // plain yes/no box.
  const Case cases[] = {
      {MB_OK | MB_ICONINFORMATION, QMessageBox::Ok, IDOK},
      {MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO},
      {MB_YESNOCANCEL, QMessageBox::Yes, IDYES},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, QMessageBox::NoButton, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_ICONERROR, QMessageBox::Ignore, IDIGNORE},
      {MB_RETRYCANCEL | MB_ICONWARNING, QMessageBox::Retry, IDRETRY},
      {MB_OKCANCEL, QMessageBox::NoButton, IDCANCEL},
      {MB_YESNO, QMessageBox::NoButton, IDNO},
  };
  for (const Case &k : cases) {
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    const int answer =
        WithModal<QMessageBox>([&] { return UniMessageBox("Text", "Caption", k.flags); },
                               [&](QMessageBox &box) {
                                 EXPECT_EQ(box.windowTitle(), "Caption");
                                 // Read while the box is still open, and before the answer closes
                                 // it.
                                 defaultButton = box.standardButton(box.defaultButton());
                                 if (k.press == QMessageBox::NoButton) {
                                   QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                                   QCoreApplication::sendEvent(&box, &escape);
                                 } else {
                                   ASSERT_NE(box.button(k.press), nullptr) << k.flags;
                                   box.button(k.press)->click();
                                 }
                               });
    EXPECT_EQ(answer, k.expected) << k.flags;
    // MB_DEFBUTTON2 makes the second button, No, the default. Escape still answers Cancel in this
    // row, so the default button and the answer to Escape are independent.
    if (k.flags == (MB_YESNOCANCEL | MB_DEFBUTTON2)) {
      EXPECT_EQ(defaultButton, QMessageBox::No);
    }
  }
}

// A box of a short text is as wide as its title as the window manager shows
// it (the program's name after the caption), so the title is not cut.
TEST(MessageBox, IsAsWideAsItsTitle) {
  const QString before = QGuiApplication::applicationDisplayName();
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Tenvaro Lumivue"));
  // The display name is global to the application; the guard puts the old one back however the
  // test is left.
  const auto restore = qScopeGuard([&] { QGuiApplication::setApplicationDisplayName(before); });
  for (const QString &caption : {QStringLiteral("Done"), QStringLiteral("Rename from a folder far away")}) {
    int width = 0, title = 0;
    WithModal<QMessageBox>(
        [&] { return UniMessageBox("All 4 files have been renamed.", caption, MB_OK); },
        [&](QMessageBox &box) {
          width = box.width();
          title = box.fontMetrics().horizontalAdvance(caption + QStringLiteral(" \u2014 ") +
                                                      QGuiApplication::applicationDisplayName());
          box.button(QMessageBox::Ok)->click();
        });
    EXPECT_GT(width, title) << caption.toStdString();
  }
}

TEST(MessageBox, RefusesOtherThreads) {
  // The start value -1 tells a call that never answered from the 0 that a refusal returns.
  int answer = -1;
  std::thread worker([&] { answer = UniMessageBox("Text", "Caption", MB_OK); });
  // The main thread waits here and runs no event loop, so the call has to return on its own
  // without help from it.
  worker.join();
  EXPECT_EQ(answer, 0);
}

#include "UnicodeUtilsTest.moc"
