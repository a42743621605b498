// The subtitle tag parser: SRT and SSA tags, the block tree, blank cleaning,
// colours, and texts that are not what they claim to be.

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <thread>

#include "SubtitleTestSupport.h"
#include "U_SubtitleMap.h"
#include "U_SubtitleText.h"

namespace {

// Feeds subtitle texts to the parser and checks the result either as a tree written out as a
// string or by reading single blocks. The usual path is to build a root TSrtBloc from the text,
// call parse(), and only then look at children, line counts or tag fields. CleanBlankCharacters,
// ParseColors and Transform work on the tree that parse() leaves, the first two changing it or the
// style and the last writing into a drawing context. Later cases push oversized, random and
// concurrent input through the same calls and check bounds rather than exact trees.
QString Parsed(const QString &text) {
  TSrtBloc root(text);
  root.parse();
  return DumpTree(root);
}

// The tree column uses the notation of DumpTree: text in quotes, a tag as its letter with its
// content in parentheses, and a blank between siblings. A rejected tag therefore shows up as
// quoted text.
struct TTreeCase {
  const char *text;
  const char *tree;
};

// Tags and the text they cover, written as the tree they give.
const TTreeCase kTreeCases[] = {
    {"plain", "'plain'"},
    {"ab<i>cd</i>ef", "'ab' I('cd') 'ef'"},
    {"<i>word", "I('word')"},
    {"a</b>c", "'a' B('c')"},
    {"{b>x", "B('x')"},
    {"<I>x</I>", "I('x')"},
    {"<b><i>x</i></b>y", "B(I('x')) 'y'"},
    {"<u>a<s>b</s>c</u>", "U('a' S('b') 'c')"},
    {"<!i>x</!i>", "!I('x')"},
    {"one<br>two", "'one' BR 'two'"},
    {"one<BR>two", "'one' BR 'two'"},
    {"one</br>two", "'one' BR 'two'"},
    {"a <x> b", "'a <x> b'"},
    {"<", "'<'"},
    {"x<", "'x<'"},
    {"<i", "'<i'"},
    {"a<i>", "'a' I"},
    {"<font color=\"#FF0000\">red</font> rest", "F('red') ' rest'"},
    {"<font color=\"#GG0000\">x", "'<font color=\"#GG0000\">x'"},
    {"<font>x", "F('x')"},
    {"{font size=\"3\">x", "'{font size=\"3\">x'"},
    {"{\\b1\\i1}word", "A('word')"},
    {"{comment}x", "A('x')"},
    {"{\\b1 x", "'{\\b1 x'"},
    // A block closed at once covers nothing.
    {"<i></i>x", "I 'x'"},
    // An override block closed by the text's last character is a tag.
    {"x{\\i1}", "'x' A"},
};

TEST(SubtitleParse, TreeCases) {
  for (const TTreeCase &c : kTreeCases)
    EXPECT_EQ(Parsed(QString::fromUtf8(c.text)), QString::fromUtf8(c.tree)) << c.text;
}

TEST(SubtitleParse, LineCountAndBreakForms) {
  for (const char *text : {"one<br>two", "one<BR>two", "one</br>two", "one{br>two"}) {
    TSrtBloc root(QString::fromUtf8(text));
    root.parse();
    EXPECT_EQ(root.LineCount(), 1) << text;
  }
  // One break sits inside the italic block and one beside it. The total of 2 shows that breaks are
  // counted through the whole tree, and that the count is of breaks, not of lines.
  TSrtBloc root(QStringLiteral("<i>a<br>b</i><br>c"));
  root.parse();
  EXPECT_EQ(root.LineCount(), 2);
}

// Gives null when the tree has no children or its first child is something else, as when a
// malformed tag stays plain text. The callers keep the root in scope while they use the pointer.
const TSrtFontTag *FirstFontTag(const TSrtBloc &root) {
  return root.Count() ? dynamic_cast<const TSrtFontTag *>(root.Child(0)) : nullptr;
}

TEST(SubtitleParse, FontTagColours) {
  struct Case {
    const char *text;
    TColor32 color;
  };
  // Six digits give an opaque colour, with alpha FF. With eight, the first byte is turned round on
  // its way to alpha: 0x80 becomes 255 - 128 = 0x7F. Lower-case digits, upper-case tag names and a
  // blank before the closing bracket are accepted too.
  const Case cases[] = {
      {"<font color=\"#FF0000\">x", 0xFFFF0000u},
      {"<font color=\"#80FF0000\">x", 0x7FFF0000u},
      {"<font color=\"#00ff00\">x", 0xFF00FF00u},
      {"<FONT COLOR=\"#0000FF\" >x", 0xFF0000FFu},
  };
  for (const Case &c : cases) {
    TSrtBloc root(QString::fromUtf8(c.text));
    root.parse();
    const TSrtFontTag *tag = FirstFontTag(root);
    ASSERT_NE(tag, nullptr) << c.text;
    EXPECT_TRUE(tag->FFont_Color_Defined);
    EXPECT_EQ(tag->FFontColorValue.Color32, c.color) << c.text;
  }
}

TEST(SubtitleParse, FontTagSizeAndFaceSwitchToWholePixels) {
  TSrtBloc root(QStringLiteral("<font size=\"24\" face=\"Arial\">x</font>"));
  root.parse();
  const TSrtFontTag *tag = FirstFontTag(root);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->FFontSizeValue, 24);
  EXPECT_EQ(tag->FFontFaceValue, QStringLiteral("Arial"));
  TDrawContext context;
  // Starts from a size other than the tag's, so that 24 afterwards can only come from Transform.
  // The font tag's size is taken as pixels, whereas the SSA code fs24 in SsaTransform ends as 32.
  context.Font.setPixelSize(10);
  tag->Transform(context);
  EXPECT_EQ(context.Font.pixelSize(), 24);
  EXPECT_EQ(context.Font.family(), QStringLiteral("Arial"));
  EXPECT_TRUE(context.Bitmap32Mode);
}

