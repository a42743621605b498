// File-type associations: the order-keeping mimeapps.list writer, the
// desktop entry's Exec quoting (checked by launching it through gio), and
// associating and giving back in a scratch home, each step read back with
// xdg-mime and gio as the desktops would.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>
#include <functional>

#include "F_FileFormats.h"
#include "TestHelpers.h"
#include "U_FileAssociations.h"
#include "U_MimeAppsList.h"

// Three levels are tested: TMimeAppsList edits as exact bytes before and after, the static helpers
// of TFileAssociations as tables, and whole Apply calls on files in a scratch home. The fixture
// first writes two rival desktop entries and a runnable program there, or skips when a tool is
// missing. A test then seeds mimeapps.list, calls Apply with one flag per format group, and
// compares IsAssociated, the raw bytes and the answers of separate tool processes. The dialog test
// drives the same path through its buttons. PrintTo lets gtest show a QString as text in a
// failure.
inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

const QString kDefaults = QStringLiteral("Default Applications");
// The ID expected at the front of a type's list once the type is ours. The expected bytes below
// spell it out again, so a change here has to be made there too.
const QString kOurs = QStringLiteral("TVROLumivue.desktop");

// Each case loads Before, makes one edit and compares the whole output, so a change to any line
// besides the edited one fails the case.
TEST(MimeAppsList, KeepsEveryOtherLine) {
  struct Case {
    const char *What;
    QByteArray Before;
    std::function<void(TMimeAppsList &)> Edit;
    QByteArray After;
  };
  // The sample holds what a tidying writer would alter: a comment, blanks around "=" and ";",
  // trailing blanks, one header ending in CRLF among LF lines, and image/png in a group other than
  // the defaults.
  const QByteArray sample =
      "# my list\n"
      "[Added Associations]\n"
      "image/png=gimp.desktop;\n"
      "\n"
      "[Default Applications]\n"
      "image/jpeg=eog.desktop;\n"
      "  text/plain = gedit.desktop ;  \n"
      "\n"
      "[Removed Associations]\r\n"
      "image/gif=x.desktop\n";
  // An empty value list stands for removing the key. The key is captured as a bare pointer, which
  // holds because the callers pass string literals; the values are copied into the inner lambda,
  // since it runs after set has returned.
  auto set = [](const char *key, QStringList values) {
    return [key, values](TMimeAppsList &l) { l.SetValues(kDefaults, QString::fromLatin1(key), values); };
  };
  // Expected bytes are mostly made from a copy of the sample with one replacement. The pattern " ;
  // \n\n" occurs once, at the end of the text/plain line, so the new key is expected right after
  // that line and before the blank line that closes the group.
  const Case cases[] = {
      {"empty file", "", set("image/png", {kOurs}), "[Default Applications]\nimage/png=TVROLumivue.desktop;\n"},
      {"replace in place", sample, set("image/jpeg", {kOurs, QStringLiteral("eog.desktop")}),
       QByteArray(sample).replace("image/jpeg=eog.desktop;", "image/jpeg=TVROLumivue.desktop;eog.desktop;")},
      {"add to the group, before its blank line", sample, set("image/tiff", {kOurs}),
       QByteArray(sample).replace(" ;  \n\n", " ;  \nimage/tiff=TVROLumivue.desktop;\n\n")},
      {"remove a key", sample, set("image/jpeg", {}), QByteArray(sample).replace("image/jpeg=eog.desktop;\n", "")},
      {"a missing group at the end", "[Added Associations]\nimage/png=gimp.desktop;",
       set("image/png", {kOurs}),
       "[Added Associations]\nimage/png=gimp.desktop;\n\n[Default Applications]\nimage/png=TVROLumivue.desktop;\n"},
      {"no final line end", "[Default Applications]\nimage/png=a.desktop", set("image/gif", {kOurs}),
       "[Default Applications]\nimage/png=a.desktop\nimage/gif=TVROLumivue.desktop;\n"},
      {"a repeated key: the last is kept and set", "[Default Applications]\nimage/png=a;\nx/y=z;\nimage/png=b;\n",
       set("image/png", {QStringLiteral("c")}), "[Default Applications]\nx/y=z;\nimage/png=c;\n"},
      {"a group given twice", "[Default Applications]\na/b=1;\n[Other]\nk=v\n[Default Applications]\nc/d=2;\n",
       set("e/f", {QStringLiteral("3")}),
       "[Default Applications]\na/b=1;\n[Other]\nk=v\n[Default Applications]\nc/d=2;\ne/f=3;\n"},
      {"the same key in another group is not ours", sample, set("image/png", {kOurs}),
       QByteArray(sample).replace(" ;  \n\n", " ;  \nimage/png=TVROLumivue.desktop;\n\n")},
  };
  for (const Case &c : cases) {
    TMimeAppsList list;
    list.SetBytes(c.Before);
    EXPECT_EQ(list.Bytes(), c.Before) << c.What;  // read and written back unchanged
    c.Edit(list);
    EXPECT_EQ(list.Bytes(), c.After) << c.What;
  }
  TMimeAppsList list;
  list.SetBytes(sample);
  // The blanks around the key and the value are kept in the bytes but are no part of what Values
  // returns.
  EXPECT_EQ(list.Values(kDefaults, QStringLiteral("text/plain")), QStringList{QStringLiteral("gedit.desktop")});
  EXPECT_EQ(list.Values(QStringLiteral("Added Associations"), QStringLiteral("image/png")),
            QStringList{QStringLiteral("gimp.desktop")});
  // The sample has image/png under "Added Associations" alone, so a lookup that ignored the group
  // would return gimp.desktop here.
  EXPECT_TRUE(list.Values(kDefaults, QStringLiteral("image/png")).isEmpty());
  // Reading follows the same rule as writing, the last repeated key wins, and the empty item in
  // "b;;c" is dropped: the result is b and c, without a.
  list.SetBytes("[Default Applications]\nimage/png=a;\nimage/png=b;;c\n");
  EXPECT_EQ(list.Values(kDefaults, QStringLiteral("image/png")), (QStringList{"b", "c"}));
}

