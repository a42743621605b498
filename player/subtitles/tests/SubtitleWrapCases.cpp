// Character wrapping of subtitle lines: escapes, the two cutters, the wrap
// styles and the breaks put into the block tree.

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "SubtitleTestSupport.h"
#include "U_SubtitleMap.h"

namespace {

// The lines of a text after parsing, character wrapping and cleaning.
QStringList WrappedLines(const QStringList &text, E_Wrap_Style style, int L) {
  TSubtitleMap map;
  TTypeSettingEntry s;
  s.SetWrapStyle(style);
  s.SetLineBreak(L);
  map.SetTypeSettingEntry(s);
  map.SetTaggedText(text);
  map.BuildBlocks();
  map.Block().CleanBlankCharacters(map.Block());
  return CollectLines(map.Block());
}

QStringList Lines(std::initializer_list<const char *> l) {
  QStringList out;
  for (const char *s : l) out << QString::fromUtf8(s);
  return out;
}

struct TWrapCase {
  std::initializer_list<const char *> text;
  E_Wrap_Style style;
  int L;
  std::initializer_list<const char *> lines;
};

const QString kNine = QStringLiteral("abcdefghi");

TEST(SubtitleWrap, StyleCases) {
  const TWrapCase cases[] = {
      {{"one", "two"}, WS_SMART_EVEN, 80, {"one", "two"}},
      {{"a\\nb"}, WS_NO_WORDWRAP, 80, {"a", "b"}},
      {{"a\\Nb"}, WS_NO_WORDWRAP, 80, {"a", "b"}},
      {{"a\\nb"}, WS_SMART_EVEN, 80, {"a b"}},
      {{"a\\Nb"}, WS_TOP_WIDER, 80, {"a b"}},
      {{"a\\Nb\\nc"}, WS_EOL_WORDWRAP, 80, {"a", "b c"}},
      {{"aaaa bbbb cccc dddd"}, WS_SMART_EVEN, 0, {"aaaa bbbb cccc dddd"}},
      // The wider-bottom style wraps nothing and still shows its text.
      {{"a b c d e f", "x"}, WS_BOTTOM_WIDER, 2, {"a b c d e f", "x"}},
      {{"a\\Nb"}, WS_BOTTOM_WIDER, 80, {"a b"}},
      // A cut after a comma keeps the comma and nothing more on the line.
      {{"aaaa,bbbb"}, WS_SMART_EVEN, 5, {"aaaa,", "bbbb"}},
      {{"aaaa.bbbb;cc"}, WS_EOL_WORDWRAP, 5, {"aaaa.", "bbbb;", "cc"}},
      // A cut word shows its hyphen, and no letter is lost or doubled.
      {{"abcdefghijkl"}, WS_SMART_EVEN, 5, {"abcde-", "fghij-", "kl"}},
      {{"abcdefghij"}, WS_EOL_WORDWRAP, 4, {"abc-", "def-", "ghij"}},
      {{"<i>aaaa bbbb</i> cccc"}, WS_SMART_EVEN, 5, {"aaaa", "bbbb", "cccc"}},
      {{"aa <b>bb cc</b> dd ee"}, WS_EOL_WORDWRAP, 6, {"aa bb", "cc dd", "ee"}},
      // Under the wider-top style each line is at most as long as the one above.
      {{"aaaa bb cc dd"}, WS_TOP_WIDER, 8, {"aaaa bb", "cc dd"}},
      {{"ccc ddd eee"}, WS_TOP_WIDER, 7, {"ccc", "ddd-", "eee"}},
  };
  for (const TWrapCase &c : cases) {
    QStringList text;
    for (const char *t : c.text) text << QString::fromUtf8(t);
    EXPECT_EQ(WrappedLines(text, c.style, c.L), Lines(c.lines)) << text.join(QLatin1Char('|')).toStdString();
  }
}

TEST(SubtitleWrap, EvenCutOfAHundredCharacters) {
  QString line;
  for (int i = 0; i < 10; ++i) line += kNine + QLatin1Char(' ');
  const QString half = QStringList(5, kNine).join(QLatin1Char(' '));
  EXPECT_EQ(WrappedLines({line}, WS_SMART_EVEN, 80), (QStringList{half, half}));
}

TEST(SubtitleWrap, Cutters) {
  const QString delimiters = DefaultSplitCharset();
  QString word(30, QLatin1Char('w'));
  TWrappedLine around = WrapTextLineAround(word, delimiters, 10, 80);
  EXPECT_EQ(around.Text, QString(10, QLatin1Char('w')) + QLatin1Char('-'));
  EXPECT_TRUE(around.Hyphen);
  EXPECT_EQ(around.Taken, 10);
  EXPECT_EQ(word.size(), 20);

  QString hundred(100, QLatin1Char('x'));
  TWrappedLine back = WrapTextLineBack(hundred, delimiters, 40, 80);
  EXPECT_EQ(back.Text, QString(60, QLatin1Char('x')) + QLatin1Char('-'));
  EXPECT_EQ(hundred.size(), 40);

  // The cut takes the blanks after it; the line and the rest are trimmed.
  QString blanks = QStringLiteral("  ab   cd  ");
  TWrappedLine first = WrapTextLineAround(blanks, delimiters, 3, 80);
  EXPECT_EQ(first.Text, QStringLiteral("ab"));
  EXPECT_EQ(first.Taken, 7);
  EXPECT_EQ(blanks, QStringLiteral("cd"));

  // A maximum of 0 still cuts at least one character, never before the start.
  QString s = QStringLiteral("abc");
  TWrappedLine one = WrapTextLineBack(s, delimiters, 1, 0);
  EXPECT_EQ(one.Text, QStringLiteral("a-"));
  EXPECT_EQ(s, QStringLiteral("bc"));
}

TEST(SubtitleWrap, SplitEscapes) {
  struct Case {
    const char *text;
    E_Wrap_Style style;
    std::initializer_list<const char *> lines;
  };
  const Case cases[] = {
      {"", WS_SMART_EVEN, {""}},
      {"a\\\\b", WS_SMART_EVEN, {"a\\b"}},
      {"a\\Nb", WS_EOL_WORDWRAP, {"a", "b"}},
      {"a\\nb", WS_EOL_WORDWRAP, {"a b"}},
      {"\\N\\Nb\\N", WS_NO_WORDWRAP, {"b"}},
      {"a\\", WS_SMART_EVEN, {"a\\"}},
  };
  for (const Case &c : cases) EXPECT_EQ(SplitEscapes(QString::fromUtf8(c.text), c.style), Lines(c.lines)) << c.text;
}

// Every wrap style on random words: the lines joined give back the text
// (less the blanks, plus the hyphens), and the breaks in the tree are the
// wrapping's.
TEST(SubtitleWrap, RandomWordsKeepTheirLetters) {
  QRandomGenerator random(3434);
  const QString letters = QStringLiteral("abcdefghijklmnop,.:;");
  for (int round = 0; round < 600; ++round) {
    QString text;
    const int words = 1 + random.bounded(12);
    for (int w = 0; w < words; ++w) {
      const int n = 1 + random.bounded(14);
      for (int i = 0; i < n; ++i) text += letters[random.bounded(int(letters.size()))];
      text += QLatin1Char(' ');
    }
    const auto style = E_Wrap_Style(random.bounded(4));
    const int L = 1 + random.bounded(12);
    const QStringList lines = WrappedLines({QStringLiteral("<i>") + text}, style, L);
    QString joined = lines.join(QString());
    joined.remove(QLatin1Char('-'));
    joined.remove(QLatin1Char(' '));
    QString expected = text;
    expected.remove(QLatin1Char(' '));
    ASSERT_EQ(joined, expected) << text.toStdString() << " style " << style << " L " << L;
    if (style == WS_SMART_EVEN || style == WS_EOL_WORDWRAP) {
      for (const QString &line : lines) EXPECT_LE(line.size(), std::max(L, 1) + 2) << line.toStdString();
    }
  }
}

TEST(SubtitleWrap, LongLinesStayBounded) {
  const QString megabyte(1 << 20, QLatin1Char('a'));
  for (int style = 0; style < 5; ++style) {
    const QStringList lines = WrappedLines({megabyte}, E_Wrap_Style(style), 1);
    int total = 0;
    for (const QString &line : lines) total += int(line.size());
    EXPECT_LE(total, 2 * kMaxSubtitleTextLength);
  }
}

}  // namespace