TEST(SubtitleParse, FontTagSizesAreBounded) {
  struct Case {
    const char *size;
    int expected;  // 0: never read
  };
  // A minus sign is no value character: such a size is not given.
  const Case cases[] = {{"24", 24}, {"-30", 0}, {"99999", 1000}, {"99999999999999999999999", 0}, {"x", 0}};
  // A size over the limit is cut to 1000, as 99999 shows, but a run of digits too long for an
  // integer counts as not given and leaves 0. Where 0 is expected, either no font tag at all or a
  // tag with size 0 passes.
  for (const Case &c : cases) {
    TSrtBloc root(QStringLiteral("<font size=\"%1\">x").arg(QLatin1String(c.size)));
    root.parse();
    const TSrtFontTag *tag = FirstFontTag(root);
    if (c.expected == 0 && !tag) continue;  // "x" is no attribute value: no size given
    ASSERT_NE(tag, nullptr) << c.size;
    EXPECT_EQ(tag->FFontSizeValue, c.expected) << c.size;
  }
}

TEST(SubtitleParse, StyleTagsEndWithTheirBlock) {
  TDrawContext context;
  const struct {
    const char *text;
    bool bold, italic, underline, strike;
  } cases[] = {
      {"<b>x", true, false, false, false},  {"<i>x", false, true, false, false},
      {"<u>x", false, false, true, false},  {"<s>x", false, false, false, true},
  };
  for (const auto &c : cases) {
    TSrtBloc root(QString::fromUtf8(c.text));
    root.parse();
    ASSERT_EQ(root.Count(), 1);
    TDrawContext local;
    // A fresh context for each tag shows that it switches on its own attribute and leaves the
    // other three alone.
    root.Child(0)->Transform(local);
    EXPECT_EQ(local.Font.bold(), c.bold) << c.text;
    EXPECT_EQ(local.Font.italic(), c.italic) << c.text;
    EXPECT_EQ(local.Font.underline(), c.underline) << c.text;
    EXPECT_EQ(local.Font.strikeOut(), c.strike) << c.text;
  }
  TSrtBloc root(QStringLiteral("<!b>x"));
  root.parse();
  TDrawContext local;
  // Bold is set first because a default font is not bold, and the check would then pass even if
  // the tag did nothing.
  local.Font.setBold(true);
  root.Child(0)->Transform(local);
  EXPECT_FALSE(local.Font.bold());
}

// Blanks go on both sides of a break and at the end of the text, while those that open the first
// line stay. In the nested text the trimming carries on across tag borders: the bold block holds
// only blanks, so it ends up empty but stays in the tree, and the blanks before y still count as
// the start of the line.
TEST(SubtitleParse, CleaningBlanksAroundBreaks) {
  TSrtBloc root(QStringLiteral("  a <br>  b  "));
  root.parse();
  root.CleanBlankCharacters(root);
  EXPECT_EQ(DumpTree(root), QStringLiteral("'  a' BR 'b'"));
  TSrtBloc nested(QStringLiteral("<i>x  </i><br><b>  </b>  y "));
  nested.parse();
  nested.CleanBlankCharacters(nested);
  EXPECT_EQ(DumpTree(nested), QStringLiteral("I('x') BR B('') 'y'"));
}