TEST(FileAssociations, GroupsAndTheirTypes) {
  const QList<TFormatGroup> &groups = FileFormatGroups();
  // An assertion that ends the test, because the indexes below reach 12 and the tests address
  // groups by their position in this list.
  ASSERT_EQ(groups.size(), 13);
  EXPECT_EQ(groups[4].ClassName, QStringLiteral("TVROLumivue.jpg"));
  // The group covers jpg, jpeg and jfif, yet gives one type: extensions that share a type must not
  // repeat it.
  EXPECT_EQ(TFileAssociations::MimeTypesOf(groups[4]), QStringList{QStringLiteral("image/jpeg")});
  EXPECT_EQ(TFileAssociations::MimeTypesOf(groups[12]), QStringList{QStringLiteral("image/tiff")});
  EXPECT_EQ(TFileAssociations::MimeTypesOf(groups[1]).size(), 2);  // crw and cr2 differ
  // No type may belong to two groups. With a shared type, giving one group back would also take
  // the type from the other.
  QStringList seen;
  for (const TFormatGroup &g : groups) {
    const QStringList types = TFileAssociations::MimeTypesOf(g);
    EXPECT_FALSE(types.isEmpty()) << g.Extensions.join(u';').toStdString();
    for (const QString &t : types) {
      EXPECT_FALSE(seen.contains(t)) << t.toStdString();
      seen << t;
    }
  }
}

// Two layers of escaping meet here. Inside double quotes, a quote, backslash, "$" or backtick gets
// a backslash; then each backslash is doubled for the desktop file's own value escapes. So the
// single backslash in /a\b becomes two and then four. "%" is doubled as well but does not by
// itself call for quotes, while a blank or an apostrophe does.
TEST(FileAssociations, ExecQuoting) {
  struct Case {
    const char *Path, *Exec;
  };
  const Case cases[] = {
      {"/usr/bin/lumivue", "/usr/bin/lumivue"},
      {"/usr/bin/a=b,c+d:e", "/usr/bin/a=b,c+d:e"},
      {"/x/it's", "\"/x/it's\""},
      {"/opt/my apps/lumivue", "\"/opt/my apps/lumivue\""},
      {"/a\"b/c", "\"/a\\\\\"b/c\""},
      {"/a$b/`c`", "\"/a\\\\$b/\\\\`c\\\\`\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/100%/x", "/100%%/x"},
      {"/a b%", "\"/a b%%\""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(TFileAssociations::QuoteExecArgument(QString::fromUtf8(c.Path)), QString::fromUtf8(c.Exec)) << c.Path;
}

// Runs a tool with the test's XDG folders; its standard output, trimmed.
QString Tool(const QString &program, const QStringList &args, int *exitCode = nullptr) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Both tools look at the running desktop's name, which can lead them to that desktop's own list
  // or helper. Without these two variables they answer from the plain mimeapps.list that the test
  // wrote.
  env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
  env.remove(QStringLiteral("DESKTOP_SESSION"));
  p.setProcessEnvironment(env);
  p.start(program, args);
  p.waitForFinished(30000);
  // A crashed tool has no exit code of its own; -1 keeps it from passing a comparison with 0.
  if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  // Standard error is appended, so complaints show up in the failure messages, and an empty result
  // means that the tool wrote nothing to either stream.
  return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

// One missing tool is enough to skip the fixture's tests, even those that use fewer of them.
bool HaveTools() {
  for (const char *t : {"xdg-mime", "gio", "desktop-file-validate"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(t)).isEmpty()) return false;
  return true;
}

// The default application gio names for a type, empty when none.
QString GioDefault(const QString &type) {
  // gio prints the default on one line and lists of other applications after it, hence the
  // multiline match for that line alone.
  const QString out = Tool(QStringLiteral("gio"), {QStringLiteral("mime"), type});
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("^Default application for .*: (\\S+)$"), QRegularExpression::MultilineOption)
          .match(out);
  return m.hasMatch() ? m.captured(1) : QString();
}

QString XdgDefault(const QString &type) {
  // xdg-mime prints the bare desktop ID, so its output needs no parsing.
  return Tool(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type});
}

