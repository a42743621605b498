// Tallyscan's support units: the file functions and the file stream over
// open(2), the cubic resampler, the folder dialog's OK, status line and validation
// events, and the two loaders built on them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <stdexcept>

#include "C_BrowseFolder.h"
#include "GR32_ResamplersExt.h"
#include "JpegFixtures.h"
#include "ModalWindows.h"
#include "TestHelpers.h"
#include "U_SpannedFileStream.h"
#include "U_TallyscanLoaders.h"
#include "U_UniFileFunctions.h"
#include "ZELImageLoaderFactory.h"

namespace {

// Opening with WriteOnly empties a file that is there, so a loop can reuse one name. The QFile
// closes when the function returns, so the data is written out before the caller opens the path. A
// failed write is recorded, but the path is still returned and the test goes on.
QString Write(const QTemporaryDir &dir, const char *name, const QByteArray &data) {
  const QString path = dir.filePath(QLatin1String(name));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
  return path;
}

// F_GETFL returns the access mode together with other status flags, so the mask is needed before
// comparing. O_RDONLY is 0 on Linux and could not be tested as a single bit.
int AccessOf(int fd) {
  return ::fcntl(fd, F_GETFL) & O_ACCMODE;
}

// A picture whose every pixel differs from its neighbours.
TBitmap32 Pattern(int width, int height) {
  // In the 7 by 4 picture used below the largest channel values are 222 + 33 = 255, 30 + 213 = 243
  // and 18 + 3 = 21, so no cast wraps there. A larger picture wraps modulo 256, which is harmless
  // for the comparison.
  TBitmap32 bitmap(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap.SetPixel(x, y, Color32(uint8_t(x * 37 + y * 11), uint8_t(x * 5 + y * 71), uint8_t(x * y + 3)));
  return bitmap;
}

// The sizes are compared first, so that the loops read only pixels both bitmaps have. The colours
// must match exactly, without tolerance, and two empty bitmaps count as the same.
bool SamePixels(const TBitmap32 &a, const TBitmap32 &b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
  return true;
}

}  // namespace

// The refusals come before the file system is asked: a name that leads
// nowhere would leave errno set by a look at it.
TEST(UniFileFunctions, RefusalsTouchNothing) {
  QTemporaryDir dir;
  const QString nowhere = dir.filePath(QStringLiteral("nowhere"));
  // QFile::link takes the target first and the link's name second. The target "gone" is not
  // created here, so the link dangles, and an open with O_CREAT that followed it would make "gone"
  // in the folder listed at the end.
  ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), nowhere));
  // Each call is wrapped in a lambda so that it runs inside the loop, after errno is cleared, and
  // not while the table is built.
  const struct {
    const char *What;
    std::function<int()> Call;
  } refusals[] = {
      {"empty name", [] { return UniFileOpen(QString(), fmOpenRead); }},
      {"access 3", [&] { return UniFileOpen(nowhere, 3); }},
      {"access 3 with sharing", [&] { return UniFileOpen(nowhere, 3 | fmShareDenyNone); }},
      {"create, two characters", [] { return UniCreateFile(QStringLiteral("C:"), O_RDWR | O_CREAT, 0666); }},
      {"create, one character", [] { return UniCreateFile(QStringLiteral("a"), O_RDWR | O_CREAT, 0666); }},
      {"create, empty", [] { return UniCreateFile(QString(), O_RDWR | O_CREAT, 0666); }},
  };
  const QString here = QDir::currentPath();
  // The names "C:" and "a" are relative, so a file made by mistake would land in the temporary
  // folder, where the listing below finds it. The loop uses only EXPECT, so a failure there still
  // reaches the line that restores the old folder.
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  for (const auto &r : refusals) {
    SCOPED_TRACE(r.What);
    // Successful calls do not reset errno, so a value left by an earlier case or by the test
    // framework would otherwise be blamed on this call.
    errno = 0;
    EXPECT_EQ(r.Call(), -1);
    EXPECT_EQ(errno, 0);
  }
  // QDir lists a link whose target does not exist only with the System filter. Without it the link
  // itself would be absent and the expected list would not match.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
            QStringList{"nowhere"})
      << "nothing made";
  QDir::setCurrent(here);
}

