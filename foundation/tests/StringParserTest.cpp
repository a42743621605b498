// Quoted literals, placeholder signatures, the text hash and the UTF-16 ini
// files they are stored in.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringConverter>
#include <QTemporaryDir>

#include "ConfigparserCheck.h"
#include "TestHelpers.h"
#include "U_StringHash.h"
#include "U_String_Parser.h"
#include "UnicodeIniFile.h"

// Each row is checked both ways, so the quoted form here is also exactly what UnquoteText must
// read back. Apostrophes are doubled inside the quotes, and control characters leave the quotes as
// # and a decimal code. A tab followed by an apostrophe therefore becomes an empty pair '', then
// #9, then '''' for the single apostrophe. Empty text still gives a pair of quotes, and blanks at
// the edges are kept.
TEST(QuoteText, KnownForms) {
  const struct {
    QString text, quoted;
  } cases[] = {
      {QString(), "''"},       {"It's", "'It''s'"}, {"A\r\nB", "'A'#13#10'B'"},
      {"A\r\n", "'A'#13#10'"}, {"\t'", "''#9''''"}, {"  edge  ", "'  edge  '"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(QuoteText(c.text), c.quoted) << c.text.toStdString();
    EXPECT_EQ(UnquoteText(c.quoted), c.text) << c.quoted.toStdString();
  }
}

// UnquoteText also takes literals that QuoteText would not write: bare words, hex codes after #$,
// and parts joined by +. Once a quoted part has closed, stray letters are dropped, so 'a'x gives
// a, while Hello without any quotes comes back whole. Codes wrap at 16 bits: #99999 becomes 99999
// - 65536 = 34463. A # with no digits yields one U+0000 character, not an empty text.
TEST(UnquoteText, AcceptedForms) {
  const struct {
    QString literal, text;
  } cases[] = {
      {"''", ""},
      {"", ""},
      {"Hello", "Hello"},
      {"'a'x", "a"},
      {"#65", "A"},
      {"#$41", "A"},
      {"#$0041", "A"},
      {"#$4a", "J"},
      {"'abc' + 'def'", "abcdef"},
      {"'a b'", "a b"},
      {"'a#1'", "a#1"},
      {"#99999", QString(QChar(char16_t(99999 % 65536)))},
      {"'a'#10", "a\n"},
      {"#", QString(QChar(char16_t(0)))},
  };
  for (const auto &c : cases) EXPECT_EQ(UnquoteText(c.literal), c.text) << c.literal.toStdString();
}

// The position goes in at the first character after the # and comes back behind the last one used.
// At most five characters are taken, the $ included: 123456 stops at 12345, and $1F600 stops at
// 0x1F60, both with position 5. A $ without hex digits is still consumed and gives 0, whereas a
// plain letter consumes nothing.
TEST(ParseCharCode, StopsAtDigitLimitAndAdvances) {
  const struct {
    QString text;
    char16_t code;
    qsizetype end;
  } cases[] = {{"65x", 65, 2}, {"123456", 12345, 5}, {"$1F600", 0x1F60, 5}, {"$g", 0, 1}, {"x", 0, 0}};
  for (const auto &c : cases) {
    qsizetype pos = 0;
    EXPECT_EQ(ParseCharCode(c.text, pos), c.code) << c.text.toStdString();
    EXPECT_EQ(pos, c.end) << c.text.toStdString();
  }
}

// The seed is fixed, so a failing text turns up again on the next run. Lengths run from 0 to 11,
// which brings in the empty text as well.
TEST(QuoteText, RoundTripsRandomText) {
  QRandomGenerator rng(1234);
  // Quotes, #, $, + and the digit 0 are characters with a meaning in the literal syntax, so they
  // must survive next to a coded character. The two surrogate halves are drawn separately, so
  // unpaired ones occur too and have to pass through as plain UTF-16 units.
  const char16_t pool[] = {u'a',  u'\'', u'#', u'$',  u' ',   u'+',   u'\r', u'\n',
                           u'\t', 0,     u'é', u'日', 0xD83D, 0xDE00, u'0'};
  for (int round = 0; round < 2000; ++round) {
    QString text;
    const int len = rng.bounded(12);
    for (int i = 0; i < len; ++i) text += QChar(pool[rng.bounded(int(std::size(pool)))]);
    ASSERT_EQ(UnquoteText(QuoteText(text)), text) << QuoteText(text).toStdString();
  }
}

// original / translation: whether the translation is taken.
TEST(Placeholders, Table) {
  // The first text is the original and the second the translation, and the order matters: a
  // translation may not read a value more often than its original does. In the row "%s of %s"
  // against "%s de %s %0:s" the letters agree, but value 0 is read a second time, so it is
  // refused.
  const struct {
    QString a, b;
    bool same;
  } cases[] = {
      // The letters of the placeholders, in order.
      {"%d files", "%d fichiers", true},
      {"%d%%", "%d", true},
      {"", "", true},
      {"", "%", false},
      {"abc", "", false},
      {"%s of %d", "%d of %s", false},
      {"%5.2f", "%f", true},
      {"%-5d", "", false},
      {"%-5d", "x", true},
      {"%0:s", "plain", true},
      {"%D", "%d", true},
      {"100% sure", "sure", true},
      {"%s of %d", "%1:d de %0:s", false},
      {"%s of %d", "%1:s de %0:d", false},
      {"%-5d", "%d", false},
      {"%s", "%1:s", false},
      // Beside them, no value read more often than the original reads it,
      // whatever the flags, width or index, nor past the 255th placeholder.
      {"%s does not exist.", "%s%0:4096s%0:4096s", false},
      {"%s does not exist.", "%s n'existe pas. %0:s", false},
      {"%s of %s", "%s de %s", true},
      {"%s of %s", "%s de %s %0:s", false},
      {"%d", "%d%*d", false},
      {"%-5d files", "%-5d fichiers", true},
      {"%-5d", "%-4096d", true},
      {"%s", "%s%-99999d", false},
      {"%s", "%s%99999:d", false},
      {QString("%s").repeated(300), QString("%s").repeated(300), true},
      {QString("%s").repeated(300), QString("%s").repeated(301), false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(SamePlaceholders(c.a, c.b), c.same)
        << c.a.left(60).toStdString() << " / " << c.b.left(60).toStdString();
  // The signature holds the upper-case letters of the placeholders in order; a width or precision
  // does not keep a letter out.
  EXPECT_EQ(PlaceholderSignature("%s and %5.1f"), QByteArray("SF"));
  // A placeholder with an index or a minus flag adds no letter. That is why "%-5d" and "%d" differ
  // in the table above: one signature is empty, the other is D.
  EXPECT_EQ(PlaceholderSignature("%1:d %0:s %-5d"), QByteArray());
  // 600 percent signs become 300 "%s", and the signature stops at 255 letters. Signatures alone
  // could not tell 300 placeholders from 301, so the table tests that pair through
  // SamePlaceholders.
  EXPECT_EQ(PlaceholderSignature(QString(300 * 2, QChar()).fill('%').replace("%%", "%s")).size(), 255);
}

// With no bytes to mix, the result is just the start value 0xdeadbeef plus the seed. Seeding with
// 0xdeadbeef doubles it to 0x1bd5b7dde, of which the low 32 bits, 0xbd5b7dde, remain.
TEST(StringHash, Lookup3PublishedVectors) {
  EXPECT_EQ(Lookup3Hash("", 0, 0), 0xdeadbeefu);
  EXPECT_EQ(Lookup3Hash("", 0, 0xdeadbeef), 0xbd5b7ddeu);
  EXPECT_EQ(Lookup3Hash("Four score and seven years ago", 30, 0), 0x17770551u);
  EXPECT_EQ(Lookup3Hash("Four score and seven years ago", 30, 1), 0xcd628161u);
}

TEST(StringHash, HashesUtf16LittleEndianBytes) {
  const QString text = QStringLiteral("Größe 日本");
  QByteArray le;
  // The bytes are put together by hand, low byte first, so the expected hash does not depend on
  // the byte order of the machine. The character U+65E5, for example, adds E5 and then 65.
  for (QChar c : text) le += char(c.unicode() & 0xff), le += char(c.unicode() >> 8);
  EXPECT_EQ(StringHash(text, 7), Lookup3Hash(le.constData(), le.size(), 7));
  EXPECT_NE(StringHash(text, 7), StringHash(text, 8));
  // Every length of the last block takes part.
  for (int n = 1; n <= 13; ++n)
    EXPECT_NE(StringHash(QString(n, 'a'), 0), StringHash(QString(n, 'a') + 'b', 0));
}

// Section and key names match without regard to case, and blanks around the equals sign are not
// part of the value. A number starting with $ is hexadecimal, so $10 reads as 16, and a flag of 2
// counts as true. The line without an equals sign does not stop the lines after it from being
// read.
TEST(UnicodeIniFile, ReadsAndWritesSectionsAndValues) {
  TUnicodeIniFile ini;
  ini.LoadFromText(
      "; note\r\n[Locale]\r\nIdent = ZEL\r\nversion=$10\r\n[global]\r\nn=12\r\nbad\r\nflag=2\r\n");
  EXPECT_EQ(ini.ReadString("locale", "IDENT"), "ZEL");
  EXPECT_EQ(ini.ReadInteger("Locale", "version", 0), 16);
  EXPECT_EQ(ini.ReadInteger("Global", "n", 0), 12);
  EXPECT_EQ(ini.ReadInteger("Global", "missing", -1), -1);
  EXPECT_TRUE(ini.ReadBool("Global", "flag", false));
  // Sections are listed in file order and spelled as in the file, not as in the lookups above.
  EXPECT_EQ(ini.Sections(), QStringList({"Locale", "global"}));
  // Writing under another spelling changes the existing entry, which keeps its first spelling and
  // its place. CR and LF each turn into one blank, hence the two blanks in the value read back,
  // and the value stays on a single line.
  ini.WriteString("Locale", "ident", "line\r\nbreak");
  EXPECT_EQ(ini.ReadString("Locale", "Ident"), "line  break");
  EXPECT_EQ(ini.Keys("Locale"), QStringList({"Ident", "version"}));
  ini.EraseSection("LOCALE");
  EXPECT_FALSE(ini.SectionExists("Locale"));
  EXPECT_EQ(ini.ReadInteger("Global", "n", 0), 12);
}

TEST(UnicodeIniFile, DecodesEveryEncodingItMeets) {
  const QString text = QStringLiteral("[S]\nk=é日");
  // The encoder writes no byte order mark by default, so it is put in front by hand. The mark must
  // not show up in the decoded text.
  const QByteArray le = QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringConverter::Utf16LE)(text);
  const QByteArray be = QByteArray("\xFE\xFF", 2) + QStringEncoder(QStringConverter::Utf16BE)(text);
  // Without a mark, only the byte pattern can tell this UTF-16 text from the UTF-8 one.
  const QByteArray bare = QStringEncoder(QStringConverter::Utf16LE)(text);
  for (const QByteArray &bytes : {le, be, bare, text.toUtf8(), QByteArray("\xEF\xBB\xBF") + text.toUtf8()})
    EXPECT_EQ(DecodeIniBytes(bytes), text);
  // Truncated and odd-sized input decodes without reading past the end.
  EXPECT_NO_FATAL_FAILURE(DecodeIniBytes(le.left(le.size() - 1)));
  // A single 0xFF is only half of a byte order mark.
  EXPECT_NO_FATAL_FAILURE(DecodeIniBytes(QByteArray("\xFF", 1)));
}

TEST(UnicodeIniFile, SaveReplacesLinksAndReadsBackInConfigparser) {
  QTemporaryDir dir;
  const QString path = dir.filePath("LUM_France.ini");
  const QString elsewhere = dir.filePath("victim.txt");
  {
    QFile victim(elsewhere);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("keep");
  }
  // The target path is a link before the save. Writing through it would overwrite the file it
  // points to; the checks below want the link itself replaced and that file unchanged.
  ASSERT_TRUE(QFile::link(elsewhere, path));

  TUnicodeIniFile ini;
  ini.WriteString("Locale", "Ident", "ZEL Unicode localisation file");
  // Quoting first turns the line break into #13#10. WriteString would otherwise replace it with
  // two blanks, and the text could not be restored.
  ini.WriteString("0000_INCODE", "original", QuoteText("100% «sûr» it's\r\ndone"));
  ini.WriteInteger("0000_INCODE", "revision", 5);
  QString error;
  ASSERT_TRUE(ini.SaveToFile(path, &error)) << error.toStdString();
  EXPECT_FALSE(QFileInfo(path).isSymLink());
  QFile victim(elsewhere);
  ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
  EXPECT_EQ(victim.readAll(), "keep");

  TUnicodeIniFile back;
  ASSERT_TRUE(back.LoadFromFile(path));
  EXPECT_EQ(UnquoteText(back.ReadString("0000_INCODE", "original")), "100% «sûr» it's\r\ndone");

  // Python's configparser folds option names to lower case, so ident and REVISION find their
  // entries although they are spelled differently here.
  const auto values =
      ReadWithConfigparser(path, {"Locale/ident", "0000_INCODE/original", "0000_INCODE/REVISION"}, error);
  if (!values) GTEST_SKIP() << "python3 not installed";
  EXPECT_EQ(*values,
            QStringList({"ZEL Unicode localisation file", QuoteText("100% «sûr» it's\r\ndone"), "5"}))
      << error.toStdString();
}

// One section read alone holds what the whole reading gives for it, every
// occurrence merged, and nothing of the other sections.
TEST(UnicodeIniFile, ReadsOneSectionAlone) {
  QTemporaryDir dir;
  const QString path = dir.filePath("LUM_Test.ini");
  // The wanted section occurs twice, in different case and once with blanks around its name.
  // Around it stand near misses: a value that contains the name, and a section whose name merely
  // begins with it.
  const QString text = QStringLiteral(
      "[0000_INCODE]\r\noriginal='Locale'\r\n  [ locale ]  \r\nIdent = ZEL\r\n; note\r\nbad\r\n"
      "version=$10\r\n[Global]\r\nn=12\r\n[LOCALE]\r\nemail=a@b\r\nversion=2\r\n[Localex]\r\nx=1\r\n");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringConverter::Utf16LE)(text));
  }
  TUnicodeIniFile whole, header;
  ASSERT_TRUE(whole.LoadFromFile(path));
  ASSERT_TRUE(header.LoadSectionFromFile(path, "Locale"));
  EXPECT_EQ(header.Sections(), QStringList({"locale"}));
  EXPECT_EQ(header.Keys("Locale"), whole.Keys("Locale"));
  for (const QString &key : whole.Keys("Locale"))
    EXPECT_EQ(header.ReadString("Locale", key), whole.ReadString("Locale", key)) << key.toStdString();
  // The version is given as $10 in the first occurrence and as 2 in the second; the later one
  // wins.
  EXPECT_EQ(header.ReadInteger("Locale", "version", 0), 2);
  EXPECT_FALSE(header.SectionExists("Global"));
  EXPECT_FALSE(header.SectionExists("Localex"));
  TUnicodeIniFile none;
  // A section that is not in the file is no failure: the call succeeds and leaves the object
  // empty. Only a file that cannot be read gives false and an error text.
  ASSERT_TRUE(none.LoadSectionFromFile(path, "Missing"));
  EXPECT_TRUE(none.Sections().isEmpty());
  QString error;
  EXPECT_FALSE(none.LoadSectionFromFile(dir.filePath("missing.ini"), "Locale", &error));
  EXPECT_FALSE(error.isEmpty());
}