// A file that cannot be opened reads as empty, the same as an empty file. A test that needs the
// file to exist has to check for that separately.
QByteArray ReadAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates missing folders and replaces old content. The file is closed on return, so a tool
// started next reads all of it. A failed assertion here ends this helper but not the calling test.
void WriteAll(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Gives each test a fresh home with two competing programs: otherview, which claims JPEG and GIF,
// and thief, which claims GIF only.
class Associations : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "xdg-mime, gio or desktop-file-validate missing";
    // Another viewer, the previous default of JPEG.
    WriteAll(Home.DataHome() + QStringLiteral("/applications/otherview.desktop"),
             "[Desktop Entry]\nType=Application\nName=Other\nExec=true %f\nMimeType=image/jpeg;image/gif;\n");
    // The entry has to exist before a test names it as the GIF default, because gio passes over a
    // listed ID that it finds no entry for.
    WriteAll(Home.DataHome() + QStringLiteral("/applications/thief.desktop"),
             "[Desktop Entry]\nType=Application\nName=Thief\nExec=true %f\nMimeType=image/gif;\n");
    // gio takes an entry only when its program is there.
    Program = Home.Path() + QStringLiteral("/bin/lumivue");
    WriteAll(Program, "#!/bin/sh\nexit 0\n");
    // The execute permission matters: GLib looks for a program that can be run, not merely for a
    // file at that path.
    QFile(Program).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  // What xdg-mime and gio say agrees with our reading, for the groups of
  // JPEG, GIF, PNG, TIFF and Canon raw (each tool call is a process start).
  void ExpectToolsAgree(const TFileAssociations &a) {
    // The list is loaded afresh from disk, so the tools are compared with what was written and not
    // with anything held in memory. Use this only when each checked group is wholly ours or wholly
    // not: with half a group, IsAssociated is false while one type still has our ID first.
    TMimeAppsList list;
    ASSERT_TRUE(list.Load(a.MimeAppsFile()));
    for (const int row : {1, 3, 4, 9, 12}) {
      const TFormatGroup &g = FileFormatGroups()[row];
      const bool ours = a.IsAssociated(g);
      for (const QString &type : TFileAssociations::MimeTypesOf(g)) {
        // value(0) gives an empty string when the list has no default for the type.
        const QString first = list.Values(kDefaults, type).value(0);
        EXPECT_EQ(first == kOurs, ours) << type.toStdString();
        const QString gio = GioDefault(type), xdg = XdgDefault(type);
        if (ours) {
          EXPECT_EQ(gio, kOurs) << type.toStdString();
          EXPECT_EQ(xdg, kOurs) << type.toStdString();
        } else {
          EXPECT_NE(gio, kOurs) << type.toStdString();
          EXPECT_NE(xdg, kOurs) << type.toStdString();
          // With no default listed, a tool may pick a program from the entries' MimeType lines, so
          // all that can be required is that it does not pick ours.
          if (!first.isEmpty()) {
            EXPECT_EQ(gio, first) << type.toStdString();
          }
        }
      }
    }
  }

  TScopedXdgHome Home;
  QString Program;
};