TEST(UniFileFunctions, OpensForTheAccessAskedAndOnlyRegularFiles) {
  QTemporaryDir dir;
  const QString file = Write(dir, "a.jpg", "abc");
  const struct {
    unsigned Mode;
    int Access;
  } modes[] = {{fmOpenRead, O_RDONLY},
               {fmOpenWrite | fmShareExclusive, O_WRONLY},
               {fmOpenReadWrite | fmShareDenyWrite, O_RDWR},
               {fmOpenRead | fmShareDenyRead, O_RDONLY},
               {fmOpenRead | fmShareDenyNone, O_RDONLY}};
  // The sharing bits are combined with the access in one mode value. The descriptor's own flags
  // are read back to show that they do not leak into the access passed to open.
  for (const auto &m : modes) {
    const int fd = UniFileOpen(file, m.Mode);
    ASSERT_GE(fd, 0) << m.Mode;
    EXPECT_EQ(AccessOf(fd), m.Access) << m.Mode;
    ::close(fd);
  }
  // A mode can be refused in two ways: access 3 gives -1 in the test above, while this value
  // throws. A caller that only compares the result with -1 has to be ready for the exception too.
  EXPECT_THROW(UniFileOpen(file, fmOpenRead | 0x50), std::out_of_range);
  EXPECT_EQ(UniFileOpen(dir.filePath(QStringLiteral("missing.jpg")), fmOpenRead), -1);
  // A pipe nobody writes to, a link to /dev/zero, a folder: refused at once.
  const std::vector<TSpecialFile> special = MakeSpecialFiles(dir.path(), QStringLiteral("photo.jpg"));
  for (const TSpecialFile &s : special) {
    SCOPED_TRACE(s.Kind);
    // Both results start at 0, which is not the expected -1, so a call that never ran or never
    // came back cannot pass. Opening a pipe for reading normally blocks until a writer appears,
    // hence the time limit around the calls.
    int read = 0, created = 0;
    EXPECT_TRUE(FinishesWithin(
        [&] {
          read = UniFileOpen(s.Path, fmOpenRead);
          created = UniCreateFile(s.Path, O_RDWR | O_CREAT | O_TRUNC, 0666);
        },
        special));
    EXPECT_EQ(read, -1);
    EXPECT_EQ(created, -1);
  }
  // Made new, and emptied when it is there.
  const QString made = dir.filePath(QStringLiteral("made.bin"));
  int fd = UniCreateFile(made, O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Three bytes are written so that the second creation has something to empty: the size goes from
  // 3 to 0.
  EXPECT_EQ(::write(fd, "xyz", 3), 3);
  ::close(fd);
  EXPECT_EQ(QFileInfo(made).size(), 3);
  fd = UniCreateFile(made, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(QFileInfo(made).size(), 0);
  // O_EXCL together with O_CREAT makes open fail on an existing name, so the caller's flags must
  // reach it unchanged for this to give -1.
  EXPECT_EQ(UniCreateFile(file, O_RDWR | O_CREAT | O_EXCL, 0600), -1) << "there already";
}

TEST(WFileStream, RefusesWithTheStreamsWords) {
  QTemporaryDir dir;
  const QString missing = dir.filePath(QStringLiteral("missing.jpg"));
  const QString file = Write(dir, "a.jpg", "abc");
  // The wording depends on the mode: fmCreate reports "Cannot create file", the other modes
  // "Cannot open file". Rights of 1 are refused with their own text although a.jpg exists and
  // fmOpenRead alone would be a valid mode.
  const struct {
    QString Name;
    unsigned Mode, Rights;
    QString Says;
  } cases[] = {
      {missing, fmOpenRead, 0, QStringLiteral("Cannot open file ") + missing},
      {missing, fmOpenReadWrite | fmShareDenyNone, 0, QStringLiteral("Cannot open file ") + missing},
      {file, 3, 0, QStringLiteral("Cannot open file ") + file},
      {file, fmOpenRead, 1, QStringLiteral("Wrong rights")},
      {dir.filePath(QStringLiteral("no/such/folder.jpg")), fmCreate, 0,
       QStringLiteral("Cannot create file ") + dir.filePath(QStringLiteral("no/such/folder.jpg"))},
      {QStringLiteral("C:"), fmCreate, 0, QStringLiteral("Cannot create file C:")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Says.toStdString());
    try {
      // The constructor has to throw. The failure on the next line catches a stream that opens
      // quietly, which would otherwise leave the catch block and its check unused.
      TWFileStream stream(c.Name, c.Mode, c.Rights);
      ADD_FAILURE() << "opened";
    } catch (const EFileStreamError &e) {
      EXPECT_EQ(e.Message(), c.Says);
    }
  }
  // A failed creation must not leave the parent folders of the requested name behind.
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("no"))));
}