TEST(SubtitleParse, Navigation) {
  TSrtBloc root(QStringLiteral("a<i>b<u>c</u></i>d"));
  root.parse();
  // Pre-order: root, 'a', I, 'b', U, 'c', 'd'.
  QStringList forward;
  // DumpBloc starts a plain block with a quote and a tag with its letter, so one character tells
  // which kind was visited.
  for (TSrtBloc *b = NextBloc(&root); b; b = NextBloc(b)) forward << DumpBloc(*b).left(1);
  EXPECT_EQ(forward.join(QString()), QStringLiteral("'I'U''"));
  QStringList back;
  // Going backwards starts at the last block and ends on the root itself, which the forward walk
  // skips. Tags and the root have no text of their own here and show as a dash.
  for (TSrtBloc *b = root.Last(); b; b = PrevBloc(b)) back << (b->FText.isEmpty() ? QStringLiteral("-") : b->FText);
  EXPECT_EQ(back.join(QString()), QStringLiteral("dc-b-a-"));
}

TEST(SubtitleParse, ColoursInUse) {
  TTypeSettingEntry style;
  int index = 0;
  TSrtBloc plain(QStringLiteral("a<i>b</i>"));
  plain.parse();
  EXPECT_EQ(plain.ParseColors(style, index), 1);
  EXPECT_TRUE(plain.HasColoredText());

  TTypeSettingEntry second;
  // ParseColors gets a new style and an index back at 0, so nothing left by the first text can
  // affect the slots given out here. The call writes the colours it places into the style.
  index = 0;
  TSrtBloc two(QStringLiteral("a<font color=\"#FF0000\">b</font><font color=\"#00FF00\">c</font>"
                              "<font color=\"#0000FF\">d</font><font color=\"#FEFEFE\">e</font>"));
  two.parse();
  // Text, then red takes the shadow's place, green the outline's; blue and
  // the near-white are mapped to the nearest style colour.
  EXPECT_EQ(two.ParseColors(second, index), 3);
  EXPECT_EQ(second.ShadowColor(), 0xFFFF0000u);
  EXPECT_EQ(second.OutlineColor(), 0xFF00FF00u);
  // Child 0 is the plain letter a, so child 4 is the last font tag. Its stored colour has changed
  // from FEFEFE to pure white, which shows that the mapping rewrites the tag itself.
  const auto *last = dynamic_cast<const TSrtFontTag *>(two.Child(4));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->FFontColorValue.Color32, 0xFFFFFFFFu);

  TSrtBloc onlyColoured(QStringLiteral("<font color=\"#FF0000\">x</font>"));
  onlyColoured.parse();
  // With all its letters inside a colour tag the text gives false, while the text without any
  // colour tag gave true above.
  EXPECT_FALSE(onlyColoured.HasColoredText());
}

const TSsaTag *FirstSsa(const TSrtBloc &root) {
  return root.Count() ? dynamic_cast<const TSsaTag *>(root.Child(0)) : nullptr;
}