// Goes through four states of one file: associated, associated again, GIF taken by another
// program, and given back. The final comparison covers the whole file, so leftovers from any step
// show up.
TEST_F(Associations, AssociateAndGiveBack) {
  TFileAssociations a(Program);
  const QByteArray before =
      "# kept as it is\n"
      "[Default Applications]\n"
      "image/jpeg=otherview.desktop;\n"
      "image/gif=otherview.desktop\n"
      "text/plain=gedit.desktop;\n"
      "\n"
      "[Added Associations]\n"
      "image/png=otherview.desktop;\n";
  WriteAll(a.MimeAppsFile(), before);
  const QList<TFormatGroup> &groups = FileFormatGroups();
  // Apply pairs flags with groups by index, so both lists need the same length.
  const QList<bool> all(groups.size(), true), none(groups.size(), false);

  ASSERT_TRUE(a.Apply(groups, all));
  for (const TFormatGroup &g : groups) EXPECT_TRUE(a.IsAssociated(g)) << g.ClassName.toStdString();
  int code = -1;
  const QString validate = Tool(QStringLiteral("desktop-file-validate"), {a.DesktopFile()}, &code);
  EXPECT_EQ(code, 0) << validate.toStdString();
  // The validator can print warnings and still exit with 0, so its silence is checked too.
  EXPECT_TRUE(validate.isEmpty()) << validate.toStdString();
  ExpectToolsAgree(a);
  const QByteArray associated = ReadAll(a.MimeAppsFile());
  // Our ID goes in front and the former default stays behind it; that remainder is what giving
  // back restores.
  EXPECT_TRUE(associated.contains("\nimage/jpeg=TVROLumivue.desktop;otherview.desktop;\n"));
  // Every line we did not own is still there, in its order.
  for (const char *line : {"# kept as it is\n[Default Applications]\n", "text/plain=gedit.desktop;\n",
                           "\n[Added Associations]\nimage/png=otherview.desktop;\n"})
    EXPECT_TRUE(associated.contains(line)) << line;

  // Associating again changes nothing: the backup never becomes our own ID.
  ASSERT_TRUE(a.Apply(groups, all));
  EXPECT_EQ(ReadAll(a.MimeAppsFile()), associated);

  // Another program takes GIF over, keeping us as its backup.
  QByteArray taken = associated;
  // The seed had no ";" after the GIF value, but Apply wrote one, and the search text relies on
  // it. If it did not match, GIF would stay ours and the final comparison would fail.
  taken.replace("image/gif=TVROLumivue.desktop;otherview.desktop;", "image/gif=thief.desktop;TVROLumivue.desktop;");
  WriteAll(a.MimeAppsFile(), taken);

  // Our ID is dropped where it stands first: JPEG goes from ours;otherview back to otherview. GIF
  // reads thief;ours by now, and that line must stay as it is, with our ID in second place.
  ASSERT_TRUE(a.Apply(groups, none));
  for (const TFormatGroup &g : groups) EXPECT_FALSE(a.IsAssociated(g)) << g.ClassName.toStdString();
  ExpectToolsAgree(a);
  const QByteArray after = ReadAll(a.MimeAppsFile());
  // JPEG has its old default back, GIF stays the other program's, and the
  // types we alone held are gone: the file is what it was, but for GIF.
  EXPECT_EQ(after, QByteArray(before).replace("image/gif=otherview.desktop\n",
                                              "image/gif=thief.desktop;TVROLumivue.desktop;\n"));
  EXPECT_EQ(XdgDefault(QStringLiteral("image/jpeg")), QStringLiteral("otherview.desktop"));
  // The entry stays, naming no type of ours.
  EXPECT_FALSE(ReadAll(a.DesktopFile()).contains("MimeType="));
  EXPECT_EQ(Tool(QStringLiteral("desktop-file-validate"), {a.DesktopFile()}, &code), QString());
}

// Canon raw has two types and the list gives us only cr2. A group counts as associated when all
// its types are ours, and applying it fills in the missing one.
TEST_F(Associations, HalfAGroupIsNotAssociated) {
  TFileAssociations a(Program);
  WriteAll(a.MimeAppsFile(), "[Default Applications]\nimage/x-canon-cr2=TVROLumivue.desktop;\n");
  const TFormatGroup &canon = FileFormatGroups()[1];
  EXPECT_FALSE(a.IsAssociated(canon));
  ASSERT_TRUE(a.Apply({canon}, {true}));
  EXPECT_TRUE(a.IsAssociated(canon));
}