TEST(WFileStream, ReadsWritesSeeksAndSizes) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("scratch.bin"));
  {
    TWFileStream stream(name, fmCreate);
    EXPECT_EQ(stream.FileName(), name);
    EXPECT_EQ(stream.write("0123456789"), 10);
    // The file is 10 bytes long, so 4 back from the end is 6. Reading two bytes there gives "67"
    // and moves the position to 8, and 3 back from that is 5.
    EXPECT_EQ(stream.Seek(-4, TWFileStream::soFromEnd), 6);
    EXPECT_EQ(stream.read(2), "67");
    EXPECT_EQ(stream.Seek(-3, TWFileStream::soFromCurrent), 5);
    // From 5, going back 6 would land on -1. The seek is refused and the position stays at 5, as
    // the next check shows.
    EXPECT_EQ(stream.Seek(-6, TWFileStream::soFromCurrent), -1) << "before the start";
    EXPECT_EQ(stream.pos(), 5);
    // The position, 5, lies beyond the new size, so it has to come back to the new end, 4.
    stream.SetSize(4);
    EXPECT_EQ(stream.pos(), 4);
    EXPECT_EQ(stream.size(), 4);
    // Growing from 4 to 6 adds two bytes, which read as zeros. The expected array is given its
    // length of 6, because without it the text would end at the first zero byte.
    stream.SetSize(6);
    EXPECT_EQ(stream.Seek(0, TWFileStream::soFromBeginning), 0);
    EXPECT_EQ(stream.readAll(), QByteArray("0123\0\0", 6));
  }
  // The first stream was closed at the end of its block, so this one sees the finished file
  // through a descriptor of its own.
  TWFileStream reading(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(reading.readAll(), QByteArray("0123\0\0", 6));
  EXPECT_EQ(reading.write("x"), -1) << "opened for reading";
  // fmCreate empties a file that is there.
  { TWFileStream again(name, fmCreate); }
  EXPECT_EQ(QFileInfo(name).size(), 0);
}

