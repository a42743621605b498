// File names as text: every byte name comes back as itself, names that are
// valid UTF-8 are exactly what Qt makes of them, and a name with stray bytes
// never turns into the text of another name. A folder's entries listed as
// the file system spells them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include "FileNameText.h"
#include "FolderEntries.h"
#include "TestHelpers.h"

namespace {

struct TNameCase {
  QByteArray Bytes;
  bool Text;
  const char *What;
};

const TNameCase kNames[] = {
    {"plain.jpg", true, "ASCII"},
    {"caf\xC3\xA9.jpg", true, "two-byte character"},
    {"x\xEF\xBF\xBD.jpg", true, "the replacement character itself"},
    {"x\xEF\xBF\xBE.jpg", true, "a noncharacter"},
    {"\xF0\x9F\x93\xB7.jpg", true, "a character beyond the first plane"},
    {"\xF0\x90\x82\x80.jpg", true, "U+10080, whose low half looks like an escape"},
    {"x\xFF.jpg", false, "a stray 0xFF"},
    {"x\xFE.jpg", false, "a stray 0xFE"},
    {"x\xFF\xFE.jpg", false, "two stray bytes"},
    {"caf\xE9.jpg", false, "Latin-1"},
    {"\xC0\xAF.jpg", false, "an overlong slash"},
    {"\xED\xA0\x80.jpg", false, "an encoded surrogate"},
    {"\xE2\x82.jpg", false, "a cut sequence"},
    {"\xF4\x90\x80\x80.jpg", false, "above U+10FFFF"},
    {"\xF0\x90\x82\x80\xFF", false, "U+10080 then a stray byte"},
    {"/home/u/\xFF/a.jpg", false, "a stray byte in a folder"},
};

TEST(FileNameText, EveryNameComesBackAsItsOwnBytes) {
  QSet<QString> texts;
  for (const TNameCase &c : kNames) {
    SCOPED_TRACE(c.What);
    const QString text = FileNameFromBytes(c.Bytes);
    EXPECT_EQ(FileNameToBytes(text), c.Bytes);
    EXPECT_EQ(IsTextFileName(text), c.Text);
    // A text name is what Qt itself makes of the bytes, and Qt's file calls
    // reach it.
    if (c.Text) {
      EXPECT_EQ(text, QFile::decodeName(c.Bytes));
      EXPECT_EQ(QFile::encodeName(text), c.Bytes);
      EXPECT_EQ(FileNameForDisplay(text), text);
    } else {
      // Shown with U+FFFD for its stray bytes, refused under that name.
      const QString shown = FileNameForDisplay(text);
      EXPECT_TRUE(IsTextFileName(shown));
      EXPECT_TRUE(shown.contains(QChar::ReplacementCharacter));
      EXPECT_EQ(NotTextFileNameError(text),
                shown + ": the file name is not valid UTF-8; rename the file to work on it");
    }
    texts.insert(text);
  }
  // No two names share a text: "x\xFF.jpg" is not the replacement
  // character's file, nor "x\xFE.jpg".
  EXPECT_EQ(texts.size(), qsizetype(std::size(kNames)));
  EXPECT_EQ(FileNameForDisplay(FileNameFromBytes("x\xFF\xFE.jpg")), QString::fromUtf8("x\uFFFD\uFFFD.jpg"));
}

// A dropped or pasted file URL and a program's arguments keep the bytes of
// a name that is not UTF-8 (Qt's own turn them into U+FFFD); the arguments
// leave such a name out, saying why.
TEST(FileNameText, UrlsAndArgumentsKeepTheirBytes) {
  EXPECT_EQ(FileNameToBytes(FileNameOfUrl(QUrl::fromEncoded("file:///a/x%FF.jpg"))), "/a/x\xFF.jpg");
  EXPECT_FALSE(IsTextFileName(FileNameOfUrl(QUrl::fromEncoded("file:///a/x%FF.jpg"))));
  for (const char *url : {"file:///a/c%20d.jpg", "file:///a/caf%C3%A9.jpg", "file:///a/x%EF%BF%BD.jpg"})
    EXPECT_EQ(FileNameOfUrl(QUrl::fromEncoded(url)), QUrl::fromEncoded(url).toLocalFile()) << url;
  QByteArray args[] = {"program", "/a/x\xFF.jpg", "-co", "/a/caf\xC3\xA9.jpg", "/a/x\xEF\xBF\xBD.jpg"};
  char *argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data()};
  QStringList refused;
  EXPECT_EQ(TextArguments(5, argv, refused),
            (QStringList{"-co", QString::fromUtf8("/a/caf\u00e9.jpg"), QString::fromUtf8("/a/x\uFFFD.jpg")}));
  EXPECT_EQ(refused, QStringList{QString::fromUtf8("/a/x\uFFFD.jpg: the file name is not valid UTF-8; rename the "
                                                   "file to work on it")});
}

// Three names Qt lists as one ("x\xFF.jpg", "x\xFE.jpg" and the
// replacement character's own "x\xEF\xBF\xBD.jpg") stay three, each
// described by itself; links say where they lead.
TEST(FolderEntries, EachEntryKeepsItsOwnName) {
  QTemporaryDir dir;
  TByteNamedEntries odd;
  ASSERT_FALSE(odd.File(dir.path(), "x\xFF.jpg", "1").isEmpty());
  ASSERT_FALSE(odd.File(dir.path(), "x\xFE.jpg", "22").isEmpty());
  ASSERT_FALSE(odd.File(dir.path(), "x\xEF\xBF\xBD.jpg", "333").isEmpty());
  ASSERT_FALSE(odd.Folder(dir.path(), "d\xFF").isEmpty());
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  ASSERT_EQ(::symlink("x\xFE.jpg", QFile::encodeName(dir.filePath("to-file")).constData()), 0);
  ASSERT_EQ(::symlink("sub", QFile::encodeName(dir.filePath("to-folder")).constData()), 0);
  ASSERT_EQ(::symlink("missing", QFile::encodeName(dir.filePath("dangling")).constData()), 0);
  QMap<QByteArray, TFolderEntry> seen;
  ASSERT_TRUE(ForEachFolderEntry(dir.path(), [&](const TFolderEntry &e) {
    seen.insert(FileNameToBytes(e.Name), e);
    return true;
  }));
  ASSERT_EQ(seen.size(), 8) << "every entry once, none twice";
  struct TWant {
    QByteArray Name;
    bool Text, Link, Folder, File;
    qint64 Size;
  } const wants[] = {
      {"x\xFF.jpg", false, false, false, true, 1},        {"x\xFE.jpg", false, false, false, true, 2},
      {"x\xEF\xBF\xBD.jpg", true, false, false, true, 3}, {"d\xFF", false, false, true, false, -1},
      {"sub", true, false, true, false, -1},             {"to-file", true, true, false, true, 2},
      {"to-folder", true, true, true, false, -1},        {"dangling", true, true, false, false, 0},
  };
  for (const TWant &w : wants) {
    SCOPED_TRACE(w.Name.toStdString());
    ASSERT_TRUE(seen.contains(w.Name));
    const TFolderEntry &e = seen[w.Name];
    EXPECT_EQ(IsTextFileName(e.Name), w.Text);
    EXPECT_EQ(e.IsLink, w.Link);
    EXPECT_EQ(e.IsFolder, w.Folder);
    EXPECT_EQ(e.IsFile, w.File);
    if (w.Size >= 0) {
      EXPECT_EQ(e.Size, w.Size);
    }
  }
  EXPECT_FALSE(ForEachFolderEntry(dir.filePath("missing"), [](const TFolderEntry &) { return true; }));
}

}  // namespace