// With nothing to give back, Apply must succeed without leaving an empty list or an unused desktop
// entry in the home.
TEST_F(Associations, NothingAssociatedWritesNothing) {
  TFileAssociations a(Program);
  const QList<TFormatGroup> &groups = FileFormatGroups();
  ASSERT_TRUE(a.Apply(groups, QList<bool>(groups.size(), false)));
  EXPECT_FALSE(QFileInfo::exists(a.MimeAppsFile()));
  EXPECT_FALSE(QFileInfo::exists(a.DesktopFile()));
}

TEST_F(Associations, LaunchReceivesTheFileIntact) {
  // The program at a path with blanks, quotes, "$" and a backslash; it
  // writes what it receives, one argument a line. (A "%" is written as "%%"
  // as the format asks, but GLib looks for the program before it undoes
  // that, so gio cannot start a program whose path holds one.)
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("my \"odd\" $HOME `x` back\\slash 'q'"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString program = folder + QStringLiteral("/lumi vue");
  const QString received = dir.filePath(QStringLiteral("received.txt"));
  // The script puts this path between apostrophes, so the file lies directly in the temporary
  // folder: the odd folder's name contains apostrophes, which would end the quoting early.
  WriteAll(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + received.toUtf8() + "'\n");
  QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // If a shell read this name again, "$1" would be expanded, the quotes removed and the blanks
  // taken as separators.
  const QString picture = dir.filePath(QStringLiteral("a picture $1 \"x\".jpg"));
  WriteAll(picture, "not really");

  TFileAssociations a(program);
  ASSERT_TRUE(a.Apply({FileFormatGroups()[4]}, {true}));
  int code = -1;
  const QString out = Tool(QStringLiteral("gio"), {QStringLiteral("launch"), a.DesktopFile(), picture}, &code);
  ASSERT_EQ(code, 0) << out.toStdString();
  QElapsedTimer t;
  t.start();
  while (!QFileInfo::exists(received) && t.elapsed() < 10000) QThread::msleep(50);
  // The shell creates the file before printf fills it, so its existence alone does not mean that
  // the line is there yet.
  QThread::msleep(100);
  // Exactly one line is expected; a name split at its blanks would arrive as several.
  EXPECT_EQ(QString::fromUtf8(ReadAll(received)), picture + u'\n');
  EXPECT_EQ(Tool(QStringLiteral("desktop-file-validate"), {a.DesktopFile()}, &code), QString());
}

// One dialog object is shown three times, because the check marks must be read from the files at
// each showing and not carried over from the last one.
TEST_F(Associations, DialogReadsAndCancels) {
  TfrmFileFormats dialog(nullptr, Program);
  ASSERT_EQ(dialog.lvFileTypes->topLevelItemCount(), 13);
  EXPECT_EQ(dialog.lvFileTypes->topLevelItem(4)->text(0), QStringLiteral("JPG"));
  EXPECT_EQ(dialog.lvFileTypes->topLevelItem(4)->text(1), QStringLiteral("JPEG Image (*.jpg; *.jpeg; *.jfif)"));
  EXPECT_EQ(dialog.lbText->text(),
            QStringLiteral("Please select the file formats you want to be associated with Tenvaro Lumivue:"));
  // Fresh home: nothing is associated, so each showing clears the rows.
  dialog.show();
  for (int i = 0; i < 13; ++i) EXPECT_EQ(dialog.lvFileTypes->topLevelItem(i)->checkState(0), Qt::Unchecked);
  dialog.btAll->click();
  dialog.btOK->click();
  EXPECT_FALSE(dialog.isVisible());
  const QByteArray associated = ReadAll(dialog.Associations().MimeAppsFile());
  // ReadAll gives empty bytes for a missing file, so without this check the comparison after
  // Cancel could pass with two empty results.
  ASSERT_FALSE(associated.isEmpty());
  // Unchecked and cancelled: nothing changes, and the next showing has the
  // row checked again.
  dialog.show();
  for (int i = 0; i < 13; ++i) EXPECT_EQ(dialog.lvFileTypes->topLevelItem(i)->checkState(0), Qt::Checked);
  // Changes a row by hand and then the rest by button, so both ways of editing are shown to be
  // dropped by Cancel.
  dialog.lvFileTypes->topLevelItem(4)->setCheckState(0, Qt::Unchecked);
  dialog.btNone->click();
  dialog.btCancel->click();
  EXPECT_EQ(ReadAll(dialog.Associations().MimeAppsFile()), associated);
  dialog.show();
  EXPECT_EQ(dialog.lvFileTypes->topLevelItem(4)->checkState(0), Qt::Checked);
  dialog.hide();
}

}  // namespace