// A quarter turn through the resampler is the exact turn; another size goes
// through the imagery library's cubic kernel, whose coefficient counts.
TEST(CubicResampler, TurnsExactlyAndStretchesThroughTheKernel) {
  // The sides differ, so a quarter turn must give 4 by 7. A result that kept the 7 by 4 size fails
  // in SamePixels before any pixel is read.
  const TBitmap32 picture = Pattern(7, 4);
  for (int orientation : {1, 6, 8}) {
    SCOPED_TRACE(orientation);
    // The two targets cover two ways in: "turned" starts empty and must receive its size from
    // Transfer, while "sized" already has the turned picture's size, which must lead to the same
    // exact pixels.
    TBitmap32 expected, turned, sized(orientation == 1 ? 7 : 4, orientation == 1 ? 4 : 7);
    ASSERT_TRUE(TurnByExifOrientation(picture, expected, orientation));
    TCubicResampler resampler(picture);
    ASSERT_TRUE(resampler.Transfer(turned, orientation));
    EXPECT_TRUE(SamePixels(turned, expected));
    ASSERT_TRUE(resampler.Transfer(sized, orientation));
    EXPECT_TRUE(SamePixels(sized, expected));
  }
  // Interpolating a single colour must return that colour, at the borders as well as inside.
  // Weights that did not add up to one would show here as a shifted shade.
  TBitmap32 flat(5, 3);
  flat.Clear(Color32(90, 140, 200));
  TBitmap32 bigger(13, 11);
  ASSERT_TRUE(TCubicResampler(flat).Transfer(bigger));
  for (int y = 0; y < bigger.Height(); ++y)
    for (int x = 0; x < bigger.Width(); ++x)
      ASSERT_EQ(bigger.Pixel(x, y), Color32(90, 140, 200)) << x << "," << y;

  TCubicResampler resampler(picture);
  TBitmap32 catmullRom(17, 9), other(17, 9);
  ASSERT_TRUE(resampler.Transfer(catmullRom));
  // The same resampler and the same target size are used before and after, so only the coefficient
  // can explain a difference. It must take effect on the next Transfer, without building the
  // resampler again.
  resampler.Kernel().SetCoeff(-1.0f);
  ASSERT_TRUE(resampler.Transfer(other));
  EXPECT_FALSE(SamePixels(catmullRom, other));
  EXPECT_FALSE(TCubicResampler(TBitmap32()).Transfer(other)) << "nothing to draw";
}

// OK follows the handler's answer on every change of the selection, and a
// dialog whose OK the handler refused cannot be ended with OK.
TEST(BrowseFolder, OkFollowsTheHandler) {
  QTemporaryDir dir;
  for (const char *sub : {"good", "bad"}) ASSERT_TRUE(QDir(dir.path()).mkdir(QLatin1String(sub)));
  TBrowseFolder browse;
  browse.SetPath(dir.filePath(QStringLiteral("good")));
  int asked = 0;
  browse.OnEnableOk = [&](TBrowseFolder *sender, bool &enable) {
    ++asked;
    enable = !sender->Path().endsWith(QLatin1String("/bad"));
  };
  // Each flag starts with the opposite of what is expected. An ASSERT inside the callback leaves
  // only the callback, so a flag it did not reach still fails the checks after the dialog.
  bool enabledOnBad = true, stillOpen = false, enabledOnGood = false;
  // Execute blocks while the dialog is open, so the second callback does its work from inside that
  // modal run, and the answer arrives only once the dialog has ended.
  const bool chosen = WithModal<QFileDialog>(
      [&] { return browse.Execute(); },
      [&](QFileDialog &dialog) {
        QAbstractButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open);
        ASSERT_NE(ok, nullptr);
        // Selected by the program: OK refused, even once the dialog has listed
        // the folder and chosen its own state for OK.
        browse.SetPath(dir.filePath(QStringLiteral("bad")));
        // The child names used here belong to Qt's own file dialog. A native dialog of the
        // platform would have no such widgets to find.
        auto *list = dialog.findChild<QListView *>(QStringLiteral("listView"));
        auto *files = dialog.findChild<QFileSystemModel *>();
        ASSERT_TRUE(list && files);
        const QString good = dir.filePath(QStringLiteral("good"));
        // QFileSystemModel reads folders in the background, so the row has no rectangle to click
        // until the listing arrives. The wait keeps events running, which also lets the dialog
        // make its late updates to the button.
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->visualRect(files->index(good)).height() > 0; },
                                    kExpectedWithinMs))
            << "the folder is not listed";
        // Typing a name is no change of the selection: OK stays refused.
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("good"));
        enabledOnBad = ok->isEnabled();
        // accept is protected in QFileDialog but public in QDialog, hence the cast; being virtual,
        // the dialog's own override still runs. The call goes past the button, so a disabled OK
        // alone would not keep the dialog open.
        static_cast<QDialog &>(dialog).accept();
        stillOpen = dialog.isVisible();
        // Selected by the user: a click on "good".
        const int before = asked;
        // An item view takes its mouse events through the viewport, and visualRect is given in the
        // viewport's coordinates, so the click must be sent there.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(files->index(good)).center());
        EXPECT_GT(asked, before);
        enabledOnGood = ok->isEnabled();
        // click does nothing on a disabled button, so the dialog ends here only if the handler's
        // answer for "good" has enabled it.
        ok->click();
      });
  EXPECT_TRUE(chosen);
  EXPECT_FALSE(enabledOnBad);
  EXPECT_TRUE(stillOpen) << "OK refused";
  EXPECT_TRUE(enabledOnGood);
  EXPECT_EQ(browse.Path(), dir.filePath(QStringLiteral("good")));
}