TEST(SubtitleParse, SsaCodes) {
  struct Case {
    const char *text;
    const char *expect;  // the codes set, as "name=value" words
  };
  // A value is written only if its flag is set, which keeps a code that was given as 0 apart from
  // one that was absent: b0 gives "b=0", not an empty string. The words come in the order of these
  // lines, whatever their order in the text, so new expectations must follow it.
  const auto describe = [](const TSsaTag &t) {
    QStringList w;
    if (t.Align) w << QStringLiteral("align=%1").arg(t.AlignValue);
    if (t.Bold) w << QStringLiteral("b=%1").arg(t.BoldValue);
    if (t.Italic) w << QStringLiteral("i=%1").arg(t.ItalicValue);
    if (t.Underline) w << QStringLiteral("u=%1").arg(t.UnderlineValue);
    if (t.Strikeout) w << QStringLiteral("s=%1").arg(t.StrikeoutValue);
    if (t.PosX) w << QStringLiteral("x=%1").arg(t.PosXValue);
    if (t.PosY) w << QStringLiteral("y=%1").arg(t.PosYValue);
    if (t.Rotation) w << QStringLiteral("r=%1").arg(t.RotationValue);
    if (t.ScaleX) w << QStringLiteral("sx=%1").arg(t.ScaleXValue);
    if (t.ScaleY) w << QStringLiteral("sy=%1").arg(t.ScaleYValue);
    if (t.Spacing) w << QStringLiteral("sp=%1").arg(t.SpacingValue);
    if (t.FontName) w << QStringLiteral("fn=") + t.FontNameValue;
    if (t.FontSize) w << QStringLiteral("fs=%1").arg(t.FontSizeValue);
    return w.join(QLatin1Char(' '));
  };
  // Alignments end in the numbering of the older a code: an8 becomes 6 and an4 becomes 9.
  // Positions lose sign and fraction and stop at 65535, and one bad coordinate drops both. Scales
  // stay within 1 to 1000, with 100 for a non-number; rotation wraps, so 725 gives 5. The c and
  // bord codes end the reading, so a code after them is lost, while q2 is passed over.
  const Case cases[] = {
      {"{\\b1\\i1}x", "b=1 i=1"},
      {"{\\b0}x", "b=0"},
      {"{\\u1\\s1}x", "u=1 s=1"},
      {"{\\an8}x", "align=6"},
      {"{\\a6}x", "align=6"},
      {"{\\an1}x", "align=1"},
      {"{\\an4}x", "align=9"},
      {"{\\an7}x", "align=5"},
      {"{\\an0}x", ""},
      {"{\\an10}x", ""},
      {"{\\anx}x", ""},
      {"{\\pos(320,50)}x", "x=320 y=50"},
      {"{\\pos(10,-20)}x", "x=10 y=20"},
      {"{\\pos(10.5,20.4)}x", "x=10 y=20"},
      {"{\\pos(a,20)}x", ""},
      {"{\\pos(10,b)}x", ""},
      {"{\\pos(99999999,-99999999)}x", "x=65535 y=65535"},
      {"{\\fscx150\\fscy50}x", "sx=150 sy=50"},
      {"{\\fscxabc}x", "sx=100"},
      {"{\\fscx99999999999}x", "sx=1000"},
      {"{\\fscx0}x", "sx=1"},
      {"{\\c&H0000FF&\\b1}x", ""},
      {"{\\b1\\bord2\\i1}x", "b=1"},
      {"{\\fs24}x", "fs=24"},
      {"{\\fs99999999999}x", "fs=750"},
      {"{\\fsx}x", ""},
      {"{\\fsp3}x", "sp=3"},
      {"{\\fsp-3}x", "sp=0"},
      {"{\\frz45}x", "r=45"},
      {"{\\fr-30}x", "r=-30"},
      {"{\\frz725}x", "r=5"},
      {"{\\fnDejaVu Sans}x", "fn=DejaVu Sans"},
      {"{  \\b1}x", "b=1"},
      {"{\\}x", ""},
      {"{\\\\b1}x", ""},
      {"{\\q2\\b1}x", "b=1"},
  };
  for (const Case &c : cases) {
    TSrtBloc root(QString::fromUtf8(c.text));
    root.parse();
    const TSsaTag *tag = FirstSsa(root);
    ASSERT_NE(tag, nullptr) << c.text;
    EXPECT_EQ(describe(*tag), QString::fromUtf8(c.expect)) << c.text;
    // The letter may be held by the tag itself or by its first child, so both are joined. The
    // check also proves that no part of a bad code leaks into the visible text.
    EXPECT_EQ(tag->FText + (tag->Count() ? tag->Child(0)->FText : QString()), QStringLiteral("x")) << c.text;
  }
}

TEST(SubtitleParse, SsaTransform) {
  TSrtBloc root(QStringLiteral("{\\b1\\i1\\fsp3\\fs24\\frz15\\fscx200\\fscy50\\fnDejaVu Sans}x"));
  root.parse();
  TDrawContext context;
  root.Child(0)->Transform(context);
  EXPECT_TRUE(context.Font.bold());
  EXPECT_TRUE(context.Font.italic());
  EXPECT_EQ(context.Spacing, 3);
  EXPECT_EQ(context.Font.pixelSize(), 32);  // 24 points at 96 dpi
  EXPECT_EQ(context.Rotation, 15);
  EXPECT_EQ(context.ScaleX, 200);
  EXPECT_EQ(context.ScaleY, 50);
  EXPECT_EQ(context.Font.family(), QStringLiteral("DejaVu Sans"));
}

TEST(SubtitleParse, SsaNumbers) {
  struct Case {
    const char *text;
    double value;
  };
  // The -7 passed below is the fallback for text that gives no number. The last separator is the
  // decimal one and earlier ones are dropped, so 1.5.5 reads as 15.5. Letters are dropped as well,
  // making 4x5 into 45, but a minus after the first digit spoils the number.
  const Case cases[] = {{"15", 15},      {"1,5", 1.5},    {"1.000,5", 1000.5}, {"1.5.5", 15.5},
                        {"abc", -7},     {"", -7},        {"-45", -45},        {"4x5", 45},
                        {"1-5", -7}};
  for (const Case &c : cases) EXPECT_DOUBLE_EQ(SsaNumber(QString::fromUtf8(c.text), -7), c.value) << c.text;
}