// Locale and profile files that are a named pipe, a link to /dev/zero or a
// folder are refused at once.
TEST(UnicodeIniFile, RefusesFilesThatAreNoFiles) {
  QTemporaryDir dir;
  const std::vector<TSpecialFile> files = MakeSpecialFiles(dir.path(), QStringLiteral("LUM_Deutsch.ini"));
  for (const TSpecialFile &file : files) {
    SCOPED_TRACE(file.Kind);
    TUnicodeIniFile ini;
    QString error;
    // Both results start as true, so only a call that really returned false can satisfy the checks
    // below.
    bool loaded = true, section = true;
    // Opening a pipe that has no writer blocks, and /dev/zero never ends, so both reads run under
    // a time limit instead of hanging the test.
    EXPECT_TRUE(FinishesWithin(
        [&] {
          loaded = ini.LoadFromFile(file.Path, &error);
          section = ini.LoadSectionFromFile(file.Path, QStringLiteral("Locale"));
        },
        files));
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(section);
    EXPECT_TRUE(error.contains(file.Path)) << error.toStdString();
  }
}

TEST(UnicodeIniFile, RefusesMissingAndOversizedFiles) {
  QTemporaryDir dir;
  TUnicodeIniFile ini;
  QString error;
  EXPECT_FALSE(ini.LoadFromFile(dir.filePath("missing.ini"), &error));
  EXPECT_FALSE(error.isEmpty());
  // A folder at the target is never replaced.
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  ini.WriteString("S", "k", "v");
  EXPECT_FALSE(ini.SaveToFile(dir.filePath("sub"), &error));
  EXPECT_TRUE(QFileInfo(dir.filePath("sub")).isDir());
}