// The folder the dialog opens on is asked about before the user sees it: a
// handler that refuses every folder leaves OK disabled from the start, and
// the selection handler hears the opening folder.
TEST(BrowseFolder, TheFolderItOpensOnIsAskedAbout) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("start")));
  const QString start = dir.filePath(QStringLiteral("start"));
  TBrowseFolder browse;
  browse.SetPath(start);
  QStringList askedOk, changed;
  // The handler records each folder it is asked about, so the list shows the number of questions
  // as well as the path. One extra call for the same folder would already fail the comparison.
  browse.OnEnableOk = [&](TBrowseFolder *sender, bool &enable) {
    askedOk << sender->Path();
    enable = false;
  };
  browse.OnSelChange = [&](TBrowseFolder *sender, QString &) { changed << sender->Path(); };
  bool okEnabled = true, stillOpen = false;
  const bool chosen = WithModal<QFileDialog>(
      [&] { return browse.Execute(); },
      [&](QFileDialog &dialog) {
        QAbstractButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open);
        ASSERT_NE(ok, nullptr);
        okEnabled = ok->isEnabled();
        // Return is the keyboard's way to the default button, so it is tried as well as reading
        // the button's state.
        QTest::keyClick(&dialog, Qt::Key_Return);
        stillOpen = dialog.isVisible();
        // With OK refused, the test has to cancel the dialog itself, or Execute would not return.
        dialog.reject();
      });
  EXPECT_FALSE(chosen);
  EXPECT_EQ(askedOk, QStringList{start}) << "the opening folder is asked about once, before any click";
  EXPECT_EQ(changed, QStringList{start});
  EXPECT_FALSE(okEnabled);
  EXPECT_TRUE(stillOpen) << "Return cannot end a dialog whose OK is refused";
}