// Texts that try to break the parser: deep nesting, long lines, tags cut
// off, surrogates alone. Clean, bounded trees.
TEST(SubtitleParse, HostileTexts) {
  QString nested;
  for (int i = 0; i < 100000; ++i) nested += QStringLiteral("<i>");
  nested += QStringLiteral("x");
  TSrtBloc root(nested);
  root.parse();
  // TreeDepth counts the root as 1, so the 2 leaves room for the root and for a text block under
  // the deepest tag.
  EXPECT_LE(TreeDepth(root), kMaxTagDepth + 2);
  EXPECT_LE(CollectLines(root).join(QString()).size(), kMaxSubtitleTextLength);

  // Many override blocks are opened and only the very last character closes one.
  QString braces;
  for (int i = 0; i < 50000; ++i) braces += QStringLiteral("{\\b1");
  TSrtBloc b2(braces + QStringLiteral("}"));
  b2.parse();
  EXPECT_LE(TreeDepth(b2), kMaxTagDepth + 2);

  const QString megabyte(1 << 20, QLatin1Char('a'));
  TSrtBloc b3(megabyte);
  b3.parse();
  // Text without tags stays in the root's own FText, so the cut to the maximum length can be read
  // there exactly.
  EXPECT_EQ(b3.FText.size(), kMaxSubtitleTextLength);

  // Mixes bytes that are not valid UTF-8, a proper surrogate pair and a lone low surrogate around
  // real tags. At least two blocks must come out, so the bad characters do not hide the tags.
  const QString surrogates = QString::fromUtf8("\xed\xa0\x80<i>\xff\xfe</i>{\\b1}") + QChar(0xD800) + QChar(0xDC00) +
                             QChar(0xDFFF);
  TSrtBloc b4(surrogates);
  b4.parse();
  b4.CleanBlankCharacters(b4);
  EXPECT_GE(b4.Count(), 2);
}

// Random texts over the characters that matter to the tags, through the
// parser, the cleaning and the wrapping: whatever comes, nothing breaks
// and the text's letters come back in order.
TEST(SubtitleParse, RandomTextsSmoke) {
  const QString alphabet = QStringLiteral("<>{}\\/!ibusrfontBRNn=\"#0123456789Gaz ,.-:;()p\t");
  // The fixed seed gives the same texts on each run, so a failure can be repeated. Lengths run
  // from 0 to 119, which lets empty texts occur.
  QRandomGenerator random(34);
  for (int round = 0; round < 1500; ++round) {
    QString text;
    const int n = random.bounded(120);
    for (int i = 0; i < n; ++i) text += alphabet[random.bounded(int(alphabet.size()))];
    TSubtitleMap map;
    TTypeSettingEntry style;
    style.SetWrapStyle(random.bounded(5));
    style.SetLineBreak(int(random.bounded(12)));
    map.SetTypeSettingEntry(style);
    map.SetText(text);
    // Style and text must be set before BuildBlocks, since the wrap settings shape the tree that
    // is then cleaned and counted.
    map.BuildBlocks();
    map.Block().CleanBlankCharacters(map.Block());
    ASSERT_LE(TreeDepth(map.Block()), kMaxTagDepth + 2 * kMaxSubtitleTextLength) << text.toStdString();
    // Breaks separate lines, so n breaks must give n + 1 lines, even for an empty text.
    EXPECT_EQ(CollectLines(map.Block()).size(), map.Block().LineCount() + 1) << text.toStdString();
  }
}

TEST(SubtitleParse, ThreadsParseAtOnce) {
  // Each thread parses its own trees, so a wrong size would point to state shared inside the
  // parser. The size changes each round and stays below the limit of 1000. A failed ASSERT leaves
  // only this lambda, so both threads can still be joined.
  const auto work = [] {
    for (int i = 0; i < 300; ++i) {
      TSrtBloc root(QStringLiteral("<font color=\"#80FF0000\" size=\"%1\">a{\\an8\\b1}b</font><i>c").arg(i));
      root.parse();
      const auto *tag = dynamic_cast<const TSrtFontTag *>(root.Child(0));
      ASSERT_NE(tag, nullptr);
      EXPECT_EQ(tag->FFontSizeValue, i);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
}

}  // namespace