// With BF_STATUSTEXT the dialog has a status line: it opens with what
// OnSelInit made of Status and shows every later SetStatus at once; what
// OnSelChange writes into Status shows only once set. Without the flag
// there is none.
TEST(BrowseFolder, TheStatusLineShowsTheStatus) {
  QTemporaryDir dir;
  for (const char *sub : {"a", "b"}) ASSERT_TRUE(QDir(dir.path()).mkdir(QLatin1String(sub)));
  TBrowseFolder browse;
  // The flag is expected without any SetFlags call, so the status line is part of the defaults.
  ASSERT_TRUE(browse.Flags() & TBrowseFolder::BF_STATUSTEXT);
  browse.SetPath(dir.filePath(QStringLiteral("a")));
  browse.SetStatus(QStringLiteral("Pick a folder"));
  browse.OnSelInit = [](TBrowseFolder *, QString &text) { text += QStringLiteral(" of photos"); };
  // The handler replaces Status with the folder's last name. Status and the visible line therefore
  // part: after opening, Status is "a" while the line still reads "Pick a folder of photos".
  browse.OnSelChange = [](TBrowseFolder *sender, QString &status) {
    status = QFileInfo(sender->Path()).fileName();
  };
  QString atOpen, statusAtOpen, afterMove, afterSet;
  bool lineVisible = false;
  WithModal<QFileDialog>(
      [&] { return browse.Execute(); },
      [&](QFileDialog &dialog) {
        auto *line = dialog.findChild<QLabel *>(QStringLiteral("StatusText"));
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line, browse.StatusLine());
        lineVisible = line->isVisible() && line->height() > 0;
        atOpen = line->text();
        statusAtOpen = browse.Status();
        // Below every row of the dialog's own.
        for (const auto *button : dialog.findChildren<QPushButton *>()) {
          if (button->isVisible()) {
            // A button's geometry is relative to its own parent, so its bottom edge is mapped into
            // the dialog before comparing. Hidden buttons are skipped because their place in the
            // layout says nothing.
            EXPECT_GE(line->geometry().top(), button->mapTo(&dialog, QPoint(0, button->height())).y())
                << button->text().toStdString();
          }
        }
        browse.SetPath(dir.filePath(QStringLiteral("b")));
        afterMove = line->text();
        // The move to "b" has left "b" in Status through the handler, so this sets "b chosen", and
        // only this call changes the line.
        browse.SetStatus(browse.Status() + QStringLiteral(" chosen"));
        afterSet = line->text();
        dialog.reject();
      });
  EXPECT_TRUE(lineVisible);
  EXPECT_EQ(atOpen, QStringLiteral("Pick a folder of photos"));
  EXPECT_EQ(statusAtOpen, QStringLiteral("a")) << "the opening folder's change went through the handler";
  EXPECT_EQ(afterMove, atOpen) << "a change of Status by the handler shows once set";
  EXPECT_EQ(afterSet, QStringLiteral("b chosen"));
  EXPECT_EQ(browse.StatusLine(), nullptr) << "closed";

  // SetFlags replaces the whole set, so naming one flag drops BF_STATUSTEXT. The same object is
  // run again, which also shows that the line of the first run does not return.
  browse.SetFlags(TBrowseFolder::BF_RETURNONLYFSDIRS);
  bool hasLine = true;
  WithModal<QFileDialog>([&] { return browse.Execute(); },
                         [&](QFileDialog &dialog) {
                           hasLine = dialog.findChild<QLabel *>(QStringLiteral("StatusText")) != nullptr;
                           dialog.reject();
                         });
  EXPECT_FALSE(hasLine);
}

// With BF_VALIDATE, a typed name that is no file or folder goes to the
// handler, which keeps the dialog open or closes it with nothing chosen.
TEST(BrowseFolder, ATypedNameThatIsNoItemAsksTheHandler) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
  // Only "real" is created, so "reel" names nothing on disk.
  const QString typo = dir.filePath(QStringLiteral("reel"));
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    TBrowseFolder browse;
    // The flag is added to the defaults; setting it alone would switch the others off.
    browse.SetFlags(browse.Flags() | TBrowseFolder::BF_VALIDATE);
    browse.SetPath(dir.filePath(QStringLiteral("real")));
    QStringList wrong;
    browse.OnValidateFailed = [&](TBrowseFolder *, const QString &text, bool &keepDialog) {
      wrong << text;
      keepDialog = keep;
    };
    bool openAfterTypo = false;
    const bool chosen =
        WithModal<QFileDialog>([&] { return browse.Execute(); },
                               [&](QFileDialog &dialog) {
                                 auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                                 ASSERT_NE(name, nullptr);
                                 name->setText(typo);
                                 static_cast<QDialog &>(dialog).accept();
                                 openAfterTypo = dialog.isVisible();
                                 // If the handler let the dialog close, there is nothing more to
                                 // type. Otherwise a valid name must be given, or the modal run
                                 // would not end.
                                 if (!openAfterTypo) return;
                                 name->setText(dir.filePath(QStringLiteral("real")));
                                 static_cast<QDialog &>(dialog).accept();
                               });
    // One entry is expected in both rounds: when the dialog is kept open, the real name accepted
    // afterwards must not reach the handler.
    EXPECT_EQ(wrong, QStringList{typo});
    EXPECT_EQ(openAfterTypo, keep);
    EXPECT_EQ(chosen, keep) << "kept: the real name is chosen next; closed: nothing chosen";
    if (keep) {
      EXPECT_EQ(browse.Path(), dir.filePath(QStringLiteral("real")));
    }
  }
}

// Tallyscan's JPEG loader reads through the file stream: what the stream
// cannot open is a failed load, at once.
TEST(TallyscanLoaders, TheJpegLoaderReadsThroughTheStream) {
  QTemporaryDir dir;
  const QString jpeg = Write(dir, "small.jpg", SmallJpeg());
  TTallyscanJpegLoader loader;
  TBitmap32 bitmap;
  EXPECT_EQ(loader.LoadBitmapFromFile(&bitmap, jpeg, LM_FULLVIEW), LOAD_SUCCESS);
  EXPECT_EQ(bitmap.Width(), 16);
  TZELMetaData meta;
  TMetaDataType kinds = mtImage;
  loader.LoadMetaDataFromFile(&meta, jpeg, kinds);
  EXPECT_EQ(meta.ImageData().FWidth, 16);
  const std::vector<TSpecialFile> special = MakeSpecialFiles(dir.path(), QStringLiteral("photo.jpg"));
  for (const TSpecialFile &s : special) {
    SCOPED_TRACE(s.Kind);
    // The result starts as LOAD_SUCCESS, so a load that does not finish cannot pass for the
    // expected error.
    E_LOAD_RESULT result = LOAD_SUCCESS;
    EXPECT_TRUE(
        FinishesWithin([&] { result = loader.LoadBitmapFromFile(&bitmap, s.Path, LM_FULLVIEW); }, special));
    EXPECT_EQ(result, LOAD_ERROR);
  }
  EXPECT_EQ(loader.LoadBitmapFromFile(&bitmap, dir.filePath(QStringLiteral("missing.jpg")), LM_FULLVIEW),
            LOAD_ERROR);
}

// Tallyscan's wide-format loader turns a picture whose EXIF orientation is
// 6 or 8 a quarter turn itself; the loader it is built from leaves that to
// the chain.
TEST(TallyscanLoaders, TheWideFormatLoaderTurnsQuarterTurns) {
  QTemporaryDir dir;
  const QByteArray jpeg = SmallJpeg(24, 16);
  for (int orientation : {1, 3, 6, 8}) {
    SCOPED_TRACE(orientation);
    // One EXIF block serves all four rounds: only the byte put between the two parts changes, and
    // the picture data stays the same.
    const QByteArray exif = Bytes("'Exif' 00 00 'II' 2A 00 08 00 00 00 01 00 12 01 03 00 01 00 00 00") +
                            QByteArray(1, char(orientation)) + Bytes("00 00 00 00 00 00 00");
    const QString file = Write(dir, "turned.jpg", WithSegments(jpeg, {Segment(0xE1, exif)}));
    TBitmap32 own, tallyscans;
    // The base loader's result is the reference. It must be 24 wide in every round, since a loader
    // that had already turned the picture for 6 or 8 would give 16.
    ASSERT_EQ(TZELiemLoader().LoadBitmapFromFile(&own, file, LM_FULLVIEW), LOAD_SUCCESS);
    ASSERT_EQ(TTallyscanWideLoader().LoadBitmapFromFile(&tallyscans, file, LM_FULLVIEW), LOAD_SUCCESS);
    EXPECT_EQ(own.Width(), 24);
    const bool quarter = orientation == 6 || orientation == 8;
    TBitmap32 expected;
    // For 1 and 3 the expected picture is the reference unturned, so a half turn, orientation 3,
    // must be left alone here. For 6 and 8 it is the exact quarter turn, 16 by 24.
    ASSERT_TRUE(TurnByExifOrientation(own, expected, quarter ? orientation : 1));
    EXPECT_TRUE(SamePixels(tallyscans, expected));
  }
}
